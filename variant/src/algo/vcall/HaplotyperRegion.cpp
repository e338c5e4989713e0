// Haplotyper region calling: every finished task's haplotypes become
// candidate sites; reads are scored against the haplotypes with the PairHMM
// and realigned to their best one; each site is genotyped and written, with
// reference blocks between the sites in gVCF mode and read-backed phasing.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "algo/annotator/Phaser.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HapRealign.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/HaplotyperSites.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

namespace {

// Clips per pool task when realigning. Up to 200 clips run on the calling thread; 201 clips make
// two tasks, of 200 and 1.
constexpr int32_t kRealignChunk = 200;
// Clips with fewer bases than this are not scored, though they stay in the clip list and keep
// their matrix row.
constexpr int32_t kMinUsedBases = 10;

// Unused clips: a NaN the PairHMM never writes.
const double kUnusedRow = -std::numeric_limits<double>::quiet_NaN();

// A NaN equals nothing, itself included, so the sign bit tells the two kinds apart: set for a clip
// left out before scoring, clear for a row that came out of scoring as NaN.
bool isUnused(double v) { return std::isnan(v) && std::signbit(v); }
bool isPoor(double v) { return std::isnan(v) && !std::signbit(v); }

// The realignment of one region's clips, shared read-only by its chunks.
struct RealignJob {
    const std::vector<const Haplotype*>* haplotypes;
    // Row-major: clip r owns the values from r * H on, one for each haplotype in the order of
    // haplotypes.
    const double* matrix;
    std::vector<ReadClip>* copies;
    // Slot r belongs to clip r and stays null when the clip was not realigned; callRegion fills
    // those slots afterwards.
    std::vector<std::unique_ptr<RealignedRead>>* realigned;
    const char* ref;
    Locus refStart;
    Locus refEnd;
    // The one counter that all chunks add to, hence atomic.
    std::atomic<int64_t>* failed;
};

// Chunks cover disjoint ranges of r and touch just their own entries of copies and realigned, so
// they need no lock. Both vectors must have their final size before the first chunk starts.
void realignReadChunk(const RealignJob& job, size_t first, size_t last)
{
    static Timer* realignTimer = getTimer("realign");
    TimerScope t(realignTimer);
    const size_t H = job.haplotypes->size();
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::OVERHANG_CLIP);
    for (size_t r = first; r < last; ++r) {
        const double* row = job.matrix + r * H;
        // Column 0 stands for the whole row: a NaN there means unused or poor, and such a row has
        // no best haplotype to look for.
        if (std::isnan(row[0]))
            continue;
        // Equal scores go to the lowest index: for -7, -2, -2 the best haplotype is 1.
        const size_t best = (size_t)(std::max_element(row, row + H) - row);
        if (realignClip(sw, *(*job.haplotypes)[best], (int32_t)best, (*job.copies)[r], job.ref, job.refStart,
                        job.refEnd, (*job.realigned)[r]) == RealignOutcome::Misfit)
            ++*job.failed;
    }
}

// Gives text such as 50M2D48M. Operation codes above 9 are held to the last letter, so the lookup
// stays inside kOps.
std::string cigarText(const Cigar& c)
{
    static const char kOps[] = "MIDNSHP=XB";
    std::string s;
    for (uint32_t e : c)
        s += std::to_string(Cigar::getLen(e)) + kOps[std::min<uint32_t>((uint32_t)Cigar::getOp(e), 9)];
    return s;
}

// A stable home for the one REF base of a buffered reference block.
const uint8_t* stableBase(uint8_t b)
{
    // Entry i holds the value i, and the static table lasts as long as the program, so the
    // returned pointer outlives whatever buffer the base came from.
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[(size_t)i] = (uint8_t)i;
        return t;
    }();
    return &table[b];
}

} // namespace

void Haplotyper::Engine::finishTask(AssemblyTask& task) { calcRegion(task); }

// While buffering is on, records wait here for phasing. A reference block that meets an empty
// buffer goes straight out, since no earlier record is waiting that it could overtake.
void Haplotyper::Engine::writeRecord(VariantContext& record)
{
    // Compares pointers, not text: a block's first ALT is the shared kNonRefAllele itself. In a
    // gVCF variant record that allele comes after the real ones.
    const bool block = !record.ALT.empty() && record.ALT[0].bases == kNonRefAllele.bases;
    if (!bufferRecords_ || (block && recordBuffer_.empty())) {
        VariantCallAlgo::Engine::writeRecord(record);
        return;
    }
    recordBuffer_.push_back(record);
    // The copied record still points at the caller's REF base, so it is redirected to the fixed
    // table to stay valid until the flush.
    if (block && record.REF.length == 1)
        recordBuffer_.back().REF.bases = stableBase(record.REF.bases[0]);
}

