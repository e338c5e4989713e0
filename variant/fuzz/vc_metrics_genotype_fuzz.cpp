// The GT and AD text of a call-set sample as the variant-calling metrics read
// it: the input up to the first ':' is a GT value, the rest an AD value, and
// the first line (when there is one) the REF and ALT columns,
// blank-separated. Any text gives a class, integers and a mask, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/CollectVCMetrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);
    const size_t colon = text.find(':');
    const std::string gt = text.substr(0, colon);
    const std::string ad = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    (void)CollectVCMetrics::genotypeClass(gt.data(), (int)gt.size());
    std::vector<int32_t> values;
    CollectVCMetrics::appendIntegers(gt.data(), (int)gt.size(), "/|", values);
    CollectVCMetrics::appendIntegers(ad.data(), (int)ad.size(), ",", values);

    const size_t newline = text.find('\n');
    const std::string first = text.substr(0, newline);
    const size_t blank = first.find(' ');
    if (blank == std::string::npos)
        return 0;
    const std::string ref = first.substr(0, blank);
    std::vector<std::string> alts;
    size_t start = blank + 1;
    for (size_t comma; (comma = first.find(',', start)) != std::string::npos; start = comma + 1)
        alts.push_back(first.substr(start, comma - start));
    alts.push_back(first.substr(start));
    std::vector<bool> called(alts.size());
    for (int32_t v : values)
        if (v >= 1 && (size_t)v <= alts.size())
            called[(size_t)v - 1] = true;
    (void)CollectVCMetrics::alleleTypeMask(ref.c_str(), alts, &called);
    (void)CollectVCMetrics::alleleTypeMask(ref.c_str(), alts, nullptr);
    return 0;
}
