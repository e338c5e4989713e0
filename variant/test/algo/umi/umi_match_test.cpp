// Correction by matching: the grouping rules of each strategy and mode,
// word widths, strand suffixes, refused settings, correction records and
// the segment-key packing.
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "algo/umi/UmiTestClusters.h"
#include "base/thread_coop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::multiset<std::string>;

// Each row lists the mode first, then maxDist and levDist, while the model's constructor takes
// maxDist, levDist, mode. A row starting 10, 1, 0 therefore means mode 10, distance 1 and no indel
// allowance.
struct MatchCase {
    const char* name;
    int32_t mode, maxDist, levDist;
    std::vector<UmiCount> umis;
    Texts families;   // "umi:members"
};

// Cuts each text at its first slash. A text without one is kept whole, because find then returns
// npos. The result is a multiset, so two families with equal text still count as two.
Texts withoutKeys(const Texts& families)
{
    Texts out;
    for (const std::string& f : families)
        out.insert(f.substr(0, f.find('/')));
    return out;
}

// Repeatable pseudo-random bases: the same seed gives the same text on each run, and a shorter
// length gives a prefix of the longer one. The unsigned arithmetic wraps by design, and bits 16
// and 17 of the state pick the base.
std::string kmer(int seed, size_t length)
{
    std::string s;
    uint32_t x = (uint32_t)seed * 2654435761u + 12345;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345;
        s.push_back("ACGT"[(x >> 16) & 3]);
    }
    return s;
}

// The result differs from the input at exactly one position, even when the requested base is
// already there: asking for G where G stands gives A, and asking for A where A stands gives C. The
// index must lie inside the string.
std::string withBase(std::string s, size_t at, char base)
{
    s[at] = s[at] == base ? (base == 'A' ? 'C' : 'A') : base;
    return s;
}

std::vector<MatchCase> matchCases()
{
    std::string u20 = kmer(1, 20);
    std::string u20b = withBase(u20, 19, 'G');
    std::string u10 = kmer(2, 10);
    // Drops the base at index 4, leaving 9 bases, so the two UMIs differ in length and not just by
    // a substitution.
    std::string u10del = u10.substr(0, 4) + u10.substr(5);
    // Counts in the expected texts are sums of members. In the chain case AAAC (3) needs a parent
    // of at least 2*3-1 = 5 and AACC has 10, so all 1+3+10 = 14 end there. With counts 3 and 4 the
    // parent falls short of 5 and both groups stay.
    return {
        {"mode 0: singleton into the larger", 0, 1, 0, {{"AACC", 5}, {"AACG", 1}}, {"AACC:6"}},
        {"mode 0: singleton into the later singleton", 0, 1, 0, {{"AACC", 1}, {"AACG", 1}}, {"AACG:2"}},
        {"mode 10: segment, into the later singleton", 10, 1, 0, {{"AACC", 1}, {"AACG", 1}}, {"AACG:2"}},
        {"mode -10: never into a singleton", -10, 1, 0, {{"AACC", 1}, {"AACG", 1}}, {"AACC:1", "AACG:1"}},
        {"mode -10: into a group of two", -10, 1, 0, {{"AACC", 1}, {"AACG", 2}}, {"AACG:3"}},
        {"singletons only: groups of two stay", 0, 1, 0, {{"AACC", 2}, {"AACG", 5}}, {"AACC:2", "AACG:5"}},
        {"mode 1: chain A -> B -> C ends in C", 1, 1, 0, {{"AAAA", 1}, {"AAAC", 3}, {"AACC", 10}}, {"AACC:14"}},
        {"mode 11: the chain in the segment index", 11, 1, 0, {{"AAAA", 1}, {"AAAC", 3}, {"AACC", 10}},
         {"AACC:14"}},
        {"mode 1: parent needs twice the count minus one", 1, 1, 0, {{"AAAA", 3}, {"AAAC", 4}},
         {"AAAA:3", "AAAC:4"}},
        {"distance 2 reaches further", 0, 2, 0, {{"AAAA", 1}, {"AACC", 5}}, {"AACC:6"}},
        {"distance 1 does not", 0, 1, 0, {{"AAAA", 1}, {"AACC", 5}}, {"AAAA:1", "AACC:5"}},
        {"mode 90 never corrects 4-mers", 90, 1, 0, {{"AACC", 5}, {"AACG", 1}}, {"AACC:5", "AACG:1"}},
        {"mode 90: long singleton corrected", 90, 1, 0, {{u20, 10}, {u20b, 1}}, {u20 + ":11"}},
        {"mode 90: a group of two is not", 90, 1, 0, {{u20, 10}, {u20b, 2}}, {u20 + ":10", u20b + ":2"}},
        {"mode 91: a group of two is", 91, 1, 0, {{u20, 10}, {u20b, 2}}, {u20 + ":12"}},
        {"indel allowance merges a deletion", 0, 1, 1, {{u10, 5}, {u10del, 1}}, {u10 + ":6"}},
        {"Hamming only does not", 0, 1, 0, {{u10, 5}, {u10del, 1}}, {u10 + ":5", u10del + ":1"}},
        {"one UMI, one family", 10, 1, 0, {{"AACC", 4}}, {"AACC:4"}},
        {"untagged members kept apart", 0, 1, 0, {{"", 2}, {"AACC", 3}, {"AACG", 1}}, {":2", "AACC:4"}},
        {"N takes the full distance", 10, 1, 0, {{"AACC", 5}, {"AANC", 1}}, {"AACC:6"}},
    };
}

