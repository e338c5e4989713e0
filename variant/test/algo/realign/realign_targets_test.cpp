// Realignment targets: variant types of known-site alleles, the marks that
// known sites and reads leave, and how events become and merge into targets.
#include "algo/realign/RealignTargets.h"
#include "readdata/reads/read_test_util.h"
#include "readdata/vcf/VcfLine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Known-site records kept alive for the events that point into them.
class KnownSites {
public:
    void add(int pos1, const std::string& ref, const std::string& alt, const std::string& info = ".")
    {
        addLine("c1\t" + std::to_string(pos1) + "\tid" + std::to_string(pos1) + "\t" + ref + "\t" + alt + "\t.\t.\t" +
                info);
        // What the cached reader sets from END= or REF.
        events_.back()->end = events_.back()->pos + (uint32_t)ref.size();
    }
    void addLine(const std::string& line)
    {
        texts_.push_back(std::make_unique<std::vector<char>>(line.begin(), line.end()));
        texts_.back()->push_back('\0');
        events_.push_back(std::make_unique<VcfEvent>());
        ASSERT_EQ(VcfLine::parse(*events_.back(), texts_.back()->data()), 0);
    }
    std::vector<const VcfEvent*> list() const
    {
        std::vector<const VcfEvent*> v;
        for (auto& e : events_)
            v.push_back(e.get());
        return v;
    }

private:
    std::vector<std::unique_ptr<std::vector<char>>> texts_;
    std::vector<std::unique_ptr<VcfEvent>> events_;
};

ReadSpec spec(const char* cigar, int32_t pos, const char* name = "r", uint16_t flag = 0, int32_t mpos = -1,
              int32_t isize = 0)
{
    ReadSpec s;
    s.cigar = cigar;
    s.pos = pos;
    s.name = name;
    s.flag = flag;
    s.mpos = mpos;
    s.isize = isize;
    return s;
}

struct Targets {
    explicit Targets(const RealignTargetFinder::IntervalMap* intervals = nullptr) : finder(intervals)
    {
        finder.startShard("c1", 0, 100000, nullptr, nullptr);
    }
    void addRead(const ReadSpec& spec) { reads.push_back(buildRead(spec)); }
    void run(Locus from, Locus to)
    {
        std::vector<Read*> list;
        for (auto& r : reads)
            list.push_back(r.get());
        finder.createTargets(from, to, known.list(), list, pending);
    }
    const LocusMark& mark(Locus l) const { return finder.marks()[l - from]; }

    RealignTargetFinder finder;
    KnownSites known;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<TargetEvent> pending;
    Locus from = 0;
};

}  // namespace

