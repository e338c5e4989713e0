/*
 * Prepares a matrix of target by sample counts, builds a panel of normals from it and normalizes
 * other samples against that panel. For the panel, filterTargetsByMedian scales targets to their
 * medians, filterAndNormalize drops poor rows and columns and moves to log2, and svd derives the
 * pseudo-inverses and the low-rank matrix. tangentNormalize then projects a sample onto that
 * low-rank matrix and subtracts the projection; findSuspiciousSamples searches the remainder for
 * shifts along a contig. Code that writes through rows clears the cached median flags itself, and
 * the next step calls calcMedians again before it reads medians.
 */
#include "algo/cnv/PanelOfNormals.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/SvdMatrix.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace cnv {

namespace {

bool isZero(double x)
{
    return std::fabs(x) < 1e-10;
}

// Four significant digits below 1, three decimals otherwise; halves away from zero.
double roundCount(double x)
{
    // 0.0123456 is scaled to 1.23456 with f = 100, rounded to 1.235 and returned as 0.01235;
    // 2.71828 becomes 2.718. The lower limit keeps 0 out of the loop, which would never end for
    // it.
    if (x > 1e-10 && x < 1) {
        double f = 1;
        while (x < 1) {
            x *= 10;
            f *= 10;
        }
        return std::round(x * 1000) / 1000 / f;
    }
    return std::round(x * 1000) / 1000;
}

constexpr double kLog2Floor = -29.897352853986263;     // log2(1e-9)
constexpr double kLog2ZeroLimit = -28.897352853986263;  // log2(1e-9) + 1

[[noreturn]] void allTargetsRemoved()
{
    throw RuntimeError(formatError("All target probes are removed. Cannot perform CNV PoN creation. Exiting."));
}

[[noreturn]] void allSamplesRemoved()
{
    throw RuntimeError(formatError("All samples are removed. Cannot perform CNV PoN creation. Exiting."));
}

int countZeros(const double* values, int n)
{
    int zeros = 0;
    for (int i = 0; i < n; ++i)
        zeros += isZero(values[i]);
    return zeros;
}

} // namespace

// The array arguments are adopted, not copied, and must be column-major in the shapes given here:
// pinv samples x targets, reduced targets x rank, reducedPinv rank x targets.
PanelOfNormals::PanelOfNormals(int32_t targets, int32_t samples, int32_t singular, int32_t rank_, double* pinv,
                               double* singularArray, double* reduced, double* reducedPinv,
                               const TargetWeightMatrix::Targets& targetList)
    : nTargets(targets), nSamples(samples), nSingular(singular), rank(rank_),
      logNormalsPinv(new ColumnMajorMatrix(samples, targets, pinv)), singularValues(singularArray),
      reducedPon(new ColumnMajorMatrix(targets, rank_, reduced)),
      reducedPonPinv(new ColumnMajorMatrix(rank_, targets, reducedPinv)), rawTargets(targetList)
{
}

PanelOfNormals::~PanelOfNormals() = default;

