// TNhaplotyper calls end to end on the simulated tumor/normal pair
// (tn_fixture.sh, made once per build tree): accuracy against the somatic
// truth beside TNsnv's, dbSNP IDs and the panel of normals, the haplotype BAM
// and the area-information file, a tumor-only run, the normal alone with
// detect_pon, and outputs that do not depend on threads, PairHMM chunks,
// shard size, the input format or a sharded run merged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string kSupport = VARIANT_TEST_SOURCE_DIR + "/support/";

struct Outputs {
    std::string vcf, bam, area;   // VCF without provenance, BAM records as SAM
};

std::string withoutProvenance(const std::string& vcf)
{
    std::string out;
    for (const std::string& line : splitLines(vcf))
        if (line.rfind("##MirovaneCommandLine", 0) != 0)
            out += line + "\n";
    return out;
}

// The stretch the comparisons of settings run on: ten shards for a run at
// -t 4, some 70 records.
const std::string kPart = "chr20slice:1-100000";

std::string kitDir() { return buildDir() + "/test-fixtures/tn-300000-7"; }

// One run on tn.bam (or input) with the resources, its outputs in dir named
// after tag: tag.vcf.gz, tag.bam (haplotypes) and tag.area.txt.
void runInto(const std::string& dir, const std::vector<std::string>& driver, const std::vector<std::string>& stage,
             const std::string& tag, const std::string& input = "")
{
    const std::string kit = kitDir() + "/";
    std::vector<std::string> argv = {DRIVER_TEST_PATH, "-r", kit + "ref.fa", "-i",
                                     input.empty() ? kit + "tn.bam" : input};
    argv.insert(argv.end(), driver.begin(), driver.end());
    argv.insert(argv.end(), {"--algo", "TNhaplotyper", "--tumor_sample", "tumor", "--normal_sample", "normal",
                             "--dbsnp", kit + "dbsnp.vcf.gz", "--cosmic", kit + "cosmic.vcf.gz", "--bam_output",
                             dir + "/" + tag + ".bam", "--area_info", dir + "/" + tag + ".area.txt"});
    argv.insert(argv.end(), stage.begin(), stage.end());
    argv.push_back(dir + "/" + tag + ".vcf.gz");
    const CommandResult r = runCommand(argv);
    if (r.status != 0)
        throw std::runtime_error("TNhaplotyper run " + tag + " failed: " + r.err.substr(0, 3000));
}

// The default runs the tests read, on the whole kit ("base") and on kPart
// ("part"), made once per build tree. The stamp names the kit and the driver
// they were made with: a rebuilt driver runs anew. The two run at once: each
// keeps about one core busy.
std::string sharedRuns()
{
    TumorNormalFixture(kitDir(), 300000, 7);
    const std::string stamp = readFile(kitDir() + "/complete") + " driver " + fileStamp(DRIVER_TEST_PATH) +
                              " -t 4, part " + kPart;
    return madeOnce("tnhaplotyper-calls-7", stamp, [](const std::string& dir) {
        std::future<void> base = std::async(std::launch::async, [&] { runInto(dir, {"-t", "4"}, {}, "base"); });
        runInto(dir, {"-t", "4", "--interval", kPart}, {}, "part");
        base.get();
    });
}

TEST(SharedData, MakeTNhaplotyperRuns) { EXPECT_FALSE(sharedRuns().empty()); }

