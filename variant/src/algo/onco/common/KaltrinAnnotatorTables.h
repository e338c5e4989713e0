// What the annotator sets of the two tumor/normal haplotype callers
// (TNhaplotyper and Kaltrin) share: four key tables, the tandem-repeat scan
// with its INFO keys, the read-offset medians, and the per-read
// pair-orientation and base-quality annotations over a view of the site
// both callers' contexts implement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "base/Contig.h"

inline constexpr AnnotationKey kTNnovoPositionKeys[] = {
    {ANNOTATION_INFO, "MEDIAN_LEFT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {ANNOTATION_INFO, "MEDIAN_RIGHT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {ANNOTATION_INFO, "MAD_LEFT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read and "
     "the variant\""},
    {ANNOTATION_INFO, "MAD_RIGHT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the variant and the right end of "
     "the tumor read\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

inline constexpr AnnotationKey kTNnovoOxoGKeys[] = {
    {ANNOTATION_FORMAT, "ALT_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {ANNOTATION_FORMAT, "ALT_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {ANNOTATION_FORMAT, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {ANNOTATION_FORMAT, "REF_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {ANNOTATION_FORMAT, "REF_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

inline constexpr AnnotationKey kTNnovoQualSumKeys[] = {
    {ANNOTATION_FORMAT, "QSS", "R", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

inline constexpr AnnotationKey kTNnovoRepeatKeys[] = {
    {ANNOTATION_INFO, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {ANNOTATION_INFO, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {ANNOTATION_INFO, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

struct TNnovoTandemRepeat {
    int32_t unitLength = 0;
    std::string unit;
    int32_t refCount = 0;
    int32_t altCount = 0;
};

// How the reference after a site that lies at or past the reference window's
// end extends the unit: TNhaplotyper counts the (negative) distance to the
// window end, Kaltrin nothing.
enum class RepeatPastWindow { Negative, Zero };

// The tandem repeat that the indel ref -> alt adds or removes copies of, read
// against c's reference window after c.pos; when there is one, writes RU, STR
// and RPA (REF, then alt) through annotator and returns true.
bool annotateTandemRepeat(const Annotator& annotator, VariantContext& record, const AnnotationContext& c,
                          const Allele& ref, const Allele& alt, RepeatPastWindow pastWindow,
                          TNnovoTandemRepeat& out);

// The same, leaving the repeat in the caller context's repeatUnitLength,
// repeatUnit, refRepeatCount and altRepeatCount.
template <class Context>
void annotateTandemRepeat(const Annotator& annotator, VariantContext& record, Context& c, const Allele& ref,
                          const Allele& alt, RepeatPastWindow pastWindow)
{
    TNnovoTandemRepeat t;
    if (!annotateTandemRepeat(annotator, record, c, ref, alt, pastWindow, t))
        return;
    c.repeatUnitLength = t.unitLength;
    c.repeatUnit = t.unit;
    c.refRepeatCount = t.refCount;
    c.altRepeatCount = t.altCount;
}

// MEDIAN_LEFT_OFFSET and MAD_LEFT_OFFSET of the read offsets left of the
// site, MEDIAN_RIGHT_OFFSET and MAD_RIGHT_OFFSET of those right of it, as
// enabled, with their values; a side without offsets keeps -1 and writes
// nothing. The offsets are reordered.
void annotateReadOffsets(const Annotator& annotator, VariantContext& record, std::vector<uint64_t>& left,
                         std::vector<uint64_t>& right, double& medianLeft, double& madLeft, double& medianRight,
                         double& madRight);

// The reads of a site as the per-read annotations see them.
class SomaticReadSite {
public:
    // f(read, allele) for every read counted in output column col, with the
    // allele it supports (0 REF, k ALT k; -1 when no allele wins clearly).
    virtual void forCountedReads(size_t col, const std::function<void(const Read&, int32_t)>& f) const = 0;
    // Whether output column col holds the normal's reads.
    virtual bool isNormalColumn(size_t col) const = 0;

protected:
    ~SomaticReadSite() = default;
};

// ALT_F1R2, ALT_F2R1, REF_F1R2, REF_F2R1 and FOXOG of every column, as
// enabled, for ALT alt (1-based) among paired reads. FOXOG, the share of
// ALT reads on the pair read that oxidation of refBase shows on, needs an
// SNV (snv) with ALT reads; "." otherwise.
void annotatePairOrientation(const Annotator& annotator, VariantContext& record, const SomaticReadSite& site,
                             const std::vector<std::string>& samples, int32_t alt, bool snv, uint8_t refBase);

// QSS of every column, as enabled: the sums of the base qualities at pos of
// the reads supporting REF and ALT alt (1-based); trace prints each ALT
// read. The normal column's ALT sum goes to normalAltQualSum.
void annotateQualitySums(const Annotator& annotator, VariantContext& record, const SomaticReadSite& site,
                         const std::vector<std::string>& samples, int32_t alt, Locus pos, bool trace,
                         int32_t& normalAltQualSum);
