// The Kaltrin caller's own annotators on hand-made reads and likelihood
// rows: which reads count for a sample and which are informative, allele
// depths at plain and triallelic sites, read hashes, base-quality sums,
// pair-orientation counts with FOXOG, offsets in the read, per-sample rank
// sums, tandem repeats; and that their builders serve the caller only, in
// their registration order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/onco/kaltrin/KaltrinAnnotators.h"
#include "algo/vcall/Genotyper.h"
#include "base/Exception.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

namespace {

using Context = AnnotationContextTNnovo;

// The caller's stage class, as the builders see it.
struct Caller : TNhaplotyperNovoBase {
    Caller() : TNhaplotyperNovoBase(context(), "Kaltrin") {}
    static const AlgoContext& context()
    {
        static AlgoContext ctx;
        return ctx;
    }
    Algo::Engine* createEngine(const AlgoContext&) override { return nullptr; }
    using VariantCallAlgo::initAnnotators;
};

Caller& caller()
{
    static Caller stage;
    return stage;
}

// Another caller: the Genotyper, built in the help run mode (usage captured).
struct OtherCaller : Genotyper {
    using Genotyper::Genotyper;
    using VariantCallAlgo::initAnnotators;
};

std::unique_ptr<OtherCaller> genotyper()
{
    static AlgoContext ctx;
    ctx.runMode = RUN_HELP;
    static std::string name = "Genotyper";
    char* argv[] = {name.data()};
    testing::internal::CaptureStderr();
    auto stage = std::make_unique<OtherCaller>(ctx, 1, argv);
    testing::internal::GetCapturedStderr();
    return stage;
}

// The caller's annotator serving key, with every key of its table enabled
// except those in off.
std::unique_ptr<Annotator> annotatorOf(AnnotationHalf half, const char* key, const std::set<std::string>& off = {})
{
    AnnotatorBuilder* b = findAnnotatorBuilder(half, key, &caller());
    EXPECT_NE(b, nullptr) << key;
    std::unique_ptr<Annotator> a(b->create(false));
    for (const AnnotationKey* k = b->keys; k->ID; ++k)
        if (!off.count(k->ID))
            (k->kind == ANNOTATION_INFO ? a->infoKeys : a->formatKeys).insert(k->ID);
    return a;
}

constexpr int kTumor = 0, kNormal = 1, kOther = 2;

// A read of a site; the defaults make a counted tumor read aligned 90..119
// with qualities 1, 2, 3, ... along the read.
struct ReadAt {
    ReadAt(int sample, std::vector<double> row, int mapq = 60, uint16_t flag = 0x1 | 0x40, int pos = 90,
           std::string cigar = "30M", std::string name = "", int32_t classBits = 128, int32_t usableBegin = 0,
           int32_t usableEnd = -1)
        : sample(sample), row(std::move(row)), mapq(mapq), flag(flag), pos(pos), cigar(std::move(cigar)),
          name(std::move(name)), classBits(classBits), usableBegin(usableBegin), usableEnd(usableEnd)
    {
    }
    int sample;
    std::vector<double> row;   // REF, ALT 1, ALT 2
    int mapq;
    uint16_t flag;
    int pos;
    std::string cigar;
    std::string name;
    int32_t classBits;
    int32_t usableBegin, usableEnd;   // usableEnd -1: the read's end
};

// One SNV site C>T (second ALT G) at position 100 with tumor, normal and a
// third sample column.
struct Site {
    Site()
    {
        for (int s = 0; s < 3; ++s)
            groups[s].sampleIndex = s;
        c.normalSample = kNormal;
        c.tumorSample = kTumor;
        c.pos = 100;
        c.refAllele = Allele{kRef, 1, 0};
        alts = {Allele{kAlt1, 1, 0}, Allele{kAlt2, 1, 0}};
        c.ref = &c.refAllele;
        c.alts = &alts;
        c.altAlleles = {&alts[0], &alts[1]};
        c.samples = &samples;
        c.sampleReadIndex = &sampleIndex;
        c.readClasses = &classes;
        record.REF = c.refAllele;
        record.ALT = {alts[0]};
        record.POS = 100;
        record.end = 101;
    }
    void add(const ReadAt& spec)
    {
        ReadSpec s;
        s.cigar = spec.cigar;
        s.pos = spec.pos;
        s.name = spec.name.empty() ? "q" + std::to_string(reads.size()) : spec.name;
        s.flag = spec.flag;
        s.mapq = (uint8_t)spec.mapq;
        reads.push_back(buildRead(s));
        Read& r = *reads.back();
        std::vector<uint8_t> quals((size_t)r.len);
        for (size_t k = 0; k < quals.size(); ++k)
            quals[k] = (uint8_t)(k + 1);
        ReadSpec withQuals = s;
        withQuals.quals = quals;
        reads.back() = buildRead(withQuals);
        reads.back()->readGroup = &groups[spec.sample];
        rows.insert(rows.end(), spec.row.begin(), spec.row.end());
        classes.push_back(spec.classBits);
        ReadClip clip;
        clip.read = reads.back().get();
        clip.readStart = spec.usableBegin;
        clip.readEnd = spec.usableEnd < 0 ? reads.back()->len : spec.usableEnd;
        clips.push_back(clip);
    }
    VariantContext annotate(const Annotator& a, bool withReads = true)
    {
        c.reads = withReads ? &clips : nullptr;
        c.readLikelihoods = rows.data();
        VariantContext out = record;
        a.annotate(out, c);
        return out;
    }

