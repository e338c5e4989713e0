/*
 * Keeps named timers in one locked registry and turns their totals into report lines. getTimer
 * finds or creates entries under the lock; scopes then add to them with atomics alone, so stopping
 * one never waits for the lock. A timed scope adds the difference between its snapshots at
 * construction and at stop, so both belong on the same thread. The report walks the registry,
 * scales measured times up to the full call count and ends with the usage of the whole process.
 */
#include "base/Timer.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cinttypes>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace {

uint64_t toMicros(const timeval& tv)
{
    return (uint64_t)tv.tv_sec * 1000000 + (uint64_t)tv.tv_usec;
}

uint64_t wallMicros()
{
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return 0;
    return toMicros(tv);
}

struct Registry {
    std::mutex mutex;
    // std::string compares as unsigned bytes, which is the report's order.
    std::map<std::string, Timer, std::less<>> timers;
};

// Built on first use and never destroyed: call sites may look up from static
// initialisers of other files, and workers may still stop scopes during exit.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// The process time base. CPU bases are 0 because the process's own CPU times
// already start at 0.
const uint64_t userBase = 0;
const uint64_t sysBase = 0;
// Taken during static initialisation, so the overall wall time starts near program start rather
// than at the first timer.
const uint64_t wallBase = wallMicros();

} // namespace

Timer* getTimer(std::string_view name)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.timers.find(name);
    // Built in place because the atomics make a Timer neither copyable nor movable. Map nodes stay
    // put on later insertions, which keeps the returned address valid.
    if (it == r.timers.end())
        it = r.timers.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>()).first;
    return &it->second;
}

void takeTimeSnapshot(TimeSnapshot& s)
{
    rusage ru;
    if (getrusage(RUSAGE_THREAD, &ru) == 0) {
        s.user = toMicros(ru.ru_utime);
        s.sys = toMicros(ru.ru_stime);
    } else {
        s.user = 0;
        s.sys = 0;
    }
    s.real = wallMicros();
}

void TimerScope::stop() noexcept
{
    if (!timer_ || !active_)
        return;
    if (countOnly_) {
        timer_->untimedCalls.fetch_add(1, std::memory_order_relaxed);
    } else {
        takeTimeSnapshot(stop_);
        // Relaxed order is enough: each total is an independent sum and no other data is published
        // through it.
        timer_->user.fetch_add(stop_.user - start_.user, std::memory_order_relaxed);
        timer_->sys.fetch_add(stop_.sys - start_.sys, std::memory_order_relaxed);
        timer_->real.fetch_add(stop_.real - start_.real, std::memory_order_relaxed);
        timer_->timedCalls.fetch_add(1, std::memory_order_relaxed);
    }
    // Makes a second stop(), or the destructor after an explicit stop(), add nothing.
    active_ = 0;
}

std::string formatTimerLine(std::string_view name, uint32_t timedCalls, uint32_t untimedCalls,
                            uint64_t userUs, uint64_t sysUs, uint64_t realUs)
{
    // Also guards the division below; a timer with only untimed calls gets no line.
    if (timedCalls == 0)
        return {};
    uint32_t calls = timedCalls + untimedCalls;
    // Microseconds to seconds, times calls per timed call: 3 timed and 297 untimed calls with 6000
    // us measured give 6000 * 300e-6 / 3 = 0.600 s.
    double f = calls * 1e-6 / timedCalls;
    char numbers[256];
    snprintf(numbers, sizeof numbers, ": %u calls %.3f user %.3f sys %.3f real\n", calls,
             userUs * f, sysUs * f, realUs * f);
    std::string line(name);
    line += numbers;
    return line;
}

std::string formatOverallLine(uint64_t peakRssBytes, uint64_t userUs, uint64_t sysUs,
                              uint64_t realUs)
{
    char buf[1024];
    // Integer arithmetic truncates to milliseconds: 1234567 us prints as 1.234.
    snprintf(buf, sizeof buf,
             "overall: %" PRIu64 " mem %" PRIu64 ".%03" PRIu64 " user %" PRIu64 ".%03" PRIu64
             " sys %" PRIu64 ".%03" PRIu64 " real\n",
             peakRssBytes, userUs / 1000000, userUs % 1000000 / 1000, sysUs / 1000000,
             sysUs % 1000000 / 1000, realUs / 1000000, realUs % 1000000 / 1000);
    return buf;
}

void printTimerReport(FILE* out)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [name, t] : r.timers) {
        std::string line = formatTimerLine(name, t.timedCalls.load(), t.untimedCalls.load(),
                                           t.user.load(), t.sys.load(), t.real.load());
        fwrite(line.data(), 1, line.size(), out);
    }

    uint64_t rss = 0, user = 0, sys = 0;
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        // Linux gives ru_maxrss in kibibytes.
        rss = (uint64_t)ru.ru_maxrss * 1024;
        user = toMicros(ru.ru_utime) - userBase;
        sys = toMicros(ru.ru_stime) - sysBase;
    }
    uint64_t now = wallMicros();
    uint64_t real = now ? now - wallBase : 0;
    fputs(formatOverallLine(rss, user, sys, real).c_str(), out);
}
