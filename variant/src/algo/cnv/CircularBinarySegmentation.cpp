/*
 * Splits a run of values into pieces with different means by circular binary segmentation.
 * segmentPiece centres a piece, finds the arc that differs most from the rest and tests it, by
 * permutation unless the statistic is already large. It then checks the arc's two edges separately
 * and recurses into the parts, returning them from left to right. All shuffles draw from one
 * shared random generator, so the order of the tests and recursive calls influences the results.
 */
#include "algo/cnv/CircularBinarySegmentation.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/MTRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cnv {

namespace {

// T from a raw arc statistic C and the piece's total sum of squares.
double testStatistic(double C, double tss, int32_t n)
{
    // When the arc explains nearly all variation, the remainder tss - C would be about zero or
    // slightly negative. The remainder is then taken as 1: C = tss = 10 with n = 12 gives 100,
    // while C = 8 gives 8 / (2 / 10) = 40.
    if (C + 1e-4 >= tss)
        return C * (n - 2);
    return C / ((tss - C) / (n - 2));
}

// i and j index the running sums, so the arc's sum is S[j] - S[i] and its values are i + 1 to j.
// The default i = j = 0 stands for no arc.
struct Arc {
    double C = 0;
    int32_t i = 0;   // the arc is (i, j]
    int32_t j = 0;
};

// A stretch s to e of the running sums, both ends included, with its extremes and where they
// occur.
struct Block {
    int32_t s, e;
    double min, max;
    int32_t minAt, maxAt;
};

// The best arc by block-wise bounds: about n^1.5 work instead of n^2.
Arc bestArc(const double* x, int32_t n, int32_t minWidth, std::vector<double>& S)
{
    // S[k] is the sum of x[0] to x[k]. The values must be centred, which makes the last sum zero
    // up to rounding and gives an arc and its complement the same statistic.
    S.resize((size_t)n);
    double run = 0;
    for (int32_t k = 0; k < n; ++k)
        S[(size_t)k] = run += x[k];
    // Below 50 values a single block covers everything; 100 values give 10 blocks.
    int32_t B = 1;
    if (n >= 50)
        B = (int32_t)std::round(std::sqrt((float)n));
    std::vector<Block> blocks((size_t)B);
    int32_t previousEnd = -1;
    for (int32_t t = 1; t <= B; ++t) {
        Block& b = blocks[(size_t)t - 1];
        b.s = previousEnd + 1;
        // Rounded ends spread the remainder: 55 values in 7 blocks end at 7, 15 and so on, and the
        // last block ends at n - 1.
        b.e = (int32_t)std::round((double)t * n / B) - 1;
        previousEnd = b.e;
        b.min = b.max = S[(size_t)b.s];
        b.minAt = b.maxAt = b.s;
        for (int32_t k = b.s + 1; k <= b.e; ++k) {
            if (S[(size_t)k] < b.min) {
                b.min = S[(size_t)k];
                b.minAt = k;
            }
            if (S[(size_t)k] > b.max) {
                b.max = S[(size_t)k];
                b.maxAt = k;
            }
        }
    }
    // Starting from 0 at n - 1 fits centred data, whose sum returns to zero there. If no running
    // sum is negative, that end serves as the minimum.
    double maxS = 0, minS = 0;
    int32_t maxAt = n - 1, minAt = n - 1;
    for (const Block& b : blocks) {
        if (b.max > maxS) {
            maxS = b.max;
            maxAt = b.maxAt;
        }
        if (b.min < minS) {
            minS = b.min;
            minAt = b.minAt;
        }
    }
    Arc best;
    // All running sums are zero, so the piece is flat and no arc is reported.
    if (maxS - minS <= 0)
        return best;
    // The global extremes give a strong first arc that prunes many pairs. For -1 -1 2 2 -1 -1 the
    // sums are -1 -2 0 2 1 0, so the arc is (1, 3] and C = 6 * 16 / (2 * 4) = 12, the whole sum of
    // squares.
    best.i = std::min(minAt, maxAt);
    best.j = std::max(minAt, maxAt);
    {
        const double w = best.j - best.i;
        const double d = S[(size_t)best.j] - S[(size_t)best.i];
        best.C = n * d * d / (w * (n - w));
    }

    struct Pair {
        int32_t t1, t2;
        int32_t wn, wx, z;
        double bound, value;
    };
    std::vector<Pair> pairs;
    for (int32_t t1 = 0; t1 < B; ++t1)
        for (int32_t t2 = t1; t2 < B; ++t2) {
            const Block& a = blocks[(size_t)t1];
            const Block& c = blocks[(size_t)t2];
            // Widest and narrowest arc from block t1 to block t2. Limiting both by minWidth keeps
            // the complement at least that wide too.
            const int32_t wx = std::min(c.e - a.s, n - minWidth);
            int32_t wn = t1 == t2 ? 1 : c.s - a.e;
            if (wn < minWidth)
                wn = minWidth;
            const double d1 = std::fabs(c.max - a.min), d2 = std::fabs(a.max - c.min);
            const double D = std::max(d1, d2);
            // Upper limit for the pair: the largest possible difference over the smallest w * (n -
            // w). That product is concave in w, so its minimum lies at one end of the range. The
            // negated test also drops NaN.
            const double bound = n * D * D / std::min((double)(n - wn) * wn, (double)(n - wx) * wx);
            if (!(bound >= best.C))
                continue;
            // Statistic of the arc between the two extremes, z wide. Searching the pairs with the
            // highest value first raises best.C early, and more of the later pairs fail their
            // bound.
            const int32_t z = d1 > d2 ? std::abs(c.maxAt - a.minAt) : std::abs(a.maxAt - c.minAt);
            const double value = n * D * D / ((double)z * (n - z));
            pairs.push_back({t1, t2, wn, wx, z, bound, value});
        }
    // Descending pair value; NaN (a flat block) last.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& p, const Pair& q) {
        if (std::isnan(q.value))
            return !std::isnan(p.value);
        return p.value > q.value;
    });
    auto searchWidth = [&](const Pair& p, int32_t w) {
        const Block& a = blocks[(size_t)p.t1];
        const Block& c = blocks[(size_t)p.t2];
        // Keeps the start inside the first block and start + w inside the second; the range can be
        // empty, in which case at stays -1.
        const int32_t from = std::max(a.s, c.s - w), to = std::min(a.e, c.e - w);
        double V = -1;
        int32_t at = -1;
        for (int32_t i = from; i <= to; ++i) {
            const double v = std::fabs(S[(size_t)i + (size_t)w] - S[(size_t)i]);
            if (v > V) {
                V = v;
                at = i;
            }
        }
        if (at < 0)
            return;
        const double C = n * V * V / ((double)w * (n - w));
        if (C > best.C) {
            best.C = C;
            best.i = at;
            best.j = at + w;
        }
    };
    for (const Pair& p : pairs) {
        // best.C has usually grown since the pair was stored, so the bound is tested again.
        if (!(p.bound >= best.C))
            continue;
        // Widths strictly between L and n - L cannot beat the arc of width z: the difference is at
        // most D there and w * (n - w) is larger. With n = 100 and z = 30, widths 31 to 69 are
        // skipped.
        const int32_t L = std::min(p.z, n - p.z);
        if (p.wn <= n / 2 && p.wn <= L)
            for (int32_t w = p.wn; w <= L; ++w)
                searchWidth(p, w);
        if (p.wx >= n / 2 && p.wx >= n - L)
            for (int32_t w = p.wx; w >= n - L; --w)
                searchWidth(p, w);
    }
    return best;
}