    static constexpr uint8_t kRef[] = {'C'}, kAlt1[] = {'T'}, kAlt2[] = {'G'};
    ReadGroup groups[3];
    std::vector<std::string> samples{"tumor", "normal", "other"};
    std::vector<int32_t> sampleIndex{kTumor, kNormal, kOther};
    std::vector<Allele> alts;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> rows;
    std::vector<int32_t> classes;
    VariantContext record;
    Context c;
};

std::string format(const VariantContext& r, const std::string& sample, const std::string& key)
{
    auto s = r.FORMAT.find(sample);
    if (s == r.FORMAT.end() || !s->second.count(key))
        return "-";
    std::string out;
    for (const std::string& v : s->second.at(key))
        out += (out.empty() ? "" : ",") + v;
    return out;
}

std::string info(const VariantContext& r, const std::string& key)
{
    auto it = r.INFO.find(key);
    if (it == r.INFO.end())
        return "-";
    std::string out;
    for (const std::string& v : it->second)
        out += (out.empty() ? "" : ",") + v;
    return out;
}

std::string fixed3(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", v);
    return text;
}

TEST(KaltrinAnnotators, WhichReadsCountAndWhichAreInformative)
{
    // One read per case; QSS takes the quality at the site's offset in the
    // read (offset 10 of a read at 90, quality 11).
    struct Case {
        const char* what;
        ReadAt read;
        const char* tumorAD;
        const char* tumorDP;
        const char* tumorAF;
        const char* normalAD;
        const char* tumorQSS;
        const char* normalQSS;
    };
    const Case cases[] = {
        {"tumor ALT", {kTumor, {-5, -1, -9}}, "0,1", "1", "1", "0,0", "0,11", "0,0"},
        {"tumor REF", {kTumor, {-1, -5, -9}}, "1,0", "1", "0", "0,0", "11,0", "0,0"},
        {"REF ahead by exactly 0.2", {kTumor, {0, -0.2, -9}}, "0,0", "0", "0", "0,0", "0,0", "0,0"},
        {"ALT ahead by exactly 0.2", {kTumor, {-0.2, 0, -9}}, "0,0", "0", "0", "0,0", "0,0", "0,0"},
        {"tumor MAPQ 0", {kTumor, {-5, -1, -9}, 0}, "0,0", "0", "0", "0,0", "0,0", "0,0"},
        {"tumor MAPQ 255", {kTumor, {-5, -1, -9}, 255}, "0,0", "0", "0", "0,0", "0,0", "0,0"},
        {"tumor MAPQ 1", {kTumor, {-5, -1, -9}, 1}, "0,1", "1", "1", "0,0", "0,11", "0,0"},
        {"normal MAPQ 0 counts", {kNormal, {-5, -1, -9}, 0}, "0,0", "0", "0", "0,1", "0,0", "0,11"},
        {"normal MAPQ 255 counts", {kNormal, {-1, -5, -9}, 255}, "0,0", "0", "0", "1,0", "0,0", "11,0"},
        {"excluded by the caller (NaN)", {kTumor, {NAN, -1, -9}}, "0,0", "0", "0", "0,0", "0,0", "0,0"},
        {"without the class mask", {kTumor, {-5, -1, -9}, 60, 0x41, 90, "30M", "", 64}, "0,0", "0", "0", "0,0",
         "0,0", "0,0"},
        {"best for the second ALT: AD compares REF and the annotated ALT only", {kTumor, {-9, -5, -1}}, "0,1", "1",
         "1", "0,0", "0,0", "0,0"},
        {"starting after the site: quality of the first base",
         {kTumor, {-1, -5, -9}, 60, 0x41, 100, "5S25M"}, "1,0", "1", "0", "0,0", "1,0", "0,0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Site s;
        s.c.normalAltDepth = s.c.normalAltQualSum = 77;
        s.add(k.read);
        const VariantContext ad = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "AD", {"ReadHash"}));
        EXPECT_EQ(format(ad, "tumor", "AD"), k.tumorAD);
        EXPECT_EQ(format(ad, "tumor", "DP"), k.tumorDP);
        EXPECT_EQ(format(ad, "tumor", "AF"), k.tumorAF);
        EXPECT_EQ(format(ad, "normal", "AD"), k.normalAD);
        EXPECT_EQ(format(ad, "tumor", "ReadHash"), "-");
        EXPECT_EQ(s.c.normalAltDepth, k.normalAD[2] - '0');
        const VariantContext qss = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "QSS"));
        EXPECT_EQ(format(qss, "tumor", "QSS"), k.tumorQSS);
        EXPECT_EQ(format(qss, "normal", "QSS"), k.normalQSS);
        const std::string normalQSS = k.normalQSS;
        EXPECT_EQ(s.c.normalAltQualSum, std::stoi(normalQSS.substr(normalQSS.find(',') + 1)));
    }
}

