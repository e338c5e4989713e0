#include "driver/Driver.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "base/Assert.h"
#include "base/Crash.h"
#include "base/DirectoryTree.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/PlainError.h"
#include "base/OptionSet.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/SignalCleanup.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "algo/RunFiles.h"
#include "driver/Driver_internal.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramStream.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/IntervalList.h"

// mkdtemp: no other user can plant or guess the directory, and nobody else
// may look into it.
std::string makeRunDirectory(const std::string& parent)
{
    std::string path = (parent.empty() ? std::string(".") : parent) + "/job" + std::to_string(getpid()) + "_XXXXXX";
    if (mkdtemp(path.data()))
        return path;
    fprintf(stderr, lookupErrorFormat("Failed to create temporary directory %s: %s\n"), redactSecrets(path).c_str(),
            strerror(errno));
    return "";
}

Algo* createAlgo(const AlgoContext& ctx, int argc, char** argv)
{
    auto it = algoRegistry().find(argv[0]);
    if (it == algoRegistry().end()) {
        sayUnknownAlgo(argv[0]);
        return nullptr;
    }
    return it->second->create(ctx, argc, argv);
}

namespace {

const char kNoCoor[] = "NO_COOR";

// The stretches of a sharded run: the regions cut to the merged "shard"
// intervals, which must form one unbroken stretch of the genome.
bool shardStretches(const DriverOptions& opts, const std::vector<Contig>& contigs,
                    const std::vector<Interval>& regions, std::vector<Shard>& shards, uint64_t& total)
{
    std::map<std::string, std::vector<Interval>> shardMap = opts.shardMap;
    mergeIntervalMap(shardMap);
    int64_t previous = -1;
    const Interval* previousCut = nullptr;
    for (size_t i = 0; i < contigs.size(); ++i) {
        auto it = shardMap.find(contigs[i].name);
        if (it == shardMap.end())
            continue;
        const std::vector<Interval>& v = it->second;
        const Interval* a = nullptr;
        const Interval* b = nullptr;
        if (v.size() != 1) {
            a = &v[0];
            b = &v[1];
        } else if (previous >= 0 && ((size_t)previous + 1 != i || previousCut->end < contigs[previous].end ||
                                     v[0].start != 0)) {
            a = previousCut;
            b = &v[0];
        }
        if (a) {
            fprintf(stderr, lookupErrorFormat("Discontinuity between shard %s and %s\n"), a->toString().c_str(),
                    b->toString().c_str());
            return false;
        }
        previous = (int64_t)i;
        previousCut = &v[0];
    }

    const char* contig = nullptr;
    const std::vector<Interval>* cuts = nullptr;
    size_t k = 0;
    for (size_t r = 0; r < regions.size(); ++r) {
        const Interval& region = regions[r];
        if (region.contig != contig) {
            contig = region.contig;
            auto it = shardMap.find(contig);
            cuts = it == shardMap.end() ? nullptr : &it->second;
            k = 0;
        }
        if (!cuts)
            continue;
        auto emit = [&](const Interval& cut) {
            Shard s;
            s.contig = region.contig;
            s.begin = std::max(cut.start, region.start);
            s.end = std::min(cut.end, region.end);
            s.regionIndex = (int32_t)r;
            s.region = &region;
            s.previousRegion = r > 0 ? &regions[r - 1] : nullptr;
            shards.push_back(s);
            if (s.end > s.begin)
                total += s.end - s.begin;
        };
        if (strcmp(contig, kNoCoor) == 0) {
            if (k < cuts->size())
                emit((*cuts)[k]);
            continue;
        }
        while (k < cuts->size() && (*cuts)[k].end <= region.start)
            ++k;
        while (k < cuts->size() && (*cuts)[k].start < region.end) {
            emit((*cuts)[k]);
            // A cut reaching past the region goes on into the next one.
            if ((*cuts)[k].end > region.end)
                break;
            ++k;
        }
    }
    return true;
}

// The machine cannot give the run its threads or their memory (why: the
// system's reason): the message names -t, which is what the user can lower.
RuntimeError threadsUnavailable(int32_t threads, const char* why)
{
    return RuntimeError(formatError("Cannot run the threads of -t %d: %s\n", (int)threads, why));
}

// What a run owns, released in the run sequence's order however it ends. A
// run that did not finish deletes its stages (which abandons their
// unfinished outputs) while the pool still serves their writers' last tasks.
class RunState {
public:
    RunState(DriverOptions& opts, thread_coop& pool) : opts_(opts), pool_(pool) {}
    ~RunState()
    {
        for (Algo* a : stages)
            delete a;
        stopPool();
        releaseInputs();
        removeRunDirectory();
    }
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    void startPool(int threads)
    {
        // Made first: memory may be what runs out.
        const std::exception_ptr outOfMemory = std::make_exception_ptr(threadsUnavailable(threads, "not enough memory"));
        // The workers that did start are joined however this ends.
        poolStarted_ = true;
        try {
            for (int i = 0; i < threads; ++i)
                pool_.addThread([] {});
        } catch (const std::bad_alloc&) {
            std::rethrow_exception(outOfMemory);
        } catch (const std::exception& e) {
            throw threadsUnavailable(threads, e.what());
        }
    }
    void stopPool()
    {
        if (poolStarted_)
            pool_.shutdown();
        poolStarted_ = false;
    }
    void makeRunDirectory()
    {
        if (makeWithSignalCleanup(opts_.runDirectory, true, [&](std::string& made) {
                made = ::makeRunDirectory(opts_.tempDir);
                return made.empty() ? -1 : 0;
            }) < 0)
            throw DriverExit{1};
    }
    void removeRunDirectory()
    {
        if (!opts_.runDirectory.empty()) {
            removeDirectoryTree(opts_.runDirectory);
            dropSignalCleanup(opts_.runDirectory);
        }
        opts_.runDirectory.clear();
    }
    // The cache goes before the handles it reads through (its cursors and
    // statistics refer to them); it owns the filters and modifiers it took over.
    void releaseInputs()
    {
        delete opts_.readCache;
        opts_.readCache = nullptr;
        for (BAMHandle* h : opts_.inputHandles)
            delete h;
        opts_.inputHandles.clear();
        for (ReadFilter* f : opts_.readFilters)
            delete f;
        opts_.readFilters.clear();
        for (ReadHeaderModifier* m : opts_.readGroupModifiers)
            delete m;
        opts_.readGroupModifiers.clear();
        releaseReferenceCache(opts_.referenceHandle);
        delete opts_.referenceHandle;
        opts_.referenceHandle = nullptr;
        delete opts_.intervals;
        opts_.intervals = nullptr;
    }

