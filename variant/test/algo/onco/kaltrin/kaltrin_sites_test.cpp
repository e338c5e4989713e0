// The Kaltrin caller's candidate events of a region from its haplotypes:
// the records per position (widening, base filter, given positions only),
// the PairHMM's haplotype list and the room the padded allele texts need;
// the alleles of one position with their support, given entries and
// merged read pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/vcall/HaplotyperSites.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VariantContext.h"
#include "support/TestHaplotypes.h"

namespace {

// Fixture for the record tests. The TestHaplotypes base builds the haplotypes and hands them over
// through list(), and records() flattens a whole map into one string, so a single comparison
// checks positions, order within a position, texts and marks together.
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
    // The bases start at position 100, so index 2 (G) is position 102 and index 3 (T) is 103. This
    // haplotype takes index 0, and the record strings below count from it.
    const Haplotype& ref = haplotype("ACGTACGTAC", "10M", true);
    haplotype("ACCTACGTAC", "10M");      // SNV at 102
    // The deleted A is at 104. The record needs a base before it, hence TA>T at 103.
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
    // The interval's end is exclusive: 100 to 103 leaves out the records at 103, and the two at
    // 102 need no room.
    EXPECT_EQ(TNhaplotyperNovoBase::alleleTextSize({"c", 100, 103}, events), 0u);

    // With given alleles, only the positions the map holds gain records,
    // after the given ones.
    VarMap given;
    static const uint8_t kRef[] = "T", kAlt[] = "G";
    // Haplotype -1 marks a given entry, one that comes from no haplotype. The entry holds pointers
    // to the static texts, so these must live as long as the map.
    given[103].push_back(VarEntry{-1, kRef, 1, kAlt, 1, 0});
    TNhaplotyperNovoBase::build_variants(ref, haps, given, alleles, true);
    // Haplotypes 1 and 5 still differ from the reference at 102, but the map had no key there, so
    // nothing is added for them.
    EXPECT_EQ(records(given), "103:-1:T>G:S 103:2:TA>T:I 103:3:T>AGG:S ");
}

// ---- the alleles of one position

using Base = TNhaplotyperNovoBase;
constexpr double kInf = INFINITY;

// Only the pointer type changes and nothing is copied, so an entry built from a string literal
// stays valid for the whole program.
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

std::string text(const Allele& a) { return std::string((const char*)a.bases, (size_t)a.length); }

// Tumor (sample 0) and normal (sample 1) reads with one whole clip each.
struct SiteReads {
    SiteReads()
    {
        groups[0].sampleIndex = 0;
        groups[1].sampleIndex = 1;
    }
    // Appends a read and its clip under the same index. The read points to a group inside this
    // object and the clip points to the read, so the object must stay in place while they are
    // used. Growth of the vectors is harmless to the clips' pointers, since each read has its own
    // heap allocation.
    void add(int sample, int pos, int len, int mapq = 60)
    {
        ReadSpec s;
        s.cigar = std::to_string(len) + "M";
        s.pos = pos;
        s.name = "r" + std::to_string(reads.size());
        s.mapq = (uint8_t)mapq;
        reads.push_back(buildRead(s));
        reads.back()->readGroup = &groups[sample];
        clips.push_back(ReadClip{});
        clips.back().read = reads.back().get();
        clips.back().readStart = 0;
        // Ends are exclusive on both the read and the reference: a 40-base read at 180 has readEnd
        // 40 and refEnd 220, so it covers position 200.
        clips.back().readEnd = len;
        clips.back().refStart = (Locus)pos;
        clips.back().refEnd = (Locus)(pos + len);
    }
    ReadGroup groups[2];
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
};

