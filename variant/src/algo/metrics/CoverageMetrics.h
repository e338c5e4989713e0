// Depth of coverage ("CoverageMetrics"): per reference position the aligned
// bases of every read group, summed into groups of read groups (partitions by
// sample, read group, library, platform or center). Writes a per-locus table
// to its output path and, beside it, per partition: interval summaries, run
// summaries and statistics, cumulative coverage tables, interval statistics
// and, with a RefSeq gene list, gene summaries. A plain stage: engines keep
// each shard's lines in memory (past a bound, in a part file first) and the
// output thread appends them in genome order.
#pragma once

#include "algo/Algo.h"
#include "algo/metrics/CoverageStats.h"
#include "readdata/io/TextFileWriter.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class OptionTable;
class RefSeqIndex;
class Read;
struct Timer;

class CoverageMetrics : public Algo {
public:
    struct Param {
        uint32_t readFlagMask = 0x320704;
        uint32_t fixedFlagBits = 0x320204;
        int32_t minMapQual = -1, maxMapQual = 2147483647;
        int32_t minBaseQual = -1, maxBaseQual = 127;
        int32_t countType = 0;
        bool transcriptMultiple = false;
        bool printBaseCounts = false;
        bool omitBaseOutput = false;
        bool omitLocusStat = false;
        bool omitIntervalStat = false;
        bool omitSampleStat = false;
        bool includeRefN = false;
        bool ignoreDelSites = false;
        bool includeDel = false;
        std::vector<int32_t> thresholds;
        std::set<int32_t> partitions;
    };

    // The groups of one partition in group order, and the group of each read
    // group (by read-group index).
    struct Partition {
        int32_t mask = 0;
        std::vector<GroupKey> keys;
        std::vector<int32_t> groupOf;
    };

    struct Interval {
        std::string contig;
        uint32_t start = 0, end = 0;
    };

    // Per-locus text in fixed pieces, filled without zeroing or moving and
    // recycled by the output thread once written.
    struct LineChunk {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0, used = 0;
    };
    static constexpr size_t kChunkBytes = 1u << 20;

    class Engine;
    class Result;

    // Throws InvalidArgument for bad options, inputs or outputs.
    CoverageMetrics(const AlgoContext& ctx, int argc, char** argv);
    ~CoverageMetrics() override;

    // Finishes the last interval, writes the run tables and commits every file.
    void done() override;
    // Appends the shard's per-locus lines and adds its statistics to its interval.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool outputIgnoresShardSize() const override { return true; }

    // "sample", "readgroup", "library", "platform", "center" of the mask's bits, joined by "_".
    static std::string partitionName(int32_t mask);
    // The SM value ("null" when absent), then "_<code>_<value>" for each other attribute of the mask.
    std::string groupName(const GroupKey& key) const;
    // "<output>.<partition>_<suffix>".
    std::string outputName(int32_t mask, const std::string& suffix) const;

    const Param& param() const { return param_; }
    const DepthBins& bins() const { return bins_; }
    const std::vector<Partition>& partitions() const { return partitions_; }
    const std::vector<ReadGroupAttributes>& attributes() const { return attributes_; }
    const std::string& outputPath() const { return outputPath_; }

    // An empty chunk of at least bytes; any thread.
    LineChunk takeChunk(size_t bytes);
    // Keeps the standard-sized chunks for reuse; any thread.
    void giveChunks(std::vector<LineChunk>& chunks);

private:
    // Each row records the text of the three histogram bounds for their messages.
    void declareOptions(OptionTable& options, std::string& highText);
    void addPartition(const char* value);
    void buildGroups();
    // Every table the options can give (RunFiles, before any is opened).
    void declareOutputs() const;
    void writeLocusHeader();
    void writeInterval(const Interval& interval, const CoverageStats& block);
    void handToGenes(const Interval& interval, const CoverageStats& block);
    void writeSummary();
    void writeStatistics();
    void writeCumulativeCoverage();
    void writeIntervalStatistics();
    void writeGeneSummary();
    // The first line of a per-group table: head, five columns per group, one per threshold.
    std::string groupTableHeader(const char* head, const GroupDepths& groups) const;
    // One line of a per-group table; groupLoci picks GroupDepth::mean over a
    // mean by the block's loci.
    std::string groupTableRow(const std::string& head, int64_t depthSum, double average,
                              const GroupDepths& groups, int64_t loci, bool groupLoci) const;
    // Opens a summary table; it is renamed into place with the others.
    TextFileWriter& newTable(const std::string& path);
    void abandonAll();

