// BAM input against the peers: records cross-checked with pysam, region and
// unmapped fetches with samtools view, consecutive windows without index
// queries, the writer read back by samtools, and hostile files.
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/bam1.h"

#include "readdata/io/IoTestUtil.h"
#include "support/SimulatedReads.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <unistd.h>
#include <sstream>
#include <thread>

using namespace variant;

namespace {

// The three directories end in a slash because file names are appended to them directly.
const std::string kPysam = "/usr/share/doc/python-pysam/tests/pysam_data/";
const std::string kHts = "/usr/share/htslib-test/test/";
const std::string kSamtoolsData = "/usr/share/samtools/test/";
const std::string kSamtools = "/usr/bin/samtools";

using BamPtr = std::unique_ptr<BAMHandle>;

// For commands that must succeed: a non-zero status fails the test with the command's error
// output, yet the text is still returned. Where failure is a legal outcome, the tests call
// runCommand themselves.
std::string run(const std::vector<std::string>& argv)
{
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
    return r.out;
}

// getline gives no extra empty entry for the final line break, so the size of the result is the
// number of lines printed.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Reads simulated once for the whole binary (10,000 pairs; about 5% stay
// unmapped), removed with the scratch directory at exit.
const SimulatedReads& simulated()
{
    // A function-local static is built by the first test that asks for it, so a filtered run that
    // needs no reads does not pay for them. Tests share it and must copy its files before changing
    // anything.
    static SimulatedReads s(10000, 11);
    return s;
}

BamPtr openBam(const std::string& path, bool index)
{
    // index decides whether the handle loads an index on opening; without one, records can be read
    // in sequence but a fetch throws.
    BamPtr h(openBAMHandle(path, nullptr, index));
    EXPECT_EQ(h->readHeader(), 0) << path << ": " << h->strerror();
    return h;
}

std::string recordKey(const bam1_t* b)
{
    // The position is stored from 0 and printed from 1, as samtools does. An unplaced read's -1
    // thus becomes 0, which is also what samtools prints.
    return std::string(bam1_qname(b)) + "\t" + std::to_string(b->core.flag) + "\t" + std::to_string(b->core.pos + 1);
}

// Name, flag and 1-based position of each record samtools prints.
std::vector<std::string> samtoolsKeys(const std::string& bam, const std::string& region)
{
    // An empty region lists the whole file in file order, and "*" lists the reads without
    // coordinates.
    std::vector<std::string> argv = {kSamtools, "view", bam};
    if (!region.empty())
        argv.push_back(region);
    std::vector<std::string> out;
    for (const std::string& line : lines(run(argv))) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string x; std::getline(in, x, '\t') && f.size() < 4;)
            f.push_back(x);
        // Columns 0, 1 and 3 of a SAM line are name, flag and position; column 2, the contig name,
        // is left out, as it is in recordKey.
        out.push_back(f[0] + "\t" + f[1] + "\t" + f[3]);
    }
    return out;
}

// Records of a fetch; reads ending exactly at begin are returned by the
// cursor by design, samtools leaves them out.
std::vector<std::string> fetchKeys(BAMHandle::FetchState& fs, int tid, int begin, int end, int minStart,
                                   bool dropTouching = true)
{
    std::vector<std::string> out;
    // Keys are copied as strings because cur moves on with next(). For tid below 0 there is no
    // region to touch, so every record is kept.
    fs.fetch(tid, begin, end, minStart);
    for (; fs.cur; fs.next())
        if (!dropTouching || tid < 0 || (int64_t)bam1_end(fs.cur) > begin)
            out.push_back(recordKey(fs.cur));
    return out;
}

// A BGZF file holding the given uncompressed bytes.
void writeBgzf(const std::string& path, const std::string& bytes)
{
    // The ASSERTs return from this helper only; the calling test goes on after a failure. close()
    // is checked as well because writing may not be finished before it.
    BGZFHandle out(IOHandle::create(path.c_str(), "w"), -1);
    ASSERT_EQ(out.write(bytes.data(), bytes.size()), (ssize_t)bytes.size());
    ASSERT_EQ(out.close(), 0);
}

// Gives the bare BAM stream, so that tests can damage it and wrap it again with writeBgzf. The
// BGZF layer is then intact and the damage reaches the BAM parser.
std::string uncompressed(const std::string& path)
{
    BGZFHandle in(IOHandle::create(path.c_str(), "r"), -1);
    return readAll(&in);
}

// Copies the number in the host's byte order, which matches the little-endian BAM format on a
// little-endian host.
void put32(std::string& s, uint32_t v) { s.append((const char*)&v, 4); }

// Layout: magic, text length, text, number of contigs, then for each contig the name length with
// its NUL, the name, the NUL and the contig length. HostileRecordsAndHeaders patches these fields
// by offset.
std::string headerBytes(const std::vector<std::pair<std::string, uint32_t>>& contigs, const std::string& text = "")
{
    std::string h = "BAM\1";
    put32(h, (uint32_t)text.size());
    h += text;
    put32(h, (uint32_t)contigs.size());
    for (auto& [name, length] : contigs) {
        put32(h, (uint32_t)name.size() + 1);
        h += name;
        h += '\0';
        put32(h, length);
    }
    return h;
}

// One serialised record: 36-byte head, name, CIGAR, bases, qualities, aux.
std::string recordBytes(int32_t tid, int32_t pos, const std::string& aux = "")
{
    bam1_t* b = bam1_init();
    // One CIGAR word has the length in the upper 28 bits and the operation in the lower 4: 4 << 4
    // is 4M, matching the four bases.
    uint32_t cigar = 4u << 4;
    EXPECT_EQ(bam1_build(b, "read1", 5, 0, tid, pos, (uint32_t)pos + 4, 60, 1, &cigar, -1, -1, 0, 4, "ACGT",
                         nullptr, (int32_t)aux.size(), (const uint8_t*)aux.data()),
              0);
    std::string r;
    // block_size does not count its own 4 bytes: the 32 bytes of fixed fields plus the variable
    // data. The whole record is therefore data_len + 36 bytes.
    put32(r, (uint32_t)b->data_len + 32);
    put32(r, (uint32_t)tid);
    put32(r, (uint32_t)pos);
    // Bin, mapping quality and name length share one little-endian word, so the name length ends
    // up at byte 12 of the record. In the next word the CIGAR count comes first, at byte 16, and
    // the flag after it.
    put32(r, (uint32_t)b->core.bin << 16 | 60u << 8 | b->core.l_read_name);
    put32(r, (uint32_t)b->core.flag << 16 | b->core.n_cigar_op);
    put32(r, 4);
    // No mate: contig and position are both -1, at bytes 24 and 28, followed by a template length
    // of 0.
    put32(r, (uint32_t)-1);
    put32(r, (uint32_t)-1);
    put32(r, 0);
    r.append((const char*)b->data, (size_t)b->data_len);
    bam1_destroy(b);
    return r;
}

template <typename T>
void poke(std::string& s, size_t at, T v)
{
    // memcpy works at unaligned offsets. The caller names T so that the width is plain, and must
    // keep at + sizeof v inside the string.
    std::memcpy(&s[at], &v, sizeof v);
}

