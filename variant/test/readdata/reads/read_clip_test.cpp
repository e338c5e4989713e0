// Read clips: plain, trimmed and site clips over hand-made CIGARs, edge
// padding, the accessors with padding and mate caps, and the clip order.
// The property check against pysam is in read_geometry_test.cpp.
#include "readdata/reads/ReadClip.h"

#include "read_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The part of a ReadClip that the tables below compare: the half-open base range within the read
// and the half-open reference range it covers. The defaulted equality compares the ranges even
// when any is false, so an absent clip has to have all its numbers zero to equal kNone.
struct Span {
    bool any;
    int32_t readStart, readEnd;
    Locus refStart, refEnd;
    bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Span& s)
{
    if (!s.any)
        return o << "none";
    return o << "[" << s.readStart << "," << s.readEnd << ") ref [" << s.refStart << "," << s.refEnd << ")";
}

// Copies nothing from the clip when any is false, so a comparison with kNone does not depend on
// what a builder that returned false left in it.
Span span(bool any, const ReadClip& c) { return any ? Span{true, c.readStart, c.readEnd, c.refStart, c.refEnd} : Span{false, 0, 0, 0, 0}; }
const Span kNone{false, 0, 0, 0, 0};

// Lets a table spell qualities along the read: "116" gives 5, 5, 30. The pattern needs as many
// digits as the CIGAR has read bases.
std::vector<uint8_t> quals(const std::string& pattern)
{
    // One digit per base: its quality / 5 ('6' = 30, '1' = 5).
    std::vector<uint8_t> q;
    for (char c : pattern)
        q.push_back((uint8_t)((c - '0') * 5));
    return q;
}

// Runs makeReadClips on a single read and reduces the result to a Span; an empty list becomes
// kNone. The clip points at the read, which is freed on return, so only the numbers may leave this
// function.
Span trimmed(const ReadSpec& spec, Locus begin, Locus end, uint8_t minQuality, uint32_t options)
{
    auto r = buildRead(spec);
    std::vector<ReadClip> clips;
    makeReadClips(begin, end, minQuality, {r.get()}, clips, options);
    EXPECT_LE(clips.size(), 1u);
    return span(!clips.empty(), clips.empty() ? ReadClip{} : clips[0]);
}

}  // namespace

TEST(ReadClip, PlainClips)
{
    // Each read is placed at 100. Soft-clipped bases count in the read range but not in the
    // reference range: 5S20M cut to [100, 110) gives 5 + 10 = 15 bases over 10 positions. An
    // insertion at 110 in 10M2I10M falls to both neighbouring windows: [105, 110) ends at read
    // base 12 and [110, 115) begins at read base 10, so bases 10 and 11 are in both clips.
    struct Case {
        const char* cigar;
        Locus begin, end;
        Span want;
    } cases[] = {
        // A leading soft clip belongs to a window starting at the read.
        {"5S20M", 100, 110, {true, 0, 15, 100, 110}},
        {"5S20M", 105, 110, {true, 10, 15, 105, 110}},
        // A window beginning inside a deletion starts after it.
        {"10M5D10M", 112, 130, {true, 10, 20, 115, 125}},
        {"10M5D10M", 111, 114, kNone},
        // A window ending at a deletion's end stops before the deletion.
        {"10M5D10M", 100, 115, {true, 0, 10, 100, 110}},
        {"10M5D10M", 100, 112, {true, 0, 10, 100, 110}},
        // Insertions at either window edge belong to the clip.
        {"10M2I10M", 110, 115, {true, 10, 17, 110, 115}},
        {"10M2I10M", 105, 110, {true, 5, 12, 105, 110}},
        // A trailing soft clip belongs when the window reaches the read's end.
        {"20M4S", 110, 300, {true, 10, 24, 110, 120}},
        {"20M4S", 110, 119, {true, 10, 19, 110, 119}},
        {"20M", 120, 130, kNone},
        {"20M", 90, 100, kNone},
    };
    for (const Case& c : cases) {
        auto r = buildRead({c.cigar, 100});
        ReadClip clip;
        EXPECT_EQ(span(r->getClipAlignment(c.begin, c.end, clip), clip), c.want) << c.cigar << " " << c.begin;
    }
    // Every builder starts from the same defaults.
    auto r = buildRead({"20M", 100});
    ReadClip clip;
    ASSERT_TRUE(r->getClipAlignment(100, 110, clip));
    EXPECT_EQ(clip.read, r.get());
    EXPECT_EQ(clip.mate, nullptr);
    EXPECT_EQ(std::make_tuple(clip.agreeCap, clip.disagreeCap, clip.bibdCap, clip.leftPad, clip.rightPad),
              std::make_tuple(20, 0, 255, 0, 0));
    // alignStart and alignEnd describe the whole aligned read, not the cut: the window stops at
    // 110 but alignEnd stays at 120.
    EXPECT_EQ(std::make_pair(clip.alignStart, clip.alignEnd), std::make_pair(100u, 120u));
}

