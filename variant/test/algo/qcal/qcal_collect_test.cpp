// Collection of recalibration observations: read-group keys, read
// preparation (fragment trimming, clips, the BAQ window), known-site masks,
// error events per strand, skipped bases, BAQ (against an independent
// Python port) and the spreading of errors over uncertain blocks.
#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/BaqHmm.h"
#include "algo/qcal/BaqHmm_internal.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/bam/bam1.h"
#include "readdata/reference/Interval.h"
#include "support/RunCommand.h"
#include "support/SimdLevels.h"
#include "support/SimulatedReads.h"

#include "algo/qcal/qcal_test_util.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace qcaltest;

namespace {

// The read's bases taken from the reference along its CIGAR (clips "T").
std::string basesAlong(const std::string& ref, int32_t pos, const std::string& cigar)
{
    // Walks the CIGAR one character at a time: n collects the digits of the current length, r is
    // the next unused reference position, and a letter closes the operation.
    std::string out;
    uint32_t n = 0;
    size_t r = (size_t)pos;
    for (char c : cigar) {
        if (isdigit((unsigned char)c)) {
            // Lengths may have several digits: "10M" takes n to 1, then 10, before the M is
            // handled.
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        // Aligned bases copy the reference whichever of the three letters is used, so a mismatch
        // exists only where a test changes a base afterwards.
        if (c == 'M' || c == '=' || c == 'X') {
            out += ref.substr(r, n);
            r += n;
        } else if (c == 'I') {
            // A base unlike both neighbours, so the insertion has one place.
            for (const char* b = "ACGT"; *b; ++b)
                if (*b != ref[r - (r > 0)] && *b != ref[r]) {
                    // The two neighbours rule out at most two of the four letters, so a base is
                    // found each time. With r at 0 there is no left neighbour and ref[0] stands on
                    // both sides of the check.
                    out += std::string(n, *b);
                    break;
                }
        } else if (c == 'S') {
            out += std::string(n, 'T');
        } else if (c == 'D' || c == 'N') {
            // A deletion or skip uses up reference only; the read gains no base and the next M
            // continues n positions further on.
            r += n;
        }
        // Without this reset the digits of the next operation would be appended to the old length:
        // "10M2I" would read the insertion as 102.
        n = 0;
    }
    return out;
}

// One accumulator with one Illumina read group, collecting reads against a
// reference that starts at 0.
struct Collector {
    std::string ref;
    // Its index 0 matches the one-element key list that collect passes, and its ID, unit and
    // platform are those the constructor registers.
    std::unique_ptr<ReadGroup> group = makeGroup("rg1", "ILLUMINA", nullptr, 0);
    AlignQualBase acc;
    // The accumulator's key for the group. It selects the cells to read and is also handed to each
    // collection call.
    int32_t key;

    // The key must exist before any read is collected, so it is registered here. With no platform
    // unit given, the key rests on the group's ID.
    explicit Collector(std::string reference) : ref(std::move(reference)) { key = acc.getRGId("rg1", nullptr, "ILLUMINA"); }

    // A contigLength of 0 stands for the length of ref. Another value moves the contig end that
    // read preparation works with, without changing the sequence.
    void collect(std::vector<Read*> reads, const std::vector<Interval>& sites = {}, Locus contigLength = 0)
    {
        acc.collect(0, (const uint8_t*)ref.data(), ref.size(), sites.data(), sites.size(), reads, 0,
                    contigLength ? contigLength : (Locus)ref.size(), {key});
    }
    void collect(BAMRead& read, const std::vector<Interval>& sites = {}, Locus contigLength = 0)
    {
        collect(std::vector<Read*>{&read}, sites, contigLength);
    }

    // The cells of one event (0 substitution, 1 insertion, 2 deletion) within the key's array, or
    // null while the key has no cells. Dereference it only after a check, or once a test has
    // established that something was counted.
    const QCalDataUnit* block(int32_t event) const
    {
        const QCalDataUnit* c = acc.cells((size_t)key);
        return c ? c + acc.geometry().eventOffset(event) : nullptr;
    }
    // Entry 0 of an event's block is the total of the read group, whatever the quality. A key
    // without cells reads as 0, so "nothing counted" needs no special case here.
    int64_t observations(int32_t event) const { return block(event) ? block(event)[0].observations : 0; }
    double errors(int32_t event) const { return block(event) ? block(event)[0].realErrors() : 0; }

    // cycle -> (observations, errors) over every quality of an event.
    std::map<int32_t, std::pair<int64_t, double>> cycles(int32_t event) const
    {
        // Cycles without observations get no entry, so a test can show that a base was masked by
        // finding its cycle absent from the map.
        std::map<int32_t, std::pair<int64_t, double>> out;
        const QCalDataUnit* b = block(event);
        if (!b)
            return out;
        const AlignQualBase::Geometry& g = acc.geometry();
        const int32_t count = g.highestCycle - g.lowestCycle + 1;
        for (int32_t q = 0; q < g.qualitySlots; ++q)
            for (int32_t y = 0; y < count; ++y) {
                // Table slots start at 0 while cycles may be negative, so slot y stands for cycle
                // y + lowestCycle, and the sums below are filed under that number.
                const QCalDataUnit& c = b[g.cycleCell(event, q, y)];
                if (c.observations) {
                    out[y + g.lowestCycle].first += c.observations;
                    out[y + g.lowestCycle].second += c.realErrors();
                }
            }
        return out;
    }
};

// A read that agrees with the reference apart from its indels and clips, at one uniform quality.
// Tests then edit single bases or qualities of the returned layout before building the read.
ReadSpec readOn(const std::string& ref, int32_t pos, const std::string& cigar, uint16_t flag = 0, uint8_t quality = 30)
{
    ReadSpec s;
    s.cigar = cigar;
    s.pos = pos;
    s.flag = flag;
    s.bases = basesAlong(ref, pos, cigar);
    // Sized from the bases, not from the reference span, so inserted and clipped bases have
    // qualities too: 10M2I18M gives 30 of them.
    s.quals.assign(s.bases.size(), quality);
    return s;
}

// The operations as "code:length" joined by commas, so a whole list compares as one string:
// 5S20M3S gives "16:5,1:20,16:3".
std::string opsText(const AlignQualBase::PreparedRead& p)
{
    std::string s;
    for (const auto& op : p.ops)
        s += (s.empty() ? "" : ",") + std::to_string(op.code) + ":" + std::to_string(op.length);
    return s;
}

}  // namespace

// ---- read-group keys ----

TEST(QCalCollect, ReadGroupKeys)
{
    AlignQualBase acc;
    // Registering an unsupported platform warns on stderr. The text is captured so that it can be
    // compared in full below, which also shows that the three supported registrations print
    // nothing.
    testing::internal::CaptureStderr();
    const int32_t a = acc.getRGId("a", "unit1", "ILLUMINA HiSeq");
    const int32_t b = acc.getRGId("b", "unit1", "ILLUMINA");
    const int32_t c = acc.getRGId("c", nullptr, "Solid");
    const int32_t d = acc.getRGId("d", "unit9", "PACBIO");
    const int32_t e = acc.getRGId("e", nullptr, "NANOPORE");
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, b);   // one platform unit, one key
    EXPECT_EQ(acc.keyText((size_t)a), "PUunit1");
    EXPECT_EQ(acc.keyPlatform((size_t)a), 0);
    EXPECT_EQ(acc.keyText((size_t)c), "RGc");
    // An unsupported platform still receives a key and a key text, but its platform number is -1,
    // which marks it as not to be recalibrated.
    EXPECT_EQ(acc.keyPlatform((size_t)c), -1);
    EXPECT_EQ(acc.keyText((size_t)d), "d");   // PACBIO keys by its ID
    EXPECT_EQ(acc.keyPlatform((size_t)d), 2);
    EXPECT_EQ(acc.keyPlatform((size_t)e), -1);
    // Groups that share a platform unit are listed under the key they share, in the order they
    // were registered. The group keyed by its bare ID has no entry in this map.
    EXPECT_EQ(acc.keyNames().at("PUunit1"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(acc.keyNames().count("d"), 0u);
    EXPECT_EQ(warnings, "Warning: Unsupported platform: Solid, no recalibration will be performed. \n"
                        "Warning: Unsupported platform: NANOPORE, no recalibration will be performed. \n");

    // Through a const reference the call is a pure lookup: registered groups give back their key,
    // and an ID that was not registered gives -1 and not a new key.
    const AlignQualBase& lookup = acc;
    EXPECT_EQ(lookup.getRGId("b", "unit1", "ILLUMINA"), a);
    EXPECT_EQ(lookup.getRGId("d", "unit9", "PACBIO"), d);
    EXPECT_EQ(lookup.getRGId("c", nullptr, "Solid"), c);
    EXPECT_EQ(lookup.getRGId("zz", nullptr, "ILLUMINA"), -1);

    // A per-thread copy keeps the keys but no cells.
    AlignQualBase copy(acc);
    EXPECT_EQ(copy.keyCount(), acc.keyCount());
    EXPECT_EQ(copy.keyText((size_t)d), "d");
    // The copy begins without counts, so whatever it collects is its own and nothing already
    // counted in the source appears twice.
    EXPECT_EQ(copy.cells(0), nullptr);
}

TEST(QCalCollect, Geometry)
{
    AlignQualBase acc;
    // With the default cycle limit this is 1 + 94 + 94 * 17 + 94 * 1002 = 95881. The two indel
    // events have 65 cells per quality in place of the 17, which adds 94 * 48 = 4512 and gives
    // 100393.
    EXPECT_EQ(acc.geometry().eventCells[0], 95881);
    EXPECT_EQ(acc.geometry().eventCells[1], 100393);
    EXPECT_EQ(acc.geometry().eventCells[2], 100393);
    acc.setCycleValMax(100);
    // Lowering the limit to 100 shrinks only the cycle part, to 202 slots per quality; the total,
    // quality and 17-wide parts stay as they were. Offsets into the cells therefore depend on the
    // limit and must come from the geometry.
    EXPECT_EQ(acc.geometry().eventCells[0], 1 + 94 + 94 * 17 + 94 * 202);
    // Limits of 0 and of one more than kMaxCycleValue are rejected by exception, which pins both
    // ends of the accepted range.
    EXPECT_THROW(acc.setCycleValMax(0), InvalidArgument);
    EXPECT_THROW(acc.setCycleValMax(kMaxCycleValue + 1), InvalidArgument);
}

// ---- preparing a read ----

TEST(QCalCollect, PrepareRead)
{
    const std::string ref = randomBases(1000, 3);
    struct Case {
        const char* what;
        int32_t pos;
        std::string cigar;
        uint16_t flag;
        // Together with the strand flags these decide the trimming. A forward read at 100 with
        // isize 20 ends at 120, so 30M becomes 20M; a reverse read at 100 whose mate starts at 110
        // loses its first 10 bases.
        int32_t mpos, isize;
        Locus contig;
        // False means the read is rejected; the remaining columns of such a row are placeholders
        // and are not compared.
        bool prepared;
        // Expected operations after trimming, in opsText's form: code 1 for aligned bases, 2 for
        // an insertion, 16 for a soft clip, -1 for a skipped region. A deletion left at either end
        // is dropped.
        const char* ops;
        // Half-open reference span of what remains. 3D10M at 100 starts at 103, and a read cut at
        // 112 inside the deletion 110 to 115 ends at 110, its last aligned base being 109.
        Locus start, end;
        // Half-open range of read offsets that take part: clips and trimmed bases fall outside it,
        // insertions inside. 5S20M3S gives 5 to 25.
        int32_t queryBegin, queryEnd;
        // The span widened by 3 on each side, plus the length of an insertion at that end: 2I20M
        // at 100 begins at 100 - 3 - 2 = 95. The window is cut at 0 and at the contig length.
        Locus baqBegin, baqEnd;
        // past is set when the right side had to be cut: a read ending at 110 wants 113, and a
        // contig of 112 gives 112 and true. Cutting at the contig start does not set it.
        bool past, skip;
    } cases[] = {
        {"clips stay listed, leave the read", 100, "5S20M3S", 0, -1, 0, 1000, true, "16:5,1:20,16:3", 100, 120, 5, 25,
         97, 123, false, false},
        {"a leading insertion widens the window", 100, "2I20M", 0, -1, 0, 1000, true, "2:2,1:20", 100, 120, 0, 22, 95,
         123, false, false},
        {"not after a clip", 100, "3S2I20M", 0, -1, 0, 1000, true, "16:3,2:2,1:20", 100, 120, 3, 25, 97, 123, false,
         false},
        {"a trailing insertion", 100, "20M2I", 0, -1, 0, 1000, true, "1:20,2:2", 100, 120, 0, 22, 97, 125, false,
         false},
        {"forward read past its fragment", 100, "30M", 0x1 | 0x20, 110, 20, 1000, true, "1:20", 100, 120, 0, 20, 97,
         123, false, false},
        {"reverse read before its mate", 100, "30M", 0x1 | 0x10, 110, -20, 1000, true, "1:20", 110, 130, 10, 30, 107,
         133, false, false},
        {"mate on the same strand: kept", 100, "30M", 0x1, 110, 20, 1000, true, "1:30", 100, 130, 0, 30, 97, 133,
         false, false},
        {"trimmed inside a deletion", 100, "10M5D10M", 0x1 | 0x20, 110, 12, 1000, true, "1:10", 100, 110, 0, 10, 97,
         113, false, false},
        {"a leading deletion moves the start", 100, "3D10M", 0, -1, 0, 1000, true, "1:10", 103, 113, 0, 10, 100, 116,
         false, false},
        {"a skipped region", 100, "10M50N10M", 0, -1, 0, 1000, true, "1:10,-1:50,1:10", 100, 170, 0, 20, 97, 173,
         false, true},
        {"at the contig start", 1, "10M", 0, -1, 0, 1000, true, "1:10", 1, 11, 0, 10, 0, 14, false, false},
        {"past the contig end", 100, "10M", 0, -1, 0, 112, true, "1:10", 100, 110, 0, 10, 97, 112, true, false},
        {"unmapped", 100, "10M", 0x4, -1, 0, 1000, false, "", 0, 0, 0, 0, 0, 0, false, false},
    };
    AlignQualBase acc;
    for (const Case& c : cases) {
        ReadSpec layout = readOn(ref, c.pos, c.cigar, c.flag);
        layout.mpos = c.mpos;
        layout.isize = c.isize;
        auto read = buildRead(layout);
        AlignQualBase::PreparedRead p;
        // Fatal on disagreement, because p holds nothing worth comparing if the read was wrongly
        // rejected.
        ASSERT_EQ(acc.prepareRead(read.get(), c.contig, p), c.prepared) << c.what;
        if (!c.prepared)
            continue;
        EXPECT_EQ(opsText(p), c.ops) << c.what;
        EXPECT_EQ(p.start, c.start) << c.what;
        EXPECT_EQ(p.end, c.end) << c.what;
        EXPECT_EQ(p.queryBegin, c.queryBegin) << c.what;
        EXPECT_EQ(p.queryEnd, c.queryEnd) << c.what;
        EXPECT_EQ(p.baqBegin, c.baqBegin) << c.what;
        EXPECT_EQ(p.baqEnd, c.baqEnd) << c.what;
        EXPECT_EQ(p.baqPastContig, c.past) << c.what;
        EXPECT_EQ(p.referenceSkip, c.skip) << c.what;
    }
}

// ---- error events ----

// Where each kind of event lands, seen through the cycle of the erring
// base (forward first-of-pair reads count cycles from 1 on the left,
// reverse ones from the right); bases keep quality 10, which BAQ never
// lowers here, so no error is spread.
TEST(QCalCollect, ErrorEventsPerStrand)
{
    // Long enough for a read at 100 to keep its whole window, so each outcome depends on the CIGAR
    // and the strand and not on a contig end.
    const std::string ref = randomBases(400, 11);
    struct Case {
        const char* what;
        std::string cigar;
        bool reverse;
        int32_t mismatchAt;   // read offset changed to another base, -1 none
        // 0 substitution, 1 insertion, 2 deletion; the other two events must stay free of errors.
        int32_t event;
        // For a read of 30 bases, offset i has cycle i + 1 forward and 30 - i reverse. In 10M2I18M
        // the base before the insertion, offset 9, is cycle 10, and the base after it, offset 12,
        // is cycle 18 in reverse. A 0 also marks rows where just the total is checked.
        int32_t cycle;        // cycle of the erring base, 0 none
        double errors;        // the event's errors in the read
    } cases[] = {
        {"forward insertion: the base before", "10M2I18M", false, -1, 1, 10, 1},
        {"reverse insertion: the base after", "10M2I18M", true, -1, 1, 18, 1},
        {"forward deletion: the base before", "10M2D20M", false, -1, 2, 10, 1},
        {"reverse deletion: the base after", "10M2D20M", true, -1, 2, 20, 1},
        {"leading forward insertion: nothing", "2I28M", false, -1, 1, 0, 0},
        {"leading reverse insertion: the base after", "2I28M", true, -1, 1, 0, 1},
        {"trailing reverse insertion: nothing", "28M2I", true, -1, 1, 0, 0},
        {"trailing forward insertion: the base before", "28M2I", false, -1, 1, 0, 1},
        {"forward mismatch", "30M", false, 7, 0, 8, 1},
        {"reverse mismatch", "30M", true, 7, 0, 23, 1},
    };
    for (const Case& c : cases) {
        // A new accumulator per case, so that the totals describe exactly one read.
        Collector col(ref);
        ReadSpec layout = readOn(ref, 100, c.cigar, c.reverse ? 0x10 : 0, 10);
        // The replacement always differs from the original: an A becomes C and every other base
        // becomes A.
        if (c.mismatchAt >= 0)
            layout.bases[(size_t)c.mismatchAt] = layout.bases[(size_t)c.mismatchAt] == 'A' ? 'C' : 'A';
        auto read = makeRead(layout, col.group.get());
        col.collect(*read);
        // Each base is an observation of the event whether or not it errs, so the 30 read bases
        // give 30 even when the event is an indel.
        ASSERT_EQ(col.observations(c.event), 30) << c.what;
        EXPECT_NEAR(col.errors(c.event), c.errors, 1e-6) << c.what;
        for (int32_t other = 0; other < 3; ++other) {
            if (other != c.event) {
                EXPECT_EQ(col.errors(other), 0) << c.what << " event " << other;
            }
        }
        // This also passes over the two rows with an insertion at the read's end and an error of
        // 1, whose cycle the table leaves unstated.
        if (!c.cycle)
            continue;
        // Every observed cycle is visited, so an error that lands on a neighbouring base fails
        // twice: at the cycle that lacks it and at the one that has it.
        for (const auto& [cycle, cell] : col.cycles(c.event))
            EXPECT_NEAR(cell.second, cycle == c.cycle ? 1.0 : 0.0, 1e-6) << c.what << " cycle " << cycle;
    }
}

// A read without tags counts its indel qualities as 45 (byte 78).
TEST(QCalCollect, MissingIndelTagsCountAsQuality45)
{
    const std::string ref = randomBases(400, 12);
    Collector col(ref);
    ReadSpec layout = readOn(ref, 50, "20M");
    // Only the insertion tag is given. Insertions must then be counted under its byte while
    // deletions, whose tag is absent, take the default.
    layout.aux = textTag("BI", std::string(20, 'A'));
    auto read = makeRead(layout, col.group.get());
    col.collect(*read);
    const AlignQualBase::Geometry& g = col.acc.geometry();
    // Indel events are indexed by the raw tag byte, so 'A' selects slot 65. Substitutions below
    // are indexed by the plain quality, 30, with no offset.
    EXPECT_EQ(col.block(1)[g.qualityCell('A')].observations, 20);
    EXPECT_EQ(col.block(2)[g.qualityCell(78)].observations, 20);
    EXPECT_EQ(col.block(0)[g.qualityCell(30)].observations, 20);
}

TEST(QCalCollect, SpreadBlockErrors)
{
    // Each run of uncertain bases is widened by the certain base on either side, and the errors
    // inside are shared out evenly. Uncertainty at 2 to 4 covers 1 to 5, so one error becomes 1 /
    // 5 = 0.2 at each.
    struct Case {
        const char* what;
        std::vector<uint8_t> uncertainty;
        // Whole errors per base, as counted before spreading. In the block at the start, the
        // insertion at offset 2 belongs to the widened block and is divided by 3, while the one at
        // offset 3 lies outside and stays 1.
        std::vector<int32_t> sub, ins;
        // Expected shares. Where two blocks share a certain base it gets 1/3 and not 2/3, so two
        // errors add up to 5/3 there: the total is not always preserved.
        std::vector<double> subOut, insOut;
    } cases[] = {
        {"a mismatch in a block of three: five positions of 0.2", {0, 0, 5, 5, 5, 0, 0}, {0, 0, 0, 1, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0}, {0, .2, .2, .2, .2, .2, 0}, {0, 0, 0, 0, 0, 0, 0}},
        {"certain bases copy", {0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 0, 1}, {0, 1, 0}},
        {"a block at the start", {5, 5, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 1}, {1. / 3, 1. / 3, 1. / 3, 0},
         {1. / 3, 1. / 3, 1. / 3, 1}},
        {"a block open at the end", {0, 0, 5, 5}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 1. / 3, 1. / 3, 1. / 3},
         {0, 0, 0, 0}},
        {"blocks sharing a certain base", {0, 5, 0, 5, 0}, {0, 1, 0, 1, 0}, {0, 0, 0, 0, 0},
         {1. / 3, 1. / 3, 1. / 3, 1. / 3, 1. / 3}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const size_t n = c.uncertainty.size();
        // Deletion errors are zero in every case, so a nonzero output in this channel could only
        // have leaked from another.
        std::vector<int32_t> del(n, 0);
        std::vector<double> a(n), b(n), d(n);
        // Inputs and outputs are paired by event number, so both arrays must keep the order
        // substitution, insertion, deletion.
        const int32_t* errors[3] = {c.sub.data(), c.ins.data(), del.data()};
        double* out[3] = {a.data(), b.data(), d.data()};
        qcal::spreadBlockErrors(c.uncertainty.data(), (int32_t)n, errors, out);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_DOUBLE_EQ(a[i], c.subOut[i]) << c.what << " " << i;
            EXPECT_DOUBLE_EQ(b[i], c.insOut[i]) << c.what << " " << i;
            EXPECT_EQ(d[i], 0) << c.what;
        }
    }
}

// ---- which bases count ----

TEST(QCalCollect, KnownSitesAreNotObservations)
{
    const std::string ref = randomBases(400, 5);
    struct Case {
        const char* what;
        std::string cigar;
        // Half-open reference intervals counted from 0: {105, 106} covers position 105 alone,
        // which is offset 5 of a read starting at 100.
        std::vector<Interval> sites;
        // Offsets count inserted bases. In 10M2I10M position 109 is offset 9 and 110 is offset 12,
        // so a site over both also masks the insertion at 10 and 11. A site within a deletion has
        // no read base and masks the one before it.
        std::vector<int32_t> masked;   // read offsets
    } cases[] = {
        {"one position", "10M2I10M", {{nullptr, 105, 106}}, {5}},
        {"across an insertion", "10M2I10M", {{nullptr, 109, 111}}, {9, 10, 11, 12}},
        {"inside a deletion: the base before", "10M3D10M", {{nullptr, 111, 112}}, {9}},
        {"starting before the read", "10M2I10M", {{nullptr, 90, 102}}, {0, 1}},
        {"ending after the read", "10M2I10M", {{nullptr, 118, 150}}, {20, 21}},
        {"elsewhere", "10M2I10M", {{nullptr, 10, 20}, {nullptr, 300, 301}}, {}},
        {"two sites", "10M2I10M", {{nullptr, 101, 102}, {nullptr, 103, 104}}, {1, 3}},
    };
    for (const Case& c : cases) {
        Collector col(ref);
        ReadSpec layout = readOn(ref, 100, c.cigar);
        auto read = makeRead(layout, col.group.get());
        col.collect(*read, c.sites);
        const int32_t length = (int32_t)layout.bases.size();
        // Masked bases leave the observation count altogether; they are not counted as correct
        // bases.
        EXPECT_EQ(col.observations(0), length - (int64_t)c.masked.size()) << c.what;
        auto cycles = col.cycles(0);
        // On a forward read offset i is cycle i + 1, and cycles() has no entry for a cycle that
        // nothing was observed in.
        for (int32_t offset : c.masked)
            EXPECT_EQ(cycles.count(offset + 1), 0u) << c.what << " offset " << offset;
    }
}

TEST(QCalCollect, SkippedBasesAndReads)
{
    const std::string ref = randomBases(400, 6);
    Collector col(ref);
    ReadSpec layout = readOn(ref, 100, "20M");
    layout.quals[3] = 5;     // below 6: skipped
    // The two quality limits act differently: a low quality removes the base, while one above the
    // last slot still counts towards the total but has no quality cell to go to.
    layout.quals[4] = 94;    // above 93: the read-group cell only
    layout.bases[5] = 'N';   // not a base: skipped
    auto read = makeRead(layout, col.group.get());

    ReadSpec noQuals = readOn(ref, 100, "20M");
    // A read whose quality bytes are all 0xff carries no qualities and must add nothing.
    noQuals.quals.assign(20, 0xff);
    auto blank = makeRead(noQuals, col.group.get());
    auto orphan = makeRead(readOn(ref, 100, "20M"), nullptr);
    auto spliced = makeRead(readOn(ref, 100, "10M5N10M"), col.group.get());
    // One call for all four, so that the three rejected reads are also shown not to disturb the
    // counting of the first.
    col.collect({read.get(), blank.get(), orphan.get(), spliced.get()});

    // 20 bases less the low quality and the N. The blank read, the one without a group and the
    // spliced one add nothing.
    EXPECT_EQ(col.observations(0), 18);
    const AlignQualBase::Geometry& g = col.acc.geometry();
    int64_t quality = 0;
    for (int32_t q = 0; q < g.qualitySlots; ++q)
        quality += col.block(0)[g.qualityCell(q)].observations;
    // One fewer than the total of 18, because the base of quality 94 is missing from every quality
    // cell.
    EXPECT_EQ(quality, 17);

    // A key whose platform is not supported counts nothing.
    AlignQualBase acc;
    testing::internal::CaptureStderr();
    const int32_t key = acc.getRGId("rg1", nullptr, "SOLID");
    testing::internal::GetCapturedStderr();
    auto solid = makeRead(readOn(ref, 100, "20M"), col.group.get());
    acc.collect(0, (const uint8_t*)ref.data(), ref.size(), nullptr, 0, {solid.get()}, 0, (Locus)ref.size(), {key});
    // Null and not zeroed cells: the unsupported key is turned away before any storage is made for
    // it.
    EXPECT_EQ(acc.cells((size_t)key), nullptr);
}

// BAQ refuses a read whose window passes the contig end: with an error
// event it is not counted; without one BAQ does not run and it counts.
TEST(QCalCollect, WindowPastTheContigEnd)
{
    // The read spans 100 to 128 and its window wants to reach 131, one past the 130 bases there
    // are.
    const std::string ref = randomBases(130, 7);
    Collector clean(ref), erring(ref);
    ReadSpec layout = readOn(ref, 100, "28M");
    auto ok = makeRead(layout, clean.group.get());
    clean.collect(*ok);
    // With no mismatch or indel there is nothing to spread, so the read counts in full without
    // needing its window.
    EXPECT_EQ(clean.observations(0), 28);

    layout.bases[10] = layout.bases[10] == 'A' ? 'C' : 'A';
    auto bad = makeRead(layout, erring.group.get());
    erring.collect(*bad);
    // The whole read is dropped, not just the erring base, so the key never receives cells.
    EXPECT_EQ(erring.acc.cells((size_t)erring.key), nullptr);

    // Far enough from the end, the same read is counted with its error.
    Collector inside(ref + randomBases(10, 8));
    // With 140 bases the window to 131 fits. The layout is the one just refused, mismatch
    // included, so the contig length alone makes the difference.
    auto fine = makeRead(layout, inside.group.get());
    inside.collect(*fine);
    EXPECT_EQ(inside.observations(0), 28);
    EXPECT_NEAR(inside.errors(0), 1.0, 1e-6);
}

TEST(QCalCollect, OneBaseQueryIsRefused)
{
    const std::string ref = randomBases(400, 9);
    Collector col(ref);
    ReadSpec layout = readOn(ref, 100, "1M");
    // The mismatch is what makes BAQ run; a matching base would have no error event and would not
    // reach the length check.
    layout.bases[0] = layout.bases[0] == 'A' ? 'C' : 'A';
    auto read = makeRead(layout, col.group.get());
    testing::internal::CaptureStderr();
    col.collect(*read);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: query length is 1. Skip this read\n");
    EXPECT_EQ(col.acc.cells((size_t)col.key), nullptr);
}

// ---- BAQ against the Python port ----

namespace {

// One read as both implementations see it. Comparing whole text lines lets a single equality cover
// states, qualities and uncertainties.
struct BaqCase {
    std::string line;    // the oracle's input
    std::string result;  // what the engine gives, in the oracle's output form
};

std::string joinInts(const int32_t* v, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

std::string joinBytes(const uint8_t* v, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i ? "," : "") + std::to_string((int)v[i]);
    return s;
}

// A read drawn from the reference with mismatches, insertions, deletions,
// soft clips, low and high qualities and N bases.
ReadSpec randomRead(const std::string& ref, std::mt19937& rng)
{
    ReadSpec s;
    // One read in ten has only 1 to 3 bases, to reach the refusal of very short queries; the
    // others have 10 to 149.
    const int32_t length = rng() % 10 == 0 ? 1 + (int32_t)(rng() % 3) : 10 + (int32_t)(rng() % 140);
    int32_t pos = (int32_t)(rng() % (ref.size() - 200));
    if (rng() % 20 == 0)
        pos = (int32_t)ref.size() - 3 - length;   // BAQ window past the contig end
    // Starts 0 to 2 lie closer to the contig start than the window's margin of 3, so its left side
    // is cut. This overrides the position chosen above.
    if (rng() % 20 == 0)
        pos = (int32_t)(rng() % 3);
    s.pos = pos;
    s.flag = rng() % 2 ? 0x10 : 0;
    std::string cigar;
    // Empty operations are left out: a run of 0 would otherwise put "0M" into the CIGAR.
    auto addOp = [&](char op, int n) {
        if (n > 0)
            cigar += std::to_string(n) + op;
    };
    const int clip = rng() % 8 == 0 ? 1 + (int)(rng() % 5) : 0;
    addOp('S', clip);
    s.bases.append((size_t)clip, 'T');
    size_t r = (size_t)pos;
    // run counts aligned bases not yet written to the CIGAR, and used counts read bases including
    // the clip. A run is written out only when an indel interrupts it or the read ends.
    int run = 0, used = clip;
    while (used < length && r + 1 < ref.size()) {
        const unsigned roll = rng() % 100;
        // run > 0 keeps an indel from being first or next to another one, and used + 3 < length
        // leaves room for bases after the longest insertion.
        if (roll < 2 && run > 0 && used + 3 < length) {
            addOp('M', run);
            run = 0;
            const int n = 1 + (int)(rng() % 3);
            addOp('I', n);
            for (int i = 0; i < n; ++i)
                s.bases += "ACGT"[rng() % 4];
            used += n;
        } else if (roll < 4 && run > 0 && r + 4 < ref.size()) {
            // The margin of 4 means that r is still inside the reference after the longest
            // deletion, 3, so the loop goes on and aligned bases follow it.
            addOp('M', run);
            run = 0;
            const int n = 1 + (int)(rng() % 3);
            addOp('D', n);
            r += (size_t)n;
        } else {
            char b = ref[r++];
            // The redrawn base equals the original one time in four, so the actual mismatch rate
            // is nearer 4.5 than 6 percent.
            if (rng() % 100 < 6)
                b = "ACGT"[rng() % 4];
            if (rng() % 200 == 0)
                b = 'N';
            s.bases += b;
            ++run;
            ++used;
        }
    }
    addOp('M', run);
    s.cigar = cigar;
    // Mostly 2 to 45, with one base in fifty at 0 to 3, so that very low qualities are covered as
    // well.
    for (size_t i = 0; i < s.bases.size(); ++i)
        s.quals.push_back((uint8_t)(rng() % 50 == 0 ? rng() % 4 : 2 + rng() % 44));
    return s;
}

}  // namespace

// Per-base BAQ states, qualities and uncertainties, and which reads BAQ
// refuses, equal those of baq_oracle.py on 1,000 random reads.
TEST(QCalBaq, AgreesWithThePythonPort)
{
    const std::string ref = randomBases(3000, 21);
    std::mt19937 rng(2024);
    AlignQualBase acc;
    AlignQualBase::BaqResult result;
    std::vector<BaqCase> cases;
    testing::internal::CaptureStderr();
    // Counts accepted reads and not draws, since some layouts are passed over below.
    while (cases.size() < 1000) {
        ReadSpec layout = randomRead(ref, rng);
        auto read = buildRead(layout);
        AlignQualBase::PreparedRead p;
        // A window reaching beyond the sequence could not be cut from ref in full, so the two
        // sides would no longer be given the same input.
        if (!acc.prepareRead(read.get(), (Locus)ref.size(), p) || p.baqEnd > ref.size())
            continue;
        // Both pointers skip clipped and trimmed bases, so index 0 is the first base of the
        // prepared read, as computeBAQ and the oracle's input line take it.
        const uint8_t* bases = read->getBases() + p.queryBegin;
        const uint8_t* quals = read->getQuals() + p.queryBegin;
        const std::string window = ref.substr(p.baqBegin, p.baqEnd - p.baqBegin);
        const int32_t n = p.length();
        BaqCase c;
        c.line = window + "\t" + std::string((const char*)bases, (size_t)n) + "\t" + joinBytes(quals, (size_t)n) + "\t";
        for (size_t i = 0; i < p.ops.size(); ++i)
            c.line += (i ? "," : "") + std::to_string(p.ops[i].code) + ":" + std::to_string(p.ops[i].length);
        // The read's start is passed relative to the window, not the contig: normally 3, more
        // after a leading insertion, less where the window was cut at 0.
        c.line += "\t" + std::to_string(p.start - p.baqBegin) + "\t" + (p.baqPastContig ? "1" : "0");
        // result is reused from read to read, so only its first n entries belong to this one, and
        // the text is built from just those.
        if (acc.computeBAQ(p, bases, quals, (const uint8_t*)window.data(), (int32_t)window.size(), result))
            c.result = joinInts(result.state.data(), (size_t)n) + "\t" + joinBytes(result.quality.data(), (size_t)n) +
                       "\t" + joinBytes(result.uncertainty.data(), (size_t)n);
        else
            c.result = "refused";
        cases.push_back(c);
    }
    testing::internal::GetCapturedStderr();

    ScratchDir dir;
    std::string input;
    for (const BaqCase& c : cases)
        input += c.line + "\n";
    writeText(dir.file("reads.tsv"), input);
    const std::string oracle = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/qcal/baq_oracle.py";
    CommandResult run = runCommand({"/usr/bin/python3", oracle, dir.file("reads.tsv")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = splitLines(run.out);
    // Lines and cases are paired by position, so a missing or extra line would shift every later
    // comparison.
    ASSERT_EQ(lines.size(), cases.size());
    size_t refused = 0, uncertain = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].result, lines[i]) << "read " << i << ": " << cases[i].line;
        if (lines[i] == "refused") {
            ++refused;
            continue;
        }
        // The last column holds the uncertainties; any character besides 0 and a comma means that
        // at least one base is uncertain.
        const std::string last = lines[i].substr(lines[i].rfind('\t') + 1);
        uncertain += last.find_first_not_of("0,") != std::string::npos;
    }
    // The sample covers both refusals and reads with uncertain bases.
    EXPECT_GT(refused, 20u);
    EXPECT_GT(uncertain, 100u);
}

