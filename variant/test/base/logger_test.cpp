/*
 * Checks what a logger writes: the layout of a line, which levels pass, the hiding of secrets, the
 * length limit and whole lines under many threads. A logger hands its messages to an engine, which
 * writes them to a stdio stream. Most tests give it an engine on a temporary file and read that
 * file back, while the tests of the plain constructor use stderr or the engine shared by the
 * process.
 */
#include "base/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/RunCommand.h"

namespace {

using testing::MatchesRegex;

// Date, time and six digits of microseconds, as a regular expression that the tests put in front
// of the expected line.
const char* const kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}";


// A logger at the default level writing to a temporary file.
struct FileLogger {
    // Members are initialised in the order of declaration: the engine needs the file, and the
    // logger needs the engine, so this order must stay.
    FILE* file = tmpfile();
    StdioLoggerEngine engine{file};
    Logger logger{"Haplotyper", &engine, engine.defaultLevel()};
    ~FileLogger() { fclose(file); }
    // Flushes first, so that lines still in the stdio buffer are in the file when it is read back.
    std::string text() { fflush(file); return readAll(file); }
};

TEST(Logger, NullTagWritesOneInitLineAndNothingElse)
{
    // The capture has to begin before the constructor runs, because the constructor itself writes
    // the line.
    testing::internal::CaptureStderr();
    Logger silent(nullptr);
    silent.log(Logger::kError, "must not appear");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, MatchesRegex(std::string(kStamp) + " INIT ERROR:Initial logger with NULL tag\\.\n"));
    EXPECT_EQ(silent.engine(), nullptr);
}

TEST(Logger, TaggedLoggerUsesTheProcessEngineAtInfo)
{
    Logger a("TNhaplotyper2"), b("Quenlith");
    EXPECT_EQ(a.level(), Logger::kInfo);
    EXPECT_EQ(a.engine(), &StdioLoggerEngine::process());
    EXPECT_EQ(b.engine(), a.engine());
    EXPECT_EQ(StdioLoggerEngine::process().defaultLevel(), 2);
}

TEST(Logger, LevelsUpToInfoAreWrittenWithFiveCharacterNames)
{
    FileLogger f;
    // Levels 3 and 4 lie above info, so three of the five messages reach the file.
    for (int level = 0; level <= 4; ++level)
        f.logger.log(level, "message %d", level);
    std::vector<std::string> got = splitLines(f.text());
    ASSERT_EQ(got.size(), 3u);
    const char* names[] = {"ERROR", "WARN ", "INFO "};
    for (int level = 0; level < 3; ++level)
        EXPECT_THAT(got[level], MatchesRegex(std::string(kStamp) + " Haplotyper " + names[level] +
                                             ":message " + std::to_string(level)));
}

TEST(Logger, SecretsInMessagesAreRedacted)
{
    FileLogger f;
    // Both the user and password part and everything after the question mark are replaced by three
    // asterisks; host and path stay readable.
    f.logger.log(Logger::kInfo, "opening %s", "https://u:pw@host/x.bam?sig=abc");
    EXPECT_THAT(f.text(), MatchesRegex(std::string(kStamp) + " Haplotyper INFO :opening https://\\*\\*\\*@host/x\\.bam\\?\\*\\*\\*\n"));
}

TEST(Logger, LongMessageIsCutTo1023Bytes)
{
    FileLogger f;
    std::string big(3000, 'q');
    f.logger.log(Logger::kWarn, "%s", big.c_str());
    std::vector<std::string> got = splitLines(f.text());
    ASSERT_EQ(got.size(), 1u);
    size_t colon = got[0].find("WARN :");
    ASSERT_NE(colon, std::string::npos);
    // "WARN :" is 6 characters long, so the message starts at colon + 6.
    EXPECT_EQ(got[0].substr(colon + 6), std::string(1023, 'q'));
}

TEST(Logger, LinesOfManyThreadsStayWhole)
{
    FileLogger f;
    // Line buffering passes output on at each newline, while the threads are still running.
    // setvbuf has to come before anything is written to the stream.
    setvbuf(f.file, nullptr, _IOLBF, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&f, t] {
            for (int i = 0; i < 200; ++i)
                f.logger.log(Logger::kInfo, "thread %d line %d of a somewhat longer message", t, i);
        });
    for (auto& th : threads)
        th.join();
    std::vector<std::string> got = splitLines(f.text());
    // 8 threads with 200 lines each; a lost or split line would change the count or fail the
    // pattern below.
    ASSERT_EQ(got.size(), 1600u);
    for (const auto& line : got)
        ASSERT_THAT(line, MatchesRegex(std::string(kStamp) +
                                       " Haplotyper INFO :thread [0-7] line [0-9]+ of a somewhat longer message"));
}

} // namespace
