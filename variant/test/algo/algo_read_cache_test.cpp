// A stage's private read view over a real read cache: the stage's own
// filters run once per read and clone however many windows fetch it, drops
// and replacements are remembered until advance passes them, and every
// replacement is deleted exactly once.
#include "algo/Algo.h"
#include "algo/AlgoReadCache.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"

#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

// Replacement reads count themselves, so a leak or a second delete shows.
struct CopiedRead : BAMRead {
    static int live;
    explicit CopiedRead(BAMRead* from) : BAMRead(&from->bam, from->readGroup, 0)
    {
        tid = from->tid;
        mtid = from->mtid;
        marks = from->marks;
        inputIndex = from->inputIndex;
        ++live;
    }
    ~CopiedRead() override { --live; }
};
int CopiedRead::live = 0;

// What a read's name decides: drop, replace or keep it.
enum class Verdict { Drop, Replace, Keep };

Verdict verdictOf(const Read* r)
{
    size_t h = std::hash<std::string>()(r->qname) + r->flag;
    return h % 3 == 0 ? Verdict::Drop : h % 3 == 1 ? Verdict::Replace : Verdict::Keep;
}

// The test filter: applies verdictOf (or replaces everything with
// replaceAll), counting how often each read was seen across clones.
struct VerdictFilter : ReadFilter {
    std::map<const Read*, int>* seen;
    bool replaceAll;
    bool initOk;
    int* clones;
    VerdictFilter(std::map<const Read*, int>* seen, bool replaceAll, bool initOk, int* clones)
        : ReadFilter("verdict"), seen(seen), replaceAll(replaceAll), initOk(initOk), clones(clones)
    {
    }
    Read* apply(Read* r) override
    {
        ++(*seen)[r];
        if (replaceAll)
            return new CopiedRead(static_cast<BAMRead*>(r));
        switch (verdictOf(r)) {
        case Verdict::Drop: return nullptr;
        case Verdict::Replace: return new CopiedRead(static_cast<BAMRead*>(r));
        case Verdict::Keep: return r;
        }
        return r;
    }
    bool init(const ReadFileHeader*, FAHandle*, thread_coop*) override { return initOk; }
    ReadFilter* clone(FAHandle*) override
    {
        ++*clones;
        return new VerdictFilter(seen, replaceAll, initOk, clones);
    }
};

// The simulated reads, made once per build of this program and shared by
// its test processes.
std::string simulatedBam()
{
    const std::string dir =
        madeOnce("algo-read-cache-4000-5", "SimulatedReads 4000 5; " + programStamp(), [](const std::string& to) {
            const SimulatedReads sim(4000, 5);
            copyFiles(sim.dir.path(), to, {"sim.bam", "sim.bam.bai"});
        });
    return dir + "/sim.bam";
}

// The simulated reads behind a walker's read cache on chrA, loaded up to 20,000.
struct Fixture {
    std::string bam = simulatedBam();
    std::unique_ptr<BAMHandle> handle{openBAMHandle(bam, nullptr, true)};
    ReadCache main{{handle.get()}, {}};
    std::unique_ptr<ReadCache> walkerCache{main.clone(nullptr)};
    AlgoContext stageContext, walkerContext;

