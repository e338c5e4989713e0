// One-dimensional extremum over a closed bracket by Brent's method (golden
// section mixed with parabolic steps), shared by the copy-number models and
// the somatic-filtering models. The stopping rule, the tie rule and the
// golden constant are fixed so that every caller's estimates are reproducible.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

class BrentOptimizer {
public:
    BrentOptimizer(int32_t maxEvaluations, double relativeTolerance, double absoluteTolerance);
    virtual ~BrentOptimizer() = default;

    // The best evaluated point and the function's own value there (not
    // negated when maximising). The first evaluation is at start; with start
    // inside [min(bound1, bound2), max(...)] no point outside is evaluated;
    // at most 1 + maxEvaluations evaluations. Of equal best values the first
    // evaluated wins; a NaN value always takes the best place, and the next
    // evaluation takes it back. Throws std::bad_function_call for an empty
    // function, before evaluating anything. Reads the settings only: one
    // instance may serve several threads while nobody reassigns them.
    std::pair<double, double> optimize(const std::function<double(double)>& function, bool minimize,
                                       double bound1, double bound2, double start) const;

    // The process-wide instance (1000, 0.001, 0.001), built before main.
    static BrentOptimizer& instance();

    int32_t maxEvaluations;
    double relativeTolerance;
    double absoluteTolerance;
};
