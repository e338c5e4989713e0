/*
 * Splits a sequence of points into segments of similar values by kernel change-point detection.
 * computeSegments turns each point into a feature vector whose dot products approximate the
 * kernel, using a singular value decomposition of a subsample. findCandidates then looks for
 * places where splitting a window lowers its cost most, and selectChangepoints merges segments
 * back and picks the number of change points by a penalised cost. These steps share features,
 * featureNorms, changepoints and segments and must run in that order.
 */
#include "algo/onco/contamination/ContaminationModelSegmentation.h"

#include "algo/onco/contamination/ContaminationModel.h"
#include "base/Exception.h"
#include "base/java_random.h"
#include "external/lapack/Lapack.h"
#include "external/persistence1d/Persistence1D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

svd::~svd() { release(); }

void svd::release()
{
    delete[] s;
    delete[] u;
    delete[] vt;
    s = u = vt = nullptr;
}

bool svd::compute(double* matrix, int m, int n, char jobU, char jobVt, bool copyInput)
{
    // Rejected arguments return before release, so an earlier result survives them; a LAPACK
    // failure further down does not leave it.
    if ((jobU != 'S' && jobU != 'N') || (jobVt != 'S' && jobVt != 'N') || m <= 0 || n <= 0)
        return false;
    release();
    rows = m;
    cols = n;
    ld = m;
    const int k = std::min(m, n);
    std::vector<double> copy;
    double* a = matrix;
    // dgesvd overwrites its input, so without copyInput the caller's matrix is lost.
    if (copyInput) {
        copy.assign(matrix, matrix + (size_t)m * n);
        a = copy.data();
    }
    // With 'S' just the first k vectors are stored: a 5 x 3 matrix gives 3 values, a 5 x 3 u and a
    // 3 x 3 vt. With 'N' one element stands in for the unused array.
    s = new double[k];
    u = new double[jobU == 'S' ? (size_t)m * k : 1];
    vt = new double[jobVt == 'S' ? (size_t)k * n : 1];
    const int ldu = jobU == 'S' ? m : 1;
    const int ldvt = jobVt == 'S' ? k : 1;
    // A work size of -1 asks LAPACK for the best workspace size, returned in query, without
    // decomposing anything.
    double query = 0;
    if (lapack::dgesvd(jobU, jobVt, m, n, a, m, s, u, ldu, vt, ldvt, &query, -1) != 0)
        return false;
    const int lwork = std::max(1, (int)query);
    std::vector<double> work((size_t)lwork);
    return lapack::dgesvd(jobU, jobVt, m, n, a, m, s, u, ldu, vt, ldvt, work.data(), lwork) == 0;
}

template <class Point>
void KernelSegmentation<Point>::computeSegments(const std::vector<Point>& input)
{
    points = input;
    const int n = (int)points.size();
    numPoints = n;
    // The generator starts again from seed on each call, so the subsample does not depend on
    // earlier calls.
    JavaUtil::Random random(seed);
    randomState = random.seed;
    dimension = std::min(n, maxDimension);
    features.clear();
    featureNorms.clear();
    changepoints.clear();
    segments.clear();
    // The cost windows span 2 * windowSize points, so a shorter input stays one segment with no
    // change points.
    if (n < 2 * windowSize) {
        segments.push_back(Segment{0, n, 0});
        return;
    }
    const int p = dimension;
    std::vector<Point> subsample;
    if (n <= p) {
        subsample = points;
    } else {
        // Drawing is with replacement, so a point can occur twice and make the kernel matrix
        // singular; the 1e-10 added to the singular values below keeps the division finite.
        for (int i = 0; i < p; ++i)
            subsample.push_back(points[random.nextInt(n)]);
        randomState = random.seed;
    }
    // Symmetric, so LAPACK's column-major reading is the same matrix.
    std::vector<double> ks((size_t)p * p);
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j)
            ks[(size_t)i * p + j] = kernel(subsample[i], subsample[j]);
    svd decomposition;
    if (!decomposition.compute(ks.data(), p, p, 'S', 'S', false))
        throw RuntimeError("Could not perfrom on reduced Kernel matrix.");
    // b is U times the inverse square root of the singular values. Multiplying a point's kernel
    // values against the subsample by b gives features whose dot product approximates the kernel
    // of two points (the Nystroem method).
    std::vector<double> b((size_t)p * p);
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j)
            b[(size_t)i * p + j] = decomposition.u[i + (size_t)j * decomposition.ld] /
                                   std::sqrt(decomposition.s[j] + 1e-10);
    features.assign(n, std::vector<double>(p, 0.0));
    featureNorms.assign(n, 0.0);
    std::vector<double> kn(p);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < p; ++k)
            kn[k] = kernel(points[i], subsample[k]);
        std::vector<double>& row = features[i];
        for (int k = 0; k < p; ++k) {
            const double v = kn[k];
            const double* bk = &b[(size_t)k * p];
            for (int j = 0; j < p; ++j)
                row[j] += v * bk[j];
        }
        double norm = 0;
        for (int j = 0; j < p; ++j)
            norm += row[j] * row[j];
        featureNorms[i] = norm;
    }
    findCandidates();
    selectChangepoints();
}

