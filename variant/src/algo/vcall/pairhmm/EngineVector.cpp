// The vector engines: the anti-diagonal storage and its kernels behind the
// read loading of the scalar storage classes.
#include "algo/vcall/pairhmm/DiagonalEngine_internal.h"
#include "algo/vcall/pairhmm/PairHMMEngine_internal.h"

#include <cstring>

using namespace pairhmm;

namespace {

template <class T>
struct Kernels {
    void (*forward)(const DiagPass<T>&) = nullptr;
    void (*backward)(const DiagPass<T>&) = nullptr;
    void (*both)(const DiagPass<T>&, const DiagPass<T>&) = nullptr;
    int32_t lanes = 0;
};

template <class T>
Kernels<T> kernelsFor(SimdLevel level)
{
    Kernels<T> k;
    switch (level) {
#if defined(__x86_64__)
    case SimdLevel::AVX512:
        k.forward = forward512;
        k.backward = backward512;
        k.both = forwardBackward512;
        k.lanes = 64 / sizeof(T);
        break;
    case SimdLevel::AVX2:
        k.forward = forward256;
        k.backward = backward256;
        k.both = forwardBackward256;
        k.lanes = 32 / sizeof(T);
        break;
#endif
    default:
        k.forward = forward128;
        k.backward = backward128;
        k.both = forwardBackward128;
        k.lanes = 16 / sizeof(T);
        break;
    }
    return k;
}

constexpr size_t kAlign = 64;

template <class T>
T* alignedIn(std::vector<T>& buffer, size_t elements)
{
    pairhmm::growTo(buffer, elements + kAlign / sizeof(T));
    uintptr_t p = reinterpret_cast<uintptr_t>(buffer.data());
    return reinterpret_cast<T*>((p + kAlign - 1) & ~(kAlign - 1));
}

}  // namespace

// The storage of the vector forms (see DiagonalEngine_internal.h).
template <class T>
class DiagonalEngine {
public:
    explicit DiagonalEngine(SimdLevel level) : kernels_(kernelsFor<T>(level)), lanes_(kernels_.lanes)
    {
        while ((1 << laneShift_) < lanes_)
            ++laneShift_;
    }

    void init(int32_t maxReadLength, int32_t maxHaplotypeLength);

    template <class Positions>
    double compute(PairHMMHapMemory& memory, bool& positionsChanged, const Positions& positions, int32_t R,
                   const uint8_t* read, int32_t n, const uint8_t* hap, bool debug);

private:
    struct Layout;
    template <class Positions>
    void loadRead(const Positions& positions, int32_t R, const uint8_t* read);
    void setParams(T* params, int32_t lane, const PairHMMPosition<T>& v, T md, T dd);
    void loadHaplotype(const uint8_t* hap, int32_t n);
    DiagPass<T> pass(T* stripes, const T* params, const uint8_t* codes, const uint8_t* hap, int32_t R,
                     int32_t begin, int32_t end) const;
    size_t stepOffset(int32_t t) const { return size_t(t + kLeadSteps) * 3 * lanes_; }

    Kernels<T> kernels_;
    int32_t lanes_;
    int32_t laneShift_ = 0;   // lanes_ is a power of two
    bool hapAny_ = false;     // the haplotype holds the any-base
    int32_t maxHap_ = 0;
    int32_t stripes_ = 0;
    int64_t stride_ = 0;
    std::vector<T> forwardBuffer_, backwardBuffer_, paramBuffer_;
    T* forward_ = nullptr;    // stripe 0's; the virtual stripe lies before
    T* backward_ = nullptr;
    T* forwardParams_ = nullptr;
    T* backwardParams_ = nullptr;
    std::vector<uint8_t> forwardCodes_, backwardCodes_;   // read bases per lane
    std::vector<uint8_t> forwardHap_, backwardHap_;       // reversed / straight, padded
};

template <class T>
struct DiagonalEngine<T>::Layout {
    const DiagonalEngine& e;
    int32_t R, n;
    T cell(const T* stripes, int32_t row, int32_t column, int32_t plane) const
    {
        const int32_t W = e.lanes_, s = (row - 1) >> e.laneShift_, k = (row - 1) & (W - 1);
        return stripes[s * e.stride_ + e.stepOffset(column + k) + plane * W + k];
    }
    T M(int32_t i, int32_t j) const { return cell(e.forward_, i, j, 0); }
    T xLast(int32_t j) const { return cell(e.forward_, R, j, 1); }
    T Y(int32_t i, int32_t j) const { return cell(e.forward_, i, j, 2); }
    T bM(int32_t i, int32_t j) const { return cell(e.backward_, R - i, n - j, 0); }
    T bY(int32_t i, int32_t j) const { return cell(e.backward_, R - i, n - j, 2); }
    // The cells of cell() walked row by row: the next lane of a stripe lies
    // one step and one lane on, the next stripe a stride on. The address
    // arithmetic per cell cost as much as the sum.
    template <class F>
    void crossingRows(int32_t c, F f) const
    {
        const int32_t W = e.lanes_;
        const int64_t lane = 3 * W + 1, stripe = e.stride_ - (W - 1) * lane;
        const T* forward = e.forward_ + e.stepOffset(c);
        int32_t k = 0;
        // Backward row R - i, from R - 1 down.
        int32_t kb = (R - 2) & (W - 1);
        const T* backward = e.backward_ + ((R - 2) >> e.laneShift_) * e.stride_ + e.stepOffset(n - c) + kb * lane;
        for (int32_t i = 1; i < R; ++i) {
            f(forward[0], backward[0], forward[2 * W], backward[2 * W]);
            if (i + 1 == R)
                break;
            forward += ++k == W ? stripe : lane;
            k &= W - 1;
            backward -= kb == 0 ? stripe : lane;
            kb = (kb - 1) & (W - 1);
        }
    }
};

