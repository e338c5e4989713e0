// Splitting clusters into UMI families: tag reading, the strand-suffix
// decision, exact grouping and design-based correction.
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/UmiTestClusters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::multiset<std::string>;

TEST(UmiTags, TextValuesOnly)
{
    TestReads reads;
    BAMRead* plain = reads.add({.name = "a", .aux = auxText("RX", "ACGT-1")});
    BAMRead* empty = reads.add({.name = "b", .aux = auxText("RX", "")});
    BAMRead* none = reads.add({.name = "c"});
    // A raw one-byte integer tag: the two name letters, the type letter C and the value 7.
    std::string numeric = {'R', 'X', 'C', 7};
    BAMRead* number = reads.add({.name = "d", .aux = numeric});
    EXPECT_STREQ(getUmi(plain, "RX", "Dedup"), "ACGT-1");
    EXPECT_EQ(getUmi(none, "RX", "Dedup"), nullptr);
    EXPECT_EQ(tag_last_digit(plain, "RX", "Dedup"), 1);
    // An empty value gives -1, the same answer as a missing tag, so the caller cannot tell the two
    // apart here.
    EXPECT_EQ(tag_last_digit(empty, "RX", "Dedup"), -1);
    EXPECT_EQ(tag_last_digit(none, "RX", "Dedup"), -1);
    EXPECT_EQ(tag_last_digit(plain, "XY", "Dedup"), -1);
    // A tag of a numeric type is an error and not treated as absent; the message carries the
    // caller's label, the tag, the value and the read name.
    std::string err = errorOf([&] { getUmi(number, "RX", "Dedup"); });
    EXPECT_NE(err.find("Dedup: Invalid RX tag value 7 in read d"), std::string::npos) << err;
    EXPECT_NE(errorOf([&] { tag_last_digit(number, "RX", "Dedup"); }), "");
}

TEST(UmiTags, PrepareDecidesTheStrandSuffixOnce)
{
    struct Case {
        std::vector<std::string> values;   // "" = untagged read
        int32_t flag;                      // -2: error expected
    };
    // Untagged reads are skipped until the first tagged one decides. A hyphen followed by one
    // digit switches the suffix on, while a bare hyphen or a letter after it leaves it off. The
    // digit 3 is refused, and so is "-1", which has no barcode before its suffix. With no tagged
    // read the state stays at -1, undecided.
    const Case cases[] = {
        {{"", "AACC-0", "AACC"}, 1},
        {{"AACC", "AACC-1"}, 0},   // the first tagged value decides for good
        {{"AACC-2"}, 1},
        {{"AC-"}, 0},
        {{"A"}, 0},
        {{"AACC-x"}, 0},
        {{"AACC-3"}, -2},
        {{"-1"}, -2},
        {{""}, -1},
    };
    for (const Case& c : cases) {
        TestReads reads;
        std::vector<Read*> list;
        for (const std::string& v : c.values)
            list.push_back(reads.add({.name = "r", .aux = v.empty() ? "" : auxText("RX", v)}));
        // The decision stays in the model, so each case needs a new one.
        BarcodeECCModelBase model("RX");
        std::string err = errorOf([&] { model.prepare(list, "LocusCollector"); });
        SCOPED_TRACE(c.values.back());
        if (c.flag == -2) {
            EXPECT_NE(err.find("LocusCollector: Invalid RX tag value"), std::string::npos) << err;
            // The flag is already 1 when the value is refused, so a caller that catches the error
            // finds the suffix switched on.
            EXPECT_EQ(model.strandSuffix(), 1);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(model.strandSuffix(), c.flag);
        }
    }
}

TEST(ExactUmiGrouping, FamiliesAreTheExactTexts)
{
    struct Case {
        std::vector<UmiCount> umis;
        std::string molId;
        Texts families;
    };
    // A family's molId is its UMI, a hyphen and the input key, as in AACC-k1, or the UMI alone
    // when the key is empty. Untagged reads form one family whose molId is the input key itself.
    const Case cases[] = {
        {{{"AACC", 2}, {"AACG", 1}}, "k1", {"AACC:2/AACC-k1", "AACG:1/AACG-k1"}},
        {{{"AACC", 2}, {"AACG", 1}}, "", {"AACC:2/AACC", "AACG:1/AACG"}},
        {{{"", 2}, {"AACC", 1}}, "k1", {":2/k1", "AACC:1/AACC-k1"}},   // untagged kept under the input key
        {{{"", 3}}, "k1", {":3/k1"}},
        {{{"GG", 4}}, "k1", {"GG:4/GG-k1"}},
    };
    // One model serves all the cases and prepare is not called, so whole tag values are the keys
    // and one grouping must not affect the next.
    BarcodeECCModelBase model("RX");
    for (const Case& c : cases) {
        UmiClusters make;
        SingleReadClusterArray single;
        model.groupSingle(make.single(c.umis, c.molId), single, nullptr, nullptr);
        EXPECT_EQ(familyTexts(single), c.families);
        PairedReadClusterArray paired;
        model.groupPaired(make.paired(c.umis, c.molId), paired, nullptr, nullptr);
        EXPECT_EQ(familyTexts(paired), c.families);
        // Untagged members come first, positions are carried over.
        if (c.umis[0].umi.empty()) {
            EXPECT_EQ(single[0].umi, "");
        }
        for (const PairedReadCluster& p : paired) {
            EXPECT_EQ(p.pos, 1000);
            EXPECT_EQ(p.posEnd, 1300);
        }
    }
}

