/*
 * Turns the command line into a filled DriverOptions. addDriverOptions registers one row per
 * option, with a callback or target that stores into opts; parseDriverOptions sets the defaults,
 * runs the table and then settles what depends on several options together, such as the run mode,
 * thread count and intervals. The callbacks hold references into opts, so opts must stay in place
 * until parsing is over. Errors print their message and leave by an exception, mostly DriverExit
 * thrown by die.
 */
#include "driver/Driver.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "driver/Driver_internal.h"
#include "algo/qcal/QualCalFilter.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadGroupModifier.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/IntervalList.h"

namespace {

// The whole argument as a decimal within [lowest, highest]; false otherwise.
bool wholeNumber(const char* text, int64_t lowest, int64_t highest, int64_t& out)
{
    return readWholeInteger(text, lowest, highest, out) == NumberText::kInRange;
}

// The whole argument as a 32-bit decimal; anything else ends the run with
// "Invalid %s %s\n" (option name and argument).
int32_t wholeInt32(const char* name, const char* arg, int32_t lowest, int32_t highest)
{
    int64_t v = 0;
    if (!wholeNumber(arg, lowest, highest, v)) {
        fprintf(stderr, lookupErrorFormat("Invalid %s %s\n"), name, arg);
        die(1);
    }
    return (int32_t)v;
}

// "N" or "N/M", whole unsigned 32-bit decimals; false for anything else.
bool parseTraverseParam(const char* arg, uint32_t& shard, uint32_t& step)
{
    std::string text = arg;
    // Without a slash, find gives npos and substr(0, npos) is the whole text, so "5000" sets the
    // shard size and leaves step as the caller passed it. "5000/100" sets 5000 and 100.
    size_t slash = text.find('/');
    int64_t a = 0, b = step;
    if (!wholeNumber(text.substr(0, slash).c_str(), 0, UINT32_MAX, a) ||
        (slash != std::string::npos && !wholeNumber(text.substr(slash + 1).c_str(), 0, UINT32_MAX, b)))
        return false;
    // Both outputs are written after both parts have passed, so a refused argument leaves the
    // caller's values alone.
    shard = (uint32_t)a;
    step = (uint32_t)b;
    return true;
}

// One of three words (either case) as 0, 1 or 2; otherwise the run ends with
// the option's own message.
int stealPolicy(const char* arg, const char* const (&words)[3], const char* format)
{
    for (int i = 0; i < 3; ++i)
        if (!strcasecmp(arg, words[i]))
            return i;
    fprintf(stderr, format, arg);
    // die is noreturn, so no value is needed for the case of an unknown word.
    die(1);
}

// A byte count with an optional k, m or g suffix (powers of 1024).
int64_t memoryCapacity(const char* name, const char* arg)
{
    std::string digits = arg;
    int shift = 0;
    // back() must not be called on an empty string, hence the 0 for an empty argument, which falls
    // through to default.
    switch (digits.empty() ? 0 : digits.back()) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: break;
    }
    if (shift)
        digits.pop_back();
    int64_t bytes = 0;
    // The upper limit is shifted down by the same amount as the result is shifted up, so the final
    // shift cannot overflow. "6g" becomes digits "6" and shift 30, which gives 6 << 30 =
    // 6442450944 bytes.
    if (!wholeNumber(digits.c_str(), 0, INT64_MAX >> shift, bytes)) {
        fprintf(stderr, lookupErrorFormat("Invalid %s %s\n"), name, arg);
        die(1);
    }
    return bytes << shift;
}

} // namespace