TEST(KaltrinAnnotators, FractionAndSamplesWithoutCountedReads)
{
    Site s;
    for (int i = 0; i < 3; ++i)
        s.add({kTumor, {-5, -1, -9}});
    s.add({kTumor, {-1, -5, -9}});
    s.add({kTumor, {-1, -1.1, -9}});   // not informative: outside the depth
    const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "AD"));
    EXPECT_EQ(format(r, "tumor", "AF"), "0.75");
    EXPECT_EQ(format(r, "tumor", "DP"), "4");
    // Columns without a counted read.
    for (const char* sample : {"normal", "other"}) {
        SCOPED_TRACE(sample);
        EXPECT_EQ(format(r, sample, "AF"), "0");
        EXPECT_EQ(format(r, sample, "DP"), "0");
        EXPECT_EQ(format(r, sample, "AD"), "0,0");
        EXPECT_EQ(format(r, sample, "ReadHash"), "0");
    }
    EXPECT_EQ(s.c.normalAltDepth, 0);
    EXPECT_EQ(format(s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "QSS")), "normal", "QSS"), "0,0");

    // Without a normal the normal's figures are left as the caller set them.
    Site t;
    t.c.normalSample = -1;
    t.c.normalAltDepth = t.c.normalAltQualSum = 77;
    t.add({kNormal, {-5, -1, -9}, 0});   // MAPQ 0 no longer excused
    t.add({kNormal, {-5, -1, -9}});
    EXPECT_EQ(format(t.annotate(*annotatorOf(AnnotationHalf::FORMAT, "AD")), "normal", "AD"), "0,1");
    EXPECT_EQ(format(t.annotate(*annotatorOf(AnnotationHalf::FORMAT, "QSS")), "normal", "QSS"), "0,11");
    EXPECT_EQ(t.c.normalAltDepth, 77);
    EXPECT_EQ(t.c.normalAltQualSum, 77);
}

