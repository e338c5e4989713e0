// The "QuenlithHP" stage: germline calls of tandem-repeat length changes
// from long reads. Every engine step finds the repeats anchored in the step,
// measures the repeat length each spanning read carries, turns the lengths
// seen into alleles, scores every read against every allele with the repeat
// model (or a Poisson fallback where the model has no entry) and hands the
// site to the caller base for QUAL, annotations and the record. Optionally
// the measured lengths of every usable site go to a statistics file.
//
//   driver -r ref.fa -i in.bam --algo QuenlithHP --repeat_model m.txt [--repeat_stat s.txt] out.vcf.gz
//   driver --algo QuenlithHP --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//   driver --algo QuenlithHP --repeat_model m.txt --model_param param.json bundle.model
//
// Configuration errors throw InvalidArgument beginning with the stage name.
#pragma once

#include "algo/vcall/hifihp/RepeatModel.h"
#include "algo/vcall/hifihp/RepeatSiteCall.h"
#include "algo/vcall/hifihp/RepeatUtils.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/OptionTable.h"
#include "readdata/reads/ReadClip.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PendingOutput;

class HiFiHPCaller : public VariantCallAlgo {
public:
    class Engine;

    // The settings every engine reads.
    struct Param {
        int32_t ploidy = 2;
        uint32_t readFlagMask = 0x370704;
        uint32_t readFlagKeep = 0x360204;
        int32_t maxRepeatUnitSize = 2;
        uint32_t minRepeatCount = 4;
        uint32_t maxRepeatCount = 100;
        uint32_t flank = 0;   // the loaded model's max flank
        uint32_t minMapQual = 20;
        double lambda = 0.01;
        double beta = 0.0;
    };

    // argv[0] is the algo name, then the options and the output (with
    // "merge", the partial VCFs after it). A "--model" bundle replaces the
    // model text. Throws InvalidArgument "<name>: invalid <option> <text>"
    // for values out of range (a unit above 4 bases, counts above 1023 and
    // lambda <= 0 included), for model files that cannot be read, for
    // missing or extra positionals, a mode used with inputs, and missing
    // inputs when calling.
    HiFiHPCaller(const AlgoContext& ctx, int argc, char** argv);
    ~HiFiHPCaller() override;

    // Non-traversal: runs the bound merge or bundle action. Otherwise the
    // caller base's set-up, then loads the model (InvalidArgument ": missing
    // model data" or ": failed to parse model data", then the model file's
    // name when the text came from one), opens the known sites
    // and the statistics file (through a temporary name).
    void init() override;
    // Commits the statistics file, then the caller base's done.
    void done() override;
    // Appends the shard's statistics part to the statistics file and
    // removes it, then the caller base's merge. RuntimeError ": Failed to
    // write to file <path>" when a write fails.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // Takes the bundle's "repeat_model" text, then records its model ID.
    bool applyModel(const std::string& json) override;

    const Param& param() const { return param_; }
    const RepeatUtils::Model& model() const { return model_; }

private:
    void declareOptions(OptionTable& table, bool& merge, std::string& modelParam,
                        std::vector<std::string>& annotations);
    void readModelFile(const std::string& path);
    void openStatFile();

    Param param_;
    std::vector<std::string> knownSitesPaths_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::string statPath_;
    std::unique_ptr<PendingOutput> statPending_;
    FILE* statFile_ = nullptr;
    // The repeat_model and pcr_indel_model files in command-line order
    // (each read replaces the model text), and the file the text came from
    // (empty for a bundle's text).
    std::vector<std::string> modelFiles_;
    std::string modelText_, modelSource_;
    RepeatUtils::Model model_;

    friend class Engine;
};

class HiFiHPCaller::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, HiFiHPCaller& stage);
    ~Engine() override;

    // The shard's temporary VCF and statistics part; the window widened past
    // the shard by the longest repeat a step may measure.
    void init() override;
    // Calls the repeats anchored in [begin, end).
    void exec(Locus begin, Locus end) override;
    // Closes the statistics part (RuntimeError when that fails), then the
    // caller base's done.
    Algo::Result* done() override;

private:
    // One site: measurement, support test, statistics line, alleles,
    // likelihoods, QUAL and the record.
    void callSite(Locus anchor, const RepeatUtils::RepeatSite& site);
    void writeStatLine(Locus anchor, const RepeatUtils::RepeatSite& site);

    const Param& param_;
    const RepeatUtils::Model& model_;
    // Beyond this many ALTs a site has more than a million genotypes.
    int32_t maxAlts_ = 0;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::vector<VCFCache*> knownSiteList_;
    std::string statPartPath_;
    FILE* statPart_ = nullptr;
    RepeatUtils::RefWindow window_;
    std::vector<Read*> reads_;
    std::vector<Read*> selected_;
    std::vector<uint32_t> noise_;
    std::map<int32_t, int32_t> lengths_;
    std::vector<ReadClip> clips_;
    std::vector<RepeatUtils::ReadLength> readLengths_;
    RepeatUtils::SiteAlleles alleles_;
    std::vector<double> matrix_;
    std::vector<GenotypeLikelihoods> likelihoods_;
    std::vector<std::vector<size_t>> sampleRows_;
    std::string line_;
};
