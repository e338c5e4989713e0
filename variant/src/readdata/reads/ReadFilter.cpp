#include "readdata/ReadFilter.h"

#include "readdata/ReadFilter_internal.h"

#include "base/ParseUtils.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ReadFilter::~ReadFilter() = default;
bool ReadFilter::setOptions(const char*) { return true; }
bool ReadFilter::init(const ReadFileHeader*, FAHandle*, thread_coop*) { return true; }
int32_t ReadFilter::extraSize(const ReadGroup*, const variant::bam1_t*) { return 0; }

RawReadFilter::~RawReadFilter() = default;
bool RawReadFilter::setOptions(const char*) { return true; }
bool RawReadFilter::init(FAHandle*) { return true; }

ReadFilterBuilder::~ReadFilterBuilder() = default;

std::map<std::string, ReadFilterBuilder*>& readFilterRegistry()
{
    // Function-local so that registrations in any file's static
    // initialisers find it constructed.
    static std::map<std::string, ReadFilterBuilder*> registry;
    return registry;
}

ReadFilter* createReadFilter(const char* name, const char* instanceName, const char* options)
{
    auto it = readFilterRegistry().find(name);
    if (it == readFilterRegistry().end()) {
        fprintf(stderr, "Unknown ReadFilter %s\n", name);
        return nullptr;
    }
    return it->second->create(instanceName, options);
}

ReadFilter* createReadFilter(const char* text)
{
    const char* comma = strchr(text, ',');
    std::string name = comma ? std::string(text, (size_t)(comma - text)) : std::string(text);
    return createReadFilter(name.c_str(), name.c_str(), comma ? comma + 1 : nullptr);
}

void readFilterHelpTopic(int argc, char** argv)
{
    if (argc <= 1) {
        fprintf(stderr, "\nAvailable read filters:\n");
        for (auto& [name, builder] : readFilterRegistry())
            if (builder->isListed())
                fprintf(stderr, "  %s\n", name.c_str());
        fprintf(stderr, "\nFor specific read filter help information, type\n");
        fprintf(stderr, "  driver --help read_filter read_filter_name\n");
        return;
    }
    for (int i = 1; i < argc; ++i) {
        auto it = readFilterRegistry().find(argv[i]);
        if (it != readFilterRegistry().end())
            it->second->help(argv[i]);
    }
}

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
