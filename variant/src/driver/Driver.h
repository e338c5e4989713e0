// The driver: its options, help topics, stage construction and the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/reference/Interval.h"

class OptionSet;
class OptionTable;
class FAHandle;
class BAMHandle;
class ReadCache;
class ReadFilter;
class ReadHeaderModifier;
class IntervalList;

// The driver's parsed options and the handles main opens; read by every walker.
struct DriverOptions {
    std::string reference;
    std::vector<std::string> inputs;
    int32_t runMode = -1;   // unset while parsing
    uint32_t shardSize = 1000000;
    // Whether "traverse_param" set the sizes: the run then keeps them.
    bool shardSizeGiven = false;
    uint32_t stepSize = 1000;
    int32_t traverseGroupLen = 1;
    int32_t traverseGroupGap = 1;
    int32_t intraStealPolicy = 1;   // 0 first, 1 last, 2 random
    int32_t interStealPolicy = 2;   // 0 least, 1 most, 2 random
    IntervalList* intervals = nullptr;
    int32_t intervalPadding = 0;
    // Region strings of "shard"; each Interval's contig points to its key.
    std::map<std::string, std::vector<Interval>> shardMap;
    int32_t threadCount = -1;
    int32_t schedulerCapacity = 1000000;
    int64_t schedulerMemoryCapacity = 6LL << 30;
    int32_t countsKnown = 1;
    int32_t skipNoCoor = 0;
    // "progress": 0 silent, 1 overall lines, above 1 per-shard lines too.
    int32_t progressLevel = 1;
    FAHandle* referenceHandle = nullptr;
    std::vector<BAMHandle*> inputHandles;
    ReadCache* readCache = nullptr;
    std::vector<ReadFilter*> readFilters;
    // One per "replace_rg", in command-line order; the read cache takes them over.
    std::vector<ReadHeaderModifier*> readGroupModifiers;
    std::string lastReplaceRg;      // text of the last "replace_rg"
    int32_t lastReplaceRgInput = -1; // inputs given before it
    std::map<std::string, std::string> cramReadOptions;
    // Tables and interval files the driver's options name ("qual_cal",
    // "interval"): no output of the run may be one of them.
    std::vector<std::string> optionFiles;
    // Where the run directory is made: "temp_dir", else "MIROVANE_TMPDIR",
    // else "TMPDIR", else /tmp.
    std::string tempDir;
    // The run's private directory (shard parts and other temporaries);
    // empty until the run makes it.
    std::string runDirectory;
    std::string commandLine;
};

// Thrown where the driver ends the process: driverMain returns the status
// after every destructor has run.
struct DriverExit {
    int status;
};

typedef void (*HelpHandler)(int argc, char** argv);
// Help topics by name; a name beginning with "_" is never listed.
std::map<std::string, HelpHandler>& helpTopics();

// The version string printed by "version" and in the start-up header.
const char* driverVersion();

void printUsage(const char* prog, const OptionSet& opts);
// Adds the driver's options to table, each storing into opts.
void addDriverOptions(OptionTable& table, DriverOptions& opts);
// Creates a new private directory (mode 0700, a unique name starting with
// "job" and the process id) in parent and returns its path; otherwise prints
// "Failed to create temporary directory %s: %s\n" and returns "".
std::string makeRunDirectory(const std::string& parent);
// The stage named by argv[0], or null after "Unknown algo %s\n".
Algo* createAlgo(const AlgoContext& ctx, int argc, char** argv);
// Parses the driver part of the command line; throws DriverExit for help
// topics, "version", "query_error_format" and every error (after its message).
void parseDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv);
// The whole program; returns the exit status.
int driverMain(int argc, char** argv);
