// The Realigner stage end to end: the real driver on reads simulated with
// indels from a slice of chromosome 20, checked with samtools (quickcheck,
// index, calmd, fixmate), picard ValidateSamFile and a pysam judge of the
// reads around the true indels; then small hand-made inputs for the edges of
// target spans, insert sizes, platforms and interval lists, and the stage's
// command-line errors.
#include "readdata/bam/BamIndex.h"
#include "support/MadeOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Absolute paths throughout, so the tools do not depend on PATH, and the files named here must
// exist on the machine that runs the tests.
const char* kSamtools = "/usr/bin/samtools";
const char* kChr20 = "/usr/share/doc/vt/examples/ref/20.fa.gz";

// Reads with indels simulated at test time: dwgsim pairs (100 bases, 30x,
// half of the mutations indels) from 100 kb of chromosome 20, aligned by
// bwa mem and sorted; dwgsim's indels as known sites and, normalised by
// bcftools, as the truth.
// Made once per build tree (a ctest setup test); this file's code makes
// it, so its text joins the stamp.
struct IndelReads {
    IndelReads()
    {
        const std::string source = VARIANT_TEST_SOURCE_DIR + "/algo/realign/realigner_run_test.cpp";
        // The stamp is a hash of this whole source file, so any edit here, even to a test or a
        // comment, changes it.
        const std::string dir = madeOnce(
            "realigner-indel-reads", std::to_string(std::hash<std::string>()(readFile(source))),
            [](const std::string& dir) {
                const std::string ref = dir + "/ref.fa";
                // samtools prints the sequence under a header that repeats the region. Renaming it
                // to chr20s gives a contig name without a colon, with positions that restart at 1.
                // The range holds 30100000 - 30000001 + 1 = 100000 bases, the contig size that
                // ConstructionErrors expects in a message.
                std::string slice = mustRun({kSamtools, "faidx", kChr20, "20:30000001-30100000"});
                slice.replace(0, slice.find('\n'), ">chr20s");
                // The temporary stream is flushed and closed at the end of this statement, so the
                // faidx call that follows reads a complete file. A named stream would need closing
                // first.
                std::ofstream(ref) << slice;
                mustRun({kSamtools, "faidx", ref});
                const std::string prefix = dir + "/sim";
                // The fixed seed (-z) makes dwgsim draw the same mutations and reads on each
                // rebuild, so the thresholds in the tests do not meet new data from run to run. At
                // a rate of 0.001 over 100000 bases about 100 mutations are expected, about 50 of
                // them indels.
                mustRun({"/usr/bin/dwgsim", "-C", "30", "-1", "100", "-2", "100", "-r", "0.001", "-R", "0.5", "-y",
                         "0.01", "-z", "17", ref, prefix});
                mustRun({"/usr/bin/bwa", "index", ref});
                // The double backslashes hand bwa a literal \t, which bwa itself turns into a tab.
                // The platform in the read group matters to the stage:
                // IonPlatformsAreNotRealignedButMatesAreFixed shows that reads of another platform
                // stay as they are.
                std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "3", "-R",
                                           "@RG\\tID:rg1\\tSM:s1\\tLB:lib1\\tPL:ILLUMINA", ref,
                                           prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz"});
                std::ofstream(dir + "/aln.sam") << sam;
                const std::string bam = dir + "/in.bam", known = dir + "/indels.vcf.gz";
                mustRun({kSamtools, "sort", "-o", bam, dir + "/aln.sam"});
                mustRun({kSamtools, "index", bam});
                // Compressed with -Oz because tabix indexes only block-compressed files.
                mustRun({"/usr/bin/bcftools", "view", "-v", "indels", "-Oz", "-o", known, prefix + ".mutations.vcf"});
                mustRun({"/usr/bin/tabix", "-p", "vcf", known});
                mustRun({"/usr/bin/bcftools", "norm", "-f", ref, "-Oz", "-o", dir + "/truth.vcf.gz", known});
            });
        // The members are built from the directory madeOnce returns, not inside the lambda, so
        // they are set even when the data exists already and the lambda has no work to do.
        ref = dir + "/ref.fa";
        bam = dir + "/in.bam";
        known = dir + "/indels.vcf.gz";
        truth = dir + "/truth.vcf.gz";
    }
    std::string ref, bam, known, truth;
};

