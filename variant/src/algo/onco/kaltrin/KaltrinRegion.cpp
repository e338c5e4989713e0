// The Kaltrin caller's work on one piece of an active region: reads,
// clips and given alleles of its window, assembly into haplotypes and
// trimming; then candidate events, read likelihoods, realignment of every
// clip to its best haplotype, the haplotype-BAM section, the area
// information and the hand-over to the calling of the region. The assembly,
// scoring and realignment are the first tumor/normal haplotype caller's.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <string_view>

#include "algo/annotator/AnnotationContext.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/onco/common/CallerBamWriter.h"
#include "algo/onco/common/CallerReadClips.h"
#include "algo/onco/common/GivenAlleleTrim.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HapRealign.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"

namespace {

// processPiece widens a piece by this much on both sides, and writeHapBam flushes the BAM section
// from the same distance before the piece start, so both uses must keep the same value.
constexpr Locus kMargin = 100;
// A clip left out before the PairHMM: the sign bit keeps its own MAPQ in the BAM.
const double kUnscored = -std::numeric_limits<double>::quiet_NaN();
// Any other NaN row writes MAPQ 0.
const double kNoMapq = std::numeric_limits<double>::quiet_NaN();

// Upper case only, so text has to go through upper() first. A symbolic or otherwise non-base
// allele fails here.
bool acgtn(char c)
{
    switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'N':
        return true;
    default:
        return false;
    }
}

std::string upper(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char is required: toupper has undefined behaviour for a negative char,
    // which any byte above 127 can be.
    for (char& c : out)
        c = (char)std::toupper((unsigned char)c);
    return out;
}

// A symbolic text ("<...>") as its one-byte code, any other text as it is.
std::string decodeSymbolic(std::string_view s)
{
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') {
        // Text whose code is null or zero stays as written; as an ALT its '<' then fails acgtn and
        // the allele is dropped.
        const uint8_t* code = encodeSymbolicAllele(s.data(), s.size());
        if (code && *code)
            return std::string(1, (char)*code);
    }
    return std::string(s);
}

} // namespace

// ---- given alleles

void TNhaplotyperNovoBase::GivenAlleles::add(Locus pos, std::string ref, std::string alt)
{
    // The VarEntry made below points into these two strings instead of owning text. texts must
    // therefore outlive sites and never move its elements; r is also still used after the second
    // push_back, so the container has to keep references valid while it grows.
    texts.push_back(std::move(ref));
    const std::string& r = texts.back();
    texts.push_back(std::move(alt));
    const std::string& a = texts.back();
    VarEntry e;
    e.haplotype = -1;
    e.ref = (const uint8_t*)r.data();
    e.refLen = (int32_t)r.size();
    e.alt = (const uint8_t*)a.data();
    e.altLen = (int32_t)a.size();
    // Marks a length change with a real ALT: A to AT gets kIndelWord, AT to GC gets 0. A site
    // entered with an empty ALT also gets 0, though its lengths differ.
    e.word = !a.empty() && r.size() != a.size() ? kIndelWord : 0;
    sites[pos].push_back(e);
}

// Adds one record's alleles to out. ALTs are judged one by one, so a symbolic one is dropped
// without losing its neighbours; when none is left the position is still kept, with an empty ALT.
void TNhaplotyperNovoBase::readGivenRecord(Locus pos, std::string_view refText, std::string_view altField,
                                           Locus windowEnd, GivenAlleles& out)
{
    std::string ref = upper(decodeSymbolic(refText));
    std::vector<std::string> alts;
    size_t from = 0;
    // The test is <= so that the field after a last comma is visited too. For "A,T" from runs 0,
    // 2, 4 and stops; for "A," the second round sees an empty field, which the test below
    // discards.
    while (from <= altField.size()) {
        const size_t comma = std::min(altField.find(',', from), altField.size());
        const std::string a = upper(decodeSymbolic(altField.substr(from, comma - from)));
        from = comma + 1;
        // all_of is true for an empty range, so the emptiness test is needed to keep an empty ALT
        // out.
        if (!a.empty() && std::all_of(a.begin(), a.end(), acgtn))
            alts.push_back(a);
    }
    if (ref.empty())
        return;
    if (alts.empty()) {
        // The sum is taken in 64 bits so that the largest position cannot wrap to 0 and pass. The
        // entry keeps one reference base and no ALT: givenHaplotypes builds nothing from it, but
        // it makes the allele set non-empty, so the piece is still processed.
        if ((uint64_t)pos + 1 <= windowEnd)
            out.add(pos, ref.substr(0, 1), std::string());
        return;
    }
    if (!trimGivenAlleles(ref, alts, pos, windowEnd))
        return;
    // Each entry needs a REF text of its own, so ref is copied on every round while the ALT can be
    // moved.
    for (std::string& a : alts)
        out.add(pos, ref, std::move(a));
}

