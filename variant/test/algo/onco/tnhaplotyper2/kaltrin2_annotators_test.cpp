// The twin caller's tumor/normal allele-depth test (ADFQ) and the
// strand-artifact posterior with its Gauss-Legendre rules, against values
// computed independently by kaltrin2_oracle.py (exact hypergeometric sums,
// scipy's Fisher test and binomial pmf, numpy's Gauss-Legendre rules).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/onco/tnhaplotyper2/SomaticAnnotators.h"
#include "algo/onco/tnhaplotyper2/StrandArtifactAnnotator.h"
#include "algo/onco/tnhaplotyper2/TumorNormalIndependence.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"
#include "readdata/vcf/VariantContext.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kTumor = 0, kNormal = 1;

std::vector<std::string> oracle(const std::string& mode, const std::vector<int>& numbers)
{
    std::vector<std::string> argv = {"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/onco/tnhaplotyper2/kaltrin2_oracle.py", mode};
    for (int n : numbers)
        argv.push_back(std::to_string(n));
    return splitLines(mustRun(argv));
}

std::vector<double> numbers(const std::string& line)
{
    std::istringstream in(line);
    std::vector<double> out;
    std::string word;
    while (in >> word)
        out.push_back(word == "-" ? kNaN : std::stod(word));
    return out;
}

Allele allele(const char* text) { return Allele{(const uint8_t*)text, (int32_t)strlen(text), 0}; }

// Reads of a record with chosen samples, strands, mapping qualities, allele
// assignments and likelihood rows; the samples NORMAL (id 1) and TUMOR (0).
struct Reads {
    Reads()
    {
        groups[0].sampleIndex = kTumor;
        groups[1].sampleIndex = kNormal;
    }
    void add(int32_t sample, int32_t assigned, std::vector<double> row = {}, bool reverse = false,
             uint8_t mapq = 60)
    {
        ReadSpec s;
        s.cigar = "50M";
        s.pos = 90;
        s.name = "r" + std::to_string(reads.size());
        s.flag = reverse ? 0x10 : 0;
        s.mapq = mapq;
        reads.push_back(buildRead(s));
        reads.back()->readGroup = &groups[sample];
        ReadClip c;
        c.read = reads.back().get();
        c.readEnd = 50;
        clips.push_back(c);
        readAllele.push_back(assigned);
        if (row.empty())
            row.assign(alts.size() + 1, -1.0);
        likelihoods.insert(likelihoods.end(), row.begin(), row.end());
    }
    void addMany(int n, int32_t sample, int32_t assigned)
    {
        for (int i = 0; i < n; ++i)
            add(sample, assigned);
    }
    VariantContext annotate(const Annotator& a, bool normal = true, const std::vector<std::string>& tlod = {})
    {
        SomaticAnnotationContext c;
        c.alts = &alts;
        c.reads = &clips;
        c.readLikelihoods = likelihoods.data();
        c.samples = &samples;
        c.sampleReadIndex = &sampleIds;
        c.readSampleColumn = &columns;
        c.tumorSample = kTumor;
        c.normalSample = normal ? kNormal : -1;
        c.readAllele = &readAllele;
        VariantContext record;
        for (const std::string& t : tlod)
            record.INFO["TLOD"].push_back(t);
        a.annotate(record, c);
        return record;
    }

    ReadGroup groups[2];
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> likelihoods;
    std::vector<int32_t> readAllele;
    std::vector<Allele> alts{allele("T")};
    std::vector<std::string> samples{"NORMAL", "TUMOR"};
    std::vector<int32_t> sampleIds{kNormal, kTumor};
    std::vector<int32_t> columns{1, 0};
};

std::vector<std::string> info(const VariantContext& r, const std::string& key)
{
    auto it = r.INFO.find(key);
    return it == r.INFO.end() ? std::vector<std::string>{"absent"} : it->second;
}

std::vector<std::string> format(const VariantContext& r, const std::string& sample, const std::string& key)
{
    auto s = r.FORMAT.find(sample);
    if (s == r.FORMAT.end() || !s->second.count(key))
        return {"absent"};
    return s->second.at(key);
}

std::string fixed(const char* fmt, double v)
{
    char text[64];
    snprintf(text, sizeof text, fmt, v);
    return text;
}

// ---- ADFQ

