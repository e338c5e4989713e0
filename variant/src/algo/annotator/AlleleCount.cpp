/*
 * Estimates how many copies of each ALT the samples carry, working in log10. Two exact programmes,
 * one for diploids and one for any ploidy, fill a column of likelihoods per total ALT count and
 * feed ACTracker, which keeps the best counts and ends the scan early. With several ALTs the
 * genotypes are first collapsed to two classes, once per ALT and once for REF against all ALTs.
 * GenotypeIndex walks the genotypes in the order of the likelihood arrays, so it must advance
 * together with the array position. The EM is a separate route that uses pseudocounts in place of
 * priors over counts.
 */
#include "algo/annotator/AlleleCount.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/Assert.h"
#include "base/MathUtils.h"

namespace {

// Stands for log10 of zero but is finite, so adding a prior to it and normalising it with a
// partner stay ordinary arithmetic.
constexpr double kAbsent = -1e6;
// At or above this sum of likelihoods every genotype is about equally likely.
constexpr double kUninformative = -0.1;
// The programmes stop raising AC once it is this far below the best so far.
constexpr double kStopMargin = 6.0;
// The EM stops when no expected allele count moves more than this.
constexpr double kEmTolerance = 0.1;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// C(n, k) exactly, or -1 when it does not fit 64 bits.
int64_t binomial(int64_t n, int64_t k)
{
    if (k < 0 || k > n)
        return 0;
    // The smaller of k and n - k gives the same value in fewer steps. C(5, 2) runs as 1 * 4 / 1 =
    // 4, then 4 * 5 / 2 = 10.
    k = std::min(k, n - k);
    int64_t c = 1;
    for (int64_t i = 1; i <= k; ++i) {
        // c * (n - k + i) / i stays integral at every step.
        __int128 next = (__int128)c * (n - k + i) / i;
        if (next > std::numeric_limits<int64_t>::max())
            return -1;
        c = (int64_t)next;
    }
    return c;
}

double sumOf(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// {0, 0, 0} sums to 0 and is flat, while {0, -3, -30} sums to -33 and is informative. An empty
// vector counts as flat.
bool informative(const std::vector<double>& gl) { return sumOf(gl) < kUninformative; }

// Scales two log10 values so that their probabilities sum to one. They are copied into an array
// because normalizeLog10 needs a contiguous range.
void normalizePair(double& a, double& b)
{
    double pair[2] = {a, b};
    normalizeLog10(pair, pair + 2, true, false);
    a = pair[0];
    b = pair[1];
}

// Every value to whole phred units below the largest, rounding half away
// from zero.
void quantize(std::vector<double>& c)
{
    if (c.empty())
        return;
    // {-0.04, -1.26, -3} becomes {0, -1.2, -3}: the gaps to the largest are 0, 12.2 and 29.6
    // phred, rounded to 0, 12 and 30. Minus infinity stays as it is.
    double m = *std::max_element(c.begin(), c.end());
    for (double& x : c)
        x = -0.1 * std::round(-10.0 * (x - m));
}

// The maximum rules of the exact programmes, column by column.
class ACTracker {
public:
    // Starts with count 0 as the best by both rules. The priors are held by reference and must
    // outlive the tracker.
    ACTracker(double L0, const std::vector<double>& priors) : priors_(priors)
    {
        L_.push_back(L0);
        bestL_ = L0;
        bestPost_ = L0 + priors[0];
    }
    // Records L(k); false once the programme should stop.
    bool add(int32_t k, double Lk)
    {
        // The value lands at position k only if the caller adds k = 1, 2, 3 and so on without
        // gaps.
        L_.push_back(Lk);
        // The strict comparison keeps the smaller count on a tie, here and for the posterior
        // below.
        if (Lk > bestL_) {
            bestL_ = Lk;
            mle_ = k;
        }
        if (Lk + priors_[k] > bestPost_) {
            bestPost_ = Lk + priors_[k];
            map_ = k;
        }
        // With a best of -2, a value of -8.5 ends the scan and -7.5 does not. The value that ends
        // it has already been recorded.
        return !(Lk < bestL_ - kStopMargin);
    }
    void finish(AlleleCountResult& r) const
    {
        r.log10LikelihoodRef = L_[0];
        // Sums the columns that were computed, so after an early stop the tail is left out. With
        // no usable sample only L(0) exists and the other side is kAbsent.
        r.log10LikelihoodNonRef = L_.size() > 1 ? log10SumLog10(L_, 1) : kAbsent;
        r.log10PriorRef = priors_[0];
        // The whole prior tail, not only up to numChr.
        r.log10PriorNonRef = log10SumLog10(priors_, 1);
        r.log10PosteriorRef = r.log10LikelihoodRef + r.log10PriorRef;
        r.log10PosteriorNonRef = r.log10LikelihoodNonRef + r.log10PriorNonRef;
        normalizePair(r.log10LikelihoodRef, r.log10LikelihoodNonRef);
        normalizePair(r.log10PosteriorRef, r.log10PosteriorNonRef);
        // A yes or no in log10 form: probability one for REF when the best count under the prior
        // is 0, otherwise practically none. Both vectors are appended to, so the programmes clear
        // them first.
        r.log10PosteriorRefByAlt.push_back(map_ == 0 ? 0.0 : kAbsent);
        r.mleCounts.push_back(mle_);
    }

private:
    const std::vector<double>& priors_;
    std::vector<double> L_;
    double bestL_;
    double bestPost_;
    // mle_ is the best count by likelihood alone, map_ the best once the prior is added; the two
    // can differ.
    int32_t mle_ = 0;
    int32_t map_ = 0;
};

void checkPriors(const std::vector<double>& log10Priors, int32_t numChr)
{
    // ACTracker reads the prior of each count from 0 to numChr, which takes numChr + 1 entries.
    ALWAYS_ASSERT((int)log10Priors.size() >= numChr+1);
}

// ---- collapsing several ALTs to one against the rest ----

// Groups one sample's genotypes by the copies of allele a (a > 0) or by the
// ALT copies (a = 0) and sums each group in log10: exactly (the diploid
// entry) or with the table from minus infinity in VCF order (omniploid).
struct Collapser {
    GenotypeIndex idx;
    // One list per copy count, kept between samples so that its storage is reused.
    std::vector<std::vector<double>> groups;

    explicit Collapser(size_t alleles) : idx(alleles) {}

    void run(const GenotypeLikelihoods& s, int32_t a, bool exact, std::vector<double>& out)
    {
        const int32_t P = s.ploidy;
        out.assign((size_t)P + 1, kNegInf);
        groups.resize((size_t)P + 1);
        for (auto& v : groups)
            v.clear();
        idx.reset(P);
        // The index turns negative after the last genotype, which ends the loop even if gl is
        // longer.
        for (size_t g = 0; idx.index >= 0 && g < s.gl.size(); ++g, ++idx) {
            // With ploidy 2 and two ALTs the order is 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. For a = 1 the
            // groups are 0, 1, 2, 0, 1, 0; for a = 0 they are 0, 1, 2, 1, 2, 2.
            int32_t group = a > 0 ? idx.counts[a] : P - idx.counts[0];
            if (exact)
                groups[group].push_back(s.gl[g]);
            else
                out[group] = approximateLog10SumLog10(out[group], s.gl[g]);
        }
        if (exact)
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = log10SumLog10(groups[i]);
    }
};

// Collapsed likelihoods of every sample: one ALT a against the other alleles
// (a > 0), or REF against all ALTs (a = 0).
void collapseSamples(bool diploid, int32_t nAlts, int32_t a, const std::vector<GenotypeLikelihoods>& gls,
                     std::vector<GenotypeLikelihoods>& out)
{
    out.resize(gls.size());
    Collapser collapser((size_t)nAlts + 1);
    for (size_t s = 0; s < gls.size(); ++s) {
        const GenotypeLikelihoods& in = gls[s];
        GenotypeLikelihoods& c = out[s];
        c.ploidy = in.ploidy;
        // The output vector is reused for every ALT, so the values of the previous one must go. A
        // sample without likelihoods stays empty, and the programmes skip it.
        c.gl.clear();
        if (in.gl.empty())
            continue;
        if (!informative(in.gl)) {
            // Flat: the diploid site-level step counts it, the others skip it.
            if (!diploid)
                c.gl.assign((size_t)in.ploidy + 1, 0.0);
            else if (a == 0)
                c.gl.assign(3, 0.0);
            continue;
        }
        collapser.run(in, a, diploid, c.gl);
        quantize(c.gl);
    }
}

void multiallelic_compute(bool diploid, int32_t nAlts, const std::vector<GenotypeLikelihoods>& gls,
                          const std::vector<double>& log10Priors, AlleleCountResult& result)
{
    // The biallelic models assert exactly one ALT, so a call with none fails there.
    if (nAlts < 2) {
        if (diploid)
            BiAllelicDiploidACModel::compute(nAlts, gls, log10Priors, result);
        else
            BiAllelicACModel::compute(nAlts, gls, log10Priors, result);
        return;
    }
    result.mleCounts.clear();
    result.log10PosteriorRefByAlt.clear();
    // Passes false because collapseSamples has already decided which flat samples count; the
    // diploid programme would otherwise drop the flat entries made for the a = 0 pass.
    auto run = [diploid, &log10Priors](const std::vector<GenotypeLikelihoods>& c, AlleleCountResult& r) {
        if (diploid)
            biallelic_diploid_compute(c, log10Priors, r, false);
        else
            biallelic_omniploid_compute(c, log10Priors, r, false);
    };
    std::vector<GenotypeLikelihoods> collapsed;
    AlleleCountResult scratch;
    std::vector<std::pair<double, double>> likelihoods(nAlts);
    for (int32_t a = 1; a <= nAlts; ++a) {
        collapseSamples(diploid, nAlts, a, gls, collapsed);
        run(collapsed, scratch);
        result.mleCounts.push_back(scratch.mleCounts[0]);
        // A sort key first: the most confident ALT has the smallest.
        result.log10PosteriorRefByAlt.push_back(-scratch.log10PosteriorNonRef);
        // Kept without the priors, because the second round below combines them with a prior that
        // depends on the ALT's rank.
        likelihoods[a - 1] = {scratch.log10LikelihoodRef, scratch.log10LikelihoodNonRef};
    }
    std::vector<int32_t> order(nAlts);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps ALTs with equal keys in allele order, so ranks do not depend on the
    // sort's inner workings.
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        return result.log10PosteriorRefByAlt[x] < result.log10PosteriorRefByAlt[y];
    });
    // Each further ALT's prior of presence is the previous one times 10^d.
    double d = log10SumLog10(log10Priors, 1);
    for (int32_t r = 1; r <= nAlts; ++r) {
        int32_t a = order[r - 1];
        // With d = -3 the first-ranked ALT gets a prior of presence of -3, the second -6 and the
        // third -9, so weaker ALTs need stronger evidence.
        double presence = r * d;
        double priorRef = std::log10(1.0 - std::pow(10.0, presence));
        normalizePair(priorRef, presence);
        double postRef = likelihoods[a].first + priorRef;
        double postNonRef = likelihoods[a].second + presence;
        normalizePair(postRef, postNonRef);
        // Replaces the sort key with the final value; the order was fixed before this loop.
        result.log10PosteriorRefByAlt[a] = postRef;
    }
    // The last pass supplies the site-level values. The counts and the per-ALT posteriors in
    // scratch are not copied, since result already holds those of each ALT.
    collapseSamples(diploid, nAlts, 0, gls, collapsed);
    run(collapsed, scratch);
    result.log10LikelihoodRef = scratch.log10LikelihoodRef;
    result.log10LikelihoodNonRef = scratch.log10LikelihoodNonRef;
    result.log10PriorRef = scratch.log10PriorRef;
    result.log10PriorNonRef = scratch.log10PriorNonRef;
    result.log10PosteriorRef = scratch.log10PosteriorRef;
    result.log10PosteriorNonRef = scratch.log10PosteriorNonRef;
}

} // namespace

