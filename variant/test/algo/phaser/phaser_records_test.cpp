// The phasing records: admission of VCF records, genotype reading, one
// read's bases at the events (from the read or as the engine holds it), the
// tracker window, and the block and region operations shared by the engine,
// the join and the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/phaser/PhaserRecords.h"
#include "algo/phaser/VariantPhaser.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

using namespace PHASER;

namespace {

// A parsed record over its own writable text.
struct Record {
    // The line is copied into a vector so that parse gets a mutable buffer. A failed parse is
    // reported as a non-fatal failure, and the test using the record goes on.
    explicit Record(const std::string& line) : text(line.begin(), line.end())
    {
        // parse receives only a pointer and no length, so the text must end in a NUL. The byte is
        // appended before data() is taken, because push_back may move the buffer.
        text.push_back('\0');
        EXPECT_EQ(VcfLine::parse(event, text.data()), 0);
    }
    // Declared before event, so the text is built before it and destroyed after it.
    std::vector<char> text;
    VcfEvent event;
};

// Builds a tab-separated VCF line where only REF, ALT, FORMAT and the sample column vary. POS is
// 101 and counts from one; the tests expect it back as the zero-based 100.
std::string line(const std::string& ref, const std::string& alt, const std::string& format,
                 const std::string& sample)
{
    return "c1\t101\t.\t" + ref + "\t" + alt + "\t50\tPASS\t.\t" + format + "\t" + sample;
}

TEST(PhaserAdmission, SingleBaseRecordsAndHeterozygousGenotypes)
{
    struct Case {
        const char* ref;
        const char* alt;
        const char* format;
        const char* sample;
        // Whether assignFromVcf accepts the record. For a rejected one the two fields below are
        // not looked at.
        bool assigned;
        const char* alts;  // letters after assignment
        bool het;
    };
    // Every allele must be a single base: one longer REF, or one longer ALT among several, rejects
    // the whole record. A homozygous, missing or single-valued genotype is still admitted and
    // merely not heterozygous. The row with ALT "." is heterozygous without any letters, so that
    // answer rests on the genotype there.
    const Case cases[] = {
        {"A", "G", "GT", "0/1", true, "G", true},
        {"A", "G", "GT:AD", "1/0:3,4", true, "G", true},
        {"A", "G,T", "GT", "1/2", true, "GT", true},
        {"A", "G,T,C", "GT", "1/2", true, "GTC", false},  // more than two alts
        {"A", "G", "GT", "0|1", true, "G", false},        // '|' is no separator
        {"A", "G", "GT", "0/0", true, "G", false},
        {"A", "G", "GT", "1/1", true, "G", false},
        {"A", "G", "GT", "./.", true, "G", false},
        {"A", "G", "GT", "1", true, "G", false},
        {"A", "G", "AD", "3,4", true, "G", false},        // no GT key
        {"A", ".", "GT", "0/1", true, "", true},          // no alternative letters
        {"AT", "G", "GT", "0/1", false, "", false},
        {"A", "GT", "GT", "0/1", false, "", false},
        {"A", "G,TT", "GT", "0/1", false, "", false},
        {"A", "<DEL>", "GT", "0/1", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ref) + " " + c.alt + " " + c.sample);
        Record r(line(c.ref, c.alt, c.format, c.sample));
        VcfSnpEvent e;
        ASSERT_EQ(SNPEvent::assignFromVcf(e, r.event), c.assigned);
        if (!c.assigned)
            continue;
        EXPECT_EQ(e.ev.contig, "c1");
        EXPECT_EQ(e.ev.pos, 100u);
        EXPECT_EQ(e.ev.ref, (uint8_t)c.ref[0]);
        EXPECT_EQ(std::string(e.ev.alts.begin(), e.ev.alts.end()), c.alts);
        EXPECT_EQ(isHetGt(e), c.het);
    }
}

