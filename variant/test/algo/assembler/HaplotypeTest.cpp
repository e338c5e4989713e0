// Haplotypes against a reference haplotype: the events their CIGARs imply
// (with and without the ACGT conditions), their text forms, and the result
// set that keeps one copy of each sequence.
#include "algo/assembler/AssemblyResultSet.h"
#include "base/BaseCodes.h"
#include "algo/assembler/GenomeLoc.h"
#include "algo/assembler/Haplotype.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A haplotype whose borrowed bases live as long as it does.
struct TextHaplotype : Haplotype {
    // Owns the storage that bases points into. Changing it after hap() returns could leave bases
    // dangling and len stale.
    std::string text;
};

// Builds a haplotype over its own copy of text, so a caller may pass a temporary. Nothing checks
// the CIGAR against the text here; the error cases below rely on that to make pairs that do not
// fit.
std::unique_ptr<Haplotype> hap(const std::string& text, int32_t start, const std::string& cigar, bool isRef = false)
{
    auto h = std::make_unique<TextHaplotype>();
    h->text = text;
    // Must follow the copy into h->text. The object lives on the heap, so handing the unique_ptr
    // on does not move the characters, even when the string stores them inline.
    h->bases = h->text.data();
    h->len = text.size();
    h->cigar = Cigar::parse(cigar);
    // Locations are 0-based and half-open, and the end comes from the CIGAR, not the text: 3M1D4M
    // at 100 covers 8 reference bases and ends at 108 although it has 7 bases.
    h->loc = {start, start + h->cigar.getReferenceLength(), "chr1"};
    h->isRef = isRef;
    return h;
}

using EventTuple = std::tuple<int, int32_t, int32_t, int, int>;   // type, start, end, offset, length

// Flattens events to plain tuples so that whole lists compare, order included. The haplotype
// pointer and contig name are left out, so a test that cares about them checks them itself.
std::vector<EventTuple> tuples(const std::vector<Event>& events)
{
    std::vector<EventTuple> out;
    for (const Event& e : events)
        out.emplace_back(e.type, e.loc.start, e.loc.end, e.offset, e.length);
    return out;
}

// Index i sits at position 100 + i, so the G at index 2 is at 102 and the last T at 107.
const std::string kRef = "ACGTACGT";   // at 100

struct EventCase {
    std::string bases;
    int32_t start;
    std::string cigar;
    // Largest gap between two mismatch positions that still joins them into one substitution.
    // Mismatches at 102 and 104 are 2 apart: with 1 they stay separate, with 2 they become
    // 102-105, length 3, matching base at 103 included.
    int maxDistance;
    std::vector<EventTuple> checked;     // getEvents
    std::vector<EventTuple> unchecked;   // getEventsWithoutBaseCheck
};

constexpr int SUB = Event::SUBSTITUTION, INS = Event::INSERTION, DEL = Event::DELETION, CLIP = Event::SOFTCLIP;