TEST(KaltrinSiteAlleles, AllelesTheirSuffixesAndSupport)
{
    static const char kRef[] = "ACGTTT";     // the reference haplotype at the position
    static const char kWindow[] = "ACGTTT";  // the same bases in the engine's window
    static const char kVcfRef[] = "A";
    const uint32_t indel = kIndelWord;
    struct Case {
        const char* name;
        std::vector<VarEntry> events;
        bool given;
        std::string ref;
        std::vector<std::string> alts;
        // Number of reference bases appended to each alternate so that it spans the longest REF.
        // With REF ACGT, the substitution A>T gets CGT appended and becomes TCGT, suffix 3.
        std::vector<uint32_t> suffixes;
        // Haplotype indices per allele, the reference first and then the alternates in order. A
        // haplotype whose allele is not among the given ones is listed nowhere: in the third case
        // haplotype 1 carries T, and only 0 and 2 appear, under the reference.
        std::vector<std::vector<int>> support;
    };
    const std::vector<Case> cases = {
        {"an insertion and a substitution share the reference text",
         {{0, u8(kRef), 1, u8("AGG"), 3, indel}, {1, u8(kRef), 1, u8("T"), 1, 0}},
         false, "A", {"AGG", "T"}, {0, 0}, {{2}, {0}, {1}}},
        {"a 3-base deletion gives the substitution its suffix",
         {{0, u8(kRef), 4, u8("A"), 1, indel}, {1, u8(kRef), 1, u8("T"), 1, 0}},
         false, "ACGT", {"A", "TCGT"}, {0, 3}, {{2}, {0}, {1}}},
        {"a given allele no haplotype carries, and a haplotype allele not given",
         {{-1, u8(kVcfRef), 1, u8("G"), 1, 0}, {1, u8(kRef), 1, u8("T"), 1, 0}},
         true, "A", {"G"}, {0}, {{0, 2}, {}}},
        {"a given allele a haplotype carries",
         {{-1, u8(kVcfRef), 1, u8("G"), 1, 0}, {2, u8(kRef), 1, u8("G"), 1, 0}},
         true, "A", {"G"}, {0}, {{0, 1}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A working copy, because the call changes the entries it receives, for example the REF
        // pointer of a given one.
        std::vector<VarEntry> events = c.events;
        VarMap map;
        map[100] = events;
        // Must be sized from the events before the call, and must outlive the result, whose padded
        // texts are stored in it.
        std::vector<uint8_t> buffer(Base::alleleTextSize({"c", 100, 101}, map));
        size_t cursor = 0;
        std::vector<ReadClip> clips;
        std::vector<int32_t> status, mates;
        // Scratch with one slot per haplotype. It goes in zeroed and has to come back zeroed, so
        // that a caller can reuse it for the next position.
        std::vector<char> bits(3, 0);
        Base::SiteAlleles out;
        Base::Param param;
        Base::site_alleles(param, 100, clips, 3, events, 0, u8(kWindow), c.given, mates, {}, status, bits, buffer,
                           cursor, 0, out);
        EXPECT_EQ(std::string((const char*)out.ref, (size_t)out.R), c.ref);
        std::vector<std::string> alts;
        std::vector<uint32_t> suffixes;
        for (size_t k = 0; k < out.alts.size(); ++k) {
            alts.push_back(text(out.alts[k]));
            // The word holds the indel mark and the suffix length together, so the mark is masked
            // off before the length is compared.
            suffixes.push_back(out.origin[k]->word & ~kIndelWord);
        }
        EXPECT_EQ(alts, c.alts);
        EXPECT_EQ(suffixes, c.suffixes);
        EXPECT_EQ(out.haplotypes, c.support);
        // The cursor ends exactly at the computed size: a larger value would mean writing past the
        // buffer, a smaller one that the estimate and the padding disagree.
        EXPECT_EQ(cursor, buffer.size());
        EXPECT_EQ(bits, std::vector<char>(3, 0));
        for (const VarEntry& e : events) {
            if (e.haplotype < 0) {
                // This compares addresses, not characters. kVcfRef holds a single base, so a
                // longer REF could not be read from it; the entry has to point into the window
                // instead.
                EXPECT_EQ((const char*)e.ref, kWindow) << "a given REF is read from the window";
            }
        }
    }
}

// Haplotype 0 is the reference, haplotype 1 carries C>T at 200.
class KaltrinSitePairs : public testing::Test {
protected:
    static constexpr Locus kPos = 200;
    // Both bits are set on the clips that are expected to get a likelihood row. Clip 6 has status
    // 1 instead and ends up with NaN.
    static constexpr int32_t kReady = Base::CLIP_PASS_BASE_FILTER | Base::CLIP_INFORMATIVE;

    void SetUp() override
    {
        // {sample, start, length, MAPQ, REF-haplotype and ALT-haplotype likelihoods, status}
        struct Row {
            int sample, pos, len, mapq;
            double h0, h1;
            int32_t status;
        };
        const Row rows[] = {
            {0, 180, 40, 60, -1, -5, kReady},   // 0: pair with 1, higher MAPQ
            {0, 190, 40, 30, -2, -6, kReady},   // 1
            {1, 170, 40, 40, -3, -1, kReady},   // 2: pair with 3, equal MAPQ
            {1, 185, 40, 40, -4, -2, kReady},   // 3
            {0, 195, 40, 50, -1, -1, kReady},   // 4: linked to itself, no mate
            {0, 175, 40, 50, -2, -2, kReady},   // 5: pair with 6, whose mate is not explained
            {0, 176, 40, 20, -2, -2, 1},        // 6
            {0, 300, 40, 60, -1, -1, kReady | 0x48},   // 7: far from the position
        };
        for (const Row& r : rows) {
            reads.add(r.sample, r.pos, r.len, r.mapq);
            // Likelihoods are stored clip by clip, two per clip, so clip c has its reference value
            // at 2c and its alternate value at 2c + 1.
            hapLik.push_back(r.h0);
            hapLik.push_back(r.h1);
            status.push_back(r.status);
        }
        // Entry c is the index of the mate of clip c, and -1 means none. Clip 4 names itself,
        // which must not double its row.
        mates = {1, 0, 3, 2, 4, 6, 5, -1};
        events = {{1, u8("C"), 1, u8("T"), 1, 0}};
    }
    bool run(int32_t keepOverlap, int32_t flags = 0)
    {
        Base::Param param;
        param.keep_overlap = keepOverlap;
        std::vector<char> bits(2, 0);
        // Stays empty because the only event is a single-base substitution, which needs no
        // padding.
        std::vector<uint8_t> buffer;
        size_t cursor = 0;
        return Base::site_alleles(param, kPos, reads.clips, 2, events, flags, u8("C"), false, mates, hapLik, status,
                                  bits, buffer, cursor, 0, out);
    }
    // One row per clip with two columns, 0 for the reference and 1 for T. Valid only after run()
    // has filled the matrix.
    double cell(size_t clip, size_t allele) const { return out.matrix[clip * 2 + allele]; }

    SiteReads reads;
    std::vector<double> hapLik;
    std::vector<int32_t> status, mates;
    std::vector<VarEntry> events;
    Base::SiteAlleles out;
};

TEST_F(KaltrinSitePairs, MatesShareTheSumOfTheirRowsAndTheLowerMapqIsMarked)
{
    EXPECT_TRUE(run(1));
    // Mates 0 and 1 both get -1 - 2 = -3 and -5 - 6 = -11; mates 2 and 3 get -3 - 4 = -7 and -1 -
    // 2 = -3. Clip 5 keeps its own row because its mate 6 is not ready, and clip 7 starts at 300,
    // so it has no row here.
    const std::vector<std::vector<double>> expected = {
        {-3, -11}, {-3, -11}, {-7, -3}, {-7, -3}, {-1, -1}, {-2, -2}, {NAN, NAN}, {NAN, NAN}};
    for (size_t c = 0; c < expected.size(); ++c) {
        SCOPED_TRACE(c);
        for (size_t a = 0; a < 2; ++a) {
            // NaN is unequal even to itself, so it needs its own check. The other sums are of
            // small whole numbers and are exact in a double.
            if (std::isnan(expected[c][a])) {
                EXPECT_TRUE(std::isnan(cell(c, a)));
            } else {
                EXPECT_EQ(cell(c, a), expected[c][a]);
            }
        }
    }
    const int32_t merged = Base::CLIP_PAIR_MERGED, covers = Base::CLIP_COVERS_SITE;
    // The merged mark goes to clip 1, as 30 is below 60, and on the 40 to 40 tie to the later clip
    // 3. Clip 6 covers the site although it has no row, and clip 7 loses the extra 0x48 it came in
    // with.
    const std::vector<int32_t> statuses = {kReady | covers, kReady | covers | merged, kReady | covers,
                                           kReady | covers | merged, kReady | covers, kReady | covers,
                                           1 | covers, kReady};
    EXPECT_EQ(status, statuses);
    EXPECT_EQ(mates, (std::vector<int32_t>{1, 0, 3, 2, 4, 6, 5, -1})) << "the mate list is read only";
}

TEST_F(KaltrinSitePairs, WithoutKeepOverlapMatesKeepTheirRows)
{
    run(0);
    const std::vector<double> separate = {-1, -5, -2, -6, -3, -1, -4, -2};
    // The first eight cells are the rows of clips 0 to 3, the two pairs that would otherwise be
    // summed.
    EXPECT_EQ(std::vector<double>(out.matrix.begin(), out.matrix.begin() + 8), separate);
    for (int32_t s : status)
        EXPECT_FALSE(s & Base::CLIP_PAIR_MERGED);
}

TEST_F(KaltrinSitePairs, TraceOfThePairsBeforeSumming)
{
    testing::internal::CaptureStderr();
    run(1, 0x100);
    const std::string err = testing::internal::GetCapturedStderr();
    // Each pair prints its clip indices, the first read's name, T for tumor or N for normal and
    // both MAPQs, then one column per allele with the two values still separate.
    EXPECT_NE(err.find("combine read pair likelihoods per allele\nR0,1 r0\tT\t60,30\n"
                       "\t-1.000000,-2.000000\t-5.000000,-6.000000\nR2,3 r2\tN\t40,40\n"),
              std::string::npos)
        << err;
    EXPECT_LT(err.find("combine read pair"), err.find("org read likelihoods per allele"));
}

} // namespace