// Building the object is the real work here: a tool that fails shows up in this setup test before
// the suites that share the data.
TEST(CallerData, MakeRealignerIndelReads) { EXPECT_FALSE(IndelReads().bam.empty()); }

std::vector<std::string> lines(const std::string& text)
{
    // Dropping empty strings removes what a trailing newline may leave behind. Callers rely on it:
    // they read l[0] and take back() as the last message printed.
    std::vector<std::string> out = splitLines(text);
    out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    return out;
}

// The value of a tag in a SAM line ("" when absent).
std::string samTag(const std::string& line, const std::string& tag)
{
    std::vector<std::string> f = splitTabs(line);
    // A SAM line has 11 mandatory fields, so tags start at index 11. For "NM:i:3" the first three
    // characters match "NM:" and substr(5) skips "NM:i:", leaving "3". A tag with an empty value
    // gives the same result as an absent one.
    for (size_t i = 11; i < f.size(); ++i)
        if (f[i].compare(0, 3, tag + ":") == 0)
            return f[i].substr(5);
    return "";
}

// Name and flag together tell the two reads of a pair apart, for example r/99 and r/147. The
// comparisons between input and output therefore also require that the stage leaves flags alone.
std::string key(const std::vector<std::string>& f) { return f[0] + "/" + f[1]; }

// Error classes picard finds in a file.
std::set<std::string> picardErrors(const std::string& bam)
{
    // Picard exits with a non-zero status when it finds problems, so the status alone cannot
    // separate a bad file from a picard that failed to start. The summary text has to confirm
    // either outcome.
    CommandResult r = runCommand({"/usr/bin/picard-tools", "ValidateSamFile", "I=" + bam, "MODE=SUMMARY"});
    std::set<std::string> classes;
    bool clean = false, findings = false;
    for (const std::string& l : splitLines(r.out)) {
        // A summary line holds the class, a tab and a count. Cutting at the tab keeps the class
        // alone, so two files compare equal even when the counts differ.
        if (l.compare(0, 6, "ERROR:") == 0)
            classes.insert(l.substr(0, l.find('\t')));
        // Warnings prove that picard read the file, so they count as findings, but they do not
        // enter the returned set.
        findings = findings || l.compare(0, 6, "ERROR:") == 0 || l.compare(0, 8, "WARNING:") == 0;
        clean = clean || l == "No errors found";
    }
    // Picard that could not judge the file must not pass as finding nothing.
    if (!(r.status == 0 ? clean : findings))
        ADD_FAILURE() << "picard ValidateSamFile did not judge " << bam << " (status " << r.status << "):\n"
                      << r.out << r.err;
    return classes;
}

// The compressed bytes after the header (where the first contig's records start).
std::string afterHeader(const std::string& bam)
{
    BamIndex index(bam + ".bai", "0");
    index.loadFromBytes(bam + ".bai", readFile(bam + ".bai"));
    // Starts at the largest value so that any real offset replaces it. With no pseudo-bin in the
    // index it would stay there, and substr below would throw instead of returning a wrong slice.
    uint64_t first = ~0ull;
    for (auto& bins : index.bins) {
        auto p = bins.find(BamIndex::kPseudoBin);
        // The pseudo-bin's first pair starts where the contig's records start. It is a virtual
        // offset: the upper 48 bits locate a compressed block in the file, the lower 16 a place
        // inside the block once unpacked. The shift keeps the block, so 0x1230005 becomes 0x123.
        if (p != bins.end())
            first = std::min(first, p->second[0].first >> 16);
    }
    return readFile(bam).substr((size_t)first);
}