// Returns an empty string when nothing was thrown, so a missing exception shows up as a mismatch
// with the expected message. Exceptions not derived from Exception pass through.
std::string exceptionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// The byte records of a BAI file, parsed independently of BamIndex: per
// contig its bins (each bin's bytes with its chunks) sorted, then the linear
// index bytes; the trailing count last.
std::vector<std::string> baiRecords(const std::string& bai)
{
    std::vector<std::string> out;
    // Starts past the 4-byte magic. Nothing here checks bounds, so only well-formed index files
    // may be passed in.
    size_t at = 4;
    auto i32 = [&]() {
        int32_t v;
        std::memcpy(&v, bai.data() + at, 4);
        at += 4;
        return v;
    };
    int32_t nRef = i32();
    for (int32_t i = 0; i < nRef; ++i) {
        std::vector<std::string> binRecords;
        // The bin count is read once, in the loop's initialiser; reading it in the condition would
        // move the position on each round.
        for (int32_t k = 0, nBin = i32(); k < nBin; ++k) {
            size_t start = at;
            i32();
            int32_t nChunk = i32();
            // A chunk is two 8-byte offsets, so 16 bytes. The slice taken next starts at the bin
            // number and holds the chunk count and the chunks.
            at += 16 * (size_t)nChunk;
            binRecords.push_back(bai.substr(start, at - start));
        }
        // Sorting stays within one contig, so a bin filed under the wrong contig still shows as a
        // difference.
        std::sort(binRecords.begin(), binRecords.end());
        out.insert(out.end(), binRecords.begin(), binRecords.end());
        size_t start = at;
        // The right side of += is evaluated first in C++17, so i32() has already moved past the
        // 4-byte count when 8 bytes per window are added.
        at += 8 * (size_t)i32();
        out.push_back(bai.substr(start, at - start));
    }
    // What remains is the 8-byte count of reads without coordinates, or an empty string if the
    // file has none.
    out.push_back(bai.substr(at));
    return out;
}

// ---- records against pysam ----

TEST(BamInput, RecordsMatchPysam)
{
    ScratchDir dir;
    std::vector<std::string> files = {simulated().bam, kPysam + "ex3.bam", kPysam + "ex6.bam",
                                      kPysam + "example_btag.bam", kPysam + "softclip.bam",
                                      kPysam + "test_mapped_unmapped.bam", kHts + "range.bam",
                                      kSamtoolsData + "mpileup/mpileup.1.bam", kSamtoolsData + "dat/view.fetch-pairs.bam"};
    // SAM files of the peers, converted by samtools so their bins are computed by htslib.
    for (const std::string& line : lines(run({"/bin/sh", "-c", "ls " + kHts + "*.sam"}))) {
        std::string sam = line.substr(line.rfind('/') + 1);
        std::string src = line, bam = dir.file(sam + ".bam");
        // SAM files that samtools itself cannot convert are left out without failing the test.
        if (runCommand({kSamtools, "view", "-b", "-o", bam, src}).status == 0)
            files.push_back(bam);
    }
    // until_eof gives the records in file order, unmapped ones included, and needs no index;
    // check_sq=False accepts headers without contigs. A missing end is printed as -1, the same
    // marker the loop below uses.
    const std::string script =
        "import pysam, sys\n"
        "for path in sys.argv[1:]:\n"
        "    with pysam.AlignmentFile(path, 'rb', check_sq=False) as f:\n"
        "        for r in f.fetch(until_eof=True):\n"
        "            end = r.reference_end if r.reference_end is not None else -1\n"
        "            print(path, r.query_name, r.flag, r.reference_id, r.reference_start, end, r.bin, r.cigarstring or '*', sep='\\t')\n";
    writeBytes(dir.file("dump.py"), script);
    std::vector<std::string> args = {"/usr/bin/python3", dir.file("dump.py")};
    std::vector<std::string> present;
    for (const std::string& f : files)
        if (std::ifstream(f).good())
            present.push_back(f);
    // Data files that are not installed are skipped, but with fewer than 8 left the comparison
    // would prove little, so the test fails.
    ASSERT_GE(present.size(), 8u);
    args.insert(args.end(), present.begin(), present.end());
    std::vector<std::string> expected = lines(run(args));

    std::vector<std::string> ours;
    size_t checkedEnds = 0;
    for (const std::string& f : present) {
        BamPtr h(openBAMHandle(f, nullptr, false));
        ASSERT_EQ(h->readHeader(), 0) << f;
        // bam_read1 allocates the record on the first call and reuses it afterwards, so it is
        // freed once, after the loop.
        bam1_t* b = nullptr;
        int r;
        while ((r = h->bam_read1(b)) > 0) {
            const bam1_core_t& c = b->core;
            bool hasBack = false;
            std::string cigar;
            for (uint32_t k = 0; k < c.n_cigar_op; ++k) {
                uint32_t w = bam1_cigar_word(bam1_cigar(b), k);
                hasBack |= (w & 0xf) == BAM_CBACK;
                cigar += std::to_string(w >> 4) + kCigarLetters[w & 0xf];
            }
            // pysam gives no end for unmapped reads or a missing CIGAR; htslib
            // has no backward steps.
            long end = (c.flag & 4) || c.n_cigar_op == 0 || c.pos < 0 ? -1 : (long)bam1_calc_end(b);
            // A zero-length alignment covers one base for htslib, as for our read cache.
            if (end >= 0 && end == c.pos)
                ++end;
            // -2 marks a record with a backward step: the comparison at the end skips its line,
            // and the bin check does not see it because it wants an end of at least 0.
            if (hasBack)
                end = -2;
            // The reader keeps the end it took from its one pass over the CIGAR.
            EXPECT_EQ(b->cached_end, c.n_cigar_op ? bam1_calc_end(b) : (uint32_t)c.pos + 1) << bam1_qname(b);
            // The columns follow the order printed by the Python script, so whole lines can be
            // compared.
            ours.push_back(f + "\t" + bam1_qname(b) + "\t" + std::to_string(c.flag) + "\t" + std::to_string(c.tid) +
                           "\t" + std::to_string(c.pos) + "\t" + std::to_string(end) + "\t" + std::to_string(c.bin) +
                           "\t" + (cigar.empty() ? "*" : cigar));
            if (end >= 0) {
                ++checkedEnds;
                // Files converted here carry htslib's bins: ours must agree.
                if (f.find(dir.path()) == 0) {
                    // Files made in the scratch directory are the converted ones. Bins in the
                    // other files came with the data and are only compared with what pysam reads.
                    EXPECT_EQ(reg2bin((uint32_t)c.pos, (uint32_t)end), c.bin) << bam1_qname(b);
                }
            }
        }
        // 0 is a regular end of file and a negative result an error, so a reader that stops early
        // is noticed here.
        EXPECT_EQ(r, 0) << f << ": " << h->strerror();
        bam1_destroy(b);
    }
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].find("\t-2\t") != std::string::npos)
            continue;
        ASSERT_EQ(ours[i], expected[i]) << "record " << i;
    }
    // Guards against a run in which nearly every record took the -1 or -2 path and hardly any end
    // was compared.
    EXPECT_GT(checkedEnds, 1000u);
}

// ---- index files ----

TEST(BamInput, SamtoolsIndexLoadsAndSavesIdentically)
{
    const SimulatedReads& s = simulated();
    ScratchDir dir;
    std::vector<std::string> bams = {s.bam, kSamtoolsData + "mpileup/mpileup.1.bam", kSamtoolsData + "dat/view.fetch-pairs.bam"};
    for (size_t i = 0; i < bams.size(); ++i) {
        // samtools writes its index beside the BAM file, so each input is first copied into the
        // scratch directory.
        std::string copy = dir.file("in" + std::to_string(i) + ".bam");
        writeBytes(copy, readFile(bams[i]));
        run({kSamtools, "index", copy});
        BamIndex index(copy, "0");
        ASSERT_EQ(index.loadOrBuild(copy), 0);
        std::string saved = dir.file("saved" + std::to_string(i) + ".bai");
        index.save(saved);
        // htslib writes the bins of a contig in its hash-table order, we in
        // ascending bin order: the same records, possibly permuted.
        EXPECT_EQ(baiRecords(readFile(saved)), baiRecords(readFile(copy + ".bai"))) << bams[i];
        EXPECT_EQ(readFile(saved).size(), readFile(copy + ".bai").size());
        // For this one file the two bin orders coincide, so the saved index must match byte for
        // byte as well.
        if (i == 1) {
            EXPECT_TRUE(sameBytes(readFile(saved), readFile(copy + ".bai"))) << bams[i];
        }
        // Loads what was saved and compares it in memory, so that saving and loading are checked
        // against each other and not only against samtools.
        BamIndex again(saved, "0");
        again.loadFromBytes(saved, readFile(saved));
        EXPECT_TRUE(index.compareTo(again, stderr));
        EXPECT_EQ(index.recordCount(), std::stoull(lines(run({kSamtools, "view", "-c", copy}))[0]));
    }
}

