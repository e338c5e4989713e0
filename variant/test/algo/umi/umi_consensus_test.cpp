// The UMI consensus caller (caps, quality tables, base and indel quality
// kernels, single-read and same-alignment paths, pairs) and the family
// consensus of the UMI context (single-strand and duplex).
#include "algo/dedup/FamilyConsensus.h"
#include "algo/umi/ReadCluster.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/ConsensusStat.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIConsensusCaller_internal.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiTestRecords.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace UMI_MODEL;
using variant::bam1_t;

namespace {

// Builds small read families by hand, runs them through the caller or through the UMI context
// above it, and compares the resulting records and statistics with values worked out in advance.
// Family owns the input reads and Records the output, so both have to live until the last check on
// a record. Fixed-rate models take the place of trained ones, which makes the expected qualities
// computable. Parameters are set first, then initialised, and only then given to a caller; in the
// same way a context gets its options and models before initConsensus builds its callers.
constexpr ConsensusRegion kUnbounded{INT64_MIN, INT64_MAX};

// Collects the records that a call appends to list and destroys them at the end of the test.
// Several calls may share one list, in which case the records add up.
struct Records {
    std::deque<bam1_t*> list;
    ~Records()
    {
        for (bam1_t* b : list)
            variant::bam1_destroy(b);
    }
};

std::string basesOf(const bam1_t* b)
{
    std::string s((size_t)b->core.l_seq, ' ');
    variant::bam1_seq_unpack(s.size(), variant::bam1_seq(b), s.data(), false);
    return s;
}

std::vector<int> qualsOf(const bam1_t* b)
{
    const uint8_t* q = variant::bam1_qual(b);
    return std::vector<int>(q, q + b->core.l_seq);
}

// Gives an empty string for a missing tag, so a check against "" cannot tell an absent tag from an
// empty one.
std::string textTag(const bam1_t* b, const char tag[2])
{
    const uint8_t* type = variant::bam1_aux_find(b, tag);
    return type ? variant::bam1_aux_to_string(type) : "";
}

// Reads with chosen bases and per-base qualities.
class Family {
public:
    // Without quals the record keeps the qualities makeRecord gave it; otherwise there must be one
    // value per base. The returned pointer stays valid for the life of the Family, because owned_
    // holds each read through a unique_ptr and growing the vector moves only those pointers.
    BAMRead* add(RecordFields f, const std::vector<uint8_t>& quals = {})
    {
        RecordPtr b = makeRecord(f);
        if (!quals.empty()) {
            EXPECT_EQ((int)quals.size(), b->core.l_seq);
            std::copy(quals.begin(), quals.end(), variant::bam1_qual(b.get()));
        }
        owned_.push_back(std::make_unique<BAMRead>(b.get(), nullptr, 0));
        reads.push_back(owned_.back().get());
        return owned_.back().get();
    }
    ReadArray reads;

private:
    std::vector<std::unique_ptr<BAMRead>> owned_;
};

std::unique_ptr<UMIBaseErrorModel> fixedBaseModel(double rate)
{
    auto m = std::make_unique<UMIBaseErrorModel>(UmiModelParam(), "base");
    m->setFixedModel(&rate, 1);
    return m;
}

std::unique_ptr<UMIIndelErrorModel> fixedIndelModel()
{
    UmiModelParam p;
    // Gives indel rows of 8 columns, a width the kernel test asserts and the size check on
    // lik.indel relies on.
    p.indel_err_cutoff = 3;
    auto m = std::make_unique<UMIIndelErrorModel>(p, "indel");
    const double rates[4] = {1e-4, 0.2, 1e-4, 0.2};
    m->setFixedModel(rates, 4);
    return m;
}

// Takes the parameters by value and returns them ready for use. Fields that init derives others
// from, such as pre_umi_error_rate, have to be set before it runs; a test that changes them sets
// them first and calls init itself.
UMIParam initialised(UMIParam p)
{
    p.init();
    return p;
}

}  // namespace

// ---- construction ----

TEST(UmiConsensusCaller, CapsFollowTheCapSwitchAndThePreUmiRates)
{
    // Each cap is the smaller of its own rate and the general limit, which is 93 with the switch
    // on and 255 with it off. So {true, 40, 30, 50} gives 40, 30 and 50, while {false, 120, 255,
    // 100} lets 120 through because the limit of 93 is not in force.
    struct Case {
        bool cap;
        int pre, ins, del;
        int base, insertion, deletion;
    } cases[] = {
        {true, 255, 255, 255, 93, 93, 93},
        {false, 255, 255, 255, 255, 255, 255},
        {true, 40, 30, 50, 40, 30, 50},
        {false, 120, 255, 100, 120, 255, 100},
    };
    for (const Case& c : cases) {
        UMIParam p;
        p.cap_base_qual = c.cap;
        p.pre_umi_error_rate = c.pre;
        p.duplex_ins_phred = c.ins;
        p.duplex_del_phred = c.del;
        p.init();
        UMIConsensusCaller caller(p, nullptr, nullptr);
        EXPECT_EQ(caller.baseCap(), c.base);
        EXPECT_EQ(caller.insertionCap(), c.insertion);
        EXPECT_EQ(caller.deletionCap(), c.deletion);
    }
}

TEST(UmiConsensusCaller, QualityTablesOfTheFamilyModelsAndTheFallback)
{
    auto base = fixedBaseModel(1e-12);
    UMIParam p = initialised(UMIParam());
    UMIConsensusCaller caller(p, base.get(), nullptr);
    // Tables are looked up by the address of the model, so the test needs the very object the
    // caller was built with, not an equal one.
    const auto* model = dynamic_cast<const BaseErrorModel*>(base->getErrorModel(1, 0));
    const uint8_t* table = caller.bqTables().table(model);
    // A nearly perfect family model passes raw qualities through up to the cap.
    EXPECT_EQ(table[20], 20);
    EXPECT_EQ(table[60], 60);
    EXPECT_EQ(table[90], 90);
    // An input of 255 is above what the cap allows and comes out as 93.
    EXPECT_EQ(table[255], 93);
    // The fallback model is always there; the family model of every read
    // class is the fixed one.
    EXPECT_NE(caller.bqTables().table(&caller.fallbackModel()), nullptr);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(caller.familyBaseModel(1, c), model);
    UMIConsensusCaller bare(p, nullptr, nullptr);
    EXPECT_EQ(bare.familyBaseModel(3, 1), &bare.fallbackModel());
    EXPECT_EQ(bare.familyIndelModel(3, 1), nullptr);
    // The bare caller was built without this model, so the lookup finds no entry and the assertion
    // inside table() ends the process.
    EXPECT_DEATH(bare.bqTables().table(model), "it != data.end\\(\\)");
}

// ---- kernels ----

