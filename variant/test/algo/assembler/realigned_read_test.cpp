// Reads realigned by the haplotype callers: a clip with a new CIGAR, a read's
// own CIGAR cut to a clip's window, their records (with the read group's
// "RG"), and a round trip of such records through the haplotype read output.
#include "algo/vcall/HapBamWriter.h"
#include "algo/assembler/RealignedRead.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/read_test_util.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> parseCigar(const std::string& text)
{
    std::vector<uint32_t> out;
    uint32_t n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        out.push_back(n << 4 | (uint32_t)(std::strchr(variant::kCigarLetters, c) - variant::kCigarLetters));
        n = 0;
    }
    return out;
}

// Distinct bases and qualities per offset, so an offset slip shows.
ReadSpec sourceSpec(const std::string& cigar, int32_t pos)
{
    ReadSpec s;
    s.cigar = cigar;
    s.pos = pos;
    s.name = "src";
    s.flag = 0x10 | 0x1;
    s.mpos = 400;
    s.isize = -77;
    auto words = parseCigar(cigar);
    uint32_t qlen = 0;
    for (uint32_t w : words)
        if (variant::cigarConsumesQuery(w & 0xf))
            qlen += w >> 4;
    for (uint32_t i = 0; i < qlen; ++i) {
        s.bases += "ACGT"[(i * 7 + i / 4) % 4];
        s.quals.push_back((uint8_t)(2 + i));
    }
    return s;
}

ReadClip clipOf(Read* r, int32_t soff, int32_t eoff, Locus sloc, Locus eloc)
{
    ReadClip c;
    c.read = r;
    c.readStart = soff;
    c.readEnd = eoff;
    c.refStart = sloc;
    c.refEnd = eloc;
    return c;
}

void expectPointsInto(const RealignedRead& rr, BAMRead& src, int32_t offset, int32_t length)
{
    ASSERT_EQ(rr.len, length);
    const uint8_t* b = src.getBases();
    EXPECT_EQ(std::string((const char*)rr.bases, (size_t)length), std::string((const char*)b + offset, (size_t)length));
    EXPECT_EQ(std::memcmp(rr.quals, src.getQuals() + offset, (size_t)length), 0);
}

struct NewCigarCase {
    const char* cigar;
    bool softClipEnds;
    Locus pos, end;
    const char* expected;
};