// Collects the given records that start inside the piece. The lookup window runs on to windowEnd,
// so that alleles reaching past the piece can still be held against the end of the reference.
void TNhaplotyperNovoBase::Engine::loadGivenAlleles(const Interval& piece, Locus windowEnd, GivenAlleles& out)
{
    given->setWindow(std::min(winBegin_, piece.start), windowEnd);
    givenEvents_.clear();
    given->getEvents(piece.start, piece.end, givenEvents_);
    for (const VCFCache::Event* ev : givenEvents_) {
        // A record counts for the piece holding its start, with the end excluded, so two adjoining
        // pieces never both take it. Five columns are needed because column 4 is read next.
        if (ev->pos < piece.start || ev->pos >= piece.end || ev->count < 5)
            continue;
        const std::string_view filter(ev->column(4), ev->columnLength(4));
        if (filter != "." && filter != "PASS")
            continue;
        readGivenRecord(ev->pos, std::string_view(ev->column(1), ev->columnLength(1)),
                        std::string_view(ev->column(2), ev->columnLength(2)), windowEnd, out);
    }
}

// ---- assembly and likelihoods

void TNhaplotyperNovoBase::Engine::givenHaplotypes(const Interval& window, const Haplotype& refHap,
                                                   const GivenAlleles& givenAlleles, std::deque<std::string>& bases,
                                                   std::vector<std::unique_ptr<Haplotype>>& out)
{
    // Builds one haplotype per given allele by putting the allele into the window's reference. The
    // haplotypes point into bases, a deque, because its emplace_back leaves earlier strings where
    // they are; the caller must keep bases alive as long as out.
    const std::vector<char> paddedRef(refHap.bases, refHap.bases + refHap.len);
    const uint64_t hapEnd = (uint64_t)window.start + refHap.len;
    for (const auto& [pos, events] : givenAlleles.sites)
        for (const VarEntry& e : events) {
            // Skips entries without an ALT and those the reference haplotype does not cover in
            // full. With a window start of 1000 and 200 bases hapEnd is 1200, so a three-base REF
            // at 1198 would end at 1201 and is left out.
            if (e.altLen < 1 || pos < window.start || (uint64_t)pos + (uint64_t)e.refLen > hapEnd)
                continue;
            GivenAllele a;
            a.ref.assign((const char*)e.ref, (size_t)e.refLen);
            a.alt.assign((const char*)e.alt, (size_t)e.altLen);
            auto h = std::make_unique<Haplotype>();
            bases.emplace_back();
            buildGivenHaplotype(paddedRef, window.start, pos, a, bases.back(), h->cigar);
            h->bases = bases.back().data();
            h->len = bases.back().size();
            // The location is the reference span even when the allele changes the length; the
            // difference shows only in len and the cigar.
            h->loc = refHap.loc;
            out.push_back(std::move(h));
        }
}

// kmerSizes and fg are stored as pointers into param, so param must outlive the returned settings.
// The tools member is not set here; assemble_region adds it.
TNhaplotyper::RegionAssembly TNhaplotyperNovoBase::Engine::assemblySettings(const Param& param, int32_t flags,
                                                                           bool given)
{
    TNhaplotyper::RegionAssembly how;
    how.kmerSizes = &param.kmer_sizes;
    how.assembleMode = param.assemble_mode;
    how.resampleDepth = param.resample_depth;
    how.pruneFactor = param.prune_factor;
    how.minBaseQual = param.min_base_qual_asm;
    // A prune factor of 0 does not switch pruning off but selects the adaptive kind.
    how.adaptivePruning = param.prune_factor == 0;
    how.pruneInitErr = param.prune_init_err;
    how.pruneMinLod = param.prune_min_lod;
    how.pruneMinSeedLod = param.prune_min_seed_lod;
    how.pruneMaxVars = param.prune_max_variants;
    how.fg = &param.fg;
    how.verbosity = flags & 4;
    how.forceReadThreading = given;
    return how;
}

