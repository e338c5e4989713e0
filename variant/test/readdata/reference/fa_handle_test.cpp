/*
 * Compares sequence fetched through FAHandle with samtools on a real genome, and with exact
 * results on small FASTA and index files written by hand. The samtools comparison draws random
 * ranges, has samtools print them, and fetches the same ranges through copies of one handle on one
 * or more threads, matching results by position in the list. The other tests write a reference and
 * its index into a scratch directory, open them, and check the bases, the exception text or the
 * message on stderr. Stderr capture is started just before the call under test and read back right
 * after it.
 */
#include "readdata/reference/FAHandle.h"

#include "base/Exception.h"
#include "readdata/io/IoTestUtil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// htslib-test's C. elegans excerpt: seven contigs, 1 Mb in all, 50 bases a line.
const char kPeerFasta[] = "/usr/share/htslib-test/test/ce.fa";

struct Range {
    std::string contig;
    uint32_t start, end;   // 0-based half-open, as asked of fetch
};

std::string upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What samtools faidx prints for each range (1-based inclusive region
// strings), one sequence per range, upper-cased.
std::vector<std::string> samtoolsFetch(const ScratchDir& dir, const std::string& fasta,
                                       const std::vector<Range>& ranges)
{
    // Only the start shifts between the two conventions: the half-open range [0, 5) becomes 1-5,
    // since an exclusive 0-based end equals an inclusive 1-based one.
    std::string regions;
    for (const Range& r : ranges)
        regions += r.contig + ":" + std::to_string(r.start + 1) + "-" + std::to_string(r.end) + "\n";
    writeBytes(dir.file("regions.txt"), regions);
    CommandResult res = runCommand({"/usr/bin/samtools", "faidx", fasta, "-r", dir.file("regions.txt")});
    EXPECT_EQ(res.status, 0) << res.err;
    std::vector<std::string> out;
    std::istringstream lines(res.out);
    for (std::string line; std::getline(lines, line);) {
        // A header line opens a new entry even when no bases follow, so the results stay aligned
        // with the ranges; the wrapped lines after it are joined into one sequence.
        if (!line.empty() && line[0] == '>')
            out.emplace_back();
        else if (!out.empty())
            out.back() += upper(line);
    }
    return out;
}

// Random ranges over the reference's contigs; some run past a contig's end.
std::vector<Range> randomRanges(FAHandle& fa, size_t n, unsigned seed)
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    fa.getContigs(contigs, positions);
    std::mt19937 rng(seed);
    std::vector<Range> out;
    for (size_t i = 0; i < n; ++i) {
        const Contig& c = contigs[rng() % contigs.size()];
        // Keeps start inside the contig, so no range is empty; a contig of length 0 would divide
        // by zero here.
        uint32_t start = rng() % c.end;
        // Every tenth range may reach 20000 bases and so span many lines; the others stay at 600
        // or fewer.
        uint32_t length = 1 + rng() % (i % 10 == 0 ? 20000 : 600);
        // Ranges 7, 57, 107 and so on end 10 past the contig, to compare the clamping with
        // samtools; the rest are cut at the contig's end beforehand.
        uint32_t end = i % 50 == 7 ? c.end + 10 : std::min(c.end, start + length);
        out.push_back(Range{c.name, start, end});
    }
    return out;
}

std::string fetchString(FAHandle& fa, const Range& r)
{
    // The buffer has room for the whole range asked for, so start must not exceed end: the
    // unsigned difference would wrap to a huge size.
    std::string out(r.end - r.start, '\0');
    int64_t n = fa.fetch(r.contig.c_str(), r.start, r.end, out.data());
    // The marker cannot equal a base sequence, so a failed fetch shows up as a mismatch in the
    // caller's comparison.
    if (n < 0)
        return "<failed>";
    // A range clamped at the contig's end returns fewer bases than asked for, and the unused tail
    // is dropped.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Fetches every range with the given number of threads, each on its own copy
// of the handle taking every threads-th range.
std::vector<std::string> fetchAll(FAHandle& primary, const std::vector<Range>& ranges, int threads)
{
    // Sized before the threads start, so each writes only its own elements and needs no lock;
    // growing the vector meanwhile would move them.
    std::vector<std::string> out(ranges.size());
    std::vector<std::thread> pool;
    // With 8 threads, thread 3 takes ranges 3, 11, 19 and so on. The number t is captured by value
    // because the loop goes on changing it while the threads run.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // The copy is made inside the thread, so copying from the shared primary also runs
            // concurrently.
            FAHandle copy(primary);
            for (size_t i = static_cast<size_t>(t); i < ranges.size(); i += static_cast<size_t>(threads))
                out[i] = fetchString(copy, ranges[i]);
        });
    for (std::thread& th : pool)
        th.join();
    return out;
}