TEST(Kaltrin2Adfq, PValuesAgreeWithExactSumsAndFisher)
{
    // a = tumor ALT, b = normal ALT, c = tumor REF, d = normal REF.
    const std::vector<std::vector<int>> tables = {
        {10, 0, 10, 20}, {0, 0, 5, 0}, {3, 4, 5, 6},   {1, 9, 8, 2},   {0, 10, 10, 0}, {5, 5, 5, 5},
        {30, 1, 70, 99}, {2, 0, 98, 60}, {0, 3, 40, 37}, {12, 12, 0, 0}, {7, 0, 0, 9},  {60, 2, 40, 48},
        {1, 1, 1, 1},    {0, 0, 0, 0},   {4, 0, 0, 0},   {200, 0, 300, 400}, {1, 0, 0, 30}, {25, 3, 13, 40},
    };
    std::vector<int> flat;
    for (const auto& t : tables)
        flat.insert(flat.end(), t.begin(), t.end());
    const std::vector<std::string> lines = oracle("adfq", flat);
    ASSERT_EQ(lines.size(), tables.size());
    int fisherChecked = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        SCOPED_TRACE(testing::Message() << t[0] << " " << t[1] << " " << t[2] << " " << t[3]);
        const std::vector<double> want = numbers(lines[i]);
        const double p = alleleDepthPValue(t[0], t[1], t[2], t[3]);
        // Our table probability is the saddle-point one, not the exact ratio.
        EXPECT_NEAR(p, want[0], 1e-6 * want[0]);
        if (!std::isnan(want[1])) {
            EXPECT_NEAR(p, want[1], 1e-6 * want[1]);
            ++fisherChecked;
        }
    }
    EXPECT_GE(fisherChecked, 10);
}

TEST(Kaltrin2Adfq, RecordValues)
{
    // Registered for the twin only: no builder serves another stage.
    EXPECT_EQ(findAnnotatorBuilder(AnnotationHalf::INFO, "ADFQ", nullptr), nullptr);
    TumorNormalIndependenceAnnotator adfq(kTumorNormalIndependenceKeys, false);
    {
        // Tumor 10 ALT / 10 REF against normal 0 / 20: the upper tail.
        Reads r;
        r.addMany(10, kTumor, 1);
        r.addMany(10, kTumor, 0);
        r.addMany(20, kNormal, 0);
        r.add(kTumor, -1);    // uninformative reads count for no sample
        r.add(kNormal, -1);
        const double p = numbers(oracle("adfq", {10, 0, 10, 20})[0])[0];
        EXPECT_EQ(info(r.annotate(adfq), "ADFQ"), (std::vector<std::string>{fixed("%f", -10 * std::log10(p))}));
        // A tumor-only run has no ADFQ.
        EXPECT_EQ(info(r.annotate(adfq, false), "ADFQ"), (std::vector<std::string>{"absent"}));
    }
    {
        // No normal reads: p = 1, printed as a negative zero.
        Reads r;
        r.addMany(4, kTumor, 1);
        r.addMany(6, kTumor, 0);
        EXPECT_EQ(info(r.annotate(adfq), "ADFQ"), (std::vector<std::string>{"-0.000000"}));
    }
    {
        // A dropped ALT between two real ones gets no value; a third sample counts as normal.
        Reads r;
        r.alts = {allele("T"), Allele{}, allele("G")};
        ReadGroup third;
        third.sampleIndex = 2;
        r.addMany(8, kTumor, 1);
        r.addMany(3, kTumor, 3);
        r.addMany(9, kTumor, 0);
        r.addMany(10, kNormal, 0);
        r.add(kNormal, 3);
        r.reads.back()->readGroup = &third;
        const VariantContext v = r.annotate(adfq);
        const double p1 = alleleDepthPValue(8, 0, 9, 10), p3 = alleleDepthPValue(3, 1, 9, 10);
        EXPECT_EQ(info(v, "ADFQ"),
                  (std::vector<std::string>{fixed("%f", -10 * std::log10(p1)), fixed("%f", -10 * std::log10(p3))}));
    }
}

// ---- Gauss-Legendre rules

