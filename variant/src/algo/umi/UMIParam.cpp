/*
 * Derives the working fields of UMIParam from its settings, so init belongs after the settings are
 * filled in and before the probabilities are read.
 */
#include "algo/umi/UMIParam.h"

#include "algo/assembler/SWPairwiseAlignment.h"
#include "readdata/reference/IntervalList.h"

#include <cmath>

namespace {

// Phred 30 gives 0.001; the default 255 gives about 3e-26.
double phredToProb(int32_t phred) { return std::pow(10.0, -phred / 10.0); }

}  // namespace

UMIParam::UMIParam() : softclip_consensus_sw_param(std::make_shared<SMITHWATERMAN::Parameters>(1, -4, -6, -1)) {}

UMIParam::~UMIParam() = default;
UMIParam::UMIParam(const UMIParam&) = default;
UMIParam& UMIParam::operator=(const UMIParam&) = default;

void UMIParam::init()
{
    pre_umi_error_prob = phredToProb(pre_umi_error_rate);
    post_umi_error_prob = phredToProb(post_umi_error_rate);
    pre_umi_match_prob = 1 - 0.75 * pre_umi_error_prob;
    duplex_ins_prob = phredToProb(duplex_ins_phred);
    duplex_del_prob = phredToProb(duplex_del_phred);
    if (training_region) {
        // Padding can make neighbouring intervals overlap, so the merge follows it.
        training_region->pad(region_padding);
        training_region->merge();
    }
}
