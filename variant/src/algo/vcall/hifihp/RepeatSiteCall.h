// The steps of calling one repeat site from the lengths its reads carry:
// the statistics line, folding lengths to whole units, the alleles as
// prefixes of one buffer, the read-by-allele likelihoods (repeat model or
// Poisson fallback), one sample's genotype likelihoods and the trimming of
// the alleles' common suffix.
#pragma once

#include "algo/vcall/hifihp/RepeatUtils.h"
#include "readdata/vcf/VariantContext.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace RepeatUtils {

class Model;

// One accepted read of a site: the repeat length it carries, in bases, and
// its base quality at the first base of the repeat clip in sequencing order.
struct ReadLength {
    int32_t length = 0;
    uint8_t qual = 0;
};

// "<contig>\t<anchor + 1>\t<unit>\t<R>" then " <length>:<reads>" per
// measured length in ascending order, and a newline, appended to out.
void appendStatLine(std::string& out, const char* contig, Locus anchor, const std::string& unit, int32_t R,
                    const std::map<int32_t, int32_t>& lengths);

// With a unit of z > 1 bases, every length that is not a multiple of z joins
// the next lower multiple; the reference length R is added with 0 reads
// when absent.
void foldLengths(std::map<int32_t, int32_t>& lengths, int32_t z, int32_t R);

// The alleles of a site. bases holds the anchor base ('N' unless A, C, G or
// T) then the unit repeated; every allele is a prefix of it, so alleles
// differ only in how many repeat bases follow the anchor.
struct SiteAlleles {
    std::vector<uint8_t> bases;
    int32_t lo = 0;                 // shortest length at the site
    std::vector<int32_t> lengths;   // repeat length in bases: REF, then the ALTs ascending
    Allele ref;
    std::vector<Allele> alts;
};

// The alleles of the folded lengths around the reference length R; false
// when R is the only length (no variant).
bool buildAlleles(const std::map<int32_t, int32_t>& lengths, int32_t R, uint8_t anchor, const std::string& unit,
                  SiteAlleles& out);

// The fallback log10 likelihood of a read showing observed copies of an
// allele of b copies: the Poisson probability p of |observed - b| slips at
// rate b * lambda, weighted by the read's error probability e (quality
// capped at 127) as (1 - e) log10 p + e log10 (1 - p). Not finite for
// impossible values.
double poissonLikelihood(int32_t observed, int32_t b, double lambda, uint8_t qual);

// Rows: reads, columns: alleles (lengths as in SiteAlleles, REF first). A
// read gets the model's value of the allele's copy count (one lookup per
// allele) or, for an allele without model entry, the fallback; a read with
// a value that is not finite gets NaN in its first column, which leaves it
// out of the genotype likelihoods. code 0 has no model entry.
void readAlleleLikelihoods(const Model& model, Code code, int32_t z, const std::vector<int32_t>& alleleLengths,
                           const std::vector<ReadLength>& reads, double lambda, std::vector<double>& matrix);

// The log10 likelihoods of every genotype of ploidy over the alleles, in VCF
// order, from the matrix rows listed (rows with a NaN first column are
// skipped); beta is added to homozygous genotypes. The values are then
// rounded to whole phred differences from the best: the best is 0.
void genotypeLikelihoods(const std::vector<double>& matrix, size_t alleles, const std::vector<size_t>& rows,
                         int32_t ploidy, double beta, std::vector<double>& gl);

// Shortens REF and every ALT of non-zero length (other than <NON_REF>) by
// one less than the shortest of them: the common repeat bases at the end.
void trimCommonSuffix(Allele& ref, std::vector<Allele>& alts);

}  // namespace RepeatUtils
