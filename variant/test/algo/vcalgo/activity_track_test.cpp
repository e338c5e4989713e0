// The activity track: its kernel, the smoothing and spreading of activity,
// and the regions it cuts, checked on worked cases and against a plain
// ordered-map track on random additions.
#include "algo/vcalgo/ActivityTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Region = std::pair<uint32_t, uint32_t>;

// Every region the track gives before it answers false.
std::vector<Region> regions(ActivityTrack& t, uint32_t minLength, uint32_t maxLength) {
    std::vector<Region> out;
    uint32_t b, e;
    while (t.nextRegion(b, e, minLength, maxLength)) out.emplace_back(b, e);
    return out;
}

// Raw values over [0, n) added to a track without kernel (so that activity
// equals the raw values), then every region cut.
std::vector<Region> cutRaw(const std::vector<double>& values, uint32_t minLength, uint32_t maxLength) {
    ActivityTrack t(0, 17.0, 1e-5);
    t.add(0, uint32_t(values.size()), values.data());
    // Makes every position final. By add alone the last 50 positions, the extent of a track
    // without kernel, would stay open and a region among them would be held back.
    t.discardFrom(uint32_t(values.size()));
    return regions(t, minLength, maxLength);
}

std::vector<double> run(size_t n, std::vector<std::pair<Region, double>> spans) {
    std::vector<double> v(n, 0.0);
    // Spans are written in order and later ones overwrite earlier ones, so a dip must come after
    // the run it lies in.
    for (auto& [r, x] : spans) std::fill(v.begin() + r.first, v.begin() + r.second, x);
    return v;
}

TEST(ActivityTrack, KernelOfTheStandardTrack) {
    ActivityTrack t(50, 17.0, 1e-5);
    ASSERT_EQ(t.kernel.size(), 51u);
    EXPECT_EQ(t.extent(), 100);
    double sum = t.kernel[0];
    // The kernel holds the centre and one side, so each weight off the centre counts twice.
    for (size_t d = 1; d < t.kernel.size(); ++d) sum += 2 * t.kernel[d];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (size_t d = 1; d < t.kernel.size(); ++d) EXPECT_LT(t.kernel[d], t.kernel[d - 1]);
    EXPECT_NEAR(t.kernel[17] / t.kernel[0], std::exp(-0.5), 1e-12);

    // A cut-off above the far weights narrows the kernel to the last weight
    // reaching it, renormalised; one no weight reaches leaves the width.
    const std::vector<double> full = ActivityTrack::buildKernel(50, 17.0);
    ActivityTrack narrow(50, 17.0, 5e-3);
    const size_t w = narrow.kernel.size() - 1;
    // An assertion, because full[w + 1] is read below and full ends at index 50.
    ASSERT_LT(w, 50u);
    EXPECT_GE(full[w], 5e-3);
    EXPECT_LT(full[w + 1], 5e-3);
    EXPECT_EQ(narrow.kernel, ActivityTrack::buildKernel(int32_t(w), 17.0));
    EXPECT_EQ(narrow.extent(), 50 + int32_t(w));
    EXPECT_EQ(ActivityTrack(50, 17.0, 1.0).kernel.size(), 51u);

    ActivityTrack none(0, 17.0, 1e-5);
    EXPECT_TRUE(none.kernel.empty());
    EXPECT_EQ(none.extent(), 50);
}