// The quality of a posterior share, found by comparisons, equals the
// logarithm's on both sides of every step and across the whole range.
TEST(QCalBaq, StateQualityOfAShare)
{
    // The formula that the comparisons must reproduce. A share of 0.75 gives 4.343 * 1.386 + 0.499
    // = 6.52 and so 6; a share of 0.5 gives 3.51, which is raised to the minimum of 4.
    auto direct = [](double share) {
        const double v = -4.343 * std::log(1.0 - share) + 0.499;
        if (std::isnan(v))
            return 4;
        // A value from 100 up to 101 stays 100, but anything larger becomes 99, so the result is
        // not monotonic at the top. A share of 1 arrives here as infinity. NaN has to be handled
        // first, since it fails this comparison and has no integer value.
        if (v >= 101)
            return 99;
        return std::max(4, (int)v);
    };
    std::vector<double> shares = {0.0, 1.0, 0.5, -0.0, std::nextafter(1.0, 0.0), NAN, 1e-300, 0.75, 0.25};
    for (int q = 4; q <= 102; ++q) {
        // The formula solved for 1 - share. For q = 20 it is exp(-19.501 / 4.343), about 0.0112,
        // so the quality steps to 20 at a share near 0.9888.
        const double edge = std::exp((0.499 - q) / 4.343);   // where the quality steps to q
        double y = edge;
        // Walks the 40 doubles just above the edge, then the 40 just below. 1 - y rounds more
        // coarsely than a small y, so many of these give the same share; the wider offsets further
        // down reach distinct ones.
        for (int ulps = 0; ulps < 40; ++ulps) {
            y = std::nextafter(y, 2.0);
            shares.push_back(1.0 - y);
        }
        y = edge;
        for (int ulps = 0; ulps < 40; ++ulps) {
            y = std::nextafter(y, 0.0);
            shares.push_back(1.0 - y);
        }
        for (double d : {1e-12, 1e-10, 1e-9, 1e-8, 1e-6, 0.01})
            for (double side : {-1.0, 1.0})
                shares.push_back(1.0 - edge * (1 + side * d));
    }
    std::mt19937_64 rng(3);
    // Uniform in the exponent, from 1 down to 1e-12, so low and high qualities are sampled about
    // equally; shares drawn uniformly would seldom reach a high quality.
    for (int i = 0; i < 200000; ++i)
        shares.push_back(1.0 - std::pow(10.0, -std::uniform_real_distribution<double>(0, 12)(rng)));
    // A failure prints the share as a hexadecimal float, which shows the exact double; decimal
    // output could hide a difference in the last bit.
    for (double share : shares)
        ASSERT_EQ((int)qcal::baqStateQuality(share), direct(share)) << std::hexfloat << share;
}

