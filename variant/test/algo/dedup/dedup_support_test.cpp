// The pieces the marking stage keeps beside its engine: the small-string
// store and its counted table, and the raw filter of the far-mate cache.
#include "algo/dedup/LargeSpanRawReadFilter.h"
#include "algo/umi/TagStat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(SmallStringStore, FullBlocksStartNewOnesAndCopiesStayPut)
{
    // Each length passed to add counts the terminating zero, so the first two texts take 8 bytes
    // each and together use up the 16 of the first block.
    SmallStringStore store(16);
    char* a = store.add("abcdefg", 8);
    char* b = store.add("hijklmn", 8);   // exactly fills the block
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(store.blockCount(), 1u);
    char* c = store.add("xyz", 4);         // no room: a new block, not a straddle
    EXPECT_EQ(store.blockCount(), 2u);
    EXPECT_STREQ(a, "abcdefg");
    EXPECT_STREQ(b, "hijklmn");
    EXPECT_STREQ(c, "xyz");
    char* whole = store.add("0123456789abcde", 16);   // a whole block fits an empty one
    EXPECT_STREQ(whole, "0123456789abcde");
    EXPECT_EQ(store.blockCount(), 3u);
    // One byte more than a block can never fit, so add throws. The count after it shows that no
    // new block was started before the refusal.
    EXPECT_THROW(store.add("0123456789abcdef", 17), RuntimeError);
    EXPECT_EQ(store.blockCount(), 3u);

    store.clear();
    EXPECT_EQ(store.blockCount(), 0u);
    // Clearing a store that is already empty has to be harmless, and the store must still take new
    // text afterwards.
    store.clear();
    EXPECT_STREQ(store.add("q", 2), "q");
    EXPECT_EQ(store.blockCount(), 1u);
}

TEST(SmallStringStore, AbsorbedBlocksOutliveTheGiver)
{
    SmallStringStore keeper(32);
    // Takes 5 of the 32 bytes. The pointer is kept because the last check measures from it where
    // the next text lands.
    char* own = keeper.add("mine", 5);
    std::vector<char*> given;
    {
        SmallStringStore giver(8);
        // With blocks of 8, "aa" takes 3 bytes, "bbbbbb" needs 7 and finds 5 left, and "cc" needs
        // 3 and finds 1. That makes three blocks, four with the keeper's own.
        for (const char* t : {"aa", "bbbbbb", "cc"})
            given.push_back(giver.add(t, std::strlen(t) + 1));
        keeper.absorb(giver);
        // The giver must let go of its blocks, because its destructor runs at the end of this
        // scope and the texts are read after it.
        EXPECT_EQ(giver.blockCount(), 0u);
    }
    EXPECT_EQ(keeper.blockCount(), 4u);
    EXPECT_STREQ(given[0], "aa");
    EXPECT_STREQ(given[1], "bbbbbb");
    EXPECT_STREQ(given[2], "cc");
    // The block being filled stays the keeper's own.
    char* next = keeper.add("more", 5);
    EXPECT_EQ(next, own + 5);
}

TEST(TagStat, CountsByContentAndHashes131)
{
    EXPECT_EQ(TagStat::hash(""), 0u);
    // The hash multiplies by 131 before adding the next byte: 'r' is 114 and '1' is 49, which
    // gives 14983.
    EXPECT_EQ(TagStat::hash("r1"), 114u * 131 + 49);
    // Bytes count as unsigned. A sign-extended 0xff would be -1 and wrap to a huge value.
    EXPECT_EQ(TagStat::hash("\xff"), 255u);

    TagStat stat;
    std::string barcode = "ACGT";
    stat.count(barcode.c_str());
    barcode[0] = 'T';   // the table keeps its own copy
    stat.count("ACGT", 4);
    stat.count("TTTT");
    ASSERT_NE(stat.find("ACGT"), nullptr);
    EXPECT_EQ(stat.find("ACGT")->second, 5);
    EXPECT_EQ(stat.find("TTTT")->second, 1);
    // This is what the caller's buffer reads now. Finding it would mean that the table had stored
    // the pointer and not the text.
    EXPECT_EQ(stat.find("TCGT"), nullptr);
    EXPECT_EQ(stat.size(), 2u);
}

