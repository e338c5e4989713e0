// The depth track: window minimum, median and mean quality against a direct
// computation on random series, and what reset and the discards keep.
#include "algo/vcall/DepthTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

// The series as a plain map from position to value.
struct Direct {
    // Quality holds, per position, the sum over the bases there and not a mean, so meanQuality
    // divides by the depth sum. The test gives both maps the same positions, gaps included as
    // zeros.
    std::map<Locus, int32_t> depth, quality;
    int32_t w = 0;

    // For each centre p in [begin, end) this sums the window of w values from p - w / 2 and keeps
    // the smallest sum. A centre below w / 2 is skipped, as its window would begin before position
    // 0.
    int32_t minWindow(Locus begin, Locus end) const
    {
        if (w == 0 || (int32_t)depth.size() < w)
            return 0;
        // -1 stands for no whole window yet; 0 cannot, because a window of zero depths has that
        // sum.
        int64_t best = -1;
        for (Locus p = begin; p < end; ++p) {
            if (p < (Locus)(w / 2))
                continue;
            int64_t sum = 0;
            bool whole = true;
            // The first position without a value ends the loop, and the partial sum is thrown
            // away.
            for (Locus q = p - w / 2; q < p - w / 2 + w && whole; ++q) {
                auto it = depth.find(q);
                whole = it != depth.end();
                sum += whole ? it->second : 0;
            }
            if (whole)
                best = best < 0 ? sum : std::min(best, sum);
        }
        // Adding w - 1 before the division rounds up: a sum of 14 with w = 4 gives 17 / 4 = 4.
        return best < 0 ? 0 : (int32_t)((best + w - 1) / w);
    }
    int32_t median(Locus begin, Locus end) const
    {
        std::vector<int32_t> d;
        for (auto it = depth.lower_bound(begin); it != depth.end() && it->first < end; ++it)
            d.push_back(it->second);
        std::sort(d.begin(), d.end());
        // With an even count this is the upper of the two middle values: 1, 4, 8, 9 gives 8.
        return d.empty() ? 0 : d[d.size() / 2];
    }
    int32_t meanQuality(Locus begin, Locus end) const
    {
        int64_t dsum = 0, qsum = 0;
        for (auto it = depth.lower_bound(begin); it != depth.end() && it->first < end; ++it)
            dsum += it->second;
        for (auto it = quality.lower_bound(begin); it != quality.end() && it->first < end; ++it)
            qsum += it->second;
        return dsum == 0 ? 0 : (int32_t)(qsum / dsum);
    }
};

