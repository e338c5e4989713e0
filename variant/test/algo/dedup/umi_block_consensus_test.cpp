// The consensus of a block of UMI families: how the block is cut into pool
// tasks, what the pair and single workers emit (names, flags, mate fields,
// the emission window, member copies), what they erase from the duplicate
// set and what they count.
#include "algo/dedup/DedupImpl.h"
#include "algo/umi/ReadCluster.h"
#include "algo/umi/ReadEndInfo.h"
#include "algo/dedup/UmiConsensus_internal.h"
#include "algo/dedup/UmiMemberCopies.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiTestRecords.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using variant::bam1_t;
using umi_consensus::planTasks;

namespace {

// Half-open index ranges into a cluster array: {0, 1000} covers clusters 0 to 999, and the next
// task starts at 1000.
typedef std::vector<std::pair<int, int>> Ranges;

// The value of a text tag, "" when absent.
std::string textOf(const bam1_t* b, const char tag[2])
{
    // The text from tagText has five characters ahead of the value, as in "MI:Z:p", and these are
    // cut off. An absent tag gives an empty text, which is returned as it is because substr(5)
    // would throw on it.
    const std::string text = tagText(b, tag);
    return text.empty() ? text : text.substr(5);
}

// Owns its records and destroys them with itself. Pass it by reference or behind a unique_ptr: a
// copy would hold the same pointers and destroy them a second time.
struct Output {
    std::deque<std::pair<bam1_t*, ReadGroup*>> records;
    ~Output()
    {
        for (auto& entry : records)
            variant::bam1_destroy(entry.first);
    }
    // "name flag pos MI" per record, sorted.
    std::vector<std::string> lines() const
    {
        // Sorting makes runs comparable whatever order the tasks hand their records over in. The
        // order is that of text, not of numbers, so "t0 147 300 p" comes before "t0 99 100 p" in
        // the expected lists.
        std::vector<std::string> out;
        for (const auto& [b, group] : records)
            out.push_back(std::string(variant::bam1_qname(b)) + " " + std::to_string(b->core.flag) + " " +
                          std::to_string(b->core.pos) + " " + textOf(b, "MI"));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The name is compared first, so n counts down on matching records alone: n = 0 gives the
    // first record of that name, n = 1 the second, usually its mate. Returns null when there are
    // fewer; the record stays owned by this Output.
    const bam1_t* named(const std::string& name, int n = 0) const
    {
        for (const auto& entry : records)
            if (name == variant::bam1_qname(entry.first) && n-- == 0)
                return entry.first;
        return nullptr;
    }
};

// Reads of a block and its clusters.
class Block {
public:
    // A template: first mate at pos (forward), second at matePos (reverse),
    // 10 bases each, UMI text in "RX" when not empty.
    std::pair<BAMRead*, BAMRead*> pair(const std::string& name, int pos, int matePos, const std::string& umi = "")
    {
        RecordFields a;
        a.name = name;
        // These bits add up to 99: paired, proper pair, mate reverse, first of pair. With the
        // duplicate bit 0x400 the mates' flags 99 and 147 become the 1123 and 1171 seen in the
        // expected lists.
        a.flag = 0x1 | 0x2 | 0x20 | 0x40;
        a.pos = pos;
        a.mpos = matePos;
        a.mtid = 0;
        // The template length runs from the first base of this mate to the end of the 10-base
        // second one: 300 + 10 - 100 = 210 for mates at 100 and 300. The second mate takes it
        // negated.
        a.isize = matePos + 10 - pos;
        a.aux = umi.empty() ? "" : auxZ("RX", umi);
        // The copy is made while a.aux holds no more than the UMI. The mate CIGAR is then added to
        // both; adding it to a before this point would give b two MC tags.
        RecordFields b = a;
        b.flag = 0x1 | 0x2 | 0x10 | 0x80;   // 147
        b.pos = matePos;
        b.mpos = pos;
        b.isize = -a.isize;
        b.aux = a.aux + auxZ("MC", "10M");
        a.aux += auxZ("MC", "10M");
        return {reads.add(a), reads.add(b)};
    }
    BAMRead* single(const std::string& name, int pos, uint16_t flag = 0, const std::string& umi = "")
    {
        RecordFields f;
        f.name = name;
        f.flag = flag;
        f.pos = pos;
        f.aux = umi.empty() ? "" : auxZ("RX", umi);
        return reads.add(f);
    }
    // A paired cluster of n templates named prefix0, prefix1, ...; no region.
    PairedReadCluster& pairedCluster(const std::string& id, int n, int pos, int matePos, const std::string& prefix,
                                     const std::string& umi = "")
    {
        PairedReadCluster& c = pairs.emplace_back();
        c.serial = (int32_t)pairs.size() - 1;
        c.molId = id;
        // A region is opted into by overwriting pos and posEnd on the returned cluster, as the
        // overlap test does with 100 and 114. With these two extremes the family counts as having
        // none.
        c.pos = INT64_MIN;
        c.posEnd = INT64_MAX;
        for (int i = 0; i < n; ++i)
            c.reads.push_back(pair(prefix + std::to_string(i), pos, matePos, umi));
        return c;
    }
    SingleReadCluster& singleCluster(const std::string& id, int n, int pos, const std::string& prefix,
                                     uint16_t flag = 0, const std::string& umi = "")
    {
        SingleReadCluster& c = singles.emplace_back();
        c.serial = (int32_t)singles.size() - 1;
        c.molId = id;
        // Unlike a paired cluster, a single one carries its real start from the outset.
        c.pos = pos;
        for (int i = 0; i < n; ++i)
            c.reads.push_back(single(prefix + std::to_string(i), pos, flag, umi));
        return c;
    }
    // Used as the starting duplicate set, so that what is left after a run shows which reads the
    // workers erased.
    std::set<Read*> all() const { return std::set<Read*>(reads.reads.begin(), reads.reads.end()); }

