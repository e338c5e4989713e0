// The Realigner's mate fixer: the order of its entries, the mate fields of
// pairs whose reads moved, when buffered reads go out, which reads a shard
// writes, and the overflow of its buffer on deep data.
#include "algo/Algo.h"
#include "algo/realign/RealignMateFixer.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/read_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using variant::bam1_t;

namespace {

// Builds alignment records from short specs, feeds them to a RealignMateFixer in coordinate or
// deliberately shifted order, and checks what reaches its write callback. A spec becomes a heap
// record, is wrapped in an entry and buffered, and the callback copies the fields of interest into
// a list when the fixer lets the record go. Tests that inspect a few reads must therefore flush at
// the shard end before looking at the list.
struct Rec {
    std::string name;
    uint16_t flag = 0;
    // Zero-based, as the error text for a late read shows: a read at 1400 is reported as c1:1401.
    int32_t pos = 0;
    std::string cigar = "100M";
    int32_t mpos = -1;
    int32_t isize = 0;
    uint8_t mapq = 60;
};

bam1_t* record(const Rec& r)
{
    ReadSpec s;
    s.cigar = r.cigar;
    s.pos = r.pos;
    s.name = r.name;
    s.flag = r.flag;
    s.mpos = r.mpos;
    s.isize = r.isize;
    s.mapq = r.mapq;
    auto read = buildRead(s);
    // The built read dies with this scope, so the caller gets a clone that outlives it.
    return variant::bam1_clone(&read->bam);
}

// Gives the whole tag as text, such as "MC:Z:100M", or an empty string when the record lacks it,
// so comparing with "" asserts absence.
std::string tagText(const bam1_t* b, const char name[2])
{
    const uint8_t* t = variant::bam1_aux_find(b, name);
    if (!t)
        return "";
    char buffer[256];
    // The lookup result points past the two-letter tag name, and formatting has to start at the
    // name, hence the step back by 2.
    variant::bam1_aux_format(buffer, sizeof buffer, t - 2);
    return buffer;
}

// Values are copied at the moment of writing, so the checks don't depend on what later happens to
// the record.
struct Written {
    std::string name;
    uint16_t flag;
    int32_t pos, mpos, isize;
    uint16_t bin;
    std::string mc, mq;
};

// Fixture that joins one shard, one fixer and the list of written records. The write callback
// captures this, so an instance must stay where it was constructed.
class Fixer {
public:
    explicit Fixer(int32_t maxInsertSize = 3000, Locus begin = 0, Locus end = 100000, int32_t maxRecords = 150000)
    {
        ctx.shard.contig = "c1";
        ctx.shard.begin = begin;
        ctx.shard.end = end;
        fixer = std::make_unique<RealignMateFixer>(
            ctx,
            [this](bam1_t* b) {
                // Throws before anything is recorded, so a failed write leaves no trace in the
                // list.
                if (failWrites)
                    throw RuntimeError("write failed");
                written.push_back({variant::bam1_qname(b), b->core.flag, b->core.pos, b->core.mpos, b->core.isize,
                                   b->core.bin, tagText(b, "MC"), tagText(b, "MQ")});
            },
            maxInsertSize, 200, maxRecords);
        // Starts 3500 bases ahead of the shard, clamped at 0: a shard beginning at 1000 resets to
        // 0.
        fixer->reset(begin >= 3500 ? begin - 3500 : 0);
    }
    void add(const Rec& r, bool canFlush = true, bool modified = false)
    {
        // The entry is allocated here and never deleted by the tests; addRead is handed the raw
        // pointer.
        fixer->addRead(new MateFixEntry(record(r), modified), canFlush);
    }
    // Mates share a name, so the flag is needed to tell them apart. A miss fails the test without
    // aborting it, and the static empty record keeps the returned reference valid.
    const Written& find(const std::string& name, uint16_t flag) const
    {
        for (const Written& w : written)
            if (w.name == name && w.flag == flag)
                return w;
        ADD_FAILURE() << name << " not written";
        static Written none{};
        return none;
    }

    AlgoContext ctx;
    std::unique_ptr<RealignMateFixer> fixer;
    std::vector<Written> written;
    bool failWrites = false;
};

}  // namespace

