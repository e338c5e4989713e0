// The Kaltrin caller's region calling, piece by piece: the pass test and the
// multi-allelic recount, QUAL, the event counts of a region, the synthetic
// selection with its Fisher values, the per-family thresholds on chrX, and
// the FILTER column; then whole runs on fixture KT: the calls against the
// seeded truth, tumor only, given alleles and the switches of the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/onco/kaltrin/KaltrinSomatic.h"
#include "readdata/vcf/VariantContext.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Feeds hand-made values to the calling functions and compares what they return or write back,
// then runs the driver binary on a simulated tumor and normal pair and reads its VCF. In the first
// part small builders make the input, and most case tables start from one passing record that a
// lambda spoils in one respect, so a row shows which value decides. In the second part the tests
// share one read set, built before the first of them, and each writes into its own scratch
// directory. Output is compared as sets of allele strings or split into fields, so the tests
// depend on the exact text of the keys.
TNInfo withLods(std::vector<double> tumorLods, std::vector<double> normalLods)
{
    TNInfo info;
    info.reset((int32_t)tumorLods.size());
    for (size_t k = 0; k < tumorLods.size(); ++k) {
        info.tumorGLs[k + 1] = tumorLods[k];
        // Slot 0 is skipped, so ALT k sits at k + 1. The normal's value goes in with its sign
        // turned: an NLOD of 0.5 is stored as -0.5, which lets the cases state it in the sense of
        // its threshold. Both lists must have the same length.
        info.normalGLs[k + 1] = -normalLods[k];
    }
    return info;
}

std::vector<Allele> alts(size_t n)
{
    // Static, so the pointers given to the alleles outlive this call. The letters suffice for n up
    // to 4.
    static const uint8_t kBases[] = "ACGT";
    std::vector<Allele> out;
    for (size_t k = 0; k < n; ++k)
        out.push_back(Allele{kBases + k, 1, 0});
    return out;
}

// countPassingAlleles uses an allele's length as its mark and sets it to 0 when the allele drops
// out, so the lengths show which alleles survived.
std::vector<int32_t> lengths(const std::vector<Allele>& a)
{
    std::vector<int32_t> out;
    for (const Allele& x : a)
        out.push_back(x.length);
    return out;
}

