/*
 * Finds a minimum by shrinking a bracket [a, b] around the best point so far; a maximum is the
 * minimum of the negated function. x, w and v hold the lowest, second lowest and an earlier point,
 * with their signed values in gx, gw and gv. The answer is tracked apart in best, in the
 * function's own sign, because its rules for ties and NaN differ from those that move the bracket.
 */
#include "base/BrentOptimizer.h"

#include <cmath>
#include <cstring>

namespace {

BrentOptimizer gInstance(1000, 0.001, 0.001);

// The single-precision golden ratio widened: the sequence of trial points
// depends on it.
constexpr double kGolden = 0.3819659948348999;

// Equal within one unit in the last place, +0 equal to -0.
bool ulpEqual(double x, double y)
{
    uint64_t bx, by;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    const uint64_t sign = 1ULL << 63;
    const uint64_t mx = bx & ~sign, my = by & ~sign;
    if ((bx & sign) == (by & sign))
        return (mx > my ? mx - my : my - mx) <= 1;
    // With opposite signs the distance is mx + my, tested without overflow: zero and the smallest
    // negative number are equal, the smallest numbers of both signs are not.
    return mx <= 1 && my <= 1 - mx;
}

} // namespace

BrentOptimizer::BrentOptimizer(int32_t maxEvaluations_, double relativeTolerance_, double absoluteTolerance_)
    : maxEvaluations(maxEvaluations_), relativeTolerance(relativeTolerance_), absoluteTolerance(absoluteTolerance_)
{
}

BrentOptimizer& BrentOptimizer::instance()
{
    return gInstance;
}

std::pair<double, double> BrentOptimizer::optimize(const std::function<double(double)>& function, bool minimize,
                                                   double bound1, double bound2, double start) const
{
    if (!function)
        throw std::bad_function_call();
    double a = bound1 < bound2 ? bound1 : bound2;
    double b = bound1 < bound2 ? bound2 : bound1;
    const double sign = minimize ? 1.0 : -1.0;

    double x = start, w = start, v = start;
    const double fStart = function(start);
    double gx = sign * fStart, gw = gx, gv = gx;
    double d = 0, e = 0;
    std::pair<double, double> best(start, fStart);

    for (int32_t n = 0;;) {
        const double m = (a + b) * 0.5;
        const double tol1 = relativeTolerance * std::fabs(x) + absoluteTolerance;
        const double tol2 = 2 * tol1;
        // Stops once no point of the bracket is farther than tol2 from x. With x = 1 and both
        // tolerances 0.001, tol2 is 0.004, so [0.997, 1.003] ends the search.
        if (std::fabs(x - m) <= tol2 - (b - a) * 0.5)
            break;

        bool golden = true;
        // A parabola through x, w and v is tried if the step before last, kept in e, was longer
        // than tol1.
        if (std::fabs(e) > tol1) {
            double r = (x - w) * (gx - gv);
            double q = (x - v) * (gx - gw);
            double p = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0)
                p = -p;
            else
                q = -q;
            const double t = e;
            e = d;
            // The step p / q must land inside the bracket and be under half the step before last.
            // A zero q fails the test, so the division is never by zero.
            if (p > q * (a - x) && p < q * (b - x) && std::fabs(p) < std::fabs(0.5 * q * t)) {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2)
                    d = m < x ? -tol1 : tol1;
                golden = false;
            }
        }
        if (golden) {
            // Golden section steps into the larger part of the bracket.
            e = x >= m ? a - x : b - x;
            d = kGolden * e;
        }

        // A zero step moves up.
        const double u = std::fabs(d) >= tol1 ? x + d : (d >= 0 ? x + tol1 : x - tol1);
        const double fu = function(u);
        const double gu = sign * fu;

        const bool keep = minimize ? best.second <= fu : best.second >= fu;
        if (!keep)   // also when either value is NaN
            best = {u, fu};

        // u becomes the best point and the old x a bound: in [0, 5], a lower value at 3 than at x
        // = 2 leaves [2, 5].
        if (gu <= gx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            gv = gw;
            w = x;
            gw = gx;
            x = u;
            gx = gu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            // While w or v still repeats another point, u replaces it even with a worse value, so
            // that the parabola gets three distinct points.
            if (gu <= gw || ulpEqual(w, x)) {
                v = w;
                gv = gw;
                w = u;
                gw = gu;
            } else if (gu <= gv || ulpEqual(v, x) || ulpEqual(v, w)) {
                v = u;
                gv = gu;
            }
        }
        if (++n == maxEvaluations)
            break;
    }
    return best;
}
