// Kaltrin runs on fixture KT (two contigs of chromosome 20 with six
// structural variants and seeded somatic events in a 0.4-purity tumor): the
// output read back by bcftools and tabix, the structural-variant records
// against the detection core's harness and the truth, the run without the
// structural-variant detector, the sharded workflow with its merge runs and
// the solver run (also over a single run's own files), and shards that meet
// at a call.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::vector<std::string> columns(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, '\t');)
        out.push_back(c);
    return out;
}

std::string bcftools(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/bcftools"};
    argv.insert(argv.end(), args.begin(), args.end());
    return mustRun(argv);
}

// Records whose INFO names a structural-variant type.
std::vector<std::string> svRecords(const std::string& vcf)
{
    std::vector<std::string> out;
    for (const std::string& l : lines(bcftools({"view", "-H", vcf})))
        if (l.find("SVTYPE=") != std::string::npos)
            out.push_back(l);
    return out;
}

class KaltrinRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fx_ = new KtFixture(buildDir() + "/test-fixtures/kt-tn-150000-7", 150000, 7, "tn");
    }
    static void TearDownTestSuite()
    {
        delete fx_;
        fx_ = nullptr;
    }

    static CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs,
                             bool reads = true)
    {
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        if (reads)
            argv.insert(argv.end(), {"-r", fx_->ref, "-i", fx_->tumorBam, "-i", fx_->normalBam});
        argv.insert(argv.end(), {"--algo", "Kaltrin"});
        argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
        return runCommand(argv);
    }
    static std::vector<std::string> samples() { return {"--tumor_sample", "T", "--normal_sample", "N"}; }
    static std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    static KtFixture* fx_;
    ScratchDir dir_;
};

KtFixture* KaltrinRun::fx_ = nullptr;

// Under ctest this setup test makes fixture KT before the suites reading it.
TEST(SharedData, MakeKtTumorNormal)
{
    KtFixture(buildDir() + "/test-fixtures/kt-tn-150000-7", 150000, 7, "tn");
}

