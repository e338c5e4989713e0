#include "driver/Driver.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

#include "base/Crash.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/ParseUtils.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "base/thread_coop.h"

int32_t progressLevel = 1;

namespace {

const OptionSpec driverOptionTable[] = {
    {"reference", 1, 'r', "Reference file (FASTA)"},
    {"input", 1, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", 1, 'q', "Base quality calibration table"},
    {"thread_count", 1, 't', "Number of threads"},
    {"interval", 1, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", 1, 0, "Amount to pad all intervals"},
    {"skip_no_coor", 0, 0, "Skip unmapped reads"},
    {"passthru", 0, 0, nullptr},
    {"scheduler_capacity", 1, 0, nullptr},
    {"traverse_group_ref_len", 1, 0, nullptr},
    {"traverse_group_ref_gap", 1, 0, nullptr},
    {"inter_traverse_group_steal_policy", 1, 0, nullptr},
    {"intra_traverse_group_steal_policy", 1, 0, nullptr},
    {"scheduler_memory_capacity", 1, 0, nullptr},
    {"shard", 1, 0, nullptr},
    {"traverse_param", 1, 0, nullptr},
    {"temp_dir", 1, 0, "Directory for temporary files"},
    {"progress", 1, 0, nullptr},
    {"cram_read_options", 1, 0, "CRAM read options"},
    {"version", 0, 0, "Display version string"},
    {"help", 0, 'h', "Display help information"},
    {"query_error_format", 0, 0, nullptr},
    {"read_filter", 1, 0, "Read filter name and params"},
    {"replace_rg", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

[[noreturn]] void die(int status) { exit(status); }

// A whole decimal number; false for empty text or trailing characters.
bool parseDecimal(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end || errno)
        return false;
    out = v;
    return true;
}

void listTopics()
{
    for (auto& kv : helpTopics())
        if (kv.first[0] != '_')
            fprintf(stderr, "  driver --help %s\n", kv.first.c_str());
}

void algoHelpTopic(int argc, char** argv)
{
    if (argc == 1) {
        fprintf(stderr, "\nAvailable algos:\n");
        for (auto& kv : algoRegistry())
            if (kv.second->listed())
                fprintf(stderr, "  %s\n", kv.first.c_str());
        fprintf(stderr, "\nFor specific algo help information, type\n");
        fprintf(stderr, "  driver --help algo algo_name\n");
        return;
    }
    AlgoContext ctx;
    ctx.runMode = RUN_HELP;
    for (int i = 1; i < argc; ++i) {
        auto it = algoRegistry().find(argv[i]);
        if (it == algoRegistry().end()) {
            fprintf(stderr, "Unknown algo %s\n", argv[i]);
            continue;
        }
        optind = 1;
        char* one[] = {argv[i], nullptr};
        delete it->second->create(ctx, 1, one);
    }
}

struct AlgoTopicRegistration {
    AlgoTopicRegistration() { helpTopics()["algo"] = algoHelpTopic; }
} algoTopicRegistration;

// Options whose subsystems are not part of this build yet.
[[noreturn]] void unavailable(const char* name)
{
    fprintf(stderr, "driver: option --%s is not available in this build\n", name);
    die(1);
}

} // namespace

std::map<std::string, HelpHandler>& helpTopics()
{
    static std::map<std::string, HelpHandler> topics;
    return topics;
}

const char* driverVersion() { return "0.1.0"; }

void printUsage(const char* prog, const OptionSet& opts)
{
    fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", prog);
    opts.printHelp(stderr, "\nOptions:\n");
    fprintf(stderr, "\nFor algo or other help information, type\n");
    listTopics();
}

Algo* createAlgo(const AlgoContext& ctx, int argc, char** argv)
{
    auto it = algoRegistry().find(argv[0]);
    if (it == algoRegistry().end()) {
        fprintf(stderr, "Unknown algo %s\n", argv[0]);
        return nullptr;
    }
    return it->second->create(ctx, argc, argv);
}

void parseDriverOptions(DriverOptions& opts, OptionSet& set, int argc, char** argv)
{
    opts = DriverOptions();
    if (const char* t = getenv("MIROVANE_TMPDIR"))
        opts.tempDir = t;
    opts.commandLine = argv[0];
    for (int i = 1; i < argc; ++i)
        opts.commandLine += std::string(" ") + argv[i];

    const std::vector<OptionSpec>& rows = set.rows();
    for (;;) {
        int longIndex = -1;
        int c = set.parse(argc, argv, &longIndex);
        if (c == -1)
            break;
        const char* name = nullptr;
        if (c == 0) {
            name = rows[longIndex].name;
        } else {
            for (const OptionSpec& r : rows)
                if (r.letter && r.letter == c)
                    name = r.name;
        }
        if (!name) {
            fprintf(stderr, "Unknown option\n");
            printUsage(argv[0], set);
            die(1);
        }
        const char* arg = optarg;
        std::string n = name;
        long v = 0;
        if (n == "reference") {
            opts.reference = arg;
        } else if (n == "input") {
            opts.inputs.push_back(arg);
        } else if (n == "thread_count") {
            if (!parseDecimal(arg, v) || v <= 0 || v > 1 << 20) {
                fprintf(stderr, "Invalid thread count %s\n", arg);
                die(1);
            }
            opts.threadCount = (int32_t)v;
        } else if (n == "skip_no_coor") {
            opts.skipNoCoor = 1;
        } else if (n == "passthru") {
            opts.runMode = RUN_NON_TRAVERSAL;
        } else if (n == "scheduler_capacity") {
            opts.schedulerCapacity = (int32_t)strtol(arg, nullptr, 10);
        } else if (n == "traverse_group_ref_len") {
            opts.traverseGroupLen = (int32_t)strtol(arg, nullptr, 10);
        } else if (n == "traverse_group_ref_gap") {
            opts.traverseGroupGap = (int32_t)strtol(arg, nullptr, 10);
        } else if (n == "inter_traverse_group_steal_policy") {
            if (!strcasecmp(arg, "least"))
                opts.interStealPolicy = 0;
            else if (!strcasecmp(arg, "most"))
                opts.interStealPolicy = 1;
            else if (!strcasecmp(arg, "random"))
                opts.interStealPolicy = 2;
            else {
                fprintf(stderr, "Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n", arg);
                die(1);
            }
        } else if (n == "intra_traverse_group_steal_policy") {
            if (!strcasecmp(arg, "first"))
                opts.intraStealPolicy = 0;
            else if (!strcasecmp(arg, "last"))
                opts.intraStealPolicy = 1;
            else if (!strcasecmp(arg, "random"))
                opts.intraStealPolicy = 2;
            else {
                fprintf(stderr, "Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n", arg);
                die(1);
            }
        } else if (n == "scheduler_memory_capacity") {
            char* end = nullptr;
            int64_t bytes = strtoll(arg, &end, 10);
            int shift = 0;
            switch (*end) {
            case 'k': case 'K': shift = 10; ++end; break;
            case 'm': case 'M': shift = 20; ++end; break;
            case 'g': case 'G': shift = 30; ++end; break;
            default: break;
            }
            if (*end || end == arg) {
                fprintf(stderr, "Invalid %s %s\n", name, arg);
                die(1);
            }
            opts.schedulerMemoryCapacity = bytes << shift;
        } else if (n == "traverse_param") {
            unsigned shard = opts.shardSize, step = opts.stepSize;
            sscanf(arg, "%u/%u", &shard, &step);
            // A zero size would cut empty shards without end.
            if (shard == 0 || step == 0) {
                fprintf(stderr, "Invalid %s %s\n", name, arg);
                die(1);
            }
            opts.shardSize = shard;
            opts.stepSize = step;
        } else if (n == "temp_dir") {
            opts.tempDir = arg;
        } else if (n == "progress") {
            progressLevel = (int32_t)strtol(arg, nullptr, 10);
        } else if (n == "cram_read_options") {
            parseKeyValueMap(arg, ",", "=", opts.cramReadOptions);
        } else if (n == "version") {
            printf("%s\n", driverVersion());
            die(0);
        } else if (n == "help") {
            opts.runMode = RUN_HELP;
        } else if (n == "query_error_format") {
            ErrorFormatCatalog::instance().dump(stderr);
            die(0);
        } else {
            // interval, interval_padding, shard, qual_cal, read_filter, replace_rg
            unavailable(name);
        }
    }

    if (optind < argc) {
        if (opts.runMode == RUN_HELP) {
            auto it = helpTopics().find(argv[optind]);
            if (it == helpTopics().end()) {
                fprintf(stderr, "Unknown --help %s\n", argv[optind]);
                fprintf(stderr, "\nFor algo or other help information, type\n");
                listTopics();
                die(1);
            }
            it->second(argc - optind, argv + optind);
            die(0);
        }
        fprintf(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
        die(1);
    }

    if (opts.runMode < 0)
        opts.runMode = opts.inputs.empty() && opts.reference.empty() ? RUN_NON_TRAVERSAL : RUN_TRAVERSAL;
    for (const std::string& in : opts.inputs) {
        if (in == "-") {
            fprintf(stderr, "driver: Don't support \"-\" as input file name\n");
            die(1);
        }
    }
    if (opts.threadCount < 0)
        opts.threadCount = opts.runMode == RUN_NON_TRAVERSAL ? 1 : (int32_t)std::thread::hardware_concurrency();
    if (opts.traverseGroupLen < 1)
        opts.traverseGroupLen = 1;
    if (!opts.tempDir.empty())
        opts.tempDir += "/job" + std::to_string(getpid());
}

namespace {

// Exception texts end the run with status 1 while stages are built, started and finished.
[[noreturn]] void failWith(const Exception& e)
{
    fprintf(stderr, "%s\n", e.what());
    die(1);
}

int runStages(DriverOptions& opts, OptionSet& set, char** argv, const std::vector<std::vector<char*>>& pieces,
              const std::string& fullCommandLine)
{
    if (pieces.empty()) {
        fprintf(stderr, "Please specify at least one algo.\n");
        printUsage(argv[0], set);
        return 1;
    }
    fprintf(stderr, "cmdline: %s\n", fullCommandLine.c_str());

    std::string header = std::string("sw version: ") + driverVersion() + "\n";
    header += systemInfoText();
    header += "threads: " + std::to_string(opts.threadCount) + " max " +
              std::to_string(std::thread::hardware_concurrency()) + "\n";
    if (const char* tag = getenv("MIROVANE_JOB_TAG"))
        header += std::string("job tag: ") + tag + "\n";

    thread_coop pool(getTimer("idle"));
    AlgoContext ctx;
    ctx.runMode = opts.runMode;
    ctx.commandLine = opts.commandLine;
    ctx.tempDir = opts.tempDir;
    ctx.pool = &pool;

    // Reading references and alignments comes with their subsystems.
    if (!opts.reference.empty() || !opts.inputs.empty()) {
        fprintf(stderr, "driver: reference and read inputs are not available in this build\n");
        return 1;
    }

    std::vector<Algo*> stages;
    try {
        header += "algo:";
        for (const auto& piece : pieces) {
            if (piece.size() < 3) {
                fprintf(stderr, "Missing algo name\n");
                return 1;
            }
            optind = 1;
            auto it = algoRegistry().find(piece[1]);
            if (it == algoRegistry().end()) {
                fprintf(stderr, "Unknown algo %s\n", piece[1]);
                return 1;
            }
            Algo* a = it->second->create(ctx, (int)piece.size() - 2, const_cast<char**>(piece.data()) + 1);
            if (!a)
                return 1;
            header += std::string(" ") + piece[1];
            stages.push_back(a);
        }
        header += "\n";
    } catch (const Exception& e) {
        failWith(e);
    }

    if (!opts.tempDir.empty() && mkdir(opts.tempDir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, lookupErrorFormat("Failed to create temporary directory %s: %s\n"), opts.tempDir.c_str(),
                strerror(errno));
        return 1;
    }
    fputs(header.c_str(), stderr);
    header.clear();

    for (int i = 0; i < opts.threadCount; ++i)
        pool.addThread([] {});

    RunSummary summary;
    try {
        {
            TimerScope t(getTimer("init"));
            for (Algo* a : stages)
                a->init();
        }
        // The shard walk of traversal runs comes with the reference and read inputs.
        {
            TimerScope t(getTimer("done"));
            for (Algo* a : stages)
                a->done();
        }
    } catch (const Exception& e) {
        failWith(e);
    }
    pool.shutdown();
    for (Algo* a : stages) {
        a->reportStats(summary);
        delete a;
    }
    if (!opts.tempDir.empty())
        rmdir(opts.tempDir.c_str());
    for (auto& kv : summary) {
        fprintf(stderr, "%s:", kv.first.c_str());
        for (const std::string& v : kv.second)
            fprintf(stderr, " %s", v.c_str());
        fprintf(stderr, "\n");
    }
    printTimerReport(stderr);
    return 0;
}

} // namespace

int driverMain(int argc, char** argv)
{
    installCrashHandlers();
    OptionSet set;
    set.add(driverOptionTable);
    if (argc < 2) {
        printUsage(argv[0], set);
        return 0;
    }
    std::string fullCommandLine = argv[0];
    for (int i = 1; i < argc; ++i)
        fullCommandLine += std::string(" ") + argv[i];

    // Every literal "--algo" starts a stage piece, whatever came before it.
    int driverArgc = argc;
    std::vector<std::vector<char*>> pieces;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--algo") == 0) {
            if (pieces.empty())
                driverArgc = i;
            pieces.emplace_back();
        }
        if (!pieces.empty())
            pieces.back().push_back(argv[i]);
    }
    for (auto& p : pieces)
        p.push_back(nullptr);   // argv-style terminator for getopt

    DriverOptions opts;
    try {
        parseDriverOptions(opts, set, driverArgc, argv);
    } catch (const Exception& e) {
        failWith(e);
    }

    if (opts.runMode == RUN_HELP) {
        if (pieces.empty()) {
            printUsage(argv[0], set);
            return 0;
        }
        AlgoContext ctx;
        ctx.runMode = RUN_HELP;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto& piece = pieces[i];
            if (piece.size() < 3) {
                fprintf(stderr, "Missing algo name\n");
            } else {
                optind = 1;
                try {
                    delete createAlgo(ctx, (int)piece.size() - 2, const_cast<char**>(piece.data()) + 1);
                } catch (const Exception& e) {
                    failWith(e);
                }
            }
            if (i + 1 < pieces.size())
                fputc('\n', stderr);
        }
        return 0;
    }
    return runStages(opts, set, argv, pieces, fullCommandLine);
}