TEST(ReadClip, TrimmedClips)
{
    // SAM flag bits: 0x1 paired, 0x10 this read on the reverse strand, 0x20 its mate on the
    // reverse strand. Each constant therefore describes one side of a facing pair.
    const uint16_t fwdPair = 0x1 | 0x20, revPair = 0x1 | 0x10;
    // Unlike the plain clips, soft clips here take reference positions, running outward from the
    // aligned part: 10S50M at 100 starts at 90. With 10S20M at 4 the first base would lie at -6,
    // so six bases go and read base 6 lands on position 0. In the forward adapter case an insert
    // of 60 keeps 60 bases counted from the first soft-clipped one, hence 95 to 155 rather than
    // 100 to 160.
    struct Case {
        const char* what;
        ReadSpec spec;
        Locus begin, end;
        uint8_t minQuality;
        uint32_t options;
        Span want;
    } cases[] = {
        {"low-quality ends dropped", {"20M", 100, "r", 0, -1, 0, "", quals("11166666666666666611")}, 0, 1000, 10, 0,
         {true, 3, 18, 103, 118}},
        {"all below the minimum", {"5M", 100, "r", 0, -1, 0, "", quals("11111")}, 0, 1000, 10, 0, kNone},
        {"soft clips used", {"10S50M", 100}, 0, 1000, 0, 0, {true, 0, 60, 90, 150}},
        {"soft clips never used", {"10S50M", 100}, 0, 1000, 0, CLIP_NO_SOFTCLIP, {true, 10, 60, 100, 150}},
        {"window inside the soft clip", {"10S50M", 100}, 95, 98, 0, 0, {true, 5, 8, 95, 98}},
        {"window begins in a deletion", {"10M5D10M", 100}, 112, 130, 0, 0, {true, 10, 20, 115, 125}},
        // The bases before position 0 are dropped; the others keep their positions.
        {"soft clip before position 0", {"10S20M", 4}, 0, 100, 0, 0, {true, 6, 30, 0, 24}},
        {"soft clip before position 0, window at 2", {"10S20M", 4}, 2, 100, 0, 0, {true, 8, 30, 2, 24}},
        // Kept bases inside the leading soft clip: shifted to end at pos, unless option 4.
        {"shifted", {"10S20M", 100, "r", 0, -1, 0, "", quals("666661111111111111111111111111")}, 0, 1000, 10, 0,
         {true, 0, 5, 95, 100}},
        {"not shifted", {"10S20M", 100, "r", 0, -1, 0, "", quals("666661111111111111111111111111")}, 0, 1000, 10,
         CLIP_NO_SHIFT, {true, 0, 5, 90, 95}},
        // Facing pairs with option 2: adapter trimming.
        {"forward, isize 60", {"5S70M", 100, "r", fwdPair, 110, 60}, 0, 1000, 0, CLIP_PAIRED_ALIGNED,
         {true, 0, 60, 95, 155}},
        {"reverse, mate inside", {"50M", 100, "r", revPair, 110, -40}, 0, 1000, 0, CLIP_PAIRED_ALIGNED,
         {true, 10, 50, 110, 150}},
        {"reverse, mate beyond: aligned span", {"5S50M4S", 100, "r", revPair, 200, -150}, 0, 1000, 0,
         CLIP_PAIRED_ALIGNED, {true, 5, 55, 100, 150}},
        {"same strands: aligned span", {"5S50M", 100, "r", 0x1, 300, 250}, 0, 1000, 0, CLIP_PAIRED_ALIGNED,
         {true, 5, 55, 100, 150}},
        {"unpaired: soft clips used", {"5S50M", 100}, 0, 1000, 0, CLIP_PAIRED_ALIGNED, {true, 0, 55, 95, 150}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimmed(c.spec, c.begin, c.end, c.minQuality, c.options), c.want) << c.what;

    // Span has no alignment bounds, so the shifted read is built again to look at them. Its five
    // kept bases lay at [90, 95) and move by 5 to end at 100; the aligned span moves by the same
    // 5, from [100, 120) to [105, 125).
    auto shifted = buildRead({"10S20M", 100, "r", 0, -1, 0, "", quals("666661111111111111111111111111")});
    std::vector<ReadClip> clips;
    makeReadClips(0, 1000, 10, {shifted.get()}, clips, 0);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(std::make_pair(clips[0].alignStart, clips[0].alignEnd), std::make_pair(105u, 125u));
}

TEST(ReadClip, ClipToWindow)
{
    const uint16_t fwdPair = 0x1 | 0x20;
    // pad widens only the reference range: bases 10 to 30 of a read at 100 cover [110, 130),
    // reported as [105, 135) with pad 5. It also decides how near the site must be for a soft clip
    // to stay: with the aligned part of 40M10S ending at 140 and pad 5, site 138 keeps the ten
    // clipped bases and site 120 drops them. Insertions at the read's ends push the range outward
    // by their length, so 2I20M at 100 starts at 98.
    struct Case {
        const char* what;
        ReadSpec spec;
        Locus lo, hi, site;
        int32_t pad;
        Span want;
    } cases[] = {
        {"inside the read", {"50M", 100}, 110, 130, 120, 5, {true, 10, 30, 105, 135}},
        {"trailing soft clip dropped away from the site", {"40M10S", 100}, 90, 200, 120, 5, {true, 0, 40, 95, 145}},
        {"trailing soft clip kept near the site", {"40M10S", 100}, 90, 200, 138, 5, {true, 0, 50, 95, 155}},
        {"leading soft clip dropped away from the site", {"10S40M", 100}, 95, 200, 96, 2, {true, 10, 50, 98, 142}},
        {"leading soft clip kept near the site", {"10S40M", 100}, 95, 200, 99, 2, {true, 5, 50, 93, 142}},
        {"leading insertion lowers the start", {"2I20M", 100}, 0, 1000, 500, 0, {true, 0, 22, 98, 120}},
        {"trailing insertion raises the end", {"20M3I", 100}, 0, 1000, 500, 0, {true, 0, 23, 100, 123}},
        {"quality trim", {"30M", 100, "r", 0, -1, 0, "", quals("444666666666666666666666664444")}, 0, 1000, 500, 0,
         {true, 3, 26, 103, 126}},
        {"all at most the minimum", {"5M", 100, "r", 0, -1, 0, "", quals("44444")}, 0, 1000, 500, 0, kNone},
        {"adapter read-through", {"50M", 100, "r", fwdPair, 110, 30}, 0, 1000, 500, 0, {true, 0, 30, 100, 130}},
    };
    for (const Case& c : cases) {
        auto r = buildRead(c.spec);
        ReadClip clip;
        // The 20 is the minimum quality, and a base at the ends must exceed it to be kept: digit
        // '4' is exactly 20 and is trimmed.
        bool any = r->clipToWindow(c.lo, c.hi, c.site, c.pad, 20, clip);
        EXPECT_EQ(span(any, clip), c.want) << c.what;
    }
}

TEST(ReadClip, PaddingAndAccessors)
{
    // BI is passed as a raw BAM tag: two-letter name, type Z, one character per base and a closing
    // NUL.
    std::string bases(50, 'C');
    std::string bi = std::string("BIZ") + std::string(50, '@') + '\0';
    auto r = buildRead({"50M", 100, "r", 0, -1, 0, bases, {}, bi});
    auto plain = buildRead({"50M", 200, "p"});
    std::vector<ReadClip> clips;
    makeReadClipsPlain(120, 130, {r.get()}, clips);
    ASSERT_EQ(clips.size(), 1u);

    // Padding only where the read goes on for min_distance bases.
    struct Case {
        // The read goes on for 20 bases on either side of [120, 130). A side gets the smaller of
        // maxPad and what remains, so 300 yields 20, but nothing when less than minDistance
        // remains: 25 yields 0. A window starting at 100 has no bases to its left and so no left
        // pad.
        Locus begin, end;
        int32_t minDistance, maxPad;
        uint8_t left, right;
    } cases[] = {{120, 130, 5, 8, 8, 8}, {120, 130, 5, 300, 20, 20}, {120, 130, 25, 8, 0, 0}, {100, 130, 5, 8, 0, 8}};
    for (const Case& c : cases) {
        // The clip is rebuilt for each case because adjustClipPads changes it in place. Checking
        // clips[0] relies on the builder replacing the list, not appending to it.
        makeReadClipsPlain(c.begin, c.end, {r.get()}, clips);
        adjustClipPads(c.begin, c.end, clips, c.minDistance, c.maxPad);
        EXPECT_EQ(std::make_pair(clips[0].leftPad, clips[0].rightPad), std::make_pair(c.left, c.right)) << c.begin;
    }

    makeReadClipsPlain(120, 130, {r.get()}, clips);
    adjustClipPads(120, 130, clips, 5, 3);
    // This reference is good only until clips is rebuilt; the unpadded checks further down index
    // the list afresh.
    const ReadClip& c = clips[0];
    int32_t s, e;
    c.paddedRange(s, e);
    // The clip's read range 20 to 30, widened by 3 at each end.
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(17, 33));
    uint8_t buf[64];
    char text[64];
    // The read is all C, also under the pads, so the Z's show that pad bases are filled in and not
    // taken from the read.
    EXPECT_EQ(std::string((const char*)ReadClip::getBases(buf, c), 16), "ZZZ" + std::string(10, 'C') + "ZZZ");
    // Both calls have to return the same buffer for the two pointers to form a range.
    EXPECT_EQ(std::vector<uint8_t>(ReadClip::getQuals(buf, c), ReadClip::getQuals(buf, c) + 16),
              std::vector<uint8_t>({127, 127, 127, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 127, 127, 127}));
    // Pads are not uniform here: the one touching the clip differs from the two further out, and
    // the right side mirrors the left.
    EXPECT_EQ(std::string(ReadClip::getBIQuals(text, c), 16),
              "\xa0\xa0'" + std::string(10, '@') + "'\xa0\xa0");
    // Without BI: 'N' for every base, pads as before.
    EXPECT_EQ(std::string(ReadClip::getBDQuals(text, c), 16), "\xa0\xa0'" + std::string(10, 'N') + "'\xa0\xa0");
    // A base index past the read's 50 bases must end the process; 125 would make sense only as a
    // reference position.
    EXPECT_DEATH(r->clipGetQual(c, 125), "");

    // Unpadded: pointers into the read.
    makeReadClipsPlain(120, 130, {r.get(), plain.get()}, clips);
    // With no pads and no mate nothing is copied: the result points at read base 120 - 100 = 20
    // and buf stays unused, so it lives only as long as the read.
    EXPECT_EQ(ReadClip::getBases(buf, clips[0]), r->getBases() + 20);
    EXPECT_EQ(ReadClip::getQuals(buf, clips[0]), r->getQuals() + 20);
    EXPECT_EQ(ReadClip::getBIQuals(text, clips[0]), r->getBI() + 20);
    EXPECT_EQ(std::string(ReadClip::getBDQuals(text, clips[0]), 10), std::string(10, 'N'));
}

