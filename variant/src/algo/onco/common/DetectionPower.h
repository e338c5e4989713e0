// Detection power of the tumor/normal callers: how likely a true variant of
// a given allele fraction would have reached a passing LOD at a depth, and
// the median / median absolute deviation of read positions.
//
// Notation: n a depth, k an alternate-read count, e a per-read error rate, f
// an allele fraction, T a LOD threshold. With Pref(f) = f*e + (1-f)*(1-e),
// Palt(f) = f*(1-e) + (1-f)*e and LL(n, k, f) = (n-k)*log10 Pref(f) +
// k*log10 Palt(f), the tumor LOD with floor phi is, for g = k/n,
// LOD(n, k) = LL(n, k, g) - LL(n, k, min(g, phi)): only fractions above the
// floor can pass. Binomial terms are 10^log10BinomialProbability, so a
// success probability above 1 gives NaN.
//
// The tables are plain values: built once by their owner, then read by any
// number of threads without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The smallest k in 0..n with LOD(n, k) >= T. Stores -1 into minAltCount
// first; on success stores k there and the interpolation weight
// w = 1 - (T - LOD(n, k-1)) / (LOD(n, k) - LOD(n, k-1)) (LOD(n, -1) taken as
// 0) into boundaryWeight, which is left untouched otherwise. Returns the
// count or -1 (always -1 at n = 0).
int findMinAltCount(uint64_t depth, int32_t& minAltCount, double& boundaryWeight, double errorRate,
                    double alleleFractionFloor, double lodThreshold);

// Power of fraction f at depth n given the minimum count k (>= 0) and its
// boundary weight w: with p = f*(1-e) + (1-f)*e*altErrorFactor, the sum of
// B(n, i; p) for i = k..n, plus w*B(n, k-1; p) when k > 0. NaN when p is 0
// (f = 0 without an error term) or above 1.
double powerAboveCount(uint64_t depth, int32_t minAltCount, double errorRate, double alleleFraction,
                       double boundaryWeight, double altErrorFactor);

// Per-depth minimum alternate counts of the tumor LOD; power for any
// allele fraction.
class DetectionPowerTable {
public:
    // Stores the parameters and tabulates depths 0..depthCount-1 (vectors
    // resized to depthCount: 0 leaves them empty). depthCount >= 0.
    void init(int depthCount, double errorRate, double alleleFractionFloor, double lodThreshold,
              double altErrorFactor);

    // Detection power of alleleFraction at depth (>= 0): 0 where no count
    // passes. Depths at or past size() are searched on the fly, uncached.
    double power(int depth, double alleleFraction) const;

    size_t size() const { return minAltCount_.size(); }
    // Tabulated values, depth < size(): the count (-1 when none passes) and
    // its weight (meaningless for -1).
    int32_t minAltCount(int depth) const { return minAltCount_[depth]; }
    double boundaryWeight(int depth) const { return boundaryWeight_[depth]; }

    double errorRate() const { return errorRate_; }
    double alleleFractionFloor() const { return alleleFractionFloor_; }
    double lodThreshold() const { return lodThreshold_; }
    double altErrorFactor() const { return altErrorFactor_; }

private:
    double errorRate_ = 0;
    double alleleFractionFloor_ = 0;
    double lodThreshold_ = 0;
    double altErrorFactor_ = 0;
    std::vector<int32_t> minAltCount_;
    std::vector<double> boundaryWeight_;
};

// Finished power per depth for one fixed tumor allele fraction.
class TumorPowerTable {
public:
    // Value at depth n: findMinAltCount(n, e, phi, T); 0 when it fails, else
    // powerAboveCount with factor 1 when errorTermSwitch != 0, else 0.
    void init(int depthCount, double errorRate, double alleleFractionFloor, double lodThreshold,
              double alleleFraction, double errorTermSwitch);
    // The tabulated value, or the same computation on the fly at depth >= size.
    double get(int depth) const;
    size_t size() const { return power_.size(); }

private:
    double compute(uint64_t depth) const;

    double errorRate_ = 0;
    double alleleFractionFloor_ = 0;
    double lodThreshold_ = 0;
    double alleleFraction_ = 0;
    bool errorTerm_ = false;
    std::vector<double> power_;
};

// Probability that a normal of depth n whose alternate reads are only errors
// at rate e reaches a normal LOD of at least T (0 when no count does).
double normalDetectionPower(uint64_t depth, double errorRate, double lodThreshold);

// normalDetectionPower per depth.
class NormalPowerTable {
public:
    void init(int depthCount, double errorRate, double lodThreshold);
    // The tabulated value, or normalDetectionPower at depth >= size.
    double get(int depth) const;
    size_t size() const { return power_.size(); }

private:
    std::vector<double> power_;
    double errorRate_ = 0;
    double lodThreshold_ = 0;
};

// Sorts values ascending in place and gives their median and median
// absolute deviation (no consistency constant). An even median is the
// 64-bit sum of the middle pair taken to single precision and halved there
// (exact below 2^24). Empty: both -1 and values untouched.
void medianAndMad(std::vector<uint64_t>& values, double& median, double& mad);
