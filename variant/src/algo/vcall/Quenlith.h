// The model-assisted germline caller (algo "Quenlith"): the Haplotyper's
// engine (activity, active regions, assembly on the pool, region calling,
// phasing, the haplotype BAM) with its own option table and defaults: a
// choice of variant types, read trimming before assembly and calling, the
// multi-k assembler by default, a selectable activity metric and anchors.
//
//   driver -r ref.fa -i in.bam --algo Quenlith [options] out.vcf[.gz]
//   driver --algo Quenlith --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// "--emit_mode gvcf" writes reference blocks between the calls (the
// Haplotyper's reference confidence with this caller's rules).
//
// Configuration errors throw InvalidArgument beginning with the stage name.
#pragma once

#include "algo/vcall/Haplotyper.h"

class Quenlith : public Haplotyper {
public:
    // Parses the options in the order of the stage's checks; in the help
    // run mode only prints the usage. "--apply" is refused: the model pass
    // is not built.
    Quenlith(const AlgoContext& ctx, int argc, char** argv);

private:
    // Returns the "filter_chimeric_reads" value, -1 when not given.
    int32_t parseOptions(int argc, char** argv, ParsedOptions& parsed, std::string& apply);
    void choosePhasing();
    void buildPairHmm(const std::string& pcrModelFile);

    std::string pcrModelFile_;
};
