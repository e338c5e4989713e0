// Down-sampling of a region's reads before assembly: coverage kept at every
// position, mates kept together, the start bins and their shared cap, the
// exact shuffle, mate rescue and the median depth.
#include "algo/assembler/AssemblerBase.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads and their plain clips; the reads live as long as the fixture.
struct Reads {
    std::deque<Read> reads;
    std::deque<std::string> names;
    std::vector<ReadClip> clips;

    // A read aligned to [start, end) whose clip covers the same span.
    void add(const std::string& name, uint32_t start, uint32_t end) {
        names.push_back(name);
        Read& r = reads.emplace_back();
        r.qname = names.back().c_str();
        r.pos = start;
        r.end = end;
        ReadClip c;
        c.read = &r;
        c.refStart = start;
        c.refEnd = end;
        clips.push_back(c);
    }
    void addMany(const std::string& prefix, int n, uint32_t start, uint32_t end) {
        for (int i = 0; i < n; ++i) add(prefix + std::to_string(names.size()), start, end);
    }
};

std::vector<std::string> namesOf(const std::vector<ReadClip>& clips) {
    std::vector<std::string> out;
    for (const ReadClip& c : clips) out.push_back(c.read->qname);
    return out;
}

std::vector<bool> flags(const Reads& r, GenomeLoc region, int target, bool pairAware) {
    std::vector<bool> f = {true, false};   // resized by the call
    AssemblerBase::downSample2(r.clips, f, region, target, pairAware);
    EXPECT_EQ(f.size(), r.clips.size());
    return f;
}

int count(const std::vector<bool>& f) { return int(std::count(f.begin(), f.end(), true)); }

