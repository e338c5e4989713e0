// The filters through the TNfilter stage on a small call set: learning across
// the passes (strand bias refit, haplotype partners, weak evidence after the
// fit), the header and INFO annotations, the tables, and threads.
#include <gtest/gtest.h>

#include <fstream>

#include "base/ParseUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// This call set and the TNfilter fixture under it, made once per build tree.
CommandResult makeCalls()
{
    // Called for its effect alone; the returned value is not used. The script then gets two
    // directories: calls.vcf.gz is later read from the first and ref.fa from the second.
    chr20Fasta();
    return runCommand({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/algo/onco/filter/tnfilter_more_fixture.sh",
                       buildDir() + "/test-fixtures/tnfilter_more", buildDir() + "/test-fixtures/tnfilter"});
}

// Under ctest this setup test makes both before the suites reading them.
TEST(SharedData, MakeTnfilterCallSets)
{
    const CommandResult r = makeCalls();
    ASSERT_EQ(r.status, 0) << r.err;
}

// The call set is shared by the whole suite through the static dir_, while each test gets a fresh
// tmp_ for its own outputs and tables. Tests must therefore only read from dir_.
class TNfilterMoreStage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(buildDir() + "/test-fixtures/tnfilter_more");
        // Made here as well, so the suite does not depend on SharedData having run before it in
        // the same process.
        const CommandResult r = makeCalls();
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static std::string calls() { return *dir_ + "/calls.vcf.gz"; }

    // Builds the command line in the order driver options, --algo TNfilter with its inputs, stage
    // options, output path. Options such as -t go in the first list and filter options such as
    // --contamination in the second.
    CommandResult filter(const std::vector<std::string>& driverOptions, const std::vector<std::string>& options,
                         const std::string& out)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", buildDir() + "/test-fixtures/tnfilter/ref.fa"};
        argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
        for (const std::string& a : {std::string("--algo"), std::string("TNfilter"), std::string("-v"), calls(),
                                     std::string("--tumor_sample"), std::string("T"), std::string("--normal_sample"),
                                     std::string("N")})
            argv.push_back(a);
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(out);
        return runCommand(argv);
    }
    // POS FILTER AS_FilterStatus GERMQ STRQ per record.
    static std::map<std::string, std::vector<std::string>> query(const std::string& vcf)
    {
        // The key is the 1-based POS as text, and the value holds the other columns from index 0:
        // FILTER, AS_FilterStatus, GERMQ, STRQ. Two records at one position would leave only the
        // later one, and a position that is absent makes at() throw.
        std::map<std::string, std::vector<std::string>> out;
        const std::string text = runCommand({"/usr/bin/bcftools", "query", "-f",
                                             "%POS\t%FILTER\t%INFO/AS_FilterStatus\t%INFO/GERMQ\t%INFO/STRQ\n", vcf})
                                     .out;
        for (const std::string& line : splitLines(text)) {
            std::vector<std::string> f = splitTabs(line);
            out[f[0]] = std::vector<std::string>(f.begin() + 1, f.end());
        }
        return out;
    }
    static std::string* dir_;
    ScratchDir tmp_;
};

std::string* TNfilterMoreStage::dir_ = nullptr;

