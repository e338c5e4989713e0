// TNhaplotyper region flow: one piece of an active region is fetched,
// clipped and assembled into haplotypes, trimmed to its active region; the
// haplotypes' events are collected, the reads scored with the PairHMM and
// realigned to their best haplotype, written to the BAM output, and the
// region handed to the somatic test.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/onco/common/AssemblyTrace.h"
#include "algo/onco/common/CallerBamWriter.h"
#include "algo/onco/common/CallerReadClips.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/vcall/AssemblyDump.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HapRealign.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Assert.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Piece 1000-1300 is fetched and assembled as 900-1400. writeBam uses the same margin for its
// flush position, so the two belong together.
constexpr Locus kReadMargin = 100;
// Near ties of the realignment keep the earlier haplotype.
constexpr double kRealignTie = 0.0001;

// Prints the part of the read inside the clip, with its position turned from 0-based to 1-based.
// The flag column shows only the low 24 bits of the flag word.
void printClipLine(int index, const ReadClip& c, int32_t normalIndex)
{
    Read& r = *c.read;
    fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t%d\t", index, tumorNormalLetter(r, normalIndex), r.qname, c.refStart + 1,
            (int)r.qual, (int)(r.flagWord() & 0xffffff));
    fwrite(r.getBases() + c.readStart, 1, (size_t)(c.readEnd - c.readStart), stderr);
    const uint8_t* q = r.getQuals();
    // A first quality of 0xff marks a read stored without qualities, and the column is then left
    // out. Otherwise the values are printed with the usual offset of 33.
    if (q && q[0] != 0xff) {
        fputc('\t', stderr);
        for (int32_t o = c.readStart; o < c.readEnd; ++o)
            fputc(q[o] + 33, stderr);
    }
    fputc('\n', stderr);
}

void printClipList(const std::vector<ReadClip>& clips, int32_t normalIndex)
{
    for (size_t i = 0; i < clips.size(); ++i)
        printClipLine((int)i, clips[i], normalIndex);
}

} // namespace

// Splits the mode into bit 8, which selects the multi-k assembler for read threading, and a
// remainder that picks the assemblers. A remainder outside 0 to 4 selects neither of them, so
// assembleReads then adds no haplotypes.
AssemblerChoice TNhaplotyper::assemblerChoice(int32_t assembleMode, int32_t depth, int32_t resampleDepth)
{
    AssemblerChoice c;
    c.multiK = (assembleMode & 8) != 0;
    const int32_t m = assembleMode & ~8;
    if (m == 0) {
        c.readThreading = true;
    } else if (m == 1 || m == 4) {
        // Depth decides here. With resampleDepth 30, a depth of 40 selects the feature graph
        // alone. A depth of 20 selects read threading, and in mode 4 the feature graph may still
        // follow as a fallback.
        c.featureGraph = depth >= resampleDepth;
        c.readThreading = !c.featureGraph;
        c.featureFallback = !c.featureGraph && assembleMode == 4;
    } else if (m == 2) {
        c.featureGraph = true;
    } else if (m == 3) {
        // Both assemblers run in this mode, read threading first, and they share one result set.
        c.readThreading = c.featureGraph = true;
    }
    return c;
}