TEST(Haplotype, EventsFollowTheCigar)
{
    // Insertions, deletions and clips are anchored on a neighbouring aligned base. For 4M2I4M the
    // anchor is offset 3 at 103, and length 3 counts it plus the two inserted bases. For 3M1D4M
    // the range 102-104 is the anchor plus the deleted base, with length 1. A leading clip takes
    // the base after it as anchor, a trailing clip the base before it.
    const std::vector<EventCase> cases = {
        {"ACCTACGT", 100, "8M", 0, {{SUB, 102, 103, 2, 1}}, {{SUB, 102, 103, 2, 1}}},
        {"ACCAACGT", 100, "8M", 0, {{SUB, 102, 103, 2, 1}, {SUB, 103, 104, 3, 1}},
         {{SUB, 102, 103, 2, 1}, {SUB, 103, 104, 3, 1}}},
        {"ACCAACGT", 100, "8M", 1, {{SUB, 102, 104, 2, 2}}, {{SUB, 102, 104, 2, 2}}},
        {"ACCTTCGT", 100, "8M", 1, {{SUB, 102, 103, 2, 1}, {SUB, 104, 105, 4, 1}},
         {{SUB, 102, 103, 2, 1}, {SUB, 104, 105, 4, 1}}},
        {"ACCTTCGT", 100, "8M", 2, {{SUB, 102, 105, 2, 3}}, {{SUB, 102, 105, 2, 3}}},
        // A run open at the element's last base is closed there.
        {"ACGTACTA", 100, "8M", 3, {{SUB, 106, 108, 6, 2}}, {{SUB, 106, 108, 6, 2}}},
        // Runs stop at element boundaries even when the mismatches touch.
        {"ACCAACGT", 100, "3=5X", 1, {{SUB, 102, 103, 2, 1}, {SUB, 103, 104, 3, 1}},
         {{SUB, 102, 103, 2, 1}, {SUB, 103, 104, 3, 1}}},
        // Case differences are byte differences.
        {"ACgTACGT", 100, "8M", 0, {{SUB, 102, 103, 2, 1}}, {{SUB, 102, 103, 2, 1}}},
        // N and the anchor mark Z are no bases for getEvents.
        {"ACNTACGT", 100, "8M", 0, {}, {{SUB, 102, 103, 2, 1}}},
        {"AZGTAGGT", 100, "8M", 1, {{SUB, 105, 106, 5, 1}}, {{SUB, 101, 102, 1, 1}, {SUB, 105, 106, 5, 1}}},
        {"ACGTTTACGT", 100, "4M2I4M", 0, {{INS, 103, 104, 3, 3}}, {{INS, 103, 104, 3, 3}}},
        {"ACGTNTACGT", 100, "4M2I4M", 0, {}, {{INS, 103, 104, 3, 3}}},
        {"TTACGTACGT", 100, "2I8M", 0, {}, {}},
        {"ACGTACGTTT", 100, "8M2I", 0, {}, {}},
        // An insertion at the reference haplotype's start has no anchor there.
        {"TTACGTACGT", 100, "2H2I8M", 0, {}, {}},
        {"ACGACGT", 100, "3M1D4M", 0, {{DEL, 102, 104, 2, 1}}, {{DEL, 102, 104, 2, 1}}},
        {"CGTACGT", 100, "1D7M", 0, {}, {}},
        {"TTGTACGT", 102, "2S6M", 0, {{CLIP, 102, 103, 0, 3}}, {{CLIP, 102, 103, 0, 3}}},
        {"TTACGTACGT", 100, "2S8M", 0, {{CLIP, 100, 101, 0, 3}}, {{CLIP, 100, 101, 0, 3}}},
        {"ACGTACGTTT", 100, "8M2S", 0, {{CLIP, 107, 108, 7, 3}}, {{CLIP, 107, 108, 7, 3}}},
        {"TNACGTACGT", 100, "2S8M", 0, {}, {{CLIP, 100, 101, 0, 3}}},
    };
    const auto ref = hap(kRef, 100, "8M", true);
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.bases + " " + c.cigar + " maxDistance " + std::to_string(c.maxDistance));
        const auto h = hap(c.bases, c.start, c.cigar);
        std::vector<Event> checked, unchecked;
        h->getEvents(*ref, checked, c.maxDistance);
        h->getEventsWithoutBaseCheck(*ref, unchecked, c.maxDistance);
        EXPECT_EQ(tuples(checked), c.checked);
        EXPECT_EQ(tuples(unchecked), c.unchecked);
        // The tuples drop these two fields, so they are checked here: each event points back to
        // the haplotype it was asked of, not to the reference.
        for (const Event& e : checked) {
            EXPECT_EQ(e.haplotype, h.get());
            EXPECT_STREQ(e.loc.contigName, "chr1");
        }
    }
}

TEST(Haplotype, NInTheDeletedBasesSuppressesOnlyTheCheckedEvent)
{
    // The N is at 103, the base that 3M1D4M deletes. The haplotype itself has no N, so the checked
    // call can only drop the event by looking at the reference bases.
    const std::string refBases = "ACGNACGT";
    const auto ref = hap(refBases, 100, "8M", true);
    const auto h = hap("ACGACGT", 100, "3M1D4M");
    std::vector<Event> checked, unchecked;
    h->getEvents(*ref, checked, 0);
    h->getEventsWithoutBaseCheck(*ref, unchecked, 0);
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(tuples(unchecked), (std::vector<EventTuple>{{DEL, 102, 104, 2, 1}}));
}

