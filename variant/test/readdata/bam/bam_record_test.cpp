// The raw record's free functions: lengths and ends, marks, flag text, bases,
// aux editing and formatting, order, back-step removal.
#include "readdata/bam/bam1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace variant;

namespace {

// Pairs bam1_init with bam1_destroy, so a record is released even when a failed ASSERT leaves the
// test early.
struct RecordDeleter {
    void operator()(bam1_t* b) const { bam1_destroy(b); }
};
using RecordPtr = std::unique_ptr<bam1_t, RecordDeleter>;

// Packs CIGAR text into BAM words: the length in the upper 28 bits, the letter's index in
// kCigarLetters in the low four. Each letter must occur in that table. "5M" gives 5 << 4 | 0 = 80,
// and an empty text gives no words.
std::vector<uint32_t> parseCigar(const std::string& text)
{
    std::vector<uint32_t> ops;
    uint32_t len = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            len = len * 10 + (uint32_t)(c - '0');
            continue;
        }
        const char* at = std::strchr(kCigarLetters, c);
        ops.push_back(len << 4 | (uint32_t)(at - kCigarLetters));
        // Without the reset the digits would run on, and "5M2B" would give the B a length of 52.
        len = 0;
    }
    return ops;
}

// Builds a record on contig 0 without a mate. The end handed to bam1_build is pos + 1 whatever the
// CIGAR says, and the bases are not matched against the CIGAR, so tests can build records whose
// parts disagree.
RecordPtr makeRecord(const std::string& cigar, int32_t pos, const std::string& bases, uint16_t flag = 0,
                     uint8_t qual = 60, const std::string& aux = "", const char* name = "r1",
                     const std::vector<uint8_t>& quals = {})
{
    RecordPtr b(bam1_init());
    std::vector<uint32_t> ops = parseCigar(cigar);
    int r = bam1_build(b.get(), name, std::strlen(name), flag, 0, pos, (uint32_t)pos + 1, qual,
                       (uint16_t)ops.size(), ops.data(), -1, -1, 0, (int32_t)bases.size(), bases.c_str(),
                       quals.empty() ? nullptr : quals.data(), (int32_t)aux.size(), (const uint8_t*)aux.data());
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(r, 0);
    return b;
}

// The explicit length keeps the NULs inside text and binary values, which a C string would stop
// at.
std::string auxBytes(const bam1_t* b) { return std::string((const char*)bam1_aux(b), (size_t)b->aux_len); }

// Takes a pointer to the tag's two-letter name. A negative result is clamped to zero, so a tag
// that can't be formatted compares as the empty string.
std::string formatTag(const uint8_t* tag)
{
    char buf[128];
    int n = bam1_aux_format(buf, sizeof buf, tag);
    return std::string(buf, (size_t)std::max(n, 0));
}

}  // namespace

// A 'B' counts read bases backward, and deletions it crosses are undone too: 4M2D3M4B5M at 0
// reaches 9, goes back over 3M, 2D and one base of the 4M to 3, and ends at 8. A step longer than
// the bases before it returns to pos (5M6B5M at 50 ends at 55), and a trailing one is ignored.
TEST(BamRecord, AlignmentEndAndLengths)
{
    struct Case {
        const char* cigar;
        int32_t pos;
        uint32_t end;
    } cases[] = {
        {"5M2B5M", 100, 108}, {"10M", 0, 10},      {"3S5M", 0, 5},      {"5M5D5M", 10, 25},
        {"5M3N5M2I", 7, 20},  {"5M2B", 100, 105},  {"2B5M", 100, 105},  {"5M6B5M", 50, 55},
        {"4M2D3M4B5M", 0, 8}, {"5H5S", 3, 3},
    };
    for (const Case& c : cases) {
        // The sequence gets exactly the length the CIGAR consumes, so that the records are
        // consistent and only the end is under test.
        RecordPtr b = makeRecord(c.cigar, c.pos, std::string(cigar_query_length(parseCigar(c.cigar).data(),
                                                                                 (uint32_t)parseCigar(c.cigar).size()),
                                                             'A'));
        EXPECT_EQ(bam1_calc_end(b.get()), c.end) << c.cigar;
    }
    std::vector<uint32_t> ops = parseCigar("3S5M");
    EXPECT_EQ(cigar_query_length(ops.data(), 2), 8u);
    EXPECT_EQ(cigar_ref_length(ops.data(), 2), 5u);

    // No CIGAR: the calculated end is pos, the end every reader uses pos + 1.
    RecordPtr none = makeRecord("", 100, "ACGT");
    EXPECT_EQ(bam1_calc_end(none.get()), 100u);
    EXPECT_EQ(bam1_end(none.get()), 101u);
}

