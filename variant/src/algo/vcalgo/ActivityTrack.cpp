/*
 * Holds smoothed activity in a dense deque whose first entry stands for position base_, and cuts
 * regions off its front. addSpread passes each value to spread, which has cover make room before
 * it adds the kernel-weighted shares, and then sets finalizedTo from the end of the range.
 * nextRegion works only below finalizedTo and drops what it returns, so a shard runs as reset,
 * then adding and draining in turn, with discardFrom opening the remainder for draining.
 */
#include "algo/vcalgo/ActivityTrack.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr uint64_t kMaxPosition = UINT32_MAX;

}  // namespace

ActivityTrack::ActivityTrack(int32_t halfWidth, double sigma, double cutoff) {
    if (halfWidth <= 0) return;
    kernel = buildKernel(halfWidth, sigma);
    int32_t width = halfWidth;
    // The scan runs from the far end inward, so the first weight that reaches cutoff gives the
    // widest distance kept: weights 0.4, 0.24, 0.05 with cutoff 0.1 give width 1.
    for (int32_t d = halfWidth; d >= 0; --d)
        if (kernel[size_t(d)] >= cutoff) {
            width = d;
            break;
        }
    // Built again so that the narrower kernel sums to 1.
    kernel = buildKernel(width, sigma);
}

std::vector<double> ActivityTrack::buildKernel(int32_t h, double sigma) {
    if (h < 0) return {};
    std::vector<double> w(size_t(h) + 1);
    for (int32_t d = 0; d <= h; ++d) {
        const double dd = double(d) * double(d);
        w[size_t(d)] = std::exp(-dd / (2.0 * sigma * sigma)) / (sigma * 2.5066282746310002);
    }
    // Summed over -h..h in that order: the normalised weights depend on it.
    double sum = 0;
    for (int32_t i = -h; i <= h; ++i) sum += w[size_t(std::abs(i))];
    for (double& x : w) x /= sum;
    return w;
}

int32_t ActivityTrack::extent() const {
    return kernel.empty() ? maxSpread : maxSpread + int32_t(kernel.size() - 1);
}

void ActivityTrack::reset(int32_t position) {
    start = position;
    addedTo = finalizedTo = 0;
    activity_.clear();
    base_ = 0;
}

void ActivityTrack::add(uint32_t begin, uint32_t end, const double* values) {
    addSpread(begin, end, values, nullptr);
}

void ActivityTrack::addSpread(uint32_t begin, uint32_t end, const double* values, const int32_t* widths) {
    const int64_t cap = spreadToExtent ? extent() : maxSpread;
    for (uint32_t p = begin; p < end; ++p) {
        const double v = values[p - begin];
        // NaN is not <= 0 and is smoothed like any other value.
        if (v <= 0) continue;
        const int32_t width = widths ? widths[p - begin] : 0;
        if (width <= 0) {
            spread(p, v);
            continue;
        }
        const int64_t w = std::min<int64_t>(width, cap);
        const int64_t hi = std::min<int64_t>(int64_t(p) + w, int64_t(kMaxPosition));
        // Each position in reach gets the whole of v, not a share of it, and is then smoothed by
        // itself. The inner min stops at 0: p = 3 with w = 5 visits 0 to 8.
        for (int64_t q = int64_t(p) - std::min<int64_t>(w, p); q <= hi; ++q) spread(uint32_t(q), v);
    }
    addedTo = end;
    const int64_t e = extent();
    // With extent() 100, an end of 1000 gives 900, while an end of 80 gives 0 instead of wrapping
    // below zero.
    finalizedTo = int64_t(end) < e ? 0 : uint32_t(int64_t(end) - e);
}

void ActivityTrack::spread(uint32_t p, double v) {
    const int64_t h = kernel.empty() ? 0 : int64_t(kernel.size()) - 1;
    // A p below start makes the lower offset positive, so only the part of the kernel from start
    // on is written: start 100, p 98, h 5 gives offsets 2 to 5, positions 100 to 103.
    int64_t lo = kernel.empty() ? 0 : -std::min<int64_t>(h, int64_t(p) - start);
    int64_t hi = h;
    // Positions below 0 or past 32 bits have no entry to hold them.
    lo = std::max<int64_t>(lo, -int64_t(p));
    hi = std::min<int64_t>(hi, int64_t(kMaxPosition) - p);
    if (lo > hi) return;
    cover(uint64_t(p + lo), uint64_t(p + hi));
    for (int64_t o = lo; o <= hi; ++o) {
        double& a = activity_[size_t(uint64_t(p + o) - base_)];
        // The absent mark is minus infinity and would swallow any finite addition, so a first
        // touch begins from 0.
        if (a == kAbsent) a = 0.0;
        a += kernel.empty() ? v : v * kernel[size_t(std::abs(o))];
    }
}