    Fixture()
    {
        stageContext.reads = &main;
        walkerContext.reads = walkerCache.get();
        walkerCache->setContig("chrA");
        walkerCache->advance(0, 20000);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::vector<Read*> fetch(AlgoReadCache& view, Locus begin, Locus end)
{
    std::vector<Read*> out;
    view.fetch(begin, end, out);
    return out;
}

}  // namespace

// Under ctest a setup test makes the reads before the tests below; run
// alone, the first of them does.
TEST(SharedData, MakeAlgoReadCacheReads) { EXPECT_EQ(access(simulatedBam().c_str(), R_OK), 0); }

TEST(AlgoReadCache, WithoutFiltersItIsTheReadCache)
{
    Fixture& f = fixture();
    for (uint32_t mask : {0u, 0x10u}) {
        AlgoReadCache own("stage", &f.stageContext, mask);
        std::unique_ptr<AlgoReadCache> view(own.clone(&f.walkerContext));
        std::vector<Read*> direct;
        f.walkerCache->fetch(5000, 9000, mask, direct);
        ASSERT_GT(direct.size(), 50u);
        EXPECT_EQ(fetch(*view, 5000, 9000), direct);
        for (Read* r : direct)
            EXPECT_FALSE(r->flag & mask);
    }
}

TEST(AlgoReadCache, FiltersRunOncePerReadAndCloneAndAreRemembered)
{
    Fixture& f = fixture();
    std::map<const Read*, int> seen;
    int clones = 0;
    {
        AlgoReadCache own("stage", &f.stageContext, 0);
        ASSERT_TRUE(own.add(new VerdictFilter(&seen, false, true, &clones)));
        std::unique_ptr<AlgoReadCache> view(own.clone(&f.walkerContext));
        EXPECT_EQ(clones, 1);

        std::vector<Read*> raw;
        f.walkerCache->fetch(2000, 4000, 0, raw);
        std::map<std::string, Verdict> verdicts;
        for (Read* r : raw)
            verdicts[std::string(r->qname) + "/" + std::to_string(r->flag) + "/" + std::to_string(r->pos)] = verdictOf(r);
        auto keyOf = [](const Read* r) {
            return std::string(r->qname) + "/" + std::to_string(r->flag) + "/" + std::to_string(r->pos);
        };

        // Overlapping windows give the same filtered object for a read in both.
        std::vector<Read*> first = fetch(*view, 2000, 3200), second = fetch(*view, 2800, 4000);
        std::map<std::string, Read*> firstByKey;
        for (Read* r : first) {
            EXPECT_NE(verdictOf(r), Verdict::Drop);
            firstByKey[keyOf(r)] = r;
        }
        size_t shared = 0, replaced = 0;
        std::set<Read*> rawSet(raw.begin(), raw.end());
        for (Read* r : second) {
            auto it = firstByKey.find(keyOf(r));
            if (it != firstByKey.end()) {
                EXPECT_EQ(it->second, r) << keyOf(r);
                ++shared;
            }
            // A kept read is the cache's own object; a replaced one is a copy.
            EXPECT_EQ(rawSet.count(r) == 1, verdicts[keyOf(r)] == Verdict::Keep) << keyOf(r);
            replaced += verdicts[keyOf(r)] == Verdict::Replace;
        }
        EXPECT_GT(shared, 5u);
        EXPECT_GT(replaced, 5u);
        for (const auto& [read, n] : seen)
            EXPECT_EQ(n, 1);
        const int copies = CopiedRead::live;
        EXPECT_GT(copies, 5);

        // Dropped reads stay absent on refetch; advance keeps reads ending
        // after the position (those starting before it included) and
        // deletes only the copies it forgets.
        EXPECT_EQ(fetch(*view, 2000, 3200), first);
        view->advance(3000);
        std::vector<Read*> stillNeeded;
        for (Read* r : second)
            if (r->end > 3000)
                stillNeeded.push_back(r);
        EXPECT_TRUE(std::any_of(stillNeeded.begin(), stillNeeded.end(), [](Read* r) { return r->pos < 3000; }));
        EXPECT_EQ(fetch(*view, 3000, 4000), stillNeeded);
        int forgotten = 0;
        for (const auto& [key, v] : firstByKey)
            forgotten += v->end <= 3000 && verdicts[key] == Verdict::Replace;
        EXPECT_GT(forgotten, 0);
        EXPECT_EQ(CopiedRead::live, copies - forgotten);
        for (const auto& [read, n] : seen)
            EXPECT_EQ(n, 1);
    }
    // Destroying the view deletes the remaining copies and nothing else.
    EXPECT_EQ(CopiedRead::live, 0);
    std::vector<Read*> still;
    EXPECT_GT(f.walkerCache->fetch(2000, 4000, 0, still), 50);
}

TEST(AlgoReadCache, AChainDeletesEachIntermediateReadOnce)
{
    Fixture& f = fixture();
    std::map<const Read*, int> seenA, seenB;
    int clones = 0;
    {
        // Every read is replaced twice, then the verdict filter drops, keeps
        // or replaces the second copy: the first copy is always deleted, the
        // second when dropped or replaced.
        AlgoReadCache own("stage", &f.stageContext, 0);
        ASSERT_TRUE(own.add(new VerdictFilter(&seenA, true, true, &clones)));
        ASSERT_TRUE(own.add(new VerdictFilter(&seenA, true, true, &clones)));
        ASSERT_TRUE(own.add(new VerdictFilter(&seenB, false, true, &clones)));
        std::unique_ptr<AlgoReadCache> view(own.clone(&f.walkerContext));
        std::vector<Read*> out = fetch(*view, 10000, 12000);
        ASSERT_GT(out.size(), 10u);
        EXPECT_EQ(CopiedRead::live, (int)out.size());
        std::vector<Read*> raw;
        f.walkerCache->fetch(10000, 12000, 0, raw);
        for (Read* r : out)
            EXPECT_EQ(std::count(raw.begin(), raw.end(), r), 0);
    }
    EXPECT_EQ(CopiedRead::live, 0);
}

TEST(AlgoReadCache, AddAndViewKinds)
{
    Fixture& f = fixture();
    std::map<const Read*, int> seen;
    int clones = 0;
    AlgoReadCache own("stage", &f.stageContext, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(own.add("NoSuchFilterName", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown ReadFilter NoSuchFilterName\n");
    // A filter whose initialisation fails is not kept.
    EXPECT_FALSE(own.add(new VerdictFilter(&seen, false, false, &clones)));
    std::unique_ptr<AlgoReadCache> view(own.clone(&f.walkerContext));
    EXPECT_EQ(clones, 0);
    std::vector<Read*> direct;
    f.walkerCache->fetch(1000, 2000, 0, direct);
    EXPECT_EQ(fetch(*view, 1000, 2000), direct);

    std::vector<Read*> out;
    EXPECT_DEATH(own.fetch(0, 100, out), "is_clone");
    EXPECT_DEATH(view->add(new VerdictFilter(&seen, false, true, &clones)), "!is_clone");
    EXPECT_DEATH(view->clone(&f.walkerContext), "!is_clone");
}

TEST(AlgoReadCache, ANewContigForgetsTheMemo)
{
    Fixture& f = fixture();
    std::map<const Read*, int> seen;
    int clones = 0;
    Contig first{"chrA", 0, 0}, second{"chrB", 0, 0};
    AlgoContext walker = f.walkerContext;
    walker.contig = &first;
    AlgoReadCache own("stage", &f.stageContext, 0);
    ASSERT_TRUE(own.add(new VerdictFilter(&seen, true, true, &clones)));
    std::unique_ptr<AlgoReadCache> view(own.clone(&walker));
    const int before = CopiedRead::live;
    size_t n = fetch(*view, 2000, 4000).size();
    ASSERT_GT(n, 0u);
    EXPECT_EQ(CopiedRead::live, before + (int)n);
    // The same reads again, but the walker has moved to another contig: the
    // old copies are deleted and every read is filtered afresh.
    walker.contig = &second;
    EXPECT_EQ(fetch(*view, 2000, 4000).size(), n);
    EXPECT_EQ(CopiedRead::live, before + (int)n);
    for (const auto& [read, times] : seen)
        EXPECT_EQ(times, 2);
}
