// Value filters: mapping quality and length bounds, soft-clip aligned length
// and aux-tag text matching, each as a table of option text, read and
// verdict (also for a clone), and their option error texts.
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/filters/read_filter_test_util.h"
#include "readdata/filters/ValueFilters.h"
#include "readdata/bam/bam1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using variant::bam1_t;

// One aux tag as it will be stored in the record: two-letter name, BAM type letter and the raw
// value bytes. Nothing checks that the byte count suits the type, so the helpers below have to be
// called with matching pairs.
struct Tag {
    const char* name;
    char type;
    std::vector<uint8_t> value;
};

// T must have the width the type letter stands for, such as uint8_t for C or int16_t for s. The
// bytes are copied in the order the host keeps them.
template <class T>
Tag tag(const char* name, char type, T v)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &v, sizeof(T));
    return {name, type, bytes};
}

// The extra byte is the terminating NUL that a Z value carries in BAM, so "grp1" is stored as five
// bytes.
Tag textTag(const char* name, const char* text)
{
    return {name, 'Z', std::vector<uint8_t>(text, text + strlen(text) + 1)};
}

// A mapped read with the given CIGAR (its bases follow from it), mapping
// quality and tags.
std::unique_ptr<BAMRead> makeRead(const std::string& cigarText, uint8_t mapq = 60, const std::vector<Tag>& tags = {})
{
    std::vector<uint32_t> cigar;
    uint32_t n = 0, qlen = 0, rlen = 0;
    for (char c : cigarText) {
        if (c >= '0' && c <= '9') {
            // Digits build up the length until a letter ends it, so 40S is read as 4, then 40,
            // then the operation.
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        // The position of the letter in kCigarLetters is the operation code, so the text may
        // contain only letters from that list.
        uint32_t op = (uint32_t)(strchr(variant::kCigarLetters, c) - variant::kCigarLetters);
        // BAM keeps the length above the low four bits and the operation code in them: 10M, with
        // code 0 for M, becomes 10 * 16 = 160.
        cigar.push_back(n << 4 | op);
        if (variant::cigarConsumesQuery(op))
            qlen += n;
        if (variant::cigarConsumesRef(op))
            rlen += n;
        // Without this reset the lengths would run together, and the 20 in 40S20M would be read as
        // 4020.
        n = 0;
    }
    std::string bases(qlen, 'A');
    std::vector<uint8_t> quals(qlen, 30);
    bam1_t* b = variant::bam1_init();
    // The end position is the start plus the reference length, so 10M at 100 spans 100 to 110. The
    // base count comes from the query length: 5H40S20M40S5H has 100 bases but covers only 20
    // reference positions.
    EXPECT_EQ(variant::bam1_build(b, "r1", 2, 0, 0, 100, 100 + rlen, mapq, (uint16_t)cigar.size(), cigar.data(), -1,
                                  -1, 0, (int32_t)qlen, bases.data(), quals.data(), 0, nullptr),
              0);
    // The tags have to be in the record before the read is made from it below, and the record is
    // destroyed only once both are done.
    for (const Tag& t : tags)
        EXPECT_TRUE(variant::bam1_aux_add(b, t.name, t.type, (int32_t)t.value.size(), t.value.data()));
    std::unique_ptr<BAMRead> r(new BAMRead(b, nullptr, 0));
    variant::bam1_destroy(b);
    return r;
}


// The verdict of the filter made from text, and of its clone, on read.
void expectVerdict(const std::string& text, Read& read, bool kept, const std::string& what)
{
    Created f = create(text);
    // A fatal failure in a helper returns from the helper alone, so the caller's loop still goes
    // on with its next row.
    ASSERT_TRUE(f.filter) << text << "\n" << f.err;
    std::unique_ptr<ReadFilter> clone(f.filter->clone(nullptr));
    for (ReadFilter* x : {f.filter.get(), clone.get()}) {
        Read* out = x->apply(&read);
        EXPECT_TRUE(out == nullptr || out == &read) << text;
        EXPECT_EQ(out == &read, kept) << text << " on " << what;
    }
}

}  // namespace

