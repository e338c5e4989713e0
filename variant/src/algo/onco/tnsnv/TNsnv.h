// TNsnv: the pileup-based tumor/normal SNV caller. Each engine runs three
// stages of rising cost over its window (base counts, an initial tumor LOD,
// full pileups with the per-allele statistics) and writes, per shard, a part
// of each output: the call-stats table, the VCF and five wiggle tracks. The
// output thread appends the parts in shard order, keeping the wiggle tracks
// continuous across shards. A merge mode joins the outputs of earlier
// sharded runs.
#pragma once

#include "algo/Algo.h"
#include "algo/onco/common/DetectionPower.h"
#include "algo/onco/tnsnv/VarAlleleDiploidModel.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class OptionTable;
class Read;
class VCFCache;
struct DebugLoci;

// Where the wiggle tracks stand: the first position written and the position
// the next value continues without a "fixedStep" line.
struct WiggleState {
    std::string firstContig;
    uint32_t firstPosition = 0;
    std::string currentContig;
    uint32_t nextPosition = 0;
    bool fresh = true;
};

// The call-stats parts of a --merge_txt run appended to out in order, each
// line with a line end; the first two lines (the "##mirvane" line and the
// column line) of every part after the first are left out. Throws
// RuntimeError naming the stage and a part that is not readable text.
void mergeTextParts(const std::string& stage, const std::vector<std::string>& parts, TextFileWriter& out);

class TNsnv : public Algo {
public:
    class Engine;
    class Result;

    // Output slots, in the order of their temporary files.
    enum Output { CALL_STATS = 0, VCF, STDCOV, Q20COV, POWER, TUMOR_DEPTH, NORMAL_DEPTH, OUTPUT_COUNT };

    // Parses and checks the options, identifies the samples and builds the
    // tables; in merge mode joins the partial files. Throws InvalidArgument
    // (options, samples, inputs) or RuntimeError (merge files).
    TNsnv(const AlgoContext& ctx, int argc, char** argv);
    ~TNsnv() override;

    // Opens the variant files and the outputs and writes their headers.
    void init() override;
    // Commits every output.
    void done() override;
    // Appends one shard's parts in shard order.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void reportStats(RunSummary& summary) override;

    // Options, in the stage's units.
    bool detect_pon = false, out_only_pass = false, out_all_locus = false, out_all_allele = false;
    bool verbose_wiggle_file = false, more_info_in_vcf = false;
    uint8_t max_alt_mapq = 20;
    int32_t min_base_qual = 5, tumorCountQuality = 13, noisyMismatchQualitySum = 100, max_indel = 3;
    float min_tumor_allele_frac = 0.005f, min_init_tumor_lod = 4.0f, contamination_frac = 0.02f;
    float min_cell_mutation_frac = 0.0f, min_tumor_lod = 6.3f, min_normal_allele_frac = 0.0f;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = (double)2.2f, min_pir_median = 10, min_pir_mad = 3;
    float max_read_clip_frac = 0.3f, max_mapq0_frac = 0.5f, min_strand_bias_lod = 2.0f, min_strand_bias_power = 0.9f;
    double powerErrorRate = (double)0.001f, power_allele_frac = (double)0.3f;
    int32_t max_normal_alt_cnt = 2;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    int32_t powerTableSize = 1024;
    uint32_t readFlagMask = 0x360704, fixedFlagBits = 0x360204;
    double contaminationFloor = 0;

    std::string tumorSample, normalSample;
    int32_t tumorIndex = -1, normalIndex = -1;
    std::string dbsnpPath;
    std::vector<std::string> cosmicPaths, ponPaths;
    std::unique_ptr<VCFCache> dbsnp;
    std::vector<std::unique_ptr<VCFCache>> cosmic, pon;
    std::string outputs[OUTPUT_COUNT];

    // Kept per stage, not process-wide: they follow this stage's options.
    int32_t passesMinBaseQuality[kQualityCount] = {};
    std::unique_ptr<DebugLoci> debugLoci;   // the "dbgloc" regions, null when unset

    TumorPowerTable tumorPower;
    DetectionPowerTable strandPower;
    NormalPowerTable normalPower, dbsnpNormalPower;
    VarAlleleDiploidModelWithCache diploidModel, floorModel;

    bool hasNormal() const { return !normalSample.empty(); }

private:
    void declareOptions(OptionTable& options, bool& mergeMode, bool& mergeText);
    void parseOptions(OptionTable& options, int argc, char** argv);
    void identifySamples();
    void buildTables();
    void addCommandLineHeader(int argc, char** argv);
    void writeVcfHeader();
    void mergePartialFiles(const std::string& out, const std::vector<std::string>& parts, bool text);
    // The part file of one output appended to it; fixedStep: the line that
    // goes first (empty for none).
    void appendPart(int slot, const std::string& part, const std::string& fixedStep);

    VCFHeader header_;
    std::unique_ptr<VCFWriter> writer_;
    TextFileWriter files_[OUTPUT_COUNT];
    WiggleState wiggle_;
};

class TNsnv::Result : public Algo::Result, public VCFWriter::Result {
public:
    // Removes the part files still present.
    ~Result() override;
    std::string parts[OUTPUT_COUNT];
    WiggleState wiggle;
};