TEST(RealignMateFixer, EntryOrder)
{
    auto cmp = [](const Rec& a, const Rec& b) {
        MateFixEntry x(record(a), false), y(record(b), false);
        return compareMateFixEntries(x, y);
    };
    Rec base{"m", 0x1, 100, "100M", 300, 300, 60};
    struct Case {
        Rec other;
        int order;   // of base against other
    };
    // Every variant starts as a copy of base and then differs in a single field, so that field
    // alone decides the comparison.
    Rec later = base, reverse = base, name = base, flag = base, mapq = base, mate = base, isize = base, cigar = base;
    later.pos = 101;
    reverse.flag |= 0x10;
    name.name = "n";
    flag.flag |= 0x40;
    mapq.mapq = 61;
    mate.mpos = 301;
    isize.isize = 301;
    cigar.cigar = "99M1S";
    const Case cases[] = {{base, 0},    {later, -1}, {reverse, -1}, {name, -1},
                          {flag, -1},   {mapq, -1},  {mate, -1},    {isize, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(cmp(base, c.other), c.order) << c.other.name << " " << c.other.flag;
        // Swapping the arguments must flip the sign, which sorting relies on.
        EXPECT_EQ(cmp(c.other, base), -c.order);
    }
    // Only inequality is required for the CIGAR; the test leaves the direction open.
    EXPECT_NE(cmp(base, cigar), 0);
    // An unplaced record (contig -1) sorts after every placed one.
    MateFixEntry placed(record(base), false), unplaced(record(base), false);
    unplaced.record->core.tid = -1;
    EXPECT_LT(compareMateFixEntries(placed, unplaced), 0);
}

TEST(RealignMateFixer, RealignedPairGetsEachOthersFields)
{
    Fixer f;
    f.add({"p", 0x1 | 0x20 | 0x40, 1000, "100M", 1300, 400, 50});
    // The mate was realigned: it now starts at 1295 with a deletion.
    f.add({"p", 0x1 | 0x10 | 0x80, 1295, "5M1D95M", 1000, -400, 60}, false, true);
    f.fixer->flushAtShardEnd();
    ASSERT_EQ(f.written.size(), 2u);
    const Written& a = f.find("p", 0x1 | 0x20 | 0x40);
    const Written& b = f.find("p", 0x1 | 0x10 | 0x80);
    EXPECT_EQ(a.mpos, 1295);
    EXPECT_EQ(a.mc, "MC:Z:5M1D95M");
    EXPECT_EQ(a.mq, "MQ:i:60");
    EXPECT_EQ(b.mpos, 1000);
    EXPECT_EQ(b.mc, "MC:Z:100M");
    EXPECT_EQ(b.mq, "MQ:i:50");
    // 5' ends 1000 and 1395 (the reverse read's last base).
    EXPECT_EQ(a.isize, 396);
    EXPECT_EQ(b.isize, -396);
    // calc_isize takes exclusive ends here: 1000 + 100 = 1100, and 1295 + 5 + 1 + 95 = 1396
    // because the deletion uses up a reference base.
    EXPECT_EQ(a.isize, variant::calc_isize(0, 0x60, 1000, 1100, 0, 0x90, 1295, 1396));
}

TEST(RealignMateFixer, UnmappedMateFollowsItsRead)
{
    Fixer f;
    // Placed at its mate's old position, 1000, and buffered before the mate arrives at 1010, so it
    // has to be moved while already in the buffer.
    f.add({"u", 0x1 | 0x4 | 0x80, 1000, "", 1000, 0, 0});
    // Its mate was realigned from 1000 to 1010.
    f.add({"u", 0x1 | 0x8 | 0x40, 1010, "10M1I89M", 1000, 0, 60}, false, true);
    f.fixer->flushAtShardEnd();
    ASSERT_EQ(f.written.size(), 2u);
    const Written& u = f.find("u", 0x1 | 0x4 | 0x80);
    const Written& m = f.find("u", 0x1 | 0x8 | 0x40);
    EXPECT_EQ(u.pos, 1010);
    EXPECT_EQ(u.mpos, 1010);
    EXPECT_EQ(u.mc, "MC:Z:10M1I89M");
    EXPECT_EQ(u.mq, "MQ:i:60");
    // The bin depends on position, so it must be recomputed after the move; an unmapped read
    // counts as one base, 1010 to 1011.
    EXPECT_EQ(u.bin, variant::reg2bin(1010, 1011));
    EXPECT_EQ(m.mpos, 1010);
    EXPECT_EQ(m.mq, "");   // its mate has no mapping quality
    EXPECT_EQ(m.mc, "");
    EXPECT_EQ(m.isize, 0);
    // Sorted by the moved position.
    EXPECT_EQ(f.written[0].pos, 1010);
    EXPECT_EQ(f.written[1].pos, 1010);
}

TEST(RealignMateFixer, SecondaryAndSupplementaryReadsAreLeftAlone)
{
    Fixer f;
    f.add({"s", 0x1 | 0x40, 1000, "100M", 1200, 300});
    f.add({"s", 0x1 | 0x40 | 0x800, 1100, "50M50S", 1200, 300});
    f.add({"s", 0x1 | 0x40 | 0x100, 1150, "100M", 1200, 300});
    f.add({"s", 0x1 | 0x10 | 0x80, 1205, "100M", 1000, -300}, false, true);
    f.fixer->flushAtShardEnd();
    ASSERT_EQ(f.written.size(), 4u);
    EXPECT_EQ(f.find("s", 0x1 | 0x40).mpos, 1205);
    // These records share the primary's name and first-in-pair flag, yet must keep the 1200 they
    // came with while the primary changes to 1205.
    for (uint16_t extra : {0x800, 0x100}) {
        const Written& w = f.find("s", (uint16_t)(0x1 | 0x40 | extra));
        EXPECT_EQ(w.mpos, 1200) << extra;
        EXPECT_EQ(w.isize, 300) << extra;
        EXPECT_EQ(w.mc, "") << extra;
    }
}

TEST(RealignMateFixer, WithoutMateFixingReadsStaySortedAndUntouched)
{
    // A maximum insert size of 0 turns mate fixing off; sorting still applies.
    Fixer f(0);
    f.add({"a", 0x1 | 0x40, 1000, "100M", 1300, 400});
    f.add({"b", 0, 1020, "100M"});
    f.add({"c", 0, 1005, "5M1D95M"}, false, true);   // realigned to the left
    f.add({"a", 0x1 | 0x10 | 0x80, 1290, "100M", 1000, -400}, false, true);
    f.fixer->flushAtShardEnd();
    ASSERT_EQ(f.written.size(), 4u);
    EXPECT_TRUE(std::is_sorted(f.written.begin(), f.written.end(),
                               [](const Written& x, const Written& y) { return x.pos < y.pos; }));
    // Stays at 1300 although the mate now starts at 1290.
    EXPECT_EQ(f.find("a", 0x1 | 0x40).mpos, 1300);
    EXPECT_EQ(f.find("a", 0x1 | 0x40).mc, "");
    EXPECT_EQ(f.find("a", 0x1 | 0x10 | 0x80).isize, -400);
}

TEST(RealignMateFixer, ReadsGoOutOnce400BasesArePassed)
{
    struct Case {
        Rec first;
        int32_t last;      // position of the 1000th read
        bool emitted;
    };
    // A read leaves only when the last position exceeds its own by more than 400: 1400 - 1000 is
    // not enough, 1401 - 1000 is. With a mate at 2000 the bound moves to 2401, unless the insert
    // size, such as 3001, exceeds the maximum of 3000.
    const Case cases[] = {
        {{"f", 0, 1000}, 1400, false},
        {{"f", 0, 1000}, 1401, true},
        {{"f", 0x1 | 0x20, 1000, "100M", 2000, 1100}, 1401, false},   // waits for its mate's start too
        {{"f", 0x1 | 0x20, 1000, "100M", 2000, 1100}, 2401, true},
        {{"f", 0x1 | 0x20, 1000, "100M", 2000, 3001}, 1401, true},    // too far: not movable
    };
    for (const Case& c : cases) {
        Fixer f;
        f.add(c.first);
        // The first read and these 998 make 999, so the next one added is the 1000th.
        for (int i = 1; i < 999; ++i)
            f.add({"x" + std::to_string(i), 0, 1001});
        EXPECT_TRUE(f.written.empty());
        f.add({"last", 0, c.last});
        bool out = !f.written.empty() && f.written[0].name == "f";
        EXPECT_EQ(out, c.emitted) << c.last << " " << c.first.mpos;
        if (out) {
            // With the last read at 2401 the fillers at 1001 go out too. At 1401 they are exactly
            // 400 behind and stay, leaving 1000 as the last location.
            EXPECT_EQ(f.fixer->lastMateFixLoc(), c.last > 2000 ? 1001 : 1000);
        }
    }
}

TEST(RealignMateFixer, OnlyReadsStartingInTheShardAreWritten)
{
    // The shard is half-open: a start of 1000 would belong to it, 2000 does not. The position
    // after realignment decides.
    Fixer f(3000, 1000, 2000);
    f.add({"before", 0, 900});
    f.add({"inside", 0, 1500});
    f.add({"moved in", 0, 1990}, false, true);   // realigned from 2010
    f.add({"after", 0, 2000});
    f.fixer->flushAtShardEnd();
    ASSERT_EQ(f.written.size(), 2u);
    EXPECT_EQ(f.written[0].name, "inside");
    EXPECT_EQ(f.written[1].name, "moved in");
}

TEST(RealignMateFixer, LateReadsAreRefusedInsideTheShardOnly)
{
    Fixer f(3000, 1000, 5000);
    f.add({"a", 0, 1000});
    for (int i = 1; i < 1000; ++i)
        f.add({"x" + std::to_string(i), 0, 1500});
    // The 1000th read lies 500 past the first, which releases the read at 1000 and holds those at
    // 1500.
    ASSERT_EQ(f.fixer->lastMateFixLoc(), 1000);
    // Margin reads before what was written are dropped quietly.
    EXPECT_NO_THROW(f.add({"outside", 0, 800}));
    EXPECT_NO_THROW(f.add({"margin", 0, 999}, false, true));
    // Move the emission past 1500 and send a read back to 1400.
    for (int i = 0; i < 1000; ++i)
        f.add({"y" + std::to_string(i), 0, 2000});
    ASSERT_EQ(f.fixer->lastMateFixLoc(), 1500);
    try {
        // 1400 is behind the 1500 already written but inside the shard, so dropping it quietly
        // would lose a read from the output.
        f.add({"late", 0, 1400}, false, true);
        FAIL() << "a read inside the shard was dropped";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("read late at c1:1401"), std::string::npos) << e.what();
    }
}

