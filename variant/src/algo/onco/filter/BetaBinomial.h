// The beta-binomial distribution of k successes in n trials whose success
// probability follows Beta(alpha, beta): shared by the orientation artifact
// model and the strand-bias filter.
#pragma once

#include <cstdint>

class BetaBinomial {
public:
    BetaBinomial(double alpha = 1, double beta = 1) { set(alpha, beta); }
    // Sets alpha and beta and recomputes log_beta.
    void set(double alpha, double beta);
    // Natural log of the probability of k successes in n trials; NaN outside 0 <= k <= n.
    double log_probability(int32_t k, int32_t n) const;

    double alpha = 1;
    double beta = 1;
    double log_beta = 0; // lnΓ(alpha) + lnΓ(beta) − lnΓ(alpha + beta)
};
