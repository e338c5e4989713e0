// The Dedup stage end to end: LocusCollector then Dedup on bwa-mem
// alignments of simulated pairs from two contigs of chromosome 20 with
// planted duplicates (optical copies, exact copies, mates across contigs,
// inserts above 600 bases and 20 kb, fragments, unmapped mates), and on
// spliced pairs made with pysam. Checked against picard MarkDuplicates
// (flags and metrics), an independent pysam model of the marking rules
// (dedup_oracle.py), samtools fixmate and markdup, and against itself across
// threads, shards and output forms; the command-line refusals.
#include "algo/dedup/DedupTestOutput.h"
#include "readdata/bam/BamIndex.h"
#include "support/MadeOnce.h"
#include "support/PicardRunner.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Tools run directly are named by absolute path, while the shell pipelines further down call plain
// samtools and so take whichever one PATH finds first.
const char* kPython = "/usr/bin/python3";
const char* kSamtools = "/usr/bin/samtools";
const std::string kFixture = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/dedup/dedup_fixture.py";
const std::string kOracle = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/dedup/dedup_oracle.py";

// Order and repeats are lost here, so two equal sets say nothing about how often a line occurred.
// Tests that care about counts use a multiset or count the lines themselves. Blank lines are
// dropped so that a trailing newline cannot make two outputs differ.
std::set<std::string> lineSet(const std::string& text)
{
    std::set<std::string> out;
    for (const std::string& line : splitLines(text))
        if (!line.empty())
            out.insert(line);
    return out;
}

// "name TAB flag" of the records flagged 0x400.
std::set<std::string> flagged(const std::string& bam)
{
    // The flag stays in the entry, so the two mates of a duplicate pair give two entries and a
    // mark on the wrong mate shows up as a difference. A read r2 with flag 1024 becomes "r2", a
    // tab and "1024".
    std::set<std::string> out;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", "-f", "0x400", bam})))
        if (!line.empty()) {
            std::vector<std::string> f = splitTabs(line);
            out.insert(f[0] + "\t" + f[1]);
        }
    return out;
}

// Cuts each line at its first tab, which folds both mates of a template into one name. A line
// without a tab is kept whole, because find then returns npos and substr stops at the end of the
// string.
std::set<std::string> namesOf(const std::set<std::string>& lines)
{
    std::set<std::string> out;
    for (const std::string& line : lines)
        out.insert(line.substr(0, line.find('\t')));
    return out;
}

// Simulated pairs with planted duplicates, aligned, sorted and indexed, with
// the score file of LocusCollector: made once per build of this program and
// of the driver, and shared by the test processes, which read them only.
struct DuplicateData {
    DuplicateData()
    {
        // The key holds the stamps of the driver and of this program, so a rebuild of either gives
        // a new key. The callback sets dir before it calls make(), since make() builds its paths
        // through file().
        dir = madeOnce("dedup-stage", "dwgsim 8000 seed 3; " + fileStamp(DRIVER_PATH) + "; " + programStamp(),
                       [this](const std::string& to) {
                           dir = to;
                           make();
                       });
        // The paths are set again here although make() sets them too: make() does not run when the
        // data already exists, and the members must name files in the directory that madeOnce
        // returned.
        ref = file("ref.fa");
        bam = file("in.bam");
        score = file("score.txt.gz");
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    void make()
    {
        // One stretch of 300,000 bases is cut into two contigs of 150,000: chr20a takes offsets 0
        // to 149,999 and chr20b starts at 150,000. At 60 bases a line that is exactly 2,500 lines
        // per contig, with no short last line.
        const std::string bases = chr20Bases(32000000, 300000);
        ref = file("ref.fa");
        {
            // The enclosing block closes the stream, so the whole FASTA is on disk before samtools
            // faidx and the simulator read it.
            std::ofstream fa(ref);
            for (int c = 0; c < 2; ++c) {
                fa << ">chr20" << (char)('a' + c) << '\n';
                for (size_t i = 0; i < 150000; i += 60)
                    fa << bases.substr(c * 150000 + i, 60) << '\n';
            }
        }
        mustRun({kSamtools, "faidx", ref});
        const std::string prefix = file("sim");
        // The fixed seed (-z 3) makes the reads repeatable and -y 0 turns off random reads that
        // belong to no contig. The seed and the pair count also appear in the madeOnce key, so
        // change them in both places or old data will be reused.
        mustRun({"/usr/bin/dwgsim", "-N", "8000", "-1", "100", "-2", "100", "-z", "3", "-y", "0", ref, prefix});
        // The fixture script reads the simulated pairs and writes into dir the r1.fq, r2.fq and
        // frag.fq that bwa aligns below, so it has to run between the simulator and bwa.
        mustRun({kPython, kFixture, "pairs", ref, prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz",
                 dir});
        mustRun({"/usr/bin/bwa", "index", ref});
        // The double backslash leaves a literal backslash and t in the argument, which bwa itself
        // turns into a tab. The library name lib1 given here is what the metrics tests look for
        // later.
        const char* rg = "@RG\\tID:rg1\\tSM:s1\\tLB:lib1";
        std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-R", rg, ref, file("r1.fq"), file("r2.fq")});
        std::string fragments = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-R", rg, ref, file("frag.fq")});
        std::string header;
        std::vector<std::string> records;
        // Pairs and single fragments are aligned in separate bwa runs and then joined into one SAM
        // text. The header of the fragment run is split off and dropped, because header lines in
        // the middle of the records would make the text invalid.
        splitSam(fragments, header, records);
        for (const std::string& r : records)
            sam += r + "\n";
        bam = file("in.bam");
        samToIndexedBam(sam, bam);
        score = file("score.txt.gz");
        CommandResult r = runCommand({DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "LocusCollector", score});
        // A failure has to be thrown here: gtest's ASSERT macros return from the enclosing
        // function and cannot be used in code that a constructor needs to abort.
        if (r.status != 0)
            throw std::runtime_error("LocusCollector failed: " + r.err);
    }

    std::string dir, ref, bam, score;
};

// gtest makes a new fixture object for each test, so every test gets its own scratch directory,
// while the static data is built once for the suite and shared. Tests must treat the files behind
// data as read-only and write under dir.
class DedupStage : public testing::Test {
protected:
    static void SetUpTestSuite() { data = new DuplicateData; }
    static void TearDownTestSuite()
    {
        delete data;
        data = nullptr;
    }