    std::vector<Algo*> stages;

private:
    DriverOptions& opts_;
    thread_coop& pool_;
    bool poolStarted_ = false;
};

// Walks every shard: one walker per pool thread and the output thread. A
// failure anywhere stops the walk; the first one is rethrown here once every
// thread has returned.
void walkShards(const std::vector<Shard>& shards, const std::vector<Contig>& contigs,
                const std::map<std::string, uint32_t>& contigIndex, const DriverOptions& opts,
                const std::vector<Algo*>& stages, thread_coop& pool)
{
    // What a walker holds (its copies of the inputs, its engines, its shard)
    // is what each further thread costs. Made now: once memory has run out,
    // making the message could fail as well.
    const std::exception_ptr outOfMemory =
        std::make_exception_ptr(threadsUnavailable(opts.threadCount, "not enough memory"));
    Sharder sharder(shards, opts);
    std::thread output;
    try {
        output = std::thread([&sharder, &stages] { Merger(sharder, stages)(); });
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(outOfMemory);
    } catch (const std::exception& e) {
        throw threadsUnavailable(opts.threadCount, e.what());
    }
    std::vector<std::unique_ptr<Walker>> walkers;
    std::vector<std::future<void>> futures;
    try {
        for (int32_t i = 0; i < opts.threadCount; ++i) {
            walkers.push_back(std::make_unique<Walker>(sharder, contigs, contigIndex, opts, stages, pool, i));
            Walker* w = walkers.back().get();
            futures.push_back(pool.submit([w, &sharder, &outOfMemory] {
                try {
                    w->walk();
                } catch (const std::bad_alloc&) {
                    sharder.fail(outOfMemory);
                } catch (...) {
                    sharder.fail(std::current_exception());
                }
            }));
        }
    } catch (const std::bad_alloc&) {
        // The walkers queued so far and the output thread stop before the
        // error leaves.
        sharder.fail(outOfMemory);
    }
    for (std::future<void>& f : futures)
        f.wait();
    output.join();
    if (std::exception_ptr e = sharder.failure())
        std::rethrow_exception(e);
}

// The lines the run prints once its stages exist: version, system, threads
// and job tag (the stage list follows).
std::string runHeader(const DriverOptions& opts)
{
    std::string header = std::string("sw version: ") + driverVersion() + "\n";
    header += systemInfoText();
    header += "threads: " + std::to_string(opts.threadCount) + " max " +
              std::to_string(std::thread::hardware_concurrency()) + "\n";
    if (const char* tag = getenv("MIROVANE_JOB_TAG"))
        header += std::string("job tag: ") + tag + "\n";
    return header;
}

// The driver's own files, recorded so that no output of the run replaces
// one of them; a read input given twice would count its reads twice.
void declareDriverInputs(const DriverOptions& opts, RunFiles& files)
{
    for (const std::string& in : opts.inputs)
        files.addSoleInput(in, "driver", "-i");
    if (!opts.reference.empty())
        files.addInput(opts.reference, "driver", "reference");
    for (const std::string& f : opts.optionFiles)
        files.addInput(f, "driver");
}

// Opens every read input and the cache over them; their sizes go into the
// summary. Returns whether every input knows its record count.
bool openReadInputs(DriverOptions& opts, AlgoContext& ctx, RunSummary& summary)
{
    for (const std::string& in : opts.inputs)
        summary["input file size"].push_back(std::to_string((long)IOHandle::fileSize(in.c_str())));
    bool countable = true;
    for (const std::string& in : opts.inputs) {
        BAMHandle* h = openBAMHandle(in, opts.referenceHandle, true);
        opts.inputHandles.push_back(h);
        if (!h->applyOptions(opts.cramReadOptions))
            die(1);
        if (!h->hasRecordCount())
            countable = false;
    }
    opts.readCache = new ReadCache(opts.inputHandles, std::move(opts.readGroupModifiers));
    opts.readGroupModifiers.clear();
    ctx.reads = opts.readCache;
    return countable;
}

// The contigs of a walk, "NO_COOR" last, and their index by name.
struct RunContigs {
    std::vector<Contig> list;
    std::map<std::string, uint32_t> index;