TEST(ReadClip, MateCapsOnQualities)
{
    // Overlap [120, 150): the mate differs at reference 125 and 140; the
    // read's quality at 130 is already below the cap.
    std::string a(50, 'A'), b(50, 'A');
    // b starts at reference 120 and a at 100, so these two differences fall on bases 25 and 40 of
    // the first read.
    b[125 - 120] = 'C';
    b[140 - 120] = 'G';
    std::vector<uint8_t> qa(50, 30);
    qa[130 - 100] = 10;
    std::string bi = std::string("BIZ") + std::string(50, 'a') + '\0';
    auto x = buildRead({"50M", 100, "p", 0x1 | 0x20, 120, 70, a, qa, bi});
    auto y = buildRead({"50M", 120, "p", 0x1 | 0x10, 100, -70, b});
    std::vector<ReadClip> clips;
    makeReadClipsPlain(0, 1000, {x.get(), y.get()}, clips);
    // The arguments become agreeCap 20, disagreeCap 0 and bibdCap 30.
    resolveMateOverlaps(clips, 20, 0, 30);
    // mate points into the same vector, so adding, removing or sorting clips after this step would
    // break the link.
    ASSERT_EQ(clips[0].mate, &clips[1]);
    uint8_t buf[64];
    const uint8_t* q = ReadClip::getQuals(buf, clips[0]);
    for (int32_t i = 0; i < 50; ++i) {
        // Bases before 20 lie outside the overlap and keep 30. Inside it a cap can only lower:
        // base 30 stays at 10, agreeing bases drop from 30 to 20, differing ones to 0.
        uint8_t want = i < 20 ? 30 : i == 25 || i == 40 ? 0 : i == 30 ? 10 : 20;
        EXPECT_EQ(q[i], want) << i;
        EXPECT_EQ(x->clipGetQual(clips[0], i), want) << i;
    }
    // BI capped at bibdCap + 33 inside the overlap only.
    char text[64];
    std::string capped(ReadClip::getBIQuals(text, clips[0]), 50);
    EXPECT_EQ(capped, std::string(20, 'a') + std::string(30, (char)(30 + 33)));
    // 222 + 33 is 255, the largest value of a byte, so no BI character can exceed the cap and the
    // read's own string comes back without a copy.
    clips[0].bibdCap = 222;
    EXPECT_EQ(ReadClip::getBIQuals(text, clips[0]), x->getBI());
}

