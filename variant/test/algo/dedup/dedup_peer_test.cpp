// Duplicate marking of whole-contig blocks against picard MarkDuplicates on
// simulated pairs: the same duplicate flags and the same optical counts per
// library, with any thread count and shard size.
#include "support/PicardRunner.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One template as written to the FASTQ pair, with its read group.
struct Template {
    // The name written to the FASTQ files. The records keep the simulator's own names, which
    // origin() reads, so a copy can get a new name and still be recognised as a duplicate.
    std::string name;
    FastqRecord r1, r2;
    int group;   // 0: rg1 (lib1), 1: rg2 (lib2)
    // The simulator's contig and positions of the two reads: templates
    // sharing them are duplicates.
    std::string origin() const
    {
        // Cuts the name before its third underscore: chr1_100_350_0_1 gives chr1_100_350. The
        // contig name must not contain an underscore itself, or a position would be cut off. A
        // name with fewer than three is returned whole.
        size_t end = 0;
        for (int i = 0; i < 3 && end != std::string::npos; ++i)
            end = r1.name.find('_', end + 1);
        return r1.name.substr(0, end);
    }
};

// dwgsim pairs from one contig with planted duplicate templates: copies with
// fresh errors and qualities, some of them optical (same tile, within 30
// pixels of the original), named the Illumina way, over two libraries.
class DuplicateScenario {
public:
    DuplicateScenario()
    {
        // The reference, names, errors and library choices all draw from this one generator, so an
        // added or removed draw changes the data that follows it.
        std::mt19937 rng(20240611);
        ref = dir.file("ref.fa");
        {
            // The inner scope closes the file before samtools and dwgsim read it. Lines hold 60
            // bases, and as 60,000 is a multiple of 60 the last one ends with a newline too.
            std::ofstream fa(ref);
            fa << ">chr1\n";
            for (int i = 0; i < 60000; ++i)
                fa << "ACGT"[rng() & 3] << (i % 60 == 59 ? "\n" : "");
        }
        mustRun({"/usr/bin/samtools", "faidx", ref});
        std::string prefix = dir.file("sim");
        // The -z option fixes the simulator's own seed, without which the reads would differ
        // between runs.
        mustRun({"/usr/bin/dwgsim", "-N", "2500", "-1", "100", "-2", "100", "-z", "5", ref, prefix});
        std::vector<FastqRecord> first = readFastqGz(prefix + ".bwa.read1.fastq.gz");
        std::vector<FastqRecord> second = readFastqGz(prefix + ".bwa.read2.fastq.gz");
        std::vector<Template> templates;
        for (size_t i = 0; i < first.size() && i < second.size(); ++i) {
            // Braced initialisers are evaluated left to right, so the name is drawn before the
            // library.
            Template t{freshName(rng, -1, 0, 0), first[i], second[i], (int)(rng() % 2)};
            templates.push_back(t);
            // About one template in five gets copies, from one to three of them.
            if (rng() % 100 >= 20)
                continue;
            int copies = 1 + (int)(rng() % 3);
            for (int c = 0; c < copies; ++c) {
                Template copy = t;
                copy.r1 = withFreshErrors(rng, t.r1);
                copy.r2 = withFreshErrors(rng, t.r2);
                if (rng() % 100 < 15)
                    copy.group = 1 - t.group;   // the same fragment in another library
                // Optical copies are placed around the original and not around the previous copy.
                // Two copies of one template can thus lie up to 60 pixels apart on an axis, still
                // within the distance of 100 given to both tools.
                if (rng() % 100 < 40)
                    copy.name = freshName(rng, tileOf(t.name), xOf(t.name), yOf(t.name));
                else
                    copy.name = freshName(rng, -1, 0, 0);
                templates.push_back(copy);
            }
        }
        std::ofstream fq1(dir.file("r1.fq")), fq2(dir.file("r2.fq"));
        std::map<std::string, std::set<int>> scores;
        for (Template& t : templates) {
            // Has to come before the reads are written, because it raises qualities in r1. The
            // scores are shared by all templates of one origin, whichever library they belong to.
            makeScoreUnique(t, scores[t.origin()]);
            fq1 << '@' << t.name << '\n' << t.r1.seq << "\n+\n" << t.r1.qual << '\n';
            fq2 << '@' << t.name << '\n' << t.r2.seq << "\n+\n" << t.r2.qual << '\n';
            groupOf[t.name] = t.group;
        }
        // Closing flushes the buffered reads; bwa would otherwise see truncated files.
        fq1.close();
        fq2.close();
        mustRun({"/usr/bin/bwa", "index", ref});
        // -Y: supplementary alignments soft-clipped too.
        std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-Y", "-R", "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", ref,
                                   dir.file("r1.fq"), dir.file("r2.fq")});
        bam = dir.file("in.bam");
        // bwa stamps the single read group rg1 on its output, so the second library is introduced
        // by rewriting the SAM before it is converted.
        samToIndexedBam(assignReadGroups(sam), bam);
    }

    ScratchDir dir;
    std::string ref;
    std::string bam;

