/*
 * Finds single-base variants in a tumor sample, with or without a matched normal, by narrowing
 * each window of loci in three stages. exec() loads reads, reference and known-variant events,
 * then counts bases per locus, sums a first likelihood score for the alternates that remain, and
 * builds pileups only for loci that pass both steps. stats_ and state_ hold one entry per locus
 * and are shared by the stages, so the stages must run in that order. init() opens one temporary
 * file per wanted output, the writers append to them, and done() closes them and hands over their
 * names.
 */
#include "algo/onco/tnsnv/TNsnvEngine.h"
#include "algo/onco/tnsnv/TNsnv_internal.h"

#include "algo/ReferenceWindow.h"
#include "algo/vcall/Haplotyper.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

using namespace tnsnv;

// Indexed by the bit number in a call's failures mask, so the order here, in kFailureDescriptions
// and in the bit definitions must stay the same. A mask of 5 has bits 0 and 2 set and is written
// as "fstar_tumor_lod,possible_contamination".
const char* const kFailureNames[kFailureCount] = {
    "fstar_tumor_lod",
    "nearby_gap_events",
    "possible_contamination",
    "germline_risk",
    "normal_lod",
    "alt_allele_in_normal",
    "clustered_read_position",
    "strand_artifact",
    "poor_mapping_region_mapq0",
    "poor_mapping_region_alternate_allele_mapq",
    "seen_in_panel_of_normals",
    "triallelic_site",
};

const char* const kFailureDescriptions[kFailureCount] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site",
};

std::string callStatsColumns()
{
    // The names must stay in the order in which callStatsLine() appends its values. Nothing checks
    // one against the other, so a column added here needs its value added at the same place there.
    return "contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\tdbsnp_site\tcovered\t"
           "power\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\ttotal_reads\tmap_Q0_reads\t"
           "init_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\ttumor_f\tcontaminant_fraction\t"
           "contaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\tt_alt_sum\tt_ref_max_mapq\t"
           "t_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\tnormal_f\tn_q20_count\t"
           "n_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t"
           "power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\t"
           "tumor_alt_fpir_mad\ttumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\t"
           "failure_reasons\tjudgement\n";
}

namespace {

// Zero means the locus is still in play, and the prefix sums and the final loop of exec() test for
// exactly that value. The other values record where the locus dropped out.
enum : uint32_t { STATE_CANDIDATE = 0, STATE_NOT_ACGT = 1, STATE_STAGE1 = 2, STATE_STAGE2 = 4 };

// The INFO key AC of a panel-of-normals record, all its values summed: 0
// when absent or not a number.
int observedInNormals(const VcfEvent* e)
{
    if (!e)
        return 0;
    VcfFieldIter it;
    for (it.init(*e, -1); it.index >= 0; it.next()) {
        // The first key that is exactly AC decides the result. "AC=2,1" gives 3.
        if (it.keyLength != 2 || std::strncmp(it.key, "AC", 2) != 0)
            continue;
        if (!it.value)
            return 0;
        std::vector<std::string> pieces;
        split(std::string(it.value, (size_t)it.valueLength), ",", pieces);
        int sum = 0;
        for (const std::string& p : pieces) {
            int v = 0;
            // One bad piece discards the whole sum: "2,x" gives 0, not 2.
            if (parseWholeInt(p.c_str(), 0, 1 << 30, v) != 0)
                return 0;
            sum += v;
        }
        return sum;
    }
    return 0;
}

} // namespace

namespace tnsnv {

bool hasIndel(const Read* r)
{
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        // The low four bits of a BAM CIGAR word are the operation: 1 is an insertion and 2 a
        // deletion. A skipped region (3) or a clip does not count as an indel here.
        const uint32_t op = r->cigarWord(i) & 0xf;
        if (op == 1 || op == 2)
            return true;
    }
    return false;
}

// Writes one line to stderr in the column order of a SAM record. Positions are stored from 0 and
// printed from 1, and qualities are stored as plain numbers and shifted by 33 to become printable,
// so quality 30 shows as '?'. The caller holds traceMutex() if a dump of several lines must stay
// together.
void printRead(Read* r)
{
    const uint8_t* b = r->getBases();
    const uint8_t* q = r->getQuals();
    std::string bases(b, b + r->len), quals;
    for (int i = 0; i < r->len; ++i)
        quals += (char)(q[i] + 33);
    const char* contig = r->contigName() ? r->contigName() : "*";
    const char* mate = r->mateContigName() ? r->mateContigName() : "*";
    fprintf(stderr, "%s\t%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s\n", r->qname, (int)r->flag, contig, (int)r->pos + 1,
            (int)r->qual, r->cigarString().c_str(), mate, (int)r->mpos + 1, (int)r->isize, bases.c_str(), quals.c_str());
}

std::mutex& traceMutex()
{
    // A function-local static is built on first use, and that is thread-safe, so the mutex exists
    // whichever engine asks for it first.
    static std::mutex m;
    return m;
}

} // namespace tnsnv

// ---- lifecycle

TNsnv::Engine::Engine(const AlgoContext& ctx, TNsnv& stage) : Algo::Engine(ctx, stage), stage_(stage)
{
    // Each engine builds its own caches from the stage's VCF objects, because init() and exec()
    // move them to this engine's contig and window.
    if (stage.dbsnp)
        dbsnp_ = std::make_unique<VCFCache>(*stage.dbsnp);
    for (const auto& c : stage.cosmic)
        cosmic_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& p : stage.pon)
        pon_.push_back(std::make_unique<VCFCache>(*p));
    if (stage.writer_)
        part_.reset(stage.writer_->newResult());
    // Tumor first, then normal. This is the list writeCall() passes along when it writes a record.
    sampleNames_.push_back(stage.tumorSample);
    if (stage.hasNormal())
        sampleNames_.push_back(stage.normalSample);
}

