// Mate overlaps of read clips: candidates and links within one clip list,
// the position-based and CIGAR-based overlap measures, and whole-read mate
// clips appended by name.
#include "readdata/reads/ReadClip.h"

#include "read_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const uint16_t kFwd = 0x1 | 0x20, kRev = 0x1 | 0x10;

struct Link {
    int32_t offset, length;
    bool operator==(const Link&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Link& l) { return o << "{" << l.offset << "," << l.length << "}"; }

Link link(const ReadClip& c) { return {c.overlapOffset, c.overlapLen}; }

ReadClip plainClip(Read& r, Locus begin, Locus end)
{
    ReadClip c;
    EXPECT_TRUE(r.getClipAlignment(begin, end, c));
    return c;
}

}  // namespace

TEST(ReadOverlap, LinksWithinOneClipList)
{
    auto a = buildRead({"50M", 100, "p", kFwd, 120, 70});
    auto b = buildRead({"50M", 120, "p", kRev, 100, -70});
    std::vector<ReadClip> clips;
    makeReadClipsPlain(0, 1000, {b.get(), a.get()}, clips);
    resolveMateOverlaps(clips, 25, 3, 40);
    ASSERT_EQ(clips[0].read, a.get());
    EXPECT_EQ(clips[0].mate, &clips[1]);
    EXPECT_EQ(clips[1].mate, &clips[0]);
    EXPECT_EQ(link(clips[0]), (Link{20, 30}));
    EXPECT_EQ(link(clips[1]), (Link{0, 30}));
    for (const ReadClip& c : clips)
        EXPECT_EQ(std::make_tuple(c.agreeCap, c.disagreeCap, c.bibdCap), std::make_tuple(25, 3, 40));

    // Not candidates: no mate position, or a mate starting at or past the clip's end.
    struct Case {
        const char* what;
        ReadSpec x, y;
    } cases[] = {
        {"mates touching", {"50M", 100, "q", kFwd, 150, 100}, {"50M", 150, "q", kRev, 100, -100}},
        {"no mate position", {"50M", 100, "q", 0x1, -1, 0}, {"50M", 120, "q", 0x1, -1, 0}},
        {"mate beyond the clip", {"50M", 100, "q", kFwd, 160, 110}, {"50M", 120, "q", kRev, 100, -70}},
    };
    for (const Case& c : cases) {
        auto x = buildRead(c.x), y = buildRead(c.y);
        makeReadClipsPlain(0, 1000, {x.get(), y.get()}, clips);
        resolveMateOverlaps(clips, 20, 0, 255);
        for (const ReadClip& clip : clips)
            EXPECT_EQ(clip.mate, nullptr) << c.what;
    }
    // A pair whose clips share no position is never joined.
    auto x = buildRead({"50M", 100, "q"}), y = buildRead({"50M", 150, "q"});
    ReadClip cx = plainClip(*x, 0, 1000), cy = plainClip(*y, 0, 1000);
    EXPECT_FALSE(joinMateClips(cx, cy, 20, 0, 255));
    EXPECT_FALSE(joinMateClips(cy, cx, 20, 0, 255));
    EXPECT_EQ(cx.mate, nullptr);

    // Three clips of one name: the first two join, the third waits.
    auto t1 = buildRead({"50M", 100, "t", kFwd, 110, 60});
    auto t2 = buildRead({"50M", 110, "t", kRev, 100, -60});
    auto t3 = buildRead({"50M", 115, "t", kFwd | 0x800, 100, 0});
    makeReadClipsPlain(0, 1000, {t1.get(), t2.get(), t3.get()}, clips);
    resolveMateOverlaps(clips, 20, 0, 255);
    EXPECT_EQ(clips[0].mate, &clips[1]);
    EXPECT_EQ(clips[2].mate, nullptr);
}

