// A block-gzipped VCF whose header declares a contig past the TBI range
// (2^29 bases) is indexed as CSI, written directly or merged from sharded
// pieces; ordinary contigs keep TBI. The real tabix and bcftools read both.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/RunCommand.h"
#include "support/VcfText.h"

namespace {

bool exists(const std::string& path) { return std::ifstream(path).good(); }

VCFHeader header(uint32_t length)
{
    VCFHeader h;
    h.addContigs({Contig{"chr1", 0, 100000}, Contig{"chrBig", 0, length}}, nullptr);
    return h;
}

// One shard of chrBig with a SNV at each 1-based position.
void writeShard(VCFWriter& w, const std::string& partName, const std::vector<uint32_t>& positions)
{
    std::unique_ptr<VCFWriter> part(w.newResult());
    part->open(partName);
    part->startContig("chrBig");
    writeSnpRecords(*part, "chrBig", positions);
    VCFWriter::Result r;
    part->endContig(&r);
    part->close();
    w.mergeTemp(&r, partName);
    remove(partName.c_str());
}

// An output of chrBig (declared length) written from one shard per list.
void writeVcf(const std::string& path, uint32_t length, const std::vector<std::vector<uint32_t>>& shards,
              bool sharded = false)
{
    VCFWriter w("test");
    w.param.exact = sharded;
    w.open(path);
    w.writeHeader(header(length));
    for (size_t i = 0; i < shards.size(); ++i)
        writeShard(w, path + ".part" + std::to_string(i) + ".gz", shards[i]);
    w.close();
}

// The records both tools find at a 1-based position of chrBig.
void expectFound(const std::string& path, uint32_t pos)
{
    std::string region = "chrBig:" + std::to_string(pos - 10) + "-" + std::to_string(pos + 10);
    std::string line = "chrBig\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\t.\n";
    CommandResult t = runCommand({"/usr/bin/tabix", path, region});
    EXPECT_EQ(t.out, line) << path << " " << region << ": " << t.err;
    CommandResult b = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", region, path});
    EXPECT_EQ(b.out, line) << path << " " << region << ": " << b.err;
}

struct IndexCase {
    uint32_t length;
    uint32_t pos;
    const char* suffix;
    const char* absent;
};

TEST(VCFWriterIndexKind, TheLongestDeclaredContigChoosesTbiOrCsi)
{
    const IndexCase cases[] = {
        {600000000, 550000000, ".csi", ".tbi"},
        {1u << 29, 500000000, ".tbi", ".csi"}, // exactly the TBI range
        {100000, 50000, ".tbi", ".csi"},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.length);
        ScratchDir dir;
        std::string path = dir.file("out.vcf.gz");
        writeVcf(path, c.length, {{c.pos - 5000, c.pos}, {c.pos + 5000}});
        EXPECT_TRUE(exists(path + c.suffix));
        EXPECT_FALSE(exists(path + c.absent));
        for (uint32_t pos : {c.pos - 5000, c.pos, c.pos + 5000})
            expectFound(path, pos);
    }
}

TEST(VCFWriterIndexKind, ShardedPiecesOfALongContigMergeUnderCsi)
{
    for (uint32_t length : {600000000u, 100000u}) {
        SCOPED_TRACE(length);
        bool big = length > (1u << 29);
        uint32_t a = big ? 550000000 : 40000, b = big ? 560000000 : 60000;
        ScratchDir dir;
        std::string p1 = dir.file("p1.vcf.gz"), p2 = dir.file("p2.vcf.gz"), m = dir.file("m.vcf.gz");
        writeVcf(p1, length, {{a}}, true);
        writeVcf(p2, length, {{b}}, true);
        VCFWriter w("test");
        w.open(m);
        w.merge(p1);
        w.merge(p2);
        w.close();
        EXPECT_TRUE(exists(m + (big ? ".csi" : ".tbi")));
        EXPECT_FALSE(exists(m + (big ? ".tbi" : ".csi")));
        expectFound(m, a);
        expectFound(m, b);
        CommandResult all = runCommand({"/usr/bin/bcftools", "view", "-H", m});
        EXPECT_EQ(splitLines(all.out).size(), 2u) << all.out << all.err;
    }
}

} // namespace