TEST_F(TNfilterMoreStage, LearningAcrossThePasses)
{
    const std::string out = tmp_.file("out.vcf.gz");
    // The per-filter probabilities are written to standard output as CSV, so r.out is the table
    // parsed below and the calls go to the file.
    const CommandResult r = filter({"-t", "1"}, {"--debug_prob", "1"}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string debug = tmp_.file("debug.csv");
    // The unnamed stream closes at the end of the statement, so the oracle script finds the whole
    // table.
    std::ofstream(debug) << r.out;
    // The strand_bias column: pass 1 with the initial parameters, pass 2 with
    // those a re-implementation of the refit predicts.
    const CommandResult check = runCommand(
        {"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/onco/filter/tnfilter_more_oracle.py", "stage_strand", debug,
         calls()});
    EXPECT_EQ(check.out, "ok\n") << check.err;

    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : splitLines(r.out)) {
        std::vector<std::string> cells;
        split(line, ",", cells);
        if (cells[0] == "Contig")
            header = cells;
        else
            rows.push_back(cells);
    }
    // The table holds every record once per pass, in the same order: with n records, rows i and n
    // + i are the same call in pass 1 and pass 2. A total that is not a multiple of 3 would make
    // this indexing meaningless.
    ASSERT_EQ(rows.size() % 3, 0u);
    const size_t n = rows.size() / 3;
    // Columns are found by name, so adding a filter does not shift them. A missing name gives
    // header.size(), which the ASSERT_LT lines stop before it is used as an index.
    const size_t hap = std::find(header.begin(), header.end(), "haplotype") - header.begin();
    const size_t weak = std::find(header.begin(), header.end(), "weak_evidence") - header.begin();
    ASSERT_LT(hap, header.size());
    ASSERT_LT(weak, header.size());
    bool weakChanged = false;
    for (size_t i = 0; i < n; ++i) {
        // Pass 1 remembers; only pass 2 scores.
        EXPECT_EQ(rows[i][hap], "0.0000000000") << rows[i][1];
        // Positions in this table are 0-based, so 4999, 5049 and 5100 are the records queried from
        // the VCF below as 5000, 5050 and 5101.
        const std::string& pos = rows[n + i][1];
        // The base-quality artefact at 4999 and its partner 50 bases on
        // inherit its 1; the partner 101 bases away only what its own
        // neighbour was given by the germline filter.
        if (pos == "4999" || pos == "5049")
            EXPECT_EQ(rows[n + i][hap], "1.0000000000") << pos;
        else if (pos == "5100")
            EXPECT_LT(std::stod(rows[n + i][hap]), 0.01) << pos;
        else
            EXPECT_EQ(rows[n + i][hap], "0.0000000000") << pos;
        // One call whose printed value differs between the passes is enough to show that the fit
        // after pass 1 reaches the weak-evidence filter. An empty table leaves the flag false and
        // so fails the test too.
        weakChanged = weakChanged || rows[i][weak] != rows[n + i][weak];
    }
    EXPECT_TRUE(weakChanged);

    const auto records = query(out);
    // The artefact itself fails two filters, while its partner at 5050 fails only through the
    // haplotype. At 5101 the small inherited probability is not enough to filter.
    EXPECT_EQ(records.at("5000")[0], "base_qual;haplotype");
    EXPECT_EQ(records.at("5050")[0], "haplotype");
    EXPECT_EQ(records.at("5101")[0], "PASS");
    // Deep one-strand artefacts are learned and filtered; balanced calls pass.
    for (const char* pos : {"2000", "2040", "2080", "2120"})
        EXPECT_EQ(records.at(pos)[0], "strand_bias") << pos;
    for (const char* pos : {"2280", "2320", "2480"})
        EXPECT_EQ(records.at(pos)[0], "PASS") << pos;
}