TEST(BamInput, IndexCandidatesAndFailures)
{
    ScratchDir dir;
    std::string bai = readFile(simulated().bam + ".bai");
    writeBytes(dir.file("x.bai"), bai);
    // Only x.bai exists. x.bam finds it by replacing the extension, and so does x.BAM in capitals.
    // For a name with another extension the one candidate is the full name plus ".bai", as the
    // message shows.
    BamIndex lower(dir.file("x.bam"), "0");
    EXPECT_EQ(lower.loadOrBuild(dir.file("x.bam")), 0);
    EXPECT_EQ(lower.n_ref, 3);
    BamIndex upper(dir.file("x.BAM"), "0");
    EXPECT_EQ(upper.loadOrBuild(dir.file("x.BAM")), 0);
    BamIndex other(dir.file("x.cram.tmp"), "0");
    EXPECT_EQ(exceptionText([&] { other.loadOrBuild(dir.file("x.cram.tmp")); }),
              "Error: Failed to load index file " + dir.file("x.cram.tmp.bai") + ", No such file or directory");

    // Without the trailing count of reads without coordinates.
    BamIndex shortIndex("s", "0");
    // The last 8 bytes are the optional count of reads without coordinates. An index without them
    // loads, with the count at 0.
    shortIndex.loadFromBytes("s.bai", bai.substr(0, bai.size() - 8));
    EXPECT_EQ(shortIndex.n_no_coor, 0u);
    BamIndex full("f", "0");
    full.loadFromBytes("f.bai", bai);
    EXPECT_GT(full.n_no_coor, 0u);

    // The offset in a message is where reading stopped, just past the bad count: n_ref is at byte
    // 4, giving 8; n_bin at 8, giving 12; the first bin's n_chunk at 16, giving 20. The file cut
    // to 100 bytes is reported at its end.
    struct Case {
        const char* what;
        std::function<std::string()> bytes;
        const char* message;
    } cases[] = {
        {"wrong magic", [&] { return "BAI\2" + bai.substr(4); }, "Error: Incorrect bam index file format for file c.bai\n"},
        {"cut in a chunk list", [&] { return bai.substr(0, 100); },
         "Error: Failed to read index file c.bai, corrupted/truncated file at offset 100\n"},
        {"huge n_ref", [&] { std::string b = bai; poke<int32_t>(b, 4, 0x7fffffff); return b; },
         "Error: Failed to read index file c.bai, corrupted/truncated file at offset 8\n"},
        {"negative n_ref", [&] { std::string b = bai; poke<int32_t>(b, 4, -1); return b; },
         "Error: Failed to read index file c.bai, corrupted/truncated file at offset 8\n"},
        {"huge n_bin", [&] { std::string b = bai; poke<int32_t>(b, 8, 0x40000000); return b; },
         "Error: Failed to read index file c.bai, corrupted/truncated file at offset 12\n"},
        {"huge n_chunk", [&] { std::string b = bai; poke<int32_t>(b, 16, 0x10000000); return b; },
         "Error: Failed to read index file c.bai, corrupted/truncated file at offset 20\n"},
        {"negative n_chunk", [&] { std::string b = bai; poke<int32_t>(b, 16, -5); return b; },
         "Error: Failed to read index file c.bai, corrupted/truncated file at offset 20\n"},
    };
    for (const Case& c : cases) {
        BamIndex index("c", "0");
        // bytes() builds the damaged copy when its case runs, leaving the good index untouched for
        // the cases after it.
        EXPECT_EQ(exceptionText([&] { index.loadFromBytes("c.bai", c.bytes()); }), c.message) << c.what;
    }
    // Random byte flips: loaded or refused, never a crash or a huge allocation.
    std::mt19937 rng(3);
    for (int k = 0; k < 2000; ++k) {
        std::string b = bai;
        // One to four bytes are changed. XOR with 1 to 255 cannot leave a byte as it was, though
        // two hits on one place may cancel out.
        for (int f = 0, n = 1 + (int)(rng() % 4); f < n; ++f)
            b[rng() % b.size()] ^= (char)(1 + rng() % 255);
        BamIndex index("z", "0");
        try {
            index.loadFromBytes("z.bai", b);
            BamChunkList chunks;
            // What loads must also survive a query. begin may exceed end here, and contig 3 is one
            // past the three in the good index.
            index.query((int)(rng() % 4), rng() % 100000, rng() % 100000, chunks);
        } catch (const Exception&) {
        }
    }
}

TEST(BamInput, IndexQueryRules)
{
    BamIndex index("q", "0");
    index.n_ref = 1;
    index.bins.resize(1);
    index.linear.resize(1);
    // Chunks listed in bins the region touches; the result is sorted and merged.
    index.bins[0][4681] = {{100, 200}, {150, 180}};
    index.bins[0][585] = {{190, 300}, {400, 500}};
    index.bins[0][0] = {{600, 700}};
    BamChunkList chunks;
    EXPECT_EQ(index.query(0, 0, 100, chunks), 0);
    EXPECT_EQ(chunks, (BamChunkList{{100, 300}, {400, 500}, {600, 700}}));
    index.bins[0].erase(0);
    // Chunks that only meet, one ending at 200 and the next starting there, are joined as well.
    index.bins[0][4681] = {{100, 200}, {200, 300}};
    index.bins[0].erase(585);
    chunks.clear();
    index.query(0, 0, 100, chunks);
    EXPECT_EQ(chunks, (BamChunkList{{100, 300}}));
    // Empty and invalid regions.
    chunks.clear();
    EXPECT_EQ(index.query(0, 50, 50, chunks), 0);
    EXPECT_TRUE(chunks.empty());
    // A negative contig or an end before the begin returns 1. An empty region, or a contig past
    // the last one, returns 0 and adds no chunks.
    EXPECT_EQ(index.query(-1, 0, 100, chunks), 1);
    EXPECT_EQ(index.query(0, 100, 50, chunks), 1);
    EXPECT_EQ(index.query(5, 0, 100, chunks), 0);
    EXPECT_TRUE(chunks.empty());
    // The linear index: window 3 of [0, 0, 5000, 0] gives 5000, dropping chunks ending before it.
    index.linear[0] = {0, 0, 5000, 0};
    index.bins[0].clear();
    // With the floor at 5000 the chunk ending at 4900 goes, while the one ending at exactly 5000
    // stays.
    index.bins[0][4681 + 3] = {{4000, 4900}, {4950, 5000}, {6000, 7000}};
    chunks.clear();
    index.query(0, 3 * 16384, 3 * 16384 + 10, chunks);
    EXPECT_EQ(chunks, (BamChunkList{{4950, 5000}, {6000, 7000}}));
    // Beyond 2^29 the bins stop at 2^29 - 1.
    index.bins[0].clear();
    index.linear[0].clear();
    // (2^29 - 1) / 16384 = 32767, so this is bin 37448, the last regular one. The query's end of
    // 2^32 - 1 must be cut back, or its bin numbers would run far past it.
    index.bins[0][4681 + ((1 << 29) - 1) / 16384] = {{10, 20}};
    chunks.clear();
    index.query(0, (1u << 29) - 10, 0xffffffffu, chunks);
    EXPECT_EQ(chunks, (BamChunkList{{10, 20}}));
}

// ---- fetching ----

