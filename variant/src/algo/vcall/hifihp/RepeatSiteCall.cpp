/*
 * Carries one repeat site from measured lengths to normalised genotype likelihoods. Folding comes
 * first, because buildAlleles relies on a length map that already holds R and whose keys differ by
 * whole units. The order it writes to SiteAlleles::lengths becomes the column order of the
 * likelihood matrix and so the allele numbering of the genotypes. A NaN in a row's first column is
 * the signal by which readAlleleLikelihoods tells genotypeLikelihoods to skip a read. No state is
 * kept between calls; results go into the caller's containers.
 */
#include "algo/vcall/hifihp/RepeatSiteCall.h"

#include "algo/annotator/AlleleCount.h"
#include "algo/vcall/hifihp/RepeatModel.h"
#include "base/MathUtils.h"
#include "base/PhredTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace RepeatUtils {

void appendStatLine(std::string& out, const char* contig, Locus anchor, const std::string& unit, int32_t R,
                    const std::map<int32_t, int32_t>& lengths)
{
    out += contig;
    out += '\t';
    out += std::to_string((uint32_t)(anchor + 1));
    out += '\t';
    out += unit;
    out += '\t';
    out += std::to_string(R);
    for (const auto& [length, reads] : lengths) {
        out += ' ';
        out += std::to_string(length);
        out += ':';
        out += std::to_string(reads);
    }
    out += '\n';
}

// For z = 2, R = 8 and {4:3, 5:2, 6:7}, the 5 joins the 4 and the result is {4:5, 6:7, 8:0}.
void foldLengths(std::map<int32_t, int32_t>& lengths, int32_t z, int32_t R)
{
    if (z > 1) {
        for (auto it = lengths.begin(); it != lengths.end();) {
            if (it->first % z == 0) {
                ++it;
                continue;
            }
            // The lower multiple sorts before it, so the walk never meets it again.
            lengths[z * (it->first / z)] += it->second;
            it = lengths.erase(it);
        }
    }
    // emplace leaves the read count alone when R is already a key.
    lengths.emplace(R, 0);
}

bool buildAlleles(const std::map<int32_t, int32_t>& lengths, int32_t R, uint8_t anchor, const std::string& unit,
                  SiteAlleles& out)
{
    out.alts.clear();
    out.lengths.clear();
    if (lengths.empty() || unit.empty())
        return false;
    const int32_t lo = lengths.begin()->first, hi = lengths.rbegin()->first;
    if (lo == hi)
        return false;
    out.lo = lo;
    // The alleles point into this buffer, so it gets its full size before they are made and must
    // not be resized or freed while they are in use. With anchor G, unit CA, lo 4 and hi 8 it
    // holds GCACA; length 6 is its first 3 bases and length 4 the anchor alone.
    out.bases.resize((size_t)(hi - lo) + 1);
    // strchr also finds the terminating zero, hence the separate test for a zero anchor.
    out.bases[0] = std::strchr("ACGT", anchor) && anchor ? anchor : (uint8_t)'N';
    for (size_t j = 0; j + 1 < out.bases.size(); ++j)
        out.bases[j + 1] = (uint8_t)unit[j % unit.size()];
    out.ref = Allele{out.bases.data(), R - lo + 1, 0};
    out.lengths.push_back(R);
    for (const auto& [length, reads] : lengths) {
        if (length == R)
            continue;
        out.alts.push_back(Allele{out.bases.data(), length - lo + 1, 0});
        out.lengths.push_back(length);
    }
    return true;
}