// ---- BAQ in vector lanes against the scalar engine ----

namespace {

// One alignment of the differential test and its scalar answer.
struct LaneCase {
    std::string ref, query;
    std::vector<uint8_t> quals;
    // This and the two fields below are the scalar engine's answers. laneCase leaves them empty,
    // and they must be filled before expectEqual is called.
    std::vector<int32_t> state;
    std::vector<uint8_t> q;
    std::vector<double> share;
};

// Bit patterns, so that NaN equals NaN and every rounding difference shows.
std::vector<uint64_t> bitsOf(const std::vector<double>& v)
{
    std::vector<uint64_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return out;
}

// A window around a query drawn from it: substitutions, small gaps and N
// bases; sometimes an unrelated query (tiny posteriors off the diagonal),
// an all-N query, qualities past 93, or a window much longer or shorter
// than the query (other band widths).
LaneCase laneCase(int32_t length, std::mt19937& rng)
{
    LaneCase c;
    // Each value is drawn one time in twenty. Values 0 to 3 change the window length, 5 to 8 each
    // select one special input, and the others give an ordinary case.
    const uint32_t kind = rng() % 20;
    int32_t delta = 0;
    if (kind < 4)
        delta = (int32_t)(rng() % 41) - 20;
    // Three bases of margin on each side of the query, then the length change. The floor of 1
    // matters for short queries: length 5 with a change of -20 would give -9.
    const int32_t refLength = std::max(1, length + 6 + delta);
    for (int32_t k = 0; k < refLength; ++k)
        c.ref += rng() % 100 == 0 ? 'N' : "ACGTacgt"[rng() % (kind == 5 ? 8 : 4)];
    size_t r = 3;
    // This ends even with many deletions: a step that adds no base moves r forward, and once r
    // passes the window random bases fill up the query.
    while ((int32_t)c.query.size() < length) {
        const uint32_t roll = rng() % 100;
        if (kind == 6 || r >= c.ref.size())
            c.query += "ACGT"[rng() % 4];
        else if (kind == 7)
            c.query += 'N';
        else if (roll < 2)
            c.query += "ACGT"[rng() % 4];   // inserted
        else if (roll < 4)
            r += 1 + rng() % 3;             // deleted
        else
            c.query += roll < 10 ? "ACGTN"[rng() % 5] : c.ref[r++];
    }
    for (int32_t i = 0; i < length; ++i)
        c.quals.push_back((uint8_t)(kind == 8 ? 90 + rng() % 166 : rng() % 50 == 0 ? rng() % 5 : 5 + rng() % 41));
    return c;
}

// The outputs of a batch run of the cases.
struct LaneOutputs {
    std::vector<std::vector<int32_t>> states;
    std::vector<std::vector<uint8_t>> qs;
    std::vector<std::vector<double>> shares;
    std::vector<qcal::BaqJob> jobs;