TEST(BamInput, RandomRegionsMatchSamtools)
{
    const SimulatedReads& s = simulated();
    BamPtr h = openBam(s.bam, true);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    std::mt19937 rng(11);
    for (int k = 0; k < 200; ++k) {
        int tid = (int)(rng() % s.contigs.size());
        int length = s.contigs[(size_t)tid].second;
        int begin = (int)(rng() % (uint32_t)length);
        // At least one base long and at most 50 past the contig's end. Every fourth region may
        // reach 20,000 bases and so span more than one 16 kb window.
        int end = std::min(length + 50, begin + 1 + (int)(rng() % (k % 4 == 0 ? 20000 : 1500)));
        // samtools counts from 1 with an inclusive end, so only begin changes: [999, 2000) becomes
        // 1000-2000.
        std::string region = s.contigs[(size_t)tid].first + ":" + std::to_string(begin + 1) + "-" + std::to_string(end);
        ASSERT_EQ(fetchKeys(*fs, tid, begin, end, 0), samtoolsKeys(s.bam, region)) << region;
    }
}

// A cursor whose reader takes no unmapped records starts past the records
// the linear index puts before the region: the mapped records are samtools'
// own, the touching ones (ending at begin) included, and the ones before the
// region that long records left in the index's chunks are not read at all.
TEST(BamInput, MappedOnlyCursorStartsAtTheLinearFloor)
{
    const SimulatedReads& s = simulated();
    BamPtr h = openBam(s.bam, true);
    // Both cursors read through the same handle in turn, so neither may assume that the handle
    // still stands where it left it.
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState()), plain(h->newFetchState());
    fs->mappedOnly = true;
    // The flag is the second field of a key; stoi stops at the tab after it. Both lists are
    // filtered, so the comparison says nothing about unmapped records.
    auto mapped = [](std::vector<std::string> keys) {
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [](const std::string& k) { return std::stoi(k.substr(k.find('\t') + 1)) & 4; }),
                   keys.end());
        return keys;
    };
    std::mt19937 rng(17);
    for (int k = 0; k < 200; ++k) {
        int tid = (int)(rng() % s.contigs.size());
        int length = s.contigs[(size_t)tid].second;
        // Every fifth region begins exactly on a 16 kb boundary, where a read ending at begin lies
        // wholly in the window before.
        int begin = k % 5 == 0 ? (int)(rng() % (uint32_t)(length / 16384 + 1)) * 16384 : (int)(rng() % (uint32_t)length);
        int end = std::min(length + 50, begin + 1 + (int)(rng() % 1500));
        SCOPED_TRACE(s.contigs[(size_t)tid].first + ":" + std::to_string(begin) + "-" + std::to_string(end));
        EXPECT_EQ(mapped(fetchKeys(*fs, tid, begin, end, 0, false)), mapped(fetchKeys(*plain, tid, begin, end, 0, false)));
    }

    // Long records crossing 16 kb windows share the 128 kb bin: a region
    // past them gets the bin's chunk from its first record on.
    ScratchDir dir;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrL\tLN:300000\n";
    std::vector<std::string> expected;
    auto add = [&](const std::string& name, int flag, int pos, const std::string& cigar, int end) {
        sam += name + "\t" + std::to_string(flag) + "\tchrL\t" + std::to_string(pos + 1) + "\t60\t" + cigar +
               "\t*\t0\t0\t*\t*\n";
        // The rule of the cursor: starting before the region's end and ending at or after its
        // begin. With >= the record "touching", which ends at 90000, is expected too.
        if (!(flag & 4) && pos < 91000 && end >= 90000)
            expected.push_back(name + "\t" + std::to_string(flag) + "\t" + std::to_string(pos + 1));
    };
    // 17,000 bases are more than one window, so each of the 40 goes to bin 585. The last one ends
    // at 76500, before the region, so none of them is expected.
    for (int i = 0; i < 40; ++i)
        add("early" + std::to_string(i), 0, 1000 + 1500 * i, "17000M", 18000 + 1500 * i);
    add("spanning", 0, 70000, "25000M", 95000);
    add("touching", 0, 89000, "1000M", 90000);
    add("placed", 4, 90200, "*", 90201);
    for (int i = 0; i < 20; ++i)
        add("inside" + std::to_string(i), 0, 88000 + 500 * i, "1500M", 89500 + 500 * i);
    // A record ending where a 16 kb window starts, before the window's
    // first, in a bin the region's query takes.
    add("edge", 0, 180000, "16608M", 196608);
    add("after", 0, 196700, "100M", 196800);
    std::string bam = dir.file("long.bam");
    samToIndexedBam(sam, bam);
    BamPtr lh = openBam(bam, true);
    std::unique_ptr<BAMHandle::FetchState> lfs(lh->newFetchState());
    lfs->mappedOnly = true;
    // The handle's counter includes records that are read and then dropped, so differences of it
    // show work that the returned keys do not.
    const int64_t before = lh->stats().records;
    std::vector<std::string> got = mapped(fetchKeys(*lfs, 0, 90000, 91000, 0, false));
    const int64_t onlyRead = lh->stats().records - before;
    // The expected keys are in the order of the add() calls, where "touching" at 89000 precedes
    // "inside0" at 88000, so both lists are sorted first.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // The plain cursor reads the 40 early records as well.
    std::unique_ptr<BAMHandle::FetchState> lplain(lh->newFetchState());
    const int64_t plainBefore = lh->stats().records;
    fetchKeys(*lplain, 0, 90000, 91000, 0, false);
    EXPECT_EQ(lh->stats().records - plainBefore, onlyRead + 40);
    // "edge" ends at 196608 = 12 * 16384, so it covers windows 10 and 11 but not 12. A start taken
    // from window 12 alone would begin at "after" and lose it; the floor has to come from the base
    // before begin.
    EXPECT_EQ(fetchKeys(*lfs, 0, 196608, 197608, 0, false),
              (std::vector<std::string>{"edge\t0\t180001", "after\t0\t196701"}));
}

// Windows from inside a stretch no record reaches (a walker's shard in a
// centromere): the index leads each into the blocks past it, where the
// look-ahead record the first window read already stops the scan; none
// reads it again.
TEST(BamInput, WindowsThroughAnEmptyStretchReadTheRecordPastItOnce)
{
    ScratchDir dir;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrL\tLN:300000\n";
    // Records crossing 16 kb windows fill the 128 kb bin every window of the
    // stretch queries.
    for (int i = 0; i < 30; ++i)
        sam += "early" + std::to_string(i) + "\t0\tchrL\t" + std::to_string(1001 + 1000 * i) + "\t60\t17000M\t*\t0\t0\t*\t*\n";
    for (int i = 0; i < 20; ++i)
        sam += "late" + std::to_string(i) + "\t0\tchrL\t" + std::to_string(200001 + 400 * i) + "\t60\t300M\t*\t0\t0\t*\t*\n";
    const std::string bam = dir.file("gap.bam");
    samToIndexedBam(sam, bam);
    // Two handles, so that the record counter of h shows the reads of the mapped-only cursor
    // alone. The plain cursor provides the expected keys.
    BamPtr h = openBam(bam, true), p = openBam(bam, true);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState()), plain(p->newFetchState());
    fs->mappedOnly = true;
    std::vector<std::string> got, want;
    int64_t inStretch = 0;
    for (int begin = 60000; begin < 212000; begin += 1000) {
        const int64_t before = h->stats().records;
        std::vector<std::string> window = fetchKeys(*fs, 0, begin, begin + 1000, begin, false);
        // Counts only windows that end at or before 200000, the start of the first late record.
        // Later windows read records they return.
        if (begin + 1000 <= 200000)
            inStretch += h->stats().records - before;
        got.insert(got.end(), window.begin(), window.end());
        std::vector<std::string> fresh = fetchKeys(*plain, 0, begin, begin + 1000, begin, false);
        want.insert(want.end(), fresh.begin(), fresh.end());
    }
    EXPECT_EQ(got, want);
    // All 20 late records must be present, so two cursors that both returned too little would not
    // pass.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& k) { return k.rfind("late", 0) == 0; }), 20);
    // The one record allowed is the first late one, read as look-ahead. A cursor that forgot it
    // would read it again for each window of the stretch.
    EXPECT_LE(inStretch, 1);
}

