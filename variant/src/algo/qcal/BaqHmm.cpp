/*
 * Aligns a read to a window of reference with a banded hidden Markov model and tells for every
 * base its most probable state and how sure that is. The scalar path fills forward and backward
 * matrices scaled by shared row factors, then multiplies them into posteriors; these matrices are
 * members, so one object serves one alignment at a time. A batch goes through vector lanes where
 * they fit and falls back to the scalar path elsewhere. The parameter functions stand outside the
 * class and supply band width, transitions and emissions. A final helper spreads error counts over
 * runs of uncertain bases.
 */
#include "algo/qcal/BaqHmm.h"

#include "algo/qcal/BaqHmm_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qcal {

namespace {

// An inserted base is equally likely to be any of the four letters, whatever its quality.
constexpr double kInsertEmission = 0.25;
constexpr double kMismatchShare = 0.33333333333;

}  // namespace

// Turns a posterior share into a phred-like quality; 4.343 is 10 / ln 10, and 0.499 makes the cast
// round to about the nearest integer. A share of 0.99 gives 20.0 + 0.499, hence 20. Results below
// 4 become 4.
uint8_t exactStateQuality(double maxShare)
{
    const double v = -4.343 * std::log(1.0 - maxShare) + 0.499;
    // A share that is not a number, or one rounded to just above 1, ends here with the lowest
    // quality.
    if (std::isnan(v))
        return 4;
    // A share of exactly 1 makes the logarithm infinite and is caught here, before a cast that
    // would be undefined. Values from 101 on give 99, while 100 itself can still be returned.
    if (!(v < 101.0))
        return 99;
    const int32_t q = (int32_t)v;
    return (uint8_t)(q < 4 ? 4 : q);
}

namespace {

// The quality of the y just below edge j (j = kEdges: above the last edge).
uint8_t qualityBelowEdge(int32_t j, int32_t edges)
{
    // Qualities fall as y grows: above the last edge the answer is 4, and each edge further down
    // adds one, until 101 is replaced by 99 as in exactStateQuality.
    const int32_t q = 4 + (edges - j);
    return (uint8_t)(q >= 101 ? 99 : q);
}

}  // namespace

// Builds a lookup over y = 1 - share that spares the logarithm for most values. Positive doubles
// sort like their bit patterns, so the leading bits number consecutive buckets; within one the
// quality is constant or changes at a single edge. Close to an edge rounding could decide
// differently, so a margin around it is left to the exact formula.
StateQualityTable::StateQualityTable()
{
    // edge[j]: the y at which -4.343 ln(y) + 0.499 equals 101 - j, ascending.
    double edge[kEdges + 1];
    for (int32_t j = 0; j < kEdges; ++j)
        edge[j] = std::exp((0.499 - (101 - j)) / 4.343);
    // A sentinel: when a bucket starts above the last real edge, the search ends here and the
    // comparisons below still read a valid entry.
    edge[kEdges] = INFINITY;
    lowKey_ = keyOf(edge[0] * (1 - kMargin));
    buckets_.resize((size_t)(keyOf(1.0) - lowKey_ + 1));
    for (size_t b = 0; b < buckets_.size(); ++b) {
        double start, end;
        const uint64_t bits = (lowKey_ + b) << kShift, next = (lowKey_ + b + 1) << kShift;
        std::memcpy(&start, &bits, sizeof start);
        std::memcpy(&end, &next, sizeof end);
        const int32_t j = (int32_t)(std::lower_bound(edge, edge + kEdges, start) - edge);
        Bucket& k = buckets_[b];
        k.below = qualityBelowEdge(j, kEdges);
        k.above = qualityBelowEdge(j + 1, kEdges);
        // Infinite limits mark a bucket without an edge, where the quality below holds throughout.
        k.low = k.high = INFINITY;
        if (edge[j] < end) {   // the bucket's edge, with the logarithm around it
            k.low = edge[j] * (1 - kMargin);
            k.high = edge[j] * (1 + kMargin);
        }
        // An edge outside the bucket but within the margin of it, or a
        // second edge inside: the whole bucket takes the logarithm.
        const bool crowded = (j > 0 && edge[j - 1] * (1 + kMargin) > start) ||
                             (j < kEdges && edge[j + 1] * (1 - kMargin) < end) ||
                             (edge[j] >= end && edge[j] * (1 - kMargin) < end);
        if (crowded) {
            k.low = -INFINITY;
            k.high = INFINITY;
        }
    }
}

