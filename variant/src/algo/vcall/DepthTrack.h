// Per-position read depth (and base-quality totals) of a calling engine's
// walk, kept from a start position so that a region can ask for the depth of
// its reads. One track per engine, restarted per shard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Contig.h"

class DepthTrack {
public:
    /// Empties both series; the window length becomes w and the start
    /// position - w / 2 (0 when that is negative).
    void reset(Locus position, int32_t w);
    /// Stores values[p - begin] as the depth of every p of [begin, end) at or
    /// after the start: a value already stored is replaced, a gap between the
    /// stored series and begin is filled with 0.
    void add(Locus begin, Locus end, const int32_t* values);
    /// As add, for the quality totals.
    void addQuality(Locus begin, Locus end, const int32_t* values);
    /// Drops the values before position - w / 2 and moves the start there
    /// (nothing when that is not after the start; everything when the
    /// series end before it).
    void discardBefore(Locus position);
    /// As discardBefore, but drops everything before position itself.
    void discardAllBefore(Locus position);

    /// 0 when fewer than w depths are stored or w is 0. Otherwise the
    /// minimum, over the p of [begin, end) whose whole window
    /// [p - w / 2, p - w / 2 + w) is stored, of the window's depth sum divided
    /// by w and rounded up (0 when no p has a whole window).
    int32_t minWindowDepth(Locus begin, Locus end) const;
    /// Element n / 2 of the n sorted stored depths of [begin, end); 0 when none.
    int32_t medianDepth(Locus begin, Locus end) const;
    /// Sum of the quality totals over sum of the depths of [begin, end),
    /// integer division; 0 when the depth sum is 0.
    int32_t meanQuality(Locus begin, Locus end) const;

    Locus start() const { return start_; }
    /// Number of depths stored from start() on.
    size_t stored() const { return depths_.size(); }
    int32_t width() const { return width_; }

private:
    void store(std::vector<int32_t>& series, Locus begin, Locus end, const int32_t* values);
    void dropBefore(Locus keepFrom);

    Locus start_ = 0;
    int32_t width_ = 0;
    std::vector<int32_t> depths_;
    std::vector<int32_t> qualities_;
};