class RealignerRun : public testing::Test {
protected:
    // One set of paths serves the whole suite and the tests only read it. Deleting it later frees
    // the strings; the struct has no destructor that would remove the files.
    static void SetUpTestSuite() { sim = new IndelReads(); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    // Builds the command line in the order the driver takes it: driver options before --algo,
    // stage options and the output path after. An empty input or ref selects the simulated data.
    CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                      const std::string& input = "", const std::string& ref = "")
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref.empty() ? sim->ref : ref, "-i",
                                         input.empty() ? sim->bam : input};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("Realigner");
        argv.insert(argv.end(), algoArgs.begin(), algoArgs.end());
        return runCommand(argv);
    }
    std::string view(const std::string& bam) { return mustRun({kSamtools, "view", "--no-PG", bam}); }

    static IndelReads* sim;
    ScratchDir dir;
};

IndelReads* RealignerRun::sim = nullptr;

// One run on 8 threads is checked from several sides. The input lines kept in old serve the later
// steps, which compare each realigned read with its own original.
TEST_F(RealignerRun, WritesEveryReadOnceSortedAndValid)
{
    std::string out = dir.file("out.bam");
    CommandResult r = run({"-t", "8"}, {"-k", sim->known, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);

    std::vector<std::string> before = lines(view(sim->bam)), after = lines(view(out));
    std::map<std::string, std::vector<std::string>> old;
    for (const std::string& l : before)
        old[key(splitTabs(l))] = splitTabs(l);
    // Multisets count repeats, so a record written twice fails just as a lost one does. Sets would
    // hide it.
    std::multiset<std::string> in, got;
    for (const std::string& l : before)
        in.insert(key(splitTabs(l)));
    for (const std::string& l : after)
        got.insert(key(splitTabs(l)));
    EXPECT_TRUE(in == got) << "records lost, added or repeated";

    // Coordinate order; unmapped reads last.
    int32_t lastTid = -1;
    // The reference has a single contig, so lastTid only marks whether a placed read has been
    // seen; the first one is compared with -1. Unmapped reads that carry a contig and position, as
    // mates of mapped reads do, take part in the order too.
    long lastPos = -1;
    std::string header = mustRun({kSamtools, "view", "-H", out});
    for (const std::string& l : after) {
        std::vector<std::string> f = splitTabs(l);
        if (f[2] == "*")
            continue;
        long pos = std::stol(f[3]);
        ASSERT_GE(pos, lastTid < 0 ? -1 : lastPos) << l;
        lastTid = 0;
        lastPos = pos;
    }

    // Our index answers like samtools' index of the same file.
    std::string copy = dir.file("copy.bam");
    // samtools writes its index beside the file it is given. Indexing a copy keeps the stage's own
    // out.bam.bai from being overwritten before the two are compared.
    std::ofstream(copy, std::ios::binary) << readFile(out);
    mustRun({kSamtools, "index", copy});
    BamIndex ours(out + ".bai", "0"), theirs(copy + ".bai", "0");
    ours.loadFromBytes(out + ".bai", readFile(out + ".bai"));
    theirs.loadFromBytes(copy + ".bai", readFile(copy + ".bai"));
    EXPECT_TRUE(ours.compareTo(theirs, stderr));

    // Realigned reads: NM as samtools calmd computes it, OP only when the
    // start moved, MD gone, moves of at most 200 bases.
    size_t realigned = 0, moved = 0;
    std::map<std::string, std::string> nm;
    // calmd recomputes NM against the reference and prints the header as well, hence the '@' test.
    // A non-empty OC, the cigar before realignment, is what marks a read as realigned throughout
    // these tests.
    for (const std::string& l : lines(mustRun({kSamtools, "calmd", out, sim->ref})))
        if (l[0] != '@' && !samTag(l, "OC").empty())
            nm[key(splitTabs(l))] = samTag(l, "NM");
    for (const std::string& l : after) {
        if (samTag(l, "OC").empty())
            continue;
        ++realigned;
        std::vector<std::string> f = splitTabs(l);
        const std::vector<std::string>& o = old[key(f)];
        EXPECT_EQ(samTag(l, "OC"), o[5]) << l;
        EXPECT_EQ(samTag(l, "MD"), "") << l;
        EXPECT_EQ(samTag(l, "NM"), nm[key(f)]) << l;
        // OP holds the old start as the same 1-based text as the POS column, so plain string
        // comparison is enough.
        if (f[3] != o[3]) {
            ++moved;
            EXPECT_EQ(samTag(l, "OP"), o[3]) << l;
        } else {
            EXPECT_EQ(samTag(l, "OP"), "") << l;
        }
        EXPECT_LE(std::abs(std::stol(f[3]) - std::stol(o[3])), 200) << l;
    }
    // The loop above checks nothing when no read carries OC. These lower bounds make a run that
    // realigned nothing, or moved nothing, fail.
    EXPECT_GT(realigned, 20u);
    EXPECT_GT(moved, 0u);

    // Mate fields as samtools fixmate sets them from the written reads.
    std::string byName = dir.file("byname.bam"), fixed = dir.file("fixed.bam");
    // fixmate needs records grouped by name. Both sides of the comparison come from the same
    // name-sorted file, so differences can come only from what fixmate rewrites.
    mustRun({kSamtools, "sort", "-n", "-o", byName, out});
    mustRun({kSamtools, "fixmate", "-m", byName, fixed});
    auto mateFields = [](const std::string& text) {
        std::multiset<std::string> s;
        for (const std::string& l : lines(text)) {
            std::vector<std::string> f = splitTabs(l);
            // Columns 6 to 8 are the mate's contig, the mate's position and the template length.
            // Only these and the two mate tags are compared, so other tags fixmate adds, such as
            // ms from -m, do not matter.
            s.insert(key(f) + " " + f[6] + " " + f[7] + " " + f[8] + " " + samTag(l, "MC") + " " + samTag(l, "MQ"));
        }
        return s;
    };
    EXPECT_TRUE(mateFields(view(byName)) == mateFields(view(fixed)));

    // No error class picard did not already find in the input.
    std::set<std::string> inputErrors = picardErrors(sim->bam);
    for (const std::string& e : picardErrors(out))
        EXPECT_TRUE(inputErrors.count(e)) << e;
}

// The script prints seven numbers and the order of extraction below must match it; missing output
// fails the ASSERT. The strict comparisons make a stage that copies its input unchanged fail.
TEST_F(RealignerRun, ReadsAroundTrueIndelsImprove)
{
    std::string out = dir.file("out.bam");
    CommandResult r = run({"-t", "4"}, {"-k", sim->known, out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream judged(mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/realign/realign_outcome.py",
                                       sim->ref, sim->truth, sim->bam, out}));
    long carryIn, carryOut, noisyIn, noisyOut, rises, maxMove, realigned;
    ASSERT_TRUE(judged >> carryIn >> carryOut >> noisyIn >> noisyOut >> rises >> maxMove >> realigned);
    EXPECT_GT(carryOut, carryIn);
    EXPECT_LT(noisyOut, noisyIn);
    EXPECT_EQ(rises, 0);
    EXPECT_LE(maxMove, 200);
    EXPECT_GT(realigned, 0);
}

TEST_F(RealignerRun, SameOutputForThreadsShardsAndScoring)
{
    std::string previous;
    // The first round only stores its bytes and the second compares with them. The files get
    // separate names because t8.bam is read again below as the reference for the other cases.
    for (const char* threads : {"1", "8"}) {
        std::string out = dir.file(std::string("t") + threads + ".bam");
        CommandResult r = run({"-t", threads}, {"-k", sim->known, out});
        ASSERT_EQ(r.status, 0) << r.err;
        // Only the @PG command line, which records -t, differs.
        std::string body = afterHeader(out);
        if (!previous.empty()) {
            EXPECT_TRUE(body == previous) << "bytes differ between 1 and 8 threads";
        }
        previous = body;
    }
    std::string reference = view(dir.file("t8.bam"));
    struct Case {
        std::vector<std::string> driver, algo;
    };
    // These runs vary how the work is cut up and scored, always on 8 threads. They are compared as
    // decoded records, so the header and the compression layout play no part.
    const Case cases[] = {
        {{"-t", "8", "--traverse_param", "20000/1000"}, {}},
        {{"-t", "8", "--traverse_param", "7000/500"}, {}},
        {{"-t", "8"}, {"--chunk_size", "0"}},   // serial scoring
        {{"-t", "8"}, {"--chunk_size", "1"}},   // every target split over the pool
    };
    for (const Case& c : cases) {
        std::string out = dir.file("case.bam");
        std::vector<std::string> algo = c.algo;
        // Options from the case go in front because the output path has to come last: anything
        // after it is refused as an extra argument, as ConstructionErrors shows.
        algo.insert(algo.end(), {"-k", sim->known, out});
        CommandResult r = run(c.driver, algo);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(view(out) == reference) << c.driver.back() << " " << (c.algo.empty() ? "" : c.algo.back());
    }
}

TEST_F(RealignerRun, ConstructionErrors)
{
    std::string out = dir.file("o.bam");
    std::string badVcf = dir.file("bad.vcf");
    std::ofstream(badVcf) << "##fileformat=VCFv4.2\n##contig=<ID=chr20s,length=5>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr20s\t2\t.\tA\tAT\t.\t.\t.\n";
    // bgzip replaces bad.vcf with bad.vcf.gz, which tabix then indexes. The file is well formed
    // apart from the contig length of 5, so the failure must come from the contig check and not
    // from reading the file.
    mustRun({"/usr/bin/bgzip", "-f", badVcf});
    mustRun({"/usr/bin/tabix", "-p", "vcf", badVcf + ".gz"});
    std::string badBed = dir.file("bad.bed");
    std::ofstream(badBed) << "chr9\t1\t100\n";
    std::string bed = dir.file("ok.bed");
    std::ofstream(bed) << "chr20s\t1\t100\n";
    struct Case {
        std::vector<std::string> driver, algo;
        std::string message;
    };
    // Each case breaks one thing. none.bed is never created, chr9 is not in the reference, and
    // "3e3" shows that the number must be written as a plain integer even though it reads as 3000
    // in floating-point notation.
    const Case cases[] = {
        {{}, {"--bogus", "1", out}, "Realigner: unknown option; see driver --help algo Realigner"},
        {{}, {}, "Realigner: missing output file"},
        {{}, {out, out}, "Realigner: extra argument after output"},
        {{},
         {"-k", badVcf + ".gz", out},
         "Realigner: Contigs in vcf " + badVcf + ".gz are not compatible with reference: Contig chr20s has a different "
         "size in the vcf file " + badVcf + ".gz than in the reference (5 bases in the vcf file, 100000 in the "
         "reference)"},
        {{}, {"--interval_list", dir.file("none.bed"), out}, "Realigner: Failed to load interval list " + dir.file("none.bed")},
        {{}, {"--interval_list", badBed, out}, "Realigner: the contigs in target list don't match the reference"},
        {{"--interval", bed}, {out}, "Realigner: interval is not supported"},
        {{}, {"--max_isize_for_matefix", "-1", out}, "Realigner: invalid max_isize_for_matefix -1"},
        {{}, {"--max_isize_for_matefix", "3e3", out}, "Realigner: invalid max_isize_for_matefix 3e3"},
    };
    for (const Case& c : cases) {
        CommandResult r = run(c.driver, c.algo);
        EXPECT_EQ(r.status, 1) << c.message;
        // Other output may come before the failure, so only the last non-empty line is compared.
        // The ASSERT matters because back() on an empty vector is undefined.
        std::vector<std::string> err = lines(r.err);
        ASSERT_FALSE(err.empty());
        // The failure line carries the "Error: " prefix every failure has.
        EXPECT_EQ(err.back(), c.message.compare(0, 7, "Error: ") == 0 ? c.message : "Error: " + c.message);
    }
    // The debug mask only prints: driver intervals stay refused.
    std::vector<std::string> argv = {"/usr/bin/env", "dbglevel=255", DRIVER_PATH, "-r", sim->ref, "-i", sim->bam,
                                     "--interval", bed, "--algo", "Realigner", out};
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err).back(), "Error: Realigner: interval is not supported");
    // Missing inputs.
    const std::vector<std::pair<std::vector<std::string>, std::string>> missing = {
        {{DRIVER_PATH, "-i", sim->bam, "--algo", "Realigner", out}, "Error: Realigner: Missing reference (-r)"},
        {{DRIVER_PATH, "-r", sim->ref, "--algo", "Realigner", out}, "Error: Realigner: Missing bam input"},
        {{DRIVER_PATH, "--algo", "Realigner", out}, "Error: Realigner: Missing reference and bam input (-r, -i)"},
    };
    // These command lines are spelled out because run() always passes both -r and -i.
    for (auto& [args, message] : missing) {
        CommandResult m = runCommand(args);
        EXPECT_EQ(m.status, 1);
        EXPECT_EQ(lines(m.err).back(), message);
    }
    // Every command in this test names the same output path or none, so one check at the end shows
    // that none of the refused runs left a file there.
    EXPECT_FALSE(std::ifstream(out).good());
}

