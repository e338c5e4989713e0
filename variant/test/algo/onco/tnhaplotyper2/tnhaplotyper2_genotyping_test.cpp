// TNhaplotyper2's genotyping rules without a run: which ALTs a site keeps,
// the trailing trim of REF and ALTs, the germline matching of one change
// and the fragment rows of mates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/read_test_util.h"

namespace {

using Engine = TNhaplotyper2Base::Engine;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pins selectAlleles with a TLOD threshold of 3.0 and an NLOD gate of 2.2. An ALT that was not
// given needs a TLOD of at least 3.0, so 2.9 is dropped and 3.0 kept. The gate belongs to the
// whole site: G, with 4.0 and 3.0, opens it for T too, whose own NLOD is 1.0. An ALT opens it only
// by passing both limits, so in the NaN row T's NLOD of 3.0 does not let G through. A given ALT
// bypasses both.
TEST(TNhaplotyper2Genotyping, AlleleSelection)
{
    const Allele T{(const uint8_t*)"T", 1, 0}, G{(const uint8_t*)"G", 1, 0}, none{};
    struct Case {
        const char* name;
        // alts, given, tlod and nlod run in parallel, one entry per ALT; kept holds indices into
        // them.
        std::vector<Allele> alts;
        std::vector<int32_t> given;
        std::vector<double> tlod, nlod;
        bool gate;
        std::vector<size_t> kept;
    };
    const std::vector<Case> cases = {
        {"NLOD below the gate", {T}, {0}, {5.0}, {1.0}, true, {}},
        {"a second ALT opens the gate for both", {T, G}, {0, 0}, {5.0, 4.0}, {1.0, 3.0}, true, {0, 1}},
        {"no gate without a normal", {T}, {0}, {5.0}, {1.0}, false, {0}},
        {"TLOD below the threshold", {T, G}, {0, 0}, {2.9, 3.0}, {9, 9}, true, {1}},
        {"a given ALT below min_tumor_lod", {T}, {1}, {1.0}, {0.0}, true, {0}},
        {"NaN never passes", {T, G}, {0, 0}, {kNaN, 5.0}, {3.0, kNaN}, true, {}},
        {"NaN TLOD without gate", {T, G}, {0, 0}, {kNaN, 5.0}, {0, 0}, false, {1}},
        {"an empty ALT is never kept", {none, T}, {1, 0}, {9.0, 5.0}, {9.0, 9.0}, true, {1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::selectAlleles(c.alts, c.given, c.tlod, c.nlod, 3.0, 2.2, c.gate), c.kept) << c.name;
}

// The trim is the smallest trimmable count among the non-symbolic ALTs, held to refLength - 1.
// With a REF of 3 bases and counts 1 and 2 it is 1.
TEST(TNhaplotyper2Genotyping, TrailingTrim)
{
    struct Case {
        int32_t refLength;
        std::vector<int32_t> trimmable;
        std::vector<bool> symbolic;
        int32_t trim;
    };
    const std::vector<Case> cases = {
        {3, {1, 0}, {false, false}, 0},
        {3, {1, 2}, {false, false}, 1},
        {2, {5}, {false}, 1},                 // REF keeps one base
        {1, {0}, {false}, 0},
        {3, {2, 0}, {false, true}, 2},        // "<NON_REF>" does not limit it
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::trailingTrim(c.refLength, c.trimmable, c.symbolic), c.trim) << c.refLength;
}

// Two records match when the longer pair is the shorter one with the same bases appended to REF
// and ALT, in either order of the records. ACT>AT is AC>A with a T on both sides; AT>GC is A>G
// with T on one side and C on the other, so it fails.
TEST(TNhaplotyper2Genotyping, GermlineRecordsMatchTheSameChange)
{
    struct Case {
        const char *ref1, *alt1, *ref2, *alt2;
        bool same;
    };
    const std::vector<Case> cases = {
        {"A", "G", "A", "G", true},
        {"AT", "GT", "A", "G", true},     // common suffix T
        {"A", "G", "AT", "GT", true},
        {"ACT", "AT", "AC", "A", true},   // a deletion written one base longer
        {"AT", "GC", "A", "G", false},
        {"A", "G", "A", "C", false},
        {"AT", "G", "A", "G", false},     // lengths differ by different amounts
        {"AT", "AT", "A", "A", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::sameChange(c.ref1, c.alt1, c.ref2, c.alt2), c.same)
            << c.ref1 << ">" << c.alt1 << " " << c.ref2 << ">" << c.alt2;
}

TEST(TNhaplotyper2Genotyping, FragmentRowsSumMates)
{
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> lik;   // two haplotypes
    auto add = [&](const std::string& name, int32_t pos, uint16_t flag, double h0, double h1) {
        ReadSpec s;
        s.cigar = "5S45M";
        s.pos = pos;
        s.name = name;
        s.flag = flag;
        reads.push_back(buildRead(s));
        ReadClip c;
        c.read = reads.back().get();
        // The five soft-clipped bases lie before pos, so readStart is 5 while refStart is pos
        // itself.
        c.readStart = 5;
        c.readEnd = 50;
        c.refStart = (Locus)pos;
        c.refEnd = (Locus)pos + 45;
        clips.push_back(c);
        lik.insert(lik.end(), {h0, h1});
    };
    add("pair", 100, 0x41, -1, -2);
    add("alone", 120, 0, -3, -4);
    add("pair", 130, 0x81, -0.5, -0.25);
    add("nan", 100, 0, kNaN, -1);
    add("many", 200, 0x41, -1, -1);
    add("many", 210, 0x141, -2, -2);   // secondary: summed, not a span
    add("many", 220, 0x81, -4, -4);    // the second primary: last one summed
    add("many", 400, 0x81, -8, -8);
    std::vector<double> storage;
    std::vector<const double*> rows;
    std::vector<std::pair<Locus, Locus>> extents;
    // An extent runs from the unclipped start less 2 to the furthest end plus 2, over the
    // primaries that were summed. For "many" the row is -1 - 2 - 4 = -7, and the read at 400 adds
    // neither its -8 nor its end, so the extent closes at 220 + 45 + 2 = 267.
    Engine::fragmentRows(clips, lik, 2, storage, rows, extents);
    auto row = [&](size_t i) { return std::vector<double>(rows[i], rows[i] + 2); };
    // row() reads through these pointers, so a null one has to end the test here.
    ASSERT_TRUE(rows[0] && rows[1] && rows[4]);
    EXPECT_EQ(row(0), (std::vector<double>{-1.5, -2.25}));
    EXPECT_EQ(extents[0], (std::pair<Locus, Locus>{100 - 5 - 2, 130 + 45 + 2}));
    EXPECT_EQ(row(1), (std::vector<double>{-3, -4}));
    EXPECT_EQ(extents[1], (std::pair<Locus, Locus>{113, 167}));
    EXPECT_EQ(rows[2], nullptr) << "the mate's row belongs to the first read";
    EXPECT_EQ(rows[3], nullptr) << "no likelihood, no row";
    EXPECT_EQ(row(4), (std::vector<double>{-7, -7}));
    EXPECT_EQ(extents[4], (std::pair<Locus, Locus>{193, 267}));
    for (size_t i : {5, 6, 7})
        EXPECT_EQ(rows[i], nullptr);
}

} // namespace