// Every record a cursor hands out, the look-ahead one that opens the next
// window included, knows its virtual offset: reading there gives it again.
TEST(BamInput, CursorKeepsEachRecordsOffset)
{
    const SimulatedReads& s = simulated();
    // Offsets are tried out on a second handle, because seeking on the first would pull the
    // cursor's position from under it.
    BamPtr h = openBam(s.bam, true), again = openBam(s.bam, true);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    bam1_t* b = nullptr;
    size_t checked = 0;
    auto check = [&] {
        // A failed ASSERT leaves only this lambda, so checked counts just the records that were
        // read back.
        ASSERT_EQ(again->seek(fs->curOffset), 0);
        ASSERT_GT(again->bam_read1(b), 0);
        EXPECT_EQ(recordKey(b), recordKey(fs->cur));
        ++checked;
    };
    for (int tid = 0; tid < (int)s.contigs.size(); ++tid)
        for (int begin = 0; begin < s.contigs[(size_t)tid].second; begin += 1000)
            for (fs->fetch(tid, begin, begin + 1000, begin); fs->cur; fs->next())
                check();
    // Goes back to an earlier region after the last window, with minStart 0, so the cursor has to
    // seek and also returns reads that start before the region. The unmapped reads follow as the
    // third way of moving.
    for (fs->fetch(0, 20000, 21000, 0); fs->cur; fs->next())
        check();
    for (fs->fetch(-1, 0, 0, 0); fs->cur; fs->next())
        check();
    bam1_destroy(b);
    EXPECT_GT(checked, 20000u);
}

// The floor of a position lies at or before every mapped record reaching
// it: the linear index is non-decreasing, so a record's last base bounds
// all of its own.
TEST(BamInput, MappedFloorPrecedesEveryMappedRecordReachingThePosition)
{
    const SimulatedReads& s = simulated();
    BamPtr h = openBam(s.bam, true);
    BamIndex index(s.bam, "0");
    index.loadOrBuild(s.bam);
    bam1_t* b = nullptr;
    size_t checked = 0, raised = 0;
    for (;;) {
        // tell() has to come before the read: it then gives the offset at which the coming record
        // starts.
        const uint64_t at = h->tell();
        if (h->bam_read1(b) <= 0)
            break;
        if (b->core.tid < 0 || (b->core.flag & 4))
            continue;
        // bam1_end is one past the last base. The maximum with pos covers an alignment of length
        // 0, whose end minus 1 would lie before its start.
        const uint32_t last = (uint32_t)std::max<int64_t>(bam1_end(b) - 1, b->core.pos);
        const uint64_t floor = index.mappedFloor(b->core.tid, last);
        EXPECT_LE(floor, at) << recordKey(b);
        ++checked;
        // Counts floors above that of the contig's first window. A floor of 0 everywhere would
        // satisfy the check above without being of any use.
        raised += floor > index.mappedFloor(b->core.tid, 0);
    }
    bam1_destroy(b);
    EXPECT_GT(checked, 10000u);
    EXPECT_GT(raised, checked / 2);
    // A contig that does not exist has floor 0, which excludes nothing.
    EXPECT_EQ(index.mappedFloor(-1, 0), 0u);
    EXPECT_EQ(index.mappedFloor(99, 0), 0u);
}

TEST(BamInput, UnmappedFetchMatchesSamtools)
{
    const SimulatedReads& s = simulated();
    BamPtr h = openBam(s.bam, true);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    std::vector<std::string> expected = samtoolsKeys(s.bam, "*");
    ASSERT_GT(expected.size(), 100u);
    // After a mapped region, and again from a fresh cursor.
    fetchKeys(*fs, 1, 1000, 2000, 0);
    EXPECT_EQ(fetchKeys(*fs, -1, 0, 0, 0), expected);
    std::unique_ptr<BAMHandle::FetchState> fresh(h->newFetchState());
    fresh->fetch(-1, 0, 0, 0);
    ASSERT_TRUE(fresh->cur);
    EXPECT_EQ(recordKey(fresh->cur), expected[0]);
    // A second fetch of the unmapped reads keeps the position.
    fresh->next();
    // Unlike a region, the unmapped reads are not started over: after one next() the repeated
    // fetch gives the second record.
    fresh->fetch(-1, 0, 0, 0);
    EXPECT_EQ(recordKey(fresh->cur), expected[1]);

    // An index without mapped data: the unmapped reads start after the header.
    ScratchDir dir;
    // Copied because samtools index writes next to its input. All records of this file are
    // unmapped, so the fetch has to equal a listing of the whole file.
    std::string unaligned = dir.file("u.bam");
    writeBytes(unaligned, readFile(kPysam + "test_unaligned.bam"));
    run({kSamtools, "index", unaligned});
    BamPtr u = openBam(unaligned, true);
    std::unique_ptr<BAMHandle::FetchState> ufs(u->newFetchState());
    EXPECT_EQ(fetchKeys(*ufs, -1, 0, 0, 0), samtoolsKeys(unaligned, ""));
}

// Counts the index queries of the cursor.
struct CountingIndex : BamIndex {
    using BamIndex::BamIndex;
    int queries = 0;
    using BamIndex::query;
    // Counts and passes on unchanged. The base class is named in the call because an unqualified
    // one would be this override again.
    int query(int tid, uint32_t begin, uint32_t end, BamChunkList& chunks) override
    {
        ++queries;
        return BamIndex::query(tid, begin, end, chunks);
    }
};

// Opens path with a CountingIndex, which the handle owns.
BamPtr openCounted(const std::string& path, CountingIndex*& index)
{
    // Opened without an index so that setIndex supplies the only one. The caller's plain pointer
    // is for reading the counter and is valid only while the handle lives.
    BamPtr h(openBAMHandle(path, nullptr, false));
    EXPECT_EQ(h->readHeader(), 0);
    index = new CountingIndex(path, "0");
    index->loadOrBuild(path);
    h->setIndex(index);
    return h;
}

TEST(BamInput, ConsecutiveWindowsNeedOneIndexQuery)
{
    const SimulatedReads& s = simulated();
    CountingIndex* index = nullptr;
    BamPtr h = openCounted(s.bam, index);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    std::vector<std::string> all;
    for (size_t tid = 0; tid < s.contigs.size(); ++tid) {
        int before = index->queries;
        for (int begin = 0; begin < s.contigs[tid].second; begin += 1000) {
            // Reads that reach in from an earlier window start before minStart and are not given
            // again, so the touching reads need not be dropped here.
            std::vector<std::string> window = fetchKeys(*fs, (int)tid, begin, begin + 1000, begin, false);
            all.insert(all.end(), window.begin(), window.end());
        }
        // The first window of a contig asks the index; each later one goes on from where the last
        // stopped, helped by the look-ahead record.
        EXPECT_EQ(index->queries - before, 1) << s.contigs[tid].first;
    }
    // With minStart at each window's begin every mapped read comes once, in file order.
    std::vector<std::string> expected;
    for (auto& [name, length] : s.contigs) {
        std::vector<std::string> c = samtoolsKeys(s.bam, name);
        expected.insert(expected.end(), c.begin(), c.end());
    }
    EXPECT_EQ(all, expected);
    // At most one seek per contig: the first window of chrA starts where the header ends.
    EXPECT_LE(h->stats().seeks, 3);
    // The second and third contigs must each be reached by a seek, so fewer than 2 would mean that
    // the counter misses some.
    EXPECT_GE(h->stats().seeks, 2);
    // One fill for each fetch: the contigs have 60, 40 and 5 windows of 1,000 bases.
    EXPECT_EQ(h->stats().fills, 60 + 40 + 5);
}

