// The body of the BAQ kernels, written once over a double lane type of
// base/simd/simd_float.h. Included only by the files built for an
// instruction set; everything has internal linkage (see simd_float.h).
//
// Lanes: lane l of every vector is alignment l of the pack, so a vector
// operation is W scalar operations of W independent alignments, each the
// scalar engine's expression in the scalar engine's order (BaqHmm.cpp): the
// results are the same bit for bit. The band is walked cell by cell as in
// the scalar engine; what the lanes gain is W dependency chains at once.
//
// Scaling: the scalar engine multiplies a finished row by 1 / (its sum) and
// stores the products. Here a row is stored before that multiplication and
// every read of it multiplies by the row's factor: the same product, without
// a second pass over the row. Cells past a lane's reference are stored as 0
// and so read as 0 (the factors are finite: a lane's row sum is never 0).
// The backward pass's row i + 1 is read while row i is computed, so the
// posterior of row i + 1 walks its cells in the same loop.
#pragma once

#include "algo/qcal/BaqHmm_internal.h"
#include "base/simd/simd_float.h"

#include <algorithm>

namespace qcal {
namespace {

// The pack's per-lane constants.
template <class L>
struct Constants {
    typename L::V m0, m1, m2, m3, m4, m6, m8, beginM, beginI, insM1, insM4, lastM, lastI;
    typename L::V zero, one, quarter;
    typename L::C anyBase, past, set;

