// Hybrid-selection (capture) accounting: how many reads and bases land on
// the baits, near them (within the near distance) or away from them, the
// per-base depth of every target region, and why aligned bases were left
// out of that depth. TargetMetric counts and summarises; HsMetric adds the
// library size, the penalties and the two output tables. The shared records
// below are built once by the stage and only read while reads are counted.
#pragma once

#include "algo/metrics/ReadMetrics.h"
#include "readdata/reference/IntervalList.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct HsMetricOptions {
    int32_t near_distance = 250;
    int32_t min_map_qual = 20;
    int32_t min_base_qual = 20;
    bool clip_overlapping_reads = true;
    int16_t coverage_cap = 200;
};

// Per contig, targets sorted by start that neither overlap nor touch and are
// not empty. A target's address is its key in the depth maps, the same in
// every accumulator, so it must not move while accumulators exist.
using TargetsByContig = std::map<std::string, std::vector<IntervalList::Target>>;

struct BaitSetInfo {
    std::string baitSetName;
    int64_t baitTerritory = 0;
    int64_t targetTerritory = 0;
    int64_t genomeSize = 0;
    // Per contig, one GC fraction per target, in the order of the contig's targets.
    std::map<std::string, std::vector<double>> targetGc;
};

using DepthByTarget = std::unordered_map<const IntervalList::Target*, std::vector<int16_t>>;

// Empties out, then appends the targets of one contig whose span, widened by
// -pad on each side, shares a position with [start, end). cursor (stored
// back) skips the targets that end before start; it never moves back, so the
// calls of one cursor must come in non-decreasing start.
void collectOverlappingTargets(Locus start, Locus end, const std::vector<IntervalList::Target>& targets,
                               int32_t& cursor, int32_t pad, std::vector<const IntervalList::Target*>& out);
// The reference positions of a read at or beyond its mate's start, which the
// left mate of an overlapping pair gives up: aligned bases from the mate
// start on, plus every insertion (0) and deletion of a block ending after
// the mate start. 0 unless the mate is mapped on the read's contig, and for
// the right mate (of two that start together, the first of pair). A negative
// total (impossible for valid reads) is printed as an error and returned.
int32_t countMateOverlapBases(const Read& read);
// end = the read's alignment end - overlap when overlap > 0 and the read
// starts before its mate; otherwise end is left.
void clippedAlignmentEnd(const Read& read, int32_t overlap, Locus& end);

class TargetMetric : public ReadMetrics {
public:
    // The shared records must outlive the accumulator. Depth maps start
    // empty, both histograms with coverage_cap + 1 zero entries.
    TargetMetric(const HsMetricOptions* options, const BaitSetInfo* info, const TargetsByContig* targets,
                 int64_t targetCount, const TargetsByContig* baits, int64_t baitCount);

    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    // Counts one read; the mate argument is not consulted (clipping uses the
    // read's own mate position). Reads of one contig must arrive in
    // non-decreasing position.
    void handleReadPair(Read* read, Read* mate, const std::string& refBases, Locus refStart) override;
    // Adds the counters, the exclusion counts, the depth arrays (by target,
    // each entry capped at 32767) and the base-quality histogram of another
    // TargetMetric; std::bad_cast for another class. Summary values are not merged.
    void merge(const ReadMetrics& other) override;
    // Zeroes counters, exclusions and summary values, empties the depth maps,
    // zeroes the base-quality histogram (keeping its length).
    void reset() override;
    // The read, bait and exclusion ratios, the debug dump (with "debugDump"
    // in the environment) and the coverage summary; nothing without reads.
    // Adds to the dropouts and the capped histogram, so call it once.
    void finalize() override;
    // Over every target: exclusions divided by PF_BASES_ALIGNED, mean
    // coverage, fold-80 penalty, zero-coverage share, PCT_TARGET_BASES_*,
    // the capped histogram and the AT and GC dropouts.
    void computeCoverageSummary();
    // One line per target whose high-quality depth sums above 0:
    // "contig:start+1-end:sum:d0, d1, ..." (no line ends), targets in map order.
    std::vector<std::string> debugDumpLines() const;

    const HsMetricOptions* options;
    const BaitSetInfo* info;
    const TargetsByContig* targets;
    int64_t targetCount;
    const TargetsByContig* baits;
    int64_t baitCount;

    int64_t TOTAL_READS = 0;
    int64_t PF_READS = 0;
    int64_t pfBases = 0;
    int64_t PF_UNIQUE_READS = 0;
    int64_t selectedPairs = 0;
    int64_t selectedUniquePairs = 0;
    int64_t PF_UQ_READS_ALIGNED = 0;
    int64_t PF_UQ_BASES_ALIGNED = 0;
    int64_t ON_BAIT_BASES = 0;
    int64_t NEAR_BAIT_BASES = 0;
    int64_t OFF_BAIT_BASES = 0;
    int64_t ON_TARGET_BASES = 0;
    int64_t onTargetFromPairBases = 0;
    DepthByTarget highQualityDepth;   // bases that pass every test
    DepthByTarget unfilteredDepth;    // bases of quality 3 and above, whatever min_base_qual
    std::vector<int64_t> baseQualityHistogram;      // bases inside targets by quality (3 and above)
    std::vector<int64_t> cappedCoverageHistogram;   // target bases by depth, capped; filled by finalize

