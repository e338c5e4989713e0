// The Kaltrin caller's candidate events of a region from its haplotypes:
// the records per position (widening, base filter, given positions only),
// the PairHMM's haplotype list and the room the padded allele texts need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/onco/TNnovo.h"
#include "algo/vcall/HaplotyperSites.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VariantContext.h"
#include "support/TestHaplotypes.h"

namespace {

class KaltrinEvents : public testing::Test, protected TestHaplotypes {
protected:
    // "pos:haplotype:REF>ALT:word" per record.
    static std::string records(const VarMap& map)
    {
        std::string s;
        for (const auto& [pos, list] : map)
            for (const VarEntry& e : list)
                s += std::to_string(pos) + ":" + std::to_string(e.haplotype) + ":" +
                     std::string((const char*)e.ref, e.ref ? (size_t)e.refLen : 0) + ">" +
                     std::string((const char*)e.alt, e.alt ? (size_t)e.altLen : 0) + ":" + (e.word ? "I" : "S") + " ";
        return s;
    }
};

TEST_F(KaltrinEvents, EventsOfTheHaplotypesAndTheirTextSize)
{
    const Haplotype& ref = haplotype("ACGTACGTAC", "10M", true);
    haplotype("ACCTACGTAC", "10M");      // SNV at 102
    haplotype("ACGTCGTAC", "4M1D5M");    // deletion anchored at 103
    // SNV and insertion at 103: one record, widened, keeping the SNV's mark,
    // so that its padded text starts with the changed base.
    haplotype("ACGAGGACGTAC", "4M2I6M");
    haplotype("ACGTANGTAC", "10M");      // an N: no event
    haplotype("ACCTACGTACGG", "10M2S");  // SNV at 102; the clip makes no event
    const std::vector<const Haplotype*> haps = list();
    VarMap events;
    std::vector<Allele> alleles;
    TNhaplotyperNovoBase::build_variants(ref, haps, events, alleles, false);
    EXPECT_EQ(records(events), "102:1:G>C:S 102:5:G>C:S 103:2:TA>T:I 103:3:T>AGG:S ");
    ASSERT_EQ(alleles.size(), haps.size());
    for (size_t h = 0; h < haps.size(); ++h) {
        EXPECT_EQ((const char*)alleles[h].bases, haps[h]->bases);
        EXPECT_EQ(alleles[h].length, (int32_t)haps[h]->len);
    }
    EXPECT_EQ(alleles[0].flags, (uint32_t)PHMM_HAP_REF);
    EXPECT_EQ(alleles[1].flags, 0u);
    // 103: L = 2; the deletion needs 2 + 1 - 2, the insertion 2 + 3 - 1.
    // 102: single-base substitutions keep their own texts.
    EXPECT_EQ(TNhaplotyperNovoBase::alleleTextSize({"c", 100, 110}, events), 5u);
    EXPECT_EQ(TNhaplotyperNovoBase::alleleTextSize({"c", 100, 103}, events), 0u);

    // With given alleles, only the positions the map holds gain records,
    // after the given ones.
    VarMap given;
    static const uint8_t kRef[] = "T", kAlt[] = "G";
    given[103].push_back(VarEntry{-1, kRef, 1, kAlt, 1, 0});
    TNhaplotyperNovoBase::build_variants(ref, haps, given, alleles, true);
    EXPECT_EQ(records(given), "103:-1:T>G:S 103:2:TA>T:I 103:3:T>AGG:S ");
}

} // namespace