TEST(KaltrinCall, PassTestAndRecount)
{
    struct Case {
        const char* name;
        std::vector<double> tlod, nlod;
        bool withNormal, given, requireMark;
        std::vector<int32_t> marks;   // lengths before
        // count is the number of alleles that pass; callIndex is zero-based and in these rows
        // names the last of them, so {1, 0} after the call goes with index 0.
        int32_t count, callIndex;
        std::vector<int32_t> after;
    };
    // The test below uses the limits 4.0 for the tumor and 0.5 for the normal, and both are
    // inclusive: 4.0 and 0.5 pass, 3.99 and 0.49 do not.
    const Case cases[] = {
        {"both pass", {4.0, 9}, {0.5, 3}, true, false, false, {1, 1}, 2, 1, {1, 1}},
        {"tumor LOD below", {3.99, 9}, {3, 3}, true, false, false, {1, 1}, 1, 1, {0, 1}},
        {"normal LOD below", {9, 9}, {3, 0.49}, true, false, false, {1, 1}, 1, 0, {1, 0}},
        {"no normal: NLOD not read", {9, 9}, {-9, -9}, false, false, false, {1, 1}, 2, 1, {1, 1}},
        {"given: every allele", {-9, -9}, {-9, -9}, true, true, false, {1, 1}, 2, 1, {1, 1}},
        // The recount: both still count, so the site stays multi-allelic ...
        {"recount keeps both", {5, 6}, {1, 1}, true, false, true, {1, 1}, 2, 1, {1, 1}},
        // ... or one falls below with the new values, and the site is not.
        {"recount keeps one", {5, 2}, {1, 1}, true, false, true, {1, 1}, 1, 0, {1, 0}},
        // A cleared mark stays cleared even when the new values pass.
        {"recount needs the mark", {5, 6}, {1, 1}, true, false, true, {0, 1}, 1, 1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TNInfo A = withLods(c.tlod, c.nlod);
        std::vector<Allele> a = alts(c.marks.size());
        for (size_t k = 0; k < a.size(); ++k)
            a[k].length = c.marks[k];
        // No row expects 7, so a call that failed to write the index would show.
        int32_t callIndex = 7;
        EXPECT_EQ(countPassingAlleles(A, a, c.withNormal, c.given, 4.0, 0.5, c.requireMark, callIndex), c.count);
        EXPECT_EQ(callIndex, c.callIndex);
        EXPECT_EQ(lengths(a), c.after);
    }
}

// The expected values follow a = 10^-tlodMargin, plus 10^-nlodMargin with a normal, and QUAL = -10
// log10(a / (a + 1)). Margins 1 and 2 give a = 0.1 + 0.01 = 0.11 and a QUAL of about 10.04. At the
// extremes the plain formula would take the logarithm of 0 or divide infinity by infinity, so
// those rows pin finite results.
TEST(KaltrinCall, Qual)
{
    struct Case {
        // A margin is the LOD less its threshold, so 0 means exactly at the threshold and gives
        // even odds, about 3.01.
        double tlodMargin;
        bool withNormal;
        double nlodMargin;
        double qual;
    };
    const Case cases[] = {
        {0, false, 0, -10 * std::log10(0.5)},
        {1, false, 0, -10 * std::log10(0.1 / 1.1)},
        {1, true, 2, -10 * std::log10(0.11 / 1.11)},
        // a underflows to 0: ten times the margin, with or without a normal.
        {400, false, 0, 4000},
        {400, true, 400, 4000},
        // a overflows: the odds tend to 1.
        {-400, false, 0, 0},
        {1, true, -400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tlodMargin);
        EXPECT_NEAR(somaticQual(c.tlodMargin, c.withNormal, c.nlodMargin), c.qual, 1e-9);
    }
}

TEST(KaltrinCall, EventDistances)
{
    // The starts are in ascending order and run parallel to the record pointers. minEd is the
    // distance to the nearest neighbour, maxEd that from the first start to the last: for 100,
    // 103, 110, 112 the third record has neighbours 7 and 2 away, hence 2, and all share 112 - 100
    // = 12.
    struct Case {
        std::vector<int32_t> starts;
        std::vector<int32_t> minEd;
        int32_t maxEd;
    };
    const Case cases[] = {
        {{100}, {0}, 0},   // a lone record: written "."
        {{100, 105}, {5, 5}, 5},
        {{100, 103, 110, 112}, {3, 3, 2, 2}, 12},
        {{100, 100, 130}, {0, 0, 30}, 30},   // two records at one position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.starts));
        // Sized before the pointers are taken and never grown afterwards, since a reallocation
        // would leave them dangling.
        std::vector<TNCallRecord> records(c.starts.size());
        std::vector<TNCallRecord*> pointers;
        for (TNCallRecord& r : records)
            pointers.push_back(&r);
        eventDistances(c.starts, pointers);
        for (size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k].ecnt, (int32_t)c.starts.size());
            EXPECT_EQ(records[k].minEd, c.minEd[k]);
            EXPECT_EQ(records[k].maxEd, c.maxEd);
        }
    }
}

// A record the synthetic selection keeps: strong in both read classes,
// clean in the normal.
TNCallRecord strong()
{
    // Each value is set equal in the plain and the LOWMQ class, so a case that changes one field
    // tests that class alone. Fields not named here keep their initial values.
    TNCallRecord r;
    r.tlod = r.tlodLowmq = 30;
    r.tumorFraction = r.tumorFractionLowmq = 0.3;
    r.nlodf = r.nlodfLowmq = 5;
    r.tumorDepth = r.tumorDepthLowmq = 40;
    r.normalDepth = r.normalDepthLowmq = 40;
    r.tumorAltHC = r.tumorAltHCLowmq = 12;
    return r;
}