    explicit Constants(const BaqPack& p)
    {
        auto at = [&](BaqConstant c) { return L::load(p.constants + (size_t)c * L::W); };
        m0 = at(kBaqM0);
        m1 = at(kBaqM1);
        m2 = at(kBaqM2);
        m3 = at(kBaqM3);
        m4 = at(kBaqM4);
        m6 = at(kBaqM6);
        m8 = at(kBaqM8);
        beginM = at(kBaqBeginM);
        beginI = at(kBaqBeginI);
        insM1 = at(kBaqInsM1);
        insM4 = at(kBaqInsM4);
        lastM = at(kBaqLastM);
        lastI = at(kBaqLastI);
        zero = L::zero();
        one = L::set1(1.0);
        quarter = L::set1(0.25);
        anyBase = L::setCodes(kBaqAnyBase);
        past = L::setCodes(kBaqPast);
        set = L::setCodes(1);
    }
};

// The band of row i: reference indices [first, last] at positions
// k - offset + 1.
struct Band {
    int32_t offset, first, last;
    Band(int32_t i, int32_t bw) : offset(std::max(i - bw, 0)), first(std::max(1, i - bw)), last(i + bw) {}
    int32_t position(int32_t k) const { return k - offset + 1; }
};

// A row of W-lane vectors: cells at position * stride, state s at s * W.
template <class L>
struct Row {
    double* base;
    size_t stride;
    double* at(int32_t position, int32_t state = 0) const
    {
        return base + (size_t)position * stride + (size_t)state * L::W;
    }
    typename L::V load(int32_t position, int32_t state = 0) const { return L::load(at(position, state)); }
    void store(int32_t position, int32_t state, typename L::V v) const { L::store(at(position, state), v); }
};

// Forward M and I of row i.
template <class L>
Row<L> fRow(const BaqPack& p, int32_t i)
{
    return {p.f + (size_t)i * (size_t)p.positions * 2 * L::W, 2 * L::W};
}

// Forward D of rows of one parity.
template <class L>
Row<L> dRow(const BaqPack& p, int32_t i)
{
    return {p.scratch + (size_t)(i & 1) * (size_t)p.positions * L::W, L::W};
}

// Backward M and I of rows of one parity.
template <class L>
Row<L> bRow(const BaqPack& p, int32_t i)
{
    return {p.scratch + (size_t)(2 + (i & 1) * 2) * (size_t)p.positions * L::W, 2 * L::W};
}

template <class L>
Row<L> eRow(const BaqPack& p, int32_t i)
{
    return {p.e + (size_t)i * (size_t)p.positions * L::W, L::W};
}

template <class L>
typename L::V rowValue(const double* values, int32_t i)
{
    return L::load(values + (size_t)i * L::W);
}

// Zeroes states [0, states) of the positions of a row outside [from, to].
template <class L>
void zeroOutside(const Row<L>& row, int32_t states, int32_t from, int32_t to, int32_t positions)
{
    for (int32_t pos = 0; pos < positions; ++pos)
        if (pos < from || pos > to)
            for (int32_t s = 0; s < states; ++s)
                row.store(pos, s, L::zero());
}

// The scalar engine's emit: 1 when either base is any base, else 1 - e on
// a match and e / 3 on a mismatch; 0 past the lane's reference (past is
// set there).
template <class L>
typename L::V emission(const BaqPack& p, const Constants<L>& c, typename L::C query, typename L::V match,
                       typename L::V mismatch, int32_t k, typename L::Mask& past)
{
    const typename L::C r = L::loadCodes(p.ref + (size_t)k * L::W);
    past = L::eq(r, c.past);
    typename L::V e = L::select(L::eq(r, query), match, mismatch);
    e = L::select(L::eq(r, c.anyBase), c.one, e);
    return L::select(past, c.zero, e);
}

// The same where no lane has passed its reference (k <= p.shortestRef):
// the selects on the past mask would keep every lane's value.
template <class L>
typename L::V emissionInside(const BaqPack& p, const Constants<L>& c, typename L::C query, typename L::V match,
                             typename L::V mismatch, int32_t k)
{
    const typename L::C r = L::loadCodes(p.ref + (size_t)k * L::W);
    const typename L::V e = L::select(L::eq(r, query), match, mismatch);
    return L::select(L::eq(r, c.anyBase), c.one, e);
}

// Forward row 1: the start into every band cell, divided by the row's sum
// (stored divided: its read factor is 1).
template <class L>
void forwardFirstRow(const BaqPack& p, const Constants<L>& c)
{
    using V = typename L::V;
    const Band band(1, p.bw);
    const Row<L> f = fRow<L>(p, 1), d = dRow<L>(p, 1), e = eRow<L>(p, 1);
    const int32_t from = band.position(band.first), to = band.position(band.last);
    zeroOutside<L>(f, 2, from, to, p.positions);
    zeroOutside<L>(d, 1, from, to, p.positions);
    const typename L::C query = L::loadCodes(p.query + L::W);
    const V match = rowValue<L>(p.match, 1), mismatch = rowValue<L>(p.mismatch, 1);
    V sum = c.zero;
    for (int32_t k = band.first; k <= band.last; ++k) {
        typename L::Mask past;
        const V em = emission<L>(p, c, query, match, mismatch, k, past);
        e.store(band.position(k), 0, em);
        const V m = L::select(past, c.zero, L::mul(em, c.beginM));
        const V ins = L::select(past, c.zero, L::mul(c.quarter, c.beginI));
        sum = L::add(sum, L::add(m, ins));
        f.store(band.position(k), 0, m);
        f.store(band.position(k), 1, ins);
    }
    for (int32_t pos = from; pos <= to; ++pos) {
        f.store(pos, 0, L::div(f.load(pos, 0), sum));
        f.store(pos, 1, L::div(f.load(pos, 1), sum));
        d.store(pos, 0, L::div(c.zero, sum));
    }
    L::store(p.sums + L::W, sum);
    L::store(p.rcp + L::W, L::div(c.one, sum));
    L::store(p.fScale + L::W, c.one);
}

// The walk along forward row i >= 2, cell by cell: M from the previous
// row's cell k - 1 (diagonal), I from its cell k (above), D from this row's
// cell k - 1; all stored before scaling.
template <class L>
struct ForwardWalk {
    using V = typename L::V;
    const BaqPack& p;
    const Constants<L>& c;
    Band band, above;
    Row<L> f, d, e, fAbove, dAbove;
    typename L::C query;
    V match, mismatch, scale;
    int32_t up;
    V diagM, diagI, diagD, mLeft, dLeft, sum;

    ForwardWalk(const BaqPack& pack, const Constants<L>& constants, int32_t i)
        : p(pack), c(constants), band(i, pack.bw), above(i - 1, pack.bw), f(fRow<L>(pack, i)), d(dRow<L>(pack, i)),
          e(eRow<L>(pack, i)), fAbove(fRow<L>(pack, i - 1)), dAbove(dRow<L>(pack, i - 1)),
          query(L::loadCodes(pack.query + (size_t)i * L::W)), match(rowValue<L>(pack.match, i)),
          mismatch(rowValue<L>(pack.mismatch, i)), scale(rowValue<L>(pack.fScale, i - 1)),
          up(above.position(band.first - 1)), diagM(L::mul(fAbove.load(up, 0), scale)),
          diagI(L::mul(fAbove.load(up, 1), scale)), diagD(L::mul(dAbove.load(up), scale)), mLeft(constants.zero),
          dLeft(constants.zero), sum(constants.zero)
    {
    }

