// GeneEditEvaluator's locus testing and edit records on small hand-made
// BAMs: the quality gate, long deletions, soft clips that support earlier
// indels or stop at the fragment's end, the mock-sample filters; records
// normalised to one REF per position with their AD and ReadHash; the read
// hash and the Fisher p-value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "algo/genoediting/GeneEditEvaluator.h"
#include "base/MathUtils.h"
#include "base/TextUtils.h"
#include "gene_edit_support.h"

namespace {

// Mutations-list rows (with the debug flag column) by "start ref>alt".
std::map<std::string, std::vector<std::string>> mutationRows(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : splitLines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f = splitTabs(line);
        rows[f[1] + " " + f[3] + ">" + f[4]] = f;
    }
    return rows;
}

std::map<std::string, std::vector<std::string>> byPos(const std::vector<std::vector<std::string>>& records)
{
    std::map<std::string, std::vector<std::string>> m;
    for (const auto& r : records)
        m[r[1]] = r;
    return m;
}

std::string mutate(std::string s, size_t at, char base = 0)
{
    s[at] = base ? base : (s[at] == 'A' ? 'C' : 'A');
    return s;
}

TEST(GeneEditLoci, ReadNameHashIsFiveBase64CharactersOfTheLow30Bits)
{
    EXPECT_EQ(readNameHash(""), "AAAAA");
    // 'r' * 131 + '1' = 14983: sextets 7, 42, 3, 0, 0.
    EXPECT_EQ(readNameHash("r1"), "HqDAA");
    // Names longer than the 64-bit product wraps over keep five characters.
    EXPECT_EQ(readNameHash("SRR000001.1234567/very/long/read/name/of/many/bytes").size(), 5u);
}

// The stage's rule by brute force over every table of the margins, with
// probabilities from log-gamma in long double.
double bruteForceFisher(int a, int b, int c, int d)
{
    auto lf = [](int n) { return std::lgamma((long double)n + 1); };
    auto p = [&](int a, int b, int c, int d) {
        return (double)std::exp(lf(a + b) + lf(c + d) + lf(a + c) + lf(b + d) - lf(a + b + c + d) - lf(a) - lf(b) -
                                lf(c) - lf(d));
    };
    const double p0 = p(a, b, c, d), limit = p0 * (1 + 1e-10);
    double s[2] = {0, 0};
    bool all[2] = {true, true};
    for (int dir = 0; dir < 2; ++dir)
        for (int k = 1;; ++k) {
            const int sg = dir == 0 ? 1 : -1;
            const int ta = a - sg * k, tb = b + sg * k, tc = c + sg * k, td = d - sg * k;
            if (ta < 0 || tb < 0 || tc < 0 || td < 0)
                break;
            const double q = p(ta, tb, tc, td);
            if (q <= limit)
                s[dir] += q;
            else
                all[dir] = false;
        }
    const double tail = !all[0] ? s[1] : !all[1] ? s[0] : std::min(s[0], s[1]);
    return std::min(1.0, p0 + tail);
}

TEST(GeneEditLoci, FisherPValueFollowsTheOneSidedRule)
{
    initLog10Caches(1000);
    const std::vector<std::vector<int>> tables = {
        {19, 10, 81, 90}, {20, 10, 80, 90}, {0, 0, 5, 7}, {3, 0, 0, 4}, {30, 1, 70, 99},
        {1, 30, 99, 70}, {5, 5, 5, 5}, {0, 12, 40, 3}, {150, 2, 50, 300}, {7, 0, 0, 0}};
    std::string script = "from scipy.stats import fisher_exact\n";
    for (const auto& t : tables) {
        SCOPED_TRACE(testing::PrintToString(t));
        const double ours = geneEditFisherPValue(t[0], t[1], t[2], t[3]);
        EXPECT_NEAR(ours, bruteForceFisher(t[0], t[1], t[2], t[3]), 1e-12 * std::max(ours, 1e-300));
        script += "print('%.17g' % min(fisher_exact([[" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "],[" +
                  std::to_string(t[2]) + "," + std::to_string(t[3]) + "]], alternative=a)[1] for a in ('less','greater')))\n";
    }
    // Away from the mode the rule is scipy's one-sided test towards the
    // observed side (the smaller of its two one-sided values).
    const std::vector<std::string> scipy = splitLines(mustRun({"/usr/bin/python3", "-c", script}));
    ASSERT_EQ(scipy.size(), tables.size());
    for (size_t i : {0u, 1u, 4u, 5u, 7u, 8u}) {
        const auto& t = tables[i];
        const double ours = geneEditFisherPValue(t[0], t[1], t[2], t[3]), theirs = std::atof(scipy[i].c_str());
        EXPECT_NEAR(ours, theirs, 1e-12 * theirs) << i;
    }
}