TEST(ActivityTrack, RegionsOfRawActivity) {
    struct Case {
        const char* what;
        std::vector<double> values;
        uint32_t minLength, maxLength;
        std::vector<Region> expected;
    };
    // Activity goes 1.0, 0.5, 0.3, 1.0 over positions 178 to 181. Position 179 is no dip, as 180
    // is lower still; 180 is one, and the region ends just after it, at 181.
    std::vector<double> dip = run(1000, {{{100, 600}, 1.0}, {{179, 181}, 0.5}, {{180, 181}, 0.3}});
    std::vector<double> twoDips = run(1000, {{{100, 600}, 1.0}, {{180, 181}, 0.3}, {{250, 251}, 0.3}});
    std::vector<double> earlyDip = run(1000, {{{100, 600}, 1.0}, {{120, 121}, 0.3}});
    // The run climbs past the window from its last position, no higher than the dip.
    std::vector<double> rising = run(1000, {{{100, 600}, 1.0}, {{180, 181}, 0.5}, {{398, 399}, 0.6},
                                            {{399, 400}, 0.4}, {{400, 401}, 0.45}});
    // In both runs the dip at 180 (0.5) offers the cut 181, and the window ends at 400. In the
    // rising run position 399 (0.4) is below 398 (0.6), not above 400 (0.45) and lower than the
    // earlier dip, so the region keeps its full length. With 0.35 at 400, position 399 is no dip
    // and the cut goes back to 181.
    std::vector<double> falling = rising;
    falling[400] = 0.35;
    const Case cases[] = {
        {"isolated position", run(1000, {{{300, 301}, 1.0}}), 50, 300, {{300, 301}}},
        {"at the threshold", run(1000, {{{300, 310}, 0.002}}), 50, 300, {}},
        {"just above", run(1000, {{{300, 310}, 0.0021}}), 50, 300, {{300, 310}}},
        {"gap", run(1000, {{{100, 150}, 1.0}, {{151, 170}, 1.0}}), 50, 300, {{100, 150}, {151, 170}}},
        {"no dip", run(1000, {{{100, 600}, 1.0}}), 50, 300, {{100, 400}, {400, 600}}},
        {"dip after minLength", dip, 50, 300, {{100, 181}, {181, 481}, {481, 600}}},
        {"equal dips, the later wins", twoDips, 50, 300, {{100, 251}, {251, 551}, {551, 600}}},
        {"dip inside minLength", earlyDip, 50, 300, {{100, 400}, {400, 600}}},
        {"still rising at the window end", rising, 50, 300, {{100, 400}, {400, 600}}},
        // The same run falling there: cut at the dip, and the fall makes the next cut.
        {"falling at the window end", falling, 50, 300, {{100, 181}, {181, 401}, {401, 600}}},
    };
    for (const Case& c : cases) EXPECT_EQ(cutRaw(c.values, c.minLength, c.maxLength), c.expected) << c.what;
}

TEST(ActivityTrack, RegionWaitsUntilFinal) {
    ActivityTrack t(0, 17.0, 1e-5);
    std::vector<double> v = run(200, {{{100, 120}, 1.0}});
    // Values that no answer below gives, so the checks after a false answer show that nextRegion
    // wrote both.
    uint32_t b = 7, e = 7;
    t.add(0, 200, v.data());   // final below 150
    EXPECT_FALSE(t.nextRegion(b, e, 50, 300));
    EXPECT_EQ(Region(b, e), Region(0, 0)) << "final positions not beyond maxLength";
    EXPECT_FALSE(t.nextRegion(b, e, 50, 100));
    EXPECT_EQ(Region(b, e), Region(100, 100)) << "the region may still grow";

    // The zeros add no activity but move the final end from 150 to 950. That is past 100 +
    // maxLength, so the waiting region is given with its end at 120.
    std::vector<double> zeros(800, 0.0);
    t.add(200, 1000, zeros.data());
    EXPECT_TRUE(t.nextRegion(b, e, 50, 100));
    EXPECT_EQ(Region(b, e), Region(100, 120));
    EXPECT_FALSE(t.nextRegion(b, e, 50, 100));
    EXPECT_EQ(Region(b, e), Region(950, 950)) << "nothing active below the final end";
}

TEST(ActivityTrack, DiscardDropsTheTailAndFinalisesTheRest) {
    ActivityTrack t(0, 17.0, 1e-5);
    std::vector<double> v = run(300, {{{100, 120}, 1.0}, {{150, 160}, 1.0}, {{200, 210}, 1.0}});
    t.add(0, 300, v.data());
    EXPECT_TRUE(regions(t, 50, 300).empty());
    // 155 lies inside the second run, which is cut short there, and the third run is dropped
    // whole.
    t.discardFrom(155);
    EXPECT_EQ(t.addedTo, 155u);
    EXPECT_EQ(t.finalizedTo, UINT32_MAX);
    EXPECT_EQ(regions(t, 50, 300), (std::vector<Region>{{100, 120}, {150, 155}}));
}

TEST(ActivityTrack, SmoothingStaysAtOrAfterTheStart) {
    ActivityTrack t(50, 17.0, 1e-5);
    t.reset(1000);
    std::vector<double> v(300, 0.0);
    v[0] = 1.0;
    // The single raw value lies at 1010, and its weights would reach from 960 to 1060. Those
    // before the start are left out and not added elsewhere, so 1000, ten positions away, holds
    // exactly kernel[10].
    t.add(1010, 1310, v.data());
    double a = 0;
    EXPECT_FALSE(t.activityAt(999, a));
    ASSERT_TRUE(t.activityAt(1000, a));
    EXPECT_EQ(a, t.kernel[10]);
    ASSERT_TRUE(t.activityAt(1060, a));
    EXPECT_EQ(a, t.kernel[50]);
    EXPECT_FALSE(t.activityAt(1061, a));

    // The active span is where the kernel weight exceeds the threshold.
    size_t reach = 0;
    while (reach + 1 < t.kernel.size() && t.kernel[reach + 1] > t.threshold) ++reach;
    t.discardFrom(1310);
    // The last active position is 1010 + reach and ends are exclusive, hence 1011 + reach.
    EXPECT_EQ(regions(t, 50, 300), (std::vector<Region>{{1000, uint32_t(1011 + reach)}}));
}