// A block arriving behind buffered records may not overtake them, so it is turned into a record
// and queued through writeRecord, which keeps the output in position order.
void Haplotyper::Engine::writeBlock(GQBlock& block)
{
    if (!bufferRecords_ || recordBuffer_.empty()) {
        VariantCallAlgo::Engine::writeBlock(block);
        return;
    }
    VariantContext record;
    record.setRefBlock(block, ctx_->shard.contig, samples->empty() ? std::string() : samples->front());
    writeRecord(record);
}

void Haplotyper::Engine::flushRecordBuffer()
{
    // Cleared before the loop so that a write coming back through the overrides passes straight on
    // instead of growing the vector being walked.
    bufferRecords_ = false;
    for (VariantContext& r : recordBuffer_)
        VariantCallAlgo::Engine::writeRecord(r);
    recordBuffer_.clear();
}

// Takes one task from assembly to written records. The inactive part goes out first, then the
// active range is either covered as reference, when there are no haplotypes, or handed to
// callRegion.
void Haplotyper::Engine::calcRegion(AssemblyTask& task)
{
    writeInactive(task);
    if (task.state == 0)
        task.assemble();
    // State 0 becomes 1 through assemble() and 2 here, so a task that comes in a second time stops
    // at this assertion.
    ALWAYS_ASSERT(task.state == 1);
    task.state = 2;
    if (task.active.begin >= task.active.end)
        return;
    // Unless the pool did: the side parts read the task's reference.
    if (task.gvcf && !task.haplotypes.empty())
        task.sideConfidence();
    // The swap avoids a copy but leaves the previous region's bases in task.ref. From here on the
    // reference must be read through refBases, with position p at index p - refStart.
    refBases.swap(task.ref);
    refStart = task.padded.begin;
    refEnd = refStart + (Locus)refBases.size();
    // First position of the active range not yet written. While it equals active.begin no site has
    // been written, a test that callSites, callRegion and finishActiveRegion all rely on.
    coveredTo_ = task.active.begin;
    // Without reference up to the end of the active range the region is left uncalled.
    if (task.active.end > refEnd)
        return;
    const bool gvcf = emitMode == VariantCallAlgo::EMIT_GVCF;
    if (task.haplotypes.empty()) {
        if (gvcf)
            finishActiveRegion(task, nullptr);
        // Only given records without a usable ALT leave no haplotype.
        if (emitMode == VariantCallAlgo::EMIT_ALL)
            for (const auto& [pos, alleles] : task.given)
                if (pos >= task.active.begin && pos < task.active.end && pos >= coveredTo_)
                    emitReferenceOnly(pos, (const uint8_t*)refBases.data() + (pos - refStart), task.clips);
        return;
    }
    static Timer* regionTimer = getTimer("calc_region");
    TimerScope t(regionTimer);
    // Cleared even without a dbSNP file, so events of the previous region cannot leak into this
    // one.
    dbsnpEvents.clear();
    if (dbsnp) {
        static Timer* dbTimer = getTimer("fetch_db");
        TimerScope d(dbTimer);
        dbsnp->setWindow(task.trimmed.begin, task.trimmed.end);
        dbsnp->getEvents(task.trimmed.begin, task.trimmed.end, dbsnpEvents);
    }
    callRegion(task);
}

// Computes depth and likelihood sums for [a, b) in the scratch work_, then copies them into the
// region's arrays. activeConfidence must have set confBegin_ and sized those arrays first.
void Haplotyper::Engine::activeConfidencePart(const std::vector<ReadClip>& clips, Locus a, Locus b)
{
    if (a >= b)
        return;
    work_.reset((int32_t)(b - a), 1, table_->ploidy());
    addRefConfidence(clips, a, b, reinterpret_cast<const uint8_t*>(refBases.data()), refStart, refEnd, *table_, walk_,
                     work_);
    copyConfidence(work_, a, b);
}

// Positions are offsets from confBegin_, with ploidy + 1 values per position in confAcc_. With
// ploidy 2, confBegin_ 1000 and [1010, 1020), depths land at 10 to 19 and sums at 30 to 59. The
// range must lie inside the active one, as nothing here checks it.
void Haplotyper::Engine::copyConfidence(const PositionWork& work, Locus a, Locus b)
{
    if (a >= b)
        return;
    const size_t width = (size_t)table_->ploidy() + 1;
    std::copy(work.depth.begin(), work.depth.begin() + (b - a), confDepth_.begin() + (a - confBegin_));
    std::copy(work.acc.begin(), work.acc.begin() + (size_t)(b - a) * width,
              confAcc_.begin() + (size_t)(a - confBegin_) * width);
}