// The finest bins span 16 kb and start at 4681. The range 16383 to 16385 crosses a 16 kb border
// and so falls to the 128 kb level, which starts at 585. Position 1 << 26 lies in fine bin number
// 1 << 12.
TEST(BamRecord, BinsAndTemplateLength)
{
    EXPECT_EQ(reg2bin(0, 1), 4681u);
    EXPECT_EQ(reg2bin(16383, 16385), 585u);
    EXPECT_EQ(reg2bin(0, 1u << 29), 0u);
    EXPECT_EQ(reg2bin(1u << 26, (1u << 26) + 100), 4681u + (1u << 12));
    // Forward read at 100, reverse mate ending at 300 (5' end 299).
    EXPECT_EQ(calc_isize(0, 0, 100, 150, 0, 0x10, 250, 300), 200);
    // The difference of the 5' ends is widened by one away from zero: 299 - 100 + 1 = 200 from the
    // forward read, 100 - 299 - 1 = -200 from its mate.
    EXPECT_EQ(calc_isize(0, 0x10, 250, 300, 0, 0, 100, 150), -200);
    EXPECT_EQ(calc_isize(0, 0, 100, 150, 1, 0x10, 250, 300), 0);
    EXPECT_EQ(calc_isize(0, 4, 100, 150, 0, 0x10, 250, 300), 0);
    // Equal 5' ends give 0, not 1 or -1, as there is no direction to widen in.
    EXPECT_EQ(calc_isize(0, 0, 100, 150, 0, 0, 100, 150), 0);

    // These flags already agree: read 1 is unmapped and reverse, and read 2 says so of its mate.
    // The call must leave both alone.
    uint32_t f1 = 0x4 | 0x10, f2 = 0x8 | 0x20;
    bam_fix_mate_flags(&f1, &f2);
    EXPECT_EQ(f1, 0x4u | 0x10u);
    EXPECT_EQ(f2, 0x8u | 0x20u);
    // Read 2 is mapped and reverse, so read 1 loses the stale 0x8 and keeps 0x20. Read 1 is mapped
    // and forward, so read 2 gains nothing.
    f1 = 0x8 | 0x20;
    f2 = 0x10;
    bam_fix_mate_flags(&f1, &f2);
    EXPECT_EQ(f1, 0x20u);
    EXPECT_EQ(f2, 0x10u);
}