TEST(PhaserAdmission, GenotypeValuesAsNumbers)
{
    // Values are split at '/', and '.' reads as -1. In "1|0" only the leading 1 is read, which
    // leaves a single value and explains why such a genotype does not count as heterozygous above.
    struct Case {
        const char* gt;
        std::vector<int> values;
    };
    const Case cases[] = {
        {"1/1", {1, 1}}, {"0/1", {0, 1}}, {"./.", {-1, -1}}, {"./1", {-1, 1}}, {"1|0", {1}}, {"2", {2}},
    };
    for (const Case& c : cases) {
        // A second key and its values follow the genotype, so reading has to stop at the colon.
        Record r(line("A", "G", "GT:AD", std::string(c.gt) + ":1,2"));
        VcfSnpEvent e;
        ASSERT_TRUE(SNPEvent::assignFromVcf(e, r.event));
        std::vector<int> gt;
        getEventGt(e, gt);
        EXPECT_EQ(gt, c.values) << c.gt;
    }
    std::vector<std::string> pieces;
    // Empty fields count: three colons give four pieces, one of them empty between the adjacent
    // colons and one after the last.
    splitColonFields("GT::AD:", 7, pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"GT", "", "AD", ""}));
}

// A read at pos with the given CIGAR (M, I, D, N, S) and bases "ACGT..."
// with qualities 20 + offset.
std::unique_ptr<BAMRead> makeRead(int32_t pos, const std::vector<std::pair<int, char>>& ops)
{
    std::vector<uint32_t> cigar;
    uint32_t refLen = 0, qLen = 0;
    for (auto [n, op] : ops) {
        // BAM packs the length above a four-bit operation code, and the index in "MIDNS" is that
        // code: 5D becomes 5 << 4 | 2 = 82. Only these five letters may be passed, as strchr gives
        // null for others.
        cigar.push_back((uint32_t)n << 4 | (uint32_t)(std::strchr("MIDNS", op) - "MIDNS"));
        refLen += std::strchr("MDN", op) ? (uint32_t)n : 0u;
        qLen += std::strchr("MIS", op) ? (uint32_t)n : 0u;
    }
    std::string bases;
    std::vector<uint8_t> quals;
    for (uint32_t i = 0; i < qLen; ++i) {
        bases += "ACGT"[i % 4];
        // The quality identifies the offset of a base in the read, so an off-by-one shows up in
        // the quality even where letters repeat. This holds for reads of up to 236 bases, after
        // which the byte wraps.
        quals.push_back((uint8_t)(20 + i));
    }
    variant::bam1_t* b = variant::bam1_init();
    EXPECT_EQ(variant::bam1_build(b, "r1", 2, 0, 0, pos, (uint32_t)pos + refLen, 60, (uint16_t)cigar.size(),
                                  cigar.data(), -1, -1, 0, (int32_t)qLen, bases.c_str(), quals.data(), 0, nullptr),
              0);
    std::unique_ptr<BAMRead> read(new BAMRead(b, nullptr, 0));
    variant::bam1_destroy(b);
    return read;
}

TEST(PhaserReadThread, BasesAtEventsWithDeletions)
{
    // [100, 110) aligned, [110, 115) deleted, [115, 125) aligned.
    auto read = makeRead(100, {{10, 'M'}, {5, 'D'}, {10, 'M'}});
    // Positions in rising order. The first lies before the read and the last two at or past its
    // end, so the indices 1 to 3 are covered.
    const std::vector<uint32_t> events = {95, 105, 112, 118, 125, 130};
    ReadEvtThread t;
    getReadEvtThread(read.get(), events, t);
    EXPECT_EQ(t.start, 100u);
    EXPECT_EQ(t.end, 125u);
    // Counts the bases of the read, not the 25 reference positions it spans.
    EXPECT_EQ(t.len, 20u);
    EXPECT_EQ(t.iEvt_s, 1u);
    // Exclusive index: the event at 125 equals the end of the read and is not covered.
    EXPECT_EQ(t.iEvt_e, 4u);
    // One entry per covered event. 105 is offset 5 in the read, hence quality 25. 112 falls into
    // the deletion and gives 'N' with quality 10. 118 is three past 115, where offset 10 sits, so
    // offset 13 and quality 33.
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {(uint8_t)"ACGT"[5 % 4], 25}, {'N', 10}, {(uint8_t)"ACGT"[13 % 4], 33}};
    EXPECT_EQ(t.basequals, expected);

    // A read between events covers none.
    getReadEvtThread(read.get(), {50, 60, 200}, t);
    // The thread is reused from the call above, so the check on the bases also shows that earlier
    // ones are cleared.
    EXPECT_LE(t.iEvt_e, t.iEvt_s);
    EXPECT_TRUE(t.basequals.empty());
}

