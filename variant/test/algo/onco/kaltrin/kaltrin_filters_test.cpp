// The Kaltrin caller's read filters at one position, on clips built in
// memory: best and second-best allele, contamination downsampling (the pair
// search, both selection modes, one allele, the traces), one read per
// overlapping pair, and the area information of a region.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace {

using Base = TNhaplotyperNovoBase;
constexpr int32_t kCounted = Base::CLIP_PASS_BASE_FILTER | Base::CLIP_INFORMATIVE | Base::CLIP_COVERS_SITE;
constexpr double kInf = INFINITY;

// Clips of 10M reads named r<i>, clip i at reference 1000 + i.
struct Clips {
    Clips()
    {
        tumor.sampleIndex = 0;
        normal.sampleIndex = 1;
    }
    void add(bool isTumor, Locus start = 0, Locus end = 0)
    {
        auto r = std::make_unique<Read>();
        names.push_back("r" + std::to_string(reads.size()));
        r->qname = names.back().c_str();
        r->readGroup = isTumor ? &tumor : &normal;
        r->len = 10;
        r->cigar = (const uint8_t*)&kCigar;
        r->n_cigar_op = 1;
        ReadClip c;
        c.read = r.get();
        c.readStart = 0;
        c.readEnd = 10;
        c.refStart = start ? start : 1000 + (Locus)list.size();
        c.refEnd = end ? end : c.refStart + 10;
        list.push_back(c);
        reads.push_back(std::move(r));
    }
    static constexpr uint32_t kCigar = 10u << 4;   // 10M
    ReadGroup tumor, normal;
    std::vector<ReadClip> list;
    std::vector<std::unique_ptr<Read>> reads;
    std::deque<std::string> names;
};

const Base::Samples kSamples{0, "T", "N"};
const std::vector<std::pair<std::string, int>> kTwoAlleles = {{"A", 0}, {"C", 1}};

TEST(KaltrinFilters, FindBestAndSecond)
{
    struct Case {
        std::vector<double> values;
        int32_t best, second;
    };
    const Case cases[] = {
        {{}, -1, -1},
        {{5}, 0, -1},
        {{1, 1 + 5e-7}, 0, 1},   // within 1e-6: the earlier stays best
        {{1, 1 + 2e-6}, 1, 0},
        {{-kInf, -kInf}, 0, 1},
        {{0, -1, -0.5}, 0, 2},
        {{-1, 0, 1.5e-6}, 2, 1},
        {{3, 1, 3 + 5e-7, 2}, 0, 2},
    };
    for (const Case& c : cases) {
        int32_t best = 7, second = 7;
        Base::findBestAndSecond(c.values.data(), (int32_t)c.values.size(), best, second);
        EXPECT_EQ(best, c.best) << testing::PrintToString(c.values);
        EXPECT_EQ(second, c.second) << testing::PrintToString(c.values);
    }
}

// Clips favouring the reference (0, -5), the alternate (-5, 0), or neither
// by more than 0.2 ('u': 0, -0.1); tumor clips first.
struct Site {
    Site(const std::string& tumorKinds, const std::string& normalKinds)
    {
        for (const std::string* kinds : {&tumorKinds, &normalKinds})
            for (char k : *kinds) {
                clips.add(kinds == &tumorKinds);
                likelihoods.push_back(k == 'r' ? 0 : k == 'a' ? -5 : 0);
                likelihoods.push_back(k == 'r' ? -5 : k == 'a' ? 0 : -0.1);
                status.push_back(kCounted);
            }
    }
    // The indexes of the clips without CLIP_ALLELE.
    std::string removed() const
    {
        std::string s;
        for (size_t i = 0; i < status.size(); ++i)
            if (!(status[i] & Base::CLIP_ALLELE))
                s += std::to_string(i) + " ";
        return s;
    }
    Clips clips;
    std::vector<double> likelihoods;
    std::vector<int32_t> status;
};

