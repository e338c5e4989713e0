// Alignment records from CIGARs, the signatures collected from them, and
// the signature, alignment and coverage files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/SvSignature.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "support/RunCommand.h"

namespace {

// The contigs of the read header, in tid order. Tid 2 is in the header but not in contigIndex(),
// which is how a read on an unknown contig is made.
const char* const kContigs[] = {"1", "2", "20"};

// A read on contig "1" or "2" with a CIGAR given as text; '?' stands for an
// operation code the format does not define.
class TestRead {
public:
    // Packs the text into BAM CIGAR words, the length in the upper 28 bits and the operation code
    // in the lower 4. An operator without digits gets length 0, because length is reset after each
    // one.
    TestRead(const std::string& name, const std::string& cigar, uint32_t pos, uint16_t flag = 0, int32_t tid = 0)
        : name_(name)
    {
        // The position of a letter is its BAM code, M being 0 and B being 9, so '?' becomes 10. A
        // letter outside this string would yield a meaningless word, so cases must keep to it.
        const std::string letters = "MIDNSHP=XB?";
        uint32_t length = 0;
        for (char c : cigar) {
            if (c >= '0' && c <= '9') {
                length = length * 10 + (uint32_t)(c - '0');
                continue;
            }
            // For example, 5000M becomes 80000, and 40D becomes 40 * 16 + 2 = 642.
            words_.push_back(length << 4 | (uint32_t)letters.find(c));
            length = 0;
        }
        init(pos, flag, tid);
    }
    // Takes packed words directly, for CIGARs too long to spell out as text.
    TestRead(const std::string& name, std::vector<uint32_t> words, uint32_t pos) : name_(name), words_(std::move(words))
    {
        init(pos, 0, 0);
    }
    const Read& read() const { return read_; }

private:
    // Must run once words_ is complete, as read_ keeps bare pointers into name_ and words_ and a
    // later push_back could move the words. For the same reason the TestRead has to outlive the
    // use of read(), and a copy would still point into its source.
    void init(uint32_t pos, uint16_t flag, int32_t tid)
    {
        read_.qname = name_.c_str();
        read_.pos = pos;
        read_.flag = flag;
        read_.tid = tid;
        read_.cigar = (const uint8_t*)words_.data();
        read_.n_cigar_op = (uint32_t)words_.size();
        read_.readGroup = group();
    }
    // One header and one read group serve all test reads. Both are static, so the pointers stored
    // in the reads stay valid.
    static ReadGroup* group()
    {
        static ReadFileHeader header({}, nullptr);
        static ReadGroup g;
        // Fills the contig list on the first call alone; without the check each new read would
        // append the three contigs again.
        if (header.contigs.empty())
            for (const char* c : kContigs)
                header.contigs.push_back({c, 0, 4000000});
        g.header = &header;
        return &g;
    }
    std::string name_;
    std::vector<uint32_t> words_;
    Read read_;
};

// Static because settings() hands out its address, which must stay valid after the call returns.
std::map<std::string, uint32_t>& contigIndex()
{
    static std::map<std::string, uint32_t> m = {{"1", 0}, {"2", 1}};   // "20" deliberately absent
    return m;
}

ReadParseSettings settings()
{
    ReadParseSettings s;
    // The tables below probe this limit from both sides, with gaps of 30 and 40 bases and clips of
    // 39 and 1000.
    s.minSvSize = 40;
    s.contigIndex = &contigIndex();
    return s;
}

// Flattens each block to tid, reference start, reference end, read start and read end, the column
// order of the expected tables. On a reverse read the reference start is the larger number.
std::vector<std::vector<int32_t>> blocks(const ReadAlignment& a)
{
    std::vector<std::vector<int32_t>> out;
    for (const AlignBlock& b : a.blocks)
        out.push_back({b.tid, b.rbeg, b.rend, b.qbeg, b.qend});
    return out;
}

// parses read, returning the blocks, qlen, result and standard error.
struct Parsed {
    // False means that the read was skipped, which may happen with or without a warning in err.
    bool ok;
    std::vector<std::vector<int32_t>> blocks;
    int32_t qlen;
    std::string err;
};
// Meant for reads that parse or are skipped. An exception would leave before the capture of
// standard error ends, so the tests of thrown errors call parseRead themselves.
Parsed parse(const TestRead& r)
{
    ReadAlignment a;
    testing::internal::CaptureStderr();
    const bool ok = parseRead(r.read(), a, settings());
    Parsed p{ok, blocks(a), a.qlen, testing::internal::GetCapturedStderr()};
    if (ok) {
        EXPECT_EQ(a.readname, r.read().qname);
    }
    return p;
}

// The usual alignment start; expected coordinates are written as offsets from it.
const int P = 100000;

TEST(LongReadRecords, CigarTable)
{
    // In 5000M20I25D5000M the two gaps add up to 45 but neither reaches 40 alone, so the block is
    // not split. In the reverse read 200H5000M100S sequencing starts at the trailing clip, so the
    // read range is 100 to 5100, and the length 200 + 5000 + 100 = 5300 includes the hard clip.
    struct Case {
        std::string cigar;
        uint16_t flag;
        std::vector<std::vector<int32_t>> blocks;
        int32_t qlen;
    } cases[] = {
        // Gaps below the minimum size stay inside one block; at it a new block starts.
        {"5000M30D5000M", 0, {{0, P, P + 10030, 0, 10000}}, 10000},
        {"5000M40D5000M", 0, {{0, P, P + 5000, 0, 5000}, {0, P + 5040, P + 10040, 5000, 10000}}, 10000},
        {"5000M20I25D5000M", 0, {{0, P, P + 10025, 0, 10020}}, 10020},
        {"5000M40I5000M", 0, {{0, P, P + 5000, 0, 5000}, {0, P + 5000, P + 10000, 5040, 10040}}, 10040},
        // Clips count in the read offsets, in sequencing order.
        {"100S5000M", 0, {{0, P, P + 5000, 100, 5100}}, 5100},
        {"100S5000M", 0x10, {{0, P + 5000, P, 0, 5000}}, 5100},
        {"200H5000M100S", 0x10, {{0, P + 5000, P, 100, 5100}}, 5300},
        {"10=2X10=", 0, {{0, P, P + 22, 0, 22}}, 22},
        // A reverse read lists the block with the higher coordinates first.
        {"5000M600D5000M", 0x10, {{0, P + 10600, P + 5600, 0, 5000}, {0, P + 5000, P, 5000, 10000}}, 10000},
        // Digits missing before an operator count as 0.
        {"M5000M", 0, {{0, P, P + 5000, 0, 5000}}, 5000},
    };
    for (const Case& c : cases) {
        Parsed p = parse(TestRead("r", c.cigar, P, c.flag));
        EXPECT_TRUE(p.ok) << c.cigar;
        EXPECT_EQ(p.blocks, c.blocks) << c.cigar;
        EXPECT_EQ(p.qlen, c.qlen) << c.cigar;
        EXPECT_EQ(p.err, "") << c.cigar;
    }
}

TEST(LongReadRecords, SkippedReadsAndTheirWarnings)
{
    // N, P and B are defined codes, yet they make the read be skipped with two lines of output. A
    // missing CIGAR is reported for a mapped read but not for one flagged unmapped (0x4). The read
    // with 100S50I30D20H has no aligned base and is dropped silently.
    struct Case {
        std::string cigar;
        uint16_t flag;
        int32_t tid;
        std::string err;
    } cases[] = {
        {"100M50N100M", 0, 0, "Read r Unhandled CIGAR operator N op 3\nSAM parsing warning: Unhandled CIGAR operator \n"},
        {"100M2P100M", 0, 0, "Read r Unhandled CIGAR operator P op 6\nSAM parsing warning: Unhandled CIGAR operator \n"},
        {"100M2B100M", 0, 0, "Read r Unhandled CIGAR operator B op 9\nSAM parsing warning: Unhandled CIGAR operator \n"},
        {"", 0, 0, "SAM parsing warning: Mapped query must have a CIGAR; treated as unmapped\n"},
        {"", 0x4, 0, ""},
        {"100S50I30D20H", 0, 0, ""},
        {"100M", 0, 2, "WARN: LongReadSV: read r lies on contig 20, which the reference lacks; skipped\n"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(TestRead("r", c.cigar, P, c.flag, c.tid));
        EXPECT_FALSE(p.ok) << c.cigar;
        EXPECT_EQ(p.err, c.err) << c.cigar;
    }
}

TEST(LongReadRecords, ParseErrorsNameTheRead)
{
    // 65536 operations of 1M, one more than the parser accepts.
    std::vector<uint32_t> many(65536, 1u << 4);
    struct Case {
        TestRead read;
        std::string message;
    } cases[] = {
        {TestRead("many", many, P), "LongReadSV: Error: SAM parsing error: Too many CIGAR operations, at read \"many\"\n"},
        {TestRead("odd", "10M5?10M", P), "LongReadSV: Error: SAM parsing error: Unrecognized CIGAR operator, at read \"odd\"\n"},
    };
    // These inputs throw instead of being skipped: the undefined code 10 ends the parse, whereas
    // N, P and B above only cost the read. The expected texts include the final line feed.
    for (const Case& c : cases) {
        ReadAlignment a;
        try {
            parseRead(c.read.read(), a, settings());
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // At 65535 operations the read parses, and its 1M steps merge into a single block of 65535
    // bases. The cases above hold their own copy of the words.
    many.pop_back();
    Parsed p = parse(TestRead("fewer", many, P));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.blocks, (std::vector<std::vector<int32_t>>{{0, P, P + 65535, 0, 65535}}));
}

// ---- signatures

ReadAlignment record(const std::string& name, const std::string& cigar, uint32_t pos, uint16_t flag = 0, int32_t tid = 0)
{
    // Reads that the parser skips must not be used here, since the check on parseRead would fail.
    // The test read ends with this function, so the record is used after its source is gone.
    ReadAlignment a;
    TestRead r(name, cigar, pos, flag, tid);
    EXPECT_TRUE(parseRead(r.read(), a, settings())) << cigar;
    return a;
}

// Writes a signature as one string, such as "0:105000+ 0:105600- 0 S a": two ends with tid,
// position and orientation, the length, S for a junction or R for a segment, and the read name.
std::string text(const SvEdgeSignature& s)
{
    std::string out;
    for (const SvBnd& b : s.bnds)
        out += std::to_string(b.tid) + ":" + std::to_string(b.pos) + (b.ori ? "+" : "-") + " ";
    return out + std::to_string(s.len) + (s.isSplit ? " S " : " R ") + s.readname;
}

// Takes the records by value, so each call works on its own copy. The 40 matches minSvSize in
// settings(), and D is the largest gap on the read that still joins two blocks. The output is not
// sorted here, so the tests also fix the order that collectSignatures gives.
std::vector<std::string> collect(std::deque<ReadAlignment> records, int32_t D = 5000)
{
    std::deque<SvEdgeSignature> sigs;
    collectSignatures(records, 40, D, sigs);
    std::vector<std::string> out;
    for (const SvEdgeSignature& s : sigs)
        out.push_back(text(s));
    return out;
}

std::string at(int offset) { return std::to_string(P + offset); }

TEST(LongReadSignatures, FromOneAlignment)
{
    // Clips of 30 and 39 are too short to count, and one long clip is not enough: a lone block
    // becomes a segment when both sides are clipped. In a junction the length counts read bases
    // between the ends, so 600D gives 0 with ends 600 apart, and 300I gives 300 with both ends at
    // one position. Forward and reverse reads give the same text.
    struct Case {
        std::deque<ReadAlignment> records;
        std::vector<std::string> expected;
    } cases[] = {
        {{record("a", "30S8000M39S", P)}, {}},
        {{record("a", "1000S8000M1000S", P)}, {"0:" + at(0) + "- 0:" + at(8000) + "+ 8000 R a"}},
        {{record("a", "1000S8000M1000S", P, 0x10)}, {"0:" + at(0) + "- 0:" + at(8000) + "+ 8000 R a"}},
        {{record("a", "1000S8000M", P)}, {}},
        {{record("a", "5000M600D5000M", P)}, {"0:" + at(5000) + "+ 0:" + at(5600) + "- 0 S a"}},
        {{record("a", "5000M600D5000M", P, 0x10)}, {"0:" + at(5000) + "+ 0:" + at(5600) + "- 0 S a"}},
        {{record("a", "5000M300I5000M", P)}, {"0:" + at(5000) + "+ 0:" + at(5000) + "- 300 S a"}},
        {{record("a", "5000M300I5000M", P, 0x10)}, {"0:" + at(5000) + "+ 0:" + at(5000) + "- 300 S a"}},
        // A middle block is a segment whatever its clips.
        {{record("a", "3000M100D2000M100D3000M", P)},
         {"0:" + at(3000) + "+ 0:" + at(3100) + "- 0 S a", "0:" + at(3100) + "- 0:" + at(5100) + "+ 2000 R a",
          "0:" + at(5100) + "+ 0:" + at(5200) + "- 0 S a"}},
        // Identical evidence of two reads stays two signatures, by name.
        {{record("b", "5000M600D5000M", P), record("a", "5000M600D5000M", P)},
         {"0:" + at(5000) + "+ 0:" + at(5600) + "- 0 S a", "0:" + at(5000) + "+ 0:" + at(5600) + "- 0 S b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(collect(c.records), c.expected) << (c.records.empty() ? "" : c.records[0].readname);
}

TEST(LongReadSignatures, BetweenAlignments)
{
    // The position on the second contig, written out directly because at() adds its offset to P.
    const std::string q = std::to_string(20000);
    // Read bases 0-6000 on "1" and 6050-12000 on "2": one junction across contigs.
    EXPECT_EQ(collect({record("s", "6050H5950M", 20000, 0, 1), record("s", "6000M6000S", P)}),
              (std::vector<std::string>{"0:" + at(6000) + "+ 1:" + q + "- 50 S s"}));
    // Read gaps of D join; one more does not.
    EXPECT_EQ(collect({record("s", "6000M6000S", P), record("s", "11000S1000M", 20000, 0, 1)}).size(), 1u);
    // The first alignment ends at read base 6000 and the second starts at 11001, a gap of 5001
    // against a limit of 5000. Raising D to 5001 joins the same pair.
    EXPECT_EQ(collect({record("s", "6000M6000S", P), record("s", "11001S999M", 20000, 0, 1)}).size(), 0u);
    EXPECT_EQ(collect({record("s", "6000M6000S", P), record("s", "11001S999M", 20000, 0, 1)}, 5001).size(), 1u);
    // Three alignments: every pair within D, neighbours or not; the middle one is a segment.
    const std::vector<std::string> three =
        collect({record("t", "5000M7000S", P), record("t", "5100S2900M4000S", P + 20000),
                 record("t", "8050S3950M", P + 40000)});
    // The alignments cover read bases 0-5000, 5100-8000 and 8050-12000, so the gaps are 100 and 50
    // for neighbours and 8050 - 5000 = 3050 for the outer pair. The results come in order of
    // position, with the segment between the junctions.
    EXPECT_EQ(three, (std::vector<std::string>{
                         "0:" + at(5000) + "+ 0:" + at(20000) + "- 100 S t",
                         "0:" + at(5000) + "+ 0:" + at(40000) + "- 3050 S t",
                         "0:" + at(20000) + "- 0:" + at(22900) + "+ 2900 R t",
                         "0:" + at(22900) + "+ 0:" + at(40000) + "- 50 S t",
                     }));
    // Alignments overlapping on the read give a negative length.
    EXPECT_EQ(collect({record("o", "6000M6000S", P), record("o", "5900S6100M", P + 30000)}),
              (std::vector<std::string>{"0:" + at(6000) + "+ 0:" + at(30000) + "- -100 S o"}));
}

// ---- files

SvContigs contigs()
{
    // The index must give the place of each name in the list. Unlike in contigIndex(), "20" is
    // known here. The lengths 0, 150 and 1000 matter to the coverage test, which derives its bin
    // counts from them.
    SvContigs c;
    c.list = {{"1", 0, 0}, {"2", 0, 150}, {"20", 0, 1000}};
    c.index = {{"1", 0}, {"2", 1}, {"20", 2}};
    return c;
}

SvEdgeSignature sig(int32_t t0, uint32_t p0, bool o0, int32_t t1, uint32_t p1, bool o1, int32_t len, bool split,
                    const std::string& name)
{
    SvEdgeSignature s;
    s.bnds[0] = {t0, p0, o0};
    s.bnds[1] = {t1, p1, o1};
    s.len = len;
    s.isSplit = split;
    s.readname = name;
    return s;
}

TEST(LongReadFiles, SignaturesRoundTripAndBadLines)
{
    ScratchDir dir;
    // The tids differ from the names in the file, where tid 1 is written as "2" and tid 2 as "20".
    // The space in the second read name must survive, since fields are split at tabs alone.
    const std::deque<SvEdgeSignature> sigs = {sig(0, 5, true, 0, 900, false, -120, true, "m/1"),
                                              sig(1, 7, false, 2, 8, true, 3000, false, "m/2 x")};
    const std::string path = dir.file("sig.txt");
    saveSignatures("LongReadSV", path, contigs(), sigs);
    EXPECT_EQ(readFile(path), "1\t5\t+\t1\t900\t-\t-120\tS\tm/1\n2\t7\t-\t20\t8\t+\t3000\tR\tm/2 x\n");
    // Starts with an old entry to show that loading replaces the content of the list instead of
    // adding to it.
    std::deque<SvEdgeSignature> back = {sig(0, 1, true, 0, 1, true, 1, true, "stale")};
    loadSignatures("LongReadSV", path, contigs(), back);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(text(back[i]), text(sigs[i]));

    // A contig the reference lacks skips its line only.
    std::ofstream(path) << "chrZ\t5\t+\t1\t900\t-\t-120\tS\tz\n"
                        << "1\t5\t+\tchrY\t900\t-\t-120\tS\ty\n"
                        << "1\t5\t+\t1\t900\t-\t-120\tS\tkept\n";
    testing::internal::CaptureStderr();
    // The warnings number the lines from 1 and tell which of the two ends has the unknown contig.
    // The load carries on and keeps the third line.
    loadSignatures("LongReadSV", path, contigs(), back);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to parse tid0 chrZ for candidate 1\n"
              "Failed to parse tid1 chrY for candidate 2\n");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].readname, "kept");

    // What no writer writes means a cut or damaged file: the load ends
    // naming file and line, the lines before it never pass for the whole.
    const std::string good = "1\t5\t+\t1\t900\t-\t-120\tS\tkept\n";
    const struct {
        std::string text, what;
    } broken[] = {
        {"1\t5\t+\t1\t900\t-\t-120\tS\n", "parse candidate failed due to column size 8"},
        {"1\t5\t+\t1\t90", "Incomplete line (without EOL)"},
        {"2\t5\t+\t2\t9\t-\t1\tR\tlast", "Incomplete line (without EOL)"},
        {"1\t5x\t+\t1\t900\t-\t-120\tS\tr\n", "parse candidate failed due to pos0 5x"},
        {"1\t5\t+\t1\t4294967296\t-\t-120\tS\tr\n", "parse candidate failed due to pos1 4294967296"},
        {"1\t5\t+\t1\t900\t-\tnan\tS\tr\n", "parse candidate failed due to len nan"},
    };
    // The line "last" has all nine columns but no line feed, and is still refused because its read
    // name could be cut short. 4294967296 is 2^32, one more than an unsigned 32-bit position can
    // hold, and "5x" fails because a number must fill its whole field.
    for (const auto& c : broken) {
        // A line without its line feed can only be the last.
        std::ofstream(path) << good << c.text << (c.text.back() == '\n' ? good : "");
        // Captured to show that a damaged line is reported by the exception alone, with no warning
        // on standard error besides.
        testing::internal::CaptureStderr();
        try {
            loadSignatures("LongReadSV", path, contigs(), back);
            ADD_FAILURE() << c.text;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "LongReadSV: " + c.what + " in file " + path + " at line 2") << c.text;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
    }

    // No signatures make a file of zero bytes, which loads as an empty list. A coverage file of
    // zero bytes is refused instead.
    saveSignatures("LongReadSV", path, contigs(), {});
    EXPECT_EQ(readFile(path), "");
    loadSignatures("LongReadSV", path, contigs(), back);
    EXPECT_TRUE(back.empty());
}

TEST(LongReadFiles, SplitLineKeepsEmptyFields)
{
    // A writable array and not a string literal, since the fields come back as char* strings that
    // end where the tabs stood. Keeping the empty field matters because columns are told apart by
    // their place.
    char line[] = "a\t\tb";
    const std::vector<char*> f = splitLine(line, '\t');
    ASSERT_EQ(f.size(), 3u);
    EXPECT_STREQ(f[0], "a");
    EXPECT_STREQ(f[1], "");
    EXPECT_STREQ(f[2], "b");
}

TEST(LongReadFiles, OpenFailuresNameTheFile)
{
    ScratchDir dir;
    // The directory "no" does not exist, so opening fails for writing as well as for reading.
    const std::string missing = dir.file("no/such");
    // Wraps calls with different parameters in one function type, so a single loop can check them.
    // These failures are caught as InvalidArgument, while damaged signature lines are caught as
    // RuntimeError.
    struct Case {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { saveSignatures("LongReadSV", missing, contigs(), {}); }, ": can't open signature file "},
        {[&] { saveAlignments("LongReadSV", missing, {}); }, ": can't open signature align file "},
        {[&] { saveCoverage("LongReadSV", missing, {}); }, ": can't open coverage file "},
        {[&] {
             std::deque<SvEdgeSignature> s;
             loadSignatures("LongReadSV", missing, contigs(), s);
         },
         ": can't open signature align file "},
        {[&] {
             SvCoverage c;
             loadCoverage("LongReadSV", missing, contigs(), 100, c);
         },
         ": can't open coverage file "},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "LongReadSV" + c.message + missing);
        }
    }
}

