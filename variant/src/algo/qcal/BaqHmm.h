// Base alignment quality (H. Li, 2011): a band-limited glocal pair-HMM
// aligns a read to its reference window and gives, per read base, the most
// probable aligned state and how sure that state is. Recalibration spreads
// an error over the bases whose alignment is uncertain.
#pragma once

#include "base/simd/SimdLevel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qcal {

struct BaqParameters {
    double gapOpen = 1e-4;        // a gap-open penalty of 40
    double gapExtension = 0.1;
    int32_t bandwidth = 7;
    int32_t minBaseQuality = 4;
};

// One alignment of a batch: the arguments of BaqHmm::glocal.
struct BaqJob {
    const uint8_t* ref;
    int32_t refLength;
    const uint8_t* query;
    const uint8_t* quals;
    int32_t queryLength;
    int32_t* state;
    uint8_t* q;
    double* share = nullptr;   // when given: the state's share of the posterior per base
};

class BaqLanes;

// Emission probabilities of a base of quality q against a reference base:
// e = 10^(-max(q, minBaseQuality) / 10).
struct BaqEmission {
    double mismatch;   // e / 3
    double match;      // 1 - e
};

// One engine per thread: its matrices grow to the largest read and are
// reused.
class BaqHmm {
public:
    // level: the widest vector lanes the batch form may use (capped at what
    // the processor offers); NONE keeps every alignment scalar.
    explicit BaqHmm(const BaqParameters& parameters = BaqParameters(), SimdLevel level = SimdLevel::AVX512);
    ~BaqHmm();
    BaqHmm(const BaqHmm&) = delete;
    BaqHmm& operator=(const BaqHmm&) = delete;

    // Aligns query (length queryLength >= 1, qualities quals) to ref (length
    // refLength >= 1). Bases compare case-insensitively; a byte other than
    // A, C, G or T matches anything. Per query base: state[i] = reference
    // index << 2 | 0 (match) or 1 (insertion), -1 when no state has weight;
    // q[i] = the state's quality, 4..100 (99 for above 100). Throws
    // RuntimeError "Out of memory" when the matrices cannot grow. share,
    // when given, gets the state's share of the posterior per base.
    void glocal(const uint8_t* ref, int32_t refLength, const uint8_t* query, const uint8_t* quals,
                int32_t queryLength, int32_t* state, uint8_t* q, double* share = nullptr);
    // Every job as glocal would align it, bit for bit; alignments of one
    // band width run several at a time in vector lanes.
    void glocal(const BaqJob* jobs, size_t count);

    const BaqParameters& parameters() const { return params_; }
    // The lanes the batch form uses: NONE when it runs scalar.
    SimdLevel level() const;

private:
    double emit(int32_t refBase, int32_t i) const;
    void prepare(const uint8_t* ref, int32_t refLength, const uint8_t* query, const uint8_t* quals,
                 int32_t queryLength);
    void forward();
    void backward();
    void posterior(int32_t* state, uint8_t* q, double* share) const;
    int32_t bandOffset(int32_t i, int32_t k) const;
    double* fRow(int32_t i) { return f_.data() + (size_t)i * width_; }
    double* bRow(int32_t i) { return b_.data() + (size_t)i * width_; }
    const double* fRow(int32_t i) const { return f_.data() + (size_t)i * width_; }
    const double* bRow(int32_t i) const { return b_.data() + (size_t)i * width_; }

    BaqParameters params_;
    BaqEmission qualTable_[94];
    // The current alignment, 1-based as in the recurrences.
    int32_t lr_ = 0, lq_ = 0, bw_ = 0;
    size_t width_ = 0;
    std::vector<int32_t> ref_, query_;
    std::vector<BaqEmission> emission_;
    std::vector<double> f_, b_, s_;
    double m_[9] = {};
    double sM_ = 0, sI_ = 0, bM_ = 0, bI_ = 0;
    std::unique_ptr<BaqLanes> lanes_;   // null: scalar only
};

// Fractional errors of one read: a base outside any uncertain block keeps
// its 0/1 error; a block of non-zero uncertainty starting at s and ended by
// a certain base g spreads the errors of [max(0, s - 1), g] evenly over
// that range (a block open at the end runs to the last base). Three error
// arrays (substitution, insertion, deletion) are spread together; a type
// whose array is null is left out.
void spreadBlockErrors(const uint8_t* uncertainty, int32_t length, const int32_t* const errors[3],
                       double* const fractions[3]);

}  // namespace qcal