    void add(const Contig& c)
    {
        index[c.name] = (uint32_t)list.size();
        list.push_back(c);
    }
};

// The reference's contigs, else the reads' ones; the reads and the interval
// list must agree with them.
RunContigs walkContigs(const DriverOptions& opts)
{
    RunContigs contigs;
    if (!opts.referenceHandle) {
        ALWAYS_ASSERT(opts.readCache);
        for (const Contig& c : opts.readCache->getHeader()->contigs)
            contigs.add(c);
        contigs.add(Contig{kNoCoor, 0, 0});
        if (opts.intervals)
            opts.intervals->preferWholeContigNames(contigs.list);
        if (opts.intervals && opts.intervals->checkContigs(contigs.list) < 0) {
            fputs(lookupErrorFormat("The contigs in the interval list don't match the bam headers\n"), stderr);
            die(1);
        }
        return contigs;
    }
    opts.referenceHandle->getContigs(contigs.list, contigs.index);
    if (opts.readCache && opts.readCache->getHeader()->checkContigOrder(contigs.list) < 0)
        die(1);
    contigs.add(Contig{kNoCoor, 0, 0});
    if (opts.intervals)
        opts.intervals->preferWholeContigNames(contigs.list);
    if (opts.intervals && opts.intervals->checkContigs(contigs.list) < 1) {
        fputs(lookupErrorFormat("The contigs in the interval list don't match the reference\n"), stderr);
        die(1);
    }
    return contigs;
}

// A stage's failure over an option it does not know, on one line with where
// its options are listed.
std::string withAlgoHelp(std::string text, const char* algo)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text + "; see driver --help algo " + algo;
}

// One stage per piece, in command-line order; the header gains their names.
void createStages(const std::vector<std::vector<char*>>& pieces, const AlgoContext& ctx, RunState& run,
                  std::string& header)
{
    header += "algo:";
    for (const auto& piece : pieces) {
        if (piece.size() < 3) {
            fprintf(stderr, lookupErrorFormat("Missing algo name\n"));
            die(1);
        }
        optind = 1;
        auto it = algoRegistry().find(piece[1]);
        if (it == algoRegistry().end()) {
            sayUnknownAlgo(piece[1]);
            die(1);
        }
        OptionSet::clearUnknownSeen();
        Algo* a = nullptr;
        try {
            a = it->second->create(ctx, (int)piece.size() - 2, const_cast<char**>(piece.data()) + 1);
        } catch (const InvalidArgument& e) {
            if (!OptionSet::unknownSeen())
                throw;
            throw InvalidArgument(withAlgoHelp(e.what(), piece[1]));
        }
        if (!a)
            die(1);
        header += std::string(" ") + piece[1];
        run.stages.push_back(a);
    }
    header += "\n";
}

