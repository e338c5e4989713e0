/*
 * Loads small interval files in BED, Picard, VCF and region-list form through IntervalList::load
 * and compares the targets, the return value and often the exact stderr text. Most tests go
 * through loadText, which writes the text to a scratch file, captures stderr around the load and
 * flattens the list with rowsOf. A second group builds its input with bgzip and bcftools, or with
 * Picard where it is installed, and compares the load with the plain file or with the tool's own
 * answer. Rows are 0-based and half-open whatever the file's own convention is.
 */
#include "readdata/reference/IntervalFile.h"
#include "readdata/reference/IntervalList.h"

#include "readdata/io/IoTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The end of a contig whose length no header gave, and of a region that names a whole contig:
// UINT32_MAX, so it must not be used as a real coordinate.
constexpr uint32_t kUnknown = 4294967295u;

// contig, start, end, strand, name
using Row = std::tuple<std::string, uint32_t, uint32_t, int, std::string>;

// Rows come out grouped by contig, in the order the list first saw the contigs, and not in file
// order. This relies on contigs() and targets() being parallel: targets()[i] belongs to
// contigs()[i].
std::vector<Row> rowsOf(const IntervalList& list)
{
    std::vector<Row> out;
    for (size_t i = 0; i < list.contigs().size(); ++i)
        for (const IntervalList::Target& t : list.targets()[i])
            out.emplace_back(t.contig, t.start, t.end, t.strand, t.name);
    return out;
}

// Outcome of one load. The rows are filled after a failed load too, so that a case can state which
// targets stay in the list when a later line is bad.
struct Loaded {
    bool ok;
    std::vector<Row> rows;
    std::string err;
};

// Loads text written to a file of the given name into a fresh list.
Loaded loadText(const std::string& text, const std::string& name = "in.txt", IntervalList* into = nullptr)
{
    ScratchDir dir;
    writeBytes(dir.file(name), text);
    IntervalList local;
    // With a caller's list, the rows cover everything it holds, earlier loads included. The caller
    // can also read its contigs and kinds after this returns.
    IntervalList& list = into ? *into : local;
    CaptureStderr();
    bool ok = list.load(dir.file(name).c_str());
    std::string err = GetCapturedStderr();
    // The messages hold the path given to load. With the scratch directory erased at each place it
    // occurs, the expected texts can name just "in.bed"; each pass shortens err, so the loop ends.
    std::string prefix = dir.path() + "/";
    for (size_t at; (at = err.find(prefix)) != std::string::npos;)
        err.erase(at, prefix.size());
    return Loaded{ok, rowsOf(list), err};
}

// Runs splitTabs or splitFields on a line. The line is taken by value because the splitter needs a
// writable buffer and its fields point into it; they are copied to strings before that buffer goes
// away. Building a string from a char pointer reads up to a NUL, so each field must have been
// ended inside the line. The returned count must agree with the vector.
std::vector<std::string> fieldsOf(size_t (*split)(char*, std::vector<char*>&), std::string line)
{
    std::vector<char*> fields;
    size_t n = split(line.data(), fields);
    EXPECT_EQ(n, fields.size());
    return std::vector<std::string>(fields.begin(), fields.end());
}

using Fields = std::vector<std::string>;

TEST(IntervalFile, SplitsFields)
{
    // splitTabs drops blanks at both ends of the line but keeps an empty field between two tabs
    // and the blank inside "b c". The trailing tab is trimmed with the line end, so there is no
    // fourth field.
    EXPECT_EQ(fieldsOf(splitTabs, "  a\t\tb c\t \n"), (Fields{"a", "", "b c"}));
    EXPECT_EQ(fieldsOf(splitTabs, " \t\r\n"), Fields{});
    // splitFields takes one tab or a run of blanks as a separator, so the two blanks before 100
    // make no empty field.
    EXPECT_EQ(fieldsOf(splitFields, " chr1  100\t200 x\r\n"), (Fields{"chr1", "100", "200", "x"}));
    EXPECT_EQ(fieldsOf(splitFields, "a\t\tb"), Fields{"a"}) << "two tabs end the splitting";
    EXPECT_EQ(fieldsOf(splitFields, "a\t b"), Fields{"a"}) << "a tab and a blank end it";
    EXPECT_EQ(fieldsOf(splitFields, "  \n"), Fields{});
}