TEST(RealignMateFixer, OverflowOnDeepDataKeepsTheOutputSortedAndWhole)
{
    // 40 reads per position with a buffer limit of 50, pairs whose mates lie
    // ahead, and every tenth read realigned up to 150 bases to the right.
    Fixer f(3000, 0, 100000, 50);
    // The fixed seed makes the shifts, 0 to 149 bases, the same on each run.
    std::mt19937 rng(4);
    size_t expected = 0;
    for (int32_t pos = 100; pos < 600; ++pos) {
        for (int k = 0; k < 40; ++k) {
            std::string name = std::to_string(pos) + "_" + std::to_string(k);
            if (k % 10 == 0) {
                f.add({name, 0, pos + (int32_t)(rng() % 150), "10M1D90M"}, false, true);
            } else {
                // These mates are never added, so the overflow has to release reads that are still
                // waiting for one.
                f.add({name, 0x1 | 0x20 | 0x40, pos, "100M", pos + 200, 300});
            }
            ++expected;
            // The limit of 50 can be exceeded: four reads per position are shifted by 74.5 bases
            // on average, so about 300 lie ahead of the scan and can't be written yet without
            // breaking the order.
            EXPECT_LE(f.fixer->buffered(), 400u);
        }
    }
    f.fixer->flushAtShardEnd();
    EXPECT_NE(f.fixer->lastLocFlushed(), -1);
    // 500 positions with 40 reads give 20000, all inside the shard, so none may be missing or
    // written twice.
    ASSERT_EQ(f.written.size(), expected);
    EXPECT_TRUE(std::is_sorted(f.written.begin(), f.written.end(),
                               [](const Written& x, const Written& y) { return x.pos < y.pos; }));
}

TEST(RealignMateFixer, WriteFailuresReachTheCaller)
{
    Fixer f;
    f.add({"a", 0, 1000});
    // Set after the read is buffered, so the exception arises inside the flush and must pass
    // through it.
    f.failWrites = true;
    EXPECT_THROW(f.fixer->flushAtShardEnd(), RuntimeError);
}