private:
    // Draws names until one is unused. Names must be unique because they pair the two reads, look
    // up the library in groupOf and identify records in the compared sets. A negative tile asks
    // for a random place; otherwise the name falls near the given one.
    std::string freshName(std::mt19937& rng, int tile, int x, int y)
    {
        for (;;) {
            std::string name;
            if (tile < 0) {
                name = "SIM:1:FC:1:" + std::to_string(1101 + rng() % 2) + ":" + std::to_string(1000 + rng() % 30000) +
                       ":" + std::to_string(1000 + rng() % 30000);
            } else {
                // Offsets run from -30 to 30. Random coordinates start at 1000, so a shifted one
                // is at least 970 and never gets a minus sign. Two zero offsets repeat the
                // original's name, which the set rejects, and the loop draws again.
                int dx = (int)(rng() % 61) - 30, dy = (int)(rng() % 61) - 30;
                name = "SIM:1:FC:1:" + std::to_string(tile) + ":" + std::to_string(x + dx) + ":" +
                       std::to_string(y + dy);
            }
            if (used_.insert(name).second)
                return name;
        }
    }
    // Splits at colons: in SIM:1:FC:1:1101:5000:6000 field 4 is the tile, 5 is x and 6 is y, the
    // positions the three accessors below rely on.
    static std::vector<std::string> fields(const std::string& name)
    {
        std::vector<std::string> out;
        std::stringstream s(name);
        for (std::string f; std::getline(s, f, ':');)
            out.push_back(f);
        return out;
    }
    static int tileOf(const std::string& name) { return std::stoi(fields(name)[4]); }
    static int xOf(const std::string& name) { return std::stoi(fields(name)[5]); }
    static int yOf(const std::string& name) { return std::stoi(fields(name)[6]); }

    static FastqRecord withFreshErrors(std::mt19937& rng, const FastqRecord& r)
    {
        FastqRecord out = r;
        for (size_t i = 0; i < out.seq.size(); ++i) {
            // One base in a hundred is redrawn, and a quarter of the redraws pick the same base
            // again. Qualities are all replaced, from '#' to 'I', which is Phred 2 to 40.
            if (rng() % 100 == 0)
                out.seq[i] = "ACGT"[rng() & 3];
            out.qual[i] = (char)('#' + rng() % 39);
        }
        return out;
    }

    // Duplicates of equal score leave the kept template to each tool's own
    // tie-break; one more quality point at a time keeps the scores of a
    // duplicate group apart.
    static void makeScoreUnique(Template& t, std::set<int>& scores)
    {
        // Sums the base qualities of 15 and more over both reads.
        auto score = [&t] {
            int sum = 0;
            for (const std::string* q : {&t.r1.qual, &t.r2.qual})
                for (char c : *q)
                    sum += c - 33 > 14 ? c - 33 : 0;
            return sum;
        };
        size_t next = 0;
        // A failed insert means that another template of the group already has this score. Raising
        // one counted quality by 1 moves the sum by exactly 1, so a taken 5000 is followed by
        // 5001, then 5002, until a free score is found and recorded.
        while (!scores.insert(score()).second) {
            // Qualities below 15 are skipped since a raise there would add nothing, or 15 at once
            // when 14 becomes 15. Those already at 'I' are skipped to stay in the simulated range.
            // The index is kept between rounds, so one base is used up before the next.
            while (next < t.r1.qual.size() && (t.r1.qual[next] - 33 < 15 || t.r1.qual[next] >= 'I'))
                ++next;
            if (next == t.r1.qual.size())
                throw std::runtime_error("no quality left to raise in " + t.name);
            ++t.r1.qual[next];
        }
    }

    // Records of the second library get its read group.
    std::string assignReadGroups(const std::string& sam)
    {
        std::string header;
        std::vector<std::string> records;
        splitSam(sam, header, records);
        std::string out = header + "@RG\tID:rg2\tSM:s1\tLB:lib2\n";
        for (std::string& line : records) {
            std::string name = line.substr(0, line.find('\t'));
            if (groupOf.at(name) == 1) {
                // The tag with its leading tab is 9 characters long, the length replaced. A record
                // without the tag would raise out_of_range here instead of silently staying in the
                // first library.
                size_t at = line.find("\tRG:Z:rg1");
                line.replace(at, 9, "\tRG:Z:rg2");
            }
            out += line + "\n";
        }
        return out;
    }

    std::set<std::string> used_;
    std::map<std::string, int> groupOf;
};