class TNhaplotyperCalls : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(kitDir());
        const std::string shared = sharedRuns();
        work_ = new ScratchDir();
        copyFiles(shared, work_->path(), {"base.vcf.gz", "base.bam", "base.area.txt", "part.vcf.gz", "part.bam",
                                          "part.area.txt"});
        base_ = new Outputs(read("base"));
        part_ = new Outputs(read("part"));
    }
    static Outputs read(const std::string& tag)
    {
        Outputs o;
        o.vcf = withoutProvenance(readGzipFile(out(tag + ".vcf.gz")));
        o.bam = mustRun({"/usr/bin/samtools", "view", out(tag + ".bam")});
        o.area = readFile(out(tag + ".area.txt"));
        return o;
    }
    static void TearDownTestSuite()
    {
        delete base_;
        delete part_;
        delete work_;
        delete dir_;
    }
    static std::string fx(const std::string& name) { return *dir_ + "/" + name; }
    static std::string out(const std::string& name) { return work_->file(name); }

    // One run in the work folder; its outputs read back.
    static Outputs run(const std::vector<std::string>& driver, const std::vector<std::string>& stage,
                       const std::string& tag, const std::string& input = "")
    {
        try {
            runInto(work_->path(), driver, stage, tag, input);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        return read(tag);
    }
    // tn_score.sh's lines by their first fields ("recall snv 0.4" ...), the
    // value last; its work directory kept in work.
    static std::map<std::string, double> score(const std::string& vcf, const std::string& work,
                                               std::string* text = nullptr)
    {
        const std::string s = mustRun({"/bin/sh", kSupport + "tn_score.sh", *dir_, vcf, work});
        if (text)
            *text = s;
        std::map<std::string, double> m;
        for (const std::string& line : splitLines(s)) {
            std::vector<std::string> f = splitTabs(line);
            std::string key = f[0];
            if (f[0] == "recall")
                key += " " + f[1] + " " + f[2];
            m[key] = std::atof(f.back().c_str());
        }
        return m;
    }
    static std::vector<std::vector<std::string>> query(const std::string& format, const std::string& vcf)
    {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : splitLines(mustRun({"/usr/bin/bcftools", "query", "-f", format, vcf})))
            rows.push_back(splitTabs(line));
        return rows;
    }

    static std::string* dir_;
    static ScratchDir* work_;
    static Outputs* base_;
    static Outputs* part_;   // the default run on kPart
};

std::string* TNhaplotyperCalls::dir_ = nullptr;
ScratchDir* TNhaplotyperCalls::work_ = nullptr;
Outputs* TNhaplotyperCalls::base_ = nullptr;
Outputs* TNhaplotyperCalls::part_ = nullptr;

TEST_F(TNhaplotyperCalls, FindTheSomaticTruthAndLeaveGermlineSites)
{
    const std::string vcf = out("base.vcf.gz");
    ASSERT_EQ(runCommand({"/usr/bin/bcftools", "view", "-H", vcf}).status, 0);
    const CommandResult norm =
        runCommand({"/usr/bin/bcftools", "norm", "-c", "e", "-f", fx("ref.fa"), "-o", "/dev/null", vcf});
    EXPECT_EQ(norm.status, 0) << norm.err;

    std::string text, snvText;
    const std::map<std::string, double> s = score(vcf, out("score"), &text);
    // TNsnv on the same BAM, for the numbers beside ours.
    ASSERT_EQ(runCommand({DRIVER_TEST_PATH, "-r", fx("ref.fa"), "-i", fx("tn.bam"), "--algo", "TNsnv",
                          "--tumor_sample", "tumor", "--normal_sample", "normal", "--dbsnp", fx("dbsnp.vcf.gz"),
                          out("tnsnv.vcf.gz")})
                  .status,
              0);
    score(out("tnsnv.vcf.gz"), out("score-tnsnv"), &snvText);
    std::cout << "TNhaplotyper:\n" << text << "TNsnv:\n" << snvText;

    EXPECT_GE(s.at("recall snv 0.4"), 0.95);
    // The stage's TLOD threshold of 6.3 on about six ALT reads of 60 keeps
    // this tier below 0.8; TNsnv finds fewer.
    EXPECT_GE(s.at("recall snv 0.1"), 0.65);
    EXPECT_GE(s.at("recall indel 0.4"), 0.9);
    EXPECT_GE(s.at("recall indel 0.1"), 0.7);
    EXPECT_GE(s.at("precision"), 0.95);
    EXPECT_LE(s.at("germline_het_pass"), 0.01);

    // Tumor AF of the true calls: the matched calls (0002) and the truth
    // (0003) list the same sites in the same order.
    const auto calls = query("%POS\t[%AF\t]\n", out("score/somatic/0002.vcf"));
    const auto truth = query("%POS\t%INFO/VAF\n", out("score/somatic/0003.vcf"));
    ASSERT_EQ(calls.size(), truth.size());
    std::map<std::string, std::pair<double, int>> af;
    for (size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i][0], truth[i][0]);
        auto& a = af[truth[i][1]];
        a.first += std::atof(calls[i][1].c_str());
        ++a.second;
    }
    const double tier = 0.4;
    ASSERT_GT(af["0.4"].second, 20);
    EXPECT_NEAR(af["0.4"].first / af["0.4"].second, tier, 0.05);
}