TEST(UmiConsensusKernels, BaseCallsQualitiesAndStatistics)
{
    // The quality comes from the share of the row that speaks against the called base. For "clear
    // T" that is 3e-6 / 0.9, about 3.3e-6, or 54.8, rounded to 55. For the first tie it is 0.7 /
    // 1.2, about 0.58, or 2.3, rounded to 2. Equal values go to the base that comes first in the
    // order A, C, G, T.
    struct Case {
        const char* what;
        std::vector<double> row;
        std::vector<int32_t> counts;
        int preRate;
        char base;
        int qual;
    } cases[] = {
        {"nothing observed", {1, 1, 1, 1}, {0, 0, 0, 0}, 255, 'N', 0},
        {"tie calls the earlier base", {0.5, 0.5, 0.1, 0.1}, {1, 1, 0, 0}, 255, 'A', 2},
        {"later tie", {0.1, 0.5, 0.5, 0.1}, {0, 1, 1, 0}, 255, 'C', 2},
        {"clear T", {1e-6, 1e-6, 1e-6, 0.9}, {0, 0, 0, 3}, 255, 'T', 55},
        {"capped", {1e-30, 1e-30, 1e-30, 1}, {0, 0, 0, 9}, 255, 'T', 93},
        {"pre-UMI rate bounds the quality", {1e-30, 1e-30, 1, 1e-30}, {0, 0, 9, 0}, 30, 'G', 30},
        {"quality 0 becomes N", {0.5, 0.5, 0.5, 0.5}, {1, 1, 1, 1}, 3, 'N', 0},
    };
    for (const Case& c : cases) {
        UMIParam p;
        p.pre_umi_error_rate = c.preRate;
        p.init();
        // The last term is the upper bound of the quality: a rate of 30 gives 30, and 255 gives
        // 93.
        QualityTerms terms{p.pre_umi_error_prob, p.pre_umi_match_prob, std::min(93, c.preRate)};
        std::vector<char> bases;
        std::vector<uint8_t> quals;
        ConsensusStat stat;
        callConsensusBases(c.row.data(), c.counts.data(), 1, 1.0, terms, bases, quals, stat);
        EXPECT_EQ(bases[0], c.base) << c.what;
        EXPECT_EQ(quals[0], c.qual) << c.what;
        // The kernel adds a terminating zero after the last base, so bases.data() can be read as a
        // C string and the vector is one longer than the sequence.
        EXPECT_EQ(bases[1], '\0') << c.what;
    }
    // Statistics: observations weighted by (g - 1) / g, mismatches of the
    // called base unweighted.
    std::vector<double> rows = {0.9, 0.01, 0.01, 0.01, 1, 1, 1, 1, 0.01, 0.01, 0.8, 0.2};
    std::vector<int32_t> counts = {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1};
    std::vector<char> bases;
    std::vector<uint8_t> quals;
    ConsensusStat stat;
    // The weight 0.75 is (g - 1) / g for a family of four.
    callConsensusBases(rows.data(), counts.data(), 3, 0.75, QualityTerms{}, bases, quals, stat);
    EXPECT_STREQ(bases.data(), "ANG");
    EXPECT_EQ(stat.nobs, 5);   // round(0.75 * 7) = 5
    EXPECT_EQ(stat.nsub, 2);
}

TEST(UmiConsensusKernels, IndelQualitiesFromRowsAndFromTheModel)
{
    auto indelModel = fixedIndelModel();
    // The cast to a reference throws if the model is of another type, so a wrong class fails the
    // test here and not at a later null pointer.
    const auto& model = dynamic_cast<const IndelErrorModel&>(*indelModel->getErrorModel(2, 0));
    const int C = model.dim, m = model.maxLength();
    ASSERT_EQ(C, 8);
    IndelTerms terms;
    std::vector<char> bi, bd;
    ConsensusStat stat;
    // Without rows every position repeats position 0: open probabilities.
    callIndelQualities(model, nullptr, nullptr, 4, terms, bi, bd, stat);
    ASSERT_EQ(bi.size(), 5u);
    // Qualities are written as text with an offset of 33: an open probability of 1e-4 would be
    // quality 40 and the character 'I'.
    const char open = (char)(33 + (int)std::nearbyint(-10 * std::log10(model.getPrior(1, 1))));
    EXPECT_EQ(std::string(bi.data()), std::string(4, open));
    EXPECT_EQ(bi[4], '\0');
    EXPECT_EQ(stat.nins + stat.ndel, 0);

    // Row 0: all evidence for a one-base insertion gives value 0, written as
    // quality 1 ('"'); row 1: a 2-base deletion is the likeliest deletion;
    // row 2 repeats row 1 and costs no second computation.
    std::vector<double> L(3 * (size_t)C, 1e-9);
    std::vector<int32_t> counts(3 * (size_t)C, 0);
    L[(size_t)m + 1] = 1;
    counts[(size_t)m + 1] = 2;
    counts[(size_t)m] = 1;
    for (int r = 1; r < 3; ++r) {
        L[(size_t)r * C + m] = 0.9;
        L[(size_t)r * C + m - 2] = 0.05;   // 2-base deletion
        L[(size_t)r * C + m - 1] = 0.01;
        counts[(size_t)r * C + m - 2] = 1;
        counts[(size_t)r * C + m] = 4;
    }
    callIndelQualities(model, L.data(), counts.data(), 3, terms, bi, bd, stat);
    EXPECT_EQ(bi[0], '"');
    // The row sum used to normalise: the three values set above and 1e-9 in each of the other C -
    // 3 = 5 columns.
    double total = 0.9 + 0.05 + 0.01 + (C - 3) * 1e-9;
    // One extension step below the one-base deletion.
    double shifted = std::log10(0.05 / total) - model.logRates()[3];
    ASSERT_LT(shifted, 0);
    EXPECT_EQ(bd[1], (char)(33 + (int)std::nearbyint(-10 * shifted)));
    EXPECT_EQ(bd[2], bd[1]);
    EXPECT_EQ(bi[2], bi[1]);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(bi[i], '"');
        EXPECT_GE(bd[i], '"');
    }
    // The two insertions come from row 0. The deletions are one each from rows 1 and 2: a repeated
    // row reuses the computed qualities, but its counts are still added.
    EXPECT_EQ(stat.nins, 2);
    EXPECT_EQ(stat.ndel, 2);
}

// ---- single read ----

TEST(UmiConsensusCaller, SingleMappedReadKeepsItsBasesWithTableQualities)
{
    auto base = fixedBaseModel(1e-12);
    // The model's rate of 1e-12 corresponds to quality 120, which is what a raw 255 becomes with
    // the cap off. With the cap on it stops at 93, and a pre-UMI rate of 45 pulls both 60 and 255
    // down to 45 while 20 passes unchanged.
    struct Case {
        bool cap;
        int pre;
        std::vector<int> expected;
    } cases[] = {
        {true, 255, {20, 60, 93, 5}},
        {false, 255, {20, 60, 120, 5}},
        {true, 45, {20, 45, 45, 5}},
    };
    for (const Case& c : cases) {
        UMIParam p;
        p.cap_base_qual = c.cap;
        p.pre_umi_error_rate = c.pre;
        p.init();
        UMIConsensusCaller caller(p, base.get(), nullptr);
        Family f;
        f.add({.name = "r1", .pos = 500, .cigar = "4M", .bases = "ACGN", .aux = auxZ("RX", "AAA")},
              {20, 60, 255, 5});
        Records out;
        ConsensusStat stat;
        ConsensusLikelihoods lik;
        ASSERT_EQ(caller.callFamily("C1", kUnbounded, f.reads, nullptr, out.list, stat, &lik), 1);
        const bam1_t* b = out.list.front();
        EXPECT_STREQ(variant::bam1_qname(b), "C1");
        EXPECT_EQ(basesOf(b), "ACGN");
        EXPECT_EQ(qualsOf(b), c.expected);   // N keeps its raw quality
        EXPECT_EQ(b->core.pos, 500);
        EXPECT_EQ(bam1_cigar_string(b), "4M");
        EXPECT_EQ(textTag(b, "RX"), "AAA");
        // BI is written only when the caller has an indel model, and this one was given none.
        EXPECT_EQ(variant::bam1_aux_find(b, "BI"), nullptr);
        // Four values for each of the four bases, in the order A, C, G, T.
        ASSERT_EQ(lik.base.size(), 16u);
        EXPECT_EQ(lik.base[12], 1.0);   // N: no likelihoods
        // The second base is a C, so its own column must be larger than that of A in the same row.
        EXPECT_GT(lik.base[4 + 1], lik.base[4 + 0]);
    }
}