TEST(KaltrinFilters, ContaminationDownsampling)
{
    struct Case {
        const char* what;
        std::string tumor, normal;
        double tumorFrac, normalFrac;
        int32_t mode;
        const char* removed;
    };
    const std::string ref40(40, 'r'), alt10(10, 'a');
    const Case cases[] = {
        {"both fractions 0", "rrau", "ra", 0, 0, 1, ""},
        // 0.1 x 9 assigned clips truncates to 0.
        {"fraction x total below 1", "rrrrrraaau", "", 0.1, 0, 1, ""},
        // Start score 10; 10 off the reference scores 10, 5 off each 5,
        // 10 off the alternate 0: every alternate-assigned clip goes.
        {"40 and 10, 10 to remove", ref40 + alt10, "rrra", 0.2, 0, 1,
         "40 41 42 43 44 45 46 47 48 49 "},
        {"40 and 10, mode 0", ref40 + alt10, "", 0.2, 0, 0, "40 41 42 43 44 45 46 47 48 49 "},
        // 20 and 4, 2 to remove: the target is {20, 2}; mode 0 takes the
        // first two alternate clips.
        {"20 and 4, mode 0", std::string(20, 'r') + "aaaa", "", 0.1, 0, 0, "20 21 "},
        // 25 and 5, 2 to remove: the target is {25, 3}. Mode 1 draws per
        // clip of the allele, from state 5 x 32719 + 2: (32719 (state + 1)
        // + 3) mod 32749 mod remaining, the first product wrapped to 32
        // bits: 4 (kept), 2 (kept), 1 (removed), 0 (removed), then nothing
        // left to remove. Without the wrap it would take 26 and 28.
        {"25 and 5, mode 1", std::string(25, 'r') + "aaaaa", "", 0.07, 0, 1, "27 28 "},
        {"the normal side alone", "aa", std::string(20, 'r') + "aaaa", 0, 0.1, 0, "22 23 "},
        // Unassigned clips are always kept.
        {"unassigned clips", "uuuuu", "", 0.9, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Site site(c.tumor, c.normal);
        Base::Param p;
        p.tumor_contamination_frac = c.tumorFrac;
        p.normal_contamination_frac = c.normalFrac;
        p.contamination_downsample_mode = c.mode;
        for (int run = 0; run < 2; ++run) {
            std::vector<int32_t> status = site.status;
            Base::downsampleForContamination(p, kSamples, site.clips.list, kTwoAlleles, site.likelihoods, 0, status);
            std::swap(status, site.status);
            EXPECT_EQ(site.removed(), c.removed);
            std::swap(status, site.status);
        }
    }

    // Clips without all of the bits 0x7 are left alone.
    Site partial("rr", "r");
    partial.status[1] = Base::CLIP_PASS_BASE_FILTER | Base::CLIP_INFORMATIVE;
    Base::downsampleForContamination(Base::Param(), kSamples, partial.clips.list, kTwoAlleles, partial.likelihoods, 0,
                                     partial.status);
    EXPECT_EQ(partial.status, (std::vector<int32_t>{kCounted | Base::CLIP_ALLELE, 3, kCounted | Base::CLIP_ALLELE}));

    // One allele: no search, nothing removed.
    Site one("rrrr", "");
    std::vector<double> column;
    for (size_t i = 0; i < one.status.size(); ++i)
        column.push_back(0);
    Base::Param p;
    p.tumor_contamination_frac = 0.5;
    Base::downsampleForContamination(p, kSamples, one.clips.list, {{"A", 0}}, column, 0, one.status);
    EXPECT_EQ(one.removed(), "");
}

TEST(KaltrinFilters, ContaminationDownsamplingTrace)
{
    // Tumor 3 and 1 with 2 to remove: the target is {1, 1}; the first two
    // reference clips go (mode 0). The normal (fraction 0) has no trace of
    // its own.
    Site site("rrra", "a");
    Base::Param p;
    p.tumor_contamination_frac = 0.5;
    p.contamination_downsample_mode = 0;
    testing::internal::CaptureStderr();
    Base::downsampleForContamination(p, kSamples, site.clips.list, kTwoAlleles, site.likelihoods, 0x100, site.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "contaminationDownsampling for sample T with frac 0.500000 nAllele=2\n"
              "reads for allele A*\n"
              "R0 r0\t1001\t10\t10M\n"
              "R1 r1\t1002\t10\t10M\n"
              "R2 r2\t1003\t10\t10M\n"
              "reads for allele C\n"
              "R3 r3\t1004\t10\t10M\n"
              "totalValidRead 4 numReadsToRemove 2\n"
              "Allele:\tA*\tC\ncounts:\t3\t1\ntarget:\t1\t1\n"
              "read filtered by contamination downsample\n"
              "R0 r0\t1001\t10\t10M\tT\n"
              "R1 r1\t1002\t10\t10M\tT\n");
    EXPECT_EQ(site.removed(), "0 1 ");
}

TEST(KaltrinFilters, OneReadPerOverlappingPair)
{
    struct Case {
        const char* what;
        bool tumor;
        std::vector<double> first, second;   // rows of clips 0 and 1 (mates)
        Locus secondEnd;                      // clip 1 covers [1000, secondEnd)
        int32_t kept0, kept1;
    };
    const Case cases[] = {
        {"tumor mates agree: the higher likelihood counts", true, {-5, -1}, {-5, -0.5}, 1010, 0, 1},
        {"agreeing on a tie: the earlier goes", true, {-5, -1}, {-5, -1}, 1010, 0, 1},
        {"tumor mates disagree: both go", true, {0, -5}, {-5, 0}, 1010, 0, 0},
        {"normal: the alternate mate stays (earlier reference)", false, {0, -5}, {-5, 0}, 1010, 0, 1},
        {"normal: the alternate mate stays (earlier alternate)", false, {-5, 0}, {0, -5}, 1010, 1, 0},
        // 1.5e-6 above the reference is no better within the 2e-6 margin: the
        // mates disagree.
        {"within 2e-6 the reference is best", true, {-1, -1 + 1.5e-6}, {-5, 0}, 1010, 0, 0},
        {"a mate not covering the position", true, {0, -5}, {-5, 0}, 1005, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clips clips;
        clips.add(c.tumor, 1000, 1010);
        clips.add(c.tumor, 1000, c.secondEnd);
        clips.add(c.tumor, 1000, 1010);   // unpaired
        std::vector<double> rows = c.first;
        rows.insert(rows.end(), c.second.begin(), c.second.end());
        rows.insert(rows.end(), {0, -5});
        std::vector<int32_t> status(3, kCounted | Base::CLIP_ALLELE);
        std::vector<int32_t> mate = {1, 0, -1};
        Base::call_region_removeOverlap(1007, clips.list, rows, 2, 0, 0, mate, status);
        EXPECT_EQ((status[0] & Base::CLIP_ALLELE_PASS_OVERLAP) != 0, (bool)c.kept0);
        EXPECT_EQ((status[1] & Base::CLIP_ALLELE_PASS_OVERLAP) != 0, (bool)c.kept1);
        EXPECT_TRUE(status[2] & Base::CLIP_ALLELE_PASS_OVERLAP);
        EXPECT_EQ(mate, (std::vector<int32_t>{1, 0, 2}));
    }
    // A clip without CLIP_ALLELE never counts, nor removes its mate.
    Clips clips;
    clips.add(true, 1000, 1010);
    clips.add(true, 1000, 1010);
    std::vector<int32_t> status = {kCounted, kCounted | Base::CLIP_ALLELE};
    std::vector<int32_t> mate = {1, 0};
    Base::call_region_removeOverlap(1007, clips.list, {0, -5, -5, 0}, 2, 0, 0, mate, status);
    EXPECT_EQ(status, (std::vector<int32_t>{kCounted, kCounted | Base::CLIP_ALLELE | Base::CLIP_ALLELE_PASS_OVERLAP}));
}

TEST(KaltrinFilters, AreaInformation)
{
    // Three haplotypes, tried in the order 2, 0, 1. Tumor clips: three best
    // explained by haplotype 0, one by 2, one not informative, one informative
    // but at -infinity everywhere (a poor read); a clip outside (NaN) and a
    // normal clip, not counted with the normal off.
    const uint8_t bases[] = "ACGT";
    const std::vector<Allele> haplotypes(3, Allele{bases, 4, 0});
    Clips clips;
    std::vector<double> rows;
    std::vector<int32_t> status;
    auto add = [&](bool tumor, std::vector<double> row, int32_t bits) {
        clips.add(tumor);
        rows.insert(rows.end(), row.begin(), row.end());
        status.push_back(bits);
    };
    const int32_t informative = Base::CLIP_PASS_BASE_FILTER | Base::CLIP_INFORMATIVE;
    for (int i = 0; i < 3; ++i)
        add(true, {-1, -3, -2}, informative);
    add(true, {-2, -3, -1}, informative);
    add(true, {-1, -3, -2}, Base::CLIP_PASS_BASE_FILTER);
    add(true, {-kInf, -kInf, -kInf}, informative);
    add(true, {NAN, -1, -1}, informative);
    add(false, {-1, -3, -2}, informative);

    Base::AreaInfo info;
    info.phaseSpan = 77;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Base::calc_area_info(haplotypes, {2, 0, 1}, rows, clips.list, status, info, true, false, 0, true));
    // -(3/6 ln 3/6 + 1/6 ln 1/6) - 2 (1/6) ln (1/6)
    const double entropy = 0.5 * std::log(2.0) + 0.5 * std::log(6.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "In calcEntropy, totReadCnt = 6, badReadCnt = 2, readCnt for alleles are : 3 0 1 , Entropy = 1.242453 "
              ", Base entropy for diploidy is 0.693147\n");
    EXPECT_EQ(info.totalReads, 6);
    EXPECT_EQ(info.poorReads, 2);
    EXPECT_EQ(info.haplotypeCount, 3);
    EXPECT_EQ(info.diploidReads, 4);
    EXPECT_NEAR(info.entropy, entropy, 1e-12);
    EXPECT_EQ(info.phaseSpan, 77);

    // Two haplotypes: the diploid count is every assigned read.
    Base::AreaInfo two;
    const std::vector<double> rows2 = {-1, -2, -2, -1, -1, -2};
    Clips pair;
    for (int i = 0; i < 3; ++i)
        pair.add(true);
    EXPECT_TRUE(Base::calc_area_info({haplotypes[0], haplotypes[1]}, {0, 1}, rows2, pair.list,
                                     {informative, informative, 1}, two, true, true, 0, false));
    EXPECT_EQ(two.totalReads, 3);
    EXPECT_EQ(two.poorReads, 1);
    EXPECT_EQ(two.diploidReads, 2);
    EXPECT_EQ(two.haplotypeCount, 2);

    // Nothing counted (the tumor off, the normal clip outside): false, the
    // record as it was.
    Base::AreaInfo none;
    none.entropy = 9;
    none.poorReads = 5;
    EXPECT_FALSE(Base::calc_area_info(haplotypes, {2, 0, 1}, rows, clips.list, status, none, false, false, 0, true));
    EXPECT_EQ(none.totalReads, 0);
    EXPECT_EQ(none.poorReads, 5);
    EXPECT_EQ(none.entropy, 9);
}

} // namespace