TNsnv::Engine::~Engine()
{
    // A stream is still open here only if done() did not get to it, for instance after an
    // exception. Its partial file is of no use to anyone, so it is closed and deleted.
    for (int i = 0; i < OUTPUT_COUNT; ++i)
        if (files_[i]) {
            std::fclose(files_[i]);
            unlink(parts_[i].c_str());
        }
}

void TNsnv::Engine::init()
{
    // The base class goes first, since winEnd_ is read on the next line. windowEnd_ is that value
    // cut back to the contig's end when the contig is known.
    Algo::Engine::init();
    windowEnd_ = ctx_->contig ? std::min(winEnd_, ctx_->contig->end) : winEnd_;
    const char* contig = ctx_->shard.contig;
    if (dbsnp_)
        dbsnp_->seekContig(contig);
    for (auto& c : cosmic_)
        c->seekContig(contig);
    for (auto& p : pon_)
        p->seekContig(contig);
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        parts_[i].clear();
        // An empty parts_ entry and a null files_ entry mark an output nobody asked for, and the
        // writers test for them before each write.
        if (stage_.outputs[i].empty())
            continue;
        parts_[i] = tempfile(stage_.outputs[i], 0);
        // The VCF output is written through part_, so files_[VCF] gets no stream and the loops
        // over files_ pass it by.
        if (i == VCF) {
            if (!part_)
                continue;
            part_->open(parts_[i]);
            part_->startContig(contig);
        } else if (!(files_[i] = std::fopen(parts_[i].c_str(), "w"))) {
            throw RuntimeError(stage_.name() + ": failed to open temp file of output " +
                               redactSecrets(stage_.outputs[i]) + ": " + std::strerror(errno));
        }
    }
    // A new shard starts a new run of wiggle positions. Without this reset, nextPosition of the
    // previous shard could make the first locus look like a continuation.
    wiggle_ = WiggleState();
    wiggle_.currentContig = contig;
}

Algo::Result* TNsnv::Engine::done()
{
    auto r = std::make_unique<Result>();
    // writeWiggle() leaves out the header of the shard's first locus and keeps its contig and
    // position here instead, so the result has to carry this state along with the files.
    r->wiggle = wiggle_;
    if (part_ && !parts_[VCF].empty()) {
        // endContig() fills the result and has to come before close().
        part_->endContig(r.get());
        part_->close();
    }
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        r->parts[i] = parts_[i];
        parts_[i].clear();
        if (!files_[i])
            continue;
        // Cleared so that a stale value from an unrelated call is not reported. If just the
        // stream's error flag is set and the close succeeds without touching errno, the message
        // falls back to EIO.
        errno = 0;
        const bool failed = std::ferror(files_[i]) != 0;
        const bool closed = std::fclose(files_[i]) == 0;
        // A write that failed before the close left its reason in errno
        // only if nothing since has set it; the close's own is always there.
        const int error = errno ? errno : EIO;
        // Set to null before the throw, so that the destructor does not close the same stream
        // again. Streams later in the array stay open and are left to the destructor.
        files_[i] = nullptr;
        if (failed || !closed)
            throw RuntimeError(stage_.name() + ": failed to close tmp file of output " +
                               redactSecrets(stage_.outputs[i]) + ": " + std::strerror(error));
    }
    // Ownership of the result passes to the caller.
    return r.release();
}

// ---- window

char TNsnv::Engine::refAt(int64_t position) const
{
    // ref_ starts at refStart_, not at the contig's start. Any position outside the loaded window,
    // negative ones included, reads as 'N', so callers may look a few bases to either side without
    // checking.
    if (position < (int64_t)refStart_ || position >= (int64_t)refStart_ + (int64_t)ref_.size())
        return 'N';
    return ref_[position - refStart_];
}

bool TNsnv::Engine::isTumor(const Read* r) const
{
    // A read without a read group is not tumor, and countBases() therefore adds it to the normal
    // counts.
    return r->readGroup && r->readGroup->sampleIndex == stage_.tumorIndex;
}

// Clips a read to the part that may be used within the half-open range begin to end. It returns
// false when nothing is left, and then from and to are not set.
bool TNsnv::Engine::usableSpan(const Read* r, Locus begin, Locus end, Locus& from, Locus& to) const
{
    int64_t lo = std::max(r->pos, begin), hi = std::min(r->end, end);
    // Bases past the other end of a short fragment are adapter, not sample.
    const int64_t t = r->isize, mp = r->mpos;
    // The flag test asks for a paired read (0x1) with neither itself (0x4) nor its mate (0x8)
    // unmapped, and the two strands must differ. The length test is signed, so every negative
    // template length passes it; for a reverse read whose mate starts further left, the max()
    // below then changes nothing.
    if (t < 101 && t != 0 && (r->flag & 0xd) == 0x1 && ((r->flag & 0x10) != 0) != ((r->flag & 0x20) != 0)) {
        if (r->isReverse()) {
            // A reverse read cannot hold sample bases left of its mate's start. With pos 1000, end
            // 1100 and mpos 1040, the usable part is 1040 to 1100.
            if (mp + 1 < (int64_t)r->end)
                lo = std::max<int64_t>(lo, mp);
        } else if ((int64_t)r->pos <= mp + t) {
            // A forward read ends where the fragment ends. With pos 1000, end 1100, mpos 1000 and
            // a template length of 60, the usable part is 1000 to 1060.
            hi = std::min<int64_t>(hi, (int64_t)r->pos + std::llabs(t));
        }
    }
    if (lo >= hi)
        return false;
    from = (Locus)lo;
    to = (Locus)hi;
    return true;
}

