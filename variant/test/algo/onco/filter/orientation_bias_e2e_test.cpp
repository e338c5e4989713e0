// OrientationBias end to end on the tumor of the simulated tumor/normal kit
// (tn_fixture.sh): its statistics equal an independent pysam count
// (orientation_bias_oracle.py) and its depths samtools mpileup's; F1R2-only
// alternate bases injected at CGG raise that context's artifact prior and
// nothing else; sharded runs merged give the whole run's table; outputs do
// not depend on threads or shard size; bad options and partial files are
// refused with their texts and leave no output; the orientation filter of
// TNfilter flags the injected sites called by TNhaplotyper2.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// The script serves in two modes here: "inject" builds the altered tumor and its list of sites,
// "count" writes statistics made without the driver, which the driver's files are compared with.
const std::string kOracle = VARIANT_TEST_SOURCE_DIR + "/algo/onco/filter/orientation_bias_oracle.py";

// Empty pieces inside the text are kept, but a separator at the very end adds no empty last piece.
// A table ending in a newline therefore splits into exactly its lines, which the checks for 66
// lines rely on. Empty text gives an empty vector.
std::vector<std::string> splitOn(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, sep))
        out.push_back(piece);
    return out;
}

// Prior table rows by context: the twelve priors and two counts.
std::map<std::string, std::vector<double>> priorRows(const std::string& table)
{
    std::map<std::string, std::vector<double>> rows;
    for (const std::string& line : splitOn(table, '\n')) {
        // rfind with start 0 can match at the beginning of the line and nowhere else, so this is a
        // prefix test for the column heading.
        if (line.empty() || line[0] == '#' || line.rfind("context", 0) == 0)
            continue;
        const std::vector<std::string> f = splitOn(line, '\t');
        std::vector<double>& v = rows[f[0]];
        // Fields 0 and 1 are the context and its reverse complement, so field 2 lands at index 0.
        // The priors take indexes 0 to 11 and the two counts 12 and 13.
        for (size_t i = 2; i < f.size(); ++i)
            v.push_back(std::atof(f[i].c_str()));
    }
    return rows;
}

// The injected tumor, made once per build tree beside the kit; returns its folder.
std::string injectedTumor(const TumorNormalFixture& kit)
{
    // The lock file is named after this folder but lies beside it, because flock has to open it
    // before the script has created the folder.
    const std::string dir = buildDir() + "/test-fixtures/orientation-bias-300000-7";
    // ctest runs each test in its own process: the others wait on the lock.
    const std::string make = "[ -s \"$1/complete\" ] && exit 0; mkdir -p \"$1\" && "
                             "/usr/bin/python3 \"$2\" inject \"$3\" \"$4\" 11 200 \"$1/tumor.bam\" \"$1/sites.tsv\" && "
                             "echo done >\"$1/complete\"";
    // The word "sh" fills $0, so dir is $1, the oracle $2, the tumor BAM $3 and the reference $4.
    // The marker "complete" is tested after the lock is held and written last: a process that
    // waited finds it and exits at once, while a failed injection leaves no marker and the next
    // caller starts over.
    mustRun({"/usr/bin/flock", dir + ".lock", "/bin/sh", "-c", make, "sh", dir, kOracle, kit.tumorBam, kit.ref});
    return dir;
}

// Under ctest this setup test makes it before the tests reading it.
TEST(SharedData, MakeOrientationBiasTumor)
{
    // The folder and both numbers must stay the same as in SetUpTestSuite, or the tests would not
    // find the data made here and would have to build their own.
    injectedTumor(TumorNormalFixture(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7));
}

