// The driver's read filters end to end: the help topics, refused filter
// texts, and the reads a stage sees through
// "--read_filter" against samtools view -c with the matching option, on
// simulated reads carrying duplicates, secondaries, two read groups and
// hard-clipped (shorter) records.
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

const std::string kSamtools = "/usr/bin/samtools";


// The tab is left out while the line is still empty, so the first field must not be an empty
// string. SAM columns are never empty, which makes split, edit and join keep the column count.
std::string join(const std::vector<std::string>& f)
{
    std::string line;
    for (const std::string& x : f)
        line += (line.empty() ? "" : "\t") + x;
    return line;
}

// The simulation with flags, read groups and lengths varied by record number.
struct FlaggedReads {
    SimulatedReads sim{3000, 11};
    std::string bam;
    // Takes the simulated BAM apart as SAM text, edits flag, read group and clipping by record
    // index, and builds a new indexed BAM. The choices rest on the index alone, so each run of the
    // tests sees the same mixture.
    FlaggedReads()
    {
        std::string header;
        std::vector<std::string> records;
        splitSam(mustRun({kSamtools, "view", "-h", sim.bam}), header, records);
        // The id grp1 is a prefix of grp10, so a tag filter that compared only the start of the
        // value would keep too many reads and miss the samtools count.
        header += "@RG\tID:grp1\tSM:s1\tLB:lib1\n@RG\tID:grp10\tSM:s1\tLB:lib1\n";
        std::string sam = header;
        for (size_t i = 0; i < records.size(); ++i) {
            std::vector<std::string> f = splitTabs(records[i]);
            int flag = std::stoi(f[1]);
            // Records 0, 7, 14 and so on become duplicates. The bit is added to the flags already
            // there, so record 77 ends up with both this one and the secondary bit, 0x500.
            if (i % 7 == 0)
                flag |= 0x400;
            // Unmapped records (0x4) are left out, since a secondary alignment needs an alignment.
            if (i % 11 == 0 && !(flag & 0x4))
                flag |= 0x100;
            f[1] = std::to_string(flag);
            // One third goes to grp1, one third to grp10 and the rest keep their simulated group.
            // A record without an RG tag stays without one.
            for (std::string& x : f)
                if (x.rfind("RG:Z:", 0) == 0)
                    x = i % 3 == 0 ? "RG:Z:grp1" : i % 3 == 1 ? "RG:Z:grp10" : x;
            // Hard-clip the first 20 bases of some full-length alignments.
            if (i % 5 == 0 && f[5] == "100M") {
                // POS is the first aligned base, so it moves with the clip: 100M at 101 covers 101
                // to 200, and 80M at 121 still ends at 200.
                f[3] = std::to_string(std::stol(f[3]) + 20);
                f[5] = "20H80M";
                // Hard-clipped bases are absent from SEQ and QUAL, so both must shrink to the 80
                // bases that the new CIGAR counts.
                f[9] = f[9].substr(20);
                f[10] = f[10].substr(20);
            }
            sam += join(f) + "\n";
        }
        bam = sim.dir.file("flagged.bam");
        samToIndexedBam(sam, bam);
    }
};

// Built on the first call and shared by the tests that need it. The object is never deleted, so
// its paths stay usable until the process ends.
const FlaggedReads& reads()
{
    static FlaggedReads* r = new FlaggedReads();
    return *r;
}

CommandResult runDriver(std::vector<std::string> args)
{
    args.insert(args.begin(), DRIVER_TEST_PATH);
    return runCommand(args);
}

// Distinct reads the test stage listed (a read is listed once per window).
size_t distinctReads(const std::string& listing)
{
    std::set<std::string> keys;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = splitTabs(line);
        // Only the last four columns make the key, so lines that differ just in the first three
        // count as one read. Lines without exactly seven columns are skipped.
        if (f.size() == 7)
            keys.insert(f[3] + "\t" + f[4] + "\t" + f[5] + "\t" + f[6]);
    }
    return keys.size();
}

