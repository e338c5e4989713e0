// Kaltrin2: the hidden twin of TNhaplotyper2 (listed as "__INTERNAL__"). The
// same caller with its own option table and a policy of differences: the
// region size and margin as options, a fixed read-length filter, the quality
// boost always on, the germline rules always applied, mate overlaps always
// resolved, a multi-k assembly scaled by region depth and base quality, and
// the tumor/normal allele-depth test (INFO ADFQ) and SOR in its default set.
//
//   driver -r ref.fa -i tn.bam --algo Kaltrin2 --tumor_sample T [--normal_sample N] out.vcf.gz
//   driver --algo Kaltrin2 --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
#pragma once

#include "algo/onco/tnhaplotyper2/TNhaplotyper2.h"

class Kaltrin2 : public TNhaplotyper2Base {
public:
    Kaltrin2(const AlgoContext& ctx, int argc, char** argv);
    static Logger& stageLogger();
    static Policy twinPolicy();
};