    // driver -r ref -i bam [driverArgs] --algo Dedup args...
    CommandResult dedup(const std::vector<std::string>& args, const std::vector<std::string>& driverArgs = {},
                        const std::string& bam = "")
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", data->ref, "-i", bam.empty() ? data->bam : bam};
        // Position matters in this command line: driver options go before --algo, and what follows
        // the stage name belongs to the stage. An empty bam argument stands for the shared
        // alignment file.
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("Dedup");
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }
    // ASSERT_EQ needs a function that returns void, which is why this wrapper exists beside
    // dedup(). It leaves only this helper and not the calling test, so the caller's next lines
    // still run after a failed command.
    void mustDedup(const std::vector<std::string>& args, const std::vector<std::string>& driverArgs = {},
                   const std::string& bam = "")
    {
        CommandResult r = dedup(args, driverArgs, bam);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Runs the Python model on the alignments and the score file the stage was given. Its output
    // lines have the same form as the entries of flagged(), so the two sets can be compared
    // directly.
    std::set<std::string> oracle(const std::string& bam, const std::string& score,
                                 const std::vector<std::string>& options = {})
    {
        std::vector<std::string> argv = {kPython, kOracle, bam, score};
        argv.insert(argv.end(), options.begin(), options.end());
        return lineSet(mustRun(argv));
    }

    static DuplicateData* data;
    ScratchDir dir;
};
DuplicateData* DedupStage::data = nullptr;

// Which template of an exact-score tie stays: our marking keeps the earliest
// record (or, when names break ties, the lowest name); picard with optical
// detection keeps the lowest tile, x, y of the Illumina name.
enum class TieRule { Earliest, LowestName, LowestLocation };

// Takes the last three colon-separated fields as numbers, so "m:1:fc:2:1101:500:700" gives {1101,
// 500, 700}. Vectors compare element by element, which orders names by tile, then x, then y,
// numerically rather than as text. With fewer than three fields the index wraps around and at()
// throws.
std::vector<long> location(const std::string& name)
{
    std::vector<std::string> f;
    std::stringstream s(name);
    for (std::string x; std::getline(s, x, ':');)
        f.push_back(x);
    return {std::stol(f.at(f.size() - 3)), std::stol(f.at(f.size() - 2)), std::stol(f.back())};
}

// The names two runs flag differ only inside groups of exact-score ties
// (ties: the tied names in file order), and in each such group each run
// keeps the template its rule names. Returns the number of groups that differ.
int checkTieBreaks(const std::set<std::string>& a, TieRule ruleA, const std::set<std::string>& b, TieRule ruleB,
                   const std::vector<std::string>& ties)
{
    // Collects the names that exactly one of the two runs flagged. Each of them has to be
    // accounted for by a tie group before the function returns.
    std::set<std::string> differ;
    for (const std::string& n : a)
        if (!b.count(n))
            differ.insert(n);
    for (const std::string& n : b)
        if (!a.count(n))
            differ.insert(n);
    // Picks the template that a rule leaves unflagged. The order of names matters for Earliest,
    // which simply takes the first. The list must not be empty, and it never is here because
    // ties() drops blank lines.
    auto kept = [](const std::vector<std::string>& names, TieRule rule) {
        if (rule == TieRule::Earliest)
            return names.front();
        if (rule == TieRule::LowestName)
            return *std::min_element(names.begin(), names.end());
        return *std::min_element(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
            return location(x) < location(y);
        });
    };
    std::set<std::string> explained;
    int groups = 0;
    for (const std::string& line : ties) {
        std::vector<std::string> names;
        std::stringstream s(line);
        for (std::string n; std::getline(s, n, ',');)
            names.push_back(n);
        // A group in which both runs flagged the same names is skipped. That happens when both
        // rules pick the same template, and also when the whole group loses to a better one, in
        // which case no member is kept at all.
        if (!std::any_of(names.begin(), names.end(), [&](const std::string& n) { return differ.count(n); }))
            continue;
        ++groups;
        // Worked example with the group "b,a" in file order: the Earliest rule keeps b, so run A
        // flags a, and the LowestName rule keeps a, so run B flags b. Both names differ, and each
        // run must have left its own choice unflagged.
        EXPECT_FALSE(a.count(kept(names, ruleA))) << line;
        EXPECT_FALSE(b.count(kept(names, ruleB))) << line;
        // The whole group is entered, including names that both runs flagged. That does no harm,
        // since the loop below only looks up names that differ.
        explained.insert(names.begin(), names.end());
    }
    for (const std::string& n : differ)
        EXPECT_TRUE(explained.count(n)) << n << " differs outside an exact tie";
    // Callers use the count to prove that ties really were broken differently, or just to record
    // it.
    return groups;
}

// In this mode the model script prints one tie group per line, its names joined by commas and in
// file order. That order has to survive, because checkTieBreaks reads the earliest record from it.
std::vector<std::string> ties(const std::string& bam, const std::string& score)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(mustRun({kPython, kOracle, "--ties", bam, score})))
        if (!line.empty())
            out.push_back(line);
    return out;
}

// Our metrics file: the table's columns and first row, and the histogram.
struct OurMetrics {
    // columns and row run in parallel, so row[c] is the value under columns[c]. Entry i of
    // histogram belongs to bin i + 1.
    std::vector<std::string> columns, row;
    std::vector<double> histogram;
};

OurMetrics readOurs(const std::string& path)
{
    std::vector<std::string> lines = splitLines(readFile(path));
    OurMetrics m;
    // The layout is read by fixed line positions: column names on the second line, the library's
    // row on the third, histogram rows from the seventh on. This holds for a table with a single
    // library, as in the data here, since a further row would push the histogram down. A file that
    // is too short makes at() throw.
    m.columns = splitTabs(lines.at(1));
    m.row = splitTabs(lines.at(2));
    for (size_t i = 6; i < lines.size(); ++i)
        if (!lines[i].empty())
            m.histogram.push_back(std::stod(splitTabs(lines[i]).at(1)));
    return m;
}

// Under ctest a setup test makes the data before the tests below; run alone,
// the first of them does.
TEST(SharedData, MakeDedupStageData)
{
    const DuplicateData data;
    // The score file is the last thing make() produces, so finding it readable means the steps
    // before it went through as well.
    EXPECT_EQ(access(data.score.c_str(), R_OK), 0);
}

TEST_F(DedupStage, FlagsAndIndexMatchPicardWithoutOpticalDetection)
{
    const std::string out = dir.file("out.bam");
    // No metrics are asked for in this run. The checks below look at the written alignments, their
    // index and the marks.
    mustDedup({"--score_info", data->score, out});
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
    // Every input record once, equal but for 0x400.
    EXPECT_TRUE(recordsWithoutDupFlag(out) == recordsWithoutDupFlag(data->bam));
    // Our index answers like samtools' for the same bytes.
    const std::string copy = dir.file("copy.bam");
    // Index entries are offsets into the compressed file, so samtools has to index the very same
    // bytes for the two indexes to be comparable. The copy has its own name so that samtools
    // cannot overwrite the stage's index. The temporary stream closes at the end of the statement,
    // before samtools reads the file.
    std::ofstream(copy, std::ios::binary) << readFile(out);
    mustRun({kSamtools, "index", copy});
    BamIndex a(out + ".bai", "0"), b(copy + ".bai", "0");
    a.loadFromBytes(out + ".bai", readFile(out + ".bai"));
    b.loadFromBytes(copy + ".bai", readFile(copy + ".bai"));
    EXPECT_TRUE(a.bins == b.bins);
    EXPECT_TRUE(a.linear == b.linear);

    const std::set<std::string> ours = flagged(out);
    const std::set<std::string> model = oracle(data->bam, data->score);
    // Two empty sets would also be equal, so this floor makes sure that the comparisons with the
    // model and with picard have something to compare.
    EXPECT_GT(ours.size(), 3000u);
    EXPECT_TRUE(ours == model) << "only ours:\n" << difference(ours, model) << "only the model's:\n"
                               << difference(model, ours);

    const std::string marked = dir.file("picard.bam"), metrics = dir.file("picard.txt");
    // READ_NAME_REGEX=null switches off picard's optical detection, and with it the tie-breaking
    // by tile and position. Flags can therefore be compared exactly here, whereas the metrics test
    // has to allow for ties. SILENT validation keeps picard from stopping on records it finds
    // fault with.
    mustRun(picardCommand("MarkDuplicates", {"I=" + data->bam, "O=" + marked, "M=" + metrics,
             "READ_NAME_REGEX=null", "VALIDATION_STRINGENCY=SILENT", "QUIET=true"}));
    // Without optical detection picard breaks exact ties by file order too.
    EXPECT_TRUE(ours == flagged(marked)) << "only ours:\n" << difference(ours, flagged(marked)) << "only picard's:\n"
                                         << difference(flagged(marked), ours);
    // With tie groups present, the exact match with picard above also covers the order in which
    // ties are broken, not just the choice by score.
    EXPECT_GT(ties(data->bam, data->score).size(), 10u) << "exact copies planted";
}