TEST(UmiConsensusCaller, UnmappedTemplateIsCopiedUnderTheNewName)
{
    UMIParam p = initialised(UMIParam());
    auto base = fixedBaseModel(1e-3);
    auto indel = fixedIndelModel();
    UMIConsensusCaller caller(p, base.get(), indel.get());
    Family f;
    // The first read serves as the template. u2 has other bases and qualities, yet none of them
    // reach the output: an unmapped family is copied, not voted on.
    f.add({.name = "u1", .flag = 0x4 | 0x1 | 0x40, .tid = 0, .pos = 700, .cigar = "", .bases = "ACGTT",
           .mapq = 0, .mtid = 0, .mpos = 700, .aux = auxZ("RX", "ACG") + auxInt("NM", 'c', 0)},
          {11, 12, 13, 14, 15});
    f.add({.name = "u2", .flag = 0x4 | 0x1 | 0x40, .pos = 700, .cigar = "", .bases = "TTTTT", .mapq = 0});
    Records out;
    ConsensusStat stat;
    ASSERT_EQ(caller.callFamily("C2", kUnbounded, f.reads, nullptr, out.list, stat, nullptr), 1);
    const bam1_t* b = out.list.front();
    EXPECT_STREQ(variant::bam1_qname(b), "C2");
    EXPECT_EQ(b->core.flag, 0x4 | 0x1 | 0x40);
    EXPECT_EQ(b->core.mpos, 700);
    EXPECT_EQ(basesOf(b), "ACGTT");
    EXPECT_EQ(qualsOf(b), (std::vector<int>{11, 12, 13, 14, 15}));
    EXPECT_EQ(tagText(b, "RX"), "RX:Z:ACG");
    EXPECT_EQ(tagText(b, "NM"), "NM:i:0");
    // The caller has an indel model here, but a copied unmapped record still gets no indel
    // qualities.
    EXPECT_EQ(variant::bam1_aux_find(b, "BI"), nullptr);
}

// ---- same alignment ----