TEST_F(TNfilterMoreStage, HeaderAnnotationsAndThreads)
{
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "8"}) {
        const std::string out = tmp_.file(std::string("out") + threads + ".vcf.gz");
        // Both runs get the same traverse_param, so the thread count and the output name are the
        // only differences between them.
        const CommandResult r = filter({"-t", threads, "--traverse_param", "1000/100"}, {}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string text;
        // The recorded command line is left out because the two runs differ in -t and output path;
        // everything else must match byte for byte.
        for (const std::string& line : splitLines(readGzipFile(out)))
            if (line.rfind("##MirovaneCommandLine.", 0) != 0)
                text += line + "\n";
        // The stats file is compared along with the calls, so learned values that depend on the
        // thread count show up even when no call changes.
        outputs.push_back(text + readFile(out + ".stats"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    const std::string out = tmp_.file("out1.vcf.gz");
    const std::string header = runCommand({"/usr/bin/bcftools", "view", "-h", out}).out;
    for (const char* line :
         {"##FILTER=<ID=germline,Description=\"Evidence indicates this site is germline, not somatic\">",
          "##INFO=<ID=GERMQ,Number=1,Type=Integer,Description=\"Phred-scaled quality that alt alleles are not "
          "germline variants\">",
          "##FILTER=<ID=haplotype,Description=\"Variant near filtered variant on same haplotype.\">",
          "##FILTER=<ID=slippage,Description=\"Site is probably a polymerase slippage error in a short tandem "
          "repeat\">",
          "##INFO=<ID=STRQ,Number=1,Type=Integer,Description=\"Phred-scaled quality that alt alleles in STRs are not "
          "polymerase slippage errors\">",
          "##FILTER=<ID=strand_bias,Description=\"Evidence for alt allele comes from one read direction only\">",
          "##FILTER=<ID=normal_artifact,Description=\"artifact_in_normal\">",
          "##FILTER=<ID=weak_evidence,Description=\"Mutation does not meet likelihood threshold\">"})
        EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line;
    // The two threads' outputs were just compared, so the single-threaded file stands for both.
    const auto records = query(out);
    // A common population allele; the repeat expansion by one unit.
    EXPECT_EQ(records.at("6000")[0], "germline");
    // GERMQ 1 is the lowest value written, which fits a call that is almost surely germline.
    EXPECT_EQ(records.at("6000")[2], "1");
    EXPECT_EQ(records.at("6500")[0], "slippage");
    // STRQ is expected at the repeat expansion and is "." at 2000, so it is not simply written to
    // every record.
    EXPECT_NE(records.at("6500")[3], ".");
    EXPECT_EQ(records.at("2000")[3], ".");
}

TEST_F(TNfilterMoreStage, TablesThroughTheStage)
{
    const std::string contamination = tmp_.file("c.tsv"), segments = tmp_.file("seg.tsv");
    std::ofstream(contamination) << "sample\tcontamination\terror\nT\t0.4\t0.01\n";
    std::ofstream(segments) << "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\nctg1\t1\t20000\t0.2\n";
    const std::string out = tmp_.file("out.vcf.gz");
    CommandResult r = filter({"-t", "2"}, {"--contamination", contamination, "--tumor_segments", segments}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    // A contamination of 0.4 explains the shallow alternate counts.
    EXPECT_NE(query(out).at("2200")[0].find("contamination"), std::string::npos);

    // The flag chooses which of the two tables receives the bad text; the other keeps its earlier
    // content, so the message can only come from the table under test.
    struct Case {
        std::string text;
        bool contaminationTable;
        std::string message;
    };
    const Case cases[] = {
        {"sample\tcontamination\terror\nT\tabc\t0.01\n", true,
         "Error: ContaminationTNFilter: invalid contamination in file " + contamination + " line 2"},
        {"#<METADATA>SAMPLE=N\n", false,
         "Error: GermlineTNFilter: sample name in segmentation table file " + segments +
             " does not match tumor sample name."},
        {"#<METADATA>SAMPLE=T\nctg1\t0\t100\t0.3\n", false,
         "Error: GermlineTNFilter: Invalid line in segmentation table file " + segments},
    };
    for (const Case& c : cases) {
        // Opening the stream truncates the file, so the bad text replaces the table and is not
        // appended to it.
        std::ofstream(c.contaminationTable ? contamination : segments) << c.text;
        r = filter({}, {"--contamination", contamination, "--tumor_segments", segments}, tmp_.file("bad.vcf.gz"));
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Both tables are rewritten after each case, so that one case's bad text cannot cause the
        // next one's failure.
        std::ofstream(contamination) << "sample\tcontamination\terror\nT\t0.4\t0.01\n";
        std::ofstream(segments) << "#<METADATA>SAMPLE=T\n";
    }
}

} // namespace