// ce.fa rewritten with "\r\n" line ends and every third line soft-masked
// (lower case), indexed by samtools.
std::string crlfMaskedCopy(const ScratchDir& dir)
{
    std::istringstream in(readFile(kPeerFasta));
    std::string text;
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        // n counts header lines too. Headers keep their case, so the contig names still match
        // exactly.
        if (line[0] != '>' && n % 3 == 0)
            for (char& c : line)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // getline removed the "\n", so a line of 50 bases now takes 52 bytes instead of 51.
        text += line + "\r\n";
    }
    std::string path = dir.file("crlf.fa");
    writeBytes(path, text);
    // The index shipped with ce.fa cannot serve here, because the longer line ends shift every
    // offset after the first line.
    CommandResult res = runCommand({"/usr/bin/samtools", "faidx", path});
    EXPECT_EQ(res.status, 0) << res.err;
    return path;
}

// Returns the message of the InvalidArgument thrown on opening, or a marker if the handle opens.
// Exceptions of other types pass through and fail the test.
std::string thrownBy(const std::string& path)
{
    try {
        FAHandle fa(path.c_str());
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "<opened>";
}

TEST(FAHandle, FetchEqualsSamtoolsOnPeerFiles)
{
    ASSERT_TRUE(std::filesystem::exists(kPeerFasta))
        << kPeerFasta << " is missing (package htslib-test, scripts/install-deps)";
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/samtools")) << "samtools is missing (scripts/install-deps)";
    ScratchDir dir;
    std::filesystem::copy_file(kPeerFasta, dir.file("ce.fa"));
    std::filesystem::copy_file(std::string(kPeerFasta) + ".fai", dir.file("ce.fa.fai"));
    for (const std::string& path : {dir.file("ce.fa"), crlfMaskedCopy(dir)}) {
        SCOPED_TRACE(path);
        FAHandle fa(path.c_str());
        std::vector<Range> ranges = randomRanges(fa, 1000, 11);
        std::vector<std::string> expected = samtoolsFetch(dir, path, ranges);
        ASSERT_EQ(expected.size(), ranges.size());
        for (int threads : {1, 8}) {
            std::vector<std::string> got = fetchAll(fa, ranges, threads);
            for (size_t i = 0; i < ranges.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << threads << " threads, " << ranges[i].contig << ":"
                                               << ranges[i].start << "-" << ranges[i].end;
        }
        // Consecutive windows continue one stream position and must still
        // join up to the whole contig.
        std::string whole, window(1000, '\0');
        // The buffer is reused, so each window must be filled completely before it is appended;
        // the assertion on the count ensures that.
        for (uint32_t at = 0; at < 5000; at += 1000) {
            ASSERT_EQ(fa.fetch("CHROMOSOME_II", at, at + 1000, window.data()), 1000);
            whole += window;
        }
        EXPECT_EQ(whole, fetchString(fa, {"CHROMOSOME_II", 0, 5000}));
    }
}

TEST(FAHandle, FetchClampsEmptyRangesAndUnknownContigs)
{
    ScratchDir dir;
    std::string path = dir.file("ref.fa");
    writeBytes(path, ">c1 test\nacgtn\nACGTN\nac\n>c2\nGGGG\n");
    // Columns are name, length, offset of the first base, bases per line and bytes per line. Base
    // 7 of c1 lies at byte 9 + (7 / 5) * 6 + 7 % 5 = 17.
    writeBytes(path + ".fai", "c1\t12\t9\t5\t6\nc2\t4\t28\t4\t5\n");
    FAHandle fa(path.c_str());
    struct Case {
        const char* contig;
        uint32_t start, end;
        int64_t count;
        const char* bases;
    } cases[] = {
        {"c1", 0, 12, 12, "ACGTNACGTNAC"}, // lower case comes out upper case
        {"c1", 3, 8, 5, "TNACG"},          // across a line end
        {"c1", 10, 100, 2, "AC"},          // cut at the contig's end
        {"c1", 5, 5, 0, ""},               // empty
        {"c1", 6, 2, 0, ""},               // reversed
        {"c1", 12, 20, 0, ""},             // at the end
        {"c2", 1, 3, 2, "GG"},
        {"c3", 0, 1, -1, ""},              // unknown contig
    };
    for (const Case& c : cases) {
        // The filler shows whether fetch writes beyond its result, a terminating zero included;
        // for counts of 0 and -1 even the first byte must stay untouched.
        std::string out(16, '#');
        CaptureStderr();
        EXPECT_EQ(fa.fetch(c.contig, c.start, c.end, out.data()), c.count) << c.contig << ":" << c.start;
        EXPECT_EQ(GetCapturedStderr(), "") << "no message for these";
        if (c.count >= 0) {
            EXPECT_EQ(out.substr(0, static_cast<size_t>(c.count)), c.bases);
        }
        EXPECT_EQ(out[static_cast<size_t>(std::max<int64_t>(c.count, 0))], '#') << "nothing past the bases";
    }
}

TEST(FAHandle, TruncatedFileFailsTheFetchOnly)
{
    ScratchDir dir;
    std::string path = dir.file("ref.fa");
    // The index promises 20 bases but the file ends after 7, so a fetch of all 20 fails while [1,
    // 7) can still be served across the line end.
    writeBytes(path, ">c1\nACGTA\nAC");
    writeBytes(path + ".fai", "c1\t20\t4\t5\t6\n");
    FAHandle fa(path.c_str());
    std::string out(20, '\0');
    CaptureStderr();
    EXPECT_EQ(fa.fetch("c1", 0, 20, out.data()), -1);
    EXPECT_EQ(GetCapturedStderr(), "Error: Truncated contig c1 in FASTA file " + path + "\n");
    EXPECT_EQ(fa.fetch("c1", 1, 7, out.data()), 6) << "the handle stays usable";
    EXPECT_EQ(out.substr(0, 6), "CGTAAC");
}

TEST(FAHandle, FindsTheIndexOrFails)
{
    ScratchDir dir;
    const std::string fasta = ">c1\nACGT\n";
    const std::string fai = "c1\t4\t4\t4\t5\n";
    // ref.fai beside ref.fa is found when ref.fa.fai is missing.
    writeBytes(dir.file("ref.fa"), fasta);
    writeBytes(dir.file("ref.fai"), fai);
    FAHandle fa(dir.file("ref.fa").c_str());
    std::string out(4, '\0');
    EXPECT_EQ(fa.fetch("c1", 0, 4, out.data()), 4);

    // The index itself given as the reference (there is no ref.fa.fai.fai).
    writeBytes(dir.file("x.fa"), fasta);
    writeBytes(dir.file("x.fa.fai"), fai);
    EXPECT_EQ(thrownBy(dir.file("x.fa.fai")), "Error: FASTA input " + dir.file("x.fa.fai") + " is an index file\n");

    // Never built: a reference without an index fails and stays without one.
    writeBytes(dir.file("none.fa"), fasta);
    EXPECT_EQ(thrownBy(dir.file("none.fa")), "Error: Failed to find FASTA index file for " + dir.file("none.fa") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.fa.fai")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.fai")));

    // Only a dot of the file name marks an extension.
    std::filesystem::create_directory(dir.file("d.x"));
    writeBytes(dir.file("d.x/ref"), fasta);
    // A search for the last dot in the whole path would cut d.x/ref down to d and find this index,
    // so the file is a decoy that must not be used.
    writeBytes(dir.file("d.fai"), fai);
    EXPECT_EQ(thrownBy(dir.file("d.x/ref")), "Error: Failed to find FASTA index file for " + dir.file("d.x/ref") + "\n");

    // This file has no index either, yet the message is about opening the FASTA file, so that
    // failure is the one reported.
    EXPECT_EQ(thrownBy(dir.file("absent.fa")),
              "Error: Failed to open FASTA file " + dir.file("absent.fa") + ": No such file or directory\n");
}