TEST(BamInput, WindowsAfterAJumpNeedOneIndexQueryWhereNoReadStarts)
{
    // Short reads over [0, 60000) and [150000, 230000), every tenth one
    // spliced over 20 to 60 kb: the long reads' bins hold the windows in
    // between, and the shards there start no read.
    ScratchDir dir;
    const std::string sam = dir.file("long.sam"), bam = dir.file("long.bam");
    std::mt19937 rng(5);
    std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:300000\n";
    int n = 0;
    for (int from : {0, 150000})
        for (int pos = from; pos < from + (from == 0 ? 60000 : 80000); pos += 37, ++n) {
            // A spliced read is 25M, a skip of 20,000 to 59,999 bases, then 25M. It has 50 bases
            // like the others, so the sequence column fits both forms.
            const std::string cigar = n % 10 ? "50M" : "25M" + std::to_string(20000 + rng() % 40000) + "N25M";
            text += "r" + std::to_string(n) + "\t0\tc1\t" + std::to_string(pos + 1) + "\t60\t" + cigar +
                    "\t*\t0\t0\t" + std::string(50, 'A') + "\t*\n";
        }
    writeBytes(sam, text);
    // The text is already in position order, so converting is enough and no sort is needed before
    // indexing.
    run({kSamtools, "view", "-b", "-o", bam, sam});
    run({kSamtools, "index", bam});
    const std::vector<std::string> all = samtoolsKeys(bam, "");

    CountingIndex* index = nullptr;
    BamPtr h = openCounted(bam, index);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    // Every other shard, then the ones between, as two walkers take them.
    for (int parity : {0, 1})
        for (int shard = parity * 20000; shard < 240000; shard += 40000) {
            SCOPED_TRACE(shard);
            const int before = index->queries;
            std::vector<std::string> got;
            // Entering a shard is a jump and costs one query. The 19 windows after it must need
            // none, even in the shards from 80000 to 140000, where no read starts.
            for (int begin = shard; begin < shard + 20000; begin += 1000) {
                std::vector<std::string> window = fetchKeys(*fs, 0, begin, begin + 1000, begin, false);
                got.insert(got.end(), window.begin(), window.end());
            }
            EXPECT_EQ(index->queries - before, 1);
            std::vector<std::string> want;
            for (const std::string& key : all) {
                // Turns the printed position, the last field of the key, back into one counted
                // from 0. A read belongs to the shard it starts in, which is what minStart gives.
                const int pos = std::stoi(key.substr(key.rfind('\t') + 1)) - 1;
                if (pos >= shard && pos < shard + 20000)
                    want.push_back(key);
            }
            EXPECT_EQ(got, want);
        }
}

// The worker of the statistics test, run in a child process with
// BAMCACHE_DUMPSTAT set: windows of every contig through two clones.
TEST(BamInput, DISABLED_StatWorker)
{
    // The path comes through the environment because the command line belongs to gtest.
    const char* path = std::getenv("BAM_STAT_INPUT");
    ASSERT_TRUE(path);
    BamPtr h(openBAMHandle(path, nullptr, true));
    ASSERT_EQ(h->readHeader(), 0);
    for (int c = 0; c < 2; ++c) {
        BamPtr clone(h->clone());
        // Shares the header already read, so the clone does not have to read it from its own
        // stream before fetching.
        clone->setHeader(h->getHeader());
        std::unique_ptr<BAMHandle::FetchState> fs(clone->newFetchState());
        for (int begin = 0; begin < 60000; begin += 1000)
            fetchKeys(*fs, 0, begin, begin + 1000, begin, false);
    }
}

TEST(BamInput, StatisticsLineSumsClones)
{
    const SimulatedReads& s = simulated();
    char self[4096];
    // readlink does not end the text with a NUL, so one byte is kept free for the zero set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The test binary runs itself: env sets the variables for the child alone, and the filter with
    // the disabled-tests switch picks only the worker.
    CommandResult r = runCommand({"/usr/bin/env", "BAMCACHE_DUMPSTAT=1", "BAM_STAT_INPUT=" + s.bam, self,
                                  "--gtest_also_run_disabled_tests", "--gtest_filter=BamInput.DISABLED_StatWorker"});
    ASSERT_EQ(r.status, 0) << r.out;
    size_t at = r.err.find("stat: total ");
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    long fills, seeks, fseeks;
    ASSERT_EQ(sscanf(line.c_str(), "stat: total %ld/%ld/%ld", &fills, &seeks, &fseeks), 3) << line;
    // Two clones with 60 windows each give 120. The parent handle fetches nothing and adds none.
    EXPECT_EQ(fills, 120);
    EXPECT_EQ(seeks, 2);  // one per clone: every later window reads on
    EXPECT_NE(line.find(" fills/seeks/fseeks "), std::string::npos);
    EXPECT_NE(line.find("records/skipped/dropped/fetched " + s.bam), std::string::npos);
    // No second total line may follow: the clones are summed with the file's other handles instead
    // of printing one each.
    EXPECT_EQ(r.err.find("stat: total ", at + 1), std::string::npos);
}

TEST(BamInput, CloneReadsTheSameRecords)
{
    const SimulatedReads& s = simulated();
    BamPtr h = openBam(s.bam, true);
    BamPtr c(h->clone());
    ASSERT_TRUE(c);
    // The clone points to the same index object as its parent, so the index is not loaded a second
    // time.
    EXPECT_EQ(c->getIndex(), h->getIndex());
    // Reading the header on the clone itself is the other way to prepare it, next to setHeader
    // with the parent's header as in the thread test.
    ASSERT_EQ(c->readHeader(), 0);
    std::unique_ptr<BAMHandle::FetchState> a(h->newFetchState()), b(c->newFetchState());
    EXPECT_EQ(fetchKeys(*a, 0, 20000, 30000, 0), fetchKeys(*b, 0, 20000, 30000, 0));
    EXPECT_EQ(c->recordCount(), h->recordCount());
}

// Clones on 8 threads, each walking every window of every contig, give what
// one thread gives.
TEST(BamInput, ClonesOnThreadsMatchOneThread)
{
    const SimulatedReads& s = simulated();
    BamPtr h = openBam(s.bam, true);
    // One full pass over a handle: the windows of each contig in order, then the unmapped reads.
    // Every thread does the same work, so each result can be compared with the single one.
    auto walk = [&](BAMHandle& handle) {
        std::unique_ptr<BAMHandle::FetchState> fs(handle.newFetchState());
        std::vector<std::string> out;
        for (size_t tid = 0; tid < s.contigs.size(); ++tid)
            for (int begin = 0; begin < s.contigs[tid].second; begin += 700) {
                std::vector<std::string> w = fetchKeys(*fs, (int)tid, begin, begin + 700, begin, false);
                out.insert(out.end(), w.begin(), w.end());
            }
        std::vector<std::string> unmapped = fetchKeys(*fs, -1, 0, 0, 0);
        out.insert(out.end(), unmapped.begin(), unmapped.end());
        return out;
    };
    std::vector<std::string> single = walk(*h);
    std::vector<std::vector<std::string>> results(8);
    std::vector<BamPtr> clones;
    // Clones are made and given their header on the main thread, before any thread runs; each
    // thread then uses just its own clone.
    for (int t = 0; t < 8; ++t) {
        clones.emplace_back(h->clone());
        clones.back()->setHeader(h->getHeader());
    }
    std::vector<std::thread> threads;
    // The results vector has its full size already, so a thread writes to its own slot without
    // moving the others. t is captured by value because the loop goes on changing it.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { results[(size_t)t] = walk(*clones[(size_t)t]); });
    // Results may be read only after all the threads have been joined.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, single);
}

