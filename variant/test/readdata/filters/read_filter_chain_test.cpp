// The filter framework: creation from text and the registry, the help
// listing, and the chain contract as the read cache and a stage's private
// view run it (replaced reads deleted exactly once, input index kept,
// dropped reads counted, the cache's own reads never deleted by a view).
#include "algo/Algo.h"
#include "algo/AlgoReadCache.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/filters/ValueFilters.h"

#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Options each probe was given; "(null)" for none.
std::string lastOptions;

struct ProbeFilter : ReadFilter {
    explicit ProbeFilter(std::string name) : ReadFilter(std::move(name)) {}
    bool setOptions(const char* options) override
    {
        lastOptions = name_ + "|" + (options ? options : "(null)");
        return !options || std::string(options) != "bad";
    }
    Read* apply(Read* read) override { return read; }
    ReadFilter* clone(FAHandle*) override { return new ProbeFilter(name_); }
    static void help(const char* name) { fprintf(stderr, "probe %s\n", name); }
};

struct SecondProbe : ProbeFilter {
    explicit SecondProbe(std::string name) : ProbeFilter("second " + name) {}
};

TemplateReadFilterBuilder<ProbeFilter> probeBuilder("_ProbeFilter", "_test");

// Reads whose deletions are counted by serial number.
std::map<int, int> deletions;
int nextSerial = 0;

struct CountedRead : BAMRead {
    explicit CountedRead(BAMRead& src) : BAMRead(&src.bam, src.readGroup, 0), serial(nextSerial++)
    {
        tid = src.tid;
        mtid = src.mtid;
    }
    ~CountedRead() override { deletions[serial]++; }
    int serial;
};

// Replaces every read by a counted copy.
struct CopyTransform : ReadFilter {
    CopyTransform() : ReadFilter("copy") {}
    Read* apply(Read* read) override { return new CountedRead(*static_cast<BAMRead*>(read)); }
    ReadFilter* clone(FAHandle*) override { return new CopyTransform; }
};

// Drops the reads whose position is a multiple of 200.
struct DropEven : ReadFilter {
    DropEven() : ReadFilter("drop") {}
    Read* apply(Read* read) override { return read->pos % 200 == 0 ? nullptr : read; }
    ReadFilter* clone(FAHandle*) override { return new DropEven; }
};

// Twelve 50-base reads on one contig, 100 bases apart.
const std::string& smallBam()
{
    static ScratchDir* dir = new ScratchDir;
    static std::string path;
    if (path.empty()) {
        std::string sam = "@SQ\tSN:chr1\tLN:2000\n@RG\tID:rg1\tSM:s1\n";
        for (int i = 0; i < 12; ++i)
            sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + 100 * i) + "\t60\t50M\t*\t0\t0\t" +
                   std::string(50, 'A') + "\t" + std::string(50, 'I') + "\tRG:Z:rg1\n";
        path = dir->file("small.bam");
        samToIndexedBam(sam, path);
    }
    return path;
}

int countAt(int serial) { return deletions.count(serial) ? deletions[serial] : 0; }

}  // namespace