TEST(FAHandle, RejectsBadIndexFiles)
{
    ScratchDir dir;
    // The length 4294967296 is 2^32, one more than 32 bits hold. In the last case each field fits
    // its type, but 4000000000 lines of 4294967295 bytes make about 1.7e19, and adding the offset
    // of about 9.2e18 passes the 64-bit range.
    struct Case {
        const char* fai;
        const char* message;
    } cases[] = {
        {"c1\t4\t4\t4\t5\nc1\t4\t4\t4\t5\n", "Error: FASTA: Duplicate index entry at line 2\n"},
        {"c1\t4\t4\t4\t5\nc2\t4\t4\n", "Error: FASTA: Malformed index entry at line 2\n"},
        {"c1 4 4 4 5\n", "Error: FASTA: Malformed index entry at line 1\n"},          // no tab
        {"c1\t4\t4\t0\t0\n", "Error: FASTA: Malformed index entry at line 1\n"},       // 0 bases a line
        {"c1\t4\t4\t5\t4\n", "Error: FASTA: Malformed index entry at line 1\n"},       // bytes < bases
        {"c1\t-4\t4\t4\t5\n", "Error: FASTA: Malformed index entry at line 1\n"},      // sign
        {"c1\t4294967296\t4\t4\t5\n", "Error: FASTA: Malformed index entry at line 1\n"},
        {"c1\t4000000000\t9223372036854775000\t1\t4294967295\n", "Error: FASTA: Malformed index entry at line 1\n"},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("ref.fa");
        writeBytes(path, ">c1\nACGT\n");
        writeBytes(path + ".fai", c.fai);
        CaptureStderr();
        // The exception names only the index file; the reason and the line number go to stderr, so
        // both are checked.
        EXPECT_EQ(thrownBy(path), "Error: Invalid input file " + path + ".fai") << c.fai;
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.fai;
    }
}