// "name TAB flag" of the primary records picard marked.
std::set<std::string> picardDuplicates(const std::string& bam)
{
    std::set<std::string> out;
    // 0x900 leaves out secondary and supplementary records, and 0x400 keeps those flagged as
    // duplicates. The flag is part of the result because it tells the two reads of a pair apart
    // and also compares strand and pairing bits.
    std::istringstream in(mustRun({"/usr/bin/samtools", "view", "-F", "0x900", "-f", "0x400", bam}));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = splitTabs(line);
        out.insert(f[0] + "\t" + f[1]);
    }
    return out;
}

// READ_PAIR_OPTICAL_DUPLICATES by library from picard's metrics file.
std::map<std::string, std::string> picardOptical(const std::string& metrics)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> lines = splitLines(readFile(metrics));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        // A prefix test: rfind from position 0 can match just at the start of the line. The column
        // names follow on the next line, and the rows after them run up to a blank line, which
        // keeps the histogram out.
        if (lines[i].rfind("## METRICS CLASS", 0) != 0)
            continue;
        std::vector<std::string> columns = splitTabs(lines[i + 1]);
        // Columns are found by name, so their order in the file doesn't matter.
        size_t library = 0, optical = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c] == "LIBRARY")
                library = c;
            if (columns[c] == "READ_PAIR_OPTICAL_DUPLICATES")
                optical = c;
        }
        for (size_t j = i + 2; j < lines.size() && !lines[j].empty(); ++j) {
            std::vector<std::string> row = splitTabs(lines[j]);
            out[row[library]] = row[optical];
        }
        break;
    }
    return out;
}

struct StageOutput {
    std::set<std::string> duplicates;
    std::map<std::string, std::string> optical;
    std::string text;
};

StageOutput runStage(const DuplicateScenario& s, const std::vector<std::string>& driverOptions)
{
    // Later runs overwrite this file, so its text is read into the result before the function
    // returns.
    std::string out = s.dir.file("stage.txt");
    std::vector<std::string> argv = {DRIVER_TEST_PATH, "-r", s.ref, "-i", s.bam};
    argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
    for (const char* a : {"--algo", "_DedupBlock", "--optical_dist", "100"})
        argv.push_back(a);
    argv.push_back(out);
    CommandResult r = runCommand(argv);
    // A fatal assertion needs a function returning void, so a failed run is recorded here and the
    // comparisons still follow.
    EXPECT_EQ(r.status, 0) << r.err;
    StageOutput result;
    result.text = readFile(out);
    for (const std::string& line : splitLines(result.text)) {
        std::vector<std::string> f = splitTabs(line);
        // Lines starting with "optical" carry a library and its count. The others are kept whole,
        // as name TAB flag, the form picardDuplicates builds.
        if (f[0] == "optical")
            result.optical[f[1]] = f[2];
        else
            result.duplicates.insert(line);
    }
    return result;
}

// The lines of a that b lacks, for failure messages.
std::string missingFrom(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::string out;
    for (const std::string& line : a)
        if (!b.count(line))
            out += line + "\n";
    return out;
}

TEST(DedupPeer, DuplicateFlagsAndOpticalCountsMatchPicard)
{
    DuplicateScenario s;
    std::string marked = s.dir.file("picard.bam"), metrics = s.dir.file("picard.metrics");
    mustRun(picardCommand("MarkDuplicates", {"I=" + s.bam, "O=" + marked, "M=" + metrics,
             "OPTICAL_DUPLICATE_PIXEL_DISTANCE=100", "VALIDATION_STRINGENCY=SILENT", "QUIET=true"}));
    std::set<std::string> expected = picardDuplicates(marked);
    std::map<std::string, std::string> expectedOptical = picardOptical(metrics);
    // Guards against an empty comparison: two empty sets would be equal and prove nothing.
    ASSERT_GT(expected.size(), 500u);
    ASSERT_EQ(expectedOptical.size(), 2u);

    StageOutput one = runStage(s, {"-t", "1"});
    // The sets are compared inside EXPECT_TRUE so that a failure lists the differing records
    // instead of printing both sets.
    EXPECT_TRUE(one.duplicates == expected) << "only ours:\n"
                                            << missingFrom(one.duplicates, expected) << "only picard's:\n"
                                            << missingFrom(expected, one.duplicates);
    EXPECT_EQ(one.optical, expectedOptical);
    // Equal counts could both be zero; this makes sure that optical duplicates were found in both
    // libraries.
    for (const auto& [library, count] : one.optical)
        EXPECT_NE(count, "0") << library;

    // Any thread count and shard size give the same bytes.
    for (std::vector<std::string> options : {std::vector<std::string>{"-t", "8"},
                                             std::vector<std::string>{"-t", "8", "--traverse_param", "20000/1000"},
                                             std::vector<std::string>{"-t", "1", "--traverse_param", "7000/300"}})
        EXPECT_EQ(runStage(s, options).text, one.text) << options.back();
}

}  // namespace