// Fills the confidence arrays for the whole active range. Without call clips the task's own clips
// serve throughout; with them, the flanks come from the parts computed earlier and the trimmed
// middle from the call clips.
void Haplotyper::Engine::activeConfidence(AssemblyTask& task, const std::vector<ReadClip>* callClips)
{
    static Timer* inactiveTimer = getTimer("calc_inactive");
    TimerScope t(inactiveTimer);
    const int32_t P = table_->ploidy();
    const Locus a = task.active.begin, b = task.active.end;
    confBegin_ = a;
    confDepth_.assign(b - a, 0);
    confAcc_.assign((size_t)(b - a) * (size_t)(P + 1), 0.0);
    if (!callClips) {
        activeConfidencePart(task.clips, a, b);
        return;
    }
    // calcRegion has the sides computed before it swaps the reference away; they cannot be made up
    // for here.
    ALWAYS_ASSERT(task.sidesDone);
    for (const AssemblyTask::SidePart& side : task.sides)
        copyConfidence(side.work, side.sites.begin, side.sites.end);
    // The trimmed window may reach past the active range: active [1000, 1200) and trimmed [950,
    // 1100) give [1000, 1100). The end is clamped against tb, so the range is at worst empty,
    // never reversed.
    const Locus tb = std::clamp(task.trimmed.begin, a, b), te = std::clamp(task.trimmed.end, tb, b);
    activeConfidencePart(*callClips, tb, te);
}

// Writes reference sites for [a, b) from the confidence arrays, so activeConfidence must have run
// for this region. The range is cut to what those arrays hold, because a site's REF may end beyond
// the active range.
void Haplotyper::Engine::coverReferenceSites(Locus a, Locus b)
{
    a = std::max(a, confBegin_);
    b = std::min<Locus>(b, confBegin_ + (Locus)confDepth_.size());
    if (a >= b)
        return;
    const int32_t P = table_->ploidy();
    addRefSites(a, b, refBases.data() + (a - refStart), confDepth_.data() + (a - confBegin_),
                confAcc_.data() + (size_t)(a - confBegin_) * (size_t)(P + 1), P);
}

void Haplotyper::Engine::finishActiveRegion(AssemblyTask& task, const std::vector<ReadClip>* callClips)
{
    // Once a site has moved coveredTo_, callSites has already filled the arrays and callClips is
    // not read.
    if (coveredTo_ == task.active.begin)
        activeConfidence(task, callClips);
    if (coveredTo_ < task.active.end)
        coverReferenceSites(coveredTo_, task.active.end);
    coveredTo_ = task.active.end;
}

