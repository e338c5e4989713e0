// LongReadSV: structural variants from long reads. Its work is cut into
// steps chosen by "stage": -1 all, 0 signatures, 1 candidates, 2 calling,
// 99 training tables, 98 training. While the genome is walked the engines turn
// reads into alignment records and coverage counts; the stage's done runs
// the selected steps.
#pragma once

#include "algo/Algo.h"
#include "algo/sv/longread/CandidateModel.h"
#include "algo/sv/longread/SvCandidate.h"
#include "algo/sv/longread/SvSignature.h"
#include "algo/sv/longread/SvTruth.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OptionTable;
class Read;
class SvReadFloors;
class VCFHeader;

// How many walked reads differ from the reference in more than a share of
// their aligned bases (M, I, = and X), by their NM tags; reads without one
// are not counted.
struct SvReadDifferences {
    uint64_t reads = 0;
    uint64_t above = 0;
    void add(const Read& read, double share);
    void add(const SvReadDifferences& other);
};

class LongReadSV : public Algo {
public:
    class Engine;
    class Result;

    // The stage's numbers and flags, copied whole into every engine.
    struct Param {
        int32_t stage = -1;
        int32_t debug = 0;
        int32_t debug_group = -1;
        int32_t min_map_qual = 20;
        uint32_t read_flag_mask = 0x360704;
        uint32_t read_flag_keep = 0x360204;   // bits a "read_flag_mask" value cannot change
        int32_t min_sv_size = 40;
        int32_t max_sv_size = 20000;
        int32_t min_large_del_span = 10000;
        int32_t max_indel_span = 120000;
        int32_t coverage_bin = 100;
        int32_t coverage_flank_bins = 5;
        int32_t indel_merge_gap = 1000;
        int32_t max_bnd_off_dist = 5000;
        int32_t min_bridge = 1000;
        int32_t group_min_size = 1000;
        int32_t group_split_dist = 10000;
        double cluster_dist_thresh = 3.0;
        int32_t min_sv_cluster = 3;
        int32_t bnd_window_pad = 100;
        int32_t min_dp = 2;
        double min_af = 0.15;
        int32_t max_var_size_bndf = 300;
        int32_t max_depth = 500;
        bool indel_ignore_bnd = true;
        int32_t batch_margin = 500;
        int32_t batch_max_span = 10000;
        int32_t batch_max_count = 1000;
        int32_t group_shard_size = 100000;
        // Values of the calling step without options; their roles are the calling step's.
        int32_t max_clip_gap = 10;
        double min_clip_identity = 0.95;
        int32_t call_value_2 = 2;
        int32_t last_loc_margin = 40;
        bool ignore_bnd = true;
        int32_t max_clip_len = 30000;
        int32_t group_mode = 0;
        int32_t call_mode = 0;
        int32_t kmer_size = 15;
        int32_t support_pad = 30;
        int32_t max_non_support_pad = 3000;
        int32_t call_value_1000 = 1000;
        int32_t truth_window = 1000;
        int32_t call_value_50 = 50;
        float call_value_0_2 = 0.2f;
    };

    // Parses the options, checks them against the stage and inputs, loads
    // the model and sizes the coverage. Throws InvalidArgument, and the
    // model's RuntimeError.
    LongReadSV(const AlgoContext& ctx, int argc, char** argv);
    ~LongReadSV() override;

    // Runs the steps "stage" selects: signature collection, the candidate
    // step, the calling step, training tables or training.
    void done() override;
    // Appends a shard's records and adds its coverage and read lengths.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Signature collection: groups the records by read, makes the
    // signatures, writes the files when the stage asks for them and empties
    // the records.
    void collect();

    // Candidate step: in stage 1 loads the signature and coverage files;
    // clusters the signatures, adds insertions from linked breakends, sorts
    // and counts the candidates and writes the candidate file in stage 1 (in
    // stage -1 only with debug).
    void runCandidateStep();
    // Calling step (stages -1 and 2): in stage 2 loads the candidate file;
    // keeps the callable candidates the model passes (written to
    // candidate.apply, see candidateCompanion), calls them into the output
    // VCF and the haplotype BAM, and writes candidate.call in stage 2 (in
    // stage -1 only with debug).
    void callCandidates();
    // Replaces the candidates with those of the file (see loadCandidates).
    void loadCandidates(const std::string& path);