// Puts the known-variant flags on the loci of the window. It needs stats_ already sized and its
// debug levels set, and must run before selectCandidates(), whose normal depth threshold depends
// on the flags.
void TNsnv::Engine::markEvents(Locus begin, Locus end)
{
    static Timer* timer = getTimer("fetch_vcf");
    TimerScope scope(timer);
    const char* contig = ctx_->shard.contig;
    auto mark = [&](const std::vector<const VcfEvent*>& events, uint8_t bit, const char* what) {
        for (const VcfEvent* e : events) {
            // An event marks just the locus where it starts. One that starts before the window is
            // skipped even if it reaches into it.
            if (e->pos < begin || e->pos >= end)
                continue;
            LocusStats& s = stats_[e->pos - begin];
            s.flags |= bit;
            // With several events at one locus the first is kept. The pointer is read again in
            // writeCall() for the ID, so the event must stay alive until the window's calls are
            // written.
            if (bit == F_DBSNP && !s.dbsnpEvent)
                s.dbsnpEvent = e;
            if (bit == F_PON && !s.ponEvent)
                s.ponEvent = e;
            if (s.debugLevel & 1)
                fprintf(stderr, "%s event %s:%d-%d\n", what, contig, (int)e->pos, (int)e->end);
        }
    };
    mark(dbsnpEvents_, F_DBSNP, "dbsnp");
    mark(cosmicEvents_, F_COSMIC, "cosmic");
    mark(ponEvents_, F_PON, "pon");
}

void TNsnv::Engine::exec(Locus begin, Locus end)
{
    static Timer* execTimer = getTimer("Engine_exec");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* dbTimer = getTimer("fetch_db");
    static Timer* overlapTimer = getTimer("find_overlaps");
    static Timer* stage1Timer = getTimer("stage1");
    static Timer* stage2Timer = getTimer("stage2");
    static Timer* stage3Timer = getTimer("stage3");
    if (end <= begin)
        return;
    TimerScope scope(execTimer);
    const char* contig = ctx_->shard.contig;
    begin_ = begin;
    end_ = end;
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        // The last window of a shard also fetches reads up to windowEnd_. The loci examined still
        // stop at end, because usableSpan() and layPair() clip to it.
        const Locus fetchEnd = end == ctx_->shard.end ? std::max(windowEnd_, end) : end;
        ctx_->reads->fetch(begin, fetchEnd, stage_.readFlagMask, reads_);
    }
    // Later steps need no read that ends before this one's end: the cache may drop them.
    winBegin_ = end;
    // Without reads no locus can be touched or pass a threshold, so there is nothing to write
    // unless all loci were asked for.
    if (reads_.empty() && !stage_.out_all_locus)
        return;
    {
        TimerScope t(refTimer);
        // The max() keeps the subtraction from going below zero: begin 100 gives 0, and begin 1000
        // gives 650.
        refStart_ = std::max<Locus>(begin, 350) - 350;
        // Past the contig's end the window reads as N.
        fetchReferenceWindow(*ctx_->reference, stage_.name(), contig, refStart_, end + 350, ref_);
        ref_.resize(end + 350 - refStart_, 'N');
    }
    {
        TimerScope t(dbTimer);
        dbsnpEvents_.clear();
        cosmicEvents_.clear();
        ponEvents_.clear();
        auto take = [&](VCFCache* cache, std::vector<const VcfEvent*>& out) {
            cache->setWindow(begin, end);
            cache->getEvents(begin, end, out);
        };
        if (dbsnp_)
            take(dbsnp_.get(), dbsnpEvents_);
        for (auto& c : cosmic_)
            take(c.get(), cosmicEvents_);
        for (auto& p : pon_)
            take(p.get(), ponEvents_);
    }
    const size_t n = end - begin;
    stats_.assign(n, LocusStats{});
    state_.assign(n, STATE_CANDIDATE);
    // One entry more than there are loci, so that a span ending at end_ can still be looked up.
    prefix2_.assign(n + 1, 0);
    prefix3_.assign(n + 1, 0);
    candidates2_.clear();
    candidates3_.clear();
    globalLevel_ = 0;
    const DebugLoci* dbg = stage_.debugLoci.get();
    // The level of the whole window is asked for first, so the lookup per locus runs only when
    // something in the window is being debugged.
    if (dbg && (globalLevel_ = dbg->levelOf(contig, begin, end)) != 0)
        for (size_t k = 0; k < n; ++k)
            if ((stats_[k].debugLevel = dbg->levelOf(contig, begin + (Locus)k, begin + (Locus)k + 1)) != 0)
                fprintf(stderr, "debugLevel=%d at %s:%lu\n", stats_[k].debugLevel, contig,
                        (unsigned long)(begin + k));
    const DiploidTables& t = diploidTables();
    for (size_t k = 0; k < n; ++k) {
        stats_[k].position = begin + (Locus)k;
        stats_[k].ref = refAt(begin + (int64_t)k);
        // Loci whose reference is not A, C, G or T leave here. The stages after this rely on it:
        // they use the reference's base index to address arrays of four.
        if (t.baseIndex[(uint8_t)stats_[k].ref] == 4)
            state_[k] = STATE_NOT_ACGT;
    }
    markEvents(begin, end);
    {
        TimerScope tm(overlapTimer);
        // Works on a copy, because mates that overlap are moved out of singles_ into pairs_ while
        // buildPileups() still needs the complete list in reads_. A pair is kept apart so that its
        // fragment counts once, not twice, where both mates cover a locus.
        singles_ = reads_;
        pairs_.clear();
        extractMatePairsOrdered(singles_, pairs_);
    }
    if (globalLevel_ & 4) {
        std::lock_guard<std::mutex> lock(traceMutex());
        fprintf(stderr, "single reads in %s:%d-%d %lu\n", contig, (int)begin, (int)end, (unsigned long)singles_.size());
        for (size_t i = 0; i < singles_.size(); ++i) {
            fprintf(stderr, "%d\t", (int)i);
            printRead(singles_[i]);
        }
        fprintf(stderr, "overlaps reads in %s:%d-%d %lu\n", contig, (int)begin, (int)end, (unsigned long)pairs_.size());
        for (size_t i = 0; i < pairs_.size(); ++i)
            for (Read* r : {pairs_[i].first, pairs_[i].second}) {
                fprintf(stderr, "%d\t", (int)i);
                printRead(r);
            }
    }
    {
        TimerScope tm(stage1Timer);
        countBases(singles_);
        countPairBases(pairs_);
        selectCandidates();
    }
    // The list always ends with end_ as a sentinel, so a size of 1 means that no candidate was
    // left.
    if (candidates2_.size() <= 1)
        return;
    {
        TimerScope tm(stage2Timer);
        initialTumorLod(singles_);
        initialTumorLodPairs(pairs_);
        filterCandidates();
    }
    if (candidates3_.size() <= 1)
        return;
    {
        TimerScope tm(stage3Timer);
        const size_t count = candidates3_.size() - 1;
        // The arrays of piles grow to the largest count seen and are reused. There is one tumor
        // and one normal pile for each entry of candidates3_ before the sentinel.
        if (tumorPiles_.size() < count) {
            tumorPiles_.resize(count);
            normalPiles_.resize(count);
        }
        for (size_t i = 0; i < count; ++i) {
            tumorPiles_[i].clear();
            normalPiles_[i].clear();
            tumorPiles_[i].reserve(1000);
            normalPiles_[i].reserve(1000);
        }
        buildPileups(reads_);
        // Loci are visited in rising order, which keeps the call lines and VCF records of a shard
        // sorted by position.
        for (size_t k = 0; k < n; ++k)
            if (state_[k] == STATE_CANDIDATE)
                callLocus(k);
        // A deep window does not keep its memory for the rest of the run.
        for (size_t i = 0; i < count; ++i) {
            if (tumorPiles_[i].capacity() > 1000)
                std::vector<PileupElement>().swap(tumorPiles_[i]);
            if (normalPiles_[i].capacity() > 1000)
                std::vector<PileupElement>().swap(normalPiles_[i]);
        }
    }
}