TEST(ReadFilterValue, MappingQualityAndLengthBounds)
{
    struct Case {
        const char* text;
        uint8_t mapq;
        const char* cigar;
        bool kept;
    };
    // Both bounds are inclusive: with min_map_qual=20 a quality of 19 drops and 20 stays, and 0x3c
    // is 60, so 61 drops. Lengths count the bases stored in the read: 5S95M has 100 and exceeds
    // 99, while 20H80M has only 80.
    const Case cases[] = {
        {"MapQualFilter", 255, "10M", true},
        {"MapQualFilter", 0, "10M", true},
        {"MapQualFilter,", 0, "10M", true},   // empty options: the defaults
        {"MapQualFilter,min_map_qual=20", 19, "10M", false},
        {"MapQualFilter,min_map_qual=20", 20, "10M", true},
        {"MapQualFilter,min_map_qual=20", 255, "10M", true},
        {"MapQualFilter,max_map_qual=0x3c", 61, "10M", false},
        {"MapQualFilter,max_map_qual=0x3c", 60, "10M", true},
        {"MapQualFilter,min_map_qual=5,min_map_qual=30", 20, "10M", false},   // the last value wins
        {"ReadLengthFilter,min_read_len=0x10", 60, "15M", false},
        {"ReadLengthFilter,min_read_len=0x10", 60, "16M", true},
        {"ReadLengthFilter,max_read_len=99", 60, "5S95M", false},  // soft clips are bases
        {"ReadLengthFilter,max_read_len=99", 60, "100M", false},
        {"ReadLengthFilter,max_read_len=99", 60, "20H80M", true},   // hard clips are not bases
    };
    for (const Case& c : cases) {
        auto r = makeRead(c.cigar, c.mapq);
        // to_string promotes the uint8_t to int, so the quality shows up as a number and not as a
        // character.
        expectVerdict(c.text, *r, c.kept, std::string(c.cigar) + " mapq " + std::to_string(c.mapq));
    }
}

TEST(ReadFilterValue, OverclippedReads)
{
    struct Case {
        const char* text;
        const char* cigar;
        bool kept;
    };
    // By default a read drops only if it is soft-clipped at both ends and its aligned length is
    // below 30. With count_both_ends=false a clip at one end is enough, so 20M80S goes from kept
    // to dropped, but a read with no soft clip still stays. The minimum itself passes: 20 aligned
    // bases are kept at min_align_len=20 and dropped at 21.
    const Case cases[] = {
        {"OverclippingFilter", "20M80S", true},    // aligned 20, clipped at one end only
        {"OverclippingFilter", "40S20M40S", false},
        {"OverclippingFilter", "5H40S20M40S5H", false},   // hard clips are skipped
        {"OverclippingFilter", "20M", true},       // no soft clip: kept however short
        {"OverclippingFilter", "35S30M35S", true},  // aligned 30 reaches the default
        {"OverclippingFilter", "40S10M5I5M40S", false},
        {"OverclippingFilter,count_both_ends=false", "20M80S", false},
        {"OverclippingFilter,count_both_ends=FALSE", "80S20M", false},
        {"OverclippingFilter,count_both_ends=false", "20M", true},
        {"OverclippingFilter,min_align_len=20", "40S20M40S", true},
        {"OverclippingFilter,min_align_len=21", "40S20M40S", false},
        {"OverclippingFilter,min_align_len=21x", "40S20M40S", false},   // trailing text ignored
    };
    for (const Case& c : cases) {
        auto r = makeRead(c.cigar);
        expectVerdict(c.text, *r, c.kept, c.cigar);
    }
}