template <class Point>
double KernelSegmentation<Point>::windowCost(int a, int b) const
{
    const int n = numPoints;
    // When b is not beyond a the window wraps: with 100 points, a = 95 and b = 5 cover 10 points.
    const int length = b > a ? b - a : b + n - a;
    std::vector<double> sum(dimension, 0.0);
    double s = 0;
    for (int k = 0; k < length; ++k) {
        const int i = (a + k) % n;
        s += featureNorms[i];
        for (int j = 0; j < dimension; ++j)
            sum[j] += features[i][j];
    }
    double f = 0;
    for (double v : sum)
        f += v * v;
    // This equals the sum of squared distances to the mean feature vector: features 1 and 3 give
    // 10 - 16 / 2 = 2.
    return s - f / length;
}

namespace {

// Costs of the cyclic windows [k, k + w) for every k, slid one point at a
// time: the point leaving is taken out of the sums, the one entering added.
std::vector<double> slidingCosts(const std::vector<std::vector<double>>& features, const std::vector<double>& norms,
                                 int w)
{
    const int n = (int)features.size();
    const size_t p = features.empty() ? 0 : features[0].size();
    std::vector<double> sum(p, 0.0), costs(n);
    double s = 0;
    // The first window is read without wrapping, so w must not exceed n; the length check in
    // computeSegments ensures this for 2 * windowSize.
    for (int i = 0; i < w; ++i) {
        s += norms[i];
        for (size_t j = 0; j < p; ++j)
            sum[j] += features[i][j];
    }
    for (int k = 0; k < n; ++k) {
        if (k > 0) {
            // With n = 100 and w = 10, moving to k = 95 drops point 94 and takes in point 4.
            const int out = k - 1, in = (k - 1 + w) % n;
            s += norms[in] - norms[out];
            for (size_t j = 0; j < p; ++j)
                sum[j] += features[in][j] - features[out][j];
        }
        double f = 0;
        for (double v : sum)
            f += v * v;
        costs[k] = s - f / w;
    }
    return costs;
}

// The sums behind the cost of a plain range of points.
struct RangeSums {
    double norms = 0;
    std::vector<double> features;
    int count = 0;

    double cost() const
    {
        double f = 0;
        for (double v : features)
            f += v * v;
        return norms - f / count;
    }
    double mergedCost(const RangeSums& other) const
    {
        // The sums of two ranges simply add, so the merged cost is found without changing either
        // range.
        double f = 0;
        for (size_t j = 0; j < features.size(); ++j)
            f += (features[j] + other.features[j]) * (features[j] + other.features[j]);
        return norms + other.norms - f / (count + other.count);
    }
    void add(const RangeSums& other)
    {
        norms += other.norms;
        for (size_t j = 0; j < features.size(); ++j)
            features[j] += other.features[j];
        count += other.count;
    }
};

RangeSums rangeSums(const std::vector<std::vector<double>>& features, const std::vector<double>& norms, int begin,
                    int end)
{
    RangeSums r;
    r.features.assign(features.empty() ? 0 : features[0].size(), 0.0);
    for (int i = begin; i < end; ++i) {
        r.norms += norms[i];
        for (size_t j = 0; j < r.features.size(); ++j)
            r.features[j] += features[i][j];
    }
    r.count = end - begin;
    return r;
}

} // namespace