// Largest raw statistic over every arc of the circle of width minWidth ..
// kmax: starts on the circle, each extended by increasing width.
double hybridRaw(const double* x, int32_t n, int32_t minWidth, int32_t kmax)
{
    // A width of n would leave no complement and divide by zero.
    const int32_t top = std::min(kmax, n - 1);
    double best = 0;
    for (int32_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int32_t w = 1; w <= top; ++w) {
            const int32_t k = i + w - 1;
            // Wraps past the end, so arcs joining the tail to the head are covered as well.
            sum += x[k < n ? k : k - n];
            if (w < minWidth)
                continue;
            const double C = sum * sum / ((double)w * (n - w));
            if (C > best)
                best = C;
        }
    }
    // The factor n is common to every arc and is applied once, after the maximum is found.
    return best * n;
}

// nu(z) of the tail probability, its series summed in doubling batches.
double nu(double z, double tol)
{
    // For small z the series converges slowly, so an exponential approximation replaces it.
    if (z <= 0.01)
        return std::exp(-0.583 * z);
    const double base = std::log(2.0) - 2 * std::log(z);
    // One series term: 2 / k times the normal lower tail at -z * sqrt(k) / 2, written with erfc.
    // The sum is kept as a logarithm until the return.
    auto term = [z](int k) { return 2.0 / k * 0.5 * std::erfc(z * std::sqrt((double)k) / 2 / std::sqrt(2.0)); };
    double old = base;
    double now = base - term(1) - term(2);
    int from = 3, to = 4;
    // Batches run over terms 3-4, 5-8, 9-16 and so on, until one changes the logarithm by no more
    // than tol in relative terms.
    while (std::fabs((now - old) / now) > tol) {
        old = now;
        for (int k = from; k <= to; ++k)
            now -= term(k);
        from = to + 1;
        to = 2 * to;
    }
    return std::exp(now);
}