    explicit LaneOutputs(std::vector<LaneCase>& cases)
        : states(cases.size()), qs(cases.size()), shares(cases.size())
    {
        // The jobs keep raw pointers into these buffers and into the cases, so neither may be
        // resized while the jobs are in use. The outer vectors already have their final size when
        // this loop starts.
        for (size_t i = 0; i < cases.size(); ++i) {
            LaneCase& c = cases[i];
            // The same fill values are used before the scalar run, so an entry written by only one
            // of the two engines shows up as a difference.
            states[i].assign(c.query.size(), -2);
            qs[i].assign(c.query.size(), 0);
            shares[i].assign(c.query.size(), -1.0);
            jobs.push_back({(const uint8_t*)c.ref.data(), (int32_t)c.ref.size(), (const uint8_t*)c.query.data(),
                            c.quals.data(), (int32_t)c.query.size(), states[i].data(), qs[i].data(),
                            shares[i].data()});
        }
    }

    // The assertions leave only this function, at the first bad case; what names the batch run it
    // came from.
    void expectEqual(const std::vector<LaneCase>& cases, const std::string& what) const
    {
        for (size_t i = 0; i < cases.size(); ++i) {
            ASSERT_EQ(states[i], cases[i].state) << what << ", case " << i;
            ASSERT_EQ(qs[i], cases[i].q) << what << ", case " << i;
            ASSERT_EQ(bitsOf(shares[i]), bitsOf(cases[i].share)) << what << ", case " << i;
        }
    }
};

}  // namespace

