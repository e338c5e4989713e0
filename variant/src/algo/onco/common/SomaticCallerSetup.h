// What the tumor/normal haplotype callers (TNhaplotyper, TNhaplotyper2,
// Kaltrin) set up alike at the start of a run: the somatic header lines and
// annotations, the output columns, the known-site readers and priors, the
// pair-HMM and the output writer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Contig.h"

class PairHMM;
class VariantCallAlgo;
class VCFCache;
class VCFHeader;

// The somatic FILTER lines (PASS first, in the order written) and the FORMAT
// and INFO lines of every somatic call.
void addSomaticHeaderLines(VCFHeader& header);

// Disables the INFO annotations of germline calls that a somatic call has
// no use for (AC, AF, AN, DP, the rank sums and others).
void dropGermlineInfoAnnotations(VariantCallAlgo& caller);

// Enables the annotations of every somatic call; the per-sample rank sums
// with rankSumPerSample; PID and PGT with phasing, else disables them.
void addSomaticAnnotations(VariantCallAlgo& caller, bool phasing, bool rankSumPerSample);

// Makes the output columns the (sample name, reads' sample index) pairs in
// order, each also a header sample.
void setSampleColumns(VariantCallAlgo& caller, const std::vector<std::pair<std::string, int32_t>>& columns);

// One reader a VCF path, in order; their copies for an engine; every one
// moved to a contig, or to a window of it.
std::vector<std::unique_ptr<VCFCache>> openVcfCaches(const std::vector<std::string>& paths);
std::vector<std::unique_ptr<VCFCache>> copyVcfCaches(const std::vector<std::unique_ptr<VCFCache>>& caches);
void seekVcfCaches(const std::vector<std::unique_ptr<VCFCache>>& caches, const char* contig);
void windowVcfCaches(const std::vector<std::unique_ptr<VCFCache>>& caches, Locus begin, Locus end);

// The log10 genotype priors of SNPs and indels for one and two chromosomes.
void somaticPriors(std::vector<std::vector<double>>& snp, std::vector<std::vector<double>>& indel);

// The pair-HMM of a somatic caller: the PCR indel model by code, or from
// modelFile when it is set; the normal's reads at normalIndex (< 0: none);
// tumor mapping qualities capped at 60 with noMapqCap; then phmmParam.
std::unique_ptr<PairHMM> makeSomaticPairHmm(const std::string& stage, int32_t pcrIndelModel,
                                            const std::string& modelFile, int32_t normalIndex, bool noMapqCap,
                                            const std::string& phmmParam);

// Creates caller.writer on caller.outputPath (a part file when partial, a
// gVCF writer in gVCF emit mode) with the header's contigs and writes the header.
void openCallerOutput(VariantCallAlgo& caller, const std::map<std::string, std::vector<std::string>>& groups,
                      bool partial);