TEST_F(TNhaplotyperCalls, DbsnpIdsOnMatchingAllelesAndPanelSitesFiltered)
{
    std::map<std::string, std::vector<std::string>> dbsnp;   // "POS ID" -> REF, ALT
    for (const auto& r : query("%POS\t%ID\t%REF\t%ALT\n", fx("dbsnp.vcf.gz")))
        dbsnp[r[0] + " " + r[1]] = {r[2], r[3]};
    int ids = 0;
    const auto base = query("%POS\t%ID\t%REF\t%ALT\t%FILTER\t%INFO/DB\n", out("base.vcf.gz"));
    for (const auto& r : base) {
        if (r[1] == ".") {
            EXPECT_EQ(r[5], ".") << r[0];
            continue;
        }
        ++ids;
        EXPECT_EQ(r[5], "1") << r[0];
        auto d = dbsnp.find(r[0] + " " + r[1]);
        ASSERT_NE(d, dbsnp.end()) << r[0] << " " << r[1];
        if (r[2].size() == 1 && r[3].size() == 1) {
            EXPECT_EQ(d->second[0], r[2]);
            EXPECT_NE(("," + d->second[1] + ",").find("," + r[3] + ","), std::string::npos) << r[0];
        }
    }

    // With the panel, on the shorter stretch: the same records as without
    // it there, panel_of_normals added exactly at the panel's positions
    // (alleles not compared).
    run({"-t", "4", "--interval", kPart}, {"--pon", fx("pon.vcf.gz")}, "pon");
    std::set<std::string> pon;
    for (const auto& r : query("%POS\n", fx("pon.vcf.gz")))
        pon.insert(r[0]);
    const auto part = query("%POS\t%ID\t%REF\t%ALT\t%FILTER\t%INFO/DB\n", out("part.vcf.gz"));
    const auto withPon = query("%POS\t%ID\t%REF\t%ALT\t%FILTER\t%INFO/DB\n", out("pon.vcf.gz"));
    ASSERT_EQ(withPon.size(), part.size());
    int ponHits = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        const std::string& pos = part[i][0];
        ASSERT_EQ(withPon[i][0], pos);
        std::set<std::string> a, b;
        for (const auto* f : {&part[i][4], &withPon[i][4]})
            for (size_t at = 0; at <= f->size();) {
                const size_t end = std::min(f->find(';', at), f->size());
                (f == &part[i][4] ? a : b).insert(f->substr(at, end - at));
                at = end + 1;
            }
        const bool inPon = pon.count(pos) > 0;
        ponHits += inPon;
        EXPECT_EQ(b.count("panel_of_normals") > 0, inPon) << pos;
        b.erase("panel_of_normals");
        a.erase("PASS");
        b.erase("PASS");
        EXPECT_EQ(a, b) << pos;
    }
    EXPECT_GT(ponHits, 0);
    std::cout << ids << " records with a dbSNP ID, " << ponHits << " at panel sites\n";
}

