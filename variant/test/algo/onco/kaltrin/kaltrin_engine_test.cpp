// The Kaltrin caller engine's read screen before likelihoods and its read
// traces, on reads built in memory; the merge of area-info parts; and the
// stage's output-size summary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/common/CallerShardParts.h"
#include "algo/onco/kaltrin/Kaltrin.h"
#include "base/Exception.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "support/RunCommand.h"

namespace {

// Builds reads in memory and owns them for a test. Each clip holds a raw pointer to its read, and
// each read points at one of the two group members, so the fixture must outlive its clips and stay
// where it was constructed.
struct Reads {
    Reads()
    {
        tumor.sampleIndex = 0;
        normal.sampleIndex = 1;
    }
    // A read of sample group with mapping quality mapq, mark byte marks and
    // a clip of length usable bases.
    ReadClip add(ReadGroup& group, int mapq, int marks, int usable, const char* name = "r")
    {
        auto r = std::make_unique<Read>();
        r->readGroup = &group;
        r->qual = (uint8_t)mapq;
        r->marks = (uint8_t)marks;
        r->qname = name;
        r->len = 8;
        r->bases = (const uint8_t*)"ACGTACGT";
        // Qualities 30, 30, 20, 20, 10, 10, 40, 40. The trace adds 33 to each, so offsets 2 to 4
        // give 53, 53, 43, which print as "55+".
        r->quals = (const uint8_t*)"\x1e\x1e\x14\x14\x0a\x0a\x28\x28";
        r->flag = 0x63;
        ReadClip c;
        c.read = r.get();
        c.readStart = 2;
        // Only eight bases back the read. A usable length of 50 works for the screen, which needs
        // just the difference, but a clip that is traced must keep usable at 6 or less.
        c.readEnd = 2 + usable;
        // Zero-based; the trace prints it as 1000.
        c.refStart = 999;
        // Moving the unique_ptr leaves the Read at its address, so c.read stays valid even when
        // the vector grows.
        reads.push_back(std::move(r));
        return c;
    }
    ReadGroup tumor, normal;
    std::vector<std::unique_ptr<Read>> reads;
};

TEST(KaltrinEngine, ReadScreenBeforeLikelihoods)
{
    TNhaplotyperNovoBase::Param p;
    p.min_clip_len = 10;
    p.min_map_qual = 20;
    Reads rs;
    struct Case {
        bool normal;
        int mapq, marks, usable;
        bool kept;
    };
    // Each rejected read breaks a single condition: length 9 under 10, mapping quality 19 under
    // 20, or mark bit 0 set. Mark 2 leaves that bit clear, so the read is kept.
    const Case cases[] = {
        {false, 30, 0, 10, true},  {false, 30, 0, 9, false}, {false, 19, 0, 50, false},
        {false, 30, 1, 50, false}, {false, 30, 2, 50, true},
        // Normal reads need only the length.
        {true, 0, 1, 10, true},    {true, 60, 0, 9, false},
    };
    std::vector<ReadClip> clips;
    for (const Case& c : cases)
        clips.push_back(rs.add(c.normal ? rs.normal : rs.tumor, c.mapq, c.marks, c.usable));
    const size_t H = 3;
    // Starting from 4 shows that a kept read gains 1 (4 becomes 5) without losing what was already
    // set, and that a rejected one is left alone.
    std::vector<int32_t> bits(clips.size(), 4);
    // One row of H values per read, so read i starts at i * H.
    std::vector<double> lik(clips.size() * H, -1.0);
    TNhaplotyperNovoBase::Engine::prefilterReads(p, 0, 1, clips, bits, lik, H);
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bits[i], cases[i].kept ? 5 : 4);
        EXPECT_EQ(std::isnan(lik[i * H]), !cases[i].kept);
        // A rejected row is flagged by NaN in its first value only; the next one keeps its -1.0.
        EXPECT_EQ(lik[i * H + 1], -1.0);
    }
    // Synthetic modes 1 to 4: 30 usable bases, for tumor and normal alike,
    // whatever min_clip_len, the mapping quality or the mark say.
    for (int mode : {1, 3, 4, 5}) {
        SCOPED_TRACE(mode);
        std::vector<ReadClip> syn = clips;
        // Index 7 is long enough for the synthetic modes but fails the ordinary screen on both
        // mapping quality and mark.
        syn.push_back(rs.add(rs.tumor, 0, 1, 30));
        // Index 8 is the reverse: 29 bases are too few for the synthetic modes, yet enough for a
        // normal read under the ordinary screen.
        syn.push_back(rs.add(rs.normal, 0, 0, 29));
        std::vector<int32_t> b(syn.size(), 0);
        std::vector<double> l(syn.size() * H, -1.0);
        TNhaplotyperNovoBase::Engine::prefilterReads(p, mode, 1, syn, b, l, H);
        for (size_t i = 0; i < syn.size(); ++i) {
            SCOPED_TRACE(i);
            const int32_t len = syn[i].readEnd - syn[i].readStart;
            // Mode 5 falls back to the ordinary screen, so the earlier expectations hold and, of
            // the two added reads, just the normal one is kept.
            const bool kept = mode == 5 ? (i < clips.size() ? cases[i].kept : i == clips.size() + 1)
                                        : len >= 30;
            EXPECT_EQ(b[i], kept ? 1 : 0);
            EXPECT_EQ(std::isnan(l[i * H]), !kept);
        }
    }
}