// Carries one piece from the fetch to the call. The filtered clips made here serve only the
// assembly and the trace; the full pieceReads_ goes on to callHaplotypes, which cuts its own clips
// over the trimmed region. The piece ends without a call if there is no reference or if trimming
// leaves no haplotypes.
void TNhaplotyper::Engine::calcPiece(const Interval& piece, int32_t depth)
{
    // The test keeps the unsigned subtraction from wrapping near the contig's start: a piece
    // starting at 60 gets a window from 0.
    const Locus wb = piece.start > kReadMargin ? piece.start - kReadMargin : 0;
    const Locus we = std::min<Locus>(piece.end + kReadMargin, (Locus)ctx_->contig->end);
    const Interval window{piece.contig, wb, we};
    pieceReads_.clear();
    if (fetchRegion(window, pieceReads_) < 1)
        return;
    std::vector<ReadClip> clips;
    {
        static Timer* clipTimer = getTimer("clip_region");
        TimerScope t(clipTimer);
        std::vector<ReadClip> all;
        // The clips end at refEnd, the end of the reference actually loaded, and not at the end
        // asked for. The quality limit is clamped before the cast, since a value such as 300 would
        // otherwise become 44.
        makeReadClips(wb, refEnd, (uint8_t)std::clamp(param.clip_min_base_qual, 0, 255), pieceReads_, all,
                      (uint32_t)param.clip_flags);
        for (const ReadClip& c : all)
            if (c.read->qual >= param.clip_min_map_qual)
                clips.push_back(c);
    }
    const int32_t d = debugFlags(window);
    std::unique_lock<std::mutex> debugLock;
    if (d > 0) {
        // The lock lives until calcPiece returns, so the whole trace of one piece, including
        // assembly, scoring and calling, stays together when several threads are tracing. Pieces
        // without a debug level do not take it.
        debugLock = std::unique_lock<std::mutex>(haplotyperDebugMutex());
        // One call: the locus trace of other threads, written without the
        // lock, must not land inside the line.
        fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", piece.contig, piece.start + 1, piece.end, piece.contig, wb + 1,
                refEnd);
        if (d & 2) {
            dumpOrgReads(pieceReads_, normalIndex_);
            printClipList(clips, normalIndex_);
        }
    }
    Haplotype refHap;
    refHap.setReference(refBases.data(), refBases.size(), GenomeLoc{(int32_t)refStart, (int32_t)refEnd, piece.contig});
    AssemblyResultSet result;
    {
        static Timer* assembleTimer = getTimer("assemble_region");
        TimerScope t(assembleTimer);
        assembleRegion(Interval{piece.contig, refStart, refEnd}, refHap, clips, result, depth);
    }
    Interval active, padded;
    std::vector<Haplotype*> trimmed;
    {
        static Timer* trimTimer = getTimer("trim_region");
        TimerScope t(trimTimer);
        // The assembler's own reference haplotype is preferred. If the assembly left none, the one
        // covering the fetched window stands in for it.
        trimRegion(piece, result.refHaplotype ? *result.refHaplotype : refHap, result.haplotypes, active, padded,
                   trimmed);
    }
    std::vector<std::unique_ptr<Haplotype>> owned;
    // Takes over the raw pointers from the trimmer, so the early return below frees them as well.
    for (Haplotype* h : trimmed)
        owned.emplace_back(h);
    if (owned.empty())
        return;
    if (d > 0)
        fprintf(stderr, "#%s:%u-%u\n", piece.contig, active.start + 1, active.end);
    static Timer* calcTimer = getTimer("calc_region");
    TimerScope t(calcTimer);
    // These are plain views into owned, in the same order. That order becomes the column order of
    // the likelihood matrix, and owned has to outlive the call.
    std::vector<const Haplotype*> haps(owned.size());
    for (size_t i = 0; i < owned.size(); ++i)
        haps[i] = owned[i].get();
    callHaplotypes(piece, active, padded, refHap, haps, pieceReads_);
}

void TNhaplotyper::Engine::assembleRegion(const Interval& window, const Haplotype& refHap,
                                          const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                          int32_t depth)
{
    // Only the fields set here come from the parameters; the others, such as the adaptive pruning
    // settings, keep the defaults of RegionAssembly. Only bit 4 of the debug level is passed on.
    RegionAssembly how;
    how.kmerSizes = &param.kmer_sizes;
    how.assembleMode = param.assemble_mode;
    how.resampleDepth = param.resample_depth;
    how.pruneFactor = param.prune_factor;
    how.minBaseQual = param.min_base_qual;
    how.fg = &param.fg;
    how.tools = tools_;
    how.verbosity = debugFlags(window) & 4;
    assembleReads(how, window, refHap, clips, {}, result, depth);
}

