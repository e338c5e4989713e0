// ApplyVarCal end to end on the simulated calls of support/varcal_fixture.sh
// (made once per build tree) and VarCal's models of them: the SNP model by
// sensitivity 99, the INDEL model by cutoff 0, over the calls with LowQual
// set by bcftools filter. The output is checked against the input, the recal
// VCFs and the tranches with bcftools and tabix as peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

// One VarCal run. varType is passed as the option value and also begins the names of the files the
// run writes.
struct Model {
    const char* varType;
    std::vector<std::string> annotations;
};
const Model kSnp = {"SNP", {"DP", "MQ", "VDB", "SGB", "RPBZ"}};
const Model kIndel = {"INDEL", {"DP", "MQ", "VDB", "IDV", "IMF"}};

// Empty fields are kept: "a,,b" gives three parts, a trailing separator adds an empty last part,
// and an empty text gives one empty string.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

// 2 when an ALT allele has another length than REF, 1 for other differing
// alleles, 0 when none differs.
int typeOf(const std::string& ref, const std::string& alt)
{
    int type = 0;
    // The order of the alleles does not matter, since std::max keeps a 2 once it is found. For REF
    // A, both "C,AT" and "AT,C" give 2.
    for (const std::string& a : split(alt, ','))
        if (!a.empty() && a != ref)
            type = a.size() != ref.size() ? 2 : std::max(type, 1);
    return type;
}

// The comparison includes the "=", so asking for DP does not match an entry such as DPX=1. A flag
// without a value and an absent key both give an empty string.
std::string infoValue(const std::string& info, const std::string& key)
{
    for (const std::string& entry : split(info, ';'))
        if (entry.compare(0, key.size() + 1, key + "=") == 0)
            return entry.substr(key.size() + 1);
    return "";
}

// Orders the entries by key and keeps their text: "DP=3;AF=1;DB" becomes "AF=1;DB;DP=3". A flag
// has no "=", so find returns npos and the whole entry serves as its key.
std::string sortedInfo(const std::string& info)
{
    if (info == ".")
        return info;
    std::map<std::string, std::string> entries;
    for (const std::string& e : split(info, ';'))
        entries[e.substr(0, e.find('='))] = e;
    std::string out;
    for (const auto& [key, entry] : entries)
        out += (out.empty() ? "" : ";") + entry;
    return out;
}

// CHROM, POS, REF and ALT of each record line: bcftools rewrites Float values.
std::vector<std::string> sites(const std::string& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(lines))
        if (!line.empty() && line[0] != '#') {
            const std::vector<std::string> f = splitTabs(line);
            out.push_back(f[0] + ":" + f[1] + ":" + f[3] + ":" + f[4]);
        }
    return out;
}

// One row of a tranches file, taken from columns 0, 5 and 6.
struct Tranche {
    double level;
    double minVQSLod;
    std::string name;
};

// The rows of a tranches file at or above the level, in descending order.
std::vector<Tranche> retainedTranches(const std::string& path, double level)
{
    std::vector<Tranche> out;
    for (const std::string& line : splitLines(readFile(path))) {
        // Comment lines and the column title row, which begins with a letter, have to go before
        // std::stod, which throws on text that is not a number.
        if (line.empty() || line[0] == '#' || line[0] == 't')
            continue;
        const std::vector<std::string> f = split(line, ',');
        if (std::stod(f[0]) >= level)
            out.push_back({std::stod(f[0]), std::stod(f[5]), f[6]});
    }
    // The highest level comes first, so the last element is the one nearest the requested level.
    // FilterCountsAreExact indexes the result on that basis.
    std::sort(out.begin(), out.end(), [](const Tranche& a, const Tranche& b) { return a.level > b.level; });
    return out;
}