// Hand-made inputs: a 6,000-base contig "c1" with "TACGT" at 2999..3003, where
// deleting the 'A' at 3000 shifts the bases after it. One read carries the
// deletion; the others run ungapped across it, each with a mate 300 bases on.
class RealignerHandMade : public testing::Test {
protected:
    void SetUp() override
    {
        // mt19937 gives the same numbers on every platform for a given seed, so the contig and the
        // expected cigars are fixed.
        std::mt19937 rng(12);
        for (int i = 0; i < 6000; ++i)
            bases += "ACGT"[rng() & 3];
        // Five bases replace five, so the length stays 6000. The deleted 'A' has 'T' before it and
        // 'C' after it, so the gap cannot slide left or right and each read has just one correct
        // cigar.
        bases.replace(2999, 5, "TACGT");
        ref = dir.file("ref.fa");
        std::ofstream(ref) << ">c1\n" << bases << "\n";
        mustRun({kSamtools, "faidx", ref});
    }
    // A read starting at pos (0-based) that runs ungapped across the
    // deletion, as a pair with its mate insertSize - 100 bases on.
    void ungapped(const std::string& name, int pos, int insertSize = 400)
    {
        // For pos 2920 this takes 80 bases up to 2999 and 20 from 3001 on: 100 bases that skip the
        // 'A' while the cigar claims 100M. The last 20 are therefore compared one base off, and
        // the right answer is 80M1D20M. pos must lie from 2900 to 3000, or the lengths go negative
        // and wrap.
        std::string seq = bases.substr((size_t)pos, (size_t)(3000 - pos)) + bases.substr(3001, (size_t)(pos + 101 - 3001));
        // The template runs from pos to the mate's last base: for 2920 and 400 the mate covers
        // 3220 to 3319, and 3320 - 2920 = 400. pos + insertSize must not pass 6000, or the mate's
        // bases run short.
        int mate = pos + insertSize - 100;
        addPair(name, pos, "100M", seq, mate, insertSize);
    }
    void carrier(const std::string& name, int pos)
    {
        // The same bases as an ungapped read, but with the gap already in the cigar: pos 2950
        // gives 50M1D50M. This is the evidence from which the stage finds its target when no known
        // sites are given.
        std::string seq = bases.substr((size_t)pos, (size_t)(3000 - pos)) + bases.substr(3001, (size_t)(pos + 100 - 3000));
        addPair(name, pos, std::to_string(3000 - pos) + "M1D" + std::to_string(pos + 100 - 3000) + "M", seq, pos + 300,
                400);
    }
    void addPair(const std::string& name, int pos, const std::string& cigar, const std::string& seq, int mate,
                 int insertSize)
    {
        std::string quals(seq.size(), 'I'), mateSeq = bases.substr((size_t)mate, 100);
        // Flag 99 is the forward first read and 147 the reverse second read of a proper pair. SAM
        // positions are 1-based, hence the + 1. RG is the only tag, so any OC, MC or MQ seen later
        // was added by the stage.
        sam << name << "\t99\tc1\t" << pos + 1 << "\t60\t" << cigar << "\t=\t" << mate + 1 << "\t" << insertSize
            << "\t" << seq << "\t" << quals << "\tRG:Z:rg1\n";
        sam << name << "\t147\tc1\t" << mate + 1 << "\t60\t100M\t=\t" << pos + 1 << "\t" << -insertSize << "\t"
            << mateSeq << "\t" << std::string(100, 'I') << "\tRG:Z:rg1\n";
    }
    std::string write(const std::string& platform = "ILLUMINA")
    {
        std::string bam = dir.file("in.bam");
        // Writes all pairs added so far to the same path on each call, so a test may call it again
        // for a fresh input. The platform goes into the read group that every record names.
        samToIndexedBam("@SQ\tSN:c1\tLN:6000\n@RG\tID:rg1\tSM:s\tPL:" + platform + "\n" + sam.str(), bam);
        return bam;
    }
    CommandResult run(const std::string& bam, const std::vector<std::string>& algoArgs,
                      const std::vector<std::string>& env = {})
    {
        // Going through env sets variables such as dbglevel for the driver alone; with an empty
        // list it simply starts the driver.
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {DRIVER_PATH, "-r", ref, "-i", bam, "-t", "2", "--algo", "Realigner"});
        argv.insert(argv.end(), algoArgs.begin(), algoArgs.end());
        return runCommand(argv);
    }
    // name -> the first-of-pair record's line.
    std::map<std::string, std::string> firsts(const std::string& bam)
    {
        std::map<std::string, std::string> m;
        // Flag 99 picks the read that addPair puts over the deletion and leaves out its mate, so
        // each name maps to one line.
        for (const std::string& l : lines(mustRun({kSamtools, "view", bam})))
            if (splitTabs(l)[1] == "99")
                m[splitTabs(l)[0]] = l;
        return m;
    }

    ScratchDir dir;
    std::string bases, ref;
    std::ostringstream sam;
};