template <class T>
void DiagonalEngine<T>::init(int32_t maxReadLength, int32_t maxHaplotypeLength)
{
    const int32_t W = lanes_;
    maxHap_ = maxHaplotypeLength;
    stripes_ = maxReadLength > 0 ? (maxReadLength + W - 1) / W : 1;
    // Lane 0 reads the stripe above W - 1 steps ahead of the last step.
    const int32_t steps = kLeadSteps + maxHaplotypeLength + 2 * W;
    stride_ = int64_t(steps) * 3 * W;
    const size_t total = size_t(stripes_ + 1) * size_t(stride_);
    forward_ = alignedIn(forwardBuffer_, total) + stride_;
    backward_ = alignedIn(backwardBuffer_, total) + stride_;
    T* params = alignedIn(paramBuffer_, size_t(2) * stripes_ * kStripeParams * W);
    forwardParams_ = params;
    backwardParams_ = params + size_t(stripes_) * kStripeParams * W;
    pairhmm::growTo(forwardCodes_, size_t(stripes_) * W + W);
    pairhmm::growTo(backwardCodes_, size_t(stripes_) * W + W);
    pairhmm::growTo(forwardHap_, size_t(maxHaplotypeLength) + 2 * W);
    pairhmm::growTo(backwardHap_, size_t(maxHaplotypeLength) + 2 * W);

    // The virtual stripes' top lanes: forward row 0 (M = X = 0, Y = start)
    // and the row after the read's end (bM = bX = start, bY = 0), at columns
    // from 0 on.
    const T start = maxHaplotypeLength > 0 ? kInitialConstant<T> / static_cast<T>(maxHaplotypeLength) : T(0);
    T* topForward = forward_ - stride_;
    T* topBackward = backward_ - stride_;
    std::memset(topForward, 0, sizeof(T) * size_t(stride_));
    std::memset(topBackward, 0, sizeof(T) * size_t(stride_));
    for (int32_t t = W - 1; t < steps - kLeadSteps; ++t) {
        T* f = topForward + stepOffset(t) + W - 1;
        T* b = topBackward + stepOffset(t) + W - 1;
        f[2 * W] = start;
        b[0] = b[W] = start;
    }
    // The steps before any a kernel writes stay zero: cells left of the
    // first column.
    for (int32_t s = 0; s < stripes_; ++s) {
        std::memset(forward_ + s * stride_, 0, sizeof(T) * stepOffset(1));
        std::memset(backward_ + s * stride_, 0, sizeof(T) * stepOffset(1));
    }
}

template <class T>
void DiagonalEngine<T>::setParams(T* params, int32_t lane, const PairHMMPosition<T>& v, T md, T dd)
{
    const int32_t W = lanes_;
    params[0 * W + lane] = v.mm;
    params[1 * W + lane] = v.gm;
    params[2 * W + lane] = v.mi;
    params[3 * W + lane] = v.ii;
    params[4 * W + lane] = md;
    params[5 * W + lane] = dd;
    params[6 * W + lane] = v.pm;
    params[7 * W + lane] = v.px;
}

// Forward lane of row r uses position r - 1; backward lane of row u (from the
// end) uses position i = R - u, with the deletion moves of position i - 1.
// Lanes past the read get zeros, which keep their cells at zero.
template <class T>
template <class Positions>
void DiagonalEngine<T>::loadRead(const Positions& positions, int32_t R, const uint8_t* read)
{
    const int32_t W = lanes_;
    const int32_t stripes = (R + W - 1) / W;
    const PairHMMPosition<T> none{};
    for (int32_t s = 0; s < stripes; ++s) {
        T* fwd = forwardParams_ + size_t(s) * kStripeParams * W;
        T* bwd = backwardParams_ + size_t(s) * kStripeParams * W;
        for (int32_t k = 0; k < W; ++k) {
            const int32_t p = s * W + k;
            if (p < R) {
                PairHMMPosition<T> v = positions.position(p);
                setParams(fwd, k, v, v.md, v.dd);
                forwardCodes_[p] = read[p];
                const int32_t i = R - 1 - p;
                PairHMMPosition<T> b = positions.position(i);
                PairHMMPosition<T> before = i > 0 ? positions.position(i - 1) : none;
                setParams(bwd, k, b, before.md, before.dd);
                backwardCodes_[p] = read[i];
            } else {
                setParams(fwd, k, none, 0, 0);
                setParams(bwd, k, none, 0, 0);
                forwardCodes_[p] = backwardCodes_[p] = 0;
            }
        }
    }
}

