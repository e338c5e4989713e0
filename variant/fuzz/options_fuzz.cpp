// The driver's command line and the option texts it parses: the input is one
// argument per line.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "driver/Driver.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/IntervalList.h"

#include <map>
#include <string>
#include <vector>

namespace {

// Driver options that read files by name: fuzzing them would read whatever
// the machine holds, which is not outside data.
bool namesFiles(const std::string& arg)
{
    return arg.find('/') != std::string::npos || arg.find("interval") != std::string::npos ||
           arg.find("qual_cal") != std::string::npos || arg == "-q" || arg.rfind("--q", 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(inputText(data, size));
    if (text.find('\0') != std::string::npos)
        return 0;
    std::vector<std::string> args = splitInput(text, "\n");
    if (args.size() > 64)
        return 0;
    for (const std::string& a : args)
        if (namesFiles(a))
            return 0;
    std::vector<std::string> owned = {"driver"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    DriverOptions opts;
    try {
        OptionTable table;
        addDriverOptions(table, opts);
        parseDriverOptions(opts, table, (int)owned.size(), argv.data());
    } catch (const DriverExit&) {
    } catch (const Exception&) {
    }
    // What the run would own from here.
    delete opts.intervals;
    for (ReadFilter* f : opts.readFilters)
        delete f;
    for (ReadHeaderModifier* m : opts.readGroupModifiers)
        delete m;
    std::map<std::string, std::string> map;
    parseKeyValueMap(text, ",", "=", map);
    int i;
    double d;
    bool b;
    for (const std::string& a : args) {
        (void)parseIntInRange(a.c_str(), -5, 1000000, i);
        (void)parseDoubleInRange(a.c_str(), -1.0, 1e9, d);
        (void)parseBool(a.c_str(), b);
    }
    return 0;
}