class GeneEditLociCases : public testing::Test {
protected:
    GeneEditInputs in;
};

TEST_F(GeneEditLociCases, AlignedBlocksAndSoftClipsMakeTheirCandidates)
{
    const std::string& ref = in.ref;
    // Quality gate at 500: 2 low-quality and 3 good substitutions of 10 reads.
    for (int i = 0; i < 10; ++i) {
        std::string seq = ref.substr(400, 150), qual(150, 'I');
        if (i < 5)
            seq = mutate(seq, 100);
        if (i < 2)
            qual[100] = '%';
        in.read("q" + std::to_string(i), "T", 0, 400, "150M", seq, qual);
    }
    // A 100-base deletion after 799 keeps its bases, a 101-base one after
    // 1199 becomes NON_REF.
    in.read("d100", "T", 0, 700, "100M100D50M", ref.substr(700, 100) + ref.substr(900, 50));
    in.read("d101", "T", 0, 1100, "100M101D50M", ref.substr(1100, 100) + ref.substr(1301, 50));
    // GTACC inserted after 1499; a read whose leading clip is its last 3 bases.
    in.read("ins", "T", 0, 1400, "100M5I45M", ref.substr(1400, 100) + "GTACC" + ref.substr(1500, 45));
    in.read("lead", "T", 0, 1500, "3S100M", "ACC" + ref.substr(1500, 100));
    // 5 bases deleted after 1799; a read ending at 1800 whose trailing clip
    // continues the reference after them.
    in.read("del", "T", 0, 1700, "100M5D45M", ref.substr(1700, 100) + ref.substr(1805, 45));
    in.read("trail", "T", 0, 1650, "150M6S", ref.substr(1650, 150) + ref.substr(1805, 6));
    // A trailing clip past the fragment its mate ends is ignored; the same
    // clip of an unpaired read is NON_REF evidence.
    in.read("frag", "T", 33, 2000, "100M10S", ref.substr(2000, 100) + "ACGTTGCAAC", "", 2000, 100);
    in.read("frag", "T", 17, 2000, "100M", ref.substr(2000, 100), "", 2000, -100);
    in.read("solo", "T", 0, 2300, "100M10S", ref.substr(2300, 100) + "ACGTTGCAAC");
    in.writeBam();
    const std::string bed = in.bed("c1\t390\t2500\tall\n");
    const CommandResult r =
        in.run({"--treated_sample", "T", "--min_treat_depth", "0", "--debug", "1", "--target_list", bed});
    ASSERT_EQ(r.status, 0) << r.err;

    auto rows = mutationRows(in.report("_all_mutations.txt"));
    const std::string s500 = std::string("500 ") + ref[500] + ">" + mutate(ref.substr(500, 1), 0);
    ASSERT_TRUE(rows.count(s500)) << s500;
    EXPECT_EQ(rows[s500][8], "8");   // depth: the low-quality bases do not count
    EXPECT_EQ(rows[s500][9], "3");
    auto vcf = byPos(in.vcfRecords());
    EXPECT_EQ(formatOf(vcf["501"], 0)["AD"], "7,3");

    ASSERT_TRUE(vcf.count("800"));
    EXPECT_EQ(vcf["800"][3], ref.substr(799, 101));
    EXPECT_EQ(vcf["800"][4], ref.substr(799, 1));
    ASSERT_TRUE(vcf.count("1200"));
    EXPECT_EQ(vcf["1200"][3], ref.substr(1199, 1));
    EXPECT_EQ(vcf["1200"][4], "<NON_REF>");
    auto nonRef = mutationRows(in.report("_all_non_ref.txt"));
    EXPECT_TRUE(nonRef.count("1200 " + ref.substr(1200, 1) + "><NON_REF>"));

    ASSERT_TRUE(vcf.count("1500"));
    EXPECT_EQ(vcf["1500"][4], ref.substr(1499, 1) + "GTACC");
    EXPECT_EQ(formatOf(vcf["1500"], 0)["AD"].substr(formatOf(vcf["1500"], 0)["AD"].find(',')), ",2");

    ASSERT_TRUE(vcf.count("1800"));
    EXPECT_EQ(vcf["1800"][4], ref.substr(1799, 1));
    EXPECT_EQ(formatOf(vcf["1800"], 0)["AD"].substr(formatOf(vcf["1800"], 0)["AD"].find(',')), ",2");
    EXPECT_FALSE(nonRef.count("1800 " + ref.substr(1799, 1) + "><NON_REF>"));

    EXPECT_FALSE(vcf.count("2100"));
    ASSERT_TRUE(vcf.count("2400"));
    EXPECT_EQ(vcf["2400"][4], "<NON_REF>");
}