// The tests share one set of runs through static members. They read out.vcf.gz and in.vcf.gz and
// write their own results under other names, so no test changes what another one reads.
class ApplyVarCalEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder name repeats the two numbers passed to the constructor; change them together
        // so that calls made with different numbers do not share a folder.
        fx_ = new RecalCalls(buildDir() + "/test-fixtures/varcal-300000-11", 300000, 11);
        out_ = new ScratchDir;
        dir_ = new std::string(out_->path());
        // The stamps of the driver and of this program form the key, so a new build of either gets
        // new runs. Inside the callback dir_ points at the folder being filled, because makeRuns
        // finds its paths through file().
        const std::string made =
            madeOnce("apply-varcal-e2e", fileStamp(DRIVER_PATH) + "; " + programStamp(), [](const std::string& dir) {
                *dir_ = dir;
                makeRuns();
            });
        *dir_ = out_->path();
        for (const auto& entry : std::filesystem::directory_iterator(made))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                std::filesystem::copy_file(entry.path(), std::filesystem::path(*dir_) / entry.path().filename());
    }

    // Both models, the input with LowQual filters and the output at 8 threads:
    // made once per build of this program and of the driver, and copied by
    // each test process into its own folder, where the tests add files.
    static void makeRuns()
    {
        // The recal and tranches files are named after varType, and apply() looks them up under
        // those same names.
        for (const Model* m : {&kSnp, &kIndel}) {
            std::vector<std::string> argv = {
                DRIVER_PATH, "-r", fx_->ref, "-t", "8", "--algo", "VarCal", "--vcf", fx_->calls, "--var_type",
                m->varType, "--max_mq", "60", "--resource", fx_->truth, "--resource_param",
                "truth,known=false,training=true,truth=true,prior=15", "--resource", fx_->known, "--resource_param",
                "known,known=true,training=false,truth=false,prior=2", "--tranches_file",
                file(std::string(m->varType) + ".tranches")};
            // Every annotation needs its own --annotation option, and the output path has to be
            // the last argument.
            for (const std::string& a : m->annotations) {
                argv.push_back("--annotation");
                argv.push_back(a);
            }
            argv.push_back(file(std::string(m->varType) + ".recal.vcf.gz"));
            const CommandResult r = runCommand(argv);
            // Throwing ends the set-up here; a test expectation would let the later steps go on to
            // read files that the failed run never finished.
            if (r.status != 0)
                throw std::runtime_error("VarCal failed: " + r.err);
        }
        // Records with QUAL below 20 get LowQual and the others PASS. This split decides which
        // records recalibrated() accepts.
        mustRun({"/usr/bin/bcftools", "filter", "-s", "LowQual", "-e", "QUAL<20", "-Oz", "-o", file("in.vcf.gz"),
                 fx_->calls});
        mustRun({"/usr/bin/tabix", "-p", "vcf", file("in.vcf.gz")});
        // Comes last because it reads the filtered input and the model files of both VarCal runs.
        const CommandResult r = apply({"-t", "8"}, {}, file("out.vcf.gz"));
        if (r.status != 0)
            throw std::runtime_error("ApplyVarCal failed: " + r.err);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete out_;
        delete fx_;
    }

    // The path follows dir_ at the time of the call: the shared folder while makeRuns is running,
    // the process's own scratch folder in the tests.
    static std::string file(const std::string& name) { return *dir_ + "/" + name; }

    // Driver options go before --algo, stage options after both models, and the output path last.
    // The exit status is handed back unchecked, so the caller has to test it.
    static CommandResult apply(const std::vector<std::string>& driver, const std::vector<std::string>& stage,
                               const std::string& output)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx_->ref};
        argv.insert(argv.end(), driver.begin(), driver.end());
        const std::vector<std::string> models = {
            "--algo", "ApplyVarCal", "--vcf", file("in.vcf.gz"), "--vqsr_model",
            "var_type=SNP,recal=" + file("SNP.recal.vcf.gz") + ",tranches_file=" + file("SNP.tranches") +
                ",sensitivity=99",
            "--vqsr_model",
            "var_type=INDEL,recal=" + file("INDEL.recal.vcf.gz") + ",tranches_file=" + file("INDEL.tranches") +
                ",vqslod_cutoff=0"};
        argv.insert(argv.end(), models.begin(), models.end());
        argv.insert(argv.end(), stage.begin(), stage.end());
        argv.push_back(output);
        return runCommand(argv);
    }

    // Pairs of input and output records, in order.
    static std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> records(const std::string& out)
    {
        // Pairing is by position, which holds only if the output keeps every input record in
        // order. A difference in count is reported, and the loop then stops at the shorter list.
        const std::vector<std::string> in = splitLines(dataLines(vcfText(file("in.vcf.gz"))));
        const std::vector<std::string> lines = splitLines(dataLines(vcfText(out)));
        EXPECT_EQ(in.size(), lines.size());
        std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs;
        for (size_t i = 0; i < in.size() && i < lines.size(); ++i)
            pairs.emplace_back(splitTabs(in[i]), splitTabs(lines[i]));
        return pairs;
    }

    // Expects the fields of an input record, not an output one, since the run rewrites FILTER.
    // Column 6 is FILTER, and both "." and PASS mean that no filter was set.
    static bool recalibrated(const std::vector<std::string>& input)
    {
        return input[6] == "." || input[6] == "PASS";
    }

    // Static, because gtest constructs a new fixture object for each test while these have to last
    // for the whole suite.
    static RecalCalls* fx_;
    static ScratchDir* out_;
    static std::string* dir_;   // where the runs write
};