// Clips are ordered by position, then forward before reverse strand, then name. Each read is given
// out of that order.
TEST(ReadClip, OrderAndMateIndexes)
{
    auto rev = buildRead({"20M", 100, "a", 0x10});
    auto fwdB = buildRead({"20M", 100, "b"});
    auto fwdA = buildRead({"20M", 100, "a"});
    auto earlier = buildRead({"20M", 90, "c"});
    auto mateA = buildRead({"20M", 105, "a", 0x80});
    std::vector<ReadClip> clips;
    std::vector<int32_t> mates;
    // mates holds indexes into the sorted clips, not into the reads passed in, with -1 for a name
    // seen once. Links need not be mutual: the reverse "a" at index 3 points to 1, while 1 points
    // to 4. None of these reads has the paired flag, so linking does not depend on it.
    makeReadClipsWithMates(90, 130, {rev.get(), fwdB.get(), mateA.get(), fwdA.get(), earlier.get()}, clips, mates);
    // Compared by pointer because three of the reads share a name.
    std::vector<const Read*> order;
    for (const ReadClip& c : clips)
        order.push_back(c.read);
    EXPECT_EQ(order, (std::vector<const Read*>{earlier.get(), fwdA.get(), fwdB.get(), rev.get(), mateA.get()}));
    // Three clips named "a": the first ends up linked with the third.
    EXPECT_EQ(mates, (std::vector<int32_t>{-1, 4, -1, 1, 1}));
}