// BAQ in the lanes of one vector level.
class QCalBaqLanes : public simdtest::AtLevel {};
// Runs each test of the suite once for every level that vectorLevels() returns.
INSTANTIATE_TEST_SUITE_P(Level, QCalBaqLanes, simdtest::vectorLevels());

// Every query length from 1 to 300 and more at random, in batches of every
// size: the lanes give the scalar engine's states, qualities and posterior
// shares bit for bit, whichever alignments share a pack.
TEST_P(QCalBaqLanes, EqualTheScalarEngine)
{
    std::mt19937 rng(77);
    std::vector<LaneCase> cases;
    for (int32_t length = 1; length <= 300; ++length)
        cases.push_back(laneCase(length, rng));
    for (int i = 0; i < 300; ++i)
        cases.push_back(laneCase(1 + (int32_t)(rng() % 400), rng));
    // Mixes the lengths, so that alignments sharing a pack differ in query length and band width;
    // in the order generated, neighbours would be nearly alike.
    std::shuffle(cases.begin(), cases.end(), rng);
    qcal::BaqHmm scalar(qcal::BaqParameters(), SimdLevel::NONE);
    ASSERT_EQ(scalar.level(), SimdLevel::NONE);
    for (LaneCase& c : cases) {
        c.state.assign(c.query.size(), -2);
        c.q.assign(c.query.size(), 0);
        c.share.assign(c.query.size(), -1.0);
        scalar.glocal((const uint8_t*)c.ref.data(), (int32_t)c.ref.size(), (const uint8_t*)c.query.data(),
                      c.quals.data(), (int32_t)c.query.size(), c.state.data(), c.q.data(), c.share.data());
    }

    // The level must be confirmed on the engine: had it fallen back to scalar, the comparison
    // would pass without testing any lanes.
    const SimdLevel level = GetParam();
    qcal::BaqHmm lanes(qcal::BaqParameters(), level);
    ASSERT_EQ(lanes.level(), level);
    // One batch of everything, then batches of 1 to 17 alignments.
    LaneOutputs whole(cases);
    lanes.glocal(whole.jobs.data(), whole.jobs.size());
    whole.expectEqual(cases, std::string(simdLevelName(level)) + " whole batch");
    LaneOutputs small(cases);
    // Sizes run 1, 2, up to 17 and then start again at 1. from advances by the size just used
    // because the comma expressions are evaluated left to right.
    for (size_t from = 0, size = 1; from < small.jobs.size(); from += size, size = size % 17 + 1)
        lanes.glocal(small.jobs.data() + from, std::min(size, small.jobs.size() - from));
    small.expectEqual(cases, std::string(simdLevelName(level)) + " small batches");
}

