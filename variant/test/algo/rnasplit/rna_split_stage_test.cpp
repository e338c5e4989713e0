// The RNASplitReadsAtJunction stage end to end: the real driver on RNA pairs
// simulated from a gene model on a slice of chromosome 20 and aligned by
// STAR, hisat2 and minimap2 (rna_split_fixture.py), judged by samtools
// (quickcheck, sort, index, CRAM decoding), picard ValidateSamFile and a
// pysam oracle that rebuilds every input read from its pieces
// (rna_split_oracle.py); then threads, shard sizes, interval gaps, the
// histogram files and the command-line errors.
#include "support/BaiBytes.h"
#include "support/MadeOnce.h"
#include "support/PicardRunner.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char* kSamtools = "/usr/bin/samtools";
const char* kPython = "/usr/bin/python3";
const std::string kHere = VARIANT_TEST_SOURCE_DIR + "/algo/rnasplit/";
// Globals in one file are initialised in the order they are defined, so kHere must stay above this
// line.
const std::string kFixture = kHere + "rna_split_fixture.py";

// Made once per version of the fixture script and aligner set, and shared
// by the test processes, which read the files only.
struct RnaReads {
    // The second argument names everything the data should depend on: the seed, the aligner list
    // and a hash of the fixture script's text. Editing the script changes that string, so old
    // reads are not taken for new ones. The 7 in it has to agree with the "7" passed to the script
    // below.
    explicit RnaReads(const std::string& aligners)
        : dir(madeOnce("rna-split-" + aligners,
                       "seed 7 " + aligners + "; " + std::to_string(std::hash<std::string>()(readFile(kFixture))),
                       [&](const std::string& to) {
                           mustRun({kPython, kFixture, to, "30000000", "2000000", "7", "3", "10", aligners});
                       })),
          ref(dir + "/ref.fa")
    {
    }
    std::string bam(const std::string& aligner) const { return dir + "/" + aligner + ".bam"; }
    // Must be declared before ref: members are initialised in declaration order, and the
    // constructor builds ref from dir.
    std::string dir;
    std::string ref;
};

// Empty strings are removed so that the size of the result is a count of records, whatever
// splitLines makes of a final newline. The order of the other lines is kept.
std::vector<std::string> nonEmptyLines(const std::string& text)
{
    std::vector<std::string> out = splitLines(text);
    out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    return out;
}

class RnaSplitRun : public testing::Test {
protected:
    static void SetUpTestSuite() { reads = new RnaReads("star"); }
    static void TearDownTestSuite()
    {
        // The pointer belongs to the base class and RnaSplitAligners uses the same one. gtest
        // finishes one suite before it sets up the next, so each suite has to free its reads here
        // before the other assigns its own.
        delete reads;
        reads = nullptr;
    }

    // Driver options go before --algo and stage options after it, with the output path as the last
    // of algoArgs. The exit status is left to the caller, because some tests expect the run to
    // fail.
    static CommandResult split(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                               const std::string& aligner = "star")
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", reads->ref, "-i", reads->bam(aligner)};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("RNASplitReadsAtJunction");
        argv.insert(argv.end(), algoArgs.begin(), algoArgs.end());
        return runCommand(argv);
    }
    static std::string records(const std::string& file)
    {
        // Without -h, view prints alignment lines only, so two outputs compare equal even if their
        // headers differ. The reference is passed for CRAM files, whose bases are stored as
        // differences from it.
        return mustRun({kSamtools, "view", "--no-PG", "-T", reads->ref, file});
    }
    static std::string oracle(const std::string& input, const std::string& output, std::vector<std::string> extra)
    {
        std::vector<std::string> argv = {kPython, kHere + "rna_split_oracle.py", input, output, "-T", reads->ref};
        argv.insert(argv.end(), extra.begin(), extra.end());
        CommandResult r = runCommand(argv);
        // This has to be EXPECT, as gtest's ASSERT macros do not compile in a function that
        // returns a value. A failing oracle therefore marks the test as failed, but its text still
        // goes back to the caller, who checks for the leading "ok ".
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }

    static RnaReads* reads;
    // gtest builds a new fixture object for each test, so this directory is per test while reads
    // is shared by the whole suite.
    ScratchDir dir;
};

