// The body of the anti-diagonal kernels, written once over a lane type of
// base/simd/simd_float.h. Included only by the files built for an
// instruction set; everything has internal linkage (see simd_float.h).
//
// Lanes and the recurrence: lane k of step t is row r = k + 1 of the stripe at
// column t - k. Its up neighbour (r - 1, same column) is lane k - 1 of step
// t - 1, its left neighbour (r, column - 1) is lane k of step t - 1 and its
// diagonal neighbour is lane k - 1 of step t - 2. Lane 0 takes the rows above
// from the top lane of the previous stripe's stored step t + W - 1 (a virtual
// stripe before stripe 0 holds the boundary row there), so no step stores a
// separate edge; the shift takes that lane from the step's whole vector,
// a load the shuffle folds in (a broadcast would be one more operation). So
// every lane of a step is independent, and each cell is the scalar engines'
// expression.
#pragma once

#include "algo/vcall/pairhmm/DiagonalEngine_internal.h"
#include "base/simd/simd_float.h"

namespace pairhmm {
namespace {

enum : int32_t { PLANE_M = 0, PLANE_X = 1, PLANE_Y = 2 };

template <class L>
struct StripeValues {
    typename L::V mm, gm, mi, ii, md, dd, pm;
    typename L::V px;   // pm where the read base is the any-base
    typename L::C read;
};

// The per-lane values of one stripe: read positions do not change along it.
template <class L>
StripeValues<L> loadStripe(const typename L::T* params, const uint8_t* readCodes, typename L::C any)
{
    constexpr int32_t W = L::W;
    StripeValues<L> s;
    s.mm = L::load(params + 0 * W);
    s.gm = L::load(params + 1 * W);
    s.mi = L::load(params + 2 * W);
    s.ii = L::load(params + 3 * W);
    s.md = L::load(params + 4 * W);
    s.dd = L::load(params + 5 * W);
    s.pm = L::load(params + 6 * W);
    s.read = L::loadCodes(readCodes);
    s.px = L::select(L::eq(s.read, any), s.pm, L::load(params + 7 * W));
    return s;
}

// pm where the lane's read base and haplotype base match (or either is the
// any-base), else px. Without the any-base in the haplotype (AnyBase false)
// its test is left out: most haplotypes have none.
template <class L, bool AnyBase>
typename L::V priorAt(const StripeValues<L>& s, const uint8_t* hap, typename L::C any)
{
    typename L::C h = L::loadCodes(hap);
    typename L::Mask match = AnyBase ? L::orMask(L::eq(s.read, h), L::eq(h, any)) : L::eq(s.read, h);
    return L::select(match, s.pm, s.px);
}

template <class L>
const typename L::T* stepAt(const typename L::T* stripe, int32_t t)
{
    return stripe + static_cast<int64_t>(t + kLeadSteps) * 3 * L::W;
}

template <class L>
typename L::T* stepAt(typename L::T* stripe, int32_t t)
{
    return stripe + static_cast<int64_t>(t + kLeadSteps) * 3 * L::W;
}

template <class L>
void storeStep(typename L::T* out, typename L::V m, typename L::V x, typename L::V y)
{
    L::store(out + PLANE_M * L::W, m);
    L::store(out + PLANE_X * L::W, x);
    L::store(out + PLANE_Y * L::W, y);
}

// The forward cells of the previous step, and the diagonal part of the
// next match cells: one vector instead of three frees the registers a pair
// of stripes would otherwise spill along its dependency chains.
template <class L>
struct ForwardState {
    using T = typename L::T;
    using V = typename L::V;
    V m, x, y;
    V diag;   // mm M' + gm (X' + Y') of the diagonal neighbours

