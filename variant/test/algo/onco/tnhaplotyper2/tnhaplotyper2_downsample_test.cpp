// TNhaplotyper2 contamination downsampling on hand-made reads: which reads
// of a site each sample loses, the draws of the default selection, the
// assignment margin and the pass-through when no fraction is set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

namespace {

using Engine = TNhaplotyper2Base::Engine;

constexpr int32_t kTumor = 0, kNormal = 1;

// Reads of one site: tumor (sample 0) and normal (sample 1), REF and ALT
// columns, every read with flag bits 0x7 unless told otherwise.
struct Site {
    Site()
    {
        groups[0].sampleIndex = kTumor;
        groups[1].sampleIndex = kNormal;
    }
    void add(int allele, int sample = kTumor, int32_t flag = 7)
    {
        addRow(allele == 0 ? -0.1 : -5, allele == 1 ? -0.1 : -5, sample, flag);
    }
    void addRow(double ref, double alt, int sample = kTumor, int32_t flag = 7)
    {
        ReadSpec s;
        s.cigar = "50M";
        s.pos = 100;
        s.name = "r" + std::to_string(reads.size());
        reads.push_back(buildRead(s));
        reads.back()->readGroup = &groups[sample];
        ReadClip c;
        c.read = reads.back().get();
        c.readEnd = 50;
        c.refStart = 100;
        c.refEnd = 150;
        clips.push_back(c);
        matrix.push_back(ref);
        matrix.push_back(alt);
        flags.push_back(flag);
    }
    void run(double tumorFraction, double normalFraction, int mode, int32_t debug = 0)
    {
        TNhaplotyper2Base::Param p;
        p.init();
        p.tumor_contamination_frac = tumorFraction;
        p.normal_contamination_frac = normalFraction;
        p.contamination_downsample_mode = mode;
        Engine::SampleNames names{kTumor, kNormal, "TUMOR", "NORMAL"};
        Engine::applyContaminationDownsampling(p, names, clips, matrix, {{"A", 0}, {"T", 1}}, debug, flags);
    }
    bool kept(size_t i) const { return (flags[i] & CLIP_PASS_CONTAMINATION) != 0; }
    std::vector<size_t> removed() const
    {
        std::vector<size_t> out;
        for (size_t i = 0; i < flags.size(); ++i)
            if ((flags[i] & 7) == 7 && !kept(i))
                out.push_back(i);
        return out;
    }

