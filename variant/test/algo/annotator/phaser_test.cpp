// Read-backed phasing on synthetic haplotypes: which variants are linked in
// cis or in trans, the group texts, the samples, the phase set, and the
// grouping defect the phaser keeps on purpose.
#include "algo/annotator/Phaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

Allele allele(const char* bases)
{
    return Allele{(const uint8_t*)bases, (int32_t)std::strlen(bases), 0};
}

// Variants of one region: each call appends a record and adds it to the
// phaser with the haplotypes carrying its (first) ALT; REF on the others.
struct Region {
    Region(int32_t haplotypes, int32_t refHaplotype = 0)
        : count(haplotypes), phaser(haplotypes, refHaplotype, &records)
    {
        records.reserve(16);
    }
    void variant(int32_t pos, const char* ref, std::vector<const char*> alts, std::vector<int> carriers,
                 const char* gt = nullptr)
    {
        VariantContext r;
        r.POS = pos;
        if (gt)
            r.setFormatF("S1", "GT", "%s", gt);
        r.REF = allele(ref);
        std::vector<Allele> list;
        for (const char* a : alts)
            list.push_back(std::strcmp(a, "<NON_REF>") == 0 ? kNonRefAllele : allele(a));
        r.ALT = list;
        records.push_back(r);
        std::vector<std::vector<int>> haplotypes(list.size() + 1);
        for (int h = 0; h < count; ++h)
            (std::count(carriers.begin(), carriers.end(), h) ? haplotypes[1] : haplotypes[0]).push_back(h);
        phaser.add(list, haplotypes);
    }
    // "PID PGT" of record i for sample, "-" without them.
    std::string phase(size_t i, const char* sample = "S1") const
    {
        auto s = records[i].FORMAT.find(sample);
        if (s == records[i].FORMAT.end() || !s->second.count("PID"))
            return "-";
        std::string out = s->second.at("PID")[0] + " " + s->second.at("PGT")[0];
        if (s->second.count("PS"))
            out += " " + s->second.at("PS")[0];
        return out;
    }

    int32_t count;
    std::vector<VariantContext> records;
    BuggyPhaser phaser;
};

TEST(Phasing, CisAndTransLinksMakeGroups)
{
    // Only the reference and one other haplotype: every ALT on it, all in cis.
    Region two(2);
    two.variant(99, "A", {"G"}, {1});
    two.variant(120, "C", {"T", "<NON_REF>"}, {1});
    two.variant(130, "C", {"T", "A"}, {1});   // two kept ALTs: not phased
    two.phaser.phase("S1");
    EXPECT_EQ(two.phase(0), "100_A_G 0|1");
    EXPECT_EQ(two.phase(1), "100_A_G 0|1");
    EXPECT_EQ(two.phase(2), "-");
    EXPECT_EQ(two.phaser.phasedSpan, 21);

    // Reference 0, pivot 1: an ALT on haplotype 1 and one on haplotype 2 are
    // in trans; one on haplotype 2 again in cis with the second.
    Region three(3);
    three.variant(10, "A", {"C"}, {1});
    three.variant(20, "G", {"GT"}, {2});
    three.variant(35, "T", {"A"}, {2});
    three.phaser.phase("S1");
    EXPECT_EQ(three.phase(0), "11_A_C 0|1");
    EXPECT_EQ(three.phase(1), "11_A_C 1|0");
    EXPECT_EQ(three.phase(2), "11_A_C 1|0");

    // A reference other than 0 makes 0 the pivot.
    Region shifted(3, 2);
    shifted.variant(10, "A", {"C"}, {0});
    shifted.variant(20, "G", {"T"}, {1});
    shifted.phaser.phase("S1");
    EXPECT_EQ(shifted.phase(0), "11_A_C 0|1");
    EXPECT_EQ(shifted.phase(1), "11_A_C 1|0");
}

TEST(Phasing, PhasedGenotypeIsTheRecordsOwnGenotype)
{
    // Reference 0, pivot 1: ALTs on haplotype 1 take the first side, on
    // haplotype 2 the other; homozygous calls keep their alleles.
    struct Case {
        int carrier;
        const char* gt;
        const char* pgt;
    };
    const Case cases[] = {
        {1, "0/1", "0|1"}, {2, "0/1", "1|0"}, {2, "1/1", "1|1"}, {1, "0/0", "0|0"},
        {1, "1|0", "0|1"}, {2, "0/2", "2|0"}, {2, "12/3", "12|3"}, {2, "./.", "1|0"}, {1, nullptr, "0|1"},
    };
    Region region(3);
    for (const Case& c : cases)
        region.variant(10 * int32_t(&c - cases + 1), "A", {"C", "<NON_REF>"}, {c.carrier}, c.gt);
    region.phaser.phase("S1");
    for (const Case& c : cases)
        EXPECT_EQ(region.phase(size_t(&c - cases)), std::string("11_A_C ") + c.pgt) << (c.gt ? c.gt : "no GT");
}

TEST(Phasing, UnlinkedVariantsAndTheGroupingDefect)
{
    // Haplotypes 2 and 3 carry one ALT each: no link, no values.
    Region isolated(4);
    isolated.variant(10, "A", {"C"}, {2});
    isolated.variant(20, "A", {"C"}, {3});
    isolated.phaser.phase("S1");
    EXPECT_EQ(isolated.phase(0), "-");
    EXPECT_EQ(isolated.phase(1), "-");
    EXPECT_EQ(isolated.phaser.phasedSpan, 0);

    // A and C link first; then B, without a group, meets C in a group: the
    // phasing of the sample stops and nothing is written, not even A's.
    Region stopped(4);
    stopped.variant(10, "A", {"C"}, {2});
    stopped.variant(20, "A", {"C"}, {3});
    stopped.variant(30, "A", {"C"}, {1, 2, 3});
    stopped.phaser.phase("S1");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(stopped.phase(i), "-") << i;
    EXPECT_EQ(stopped.phaser.phasedSpan, 0);
}

TEST(Phasing, EverySampleGetsTheSameValuesAndThePhaseSet)
{
    Region region(2);
    region.phaser.setEmitPhaseSet(true);
    region.variant(999, "A", {"G"}, {1});
    region.variant(1010, "T", {"C"}, {1});
    region.phaser.phase("TUMOR");
    region.phaser.phase("NORMAL");
    for (const char* sample : {"TUMOR", "NORMAL"}) {
        EXPECT_EQ(region.phase(0, sample), "1000_A_G 0|1 1000") << sample;
        EXPECT_EQ(region.phase(1, sample), "1000_A_G 0|1 1000") << sample;
    }
    // Each call adds the groups' spans again.
    EXPECT_EQ(region.phaser.phasedSpan, 22);
    EXPECT_EQ(region.records[0].FORMAT.at("TUMOR").at("PID").size(), 1u);
}

} // namespace