TEST(LongReadFiles, AlignmentLinesIndexEachReadsRecords)
{
    ScratchDir dir;
    // The second column counts the records of one read and starts again at 0 when the name
    // changes, as "u" shows. The reverse record 5950H6050M covers read bases 0-6050, because its
    // leading clip lies at the end of the read in sequencing order.
    std::deque<ReadAlignment> records = {record("s", "6000M6000S", P), record("s", "5950H6050M", 20000, 0x10, 1),
                                         record("u", "10M", 5)};
    // Its read range runs backwards, from 20 to 10, and the writer ends it with '*' in place of
    // the space. A falling reference range alone is not marked, as 26050-20000 of the reverse
    // record shows.
    records[2].blocks.push_back({0, 9, 3, 20, 10});   // a block the writer marks
    saveAlignments("LongReadSV", dir.file("a.align"), records);
    EXPECT_EQ(readFile(dir.file("a.align")), "s\t0\t0:" + at(0) + "-" + at(6000) + ":0-6000 \n"
                                             "s\t1\t1:26050-20000:0-6050 \n"
                                             "u\t0\t0:5-15:0-10 \t0:9-3:20-10*\n");
}

TEST(LongReadFiles, CoverageLayoutAndChecks)
{
    ScratchDir dir;
    SvCoverage cov;
    // Contigs with no bins, one bin and five bins. The last counter needs 40 bits, so it would be
    // damaged if counters were stored in 32.
    cov.bins = {{}, {7}, {1, 2, 3, 4, 0xFFFFFFFFFFull}};
    // The sum is 36005, and 36005 / 3 is cut to 12001 in the file, not rounded to 12002.
    cov.readLengthSum = 12001 * 3 + 2;
    cov.readCount = 3;
    const std::string path = dir.file("c.cov");
    saveCoverage("LongReadSV", path, cov);
    const std::string bytes = readFile(path);
    // Three leading words take 12 bytes. Each contig then adds a 4-byte bin count and 8 bytes per
    // bin, here 4, 12 and 44 bytes, for 72 in all.
    ASSERT_EQ(bytes.size(), 72u);
    // Copies the bytes out because the fields are packed: the first counter sits at offset 20,
    // which is not a multiple of 8.
    auto word = [&](size_t at) {
        int32_t v;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto counter = [&](size_t at) {
        uint64_t v;
        memcpy(&v, bytes.data() + at, 8);
        return v;
    };
    EXPECT_EQ(word(0), 12001);
    EXPECT_EQ(word(4), 3);
    EXPECT_EQ(word(8), 3);
    EXPECT_EQ(word(12), 0);
    EXPECT_EQ(word(16), 1);
    EXPECT_EQ(counter(20), 7u);
    EXPECT_EQ(word(28), 5);
    // The counters of the last contig start at byte 32, so its fifth one is four times 8 bytes
    // further on.
    EXPECT_EQ(counter(32 + 32), 0xFFFFFFFFFFull);

    // Reference lengths 0, 150 and 1000 with bins of 100: 2, 3 and 12 bins.
    SvCoverage fits;
    // The bin count is the length divided by 100, rounded down, plus 2; even a contig of length 0
    // has two bins. The total is 17, which gives the file size checked below.
    fits.bins = {{1, 2}, {3, 4, 5}, std::vector<uint64_t>(12, 9)};
    fits.readLengthSum = 500;
    fits.readCount = 2;
    saveCoverage("LongReadSV", path, fits);
    EXPECT_EQ(readFile(path).size(), 12u + 3 * 4 + 17 * 8);
    SvCoverage back;
    loadCoverage("LongReadSV", path, contigs(), 100, back);
    EXPECT_EQ(back.bins, fits.bins);
    EXPECT_EQ(back.readCount, 2u);
    // The file holds the average and the count, not the sum of lengths; 500 / 2 = 250 comes back
    // unchanged.
    EXPECT_EQ(back.averageReadLength(), 250u);

    const std::string good = readFile(path);
    // Moves one bin from the last contig to the second, giving 2, 4 and 11 instead of 2, 3 and 12.
    // The total stays 17, so the file size cannot reveal it and the loader has to compare the
    // count of each contig.
    SvCoverage wrongCount = fits;
    wrongCount.bins[2].pop_back();
    wrongCount.bins[1].push_back(0);   // same size, wrong split
    saveCoverage("LongReadSV", path, wrongCount);
    const std::string split = readFile(path);
    // One byte too many, one too few, the wrong split and an empty file. Both good and split were
    // read into memory earlier, because opening the path for writing clears it.
    for (const std::string& bad : {good + "x", good.substr(0, good.size() - 1), split, std::string()}) {
        std::ofstream(path, std::ios::binary) << bad;
        try {
            loadCoverage("LongReadSV", path, contigs(), 100, back);
            ADD_FAILURE() << bad.size();
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "LongReadSV: coverage file " + path + " does not match the reference");
        }
    }
    EXPECT_EQ(back.bins, fits.bins);   // a refused file changes nothing
}

} // namespace
