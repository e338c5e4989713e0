// What the scalar BAQ engine, the lane engine and the vector kernels share:
// the per-alignment constants, the quality of a posterior, and the pack of
// alignments the kernels run in vector lanes.
//
// A pack holds W alignments of one band width bw (lane l is alignment l),
// every one with a query longer than bw. Row i (query base i, 1-based) of
// every lane covers reference indices max(1, i - bw) .. i + bw; a cell's
// band position is k - max(i - bw, 0) + 1, so positions 0 .. 2 bw + 2 hold
// the band with a zero cell on either side. Cells past a lane's reference
// are kept at exactly 0, the value the scalar engine never writes over.
// Rows past a lane's query hold values nobody reads.
#pragma once

#include "algo/qcal/BaqHmm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qcal {

// Reference and query codes: a, c, g, t in either case are 0..3.
constexpr uint8_t kBaqAnyBase = 4;   // emission 1 against anything
constexpr uint8_t kBaqPast = 6;      // past the lane's reference: no cell

struct BaqCodes {
    uint8_t code[256];
    constexpr BaqCodes() : code{}
    {
        for (uint8_t& c : code)
            c = kBaqAnyBase;
        const char* upper = "ACGT";
        const char* lower = "acgt";
        for (uint8_t i = 0; i < 4; ++i)
            code[(uint8_t)upper[i]] = code[(uint8_t)lower[i]] = i;
    }
};
inline constexpr BaqCodes kBaqCodes;
inline uint8_t baqCode(uint8_t base) { return kBaqCodes.code[base]; }

// The transition probabilities of one alignment, as the scalar engine
// computes them (m[5] and m[7] are 0).
struct BaqTransitions {
    double sM, sI;   // start and end probabilities
    double m[9];
    double bM, bI;   // first-row match and insertion
};
BaqTransitions baqTransitions(const BaqParameters& params, int32_t refLength, int32_t queryLength);

// The emissions of one base quality.
BaqEmission baqEmission(const BaqParameters& params, int32_t quality);

// The band width of an alignment.
int32_t baqBandwidth(const BaqParameters& params, int32_t refLength, int32_t queryLength);

// trunc(-4.343 ln(1 - maxShare) + 0.499), 99 when it is not below 101, at
// least 4 (4 for NaN).
uint8_t exactStateQuality(double maxShare);

// The same quality without the logarithm. The quality of y = 1 - maxShare
// steps at 97 edges 26 % apart. The bit pattern of a positive double grows
// with its value, so its exponent and top mantissa bits name a bucket
// narrower than that: at most one edge lies inside, and which side of it y
// is on gives the quality. A y within 10^-9 of an edge, far more than the
// logarithm's rounding, takes the logarithm (about one in 10^8).
class StateQualityTable {
public:
    StateQualityTable();

    uint8_t operator()(double maxShare) const
    {
        const double y = 1.0 - maxShare;
        if (!(y > 0 && y <= 1))   // y is 0 whenever one state holds all the weight
            return y == 0 ? 99 : exactStateQuality(maxShare);
        // Every y below the first bucket (qualities of 101 and more) takes it.
        const int64_t d = (int64_t)(keyOf(y) - lowKey_);
        const Bucket& b = buckets_[(size_t)(d & ~(d >> 63))];
        if (y > b.low && y < b.high)
            return exactStateQuality(maxShare);
        return y > b.low ? b.above : b.below;
    }

private:
    static constexpr int32_t kEdges = 97;   // qualities 5 .. 101
    static constexpr double kMargin = 1e-9;
    static constexpr int kShift = 52 - 5;   // 32 buckets an octave; an octave holds 3 edges
    struct Bucket {
        double low, high;       // the edge's margins (infinite without an edge)
        uint8_t below, above;   // the qualities on either side of the edge
    };

    static uint64_t keyOf(double y)
    {
        uint64_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        return bits >> kShift;
    }