    // Cell k; Edge: some lane may have passed its reference there.
    template <bool Edge>
    void cell(int32_t k)
    {
        ++up;
        const V upM = L::mul(fAbove.load(up, 0), scale), upI = L::mul(fAbove.load(up, 1), scale);
        typename L::Mask past;
        const V em = Edge ? emission<L>(p, c, query, match, mismatch, k, past)
                          : emissionInside<L>(p, c, query, match, mismatch, k);
        const int32_t pos = band.position(k);
        e.store(pos, 0, em);
        V m = L::mul(em, L::add(L::add(L::mul(c.m0, diagM), L::mul(c.m3, diagI)), L::mul(c.m6, diagD)));
        V ins = L::mul(c.quarter, L::add(L::mul(c.m1, upM), L::mul(c.m4, upI)));
        V del = L::add(L::mul(c.m2, mLeft), L::mul(c.m8, dLeft));
        if (Edge) {
            m = L::select(past, c.zero, m);
            ins = L::select(past, c.zero, ins);
            del = L::select(past, c.zero, del);
        }
        sum = L::add(sum, L::add(L::add(m, ins), del));
        f.store(pos, 0, m);
        f.store(pos, 1, ins);
        d.store(pos, 0, del);
        mLeft = m;
        dLeft = del;
        diagM = upM;
        diagI = upI;
        diagD = L::mul(dAbove.load(up), scale);
    }
};

// Forward row i >= 2: the cells inside every lane's reference first, then
// the ones some lane may have passed.
template <class L>
void forwardRow(const BaqPack& p, const Constants<L>& c, int32_t i)
{
    using V = typename L::V;
    ForwardWalk<L> walk(p, c, i);
    const Band& band = walk.band;
    zeroOutside<L>(walk.f, 2, band.position(band.first), band.position(band.last), p.positions);
    zeroOutside<L>(walk.d, 1, band.position(band.first), band.position(band.last), p.positions);
    const int32_t inside = std::min(band.last, p.shortestRef);
    int32_t k = band.first;
    for (; k <= inside; ++k)
        walk.template cell<false>(k);
    for (; k <= band.last; ++k)
        walk.template cell<true>(k);
    const V rcp = L::div(c.one, walk.sum);
    L::store(p.sums + (size_t)i * L::W, walk.sum);
    L::store(p.rcp + (size_t)i * L::W, rcp);
    L::store(p.fScale + (size_t)i * L::W, rcp);
}

template <class L>
void forwardPass(const BaqPack& p)
{
    const Constants<L> c(p);
    forwardFirstRow<L>(p, c);
    for (int32_t i = 2; i <= p.rows; ++i)
        forwardRow<L>(p, c, i);
    // The backward's first row reads the emissions of the row below.
    zeroOutside<L>(eRow<L>(p, p.rows + 1), 1, p.positions, -1, p.positions);
}

// The factor a stored backward row is read with: 1 for the lanes that
// start on it (their values are the end state, unscaled).
template <class L>
typename L::V backwardScale(const BaqPack& p, const Constants<L>& c, int32_t i)
{
    const typename L::Mask starts = L::eq(L::loadCodes(p.lastRow + (size_t)i * L::W), c.set);
    return L::select(starts, c.one, rowValue<L>(p.rcp, i));
}

// The posterior of one row, cell by cell in ascending order: the most
// probable state (the first on ties), its weight and the total.
template <class L>
struct Posterior {
    typename L::V max = L::zero(), sum = L::zero(), best;
    typename L::V fScale, bScale;
    Row<L> f, b;

    Posterior(const BaqPack& p, const Constants<L>& c, int32_t i, const Row<L>& backward)
        : best(L::set1(-1.0)), fScale(rowValue<L>(p.fScale, i)), bScale(backwardScale<L>(p, c, i)), f(fRow<L>(p, i)),
          b(backward)
    {
    }

    void cell(int32_t pos, int32_t k)
    {
        for (int32_t s = 0; s < 2; ++s) {
            const typename L::V z = L::mul(L::mul(f.load(pos, s), fScale), L::mul(b.load(pos, s), bScale));
            const typename L::Mask higher = L::gt(z, max);
            max = L::select(higher, z, max);
            best = L::select(higher, L::set1((double)((k - 1) << 2 | s)), best);
            sum = L::add(sum, z);
        }
    }

