// Per-position evidence of variation turned into active regions: each raw
// value is smoothed over its neighbours with a Gaussian kernel (optionally
// spread over a per-position width first), and the next region is handed out
// as soon as no later addition can change it. One track per calling engine.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

class ActivityTrack {
public:
    /// A track with a half kernel of halfWidth + 1 weights (none when
    /// halfWidth <= 0): built with buildKernel, then narrowed to the largest
    /// distance whose weight is at least cutoff (kept when none is) and built
    /// again at that width.
    ActivityTrack(int32_t halfWidth, double sigma, double cutoff);

    /// Weights exp(-d^2 / (2 sigma^2)) / (sigma sqrt(2 pi)) for d = 0..h,
    /// divided by their sum over the full symmetric kernel -h..h.
    static std::vector<double> buildKernel(int32_t h, double sigma);

    /// How far before a position an addition there can change the activity:
    /// maxSpread plus the kernel's half width.
    int32_t extent() const;
    /// Starts a shard at position: nothing held, nothing added or final.
    void reset(int32_t position);
    /// Smooths values[p - begin] into the track for every p in [begin, end)
    /// whose value is not <= 0; positions before end - extent() become final.
    void add(uint32_t begin, uint32_t end, const double* values);
    /// As add, but a value with a positive width w is first spread over
    /// [p - w, p + w] (clipped at 0), w capped at extent() when spreadToExtent
    /// is set, else at maxSpread. widths may be null.
    void addSpread(uint32_t begin, uint32_t end, const double* values, const int32_t* widths);
    /// Adds v times the kernel around p, never below start.
    void spread(uint32_t p, double v);
    /// Drops what was added from position on and makes everything else final.
    void discardFrom(uint32_t position);
    /// Cuts the next final run of active positions (activity above threshold)
    /// into [begin, end), at most maxLength long; a longer run is cut after
    /// its lowest dip at least minLength into it, else at maxLength. Returns
    /// false when no region is final, with begin = end = the first active
    /// position s when its region may still grow, finalizedTo when no active
    /// position below it is held, 0 when finalizedTo <= maxLength.
    bool nextRegion(uint32_t& begin, uint32_t& end, uint32_t minLength, uint32_t maxLength);

    /// The smoothed activity held at p; false when the track holds none there.
    bool activityAt(uint32_t p, double& value) const;

    std::vector<double> kernel;     // entry d: the weight at distance d
    int32_t start = 0;              // smoothing never writes below it
    uint32_t addedTo = 0;           // end of the last range added
    uint32_t finalizedTo = 0;       // positions below it no longer change
    int32_t maxSpread = 50;         // width cap when spreadToExtent is clear
    double threshold = 0.002;       // active: activity greater than this
    bool spreadToExtent = true;

private:
    // Activity of the positions held, dense from base_ on; kAbsent marks a
    // position the track holds no entry for, so that the dense form behaves
    // like a map of the positions touched (whatever the threshold).
    static constexpr double kAbsent = -std::numeric_limits<double>::infinity();
    std::deque<double> activity_;
    uint64_t base_ = 0;

    // Makes [lo, hi] addressable, new positions absent.
    void cover(uint64_t lo, uint64_t hi);
    void dropBefore(uint64_t p);
    double at(uint64_t p) const;
};
