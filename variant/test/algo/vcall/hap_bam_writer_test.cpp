// The haplotype read output: the record order, the buffer's flush, and
// parts of neighbouring shards merged into one sorted BAM that samtools
// indexes, with the records of a region both shards produced kept once,
// the same bytes whether the merge compresses on a pool or not.
#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/bam/bam1.h"
#include "base/thread_coop.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

variant::bam1_t* record(const char* name, int32_t tid, int32_t pos, uint16_t flag, const std::string& zh)
{
    variant::bam1_t* b = variant::bam1_init();
    uint32_t cigar = 10u << 4;   // 10M
    EXPECT_EQ(variant::bam1_build(b, name, std::strlen(name), flag, tid, pos, (uint32_t)pos + 10, 60, 1, &cigar, -1,
                                  -1, 0, 10, "ACGTACGTAC", nullptr, 0, nullptr),
              0);
    EXPECT_TRUE(variant::bam1_aux_add(b, "ZH", 'Z', (int32_t)zh.size() + 1, zh.c_str()));
    return b;
}

std::vector<std::string> names(const std::string& bam)
{
    std::vector<std::string> out;
    std::string sam = mustRun({"/usr/bin/samtools", "view", "--no-PG", bam});
    for (size_t i = 0; i < sam.size();) {
        size_t tab = sam.find('\t', i);
        out.push_back(sam.substr(i, tab - i));
        i = sam.find('\n', i) + 1;
    }
    return out;
}

TEST(HapBamWriter, RecordOrderComparesWithoutOverflow)
{
    variant::bam1_t* a = record("a", 0, -2000000000, 0, "A0_1_H0");
    variant::bam1_t* b = record("a", 0, 2000000000, 0, "A0_1_H0");
    variant::bam1_t* fwd = record("z", 0, 5, 0, "A0_1_H0");
    variant::bam1_t* rev = record("a", 0, 5, 0x10, "A0_1_H0");
    // A signed 32-bit difference of these positions would wrap.
    EXPECT_TRUE(hapRecordLess(a, b));
    EXPECT_FALSE(hapRecordLess(b, a));
    EXPECT_TRUE(hapRecordLess(fwd, rev));
    // Haplotypes of one region differ only in their bytes: still ordered.
    variant::bam1_t* h0 = record("HAPLOTYPE", 0, 5, 64, "A0_1_H0");
    variant::bam1_t* h1 = record("HAPLOTYPE", 0, 5, 64, "A0_1_H1");
    EXPECT_NE(hapRecordLess(h0, h1), hapRecordLess(h1, h0));
    EXPECT_FALSE(hapRecordLess(h0, h0));
    for (auto* r : {a, b, fwd, rev, h0, h1})
        variant::bam1_destroy(r);
}

