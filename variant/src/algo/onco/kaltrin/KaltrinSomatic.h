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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Contig.h"

class AnnotationContextTNnovo;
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
// stay). context: its result fields as the caller starts them; it keeps
// what the annotators leave there.
void annotateSite(const SiteAnnotationInputs& in, VariantContext& record, AnnotationContextTNnovo& context);

// Whether a record of cache starts exactly at pos (scratch: the caller's).
bool hasRecordStartingAt(VCFCache& cache, Locus pos, std::vector<const VcfEvent*>& scratch);

// ---- the pass test of a site

// Alternate i (1-based) passes on A: TLOD >= minTumorLod and, with a
// normal, NLOD >= minNormalLod.
bool passesSomaticTest(const TNInfo& A, size_t i, bool withNormal, double minTumorLod, double minNormalLod);
// The alternates that pass on A (all with a given-alleles file), with
// requireMark only among those whose length (the pass mark) is not 0; the
// others get length 0. Returns how many pass; callIndex: the last (0-based),
// -1 when none.
int32_t countPassingAlleles(const TNInfo& A, std::vector<Allele>& alts, bool withNormal, bool given,
                            double minTumorLod, double minNormalLod, bool requireMark, int32_t& callIndex);

// ---- the records of one region

// What region calling keeps of one emitted call besides its VariantContext.
struct TNCallRecord {
    int32_t normalAltCount = 0;
    double tlod = 0, tlodMargin = 0, tlodLowmq = 0;
    double tumorFraction = 0, tumorFractionLowmq = 0;
    double nlod = 0, nlodMargin = 0, nlodLowmq = 0, nlodf = 0, nlodfLowmq = 0;
    double normalFraction = 0, normalFractionLowmq = 0;
    int32_t tumorDepth = 0, tumorDepthLowmq = 0, normalDepth = 0, normalDepthLowmq = 0;
    int32_t tumorAltHC = 0, normalAltHC = 0, tumorAltHCLowmq = 0, normalAltHCLowmq = 0;
    int32_t normalAltQualSum = 0;
    int32_t ecnt = 0, minEd = 0, maxEd = 0;   // minEd and maxEd 0 for a lone record
    double pv = 0, pv2 = 0, pvLowmq = 0, pvLowmq2 = 0;
    bool dbsnp = false;
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0, altRepeatCount = 0;
    std::set<std::string> filters;
};

// QUAL from tlodMargin = TLOD - min_tumor_lod and, with a normal,
// nlodMargin = NLOD - its threshold: -10 log10 of the odds a / (a + 1)
// (with b: (a + b) / (a + 1 + b)), a = 10^-tlodMargin, b = 10^-nlodMargin;
// 10 x tlodMargin when that underflows to 0, and 0 when a or b overflows.
double somaticQual(double tlodMargin, bool withNormal, double nlodMargin);

// ECNT, MIN_ED and MAX_ED of records whose starts are ascending.
void eventDistances(const std::vector<int32_t>& starts, std::vector<TNCallRecord*>& records);

// PV and PV2 (and their low-mapping-quality twins) of a record: Fisher's
// two-sided test of (tumor depth, normal depth; tumor alternates, normal
// alternates), the alternates from the fractions, then the
// high-confidence counts.
void fisherValues(TNCallRecord& record);

// Whether synthetic modes 2 to 4 keep a record, computing its Fisher values
// where the mode asks for them (fisherDone tells).
bool keepSyntheticRecord(TNCallRecord& record, int32_t synMode, bool withNormal, bool given, bool& fisherDone);

// The family of the synthetic thresholds (0 snv, 1 snv on chrX, 2 indel,
// 3 indel on chrX): chrX by the names "X", "x", "chrX", "chrx"; snv when
// REF and ALT have the same length.
int32_t synFamily(std::string_view contig, int32_t refLength, int32_t altLength);

// The filter the first applying rule of synthetic mode 4 gives a record
// (row: the 14 thresholds of its family), or null.
const char* synFamilyFilter(const TNCallRecord& record, const double* row, bool withNormal);

// The FILTER column of an emitted record: its names joined to those the
// record already has (ordered by name), "PASS" when there are none.
void setEmittedFilters(VariantContext& record, const std::set<std::string>& names);