TEST(UmiMatching, GroupingCases)
{
    ScopedPool pool(3);
    for (const MatchCase& c : matchCases()) {
        BarcodeECCModelByMatch model("RX", c.maxDist, c.levDist, c.mode);
        // Grouping must give the same families with a null pool pointer and with a real pool. The
        // cast is needed because a braced list of nullptr and a typed pointer has no common
        // element type to deduce.
        for (thread_coop* p : {(thread_coop*)nullptr, &pool.pool}) {
            UmiClusters make;
            SingleReadClusterArray single;
            model.groupSingle(make.single(c.umis), single, nullptr, p);
            EXPECT_EQ(withoutKeys(familyTexts(single)), c.families) << c.name;
            // Pair clusters: the reads of a template are paired, so singletons
            // merge at once; the outcome is the same for these cases.
            PairedReadClusterArray paired;
            // The model that just grouped the single reads is used again here, so its result must
            // not depend on an earlier call.
            model.groupPaired(make.paired(c.umis), paired, nullptr, p);
            EXPECT_EQ(withoutKeys(familyTexts(paired)), c.families) << c.name << " (pairs)";
        }
    }
}

TEST(UmiMatching, StrandSuffixesAreStrippedAndGroupedTogether)
{
    UmiClusters make;
    SingleReadCluster in = make.single({{"AACC-0", 3}, {"AACC-1", 2}, {"AACG-1", 1}, {"TTTT-0", 1}});
    BarcodeECCModelByMatch model("RX", 1, 0, 10);
    // The suffix is detected from the reads handed to prepare, so this call comes before grouping
    // and its outcome is asserted first.
    model.prepare({in.reads[0]}, "Dedup");
    ASSERT_EQ(model.strandSuffix(), 1);
    SingleReadClusterArray out;
    model.groupSingle(in, out, nullptr, nullptr);
    // Both strands of AACC count together, 3+2 = 5, and AACG joins at distance 1 to make 6. TTTT
    // differs from AACC in all four bases and stays alone.
    EXPECT_EQ(withoutKeys(familyTexts(out)), (Texts{"AACC:6", "TTTT:1"}));
}

TEST(UmiMatching, WordWidthsCoverEveryUmiLength)
{
    // 40/41 and 48/49 sit on either side of a width boundary. 64 is the longest length accepted,
    // and 65 is refused below.
    for (size_t length : {8u, 40u, 41u, 48u, 49u, 64u}) {
        std::string base = kmer((int)length, length);
        // One difference in the first word, one in the last; "far" has two,
        // at bases no other UMI changes.
        std::string first = withBase(base, 0, 'T'), last = withBase(base, length - 1, 'G');
        std::string far = withBase(withBase(base, 1, 'T'), length - 2, 'G');
        for (int32_t mode : {0, 10, 1, 11}) {
            BarcodeECCModelByMatch model("RX", 1, 0, mode);
            UmiClusters make;
            SingleReadClusterArray out;
            model.groupSingle(make.single({{base, 9}, {first, 1}, {last, 1}, {far, 1}}), out, nullptr, nullptr);
            // The 11 is 9+1+1. The far UMI is 2 away from base and 3 away from first and last, so
            // at distance 1 it cannot join through a chain either, which matters for modes 1 and
            // 11.
            EXPECT_EQ(withoutKeys(familyTexts(out)), (Texts{base + ":11", far + ":1"})) << length << " mode " << mode;
        }
    }
    BarcodeECCModelByMatch model("RX", 1, 0, 10);
    UmiClusters make;
    SingleReadClusterArray out;
    std::string err = errorOf([&] {
        model.groupSingle(make.single({{std::string(65, 'A'), 1}, {"AC", 1}}), out, nullptr, nullptr);
    });
    EXPECT_NE(err.find("Cannot support barcode length more than 64bp"), std::string::npos) << err;
}