TEST(UmiConsensusCaller, SameAlignmentFamilyCallsTheMajorityBase)
{
    UMIParam p;
    // Makes the last base of every read, at quality 10, too poor to count, so that position is
    // called N with quality 0.
    p.min_base_qual = 15;
    p.init();
    auto base = fixedBaseModel(1e-3);
    auto indel = fixedIndelModel();
    UMIConsensusCaller caller(p, base.get(), indel.get());
    const std::string truth = "ACGTACGTAC";
    Family f;
    std::vector<uint8_t> q(10, 30);
    q[9] = 10;   // no read shows the last base well enough
    // Each of b, c, d and e differs from the truth in one base, at four different positions, so
    // every position before the last has at least four of five reads for the true base. These four
    // differences are the substitutions counted at the end.
    f.add({.name = "a", .pos = 1000, .bases = truth, .mapq = 20}, q);
    f.add({.name = "b", .pos = 1000, .bases = "ACGAACGTAC", .mapq = 50}, q);
    f.add({.name = "c", .pos = 1000, .bases = "ACGTACCTAC", .mapq = 40}, q);
    f.add({.name = "d", .pos = 1000, .bases = "TCGTACGTAC", .mapq = 30}, q);
    f.add({.name = "e", .pos = 1000, .bases = "ACGTAAGTAC", .mapq = 30}, q);
    Records out;
    ConsensusStat stat;
    ConsensusLikelihoods lik;
    ASSERT_EQ(caller.callFamily("C3", kUnbounded, f.reads, nullptr, out.list, stat, &lik), 1);
    const bam1_t* b = out.list.front();
    EXPECT_EQ(basesOf(b), "ACGTACGTAN");
    std::vector<int> quals = qualsOf(b);
    EXPECT_EQ(quals[9], 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_GT(quals[i], 0) << i;
    EXPECT_EQ(b->core.qual, 50);   // the largest MAPQ
    // Ten rows of four values: the position called N keeps its row too.
    EXPECT_EQ(lik.base.size(), 40u);
    // BI and BD as long as the bases.
    EXPECT_EQ(textTag(b, "BI").size(), 10u);
    EXPECT_EQ(textTag(b, "BD").size(), 10u);
    EXPECT_EQ(lik.indel.size(), 10u * 8);
    // 45 observations weighted 4/5; 4 of them disagree with their call.
    EXPECT_EQ(stat.nobs, 36);
    EXPECT_EQ(stat.nsub, 4);
    EXPECT_EQ(stat.nins, 0);
}

TEST(UmiConsensusCaller, EqualEvidenceCallsTheEarlierBase)
{
    UMIParam p = initialised(UMIParam());
    auto base = fixedBaseModel(1e-3);
    UMIConsensusCaller caller(p, base.get(), nullptr);
    Family f;
    f.add({.name = "a", .pos = 10, .cigar = "3M", .bases = "GTA"});
    f.add({.name = "b", .pos = 10, .cigar = "3M", .bases = "CTA"});
    Records out;
    ConsensusStat stat;
    caller.callFamily("C4", kUnbounded, f.reads, nullptr, out.list, stat, nullptr);
    ASSERT_EQ(out.list.size(), 1u);
    EXPECT_EQ(basesOf(out.list.front()), "CTA");
    // With the two reads in balance the error share is about 0.5, and -10 log10(0.5) is 3.01. The
    // read with G was added first, so the choice of C follows the base order and not the read
    // order.
    EXPECT_EQ(qualsOf(out.list.front())[0], 3);   // half the evidence against C
}

// ---- pairs ----

namespace {

// Pairs named p<i>: first mates forward at first, second mates reverse at
// second.
void addPairs(Family& f, std::vector<std::pair<Read*, Read*>>& pairs, int count, int32_t first, int32_t second,
              const std::string& umi = "")
{
    for (int i = 0; i < count; ++i) {
        // The UMI is part of the name so that two sets of pairs with different UMIs, built in one
        // Family, do not share read names.
        const std::string name = "p" + std::to_string(i) + umi;
        const std::string aux = umi.empty() ? "" : auxZ("RX", umi);
        // The template length runs from the start of the first mate to the end of the second,
        // positive here and negative on the other mate. For 100 and 400 it is 310 and -310.
        Read* a = f.add({.name = name, .flag = 0x1 | 0x20 | 0x40, .pos = first, .cigar = "10M",
                         .bases = "ACGTACGTAC", .mtid = 0, .mpos = second, .isize = second + 10 - first, .aux = aux});
        Read* b = f.add({.name = name, .flag = 0x1 | 0x10 | 0x80, .pos = second, .cigar = "10M",
                         .bases = "TTGGCCAATT", .mtid = 0, .mpos = first, .isize = first - second - 10, .aux = aux});
        pairs.emplace_back(a, b);
    }
}

}  // namespace

TEST(UmiConsensusCaller, PairsApartGiveOneRecordPerMate)
{
    UMIParam p = initialised(UMIParam());
    // At this setting callPairs writes the line on stderr that the test captures.
    p.debug = 101;
    auto base = fixedBaseModel(1e-3);
    UMIConsensusCaller caller(p, base.get(), nullptr);
    Family f;
    std::vector<std::pair<Read*, Read*>> pairs;
    addPairs(f, pairs, 3, 100, 400);
    Records out;
    ConsensusStat stat;
    std::vector<ConsensusLikelihoods> lik;
    testing::internal::CaptureStderr();
    // The region ends at 410, exactly where the second mates end (400 + 10), so neither mate loses
    // a base to it.
    EXPECT_EQ(caller.callPairs("P", {100, 410}, pairs, -1, out.list, stat, &lik), 2);
    // The line starts with '+' and the name, followed by position and CIGAR of each record made.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "+P\t100\t10M\t400\t10M\n");
    ASSERT_EQ(out.list.size(), 2u);
    EXPECT_EQ(lik.size(), 2u);
    EXPECT_EQ(basesOf(out.list[0]), "ACGTACGTAC");
    EXPECT_EQ(out.list[0]->core.flag, 0x1 | 0x20 | 0x40);
    EXPECT_EQ(basesOf(out.list[1]), "TTGGCCAATT");
    EXPECT_EQ(out.list[1]->core.pos, 400);
    // The debug line when neither mate list made a record.
    testing::internal::CaptureStderr();
    // An empty pair list is valid input: no record is made, and the debug line shrinks to the bare
    // '+'.
    caller.callPairs("P", kUnbounded, {}, 0, out.list, stat, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "+\n");
}


// With the switch set, overlapping mates in mode 1 give one record per mate.
int overlapSwitchChild()
{
    // Has to come before the caller's first look at the environment, because a later change would
    // go unnoticed.
    setenv("skip_overlap_consensus", "1", 1);
    UMIParam p = initialised(UMIParam());
    auto base = fixedBaseModel(1e-3);
    UMIConsensusCaller caller(p, base.get(), nullptr);
    Family f;
    std::vector<std::pair<Read*, Read*>> pairs;
    // First mates cover [100, 110) and second mates [105, 115), an overlap of five bases.
    addPairs(f, pairs, 2, 100, 105);
    Records out;
    ConsensusStat stat;
    const int32_t made = caller.callPairs("P", kUnbounded, pairs, 1, out.list, stat, nullptr);
    // The count is tested first, so the list is not indexed when fewer than two records were made.
    // The result is an exit code, 0 for success.
    return made == 2 && out.list[0]->core.pos == 100 && out.list[1]->core.pos == 105 ? 0 : 1;
}

TEST(UmiConsensusCallerDeathTest, SkipOverlapConsensusKeepsOverlappingMatesApart)
{
    // In this style gtest starts the test binary afresh for the child, which therefore cannot
    // inherit a value of the switch read by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The switch is read once per process: the check runs in a child.
    EXPECT_EXIT(std::exit(overlapSwitchChild()), testing::ExitedWithCode(0), "");
}

// ---- family consensus ----

namespace {

PairedReadCluster pairFamily(Family& f, int count, int32_t first, int32_t second, const std::string& umi = "")
{
    std::vector<std::pair<Read*, Read*>> pairs;
    addPairs(f, pairs, count, first, second, umi);
    PairedReadCluster c;
    for (auto& [a, b] : pairs)
        c.reads.emplace_back(static_cast<BAMRead*>(a), static_cast<BAMRead*>(b));
    // The cluster's region runs from the first mates' start to the second mates' end, both being
    // 10M. Tests that need mates outside the region overwrite these two fields.
    c.pos = first;
    c.posEnd = second + 10;
    return c;
}

// Follows the order the context needs: options, then models, then initConsensus, which builds the
// callers from what is set by then. release() passes the raw model pointers on, so the unique_ptrs
// here no longer delete them.
std::unique_ptr<UmiContext> contextWithModels(bool duplex)
{
    auto ctx = std::make_unique<UmiContext>(nullptr);
    ctx->setOptions({{"umi_tag", "RX"}});
    ctx->baseModel = fixedBaseModel(1e-3).release();
    // The duplex model alone is not enough for a duplex caller: the UMI tag and the single-strand
    // base model must be present as well.
    if (duplex)
        ctx->duplexBaseModel = fixedBaseModel(1e-5).release();
    ctx->initConsensus();
    return ctx;
}

}  // namespace

TEST(UmiFamilyConsensus, WithoutACallerTheFirstPairIsCopiedAndKept)
{
    UmiContext ctx(nullptr);
    // Without any model there is nothing to build a caller from, which is what leads to the
    // copying path.
    ctx.initConsensus();
    Family f;
    PairedReadCluster family = pairFamily(f, 2, 100, 400);
    Records out;
    std::set<Read*> kept;
    ConsensusStat stat;
    ctx.singleStrandConsensusPairs(family, "F", out.list, &kept, stat, 0);
    ASSERT_EQ(out.list.size(), 2u);
    EXPECT_STREQ(variant::bam1_qname(out.list[0]), "p0");
    EXPECT_EQ(out.list[1]->core.pos, 400);
    // XZ gives the size of the whole family, 2, although only one pair was copied.
    EXPECT_EQ(textTag(out.list[0], "XZ"), "2");
    EXPECT_EQ(textTag(out.list[1], "XZ"), "2");
    // Both mates of the copied pair are reported as kept; the second pair is not in the set.
    EXPECT_EQ(kept, (std::set<Read*>{family.reads[0].first, family.reads[0].second}));
}

TEST(UmiFamilyConsensus, FamilySizeTagOfPairsAndOfSinglesByDuplexMode)
{
    for (int duplex : {0, 1}) {
        auto ctx = contextWithModels(false);
        // Changed after initConsensus, so both rounds use equally built callers and only the
        // tagging differs.
        ctx->param.duplex = duplex;
        Family f;
        PairedReadCluster pairs = pairFamily(f, 3, 100, 400);
        SingleReadCluster singles;
        for (int i = 0; i < 4; ++i)
            singles.reads.push_back(static_cast<BAMRead*>(f.add({.name = "s" + std::to_string(i), .pos = 900})));
        Records out;
        ConsensusStat stat;
        ctx->singleStrandConsensusPairs(pairs, "F", out.list, nullptr, stat, 0);
        ctx->singleStrandConsensusSingles(singles, "S", out.list, nullptr, stat);
        // Two records from the pairs, one per mate, and then one from the singles; the checks
        // below depend on this order.
        ASSERT_EQ(out.list.size(), 3u);
        EXPECT_EQ(textTag(out.list[0], "XZ"), "3");
        EXPECT_EQ(textTag(out.list[1], "XZ"), "3");
        // In duplex mode the singles get no XZ tag at this stage, while the pairs keep theirs.
        EXPECT_EQ(textTag(out.list[2], "XZ"), duplex ? "" : "4") << duplex;
    }
}

TEST(UmiDuplexConsensus, OneStrandGivesStrandNamedSingleStrandRecords)
{
    auto ctx = contextWithModels(true);
    ASSERT_NE(ctx->duplexCaller, nullptr);
    Family f;
    // The digit after the dash in the UMI names the strand, here 0 for all four pairs, so strand 1
    // stays empty.
    PairedReadCluster family = pairFamily(f, 4, 100, 400, "ACGT-0");
    Records out;
    ConsensusStat stat;
    // The return value is the number of strands found. One strand cannot be combined with
    // anything, so its records come out with the strand in the name, and XZ lists both sizes,
    // "4,0".
    EXPECT_EQ(ctx->duplexConsensusPairs(family, "N", out.list, stat, 0), 1);
    ASSERT_EQ(out.list.size(), 2u);
    for (const bam1_t* b : out.list) {
        EXPECT_STREQ(variant::bam1_qname(b), "N-D0");
        EXPECT_EQ(textTag(b, "XZ"), "4,0");
    }
    EXPECT_EQ(stat.duplexHist, (std::map<int32_t, int64_t>{{1, 1}}));
}

TEST(UmiDuplexConsensus, MembersWithoutAStrandStillGetAConsensus)
{
    auto ctx = contextWithModels(true);
    Family f;
    // The suffix 7 is neither strand, so the pairs are called as one ordinary family: plain name
    // and a single size in XZ. The family is still counted under key 1.
    PairedReadCluster family = pairFamily(f, 2, 100, 400, "ACGT-7");
    Records out;
    ConsensusStat stat;
    EXPECT_EQ(ctx->duplexConsensusPairs(family, "N", out.list, stat, 0), 1);
    ASSERT_EQ(out.list.size(), 2u);
    EXPECT_STREQ(variant::bam1_qname(out.list[0]), "N");
    EXPECT_EQ(textTag(out.list[0], "XZ"), "2");
    EXPECT_EQ(stat.duplexHist, (std::map<int32_t, int64_t>{{1, 1}}));
}

TEST(UmiFamilyConsensus, SplicedFamilyIsStitchedAcrossItsSkip)
{
    auto ctx = contextWithModels(false);
    Family f;
    SingleReadCluster family;
    // The skip covers [1000, 2000), so the two pieces are [950, 1000) and [2000, 2040). The joined
    // record spans 50 + 1000 + 40 = 1090 reference bases but holds only 90 read bases.
    for (int i = 0; i < 3; ++i)
        family.reads.push_back(static_cast<BAMRead*>(
            f.add({.name = "s" + std::to_string(i), .pos = 950, .cigar = "50M1000N40M",
                   .bases = std::string(50, 'C') + std::string(40, 'G')})));
    Records out;
    ConsensusStat stat;
    ctx->singleStrandConsensusSingles(family, "SP", out.list, nullptr, stat);
    ASSERT_EQ(out.list.size(), 1u);
    const bam1_t* b = out.list.front();
    EXPECT_EQ(bam1_cigar_string(b), "50M1000N40M");
    EXPECT_EQ(b->core.pos, 950);
    EXPECT_EQ(variant::bam1_end(b), 950u + 1090u);
    EXPECT_EQ(basesOf(b), std::string(50, 'C') + std::string(40, 'G'));
    EXPECT_EQ(textTag(b, "XZ"), "3");

    // Without an N section nothing is made.
    Family plain;
    plain.add({.name = "x", .pos = 10});
    Records none;
    // The false result tells the caller to go on with its ordinary path, with nothing appended to
    // the output.
    EXPECT_FALSE(consensus_with_Nsections(*ctx->caller, "X", kUnbounded, plain.reads, none.list, stat));
    EXPECT_TRUE(none.list.empty());
}

// ---- event path and duplex combination ----

TEST(UmiConsensusEvents, BothPathsAgreeOnASharedAlignment)
{
    auto base = fixedBaseModel(1e-3);
    auto indel = fixedIndelModel();
    UMIParam shared = initialised(UMIParam());
    UMIParam events = shared;
    events.mode = 10;   // every multi-read family takes the event path
    UMIConsensusCaller sharedCaller(shared, base.get(), indel.get());
    UMIConsensusCaller eventCaller(events, base.get(), indel.get());
    Family f;
    std::vector<uint8_t> q = {30, 30, 20, 30, 30, 30, 40, 30, 30, 30, 30, 30};
    f.add({.name = "a", .pos = 200, .cigar = "2S10M", .bases = "TTACGTACGTAC"}, q);
    // Read b differs from the other two at index 5 and read c at index 10, so both paths have two
    // mismatches to count and a majority to find.
    f.add({.name = "b", .pos = 200, .cigar = "2S10M", .bases = "TTACGAACGTAC"}, q);
    f.add({.name = "c", .pos = 200, .cigar = "2S10M", .bases = "TTACGTACGTCC"}, q);
    Records a, b;
    ConsensusStat sa, sb;
    ConsensusLikelihoods la, lb;
    ASSERT_EQ(sharedCaller.callFamily("S", kUnbounded, f.reads, nullptr, a.list, sa, &la), 1);
    ASSERT_EQ(eventCaller.callFamily("S", kUnbounded, f.reads, nullptr, b.list, sb, &lb), 1);
    const bam1_t* x = a.list.front();
    const bam1_t* y = b.list.front();
    EXPECT_EQ(basesOf(x), "TTACGTACGTAC");
    EXPECT_EQ(basesOf(y), basesOf(x));
    EXPECT_EQ(qualsOf(y), qualsOf(x));
    EXPECT_EQ(bam1_cigar_string(y), "2S10M");
    // A leading clip of the consensus CIGAR moves the record right of the window.
    EXPECT_EQ(y->core.pos, 200);
    // Indel qualities cover the clipped bases too: 2 + 10 characters.
    EXPECT_EQ(textTag(y, "BI").size(), 12u);
    EXPECT_EQ(textTag(y, "BD").size(), 12u);
    EXPECT_EQ(sb.nobs, sa.nobs);
    EXPECT_EQ(sb.nsub, sa.nsub);
    // Compares doubles for exact equality: the two paths have to arrive at the same values, not
    // merely close ones.
    EXPECT_EQ(lb.base, la.base);
}

TEST(UmiConsensusEvents, DisagreeingAlignmentsAndMatesTakeTheEventPath)
{
    auto base = fixedBaseModel(1e-3);
    auto indel = fixedIndelModel();
    UMIParam p = initialised(UMIParam());
    UMIConsensusCaller caller(p, base.get(), indel.get());
    // Two reads carry a 2-base deletion, one does not: the deletion wins.
    Family f;
    f.add({.name = "a", .pos = 300, .cigar = "5M2D5M", .bases = "ACGTAGTACG"});
    f.add({.name = "b", .pos = 300, .cigar = "5M2D5M", .bases = "ACGTAGTACG"});
    // Covers the same 12 reference bases as the other two reads, but with no gap, so the
    // disagreement is about the deletion alone.
    f.add({.name = "c", .pos = 300, .cigar = "12M", .bases = "ACGTATTGTACG"});
    Records out;
    ConsensusStat stat;
    ASSERT_EQ(caller.callFamily("E", kUnbounded, f.reads, nullptr, out.list, stat, nullptr), 1);
    const bam1_t* b = out.list.front();
    EXPECT_EQ(bam1_cigar_string(b), "5M2D5M");
    EXPECT_EQ(basesOf(b), "ACGTAGTACG");
    EXPECT_EQ(textTag(b, "BD").size(), 10u);
    EXPECT_GT(stat.ndel + stat.nins, 0);

    // The two mates of one pair: one record over both. Their overlap is
    // one observation per position, which needs a model with rows for two
    // reads: the fallback model has them, the fixed model not.
    UMIConsensusCaller fallback(p, nullptr, nullptr);
    Family m;
    m.add({.name = "t", .flag = 0x1 | 0x20 | 0x40, .pos = 100, .cigar = "10M", .bases = "ACGTACGTAC", .mtid = 0,
           .mpos = 105});
    m.add({.name = "t", .flag = 0x1 | 0x10 | 0x80, .pos = 105, .cigar = "10M", .bases = "CGTACCCCCC", .mtid = 0,
           .mpos = 100});
    Records pair;
    // The mates cover [100, 110) and [105, 115), together 15 bases. In the overlap both read
    // CGTAC, so the joined sequence is the first mate's ten bases followed by the second mate's
    // last five.
    ASSERT_EQ(fallback.callFamily("M", kUnbounded, m.reads, nullptr, pair.list, stat, nullptr), 1);
    EXPECT_EQ(pair.list.front()->core.pos, 100);
    EXPECT_EQ(bam1_cigar_string(pair.list.front()), "15M");
    EXPECT_EQ(basesOf(pair.list.front()), "ACGTACGTACCCCCC");
    Records blind;
    ASSERT_EQ(caller.callFamily("M", kUnbounded, m.reads, nullptr, blind.list, stat, nullptr), 1);
    // The same pair through the fixed model: the five overlapping positions have no usable row and
    // become N, while those covered by one mate are called as before.
    EXPECT_EQ(basesOf(blind.list.front()), "ACGTANNNNNCCCCC");
    EXPECT_EQ(pair.list.front()->core.flag, 0x1 | 0x20 | 0x40);

    // A family reaching outside a bounded region is cut to it.
    Records cut;
    // The family spans [300, 312); the region starts two bases later, and so does the record.
    ASSERT_EQ(caller.callFamily("R", {302, 306}, f.reads, nullptr, cut.list, stat, nullptr), 1);
    EXPECT_EQ(cut.list.front()->core.pos, 302);
}

TEST(UmiConsensusEvents, OverlappingMatesGiveOneRecordUnlessKeptApart)
{
    auto base = fixedBaseModel(1e-3);
    UMIParam p = initialised(UMIParam());
    UMIConsensusCaller caller(p, base.get(), nullptr);
    Family f;
    std::vector<std::pair<Read*, Read*>> pairs;
    addPairs(f, pairs, 2, 100, 105);
    Records joined, apart;
    ConsensusStat stat;
    // Mode -1 lets overlapping mates merge: [100, 110) and [105, 115) make one 15M record. Mode 0
    // below gives one record per mate for the very same pairs.
    EXPECT_EQ(caller.callPairs("P", kUnbounded, pairs, -1, joined.list, stat, nullptr), 1);
    EXPECT_EQ(bam1_cigar_string(joined.list.front()), "15M");
    EXPECT_EQ(caller.callPairs("P", kUnbounded, pairs, 0, apart.list, stat, nullptr), 2);
}

TEST(UmiDuplexConsensus, BothStrandsCombineByRecordIndex)
{
    auto ctx = contextWithModels(true);
    Family f;
    PairedReadCluster family = pairFamily(f, 3, 100, 400, "ACGT-0");
    PairedReadCluster other = pairFamily(f, 2, 100, 400, "TTGA-1");
    // Both strands go into one cluster; the UMI suffix is what separates them again, three pairs
    // on strand 0 and two on strand 1.
    family.reads.insert(family.reads.end(), other.reads.begin(), other.reads.end());
    Records out;
    ConsensusStat stat;
    // Each strand makes two records, one per mate. The first of one strand is combined with the
    // first of the other, then the second with the second, which gives two duplex records under
    // the plain name.
    EXPECT_EQ(ctx->duplexConsensusPairs(family, "N", out.list, stat, 0), 2);
    ASSERT_EQ(out.list.size(), 2u);
    for (const bam1_t* b : out.list) {
        EXPECT_STREQ(variant::bam1_qname(b), "N");
        EXPECT_EQ(textTag(b, "XZ"), "3,2");
    }
    EXPECT_EQ(basesOf(out.list[0]), "ACGTACGTAC");
    EXPECT_EQ(out.list[0]->core.pos, 100);
    EXPECT_EQ(basesOf(out.list[1]), "TTGGCCAATT");
    EXPECT_EQ(out.list[1]->core.pos, 400);
    EXPECT_EQ(stat.duplexHist, (std::map<int32_t, int64_t>{{2, 1}}));
    // The duplex step and the single-strand calls before it keep separate observation counts, and
    // both must have been filled.
    EXPECT_GT(stat.dupNobs, 0);
    EXPECT_GT(stat.nobs, 0);
}

TEST(UmiDuplexConsensus, StrandFromMateNumber)
{
    auto ctx = contextWithModels(true);
    Family f;
    // The suffix 2 leaves the strand open, so it is taken from which mate leads the pair. These
    // two pairs are led by first mates and belong to strand 0.
    PairedReadCluster family = pairFamily(f, 2, 100, 400, "ACGT-2");
    // A pair led by its second mate belongs to strand 1.
    PairedReadCluster flipped = pairFamily(f, 1, 100, 400, "ACGT-2");
    std::swap(flipped.reads[0].first, flipped.reads[0].second);
    family.reads.push_back(flipped.reads[0]);
    Records out;
    ConsensusStat stat;
    EXPECT_EQ(ctx->duplexConsensusPairs(family, "N", out.list, stat, 0), 2);
    ASSERT_FALSE(out.list.empty());
    EXPECT_STREQ(variant::bam1_qname(out.list[0]), "N-D2");
    // Two pairs on strand 0 and the swapped one on strand 1.
    EXPECT_EQ(textTag(out.list[0], "XZ"), "2,1");
    // Besides key 3 the family is counted under 32 here, having both strands; the unpaired case
    // below has only one and is counted under 31.
    EXPECT_EQ(stat.duplexHist, (std::map<int32_t, int64_t>{{3, 1}, {32, 1}}));

    // Unpaired reads: the name changes, key 3 is not counted.
    SingleReadCluster singles;
    for (const auto& [a, b] : family.reads)
        singles.reads.push_back(a);
    Records single;
    ConsensusStat singleStat;
    ctx->duplexConsensusSingles(singles, "U", single.list, singleStat);
    ASSERT_FALSE(single.list.empty());
    // Every read here leads its pair or is the later mate of a second-mate
    // pair: all land on strand 0.
    EXPECT_STREQ(variant::bam1_qname(single.list[0]), "U-D2-D0");
    EXPECT_EQ(singleStat.duplexHist, (std::map<int32_t, int64_t>{{31, 1}}));
}

TEST(UmiDuplexConsensus, UnequalStrandRecordsStaySingleStrand)
{
    // Mates outside the family's region make no record: strand 1's second
    // mates, then (second table row) strand 0's as well as its first mates.
    struct Case {
        int32_t strand0Second, strand0First;
        int32_t result;
        std::vector<std::string> names;
        std::map<int32_t, int64_t> hist;
    } cases[] = {
        {400, 100, 1, {"N-D0", "N-D0", "N-D1"}, {{1, 1}}},
        {900, 900, 2, {}, {{2, 1}}},
    };
    for (const Case& c : cases) {
        auto ctx = contextWithModels(true);
        Family f;
        PairedReadCluster family = pairFamily(f, 2, c.strand0First, c.strand0Second, "ACGT-0");
        PairedReadCluster other = pairFamily(f, 2, 100, 900, "TTGA-1");
        family.reads.insert(family.reads.end(), other.reads.begin(), other.reads.end());
        // Replaces the region pairFamily derived from its positions. Mates at 900 lie beyond 410
        // and so drop out.
        family.pos = 100;
        family.posEnd = 410;
        Records out;
        ConsensusStat stat;
        EXPECT_EQ(ctx->duplexConsensusPairs(family, "N", out.list, stat, 0), c.result);
        std::vector<std::string> names;
        for (const bam1_t* b : out.list)
            names.push_back(variant::bam1_qname(b));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(stat.duplexHist, c.hist);
    }
}

TEST(UmiConsensusEvents, SoftClipPolishing)
{
    auto base = fixedBaseModel(1e-3);
    UMIParam plain = initialised(UMIParam());
    // Sends even the families with one shared alignment through the event path, so both callers
    // differ in the polishing mode only.
    plain.mode = 10;
    UMIParam polish = plain;
    polish.softclip_consensus_mode = 1;
    UMIConsensusCaller plainCaller(plain, base.get(), nullptr);
    UMIConsensusCaller polishCaller(polish, base.get(), nullptr);
    const std::string aligned = "CCGGTTAACC";
    struct Case {
        const char* what;
        std::vector<std::string> clips;   // leading clips of the reads
        std::string cigar;                // of the consensus
        std::string bases;
    } cases[] = {
        // Clips of four lengths: the consensus clip (7) is one read's only,
        // so the clipped segments are aligned to it and called again.
        {"clips disagree", {"ACGTAC", "GACGTAC", "CGTAC", "TGACGTAC"}, "7S10M", "GACGTAC" + aligned},
        // Most clipped reads agree with the consensus clip: left alone.
        {"clips agree", {"GTAC", "GTAC", "GTAC", "TGTAC"}, "4S10M", "GTAC" + aligned},
        // One clipped read only: left alone.
        {"one clip", {"", "", "", "TGTAC"}, "10M", aligned},
    };
    for (const Case& c : cases) {
        Family f;
        for (size_t i = 0; i < c.clips.size(); ++i) {
            const std::string clip = c.clips[i];
            // An empty clip must not produce "0S", so the operation is left out. The position
            // stays 100 in all cases because it refers to the first aligned base, not to the clip.
            const std::string cigar = (clip.empty() ? "" : std::to_string(clip.size()) + "S") + "10M";
            f.add({.name = "r" + std::to_string(i), .pos = 100, .cigar = cigar, .bases = clip + aligned});
        }
        Records a, b;
        ConsensusStat sa, sb;
        ASSERT_EQ(plainCaller.callFamily("C", kUnbounded, f.reads, nullptr, a.list, sa, nullptr), 1) << c.what;
        ASSERT_EQ(polishCaller.callFamily("C", kUnbounded, f.reads, nullptr, b.list, sb, nullptr), 1) << c.what;
        const bam1_t* x = a.list.front();
        const bam1_t* y = b.list.front();
        EXPECT_EQ(bam1_cigar_string(y), c.cigar) << c.what;
        EXPECT_EQ(basesOf(y), c.bases) << c.what;
        EXPECT_EQ(y->core.pos, 100) << c.what;
        // Where polishing leaves the clip alone, its result must equal that of the plain caller in
        // qualities and observation counts, not just in bases.
        if (std::string(c.what) != "clips disagree") {
            EXPECT_EQ(qualsOf(y), qualsOf(x)) << c.what;
            EXPECT_EQ(sb.nobs, sa.nobs) << c.what;
        } else {
            // The segments' own call counts its observations too.
            EXPECT_GT(sb.nobs, sa.nobs);
        }
    }
}

// ---- callers of the context ----

TEST(UmiContextCallers, DuplexModelsNeedTheirTwinAndAUmiTag)
{
    // The first four flags say which models are set, the next field names the UMI tag, and the
    // rest is what initConsensus should leave behind. A duplex model counts only beside its
    // single-strand twin: without the base twin there is no duplex caller, without the indel twin
    // only the duplex indel model is dropped. In the third row that model stays, although no
    // duplex caller is made.
    struct Case {
        const char* what;
        bool base, indel, duplexBase, duplexIndel;
        const char* tag;
        bool caller, duplexCaller, keepsDuplexIndel;
        int32_t duplex;
    } cases[] = {
        {"all models", true, true, true, true, "RX", true, true, true, 1},
        {"no UMI tag", true, true, true, true, nullptr, true, false, false, 0},
        {"duplex base without its twin", false, true, true, true, "RX", true, false, true, 0},
        {"duplex indel without its twin", true, false, true, true, "RX", true, true, false, 1},
        {"no models", false, false, false, false, "RX", false, false, false, 0},
    };
    for (const Case& c : cases) {
        UmiContext ctx(nullptr);
        // A null tag means the option is not set at all.
        if (c.tag)
            ctx.setOptions({{"umi_tag", c.tag}});
        if (c.base)
            ctx.baseModel = fixedBaseModel(1e-3).release();
        if (c.indel)
            ctx.indelModel = fixedIndelModel().release();
        if (c.duplexBase)
            ctx.duplexBaseModel = fixedBaseModel(2e-5).release();
        if (c.duplexIndel)
            ctx.duplexIndelModel = fixedIndelModel().release();
        ctx.initConsensus();
        EXPECT_EQ(ctx.caller != nullptr, c.caller) << c.what;
        EXPECT_EQ(ctx.duplexCaller != nullptr, c.duplexCaller) << c.what;
        EXPECT_EQ(ctx.duplexIndelModel != nullptr, c.keepsDuplexIndel) << c.what;
        EXPECT_EQ(ctx.param.duplex, c.duplex) << c.what;
        if (!c.duplexCaller) {
            // Without a duplex caller the single-strand rate stays at 255, and the remaining
            // checks do not apply.
            EXPECT_EQ(ctx.param.pre_umi_error_rate, 255) << c.what;
            continue;
        }
        // trunc(-10 log10(2e-5)) = 46; the duplex parameters keep 255.
        EXPECT_EQ(ctx.param.pre_umi_error_rate, 46) << c.what;
        EXPECT_EQ(ctx.duplexParam.pre_umi_error_rate, 255) << c.what;
        EXPECT_EQ(ctx.duplexParam.duplex_ins_phred, 255) << c.what;
        EXPECT_EQ(ctx.duplexParam.duplex, 0) << c.what;
        if (c.keepsDuplexIndel) {
            // The one-base indel priors of the duplex indel model: 1e-4 open.
            EXPECT_EQ(ctx.param.duplex_ins_phred, 40) << c.what;
            EXPECT_EQ(ctx.param.duplex_del_phred, 40) << c.what;
        }
        // The single-strand caller reads the truncated rate on every call.
        EXPECT_NEAR(ctx.param.pre_umi_error_prob, std::pow(10.0, -4.6), 1e-12) << c.what;
    }
}

// The event path's indel picture with "debug_bibd" set (read once per
// process: in a child).
int bibdChild()
{
    setenv("debug_bibd", "1", 1);
    UMIParam p = initialised(UMIParam());
    // The two reads share one alignment, so without this mode they would not take the event path,
    // which prints the picture.
    p.mode = 10;
    auto base = fixedBaseModel(1e-3);
    auto indel = fixedIndelModel();
    UMIConsensusCaller caller(p, base.get(), indel.get());
    Family f;
    f.add({.name = "a", .pos = 300, .cigar = "5M2D5M", .bases = "ACGTAGTACG"});
    f.add({.name = "b", .pos = 300, .cigar = "5M2D5M", .bases = "ACGTAGTACG"});
    Records out;
    ConsensusStat stat;
    testing::internal::CaptureStderr();
    caller.callFamily("E", kUnbounded, f.reads, nullptr, out.list, stat, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string bi = textTag(out.list.front(), "BI"), bd = textTag(out.list.front(), "BD");
    // A heading with name and CIGAR, a ruler with one digit for each of the ten bases, then the BI
    // and BD texts in line with it.
    const std::string picture = "output E 5M2D5M\n0123456789\n" + bi + "\n" + bd + "\n";
    // The length is checked as well, so a missing BI tag, which textTag returns as "", cannot let
    // the search succeed. The result is the exit code, 0 for success.
    return bi.size() == 10 && err.find(picture) != std::string::npos ? 0 : 1;
}

TEST(UmiConsensusEventsDeathTest, DebugBibdPrintsTheConsensusIndelQualities)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(bibdChild()), testing::ExitedWithCode(0), "");
}

