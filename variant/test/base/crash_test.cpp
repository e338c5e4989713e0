/*
 * Checks what a dying process writes to stderr and which signal ends it. Each death test runs its
 * statement in a child process, so handlers installed there never reach the test runner. The
 * parent then matches the child's exit signal and its stderr against a regular expression. Faults,
 * raised signals and escaped exceptions need installCrashHandlers() first; the last test calls
 * onTerminate() directly.
 */
#include "base/Crash.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace crashtest {

// Has no std::exception base, so the report can give its type but no text. The expected type name
// includes the enclosing namespace.
struct NotStandard {
    int code;
};

// Lets an exception escape a noexcept frame, so the terminate handler runs
// with it in flight (a death-test statement would catch std exceptions).
void escape(const std::function<void()>& thrower) noexcept
{
    thrower();
}

// The death tests fork: threads started by other tests must not be copied.
class CrashTest : public testing::Test {
protected:
    void SetUp() override
    {
        // "threadsafe" makes the child start the test binary afresh. The flag is process-wide,
        // hence the saved value.
        saved_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, saved_); }

private:
    std::string saved_;
};

[[gnu::noinline]] void writeThroughNull()
{
    // Volatile pointer and target: the compiler can neither see the null nor
    // drop the store.
    volatile int* volatile p = nullptr;
    *p = 42;
}

#if defined(__x86_64__)
// 18 registers, all as 16 hex digits.
const char* const kRegisters = "Registers:\n( [a-z0-9]+ +[0-9a-f]{16}\n){18}";
#elif defined(__aarch64__)
const char* const kRegisters = "Registers:\n( x[0-9]+ +[0-9a-f]{16}\n){31} sp +[0-9a-f]{16}\n"
                               " pc +[0-9a-f]{16}\n cpsr +[0-9a-f]{8}\n";
#endif

TEST_F(CrashTest, FaultReportsSignalRegistersAndBacktrace)
{
    // The leading ^ means nothing may be printed before the report. A null address appears as
    // "(nil)", glibc's %p form.
    std::string report = std::string("^Signal 11:\n code   [0-9]+\n addr   \\(nil\\)\n") + kRegisters +
                         "Backtrace:\n([^\n]*\n)*[^\n]*test_base";
    EXPECT_EXIT(
        {
            installCrashHandlers();
            writeThroughNull();
        },
        testing::KilledBySignal(SIGSEGV), report);
}

TEST_F(CrashTest, EveryFatalSignalIsReportedAndStillKills)
{
    for (int sig : {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV}) {
        // The minus is optional because raise() yields a negative si_code on Linux, unlike a real
        // fault.
        std::string report = "^Signal " + std::to_string(sig) + ":\n code   -?[0-9]+\n(.*\n)*Backtrace:\n";
        EXPECT_EXIT(
            {
                installCrashHandlers();
                raise(sig);
            },
            testing::KilledBySignal(sig), report)
            << "signal " << sig;
    }
}

TEST_F(CrashTest, UncaughtExceptionPrintsTypeAndText)
{
    struct Case {
        std::function<void()> thrower;
        const char* report;
    } cases[] = {
        {[] { throw NotStandard{3}; }, "Uncaught exception \"crashtest::NotStandard\": \n"},
        {[] { throw 7; }, "Uncaught exception \"int\": \n"},
        {[] { throw std::runtime_error("disk full"); },
         "Uncaught exception \"std::runtime_error\": disk full\n"},
        {[] { throw RuntimeError("Haplotyper: Missing reference"); },
         "Uncaught exception \"RuntimeError\": Haplotyper: Missing reference\n"},
        {[] { throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "open a.bam"); },
         "Uncaught exception \"std::system_error\": open a.bam: No such file or directory\n"},
    };
    // These patterns are unanchored, so other output may surround the matched line.
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                installCrashHandlers();
                escape(c.thrower);
            },
            testing::KilledBySignal(SIGABRT), c.report);
}

TEST_F(CrashTest, TerminateWithoutExceptionOnlyAborts)
{
    // With no exception in flight and no handlers installed, "^$" requires empty stderr.
    EXPECT_EXIT(onTerminate(), testing::KilledBySignal(SIGABRT), "^$");
}

} // namespace crashtest