namespace {

// Sequenced reads of five 1000 Genomes read groups over a 4,200-base slice
// of chromosome 17 (samtools' test data), with soft clips, indels, pairs
// and low-quality tails. The groups share one platform unit, so one key.
struct SequencedReads {
    static constexpr const char* kDir = "/usr/share/samtools/test/mpileup/";
    std::string ref;
    std::vector<std::unique_ptr<ReadGroup>> groups;
    std::vector<std::unique_ptr<BAMRead>> reads;

    SequencedReads()
    {
        std::ifstream fa(std::string(kDir) + "mpileup.ref.fa");
        std::string line;
        // Joins the sequence lines into one string without the FASTA header, so that index 0 is
        // the slice's first base.
        while (std::getline(fa, line))
            if (!line.empty() && line[0] != '>')
                ref += line;
        for (const char* name : {"mpileup.1.bam", "mpileup.2.bam", "mpileup.3.bam"}) {
            std::unique_ptr<BAMHandle> h(openBAMHandle(std::string(kDir) + name, nullptr, false));
            EXPECT_EQ(h->readHeader(), 0) << name;
            variant::bam1_t* b = nullptr;
            // One record is passed to every read call of a file and is destroyed once, after the
            // loop.
            while (h->bam_read1(b) > 0) {
                const uint8_t* rg = variant::bam1_aux_find(b, "RG");
                // Reads without a group tag have no key to count under, and flag 4 marks unmapped
                // ones; both are left out before a group is made for them.
                if (!rg || (b->core.flag & 4))
                    continue;
                reads.emplace_back(new BAMRead(b, groupOf(variant::bam1_aux_to_string(rg)), 0));
            }
            variant::bam1_destroy(b);
        }
    }