void ActivityTrack::discardFrom(uint32_t position) {
    addedTo = std::min(addedTo, position);
    if (addedTo <= base_)
        activity_.clear();
    else if (addedTo - base_ < activity_.size())
        activity_.resize(size_t(addedTo - base_));
    // Nothing more is expected to arrive, so nextRegion need not wait for a full maxLength of
    // final positions behind a run. A later add sets the limit from its own end again.
    finalizedTo = UINT32_MAX;
}

bool ActivityTrack::nextRegion(uint32_t& begin, uint32_t& end, uint32_t minLength, uint32_t maxLength) {
    const uint64_t F = finalizedTo;
    if (F <= maxLength) {
        begin = end = 0;
        return false;
    }
    begin = end = uint32_t(F);
    // Inactive positions at the front can go for good because they are final; the scan stops at F,
    // beyond which a low value may still rise.
    while (!activity_.empty() && base_ < F && (activity_.front() == kAbsent || activity_.front() <= threshold)) {
        activity_.pop_front();
        ++base_;
    }
    if (activity_.empty() || base_ >= F) return false;
    const uint64_t s = base_;
    begin = uint32_t(s);
    const uint64_t limit = s + maxLength;
    // Even a run that looks finished waits until maxLength positions from s are final: s = 1000
    // with maxLength 300 needs F of at least 1300.
    if (F < limit) {
        end = uint32_t(s);
        return false;
    }

    // Grow over adjacent active positions; remember the lowest dip (a
    // position no higher than both neighbours and below the one before)
    // that lies at least minLength in, the later of equal ones.
    uint64_t e = s + 1, cut = 0;
    double bestMin = DBL_MAX;
    for (; e < limit; ++e) {
        const double c = at(e);
        if (c == kAbsent || !(c > threshold)) break;
        const double a = e < s + 2 ? 0.0 : at(e - 2), b = at(e - 1);
        // The dip is at e - 1, so cutting at e leaves it in this region. Values 0.5, 0.3, 0.4 from
        // s = 100 with minLength 2 give cut = 102, the region [100, 102).
        if (e >= s + minLength && b <= bestMin && b <= c && b < a) {
            cut = e;
            bestMin = b;
        }
    }
    // A run that ended by itself before the limit ignores any dip and is returned whole.
    if (e == limit && cut != 0) {
        // Keep the full length when the run goes on rising past the window
        // from a last position no higher than the dip.
        const double x = at(e - 1), y = at(e - 2), n = at(e);
        const bool keepFull = n != kAbsent && bestMin >= x && n >= x && x < y;
        if (!keepFull) e = cut;
    }
    end = uint32_t(e);
    // After a cut, the rest of the run stays in the deque and becomes the start of the next
    // region.
    dropBefore(e);
    return true;
}

bool ActivityTrack::activityAt(uint32_t p, double& value) const {
    value = at(p);
    return value != kAbsent;
}

void ActivityTrack::cover(uint64_t lo, uint64_t hi) {
    if (activity_.empty()) {
        base_ = lo;
        activity_.assign(size_t(hi - lo + 1), kAbsent);
        return;
    }
    // A kernel can reach below the first held position, for instance after nextRegion has popped
    // inactive ones, so the deque also grows at its front and base_ moves with it.
    if (lo < base_) {
        activity_.insert(activity_.begin(), size_t(base_ - lo), kAbsent);
        base_ = lo;
    }
    if (hi - base_ >= activity_.size()) activity_.resize(size_t(hi - base_ + 1), kAbsent);
}

void ActivityTrack::dropBefore(uint64_t p) {
    if (p <= base_) return;
    if (p - base_ >= activity_.size()) {
        activity_.clear();
    } else {
        activity_.erase(activity_.begin(), activity_.begin() + std::ptrdiff_t(p - base_));
    }
    base_ = p;
}

double ActivityTrack::at(uint64_t p) const {
    return p < base_ || p - base_ >= activity_.size() ? kAbsent : activity_[size_t(p - base_)];
}