// Runs the chosen assemblers one after the other on the same result set. It works from its
// arguments alone and not from engine state, so what an engine wants to influence has to go into
// how.
void TNhaplotyper::assembleReads(const RegionAssembly& how, const Interval& window, const Haplotype& refHap,
                                 const std::vector<ReadClip>& clips, const std::vector<const Haplotype*>& given,
                                 AssemblyResultSet& result, int32_t depth)
{
    const int32_t v = how.verbosity & 4;
    FILE* verbose = v ? stderr : nullptr;
    AssemblerChoice choice = assemblerChoice(how.assembleMode, depth, how.resampleDepth);
    // Given haplotypes are handed over only through the read threading path, so they switch it on
    // and rule out the feature graph, whatever mode and depth chose. The multi-k choice is kept.
    if (!given.empty() || how.forceReadThreading) {
        choice.readThreading = true;
        choice.featureGraph = choice.featureFallback = false;
    }
    Logger& log = TNhaplotyper::logger();
    if (v)
        traceAssemblyStart(log, window, refHap, clips.size(), choice);
    static const AssemblyTools realTools;
    // A caller can supply its own assembler factory; a null pointer means the default one.
    const AssemblyTools& make = how.tools ? *how.tools : realTools;
    // Without k-mer sizes there is nothing to thread with, and the smallest size below could not
    // be taken from an empty list. The step is then skipped.
    if (choice.readThreading && how.kmerSizes && !how.kmerSizes->empty()) {
        const int32_t minK = *std::min_element(how.kmerSizes->begin(), how.kmerSizes->end());
        std::unique_ptr<AssemblerBase> assembler;
        // The multi-k assembler receives only the smallest k and fixed pruning values, so the
        // adaptive pruning settings in how have no effect on this branch.
        if (choice.multiK) {
            std::unique_ptr<MultiKmerAssembler> mk = make.multiKmer(minK);
            mk->maxIndelLength = 100;
            mk->maxHapCnt = 128;
            mk->maxNonPathVertices = 500;
            mk->dp = 10;
            mk->realignInnerClips = false;
            mk->iterativeCigar = true;
            mk->removeIsoPaths = false;
            mk->danglingKmerCount = 20;
            mk->adaptivePruning = false;
            mk->pruneInitErr = 0.001;
            mk->pruneMinLod = 1.0;
            mk->pruneMinSeedLod = 4.0;
            mk->pruneMaxVars = 100;
            mk->regionSize = -1;
            assembler = std::move(mk);
        } else {
            // This assembler gets the whole list of k-mer sizes and takes its pruning settings
            // from how.
            std::unique_ptr<HCLocalAssembler> hc = make.readThreading(how.kmerSizes);
            hc->maxPathsPerGraph = 128;
            hc->recoverDanglingBranches = true;
            hc->minDanglingBranchLength = 0;
            hc->singleSampleCapacity = 1;
            hc->adaptivePruning = how.adaptivePruning;
            hc->pruneInitErr = how.pruneInitErr;
            hc->pruneMinLod = how.pruneMinLod;
            hc->pruneMinSeedLod = how.pruneMinSeedLod;
            hc->pruneMaxVars = how.pruneMaxVars;
            assembler = std::move(hc);
        }
        // These settings are common to both kinds and are made through the base class, after the
        // branch-specific ones and before the read list is built.
        assembler->debugGraphOutput = false;
        assembler->verbosity = v;
        assembler->minBaseQuality = how.minBaseQual;
        assembler->pruneFactor = how.pruneFactor;
        assembler->maxPruneFactor = 15;
        assembler->anchorLength = 0;
        std::unique_ptr<GRAPH::ReadSequenceList> list =
            assembler->getReadSequenceList(clips, refHap, given, verbose, minK);
        assembler->runLocalAssembly(*list, refHap, result);
        if (v) {
            log.log(Logger::kInfo, "after local assembler, got %d haplotypes on %s:%d-%d", (int)result.haplotypes.size(),
                    window.contig, (int)window.start, (int)window.end);
            listMatchingHaps(*list, result);
            listHapEvaluation(*list, result, refHap);
            log.log(Logger::kInfo, "after hc assembler, got %d haplotypes on %s:%d-%d", (int)result.haplotypes.size(),
                    window.contig, (int)window.start, (int)window.end);
        }
    }
    // The fallback runs when read threading left fewer than two haplotypes, that is, no pair to
    // tell apart. If read threading was skipped for lack of k-mer sizes, an empty result set meets
    // this condition as well.
    if (choice.featureGraph || (choice.featureFallback && result.haplotypes.size() < 2))
        featureGraphPass(make, how.fg, v, refHap, clips, result, log, window);
    if (v)
        listAssembledHaplotypes(result, refHap);
}

