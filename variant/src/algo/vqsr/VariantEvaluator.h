// The hidden evaluation stage ("VariantEvaluator"): eval call sets against
// comp call sets (dbSNP among them), counted during the shard walk in cells
// of four stratifiers (comp track, eval track, a single expression state and
// novelty) by eight evaluators, and written at the end as one report: a
// line with the report's version and table count, then per evaluator a
// table of tab-separated columns under two "#:" lines (its shape and
// formats, its name and description). It reads no alignments. The
// evaluators, stratifiers, pairing and report live in the stage's own files
// (VariantEvaluator_internal.h).
#pragma once

#include "algo/Algo.h"
#include "readdata/io/TextFileWriter.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class VCFCache;
struct Timer;

class VariantEvaluator : public Algo {
public:
    class Engine;
    class Result;
    // One evaluator's counters in one cell; created on the first count.
    class Evaluation {
    public:
        virtual ~Evaluation();
    };
    class Evaluator;
    class Stratifier;

    // Parses the options and opens every track. Throws InvalidArgument for
    // bad options, missing arguments or incompatible contigs; reader errors
    // propagate.
    VariantEvaluator(const AlgoContext& ctx, int argc, char** argv);
    ~VariantEvaluator() override;

    // The run-mode test, then the stratifiers, evaluators and cells.
    void init() override;
    // Writes and commits the report; on failure no report stays.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

private:
    std::vector<std::string> evalNames_, evalFiles_, compNames_, compFiles_;
    std::set<int32_t> knownComps_;
    std::string outputPath_;
    std::vector<std::unique_ptr<Evaluator>> evaluators_;
    std::vector<std::unique_ptr<Stratifier>> stratifiers_;
    std::vector<std::vector<std::string>> states_;
    uint32_t cellCount_ = 0;
    uint64_t processedLoci_ = 0;
    std::vector<Evaluation*> cells_;
    std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
    TextFileWriter report_;
};

class VariantEvaluator::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, VariantEvaluator& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

    struct Scratch;

private:
    VariantEvaluator& stage_;
    std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
    std::vector<Evaluation*> cells_;
    uint64_t processedLoci_ = 0;
    std::unique_ptr<Scratch> scratch_;
    Timer* fetchTimer_;
    Timer* evalTimer_;
};

class VariantEvaluator::Result : public Algo::Result {
public:
    ~Result() override;

    uint64_t processedLoci = 0;
    std::vector<Evaluation*> cells;   // owned; null where nothing was counted
};
