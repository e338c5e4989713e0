// The single-sample copy-number stage: counts the reads of every sample on
// every target, then writes the counts only, builds a panel of normals from
// them, or calls segments of one sample against a panel.
#pragma once

#include "algo/Algo.h"
#include "readdata/reference/IntervalList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OptionTable;
class Read;

namespace cnv {
class PanelOfNormals;
class TargetWeightMatrix;
}

class CNV : public Algo {
public:
    class Engine;
    class Result;

    // argv[0] is the algo name. Parses and checks the options, loads the
    // target file when the targets come from it. InvalidArgument on any
    // refusal; in help mode prints the usage and option help only.
    CNV(const AlgoContext& ctx, int argc, char** argv);
    ~CNV() override;

    // Target list, sample list and the zero count matrix. InvalidArgument
    // for unusable targets or samples.
    void init() override;
    // The read-count table, then panel creation or calling as the mode says.
    void done() override;
    // Adds a shard's counts to the count matrix.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Settings, named like their options.
    std::string target;
    int32_t target_padding = 250;
    int32_t target_min_split = 500;
    bool create_pon = false;
    bool create_coverage = false;
    std::string coverage;
    std::string pon;
    double min_median_target_percentile = 25.0;
    double max_zero_sample_percentile = 2.0;
    double max_zero_target_percentile = 5.0;
    double outlier_median_sample_percentile = 2.5;
    double truncate_percentile = 0.1;
    int32_t num_eigen_samples = -1;
    bool no_qc = false;
    double alpha = 0.01;
    int32_t nperm = 10000;
    int32_t min_target_per_segment = 2;
    int32_t kmax = 25;
    int32_t nmin = 200;
    double trim = 0.025;
    std::string undo_splits;
    double undo_prune = 0.05;
    int32_t undo_SD = 3;
    int32_t debug = 0;  // non-zero: settings, steps and debug files; 3 also the targets per contig
    double outlier_cutoff = 0.1;
    double neutral_threshold = 2.0;
    bool dump_pon = false;
    uint32_t readFlagMask = 0x220604;
    static constexpr uint32_t kFixedFlagBits = 0x220204;

    std::string outputPath;
    std::string targetWeights;
    bool noReadInput = false;
    bool help = false;

    // Built by init; engines copy the maps and read the vectors.
    std::vector<const IntervalList::Target*> targets;
    std::map<std::string, int32_t> targetIndex;
    std::map<std::string, std::vector<IntervalList::Target>> contigTargets;
    std::vector<std::string> samples;
    std::map<std::string, int32_t> sampleIndex;
    uint64_t numTargets = 0;
    uint64_t numSamples = 0;

private:
    void declareOptions(OptionTable& options);
    void parseOptions(int argc, char** argv);
    void chooseMode();
    void printSettings() const;
    void loadCoverageTable();
    void loadPanel();
    // Why the coverage table's targets differ from the panel's, naming both files.
    std::string targetMismatch() const;
    void probeInputFiles() const;
    void loadTargetFile();
    void prepareTargetFile();
    void indexTargetFile();
    void indexTableTargets();
    void writeProcessedBed() const;
    void makeSampleList();
    // Panel creation from the raw counts (in done).
    void createPanel();
    // The calling form, once the segmentation is there.
    void callSegments();

    std::unique_ptr<IntervalList> targetIntervals_;
    std::unique_ptr<cnv::TargetWeightMatrix> coverageTable_;
    std::unique_ptr<cnv::PanelOfNormals> panel_;
    std::unique_ptr<cnv::TargetWeightMatrix> ownCounts_;
    cnv::TargetWeightMatrix* counts_ = nullptr;   // ownCounts_, or the coverage table without reads
    uint64_t readsWithoutSample_ = 0;
};

// Counts the reads of its shards on one walker thread, without locks: the
// name maps are its own copies, the stage's target vectors are read-only.
class CNV::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, CNV& stage);
    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    void countReads(const std::vector<Read*>& reads, Locus begin);

    const CNV& stage_;
    int32_t numSamples_;
    int32_t numTargets_;
    std::map<std::string, int32_t> sampleMap_;
    std::map<std::string, int32_t> targetMap_;
    std::map<int32_t, std::vector<int32_t>> counts_;
    uint64_t withoutSample_ = 0;
    std::vector<char> ref_;
    uint32_t cursor_ = 0;
    std::string contig_;
    const std::vector<IntervalList::Target>* contigList_ = nullptr;
    std::vector<int32_t> contigIndex_;   // target index of each target of contigList_
    std::vector<Read*> reads_;
};

// One shard's counts: target index -> one count per sample, for the targets
// that got reads.
class CNV::Result : public Algo::Result {
public:
    std::map<int32_t, std::vector<int32_t>> counts;
    uint64_t withoutSample = 0;   // reads whose read group names no listed sample
};
