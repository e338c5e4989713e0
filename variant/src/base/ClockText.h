// Dates stamped into the headers of output files. The zone is an argument
// because readers expect UTC in some files (VCF provenance lines) and the
// local date in others (model files).
#pragma once

#include <ctime>
#include <string>

enum class ClockZone { kUtc, kLocal };

// strftime of `format` for the instant `when` broken down in `zone`
// (gmtime_r or localtime_r: callers run on pool threads). Text beyond 255
// bytes is not formatted: the result is then empty, as strftime gives 0.
std::string formatClock(time_t when, const char* format, ClockZone zone);

// formatClock of the current time.
std::string formatClockNow(const char* format, ClockZone zone);
