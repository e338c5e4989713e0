/*
 * Checks the timers from three sides: the text of the report lines, the registry that maps a name
 * to a Timer, and the TimerScope objects that charge one. The format tests pass plain numbers to
 * the formatters, while the report test fills registered timers by hand and reads the printed
 * report back through a temporary file. The registry lives as long as the process, so its tests
 * use names of their own. The scope tests work on local Timers, from one thread or several.
 */
#include "base/Timer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// The three totals are in microseconds and print as seconds: a real total of 2000000 becomes
// 2.000.
struct TimerLineCase {
    const char* what;
    uint32_t timed, untimed;
    uint64_t user, sys, real;
    const char* expected;
};

TEST(TimerReport, TimerLineFormat)
{
    // A line needs at least one timed call, so five untimed calls alone give an empty string.
    // Otherwise the totals are scaled by (timed + untimed) / timed: with 2 and 2 the factor is 2,
    // and 250000 sys prints as 0.500. The result is rounded to the nearest millisecond, so 1234
    // gives 0.001 and 1600 gives 0.002.
    const TimerLineCase cases[] = {
        {"never timed", 0, 0, 0, 0, 0, ""},
        {"only counted", 0, 5, 100, 100, 100, ""},
        {"two calls of 1.5 s and 0.5 s", 2, 0, 0, 0, 2000000,
         "name: 2 calls 0.000 user 0.000 sys 2.000 real\n"},
        {"untimed calls charged the mean", 2, 2, 1000000, 250000, 3000000,
         "name: 4 calls 2.000 user 0.500 sys 6.000 real\n"},
        {"rounding to milliseconds", 1, 0, 1234, 999999, 1600,
         "name: 1 calls 0.001 user 1.000 sys 0.002 real\n"},
        {"large totals", 3, 0, 7200000000ull, 0, 86400000000ull,
         "name: 3 calls 7200.000 user 0.000 sys 86400.000 real\n"},
    };
    for (const TimerLineCase& c : cases) {
        EXPECT_EQ(formatTimerLine("name", c.timed, c.untimed, c.user, c.sys, c.real), c.expected)
            << c.what;
    }
}

struct OverallCase {
    uint64_t mem, user, sys, real;
    const char* expected;
};

TEST(TimerReport, OverallLineFormat)
{
    // Here milliseconds are cut off, not rounded: 999999 prints as 0.999, where a timer line shows
    // 1.000. The value 1 << 40 needs more than 32 bits.
    const OverallCase cases[] = {
        {0, 0, 0, 0, "overall: 0 mem 0.000 user 0.000 sys 0.000 real\n"},
        {123456789, 5007000, 999, 61234567,
         "overall: 123456789 mem 5.007 user 0.000 sys 61.234 real\n"},
        {1ull << 40, 999999, 1000000, 100000000000ull,
         "overall: 1099511627776 mem 0.999 user 1.000 sys 100000.000 real\n"},
    };
    for (const OverallCase& c : cases)
        EXPECT_EQ(formatOverallLine(c.mem, c.user, c.sys, c.real), c.expected);
}