RnaReads* RnaSplitRun::reads = nullptr;

// The same reads aligned by all three aligners.
class RnaSplitAligners : public RnaSplitRun {
protected:
    // Hides the base class's function of the same name, so this suite gets the larger data set.
    // The longer aligner list also gives madeOnce another name and key than "star" does. The
    // inherited TearDownTestSuite frees it.
    static void SetUpTestSuite() { reads = new RnaReads("star,hisat2,minimap2"); }
};

// Error classes picard reports for a file.
std::set<std::string> picardClasses(const std::string& file, const std::string& ref)
{
    // The exit status is not looked at, since picard also exits non-zero when it merely finds
    // errors in the file. The verdict is read from the printed text.
    CommandResult r =
        runCommand(picardCommand("ValidateSamFile", {"I=" + file, "R=" + ref, "MODE=SUMMARY", "IGNORE_WARNINGS=true"}));
    std::set<std::string> classes;
    // Separates a file with no errors from a picard that did not run. Both would leave the set
    // empty, and a test expecting an empty set would then pass without any check having been made.
    bool judged = false;
    for (const std::string& l : splitLines(r.out)) {
        // The class name lies between the prefix and the tab: in "ERROR:MATE_NOT_FOUND", a tab and
        // a count, the tab is at 20, so 20 - 6 = 14 characters are taken from position 6. With no
        // tab the length is huge and substr stops at the end of the line.
        if (l.compare(0, 6, "ERROR:") == 0)
            classes.insert(l.substr(6, l.find('\t') - 6));
        judged = judged || l.compare(0, 6, "ERROR:") == 0 || l == "No errors found";
    }
    if (!judged)
        ADD_FAILURE() << "picard did not judge " << file << ":\n" << r.out << r.err;
    return classes;
}

// Under ctest a setup test makes the reads before the tests below; run
// alone, the first of them does.
TEST(SharedData, MakeRnaSplitReads) { EXPECT_FALSE(readFile(RnaReads("star").ref).empty()); }