TEST(UmiDuplexConsensus, UnpairedStrandsGiveOneDuplexRecord)
{
    auto ctx = contextWithModels(true);
    Family f;
    SingleReadCluster family;
    // Three reads carry the suffix 0 and the last one 1, so strand 1 rests on a single read; that
    // is enough for it to count.
    for (int i = 0; i < 4; ++i)
        family.reads.push_back(static_cast<BAMRead*>(f.add({.name = "s" + std::to_string(i), .pos = 500,
                                                            .bases = "ACGTTGCAAC",
                                                            .aux = auxZ("RX", i < 3 ? "GGA-0" : "GGA-1")})));
    Records out;
    ConsensusStat stat;
    EXPECT_EQ(ctx->duplexConsensusSingles(family, "U", out.list, stat), 2);
    // Unpaired reads make one record per strand, and the two combine into one under the plain
    // name.
    ASSERT_EQ(out.list.size(), 1u);
    EXPECT_STREQ(variant::bam1_qname(out.list[0]), "U");
    EXPECT_EQ(basesOf(out.list[0]), "ACGTTGCAAC");
    EXPECT_EQ(textTag(out.list[0], "XZ"), "3,1");
    EXPECT_EQ(stat.duplexHist, (std::map<int32_t, int64_t>{{2, 1}}));
    EXPECT_GT(stat.dupNobs, 0);
}