void TNhaplotyperNovoBase::Engine::assemble_region(const Interval& window, const Haplotype& refHap,
                                                   const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                                   int32_t depth, const GivenAlleles& givenAlleles)
{
    // The given haplotypes and their text last only for this call, so nothing stored in result may
    // go on pointing at them.
    std::deque<std::string> bases;
    std::vector<std::unique_ptr<Haplotype>> owned;
    givenHaplotypes(window, refHap, givenAlleles, bases, owned);
    std::vector<const Haplotype*> givenHaps;
    for (const auto& h : owned)
        givenHaps.push_back(h.get());
    TNhaplotyper::RegionAssembly how =
        assemblySettings(param, isDebugLocus(window.contig, window.start, window.end), !givenAlleles.empty());
    how.tools = tools_;
    TNhaplotyper::assembleReads(how, window, refHap, clips, givenHaps, result, depth);
}

void TNhaplotyperNovoBase::Engine::pairhmm(const Interval& region, const std::vector<Allele>& haps,
                                           const std::vector<ReadClip>& clips, int32_t flags,
                                           std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods)
{
    scoreClips(param, synMode_, normalIndex_, *caller_.pairHmm, ctx_->pool, region, haps, clips, flags, clipstatus,
               likelihoods);
}

void TNhaplotyperNovoBase::Engine::scoreClips(const Param& param, int32_t synMode, int32_t normalIndex,
                                              const PairHMM& hmm, thread_coop* pool, const Interval& region,
                                              const std::vector<Allele>& haps, const std::vector<ReadClip>& clips,
                                              int32_t flags, std::vector<int32_t>& clipstatus,
                                              std::vector<double>& likelihoods)
{
    // Both outputs are reset first, so every clip has a status and a zeroed row even if no scoring
    // follows. The matrix is laid out by clip: the scores of clip i start at i times the number of
    // haplotypes.
    clipstatus.assign(clips.size(), 0);
    likelihoods.assign(clips.size() * haps.size(), 0.0);
    if (haps.empty())
        return;
    // Runs before scoreReads, which receives the statuses and rows this step has filled in.
    prefilterReads(param, synMode, normalIndex, clips, clipstatus, likelihoods, haps.size());
    TNhaplotyper::scoreReads(hmm, pool, param.phmm_chunk_size, normalIndex, region, haps, clips, flags, clipstatus,
                             likelihoods);
}

// ---- realignment

int64_t TNhaplotyperNovoBase::Engine::realign(const std::vector<const Haplotype*>& haps,
                                              const std::vector<double>& likelihoods, std::vector<ReadClip>& clips,
                                              std::vector<std::unique_ptr<RealignedRead>>& out, const char* ref,
                                              Locus refStart, Locus refEnd)
{
    // A read ending on a deletion would claim reference it never covers.
    return TNhaplotyper::realignClips(haps, likelihoods, clips, out, ref, refStart, refEnd,
                                      /*dropTrailingDeletions=*/true);
}

// ---- one piece