    void store(const BaqPack& p, int32_t i) const
    {
        L::store(p.share + (size_t)i * L::W, L::div(max, sum));
        L::store(p.best + (size_t)i * L::W, best);
    }
};

// Backward row i, stored before scaling, from row i + 1: D from cell k + 1
// of this row (times 0 on row 1). Lanes whose query ends on row i store the
// end state instead. Walks the posterior of row i + 1 on the way.
template <class L>
struct BackwardWalk {
    using V = typename L::V;
    const BaqPack& p;
    const Constants<L>& c;
    int32_t i;
    Band band, below;
    Row<L> b, bBelow, eBelow;
    V scale;
    typename L::Mask starts;
    bool posterior;
    Posterior<L> after;
    int32_t next;   // the posterior's cell
    V dRight;

    BackwardWalk(const BaqPack& pack, const Constants<L>& constants, int32_t row)
        : p(pack), c(constants), i(row), band(row, pack.bw), below(row + 1, pack.bw), b(bRow<L>(pack, row)),
          bBelow(bRow<L>(pack, row + 1)), eBelow(eRow<L>(pack, row + 1)), scale(backwardScale<L>(pack, constants, row + 1)),
          starts(L::eq(L::loadCodes(pack.lastRow + (size_t)row * L::W), constants.set)),
          posterior(row + 1 <= pack.rows), after(pack, constants, posterior ? row + 1 : row, bBelow),
          next(below.first), dRight(constants.zero)
    {
    }

    // Cell k; Edge: some lane may have passed its reference there.
    template <bool Edge>
    void cell(int32_t k)
    {
        const int32_t pos = band.position(k), down = below.position(k);
        const V e = L::mul(eBelow.load(down + 1), L::mul(bBelow.load(down + 1, 0), scale));
        const V insBelow = L::mul(bBelow.load(down, 1), scale);
        V m = L::add(L::add(L::mul(e, c.m0), L::mul(c.insM1, insBelow)), L::mul(c.m2, dRight));
        V ins = L::add(L::mul(e, c.m3), L::mul(c.insM4, insBelow));
        V del = L::add(L::mul(e, c.m6), L::mul(c.m8, dRight));
        if (i == 1)
            del = L::mul(del, c.zero);
        m = L::select(starts, c.lastM, m);
        ins = L::select(starts, c.lastI, ins);
        if (Edge) {
            const typename L::Mask past = L::eq(L::loadCodes(p.ref + (size_t)k * L::W), c.past);
            m = L::select(past, c.zero, m);
            ins = L::select(past, c.zero, ins);
            del = L::select(past, c.zero, del);
        }
        b.store(pos, 0, m);
        b.store(pos, 1, ins);
        dRight = del;
        if (posterior && next <= below.last) {
            after.cell(below.position(next), next);
            ++next;
        }
    }
};

// The cells some lane may have passed its reference at come first (the
// walk goes right to left), then the ones inside every lane's reference.
template <class L>
void backwardRow(const BaqPack& p, const Constants<L>& c, int32_t i)
{
    BackwardWalk<L> walk(p, c, i);
    const Band& band = walk.band;
    zeroOutside<L>(walk.b, 2, band.position(band.first), band.position(band.last), p.positions);
    const int32_t inside = std::min(band.last, p.shortestRef);
    int32_t k = band.last;
    for (; k > inside && k >= band.first; --k)
        walk.template cell<true>(k);
    for (; k >= band.first; --k)
        walk.template cell<false>(k);
    if (walk.posterior) {
        for (; walk.next <= walk.below.last; ++walk.next)
            walk.after.cell(walk.below.position(walk.next), walk.next);
        walk.after.store(p, i + 1);
    }
}

template <class L>
void backwardPass(const BaqPack& p)
{
    const Constants<L> c(p);
    // Nothing lies below the longest query.
    zeroOutside<L>(bRow<L>(p, p.rows + 1), 2, p.positions, -1, p.positions);
    for (int32_t i = p.rows; i >= 1; --i)
        backwardRow<L>(p, c, i);
    const Band band(1, p.bw);
    Posterior<L> first(p, c, 1, bRow<L>(p, 1));
    for (int32_t k = band.first; k <= band.last; ++k)
        first.cell(band.position(k), k);
    first.store(p, 1);
}

}  // namespace
}  // namespace qcal

// The entry points of one vector width, over its double lanes.
#define QCAL_BAQ_KERNELS(WIDTH, DOUBLES)                                                  \
    void baqForward##WIDTH(const BaqPack& pack) { forwardPass<DOUBLES>(pack); }          \
    void baqBackward##WIDTH(const BaqPack& pack) { backwardPass<DOUBLES>(pack); }
