// GeneEditEvaluator end to end on simulated amplicon pairs
// (gene_edit_fixture.sh, made once per build tree): the VCF reads in
// bcftools and tabix, its records carry the simulated edits, the measured
// rates hold the simulated ones, the counts match a pysam count of
// fragments, and the outputs do not depend on threads or shard size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string kHere = VARIANT_TEST_SOURCE_DIR + "/algo/genoediting/";

class GeneEditAmplicons : public testing::Test {
protected:
    static void SetUpTestSuite() { makeFixture("gene-edit-3-20000", {"40000000", "3", "20000", "4"}); }
    static void makeFixture(const std::string& name, const std::vector<std::string>& args)
    {
        dir_ = new std::string(buildDir() + "/test-fixtures/" + name);
        chr20Fasta();
        std::vector<std::string> argv = {"/bin/sh", kHere + "gene_edit_fixture.sh", *dir_};
        argv.insert(argv.end(), args.begin(), args.end());
        mustRun(argv);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string fx(const std::string& name) { return *dir_ + "/" + name; }
    // Summary rows by target name.
    static std::map<std::string, std::vector<std::string>> summaryRows(const std::string& text)
    {
        std::map<std::string, std::vector<std::string>> rows;
        for (const std::string& line : splitLines(text))
            if (!line.empty())
                rows[splitTabs(line)[0]] = splitTabs(line);
        return rows;
    }

    // The stage into out/o; every output's text (the VCF decompressed from
    // its #CHROM line on), by file name.
    std::map<std::string, std::string> run(const std::vector<std::string>& driver)
    {
        for (const std::string& f : listDir(out_.path()))
            unlink(out_.file(f).c_str());
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx("ref.fa"), "-i", fx("in.bam")};
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.insert(argv.end(), {"--algo", "GeneEditEvaluator", "--treated_sample", "T", "--mock_sample", "M",
                                 "--target_list", fx("targets.bed"), out_.file("o")});
        const CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> files;
        for (const std::string& f : listDir(out_.path())) {
            if (f == "o.vcf.gz.tbi")
                continue;
            std::string text = f == "o.vcf.gz" ? readGzipFile(out_.file(f)) : readFile(out_.file(f));
            files[f] = f == "o.vcf.gz" ? text.substr(text.find("#CHROM")) : text;
        }
        return files;
    }

    static std::string* dir_;
    ScratchDir out_, copy_;
};

std::string* GeneEditAmplicons::dir_ = nullptr;

TEST_F(GeneEditAmplicons, RecordsRatesAndCountsFollowTheSimulatedEdits)
{
    const auto files = run({"-t", "8"});
    const std::string vcf = out_.file("o.vcf.gz");

    // Peers read the VCF; our index answers region queries as tabix's does.
    EXPECT_FALSE(mustRun({"/usr/bin/bcftools", "view", "-H", vcf}).empty());
    mustRun({"/bin/cp", vcf, copy_.file("c.vcf.gz")});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", copy_.file("c.vcf.gz")});
    for (const char* region : {"chr20slice:900-1000", "chr20slice:2930-2940", "chr20slice:5000-6000"})
        EXPECT_EQ(mustRun({"/usr/bin/tabix", vcf, region}), mustRun({"/usr/bin/tabix", copy_.file("c.vcf.gz"), region}))
            << region;
    EXPECT_EQ(mustRun({"/bin/sh", "-c",
                       "/usr/bin/bcftools norm -f " + fx("ref.fa") + " -c e " + vcf + " > /dev/null && echo ok"}),
              "ok\n");

    // Records by POS, and the simulated edits among them.
    std::map<long, std::vector<std::string>> records;
    for (const std::string& line : splitLines(files.at("o.vcf.gz")))
        if (!line.empty() && line[0] != '#')
            records[std::atol(splitTabs(line)[1].c_str())] = splitTabs(line);
    for (const std::string& line : splitLines(readFile(fx("truth.txt")))) {
        const std::vector<std::string> t = splitTabs(line);
        SCOPED_TRACE(line);
        const long pos = std::atol(t[2].c_str()) + 1;
        std::vector<std::string> alts;
        if (records.count(pos)) {
            std::stringstream s(records[pos][4]);
            for (std::string a; std::getline(s, a, ',');)
                alts.push_back(a);
        }
        if (t[1] == "snv") {
            // Shared with the mock at 50 %: flagged, not written (base
            // errors at its position may be).
            EXPECT_EQ(std::find(alts.begin(), alts.end(), t[4]), alts.end());
            continue;
        }
        ASSERT_EQ(records.count(pos), 1u);
        const std::vector<std::string>& r = records[pos];
        if (t[1] == "longdel") {
            EXPECT_NE(std::find(alts.begin(), alts.end(), "<NON_REF>"), alts.end());
            continue;
        }
        // The REF may be longer when the position has a longer deletion too.
        ASSERT_GE(r[3].size(), t[3].size());
        EXPECT_EQ(r[3].substr(0, t[3].size()), t[3]);
        const std::string tail = r[3].substr(t[3].size());
        EXPECT_NE(std::find(alts.begin(), alts.end(), t[4] + tail), alts.end()) << r[3] << " " << r[4];
    }

    // Per target: the summary row, and a pysam count of fragments.
    auto summary = summaryRows(files.at("o_summary.txt"));
    std::map<std::string, std::vector<long>> counted;
    for (const std::string& line :
         splitLines(mustRun({"/usr/bin/python3", kHere + "gene_edit_sim.py", "count", fx("in.bam"), fx("targets.bed"), "T"}))) {
        std::stringstream s(line);
        std::string name;
        long total, del, ins, sub;
        s >> name >> total >> del >> ins >> sub;
        counted[name] = {total, del, ins};
    }
    ASSERT_EQ(counted.size(), 3u);
    // Where no indel was simulated, pysam's fragments with one hold only
    // sequencing errors, which the mock test keeps from counting as edits.
    const std::string truth = readFile(fx("truth.txt"));
    auto indels = [&](const std::string& name, const char* kind, long stage, long fragments) {
        if (truth.find(name + "\t" + kind + "\t") != std::string::npos)
            EXPECT_NEAR(stage, fragments, 0.01 * fragments + 5) << kind;
        else
            EXPECT_LE(stage, 5) << kind;
    };
    for (const auto& [name, c] : counted) {
        SCOPED_TRACE(name);
        const std::vector<std::string>& row = summary[name];
        ASSERT_EQ(row.size(), 29u);
        EXPECT_NEAR(std::atol(row[1].c_str()), c[0], 0.01 * c[0] + 5);
        indels(name, "del", std::atol(row[4].c_str()), c[1]);
        indels(name, "ins", std::atol(row[5].c_str()), c[2]);
    }
    // Rates within three binomial standard errors of the simulated ones.
    auto within = [&](const std::string& name, size_t column, double rate) {
        const double n = std::atof(summary[name][1].c_str()), got = std::atof(summary[name][column].c_str()) / 100;
        EXPECT_NEAR(got, rate, 3 * std::sqrt(rate * (1 - rate) / n) + 1e-4) << name << " column " << column;
    };
    within("amp1", 11, 0.30);   // Deletions%
    within("amp1", 12, 0.10);   // Insertions%
    within("amp1", 13, 0.40);   // Indels%
    // The 120-base deletion is NON_REF evidence, not a deletion: only
    // base errors remain.
    EXPECT_LT(std::atof(summary["amp2"][11].c_str()), 0.5);
    EXPECT_NEAR(std::atof(summary["amp2"][7].c_str()) / std::atof(summary["amp2"][1].c_str()), 0.10, 0.007);
    // The shared SNV is no edit: only base errors remain.
    EXPECT_LT(std::atof(summary["amp3"][10].c_str()), 3.0);
    // The mock's edits are near 0.
    for (const char* name : {"amp1", "amp2"})
        EXPECT_LT(std::atof(summary[name][28].c_str()), 3.0) << name;
}