void debugRange(int32_t debug, const char* text, int32_t from, int32_t to)
{
    if (debug != 0)
        report(text, from, to);
}

} // namespace

// Has to run before the arc search, which relies on a zero sum, and supplies the totalSS that
// testStatistic needs. The piece must not be empty.
void centerPiece(SegmentPiece& piece)
{
    const int32_t n = piece.count;
    double sum = 0;
    for (double v : piece.values)
        sum += v;
    const double mean = sum / n;
    double ss = 0;
    for (double& v : piece.values) {
        v -= mean;
        ss += v * v;
    }
    piece.totalSS = ss;
    // Strictly more than nmin values are needed: with nmin = 200 and kmax = 25, 200 values stay
    // brute-force, while 201 turn hybrid with delta = 26 / 201, about 0.129.
    piece.hybrid = piece.method == "hybrid" && piece.nmin < n;
    if (piece.hybrid)
        piece.delta = (double)(piece.kmax + 1) / n;
}

// Returns the best arc as a piece of its own. Its statistic describes the arc against the rest of
// the parent, not the values inside it.
std::unique_ptr<SegmentPiece> maxArcStatistic(const SegmentPiece& piece)
{
    std::vector<double> S;
    const Arc arc = bestArc(piece.values.data(), piece.count, piece.minWidth, S);
    // The arc excludes index i, hence the shift by one: (1, 3] in a piece beginning at 100 becomes
    // 102 to 104, end excluded. Without an arc the result is empty with statistic 0, which makes
    // segmentPiece keep the parent whole.
    std::vector<double> values(piece.values.begin() + arc.i + (arc.j > arc.i ? 1 : 0),
                               piece.values.begin() + arc.j + (arc.j > arc.i ? 1 : 0));
    const int32_t from = arc.j > arc.i ? piece.begin + arc.i + 1 : piece.begin;
    auto a = std::make_unique<SegmentPiece>(piece, from, from + (int32_t)values.size(), std::move(values));
    a->statistic = testStatistic(arc.C, piece.totalSS, piece.count);
    return a;
}

double hybridArcStatistic(const SegmentPiece& piece, int32_t kmax)
{
    return testStatistic(hybridRaw(piece.values.data(), piece.count, piece.minWidth, kmax), piece.totalSS,
                         piece.count);
}

// Approximates the chance that arcs too wide for the kmax search reach b. It integrates over the
// arc's fraction of the piece from 0.5 to 1 - delta; delta must be above 0, or G would divide by
// zero at the upper end.
double tailProbability(double b, int32_t n, double delta, int32_t ngrid, double tol)
{
    const double step = (0.5 - delta) / ngrid;
    const double c = b / std::sqrt((double)n);
    // Antiderivative of 1 / (x * (1 - x))^2, so that factor is integrated exactly in each grid
    // cell and nu alone is approximated by its midpoint value.
    auto G = [](double x) { return 2 * std::log(x / (1 - x)) + (2 * x - 1) / (x * (1 - x)); };
    double sum = 0;
    for (int32_t i = 0; i < ngrid; ++i) {
        const double x0 = 0.5 + i * step, x1 = 0.5 + (i + 1) * step, m = 0.5 + (i + 0.5) * step;
        const double v = nu(c / std::sqrt(m * (1 - m)), tol);
        sum += v * v * (G(x1) - G(x0));
    }
    return 0.19947114 * b * b * b * std::exp(-b * b / 2) * sum;
}