    double PCT_PF_READS = 0;
    double PCT_PF_UQ_READS = 0;
    double PCT_PF_UQ_READS_ALIGNED = 0;
    double PCT_SELECTED_BASES = 0;
    double PCT_OFF_BAIT = 0;
    double ON_BAIT_VS_SELECTED = 0;
    double MEAN_BAIT_COVERAGE = 0;
    double FOLD_ENRICHMENT = 0;
    double MEAN_TARGET_COVERAGE = 0;
    double ZERO_CVG_TARGETS_PCT = 0;
    int64_t PF_BASES_ALIGNED = 0;
    // Counts of excluded bases until finalize divides them by PF_BASES_ALIGNED.
    double PCT_EXC_DUPE = 0;
    double PCT_EXC_MAPQ = 0;
    double PCT_EXC_BASEQ = 0;
    double PCT_EXC_OVERLAP = 0;
    double PCT_EXC_OFF_TARGET = 0;
    double FOLD_80_BASE_PENALTY = 0;
    double PCT_TARGET_BASES_1X = 0;
    double PCT_TARGET_BASES_2X = 0;
    double PCT_TARGET_BASES_10X = 0;
    double PCT_TARGET_BASES_20X = 0;
    double PCT_TARGET_BASES_30X = 0;
    double PCT_TARGET_BASES_40X = 0;
    double PCT_TARGET_BASES_50X = 0;
    double PCT_TARGET_BASES_100X = 0;
    double AT_DROPOUT = 0;
    double GC_DROPOUT = 0;

    int32_t targetCursor = 0;
    int32_t baitCursor = 0;

private:
    struct AlignedBlock {   // an M, = or X block
        Locus refStart;
        Locus refEnd;
        uint32_t queryStart;
    };

    struct BaseCounts {
        int64_t lowQuality = 0;
        int64_t offTarget = 0;
        int64_t onTarget = 0;
    };

    void collectAlignedBlocks(const Read& read);
    void findContig(const char* contig);
    void countBaitBases(const Read& read, int64_t aligned);
    // The qualities of the read offsets the blocks reach (0xff past the stored ones).
    const uint8_t* blockQualities(Read& read);
    // The per-base exclusions and depths of the counted span.
    void countCoveredBases(Read& read, Locus countedEnd);
    void countOutsideTargets(const uint8_t* q, uint32_t n, BaseCounts& counts);
    void countInsideTarget(const uint8_t* q, const IntervalList::Target* t, Locus begin, Locus end,
                           BaseCounts& counts);

    // The current contig's target and bait vectors (null when the map lacks
    // it), looked up again only when the read's contig name pointer changes.
    const char* contig_ = nullptr;
    const std::vector<IntervalList::Target>* contigTargets_ = nullptr;
    const std::vector<IntervalList::Target>* contigBaits_ = nullptr;
    std::vector<const IntervalList::Target*> overlapping_;   // T of the current read
    std::vector<const IntervalList::Target*> nearBaits_;     // B of the current read
    std::vector<AlignedBlock> blocks_;                       // of the current read
    std::vector<uint8_t> paddedQuals_;                       // for reads shorter than their CIGAR
};

class HsMetric : public TargetMetric {
public:
    using TargetMetric::TargetMetric;

    // TargetMetric::finalize, then the bait design efficiency, the usable
    // bases, the library size from the selected pairs and the penalties.
    void finalize() override;
    int nType() const override { return 2; }
    // The 50 column names, each followed by a tab, and "coverage\tcount\tbaseq_count".
    void getTitles(std::vector<std::string>& titles) const override;
    // The 50 values (doubles as %g), each followed by a tab; then one row
    // per depth 0 ... coverage_cap: depth, capped coverage count, and the
    // base-quality count of the same index.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return TOTAL_READS; }

    double BAIT_DESIGN_EFFICIENCY = 0;
    double PCT_USABLE_BASES_ON_BAIT = 0;
    double PCT_USABLE_BASES_ON_TARGET = 0;
    int64_t HS_LIBRARY_SIZE = 0;
    double HS_PENALTY_10X = 0;
    double HS_PENALTY_20X = 0;
    double HS_PENALTY_30X = 0;
    double HS_PENALTY_40X = 0;
    double HS_PENALTY_50X = 0;
    double HS_PENALTY_100X = 0;
};

// The fold of sequencing needed, per on-target base from pairs, to bring 80%
// of the target bases to the coverage goal, given the library size: found by
// a multiplier search of at most 10,000 steps; -1 when the search does not
// converge or nothing is on target from pairs.
double hsPenaltyFactor(int64_t librarySize, const BaitSetInfo& info, const TargetMetric& m, int coverageGoal);
// 0 for a library size below 1, else hsPenaltyFactor.
double hsPenaltyOrZero(int64_t librarySize, const BaitSetInfo& info, const TargetMetric& m, int coverageGoal);

// Owns the shared records and makes the per-shard accumulators.
class HsMetricBuilder : public ReadMetricsFactory {
public:
    HsMetricBuilder(const HsMetricOptions& options, BaitSetInfo info, TargetsByContig targets, int64_t targetCount,
                    TargetsByContig baits, int64_t baitCount);
    // A new, empty HsMetric on this builder's records.
    ReadMetrics* create() const override;

    const HsMetricOptions& options() const { return options_; }
    const BaitSetInfo& info() const { return info_; }
    const TargetsByContig& targets() const { return targets_; }
    const TargetsByContig& baits() const { return baits_; }

private:
    HsMetricOptions options_;
    BaitSetInfo info_;
    TargetsByContig targets_;
    int64_t targetCount_;
    TargetsByContig baits_;
    int64_t baitCount_;
};