TEST(HapBamWriter, PartsMergeIntoOneSortedIndexedFile)
{
    SimulatedReads sim(200, 4);
    ScratchDir dir;
    // Header from the simulated input's contigs, with the stage's @PG line.
    std::unique_ptr<BAMHandle> in(openBAMHandle(sim.bam, nullptr, false));
    ASSERT_EQ(in->readHeader(), 0);
    ReadFileHeader merged({in.get()}, nullptr);
    BamHeaderEdit edit(&merged);
    edit.addProgram("mirovane-Test", "driver --algo Test out.bam", "");
    HapBamWriter stage(&merged, edit, {{"bam_compression", "1"}});
    std::string out = dir.file("hap.bam");
    stage.open(out);

    // Shard 1 covers [0, 1000) with a region [900, 1100) reaching past it;
    // shard 2 repeats that region and goes on.
    HapBamWriter part1(stage), part2(stage);
    std::string p1 = dir.file("p1.bam"), p2 = dir.file("p2.bam");
    part1.open(p1);
    part1.add(record("r3", 0, 950, 0, "A900_1100_H0"));
    part1.add(record("r1", 0, 100, 0, "A100_300_H0"));
    part1.add(record("r4", 0, 1010, 0, "A900_1100_H0"));
    part1.add(record("r2", 0, 100, 0x10, "A100_300_H0"));
    part1.flushBefore(900);
    EXPECT_EQ(part1.buffer.size(), 2u);
    part1.close();
    part2.open(p2);
    part2.add(record("dup", 0, 960, 0, "A900_1100_H1"));
    part2.add(record("r5", 0, 1005, 0, "A1100_1200_H0"));
    part2.add(record("r6", 1, 10, 0, "A0_200_H0"));
    part2.close();

    stage.merge(p1, 1000);
    stage.merge(p2, 2000);
    // A record left in the buffer of an engine copy is freed by it.
    HapBamWriter leftover(stage);
    leftover.add(record("x", 0, 1, 0, "A0_1_H0"));
    stage.close();

    EXPECT_EQ(names(out), (std::vector<std::string>{"r1", "r2", "r3", "r5", "r4", "r6"}));
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", out}).status, 0);
    std::string copy = dir.file("copy.bam");
    mustRun({"/usr/bin/cp", out, copy});
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "index", copy}).status, 0);
    std::string header = mustRun({"/usr/bin/samtools", "view", "--no-PG", "-H", out});
    EXPECT_NE(header.find("SO:coordinate"), std::string::npos);
    EXPECT_NE(header.find("@RG\tID:rg1"), std::string::npos);
    EXPECT_NE(header.find("ID:mirovane-Test"), std::string::npos);
}

// Two parts of a few thousand records each merged into out, compressing on
// pool when given.
void mergeManyRecords(const ReadFileHeader& merged, const std::string& out, const std::string& dir,
                      thread_coop* pool)
{
    BamHeaderEdit edit(&merged);
    edit.addProgram("mirovane-Test", "driver --algo Test out.bam", "");
    HapBamWriter stage(&merged, edit, {});
    stage.open(out);
    if (pool)
        stage.compressOn(pool);
    const int32_t shardEnd[2] = {30000, 60000};
    for (int part = 0; part < 2; ++part) {
        HapBamWriter writer(stage);
        const std::string path = dir + "/part" + std::to_string(part) + ".bam";
        writer.open(path);
        for (int32_t pos = part * 30000; pos < shardEnd[part] - 20; pos += 3) {
            const int32_t region = pos / 1000 * 1000;
            const std::string zh = "A" + std::to_string(region) + "_" + std::to_string(region + 1000) + "_H0";
            writer.add(record(("read" + std::to_string(pos)).c_str(), 0, pos, pos % 3 ? 0 : 0x10, zh));
        }
        writer.close();
        stage.merge(path, shardEnd[part] - 100);
    }
    stage.close();
}

TEST(HapBamWriter, CompressionOnAPoolWritesTheSameBytes)
{
    SimulatedReads sim(200, 4);
    ScratchDir dir;
    std::unique_ptr<BAMHandle> in(openBAMHandle(sim.bam, nullptr, false));
    ASSERT_EQ(in->readHeader(), 0);
    ReadFileHeader merged({in.get()}, nullptr);
    const std::string plain = dir.file("plain.bam"), pooled = dir.file("pooled.bam");
    mergeManyRecords(merged, plain, dir.path(), nullptr);
    {
        thread_coop pool;
        for (int i = 0; i < 4; ++i)
            pool.addThread([] {});
        mergeManyRecords(merged, pooled, dir.path(), &pool);
        pool.shutdown();
    }
    const std::string bytes = readFile(plain);
    // Several blocks, so the pool had blocks to compress out of order.
    ASSERT_GT(readGzipFile(plain).size(), 4u * 65536);
    EXPECT_TRUE(bytes == readFile(pooled));
    EXPECT_TRUE(readFile(plain + ".bai") == readFile(pooled + ".bai"));
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", pooled}).status, 0);
}

}  // namespace
