// Trimming a record to a stretch of its bases: soft clips keep the bases,
// hard clips drop them with the matching BI, BD and OQ characters, the
// position moves past the clipped reference, stale NM and MD go, and a
// record with nothing left aligned becomes unmapped at its position.
#include "readdata/filters/BamTrim.h"
#include "readdata/filters/read_transform_test_util.h"

#include <gtest/gtest.h>

using namespace transformtest;

namespace {

std::string cigarOf(const variant::bam1_t* b)
{
    return cigarToString(variant::bam1_cigar(b), b->core.n_cigar_op);
}

// The length comes from the record itself, so after a hard clip the string holds only the bases
// that are left.
std::string basesOfRecord(const variant::bam1_t* b)
{
    std::string s((size_t)b->core.l_seq, 'N');
    variant::bam1_seq_unpack(s.size(), variant::bam1_seq(b), s.data(), false);
    return s;
}

// A missing tag gives a null pointer, from which a std::string must not be built, so it is turned
// into a visible marker.
std::string textTag(const variant::bam1_t* b, const char* tag)
{
    const char* t = variant::bam1_aux_to_string(variant::bam1_aux_find(b, tag));
    return t ? t : "(none)";
}

}  // namespace

TEST(BamTrim, ClipsToTheKeptStretch)
{
    std::string bases, quals;
    for (int i = 0; i < 150; ++i) {
        bases += "ACGT"[i % 4];
        // The qualities repeat every 40 characters and the bases every 4. A cut at 20 therefore
        // shows up in the quality strings even where the bases look the same.
        quals += (char)('!' + i % 40);
    }
    // The kept stretch is [qs, qe) in read bases, with soft-clipped ones counted. Mode 1 clips
    // softly, mode 2 clips hard and mode 0 leaves the record alone.
    struct Case {
        std::string cigar;
        int qs, qe, mode;
        std::string wantCigar;
        int32_t wantPos;
        int wantLength;   // bases left in the record
    };
    // Reads start at 100. Cutting 20 bases from 10M2D140M removes 10M, the deletion and 10 more
    // aligned bases, so the position moves by 10 + 2 + 10 to 122. With 5S145M only 15 of the 20
    // are aligned, giving 115. Cutting 55 from 50M10I90M moves it by 50, as inserted bases take no
    // reference.
    const std::vector<Case> cases = {
        {"10M2D140M", 20, 150, 1, "20S130M", 122, 150},
        {"10M2D140M", 20, 150, 2, "20H130M", 122, 130},
        {"10M2D140M", 0, 140, 1, "10M2D130M10S", 100, 150},
        {"10M2D140M", 5, 145, 2, "5H5M2D135M5H", 105, 140},
        {"5S145M", 20, 150, 1, "20S130M", 115, 150},          // the old clip grows
        {"5S135M10S", 3, 150, 1, "5S135M10S", 100, 150},       // inside existing clips
        {"50M10I90M", 55, 150, 1, "55S5I90M", 150, 150},
        {"150M", 0, 150, 1, "150M", 100, 150},                 // whole read: unchanged
        {"150M", 20, 150, 0, "150M", 100, 150},                // mode 0: unchanged
    };
    for (const Case& c : cases) {
        ReadSpec s;
        s.cigar = c.cigar;
        s.bases = bases;
        s.quals.assign(quals.begin(), quals.end());
        // The record stores plain quality values, while the BI, BD and OQ tags keep the text form,
        // which is 33 higher.
        for (uint8_t& q : s.quals)
            q = (uint8_t)(q - 33);
        s.aux.text("BI", quals).text("BD", quals).text("OQ", quals).integer("NM", 3).text("MD", "10^AC140").integer(
            "XX", 9);
        std::unique_ptr<BAMRead> read = makeRead(s);
        variant::bam1_t* b = &read->bam;
        EXPECT_TRUE(bam1_trim(b, c.qs, c.qe, c.mode)) << c.cigar;
        EXPECT_EQ(cigarOf(b), c.wantCigar) << c.cigar << " " << c.qs << "-" << c.qe;
        EXPECT_EQ(b->core.pos, c.wantPos) << c.cigar;
        ASSERT_EQ(b->core.l_seq, c.wantLength) << c.cigar;
        // NM and MD go whenever a shorter stretch is asked for, even for 5S135M10S from 3, where
        // the cut falls inside the old clip and the CIGAR stays the same.
        const bool changed = c.mode != 0 && c.qe - c.qs != 150;
        // Only a hard clip shifts the stored bases: keeping 5 to 145 leaves 140 characters from
        // offset 5. A soft clip leaves them starting at 0.
        const size_t from = c.mode == 2 ? (size_t)c.qs : 0;
        EXPECT_EQ(basesOfRecord(b), bases.substr(from, (size_t)c.wantLength)) << c.cigar;
        EXPECT_EQ(textTag(b, "BI"), quals.substr(from, (size_t)c.wantLength)) << c.cigar;
        EXPECT_EQ(textTag(b, "OQ"), quals.substr(from, (size_t)c.wantLength)) << c.cigar;
        EXPECT_EQ(variant::bam1_aux_find(b, "NM") == nullptr, changed) << c.cigar;
        EXPECT_EQ(variant::bam1_aux_find(b, "MD") == nullptr, changed) << c.cigar;
        // XX was added after NM and MD, so it must survive their removal.
        EXPECT_EQ(variant::bam1_aux_to_int(variant::bam1_aux_find(b, "XX")), 9);
        EXPECT_EQ(variant::bam1_qual(b)[0], (uint8_t)(quals[from] - 33)) << c.cigar;
        // The end must follow the new position and CIGAR: 122 plus 130 reference bases is 252 in
        // the first case.
        EXPECT_EQ(variant::bam1_end(b), (uint32_t)c.wantPos + variant::cigar_ref_length(
                                                                   variant::bam1_cigar(b), b->core.n_cigar_op));
    }
}

