// Clip trimming of the haplotype callers: homopolymer-error trimming (run
// length, mismatch count, quality threshold, strand, protected alleles) and
// large-indel trimming (insertions split, soft clips cut, mate links kept).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/ClipTrimming.h"
#include "readdata/reads/read_test_util.h"

namespace {

// 40 bases without runs, a run of n C's, then bases without runs.
std::string runReference(int n)
{
    std::string ref;
    for (int i = 0; i < 10; ++i)
        ref += "ACGT";
    ref += std::string((size_t)n, 'C');
    for (int i = 0; i < 15; ++i)
        ref += "AGTC";
    return ref;
}

struct Reads {
    // A read of 60M at pos with the reference's bases, mismatches at the
    // listed positions (quality mismatchQual there).
    Read* add(const std::string& ref, int32_t pos, bool reverse, const std::vector<int>& mismatches,
              uint8_t mismatchQual = 30)
    {
        ReadSpec s;
        s.cigar = "60M";
        s.pos = pos;
        s.flag = reverse ? 0x10 : 0;
        s.name = "r" + std::to_string(owned.size());
        s.bases = ref.substr((size_t)pos, 60);
        s.quals.assign(60, 30);
        for (int m : mismatches) {
            char& b = s.bases[(size_t)(m - pos)];
            b = b == 'A' ? 'G' : 'A';
            s.quals[(size_t)(m - pos)] = mismatchQual;
        }
        owned.push_back(buildRead(s));
        reads.push_back(owned.back().get());
        return reads.back();
    }
    Read* add(const ReadSpec& s)
    {
        owned.push_back(buildRead(s));
        reads.push_back(owned.back().get());
        return reads.back();
    }
    std::vector<ReadClip> clips(Locus b, Locus e) const
    {
        std::vector<ReadClip> out;
        makeReadClips(b, e, 0, reads, out, 0);
        return out;
    }
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
};

struct StrCase {
    const char* name;
    int run;                  // homopolymer length
    bool reverse;
    int mismatches;           // after the run (forward) or before it (reverse)
    int minMismatches;        // 3 before assembly, 5 before calling
    uint8_t mismatchQual;     // minimum quality is 20
    bool protectedAllele;     // an allele in the part that would go
    bool cut;
};

TEST(ClipStrErrors, CutsAfterHomopolymerRuns)
{
    const StrCase cases[] = {
        {"run of 9 never triggers", 9, false, 5, 3, 30, false, false},
        {"run of 10 does", 10, false, 5, 3, 30, false, true},
        {"two mismatches kept before assembly", 10, false, 2, 3, 30, false, false},
        {"two mismatches kept before calling", 10, false, 2, 5, 30, false, false},
        {"five mismatches cut before calling", 10, false, 5, 5, 30, false, true},
        {"mismatches at the quality threshold do not count", 10, false, 5, 3, 20, false, false},
        {"one above it does", 10, false, 5, 3, 21, false, true},
        {"an allele protects the read", 10, false, 5, 3, 30, true, false},
        {"reverse read cut before the run", 10, true, 5, 3, 30, false, true},
        {"reverse read protected", 10, true, 5, 3, 30, true, false},
    };
    for (const StrCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ref = runReference(c.run);
        const int runBegin = 40, runEnd = 40 + c.run;
        std::vector<int> at;
        for (int i = 0; i < c.mismatches; ++i)
            at.push_back(c.reverse ? runBegin - 3 - 3 * i : runEnd + 3 + 3 * i);
        Reads reads;
        const int32_t pos = c.reverse ? 15 : 30;
        reads.add(ref, pos, c.reverse, at, c.mismatchQual);
        std::vector<ReadClip> clips = reads.clips(0, (Locus)ref.size());
        ASSERT_EQ(clips.size(), 1u);
        const ReadClip before = clips[0];
        VarMap alleles;
        if (c.protectedAllele)
            alleles[(Locus)(c.reverse ? runBegin - 10 : runEnd + 10)];
        const int32_t changed = clipStrErrors(clips, c.minMismatches, 20, ref.data(), 0, (Locus)ref.size(),
                                              c.protectedAllele ? &alleles : nullptr);
        EXPECT_EQ(changed, c.cut ? 1 : 0);
        if (!c.cut) {
            EXPECT_EQ(clips[0].readStart, before.readStart);
            EXPECT_EQ(clips[0].readEnd, before.readEnd);
        } else if (c.reverse) {
            // The start moves past the last mismatch before the run.
            const int last = runBegin - 3;
            EXPECT_EQ(clips[0].refStart, (Locus)(last + 1));
            EXPECT_EQ(clips[0].readStart, last + 1 - pos);
            EXPECT_EQ(clips[0].refEnd, before.refEnd);
        } else {
            // The end moves to the first mismatch after the run.
            const int first = runEnd + 3;
            EXPECT_EQ(clips[0].refEnd, (Locus)first);
            EXPECT_EQ(clips[0].readEnd, first - pos);
            EXPECT_EQ(clips[0].refStart, before.refStart);
        }
    }
}

// The trimmed clips are in clip order again.
TEST(ClipStrErrors, ChangedClipsAreSortedAgain)
{
    const std::string ref = runReference(12);
    Reads reads;
    reads.add(ref, 20, true, {30, 32, 34, 36});   // starts after its last mismatch, at 37
    reads.add(ref, 25, false, {});
    std::vector<ReadClip> clips = reads.clips(0, (Locus)ref.size());
    ASSERT_EQ(clipStrErrors(clips, 3, 20, ref.data(), 0, (Locus)ref.size(), nullptr), 1);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].refStart, 25u);
    EXPECT_EQ(clips[1].refStart, 37u);
}