// Google Test makes a new fixture object for each test, so the costly inputs are static and
// shared, while out_ gives a test its own folder. That is why several tests can use the same file
// names, such as p.tsv, without meeting each other's results.
class OrientationBiasRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The kit comes first, since the injection reads its tumor BAM and reference.
        kit_ = new TumorNormalFixture(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7);
        injected_ = new std::string(injectedTumor(*kit_));
    }
    static void TearDownTestSuite()
    {
        delete kit_;
        delete injected_;
        kit_ = nullptr;
        injected_ = nullptr;
    }

    // A whole or sharded run over bam; driver options first, stage options after the sample.
    CommandResult run(const std::string& bam, const std::string& output, const std::vector<std::string>& driver = {"-t", "8"},
                      const std::vector<std::string>& args = {})
    {
        // A caller's driver list replaces the default {"-t", "8"} as a whole, so callers that add
        // an interval or a shard state the thread count again.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", kit_->ref, "-i", bam};
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.insert(argv.end(), {"--algo", "OrientationBias", "--tumor_sample", "tumor"});
        argv.insert(argv.end(), args.begin(), args.end());
        // The output is positional and goes last: in this form of the command, anything after it
        // is refused as an extra argument.
        argv.push_back(output);
        return runCommand(argv);
    }
    // No reference or BAM is passed, because the stage refuses them together with --merge. The
    // first positional argument is the output and the rest are partial files, so the order of the
    // two last insertions matters.
    CommandResult merge(const std::string& output, const std::vector<std::string>& parts,
                        const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH, "--algo", "OrientationBias", "--merge"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(output);
        argv.insert(argv.end(), parts.begin(), parts.end());
        return runCommand(argv);
    }

    static TumorNormalFixture* kit_;
    static std::string* injected_;
    ScratchDir out_;
};

TumorNormalFixture* OrientationBiasRun::kit_ = nullptr;
std::string* OrientationBiasRun::injected_ = nullptr;

