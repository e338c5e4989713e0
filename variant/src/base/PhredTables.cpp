/*
 * Computes the quality tables once, in the constructor of a single static object, and exposes its
 * arrays through the references at the end.
 */
#include "base/PhredTables.h"

#include <cmath>

namespace {

struct Tables {
    double errorProb[kPhredTableSize];
    float errorProbF[kPhredTableSize];
    double matchToMatch[kMatchToMatchSize];
    float matchToMatchF[kMatchToMatchSize];

    Tables()
    {
        for (int32_t q = 0; q < kPhredTableSize; ++q) {
            errorProb[q] = std::pow(10.0, -q / 10.0);
            errorProbF[q] = std::pow(10.0f, static_cast<float>(-q) / 10.0f);
        }
        for (int32_t a = 0; a <= 254; ++a) {
            for (int32_t b = 0; b <= a; ++b) {
                // Adds the two probabilities as a base-10 logarithm, factoring out the larger,
                // 10^(-b/10). For a = b = 10 the sum p is 0.2 and the entry 0.8; for a = b = 0 it
                // is 2 and the entry 0.
                double s = -b / 10.0;
                if (a - b <= 80)
                    s += std::log10(1.0 + std::pow(10.0, -(a - b) / 10.0));
                double p = std::pow(10.0, s);
                double v = p < 1.0 ? 1.0 - p : 0.0;
                matchToMatch[matchToMatchIndex(a, b)] = v;
                matchToMatchF[matchToMatchIndex(a, b)] = static_cast<float>(v);
            }
        }
    }
};

__attribute__((init_priority(101))) Tables g_tables;

}  // namespace

const double (&qualToErrorProb)[kPhredTableSize] = g_tables.errorProb;
const float (&qualToErrorProbF)[kPhredTableSize] = g_tables.errorProbF;
const double (&matchToMatchProb)[kMatchToMatchSize] = g_tables.matchToMatch;
const float (&matchToMatchProbF)[kMatchToMatchSize] = g_tables.matchToMatchF;