// Calls one assembled region: gathers candidate sites and clips, scores clips against haplotypes,
// realigns reads, then lets callSites write the records. Clip index r and haplotype index h mean
// the same thing in all the vectors and matrices along the way, so none of them may be reordered
// alone.
void Haplotyper::Engine::callRegion(AssemblyTask& task)
{
    const bool gvcf = emitMode == VariantCallAlgo::EMIT_GVCF;
    const int32_t level = stage_.debugLoci.levelOf(task.contig, task.trimmed.begin, task.trimmed.end);
    std::vector<const Haplotype*> haps;
    for (const auto& h : task.haplotypes)
        haps.push_back(h.get());
    // The size serves as "not found", which the assertion below rejects; with several reference
    // haplotypes the first one wins.
    size_t refIndex = haps.size();
    for (size_t i = 0; i < haps.size() && refIndex == haps.size(); ++i)
        if (haps[i]->isRef)
            refIndex = i;
    ALWAYS_ASSERT(refIndex < haps.size());
    const size_t H = haps.size();

    VarMap varmap;
    hapAlleles_.clear();
    {
        static Timer* buildTimer = getTimer("build_variants");
        TimerScope t(buildTimer);
        // Given alleles carry haplotype -1, which is how collectSiteAlleles tells them from
        // assembled ones. REF AT with ALT A gets kIndelWord, REF A with ALT G gets 0. The entries
        // point into task.given, which must not change while varmap is in use.
        for (const auto& [pos, alleles] : task.given)
            for (const GivenAllele& a : alleles)
                varmap[pos].push_back(VarEntry{-1, (const uint8_t*)a.ref.data(), (int32_t)a.ref.size(),
                                               (const uint8_t*)a.alt.data(), (int32_t)a.alt.size(),
                                               a.ref.size() == a.alt.size() ? 0u : kIndelWord});
        // Copied before the haplotypes' entries join varmap, so that the given sites remain
        // available on their own.
        const VarMap givenSites = varmap;
        try {
            collectCandidateSites(haps, refIndex, given ? &givenSites : nullptr, varTypes, varmap);
        } catch (const HaplotypeCigarError& e) {
            task.failHaplotype(e);
        }
        // hapAlleles_ is filled in the order of haps, which makes its index the matrix column.
        const bool anchors = anchorsOn(param);
        for (const Haplotype* h : haps) {
            uint32_t flags = h->isRef ? (uint32_t)PHMM_HAP_REF : 0u;
            // Anchored clips are padded at the window edges the haplotype reaches.
            if (anchors && h->loc.start <= (int32_t)task.callWindow.begin)
                flags |= PHMM_HAP_PAD_FRONT;
            if (anchors && h->loc.end >= (int32_t)task.callWindow.end)
                flags |= PHMM_HAP_PAD_BACK;
            hapAlleles_.push_back(Allele{(const uint8_t*)h->bases, (int32_t)h->len, flags});
        }
    }

    std::vector<ReadClip>& clips = callClips_;
    {
        static Timer* clipTimer = getTimer("clip_region");
        TimerScope t(clipTimer);
        clips.clear();
        // The window is cut to the loaded reference. If nothing is left there are no clips, and
        // the region ends at the anyUsed test.
        const Locus wb = std::max(task.callWindow.begin, refStart), we = std::min(task.callWindow.end, refEnd);
        if (wb < we)
            makeCallerClips(wb, we, task.reads, clipSteps(true, refBases, refStart, &varmap), clips);
    }
    const size_t n = clips.size();
    matrix_.assign(n * H, 0.0);
    bool anyUsed = false;
    for (size_t r = 0; r < n; ++r) {
        const Read& read = *clips[r].read;
        // A clip needs 10 bases, enough mapping quality and none of the masked flags. Only column
        // 0 gets the mark, since later tests look at no other.
        const bool used = clips[r].readEnd - clips[r].readStart >= kMinUsedBases && read.qual >= param.min_map_qual &&
                          (read.flagWord() & param.call_read_flag_mask) == 0;
        if (used)
            anyUsed = true;
        else
            matrix_[r * H] = kUnusedRow;
    }
    // With no read to score, no site is called, not even a given one; gVCF mode still covers the
    // range from the task's own clips.
    if (!anyUsed) {
        if (gvcf)
            finishActiveRegion(task, nullptr);
        return;
    }
    const int64_t perChunk = ctx_->pool ? pairHmmChunkClips(param.phmm_chunk_size, n, H) : 0;
    // Bit 8 traces the region and its scoring, bit 16 dumps the likelihoods. The lock keeps lines
    // of regions running in parallel apart. The chunk count rounds up: 450 clips at 200 per chunk
    // make (450 + 199) / 200 = 3.
    if (level & 8) {
        std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
        fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", task.contig, task.trimmed.begin, task.trimmed.end, n, H);
        if (perChunk > 0)
            fprintf(stderr, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", task.contig, task.trimmed.begin,
                    task.trimmed.end, n, H, (size_t)((int64_t)n + perChunk - 1) / (size_t)perChunk);
    }
    {
        static Timer* phmmTimer = getTimer("pairhmm");
        TimerScope t(phmmTimer);
        computeReadLikelihoodsInChunks(*stage_.pairHmm, clips, hapAlleles_, matrix_.data(),
                                       perChunk > 0 ? ctx_->pool : nullptr, param.phmm_chunk_size,
                                       (level & 8) ? -1 : 0);
    }

    // Realignment of every used read to its best haplotype.
    std::vector<ReadClip> copies = clips;
    // Owns the reads that copies will point to, so it has to outlive callSites. Sized up front
    // because chunks fill the slots concurrently.
    std::vector<std::unique_ptr<RealignedRead>> realigned(n);
    std::atomic<int64_t> failed{0};
    const RealignJob job{&haps, matrix_.data(), &copies, &realigned, refBases.data(), refStart, refEnd, &failed};
    if (n > (size_t)kRealignChunk && ctx_->pool) {
        std::vector<std::future<void>> futures;
        for (size_t a = 0; a < n; a += kRealignChunk)
            futures.push_back(ctx_->pool->submit(
                [&job, a, n] { realignReadChunk(job, a, std::min(n, a + (size_t)kRealignChunk)); }));
        // The queued lambdas hold job by reference, so all of them must finish before this block
        // is left.
        waitFutures(ctx_->pool, futures);
    } else {
        realignReadChunk(job, 0, n);
    }
    failedRealignments_ += failed.load();
    // Reads that were not realigned keep their own alignment, cut to the clip.
    for (size_t r = 0; r < n; ++r) {
        if (!realigned[r])
            realigned[r] = std::make_unique<RealignedRead>(copies[r], true);
        // From here copies shows the realigned reads, for the records, while clips still shows the
        // original ones, for sample lookup and likelihoods.
        copies[r].read = realigned[r].get();
    }

    if (param.output_assemble_metric)
        recordCallMetrics(H, n);
    if (bamPart_)
        writeRealignedReads(task, haps, clips, realigned);
    if (level & 16)
        dumpLikelihoods(haps, clips);

    callSites(task, haps, refIndex, varmap, clips, copies);
    // Without any site written the Quenlith caller covers the region from
    // the task's own clips, as a region without haplotypes.
    const bool unsited = coveredTo_ == task.active.begin;
    if (gvcf)
        finishActiveRegion(task, param.quenlith_refconf && unsited ? nullptr : &clips);
}

