// Substitution artifacts by sequence context, per library
// ("SequenceArtifactMetricsAlgo"): pre-adapter artifacts (a substitution
// seen more in one read orientation than the other), bait-bias artifacts (a
// substitution seen more in a reference context than in its reverse
// complement), the oxidation table and an error summary, as six tables named
// by suffixes of the output prefix. A plain stage: its engines count bases
// into per-library cells (ArtifactCounts.h), shard results carry the cells
// their shard touched, and done derives the rates and writes the tables.
#pragma once

#include "algo/Algo.h"
#include "algo/metrics/ArtifactCounts.h"
#include "readdata/io/TextFileWriter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Read;
class VCFCache;
struct VcfEvent;

class SequenceArtifactMetricsAlgo : public Algo {
public:
    struct Param {
        std::string dbsnp;
        int32_t min_base_qual = 20;
        int32_t min_map_qual = 30;
        int32_t min_insert_size = 60;
        int32_t max_insert_size = 600;   // 0: no upper limit
        bool include_unpaired = false;   // insert-size limits not applied
        bool include_duplicates = false;
        bool include_non_pf_reads = false;
        bool tandem_reads = false;       // both mates read from the same strand
        int32_t context_size = 1;        // 0..5
    };

    class Engine;
    class Result;

    // Throws InvalidArgument for bad options, inputs or outputs.
    SequenceArtifactMetricsAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~SequenceArtifactMetricsAlgo() override;

    // Writes the six tables and commits every file (renamed into place when
    // it closed well); the first failure is thrown after all were tried.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool outputIgnoresShardSize() const override { return true; }

    const Param& param() const { return param_; }
    // The library of a read: its read group's LB, else "UnknownLibrary";
    // -1 when that library is not one of the header's.
    int32_t libraryOf(const Read& read) const;

private:
    void buildLibraries();
    void writeTables();

    Param param_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::vector<std::string> libraryNames_;
    std::unordered_map<std::string, int32_t> libraryIndex_;
    std::vector<int32_t> libraryByReadGroup_;   // by ReadGroup::index
    std::string sampleAlias_;
    std::vector<std::vector<ArtifactCounts>> cells_;   // merged, 12 * F per library
    std::array<TextFileWriter, 6> files_;
};

class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, SequenceArtifactMetricsAlgo& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    void markKnownSites(Locus begin, Locus end, Locus countStart, Locus countEnd);
    void countRead(Read* read, Locus countStart, Locus countEnd);

    const SequenceArtifactMetricsAlgo& stage_;
    const Param& param_;
    uint32_t flanks_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::vector<ArtifactTable> tables_;   // per library
    std::vector<char> ref_;               // reference over [countStart - c, countEnd + c)
    std::vector<uint8_t> known_;          // per position of [countStart, countEnd)
    std::vector<Read*> reads_;
    std::vector<const VcfEvent*> events_;
};

class SequenceArtifactMetricsAlgo::Result : public Algo::Result {
public:
    // Per library, the cells the shard touched, in index order.
    std::vector<std::vector<std::pair<uint32_t, ArtifactCounts>>> cells;
    uint64_t size() const override;
};