double poissonLikelihood(int32_t observed, int32_t b, double lambda, uint8_t qual)
{
    // Ten copies at lambda 0.01 give mu = 0.1; a read showing 11 has n = 1, so logP = -0.1 + ln
    // 0.1 = -2.40 and p = 0.09.
    const double mu = b * lambda;
    const int32_t n = std::abs(observed - b);
    // log p = -mu + n log mu - log n!, kept in logs so that far counts stay
    // finite instead of underflowing.
    double logP;
    if (mu > 0) {
        int sign = 0;
        logP = -mu + n * std::log(mu) - lgamma_r(n + 1.0, &sign);
    } else {
        logP = n == 0 ? 0.0 : -INFINITY;
    }
    const double p = std::exp(logP);
    const double e = qualToErrorProb[std::min<int32_t>(qual, kPhredTableSize - 1)];
    return (1 - e) * (logP / M_LN10) + e * (std::log1p(-p) / M_LN10);
}

void readAlleleLikelihoods(const Model& model, Code code, int32_t z, const std::vector<int32_t>& alleleLengths,
                           const std::vector<ReadLength>& reads, double lambda, std::vector<double>& matrix)
{
    const size_t A = alleleLengths.size();
    matrix.assign(reads.size() * A, 0.0);
    for (size_t j = 0; j < A; ++j) {
        const int32_t b = alleleLengths[j] / z;
        Model::Match match;
        const bool found = code && model.lookup(code, b, match);
        for (size_t l = 0; l < reads.size(); ++l) {
            // Rounding down puts a read with a partial copy at the same multiple that foldLengths
            // chose.
            const int32_t observed = reads[l].length / z;
            matrix[l * A + j] = found ? match.at(observed) : poissonLikelihood(observed, b, lambda, reads[l].qual);
        }
    }
    for (size_t l = 0; l < reads.size(); ++l) {
        double* row = matrix.data() + l * A;
        if (!std::all_of(row, row + A, [](double v) { return std::isfinite(v); }))
            row[0] = std::numeric_limits<double>::quiet_NaN();
    }
}

// A read's likelihood is the mean over the genotype's allele copies: (10^a + 10^b) / 2 for a
// diploid heterozygote. For a homozygote the log of the count cancels logPloidy and leaves the
// allele's own value.
void genotypeLikelihoods(const std::vector<double>& matrix, size_t alleles, const std::vector<size_t>& rows,
                         int32_t ploidy, double beta, std::vector<double>& gl)
{
    gl.clear();
    GenotypeIndex g(alleles);
    const double logPloidy = log10Cached(ploidy);
    for (g.reset(ploidy); g.index >= 0; ++g) {
        const bool homozygous = std::find(g.counts.begin(), g.counts.end(), ploidy) != g.counts.end();
        double value = homozygous ? beta : 0.0;
        for (size_t r : rows) {
            const double* row = matrix.data() + r * alleles;
            if (std::isnan(row[0]))
                continue;
            double sum = -INFINITY;
            for (size_t m = 0; m < alleles; ++m)
                if (g.counts[m] > 0)
                    sum = approximateLog10SumLog10(sum, row[m] + log10Cached(g.counts[m]));
            value += sum - logPloidy;
        }
        gl.push_back(value);
    }
    if (gl.empty())
        return;
    // A difference of -1.234 from the best is 12.34 phred, rounds to 12 and is stored as -1.2.
    const double best = *std::max_element(gl.begin(), gl.end());
    for (double& v : gl)
        v = -std::round(-10.0 * (v - best)) / 10.0;
}

// buildAlleles gives the shortest allele length 1, so there is something to cut only once that
// allele has left the set. Lengths 5 and 3 (GCACA, GCA) become 3 and 1; the shared buffer itself
// stays unchanged.
void trimCommonSuffix(Allele& ref, std::vector<Allele>& alts)
{
    int32_t shortest = ref.length;
    auto trimmed = [](const Allele& a) { return a.length > 0 && a.bases != kNonRefAllele.bases; };
    for (const Allele& a : alts)
        if (trimmed(a))
            shortest = std::min(shortest, a.length);
    if (shortest <= 1)
        return;
    ref.length -= shortest - 1;
    for (Allele& a : alts)
        if (trimmed(a))
            a.length -= shortest - 1;
}

}  // namespace RepeatUtils