// Finds the sites where the haplotypes differ from the reference and builds the allele list for
// the PairHMM. The alleles point into the haplotypes' bases without copying them, so they are
// valid only as long as the haplotypes live.
void TNhaplotyper::Engine::collectEvents(const Haplotype& refHap, const std::vector<const Haplotype*>& haps,
                                         VarMap& events, std::vector<Allele>& alleles)
{
    // The window's reference joins the list last, so the indices stay.
    std::vector<const Haplotype*> withRef = haps;
    withRef.push_back(&refHap);
    constexpr int32_t kAllEventTypes = 1 | 2 | 8;
    // haps.size() is the index of the window reference just appended. With 5 haplotypes they keep
    // the indices 0 to 4 and the reference is 5.
    collectCandidateSites(withRef, haps.size(), nullptr, kAllEventTypes, events);
    alleles.clear();
    // One allele per haplotype in the same order, so an allele index, a haplotype index and a
    // matrix column mean the same thing. The appended window reference gets no allele.
    for (const Haplotype* h : haps)
        alleles.push_back(Allele{(const uint8_t*)h->bases, (int32_t)h->len, h->isRef ? (uint32_t)PHMM_HAP_REF : 0u});
}

// Fills a matrix with one row per read and one column per haplotype: the value for read r and
// haplotype h is at r * H + h. With 3 haplotypes, read 2 occupies entries 6 to 8.
void TNhaplotyper::Engine::pairhmm(const Interval& region, const std::vector<Allele>& haps,
                                   const std::vector<ReadClip>& reads, int32_t d, std::vector<int32_t>& clipstatus,
                                   std::vector<double>& likelihoods)
{
    clipstatus.assign(reads.size(), 0);
    likelihoods.assign(reads.size() * haps.size(), 0.0);
    if (haps.empty())
        return;
    // This has to come before the scoring. A row whose first value is NaN afterwards belongs to a
    // read that is not used, and scoreReads, explainedRead and realignClips recognise it by that
    // value.
    markUsableReads(haps, reads, clipstatus, likelihoods);
    scoreReads(*stage_.pairHmm, ctx_->pool, param.phmm_chunk_size, normalIndex_, region, haps, reads, d, clipstatus,
               likelihoods);
}

void TNhaplotyper::scoreReads(const PairHMM& hmm, thread_coop* pool, int32_t chunkSize, int32_t normalIndex,
                              const Interval& region, const std::vector<Allele>& haps,
                              const std::vector<ReadClip>& reads, int32_t d, const std::vector<int32_t>& clipstatus,
                              std::vector<double>& likelihoods)
{
    const size_t n = reads.size(), H = haps.size();
    if (H == 0)
        return;
    if (d & 0x10) {
        fputs("reads after filtering:\n", stderr);
        for (size_t ir = 0; ir < n; ++ir) {
            if (std::isnan(likelihoods[ir * H])) {
                // The two marks of an unused read must agree: a NaN row may not carry the base
                // filter flag.
                ALWAYS_ASSERT(!(clipstatus[ir] & CLIP_PASS_BASE_FILTER));
                continue;
            }
            printClipLine((int)ir, reads[ir], normalIndex);
        }
    }
    // Zero or less means the work is not split, and the pool is then withheld from the computation
    // below.
    const int64_t perChunk = pairHmmChunkReads(chunkSize, n, H, pool != nullptr);
    if (d & 8) {
        fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", region.contig, region.start, region.end, (unsigned long)n,
                (unsigned long)H);
        // The chunk count is rounded up: 250 reads at 100 per chunk give (250 + 99) / 100 = 3.
        if (perChunk > 0)
            fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", region.contig, region.start,
                    region.end, (unsigned long)n, (unsigned long)H,
                    (unsigned long)(((int64_t)n + perChunk - 1) / perChunk));
    }
    static Timer* phmmTimer = getTimer("pairhmm");
    TimerScope t(phmmTimer);
    computeReadLikelihoodsInChunks(hmm, reads, haps, likelihoods.data(), perChunk > 0 ? pool : nullptr, chunkSize,
                                   (d & 8) ? -1 : 0);
}