TEST(Haplotype, PositionsCarryAcrossEveryElementKind)
{
    // Reference at 100; haplotype from 101: clip GG, CAT against CGT, insert
    // GG after T, delete G, then matches.
    const std::string refBases = "ACGTACGTACGT";
    const auto ref = hap(refBases, 100, "12M", true);
    // Haplotype offsets and reference positions drift apart here: the clip and the insertion
    // advance only the offset, the deletion only the position. After 2S3M2I2M the next offset is 9
    // and the next position 106; the deletion is therefore anchored at offset 8, position 105.
    const auto h = hap("GGCATGGACTAC", 101, "2S3M2I2M1D3M");
    // One default event is already in appended, so the four found below bring it to 5.
    std::vector<Event> events, appended(1);
    h->getEvents(*ref, events, 0);
    EXPECT_EQ(tuples(events), (std::vector<EventTuple>{{CLIP, 101, 102, 0, 3},
                                                       {SUB, 102, 103, 3, 1},
                                                       {INS, 103, 104, 4, 3},
                                                       {DEL, 105, 107, 8, 1}}));
    // Events are appended to what the vector holds.
    h->getEvents(*ref, appended, 0);
    EXPECT_EQ(appended.size(), 5u);
}

TEST(HaplotypeDeathTest, BrokenCigarsStopWithTheCondition)
{
    const auto ref = hap(kRef, 100, "8M", true);
    std::vector<Event> events;
    // The clip is element 1 of 3, neither first nor last, which is what the condition rules out.
    const auto middleClip = hap("ACGTTTACGT", 100, "4M2S4M");
    EXPECT_DEATH(middleClip->getEventsWithoutBaseCheck(*ref, events, 0), "iC == 0 \\|\\| iC == cigar.size\\(\\) - 1");
    // The first base after the clip lies at 99, one before the reference's start. The 9M case in
    // the next test also starts at 99 but is reported as an exception, so the two kinds of failure
    // are tested apart.
    const auto beforeRef = hap("TTACGTACG", 99, "2S7M");
    EXPECT_DEATH(beforeRef->getEvents(*ref, events, 0), "refPos \\+ delta >= 0");
}

// A CIGAR that reaches outside either haplotype's bases would read outside
// them: an error naming the haplotype, with and without the base checks.
TEST(Haplotype, CigarsOutsideTheBasesAreErrors)
{
    const auto ref = hap(kRef, 100, "8M", true);
    const struct {
        const char* what;
        std::string bases;
        int32_t start;
        std::string cigar;
        // Text expected right after "haplotype ", with 1-based inclusive positions. 4S covers no
        // reference bases, so start and end are both 104 and print as 105-104.
        std::string named;
    } cases[] = {
        {"matching past the reference's end", "ACGTACGTAC", 100, "10M", "chr1:101-110 with CIGAR 10M"},
        {"matching before the reference's start", "TACGTACGT", 99, "9M", "chr1:100-108 with CIGAR 9M"},
        {"a CIGAR longer than the bases", "ACG", 100, "8M", "chr1:101-108 with CIGAR 8M does not fit its 3 bases"},
        {"a deletion with no base before it", "ACGT", 102, "2H2D4M", "chr1:103-108 with CIGAR 2H2D4M"},
        // All clip: no base after the clip to anchor it.
        {"a clip with no anchor base", "TTTT", 104, "4S", "chr1:105-104 with CIGAR 4S"},
    };
    for (const auto& c : cases) {
        const auto h = hap(c.bases, c.start, c.cigar);
        for (bool checked : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (checked ? ", checked" : ", unchecked"));
            std::vector<Event> events;
            try {
                if (checked)
                    h->getEvents(*ref, events, 0);
                else
                    h->getEventsWithoutBaseCheck(*ref, events, 0);
                // Reached only when the call returned without throwing.
                ADD_FAILURE() << "no error";
            } catch (const HaplotypeCigarError& e) {
                const std::string text = e.what();
                EXPECT_NE(text.find("haplotype " + c.named), std::string::npos) << text;
                EXPECT_NE(text.find("reference haplotype chr1:101-108"), std::string::npos) << text;
            }
        }
    }
}

