/*
 * Tests reading through BGZFHandle, with the installed bgzip as the reference for decoded text,
 * block boundaries and ranges. Well-formed files come from bgzip, samtools and installed sample
 * data, while damaged streams are put together in memory from blockOf and kEof and read through
 * MemBgzf. Positions are virtual offsets, the file address of a block shifted left by 16 with the
 * byte within the inflated block in the low bits, and seek(0, SEEK_CUR) serves as the tell. Data
 * errors must stay set once raised, whereas a usage error must not stop later reads.
 */
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/MemoryIOHandle.h"

#include "IoTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Tools and sample files are taken from fixed system paths, and no test skips itself when they are
// absent.
const std::string kBgzip = "/usr/bin/bgzip";
const std::string kHtsTest = "/usr/share/htslib-test/test/";
const std::string kPysam = "/usr/share/doc/python-pysam/tests/pysam_data/";

// A file that can't be opened is recorded as a test failure and gives an empty pointer, so no
// BGZFHandle is built on a null inner handle.
HandlePtr openBgzf(const std::string& path)
{
    IOHandle* inner = IOHandle::create(path.c_str(), "r");
    EXPECT_TRUE(inner) << path;
    return HandlePtr(inner ? new BGZFHandle(inner, -1) : nullptr);
}

// A BGZF reader over bytes held by the test.
struct MemBgzf {
    explicit MemBgzf(const std::string& bytes)
        : data(bytes), inner(new MemoryIOHandle(data.data(), (int64_t)data.size())), h(inner, -1)
    {
    }
    // The order of these members matters: they are initialized top to bottom, so data is filled
    // before inner points into it, and destroyed bottom to top, so the bytes outlive h. The raw
    // inner pointer lets a test watch the position beneath the BGZF layer.
    std::string data;
    MemoryIOHandle* inner;
    BGZFHandle h;
};

// One block start, given both as its address in the compressed file and as the count of inflated
// bytes before it.
struct GziEntry {
    uint64_t compressed, uncompressed;
};

// Parses a .gzi index: an 8-byte count, then 16 bytes per entry, so entry 2 has its two numbers at
// 40 and 48. The numbers are little-endian in the file and copied as they are, which needs a
// little-endian host. A file shorter than the count gives an empty list.
std::vector<GziEntry> readGzi(const std::string& path)
{
    std::string raw = readFile(path);
    std::vector<GziEntry> out;
    if (raw.size() < 8)
        return out;
    uint64_t n;
    std::memcpy(&n, raw.data(), 8);
    EXPECT_EQ(raw.size(), 8 + n * 16);
    for (uint64_t i = 0; i < n; ++i) {
        GziEntry e;
        std::memcpy(&e.compressed, raw.data() + 8 + i * 16, 8);
        std::memcpy(&e.uncompressed, raw.data() + 16 + i * 16, 8);
        out.push_back(e);
    }
    return out;
}

// The block starts after the first, as .gzi lists them, seen by our reader:
// the tell names a new block whenever reading crosses into one.
std::vector<GziEntry> ourBoundaries(IOHandle& h)
{
    std::vector<GziEntry> out;
    uint64_t uncompressed = 0;
    int64_t address = 0;
    char buf[4096];
    for (;;) {
        // Single-byte reads are needed so that no block end is passed unseen; a larger read could
        // cross it and leave the tell in the middle of the next block.
        ssize_t n = h.read(buf, 1);
        if (n <= 0) {
            EXPECT_EQ(n, 0) << h.strerror();
            return out;
        }
        int64_t before = address;
        uncompressed += 1;
        address = h.seek(0, SEEK_CUR) >> 16;
        // Low bits of zero alone don't prove a crossing, so the address must have changed too. If
        // the first block inflates to 65280 bytes and takes 20000 in the file, the tell after byte
        // 65280 is 20000 << 16 and the entry is {20000, 65280}.
        if ((h.seek(0, SEEK_CUR) & 0xffff) == 0 && address != before) {
            // Crossed the end of a block: the next byte starts block "address".
            out.push_back({(uint64_t)address, uncompressed});
        }
    }
}

