// Repeat codes, the reference scan, the noise profile and the per-read
// repeat-length rules, on small references written here.
#include "algo/vcall/hifihp/RepeatUtils.h"
#include "readdata/reads/read_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace RepeatUtils;

namespace {

Code encodeText(const std::string& bases, size_t offset, int unit, uint32_t count, uint32_t flank)
{
    return Code::encode(bases.data(), bases.size(), offset, unit, count, flank);
}

TEST(RepeatCode, FieldsParentUnitKeyAndContext)
{
    // gt CA ac: left flank G T, unit C A, right flank A C.
    const Code code = encodeText("GTCAAC", 2, 2, 1, 2);
    const uint64_t left = 2 | 3 << 2;         // G, then T nearer the repeat
    const uint64_t right = (3 - 1) | (3 - 0) << 2;   // complement of C (farthest), then of A
    EXPECT_EQ(code.value, 1u | 1u << 10 | (1u | 0u << 2) << 12 | 2u << 20 | right << 24 | left << 44);
    EXPECT_EQ(code.count(), 1u);
    EXPECT_EQ(code.unitLength(), 2);
    EXPECT_EQ(code.flank(), 2u);
    EXPECT_EQ(code.unitKey(), (1u << 2) | 1u);
    EXPECT_EQ(code.context(), "gtCAac");
    EXPECT_EQ(code.parent().context(), "tCAa");
    EXPECT_EQ(code.parent().parent().context(), "CA");
    EXPECT_EQ(code.parent().parent().value, encodeText("CA", 0, 2, 1, 0).value);
    EXPECT_EQ(encodeText("GTCATT", 2, 2, 1, 2).context(), "gtCAtt");
    EXPECT_EQ(encodeText("gtcatt", 2, 2, 1, 2), encodeText("GTCATT", 2, 2, 1, 2));
    EXPECT_EQ(code.withCount(7).count(), 7u);
    EXPECT_EQ(code.withCount(7).context(), "gtCAac");
}

TEST(RepeatCode, NoCodeForWhatDoesNotFit)
{
    const std::string homopolymer(1100, 'A');
    struct Case {
        const char* name;
        Code code;
    } cases[] = {
        {"N in the unit", encodeText("GTNAAC", 2, 2, 1, 2)},
        {"N in the left flank", encodeText("NTCAAC", 2, 2, 1, 2)},
        {"N in the right flank", encodeText("GTCAAN", 2, 2, 1, 2)},
        {"five-base unit", encodeText("ACGTA", 0, 5, 1, 0)},
        {"1024 copies", encodeText(homopolymer, 0, 1, 1024, 0)},
        {"flank beyond the buffer", encodeText("GTCAAC", 2, 2, 1, 3)},
        {"eleven flank bases", encodeText(std::string(30, 'C') + "A" + std::string(30, 'C'), 30, 1, 1, 11)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code.value, 0u) << c.name;
    EXPECT_EQ(encodeText(homopolymer, 0, 1, 1023, 0).count(), 1023u);
}

// The repeats findRepeats records, by anchor position.
std::map<Locus, std::pair<std::string, int>> scan(const std::string& ref, Locus begin, Locus end, uint32_t minCount,
                                                  uint32_t flank = 0, int maxUnit = 2)
{
    const RefWindow window{ref.data(), 0, (Locus)ref.size()};
    std::map<Locus, std::pair<std::string, int>> found;
    const std::vector<RepeatSite> table = findRepeats(window, begin, end, maxUnit, minCount, flank);
    EXPECT_EQ(table.size(), end - begin);
    for (size_t k = 0; k < table.size(); ++k)
        if (!table[k].unit.empty())
            found[begin + (Locus)k] = {table[k].unit, table[k].count};
    return found;
}

using Found = std::map<Locus, std::pair<std::string, int>>;

TEST(FindRepeats, ShortestUnitAndMinimumCount)
{
    // Filler without three equal bases or dinucleotides in a row.
    const std::string f = "GTCAGT";
    struct Case {
        const char* name;
        std::string ref;
        uint32_t minCount;
        Found expected;
    } cases[] = {
        {"ACACAC with minimum 3", f + "ACACAC" + f, 3, {{5, {"AC", 3}}}},
        {"six A bases", f + "AAAAAA" + f, 3, {{5, {"A", 6}}}},
        {"homopolymer of exactly the minimum", f + "CCCC" + f, 4, {{5, {"C", 4}}}},
        {"one base short", f + "CCC" + f, 4, {}},
        {"N run", f + "NNNNNNNN" + f, 3, {}},
        {"two repeats", "GTCAGA" "TTTT" "GCGCGC" "ATCAGT", 3, {{5, {"T", 4}}, {9, {"GC", 3}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan(c.ref, 0, (Locus)c.ref.size(), c.minCount), c.expected) << c.name;
}

TEST(FindRepeats, StepEdgesAndFlankRoom)
{
    const std::string f = "GTCAGTCAGT";
    const std::string ref = f + "AAAA" + f + "CCCC" + f;   // A run at 10, C run at 24
    // A repeat whose first copy is at begin belongs to the step before.
    EXPECT_EQ(scan(ref, 10, 24, 4), (Found{{23, {"C", 4}}}));
    EXPECT_EQ(scan(ref, 9, 23, 4), (Found{{9, {"A", 4}}}));
    // Flank room: two flank bases before the A run need the window to start
    // at least two bases before it; after it, two bases before the end.
    const std::string tight = "GT" + std::string("AAAA") + "CG";
    EXPECT_EQ(scan(tight, 0, 8, 4, 2), (Found{{1, {"A", 4}}}));
    EXPECT_EQ(scan(tight.substr(1), 0, 7, 4, 2), Found{});
    EXPECT_EQ(scan(tight.substr(0, 7), 0, 7, 4, 2), Found{});
    // A unit longer than the allowed size is not tried.
    const std::string triple = f + "ACGACGACG" + f;
    EXPECT_EQ(scan(triple, 0, (Locus)triple.size(), 3, 0, 2), Found{});
    EXPECT_EQ(scan(triple, 0, (Locus)triple.size(), 3, 0, 3), (Found{{9, {"ACG", 3}}}));
}

TEST(ReadSupport, AcceptedAgainstRejected)
{
    struct Case {
        int accepted, rejected;
        bool exempt, usable;
    } cases[] = {
        {10, 1, false, true}, {10, 1, true, true},  {10, 5, false, false}, {10, 5, true, true},
        {10, 6, false, false}, {10, 6, true, false}, {0, 0, true, false},   {1, 0, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(siteSupported(c.accepted, c.rejected, c.exempt), c.usable)
            << c.accepted << "/" << c.rejected << (c.exempt ? " exempt" : "");
}

TEST(ReadSupport, CountsAgreeWithTheReference)
{
    struct Case {
        const char* name;
        std::map<int32_t, int32_t> counts;
        int32_t h;
        bool agree;
    } cases[] = {
        {"all at h", {{6, 40}}, 6, true},
        {"all elsewhere", {{5, 40}}, 6, false},
        {"50/30 one copy more", {{6, 50}, {7, 30}}, 6, true},
        {"50/40", {{6, 50}, {7, 40}}, 6, false},
        {"runner-up two copies away", {{4, 5}, {6, 50}}, 6, false},
        {"tie goes to the smaller count", {{5, 30}, {6, 30}}, 6, false},
        {"tie at h below", {{6, 30}, {7, 30}}, 6, false},
        {"third count ignored", {{5, 20}, {6, 100}, {8, 10}}, 6, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countsAgree(c.counts, c.h, 1.5), c.agree) << c.name;
}

// Reads aligned to a reference written here: matches copy the reference,
// insertions take their bases from ins in order.
class Measurement : public ::testing::Test {
protected:
    // A homopolymer of six A at 8 (anchor G at 7) and ACACAC at 26.
    const std::string ref = "TCGTCAGG" "AAAAAA" "CGTGCTCAGTCA" "ACACAC" "GTCAGTCTGA";
    const RefWindow window{ref.data(), 0, (Locus)ref.size()};
    const RepeatSpan homopolymer{8, "A", 1, 6};
    const RepeatSpan dinucleotide{26, "AC", 2, 3};
    std::vector<uint32_t> quiet = std::vector<uint32_t>(ref.size(), 0);
    std::vector<std::unique_ptr<BAMRead>> reads;

    BAMRead* read(Locus pos, const std::string& cigar, const std::string& ins = "", size_t mismatchAt = SIZE_MAX)
    {
        ReadSpec s;
        s.cigar = cigar;
        s.pos = (int32_t)pos;
        Locus r = pos;
        size_t n = 0, k = 0;
        for (char c : cigar) {
            if (isdigit((unsigned char)c)) {
                n = n * 10 + (size_t)(c - '0');
                continue;
            }
            for (size_t j = 0; j < n; ++j) {
                if (c == 'M') {
                    s.bases += r == mismatchAt ? (ref[r] == 'T' ? 'C' : 'T') : ref[r];
                    ++r;
                } else if (c == 'I') {
                    s.bases += ins[k++];
                } else if (c == 'D') {
                    ++r;
                } else if (c == 'S') {
                    s.bases += 'G';
                }
            }
            n = 0;
        }
        reads.push_back(buildRead(s));
        return reads.back().get();
    }

    std::string measure(BAMRead* r, const RepeatSpan& site, const std::vector<uint32_t>& noise)
    {
        int32_t length = -1;
        switch (measureRepeatLength(*r, window, site, noise, length)) {
        case Measure::kAccepted:
            return std::to_string(length);
        case Measure::kRejected:
            return "rejected";
        default:
            return "not spanning";
        }
    }
};

TEST_F(Measurement, HomopolymerRules)
{
    std::vector<uint32_t> noisyAt10 = quiet, noisyAt8 = quiet;
    noisyAt10[10] = 2;
    noisyAt8[8] = 2;
    struct Case {
        const char* name;
        Locus pos;
        std::string cigar, ins;
        const std::vector<uint32_t>& noise;
        std::string expected;
        size_t mismatchAt = SIZE_MAX;
    } cases[] = {
        {"reference copies", 0, "30M", "", quiet, "6"},
        {"one-base deletion at i", 0, "8M1D21M", "", quiet, "5"},
        {"deletion at i has no noise test", 0, "8M1D21M", "", noisyAt8, "5"},
        {"deletion of two bases at i", 0, "8M2D20M", "", quiet, "4"},
        {"one base deleted inside is a whole unit", 0, "10M1D19M", "", quiet, "rejected"},
        {"whole repeat deleted", 0, "8M6D16M", "", quiet, "0"},
        {"deletion from i running past e", 0, "8M7D15M", "", quiet, "rejected"},
        {"deletion inside running past e", 0, "10M5D15M", "", quiet, "rejected"},
        {"deletion of the anchor base", 0, "7M2D21M", "", quiet, "rejected"},
        {"insertion of A after the anchor", 0, "8M1I22M", "A", quiet, "7"},
        {"insertion of AA after the anchor", 0, "8M2I22M", "AA", quiet, "8"},
        {"insertion of C after the anchor", 0, "8M1I22M", "C", quiet, "rejected"},
        {"insertion of a unit inside", 0, "10M1I20M", "A", quiet, "rejected"},
        {"insertion after the last copy is ignored", 0, "14M3I16M", "TTT", quiet, "6"},
        {"mismatch at a quiet position", 0, "30M", "", quiet, "6", 10},
        {"mismatch at a noisy position", 0, "30M", "", noisyAt10, "rejected", 10},
        {"mismatch outside the repeat", 0, "30M", "", noisyAt10, "6", 5},
        {"read starting inside the repeat", 9, "20M", "", quiet, "not spanning"},
        {"read starting at i", 8, "20M", "", quiet, "not spanning"},
        {"read ending inside the repeat", 0, "12M", "", quiet, "not spanning"},
        {"read ending at e", 0, "14M", "", quiet, "not spanning"},
        {"read ending one base after e", 0, "15M", "", quiet, "6"},
        {"soft clips are not walked", 3, "2S27M", "", quiet, "6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measure(read(c.pos, c.cigar, c.ins, c.mismatchAt), homopolymer, c.noise), c.expected) << c.name;
}

TEST_F(Measurement, DinucleotideRules)
{
    std::vector<uint32_t> noisyAt28 = quiet;
    noisyAt28[28] = 3;
    struct Case {
        const char* name;
        std::string cigar, ins;
        const std::vector<uint32_t>& noise;
        std::string expected;
    } cases[] = {
        {"reference copies", "40M", "", quiet, "6"},
        {"inserted AC after the anchor", "26M2I14M", "AC", quiet, "8"},
        {"inserted CA after the anchor", "26M2I14M", "CA", quiet, "rejected"},
        {"inserted A after the anchor (not whole copies)", "26M1I14M", "A", quiet, "rejected"},
        {"one base inserted inside", "28M1I12M", "G", quiet, "7"},
        {"one base inserted at a noisy position", "28M1I12M", "G", noisyAt28, "rejected"},
        {"two bases inserted inside", "28M2I12M", "AC", quiet, "rejected"},
        {"one base deleted inside at a quiet position", "28M1D11M", "", quiet, "5"},
        {"one base deleted inside at a noisy position", "28M1D11M", "", noisyAt28, "rejected"},
        {"a copy deleted at i", "26M2D12M", "", quiet, "4"},
        {"a copy deleted inside", "28M2D10M", "", quiet, "rejected"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measure(read(0, c.cigar, c.ins), dinucleotide, c.noise), c.expected) << c.name;
}

TEST_F(Measurement, NoiseProfileCountsEveryEvent)
{
    std::vector<Read*> list = {read(0, "10M1D19M"), read(0, "12M2I18M", "GG"), read(0, "30M", "", 3),
                               read(2, "10M1D15M")};
    std::vector<uint32_t> noise;
    noiseProfile(window, list, noise);
    ASSERT_EQ(noise.size(), ref.size());
    std::vector<uint32_t> expected(ref.size(), 0);
    expected[10] = 1;   // first read's deletion
    expected[12] = 2;   // insertion before 12; the last read's deletion
    expected[3] = 1;    // mismatch
    EXPECT_EQ(noise, expected);
    // A window that ends before an insertion does not count it.
    const RefWindow shortWindow{ref.data(), 0, 12};
    noiseProfile(shortWindow, list, noise);
    EXPECT_EQ(noise.size(), 12u);
    EXPECT_EQ(noise[10], 1u);
}

}  // namespace