// Counts haplotypes per region, with 128 and above sharing one bin, and the share of poor clips
// among those not marked unused.
void Haplotyper::Engine::recordCallMetrics(size_t haplotypes, size_t clips)
{
    ++histograms_.hcnt[std::min<size_t>(haplotypes, 128)];
    size_t numbered = 0, poor = 0;
    for (size_t r = 0; r < clips; ++r) {
        const double v = matrix_[r * haplotypes];
        if (!isUnused(v))
            ++numbered;
        if (isPoor(v))
            ++poor;
    }
    // Whole percent, rounded down: 3 poor clips of 40 give 7. Poor clips are part of numbered, so
    // the index stays within 0 to 100.
    if (numbered > 0)
        ++histograms_.poorReadRatio[poor * 100 / numbered];
}

void Haplotyper::Engine::writeRealignedReads(const AssemblyTask& task, const std::vector<const Haplotype*>& haps,
                                             const std::vector<ReadClip>& clips,
                                             const std::vector<std::unique_ptr<RealignedRead>>& realigned)
{
    const Locus d = (Locus)param.region_extension;
    // Held at 0 near the contig start, where a begin of 50 less an extension of 100 would fall
    // below zero.
    bamPart_->flushBefore((int32_t)(task.active.begin > d ? task.active.begin - d : 0));
    // The haplotype records borrow from the first clip's read, so at least one clip is needed; the
    // flush above happens regardless.
    if (clips.empty())
        return;
    const size_t H = haps.size();
    for (size_t i = 0; i < H; ++i)
        bamPart_->add(haplotypeRecord(*haps[i], *clips[0].read, task.trimmed.begin, task.trimmed.end, i, stage_.name()));
    for (size_t r = 0; r < clips.size(); ++r)
        bamPart_->add(realignedRecord(*realigned[r], task.trimmed.begin, task.trimmed.end, r, matrix_.data() + r * H, H,
                                      stage_.name()));
}

void Haplotyper::Engine::dumpLikelihoods(const std::vector<const Haplotype*>& haps, const std::vector<ReadClip>& clips)
{
    std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
    for (const Haplotype* h : haps) {
        fprintf(stderr, "%s\t%d\t%zu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1, h->len,
                cigarText(h->cigar).c_str());
        fwrite(h->bases, 1, h->len, stderr);
        fputc('\n', stderr);
    }
    const size_t H = haps.size();
    for (size_t r = 0; r < clips.size(); ++r) {
        const double* row = matrix_.data() + r * H;
        // Skips clips that were never scored. Poor ones are still printed, with their NaN values.
        if (isUnused(row[0]))
            continue;
        Read& read = *clips[r].read;
        fprintf(stderr, "%s\t%u\t%d\t%s", read.qname, clips[r].refStart + 1, clips[r].readEnd - clips[r].readStart,
                read.cigarString().c_str());
        for (size_t h = 0; h < H; ++h)
            fprintf(stderr, "\t%f", row[h]);
        fputc('\n', stderr);
    }
}

void Haplotyper::Engine::reserveAlleleTexts(const AssemblyTask& task, const VarMap& varmap)
{
    // Texts of buffered records point here: no growth once the first site is built.
    size_t need = 0;
    // A padded text takes at most altLen + m bytes. REF lengths 1 and 3 with ALT lengths 4 and 1
    // reserve 7 + 4 = 11, while the padded texts need 6 and 1. Taking m over all entries keeps it
    // no smaller than the m used in callSites.
    for (auto it = varmap.lower_bound(task.trimmed.begin); it != varmap.end() && it->first < task.trimmed.end; ++it) {
        int32_t m = 0;
        for (const VarEntry& e : it->second)
            m = std::max(m, e.refLen);
        for (const VarEntry& e : it->second)
            need += (size_t)(e.altLen + m);
    }
    alleleBuffer_.clear();
    alleleBuffer_.reserve(need + 1);
}

