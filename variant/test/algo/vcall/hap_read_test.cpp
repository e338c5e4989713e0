// Haplotypes shown as reads: the read's fields, its record, and records of
// haplotypes written through the haplotype read output that samtools reads.
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HapRead.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/read_test_util.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Bases that differ from offset to offset, so a shifted copy shows.
std::string pattern(size_t n, unsigned seed)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "ACGT"[(i * 7 + i / 5 + seed) % 4];
    return s;
}

// The haplotype borrows its bases from text, so the two must stay together: copying or moving a
// fixture can leave h.bases pointing into another object's string. Code that needs several
// fixtures holds them by pointer, which keeps each at one address.
struct HaplotypeFixture {
    std::string text;
    Haplotype h;

    HaplotypeFixture(std::string bases, int32_t start, int32_t end, const std::string& cigar) : text(std::move(bases))
    {
        // The bases parameter has already been moved from here, so the pointer and length must
        // come from text, and text must not be changed afterwards.
        h.bases = text.data();
        h.len = text.size();
        h.loc = {start, end, "chr1"};
        h.cigar = Cigar::parse(cigar);
    }
};

// The flag 0x11, mate position 70 and insert size 99 differ from what a haplotype read must show
// (0x40, its own start and 0), so a field wrongly carried over from the template fails a check.
std::unique_ptr<BAMRead> templateRead()
{
    ReadSpec spec;
    spec.cigar = "10M";
    spec.pos = 5;
    spec.name = "tmpl";
    spec.flag = 0x1 | 0x10;
    spec.mpos = 70;
    spec.isize = 99;
    return buildRead(spec);
}

using Record = std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)>;

TEST(HapRead, FieldsComeFromTheHaplotypeAndTheTemplate)
{
    HaplotypeFixture hf(pattern(100, 0), 1000, 1102, "50M2D50M");
    auto tmpl = templateRead();
    ReadGroup rg;
    rg.id = "rg3";
    // Distinct contig ids for read and mate make a swap of the two visible. The template is filled
    // in before the HapRead is built from it.
    tmpl->tid = 3;
    tmpl->mtid = 5;
    tmpl->readGroup = &rg;
    tmpl->inputIndex = 2;
    tmpl->marks = 0x7;
    HapRead r(hf.h, *tmpl);

    EXPECT_STREQ(r.qname, "HAPLOTYPE");
    EXPECT_EQ(r.qual, 60);
    EXPECT_EQ(r.flag, 0x40);
    EXPECT_EQ(r.marks, 0);
    EXPECT_EQ(r.tid, 3);
    EXPECT_EQ(r.mtid, 5);
    EXPECT_EQ(r.readGroup, &rg);
    EXPECT_EQ(r.inputIndex, 2);
    EXPECT_EQ(r.pos, 1000u);
    // The end agrees with the CIGAR: 1000 + 50M + 2D + 50M = 1102, while the 100 bases exclude the
    // deletion.
    EXPECT_EQ(r.end, 1102u);
    EXPECT_EQ(r.mpos, 1000);
    EXPECT_EQ(r.isize, 0);
    // Bases and CIGAR are the haplotype's own, not copies.
    EXPECT_EQ(r.len, 100);
    // Comparing addresses proves the sharing, so the haplotype has to outlive the read.
    EXPECT_EQ((const void*)r.getBases(), (const void*)hf.h.bases);
    EXPECT_EQ(r.cigarString(), "50M2D50M");
    EXPECT_EQ((const void*)r.cigar, (const void*)&*hf.h.cigar.begin());
    EXPECT_EQ(std::vector<uint8_t>(r.getQuals(), r.getQuals() + 100), std::vector<uint8_t>(100, 40));
    EXPECT_EQ(r.getBI(), nullptr);
    EXPECT_EQ(r.getBD(), nullptr);
}

TEST(HapRead, RecordDecodesToTheSameFieldsWithoutTags)
{
    // The CIGAR uses 3 + 10 + 2 + 20 + 2 = 37 bases, the length of the pattern; the 1D consumes
    // none.
    HaplotypeFixture hf(pattern(37, 1), 200, 236, "3S10M2I20M1D2M");
    auto tmpl = templateRead();
    ReadGroup rg;
    rg.id = "rg1";
    tmpl->readGroup = &rg;
    HapRead r(hf.h, *tmpl);
    Record b(variant::bam1_init(), variant::bam1_destroy);
    ASSERT_TRUE(r.toBam(b.get()));

    EXPECT_STREQ(variant::bam1_qname(b.get()), "HAPLOTYPE");
    EXPECT_EQ(b->core.flag, 0x40);
    EXPECT_EQ(b->core.qual, 60);
    EXPECT_EQ(b->core.tid, 0);
    EXPECT_EQ(b->core.pos, 200);
    EXPECT_EQ(b->core.mtid, 0);
    EXPECT_EQ(b->core.mpos, 200);
    EXPECT_EQ(b->core.isize, 0);
    EXPECT_EQ(b->core.l_seq, 37);
    EXPECT_EQ(variant::bam1_end(b.get()), 236u);
    EXPECT_EQ(cigarToString(variant::bam1_cigar(b.get()), b->core.n_cigar_op), "3S10M2I20M1D2M");
    // BAM packs two bases to a byte, so they are unpacked into a string already sized to 37 before
    // comparing with the text.
    std::string seq(37, '\0');
    variant::bam1_seq_unpack(37, variant::bam1_seq(b.get()), seq.data(), false);
    EXPECT_EQ(seq, hf.text);
    EXPECT_EQ(std::vector<uint8_t>(variant::bam1_qual(b.get()), variant::bam1_qual(b.get()) + 37),
              std::vector<uint8_t>(37, 40));
    // No tag, not even the read group's.
    EXPECT_EQ(b->aux_len, 0);
}