// Changes counts in place: rounds the values, removes the rows whose median falls below the p-th
// percentile of the row medians, and divides each remaining row by its own median. The returned
// factors are those medians, one per remaining row in row order.
std::vector<double> filterTargetsByMedian(TargetWeightMatrix* counts, double p, int32_t debug)
{
    for (int i = 0; i < counts->nRows; ++i)
        for (int j = 0; j < counts->nCols; ++j)
            counts->rows[i][j] = roundCount(counts->rows[i][j]);
    // The rows were written directly, so the cached medians no longer match them.
    counts->rowMediansValid = false;
    counts->columnMediansValid = false;
    counts->calcMedians("all");
    const double t = percentile(counts->rowMedians, counts->nRows, p);
    if (debug != 0) {
        report("Column medians: ");
        for (double m : counts->columnMedians)
            report("%g, ", m);
        report("\n");
        report("Removing targets with low medians (threshold = %g).\n", t);
    }
    std::vector<int> marked;
    for (int i = 0; i < counts->nRows; ++i) {
        const double m = counts->rowMedians[i];
        // A relative tolerance: with t = 100, a median of 99.9995 stays (-5e-6) and 99.99 goes
        // (-1e-4). With t = 0, a median of 0 gives NaN and a positive one infinity; neither
        // compares below the limit, so such rows stay.
        if ((m - t) / t < -1e-5) {
            marked.push_back(i);
            if (debug >= 2)
                report("Remove target #%d with median = %g.\n", i, m);
        }
    }
    const unsigned long before = counts->nRows;
    // Rows are marked first and removed together, so the marked indexes all refer to the same
    // numbering.
    counts->removeRows(marked);
    report("Removed %lu out of %lu targets with low medians below threshold %g.\n",
            (unsigned long)marked.size(), before, t);
    if (counts->nRows == 0)
        allTargetsRemoved();

    // Taken again after the removal, so that factors[i] belongs to the present row i.
    counts->calcMedians("row");
    std::vector<double> factors = counts->rowMedians;
    for (int i = 0; i < counts->nRows; ++i) {
        double* row = counts->rows[i];
        // A row with median 0 is cleared, since dividing by it would leave infinities or NaN.
        for (int j = 0; j < counts->nCols; ++j)
            row[j] = factors[i] == 0 ? 0 : row[j] / factors[i];
    }
    counts->rowMediansValid = false;
    counts->columnMediansValid = false;
    return factors;
}

