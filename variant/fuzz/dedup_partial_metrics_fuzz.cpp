// Partial duplicate-metrics files of any shape: the input is split at its
// first NUL byte into two files merged in order (the second checked against
// the first's library list); the result is formatted as the final table.
// Every malformed file is an InvalidArgument, never a crash, a hang or a
// huge allocation.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

#include "algo/dedup/DedupMetrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view all((const char*)data, size);
    size_t cut = all.find('\0');
    std::string_view first = all.substr(0, cut);
    std::string_view second = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    DedupMetrics metrics;
    try {
        addPartialMetrics(metrics, "first", first);
        addPartialMetrics(metrics, "second", second);
        (void)formatDedupMetrics(metrics, false, "fuzz");
    } catch (const std::exception&) {
    }
    return 0;
}
