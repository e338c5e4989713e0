// GC bias ("GCBias"): how read coverage depends on the GC content of the
// reference. Every position p starts a window [p, p + 100) whose GC bin is
// its whole percentage of G and C bases (none above 4 N bases); each read is
// keyed at its 5' end to one window and counted, with its length and its
// errors against the reference, in that window's bin of every accumulation
// group it belongs to (all reads, a sample, a library, a read group, each
// optionally without duplicates). The engine slides the GC count across its
// step windows and counts each window in the shard that holds its start;
// done writes the per-bin detail table into the output and the per-group
// summary into the --summary file.
#pragma once

#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct ReadGroup;

// One accumulation group: its level ("ALL_READS", "SAMPLE", "LIBRARY" or
// "READ_GROUP"), whether duplicates are left out, and the value that
// selects its reads ("All Reads" for ALL_READS).
struct AccumulationGroup {
    std::string level;
    bool unique = false;
    std::string value;
};

// The settings every GCBiasMetric points to (GCBias::Param).
struct GCBiasParam {
    int32_t windowSize = 100;
    bool alsoIgnoreDuplicates = false;
    std::set<std::string> levels = {"ALL_READS"};
    const std::vector<AccumulationGroup>* groups = nullptr;   // owned by the stage
};

struct GCBiasDetailRow {
    int32_t gc = 0;
    int64_t windows = 0;
    int64_t readStarts = 0;
    int32_t meanBaseQuality = 0;
    double normalizedCoverage = 0;
    double errorBarWidth = 0;
};

// The counters of one group, by GC bin 0 to 100, and what finalize derives.
struct GCBiasAccumulator {
    static constexpr int kBins = 101;

    int64_t windows[kBins] = {};
    int64_t readStarts[kBins] = {};
    int64_t bases[kBins] = {};    // sequence lengths of the reads keyed there
    int64_t errors[kBins] = {};   // countMismatchesWithInsDel of those reads
    int64_t totalClusters = 0;
    int64_t alignedReads = 0;

    std::vector<GCBiasDetailRow> rows;   // empty until finalize
    double atDropout = 0;
    double gcDropout = 0;
    double bands[5] = {};   // GC_NC_0_19 ... GC_NC_80_100

    // Fills rows, dropouts and bands; 0 (nothing filled) when no read was
    // keyed, else 1.
    int finalize();
};

class GCBiasMetric : public ReadMetrics {
public:
    explicit GCBiasMetric(const GCBiasParam* param);

    // The engine feeds the counters itself: throws RuntimeError "Not support
    // handleRead in GCBiasMetric".
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    // std::bad_cast for another class.
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // Finalizes every group not finalized yet.
    void finalize() override;
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    // 101 lines per finalized group, in group order.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return 0; }
    void getSummaryTitle(std::string& title) const;
    // One line per finalized group.
    void getSummaryOutputs(std::vector<std::string>& lines) const;

    std::vector<GCBiasAccumulator>& accumulators() { return accumulators_; }
    const std::vector<GCBiasAccumulator>& accumulators() const { return accumulators_; }

private:
    const GCBiasParam* param_;
    std::vector<GCBiasAccumulator> accumulators_;   // one per group
    std::vector<int32_t> finalized_;
};

using GCBiasMetricMetricBuilder = SettingsMetricsFactory<GCBiasMetric, GCBiasParam>;

// The errors of a read against reference bases starting at refStart: one
// per aligned base that differs (case aside; N differs from every other
// base), per inserted base and per deleted position, over the aligned span
// the bases cover. Comparison stops at the end of the read's sequence.
int32_t countMismatchesWithInsDel(Read* read, const std::string& refBases, Locus refStart);

class GCBias : public ReadMetricsAlgo {
public:
    using Param = GCBiasParam;
    class Engine;

    // Throws InvalidArgument for a bad command line, a missing input, a
    // missing --summary or an output that cannot be created; in help mode
    // only prints the usage.
    GCBias(const AlgoContext& ctx, int argc, char** argv);
    ~GCBias() override;
    bool outputIgnoresShardSize() const override { return true; }

    // Writes the summary table, then the detail table. Throws RuntimeError
    // when either cannot be written; no file is left then.
    void done() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    const std::vector<AccumulationGroup>& groups() const { return groups_; }
    // The settings the stage's one factory holds.
    const Param& param() const;
    // The indices of the groups a read of this read group (null: none) belongs to.
    const std::vector<uint32_t>& groupsOf(const ReadGroup* rg) const;

private:
    void buildGroups(const Param& param);

    std::string summaryPath_;
    TextFileWriter summaryFile_;
    std::vector<AccumulationGroup> groups_;
    std::vector<std::vector<uint32_t>> groupsByReadGroup_;   // by read-group index
    std::vector<uint32_t> groupsWithoutReadGroup_;
};

class GCBias::Engine : public ReadMetricsAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, GCBias& algo);
    ~Engine() override;

    // The framework's shard set-up, then a new GC table.
    void init() override;

protected:
    // Computes the GC bins of the windows the step needs, counts those that
    // start in the shard, then keys and counts the reads.
    void handleReads(std::vector<Read*>& reads, Locus begin, Locus end, Locus maxEnd) override;

private:
    void fetchReference(Locus refStart, Locus refEnd);
    void extendTable(Locus refStart, Locus limit, GCBiasMetric& metric);
    void countReads(const std::vector<Read*>& reads, Locus refStart, GCBiasMetric& metric);
    // The bin of the window at key; negative for none.
    int32_t binAt(int64_t key) const;

    const GCBias& gcStage_;
    std::vector<int32_t> table_;   // bin of the window at tableStart_ + i
    Locus tableStart_ = 0;
    int32_t counts_ = 0;   // of the window computed last: N count << 8 | GC count
    char lastBase_ = 0;
    bool first_ = true;
    bool reset_ = true;
};