// The expected values are bit sets, since one CIGAR can fail several checks. MALFORMED means that
// the query length differs from l_seq. Hard clips don't count towards it, so 5H5S10M fits 15
// bases. 5S5I is well formed but covers no reference, which gives ZERO_REF alone.
TEST(BamRecord, CigarClassificationAndMarks)
{
    struct Case {
        const char* cigar;
        int l_seq;
        int expected;
    } cases[] = {
        {"10M5I5D10M", 25, BAD},
        {"5S10M5S", 20, 0},
        {"5H5S10M", 15, 0},
        {"10M5S10M", 25, BAD},
        {"10M", 11, MALFORMED},
        {"", 0, BAD | ZERO_REF},
        {"", 4, BAD | ZERO_REF | MALFORMED},
        {"5M3N5M", 10, HAS_N},
        {"5S5I", 10, ZERO_REF},
        {"5S5H", 5, BAD | ZERO_REF},
        {"5M0M5M", 10, BAD},
        {"5D5M", 5, BAD},
        {"5M2P5M", 10, 0},
        {"5M2P", 5, BAD},
    };
    for (const Case& c : cases) {
        // The sequence length comes from the case and not from the CIGAR, which is how 10M meets
        // 11 bases.
        RecordPtr b = makeRecord(c.cigar, 10, std::string((size_t)c.l_seq, 'C'));
        EXPECT_EQ(checkCigar(b.get(), bam1_cigar(b.get())), c.expected) << c.cigar;
    }

    // Mapping quality 255 stands for "not available" in BAM, so it gets a mark of its own, apart
    // from quality 0.
    RecordPtr noQual = makeRecord("10M", 5, std::string(10, 'A'), 0, 255);
    EXPECT_EQ(computeReadMarks(noQual.get()), MARK_NOMAPQUAL);
    RecordPtr zeroQual = makeRecord("10M3N", 5, std::string(10, 'A'), 0, 0);
    EXPECT_EQ(computeReadMarks(zeroQual.get()), MARK_ZEROMAPQUAL | MARK_NCIGAR);
    // Unmapped with bases: only mate and quality marks.
    RecordPtr unmapped = makeRecord("10M5S10M", 5, std::string(3, 'A'), 0x1 | 0x4, 0);
    // Only the mate's contig is set; its position stays -1 from makeRecord. The CIGAR has a clip
    // in the middle and wants 25 bases against 3, yet flag 0x4 keeps it out of the marks.
    unmapped->core.mtid = 3;
    EXPECT_EQ(computeReadMarks(unmapped.get()), MARK_BADMATE | MARK_ZEROMAPQUAL);
    RecordPtr noBases = makeRecord("", 5, "", 0x4, 20);
    EXPECT_EQ(computeReadMarks(noBases.get()), MARK_MALFORMED_NCIGAR);
    // checkCigar reports MALFORMED as well for an empty CIGAR with bases, but the marks expected
    // here carry only the bad CIGAR and the zero reference length.
    RecordPtr mappedNoCigar = makeRecord("", 5, "ACG", 0, 20);
    EXPECT_EQ(computeReadMarks(mappedNoCigar.get()), MARK_BADCIGAR | MARK_ZEROREFLEN);
}

// One character per bit, highest first, with '-' for a clear bit. Flags within 12 bits give 12
// characters, and a higher bit switches to 23: 0x10000 is bit 16, so its 'b' stands at index 22 -
// 16 = 6. Bit 23 has no letter but still selects the long form.
TEST(BamRecord, FlagText)
{
    struct Case {
        uint32_t flag;
        const char* text;
    } cases[] = {
        {0x63, "-----1R---Pp"},
        {0x63 | 0x10000, "------b---------1R---Pp"},
        {0, "------------"},
        {0xfff, "Sdqs21RrUuPp"},
        {0x7f0000, "zNC0nMb----------------"},
        {0x800000, "-----------------------"},
    };
    for (const Case& c : cases) {
        // Room for the long form's 23 characters and the NUL.
        char buf[24];
        bam_flag_to_text(c.flag, buf);
        EXPECT_STREQ(buf, c.text) << std::hex << c.flag;
    }
}

TEST(BamRecord, BasePacking)
{
    // Filled with a pattern to show that the unused low half of the last byte is cleared: five
    // bases end in 0xF0, not 0xFA. The first base of a pair takes the high half, so A (1) and C
    // (2) give 0x12.
    uint8_t out[3] = {0xaa, 0xaa, 0xaa};
    bam1_seq_pack(5, out, "ACGTN", false);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x48);
    EXPECT_EQ(out[2], 0xF0);
    bam1_seq_pack(4, out, "AACG", true);
    EXPECT_EQ(out[0], 0x24);  // C, G
    EXPECT_EQ(out[1], 0x88);  // T, T
    // Zero filled, so the four unpacked letters are followed by a NUL for EXPECT_STREQ.
    char text[8] = {};
    bam1_seq_unpack(4, out, text, false);
    EXPECT_STREQ(text, "CGTT");
    bam1_seq_unpack(4, out, text, true);
    EXPECT_STREQ(text, "AACG");
    // Lower case and every IUPAC letter; anything else is N.
    const std::string all = "=ACMGRSVTWYHKDBNacmgrsvtwyhkdbnxX.-";
    // Two bases share a byte and the division rounds up: 35 letters need 18 bytes.
    std::vector<uint8_t> packed((all.size() + 1) / 2);
    bam1_seq_pack(all.size(), packed.data(), all.c_str(), false);
    std::string back(all.size(), ' ');
    bam1_seq_unpack(all.size(), packed.data(), back.data(), false);
    EXPECT_EQ(back, "=ACMGRSVTWYHKDBNACMGRSVTWYHKDBNNNNN");
    // Reverse complemented, at odd and even lengths: each code is the
    // complement of its letter read forward, from the other end.
    const std::string letters = "=ACMGRSVTWYHKDBN", complements = "=TGKCYSBAWRDMHVN";
    // With 35 bases the reverse walk starts in the high half of a byte, with 34 in the low half. A
    // complement's code is the base's four bits in reverse order, as A (0001) and T (1000), or M
    // (0011) and K (1100).
    for (size_t n : {all.size(), all.size() - 1}) {
        std::string forward(n, ' '), reverse(n, ' '), expected;
        bam1_seq_unpack(n, packed.data(), forward.data(), false);
        bam1_seq_unpack(n, packed.data(), reverse.data(), true);
        // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0
        // without wrapping.
        for (size_t i = n; i-- > 0;)
            expected += complements[letters.find(forward[i])];
        EXPECT_EQ(reverse, expected) << n;
    }
    // Complement letters: reverse-complementing twice is the identity.
    std::string rc(16, ' '), twice(16, ' ');
    std::vector<uint8_t> p(8), q(8);
    bam1_seq_pack(16, p.data(), "=ACMGRSVTWYHKDBN", true);
    bam1_seq_unpack(16, p.data(), rc.data(), false);
    EXPECT_EQ(rc, "NVHMDRWABSYCKGT=");
    bam1_seq_pack(16, q.data(), rc.c_str(), true);
    bam1_seq_unpack(16, q.data(), twice.data(), false);
    EXPECT_EQ(twice, "=ACMGRSVTWYHKDBN");
}

