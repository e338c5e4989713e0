// Packs of alignments for the vector kernels: the lanes' inputs laid out
// lane by lane, the steps between the kernels that each lane takes alone
// (the end of its forward pass, the start of its backward pass), and the
// results back into the jobs.
#include "algo/qcal/BaqHmm_internal.h"

#include "base/simd/AlignedBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qcal {

namespace {

constexpr size_t kAlign = kVectorAlign;

// Offsets, in doubles, of the pack's arrays inside one buffer (each aligned
// to kAlign).
struct ValueLayout {
    // The field total is the buffer size in doubles; the others are start offsets.
    size_t match, mismatch, constants, f, fScale, e, scratch, sums, rcp, share, best, total;

    // Rows count from 1, so r + 2 leaves room for row 0 and for the padding row r + 1 that load
    // fills. f holds two doubles per cell, match then insertion.
    ValueLayout(int32_t width, int32_t rows, int32_t positions)
    {
        const size_t w = (size_t)width, r = (size_t)rows, pos = (size_t)positions;
        size_t at = 0;
        // Rounds each size up to whole alignment units so that the next array starts aligned: with
        // 64-byte alignment a unit is 8 doubles, and a request for 10 moves the offset by 16.
        auto take = [&](size_t n) {
            const size_t here = at;
            at += (n + kAlign / sizeof(double) - 1) / (kAlign / sizeof(double)) * (kAlign / sizeof(double));
            return here;
        };
        match = take((r + 2) * w);
        mismatch = take((r + 2) * w);
        constants = take((size_t)kBaqConstantCount * w);
        f = take((r + 1) * pos * 2 * w);
        fScale = take((r + 2) * w);
        e = take((r + 2) * pos * w);
        scratch = take(6 * pos * w);
        sums = take((r + 2) * w);
        rcp = take((r + 2) * w);
        share = take((r + 2) * w);
        best = take((r + 2) * w);
        total = at;
    }
};

}  // namespace

BaqLanes::BaqLanes(const BaqParameters& params, SimdLevel level) : params_(params), level_(level)
{
    switch (level) {
#if defined(__x86_64__)
    case SimdLevel::AVX512:
        forward_ = baqForward512;
        backward_ = baqBackward512;
        width_ = 8;
        break;
    case SimdLevel::AVX2:
        forward_ = baqForward256;
        backward_ = baqBackward256;
        width_ = 4;
        break;
#endif
    // A level without a case above gets the two-lane kernels, and level_ is changed to match, so
    // it can differ from the level passed in.
    default:
        level_ = SimdLevel::SSE41;
        forward_ = baqForward128;
        backward_ = baqBackward128;
        width_ = 2;
        break;
    }
    for (int32_t q = 0; q < 94; ++q)
        emissions_[q] = baqEmission(params_, q);
}

// The query must be strictly longer than the band. Run at this bandwidth, the last row's band then
// starts at column lq - bw >= 1.
bool BaqLanes::fits(int32_t refLength, int32_t queryLength) const
{
    return refLength >= 1 && queryLength > baqBandwidth(params_, refLength, queryLength);
}

