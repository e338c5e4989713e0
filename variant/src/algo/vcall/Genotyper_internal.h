// What the Genotyper's source files share.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Contig.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

// sums[g] += row[g] for the n genotypes.
inline void addRow(double* sums, const double* row, int32_t n)
{
    for (int32_t g = 0; g < n; ++g)
        sums[g] += row[g];
}

// Every log10 likelihood x becomes -0.1 k, k the integer nearest to
// (x - m) * -10 (halves away from zero): whole phred steps below m.
void quantiseLikelihoods(std::vector<double>& gl, double m);

// The alleles of one record of a given-alleles VCF; false when its FILTER is
// neither "." nor "PASS" (or it has no FILTER column). Otherwise ref (a
// symbolic one as its code) and the usable ALTs: empty, symbolic, "*" and
// ALTs with letters other than A, C, G, T, N (either case) are left out.
// When both remain, the bases shared at the end and then at the start are
// trimmed, each allele keeping one, and pos moves past the start's. The
// alleles point into the event's text.
bool readGivenRecord(const VcfEvent& event, Locus& pos, Allele& ref, std::vector<Allele>& alts);