template <class T>
void DiagonalEngine<T>::loadHaplotype(const uint8_t* hap, int32_t n)
{
    const int32_t W = lanes_;
    // Only the pads: the copies fill the rest.
    std::memset(forwardHap_.data(), 0, size_t(W));
    std::memset(forwardHap_.data() + W + n, 0, size_t(W));
    std::memset(backwardHap_.data(), 0, size_t(W));
    std::memset(backwardHap_.data() + W + n, 0, size_t(W));
    // Eight bases at a time (little-endian words): a byte loop reloaded the
    // buffer's address after every store.
    uint8_t* reversed = forwardHap_.data() + W;
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t word;
        std::memcpy(&word, hap + n - 8 - x, 8);
        word = __builtin_bswap64(word);
        std::memcpy(reversed + x, &word, 8);
    }
    for (; x < n; ++x)
        reversed[x] = hap[n - 1 - x];
    std::memcpy(backwardHap_.data() + W, hap, size_t(n));
    hapAny_ = std::memchr(hap, kAnyBase, size_t(n)) != nullptr;
}

template <class T>
DiagPass<T> DiagonalEngine<T>::pass(T* stripes, const T* params, const uint8_t* codes, const uint8_t* hap, int32_t R,
                                    int32_t begin, int32_t end) const
{
    DiagPass<T> p;
    p.stripes = stripes;
    p.stripeStride = stride_;
    p.stripeCount = (R + lanes_ - 1) / lanes_;
    p.params = params;
    p.readCodes = codes;
    p.hapCodes = hap;
    p.begin = begin;
    p.end = end;
    p.anyBase = hapAny_;
    return p;
}

// Forward lane k of step t compares read position s W + k with haplotype
// base t - k - 1, i.e. the reversed copy at n - t + k; backward lane k with
// base n - (t - k), the straight copy at n - t + k.
template <class T>
template <class Positions>
double DiagonalEngine<T>::compute(PairHMMHapMemory& memory, bool& positionsChanged, const Positions& positions,
                                  int32_t R, const uint8_t* read, int32_t n, const uint8_t* hap, bool debug)
{
    double result;
    if (emptyResult(R, n, memory, result))
        return result;
    if (positionsChanged) {
        loadRead(positions, R, read);
        positionsChanged = false;
    }
    SplitPlan plan = planSplit(memory, hap, n);
    loadHaplotype(hap, n);
    const int32_t W = lanes_;
    const bool forward = plan.c > plan.a, backward = plan.from <= plan.to;
    const DiagPass<T> f = pass(forward_, forwardParams_, forwardCodes_.data(), forwardHap_.data() + W + n, R,
                               plan.a + 1, plan.c + W);
    const DiagPass<T> b = pass(backward_, backwardParams_, backwardCodes_.data(), backwardHap_.data() + W + n, R,
                               plan.from, plan.to + W);
    if (forward && backward)
        kernels_.both(f, b);
    else if (forward)
        kernels_.forward(f);
    else if (backward)
        kernels_.backward(b);
    return combineSums<T>(Layout{*this, R, n}, memory, plan, R, n, maxHap_, debug);
}

template <class Scalar>
EngineNEON<Scalar>::EngineNEON() : EngineNEON(SimdLevel::AVX512)
{
}

template <class Scalar>
EngineNEON<Scalar>::EngineNEON(SimdLevel level) : level_(usableSimdLevel(level))
{
    if (level_ != SimdLevel::NONE)
        vector_ = std::make_unique<DiagonalEngine<T>>(level_);
    this->scalarStorage_ = !vector_;
}

template <class Scalar>
EngineNEON<Scalar>::~EngineNEON() = default;

template <class Scalar>
void EngineNEON<Scalar>::init(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes)
{
    Scalar::init(maxReadLength, maxHaplotypeLength, scratchBytes);
    if (vector_)
        vector_->init(maxReadLength, maxHaplotypeLength);
}

template <class Scalar>
double EngineNEON<Scalar>::computeLikelihood(int32_t R, const uint8_t* read, int32_t n, const uint8_t* hap,
                                             bool debug)
{
    if (!vector_)
        return Scalar::computeLikelihood(R, read, n, hap, debug);
    ALWAYS_ASSERT(R <= this->maxReadLength_ && n <= this->maxHaplotypeLength_);
    return vector_->compute(this->memory_, this->positionsChanged_, *this, R, read, n, hap, debug);
}

template class EngineNEON<EngineRH<float>>;
template class EngineNEON<EngineRH<double>>;
template class EngineNEON<EngineHR<float>>;
template class EngineNEON<EngineHR<double>>;