TEST(ReadOverlap, PositionBasedMeasure)
{
    struct Case {
        const char* what;
        ReadSpec x, y;
        bool extended;   // clip x with its soft clips
        Link wantX, wantY;
    } cases[] = {
        {"plain", {"50M", 100}, {"50M", 120}, false, {20, 30}, {0, 30}},
        {"same start", {"50M", 100}, {"30M", 100}, false, {0, 30}, {0, 30}},
        // The offset inside x follows its CIGAR.
        {"insertion before the mate's start", {"10M5I35M", 100}, {"50M", 120}, false, {25, 25}, {0, 25}},
        {"deletion before the mate's start", {"10M5D40M", 100}, {"50M", 120}, false, {15, 35}, {0, 35}},
        // The mate starts in x's leading soft clip region.
        {"mate in the soft clip", {"10S40M", 100}, {"50M", 95}, true, {5, 45}, {0, 45}},
        // The mate starts in x's trailing soft clip region.
        {"mate in the trailing soft clip", {"40M10S", 100}, {"50M", 145}, true, {45, 5}, {0, 5}},
    };
    for (const Case& c : cases) {
        auto x = buildRead(c.x), y = buildRead(c.y);
        std::vector<ReadClip> xs;
        makeReadClips(0, 1000, 0, {x.get()}, xs, c.extended ? 0 : (int)CLIP_NO_SOFTCLIP);
        ASSERT_EQ(xs.size(), 1u);
        ReadClip cy = plainClip(*y, 0, 1000);
        // The order of the arguments does not matter.
        for (bool swapped : {false, true}) {
            ReadClip cx = xs[0], cy2 = cy;
            ASSERT_TRUE(swapped ? joinMateClips(cy2, cx, 20, 0, 255) : joinMateClips(cx, cy2, 20, 0, 255)) << c.what;
            EXPECT_EQ(link(cx), c.wantX) << c.what;
            EXPECT_EQ(link(cy2), c.wantY) << c.what;
            EXPECT_EQ(cx.mate, &cy2);
        }
    }
}

