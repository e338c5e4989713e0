// What base-quality recalibration's collection (AlignQualBase) and
// application (ReadQualCal) share: the static tables, the Bayesian empirical
// quality of a cell, platform names, and the context and cycle covariate keys
// of one read.
//
// The tables are filled before main and read-only afterwards; every function
// here is pure (the cycle functions throw on bad input), so any thread may
// call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qcal {

constexpr int32_t kMaxQuality = 93;          // cap of empirical qualities
constexpr int32_t kQualitySlots = 94;        // quality bytes 0..93
constexpr int32_t kMaxCandidate = 60;        // empirical-quality candidates 0..60
constexpr int32_t kMaxPriorDiff = 40;        // prior table entries 0..40
constexpr int32_t kIndelCycleMargin = 4;     // bases at each read end without indel cycle keys
constexpr double kMinusInfinity = -1.7976931348623157e308;   // the stand-in for log10(0)

// The static tables, filled before main.
struct StaticTables {
    double prior[kMaxPriorDiff + 1];     // log10(0.9 e^(-2 d^2)), kMinusInfinity where -inf
    double error[kMaxCandidate + 1];     // -j/10
    double correct[kMaxCandidate + 1];   // log10(1 - 10^(-j/10)), -inf at 0
    int32_t baseIndex[256];              // A/a 0, C/c 1, G/g 2, T/t 3, '*' 0, other bytes 4
    int32_t complementIndex[256];        // baseIndex of the complement
    uint8_t complement[256];             // identity except A<->T, C<->G, a<->t, c<->g

    StaticTables();
};
extern const StaticTables kTables;
extern const char kEventLetters[4];   // "MID"
extern const char kBaseLetters[5];    // "ACGT"

// The most probable empirical quality (0..60, ties to the lower, then capped)
// of a cell with the given observations and errors (real errors, not fixed
// point) under a prior centred on priorQuality. A prior that is not a
// number is flat: the most likely candidate wins.
double bayesianEmpiricalQuality(int64_t observations, int32_t cap, double priorQuality, double errors);

// Platform index of a PL text: upper-cased, the first name of the platform
// table (in byte order of the names) found anywhere in it; -1 for none.
// Indices 0..3 have discrete cycles, 5..9 flow cycles.
int32_t platformIndexOf(const char* platform);

// First base and length of the run from the first to the last base whose
// quality is above tail; length 0 when there is none.
void highQualitySpan(const uint8_t* quals, int32_t length, int32_t tail, int32_t& start, int32_t& spanLength);

// Context key of every base of a read (size k >= 1, invalidKey = 4^k) into
// keys[0..length): bases outside the span, the first k - 1 span bases in
// sequencing order and bases whose k-mer holds a non-ACGT byte get
// invalidKey. Reverse reads are read right to left, complemented.
void computeContextKeys(int32_t length, int32_t k, int32_t invalidKey, const uint8_t* bases, int32_t spanStart,
                        int32_t spanLength, bool reverse, int32_t* keys);
// The same for two sizes at once (k[n], invalidKey[n] into keys[n]).
void computeContextKeys(int32_t length, const int32_t k[2], const int32_t invalidKey[2], const uint8_t* bases,
                        int32_t spanStart, int32_t spanLength, bool reverse, int32_t* const keys[2]);

// The cycle range of a table or of collection, with the lookup table of the
// discrete platforms: four blocks of maxCycle keys (cycles 1..n, n..1,
// -1..-n, -n..-1), out-of-range cycles holding the invalid key.
struct CycleRange {
    int32_t lowest = 2147483647;
    int32_t highest = -2147483647;
    int32_t maxCycle = 500;
    std::vector<int32_t> table;

    // highest - lowest + 1, or 0 without a cycle.
    int32_t count() const;
    int32_t invalidKey() const { return count(); }
    int32_t keyOf(int64_t cycle) const;
    // Fills table from lowest, highest and maxCycle.
    void build();
};

// Substitution and indel cycle keys of a read of length bases (arrays of at
// least length entries). second: paired and second of pair; reverse: on the
// reverse strand. Throws InvalidArgument for a read longer than maxCycle and
// for a platform index outside 0..3 and 5..9.
void computeCycleKeys(const uint8_t* bases, int32_t length, int32_t platform, bool second, bool reverse,
                      const CycleRange& range, int32_t* substitutionKeys, int32_t* indelKeys);

}  // namespace qcal
