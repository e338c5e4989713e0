// UMI error correction by matching: the UMI groups of a cluster are merged,
// smaller into larger, when their UMIs lie within the allowed distance.
// The absolute mode chooses how candidate parents are found:
//   90..99      minimizer index (long UMIs, mismatches and indels); 90: only
//               groups of one member look for a parent
//   10 and up   segment (pigeonhole) index when the distance is 1 with no
//               indels and no strand suffix
//   otherwise   the whole cluster is one candidate run
// and how a run is resolved: a mode ending in 1 joins each tree of
// parent links into its root; any other mode gives singletons (groups of
// one member) to the largest matching group (a negative mode never to
// another singleton).
//
// Groups are ordered by (segment key, member count, UMI bytes, UMI length);
// "larger" means later in that order, and a group only ever moves into a
// larger one. Results do not depend on the pool or its thread count.
#pragma once

#include "algo/umi/BarcodeECCModel.h"
#include "readdata/filters/BarcodeDistance.h"

#include <cstdint>

// Tuning switches of the matching, read once per process from the
// environment: "umi_ecc_mm_klen", "umi_ecc_mm_w", "subgroup_by_seg_stepsize",
// "subgroup_coop_grpsize", "subgroup_coop_stepsize" (base-10 integers).
struct MatchTuning {
    int32_t kmerLength = 15;            // minimizer k, 1..31
    int32_t window = 5;                 // minimizer window, at least 1
    int32_t segmentStep = 1000;         // segment chunk size on the pool
    int32_t coopGroupSize = 500;        // runs at least this large use the pool
    int32_t coopStepSize = 50000;       // comparisons per pool task
    // Runs of at least this many groups find one-substitution parents in a
    // hash of the packed UMIs instead of comparing with every larger group
    // (Hamming distance 1, no strand suffix); not read from the
    // environment. The families are the same either way.
    int32_t neighbourIndexRun = 64;

    static const MatchTuning& fromEnvironment();
};

class BarcodeECCModelByMatch : public BarcodeECCModelBase {
public:
    // maxDist: "umi_ecc_dist" (or |"umi_ecc_lev_dist"| when that is set);
    // levDist: indel allowance, 0 for Hamming distance only. inner, when
    // given, corrects UMIs first; it is not owned.
    BarcodeECCModelByMatch(std::string umiTag, int32_t maxDist, int32_t levDist, int32_t mode,
                           BarcodeECCModelBase* inner = nullptr,
                           const MatchTuning& tuning = MatchTuning::fromEnvironment());
    ~BarcodeECCModelByMatch() override;

    void init() override;
    const char* correct(const char* umi) const override;
    const char* correctDual(const char* value, std::string& buffer) const override;
    // Families of in after correction, untagged members first. corrected,
    // when given, receives a record per merged group (in merge order); pool
    // may be null. A UMI above 64 bases throws RuntimeError "<stage>: Cannot
    // support barcode length more than 64bp"; the minimizer modes refuse a
    // k outside 1..31 or a window below 1 the same way.
    void groupPaired(const PairedReadCluster& in, PairedReadClusterArray& out, std::deque<ReadAndEd>* corrected,
                     thread_coop* pool) const override;
    void groupSingle(const SingleReadCluster& in, SingleReadClusterArray& out, std::deque<ReadAndEd>* corrected,
                     thread_coop* pool) const override;

    int32_t maxDist() const { return maxDist_; }
    int32_t levDist() const { return levDist_; }
    int32_t mode() const { return mode_; }
    const BarcodeDistanceParams& distanceParams() const { return params_; }
    const MatchTuning& tuning() const { return tuning_; }

private:
    template <class Cluster, class Member>
    void group(const Cluster& in, std::deque<Cluster>& out, std::deque<ReadAndEd>* corrected,
               thread_coop* pool) const;

    int32_t maxDist_;
    int32_t levDist_;
    int32_t thirdParam_ = 1;
    int32_t mode_;
    BarcodeDistanceParams params_;
    BarcodeECCModelBase* inner_;
    MatchTuning tuning_;
};

// Word s of a UMI packed 2 bits per base in W-base words into out[1], the
// other words into out[0], each shifted in 16 bits at a time (exact for
// W 4 and 8; wider words overlap). False, out untouched, when there is no
// word s. W must be at least 4.
bool packSegmentKey(uint64_t out[2], const uint8_t* packed, uint64_t bytes, int s, int W);