// Turns a site's entries into distinct ALT texts that all refer to the same m reference bases, and
// notes which haplotypes carry which. alts[k], pads[k] and supporters[k + 1] belong together;
// supporters[0] is REF.
void Haplotyper::Engine::collectSiteAlleles(const std::vector<VarEntry>& entries, int32_t m, const uint8_t* refText,
                                            size_t H, SiteAlleles& site)
{
    site.marked.assign(H, 0);
    site.alts.clear();
    site.pads.clear();
    site.supporters.assign(1, {});
    site.snpSite = true;
    for (const VarEntry& e : entries) {
        // Marked even if the entry is dropped below: a haplotype with some other change here must
        // not count as support for REF.
        if (e.haplotype >= 0)
            site.marked[(size_t)e.haplotype] = 1;
        site.snpSite = site.snpSite && e.refLen == 1 && e.altLen == 1;
    }
    for (const VarEntry& e : entries) {
        // With given alleles m comes from them alone, so an assembled allele may have a longer
        // REF; its padding would be negative.
        if (e.altLen == 0 || (given && e.haplotype >= 0 && e.refLen > m))
            continue;
        const uint8_t* text = e.alt;
        int32_t len = e.altLen, pad = 0;
        if (e.word & kBreakendWords) {
            // Breakends keep their one REF base: never padded nor trimmed.
            const std::string bnd = breakendAllele(e, refText[0]);
            // Kept as an index because the text's address is taken after the inserts.
            const size_t at = alleleBuffer_.size();
            alleleBuffer_.insert(alleleBuffer_.end(), bnd.begin(), bnd.end());
            text = alleleBuffer_.data() + at;
            len = (int32_t)bnd.size();
            pad = -1;
        } else if (e.refLen != m || e.word != 0) {
            // Extends the allele with the reference bases it lacks: for m = 3 and REF ACG, a
            // change of A to T becomes TCG with pad 2. Entries with a non-zero word take their
            // first base from REF instead of ALT.
            pad = m - e.refLen;
            const size_t at = alleleBuffer_.size();
            alleleBuffer_.push_back(e.word != 0 ? e.ref[0] : e.alt[0]);
            alleleBuffer_.insert(alleleBuffer_.end(), e.alt + 1, e.alt + e.altLen);
            alleleBuffer_.insert(alleleBuffer_.end(), refText + e.refLen, refText + m);
            text = alleleBuffer_.data() + at;
            len = (int32_t)(alleleBuffer_.size() - at);
        }
        // Equal texts share one ALT, so several haplotypes with the same change become its joint
        // supporters.
        size_t k = 0;
        while (k < site.alts.size() &&
               !(site.alts[k].length == len && memcmp(site.alts[k].bases, text, (size_t)len) == 0))
            ++k;
        if (k == site.alts.size()) {
            // An assembled allele supports a given one but adds none of its own. It has to find
            // the given entry already in the list, so given entries must come first.
            if (given && e.haplotype >= 0)
                continue;
            site.alts.push_back(Allele{text, len, 0});
            site.pads.push_back(pad);
            site.supporters.emplace_back();
        }
        if (e.haplotype >= 0)
            site.supporters[k + 1].push_back(e.haplotype);
    }
    for (size_t h = 0; h < H; ++h)
        if (!site.marked[h])
            site.supporters[0].push_back((int)h);
}