// Permutation p-value for a difference in mean between the first n1 values and the n2 after them.
// A side with a single value gives 1, so such an edge is not accepted at ordinary alpha levels.
double edgePValue(const SegmentSettings& settings, int32_t n1, int32_t n2, const double* values)
{
    if (n1 == 1 || n2 == 1)
        return 1;
    const int32_t N = n1 + n2;
    double sum = 0, squares = 0;
    for (int32_t k = 0; k < N; ++k) {
        sum += values[k];
        squares += values[k] * values[k];
    }
    const double h = sum / N;
    const double SS = squares - N * h * h;
    // Testing the smaller side is enough, since the overall mean fixes the other, and it needs
    // fewer draws per round.
    const bool secondSmaller = n2 < n1;
    const int32_t ns = secondSmaller ? n2 : n1, nl = secondSmaller ? n1 : n2;
    double small = 0;
    for (int32_t k = secondSmaller ? n1 : 0, stop = k + ns; k < stop; ++k)
        small += values[k];
    // Shrunk slightly so that a shuffle equal to the observed split counts as a hit despite
    // rounding.
    const double e = std::fabs(small / ns - h) * 0.99999;
    // F is the sum of squares between the two sides. The ratio below is a squared t statistic, so
    // beyond |t| = 5, with at least 10 values on the smaller side, no shuffling is done.
    const double F = e * e * ns * N / nl;
    if (F / ((SS - F) / (N - 2)) > 25 && ns >= 10)
        return 0;
    std::vector<double> copy(values, values + N);
    MTRandom& random = MTRandom::instance();
    int32_t hits = 0;
    for (int32_t round = 0; round < settings.nperm; ++round) {
        double s = 0;
        // Partial shuffle: just the last ns places are drawn. Later rounds continue from the mixed
        // copy, which is still a random order.
        for (int32_t l = N - 1; l >= N - ns; --l) {
            const int32_t q = (int32_t)((l + 1) * random.next());
            std::swap(copy[(size_t)l], copy[(size_t)q]);
            s += copy[(size_t)l];
        }
        if (std::fabs(s / ns - h) >= e)
            ++hits;
    }
    return (double)hits / settings.nperm;
}

void shufflePiece(SegmentPiece& piece, const double* source)
{
    // Copying a vector's own range into itself with assign is not allowed, so a piece that is its
    // own source is shuffled as it stands.
    if (source != piece.values.data())
        piece.values.assign(source, source + piece.count);
    MTRandom& random = MTRandom::instance();
    // Draws exactly count numbers, including one at i = 0 that cannot swap anything. Skipping it
    // would shift the random sequence of all later tests.
    for (int32_t i = piece.count - 1; i >= 0; --i) {
        const int32_t j = (int32_t)((i + 1) * random.next());
        if (j < i)
            std::swap(piece.values[(size_t)i], piece.values[(size_t)j]);
    }
}

namespace {

// The sequential permutation test of the observed arc statistic (already
// reduced): true when significant.
bool permutationTest(const SegmentPiece& P, double threshold, double b, const std::vector<int32_t>& boundary)
{
    int32_t W;
    if (P.hybrid) {
        // The wide arcs' tail probability uses up part of alpha, and the shuffles test the short
        // arcs with what is left. With alpha = 0.01, p = 0.004 and 10000 shuffles, W is about 60
        // instead of 100.
        const double p = tailProbability(b, P.count, P.delta, P.ngrid, P.tol);
        if (P.alpha < p)
            return false;
        W = (int32_t)(P.nperm * (P.alpha - p));
    } else {
        W = (int32_t)(P.nperm * P.alpha);
    }
    // Without a block of kmax values the hybrid statistic has nothing to
    // search: such a piece takes the brute-force statistic.
    const bool hybridStatistic = P.hybrid && P.kmax <= P.count;
    const char* mode = P.hybrid ? "Hybrid" : "Brute-force";
    // The boundary table is triangular: row W starts at W * (W + 1) / 2 and has entries for 0 to W
    // exceedances, so row 3 occupies 6 to 9. It must reach the largest W that nperm and alpha
    // allow.
    const int32_t* row = boundary.data() + (size_t)W * (size_t)(W + 1) / 2;
    // Shuffling a copy leaves P in its original order for the edge tests; count and totalSS do not
    // change with the order.
    SegmentPiece work(P);
    std::vector<double> S;
    int32_t k = 0;
    for (int32_t np = 0; np < P.nperm;) {
        shufflePiece(work, P.values.data());
        const double X = hybridStatistic
                             ? hybridArcStatistic(work, P.kmax)
                             : testStatistic(bestArc(work.values.data(), work.count, work.minWidth, S).C,
                                             work.totalSS, work.count);
        if (X >= threshold)
            ++k;
        // More than W exceedances already rule out significance. This check also keeps k inside
        // the row read below.
        if (k > W) {
            if (P.debug == 2)
                report("nrej reached %d with np = %d in %s mode.\n", W, np, mode);
            return false;
        }
        ++np;
        // Early acceptance: so few exceedances after this many shuffles reach the stopping
        // boundary for k.
        if (np >= row[k]) {
            if (P.debug == 2)
                report("seg bdry reached %d with np = %d in %s mode.\n", row[k], np - 1, mode);
            return true;
        }
    }
    return true;
}

void append(PieceList& to, PieceList&& from)
{
    for (auto& p : from)
        to.push_back(std::move(p));
}

} // namespace