TEST(IntervalFile, DetectsTheKind)
{
    // The kind comes from the content, as each file here is just called "f". Empty or comment-only
    // text still loads, with kinds 0, and it is up to the caller to refuse it. A browser line or a
    // VCF header settles the kind although no target follows.
    struct Case {
        const char* text;
        uint32_t kinds;
        size_t targets;
    } cases[] = {
        {"", 0, 0},
        {"# only comments\n#x\n", 0, 0},
        {"\n#c\nchr1:100-200\n", IntervalList::KIND_REGION_LIST, 1},
        {"chr1 100 200\n", IntervalList::KIND_BED, 1},
        {"track name=x\nchr1\t1\t2\n", IntervalList::KIND_BED, 1},
        {"browser position chr1\n", IntervalList::KIND_BED, 0},
        {"@CO\tx\n@HD\tVN:1.6\n@SQ\tSN:c\tLN:9\nc\t1\t2\t+\tn\n", IntervalList::KIND_PICARD, 1},
        {"##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\n", IntervalList::KIND_VCF, 0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        writeBytes(dir.file("f"), c.text);
        IntervalList list;
        ASSERT_TRUE(list.load(dir.file("f").c_str())) << c.text;
        EXPECT_EQ(list.kinds(), c.kinds) << c.text;
        EXPECT_EQ(list.total(), c.targets) << c.text;
    }
}

TEST(IntervalFile, ReadsBed)
{
    struct Case {
        std::string text;
        bool ok;
        std::vector<Row> rows;
        std::string err;
    } cases[] = {
        {"chr1 100 200\nchr1\t5\t5\tempty\textra\n", true,
         {{"chr1", 100, 200, 0, ""}, {"chr1", 5, 5, 0, "empty"}}, ""},
        // Base 10 always: a leading zero is not octal.
        {"chr1\t08\t010\n", true, {{"chr1", 8, 10, 0, ""}}, ""},
        {"chr1\t0x10\t0x20\n", false, {},
         "Invalid chromStart value 0x10 at line 1\nInvalid chromEnd value 0x20 at line 1\nFailed to load BED file in.bed\n"},
        {"chr1\t1\t2\nchr1\t200\t100\nchr1\t3\t4\n", false, {{"chr1", 1, 2, 0, ""}},
         "chromStart > chromEnd at line 2\nFailed to load BED file in.bed\n"},
        {"chr1\t1\t2\nchr1\t-1\t4\nchr1\t3\t4294967296\n", false, {{"chr1", 1, 2, 0, ""}},
         "Invalid chromStart value -1 at line 2\nInvalid chromEnd value 4294967296 at line 3\nFailed to load BED file in.bed\n"},
        {"chr1\t1\t2\n#c\n\nchr1 7\n", false, {{"chr1", 1, 2, 0, ""}},
         "Failed to parse line 4\nFailed to load BED file in.bed\n"},
    };
    for (const Case& c : cases) {
        Loaded got = loadText(c.text, "in.bed");
        EXPECT_EQ(got.ok, c.ok) << c.text;
        EXPECT_EQ(got.err, c.err) << c.text;
        EXPECT_EQ(got.rows, c.rows) << c.text;
    }
    // With base detection 010 would become 8, and 080 would stop at its first 8 digit. Both must
    // be read as decimal, 10 and 80.
    Loaded octal = loadText("chr1\t010\t080\n", "in.bed");
    ASSERT_TRUE(octal.ok) << octal.err;
    EXPECT_EQ(octal.rows, (std::vector<Row>{{"chr1", 10, 80, 0, ""}}));
}

TEST(IntervalFile, BedStopsAfterTenErrors)
{
    std::string text = "chr1\t1\t2\n";
    for (int i = 0; i < 12; ++i)
        text += "bad\n";
    Loaded got = loadText(text, "in.bed");
    EXPECT_FALSE(got.ok);
    std::string expected;
    for (int line = 2; line <= 11; ++line)
        expected += "Failed to parse line " + std::to_string(line) + "\n";
    EXPECT_EQ(got.err, expected + "Failed to load BED file in.bed\n");
}

TEST(IntervalFile, ReadsLongLinesWhole)
{
    // A BED name and a VCF REF longer than any single read must not be cut.
    std::string name(5000, 'n');
    Loaded bed = loadText("chr1\t1\t2\t" + name + "\tscore\n", "in.bed");
    ASSERT_TRUE(bed.ok) << bed.err;
    EXPECT_EQ(std::get<4>(bed.rows.at(0)), name);

    std::string ref(3000, 'A');
    // In the first record END stands behind 3000 bases of REF and 2000 characters of INFO, so the
    // end is 9000 only if the line was read to its end. The second record has no END and falls
    // back on REF: 9 + 3000 = 3009.
    Loaded vcf = loadText("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                          "chr1\t10\t.\t" + ref + "\tA\t.\t.\t" + std::string(2000, 'X') + ";END=9000\n"
                          "chr1\t10\t.\t" + ref + "\tA\t.\t.\t.\n");
    ASSERT_TRUE(vcf.ok) << vcf.err;
    EXPECT_EQ(vcf.rows, (std::vector<Row>{{"chr1", 9, 9000, 0, ""}, {"chr1", 9, 3009, 0, ""}}));
}

TEST(IntervalFile, ReadsPicard)
{
    const std::string head = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n";
    // Picard targets are 1-based and inclusive: the start drops by one and the end stays, so 5 to
    // 1000 becomes [4, 1000). Strand + is stored as 0 and - as 1. An end past the contig length
    // gives just a warning and is kept unclipped, while a start of 0, a start beyond the end, an
    // unknown contig, another strand sign or a missing column fails the load.
    struct Case {
        std::string body;
        bool ok;
        std::vector<Row> rows;
        std::string err;
    } cases[] = {
        {"chr1\t1\t100\t+\tt1\nchr1\t5\t1000\t-\tt2\n", true,
         {{"chr1", 0, 100, 0, "t1"}, {"chr1", 4, 1000, 1, "t2"}}, ""},
        {"chr1\t1\t1001\t+\tt\n", true, {{"chr1", 0, 1001, 0, "t"}}, "Warning: target out of bound at line 3\n"},
        {"chr1\t1\t100\t*\tt\n", false, {}, "Invalid strand flag * at line 3\nFailed to load Picard style interval list in.txt\n"},
        {"chr2\t1\t100\t+\tt\n", false, {}, "Cannot find contig chr2 at line 3\nFailed to load Picard style interval list in.txt\n"},
        {"chr1\t0\t100\t+\tt\n", false, {}, "Invalid interval [0,100] at line 3\nFailed to load Picard style interval list in.txt\n"},
        {"chr1\t101\t100\t+\tt\n", false, {}, "Invalid interval [101,100] at line 3\nFailed to load Picard style interval list in.txt\n"},
        {"chr1\t1\t100\t+\n", false, {}, "5 tab separated columns expected, got 4 at line 3\nFailed to load Picard style interval list in.txt\n"},
    };
    for (const Case& c : cases) {
        Loaded got = loadText(head + c.body);
        EXPECT_EQ(got.ok, c.ok) << c.body;
        EXPECT_EQ(got.err, c.err) << c.body;
        EXPECT_EQ(got.rows, c.rows) << c.body;
    }
    // Header errors are all reported, then the load fails before any target.
    Loaded bad = loadText("@HD\tVN:1.6\n@SQ\tLN:5\n@SQ\tSN:a\n@SQ\tSN:chr1\tLN:10\n@SQ\tSN:chr1\tLN:11\n"
                          "chr1\t1\t2\t+\tt\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err, "Missing SN in @SQ header at line 2\nMissing LN in @SQ header at line 3\n"
                       "Inconsistent LN in @SQ header at line 5\nFailed to load Picard style interval list in.txt\n");
    EXPECT_TRUE(bad.rows.empty());
}

TEST(IntervalFile, ReadsVcf)
{
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n##contig=<ID=chr2>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // The start is POS - 1. The end is the start plus the length of REF, 99 + 3 = 102, unless INFO
    // has an END entry, which wins even when it is smaller, as with 101. The key must match whole,
    // so XEND does not count, and empty entries between semicolons are passed over. Four columns
    // are enough for a target; an END below POS is refused.
    struct Case {
        std::string body;
        bool ok;
        std::vector<Row> rows;
        std::string err;
    } cases[] = {
        {"chr1\t100\t.\tACG\tA\t.\t.\t.\n", true, {{"chr1", 99, 102, 0, ""}}, ""},
        {"chr1\t100\t.\tACG\tA\t.\t.\tDP=3;END=150\n", true, {{"chr1", 99, 150, 0, ""}}, ""},
        {"chr1\t100\t.\tACG\tA\t.\t.\tXEND=150\n", true, {{"chr1", 99, 102, 0, ""}}, ""},
        {"chr1\t100\t.\tACG\tA\t.\t.\t;;X;END=101\n", true, {{"chr1", 99, 101, 0, ""}}, ""},
        {"chr1\t100\t.\tACG\n", true, {{"chr1", 99, 102, 0, ""}}, ""},
        {"chr1\t100\t.\tACG\tA\t.\t.\tEND=99\n", false, {}, "Invalid END value 99 < 100 at line 5\nFailed to load VCF file in.txt as interval list\n"},
        {"chr1\t100\t.\n", false, {}, "Too few columns at line 5\nFailed to load VCF file in.txt as interval list\n"},
        {"chr1\t0\t.\tA\n", false, {}, "Invalid POS value 0 at line 5\nFailed to load VCF file in.txt as interval list\n"},
        {"chr1\t7\t.\tA\tC\t.\t.\tEND=x\n", false, {}, "Invalid END value x at line 5\nFailed to load VCF file in.txt as interval list\n"},
    };
    for (const Case& c : cases) {
        IntervalList list;
        Loaded got = loadText(head + c.body, "in.txt", &list);
        EXPECT_EQ(got.ok, c.ok) << c.body;
        EXPECT_EQ(got.err, c.err) << c.body;
        EXPECT_EQ(got.rows, c.rows) << c.body;
        // This holds for the failing cases as well: contigs read from the header stay in the list
        // when a record is bad.
        ASSERT_GE(list.contigs().size(), 2u);
        EXPECT_EQ(list.contigs()[0].end, 1000u);
        // A contig line without a length is accepted and leaves the length unknown.
        EXPECT_EQ(list.contigs()[1].end, kUnknown);
    }
    Loaded noId = loadText("##fileformat=VCFv4.2\n##contig=<length=5>\n#CHROM\n");
    EXPECT_EQ(noId.err, "Missing ID in contig header at line 2\nFailed to load VCF file in.txt as interval list\n");
    Loaded clash = loadText("##fileformat=VCFv4.2\n##contig=<ID=a,length=5>\n##contig=<ID=a,length=6>\n#CHROM\n");
    EXPECT_EQ(clash.err, "Inconsistent length in contig header at line 3\nFailed to load VCF file in.txt as interval list\n");
}

TEST(IntervalFile, ReadsRegionLists)
{
    // Text after a blank is ignored, and ":5", which names no contig, is passed over without an
    // error. "chr1:7" is the single base [6, 7), and a bare "chr2" runs from 0 to the unknown end.
    // The rows put both chr1 regions before chr2 because they are grouped by contig.
    Loaded ok = loadText("# c\nchr1:100-200 ignored\n\n:5\nchr2\nchr1:7\n");
    ASSERT_TRUE(ok.ok) << ok.err;
    EXPECT_EQ(ok.rows, (std::vector<Row>{{"chr1", 99, 200, 0, ""}, {"chr1", 6, 7, 0, ""}, {"chr2", 0, kUnknown, 0, ""}}));
    // Region positions are 1-based, so 0 is refused. The region before the bad line stays; the
    // valid one after it is not added.
    Loaded bad = loadText("chr1:100-200\nchr1:0-5\nchr1:1-2\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err, "Failed to parse interval string chr1:0-5 at line 2\nFailed to load intervals from file in.txt\n");
    EXPECT_EQ(bad.rows, (std::vector<Row>{{"chr1", 99, 200, 0, ""}}));
}

TEST(IntervalFile, LoadsAppendAndOpenFailuresReport)
{
    IntervalList list;
    // One list takes three files in turn. The second has no @SQ line, so its chr1 can resolve only
    // through the contig this load added.
    ASSERT_TRUE(loadText("@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\nchr1\t1\t10\t+\ta\n", "a.interval_list", &list).ok);
    // A later Picard list finds the contig of the earlier one.
    Loaded second = loadText("@HD\tVN:1.6\nchr1\t20\t30\t-\tb\n", "b.interval_list", &list);
    ASSERT_TRUE(second.ok) << second.err;
    ASSERT_TRUE(loadText("chr1\t40\t50\n", "c.bed", &list).ok);
    // Kinds add up as bits over the loads, and total() counts the targets of all three files.
    EXPECT_EQ(list.kinds(), unsigned(IntervalList::KIND_PICARD | IntervalList::KIND_BED));
    EXPECT_EQ(list.total(), 3u);

    CaptureStderr();
    EXPECT_FALSE(list.load("/nonexistent/x.bed"));
    // A file that cannot be opened gives this one message with the system's reason. No "Failed to
    // load" line follows, as no kind was found yet.
    EXPECT_EQ(GetCapturedStderr(), "Failed to open file /nonexistent/x.bed: No such file or directory\n");
}

// A missing peer fails the test: a skip would pass a machine that never compared.
void requirePeers()
{
    // ASSERT macros return only from the function they stand in, so callers must wrap this one in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/bgzip")) << "bgzip is missing (package tabix, scripts/install-deps)";
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/bcftools")) << "bcftools is missing (scripts/install-deps)";
}

TEST(IntervalFile, BgzippedBedLoadsLikeThePlainFile)
{
    ASSERT_NO_FATAL_FAILURE(requirePeers());
    ScratchDir dir;
    std::string bed;
    for (int i = 0; i < 20000; ++i)   // several BGZF blocks
        bed += "chr" + std::to_string(i % 3 + 1) + "\t" + std::to_string(i * 10) + "\t" + std::to_string(i * 10 + 5) +
               "\tname" + std::to_string(i) + "\n";
    writeBytes(dir.file("x.bed"), bed);
    // The -k option keeps x.bed, which the plain load below still needs.
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-k", dir.file("x.bed")}).status, 0);
    IntervalList plain, gz;
    ASSERT_TRUE(plain.load(dir.file("x.bed").c_str()));
    ASSERT_TRUE(gz.load(dir.file("x.bed.gz").c_str()));
    EXPECT_EQ(gz.kinds(), unsigned(IntervalList::KIND_BED));
    EXPECT_EQ(gz.total(), 20000u);
    EXPECT_EQ(rowsOf(gz), rowsOf(plain));

    // Cut in the middle of a block: a clear failure, no crash or hang.
    std::string bytes = readFile(dir.file("x.bed.gz"));
    // Half the bytes also lose the empty block that ends a BGZF file, so the reader cannot take
    // the cut for a normal end.
    writeBytes(dir.file("cut.bed.gz"), bytes.substr(0, bytes.size() / 2));
    IntervalList cut;
    CaptureStderr();
    EXPECT_FALSE(cut.load(dir.file("cut.bed.gz").c_str()));
    std::string err = GetCapturedStderr();
    // The line number depends on where the compressed data breaks off, so the messages are
    // searched for and not compared whole.
    EXPECT_NE(err.find("Failed to read file at line "), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to load BED file " + dir.file("cut.bed.gz")), std::string::npos) << err;
}

TEST(IntervalFile, BcftoolsVcfLoadsWithItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(requirePeers());
    ScratchDir dir;
    writeBytes(dir.file("in.vcf"),
               "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n##contig=<ID=chr2,length=500>\n"
               "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
               "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type\">\n"
               "##ALT=<ID=DEL,Description=\"Deletion\">\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
               "chr1\t100\t.\tA\tG\t50\tPASS\t.\n"
               "chr1\t200\t.\tACGT\tA\t50\tPASS\t.\n"
               "chr1\t300\t.\tN\t<DEL>\t50\tPASS\tSVTYPE=DEL;END=1500\n"
               "chr2\t7\t.\tC\tCTT\t50\tPASS\t.\n");
    ASSERT_EQ(runCommand({"/usr/bin/bcftools", "view", "-Oz", "-o", dir.file("x.vcf.gz"), dir.file("in.vcf")}).status, 0);
    // bcftools supplies the expected rows: POS0 is the 0-based start, and END comes from INFO or,
    // without it, from the length of REF. That matches the half-open rows with no conversion.
    CommandResult q = runCommand({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS0\t%END\n", dir.file("x.vcf.gz")});
    ASSERT_EQ(q.status, 0) << q.err;
    std::vector<Row> expected;
    std::istringstream lines(q.out);
    for (std::string c, b, e; lines >> c >> b >> e;)
        expected.emplace_back(c, std::stoul(b), std::stoul(e), 0, "");
    IntervalList list;
    ASSERT_TRUE(list.load(dir.file("x.vcf.gz").c_str()));
    EXPECT_EQ(list.kinds(), unsigned(IntervalList::KIND_VCF));
    EXPECT_EQ(rowsOf(list), expected);
    // The deletion has a one-base REF, so without END it would stop at 300. This checks the tool's
    // own answer, so that both sides cannot agree on the wrong end.
    EXPECT_EQ(std::get<2>(expected.at(2)), 1500u) << "bcftools sanity";
    ASSERT_EQ(list.contigs().size(), 2u);
    EXPECT_EQ(list.contigs()[1].end, 500u);
}

TEST(IntervalFile, PicardListFromBedToIntervalListMatchesTheBed)
{
    ScratchDir dir;
    writeBytes(dir.file("dict.sam"), "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:5000\n");
    std::string bed;
    for (int i = 0; i < 200; ++i) {
        // Scatters the starts so that the BED is unsorted. Every fourth target goes to chr2, and
        // target i is i + 1 bases long: i = 1 gives chr1 7919 to 7921, i = 4 gives chr2 3676 to
        // 3681. The largest possible ends, 90199 and 4199, stay within the contig lengths in the
        // header.
        uint32_t start = static_cast<uint32_t>((i * 7919) % 90000);
        bed += std::string(i % 4 ? "chr1" : "chr2") + "\t" + std::to_string(i % 4 ? start : start % 4000) + "\t" +
               std::to_string((i % 4 ? start : start % 4000) + 1 + i) + "\tt" + std::to_string(i) + "\n";
    }
    writeBytes(dir.file("x.bed"), bed);
    // The list picard writes, in its format: header, then 1-based inclusive
    // targets, sorted by contig order and start.
    std::string picard = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:5000\n";
    {
        IntervalList fromBed;
        ASSERT_TRUE(fromBed.load(dir.file("x.bed").c_str()));
        std::map<std::string, std::vector<IntervalList::Target>> sorted;
        ASSERT_TRUE(fromBed.sort(sorted));
        for (const char* contig : {"chr1", "chr2"})
            for (const IntervalList::Target& t : sorted[contig])
                picard += std::string(contig) + "\t" + std::to_string(t.start + 1) + "\t" + std::to_string(t.end) +
                          "\t+\t" + t.name + "\n";
    }
    std::string listPath = dir.file("x.interval_list");
    // With Picard installed its output must equal the text built above, byte for byte. Without it
    // that text is loaded instead, and the test still checks the way from BED to list and back.
    if (std::filesystem::exists("/usr/bin/PicardCommandLine")) {
        CommandResult res = runCommand({"/usr/bin/PicardCommandLine", "BedToIntervalList", "I=" + dir.file("x.bed"),
                                        "O=" + listPath, "SD=" + dir.file("dict.sam")});
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(readFile(listPath), picard) << "picard BedToIntervalList writes the same list";
    } else {
        writeBytes(listPath, picard);
    }
    IntervalList fromBed, fromList;
    ASSERT_TRUE(fromBed.load(dir.file("x.bed").c_str()));
    ASSERT_TRUE(fromList.load(listPath.c_str()));
    EXPECT_EQ(fromList.kinds(), unsigned(IntervalList::KIND_PICARD));
    std::map<std::string, std::vector<IntervalList::Target>> a, b;
    // Both sides are sorted before they are compared, since the BED list holds its targets in file
    // order and the Picard list in position order.
    ASSERT_TRUE(fromBed.sort(a));
    ASSERT_TRUE(fromList.sort(b));
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [contig, targets] : a) {
        // b[contig] adds an empty entry for a contig that b lacks, so a missing contig shows up
        // here as a size mismatch.
        ASSERT_EQ(targets.size(), b[contig].size()) << contig;
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_EQ(targets[i].start, b[contig][i].start);
            EXPECT_EQ(targets[i].end, b[contig][i].end);
            EXPECT_EQ(targets[i].name, b[contig][i].name);
        }
    }
    EXPECT_EQ(fromList.contigs()[0].end, 100000u);
}

} // namespace