TEST(KaltrinEngine, ReadTraces)
{
    Reads rs;
    // The second clip is empty, so its base and quality columns are blank while the tabs remain.
    std::vector<ReadClip> clips = {rs.add(rs.tumor, 60, 1, 3, "t1"), rs.add(rs.normal, 7, 0, 0, "n1")};
    ScratchDir dir;
    FILE* out = fopen(dir.file("trace.txt").c_str(), "w");
    ASSERT_TRUE(out);
    TNhaplotyperNovoBase::Engine::dumpReads(out, clips, 1);
    fclose(out);
    // Bases and qualities of the usable range [2, 5); flags 0x10063 with the mark.
    EXPECT_EQ(readFile(dir.file("trace.txt")), "R0\tT\tt1\t1000\t60\t65635\tGTA\t55+\n"
                                               "R1\tN\tn1\t1000\t7\t99\t\t\n");
}

TEST(KaltrinEngine, AreaInfoPartsAppendedInShardOrderAndDeleted)
{
    ScratchDir dir;
    TextFileWriter area;
    ASSERT_TRUE(area.tryOpen(dir.file("area.txt")));
    area.write("#header\n");
    std::vector<std::string> parts;
    for (const char* text : {"a\t1\n", "", "b\t2\nb\t3\n"}) {
        parts.push_back(dir.file("part" + std::to_string(parts.size())));
        FILE* f = fopen(parts.back().c_str(), "w");
        ASSERT_TRUE(f);
        fputs(text, f);
        fclose(f);
    }
    // Iterates by copy because the merge clears the path it is given.
    for (std::string part : parts) {
        std::string bam;
        mergeCallerShardParts("Kaltrin", area, nullptr, part, bam, 0, part);
        EXPECT_EQ(part, "");
    }
    // A part that is gone: its path's system error, then the stage's message.
    std::string gone = dir.file("gone"), bam;
    try {
        mergeCallerShardParts("Kaltrin", area, nullptr, gone, bam, 0, gone);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Kaltrin: failed to open temp file");
    }
    // Committing after the failed merge shows that the error leaves the text gathered so far
    // intact.
    area.commit("Kaltrin");
    EXPECT_EQ(readFile(dir.file("area.txt")), "#header\na\t1\nb\t2\nb\t3\n");
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"area.txt"});
}

TEST(KaltrinEngine, OutputSizeSummary)
{
    ScratchDir dir;
    std::vector<std::string> text = {"Kaltrin", "--sv_solver", "--pre_output", "p", "--sv_data_tmp_output", "d",
                                     "--sv_mate_tmp_output", "m", dir.file("out.vcf.gz")};
    // These pointers lead into the strings of text, so text must not grow or change after this
    // point.
    std::vector<char*> argv;
    for (std::string& a : text)
        argv.push_back(a.data());
    AlgoContext ctx;
    Kaltrin k(ctx, (int)argv.size(), argv.data());
    RunSummary summary;
    k.reportStats(summary);
    EXPECT_EQ(summary["output file size"], std::vector<std::string>{"-1"});
    {
        FILE* f = fopen(dir.file("out.vcf.gz").c_str(), "w");
        fputs("12345", f);
        fclose(f);
    }
    // Reuses the same summary to show that a second report replaces the earlier "-1" rather than
    // adding a second value.
    k.reportStats(summary);
    EXPECT_EQ(summary["output file size"], std::vector<std::string>{"5"});
}

} // namespace