TEST(KaltrinAnnotators, ReadHashOfSupportingReads)
{
    Site s;
    s.add({kTumor, {-5, -1, -9}, 60, 0x41, 90, "30M", "r1"});
    for (int i = 0; i < 4; ++i)
        s.add({kTumor, {-1, -5, -9}});   // hashable REF reads: counted, no hash
    s.add({kTumor, {-5, -1, -9}, 60, 0x41, 90, "30M", "noHash", 128 | 256});   // in AD, not in ReadHash
    s.add({kTumor, {-1, -1.1, -9}});      // hashable, not informative
    s.add({kTumor, {-5, -1, -9}, 60, 0x41, 90, "30M", "abc"});
    s.add({kTumor, {-5, -1, -9}, 0, 0x41, 90, "30M", "mapq0"});   // not counted
    TNnovoAnnotatorTraces::depth = true;
    testing::internal::CaptureStderr();
    const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "AD"));
    const std::string trace = testing::internal::GetCapturedStderr();
    TNnovoAnnotatorTraces::depth = false;
    EXPECT_EQ(format(r, "tumor", "ReadHash"), "7|HqDAA|yjZGA");
    EXPECT_EQ(format(r, "tumor", "AD"), "4,3");
    EXPECT_EQ(format(r, "normal", "ReadHash"), "0");
    EXPECT_EQ(trace, "AD alt for tumor : R0 r1 HqDAA\n"
                     "AD alt for tumor : R5 noHash \n"
                     "AD alt for tumor : R7 abc yjZGA\n");
}

TEST(KaltrinAnnotators, DepthAtATriallelicSite)
{
    Site s;
    s.add({kTumor, {-1, -5, -9}});     // REF
    s.add({kTumor, {-5, -1, -9}});     // the annotated ALT
    s.add({kTumor, {-9, -5, -1}});     // the second ALT
    s.add({kTumor, {-5, -0.2, 0}});    // second ALT ahead of the first by exactly 0.2
    s.add({kTumor, {-9, -1, -1.1}});   // the annotated ALT by 0.1: not informative
    const std::unique_ptr<Annotator> a = annotatorOf(AnnotationHalf::FORMAT, "AD");
    VariantContext plain = s.annotate(*a);
    EXPECT_EQ(format(plain, "tumor", "AD"), "1,4");
    EXPECT_EQ(format(plain, "tumor", "DP"), "5");
    // The caller marks the site through the record's filters.
    s.record.FILTER.insert("triallelic_site");
    const VariantContext tri = s.annotate(*a);
    EXPECT_EQ(format(tri, "tumor", "AD"), "1,1");
    EXPECT_EQ(format(tri, "tumor", "DP"), "3");
    EXPECT_EQ(format(tri, "tumor", "AF"), "0.333333");
    // An INFO key of that name is not the mark.
    s.record.FILTER.clear();
    s.record.INFO["triallelic_site"];
    EXPECT_EQ(format(s.annotate(*a), "tumor", "AD"), "1,4");
}