    Param param_;
    int32_t histLow_ = 1, histHigh_ = 500, histBins_ = 499, histScale_ = 1;
    DepthBins bins_;
    std::string geneListPath_;
    std::unique_ptr<RefSeqIndex> genes_;
    std::map<std::string, int32_t> valueIndex_[5];
    std::vector<std::string> values_[5];
    std::vector<ReadGroupAttributes> attributes_;
    std::vector<Partition> partitions_;
    std::string outputPath_;
    TextFileWriter output_;

    CoverageStats total_;
    CoverageStats intervalStats_;
    std::optional<Interval> interval_;
    std::map<int32_t, std::unique_ptr<TextFileWriter>> intervalFiles_;
    std::vector<std::unique_ptr<TextFileWriter>> tables_; // closed, renamed together at the end
    std::map<int32_t, std::vector<DepthHistogram>> intervalRanks_;
    std::vector<std::pair<std::string, CoverageStats>> geneRecords_;   // "UNKNOWN" first
    Timer* mergeTimer_;
    std::mutex chunkMutex_;
    std::vector<std::unique_ptr<char[]>> freeChunks_;
};

class CoverageMetrics::Engine : public Algo::Engine {
public:
    // Seven counters per read group and position.
    enum { DEPTH = 0, BASE_A, BASE_C, BASE_G, BASE_T, BASE_N, BASE_D, COUNTERS };

    Engine(const AlgoContext& ctx, CoverageMetrics& stage);
    ~Engine() override;

    // Starts the shard's statistics and, unless the per-locus output is
    // omitted, its lines. Throws RuntimeError when a part file is needed and
    // cannot be made.
    void init() override;
    void exec(Locus begin, Locus end) override;
    // Closes the part (RuntimeError when a write or the close failed).
    Algo::Result* done() override;

private:
    struct Block {
        uint32_t kind = 0, start = 0, end = 0, readStart = 0;
    };
    struct Walk;

    void countRead(Read* read, Locus begin, Locus end);
    void countPair(Read* first, Read* second, Locus begin, Locus end);
    // The read's counted span inside [begin, end); false when empty.
    bool span(const Read* read, Locus begin, Locus end, uint32_t& from, uint32_t& to) const;
    void countBlock(Read* read, const Block& block);
    void countAgreeing(Read* first, const Block& a, Read* second, const Block& b, uint32_t from, uint32_t to);
    bool mapQualOk(const Read* read) const;
    bool baseQualOk(uint8_t q) const;
    int32_t* counters(const Read* read, uint32_t pos);
    void emitPositions(Locus begin, Locus end);
    void writeLine(const char* contig, Locus pos, int64_t total);
    // Sets locusText_ to "contig:pos+1".
    void advanceLocusText(const char* contig, Locus p);
    void openPart();
    void flushPart();
    void closePart();

    CoverageMetrics& stage_;
    const CoverageMetrics::Param& param_;
    size_t readGroups_ = 0;
    Locus winStart_ = 0;
    size_t winLength_ = 0;
    std::vector<int32_t> counts_;    // [read group][position][counter]
    std::string ref_;
    std::vector<Read*> reads_;
    std::vector<std::pair<Read*, Read*>> pairs_;
    std::vector<std::vector<int32_t>> groupCounts_;   // per partition: [group][counter]
    std::vector<std::vector<GroupDepth>> groupDepths_;
    std::vector<std::vector<DepthHistogram>> ranks_;
    std::vector<int64_t> sorted_;
    int64_t loci_ = 0, depthSum_ = 0;
    std::array<bool, 256> qualityOk_{};   // base qualities within the bounds
    bool writing_ = false;    // per-locus lines wanted
    std::vector<LineChunk> out_;   // per-locus lines not yet written to the part
    size_t outHeld_ = 0;           // the capacity of out_'s chunks
    std::string locusText_;        // "contig:position" of the last line
    size_t locusDigits_ = 0;       // where its position starts
    const char* locusContig_ = nullptr;
    int64_t locusPos_ = -1;
    size_t lineBound_ = 0;    // the longest line but the contig name
    std::string partPath_;
    FILE* part_ = nullptr;
    Timer* fetchRefTimer_;
    Timer* fetchTimer_;
    Timer* overlapTimer_;
    Timer* docTimer_;
};

class CoverageMetrics::Result : public Algo::Result {
public:
    ~Result() override;
    // Held lines count towards the scheduler's memory bound.
    uint64_t size() const override;
    std::string partPath;   // empty when none was written; removed with the result
    std::vector<LineChunk> lines;   // the shard's lines after those of the part file
    CoverageStats stats;
};