TEST(UmiMatching, MinimizerSettingsOutsideTheirRangeAreRefused)
{
    std::string u = kmer(5, 30);
    // Each tuning puts one setting out of range and leaves the other at its default. The
    // constructor runs outside errorOf, so the refusal has to come from grouping and not from
    // construction.
    for (MatchTuning tuning : {MatchTuning{.kmerLength = 32}, MatchTuning{.kmerLength = 0}, MatchTuning{.window = 0}}) {
        BarcodeECCModelByMatch model("RX", 1, 0, 90, nullptr, tuning);
        UmiClusters make;
        SingleReadClusterArray out;
        std::string err = errorOf([&] { model.groupSingle(make.single({{u, 2}, {withBase(u, 3, 'T'), 1}}), out, nullptr, nullptr); });
        EXPECT_NE(err.find("is not supported"), std::string::npos) << err;
    }
    // k of 31 fits a 64-bit word.
    BarcodeECCModelByMatch model("RX", 1, 0, 90, nullptr, MatchTuning{.kmerLength = 31, .window = 1});
    UmiClusters make;
    SingleReadClusterArray out;
    std::string v = kmer(6, 40);
    // The change is in the last of 40 bases, so of the ten 31-mers only the final one differs and
    // the other nine are shared by both UMIs.
    model.groupSingle(make.single({{v, 3}, {withBase(v, 39, 'C'), 1}}), out, nullptr, nullptr);
    EXPECT_EQ(withoutKeys(familyTexts(out)), (Texts{v + ":4"}));
}

TEST(UmiMatching, CorrectionRecords)
{
    BarcodeECCModelByMatch model("RX", 1, 0, 0);
    UmiClusters make;
    std::deque<ReadAndEd> records;
    PairedReadClusterArray out;
    PairedReadCluster in = make.paired({{"AACC", 4}, {"AACG", 1}});
    model.groupPaired(in, out, &records, nullptr);
    // Stops the test on a wrong count, since both records are indexed below.
    ASSERT_EQ(records.size(), 2u);   // both reads of the moved pair
    for (const ReadAndEd& r : records) {
        EXPECT_STREQ(r.read->qname, "AACG#0");
        EXPECT_EQ(r.distance, 1);
        // The parent's size is the one before the move, 4, and not the 5 members it has
        // afterwards.
        EXPECT_EQ(r.parentSize, 4);
        EXPECT_STREQ(r.text, "");   // no "debug_tag_match" in the environment
    }
    // Both records carry the same name, so only the pointers show that they stand for two mates
    // and not one read recorded twice.
    EXPECT_NE(records[0].read, records[1].read);
}

TEST(UmiMatching, PackSegmentKey)
{
    const uint8_t packed[] = {0x34, 0x12, 0x78, 0x56};
    uint64_t out[2] = {7, 7};
    ASSERT_TRUE(packSegmentKey(out, packed, 4, 1, 8));
    // The chosen segment goes to out[1] and the remainder to out[0]. Bytes are read low byte
    // first, so segment 1, bytes 0x78 0x56, becomes 0x5678.
    EXPECT_EQ(out[1], 0x5678u);
    EXPECT_EQ(out[0], 0x1234u);
    ASSERT_TRUE(packSegmentKey(out, packed, 4, 0, 8));
    EXPECT_EQ(out[1], 0x1234u);
    EXPECT_EQ(out[0], 0x5678u);
    // Earlier calls overwrote the markers. Setting them again lets the checks below prove that a
    // refused call leaves the output untouched.
    out[0] = out[1] = 7;
    // Four bytes hold only segments 0 and 1 at this width, so index 2 starts past the end.
    EXPECT_FALSE(packSegmentKey(out, packed, 4, 2, 8));
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(out[1], 7u);
    // 8-bit words each take one 16-bit step.
    ASSERT_TRUE(packSegmentKey(out, packed, 4, 2, 4));
    EXPECT_EQ(out[1], 0x78u);
    // The remaining bytes 0x34, 0x12 and 0x56 keep their order, each in its own 16-bit slot,
    // giving 0x003400120056.
    EXPECT_EQ(out[0], 0x0034001200560000u >> 16);
}

}  // namespace