TEST_F(KaltrinRun, OneVcfWithTheCallerHeaderAndTheStructuralVariants)
{
    const std::string out = dir_.file("out.vcf.gz");
    const CommandResult r = run({"-t", "8"}, with(samples(), {out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("small variants are not called yet"), std::string::npos) << r.err;
    EXPECT_EQ(bcftools({"query", "-l", out}), "T\nN\n");
    // Small variants beside the structural ones, their REF the reference's.
    EXPECT_GT(lines(bcftools({"view", "-H", out})).size(), svRecords(out).size());
    const CommandResult norm =
        runCommand({"/usr/bin/bcftools", "norm", "-c", "e", "-f", fx_->ref, "-o", "/dev/null", out});
    EXPECT_EQ(norm.status, 0) << norm.err;
    const std::string header = bcftools({"view", "-h", out});
    for (const char* line :
         {"##FILTER=<ID=t_lod_fstar,Description=\"Tumor does not meet likelihood threshold\">",
          "##FILTER=<ID=low_t_alt_frac,Description=\"Site filtered due to low alt allele fraction\">",
          "##INFO=<ID=NLODF,Number=1,Type=Float,Description=\"Normal LOD score at tumor frac\">",
          "##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"Tumor LOD score\">",
          "##FORMAT=<ID=ALTHCLOWMQ,Number=1,Type=Integer,Description=\"Depth of high confidence alt with low mapq reads\">",
          "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth to calculate AF\">",
          "##FORMAT=<ID=AF,Number=1,Type=Float,Description=\"Allele fraction of the event in the tumor\">",
          // The caller's own annotators, for the keys it enables.
          "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order "
          "listed\">",
          "##FORMAT=<ID=ALT_F1R2,Number=1,Type=Integer,Description=\"Count of reads in F1R2 pair orientation "
          "supporting the alternate allele\">",
          "##FORMAT=<ID=ALT_F2R1,Number=1,Type=Integer,Description=\"Count of reads in F2R1 pair orientation "
          "supporting the alternate allele\">",
          "##FORMAT=<ID=FOXOG,Number=1,Type=Float,Description=\"Fraction of alt reads indicating OxoG error\">",
          "##FORMAT=<ID=REF_F1R2,Number=1,Type=Integer,Description=\"Count of reads in F1R2 pair orientation "
          "supporting the reference allele\">",
          "##FORMAT=<ID=REF_F2R1,Number=1,Type=Integer,Description=\"Count of reads in F2R1 pair orientation "
          "supporting the reference allele\">",
          "##FORMAT=<ID=QSS,Number=R,Type=Integer,Description=\"Sum of base quality scores for each allele\">",
          "##FORMAT=<ID=BaseQRankSumPS,Number=1,Type=Float,Description=\"Z-score from Wilcoxon rank sum test of Alt "
          "Vs. Ref base qualities per sample\">",
          "##FORMAT=<ID=ClippingRankSumPS,Number=1,Type=Float,Description=\"Z-score From Wilcoxon rank sum test of Alt "
          "vs. Ref number of hard clipped bases per sample\">",
          "##FORMAT=<ID=MQRankSumPS,Number=1,Type=Float,Description=\"Z-score From Wilcoxon rank sum test of Alt vs. "
          "Ref read mapping qualities per sample\">",
          "##FORMAT=<ID=ReadPosRankSumPS,Number=1,Type=Float,Description=\"Z-score from Wilcoxon rank sum test of Alt "
          "vs. Ref read position bias per sample\">",
          "##FORMAT=<ID=ReadPosEndDistPS,Number=1,Type=Float,Description=\"Mean distance from either end of read per "
          "sample\">",
          "##FORMAT=<ID=NBQPS,Number=1,Type=Float,Description=\"Mean Neighboring Base Quality, includes 5bp on both "
          "sides per sample\">",
          "##INFO=<ID=RPA,Number=R,Type=Integer,Description=\"Number of times tandem repeat unit is repeated, for each "
          "allele (including reference)\">",
          "##INFO=<ID=RU,Number=1,Type=String,Description=\"Tandem repeat unit (bases)\">",
          "##INFO=<ID=STR,Number=0,Type=Flag,Description=\"Variant is a short tandem repeat\">"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    for (const char* absent : {"ID=HENTROPY", "ID=TLODLOWMQ", "ID=LowQual", "ID=ReadHash", "ID=MEDIAN_LEFT_OFFSET",
                               "ID=MAD_RIGHT_OFFSET"})
        EXPECT_EQ(header.find(absent), std::string::npos) << absent;
    // No temporary file is left beside the output.
    std::vector<std::string> left = lines(mustRun({"/bin/ls", dir_.path()}));
    EXPECT_EQ(left, (std::vector<std::string>{"out.vcf.gz", "out.vcf.gz.tbi"}));

    // Our index answers tabix as bcftools reads the region (the records by
    // their first five columns: bcftools writes numbers its own way).
    auto firstColumns = [](const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& l : lines(text)) {
            const std::vector<std::string> c = columns(l);
            out.push_back(c.size() < 5 ? l : c[0] + "\t" + c[1] + "\t" + c[2] + "\t" + c[3] + "\t" + c[4]);
        }
        return out;
    };
    for (const char* region : {"a:20000-70000", "b:100000-110000", "b"}) {
        SCOPED_TRACE(region);
        const std::vector<std::string> ours = firstColumns(mustRun({"/usr/bin/tabix", out, region}));
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, firstColumns(bcftools({"view", "-H", "-r", region, out})));
    }

    // The same records as the detection core's harness over the same reads.
    const std::string harness = dir_.file("harness.vcf.gz");
    const CommandResult h = runCommand({DRIVER_TEST_PATH, "-t", "8", "-r", fx_->ref, "-i", fx_->tumorBam, "-i",
                                        fx_->normalBam, "--algo", "_SVDetect", "--tumor_sample", "T",
                                        "--normal_sample", "N", harness});
    ASSERT_EQ(h.status, 0) << h.err;
    std::vector<std::string> expected;
    for (const std::string& l : lines(bcftools({"view", "-H", "-f", "PASS,.", harness})))
        expected.push_back(l);
    const std::vector<std::string> got = svRecords(out);
    EXPECT_EQ(got, expected);

    // At least five of the six simulated variants within 50 bases of a breakpoint.
    std::map<std::string, std::vector<std::pair<std::string, long>>> truth;   // event -> (contig, position)
    for (const std::string& l : lines(bcftools({"query", "-f", "%ID\t%CHROM\t%POS\t%INFO/END\n", fx_->svTruth}))) {
        const std::vector<std::string> c = columns(l);
        const std::string event = c[0].rfind("tra_", 0) == 0 ? "tra" : c[0];
        truth[event].push_back({c[1], std::stol(c[2])});
        if (c[3] != ".")
            truth[event].push_back({c[1], std::stol(c[3])});
    }
    std::vector<std::pair<std::string, long>> ends;
    for (const std::string& l :
         lines(bcftools({"query", "-f", "%CHROM\t%POS\t%INFO/END\n", "-i", "INFO/SVTYPE!=\"\"", out}))) {
        const std::vector<std::string> c = columns(l);
        ends.push_back({c[0], std::stol(c[1])});
        if (c[2] != ".")
            ends.push_back({c[0], std::stol(c[2])});
    }
    int found = 0;
    std::string missed;
    for (const auto& [event, positions] : truth) {
        bool hit = false;
        for (const auto& [contig, pos] : positions)
            for (const auto& [c, p] : ends)
                hit = hit || (c == contig && std::labs(p - pos) <= 50);
        found += hit;
        if (!hit)
            missed += event + " ";
    }
    EXPECT_EQ(truth.size(), 6u);
    EXPECT_GE(found, 5) << "missed: " << missed;
}

TEST_F(KaltrinRun, WithoutTheStructuralVariantDetectorTheCallerWritesTheOutput)
{
    // A third of contig b holds some thirty seeded events: enough to call.
    const std::string out = dir_.file("out.vcf.gz");
    const CommandResult r = run({"-t", "2", "--interval", "b:1-50000"}, with(samples(), {"--disable_detector", "sv", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(bcftools({"view", "-H", out}), "");
    EXPECT_TRUE(svRecords(out).empty());
    EXPECT_EQ(bcftools({"query", "-l", out}), "T\nN\n");
    std::vector<std::string> left = lines(mustRun({"/bin/ls", dir_.path()}));
    EXPECT_EQ(left, (std::vector<std::string>{"out.vcf.gz", "out.vcf.gz.tbi"}));

    // A given file turns the detector off too; a sharded run then needs no record files.
    const std::string given = dir_.file("given.vcf.gz");
    CommandResult g = run({"-t", "2", "--interval", "b:1-50000"}, with(samples(), {"--given", fx_->somatic, given}));
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_NE(bcftools({"view", "-H", given}), "");
    EXPECT_TRUE(svRecords(given).empty());
    EXPECT_EQ(bcftools({"query", "-l", given}), "T\nN\n");
    const std::string part = dir_.file("part.vcf.gz");
    g = run({"-t", "2", "--shard", "b:1-50000"}, with(samples(), {"--given", fx_->somatic, part}));
    ASSERT_EQ(g.status, 0) << g.err;
    const std::string merged = dir_.file("merged.vcf.gz");
    ASSERT_EQ(run({}, {"--merge", merged, part}, false).status, 0);
    EXPECT_EQ(bcftools({"view", "-H", merged}), bcftools({"view", "-H", given}));
}

// A matched normal that carries the tumor's structural variants (the
// tumor's own reads at 60 %, as sample N) leaves the record file a contig
// of a single record, whose line ends its index chunk at a block's end.
TEST_F(KaltrinRun, ANormalCarryingTheTumorsStructuralVariantsRunsToTheEnd)
{
    const std::string normal = dir_.file("normal.bam");
    mustRun({"/bin/sh", "-c",
             "samtools view -h -s 6.6 \"$1\" | sed 's/\\tSM:T/\\tSM:N/; s/\\tID:T\\t/\\tID:N\\t/; s/\\tRG:Z:T$/\\tRG:Z:N/; "
             "s/\\tRG:Z:T\\t/\\tRG:Z:N\\t/' | samtools view -b -o \"$2\" - && samtools index \"$2\"",
             "sh", fx_->tumorBam, normal});
    auto runWith = [&](const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs) {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx_->ref, "-i", fx_->tumorBam, "-i", normal};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"--algo", "Kaltrin", "--tumor_sample", "T", "--normal_sample", "N"});
        argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
        return runCommand(argv);
    };
    // The fixture still reaches the case over the stretch of b holding its
    // tandem duplication: b holds one record.
    const std::string stretch = "b:1-60000";
    const std::string data = dir_.file("data.vcf.gz"), mate = dir_.file("mate.vcf.gz");
    CommandResult r = runWith({"-t", "2", "--shard", stretch}, {"--sv_data_tmp_output", data, "--sv_mate_tmp_output",
                                                                mate, dir_.file("part.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> perContig;
    for (const std::string& l : lines(bcftools({"query", "-f", "%CHROM\n", data})))
        ++perContig[l];
    EXPECT_EQ(perContig, (std::map<std::string, int>{{"b", 1}}));

    std::string first;
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        const std::string out = dir_.file(std::string("out") + threads + ".vcf.gz");
        r = runWith({"-t", threads, "--interval", stretch}, {out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string records = bcftools({"view", "-H", out});
        EXPECT_NE(records, "");
        if (first.empty())
            first = records;
        EXPECT_EQ(records, first);
    }
}

// Over stretches of both contigs holding the inversion and the
// translocation, whose mates are on the other contig.
TEST_F(KaltrinRun, ShardedRunsMergeRunsAndTheSolverGiveTheSingleRunsRecords)
{
    const std::vector<std::string> stretches = {"--interval", "a:85001-135000,b:95001-115000"};
    const std::string single = dir_.file("single.vcf.gz");
    ASSERT_EQ(run(with({"-t", "4"}, stretches), with(samples(), {single})).status, 0);
    ASSERT_NE(readGzipFile(single).find("SVTYPE="), std::string::npos);

    const std::vector<std::string> shards = {"a:85001-110000", "a:110001-135000", "b:95001-115000"};
    std::vector<std::string> parts, data, mate;
    for (size_t i = 0; i < shards.size(); ++i) {
        const std::string n = std::to_string(i);
        parts.push_back(dir_.file("part" + n + ".vcf.gz"));
        data.push_back(dir_.file("data" + n + ".vcf.gz"));
        mate.push_back(dir_.file("mate" + n + ".vcf.gz"));
        const CommandResult r = run({"-t", "4", "--shard", shards[i]},
                                    with(samples(), {"--sv_data_tmp_output", data[i], "--sv_mate_tmp_output",
                                                     mate[i], parts[i]}));
        ASSERT_EQ(r.status, 0) << shards[i] << "\n" << r.err;
        struct stat st;
        EXPECT_NE(stat(dir_.file("part" + n + ".vcf.gz_sv.vcf.gz").c_str(), &st), 0);
    }
    auto merge = [&](const char* mode, const std::string& out, std::vector<std::string> files) {
        std::vector<std::string> args = {mode, out};
        args.insert(args.end(), files.begin(), files.end());
        return run({}, args, false);
    };
    const std::string pre = dir_.file("pre.vcf.gz"), d = dir_.file("d.vcf.gz"), m = dir_.file("m.vcf.gz");
    CommandResult r = merge("--merge", pre, parts);
    ASSERT_EQ(r.status, 0) << r.err;
    r = merge("--merge_sv_data", d, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("hdr contig set size 1\n"), std::string::npos) << r.err;
    // "--merge" then "--merge_sv_mate": the mate mode.
    r = run({}, with({"--merge", "--merge_sv_mate", m}, mate), false);
    ASSERT_EQ(r.status, 0) << r.err;

    // Modes 2 and 3 give the same file whatever the order of the partials.
    const std::string d2 = dir_.file("d2.vcf.gz");
    ASSERT_EQ(merge("--merge_sv_data", d2, {data[2], data[0], data[1]}).status, 0);
    EXPECT_EQ(readGzipFile(d2), readGzipFile(d));
    EXPECT_EQ(bcftools({"view", "-H", m}).empty(), false);

    struct stat st;
    const std::string out = dir_.file("out.vcf.gz");
    r = run(with({"-t", "4"}, stretches), with(samples(), {"--sv_solver", "--pre_output", pre, "--sv_data_tmp_output", d,
                                                         "--sv_mate_tmp_output", m, out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bcftools({"view", "-H", out}), bcftools({"view", "-H", single}));
    // The solver's inputs are the user's files: kept.
    for (const std::string& kept : {pre, d, m})
        EXPECT_EQ(stat(kept.c_str(), &st), 0) << kept;
}

// The output without its provenance line (it holds the date and the command line).
std::string withoutProvenance(const std::string& vcf)
{
    std::string out;
    for (const std::string& l : lines(readGzipFile(vcf)))
        if (l.rfind("##MirovaneCommandLine.", 0) != 0)
            out += l + "\n";
    return out;
}

TEST_F(KaltrinRun, SameOutputForThreadCountsAndShardSizes)
{
    // The stretch holds the inversion's breakpoints and a translocation end;
    // shards start at its start, so 20 kb shards cut it twice.
    std::vector<std::string> outputs;
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "1000000/1000"},
        {"-t", "8", "--traverse_param", "20000/1000"}};
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = dir_.file("out" + std::to_string(i) + ".vcf.gz");
        const CommandResult r = run(with(runs[i], {"--interval", "a:80001-130000"}), with(samples(), {out}));
        ASSERT_EQ(r.status, 0) << r.err;
        outputs.push_back(withoutProvenance(out));
    }
    EXPECT_NE(outputs[0].find("SVTYPE="), std::string::npos);
    for (size_t i = 1; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i], outputs[0]) << i;
}

// A solver run walks the genome without fetching a read; over the files of
// a single run it writes that run's records, with one thread or eight and
// shards small enough that every walker's reads jump ahead.
TEST_F(KaltrinRun, SolverRunOverASingleRunsFilesGivesItsRecords)
{
    const std::string single = dir_.file("single.vcf.gz"), pre = dir_.file("pre.vcf.gz"),
                      d = dir_.file("d.vcf.gz"), m = dir_.file("m.vcf.gz");
    CommandResult r = run({"-t", "4"}, with(samples(), {"--pre_output", pre, "--sv_data_tmp_output", d,
                                                        "--sv_mate_tmp_output", m, single}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string records = bcftools({"view", "-H", single});
    ASSERT_NE(records.find("SVTYPE="), std::string::npos);

    const std::vector<std::vector<std::string>> runs = {{"-t", "1"}, {"-t", "8", "--traverse_param", "20000/1000"}};
    std::vector<std::string> outputs;
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = dir_.file("solved" + std::to_string(i) + ".vcf.gz");
        r = run(runs[i], with(samples(), {"--sv_solver", "--pre_output", pre, "--sv_data_tmp_output", d,
                                          "--sv_mate_tmp_output", m, out}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bcftools({"view", "-H", out}), records) << i;
        outputs.push_back(withoutProvenance(out));
    }
    EXPECT_EQ(outputs[1], outputs[0]);
}

// Records by (contig, position, REF, ALT); a key seen twice is kept under "dup".
std::map<std::string, std::string> recordsByKey(const std::string& vcf, std::vector<std::string>& dup)
{
    std::map<std::string, std::string> out;
    for (const std::string& l : lines(bcftools({"view", "-H", vcf}))) {
        const std::vector<std::string> c = columns(l);
        const std::string key = c[0] + ":" + c[1] + ":" + c[3] + ":" + c[4];
        if (!out.emplace(key, l).second)
            dup.push_back(key);
    }
    return out;
}

// Shards that meet at called positions give the single run's records, the
// calls at the seams included (written once, by the shard holding their
// start, with the evidence before the seam): in the driver's own shards and
// in the sharded workflow, with seams on SNVs whose active region begins
// before them and inside a deletion. All runs cover one stretch of "a"
// holding those calls: shards start at its start and end at its end.
TEST_F(KaltrinRun, ShardsMeetingAtCallsGiveTheSingleRunsRecords)
{
    const uint32_t first = 85001, last = 125000;
    const std::vector<std::string> stretch = {"--interval", "a:" + std::to_string(first) + "-" + std::to_string(last)};
    const std::vector<std::string> small = with(samples(), {"--disable_detector", "sv"});
    const std::string single = dir_.file("single.vcf.gz");
    ASSERT_EQ(run(with({"-t", "4"}, stretch), with(small, {single})).status, 0);
    std::vector<std::string> dup;
    const std::map<std::string, std::string> expected = recordsByKey(single, dup);
    ASSERT_TRUE(dup.empty());
    // 1-based starts of the PASS calls on "a", in order, and the deletions among them.
    std::vector<uint32_t> calls;
    std::map<uint32_t, uint32_t> deletions;   // start -> deleted length
    for (const auto& [key, line] : expected) {
        const std::vector<std::string> c = columns(line);
        if (c[0] != "a" || c[6] != "PASS")
            continue;
        calls.push_back((uint32_t)std::stoul(c[1]));
        if (c[3].size() > c[4].size() + 4)
            deletions[calls.back()] = (uint32_t)(c[3].size() - c[4].size());
    }
    std::sort(calls.begin(), calls.end());

    auto check = [&](const std::string& vcf, const std::set<std::string>& contigs, const std::string& what) {
        SCOPED_TRACE(what);
        std::vector<std::string> twice;
        const std::map<std::string, std::string> got = recordsByKey(vcf, twice);
        EXPECT_TRUE(twice.empty()) << twice.front();
        size_t compared = 0;
        for (const auto& [key, line] : expected) {
            if (!contigs.count(columns(line)[0]))
                continue;
            ++compared;
            auto it = got.find(key);
            EXPECT_EQ(it == got.end() ? "" : it->second, line) << key;
        }
        EXPECT_EQ(got.size(), compared);
    };

    // The driver's shards: a seam at the first call past 95 kb.
    const auto past95 = std::upper_bound(calls.begin(), calls.end(), 95000u);
    ASSERT_NE(past95, calls.end());
    const uint32_t shardSize = *past95 - first;   // the call's 0-based start begins the second shard
    const std::string seams = dir_.file("seams.vcf.gz");
    CommandResult r = run(with({"-t", "4", "--traverse_param", std::to_string(shardSize) + "/1000"}, stretch),
                          with(small, {seams}));
    ASSERT_EQ(r.status, 0) << r.err;
    check(seams, {"a"}, "traverse_param");

    // Sharded runs cut at the starts of the calls from 99 kb to 106 kb on
    // and in the middle of the first deletion past 106 kb, then merged.
    std::vector<uint32_t> cuts;
    for (uint32_t pos : calls)
        if (pos > 99000 && pos < 106000)
            cuts.push_back(pos);
    const auto del = deletions.upper_bound(106000);
    ASSERT_NE(del, deletions.end());
    cuts.push_back(del->first + del->second / 2);
    ASSERT_GE(cuts.size(), 4u);
    ASSERT_LT(cuts.back(), last);
    std::vector<std::string> mergeArgs = {"--merge", dir_.file("merged.vcf.gz")};
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const uint32_t from = i == 0 ? first : cuts[i - 1], to = i == cuts.size() ? last : cuts[i] - 1;
        const std::string shard = "a:" + std::to_string(from) + "-" + std::to_string(to);
        mergeArgs.push_back(dir_.file("shard" + std::to_string(i) + ".vcf.gz"));
        r = run({"-t", "4", "--shard", shard}, with(small, {mergeArgs.back()}));
        ASSERT_EQ(r.status, 0) << shard << "\n" << r.err;
    }
    r = run({}, mergeArgs, false);
    ASSERT_EQ(r.status, 0) << r.err;
    check(mergeArgs[1], {"a"}, "shard");
}

TEST_F(KaltrinRun, BadInputsEndTheRunWithoutOutput)
{
    // A VCF over a contig the reference lacks.
    const std::string foreign = dir_.file("foreign.vcf");
    {
        std::ofstream(foreign) << "##fileformat=VCFv4.2\n##contig=<ID=chrZ,length=1000>\n"
                                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchrZ\t5\t.\tA\tC\t.\t.\t.\n";
    }
    mustRun({"/usr/bin/bgzip", "-f", foreign});
    mustRun({"/usr/bin/tabix", "-p", "vcf", foreign + ".gz"});
    const std::string vcf = foreign + ".gz";
    const std::string noneShared = "Contigs in the vcf file " + vcf +
                                   " do not match any contigs in the reference (its contig chrZ is not present in "
                                   "the reference)\n";
    const std::string out = dir_.file("out.vcf.gz");
    const std::vector<std::string> ti = {"-i", fx_->tumorBam, "-i", fx_->normalBam};
    const std::vector<std::string> ref = {"-r", fx_->ref};
    struct Case {
        std::vector<std::string> driver;
        std::vector<std::string> stage;
        std::string message;
    };
    const Case cases[] = {
        {ti, {"--tumor_sample", "T", "--normal_sample", "N"}, "Kaltrin: Missing reference (-r)\n"},
        {ref, {"--tumor_sample", "T", "--normal_sample", "N"}, "Kaltrin: Missing bam input\n"},
        {with(ref, ti), {"--tumor_sample", "X", "--normal_sample", "N"},
         "Kaltrin: tumor sample SM tag \"X\" is not present in the bam file\n"},
        {with(ref, ti), {"--tumor_sample", "T", "--normal_sample", "Y"},
         "Kaltrin: normal sample SM tag \"Y\" is not present in the bam file\n"},
        {with(ref, ti), {"--tumor_sample", "T"}, "Kaltrin: the input bam file has SM tags that are not being used\n"},
        {with(ref, ti), {"--tumor_sample", "T", "--normal_sample", "N", "--dbsnp", vcf},
         "Kaltrin: Contigs in vcf " + vcf + " are not compatible with reference: " + noneShared},
        {with(ref, ti), {"--tumor_sample", "T", "--normal_sample", "N", "--given", vcf},
         "Kaltrin: contigs in vcf " + vcf + " are not compatible with the reference: " + noneShared},
        {with(ref, ti), {"--tumor_sample", "T", "--normal_sample", "N", "--pcr_indel_model", "bogus"},
         "Kaltrin: invalid PCR indel model bogus\n"},
        {with(ref, ti), {"--tumor_sample", "T", "--normal_sample", "N", "--phmm_param", "a=1,b"},
         "Kaltrin: invalid phmm_param format a=1,b\n"},
        {with(ref, ti), {"--tumor_sample", "T", "--normal_sample", "N", "--phmm_param", "a=,b=2"},
         "Kaltrin: invalid phmm_param format a=,b=2\n"},
        {with(ref, ti), {"--tumor_sample", "T", "--normal_sample", "N", "--phmm_param", "a=1x"},
         "Kaltrin: invalid phmm_param format a=1x\n"},
        {{}, {"--merge", out, dir_.file("missing.vcf.gz")},
         "Failed to open file " + dir_.file("missing.vcf.gz") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string label = c.message;
        SCOPED_TRACE(label);
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), c.driver.begin(), c.driver.end());
        argv.insert(argv.end(), {"--algo", "Kaltrin"});
        argv.insert(argv.end(), c.stage.begin(), c.stage.end());
        if (c.stage[0] != "--merge")
            argv.push_back(out);
        const CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Error: " + c.message), std::string::npos) << r.err;
        struct stat st;
        EXPECT_NE(stat(out.c_str(), &st), 0);
    }
    // An output folder that does not exist is refused before the pass.
    const std::string nowhere = dir_.file("no/such/dir/out.vcf.gz");
    const CommandResult r = run({}, with(samples(), {nowhere}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: "), std::string::npos);
    EXPECT_EQ(mustRun({"/bin/ls", dir_.path()}), "foreign.vcf.gz\nforeign.vcf.gz.tbi\n");
    // A well-formed phmm_param text passes the parser; the PairHMM takes or ignores its keys.
    EXPECT_EQ(run({}, with(samples(), {"--phmm_param", "a=1,b=2", "--disable_detector", "sv", out})).status, 0);
}

} // namespace