// Takes ownership of P and returns the final pieces in position order. Each recursive call gets a
// strictly shorter range, so the recursion ends.
PieceList segmentPiece(std::unique_ptr<SegmentPiece> P, const std::vector<int32_t>& boundary)
{
    const int32_t debug = P->debug;
    if (debug != 0)
        report("Performing segmentation on segment from %d to %d (%d probes).\n", P->begin, P->end, P->count);
    PieceList result;
    const int32_t n = P->count;
    // Too short to hold an arc and a remainder of minWidth each; with minWidth 2, three values
    // stay together.
    if (n < 2 * P->minWidth) {
        result.push_back(std::move(P));
        return result;
    }
    centerPiece(*P);
    std::unique_ptr<SegmentPiece> A = maxArcStatistic(*P);
    const double b = std::sqrt(A->statistic);
    // Written as a negation so that NaN also leaves the piece whole.
    if (!(b > 0.1)) {
        result.push_back(std::move(P));
        return result;
    }
    // Lets shuffles that tie with the observed value count as reaching it despite rounding. b was
    // taken before this reduction.
    A->statistic *= 0.99999;
    const int32_t g = P->begin, f = P->end, e = A->begin, d = A->end;
    const int32_t w = d - e;
    // A b of 7 or more is accepted untested if arc and remainder each have at least 10 values. An
    // arc of 12 in 40 qualifies; 12 in 20 leaves 8 and is tested.
    const bool significant =
        (b < 7 || std::min(w, n - w) <= 9) ? permutationTest(*P, A->statistic, b, boundary) : true;
    if (!significant) {
        result.push_back(std::move(P));
        return result;
    }
    // An arc touching an end leaves one change point, which was just tested, so the separate edge
    // tests are not needed.
    if (d == f || e == g) {
        if (d == f)
            P->setRange(g, e);
        else
            P->setRange(d, f);
        // The arc is processed before the rest whatever their positions, which fixes the sequence
        // of random draws; the appends below restore position order.
        PieceList arc = segmentPiece(std::move(A), boundary);
        PieceList rest = segmentPiece(std::move(P), boundary);
        if (d == f) {
            append(result, std::move(rest));
            append(result, std::move(arc));
        } else {
            append(result, std::move(arc));
            append(result, std::move(rest));
        }
        return result;
    }
    const double H = edgePValue(*P, e - g, d - e, P->values.data());
    const double I = edgePValue(*P, d - e, f - d, P->values.data() + (e - g));
    if (I <= P->alpha) {
        auto R = std::make_unique<SegmentPiece>(P->owner, P->contig, d, f);
        debugRange(debug, "Identified new segment: %d -> %d.\n", d, f);
        PieceList right = segmentPiece(std::move(R), boundary);
        if (H <= P->alpha) {
            debugRange(debug, "Identified new segment: %d -> %d.\n", g, e);
            debugRange(debug, "Identified new segment: %d -> %d.\n", e, d);
            P->setRange(g, e);
            PieceList arc = segmentPiece(std::move(A), boundary);
            PieceList left = segmentPiece(std::move(P), boundary);
            append(result, std::move(left));
            append(result, std::move(arc));
        } else {
            debugRange(debug, "Identified new segment: %d -> %d.\n", g, d);
            // The left edge did not hold, so the arc joins the left flank as one piece and A is
            // dropped.
            P->setRange(g, d);
            append(result, segmentPiece(std::move(P), boundary));
        }
        append(result, std::move(right));
        return result;
    }
    if (H <= P->alpha) {
        debugRange(debug, "Identified new segment: %d -> %d.\n", e, f);
        debugRange(debug, "Identified new segment: %d -> %d.\n", g, e);
        // Only the left edge held, so the arc is extended over the right flank.
        A->setRange(e, f);
        P->setRange(g, e);
        PieceList arc = segmentPiece(std::move(A), boundary);
        PieceList left = segmentPiece(std::move(P), boundary);
        append(result, std::move(left));
        append(result, std::move(arc));
        return result;
    }
    // The arc stood out as a whole but neither edge did on its own, so the piece is kept
    // undivided.
    result.push_back(std::move(P));
    return result;
}

} // namespace cnv
