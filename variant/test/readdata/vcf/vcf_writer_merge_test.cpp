// Writers driven directly: header lines of any length survive a merge of
// whole files, "#FGQB" blocks of sharded pieces join (or are refused when
// their PL counts differ), failed outputs never appear under their name, and
// formatted text reaches the output in one write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/RunCommand.h"
#include "support/VcfText.h"

namespace {

// The 6000-byte "long" value is the same in each header, while commandLine varies by caller, so a
// merge test can tell which input a merged header line came from.
VCFHeader gvcfHeader(const std::string& commandLine)
{
    VCFHeader h;
    h.addInfo("END", "1", "Integer", "\"End\"");
    h.addStandardFormat("GT");
    h.addContigs({Contig{"chr1", 0, 100000}}, nullptr);
    h.setMeta("long", std::string(6000, 'L').c_str());
    h.setMeta("MirovaneCommandLine.test", commandLine.c_str());
    h.addSample("S1");
    return h;
}

// The block covers the 0-based half-open range [start, end) and carries one GQ, DP and base per
// position, so the three arrays must have end - start entries. plCount sets only the length of
// minPL, which lets a caller build blocks that agree in everything else.
GQBlock block(uint32_t start, uint32_t end, int band, int plCount)
{
    GQBlock b;
    b.start = start;
    b.end = end;
    b.bandLow = band;
    b.bandHigh = band + 10;
    // Band 20 with three PLs gives 0, 21, 42.
    for (int i = 0; i < plCount; ++i)
        b.minPL.push_back(i * (band + 1));
    // band + 1 keeps each GQ inside the block's own band, for example 21 in 20 to 30.
    b.GQs.assign(end - start, band + 1);
    b.DPs.assign(end - start, 12);
    b.bases.assign(end - start, 'A');
    return b;
}

// A sharded piece over [begin, end) of chr1 that is one reference block.
void writePiece(const std::string& path, uint32_t begin, uint32_t end, int band, int plCount,
                const std::string& commandLine)
{
    GVCFWriter w("test");
    w.param.exact = true;
    w.param.coarse = true;
    w.open(path);
    w.writeHeader(gvcfHeader(commandLine));
    std::unique_ptr<VCFWriter> part(w.newResult());
    std::string partName = path + ".part.gz";
    part->open(partName);
    part->startContig("chr1");
    GVCFWriter::Result r;
    // An empty head (start equals end) leaves the tail to describe the whole piece, which is why
    // no record is written between startContig and endContig.
    r.head.start = r.head.end = begin;
    r.tail = block(begin, end, band, plCount);
    part->endContig(&r);
    part->close();
    // The part is closed before it is merged by name, and its file is deleted only after the merge
    // has taken it in.
    w.mergeTemp(&r, partName);
    remove(partName.c_str());
    w.close();
}

// A sharded piece of chr1 holding one SNP record at each 1-based position.
void writeRecordPiece(const std::string& path, const std::vector<uint32_t>& positions)
{
    GVCFWriter w("test");
    w.param.exact = true;
    w.open(path);
    w.writeHeader(gvcfHeader("x"));
    std::unique_ptr<VCFWriter> part(w.newResult());
    std::string partName = path + ".part.gz";
    part->open(partName);
    part->startContig("chr1");
    writeSnpRecords(*part, "chr1", positions);
    GVCFWriter::Result r;
    // Positions are 1-based and block bounds 0-based half-open, so both blocks are empty and sit
    // right at the outer records: 100, 200, 300 gives a head at 99..99 and a tail at 300..300.
    r.head.start = r.head.end = positions.front() - 1;
    r.tail.start = r.tail.end = positions.back();
    part->endContig(&r);
    part->close();
    w.mergeTemp(&r, partName);
    remove(partName.c_str());
    w.close();
}

std::string text(const std::string& path) { return runCommand({"/usr/bin/bgzip", "-dc", path}).out; }

TEST(GVCFWriterMerge, PiecesJoinAcrossTheirEdgesWithLongHeaderLines)
{
    ScratchDir dir;
    std::string a = dir.file("a.g.vcf.gz"), b = dir.file("b.g.vcf.gz"), m = dir.file("m.g.vcf.gz");
    // The command lines differ and are longer than any read piece.
    writePiece(a, 0, 500, 20, 3, std::string(5000, 'a'));
    // This piece starts at 500, where the half-open first piece ends, with the same band and PL
    // count, so the two blocks can become one.
    writePiece(b, 500, 900, 20, 3, std::string(7000, 'b'));
    EXPECT_NE(text(a).find("#FGQB\t500\t20\t30\tchr1\t1\t"), std::string::npos) << text(a);
    GVCFWriter w("test");
    w.open(m);
    w.merge(a);
    w.merge(b);
    w.close();
    std::string out = text(m);
    EXPECT_NE(out.find("##long=" + std::string(6000, 'L') + "\n"), std::string::npos);
    EXPECT_NE(out.find("##MirovaneCommandLine.test=" + std::string(5000, 'a') + "\n"), std::string::npos);
    // One block over both pieces, written as a record once the output ends.
    CommandResult q = runCommand({"/usr/bin/bcftools", "query", "-f", "%POS\t%END\n", m});
    // [0, 500) and [500, 900) join to [0, 900), which is POS 1 and END 900 in 1-based text.
    EXPECT_EQ(q.out, "1\t900\n") << q.err;
    // Position 800 lies in the second piece, but the joined record starts at 1, so the index has
    // to cover the record up to its END. The seven bytes compared are the contig, the POS and
    // their tabs.
    EXPECT_EQ(runCommand({"/usr/bin/tabix", m, "chr1:800-800"}).out.substr(0, 7), "chr1\t1\t");
}

TEST(GVCFWriterMerge, PartsContinuingOneContigKeepEveryRecord)
{
    ScratchDir dir;
    const std::string p1 = dir.file("p1.vcf.gz"), p2 = dir.file("p2.vcf.gz"), p3 = dir.file("p3.vcf.gz");
    writeRecordPiece(p1, {100, 200, 300});
    writeRecordPiece(p2, {400, 500});
    writeRecordPiece(p3, {600, 700, 800});
    const std::string expected = "100\n200\n300\n400\n500\n600\n700\n800\n";
    // Three pieces at once, then the merge of two merged again with the
    // third: a merged output carries no tail block for the next piece.
    const std::string all = dir.file("all.vcf.gz"), m12 = dir.file("m12.vcf.gz"), again = dir.file("again.vcf.gz");
    {
        GVCFWriter w("test");
        w.open(all);
        for (const std::string& p : {p1, p2, p3})
            w.merge(p);
        w.close();
    }
    {
        // The inner scopes matter: m12 must be closed before the next writer takes it as an input.
        GVCFWriter w("test");
        w.open(m12);
        w.merge(p1);
        w.merge(p2);
        w.close();
    }
    {
        GVCFWriter w("test");
        w.open(again);
        w.merge(m12);
        w.merge(p3);
        w.close();
    }
    for (const std::string& out : {all, again}) {
        SCOPED_TRACE(out);
        CommandResult q = runCommand({"/usr/bin/bcftools", "query", "-f", "%POS\n", out});
        EXPECT_EQ(q.out, expected) << q.err;
        // The range holds only the record at 700, which comes from the last piece, so the index
        // must also be right for data appended by the final merge.
        CommandResult t = runCommand({"/usr/bin/tabix", out, "chr1:650-750"});
        EXPECT_EQ(t.out, "chr1\t700\t.\tA\tC\t.\t.\t.\n") << t.err;
    }
}

// The pieces touch at 500 and share a band; only the PL counts, 3 against 2, keep them apart.
TEST(GVCFWriterMerge, BlocksWithUnequalPlCountsAreRefused)
{
    ScratchDir dir;
    std::string a = dir.file("a.g.vcf.gz"), b = dir.file("b.g.vcf.gz");
    writePiece(a, 0, 500, 20, 3, "x");
    writePiece(b, 500, 900, 20, 2, "x");
    GVCFWriter w("test");
    w.open(dir.file("m.g.vcf.gz"));
    w.merge(a);
    try {
        w.merge(b);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        // The message names the second file, whose block does not fit the one already held from
        // the first.
        EXPECT_STREQ(e.what(), ("Error: test: Invalid FGQB line format in file " + b + "\n").c_str())
            << e.what();
    }
}

TEST(VCFWriterFailures, NothingAppearsUnderTheNameUntilClosed)
{
    ScratchDir dir;
    std::string path = dir.file("out.vcf.gz");
    {
        VCFWriter w("test");
        w.open(path);
        w.writeHeader(gvcfHeader("x"));
        EXPECT_FALSE(std::ifstream(path).good());
        // Abandoned without close: its temporary file is removed too.
    }
    // -A lists dot files as well, so a leftover temporary file under a hidden name would show.
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "ls -A " + dir.path()}).out, "");
    VCFWriter w("test");
    w.open(path);
    w.writeHeader(gvcfHeader("x"));
    w.close();
    EXPECT_NE(text(path).find("#CHROM"), std::string::npos);
    // The exact listing proves that closing leaves the output and its index and nothing else.
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "ls -A " + dir.path()}).out, "out.vcf.gz\nout.vcf.gz.tbi\n");

}