    uint64_t lowKey_;
    std::vector<Bucket> buckets_;
};
extern const StateQualityTable kStateQualities;

inline uint8_t baqStateQuality(double maxShare) { return kStateQualities(maxShare); }

// Per-lane constants of a pack, each W doubles at [c * W].
enum BaqConstant : int32_t {
    kBaqM0, kBaqM1, kBaqM2, kBaqM3, kBaqM4, kBaqM6, kBaqM8,
    kBaqBeginM,   // bM
    kBaqBeginI,   // bI
    kBaqInsM1,    // 0.25 m1
    kBaqInsM4,    // 0.25 m4
    kBaqLastM,    // the backward's value of a match cell on the lane's last row
    kBaqLastI,
    kBaqConstantCount
};

struct BaqPack {
    int32_t bw;
    int32_t rows;        // the longest query of the lanes
    int32_t positions;   // 2 bw + 3
    int32_t shortestRef;   // the shortest reference of the lanes: no lane is past it up to there
    const uint8_t* ref;       // [k W + l]: lane l's reference code k (1-based), k <= rows + bw + 1
    const uint8_t* query;     // [i W + l]: query code of row i, i <= rows + 1 (any base past the query)
    const uint8_t* lastRow;   // [i W + l]: 1 on the lane's last row
    const double* match;      // [i W + l]: 1 - e of the base's quality (1 for any base)
    const double* mismatch;   // [i W + l]: e / 3 (1 for any base)
    const double* constants;  // kBaqConstantCount vectors
    double* f;                // [((i P + p) 2 + s) W]: forward M (s 0) and I (s 1), rows 0 .. rows,
                              // stored before scaling
    double* fScale;           // [i W + l]: the factor row i of f is read with
    double* e;                // [(i P + p) W]: a cell's emission (0 past the reference), rows 0 .. rows + 1
    double* scratch;          // 6 P W: two forward D rows, two backward rows of M and I
    double* sums;             // [i W + l]: forward row sums, rows 0 .. rows + 1
    double* rcp;              // [i W + l]: 1 / sums
    double* share;            // [i W + l]: posterior max / total of row i
    double* best;             // [i W + l]: the state of the max (-1 for none)
};

// The kernels of one vector width: forward fills f, fScale, e, sums and
// rcp; backward (after constants kBaqLastM/I are set, and rcp to 1 past
// each lane's query) fills share and best.
void baqForward128(const BaqPack& pack);
void baqBackward128(const BaqPack& pack);
#if defined(__x86_64__)
void baqForward256(const BaqPack& pack);
void baqBackward256(const BaqPack& pack);
void baqForward512(const BaqPack& pack);
void baqBackward512(const BaqPack& pack);
#endif

// Runs batches of alignments in packs of one vector width.
class BaqLanes {
public:
    // level: SSE41, AVX2 or AVX512, usable on this processor.
    BaqLanes(const BaqParameters& params, SimdLevel level);

    SimdLevel level() const { return level_; }
    int32_t width() const { return width_; }
    // Whether a pack can take the alignment (its query longer than its band).
    bool fits(int32_t refLength, int32_t queryLength) const;
    // Aligns count (1..width) jobs that fit, all of band width bw.
    void run(const BaqJob* const* jobs, int32_t count, int32_t bw);

private:
    void load(const BaqJob* const* jobs, int32_t count, int32_t bw);
    void finishForward(const BaqJob* const* lanes);
    void store(const BaqJob* const* jobs, int32_t count) const;

    BaqParameters params_;
    SimdLevel level_;
    int32_t width_;
    void (*forward_)(const BaqPack&);
    void (*backward_)(const BaqPack&);
    BaqEmission emissions_[94];
    BaqPack pack_{};
    double* constants_ = nullptr;   // the pack's, writable
    std::vector<uint8_t> codes_;
    std::vector<double> values_;
};

}  // namespace qcal