TEST(HapRead, RecordsThroughTheReadOutputAreReadBySamtools)
{
    ScratchDir dir;
    std::string in = dir.file("in.bam");
    samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n"
                    "@SQ\tSN:chr1\tLN:1000\n"
                    "@RG\tID:rgA\tSM:s1\n"
                    "t\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rgA\n",
                    in);
    std::unique_ptr<BAMHandle> handle(openBAMHandle(in, nullptr, false));
    ASSERT_EQ(handle->readHeader(), 0);
    ReadFileHeader merged({handle.get()}, nullptr);
    BamHeaderEdit edit(&merged);
    edit.addProgram("mirovane-Test", "driver --algo Test out.bam", "");
    HapBamWriter stage(&merged, edit, {});
    std::string out = dir.file("hap.bam");
    stage.open(out);

    // The region's reference haplotype and two assembled ones.
    const std::string window = pattern(60, 2);
    std::vector<std::unique_ptr<HaplotypeFixture>> haps;
    haps.push_back(std::make_unique<HaplotypeFixture>(window, 200, 260, "60M"));
    // The insertion gives 62 bases and the deletion below 57, yet both CIGARs span the same 60
    // reference positions.
    haps.push_back(std::make_unique<HaplotypeFixture>(window.substr(0, 20) + "TT" + window.substr(20), 200, 260,
                                                      "20M2I40M"));
    haps.push_back(std::make_unique<HaplotypeFixture>(window.substr(0, 30) + window.substr(33), 200, 260,
                                                      "30M3D27M"));
    // The expected line further down has the same form for this haplotype as for the others, so
    // the mark must not alter the record.
    haps[0]->h.isRef = true;
    auto tmpl = templateRead();
    // A mate contig equal to the read's own is what samtools prints as "=" in the expected line.
    tmpl->mtid = 0;

    HapBamWriter part(stage);
    std::string p = dir.file("p.bam");
    part.open(p);
    std::vector<std::unique_ptr<HapRead>> reads;
    for (size_t i = 0; i < haps.size(); ++i) {
        reads.push_back(std::make_unique<HapRead>(haps[i]->h, *tmpl));
        variant::bam1_t* b = variant::bam1_init();
        ASSERT_TRUE(reads.back()->toBam(b));
        char zh[64];
        std::snprintf(zh, sizeof zh, "A%u_%u_H%zu", 200u, 260u, i);
        // The length counts the terminating NUL, which a Z tag stores.
        ASSERT_TRUE(variant::bam1_aux_add(b, "ZH", 'Z', (int32_t)std::strlen(zh) + 1, zh));
        // The writer takes over the record, so it is not destroyed here.
        part.add(b);
    }
    // The part is closed before it is merged by path, and the stage before samtools reads the
    // result.
    part.close();
    stage.merge(p, 1000);
    stage.close();

    std::string copy = dir.file("copy.bam");
    mustRun({"/usr/bin/cp", out, copy});
    ASSERT_EQ(runCommand({"/usr/bin/samtools", "index", copy}).status, 0);
    // The region is 1-based and inclusive, so 201-260 is the haplotypes' 0-based [200, 260).
    std::string sam = mustRun({"/usr/bin/samtools", "view", "--no-PG", copy, "chr1:201-260"});
    std::string header;
    std::vector<std::string> records;
    splitSam(sam, header, records);
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < haps.size(); ++i) {
        const Haplotype& h = haps[i]->h;
        // Position 200 prints as 201, flag 0x40 as 64, and quality 40 as 'I' (40 + 33 = 73).
        const std::string expected = "HAPLOTYPE\t64\tchr1\t201\t60\t" + h.cigar.toString() + "\t=\t201\t0\t" +
                                     haps[i]->text + "\t" + std::string(h.len, 'I') + "\tZH:Z:A200_260_H" +
                                     std::to_string(i);
        // All three records share position and flag, so their relative order rests on their
        // remaining bytes; the search accepts any order.
        bool found = false;
        for (const std::string& line : records)
            found = found || line == expected;
        EXPECT_TRUE(found) << expected << "\nin\n" << sam;
    }
}

}  // namespace
