/*
 * Turns the genotype likelihoods of a site's called diploid samples into InbreedingCoeff,
 * AS_InbreedingCoeff and ExcessHet. annotate lists the alleles that are not dropped; for each
 * sample, calledPair maps the call and compactPosteriors the likelihoods onto that compact list.
 * addSample then adds the sample to one Hardy, whose sums feed the coefficients and whose rounded
 * genotype counts feed excessHetPValue. Compact indices address the posteriors, while the
 * per-allele sums keep the record's own allele indices.
 */
#include <algorithm>
#include <cmath>

#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/annotator_internal.h"
#include "base/MathUtils.h"

using namespace annotator;

const AnnotationKey InbreedingAnnotator::keyTable[] = {
    {1, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the "
     "Hardy-Weinberg expectation\""},
    {1, "AS_InbreedingCoeff", "A", "Float",
     "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared "
     "against the Hardy-Weinberg expectation\""},
    {1, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The inbreeding coefficient needs this many diploid called samples.
constexpr int32_t kMinSamples = 10;
// ExcessHet of a p-value of exactly 0.
constexpr double kMaxPhred = 2147483647.0;

// Needs x <= y. The pairs (0,0), (0,1), (1,1), (0,2) give 0, 1, 2, 3.
size_t diploidIndex(size_t x, size_t y) { return y * (y + 1) / 2 + x; }

// The sums of one site over its diploid called samples.
struct Hardy {
    // Sums of posteriors and so fractional, except that a call of two different ALTs adds a whole
    // 1 to homVarSum.
    double homRefSum = 0, hetSum = 0, homVarSum = 0;
    std::vector<double> hetCount, homCount; // per allele index
    // Each posterior is rounded on its own, so a sample with 0.4, 0.35 and 0.25 adds to no class,
    // and the three counts need not sum to samples.
    int32_t genotypeCounts[3] = {0, 0, 0};
    int32_t samples = 0;
};

// The posteriors of the genotypes of kept alleles, in genotype order; false
// when the likelihoods are too few for the alleles.
bool compactPosteriors(const GenotypeLikelihoods& L, const std::vector<size_t>& kept, std::vector<double>& post)
{
    post.clear();
    for (size_t y = 0; y < kept.size(); ++y) {
        for (size_t x = 0; x <= y; ++x) {
            // The likelihoods are laid out over all alleles, so the original indices pick the
            // entry: kept {0, 2} reads entries 0, 3 and 5.
            const size_t i = diploidIndex(kept[x], kept[y]);
            if (i >= L.gl.size())
                return false;
            post.push_back(L.gl[i]);
        }
    }
    normalizeLog10(post, false, false);
    return true;
}

// The compact indices of the called alleles; false for a call holding a
// dropped ALT (it has no place among the compact posteriors) or not two copies.
bool calledPair(const std::vector<int32_t>& counts, const std::vector<size_t>& kept, int32_t& first, int32_t& second)
{
    // What remains of copies once the kept alleles are subtracted belongs to dropped ones: counts
    // {1, 0, 1} with kept {0, 1} leave 1, and the call is refused.
    int32_t copies = 0;
    for (int32_t n : counts)
        copies += n;
    for (size_t k = 0; k < kept.size(); ++k)
        copies -= kept[k] < counts.size() ? counts[kept[k]] : 0;
    if (copies != 0)
        return false;
    // The indices come out ascending, or equal for a homozygote: with all alleles kept, counts {0,
    // 1, 1} give 1 and 2, and {0, 2, 0} gives 1 and 1. A lone copy leaves second at -1.
    first = second = -1;
    for (size_t k = 0; k < kept.size(); ++k) {
        const int32_t n = kept[k] < counts.size() ? counts[kept[k]] : 0;
        if (n == 2)
            first = second = (int32_t)k;
        else if (n == 1)
            (first < 0 ? first : second) = (int32_t)k;
        else if (n != 0)
            return false;
    }
    return first >= 0 && second >= 0;
}

void addSample(const std::vector<double>& post, const std::vector<size_t>& kept, int32_t first, int32_t second,
               Hardy& h)
{
    if (first != 0 && second != 0 && first != second) {
        // Two different ALTs: counted as a homozygote of the second kind.
        h.homVarSum += 1;
        ++h.genotypeCounts[2];
    } else {
        // Only genotypes of REF and one ALT J enter these sums: the called ALT, or the first kept
        // ALT for a homozygous reference call. Posteriors of the other ALTs count only in the
        // per-allele sums below.
        const size_t J = first != 0 ? first : second != 0 ? second : 1;
        const double p00 = post[0], p0J = post[diploidIndex(0, J)], pJJ = post[diploidIndex(J, J)];
        h.homRefSum += p00;
        h.hetSum += p0J;
        h.homVarSum += pJJ;
        h.genotypeCounts[0] += (int32_t)std::round(p00);
        h.genotypeCounts[1] += (int32_t)std::round(p0J);
        h.genotypeCounts[2] += (int32_t)std::round(pJJ);
    }
    // i follows the order in which compactPosteriors pushed the values. A homozygote holds two
    // copies of its allele and a heterozygote one of each, so hetCount plus homCount is the
    // expected number of copies.
    for (size_t y = 0, i = 0; y < kept.size(); ++y) {
        for (size_t x = 0; x <= y; ++x, ++i) {
            if (x == y) {
                h.homCount[kept[x]] += 2 * post[i];
            } else {
                h.hetCount[kept[x]] += post[i];
                h.hetCount[kept[y]] += post[i];
            }
        }
    }
}

} // namespace

double excessHetPValue(int32_t counts[3])
{
    // The test is symmetric in the two homozygotes, so they are put in order, smaller first. The
    // caller's array is overwritten with that order.
    const int64_t hr = std::min(counts[0], counts[2]), hc = std::max(counts[0], counts[2]), het = counts[1];
    counts[0] = (int32_t)hr;
    counts[2] = (int32_t)hc;
    const int64_t n = hr + het + hc, rare = het + 2 * hr, common = het + 2 * hc;
    // With at most one rare allele only one heterozygote count is possible. Returning here also
    // keeps the divisor below from being -1 when all counts are 0.
    if (rare <= 1)
        return 0.5;
    // Starts near the expected heterozygote count, moved to the parity of rare. Counts {0, 2, 8}
    // give rare 2, common 18 and mid 36 / 19 = 1, raised to 2.
    int64_t mid = rare * common / (2 * n - 1);
    if ((mid - rare) % 2 != 0)
        ++mid;
    // Heterozygote counts h share the parity of rare; P[h / 2] is relative
    // to P(mid) = 1.
    std::vector<double> P((size_t)(rare / 2 + 1), 0.0);
    P[mid / 2] = 1;
    // Equals common - rare, so spread + (rare - h) in the recurrences is common - h.
    const double spread = 2.0 * (double)(hc - hr);
    for (int64_t h = mid; h < rare; h += 2)
        P[(h + 2) / 2] = P[h / 2] * (double)(rare - h) * (spread + (double)(rare - h)) / ((double)(h + 1) * (h + 2));
    for (int64_t h = mid - 2; h >= 0; h -= 2)
        P[h / 2] = P[(h + 2) / 2] * ((double)(h + 1) * (h + 2)) / ((double)(rare - h) * (spread + (double)(rare - h)));
    // The observed count weighs half and all larger ones fully. For {0, 2, 8}, P is {2 / 36, 1},
    // so the result is 0.5 / 1.0556 = 0.474.
    double sum = 0, tail = P[het / 2] / 2;
    for (double p : P)
        sum += p;
    for (int64_t h = het + 2; h <= rare; h += 2)
        tail += P[h / 2];
    return tail / sum;
}

void InbreedingAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    if (c.variantType == 0)
        return;
    const std::vector<Allele>& alts = *c.alts;
    std::vector<size_t> kept = {0};
    for (size_t i = 0; i < alts.size(); ++i)
        if (!isDropped(alts[i]))
            kept.push_back(i + 1);
    Hardy h;
    h.hetCount.assign(alts.size() + 1, 0);
    h.homCount.assign(alts.size() + 1, 0);
    int64_t calledPloidy = 0;
    std::vector<double> post;
    for (size_t s = 0; s < c.samples->size() && s < c.alleleCounts.size() && s < c.likelihoods->size(); ++s) {
        const GenotypeLikelihoods& L = (*c.likelihoods)[s];
        if (c.alleleCounts[s].empty())
            continue;
        // Added before the checks below, so called samples that are then skipped still enter the
        // total used when other than one ALT is kept.
        calledPloidy += L.ploidy;
        int32_t first = -1, second = -1;
        if (L.ploidy != 2 || !calledPair(c.alleleCounts[s], kept, first, second) ||
            !compactPosteriors(L, kept, post))
            continue;
        ++h.samples;
        addSample(post, kept, first, second, h);
    }
    const int32_t j = h.samples;
    if (j >= kMinSamples) {
        // q is the REF frequency and 2 * j * q * (1 - q) the expected heterozygotes. Ten samples
        // with sums 4, 2 and 4 give q = 0.5, 5 expected, and a coefficient of 1 - 2 / 5 = 0.6.
        const double q = (h.homRefSum + h.hetSum / 2) / (h.homRefSum + h.hetSum + h.homVarSum);
        const double f = 1 - h.hetSum / (2.0 * j * q * (1 - q));
        // Without any variation the expectation is 0: no coefficient.
        if (std::isfinite(f))
            setInfo(vc, "InbreedingCoeff", "%.4f", f);
        double total = 0;
        if (kept.size() == 2)
            for (size_t a : kept)
                total += h.homCount[a] + h.hetCount[a];
        else
            total = (double)calledPloidy;
        std::vector<double> perAllele;
        // An undefined coefficient stays in the list as NaN, so entry k - 1 still belongs to kept
        // ALT k.
        for (size_t k = 1; k < kept.size(); ++k) {
            const size_t a = kept[k];
            const double freq = (h.hetCount[a] + h.homCount[a]) / total;
            const double v = 1 - h.hetCount[a] / (2.0 * j * freq * (1 - freq));
            perAllele.push_back(std::isfinite(v) ? v : NAN);
        }
        setAlleleValues(*this, vc, "AS_InbreedingCoeff", "%.4f", perAllele);
    }
    if (j >= 1) {
        const double p = excessHetPValue(h.genotypeCounts);
        setInfo(vc, "ExcessHet", "%.4f", p == 0 ? kMaxPhred : -10.0 * std::log10(p));
    }
}