namespace {

void removeZeroSamples(TargetWeightMatrix* m, double zs, int32_t debug)
{
    // Rounded up, and a sample with exactly limit zeros stays: 5 percent of 203 targets is 10.15,
    // so 11 zeros are allowed and 12 are not.
    const int limit = (int)std::ceil(m->nRows * zs / 100);
    if (debug != 0)
        report("Remove samples with too many zeros. Max # of zeros = %d.\n", limit);
    const int examined = m->nCols;
    int removed = 0;
    // position numbers the original columns for the messages, while j is the place in the
    // shrinking matrix. After a removal the next column has moved into j, so j stays: once sample
    // 2 is gone, sample 3 is found at j = 2.
    for (int position = 0, j = 0; position < examined; ++position) {
        int zeros = 0;
        for (int i = 0; i < m->nRows; ++i)
            zeros += isZero(m->rows[i][j]);
        if (zeros > limit) {
            if (debug >= 2)
                report("Remove sample #%d with # of zeros = %d.\n", position, zeros);
            m->removeColumn(j);
            ++removed;
        } else {
            ++j;
        }
    }
    report("Removed %d out of %d samples with too many zeros (>%d).\n", removed, examined, limit);
    if (m->nCols == 0)
        allSamplesRemoved();
}

void removeZeroTargets(TargetWeightMatrix* m, double zt, int32_t debug)
{
    // The limit follows from the samples that removeZeroSamples has left.
    const int limit = (int)std::ceil(zt * m->nCols / 100);
    if (debug != 0)
        report("Remove targets with too many zeros. Max # of zeros = %d.\n", limit);
    const int examined = m->nRows;
    std::vector<int> marked;
    for (int i = 0; i < m->nRows; ++i) {
        const int zeros = countZeros(m->rows[i], m->nCols);
        if (zeros > limit) {
            if (debug >= 2)
                report("Remove target #%d with # of zeros = %d.\n", i, zeros);
            marked.push_back(i);
        }
    }
    m->removeRows(marked);
    report("Removed %d out of %d targets with too many zeros (>%d).\n", (int)marked.size(), examined, limit);
    if (m->nRows == 0)
        allTargetsRemoved();
}

void removeExtremeSamples(TargetWeightMatrix* m, double em, int32_t debug)
{
    m->calcMedians("column");
    // A copy, because medians are looked up by original position while columns disappear from the
    // matrix.
    std::vector<double> medians = m->columnMedians;
    // With 39 samples and em = 5, the positions are 40 * 95 / 100 = 38 and 40 * 5 / 100 = 2, so
    // without ties only the largest and the smallest median fall outside. With em = 0 the bounds
    // are the extremes themselves and no sample is removed.
    const double high = percentile(medians, m->nCols, 100 - em);
    const double low = percentile(medians, m->nCols, em);
    if (debug != 0)
        report("Remove samples with extreme median (%g - %g).\n", low, high);
    const int examined = m->nCols;
    int removed = 0;
    for (int position = 0, j = 0; position < examined; ++position) {
        const double median = medians[position];
        if (median < low || median > high) {
            if (debug >= 2)
                report("Remove sample #%d (%s) with median = %g.\n", position,
                        j < (int)m->sampleNames.size() ? m->sampleNames[j] : "", median);
            m->removeColumn(j);
            ++removed;
        } else {
            ++j;
        }
    }
    report("Removed %d out of %d samples with extreme medians (>%g or <%g).\n", removed, examined, high,
            low);
    if (m->nCols == 0)
        allSamplesRemoved();
}

// Replaces zeros by the median of the non-zero values in the same row, that is, of one target
// across the samples: {0, 2, 4, 3} becomes {3, 2, 4, 3}. This has to precede logNormalize, where a
// zero would become minus infinity.
void imputeZeros(TargetWeightMatrix* m, int32_t debug)
{
    if (debug != 0)
        report("Impute the elements of zero values with non-zero sample median.\n");
    int imputed = 0;
    std::vector<int> empty;
    std::vector<double> nonZero;
    for (int i = 0; i < m->nRows; ++i) {
        double* row = m->rows[i];
        nonZero.clear();
        for (int j = 0; j < m->nCols; ++j)
            if (!isZero(row[j]))
                nonZero.push_back(row[j]);
        if ((int)nonZero.size() == m->nCols)
            continue;
        // A row without a non-zero value has no median to impute: it goes.
        if (nonZero.empty()) {
            empty.push_back(i);
            continue;
        }
        const double v = median(nonZero.data(), (int)nonZero.size(), true);
        for (int j = 0; j < m->nCols; ++j)
            if (isZero(row[j])) {
                if (debug >= 2)
                    report("Set element (%d, %d) %g -> %g.\n", i, j, row[j], v);
                row[j] = v;
                ++imputed;
            }
    }
    // Removed only after the loop, so that the row indexes stay valid while it runs.
    m->removeRows(empty);
    m->rowMediansValid = false;
    m->columnMediansValid = false;
    if (empty.empty())
        report("Imputed %d elements with row medians.\n", imputed);
    else
        report("Imputed %d elements with row medians; removed %d targets without a non-zero value.\n",
                imputed, (int)empty.size());
    if (m->nRows == 0)
        allTargetsRemoved();
}

// Clamps to bounds taken over the whole matrix, not per row or column. With 999 elements and tp =
// 1 the bounds are the 10th smallest and the 10th largest, so without ties nine elements change at
// either end.
void truncateOutliers(TargetWeightMatrix* m, double tp, int32_t debug)
{
    std::unique_ptr<double[]> all(m->toRowMajorArray());
    const int n = m->nRows * m->nCols;
    const double low = percentile(all.get(), n, true, tp);
    const double high = percentile(all.get(), n, true, 100 - tp);
    if (debug != 0)
        report("Truncate outlier elements (%g - %g).\n", low, high);
    int truncated = 0;
    for (int i = 0; i < m->nRows; ++i)
        for (int j = 0; j < m->nCols; ++j) {
            double& x = m->rows[i][j];
            const double bound = x > high ? high : x < low ? low : x;
            if (bound != x) {
                if (debug >= 2)
                    report("Truncate element (%d, %d) %g -> %g\n", i, j, x, bound);
                x = bound;
                ++truncated;
            }
        }
    m->rowMediansValid = false;
    m->columnMediansValid = false;
    report("Truncated %d elements outside the bound [%g, %g].\n", truncated, high, low);
}

// Needs positive elements and column medians. Each column is divided by its own median, then a
// single constant is subtracted from the whole matrix.
void logNormalize(TargetWeightMatrix* m, int32_t debug)
{
    m->calcMedians("column");
    if (debug != 0)
        report("Normalize by column median and apply log_2.\n");
    for (int i = 0; i < m->nRows; ++i)
        for (int j = 0; j < m->nCols; ++j)
            m->rows[i][j] = std::log2(m->rows[i][j] / m->columnMedians[j]);
    m->rowMediansValid = false;
    m->columnMediansValid = false;

    // The medians need not be 0 after the logarithm: with an even number of rows and middle values
    // 1 and 4, the median is 2.5, and the logs of 0.4 and 1.6 average about -0.32.
    m->calcMedians("column");
    const double c = median(m->columnMedians, m->nCols);
    if (debug != 0)
        report("subtract all matrix values with median of colMedians %g.\n", c);
    for (int i = 0; i < m->nRows; ++i)
        for (int j = 0; j < m->nCols; ++j)
            m->rows[i][j] -= c;
    m->rowMediansValid = false;
    m->columnMediansValid = false;
}

} // namespace