// Compresses text with bgzip into dir/name.gz with its .gzi.
std::string bgzipFile(const ScratchDir& dir, const std::string& name, const std::string& text,
                      const std::vector<std::string>& extra = {})
{
    writeBytes(dir.file(name), text);
    // "-i" writes the .gzi beside the output and "-f" overwrites files left from an earlier call.
    // Extra options go before the file name.
    std::vector<std::string> argv{kBgzip, "-f", "-i"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir.file(name));
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.file(name + ".gz");
}

TEST(BGZFRead, BgzipOutputDecodesLikeBgzipAndHasItsBlocks)
{
    ScratchDir dir;
    for (const std::string level : {"-l0", "-l1", "-l6", "-l9"}) {
        std::string text = sampleText(700000, 21);
        std::string gz = bgzipFile(dir, "t" + level, text, {level});
        HandlePtr h = openBgzf(gz);
        // The read size of 10007 is no divisor of a usual block size, so reads end at shifting
        // places within the blocks and some span two of them.
        EXPECT_TRUE(sameBytes(readAll(h.get(), 10007), runCommand({kBgzip, "-dc", gz}).out)) << level;
        EXPECT_EQ(h->error(), 0);
        HandlePtr again = openBgzf(gz);
        std::vector<GziEntry> ours = ourBoundaries(*again);
        // .gzi does not list the end-of-file block.
        ASSERT_FALSE(ours.empty());
        // After the last text byte the tell already names the end-of-file block, so the last entry
        // must stand at the full text length. It is dropped before the comparison.
        EXPECT_EQ(ours.back().uncompressed, text.size());
        ours.pop_back();
        std::vector<GziEntry> theirs = readGzi(gz + ".gzi");
        ASSERT_EQ(ours.size(), theirs.size()) << level;
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].compressed, theirs[i].compressed) << level << " block " << i;
            EXPECT_EQ(ours[i].uncompressed, theirs[i].uncompressed) << level << " block " << i;
        }
    }
}

TEST(BGZFRead, ReadsAtGziVirtualOffsetsMatchBgzipRanges)
{
    ScratchDir dir;
    std::string gz = bgzipFile(dir, "r", sampleText(400000, 22));
    std::vector<GziEntry> gzi = readGzi(gz + ".gzi");
    ASSERT_GE(gzi.size(), 3u);
    HandlePtr h = openBgzf(gz);
    // Going from the last block to the first makes the seeks jump backwards, against the direction
    // in which the reads move on.
    for (size_t i = gzi.size(); i-- > 0;) {
        // 65279 is the last byte of a block that inflates to 65280 bytes. In a shorter block it
        // lies past the data, and the result must still agree with bgzip.
        for (uint64_t within : {0ull, 1ull, 1000ull, 65279ull}) {
            int64_t v = (int64_t)(gzi[i].compressed << 16 | within);
            // 70000 is more than the 65536 bytes a BGZF block can inflate to, so a read that is
            // filled completely has crossed at least one block end.
            size_t n = 70000;
            ASSERT_EQ(h->seek(v, SEEK_SET), v);
            std::string ours(n, '\0');
            ssize_t got = h->read(ours.data(), n);
            ASSERT_GE(got, 0) << h->strerror();
            ours.resize((size_t)got);
            // The same place is named in two ways: the handle gets the block address and the
            // offset within it, bgzip gets the plain offset, which is the entry's uncompressed
            // count plus within.
            CommandResult r = runCommand({kBgzip, "-b", std::to_string(gzi[i].uncompressed + within), "-s",
                                          std::to_string(n), "-d", gz});
            EXPECT_TRUE(sameBytes(ours, r.out)) << "block " << i << " +" << within;
        }
    }
}