    // Finds a group by ID or creates it at first sight, so groups are numbered in the order in
    // which the files mention them.
    ReadGroup* groupOf(const std::string& id)
    {
        for (const auto& g : groups)
            if (id == g->id)
                return g.get();
        ids_.push_back(std::make_unique<std::string>(id));
        // The index is the group's position in groups, and tableOf builds its key list in that
        // same order. The two must stay aligned for reads to be counted under their own group.
        groups.push_back(makeGroup(ids_.back()->c_str(), "ILLUMINA", "u1", (int32_t)groups.size()));
        return groups.back().get();
    }

    // Borrowed pointers: this object must outlive every use of the returned list.
    std::vector<Read*> pointers() const
    {
        std::vector<Read*> out;
        for (const auto& r : reads)
            out.push_back(r.get());
        return out;
    }

private:
    // Each ID has its own heap string, so the character pointer given to makeGroup stays valid
    // when this vector grows.
    std::vector<std::unique_ptr<std::string>> ids_;
};

// The text table of reads collected in chunks of the given size by an
// accumulator whose BAQ uses the given lanes.
std::string tableOf(SimdLevel level, const std::string& ref, const std::vector<std::unique_ptr<ReadGroup>>& groups,
                    const std::vector<Read*>& reads, size_t chunk, const std::string& path)
{
    AlignQualBase acc(level);
    // The level may be lowered to what the machine can run, and the accumulator must report that
    // level.
    EXPECT_EQ(acc.baqLevel(), usableSimdLevel(level));
    std::vector<int32_t> keys;
    for (const auto& g : groups)
        keys.push_back(acc.getRGId(g->id, g->platformUnit, g->platform));
    // A chunk of SIZE_MAX means one call: the end is limited to the number of reads, and adding it
    // to 0 ends the loop after the first pass.
    for (size_t from = 0; from < reads.size(); from += chunk) {
        const std::vector<Read*> part(reads.begin() + (ptrdiff_t)from,
                                      reads.begin() + (ptrdiff_t)std::min(reads.size(), from + chunk));
        acc.collect(0, (const uint8_t*)ref.data(), ref.size(), nullptr, 0, part, 0, (Locus)ref.size(), keys);
    }
    acc.writeTable(path, false);
    return readFile(path);
}

}  // namespace