TEST_F(TNhaplotyperCalls, HaplotypeBamAndAreaInformation)
{
    const std::string bam = out("base.bam");
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", bam}).status, 0);
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "index", bam, out("check.bai")}).status, 0);
    const std::string header = mustRun({"/usr/bin/samtools", "view", "-H", bam});
    EXPECT_NE(header.find("SO:coordinate"), std::string::npos);
    long last = -1, haplotypes = 0, reads = 0;
    for (const std::string& line : splitLines(base_->bam)) {
        const std::vector<std::string> f = splitTabs(line);
        const long pos = std::atol(f[3].c_str());
        EXPECT_GE(pos, last) << "sorted";
        last = pos;
        EXPECT_LE(std::atoi(f[4].c_str()), 254);
        long readLength = 0, n = 0;
        for (char c : f[5]) {
            if (isdigit((unsigned char)c)) {
                n = n * 10 + (c - '0');
                continue;
            }
            if (strchr("MIS=X", c))
                readLength += n;
            n = 0;
        }
        EXPECT_EQ(readLength, (long)f[9].size()) << f[0];
        const bool isHaplotype = f[0] == "HAPLOTYPE";
        EXPECT_NE(line.find("\tZH:Z:A"), std::string::npos) << f[0];
        EXPECT_EQ(line.find("\tZR:Z:A") != std::string::npos, !isHaplotype) << f[0];
        ++(isHaplotype ? haplotypes : reads);
    }
    EXPECT_GT(haplotypes, 100);
    EXPECT_GT(reads, 1000);

    const std::vector<std::string> lines = splitLines(base_->area);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
                        "poor_read_ratio\tentropy\thap_cnt\tphase_span");
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        ASSERT_EQ(f.size(), 11u) << lines[i];
        const double total = std::atof(f[3].c_str()), diploid = std::atof(f[4].c_str()), poor = std::atof(f[5].c_str());
        EXPECT_GT(total, 0);
        EXPECT_LE(diploid + poor, total) << lines[i];
        EXPECT_NEAR(std::atof(f[6].c_str()), diploid / total, 1e-6) << lines[i];
        EXPECT_NEAR(std::atof(f[7].c_str()), poor / total, 1e-6) << lines[i];
        EXPECT_GE(std::atof(f[8].c_str()), 0);
    }
}

