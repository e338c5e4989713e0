// Alignment rescue of primer matching: a fragment with one end within the
// tolerance and a soft clip on the far side is matched by aligning the clip
// to that side's primer, and the insert bounds come from the alignment.
#include "readdata/filters/ReadLite.h"
#include "readdata/filters/TrimPrimer.h"
#include "readdata/filters/read_transform_test_util.h"
#include "readdata/reference/FAHandle.h"

#include <gtest/gtest.h>


using namespace transformtest;

namespace {

struct RescueFixture : AmpliconReference {
    RescueFixture() : AmpliconReference(11)
    {
        trim.setOptions(("amplicon_table=" + table + ",calc_stat=0").c_str());
        EXPECT_TRUE(trim.init(reference.get()));
        contigs = {{"chr1", 0, 3000}};
    }
    // Unpaired forward read at pos with the given CIGAR and bases.
    std::unique_ptr<BAMRead> read(int32_t pos, const std::string& cigar, const std::string& seq)
    {
        ReadSpec s;
        s.pos = pos;
        s.cigar = cigar;
        s.bases = seq;
        return makeRead(s);
    }
    TrimPrimer trim{"TrimPrimerReadTransform"};
    std::vector<Contig> contigs;
};

struct RescueCase {
    const char* what;
    int32_t pos;
    const char* cigar;
    int32_t from, to;    // reference bases of the read, before junk is spliced in
    int32_t junkFront;   // leading bases replaced by bases from elsewhere
    int advanced;
    bool matched;
    uint32_t insertStart, insertEnd;
    int startDistance, endDistance;
    int32_t qs, tail;
};

}  // namespace

TEST(TrimPrimerRescue, SoftClipAlignedToThePrimer)
{
    const RescueCase cases[] = {
        // The clip holds the left primer's last 10 bases and 5 insert bases:
        // the insert starts 5 bases before the read's first aligned base.
        {"left clip on the primer", 1025, "15S173M", 1010, 1198, 0, 1, true, 1020, 1180, 0, 2, 10, 18},
        {"left clip, rescue off", 1025, "15S173M", 1010, 1198, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"left clip not from the primer", 1025, "15S173M", 1010, 1198, 15, 1, false, 0, 0, 0, 0, 0, 0},
        {"clip of 3 bases", 1025, "3S173M", 1022, 1198, 0, 1, false, 0, 0, 0, 0, 0, 0},
        // The clip runs 10 bases of insert into the right primer's first 5.
        {"right clip on the primer", 1000, "170M15S", 1000, 1185, 0, 1, true, 1020, 1180, 0, 0, 20, 5},
        {"both ends far", 1025, "15S150M", 1010, 1175, 0, 1, false, 0, 0, 0, 0, 0, 0},
    };
    RescueFixture f;
    const std::string junk = randomBases(100, 99);
    for (const RescueCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string seq = f.bases.substr((size_t)c.from, (size_t)(c.to - c.from));
        seq.replace(0, (size_t)c.junkFront, junk.substr(0, (size_t)c.junkFront));
        std::unique_ptr<BAMRead> r = f.read(c.pos, c.cigar, seq);
        ReadLiteOnBam view(&f.contigs, &r->bam);
        f.trim.currentContig = "chr1";
        f.trim.rescue = {};
        const Amplicon* a = f.trim.findAmpliconWithRescue(view, view.position(), view.end(), 3, c.advanced);
        ASSERT_EQ(a != nullptr, c.matched);
        if (!a)
            continue;
        EXPECT_EQ(f.trim.rescue.amplicon, a);
        EXPECT_EQ(f.trim.rescue.insert_start, c.insertStart);
        EXPECT_EQ(f.trim.rescue.insert_end, c.insertEnd);
        EXPECT_EQ(f.trim.rescue.start_distance, c.startDistance);
        EXPECT_EQ(f.trim.rescue.end_distance, c.endDistance);
        int32_t front = 0, back = 0, qs = -1, tail = -1;
        view.softClips(front, back);
        f.trim.primerWindow(r->cigar, r->n_cigar_op, r->pos, front, r->len, *a, 3, qs, tail);
        EXPECT_EQ(qs, c.qs);
        EXPECT_EQ(tail, c.tail);
    }
}

TEST(TrimPrimerRescue, TraceShowsTheAlignment)
{
    RescueFixture f;
    std::unique_ptr<BAMRead> r = f.read(1025, "15S173M", f.bases.substr(1010, 188));
    ReadLiteOnBam view(&f.contigs, &r->bam);
    f.trim.currentContig = "chr1";
    TrimPrimer::debugRescue = 1;
    testing::internal::CaptureStderr();
    const Amplicon* a = f.trim.findAmpliconWithRescue(view, view.position(), view.end(), 3, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    TrimPrimer::debugRescue = 0;
    ASSERT_NE(a, nullptr);
    const std::string clip = f.bases.substr(1010, 15), primer = f.bases.substr(1000, 20);
    EXPECT_EQ(err, "L 25\tr1 new cigar 10S10M wr1 0 match len 10\n" + std::string(10, ' ') + clip + "\n" + primer +
                       "\n");
}