TEST(ExactUmiGrouping, StrandSuffixesAreLeftOutOfTheKey)
{
    UmiClusters make;
    PairedReadCluster in = make.paired({{"AACC-0", 2}, {"AACC-1", 1}, {"AACG-1", 1}});
    BarcodeECCModelBase model("RX");
    std::vector<Read*> first = {in.reads[0].first};
    // One read is enough to switch the suffix on. AACC-0 twice and AACC-1 once then fall into one
    // family of 3.
    model.prepare(first, "Dedup");
    PairedReadClusterArray out;
    model.groupPaired(in, out, nullptr, nullptr);
    EXPECT_EQ(familyTexts(out), (Texts{"AACC:3/AACC-key", "AACG:1/AACG-key"}));

    // Without the suffix flag the whole value is the key.
    BarcodeECCModelBase plain("RX");
    // out still holds the two families of the first grouping; clearing it makes the size below
    // count the second one alone. That has three, for AACC-0, AACC-1 and AACG-1.
    out.clear();
    plain.groupPaired(in, out, nullptr, nullptr);
    EXPECT_EQ(out.size(), 3u);
}

TEST(DesignUmis, LoadRefusesCloseOrMixedDesigns)
{
    BarcodeECCModelWithDesign close("RX");
    testing::internal::CaptureStderr();
    // The two designs differ in one base, so a read could lie as near to one as to the other.
    // After the refusal correct returns its input, even for AACCGA, which is one base from both.
    EXPECT_FALSE(close.loadDesign({"AACCGG", "AACCGT"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ed_min = 1\n");
    EXPECT_STREQ(close.correct("AACCGA"), "AACCGA");

    BarcodeECCModelWithDesign mixed("RX");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mixed.loadDesign({"AACCGG", "AACCG"}));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");

    BarcodeECCModelWithDesign none("RX");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(none.loadDesign({}));
    // With no pair to compare, the minimum distance keeps its start value, the largest int32, and
    // the load succeeds.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ed_min = 2147483647\n");
}

TEST(DesignUmis, VariantsMapToTheirDesignSharedOnesToTheEarlier)
{
    BarcodeECCModelWithDesign model("RX");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(model.loadDesign({"AACC", "AAGG"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ed_min = 2\n");
    // A value one substitution away from a design maps to it, and an N counts as a substitution.
    // The designs are only 2 apart, so AACG and AAGC are each one away from both, and the order of
    // the design list settles them.
    const char* cases[][2] = {
        {"AACC", "AACC"}, {"TACC", "AACC"}, {"AANC", "AACC"}, {"AAGG", "AAGG"}, {"AAGT", "AAGG"},
        {"AACG", "AACC"},   // one away from both: the earlier design
        {"AAGC", "AACC"},   // likewise
        {"TTTT", "TTTT"},   // far from both: unchanged
    };
    for (const auto& [observed, design] : cases)
        EXPECT_STREQ(model.correct(observed), design) << observed;

    std::string buffer;
    // Each half is corrected by itself and the strand suffix is kept.
    EXPECT_STREQ(model.correctDual("TACC-AAGT-1", buffer), "AACC-AAGG-1");
    const char* unchanged = "AACC-AAGG-0";
    // This compares addresses: when nothing changes, the input pointer itself comes back and not a
    // copy in buffer.
    EXPECT_EQ(model.correctDual(unchanged, buffer), unchanged);
    // Halves longer than any fixed buffer still work.
    std::string longValue = std::string(70, 'T') + "-TACC";
    EXPECT_EQ(std::string(model.correctDual(longValue.c_str(), buffer)), std::string(70, 'T') + "-AACC");

    // Grouping corrects before keying.
    UmiClusters make;
    SingleReadClusterArray out;
    // TACC becomes AACC and joins its two reads, giving 3; AAGT becomes AAGG, a family named by a
    // UMI that no read carried.
    model.groupSingle(make.single({{"AACC", 2}, {"TACC", 1}, {"AAGT", 1}}), out, nullptr, nullptr);
    EXPECT_EQ(familyTexts(out), (Texts{"AACC:3/AACC-key", "AAGG:1/AAGG-key"}));
}

TEST(DesignUmis, TableFromCountsKeepsTheBarcodesAboveTheLargestJump)
{
    BarcodeECCModelWithDesign model("RX");
    testing::internal::CaptureStderr();
    // In falling order the counts are 1000, 900, 9 and 4. The largest jump lies after index 1, so
    // k_min is 1, cnt is the first count below it, and AACC and GGTT become the designs. They
    // differ in all four bases, hence ed_min 4.
    ASSERT_TRUE(model.buildDesignTable({{1000, "AACC"}, {4, "TTTT"}, {900, "GGTT"}, {9, "AACG"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "k_min = 1 cnt = 9\ned_min = 4\n");
    EXPECT_STREQ(model.correct("AACG"), "AACC");
    EXPECT_STREQ(model.correct("TTTT"), "TTTT");   // below the jump: not a design

    BarcodeECCModelWithDesign single("RX");
    testing::internal::CaptureStderr();
    // A single count has no jump, shown by k_min -1, and the entry is kept as a design.
    EXPECT_TRUE(single.buildDesignTable({{5, "AACC"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "k_min = -1 cnt = 0\ned_min = 2147483647\n");
    EXPECT_STREQ(single.correct("AACG"), "AACC");   // the one entry is the design
}

}  // namespace
