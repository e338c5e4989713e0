// The "RepeatModel" stage: learns how often long reads misreport the length
// of short tandem repeats. Every engine step finds the repeats anchored in
// the step, measures the copies each spanning read supports and, where the
// reads agree with the reference, adds the copy counts to a histogram per
// repeat context. done writes the raw histograms (optional detail file) and
// the model built from them as model text.
//
// Traversal only. Construction, init and done run on the main thread,
// engines on walker threads (each with its own reference buffer, known-site
// readers and statistics), merge on the output thread.
#pragma once

#include "algo/Algo.h"
#include "algo/vcall/hifihp/RepeatStat.h"
#include "algo/vcall/hifihp/RepeatUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Read;
class VCFCache;

class HiFiHPModeler : public Algo {
public:
    class Engine;
    class Result;

    // The settings every engine reads.
    struct Param {
        uint32_t readFlagMask = 0x370704;
        int32_t maxRepeatUnitSize = 2;
        uint32_t minRepeatCount = 4;
        uint32_t maxRepeatCount = 100;
        uint32_t repeatExtension = 0;
        uint32_t minMapQual = 20;
        int32_t minGroupCount = 100;
        double minDecay = 1.5;
        bool phased = false;
    };
    // Bits of the read-flag mask that "read_flag_mask" cannot clear.
    static constexpr uint32_t kReadFlagKeep = 0x360204;

    // argv[0] is the algo name, then the options and the model path. Throws
    // InvalidArgument "<name>: invalid <option> <text>" for option values out
    // of range (max_repeat_unit_size above 4 and max_repeat_count above 1023
    // included, as the repeat code cannot hold them), for a missing or extra
    // output, a maximum count below the minimum and missing inputs.
    HiFiHPModeler(const AlgoContext& ctx, int argc, char** argv);
    ~HiFiHPModeler() override;

    // Opens the known-sites files; InvalidArgument when one's contigs do not
    // match the reference.
    void init() override;
    // Writes the detail file and the model (each through a temporary name);
    // RuntimeError naming the file when it cannot be opened or written.
    void done() override;
    // Adds a shard's histograms; deletes the result.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    const Param& param() const { return param_; }

private:
    Param param_;
    std::string output_;
    std::string detail_;
    std::vector<std::string> knownSitesPaths_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    RepeatUtils::Stat stat_;

    friend class Engine;
};

class HiFiHPModeler::Result : public Algo::Result {
public:
    RepeatUtils::Stat stat;
};

class HiFiHPModeler::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, HiFiHPModeler& stage);
    ~Engine() override;

    // The shard's window, widened past its end by the longest repeat a step
    // may measure; the known-site readers move to the shard's contig.
    void init() override;
    // Measures the repeats anchored in [begin, end) with the reads that
    // overlap [begin, end of the step's reference window).
    void exec(Locus begin, Locus end) override;
    // The shard's histograms (the engine starts empty again).
    Algo::Result* done() override;

    // One statistics pass of a step over the reads of haplotype (1 or 2;
    // any read when not phased).
    void collectStats(Locus begin, Locus end, const std::vector<Read*>& reads,
                      const std::vector<RepeatUtils::RepeatSite>& table, int haplotype);

private:
    const Param& param_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::vector<VCFCache*> knownSiteList_;
    std::vector<char> ref_;
    RepeatUtils::RefWindow window_;
    std::vector<Read*> reads_;
    std::vector<Read*> selected_;
    std::vector<uint32_t> noise_;
    RepeatUtils::Stat stat_;
};