// The read filters, then every stage.
void initStages(DriverOptions& opts, const std::vector<Algo*>& stages, thread_coop& pool)
{
    TimerScope t(getTimer("init"));
    if (opts.readCache && !opts.readFilters.empty()) {
        bool ok = true;
        for (ReadFilter* f : opts.readFilters)
            ok = f->init(opts.readCache->getHeader(), opts.referenceHandle, &pool) && ok;
        if (!ok) {
            fprintf(stderr, lookupErrorFormat("Failed to initialize some read filters\n"));
            die(1);
        }
        opts.readCache->setReadFilters(opts.readFilters);
    }
    for (Algo* a : stages)
        a->init();
}

// The whole contigs, or the interval list's intervals clipped to the
// contigs, in contig order.
std::vector<Interval> walkRegions(const DriverOptions& opts, const RunContigs& contigs)
{
    std::vector<Interval> regions;
    if (!opts.intervals) {
        for (const Contig& c : contigs.list)
            regions.push_back(Interval{c.name, c.start, c.end});
        return regions;
    }
    std::map<std::string, std::vector<Interval>> byContig;
    opts.intervals->toContigMap(byContig);
    for (const Contig& c : contigs.list) {
        auto it = byContig.find(c.name);
        if (it == byContig.end())
            continue;
        for (const Interval& iv : it->second)
            regions.push_back(Interval{c.name, std::max(iv.start, c.start), std::min(iv.end, c.end)});
    }
    for (auto& kv : byContig)
        if (!contigs.index.count(kv.first))
            fprintf(stderr, "Unknown contig %s, ignored\n", kv.first.c_str());
    return regions;
}

// Cuts the regions into shards and walks them through the stages. Returns
// the summary's line of the walk's extent.
std::string walkStages(DriverOptions& opts, const RunContigs& contigs, const std::vector<Algo*>& stages,
                       thread_coop& pool)
{
    if (std::all_of(stages.begin(), stages.end(), [](Algo* a) { return a->ignoreNoCoor(); }))
        opts.skipNoCoor = 1;
    const std::vector<Interval> regions = walkRegions(opts, contigs);
    std::vector<Shard> shards;
    uint64_t total = 0;
    if (opts.runMode == RUN_SHARDED_TRAVERSAL) {
        if (!shardStretches(opts, contigs.list, regions, shards, total))
            die(1);
    } else {
        shards = regionStretches(regions);
        for (const Shard& s : shards)
            if (s.end > s.begin)
                total += s.end - s.begin;
    }
    if (!opts.shardSizeGiven && std::all_of(stages.begin(), stages.end(),
                                            [](const Algo* a) { return a->outputIgnoresShardSize(); }))
        opts.shardSize = smallGenomeShardSize(total, opts.threadCount, opts.shardSize, opts.stepSize);

    TimerScope t(getTimer("execute"));
    walkShards(shards, contigs.list, contigs.index, opts, stages, pool);
    return "contig: " + std::to_string(regions.size()) + " intervals " + std::to_string(total) + " bases\n";
}

// Every stage's done, then the outputs are committed. A stage that ends the
// run with a status of its own has written its outputs: the stages after it
// finish theirs too, all are committed, and the first such status is the
// run's.
void finishStages(const std::vector<Algo*>& stages, RunFiles& files)
{
    {
        TimerScope t(getTimer("done"));
        std::optional<ExitStatus> ended;
        for (Algo* a : stages) {
            try {
                a->done();
            } catch (const ExitStatus& e) {
                if (!ended)
                    ended = e;
            }
        }
        if (ended) {
            files.commit();
            throw *ended;
        }
    }
    files.commit();
}

// After a finished run: the pool stops, the stages add their statistics and
// go, then the inputs and the run directory.
void releaseRun(RunState& run, RunSummary& summary)
{
    run.stopPool();
    for (Algo*& a : run.stages) {
        a->reportStats(summary);
        delete a;
        a = nullptr;
    }
    run.stages.clear();
    run.releaseInputs();
    run.removeRunDirectory();
}

void printSummary(const RunSummary& summary, const std::string& walkLine)
{
    for (auto& kv : summary) {
        fprintf(stderr, "%s:", kv.first.c_str());
        for (const std::string& v : kv.second)
            fprintf(stderr, " %s", v.c_str());
        fprintf(stderr, "\n");
    }
    fputs(walkLine.c_str(), stderr);
    printTimerReport(stderr);
}

