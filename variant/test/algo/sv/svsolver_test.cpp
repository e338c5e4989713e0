// SVSolver: its options and refusals, the IUPAC complement, the repeat test
// and the CIGAR offsets as tables, then the driver on hand-made breakends
// (svsolver_cases.py: every line of the output pinned, the candidate dump,
// min_match) and on planted pairs (the same bytes with no pool, one thread
// and eight, in three chunks).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/SVSolver.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "support/DriverRunsOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

// The trailing slash matters: script names are appended to this path as they stand.
const std::string kScripts = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/sv/";
const char* kPython = "/usr/bin/python3";

// Any failure of stat counts as absent, not only a missing file. RefusalsLeaveNoOutput uses this
// to show that a refused run left nothing behind.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The first list is taken by value, so the caller's copy stays as it was. Tests use this to put
// options after base() and the output path last, as in with(base(), {"--min_match", "19", out}).
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lines of stderr that are candidate dumps (they start with a number).
std::vector<std::string> dumpLines(const std::string& err)
{
    std::vector<std::string> out;
    // The cast is needed because isdigit is undefined for a negative char. Progress and timing
    // lines on stderr start with a letter and drop out here, so dumps from runs with different
    // timings can be compared.
    for (const std::string& l : splitLines(err))
        if (!l.empty() && (isdigit((unsigned char)l[0]) || l[0] == '-'))
            out.push_back(l);
    return out;
}

// The data line of the output at contig:pos, "" when absent.
std::string lineAt(const std::string& text, const std::string& contig, const std::string& pos)
{
    // rfind with position 0 is a prefix test. The tab after each field makes the match exact: chr1
    // does not match chr11, and 500 does not match 5001. When several records share a position,
    // the first one is returned.
    for (const std::string& l : splitLines(dataLines(text)))
        if (l.rfind(contig + "\t" + pos + "\t", 0) == 0)
            return l;
    return "";
}

// CHROM to ALT of each line: bcftools rewrites the numbers of INFO.
std::string siteColumns(const std::string& text)
{
    std::string out;
    for (const std::string& l : splitLines(text)) {
        const std::vector<std::string> f = splitTabs(l);
        // The fifth column is the one that ends the row, so a line with fewer than five columns
        // would run into the next one.
        for (size_t c = 0; c < 5 && c < f.size(); ++c)
            out += f[c] + (c < 4 ? "\t" : "\n");
    }
    return out;
}

// tabix with our index gives the records of bcftools view -r.
void expectIndexAnswers(const std::string& vcf, const std::vector<std::string>& regions)
{
    // The two tools are compared per region, and the last check rejects an empty answer, since two
    // empty results would also be equal. An ASSERT that fails here leaves only this helper; the
    // calling test goes on.
    for (const std::string& region : regions) {
        const CommandResult t = runCommand({"/usr/bin/tabix", vcf, region});
        const CommandResult b = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", region, vcf});
        ASSERT_EQ(t.status, 0) << t.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(siteColumns(t.out), siteColumns(b.out)) << region;
        EXPECT_FALSE(t.out.empty()) << region;
    }
}

TEST(SVSolverSequence, ReverseComplementFollowsTheIupacTable)
{
    // The input is reversed, complemented and raised to upper case: acgtn reads ntgca backwards
    // and becomes NACGT. S and W are their own complements, '=' stays as it is, and characters
    // outside the code, such as '.', 'x', '*' and '-', each become N, so the length is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ACGT", "ACGT"},
        {"acgtn", "NACGT"},
        {"S", "S"},
        {"W", "W"},
        {"MRSVWYHKDB=N", "N=VHMDRWBSYK"},
        {"mrsvwyhkdb", "VHMDRWBSYK"},
        {".x*-", "NNNN"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SVSolver::reverseComplement(in), out) << in;
}

TEST(SVSolverSequence, RepeatTestLooksAtTheStartOfTheHaplotype)
{
    // The tail starts with C, which breaks each of the repeats placed before it, so the repeated
    // stretch ends exactly where the prefix does. The cases then bracket the limit: 20 A's pass
    // and 19 fail, four copies of the 6-base unit (24 bases) pass and three (18) fail, ten copies
    // of AC (20) pass and nine (18) fail. A run at the far end does not count, and a short or
    // empty haplotype is simply not repetitive.
    const std::string tail = "CTGACCTAGGTCAATCGGAT";
    const std::string unit = "ACGTTG";
    const struct {
        std::string hap;
        bool repetitive;
    } cases[] = {
        {std::string(20, 'A') + tail, true},
        {std::string(19, 'A') + tail, false},
        {unit + unit + unit + unit + tail, true},
        {unit + unit + unit + tail, false},
        {"ACACACACACACACACACAC" + tail, true},
        {"ACACACACACACACACAC" + tail, false},
        {tail + std::string(30, 'A'), false},
        {"AAAAA", false},
        {"", false},
    };
    // The expected values hold for the default parameters; a change of those defaults can move the
    // limits tested here.
    const SVSolver::Param p;
    for (const auto& c : cases)
        EXPECT_EQ(SVSolver::isRepetitive(c.hap, p), c.repetitive) << c.hap;
}