// Sequenced and simulated reads give byte-identical tables whether BAQ runs
// scalar or in vector lanes, whatever reads share a collection call; every
// read's BAQ states, qualities and uncertainties are equal too.
TEST_P(QCalBaqLanes, LeaveTablesUnchanged)
{
    const SimdLevel level = GetParam();
    ScratchDir dir;
    SequencedReads sequenced;
    // This and the size check below make sure that the sample data was really loaded; two empty
    // inputs would give equal tables and prove nothing.
    ASSERT_GT(sequenced.reads.size(), 1000u);
    ASSERT_EQ(sequenced.ref.size(), 4200u);
    MemoryReads simulated(20000, 3000, 41);
    struct Source {
        const char* name;
        // Reference and groups are borrowed from the two objects above, which live until the end
        // of the test; only the pointer list is held by value.
        const std::string& ref;
        const std::vector<std::unique_ptr<ReadGroup>>& groups;
        std::vector<Read*> reads;
    };
    for (const Source& s : {Source{"sequenced", sequenced.ref, sequenced.groups, sequenced.pointers()},
                            Source{"simulated", simulated.ref, simulated.groups, simulated.pointers()}}) {
        const std::string scalar = tableOf(SimdLevel::NONE, s.ref, s.groups, s.reads, SIZE_MAX, dir.file("scalar"));
        // At least one substitution row must be present, so that the equalities below are not
        // between tables without counts.
        ASSERT_NE(scalar.find("\tM\t"), std::string::npos) << s.name;
        // Reads in chunks of 37 and all in one call, at each level.
        for (const size_t chunk : {size_t(37), SIZE_MAX})
            EXPECT_EQ(tableOf(level, s.ref, s.groups, s.reads, chunk, dir.file("vector")), scalar)
                << s.name << " " << simdLevelName(level) << " chunk " << chunk;

        AlignQualBase scalarAcc(SimdLevel::NONE), vectorAcc(level);
        AlignQualBase::BaqResult a, b;
        AlignQualBase::PreparedRead p;
        size_t compared = 0;
        for (Read* read : s.reads) {
            // The same condition as in the comparison with the Python port: the window is read
            // straight from ref here, so it must lie entirely inside it.
            if (!scalarAcc.prepareRead(read, (Locus)s.ref.size(), p) || p.baqEnd > s.ref.size())
                continue;
            const uint8_t* bases = read->getBases() + p.queryBegin;
            const uint8_t* quals = read->getQuals() + p.queryBegin;
            const uint8_t* window = (const uint8_t*)s.ref.data() + p.baqBegin;
            const int32_t n = (int32_t)(p.baqEnd - p.baqBegin);
            const bool ran = scalarAcc.computeBAQ(p, bases, quals, window, n, a);
            // Both must also agree on refusing a read; a refused one has no results to compare.
            ASSERT_EQ(vectorAcc.computeBAQ(p, bases, quals, window, n, b), ran);
            if (!ran)
                continue;
            const size_t length = (size_t)p.length();
            // a and b are reused for every read, so only the first length entries are compared.
            ASSERT_TRUE(std::equal(a.state.begin(), a.state.begin() + length, b.state.begin())) << s.name;
            ASSERT_TRUE(std::equal(a.quality.begin(), a.quality.begin() + length, b.quality.begin())) << s.name;
            ASSERT_TRUE(std::equal(a.uncertainty.begin(), a.uncertainty.begin() + length, b.uncertainty.begin()))
                << s.name;
            ++compared;
        }
        // Guards against a loop that skipped nearly every read and so compared next to nothing.
        EXPECT_GT(compared, 1000u) << s.name;
    }
}
