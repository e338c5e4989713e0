// The read-based standard annotators on hand-made sites: strand bias,
// coverage, median read metrics and rank sums, each through its three ways
// of finding reads (a pileup, reads with likelihood rows, a record merged
// by joint genotyping) and the swap of finished and raw keys by output kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "algo/annotator/ContingencyTable.h"
#include "algo/annotator/StandardAnnotators.h"
#include "annotation_site.h"
#include "base/NumberFormat.h"

namespace {

using namespace annotation_test;

// A 20-base read at 0 showing base at the site 10.
ReadSpec at10(char base, bool reverse = false, uint8_t mapq = 60, uint8_t quality = 30)
{
    ReadSpec s;
    s.cigar = "20M";
    s.bases = std::string(20, 'A');
    s.bases[10] = base;
    s.quals.assign(20, quality);
    s.flag = reverse ? 16 : 0;
    s.mapq = mapq;
    return s;
}

std::string fixed3(double v) { return formatText("%.3f", v); }
std::string fs(ContingencyTable t)
{
    const int32_t target = 200;
    return fixed3(phredScaledPValue(fisherExactTest(&target, t, false)));
}
std::string sor(const ContingencyTable& t) { return fixed3(t.symmetricOddsRatio()); }

// ---- strand bias ----

TEST(StrandBias, PileupCountsUsableBasesOfEachStrand)
{
    Site site("A", {"C", "G"}, 10, 2);
    for (int i = 0; i < 3; ++i)
        site.read(at10('C'));
    site.read(at10('C', true));
    site.read(at10('G'));   // any kept ALT is the alternate row
    for (int i = 0; i < 2; ++i) {
        site.read(at10('A'));
        site.read(at10('A', true));
    }
    site.read(at10('T'));                   // no allele
    site.read(at10('C', false, 0));         // mapping quality 0 and 255
    site.read(at10('C', false, 255));
    site.read(at10('C', false, 60, 5));     // base quality below 6
    site.read(at10('C', true, 60, 10));     // in the table of all bases only
    ReadSpec deleting;
    deleting.cigar = "10M1D9M";
    site.read(deleting);
    // The second sample has two reads: its table joins SOR, not Fisher's test.
    site.read(at10('A'), 1);
    site.read(at10('C', true), 1);
    VariantContext vc = annotate<StrandBiasAnnotator>(site, true, false, {"FS", "SOR"});
    const ContingencyTable all{2, 2, 4, 2}, filtered{2, 2, 4, 1};
    const int32_t target = 200;
    ContingencyTable a = all, f = filtered;
    const double p = std::max(fisherExactTest(&target, a, false), fisherExactTest(&target, f, false));
    EXPECT_EQ(info(vc, "FS"), fixed3(phredScaledPValue(p)));
    EXPECT_EQ(info(vc, "SOR"), sor({3, 2, 4, 3}));

    // Reads that overlap but are not usable still make the site written.
    Site skipped("A", {"C"}, 10);
    skipped.read(at10('C', false, 0));
    skipped.read(deleting);
    vc = annotate<StrandBiasAnnotator>(skipped, true, false, {"FS", "SOR"});
    EXPECT_EQ(info(vc, "FS"), "0.000");
    EXPECT_EQ(info(vc, "SOR"), "0.693");
    // No read at the site: nothing.
    Site empty("A", {"C"}, 10);
    ReadSpec before;
    before.cigar = "5M";
    empty.read(before);
    EXPECT_TRUE(annotate<StrandBiasAnnotator>(empty, true, false, {"FS", "SOR"}).INFO.empty());
}

// Sample S1: reads for REF and ALT C on both strands, one read whose best
// allele is the dropped ALT, one without likelihoods and one undecided;
// sample S2 has none.
Site likelihoodSite()
{
    Site site("A", {"C", "-"}, 10, 2);
    site.row(site.read(at10('A')), {0, -5, -5});
    site.row(site.read(at10('C', true)), {-5, 0, -5});
    site.row(site.read(at10('C')), {-5, 0, -5});
    site.row(site.read(at10('A')), {-3, -5, 0});
    site.row(site.read(at10('A', true)), {unusable(), -5, -5});
    site.row(site.read(at10('A')), {0, -0.1, -5});
    return site;
}

TEST(StrandBias, LikelihoodRowsGiveSampleTablesAndAlleleCounts)
{
    Site site = likelihoodSite();
    VariantContext vc = annotate<StrandBiasAnnotator>(site, false, true, {"FS", "SOR", "AS_FS", "AS_SOR"}, {"SAC"});
    // SAC: the best kept allele (the dropped ALT's read counts for REF);
    // the tables: the best of all alleles (that read counts nowhere).
    EXPECT_EQ(format(vc, "S1", "SAC"), "2,0,1,1");
    EXPECT_EQ(format(vc, "S2", "SAC"), "0,0,0,0");
    EXPECT_EQ(info(vc, "FS"), fs({1, 0, 1, 1}));
    EXPECT_EQ(info(vc, "SOR"), sor({1, 0, 1, 1}));
    EXPECT_EQ(info(vc, "AS_FS"), fs({1, 0, 1, 1}));
    EXPECT_EQ(info(vc, "AS_SOR"), sor({1, 0, 1, 1}));

    // gVCF output: the raw per-sample tables and per-allele counts.
    vc = annotate<StrandBiasAnnotator>(site, false, true, {"FS", "AS_FS"}, {}, true);
    EXPECT_EQ(format(vc, "S1", "SB"), "1,0,1,1");
    EXPECT_EQ(format(vc, "S2", "SB"), "0,0,0,0");
    EXPECT_EQ(info(vc, "AS_SB_TABLE"), "1,0|1,1");
    EXPECT_EQ(info(vc, "FS"), "absent");

    // No reads at all: zero tables, no statistics.
    Site none("A", {"C"}, 10, 2);
    vc = annotate<StrandBiasAnnotator>(none, false, true, {"FS", "SOR"}, {"SB", "SAC"}, true);
    EXPECT_EQ(format(vc, "S1", "SB"), "0,0,0,0");
    EXPECT_EQ(format(vc, "S2", "SAC"), "0,0,0,0");
    EXPECT_EQ(info(vc, "FS"), "absent");
}

TEST(StrandBias, MergedRecordsGetStatisticsFromTheirRawTables)
{
    Site site("A", {"C"}, 10, 2);
    site.call(0, {1, 1});
    VariantContext in;
    in.INFO["AS_SB_TABLE"] = {"10,2|3,5", "ignored"};
    in.INFO["AS_FS"] = {"9.9"};
    in.INFO["FS"] = {"9.9"};
    in.FORMAT["S1"]["SB"] = {"1,2,3,4", "99"};
    // An uncalled sample loses its table and does not count.
    in.FORMAT["S2"]["SB"] = {"100,0,0,100"};
    VariantContext vc = annotate<StrandBiasAnnotator>(site, false, false, {"FS", "SOR", "AS_FS", "AS_SOR"}, {},
                                                      false, in);
    EXPECT_EQ(info(vc, "AS_FS"), fs({10, 2, 3, 5}));
    EXPECT_EQ(info(vc, "AS_SOR"), sor({10, 2, 3, 5}));
    EXPECT_EQ(info(vc, "AS_SB_TABLE"), "absent");
    EXPECT_EQ(info(vc, "FS"), fs({1, 2, 3, 4}));
    EXPECT_EQ(info(vc, "SOR"), sor({1, 2, 3, 4}));
    EXPECT_EQ(format(vc, "S1", "SB"), "absent");
    EXPECT_EQ(format(vc, "S2", "SB"), "absent");
}

TEST(AnnotatorKeys, RawAndFinishedKeysSwapByOutputKind)
{
    using Make = std::function<std::unique_ptr<Annotator>(bool)>;
    auto make = [](auto* tag) -> Make {
        using A = std::remove_pointer_t<decltype(tag)>;
        return [](bool gvcf) { return std::make_unique<A>(A::keyTable, gvcf); };
    };
    struct Case {
        const char* name;
        Make annotator;
        bool gvcf;
        std::set<std::string> info, format, infoAfter, formatAfter;
    };
    const Make strand = make((StrandBiasAnnotator*)nullptr), coverage = make((CoverageAnnotator*)nullptr),
               rank = make((RankSumAnnotator*)nullptr);
    const Case cases[] = {
        {"FS in gVCF", strand, true, {"FS"}, {}, {}, {"SB"}},
        {"AS_SOR in gVCF", strand, true, {"AS_SOR"}, {}, {"AS_SB_TABLE"}, {}},
        {"SB in VCF", strand, false, {}, {"SB", "SAC"}, {"FS", "SOR"}, {"SAC"}},
        {"AS_SB_TABLE in VCF", strand, false, {"AS_SB_TABLE"}, {}, {"AS_FS", "AS_SOR"}, {}},
        {"depth in gVCF", coverage, true, {"DP", "MQ", "AS_MQ"}, {}, {"DP", "RAW_MQandDP", "AS_RAW_MQ"}, {"MIN_DP"}},
        {"raw keys in VCF", coverage, false, {"RAW_MQ", "RAW_MQandDP", "AS_RAW_MQ"}, {"MIN_DP"},
         {"MQ", "AS_MQ", "QD"}, {}},
        {"rank sums in gVCF", rank, true, {"AS_MQRankSum", "BaseQRankSum"}, {}, {"AS_RAW_MQRankSum", "BaseQRankSum"},
         {}},
        {"raw rank sums in VCF", rank, false, {"AS_RAW_ReadPosRankSum"}, {}, {"AS_ReadPosRankSum"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Annotator> a = c.annotator(c.gvcf);
        a->infoKeys = c.info;
        a->formatKeys = c.format;
        VCFHeader header;
        header.addInfo("FS", "1", "Float", "\"From an input\"");
        a->addHeader(&header);
        EXPECT_EQ(a->infoKeys, c.infoAfter);
        EXPECT_EQ(a->formatKeys, c.formatAfter);
    }
}

// ---- coverage ----

TEST(Coverage, PileupDepthMappingQualityAndQualityByDepth)
{
    Site site("A", {"C"}, 10);
    site.call(0, {1, 1});
    site.acResult.log10PosteriorRef = -5;
    site.read(at10('A', false, 255));   // depth, not MQ
    site.read(at10('A', false, 0));     // both, as 0
    site.read(at10('A'));
    site.read(at10('C'));
    ReadSpec deleting;
    deleting.cigar = "10M1D9M";
    site.read(deleting);                // a deletion counts
    site.read(beyondItsFragment());     // UDP only
    VariantContext in;
    in.FORMAT["S1"]["AD"] = {"3", "2"};
    VariantContext vc = annotate<CoverageAnnotator>(site, true, false, {"DP", "UDP", "MQ", "QD", "AS_MQ", "AS_QD"},
                                                    {}, false, in);
    EXPECT_EQ(info(vc, "UDP"), "6");
    EXPECT_EQ(info(vc, "DP"), "5");
    EXPECT_EQ(info(vc, "MQ"), formatText("%.2f", std::sqrt(3 * 3600.0 / 4)));
    // At SNP sites the base assigns a read to its allele, as for AD.
    EXPECT_EQ(info(vc, "AS_MQ"), formatText("%.2f", std::sqrt(3600.0 / 2)));
    // Two reads off REF: informative, 5 reads.
    EXPECT_EQ(info(vc, "QD"), "20.00");
    EXPECT_EQ(info(vc, "AS_QD"), "10.00");

    // Only the read beyond its fragment: nothing about the reads.
    Site beyond("A", {"C"}, 10);
    beyond.call(0, {1, 1});
    beyond.read(beyondItsFragment());
    vc = annotate<CoverageAnnotator>(beyond, true, false, {"DP", "UDP", "MQ", "QD", "AS_MQ"});
    EXPECT_TRUE(vc.INFO.empty()) << info(vc, "DP");
}

TEST(Coverage, QualityByDepthCountsCarriersOnly)
{
    Site site("A", {"C"}, 10, 3);
    site.call(0, {1, 1});
    site.call(1, {2, 0});
    site.read(at10('C'));
    VariantContext in;
    in.FORMAT["S1"]["AD"] = {"10", "1"};   // one read off REF: not informative
    in.FORMAT["S2"]["AD"] = {"5", "0"};    // hom-ref: AS_MQ's depth only
    in.FORMAT["S3"]["AD"] = {"7", "7"};    // no call: nowhere
    VariantContext vc = annotate<CoverageAnnotator>(site, true, false, {"QD", "AS_MQ", "AS_QD"}, {}, false, in);
    // No informative carrier: QD falls back to the carriers' depth.
    EXPECT_EQ(info(vc, "QD"), formatText("%.2f", 100.0 / 11));
    EXPECT_EQ(info(vc, "AS_MQ"), "60.00");
    // No informative read for the ALT: no value instead of a division by 0.
    EXPECT_EQ(info(vc, "AS_QD"), "absent");
}

Site coverageRowsSite()
{
    Site site("A", {"C"}, 10);
    site.call(0, {1, 1});
    site.row(site.read(at10('A')), {0, -5});
    site.row(site.read(at10('C', false, 50)), {-5, 0});
    site.row(site.read(at10('C', false, 40)), {unusable(), -5});   // dropped
    site.row(site.read(at10('C', false, 30)), {excluded(), -5});   // counted, no allele
    site.row(site.read(at10('C', false, 255)), {-5, 0});            // depth only
    ReadSpec far = at10('A', false, 20);
    far.pos = 30;
    site.row(site.read(far), {0, -5});   // not at the site: depth, no UDP
    return site;
}

TEST(Coverage, LikelihoodRowsAndTheirRawForm)
{
    Site site = coverageRowsSite();
    VariantContext vc = annotate<CoverageAnnotator>(site, false, true, {"DP", "UDP", "MQ", "QD"});
    EXPECT_EQ(info(vc, "UDP"), "5");
    EXPECT_EQ(info(vc, "DP"), "5");
    EXPECT_EQ(info(vc, "MQ"), formatText("%.2f", std::sqrt((3600.0 + 2500 + 900 + 400) / 4)));
    // Without AD the carrier's depth is its reads.
    EXPECT_EQ(info(vc, "QD"), "20.00");
    vc = annotate<CoverageAnnotator>(site, false, true, {"DP", "MQ", "AS_MQ"}, {}, true);
    EXPECT_EQ(info(vc, "RAW_MQandDP"), "7400,4");
    EXPECT_EQ(info(vc, "AS_RAW_MQ"), "4000.000|2500.000");
    EXPECT_EQ(info(vc, "MQ"), "absent");
}

TEST(Coverage, MergedRecordsFinishTheirRawValues)
{
    Site site("A", {"C"}, 10);
    site.call(0, {1, 1});
    VariantContext in;
    in.INFO["RAW_MQandDP"] = {"55.23"};
    in.INFO["AS_RAW_MQ"] = {"7200.000|3600.000"};
    in.FORMAT["S1"]["AD"] = {"2", "1"};
    in.FORMAT["S1"]["MIN_DP"] = {"3"};
    VariantContext vc =
        annotate<CoverageAnnotator>(site, false, false, {"DP", "UDP", "MQ", "QD", "AS_MQ"}, {}, false, in);
    EXPECT_EQ(info(vc, "MQ"), "55.23");
    EXPECT_EQ(info(vc, "AS_MQ"), "60.00");
    EXPECT_EQ(info(vc, "QD"), formatText("%.2f", 100.0 / 3));
    for (const char* gone : {"RAW_MQandDP", "AS_RAW_MQ", "DP", "UDP"})
        EXPECT_EQ(info(vc, gone), "absent") << gone;
    EXPECT_EQ(format(vc, "S1", "MIN_DP"), "absent");
    // Without AD the carrier's FORMAT DP is its depth.
    in.FORMAT["S1"].erase("AD");
    in.FORMAT["S1"]["DP"] = {"4"};
    vc = annotate<CoverageAnnotator>(site, false, false, {"QD"}, {}, false, in);
    EXPECT_EQ(info(vc, "QD"), "25.00");
}

// ---- median read metrics ----

TEST(MedianMetrics, MediansOfTheReadsSupportingEachAllele)
{
    Site site("A", {"C"}, 10, 3);
    auto alt = [&](ReadSpec s, size_t sample) { site.row(site.read(s, sample), {-5, 0}); };
    ReadSpec a1 = at10('C', false, 30, 30), a2 = at10('C', true, 31, 33), a3 = at10('C', false, 40);
    a1.isize = 200;
    a2.isize = -300;
    a3.cigar = "5M";   // ends before the site: MMQ and MFRL only
    a3.bases = "CCCCC";
    a3.quals.assign(5, 30);
    ReadSpec ref = at10('A');
    ref.isize = 100;
    site.row(site.read(ref, 0), {0, -5});
    alt(a1, 0);
    alt(a2, 0);
    alt(a3, 0);
    alt(at10('C', false, 0), 0);     // mapping quality 0 or 255: nothing
    alt(at10('C', false, 255), 0);
    site.row(site.read(at10('C'), 0), {-0.2, 0});   // margin 0.2: nothing
    // S2: the site in a read's leading soft clip, and a plain read.
    ReadSpec clipped;
    clipped.cigar = "5S10M";
    clipped.pos = 12;
    clipped.quals.assign(15, 20);
    clipped.quals[3] = 31;
    clipped.mapq = 30;
    alt(clipped, 1);
    alt(at10('C', false, 31, 30), 1);
    VariantContext vc = annotate<MedianMetricsAnnotator>(site, false, true, {}, {"MBQ", "MPOS", "MFRL", "MMQ"});
    EXPECT_EQ(format(vc, "S1", "MFRL"), "100,200");
    EXPECT_EQ(format(vc, "S1", "MMQ"), "31");
    EXPECT_EQ(format(vc, "S1", "MBQ"), "32");   // 30 and 33
    EXPECT_EQ(format(vc, "S1", "MPOS"), "9");
    EXPECT_EQ(format(vc, "S2", "MBQ"), "31");   // 31 and 30
    EXPECT_EQ(format(vc, "S2", "MPOS"), "5");   // 0 and 9
    EXPECT_EQ(format(vc, "S2", "MMQ"), "31");
    EXPECT_EQ(format(vc, "S2", "MFRL"), "0,0");
    for (const char* key : {"MBQ", "MPOS", "MMQ"})
        EXPECT_EQ(format(vc, "S3", key), "0") << key;
    EXPECT_EQ(format(vc, "S3", "MFRL"), "0,0");

    // Without ALT only MFRL; without rows nothing.
    Site refOnly("A", {}, 10);
    refOnly.row(refOnly.read(ref), {0});
    vc = annotate<MedianMetricsAnnotator>(refOnly, false, true, {}, {"MBQ", "MPOS", "MFRL", "MMQ"});
    EXPECT_EQ(format(vc, "S1", "MFRL"), "100");
    EXPECT_EQ(format(vc, "S1", "MBQ"), "absent");
    EXPECT_TRUE(annotate<MedianMetricsAnnotator>(site, true, false, {}, {"MFRL"}).FORMAT.empty());
}

// ---- rank sums ----

std::string z(const std::vector<int32_t>& alt, const std::vector<int32_t>& ref)
{
    const int32_t direction = -1;
    return fixed3(rankSumScore(&direction, alt, ref));
}

TEST(RankSum, LikelihoodRowsSplitReadsIntoAltAndRef)
{
    Site site("A", {"C"}, 10);
    ReadSpec early = at10('C', false, 60, 20);
    early.pos = 8;   // the site at offset 2: neighbours 0 to 7
    early.bases = std::string(20, 'A');
    early.bases[2] = 'C';
    for (int i = 0; i < 20; ++i)
        early.quals[i] = (uint8_t)(10 + i);
    ReadSpec alt2 = at10('C', true, 60, 22), alt3 = at10('C', false, 60, 24);
    site.row(site.read(alt2), {-5, 0});
    site.row(site.read(alt3), {-5, 0});
    for (uint8_t q : {30, 32, 34})
        site.row(site.read(at10('A', false, 60, q)), {0, -5});
    ReadSpec far = at10('A');
    far.pos = 40;   // does not reach the site: MQ and clipping only
    site.row(site.read(far), {0, -5});
    site.row(site.read(early), {-5, 0});
    site.clips[0].readStart = 2;   // two bases outside alt2's clip
    site.row(site.read(at10('C', false, 0)), {-5, 0});   // mapping quality 0: not used
    site.row(site.read(at10('C')), {unusable(), 0});
    VariantContext vc = annotate<RankSumAnnotator>(
        site, false, true, {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "ReadPosEndDist", "NBQ"});
    EXPECT_EQ(info(vc, "BaseQRankSum"), z({22, 24, 12}, {30, 32, 34}));
    EXPECT_EQ(info(vc, "ReadPosRankSum"), z({9, 9, 2}, {9, 9, 9}));
    EXPECT_EQ(info(vc, "MQRankSum"), "0.000");
    EXPECT_EQ(info(vc, "ClippingRankSum"), z({2, 0, 0}, {0, 0, 0, 0}));
    EXPECT_EQ(info(vc, "ReadPosEndDist"), fixed3((9 * 5 + 2) / 6.0));
    // Eleven neighbours of each 20-base read, eight of the early one.
    EXPECT_EQ(info(vc, "NBQ"), fixed3((11 * 22 + 11 * 24 + (10 + 11 + 12 + 13 + 14 + 15 + 16 + 17)) / 30.0));
}

TEST(RankSum, SitesWithoutBothSidesWriteNoScore)
{
    // Only REF reads: no score, the mean position still.
    Site refOnly("A", {"C"}, 10);
    for (int i = 0; i < 3; ++i)
        refOnly.row(refOnly.read(at10('A')), {0, -5});
    VariantContext vc = annotate<RankSumAnnotator>(refOnly, false, true, {"BaseQRankSum", "MQRankSum", "ReadPosEndDist"});
    EXPECT_EQ(info(vc, "BaseQRankSum"), "absent");
    EXPECT_EQ(info(vc, "MQRankSum"), "absent");
    EXPECT_EQ(info(vc, "ReadPosEndDist"), "9.000");
    // A pileup indel: no read base is an ALT of one base.
    Site indel("AT", {"A"}, 10);
    for (char b : {'A', 'T'})
        indel.read(at10(b));
    vc = annotate<RankSumAnnotator>(indel, true, false, {"BaseQRankSum", "ReadPosEndDist"});
    EXPECT_EQ(info(vc, "BaseQRankSum"), "absent");
    EXPECT_EQ(info(vc, "ReadPosEndDist"), "9.000");
    // Every ALT dropped, in a merged record: the rank-sum keys go.
    Site dropped("A", {"-"}, 10);
    VariantContext in;
    for (const char* key : {"BaseQRankSum", "MQRankSum", "AS_RAW_MQRankSum", "NBQ", "FS"})
        in.INFO[key] = {"1"};
    vc = annotate<RankSumAnnotator>(dropped, false, false, {"BaseQRankSum"}, {}, false, in);
    EXPECT_EQ(vc.INFO.size(), 1u);
    EXPECT_EQ(info(vc, "FS"), "1");
}

TEST(RankSum, PileupUsesTheBaseAtTheSite)
{
    Site site("A", {"C"}, 10);
    for (uint8_t q : {20, 21, 22})
        site.read(at10('C', false, 60, q));
    for (uint8_t q : {30, 31})
        site.read(at10('A', false, 50, q));
    site.read(at10('C', false, 0));        // mapping quality 0
    site.read(at10('C', false, 60, 5));    // base quality below 6
    site.read(at10('G'));                  // no allele
    VariantContext vc = annotate<RankSumAnnotator>(site, true, false, {"BaseQRankSum", "MQRankSum", "NBQ"});
    EXPECT_EQ(info(vc, "BaseQRankSum"), z({20, 21, 22}, {30, 31}));
    EXPECT_EQ(info(vc, "MQRankSum"), z({60, 60, 60}, {50, 50}));
    EXPECT_EQ(info(vc, "NBQ"), "21.000");
}

TEST(RankSum, AlleleSpecificScoresAndTheirHistograms)
{
    Site site("A", {"C", "G"}, 10);
    for (uint8_t mq : {40, 41, 42})
        site.row(site.read(at10('C', false, mq)), {-5, 0, -5});
    for (uint8_t mq : {50, 51})
        site.row(site.read(at10('A', false, mq)), {0, -5, -5});
    // gVCF: the raw value histograms per kept allele.
    VariantContext vc = annotate<RankSumAnnotator>(site, false, true, {"AS_MQRankSum", "AS_BaseQRankSum"}, {}, true);
    EXPECT_EQ(info(vc, "AS_RAW_MQRankSum"), "50,1,51,1|40,1,41,1,42,1|");
    EXPECT_EQ(info(vc, "AS_RAW_BaseQRankSum"), "30,2|30,3|");
    // VCF: a score per ALT, "." for the ALT without reads.
    vc = annotate<RankSumAnnotator>(site, false, true, {"AS_MQRankSum"});
    EXPECT_EQ(info(vc, "AS_MQRankSum"), z({40, 41, 42}, {50, 51}) + ",.");
    // A merged record: scores from the merged histograms, which go.
    Site merged("A", {"C"}, 10);
    VariantContext in;
    in.INFO["AS_RAW_MQRankSum"] = {"50,2|60,3"};
    in.INFO["AS_RAW_BaseQRankSum"] = {"1,1|2,2"};
    in.INFO["MQRankSum"] = {"1.5"};
    vc = annotate<RankSumAnnotator>(merged, false, false, {"AS_MQRankSum", "MQRankSum"}, {}, false, in);
    EXPECT_EQ(info(vc, "AS_MQRankSum"), z({60, 60, 60}, {50, 50}));
    EXPECT_EQ(info(vc, "AS_RAW_MQRankSum"), "absent");
    EXPECT_EQ(info(vc, "AS_RAW_BaseQRankSum"), "absent");
    EXPECT_EQ(info(vc, "MQRankSum"), "1.5");
}

} // namespace