// ---- GenotypeIndex ----

void GenotypeIndex::reset(int32_t p)
{
    // Puts every copy on allele 0, which is the first genotype.
    std::fill(counts.begin(), counts.end(), 0);
    if (!counts.empty())
        counts[0] = p;
    ploidy = p;
    // Ploidy 0 has no genotype to visit, so the index starts at the end mark and the loops do
    // nothing.
    index = p == 0 ? -1 : 0;
    lowest_ = 0;
}

void GenotypeIndex::set(size_t i, int32_t c)
{
    ALWAYS_ASSERT(c >= 0);
    ALWAYS_ASSERT(i < counts.size());
    counts[i] = c;
    // The index is unknown after an edit, and ploidy keeps its old value until recalc. SIZE_MAX in
    // lowest_ makes the next increment search for the lowest allele.
    index = -1;
    lowest_ = SIZE_MAX;
}

void GenotypeIndex::recalc()
{
    if (counts.empty()) {
        ploidy = 0;
        return;
    }
    int64_t sum = 0;
    for (int32_t c : counts)
        sum += c;
    ALWAYS_ASSERT(sum <= std::numeric_limits<int32_t>::max());
    ploidy = (int32_t)sum;
    lowest_ = (size_t)(std::find_if(counts.begin(), counts.end(), [](int32_t c) { return c > 0; }) - counts.begin());
    if (sum == 0)
        return;
    // The k-th smallest allele a adds C(a + k - 1, k).
    int64_t idx = 0;
    // Counts {0, 1, 1}, the genotype 1/2, give C(1, 1) = 1 for allele 1 and C(3, 2) = 3 for allele
    // 2, so the index is 4.
    int64_t k = 0;
    for (size_t a = 0; a < counts.size() && idx >= 0; ++a) {
        for (int32_t c = 0; c < counts[a] && idx >= 0; ++c) {
            ++k;
            int64_t term = binomial((int64_t)a + k - 1, k);
            // Comparing with the limit minus the term avoids overflow in the sum. Once idx is -1
            // both loops stop and the assertion below fails.
            idx = term < 0 || idx > std::numeric_limits<int32_t>::max() - term ? -1 : idx + term;
        }
    }
    index = (int32_t)idx;
    ALWAYS_ASSERT(index >= 0);
}