TEST(BGZFRead, PeerFilesDecodeLikeBgzip)
{
    ScratchDir dir;
    std::vector<std::string> files{kHtsTest + "bgziptest.txt.gz", kHtsTest + "colons.bam", kHtsTest + "range.bam"};
    // samtools writes BAM through its own BGZF writer.
    CommandResult sam = runCommand({"/usr/bin/samtools", "view", "-b", "-o", dir.file("ce.bam"),
                                    kHtsTest + "ce#1000.sam"});
    ASSERT_EQ(sam.status, 0) << sam.err;
    files.push_back(dir.file("ce.bam"));
    // python-pysam-tests ships its BAMs gzipped once more.
    writeBytes(dir.file("c.bam"), runCommand({"/usr/bin/gzip", "-dc", kPysam + "ex2_corrupt.bam.gz"}).out);
    files.push_back(dir.file("c.bam"));
    for (const std::string& f : files) {
        HandlePtr h = openBgzf(f);
        ssize_t last = 0;
        // Equal bytes alone would not show how reading ended, so last is checked as well: 0 is a
        // regular end, -1 a failure after the last delivered byte.
        EXPECT_TRUE(sameBytes(readAll(h.get(), 65536, &last), runCommand({kBgzip, "-dc", f}).out)) << f;
        EXPECT_EQ(last, 0) << f << ": " << h->strerror();
    }
    std::vector<GziEntry> gzi = readGzi(kHtsTest + "bgziptest.txt.gz.gzi");
    HandlePtr h = openBgzf(kHtsTest + "bgziptest.txt.gz");
    std::string plain = readFile(kHtsTest + "bgziptest.txt");
    for (const GziEntry& e : gzi) {
        // The previous pass read the handle to its end, so this also checks that a seek brings it
        // back to reading. From a block start to the end of the file, the output must be the rest
        // of the plain text.
        ASSERT_EQ(h->seek((int64_t)(e.compressed << 16), SEEK_SET), (int64_t)(e.compressed << 16));
        EXPECT_TRUE(sameBytes(readAll(h.get()), plain.substr(e.uncompressed)));
    }
}

