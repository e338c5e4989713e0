// Phasing of the Kaltrin caller's calls: patterns against the anchor
// haplotype, the calls left out, germline-risk groups absorbing compatible
// groups nearest first, the group names and sides, and the phase span that
// grows once per sample written.
#include "algo/onco/kaltrin/KaltrinPhaser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

Allele text(const char* bases) { return Allele{(const uint8_t*)bases, (int32_t)std::strlen(bases), 0}; }

struct Call {
    int32_t pos;   // 0-based
    const char* ref;
    const char* alt;
    // Per site alternate: '1' passes, '0' does not.
    const char* pass;
    // Haplotypes carrying each site alternate.
    std::vector<std::vector<int>> carriers;
    bool germline = false;
};

// A region's records, fed to the phaser as the region caller does: the
// record is appended, then the call added.
struct Region {
    Region(size_t haplotypes, const std::vector<int32_t>& selection)
        : alleles(haplotypes, text("A")), phaser(alleles, &records, selection)
    {
        records.reserve(16);
    }
    void add(const Call& c)
    {
        VariantContext r;
        r.POS = c.pos;
        r.REF = text(c.ref);
        r.ALT = {text(c.alt)};
        records.push_back(r);
        std::vector<Allele> alts;
        std::vector<std::vector<int>> support(1);   // the reference's, unused
        for (size_t i = 0; i < std::strlen(c.pass); ++i) {
            alts.push_back(Allele{(const uint8_t*)c.alt, c.pass[i] == '1' ? 1 : 0, 0});
            support.push_back(i < c.carriers.size() ? c.carriers[i] : std::vector<int>());
        }
        phaser.addCall(alts, support, c.germline);
    }
    // "PID PGT" of record i for sample (every value, comma-separated), "-"
    // without them.
    std::string phase(size_t i, const std::string& sample = "T") const
    {
        auto s = records[i].FORMAT.find(sample);
        if (s == records[i].FORMAT.end() || !s->second.count("PID"))
            return "-";
        std::string out;
        for (const char* key : {"PID", "PGT"}) {
            out += out.empty() ? "" : " ";
            for (size_t v = 0; v < s->second.at(key).size(); ++v)
                out += (v ? "," : "") + s->second.at(key)[v];
        }
        return out;
    }

    std::vector<Allele> alleles;
    std::vector<VariantContext> records;
    BuggyTNPhaser phaser;
};

struct PhaseCase {
    const char* name;
    size_t haplotypes;
    std::vector<int32_t> selection;
    std::vector<Call> calls;
    std::vector<const char*> expected;   // per record
    int32_t span;
};

TEST(KaltrinPhaser, GroupsNamesSidesAndSpan)
{
    const std::vector<PhaseCase> cases = {
        {"a single call is not phased", 3, {1, 1, 1}, {{100, "A", "G", "1", {{1}}}}, {"-"}, 0},
        {"same haplotypes in phase, complementary ones on the other side",
         3,
         {1, 1, 1},
         {{100, "C", "CTT", "1", {{1}}}, {110, "A", "G", "1", {{1}}}, {120, "G", "T", "1", {{0, 2}}}},
         {"101_C_CTT 0|1", "101_C_CTT 0|1", "101_C_CTT 1|0"},
         20},
        {"the side follows the first call: it may itself be flipped",
         3,
         {1, 1, 1},
         {{100, "A", "G", "1", {{0, 2}}}, {110, "A", "G", "1", {{1}}}, {130, "A", "G", "1", {{0, 2}}}},
         {"101_A_G 0|1", "101_A_G 1|0", "101_A_G 0|1"},
         30},
        {"an unselected haplotype does not tell calls apart",
         4,
         {1, 1, 1, 0},
         {{100, "A", "G", "1", {{1}}}, {130, "A", "G", "1", {{1, 3}}}},
         {"101_A_G 0|1", "101_A_G 0|1"},
         30},
        {"calls every selected haplotype agrees on join no group",
         3,
         {1, 1, 1},
         {{100, "A", "G", "1", {{0, 1, 2}}}, {110, "A", "G", "1", {{0, 1, 2}}}},
         {"-", "-"},
         0},
        {"the first passing alternate decides; a germline call with two passing, or a call with none, is left out",
         3,
         {1, 1, 1},
         {{100, "A", "G", "11", {{1}, {2}}, true},
          {110, "A", "G", "01", {{2}, {1}}},
          {115, "A", "G", "0", {{1}}},
          {120, "A", "T", "11", {{1}, {2}}}},
         {"-", "111_A_G 0|1", "-", "111_A_G 0|1"},
         10},
        {"without a selected haplotype beside the reference every call is flipped",
         3,
         {1, 0, 0},
         {{100, "A", "G", "1", {{0}}}, {110, "A", "G", "1", {{0, 1}}}, {120, "A", "G", "1", {{1, 2}}}},
         {"101_A_G 0|1", "101_A_G 0|1", "-"},
         10},
        // Anchor 1. Germline {1,2} has pattern 1001; {1,2,3} (1000) is a
        // subset and joins it, after the germline call; {2} and {0,1,3}
        // (0010, opposite sides) are compatible with nothing germline and
        // form their own group, written first in pattern order. The merged
        // group is named after its germline call and its span runs from
        // there to the last call it took in, here backwards.
        {"a germline group absorbs a compatible group; an incompatible one stays apart",
         4,
         {1, 1, 1, 1},
         {{100, "A", "G", "1", {{1, 2, 3}}},
          {150, "A", "G", "1", {{2}}},
          {200, "A", "G", "1", {{0, 1, 3}}},
          {300, "A", "C", "1", {{1, 2}}, true}},
         {"301_A_C 0|1", "151_A_G 0|1", "151_A_G 1|0", "301_A_C 0|1"},
         50 + (100 - 300)},
        // Germline 1000 and 1010; other 1000 and 1011. The pair at distance
        // 0 is taken, then 1010 takes 1000 too (a group may join several);
        // 1010 is then used, so 1011 joins nothing and, alone, is not
        // phased. The call taken into both keeps the later group's values.
        {"nearest compatible group first, one per germline group",
         4,
         {1, 1, 1, 1},
         {{100, "A", "G", "1", {{1, 2, 3}}, true},
          {110, "A", "G", "1", {{1, 3}}, true},
          {120, "A", "G", "1", {{1, 2, 3}}},
          {130, "A", "G", "1", {{1}}}},
         {"101_A_G 0|1", "111_A_G 0|1", "111_A_G 0|1", "-"},
         20 + 10},
    };
    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Region region(c.haplotypes, c.selection);
        for (const Call& call : c.calls)
            region.add(call);
        region.phaser.writeSample("T");
        ASSERT_EQ(region.records.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(region.phase(i), c.expected[i]) << "record " << i;
        EXPECT_EQ(region.phaser.phaseSpan, c.span);
    }
}

TEST(KaltrinPhaser, EachSampleWrittenAddsTheSpanAgain)
{
    Region region(3, {1, 1, 1});
    region.add({100, "A", "G", "1", {{1}}});
    region.add({125, "A", "G", "1", {{0, 2}}});
    region.phaser.writeSample("T");
    EXPECT_EQ(region.phaser.phaseSpan, 25);
    region.phaser.writeSample("N");
    // Kept on purpose: the area-info column counts the span per sample.
    EXPECT_EQ(region.phaser.phaseSpan, 50);
    for (const char* sample : {"T", "N"}) {
        EXPECT_EQ(region.phase(0, sample), "101_A_G 0|1");
        EXPECT_EQ(region.phase(1, sample), "101_A_G 1|0");
    }
}

} // namespace