TEST(Haplotype, Texts)
{
    // Printing turns 0-based half-open into 1-based inclusive, so only the start changes: 99
    // becomes 100 and 120 stays.
    EXPECT_EQ((GenomeLoc{99, 120, "chr1"}).toString(), "chr1:100-120");
    const std::string acgt = "ACGT";
    auto h = hap(acgt, 99, "4M", true);
    // Scores print as rounded thousandths, 1.5 as 1500; without the score flag the field stays in
    // the text as 0.
    h->score = 1.5;
    EXPECT_EQ(h->toString(true), "bases=ACGT,len=4,GenomeLoc=chr1:100-103,isRef=t,score=1500*.001,cigar=4M");
    EXPECT_EQ(h->toString(false), "bases=ACGT,len=4,GenomeLoc=chr1:100-103,isRef=t,score=0*.001,cigar=4M");
    // Halves round away from zero.
    for (auto [score, text] : {std::pair{0.0625, "score=63*"}, {-0.0625, "score=-63*"}, {-0.0001, "score=0*"}}) {
        // 0.0625 and its thousandfold 62.5 are exact in binary, so these are true halves. -0.0001
        // rounds to zero and must print without a minus sign.
        h->score = score;
        EXPECT_NE(h->toString(true).find(text), std::string::npos) << score;
    }
    h->isRef = false;
    // Far beyond int range, so the printed value is held at the largest 32-bit int.
    h->score = 1e300;
    EXPECT_NE(h->toString(true).find("isRef=f,score=2147483647*"), std::string::npos);

    // The bases are never cut; the rest is cut at 1023 characters.
    const std::string longBases(5000, 'A'), longName(2000, 'c');
    auto big = hap(longBases, 0, "5000M");
    // contigName is a borrowed pointer, so longName has to outlive its use in toString.
    big->loc.contigName = longName.c_str();
    const std::string text = big->toString(false);
    // 6 is the length of "bases=". The 2000-character contig name alone pushes the remainder past
    // its limit.
    EXPECT_EQ(text.size(), 6 + 5000 + 1023u);
    EXPECT_EQ(text.compare(0, 6 + 5000, "bases=" + longBases), 0);
    EXPECT_EQ(text.compare(6 + 5000, 21, ",len=5000,GenomeLoc=c"), 0);
}

TEST(HaplotypeDeathTest, LocationWithoutContigName)
{
    EXPECT_DEATH((GenomeLoc{1, 2, nullptr}).toString(), "contigName != nullptr");
}

std::string printed(const Haplotype& h, const Haplotype& ref, bool withScore)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    h.print(f, ref, withScore);
    // open_memstream sets buffer and size reliably only on flush or close, so the stream is closed
    // before they are read. The buffer is malloc'd and belongs to the caller, hence the free after
    // copying.
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

TEST(Haplotype, PrintListsEventsUnjoined)
{
    const auto ref = hap(kRef, 100, "8M", true);
    // Mismatches at 102 and 103 touch, yet print as two entries, as with a maxDistance of 0.
    auto h = hap("ACCAACGT", 100, "8M");
    h->score = -2.25;
    EXPECT_EQ(printed(*h, *ref, true),
              "bases=ACCAACGT,len=8,GenomeLoc=chr1:101-108,isRef=f,score=-2250*.001,cigar=8M,"
              "events=EventMap{chr1:103-103/C,chr1:104-104/A,}");
    const auto ins = hap("ACGTTTACGT", 100, "4M2I4M");
    EXPECT_EQ(printed(*ins, *ref, false),
              "bases=ACGTTTACGT,len=10,GenomeLoc=chr1:101-108,isRef=f,score=0*.001,cigar=4M2I4M,"
              "events=EventMap{chr1:104-104/TTT,}");
    EXPECT_EQ(printed(*ref, *ref, false),
              "bases=ACGTACGT,len=8,GenomeLoc=chr1:101-108,isRef=t,score=0*.001,cigar=8M,events=EventMap{}");
}

