/*
 * Counts base-quality observations from reads into recalibration tables, or merges or plots
 * finished tables, the mode being settled in the constructor. In a traversal, exec picks the reads
 * of its step, fetches one reference window and the known sites for all of them, and passes the
 * reads to collectBatch, whole or in slices on the pool. Each thread counts into an accumulator of
 * its own, so the mutex guards only the list of accumulators. The read groups must be registered
 * in the model before the first accumulator is built from it. The done method sums the
 * accumulators through borrowed pointers, so it has to run after the last batch and while the
 * threads that own them still live.
 */
#include "algo/qcal/QualCal.h"

#include "algo/ReferenceWindow.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

namespace {

// Stage objects constructed so far; a stage's number indexes the
// accumulator lists of the threads. Written on the main thread only.
std::atomic<uint64_t> constructedStages{0};

// The calling thread's accumulators, by stage number; they outlive the
// stage's done (which runs before the pool stops) and die with the thread.
struct ThreadAccumulators {
    // A slot stays null when this thread never ran a batch for that stage; deleting null does
    // nothing.
    std::vector<AlignQualBase*> list;
    ~ThreadAccumulators()
    {
        for (AlignQualBase* a : list)
            delete a;
    }
};
thread_local ThreadAccumulators threadAccumulators;

}  // namespace