TEST(SVSolverSequence, OffsetWalksTheCigarAwayFromTheJunction)
{
    const struct {
        int side;
        const char* cigar;
        int homology;
        int offset;
    } cases[] = {
        {0, "10M1D15M", 25, 16},  // the deletion counts, the junction's 10M does not
        {1, "10M1D15M", 25, -11}, // walked from the other end
        {1, "30M12S", 4, -4},
        {0, "12S30M", 4, 4},
        {0, "5S2I10M", 1, 0},     // stops inside an insertion: no reference
        {0, "5S2I10M", 3, 1},
        {0, "3S4D10M", 2, 6},
        {0, "5S10M", 20, 10},     // runs out: the whole reference length
        {0, "25M", 5, 0},         // one operation
        {0, "", 5, 0},
        {0, "10M1D1Q", 5, 0},     // does not parse
    };
    for (const auto& c : cases) {
        SVSolver::Breakend b;
        b.side = c.side;
        b.cigar = c.cigar;
        EXPECT_EQ(SVSolver::offset(b, c.homology), c.offset) << c.side << " " << c.cigar << " " << c.homology;
    }
}

// The input is generated once and shared by all tests of the suite, each of which writes its
// outputs into the same directory. A new test therefore needs file names of its own, and must not
// alter ref.fa, cases.vcf.gz or its index.
class SVSolverRun : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite. The directory must exist before
    // file() or base() is used, as both go through dir_.
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir;
        const CommandResult r = runCommand({kPython, kScripts + "svsolver_cases.py", dir_->path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    // The command stops after the input VCF, with no output path. Callers add their options and
    // then the output, which the driver takes as the last argument; run as it stands, this command
    // is refused for the missing output file.
    static std::vector<std::string> base()
    {
        return {DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf", file("cases.vcf.gz")};
    }
    static ScratchDir* dir_;
};

ScratchDir* SVSolverRun::dir_ = nullptr;

TEST_F(SVSolverRun, EveryRecordIsWrittenAsExpected)
{
    const std::string out = file("out.vcf.gz");
    const CommandResult r = runCommand(with(base(), {out}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = vcfText(out);
    const std::vector<std::string> got = splitLines(dataLines(text));
    const std::vector<std::string> want = splitLines(readFile(file("expected.tsv")));
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "record " << i;
    // Both keys that the solver adds to INFO must be declared in the header. BNDOVL has Number=A,
    // one value for each ALT allele, so a record with two alleles carries two values;
    // PeersReadTheOutput checks this by counting commas.
    EXPECT_NE(text.find("##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for "
                        "imprecise variants\">\n"),
              std::string::npos);
    EXPECT_NE(text.find("##INFO=<ID=BNDOVL,Number=A,Type=Integer,Description=\"Overlapped bases between breakend "
                        "mates\">\n"),
              std::string::npos);
    // Our index answers like a region query of bcftools (chr1:700 has no
    // sample columns, which bcftools refuses to write).
    expectIndexAnswers(out, {"chr1:13000-16001", "chr2:10001-10900", "chr1:900-3600"});
}

TEST_F(SVSolverRun, EveryCandidateIsDumpedInAssignmentOrder)
{
    // The dump option is a plain switch: the path after it is the output VCF, and the dump itself
    // goes to stderr.
    const CommandResult r = runCommand(with(base(), {"--dump_matches", file("dump.vcf")}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Rows run from the largest overlap, in the first column, to the smallest, and equal overlaps
    // follow the order of the first breakend and then of the second: the two rows of 40 are
    // chr1:11001 and then chr1:23001. The rows are candidates, so a breakend may appear in
    // several: chr1:11001 is listed with chr2:10001, chr2:10501 and chr2:10801.
    const std::vector<std::string> want = {
        "46\t-4\tchr1:3001:R\t4\tchr2:4001:L\t4",
        "40\t0\tchr1:11001:R\t4\tchr2:10001:L\t4",
        "40\t40\tchr1:23001:R\t4\tchr2:18001:L\t4",
        "35\t0\tchr1:12001:R\t4\tchr2:10001:L\t4",
        "30\t0\tchr1:11001:R\t4\tchr2:10501:L\t4",
        "30\t30\tchr1:17001:R\t2\tchr2:12001:L\t4",
        "28\t0\tchr1:11001:R\t4\tchr2:10801:L\t4",
        "28\t4\tchr1:16001:R\t4\tchr1:16001:R\t4",
        "25\t25\tchr1:1001:R\t4\tchr2:2001:L\t4",
        "25\t25\tchr1:7001:R\t4\tchr2:8001:L\t4",
        "25\t50\tchr1:7001:R\t4\tchr2:8001:L\t4",
        "25\t0\tchr1:12001:R\t4\tchr2:10501:L\t4",
        "25\t25\tchr1:19001:R\t4\tchr2:14001:L\t4",
        "25\t25\tchr1:20001:R\t4\tchr2:15001:L\t4",
        "24\t0\tchr1:14001:L\t4\tchr1:14002:R\t4",
        "24\t0\tchr1:15001:R\t4\tchr1:15001:R\t4",
        "23\t-4\tchr1:3501:R\t4\tchr2:4501:L\t4",
        "23\t0\tchr1:12001:R\t4\tchr2:10801:L\t4",
    };
    EXPECT_EQ(dumpLines(r.err), want);
    // The dump changes nothing in the output.
    ASSERT_EQ(runCommand(with(base(), {file("plain.vcf")})).status, 0);
    // The names end in .vcf, so the files are plain text and are compared whole, header included.
    EXPECT_EQ(readFile(file("dump.vcf")), readFile(file("plain.vcf")));
}

TEST_F(SVSolverRun, MinMatchBoundsTheOverlap)
{
    // The 19-base pair is left alone with the default 20 and solved with 19.
    const CommandResult r = runCommand(with(base(), {"--min_match", "19", file("19.vcf")}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = vcfText(file("19.vcf"));
    const std::vector<std::string> a = splitTabs(lineAt(text, "chr1", "5001"));
    const std::vector<std::string> b = splitTabs(lineAt(text, "chr2", "6001"));
    // lineAt gives an empty string when the record is missing, so the column count is checked
    // before ALT (index 4) and INFO (index 7) are read.
    ASSERT_GE(a.size(), 8u);
    ASSERT_GE(b.size(), 8u);
    // The two alleles describe one adjacency from both ends: A at chr1:5001 is followed by the
    // sequence from chr2:6001 rightwards, and T at chr2:6001 is preceded by the sequence that ends
    // at chr1:5001.
    EXPECT_EQ(a[4], "A[chr2:6001[");
    EXPECT_EQ(b[4], "]chr1:5001]T");
    // ";BNDOVL=19" is ten characters long, so this checks that the key is the last one in INFO.
    // The column must hold at least ten characters, because the subtraction is unsigned.
    EXPECT_EQ(a[7].substr(a[7].size() - 10), ";BNDOVL=19");
    EXPECT_EQ(b[7].substr(b[7].size() - 10), ";BNDOVL=19");
}

TEST_F(SVSolverRun, RefusalsLeaveNoOutput)
{
    // All cases share one output name, so a file left by any refused run also shows up in the
    // cases after it.
    const std::string out = file("refused.vcf.gz");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a driver run reads it.
    std::ofstream(file("garbage.vcf.gz")) << "this is not a VCF\n";
    // A copy of the input without its index.
    ASSERT_EQ(runCommand({"/usr/bin/cp", file("cases.vcf.gz"), file("noindex.vcf.gz")}).status, 0);
    // Messages are matched as substrings, so for unreadable inputs it is enough that stderr names
    // the file. The numeric cases aim at lenient parsing: "3oo" would pass as 3 if parsing stopped
    // at the first bad character, and 4294967296 is 2^32, which would become 0 if cut to 32 bits.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf", file("cases.vcf.gz"), "--bogus", out},
         "Error: SVSolver: unknown option"},
        {{DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf", file("cases.vcf.gz")},
         "Error: SVSolver: missing output file"},
        {{DRIVER_PATH, "--algo", "SVSolver", "--vcf", file("cases.vcf.gz"), out}, "Error: SVSolver: Missing reference"},
        {{DRIVER_PATH, "-r", file("ref.fa"), "--shard", "chr1:1-1000", "--algo", "SVSolver", "--vcf",
          file("cases.vcf.gz"), out},
         "Algo SVSolver does not support sharded traversal mode"},
        {{DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", out}, "Error: SVSolver: missing input VCF (--vcf)"},
        {{DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf", file("absent.vcf.gz"), out},
         "absent.vcf.gz"},
        {{DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf", file("garbage.vcf.gz"), out},
         "garbage.vcf.gz"},
        {{DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf", file("noindex.vcf.gz"), out},
         "noindex.vcf.gz"},
        {with(base(), {"--min_match", "-1", out}), "Error: SVSolver: invalid min_match -1"},
        {with(base(), {"--min_match", "0", out}), "Error: SVSolver: invalid min_match 0"},
        {with(base(), {"--min_match", "3oo", out}), "Error: SVSolver: invalid min_match 3oo"},
        {with(base(), {"--min_support", "-2", out}), "Error: SVSolver: invalid min_support -2"},
        {with(base(), {"--max_insertion", "-1", out}), "Error: SVSolver: invalid max_insertion -1"},
        {with(base(), {"--max_overlap", "x", out}), "Error: SVSolver: invalid max_overlap x"},
        {with(base(), {"--max_overlap", "4294967296", out}), "Error: SVSolver: invalid max_overlap 4294967296"},
    };
    for (const auto& c : cases) {
        const CommandResult r = runCommand(c.args);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Neither the VCF nor its index may exist: an index without its file would mislead later
        // readers as much as a partial output.
        EXPECT_FALSE(exists(out)) << c.message;
        EXPECT_FALSE(exists(out + ".tbi")) << c.message;
    }
}

// A mated-breakend allele must name a place of the reference: a record
// whose mate is malformed is refused by its line, anything else is copied.
TEST_F(SVSolverRun, MalformedMatesAreRefusedByTheirLine)
{
    // A header of 4 lines, then two good records: the case is line 7.
    auto write = [&](const std::string& name, const std::string& alt) {
        const std::string vcf = file(name + ".vcf");
        std::ofstream(vcf) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=30000>\n"
                              "##contig=<ID=chr2,length=20000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                              "chr1\t100\t.\tA\tA[chr2:5[\t50\tPASS\tSVTYPE=BND\n"
                              "chr1\t200\t.\tC\tC.\t50\tPASS\tSVTYPE=BND\n"
                              "chr1\t200\t.\tC\t"
                           << alt << "\t50\tPASS\tSVTYPE=BND\n";
        // bgzip turns name.vcf into name.vcf.gz. Each case reuses the name "mate", so -f is needed
        // to replace the file of the case before it, and tabix needs it for the old index.
        mustRun({"/usr/bin/bgzip", "-f", vcf});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", vcf + ".gz"});
        return vcf + ".gz";
    };
    // The order in which an allele is checked shows in the table: for chrZ:abc the unknown contig
    // is reported, not the bad position. "-5" is a number that lies outside the contig, while "+5"
    // is not taken as a number. The twenty-digit position exceeds 64 bits and must still be
    // reported as outside the contig, with its digits unchanged.
    const struct {
        std::string alt, fault;
    } refused[] = {
        {"N[chrZ:abc[", "contig 'chrZ' is not in the reference"},
        {"N[chrZ:100[", "contig 'chrZ' is not in the reference"},
        {"N[chr1:abc[", "position 'abc' is not a number"},
        {"N[chr1:[", "position '' is not a number"},
        {"N[chr1:+5[", "position '+5' is not a number"},
        {"N[chr1:5x[", "position '5x' is not a number"},
        {"N[chr1:0[", "position 0 is outside chr1 (1 to 30000)"},
        {"N[chr1:-5[", "position -5 is outside chr1 (1 to 30000)"},
        {"N[chr1:30001[", "position 30001 is outside chr1 (1 to 30000)"},
        {"]chr2:20001]N", "position 20001 is outside chr2 (1 to 20000)"},
        {"N[chr1:99999999999999999999[", "position 99999999999999999999 is outside chr1 (1 to 30000)"},
        {"N[:100[", "an empty contig"},
        {"N[chr1100[", "no contig:position"},
        {"N[chr1:100", "a bracket without its pair"},
        {"Nchr1:100[", "a bracket without its pair"},
        {"N[chr1:100]", "a bracket without its pair"},
        {"N[chr1:100[A", "text after the closing bracket"},
        {"N[chr1]:100[", "brackets of both kinds"},
        {"[chr1:100[", "no reference base"},
        {"]chr1:100]", "no reference base"},
        {"1[chr1:100[", "'1' are not bases"},
        // A good allele does not excuse a bad one beside it.
        {"C.,C]chr2:7]x", "text after the closing bracket"},
    };
    const std::string out = file("mated.vcf.gz");
    for (const auto& c : refused) {
        const CommandResult r = runCommand({DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf",
                                            write("mate", c.alt), out});
        EXPECT_EQ(r.status, 1) << c.alt << "\n" << r.err;
        // Takes the text after the first comma, which is the allele the message must quote.
        // Without a comma, find returns npos, and adding 1 wraps to 0, so the whole ALT is used.
        // For "C.,C]chr2:7]x" this gives "C]chr2:7]x".
        const std::string alt = c.alt.substr(c.alt.find(',') + 1);
        // The whole message is matched up to its newline, so the allele, the reason, the file and
        // the line number are all pinned.
        EXPECT_NE(r.err.find("Error: SVSolver: invalid breakend ALT '" + alt + "' (" + c.fault + ") in file " +
                             file("mate.vcf.gz") + " at line 7\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(out)) << c.alt;
    }
    // Mates at the contigs' ends, on either side, with inserted bases and a
    // lower-case base, pass through unchanged.
    for (const char* alt : {"N[chr1:30000[", "]chr2:1]N", "[chr2:20000[ACG", "acgT]chr1:1]", "G]chr2:7],<DEL>"}) {
        const CommandResult r = runCommand({DRIVER_PATH, "-r", file("ref.fa"), "--algo", "SVSolver", "--vcf",
                                            write("good", alt), out});
        ASSERT_EQ(r.status, 0) << alt << "\n" << r.err;
        // Only data lines are compared with the input, because the solver declares its own INFO
        // keys in the output's header. The unpaired "C." record must come through unchanged as
        // well.
        EXPECT_EQ(dataLines(vcfText(out)), dataLines(vcfText(file("good.vcf.gz")))) << alt;
    }
}

TEST_F(SVSolverRun, HelpListsOnlyTheInput)
{
    const CommandResult r = runCommand({DRIVER_PATH, "--help", "algo", "SVSolver"});
    EXPECT_EQ(r.status, 0);
    // The text may come on either stream; the test does not pin which.
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("Usage for SVSolver:\n  driver -r reference.fasta [driver_options] \\\n         --algo SVSolver "
                       "[algo_options] output.vcf[.gz]\n\nOptions for SVSolver:\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("--vcf"), std::string::npos);
    // These options are accepted by the driver, as other tests here use them, but the help must
    // leave them out.
    for (const char* hidden : {"min_support", "min_match", "max_insertion", "max_overlap", "dump_matches"})
        EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
}

// 250 planted breakends: three chunks of 100, 100 and 50 on a pool.
class SVSolverThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir;
        const CommandResult r =
            runCommand({kPython, kScripts + "svsolver_plant.py", dir_->path(), "250", "11", "20000"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static ScratchDir* dir_;
};

ScratchDir* SVSolverThreads::dir_ = nullptr;

TEST_F(SVSolverThreads, OutputAndDumpDoNotDependOnThePool)
{
    const std::string ref = dir_->file("ref.fa"), calls = dir_->file("calls.vcf.gz");
    // runs[0] is the run with one thread and runs[1] the run with eight. The checks below rely on
    // that order.
    std::vector<CommandResult> runs;
    for (const char* t : {"1", "8"})
        runs.push_back(runCommand({DRIVER_PATH, "-t", t, "-r", ref, "--algo", "SVSolver", "--vcf", calls,
                                   "--dump_matches", dir_->file(std::string("t") + t + ".vcf.gz")}));
    for (const CommandResult& r : runs)
        ASSERT_EQ(r.status, 0) << r.err;
    // The number of calls shows that the work really was split: 250 breakends in chunks of at most
    // 100 make 3 calls. Without this the comparison could pass with a single chunk.
    EXPECT_NE(runs[1].err.find("svsolver_solve: 3 calls"), std::string::npos) << runs[1].err;
    const std::vector<std::string> dump = dumpLines(runs[1].err);
    // Guards the comparison of dumps, which would also succeed if both were empty.
    EXPECT_GT(dump.size(), 50u);
    EXPECT_EQ(dumpLines(runs[0].err), dump);
    const std::string eight = vcfText(dir_->file("t8.vcf.gz"));
    EXPECT_EQ(vcfText(dir_->file("t1.vcf.gz")), eight);
    EXPECT_GT(splitLines(eight).size(), 250u);

    // The stage on its own thread, without a pool: one chunk.
    FAHandle reference(ref.c_str());
    // Only the reference is set, so the stage finds no thread pool in its context. The context
    // holds a pointer to the handle, which is declared first and so outlives both the context and
    // the stage.
    AlgoContext ctx;
    ctx.reference = &reference;
    const std::string alone = dir_->file("alone.vcf.gz");
    // The list imitates a command line, with the algorithm's name in the place of argv[0]. argv
    // points into these strings, so args must not be changed or resized while the stage uses them.
    std::vector<std::string> args = {"SVSolver", "--vcf", calls, alone};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The closing null pointer follows the convention for argv and is not counted: argc is
    // args.size(), 4.
    argv.push_back(nullptr);
    {
        // The inner scope destroys the stage before its output is read back below.
        SVSolver stage(ctx, (int)args.size(), argv.data());
        stage.done();
        // Read after done(), which leaves breakends and adjacencies filled for the checks that
        // follow.
        EXPECT_EQ(stage.breakends.size(), 250u);
        // Without the seed index every later breakend is searched: the same
        // candidates in the same order.
        std::vector<SVSolver::Adjacency> full;
        // An empty index replaces the one the stage used, and solveChunk then collects candidates
        // over the whole range as a single chunk. Clearing it only after done() keeps
        // stage.adjacencies as the result of the indexed search, to compare against.
        stage.seeds = SVSolver::SeedIndex();
        stage.solveChunk(full, stage.breakends.begin(), stage.breakends.end());
        // Puts the raw candidates into the order of the dump: larger overlap first, then the first
        // breakend, then the second. The sort must be stable, because two candidates may agree in
        // all three, as the two chr1:7001 rows of the expected dump do, and they are compared by
        // index below.
        std::stable_sort(full.begin(), full.end(), [](const SVSolver::Adjacency& x, const SVSolver::Adjacency& y) {
            if (x.overlap != y.overlap)
                return x.overlap > y.overlap;
            // Breakends are compared with < only, so the test is made both ways to find whether
            // they differ before moving on to the second one.
            if (*x.b1 < *y.b1 || *y.b1 < *x.b1)
                return *x.b1 < *y.b1;
            return *x.b2 < *y.b2;
        });
        ASSERT_EQ(full.size(), stage.adjacencies.size());
        ASSERT_FALSE(full.empty());
        for (size_t i = 0; i < full.size(); ++i) {
            const SVSolver::Adjacency &x = full[i], &y = stage.adjacencies[i];
            // b1 and b2 are compared as handles, not by content, so both searches must have paired
            // the very same entries, not just equal ones.
            EXPECT_TRUE(x.overlap == y.overlap && x.homology == y.homology && x.offset1 == y.offset1 &&
                        x.offset2 == y.offset2 && x.b1 == y.b1 && x.b2 == y.b2)
                << i;
        }
    }
    EXPECT_EQ(vcfText(alone), eight);
}

// One end of a novel adjacency: 1-based position, side 1 when the sequence
// leaves the reference after the base ("R").
struct End {
    std::string contig;
    long pos = 0;
    int side = 0;
};

// A mated ALT's mate ("X[c:p[", "]c:p]X", ...); false for any other text.
bool mateOf(const std::string& alt, std::string& contig, long& pos)
{
    // For "A[chr2:6001[" the brackets are at 1 and 11 and the colon at 6, giving contig chr2 and
    // position 6001. The second bracket must be of the same kind as the first. The colon is
    // searched backwards from it, so a contig name that itself contains colons is kept whole. On
    // false, contig and pos are left untouched.
    const size_t open = alt.find_first_of("[]");
    if (open == std::string::npos)
        return false;
    const size_t close = alt.find(alt[open], open + 1);
    const size_t colon = alt.rfind(':', close);
    if (close == std::string::npos || colon == std::string::npos || colon < open)
        return false;
    contig = alt.substr(open + 1, colon - open - 1);
    pos = std::atol(alt.substr(colon + 1, close - colon - 1).c_str());
    return true;
}

// The CIPOS width of an INFO column, 0 without CIPOS.
long ciposWidth(const std::string& info)
{
    const size_t at = info.find("CIPOS=");
    if (at == std::string::npos)
        return 0;
    long lo = 0, hi = 0;
    // "CIPOS=-4,0" gives a width of 4. The caller uses the width as its tolerance, so a record
    // without CIPOS, width 0, demands exact positions.
    std::sscanf(info.c_str() + at, "CIPOS=%ld,%ld", &lo, &hi);
    return hi - lo;
}

// Fixture KT's homozygous structural-variant sample called for breakends by
// Quenlith, then solved (at 8 threads, and again at 1): made once per build
// of the driver (SharedData.MakeSVSolverKtRuns makes them under ctest).
std::string svSolverKtRuns(const KtFixture& fx)
{
    // The first run writes bnd.vcf.gz, which both solver runs take as their input, so it has to
    // come before them in the list.
    std::vector<SharedRun> runs = {{"bnd", {"-t", "8", "-r", fx.ref, "-i", fx.svBam, "--algo", "Quenlith", "--var_type",
                                            "snp,indel,bnd", "{out}/bnd.vcf.gz"}}};
    for (const char* t : {"8", "1"})
        runs.push_back({std::string("s") + t, {"-t", t, "-r", fx.ref, "--algo", "SVSolver", "--vcf", "{out}/bnd.vcf.gz",
                                               std::string("{out}/s") + t + ".vcf.gz"}});
    return driverRunsOnce("svsolver-kt-runs", fx.dir + " " + readFile(fx.dir + "/complete"), DRIVER_PATH, runs);
}

class SVSolverKt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory, size and seed must match those in MakeSVSolverKtRuns, or the runs made
        // there are not the ones these tests look for.
        fx_ = new KtFixture(buildDir() + "/test-fixtures/kt-150000-7", 150000, 7);
        out_ = new std::string(svSolverKtRuns(*fx_));
    }
    static void TearDownTestSuite()
    {
        delete fx_;
        delete out_;
        fx_ = nullptr;
        out_ = nullptr;
    }
    static std::string file(const std::string& name) { return *out_ + "/" + name; }
    static std::string input() { return file("bnd.vcf.gz"); }
    static std::string output() { return file("s8.vcf.gz"); }
    static KtFixture* fx_;
    static std::string* out_;
};

KtFixture* SVSolverKt::fx_ = nullptr;
std::string* SVSolverKt::out_ = nullptr;

TEST(SharedData, MakeSVSolverKtRuns)
{
    EXPECT_FALSE(readFile(svSolverKtRuns(KtFixture(buildDir() + "/test-fixtures/kt-150000-7", 150000, 7)) +
                          "/s8.vcf.gz")
                     .empty());
}

TEST_F(SVSolverKt, JunctionsReportedOnBothSidesAreMatedAtTheirTruePositions)
{
    const std::vector<std::string> in = splitLines(dataLines(vcfText(input())));
    const std::vector<std::string> out = splitLines(dataLines(vcfText(output())));
    // The solver must keep the number and order of the records: find gives an index into the
    // input, and altOf uses it on the output.
    ASSERT_EQ(in.size(), out.size());
    // The single-breakend allele of the input near an end: record index and
    // allele index, or -1.
    auto find = [&](const End& e, size_t& allele) -> long {
        // Returns the first record within 20 bases of the end that has an allele of the right
        // direction: "C." for side 1, where the sequence leaves after the base, and ".C" for side
        // 0. The length check keeps out a lone ".", which means no allele. allele is written only
        // on success.
        for (size_t i = 0; i < in.size(); ++i) {
            const std::vector<std::string> f = splitTabs(in[i]);
            if (f.size() < 8 || f[0] != e.contig || std::labs(std::atol(f[1].c_str()) - e.pos) > 20)
                continue;
            std::vector<std::string> alts;
            std::istringstream list(f[4]);
            for (std::string a; std::getline(list, a, ',');)
                alts.push_back(a);
            for (size_t k = 0; k < alts.size(); ++k) {
                const std::string& a = alts[k];
                if (a.size() >= 2 && ((a.back() == '.' && e.side == 1) || (a.front() == '.' && e.side == 0))) {
                    allele = k;
                    return (long)i;
                }
            }
        }
        return -1;
    };
    auto altOf = [&](size_t record, size_t allele) {
        // Reads the output's ALT at the allele index found in the input, which relies on the
        // solver replacing alleles in place without adding, dropping or reordering any.
        std::istringstream list(splitTabs(out[record])[4]);
        std::string a;
        for (size_t k = 0; k <= allele; ++k)
            std::getline(list, a, ',');
        return a;
    };
    int checked = 0;
    for (const std::string& line : splitLines(readFile(fx_->svJunctions))) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 6u) << line;
        const End ends[2] = {{f[0], std::atol(f[1].c_str()), f[2] == "R"}, {f[3], std::atol(f[4].c_str()), f[5] == "R"}};
        size_t alleles[2] = {0, 0};
        const long records[2] = {find(ends[0], alleles[0]), find(ends[1], alleles[1])};
        // A junction that the caller reported on one side only, or not at all, has no pair to
        // solve and is skipped. The count below keeps the test from passing when nearly all are
        // skipped.
        if (records[0] < 0 || records[1] < 0)
            continue;
        ++checked;
        // The larger of the two CIPOS widths is the tolerance for both ends, because the matching
        // bases let the junction sit at any place within that span.
        const long width = std::max(ciposWidth(splitTabs(out[(size_t)records[0]])[7]),
                                    ciposWidth(splitTabs(out[(size_t)records[1]])[7]));
        for (int s = 0; s < 2; ++s) {
            const std::string alt = altOf((size_t)records[s], alleles[s]);
            std::string contig;
            long pos = 0;
            ASSERT_TRUE(mateOf(alt, contig, pos)) << line << ": " << alt;
            const End& mate = ends[1 - s];
            // The mate's position can come from the input, since the solver leaves POS alone;
            // RecordsOnlyGainMatesAndTheirKeys checks that.
            const std::vector<std::string> mateRecord = splitTabs(in[(size_t)records[1 - s]]);
            EXPECT_EQ(contig, mate.contig) << line << ": " << alt;
            // Names the mate's record, shifted within the homology, and the
            // true position within it too.
            EXPECT_LE(std::labs(pos - std::atol(mateRecord[1].c_str())), width) << line << ": " << alt;
            EXPECT_LE(std::labs(pos - mate.pos), width) << line << ": " << alt;
            EXPECT_NE(splitTabs(out[(size_t)records[s]])[7].find("BNDOVL="), std::string::npos) << line;
        }
    }
    // Both ends of the translocation's and the inversion's junctions, the
    // deletions and the duplication: Quenlith reports most on both sides.
    EXPECT_GE(checked, 4);
}

TEST_F(SVSolverKt, RecordsOnlyGainMatesAndTheirKeys)
{
    const std::vector<std::string> in = splitLines(dataLines(vcfText(input())));
    const std::vector<std::string> out = splitLines(dataLines(vcfText(output())));
    ASSERT_EQ(in.size(), out.size());
    int changed = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == out[i])
            continue;
        ++changed;
        const std::vector<std::string> a = splitTabs(in[i]), b = splitTabs(out[i]);
        ASSERT_EQ(a.size(), b.size()) << out[i];
        for (size_t c = 0; c < a.size(); ++c) {
            // Columns 4 and 7 are ALT and INFO, the only two that may change.
            if (c == 4 || c == 7)
                continue;
            EXPECT_EQ(a[c], b[c]) << out[i];
        }
        // Only a record whose ALT contained a '.', as a single breakend does, may be changed.
        EXPECT_NE(a[4].find('.'), std::string::npos) << in[i];
        // The old INFO must remain as a prefix, so new keys are appended only. SVTYPE=BND may
        // become SVTYPE=BND;BNDOVL=19, and the text cut off below is then ";BNDOVL=19".
        EXPECT_EQ(b[7].rfind(a[7], 0), 0u) << out[i];
        const std::string added = b[7].substr(a[7].size());
        EXPECT_TRUE(added.rfind(";BNDOVL=", 0) == 0 || added.rfind(";CIPOS=", 0) == 0) << out[i];
    }
    // Eight records make four solved pairs, the same floor as in the junction test.
    EXPECT_GE(changed, 8);
    EXPECT_EQ(vcfText(file("s1.vcf.gz")), vcfText(output()));
}

TEST_F(SVSolverKt, PeersReadTheOutput)
{
    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", output()});
    ASSERT_EQ(view.status, 0) << view.err;
    // pysam parses each record and the script stops at one without ALT alleles or with an empty
    // allele. Its count is compared with the number of data lines, so a reader that stops early is
    // noticed too.
    const CommandResult py = runCommand(
        {kPython, "-c",
         "import sys, pysam\n"
         "n = 0\n"
         "for r in pysam.VariantFile(sys.argv[1]):\n"
         "    assert r.alts and all(a for a in r.alts)\n"
         "    n += 1\n"
         "print(n)\n",
         output()});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(std::atol(py.out.c_str()), (long)splitLines(dataLines(vcfText(output()))).size());
    const CommandResult q = runCommand(
        {"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS\t%ALT\t%INFO/BNDOVL\t%INFO/CIPOS\n", output()});
    ASSERT_EQ(q.status, 0) << q.err;
    int mated = 0;
    for (const std::string& line : splitLines(q.out)) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 5u) << line;
        // bcftools prints "." for a key that a record lacks, so this passes over the records that
        // were not mated.
        if (f[3] == ".")
            continue;
        ++mated;
        // With one overlap value per allele, ALT and BNDOVL must have the same number of commas:
        // two alleles, such as a mated one and an unsolved one, need two values.
        EXPECT_EQ(std::count(f[2].begin(), f[2].end(), ','), std::count(f[3].begin(), f[3].end(), ',')) << line;
    }
    EXPECT_GE(mated, 8);
    // Asks for one whole contig and for two windows inside contigs, each of which must return at
    // least one record.
    expectIndexAnswers(output(), {"a", "b:20000-25000", "a:88000-95000"});
}

} // namespace