    // Fills truthRegions and truthSvs from the truth BED and VCF.
    void loadTruth(const std::string& bed, const std::string& vcf);
    // Stage 99: labels the candidate file's junctions against the truth set
    // and writes the four tables named after the candidate path.
    void makeTrainingTables();
    // Stage 98: trains a candidate model with the pool's thread count and
    // writes it to the output path.
    void trainModel();

    // The provenance line of the output header.
    void addCommandLineHeader(int argc, char** argv);

    const Param& param() const { return param_; }
    const VCFHeader& header() const { return *header_; }
    const CandidateModel& candidateModel() const { return model_; }
    SvReadFloors* readFloors() const { return floors_.get(); }
    // Whether the engines of a calling run from a candidate file, which
    // parse no read, still look at them for the warning about the calling
    // modes.
    bool samplesReadDifferences() const { return param_.stage == 2 && groupsByAlignment(); }

    // Paths, empty when not given.
    std::string signature, candidate, bnd_vcf, bam_output, output, truth_bed, truth_vcf, train_param, model;

    SvContigs contigs;
    SvCoverage coverage;
    std::deque<ReadAlignment> records;
    std::deque<SvEdgeSignature> signatures;
    std::deque<SVCandidate> candidates;
    std::vector<std::vector<TruthRegion>> truthRegions;
    std::vector<std::vector<TruthSv>> truthSvs;

private:
    // The option rows, each storing into the stage.
    void declareOptions(OptionTable& options);
    void parseOptions(int argc, char** argv);
    // The files the stage reads and writes, by --stage.
    void declareFiles();
    void checkStage();
    void checkInputs();
    // Whether the signature step writes its three files.
    bool writesSignatureFiles() const;
    bool writesCandidateFile() const;
    bool writesCallFile() const;
    // The candidate path followed by suffix (".apply", ".call"); without a
    // candidate path, suffix alone in the run directory, so that a run
    // leaves nothing in its working folder but its named outputs.
    std::string candidateCompanion(const char* suffix) const;
    // Whether that file is one of the run's outputs (not a scratch file).
    bool companionIsOutput() const;
    // Region calling with reads grouped by alignment: the model's modes
    // are both 0.
    bool groupsByAlignment() const { return param_.call_mode == 0 && param_.group_mode == 0; }
    // Warns once when reads that differ from the reference more than
    // grouping by alignment allows meet a model that groups by alignment.
    void warnAboutCallingModes() const;

    Param param_;
    SvReadDifferences differences_;
    // The walk's notes of where reads start, for the calling of a whole run.
    std::unique_ptr<SvReadFloors> floors_;
    std::string programLine_;   // the haplotype BAM's @PG command line
    std::unique_ptr<VCFHeader> header_;
    CandidateModel model_;
};

class LongReadSV::Engine : public Algo::Engine, public LongReadSV::Param {
public:
    Engine(const AlgoContext& ctx, LongReadSV& algo);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

    bool parseRead(const Read& read, ReadAlignment& out) const;

private:
    // Adds the read to the bins of its overlap with the step's window
    // [wb, we): a bin counts only in the step holding the first traversed
    // base of the read's overlap with it.
    void countCoverage(const Read& read, Locus wb, Locus we);

    SvContigs contigs_;
    std::deque<ReadAlignment> records_;
    std::vector<uint64_t> coverage_;
    uint64_t firstBin_ = 0;
    uint64_t lengthSum_ = 0;
    uint64_t readCount_ = 0;
    SvReadDifferences differences_;
    bool sampleDifferences_ = false;
    std::vector<Read*> reads_;
    SvReadFloors* floors_ = nullptr;
};

class LongReadSV::Result : public Algo::Result {
public:
    std::deque<ReadAlignment> records;
    std::vector<uint64_t> coverage;
    uint64_t lengthSum = 0;
    uint64_t readCount = 0;
    SvReadDifferences differences;
};