    static ForwardState load(const StripeValues<L>& s, const T* stripe, const T* above, int32_t t0)
    {
        const T* last = stepAt<L>(stripe, t0 - 1);
        const T* before = stepAt<L>(stripe, t0 - 2);
        const T* aboveStep = stepAt<L>(above, t0 - 1 + L::W - 1);
        ForwardState st;
        st.m = L::load(last + PLANE_M * L::W);
        st.x = L::load(last + PLANE_X * L::W);
        st.y = L::load(last + PLANE_Y * L::W);
        V mDiag = L::shiftInTop(L::load(before + PLANE_M * L::W), L::load(aboveStep + PLANE_M * L::W));
        V xDiag = L::shiftInTop(L::load(before + PLANE_X * L::W), L::load(aboveStep + PLANE_X * L::W));
        V yDiag = L::shiftInTop(L::load(before + PLANE_Y * L::W), L::load(aboveStep + PLANE_Y * L::W));
        st.diag = diagonalPart(s, mDiag, xDiag, yDiag);
        return st;
    }

    static V diagonalPart(const StripeValues<L>& s, V mDiag, V xDiag, V yDiag)
    {
        return L::add(L::mul(s.mm, mDiag), L::mul(s.gm, L::add(xDiag, yDiag)));
    }

    // M = prior (mm M' + gm (X' + Y')) from the diagonal; X = mi M + ii X
    // from above; Y = md M + dd Y from the left.
    void step(const StripeValues<L>& s, const T* aboveStep, V prior, T* out)
    {
        V mUp = L::shiftInTop(m, L::load(aboveStep + PLANE_M * L::W));
        V xUp = L::shiftInTop(x, L::load(aboveStep + PLANE_X * L::W));
        V yUp = L::shiftInTop(y, L::load(aboveStep + PLANE_Y * L::W));
        V mNew = L::mul(prior, diag);
        V xNew = L::add(L::mul(s.mi, mUp), L::mul(s.ii, xUp));
        V yNew = L::add(L::mul(s.md, m), L::mul(s.dd, y));
        storeStep<L>(out, mNew, xNew, yNew);
        diag = diagonalPart(s, mUp, xUp, yUp);
        m = mNew;
        x = xNew;
        y = yNew;
    }
};

// The backward cells of the previous step, and the diagonal neighbour of
// the next.
template <class L>
struct BackwardState {
    using T = typename L::T;
    using V = typename L::V;
    V m, x, y;
    V mDiag;

    static BackwardState load(const StripeValues<L>&, const T* stripe, const T* above, int32_t t0)
    {
        const T* last = stepAt<L>(stripe, t0 - 1);
        const T* before = stepAt<L>(stripe, t0 - 2);
        const T* aboveStep = stepAt<L>(above, t0 - 1 + L::W - 1);
        BackwardState st;
        st.m = L::load(last + PLANE_M * L::W);
        st.x = L::load(last + PLANE_X * L::W);
        st.y = L::load(last + PLANE_Y * L::W);
        st.mDiag = L::shiftInTop(L::load(before + PLANE_M * L::W), L::load(aboveStep + PLANE_M * L::W));
        return st;
    }

    // With g = gm (prior bM'): bM = (mi bX + mm (prior bM')) + md bY,
    // bX = ii bX + g, bY = g + dd bY; bM' diagonal, bX from the row nearer
    // the read's end, bY from the left.
    void step(const StripeValues<L>& s, const T* aboveStep, V prior, T* out)
    {
        V mUp = L::shiftInTop(m, L::load(aboveStep + PLANE_M * L::W));
        V xUp = L::shiftInTop(x, L::load(aboveStep + PLANE_X * L::W));
        V toMatch = L::mul(prior, mDiag);
        V mNew = L::add(L::add(L::mul(s.mi, xUp), L::mul(s.mm, toMatch)), L::mul(s.md, y));
        V gapToMatch = L::mul(s.gm, toMatch);
        V xNew = L::add(L::mul(s.ii, xUp), gapToMatch);
        V yNew = L::add(gapToMatch, L::mul(s.dd, y));
        storeStep<L>(out, mNew, xNew, yNew);
        mDiag = mUp;
        m = mNew;
        x = xNew;
        y = yNew;
    }
};

// One stripe of a pass: its lane values, its state and where it writes.
template <class L, class State, bool AnyBase>
struct StripeRun {
    using T = typename L::T;
    StripeValues<L> values;
    T* stripe;
    const T* above;   // the previous stripe
    State state;

