// A test-only stage that records what the framework hands it: the shards it
// is given, the steps of each shard and the order of merges. Its output file
// lists one line per merged shard and a closing "done" line.
#pragma once

#include <cstdio>
#include <string>

#include "algo/Algo.h"

class TestStage : public Algo {
public:
    class Engine;
    class Result;

    TestStage(const AlgoContext& ctx, int argc, char** argv);
    ~TestStage() override;

    void init() override;
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool ignoreNoCoor() const override { return !unmapped_; }
    void reportStats(RunSummary& summary) override;

private:
    std::string output_;
    std::string failIn_;   // init, exec, merge or done: throws a RuntimeError there
    bool unmapped_ = false;
    FILE* out_ = nullptr;
    long merged_ = 0;
};