TEST(UmiFamilyConsensus, ReadsOfDifferentSkipsSplitTheSegments)
{
    auto ctx = contextWithModels(false);
    Family f;
    // Sections [1000, 2000) and [1000, 2100): segments [950, 1000) and
    // [2100, 2130) (the one between is empty). Reads a and b end inside the
    // skip of c and take part in the first segment only; the skip spans the
    // gap between the pieces' records, so each piece stays where its reads
    // align.
    const std::string left(50, 'C');
    f.add({.name = "a", .pos = 950, .cigar = "50M1000N40M", .bases = left + std::string(40, 'G')});
    f.add({.name = "b", .pos = 950, .cigar = "50M1000N40M", .bases = left + std::string(40, 'G')});
    f.add({.name = "c", .pos = 950, .cigar = "50M1100N30M", .bases = left + std::string(30, 'T')});
    Records out;
    ConsensusStat stat;
    // The second segment rests on c alone, since a and b end at 2040, before it begins at 2100.
    // That is why the result has 30 T bases and the longer skip, and ends at 950 + 50 + 1100 + 30
    // = 2130.
    ASSERT_TRUE(consensus_with_Nsections(*ctx->caller, "S", kUnbounded, f.reads, out.list, stat));
    ASSERT_EQ(out.list.size(), 1u);
    const bam1_t* b = out.list.front();
    EXPECT_EQ(b->core.pos, 950);
    EXPECT_EQ(bam1_cigar_string(b), "50M1100N30M");
    EXPECT_EQ(basesOf(b), left + std::string(30, 'T'));
    EXPECT_EQ(variant::bam1_end(b), 2130u);
}