TEST(ReadFilterValue, TagTextMatching)
{
    struct Case {
        const char* tagText;
        std::vector<Tag> tags;
        bool kept;
    };
    // The tag value is turned into text and compared as a whole, so grp10 does not match grp1, and
    // 10 does not match 0. Type i covers the integer storage types used here, whatever their width
    // or sign. A float 1.5 prints as 1.500000, which is why the shorter text fails. A leading
    // minus inverts the verdict, so a read without the tag is then kept. The B value is laid out
    // as element type, 32-bit count, then the elements.
    const std::vector<Case> cases = {
        {"RG:Z:grp1", {textTag("RG", "grp1")}, true},
        {"RG:Z:grp1", {textTag("RG", "grp10")}, false},
        {"RG:Z:grp1", {}, false},
        {"+RG:Z:grp1", {textTag("RG", "grp1")}, true},
        {"-RG:Z:grp1", {textTag("RG", "grp1")}, false},
        {"-RG:Z:grp1", {textTag("RG", "grp10")}, true},
        {"-RG:Z:grp1", {}, true},
        {"RG:Z:", {textTag("XX", "a"), textTag("RG", "anything")}, true},   // empty value: any value
        {"RG:i:", {textTag("RG", "grp1")}, false},                          // but the type must agree
        {"NM:i:0", {tag<uint8_t>("NM", 'C', 0)}, true},
        {"NM:i:0", {tag<int16_t>("NM", 's', 0)}, true},
        {"NM:i:0", {tag<uint32_t>("NM", 'I', 0)}, true},
        {"NM:i:0", {tag<uint8_t>("NM", 'C', 1)}, false},
        {"NM:i:0", {tag<uint8_t>("NM", 'C', 10)}, false},
        {"NM:i:-3", {tag<int8_t>("NM", 'c', -3)}, true},
        {"XI:i:3000000000", {tag<uint32_t>("XI", 'I', 3000000000u)}, true},
        {"XS:f:1.5", {tag<float>("XS", 'f', 1.5f)}, false},   // floats print six decimals
        {"XS:f:1.500000", {tag<float>("XS", 'f', 1.5f)}, true},
        {"XD:d:0.250000", {tag<double>("XD", 'd', 0.25)}, true},
        {"XA:A:x", {tag<char>("XA", 'A', 'x')}, true},
        {"XA:A:y", {tag<char>("XA", 'A', 'x')}, false},
        {"XB:B:", {{"XB", 'B', {'C', 2, 0, 0, 0, 7, 9}}}, true},
    };
    for (const Case& c : cases) {
        auto r = makeRead("10M", 60, c.tags);
        expectVerdict(std::string("ReadTagFilter,") + c.tagText, *r, c.kept, c.tagText);
    }
    // A read that is not a BAMRead never matches.
    Read plain;
    // The missing match drops the read for the plain form and keeps it for the inverted one, just
    // like a record without the tag.
    expectVerdict("ReadTagFilter,RG:Z:grp1", plain, false, "plain read");
    expectVerdict("ReadTagFilter,-RG:Z:grp1", plain, true, "plain read");
}

TEST(ReadFilterValue, OptionErrors)
{
    struct Case {
        const char* text;
        const char* err;
    };
    // In the row with two errors max_map_qual comes first in sorted order, so its range error
    // precedes the unknown min_mapqual, although the text has them the other way round. The minus
    // is taken off before the tag is parsed, so the message for -RGZ:grp1 names RGZ:grp1. For
    // ReadTagFilter a trailing comma matters: without it the tag is missing, with it the tag is
    // empty and invalid.
    const Case cases[] = {
        {"MapQualFilter,min_map_qual=300", "MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n"},
        {"MapQualFilter,min_map_qual=-1", "MapQualFilter: min_map_qual val -1 is out of range [0, 255]\n"},
        {"MapQualFilter,min_map_qual=abc", "MapQualFilter: Invalid min_map_qual value abc\n"},
        {"MapQualFilter,min_map_qual=30,max_map_qual=20",
         "MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
        // Keys are handled in sorted order; a misspelt key fails the text.
        {"MapQualFilter,min_mapqual=20,max_map_qual=999",
         "MapQualFilter: max_map_qual val 999 is out of range [0, 255]\nMapQualFilter: Unknown option min_mapqual\n"},
        {"MapQualFilter,min_map_qual=20,bogus", "MapQualFilter: Unknown option bogus\n"},
        {"ReadLengthFilter,max_read_len=5000000000",
         "ReadLengthFilter: max_read_len val 5000000000 is out of range [0, 4294967295]\n"},
        {"ReadLengthFilter,min_read_len=10,max_read_len=5",
         "ReadLengthFilter: min_read_len 10 is larger than max_read_len 5\n"},
        {"OverclippingFilter,min_align_len=-5", "OverclippingFilter: min_align_len need be non-negative\n"},
        {"OverclippingFilter,count_both_ends=yes", "OverclippingFilter: Unknown count_both_ends val yes\n"},
        {"OverclippingFilter,min_len=5", "OverclippingFilter: Unknown option min_len\n"},
        {"ReadTagFilter", "ReadTagFilter: tag missing\n"},
        {"ReadTagFilter,", "ReadTagFilter: invalid tag \n"},
        {"ReadTagFilter,RG:Z", "ReadTagFilter: invalid tag RG:Z\n"},
        {"ReadTagFilter,-RGZ:grp1", "ReadTagFilter: invalid tag RGZ:grp1\n"},
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        EXPECT_FALSE(f.filter) << c.text;
        EXPECT_EQ(f.err, c.err) << c.text;
    }
}
