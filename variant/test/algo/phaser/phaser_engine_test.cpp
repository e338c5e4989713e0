// The VariantPhaser engine on small BAMs: pileup candidates, VCF admission,
// the depth limit, region cutting, window widening and closing a shard.
#include <gtest/gtest.h>

#include "algo/phaser/phaser_support.h"
#include "base/Exception.h"

using namespace phasertest;
using PHASER::PendingVcfEvent;
using PHASER::PhaseBlock;

namespace {

// The first position at or after near whose reference base is A or C, so
// that G and T are alternatives there.
long siteNear(const Inputs& in, long near)
{
    // Positions are 0-based. The loop has no end check, so near must have an A or C after it in
    // the contig.
    while (in.ref[(size_t)near] != 'A' && in.ref[(size_t)near] != 'C')
        ++near;
    return near;
}

// Alternative alleles are stored as raw base bytes, so joining them gives a string that compares
// with a literal such as "G".
std::string letters(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The pointer leads into the tracker's own event list, so use it before the engine runs on or the
// list changes; nullptr means no event at pos.
const PHASER::SNPEvent* eventAt(const VariantPhaser::Engine& e, long pos)
{
    for (const auto& ev : e.readVariantTracker.events)
        if (ev.pos == (uint32_t)pos)
            return &ev;
    return nullptr;
}

// pos is 0-based and becomes the 1-based POS of the record. REF is read from the reference, so alt
// has to be a different base.
std::string het(const Inputs& in, long pos, const std::string& alt)
{
    return rec("c1", pos + 1, std::string(1, in.ref[(size_t)pos]), alt, "PASS", "GT", "0/1");
}

TEST(PhaserEngine, PileupCandidatesFollowTheThresholds)
{
    Inputs in;
    struct Case {
        long near;
        int ref, g, t;
        const char* alts;  // "" for no candidate
    };
    // Of 20 reads, 16 on the reference are 0.80, under the 0.85 limit, and 4 of G are 0.20. In the
    // last row G has 3 of 20, exactly 0.15, and still counts, while T has 2 of 20, 0.10, and is
    // left out.
    const Case cases[] = {
        {1000, 0, 9, 0, ""},    // quality depth 9
        {2000, 17, 3, 0, ""},   // the reference reaches 0.85 * 20
        {3000, 16, 4, 0, "G"},
        {4000, 15, 3, 2, "G"},  // T below 0.15 * 20
    };
    std::vector<long> sites;
    for (const Case& c : cases) {
        const long s = siteNear(in, c.near);
        sites.push_back(s);
        // The stacks start 20 bases before the site and are 50 long, while the sites lie about
        // 1000 apart, so no read of one case adds depth to another.
        in.stack("r", c.ref, s - 20, 50);
        in.stack("g", c.g, s - 20, 50, s, 'G');
        in.stack("t", c.t, s - 20, 50, s, 'T');
    }
    // Low base qualities do not count: 20 reads of 'T' at quality 9.
    const long low = siteNear(in, 5000);
    // Only the base at offset 20, which falls on the site, is weak (Phred+33 of 9). The others are
    // 'I', quality 40, so it is the quality of the base and not of the read that is tested.
    for (int i = 0; i < 20; ++i) {
        std::string seq = in.ref.substr((size_t)low - 20, 50);
        seq[20] = 'T';
        std::string qual(50, 'I');
        qual[20] = (char)(33 + 9);
        in.read("q" + std::to_string(i), 0, low - 20, "50M", seq, qual);
    }
    // With no records in the VCF, every event found below comes from the reads.
    Stage s(in, in.vcf(""), {in.dir.file("o.vcf")});
    VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
    e.execLoci(0, 6000);
    for (size_t i = 0; i < sites.size(); ++i) {
        const PHASER::SNPEvent* ev = eventAt(e, sites[i]);
        if (*cases[i].alts == 0) {
            EXPECT_EQ(ev, nullptr) << "case " << i;
            continue;
        }
        ASSERT_NE(ev, nullptr) << "case " << i;
        EXPECT_EQ(letters(ev->alts), cases[i].alts);
        // source tells where an event comes from: 1 for the reads alone, 2 for the VCF alone and 3
        // for both, as the next test shows.
        EXPECT_EQ(ev->source, 1);
        EXPECT_EQ(ev->ref, (uint8_t)in.ref[(size_t)sites[i]]);
    }
    EXPECT_EQ(eventAt(e, low), nullptr);
    // One event for each of the last two cases; bases that agree with the reference beside the
    // sites add none.
    EXPECT_EQ(e.readVariantTracker.events.size(), 2u);
    EXPECT_EQ(e.readVariantTracker.depthAt((Locus)sites[2]), 20);
}

// The reads show G at the site while the record says T. The two are merged by position, and the
// record's allele is the one that stays.
TEST(PhaserEngine, AVcfRecordAtACandidateIsOneEvent)
{
    Inputs in;
    const long site = siteNear(in, 1000), other = siteNear(in, 1010);
    in.stack("r", 16, site - 20, 50);
    in.stack("g", 4, site - 20, 50, site, 'G');
    Stage s(in, in.vcf(het(in, site, "T") + het(in, other, "G")), {in.dir.file("o.vcf")});
    VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
    e.execLoci(0, 2000);
    ASSERT_EQ(e.readVariantTracker.events.size(), 2u);
    const PHASER::SNPEvent* ev = eventAt(e, site);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->source, 3);
    EXPECT_EQ(letters(ev->alts), "T");
    EXPECT_EQ(eventAt(e, other)->source, 2);
    ASSERT_EQ(e.pendingEvents.size(), 2u);
    // Both records are covered by the same 20 reads.
    EXPECT_EQ(e.pendingEvents[0].span_start, (uint32_t)(site - 20));
    // The span is half-open: reads of 50 bases from site - 20 end at site + 30. link_reads counts
    // the reads shared with the event before, so the first event has 0 and the second has all 20.
    EXPECT_EQ(e.pendingEvents[0].span_end, (uint32_t)(site + 30));
    EXPECT_EQ(e.pendingEvents[0].link_reads, 0);
    EXPECT_EQ(e.pendingEvents[1].link_reads, 20);
}

TEST(PhaserEngine, MaxDepthDropsTrackerEventsOnly)
{
    Inputs in;
    const long site = siteNear(in, 1000);
    in.stack("r", 16, site - 20, 50);
    in.stack("g", 15, site - 20, 50, site, 'G');
    const std::string vcf = in.vcf(het(in, site, "G"));
    // The depth at the site is 16 + 15 = 31. A limit of 30 drops the candidate and 31 keeps it, so
    // a depth equal to the limit passes; the record stays pending either way.
    for (const char* limit : {"30", "31"}) {
        Stage s(in, vcf, {"--max_depth", limit, in.dir.file("o.vcf")});
        VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
        e.execLoci(0, 2000);
        EXPECT_EQ(e.pendingEvents.size(), 1u) << limit;
        EXPECT_EQ(e.readVariantTracker.events.size(), std::string(limit) == "30" ? 0u : 1u) << limit;
    }
}

TEST(PhaserEngine, AdmissionOfRecords)
{
    Inputs in;
    // POS is 1-based and events are 0-based, so POS 1102 becomes 1101. Refused are the FILTER
    // values "pass" (case matters) and q10, the genotype already phased as 0|1, and the REF of two
    // bases. FILTER "." and the two-alternative 1/2 genotype are admitted.
    const std::string body =
        rec("c1", 1000, "A", "G", "PASS", "GT", "0/1") + rec("c1", 1001, "A", "G", "PASS", "GT", "0/1") +
        rec("c1", 1100, "A", "G", "pass", "GT", "0/1") + rec("c1", 1101, "A", "G", "q10", "GT", "0/1") +
        rec("c1", 1102, "A", "G", ".", "GT", "0/1") + rec("c1", 1102, "A", "T", "PASS", "GT", "0/1") +
        rec("c1", 1103, "A", "G", "PASS", "GT", "0|1") +
        rec("c1", 1104, "AC", "G", "PASS", "GT", "0/1") + rec("c1", 1105, "A", "G,T", "PASS", "GT", "1/2");
    Stage s(in, in.vcf(body), {in.dir.file("o.vcf")});
    auto admitted = [&](Locus begin, Locus end) {
        VariantPhaser::Engine& e = s.engineOn(begin, end);
        // The loci run past both ends of the shard, so it is the shard's own bounds that decide
        // which records are admitted.
        e.execLoci(0, 3000);
        std::vector<uint32_t> out;
        for (const PendingVcfEvent& p : e.pendingEvents)
            out.push_back(p.ev.pos);
        return out;
    };
    // A record at the shard end is left to the next shard.
    EXPECT_EQ(admitted(0, 1000), (std::vector<uint32_t>{999}));
    EXPECT_EQ(admitted(1000, 2000), (std::vector<uint32_t>{1000, 1101, 1104}));
    // Of two records at one position only the first is an event.
    VariantPhaser::Engine& e = s.engineOn(1000, 2000);
    e.execLoci(0, 3000);
    ASSERT_EQ(e.pendingEvents.size(), 3u);
    // Index 1 is position 1101, where the G record comes before the T record in the file.
    EXPECT_EQ(letters(e.pendingEvents[1].ev.alts), "G");
}

// The run stops at the first record of the shard without the sample's
// column, naming the file, the sample and the record.
TEST(PhaserEngine, RecordsWithoutSamplesStopTheRun)
{
    struct Case {
        const char* what;
        std::string body;
        const char* at;
    };
    // The good record at 900 in the first case shows that the error names the record at fault and
    // not just the first one read. The position in the message is the 1-based POS.
    const Case cases[] = {
        {"no FORMAT", rec("c1", 900, "A", "G", "PASS", "GT", "0/1") + rec("c1", 1000, "A", "G", "PASS", "", ""),
         "c1:1000"},
        {"FORMAT without a sample column", "c1\t1200\t.\tA\tG\t50\tPASS\t.\tGT\n", "c1:1200"},
    };
    for (const Case& c : cases) {
        Inputs in;
        const std::string vcf = in.vcf(c.body);
        Stage s(in, vcf, {in.dir.file("o.vcf")});
        VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
        // The exception is caught by hand because its whole text is compared, and a run that
        // returns normally has to be reported as a failure.
        try {
            e.execLoci(0, 2000);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const InvalidArgument& err) {
            EXPECT_EQ(std::string(err.what()), "VariantPhaser: Missing samples in the vcf file. " + vcf +
                                                   ": no column of sample S1 in the record at " + c.at)
                << c.what;
        }
    }
}

// Makes a pending event without any reads: the span is the half-open stretch its reads would
// cover, and links the number of reads it would share with the event before it.
PendingVcfEvent pending(uint32_t pos, uint32_t spanStart, uint32_t spanEnd, int32_t links)
{
    PendingVcfEvent p;
    p.ev.contig = "c1";
    p.ev.pos = pos;
    p.span_start = spanStart;
    p.span_end = spanEnd;
    p.link_reads = links;
    return p;
}

// got tells whether a region was cut; read start and end only when it is true. A region that is
// cut takes its events off pendingEvents, so repeated calls move along the list.
std::vector<uint32_t> cutRegion(VariantPhaser::Engine& e, bool final, bool& got, Locus& start, Locus& end)
{
    std::vector<PHASER::SNPEvent> events;
    got = e.nextRegion(final, events, start, end);
    std::vector<uint32_t> out;
    for (const auto& ev : events)
        out.push_back(ev.pos);
    return out;
}

TEST(PhaserEngine, RegionsEndAtALinkBreakOnceTheirReadsAreLoaded)
{
    Inputs in;
    Stage s(in, in.vcf(""), {in.dir.file("o.vcf")});
    VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
    // 150 shares two reads with 100, and 400 shares none with 150, so the break lies before 400.
    // The region of the first two runs from the lowest span start, 50, to the highest span end,
    // 300.
    e.pendingEvents = {pending(100, 50, 200, 0), pending(150, 100, 300, 2), pending(400, 350, 500, 0)};
    e.readVariantTracker.clear(0);
    // The length of depth stands for how far reads are loaded from position 0, here to 250 and
    // further down to 300.
    e.readVariantTracker.depth.assign(250, 1);
    bool got;
    Locus start, end;
    cutRegion(e, false, got, start, end);
    EXPECT_FALSE(got);  // the reads of 150 reach 300
    e.readVariantTracker.depth.assign(300, 1);
    EXPECT_EQ(cutRegion(e, false, got, start, end), (std::vector<uint32_t>{100, 150}));
    EXPECT_TRUE(got);
    EXPECT_EQ(start, 50u);
    EXPECT_EQ(end, 300u);
    // 400 has no later event to show a break after it, so it waits until final is true, which cuts
    // it although reads are loaded only to 300.
    cutRegion(e, false, got, start, end);
    EXPECT_FALSE(got);
    EXPECT_EQ(cutRegion(e, true, got, start, end), (std::vector<uint32_t>{400}));
    EXPECT_TRUE(e.pendingEvents.empty());
}

TEST(PhaserEngine, LimitsCutAtTheWeakestLink)
{
    Inputs in;
    const std::string vcf = in.vcf("");
    Stage s(in, vcf, {"--max_region_size", "1000", in.dir.file("o.vcf")});
    VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
    e.readVariantTracker.clear(0);  // no read loaded: a limit does not wait
    // From 100 to 1200 is 1100 bases, over the limit of 1000, so a cut is due. The weakest link,
    // 2, occurs before 600 and before 900; the earlier one is taken, which leaves 100 and 300 in
    // the first region.
    e.pendingEvents = {pending(100, 50, 200, 0), pending(300, 250, 350, 5), pending(600, 550, 650, 2),
                       pending(900, 850, 950, 2), pending(1200, 1150, 1250, 4)};
    bool got;
    Locus start, end;
    EXPECT_EQ(cutRegion(e, false, got, start, end), (std::vector<uint32_t>{100, 300}));
    EXPECT_EQ(end, 350u);

    // Below 2 bases no event can join: each region holds one.
    Stage t(in, vcf, {"--max_region_size", "1", in.dir.file("o.vcf")});
    VariantPhaser::Engine& f = t.engineOn(0, kContigLength);
    // Nine shared reads do not hold the two together under this limit, and both are processed
    // although final is false.
    f.pendingEvents = {pending(100, 50, 200, 0), pending(150, 50, 200, 9)};
    f.processRegions(false);
    EXPECT_TRUE(f.pendingEvents.empty());
}

TEST(PhaserEngine, WindowWidenedByTheLag)
{
    Inputs in;
    Stage s(in, in.vcf(""), {in.dir.file("o.vcf")});
    // The lag is 10000 on either side. Here 5000 - 10000 is held at 0 and 8000 + 10000 at the
    // third argument, 12000; the second engine is far enough from both limits to get the full
    // width.
    VariantPhaser::Engine& a = s.engineOn(5000, 8000, 12000);
    EXPECT_EQ(a.windowBegin(), 0u);
    EXPECT_EQ(a.windowEnd(), 12000u);
    EXPECT_EQ(a.readVariantTracker.getStart(), 0u);
    VariantPhaser::Engine& b = s.engineOn(20000, 30000, 100000);
    EXPECT_EQ(b.windowBegin(), 10000u);
    EXPECT_EQ(b.windowEnd(), 40000u);
    EXPECT_EQ(b.readVariantTracker.getStart(), 10000u);
}

TEST(PhaserEngine, StepsTrailTheWalker)
{
    Inputs in;
    const long site = siteNear(in, 12000);
    in.stack("r", 10, site - 20, 50);
    in.stack("g", 10, site - 20, 50, site, 'G');
    Stage s(in, in.vcf(het(in, site, "G")), {in.dir.file("o.vcf")});
    // Both ends of each step are moved back by the lag of 10000 and held at 0, so exec(5000,
    // 20000) loads [0, 10000). The site near 12000 is first reached by the third step.
    VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
    e.exec(0, 5000);  // a window of width 0
    EXPECT_TRUE(e.readVariantTracker.events.empty());
    EXPECT_EQ(e.readVariantTracker.coveredEnd(), 0u);
    e.exec(5000, 20000);  // loads [0, 10000)
    EXPECT_EQ(e.readVariantTracker.coveredEnd(), 10000u);
    EXPECT_TRUE(e.pendingEvents.empty());
    e.exec(20000, 25000);  // loads [10000, 15000): the record is admitted and cut
    EXPECT_TRUE(e.pendingEvents.empty());
    // With the region cut, nothing pending needs the earlier columns, and the tracker has moved up
    // to the end of what was loaded.
    EXPECT_EQ(e.readVariantTracker.getStart(), 15000u);
    EXPECT_EQ(e.windowBegin(), 15000u);
    // done() hands over a result that the caller owns; pr only borrows it from r.
    std::unique_ptr<Algo::Result> r(e.done());
    auto* pr = dynamic_cast<VariantPhaser::Result*>(r.get());
    ASSERT_NE(pr, nullptr);
    // The one heterozygous record is phased into the shard's only block.
    EXPECT_FALSE(pr->headBlock);
    ASSERT_TRUE(pr->tailBlock);
    ASSERT_EQ(pr->tailBlock->variants.size(), 1u);
    EXPECT_EQ(pr->tailBlock->variants[0].pos, (uint32_t)site);
    EXPECT_TRUE(pr->blocks.empty());
}

// A block with one variant at s and one read over it. Its starts are all s and its ends all e, so
// a test can see which of them done() trims.
PhaseBlock blockAt(uint32_t s, uint32_t e)
{
    PhaseBlock b;
    b.chr = "c1";
    b.s = b.rs = b.ext_s = s;
    b.e = b.re = b.ext_e = e;
    PHASER::SNPEvent v;
    v.contig = "c1";
    v.pos = s;
    b.variants = {v};
    b.variant_tags = {0};
    b.haps = {{0}, {1}};
    b.reads["r"] = {s, e, {0, 0}};
    return b;
}

// Against the shard [10000, 20000), the block 5000-9000 and the block 21000-22000 lie outside and
// are dropped. 9000-12000 crosses the begin and becomes the head, 19000-25000 crosses the end and
// becomes the tail, and 13000-14000 stays in the middle.
TEST(PhaserEngine, DoneSortsBlocksIntoHeadTailAndMiddle)
{
    Inputs in;
    Stage s(in, in.vcf(""), {in.dir.file("o.vcf")});
    VariantPhaser::Engine& e = s.engineOn(10000, 20000);
    for (auto [b, en] : {std::pair{5000u, 9000u}, {9000u, 12000u}, {13000u, 14000u}, {19000u, 25000u},
                         {21000u, 22000u}}) {
        e.blocks.push_back(blockAt(b, en));
        // blockRegions runs parallel to blocks, so each block pushed needs an entry here, even an
        // empty one as in the second part of the test.
        e.blockRegions.push_back({{"c1", b, en, 1}});
    }
    std::unique_ptr<Algo::Result> r(e.done());
    auto* pr = dynamic_cast<VariantPhaser::Result*>(r.get());
    ASSERT_TRUE(pr && pr->headBlock && pr->tailBlock);
    EXPECT_EQ(pr->headBlock->s, 10000u);
    EXPECT_EQ(pr->headBlock->ext_e, 12000u);
    EXPECT_EQ(pr->tailBlock->s, 19000u);
    EXPECT_EQ(pr->tailBlock->e, 20000u);
    EXPECT_EQ(pr->tailBlock->reads.size(), 1u);
    ASSERT_EQ(pr->blocks.size(), 1u);
    EXPECT_EQ(pr->blocks[0].s, 13000u);
    // Head and tail blocks are cut at the shard's bounds, and the tail keeps its reads; a middle
    // block gives its reads up.
    EXPECT_TRUE(pr->blocks[0].reads.empty());
    // One region for each of the three blocks kept; those of the two dropped blocks go with them.
    EXPECT_EQ(pr->regions.size(), 3u);
    EXPECT_TRUE(e.blocks.empty() && e.blockRegions.empty());

    // A shard at the contig start has no head: its only block is the tail.
    VariantPhaser::Engine& f = s.engineOn(0, 10000);
    f.blocks.push_back(blockAt(100, 200));
    f.blockRegions.push_back({});
    // reset frees the first result, so pr is dangling until it is taken again from r.
    r.reset(f.done());
    pr = dynamic_cast<VariantPhaser::Result*>(r.get());
    ASSERT_TRUE(pr);
    EXPECT_FALSE(pr->headBlock);
    ASSERT_TRUE(pr->tailBlock);
    EXPECT_EQ(pr->tailBlock->s, 100u);
}

} // namespace