TEST(KaltrinCall, SyntheticSelection)
{
    struct Case {
        const char* name;
        int32_t mode;
        bool withNormal, given;
        // A plain function pointer: only lambdas without captures convert to it, so a change can
        // depend on nothing but the record.
        void (*change)(TNCallRecord&);
        // fisher tells whether the Fisher step was reached, which is separate from kept: a record
        // can be dropped before it, or dropped by it.
        bool kept, fisher;
    };
    auto none = [](TNCallRecord&) {};
    // The two read classes combine in opposite ways. The tumor is weak only if both classes fall
    // short, so one LOD of 3.9 beside a 30 is kept, while a single poor normal value, such as one
    // NLODF of 0.49, drops the record. The Fisher step needs mode 3 or higher and a normal, and
    // comes after these tests; given alleles reach it but are kept whatever it finds.
    const Case cases[] = {
        {"strong, mode 2", 2, true, false, none, true, false},
        {"strong, mode 3: Fisher values", 3, true, false, none, true, true},
        {"strong, mode 4 without a normal", 4, false, false, none, true, false},
        {"weak by LOD", 3, true, false, [](TNCallRecord& r) { r.tlod = r.tlodLowmq = 3.9; }, false, false},
        {"one LOD class enough", 3, true, false, [](TNCallRecord& r) { r.tlod = 3.9; }, true, true},
        {"weak by fraction", 2, true, false,
         [](TNCallRecord& r) { r.tumorFraction = r.tumorFractionLowmq = 0.039; }, false, false},
        {"normal not clean: NLODF", 2, true, false, [](TNCallRecord& r) { r.nlodfLowmq = 0.49; }, false, false},
        {"normal not clean: high-confidence alternates", 2, true, false,
         [](TNCallRecord& r) { r.normalAltHC = 3; }, false, false},
        {"normal not clean: fraction", 2, true, false, [](TNCallRecord& r) { r.normalFraction = 0.051; }, false,
         false},
        {"unclean normal ignored without one", 2, false, false, [](TNCallRecord& r) { r.nlodf = 0; }, true, false},
        // A clean normal with as many alternates as the tumor: PV above 0.2.
        {"Fisher drops a shared allele", 3, true, false,
         [](TNCallRecord& r) {
             // Both normal values stay just inside the limits that other rows overstep (0.051 and
             // 3), so the record gets as far as the Fisher step. There the tables hold 2
             // alternates at depth 40 on either side, no evidence of a difference.
             r.tumorFraction = r.normalFraction = 0.05;
             r.tumorAltHC = r.normalAltHC = 2;
         },
         false, true},
        {"given keeps every record", 4, true, true, [](TNCallRecord& r) { r.tlod = r.tlodLowmq = 0; }, true, true},
        {"given in mode 2: no Fisher", 2, true, true, none, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNCallRecord r = strong();
        c.change(r);
        // Starts as the opposite of the expected value, so the row fails unless the call writes
        // the flag.
        bool fisher = !c.fisher;
        EXPECT_EQ(keepSyntheticRecord(r, c.mode, c.withNormal, c.given, fisher), c.kept);
        EXPECT_EQ(fisher, c.fisher);
    }
    // The Fisher values: the tables of depths against alternates.
    TNCallRecord r = strong();
    // 0.3 of a depth of 40 is 12 reads, so fraction and count agree and the normal equals the
    // tumor. With identical sides a two-sided Fisher test gives 1.
    r.normalFraction = 0.3;
    r.normalAltHC = 12;
    fisherValues(r);
    EXPECT_NEAR(r.pv, 1.0, 1e-9);
    EXPECT_NEAR(r.pv2, 1.0, 1e-9);
    // Built anew, because the changes above and the values written by fisherValues would otherwise
    // remain in the record.
    r = strong();
    fisherValues(r);
    EXPECT_LT(r.pv, 0.05);
    EXPECT_LT(r.pv2, 0.05);
    // strong() gives both read classes the same depths and alternates, so their values must agree.
    EXPECT_DOUBLE_EQ(r.pvLowmq, r.pv);
    EXPECT_DOUBLE_EQ(r.pvLowmq2, r.pv2);
}

// The family is the row of the threshold table: 2 for a length change plus 1 for chromosome X, so
// X with lengths 3 and 1 gives 2 + 1 = 3. Lengths 2 and 2 count as no change. The contig must
// match as a whole, in either case and with or without chr, so chrX_alt and XX are not X.
TEST(KaltrinCall, SyntheticFamilies)
{
    struct Case {
        const char* contig;
        int32_t refLength, altLength;
        int32_t family;
    };
    const Case cases[] = {
        {"chrX", 1, 1, 1}, {"chrX", 1, 3, 3}, {"X", 3, 1, 3}, {"x", 1, 1, 1}, {"chrx", 2, 2, 1},
        {"chrX_alt", 1, 1, 0}, {"chr1", 1, 1, 0}, {"chr1", 1, 2, 2}, {"XX", 1, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(synFamily(c.contig, c.refLength, c.altLength), c.family) << c.contig << " " << c.refLength;

    // With the default table, a chrX SNV of TLODLOWMQ 14 passes its own row
    // (12.3) but not the plain one (16.8); an insertion there uses the indel
    // chrX row (20.3).
    const SynThresholds table;
    TNCallRecord r = strong();
    r.tlodLowmq = 14;
    // A lone event keeps the rules on neighbouring events out, leaving the tumor LOD to decide
    // between the rows.
    r.ecnt = 1;
    r.normalAltQualSum = 30;
    EXPECT_EQ(synFamilyFilter(r, table.value[synFamily("chrX", 1, 1)], true), nullptr);
    EXPECT_STREQ(synFamilyFilter(r, table.value[synFamily("chr1", 1, 1)], true), "t_lod_fstar");
    EXPECT_STREQ(synFamilyFilter(r, table.value[synFamily("chrX", 1, 4)], true), "t_lod_fstar");
}

TEST(KaltrinCall, SyntheticFamilyRules)
{
    // One value per row name, so every rule can be reached on its own.
    double T[SynThresholds::kNames] = {10, 0.05, 0.5, 5, 0.01, 0.01, 20, 0.1, 1.5, 1.5, 10, 5, 1.5, 0.5};
    struct Case {
        const char* name;
        bool withNormal;
        void (*change)(TNCallRecord&);
        // The name of the first rule that applies, or nullptr when none does.
        const char* filter;
    };
    auto none = [](TNCallRecord&) {};
    const Case cases[] = {
        {"clean", true, none, nullptr},
        {"tumor LOD", true, [](TNCallRecord& r) { r.tlodLowmq = 9; }, "t_lod_fstar"},
        {"tumor fraction", true, [](TNCallRecord& r) { r.tumorFractionLowmq = 0.04; }, "t_lod_fstar"},
        {"NLODF", true, [](TNCallRecord& r) { r.nlodfLowmq = 0.4; }, "germline_risk"},
        {"NLODF at a dbSNP site", true,
         [](TNCallRecord& r) {
             // A dbSNP site asks for an NLODF of 5 instead of 0.5, so 4 fails here although it
             // would do elsewhere; the 5 from strong() just meets it.
             r.dbsnp = true;
             r.nlodfLowmq = 4;
         },
         "germline_risk"},
        {"NLODF ignored without a normal", false, [](TNCallRecord& r) { r.nlodfLowmq = 0.4; }, nullptr},
        {"PV", true, [](TNCallRecord& r) { r.pv = 0.02; }, "germline_risk"},
        {"alternates in the normal by fraction", true,
         [](TNCallRecord& r) {
             // The limit on alternates grows with depth, so the depth comes down from 40 to 10: at
             // 40 the limit would be 4 and two alternates would stay under it. The quality sum of
             // 21 lies just above the 20 in T.
             r.normalAltQualSum = 21;
             r.normalDepthLowmq = 10;
             r.normalAltHCLowmq = 2;   // above max(1, 10) x 0.1 = 1
         },
         "alt_allele_in_normal"},
        {"alternates in the normal need the quality sum", true,
         [](TNCallRecord& r) {
             r.normalAltQualSum = 20;
             r.normalAltHCLowmq = 2;
         },
         nullptr},
        {"clustered", true,
         [](TNCallRecord& r) {
             // A distance of 9 is just under the 10 in T.
             r.ecnt = 2;
             r.minEd = 9;
         },
         "clustered_events"},
        {"clustered needs a distance", true,
         [](TNCallRecord& r) {
             // eventDistances leaves 0 for a lone record and for records at one position, so 0
             // must not be read as very close.
             r.ecnt = 2;
             r.minEd = 0;
         },
         nullptr},
        {"homologous", true,
         [](TNCallRecord& r) {
             // The distance of 50 rules out clustering, so the number of events alone triggers the
             // rule.
             r.ecnt = 5;
             r.minEd = 50;
         },
         "homologous_mapping_event"},
        {"multi-event in the normal", true,
         [](TNCallRecord& r) {
             // Two events 50 apart are too distant for clustering and too few for the homologous
             // rule; the one alternate in the normal makes the difference.
             r.ecnt = 2;
             r.minEd = 50;
             r.normalAltHCLowmq = 1;
         },
         "multi_event_alt_allele_in_normal"},
        // The first rule that applies wins.
        {"first rule first", true,
         [](TNCallRecord& r) {
             // Either value would set off a rule by itself, the PV giving germline_risk, so the
             // result shows that the tumor LOD is tested earlier.
             r.tlodLowmq = 0;
             r.pv = 1;
         },
         "t_lod_fstar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNCallRecord r = strong();
        r.ecnt = 1;
        // Both lie below the 0.01 in T. They are set before the change, so that a case can
        // override them.
        r.pv = r.pv2 = 0.001;
        c.change(r);
        const char* got = synFamilyFilter(r, T, c.withNormal);
        // The message in the other branch streams got only when the expectation fails, and then it
        // is not null.
        if (c.filter)
            EXPECT_STREQ(got, c.filter);
        else
            EXPECT_EQ(got, nullptr) << got;
    }
}

TEST(KaltrinCall, FilterColumn)
{
    struct Case {
        std::set<std::string> before, names, after;
    };
    // The result is the union of the filters already on the record and the new names, with
    // duplicates merged by the set. PASS appears only if that union is empty.
    const Case cases[] = {
        {{}, {}, {"PASS"}},
        {{}, {"t_lod_fstar", "germline_risk"}, {"germline_risk", "t_lod_fstar"}},
        {{"triallelic_site"}, {"triallelic_site", "alt_allele_in_normal"}, {"alt_allele_in_normal", "triallelic_site"}},
        {{"triallelic_site"}, {}, {"triallelic_site"}},
    };
    for (const Case& c : cases) {
        VariantContext vc;
        vc.FILTER = c.before;
        setEmittedFilters(vc, c.names);
        EXPECT_EQ(vc.FILTER, c.after);
    }
}

// ---- whole runs on fixture KT

std::vector<std::string> splitOn(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline yields no piece after a final separator, so text ending in a newline gives no empty
    // last line, and empty text gives no pieces. Empty pieces in between are kept.
    for (std::string piece; std::getline(in, piece, sep);)
        out.push_back(piece);
    return out;
}

// Goes through a shell because the callers use pipes and redirections. The command is not quoted,
// so paths put into it must not contain spaces.
std::string shell(const std::string& command) { return mustRun({"/bin/sh", "-c", command}); }

class KaltrinCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory name repeats the arguments, so change both together or different read sets
        // would share one directory.
        fx_ = new KtFixture(buildDir() + "/test-fixtures/kt-tn-150000-7", 150000, 7, "tn");
    }
    static void TearDownTestSuite()
    {
        delete fx_;
        fx_ = nullptr;
    }
    // A run on the pair (tumor only without withNormal) into name.
    std::string call(const std::string& name, std::vector<std::string> options, bool withNormal = true)
    {
        // dir_ belongs to the test object, so equal names in different tests do not collide.
        const std::string out = dir_.file(name);
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "8", "-r", fx_->ref, "-i", fx_->tumorBam};
        if (withNormal)
            argv.insert(argv.end(), {"-i", fx_->normalBam});
        argv.insert(argv.end(), {"--algo", "Kaltrin", "--tumor_sample", "T", "--disable_detector", "sv"});
        if (withNormal)
            argv.insert(argv.end(), {"--normal_sample", "N"});
        // The extra options follow --algo, among the caller's own options, and the output path
        // must stay last.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(out);
        const CommandResult r = runCommand(argv);
        // A failed run is recorded but does not stop the test; the path is returned all the same.
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // "CHROM POS REF ALT" of the biallelic, left-aligned records of vcf
    // passing filter (empty: all).
    std::set<std::string> alleles(const std::string& vcf, const std::string& filter = "")
    {
        const std::string f = filter.empty() ? "" : " -f " + filter;
        // The filter is applied to whole records before norm splits them, so each ALT of a passing
        // multi-allelic record gets its own key. Left-aligning against the reference gives an
        // indel one spelling, without which equal indels placed differently would not match as
        // strings.
        const std::string text = shell("/usr/bin/bcftools view" + f + " " + vcf + " | /usr/bin/bcftools norm -m -any -f " +
                                       fx_->ref + " 2>/dev/null | /usr/bin/bcftools query -f '%CHROM %POS %REF %ALT\\n'");
        const std::vector<std::string> l = splitOn(text, '\n');
        return std::set<std::string>(l.begin(), l.end());
    }
    static bool snv(const std::string& key)
    {
        // A key without exactly four fields is no SNV, so the size is tested before the fields are
        // read.
        const std::vector<std::string> c = splitOn(key, ' ');
        return c.size() == 4 && c[2].size() == 1 && c[3].size() == 1;
    }

    static KtFixture* fx_;
    ScratchDir dir_;
};

KtFixture* KaltrinCalls::fx_ = nullptr;

TEST_F(KaltrinCalls, SomaticCallsAgainstTheTruth)
{
    const std::string out = call("out.vcf.gz", {});
    // With -c e bcftools stops with an error at a REF that differs from the reference, so the exit
    // status is the test and the output is discarded.
    const CommandResult norm =
        runCommand({"/usr/bin/bcftools", "norm", "-c", "e", "-f", fx_->ref, "-o", "/dev/null", out});
    EXPECT_EQ(norm.status, 0) << norm.err;

    const std::set<std::string> truth = alleles(fx_->somatic), called = alleles(out, "PASS");
    int truthSnv = 0, foundSnv = 0, calledSnv = 0, trueSnv = 0, truthIndel = 0, foundIndel = 0;
    for (const std::string& t : truth) {
        (snv(t) ? truthSnv : truthIndel)++;
        if (called.count(t))
            (snv(t) ? foundSnv : foundIndel)++;
    }
    for (const std::string& c : called)
        if (snv(c)) {
            ++calledSnv;
            trueSnv += truth.count(c) ? 1 : 0;
        }
    // Without this an empty truth set would satisfy the shares below, as 0 >= 0.
    ASSERT_GT(truthSnv, 50);
    // Sensitivity first, then precision: of 100 true SNVs at least 90 must be found, and of 100
    // called at least 95 must be true. The first also ensures that the second is not met by
    // calling nothing.
    EXPECT_GE(foundSnv, 0.9 * truthSnv) << foundSnv << " of " << truthSnv;
    EXPECT_GE(trueSnv, 0.95 * calledSnv) << trueSnv << " of " << calledSnv;
    EXPECT_GE(foundIndel, 0.75 * truthIndel) << foundIndel << " of " << truthIndel;

    // The normal's heterozygous sites hardly ever PASS.
    int hets = 0, passing = 0;
    const std::string germline =
        shell("/usr/bin/bcftools view -g het " + fx_->germline + " | /usr/bin/bcftools query -f '%CHROM %POS\\n'");
    std::set<std::string> passPositions;
    for (const std::string& c : called) {
        const std::vector<std::string> f = splitOn(c, ' ');
        // Only contig and position are compared, so any passing call at a heterozygous site
        // counts, whatever its ALT.
        passPositions.insert(f[0] + " " + f[1]);
    }
    for (const std::string& g : splitOn(germline, '\n')) {
        ++hets;
        passing += passPositions.count(g) ? 1 : 0;
    }
    ASSERT_GT(hets, 50);
    // The allowance is one site in a hundred, so with fewer than 100 heterozygous sites none may
    // pass.
    EXPECT_LE(passing, 0.01 * hets) << passing << " of " << hets;

    // Neither the entropy nor the low-mapping-quality keys by default; PV
    // with four decimals.
    const std::string text = readGzipFile(out);
    EXPECT_EQ(text.find("HENTROPY"), std::string::npos);
    EXPECT_EQ(text.find("LOWMQ="), std::string::npos);
    const size_t pv = text.find(";PV=");
    ASSERT_NE(pv, std::string::npos);
    // From the point to the end of the value is 5 characters, the point itself and four decimals.
    // The search covers the tab as well, for a PV at the end of the INFO column.
    EXPECT_EQ(text.find_first_of(";\t", pv + 1) - text.find('.', pv), 5u) << text.substr(pv, 20);

    // The events of a region: a lone record has no distances.
    for (const std::string& l :
         splitOn(mustRun({"/usr/bin/bcftools", "query", "-f", "%ECNT %MIN_ED %MAX_ED %QUAL\n", out}), '\n')) {
        const std::vector<std::string> f = splitOn(l, ' ');
        ASSERT_EQ(f.size(), 4u) << l;
        if (f[0] == "1") {
            // A missing value prints as a single point, so the two joined give two points.
            EXPECT_EQ(f[1] + f[2], "..") << l;
        } else {
            EXPECT_GE(std::stoi(f[0]), 2) << l;
            EXPECT_LE(std::stoi(f[1]), std::stoi(f[2])) << l;
        }
        EXPECT_NE(f[3], "nan") << l;
    }
}

TEST_F(KaltrinCalls, TumorOnly)
{
    const std::string out = call("tumor.vcf.gz", {}, false);
    EXPECT_EQ(mustRun({"/usr/bin/bcftools", "query", "-l", out}), "T\n");
    // INFO/PV is expected to print as a point in each record, since there is no normal to compare
    // with.
    const std::string text = mustRun({"/usr/bin/bcftools", "query", "-f", "%FILTER %QUAL %TLOD %INFO/PV\n", out});
    int records = 0;
    for (const std::string& l : splitOn(text, '\n')) {
        ++records;
        const std::vector<std::string> f = splitOn(l, ' ');
        ASSERT_EQ(f.size(), 4u) << l;
        EXPECT_EQ(f[0].find("germline_risk"), std::string::npos) << l;
        EXPECT_EQ(f[0].find("alt_allele_in_normal"), std::string::npos) << l;
        EXPECT_EQ(f[3], ".") << l;
        // QUAL from TLOD alone; TLOD is written with two decimals.
        const double a = std::pow(10.0, -(std::stod(f[2]) - 6.3));
        // For a very large TLOD a underflows to 0 and the logarithm would be infinite, so the
        // margin is used directly, as somaticQual does.
        const double qual = a == 0 ? 10 * (std::stod(f[2]) - 6.3) : -10 * std::log10(a / (a + 1));
        // Rounding TLOD to two decimals moves it by up to 0.005, and QUAL changes by at most ten
        // times that, 0.05. The relative term widens the tolerance for large values.
        EXPECT_NEAR(std::stod(f[1]), qual, 0.06 + 1e-4 * std::fabs(qual)) << l;
    }
    EXPECT_GT(records, 50);
}

TEST_F(KaltrinCalls, GivenAllelesAreAllEmitted)
{
    const std::string out = call("given.vcf.gz", {"--given", fx_->somatic});
    const std::set<std::string> truth = alleles(fx_->somatic), called = alleles(out);
    size_t found = 0;
    for (const std::string& t : truth)
        found += called.count(t);
    // Together with the loop below this makes the two sets equal: no given allele is lost and none
    // is added. called is read without a filter, so filtered records count too.
    EXPECT_EQ(found, truth.size());
    for (const std::string& c : called)
        EXPECT_EQ(truth.count(c), 1u) << c;
    // The weak ones stay, filtered.
    for (const std::string& l :
         splitOn(mustRun({"/usr/bin/bcftools", "query", "-f", "%TLOD %FILTER\n", out}), '\n')) {
        const std::vector<std::string> f = splitOn(l, ' ');
        ASSERT_EQ(f.size(), 2u) << l;
        // Compares two truth values, so the filter must be there below 6.3 and must be absent from
        // 6.3 on.
        EXPECT_EQ(std::stod(f[0]) < 6.3, f[1].find("t_lod_fstar") != std::string::npos) << l;
    }
}

TEST_F(KaltrinCalls, RecordSwitches)
{
    // Synthetic mode without phasing, with the entropy: the low-mapping-quality
    // keys, PV with two decimals, HENTROPY, and no PID or PGT anywhere.
    const std::string out = call("switches.vcf.gz", {"--syn_mode", "--phasing", "0", "--ann_entropy"});
    const std::string text = readGzipFile(out);
    EXPECT_EQ(text.find("PID"), std::string::npos);
    EXPECT_EQ(text.find("PGT"), std::string::npos);
    int records = 0, withPv = 0;
    for (const std::string& l : splitOn(text, '\n')) {
        if (l.empty() || l[0] == '#')
            continue;
        ++records;
        const std::vector<std::string> c = splitOn(l, '\t');
        // Nine fixed columns and two samples. The assertion also guards the reads of c[7], the
        // INFO column, and c[8], the FORMAT column, below.
        ASSERT_EQ(c.size(), 11u) << l;
        for (const char* key : {"TLODLOWMQ=", "NLODLOWMQ=", "NLODFLOWMQ="})
            EXPECT_NE(c[7].find(key), std::string::npos) << key << " " << l;
        EXPECT_NE(c[8].find("HENTROPY"), std::string::npos) << l;
        EXPECT_NE(c[8].find("AFLOWMQ"), std::string::npos) << l;
        // The semicolon and the equals sign keep the keys apart: PV would otherwise also match
        // inside PV2 and PVLOWMQ.
        for (const char* key : {";PV=", ";PV2=", ";PVLOWMQ=", ";PVLOWMQ2="}) {
            const size_t at = c[7].find(key);
            if (at == std::string::npos)
                continue;
            ++withPv;
            // With ;PV=0.02; at offset 10 the value starts at 14 and the next semicolon is at 18,
            // so the length is 18 - 10 - 4 = 4. For the last key find returns npos; the length is
            // then huge and substr cuts it at the end of the string.
            const std::string value = c[7].substr(at + strlen(key), c[7].find(';', at + 1) - at - strlen(key));
            EXPECT_EQ(value.size() - value.find('.'), 3u) << key << " " << l;
        }
    }
    EXPECT_GT(records, 50);
    // Records without a PV are skipped above, so this makes sure that the decimals were tested at
    // least once.
    EXPECT_GT(withPv, 0);
}

} // namespace