TEST(ReadFilterFramework, CreationFromTextAndRegistry)
{
    std::unique_ptr<ReadFilter> f(createReadFilter("_ProbeFilter"));
    ASSERT_TRUE(f);
    EXPECT_EQ(lastOptions, "_ProbeFilter|(null)");
    f.reset(createReadFilter("_ProbeFilter,"));
    ASSERT_TRUE(f);
    EXPECT_EQ(lastOptions, "_ProbeFilter|");
    // Only the first comma separates; the rest is the filter's.
    f.reset(createReadFilter("_ProbeFilter,a=1,b=x,y"));
    EXPECT_EQ(lastOptions, "_ProbeFilter|a=1,b=x,y");
    EXPECT_FALSE(createReadFilter("_ProbeFilter,bad"));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(createReadFilter("Foo,min=1"));
    EXPECT_FALSE(createReadFilter(""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown ReadFilter Foo\nUnknown ReadFilter \n");

    // A misspelt key fails the text even beside valid keys.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(createReadFilter("MapQualFilter,min_map_qual=20,max_mapqual=40"));
    testing::internal::GetCapturedStderr();

    // A later registration of a name replaces the earlier builder.
    static TemplateReadFilterBuilder<SecondProbe> second("_ProbeFilter", "_test");
    f.reset(createReadFilter("_ProbeFilter,x"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), "second _ProbeFilter");
}

TEST(ReadFilterFramework, HelpListsOnlyListedFilters)
{
    char topic[] = "read_filter";
    char* alone[] = {topic};
    testing::internal::CaptureStderr();
    readFilterHelpTopic(1, alone);
    std::string list = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list.rfind("\nAvailable read filters:\n", 0), 0u) << list;
    size_t over = list.find("\n  OverclippingFilter\n"), qual = list.find("\n  QualCalFilter\n");
    EXPECT_NE(over, std::string::npos) << list;
    EXPECT_NE(qual, std::string::npos) << list;
    EXPECT_LT(over, qual);
    for (const char* hidden : {"MapQualFilter", "ReadFlagFilter", "ReadTagFilter", "_ProbeFilter"})
        EXPECT_EQ(list.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(list.find("\nFor specific read filter help information, type\n"
                        "  driver --help read_filter read_filter_name\n"),
              std::string::npos);

    char mq[] = "MapQualFilter", unknown[] = "NoSuchFilter";
    char* words[] = {topic, unknown, mq};
    testing::internal::CaptureStderr();
    readFilterHelpTopic(3, words);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n");
}

TEST(ReadFilterFramework, ReadCacheChainDeletesReplacedReadsOnceAndKeepsInputIndex)
{
    const std::string& bam = smallBam();
    std::unique_ptr<BAMHandle> a(openBAMHandle(bam, nullptr, true)), b(openBAMHandle(bam, nullptr, true));
    deletions.clear();
    const int firstSerial = nextSerial;
    {
        ReadCache cache({a.get(), b.get()}, {});
        std::vector<ReadFilter*> filters{new CopyTransform, new CopyTransform, new DropEven};
        cache.setReadFilters(filters);
        EXPECT_TRUE(filters.empty());
        ASSERT_NE(cache.setContig("chr1"), nullptr);
        cache.advance(0, 2000);
        std::vector<Read*> list;
        ASSERT_EQ(cache.fetch(0, 2000, 0, list), 12);   // 24 records, half dropped
        EXPECT_EQ(cache.loaded, 24u);                    // dropped reads are counted
        int fromSecond = 0;
        for (Read* r : list) {
            auto* c = dynamic_cast<CountedRead*>(r);
            ASSERT_TRUE(c);
            EXPECT_NE(r->pos % 200, 0u);
            fromSecond += r->inputIndex;
            // The first copy was replaced by the second and deleted once.
            EXPECT_EQ(countAt(c->serial - 1), 1) << r->qname;
            EXPECT_EQ(countAt(c->serial), 0) << r->qname;
        }
        EXPECT_EQ(fromSecond, 6);
        EXPECT_EQ(nextSerial - firstSerial, 48);
    }
    // Every copy, kept, replaced or dropped, is deleted exactly once.
    for (int s = firstSerial; s < nextSerial; ++s)
        EXPECT_EQ(countAt(s), 1) << s;
}

TEST(ReadFilterFramework, PrivateViewChainAndNamedFilters)
{
    const std::string& bam = smallBam();
    std::unique_ptr<BAMHandle> a(openBAMHandle(bam, nullptr, true));
    deletions.clear();
    const int firstSerial = nextSerial;
    ReadCache* cache = new ReadCache({a.get()}, {});
    std::vector<ReadFilter*> filters{new CopyTransform};
    cache->setReadFilters(filters);
    AlgoContext stageCtx;
    stageCtx.reads = cache;
    {
        AlgoReadCache view("MyStage", &stageCtx, 0);
        // Named filters carry the stage's name in their messages.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(view.add("MapQualFilter", "min_map_qual=999"));
        EXPECT_FALSE(view.add("NoSuchFilter", nullptr));
        EXPECT_TRUE(view.add("MapQualFilter", "min_map_qual=0"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "MyStage:MapQualFilter: min_map_qual val 999 is out of range [0, 255]\n"
                  "Unknown ReadFilter NoSuchFilter\n");
        ASSERT_TRUE(view.add(new CopyTransform));
        ASSERT_TRUE(view.add(new CopyTransform));
        ASSERT_TRUE(view.add(new DropEven));

        AlgoContext walkerCtx;
        walkerCtx.reads = cache;
        std::unique_ptr<AlgoReadCache> clone(view.clone(&walkerCtx));
        ASSERT_NE(cache->setContig("chr1"), nullptr);
        cache->advance(0, 2000);
        std::vector<Read*> first, again;
        ASSERT_EQ(clone->fetch(0, 700, first), 3);   // reads at 100, 300, 500
        ASSERT_EQ(clone->fetch(450, 2000, again), 4);   // 500, 700, 900, 1100
        EXPECT_EQ(first[2], again[0]);                // the same filtered copy
        for (Read* r : again)
            EXPECT_EQ(countAt(static_cast<CountedRead*>(r)->serial - 1), 1);   // intermediate copy
        // The cache's reads (serials below the view's copies) are untouched.
        const int cacheReads = 12;
        for (int s = firstSerial; s < firstSerial + cacheReads; ++s)
            EXPECT_EQ(countAt(s), 0) << s;
        // Advancing past every read frees every copy the view made.
        clone->advance(2000);
        int freed = 0;
        for (int s = firstSerial + cacheReads; s < nextSerial; ++s)
            freed += countAt(s);
        EXPECT_EQ(freed, nextSerial - firstSerial - cacheReads);
        for (int s = firstSerial; s < firstSerial + cacheReads; ++s)
            EXPECT_EQ(countAt(s), 0) << s;
    }
    delete cache;
    for (int s = firstSerial; s < nextSerial; ++s)
        EXPECT_EQ(countAt(s), 1) << s;
}