// ---- stage 1

void TNsnv::Engine::countBase(LocusStats& s, bool tumor, uint8_t base, uint8_t q, uint8_t mapq)
{
    // Reads with mapping quality 0 and bases other than A, C, G and T add nothing to any count,
    // although the caller has already marked the locus as touched.
    if (mapq == 0 || base >= 4)
        return;
    const DiploidTables& t = diploidTables();
    if (tumor) {
        // The tumor needs a count for each base, since selectCandidates() forms a fraction for
        // each alternate. For the normal sample a depth is enough at this stage.
        s.tumorCount[base] += (uint64_t)stage_.passesMinBaseQuality[q];
        s.tumorQ20 += (uint64_t)t.isQ20[q];
    } else {
        s.normalDepth += (uint64_t)stage_.passesMinBaseQuality[q];
        s.normalQ20 += (uint64_t)t.isQ20[q];
    }
}

void TNsnv::Engine::countBases(const std::vector<Read*>& reads)
{
    const DiploidTables& t = diploidTables();
    for (Read* r : reads) {
        Locus from, to;
        if (!usableSpan(r, begin_, end_, from, to))
            continue;
        const bool tumor = isTumor(r);
        CigarWalk w;
        // Deleted loci are marked as touched too, so a locus covered by nothing but deletions
        // still gets its wiggle lines, with a depth of 0. The extra walk is skipped for reads
        // without indels.
        if (hasIndel(r)) {
            r->initCigarWalk(w, from, to, KIND_DEL);
            while (r->nextCigarBlock(w))
                if (w.kind == KIND_DEL)
                    for (Locus p = w.blockRefStart; p < w.refPos; ++p)
                        stats_[p - begin_].flags |= F_TOUCHED;
        }
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        r->initCigarWalk(w, from, to, KIND_MATCH);
        while (r->nextCigarBlock(w)) {
            if (w.kind != KIND_MATCH)
                continue;
            for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
                // A match block advances read and reference together. If it starts at reference
                // 500 and read offset 12, locus 503 is found at offset 15.
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                LocusStats& s = stats_[p - begin_];
                s.flags |= F_TOUCHED;
                countBase(s, tumor, t.baseIndex[bases[o]], quals[o], r->qual);
            }
        }
    }
}

// Lays both mates of a pair side by side in columns_, one column per locus from lo to hi, where
// columns_[0] is lo. The range spans both mates within the window, and loci that neither covers
// keep an empty column. columns_ is a shared scratch buffer, so its content holds only until the
// next call that finds a range.
bool TNsnv::Engine::layPair(Read* first, Read* second, Locus& lo, Locus& hi)
{
    lo = std::max(begin_, std::min(first->pos, second->pos));
    hi = std::min(end_, std::max(first->end, second->end));
    if (lo >= hi)
        return false;
    columns_.assign(hi - lo, PairColumn{});
    const DiploidTables& t = diploidTables();
    Read* mates[2] = {first, second};
    for (int m = 0; m < 2; ++m) {
        Read* r = mates[m];
        Locus from, to;
        if (!usableSpan(r, lo, hi, from, to))
            continue;
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
        while (r->nextCigarBlock(w)) {
            for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
                PairColumn& c = columns_[p - lo];
                stats_[p - begin_].flags |= F_TOUCHED;
                if (w.kind == KIND_DEL) {
                    c.del[m] = true;
                    continue;
                }
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                const uint8_t b = t.baseIndex[bases[o]];
                // A base that is not A, C, G or T leaves the column as if the mate did not cover
                // the locus.
                if (b < 4) {
                    c.has[m] = true;
                    c.base[m] = b;
                    c.quality[m] = quals[o];
                }
            }
        }
    }
    return true;
}

