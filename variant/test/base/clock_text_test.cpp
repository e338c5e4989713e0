// The dates of file headers: the zone argument picks UTC or the local zone
// (a VCF provenance date must not follow TZ, a model file's date must).
#include "base/ClockText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(ClockText, ZoneArgumentPicksUtcOrLocal)
{
    ZoneScope zone("EST5");
    // 2024-03-05 12:00:00 UTC is 07:00 in the local zone; 03:00 UTC is the day before there.
    EXPECT_EQ(formatClock(1709640000, "%FT%TZ", ClockZone::kUtc), "2024-03-05T12:00:00Z");
    EXPECT_EQ(formatClock(1709640000, "%F %T", ClockZone::kLocal), "2024-03-05 07:00:00");
    EXPECT_EQ(formatClock(1709607600, "##Created on %F by Mirovane Inc\n", ClockZone::kLocal),
              "##Created on 2024-03-04 by Mirovane Inc\n");
    EXPECT_EQ(formatClock(1709607600, "%F", ClockZone::kUtc), "2024-03-05");
}

TEST(ClockText, TextBeyondTheBufferIsEmptyNotCut)
{
    const std::string format(300, 'x');
    EXPECT_EQ(formatClock(0, format.c_str(), ClockZone::kUtc), "");
    EXPECT_EQ(formatClock(0, format.substr(0, 255).c_str(), ClockZone::kUtc), format.substr(0, 255));
}

} // namespace