void TNhaplotyper::Engine::markUsableReads(const std::vector<Allele>& haps, const std::vector<ReadClip>& reads,
                                           std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods)
{
    markUsable(param, normalIndex_, reads, haps.size(), clipstatus, likelihoods);
}

// Tells whether at least one haplotype accounts for the read. The allowance is 4 per expected
// error, with one error for each started 50 bases, capped at maxErrors. A clip of 140 bases gives
// ceil(2.8) = 3 errors and a limit of -12, so a best value of -10 passes and -13 fails; with
// maxErrors 2 the limit is -8.
bool TNhaplotyper::explainedRead(const double* row, size_t H, int32_t clipLength, double maxErrors)
{
    if (H == 0 || std::isnan(row[0]))
        return false;
    const double limit = -4.0 * std::min(std::ceil(0.02 * clipLength), maxErrors);
    return *std::max_element(row, row + H) >= limit;
}

// A later haplotype wins only if it beats the best so far by more than kRealignTie. For -5.0,
// -4.99995 and -4.0 the second is a near tie and is passed over, and index 2 is returned. The
// result is -1 for an empty row or one holding only NaN or negative infinity.
int32_t TNhaplotyper::bestRealignHaplotype(const double* row, size_t H)
{
    int32_t best = -1;
    double value = -INFINITY;
    for (size_t h = 0; h < H; ++h)
        if (row[h] > value + kRealignTie) {
            value = row[h];
            best = (int32_t)h;
        }
    return best;
}

// Adds the misfits of each piece to the shard's count, which done() reports and clears.
void TNhaplotyper::Engine::realign(const std::vector<const Haplotype*>& haps, const std::vector<double>& likelihoods,
                                   std::vector<ReadClip>& clips, std::vector<std::unique_ptr<RealignedRead>>& out)
{
    failedRealignments_ += realignClips(haps, likelihoods, clips, out, refBases.data(), refStart, refEnd);
}

// Moves each usable clip onto the alignment of its best haplotype and returns the number of
// misfits. out runs parallel to clips, with a null entry where a read was not realigned. Changed
// clips point to reads owned by out, so out must be kept as long as the clips are used.
int64_t TNhaplotyper::realignClips(const std::vector<const Haplotype*>& haps, const std::vector<double>& likelihoods,
                                   std::vector<ReadClip>& clips, std::vector<std::unique_ptr<RealignedRead>>& out,
                                   const char* ref, Locus refStart, Locus refEnd, bool dropTrailingDeletions)
{
    const size_t H = haps.size();
    // Clearing first frees the reads of an earlier call; resizing alone would keep old entries
    // that this call may skip.
    out.clear();
    out.resize(clips.size());
    int64_t misfits = 0;
    if (H == 0)
        return 0;
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::OVERHANG_CLIP);
    for (size_t r = 0; r < clips.size(); ++r) {
        const double* row = likelihoods.data() + r * H;
        if (std::isnan(row[0]))
            continue;
        const int32_t h = bestRealignHaplotype(row, H);
        if (h < 0)
            continue;
        // The work is done on a copy, so a clip whose realignment yields no read keeps its
        // original read and bounds.
        ReadClip copy = clips[r];
        if (realignClip(sw, *haps[(size_t)h], h, copy, ref, refStart, refEnd, out[r], dropTrailingDeletions) ==
            RealignOutcome::Misfit)
            ++misfits;
        if (out[r]) {
            clips[r] = copy;
            clips[r].read = out[r].get();
        }
    }
    return misfits;
}