TEST(RealignTargets, VariantTypesOfAlleles)
{
    struct Case {
        const char* ref;
        const char* alt;
        int type;
    };
    const Case cases[] = {
        {"A", "C", VT_SNP},          {"AC", "GT", VT_MNP},        {"A", "ATT", VT_INDEL},
        {"ATT", "A", VT_INDEL},      {"A", "<*:DEL>", VT_SYMBOLIC}, {"A", "<NON_REF>", VT_SYMBOLIC},
        {"A", "<DUP>", VT_INDEL},    {"A", "A[c1:5[", VT_SYMBOLIC}, {"A", "]c1:5]A", VT_SYMBOLIC},
        {"A", ".A", VT_SYMBOLIC},    {"A", "A.", VT_SYMBOLIC},    {"A", "\x01", VT_SYMBOLIC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(variantTypeOf(c.ref, c.alt), c.type) << c.ref << " " << c.alt;
    EXPECT_EQ(variantTypeOfAlleles("A", {}), VT_NONE);
    EXPECT_EQ(variantTypeOfAlleles("A", {"C", "G"}), VT_SNP);
    EXPECT_EQ(variantTypeOfAlleles("A", {"AT", "ATT"}), VT_INDEL);
    EXPECT_EQ(variantTypeOfAlleles("A", {"C", "AT"}), VT_MIXED);
    EXPECT_EQ(variantTypeOfAlleles("A", {"AT", "C", "G"}), VT_MIXED);
}

TEST(RealignTargets, KnownRecordsMarkTheirLoci)
{
    // Positions are 1-based in the records, 0-based in the marks.
    Targets t;
    t.known.add(101, "A", "ATT");          // insertion after locus 100
    t.known.add(201, "ACG", "A");          // deletion: 200..202 indel
    t.known.add(301, "A", "C,G");          // SNP record with two alleles
    t.known.add(401, "AC", "GT");          // MNP on unmarked loci: nothing
    t.known.add(501, "A", "C,AT");         // mixed: point and indel
    t.addRead(spec("600M", 0));                 // farestPos 600 wherever it passes
    t.run(0, 1000);

    EXPECT_EQ(t.mark(100).bits, LocusMark::INDEL | LocusMark::INSERTION_AFTER);
    EXPECT_EQ(t.mark(100).farestPos, 600);   // the read's end is further
    for (Locus l = 200; l <= 202; ++l) {
        EXPECT_EQ(t.mark(l).bits, LocusMark::INDEL) << l;
        EXPECT_EQ(t.mark(l).farestPos, 600) << l;
    }
    EXPECT_EQ(t.mark(203).bits, 0);
    EXPECT_EQ(t.mark(300).bits, LocusMark::POINT);
    EXPECT_EQ(t.mark(400).bits, 0);
    EXPECT_EQ(t.mark(401).bits, 0);
    EXPECT_EQ(t.mark(500).bits, LocusMark::POINT | LocusMark::INDEL);
}

TEST(RealignTargets, RecordLinesWithoutAltAreSkipped)
{
    Targets t;
    t.known.addLine("c1\t51\tid\tACG");
    t.known.addLine("c1\t61\tid");
    t.addRead(spec("100M", 0));
    t.run(0, 100);
    EXPECT_EQ(t.mark(50).bits, 0);
    EXPECT_EQ(t.mark(60).bits, 0);
    EXPECT_TRUE(t.pending.empty());
}

TEST(RealignTargets, KnownIndelsWithoutReadsAndUncoveredSnps)
{
    Targets t;
    t.known.add(11, "ACG", "A");   // a deletion carries its own farestPos
    t.known.add(51, "A", "T");     // an SNP nobody covers: no event
    t.run(0, 100);
    EXPECT_EQ(t.mark(10).farestPos, 13);
    EXPECT_EQ(t.mark(50).farestPos, -1);
    ASSERT_EQ(t.pending.size(), 1u);
    EXPECT_EQ(t.pending[0].start, 10u);
    EXPECT_EQ(t.pending[0].eventStart, 10);
    EXPECT_EQ(t.pending[0].eventStop, 12);
    EXPECT_EQ(t.pending[0].farestPos, 13);
}

TEST(RealignTargets, KnownInsertionGivesAnInsertionEvent)
{
    Targets t;
    t.known.add(21, "A", "ATT");
    t.run(0, 100);
    ASSERT_EQ(t.pending.size(), 1u);
    const TargetEvent& e = t.pending[0];
    EXPECT_EQ(e.start, 20u);
    EXPECT_EQ(e.stop, 21u);
    EXPECT_EQ(e.eventStart, 20);
    EXPECT_EQ(e.eventStop, 21);
    EXPECT_GE(e.farestPos, 21);
    EXPECT_EQ(e.type, TargetEvent::INDEL);
}

TEST(RealignTargets, ReadIndelsMergeBelowFarestPosAndSplitAtIt)
{
    // A deletion at 100..102 and an insertion after 110, reads ending at 180:
    // one target.
    Targets t;
    t.addRead(spec("50M3D77M", 50, "del"));              // 50..180
    t.addRead(spec("61M2I17M", 50, "ins", 0, -1, 0));   // 50..128, insertion after 110
    t.run(0, 300);
    ASSERT_EQ(t.pending.size(), 1u);
    EXPECT_EQ(t.pending[0].eventStart, 100);
    EXPECT_EQ(t.pending[0].eventStop, 111);

    // Read a alone covers its deletion at 100 and ends at 150; read b starts
    // after 100: its deletion at 149 merges, one at 150 starts a new target.
    struct Case {
        const char* cigar;
        size_t targets;
    };
    for (const Case& c : {Case{"29M1D50M", 1}, Case{"30M1D49M", 2}}) {
        Targets u;
        u.addRead(spec("50M1D49M", 50, "a"));
        u.addRead(spec(c.cigar, 120, "b"));
        u.run(0, 300);
        ASSERT_EQ(u.pending.size(), c.targets) << c.cigar;
        EXPECT_EQ(u.pending[0].eventStart, 100);
        EXPECT_EQ(u.pending.back().eventStop, c.targets == 1 ? 149 : 150);
    }
}

TEST(RealignTargets, NearbyKnownSnpsMakeASpan)
{
    Targets t;
    t.addRead(spec("200M", 0));
    t.known.add(51, "A", "C");
    t.known.add(60, "A", "G");    // 9 bases on: joins into a span
    t.known.add(80, "A", "T");    // 20 bases on: only a point
    t.run(0, 200);
    ASSERT_EQ(t.pending.size(), 1u);
    const TargetEvent& e = t.pending[0];
    EXPECT_EQ(e.type, TargetEvent::POINT);
    EXPECT_EQ(e.eventStart, 50);
    EXPECT_EQ(e.eventStop, 59);
    EXPECT_EQ(e.points, (std::vector<int32_t>{50, 59, 79}));
}

TEST(RealignTargets, ShortFragmentsTrimTheirAdapter)
{
    // Insert size 60 with 100-base reads: a forward read marks only below its
    // start + 60, a reverse read only from its mate's start on.
    struct Case {
        const char* cigar;
        int32_t pos;
        uint16_t flag;
        int32_t isize;
        Locus deletion;
        bool marked;
    };
    const Case cases[] = {
        {"70M1D30M", 1000, 0x21, 60, 1070, false},
        {"50M1D50M", 1000, 0x21, 60, 1050, true},
        {"70M1D30M", 1000, 0x21, 101, 1070, true},
        {"70M1D30M", 1000, 0x21, 0, 1070, true},
        {"70M1D30M", 1000, 0x20, 60, 1070, true},    // not paired
        {"70M1D30M", 1000, 0x29, 60, 1070, true},    // mate unmapped
        {"70M1D30M", 1000, 0x01, 60, 1070, true},    // same strands
        {"5M1D95M", 990, 0x11, -60, 995, false},
        {"40M1D60M", 990, 0x11, -60, 1030, true},
    };
    for (const Case& c : cases) {
        Targets t;
        t.from = 900;
        t.addRead(spec(c.cigar, c.pos, "r", c.flag, 1000, c.isize));
        t.run(900, 1200);
        EXPECT_EQ(t.mark(c.deletion).bits == LocusMark::INDEL, c.marked) << c.cigar << " " << c.isize;
    }
}

TEST(RealignTargets, IntervalListLimitsEvents)
{
    RealignTargetFinder::IntervalMap intervals;
    intervals["c1"] = {Interval{"c1", 150, 300}};
    Targets t(&intervals);
    t.addRead(spec("50M1D99M", 50, "a"));   // deletion at 100: outside
    t.addRead(spec("50M1D99M", 150, "b"));  // deletion at 200: inside
    t.run(0, 400);
    ASSERT_EQ(t.pending.size(), 1u);
    EXPECT_EQ(t.pending[0].eventStart, 200);

    // A contig without intervals gets no targets at all.
    Targets u(&intervals);
    u.finder.startShard("c2", 0, 1000, nullptr, nullptr);
    u.addRead(spec("50M1D99M", 150, "b"));
    u.run(0, 400);
    EXPECT_TRUE(u.pending.empty());
    EXPECT_TRUE(u.finder.marks().empty());
}

TEST(RealignTargets, EventsContinueAcrossCalls)
{
    // A target still open at the end of one range takes the events of the next.
    Targets t;
    t.addRead(spec("50M1D99M", 50, "a"));   // deletion at 100, ends 200
    t.addRead(spec("80M1D19M", 70, "b"));   // deletion at 150, ends 170
    t.run(0, 120);
    ASSERT_EQ(t.pending.size(), 1u);
    t.from = 120;
    t.run(120, 300);
    ASSERT_EQ(t.pending.size(), 1u);
    EXPECT_EQ(t.pending[0].eventStart, 100);
    EXPECT_EQ(t.pending[0].eventStop, 150);
}