TEST_F(GeneEditLociCases, MockSampleDecidesTheTestAndItsFlags)
{
    const std::string& ref = in.ref;
    // Alt counts per position of 100 treated and 100 mock reads.
    const std::map<long, std::pair<int, int>> alts = {
        {2000, {19, 10}}, {2010, {20, 10}}, {2020, {30, 0}}, {2025, {3, 0}}, {2030, {30, 100}}, {2040, {50, 50}}};
    for (int i = 0; i < 100; ++i)
        for (const char* rg : {"T", "M"}) {
            std::string seq = ref.substr(1980, 150);
            for (const auto& [p, n] : alts)
                if (i < (rg[0] == 'T' ? n.first : n.second))
                    seq = mutate(seq, (size_t)(p - 1980));
            in.read(std::string(rg) + std::to_string(i), rg, 0, 1980, "150M", seq);
        }
    // Too few mock reads for a test at 2510.
    for (int i = 0; i < 20; ++i)
        in.read("t5" + std::to_string(i), "T", 0, 2450, "150M",
                i < 8 ? mutate(ref.substr(2450, 150), 60) : ref.substr(2450, 150));
    for (int i = 0; i < 5; ++i)
        in.read("m5" + std::to_string(i), "M", 0, 2450, "150M",
                i < 2 ? mutate(ref.substr(2450, 150), 60) : ref.substr(2450, 150));
    in.writeBam();
    const std::string bed = in.bed("c1\t1990\t2050\ta\nc1\t2500\t2520\tb\n");
    const CommandResult r = in.run({"--treated_sample", "T", "--mock_sample", "M", "--max_fisher_pv", "1",
                                    "--debug", "1", "--target_list", bed});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = mutationRows(in.report("_a_mutations.txt"));
    auto row = [&](long p) {
        const std::string key = std::to_string(p) + " " + ref.substr(p, 1) + ">" + mutate(ref.substr(p, 1), 0);
        EXPECT_TRUE(rows.count(key)) << key;
        return rows[key];
    };
    // AF 0.19 against 0.1 is too close (0x10), 0.2 is not.
    EXPECT_EQ(row(2000)[14], "C");
    EXPECT_EQ(row(2010)[14], "E");
    EXPECT_NE(row(2010)[12], "0.000");
    // Mock AF 0: tested too, so that a few treated-only reads (sequencing
    // errors) get their weak p-value (kept here by max_fisher_pv 1).
    EXPECT_EQ(row(2020)[14], "E");
    EXPECT_EQ(row(2025)[12], "0.123");
    EXPECT_EQ(row(2025)[14], "E");
    // Mock AF 1, or too few mock reads: no test, p-value 0.
    EXPECT_EQ(row(2030)[12], "0.000");
    EXPECT_EQ(row(2030)[14], "E");
    // A shared variant near 50 % is flagged.
    EXPECT_EQ(row(2040)[14], "C");
    rows = mutationRows(in.report("_b_mutations.txt"));
    const std::string low = "2510 " + ref.substr(2510, 1) + ">" + mutate(ref.substr(2510, 1), 0);
    ASSERT_TRUE(rows.count(low));
    EXPECT_EQ(rows[low][12], "0.000");
    EXPECT_EQ(rows[low][14], "E");
    EXPECT_EQ(rows[low][10], "5");
    EXPECT_EQ(rows[low][11], "2");
}