TEST(TagStat, MergedEntriesStillReadTheGiversTexts)
{
    TagStat stage;
    stage.count("AAAA", 2);
    {
        TagStat engine;
        engine.count("AAAA", 3);
        engine.count("CCCC", 7);
        stage.merge(engine);
        EXPECT_EQ(engine.size(), 0u);
        EXPECT_EQ(engine.blockCount(), 0u);
    }
    std::map<std::string, int64_t> seen;
    // The engine is gone by now, so the CCCC key is readable only if merge also took over the
    // blocks that hold the texts.
    for (const auto& [text, n] : stage)
        seen[text] = n;
    EXPECT_EQ(seen, (std::map<std::string, int64_t>{{"AAAA", 5}, {"CCCC", 7}}));
}

// A record with the given flag and template length, reverse when flag says so.
variant::bam1_t* record(uint16_t flag, int32_t isize)
{
    variant::bam1_t* b = variant::bam1_init();
    // A BAM CIGAR word keeps the length above the low four bits and the operation in them.
    // Operation 0 is M, so this is 100M.
    uint32_t cigar = 100 << 4;
    std::string bases(100, 'A');
    std::vector<uint8_t> quals(100, 30);
    if (variant::bam1_build(b, "r", 1, flag, 0, 1000, 0, 60, 1, &cigar, 0, 1000 + isize, isize, 100, bases.data(),
                            quals.data(), 0, nullptr) != 0)
        throw std::runtime_error("record");
    return b;
}

TEST(LargeSpanRawReadFilter, KeepsPrimaryMappedPairsSpanningTheThreshold)
{
    struct Case {
        const char* name;
        uint16_t flag;
        // INT32_MIN has no positive counterpart in 32 bits, so a filter that simply negated the
        // length would get the last case wrong.
        int32_t isize;
        bool kept;
    } cases[] = {
        {"forward first mate at the threshold", 0x41 | 0x20, 20000, true},
        {"one base short", 0x41 | 0x20, 19999, false},
        {"its reverse mate", 0x81 | 0x10, -20000, true},
        {"reverse mate one base short", 0x81 | 0x10, -19999, false},
        {"forward with the mate before it", 0x41, -30000, false},
        {"reverse with a positive length", 0x91, 30000, false},
        {"unpaired", 0x0, 30000, false},
        {"unmapped", 0x45, 30000, false},
        {"mate unmapped", 0x49, 30000, false},
        {"secondary", 0x141, 30000, false},
        {"supplementary", 0x841, 30000, false},
        {"smallest length on the reverse strand", 0x91, INT32_MIN, true},
    };
    LargeSpanRawReadFilter filter;
    EXPECT_EQ(filter.name(), "LargeSpanRawReadFilter");
    std::unique_ptr<RawReadFilter> copy(filter.clone());
    EXPECT_EQ(copy->name(), "LargeSpanRawReadFilter");
    EXPECT_TRUE(copy->setOptions("anything"));
    EXPECT_TRUE(copy->init(nullptr));
    for (const Case& k : cases) {
        variant::bam1_t* b = record(k.flag, k.isize);
        // A kept record comes back as the same pointer. The second argument differs between the
        // two calls and must not change the verdict.
        EXPECT_EQ(filter.apply(b, 3) == b, k.kept) << k.name;
        EXPECT_EQ(copy->apply(b, 0) == b, k.kept) << k.name << " (clone)";
        variant::bam1_destroy(b);
    }
    LargeSpanRawReadFilter small(100);
    // A length of 150 passes the threshold of 100 but falls far short of the default 20000, so it
    // is kept only if clone carries the threshold along.
    variant::bam1_t* b = record(0x61, 150);
    EXPECT_EQ(std::unique_ptr<RawReadFilter>(small.clone())->apply(b, 0), b);
    variant::bam1_destroy(b);
}

}  // namespace