TEST(FAHandle, IndexNamesAndContigList)
{
    ScratchDir dir;
    std::string path = dir.file("ref.fa");
    writeBytes(path, ">chrA desc\nAC\n>chrB\nGT\n>chrC\nTT\n");
    // Extra columns are ignored; a blank and a description end the name.
    writeBytes(path + ".fai", "chrA description\t2\t11\t2\t3\textra\nchrB\t2\t20\t2\t3\nchrC\t2\t29\t2\t3\n");
    FAHandle fa(path.c_str());
    // Both containers start filled, to show that getContigs appends: chrA and chrC take positions
    // 1 and 2 behind chrZ, while chrB, already in the map, adds no entry to the list.
    std::vector<Contig> list{Contig{"chrZ", 0, 7}};
    std::map<std::string, uint32_t> positions{{"chrZ", 0}, {"chrB", 0}};
    fa.getContigs(list, positions);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[1].name, "chrA");
    EXPECT_EQ(list[1].end, 2u);
    EXPECT_STREQ(list[2].name, "chrC");
    EXPECT_EQ(positions.at("chrA"), 1u);
    EXPECT_EQ(positions.at("chrC"), 2u);
    EXPECT_EQ(positions.at("chrB"), 0u) << "a known name is skipped and keeps its position";
    std::string out(2, '\0');
    EXPECT_EQ(fa.fetch("chrA", 0, 2, out.data()), 2);
    EXPECT_EQ(out, "AC");
}

TEST(FAHandle, GuessesTheBuild)
{
    EXPECT_STREQ(guessGenomeBuild("chr1 AS:GRCh38"), "hg38");
    EXPECT_STREQ(guessGenomeBuild("hs37d5.fa"), "b37");
    EXPECT_STREQ(guessGenomeBuild("Homo_sapiens_assembly19"), "unknown");
    // Letter case does not matter to the match, and the marker may stand anywhere in the text.
    EXPECT_STREQ(guessGenomeBuild("ucsc.HG19.fasta"), "hg19");
    EXPECT_STREQ(guessGenomeBuild("NCBI36 b36"), "b36");
    EXPECT_STREQ(guessGenomeBuild("hg18"), "hg18");
    EXPECT_STREQ(guessGenomeBuild("hg19_v37"), "b37") << "the first marker of the table decides";

    ScratchDir dir;
    struct Case {
        const char* name;
        const char* text;
        const char* build;
    } cases[] = {
        {"plain.fa", ">chr1 AS:GRCh38\nACGT\n", "hg38"},
        {"hs37d5.fa", ">1 dna:chromosome\nACGT\n", "b37"},     // from the file name
        {"hg38.fa", ">chr1 AS:GRCh37\nACGT\n", "b37"},         // the header wins
        {"plain2.fa", "\n\r\n;a comment\n>chr1\nACGT\n", "unknown"},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        writeBytes(path, c.text);
        // An empty index is accepted, so the build can be tested without listing contigs.
        writeBytes(path + ".fai", "");
        EXPECT_EQ(FAHandle(path.c_str()).build(), c.build) << c.name;
    }
}

TEST(FAHandle, RejectsABadStart)
{
    ScratchDir dir;
    std::string path = dir.file("ref.fa");
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"\nACGT\n", "Error: FASTA: Invalid header at line 2 in " + path + "\n"},
        {"\r>c1\n", "Error: FASTA: Invalid header at line 1 in " + path + "\n"},
        {";" + std::string(11 * 1023, 'x') + "\n>c1\n", "Error: FASTA: Comment too long at line 1 in " + path + "\n"},
    };
    for (const Case& c : cases) {
        writeBytes(path, c.text);
        writeBytes(path + ".fai", "");
        CaptureStderr();
        // The exception text is general here; the line and path appear only in the stderr message.
        EXPECT_EQ(thrownBy(path), "Error: Invalid input file");
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
    // A long comment that ends within ten more pieces is fine.
    writeBytes(path, ";" + std::string(5000, 'x') + "\n>c1\nA\n");
    EXPECT_EQ(thrownBy(path), "<opened>");
}

} // namespace