TEST_F(GeneEditLociCases, RecordsNormaliseTheCandidatesOfAPosition)
{
    const std::string& ref = in.ref;
    const size_t p = ref.find("CAG", 600), q = p + 400;
    ASSERT_LT(q + 200, ref.size());
    const long s = (long)p - 100, t = (long)q - 100;
    const int a = (int)(p - s + 1), b = (int)(q - t + 1);
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        in.read("sub" + n, "T", 0, s, "150M", mutate(ref.substr(s, 150), 100, 'T'));
        in.read("del" + n, "T", 0, s, std::to_string(a) + "M2D" + std::to_string(150 - a) + "M",
                ref.substr(s, a) + ref.substr(p + 3, 150 - a));
        in.read("ins" + n, "T", 0, t, std::to_string(b) + "M2I" + std::to_string(148 - b) + "M",
                ref.substr(t, b) + "TT" + ref.substr(q + 1, 148 - b));
        in.read("one" + n, "T", 0, t, std::to_string(b) + "M1D" + std::to_string(150 - b) + "M",
                ref.substr(t, b) + ref.substr(q + 2, 150 - b));
    }
    // Both mates of a pair carry the deletion: one read in AD.
    in.read("pair", "T", 99, s, std::to_string(a) + "M2D" + std::to_string(150 - a) + "M",
            ref.substr(s, a) + ref.substr(p + 3, 150 - a), "", s + 10, 170);
    in.read("pair", "T", 147, s + 10, std::to_string(a - 10) + "M2D" + std::to_string(150 - a + 10) + "M",
            ref.substr(s + 10, a - 10) + ref.substr(p + 3, 150 - a + 10), "", s, -170);
    in.writeBam();
    const std::string bed = in.bed("c1\t" + std::to_string(p - 20) + "\t" + std::to_string(q + 20) + "\tr\n");
    const CommandResult r = in.run({"--treated_sample", "T", "--min_treat_depth", "0", "--target_list", bed});
    ASSERT_EQ(r.status, 0) << r.err;
    auto vcf = byPos(in.vcfRecords());
    const auto& site = vcf[std::to_string(p + 1)];
    ASSERT_EQ(site.size(), 10u);
    EXPECT_EQ(site[3], "CAG");
    EXPECT_EQ(site[4], "C,TAG");
    EXPECT_EQ(site[7], "PV=0.000,0.000");
    auto f = formatOf(site, 0);
    EXPECT_EQ(f["AD"], "0,6,5");
    EXPECT_EQ(f["DP"], "11");
    EXPECT_EQ(f["GT"], "./.");
    std::set<std::string> hashes;
    for (const char* n : {"del0", "del1", "del2", "del3", "del4", "pair"})
        hashes.insert(readNameHash(n));
    std::string joined;
    for (const std::string& h : hashes)
        joined += (joined.empty() ? "" : "|") + h;
    EXPECT_EQ(f["ReadHash"].substr(0, f["ReadHash"].find(',')), joined);

    const auto& two = vcf[std::to_string(q + 1)];
    ASSERT_EQ(two.size(), 10u);
    EXPECT_EQ(two[3], ref.substr(q, 2));
    EXPECT_EQ(two[4], ref.substr(q, 1) + "TT" + ref.substr(q + 1, 1) + "," + ref.substr(q, 1));
    EXPECT_EQ(formatOf(two, 0)["AD"], "0,5,5");
    EXPECT_EQ(mustRun({"/bin/sh", "-c",
                       "/usr/bin/bcftools norm -f " + in.dir.file("ref.fa") + " -c e " + in.out.file("o.vcf.gz") +
                           " > /dev/null && echo ok"}),
              "ok\n");
}

} // namespace