// The pair rule. Mate 1's base is never taken where mate 2 has a deletion,
// while mate 2's base is taken over mate 1's deletion when it is not the
// reference and non-reference bases are preferred: an asymmetry kept as the
// caller's thresholds were set with it.
int TNsnv::Engine::pairChoice(const PairColumn& c, uint8_t ref, bool preferNonRef) const
{
    // Returns which mate speaks for the fragment, 0 or 1, or -1 for neither. Mates that agree are
    // represented by the higher quality, and a tie goes to mate 1.
    if (c.has[0] && c.has[1]) {
        if (c.base[0] == c.base[1])
            return c.quality[1] > c.quality[0] ? 1 : 0;
        // Mates that disagree cancel out unless non-reference bases are preferred. In that case
        // mate 1 is taken if mate 2 shows the reference, and otherwise mate 2, whatever the
        // qualities: with reference A and bases C and G, the G is taken.
        if (!preferNonRef)
            return -1;
        return c.base[1] == ref ? 0 : 1;
    }
    // The condition covers both parts joined by "||", since "?:" binds more loosely.
    if (c.has[1])
        return !c.del[0] || (preferNonRef && c.base[1] != ref) ? 1 : -1;
    if (c.has[0])
        return !c.del[1] ? 0 : -1;
    return -1;
}

void TNsnv::Engine::countPairBases(const std::vector<std::pair<Read*, Read*>>& pairs)
{
    const DiploidTables& t = diploidTables();
    for (const auto& pr : pairs) {
        Locus lo, hi;
        if (!layPair(pr.first, pr.second, lo, hi))
            continue;
        const bool tumor = isTumor(pr.first);
        // In the normal sample a disagreeing pair still counts, while in the tumor it is dropped
        // unless detect_pon is set. initialTumorLodPairs() makes the same choice for tumor pairs,
        // so the two must be changed together.
        const bool prefer = !tumor || stage_.detect_pon;
        const Read* mates[2] = {pr.first, pr.second};
        for (Locus p = lo; p < hi; ++p) {
            const PairColumn& c = columns_[p - lo];
            LocusStats& s = stats_[p - begin_];
            const int m = pairChoice(c, t.baseIndex[(uint8_t)s.ref], prefer);
            // The mapping quality is that of the mate whose base was chosen, so a chosen base from
            // a mate with quality 0 is not counted, even if the other mate maps well.
            if (m >= 0)
                countBase(s, tumor, c.base[m], c.quality[m], mates[m]->qual);
        }
    }
}

// Adds one line for this locus to each open coverage file. A header is needed only where the
// positions are not consecutive: for loci 99, 100 and 105, the first goes into wiggle_, the second
// follows on, and the third writes "start=106", because wiggle positions count from 1.
void TNsnv::Engine::writeWiggle(const LocusStats& s)
{
    const uint32_t position = s.position;
    if (wiggle_.fresh) {
        wiggle_.fresh = false;
        wiggle_.firstContig = wiggle_.currentContig;
        wiggle_.firstPosition = position;
    } else if (position != wiggle_.nextPosition || stage_.verbose_wiggle_file) {
        // Every output from STDCOV on is taken to be a wiggle file, so an output of another format
        // has to come before STDCOV in the enumeration.
        for (int i = STDCOV; i < OUTPUT_COUNT; ++i)
            if (files_[i])
                fprintf(files_[i], "fixedStep chrom=%s start=%d step=1\n", wiggle_.currentContig.c_str(),
                        (int)position + 1);
    }
    if (files_[STDCOV])
        fputs(s.flags & F_COVERED ? "1\n" : "0\n", files_[STDCOV]);
    if (files_[Q20COV])
        fputs(s.tumorQ20 >= 20 && s.normalQ20 >= 20 ? "1\n" : "0\n", files_[Q20COV]);
    if (files_[POWER]) {
        // Depths are 64-bit counts and are capped before the conversion to int, so a huge depth
        // cannot turn negative.
        double power = stage_.tumorPower.get((int)std::min<uint64_t>(s.tumorDepth, INT32_MAX));
        if (stage_.hasNormal()) {
            const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
            const int depth = (int)std::min<uint64_t>(s.normalDepth, INT32_MAX);
            // Power is the product of the tumor's and the normal's. A locus known to dbSNP but not
            // to COSMIC uses the separate normal table.
            power *= germline ? stage_.dbsnpNormalPower.get(depth) : stage_.normalPower.get(depth);
        }
        const std::string text = formatText("%.6f\n", power);
        fputs(text.c_str(), files_[POWER]);
    }
    if (files_[TUMOR_DEPTH])
        fprintf(files_[TUMOR_DEPTH], "%lu\n", (unsigned long)s.tumorDepth);
    if (files_[NORMAL_DEPTH])
        fprintf(files_[NORMAL_DEPTH], "%lu\n", (unsigned long)s.normalDepth);
    wiggle_.nextPosition = position + 1;
}