TEST(KaltrinAnnotators, PairOrientationCountsAndFoxog)
{
    // Exactly one of first-of-pair and reverse: F1R2.
    constexpr uint16_t F1R2 = 0x1 | 0x40, F1R2b = 0x1 | 0x80 | 0x10, F2R1 = 0x1 | 0x80, F2R1b = 0x1 | 0x40 | 0x10;
    struct Case {
        const char* what;
        const char* ref;
        const char* alt;
        std::vector<std::pair<std::vector<double>, uint16_t>> reads;   // row, flag
        const char* counts;   // ALT_F1R2 ALT_F2R1 REF_F1R2 REF_F2R1
        const char* foxog;
    };
    const std::vector<double> ALT = {-5, -1, -9}, REF = {-1, -5, -9}, ALT2 = {-9, -5, -1};
    const Case cases[] = {
        {"REF C: the F2R1 share", "C", "T", {{ALT, F1R2}, {ALT, F2R1b}, {ALT, F2R1}}, "1 2 0 0", "0.667"},
        {"REF A: the F2R1 share", "A", "T", {{ALT, F1R2}}, "1 0 0 0", "0.000"},
        {"REF G: the F1R2 share", "G", "T", {{ALT, F1R2}, {ALT, F2R1}, {ALT, F1R2b}}, "2 1 0 0", "0.667"},
        {"lower-case c: the F1R2 share", "c", "T", {{ALT, F1R2}}, "1 0 0 0", "1.000"},
        {"REF reads alone", "C", "T", {{REF, F1R2}, {REF, F2R1b}, {REF, F2R1}}, "0 0 1 2", "."},
        {"unpaired reads never count", "C", "T", {{ALT, 0x40}, {REF, 0}}, "0 0 0 0", "."},
        {"a read for the second ALT counts nowhere", "C", "T", {{ALT2, F1R2}}, "0 0 0 0", "."},
        {"deletion", "CA", "C", {{ALT, F1R2}}, "1 0 0 0", "."},
        {"insertion", "C", "CA", {{ALT, F1R2}}, "1 0 0 0", "."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Site s;
        s.record.REF = Allele{reinterpret_cast<const uint8_t*>(k.ref), (int32_t)strlen(k.ref), 0};
        s.record.ALT = {Allele{reinterpret_cast<const uint8_t*>(k.alt), (int32_t)strlen(k.alt), 0}};
        for (const auto& [row, flag] : k.reads)
            s.add({kTumor, row, 60, flag});
        const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "FOXOG"));
        const std::string counts = format(r, "tumor", "ALT_F1R2") + " " + format(r, "tumor", "ALT_F2R1") + " " +
                                   format(r, "tumor", "REF_F1R2") + " " + format(r, "tumor", "REF_F2R1");
        EXPECT_EQ(counts, k.counts);
        EXPECT_EQ(format(r, "tumor", "FOXOG"), k.foxog);
        EXPECT_EQ(format(r, "normal", "FOXOG"), ".");
    }
}

TEST(KaltrinAnnotators, OffsetsOfAlternateReadsInTheTumor)
{
    Site s;
    s.add({kTumor, {-5, -1, -9}});                         // left 10, right 19
    s.add({kTumor, {-9, -5, -1}, 60, 0x41, 80});           // any ALT: left 20, right 9
    s.add({kTumor, {-9, -5, -1}, 60, 0x41, 95, "5S25M"});  // soft clip counted: left 10, right 19
    // Aligned from 101 with its soft clip over the site: no left offset, a
    // right offset of its full length.
    s.add({kTumor, {-5, -1, -9}, 60, 0x41, 101, "5S25M"});
    s.add({kTumor, {-5, -1, -9}, 0});                      // MAPQ 0
    s.add({kTumor, {-1, -5, -9}});                         // REF
    s.add({kTumor, {-1, -1.1, -9}});                       // not informative
    s.add({kNormal, {-5, -1, -9}});                        // normal
    s.add({kTumor, {-5, -1, -9}, 60, 0x41, 90, "30M", "", 64});   // class mask
    TNnovoAnnotatorTraces::position = true;
    testing::internal::CaptureStderr();
    const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::INFO, "MEDIAN_LEFT_OFFSET"));
    const std::string trace = testing::internal::GetCapturedStderr();
    TNnovoAnnotatorTraces::position = false;
    EXPECT_EQ(info(r, "MEDIAN_LEFT_OFFSET"), "10.00");
    EXPECT_EQ(info(r, "MAD_LEFT_OFFSET"), "0.00");
    EXPECT_EQ(info(r, "MEDIAN_RIGHT_OFFSET"), "19.00");   // of 9, 19, 19, 30
    EXPECT_EQ(info(r, "MAD_RIGHT_OFFSET"), "5.00");
    EXPECT_EQ(std::vector<double>(s.c.readOffsetStats, s.c.readOffsetStats + 4),
              (std::vector<double>{10, 19, 0, 5}));
    EXPECT_NE(trace.find("LEFT_PIR add read q0 value 10\nRIGHT_PIR add read q0 value 19\n"), std::string::npos);
    EXPECT_NE(trace.find("\nRIGHT_PIR add read q3 value 30\n"), std::string::npos);
    EXPECT_EQ(trace.find("LEFT_PIR add read q3"), std::string::npos);

    // With a read list but no alternate read: all four -1 and no key.
    Site none;
    none.add({kTumor, {-1, -5, -9}});
    std::fill(none.c.readOffsetStats, none.c.readOffsetStats + 4, 7.0);
    const VariantContext empty = none.annotate(*annotatorOf(AnnotationHalf::INFO, "MEDIAN_LEFT_OFFSET"));
    EXPECT_TRUE(empty.INFO.empty());
    EXPECT_EQ(std::vector<double>(none.c.readOffsetStats, none.c.readOffsetStats + 4),
              (std::vector<double>{-1, -1, -1, -1}));
}