TEST_F(RnaSplitRun, StarReadsAreSplitIntoASortedIndexedValidBam)
{
    const std::string out = dir.file("out.bam");
    CommandResult r = split({"-t", "8"}, {"--reassign_mapq", "255:60", "--reads_hist", dir.file("r.txt"),
                                          "--splices_hist", dir.file("s.txt"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
    // No N left, one record per piece, 255 became 60 on every mapped record.
    EXPECT_EQ(oracle(reads->bam("star"), out, {"--mapq", "255:60"}).compare(0, 3, "ok "), 0);
    const std::string text = records(out);
    for (const std::string& line : nonEmptyLines(text))
        ASSERT_NE(splitTabs(line)[4], "255") << line;

    // samtools index writes its index next to the file it reads, so it is run on a copy. On
    // out.bam itself it would overwrite the index that the driver wrote and the comparison would
    // prove nothing.
    const std::string copy = dir.file("copy.bam");
    mustRun({"/bin/cp", out, copy});
    mustRun({kSamtools, "index", copy});
    // samtools writes its bins in hash order, we in bin order.
    EXPECT_TRUE(canonicalBai(out + ".bai", dir) == canonicalBai(copy + ".bai", dir)) << "BAI differs from samtools'";
    // Sorting would move any record that is out of place, so unchanged text shows that the
    // driver's order is already the one samtools produces, ties included. EXPECT_TRUE on == keeps
    // a failure from printing both whole files.
    mustRun({kSamtools, "sort", "-o", dir.file("sorted.bam"), out});
    EXPECT_TRUE(records(dir.file("sorted.bam")) == text) << "samtools sort changes the order";

    // Pieces keep the read's flag, mate fields and NM and MC tags by design.
    // On STAR's clean file picard then pairs pieces of one read as mates
    // (same end, strand, start and cigar of "the mate" differ, or none is
    // left) and finds NM off; any other class is a fault of the split.
    EXPECT_EQ(picardClasses(reads->bam("star"), reads->ref), std::set<std::string>{});
    // The sets must be equal, so this fails both when a new class appears and when a listed one
    // goes away. Changing how mate fields, NM or MC are handled means changing this list too.
    EXPECT_EQ(picardClasses(out, reads->ref),
              (std::set<std::string>{"INVALID_TAG_NM", "MATES_ARE_SAME_END", "MATE_NOT_FOUND",
                                     "MISMATCH_FLAG_MATE_NEG_STRAND", "MISMATCH_MATE_ALIGNMENT_START",
                                     "MISMATCH_MATE_CIGAR_STRING"}));

    EXPECT_NE(r.err.find("max reads per step "), std::string::npos);
    EXPECT_NE(r.err.find("max splices per step "), std::string::npos);
    // One count per step in each histogram; the largest keys are printed.
    int64_t steps[2] = {0, 0};
    int i = 0;
    // The order matters: r.txt fills steps[0] and s.txt steps[1].
    for (const char* name : {"r.txt", "s.txt"}) {
        std::vector<std::string> lines = nonEmptyLines(readFile(dir.file(name)));
        ASSERT_FALSE(lines.empty()) << name;
        // Each line is a key, a space and the number of steps with that key, so only the part
        // after the space is summed. A line "3 120" adds 120.
        for (const std::string& l : lines)
            steps[i] += std::stoll(l.substr(l.find(' ') + 1));
        ++i;
    }
    EXPECT_EQ(steps[0], steps[1]);
    EXPECT_GE(steps[0], 2000);
}

TEST_F(RnaSplitRun, CramOutputDecodesToTheBamOutput)
{
    const std::string bam = dir.file("out.bam"), cram = dir.file("out.cram");
    // The BAM run takes the same options as the CRAM run below and serves as the expected result,
    // so the two option lists have to stay the same apart from the output path.
    ASSERT_EQ(split({"-t", "4"}, {"--reassign_mapq", "255:60", bam}).status, 0);
    CommandResult r = split({"-t", "4"}, {"--reassign_mapq", "255:60", cram});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", cram}).status, 0);
    // The decoder adds MD, and NM where the encoder found it computable.
    auto tagsSorted = [](const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : nonEmptyLines(text)) {
            std::vector<std::string> f = splitTabs(line);
            std::vector<std::string> tags;
            // A SAM line has 11 fixed columns, so the tags start at index 11. Only MD is left out;
            // an NM present on just one side would still show up as a difference.
            for (size_t i = 11; i < f.size(); ++i)
                if (f[i].compare(0, 3, "MD:") != 0)
                    tags.push_back(f[i]);
            std::sort(tags.begin(), tags.end());
            // Cuts off the tags in their file order so that the sorted ones can be appended. Two
            // records with equal tags in another order then give the same string.
            f.resize(11);
            f.insert(f.end(), tags.begin(), tags.end());
            std::string joined;
            for (const std::string& x : f)
                joined += x + "\t";
            out.push_back(joined);
        }
        return out;
    };
    const std::vector<std::string> decoded = tagsSorted(records(cram));
    // Compared separately because this prints the two record counts, while the check below it only
    // says that something differs.
    EXPECT_EQ(decoded.size(), nonEmptyLines(records(bam)).size());
    EXPECT_TRUE(decoded == tagsSorted(records(bam))) << "the CRAM decodes to other records";
    // Region queries go through an index. The copy gets one made by samtools and the original uses
    // the one left by the run, so equal answers show that both indexes lead to the same records.
    // The last region covers the whole contig.
    const std::string copy = dir.file("copy.cram");
    mustRun({"/bin/cp", cram, copy});
    mustRun({kSamtools, "index", copy});
    for (const char* region : {"chr20s:1-60000", "chr20s:500000-520000", "chr20s:1234567-1300000", "chr20s"})
        EXPECT_TRUE(mustRun({kSamtools, "view", "-T", reads->ref, cram, region}) ==
                    mustRun({kSamtools, "view", "-T", reads->ref, copy, region}))
            << region;
}

TEST_F(RnaSplitAligners, PiecesRebuildTheirReads)
{
    for (const char* aligner : {"star", "hisat2", "minimap2"}) {
        SCOPED_TRACE(aligner);
        // Without overhang clipping every read comes back whole from its
        // pieces; without reassign_mapq no mapping quality changes.
        const std::string exact = dir.file(std::string(aligner) + ".exact.bam");
        CommandResult r = split({"-t", "8"}, {"--ignore_overhang", exact}, aligner);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string verdict = oracle(reads->bam(aligner), exact, {"--exact"});
        // Has to be an ASSERT: the next line parses a number from the verdict, and std::stol
        // throws if there is none.
        ASSERT_EQ(verdict.compare(0, 3, "ok "), 0) << verdict;
        // Takes the third word of the verdict. In "ok 5000 1200" the search from position 3 finds
        // the space at 7, and the text from 8 on gives 1200. The lower bound keeps the test from
        // passing on input with hardly any spliced reads.
        EXPECT_GT(std::stol(verdict.substr(verdict.find(' ', 3) + 1)), 1000) << "spliced reads judged: " << verdict;

        // With clipping the same records, some shorter.
        const std::string fixed = dir.file(std::string(aligner) + ".bam");
        ASSERT_EQ(split({"-t", "8"}, {fixed}, aligner).status, 0);
        EXPECT_EQ(oracle(reads->bam(aligner), fixed, {}).compare(0, 3, "ok "), 0);
        // If clipping changed nothing for this aligner, the oracle check above would only repeat
        // the exact run, so the two outputs are required to differ.
        EXPECT_NE(records(fixed), records(exact)) << "no overhang was clipped";
    }
}

// The compressed bytes after the first BGZF block, which holds the header
// alone (its @PG line names the thread count).
std::string afterHeaderBlock(const std::string& bam)
{
    // Bytes 16 and 17 are the last of the 18-byte BGZF block header, so anything shorter has no
    // block size to read.
    if (bam.size() < 18)
        return "";
    // The field is little-endian and holds the block's total size minus one. Bytes 0x1B 0x00 give
    // 27 + 1 = 28 bytes.
    const size_t blockSize = ((size_t)(uint8_t)bam[16] | (size_t)(uint8_t)bam[17] << 8) + 1;
    // substr throws when the start is past the end, so a block size larger than the file is cut to
    // the file's size and yields an empty string.
    return bam.substr(std::min(blockSize, bam.size()));
}

TEST_F(RnaSplitRun, OutputDoesNotDependOnThreadsOrShards)
{
    std::map<std::string, std::string> bytes;
    for (const char* threads : {"1", "8"}) {
        const std::string out = dir.file(std::string("t") + threads + ".bam");
        CommandResult r = split({"-t", threads}, {"--reassign_mapq", "255:60", "--reads_hist",
                                                  out + ".r", "--splices_hist", out + ".s", out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The histogram files are joined to the BAM bytes, so a step counted differently with 8
        // threads fails the test even if the records agree.
        bytes[threads] = afterHeaderBlock(readFile(out)) + readFile(out + ".r") + readFile(out + ".s");
    }
    EXPECT_TRUE(bytes["1"] == bytes["8"]) << "outputs differ between 1 and 8 threads";

    // Pieces are not longer than readahead here, so every step sees the
    // junctions its pieces meet, wherever the shards are cut.
    std::map<std::string, std::string> shown;
    for (const char* shards : {"1000000/1000", "100000/1000", "33000/1000"}) {
        const std::string out = dir.file("shards.bam");
        // Each pass overwrites the same file, so its records are read before the next run.
        // Overhang clipping is left on here, which makes the result depend on the junctions a step
        // can see.
        ASSERT_EQ(split({"-t", "8", "--traverse_param", shards}, {out}).status, 0);
        shown[shards] = records(out);
    }
    EXPECT_TRUE(shown["1000000/1000"] == shown["100000/1000"]) << "records differ with 100 kb shards";
    EXPECT_TRUE(shown["1000000/1000"] == shown["33000/1000"]) << "records differ with 33 kb shards";
}

// The SAM lines of a text whose piece overlaps one of the intervals (a
// zero-length piece covers one base).
std::multiset<std::string> overlapping(const std::string& text, const std::vector<std::pair<long, long>>& intervals)
{
    // A multiset, because two pieces may give identical lines and a set would hide a lost or
    // doubled one.
    std::multiset<std::string> out;
    for (const std::string& line : nonEmptyLines(text)) {
        std::vector<std::string> f = splitTabs(line);
        // Turns the 1-based POS column into a half-open, 0-based range. POS 101 with 10S50M5I20M
        // starts at 100; the clip and the insertion use no reference bases, so the end is 100 + 50
        // + 20 = 170.
        long pos = std::stol(f[3]) - 1, end = pos, n = 0;
        for (char c : f[5]) {
            if (isdigit((unsigned char)c)) {
                n = n * 10 + (c - '0');
                continue;
            }
            if (c == 'M' || c == 'D' || c == 'N' || c == '=' || c == 'X')
                end += n;
            // Reset after every operation, counted or not; otherwise the digits of the next length
            // would be appended to this one.
            n = 0;
        }
        if (end == pos)
            ++end;
        // Both ranges are half-open, so touching is not overlapping: with an interval ending at
        // 480, a piece starting at 479 is taken and one starting at 480 is not.
        for (auto [b, e] : intervals)
            if (pos < e && b < end)
                out.insert(line);
    }
    return out;
}

TEST_F(RnaSplitRun, IntervalGapsKeepOnlyPiecesReachingIntoAnInterval)
{
    const std::string whole = dir.file("whole.bam");
    // Expected lines are picked from a run over everything. Clipping is off in this run and in the
    // ones below, because it depends on the junctions seen, and those could differ once intervals
    // leave some reads out.
    ASSERT_EQ(split({"-t", "4"}, {"--ignore_overhang", whole}).status, 0);
    const std::string all = records(whole);
    // Gaps of 50 bases where the most pieces start, so that some pieces lie
    // inside a gap and others start there and reach into the next interval.
    std::map<long, int> starts;
    for (const std::string& line : nonEmptyLines(all))
        ++starts[std::stol(splitTabs(line)[3]) - 1];
    std::vector<std::pair<int, long>> busiest;
    // Staying well inside the contig leaves room for a non-empty interval before the first gap and
    // after the last. The count is stored negated so that an ascending sort puts the busiest
    // position first, with ties going to the smaller position.
    for (auto [pos, n] : starts)
        if (pos > 100000 && pos < 1900000)
            busiest.push_back({-n, pos});
    std::sort(busiest.begin(), busiest.end());
    std::vector<long> gaps;
    for (auto [n, pos] : busiest) {
        if (gaps.size() == 3)
            break;
        // Greedy choice: the busiest position is taken first, as all_of is true for an empty list,
        // and later ones only if more than 5000 bases from each gap already chosen. This keeps the
        // intervals between gaps from vanishing.
        if (std::all_of(gaps.begin(), gaps.end(), [&](long g) { return std::labs(g - pos) > 5000; }))
            gaps.push_back(pos);
    }
    // The gaps were found in order of piece count, but the loop below builds intervals from left
    // to right and needs them by position.
    std::sort(gaps.begin(), gaps.end());
    std::vector<std::pair<long, long>> intervals;
    long at = 0;
    std::string bed;
    // A gap runs from g - 20 up to, not including, g + 30. For g = 500000 one interval ends at
    // 499980 and the next starts at 500030, so pieces starting at g need more than 30 reference
    // bases to reach it.
    for (long g : gaps) {
        intervals.push_back({at, g - 20});
        at = g + 30;
    }
    intervals.push_back({at, 2000000});
    // BED ranges are 0-based and half-open like the pairs here, so the numbers are written
    // unchanged.
    for (auto [b, e] : intervals)
        bed += "chr20s\t" + std::to_string(b) + "\t" + std::to_string(e) + "\n";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the driver opens it.
    std::ofstream(dir.file("targets.bed")) << bed;

    for (const char* shards : {"1000000/1000", "100000/1000"}) {
        SCOPED_TRACE(shards);
        const std::string out = dir.file("gaps.bam");
        CommandResult r = split({"-t", "8", "--traverse_param", shards, "--interval", dir.file("targets.bed")},
                                {"--ignore_overhang", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string got = records(out);
        std::vector<std::string> gotLines = nonEmptyLines(got);
        const std::multiset<std::string> want = overlapping(all, intervals);
        EXPECT_EQ(gotLines.size(), want.size());
        EXPECT_TRUE(std::multiset<std::string>(gotLines.begin(), gotLines.end()) == want)
            << "other pieces than those of the whole run that overlap an interval";
        // Some written pieces start inside a gap.
        int inGap = 0;
        for (const std::string& line : gotLines) {
            long pos = std::stol(splitTabs(line)[3]) - 1;
            for (long g : gaps)
                inGap += pos >= g - 20 && pos < g + 30;
        }
        // These two checks make sure the gaps matter: some pieces that start in a gap were kept,
        // and some pieces of the whole run were dropped. Without them a badly placed gap could let
        // the comparison pass trivially.
        EXPECT_GT(inGap, 0);
        EXPECT_LT(gotLines.size(), nonEmptyLines(all).size());
    }
}

TEST_F(RnaSplitRun, EmptyHistogramsWriteEmptyFiles)
{
    const std::string out = dir.file("unmapped.bam");
    // Restricts the run to reads without a coordinate. They have no junctions to split at, so no
    // step is counted, both files stay empty and both printed maxima are 0.
    CommandResult r = split({"--shard", "NO_COOR"}, {"--reads_hist", dir.file("r.txt"), "--splices_hist",
                                                     dir.file("s.txt"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("max reads per step 0\nmax splices per step 0\n"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir.file("r.txt")), "");
    EXPECT_EQ(readFile(dir.file("s.txt")), "");
}

TEST_F(RnaSplitRun, CommandLineErrors)
{
    const std::string out = dir.file("o.bam");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is searched for as a substring, so some cases leave out the stage name. The two
    // readbehind cases show the values used when only one option is given: 2 * 400 = 800 exceeds
    // 600, and 500 is below 2 * 300 = 600. The last case passes an empty value, so its message
    // ends in a space.
    const Case cases[] = {
        {{"--reassign_mapq", "256:60", out}, "RNASplitReadsAtJunction: invalid mapq values, [0,255] expected"},
        {{"--reassign_mapq", "-1:60", out}, "RNASplitReadsAtJunction: invalid mapq values, [0,255] expected"},
        {{"--reassign_mapq", "60:256", out}, "RNASplitReadsAtJunction: invalid mapq values, [0,255] expected"},
        {{"--reassign_mapq", "255", out}, "RNASplitReadsAtJunction: invalid reassign_mapq value, \"from:to\" expected"},
        {{"--reassign_mapq", "255:60:1", out}, "invalid reassign_mapq value, \"from:to\" expected"},
        {{"--reassign_mapq", "25x:60", out}, "invalid reassign_mapq value, \"from:to\" expected"},
        {{"--bogus", out}, "RNASplitReadsAtJunction: invalid option ?"},
        {{}, "RNASplitReadsAtJunction: missing output file"},
        {{out, dir.file("p.bam")}, "RNASplitReadsAtJunction: extra argument after output"},
        {{"--readahead", "3x", out}, "RNASplitReadsAtJunction: invalid readahead 3x"},
        {{"--readahead", "-1", out}, "RNASplitReadsAtJunction: invalid readahead -1"},
        {{"--readahead", "400", out}, "readbehind (600) must be at least twice readahead (400)"},
        {{"--readbehind", "500", out}, "readbehind (500) must be at least twice readahead (300)"},
        {{"--overhang_max_bases", "-1", out}, "RNASplitReadsAtJunction: invalid overhang_max_bases -1"},
        {{"--overhang_max_mismatches", "", out}, "RNASplitReadsAtJunction: invalid overhang_max_mismatches "},
    };
    for (const Case& c : cases) {
        CommandResult r = split({}, c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Inputs.
    CommandResult noRef = runCommand({DRIVER_PATH, "-i", reads->bam("star"), "--algo", "RNASplitReadsAtJunction", out});
    EXPECT_NE(noRef.err.find("Error: RNASplitReadsAtJunction: Missing reference (-r)\n"), std::string::npos)
        << noRef.err;
    CommandResult noBam = runCommand({DRIVER_PATH, "-r", reads->ref, "--algo", "RNASplitReadsAtJunction", out});
    EXPECT_NE(noBam.err.find("Error: RNASplitReadsAtJunction: Missing bam input\n"), std::string::npos) << noBam.err;
    CommandResult none = runCommand({DRIVER_PATH, "--algo", "RNASplitReadsAtJunction", out});
    EXPECT_NE(none.err.find("RNASplitReadsAtJunction: Missing reference and bam input"), std::string::npos)
        << none.err;
    // One check covers all the failing runs above, nearly all of which name this path as their
    // output. It has to come before the successful runs below, which create the file.
    EXPECT_FALSE(std::ifstream(out).good());

    // A larger readbehind is fine, and so is readahead 0.
    ASSERT_EQ(split({}, {"--readahead", "0", "--readbehind", "0", "--ignore_overhang", out}).status, 0);
    // Read now, since the next run writes to the same path.
    const std::string zero = records(out);
    ASSERT_EQ(split({}, {"--readahead", "100", "--readbehind", "900", "--ignore_overhang", out}).status, 0);
    EXPECT_TRUE(records(out) == zero) << "readahead changes unclipped pieces";
}

TEST_F(RnaSplitRun, UnreadableReferenceEndsTheRun)
{
    // The index promises bases the cut file no longer has.
    const std::string ref = dir.file("cut.fa");
    std::ofstream(ref) << readFile(reads->ref).substr(0, 1000000);
    // The index is copied from the full reference and not rebuilt, so contig lengths still look
    // right when the run starts and the failure comes only when bases are fetched. An index made
    // from the cut file would match its shorter length and hide the case.
    mustRun({"/bin/cp", reads->ref + ".fai", ref + ".fai"});
    const std::string out = dir.file("o.bam");
    CommandResult r = runCommand({DRIVER_PATH, "-t", "2", "-r", ref, "-i", reads->bam("star"), "--algo",
                                  "RNASplitReadsAtJunction", out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Error: RNASplitReadsAtJunction: Failed to fetch reference bases chr20s:"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
}

// Hand-written spliced reads on a random contig: CIGARs with an N at an end,
// only a clip or a deletion between cuts, and a read running past its contig.
TEST(RnaSplitEdges, PiecesWithoutAReferenceSpanAreDroppedAndReadsPastTheContigRefused)
{
    ScratchDir dir;
    const std::string ref = randomBases(3000, 11);
    std::ofstream(dir.file("ref.fa")) << ">c1\n" << ref << "\n";
    mustRun({kSamtools, "faidx", dir.file("ref.fa")});
    const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@RG\tID:g\tSM:s\tPL:ILLUMINA\n";
    // Bases copy the reference: no overhang is clipped.
    auto record = [&](const std::string& name, long pos, const std::string& cigar, const std::string& bases) {
        // Positions are given 0-based, to match offsets into ref, and written 1-based. Flag 0
        // makes the reads unpaired, and the quality string must be as long as the bases for the
        // record to be valid.
        return name + "\t0\tc1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + bases + "\t" +
               std::string(bases.size(), 'I') + "\tRG:Z:g\n";
    };
    // The base offsets follow from the CIGARs. In r5 the last 30M starts at 1000 + 30 + 100 + 5 +
    // 100 = 1235. In r1 the leading 100N moves the first base to 1100, and in r3 the 10 clipped
    // bases are copied from 1000 + 120 + 100 = 1220.
    const std::string sam = header + record("r1", 1000, "100N50M", ref.substr(1100, 50)) +
                            record("r2", 1000, "50M100N", ref.substr(1000, 50)) +
                            record("r3", 1000, "120M100N10S", ref.substr(1000, 120) + ref.substr(1220, 10)) +
                            record("r4", 1000, "10S100N50M", ref.substr(990, 10) + ref.substr(1100, 50)) +
                            record("r5", 1000, "30M100N5D100N30M", ref.substr(1000, 30) + ref.substr(1235, 30)) +
                            record("r6", 1000, "50M100N50M", ref.substr(1000, 50) + ref.substr(1150, 50));
    samToIndexedBam(sam, dir.file("in.bam"));
    CommandResult r = runCommand({DRIVER_PATH, "-r", dir.file("ref.fa"), "-i", dir.file("in.bam"), "--algo",
                                  "RNASplitReadsAtJunction", dir.file("out.bam")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> pieces;
    // Called directly because this is a plain TEST without the fixture's records helper. BAM
    // output needs no reference to be read.
    for (const std::string& line : nonEmptyLines(mustRun({kSamtools, "view", dir.file("out.bam")}))) {
        const std::vector<std::string> f = splitTabs(line);
        pieces.insert(f[0] + " " + f[3] + " " + f[5]);
    }
    // A piece's hard clip counts the N and D lengths beyond it as well as bases: r5's first piece
    // gets 100 + 5 + 100 + 30 = 235H. The N at the end of r2 leaves no clip, while the one at the
    // start of r1 becomes 100H. The clip-only part of r3 and r4 and the 5D of r5 give no record.
    EXPECT_EQ(pieces, (std::multiset<std::string>{"r1 1101 100H50M", "r2 1001 50M", "r3 1001 120M110H",
                                                   "r4 1101 110H50M", "r5 1001 30M235H", "r5 1236 235H30M",
                                                   "r6 1001 50M150H", "r6 1151 150H50M"}));
    // These reads are unpaired and carry no NM tag, so the classes accepted for the STAR pairs
    // cannot arise here.
    EXPECT_EQ(picardClasses(dir.file("out.bam"), dir.file("ref.fa")), std::set<std::string>{});

    // A junction past the contig's end would lose the read's later piece.
    samToIndexedBam(header + record("r6", 1000, "50M100N50M", ref.substr(1000, 50) + ref.substr(1150, 50)) +
                        record("long", 2950, "30M100N30M", ref.substr(2950, 30) + std::string(30, 'A')),
                    dir.file("past.bam"));
    // The second read spans 30 + 100 + 30 = 160 bases from 2950 and so ends at 3110 on a contig of
    // 3000. The r6 before it is valid, which shows that one bad read stops the whole run.
    r = runCommand({DRIVER_PATH, "-r", dir.file("ref.fa"), "-i", dir.file("past.bam"), "--algo",
                    "RNASplitReadsAtJunction", dir.file("past_out.bam")});
    EXPECT_EQ(r.status, 1);
    // The leading newline requires the message to start a line of its own.
    const std::string message = "\nError: RNASplitReadsAtJunction: read long in " + dir.file("past.bam") +
                                " ends at c1:3110, past the end of its contig (length 3000)\n";
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // First and last occurrence are the same only if the error is printed once, so a failure
    // reported again elsewhere in the run would be caught.
    EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << r.err;
    EXPECT_FALSE(std::ifstream(dir.file("past_out.bam")).good());
}

TEST(RnaSplitHelp, ListsTheShownOptions)
{
    CommandResult r = runCommand({DRIVER_PATH, "--help", "algo", "RNASplitReadsAtJunction"});
    const std::string usage = "Usage for RNASplitReadsAtJunction:\n  driver -i input.bam -r reference.fasta "
                              "[driver_options] \\\n         --algo RNASplitReadsAtJunction --reassign_mapq 255:60 "
                              "[algo_options] \\\n         output.bam\n\n";
    // Both streams are joined, so the test does not depend on which one the help goes to.
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(usage), std::string::npos) << all;
    for (const char* shown : {"--bam_compression", "--cram_write_options", "--reassign_mapq", "--ignore_overhang",
                              "--overhang_max_bases", "--overhang_max_mismatches"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown;
    // Leaving these out of the help does not disable them: the tests above pass the first four to
    // the driver and rely on them working.
    for (const char* hidden : {"--readahead", "--readbehind", "--reads_hist", "--splices_hist", "--output_format"})
        EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
}

}  // namespace