    ReadGroup groups[2];
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> matrix;
    std::vector<int32_t> flags;
};

TEST(TNhaplotyper2Downsampling, RemovesTheReadsThatLeaveTheCleanestCounts)
{
    struct Case {
        const char* name;
        int ref, alt;
        double fraction;
        int mode;
        int removedRef, removedAlt;
    };
    // 14/1 at 0.1: t = 1, h = 0, so only a single allele can lose its read:
    // dropping the ALT read scores 0 against 1. 8/7 at 0.1: one REF read
    // makes the counts equal. 90/10 at 0.1: t = 10, the ten ALT reads go
    // (score 0 against 10). 20/8 at 0.2: t = 5, the five from the ALT score
    // 3, a pair 6, five REF 7.
    const std::vector<Case> cases = {
        {"15 reads, single ALT", 14, 1, 0.1, 1, 0, 1},
        {"15 reads, near balance", 8, 7, 0.1, 1, 1, 0},
        {"REF 90 ALT 10", 90, 10, 0.1, 1, 0, 10},
        {"REF 90 ALT 10 mode 0", 90, 10, 0.1, 0, 0, 10},
        {"REF 20 ALT 8", 20, 8, 0.2, 1, 0, 5},
        {"below one read", 5, 4, 0.1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site s;
        for (int i = 0; i < c.ref + c.alt; ++i)
            s.add(i < c.ref ? 0 : 1);
        s.run(c.fraction, 0, c.mode);
        int ref = 0, alt = 0;
        for (size_t i : s.removed())
            ++((int)i < c.ref ? ref : alt);
        EXPECT_EQ(ref, c.removedRef);
        EXPECT_EQ(alt, c.removedAlt);
    }
}

TEST(TNhaplotyper2Downsampling, ModeZeroRemovesTheFirstReadsOfTheAllele)
{
    Site s;
    for (int i = 0; i < 28; ++i)
        s.add(i % 3 == 0 && i < 24 ? 1 : 0);
    s.run(0.2, 0, 0);
    EXPECT_EQ(s.removed(), (std::vector<size_t>{0, 3, 6, 9, 12}));
}

TEST(TNhaplotyper2Downsampling, DefaultDrawsWrapAndKeepTheDividendsSign)
{
    struct Case {
        int32_t count, toRemove;
        std::vector<int32_t> draws;   // one per read until nothing is left to remove
    };
    const std::vector<Case> cases = {
        {2, 1, {1, 0}},
        {3, 1, {-2}},   // 32719 x (3 x 32719 + 2) wraps to a negative x
        {5, 2, {4, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        int32_t state = downsampleSeed(c.count, c.toRemove), toRemove = c.toRemove;
        std::vector<int32_t> draws;
        for (int32_t remaining = c.count; remaining > 0 && toRemove > 0; --remaining) {
            state = downsampleNext(state, remaining);
            draws.push_back(state);
            if (state < toRemove)
                --toRemove;
        }
        EXPECT_EQ(draws, c.draws);
    }
}

TEST(TNhaplotyper2Downsampling, DefaultSelectionFollowsTheDraws)
{
    // REF 8 and ALT 2 at 0.1: dropping one ALT read scores 1 against 2; the
    // ALT allele's draws for 2 reads and 1 to remove are 1 then 0, so the
    // second ALT read is the one removed.
    Site s;
    for (int i = 0; i < 10; ++i)
        s.add(i < 8 ? 0 : 1);
    s.run(0.1, 0, 1);
    EXPECT_EQ(s.removed(), (std::vector<size_t>{9}));
    Site again;
    for (int i = 0; i < 10; ++i)
        again.add(i < 8 ? 0 : 1);
    again.run(0.1, 0, 1);
    EXPECT_EQ(again.flags, s.flags) << "the same reads always give the same selection";
}

TEST(TNhaplotyper2Downsampling, AMarginOfExactlyPointTwoLeavesTheReadUnassigned)
{
    // REF 3 and ALT 1 at 0.5 take two REF reads; had the tied read counted
    // for REF (4/1), one REF and the ALT read would go instead.
    Site s;
    for (int i = 0; i < 4; ++i)
        s.add(i < 3 ? 0 : 1);
    s.addRow(0, -0.2);   // best beats second by exactly 0.2
    s.run(0.5, 0, 0);
    EXPECT_EQ(s.removed(), (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(s.kept(4));
}

TEST(TNhaplotyper2Downsampling, EachSampleUsesItsOwnFraction)
{
    Site s;
    for (int i = 0; i < 10; ++i)
        s.add(i < 9 ? 0 : 1, kTumor);
    for (int i = 0; i < 10; ++i)
        s.add(i < 9 ? 0 : 1, kNormal);
    s.add(0, kTumor, 3);   // not at the site: never marked
    s.run(0, 0.1, 1);
    EXPECT_EQ(s.removed(), (std::vector<size_t>{19})) << "only the normal's ALT read goes";
    EXPECT_FALSE(s.kept(20));
}

TEST(TNhaplotyper2Downsampling, WithoutFractionsEveryReadAtTheSitePasses)
{
    Site s;
    for (int i = 0; i < 6; ++i)
        s.add(i % 2, i < 3 ? kTumor : kNormal);
    s.add(0, kTumor, 5);
    testing::internal::CaptureStderr();
    s.run(0, 0, 1, 0x100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "read filtered by contamination downsample\n");
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(s.kept(i)) << i;
    EXPECT_FALSE(s.kept(6));
}

TEST(TNhaplotyper2Downsampling, DebugListsTheReadsFilteredOut)
{
    Site s;
    for (int i = 0; i < 10; ++i)
        s.add(i < 9 ? 0 : 1, kNormal);
    testing::internal::CaptureStderr();
    s.run(0, 0.1, 1, 0x100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("contaminationDownsampling for sample NORMAL with frac 0.100000 nAllele=2\n"
                       "reads for allele A*\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("totalValidRead 10 numReadsToRemove 1\nAllele:\tA*\tT\ncounts:\t9\t1\ntarget:\t9\t0\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("read filtered by contamination downsample\nR9 r9\t101\t50\t50M\tN\n"), std::string::npos)
        << err;
}

} // namespace