// Ends stage 1: settles depth and coverage, writes the wiggle lines and keeps the loci where some
// alternate reaches the minimum fraction. Depth and F_COVERED are set before writeWiggle(), which
// reads them, and the lines are written before filtering, so rejected loci have them too.
void TNsnv::Engine::selectCandidates()
{
    const DiploidTables& t = diploidTables();
    const bool withNormal = stage_.hasNormal();
    for (size_t k = 0; k < stats_.size(); ++k) {
        if (state_[k] != STATE_CANDIDATE)
            continue;
        LocusStats& s = stats_[k];
        s.tumorDepth = s.tumorCount[0] + s.tumorCount[1] + s.tumorCount[2] + s.tumorCount[3];
        const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
        // Covered means at least 14 tumor bases and, with a normal sample, at least 8 normal ones,
        // or 19 where the locus is in dbSNP but not in COSMIC. writeCall() repeats these limits
        // for the final depths.
        const bool tumorCovered = s.tumorDepth > 13;
        const bool normalCovered = !withNormal || s.normalDepth >= (germline ? 19u : 8u);
        if (tumorCovered && normalCovered)
            s.flags |= F_COVERED;
        if (s.debugLevel)
            fprintf(stderr,
                    "tumor_final_depth=%lu normal_final_depth=%lu isTumorCovered=%c isNormalCovered=%c "
                    "isGermline=%c noNormal=%c covered=%c\n",
                    (unsigned long)s.tumorDepth, (unsigned long)s.normalDepth, tumorCovered ? 't' : 'f',
                    normalCovered ? 't' : 'f', germline ? 't' : 'f', withNormal ? 'f' : 't',
                    (s.flags & F_COVERED) ? 't' : 'f');
        if (s.flags & F_TOUCHED)
            writeWiggle(s);
        const int r = t.baseIndex[(uint8_t)s.ref];
        bool keep = stage_.out_all_locus;
        for (int b = 0; b < 4; ++b) {
            if (b == r) {
                s.status[b] = ST_REF;
                continue;
            }
            // Each alternate is compared with the reference alone. With 45 reference bases, 5 C
            // and 3 G, C gets 5/50 = 0.1 and G gets 3/48 = 0.0625. Without any reference or
            // alternate base the fraction is 0.
            const uint64_t sum = s.tumorCount[b] + s.tumorCount[r];
            s.fraction[b] = sum < 1 ? 0 : (double)s.tumorCount[b] / (double)sum;
            if (s.fraction[b] >= stage_.min_tumor_allele_frac)
                keep = true;
            else if (!stage_.out_all_locus)
                s.status[b] = ST_FRACTION;
        }
        if (keep)
            candidates2_.push_back(s.position);
        else
            state_[k] = STATE_STAGE1;
    }
    candidates2_.push_back(end_);
    // prefix2_[k] is the number of candidates before offset k, and so also the index in
    // candidates2_ of the first one at or after it. With candidates at offsets 2 and 5, a span
    // from 3 to 6 looks up 1 and 2 and visits only entry 1. The sentinel is never reached this
    // way.
    for (size_t k = 0; k < stats_.size(); ++k)
        prefix2_[k + 1] = prefix2_[k] + (state_[k] == STATE_CANDIDATE ? 1 : 0);
}

// ---- stage 2

void TNsnv::Engine::addLodTerm(LocusStats& s, uint8_t base, uint8_t q)
{
    const DiploidTables& t = diploidTables();
    const int r = t.baseIndex[(uint8_t)s.ref];
    for (int a = 0; a < 4; ++a)
        if (a != r && s.status[a] == ST_OPEN)
            s.initialLod[a] += lodTerm(t, r, a, base, q, s.fraction[a]);
}

void TNsnv::Engine::initialTumorLod(const std::vector<Read*>& reads)
{
    const DiploidTables& t = diploidTables();
    for (Read* r : reads) {
        if (!isTumor(r) || r->qual == 0)
            continue;
        Locus from, to;
        // Equal prefix counts mean that the span holds no candidate, so the read is dropped before
        // its CIGAR is walked.
        if (!usableSpan(r, begin_, end_, from, to) || prefix2_[from - begin_] == prefix2_[to - begin_])
            continue;
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH);
        while (r->nextCigarBlock(w)) {
            if (w.kind != KIND_MATCH)
                continue;
            // The sorted candidate list, walked in step with the block.
            for (uint32_t i = prefix2_[w.blockRefStart - begin_]; i < prefix2_[w.refPos - begin_]; ++i) {
                const Locus p = candidates2_[i];
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                const uint8_t b = t.baseIndex[bases[o]];
                if (b < 4 && quals[o] >= stage_.min_base_qual)
                    addLodTerm(stats_[p - begin_], b, quals[o]);
            }
        }
    }
}

void TNsnv::Engine::initialTumorLodPairs(const std::vector<std::pair<Read*, Read*>>& pairs)
{
    const DiploidTables& t = diploidTables();
    for (const auto& pr : pairs) {
        if (!isTumor(pr.first))
            continue;
        Locus lo, hi;
        // layPair() sets lo and hi, so it has to be the first operand. The columns are laid out
        // again here because stage 1 reused the same buffer for every pair.
        if (!layPair(pr.first, pr.second, lo, hi) || prefix2_[lo - begin_] == prefix2_[hi - begin_])
            continue;
        const Read* mates[2] = {pr.first, pr.second};
        for (uint32_t i = prefix2_[lo - begin_]; i < prefix2_[hi - begin_]; ++i) {
            const Locus p = candidates2_[i];
            LocusStats& s = stats_[p - begin_];
            const PairColumn& c = columns_[p - lo];
            const int m = pairChoice(c, t.baseIndex[(uint8_t)s.ref], stage_.detect_pon);
            if (m >= 0 && mates[m]->qual > 0 && c.quality[m] >= stage_.min_base_qual)
                addLodTerm(s, c.base[m], c.quality[m]);
        }
    }
}

void TNsnv::Engine::filterCandidates()
{
    const DiploidTables& t = diploidTables();
    // Stops before the sentinel, which is no locus of this window.
    for (size_t i = 0; i + 1 < candidates2_.size(); ++i) {
        const size_t k = candidates2_[i] - begin_;
        LocusStats& s = stats_[k];
        const int r = t.baseIndex[(uint8_t)s.ref];
        bool open = false;
        for (int a = 0; a < 4; ++a) {
            if (a == r || s.status[a] != ST_OPEN)
                continue;
            // A locus survives if at least one alternate stays open, and the closed ones keep the
            // status that says which test closed them. With out_all_locus set, a low score closes
            // nothing.
            if (s.initialLod[a] < stage_.min_init_tumor_lod && !stage_.out_all_locus)
                s.status[a] = ST_LOD;
            else
                open = true;
        }
        if (open)
            candidates3_.push_back(s.position);
        else
            state_[k] = STATE_STAGE2;
    }
    candidates3_.push_back(end_);
    // Same meaning as prefix2_, but counting the loci that are left after stage 2. Loci dropped
    // above already have their state changed, so this loop must come last.
    for (size_t k = 0; k < stats_.size(); ++k)
        prefix3_[k + 1] = prefix3_[k] + (state_[k] == STATE_CANDIDATE ? 1 : 0);
}