TEST(RealignedRead, NewCigarPlacesTheClipAtTheNewStart)
{
    const NewCigarCase cases[] = {
        {"10M", false, 200, 210, "10M"},
        // Leading deletions only move the start.
        {"3D10M", false, 203, 213, "10M"},
        {"2D1D4M2I4M", false, 203, 211, "4M2I4M"},
        {"4M3D6M", false, 200, 213, "4M3D6M"},
        // Insertions at the ends become soft clips only when asked.
        {"2I8M", false, 200, 208, "2I8M"},
        {"2I7M1I", true, 200, 207, "2S7M1S"},
        {"1D2I8M", true, 201, 209, "2S8M"},
        {"4M2I4M", true, 200, 208, "4M2I4M"},
        {"10I", true, 200, 200, "10S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cigar);
        auto src = buildRead(sourceSpec("20M", 100));
        ReadClip clip = clipOf(src.get(), 5, 15, 105, 115);
        auto cigar = parseCigar(c.cigar);
        RealignedRead rr(clip, 200, cigar, 3, c.softClipEnds);
        EXPECT_EQ(rr.pos, c.pos);
        EXPECT_EQ(rr.end, c.end);
        EXPECT_EQ(rr.cigarString(), c.expected);
        EXPECT_EQ(rr.haplotypeIndex, 3);
        expectPointsInto(rr, *src, 5, 10);
        // The clip now describes the new read.
        EXPECT_EQ(clip.readStart, 0);
        EXPECT_EQ(clip.readEnd, 10);
        EXPECT_EQ(clip.refStart, c.pos);
        EXPECT_EQ(clip.refEnd, c.end);
        EXPECT_EQ(std::string(rr.qname), "src");
        EXPECT_EQ(rr.flag, src->flag);
        EXPECT_EQ(rr.mpos, 400);
        EXPECT_EQ(rr.isize, -77);
        EXPECT_EQ(rr.getBI(), nullptr);
        EXPECT_EQ(rr.getBD(), nullptr);
    }
}

struct WindowCase {
    const char* name;
    const char* readCigar;
    int32_t soff, eoff;
    Locus sloc, eloc;
    bool softClipEnds;
    const char* expected;
    Locus pos, end;   // also the clip's window afterwards
};

TEST(RealignedRead, WindowClipCutsTheReadsOwnCigar)
{
    // Every read starts at 100.
    const WindowCase cases[] = {
        {"inside a match", "20M", 5, 15, 105, 115, false, "10M", 105, 115},
        {"across a deletion", "10M5D10M", 5, 15, 105, 120, false, "5M5D5M", 105, 120},
        {"across an insertion", "10M3I10M", 5, 18, 105, 115, false, "5M3I5M", 105, 115},
        // Clipped bases the window wants sit before the alignment as matches.
        {"leading soft clip in the window", "5S10M", 2, 15, 97, 110, false, "13M", 97, 110},
        // The offsets put the clip's start before the window: it moves back.
        {"window moved to the soft clip", "5S10M", 0, 4, 98, 102, false, "4M", 95, 99},
        {"trailing soft clip in the window", "10M5S", 5, 13, 105, 113, false, "8M", 105, 113},
        {"leading soft clip outside the window", "3H4S10M2H", 6, 12, 102, 108, false, "6M", 102, 108},
        {"insertion at the window start", "10M3I10M", 10, 18, 110, 115, false, "3I5M", 110, 115},
        {"insertion at the window start soft-clipped", "10M3I10M", 10, 18, 110, 115, true, "3S5M", 110, 115},
        {"insertion at the window end soft-clipped", "10M3I10M", 5, 13, 105, 110, true, "5M3S", 105, 110},
        // A pad has no length to emit; the matches around it join.
        {"pad skipped", "5M1P5M", 0, 10, 100, 110, false, "10M", 100, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = buildRead(sourceSpec(c.readCigar, 100));
        ReadClip clip = clipOf(src.get(), c.soff, c.eoff, c.sloc, c.eloc);
        RealignedRead rr(clip, c.softClipEnds);
        EXPECT_EQ(rr.cigarString(), c.expected);
        EXPECT_EQ(rr.pos, c.pos);
        EXPECT_EQ(rr.end, c.end);
        EXPECT_EQ(clip.refStart, c.pos);
        EXPECT_EQ(clip.refEnd, c.end);
        EXPECT_EQ(rr.haplotypeIndex, -1);
        expectPointsInto(rr, *src, c.soff, c.eoff - c.soff);
        // The record's CIGAR must account for exactly the clip's bases.
        EXPECT_EQ(variant::cigar_query_length(rr.cigar, rr.n_cigar_op), (uint32_t)rr.len);
    }
}

// A leading soft clip that the clip's offsets place before position 0: the
// window stops at 0 and the bases before it are dropped.
TEST(RealignedRead, WindowClipStopsAtTheContigStart)
{
    auto src = buildRead(sourceSpec("5S10M", 2));
    // Offsets 0..3 would lie at -3..0.
    ReadClip clip = clipOf(src.get(), 0, 4, 1, 5);
    RealignedRead rr(clip, false);
    EXPECT_EQ(rr.cigarString(), "1M");
    EXPECT_EQ(rr.pos, 0u);
    EXPECT_EQ(rr.end, 1u);
    EXPECT_EQ(clip.refStart, 0u);
    EXPECT_EQ(clip.refEnd, 1u);
    expectPointsInto(rr, *src, 3, 1);
    // Nothing left at or after 0.
    ReadClip gone = clipOf(src.get(), 0, 2, 1, 3);
    EXPECT_DEATH(RealignedRead(gone, false), "clip.eloc > 0");
}

TEST(RealignedRead, InconsistentWindowClipStopsWithTheBrokenCondition)
{
    auto src = buildRead(sourceSpec("5S10M", 100));
    // Offset 0 lies at 95, before the window, yet the window is wider than the clip.
    ReadClip wide = clipOf(src.get(), 0, 10, 99, 110);
    EXPECT_DEATH(RealignedRead(wide, false), "clip.eloc < clip.sloc \\+ opl");
    // Offset 3 lies at 98, after the window start 96.
    ReadClip late = clipOf(src.get(), 3, 10, 96, 105);
    EXPECT_DEATH(RealignedRead(late, false), "clip.sloc == sloc \\+ clip.soff - soff");
    auto tail = buildRead(sourceSpec("10M5S", 100));
    ReadClip off = clipOf(tail.get(), 5, 12, 105, 113);
    EXPECT_DEATH(RealignedRead(off, false), "clip.eloc == sloc \\+ clip.eoff - soff");
}

TEST(RealignedRead, RecordCarriesTheReadGroupOnly)
{
    auto src = buildRead(sourceSpec("20M", 100));
    ReadClip clip = clipOf(src.get(), 0, 20, 100, 120);
    RealignedRead rr(clip, false);
    std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)> b(variant::bam1_init(), variant::bam1_destroy);
    ASSERT_TRUE(rr.toBam(b.get()));
    EXPECT_EQ(b->aux_len, 0);
    EXPECT_EQ(variant::bam1_aux_find(b.get(), "RG"), nullptr);

    ReadGroup rg;
    rg.id = "grp7";
    rr.readGroup = &rg;
    ASSERT_TRUE(rr.toBam(b.get()));
    const uint8_t* tag = variant::bam1_aux_find(b.get(), "RG");
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(variant::bam1_aux_to_string(tag), "grp7");
    EXPECT_EQ(b->core.pos, 100);
    EXPECT_EQ(variant::bam1_end(b.get()), 120u);
}

// The records as the callers make them: "ZH" (and "ZR") on each.
variant::bam1_t* realignedRecord(RealignedRead& rr, const std::string& zh)
{
    variant::bam1_t* b = variant::bam1_init();
    EXPECT_TRUE(rr.toBam(b));
    EXPECT_TRUE(variant::bam1_aux_add(b, "ZH", 'Z', (int32_t)zh.size() + 1, zh.c_str()));
    return b;
}

TEST(RealignedRead, RoundTripThroughHapBamWriter)
{
    ScratchDir dir;
    std::string in = dir.file("in.bam");
    samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n"
                    "@SQ\tSN:chr1\tLN:1000\n"
                    "@RG\tID:rgA\tSM:s1\n"
                    "@RG\tID:rgB\tSM:s2\n"
                    "@PG\tID:bwa\tPN:bwa\n"
                    "x\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rgA\n",
                    in);
    std::unique_ptr<BAMHandle> handle(openBAMHandle(in, nullptr, false));
    ASSERT_EQ(handle->readHeader(), 0);
    ReadFileHeader merged({handle.get()}, nullptr);
    ReadGroup* rgA = &merged.readGroups[(size_t)merged.readGroupIndex.at("rgA")];
    ReadGroup* rgB = &merged.readGroups[(size_t)merged.readGroupIndex.at("rgB")];
    BamHeaderEdit edit(&merged);
    edit.addProgram("mirovane-Test", "driver --algo Test out.bam", "");
    HapBamWriter stage(&merged, edit, {});
    std::string out = dir.file("hap.bam");
    stage.open(out);

    auto s1 = buildRead(sourceSpec("5S15M", 300));
    auto s2 = buildRead(sourceSpec("20M", 290));
    auto s3 = buildRead(sourceSpec("20M", 310));
    s1->readGroup = rgA;
    s2->readGroup = rgB;
    s3->readGroup = rgA;
    ReadClip c1 = clipOf(s1.get(), 1, 20, 296, 315);
    ReadClip c2 = clipOf(s2.get(), 0, 20, 290, 310);
    ReadClip c3 = clipOf(s3.get(), 0, 20, 310, 330);
    RealignedRead r1(c1, false);
    auto hapCigar = parseCigar("2D8M2I10M");
    RealignedRead r2(c2, 298, hapCigar, 0, true);
    RealignedRead r3(c3, false);

    HapBamWriter part(stage);
    std::string p = dir.file("p.bam");
    part.open(p);
    part.add(realignedRecord(r3, "A250_350_H0"));
    part.add(realignedRecord(r1, "A250_350_H0"));
    part.add(realignedRecord(r2, "A250_350_H0"));
    part.close();
    stage.merge(p, 1000);
    stage.close();

    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", out}).status, 0);
    std::string sam = mustRun({"/usr/bin/samtools", "view", "--no-PG", out});
    std::string header;
    std::vector<std::string> records;
    splitSam(sam, header, records);
    ASSERT_EQ(records.size(), 3u);
    auto field = [](const std::string& line, int n) {
        size_t b = 0;
        for (int i = 0; i < n; ++i)
            b = line.find('\t', b) + 1;
        return line.substr(b, line.find('\t', b) - b);
    };
    // Sorted by position; each with its own read group and CIGAR.
    EXPECT_EQ(field(records[0], 3), "297");
    EXPECT_EQ(field(records[0], 5), "19M");
    EXPECT_EQ(field(records[1], 3), "301");
    EXPECT_EQ(field(records[1], 5), "8M2I10M");
    EXPECT_EQ(field(records[2], 3), "311");
    EXPECT_NE(records[0].find("\tRG:Z:rgA"), std::string::npos);
    EXPECT_NE(records[1].find("\tRG:Z:rgB"), std::string::npos);
    EXPECT_NE(records[2].find("\tRG:Z:rgA"), std::string::npos);
    // The bases of the window clip start at the clip's offset.
    EXPECT_EQ(field(records[0], 9), std::string((const char*)s1->getBases() + 1, 19));
    std::string hdr = mustRun({"/usr/bin/samtools", "view", "--no-PG", "-H", out});
    EXPECT_NE(hdr.find("@RG\tID:rgB"), std::string::npos);
}

}  // namespace