TEST(BamRecord, AuxEditing)
{
    // The literals hold NULs, so each is given its length; otherwise the string would stop at the
    // first one and lose the text's terminator.
    std::string aux = std::string("XAZab\0", 6) + std::string("NMC\x05", 4) + std::string("XBZlast\0", 8);
    RecordPtr b = makeRecord("4M", 0, "ACGT", 0, 60, aux);
    ASSERT_TRUE(bam_aux_valid(bam1_aux(b.get()), (size_t)b->aux_len));

    // A longer text moves the following tags, which stay intact.
    const char longer[] = "abcdefghij";
    // The length of a 'Z' value includes its NUL, which sizeof counts: 11 bytes for ten letters.
    ASSERT_TRUE(bam1_aux_set(b.get(), "XA", 'Z', sizeof longer, longer));
    EXPECT_STREQ(bam1_aux_to_string(bam1_aux_find(b.get(), "XA")), "abcdefghij");
    EXPECT_EQ(bam1_aux_to_int(bam1_aux_find(b.get(), "NM")), 5);
    EXPECT_STREQ(bam1_aux_to_string(bam1_aux_find(b.get(), "XB")), "last");
    // Name with NUL 3, one CIGAR word 4, four packed bases 2, qualities 4, then the aux data.
    // data_len and aux_len must change together.
    EXPECT_EQ(b->data_len, 3 + 4 + 2 + 4 + b->aux_len);
    // A shorter value of another type.
    uint8_t one = 7;
    ASSERT_TRUE(bam1_aux_set(b.get(), "XA", 'C', 1, &one));
    EXPECT_EQ(bam1_aux_to_int(bam1_aux_find(b.get(), "XA")), 7);
    EXPECT_STREQ(bam1_aux_to_string(bam1_aux_find(b.get(), "XB")), "last");
    // An absent tag is appended.
    int32_t v = -3;
    ASSERT_TRUE(bam1_aux_set(b.get(), "XC", 'i', 4, &v));
    std::vector<uint8_t*> tags;
    bam1_aux_list(b.get(), tags);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(std::string((char*)tags[3], 2), "XC");
    // The listed pointers are at the tag's name, while bam1_aux_find returns the type byte that
    // the value readers expect, hence the + 2.
    EXPECT_EQ(bam1_aux_to_int(tags[3] + 2), -3);
    // Removing keeps what follows.
    bam1_aux_remove(b.get(), bam1_aux_find(b.get(), "NM"));
    EXPECT_EQ(bam1_aux_find(b.get(), "NM"), nullptr);
    EXPECT_STREQ(bam1_aux_to_string(bam1_aux_find(b.get(), "XB")), "last");
    EXPECT_EQ(bam1_aux_to_int(bam1_aux_find(b.get(), "XC")), -3);
    EXPECT_TRUE(bam_aux_valid(bam1_aux(b.get()), (size_t)b->aux_len));

    std::string pg = std::string("PGZbwa\0", 7) + std::string("RGZg1\0", 6);
    RecordPtr withPg = makeRecord("4M", 0, "ACGT", 0, 60, pg);
    bam1_remove_pg(withPg.get());
    EXPECT_EQ(auxBytes(withPg.get()), std::string("RGZg1\0", 6));
    // A second call finds no PG tag and must leave the remaining bytes alone.
    bam1_remove_pg(withPg.get());
    EXPECT_EQ(auxBytes(withPg.get()), std::string("RGZg1\0", 6));
}

