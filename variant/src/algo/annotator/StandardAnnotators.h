// The standard annotators every VCF-writing caller can enable by key name.
// Each reads one site's AnnotationContext and appends its enabled keys to
// the record; each keeps all working data on the stack, so one instance
// serves every walker thread at once. Their builders register in the order
// of the standard set (StandardAnnotators.cpp).
//
// Three ways of finding reads recur: the pileup of a pileup-based caller
// (reads sorted by start), the region's clips with a row of per-read allele
// likelihoods of a haplotype-based caller, or neither, when joint genotyping
// finishes values it merged into the record. A read supports an allele when
// its best likelihood beats the second best by more than 0.2; a NaN with a
// clear sign bit in a row's REF cell marks a read the model could not use,
// one with the sign bit set a read a tumor/normal caller excluded.
//
// Written numbers go through base/NumberFormat. A Number=1 key without a
// value is left out; a Number=A key writes "." for an allele without one
// (and is left out when no allele has one).
#pragma once

#include <cstdint>
#include <vector>

#include "algo/annotator/Annotator.h"

// AN, AC, AF, MLEAC, MLEAF of the called genotypes and the allele-count model.
class AlleleCountAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static const AnnotationKey keyTable[];
};

// DP, UDP, MQ, QD and AS_MQ, AS_QD; in gVCF output the raw RAW_MQandDP and
// AS_RAW_MQ instead of MQ and AS_MQ, and the header line of FORMAT MIN_DP.
class CoverageAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    // Swaps the finished and the raw keys by output kind, then the base step.
    void addHeader(VCFHeader* header) override;
    // "DP", "UDP": sums; "RAW_MQandDP": RMS; "AS_RAW_MQ": per-allele sums;
    // "MQ", "RAW_MQ", "QD", "AS_QD": null; others: median.
    static Annotator::RawData* newRawData(const char* key);
    static const AnnotationKey keyTable[];
};

// NCC and the mean and deviation of GQ (CCC has a header line only).
class GQStatAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static const AnnotationKey keyTable[];
};

// InbreedingCoeff and AS_InbreedingCoeff from ten diploid called samples on,
// ExcessHet from one on.
class InbreedingAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static const AnnotationKey keyTable[];
};

// MQ0: the used reads with mapping quality 0.
class MQZeroAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static Annotator::RawData* newRawData(const char* key);
    static const AnnotationKey keyTable[];
};

// Rank-sum z-scores of ALT against REF reads (base quality, clipping,
// mapping quality, read position), their allele-specific forms (raw value
// histograms in gVCF output), ReadPosEndDist and NBQ.
class RankSumAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    // Swaps AS_ and AS_RAW_ keys by output kind, then the base step.
    void addHeader(VCFHeader* header) override;
    // "AS_RAW_..." keys: value histograms; others: median.
    static Annotator::RawData* newRawData(const char* key);
    static const AnnotationKey keyTable[];

    // Negative: continuity correction towards larger z. Read-only after
    // creation; each call hands the test its own copy.
    int32_t continuityDirection = -1;
};

// FS, SOR, AS_FS, AS_SOR and FORMAT SB, SAC; in gVCF output the raw SB and
// AS_SB_TABLE instead of the statistics.
class StrandBiasAnnotator : public Annotator {
public:
    StrandBiasAnnotator(const AnnotationKey* keys, bool gvcfMode);
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    // Swaps the statistics and the raw tables by output kind, then the base step.
    void addHeader(VCFHeader* header) override;
    // "AS_SB_TABLE": per-allele forward/reverse sums; others: median.
    static Annotator::RawData* newRawData(const char* key);
    static const AnnotationKey keyTable[];

    // Reads a table is scaled down to before Fisher's exact test.
    int32_t tableSizeTarget = 200;

private:
    // SNPs with a pileup: tables of all usable bases and of those with good
    // base and mapping quality; the less significant test counts.
    void annotatePileup(VariantContext& record, AnnotationContext& context) const;
    // With read likelihoods: reads go to the allele they support.
    void annotateReads(VariantContext& record, AnnotationContext& context) const;
    // Joint genotyping: from the merged raw allele table and the samples' SB.
    void annotateRecord(VariantContext& record, AnnotationContext& context) const;
};

// RU, RPA and STR for indels that add or remove copies of a repeated unit.
class TandemRepeatAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static const AnnotationKey keyTable[];
};

// GC: GC percentage of the engine's whole reference window (so it follows
// the caller's windows, not a neighbourhood of the site).
class GCContentAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static const AnnotationKey keyTable[];
};

// Per-sample medians of the reads supporting each allele: MFRL (fragment
// length, every allele), MBQ, MPOS, MMQ (every ALT). Needs per-read allele
// likelihoods.
class MedianMetricsAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static Annotator::RawData* newRawData(const char* key);
    static const AnnotationKey keyTable[];
};

// Entropy of the assignment of the reads at the site to haplotypes.
class EntropyAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static Annotator::RawData* newRawData(const char* key);
    static const AnnotationKey keyTable[];
};

// Mann-Whitney z-score of the alt values against the ref values (exact for
// both sizes below 10, else the normal approximation with tie and continuity
// correction); NaN when either list is empty, 0 when all values tie.
double rankSumScore(const int32_t* direction, const std::vector<int32_t>& alt, const std::vector<int32_t>& ref);

// One-sided exact test of Hardy-Weinberg equilibrium against too many
// heterozygotes, with half weight on the observed count, for the counts
// {homozygous first allele, heterozygous, homozygous second allele}; the two
// homozygous counts are put in ascending order in place.
double excessHetPValue(int32_t genotypeCounts[3]);