TEST(KaltrinAnnotators, PerSampleRankSums)
{
    Site s;
    // Tumor: qualities 1, 2, ... along each read; the site at offset o.
    s.add({kTumor, {-5, -1, -9}, 50, 0x41, 90, "30M", "", 128, 0, 30});         // ALT, o 10
    s.add({kTumor, {-5, -1, -9}, 45, 0x41, 98, "30M", "", 128, 2, 30});         // ALT, o 2 near the start
    s.add({kTumor, {-1, -5, -9}, 60, 0x41, 80, "30M", "", 128, 0, 25});         // REF, o 20
    s.add({kTumor, {-1, -5, -9}, 40, 0x41, 95, "5M3D25M", "", 128, 0, 30});     // REF, site deleted: o 4
    s.add({kTumor, {-9, -5, -1}, 30, 0x41, 90, "30M", "", 128, 7, 30});         // second ALT: skipped
    s.add({kTumor, {-1, -1.1, -9}, 30, 0x41, 90, "30M", "", 128, 7, 30});       // not informative: skipped
    // Normal: ten reads a side, enough for the normal approximation.
    std::vector<int32_t> normalAlt, normalRef;
    for (int i = 0; i < 10; ++i) {
        s.add({kNormal, {-5, -1, -9}, 30 + i});
        s.add({kNormal, {-1, -5, -9}, 35 + i});
        normalAlt.push_back(30 + i);
        normalRef.push_back(35 + i);
    }
    // Third sample: REF reads only; the second ends its fragment (mate
    // reverse at 95, template 8) before the site.
    s.add({kOther, {-1, -5, -9}, 60, 0x41, 97});
    s.add({kOther, {-1, -5, -9}, 60, 0x1 | 0x20 | 0x40, 90});
    s.reads.back()->mpos = 95;
    s.reads.back()->isize = 8;

    const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "NBQPS"));
    const int32_t down = -1;
    auto z = [&](const std::vector<int32_t>& alt, const std::vector<int32_t>& ref) {
        return fixed3(rankSumScore(&down, alt, ref));
    };
    EXPECT_EQ(format(r, "tumor", "BaseQRankSumPS"), z({11, 3}, {21, 5}));
    EXPECT_EQ(format(r, "tumor", "MQRankSumPS"), z({50, 45}, {60, 40}));
    EXPECT_EQ(format(r, "tumor", "ReadPosRankSumPS"), z({10, 2}, {9, 4}));
    EXPECT_EQ(format(r, "tumor", "ClippingRankSumPS"), z({0, 2}, {5, 0}));
    EXPECT_EQ(format(r, "tumor", "ReadPosEndDistPS"), "6.250");   // (10 + 2 + 9 + 4) / 4
    // Qualities 6..16 around offset 10, 1..8 from the start up to offset 7.
    EXPECT_EQ(format(r, "tumor", "NBQPS"), fixed3((121.0 + 36.0) / 19.0));

    // The continuity correction leans downwards.
    const int32_t up = 1;
    ASSERT_NE(fixed3(rankSumScore(&up, normalAlt, normalRef)), z(normalAlt, normalRef));
    EXPECT_EQ(format(r, "normal", "MQRankSumPS"), z(normalAlt, normalRef));

    // One side empty: no rank sum, but the end distance of the covered read.
    for (const char* key : {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS", "NBQPS"})
        EXPECT_EQ(format(r, "other", key), "-") << key;
    EXPECT_EQ(format(r, "other", "ReadPosEndDistPS"), "3.000");
}

TEST(KaltrinAnnotators, TandemRepeats)
{
    struct Case {
        const char* what;
        const char* window;   // reference from the site on
        const char* ref;
        const char* alt;
        const char* ru;
        const char* rpa;
    };
    const Case cases[] = {
        {"CA inserted before CACAG", "TCACAG", "T", "TCA", "CA", "2,3"},
        {"CA deleted from CACACAG", "TCACACAG", "TCA", "T", "CA", "3,2"},
        {"A deleted from a run of four", "GAAAAT", "GA", "G", "A", "4,3"},
        {"a unit of three", "TCAGCAGT", "T", "TCAG", "CAG", "2,3"},
        {"new sequence without copies in the reference", "TGGTT", "T", "TCA", "-", "-"},
        {"complex indel whose REF is not made of the unit", "TCGAA", "TCG", "TCACA", "-", "-"},
        {"SNV", "TCACAG", "T", "G", "-", "-"},
        {"nothing after the site in the window", "T", "T", "TAA", "-", "-"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Site s;
        std::vector<char> bases(k.window, k.window + strlen(k.window));
        s.c.pos = 0;
        s.c.refStart = 0;
        s.c.refEnd = (uint32_t)bases.size();
        s.c.refBases = &bases;
        s.c.refAllele = Allele{reinterpret_cast<const uint8_t*>(k.ref), (int32_t)strlen(k.ref), 0};
        const Allele alt{reinterpret_cast<const uint8_t*>(k.alt), (int32_t)strlen(k.alt), 0};
        s.c.altAlleles = {&alt};
        s.alts = {alt};
        const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::INFO, "RPA"), false);
        EXPECT_EQ(info(r, "RU"), k.ru);
        EXPECT_EQ(info(r, "RPA"), k.rpa);
        const bool str = std::string(k.rpa) != "-";
        EXPECT_EQ(r.INFO.count("STR"), str ? 1u : 0u);
        EXPECT_EQ(s.c.repeatUnit, str ? k.ru : "");
        EXPECT_EQ(s.c.repeatUnitLength, str ? (int32_t)strlen(k.ru) : 0);
        if (str) {
            EXPECT_EQ(std::to_string(s.c.refRepeatCount) + "," + std::to_string(s.c.altRepeatCount), k.rpa);
            // Without STR enabled the flag stays off, the rest is written.
            const VariantContext noFlag = s.annotate(*annotatorOf(AnnotationHalf::INFO, "RPA", {"STR"}), false);
            EXPECT_EQ(noFlag.INFO.count("STR"), 0u);
            EXPECT_EQ(info(noFlag, "RPA"), k.rpa);
        }
    }
}

