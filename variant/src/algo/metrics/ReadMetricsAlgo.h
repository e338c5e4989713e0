// The read-metrics framework: the base of the metric stages that count reads
// (ReadMetricsAlgo). Each engine makes one accumulator per factory for each
// shard and hands it every read of the shard that passes the read-flag mask
// exactly once, in the step where the read starts, with the reference bases
// under the step's reads and the read's overlapping mate; unmapped reads
// without coordinates come once, from the "NO_COOR" pass. The output thread
// merges the shards' accumulators in shard order, so every sum is taken in
// one order whatever the thread count; done writes the tables.
#pragma once

#include "algo/Algo.h"
#include "algo/MetricsArguments.h"
#include "readdata/io/TextFileWriter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Read;
class ReadMetrics;
class ReadMetricsFactory;

class ReadMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Supports the traversal mode only; read mask 0x20000 (the
    // "Malformed-Ncigar" mark).
    ReadMetricsAlgo(const AlgoContext& ctx, const char* name);
    ~ReadMetricsAlgo() override;

    // Writes, per accumulator in factory order and per table, the title, the
    // rows and one empty line, then commits the file. Throws RuntimeError
    // when an accumulator's title or row lists disagree with its table count
    // or the file cannot be written; no file is left then.
    void done() override;
    // Merges the shard's accumulators into the stage's (mergeResult).
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // Unmapped reads without coordinates are counted too.
    bool ignoreNoCoor() const override { return false; }
    // Adds result's accumulator i to the stage's accumulator i, then deletes result.
    virtual void mergeResult(Algo::Result* result);

    const std::string& outputPath() const { return outputPath_; }
    uint32_t readFlagMask() const { return readFlagMask_; }
    // Whether the accumulators look at the reference bases; the engines
    // fetch none otherwise (they get a window of zero bytes).
    bool readsReference() const { return readsReference_; }
    const std::vector<std::unique_ptr<ReadMetricsFactory>>& factories() const { return factories_; }

protected:
    // The constructor steps: parses the arguments (parseMetricsArguments),
    // runs beforeOutput (checks whose errors must leave no file), then opens
    // the output and writes its first line. False in help mode, which the
    // stage then supports; throws InvalidArgument otherwise.
    bool setUp(int argc, char** argv, const MetricsStageForm& form, const MetricsOptionDeclarer& declare = {},
               const std::function<void()>& beforeOutput = {});
    // Takes over a factory and makes the stage's accumulator from it.
    void addFactory(ReadMetricsFactory* factory);

    std::string outputPath_;
    TextFileWriter outputFile_;
    // Declared first, so destroyed last: accumulators may point into them.
    std::vector<std::unique_ptr<ReadMetricsFactory>> factories_;
    std::vector<std::unique_ptr<ReadMetrics>> metrics_;   // the stage's, one per factory
    uint32_t readFlagMask_ = 0x20000;
    bool readsReference_ = true;

private:
    void writeTables();
};

class ReadMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ReadMetricsAlgo& algo);
    ~Engine() override;

    // One fresh accumulator per factory (nothing in help mode).
    void init() override;
    // Fetches the step's reads, pairs overlapping mates, and hands over the
    // reads that start in this step (handleReads).
    void exec(Locus begin, Locus end) override;
    // Hands over the current batch of unmapped reads with reference start 0
    // and one NUL reference byte.
    void exec_no_coor() override;
    // The shard's accumulators, moved into the result.
    Algo::Result* done() override;

protected:
    // Gives each read to every accumulator with its mate, if any, and the
    // reference bases of the reads' span: fetched from the smallest read
    // start up to maxEnd on a mapped contig, else maxEnd - windowStart NUL
    // bytes at windowStart. Nothing when reads is empty or maxEnd <=
    // windowStart. Throws RuntimeError when the reference cannot be read.
    virtual void handleReads(std::vector<Read*>& reads, Locus windowStart, Locus end, Locus maxEnd);

    ReadMetricsAlgo& stage_;
    std::vector<std::unique_ptr<ReadMetrics>> metrics_;   // this shard's; empty between done and init
    std::unordered_map<const Read*, Read*> mateOf_;       // overlapping mates of the current step
    std::string refBases_;                                // reused between steps
};

class ReadMetricsAlgo::Result : public Algo::Result {
public:
    ~Result() override;
    std::vector<std::unique_ptr<ReadMetrics>> metrics;   // one shard's, in factory order
};
