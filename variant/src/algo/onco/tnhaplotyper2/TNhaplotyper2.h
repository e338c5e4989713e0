// TNhaplotyper2: the tumor/normal haplotype caller on the caller base. Each
// engine walks its shard in batches trailing the step, gathers tumor and
// normal evidence per locus, marks active sites into the activity track and
// depths into the depth track, and counts the callable loci that the
// statistics side file (output + ".stats") reports. A merge mode joins the
// VCFs and sums the side files of earlier runs.
//
//   driver -r ref.fa -i tn.bam --algo TNhaplotyper2 --tumor_sample T [--normal_sample N] out.vcf.gz
//   driver --algo TNhaplotyper2 --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// The stage's mechanism lives in TNhaplotyper2Base with a policy record of
// what its hidden twin does differently, so that the twin shares the code
// without deriving from TNhaplotyper2 (annotator builders pick stages by
// dynamic type).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadCache.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/Trimmer.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Logger.h"

class HapBamWriter;
class NameOrderedOptions;
class PairHMM;
class VCFCache;
struct Allele;

class TNhaplotyper2Base : public VariantCallAlgo {
public:
    class Engine;
    class Result;

    // What the twin stage does differently; TNhaplotyper2's values are the
    // defaults.
    // The region sizes, margins and walk lag come from Param, where
    // TNhaplotyper2 keeps their fixed defaults.
    struct Policy {
        bool boostOption = true;       // "dont_boost_quals" can drop the + 5
        bool capClass4 = true;         // other base letters count at most 20
        bool germlineRulesOptional = true;   // "call_germline_sites" skips the normal and germline rules
        bool mergeSumsStats = true;    // merge mode sums the parts' ".stats"
        bool qualityTrack = false;     // base quality totals go to the depth track
        bool regionNeedsClips = false; // a region without read clips ends after clipping
        bool alwaysResolveOverlaps = false;  // mate overlaps resolved in every region
        bool depthScaledMultiKmer = false;   // multi-k from prune_param, down-sampled by depth and quality
        bool germlineAltsAsWritten = false;  // symbolic germline ALTs are not encoded before matching
        bool extraGermlineAfs = false;       // more AF values than ALTs are accepted
        // The twin's option rows: an optional trim_adaptor and the region
        // frame, without the germline-site, read-length and boost rows.
        bool twinOptionTable = false;
    };

    struct Param {
        int32_t prune_factor = 0;
        int32_t min_base_qual = 10;
        std::vector<int32_t> kmer_sizes{10, 25};
        int32_t assemble_mode = 1;
        int32_t resample_depth = 100000;
        int32_t resample_read_len = 100;
        bool adaptive_pruning = true;
        double prune_init_err = 0.001;
        double prune_min_lod = 1.0;
        double prune_min_seed_lod = 4.0;
        int32_t prune_max_variants = 100;
        FeatureGraphSettings fg;   // fg_extend_softclip_thresh -10, set by init
        bool detect_pon = false;
        int32_t contamination_downsample_mode = 1;
        float min_init_tumor_lod = 2.0f;
        float min_normal_lod = 2.2f;
        double min_tumor_lod = 3.0;
        double tumor_contamination_frac = 0;
        double normal_contamination_frac = 0;
        double default_af = 1e-6;
        double default_af_tumor_only = 5e-8;
        uint32_t read_flag_mask = 0x00360704;
        uint32_t read_flag_keep = 0x00360204;
        bool call_germline_sites = false;
        int32_t read_min_base_qual = 10;
        int32_t read_min_map_qual = 20;
        int32_t min_read_len = 30;
        int32_t min_likelihood_read_len = 10;
        int32_t phmm_chunk_size = 1000;
        int32_t pcr_indel_model = 3;
        std::string pcr_indel_model_file;
        std::string phmm_param;
        double max_error_per_read = 2.0;
        int32_t max_mnp_distance = 1;
        bool independent_mates = false;
        bool phasing = true;
        std::string read_flag_mask_text;
        bool call_pon_sites = false;
        double max_germline_af = 0.01;
        uint32_t trim_flags = 2;
        int32_t callable_depth = 10;
        bool given_include_all = false;
        bool dont_boost_quals = false;
        // Set by the twin's options only; TNhaplotyper2 keeps these values.
        int32_t expect_dcov_MK = 10000;   // stored, never read
        MultiKmerAssembler::PruneParam prune_param;
        int32_t prune_min_kmer = 25;      // the multi-k minimum k
        int32_t max_region_size = 300;    // region and piece length
        int32_t region_extension = 100;   // region margin and walk lag

        // Every default of the table above.
        void init();
    };

    // Options, samples and set-up (help mode: the usage only; merge mode:
    // the partial files are bound and their statistics summed).
    TNhaplotyper2Base(const AlgoContext& ctx, int argc, char** argv, const Policy& policy, Logger& logger);
    ~TNhaplotyper2Base() override;

    void init() override;
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // The stage's header lines and its tumor (and normal) columns.
    virtual void setupHeader();
    // The somatic annotation set; PID, PGT and PS by the phasing switch as
    // it stood before the options were read. The twin's set adds SOR and
    // ADFQ where TNhaplotyper2's removes SOR.
    void setDefaultAnnotations(bool twin);

    bool hasNormal() const { return normalSampleId >= 0; }
    const Policy& policy() const { return policy_; }
    const std::string& statsPath() const { return statsPath_; }
    Logger& logger() const { return *logger_; }

    // An allele over text (length 0: the text's own); "<...>" of three or
    // more characters becomes its one-byte symbolic code.
    static Allele makeAllele(const char* text, int32_t length = 0);

    Param param;
    Trimmer trimmer;
    std::unique_ptr<PairHMM> pairHmm;
    std::string tumor_sample, normal_sample;
    int32_t tumorSampleId = -1, normalSampleId = -1;
    std::string germline_vcf;
    std::vector<std::string> ponPaths;
    std::string bam_output;
    std::string givenPath;
    int32_t trim_itr_errors = 1;
    bool mergeMode = false;
    uint32_t callableCount = 0;
    // Realigned reads whose CIGAR did not fit and kept their own alignment.
    int64_t realignFallbacks = 0;
    DebugLoci debugLoci;

    std::unique_ptr<AlgoReadCache> readCache;
    std::unique_ptr<VCFCache> germline;
    std::vector<std::unique_ptr<VCFCache>> pon;
    std::unique_ptr<HapBamWriter> hapBamWriter;

protected:
    void declareOptions(NameOrderedOptions& options, std::vector<std::string>& droppedPons);
    void finishOptions();
    void resolveSamples();
    // Adds each partial run's ".stats" count to callableCount.
    void mergePartialOutputs(int count, char** files);
    void writeStats();

private:
    Policy policy_;
    Logger* logger_;
    bool phasingDefault_ = true;
    std::string statsPath_;
};

class TNhaplotyper2 : public TNhaplotyper2Base {
public:
    TNhaplotyper2(const AlgoContext& ctx, int argc, char** argv);
    static Logger& stageLogger();
};
