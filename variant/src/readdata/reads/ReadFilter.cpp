/*
 * Looks filters up by name in one process-wide map and lets the builder found there make the
 * object. The one-string createReadFilter only splits its text and hands over to the
 * three-argument form, which does the lookup and reports an unknown name. The help topic reads the
 * same map.
 */
#include "readdata/reads/ReadFilter.h"

#include <cstdio>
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
    // find is used because operator[] would insert a null builder for an unknown name, and so
    // write to a map that threads read without locks.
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
    // Only the first comma splits: "Name,a=1,b=2" gives the name "Name" and the options "a=1,b=2".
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
    // Starts at 1 to skip the topic word; unregistered names are passed over silently.
    for (int i = 1; i < argc; ++i) {
        auto it = readFilterRegistry().find(argv[i]);
        if (it != readFilterRegistry().end())
            it->second->help(argv[i]);
    }
}