TEST(ActivityTrack, SpreadWidthsAreClippedAtZeroAndCapped) {
    // Without a kernel the spread ignores the start; only position 0 clips it.
    ActivityTrack t(0, 17.0, 1e-5);
    t.reset(100);
    const double v = 0.5;
    const int32_t w = 10;
    t.addSpread(5, 6, &v, &w);
    double a = 0;
    for (uint32_t p = 0; p <= 15; ++p) {
        ASSERT_TRUE(t.activityAt(p, a)) << p;
        EXPECT_EQ(a, 0.5);
    }
    EXPECT_FALSE(t.activityAt(16, a));

    // Widths are capped at the extent, or at maxSpread when spreadToExtent is clear.
    for (bool toExtent : {true, false}) {
        ActivityTrack s(50, 17.0, 1e-5);
        s.spreadToExtent = toExtent;
        const int32_t wide = 1000;
        s.addSpread(5000, 5001, &v, &wide);
        // The value is first spread by cap and each spread position is then smoothed by the
        // half-width h. With the extent of 100 it reaches 4850 to 5150, with maxSpread 4900 to
        // 5100.
        const uint32_t cap = toExtent ? 100 : 50, h = 50;
        EXPECT_FALSE(s.activityAt(5000 - cap - h - 1, a)) << toExtent;
        EXPECT_TRUE(s.activityAt(5000 - cap - h, a)) << toExtent;
        EXPECT_TRUE(s.activityAt(5000 + cap + h, a)) << toExtent;
        EXPECT_FALSE(s.activityAt(5000 + cap + h + 1, a)) << toExtent;
    }
}

// ---- against an ordered map of the positions touched ----

struct MapTrack {
    // Holds only positions that some value touched. A missing key ends a region even when the
    // threshold is negative.
    std::map<uint32_t, double> activity;
    std::vector<double> kernel;
    int32_t start = 0;
    uint32_t finalizedTo = 0;
    int32_t maxSpread = 50;
    double threshold = 0.002;
    bool spreadToExtent = true;

    int32_t extent() const { return kernel.empty() ? maxSpread : maxSpread + int32_t(kernel.size()) - 1; }
    void spread(int64_t p, double v) {
        if (kernel.empty()) {
            activity[uint32_t(p)] += v;
            return;
        }
        const int64_t h = int64_t(kernel.size()) - 1;
        // The lower bound keeps p + o at or after start. For p = start + 10 and h = 50 the offsets
        // begin at -10; for a p spread to five before start they begin at +5, which is start
        // itself.
        for (int64_t o = -std::min<int64_t>(h, p - start); o <= h; ++o) activity[uint32_t(p + o)] += v * kernel[size_t(std::abs(o))];
    }
    void addSpread(uint32_t begin, uint32_t end, const double* values, const int32_t* widths) {
        for (uint32_t p = begin; p < end; ++p) {
            const double v = values[p - begin];
            if (v <= 0) continue;
            if (!widths || widths[p - begin] <= 0) {
                spread(p, v);
                continue;
            }
            const int64_t w = std::min<int64_t>(widths[p - begin], spreadToExtent ? extent() : maxSpread);
            for (int64_t q = int64_t(p) - std::min<int64_t>(w, p); q <= int64_t(p) + w; ++q) spread(q, v);
        }
        // The last extent() positions stay open: end 200 with extent 50 gives 150. A shorter track
        // gives 0, as the unsigned subtraction would wrap.
        finalizedTo = int64_t(end) < extent() ? 0 : end - uint32_t(extent());
    }
    void discardFrom(uint32_t position) {
        activity.erase(activity.lower_bound(position), activity.end());
        finalizedTo = UINT32_MAX;
    }
    bool nextRegion(uint32_t& begin, uint32_t& end, uint32_t minLength, uint32_t maxLength) {
        // Kept in 64 bits so that s + maxLength below cannot wrap when finalizedTo is UINT32_MAX.
        const uint64_t F = finalizedTo;
        if (F <= maxLength) {
            begin = end = 0;
            return false;
        }
        begin = end = uint32_t(F);
        // Inactive positions at the front can never begin a region, so they are dropped for good,
        // but only below the final end.
        while (!activity.empty() && activity.begin()->first < F && activity.begin()->second <= threshold)
            activity.erase(activity.begin());
        if (activity.empty() || activity.begin()->first >= F) return false;
        const uint64_t s = activity.begin()->first;
        begin = uint32_t(s);
        // A region is given only once maxLength positions from its start are final; until then the
        // caller sees its start with an empty range.
        if (F < s + maxLength) {
            end = uint32_t(s);
            return false;
        }
        auto it = std::next(activity.begin());
        uint64_t e = s + 1, cut = 0;
        double best = DBL_MAX;
        while (it != activity.end() && it->first == e && it->second > threshold && e < s + maxLength) {
            const double a = e < s + 2 ? 0.0 : activity.at(uint32_t(e - 2)), b = activity.at(uint32_t(e - 1));
            // A cut at e makes e - 1 the last position of the region. That position must be
            // strictly below its left neighbour, not above its right one and no higher than the
            // best dip so far; the equality with best lets the later of two equal dips win.
            if (e >= s + minLength && b <= best && b <= it->second && b < a) {
                cut = e;
                best = b;
            }
            ++e;
            ++it;
        }
        if (e == s + maxLength && cut) {
            const double x = activity.at(uint32_t(e - 1)), y = activity.at(uint32_t(e - 2));
            // The loop stops before it can judge the last position of the window, so that is done
            // here: the full length stands only if this position is itself a dip no higher than
            // the best one. Otherwise the region goes back to the cut.
            const bool full = it != activity.end() && it->first == e && best >= x && it->second >= x && x < y;
            if (!full) e = cut;
        }
        end = uint32_t(e);
        activity.erase(activity.begin(), activity.lower_bound(end));
        return true;
    }
};