// Filled during static initialization, so the initializer of a static object in another source
// file must not rely on it.
const StateQualityTable kStateQualities;

// The band has to be at least as wide as the difference in lengths, or no path could join both
// ends. With a bandwidth parameter of 7, a window of 120 and a read of 100 get 20.
int32_t baqBandwidth(const BaqParameters& params, int32_t refLength, int32_t queryLength)
{
    const int32_t bw = std::min(std::max(refLength, queryLength), params.bandwidth);
    return std::max(bw, std::abs(refLength - queryLength));
}

// Both lengths must be at least 1. The matrix is indexed 3 * from + to with match 0, insertion 1,
// deletion 2; insertion to deletion and back are impossible. Match and insertion may also end the
// alignment (sM, sI), so their rows sum to 1 only together with that share: a read of 100 bases
// ends with 1/202 per step.
BaqTransitions baqTransitions(const BaqParameters& params, int32_t refLength, int32_t queryLength)
{
    const double d = params.gapOpen, e = params.gapExtension;
    BaqTransitions t;
    t.sM = t.sI = 1.0 / (2 * queryLength + 2);
    t.m[0] = (1 - d - d) * (1 - t.sM);
    t.m[1] = t.m[2] = d * (1 - t.sM);
    t.m[3] = (1 - e) * (1 - t.sI);
    t.m[4] = e * (1 - t.sI);
    t.m[5] = 0.0;
    t.m[6] = 1 - e;
    t.m[7] = 0.0;
    t.m[8] = e;
    t.bM = (1 - d) / refLength;
    t.bI = d / refLength;
    return t;
}

// The error probability is split over the three other letters. Quality 20 gives 0.99 for a match
// and about 0.0033 for a mismatch; qualities under the minimum are raised to it first.
BaqEmission baqEmission(const BaqParameters& params, int32_t quality)
{
    const double e = std::pow(10.0, -std::max(quality, params.minBaseQuality) / 10.0);
    return {e * kMismatchShare, 1.0 - e};
}

BaqHmm::BaqHmm(const BaqParameters& parameters, SimdLevel level) : params_(parameters)
{
    for (int32_t q = 0; q < 94; ++q)
        qualTable_[q] = baqEmission(params_, q);
    // The requested level is a ceiling. When none is usable lanes_ stays null, which sends every
    // job down the scalar path.
    level = usableSimdLevel(level);
    if (level != SimdLevel::NONE)
        lanes_ = std::make_unique<BaqLanes>(params_, level);
}

BaqHmm::~BaqHmm() = default;

SimdLevel BaqHmm::level() const { return lanes_ ? lanes_->level() : SimdLevel::NONE; }

// Cells of row i are stored from reference index max(i - bw, 0) - 1 on,
// three states (match, insertion, deletion) per reference index.
int32_t BaqHmm::bandOffset(int32_t i, int32_t k) const
{
    // The band slides along with the row, so the same k has different offsets in neighbouring rows
    // and must be converted for each. With bw 7, row 10 starts at k = 3, offset 3; offset 0 is
    // padding that stays zero.
    const int32_t x = std::max(i - bw_, 0);
    return (k - x + 1) * 3;
}

double BaqHmm::emit(int32_t refBase, int32_t i) const
{
    const int32_t qb = query_[(size_t)i];
    // A code above 3 is no definite base, and it fits anything at no cost.
    if (refBase > 3 || qb > 3)
        return 1.0;
    const BaqEmission& e = emission_[(size_t)i];
    return refBase == qb ? e.match : e.mismatch;
}