void filterAndNormalize(TargetWeightMatrix* m, double maxZeroSamplePct, double maxZeroTargetPct,
                        double extremeMedianPct, double truncatePct, int32_t debug)
{
    // The order matters: zeros are counted before imputeZeros hides them, rejected samples no
    // longer contribute to the imputed medians or the truncation bounds, and the logarithm comes
    // once the zeros are gone.
    removeZeroSamples(m, maxZeroSamplePct, debug);
    removeZeroTargets(m, maxZeroTargetPct, debug);
    removeExtremeSamples(m, extremeMedianPct, debug);
    imputeZeros(m, debug);
    truncateOutliers(m, truncatePct, debug);
    logNormalize(m, debug);
}

namespace {

void requireUsable(bool success, const svdMatrix& svd)
{
    if (!success)
        throw RuntimeError(formatError("CNV: panel of normals matrix is degenerate: its decomposition failed\n"));
    // Written as a negated comparison so that a NaN singular value is rejected too.
    if (!(svd.k > 0 && std::fabs(svd.s[0]) > 1e-9))
        throw RuntimeError(formatError("CNV: panel of normals matrix is degenerate (largest singular value %g)\n",
                                       svd.k > 0 ? svd.s[0] : 0.0));
}

} // namespace

// Decomposes twice: the full matrix for its pseudo-inverse and singular values, then the low-rank
// matrix for a pseudo-inverse of its own. The caller owns the returned panel.
PanelOfNormals* TargetWeightMatrix::svd(int requested) const
{
    std::unique_ptr<double[]> a(toColumnMajorArray());
    svdMatrix full(nRows, nCols);
    requireUsable(full.compute(a.get(), 'S', 'S', false), full);
    full.calcInverse();
    a.reset();
    // Freed early because only the inverse is needed from here on; the null pointer keeps it from
    // being freed a second time.
    delete[] full.vt;
    full.vt = nullptr;
    full.calcLowRank(requested);

    svdMatrix reduced(nRows, full.rank);
    requireUsable(reduced.compute(full.lowRank, 'S', 'S', true), reduced);
    reduced.calcInverse();

    auto* pon = new PanelOfNormals(nRows, nCols, full.k, full.rank, full.inverse, full.s, full.lowRank,
                                   reduced.inverse, targets);
    // The panel now holds these four arrays, so the decompositions give up their ownership before
    // they go out of scope.
    full.ownsInverse = full.ownsS = full.ownsLowRank = false;
    reduced.ownsInverse = false;
    return pon;
}