// Moves one copy from the lowest allele in use to the next one and puts that allele's other copies
// back on allele 0. Counts {0, 2, 0} become {1, 0, 1}, that is 1/1 is followed by 0/2.
GenotypeIndex& GenotypeIndex::operator++()
{
    size_t n = counts.size();
    if (n >= 2) {
        size_t i = lowest_;
        // The cached position is used only while it points at an allele with copies; otherwise the
        // counts are searched.
        if (i >= n || counts[i] == 0)
            i = (size_t)(std::find_if(counts.begin(), counts.end(), [](int32_t c) { return c > 0; }) - counts.begin());
        if (i == 0) {
            --counts[0];
            ++counts[1];
            lowest_ = counts[0] > 0 ? 0 : 1;
            // An unknown index stays -1 after set, although the counts still advance.
            if (index >= 0)
                ++index;
            return *this;
        }
        if (i + 1 < n) {
            // Allele 0 takes its copies from counts[i], so this must come before that count is
            // cleared.
            counts[0] = counts[i] - 1;
            counts[i] = 0;
            ++counts[i + 1];
            lowest_ = counts[0] > 0 ? 0 : i + 1;
            if (index >= 0)
                ++index;
            return *this;
        }
    }
    // Every copy was on the last allele: that was the last genotype.
    if (n > 0)
        counts[n - 1] = 0;
    // The end mark that the genotype loops test for.
    index = -1;
    return *this;
}

