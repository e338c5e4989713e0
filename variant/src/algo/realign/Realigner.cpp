/*
 * Realigns reads around indel events and sends every fetched read, changed or not, through the
 * mate fixer to the writer. The stage object holds options, known sites and interval targets; each
 * engine walks one shard, widened on both sides, in steps. A step marks new targets, fetches reads
 * from the last handled one on, then alternates between emitting reads that end before a target
 * and realigning those that reach it. The cursor, the last read, the open target and the window
 * start carry this state, so exec calls must follow init and run in ascending order.
 */
#include "algo/realign/Realigner.h"

#include "algo/realign/AlignedRead.h"
#include "algo/realign/ConsensusRealign.h"
#include "algo/realign/Realign_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionRange.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VCFCache.h"


#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

using variant::bam1_t;

namespace {

// Margin beyond max_isize_for_matefix by which an engine widens its shard.
constexpr int32_t kWindowMargin = 500;
// Longest event span (stop - start) that is realigned.
constexpr int32_t kMaxEventSpan = 499;
// A target that gathers this many reads is given up and its reads go out as they are.
constexpr size_t kMaxTargetReads = 20000;
// Applies to the absolute insert size: 3000 may still be realigned, 3001 and -3001 may not.
constexpr int32_t kMaxCleanInsertSize = 3000;
constexpr int32_t kMaxPositionalMove = 200;
constexpr int32_t kMaxRecordsInMemory = 150000;

// The match is exact and case-sensitive; a null platform counts as no match.
bool isIonPlatform(const char* platform)
{
    return platform && (std::strcmp(platform, "454") == 0 || std::strcmp(platform, "LS454") == 0 ||
                        std::strcmp(platform, "IONTORRENT") == 0);
}

// The larger of the start and the event start.
Locus anchor(const TargetEvent& p)
{
    // The -1 test has to come before the cast: as an unsigned Locus, -1 would win the max. With
    // start 100 and eventStart 120 the result is 120.
    return p.eventStart == -1 ? p.start : std::max(p.start, (Locus)p.eventStart);
}

// Point-only events carry eventStart -1 and fail here. An event from 1000 to 1499 has span 499 and
// passes; one ending at 1500 doesn't.
bool realignable(const TargetEvent& p)
{
    return p.eventStart >= 0 && p.eventStop >= p.eventStart && p.eventStop - p.eventStart <= kMaxEventSpan;
}

// Wraps an unchanged copy of the read; the false flag sets it apart from the entries
// outputCleanedReads builds for realigned reads.
MateFixEntry* entryOfRead(Read* r)
{
    bam1_t* b = variant::bam1_init();
    if (!b || !r->toBam(b)) {
        variant::bam1_destroy(b);
        throw RuntimeError(formatError("Realigner: out of memory for read %s\n", r->qname));
    }
    return new MateFixEntry(b, false);
}

}  // namespace

// Parses the options, declares inputs and outputs, and only then opens the interval list and known
// sites. A help run returns early and leaves those unloaded.
Realigner::Realigner(const AlgoContext& ctx, int argc, char** argv) : ReadWriterAlgo(ctx, argv[0])
{
    std::string intervalPath;
    // A negative reach would start the widened window after the shard.
    const OptionSpec matefixRow = {"max_isize_for_matefix", 1, 0, nullptr, OptionArg::kInteger, 0,
                                   INT_MAX - kWindowMargin};
    OptionTable options(name_);
    options
        .add({"known_sites", 1, 'k', "VCF file of known indel", OptionArg::kInputFile},
             [&](const char* value) { knownSitesPaths.push_back(value); })
        .number({"chunk_size", 1, 0, nullptr}, chunkSize, 0, INT32_MAX);
    addWriterOptions(options)
        .inputFile({"interval_list", 1, 0, "Interval list to create realign targets"}, intervalPath)
        .add(matefixRow, rangedStore(name_, matefixRow, maxIsizeForMatefix));
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                              "         --algo %s [algo_options] output.bam\n\n"))
        return;
    setCommandLine(argc, argv);
    outputPath = argv[parseCommand(options, argc, argv, {.quiet = false})];
    requireRunInputs(kNeedsReference | kNeedsReads);
    declareReadOutput();
    declareOptionFiles(options);
    // Read only once every output is declared: an output may not be one of them.
    for (const std::string& path : knownSitesPaths) {
        std::string problem;
        if (!checkVcfContigs(ctx.reference, path.c_str(), true, &problem))
            throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(path) +
                                  " are not compatible with reference: " + problem);
    }
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL;
    if (!intervalPath.empty())
        loadIntervalList(intervalPath);
    // These caches belong to the stage and are deleted in its destructor; engines work on copies.
    for (const std::string& path : knownSitesPaths)
        knownSites.push_back(new VCFCache(path, GenomeIndex::Param{"vcf"}));
    // The mask is read as decimal: "64" turns on DBG_STEP, while "0x40" stops at the x and gives
    // 0.
    if (const char* level = std::getenv("dbglevel"))
        debugMask = (uint32_t)std::strtol(level, nullptr, 10);
    // Reads outside driver intervals would vanish from the output, so the
    // debug mask does not open this door.
    if (ctx.intervals)
        throw InvalidArgument(name_ + ": interval is not supported");
    const std::vector<ReadGroup>& groups = ctx.reads->getHeader()->readGroups;
    // all_of is true for an empty list, so a header without read groups makes passesThrough accept
    // every read.
    allReadGroupsIonLike = std::all_of(groups.begin(), groups.end(),
                                       [](const ReadGroup& g) { return isIonPlatform(g.platform); });
    anyReadGroupIonLike = std::any_of(groups.begin(), groups.end(),
                                      [](const ReadGroup& g) { return isIonPlatform(g.platform); });
}

