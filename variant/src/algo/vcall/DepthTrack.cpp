#include "algo/vcall/DepthTrack.h"

#include <algorithm>

void DepthTrack::reset(Locus position, int32_t w)
{
    width_ = std::max(w, 0);
    const Locus half = (Locus)(width_ / 2);
    start_ = position > half ? position - half : 0;
    depths_.clear();
    qualities_.clear();
}

void DepthTrack::store(std::vector<int32_t>& series, Locus begin, Locus end, const int32_t* values)
{
    const uint64_t stored = (uint64_t)start_ + series.size();
    if (begin > stored)
        series.resize(series.size() + (begin - stored), 0);
    for (Locus p = std::max(begin, start_); p < end; ++p) {
        const size_t i = p - start_;
        if (i >= series.size())
            series.push_back(values[p - begin]);
        else
            series[i] = values[p - begin];
    }
}

void DepthTrack::add(Locus begin, Locus end, const int32_t* values)
{
    store(depths_, begin, end, values);
}

void DepthTrack::addQuality(Locus begin, Locus end, const int32_t* values)
{
    store(qualities_, begin, end, values);
}

void DepthTrack::dropBefore(Locus keepFrom)
{
    if (keepFrom <= start_)
        return;
    for (std::vector<int32_t>* s : {&depths_, &qualities_})
        s->erase(s->begin(), s->begin() + (std::ptrdiff_t)std::min<size_t>(keepFrom - start_, s->size()));
    start_ = keepFrom;
}

void DepthTrack::discardBefore(Locus position)
{
    const Locus half = (Locus)(width_ / 2);
    if (position >= half)
        dropBefore(position - half);
}

void DepthTrack::discardAllBefore(Locus position)
{
    dropBefore(position);
}

int32_t DepthTrack::minWindowDepth(Locus begin, Locus end) const
{
    const int64_t n = width_, h = n / 2, c = start_, k = (int64_t)depths_.size();
    if (n == 0 || k < n)
        return 0;
    // p has a whole window when c <= p - h and p - h + n <= c + k.
    const int64_t first = std::max<int64_t>(begin, c + h), last = std::min<int64_t>(end, c + k + h - n + 1);
    if (first >= last)
        return 0;
    int64_t sum = 0;
    for (int64_t j = first - h - c; j < first - h - c + n; ++j)
        sum += depths_[(size_t)j];
    int64_t best = sum;
    for (int64_t p = first + 1; p < last; ++p) {
        sum += depths_[(size_t)(p - h - c + n - 1)] - depths_[(size_t)(p - h - c - 1)];
        best = std::min(best, sum);
    }
    return (int32_t)((best + n - 1) / n);
}

int32_t DepthTrack::medianDepth(Locus begin, Locus end) const
{
    const uint64_t stop = std::min<uint64_t>(end, (uint64_t)start_ + depths_.size());
    const Locus from = std::max(begin, start_);
    if (from >= stop)
        return 0;
    std::vector<int32_t> d(depths_.begin() + (from - start_), depths_.begin() + (std::ptrdiff_t)(stop - start_));
    std::nth_element(d.begin(), d.begin() + (std::ptrdiff_t)(d.size() / 2), d.end());
    return d[d.size() / 2];
}

int32_t DepthTrack::meanQuality(Locus begin, Locus end) const
{
    int64_t depth = 0, quality = 0;
    for (uint64_t p = std::max(begin, start_); p < end; ++p) {
        const size_t i = (size_t)(p - start_);
        if (i >= depths_.size() && i >= qualities_.size())
            break;
        if (i < depths_.size())
            depth += depths_[i];
        if (i < qualities_.size())
            quality += qualities_[i];
    }
    return depth == 0 ? 0 : (int32_t)(quality / depth);
}