TEST(BamRecord, AuxFormatAndValues)
{
    auto tag = [](const std::string& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); };
    // Values are little-endian. The bytes 00 28 6b ee are 4000000000 as 'I' and 4000000000 - 2^32
    // = -294967296 as 'i'. Integer types of every width print as 'i', arrays as "-", and an
    // unknown type gives no text.
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {std::string("XII") + std::string("\x00\x28\x6b\xee", 4), "XI:i:4000000000"},
        {std::string("Xii") + std::string("\x00\x28\x6b\xee", 4), "Xi:i:-294967296"},
        {std::string("XcC\xff", 4), "Xc:i:255"},
        {std::string("Xcc\xff", 4), "Xc:i:-1"},
        {std::string("XsS\xff\xff", 5), "Xs:i:65535"},
        {std::string("Xss\xfe\xff", 5), "Xs:i:-2"},
        {std::string("XAAq", 4), "XA:A:q"},
        {std::string("XZZhello\0", 9), "XZ:Z:hello"},
        {std::string("XHH1AE3\0", 8), "XH:H:1AE3"},
        {std::string("XBBc\x02\x00\x00\x00\x01\x02", 10), "XB:B:-"},
        {std::string("Xff\x00\x00\xc0\x3f", 7), "Xf:f:1.500000"},
        {std::string("Xdd\x00\x00\x00\x00\x00\x00\x04\xc0", 11), "Xd:d:-2.500000"},
        {std::string("Xqq\x01", 4), ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> t = tag(c.bytes);
        // The formatter is told the size of its output but not of the tag, so each case must hold
        // a whole tag, including a text's NUL.
        EXPECT_EQ(formatTag(t.data()), c.text) << c.text;
    }
    std::vector<uint8_t> a = tag("XAAq");
    EXPECT_EQ(bam1_aux_to_char(a.data() + 2), 'q');
    // A value of another type reads as 0, like a null pointer, so the result alone can't tell a
    // missing number from a stored zero. The text reader returns null instead.
    EXPECT_EQ(bam1_aux_to_int(a.data() + 2), 0);
    EXPECT_EQ(bam1_aux_to_int(nullptr), 0);
    EXPECT_EQ(bam1_aux_to_string(a.data() + 2), nullptr);
}