TEST_F(DedupStage, MetricsAndOpticalDuplicatesMatchPicard)
{
    const std::string out = dir.file("out.bam"), ours = dir.file("m.txt");
    CommandResult r = dedup({"--score_info", data->score, "--metrics", ours, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("library lib1:\n"), std::string::npos);
    EXPECT_NE(r.err.find("optical dup clusters "), std::string::npos);

    const std::string marked = dir.file("picard.bam"), metrics = dir.file("picard.txt");
    // The stage above was run without --optical_dup_pix_dist, so the equal optical counts checked
    // below depend on its default agreeing with the 100 pixels given to picard here.
    mustRun(picardCommand("MarkDuplicates", {"I=" + data->bam, "O=" + marked, "M=" + metrics,
             "OPTICAL_DUPLICATE_PIXEL_DISTANCE=100", "VALIDATION_STRINGENCY=SILENT", "QUIET=true"}));
    // With optical detection on, the two programs keep different templates of an exact tie, so the
    // flag sets cannot be compared directly. Names are compared instead, and differences are
    // accepted inside tie groups alone.
    const int tieGroups = checkTieBreaks(namesOf(flagged(out)), TieRule::Earliest, namesOf(flagged(marked)),
                                         TieRule::LowestLocation, ties(data->bam, data->score));
    // The number is recorded but not checked: how many ties the two rules settle differently
    // depends on the planted names, and none would be fine too.
    RecordProperty("exact_tie_groups_picard_breaks_by_location", tieGroups);

    OurMetrics m = readOurs(ours);
    std::vector<std::string> lines = splitLines(readFile(metrics));
    size_t at = 0;
    // Picard writes comment lines of its own before the table, so its start is searched for rather
    // than assumed. rfind with position 0 tests for a prefix. If the marker is missing, at()
    // throws at the end of the file instead of running past it.
    while (lines.at(at).rfind("## METRICS CLASS", 0) != 0)
        ++at;
    std::vector<std::string> columns = splitTabs(lines.at(at + 1)), row = splitTabs(lines.at(at + 2));
    EXPECT_EQ(m.columns, columns);
    ASSERT_EQ(m.row.size(), row.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        SCOPED_TRACE(columns[c]);
        // The duplication fraction is compared as a number because the two programs may print a
        // different number of digits. The remaining cells must agree as text.
        if (columns[c] == "PERCENT_DUPLICATION")
            EXPECT_NEAR(std::stod(m.row[c]), std::stod(row[c]), 1e-6);
        else
            EXPECT_EQ(m.row[c], row[c]);
    }
    // Column 7, counting from 0, is the count of optical pair duplicates. If it were 0, the
    // cell-by-cell match above would say nothing about optical detection.
    EXPECT_NE(m.row[7], "0") << "optical duplicates planted";
    while (lines.at(at).rfind("## HISTOGRAM", 0) != 0)
        ++at;
    ASSERT_EQ(m.histogram.size(), 100u);
    // Picard's histogram has a line of column names under its marker, so bin 1 is two lines below
    // it. The tolerance is relative, 0.1 percent: 1.501 passes against 1.5 (ratio 1.0007), while
    // 1.502 does not (1.0013).
    for (size_t i = 0; i < 100; ++i) {
        std::vector<std::string> cells = splitTabs(lines.at(at + 2 + i));
        EXPECT_NEAR(m.histogram[i] / std::stod(cells.at(1)), 1.0, 1e-3) << "bin " << i + 1;
    }
}

TEST_F(DedupStage, RulesThatDifferFromPicardFollowTheModel)
{
    // Hard clips, QC-failed reads and far mates missing from the score file.
    const std::string bam = dir.file("rs.bam"), collect = dir.file("collect.bam");
    // The script writes two files. LocusCollector reads collect, while Dedup, the model and picard
    // read bam; the difference between the two is what leaves gaps in the score file.
    mustRun({kPython, kFixture, "reshape", data->bam, bam, collect});
    mustRun({kSamtools, "index", bam});
    mustRun({kSamtools, "index", collect});

    for (bool fixmate : {false, true}) {
        SCOPED_TRACE(fixmate ? "fixmate" : "dedup");
        // Mate fixing wants every far mate recorded, QC-failed ones too.
        const std::string score = dir.file(fixmate ? "rs_fixmate.txt.gz" : "rs.txt.gz");
        std::vector<std::string> collector = {DRIVER_PATH, "-r", data->ref, "-i", collect, "--algo", "LocusCollector",
                                              score};
        // The option is inserted just before the last argument, so that the path of the score file
        // stays at the end of the command.
        if (fixmate)
            collector.insert(collector.end() - 1, "--fixmate");
        CommandResult r = runCommand(collector);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir.file("rs_out.bam");
        std::vector<std::string> args = {"--score_info", score, out};
        if (fixmate)
            args.insert(args.begin(), "--fixmate");
        mustDedup(args, {}, bam);
        const std::set<std::string> ours = flagged(out);
        const std::set<std::string> model = oracle(bam, score, fixmate ? std::vector<std::string>{"--fixmate"}
                                                                       : std::vector<std::string>{});
        EXPECT_TRUE(ours == model) << "only ours:\n" << difference(ours, model) << "only the model's:\n"
                                   << difference(model, ours);
        // The comparisons with picard and samtools are made for plain marking alone, so they run
        // once and not again for the mate-fixing round.
        if (fixmate)
            continue;
        const std::string marked = dir.file("rs_picard.bam");
        // Optical detection is off here as well, so a difference in the marks comes from the
        // planted cases and not from ties broken by location.
        mustRun(picardCommand("MarkDuplicates", {"I=" + bam, "O=" + marked,
                 "M=" + dir.file("rs_picard.txt"), "READ_NAME_REGEX=null", "VALIDATION_STRINGENCY=SILENT",
                 "QUIET=true"}));
        EXPECT_NE(flagged(marked), ours) << "the planted cases change the marks";
        // A second opinion: samtools' own rules, for the count only.
        const std::string pipeline = "samtools collate -O -u " + bam +
                                     " | samtools fixmate -m -u - - | samtools sort -u - | samtools markdup - " +
                                     dir.file("smd.bam");
        // markdup needs the mate score tags that fixmate -m adds. fixmate in turn needs the mates
        // next to each other, hence collate first, and markdup needs coordinate order, hence the
        // sort between them.
        mustRun({"/bin/sh", "-c", pipeline + " 2>/dev/null"});
        // Both sizes are unsigned, so they are cast first; the difference may well be negative.
        RecordProperty("samtools_markdup_minus_ours",
                       (int)flagged(dir.file("smd.bam")).size() - (int)ours.size());
    }
}

TEST_F(DedupStage, RmdupRemovesExactlyTheDuplicates)
{
    const std::string marked = dir.file("marked.bam"), removed = dir.file("removed.bam");
    mustDedup({"--score_info", data->score, marked});
    mustDedup({"--score_info", data->score, "--rmdup", removed});
    EXPECT_TRUE(flagged(removed).empty());
    // Whole SAM lines are compared, so a record that was kept must come through unchanged in every
    // field. A multiset counts equal lines and so notices a record written twice or dropped once,
    // though it ignores the order.
    std::multiset<std::string> kept;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", "--no-PG", "-F", "0x400", marked})))
        if (!line.empty())
            kept.insert(line);
    std::multiset<std::string> written;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", "--no-PG", removed})))
        if (!line.empty())
            written.insert(line);
    EXPECT_TRUE(kept == written);
}

TEST_F(DedupStage, FixmateAgreesWithSamtoolsFixmate)
{
    // Broken mate fields on mapped pairs: mate-reverse bits flipped, template
    // lengths zeroed, mate-unmapped bits cleared where the mate is unmapped.
    const std::string broken = dir.file("broken.bam");
    // Only primary mapped reads of pairs are damaged, chosen by record number n. A read whose mate
    // is unmapped loses bit 8 when n is even. With the mate on the same contig, every seventh
    // record has its mate-strand bit flipped and every fifth its template length zeroed, so record
    // 35 gets both. Pairs across contigs stay as they were.
    mustRun({kPython, "-c",
             "import pysam, sys\n"
             "i = pysam.AlignmentFile(sys.argv[1]); o = pysam.AlignmentFile(sys.argv[2], 'wb', template=i)\n"
             "for n, r in enumerate(i):\n"
             "    if r.is_paired and not r.is_unmapped and not (r.flag & 0x900):\n"
             "        if r.mate_is_unmapped:\n"
             "            if n % 2 == 0: r.flag &= ~8\n"
             "        elif r.reference_id == r.next_reference_id:\n"
             "            if n % 7 == 0: r.flag ^= 0x20\n"
             "            if n % 5 == 0: r.template_length = 0\n"
             "    o.write(r)\n"
             "o.close()\n",
             data->bam, broken});
    mustRun({kSamtools, "index", broken});
    const std::string score = dir.file("broken.txt.gz");
    // Mate fixing needs a record of every far mate: no reduced score file.
    CommandResult r =
        runCommand({DRIVER_PATH, "-r", data->ref, "-i", broken, "--algo", "LocusCollector", "--fixmate", score});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fixed = dir.file("fixed.bam");
    r = dedup({"--fun", "fixmate", "--fixisize", "--score_info", score, "--metrics", dir.file("m.txt"), fixed}, {},
              broken);
    ASSERT_EQ(r.status, 0) << r.err;
    // The fixmate function repairs mate fields without marking, so no record may carry 0x400
    // afterwards.
    EXPECT_TRUE(flagged(fixed).empty());

    const std::string peer = dir.file("peer.bam");
    // samtools fixmate also needs mates side by side, so the file is collated first and sorted
    // back at the end. Its -p option leaves the proper-pair bit alone; recomputing that bit would
    // change the flags that are compared below.
    mustRun({"/bin/sh", "-c",
             "samtools collate -O -u " + broken + " | samtools fixmate -p -u - - | samtools sort -o " + peer +
                 " - 2>/dev/null"});
    // Name, flag, mate position and template length of every read of an
    // opposite-strand pair (both tools measure others' lengths differently).
    auto fields = [](const std::string& bam) {
        std::map<std::string, std::string> out;
        // 0x904 drops unmapped, secondary and supplementary records and -f 1 keeps paired reads,
        // so a template's two mates give at most one line each.
        for (const std::string& line : splitLines(mustRun({kSamtools, "view", "-F", "0x904", "-f", "1", bam}))) {
            if (line.empty())
                continue;
            std::vector<std::string> f = splitTabs(line);
            int flag = std::stoi(f[1]);
            // Skips a read whose mate is mapped on the same strand, found by comparing bit 4 (own
            // strand) with bit 5 (mate strand). Flag 99 has 0 and 1 there and stays; flag 65 has 0
            // and 0 and is skipped. A read with an unmapped mate, such as flag 73, stays whatever
            // its strand bits.
            if (!(flag & 0x8) && ((flag >> 4) & 1) == ((flag >> 5) & 1))
                continue;
            // Flag bits 0x40 and 0x80 tell the first read from the second, so flag 99 gives the
            // key "name/64". The value holds the flag, the mate's contig and position, and the
            // template length.
            out[f[0] + "/" + std::to_string(std::stoi(f[1]) & 0xC0)] = f[1] + " " + f[6] + " " + f[7] + " " + f[8];
        }
        return out;
    };
    std::map<std::string, std::string> ours = fields(fixed), theirs = fields(peer);
    // Guards against a filter that removes nearly everything and leaves two small maps that happen
    // to agree.
    EXPECT_GT(ours.size(), 15000u);
    EXPECT_TRUE(ours == theirs);
    // The counters equal the fields that changed, over every record.
    auto all = [](const std::string& bam) {
        // Secondary and supplementary records are included here and share a name and mate bits
        // with the primary one, so contig and position join the key. Mate fixing leaves a record's
        // own position alone, which lets the same key find the record before and after.
        std::map<std::string, std::string> out;
        for (const std::string& line : splitLines(mustRun({kSamtools, "view", bam}))) {
            std::vector<std::string> f = splitTabs(line);
            if (f.size() > 8)
                out[f[0] + "/" + std::to_string(std::stoi(f[1]) & 0xC0) + "/" + f[2] + ":" + f[3]] =
                    f[1] + " " + f[6] + " " + f[7] + " " + f[8];
        }
        return out;
    };
    std::map<std::string, std::string> before = all(broken), after = all(fixed);
    int u = 0, rr = 0, isize = 0;
    // Looks up every record of the damaged file in the repaired one; at() throws if one is gone.
    // The value splits into flag, mate contig, mate position and template length, so index 0 is
    // the flag and index 3 the length.
    for (const auto& [key, value] : before) {
        std::vector<std::string> b, a;
        std::stringstream sb(value), sa(after.at(key));
        for (std::string x; sb >> x;)
            b.push_back(x);
        for (std::string x; sa >> x;)
            a.push_back(x);
        int fb = std::stoi(b[0]), fa = std::stoi(a[0]);
        // XOR leaves the bits that changed. Flags 99 and 67 differ by 32, which is 0x20, so such a
        // record counts as a mate-strand error and not as a mate-unmapped error.
        u += ((fb ^ fa) & 0x8) != 0;
        rr += ((fb ^ fa) & 0x20) != 0;
        isize += b[3] != a[3];
    }
    // Each kind of damage must really have been repaired somewhere. Otherwise counters that
    // printed 0 would match without having been tested.
    EXPECT_GT(u, 0);
    EXPECT_GT(rr, 0);
    EXPECT_GT(isize, 0);
    // The newline is part of the search text, so a count of 12 cannot be found inside a printed
    // 123.
    EXPECT_NE(r.err.find("u_errors " + std::to_string(u) + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("r_errors " + std::to_string(rr) + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("isize_errors " + std::to_string(isize) + "\n"), std::string::npos);
}

TEST_F(DedupStage, DuplicateNamesAsTextAndLmdb)
{
    const std::string out = dir.file("out.bam");
    mustDedup({"--score_info", data->score, out});
    const std::set<std::string> names = namesOf(flagged(out));

    const std::vector<std::string> tied = ties(data->bam, data->score);
    // Name output breaks exact ties by name.
    const std::string text = dir.file("names.txt");
    mustDedup({"--score_info", data->score, "--output_dup_read_name", text});
    const std::set<std::string> listed = lineSet(readFile(text));
    // Besides asking for at least one tie that the two runs settled differently, this call checks
    // that outside such ties the listed names are exactly the ones flagged in the alignment
    // output.
    EXPECT_GT(checkTieBreaks(names, TieRule::Earliest, listed, TieRule::LowestName, tied), 0);
    // One name per line, shard after shard: a window's names are unique.
    EXPECT_LE(splitLines(readFile(text)).size(), 2 * names.size() + 1);

    const std::string db = dir.file("names.db");
    // The command is the same as for the text list apart from the file name, so the .db ending is
    // what selects the LMDB form.
    mustDedup({"--score_info", data->score, "--output_dup_read_name", db});
    std::set<std::string> stored;
    // mdb_dump prints keys and values on lines of their own that start with one space, while its
    // header lines do not. Dropping that space gives the stored name. -n is needed because the
    // database is a single file and not a directory.
    for (const std::string& line : splitLines(mustRun({"/usr/bin/mdb_dump", "-n", "-p", db})))
        if (!line.empty() && line[0] == ' ')
            stored.insert(line.substr(1));
    stored.erase("");   // the empty values
    EXPECT_EQ(stored, listed);
    // The exact count also catches temporary files that a run might leave beside its outputs.
    EXPECT_EQ(listDir(dir.path()).size(), 5u) << "out.bam, its index, names.txt, names.db and mdb_dump's lock";
}

TEST_F(DedupStage, NameListsFlagOrRemoveTheListedReads)
{
    // Two mapped templates, one fragment and an unmapped pair.
    std::vector<std::string> mapped, unmapped;
    // The unmapped pair is the first read whose own bit 0x4 and mate bit 0x8 are both set. For the
    // mapped ones, the first three reads are taken whose name differs from the one taken just
    // before. Reads without a position sit at the end of a sorted file, so the loop goes through
    // the whole of it.
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", data->bam}))) {
        if (line.empty())
            continue;
        std::vector<std::string> f = splitTabs(line);
        int flag = std::stoi(f[1]);
        if ((flag & 0xC) == 0xC && unmapped.empty())
            unmapped.push_back(f[0]);
        else if (!(flag & 0x4) && mapped.size() < 3 && (mapped.empty() || mapped.back() != f[0]))
            mapped.push_back(f[0]);
    }
    // Stops the test before unmapped[0] is read from an empty vector.
    ASSERT_EQ(unmapped.size(), 1u);
    const std::string list = dir.file("list.txt"), list2 = dir.file("list2.txt");
    // The names are spread over two files, so passing both lists also shows that a second
    // --dup_read_name adds to the first. The leading # line must not disturb the list.
    std::ofstream(list) << "# listed\n" << mapped[0] << "\n" << unmapped[0] << "\n";
    std::ofstream(list2) << mapped[1] << "\n" << mapped[2] << "\n";
    std::set<std::string> listed = {mapped[0], mapped[1], mapped[2], unmapped[0]};

    const std::string out = dir.file("out.bam"), removed = dir.file("removed.bam");
    // Name lists win over --fun and need no score file.
    mustDedup({"--fun", "fixmate", "--dup_read_name", list, "--dup_read_name", list2, out});
    // Names are compared and not flags, so this shows which templates were marked, while the next
    // check shows that nothing but the duplicate bit changed.
    EXPECT_EQ(namesOf(flagged(out)), listed);
    EXPECT_TRUE(recordsWithoutDupFlag(out) == recordsWithoutDupFlag(data->bam));
    mustDedup({"--dup_read_name", list, "--dup_read_name", list2, "--rmdup", removed});
    // The expected result is built from the input by leaving out every record with a listed name,
    // mates and further alignments included, so --rmdup has to drop whole templates.
    std::multiset<std::string> expected;
    for (const std::string& line : recordsWithoutDupFlag(data->bam))
        if (!listed.count(line.substr(0, line.find('\t'))))
            expected.insert(line);
    EXPECT_TRUE(recordsWithoutDupFlag(removed) == expected);
}

TEST_F(DedupStage, SameOutputAcrossThreadsAndShardSizes)
{
    std::string first, firstMetrics;
    for (std::vector<std::string> options :
         {std::vector<std::string>{"-t", "1"}, std::vector<std::string>{"-t", "8"},
          std::vector<std::string>{"-t", "8", "--traverse_param", "20000/300"},
          std::vector<std::string>{"-t", "3", "--traverse_param", "70000/1700"}}) {
        SCOPED_TRACE(options.back());
        const std::string out = dir.file("out.bam"), metrics = dir.file("m.txt");
        mustDedup({"--score_info", data->score, "--metrics", metrics, out}, options);
        // The first line of the metrics file is left out of the comparison and everything below it
        // must match exactly, histogram included.
        std::vector<std::string> lines = splitLines(readFile(metrics));
        std::string body;
        for (size_t i = 1; i < lines.size(); ++i)
            body += lines[i] + "\n";
        std::string records = mustRun({kSamtools, "view", "--no-PG", out});
        // An empty firstMetrics marks the first round, the single-threaded run, whose results
        // become the reference for the later ones. The output paths are reused, so the results are
        // held in memory rather than read again.
        if (firstMetrics.empty()) {
            firstMetrics = body;
            first = records;
            continue;
        }
        EXPECT_EQ(body, firstMetrics);
        // The records are compared as one text, so their order must not depend on threads or shard
        // size either.
        EXPECT_TRUE(records == first);
    }
}

TEST_F(DedupStage, ShardedRunsMergeIntoTheWholeMetrics)
{
    const std::string whole = dir.file("whole.txt");
    mustDedup({"--score_info", data->score, "--metrics", whole, dir.file("whole.bam")});
    // The three runs divide the input without gap or overlap: 70000 is followed by 70001 and 20000
    // by 20001, and NO_COOR takes the reads without a position. The second run covers the end of
    // one contig and the start of the next, so a single run with two intervals is tested too.
    const std::vector<std::vector<std::string>> shards = {
        {"--shard", "chr20a:1-70000"}, {"--shard", "chr20a:70001-150000", "--shard", "chr20b:1-20000"},
        {"--shard", "chr20b:20001-150000", "--shard", "NO_COOR"}};
    std::vector<std::string> parts;
    std::multiset<std::string> records;
    for (size_t i = 0; i < shards.size(); ++i) {
        parts.push_back(dir.file("part" + std::to_string(i) + ".txt"));
        const std::string out = dir.file("part" + std::to_string(i) + ".bam");
        mustDedup({"--score_info", data->score, "--metrics", parts.back(), out}, shards[i]);
        // A partial file differs from a finished table: its second line must be the library tag.
        // The check says that the tag is found exactly one character after the first newline.
        EXPECT_EQ(readFile(parts.back()).find("#LIBRARY lib1\n"), readFile(parts.back()).find('\n') + 1);
        for (const std::string& line : splitLines(mustRun({kSamtools, "view", "--no-PG", out})))
            if (!line.empty())
                records.insert(line);
    }
    // Comparing the pooled records with the whole run shows that no record is lost or written
    // twice at a shard edge, and that duplicates across an edge get the same marks.
    std::multiset<std::string> unsharded;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", "--no-PG", dir.file("whole.bam")})))
        if (!line.empty())
            unsharded.insert(line);
    EXPECT_TRUE(records == unsharded);

    // Merging takes neither a reference nor alignments. The output path comes first and the
    // partial files follow it.
    std::vector<std::string> argv = {DRIVER_PATH, "--algo", "Dedup", "--merge", dir.file("merged.txt")};
    argv.insert(argv.end(), parts.begin(), parts.end());
    CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("optical dup clusters"), std::string::npos) << "partial files carry no histograms";
    std::vector<std::string> merged = splitLines(readFile(dir.file("merged.txt")));
    std::vector<std::string> expected = splitLines(readFile(whole));
    // The first line is again left out. The rest must agree line by line, so the merge has to
    // arrive at the same table and histogram from the partial counts alone.
    merged.erase(merged.begin());
    expected.erase(expected.begin());
    EXPECT_EQ(merged, expected);
}

TEST_F(DedupStage, ScoreInfoFunctionWritesTheScoreFile)
{
    const std::string score = dir.file("score.txt.gz"), metrics = dir.file("m.txt");
    mustDedup({"--fun", "score_info", "--metrics", metrics, score});
    std::string text = mustRun({"/usr/bin/bgzip", "-dc", score});
    std::string expected = mustRun({"/usr/bin/bgzip", "-dc", data->score});
    // Header lines start with # and include the command that wrote the file, which differs between
    // the two runs, so the records alone are compared.
    auto body = [](const std::string& t) {
        std::string out;
        for (const std::string& line : splitLines(t))
            if (!line.empty() && line[0] != '#')
                out += line + "\n";
        return out;
    };
    EXPECT_EQ(body(text), body(expected));
    EXPECT_NE(text.find("##MirovaneCommandLine.Dedup=<ID=Dedup,"), std::string::npos);
    EXPECT_NE(text.find("--algo Dedup --fun score_info --metrics " + metrics + " " + score + ">"), std::string::npos);
    // The stage counts nothing itself: the table has no rows.
    std::vector<std::string> lines = splitLines(readFile(metrics));
    // Two lines are the whole file: the first one and the column names, with no library row after
    // them.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY", 0), 0u);

    // A Dedup run over it names both passes in its @PG record.
    const std::string out = dir.file("out.bam");
    mustDedup({"--score_info", score, out});
    std::string header = mustRun({kSamtools, "view", "-H", out});
    size_t pg = header.find("@PG\tID:mirovane-Dedup\t");
    ASSERT_NE(pg, std::string::npos);
    // Cuts out the single @PG line, so the two searches below cannot be satisfied by some other
    // line of the header.
    std::string cl = header.substr(pg, header.find('\n', pg) - pg);
    // The first pass's command stands before a semicolon and this run's own command is looked for
    // separately, so the record shows the score file's history as well as the marking step.
    EXPECT_NE(cl.find("--fun score_info --metrics " + metrics + " " + score + ";"), std::string::npos) << cl;
    EXPECT_NE(cl.find("--algo Dedup --score_info " + score + " " + out), std::string::npos) << cl;
}

// Spliced pairs: LocusCollector --rna, then Dedup with the RNA settings its
// score file carries (intron lists in the keys, windows of 40 kb behind and
// 20 kb ahead, far mates of large spans fetched through a second read
// cache). The marks equal the model, also when the score file lacks the far
// mates that only that cache can supply, for any thread count and shard size.
TEST(DedupRna, MarksEqualTheModelWithFarMatesFromTheSpanCache)
{
    ScratchDir dir;
    const std::string bam = dir.file("rna.bam"), collect = dir.file("collect.bam");
    mustRun({kPython, kFixture, "rna", bam, collect});
    mustRun({kSamtools, "index", bam});
    mustRun({kSamtools, "index", collect});
    const std::string full = dir.file("full.txt.gz"), part = dir.file("part.txt.gz");
    // full comes from the same alignments that are marked below, while part comes from a file that
    // lacks some mates.
    for (const auto& [input, score] : {std::pair{bam, full}, std::pair{collect, part}}) {
        CommandResult r = runCommand({DRIVER_PATH, "-i", input, "--algo", "LocusCollector", "--rna", score});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::set<std::string> model = lineSet(mustRun({kPython, kOracle, "--rna", bam, full}));
    // What a pass without the far-mate cache would mark with the partial file.
    const std::set<std::string> withoutCache = lineSet(mustRun({kPython, kOracle, "--rna", bam, part}));
    EXPECT_GT(model.size(), 1000u);
    // If the model gave the same marks with both score files, the runs below would pass without
    // the cache ever being needed.
    EXPECT_NE(model, withoutCache);

    for (std::vector<std::string> options : {std::vector<std::string>{},
                                             std::vector<std::string>{"-t", "8", "--traverse_param", "50000/1000"},
                                             std::vector<std::string>{"-t", "1", "--traverse_param", "120000/700"}}) {
        SCOPED_TRACE(options.empty() ? "defaults" : options.back());
        const std::string out = dir.file("out.bam");
        std::vector<std::string> argv = {DRIVER_PATH, "-i", bam};
        argv.insert(argv.end(), options.begin(), options.end());
        // Dedup gets the partial score file while the expected marks were computed from the full
        // one, so the result can match only if the missing mates are recovered during the run.
        for (const std::string& a : {std::string("--algo"), std::string("Dedup"), std::string("--score_info"), part, out})
            argv.push_back(a);
        CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(flagged(out), model);
    }
}

// Two reads on two contigs, one a duplicate, and an empty score file, for
// the command-line checks.
struct TinyInput {
    TinyInput()
    {
        bam = dir.file("tiny.bam");
        samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr20a\tLN:150000\n@SQ\tSN:chr20b\tLN:150000\n"
                        "@RG\tID:rg1\tSM:s1\tLB:lib1\n"
                        "r1\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\n"
                        "r2\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIII5\tRG:Z:rg1\n",
                        bam);
        score = scoreFile("score.txt", "");
    }
    // A score file with the given meta lines and no record, bgzipped and indexed.
    std::string scoreFile(const std::string& name, const std::string& meta)
    {
        const std::string path = dir.file(name);
        // The meta text must end in a newline, or the column line would run into it. The temporary
        // stream is closed at the end of the statement, so bgzip sees the complete file.
        std::ofstream(path) << "##fileformat=VCFv4.2\n" << meta << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        // bgzip replaces the plain file by one ending in .gz, which is why that name is indexed
        // and returned. -f lets it overwrite an older file of the same name.
        mustRun({"/usr/bin/bgzip", "-f", path});
        mustRun({"/usr/bin/tabix", "-p", "vcf", path + ".gz"});
        return path + ".gz";
    }
    // No reference is passed, unlike in the DedupStage helper. The checks for a missing reference
    // depend on that.
    CommandResult dedup(const std::vector<std::string>& args, const std::vector<std::string>& driverArgs = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-i", bam};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("Dedup");
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }

    ScratchDir dir;
    std::string bam, score;
};

TEST(DedupCommandLine, RefusedCommandLines)
{
    TinyInput in;
    const std::string out = in.dir.file("out.bam");
    const std::string& s = in.score;
    // driver holds what goes before --algo, args what follows the stage name, and message a piece
    // of the expected error output. Score files needed by a case are written while the table is
    // being built, before the first command runs.
    struct Case {
        const char* name;
        std::vector<std::string> driver;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"unknown option", {}, {"--score_info", s, "--bogus", out}, "Dedup: invalid option ?"},
        {"missing argument", {}, {"--score_info"}, "Dedup: invalid option ?"},
        {"unknown function", {}, {"--fun", "mark", "--score_info", s, out}, "Dedup: unknown function mark"},
        {"no output", {}, {"--score_info", s}, "Dedup: missing output file"},
        {"two outputs", {}, {"--score_info", s, out, out}, "Dedup: extra argument after output"},
        {"pass-1-only options", {}, {"--rna", "--step_size", "5", "--score_info", s, "--rna", out},
         "Dedup: invalid pass1 only options: --rna --step_size"},
        {"first-pass options", {}, {"--umi_tag", "RX", "--consensus", "--score_info", s, out},
         "Dedup: unknown option consensus"},
        // In score_info mode the first pass reads them, in command-line order,
        // after the stage's own options and outputs.
        {"first-pass numbers in score_info mode", {},
         {"--fun", "score_info", "--coord_tol", "y", "--step_size", "x", out},
         "Dedup: invalid --coord_tol value 'y': an integer from 0 to 2147483647 is required"},
        {"first-pass range in score_info mode", {}, {"--fun", "score_info", "--score_info_reduce", "2", out},
         "Dedup: invalid --score_info_reduce value '2': an integer from -1 to 1 is required"},
        {"UMI option without its tag in score_info mode", {}, {"--fun", "score_info", "--umi_ecc_dist", "1", out},
         "Dedup: any --umi_xxx option needs to be accompanied by --umi_tag"},
        {"score_info mode with two outputs", {}, {"--fun", "score_info", "--merge", out, out},
         "Dedup: extra argument after output"},
        {"no score file", {}, {out}, "Dedup: missing score_info file"},
        {"merge with inputs", {}, {"--merge", "--score_info", s, out, out}, "Dedup: --merge must not have input "
                                                                            "reference or bam files"},
        {"interval", {"--interval", "chr20a:1-1000"}, {"--score_info", s, out}, "Dedup: interval not supported."},
        {"name list that is missing", {}, {"--dup_read_name", "/nonexistent/list.txt", out},
         "Dedup: Cannot open files /nonexistent/list.txt"},
        {"name output in a missing directory", {}, {"--score_info", s, "--output_dup_read_name",
                                                    "/nonexistent/n.txt"},
         "Dedup: Cannot write output file /nonexistent/n.txt: No such file or directory"},
        {"name output that cannot be flushed", {}, {"--score_info", s, "--output_dup_read_name", "/dev/full"},
         "Dedup: Failed to write to file /dev/full, No space left on device"},
        {"CRAM output without a reference", {}, {"--score_info", s, out + ".cram"},
         "CramWriter: cram output requires reference"},
        // The writer options reach the read writer the stage embeds.
        {"output format the writer refuses", {}, {"--output_format", "sam", "--score_info", s, out},
         "Dedup: Invalid output_format sam"},
        {"CRAM by its option without a reference", {}, {"--score_info", s, "--output_format", "CRAM", out},
         "CramWriter: cram output requires reference"},
        // Numbers are whole text within their range, in options and in the
        // score file's header alike.
        {"optical distance not a number", {}, {"--score_info", s, "--metrics", out + ".m", "--optical_dup_pix_dist",
                                               "abc", out},
         "Error: Dedup: invalid --optical_dup_pix_dist value 'abc': an integer from 0 to 2147483647 is required"},
        {"negative readahead", {}, {"--readahead", "-5", "--score_info", s, out},
         "Dedup: invalid --readahead value '-5'"},
        {"score file header value out of range", {},
         {"--score_info", in.scoreFile("rna.txt", "##rna_options=max_read_span=-5,is_se=7,step_size=-3\n"), out},
         "Error: Dedup: score file " + in.dir.file("rna.txt.gz") +
             ": invalid rna_options max_read_span value '-5': an integer from 0 to 2147483647 is required"},
        {"score file header value not a number", {},
         {"--score_info", in.scoreFile("rna2.txt", "##rna_options=max_read_span=10,is_se=yes\n"), out},
         "invalid rna_options is_se value 'yes': an integer from 0 to 1 is required"},
    };
    for (const Case& k : cases) {
        CommandResult r = in.dedup(k.args, k.driver);
        EXPECT_EQ(r.status, 1) << k.name;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.name << ":\n" << r.err;
        // A refused command must not leave an output behind. The path is shared by the cases, so a
        // file left by one would make the following ones fail too. The second path covers the case
        // that asks for a name ending in .cram.
        EXPECT_FALSE(std::ifstream(out).good()) << k.name;
        EXPECT_FALSE(std::ifstream(out + ".cram").good()) << k.name;
    }

    struct Merge {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } merges[] = {
        {"only the output", {"--merge", out}, "Dedup: no partial files for merge"},
        {"missing partial file", {"--merge", out, "/nonexistent/p.txt"},
         "Dedup: cannot open file /nonexistent/p.txt, No such file or directory"},
        {"no inputs without merge", {"--score_info", s, out}, "Error: Dedup: Missing bam input"},
    };
    // The command is built by hand here because TinyInput::dedup adds an input file, and these
    // cases are about runs without one.
    for (const Merge& k : merges) {
        std::vector<std::string> argv = {DRIVER_PATH, "--algo", "Dedup"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1) << k.name;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.name << ":\n" << r.err;
    }
}

