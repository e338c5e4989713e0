// The tumor/normal fixture (support/tn_fixture.sh, made once per build tree)
// holds what the caller's accuracy tests rely on: somatic events apart from
// each other and from germline events, allele fractions of purity / 2 in the
// tumor and none in the normal, both samples in one BAM and its CRAM copy,
// no overlapping mates; and its scoring script counts what it says.
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the generated tumor/normal kit by running command-line tools and scripts on it and
// parsing their tab-separated output. The tests share one kit, built on first use, and write their
// own files to scratch directories. VCF records become rows of text columns, from which small
// helpers take INFO numbers and tell SNVs from other variants. The allele fraction test turns such
// rows into truth maps by position and pools read counts against them. The last test edits the
// somatic truth into a call set with known mistakes and compares the scoring script's counts with
// its own tally.
const TumorNormalFixture& fixture()
{
    // A local static is built once per process, at the first call. The directory name repeats the
    // two numbers passed after it, so they have to change together.
    static const TumorNormalFixture fx(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7);
    return fx;
}

// Under ctest this setup test makes the kit before every test reading it,
// so that none of them waits on the kit's lock for its whole making.
TEST(SharedData, MakeTumorNormalKit)
{
    fixture();
}

// Columns keep VCF order from zero: 1 is POS, 3 REF, 4 ALT, 6 FILTER, 7 INFO and 9 the first
// sample.
std::vector<std::vector<std::string>> vcfRecords(const std::string& path)
{
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : splitLines(mustRun({"/usr/bin/bcftools", "view", "-H", path})))
        records.push_back(splitTabs(line));
    return records;
}

double infoNumber(const std::string& info, const std::string& key)
{
    // The leading ";" on both strings makes the key match only at the start of a field. It also
    // shifts the hit by one, so "at" is the key's own index in the unpadded text: in
    // "DP=9;VAF=0.1" it is 5, and the number starts at 5 + 3 + 1 = 9.
    size_t at = (";" + info).find(";" + key + "=");
    if (at == std::string::npos)
        return std::nan("");
    return std::stod(info.substr(at + key.size() + 1));
}

// A list of alternates such as "C,T" is longer than one character and so is not an SNV; callers
// with two groups count it with the indels.
bool isSnv(const std::vector<std::string>& r) { return r[3].size() == 1 && r[4].size() == 1; }