// Expects raw counts whose rows match the panel's targets; the assertion in multiply stops on a
// different number. counts itself is not changed, and the caller owns the result.
TangentResult* tangentNormalize(const TargetWeightMatrix* counts, const PanelOfNormals* pon)
{
    std::unique_ptr<TargetWeightMatrix> p(counts->clone());
    const std::vector<double> means = columnMeans(*p);
    for (int i = 0; i < p->nRows; ++i)
        for (int j = 0; j < p->nCols; ++j) {
            const double x = p->rows[i][j];
            // Scales by the sample's mean and keeps the logarithm finite: with mean 50, a count of
            // 100 gives log2(2) = 1, while a count of 0 gives the floor value. The 1e-9 also
            // replaces the mean of an empty sample.
            const double a = means[j] > 1e-9 ? x / means[j] : x / 1e-9;
            p->rows[i][j] = a >= 1e-9 ? std::log2(a) : kLog2Floor;
        }
    p->rowMediansValid = false;
    p->columnMediansValid = false;
    p->calcMedians("column");
    for (int i = 0; i < p->nRows; ++i)
        for (int j = 0; j < p->nCols; ++j)
            p->rows[i][j] -= p->columnMedians[j];
    p->rowMediansValid = false;
    p->columnMediansValid = false;

    // Only the coefficients see the zeroed floor values.
    std::unique_ptr<TargetWeightMatrix> c(p->clone());
    for (int i = 0; i < c->nRows; ++i)
        for (int j = 0; j < c->nCols; ++j)
            if (c->rows[i][j] <= kLog2ZeroLimit)
                c->rows[i][j] = 0;

    auto* result = new TangentResult;
    result->betaHats.reset(new RowMajorMatrix(pon->rank, p->nCols));
    // Least-squares coefficients of each sample on the reduced panel, rank x samples.
    pon->reducedPonPinv->multiply(c.get(), result->betaHats.get());
    c.reset();
    result->tangentNormalized.reset(new RowMajorMatrix(pon->nTargets, p->nCols));
    RowMajorMatrix* q = result->tangentNormalized.get();
    pon->reducedPon->multiply(result->betaHats.get(), q);
    // q first holds the projection and is then overwritten with the remainder; subtract allows its
    // result to be its second operand.
    p->subtract(q, q);
    result->input.reset(counts->clone());
    result->preTangent = std::move(p);
    return result;
}

// Flags a sample when the median of some quarter of a contig lies 0.12 or more from the median of
// that contig over the whole set of samples, on the linear scale. The returned pointers are those
// in input.sampleNames, not copies of the names.
std::vector<const char*> findSuspiciousSamples(const TangentResult& result)
{
    const TargetWeightMatrix& input = *result.input;
    const RowMajorMatrix& n = *result.tangentNormalized;
    if ((int)input.sampleNames.size() != n.nCols)
        throw InvalidArgument(formatError(
            "The number of targets in the input tangent normalization result does not match the number of samples"));
    std::vector<bool> candidate(n.nCols, true);
    std::vector<const char*> suspicious;
    const TargetWeightMatrix::Targets& t = input.targets;
    const int total = std::min<int>((int)t.size(), n.nRows);
    std::vector<double> values;
    for (int b = 0; b < total;) {
        // Extends a run of neighbouring targets on the same contig, so targets have to be grouped
        // by contig; a contig that appears in two places is judged as two.
        int e = b + 1;
        while (e < total && strcmp(t[e]->contig, t[b]->contig) == 0)
            ++e;
        const int len = e - b;
        // With fewer than four targets a quarter would be empty and have no median.
        if (len >= 4 && n.nCols > 0) {
            values.clear();
            for (int i = b; i < e; ++i)
                for (int j = 0; j < n.nCols; ++j)
                    values.push_back(std::exp2(n.get(i, j)));
            const double z = median(values.data(), (int)values.size(), true);
            const int q = len / 4;
            std::vector<double> quarter(q);
            for (int j = 0; j < n.nCols; ++j) {
                if (!candidate[j])
                    continue;
                for (int h = 0; h < 4; ++h) {
                    // For len = 10, q is 2 and the quarters start at offsets 0, 2, 5 and 7;
                    // offsets 4 and 9 belong to none.
                    const int start = b + h * len / 4;
                    for (int x = 0; x < q; ++x)
                        quarter[x] = std::exp2(n.get(start + x, j));
                    const double d = median(quarter.data(), q, true) - z;
                    // With z = 1, quarter medians of 1.15 and 0.85 are both flagged and 1.10 is
                    // not.
                    if (std::fabs(d) >= 0.12) {
                        report("Sample #%d %s is suspicious at contig %s with partial median %g larger than %g.\n",
                                j, input.sampleNames[j], t[b]->contig, d, 0.12);
                        suspicious.push_back(input.sampleNames[j]);
                        // Keeps the sample from being listed again for a later contig; its values
                        // still count towards z there.
                        candidate[j] = false;
                        break;
                    }
                }
            }
        }
        b = e;
    }
    return suspicious;
}

} // namespace cnv