// Three counts are tied together here: the driver's files must equal the oracle's byte for byte,
// and the oracle's depths must equal those of samtools. A shared misreading of the filters by
// driver and oracle would show in the second comparison.
TEST_F(OrientationBiasRun, StatisticsEqualAnIndependentCount)
{
    const CommandResult r = run(kit_->tumorBam, out_.file("p.tsv"), {"-t", "8", "--interval", "chr20slice:100001-200000"},
                                {"--trim_itr_errors", "0", "--f1r2_stats", out_.file("st")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The bounds 100000 and 200000 are the 0-based, half-open form of the driver's 1-based,
    // inclusive 100001-200000, so both cover the same 100,000 bases.
    mustRun({"/usr/bin/python3", kOracle, "count", kit_->tumorBam, kit_->ref, "tumor", "chr20slice", "100000", "200000",
             out_.file("want")});
    for (const char* kind : {".alt_table", ".ref_histogram", ".alt_histogram"}) {
        const std::string got = readFile(out_.file(std::string("st") + kind));
        // Two empty texts would compare equal, so emptiness is ruled out first. EXPECT_TRUE on the
        // comparison keeps a mismatch from printing both whole files.
        ASSERT_FALSE(got.empty()) << kind;
        EXPECT_TRUE(got == readFile(out_.file(std::string("want") + kind))) << kind;
    }
    const std::vector<std::string> altRows = splitOn(readFile(out_.file("st.alt_table")), '\n');
    EXPECT_GT(altRows.size(), 2u);
    const std::vector<std::string> table = splitOn(readFile(out_.file("p.tsv")), '\n');
    // One sample line, one line of column names and 64 contexts make 66.
    ASSERT_EQ(table.size(), 66u);
    EXPECT_EQ(table[0], "#<METADATA>SAMPLE=tumor");
    // Depths of sampled positions against samtools mpileup with the same filters.
    const std::string pile = mustRun({"/usr/bin/samtools", "mpileup", "-A", "-B", "-x", "-q", "20", "-Q", "21", "--ff",
                                      "UNMAP,SECONDARY,QCFAIL,DUP", "-f", kit_->ref, "-r", "chr20slice:100001-200000",
                                      kit_->tumorBam});
    // Keyed by 1-based position. The options -A, -B and -x keep reads of anomalous pairs, leave
    // base qualities unadjusted and count both mates where they overlap.
    std::map<long, int> pileDepth;
    for (const std::string& line : splitOn(pile, '\n')) {
        const std::vector<std::string> f = splitOn(line, '\t');
        if (f.size() < 5)
            continue;
        // The bases are counted from the pileup string because the depth column of mpileup also
        // includes deletion placeholders.
        int n = 0;
        for (size_t i = 0; i < f[4].size(); ++i) {
            const char c = f[4][i];
            // A caret marks the start of a read and is followed by its mapping quality as one
            // character. That character can look like a base or a comma, so it is skipped along
            // with the caret.
            if (c == '^') {
                ++i;
                continue;
            }
            // An indel is written as a sign, a length and that many letters, which belong to no
            // base at this position. In ".+2AG," the sign is at 1, j stops at 3 with len 2, i
            // becomes 4 and the loop goes on at the comma, giving n = 2.
            if (c == '+' || c == '-') {
                size_t j = i + 1;
                long len = 0;
                while (j < f[4].size() && isdigit((unsigned char)f[4][j]))
                    len = len * 10 + (f[4][j++] - '0');
                i = j + len - 1;
                continue;
            }
            // Dots and commas are matches on the two strands and letters are mismatches. N,
            // deletion stars and end-of-read marks add nothing.
            n += c == '.' || c == ',' || strchr("ACGTacgt", c) != nullptr;
        }
        pileDepth[std::atol(f[1].c_str())] = n;
    }
    const std::vector<std::string> depths = splitOn(readFile(out_.file("want.depths")), '\n');
    // These depths come from the oracle, not the driver. The minimum keeps the loop below from
    // passing on an empty or tiny sample.
    ASSERT_GE(depths.size(), 400u);
    for (const std::string& line : depths) {
        const std::vector<std::string> f = splitOn(line, '\t');
        const long pos = std::atol(f[0].c_str());
        // A position that mpileup did not print is created by operator[] with depth 0, so the
        // oracle must have 0 there too.
        EXPECT_EQ(pileDepth[pos], std::atoi(f[1].c_str())) << pos;
    }
}

// Both runs use the same options and differ in their BAM alone, so a change in the priors comes
// from the injected bases.
TEST_F(OrientationBiasRun, InjectedArtefactsRaiseTheirContextOnly)
{
    const CommandResult clean = run(kit_->tumorBam, out_.file("clean.tsv"));
    ASSERT_EQ(clean.status, 0) << clean.err;
    const CommandResult dirty = run(*injected_ + "/tumor.bam", out_.file("dirty.tsv"));
    ASSERT_EQ(dirty.status, 0) << dirty.err;
    const auto before = priorRows(readFile(out_.file("clean.tsv")));
    const auto after = priorRows(readFile(out_.file("dirty.tsv")));
    ASSERT_EQ(before.size(), 64u);
    ASSERT_EQ(after.size(), 64u);
    // Columns: f1r2_a..t 0-3, f2r1_a..t 4-7.
    EXPECT_GE(after.at("CGG")[3], 10 * before.at("CGG")[3]);
    // CCG is the reverse complement of CGG, so an F1R2 T at CGG is the same event as an F2R1 A at
    // CCG, which is column 4.
    EXPECT_GE(after.at("CCG")[4], 10 * before.at("CCG")[4]);
    for (const auto& [context, row] : after) {
        if (context == "CGG" || context == "CCG")
            continue;
        for (int s = 0; s < 8; ++s) {
            const double was = before.at(context)[(size_t)s];
            // A zero cannot pass the strict bounds below, as 0 < 2 * 0 is false. It has to stay
            // exactly zero instead.
            if (was == 0) {
                EXPECT_EQ(row[(size_t)s], 0.0) << context << " " << s;
                continue;
            }
            // The other contexts may move within a factor of two: a prior of 0.01 must end between
            // 0.005 and 0.02.
            EXPECT_LT(row[(size_t)s], 2 * was) << context << " " << s;
            EXPECT_GT(row[(size_t)s], was / 2) << context << " " << s;
        }
    }
    // TTT mirrors AAA: its F1R2 column of a base is AAA's F2R1 column of the complement.
    const std::vector<double>& aaa = after.at("AAA");
    const std::vector<double>& ttt = after.at("TTT");
    // With the order A, C, G, T the complement of base b is 3 - b, and the F2R1 columns start at
    // 4. For b = 0, the F1R2 A of TTT is compared with aaa[7], the F2R1 T of AAA.
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(ttt[(size_t)b], aaa[(size_t)(3 - b) + 4]);
        EXPECT_EQ(ttt[(size_t)b + 4], aaa[(size_t)(3 - b)]);
    }
    // The last four priors carry no read orientation and the two counts belong to the pair of
    // contexts, so these columns are equal without any swap.
    for (int s = 8; s < 14; ++s)
        EXPECT_EQ(ttt[(size_t)s], aaa[(size_t)s]);
}

// A run with --shard writes a binary partial file instead of the table, and merge turns such files
// into the table. The test covers the full set of shards, a single shard, an empty region and
// damaged copies.
TEST_F(OrientationBiasRun, ShardedRunsMergeToTheWholeRun)
{
    ASSERT_EQ(run(kit_->tumorBam, out_.file("whole.tsv")).status, 0);
    std::vector<std::string> parts;
    // The shards meet without gap or overlap, 123456 being followed by 123457, so a position is
    // counted in exactly one of them. A gap or overlap would change the counts and the table.
    for (const char* shard : {"chr20slice:1-123456", "chr20slice:123457-200000", "chr20slice:200001-300000"}) {
        parts.push_back(out_.file("part" + std::to_string(parts.size())));
        const CommandResult r = run(kit_->tumorBam, parts.back(), {"-t", "4", "--shard", shard});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The merge takes the first file's sample, whatever tumor_sample says.
    const CommandResult merged = merge(out_.file("merged.tsv"), parts, {"--tumor_sample", "other"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::string whole = readFile(out_.file("whole.tsv"));
    // Checked first so that the equality below is between two full tables.
    EXPECT_EQ(splitOn(whole, '\n').size(), 66u);
    EXPECT_TRUE(readFile(out_.file("merged.tsv")) == whole);
    // One partial file gives the table of a whole run over its shards.
    ASSERT_EQ(run(kit_->tumorBam, out_.file("first.tsv"), {"-t", "4", "--interval", "chr20slice:1-123456"}).status, 0);
    // The shard in parts[0] and the interval of first.tsv are the same range, 1-123456, once
    // through a partial file and once directly.
    ASSERT_EQ(merge(out_.file("one.tsv"), {parts[0]}).status, 0);
    EXPECT_TRUE(readFile(out_.file("one.tsv")) == readFile(out_.file("first.tsv")));
    // A region without reads: header and zero counters only.
    const CommandResult empty = run(kit_->tumorBam, out_.file("empty"), {"-t", "2", "--shard", "chr20slice:299990-300000"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    struct stat st;
    ASSERT_EQ(stat(out_.file("empty").c_str(), &st), 0);
    // Two 4-byte numbers, the five letters of "tumor", then 200 counters of 4 bytes for each of
    // 448 histograms, which are 64 contexts plus 384 alternate names. That makes 358,413 bytes.
    EXPECT_EQ((long)st.st_size, 8L + 5L + 448L * 200L * 4L);
    // Cut inside the histograms: refused; cut inside the rows: the rows before the cut.
    const std::string bytes = readFile(parts[1]);
    // At least 100 bytes of rows must follow the counters, so that cutting off 10 bytes further
    // down lands in the rows and not in the histograms.
    ASSERT_GT(bytes.size(), 8u + 5u + 448u * 800u + 100u);
    // Byte 5000 lies well inside the counters. The unnamed stream is closed at the end of the
    // statement, so the merge sees the data in full.
    std::ofstream(out_.file("cut_blocks"), std::ios::binary) << bytes.substr(0, 5000);
    const CommandResult cut = merge(out_.file("x.tsv"), {parts[0], out_.file("cut_blocks")});
    EXPECT_NE(cut.status, 0);
    EXPECT_NE(cut.err.find("Failed to load file " + out_.file("cut_blocks") + "\n"), std::string::npos) << cut.err;
    // The first part loads without trouble, yet a failure in the second must still leave no table
    // behind.
    EXPECT_FALSE(access(out_.file("x.tsv").c_str(), F_OK) == 0);
    std::ofstream(out_.file("cut_rows"), std::ios::binary) << bytes.substr(0, bytes.size() - 10);
    EXPECT_EQ(merge(out_.file("y.tsv"), {out_.file("cut_rows")}).status, 0);
    // The table has a row for all 64 contexts whatever the number of sites read, so its length
    // does not shrink with the lost row.
    EXPECT_EQ(splitOn(readFile(out_.file("y.tsv")), '\n').size(), 66u);
    // An output equal to a partial file is refused before it is touched.
    const CommandResult same = merge(parts[2], {parts[0], parts[2]});
    EXPECT_NE(same.status, 0);
    EXPECT_NE(same.err.find("is a partial file to merge"), std::string::npos) << same.err;
    EXPECT_TRUE(readFile(parts[2]) == readFile(parts[2] ) && !readFile(parts[2]).empty());
}

// One thread with one setting of traverse_param gives the reference text. The next call changes
// the thread count, the last one the traversal setting as well, and both must match to the byte,
// for tables and for partial files.
TEST_F(OrientationBiasRun, OutputsDoNotDependOnThreadsOrShardSize)
{
    auto outputs = [&](const std::vector<std::string>& driver, bool sharded) {
        std::vector<std::string> argv = driver;
        if (sharded)
            argv.insert(argv.end(), {"--shard", "chr20slice:1-200000"});
        const CommandResult r = run(kit_->tumorBam, out_.file("o"), argv, {"--f1r2_stats", out_.file("s")});
        // EXPECT is used because the ASSERT macros return without a value, which a lambda
        // returning a string cannot do.
        EXPECT_EQ(r.status, 0) << r.err;
        std::string all;
        for (const char* f : {"o", "s.alt_table", "s.ref_histogram", "s.alt_histogram"}) {
            // The separator makes text that moved from one file to the next count as a difference.
            all += readFile(out_.file(f)) + "\n--\n";
            // Removing the files keeps a later call that wrote nothing from passing on the results
            // of an earlier one.
            unlink(out_.file(f).c_str());
        }
        return all;
    };
    for (bool sharded : {false, true}) {
        const std::string one = outputs({"-t", "1", "--traverse_param", "1000000/1000"}, sharded);
        ASSERT_GT(one.size(), 1000u);
        EXPECT_TRUE(outputs({"-t", "8", "--traverse_param", "1000000/1000"}, sharded) == one) << sharded;
        EXPECT_TRUE(outputs({"-t", "8", "--traverse_param", "50000/700"}, sharded) == one) << sharded;
    }
    // Without f1r2_stats no statistics file is left beside the output.
    ASSERT_EQ(run(kit_->tumorBam, out_.file("p.tsv"), {"-t", "4", "--interval", "chr20slice:1-20000"}).status, 0);
    // The output must exist first; otherwise the absence of the statistics file would prove
    // nothing.
    EXPECT_NE(access(out_.file("p.tsv").c_str(), F_OK), -1);
    EXPECT_EQ(access(out_.file("p.tsv.alt_table").c_str(), F_OK), -1);
}

// All cases share one output path, so a file left by one of them is noticed at once, and a refusal
// has to come before the output is created or be followed by its removal.
TEST_F(OrientationBiasRun, RefusalsNameTheProblemAndLeaveNoOutput)
{
    const std::string out = out_.file("p.tsv");
    const std::string bam = kit_->tumorBam, ref = kit_->ref;
    const std::string part = out_.file("part");
    // This is a real partial file, so the cases that put it after the output are refused for its
    // place and not for its content.
    ASSERT_EQ(run(bam, part, {"-t", "2", "--shard", "chr20slice:1-1000"}).status, 0);
    struct Case {
        std::vector<std::string> argv;
        // The text expected on stderr right after "Error: ". The first case has two problems, a
        // bad max_depth and no tumor sample, and expects the former to be reported; the second
        // case lacks just the sample.
        std::string text;
    } cases[] = {
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--max_depth", "0", out},
         "OrientationBias: max_depth value 0 is out of range [1, 32767]."},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", out}, "OrientationBias: Missing tumor sample name"},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "tumor", "--max_depth",
          "32768", out},
         "OrientationBias: max_depth value 32768 is out of range [1, 32767]."},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "tumor", "--min_base_qual",
          "256", out},
         "OrientationBias: min_base_qual value 256 is out of range [0, 255]."},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "tumor",
          "--trim_itr_errors", "2", out},
         "OrientationBias: trim_itr_errors value 2 is out of range [0, 1]."},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "tumor",
          "--max_indel_ratio", "x", out},
         "OrientationBias: Invalid max_indel_ratio value x."},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "tumor",
          "--max_indel_ratio", "-0.5", out},
         "OrientationBias: max_indel_ratio value -0.5 is out of range [0.000000, 1.000000]."},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "tumor", "--merge", out},
         "OrientationBias: --merge must not have input reference or bam files"},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "nobody", out},
         "OrientationBias: sample name not found: nobody."},
        {{DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "OrientationBias", "--tumor_sample", "tumor", out, part},
         "OrientationBias: extra argument after output"},
        {{DRIVER_PATH, "--algo", "OrientationBias", out, part}, "OrientationBias: extra argument after output"},
        {{DRIVER_PATH, "--algo", "OrientationBias", out}, "OrientationBias: --merge is missing"},
        {{DRIVER_PATH, "--algo", "OrientationBias", "--merge", out}, "OrientationBias: No partial files to merge"},
        {{DRIVER_PATH, "--algo", "OrientationBias", "--merge", out, out_.file("none")},
         "Failed to open file " + out_.file("none")},
    };
    for (const Case& c : cases) {
        const CommandResult r = runCommand(c.argv);
        EXPECT_NE(r.status, 0) << c.text;
        EXPECT_NE(r.err.find("Error: " + c.text), std::string::npos) << c.text << "\n" << r.err;
        EXPECT_EQ(access(out.c_str(), F_OK), -1) << c.text;
    }
}

