/*
 * Computes strand-bias statistics from four read counts. The exact test starts at the observed
 * table and steps through the others with the same row and column sums, one read at a time in both
 * directions, adding up those that are no more probable. Probabilities are formed from log10
 * factorials, which keeps large counts from overflowing.
 */
#include "algo/annotator/ContingencyTable.h"

#include <algorithm>
#include <cmath>

#include "base/MathUtils.h"

namespace {

constexpr double kLn10 = 2.302585092994046;

// Moves one read from the reference forward to the reverse cell and one the
// other way in the alternate row (or back, for step -1); false once a cell
// would go negative.
bool shift(ContingencyTable& t, int32_t step)
{
    // All row and column sums stay the same, which the comparison of probabilities relies on.
    t.refForward -= step;
    t.refReverse += step;
    t.altForward += step;
    t.altReverse -= step;
    return t.refForward >= 0 && t.refReverse >= 0 && t.altForward >= 0 && t.altReverse >= 0;
}

// Sums the probabilities of the tables one way from start that are at most
// cutoff; exceeded tells whether some table was more probable.
double walk(ContingencyTable t, int32_t step, double cutoff, bool& exceeded)
{
    double sum = 0;
    exceeded = false;
    // The shift comes before the first sum, so the starting table is not counted here; the caller
    // adds it once.
    while (shift(t, step)) {
        const double p = t.probability();
        if (p <= cutoff)
            sum += p;
        else
            exceeded = true;
    }
    return sum;
}

} // namespace

void ContingencyTable::add(const ContingencyTable& o)
{
    refForward += o.refForward;
    refReverse += o.refReverse;
    altForward += o.altForward;
    altReverse += o.altReverse;
}

// The cast makes the whole sum 64-bit.
int64_t ContingencyTable::total() const { return (int64_t)refForward + refReverse + altForward + altReverse; }

double ContingencyTable::probability() const
{
    const int32_t r1 = refForward + refReverse, r2 = altForward + altReverse;
    const int32_t c1 = refForward + altForward, c2 = refReverse + altReverse;
    // For cells 1, 0, 0, 1 every margin is 1 and the total is 2, so the result is 1/2! = 0.5.
    const double x = log10Factorial(r1) + log10Factorial(r2) + log10Factorial(c1) + log10Factorial(c2) -
                     log10Factorial(refForward) - log10Factorial(refReverse) - log10Factorial(altForward) -
                     log10Factorial(altReverse) - log10Factorial(r1 + r2);
    return std::exp(x * kLn10);
}

double ContingencyTable::symmetricOddsRatio() const
{
    // Adding 1 keeps empty cells from causing a division by zero. A table with four equal cells
    // gives ln 2, about 0.69.
    const double a = refForward + 1.0, b = refReverse + 1.0, c = altForward + 1.0, d = altReverse + 1.0;
    const double ratio = a * d / (b * c) + b * c / (a * d);
    const double refRatio = std::min(a, b) / std::max(a, b);
    const double altRatio = std::min(c, d) / std::max(c, d);
    return std::log(ratio * refRatio / altRatio);
}

double fisherExactTest(const int32_t* sizeTarget, ContingencyTable& t, bool oneSided)
{
    const int64_t n = t.total();
    // With a target of 250 and 1000 reads the scale is 0.25, so 400, 300, 200, 100 become 100, 75,
    // 50, 25.
    if (sizeTarget && 2 * (int64_t)*sizeTarget < n) {
        const double scale = (double)*sizeTarget / (double)n;
        for (int32_t* cell : {&t.refForward, &t.refReverse, &t.altForward, &t.altReverse})
            *cell = (int32_t)(*cell * scale);
    }
    const double p0 = t.probability();
    // The small tolerance lets equally probable tables count despite rounding.
    const double cutoff = p0 + p0 * 1e-10;
    bool exceededA = false, exceededB = false;
    const double sumA = walk(t, 1, cutoff, exceededA);
    const double sumB = walk(t, -1, cutoff, exceededB);
    double p = p0 + sumA + sumB;
    // A more probable table on one side means the observed one lies on the other, so only that
    // other tail is added; at the peak the smaller tail is. Cells 2, 0, 0, 2 have p0 = 1/6:
    // two-sided gives 1/3, one-sided 1/6.
    if (oneSided)
        p = exceededA ? p0 + sumB : !exceededB ? p0 + std::min(sumA, sumB) : p0 + sumA;
    return std::min(p, 1.0);
}

double phredScaledPValue(double p)
{
    // The test also turns the negative zero of p = 1 into plain 0.
    const double q = -10.0 * std::log10(p);
    return q > 0 ? q : 0.0;
}
