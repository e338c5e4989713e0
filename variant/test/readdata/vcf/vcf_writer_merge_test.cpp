// Writers driven directly: header lines of any length survive a merge of
// whole files, "#FGQB" blocks of sharded pieces join (or are refused when
// their PL counts differ), and failed outputs never appear under their name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "base/Exception.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/RunCommand.h"

namespace {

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

GQBlock block(uint32_t start, uint32_t end, int band, int plCount)
{
    GQBlock b;
    b.start = start;
    b.end = end;
    b.bandLow = band;
    b.bandHigh = band + 10;
    for (int i = 0; i < plCount; ++i)
        b.minPL.push_back(i * (band + 1));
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
    r.head.start = r.head.end = begin;
    r.tail = block(begin, end, band, plCount);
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
    EXPECT_EQ(q.out, "1\t900\n") << q.err;
    EXPECT_EQ(runCommand({"/usr/bin/tabix", m, "chr1:800-800"}).out.substr(0, 7), "chr1\t1\t");
}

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
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "ls -A " + dir.path()}).out, "");
    VCFWriter w("test");
    w.open(path);
    w.writeHeader(gvcfHeader("x"));
    w.close();
    EXPECT_NE(text(path).find("#CHROM"), std::string::npos);
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "ls -A " + dir.path()}).out, "out.vcf.gz\nout.vcf.gz.tbi\n");

}

} // namespace