    TestFamily reads;
    PairedReadClusterArray pairs;
    SingleReadClusterArray singles;
};

// The block's consensus on the calling thread, emission window [0, 1000).
void runBlock(UmiContext& ctx, const Block& block, Output& out)
{
    // A throwaway set: tests that check erasures call ctx.consensus themselves. The null pool
    // keeps the run on this thread, while records and statistics remain readable through out and
    // ctx.
    std::set<Read*> duplicates;
    ctx.consensus(block.pairs, block.singles, 0, 0, 1000, duplicates, out.records, nullptr);
}

// A context with a consensus caller over a fixed base model.
void addCaller(UmiContext& ctx)
{
    // The rate is set directly, so the caller needs no training reads. The model must be in the
    // context before initConsensus, which sets up the caller from it; umi_tag, eccDist and
    // min_reads are likewise set by the tests before they call this helper.
    auto base = std::make_unique<UMI_MODEL::UMIBaseErrorModel>(UmiModelParam(), "base");
    const double rate = 1e-3;
    base->setFixedModel(&rate, 1);
    ctx.baseModel = base.release();
    ctx.initConsensus();
    // A failed ASSERT returns from this helper and not from the test that called it.
    ASSERT_NE(ctx.caller, nullptr);
}

}  // namespace

// ---- the block driver ----

TEST(UmiBlockConsensus, TasksAreCutAtWholeClustersOfTwoThousandReads)
{
    // Two limits are at work. Whether to run inline goes by members: 2,000 pairs, or 4,000 reads,
    // stay inline, while 1999 + 1 + 5 = 2,005 single reads do not. Where to cut goes by reads,
    // members times perMember: a task closes once it has 2,000, so 1,999 takes in the next cluster
    // and the last 5 reads form a small task.
    struct Case {
        const char* what;
        std::vector<size_t> members;
        size_t perMember;
        bool pool;
        bool inlineRun;
        Ranges ranges;
    };
    // Both vectors consist of clusters with one member, the count being the first constructor
    // argument. Cuts can thus fall after any pair, which gives the even steps of 1,000 pairs,
    // 2,000 reads each.
    std::vector<size_t> onePairEach2000(2000, 1), onePairEach2001(2001, 1);
    const Case cases[] = {
        {"2,000 pairs stay on the calling thread", onePairEach2000, 2, true, true, {{0, 2000}}},
        {"2,001 pairs: tasks of 1,000 pairs, the last one smaller", onePairEach2001, 2, true, false,
         {{0, 1000}, {1000, 2000}, {2000, 2001}}},
        {"a 5,000-read cluster is a task of its own", {1000, 2500, 1}, 2, true, false, {{0, 1}, {1, 2}, {2, 3}}},
        {"1,999 reads are not enough for a task", {1999, 1, 5}, 1, true, false, {{0, 2}, {2, 3}}},
        {"no pool: inline whatever the size", {5000, 5000}, 1, false, true, {{0, 2}}},
        {"empty arrays: one empty call", {}, 2, true, true, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const umi_consensus::TaskPlan plan = planTasks(c.members, c.perMember, c.pool);
        EXPECT_EQ(plan.inlineRun, c.inlineRun);
        EXPECT_EQ(plan.ranges, c.ranges);
    }
}

TEST(UmiBlockConsensus, PoolTasksGiveTheInlineRecordsAndStatistics)
{
    // 2,001 pairs and 2,400 single reads: both arrays are split into tasks.
    Block block;
    // 667 clusters of 3 make 2,001 pairs and 600 clusters of 4 make 2,400 single reads, so both
    // arrays exceed the 2,000 members that would still run inline.
    for (int c = 0; c < 667; ++c)
        block.pairedCluster("p" + std::to_string(c), 3, 100 + c, 400 + c, "t" + std::to_string(c) + "_");
    for (int c = 0; c < 600; ++c)
        block.singleCluster("s" + std::to_string(c), 4, 1000 + c, "u" + std::to_string(c) + "_");
    auto run = [&block](thread_coop* pool, ConsensusStat& stat, bool withCaller) {
        UmiContext ctx(nullptr);
        if (withCaller)
            addCaller(ctx);
        Output out;
        // Starting from all reads lets the run show its erasures, since the context is left in
        // marking mode.
        std::set<Read*> duplicates = block.all();
        ctx.consensus(block.pairs, block.singles, 0, 0, 100000, duplicates, out.records, pool);
        stat = ctx.stat;
        std::vector<std::string> lines = out.lines();
        // The size of the remaining set travels as the last line, so comparing two runs' lines
        // also compares how many reads they erased. It is added after the sort and therefore stays
        // at the back.
        lines.push_back("left " + std::to_string(duplicates.size()));
        return lines;
    };
    ConsensusStat inlineStat, pooledStat;
    const std::vector<std::string> inlineLines = run(nullptr, inlineStat, false);
    ScopedPool scoped(4);
    EXPECT_EQ(run(&scoped.pool, pooledStat, false), inlineLines);
    EXPECT_EQ(pooledStat.groupSizeHist, inlineStat.groupSizeHist);
    // The callers' per-thread workspaces give the same records too.
    ConsensusStat calledInline, calledPooled;
    // Both runs now have a caller, each in a context of its own. The check that nobs is above 0
    // further down keeps the equality of the two counts from passing on two idle callers.
    EXPECT_EQ(run(&scoped.pool, calledPooled, true), run(nullptr, calledInline, true));
    EXPECT_EQ(calledPooled.nobs, calledInline.nobs);
    EXPECT_GT(calledInline.nobs, 0);
    EXPECT_EQ(inlineStat.groupSizeHist.at(3), 667);
    EXPECT_EQ(inlineStat.groupSizeHist.at(4), 600);
    // Every read once: the kept pair or read of each family unflagged.
    EXPECT_EQ(inlineLines.size(), 2u * 2001 + 2400 + 1);
    // A paired family erases both mates of its kept pair and a single family one read: 4002 + 2400
    // - 1334 - 600 = 4468 reads are left.
    EXPECT_EQ(inlineLines.back(), "left " + std::to_string(2 * 2001 + 2400 - 2 * 667 - 600));
}

TEST(UmiBlockConsensus, ATaskFailureReachesTheCallerOnceEveryTaskHasEnded)
{
    // 3,000 pairs in tasks; one cluster in the middle holds a UMI that is
    // not text, which its grouping refuses.
    Block block;
    for (int c = 0; c < 1000; ++c)
        block.pairedCluster("p" + std::to_string(c), 3, 100 + c, 400 + c, "t" + std::to_string(c) + "_", "ACGT");
    // An integer RX tag where the others have the text "ACGT". It replaces the first mate of the
    // second pair in cluster 500, so the clusters before and after it are sound.
    RecordFields bad;
    bad.name = "bad";
    bad.flag = 0x1 | 0x40;
    bad.aux = auxInt("RX", 'i', 7);
    block.pairs[500].reads[1].first = block.reads.add(bad);
    ScopedPool scoped(3);
    // The null pool runs the block on this thread and the other one in tasks; the same error must
    // come out of both.
    for (thread_coop* pool : {(thread_coop*)nullptr, &scoped.pool}) {
        UmiContext ctx(nullptr);
        ctx.param.umi_tag = "RX";
        ctx.eccDist = 0;
        ctx.initConsensus();
        // The model is prepared from one good read. Preparing it from the whole block would let
        // the bad tag in here, outside the try, while the test is about an error raised during the
        // grouping in consensus.
        ctx.eccModel->prepare({block.pairs[0].reads[0].first}, "Dedup");
        Output out;
        std::set<Read*> duplicates;
        try {
            ctx.consensus(block.pairs, block.singles, 0, 0, 100000, duplicates, out.records, pool);
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid RX tag value 7 in read bad"), std::string::npos) << e.what();
        }
        // Tasks that ended well handed their records over; none leaks.
        if (pool) {
            // At 6 reads a cluster, tasks close after roughly 334 clusters, so cluster 500 lies in
            // the middle one. The tasks on either side end well, and their records are in out
            // although the call threw.
            EXPECT_FALSE(out.records.empty());
        }
    }
}

TEST(UmiBlockConsensus, EmptyArraysChangeNothing)
{
    UmiContext ctx(nullptr);
    Output out;
    Block block;
    // A read that belongs to no cluster: it must still be in the set afterwards, as the workers
    // have no family to keep it for.
    std::set<Read*> duplicates = {block.single("x", 5)};
    ScopedPool scoped(2);
    ctx.consensus(block.pairs, block.singles, 0, 0, 1000, duplicates, out.records, &scoped.pool);
    EXPECT_TRUE(out.records.empty());
    EXPECT_EQ(duplicates.size(), 1u);
    EXPECT_TRUE(ctx.stat.groupSizeHist.empty());
}

TEST(UmiBlockConsensus, OnlyMarkingModeErasesTheKeptReadsFromTheDuplicateSet)
{
    for (int removing : {0, 1}) {
        SCOPED_TRACE(removing ? "removing" : "marking");
        Block block;
        block.pairedCluster("p", 3, 100, 300, "t");
        block.singleCluster("s", 2, 500, "u");
        UmiContext ctx(nullptr);
        ctx.removeDuplicates = removing;
        Output out;
        std::set<Read*> duplicates = block.all();
        // The copy is taken before the run, since consensus changes the set in place.
        const std::set<Read*> before = duplicates;
        ctx.consensus(block.pairs, block.singles, 0, 0, 1000, duplicates, out.records, nullptr);
        if (removing) {
            EXPECT_EQ(duplicates, before);
            // With removal on, just the kept pair and the kept read are written, without member
            // copies, and the duplicate set is left as it was.
            EXPECT_EQ(out.lines(), (std::vector<std::string>{"t0 147 300 p", "t0 99 100 p", "u0 0 500 s"}));
        } else {
            std::set<Read*> expected = before;
            // Without scores the first name wins, so t0 and u0 are kept. In marking mode these
            // three reads leave the set, and the other members are written with 0x400: 99 + 1024 =
            // 1123, 147 + 1024 = 1171, 0 + 1024 = 1024.
            for (Read* kept : {(Read*)block.pairs[0].reads[0].first, (Read*)block.pairs[0].reads[0].second,
                               (Read*)block.singles[0].reads[0]})
                expected.erase(kept);
            EXPECT_EQ(duplicates, expected);
            EXPECT_EQ(out.lines(), (std::vector<std::string>{"t0 147 300 p", "t0 99 100 p", "t1 1123 100 p",
                                                             "t1 1171 300 p", "t2 1123 100 p", "t2 1171 300 p",
                                                             "u0 0 500 s", "u1 1024 500 s"}));
        }
    }
}

// Member copies left to the caller and made only when written come out as
// the copies made at once, in the same coordinate order: families inside the
// window, one at its last base, one at its end (not emitted), unpaired
// reads, and a read met in two families (equal cores, told apart by MI).
TEST(UmiBlockConsensus, DeferredMemberCopiesWriteTheRecordsOfCopiesMadeAtOnce)
{
    Block block;
    // With the window [0, 100), p at 50 and 60 lies wholly inside, q has its first mates on the
    // last base 99 and its second mates just outside at 100, and r starts at the end.
    block.pairedCluster("p", 3, 50, 60, "a", "ACGT").umi = "ACGT";
    block.pairedCluster("q", 2, 99, 100, "b").umi = "CCGT";
    block.pairedCluster("r", 2, 100, 120, "c").umi = "GCGT";
    block.singleCluster("s", 3, 70, "d", 0x10).umi = "TTTT";
    // Copies cluster s with its read pointers, so the same three reads belong to two families.
    // Their member records then agree in position and flag and differ in the MI tag alone.
    SingleReadCluster& twice = block.singles.emplace_back(block.singles.back());
    twice.molId = "s2";
    // One block, two ways: a null pointer makes the member copies at once, a DeferredMembers
    // collects them instead. Nothing else differs between the two contexts.
    auto run = [&](DeferredMembers* deferred) {
        UmiContext ctx(nullptr);
        ctx.param.umi_tag = "RX";
        ctx.deferredMembers = deferred;
        auto out = std::make_unique<Output>();
        std::set<Read*> duplicates;
        ctx.consensus(block.pairs, block.singles, 0, 0, 100, duplicates, out->records, nullptr);
        return out;
    };
    auto copy = [](const bam1_t* b) {
        bam1_t* c = variant::bam1_init();
        EXPECT_TRUE(c && variant::bam1_assign(c, b));
        return c;
    };
    // Both hold deep copies, so they can be destroyed independently of the runs that the records
    // came from.
    Output atOnce, whenWritten;
    std::unique_ptr<Output> eager = run(nullptr);
    // Borrows the pointers of eager, which still owns the records; sorting the borrowed list
    // leaves the owner's deque as it is.
    std::deque<bam1_t*> sorted;
    for (const auto& entry : eager->records)
        sorted.push_back(entry.first);
    std::sort(sorted.begin(), sorted.end(), bam1_coord_less);
    for (const bam1_t* b : sorted)
        atOnce.records.emplace_back(copy(b), nullptr);

    DeferredMembers deferred;
    // This Output has to live until the emission below is done, because the list handed to
    // emitInCoordinateOrder points at its records.
    std::unique_ptr<Output> made = run(&deferred);
    EXPECT_EQ(made->records.size() + deferred.members.size(), eager->records.size());
    // p: two pairs; q: one first mate (its mate starts at the end); r: none;
    // s and s2: two reads each (the read kept by s is no member of s2).
    EXPECT_EQ(deferred.members.size(), 4u + 1u + 0u + 2u + 2u);
    std::deque<bam1_t*> records;
    for (const auto& entry : made->records)
        records.push_back(entry.first);
    bam1_t* scratch = variant::bam1_init();
    // The callback copies what it is given. A record may be the scratch one, which is destroyed
    // right after the call, or belong to the run above.
    emitInCoordinateOrder(nullptr, records, deferred, "RX", scratch,
                          [&](bam1_t* b) { whenWritten.records.emplace_back(copy(b), nullptr); });
    variant::bam1_destroy(scratch);

    // The two lists are walked with one index below, so unequal sizes must end the test here.
    ASSERT_EQ(whenWritten.records.size(), atOnce.records.size());
    for (size_t i = 0; i < atOnce.records.size(); ++i) {
        const bam1_t *x = atOnce.records[i].first, *y = whenWritten.records[i].first;
        SCOPED_TRACE(variant::bam1_qname(x));
        EXPECT_EQ(variant::bam1_compare(x, y, 2, false), 0);
        // Equal lengths are required before memcmp, which reads that many bytes from both records.
        ASSERT_EQ(x->data_len, y->data_len);
        EXPECT_EQ(std::memcmp(x->data, y->data, (size_t)x->data_len), 0);
    }
    EXPECT_EQ(whenWritten.lines(), eager->lines());
    EXPECT_EQ(whenWritten.named("c0"), nullptr);
    const bam1_t* last = whenWritten.named("b1");
    ASSERT_NE(last, nullptr);
    // The pairs of q were built without an RX tag, so CCGT can only be the umi of the cluster,
    // written onto the member as it was emitted.
    EXPECT_EQ(textOf(last, "RX"), "CCGT");
    EXPECT_NE(last->core.flag & 0x400, 0);
}

// ---- the pair worker ----

TEST(UmiPairWorker, ConsensusNamesFollowTheCorrectionModel)
{
    struct Case {
        bool ecc;
        std::string name;
    } cases[] = {
        {false, "CSS-p-a0"},
        // The exact grouping names a family by its UMI and the cluster's id.
        {true, "UMI-ACGT-p-a0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block block;
        block.pairedCluster("p", 2, 100, 300, "a", "ACGT");
        UmiContext ctx(nullptr);
        // The tag and the distance must be in place before addCaller runs initConsensus, which is
        // where eccModel comes into being. Without them it stays null, as the other case checks.
        if (c.ecc) {
            ctx.param.umi_tag = "RX";
            ctx.eccDist = 0;
        }
        addCaller(ctx);
        if (c.ecc)
            ctx.eccModel->prepare(block.reads.reads, "Dedup");
        else
            EXPECT_EQ(ctx.eccModel, nullptr);
        Output out;
        runBlock(ctx, block, out);
        ASSERT_NE(out.named(c.name), nullptr) << ::testing::PrintToString(out.lines());
        ASSERT_NE(out.named(c.name, 1), nullptr);
        // Mates apart: two records, mate fields tied to each other.
        const bam1_t* first = out.named(c.name);
        const bam1_t* second = out.named(c.name, 1);
        EXPECT_EQ(first->core.flag & 0xC0, 0x40);
        EXPECT_EQ(second->core.flag & 0xC0, 0x80);
        // The second mate is looked up as the second record of the same name, so this ties the
        // pair together through the mate position.
        EXPECT_EQ(first->core.mpos, second->core.pos);
        EXPECT_EQ(textOf(first, "MI"), c.ecc ? "ACGT-p" : "p");
        // The corrected UMI on the records; the members copied with 0x400.
        if (c.ecc) {
            EXPECT_EQ(textOf(first, "RX"), "ACGT");
        }
        // Two consensus records plus copies of the four member reads, as duplicates are marked
        // here and not removed.
        EXPECT_EQ(out.records.size(), 6u);
    }
}

// The switch is read once per process: the check runs in a child.
int skipGroupIndexChild()
{
    // Must be set before the first consensus of the process, since a later change would not be
    // seen. The result goes back as an exit code, 0 when both mates carry the name without "-a0".
    setenv("skip_group_index", "1", 1);
    Block block;
    block.pairedCluster("p", 2, 100, 300, "a");
    UmiContext ctx(nullptr);
    addCaller(ctx);
    Output out;
    runBlock(ctx, block, out);
    return out.named("CSS-p") && out.named("CSS-p", 1) ? 0 : 1;
}

TEST(UmiPairWorkerDeathTest, SkipGroupIndexLeavesTheReadNameOut)
{
    // The threadsafe style starts the test binary anew for the child. A plain fork would inherit a
    // switch already read by earlier tests in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(skipGroupIndexChild()), testing::ExitedWithCode(0), "");
}

// Overlapping mates of a family with a region, with the switch set: no
// realignment, and the mates stay two records.
int skipOverlapChild()
{
    setenv("skip_overlap_consensus", "1", 1);
    Block block;
    // With 10 bases each the mates cover 100 to 109 and 104 to 113. The region [100, 114) set
    // below matches that span exactly, so nothing but the switch keeps them from being realigned
    // and merged.
    PairedReadCluster& pc = block.pairedCluster("p", 2, 100, 104, "a");
    pc.pos = 100;
    pc.posEnd = 114;
    UmiContext ctx(nullptr);
    addCaller(ctx);
    // Drops the member copies, which leaves the consensus records alone in out and lets the child
    // expect exactly two.
    ctx.removeDuplicates = 1;
    Output out;
    runBlock(ctx, block, out);
    return out.records.size() == 2 && out.records[0].first->core.pos == 100 && out.records[1].first->core.pos == 104
               ? 0
               : 1;
}

TEST(UmiPairWorkerDeathTest, SkipOverlapConsensusKeepsMatesApartWithoutRealignment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(skipOverlapChild()), testing::ExitedWithCode(0), "");
}

TEST(UmiPairWorker, SplicedFamiliesAreCalledWithoutRealignment)
{
    Block block;
    PairedReadCluster& pc = block.pairs.emplace_back();
    pc.molId = "p";
    pc.pos = 100;
    pc.posEnd = 310;
    for (const char* name : {"a", "b"}) {
        // Just the second mate of this pair is used. The first is replaced by a spliced read at
        // 100, whose 5M100N5M reaches to 100 + 110 = 210, short of the mate at 300.
        auto [first, second] = block.pair(name, 300, 300);
        RecordFields spliced;
        spliced.name = name;
        spliced.flag = 0x1 | 0x2 | 0x20 | 0x40;
        spliced.pos = 100;
        spliced.cigar = "5M100N5M";
        spliced.mtid = 0;
        spliced.mpos = 300;
        pc.reads.emplace_back(block.reads.add(spliced), second);
    }
    UmiContext ctx(nullptr);
    addCaller(ctx);
    ctx.removeDuplicates = 1;
    Output out;
    runBlock(ctx, block, out);
    const bam1_t* first = out.named("CSS-p-a");
    ASSERT_NE(first, nullptr);
    // The intron must come through the call unchanged although the family has a region.
    EXPECT_EQ(bam1_cigar_string(first), "5M100N5M");
    EXPECT_NE(out.named("CSS-p-a", 1), nullptr);
}

TEST(UmiPairWorker, WithoutCallerTheBestScoredPairIsKept)
{
    struct Case {
        std::vector<int32_t> scores;
        std::string kept;
    } cases[] = {
        {{}, "a"},             // by first read name
        {{5, 9, 9}, "b"},      // highest score, ties by name
        {{5, 9, 10}, "c"},
    };
    for (const Case& c : cases) {
        Block block;
        PairedReadCluster& pc = block.pairs.emplace_back();
        pc.molId = "p";
        pc.pos = INT64_MIN;
        // Added out of name order, so a tie settled by insertion would keep "c" and not "b".
        for (const char* name : {"a", "c", "b"})
            pc.reads.push_back(block.pair(name, 100, 300));
        pc.scores = c.scores;
        // Scores are listed by name (a, b, c) but are matched to reads by index (a, c, b). For {5,
        // 9, 10} the swap gives "c" its 10 and "b" its 9.
        if (!c.scores.empty())
            std::swap(pc.scores[1], pc.scores[2]);   // "c" was added second
        UmiContext ctx(nullptr);
        Output out;
        runBlock(ctx, block, out);
        const bam1_t* kept = out.named(c.kept);
        ASSERT_NE(kept, nullptr);
        // The kept pair is told from the other members by the missing duplicate bit, since without
        // a caller all of them go out under their own names.
        EXPECT_EQ(kept->core.flag & 0x400, 0);
    }
}

TEST(UmiPairWorker, AFamilyBelowMinReadsIsReEmittedAndCountedOnce)
{
    Block block;
    block.pairedCluster("p", 1, 100, 300, "a", "ACGT");
    UmiContext ctx(nullptr);
    ctx.param.min_reads = 2;
    addCaller(ctx);
    Output out;
    runBlock(ctx, block, out);
    // One pair against a minimum of two: no consensus is called, so the reads go out under their
    // own names with 0x400 set (99 + 1024, 147 + 1024). The family still enters the size
    // histogram, once and with size 1, while nobs stays 0.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"a0 1123 100 p", "a0 1171 300 p"}));
    EXPECT_EQ(ctx.stat.groupSizeHist, (std::map<int32_t, int64_t>{{1, 1}}));
    EXPECT_EQ(ctx.stat.nobs, 0);
}

TEST(UmiPairWorker, MergedOverlappingMatesBecomeUnpairedOrMirrored)
{
    for (int mirrored : {0, 1}) {
        SCOPED_TRACE(mirrored ? "output_overlapped_pairs" : "unpaired");
        Block block;
        // The mates cover 100 to 109 and 104 to 113, so the merged record spans 14 bases from 100,
        // the 14M expected below.
        block.pairedCluster("p", 2, 100, 104, "a");
        UmiContext ctx(nullptr);
        ctx.param.output_overlapped_pairs = mirrored;
        addCaller(ctx);
        ctx.removeDuplicates = 1;
        Output out;
        runBlock(ctx, block, out);
        if (!mirrored) {
            ASSERT_EQ(out.records.size(), 1u);
            const bam1_t* b = out.records[0].first;
            // A merged record has no mate left: the pairing bits, mate contig, mate position,
            // template length and MC tag all have to go together, or readers would look for a mate
            // that is not there.
            EXPECT_EQ(b->core.flag & (0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x80 | 0x400), 0);
            EXPECT_EQ(b->core.mtid, -1);
            EXPECT_EQ(b->core.mpos, -1);
            EXPECT_EQ(b->core.isize, 0);
            EXPECT_EQ(tagText(b, "MC"), "");
            EXPECT_EQ(b->core.pos, 100);
            EXPECT_EQ(bam1_cigar_string(b), "14M");
        } else {
            ASSERT_EQ(out.records.size(), 2u);
            const bam1_t* a = out.records[0].first;
            const bam1_t* b = out.records[1].first;
            // The XOR is set when exactly one of the two is on the reverse strand. Both carry the
            // same name and differ in the first and second of pair bits.
            EXPECT_EQ((a->core.flag ^ b->core.flag) & 0x10, 0x10);
            EXPECT_EQ(a->core.flag & 0xC0, 0x40);
            EXPECT_EQ(b->core.flag & 0xC0, 0x80);
            EXPECT_EQ(a->core.mpos, b->core.pos);
            EXPECT_EQ(std::string(variant::bam1_qname(a)), variant::bam1_qname(b));
        }
    }
}

TEST(UmiPairWorker, OnlyRecordsAndReadsStartingInsideTheWindowAreEmitted)
{
    Block block;
    block.pairedCluster("p", 2, 50, 100, "a");
    UmiContext ctx(nullptr);
    Output out;
    std::set<Read*> duplicates;
    ctx.consensus(block.pairs, block.singles, 0, 0, 100, duplicates, out.records, nullptr);
    // The mates are judged one by one: those at 50 are written, those at 100 fall on the exclusive
    // end. The written mate keeps its pairing flag 99 although its partner is left out.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"a0 99 50 p", "a1 1123 50 p"}));
    // With a caller the consensus records are cut the same way.
    UmiContext withCaller(nullptr);
    addCaller(withCaller);
    Output called;
    withCaller.consensus(block.pairs, block.singles, 0, 0, 100, duplicates, called.records, nullptr);
    ASSERT_NE(called.named("CSS-p-a0"), nullptr);
    EXPECT_EQ(called.named("CSS-p-a0", 1), nullptr);
}

TEST(UmiPairWorker, DebugLevelElevenListsEachFamilyAndItsRecords)
{
    Block block;
    block.pairedCluster("p", 2, 100, 300, "a");
    block.singleCluster("s", 1, 500, "u");
    UmiContext ctx(nullptr);
    ctx.debug = 11;
    Output out;
    std::set<Read*> duplicates;
    // The capture must start before the consensus, which prints as it works, and ends when the
    // text is fetched.
    testing::internal::CaptureStderr();
    ctx.consensus(block.pairs, block.singles, 0, 0, 1000, duplicates, out.records, nullptr);
    // A family prints its name and size, then a line per member with name, start, flag and CIGAR,
    // followed by the mate's start, flag and CIGAR for pairs. The line with "+" is the pair that
    // was kept; the family of one single read shows none.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cluster CSS-p 0 (2):\n"
              "a0\t100\t99\t10M\t300\t147\t10M\n"
              "a1\t100\t99\t10M\t300\t147\t10M\n"
              "+a0\t100\t99\t10M\t300\t147\t10M\n\n"
              "cluster CSS-s 0 (1):\n"
              "u0\t500\t0\t10M\n\n");
}

TEST(UmiPairWorker, CorrectionsCountOnlyDistancesOneToTenInTheStatisticsWindow)
{
    Block block;
    Read* inside = block.single("in", 150);
    Read* before = block.single("before", 99);
    Read* atEnd = block.single("end", 200);
    std::deque<ReadAndEd> report;
    // Inside the window, 0, 11 and -1 fall outside the counted range 1 to 10. Distance d goes to
    // slot d - 1, so the two 1s give necc[0] = 2 and the 10 gives necc[9] = 1.
    for (int d : {0, 1, 1, 10, 11, -1}) {
        ReadAndEd e{};
        e.read = inside;
        e.distance = d;
        report.push_back(e);
    }
    // Starts at 99 and 200 lie just outside [100, 200). Their distance 2 is used nowhere else, so
    // a wrongly counted read would show up in necc[1].
    for (Read* outside : {before, atEnd}) {
        ReadAndEd e{};
        e.read = outside;
        e.distance = 2;
        report.push_back(e);
    }
    ConsensusStat stat;
    umi_consensus::countCorrections(report, 100, 200, stat);
    std::array<int64_t, 10> expected{};
    expected[0] = 2;
    expected[9] = 1;
    EXPECT_EQ(stat.necc, expected);
}

TEST(UmiPairWorker, ARealignedRecordHoldsOnlyWithTheMembersDeletions)
{
    Block block;
    auto [a, b] = block.pair("m", 100, 104);
    RecordFields member;
    member.name = "d";
    member.pos = 100;
    member.cigar = "5M2D5M";
    BAMRead* withDeletion = block.reads.add(member);
    // The second entry has no second mate, so the check must cope with a null there. Its 5M2D5M is
    // the one member that shows a deletion, 2 bases after the fifth aligned one.
    const std::vector<std::pair<BAMRead*, BAMRead*>> saved = {{a, b}, {withDeletion, nullptr}};
    struct Case {
        int pos;
        std::string cigar;
        // The span the record must fill, end exclusive: 100 + 5 + 2 + 5 = 112. With 3S at 103 the
        // start goes back to 100 and the end is 103 + 2 + 2 + 5 = 112 again. The 3D case is given
        // the end 113 so that it fails on the deletion and not on the span.
        int64_t start, end;
        bool holds;
    } cases[] = {
        {100, "5M2D5M", 100, 112, true},
        {100, "5M3D5M", 100, 113, false},   // 3 bases against the members' 2
        {103, "3S2M2D5M", 100, 112, true},  // clips count in the span
        {100, "5M2D5M", 100, 113, false},   // the span differs
        {100, "6M2D4M", 100, 112, false},   // elsewhere
        {100, "12M", 100, 112, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        RecordFields f;
        f.pos = c.pos;
        f.cigar = c.cigar;
        RecordPtr record = makeRecord(f);
        EXPECT_EQ(umi_consensus::realignedRecordHolds(record.get(), c.start, c.end, saved), c.holds);
    }
}

TEST(UmiPairWorker, WithADuplexCallerBothStrandsMakeOneFamily)
{
    Block block;
    PairedReadCluster& pc = block.pairs.emplace_back();
    pc.molId = "p";
    pc.pos = INT64_MIN;
    pc.posEnd = INT64_MAX;
    // The last digit of the UMI tells the strand, 0 for two pairs and 1 for the other two. Apart
    // from it the UMIs and positions agree, so an exact grouping that ignored duplexes would see
    // two families of two.
    for (const char* name : {"a", "b"})
        pc.reads.push_back(block.pair(name, 100, 300, "AAAA-CCCC-0"));
    for (const char* name : {"c", "d"})
        pc.reads.push_back(block.pair(name, 100, 300, "AAAA-CCCC-1"));
    UmiContext ctx(nullptr);
    ctx.param.umi_tag = "RX";
    ctx.eccDist = 0;
    const double rate = 1e-3;
    // Both models have to be in the context before initConsensus; the duplex caller checked below
    // depends on them.
    for (UMI_MODEL::UMIBaseErrorModel** slot : {&ctx.baseModel, &ctx.duplexBaseModel}) {
        *slot = new UMI_MODEL::UMIBaseErrorModel(UmiModelParam(), "base");
        (*slot)->setFixedModel(&rate, 1);
    }
    ctx.initConsensus();
    ASSERT_NE(ctx.duplexCaller, nullptr);
    ctx.eccModel->prepare(block.reads.reads, "Dedup");
    ctx.removeDuplicates = 1;
    Output out;
    runBlock(ctx, block, out);
    // One family of four pairs, both strands seen: one duplex pair.
    EXPECT_EQ(ctx.stat.groupSizeHist, (std::map<int32_t, int64_t>{{4, 1}}));
    // The key 2 is the number of strands seen in the family, the value the one family that had
    // both.
    EXPECT_EQ(ctx.stat.duplexHist.at(2), 1);
    EXPECT_EQ(out.records.size(), 2u) << ::testing::PrintToString(out.lines());
}

// Four pairs whose mates overlap on [130, 150); two first mates show a
// 2-base deletion at 140 that their second mates do not.
struct RealignedFamily {
    RealignedFamily(int64_t regionEnd)
    {
        // The fixed seed gives the same reference in every run, so the expected CIGARs stay valid.
        std::mt19937 rng(5);
        for (int i = 0; i < 1000; ++i)
            ref += "ACGT"[rng() & 3];
        PairedReadCluster& pc = block.pairs.emplace_back();
        pc.molId = "p";
        pc.pos = 100;
        pc.posEnd = regionEnd;
        for (int k = 0; k < 4; ++k) {
            RecordFields a, b;
            a.name = b.name = "t" + std::to_string(k);
            a.flag = 0x1 | 0x2 | 0x20 | 0x40;
            b.flag = 0x1 | 0x2 | 0x10 | 0x80;
            a.pos = b.mpos = 100;
            b.pos = a.mpos = 130;
            a.mtid = b.mtid = 0;
            a.cigar = k < 2 ? "40M2D10M" : "50M";
            // A deleted read takes bases 100 to 139 and 142 to 151, still 50 bases but reaching to
            // 152. The others take 100 to 149. Bases and CIGAR have to be built by the same
            // condition, or the read would no longer match the reference.
            a.bases = k < 2 ? ref.substr(100, 40) + ref.substr(142, 10) : ref.substr(100, 50);
            b.cigar = "70M";
            b.bases = ref.substr(130, 70);
            pc.reads.emplace_back(block.reads.add(a), block.reads.add(b));
        }
        addCaller(ctx);
        // The reference starts at position 0, so an index into ref is also a contig position, as
        // the substr calls above take for granted.
        ctx.refBases.assign(ref.begin(), ref.end());
        ctx.refEnd = (uint32_t)ref.size();
        ctx.removeDuplicates = 1;
    }
    std::string ref;
    Block block;
    // Declared last and so destroyed first, while the reads and clusters it worked on still exist.
    UmiContext ctx{nullptr};
};

TEST(UmiPairWorker, RealignedFamiliesAreCheckedAndRedoneWithMatesApartWhenTheCheckFails)
{
    struct Case {
        const char* what;
        int64_t regionEnd;
        std::vector<std::string> records;
    } cases[] = {
        // The minority's deletion is gone, the mates merged into one
        // unpaired record that spans the region.
        {"check passes", 200, {"CSS-p-t0 0 100 100M"}},
        // The region does not end where the record does: redone from the
        // saved pairs; half the pairs disagree, so the mates stay apart.
        {"check fails", 210, {"CSS-p-t0 147 130 70M", "CSS-p-t0 99 100 52M"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because the region end is fixed in the constructor and a run
        // may leave its traces in the family.
        RealignedFamily f(c.regionEnd);
        Output out;
        std::set<Read*> duplicates;
        f.ctx.consensus(f.block.pairs, f.block.singles, 0, 0, 1000, duplicates, out.records, nullptr);
        std::vector<std::string> lines;
        for (const auto& [b, group] : out.records)
            lines.push_back(std::string(variant::bam1_qname(b)) + " " + std::to_string(b->core.flag) + " " +
                            std::to_string(b->core.pos) + " " + bam1_cigar_string(b));
        std::sort(lines.begin(), lines.end());
        // In the failing case the first mate gets 52M: it runs to 152, as far as the two reads
        // with the deletion reach, while the deletion itself is not called. The second mate keeps
        // its own 70M at 130.
        EXPECT_EQ(lines, c.records);
    }
}

// ---- the single worker ----

TEST(UmiSingleWorker, SecondMatesAddNoFamilySizeAndOneRecordKeepsItsMateFields)
{
    Block block;
    block.singleCluster("s1", 3, 100, "f", 0x1 | 0x40, "AAAA");
    block.singleCluster("s2", 2, 100, "r", 0x1 | 0x80 | 0x10, "AAAA");
    block.singleCluster("s3", 2, 200, "u", 0, "AAAA");
    UmiContext ctx(nullptr);
    addCaller(ctx);
    Output out;
    runBlock(ctx, block, out);
    // The 3 is s1 and the 2 is s3, the unpaired family. The two second mates of s2 do not count,
    // as a template would otherwise be counted once through either mate.
    EXPECT_EQ(ctx.stat.groupSizeHist, (std::map<int32_t, int64_t>{{2, 1}, {3, 1}}));
    const bam1_t* first = out.named("CSS-s1-f0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->core.flag & (0x1 | 0x40 | 0x80 | 0x400), 0x1 | 0x40);
    const bam1_t* second = out.named("CSS-s2-r0");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->core.flag & (0x1 | 0x40 | 0x80), 0x1 | 0x80);
    const bam1_t* unpaired = out.named("CSS-s3-u0");
    ASSERT_NE(unpaired, nullptr);
    EXPECT_EQ(unpaired->core.flag & 0x1, 0);
    EXPECT_EQ(textOf(unpaired, "MI"), "s3");
    // Three consensus records and copies of the 3 + 2 + 2 = 7 member reads.
    EXPECT_EQ(out.records.size(), 3u + 7u);
}

TEST(UmiSingleWorker, TheToleranceSplitNeedsACorrectionModel)
{
    // Two reads 3 bases apart with one UMI: apart only when both a
    // correction model and a tolerance are there.
    struct Case {
        bool ecc;
        int32_t tolerance;
        size_t families;
    } cases[] = {{false, 1, 1}, {true, 0, 1}, {true, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ecc) + " " + std::to_string(c.tolerance));
        Block block;
        SingleReadCluster& sc = block.singles.emplace_back();
        sc.molId = "s";
        // The shared UMI leaves the start, 100 against 103, as the one thing that can separate the
        // two reads, and 3 bases exceed the tolerance of 1.
        sc.reads = {block.single("a", 100, 0, "ACGT"), block.single("b", 103, 0, "ACGT")};
        DedupImpl impl;
        impl.coord_tol = c.tolerance;
        UmiContext ctx(nullptr);
        if (c.ecc) {
            ctx.param.umi_tag = "RX";
            ctx.eccDist = 0;
        }
        ctx.initConsensus();
        if (ctx.eccModel)
            ctx.eccModel->prepare(block.reads.reads, "Dedup");
        // The context holds a pointer to impl, which is declared before it and therefore outlives
        // it.
        ctx.coordTol = &impl;
        Output out;
        runBlock(ctx, block, out);
        // A family leaves one record without 0x400, so counting these counts the families.
        size_t kept = 0;
        for (const auto& [b, group] : out.records)
            kept += (b->core.flag & 0x400) == 0;
        EXPECT_EQ(kept, c.families);
    }
}

// ---- duplex keys ----

TEST(UmiDuplexKeys, BothStrandsOfAMoleculeTakeTheSameStrandBit)
{
    // The strand bit 0x01 comes out set for first-of-pair with strand 0 and for second-of-pair
    // with strand 1. A key without read1 turns the answer round, since read2 is the opposite end.
    // Where no strand can be read from the UMI, or the protocol switch is on, the bit is cleared.
    struct Case {
        const char* what;
        uint16_t flag;          // of the key's first present read
        bool asRead1;
        std::string umi;
        int32_t protocol;
        uint8_t flagBits;       // after; the key starts with 0x40 | 0x10 | 0x80 | 0x01
    } cases[] = {
        {"first-of-pair, strand 0", 0x1 | 0x40, true, "AAAA-CCCC-0", 0, 0x91},
        {"second-of-pair, strand 1", 0x1 | 0x80, true, "AAAA-CCCC-1", 0, 0x91},
        {"first-of-pair, strand 1", 0x1 | 0x40, true, "AAAA-CCCC-1", 0, 0x90},
        {"no read1: read2 stands for the other end", 0x1 | 0x40, false, "AAAA-CCCC-1", 0, 0x91},
        {"no read1, strand 0", 0x1 | 0x40, false, "AAAA-CCCC-0", 0, 0x90},
        {"a digit other than 0 or 1", 0x1 | 0x40, true, "AAAA-CCCC-2", 0, 0x90},
        {"no UMI", 0x1 | 0x40, true, "", 0, 0x90},
        {"the protocol switch", 0x1 | 0x40, true, "AAAA-CCCC-0", 1, 0x90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block block;
        BAMRead* r = block.single("r", 100, c.flag, c.umi);
        UmiContext ctx(nullptr);
        ctx.param.umi_tag = "RX";
        ctx.param.duplex_umi_protocol = c.protocol;
        PairInfo key;
        // Starts at 0xD1 with the strand bit already set, so a result of 0x90 proves that it was
        // actively cleared. Bit 0x40 is gone in all cases, even without a UMI, while 0x80 and 0x10
        // must survive.
        key.flagBits = 0x40 | 0x10 | 0x80 | 0x01;
        (c.asRead1 ? key.read1 : key.read2) = r;
        ctx.setDuplexStrand(key);
        EXPECT_EQ(key.flagBits, c.flagBits);
    }
}