// An output handle that keeps every write it gets.
class WriteLog : public IOHandle {
public:
    WriteLog() : IOHandle(true, false) {}
    IOHandle* clone() override { return nullptr; }
    IOHandle* open(const char*, const char*) override { return nullptr; }
    int close() override { return 0; }
    ssize_t read(void*, size_t) override { return -1; }
    ssize_t write(const void* buffer, size_t n) override
    {
        // Copies the bytes by length, before the failure check, so a refused write is recorded
        // too.
        writes.emplace_back((const char*)buffer, n);
        return failing ? -1 : (ssize_t)n;
    }
    int64_t seek(int64_t, int) override { return 0; }
    ssize_t read_until(void*, size_t, char) override { return -1; }
    int flush() override { return 0; }

    std::vector<std::string> writes;
    bool failing = false;
};

TEST(WriterPrintf, TheWholeTextInOneWrite)
{
    WriteLog log;
    VCFWriter w("test");
    w.out = &log;
    const std::string big(3000, 'x');
    EXPECT_EQ(writerPrintf(w, "%s", big.c_str()), 3000);
    // 15 counts 7, tab, nan, tab, 2.500000 and newline (1+1+3+1+8+1); a sign on the NaN would make
    // it 16.
    EXPECT_EQ(writerPrintf(w, "%d\t%.4f\t%f\n", 7, -NAN, 2.5), 15);
    log.failing = true;
    EXPECT_EQ(writerPrintf(w, "%s", "y"), -1);
    // The log lives on this stack and is not the writer's to close or free, so it is detached
    // before the writer is destroyed.
    w.out = nullptr;
    // One write per call, the failed one included. This is an ASSERT because the lines below index
    // into the list.
    ASSERT_EQ(log.writes.size(), 3u);
    EXPECT_EQ(log.writes[0], big);
    EXPECT_EQ(log.writes[1], "7\tnan\t2.500000\n");
}

} // namespace