// Needs 1 <= count <= width_, since jobs[0] sizes the pack and fills the spare lanes. All jobs
// share bw. The pointers put in pack_ lead into codes_ and values_, so the next load replaces this
// pack's contents.
void BaqLanes::load(const BaqJob* const* jobs, int32_t count, int32_t bw)
{
    const size_t w = (size_t)width_;
    int32_t rows = 0;
    for (int32_t l = 0; l < count; ++l)
        rows = std::max(rows, jobs[l]->queryLength);
    // A row's band has 2 * bw + 1 cells, with one border position on each side. For bw = 7 that is
    // 17 positions, with the cells at 1..15.
    const int32_t positions = 2 * bw + 3;
    const size_t refCodes = (size_t)(rows + bw + 2) * w, rowCodes = (size_t)(rows + 2) * w;
    uint8_t* codes = alignedIn(codes_, refCodes + 2 * rowCodes);
    const ValueLayout layout(width_, rows, positions);
    double* values = alignedIn(values_, layout.total);

    pack_.bw = bw;
    pack_.rows = rows;
    pack_.positions = positions;
    pack_.shortestRef = jobs[0]->refLength;
    for (int32_t l = 1; l < count; ++l)
        pack_.shortestRef = std::min(pack_.shortestRef, jobs[l]->refLength);
    uint8_t* ref = codes;
    uint8_t* query = codes + refCodes;
    uint8_t* lastRow = query + rowCodes;
    double* match = values + layout.match;
    double* mismatch = values + layout.mismatch;
    double* constants = values + layout.constants;
    constants_ = constants;
    // The buffer is reused between packs, and only one mark per lane is set below, so marks of an
    // earlier pack must go first.
    std::memset(lastRow, 0, rowCodes);
    // Lanes past count repeat the first job; their results are dropped.
    for (size_t l = 0; l < w; ++l) {
        const BaqJob& job = *jobs[l < (size_t)count ? l : 0];
        // Covers the band of row rows + 1. With rows = 100 and bw = 7 there are 108 cells; a
        // reference of 105 bases fills 1..105, and 106..108 become kBaqPast.
        const int32_t refCells = rows + bw + 1, refEnd = std::min(job.refLength, refCells);
        for (int32_t k = 1; k <= refEnd; ++k)
            ref[(size_t)k * w + l] = baqCode(job.ref[k - 1]);
        for (int32_t k = std::max(refEnd, 0) + 1; k <= refCells; ++k)
            ref[(size_t)k * w + l] = kBaqPast;
        const int32_t queryEnd = std::min(job.queryLength, rows + 1);
        for (int32_t i = 1; i <= queryEnd; ++i) {
            const uint8_t code = baqCode(job.query[i - 1]);
            // Qualities above 93 share the last entry, which keeps the index inside emissions_.
            const BaqEmission& em = emissions_[std::min<int32_t>(job.quals[i - 1], 93)];
            // An any-base code gets factor 1 for match and mismatch alike, so it favours neither.
            const bool any = code == kBaqAnyBase;
            query[(size_t)i * w + l] = code;
            match[(size_t)i * w + l] = any ? 1.0 : em.match;
            mismatch[(size_t)i * w + l] = any ? 1.0 : em.mismatch;
        }
        // The lanes share one row count, so the rows past a shorter query get neutral values
        // instead of leftovers from an earlier pack.
        for (int32_t i = std::max(queryEnd, 0) + 1; i <= rows + 1; ++i) {
            query[(size_t)i * w + l] = kBaqAnyBase;
            match[(size_t)i * w + l] = 1.0;
            mismatch[(size_t)i * w + l] = 1.0;
        }
        lastRow[(size_t)job.queryLength * w + l] = 1;
        // Transitions depend on both lengths of the job, which is why each lane has its own
        // constants.
        const BaqTransitions t = baqTransitions(params_, job.refLength, job.queryLength);
        auto set = [&](BaqConstant c, double v) { constants[(size_t)c * w + l] = v; };
        set(kBaqM0, t.m[0]);
        set(kBaqM1, t.m[1]);
        set(kBaqM2, t.m[2]);
        set(kBaqM3, t.m[3]);
        set(kBaqM4, t.m[4]);
        set(kBaqM6, t.m[6]);
        set(kBaqM8, t.m[8]);
        set(kBaqBeginM, t.bM);
        set(kBaqBeginI, t.bI);
        // As the scalar backward multiplies: (0.25 m) b.
        set(kBaqInsM1, 0.25 * t.m[1]);
        set(kBaqInsM4, 0.25 * t.m[4]);
    }
    pack_.ref = ref;
    pack_.query = query;
    pack_.lastRow = lastRow;
    pack_.match = match;
    pack_.mismatch = mismatch;
    pack_.constants = constants;
    pack_.f = values + layout.f;
    pack_.fScale = values + layout.fScale;
    pack_.e = values + layout.e;
    pack_.scratch = values + layout.scratch;
    pack_.sums = values + layout.sums;
    pack_.rcp = values + layout.rcp;
    pack_.share = values + layout.share;
    pack_.best = values + layout.best;
}

// Per lane, as the scalar engine ends its forward pass and starts its
// backward one: the end sum from the lane's last row, the values of that
// row's cells, and factors of 1 below it so that the rows nobody reads
// stay 0.
void BaqLanes::finishForward(const BaqJob* const* lanes)
{
    const size_t w = (size_t)width_;
    const int32_t bw = pack_.bw;
    for (size_t l = 0; l < w; ++l) {
        const BaqJob& job = *lanes[l];
        const int32_t lq = job.queryLength, lr = job.refLength;
        const BaqTransitions t = baqTransitions(params_, lr, lq);
        const int32_t offset = std::max(lq - bw, 0);
        const double scale = pack_.fScale[(size_t)lq * w + l];
        double end = 0.0;
        for (int32_t k = std::max(1, lq - bw); k <= std::min(lr, lq + bw); ++k) {
            // Columns are stored relative to the row's band start. With lq = 100, bw = 7 and k =
            // 93, offset is 93 and the position 1, so the match cell is (100 * 17 + 1) * 2 = 3402
            // and the insertion follows at 3403.
            const size_t cell = ((size_t)lq * (size_t)pack_.positions + (size_t)(k - offset + 1)) * 2;
            end += pack_.f[cell * w + l] * scale * t.sM + pack_.f[(cell + 1) * w + l] * scale * t.sI;
        }
        const double last = pack_.sums[(size_t)lq * w + l];
        // load leaves these two constants unset because they need the forward sums, so this step
        // has to come between the two kernels.
        constants_[(size_t)kBaqLastM * w + l] = t.sM / last / end;
        constants_[(size_t)kBaqLastI * w + l] = t.sI / last / end;
        for (int32_t i = lq + 1; i <= pack_.rows + 1; ++i)
            pack_.rcp[(size_t)i * w + l] = 1.0;
    }
}

void BaqLanes::store(const BaqJob* const* jobs, int32_t count) const
{
    const size_t w = (size_t)width_;
    for (int32_t l = 0; l < count; ++l) {
        const BaqJob& job = *jobs[l];
        // Row i of the pack belongs to base i - 1 of the job. Rows past the query's end are
        // padding and are not copied.
        for (int32_t i = 1; i <= job.queryLength; ++i) {
            job.state[i - 1] = (int32_t)pack_.best[(size_t)i * w + (size_t)l];
            const double share = pack_.share[(size_t)i * w + (size_t)l];
            job.q[i - 1] = baqStateQuality(share);
            if (job.share)
                job.share[i - 1] = share;
        }
    }
}

void BaqLanes::run(const BaqJob* const* jobs, int32_t count, int32_t bw)
{
    load(jobs, count, bw);
    const BaqJob* lanes[16];
    // Fills spare lanes by the same rule as load, so that finishForward pairs each lane with the
    // job whose data it holds.
    for (int32_t l = 0; l < width_; ++l)
        lanes[l] = jobs[l < count ? l : 0];
    forward_(pack_);
    finishForward(lanes);
    backward_(pack_);
    store(jobs, count);
}

}  // namespace qcal