std::string reportText()
{
    FILE* f = tmpfile();
    // An EXPECT with a manual return, because gtest's ASSERT macros work only in functions that
    // return void.
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    printTimerReport(f);
    std::string text;
    // C requires a reposition or flush between writing a stream and reading it; rewind does that
    // as well as going back to the start.
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

TEST(TimerReport, ReportListsTimedNamesInByteOrderThenOverall)
{
    // Names of this test only: the registry is shared by the whole binary.
    const char* const names[] = {"timer_report_z", "\xc3\xa9timer_report", "Timer_report_B",
                                 "timer_report_a"};
    // Registered in an order that is not sorted, so the order found below must come from the
    // report. As unsigned bytes T is 0x54, t is 0x74 and the accented name starts with 0xc3, which
    // puts it last; a comparison of signed chars would put it first.
    for (const char* name : names) {
        Timer* t = getTimer(name);
        t->timedCalls = 1;
        t->real = 1500000;
    }
    getTimer("timer_report_never_stopped");
    getTimer("timer_report_counted")->untimedCalls = 3;

    std::string text = "\n" + reportText();  // every line then starts after a newline
    const char* const ordered[] = {"Timer_report_B", "timer_report_a", "timer_report_z",
                                   "\xc3\xa9timer_report"};
    size_t last = 0;
    for (const char* name : ordered) {
        std::string line = std::string("\n") + name + ": 1 calls 0.000 user 0.000 sys 1.500 real\n";
        size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << name << " missing from:\n" << text;
        // Other tests' timers may stand between these lines, so only the relative order is
        // checked.
        EXPECT_GE(at, last) << name;
        last = at + 1;
    }
    EXPECT_EQ(text.find("timer_report_never_stopped"), std::string::npos);
    EXPECT_EQ(text.find("timer_report_counted"), std::string::npos);
    size_t overall = text.rfind("\noverall: ");
    ASSERT_NE(overall, std::string::npos);
    // The newline that ends the overall line must be the last character of the text.
    EXPECT_EQ(text.find('\n', overall + 1), text.size() - 1) << "overall is not the last line";
}

TEST(TimerRegistry, OneTimerPerNameAtAFixedAddress)
{
    Timer* first = getTimer("timer_registry_x");
    // Enough insertions to make a growing container move its elements; callers keep the pointer,
    // so it has to stay valid.
    for (int i = 0; i < 1000; i++)
        getTimer("timer_registry_filler_" + std::to_string(i));
    EXPECT_EQ(getTimer("timer_registry_x"), first);
    EXPECT_NE(getTimer("timer_registry_y"), first);
    // Looking a timer up counts nothing.
    EXPECT_EQ(first->timedCalls.load(), 0u);
}

TEST(TimerScope, EachScopeCountsOnce)
{
    struct Case {
        bool countOnly;
        int explicitStops;  // before the scope ends
        uint32_t timed, untimed;
    };
    const Case cases[] = {
        {false, 0, 1, 0}, {false, 1, 1, 0}, {false, 2, 1, 0},
        {true, 0, 0, 1},  {true, 1, 0, 1},  {true, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "countOnly " << c.countOnly << ", stops " << c.explicitStops);
        Timer t;
        {
            // The inner block ends the scope before the counts are read. Whichever comes first,
            // stop() or the end of the scope, does the counting, and later ones add nothing.
            TimerScope scope(&t, c.countOnly);
            for (int i = 0; i < c.explicitStops; i++)
                scope.stop();
        }
        EXPECT_EQ(t.timedCalls.load(), c.timed);
        EXPECT_EQ(t.untimedCalls.load(), c.untimed);
        if (c.countOnly) {
            EXPECT_EQ(t.user.load() + t.sys.load() + t.real.load(), 0u);
        }
    }
    // A null timer is allowed: construction, stop() and destruction must all pass without touching
    // one.
    TimerScope nothing(nullptr);
    nothing.stop();
}

TEST(TimerScope, ConcurrentScopesOnOneTimerLoseNoCount)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 20000;
    Timer t;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // Odd j makes a count-only scope, so both counters are contended. Each thread adds 10000
        // to each, and eight threads make 80000.
        threads.emplace_back([&t] {
            for (int j = 0; j < kCalls; j++)
                TimerScope scope(&t, j % 2 == 1);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(t.timedCalls.load(), kThreads * kCalls / 2u);
    EXPECT_EQ(t.untimedCalls.load(), kThreads * kCalls / 2u);
}

TEST(TimerScope, CpuTimeIsTheMeasuringThreadsOwn)
{
    // A blocked thread measures while this one burns CPU: the blocked
    // thread's scope must not be charged for it.
    constexpr uint64_t kBurnUs = 200000;
    Timer t;
    std::promise<void> release;
    std::promise<void> started;
    std::thread blocked([&] {
        TimerScope scope(&t);
        // Signalled after the scope has started, so the burn below falls wholly inside the
        // measured time.
        started.set_value();
        release.get_future().wait();
    });
    started.get_future().wait();

    TimeSnapshot begin, now;
    takeTimeSnapshot(begin);
    // volatile keeps the compiler from dropping the loop, which ends on CPU time used rather than
    // on time passed.
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 100000; i++)
            sink = sink * 31 + i;
        takeTimeSnapshot(now);
    } while (now.user + now.sys - begin.user - begin.sys < kBurnUs);
    release.set_value();
    // The scope ends as the thread's function returns, so after the join its charge is complete.
    blocked.join();

    EXPECT_EQ(t.timedCalls.load(), 1u);
    // Half the burn leaves room for the blocked thread's own small cost, yet would be exceeded if
    // this thread's work were charged to it.
    EXPECT_LT(t.user.load() + t.sys.load(), kBurnUs / 2);
    EXPECT_GE(t.real.load(), kBurnUs / 2) << "the wall time covers the whole wait";
}

} // namespace
