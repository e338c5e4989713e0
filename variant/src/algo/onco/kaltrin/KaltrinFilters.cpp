// The read filters of the Kaltrin caller at one position: contamination
// downsampling, one read per overlapping pair, and the area information of a
// region. The work is the first tumor/normal haplotype caller's; what differs
// is said where it is done.
#include <cmath>
#include <cstdio>

#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

// A clip counts at the position only when all three bits are set, so tests compare the masked
// status with the whole mask rather than with zero.
constexpr int32_t kCounted = TNhaplotyperNovoBase::CLIP_PASS_BASE_FILTER | TNhaplotyperNovoBase::CLIP_INFORMATIVE |
                             TNhaplotyperNovoBase::CLIP_COVERS_SITE;

// contaminationDownsample knows only its own bit, while the code here sets and tests CLIP_ALLELE.
// If the two differed, the kept clips of a downsampled sample would look dropped.
static_assert(TNhaplotyperNovoBase::CLIP_ALLELE == kDownsampleKeptBit, "downsampling sets the kept bit");

} // namespace

// Alleles whose values lie within 1e-6 count as tied. downsampleForContamination passes the same
// margin as a separate constant, so the two must change together.
void TNhaplotyperNovoBase::findBestAndSecond(const double* values, int32_t count, int32_t& best, int32_t& second)
{
    bestTwoAlleles(values, count, 1e-6, best, second);
}

void TNhaplotyperNovoBase::downsampleForContamination(const Param& param, const Samples& samples,
                                                      const std::vector<ReadClip>& clips,
                                                      const std::vector<std::pair<std::string, int>>& alleles,
                                                      const std::vector<double>& likelihoods, int32_t flags,
                                                      std::vector<int32_t>& clipstatus)
{
    const bool trace = flags & 0x100;
    // The normal sample is done first, then the tumor, each with its own fraction. isTumorRead
    // puts every clip in exactly one of the two passes.
    for (const bool tumor : {false, true}) {
        DownsampleSample side;
        side.mask = kCounted;
        side.tumor = tumor;
        side.tumorIndex = samples.tumorIndex;
        side.fraction = tumor ? param.tumor_contamination_frac : param.normal_contamination_frac;
        side.mode = param.contamination_downsample_mode;
        side.tieMargin = 1e-6;   // findBestAndSecond's
        side.debug = trace;
        side.sampleName = tumor ? samples.tumorName : samples.normalName;
        // A fraction of 0 means there is nothing to remove, and the loop below marks the sample's
        // counted clips itself.
        if (side.fraction > 0) {
            contaminationDownsample(clips, likelihoods, (int32_t)alleles.size(), alleles, side, clipstatus);
            continue;
        }
        // Sets the bit that downsampling would have set for kept clips, so later code can read
        // CLIP_ALLELE the same way whether or not the sample was downsampled.
        for (size_t i = 0; i < clips.size(); ++i)
            if ((clipstatus[i] & kCounted) == kCounted && isTumorRead(clips[i].read, samples.tumorIndex) == tumor)
                clipstatus[i] |= CLIP_ALLELE;
    }
    if (!trace)
        return;
    fputs("read filtered by contamination downsample\n", stderr);
    for (size_t i = 0; i < clips.size(); ++i) {
        // Equal to kCounted only when all counting bits are set and CLIP_ALLELE is clear, which
        // picks the clips lost to downsampling and passes over those that never counted.
        if ((clipstatus[i] & (kCounted | CLIP_ALLELE)) != kCounted)
            continue;
        const ReadClip& c = clips[i];
        fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)i, c.read->qname, c.refStart + 1, c.readEnd - c.readStart,
                c.read->cigarString().c_str(), isTumorRead(c.read, samples.tumorIndex) ? 'T' : 'N');
    }
}

void TNhaplotyperNovoBase::call_region_removeOverlap(Locus pos, const std::vector<ReadClip>& clips,
                                                     const std::vector<double>& likelihoods, int32_t alleles,
                                                     int32_t tumorIndex, int32_t flags, std::vector<int32_t>& mate,
                                                     std::vector<int32_t>& clipstatus)
{
    // Of mates with equal likelihoods the earlier loses here; the other
    // caller keeps it.
    TNhaplotyper::removeOverlap(pos, clips, likelihoods, alleles, tumorIndex, flags, mate, clipstatus, true);
}

// Finds the clips that none of the haplotypes in order explains, takes their informative bit away,
// and leaves the counting and entropy to the other caller's routine. The bits are changed in a
// copy, so the caller's clipstatus stays as it was.
bool TNhaplotyperNovoBase::calc_area_info(const std::vector<Allele>& haplotypes, const std::vector<int32_t>& order,
                                          const std::vector<double>& likelihoods, const std::vector<ReadClip>& clips,
                                          const std::vector<int32_t>& clipstatus, AreaInfo& info, bool useTumor,
                                          bool useNormal, int32_t tumorIndex, bool trace)
{
    // The other caller assigns such a clip to its first haplotype; here no
    // haplotype is best, and the clip counts as a poor read.
    std::vector<int32_t> status = clipstatus;
    const size_t H = haplotypes.size();
    for (size_t i = 0; i < clips.size() && H > 0; ++i) {
        const double* row = likelihoods.data() + i * H;
        bool explained = false;
        // Only haplotypes listed in order are asked. With order 0 and 2, a row of -inf, -3, -inf
        // is unexplained although haplotype 1 has a finite value. A NaN also fails the comparison,
        // so the mark prefilterReads leaves in column 0 does not explain a clip.
        for (int32_t h : order)
            explained = explained || row[h] > -INFINITY;
        if (!explained)
            status[i] &= ~CLIP_INFORMATIVE;
    }
    std::vector<int32_t> reads;
    if (!TNhaplotyper::calc_area_info(haplotypes, order, likelihoods, clips, status, info, useTumor, useNormal,
                                      tumorIndex, &reads))
        return false;
    // Reached only when the area information was computed. The per-allele counts in reads are
    // gathered for this line alone.
    if (trace) {
        fprintf(stderr, "In calcEntropy, totReadCnt = %d, badReadCnt = %d, readCnt for alleles are : ",
                info.totalReads, info.poorReads);
        for (int32_t n : reads)
            fprintf(stderr, "%d ", n);
        // The constant is the natural logarithm of 2, the entropy of reads split evenly between
        // two alleles.
        fprintf(stderr, ", Entropy = %f , Base entropy for diploidy is %f\n", info.entropy, 0.6931471805599453);
    }
    return true;
}