// Calls one trimmed region. The order is fixed by the data: the events and alleles come from the
// haplotypes, the matrix needs the alleles, and realignment needs the matrix. The somatic test
// then takes the realigned clips together with the statuses and the matrix.
void TNhaplotyper::Engine::callHaplotypes(const Interval& piece, const Interval& active, const Interval& padded,
                                          const Haplotype& refHap, const std::vector<const Haplotype*>& haps,
                                          const std::vector<Read*>& reads)
{
    if (dbsnp)
        dbsnp->setWindow(padded.start, padded.end);
    // All the caches are set to the padded region, the same range over which the clips are cut
    // below.
    windowVcfCaches(cosmic_, padded.start, padded.end);
    windowVcfCaches(pon_, padded.start, padded.end);
    VarMap events;
    {
        static Timer* buildTimer = getTimer("build_variants");
        TimerScope t(buildTimer);
        collectEvents(refHap, haps, events, alleles_);
    }
    std::vector<ReadClip> clips;
    std::vector<int32_t> mates;
    {
        static Timer* clipTimer = getTimer("clip_region");
        TimerScope t(clipTimer);
        // Both branches start again from all fetched reads, so a read left out of the assembly for
        // its mapping quality can still be scored here. They differ in whether low-quality bases
        // are trimmed with clip_min_base_qual.
        if (!param.clip_by_minbq)
            makeReadClipsWithMates(padded.start, padded.end, reads, clips, mates);
        else
            makeTrimmedClipsWithMates(padded.start, padded.end, param.clip_min_base_qual, CLIP_PAIRED_ALIGNED, reads,
                                      clips, mates);
    }
    const int32_t d = debugFlags(active);
    if (d & 32)
        printClipList(clips, normalIndex_);
    std::vector<int32_t> status;
    pairhmm(active, alleles_, clips, d, status, matrix_);
    const size_t H = haps.size(), n = clips.size();
    // A second list is needed because realignment may replace the reads and bounds of its clips,
    // while the read lengths for explainedRead are still taken from the clips that were scored.
    std::vector<ReadClip> realignedClips = clips;
    std::vector<std::unique_ptr<RealignedRead>> realigned;
    {
        static Timer* realignTimer = getTimer("realign");
        TimerScope t(realignTimer);
        realign(haps, matrix_, realignedClips, realigned);
    }
    // Unused reads have a NaN row, for which explainedRead returns false, so they do not get this
    // flag.
    for (size_t i = 0; i < n; ++i)
        if (explainedRead(matrix_.data() + i * H, H, clips[i].readEnd - clips[i].readStart, param.max_error_per_read))
            status[i] |= CLIP_MATCH_HAPLOTYPE;
    std::vector<int32_t> order(H);
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices by falling score and leaves the haplotypes themselves in place, since the
    // matrix columns depend on their order. Scores 3, 7, 3 give the order 1, 0, 2, with equal
    // scores staying in input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return haps[(size_t)a]->score > haps[(size_t)b]->score; });
    AreaInfo area;
    // The statistics are computed only when an area file is open. The line is written at the end,
    // because its phase span is known only after call_region.
    const bool areaLine = parts_.areaFile && calc_area_info(alleles_, order, matrix_, realignedClips, status, area, true,
                                                      true, tumorIndex_);
    // The clip list must not be empty, as writeBam takes the first clip's read for the haplotype
    // records.
    if (bamPart_ && !realignedClips.empty())
        writeBam(piece, active, haps, realignedClips, realigned);
    if (d & 16)
        dumpHaplotypes(haps, realignedClips, matrix_, status, tumorIndex_, normalIndex_);
    int32_t phaseSpan = 0;
    {
        static Timer* callTimer = getTimer("call_region");
        TimerScope t(callTimer);
        call_region(active, reads, realignedClips, alleles_, d, mates, matrix_, events, status, phaseSpan);
    }
    if (areaLine) {
        area.phaseSpan = phaseSpan;
        writeAreaLine(parts_.areaFile, active, area);
    }
}