template <class Point>
void KernelSegmentation<Point>::findCandidates()
{
    const int n = numPoints, w = windowSize;
    const std::vector<double> single = slidingCosts(features, featureNorms, w);
    const std::vector<double> both = slidingCosts(features, featureNorms, 2 * w);
    std::vector<float> change(n);
    for (int i = 0; i < n; ++i) {
        // The left window ends at i and the right one starts at i + 1. Adding n corrects the
        // negative remainder: i = 3, w = 10 and n = 100 give 94.
        const int left = ((i - w + 1) % n + n) % n;
        // Cost of the two halves less that of the whole: the more negative, the more a split after
        // i helps.
        change[i] = (float)single[(i + 1) % n] + (float)single[left] - (float)both[left];
    }
    p1d::Persistence1D persistence;
    persistence.Compute(change);
    std::vector<int> candidates;
    const int global = persistence.GetGlobalMinimumIndex();
    if (global != 0 && global != n - 1)
        candidates.push_back(global);
    const std::vector<p1d::PairedExtrema> pairs = persistence.GetPairedExtrema();
    // The pairs come in ascending persistence, so walking backwards takes the most pronounced
    // minima first until the cap is reached.
    for (auto it = pairs.rbegin(); it != pairs.rend() && (int)candidates.size() < maxChangepoints; ++it) {
        const int low = it->Low;
        // A change point is the last index of its segment, so n - 1 would leave an empty segment
        // after it, and a repeated one would do so between the two.
        if (low == 0 || low == n - 1 || low == global)
            continue;
        candidates.push_back(low);
    }
    std::sort(candidates.begin(), candidates.end());
    changepoints = candidates;
    segments.clear();
    int begin = 0;
    for (size_t i = 0; i <= changepoints.size(); ++i) {
        const int end = i < changepoints.size() ? changepoints[i] + 1 : n;
        segments.push_back(Segment{begin, end, rangeSums(features, featureNorms, begin, end).cost()});
        begin = end;
    }
}

template <class Point>
void KernelSegmentation<Point>::selectChangepoints()
{
    const int count = (int)changepoints.size();
    std::vector<Segment> current = segments;
    // Sums per segment, so that a merged pair's cost needs no pass over its points.
    std::vector<RangeSums> sums;
    for (const Segment& g : current)
        sums.push_back(rangeSums(features, featureNorms, g.begin, g.end));
    std::vector<int> removed(count);
    std::vector<double> delta(count + 1, 0.0);
    for (int k = count; k >= 1; --k) {
        size_t best = 0;
        double bestCost = 0;
        for (size_t j = 0; j + 1 < current.size(); ++j) {
            // The rise in total cost if segments j and j + 1 became one; the pair with the
            // smallest rise is merged.
            const double m = sums[j].mergedCost(sums[j + 1]) - current[j].cost - current[j + 1].cost;
            if (j == 0 || m < bestCost) {
                best = j;
                bestCost = m;
            }
        }
        // Filled from the back, so the first k entries of removed are the change points left when
        // k remain, and delta[k] is the cost those k add over keeping all.
        removed[k - 1] = current[best].end - 1;
        delta[k - 1] = delta[k] + bestCost;
        current[best].end = current[best + 1].end;
        current[best].cost = current[best].cost + current[best + 1].cost + bestCost;
        sums[best].add(sums[best + 1]);
        current.erase(current.begin() + (ptrdiff_t)best + 1);
        sums.erase(sums.begin() + (ptrdiff_t)best + 1);
    }
    int chosen = 0;
    double bestScore = 0;
    // The penalty grows with k, and a tie keeps the smaller k. The 1e-10 avoids dividing by zero
    // at k = 0, where the term vanishes anyway.
    for (int k = 0; k <= count; ++k) {
        const double score =
            delta[k] + linearPenalty * k + logLinearPenalty * k * std::log(numPoints / (k + 1e-10));
        if (k == 0 || score < bestScore) {
            chosen = k;
            bestScore = score;
        }
    }
    // If merging removed 34, then 9, then 19, removed holds 19, 9, 34; choosing 2 keeps 19 and 9,
    // which still need sorting.
    changepoints.assign(removed.begin(), removed.begin() + chosen);
    std::sort(changepoints.begin(), changepoints.end());
    segments.clear();
    int begin = 0;
    for (int c : changepoints) {
        // The final segments cover all points without gaps but carry a cost of 0, so just their
        // bounds are meaningful.
        segments.push_back(Segment{begin, c + 1, 0});
        begin = c + 1;
    }
    segments.push_back(Segment{begin, numPoints, 0});
}

// The template's bodies live in this source file, so another point type used elsewhere needs its
// own instantiation here.
template class KernelSegmentation<ContaminationModel::PileupRecord>;

double ContaminationModel::ContaminationSegmentation::kernel(const PileupRecord& x, const PileupRecord& y) const
{
    auto folded = [](const PileupRecord& r) {
        const double f = (double)r.alt_count / r.total;
        // Which allele is the rarer one varies from site to site, so 0.3 and 0.7 count as equal
        // and give 1. Fractions 0.5 and 0.3 differ by 0.2, which at variance 0.025 gives
        // exp(-0.8), about 0.45.
        return f > 0.5 ? 1 - f : f;
    };
    const double d = folded(x) - folded(y);
    return std::exp(-d * d / (2 * kernelVariance));
}
