// The joint fit of the tumor/normal copy-number stage: the copy-ratio and the
// allele-fraction models fitted on one segment list, posterior summaries of
// every segment's copy ratio and minor allele fraction, merging of similar
// neighbours, and the segment and parameter files.
#pragma once

#include "algo/cnv/AllelicFractionModeller.h"
#include "algo/cnv/CopyNumberSampler.h"
#include "algo/cnv/CopyRatioModeller.h"
#include "algo/cnv/SegmentRecord.h"
#include "base/java_random.h"

#include <cstdint>
#include <string>
#include <vector>

class AllelicFraction;

class ACNVModeller {
public:
    // The list is copied; data is kept by reference.
    ACNVModeller(const std::vector<SegmentRecord>& segments, AllelicFraction& data, int32_t copyRatioSamples,
                 int32_t copyRatioBurnIn, int32_t alleleFractionSamples, int32_t alleleFractionBurnIn);
    ACNVModeller(const ACNVModeller&) = delete;
    ACNVModeller& operator=(const ACNVModeller&) = delete;
    virtual ~ACNVModeller() = default;

    // Both chains from the same generator state, so a fit depends on the
    // segment list and the data only; replaces both summary lists.
    void fit();
    // Neighbours of one contig whose summaries are similar in both models
    // merged, each against the growing merged record.
    void mergeSimilarSegments(double copyRatioK, double alleleFractionK);
    // path.seg, path.af.param and path.cr.param, all or none. RuntimeError
    // "Failed to open file <path>" when one cannot be created.
    void writeOutputs(const std::string& path, const std::string& sample, const std::string& owner) const;

    std::vector<SegmentRecord> segments;
    AllelicFraction& alleleData;
    JavaUtil::Random state{42};
    int32_t copyRatioSamples;
    int32_t copyRatioBurnIn;
    int32_t alleleFractionSamples;
    int32_t alleleFractionBurnIn;
    std::vector<PosteriorSummary> copyRatioSummaries;
    std::vector<PosteriorSummary> alleleFractionSummaries;
    CopyRatioModeller copyRatio;
    AllelicFractionModeller alleleFraction;
};