Realigner::~Realigner()
{
    for (VCFCache* k : knownSites)
        delete k;
}

void Realigner::loadIntervalList(const std::string& path)
{
    IntervalList list;
    // What is wrong goes first, as the loader prints it; the failure keeps its words.
    try {
        IntervalList::checkText(name_, path);
    } catch (const RuntimeError& e) {
        fprintf(stderr, "%s\n", e.what());
        throw RuntimeError(name_ + ": Failed to load interval list " + redactSecrets(path));
    }
    if (!list.load(path.c_str()))
        throw RuntimeError(name_ + ": Failed to load interval list " + redactSecrets(path));
    // Merging precedes the split by contig, so the target finder receives merged intervals.
    list.merge();
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    if (list.checkContigs(contigs) < 1)
        throw RuntimeError(name_ + ": the contigs in target list don't match the reference");
    // Each interval's contig pointer is then moved from the local list to the map's key. Map keys
    // stay at their address, so the pointers hold as long as intervalTargets is left unchanged.
    list.toContigMap(intervalTargets);
    // The list's names go with it.
    for (auto& [contig, intervals] : intervalTargets)
        for (Interval& iv : intervals)
            iv.contig = contig.c_str();
    hasIntervalList = true;
}

Algo::Engine* Realigner::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// The mate fixer writes its finished records back through writeRecord. The target finder gets null
// without an interval list, which means the whole genome.
Realigner::Engine::Engine(const AlgoContext& ctx, Realigner& stage)
    : ReadWriterAlgo::Engine(ctx, stage),
      realigner_(stage),
      mateFixer_(ctx, [this](bam1_t* b) { writeRecord(b); }, stage.maxIsizeForMatefix, kMaxPositionalMove,
                 kMaxRecordsInMemory),
      targetFinder_(stage.hasIntervalList ? &stage.intervalTargets : nullptr)
{
    // Each engine needs its own copy, because seekContig and setWindow move a cache's position and
    // engines work on different shards.
    for (VCFCache* k : stage.knownSites)
        known_.push_back(std::make_unique<VCFCache>(*k));
}

Realigner::Engine::~Engine() = default;

void Realigner::Engine::writeRecord(bam1_t* b)
{
    if (writeRead(b) < 0)
        throw RuntimeError(formatError("%s: Failed to write to %s: %s\n", realigner_.name().c_str(),
                                       writer->path.c_str(), writer->errorText()));
}