void BaqHmm::prepare(const uint8_t* ref, int32_t refLength, const uint8_t* query, const uint8_t* quals,
                     int32_t queryLength)
{
    lr_ = refLength;
    lq_ = queryLength;
    bw_ = baqBandwidth(params_, lr_, lq_);
    // 2 * bw + 1 reference indices of three states, plus one triple of padding on either side, so
    // that neighbours just outside the band can be read as zeros.
    width_ = (size_t)(2 * bw_ + 1) * 3 + 6;
    try {
        ref_.resize((size_t)lr_ + 2);
        query_.resize((size_t)lq_ + 2);
        emission_.resize((size_t)lq_ + 2);
        // Cleared for every read, because the passes read cells at the band's edge that they never
        // write. Reference, query and rows count from 1; s_ has a further entry for the end of the
        // alignment.
        s_.assign((size_t)lq_ + 2, 0.0);
        f_.assign((size_t)(lq_ + 1) * width_, 0.0);
        b_.assign((size_t)(lq_ + 1) * width_, 0.0);
    } catch (const std::bad_alloc&) {
        throw RuntimeError(formatError("Out of memory"));
    }
    for (int32_t k = 1; k <= lr_; ++k)
        ref_[(size_t)k] = baqCode(ref[k - 1]);
    for (int32_t i = 1; i <= lq_; ++i) {
        query_[(size_t)i] = baqCode(query[i - 1]);
        // The emission table ends at quality 93, so higher bytes are capped.
        emission_[(size_t)i] = qualTable_[std::min<int32_t>(quals[i - 1], 93)];
    }
    const BaqTransitions t = baqTransitions(params_, lr_, lq_);
    sM_ = t.sM;
    sI_ = t.sI;
    std::copy(t.m, t.m + 9, m_);
    bM_ = t.bM;
    bI_ = t.bI;
}

// Scaled forward pass: row i holds the probability of the first i query
// bases ending in each state at each reference index, divided by s[i].
void BaqHmm::forward()
{
    fRow(0)[bandOffset(0, 0)] = s_[0] = 1.0;
    {
        double* fi = fRow(1);
        // The first base may be placed at any reference index in the band at equal cost, so this
        // row uses the begin probabilities instead of row 0. A deletion cannot come first and
        // stays 0.
        const int32_t beg = 1, end = std::min(lr_, bw_ + 1);
        double sum = 0.0;
        for (int32_t k = beg; k <= end; ++k) {
            const int32_t u = bandOffset(1, k);
            fi[u + 0] = emit(ref_[(size_t)k], 1) * bM_;
            fi[u + 1] = kInsertEmission * bI_;
            sum += fi[u] + fi[u + 1];
        }
        s_[1] = sum;
        const int32_t last = bandOffset(1, end) + 2;
        for (int32_t k = bandOffset(1, beg); k <= last; ++k)
            fi[k] /= sum;
    }
    for (int32_t i = 2; i <= lq_; ++i) {
        double* fi = fRow(i);
        const double* fi1 = fRow(i - 1);
        const int32_t beg = std::max(1, i - bw_), end = std::min(lr_, i + bw_);
        double sum = 0.0;
        for (int32_t k = beg; k <= end; ++k) {
            const int32_t u = bandOffset(i, k), v11 = bandOffset(i - 1, k - 1), v10 = bandOffset(i - 1, k),
                          v01 = bandOffset(i, k - 1);
            const double e = emit(ref_[(size_t)k], i);
            fi[u + 0] = e * (m_[0] * fi1[v11 + 0] + m_[3] * fi1[v11 + 1] + m_[6] * fi1[v11 + 2]);
            fi[u + 1] = kInsertEmission * (m_[1] * fi1[v10 + 0] + m_[4] * fi1[v10 + 1]);
            // A deletion consumes no query base and so comes from the same row at k - 1, which is
            // why k has to ascend.
            fi[u + 2] = m_[2] * fi[v01 + 0] + m_[8] * fi[v01 + 2];
            sum += fi[u] + fi[u + 1] + fi[u + 2];
        }
        s_[(size_t)i] = sum;
        const double scale = 1.0 / sum;
        const int32_t last = bandOffset(i, end) + 2;
        for (int32_t k = bandOffset(i, beg); k <= last; ++k)
            fi[k] *= scale;
    }
    // The last factor is the probability of ending after the final query base, summed over the
    // band; indices outside the band are skipped.
    double sum = 0.0;
    for (int32_t k = 1; k <= lr_; ++k) {
        const int32_t u = bandOffset(lq_, k);
        if (u < 3 || u >= (2 * bw_ + 1) * 3 + 3)
            continue;
        sum += fRow(lq_)[u + 0] * sM_ + fRow(lq_)[u + 1] * sI_;
    }
    s_[(size_t)lq_ + 1] = sum;
}