TEST(BamRecord, AuxValidation)
{
    // An array needs 8 bytes of head plus count times element size: two 's' values make 8 + 4 =
    // 12. A count of 0x7fffffff times four would overflow 32 bits, so it must not wrap round to a
    // size that seems to fit.
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {std::string("XZZab\0", 6), true},
        {"XZZab", false},                                   // text without its NUL
        {std::string("XII\x01\x02\x03", 6), false},        // value cut short
        {"XI", false},                                      // tag head cut short
        {std::string("XBBs\x02\x00\x00\x00\x01\x00\x02\x00", 12), true},
        {std::string("XBBs\x03\x00\x00\x00\x01\x00\x02\x00", 12), false},  // count x size too large
        {std::string("XBBi\xff\xff\xff\x7f", 8), false},                   // huge count
        {std::string("XBBi\xff\xff\xff\xff", 8), false},                   // negative count
        {std::string("XQQ\x01", 4), false},                                // unknown type
        {std::string("XFF\x00\x00\x00\x00", 7), true},                     // 'F' sized like 'f'
    };
    // std::string keeps a NUL behind its data, so only the size passed here makes "XZZab" an
    // unterminated text.
    for (const Case& c : cases)
        EXPECT_EQ(bam_aux_valid((const uint8_t*)c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
}

// Two characters go from the front and one from the back of BI and BD: "abcdef" becomes "cde", and
// "xy", shorter than the three to remove, becomes empty. The other tags are kept in their order.
TEST(BamRecord, ClipBiBd)
{
    std::string aux = std::string("NMC\x01", 4) + std::string("BIZabcdef\0", 10) + std::string("XXZkeep\0", 8) +
                      std::string("BDZxy\0", 6);
    int32_t outLength = -1;
    uint8_t* out = bam1_aux_clip_bibd((uint8_t*)aux.data(), (int32_t)aux.size(), &outLength, 2, 1);
    // A new buffer belongs to the caller and is released with free. This must be fatal, since the
    // call may also return its input, and freeing the string's own storage would be undefined.
    ASSERT_NE(out, (uint8_t*)aux.data());
    std::string clipped((char*)out, (size_t)outLength);
    std::free(out);
    EXPECT_EQ(clipped, std::string("NMC\x01", 4) + std::string("BIZcde\0", 7) + std::string("XXZkeep\0", 8) +
                           std::string("BDZ\0", 4));
    std::string plain = std::string("NMC\x01", 4);
    // With neither tag present the input pointer comes back and the length is not written; the -1
    // makes that visible.
    outLength = -1;
    EXPECT_EQ(bam1_aux_clip_bibd((uint8_t*)plain.data(), 4, &outLength, 2, 1), (uint8_t*)plain.data());
    EXPECT_EQ(outLength, -1);
}

TEST(BamRecord, StorageCloneAssign)
{
    RecordPtr b = makeRecord("4M", 10, "ACGT", 0, 60, std::string("XZZab\0", 6));
    EXPECT_EQ(b->m_data, 32);  // the growth rule: next power of two of 3 + 4 + 2 + 4 + 6
    EXPECT_EQ(b->data_len, 19);
    // makeRecord passes pos + 1 as the end, so the bin is that of one base at 10.
    EXPECT_EQ(b->core.bin, reg2bin(10, 11));
    EXPECT_EQ(bam1_qual(b.get())[0], 0xff);
    // Set by hand to tell the two copies apart: a clone starts with an empty cache and a buffer of
    // exactly data_len bytes, while an assignment carries the cached end over.
    b->cached_end = 14;
    RecordPtr c(bam1_clone(b.get()));
    EXPECT_EQ(c->m_data, 19);
    EXPECT_EQ(c->cached_end, 0u);
    EXPECT_EQ(bam1_compare(b.get(), c.get(), 2, false), 0);
    RecordPtr d = makeRecord("", 0, "");
    ASSERT_TRUE(bam1_assign(d.get(), b.get()));
    EXPECT_EQ(d->cached_end, 14u);
    EXPECT_EQ(bam1_compare(b.get(), d.get(), 4, false), 0);
}

// Replacing the CIGAR moves the bases, qualities and aux data behind it,
// growing the buffer to the next power of two or shrinking the length.
TEST(BamRecord, SetCigar)
{
    RecordPtr b = makeRecord("4M", 10, "ACGT", 0, 60, std::string("XZZab\0", 6));
    const std::string aux = auxBytes(b.get());
    const std::vector<uint32_t> longer = parseCigar("1S1M1I1M"), shorter = parseCigar("4M");
    ASSERT_TRUE(bam1_set_cigar(b.get(), longer.data(), (uint32_t)longer.size()));
    EXPECT_EQ(b->core.n_cigar_op, 4);
    // Going from one operation to four adds three words, 12 bytes. The 31 bytes still fit the
    // buffer of 32, so m_data stays.
    EXPECT_EQ(b->data_len, 19 + 12);
    EXPECT_EQ(b->m_data, 32);
    // The three-byte name puts the CIGAR at offset 3 of the data, where its words are not aligned,
    // so they are read through bam1_cigar_word.
    EXPECT_EQ(bam1_cigar_word(bam1_cigar(b.get()), 2), longer[2]);
    char bases[4];
    bam1_seq_unpack(4, bam1_seq(b.get()), bases, false);
    EXPECT_EQ(std::string(bases, 4), "ACGT");
    EXPECT_EQ(auxBytes(b.get()), aux);
    ASSERT_TRUE(bam1_set_cigar(b.get(), shorter.data(), (uint32_t)shorter.size()));
    EXPECT_EQ(b->data_len, 19);
    EXPECT_EQ(auxBytes(b.get()), aux);
    // 65536 operations are one more than a 16-bit count can hold; cut down, the count would be 0.
    // The call must refuse and keep the old CIGAR.
    std::vector<uint32_t> tooMany(0x10000, 1u << 4);
    EXPECT_FALSE(bam1_set_cigar(b.get(), tooMany.data(), (uint32_t)tooMany.size()));
    EXPECT_EQ(b->core.n_cigar_op, 1);
}

TEST(BamRecord, Order)
{
    RecordPtr a = makeRecord("4M", 100, "ACGT", 0, 60, "", "a");
    RecordPtr b = makeRecord("4M", 100, "ACGT", 0, 60, "", "a");
    EXPECT_EQ(bam1_core_compare(a.get(), b.get(), false), 0);
    // Unmapped (tid -1) after every contig.
    b->core.tid = -1;
    EXPECT_LT(bam1_core_compare(a.get(), b.get(), false), 0);
    // With skip_tid, different contigs compare by strand, name and so on.
    b->core.tid = 5;
    b->core.flag = 0x10;
    EXPECT_LT(bam1_core_compare(a.get(), b.get(), true), 0);
    EXPECT_GT(bam1_core_compare(b.get(), a.get(), true), 0);
    // With the strand equal again the records tie although their contigs are 0 and 5, which shows
    // that skip_tid really leaves the contig out.
    b->core.flag = 0;
    EXPECT_EQ(bam1_core_compare(a.get(), b.get(), true), 0);
    b->core.pos = 99;
    EXPECT_GT(bam1_core_compare(a.get(), b.get(), true), 0);

    // Deeper levels: bases, aux bytes, tag sets in name order.
    RecordPtr x = makeRecord("4M", 1, "ACGT", 0, 60, std::string("XAC\x01", 4) + std::string("XBZq\0", 5));
    // Same tags in the other order: equal at level 1, which stops before the aux data, different
    // at level 2, which compares raw bytes, and equal again at level 4.
    RecordPtr y = makeRecord("4M", 1, "ACGT", 0, 60, std::string("XBZq\0", 5) + std::string("XAC\x01", 4));
    EXPECT_EQ(bam1_compare(x.get(), y.get(), 1, false), 0);
    EXPECT_NE(bam1_compare(x.get(), y.get(), 2, false), 0);
    EXPECT_EQ(bam1_compare(x.get(), y.get(), 4, false), 0);
    // XA is 1 here too, stored as 's' instead of 'C'. Level 4 compares the values, so XB decides.
    RecordPtr z = makeRecord("4M", 1, "ACGT", 0, 60, std::string("XBZr\0", 5) + std::string("XAs\x01\x00", 5));
    EXPECT_LT(bam1_compare(x.get(), z.get(), 4, false), 0);  // same integer value, text "q" < "r"
    RecordPtr w = makeRecord("4M", 1, "ACGA", 0, 60);
    EXPECT_GT(bam1_compare(x.get(), w.get(), 1, false), 0);
}

TEST(BamRecord, BackStepRemoval)
{
    // 5M 2B 5M: the two overlapping bases merge, the CIGAR becomes 8M.
    std::vector<uint8_t> q = {10, 10, 10, 30, 5, 20, 10, 10, 10, 10};
    // The second 5M starts two bases back, so its G and A meet the T and A at positions 3 and 4.
    // The base of higher quality wins. A mismatch leaves the difference of the qualities, 30 - 20
    // = 10, and a match the larger one, max(5, 10) = 10.
    RecordPtr b = makeRecord("5M2B5M", 100, "ACGTAGAAAA", 0, 60, std::string("XZZok\0", 6), "r", q);
    ASSERT_EQ(bam1_remove_back_ops(b.get()), 0);
    ASSERT_EQ(b->core.n_cigar_op, 1);
    EXPECT_EQ(bam1_cigar_word(bam1_cigar(b.get()), 0), 8u << 4 | BAM_CMATCH);
    ASSERT_EQ(b->core.l_seq, 8);
    std::string bases(8, ' ');
    bam1_seq_unpack(8, bam1_seq(b.get()), bases.data(), false);
    // Position 3: T(30) vs G(20) -> T, 10; position 4: A(5) vs A(10) -> A, 10.
    EXPECT_EQ(bases, "ACGTAAAA");
    const uint8_t* qual = bam1_qual(b.get());
    EXPECT_EQ(std::vector<uint8_t>(qual, qual + 8), (std::vector<uint8_t>{10, 10, 10, 10, 10, 10, 10, 10}));
    EXPECT_STREQ(bam1_aux_to_string(bam1_aux_find(b.get(), "XZ")), "ok");
    // Name 2, one CIGAR word 4, eight packed bases 4, qualities 8, aux 6: everything behind the
    // CIGAR has moved down.
    EXPECT_EQ(b->data_len, 2 + 4 + 4 + 8 + 6);
    EXPECT_EQ(bam1_calc_end(b.get()), 108u);

    // Leading or over-long backward steps make the read unmapped.
    RecordPtr lead = makeRecord("2B5M", 100, "ACGTA");
    EXPECT_EQ(bam1_remove_back_ops(lead.get()), -1);
    EXPECT_TRUE(lead->core.flag & 4);
    RecordPtr tooLong = makeRecord("3M5B5M", 100, "ACGTAGAA");
    EXPECT_EQ(bam1_remove_back_ops(tooLong.get()), -1);
    EXPECT_TRUE(tooLong->core.flag & 4);
    // A CIGAR claiming more bases than the record holds fails instead of reading past it.
    RecordPtr overrun = makeRecord("5M2B9M", 100, "ACGTAGA");
    // The CIGAR consumes 5 + 9 = 14 bases and the record has 7.
    EXPECT_EQ(bam1_remove_back_ops(overrun.get()), -1);
    // Without 'B' nothing changes.
    RecordPtr plain = makeRecord("4M", 0, "ACGT");
    // Copied before the call, to have the untouched record to compare with.
    RecordPtr copy(bam1_clone(plain.get()));
    EXPECT_EQ(bam1_remove_back_ops(plain.get()), 0);
    EXPECT_EQ(bam1_compare(plain.get(), copy.get(), 2, false), 0);
    // A trailing 'B' is dropped; deletions stepped back over go too.
    RecordPtr trailing = makeRecord("3M2D4M2B", 10, "ACGTACG");
    ASSERT_EQ(bam1_remove_back_ops(trailing.get()), 0);
    ASSERT_EQ(trailing->core.n_cigar_op, 3);
    EXPECT_EQ(trailing->core.l_seq, 7);
    RecordPtr overDel = makeRecord("3M2D2B4M", 10, "ACGTACG");
    // The two bases stepped back come off the 3M, and the 2D between goes with them: 1M and 4M
    // join to 5M, and 7 bases shrink to 5.
    ASSERT_EQ(bam1_remove_back_ops(overDel.get()), 0);
    ASSERT_EQ(overDel->core.n_cigar_op, 1);
    EXPECT_EQ(bam1_cigar_word(bam1_cigar(overDel.get()), 0), 5u << 4 | BAM_CMATCH);
    EXPECT_EQ(overDel->core.l_seq, 5);
}

// Only multi-byte values change: CIGAR words, numeric tags, and an array's count as well as its
// elements. Text stays as it is. The array's count is itself reversed, so it has to be read before
// its bytes are swapped.
TEST(BamRecord, SwapData)
{
    std::string aux = std::string("XsS\x01\x02", 5) + std::string("XiI\x01\x02\x03\x04", 7) +
                      std::string("XZZab\0", 6) + std::string("XBBs\x02\x00\x00\x00\x01\x02\x03\x04", 12);
    RecordPtr b = makeRecord("4M1I", 0, "ACGTA", 0, 60, aux);
    bam1_swap_data(&b->core, b->data_len, b->data);
    EXPECT_EQ(bam1_cigar_word(bam1_cigar(b.get()), 0), __builtin_bswap32(4u << 4 | BAM_CMATCH));
    std::string expected = std::string("XsS\x02\x01", 5) + std::string("XiI\x04\x03\x02\x01", 7) +
                           std::string("XZZab\0", 6) +
                           std::string("XBBs\x00\x00\x00\x02\x02\x01\x04\x03", 12);
    EXPECT_EQ(auxBytes(b.get()), expected);
}