TEST(KaltrinAnnotators, WithoutAReadListOrWithAnotherContext)
{
    Site s;
    s.add({kTumor, {-5, -1, -9}});
    s.c.normalAltDepth = s.c.normalAltQualSum = 77;
    std::fill(s.c.readOffsetStats, s.c.readOffsetStats + 4, 7.0);
    const std::vector<std::pair<AnnotationHalf, const char*>> readBased = {
        {AnnotationHalf::FORMAT, "AD"},    {AnnotationHalf::FORMAT, "QSS"},
        {AnnotationHalf::FORMAT, "FOXOG"}, {AnnotationHalf::FORMAT, "NBQPS"},
        {AnnotationHalf::INFO, "MEDIAN_LEFT_OFFSET"}};
    for (const auto& [half, key] : readBased) {
        SCOPED_TRACE(key);
        const std::unique_ptr<Annotator> a = annotatorOf(half, key);
        const VariantContext r = s.annotate(*a, false);
        EXPECT_TRUE(r.FORMAT.empty());
        EXPECT_TRUE(r.INFO.empty());
        // A context of another kind: nothing without reads, a bad cast with them.
        AnnotationContext plain;
        VariantContext record;
        EXPECT_NO_THROW(a->annotate(record, plain));
        plain.reads = &s.clips;
        EXPECT_THROW(a->annotate(record, plain), std::bad_cast);
    }
    EXPECT_EQ(s.c.normalAltDepth, 77);
    EXPECT_EQ(s.c.normalAltQualSum, 77);
    EXPECT_EQ(s.c.readOffsetStats[0], 7.0);
    AnnotationContext plain;
    VariantContext record;
    EXPECT_THROW(annotatorOf(AnnotationHalf::INFO, "RPA")->annotate(record, plain), std::bad_cast);
}

