// The somatic arithmetic of one candidate site of the Kaltrin caller: the
// high-confidence read counts of an alternate allele, the haplotypes the
// reads support, the tumor/normal likelihoods and allele fractions
// (TNInfo), the dbSNP identifier, the germline-at-risk test and the
// hand-over of a call to the caller's annotators. Everything here works on
// the clips of one region and the site's likelihood rows (one row of
// alts + 1 log10 values per clip, the reference first; a NaN first value
// marks a clip nobody uses) and keeps no state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Contig.h"

class Annotator;
class VCFCache;
class VCFHeader;
class VariantContext;
struct Allele;
struct ReadClip;
struct VcfEvent;

// The clips of a site with their likelihood rows. A clip is the tumor's
// when its read group's sample index is tumorIndex; every other clip is the
// normal's. normalIndex is -1 for a run without a normal.
struct SiteRows {
    const std::vector<ReadClip>* clips = nullptr;
    const std::vector<int32_t>* status = nullptr;   // one clip status word per clip
    const double* rows = nullptr;                    // clips x (alts + 1)
    int32_t alts = 0;
    int32_t tumorIndex = -1;
    int32_t normalIndex = -1;
};

// The tumor/normal likelihood record of a site for one read class.
struct TNInfo {
    int32_t besti = 0, bestj = 0;          // the normal's best diploid genotype
    int32_t informative = 0;               // tumor clips with a clear best allele (mode 1)
    std::vector<double> fraction;          // per alternate: tumor allele fraction
    std::vector<int32_t> refSupport;       // per alternate (mode 0)
    std::vector<int32_t> altSupport;       // per alternate
    std::vector<double> tumorGLs;          // alts + 1, the background first
    std::vector<double> normalGLs;         // alts + 1, the reference first
    std::vector<double> normalGLFs;        // alts + 1, at the floored tumor fraction

    // Everything zero, sized for alts alternate alleles.
    void reset(int32_t alts);
};

// Indexes of the nine high-confidence counts of calcAltRefCnt.
enum AltRefCount : int32_t {
    TUMOR_ALT_HC = 0,
    TUMOR_REF_HC = 1,
    NORMAL_ALT = 2,
    NORMAL_REF = 3,
    NORMAL_ALT_HC = 4,
    NORMAL_REF_HC = 5,
    TUMOR_DEPTH_HC = 6,
    NORMAL_DEPTH = 7,
    NORMAL_DEPTH_HC = 8,
};
using AltRefCounts = std::array<int32_t, 9>;

// The high-confidence counts of alternate altIndex (0-based). A read's
// margin is La - L0 (triallelic: best minus second best of its row, its
// side the reference or this alternate by its best allele). The tumor's
// reads (any status) set the significance threshold sig = max(mean margin
// of its clear alternate reads x marginFactor, 0.1) and count at |margin| >=
// sig; the normal's reads with every bit of mask count at 0.1 (triallelic:
// above 0.2) and again at sig. Nothing of the normal without one. Trace
// bit 256: the threshold, each alternate read and the totals on stderr.
void calcAltRefCnt(const SiteRows& site, int32_t mask, int32_t altIndex, double marginFactor, int32_t trace,
                   bool triallelic, AltRefCounts& counts);

// Marks in selection (H entries, all 0) the haplotypes the reads support:
// first every haplotype that is the unique best of at least m reads, then
// greedily the one best for most reads not yet explained while that is at
// least m. matrix: R rows of H log10 likelihoods; a NaN first value skips a
// row; values within 1e-6 of a row's maximum are all best.
void selectHaplotypesByReadSupport(int32_t R, int32_t H, const double* matrix, std::vector<int32_t>& selection,
                                   int32_t m);

// Adds the clips whose status holds every bit of mask into info (reset for
// site.alts first): the normal's best genotype, the tumor background, the
// support and fractions (mode 0: per alternate at a 0.1 margin; mode 1: by
// the best allele of clear reads) and the three likelihood columns, the
// tumor fraction floored at tumorLodMinAf, the normal-at-tumor-fraction
// column at normalLodfMinAf. Pair-merged clips are left out of the sums; a
// normal clip of MAPQ 0 counts only in normalGLFs. Flag bit 0x100: traces.
void calcTNInfo(const SiteRows& site, int32_t mask, int32_t mode, int32_t flags, double tumorLodMinAf,
                double normalLodfMinAf, TNInfo& info);

// The ID and INFO flag DB of record from the first dbSNP record starting at
// pos with this REF and one ALT equal to alt (symbolic texts compared by
// their code). Nothing without a cache. scratch: the caller's event vector.
void setDbsnpId(VCFCache* dbsnp, std::vector<const VcfEvent*>& scratch, Locus pos, VariantContext& record,
                std::string_view ref, std::string_view alt);

// A dbSNP record starts at pos and no COSMIC record does. Flag bit 0x100:
// the three answers on stderr.
bool isGermlineAtRisk(VCFCache* dbsnp, const std::vector<std::unique_ptr<VCFCache>>& cosmic,
                      std::vector<const VcfEvent*>& scratch, Locus pos, int32_t flags);

// What the caller's annotators leave for the region caller.
struct SiteAnnotation {
    int32_t normalAltQualSum = 0;
    int32_t normalAltDepth = 0;
    double readOffsetStats[4] = {-1.0, -1.0, -1.0, -1.0};
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0;
    int32_t altRepeatCount = 0;
};

// One call handed to the annotators.
struct SiteAnnotationInputs {
    const char* contig = nullptr;
    Locus pos = 0;
    Locus refStart = 0, refEnd = 0;
    const std::vector<char>* refBases = nullptr;   // [refStart, refEnd)
    const std::vector<ReadClip>* clips = nullptr;
    std::vector<double>* rows = nullptr;            // the site rows; changed, see annotateSite
    const std::vector<Allele>* alts = nullptr;      // the site's alternates
    const std::vector<int32_t>* status = nullptr;
    int32_t altIndex = 0;
    const Allele* ref = nullptr;
    int32_t tumorIndex = -1, normalIndex = -1;
    const std::vector<std::string>* samples = nullptr;
    const std::vector<int32_t>* sampleReadIndex = nullptr;
    const std::vector<int32_t>* readSampleColumn = nullptr;
    VCFHeader* header = nullptr;
    const std::vector<Annotator*>* annotators = nullptr;
};

// Runs every annotator on record for alternate altIndex: the rows of clips
// without the annotate bit get a NaN first value (in place), the other
// alternates are passed with length 0 (a copy: the site's own pass marks
// stay). Returns the annotators' results in out (which starts as built).
void annotateSite(const SiteAnnotationInputs& in, VariantContext& record, SiteAnnotation& out);