void TNhaplotyper::Engine::writeBam(const Interval& piece, const Interval& active,
                                    const std::vector<const Haplotype*>& haps, const std::vector<ReadClip>& clips,
                                    const std::vector<std::unique_ptr<RealignedRead>>& realigned)
{
    // The position is the start of the window from which this piece's reads were fetched, or 0
    // near the contig's start where the unsigned subtraction would wrap.
    bamPart_->flushBefore((int32_t)(piece.start > kReadMargin ? piece.start - kReadMargin : 0));
    const size_t H = haps.size();
    for (size_t i = 0; i < H; ++i)
        bamPart_->add(
            unpairedRecord(haplotypeRecord(*haps[i], *clips[0].read, active.start, active.end, i, stage_.name())));
    // The haplotype records come first, then one record per clip with its row of the matrix. The
    // entries of realigned and the matrix rows share the clip's index, so none of the three may be
    // reordered or filtered on its own.
    for (size_t r = 0; r < clips.size(); ++r) {
        if (realigned[r]) {
            bamPart_->add(unpairedRecord(realignedRecord(*realigned[r], active.start, active.end, r,
                                                         matrix_.data() + r * H, H, stage_.name())));
            continue;
        }
        // The read's own alignment, cut to its clip.
        ReadClip copy = clips[r];
        // Wraps the unrealigned read so that both cases go through realignedRecord. The wrapper
        // lives only for this turn of the loop.
        RealignedRead own(copy, true);
        bamPart_->add(unpairedRecord(
            realignedRecord(own, active.start, active.end, r, matrix_.data() + r * H, H, stage_.name())));
    }
}

void TNhaplotyper::writeAreaLine(FILE* out, const Interval& region, const AreaInfo& area)
{
    // Only the start is shifted, turning the 0-based half-open region into 1-based inclusive
    // positions: 999-1300 is printed as 1000 and 1300. The two fractions are of totalReads.
    fprintf(out, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", region.contig, (int)region.start + 1,
            (int)region.end, area.totalReads, area.diploidReads, area.poorReads,
            (double)area.diploidReads / area.totalReads, (double)area.poorReads / area.totalReads, area.entropy,
            area.haplotypeCount, area.phaseSpan);
}

void TNhaplotyper::dumpOrgReads(const std::vector<Read*>& reads, int32_t normalIndex)
{
    fputs("org reads\n", stderr);
    listRegionReads(reads, normalIndex);
}

void TNhaplotyper::dumpHaplotypes(const std::vector<const Haplotype*>& haps, const std::vector<ReadClip>& clips,
                                  const std::vector<double>& matrix, const std::vector<int32_t>& status,
                                  int32_t tumorIndex, int32_t normalIndex)
{
    for (const Haplotype* h : haps) {
        fprintf(stderr, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1, (unsigned long)h->len,
                h->cigar.toString().c_str());
        fwrite(h->bases, 1, h->len, stderr);
        fputc('\n', stderr);
    }
    const size_t H = haps.size();
    // Tumor reads are listed in the first pass and all others in the second, where reads without a
    // read group also appear. Within a pass the clip order is kept, and the printed index is the
    // matrix row.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < clips.size(); ++i) {
            Read& r = *clips[i].read;
            const bool tumor = r.readGroup && r.readGroup->sampleIndex == tumorIndex;
            // Only reads flagged as explained by a haplotype are listed, so the flags must be set
            // in status before this is called.
            if (!(status[i] & CLIP_MATCH_HAPLOTYPE) || tumor != (pass == 0))
                continue;
            fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)i, r.qname, clips[i].refStart + 1,
                    clips[i].readEnd - clips[i].readStart, r.cigarString().c_str(), tumorNormalLetter(r, normalIndex));
            for (size_t h = 0; h < H; ++h)
                fprintf(stderr, "\t%f", matrix[i * H + h]);
            fputc('\n', stderr);
        }
}