// The engine keeps of each read its stretches and its bases at the events
// as the steps track them; a region's thread built from that must be the one
// the read itself gives, whatever the step size and with events the tracker
// has dropped since among the held bases.
TEST(PhaserReadThread, HeldReadsGiveTheThreadsOfTheirReads)
{
    struct Case {
        std::vector<std::pair<int, char>> ops;  // from 100
        std::vector<uint32_t> events;
        Stretches stretches;                     // deletions above 3 bases left out
    };
    // In the second row the five-base deletion splits the stretch at 110 and 115, while the
    // two-base one at 125 is bridged. Soft clips and insertions take no reference positions, so
    // they leave the stretches as they are, and the skip of 100 splits like a long deletion.
    const Case cases[] = {
        {{{150, 'M'}}, {90, 100, 180, 249, 251}, {{100, 250}}},
        {{{10, 'S'}, {10, 'M'}, {5, 'D'}, {10, 'M'}, {2, 'D'}, {10, 'M'}}, {95, 105, 112, 118, 126, 130, 136, 140},
         {{100, 110}, {115, 137}}},
        {{{20, 'M'}, {4, 'I'}, {20, 'M'}}, {100, 119, 120, 139, 140}, {{100, 140}}},
        {{{30, 'M'}, {100, 'N'}, {30, 'M'}}, {110, 129, 130, 200, 229, 230, 259, 260}, {{100, 130}, {230, 260}}},
    };
    for (const Case& c : cases) {
        auto read = makeRead(100, c.ops);
        ReadEvtThread want;
        // The thread taken directly from the read is the reference for all step sizes below.
        getReadEvtThread(read.get(), c.events, want);
        Stretches st;
        coveredStretches(*read, 3, st);
        EXPECT_EQ(st, c.stretches) << c.events.size();
        // One position at a time, windows that cut across the read and its gaps, and one window
        // holding everything.
        for (uint32_t step : {1u, 7u, 1000u}) {
            // Tracked: the events and one before each, dropped later.
            std::set<uint32_t> tracked;
            // The set sorts the positions and drops duplicates: events 129 and 130 give 128, 129
            // and 130 once each. The bases are therefore added in rising order.
            for (uint32_t e : c.events)
                tracked.insert({e - 1, e});
            HeldRead h;
            h.name = read->qname;
            h.start = read->pos;
            h.end = read->end;
            h.len = (uint32_t)read->len;
            // The steps run from 0 to 400, past the end of the longest read at 260.
            for (uint32_t s = 0; s < 400; s += step) {
                std::vector<uint32_t> loci;
                for (uint32_t p : tracked)
                    if (p >= std::max(s, h.start) && p < std::min(s + step, h.end))
                        loci.push_back(p);
                std::vector<std::pair<uint8_t, uint8_t>> bases;
                const size_t n = readBasesAt(read.get(), loci.data(), loci.size(), bases);
                // Every locus in the read must get an entry, including those in deletions and
                // skips. A shorter answer would leave gaps in the held bases.
                ASSERT_EQ(n, loci.size());
                for (size_t i = 0; i < n; ++i)
                    h.addBase({loci[i], bases[i].first, bases[i].second});
            }
            ReadEvtThread got;
            heldReadThread(h, c.events, got);
            EXPECT_STREQ(got.name, want.name);
            EXPECT_EQ(got.start, want.start);
            EXPECT_EQ(got.end, want.end);
            EXPECT_EQ(got.len, want.len);
            EXPECT_EQ(got.iEvt_s, want.iEvt_s) << step;
            EXPECT_EQ(got.iEvt_e, want.iEvt_e) << step;
            // The extra positions tracked beside the events must not appear here.
            EXPECT_EQ(got.basequals, want.basequals) << step;
            // The thread points back to the held read, which therefore has to outlive it.
            EXPECT_EQ(got.held, &h);
        }
    }
}