// Resets all per-shard state; exec relies on the window, cursor and last read set here.
void Realigner::Engine::init()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    ReadWriterAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    // The sum is kept in 64 bits so that the shard end plus the margin can't wrap. With a maximum
    // insert size of 3000, w is 3500: a shard beginning at 10000 gets a window from 6500, one
    // beginning at 2000 starts at 0. The right side is capped at the contig end, and isn't widened
    // without a contig.
    const uint64_t w = (uint64_t)realigner_.maxIsizeForMatefix + kWindowMargin;
    winBegin_ = s.begin < w ? 0 : (Locus)(s.begin - w);
    winEnd_ = (Locus)std::min<uint64_t>((uint64_t)s.end + w, ctx_->contig ? ctx_->contig->end : s.end);
    targetsDoneTo_ = winBegin_;
    lastRead_ = nullptr;
    pending_.clear();
    list_.clear();
    cursor_ = 0;
    for (auto& k : known_)
        k->seekContig(s.contig);
    const uint32_t dbg = realigner_.debugMask;
    mateFixer_.setDebug(dbg & realign::DBG_MATEFIX ? stderr : nullptr);
    mateFixer_.reset(winBegin_);
    // Receives the shard's own bounds, not the widened window, so neighbouring shards don't both
    // trace the same loci.
    targetFinder_.startShard(s.contig, s.begin, s.end, dbg & realign::DBG_EVENT ? stderr : nullptr,
                             dbg & realign::DBG_MARK ? stderr : nullptr);
}

// Finds the resume point by pointer identity, since several reads can share the last read's
// position and some of them may still be unhandled. Everything up to and including the last read
// is skipped.
void Realigner::Engine::locateLastRead()
{
    cursor_ = 0;
    if (!lastRead_)
        return;
    auto it = std::find(list_.begin(), list_.end(), lastRead_);
    // The fetch starts at the last read, which the cache still holds.
    if (it == list_.end())
        throw RuntimeError(formatError("Realigner: read %s was lost from the read window\n", lastRead_->qname));
    cursor_ = (size_t)(it - list_.begin()) + 1;
}

// Handles one step up to end, leaving at most one target open for the next step.
void Realigner::Engine::exec(Locus begin, Locus end)
{
    static Timer* vcfTimer = getTimer("vcfadvance");
    static Timer* targetTimer = getTimer("execCreateTarget");
    static Timer* fetchTimer = getTimer("readfetch");
    static Timer* alignTimer = getTimer("execTargetAlign");
    const uint32_t dbg = realigner_.debugMask;
    const Shard& s = ctx_->shard;
    // The shard's final step runs on to the widened end, so reads and targets in the right margin
    // are processed too.
    const Locus d = end == s.end ? winEnd_ : end;
    {
        TimerScope t(vcfTimer);
        for (auto& k : known_)
            k->setWindow(winBegin_, d);
    }
    {
        TimerScope t(targetTimer);
        // Each locus is marked once: the read window may restart further left, but marking
        // continues from where the previous step stopped.
        if (targetsDoneTo_ < d) {
            std::vector<const VcfEvent*> events;
            for (auto& k : known_)
                k->getEvents(targetsDoneTo_, d, events);
            std::vector<Read*> reads;
            ctx_->reads->fetch(targetsDoneTo_, d, kTargetReadFlagMask, reads);
            targetFinder_.createTargets(targetsDoneTo_, d, events, reads, pending_);
        }
        targetsDoneTo_ = std::max(targetsDoneTo_, d);
    }
    // Reads before the last handled one are already out, so the fetch begins at its position,
    // though never left of the window.
    const Locus fetchStart = lastRead_ ? std::max(winBegin_, lastRead_->pos) : winBegin_;
    if (dbg & realign::DBG_STEP)
        fprintf(stderr, "s = %d e = %d s_ = %d \n", (int)begin, (int)end, (int)fetchStart);
    {
        TimerScope t(fetchTimer);
        list_.clear();
        ctx_->reads->fetch(fetchStart, d, realigner_.readFlagMask, list_);
        locateLastRead();
    }
    {
        TimerScope t(alignTimer);
        if (pending_.empty()) {
            emitUpTo(d);
        } else {
            // Only the last target can still merge with events of the next step; all earlier ones
            // are closed and can be finished now.
            TargetEvent last = std::move(pending_.back());
            pending_.pop_back();
            std::vector<TargetEvent> closed = std::move(pending_);
            pending_.clear();
            for (const TargetEvent& p : closed) {
                emitUpTo(anchor(p));
                realignTarget(p);
            }
            emitUpTo(anchor(last));
            // The last target stays open while its reads or known indels reach past d. At d =
            // 10000 a farestPos of 10080 keeps it, 9990 lets it be realigned now. The final step
            // never keeps one.
            if (d != winEnd_ && last.farestPos > 0 && d < (Locus)last.farestPos) {
                const bool keepReads = realignable(last);
                pending_.push_back(std::move(last));
                // A target that won't be realigned has no need of its reads, so they needn't wait
                // for it.
                if (!keepReads)
                    emitUpTo(d);
            } else {
                realignTarget(last);
                emitUpTo(d);
            }
        }
    }
    if (d == winEnd_) {
        // No read end exceeds this bound, so the rest of the list drains before the mate fixer is
        // flushed.
        emitUpTo(0xFFFFFFFFu);
        mateFixer_.flushAtShardEnd();
    }
    // The next window starts at the smallest position still needed: the open target's anchor, the
    // last read, which must be fetched again for locateLastRead, and the mate fixer's location.
    // With d = 5000, anchor 4900, last read at 4850 and mate fixer at 4200 it is 4200. The start
    // never moves left of the current one.
    Locus n = d;
    if (!pending_.empty()) {
        const TargetEvent& p = pending_.back();
        if (p.eventStart >= 0 && anchor(p) > 0 && realignable(p))
            n = anchor(p);
    }
    if (lastRead_)
        n = std::max(std::min(n, lastRead_->pos), winBegin_);
    // A negative location is raised to 0 before the cast, which would otherwise turn it into a
    // huge Locus.
    n = std::max(std::min(n, (Locus)std::max(mateFixer_.lastMateFixLoc(), 0)), winBegin_);
    if (dbg & realign::DBG_MEMORY) {
        fprintf(stderr,
                "after exec %d, last_output_readpos=%d, lastMateFixLoc=%d, newstart=%d read_cnt=%lu curr_mem=%d "
                "peak_mem=%d ",
                (int)begin, lastRead_ ? (int)lastRead_->pos : -1, mateFixer_.lastMateFixLoc(), (int)n,
                (unsigned long)(list_.size() - std::min(cursor_ ? cursor_ - 1 : 0, list_.size())),
                (int)(currentRssBytes() >> 20), (int)(peakRssBytes() >> 20));
        if (!pending_.empty())
            fprintf(stderr, "remaining ev : %d-%d\n", pending_.back().eventStart + 1, pending_.back().farestPos + 1);
        else
            fputc('\n', stderr);
    }
    winBegin_ = n;
    // The list is fetched afresh in each step; lastRead_ is the one read pointer kept between
    // steps.
    list_.clear();
    cursor_ = 0;
}

