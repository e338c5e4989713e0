// Kaltrin: the full tumor/normal somatic stage. In one pass it calls small
// variants with its embedded caller (KaltrinCaller.h) and collects structural-variant
// evidence with an embedded TNsv; at the end it detects structural variants
// and writes one VCF holding both kinds of call.
//
//   driver -r ref.fa -i t.bam -i n.bam --algo Kaltrin --tumor_sample T [--normal_sample N] out.vcf.gz
//   sharded:  ... --shard S --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz part.vcf.gz
//   merges:   driver --algo Kaltrin --merge|--merge_sv_data|--merge_sv_mate out p1 p2 ...
//   solver:   ... --sv_solver --pre_output p.vcf.gz --sv_data_tmp_output d --sv_mate_tmp_output m out
//
// Option and configuration errors throw InvalidArgument, numbers that do not
// read or lie out of range RuntimeError; each message begins with the stage name.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/sv/TNsv.h"
#include "readdata/vcf/VCFHeader.h"

class ListOrderedOptions;
class OptionTable;

class Kaltrin : public Algo {
public:
    class Engine;
    class Result;

    using CallerInputs = KaltrinCallerInputs;
    // normal, tumor, record-file base name, data path, mate path, spare.
    using SvInputs = std::array<std::string, 6>;

    enum MergeMode : int32_t { MERGE_NONE = 0, MERGE_VCF = 1, MERGE_SV_DATA = 2, MERGE_SV_MATE = 3 };

    Kaltrin(const AlgoContext& ctx, int argc, char** argv);
    ~Kaltrin() override;

    void init() override;
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // "output file size": bytes of the output, -1 when it cannot be taken.
    void reportStats(RunSummary& summary) override;

    // The whole-text numeric option readers: base 0 for integers (0x10 is
    // 16), the range checked. RuntimeError "%s: Invalid %s value %s\n" or
    // "%s: %s val %s is %s\n" with the reason.
    static int checkIntOption(const char* text, const std::string& option, const std::string& stage, int lo, int hi);
    static double checkDoubleOption(const char* text, const std::string& option, const std::string& stage,
                                    double lo, double hi);
    // The rows of the option table (156, the synthetic-threshold rows
    // generated), null-terminated.
    static const OptionSpec* optionTable();

    // Joins the caller's VCF with the structural-variant VCF into the
    // output: PASS structural variants sorted and interleaved, small
    // variants inside a masked span dropped, temporaries removed unless kept.
    void mergeOutputs();

    std::unique_ptr<TNhaplotyperNovo> caller;
    std::unique_ptr<TNsv> tnsv;
    std::string output;
    std::string preOutputPath, svDataPath, svMatePath, svVcfPath;
    int32_t sv_mask_ext = 1000;
    std::string sv_map_cmd;
    bool hasSvMapCmd = false;
    bool output_sv_pileup = false, sv_debug = false;
    int32_t mergeMode = MERGE_NONE;
    bool sv_solver = false;
    bool svDisabled = false, snvDisabled = false;
    bool keep_tmp_output = false;
    VCFHeader extraHeader;
    TNhaplotyperNovoBase::Param callerParam;
    TNhaplotyperNovoBase::ExtParam callerExt;
    CallerInputs callerInputs;
    TNsv::OncoSVAlgoParam svParam;
    SvInputs svInputs;

private:
    // The table's rows: some take effect as they are read, the others wait
    // in later for the whole command line.
    void declareOptions(OptionTable& table, ListOrderedOptions& later);
    // The waiting effects in their running order, declared by the steps below.
    void declareLaterEffects(ListOrderedOptions& later);
    // given, syn_mode and the synthetic thresholds.
    void declareModeEffects(ListOrderedOptions& later);
    // Samples, mapping quality, SV sizes and the caller's assembly thresholds.
    void declareCallerThresholds(ListOrderedOptions& later);
    // dbsnp, cosmic and pon.
    void declareInputEffects(ListOrderedOptions& later);
    // The caller's LOD, normal, contamination and trimming rows.
    void declareFilterEffects(ListOrderedOptions& later);
    // The structural-variant detector's thresholds.
    void declareSvThresholds(ListOrderedOptions& later);
    void readOptions(int argc, char** argv);
    void namePaths(int argc, char** argv, int first);
    void runMerge(const std::vector<std::string>& parts);
    void buildComponents();
    void structuralVariantPass(const TNsv::OncoSVAlgoParam& scanParam, int32_t tumorId);

    bool maskGiven_ = false;
};

class Kaltrin::Result : public Algo::Result {
public:
    ~Result() override;
    std::unique_ptr<Algo::Result> caller;
    std::unique_ptr<Algo::Result> sv;
};

class Kaltrin::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, Kaltrin& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    Kaltrin& stage_;
    Algo::Engine* snv_ = nullptr;
    Algo::Engine* sv_ = nullptr;
    bool solver_;
};