TEST(DedupCommandLine, ScoreFilesAskingForUmiMode)
{
    TinyInput in;
    const std::string umi = in.scoreFile("umi.txt", "##umi_options=umi_tag=RX\n");
    CommandResult r = in.dedup({"--score_info", umi, in.dir.file("out.bam")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("umi_options: umi_tag=RX\nDedup is in non-consensus mode with umi_tag\n"), std::string::npos)
        << r.err;
    // Untagged reads of one position are one family: the first by name kept.
    std::vector<std::string> lines = splitLines(mustRun({"/usr/bin/samtools", "view", in.dir.file("out.bam")}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 5), "r1\t0\t");
    EXPECT_EQ(lines[1].substr(0, 8), "r2\t1024\t");
    // --debug, read for both passes, reaches this one's context: it prints its statistics.
    EXPECT_EQ(r.err.find("group size histogram:"), std::string::npos) << r.err;
    // The expected histogram row reads as one group of size 2: r1 and r2 together.
    r = in.dedup({"--score_info", umi, "--debug", "1", in.dir.file("out.bam")});
    EXPECT_NE(r.err.find("group size histogram:\n2\t1\n"), std::string::npos) << r.err;
    // The UMI setting comes from the score file's header here, so the clash with name output can
    // be noticed only once that file has been read.
    r = in.dedup({"--score_info", umi, "--output_dup_read_name", in.dir.file("n.txt")});
    EXPECT_NE(r.err.find("Dedup: dup by read name and consensus mode are exclusive"), std::string::npos) << r.err;
    // A consensus model in the header needs a reference first.
    const std::string consensus = in.scoreFile("consensus.txt", "##consensus_mod_1=model\n");
    r = in.dedup({"--score_info", consensus, in.dir.file("out.bam")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Dedup is in consensus mode (reference required)\nError: Dedup: Missing reference"),
              std::string::npos)
        << r.err;
}

TEST(DedupCommandLine, UmiModeTagsAndCountsCellBarcodes)
{
    TinyInput in;
    const std::string bam = in.dir.file("cb.bam");
    // With barcode length 4 and UMI length 3, AAAACCCCGG splits into barcode AAAA and rest CCCCGG,
    // which is cut to CCC. GGGGTTTT gives GGGG and TTT. r1 and r2 carry the same tag at one
    // position and so form a family, while r3 stands alone.
    samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr20a\tLN:150000\n@RG\tID:rg1\tSM:s1\tLB:lib1\n"
                    "r1\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\tRX:Z:AAAACCCCGG\n"
                    "r2\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\tRX:Z:AAAACCCCGG\n"
                    "r3\t0\tchr20a\t200\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\tRX:Z:GGGGTTTT\n",
                    bam);
    const std::string umi = in.scoreFile("umi.txt", "##umi_options=umi_ecc_dist=0,umi_tag=RX\n");
    const std::string out = in.dir.file("out.bam"), counts = in.dir.file("cb.tsv");
    // Element 8 of this vector is the barcode length and is overwritten by index further down, so
    // an argument added before it would shift that index.
    std::vector<std::string> argv = {DRIVER_PATH, "-i", bam, "--algo", "Dedup", "--score_info", umi,
                                     "--cell_barcode_len", "4", "--umi_len", "3", "--cell_barcode_counts", counts, out};
    CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // "UB" holds the UMI after the barcode, cut to umi_len; only reads kept
    // unflagged count their barcode.
    std::vector<std::string> lines = splitLines(mustRun({kSamtools, "view", out}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("UB:Z:CCC"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\t1024\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("UB:Z:TTT"), std::string::npos) << lines[2];
    // AAAA is counted once although two reads carry it, because r2 is flagged. The order of the
    // lines is fixed as well: GGGG comes first, although both counts are 1 and AAAA comes first by
    // position and by alphabet.
    EXPECT_EQ(readFile(counts), "GGGG\t1\nAAAA\t1\n");
    // Counting needs both lengths.
    argv[8] = "0";
    r = runCommand(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Dedup: cell_barcode_counts requires positive cell_barcode_len and umi_len"),
              std::string::npos)
        << r.err;
}

TEST(DedupCommandLine, UmiNumbersAreWholeTextOnTheCommandLineAndLeadingDigitsInTheScoreFile)
{
    TinyInput in;
    // Two reads of one position whose UMIs differ in one base: one family
    // when corrected at distance 1, two when grouped exactly.
    const std::string bam = in.dir.file("near.bam");
    samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr20a\tLN:150000\n@RG\tID:rg1\tSM:s1\tLB:lib1\n"
                    "r1\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\tRX:Z:AAAACCCC\n"
                    "r2\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\tRX:Z:AAAACCCG\n",
                    bam);
    const std::string out = in.dir.file("out.bam");
    // Returns the flag of the second record, or a text with the number of lines when there are not
    // two, so that a failed comparison shows what was found instead of reading past the end.
    auto secondFlag = [&] {
        std::vector<std::string> lines = splitLines(mustRun({kSamtools, "view", out}));
        return lines.size() == 2 ? splitTabs(lines[1])[1] : "lines: " + std::to_string(lines.size());
    };
    // The score file's line is read by its leading digits (none give 0).
    const struct {
        const char* distance;
        const char* flag;
    } header[] = {{"1x", "1024"}, {"0x", "0"}, {"x", "0"}};
    // "1x" is read as 1, which joins the two UMIs into one family and flags the second read. "0x"
    // and "x" both end up as 0, so the UMIs are grouped exactly and neither read is a duplicate.
    for (const auto& h : header) {
        SCOPED_TRACE(h.distance);
        const std::string score =
            in.scoreFile(std::string("umi") + h.distance + ".txt",
                         std::string("##umi_options=umi_ecc_dist=") + h.distance + ",umi_tag=RX\n");
        CommandResult r = runCommand({DRIVER_PATH, "-i", bam, "--algo", "Dedup", "--score_info", score, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(secondFlag(), h.flag);
    }
    // A checked number reaches the context as given ...
    for (const auto& [distance, flag] : {std::pair{"0", "0"}, {"1", "1024"}}) {
        // LongReadDedup takes the UMI options directly and needs no score file, so the number goes
        // from the command line to the grouping without passing through a header.
        CommandResult r = runCommand(
            {DRIVER_PATH, "-i", bam, "--algo", "LongReadDedup", "--umi_tag", "RX", "--umi_ecc_dist", distance, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(secondFlag(), flag) << distance;
    }
    // ... and the text the score file would take is refused on every stage's command line.
    const std::string score = in.dir.file("s.txt");
    for (const std::vector<std::string>& stage :
         {std::vector<std::string>{"LocusCollector", score}, {"Dedup", "--fun", "score_info", score},
          {"LongReadDedup", out}}) {
        // The first element of each entry names the stage and also begins the expected error
        // message; the others are arguments that go after the shared UMI options.
        std::vector<std::string> argv = {DRIVER_PATH, "-i", bam, "--algo", stage[0], "--umi_tag", "RX",
                                         "--umi_ecc_dist", "1x"};
        argv.insert(argv.end(), stage.begin() + 1, stage.end());
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1) << stage[0];
        EXPECT_NE(r.err.find("Error: " + stage[0] +
                             ": invalid --umi_ecc_dist value '1x': an integer from 0 to 2147483647 is required"),
                  std::string::npos)
            << r.err;
    }
}

TEST(DedupCommandLine, LmdbNamesGrowPastTheFirstMap)
{
    TinyInput in;
    // 60,000 fragments at one position with 200-character names: about 14 MB
    // of names, beyond the 10 MiB the set starts with.
    const std::string bam = in.dir.file("many.bam");
    // The start is 5000 + i // 20000, so the reads fall on three neighbouring positions, 5000 to
    // 5002, with 20,000 at each. Their bases and qualities are alike, so each position keeps one
    // read and flags 19,999.
    mustRun({kPython, "-c",
             "import pysam, sys\n"
             "h = {'HD': {'VN': '1.6', 'SO': 'coordinate'}, 'SQ': [{'SN': 'chr20a', 'LN': 150000}, "
             "{'SN': 'chr20b', 'LN': 150000}], 'RG': [{'ID': 'rg1', 'LB': 'lib1', 'SM': 's1'}]}\n"
             "with pysam.AlignmentFile(sys.argv[1], 'wb', header=h) as o:\n"
             "    for i in range(60000):\n"
             "        a = pysam.AlignedSegment(); a.query_name = '%0200d' % i; a.flag = 0\n"
             "        a.reference_id = 0; a.reference_start = 5000 + i // 20000; a.mapping_quality = 60\n"
             "        a.cigarstring = '50M'; a.query_sequence = 'A' * 50\n"
             "        a.query_qualities = pysam.qualitystring_to_array('I' * 50); a.set_tag('RG', 'rg1')\n"
             "        o.write(a)\n",
             bam});
    mustRun({kSamtools, "index", bam});
    const std::string score = in.dir.file("many.txt.gz");
    CommandResult r = runCommand({DRIVER_PATH, "-i", bam, "--algo", "LocusCollector", score});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string db = in.dir.file("many.db");
    r = runCommand({DRIVER_PATH, "-i", bam, "--algo", "Dedup", "--score_info", score, "--output_dup_read_name", db});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dump = mustRun({"/usr/bin/mdb_dump", "-n", "-p", db});
    // A stored name shows up as a space and 200 characters, 201 in all. The length test passes
    // over the empty values, which print as much shorter lines.
    size_t count = 0;
    for (const std::string& line : splitLines(dump))
        count += !line.empty() && line[0] == ' ' && line.size() == 201;
    // Three positions keep one read each, so 59,997 names are stored. At 200 characters each that
    // is 11,999,400 bytes, more than the 10,485,760 checked below, even before any overhead of the
    // database.
    EXPECT_EQ(count, 60000u - 3);
    EXPECT_GT(std::filesystem::file_size(db), 10485760u) << "the map grew";
}

TEST(DedupCommandLine, HelpPrintsUsageAndTheVisibleOptions)
{
    // Help goes to the error stream but ends with status 0, unlike the refused command lines.
    CommandResult r = runCommand({DRIVER_PATH, "--help", "--algo", "Dedup"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Usage for Dedup:\n  driver -i input.bam [driver_options] \\\n         --algo Dedup "
                         "--score_info score.txt[.gz] [algo_options] output.bam\n"),
              std::string::npos)
        << r.err;
    for (const char* row : {"--bam_compression", "--cram_write_options", "--metrics", "--optical_dup_pix_dist",
                            "--rmdup", "--score_info", "--output_dup_read_name", "--dup_read_name", "--consensus",
                            "--umi_tag", "--umi_ecc_dist", "--umi_ecc_lev_dist", "--cell_barcode_len", "--umi_len",
                            "--cell_barcode_counts", "--cell_barcode_superlist", "--coord_tol"})
        EXPECT_NE(r.err.find(row), std::string::npos) << row;
    // These options are accepted, as other tests show for --readahead, --fixisize and --merge, but
    // not listed. The search covers the whole text, so naming one of them in the description of a
    // visible option would fail here too.
    for (const char* hidden : {"--readahead", "--fixisize", "--step_size", "--merge"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
}

}  // namespace