TEST(Kaltrin2StrandArtifact, GaussLegendreEqualsNumpy)
{
    using GL = StrandArtifactAnnotator::Gauss_Legendre;
    const std::vector<std::string> lines = oracle("leggauss", {100});
    ASSERT_EQ(lines.size(), 200u);
    for (int n = 1; n <= 100; ++n) {
        SCOPED_TRACE(n);
        const std::vector<double> x = numbers(lines[(size_t)(2 * n - 2)]), w = numbers(lines[(size_t)(2 * n - 1)]);
        const std::vector<double>&gx = GL::get_abscissa((size_t)n), &gw = GL::get_weight((size_t)n);
        ASSERT_EQ(gx.size(), (size_t)n);
        ASSERT_EQ(gw.size(), (size_t)n);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(gx[(size_t)i], x[(size_t)i], 1e-14) << i;
            EXPECT_NEAR(gw[(size_t)i], w[(size_t)i], 1e-14) << i;
        }
        // The same vectors come back once computed.
        EXPECT_EQ(&GL::get_abscissa((size_t)n), &gx);
    }
    EXPECT_DEATH(GL::get_weight(101), "n <= self->abscissa_weights.size\\(\\)");
}

// ---- the posterior from counts

TEST(Kaltrin2StrandArtifact, PosteriorAgreesWithScipy)
{
    // nF, nR, xF, xR.
    const std::vector<std::vector<int>> counts = {
        {0, 0, 0, 0}, {20, 20, 8, 0}, {25, 25, 5, 5}, {3, 1, 1, 1}, {60, 40, 30, 1}, {10, 90, 2, 40},
        {125, 125, 20, 22}, {7, 0, 7, 0}, {1, 1, 1, 1},
    };
    std::vector<int> flat;
    for (const auto& c : counts)
        flat.insert(flat.end(), c.begin(), c.end());
    const std::vector<std::string> lines = oracle("strand", flat);
    ASSERT_EQ(lines.size(), counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        const auto& c = counts[i];
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
        const std::vector<double> want = numbers(lines[i]);
        const StrandArtifactResult r = strandArtifactFromCounts(StrandCounts{c[0], c[1], c[2], c[3]});
        for (int z = 0; z < 3; ++z)
            EXPECT_NEAR(r.posterior[z], want[(size_t)z], 1e-9 + 1e-9 * want[(size_t)z]) << z;
        // Where no ALT count is 0 or all of its strand, neither curve has a
        // 0 x log10(0) term at its ends and both scans see the same curve.
        if (c[2] > 0 && c[3] > 0 && c[2] < c[0] && c[3] < c[1]) {
            EXPECT_EQ(r.mapFraction[0], want[3]);
            EXPECT_EQ(r.mapFraction[1], want[4]);
        }
    }
}

TEST(Kaltrin2StrandArtifact, EdgeCases)
{
    // No counted read: every marginal likelihood is 1.
    const StrandArtifactResult none = strandArtifactFromCounts({});
    EXPECT_NEAR(none.posterior[0], 0.025, 1e-15);
    EXPECT_NEAR(none.posterior[1], 0.025, 1e-15);
    EXPECT_NEAR(none.posterior[2], 0.95, 1e-15);
    // xR = 0: the first MAP curve starts with NaN and never moves; xF = 0 likewise for the second.
    EXPECT_EQ(strandArtifactFromCounts({30, 30, 12, 0}).mapFraction[0], 0.0);
    EXPECT_EQ(strandArtifactFromCounts({30, 30, 0, 12}).mapFraction[1], 0.0);
    // ALT reads on the forward strand only point to a forward-strand artifact.
    EXPECT_GT(strandArtifactFromCounts({50, 50, 20, 0}).posterior[0], 0.9);
    EXPECT_GT(strandArtifactFromCounts({50, 50, 0, 20}).posterior[1], 0.9);
    // Balanced strands: no artifact.
    EXPECT_GT(strandArtifactFromCounts({50, 50, 10, 10}).posterior[2], 0.9);

    struct Size {
        int32_t n, m1, m2;
    };
    for (const Size& s : std::vector<Size>{{0, 1, 3}, {1, 1, 4}, {50, 26, 28}, {198, 100, 100}, {250, 100, 100}}) {
        int32_t m1 = 0, m2 = 0;
        strandArtifactQuadratureSizes(s.n, m1, m2);
        EXPECT_EQ(m1, s.m1) << s.n;
        EXPECT_EQ(m2, s.m2) << s.n;
    }
}