TEST(ActivityTrack, SameRegionsAsAnOrderedMap) {
    std::mt19937 rng(17);
    for (int round = 0; round < 60; ++round) {
        const int32_t half = round % 4 == 0 ? 0 : int32_t(1 + rng() % 50);
        const double sigma = round % 5 == 1 ? 0.3 : 2.0 + rng() % 20;
        ActivityTrack t(half, sigma, round % 3 ? 1e-5 : 0.0);
        MapTrack m;
        m.kernel = t.kernel;
        // Under a negative threshold even a touched position with activity 0 is active, so only
        // gaps and maxLength end a region.
        t.threshold = m.threshold = round % 7 == 3 ? -0.01 : 0.0005 * (1 + rng() % 8);
        t.spreadToExtent = m.spreadToExtent = rng() % 2;
        t.reset(int32_t(rng() % 200));
        m.start = t.start;
        const uint32_t minLength = 10 + rng() % 60, maxLength = minLength + rng() % 300;
        uint32_t pos = uint32_t(t.start);
        for (int step = 0; step < 40; ++step) {
            const uint32_t n = 1 + rng() % 120;
            std::vector<double> v(n);
            std::vector<int32_t> w(n);
            for (uint32_t k = 0; k < n; ++k) {
                // About three values in four are zero, and the powers of two spread the others
                // over several magnitudes, so that gaps and dips both occur.
                v[k] = rng() % 4 ? 0.0 : std::ldexp(double(rng() % 1000), -int(rng() % 14));
                w[k] = rng() % 10 == 0 ? int32_t(rng() % 150) - 20 : 0;
            }
            t.addSpread(pos, pos + n, v.data(), round % 2 ? w.data() : nullptr);
            m.addSpread(pos, pos + n, v.data(), round % 2 ? w.data() : nullptr);
            pos += n;
            uint32_t b1, e1, b2, e2;
            bool r1, r2;
            // The loop body also runs for the false answer, so the begin and end given with it are
            // compared too.
            do {
                r1 = t.nextRegion(b1, e1, minLength, maxLength);
                r2 = m.nextRegion(b2, e2, minLength, maxLength);
                ASSERT_EQ(r1, r2) << round << " " << step;
                ASSERT_EQ(Region(b1, e1), Region(b2, e2)) << round << " " << step;
            } while (r1);
        }
        const uint32_t last = pos - rng() % 50;
        t.discardFrom(last);
        m.discardFrom(last);
        std::vector<Region> want;
        uint32_t b, e;
        while (m.nextRegion(b, e, minLength, maxLength)) want.emplace_back(b, e);
        EXPECT_EQ(regions(t, minLength, maxLength), want) << round;
    }
}

}  // namespace