void Realigner::Engine::handOn(Read* r)
{
    lastRead_ = r;
    if (realigner_.debugMask & realign::DBG_EMIT)
        fprintf(stderr, "emit %s\n", realign::readLine(r).c_str());
    mateFixer_.addRead(entryOfRead(r), true);
}

// Stops at the first read that ends beyond u, even if shorter reads behind it end earlier, so
// reads leave in list order. With u = 100, a read 50-150 holds back a following read 60-95.
void Realigner::Engine::emitUpTo(Locus u)
{
    while (cursor_ < list_.size() && list_[cursor_]->end <= u)
        handOn(list_[cursor_++]);
}

// Tells which reads of a target go out unrealigned. In a file of mixed platforms, a read without a
// read group is still a candidate for realignment.
bool Realigner::Engine::passesThrough(const Read& r) const
{
    if (realigner_.allReadGroupsIonLike || (r.flagWord() & kCleanReadFlagMask) || r.isize > kMaxCleanInsertSize ||
        r.isize < -kMaxCleanInsertSize)
        return true;
    return realigner_.anyReadGroupIonLike && r.readGroup && isIonPlatform(r.readGroup->platform);
}

// Expects emitUpTo to have run up to the target's anchor. It takes each remaining read that starts
// at or before eventStop; when the target isn't realignable it leaves the cursor alone, and a
// later emitUpTo hands those reads on.
void Realigner::Engine::realignTarget(const TargetEvent& p)
{
    static Timer* separateTimer = getTimer("separateReadsToClean");
    static Timer* cleanTimer = getTimer("cleanRead");
    static Timer* memTimer = getTimer("cleanAlignedReadMem");
    if (!realignable(p))
        return;
    const uint32_t dbg = realigner_.debugMask;
    if (dbg & realign::DBG_TARGET) {
        fprintf(stderr, "%s:%d", p.contig, p.eventStart + 1);
        if (p.eventStop > p.eventStart)
            fprintf(stderr, "-%d", p.eventStop + 1);
        fputc('\n', stderr);
    }
    std::vector<Read*> toClean, notToClean;
    std::unordered_map<Read*, AlignedRead*> realigned;
    {
        TimerScope t(separateTimer);
        while (cursor_ < list_.size() && list_[cursor_]->pos <= (Locus)p.eventStop) {
            Read* r = list_[cursor_++];
            lastRead_ = r;
            // Ends are exclusive, so for an event at 100 a read 60-100 doesn't reach it. Such
            // reads turn up here when a longer read before them stopped emitUpTo.
            if (r->end > (Locus)p.eventStart) {
                (passesThrough(*r) ? notToClean : toClean).push_back(r);
                // Nothing has been realigned yet, so the empty map sends the gathered reads out
                // unchanged. The rest stay behind the cursor for later calls.
                if (toClean.size() + notToClean.size() >= kMaxTargetReads) {
                    outputCleanedReads(toClean, notToClean, realigned);
                    return;
                }
            } else {
                notToClean.push_back(r);
            }
        }
    }
    // Frees the realigned reads if cleaning or output throws. On the normal path the map is
    // emptied below, and the destructor finds nothing to delete.
    struct Cleanup {
        std::unordered_map<Read*, AlignedRead*>& map;
        ~Cleanup()
        {
            for (auto& kv : map)
                delete kv.second;
        }
    } cleanup{realigned};
    if (!toClean.empty()) {
        TimerScope t(cleanTimer);
        RealignContext rc;
        rc.reference = ctx_->reference;
        rc.contig = ctx_->shard.contig;
        for (auto& k : known_)
            rc.known.push_back(k.get());
        // Matches the start given to setWindow in this step, so it describes what the known-site
        // caches hold.
        rc.knownWindowStart = winBegin_;
        rc.pool = ctx_->pool;
        rc.chunkSize = realigner_.chunkSize;
        rc.lastLocFlushed = mateFixer_.lastLocFlushed();
        rc.maxIsizeForMatefix = realigner_.maxIsizeForMatefix;
        rc.debug = dbg;
        cleanReads(rc, p, toClean, realigned);
    }
    if (!toClean.empty() || !notToClean.empty())
        outputCleanedReads(toClean, notToClean, realigned);
    TimerScope t(memTimer);
    for (auto& kv : realigned)
        delete kv.second;
    realigned.clear();
}