TEST(KaltrinAnnotators, BuildersServeTheCallerOnlyInRegistrationOrder)
{
    const std::unique_ptr<OtherCaller> other = genotyper();
    // The first key of each table, in the order the caller runs them.
    const std::vector<std::pair<AnnotationHalf, std::string>> firstKeys = {
        {AnnotationHalf::INFO, "MEDIAN_LEFT_OFFSET"}, {AnnotationHalf::FORMAT, "ALT_F1R2"},
        {AnnotationHalf::FORMAT, "BaseQRankSumPS"},   {AnnotationHalf::FORMAT, "QSS"},
        {AnnotationHalf::FORMAT, "AD"},               {AnnotationHalf::INFO, "RPA"}};
    for (const auto& [half, key] : firstKeys) {
        SCOPED_TRACE(key);
        AnnotatorBuilder* ours = findAnnotatorBuilder(half, key, &caller());
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours->score(&caller()), 10);
        EXPECT_EQ(ours->score(other.get()), 0);
        EXPECT_EQ(ours->score(nullptr), 0);
        EXPECT_EQ(std::string(ours->keys[0].ID), key);
        EXPECT_NE(findAnnotatorBuilder(half, key, other.get()), ours);
    }

    // Another caller asking for a key both sets have gets the standard
    // annotator; AD is never served by ours there.
    AnnotatorBuilder* ours = findAnnotatorBuilder(AnnotationHalf::INFO, "RPA", &caller());
    AnnotatorBuilder* standard = findAnnotatorBuilder(AnnotationHalf::INFO, "RPA", other.get());
    ASSERT_NE(standard, nullptr);
    EXPECT_NE(standard, ours);
    EXPECT_EQ(standard->score(other.get()), 1);
    other->setAnnotations({"RPA"});
    other->initAnnotators();
    const Annotator* made = nullptr;
    for (const Annotator* a : other->annotators)
        if (a->infoEnabled("RPA"))
            made = a;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->keys, standard->keys);

    // The standard AD is no annotator: the Genotyper writes it with the
    // genotypes. Asked for by name, AD is unknown there, never ours.
    EXPECT_EQ(findAnnotatorBuilder(AnnotationHalf::FORMAT, "AD", other.get()), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_THROW(other->setAnnotations({"AD"}), InvalidArgument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Genotyper: unknown annotation AD\n");
    EXPECT_EQ(other->formatAnnotations.count("AD"), 0u);

    // The caller with every key of the set: one annotator per table, in
    // registration order.
    Caller stage;
    for (const auto& [half, key] : firstKeys)
        for (const AnnotationKey* k = findAnnotatorBuilder(half, key, &stage)->keys; k->ID; ++k)
            (void)(k->kind == ANNOTATION_INFO ? stage.addInfoAnnotation(k->ID) : stage.addFormatAnnotation(k->ID));
    stage.initAnnotators();
    std::vector<std::string> order;
    for (const Annotator* a : stage.annotators)
        for (const auto& [half, key] : firstKeys)
            if (key == a->keys[0].ID)
                order.push_back(key);
    std::vector<std::string> expected;
    for (const auto& [half, key] : firstKeys)
        expected.push_back(key);
    EXPECT_EQ(order, expected);
}

} // namespace
