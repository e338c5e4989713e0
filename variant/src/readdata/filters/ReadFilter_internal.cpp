#include "readdata/filters/ReadFilter_internal.h"

#include "base/ParseUtils.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace readfilter {

void optionPairs(const char* text, std::vector<std::pair<std::string, std::string>>& out)
{
    if (text)
        splitKeyValuePairs(text, ",", "=", out);
}

void optionMap(const char* text, std::map<std::string, std::string>& out)
{
    if (text)
        parseKeyValueMap(text, ",", "=", out);
}

void unknownOption(const std::string& filter, const std::string& key)
{
    fprintf(stderr, "%s: Unknown option %s\n", filter.c_str(), key.c_str());
}

bool parseUnsignedOption(const std::string& filter, const std::string& key, const std::string& value,
                         uint32_t lo, uint32_t hi, uint32_t& out)
{
    const char* p = value.c_str();
    while (isspace((unsigned char)*p))
        ++p;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(p, &end, 0);
    bool negative = *p == '-';
    if (end == p) {
        fprintf(stderr, "%s: Invalid %s value %s\n", filter.c_str(), key.c_str(), value.c_str());
        return false;
    }
    if (negative || errno == ERANGE || v > hi || v < lo) {
        out = (!negative && errno != ERANGE && v < lo) ? lo : hi;
        std::string range = "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
        fprintf(stderr, "%s: %s val %s is %s\n", filter.c_str(), key.c_str(), value.c_str(), range.c_str());
        return false;
    }
    out = (uint32_t)v;
    return true;
}

}  // namespace readfilter
