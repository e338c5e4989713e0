// The parameter block of one UMI consensus (UMIParam) and the error-model
// settings inside it (UmiModelParam), with the probabilities derived from
// their Phred fields. Copies share the training region and the soft-clip
// scoring (counted shared ownership).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class IntervalList;
namespace UMI_MODEL {
struct TidInterval;
}
namespace SMITHWATERMAN {
struct Parameters;
}

// Copied into every UMI error model when it is built.
struct UmiModelParam {
    int32_t err_model_mode = 3;   // bit 1 base model, bit 2 indel model
    int32_t debug = 0;
    int32_t indel_err_cutoff = 10;
    int32_t rep_len_thresh = 10;
    int32_t max_rep_unit_len = 0;
    int32_t err_model_train_min_base_qual = 10;
    int32_t locus_min_depth = 1000;
    int32_t locus_max_sites = 1000000;
    double locus_max_delta = 1.0;
    int32_t err_model_train_mode = 1;
    int32_t indel_err_model_train_mode = 2;
    int64_t err_model_train_data_size = 2000000;
    int64_t err_model_min_train_data_size = 100;
    int64_t indel_err_model_train_data_size = 10000000;
    int64_t indel_err_model_min_train_data_size = 1000;
    double indel_err_ext = 0.1;
    int32_t max_repeat_unit_size = 2;
    int32_t min_repeat_count = 4;
    int32_t max_repeat_count = 100;
    int32_t repeat_min_map_qual = 20;
    int32_t repeat_min_group_count = 100;
    double repeat_min_decay = 1.5;
    std::string repeat_detail;
    std::string repeat_model;
    // Training intervals of the allele-count trainer; copies share them.
    std::shared_ptr<std::vector<UMI_MODEL::TidInterval>> tidIntervals;
};

struct UMIParam {
    // Defaults of the table; the soft-clip scoring is match 1, mismatch -4,
    // gap open -6, gap extend -1.
    UMIParam();
    ~UMIParam();
    UMIParam(const UMIParam&);
    UMIParam& operator=(const UMIParam&);

    // Derives the probabilities from the Phred fields and pads, then merges,
    // the training region when there is one.
    void init();

    int32_t mode = 2;
    int32_t duplex = -1;   // -1 undecided, then 0 or 1 (initConsensus)
    int32_t debug = 0;
    int32_t output_overlapped_pairs = 0;
    int32_t duplex_umi_protocol = 0;
    int32_t use_repeat_model = 0;
    int32_t tag_stat = 0;
    std::string read_group;
    std::string read_name_prefix = "UMI-";
    std::map<std::string, std::string> read_group_fields;
    std::set<std::string> copy_tags = {"BD", "BI", "MI", "RX", "XR", "XZ"};
    std::string umi_tag = "XR";
    std::string mi_tag = "MI";
    std::string group_size_tag = "XZ";
    std::string save_model, load_model, save_indel_model, load_indel_model;
    std::string save_duplex_model, load_duplex_model, save_duplex_indel_model, load_duplex_indel_model;
    std::shared_ptr<IntervalList> training_region;
    std::string training_region_text;
    int32_t region_padding = 0;
    int32_t min_map_qual = 0;
    int32_t min_base_qual = 0;
    int32_t min_consensus_base_qual = 40;
    bool cap_base_qual = true;   // Phred cap 93, else 255
    int32_t pre_umi_error_rate = 255;
    int32_t post_umi_error_rate = 255;
    double pre_umi_error_prob = 0;
    double post_umi_error_prob = 0;
    double pre_umi_match_prob = 0;   // 1 - 0.75 * pre_umi_error_prob
    int32_t duplex_ins_phred = 255;
    int32_t duplex_del_phred = 255;
    double duplex_ins_prob = 0;
    double duplex_del_prob = 0;
    double max_base_error_rate = 0.1;
    int32_t max_edit_dist = 1;
    int32_t min_reads = 1;
    int32_t duplex_per_strand_min_reads = 1;
    int32_t duplex_training_per_strand_min_reads = 2;
    int32_t cluster_mismatch_limit = 5;
    int32_t coord_cmp_tol = 0;
    int32_t edit_dist_tol = -1;
    int32_t softclip_consensus_mode = 0;
    int32_t local_realign_nonoverlap = 1;
    UmiModelParam model;
    int32_t sorted_output = 1;
    std::shared_ptr<SMITHWATERMAN::Parameters> softclip_consensus_sw_param;
};