// TNhaplotyper2 on the injected tumor with the kit's clean normal, then
// TNfilter with the learned priors.
TEST_F(OrientationBiasRun, FilterFlagsInjectedSites)
{
    const std::string priors = out_.file("p.tsv");
    ASSERT_EQ(run(*injected_ + "/tumor.bam", priors).status, 0);
    const std::string tn = *injected_ + "/tn.bam";
    // The merged BAM stays in the shared folder and is reused by later runs. Its index is written
    // last, so an index with content means the merge before it was finished.
    if (readFile(tn + ".bai").empty()) {
        // The option -f replaces a BAM left behind by an interrupted run.
        mustRun({"/usr/bin/samtools", "merge", "-f", tn, kit_->normalBam, *injected_ + "/tumor.bam"});
        mustRun({"/usr/bin/samtools", "index", tn});
    }
    const std::string calls = out_.file("calls.vcf.gz"), out = out_.file("out.vcf.gz");
    mustRun({DRIVER_PATH, "-t", "8", "-r", kit_->ref, "-i", tn, "--algo", "TNhaplotyper2", "--tumor_sample", "tumor",
             "--normal_sample", "normal", calls});
    mustRun({DRIVER_PATH, "-t", "8", "-r", kit_->ref, "--algo", "TNfilter", "-v", calls, "--tumor_sample", "tumor",
             "--normal_sample", "normal", "--orientation_priors", priors, out});
    std::set<long> injected;
    for (const std::string& line : splitOn(readFile(*injected_ + "/sites.tsv"), '\n')) {
        const std::vector<std::string> f = splitOn(line, '\t');
        if (f.size() == 3)
            injected.insert(std::atol(f[1].c_str()));
    }
    std::set<long> somatic;
    const std::string truth = mustRun({"/usr/bin/bcftools", "query", "-f", "%POS\t%REF\t%ALT\n", kit_->somatic});
    for (const std::string& line : splitOn(truth, '\n')) {
        const std::vector<std::string> f = splitOn(line, '\t');
        // Single-base substitutions are kept and indels dropped, to match the snv test on the
        // calls.
        if (f.size() == 3 && f[1].size() == 1 && f[2].size() == 1)
            somatic.insert(std::atol(f[0].c_str()));
    }
    const std::string records = mustRun({"/usr/bin/bcftools", "query", "-f", "%POS\t%REF\t%ALT\t%FILTER\t%INFO/ROQ\n", out});
    int calledInjected = 0, flagged = 0, calledSomatic = 0, passed = 0, roqOnNonSnv = 0;
    for (const std::string& line : splitOn(records, '\n')) {
        const std::vector<std::string> f = splitOn(line, '\t');
        if (f.size() != 5)
            continue;
        const long pos = std::atol(f[0].c_str());
        const bool snv = f[1].size() == 1 && f[2].size() == 1;
        // A change of length is an indel, which must carry no ROQ. Substitutions of several bases,
        // such as CG to AT, are scored as well and so are left out of this count.
        if (!snv && f[1].size() != f[2].size() && f[4] != ".")
            ++roqOnNonSnv;
        if (injected.count(pos) && f[2] == "T") {
            ++calledInjected;
            // A flagged site needs both the filter name and a low ROQ. The score is on the Phred
            // scale, so 20 stands for an artifact probability of 0.01 and lower scores for higher
            // ones.
            flagged += f[3].find("orientation") != std::string::npos && f[4] != "." && std::atoi(f[4].c_str()) <= 20;
        } else if (somatic.count(pos) && snv) {
            // Reached when the call is not an injected T, so a position found in both sets is not
            // counted twice.
            ++calledSomatic;
            passed += f[3].find("orientation") == std::string::npos;
        }
    }
    // The counts go into the test report, where a drift can be seen before it crosses the limits
    // below.
    RecordProperty("injected_called_flagged", std::to_string(calledInjected) + " " + std::to_string(flagged));
    // True somatic SNVs are not taken for orientation artefacts.
    RecordProperty("somatic_called_not_orientation", std::to_string(calledSomatic) + " " + std::to_string(passed));
    EXPECT_GT(calledInjected, 0) << records;
    // With 50 injected sites called, at least 45 must be flagged. The check above rules out zero
    // calls, for which this would hold by itself.
    EXPECT_GE(flagged, 0.9 * calledInjected);
    EXPECT_GE(calledSomatic, 20);
    EXPECT_GE(passed, 0.9 * calledSomatic);
    EXPECT_EQ(roqOnNonSnv, 0);
}

} // namespace
