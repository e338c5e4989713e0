// The per-site arithmetic of Haplotyper region calling: candidate sites from
// the haplotypes' events, the read x haplotype chunking, which reads inform
// a site, the ALT ranking under max_alt_alleles and the genotype
// likelihoods of a read x allele matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/Contig.h"

class Haplotype;
struct ReadClip;

// One candidate of a site: its haplotype (-1 for a given allele), REF and
// ALT texts borrowed from the haplotypes (or the given alleles), and a word:
// kIndelWord for an insertion or deletion, a breakend word for a soft clip
// of the haplotype, 0 for a same-length event.
struct VarEntry {
    int32_t haplotype = -1;
    const uint8_t* ref = nullptr;
    int32_t refLen = 0;
    const uint8_t* alt = nullptr;
    int32_t altLen = 0;
    uint32_t word = 0;
};
constexpr uint32_t kIndelWord = 1u << 31;
// Breakends: novel bases before the anchor base (ALT ".<bases><ref>") or
// after it (ALT "<ref><bases>.").
constexpr uint32_t kBreakendBeforeWord = 1u << 30;
constexpr uint32_t kBreakendAfterWord = 1u << 29;
constexpr uint32_t kBreakendWords = kBreakendBeforeWord | kBreakendAfterWord;
using VarMap = std::map<Locus, std::vector<VarEntry>>;

// Adds the events of every haplotype (the reference one included) against
// haplotypes[refIndex] to map, under their positions: substitutions with the
// SNP bit of types, indels with the indel bit, soft clips (as breakends)
// with the breakend bit (VariantCallAlgo::VariantType). Events with other
// than upper-case A, C, G, T are left out; with given, only positions given
// has are kept. An event at the position of the same haplotype's previous
// kept event widens that entry's REF and ALT instead.
void collectCandidateSites(const std::vector<const Haplotype*>& haplotypes, size_t refIndex, const VarMap* given,
                           int32_t types, VarMap& map);

// The ALT text of a breakend entry with the site's reference base.
std::string breakendAllele(const VarEntry& e, uint8_t refBase);

// The haplotype a breakend ALT (column a of a read x allele matrix with
// columns values per row, NaN rows skipped) is told with: among haps (the
// ALT's haplotypes), the one with the largest sum of read x haplotype
// likelihoods (hapMatrix, haplotypes values per row) over the reads that
// favour a by at least 0.2 over every other column; the first on ties; -1
// when haps is empty.
int32_t pickBreakendHaplotype(size_t a, const double* alleleMatrix, size_t columns, size_t reads,
                              const double* hapMatrix, size_t haplotypes, const std::vector<int>& haps);

// Clips per PairHMM pool task: ceil(chunkSize / haplotypes) when
// 1 <= chunkSize < clips x haplotypes, else 0 (one call does every row).
int64_t pairHmmChunkClips(int64_t chunkSize, size_t clips, size_t haplotypes);

// The read's whole length projected from its clip onto the reference:
// [clip start - read bases before it, clip end + read bases after it).
void projectedSpan(const ReadClip& clip, int64_t& begin, int64_t& end);
// Whether the read can tell the alleles of a site at p with REF length m
// apart: its projected span ends after p - 2 and starts before p + m + 2.
bool informativeForSite(const ReadClip& clip, Locus p, int32_t m);

// The "<NON_REF>" value of a read: the second largest of its n allele
// likelihoods (the largest again when two share it), -inf when n < 2.
double nonRefLikelihood(const double* values, size_t n);

// The ALT indices kept when only keep of scores.size() may stay: the best
// scores, the earlier ALT first among equal ones, returned in ALT order.
std::vector<size_t> bestAltAlleles(const std::vector<double>& scores, size_t keep);

// One sample's log10 genotype likelihoods in VCF order over the listed rows
// of a read x allele matrix (columns values per row): per read and genotype
// log10 of the sum over alleles of count x 10^L, minus log10(ploidy); then
// whole phred steps below the best genotype.
void alleleGenotypeLikelihoods(const double* matrix, size_t columns, const std::vector<size_t>& rows,
                               int32_t ploidy, std::vector<double>& gl);