TEST(PhaserTracker, AdvanceDropsWhatLiesBefore)
{
    ReadVariantTracker tr;
    tr.clear(100);
    // One depth per position, so the window covers [100, 150).
    tr.depth.assign(50, 3);
    for (uint32_t p : {100u, 120u, 140u}) {
        SNPEvent e;
        e.pos = p;
        tr.events.push_back(e);
    }
    // Half-open spans in order of their starts. The first ends at 121, so its last position is 120
    // and advancing to 121 drops it, while the second still reaches over the new start.
    tr.reads = {{90, 121}, {100, 130}, {125, 150}};
    tr.advanceTo(90);  // behind the start: nothing
    EXPECT_EQ(tr.getStart(), 100u);
    tr.advanceTo(121);
    EXPECT_EQ(tr.getStart(), 121u);
    // 21 of the 50 positions were dropped.
    EXPECT_EQ(tr.depth.size(), 29u);
    ASSERT_EQ(tr.events.size(), 1u);
    EXPECT_EQ(tr.events.front().pos, 140u);
    ASSERT_EQ(tr.reads.size(), 2u);
    EXPECT_EQ(tr.reads.front().start, 100u);
    tr.advanceTo(500);  // past the covered end: emptied
    EXPECT_EQ(tr.getStart(), 500u);
    EXPECT_TRUE(tr.depth.empty() && tr.events.empty() && tr.reads.empty());
}

// Depths past two bytes are kept exactly, through sets, the window moving
// on over them and cuts.
TEST(PhaserTracker, DepthsPastTwoBytesStayExact)
{
    // The values sit on both sides of the two-byte limit, with 65535 itself twice: the largest
    // number two bytes can hold must also read back as a plain depth.
    const std::vector<int32_t> values = {0, 65534, 65535, 70000, 3, 1 << 30, 65535};
    DepthTrack d;
    d.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        d.set(i, values[i]);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(d[i], values[i]) << i;
    d.set(3, 5);  // back under two bytes
    // Drops 0 and 65534, so every index shifts down by two. Large depths have to move along with
    // their positions.
    d.dropFront(2);
    const std::vector<int32_t> moved = {65535, 5, 3, 1 << 30, 65535};
    ASSERT_EQ(d.size(), moved.size());
    for (size_t i = 0; i < moved.size(); ++i)
        EXPECT_EQ(d[i], moved[i]) << i;
    d.resize(3);
    // Positions 3 and 4 held 1 << 30 and 65535 before the cut. Growing again must not bring those
    // back.
    d.resize(5);  // the cut positions come back empty
    EXPECT_EQ(d[2], 3);
    EXPECT_EQ(d[3], 0);
    EXPECT_EQ(d[4], 0);
    d.assign(2, 100000);
    EXPECT_EQ(d[0], 100000);
    EXPECT_EQ(d[1], 100000);
    d.dropFront(1);
    EXPECT_EQ(d[0], 100000);
}

SNPEvent at(uint32_t pos)
{
    SNPEvent e;
    e.contig = "c1";
    e.pos = pos;
    e.ref = 'A';
    e.alts = {'G'};
    return e;
}

// The block's own span, its read span and its output stretch all start out equal; tests then
// change single bounds. Variants, tags and both haplotypes are parallel arrays with one entry per
// position, and the haplotypes carry opposite alleles.
PhaseBlock block(uint32_t s, uint32_t e, std::vector<uint32_t> positions)
{
    PhaseBlock b;
    b.chr = "c1";
    b.s = b.rs = b.ext_s = s;
    b.e = b.re = b.ext_e = e;
    b.haps.resize(2);
    for (uint32_t p : positions) {
        b.variants.push_back(at(p));
        b.variant_tags.push_back(0);
        b.haps[0].push_back(0);
        b.haps[1].push_back(1);
    }
    return b;
}