TEST(ReadOverlap, CigarBasedMeasureAndMateClipsByName)
{
    // Clip of a in [130, 140); its mate b covers [120, 170).
    auto a = buildRead({"50M", 100, "p", kFwd, 120, 70});
    auto b = buildRead({"50M", 120, "p", kRev, 100, -70});
    ReadClip ca = plainClip(*a, 130, 140);
    std::vector<ReadClip> clips = {ca}, mates;
    resolveMateOverlapsByName(clips, {a.get(), b.get()}, mates, 20, 0, 255);
    ASSERT_EQ(mates.size(), 1u);
    EXPECT_EQ(mates[0].read, b.get());
    EXPECT_EQ(std::make_tuple(mates[0].readStart, mates[0].readEnd, mates[0].refStart, mates[0].refEnd),
              std::make_tuple(0, 50, 0u, 0u));
    EXPECT_EQ(std::make_pair(mates[0].alignStart, mates[0].alignEnd), std::make_pair(120u, 170u));
    EXPECT_EQ(clips[0].mate, &mates[0]);
    EXPECT_EQ(mates[0].mate, &clips[0]);
    EXPECT_EQ(link(clips[0]), (Link{0, 10}));
    EXPECT_EQ(link(mates[0]), (Link{10, 10}));

    // Both reads with clips: two whole-read clips, each clip linked to one;
    // appended entries keep their addresses.
    ReadClip cb = plainClip(*b, 130, 140);
    clips = {ca, cb};
    mates.clear();
    resolveMateOverlapsByName(clips, {b.get(), a.get()}, mates, 20, 0, 255);
    ASSERT_EQ(mates.size(), 2u);
    EXPECT_EQ(clips[0].mate->read, b.get());
    EXPECT_EQ(clips[1].mate->read, a.get());
    EXPECT_EQ(clips[0].mate->mate, &clips[0]);
    EXPECT_EQ(clips[1].mate->mate, &clips[1]);
    EXPECT_EQ(link(clips[1]), (Link{0, 10}));

    struct Case {
        const char* what;
        ReadSpec x, y;
        bool joined;
        Link wantX, wantY;
    } cases[] = {
        {"whole reads", {"50M", 100}, {"50M", 120}, true, {20, 30}, {0, 30}},
        // A trailing soft clip is not part of the overlap.
        {"trailing soft clip", {"40M10S", 100}, {"50M", 120}, true, {20, 20}, {0, 20}},
        {"insertion in x", {"10M5I35M", 100}, {"50M", 120}, true, {25, 25}, {0, 25}},
        {"touching", {"50M", 100}, {"50M", 150}, false, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        auto x = buildRead(c.x), y = buildRead(c.y);
        std::vector<ReadClip> one = {plainClip(*x, 0, 1000)}, two = {plainClip(*y, 0, 1000)};
        EXPECT_EQ(joinMateClipsByCigar(one[0], two[0], 20, 0, 255), c.joined) << c.what;
        EXPECT_EQ(link(one[0]), c.wantX) << c.what;
        EXPECT_EQ(link(two[0]), c.wantY) << c.what;
    }

    // Reads without a clip, unpaired names and non-candidates append nothing.
    auto lone = buildRead({"50M", 100, "lone", kFwd, 300, 250});
    clips = {plainClip(*lone, 100, 120)};
    mates.clear();
    resolveMateOverlapsByName(clips, {lone.get(), a.get()}, mates, 20, 0, 255);
    EXPECT_TRUE(mates.empty());
    EXPECT_EQ(clips[0].mate, nullptr);
}

// Mate pairs moved out of read lists.
TEST(ReadMatePairs, ExtractFromLists)
{
    auto a1 = buildRead({"50M", 100, "a", kFwd, 120, 70});
    auto b1 = buildRead({"50M", 110, "b", kFwd, 400, 340});    // mate beyond its end
    auto c1 = buildRead({"50M", 115, "c", 0x0, -1, 0});         // not paired
    auto a2 = buildRead({"50M", 120, "a", kRev, 100, -70});
    auto b2 = buildRead({"50M", 400, "b", kRev, 110, -340});
    auto a3 = buildRead({"50M", 130, "a", kFwd, 140, 60});
    auto a4 = buildRead({"50M", 140, "a", kRev | 0x400, 130, -60});
    using Pairs = std::vector<std::pair<Read*, Read*>>;
    const std::vector<Read*> all = {a1.get(), b1.get(), c1.get(), a2.get(), b2.get(), a3.get(), a4.get()};

    // Overlapping: the mate starts before the read's end; a name pairs again once paired.
    std::vector<Read*> reads = all;
    Pairs pairs;
    extractOverlappingMatePairs(reads, pairs);
    EXPECT_EQ(pairs, (Pairs{{a1.get(), a2.get()}, {a3.get(), a4.get()}}));
    EXPECT_EQ(reads, (std::vector<Read*>{b1.get(), c1.get(), b2.get()}));

    // Ordered: paired reads; b2 starts past b1's end, so b2 waits instead.
    reads = all;
    pairs.clear();
    extractMatePairsOrdered(reads, pairs);
    EXPECT_EQ(pairs, (Pairs{{a1.get(), a2.get()}, {a3.get(), a4.get()}}));
    EXPECT_EQ(reads, (std::vector<Read*>{b1.get(), c1.get(), b2.get()}));

    // By mask: duplicates (0x400) are not candidates; only the first two of a name pair.
    reads = all;
    pairs.clear();
    extractMatePairsByMask(reads, pairs, 0x400);
    EXPECT_EQ(pairs, (Pairs{{a1.get(), a2.get()}, {b1.get(), b2.get()}}));
    EXPECT_EQ(reads, (std::vector<Read*>{c1.get(), a3.get(), a4.get()}));
}

// Primary links: the record at a read's mate position whose mate position is
// the read's, never a supplementary record of the name, whichever records a
// window holds and in whatever order they sort.
TEST(ReadOverlap, PrimaryLinksTakeOnlyTheMate)
{
    const ReadSpec first = {"50M", 100, "t", kFwd, 130, 80}, mate = {"50M", 130, "t", kRev, 100, -80};
    const ReadSpec early = {"30M", 105, "t", kFwd | 0x800, 130, 0}, late = {"30M", 160, "t", kFwd | 0x800, 130, 0};
    struct Case {
        const char* what;
        Locus windowBegin;
        std::vector<ReadSpec> records;
        std::vector<std::pair<int32_t, int32_t>> links;   // {read position, its mate's}; unlinked: -1
    } cases[] = {
        {"a pair", 0, {first, mate}, {{100, 130}, {130, 100}}},
        {"a supplementary record sorting before the mate", 0, {first, early, mate},
         {{100, 130}, {105, -1}, {130, 100}}},
        {"the first read outside the window, a supplementary record inside", 150, {first, late, mate},
         {{130, -1}, {160, -1}}},
        {"mate positions that do not answer", 0, {first, {"50M", 130, "t", kRev, 90, -80}}, {{100, -1}, {130, -1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<BAMRead>> owned;
        std::vector<Read*> reads;
        for (const ReadSpec& s : c.records) {
            owned.push_back(buildRead(s));
            reads.push_back(owned.back().get());
        }
        std::vector<ReadClip> clips;
        makeReadClips(c.windowBegin, 1000, 0, reads, clips, 0);
        resolvePrimaryMateOverlaps(clips, 20, 0, 255);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const ReadClip& clip : clips)
            got.emplace_back((int32_t)clip.read->pos, clip.mate ? (int32_t)clip.mate->read->pos : -1);
        EXPECT_EQ(got, c.links) << c.what;
    }
    // The overlap of a linked pair is the one resolveMateOverlaps measures.
    auto a = buildRead(first), b = buildRead(mate);
    std::vector<ReadClip> clips;
    makeReadClipsPlain(0, 1000, {a.get(), b.get()}, clips);
    resolvePrimaryMateOverlaps(clips, 25, 3, 40);
    EXPECT_EQ(link(clips[0]), (Link{30, 20}));
    EXPECT_EQ(link(clips[1]), (Link{0, 20}));
    EXPECT_EQ(clips[0].agreeCap, 25);
}