TEST_F(GeneEditAmplicons, OutputsDoNotDependOnThreadsOrShards)
{
    const auto one = run({"-t", "1"});
    // Seven reports per target but the indel sizes of amp2 and amp3, which
    // have no indel edits; the VCF and the summary.
    EXPECT_EQ(one.size(), 21u);
    EXPECT_EQ(run({"-t", "8"}), one);
    // 1 kb shards: the first target crosses the border at 1000.
    EXPECT_EQ(run({"-t", "8", "--traverse_param", "1000/100"}), one);
}

// Unedited amplicons with the sequencing errors of unshifted qualities, and
// a deletion that the forward reads end just after (gene_edit_sim.py's
// "unedited" layout).
class GeneEditUnedited : public GeneEditAmplicons {
protected:
    static void SetUpTestSuite()
    {
        makeFixture("gene-edit-unedited-2-2000", {"40000000", "2", "2000", "4", "unedited", "0"});
    }
};

TEST_F(GeneEditUnedited, SequencingErrorsOfTheTreatedSampleAreNoEdits)
{
    const auto files = run({"-t", "8"});
    auto summary = summaryRows(files.at("o_summary.txt"));
    // amp1 is unedited in both samples: a mock without an error allele still
    // tests the treated sample's errors (untested, they made 11 % of its
    // reads substituted and a hundred records).
    ASSERT_EQ(summary["amp1"].size(), 29u);
    EXPECT_LT(std::atof(summary["amp1"][10].c_str()), 1.5);
    EXPECT_LT(std::atof(summary["amp1"][15].c_str()), 1.5);
    const std::vector<std::string> target = splitTabs(splitLines(readFile(fx("targets.bed")))[0]);
    int inside = 0;
    for (const std::string& line : splitLines(files.at("o.vcf.gz")))
        if (!line.empty() && line[0] != '#') {
            const long pos = std::atol(splitTabs(line)[1].c_str());
            inside += pos > std::atol(target[1].c_str()) && pos <= std::atol(target[2].c_str()) ? 1 : 0;
        }
    EXPECT_LE(inside, 5);
    // amp2's deletion stays, its errors go.
    EXPECT_NEAR(std::atof(summary["amp2"][11].c_str()), 30.0, 3.0);
    EXPECT_LT(std::atof(summary["amp2"][10].c_str()), 3.0);
}

TEST_F(GeneEditUnedited, DepthsDoNotDependOnTheWalkerStep)
{
    // Forward reads clipped 3 bases after amp2's deletion support it over
    // [key, key + 11); a step whose locus tests meet at key + 4 splits that.
    long key = -1;
    for (const std::string& line : splitLines(readFile(fx("truth.txt"))))
        if (!line.empty() && splitTabs(line)[1] == "del")
            key = std::atol(splitTabs(line)[2].c_str());
    ASSERT_GT(key, 0);
    const auto whole = run({"-t", "8"});
    EXPECT_EQ(run({"-t", "8", "--traverse_param", "1000000/100"}), whole);
    EXPECT_EQ(run({"-t", "8", "--traverse_param", "1000000/" + std::to_string(key + 304)}), whole);
}

} // namespace