TEST_F(TNhaplotyperCalls, TumorOnlyWritesOneSampleColumn)
{
    // On kPart: some 200 records, germline sites among them.
    const CommandResult r =
        runCommand({DRIVER_TEST_PATH, "-t", "4", "-r", fx("ref.fa"), "-i", fx("tumor.bam"), "--interval", kPart,
                    "--algo", "TNhaplotyper", "--tumor_sample", "tumor", out("tonly.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string vcf = readGzipFile(out("tonly.vcf.gz"));
    int records = 0;
    for (const std::string& line : splitLines(vcf)) {
        if (line.rfind("#CHROM", 0) == 0) {
            EXPECT_EQ(splitTabs(line).size(), 10u);
        }
        if (line.empty() || line[0] == '#')
            continue;
        ++records;
        EXPECT_EQ(splitTabs(line).size(), 10u);
        EXPECT_EQ(line.find("NLOD="), std::string::npos);
        EXPECT_EQ(line.find("germline_risk"), std::string::npos);
    }
    EXPECT_GT(records, 100);
}

TEST_F(TNhaplotyperCalls, DetectPonFindsTheNormalsHeterozygousSites)
{
    const CommandResult r =
        runCommand({DRIVER_TEST_PATH, "-t", "4", "-r", fx("ref.fa"), "-i", fx("normal.bam"), "--algo",
                    "TNhaplotyper", "--tumor_sample", "normal", "--detect_pon", out("normal-pon.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> called;
    for (const auto& f : query("%POS\t%REF\t%ALT\n", out("normal-pon.vcf.gz")))
        called.insert(f[0] + f[1] + f[2]);
    int het = 0, found = 0;
    for (const auto& f : query("%POS\t%REF\t%ALT\t[%GT]\n", fx("germline.vcf.gz"))) {
        if ((f[3] != "0|1" && f[3] != "1|0") || f[1].size() != 1 || f[2].size() != 1)
            continue;
        ++het;
        found += called.count(f[0] + f[1] + f[2]) > 0;
    }
    ASSERT_GT(het, 100);
    std::cout << found << " of " << het << " heterozygous SNVs of the normal called\n";
    EXPECT_GE(found, 0.95 * het);
}

// The comparisons of settings run on kPart against the default run there.
TEST_F(TNhaplotyperCalls, SameOutputsOnOneThread)
{
    const Outputs one = run({"-t", "1", "--interval", kPart}, {}, "t1");
    EXPECT_EQ(one.vcf, part_->vcf);
    EXPECT_EQ(one.bam, part_->bam);
    EXPECT_EQ(one.area, part_->area);
}

TEST_F(TNhaplotyperCalls, SameOutputsForAnyPairHmmChunks)
{
    // One read per PairHMM task, and every region in one call.
    for (const char* size : {"1", "0"}) {
        SCOPED_TRACE(size);
        const Outputs chunks =
            run({"-t", "8", "--interval", kPart}, {"--phmm_chunk_size", size}, std::string("chunk") + size);
        EXPECT_EQ(chunks.vcf, part_->vcf);
        EXPECT_EQ(chunks.bam, part_->bam);
        EXPECT_EQ(chunks.area, part_->area);
    }
}

TEST_F(TNhaplotyperCalls, SameOutputsFromCram)
{
    const Outputs cram = run({"-t", "4", "--interval", kPart}, {}, "cram", fx("tn.cram"));
    EXPECT_EQ(cram.vcf, part_->vcf);
    EXPECT_EQ(cram.area, part_->area);
    EXPECT_EQ(cram.bam, part_->bam);
}

// An active run belongs to the shard holding its first base: the outputs do
// not depend on where the shards are cut, also when an edge falls on a call
// inside its active region.
TEST_F(TNhaplotyperCalls, SameOutputsForAnyShardSize)
{
    long edge = 0;   // 0-based: the first base of the second shard
    for (const auto& row : query("%POS\t%FILTER\n", out("part.vcf.gz"))) {
        const long pos = std::atol(row[0].c_str());
        if (row[1] != "PASS" || pos < 30000)
            continue;
        for (const std::string& line : splitLines(part_->area)) {
            const std::vector<std::string> f = splitTabs(line);
            if (f.size() > 2 && line[0] != '#' && std::atol(f[1].c_str()) + 1 < pos - 1 &&
                pos < std::atol(f[2].c_str()))
                edge = pos - 1;
        }
        if (edge)
            break;
    }
    ASSERT_GT(edge, 0) << "no call inside an active region";
    // Four shards, and three or more with the first edge at the call.
    for (const long size : {30000L, edge}) {
        SCOPED_TRACE(size);
        const std::string tag = "s" + std::to_string(size);
        const Outputs cut = run({"-t", "4", "--interval", kPart, "--traverse_param", std::to_string(size) + "/1000"},
                                {}, tag);
        EXPECT_EQ(cut.vcf, part_->vcf);
        EXPECT_EQ(cut.bam, part_->bam);
        EXPECT_EQ(cut.area, part_->area);
    }
}

TEST_F(TNhaplotyperCalls, ShardedRunsMergeIntoTheWholeRun)
{
    std::vector<std::string> argv = {DRIVER_TEST_PATH, "--algo", "TNhaplotyper", "--merge", out("merged.vcf.gz")};
    int n = 0;
    for (const char* shard : {"chr20slice:1-50000", "chr20slice:50001-100000"}) {
        const std::string tag = "shard" + std::to_string(n++);
        run({"-t", "4", "--shard", shard}, {}, tag);
        argv.push_back(out(tag + ".vcf.gz"));
    }
    const CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutProvenance(readGzipFile(out("merged.vcf.gz"))), part_->vcf);
}

} // namespace