std::vector<uint32_t> positions(const PhaseBlock& b)
{
    std::vector<uint32_t> out;
    for (const auto& v : b.variants)
        out.push_back(v.pos);
    return out;
}

TEST(PhaserBlocks, TrimToTheOutputStretch)
{
    struct Case {
        uint32_t ext_s, ext_e;
        std::vector<uint32_t> kept;
    };
    // The stretch is half-open: with an end of 151 the variant at 150 stays, and with 120 to 180
    // both outer ones go.
    const Case cases[] = {
        {100, 200, {100, 150, 190}},
        {120, 180, {150}},
        {160, 170, {190}},  // the first at or after ext_s stays even past ext_e
        {100, 151, {100, 150}},
        {195, 300, {}},  // no variant at or after ext_s: none left
    };
    for (const Case& c : cases) {
        PhaseBlock b = block(100, 200, {100, 150, 190});
        b.ext_s = c.ext_s;
        b.ext_e = c.ext_e;
        b.trimToExt();
        EXPECT_EQ(positions(b), c.kept) << c.ext_s << "-" << c.ext_e;
        // Tags and haplotypes must be cut together with the variants, or the indices no longer
        // match.
        EXPECT_EQ(b.variant_tags.size(), c.kept.size());
        EXPECT_EQ(b.haps[1].size(), c.kept.size());
    }
}

TEST(PhaserBlocks, PruneReadsKeepsOnlyOverhangingOnes)
{
    PhaseBlock b = block(100, 200, {100, 190});
    b.reads["inside"] = {120, 180, {0, -1}};
    b.reads["left"] = {50, 150, {0, -1}};
    b.reads["right"] = {150, 250, {0, -1}};
    // Pruning changes the block, so each mode gets its own copy.
    PhaseBlock c = b;
    // With true, a read survives if it reaches past either end of the block: "left" starts at 50
    // and "right" ends at 250. With false, none is kept.
    c.pruneReads(true);
    EXPECT_EQ(c.reads.size(), 2u);
    EXPECT_EQ(c.reads.count("inside"), 0u);
    b.pruneReads(false);
    EXPECT_TRUE(b.reads.empty());
}

TEST(PhaserBlocks, FixExtSeparatesNeighbours)
{
    PhaseBlock a = block(100, 200, {100, 150, 190});
    PhaseBlock b = block(300, 400, {300, 350});
    // The output stretches now overlap from 150 to 350. Both are set to meet at 300, so no
    // position belongs to two blocks.
    a.ext_e = 350;
    b.ext_s = 150;
    VariantPhaser::fixPhaseBlockExt(a, b);
    EXPECT_EQ(a.ext_e, 300u);
    EXPECT_EQ(b.ext_s, 300u);
    EXPECT_EQ(positions(a), (std::vector<uint32_t>{100, 150, 190}));

    // A block left without variants is no broken invariant.
    PhaseBlock e = block(300, 400, {300});
    // The stretch now starts after the only variant at 300, so trimming removes it, although the
    // two stretches do not overlap.
    e.ext_s = 320;
    PhaseBlock f = block(100, 200, {100, 150});
    VariantPhaser::fixPhaseBlockExt(f, e);
    EXPECT_TRUE(e.variants.empty());

    // Blocks of different contigs are left alone.
    PhaseBlock c = block(100, 200, {100});
    PhaseBlock d = block(50, 80, {60});
    d.chr = "c2";
    VariantPhaser::fixPhaseBlockExt(c, d);
    EXPECT_EQ(c.ext_e, 200u);
    EXPECT_EQ(d.ext_s, 50u);
}