// Backward pass with the forward pass's scale factors, so that f x b is the
// posterior of a state.
void BaqHmm::backward()
{
    const int32_t bandEnd = (2 * bw_ + 1) * 3 + 3;
    double* last = bRow(lq_);
    for (int32_t k = 1; k <= lr_; ++k) {
        const int32_t u = bandOffset(lq_, k);
        if (u < 3 || u >= bandEnd)
            continue;
        last[u + 0] = sM_ / s_[(size_t)lq_] / s_[(size_t)lq_ + 1];
        last[u + 1] = sI_ / s_[(size_t)lq_] / s_[(size_t)lq_ + 1];
    }
    for (int32_t i = lq_ - 1; i >= 1; --i) {
        double* bi = bRow(i);
        const double* bi1 = bRow(i + 1);
        const int32_t beg = std::max(1, i - bw_), end = std::min(lr_, i + bw_);
        // An alignment cannot begin in a deletion, so that state is forced to 0 in the first row.
        const double y = i > 1 ? 1.0 : 0.0;
        // Descends because the deletion term reads the same row at k + 1.
        for (int32_t k = end; k >= beg; --k) {
            const int32_t u = bandOffset(i, k), v11 = bandOffset(i + 1, k + 1), v10 = bandOffset(i + 1, k),
                          v01 = bandOffset(i, k + 1);
            // Already includes the next row's match value. Past the last reference base there is
            // nothing to match, and the test avoids reading ref_ beyond what prepare filled.
            const double e = (k >= lr_ ? 0.0 : emit(ref_[(size_t)k + 1], i + 1)) * bi1[v11];
            bi[u + 0] = e * m_[0] + kInsertEmission * m_[1] * bi1[v10 + 1] + m_[2] * bi[v01 + 2];
            bi[u + 1] = e * m_[3] + kInsertEmission * m_[4] * bi1[v10 + 1];
            bi[u + 2] = (e * m_[6] + m_[8] * bi[v01 + 2]) * y;
        }
        const double scale = 1.0 / s_[(size_t)i];
        const int32_t lastCell = bandOffset(i, end) + 2;
        for (int32_t k = bandOffset(i, beg); k <= lastCell; ++k)
            bi[k] *= scale;
    }
}

// Per query base the state with the largest posterior (the first one on
// ties) and its share of the total.
void BaqHmm::posterior(int32_t* state, uint8_t* q, double* share) const
{
    for (int32_t i = 1; i <= lq_; ++i) {
        const double* fi = fRow(i);
        const double* bi = bRow(i);
        const int32_t beg = std::max(1, i - bw_), end = std::min(lr_, i + bw_);
        double sum = 0.0, max = 0.0;
        // Stays -1 when no cell of the row has a positive posterior.
        int32_t best = -1;
        for (int32_t k = beg; k <= end; ++k) {
            const int32_t u = bandOffset(i, k);
            double z = fi[u + 0] * bi[u + 0];
            if (z > max) {
                max = z;
                // Packs the zero-based reference index above two bits of state: k = 5 gives 16 for
                // a match and 17 for an insertion. Deletions are left out, as they hold no query
                // base.
                best = (k - 1) << 2 | 0;
            }
            sum += z;
            z = fi[u + 1] * bi[u + 1];
            if (z > max) {
                max = z;
                best = (k - 1) << 2 | 1;
            }
            sum += z;
        }
        state[i - 1] = best;
        q[i - 1] = baqStateQuality(max / sum);
        if (share)
            share[i - 1] = max / sum;
    }
}