// Turns both groups into entries and passes them to the mate fixer as one sorted sequence. A read
// to clean that is missing from realigned goes out unchanged.
void Realigner::Engine::outputCleanedReads(const std::vector<Read*>& toClean, const std::vector<Read*>& notToClean,
                                           const std::unordered_map<Read*, AlignedRead*>& realigned)
{
    static Timer* timer = getTimer("outputCleanedReads");
    TimerScope t(timer);
    const uint32_t dbg = realigner_.debugMask;
    std::vector<std::unique_ptr<MateFixEntry>> entries;
    for (Read* r : notToClean)
        entries.emplace_back(entryOfRead(r));
    for (Read* r : toClean) {
        auto it = realigned.find(r);
        if (it != realigned.end())
            entries.emplace_back(new MateFixEntry(it->second->toRecord(true), true));
        else
            entries.emplace_back(entryOfRead(r));
    }
    // This trace must precede the sort: it tells the two groups apart by index, unchanged reads
    // first.
    if (dbg & realign::DBG_CLEAN) {
        fputs("readsNotToClean:\n", stderr);
        for (size_t i = 0; i < notToClean.size(); ++i)
            fprintf(stderr, "%s\n", realign::recordLine(entries[i]->record).c_str());
        fputs("readsToClean:\n", stderr);
        for (size_t i = notToClean.size(); i < entries.size(); ++i)
            fprintf(stderr, "%s\n", realign::recordLine(entries[i]->record).c_str());
        fputs("-----\n", stderr);
    }
    // Realignment can move a read, so the joined groups need ordering again; entries that compare
    // equal keep their sequence.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return compareMateFixEntries(*a, *b) < 0; });
    for (auto& e : entries) {
        if (dbg & realign::DBG_EMIT)
            fprintf(stderr, "emit %s\n", realign::recordLine(e->record).c_str());
        // Ownership passes to the mate fixer one entry at a time; if a call throws, the
        // unique_ptrs still free the entries not yet released.
        mateFixer_.addRead(e.release(), false);
    }
}

// A static object, built at program start, that ties the class to the name "Realigner".
static TemplateAlgoBuilder<Realigner> realignerBuilder("Realigner", "Realigner");
