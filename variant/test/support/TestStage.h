// A test-only stage that records what the framework hands it: the shards it
// is given, the steps of each shard, the bases of the reference it walked
// and the order of merges. Its output file lists one line per merged shard
// and a closing "done" line; "--bases" also writes every shard's bases and
// "--reads" every read each step fetches from the walker's read cache (and
// every unmapped batch).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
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
    std::string basesPath_;
    std::string readsPath_;   // every fetched read, one line each, in merge order
    uint32_t mask_ = 0;       // read-flag mask of the fetches
    std::string failIn_;   // init, exec, merge or done: throws a RuntimeError there
    bool unmapped_ = false;
    uint64_t resultSize_ = 1024;   // bytes each result charges to the scheduler
    int32_t slowSerial_ = -1;      // this shard's engine sleeps slowMs_ before it is done
    long slowMs_ = 0;
    FILE* out_ = nullptr;
    FILE* bases_ = nullptr;
    FILE* reads_ = nullptr;
    long merged_ = 0;

    // How far walkers run ahead: the largest distance between a shard being
    // started and the lowest serial whose engine is not done yet.
    void started(int32_t serial);
    void finished(int32_t serial);
    std::mutex leadMutex_;
    std::set<int32_t> finishedAhead_;
    int32_t lowestOpen_ = 0;
    int32_t maxLead_ = 0;
};