TEST(TrimLargeIndels, InsertionsSplitAndSoftClipsCut)
{
    struct Case {
        const char* cigar;
        int32_t pos;
        // Expected clips: read offsets and reference span each.
        std::vector<std::array<int64_t, 4>> clips;
    };
    const Case cases[] = {
        // c = 25: a 60-base insertion splits 25 bases into it and 25 before its end.
        {"30M60I30M", 100, {{0, 55, 100, 130}, {65, 120, 130, 160}}},
        // 50 bases is not more than 2c.
        {"30M50I30M", 100, {{0, 110, 100, 160}}},
        // A 40-base soft clip keeps its 25 bases next to the alignment.
        {"40S60M", 100, {{15, 100, 75, 160}}},
        {"60M40S", 100, {{0, 85, 100, 185}}},
        {"20S60M", 100, {{0, 80, 80, 160}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        Reads reads;
        ReadSpec s;
        s.cigar = c.cigar;
        s.pos = c.pos;
        reads.add(s);
        std::vector<ReadClip> clips = reads.clips(0, 1000);
        ASSERT_EQ(clips.size(), 1u);
        trimLargeIndels(clips, 0, 1000, 25);
        ASSERT_EQ(clips.size(), c.clips.size());
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(clips[i].readStart, c.clips[i][0]) << i;
            EXPECT_EQ(clips[i].readEnd, c.clips[i][1]) << i;
            EXPECT_EQ(clips[i].refStart, (Locus)c.clips[i][2]) << i;
            EXPECT_EQ(clips[i].refEnd, (Locus)c.clips[i][3]) << i;
        }
    }
}

// Mates keep pointing at each other inside the re-sorted vector, and a
// trimmed mate is joined again over its new bounds.
TEST(TrimLargeIndels, MateLinksFollowTheClips)
{
    Reads reads;
    ReadSpec a;
    a.cigar = "40S60M";
    a.pos = 100;
    a.name = "pair";
    a.flag = 0x1 | 0x20;
    a.mpos = 120;
    a.isize = 80;
    ReadSpec b = a;
    b.cigar = "60M";
    b.pos = 120;
    b.flag = 0x1 | 0x10;
    b.mpos = 100;
    b.isize = -80;
    ReadSpec other;
    other.cigar = "60M";
    other.pos = 70;
    other.name = "other";
    reads.add(a);
    reads.add(b);
    reads.add(other);
    std::vector<ReadClip> clips = reads.clips(0, 1000);
    resolveMateOverlaps(clips, 20, 0, 255);
    ASSERT_EQ(trimLargeIndels(clips, 0, 1000, 25), 1);
    ASSERT_EQ(clips.size(), 3u);
    size_t x = 3, y = 3;
    for (size_t i = 0; i < clips.size(); ++i) {
        if (std::string(clips[i].read->qname) != "pair")
            continue;
        (x == 3 ? x : y) = i;
    }
    ASSERT_LT(y, 3u);
    EXPECT_EQ(clips[x].mate, &clips[y]);
    EXPECT_EQ(clips[y].mate, &clips[x]);
    EXPECT_GT(clips[x].overlapLen, 0);
    for (const ReadClip& c : clips) {
        if (std::string(c.read->qname) == "other") {
            EXPECT_EQ(c.mate, nullptr);
        }
    }
}

} // namespace

// Soft-clipped bases further than the reach from the alignment leave the
// clips; a clip left with none is dropped; the rest are sorted again.
TEST(SoftClipReach, ClipsKeepTheirSoftClipsNearTheAlignment)
{
    struct Case {
        const char* what;
        ReadSpec read;
        Locus windowBegin, windowEnd;
        std::vector<std::array<int32_t, 4>> clips;   // read start, read end, reference start, end
    } cases[] = {
        {"a long leading soft clip", {"120S30M", 300}, 0, 1000, {{20, 150, 200, 330}}},
        {"a long trailing soft clip", {"30M120S", 100}, 0, 1000, {{0, 130, 100, 230}}},
        {"soft clips within reach", {"10S50M40S", 100}, 0, 1000, {{0, 100, 90, 190}}},
        {"a window on the far soft-clipped bases", {"120S30M", 300}, 150, 195, {}},
        {"a window reaching the near ones", {"120S30M", 300}, 150, 210, {{20, 30, 200, 210}}},
    };
    for (const Case& c : cases) {
        Reads reads;
        reads.add(c.read);
        std::vector<ReadClip> clips = reads.clips(c.windowBegin, c.windowEnd);
        limitSoftClips(clips, 100);
        std::vector<std::array<int32_t, 4>> got;
        for (const ReadClip& clip : clips)
            got.push_back({clip.readStart, clip.readEnd, (int32_t)clip.refStart, (int32_t)clip.refEnd});
        EXPECT_EQ(got, c.clips) << c.what;
    }
    Reads two;
    two.add({"150M", 190, "b"});
    two.add({"120S30M", 300, "a"});
    std::vector<ReadClip> clips = two.clips(0, 1000);
    ASSERT_EQ(clips[0].read->pos, 300u);
    limitSoftClips(clips, 100);
    EXPECT_EQ(clips[0].read->pos, 190u);
}