void TNhaplotyperNovoBase::Engine::processPiece(const Interval& piece, int32_t depth)
{
    // Works through one piece from fetching to calling. Without a contig the margin alone sets the
    // upper limit. The start is compared before subtracting because Locus is unsigned: a piece at
    // 40 gets window start 0, one at 250 gets 150.
    const Locus contigEnd = ctx_->contig ? (Locus)ctx_->contig->end : piece.end + kMargin;
    Interval window{piece.contig, piece.start < kMargin ? 0 : piece.start - kMargin,
                    std::min(piece.end + kMargin, contigEnd)};
    std::vector<Read*> reads;
    if (fetchRegion(window, reads) > 0) {
        window.end = refEnd;
    } else {
        // When the fetch yields nothing the window is made empty instead of returning at once, so
        // that the depth track below is still advanced; the refBases test then ends the piece.
        reads.clear();
        refBases.clear();
        refStart = refEnd = window.start;
        window.end = window.start;
    }
    std::vector<ReadClip> clips;
    {
        static Timer* clipTimer = getTimer("clip_region");
        TimerScope t(clipTimer);
        std::vector<ReadClip> all;
        // The clamp comes before the narrowing to one byte; without it a setting of 300 would turn
        // into 44.
        makeReadClips(window.start, window.end, (uint8_t)std::clamp(param.min_base_qual, 0, 255), reads, all,
                      param.trim_flags);
        // The mapping-quality limit applies to the assembly clips only. calc_region receives the
        // full read list and makes its own clips from it.
        for (const ReadClip& c : all)
            if (c.read->qual >= param.min_map_qual)
                clips.push_back(c);
    }
    GivenAlleles givenAlleles;
    if (given) {
        loadGivenAlleles(piece, window.end, givenAlleles);
        // With given alleles in use, a piece that has none is skipped whole. The depth track must
        // still be moved on here, as this return passes by the usual call below.
        if (givenAlleles.empty()) {
            depthTrack_.discardAllBefore(piece.end);
            return;
        }
    }
    const int32_t flags = isDebugLocus(piece.contig, window.start, window.end);
    // Declared outside the if so that the lock lasts until the method returns and the piece's
    // later trace output stays under it. Nothing called from here on may take the same mutex again
    // in this thread, since std::mutex is not recursive.
    std::unique_lock<std::mutex> traceLock;
    if (flags >= 1) {
        traceLock = std::unique_lock<std::mutex>(haplotyperDebugMutex());
        // One call: the locus trace of other threads, written without the
        // lock, must not land inside the line.
        fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", piece.contig, piece.start + 1, piece.end, piece.contig,
                window.start + 1, window.end);
        if (flags & 2) {
            TNhaplotyper::dumpOrgReads(reads, normalIndex_);
            dumpReads(stderr, clips, normalIndex_);
        }
    }
    depthTrack_.discardAllBefore(piece.end);
    if (refBases.empty())
        return;
    Haplotype refHap;
    refHap.setReference(refBases.data(), refBases.size(), GenomeLoc{(int32_t)refStart, (int32_t)refEnd, piece.contig});
    AssemblyResultSet result;
    {
        static Timer* assembleTimer = getTimer("assemble_region");
        TimerScope t(assembleTimer);
        assemble_region(window, refHap, clips, result, depth, givenAlleles);
    }
    Interval active, padded;
    std::vector<Haplotype*> trimmed;
    {
        static Timer* trimTimer = getTimer("trim_region");
        TimerScope t(trimTimer);
        // Trimming works against the assembler's own reference haplotype when there is one, else
        // against the plain window reference.
        trimRegion(piece, result.refHaplotype ? *result.refHaplotype : refHap, result.haplotypes, active, padded,
                   trimmed);
    }
    // Takes ownership of the raw pointers that trimming returns, so they must come from new and
    // belong to nobody else. haps below only borrows them and is valid while owned lives.
    std::vector<std::unique_ptr<Haplotype>> owned(trimmed.begin(), trimmed.end());
    if (owned.empty())
        return;
    if (flags >= 1)
        fprintf(stderr, "#%s:%u-%u\n", piece.contig, active.start + 1, active.end);
    static Timer* calcTimer = getTimer("calc_region");
    TimerScope t(calcTimer);
    std::vector<const Haplotype*> haps(owned.size());
    for (size_t i = 0; i < owned.size(); ++i)
        haps[i] = owned[i].get();
    calc_region(piece, active, padded, refHap, haps, reads, givenAlleles, flags);
}

