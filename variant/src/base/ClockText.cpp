/*
 * Breaks the instant down in the chosen zone and formats it into a fixed buffer; the length
 * strftime returns sizes the result.
 */
#include "base/ClockText.h"

std::string formatClock(time_t when, const char* format, ClockZone zone)
{
    struct tm parts;
    if (zone == ClockZone::kUtc)
        gmtime_r(&when, &parts);
    else
        localtime_r(&when, &parts);
    char text[256];
    const size_t n = strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

std::string formatClockNow(const char* format, ClockZone zone)
{
    return formatClock(time(nullptr), format, zone);
}