RecalCalls* ApplyVarCalEndToEnd::fx_ = nullptr;
ScratchDir* ApplyVarCalEndToEnd::out_ = nullptr;
std::string* ApplyVarCalEndToEnd::dir_ = nullptr;

// Under ctest a setup test makes the runs before the tests below; run alone,
// the first of them does.
TEST_F(ApplyVarCalEndToEnd, SharedRunsAreMade) { EXPECT_FALSE(vcfText(file("out.vcf.gz")).empty()); }

TEST_F(ApplyVarCalEndToEnd, PeersReadTheOutput)
{
    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", file("out.vcf.gz")});
    ASSERT_EQ(view.status, 0) << view.err;
    // bcftools can print warnings about a header or record and still exit with 0, so its error
    // output has to be empty too.
    EXPECT_EQ(view.err, "");
    EXPECT_GT(splitLines(dataLines(view.out)).size(), 300u);
}

TEST_F(ApplyVarCalEndToEnd, OnlyFilterAndInfoChange)
{
    int lowQual = 0;
    for (const auto& [in, out] : records(file("out.vcf.gz"))) {
        ASSERT_EQ(in.size(), out.size());
        // Columns 6 and 7 are FILTER and INFO; all others must match as text.
        for (size_t c = 0; c < in.size(); ++c)
            if (c != 6 && c != 7) {
                EXPECT_EQ(in[c], out[c]) << in[0] << ":" << in[1] << " column " << c;
            }
        // A record filtered on input keeps its FILTER and gains no INFO entry, but its entries
        // come out ordered by key, hence sortedInfo on the expected side.
        if (!recalibrated(in)) {
            ++lowQual;
            EXPECT_EQ(out[6], in[6]);
            EXPECT_EQ(out[7], sortedInfo(in[7]));
        }
    }
    // Guards against a pass in which no filtered record was ever compared.
    EXPECT_GT(lowQual, 10);
}