// Ploidy 2 with 3 alleles gives C(4, 2) = 6. The assertion catches both the -1 of an overflow and
// a count too large for 32 bits.
int32_t genotypeCount(int32_t ploidy, int32_t alleles)
{
    if (alleles <= 0)
        return 0;
    int64_t c = binomial((int64_t)ploidy + alleles - 1, (int64_t)alleles - 1);
    ALWAYS_ASSERT(c >= 0 && c <= std::numeric_limits<int32_t>::max());
    return (int32_t)c;
}

namespace {

constexpr uint64_t kMaxAutomaticGenotypes = 1000000;

// C(n, k), or any value above the limit once it exceeds it: each partial
// product C(n - k + i, i) is exact and grows with i.
uint64_t binomialSaturated(uint64_t n, uint64_t k, uint64_t limit)
{
    k = std::min(k, n - k);
    uint64_t c = 1;
    for (uint64_t i = 1; i <= k; ++i) {
        // c is at most the limit before each product, so with the limit used here and an n made
        // from 32-bit values it fits 64 bits.
        c = c * (n - k + i) / i;
        if (c > limit)
            return limit + 1;
    }
    return c;
}

}  // namespace

int32_t automaticMaxAltAlleles(int32_t ploidy)
{
    // With a ALTs there are C(ploidy + a, ploidy) genotypes. Ploidy 2 gives 998991 for 1412 ALTs
    // and 1000405 for 1413, so the answer is 1412. Starting at 2 makes the result at least 1.
    int32_t a = 2;
    while (binomialSaturated((uint64_t)ploidy + (uint64_t)a, (uint64_t)ploidy, kMaxAutomaticGenotypes) <=
           kMaxAutomaticGenotypes)
        ++a;
    return a - 1;
}