TEST(PhaserRegions, AddMergesOrTrimsAgainstTheLast)
{
    struct Case {
        PhaseRegion first, next;
        std::vector<std::pair<uint32_t, uint32_t>> result;
    };
    // Overlapping regions with equal flags merge. With different flags the earlier region wins:
    // the next one starts at 150 where the first ends, or vanishes if it lies wholly inside. A gap
    // or another contig leaves both untouched.
    const Case cases[] = {
        {{"c1", 50, 150, 1}, {"c1", 100, 200, 1}, {{50, 200}}},
        {{"c1", 50, 150, 1}, {"c1", 100, 200, 3}, {{50, 150}, {150, 200}}},
        {{"c1", 50, 250, 1}, {"c1", 100, 200, 3}, {{50, 250}}},
        {{"c1", 50, 150, 1}, {"c1", 160, 200, 1}, {{50, 150}, {160, 200}}},
        {{"c1", 50, 150, 1}, {"c2", 100, 200, 1}, {{50, 150}, {100, 200}}},
    };
    for (const Case& c : cases) {
        std::deque<PhaseRegion> q;
        addPhaseRegion(q, c.first);
        addPhaseRegion(q, c.next);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const PhaseRegion& r : q)
            got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, c.result) << c.next.start << " flags " << (int)c.next.flags;
    }
}

TEST(PhaserRegions, TrimAtTheBoundaryOfAFailedJoin)
{
    // The overlap of the two read spans goes to neither block, except where
    // a block writes its records (up to the tail's ext_e, from the head's ext_s).
    struct Case {
        const char* what;
        uint32_t tailExtE, headExtS;
        std::vector<std::pair<uint32_t, uint32_t>> pending, shard;
    };
    // The read spans overlap in [1800, 2500). Pending regions are cut at the larger of 1800 and
    // the tail's ext_e, so at 1800 and then 2000. Shard regions begin at the smaller of 2500 and
    // the head's ext_s, so at 2500 and then 2200. Regions wholly beyond a cut are removed, such as
    // 1900 to 2100 in the first row.
    const Case cases[] = {
        {"output stretches outside the overlap", 1700, 3000, {{500, 1500}, {1500, 1800}}, {{2500, 3500}, {3500, 4000}}},
        {"output stretches reaching into it", 2000, 2200, {{500, 1500}, {1500, 2000}, {1900, 2000}},
         {{2200, 2400}, {2400, 3500}, {3500, 4000}}},
    };
    for (const Case& c : cases) {
        PhaseBlock tail = block(1000, 2000, {1000});
        tail.re = 2500;
        tail.ext_e = c.tailExtE;
        PhaseBlock head = block(3000, 4000, {3000});
        head.rs = 1800;
        head.ext_s = c.headExtS;
        std::deque<PhaseRegion> pending = {{"c1", 500, 1500, 1}, {"c1", 1500, 2000, 1}, {"c1", 1900, 2100, 3}};
        std::deque<PhaseRegion> shard = {{"c1", 2000, 2400, 1}, {"c1", 2400, 3500, 1}, {"c1", 3500, 4000, 1}};
        VariantPhaser::trimRegionsAtBoundary(tail, head, pending, shard);
        std::vector<std::pair<uint32_t, uint32_t>> gotPending, gotShard;
        for (const PhaseRegion& r : pending)
            gotPending.emplace_back(r.start, r.end);
        for (const PhaseRegion& r : shard)
            gotShard.emplace_back(r.start, r.end);
        EXPECT_EQ(gotPending, c.pending) << c.what;
        EXPECT_EQ(gotShard, c.shard) << c.what;
    }
}

TEST(PhaserTables, QualityOddsAndBaseLetters)
{
    EXPECT_DOUBLE_EQ(qualToOdds[0], 1.0);
    EXPECT_DOUBLE_EQ(qualToOdds[20], 100.0);
    // Follows 10^(q/10) at 0 and 20, but 60 gives 1e4 rather than 1e6, so high qualities are
    // limited. 255 has odds of zero.
    EXPECT_DOUBLE_EQ(qualToOdds[60], 1e4);
    EXPECT_EQ(qualToOdds[255], 0.0);
    EXPECT_STREQ(kBaseLetters, "ACGTN");
}

} // namespace
