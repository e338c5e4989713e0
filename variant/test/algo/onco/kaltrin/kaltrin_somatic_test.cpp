// The Kaltrin caller's per-site somatic arithmetic on clips built in memory:
// high-confidence counts, haplotype selection by read support, the
// tumor/normal likelihoods, and the dbSNP and COSMIC look-ups on small
// indexed VCFs written by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/onco/kaltrin/KaltrinSomatic.h"
#include "base/MathUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"
#include "support/RunCommand.h"

namespace {

using Base = TNhaplotyperNovoBase;
constexpr int32_t kOverlap = Base::CLIP_ALLELE_PASS_OVERLAP;
constexpr int32_t kMerged = Base::CLIP_PAIR_MERGED;
const double kNaN = std::nan("");
constexpr double kLog10Two = 0.3010299956639812;

// A site of clips with one likelihood row each; tumor sample index 0,
// normal 1.
struct Site {
    explicit Site(int32_t alts, bool withNormal = true) : alts(alts), withNormal(withNormal)
    {
        tumor.sampleIndex = 0;
        normal.sampleIndex = 1;
    }
    // A clip of 10M at 1000 with MAPQ mapq, its status and its row.
    void add(bool isTumor, std::vector<double> row, int32_t status = kOverlap, uint8_t mapq = 60)
    {
        ASSERT_EQ(row.size(), (size_t)alts + 1);
        auto r = std::make_unique<Read>();
        names.push_back("r" + std::to_string(reads.size()));
        r->qname = names.back().c_str();
        r->readGroup = isTumor ? &tumor : &normal;
        r->qual = mapq;
        r->len = 10;
        r->cigar = (const uint8_t*)&kCigar;
        r->n_cigar_op = 1;
        ReadClip c;
        c.read = r.get();
        c.readEnd = 10;
        c.refStart = 1000;
        c.refEnd = 1010;
        clips.push_back(c);
        reads.push_back(std::move(r));
        rows.insert(rows.end(), row.begin(), row.end());
        status_.push_back(status);
    }
    SiteRows view() const
    {
        SiteRows s;
        s.clips = &clips;
        s.status = &status_;
        s.rows = rows.data();
        s.alts = alts;
        s.tumorIndex = 0;
        s.normalIndex = withNormal ? 1 : -1;
        return s;
    }
    static constexpr uint32_t kCigar = 10u << 4;
    int32_t alts;
    bool withNormal;
    ReadGroup tumor, normal;
    std::vector<ReadClip> clips;
    std::vector<std::unique_ptr<Read>> reads;
    std::deque<std::string> names;
    std::vector<double> rows;
    std::vector<int32_t> status_;
};

// ---- calcAltRefCnt

TEST(KaltrinSomatic, AltRefCountsThresholds)
{
    struct Read {
        bool tumor;
        std::vector<double> row;
        int32_t status;
    };
    struct Case {
        const char* name;
        int32_t alts;
        bool triallelic;
        bool withNormal;
        std::vector<Read> reads;
        const char* sig;   // the traced threshold
        AltRefCounts counts;
    };
    const Case cases[] = {
        // No tumor read qualifies for the mean: the floor 0.1 decides, and
        // the comparison is >= on both sides.
        {"no qualifying read",
         1,
         false,
         true,
         {{true, {0, -0.1}, kOverlap},
          {true, {0, -0.05}, kOverlap},
          {false, {0, -0.1}, kOverlap},
          {false, {-0.1, 0}, kOverlap},
          {false, {0, -0.09}, kOverlap}},
         "0.100000",
         {0, 1, 1, 1, 1, 1, 1, 2, 2}},
        // Mean alternate margin 1.5 x 0.5: sig 0.75. The tumor is counted
        // whatever its class bits; a normal read needs the mask; NaN never counts.
        {"significance from the alternate reads",
         1,
         false,
         true,
         {{true, {0, 1.0}, kOverlap},
          {true, {0, 3.0}, 0},
          {true, {0, 0.5}, kOverlap},
          {true, {0, -0.8}, kOverlap},
          {true, {0, -0.7}, kOverlap},
          {true, {kNaN, 5}, kOverlap},
          {false, {0, -0.1}, kOverlap},
          {false, {-1, 0}, kOverlap},
          {false, {-1, 0}, Base::CLIP_ALLELE_PASS_OVERLAP_LOWMQ}},
         "0.750000",
         {2, 1, 1, 1, 1, 0, 3, 2, 1}},
        // Triallelic: sig from the tumor margins above 0.2; a normal margin
        // of exactly 0.2 counts nowhere, a read for the other alternate only
        // in the depths.
        {"triallelic margins",
         2,
         true,
         true,
         {{true, {0, 0.2, -5}, kOverlap},
          {true, {0, 0.3, -5}, kOverlap},
          {true, {-3, -3, 0}, kOverlap},
          {true, {0, -0.2, -5}, kOverlap},
          {false, {0, -0.2, -5}, kOverlap},
          {false, {-3, -3, 0}, kOverlap},
          {false, {-2, 0, -5}, kOverlap}},
         "0.150000",
         {2, 1, 1, 0, 1, 0, 4, 2, 2}},
        {"without a normal",
         1,
         false,
         false,
         {{true, {0, 2}, kOverlap}, {false, {-1, 0}, kOverlap}},
         "1.000000",
         {1, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(c.alts, c.withNormal);
        for (const Read& r : c.reads)
            site.add(r.tumor, r.row, r.status);
        AltRefCounts counts;
        counts.fill(7);
        testing::internal::CaptureStderr();
        calcAltRefCnt(site.view(), kOverlap, 0, 0.5, 256, c.triallelic, counts);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(counts, c.counts);
        EXPECT_NE(err.find(std::string("call_alt_idx = 0 sig_thresh = ") + c.sig + "\n"), std::string::npos) << err;
    }
}

TEST(KaltrinSomatic, AltRefCountsTraces)
{
    Site site(1);
    site.add(true, {0, 2});
    site.add(false, {-1, 0});
    AltRefCounts counts;
    testing::internal::CaptureStderr();
    calcAltRefCnt(site.view(), kOverlap, 0, 0.5, 256, false, counts);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "call_alt_idx = 0 sig_thresh = 1.000000\n"
              "tumorAlt r0\t1001\t10\t10M\tT\n\t0.000000\t2.000000\n"
              "high confidence tumor alt cnt = 1, depth = 1\n"
              "normalAlt r1\t1001\t10\t10M\tN\n\t-1.000000\t0.000000\n"
              "high confidence normal alt cnt = 1, depth = 1\n");
    testing::internal::CaptureStderr();
    calcAltRefCnt(site.view(), kOverlap, 0, 0.5, 0, false, counts);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- selectHaplotypesByReadSupport

TEST(KaltrinSomatic, HaplotypeSelection)
{
    struct Case {
        const char* name;
        int32_t H, m;
        std::vector<double> matrix;   // rows of H
        std::vector<int32_t> selected;
    };
    const Case cases[] = {
        {"unique bests at m = 1", 3, 1, {0, -3, -5, -4, -3, 0, -1, 0, -9}, {1, 1, 1}},
        // Within 1e-6: support for both, unique for neither; the greedy step
        // takes the lower index, which explains the read.
        {"a tie", 3, 1, {0, -5e-7, -5}, {1, 0, 0}},
        // h1's only read is explained by h0, so its support drops to 0.
        {"all reads explained", 2, 1, {0, 0, 0, -5}, {1, 0}},
        // Two reads are needed: h1 keeps one once h0 explains its tie.
        {"minimum support", 3, 2, {0, -4, -4, 0, -4, -4, -4, 0, -4, 0, 0, -4}, {1, 0, 0}},
        {"greedy rounds", 3, 2, {0, 0, -4, 0, 0, -4, -4, 0, 0, -4, 0, 0}, {0, 1, 0}},
        {"rows without likelihoods", 2, 1, {kNaN, 0, -4, 0}, {0, 1}},
        {"no reads", 2, 1, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> selection(7, 9);
        selectHaplotypesByReadSupport((int32_t)(c.matrix.size() / (size_t)c.H), c.H, c.matrix.data(), selection, c.m);
        EXPECT_EQ(selection, c.selected);
    }
}

// ---- calcTNInfo

double tlod(const TNInfo& info, size_t k) { return info.tumorGLs[k] - info.tumorGLs[0]; }

// Six tumor reads (two for the alternate) and ten normal reads, of which
// normalAlts carry the alternate.
Site tumorNormalSite(int32_t normalAlts)
{
    Site site(1);
    for (int i = 0; i < 6; ++i)
        site.add(true, i < 2 ? std::vector<double>{-5, 0} : std::vector<double>{0, -5});
    for (int i = 0; i < 10; ++i)
        site.add(false, i < normalAlts ? std::vector<double>{-5, 0} : std::vector<double>{0, -5});
    return site;
}

TEST(KaltrinSomatic, TNInfoNormalGenotype)
{
    TNInfo clean, het;
    calcTNInfo(tumorNormalSite(0).view(), kOverlap, 0, 0, 0.0, 0.2, clean);
    calcTNInfo(tumorNormalSite(5).view(), kOverlap, 0, 0, 0.0, 0.2, het);
    // A normal without alternate reads keeps 0/0 and the tumor background
    // is the reference likelihood.
    EXPECT_EQ(clean.besti, 0);
    EXPECT_EQ(clean.bestj, 0);
    EXPECT_DOUBLE_EQ(clean.tumorGLs[0], -10.0);
    EXPECT_EQ(clean.altSupport, std::vector<int32_t>{2});
    EXPECT_EQ(clean.refSupport, std::vector<int32_t>{4});
    EXPECT_DOUBLE_EQ(clean.fraction[0], 2.0 / 6.0);
    EXPECT_GT(tlod(clean, 1), 6.3);
    // A heterozygous normal makes the background the mixture of both,
    // which explains the alternate reads half as well: TLOD falls.
    EXPECT_EQ(het.besti, 0);
    EXPECT_EQ(het.bestj, 1);
    EXPECT_DOUBLE_EQ(het.tumorGLs[0], 6 * approximateLog10SumLog10(-5 - kLog10Two, -kLog10Two));
    EXPECT_LT(tlod(het, 1), tlod(clean, 1));
    EXPECT_LT(het.normalGLs[0] - het.normalGLs[1], 0.0);
    EXPECT_GT(clean.normalGLs[0] - clean.normalGLs[1], 2.2);
}

TEST(KaltrinSomatic, TNInfoSupportModes)
{
    struct Case {
        const char* name;
        int32_t mode;
        std::vector<std::vector<double>> tumorRows;
        int32_t informative;
        std::vector<int32_t> ref, alt;
        std::vector<double> fraction;
    };
    const Case cases[] = {
        // Mode 0: within 0.1 of the background supports neither side.
        {"mode 0", 0, {{0, -0.05, -9}, {0, -0.1, -9}, {-0.1, 0, -9}, {0, -9, 1}}, 0, {2, 3}, {1, 1},
         {1.0 / 3, 1.0 / 4}},
        // Mode 1: only clear reads (best above second by more than 0.2) count,
        // an alternate only above the background; fractions over all clear reads.
        {"mode 1", 1, {{0, -0.2, -9}, {0, -0.3, -9}, {-1, 0, -9}, {-9, 0, 1}, {-9, -5, 0}}, 4, {0, 0}, {1, 2},
         {0.25, 0.5}},
        {"no support keeps 0", 0, {{0, 0, 0}}, 0, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(2);
        for (const auto& row : c.tumorRows)
            site.add(true, row);
        TNInfo info;
        calcTNInfo(site.view(), kOverlap, c.mode, 0, 0.0, 0.2, info);
        EXPECT_EQ(info.informative, c.informative);
        EXPECT_EQ(info.refSupport, c.ref);
        EXPECT_EQ(info.altSupport, c.alt);
        ASSERT_EQ(info.fraction.size(), 2u);
        for (size_t k = 0; k < 2; ++k)
            EXPECT_DOUBLE_EQ(info.fraction[k], c.fraction[k]);
    }
}

TEST(KaltrinSomatic, TNInfoSums)
{
    const double log10Half = std::log10(0.5);
    Site site(1);
    site.add(true, {0, -5});
    site.add(true, {-5, 0});
    site.add(false, {0, -3});
    TNInfo base;
    calcTNInfo(site.view(), kOverlap, 0, 0, 0.0, 0.2, base);
    // The fraction 0.5 at the tumor; the normal column at its own floor 0.2
    // only when the fraction is below it.
    EXPECT_DOUBLE_EQ(base.fraction[0], 0.5);
    EXPECT_NEAR(base.tumorGLs[1], 2 * (log10Half + approximateLog10SumLog10(0, -5)), 1e-3);
    EXPECT_NEAR(base.normalGLs[1], approximateLog10SumLog10(-3, 0) + log10Half, 1e-9);
    EXPECT_NEAR(base.normalGLFs[1], approximateLog10SumLog10(log10Half - 3, log10Half), 1e-9);

    // A normal clip of MAPQ 0 counts in normalGLFs only.
    Site more(1);
    more.add(true, {0, -5});
    more.add(true, {-5, 0});
    more.add(false, {0, -3});
    more.add(false, {-1, -2}, kOverlap, 0);
    TNInfo mq0;
    calcTNInfo(more.view(), kOverlap, 0, 0, 0.0, 0.2, mq0);
    EXPECT_EQ(mq0.normalGLs, base.normalGLs);
    EXPECT_DOUBLE_EQ(mq0.normalGLFs[0], base.normalGLFs[0] - 1);
    EXPECT_NE(mq0.normalGLFs[1], base.normalGLFs[1]);

    // A pair-merged clip counts for the support but not in the sums; a clip
    // without the mask counts nowhere.
    Site merged(1);
    merged.add(true, {0, -5});
    merged.add(true, {-5, 0});
    merged.add(true, {-5, 0}, kOverlap | kMerged);
    merged.add(true, {-5, 0}, Base::CLIP_ALLELE);
    merged.add(false, {0, -3});
    merged.add(false, {-9, 0}, kOverlap | kMerged);
    TNInfo m;
    calcTNInfo(merged.view(), kOverlap, 0, 0, 0.0, 0.2, m);
    EXPECT_EQ(m.altSupport, std::vector<int32_t>{2});
    EXPECT_EQ(m.besti + m.bestj, 0);
    EXPECT_DOUBLE_EQ(m.tumorGLs[0], base.tumorGLs[0]);
    EXPECT_EQ(m.normalGLs, base.normalGLs);
}

TEST(KaltrinSomatic, TNInfoFloorsAndTrace)
{
    // A tumor without alternate support: the fraction is 0, so TLOD comes
    // from the floor alone (0: nothing at all).
    Site site(1);
    site.add(true, {0, -5});
    site.add(false, {-2, -5});
    TNInfo info;
    calcTNInfo(site.view(), kOverlap, 0, 0, 0.0, 0.2, info);
    EXPECT_DOUBLE_EQ(tlod(info, 1), 0.0);
    calcTNInfo(site.view(), kOverlap, 0, 0, 0.1, 0.2, info);
    EXPECT_NEAR(tlod(info, 1), approximateLog10SumLog10(-1 - 5, std::log10(0.9)), 1e-9);
    testing::internal::CaptureStderr();
    calcTNInfo(site.view(), kOverlap, 0, 0x100, 0.0, 0.2, info);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "besti=0 bestj=0 bestL=-2.000000\n"
              "Calculated allelic fraction :\t0.000000\n"
              "Calculated tumorGLs :\t0.000000\t0.000000\n"
              "Calculated normalGLs :\t-2.000000\t-2.300596\n"
              "Calculated normalGLFs :\t-2.000000\t-2.096801\n");
}

// ---- dbSNP and COSMIC

std::string indexedVcf(const ScratchDir& dir, const std::string& name, const std::string& records)
{
    const std::string path = dir.file(name);
    std::ofstream(path) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                        << records;
    EXPECT_EQ(runCommand({"/usr/bin/bgzip", path}).status, 0);
    EXPECT_EQ(runCommand({"/usr/bin/tabix", "-p", "vcf", path + ".gz"}).status, 0);
    return path + ".gz";
}

TEST(KaltrinSomatic, DbsnpIdentifiers)
{
    ScratchDir dir;
    VCFCache dbsnp(indexedVcf(dir, "dbsnp.vcf",
                              "chr1\t100\trs1\tAT\tA\t.\t.\t.\n"
                              "chr1\t100\trs2\tA\tG,C\t.\t.\t.\n"
                              "chr1\t200\trs3\tA\t<DEL>\t.\t.\t.\n"
                              "chr1\t300\trs4\tG\tT\t.\t.\t.\n"),
                   GenomeIndex::Param{"vcf"});
    dbsnp.seekContig("chr1");
    dbsnp.setWindow(0, 1000);
    std::string del(1, (char)*encodeSymbolicAllele("<DEL>", 5));
    struct Case {
        Locus pos;
        std::string ref, alt;
        const char* id;   // null: no ID and no DB
    };
    const Case cases[] = {
        {99, "A", "C", "rs2"},    // the second ALT of a multi-allelic record
        {99, "A", "G", "rs2"},
        {99, "AT", "A", "rs1"},
        {99, "A", "T", nullptr},  // another REF (the deletion) and no matching ALT
        {99, "ATT", "A", nullptr},
        {199, "A", del, "rs3"},   // symbolic texts by their code
        {299, "G", "TT", nullptr},
        {298, "G", "T", nullptr}, // a record starting later
        {100, "T", "C", nullptr}, // inside a record that starts earlier
    };
    std::vector<const VcfEvent*> scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pos) + " " + c.ref + ">" + c.alt);
        VariantContext vc;
        setDbsnpId(&dbsnp, scratch, c.pos, vc, c.ref, c.alt);
        EXPECT_EQ(vc.ID, c.id ? c.id : "");
        EXPECT_EQ(vc.INFO.count("DB"), c.id ? 1u : 0u);
    }
    VariantContext vc;
    setDbsnpId(nullptr, scratch, 99, vc, "A", "C");
    EXPECT_TRUE(vc.ID.empty());
}

TEST(KaltrinSomatic, GermlineAtRisk)
{
    ScratchDir dir;
    VCFCache dbsnp(indexedVcf(dir, "dbsnp.vcf", "chr1\t100\trs1\tA\tC\t.\t.\t.\nchr1\t200\trs2\tAT\tA\t.\t.\t.\n"),
                   GenomeIndex::Param{"vcf"});
    std::vector<std::unique_ptr<VCFCache>> cosmic, none;
    cosmic.push_back(std::make_unique<VCFCache>(indexedVcf(dir, "cosmic.vcf", "chr1\t200\tc1\tA\tG\t.\t.\t.\n"),
                                                GenomeIndex::Param{"vcf"}));
    for (VCFCache* c : {&dbsnp, cosmic[0].get()}) {
        c->seekContig("chr1");
        c->setWindow(0, 1000);
    }
    std::vector<const VcfEvent*> scratch;
    // Without COSMIC, exactly where dbSNP has a record starting.
    EXPECT_TRUE(isGermlineAtRisk(&dbsnp, none, scratch, 99, 0));
    EXPECT_TRUE(isGermlineAtRisk(&dbsnp, none, scratch, 199, 0));
    EXPECT_FALSE(isGermlineAtRisk(&dbsnp, none, scratch, 200, 0));   // inside the deletion only
    EXPECT_FALSE(isGermlineAtRisk(&dbsnp, cosmic, scratch, 199, 0));
    EXPECT_FALSE(isGermlineAtRisk(nullptr, cosmic, scratch, 99, 0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(isGermlineAtRisk(&dbsnp, cosmic, scratch, 199, 0x100));
    EXPECT_TRUE(isGermlineAtRisk(&dbsnp, cosmic, scratch, 99, 0x100));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dbsnp t cosmic t germlineAtRisk f\ndbsnp t cosmic f germlineAtRisk t\n");
}

} // namespace
