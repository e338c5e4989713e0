// The engine of the Kaltrin caller: its construction and the small routines
// of region work (reference and read fetch, the read screen before
// likelihoods, read traces).
#include "algo/onco/TNnovo.h"

#include <cmath>
#include <limits>

#include "algo/AlgoReadCache.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"

// reads_ is a clone of the caller's read cache bound to this engine's context, and it stays null
// when the caller has no cache. fetchRegion depends on that: without a cache it still loads the
// reference but hands back an empty read list.
TNhaplotyperNovoBase::Engine::Engine(const AlgoContext& ctx, TNhaplotyperNovoBase& caller)
    : VariantCallAlgo::Engine(ctx, caller),
      param(caller.param),
      caller_(caller),
      tumorIndex_(caller.tumorIndex),
      normalIndex_(caller.normalIndex)
{
    if (caller.readCache)
        reads_.reset(caller.readCache->clone(&ctx));
}

TNhaplotyperNovoBase::Engine::~Engine() = default;

// Small variants are not called yet: the shard's part holds no records.
void TNhaplotyperNovoBase::Engine::exec(Locus, Locus end) { winBegin_ = end; }

// The reference comes first because its length decides which reads are asked for. A result of zero
// or less from the reference returns at once, before refBases, refStart, refEnd or reads change,
// so they then still describe the preceding region.
int64_t TNhaplotyperNovoBase::Engine::fetchRegion(const Interval& region, std::vector<Read*>& reads)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* readTimer = getTimer("fetch_region");
    int64_t n = 0;
    std::vector<char> bases(region.end > region.start ? region.end - region.start : 0);
    {
        TimerScope t(refTimer);
        n = bases.empty() ? 0 : ctx_->reference->fetch(region.contig, region.start, region.end, bases.data());
    }
    if (n <= 0)
        return n;
    // A fetch may deliver fewer bases than requested. For a region 100 to 200 with n = 60, the
    // buffer shrinks to 60 and refEnd becomes 160, so the reads below are fetched for 100 to 160
    // only.
    bases.resize((size_t)n);
    refBases.swap(bases);
    refStart = region.start;
    refEnd = region.start + (Locus)n;
    TimerScope t(readTimer);
    reads.clear();
    if (reads_)
        reads_->fetch(refStart, refEnd, reads);
    return (int64_t)reads.size();
}

// A clip that passes gets bit 1 in its class word. An excluded one gets NaN in the first cell of
// its row of H values, for example cell 6 for clip 2 with H = 3; its other cells and class word
// stay as they were.
void TNhaplotyperNovoBase::Engine::prefilterReads(const Param& param, int32_t normalIndex,
                                                  const std::vector<ReadClip>& records,
                                                  std::vector<int32_t>& classBits, std::vector<double>& likelihoods,
                                                  size_t H)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const Read& r = *records[i].read;
        const int32_t len = records[i].readEnd - records[i].readStart;
        const bool normal = r.readGroup && r.readGroup->sampleIndex == normalIndex;
        // The length test applies to both samples, whereas mapping quality and the flag bit
        // exclude only reads outside the normal. A read without a read group is treated as not
        // normal.
        const bool excluded =
            len < param.min_clip_len || (!normal && (r.qual < param.min_map_qual || (r.flagWord() & 0x10000)));
        if (excluded)
            likelihoods[i * H] = std::numeric_limits<double>::quiet_NaN();
        else
            classBits[i] |= 1;
    }
}

void TNhaplotyperNovoBase::Engine::runPairHMMChunk(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                                                   const std::vector<Allele>& haplotypes, double* matrix,
                                                   uint32_t first, uint32_t last, int32_t debug)
{
    static Timer* timer = getTimer("pairhmm");
    TimerScope t(timer);
    computeReadLikelihoods(hmm, clips, haplotypes, matrix, first, last, debug);
}

void TNhaplotyperNovoBase::Engine::dumpReads(FILE* out, const std::vector<ReadClip>& records, int32_t normalIndex)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const ReadClip& c = records[i];
        Read& r = *c.read;
        const bool normal = r.readGroup && r.readGroup->sampleIndex == normalIndex;
        fprintf(out, "R%d\t%c\t%s\t%u\t%d\t%d\t", (int)i, normal ? 'N' : 'T', r.qname ? r.qname : "",
                (unsigned)(c.refStart + 1), (int)r.qual, (int)r.flagWord());
        // Clamping to the read's own bases keeps both loops inside the buffers. A clip left empty
        // by it still gets its line, with no bases.
        const int32_t from = std::max(c.readStart, 0), to = std::min(c.readEnd, r.len);
        if (to > from)
            fwrite(r.getBases() + from, 1, (size_t)(to - from), out);
        // A first quality of 0xff is BAM's mark for absent qualities; the whole column, with its
        // tab, is then left out.
        const uint8_t* quals = r.len > 0 ? r.getQuals() : nullptr;
        if (quals && quals[0] != 0xff) {
            fputc('\t', out);
            for (int32_t k = from; k < to; ++k)
                fputc(quals[k] + 33, out);
        }
        fputc('\n', out);
    }
}
