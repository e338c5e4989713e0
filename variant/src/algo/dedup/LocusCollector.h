// The LocusCollector stage, first pass of duplicate marking: it walks the
// coordinate-sorted reads and writes the score file (ScoreInfo.h), whose
// records the marking pass reads back for far mates and whose header carries
// the options that pass must repeat ("umi_options", "rna_options").
//
// Every engine buffers its records for all the shards its walker takes,
// spilling sorted chunks to its own temporary file; done merges every chunk
// into the output (BGZF with a tabix index for ".gz", else plain text with a
// ".idx" index). Shard results carry nothing.
//
// With --consensus each engine also gathers UMI error-model training counts
// from its windows into its copy of the stage's UMI context; the counts are
// added into the stage's when the engine is released, and done fits the
// models and stores them in the header. Not in sharded mode.
//
// Construction and done run on the main thread, engines on walker threads,
// releaseEngine on any walker (under the stage mutex). Option errors throw
// InvalidArgument with the algo name first.
#pragma once

#include "algo/Algo.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/umi/UmiContext.h"
#include "base/OptionSet.h"
#include "readdata/vcf/VcfMerge.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Read;
class ReadFileHeader;
class VcfLineRecordHelper;

class LocusCollector : public Algo {
public:
    class Engine;
    class Result;

    // What the pass runs with: read from the stage's own options, or built
    // by the marking stage that runs the pass itself (Dedup score_info).
    struct Settings {
        Settings() { impl.score_info_reduce = -1; }   // -1: chosen by the mode

        // The effect of an option both stages take, read into s (a number
        // also into copy, when given); refusals name owner.
        static std::function<void(const char* value)> effect(Settings& s, const std::string& owner,
                                                             const std::string& option, int32_t* copy = nullptr);
        // The row of such an option with help (null: hidden), its kind and
        // range those of its value.
        static OptionSpec row(const char* option, const char* help);

        DedupImpl impl;
        std::string fun = "score_info";
        int32_t fixmate = 0;
        int32_t stepSize = -1;
        int32_t debug = 0;
        int32_t consensus = 0;
        int32_t umiModelMinBaseQual = -1;
        int32_t umiErrModelMode = -1;
        std::string spanHistogramPath;
        UmiOptions umiOptions;
    };

    // argv[0] is the algo name, then the options and the output name.
    LocusCollector(const AlgoContext& ctx, int argc, char** argv);
    // The pass named name (its messages begin with it) writing outputs[0];
    // outputs other than one output are refused.
    LocusCollector(const AlgoContext& ctx, const std::string& name, const Settings& settings,
                   const std::vector<std::string>& outputs);
    ~LocusCollector() override;

    // Writes the header and merges every engine's chunks into the output;
    // removes the temporary files.
    void done() override;
    // Deletes the result: the records wait in the engines.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // Closes the engine's buffer and takes its chunk table, largest read
    // span and span counts.
    void releaseEngine(Algo::Engine* engine) override;

    const DedupImpl& settings() const { return impl_; }
    int32_t fixmate() const { return fixmate_; }
    uint32_t readMask() const { return readMask_; }
    int32_t stepSize() const { return stepSize_; }
    const std::string& tempDir() const { return tempDir_; }
    const std::string& output() const { return output_; }
    // Replaces the command line of the score file's provenance line.
    void setCommandLine(const std::string& text) { commandLine_ = text; }
    // The "umi_options" value: name=text items in name order, or "" when no
    // UMI option was given.
    std::string umiOptionsText() const;
    // The "rna_options" value.
    std::string rnaOptionsText() const;

protected:
    // Bytes an engine buffers before it spills a sorted chunk.
    int64_t spillBytes_ = 33554432;

private:
    // The checks and set-up after the options.
    void setUp(const Settings& settings, const std::vector<std::string>& outputs);
    // The header, the span histogram and the merge of every chunk.
    void writeOutput();
    // Writes the read-span histogram file (RNA mode), when one was named.
    void writeSpanHistogram();
    // Removes every temporary file of the chunk table and empties it.
    void removeChunkFiles();
    // The context that trains the UMI error models (consensus mode).
    void setUpUmiContext(ReadFileHeader* header);

    DedupImpl impl_;
    int32_t fixmate_ = 0;
    uint32_t readMask_ = 0;
    int32_t stepSize_ = -1;
    int32_t debug_ = 0;
    bool consensus_ = false;
    int32_t umiModelMinBaseQual_ = -1;   // kept for the UMI context
    int32_t umiErrModelMode_ = -1;       // kept for the UMI context
    std::string spanHistogramPath_;
    UmiOptions umiOptions_;
    std::string output_;
    std::string commandLine_;
    std::string tempDir_;
    std::vector<int32_t> rgToLib_;
    std::vector<std::string> libraries_;

    std::mutex mutex_;
    VcfRangeMap chunks_;
    int32_t maxReadSpan_ = 0;
    std::map<int32_t, int64_t> spanCounts_;
    std::unique_ptr<UmiContext> umi_;   // consensus mode only
};

class LocusCollector::Result : public Algo::Result {};

class LocusCollector::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, LocusCollector& stage, int64_t spillBytes);
    ~Engine() override;

    // Widens the window by the readbehind and the readahead.
    void init() override;
    // One walker step [a, b); with a step size, steps accumulate until the
    // step size is reached or the shard ends, then one fetch covers them.
    void exec(Locus a, Locus b) override;
    Algo::Result* done() override;
    // The pass over reads for processing window [begin, end).
    void processWindow(Locus begin, Locus end, const std::vector<Read*>& reads);

private:
    friend class LocusCollector;

    // The window's UMI families into the engine's training counts.
    void collectModelData(Locus begin, Locus end, const std::vector<Read*>& reads);

    LocusCollector& stage_;
    std::unique_ptr<VcfLineRecordHelper> records_;
    std::vector<Read*> reads_;
    int64_t accBegin_ = -1;
    int64_t accEnd_ = -1;
    int32_t maxReadSpan_ = 0;
    std::map<int32_t, int64_t> spanCounts_;
    std::unique_ptr<UmiContext> umi_;   // the stage context's engine copy
};
