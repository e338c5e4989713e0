// The "QualCal" stage: base-quality recalibration tables from reads.
//
// Calibration (a traversal over reads and a reference): every engine takes
// the reads that start in its step, fetches one reference window and the
// known polymorphic sites under it, and hands the reads in batches to the
// pool; each thread counts into its own accumulator, kept per stage in a
// thread-local list. done adds them up and writes the text table, or the
// binary partial table in a sharded run.
// Merge ("--merge", no reads, no reference): partial tables are added at
// construction and written as one text table by done.
// Plot ("--plot", no reads, no reference): up to three tables become one CSV
// file (QualCalPlot.cpp).
//
// Construction and done run on the main thread, engines on walker threads,
// batches on pool threads. Option and mode errors throw InvalidArgument.
#pragma once

#include "algo/Algo.h"
#include "algo/qcal/AlignQualBase.h"
#include "readdata/reference/Interval.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Read;
class ReadQualCal;
class VCFCache;

class QualCal : public Algo {
public:
    class Engine;

    // argv[0] is the algo name, then the options and the output path (with
    // the partial tables after it in merge mode). Registers the header's
    // read groups and opens the known sites (calibration) or adds the
    // partial tables (merge). Throws InvalidArgument for option and mode
    // errors and for a partial table that cannot be added.
    QualCal(const AlgoContext& ctx, int argc, char** argv);
    ~QualCal() override;

    // Plot mode writes the CSV; otherwise the thread accumulators are added
    // (in creation order) and the table is written, binary when sharded.
    void done() override;
    // Engines give no results; a given one is deleted.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool outputIgnoresShardSize() const override { return true; }

    // Counts one batch of reads into the calling thread's accumulator for
    // this stage (created from the stage's model on the thread's first
    // batch). ref holds refLength bases from refStart; sites are sorted by
    // start. Throws what the accumulator throws.
    void collectBatch(Locus refStart, const uint8_t* ref, size_t refLength, const std::vector<Interval>& sites,
                      const std::vector<Read*>& reads, int32_t maxOps, Locus contigLength,
                      const std::vector<int32_t>& readGroupKeys);

    // Writes the plot CSV of the plot inputs to the output path. Throws
    // RuntimeError when the file cannot be written, InvalidArgument when a
    // table cannot be loaded (no file is left behind either way).
    void plot();

private:
    AlignQualBase model_;
    int32_t chunkSize_ = 1000;
    uint32_t readFlagMask_ = 0x3E0704;
    static constexpr uint32_t kReadFlagKeep = 0x3E0204;
    std::vector<AlignQualBase*> threadModels_;   // not owned: each dies with its thread
    std::mutex mutex_;
    uint64_t instance_ = 0;
    std::vector<std::string> knownSites_;
    std::string output_;
    std::vector<std::pair<std::string, std::string>> plotInputs_;   // (table path, label)
    std::vector<std::unique_ptr<VCFCache>> knownSiteReaders_;

    friend class Engine;
};

class QualCal::Engine : public Algo::Engine {
public:
    // Looks up the model key of every read group of the merged header (-1
    // for one without platform or key) and clones the known-sites readers.
    Engine(const AlgoContext& ctx, QualCal& stage);
    ~Engine() override;

    // The shard's window; the readers move to the shard's contig.
    void init() override;
    // Counts the reads that start in [begin, end) (from the interval's gap
    // on its first step); rethrows the first failed batch.
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override { return nullptr; }

private:
    // The known-site intervals of every reader clamped to [from, to), sorted by start.
    void fetchSites(Locus from, Locus to);

    QualCal& stage_;
    std::vector<int32_t> readGroupKeys_;
    std::vector<std::unique_ptr<VCFCache>> siteReaders_;
    std::vector<Interval> sites_;
    std::vector<Read*> reads_;
    std::vector<char> ref_;
    AlignQualBase::PreparedRead prepared_;
};

// The rows of one table loaded in read-only mode (ReadQualCal mode 1), each
// ending with label: per read group, covariate (Context, Cycle,
// QualityScore), value and event, in byte-wise order; the cells of a value
// folded together (observations and errors added, reported qualities
// averaged as error probabilities weighted by observations).
void writePlotRows(const ReadQualCal& table, std::string& out, const std::string& label);
