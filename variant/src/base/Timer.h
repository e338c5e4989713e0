// Named timers: always-on profiling that any thread can add to, reported once
// at the end of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The totals of one name. Every field is updated with an atomic addition, so
// any number of threads may stop scopes on one Timer at once.
struct Timer {
    std::atomic<uint64_t> user{0};          // microseconds of the measuring threads' user CPU time
    std::atomic<uint64_t> sys{0};           // microseconds of their system CPU time
    std::atomic<uint64_t> real{0};          // microseconds of wall-clock time
    std::atomic<uint32_t> timedCalls{0};    // calls whose times were added
    std::atomic<uint32_t> untimedCalls{0};  // calls that were only counted
};

// Times in microseconds: CPU times of the calling thread, wall time of day.
struct TimeSnapshot {
    uint64_t user;
    uint64_t sys;
    uint64_t real;
};

// Returns the Timer registered under name, creating a zeroed one on first use.
// The address stays valid until exit, so call sites look up once and keep it:
//   static Timer* t = getTimer("fetch");
// Takes the registry lock; never call it on a measured path.
Timer* getTimer(std::string_view name);

// Fills s for the calling thread; a clock that cannot be read gives 0s.
// Allocates nothing and takes no lock.
void takeTimeSnapshot(TimeSnapshot& s);

// Measures one call into a Timer from construction to stop() (or to the end of
// the scope). A null Timer makes the scope do nothing. A count-only scope reads
// no clock and only adds one untimed call.
class TimerScope {
public:
    explicit TimerScope(Timer* timer, bool countOnly = false) noexcept
        : timer_(timer), start_{0, 0, 0}, active_(1), countOnly_(countOnly ? 1 : 0), stop_{0, 0, 0}
    {
        if (timer_ && !countOnly_)
            takeTimeSnapshot(start_);
    }
    ~TimerScope()
    {
        if (active_)
            stop();
    }
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;

    // Adds this call to the Timer. Only the first stop counts.
    void stop() noexcept;

private:
    Timer* timer_;
    TimeSnapshot start_;
    int32_t active_;
    int32_t countOnly_;
    TimeSnapshot stop_;
};

// A scope on a timer entered very often: it reads the clocks only when the
// timer's count of calls is a multiple of 100 and only counts the others (the
// report charges those the mean of the timed ones).
class SampledTimerScope {
public:
    explicit SampledTimerScope(Timer* timer) noexcept
        : scope_(timer, timer && (timer->timedCalls.load(std::memory_order_relaxed) +
                                  timer->untimedCalls.load(std::memory_order_relaxed)) %
                                         100 !=
                                     0)
    {
    }

private:
    TimerScope scope_;
};

// Writes the line of every Timer in byte order of the names, then the overall
// line of the process. Meant for the end of a run, after measuring has stopped.
void printTimerReport(FILE* out);

// The report line of one Timer: "<name>: <calls> calls <user> user <sys> sys
// <real> real\n" in seconds, untimed calls charged the mean of the timed ones.
// Empty when timedCalls is 0.
std::string formatTimerLine(std::string_view name, uint32_t timedCalls, uint32_t untimedCalls,
                            uint64_t userUs, uint64_t sysUs, uint64_t realUs);

// The overall line: peak resident bytes, then user, system and wall seconds
// with three-digit milliseconds.
std::string formatOverallLine(uint64_t peakRssBytes, uint64_t userUs, uint64_t sysUs,
                              uint64_t realUs);
