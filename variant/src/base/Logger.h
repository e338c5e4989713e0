// Per-component log lines on standard error:
// "<local %F/%T>.<microseconds> <tag> <LEVEL>:<message>".
#pragma once

#include <cstdio>

class Logger {
public:
    enum Level { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3, kTrace = 4 };

    // The sink of the lines.
    class Engine {
    public:
        virtual ~Engine();
        // Writes one line; failures are ignored.
        virtual void write(int level, const char* message, const char* tag) = 0;
    };

    // With a tag: writes through the process-wide StdioLoggerEngine at its
    // default level (2). Without one (nullptr): writes the line "Initial
    // logger with NULL tag." (tag "INIT", level ERROR) at once and drops every
    // later message.
    explicit Logger(const char* tag);
    // Writes through the given engine (may be null) up to the given level.
    Logger(const char* tag, Engine* engine, int level);

    // Formats the message into 1024 bytes (longer ones are cut) and writes it
    // when there is an engine and level <= this logger's level.
    void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    int level() const { return level_; }
    Engine* engine() const { return engine_; }
    const char* tag() const { return tag_; }

    // The five-character name of a level ("ERROR", "WARN ", ...; "?????" out of range).
    static const char* levelName(int level);

private:
    int level_;
    Engine* engine_;
    const char* tag_;
};

// Writes each line with one formatted write, so lines of several threads do
// not interleave on a line-buffered stream.
class StdioLoggerEngine : public Logger::Engine {
public:
    explicit StdioLoggerEngine(FILE* out, int defaultLevel = Logger::kInfo);
    // Only flushes the stream.
    ~StdioLoggerEngine() override;
    void write(int level, const char* message, const char* tag) override;
    int defaultLevel() const { return defaultLevel_; }

    // The process-wide engine over standard error (made line-buffered),
    // created on first use and never destroyed.
    static StdioLoggerEngine& process();

private:
    FILE* out_;
    int defaultLevel_;
};