TEST(Kaltrin2StrandArtifact, TargetAltFromTlod)
{
    const std::vector<Allele> two = {allele("T"), allele("G")}, dropped = {Allele{}, allele("T"), allele("G")};
    const std::vector<std::string> tlod = {"3.5", "12.1"}, tie = {"5.0", "5.0"}, low = {"-2", "-1.0"};
    EXPECT_EQ(strandArtifactTarget(&tlod, two), 2u);
    EXPECT_EQ(strandArtifactTarget(nullptr, two), 1u);
    EXPECT_EQ(strandArtifactTarget(&tie, two), 1u);
    EXPECT_EQ(strandArtifactTarget(&low, two), 1u);
    // Positions count non-empty ALTs only.
    EXPECT_EQ(strandArtifactTarget(&tlod, dropped), 3u);
    EXPECT_EQ(strandArtifactTarget(nullptr, dropped), 2u);
    // No such non-empty ALT: the first ALT.
    const std::vector<std::string> third = {"1", "2", "9"};
    EXPECT_EQ(strandArtifactTarget(&third, two), 1u);
}

// ---- the annotator on reads

TEST(Kaltrin2StrandArtifact, CountsTumorReadsByStrand)
{
    StrandArtifactAnnotator sa(kStrandArtifactKeys, false);
    Reads r;
    r.alts = {allele("T"), allele("G")};
    const std::vector<double> ref = {-0.1, -3, -3}, alt1 = {-3, -0.1, -3}, alt2 = {-3, -3, -0.1};
    // Counted: 4 forward (2 of ALT 2), 3 reverse (1 of ALT 2). Target by TLOD: ALT 2.
    r.add(kTumor, 0, ref);
    r.add(kTumor, 0, alt1);
    r.add(kTumor, 0, alt2);
    r.add(kTumor, 0, alt2);
    r.add(kTumor, 0, ref, true);
    r.add(kTumor, 0, ref, true);
    r.add(kTumor, 0, alt2, true);
    // Not counted: normal reads, MQ 0 and 255, NaN REF, a margin of 0.2 or less,
    // and a REF/ALT difference under 0.0001 that keeps REF best.
    r.add(kNormal, 0, alt2);
    r.add(kTumor, 0, alt2, false, 0);
    r.add(kTumor, 0, alt2, false, 255);
    r.add(kTumor, 0, {kNaN, -3, -0.1});
    r.add(kTumor, 0, {-1, -1.2, -5});
    r.add(kTumor, 0, {-1, -0.99995, -5});
    const VariantContext v = r.annotate(sa, true, {"3.5", "12.1"});
    const StrandArtifactResult want = strandArtifactFromCounts({4, 3, 2, 1});
    std::vector<std::string> post, map;
    for (double p : want.posterior)
        post.push_back(fixed("%.3f", p));
    map = {fixed("%.3f", want.mapFraction[0]), fixed("%.3f", want.mapFraction[1]), fixed("%.3f", 3.0 / 7)};
    EXPECT_EQ(format(v, "TUMOR", "SA_POST_PROB"), post);
    EXPECT_EQ(format(v, "TUMOR", "SA_MAP_AF"), map);
    EXPECT_EQ(format(v, "NORMAL", "SA_POST_PROB"), (std::vector<std::string>{"absent"}));

    // No counted read: the prior, and no value for the 0/0 fraction.
    Reads empty;
    empty.add(kNormal, 0, {-3, -0.1});
    const VariantContext e = empty.annotate(sa);
    EXPECT_EQ(format(e, "TUMOR", "SA_POST_PROB"), (std::vector<std::string>{"0.025", "0.025", "0.950"}));
    EXPECT_EQ(format(e, "TUMOR", "SA_MAP_AF"), (std::vector<std::string>{"0.000", "0.000", "."}));
}

TEST(Kaltrin2StrandArtifact, ManyThreadsAtOnce)
{
    // Each thread builds its own rules; the results match one thread's.
    StrandArtifactAnnotator sa(kStrandArtifactKeys, false);
    Reads r;
    for (int i = 0; i < 250; ++i)
        r.add(kTumor, 0, i % 5 == 0 ? std::vector<double>{-3, -0.1} : std::vector<double>{-0.1, -3}, i % 2 == 1);
    const VariantContext one = r.annotate(sa);
    std::atomic<int> same{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 3; ++k) {
                Reads mine;
                for (int i = 0; i < 250; ++i)
                    mine.add(kTumor, 0, i % 5 == 0 ? std::vector<double>{-3, -0.1} : std::vector<double>{-0.1, -3},
                             i % 2 == 1);
                const VariantContext v = mine.annotate(sa);
                if (v.FORMAT == one.FORMAT)
                    ++same;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(same.load(), 24);
}

} // namespace