TEST(BamInput, ReadEndingAtBeginIsReturned)
{
    const SimulatedReads& s = simulated();
    BamPtr h = openBam(s.bam, true);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    // Any read over base 30000 will do; the test then takes that read's own end as the begin of
    // the next region.
    fs->fetch(0, 30000, 30001, 0);
    ASSERT_TRUE(fs->cur);
    std::string key = recordKey(fs->cur);
    int end = (int)bam1_end(fs->cur);
    // The end is one past the last base, so a region beginning there shares no base with the read.
    // The filter for touching reads is switched off because such a read is the very thing looked
    // for.
    std::vector<std::string> touching = fetchKeys(*fs, 0, end, end + 5, 0, false);
    EXPECT_NE(std::find(touching.begin(), touching.end(), key), touching.end());
}

TEST(BamInput, OpeningFailures)
{
    ScratchDir dir;
    EXPECT_EQ(exceptionText([&] { openBAMHandle(dir.file("none.bam"), nullptr, false); }),
              "Error: Failed to open " + dir.file("none.bam") + ": No such file or directory\n");
    // The copy has no index beside it, so opening with an index must fail and name both
    // candidates, while opening without one works until a fetch is tried.
    std::string noIndex = dir.file("n.bam");
    writeBytes(noIndex, readFile(kSamtoolsData + "mpileup/mpileup.1.bam"));
    EXPECT_EQ(exceptionText([&] { openBAMHandle(noIndex, nullptr, true); }),
              "Error: Failed to load index file " + dir.file("n.bam.bai") + " or " + dir.file("n.bai") +
                  ", No such file or directory");
    BamPtr h = openBam(noIndex, false);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    EXPECT_EQ(exceptionText([&] { fs->fetch(0, 0, 100, 0); }), "Error: Index not loaded for BAM file " + noIndex + "\n");

    // An input that is no BAM is named for what it is before any index is
    // looked for.
    std::string fasta = dir.file("ref.fa"), empty = dir.file("empty.bam"), folder = dir.file("folder.bam");
    writeBytes(fasta, ">chr1\nACGT\n");
    writeBytes(empty, "");
    mkdir(folder.c_str(), 0755);
    const std::pair<std::string, std::string> kinds[] = {
        {fasta, "is a FASTA file, not a BAM or CRAM file"},
        {empty, "is empty"},
        {folder, "is a directory"},
        {dir.file("t.bam"), "is not a BAM or CRAM file"},
    };
    // Has the extension of a BAM file but holds text, so the kind is told by content and not by
    // name.
    writeBytes(dir.file("t.bam"), "just some text\n");
    for (const auto& [path, kind] : kinds)
        EXPECT_EQ(exceptionText([&] { openBAMHandle(path, nullptr, true); }),
                  "Error: Input file " + path + " " + kind + "\n");

    std::string text = dir.file("t.bam");
    // Without an index the same text file opens, and the failure comes only from readHeader, as a
    // return value with code 32 and not as an exception.
    BamPtr t(openBAMHandle(text, nullptr, false));
    EXPECT_EQ(t->readHeader(), -1);
    EXPECT_EQ(t->error(), 32);
    EXPECT_STREQ(t->strerror(), "Invalid BAM header");

    std::string cram = dir.file("c.cram");
    // The explicit length 6 keeps the NUL inside the literal. With 20 more bytes this is a
    // complete 26-byte CRAM file definition with nothing after it.
    writeBytes(cram, std::string("CRAM\3\0", 6) + std::string(20, '\0'));
    std::string message = exceptionText([&] { openBAMHandle(cram, nullptr, false); });
    EXPECT_EQ(message, "Error: Failed to open cram file " + cram + ": corrupted or truncated file\n");
}

// ---- writing ----

TEST(BamInput, WrittenFileReadsBackWithSamtools)
{
    ScratchDir dir;
    for (const std::string& src : {simulated().bam, kPysam + "example_btag.bam", kSamtoolsData + "mpileup/mpileup.1.bam"}) {
        BamPtr in = openBam(src, false);
        std::string out = dir.file("out.bam");
        {
            // The inner scope ends the writer's life before samtools opens the file, and its
            // close() is checked first.
            BAMImpl w(out);
            w.open("wb6");
            w.setHeader(in->getHeader());
            ASSERT_EQ(w.writeHeader(), 0);
            bam1_t* b = nullptr;
            while (in->bam_read1(b) > 0) {
                // Announces the full size of the coming record before it is written: 4 bytes of
                // block_size, 32 of fixed fields and the data, so data_len + 36.
                w.flushBlock((size_t)b->data_len + 36);
                ASSERT_GT(w.writeRecord(b), 0);
            }
            bam1_destroy(b);
            ASSERT_EQ(w.close(), 0);
        }
        // Without --no-PG samtools adds a header line with its own command, which names the file
        // and would differ between the two runs.
        EXPECT_EQ(run({kSamtools, "view", "-h", "--no-PG", out}), run({kSamtools, "view", "-h", "--no-PG", src})) << src;
        EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
    }
    // A record with only the NUL as its name is refused.
    BAMImpl w(dir.file("empty.bam"));
    w.open("w");
    bam1_core_t core{};
    // The length counts the NUL, so 1 means an empty name. The writer refuses it with -1 and a
    // message, as the reader refuses it with code 256.
    core.l_read_name = 1;
    uint8_t nul = 0;
    EXPECT_EQ(w.writeRecordData(&core, 1, &nul), -1);
    EXPECT_STREQ(w.strerror(), "output empty query name");
}

// ---- hostile records and headers ----