TEST(TumorNormalFixture, SomaticEventsApartAndNormalised)
{
    const TumorNormalFixture& fx = fixture();
    std::string germline = mustRun({"/usr/bin/bcftools", "view", fx.germline});
    std::string somatic = mustRun({"/usr/bin/bcftools", "view", fx.somatic});
    ScratchDir tmp;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script reads it.
    std::ofstream(tmp.file("g.vcf")) << germline;
    std::ofstream(tmp.file("s.vcf")) << somatic;
    CommandResult check = runCommand({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/tn_somatic.py", "check",
                                      fx.ref, tmp.file("g.vcf"), tmp.file("s.vcf"), "300"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // Normalising again changes nothing.
    EXPECT_EQ(mustRun({"/usr/bin/bcftools", "view", "-H", fx.somatic}),
              mustRun({"/bin/sh", "-c", "bcftools norm -f '" + fx.ref + "' '" + fx.somatic +
                                            "' 2>/dev/null | bcftools view -H"}));
    std::map<double, int> snvs, indels;
    for (const auto& r : vcfRecords(fx.somatic))
        ++(isSnv(r) ? snvs : indels)[infoNumber(r[7], "VAF")];
    // The size has to be checked before the lookups below, because operator[] inserts a missing
    // fraction with count 0.
    EXPECT_EQ(snvs.size(), 2u);
    EXPECT_GE(snvs[0.1], 50);
    EXPECT_GE(snvs[0.4], 50);
    EXPECT_GE(indels[0.1], 15);
    EXPECT_GE(indels[0.4], 15);
    // The normal carries heterozygous SNPs, on both haplotypes.
    int het[2] = {0, 0};
    // The comparison serves as the index: "0|1" counts in het[0] and "1|0" in het[1]. The whole
    // sample column is compared, so this relies on it holding nothing but the genotype.
    for (const auto& r : vcfRecords(fx.germline))
        if (isSnv(r) && (r[9] == "0|1" || r[9] == "1|0"))
            ++het[r[9] == "1|0"];
    EXPECT_GE(het[0], 50);
    EXPECT_GE(het[1], 50);
}

// Pooled allele fractions per sample at the SNVs of vcf, grouped by key.
struct Pooled {
    // Index 0 is the normal and 1 the tumor. Reads are summed over sites before dividing, so deep
    // sites weigh more than shallow ones.
    double alt[2] = {0, 0}, depth[2] = {0, 0};
    int sites = 0;
};

// Runs a pileup at the listed sites and adds up the reads of each sample under the truth's
// fraction for that position. The truth is keyed by position alone, which suffices because the
// sites lie on one contig.
std::map<double, Pooled> pooledFractions(const TumorNormalFixture& fx, const std::string& snvs,
                                         const std::map<long, std::pair<std::string, double>>& truth)
{
    // Samples in tn.bam order: normal, tumor.
    std::string out = mustRun({"/bin/sh", "-c",
                               "bcftools mpileup -f '" + fx.ref + "' -a AD -T '" + snvs + "' -q 1 -Q 13 -d 1000 '" +
                                   fx.bam + "' 2>/dev/null | bcftools query -f '%POS\\t%ALT[\\t%AD]\\n'"});
    std::map<double, Pooled> pooled;
    for (const std::string& line : splitLines(out)) {
        std::vector<std::string> f = splitTabs(line);
        // Positions outside this truth map are skipped, which lets one site list serve both the
        // somatic and the germline map.
        auto t = truth.find(std::stol(f[0]));
        if (t == truth.end())
            continue;
        std::vector<std::string> alts;
        std::stringstream as(f[1]);
        for (std::string a; std::getline(as, a, ',');)
            alts.push_back(a);
        Pooled& p = pooled[t->second.second];
        ++p.sites;
        for (int s = 0; s < 2; ++s) {
            std::stringstream ad(f[2 + s]);
            int i = 0;
            // AD lists the reference first, so entry i belongs to alternate i - 1. With ALT
            // "G,<*>", AD "54,6,0" and G as the true allele, depth grows by 60 and alt by 6.
            for (std::string n; std::getline(ad, n, ','); ++i) {
                p.depth[s] += std::stod(n);
                if (i > 0 && alts[i - 1] == t->second.first)
                    p.alt[s] += std::stod(n);
            }
        }
    }
    return pooled;
}

TEST(TumorNormalFixture, AlleleFractionsAndDepths)
{
    const TumorNormalFixture& fx = fixture();
    ScratchDir tmp;
    std::map<long, std::pair<std::string, double>> somatic, het;
    for (const auto& r : vcfRecords(fx.somatic))
        if (isSnv(r))
            somatic[std::stol(r[1])] = {r[4], infoNumber(r[7], "VAF")};
    // One shared key of 0.5 puts all heterozygous sites into a single pool.
    for (const auto& r : vcfRecords(fx.germline))
        if (isSnv(r) && (r[9] == "0|1" || r[9] == "1|0"))
            het[std::stol(r[1])] = {r[4], 0.5};
    std::ofstream(tmp.file("sites.txt")) << [&] {
        std::ostringstream os;
        for (const auto& m : {somatic, het})
            for (const auto& s : m)
                os << fx.contig << '\t' << s.first << '\n';
        return os.str();
    }();
    auto pooledSomatic = pooledFractions(fx, tmp.file("sites.txt"), somatic);
    auto pooledHet = pooledFractions(fx, tmp.file("sites.txt"), het);
    ASSERT_EQ(pooledSomatic.size(), 2u);
    for (const auto& [vaf, p] : pooledSomatic) {
        SCOPED_TRACE(vaf);
        // Equal counts mean the pileup reported every SNV of this fraction, so none is silently
        // absent from the averages. The fraction is copied into the capture because C++17 does not
        // let a lambda capture a structured binding directly.
        EXPECT_EQ(p.sites, static_cast<int>(std::count_if(somatic.begin(), somatic.end(),
                                                          [v = vaf](const auto& s) { return s.second.second == v; })));
        // The tolerance is relative: 0.09 to 0.11 for a fraction of 0.1, and 0.36 to 0.44 for 0.4.
        EXPECT_NEAR(p.alt[1] / p.depth[1], vaf, 0.1 * vaf);
        EXPECT_LT(p.alt[0] / p.depth[0], 0.01);
        EXPECT_NEAR(p.depth[0] / p.sites, 30, 3);
        EXPECT_NEAR(p.depth[1] / p.sites, 60, 6);
    }
    const Pooled& h = pooledHet.at(0.5);
    // Germline variants are expected at one half in both samples, unlike the somatic ones.
    EXPECT_NEAR(h.alt[0] / h.depth[0], 0.5, 0.04);
    EXPECT_NEAR(h.alt[1] / h.depth[1], 0.5, 0.04);
}

TEST(TumorNormalFixture, ReadsOfBothSamplesWithoutOverlappingMates)
{
    const TumorNormalFixture& fx = fixture();
    std::string header = mustRun({"/usr/bin/samtools", "view", "-H", fx.bam});
    EXPECT_NE(header.find("@RG\tID:normal\tSM:normal"), std::string::npos);
    EXPECT_NE(header.find("@RG\tID:tumor\tSM:tumor"), std::string::npos);
    std::string bamCount = mustRun({"/usr/bin/samtools", "view", "-c", fx.bam});
    // Decoding the CRAM takes the reference given by -T. Both counts are compared as printed text.
    EXPECT_EQ(mustRun({"/usr/bin/samtools", "view", "-c", "-T", fx.ref, fx.cram}), bamCount);
    EXPECT_EQ(std::stol(mustRun({"/usr/bin/samtools", "view", "-c", "-r", "tumor", fx.bam})),
              std::stol(mustRun({"/usr/bin/samtools", "view", "-c", fx.tumorBam})));

    // The left mate of a pair ends before its mate starts.
    std::istringstream sam(mustRun({"/usr/bin/samtools", "view", "-F", "0xD0C", fx.bam}));
    // The filter 0xD0C leaves out unmapped reads and those with an unmapped mate, as well as
    // secondary, duplicate and supplementary records.
    long pairs = 0, overlapping = 0;
    for (std::string line; std::getline(sam, line);) {
        std::vector<std::string> f = splitTabs(line);
        long flag = std::stol(f[1]), pos = std::stol(f[3]), matePos = std::stol(f[7]);
        // Only the mate that starts first, on the same contig as the other, stands for its pair;
        // otherwise pairs would be counted from both ends.
        if (!(flag & 1) || f[6] != "=" || pos > matePos)
            continue;
        long span = 0;
        std::istringstream cigar(f[5]);
        long n;
        char op;
        // Only operations that consume reference add to the span: 50M2D48M covers 100 bases, while
        // insertions and clips add none. A read at 1000 with span 100 ends at 1099, so a mate at
        // 1100 does not overlap.
        while (cigar >> n >> op)
            if (op == 'M' || op == 'D' || op == 'N' || op == '=' || op == 'X')
                span += n;
        ++pairs;
        if (pos + span > matePos)
            ++overlapping;
    }
    // A large number of pairs gives the zero below its meaning.
    EXPECT_GT(pairs, 80000);
    EXPECT_EQ(overlapping, 0);
}

TEST(TumorNormalFixture, SideFiles)
{
    const TumorNormalFixture& fx = fixture();
    auto somatic = vcfRecords(fx.somatic);
    auto germline = vcfRecords(fx.germline);
    std::map<long, std::string> somaticAlt;
    for (const auto& r : somatic)
        somaticAlt[std::stol(r[1])] = r[4];

    auto dbsnp = vcfRecords(fx.dbsnp);
    std::map<long, int> dbsnpAtSomatic;
    for (const auto& r : dbsnp) {
        EXPECT_EQ(r[2], "rs" + r[1]);
        auto s = somaticAlt.find(std::stol(r[1]));
        if (s != somaticAlt.end()) {
            EXPECT_NE(r[4], s->second) << r[1];
            ++dbsnpAtSomatic[s->first];
        }
    }
    EXPECT_GE(dbsnpAtSomatic.size(), 10u);
    // dbSNP holds as many records as the germline set plus one per somatic position it covers. The
    // map counts positions, so a second record at one of them would break the equality.
    EXPECT_EQ(dbsnp.size(), germline.size() + dbsnpAtSomatic.size());

    auto cosmic = vcfRecords(fx.cosmic);
    // One third of the somatic records, rounded up: 99 give 33 and 100 give 34.
    EXPECT_EQ(cosmic.size(), (somatic.size() + 2) / 3);
    // at() throws if a COSMIC record lies where no somatic event is.
    for (const auto& r : cosmic)
        EXPECT_EQ(somaticAlt.at(std::stol(r[1])), r[4]);

    auto pon = vcfRecords(fx.pon);
    int ponSomatic = 0;
    for (const auto& r : pon) {
        // A record without AC yields NaN, which fails this comparison too.
        EXPECT_GE(infoNumber(r[7], "AC"), 1) << r[1];
        ponSomatic += somaticAlt.count(std::stol(r[1])) > 0;
    }
    EXPECT_GE(ponSomatic, 10);
    EXPECT_GT(pon.size() - ponSomatic, 10u);
    // Indexed: a region query answers.
    for (const std::string& v : {fx.dbsnp, fx.cosmic, fx.pon, fx.somatic, fx.germline})
        EXPECT_FALSE(mustRun({"/usr/bin/tabix", v, fx.contig + ":1-300000"}).empty()) << v;
}

TEST(TumorNormalFixture, ScoreCountsRecallPrecisionAndGermlineHets)
{
    const TumorNormalFixture& fx = fixture();
    ScratchDir tmp;
    // Calls: the somatic truth without every fourth SNV, one somatic indel
    // filtered out, five heterozygous germline SNVs that PASS, and one PASS
    // record at a somatic SNV with another allele (a false call there).
    std::string header, body;
    for (const std::string& line : splitLines(mustRun({"/usr/bin/bcftools", "view", "-h", fx.somatic}))) {
        // The filter must be declared among the meta lines, which end at #CHROM, because a record
        // below uses it.
        if (line.rfind("#CHROM", 0) == 0)
            header += "##FILTER=<ID=LowQual,Description=\"Low quality\">\n";
        header += line + "\n";
    }
    // For each fraction, first counts the SNVs left in the calls and second all SNVs of the truth.
    std::map<double, std::pair<int, int>> snvFound;
    int kept = 0, snvIndex = 0, filteredIndels = 0, wrongAllele = 0;
    std::vector<std::string> lines;
    for (auto r : vcfRecords(fx.somatic)) {
        double vaf = infoNumber(r[7], "VAF");
        if (isSnv(r)) {
            // Drops indices 0, 4, 8 and so on; of 10 SNVs, 3 are dropped and 7 kept. Dropped ones
            // still count in the total on the next line.
            bool drop = snvIndex++ % 4 == 0;
            ++snvFound[vaf].second;
            if (drop) {
                if (wrongAllele++ == 0) {
                    r[4] = r[4] == "A" ? "C" : "A";
                    r[4] = r[4] == r[3] ? "G" : r[4];
                } else {
                    continue;
                }
            } else {
                ++snvFound[vaf].first;
                ++kept;
            }
        } else if (filteredIndels++ == 0) {
            r[6] = "LowQual";
        } else {
            ++kept;
        }
        std::string line;
        for (size_t i = 0; i < r.size(); ++i)
            line += (i ? "\t" : "") + r[i];
        lines.push_back(line);
    }
    int hets = 0, added = 0;
    for (const auto& r : vcfRecords(fx.germline)) {
        if (!isSnv(r) || (r[9] != "0|1" && r[9] != "1|0"))
            continue;
        ++hets;
        if (added < 5) {
            ++added;
            // The genotype is written as 0|1 whichever haplotype carries the allele in the truth.
            lines.push_back(r[0] + "\t" + r[1] + "\t.\t" + r[3] + "\t" + r[4] + "\t.\tPASS\t.\tGT\t0|1");
        }
    }
    std::ofstream(tmp.file("calls.vcf")) << header;
    std::ofstream(tmp.file("calls.vcf"), std::ios::app) << [&] {
        std::string s;
        for (const std::string& l : lines)
            s += l + "\n";
        return s;
    }();
    // The germline lines were appended after the somatic ones, so the calls need sorting by
    // position before they are scored.
    mustRun({"/bin/sh", "-c",
             "bcftools sort -Oz -o '" + tmp.file("calls.vcf.gz") + "' '" + tmp.file("calls.vcf") + "'"});

    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line :
         splitLines(mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/tn_score.sh", fx.dir, tmp.file("calls.vcf.gz")}))) {
        std::vector<std::string> f = splitTabs(line);
        // Recall has a row per variant type and fraction, so its key takes three fields, as in
        // "recall snv 0.1"; other rows are found by their first field.
        rows[f[0] == "recall" ? f[0] + " " + f[1] + " " + f[2] : f[0]] = f;
    }
    for (const auto& [vaf, counts] : snvFound) {
        std::ostringstream key;
        key << "recall snv " << vaf;
        // Stops here if the row is absent, since operator[] would then insert an empty vector and
        // the column reads below would run past its end.
        ASSERT_EQ(rows.count(key.str()), 1u) << key.str();
        EXPECT_EQ(std::stoi(rows[key.str()][3]), counts.first);
        EXPECT_EQ(std::stoi(rows[key.str()][4]), counts.second);
    }
    int indelFound = 0;
    for (const auto& [key, f] : rows)
        if (key.rfind("recall indel", 0) == 0)
            indelFound += std::stoi(f[3]);
    // By now filteredIndels has counted every somatic indel, and only the first was marked
    // LowQual, so all but one should be found.
    EXPECT_EQ(indelFound, filteredIndels - 1);
    ASSERT_EQ(rows.count("precision"), 1u);
    EXPECT_EQ(std::stoi(rows["precision"][1]), kept);
    // The calls that pass are the kept ones, the added germline SNVs and the one record left at
    // the first dropped SNV.
    EXPECT_EQ(std::stoi(rows["precision"][2]), kept + added + 1);
    ASSERT_EQ(rows.count("germline_het_pass"), 1u);
    EXPECT_EQ(std::stoi(rows["germline_het_pass"][1]), added);
    EXPECT_EQ(std::stoi(rows["germline_het_pass"][2]), hets);
}

} // namespace
