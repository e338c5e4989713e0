/*
 * Filters, formats and redacts log messages, then hands them to an engine that stamps and writes
 * them. Loggers made from a tag alone share one process-wide engine on standard error; others use
 * the engine they are given. Neither the engine nor the tag is owned or copied, so both must
 * outlive the logger.
 */
#include "base/Logger.h"

#include "base/Redact.h"

#include <sys/time.h>

#include <cstdarg>
#include <ctime>

namespace {

void writeLine(FILE* out, const char* levelText, const char* message, const char* tag)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char when[80];
    strftime(when, sizeof when, "%F/%T", &local);
    fprintf(out, "%s.%06d %s %s:%s\n", when, static_cast<int>(now.tv_usec), tag, levelText,
            message);
}

} // namespace

Logger::Engine::~Engine() = default;

// The engine stays null without a tag, which is what makes log drop later messages.
Logger::Logger(const char* tag) : level_(kInfo), engine_(nullptr), tag_(tag)
{
    if (tag) {
        StdioLoggerEngine& engine = StdioLoggerEngine::process();
        engine_ = &engine;
        level_ = engine.defaultLevel();
        return;
    }
    // This path never touches the shared engine, so it sets line buffering itself.
    setvbuf(stderr, nullptr, _IOLBF, 0);
    writeLine(stderr, levelName(kError), "Initial logger with NULL tag.", "INIT");
    fflush(stderr);
}

Logger::Logger(const char* tag, Engine* engine, int level)
    : level_(level), engine_(engine), tag_(tag)
{
}

void Logger::log(int level, const char* fmt, ...)
{
    // Higher numbers are more verbose: at level 2, kInfo passes and kDebug is dropped before any
    // formatting work.
    if (!engine_ || level > level_)
        return;
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    // Log lines name paths and URLs: their secrets stay out of the log.
    engine_->write(level, redactSecrets(message).c_str(), tag_);
}

const char* Logger::levelName(int level)
{
    static const char* const names[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
    return level >= 0 && level < 5 ? names[level] : "?????";
}

StdioLoggerEngine::StdioLoggerEngine(FILE* out, int defaultLevel)
    : out_(out), defaultLevel_(defaultLevel)
{
}

StdioLoggerEngine::~StdioLoggerEngine()
{
    fflush(out_);
}

void StdioLoggerEngine::write(int level, const char* message, const char* tag)
{
    writeLine(out_, Logger::levelName(level), message, tag);
}

StdioLoggerEngine& StdioLoggerEngine::process()
{
    // Leaked on purpose: loggers of other static objects may write during exit.
    static StdioLoggerEngine* engine = [] {
        setvbuf(stderr, nullptr, _IOLBF, 0);
        return new StdioLoggerEngine(stderr, Logger::kInfo);
    }();
    return *engine;
}