// Insert sizes of 400, 3000 and 3001 sit below, on and just past the limit, which is inclusive. No
// option sets it here, so this is the built-in value. The gap position follows from the start:
// 3000 - 2920 = 80 and 3000 - 2930 = 70.
TEST_F(RealignerHandMade, InsertSizesBeyond3000PassThrough)
{
    carrier("carrier", 2950);
    ungapped("a", 2920);
    ungapped("b", 2930, 3000);
    ungapped("c", 2940, 3001);
    std::string out = dir.file("out.bam");
    CommandResult r = run(write(), {out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto reads = firsts(out);
    EXPECT_EQ(splitTabs(reads["a"])[5], "80M1D20M");
    EXPECT_EQ(splitTabs(reads["b"])[5], "70M1D30M");
    EXPECT_EQ(splitTabs(reads["c"])[5], "100M");
    EXPECT_EQ(samTag(reads["c"], "OC"), "");
    // The mate of a realigned read learns its new cigar.
    for (const std::string& l : lines(mustRun({kSamtools, "view", out}))) {
        if (splitTabs(l)[0] == "a" && splitTabs(l)[1] == "147") {
            EXPECT_EQ(samTag(l, "MC"), "80M1D20M");
        }
    }
}

TEST_F(RealignerHandMade, IonPlatformsAreNotRealignedButMatesAreFixed)
{
    carrier("carrier", 2950);
    ungapped("a", 2920);
    std::string out = dir.file("out.bam");
    // With this debug level the targets are printed to stderr, which is how the test sees that one
    // was found although no read changed. Position 3000 counted from 0 appears as 3001.
    CommandResult r = run(write("IONTORRENT"), {out}, {"dbglevel=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("c1:3001"), std::string::npos);   // the target is still found
    for (const std::string& l : lines(mustRun({kSamtools, "view", out}))) {
        EXPECT_EQ(samTag(l, "OC"), "") << l;
        EXPECT_NE(samTag(l, "MC"), "") << l;
    }
}

TEST_F(RealignerHandMade, TargetSpansUpTo500BasesAreRealigned)
{
    // There is no carrier here, so the target has to come from the VCF.
    ungapped("a", 2920);
    struct Case {
        size_t refLength;
        bool realigned;
    };
    for (const Case& c : {Case{500, true}, Case{501, false}}) {
        std::string vcf = dir.file("span.vcf");
        // REF spans refLength bases from position 1001 and ALT keeps the first, so this is a
        // deletion of refLength - 1 bases. Length 500 gives the target 1001-1500, length 501 gives
        // 1001-1501.
        std::ofstream(vcf) << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=6000>\n"
                              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                           << "c1\t1001\t.\t" << bases.substr(1000, c.refLength) << "\t" << bases[1000] << "\t.\t.\t.\n";
        // The -f flags let the second round replace the compressed file and index of the first.
        mustRun({"/usr/bin/bgzip", "-f", vcf});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", vcf + ".gz"});
        std::string out = dir.file("out.bam");
        CommandResult r = run(write(), {"-k", vcf + ".gz", out}, {"dbglevel=4"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The newline ends the match, so a longer target that merely begins with the same digits
        // is not accepted. The outcome is read from this listing, since the only read pair lies
        // far from the span.
        std::string target = "c1:1001-" + std::to_string(1000 + c.refLength) + "\n";
        EXPECT_EQ(r.err.find(target) != std::string::npos, c.realigned) << c.refLength << "\n" << r.err;
    }
}

TEST_F(RealignerHandMade, IntervalListLimitsTargets)
{
    carrier("carrier", 2950);
    ungapped("a", 2920);
    std::string bam = write();
    struct Case {
        const char* bed;
        bool realigned;
    };
    // The deletion at 3000 is outside the first interval and inside the second. The input is the
    // same both times, so the cigar of read "a" shows the effect of the list alone.
    for (const Case& c : {Case{"c1\t0\t2000\n", false}, Case{"c1\t2900\t3100\n", true}}) {
        std::string bed = dir.file("targets.bed");
        std::ofstream(bed) << c.bed;
        std::string out = dir.file("out.bam");
        CommandResult r = run(bam, {"--interval_list", bed, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(splitTabs(firsts(out)["a"])[5], c.realigned ? "80M1D20M" : "100M") << c.bed;
    }
}

TEST_F(RealignerHandMade, WithoutIndelsEveryReadIsWrittenUnchanged)
{
    // Starts run from 100 to 5465, so the last mate ends at 5865, inside the contig. The start in
    // the name keeps names unique.
    for (int pos = 100; pos < 5500; pos += 37) {
        std::string seq = bases.substr((size_t)pos, 100);
        addPair("r" + std::to_string(pos), pos, "100M", seq, pos + 300, 400);
    }
    std::string bam = write();
    // Mate fixing rewrites MC and adds MQ; without it the records are the input's.
    auto fields = [](const std::string& text, size_t n) {
        std::vector<std::string> out;
        for (const std::string& l : lines(text)) {
            std::vector<std::string> f = splitTabs(l);
            // Taking the smaller of the two sizes only ever shortens the list; a larger n would
            // otherwise pad it with empty fields.
            f.resize(std::min(n, f.size()));
            std::string joined;
            for (const std::string& x : f)
                joined += x + "\t";
            out.push_back(joined);
        }
        return out;
    };
    const std::string input = mustRun({kSamtools, "view", bam});
    for (const char* matefix : {"3000", "0"}) {
        std::string out = dir.file("out.bam");
        CommandResult r = run(bam, {"--max_isize_for_matefix", matefix, out});
        ASSERT_EQ(r.status, 0) << r.err;
        // 11 covers the mandatory columns and leaves out the tags; 100 is more than these records
        // have, so every tag is compared as well. The vectors keep file order, so a changed order
        // fails too.
        const size_t n = std::string(matefix) == "0" ? 100 : 11;
        EXPECT_EQ(fields(mustRun({kSamtools, "view", out}), n), fields(input, n)) << matefix;
    }
}

}  // namespace