// Reduces the clip by haplotype matrix to clip by allele, REF in column 0, and sums each real
// ALT's column into siteScores_. Returns the column count A, by which siteMatrix_ must be indexed.
size_t Haplotyper::Engine::siteAlleleMatrix(Locus p, int32_t m, const std::vector<ReadClip>& clips, size_t H,
                                            size_t real, bool gvcf, const SiteAlleles& site)
{
    const size_t n = clips.size(), A = site.alts.size() + 1;
    siteMatrix_.assign(n * A, 0.0);
    siteScores_.assign(site.alts.size(), 0.0);
    for (size_t r = 0; r < n; ++r) {
        double* out = siteMatrix_.data() + r * A;
        const double* row = matrix_.data() + r * H;
        if (!informativeForSite(clips[r], p, m)) {
            std::fill(out, out + A, std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        // Copying the value itself keeps its sign, so unused and poor clips remain
        // distinguishable.
        if (std::isnan(row[0])) {
            std::fill(out, out + A, row[0]);
            continue;
        }
        // An allele scores as its best supporting haplotype: scores -5, -3, -9 with REF on 0 and 2
        // and ALT on 1 give -5 and -3. An allele without supporters gets minus infinity.
        for (size_t a = 0; a <= real; ++a) {
            double v = -INFINITY;
            for (int h : site.supporters[a])
                v = std::max(v, row[h]);
            out[a] = v;
        }
        if (gvcf)
            out[A - 1] = nonRefLikelihood(out, real + 1);
        for (size_t a = 1; a <= real; ++a)
            siteScores_[a - 1] += out[a];
    }
    return A;
}

// Reduces the site to the ALTs picked by bestAltAlleles and returns the new column count.
// Supporters of dropped alleles are not moved to REF.
size_t Haplotyper::Engine::keepBestAlts(SiteAlleles& site, size_t n, size_t A)
{
    const std::vector<size_t> keep = bestAltAlleles(siteScores_, (size_t)param.max_alt_alleles);
    const size_t A2 = keep.size() + 1;
    // Packs the rows in place. From 5 columns to 3, row 1 is read at 5 to 9 and written at 3 to 5,
    // so its values are saved before writing; later rows are still untouched because A2 does not
    // exceed A.
    for (size_t r = 0; r < n; ++r) {
        const double* in = siteMatrix_.data() + r * A;
        double* out = siteMatrix_.data() + r * A2;
        const double refValue = in[0];
        std::vector<double> kept;
        for (size_t k : keep)
            kept.push_back(in[k + 1]);
        out[0] = refValue;
        std::copy(kept.begin(), kept.end(), out + 1);
    }
    siteMatrix_.resize(n * A2);
    std::vector<Allele> a2;
    std::vector<int32_t> p2;
    std::vector<std::vector<int>> s2{site.supporters[0]};
    for (size_t k : keep) {
        a2.push_back(site.alts[k]);
        p2.push_back(site.pads[k]);
        s2.push_back(site.supporters[k + 1]);
    }
    site.alts.swap(a2);
    site.pads.swap(p2);
    site.supporters.swap(s2);
    return A2;
}

void Haplotyper::Engine::siteGenotypeLikelihoods(const std::vector<ReadClip>& clips, size_t A)
{
    const int32_t P = table_->ploidy();
    const size_t n = clips.size();
    // Splits the clips by sample, leaving out rows whose column 0 is NaN. A sample without any row
    // gets an empty gl instead of likelihoods.
    for (size_t s = 0; s < gls_.size(); ++s) {
        siteRows_.clear();
        for (size_t r = 0; r < n; ++r)
            if (!std::isnan(siteMatrix_[r * A]) && sampleOfRead(*clips[r].read, walk_) == (int32_t)s)
                siteRows_.push_back(r);
        gls_[s].ploidy = P;
        if (siteRows_.empty())
            gls_[s].gl.clear();
        else
            alleleGenotypeLikelihoods(siteMatrix_.data(), A, siteRows_, P, gls_[s].gl);
    }
}

// Finds how many trailing reference bases all the padded ALTs share and can lose. Pads 3 and 1
// with m = 4 give 1. The start value m - 1 leaves REF at least one base, and breakends, with pad
// -1, take no part.
int32_t Haplotyper::Engine::commonTrim(const SiteAlleles& site, int32_t m, int32_t passing, bool& breakends) const
{
    int32_t trim = m - 1;
    bool anyPad = false;
    breakends = false;
    for (size_t k = 0; k < site.alts.size(); ++k) {
        breakends = breakends || (site.pads[k] < 0 && site.alts[k].length > 0);
        if (site.alts[k].bases == kNonRefAllele.bases || site.pads[k] < 0 || (passing > 0 && site.alts[k].length == 0))
            continue;
        trim = std::min(trim, site.pads[k]);
        anyPad = true;
    }
    return anyPad ? trim : 0;
}

// Walks the candidate sites of the trimmed window in position order and writes those that pass.
// The order inside a site matters: likelihoods and quality first, then the reference sites before
// it, then trimming and the record itself.
void Haplotyper::Engine::callSites(AssemblyTask& task, const std::vector<const Haplotype*>& haps, size_t refIndex,
                                   const VarMap& varmap, const std::vector<ReadClip>& clips,
                                   std::vector<ReadClip>& copies)
{
    static Timer* callTimer = getTimer("call_region");
    TimerScope t(callTimer);
    const bool gvcf = emitMode == VariantCallAlgo::EMIT_GVCF;
    const size_t H = haps.size(), n = clips.size();
    reserveAlleleTexts(task, varmap);
    std::unique_ptr<BuggyPhaser> phaser;
    if (param.phasing != 0) {
        // The phaser works on recordBuffer_, so records have to be held back until all sites are
        // known and all samples are phased.
        bufferRecords_ = true;
        phaser = std::make_unique<BuggyPhaser>((int32_t)H, (int32_t)refIndex, &recordBuffer_);
    }
    SiteAlleles site;
    for (auto it = varmap.lower_bound(task.trimmed.begin); it != varmap.end() && it->first < task.trimmed.end; ++it) {
        const Locus p = it->first;
        const std::vector<VarEntry>& entries = it->second;
        int32_t m = 0;
        // With given alleles only their REF lengths count, so a position that has none keeps m = 0
        // and is skipped.
        for (const VarEntry& e : entries)
            if (!given || e.haplotype < 0)
                m = std::max(m, e.refLen);
        if (m == 0 || p < refStart || p + (Locus)m > refEnd)
            continue;
        const uint8_t* refText = (const uint8_t*)refBases.data() + (p - refStart);
        collectSiteAlleles(entries, m, refText, H, site);
        if (site.alts.empty()) {
            if (emitMode == VariantCallAlgo::EMIT_ALL)
                emitReferenceOnly(p, refText, copies);
            continue;
        }
        const size_t real = site.alts.size();
        // The non-reference allele goes last, with pad 0 and no supporters, to keep the three
        // vectors parallel; real remembers how many ALTs come from entries.
        if (gvcf) {
            site.alts.push_back(kNonRefAllele);
            site.pads.push_back(0);
            site.supporters.emplace_back();
        }
        size_t A = siteAlleleMatrix(p, m, clips, H, real, gvcf, site);
        if (param.max_alt_alleles > 0 && site.alts.size() > (size_t)param.max_alt_alleles)
            A = keepBestAlts(site, n, A);
        siteGenotypeLikelihoods(clips, A);
        double qual = NAN;
        const Allele ref{refText, m, 0};
        const int32_t passing = computeQual(ref, site.alts, gls_, qual, emitMode,
                                            genotypeModel == VariantCallAlgo::MULTINOMIAL, site.snpSite, callConf,
                                            emitConf);
        // Given sites are written even when no allele passes.
        if (passing == 0 && !given)
            continue;
        if (gvcf && coveredTo_ == task.active.begin)
            activeConfidence(task, &clips);
        // Reference sites up to p must go out before the record at p.
        if (gvcf && coveredTo_ < p)
            coverReferenceSites(coveredTo_, p);
        // Clips that do not overlap [p, p + m) are blanked for the record. This waits until now
        // because the likelihoods and quality above were meant to include them. For p = 100 and m
        // = 2, a clip ending at 100 or starting at 102 is blanked.
        for (size_t r = 0; r < n; ++r) {
            int64_t b, e;
            projectedSpan(clips[r], b, e);
            if (e <= (int64_t)p || b >= (int64_t)p + m)
                siteMatrix_[r * A] = std::numeric_limits<double>::quiet_NaN();
        }
        bool breakends = false;
        const int32_t trim = commonTrim(site, m, passing, breakends);
        if (breakends)
            addBreakendHaplotypes(haps, site.alts, site.pads, site.supporters, siteMatrix_.data(), A, n);
        // Trimming only shortens the length: the padding sits at the end of the text, and the
        // first base stays.
        for (size_t k = 0; k < site.alts.size(); ++k)
            if (site.alts[k].bases != kNonRefAllele.bases && site.pads[k] >= 0 && site.alts[k].length > 0)
                site.alts[k].length = std::max(1, site.alts[k].length - trim);
        const Allele trimmedRef{refText, m - trim, 0};
        emitVariant(p, trimmedRef, site.alts, gls_, nullptr, &copies, siteMatrix_.data(), qual);
        // A three-base REF at 500 moves this to 503, so no reference site repeats its bases; the
        // maximum keeps an overlapping later site with a shorter REF from moving it back.
        coveredTo_ = std::max(coveredTo_, p + (Locus)trimmedRef.length);
        if (phaser)
            phaser->add(site.alts, site.supporters);
    }
    if (phaser) {
        for (const std::string& s : *samples)
            phaser->phase(s.c_str());
        // The phaser holds a pointer to recordBuffer_, so it goes before the flush empties that
        // buffer.
        phaser.reset();
        flushRecordBuffer();
    }
}

// Sets BNDHAP for the ALTs that are neither empty nor the non-reference allele. Those that are not
// breakends, or have no suitable haplotype, get an empty value.
void Haplotyper::Engine::addBreakendHaplotypes(const std::vector<const Haplotype*>& haps,
                                               const std::vector<Allele>& alts, const std::vector<int32_t>& pads,
                                               const std::vector<std::vector<int>>& supporters,
                                               const double* alleleMatrix, size_t columns, size_t reads)
{
    for (size_t k = 0; k < alts.size(); ++k) {
        const Allele& a = alts[k];
        if (a.length == 0 || a.bases == kNonRefAllele.bases)
            continue;
        if (pads[k] >= 0) {
            vc.setInfoF("BNDHAP", "%s", "");
            continue;
        }
        const int32_t h = pickBreakendHaplotype(k + 1, alleleMatrix, columns, reads, matrix_.data(), haps.size(),
                                                supporters[k + 1]);
        if (h < 0) {
            vc.setInfoF("BNDHAP", "%s", "");
            continue;
        }
        const Haplotype& hap = *haps[(size_t)h];
        // Leaves out a.length - 2 haplotype bases, at the front if the text starts with a dot,
        // else at the end. A 300-base haplotype and a text of 52 give 250 bases, from 50 or from
        // 0. If the range does not fit, the sequence stays empty but the CIGAR is still written.
        const int64_t length = (int64_t)hap.len + 2 - a.length;
        const int64_t offset = a.bases[0] == '.' ? a.length - 2 : 0;
        std::string value;
        if (length > 0 && offset >= 0 && offset + length <= (int64_t)hap.len)
            value.assign(hap.bases + offset, (size_t)length);
        vc.setInfoF("BNDHAP", "%s|%s", value.c_str(), cigarText(hap.cigar).c_str());
    }
}

// Writes a record without ALT for a given position that has no usable allele.
void Haplotyper::Engine::emitReferenceOnly(Locus p, const uint8_t* refText, std::vector<ReadClip>& copies)
{
    for (GenotypeLikelihoods& l : gls_)
        l.gl.clear();
    // computeQual does not run for such a site, so its outcome is set by hand: log10 posterior 0
    // is probability 1 for REF, and -1e6 is practically none for the rest.
    acResult = AlleleCountResult{};
    acResult.log10PosteriorRef = 0;
    acResult.log10PosteriorNonRef = -1e6;
    // No allele to tell apart: every read is uninformative.
    const std::vector<double> rows(copies.size(), std::numeric_limits<double>::quiet_NaN());
    emitVariant(p, Allele{refText, 1, 0}, {}, gls_, nullptr, &copies, rows.data(), NAN);
    coveredTo_ = std::max(coveredTo_, p + 1);
}