TEST(UmiConsensusCaller, MajorityAlignmentInModeOne)
{
    auto base = fixedBaseModel(1e-3);
    UMIParam p = initialised(UMIParam());
    // In this mode reads are grouped by alignment and one group makes the whole consensus.
    p.mode = 1;
    UMIConsensusCaller caller(p, base.get(), nullptr);
    // Two keys at one 5' position, two reads each: the earlier operation
    // list (2S before 10M) wins; with a third 10M read the larger key wins.
    for (int tenM : {2, 3}) {
        Family f;
        for (int i = 0; i < tenM; ++i)
            f.add({.name = "m" + std::to_string(i), .pos = 100, .cigar = "10M", .bases = "ACGTACGTAC"});
        for (int i = 0; i < 2; ++i)
            f.add({.name = "s" + std::to_string(i), .pos = 102, .cigar = "2S8M", .bases = "ACGTACGTAC"});
        Records out;
        ConsensusStat stat;
        ASSERT_EQ(caller.callFamily("K", kUnbounded, f.reads, nullptr, out.list, stat, nullptr), 1);
        EXPECT_EQ(bam1_cigar_string(out.list.front()), tenM == 2 ? "2S8M" : "10M");
        // Observations are weighted by (g - 1) / g with g the size of the winning group: 2 reads
        // of 10 bases give 20 * 1/2 = 10, and 3 reads give 30 * 2/3 = 20.
        EXPECT_EQ(stat.nobs, tenM == 2 ? 10 : 20);   // the majority's reads only
    }
}