// The VQSLOD of every recalibrated record as bcftools reads it, against the
// recal VCF's at the same site and REF length.
TEST_F(ApplyVarCalEndToEnd, VqslodOfTheRecalVcf)
{
    // Indexed by the result of typeOf, so element 0 stays empty. The keys are start and END as
    // text.
    std::map<std::pair<std::string, std::string>, std::string> recal[3];
    for (int type : {1, 2}) {
        const std::string path = file(type == 1 ? "SNP.recal.vcf.gz" : "INDEL.recal.vcf.gz");
        const CommandResult q =
            runCommand({"/usr/bin/bcftools", "query", "-f", "%POS\t%INFO/END\t%INFO/VQSLOD\n", path});
        ASSERT_EQ(q.status, 0) << q.err;
        for (const std::string& line : splitLines(q.out))
            if (!line.empty()) {
                const std::vector<std::string> f = splitTabs(line);
                recal[type][{f[0], f[1]}] = f[2];
            }
    }
    // Reading VQSLOD with the same bcftools query on both sides gives both the same number
    // formatting, so the values can be compared as strings.
    const CommandResult q = runCommand(
        {"/usr/bin/bcftools", "query", "-f", "%POS\t%REF\t%ALT\t%FILTER\t%INFO/VQSLOD\n", file("out.vcf.gz")});
    ASSERT_EQ(q.status, 0) << q.err;
    const auto pairs = records(file("out.vcf.gz"));
    const std::vector<std::string> lines = splitLines(q.out);
    // The loop joins the two lists by index: the query supplies the output's values, while pairs
    // supplies the input FILTER that the output no longer shows.
    ASSERT_EQ(lines.size(), pairs.size());
    int checked = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        const int type = typeOf(f[1], f[2]);
        if (!recalibrated(pairs[i].first) || type == 0)
            continue;
        // END is the last reference base covered: a record at 100 with REF ACG ends at 102.
        const std::string end = std::to_string(std::stoul(f[0]) + f[1].size() - 1);
        auto it = recal[type].find({f[0], end});
        ASSERT_NE(it, recal[type].end()) << lines[i];
        EXPECT_EQ(f[4], it->second) << lines[i];
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

TEST_F(ApplyVarCalEndToEnd, FilterCountsAreExact)
{
    const std::vector<Tranche> t = retainedTranches(file("SNP.tranches"), 99);
    // Fatal, because the code below indexes t[0] to t[2].
    ASSERT_EQ(t.size(), 3u);
    std::map<std::string, int> want, got;
    int lowVqslod = 0, indelLow = 0;
    for (const auto& [in, out] : records(file("out.vcf.gz"))) {
        const int type = typeOf(in[3], in[4]);
        if (!recalibrated(in) || type == 0)
            continue;
        const double x = std::strtod(infoValue(out[7], "VQSLOD").c_str(), nullptr);
        // The INDEL model uses a cutoff of 0 instead of tranches, so a negative VQSLOD must match
        // LOW_VQSLOD one for one.
        if (type == 2) {
            indelLow += x < 0 ? 1 : 0;
            lowVqslod += out[6] == "LOW_VQSLOD" ? 1 : 0;
            continue;
        }
        // Thresholds are tried from the strictest, t[2], to the loosest, t[0]. If t[2], t[1] and
        // t[0] had minimums 2, 0 and -3, a VQSLOD of -1 would take the name of t[0], and -4 that
        // name with a "+".
        std::string band = t[0].name + "+";
        if (x >= t[2].minVQSLod)
            band = "PASS";
        else if (x >= t[1].minVQSLod)
            band = t[1].name;
        else if (x >= t[0].minVQSLod)
            band = t[0].name;
        ++want[band];
        ++got[out[6]];
    }
    // Comparing whole maps also catches a filter name that was not expected. It has to come before
    // the lookups below, since operator[] adds absent names to want with a count of 0.
    EXPECT_EQ(got, want);
    EXPECT_GT(want["PASS"], 100);
    EXPECT_GT(want[t[1].name] + want[t[0].name], 0);
    EXPECT_EQ(lowVqslod, indelLow);
    EXPECT_GT(indelLow, 0);

    // bcftools' count of the same: its Float values are single precision, so
    // the threshold sits half a printed unit below the tranche's.
    const std::string x = std::to_string(t[2].minVQSLod - 0.00005);
    // Leaving out indels and LowQual records restricts the count to the records that the loop
    // above put in want.
    const CommandResult pass =
        runCommand({"/usr/bin/bcftools", "view", "-H", "-V", "indels", "-i",
                    "INFO/VQSLOD>=" + x + " && FILTER!~\"LowQual\"", file("out.vcf.gz")});
    ASSERT_EQ(pass.status, 0) << pass.err;
    EXPECT_EQ((int)splitLines(pass.out).size(), want["PASS"]);
}

// With LowQual ignored, those records are recalibrated too and the chosen
// value follows LowQual.
TEST_F(ApplyVarCalEndToEnd, IgnoredLowQualIsRecalibrated)
{
    // Reads the same in.vcf.gz as the shared run, so plain[i] and ignored[i] describe the same
    // input record.
    const CommandResult r = apply({}, {"--ignore_input_filters", "LowQual"}, file("ignored.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto plain = records(file("out.vcf.gz"));
    const auto ignored = records(file("ignored.vcf.gz"));
    ASSERT_EQ(plain.size(), ignored.size());
    int appended = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        const std::vector<std::string>& in = plain[i].first;
        const std::vector<std::string>& out = ignored[i].second;
        // Ignoring LowQual must not affect records that were already recalibrated, nor those
        // without a differing allele: their lines equal the plain run's in full.
        if (recalibrated(in) || typeOf(in[3], in[4]) == 0) {
            EXPECT_EQ(out, plain[i].second);
            continue;
        }
        // rfind with position 0 can match only at the start, so this tests for a prefix: LowQual
        // stays first and another value follows it.
        ASSERT_EQ(out[6].rfind("LowQual;", 0), 0u) << out[6];
        EXPECT_NE(infoValue(out[7], "VQSLOD"), "");
        ++appended;
    }
    EXPECT_GT(appended, 10);
}

TEST_F(ApplyVarCalEndToEnd, TabixAndIntervalsAgreeWithBcftools)
{
    const std::string out = file("out.vcf.gz");
    // One region begins at the start of the contig and the other in the middle, so the index is
    // also tested on a seek into the file.
    for (const std::string& region : {fx_->contig + ":1-40000", fx_->contig + ":123456-234567"}) {
        const CommandResult tabix = runCommand({"/usr/bin/tabix", out, region});
        const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "--no-version", "-H", "-r", region, out});
        ASSERT_EQ(tabix.status, 0) << tabix.err;
        EXPECT_EQ(sites(tabix.out), sites(view.out)) << region;
        EXPECT_FALSE(tabix.out.empty());
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // apply reads it. BED starts count from 0 and ends are exclusive: the first row covers
    // positions 1001 to 20000. The .bed ending is what makes bcftools read it that way.
    std::ofstream(file("t.bed")) << fx_->contig << "\t1000\t20000\n"
                                 << fx_->contig << "\t150000\t150500\n"
                                 << fx_->contig << "\t200000\t260000\n";
    const CommandResult r = apply({"-t", "8", "--interval", file("t.bed")}, {}, file("bed.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    const CommandResult targets =
        runCommand({"/usr/bin/bcftools", "view", "--no-version", "-H", "-T", file("t.bed"), out});
    ASSERT_EQ(targets.status, 0) << targets.err;
    const std::string bed = dataLines(vcfText(file("bed.vcf.gz")));
    EXPECT_EQ(sites(bed), sites(targets.out));
    EXPECT_GT(splitLines(targets.out).size(), 50u);
    // The same lines as the whole run's, in its order.
    const std::vector<std::string> all = splitLines(dataLines(vcfText(out)));
    // The index only moves forward, so a line that is out of order is not found again and the
    // search runs to the end of the list, which fails the assertion.
    size_t at = 0;
    for (const std::string& line : splitLines(bed)) {
        while (at < all.size() && all[at] != line)
            ++at;
        ASSERT_LT(at, all.size()) << line;
    }
}

// Split multi-allelic calls: the records of one site share its start and
// END, so the recal VCF holds one record per allele there, in the calls'
// order. Each record must get its own VQSLOD, not its first sibling's.
TEST_F(ApplyVarCalEndToEnd, SplitRecordsTakeTheirOwnRecalRecords)
{
    const std::string split = file("split.vcf.gz");
    // Splitting turns a record A to C,G into two, A to C and A to G, with the same start and END.
    // The local string named split hides the function of that name within this test.
    mustRun({"/usr/bin/bcftools", "norm", "-m", "-any", "-Oz", "-o", split, fx_->calls});
    mustRun({"/usr/bin/tabix", "-p", "vcf", split});
    std::vector<std::string> argv = {DRIVER_PATH, "-r", fx_->ref, "--algo", "VarCal", "--vcf", split, "--max_mq",
                                     "60", "--resource", fx_->truth, "--resource_param",
                                     "truth,known=false,training=true,truth=true,prior=15", "--tranches_file",
                                     file("split.tranches")};
    for (const std::string& a : kSnp.annotations) {
        argv.push_back("--annotation");
        argv.push_back(a);
    }
    argv.push_back(file("split.recal.vcf.gz"));
    CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // Here the recal file, tranches file and sensitivity are given as separate options, where
    // apply() uses --vqsr_model.
    r = runCommand({DRIVER_PATH, "-r", fx_->ref, "-t", "8", "--algo", "ApplyVarCal", "--vcf", split, "--recal",
                    file("split.recal.vcf.gz"), "--tranches_file", file("split.tranches"), "--sensitivity", "99",
                    file("split.out.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;

    // (start, END, VQSLOD) of the recal records, in order.
    std::vector<std::vector<std::string>> recal;
    for (const std::string& line : splitLines(dataLines(vcfText(file("split.recal.vcf.gz"))))) {
        const std::vector<std::string> f = splitTabs(line);
        recal.push_back({f[1], infoValue(f[7], "END"), infoValue(f[7], "VQSLOD")});
    }
    int siblingsDiffer = 0;
    // Counts neighbours with the same start and END but different VQSLOD. Only such pairs can show
    // a record taking its sibling's value, so the test needs enough of them.
    for (size_t i = 1; i < recal.size(); ++i)
        if (recal[i][0] == recal[i - 1][0] && recal[i][1] == recal[i - 1][1] && recal[i][2] != recal[i - 1][2])
            ++siblingsDiffer;
    EXPECT_GT(siblingsDiffer, 20);
    // Walks the recal records in step with the output records of type 1; others are skipped
    // without moving k. The final check makes sure that no recal record is left over.
    size_t k = 0;
    for (const std::string& line : splitLines(dataLines(vcfText(file("split.out.vcf.gz"))))) {
        const std::vector<std::string> f = splitTabs(line);
        if (typeOf(f[3], f[4]) != 1)
            continue;
        ASSERT_LT(k, recal.size()) << line;
        EXPECT_EQ(f[1], recal[k][0]) << line;
        EXPECT_EQ(infoValue(f[7], "VQSLOD"), recal[k][2]) << line;
        ++k;
    }
    EXPECT_EQ(k, recal.size());
}

// The shared run used 8 threads and no --traverse_param, so three settings are compared. The
// recorded command line differs between them and is removed before the texts are compared, headers
// included.
TEST_F(ApplyVarCalEndToEnd, SameOutputForAnyThreadsAndShards)
{
    const std::string whole = withoutCommandLine(vcfText(file("out.vcf.gz")));
    for (const auto& [name, options] :
         {std::pair<std::string, std::vector<std::string>>{"t1", {"-t", "1", "--traverse_param", "1000000/1000"}},
          {"t8", {"-t", "8", "--traverse_param", "100000/1000"}}}) {
        const CommandResult r = apply(options, {}, file(name + ".vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(withoutCommandLine(vcfText(file(name + ".vcf.gz"))), whole) << name;
    }
}

} // namespace
