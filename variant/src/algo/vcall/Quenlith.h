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
// Haplotyper's reference confidence with this caller's rules). "--model m
// --apply applied.vcf.gz" runs the model over the output while it is
// written (QuenlithModelApply.h).
//
// Configuration errors throw InvalidArgument beginning with the stage name.
#pragma once

#include "algo/vcall/Haplotyper.h"

class Quenlith : public Haplotyper {
public:
    class ModelApply;

    // Parses the options in the order of the stage's checks; in the help
    // run mode only prints the usage. With "apply" the model-apply worker
    // is made here (its socket pair).
    Quenlith(const AlgoContext& ctx, int argc, char** argv);
    // Joins a model-apply worker that was never finished.
    ~Quenlith() override;

    // The Haplotyper's init, then the model-apply worker starts reading the
    // output as it is written.
    void init() override;
    // The Haplotyper's done (the output is complete), then the model-apply
    // worker is signalled and joined; its failure is rethrown here.
    void done() override;

private:
    // Returns the "filter_chimeric_reads" value, -1 when not given.
    // filterChimeric: -1 unset, else whether "filter_chimeric_reads" was non-zero.
    void declareOptions(OptionTable& table, ParsedOptions& parsed, std::string& apply, int32_t& filterChimeric);
    void choosePhasing();
    void buildPairHmm(const std::string& pcrModelFile);

    std::string pcrModelFile_;
    std::unique_ptr<ModelApply> modelApply_;
};