    // Its state from the steps before begin.
    StripeRun(const DiagPass<T>& p, int32_t s, typename L::C any, int32_t begin)
        : values(loadStripe<L>(p.params + s * kStripeParams * L::W, p.readCodes + s * L::W, any)),
          stripe(p.stripes + s * p.stripeStride), above(stripe - p.stripeStride),
          state(State::load(values, stripe, above, begin))
    {
    }
    void step(int32_t t, const uint8_t* hap, typename L::C any)
    {
        typename L::V prior = priorAt<L, AnyBase>(values, hap - t, any);
        state.step(values, stepAt<L>(above, t + L::W - 1), prior, stepAt<L>(stripe, t));
    }
};

// Steps by which the row above a stripe reads was written before: a load
// right after the store of its vector would wait for the store to retire.
constexpr int32_t kEdgeDistance = 16;

// Stripes two by two, the second lag steps behind the first, whose top
// lanes it reads: the two dependency chains overlap. A pass has at least W
// steps, so the first has written the steps the second starts from.
template <class L, class State, bool AnyBase>
void runPairs(const DiagPass<typename L::T>& p, int32_t lag)
{
    const typename L::C any = L::setCodes('N');
    // Locals: the stores could alias the pass for all the compiler knows.
    const int32_t begin = p.begin, end = p.end, stripes = p.stripeCount;
    const uint8_t* hap = p.hapCodes;
    int32_t s = 0;
    for (; s + 1 < stripes; s += 2) {
        StripeRun<L, State, AnyBase> first(p, s, any, begin);
        int32_t t = begin;
        for (; t < begin + lag; ++t)
            first.step(t, hap, any);
        StripeRun<L, State, AnyBase> second(p, s + 1, any, begin);
        for (; t < end; ++t) {
            first.step(t, hap, any);
            second.step(t - lag, hap, any);
        }
        for (t = end - lag; t < end; ++t)
            second.step(t, hap, any);
    }
    if (s < stripes) {
        StripeRun<L, State, AnyBase> last(p, s, any, begin);
        for (int32_t t = begin; t < end; ++t)
            last.step(t, hap, any);
    }
}

// Two chains of stripes, the even ones and the odd ones lag steps behind,
// each starting its next stripe as soon as it ends one: a pass waits out
// the lag once instead of once a pair (a seventh of a 300-base haplotype's
// steps). A chain's new stripe reads the other chain's current one, then
// end - begin - lag steps ahead, so the pass needs 2 lag steps.
template <class L, class State, bool AnyBase>
void runChains(const DiagPass<typename L::T>& p, int32_t lag)
{
    const typename L::C any = L::setCodes('N');
    const int32_t begin = p.begin, end = p.end, stripes = p.stripeCount;
    const uint8_t* hap = p.hapCodes;
    StripeRun<L, State, AnyBase> a(p, 0, any, begin);
    int32_t ta = begin;
    for (; ta < begin + lag; ++ta)
        a.step(ta, hap, any);
    if (stripes == 1) {
        for (; ta < end; ++ta)
            a.step(ta, hap, any);
        return;
    }
    StripeRun<L, State, AnyBase> b(p, 1, any, begin);
    int32_t sa = 0, sb = 1, tb = begin;
    for (;;) {
        const int32_t n = end - ta < end - tb ? end - ta : end - tb;
        for (int32_t i = 0; i < n; ++i) {
            a.step(ta + i, hap, any);
            b.step(tb + i, hap, any);
        }
        ta += n;
        tb += n;
        if (ta == end) {
            sa += 2;
            if (sa >= stripes)
                break;
            a = StripeRun<L, State, AnyBase>(p, sa, any, begin);
            ta = begin;
        } else {
            sb += 2;
            if (sb >= stripes)
                break;
            b = StripeRun<L, State, AnyBase>(p, sb, any, begin);
            tb = begin;
        }
    }
    // One chain is left with the rest of its last stripe.
    for (; ta < end; ++ta)
        a.step(ta, hap, any);
    for (; tb < end; ++tb)
        b.step(tb, hap, any);
}

template <class L, class State, bool AnyBase>
void runStripes(const DiagPass<typename L::T>& p)
{
    constexpr int32_t lag = L::W - 1 + kEdgeDistance;
    if (p.end - p.begin >= 2 * lag)
        runChains<L, State, AnyBase>(p, lag);
    else
        runPairs<L, State, AnyBase>(p, lag < p.end - p.begin ? lag : p.end - p.begin);
}

// A forward and a backward pass of one read side by side, stripe by stripe:
// they share no cell, so their dependency chains overlap with no lag
// between them, which the stripes of one pass need. Most passes of
// haplotypes that share their ends with the previous one are too short for
// that lag to pay.
template <class L, bool AnyBase>
void runBoth(const DiagPass<typename L::T>& f, const DiagPass<typename L::T>& b)
{
    const typename L::C any = L::setCodes('N');
    const int32_t fBegin = f.begin, fEnd = f.end, bBegin = b.begin, bEnd = b.end, stripes = f.stripeCount;
    const int32_t common = fEnd - fBegin < bEnd - bBegin ? fEnd - fBegin : bEnd - bBegin;
    const uint8_t* fHap = f.hapCodes;
    const uint8_t* bHap = b.hapCodes;
    for (int32_t s = 0; s < stripes; ++s) {
        StripeRun<L, ForwardState<L>, AnyBase> forward(f, s, any, fBegin);
        StripeRun<L, BackwardState<L>, AnyBase> backward(b, s, any, bBegin);
        for (int32_t i = 0; i < common; ++i) {
            forward.step(fBegin + i, fHap, any);
            backward.step(bBegin + i, bHap, any);
        }
        for (int32_t t = fBegin + common; t < fEnd; ++t)
            forward.step(t, fHap, any);
        for (int32_t t = bBegin + common; t < bEnd; ++t)
            backward.step(t, bHap, any);
    }
}

template <class L, class State>
void runPass(const DiagPass<typename L::T>& p)
{
    if (p.anyBase)
        runStripes<L, State, true>(p);
    else
        runStripes<L, State, false>(p);
}

template <class L>
void runPasses(const DiagPass<typename L::T>& f, const DiagPass<typename L::T>& b)
{
    if (f.anyBase)
        runBoth<L, true>(f, b);
    else
        runBoth<L, false>(f, b);
}

}  // namespace

// The entry points of one vector width, over its float and double lanes.
#define PAIRHMM_DIAGONAL_KERNELS(WIDTH, FLOATS, DOUBLES)                                                          \
    void forward##WIDTH(const DiagPass<float>& pass) { runPass<FLOATS, ForwardState<FLOATS>>(pass); }          \
    void forward##WIDTH(const DiagPass<double>& pass) { runPass<DOUBLES, ForwardState<DOUBLES>>(pass); }       \
    void backward##WIDTH(const DiagPass<float>& pass) { runPass<FLOATS, BackwardState<FLOATS>>(pass); }        \
    void backward##WIDTH(const DiagPass<double>& pass) { runPass<DOUBLES, BackwardState<DOUBLES>>(pass); }     \
    void forwardBackward##WIDTH(const DiagPass<float>& f, const DiagPass<float>& b) { runPasses<FLOATS>(f, b); } \
    void forwardBackward##WIDTH(const DiagPass<double>& f, const DiagPass<double>& b) { runPasses<DOUBLES>(f, b); }

}  // namespace pairhmm
