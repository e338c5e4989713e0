// OrientationBias: per 3-base reference context, how often a tumor's
// alternate bases come from one read-pair orientation only. Engines pile up
// the tumor sample's reads at every position; the output thread bins the
// depths of reference-only and single-alternate sites and writes the sites
// with two or more alternate reads to the alt table; done folds the counts
// onto canonical contexts, learns the priors of the orientation model and
// writes the prior table. A sharded run writes its counts to a binary
// partial file instead; a run with --merge reads such files and learns as a
// whole run would.
#pragma once

#include "algo/Algo.h"
#include "algo/onco/filter/OrientationModel.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AlgoReadCache;
class Read;

class OrientationBias : public Algo {
public:
    class Engine;
    class Result;

    using DepthCounts = std::map<std::string, std::map<int32_t, int64_t>>;

    // Parses the options, checks the inputs and opens the alt table; in
    // merge mode reads the partial files. Throws InvalidArgument,
    // RuntimeError.
    OrientationBias(const AlgoContext& ctx, int argc, char** argv);
    ~OrientationBias() override;

    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // The bytes of a partial file: max depth, sample, the unfolded
    // histogram blocks in name order, then the rows.
    static std::string partialFileBytes(int32_t maxDepth, const std::string& sample, const HistogramSet& ref,
                                        const HistogramSet& alt, const std::vector<OrientationSite>& rows);
    // Reads one partial file of size bytes from in. The first file sets
    // maxDepth and sample and initialises bins and both sets; a later one
    // must match them (InvalidArgument "<algo>: <path> has inconsistent max
    // depth." / "... sample name."). Histogram blocks are added into the
    // sets, each complete row goes to onRow. A file shorter than its header
    // and blocks, a name above 1023 bytes or a max depth outside [1, 32767]
    // throws InvalidArgument "Failed to load file <path>"; rows end at the
    // first incomplete one or a length outside 1-4.
    static void readPartialFile(FILE* in, uint64_t size, const std::string& path, const std::string& algo,
                                bool first, int32_t& maxDepth, std::string& sample, DepthBins& bins,
                                HistogramSet& ref, HistogramSet& alt,
                                const std::function<void(const OrientationSite&)>& onRow);

    // Largest accepted max_depth: the bin lookup holds int16 values.
    static constexpr int32_t kMaxDepthCap = 32767;

private:
    friend class Engine;

    // False in a help run, which prints the help instead.
    bool parseOptions(int argc, char** argv, std::vector<std::string>& positional);
    void checkTraversalInputs(const AlgoContext& ctx);
    void initStatistics(int32_t maxDepth);
    void openAltTable();
    void writeAltTable(const std::string& text);
    void mergePartialFiles(const std::vector<std::string>& paths);
    void mergePartialFile(const std::string& path, bool first);
    void closeAltTable();
    void writeOutputs(const std::string& table, const std::string& partial);

    std::string output;
    std::string ref_histogram_path, alt_histogram_path, alt_table_path;
    std::string f1r2_stats;
    std::unique_ptr<AlgoReadCache> read_cache;
    // The rows as the walk writes them, in the run's temporary folder; with
    // f1r2_stats copied to alt_table_path at the end.
    // A member, so that a constructor that throws still removes it.
    struct TempTable {
        std::string path;
        FILE* file = nullptr;
        int error = 0;   // the first failed write's errno
        ~TempTable();
    } alt_table;
    uint32_t read_flag_mask = 0x360704;
    static constexpr uint32_t read_flag_fixed = 0x360204;
    int32_t min_median_map_qual = 50;
    int32_t min_base_qual = 20;
    int32_t max_depth = 200;
    int32_t min_map_qual = 20;
    int32_t trim_itr_errors = 1;
    float max_indel_ratio = 0.01f;
    DepthBins depth_bins;
    std::string tumor_sample;
    HistogramSet ref_histograms, alt_histograms;
    bool mergeMode = false;
};

class OrientationBias::Result : public Algo::Result {
public:
    ~Result() override;
    std::deque<OrientationSite> sites;
    DepthCounts refCounts, altCounts;
};

class OrientationBias::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, OrientationBias& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    void pileUp(Read* read, Locus begin, Locus effectiveEnd);
    void finishSite(OrientationSite& site);

    OrientationBias& stage_;
    std::unique_ptr<AlgoReadCache> reads_;
    Locus previousEnd_ = 0;
    Locus windowStart_ = 0;
    std::vector<char> bases_;
    std::vector<OrientationSite> window_;
    std::deque<OrientationSite> sites_;
    DepthCounts refCounts_, altCounts_;
    std::vector<Read*> fetched_;
    std::vector<int8_t> tumorGroup_;   // read group index -> 1 for the tumor sample
    Locus siteBegin_ = 0;              // position of window_[0]
};