TEST(DownSample2, KeepsEverythingWhenNothingIsDeep) {
    Reads r;
    r.addMany("a", 6, 100, 150);
    r.addMany("b", 6, 140, 200);
    struct Case {
        const char* what;
        GenomeLoc region;
        int target;
    };
    const Case cases[] = {
        {"no more reads than the target", {100, 200, "c"}, 12},
        {"negative target", {100, 200, "c"}, -1},
        {"empty region", {150, 150, "c"}, 2},
        {"reversed region", {180, 120, "c"}, 2},
        {"no position deeper than the target", {100, 200, "c"}, 11},
        {"region away from the reads", {300, 400, "c"}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(count(flags(r, c.region, c.target, false)), 12) << c.what;
}

TEST(DownSample2, ShallowPositionsChooseFirst) {
    // Positions of depth 8 keep all their reads; the deep middle then takes
    // only what it still lacks.
    Reads r;
    r.addMany("left", 8, 0, 45);
    r.addMany("mid", 30, 40, 60);
    r.addMany("right", 8, 55, 100);
    std::vector<bool> f = flags(r, {0, 100, "c"}, 10, false);
    EXPECT_EQ(count(f), 26);
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(f[i] && f[38 + i]) << i;
}

TEST(DownSample2, EveryPositionKeepsItsShareAndTheChoiceRepeats) {
    std::mt19937 rng(23);
    for (int round = 0; round < 40; ++round) {
        Reads r;
        const uint32_t lo = 1000, hi = 1000 + 50 + rng() % 400;
        for (int i = 0, n = 20 + int(rng() % 300); i < n; ++i) {
            const uint32_t s = 900 + rng() % (hi - 850), len = 1 + rng() % 150;
            r.add("r" + std::to_string(rng() % (n / 2 + 1)), s, s + len);
        }
        const int target = int(rng() % 40);
        const bool pairs = round % 2;
        const GenomeLoc region{int32_t(lo), int32_t(hi), "c"};
        std::vector<bool> f = flags(r, region, target, pairs);
        EXPECT_EQ(flags(r, region, target, pairs), f);
        std::vector<int> depth(hi - lo, 0), kept(hi - lo, 0);
        for (size_t i = 0; i < r.clips.size(); ++i)
            for (uint32_t p = std::max(lo, r.clips[i].refStart); p < std::min(hi, r.clips[i].refEnd); ++p) {
                ++depth[p - lo];
                kept[p - lo] += f[i];
            }
        for (uint32_t p = 0; p < hi - lo; ++p) ASSERT_GE(kept[p], std::min(depth[p], target)) << round << " " << p;
        if (!pairs && count(f) < int(r.clips.size())) {
            for (size_t i = 0; i < r.clips.size(); ++i) {
                const bool outside = r.clips[i].refEnd <= lo || r.clips[i].refStart >= hi;
                EXPECT_FALSE(outside && f[i]) << "outside the region";
            }
        }
    }
}

TEST(DownSample2, MatesComeTogether) {
    // Names pair up in order: the 1st and 2nd read of a name, then the 3rd and 4th.
    Reads r;
    for (int i = 0; i < 4; ++i) r.add("q", 10, 20);
    r.add("z", 10, 20);
    r.add("z", 500, 520);   // outside the region: kept only as a mate
    for (int round = 0; round < 2; ++round) {
        std::vector<bool> f = flags(r, {0, 100, "c"}, 1, true);
        const bool first = f[0] && f[1], second = f[2] && f[3], zed = f[4] && f[5];
        // Two reads even when both cover the one deep position of target 1.
        EXPECT_EQ(count(f), 2);
        EXPECT_TRUE(first || second || zed);
        EXPECT_EQ(f[0], f[1]);
        EXPECT_EQ(f[2], f[3]);
        EXPECT_EQ(f[4], f[5]);
    }
    std::vector<ReadClip> sampled = {r.clips[0]};
    AssemblerBase::downSampleReads(r.clips, sampled, {0, 100, "c"}, 1, true);
    EXPECT_EQ(sampled.size(), 3u) << "appended after what was there";
}

// Reads starting at minStart + bin, counts per bin.
Reads binned(const std::vector<int>& counts, uint32_t minStart, uint32_t len) {
    Reads r;
    for (size_t b = 0; b < counts.size(); ++b)
        for (int i = 0; i < counts[b]; ++i) r.add("b" + std::to_string(b) + "_" + std::to_string(i), minStart + uint32_t(b),
                                                   minStart + uint32_t(b) + len);
    return r;
}

std::map<char, int> perBin(const std::vector<ReadClip>& out) {
    std::map<char, int> n;
    for (const ReadClip& c : out) ++n[c.read->qname[1]];
    return n;
}

TEST(DownSampleByStart, BinsShareTheTarget) {
    struct Case {
        const char* what;
        std::vector<int> counts;
        int32_t regionEnd;   // from minStart
        int factor;
        std::map<char, int> kept;
    };
    const Case cases[] = {
        // 33 reads, target 16: the two sparse bins keep all, the others 6 each.
        {"water-filling", {1, 2, 10, 20}, 4, 2, {{'0', 1}, {'1', 2}, {'2', 6}, {'3', 6}}},
        {"even cap", {10, 10}, 2, 2, {{'0', 5}, {'1', 5}}},
        // Starts at or after the region end share the last bin.
        {"late starts", {4, 4, 4, 4}, 2, 2, {{'0', 4}, {'1', 2}, {'3', 2}}},
        // A region ending before every start: one bin keeps the target.
        {"region before the reads", {6, 6}, -5, 3, {{'0', 2}, {'1', 2}}},
    };
    for (const Case& c : cases) {
        Reads r = binned(c.counts, 1000, 100);
        std::vector<ReadClip> out(3);   // cleared by the call
        int median = -7;
        AssemblerBase::downSampleByStart(r.clips, out, {900, 1000 + c.regionEnd, "c"}, c.factor, median, {1050, 1051},
                                         false);
        EXPECT_EQ(perBin(out), c.kept) << c.what;
        int total = 0;
        for (auto& [bin, n] : c.kept) total += n;
        EXPECT_EQ(median, total) << c.what;
    }
}

TEST(DownSampleByStart, NothingDroppedLeavesTheMedian) {
    Reads r = binned({3, 3}, 50, 10);
    for (int factor : {1, 0, -4}) {
        std::vector<ReadClip> out;
        int median = -7;
        AssemblerBase::downSampleByStart(r.clips, out, {0, 100, "c"}, factor, median, {50, 60}, true);
        EXPECT_EQ(namesOf(out), namesOf(r.clips)) << factor;
        EXPECT_EQ(median, -7) << factor;
    }
    std::vector<ReadClip> out(2);
    int median = -7;
    AssemblerBase::downSampleByStart({}, out, {0, 100, "c"}, 2, median, {50, 60}, false);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(median, -7);
}

TEST(DownSampleByStart, ShuffleDrawsCarryFromBinToBin) {
    // Two bins of three with a cap of one: the generator (seed 1, x 48271 mod
    // 2^31 - 1) keeps the third read of the first bin and the second of the next.
    Reads r = binned({3, 3}, 200, 10);
    std::vector<ReadClip> out;
    int median = 0;
    for (int call = 0; call < 2; ++call) {
        AssemblerBase::downSampleByStart(r.clips, out, {0, 202, "c"}, 3, median, {200, 210}, false);
        EXPECT_EQ(namesOf(out), (std::vector<std::string>{"b0_2", "b1_1"})) << call;
    }
}

TEST(DownSampleByStart, MateRescueAndMedianDepth) {
    Reads r;
    // Six pairs whose first reads start at 100..105 and whose mates start far
    // right, spread over the depth window.
    for (uint32_t i = 0; i < 6; ++i) r.add("p" + std::to_string(i), 100 + i, 150 + i);
    for (uint32_t i = 0; i < 6; ++i) r.add("p" + std::to_string(i), 300 + 10 * i, 400);
    std::vector<ReadClip> out;
    int median = -1;
    // Region end 106 puts every mate into the last start bin with read p5.
    AssemblerBase::downSampleByStart(r.clips, out, {0, 106, "c"}, 2, median, {300, 400}, true);
    std::vector<std::string> names = namesOf(out);
    ASSERT_FALSE(names.empty());
    // Every kept name comes back with both reads, in input order.
    std::vector<std::string> expected;
    for (const ReadClip& c : r.clips)
        if (std::count(names.begin(), names.end(), c.read->qname)) expected.push_back(c.read->qname);
    EXPECT_EQ(names, expected);
    for (const std::string& n : names) EXPECT_EQ(std::count(names.begin(), names.end(), n), 2) << n;

    // Depth over [300, 400) of the kept mates, by alignment span; the median
    // is the middle of the sorted depths.
    std::vector<int> depth(100, 0);
    for (const ReadClip& c : out)
        for (uint32_t p = std::max(300u, c.read->pos); p < std::min(400u, c.read->end); ++p) ++depth[p - 300];
    std::sort(depth.begin(), depth.end());
    EXPECT_EQ(median, depth[50]);
    EXPECT_GT(median, 0);

    AssemblerBase::downSampleByStart(r.clips, out, {0, 106, "c"}, 2, median, {300, 300}, true);
    EXPECT_EQ(median, 0) << "an empty window has no depth";
}

}  // namespace