// The steps depend on each other through the members: the backward pass divides by the factors the
// forward pass stored, and the posterior needs both matrices.
void BaqHmm::glocal(const uint8_t* ref, int32_t refLength, const uint8_t* query, const uint8_t* quals,
                    int32_t queryLength, int32_t* state, uint8_t* q, double* share)
{
    prepare(ref, refLength, query, quals, queryLength);
    forward();
    backward();
    posterior(state, q, share);
}

// Results go to the arrays each job points to, so the order of processing does not show.
void BaqHmm::glocal(const BaqJob* jobs, size_t count)
{
    // Alignments of one band width share packs; within a width, similar
    // query lengths share them so that few rows run empty.
    std::vector<const BaqJob*> packed;
    for (size_t j = 0; j < count; ++j) {
        const BaqJob& job = jobs[j];
        if (lanes_ && lanes_->fits(job.refLength, job.queryLength)) {
            packed.push_back(&job);
            continue;
        }
        glocal(job.ref, job.refLength, job.query, job.quals, job.queryLength, job.state, job.q, job.share);
    }
    auto bandOf = [&](const BaqJob* j) { return baqBandwidth(params_, j->refLength, j->queryLength); };
    std::stable_sort(packed.begin(), packed.end(), [&](const BaqJob* a, const BaqJob* b) {
        const int32_t wa = bandOf(a), wb = bandOf(b);
        return wa != wb ? wa < wb : a->queryLength > b->queryLength;
    });
    // lanes_ may be null when nothing was packed, hence the test before asking for its width.
    const size_t width = packed.empty() ? 1 : (size_t)lanes_->width();
    for (size_t from = 0; from < packed.size();) {
        const int32_t bw = bandOf(packed[from]);
        size_t to = from + 1;
        // A pack never mixes band widths, since run takes a single one. Six jobs of one width in
        // four lanes run as four and two.
        while (to < packed.size() && to - from < width && bandOf(packed[to]) == bw)
            ++to;
        lanes_->run(packed.data() + from, (int32_t)(to - from), bw);
        from = to;
    }
}

// Averages each error type over every block of uncertain bases. Uncertainty 0 3 2 0 0 with errors
// 0 0 1 0 0 yields 0.25 for the first four bases and 0 for the last. A null errors entry skips
// that type.
void spreadBlockErrors(const uint8_t* uncertainty, int32_t length, const int32_t* const errors[3],
                       double* const fractions[3])
{
    for (int32_t t = 0; t < 3; ++t)
        if (errors[t])
            for (int32_t i = 0; i < length; ++i)
                fractions[t][i] = errors[t][i];
    int32_t i = 0;
    while (i < length) {
        if (uncertainty[i] == 0) {
            ++i;
            continue;
        }
        const int32_t start = i;
        while (i < length && uncertainty[i] != 0)
            ++i;
        // The block with the certain bases on either side of it.
        const int32_t from = std::max(0, start - 1), to = i < length ? i : length - 1;
        const double count = to - from + 1;
        for (int32_t t = 0; t < 3; ++t) {
            if (!errors[t])
                continue;
            double sum = 0.0;
            // Sums the original counts, not the fractions, so a block is unaffected by the one
            // before it. A certain base between two blocks belongs to both and keeps the later
            // average.
            for (int32_t p = from; p <= to; ++p)
                sum += errors[t][p];
            const double average = sum / count;
            for (int32_t p = from; p <= to; ++p)
                fractions[t][p] = average;
        }
    }
}

}  // namespace qcal