void TNhaplotyperNovoBase::Engine::trimRegion(const Interval& region, const Haplotype& refHap,
                                              const std::vector<Haplotype*>& haplotypes, Interval& active,
                                              Interval& padded, std::vector<Haplotype*>& trimmed)
{
    static const AssemblyTools realTools;
    // tools_, when set, stands in for the real trimming here just as it is handed to the assembly.
    const AssemblyTools& make = tools_ ? *tools_ : realTools;
    const GenomeLoc loc{(int32_t)region.start, (int32_t)region.end, region.contig};
    // Both spans start out as the region itself, so they hold a usable value whatever trimming
    // writes to them.
    GenomeLoc a = loc, p = loc;
    FILE* debug = isDebugLocus(region.contig, region.start, region.end) & 0x20 ? stderr : nullptr;
    make.trim(trimmer_, loc, 100, refHap, haplotypes, {}, a, p, trimmed, debug);
    active = Interval{region.contig, (Locus)a.start, (Locus)a.end};
    padded = Interval{region.contig, (Locus)p.start, (Locus)p.end};
}

void TNhaplotyperNovoBase::Engine::calc_region(const Interval& piece, const Interval& active,
                                               const Interval& padded, const Haplotype& refHap,
                                               const std::vector<const Haplotype*>& haps,
                                               const std::vector<Read*>& reads, GivenAlleles& givenAlleles,
                                               int32_t flags)
{
    if (dbsnp)
        dbsnp->setWindow(padded.start, padded.end);
    windowVcfCaches(cosmic_, padded.start, padded.end);
    windowVcfCaches(pon_, padded.start, padded.end);
    // The given alleles' own map is extended with the assembled events, so its entries may point
    // into givenAlleles.texts, which must stay alive until calling is done. Without given alleles
    // the map starts empty.
    VarMap& events = givenAlleles.sites;
    std::vector<Allele> alleles;
    {
        static Timer* buildTimer = getTimer("build_variants");
        TimerScope t(buildTimer);
        build_variants(refHap, haps, events, alleles, given != nullptr);
    }
    // Clips are cut anew to the padded span that trimming chose; those used for the assembly
    // covered the whole window and do not line up with these haplotypes.
    std::vector<ReadClip> clips;
    std::vector<int32_t> mates;
    {
        static Timer* clipTimer = getTimer("clip_region");
        TimerScope t(clipTimer);
        if (param.clip_by_minbq)
            makeTrimmedClipsWithMates(padded.start, padded.end, param.min_base_qual, param.trim_flags, reads, clips,
                                      mates);
        else
            makeReadClipsWithMates(padded.start, padded.end, reads, clips, mates);
        if (param.keep_overlap)
            resolveMateOverlaps(clips, 20, 255, 20);
    }
    if (flags & 0x20)
        dumpReads(stderr, clips, normalIndex_);
    std::vector<int32_t> status;
    std::vector<double> matrix;
    pairhmm(active, alleles, clips, flags, status, matrix);
    const size_t H = haps.size(), n = clips.size();
    // realign may change the clips it is handed, so it works on a copy. The untouched clips are
    // still needed by writeHapBam to write a read with its own alignment.
    std::vector<ReadClip> copy = clips;
    // Row i starts at i * H, so with three haplotypes clip 2 reads from index 6. The bit is or-ed
    // in to keep what scoring left in the status, and it must be set before writeHapBam tests it.
    for (size_t i = 0; i < n; ++i)
        if (TNhaplotyper::explainedRead(matrix.data() + i * H, H, clips[i].readEnd - clips[i].readStart,
                                        param.max_error_per_read))
            status[i] |= CLIP_INFORMATIVE;
    std::vector<std::unique_ptr<RealignedRead>> realigned;
    {
        static Timer* realignTimer = getTimer("realign");
        TimerScope t(realignTimer);
        realignFallbacks_ += realign(haps, matrix, copy, realigned, refBases.data(), refStart, refEnd);
    }
    std::vector<int32_t> order(H);
    std::iota(order.begin(), order.end(), 0);
    // Ranks haplotypes through an index list because the matrix columns follow the order of haps,
    // which must not change. Equal scores keep their order: 1, 5, 5 gives 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return haps[(size_t)a]->score > haps[(size_t)b]->score; });
    AreaInfo area, tumorArea, normalArea;
    const bool trace = flags & 0x100;
    // The short circuit skips the computation when there is no area file. The result is kept
    // because the line can be written only after call_region has supplied the phase span.
    const bool areaLine = parts_.areaFile && calc_area_info(alleles, order, matrix, copy, status, area, true, true,
                                                           tumorIndex_, trace);
    // The same figures split by sample, first with the tumor alone, then with the normal alone.
    // Without ann_entropy both stay default-constructed and are passed to call_region like that.
    if (param.ann_entropy) {
        calc_area_info(alleles, order, matrix, copy, status, tumorArea, true, false, tumorIndex_, trace);
        calc_area_info(alleles, order, matrix, copy, status, normalArea, false, true, tumorIndex_, trace);
    }
    // Written before call_region, which takes copy and status by non-const reference and so may
    // alter them.
    if (bamPart_ && !copy.empty())
        writeHapBam(piece, active, haps, clips, copy, realigned, matrix, status);
    if (flags & 0x10)
        TNhaplotyper::dumpHaplotypes(haps, copy, matrix, status, tumorIndex_, normalIndex_);
    int32_t phaseSpan = 0;
    {
        static Timer* callTimer = getTimer("call_region");
        TimerScope t(callTimer);
        call_region(active, refHap, reads, copy, alleles, tumorArea, normalArea, flags, mates, matrix, events, status,
                    phaseSpan);
    }
    if (areaLine) {
        area.phaseSpan = phaseSpan;
        TNhaplotyper::writeAreaLine(parts_.areaFile, active, area);
    }
}