TEST(AssemblyBaseCode, Table)
{
    std::string codes;
    // Collects every byte whose code is not 4, in byte order, so an unexpected entry anywhere in
    // the table changes the string.
    for (int c = 0; c < 256; ++c)
        if (assemblyBaseCode[(size_t)c] != 4)
            codes += (char)c + std::to_string(assemblyBaseCode[(size_t)c]);
    EXPECT_EQ(codes, "A0C1G2T3Z5a0c1g2t3z5");
}

TEST(AssemblyResultSet, KeepsOneCopyPerSequence)
{
    const std::string refBases = "ACGTACGT", altBases = "ACCTACGT", longer = "ACGTACGTA";
    AssemblyResultSet set;
    auto ref = hap(refBases, 100, "8M", true);
    ref->score = 2.5;
    const char* callerBases = ref->bases;
    EXPECT_TRUE(set.add(ref.get()));
    // Same bases at another location: only the sequence decides what counts as a duplicate.
    auto dup = hap(refBases, 300, "8M");
    EXPECT_FALSE(set.add(dup.get()));
    EXPECT_FALSE(set.add(set.haplotypes[0]));
    auto alt = hap(altBases, 100, "2M1X5M");
    EXPECT_TRUE(set.add(alt.get()));
    // A second haplotype marked as reference is stored, but refHaplotype stays with the first.
    auto otherRef = hap(longer, 100, "9M", true);
    EXPECT_TRUE(set.add(otherRef.get()));
    ASSERT_EQ(set.haplotypes.size(), 3u);
    EXPECT_EQ(set.index.size(), 3u);
    EXPECT_EQ(set.refHaplotype, set.haplotypes[0]);

    // Copies own their bases and carry every other field.
    const Haplotype& copy = *set.haplotypes[0];
    EXPECT_NE(copy.bases, ref->bases);
    EXPECT_TRUE(copy.ownsBases);
    EXPECT_EQ(std::string(copy.bases, copy.len), refBases);
    EXPECT_EQ(copy.loc.start, 100);
    EXPECT_EQ(copy.loc.end, 108);
    EXPECT_STREQ(copy.loc.contigName, "chr1");
    EXPECT_TRUE(copy.isRef);
    EXPECT_EQ(copy.score, 2.5);
    EXPECT_EQ(set.haplotypes[1]->cigar.toString(), "2M1X5M");
    // The caller's haplotype is left as it was.
    EXPECT_FALSE(ref->ownsBases);
    EXPECT_EQ(ref->bases, callerBases);
    // Index order: shorter first, then by bases.
    std::vector<std::string> order;
    // The index is sorted, while haplotypes keeps the order of adding: reference, alternative,
    // longer.
    for (const Haplotype* h : set.index)
        order.emplace_back(h->bases, h->len);
    EXPECT_EQ(order, (std::vector<std::string>{"ACCTACGT", "ACGTACGT", "ACGTACGTA"}));
}

TEST(AssemblyResultSet, BasesAfterANulByteStillCount)
{
    // The explicit length keeps the bytes after the NUL. A comparison that stopped there would see
    // "AC" in both and refuse the second.
    const std::string a("AC\0T", 4), b("AC\0G", 4), empty;
    AssemblyResultSet set;
    auto ha = hap(a, 0, "4M"), hb = hap(b, 0, "4M"), he = hap(empty, 0, "");
    EXPECT_TRUE(set.add(ha.get()));
    EXPECT_TRUE(set.add(hb.get()));
    EXPECT_TRUE(set.add(he.get()));
    EXPECT_FALSE(set.add(he.get()));
    EXPECT_EQ(set.haplotypes.size(), 3u);
    EXPECT_EQ(std::string(set.haplotypes[1]->bases, 4), b);
}

TEST(AssemblyResultSetDeathTest, NullHaplotype)
{
    AssemblyResultSet set;
    // The pattern holds the expanded form of NULL, which GCC and Clang define as __null.
    EXPECT_DEATH(set.add(nullptr), "h != __null");
}

}  // namespace