TEST(DepthTrack, QueriesEqualADirectComputationOnRandomSeries)
{
    std::mt19937 rng(87);
    for (int round = 0; round < 200; ++round) {
        // Widths run from 0 to 11, so the case without windows and odd widths both occur; w = 5
        // covers p - 2 to p + 2.
        const int32_t w = (int32_t)(rng() % 12);
        const Locus origin = rng() % 40;
        DepthTrack t;
        t.reset(origin, w);
        Direct d;
        d.w = w;
        const Locus start = origin > (Locus)(w / 2) ? origin - w / 2 : 0;
        ASSERT_EQ(t.start(), start);
        // Consecutive stretches, as an engine's walk adds them.
        Locus at = start + rng() % 3;
        for (int s = 0; s < 6; ++s) {
            const Locus len = rng() % 15;
            std::vector<int32_t> depth(len), quality(len);
            for (Locus i = 0; i < len; ++i) {
                // Every third round draws depths of 0 or 1 only, which makes zero sums and ties
                // frequent.
                depth[i] = (int32_t)(rng() % (round % 3 == 0 ? 2 : 60));
                quality[i] = depth[i] * (int32_t)(rng() % 40);
            }
            t.add(at, at + len, depth.data());
            t.addQuality(at, at + len, quality.data());
            for (Locus p = start; p < at; ++p) {
                // emplace leaves existing values alone, so only the gap before this stretch is
                // filled with zeros.
                d.depth.emplace(p, 0);
                d.quality.emplace(p, 0);
            }
            for (Locus i = 0; i < len; ++i) {
                d.depth[at + i] = depth[i];
                d.quality[at + i] = quality[i];
            }
            at += len + (rng() % 4 == 0 ? rng() % 3 : 0);
        }
        for (int q = 0; q < 30; ++q) {
            // Ranges may be empty (b == e) or reach past the last stored position.
            const Locus b = rng() % (at + 10), e = b + rng() % 30;
            SCOPED_TRACE(testing::Message() << "round " << round << " w " << w << " [" << b << ", " << e << ")");
            EXPECT_EQ(t.minWindowDepth(b, e), d.minWindow(b, e));
            EXPECT_EQ(t.medianDepth(b, e), d.median(b, e));
            EXPECT_EQ(t.meanQuality(b, e), d.meanQuality(b, e));
        }
        // A discard keeps what the windows of later positions need.
        const Locus cut = rng() % (at + 10);
        const bool all = rng() % 2;
        // With w = 11 and a cut at 20, discardBefore keeps positions from 15, while
        // discardAllBefore keeps them from 20.
        const Locus keep = all ? cut : (cut >= (Locus)(w / 2) ? cut - w / 2 : 0);
        if (all)
            t.discardAllBefore(cut);
        else
            t.discardBefore(cut);
        // A cut that lies before the present start must not move the start back.
        EXPECT_EQ(t.start(), std::max(start, keep));
        d.depth.erase(d.depth.begin(), d.depth.lower_bound(keep));
        d.quality.erase(d.quality.begin(), d.quality.lower_bound(keep));
        for (Locus b = keep; b < at; b += 3) {
            EXPECT_EQ(t.minWindowDepth(b, b + 20), d.minWindow(b, b + 20));
            EXPECT_EQ(t.medianDepth(b, b + 20), d.median(b, b + 20));
            EXPECT_EQ(t.meanQuality(b, b + 20), d.meanQuality(b, b + 20));
        }
    }
}

TEST(DepthTrack, WorkedWindowsAndEdges)
{
    DepthTrack t;
    t.reset(3, 4);   // start 1
    EXPECT_EQ(t.start(), 1u);
    const int32_t depth[] = {4, 4, 4, 1, 1, 8, 8};
    t.add(1, 4, depth);   // fewer than w values: no window
    EXPECT_EQ(t.minWindowDepth(0, 100), 0);
    t.add(4, 8, depth + 3);
    // Windows [p - 2, p + 2) for p = 3..6: sums 13, 10, 14, 18; 10 / 4 rounds up to 3.
    EXPECT_EQ(t.minWindowDepth(0, 100), 3);
    // Centres 5 and 6 have the sums 14 and 18.
    EXPECT_EQ(t.minWindowDepth(5, 7), 4);
    // The window of centre 7 needs position 8, which has no value yet.
    EXPECT_EQ(t.minWindowDepth(7, 100), 0);
    EXPECT_EQ(t.medianDepth(1, 8), 4);
    EXPECT_EQ(t.meanQuality(1, 8), 0);
    // A gap is stored as zero depth; an addition before the start is dropped.
    t.add(10, 11, depth);
    // Positions 1 to 10 are held: seven added values, zeros at 8 and 9, and the 4 at position 10.
    EXPECT_EQ(t.stored(), 10u);
    EXPECT_EQ(t.medianDepth(8, 11), 0);
    t.add(0, 1, depth);
    EXPECT_EQ(t.start(), 1u);
    t.discardBefore(1);   // before 1 - 2: nothing
    EXPECT_EQ(t.start(), 1u);
    t.discardBefore(100);
    // The start moves to 100 - 2 even though that lies beyond everything stored.
    EXPECT_EQ(t.start(), 98u);
    EXPECT_EQ(t.stored(), 0u);
    DepthTrack none;
    none.reset(0, 0);
    none.add(0, 7, depth);
    EXPECT_EQ(none.minWindowDepth(0, 7), 0);
}

} // namespace