// ---- outputs

std::string TNsnv::Engine::callStatsLine(const LocusStats& s, const AlleleCall& c, uint64_t totalReads,
                                         uint64_t mapq0Reads, bool covered, const double powers[5]) const
{
    const TNsnv& st = stage_;
    const DiploidTables& t = diploidTables();
    char context[8];
    for (int i = 0; i < 7; ++i) {
        const int64_t p = (int64_t)s.position + i - 3;
        // Three bases on either side with an 'x' for the locus itself. At position 1 of a contig
        // starting ACGTA the result is "--AxGTA": '-' stands before the contig's start, while
        // positions past its end read as 'N'.
        context[i] = i == 3 ? 'x' : p < 0 ? '-' : refAt(p);
    }
    context[7] = 0;
    const char* site = (s.flags & F_DBSNP) ? ((s.flags & F_COSMIC) ? "DBSNP+COSMIC" : "DBSNP")
                                           : ((s.flags & F_COSMIC) ? "COSMIC" : "NOVEL");
    std::string line;
    // The score column is always written as 0.
    appendFormat(line, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t", ctx_->shard.contig, (int)s.position + 1, context,
                 s.ref, c.alt, st.tumorSample.c_str(), st.hasNormal() ? st.normalSample.c_str() : "none", 0, site);
    // powers holds, in column order, the combined power, the tumor's, the normal's as chosen for
    // this locus, and then the two normal tables, plain and dbSNP.
    appendFormat(line, "%s\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t", covered ? "COVERED" : "UNCOVERED", powers[0],
                 powers[1], powers[2], powers[3], powers[4], (unsigned long)totalReads);
    appendFormat(line, "%lu\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", (unsigned long)mapq0Reads, c.init_t_lod,
                 c.t_lod_fstar, c.t_lod_fstar_forward, c.t_lod_fstar_reverse, c.tumor_f, (double)st.contamination_frac,
                 c.contaminant_lod);
    appendFormat(line, "%lu\t%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t", (unsigned long)s.tumorQ20,
                 (unsigned long)c.t_ref_count, (unsigned long)c.t_alt_count, (unsigned long)c.t_ref_sum,
                 (unsigned long)c.t_alt_sum, (int)c.t_ref_max_mapq, (int)c.t_alt_max_mapq, s.tumorInsertions,
                 s.tumorDeletions);
    const char* gt = t.diploidGenotypes[c.bestNormalGenotype];
    appendFormat(line, "%c%c\t%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t%.6f\t", gt[0], gt[1], c.init_n_lod, c.normal_f,
                 (unsigned long)s.normalQ20, (unsigned long)c.n_ref_count, (unsigned long)c.n_alt_count,
                 (unsigned long)c.n_ref_sum, (unsigned long)c.n_alt_sum, c.powerPositive);
    appendFormat(line, "%.6f\t(%lu,%lu,%lu,%lu)\t", c.powerNegative, (unsigned long)c.strandCounts[0],
                 (unsigned long)c.strandCounts[1], (unsigned long)c.strandCounts[2],
                 (unsigned long)c.strandCounts[3]);
    for (const double* pair : {&c.fpirMedian, &c.rpirMedian}) {
        const double median = pair[0], mad = pair == &c.fpirMedian ? c.fpirMad : c.rpirMad;
        // A negative median marks a missing value, and both columns of the pair then read "n/a".
        if (median < 0)
            line += "n/a\tn/a\t";
        else
            appendFormat(line, "%.6f\t%.6f\t", median, mad);
    }
    appendFormat(line, "%d\t", (s.flags & F_PON) ? observedInNormals(s.ponEvent) : 0);
    bool first = true;
    // Names are joined with commas in bit order. The column stays empty when nothing failed, and
    // only then is the judgement KEEP.
    for (int bit = 0; bit < kFailureCount; ++bit)
        if (c.failures & (1u << bit)) {
            if (!first)
                line += ',';
            line += kFailureNames[bit];
            first = false;
        }
    appendFormat(line, "\t%s\n", c.failures ? "REJECT" : "KEEP");
    return line;
}