// ---- exact biallelic models ----

void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                               AlleleCountResult& result, bool skipUninformative)
{
    result.mleCounts.clear();
    result.log10PosteriorRefByAlt.clear();
    // Points into gls without copying, so a sample left out here takes no part in the chromosome
    // count either.
    std::vector<const double*> g;
    for (const GenotypeLikelihoods& s : gls) {
        if (s.gl.empty() || (skipUninformative && !informative(s.gl)))
            continue;
        ALWAYS_ASSERT(s.gl.size() == 3);
        g.push_back(s.gl.data());
    }
    const int32_t N = (int32_t)g.size(), numChr = 2 * N;
    checkPriors(log10Priors, numChr);
    // z_k[j]: log10 likelihood of the first j samples holding k ALT copies;
    // only the columns k, k - 1 and k - 2 are kept.
    std::vector<double> zk(N + 1), zk1(N + 1, kNegInf), zk2(N + 1, kNegInf), denom(N + 1, 0.0);
    zk[0] = 0;
    for (int32_t j = 1; j <= N; ++j) {
        // With no ALT copies each sample must be homozygous REF, so column 0 is a plain running
        // sum.
        zk[j] = zk[j - 1] + g[j - 1][0];
        // log10(t(t - 1)), t = 2j
        denom[j] = log10Cached(2 * j) + log10Cached(2 * j - 1);
    }
    ACTracker track(zk[N], log10Priors);
    const double log2 = log10Cached(2);
    for (int32_t k = 1; k <= numChr; ++k) {
        // The two swaps shift the columns by one without copying. The vector that becomes zk still
        // holds an old column, so every entry is filled or recomputed below.
        std::swap(zk2, zk1);
        std::swap(zk1, zk);
        // Fewer than k chromosomes cannot hold k copies.
        int32_t first = (k + 1) / 2;
        std::fill(zk.begin(), zk.begin() + first, kNegInf);
        for (int32_t j = std::max(first, 1); j <= N; ++j) {
            const int32_t t = 2 * j;
            const double* s = g[j - 1];
            // Sample j carries 0, 1 or 2 copies and the samples before it hold the remaining k, k
            // - 1 or k - 2. The weights (t-k)(t-k-1), 2k(t-k) and k(k-1), over t(t-1), are the
            // chances of this split. For t = 2 and k = 1 the middle weight is 2/2 = 1, so the
            // result is s[1]. The guards skip impossible splits and keep zeros out of the logs.
            double term0 = kNegInf, term1 = kNegInf, term2 = kNegInf;
            if (k < t - 1)
                term0 = log10Cached(t - k) + log10Cached(t - k - 1) + zk[j - 1] + s[0];
            if (k < t)
                term1 = log2 + log10Cached(k) + log10Cached(t - k) + zk1[j - 1] + s[1];
            if (k >= 2)
                term2 = log10Cached(k) + log10Cached(k - 1) + zk2[j - 1] + s[2];
            zk[j] = approximateLog10SumLog10(approximateLog10SumLog10(term1, term2), term0) - denom[j];
        }
        if (!track.add(k, zk[N]))
            break;
    }
    track.finish(result);
}

