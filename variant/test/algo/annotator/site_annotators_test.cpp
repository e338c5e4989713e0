// The standard annotators that look at calls, the reference window or the
// reads' haplotypes on hand-made sites: allele counts, GQ statistics, MQ0,
// GC content, entropy, tandem repeats, inbreeding and excess
// heterozygosity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "algo/annotator/StandardAnnotators.h"
#include "algo/assembler/RealignedRead.h"
#include "annotation_site.h"
#include "base/NumberFormat.h"

namespace {

using namespace annotation_test;

ReadSpec readAt(uint32_t pos, uint8_t mapq = 60, const std::string& cigar = "20M")
{
    ReadSpec s;
    s.pos = (int32_t)pos;
    s.cigar = cigar;
    s.mapq = mapq;
    return s;
}

TEST(AlleleCount, CountsOfTheCalledGenotypesAndTheModel)
{
    // The first ALT dropped: one value per key, from the second.
    Site site("A", {"-", "G"}, 10, 3);
    site.call(0, {1, 0, 1});
    site.call(1, {0, 0, 2});
    site.acResult.mleCounts = {7, 1};
    VariantContext vc = annotate<AlleleCountAnnotator>(site, false, false, {"AN", "AC", "AF", "MLEAC", "MLEAF"});
    EXPECT_EQ(info(vc, "AN"), "4");
    EXPECT_EQ(info(vc, "AC"), "3");
    EXPECT_EQ(info(vc, "AF"), "0.75");
    EXPECT_EQ(info(vc, "MLEAC"), "1");
    EXPECT_EQ(info(vc, "MLEAF"), "0.25");
    // The model's frequency is capped at 1; a haploid call counts once.
    Site capped("A", {"C"}, 10, 2);
    capped.call(0, {0, 1}, 1);
    capped.acResult.mleCounts = {5};
    vc = annotate<AlleleCountAnnotator>(capped, false, false, {"AN", "AF", "MLEAF"});
    EXPECT_EQ(info(vc, "AN"), "1");
    EXPECT_EQ(info(vc, "AF"), "1");
    EXPECT_EQ(info(vc, "MLEAF"), "1");
    // No call: nothing.
    Site uncalled("A", {"C"}, 10, 2);
    EXPECT_TRUE(annotate<AlleleCountAnnotator>(uncalled, false, false, {"AN", "AC"}).INFO.empty());
}

TEST(GQStat, NoCallsAndTheGQMoments)
{
    Site site("A", {"C"}, 10, 3);
    site.call(1, {1, 1});
    site.gqMean = 30;
    VariantContext vc = annotate<GQStatAnnotator>(site, false, false, {"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV"});
    EXPECT_EQ(info(vc, "NCC"), "2");
    EXPECT_EQ(info(vc, "GQ_MEAN"), "30.00");
    // One GQ has no deviation; CCC has a header line and never a value.
    EXPECT_EQ(info(vc, "GQ_STDDEV"), "absent");
    EXPECT_EQ(info(vc, "CCC"), "absent");
}

TEST(MQZero, ReadsAtTheSiteOrWithLikelihoods)
{
    Site pileup("A", {"C"}, 10);
    pileup.read(readAt(0, 0, "5M"));   // ends before the site
    pileup.read(readAt(0, 0));
    pileup.read(readAt(2, 0));
    pileup.read(readAt(3, 60));
    pileup.read(beyondItsFragment(0));
    pileup.read(readAt(11, 0));          // starts after the site: the walk stops
    EXPECT_EQ(info(annotate<MQZeroAnnotator>(pileup, true, false, {"MQ0"}), "MQ0"), "2");
    Site beyond("A", {"C"}, 10);
    beyond.read(beyondItsFragment(0));
    EXPECT_EQ(info(annotate<MQZeroAnnotator>(beyond, true, false, {"MQ0"}), "MQ0"), "absent");
    // An indel with rows: every row but the unusable ones, wherever the read lies.
    Site rows("AT", {"A"}, 10);
    rows.row(rows.read(readAt(0, 0)), {0, -5});
    rows.row(rows.read(readAt(1, 0)), {unusable(), -5});
    rows.row(rows.read(readAt(2, 0)), {excluded(), -5});
    rows.row(rows.read(readAt(50, 0)), {-5, 0});
    rows.row(rows.read(readAt(60, 60)), {-5, 0});
    EXPECT_EQ(info(annotate<MQZeroAnnotator>(rows, true, true, {"MQ0"}), "MQ0"), "3");
}

TEST(GCContent, WholeWindowUpperCaseOnly)
{
    struct Case {
        std::string window, expected;
    };
    for (const Case& c : {Case{"ACGTNacgt", "50.00"}, Case{"GGGA", "75.00"}, Case{"NNnnacgt", "0.00"},
                          Case{"", "0.00"}}) {
        Site site("A", {"C"}, 10);
        site.window.assign(c.window.begin(), c.window.end());
        EXPECT_EQ(info(annotate<GCContentAnnotator>(site, false, false, {"GC"}), "GC"), c.expected) << c.window;
    }
}

TEST(Entropy, ReadsSpreadOverHaplotypes)
{
    Site site("A", {"C"}, 10);
    std::vector<std::unique_ptr<RealignedRead>> realigned;
    auto onHaplotype = [&](int32_t h, const std::vector<double>& row, uint32_t pos = 0) {
        Read* source = site.read(readAt(pos));
        ReadClip clip;
        clip.read = source;
        clip.readEnd = source->len;
        clip.refStart = source->pos;
        clip.refEnd = source->end;
        const uint32_t cigar[] = {(uint32_t)source->len << 4};
        realigned.push_back(std::make_unique<RealignedRead>(clip, source->pos, cigar, h, false));
        site.row(realigned.back().get(), row);
    };
    onHaplotype(0, {0, -5});
    onHaplotype(0, {-5, 0});
    onHaplotype(1, {unusable(), 0});   // counted: only excluded reads are not
    onHaplotype(1, {excluded(), 0});
    onHaplotype(1, {0, -5}, 30);       // not at the site
    site.row(site.read(readAt(0)), {0, -5});   // a read on no haplotype
    VariantContext vc = annotate<EntropyAnnotator>(site, false, true, {"Entropy"});
    // Four reads, two on haplotype 0, one on 1.
    EXPECT_EQ(info(vc, "Entropy"), formatText("%.2f", (std::log10(24.0) - std::log10(2.0)) / 4));
    // A pileup caller, or no read at the site: nothing (not 0 / 0).
    EXPECT_EQ(info(annotate<EntropyAnnotator>(site, true, true, {"Entropy"}), "Entropy"), "absent");
    Site none("A", {"C"}, 10);
    EXPECT_EQ(info(annotate<EntropyAnnotator>(none, false, true, {"Entropy"}), "Entropy"), "absent");
}

TEST(TandemRepeat, CopiesOfTheUnitOnEachAllele)
{
    struct Case {
        const char* name;
        std::string ref;
        std::vector<std::string> alts;
        std::string window;   // reference bases from the site on
        std::string ru, rpa;  // "absent": nothing written
    };
    const Case cases[] = {
        {"an insertion of one unit", "A", {"ACA"}, "ACACAG", "CA", "2,3"},
        {"a deletion of one unit", "ACA", {"A"}, "ACACAG", "CA", "2,1"},
        {"a unit that does not go on in the reference", "A", {"AT"}, "ACCCC", "absent", "absent"},
        {"the only copy deleted", "AT", {"A"}, "ATCCC", "absent", "absent"},
        {"an indel and a SNP", "A", {"ACA", "C"}, "ACACAG", "absent", "absent"},
        {"a SNP and an indel", "A", {"C", "ACA"}, "ACACAG", "absent", "absent"},
        {"two units: the last one's", "A", {"AC", "ACA"}, "ACACAG", "CA", "2,2,3"},
        {"a run cut by the window", "A", {"ACA"}, "ACA", "CA", "1,2"},
        {"a dropped ALT is skipped", "A", {"-", "ACA"}, "ACACAG", "CA", "2,3"},
        {"a complex allele", "ACACA", {"AT"}, "ACACAT", "absent", "absent"},
        {"every ALT dropped", "A", {"-"}, "ACACAG", "absent", "absent"},
        {"an MNP", "AC", {"GT"}, "ACACAG", "absent", "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(c.ref, c.alts, 10);
        site.windowStart = 10;
        site.window.assign(c.window.begin(), c.window.end());
        VariantContext vc = annotate<TandemRepeatAnnotator>(site, false, false, {"RU", "RPA", "STR"});
        EXPECT_EQ(info(vc, "RU"), c.ru);
        EXPECT_EQ(info(vc, "RPA"), c.rpa);
        EXPECT_EQ(info(vc, "STR"), c.ru == "absent" ? "absent" : "");
    }
}

// n diploid samples with certain biallelic calls: REF copies per sample.
void certainCalls(Site& site, const std::vector<int32_t>& refCopies)
{
    for (size_t s = 0; s < refCopies.size(); ++s) {
        std::vector<double> gl = {-100, -100, -100};
        gl[2 - refCopies[s]] = 0;
        site.likelihoods[s].gl = gl;
        site.call(s, {refCopies[s], 2 - refCopies[s]});
    }
}

std::string excessHet(std::array<int32_t, 3> counts)
{
    return formatText("%.4f", -10 * std::log10(excessHetPValue(counts.data())));
}

TEST(Inbreeding, TenDiploidCallsForTheCoefficient)
{
    const std::set<std::string> keys = {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"};
    Site ten("A", {"C"}, 10, 12);
    certainCalls(ten, {2, 2, 2, 2, 2, 1, 1, 1, 1, 1});
    // A haploid and an uncalled sample count nowhere.
    ten.likelihoods[10] = GenotypeLikelihoods{1, {0, -100}};
    ten.call(10, {0, 1}, 1);
    VariantContext vc = annotate<InbreedingAnnotator>(ten, false, false, keys);
    // q = 0.75: 1 - 5 / (2 * 10 * 0.75 * 0.25).
    EXPECT_EQ(info(vc, "InbreedingCoeff"), "-0.3333");
    EXPECT_EQ(info(vc, "AS_InbreedingCoeff"), "-0.3333");
    EXPECT_EQ(info(vc, "ExcessHet"), excessHet({5, 5, 0}));

    Site nine("A", {"C"}, 10, 9);
    certainCalls(nine, {2, 2, 2, 2, 1, 1, 1, 1, 1});
    vc = annotate<InbreedingAnnotator>(nine, false, false, keys);
    EXPECT_EQ(info(vc, "InbreedingCoeff"), "absent");
    EXPECT_EQ(info(vc, "ExcessHet"), excessHet({4, 5, 0}));

    // Certain hom-ref calls: p = 1/2.
    Site allRef("A", {"C"}, 10, 12);
    certainCalls(allRef, std::vector<int32_t>(12, 2));
    vc = annotate<InbreedingAnnotator>(allRef, false, false, keys);
    EXPECT_EQ(info(vc, "ExcessHet"), "3.0103");
    // No variation at all: no coefficient rather than 1 - 0 / 0.
    for (size_t s = 0; s < 12; ++s)
        allRef.likelihoods[s].gl = {0, -INFINITY, -INFINITY};
    vc = annotate<InbreedingAnnotator>(allRef, false, false, keys);
    EXPECT_EQ(info(vc, "InbreedingCoeff"), "absent");
    EXPECT_EQ(info(vc, "AS_InbreedingCoeff"), "absent");
    // No used sample: nothing.
    Site uncalled("A", {"C"}, 10, 2);
    EXPECT_TRUE(annotate<InbreedingAnnotator>(uncalled, false, false, keys).INFO.empty());
}

TEST(Inbreeding, MultiAllelicCallsAndDroppedAlts)
{
    const std::set<std::string> keys = {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"};
    // Nine hom-ref calls and one C/G call (a homozygote of the second kind).
    Site site("A", {"C", "G"}, 10, 10);
    for (size_t s = 0; s < 10; ++s) {
        std::vector<double> gl(6, -100.0);
        gl[s < 9 ? 0 : 4] = 0;
        site.likelihoods[s].gl = gl;
        site.call(s, s < 9 ? std::vector<int32_t>{2, 0, 0} : std::vector<int32_t>{0, 1, 1});
    }
    VariantContext vc = annotate<InbreedingAnnotator>(site, false, false, keys);
    EXPECT_EQ(info(vc, "InbreedingCoeff"), "1.0000");
    // Each ALT: one heterozygous copy in 20 chromosomes.
    const std::string as = formatText("%.4f", 1 - 1 / (2 * 10 * 0.05 * 0.95));
    EXPECT_EQ(info(vc, "AS_InbreedingCoeff"), as + "," + as);
    EXPECT_EQ(info(vc, "ExcessHet"), excessHet({9, 0, 1}));

    // A dropped ALT gets no value, and a call holding it is skipped.
    Site dropped("A", {"C", "-"}, 10, 11);
    certainCalls(dropped, {2, 2, 2, 2, 2, 1, 1, 1, 1, 1});
    for (size_t s = 0; s < 10; ++s) {
        std::vector<double> gl(6, -100.0);
        gl[(size_t)(2 - dropped.alleleCounts[s][0])] = 0;
        dropped.likelihoods[s].gl = gl;
        dropped.alleleCounts[s].push_back(0);
    }
    dropped.likelihoods[10].gl.assign(6, -1.0);
    dropped.call(10, {1, 0, 1});
    vc = annotate<InbreedingAnnotator>(dropped, false, false, keys);
    EXPECT_EQ(info(vc, "InbreedingCoeff"), "-0.3333");
    EXPECT_EQ(info(vc, "AS_InbreedingCoeff"), "-0.3333");
    EXPECT_EQ(info(vc, "ExcessHet"), excessHet({5, 5, 0}));
}

} // namespace