void TNsnv::Engine::writeCall(const LocusStats& s, const AlleleCall& c, uint64_t totalReads, uint64_t mapq0Reads)
{
    const TNsnv& st = stage_;
    const DiploidTables& t = diploidTables();
    const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
    // 9. powers at the final depths; covered again from them.
    const int tumorDepth = (int)std::min<uint64_t>(s.tumorFinalDepth, INT32_MAX);
    const int normalDepth = (int)std::min<uint64_t>(s.normalFinalDepth, INT32_MAX);
    double powers[5];
    powers[1] = st.tumorPower.get(tumorDepth);
    powers[3] = st.normalPower.get(normalDepth);
    powers[4] = st.dbsnpNormalPower.get(normalDepth);
    powers[2] = germline ? powers[4] : powers[3];
    powers[0] = st.hasNormal() ? powers[1] * powers[2] : powers[1];
    // Coverage from stage 1 stands when every allele is written out; otherwise it is decided again
    // from the final depths, which can differ from the earlier counts.
    bool covered = (s.flags & F_COVERED) != 0;
    if (!st.out_all_allele)
        covered = s.tumorFinalDepth > 13 && (!st.hasNormal() || s.normalFinalDepth >= (germline ? 19u : 8u));
    const std::string line = callStatsLine(s, c, totalReads, mapq0Reads, covered, powers);
    if (s.debugLevel & 1) {
        fprintf(stderr, "candidate score = %.6f\n", c.init_t_lod);
        fputs(line.c_str(), stderr);
    }
    if (files_[CALL_STATS])
        fputs(line.c_str(), files_[CALL_STATS]);
    // With out_all_allele set the call goes to the call statistics alone and produces no VCF
    // record.
    if (!part_ || st.out_all_allele)
        return;
    // The record is a member reused for each call, so it must be cleared or fields of the previous
    // call would remain.
    VariantContext& v = record_;
    v.clear();
    const int r = t.baseIndex[(uint8_t)s.ref];
    const int a = t.baseIndex[(uint8_t)c.alt];
    v.CHROM = ctx_->shard.contig;
    v.POS = (int32_t)s.position;
    v.end = v.POS + 1;
    if (s.dbsnpEvent)
        v.ID.assign(s.dbsnpEvent->column(0), s.dbsnpEvent->columnLength(0));
    // The allele holds a pointer into the table of base letters and a length of 1, not a string of
    // its own.
    v.REF = Allele{(const uint8_t*)&t.baseLetters[r], 1, 0};
    v.ALT.assign(1, Allele{(const uint8_t*)&t.baseLetters[a], 1, 0});
    if (st.more_info_in_vcf) {
        // "0.0 -" keeps a ratio of exactly 1 at +0 rather than -0.
        const double x = std::pow(10.0, -c.tumorLodMargin);
        if (st.hasNormal()) {
            const double y = std::pow(10.0, -c.normalLodMargin);
            // Turns the two margins into one phred-like value that the smaller margin dominates.
            // With both at 3, x and y are 0.001, the ratio is 0.002/1.002 and QUAL is about 27.0.
            // Without a normal sample, a tumor margin of 3 gives about 30.0.
            v.QUAL = 0.0 - 10 * std::log10((x + y) / (x + 1 + y));
        } else {
            v.QUAL = 0.0 - 10 * std::log10(x / (x + 1));
        }
    }
    std::string filter;
    if (c.failures == 0)
        filter = "PASS";
    else if (!st.more_info_in_vcf)
        filter = "REJECT";
    else
        for (int bit = 0; bit < kFailureCount; ++bit)
            if (c.failures & (1u << bit))
                filter += (filter.empty() ? "" : ";") + std::string(kFailureNames[bit]);
    v.FILTER.insert(filter);
    if (s.flags & F_DBSNP)
        v.setInfoFlag("DB", true);
    v.setInfoF("VT", "%s", "SNP");
    if (c.failures == 0)
        v.setInfoFlag("SOMATIC", true);
    if (st.more_info_in_vcf) {
        v.setInfoDouble("NLOD", c.init_n_lod);
        v.setInfoDouble("TLOD", c.t_lod_fstar);
    }
    const std::string& tumorName = st.tumorSample;
    // The genotypes are fixed, 0/1 for the tumor and 0/0 for the normal, and are not derived from
    // the counts.
    v.setFormatF(tumorName, "GT", "%s", "0/1");
    v.setFormatF(tumorName, "AD", "%d,%d", (int)c.t_ref_count, (int)c.t_alt_count);
    v.setFormatF(tumorName, "FA", "%0.3f", c.tumor_f);
    v.setFormatSize(tumorName, "DP", (size_t)c.cleanDepth);
    // A mean in whole numbers, rounded down: a sum of 95 over 3 bases gives 31. Without alternate
    // bases the field is left out, which also avoids a division by zero.
    if (c.t_alt_count > 0)
        v.setFormat(tumorName, "BQ", (long)(c.t_alt_sum / c.t_alt_count));
    if (c.failures == 0)
        v.setFormat(tumorName, "SS", (int32_t)2);
    if (st.hasNormal()) {
        const std::string& normalName = st.normalSample;
        v.setFormatF(normalName, "GT", "%s", "0/0");
        v.setFormatF(normalName, "AD", "%d,%d", (int)c.n_ref_count, (int)c.n_alt_count);
        v.setFormatF(normalName, "FA", "%0.3f", c.normal_f);
        v.setFormatSize(normalName, "DP", (size_t)s.normalFinalDepth);
        v.setFormatF(normalName, "BQ", "%s", ".");
        if (c.failures == 0)
            v.setFormat(normalName, "SS", (int32_t)0);
    }
    if (st.more_info_in_vcf) {
        // A zero denominator gives 0 rather than a value that is not a number.
        auto ratio = [](uint64_t x, uint64_t y) { return y == 0 ? 0.0f : (float)x / (float)y; };
        auto ratios = [&](const std::string& name, bool tumor) {
            const uint64_t aligned = tumor ? s.tumorKeptAligned : s.normalKeptAligned;
            const uint64_t passing = tumor ? s.tumorQualityKept : s.normalQualityKept;
            const uint64_t mapq0 = tumor ? s.tumorMapq0 : s.normalMapq0;
            const uint64_t noisy = tumor ? s.tumorNoisy : s.normalNoisy;
            const uint64_t depth = tumor ? s.tumorFinalDepth : s.normalFinalDepth;
            // The share of aligned bases that did not pass the quality test: 40 aligned and 36
            // passing give 0.100. The counts are unsigned, so passing must not exceed aligned.
            v.setFormatF(name, "RLOWBQ", "%0.3f", (double)ratio(aligned - passing, aligned));
            v.setFormatF(name, "RMAPQ0", "%0.3f", (double)ratio(mapq0, passing));
            v.setFormatF(name, "RSC", "%0.3f", (double)ratio(noisy, depth));
        };
        ratios(tumorName, true);
        if (st.hasNormal())
            ratios(st.normalSample, false);
    }
    v.write(part_->out, sampleNames_);
    // The index takes a half-open range, here the single base of the record just written.
    part_->indexCache.add(s.position, s.position + 1);
}