QualCal::QualCal(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    // Taken first, so an object that only prints help or throws later still uses up a number. The
    // list slot of such a stage simply stays null.
    instance_ = constructedStages++;
    bool merging = false, plotting = false;
    const char* plotTables[3] = {nullptr, nullptr, nullptr};   // before, after, qcal
    // The returned setter refers to the array itself and holds its own copy of slot, so it
    // outlives the outer lambda's call but must not be used after the constructor returns.
    auto table = [&plotTables](int slot) { return [&plotTables, slot](const char* v) { plotTables[slot] = v; }; };
    OptionTable options(name_);
    options
        .add({"known_sites", 1, 'k', "VCF file of known polymorphic sites", OptionArg::kInputFile},
             [this](const char* v) { knownSites_.push_back(v); })
        .flag({"merge", 0, 0, nullptr}, merging, true)
        .flag({"plot", 0, 0, "Plot mode"}, plotting, true)
        .add({"chunk_size", 1, 0, nullptr, OptionArg::kInteger, 0, INT32_MAX},
             [this](const char* v) { chunkSize_ = optionInt(name_, "--chunk_size", v, 0, INT32_MAX); })
        .add({"cycle_val_max", 1, 0, "Maximum value allowed for cycle", OptionArg::kInteger, 1, kMaxCycleValue},
             [this](const char* v) { model_.setCycleValMax(optionInt(name_, "--cycle_val_max", v, 1, kMaxCycleValue)); })
        .add({"before", 1, 0, "'before' calibration table (plot mode only)", OptionArg::kInputFile}, table(0))
        .add({"after", 1, 0, "'after' calibration table (plot mode only)", OptionArg::kInputFile}, table(1))
        .add({"qcal", 1, 0, nullptr, OptionArg::kInputFile}, table(2))
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* v) { readFlagMask_ = parseReadFlagMask(readFlagMask_, v, kReadFlagKeep); });
    // A help run ends here, before an output path is demanded or any file is declared.
    if (printHelpRun(options, "Usage for %s (calibration mode):\n  driver -i input.bam -r reference.fasta "
                              "[driver_options] \\\n         --algo %s [algo_options] output.txt\nor in plot mode,\n"
                              "  driver --algo %s --plot [plot_options] plot.txt\n\n"))
        return;
    supportedModes_ = 1u << RUN_TRAVERSAL | 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;

    parseOptionRows(options, argc, argv, {.quiet = false});
    // Partial tables to merge follow the output.
    StageCommand command;
    if (merging)
        command.extraArgument = nullptr;
    output_ = argv[requireOutputArgument(argc, command)];
    // The output is counted too: "out.txt a.part b.part" gives 3, and 1 means that no partial
    // table was named.
    const int n = argc - optind;
    declareOutput(output_);
    // Outside merge mode the condition is false from the start, so no further argument is declared
    // as an input.
    for (int i = optind + 1; merging && i < argc; ++i)
        declareInput(argv[i]);
    declareOptionFiles(options);
    // Read only once every output is declared: an output may not be one of them.
    for (const std::string& v : knownSites_) {
        std::string problem;
        if (!checkVcfContigs(ctx.reference, v.c_str(), true, &problem))
            throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(v) +
                                  " are not compatible with reference: " + problem);
    }

    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        if (!merging && !plotting)
            throw InvalidArgument(name_ + ": --merge or --plot option is expected, or missing input reference and bam "
                                          "files");
        if (merging && plotting)
            throw InvalidArgument(name_ + ": --merge and --plot options are mutally exclusive");
        if (merging) {
            if (n == 1)
                throw InvalidArgument(name_ + ": no partial files for merge");
            for (int i = optind + 1; i < argc; ++i) {
                // An unreadable partial would leave the table short of its
                // counts while the run reports success.
                std::unique_ptr<AlignQualBase::PartialTable> partial = model_.load(argv[i]);
                if (!partial)
                    throw InvalidArgument(name_ + ": cannot merge partial table " + argv[i]);
                // The sums go straight into the stage's model. No engine adds accumulators in this
                // mode, so done writes just what was merged here.
                model_.merge(*partial);
            }
            return;
        }
        static const char* const kLabels[3] = {"Before", "After", "QCal"};
        // A label belongs to its slot, not to the order of the inputs: with only --after and
        // --qcal given, the list holds "After" and "QCal".
        for (int i = 0; i < 3; ++i)
            if (plotTables[i])
                plotInputs_.emplace_back(plotTables[i], kLabels[i]);
        // At least one input is required because done recognises plot mode by this list not being
        // empty.
        if (plotInputs_.empty())
            throw InvalidArgument(name_ + ": no input for plot");
        return;
    }

    if (merging)
        throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    if (plotting)
        throw InvalidArgument(name_ + ": --plot must not have input reference or bam files");
    // A table a calibration run would not read must not look used.
    static const char* const kPlotOptions[3] = {"before", "after", "qcal"};
    for (int i = 0; i < 3; ++i)
        if (plotTables[i])
            throw InvalidArgument(name_ + ": --" + kPlotOptions[i] + " is for plot mode only: " +
                                  redactSecrets(plotTables[i]));
    requireRunInputs(kNeedsReference | kNeedsReads);
    const ReadFileHeader* header = ctx.reads->getHeader();
    // This is a notice and not an error; the return also skips opening the known-site readers.
    if (header->readGroups.empty()) {
        fprintf(stderr, "%s: No read group in input bam files, skipped\n", name_.c_str());
        return;
    }
    // Groups are registered on the main thread, ahead of the accumulators built from the model.
    // The engine constructor repeats the same call with the same three values to learn each key.
    for (const ReadGroup& g : header->readGroups) {
        if (g.platform)
            model_.getRGId(g.id, g.platformUnit, g.platform);
        else
            fprintf(stderr, "%s: No platform information for read group %s, ignored\n", name_.c_str(), g.id);
    }
    if (knownSites_.empty())
        fprintf(stderr, "%s: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n",
                name_.c_str());
    // These readers serve as patterns: each engine builds its own from them and moves only its
    // own.
    for (const std::string& path : knownSites_)
        knownSiteReaders_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{"vcf"}));
}

QualCal::~QualCal() = default;