// Returns the exit status; failures throw (Exception, std::exception or
// DriverExit) after printing nothing, so driverMain prints them once.
int runStages(DriverOptions& opts, const OptionSet& set, char** argv, const std::vector<std::vector<char*>>& pieces,
              const std::string& fullCommandLine)
{
    if (pieces.empty()) {
        fprintf(stderr, lookupErrorFormat("Please specify at least one algo.\n"));
        printUsage(argv[0], set);
        return 1;
    }
    fprintf(stderr, "cmdline: %s\n", redactSecrets(fullCommandLine).c_str());
    std::string header = runHeader(opts);

    thread_coop pool(getTimer("idle"));
    // Before the run's state: stages deleted after a failure may still hand
    // their outputs over, which this abandons afterwards.
    RunFiles files;
    RunState run(opts, pool);
    AlgoContext ctx;
    ctx.runMode = opts.runMode;
    ctx.commandLine = opts.commandLine;
    ctx.pool = &pool;
    ctx.files = &files;
    declareDriverInputs(opts, files);

    RunSummary summary;
    if (!opts.reference.empty()) {
        opts.referenceHandle = new FAHandle(opts.reference.c_str(), "-r");
        ctx.reference = opts.referenceHandle;
    }
    // Before the inputs (a remote CRAM may be staged there) and the stages
    // (they may place scratch files there when built).
    run.makeRunDirectory();
    ctx.tempDir = opts.runDirectory;
    setCramStagingDirectory(opts.runDirectory);
    const bool countable = opts.inputs.empty() || openReadInputs(opts, ctx, summary);
    RunContigs contigs;
    if (opts.runMode != RUN_NON_TRAVERSAL) {
        contigs = walkContigs(opts);
        if (countable)
            summary["reads"].push_back(
                std::to_string((unsigned long)(opts.readCache ? opts.readCache->totalReads() : 0)));
        else
            opts.countsKnown = 0;
    }
    ctx.intervals = opts.intervals;

    createStages(pieces, ctx, run, header);
    fputs(header.c_str(), stderr);

    run.startPool(opts.threadCount);
    initStages(opts, run.stages, pool);
    std::string walkLine;
    if (opts.runMode != RUN_NON_TRAVERSAL)
        walkLine = walkStages(opts, contigs, run.stages, pool);
    finishStages(run.stages, files);
    releaseRun(run, summary);
    printSummary(summary, walkLine);
    return 0;
}

} // namespace

namespace {

int runDriver(int argc, char** argv)
{
    BamHeaderEdit::programVersion() = driverVersion();
    DriverOptions opts;
    OptionTable table;
    addDriverOptions(table, opts);
    const OptionSet& set = table.options();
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

    parseDriverOptions(opts, table, driverArgc, argv);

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
                fprintf(stderr, lookupErrorFormat("Missing algo name\n"));
            } else {
                optind = 1;
                delete createAlgo(ctx, (int)piece.size() - 2, const_cast<char**>(piece.data()) + 1);
            }
            if (i + 1 < pieces.size())
                fputc('\n', stderr);
        }
        return 0;
    }
    return runStages(opts, set, argv, pieces, fullCommandLine);
}

// Called inside the handler. A failure caused by a signal ending the run
// (its files removed under a walker) is not reported: the signal ends it.
int reportFailure()
{
    awaitSignalEnd();
    try {
        throw;
    } catch (const DriverExit& e) {
        return e.status;
    } catch (const ExitStatus& e) {
        if (!e.reason().empty())
            fprintf(stderr, "Error: %s\n", redactSecrets(e.reason()).c_str());
        return e.status();
    } catch (const PlainRuntimeError& e) {
        std::string text = redactSecrets(e.what());
        if (text.empty() || text.back() != '\n')
            text += '\n';
        fputs(text.c_str(), stderr);
        return 1;
    } catch (const std::exception& e) {
        // Every failure line starts with "Error: ": most messages bring it
        // from formatError, the rest (and standard library failures such as
        // an allocation) get it here.
        std::string text = redactSecrets(e.what());
        if (text.compare(0, 7, "Error: ") != 0)
            text = "Error: " + text;
        if (text.empty() || text.back() != '\n')
            text += '\n';
        fputs(text.c_str(), stderr);
        return 1;
    } catch (...) {
        fprintf(stderr, "Error: unexpected failure\n");
        return 1;
    }
}

} // namespace

int driverMain(int argc, char** argv)
{
    installCrashHandlers();
    startSignalCleanup();
    // Past a file-size limit a write then fails with EFBIG, and the failure
    // path removes temporaries; the default action would kill us first.
    signal(SIGXFSZ, SIG_IGN);
    // The one handler of the program: every failure ends here once, after the
    // destructors have removed temporary outputs and the run directory.
    try {
        return runDriver(argc, argv);
    } catch (...) {
        return reportFailure();
    }
}