TEST(BamInput, HostileRecordsAndHeaders)
{
    ScratchDir dir;
    // The text is 11 bytes long, so n_ref is at byte 8 + 11 = 19, the first name length at 23, and
    // the name "c1" at 27 with its NUL at 29. The header cases patch these places.
    const std::string header = headerBytes({{"c1", 1000}, {"c2", 2000}}, "@HD\tVN:1.6\n");
    // A record on c2, which is 2,000 bases long, with the text tag XZ = "ab". The tag starts at
    // byte 52: its type is at aux + 2 and its NUL at aux + 5.
    const std::string good = recordBytes(1, 10, std::string("XZZab\0", 6));
    const size_t aux = 36 + 6 + 4 + 2 + 4;  // head, name, CIGAR, bases, qualities
    struct Case {
        const char* what;
        std::function<std::string()> bytes;
        int headerCode;  // 0: the header reads
        // In the cases below 64 stands for a record that is cut or contradicts its own lengths,
        // 128 for a contig number out of range, 256 for an empty name, 512 for a position or CIGAR
        // that does not fit.
        int recordCode;  // expected error of the record read
    } cases[] = {
        {"good", [&] { return header + good; }, 0, 0},
        {"cut inside the data", [&] { return header + good.substr(0, 50); }, 0, 64},
        {"cut inside the fixed fields", [&] { return header + good.substr(0, 20); }, 0, 64},
        {"cut inside block_size", [&] { return header + good.substr(0, 2); }, 0, 64},
        {"block_size 32", [&] { std::string r = good; poke<uint32_t>(r, 0, 32); return header + r; }, 0, 64},
        {"block_size 0", [&] { std::string r = good; poke<uint32_t>(r, 0, 0); return header + r; }, 0, 64},
        {"huge block_size", [&] { std::string r = good; poke<uint32_t>(r, 0, 0x7ffffff0u); return header + r; }, 0, 64},
        {"negative l_seq", [&] { std::string r = good; poke<int32_t>(r, 20, -4); return header + r; }, 0, 64},
        {"l_seq past the block", [&] { std::string r = good; poke<int32_t>(r, 20, 40); return header + r; }, 0, 64},
        {"n_cigar_op past the block", [&] { std::string r = good; poke<uint16_t>(r, 16, 500); return header + r; }, 0, 64},
        {"name without NUL", [&] { std::string r = good; r[36 + 5] = 'x'; return header + r; }, 0, 64},
        {"name of only NUL", [&] { std::string r = good; r[12] = 1; return header + r; }, 0, 256},
        {"text tag without NUL", [&] { std::string r = good; r[aux + 5] = 'c'; return header + r; }, 0, 64},
        {"tag running past the record", [&] { std::string r = good; r[aux + 2] = 'd'; return header + r; }, 0, 64},
        {"array count past the record",
         [&] {
             // Tag XB, type B, element type i, then the count 2 and two 4-byte numbers: 16 bytes,
             // with the count at aux + 4.
             std::string r = recordBytes(1, 10, std::string("XBBi\x02\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 16));
             // 0x20000000 elements of 4 bytes make 2^31 bytes, one more than a signed 32-bit size
             // can hold, so a length check done in int would be fooled by the overflow.
             poke<int32_t>(r, aux + 4, 0x20000000);
             return header + r;
         },
         0, 64},
        {"unknown tag type", [&] { std::string r = good; r[aux + 2] = 'q'; return header + r; }, 0, 64},
        {"tid past the contigs", [&] { std::string r = good; poke<int32_t>(r, 4, 2); return header + r; }, 0, 128},
        // -1 is the only contig number below 0; samtools refuses the others too.
        {"tid -5", [&] { std::string r = good; poke<int32_t>(r, 4, -5); return header + r; }, 0, 128},
        {"mate tid -5", [&] { std::string r = good; poke<int32_t>(r, 24, -5); return header + r; }, 0, 128},
        {"mate tid past the contigs", [&] { std::string r = good; poke<int32_t>(r, 24, 2); return header + r; }, 0, 128},
        // Records outside their contig, or whose CIGAR covers other bases
        // than the record holds, are refused as samtools refuses them.
        {"position -7", [&] { std::string r = good; poke<int32_t>(r, 8, -7); return header + r; }, 0, 512},
        {"position at the contig end", [&] { std::string r = good; poke<int32_t>(r, 8, 2000); return header + r; }, 0, 512},
        {"position 2^31 - 2", [&] { std::string r = good; poke<int32_t>(r, 8, 0x7ffffffe); return header + r; }, 0, 512},
        {"mate position -7", [&] { std::string r = good; poke<int32_t>(r, 28, -7); return header + r; }, 0, 512},
        {"CIGAR 1000000M over 4 bases",
         [&] { std::string r = good; poke<uint32_t>(r, 36 + 6, 1000000u << 4); return header + r; }, 0, 512},
        {"last base of the contig, running past its end",
         [&] { std::string r = good; poke<int32_t>(r, 8, 1999); return header + r; }, 0, 0},
        {"bad magic", [&] { return "BAM\2" + header.substr(4) + good; }, 32, 0},
        {"negative n_ref", [&] { std::string h = header; poke<int32_t>(h, 8 + 11, -1); return h + good; }, 32, 0},
        {"huge n_ref", [&] { std::string h = header; poke<int32_t>(h, 8 + 11, 0x7fffffff); return h; }, 32, 0},
        {"huge l_text", [&] { std::string h = header; poke<uint32_t>(h, 4, 0xfffffff0u); return h; }, 32, 0},
        {"l_name 0", [&] { std::string h = header; poke<int32_t>(h, 23, 0); return h + good; }, 32, 0},
        {"huge l_name", [&] { std::string h = header; poke<int32_t>(h, 23, 0x7fffffff); return h + good; }, 32, 0},
        {"contig name without NUL", [&] { std::string h = header; h[29] = 'x'; return h + good; }, 32, 0},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("h.bam");
        writeBgzf(path, c.bytes());
        BamPtr h(openBAMHandle(path, nullptr, false));
        int r = h->readHeader();
        // With a bad header no record is read; the case ends after the three checks on the error.
        if (c.headerCode) {
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_EQ(h->error(), c.headerCode) << c.what;
            EXPECT_STREQ(h->strerror(), "Invalid BAM header") << c.what;
            continue;
        }
        ASSERT_EQ(r, 0) << c.what;
        bam1_t* b = nullptr;
        int got = h->bam_read1(b);
        if (c.recordCode == 0) {
            // The return value counts the whole record with its block_size field, 58 bytes here.
            // The next read has to give 0, the regular end.
            EXPECT_EQ(got, (int)good.size()) << c.what;
            EXPECT_EQ(h->bam_read1(b), 0);
        } else {
            EXPECT_EQ(got, -1) << c.what;
            EXPECT_EQ(h->error(), c.recordCode) << c.what;
            // Nothing is left claimed: the buffer stays small.
            EXPECT_LE(b->m_data, 64 << 20) << c.what;
            EXPECT_EQ(b->data_len, 0) << c.what;
            // Contig numbers out of range are checked against the peer too: samtools view must
            // fail on the same file.
            if (c.recordCode == 128) {
                EXPECT_NE(runCommand({"/usr/bin/samtools", "view", path}).status, 0) << c.what;
            }
        }
        bam1_destroy(b);
    }
}

TEST(BamInput, CursorReportsCorruptionAsError)
{
    ScratchDir dir;
    std::string path = dir.file("cut.bam");
    std::string bytes = uncompressed(simulated().bam);
    // The stream is cut before it is packed again, so the blocks are whole and it is the BAM data
    // that ends too early.
    writeBgzf(path, bytes.substr(0, bytes.size() / 2));
    // The index belongs to the uncut file and so still promises records that are no longer there.
    writeBytes(path + ".bai", readFile(simulated().bam + ".bai"));
    BamPtr h = openBam(path, true);
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    // A cursor has no return code for errors: fetch or next has to throw, where a plain end of the
    // records would look like a region without reads. Contig 1 is fetched last to go past what the
    // first windows read.
    std::string message = exceptionText([&] {
        for (int begin = 0; begin < 60000; begin += 1000)
            fetchKeys(*fs, 0, begin, begin + 1000, begin);
        fetchKeys(*fs, 1, 0, 40000, 0);
    });
    EXPECT_EQ(message, "Error: Failed to read " + path + ": corrupted or truncated\n");
}

// Random byte flips in the uncompressed stream of a real file: every read
// ends cleanly or with an error code.
TEST(BamInput, FuzzedRecordsNeverCrash)
{
    ScratchDir dir;
    const std::string original = uncompressed(kSamtoolsData + "mpileup/mpileup.1.bam");
    ASSERT_GT(original.size(), 10000u);
    std::mt19937 rng(5);
    int failures = 0;
    for (int k = 0; k < 300; ++k) {
        std::string bytes = original;
        for (int f = 0, n = 1 + (int)(rng() % 8); f < n; ++f) {
            size_t at = rng() % bytes.size();
            // Half the changes put in a random byte, which damages lengths and counts badly; the
            // others flip a single bit, which gives values that are only slightly wrong.
            bytes[at] = (rng() & 1) ? (char)rng() : (char)(bytes[at] ^ (1 << (rng() % 8)));
        }
        // Every third file is also cut at a random place, possibly inside the header.
        if (k % 3 == 0)
            bytes.resize(rng() % bytes.size());
        std::string path = dir.file("f.bam");
        writeBgzf(path, bytes);
        BamPtr h(openBAMHandle(path, nullptr, false));
        if (h->readHeader() < 0) {
            ++failures;
            continue;
        }
        bam1_t* b = nullptr;
        int r;
        while ((r = h->bam_read1(b)) > 0) {
            // Exercise the walkers over whatever was accepted.
            std::vector<uint8_t*> tags;
            // The list holds pointers into the record's own data, valid until the next read
            // overwrites it, so it is made anew for each record.
            bam1_aux_list(b, tags);
            char text[4096];
            // Formatting is given the size of the buffer, since a damaged text or array tag may be
            // longer than 4,096 characters.
            for (uint8_t* t : tags)
                bam1_aux_format(text, sizeof text, t);
            (void)computeReadMarks(b);
            (void)bam1_end(b);
        }
        if (r < 0) {
            ++failures;
            // A failed read must also leave an error code, or the caller could not tell what went
            // wrong.
            EXPECT_NE(h->error(), 0);
        }
        bam1_destroy(b);
    }
    // Makes sure the damage does reach the parser: were nearly all 300 files accepted, the test
    // would show nothing.
    EXPECT_GT(failures, 50);
}