void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                                 AlleleCountResult& result, bool)
{
    result.mleCounts.clear();
    result.log10PosteriorRefByAlt.clear();
    std::vector<const GenotypeLikelihoods*> g;
    int32_t numChr = 0, D = 0;
    for (const GenotypeLikelihoods& s : gls) {
        // Flat samples drop out in every case here, so collapseSamples can pass them on as zeros.
        if (s.gl.empty() || !informative(s.gl))
            continue;
        const std::vector<double>& gl = s.gl;
        const int32_t ploidy = s.ploidy;
        ALWAYS_ASSERT((int)gl.size() == ploidy+1);
        g.push_back(&s);
        numChr += ploidy;
        // The largest ploidy sets how many earlier columns a new one can reach back to.
        D = std::max(D, ploidy);
    }
    const int32_t N = (int32_t)g.size();
    checkPriors(log10Priors, numChr);
    // The last D + 1 columns in a ring: column k lives at k % (D + 1).
    const int32_t R = D + 1;
    // With D = 4 there are 5 slots: column 7 takes slot 2 from column 2 and reads columns 3 to 6,
    // which are still in place.
    std::vector<std::vector<double>> ring(R, std::vector<double>(N + 1, kNegInf));
    // H[j] is the number of chromosomes in the first j samples.
    std::vector<int32_t> H(N + 1, 0);
    ring[0][0] = 0;
    for (int32_t j = 1; j <= N; ++j) {
        ring[0][j] = ring[0][j - 1] + g[j - 1]->gl[0];
        H[j] = H[j - 1] + g[j - 1]->ploidy;
    }
    ACTracker track(ring[0][N], log10Priors);
    for (int32_t k = 1; k <= numChr; ++k) {
        std::vector<double>& z = ring[k % R];
        // No samples cannot hold k copies. The slot is reused, so slot 0 would otherwise still
        // hold its starting 0 here.
        z[0] = kNegInf;
        // j must rise: the term for l = 0 reads entry j - 1 of the column being filled.
        for (int32_t j = 1; j <= N; ++j) {
            const int32_t P = g[j - 1]->ploidy, F = H[j] - P;
            const std::vector<double>& gl = g[j - 1]->gl;
            double sum = kNegInf;
            // The samples before this one hold at most F copies, so it must carry at least k - F.
            // With F = 2, P = 4 and k = 5, l runs from 3 to 4. When k exceeds H[j] the range is
            // empty and the entry stays minus infinity.
            for (int32_t l = std::max(0, k - F); l <= std::min(k, P); ++l)
                sum = approximateLog10SumLog10(sum, ring[(k - l) % R][j - 1] + gl[l] + log10BinomialCoefficient(k, l) +
                                                        log10BinomialCoefficient(H[j] - k, P - l));
            // Completes the weight C(k, l) C(H-k, P-l) / C(H, P), which for P = 2 equals the
            // diploid weights.
            z[j] = sum - log10BinomialCoefficient(H[j], P);
        }
        if (!track.add(k, z[N]))
            break;
    }
    track.finish(result);
}

void BiAllelicDiploidACModel::compute(int32_t alts, const std::vector<GenotypeLikelihoods>& gls,
                                      const std::vector<double>& log10Priors, AlleleCountResult& result)
{
    ALWAYS_ASSERT(alts == 1);
    biallelic_diploid_compute(gls, log10Priors, result, true);
}

void BiAllelicACModel::compute(int32_t alts, const std::vector<GenotypeLikelihoods>& gls,
                               const std::vector<double>& log10Priors, AlleleCountResult& result)
{
    ALWAYS_ASSERT(alts == 1);
    biallelic_omniploid_compute(gls, log10Priors, result, true);
}

void multiallelic_diploid_compute(int32_t nAlts, const std::vector<GenotypeLikelihoods>& gls,
                                  const std::vector<double>& log10Priors, AlleleCountResult& result)
{
    multiallelic_compute(true, nAlts, gls, log10Priors, result);
}

void multiallelic_omniploid_compute(int32_t nAlts, const std::vector<GenotypeLikelihoods>& gls,
                                    const std::vector<double>& log10Priors, AlleleCountResult& result)
{
    multiallelic_compute(false, nAlts, gls, log10Priors, result);
}

// ---- EM over allele frequencies ----

void computeGenotypePosteriors(double* out, const double* log10AlleleFreqs, const std::vector<double>& gl,
                               int32_t ploidy, GenotypeIndex& index)
{
    // Each genotype gets its likelihood times the multinomial chance of its allele counts, ploidy!
    // / (n0! n1! ...) times the frequencies to those powers. A heterozygote with both frequencies
    // at 0.5 gets 2 * 0.25 = 0.5.
    const double lf = log10Factorial(ploidy);
    index.reset(ploidy);
    size_t g = 0;
    for (; index.index >= 0 && g < gl.size(); ++g, ++index) {
        double v = gl[g] + lf;
        for (size_t i = 0; i < index.counts.size(); ++i) {
            // Alleles without copies are skipped, which also avoids 0 times minus infinity when a
            // frequency is zero.
            int32_t n = index.counts[i];
            if (n > 0)
                v += n * log10AlleleFreqs[i] - log10Factorial(n);
        }
        out[g] = v;
    }
    // Normalises only the entries written; the buffer may be longer, since the EM sizes it for its
    // largest sample.
    normalizeLog10(out, out + g, true, false);
}