void QualCal::done()
{
    if (!plotInputs_.empty()) {
        plot();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Errors are fixed-point integers, so the sum does not depend on which thread registered
    // first.
    for (AlignQualBase* m : threadModels_)
        model_.add(*m);
    // The pointers are dropped once added, so they can neither be counted again nor be followed
    // after their threads have ended.
    threadModels_.clear();
    model_.writeTable(output_, ctx_->runMode == RUN_SHARDED_TRAVERSAL);
}

void QualCal::merge(const Shard&, Algo::Result* result) { delete result; }

Algo::Engine* QualCal::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void QualCal::collectBatch(Locus refStart, const uint8_t* ref, size_t refLength, const std::vector<Interval>& sites,
                           const std::vector<Read*>& reads, int32_t maxOps, Locus contigLength,
                           const std::vector<int32_t>& readGroupKeys)
{
    std::vector<AlignQualBase*>& list = threadAccumulators.list;
    // The slot is missing on a thread's first batch for this stage, either because the list is too
    // short or because it was grown for another stage.
    if (list.size() <= instance_ || !list[instance_]) {
        // Growing to the number of stages built so far spares a resize per stage: with stage
        // number 2 and four stages, an empty list gets 4 slots. The list's own size is among the
        // candidates so that it never shrinks and loses an accumulator.
        list.resize(std::max<size_t>({list.size(), (size_t)constructedStages.load(), (size_t)instance_ + 1}), nullptr);
        AlignQualBase* mine = new AlignQualBase(model_);
        // Stored in the thread's list at once, so the thread owns it even if adding it to the
        // shared list throws.
        list[instance_] = mine;
        std::lock_guard<std::mutex> lock(mutex_);
        threadModels_.push_back(mine);
    }
    static Timer* updateTimer = getTimer("update");
    TimerScope t(updateTimer);
    // No lock is held here, since only this thread writes to this accumulator until done reads it.
    list[instance_]->collect(refStart, ref, refLength, sites.data(), sites.size(), reads, maxOps, contigLength,
                             readGroupKeys);
}

QualCal::Engine::Engine(const AlgoContext& ctx, QualCal& stage) : Algo::Engine(ctx, stage), stage_(stage)
{
    const ReadFileHeader* header = ctx.reads ? ctx.reads->getHeader() : nullptr;
    if (header) {
        // Indexed by the group's index in the header; -1 marks a group whose platform is missing.
        readGroupKeys_.assign(header->readGroups.size(), -1);
        for (const ReadGroup& g : header->readGroups)
            if (g.platform && g.index >= 0 && (size_t)g.index < readGroupKeys_.size())
                readGroupKeys_[(size_t)g.index] = stage.model_.getRGId(g.id, g.platformUnit, g.platform);
    }
    // Seeking and setting a window change a reader, and engines run on several threads, so each
    // engine needs readers of its own.
    for (const auto& reader : stage.knownSiteReaders_)
        siteReaders_.push_back(std::make_unique<VCFCache>(*reader));
}

QualCal::Engine::~Engine() = default;

void QualCal::Engine::init()
{
    Algo::Engine::init();
    // The contig is chosen once per shard; fetchSites then only moves the window within it.
    for (const auto& reader : siteReaders_)
        reader->seekContig(ctx_->shard.contig);
}

void QualCal::Engine::fetchSites(Locus from, Locus to)
{
    sites_.clear();
    std::vector<const VCFCache::Event*> events;
    for (const auto& reader : siteReaders_) {
        events.clear();
        reader->setWindow(from, to);
        reader->getEvents(from, to, events);
        for (const VCFCache::Event* e : events) {
            // With a window of 100 to 200, an event from 95 to 102 becomes 100 to 102. Clamping
            // cannot disturb the order of a single file, which is why only several files need
            // sorting.
            const Locus start = std::max<Locus>(e->pos, from), end = std::min<Locus>(e->end, to);
            if (start < end)
                sites_.push_back(Interval{nullptr, start, end});
        }
    }
    // Each file lists its records by position; several files interleave.
    if (siteReaders_.size() > 1)
        std::stable_sort(sites_.begin(), sites_.end(),
                         [](const Interval& a, const Interval& b) { return a.start < b.start; });
}

void QualCal::Engine::exec(Locus begin, Locus end)
{
    // Set ahead of the early returns, so every path leaves it at the end of the step.
    winBegin_ = end;
    const Locus from = stepReadStart(ctx_->shard, begin);
    static Timer* readsTimer = getTimer("fetch_reads");
    reads_.clear();
    {
        TimerScope t(readsTimer);
        ctx_->reads->fetch(begin, end, stage_.readFlagMask_, reads_);
    }
    const Locus contigLength = ctx_->contig ? ctx_->contig->end : 0;
    // Both ranges start inverted, so the first kept read sets all four bounds, and last <= first
    // afterwards means that no read was kept.
    Locus first = end, last = begin, windowBegin = end, windowEnd = begin;
    int32_t maxOps = 0;
    size_t kept = 0;
    for (Read* r : reads_) {
        // A fetched read that starts before this step's range belongs to an earlier step and would
        // be counted twice.
        if (r->pos < from || r->qual == 0 || r->qual == 255)
            continue;
        // Spliced reads would count the skipped reference as errors.
        if (!stage_.model_.prepareRead(r, contigLength, prepared_) || prepared_.referenceSkip)
            continue;
        first = std::min(first, r->pos);
        last = std::max(last, r->end);
        // The window prepareRead reports is tracked apart from the read's own extent: the
        // reference must cover both, while the sites follow the reads.
        windowBegin = std::min(windowBegin, prepared_.baqBegin);
        windowEnd = std::max(windowEnd, prepared_.baqEnd);
        maxOps = std::max(maxOps, (int32_t)prepared_.ops.size());
        // Kept reads are packed to the front in place; kept never overtakes the loop, so no unread
        // entry is overwritten.
        reads_[kept++] = r;
    }
    reads_.resize(kept);
    if (last <= first)
        return;

    const Locus lo = std::min(first, windowBegin), hi = std::max(last, windowEnd);
    static Timer* refTimer = getTimer("fetch_ref");
    size_t fetched = 0;
    {
        TimerScope t(refTimer);
        fetched = fetchReferenceWindow(*ctx_->reference, stage_.name(), ctx_->shard.contig, lo, hi, ref_);
    }
    if (fetched == 0)
        return;
    // The reference may come back shorter than asked. With lo 1000, 500 bases fetched and last
    // 1600, sites are sought only up to 1500 plus one.
    const Locus usable = std::min<Locus>(last, lo + (Locus)fetched);
    static Timer* vcfTimer = getTimer("fetch_vcf");
    {
        TimerScope t(vcfTimer);
        // The site window is one base wider on each side than the reads, except at position 0,
        // where there is nothing before it.
        fetchSites(first > 0 ? first - 1 : 0, usable + 1);
    }

    const size_t chunk = stage_.chunkSize_ > 0 ? (size_t)stage_.chunkSize_ : 0;
    thread_coop* pool = ctx_->pool;
    // A chunk size of 0 turns splitting off; then, as for a small step or without a pool, the
    // calling thread counts all reads itself.
    if (!chunk || !pool || reads_.size() <= chunk) {
        stage_.collectBatch(lo, (const uint8_t*)ref_.data(), fetched, sites_, reads_, maxOps, contigLength, readGroupKeys_);
        return;
    }
    std::vector<std::vector<Read*>> batches;
    // With a chunk of 1000, 2500 reads give batches of 1000, 1000 and 500.
    for (size_t i = 0; i < reads_.size(); i += chunk)
        batches.emplace_back(reads_.begin() + (ptrdiff_t)i, reads_.begin() + (ptrdiff_t)std::min(i + chunk, reads_.size()));
    std::vector<std::future<void>> futures;
    futures.reserve(batches.size());
    // The tasks hold references to the batches and to this engine's reference, sites and keys. The
    // batch list is therefore complete before the first submit, and nothing in it may change until
    // the wait below is over.
    for (const std::vector<Read*>& batch : batches)
        futures.push_back(pool->submit([this, &batch, lo, fetched, maxOps, contigLength] {
            stage_.collectBatch(lo, (const uint8_t*)ref_.data(), fetched, sites_, batch, maxOps, contigLength,
                                readGroupKeys_);
        }));
    waitFutures(pool, futures);
}

// Constructing this static object registers the stage under its name before main starts.
static TemplateAlgoBuilder<QualCal> qualCalBuilder("QualCal", "QualCal");