// Makes one complete BGZF block, header and trailer included, by calling the writer's
// compressBlock directly. The text has to fit into a single block. The result comes from the out
// buffer; the MallocIOHandle is there because the handle needs an inner one.
std::string blockOf(const std::string& text, int level = 6)
{
    std::string out(BGZFHandle::kBlockSize, '\0');
    BGZFHandle w(new MallocIOHandle, level);
    int n = w.compressBlock(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size(),
                            reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_GT(n, 0);
    // A negative return would turn into a huge size here, so after a failure the result is an
    // empty string.
    out.resize((size_t)std::max(n, 0));
    return out;
}

// The length is passed explicitly because the block contains zero bytes, at which a C string would
// end.
const std::string kEof(reinterpret_cast<const char*>(BGZFHandle::kEofBlock), 28);

TEST(BGZFRead, EmptyStreamsReadZeroBytes)
{
    // A stream without any bytes counts as a regular end too, so a missing end-of-file block is
    // not an error here, and neither is a doubled one.
    for (const std::string& bytes : {std::string(), kEof, kEof + kEof}) {
        MemBgzf m(bytes);
        char c;
        EXPECT_EQ(m.h.read(&c, 1), 0);
        EXPECT_EQ(m.h.error(), 0);
    }
}

TEST(BGZFRead, CorruptionGivesTheFlagAndText)
{
    std::string good = blockOf(sampleText(30000, 23)) + blockOf(sampleText(20000, 24)) + kEof;
    auto patched = [&](size_t at, uint8_t value) {
        std::string s = good;
        s[at] = (char)value;
        return s;
    };
    // Bytes 16 and 17 hold the block's total size minus one, low byte first. The last 8 bytes are
    // the CRC and the inflated size, 4 bytes each: with a stored 9999 the block has 10000 bytes,
    // the CRC starts at 9992 and the size at 9996.
    uint32_t bsize = (uint8_t)good[16] | (uint8_t)good[17] << 8;
    size_t trailer = bsize + 1 - 8;
    std::string gz = runCommand({"/usr/bin/gzip", "-c", "/usr/share/htslib-test/test/bgziptest.txt"}).out;
    // The flag depends on where the damage is met. Fewer bytes than the 18-byte header, or wrong
    // fields in it, give kHeader; a body that ends early gives kIO; data that doesn't inflate or
    // match its trailer gives kZlib. The BSIZE case stores 3, a block of 4 bytes and so shorter
    // than its own header, and passes the length 2 because its literal contains a zero byte.
    struct Case {
        const char* what;
        std::string bytes;
        int flag;
        const char* text;
    } cases[] = {
        {"plain gzip", gz, BGZFHandle::kHeader, "corrupted or invalid header"},
        {"cut in the header", good.substr(0, 10), BGZFHandle::kHeader, "corrupted or invalid header"},
        {"cut in the data", good.substr(0, 100), BGZFHandle::kIO, "truncated file"},
        {"cut in the second block", good.substr(0, bsize + 1 + 50), BGZFHandle::kIO, "truncated file"},
        {"bad magic", patched(0, 0x1e), BGZFHandle::kHeader, "corrupted or invalid header"},
        {"no BC field", patched(12, 'X'), BGZFHandle::kHeader, "corrupted or invalid header"},
        {"BSIZE too small", patched(16, 3).substr(0, 16) + std::string("\x03\x00", 2) + good.substr(18),
         BGZFHandle::kHeader, "corrupted or invalid header"},
        {"wrong CRC", patched(trailer, (uint8_t)(good[trailer] ^ 1)), BGZFHandle::kZlib, "zlib error"},
        {"wrong ISIZE", patched(trailer + 4, (uint8_t)(good[trailer + 4] ^ 1)), BGZFHandle::kZlib, "zlib error"},
        {"corrupt deflate data", patched(40, (uint8_t)(good[40] ^ 0xff)), BGZFHandle::kZlib, "zlib error"},
    };
    for (const Case& c : cases) {
        MemBgzf m(c.bytes);
        ssize_t last = 0;
        // Reading goes on to the failure, since blocks ahead of the damage may still deliver data.
        // What counts is the last return value.
        readAll(&m.h, 65536, &last);
        EXPECT_EQ(last, -1) << c.what;
        EXPECT_EQ(m.h.error(), c.flag) << c.what;
        EXPECT_STREQ(m.h.strerror(), c.text) << c.what;
        char x;
        EXPECT_EQ(m.h.read(&x, 1), -1) << c.what << ": the flag is sticky";
        EXPECT_EQ(m.h.close(), -1) << c.what;
    }
}

TEST(BGZFRead, BytesBeforeAFailureAreDeliveredFirst)
{
    std::string first = sampleText(30000, 25);
    std::string bytes = blockOf(first) + blockOf(sampleText(100, 26)).substr(0, 30);
    MemBgzf m(bytes);
    std::string buf(100000, '\0');
    // The request reaches into the cut second block, yet the call returns the 30000 good bytes as
    // a short read. The error is held back for the next call, so a caller that stops at a short
    // read would miss it.
    EXPECT_EQ(m.h.read(buf.data(), buf.size()), 30000);
    EXPECT_EQ(buf.substr(0, 30000), first);
    EXPECT_EQ(m.h.read(buf.data(), buf.size()), -1);
    EXPECT_STREQ(m.h.strerror(), "truncated file");
}

TEST(BGZFRead, TruncatedPeerFilesFailCleanly)
{
    ScratchDir dir;
    writeBytes(dir.file("t.bam"), runCommand({"/usr/bin/gzip", "-dc", kPysam + "ex2_truncated.bam.gz"}).out);
    HandlePtr h = openBgzf(dir.file("t.bam"));
    ssize_t last = 0;
    std::string got = readAll(h.get(), 65536, &last);
    EXPECT_EQ(last, -1);
    EXPECT_STREQ(h->strerror(), "truncated file");
    std::string theirs = runCommand({kBgzip, "-dc", dir.file("t.bam")}).out;
    // The two readers may give up at different points of the damaged file, so only the part that
    // both delivered is compared. It must not be empty, or the comparison would prove nothing.
    size_t common = std::min(got.size(), theirs.size());
    EXPECT_GT(common, 0u);
    EXPECT_TRUE(sameBytes(got.substr(0, common), theirs.substr(0, common)));

    // Every cut of a real file: an error or a clean prefix, never a crash.
    std::string whole = readFile(kHtsTest + "range.bam");
    std::string plain = runCommand({kBgzip, "-dc", kHtsTest + "range.bam"}).out;
    // Steps of 97 bytes put cuts into headers, data and trailers without trying each length. Cut 0
    // is the empty stream, and a cut exactly between two blocks also reads as a regular end, which
    // is why last may be 0.
    for (size_t cut = 0; cut < whole.size(); cut += 97) {
        MemBgzf m(whole.substr(0, cut));
        std::string part = readAll(&m.h, 65536, &last);
        EXPECT_TRUE(sameBytes(part, plain.substr(0, part.size()))) << cut;
        if (last == 0) {
            EXPECT_EQ(m.h.error(), 0);
        }
    }
}

TEST(BGZFRead, RandomByteFlipsNeverCrash)
{
    std::string good = blockOf(sampleText(40000, 27)) + blockOf(sampleText(40000, 28)) + kEof;
    std::mt19937 rng(29);
    // The fixed seed repeats the same 400 inputs in each run. XOR with 1 to 255 always alters the
    // byte it hits, but the byte may be one that decoding ignores, so success is allowed and only
    // a failure has to carry one of the data flags.
    for (int i = 0; i < 400; ++i) {
        std::string bad = good;
        for (int k = 0; k < 3; ++k)
            bad[rng() % bad.size()] ^= (char)(1 + rng() % 255);
        MemBgzf m(bad);
        ssize_t last = 0;
        readAll(&m.h, 5000, &last);
        if (last < 0) {
            EXPECT_NE(m.h.error() & (BGZFHandle::kZlib | BGZFHandle::kHeader | BGZFHandle::kIO), 0);
        }
    }
}

TEST(BGZFRead, TellAtABlockEndNamesTheNextBlock)
{
    std::string first = sampleText(BGZFHandle::kBlockData, 30);
    std::string b1 = blockOf(first);
    MemBgzf m(b1 + blockOf("tail") + kEof);
    std::string buf(BGZFHandle::kBlockData, '\0');
    ASSERT_EQ(m.h.read(buf.data(), buf.size()), (ssize_t)buf.size());
    // The position could also be written as block 0 with all its data consumed. The tell must give
    // the start of the next block instead, the form that .gzi entries and ourBoundaries rely on.
    EXPECT_EQ(m.h.seek(0, SEEK_CUR), (int64_t)b1.size() << 16);
    char t[4];
    ASSERT_EQ(m.h.read(t, 4), 4);
    EXPECT_EQ(std::string(t, 4), "tail");
}

TEST(BGZFRead, SeekInsideTheCurrentBlockDoesNoIO)
{
    std::string text = sampleText(50000, 31);
    MemBgzf m(blockOf(text) + kEof);
    char buf[100];
    ASSERT_EQ(m.h.read(buf, 100), 100);
    int64_t innerAt = m.inner->seek(0, SEEK_CUR);
    // The first block starts at address 0, so the virtual offset 10 is simply its byte 10. That
    // block is already inflated, and an unchanged inner position shows that nothing was read
    // again.
    ASSERT_EQ(m.h.seek(10, SEEK_SET), 10);
    EXPECT_EQ(m.inner->seek(0, SEEK_CUR), innerAt);
    ASSERT_EQ(m.h.read(buf, 20), 20);
    EXPECT_EQ(std::string(buf, 20), text.substr(10, 20));
}

TEST(BGZFRead, OnlySeekSetIsAllowed)
{
    std::string text = sampleText(1000, 32);
    MemBgzf m(blockOf(text) + kEof);
    char buf[10];
    ASSERT_EQ(m.h.read(buf, 10), 10);
    for (int whence : {SEEK_CUR, SEEK_END}) {
        EXPECT_EQ(m.h.seek(5, whence), -1);
        EXPECT_EQ(m.h.error(), BGZFHandle::kUsage);
        EXPECT_STREQ(m.h.strerror(), "usage error");
        // A zero move from SEEK_CUR is the tell and remains allowed. The refused seek must not
        // have moved the position, which is still 10.
        EXPECT_EQ(m.h.seek(0, SEEK_CUR), 10);
    }
    ASSERT_EQ(m.h.read(buf, 10), 10);
    // Unlike the data errors, the usage flag is gone after a successful read, so a refused seek
    // doesn't spoil the handle.
    EXPECT_EQ(m.h.error(), 0);
    EXPECT_EQ(std::string(buf, 10), text.substr(10, 10));
}

TEST(BGZFRead, ClonesAndReadUntil)
{
    ScratchDir dir;
    std::string text = sampleText(300000, 33);
    std::string gz = bgzipFile(dir, "c", text);
    HandlePtr h = openBgzf(gz);
    HandlePtr c(h->clone());
    ASSERT_TRUE(c);
    // The clone is read to its end before the original is touched. If the two shared a position,
    // the loop below would get nothing from h.
    EXPECT_TRUE(sameBytes(readAll(c.get(), 999), text));
    std::string lines;
    char buf[64];
    for (ssize_t n; (n = h->read_until(buf, sizeof buf, '\n')) > 0;) {
        // A piece ends for one of three reasons: the delimiter, which is included, a full buffer,
        // or the end of the text. The sample lines can be longer than the 64-byte buffer, so the
        // second does occur. The sum uses lines as it was before this piece is appended.
        EXPECT_TRUE(buf[n - 1] == '\n' || n == (ssize_t)sizeof buf || lines.size() + n == text.size());
        lines.append(buf, (size_t)n);
    }
    EXPECT_TRUE(sameBytes(lines, text));
}

// Releasing the buffers keeps the position wherever it stands: inside a
// block, at a block's end, right after a seek; the next read inflates the
// block again from the file.
TEST(BGZFRead, ReleasedBuffersReloadAtThePosition)
{
    ScratchDir dir;
    std::string text = sampleText(300000, 34);
    std::string gz = bgzipFile(dir, "r", text);
    HandlePtr h = openBgzf(gz);
    // releaseBuffers is called through the concrete type, because HandlePtr only points to an
    // IOHandle.
    auto* bgzf = static_cast<BGZFHandle*>(h.get());
    std::string got;
    std::vector<char> buf(70000);
    // Chunks up to one block past a block's data, ending mid-block and at
    // block ends.
    for (size_t k = 0, n = 1; got.size() < text.size(); ++k, n = (n * 7919 + 13) % 70000 + 1) {
        // Every fifth read goes exactly up to a multiple of kBlockData, the others take 1 to 70000
        // bytes. The next size is computed from the n set here, so the sequence is scattered but
        // the same in each run.
        if (k % 5 == 0)
            n = BGZFHandle::kBlockData - got.size() % BGZFHandle::kBlockData;
        const int64_t at = h->seek(0, SEEK_CUR);
        bgzf->releaseBuffers();
        // The tell must not depend on the inflated block, which has just been dropped.
        ASSERT_EQ(h->seek(0, SEEK_CUR), at);
        const ssize_t r = h->read(buf.data(), n);
        ASSERT_GT(r, 0) << h->strerror();
        got.append(buf.data(), (size_t)r);
    }
    EXPECT_TRUE(sameBytes(got, text));
    std::vector<GziEntry> gzi = readGzi(gz + ".gzi");
    ASSERT_GE(gzi.size(), 2u);
    // A seek, a release before any read, then reading from the seek.
    const int64_t voffset = (int64_t)gzi[1].compressed << 16 | 100;
    ASSERT_EQ(h->seek(voffset, SEEK_SET), voffset);
    bgzf->releaseBuffers();
    ASSERT_EQ(h->read(buf.data(), 50), 50);
    EXPECT_EQ(std::string(buf.data(), 50), text.substr(gzi[1].uncompressed + 100, 50));
    // Released, then a seek back into the same block.
    bgzf->releaseBuffers();
    // With the block still inflated this seek could be served from memory. Here the buffers are
    // gone, so a match on the address alone is not enough and the block has to be loaded again
    // before the read.
    ASSERT_EQ(h->seek(voffset, SEEK_SET), voffset);
    ASSERT_EQ(h->read(buf.data(), 50), 50);
    EXPECT_EQ(std::string(buf.data(), 50), text.substr(gzi[1].uncompressed + 100, 50));
}

TEST(BGZFReadDeathTest, ReadingAWriterIsABrokenInvariant)
{
    ScratchDir dir;
    HandlePtr h(IOHandle::createGz(dir.file("w.gz").c_str(), "w"));
    char c;
    // The pattern is searched for in the error output of the dying child process, so it depends on
    // the wording of the check inside the reader. Changing that expression means changing this
    // string.
    EXPECT_DEATH((void)h->read(&c, 1), "rw_mode == 0");
}

TEST(BGZFRead, ModeLevel)
{
    // Without a digit the level is -1, also for a mode with other letters such as "rb". Digits are
    // read as one number, so "w12" gives 12 and not 1, and "u" means 0 even after a digit, as in
    // "w1u".
    struct Case {
        const char* mode;
        int level;
    } cases[] = {{"w", -1}, {"w6", 6}, {"wu", 0}, {"w1u", 0}, {"rb", -1}, {"w12", 12}};
    for (const Case& c : cases)
        EXPECT_EQ(BGZFHandle::modeLevel(c.mode), c.level) << c.mode;
}

} // namespace