void multiallelic_em_compute(int32_t nAlts, const std::vector<GenotypeLikelihoods>& gls,
                             const std::vector<double>& pseudocounts, AlleleCountResult& result)
{
    result.mleCounts.clear();
    result.log10PosteriorRefByAlt.clear();
    const size_t A = (size_t)nAlts + 1;
    ALWAYS_ASSERT(pseudocounts.size() >= A);
    // Starts from equal frequencies, with expected counts of 0 to compare the first round with.
    std::vector<double> f(A, -std::log10((double)A)), r(A, 0.0), e(A);
    GenotypeIndex idx(A);
    size_t most = 0;
    for (const GenotypeLikelihoods& s : gls)
        most = std::max(most, s.gl.size());
    std::vector<double> p(most);
    for (;;) {
        std::fill(e.begin(), e.end(), kNegInf);
        for (const GenotypeLikelihoods& s : gls) {
            if (s.gl.empty())
                continue;
            computeGenotypePosteriors(p.data(), f.data(), s.gl, s.ploidy, idx);
            // The posterior computation has run the index to its end, so it must start again for
            // this second walk.
            idx.reset(s.ploidy);
            for (size_t g = 0; idx.index >= 0 && g < s.gl.size(); ++g, ++idx)
                for (size_t i = 0; i < A; ++i)
                    if (idx.counts[i] > 0)
                        e[i] = approximateLog10SumLog10(e[i], p[g] + log10Cached(idx.counts[i]));
        }
        // Turns the expected counts back into plain numbers, adds the pseudocounts and notes the
        // largest move since the last round. The frequencies need the full total, hence the second
        // loop.
        double change = 0, total = 0;
        for (size_t i = 0; i < A; ++i) {
            double v = std::pow(10.0, e[i]);
            change = std::max(change, std::fabs(v - r[i]));
            r[i] = v;
            total += r[i] + pseudocounts[i];
        }
        for (size_t i = 0; i < A; ++i)
            f[i] = std::log10(r[i] + pseudocounts[i]) - std::log10(total);
        // The frequencies are already updated when the loop ends, so the posteriors below use the
        // latest ones. With no data nothing moves, and the first round ends it with the
        // pseudocounts' own proportions.
        if (change <= kEmTolerance)
            break;
    }
    // Expected copies are rounded to whole counts: 0.4 gives 0 and 1.6 gives 2. Allele 0 is REF
    // and gets no entry.
    for (size_t i = 1; i < A; ++i)
        result.mleCounts.push_back((int32_t)std::round(r[i]));
    // h adds up the log10 probability that every sample is homozygous REF, and s[i] the one that
    // no sample carries allele i.
    double h = 0;
    std::vector<double> s(A, 0.0);
    for (const GenotypeLikelihoods& smp : gls) {
        if (smp.gl.empty())
            continue;
        computeGenotypePosteriors(p.data(), f.data(), smp.gl, smp.ploidy, idx);
        h += p[0];
        for (size_t i = 1; i < A; ++i) {
            // q collects the probability that this sample has at least one copy of allele i.
            double q = kNegInf;
            idx.reset(smp.ploidy);
            for (size_t g = 0; idx.index >= 0 && g < smp.gl.size(); ++g, ++idx)
                if (idx.counts[i] > 0)
                    q = approximateLog10SumLog10(q, p[g]);
            // A q of -1 adds log10(0.9). The approximate sum can reach 0 or more, where the
            // logarithm would have no finite value, so s[i] becomes minus infinity and later
            // samples cannot raise it.
            s[i] = q >= 0 ? kNegInf : s[i] + std::log10(1.0 - std::pow(10.0, q));
        }
    }
    for (size_t i = 1; i < A; ++i)
        result.log10PosteriorRefByAlt.push_back(s[i]);
    // Both sides get the same value, so it cancels when the pair is normalised and the posteriors
    // match the likelihoods apart from rounding.
    constexpr double kFlatPrior = -1e-10;
    result.log10LikelihoodRef = h;
    result.log10LikelihoodNonRef = std::log10(1.0 - std::pow(10.0, h));
    result.log10PriorRef = kFlatPrior;
    result.log10PriorNonRef = kFlatPrior;
    result.log10PosteriorRef = h + kFlatPrior;
    result.log10PosteriorNonRef = result.log10LikelihoodNonRef + kFlatPrior;
    normalizePair(result.log10LikelihoodRef, result.log10LikelihoodNonRef);
    normalizePair(result.log10PosteriorRef, result.log10PosteriorNonRef);
}
