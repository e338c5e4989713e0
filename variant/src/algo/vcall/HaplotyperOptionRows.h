// Option rows the haplotype callers share: blocks that Haplotyper and
// Quenlith splice into their own tables, and single rows Kaltrin takes too.
// A table's order is its help order and decides which row an abbreviated
// option picks, so every stage keeps its own order around the blocks.
#pragma once

#include <climits>
#include <initializer_list>
#include <span>
#include <vector>

#include "algo/vcall/Haplotyper.h"
#include "base/OptionSet.h"

namespace HaplotyperOptionRows {

// Short names keep the rows below to one line; the last two numbers of a typed row are its lowest
// and highest value.
constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal;
constexpr int32_t kAnyInt = INT32_MAX;
constexpr double kMaxConf = VariantCallAlgo::kMaxConfidence;
// Caps the read length, region size and region extension rows alike, so those three limits move
// together with Haplotyper's own.
constexpr int32_t kMaxSpan = Haplotyper::kMaxRegionSpan;

// Rows that stand alone can be placed singly in a table or copied into a block by value, as
// kGenotyping does with kGiven and kPcrIndelModel.
inline constexpr OptionSpec kDbsnp = {"dbsnp", 1, 'd', "dbSNP file", OptionArg::kInputFile};
inline constexpr OptionSpec kGiven = {"given", 1, 0, "Call only the variants given in a vcf file",
                                      OptionArg::kInputFile};
inline constexpr OptionSpec kPcrIndelModel = {
    "pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"};
inline constexpr OptionSpec kTrimSoftClip = {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"};

// emit_mode names no argument type or range, so those fields keep OptionSpec's defaults; its four
// words are not checked by this row.
inline constexpr OptionSpec kConfidence[] = {
    {"call_conf", 1, 0, "Call confidence level (default: 30)", kReal, 0, kMaxConf},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)", kReal, 0, kMaxConf},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
};

// A max_alt_alleles of 0 means no limit, because callSites drops alleles only when the value is
// above 0. In gVCF mode the non-reference allele counts towards the limit.
inline constexpr OptionSpec kGenotyping[] = {
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    kGiven,
    {"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", 1, 0, nullptr, kReal, 0, 1},
    {"kmer_sizes", 1, 0, nullptr},
    {"kmer_missing_rate", 1, 0, nullptr, kReal, 0, 1},
    {"merge", 0, 0, nullptr},
    {"max_alt_alleles", 1, 0, nullptr, kInt, 0, 999999},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)", kInt, 0, 255},
    {"min_map_qual", 1, 0, nullptr, kInt, 0, 255},
    kPcrIndelModel,
};

// Ploidy starts at 1, not 0, while the chunk size and pruning factor accept 0.
inline constexpr OptionSpec kModel[] = {
    {"phmm_chunk_size", 1, 0, nullptr, kInt, 0, kAnyInt},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)", kInt, 1, VariantCallAlgo::kMaxPloidy},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)", kInt, 0, kAnyInt},
};

inline constexpr OptionSpec kSamples[] = {
    {"refconf_margin", 1, 0, nullptr, kInt, 0, kAnyInt},
    {"snp_heterozygosity", 1, 0, nullptr, kReal, 0, 1},
    {"sample", 1, 0, nullptr},
};

// The lower bound of fg_extend_softclip_thresh is written -kAnyInt - 1 because that reaches
// -2147483648 without overflowing an int. region_extension must not be negative:
// writeRealignedReads casts it to a Locus and subtracts it from a position.
inline constexpr OptionSpec kAssembly[] = {
    {"assemble_mode", 1, 0, nullptr, kInt, 0, 31},
    {"assemble_qlen", 1, 0, nullptr, kInt, -1, kAnyInt},
    {"resample_depth", 1, 0, nullptr, kInt, 0, kAnyInt},
    {"resample_read_len", 1, 0, nullptr, kInt, 1, kMaxSpan},
    {"fg_min_base_qual", 1, 0, nullptr, kInt, 0, 255},
    {"fg_min_depth", 1, 0, nullptr, kInt, 0, kAnyInt},
    {"fg_min_indel_support", 1, 0, nullptr, kInt, 0, kAnyInt},
    {"fg_min_indel_ratio", 1, 0, nullptr, kReal, 0, 1},
    {"fg_min_snp_support", 1, 0, nullptr, kInt, 0, kAnyInt},
    {"fg_min_snp_ratio", 1, 0, nullptr, kReal, 0, 1},
    {"fg_min_scaffold_support", 1, 0, nullptr, kInt, 0, kAnyInt},
    {"fg_max_haplotype", 1, 0, nullptr, kInt, -1, kAnyInt},
    {"fg_extend_softclip", 1, 0, nullptr, kInt, 0, 1},
    {"fg_extend_softclip_thresh", 1, 0, nullptr, kInt, -kAnyInt - 1, kAnyInt},
    {"bam_output", 1, 0, nullptr, OptionArg::kOutputFile},
    {"max_region_size", 1, 0, nullptr, kInt, 1, kMaxSpan},
    {"region_extension", 1, 0, nullptr, kInt, 0, kMaxSpan},
};

} // namespace HaplotyperOptionRows

// The blocks' rows in order, then the null row that ends a table.
std::vector<OptionSpec> spliceOptionRows(std::initializer_list<std::span<const OptionSpec>> blocks);