void addDriverOptions(OptionTable& table, DriverOptions& opts)
{
    // The row says its range; the value is refused in the driver's own words.
    auto int32 = [](const char* name, int32_t& target, const OptionSpec& row) {
        // The bounds are stored as double in the row, and a double holds each 32-bit integer
        // exactly, so the casts lose nothing. The returned callback keeps name as a bare pointer
        // and target by reference: pass a string literal and a field that outlives the table.
        const int32_t lowest = (int32_t)row.lowest, highest = (int32_t)row.highest;
        return [name, &target, lowest, highest](const char* arg) { target = wholeInt32(name, arg, lowest, highest); };
    };
    auto ranged = [](const char* name, const char* help, double lowest, double highest) {
        return OptionSpec{name, 1, 0, help, OptionArg::kInteger, lowest, highest};
    };
    const OptionSpec padding = ranged("interval_padding", "Amount to pad all intervals", 0, INT32_MAX);
    const OptionSpec capacity = ranged("scheduler_capacity", nullptr, 0, INT32_MAX);
    const OptionSpec groupLen = ranged("traverse_group_ref_len", nullptr, 0, INT32_MAX);
    const OptionSpec groupGap = ranged("traverse_group_ref_gap", nullptr, 0, INT32_MAX);
    // Any level but 0 prints progress, negative ones too.
    const OptionSpec progress = ranged("progress", nullptr, INT32_MIN, INT32_MAX);
    table.add({"reference", 1, 'r', "Reference file (FASTA)"}, [&opts](const char* arg) { opts.reference = arg; })
        .add({"input", 1, 'i', "Read sequence input file (BAM/CRAM)"},
             [&opts](const char* arg) { opts.inputs.push_back(arg); })
        .add({"qual_cal", 1, 'q', "Base quality calibration table"},
             [&opts](const char* arg) {
                 // The path goes to the filter whole: pasted into option text, a
                 // ',' in it would add options.
                 opts.optionFiles.push_back(arg);
                 ReadFilter* f = createQualCalFilter(arg);
                 if (!f) {
                     fprintf(stderr, lookupErrorFormat("Invalid QualCal table \"%s\"\n"), redactSecrets(arg).c_str());
                     die(1);
                 }
                 // Calibration filters and those of "read_filter" go into the same list, so the
                 // list keeps the order in which both kinds stood on the command line.
                 opts.readFilters.push_back(f);
             })
        .add({"thread_count", 1, 't', "Number of threads", OptionArg::kInteger, 1, 1 << 20},
             [&opts](const char* arg) {
                 int64_t v = 0;
                 if (!wholeNumber(arg, 1, 1 << 20, v)) {
                     fprintf(stderr, lookupErrorFormat("Invalid thread count %s\n"), arg);
                     die(1);
                 }
                 opts.threadCount = (int32_t)v;
             })
        .add({"interval", 1, 0, "Interval string or file (BED/Picard)"},
             [&opts](const char* arg) {
                 if (!opts.intervals)
                     opts.intervals = new IntervalList;
                 // A readable path or a remote name is loaded as a file; anything else is parsed
                 // as an interval string. The file test comes first, so a local file whose name
                 // looks like a region wins over the region.
                 bool file = access(arg, R_OK) == 0 || IOHandle::isRemote(arg);
                 if (file) {
                     opts.optionFiles.push_back(arg);
                     IntervalList::checkText("--interval", arg);
                 }
                 // Intervals from repeated options pile up in one list, so an empty file shows as
                 // an unchanged count and not as a count of zero. With 3 targets before and 3
                 // after loading, the file added none.
                 const size_t before = opts.intervals->targetCount();
                 bool ok = file ? opts.intervals->load(arg) : opts.intervals->parse(arg);
                 // The loader printed what was wrong; this line ends the run naming the file.
                 if (!ok && file)
                     throw RuntimeError("Failed to load interval file " + redactSecrets(arg));
                 // A run over nothing would look like a run over a region without reads.
                 if (file && opts.intervals->targetCount() == before)
                     throw RuntimeError("--interval: No intervals in file " + redactSecrets(arg));
                 // Just a refused interval string gets this far, as a file that failed to load has
                 // thrown above.
                 if (!ok)
                     die(1);
             })
        .add(padding, int32("interval_padding", opts.intervalPadding, padding))
        .flag({"skip_no_coor", 0, 0, "Skip unmapped reads"}, opts.skipNoCoor, 1)
        .flag({"passthru", 0, 0, nullptr}, opts.runMode, (int)RUN_NON_TRAVERSAL)
        .add(capacity, int32("scheduler_capacity", opts.schedulerCapacity, capacity))
        .add(groupLen, int32("traverse_group_ref_len", opts.traverseGroupLen, groupLen))
        .add(groupGap, int32("traverse_group_ref_gap", opts.traverseGroupGap, groupGap))
        .add({"inter_traverse_group_steal_policy", 1, 0, nullptr},
             [&opts](const char* arg) {
                 opts.interStealPolicy = stealPolicy(arg, {"least", "most", "random"},
                     lookupErrorFormat("Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n"));
             })
        .add({"intra_traverse_group_steal_policy", 1, 0, nullptr},
             [&opts](const char* arg) {
                 opts.intraStealPolicy = stealPolicy(arg, {"first", "last", "random"},
                     lookupErrorFormat("Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n"));
             })
        .add({"scheduler_memory_capacity", 1, 0, nullptr},
             [&opts](const char* arg) {
                 opts.schedulerMemoryCapacity = memoryCapacity("scheduler_memory_capacity", arg);
             })
        .add({"shard", 1, 0, "Run only REGION[,REGION...], one unbroken stretch; stages write parts to merge"},
             [&opts](const char* arg) {
                 // The parser wants a writable buffer and arg is const, so it works on a copy. Its
                 // results point to the keys of shardMap, which std::map does not move when later
                 // "shard" options add more. A copy of opts would still point to the keys of the
                 // original.
                 std::string text = arg;
                 if (!parseIntervalString(text.data(), opts.shardMap))
                     die(1);
             })
        .add({"traverse_param", 1, 0, "Shard size/step size in bases (default: shards up to 1000000, steps of 1000)"},
             [&opts](const char* arg) {
                 // Starting from the current values lets a later option change the shard size
                 // alone: "5000/100" followed by "8000" ends as 8000/100.
                 uint32_t shard = opts.shardSize, step = opts.stepSize;
                 // A zero size would cut empty shards without end.
                 if (!parseTraverseParam(arg, shard, step) || shard == 0 || step == 0) {
                     fprintf(stderr, lookupErrorFormat("Invalid %s %s\n"), "traverse_param", arg);
                     die(1);
                 }
                 opts.shardSize = shard;
                 opts.stepSize = step;
                 opts.shardSizeGiven = true;
             })
        .text({"temp_dir", 1, 0, "Directory for temporary files"}, opts.tempDir)
        .add(progress, int32("progress", opts.progressLevel, progress))
        .add({"cram_read_options", 1, 0, "CRAM read options"},
             [&opts](const char* arg) { parseKeyValueMap(arg, ",", "=", opts.cramReadOptions); })
        .add({"version", 0, 0, "Display version string"},
             [](const char*) {
                 // The version goes to stdout, unlike the messages and help texts here, which go
                 // to stderr.
                 printf("%s\n", driverVersion());
                 die(0);
             })
        .flag({"help", 0, 'h', "Display help information"}, opts.runMode, (int)RUN_HELP)
        .add({"query_error_format", 0, 0, nullptr},
             [](const char*) {
                 ErrorFormatCatalog::instance().dump(stderr);
                 die(0);
             })
        .add({"read_filter", 1, 0, "Read filter name and params"},
             [&opts](const char* arg) {
                 ReadFilter* f = createReadFilter(arg);
                 if (!f) {
                     fprintf(stderr, lookupErrorFormat("Invalid read filter string \"%s\"\n"), redactSecrets(arg).c_str());
                     die(1);
                 }
                 opts.readFilters.push_back(f);
             })
        .add({"replace_rg", 1, 0, nullptr}, [&opts](const char* arg) {
            // Applies to the input named next: its index is the count so far.
            opts.readGroupModifiers.push_back(new ReadGroupModifier(arg, (int32_t)opts.inputs.size()));
            opts.lastReplaceRg = arg;
            opts.lastReplaceRgInput = (int32_t)opts.inputs.size();
        });
}

void parseDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv)
{
    // Assigning into opts keeps its address and those of its fields, so the references held by the
    // table's callbacks stay valid. Whatever the caller had stored there before is lost.
    opts = DriverOptions();
    // The environment is read before the table runs, so that "temp_dir" on the command line
    // overrides it.
    if (const char* t = getenv("MIROVANE_TMPDIR"))
        opts.tempDir = t;
    else if (const char* d = getenv("TMPDIR"))
        opts.tempDir = d;
    else
        opts.tempDir = "/tmp";
    // The arguments are joined by single spaces without quoting, so an argument that itself
    // contains a space cannot be told from two.
    opts.commandLine = argv[0];
    for (int i = 1; i < argc; ++i)
        opts.commandLine += std::string(" ") + argv[i];

    table.parse(argc, argv, [&](int) {
        fprintf(stderr, lookupErrorFormat("Unknown option\n"));
        printUsage(argv[0], table.options());
        die(1);
    });

    // After the parse, optind is the index of the first word that is not an option. Such a word is
    // accepted as a help topic and nothing else.
    if (optind < argc) {
        if (opts.runMode == RUN_HELP) {
            auto it = helpTopics().find(argv[optind]);
            if (it == helpTopics().end()) {
                fprintf(stderr, lookupErrorFormat("Unknown --help %s\n"), argv[optind]);
                fprintf(stderr, "\nFor algo or other help information, type\n");
                listTopics();
                die(1);
            }
            // The handler gets an argv that starts at the topic name. For "driver --help algo X",
            // argc is 4 and optind 2, so it is called with argc 2 and the words "algo" and "X".
            it->second(argc - optind, argv + optind);
            die(0);
        }
        fprintf(stderr, lookupErrorFormat("driver: extra argument \"%s\"\n"), argv[optind]);
        die(1);
    }

    // The stored index is that of the input the option was meant for. With one input before it the
    // index is 1, so at least two inputs must exist by now; otherwise this warns and the run goes
    // on.
    if (opts.lastReplaceRgInput >= 0 && (size_t)opts.lastReplaceRgInput >= opts.inputs.size())
        fprintf(stderr, lookupErrorFormat("Warning: No input BAM is after option --replace_rg %s\n"),
                redactSecrets(opts.lastReplaceRg).c_str());
    // runMode is still -1 unless a flag set it. With neither input nor reference there is nothing
    // to traverse; otherwise the presence of "shard" regions decides between the two kinds of
    // traversal.
    if (opts.runMode < 0) {
        if (opts.inputs.empty() && opts.reference.empty())
            opts.runMode = RUN_NON_TRAVERSAL;
        else
            opts.runMode = opts.shardMap.empty() ? RUN_TRAVERSAL : RUN_SHARDED_TRAVERSAL;
    }
    for (const std::string& in : opts.inputs) {
        if (in == "-") {
            fprintf(stderr, lookupErrorFormat("driver: Don't support \"-\" as input file name\n"));
            die(1);
        }
    }
    // Regions given together with "passthru", or without an input or reference, arrive here in
    // another mode and are refused, so that they are not silently ignored.
    if (!opts.shardMap.empty() && opts.runMode != RUN_SHARDED_TRAVERSAL) {
        fprintf(stderr, lookupErrorFormat("Non-sharded mode with --shard options\n"));
        die(1);
    }
    // The default needs the final run mode, so it comes after the choice above.
    // hardware_concurrency may return 0 when the count is unknown; ShardScheduler then makes one
    // queue.
    if (opts.threadCount < 0)
        opts.threadCount = opts.runMode == RUN_NON_TRAVERSAL ? 1 : (int32_t)std::thread::hardware_concurrency();
    if (opts.traverseGroupLen < 1)
        opts.traverseGroupLen = 1;
    // Done after the parse because "interval_padding" may follow "interval" on the command line.
    // Padding must come before merging, since it can make neighbours overlap: 100-200 and 250-300
    // padded by 30 become 70-230 and 220-330, which merge then has to join.
    if (opts.intervals) {
        opts.intervals->pad(opts.intervalPadding);
        opts.intervals->merge();
    }
}