TEST(BamTrim, NothingAlignedLeftUnmaps)
{
    struct Case {
        std::string cigar;
        int qs, qe, mode;
        bool result;
    };
    // With nothing aligned, the result depends on the mode: true for a soft clip, false for a hard
    // one. The record is changed to unmapped either way.
    const std::vector<Case> cases = {
        {"10M", 4, 4, 1, true},
        {"10M", 4, 4, 2, false},
        {"5S5M", 0, 5, 1, true},    // only the soft clip kept
        {"5S5M", 0, 5, 2, false},
    };
    for (const Case& c : cases) {
        ReadSpec s;
        s.cigar = c.cigar;
        s.flag = 0x1 | 0x2 | 0x20;
        std::unique_ptr<BAMRead> read = makeRead(s);
        variant::bam1_t* b = &read->bam;
        EXPECT_EQ(bam1_trim(b, c.qs, c.qe, c.mode), c.result) << c.cigar;
        // Mapped in proper pair (0x2) is cleared and unmapped (0x4) is set, while the paired and
        // mate strand bits stay.
        EXPECT_EQ(b->core.flag, 0x1 | 0x4 | 0x20) << c.cigar;
        EXPECT_EQ(b->core.n_cigar_op, 0) << c.cigar;
        EXPECT_EQ(b->core.qual, 0) << c.cigar;
        EXPECT_EQ(b->core.pos, 100) << c.cigar;
        // The bases stay whole even in mode 2, where a hard clip would otherwise have dropped
        // them.
        EXPECT_EQ(basesOfRecord(b), s.bases) << c.cigar;
        // Without a CIGAR the record counts as one base long, so it ends at 101. The bin for [100,
        // 101) is the first of the smallest BAM bins, 4681.
        EXPECT_EQ(b->cached_end, 101u);
        EXPECT_EQ(b->core.bin, 4681);
    }
}