// Runs the test stage with the given filters and returns its listing of reads as text. The scratch
// directory is local, so the listing is read back before the directory object goes.
std::string stageReads(const std::vector<std::string>& filterArgs, const std::string& threads = "2")
{
    const FlaggedReads& in = reads();
    ScratchDir d;
    std::vector<std::string> args = {"-r", in.sim.ref, "-i", in.bam, "-t", threads};
    args.insert(args.end(), filterArgs.begin(), filterArgs.end());
    // With "--unmapped" the listing takes in unmapped reads too, which samtools view -c also
    // counts. Without it the two numbers could not agree.
    for (const char* a : {"--traverse_param", "20000/1000", "--algo", "_TestStage", "--unmapped", "--reads"})
        args.push_back(a);
    args.push_back(d.file("reads"));
    args.push_back(d.file("out"));
    CommandResult r = runDriver(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(d.file("reads"));
}

// Records the ReadWriter stage writes with the filters (the real driver).
size_t readWriterCount(const std::vector<std::string>& filterArgs)
{
    // Unlike stageReads, this counts records and not distinct keys, so a record written twice at a
    // shard edge would show as a surplus.
    const FlaggedReads& in = reads();
    ScratchDir d;
    std::vector<std::string> args = {DRIVER_PATH, "-r", in.sim.ref, "-i", in.bam, "-t", "4"};
    args.insert(args.end(), filterArgs.begin(), filterArgs.end());
    args.insert(args.end(), {"--algo", "ReadWriter", d.file("out.bam")});
    CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::stoul(mustRun({kSamtools, "view", "-c", d.file("out.bam")}));
}

// The expected number, taken from the same BAM that the driver reads. With no options it is the
// count of all records.
size_t samtoolsCount(const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {kSamtools, "view", "-c"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(reads().bam);
    return std::stoul(mustRun(argv));
}

const std::string kFlagTable =
    "          abbr\tflag\tdescr\n"
    "  --------------------------------------------------------------------\n"
    "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"
    "   PROPER_PAIR\t0x2\teach segment properly aligned according to the aligner\n"
    "         UNMAP\t0x4\tsegment unmapped\n"
    "        MUNMAP\t0x8\tnext segment in the template unmapped\n"
    "       REVERSE\t0x10\tSEQ is reverse complemented\n"
    "      MREVERSE\t0x20\tSEQ of the next segment in the template is reversed\n"
    "         READ1\t0x40\tthe first segment in the template\n"
    "         READ2\t0x80\tthe last segment in the template\n"
    "     SECONDARY\t0x100\tsecondary alignment\n"
    "        QCFAIL\t0x200\tnot passing quality controls\n"
    "           DUP\t0x400\tPCR or optical duplicate\n"
    "  SUPPLEMENTARY\t0x800\tsupplementary alignment\n";

}  // namespace

TEST(DriverReadFilter, HelpTopics)
{
    CommandResult r = runDriver({"--help", "read_filter"});
    EXPECT_EQ(r.status, 0);
    // The list has three names, yet the next run gets help for MapQualFilter and ReadTagFilter,
    // which are not among them.
    EXPECT_EQ(r.err,
              "\nAvailable read filters:\n  OverclippingFilter\n  PhasedReadFilter\n  QualCalFilter\n"
              "\nFor specific read filter help information, type\n  driver --help read_filter read_filter_name\n");

    // "Nope" is no filter: it adds no text and leaves the status at 0, and the names around it are
    // still answered in the order given.
    r = runDriver({"--help", "read_filter", "MapQualFilter", "Nope", "ReadTagFilter"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n"
              "ReadTagFilter option:\n\n  --read_filter ReadTagFilter,[-]TAG:TYPE:VALUE\n\n");

    r = runDriver({"--help", "read_flag_bits"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kFlagTable + "\n");

    r = runDriver({"--help", "read_filter", "AlgoFlagFilterModifier"});
    EXPECT_EQ(r.err,
              "AlgoFlagFilterModifier option:\n\n  --read_filter AlgoFlagFilterModifier,drop=xxx,pass=yyy\n\n"
              "  AlgoFlagFilterModifier option supports any combinations of drop and pass,\n"
              "  separated by ',', while drop/pass value could be 'all' or \n"
              "  combination of bam flags separated by '+'.\n"
              "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n" +
                  kFlagTable + "\n");

    // Both topics are listed in the usage text.
    r = runDriver({"--help"});
    EXPECT_NE(r.err.find("  driver --help read_filter\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  driver --help read_flag_bits\n"), std::string::npos) << r.err;
}

TEST(DriverReadFilter, BadFilterTextsEndTheRun)
{
    struct Case {
        const char* text;
        const char* err;
    };
    // The two Foo cases show that the name ends at the first comma, as the message is the same
    // with and without an option behind it.
    const Case cases[] = {
        {"Foo", "Unknown ReadFilter Foo\n"},
        {"Foo,min_map_qual=1", "Unknown ReadFilter Foo\n"},
        {"MapQualFilter,min_map_qual=30,max_map_qual=20",
         "MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
        {"ReadTagFilter", "ReadTagFilter: tag missing\n"},
    };
    for (const Case& c : cases) {
        CommandResult r = runDriver({"--read_filter", c.text, "--algo", "_TestStage", "/dev/null"});
        EXPECT_EQ(r.status, 1) << c.text;
        // Searching backwards from position 0 can only match at the very start, so the filter's
        // own message must be the first thing on stderr. The line quoting the whole filter text
        // may come anywhere later.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::string("Invalid read filter string \"") + c.text + "\"\n"), std::string::npos)
            << r.err;
    }
}

TEST(DriverReadFilter, ReadCountsMatchSamtools)
{
    struct Case {
        std::vector<std::string> filters;
        std::vector<std::string> samtools;
    };
    // 0x500 is DUP (0x400) plus SECONDARY (0x100), and samtools -F drops a read that has either
    // bit. In the length case 0x10 is 16, so the 80-base clipped reads pass and the 100-base ones
    // do not. The last case chains three filters, and a read must pass all of them.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"--read_filter", "MapQualFilter,min_map_qual=20"}, {"-q", "20"}},
        {{"--read_filter", "AlgoFlagFilterModifier,drop=DUP+SECONDARY"}, {"-F", "0x500"}},
        {{"--read_filter", "ReadFlagFilter,0x500:0"}, {"-F", "0x500"}},
        {{"--read_filter", "AlgoFlagFilterModifier,drop=all,pass=READ1"}, {"-f", "0x40"}},
        {{"--read_filter", "ReadTagFilter,RG:Z:grp1"}, {"-r", "grp1"}},
        {{"--read_filter", "ReadLengthFilter,min_read_len=0x10,max_read_len=90"},
         {"-e", "length(seq) >= 16 && length(seq) <= 90"}},
        {{"--read_filter", "MapQualFilter,min_map_qual=20", "--read_filter", "AlgoFlagFilterModifier,drop=DUP+SECONDARY",
          "--read_filter", "ReadTagFilter,RG:Z:grp1"},
         {"-q", "20", "-F", "0x500", "-r", "grp1"}},
    };
    size_t all = samtoolsCount({});
    for (const Case& c : cases) {
        size_t expected = samtoolsCount(c.samtools);
        // The unfiltered case has no last element, so it needs a label of its own.
        std::string label = c.filters.empty() ? "(none)" : c.filters.back();
        // Each case must select a proper subset, or it shows nothing.
        if (!c.filters.empty()) {
            EXPECT_LT(expected, all) << label;
        }
        EXPECT_GT(expected, 0u) << label;
        // The same filters are checked along two paths: the reads that a stage sees, and the
        // records that the ReadWriter stage writes.
        EXPECT_EQ(distinctReads(stageReads(c.filters)), expected) << label;
        EXPECT_EQ(readWriterCount(c.filters), expected) << label;
    }
}

TEST(DriverReadFilter, FilteredReadsAreIdenticalWithOneAndEightThreads)
{
    const std::vector<std::string> chain = {"--read_filter", "MapQualFilter,min_map_qual=10", "--read_filter",
                                            "AlgoFlagFilterModifier,drop=DUP", "--read_filter",
                                            "ReadTagFilter,-RG:Z:grp10"};
    std::string one = stageReads(chain, "1");
    // Two empty listings would also be equal, so a minimum size comes first.
    EXPECT_GT(one.size(), 10000u);
    // The raw text is compared, so the order of the lines must not depend on the thread count
    // either.
    EXPECT_EQ(stageReads(chain, "8"), one);
}