// Makes no calls and sets only phaseSpan, so an area line written after it reports a span of 0.
void TNhaplotyperNovoBase::Engine::call_region(const Interval&, const Haplotype&, const std::vector<Read*>&,
                                               std::vector<ReadClip>&, const std::vector<Allele>&, const AreaInfo&,
                                               const AreaInfo&, int32_t, std::vector<int32_t>&,
                                               const std::vector<double>&, VarMap&, std::vector<int32_t>&,
                                               int32_t& phaseSpan)
{
    phaseSpan = 0;
}

void TNhaplotyperNovoBase::Engine::writeHapBam(const Interval& piece, const Interval& active,
                                               const std::vector<const Haplotype*>& haps,
                                               const std::vector<ReadClip>& clips, const std::vector<ReadClip>& copy,
                                               const std::vector<std::unique_ptr<RealignedRead>>& realigned,
                                               const std::vector<double>& matrix, const std::vector<int32_t>& status)
{
    // Taking the maximum first avoids unsigned wrap-around: a piece at 30 gives 100 - 100 = 0. The
    // result is the window start that processPiece worked out.
    bamPart_->flushBefore((int32_t)(std::max(piece.start, kMargin) - kMargin));
    const size_t H = haps.size();
    const std::string& stage = caller_.name();
    // Each haplotype record borrows the first clip's read as its template, so copy must not be
    // empty; calc_region checks that before the call.
    for (size_t j = 0; j < H; ++j)
        bamPart_->add(unpairedRecord(haplotypeRecord(*haps[j], *copy[0].read, active.start, active.end, j, stage)));
    for (size_t i = 0; i < copy.size(); ++i) {
        const double* row = matrix.data() + i * H;
        // A realigned record needs both a realignment and an informative clip. realigned must have
        // a slot for every clip, with null where there is none.
        if (realigned[i] && (status[i] & CLIP_INFORMATIVE)) {
            bamPart_->add(unpairedRecord(realignedRecord(*realigned[i], active.start, active.end, i, row, H, stage)));
            continue;
        }
        // The read's own alignment, cut to its clip: MAPQ 0 unless the
        // clip was left out before the likelihoods.
        ReadClip own = clips[i];
        RealignedRead read(own, true);
        // NaN in the first cell marks a clip left out of scoring. Reading it needs at least one
        // haplotype, which processPiece ensures by returning early on none. The chosen constant is
        // passed on as a row of length 1.
        const double* mapq = std::isnan(row[0]) ? &kUnscored : &kNoMapq;
        bamPart_->add(unpairedRecord(realignedRecord(read, active.start, active.end, i, mapq, 1, stage)));
    }
}
