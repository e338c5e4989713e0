// Read-ahead and hierarchical merging: buffers of a read-ahead stream (end,
// capacity, byte budget, slot trimming, close), errors of a refill reaching
// the consumer, the "rs_grp" setting, and trees over simulated inputs that
// give the merge of all inputs whatever their shape and the pool.
#include "readdata/cram/OpenAlignment.h"
#include "readdata/streams/AsyncReadStream.h"
#include "readdata/streams/HierarchicalReadStream.h"

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "stream_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace streamtest;
using variant::bam1_t;

namespace {

using Pool = ScopedPool;

std::vector<Record> numbered(int n, const char* bases = "ACGT")
{
    std::vector<Record> out;
    for (int i = 0; i < n; ++i) {
        char name[16];
        snprintf(name, sizeof name, "r%07d", i);
        out.push_back(makeRecord(name, 0, 0, i, nullptr, nullptr, bases));
    }
    return out;
}

std::vector<const bam1_t*> pointers(const std::vector<Record>& records)
{
    std::vector<const bam1_t*> out;
    for (const Record& r : records)
        out.push_back(r.get());
    return out;
}

TEST(ReadAhead, HandsOutEverySourceRecordInOrderWithAndWithoutAPool)
{
    for (int n : {0, 1, 5120, 5121, 12000}) {
        std::vector<Record> records = numbered(n);
        for (int threads : {0, 1, 3}) {
            Pool pool(threads);
            VectorStream source(pointers(records), 7);
            AsyncReadStream ahead(&source, threads ? &pool.pool : nullptr);
            std::vector<std::pair<std::string, int32_t>> got = drain(ahead);
            ASSERT_EQ(got.size(), (size_t)n) << threads << " threads";
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(got[(size_t)i].first, variant::bam1_qname(records[(size_t)i].get()));
                ASSERT_EQ(got[(size_t)i].second, 7);
            }
            bam1_t* b = nullptr;
            EXPECT_FALSE(ahead.next(b)) << "the end stays the end";
        }
    }
}

// After close the current buffer is still handed out, then nothing: its
// size shows where a buffer closes (5120 records, or the record that
// reaches 20 MiB of data).
TEST(ReadAhead, CloseEndsAfterTheCurrentBuffer)
{
    struct Case {
        int records;
        int baseCount;
        size_t firstBuffer;
    } cases[] = {
        {6000, 4, 5120},
        {30, 699040, 20},   // 9 + 4 + 349520 + 699040 bytes: just under 1 MiB each
    };
    for (const Case& c : cases) {
        std::string bases((size_t)c.baseCount, 'A');
        std::vector<Record> records = numbered(c.records, bases.c_str());
        Pool pool(2);
        VectorStream source(pointers(records), 0);
        AsyncReadStream ahead(&source, &pool.pool);
        bam1_t* b = nullptr;
        ASSERT_TRUE(ahead.next(b));
        ahead.close();
        size_t rest = 0;
        while (ahead.next(b))
            ++rest;
        variant::bam1_destroy(b);
        EXPECT_EQ(rest + 1, c.firstBuffer) << c.records << " records of " << c.baseCount << " bases";
    }
}

// A slot whose buffer grew for a long record is cut to the smallest power
// of two that holds the next record, unless it is within twice its size or
// 1023 bytes; the consumer sees the slot's buffer one buffer round later.
TEST(ReadAhead, SlotBuffersShrinkAfterLongRecords)
{
    struct Case {
        int32_t callerBuffer;
        int baseCount;
        int32_t expected;   // m_data of the record from slot 0 of the next round
    } cases[] = {
        {65536, 30, 64},     // data 9 + 4 + 15 + 30 = 58 bytes
        {1024, 390, 1024},   // 9 + 4 + 195 + 390 = 598 bytes: 1024 is within 2 x 598
        {1024, 200, 512},    // 9 + 4 + 100 + 200 = 313 bytes: 1024 is above 1023
        {4096, 600, 1024},   // 9 + 4 + 300 + 600 = 913 bytes
    };
    for (const Case& c : cases) {
        std::string bases((size_t)c.baseCount, 'C');
        std::vector<Record> records = numbered(3 * 5120 + 10, bases.c_str());
        VectorStream source(pointers(records), 0);
        AsyncReadStream ahead(&source, nullptr);
        bam1_t* b = variant::bam1_init();
        ASSERT_TRUE(variant::bam1_reserve(b, (size_t)c.callerBuffer));
        // Record 0 takes the caller's buffer into slot 0 of the first buffer,
        // which is refilled with record 10240 once both buffers were used.
        for (int i = 0; i <= 2 * 5120; ++i)
            ASSERT_TRUE(ahead.next(b));
        EXPECT_STREQ(variant::bam1_qname(b), "r0010240");
        EXPECT_EQ(b->m_data, c.expected) << "buffer of " << c.callerBuffer << ", " << c.baseCount << " bases";
        variant::bam1_destroy(b);
    }
}

TEST(ReadAhead, RefillErrorsReachTheConsumer)
{
    std::vector<Record> records = numbered(20000);
    for (int threads : {0, 2}) {
        for (int at : {0, 100, 5120, 15000}) {
            Pool pool(threads);
            VectorStream source(pointers(records), 0);
            source.throwAt = at;
            AsyncReadStream ahead(&source, threads ? &pool.pool : nullptr);
            bam1_t* b = nullptr;
            int got = 0;
            try {
                while (ahead.next(b))
                    ++got;
                ADD_FAILURE() << "no error at " << at;
            } catch (const RuntimeError& e) {
                EXPECT_NE(std::string(e.what()).find("Failed to read vector"), std::string::npos);
                EXPECT_LE(got, at);
            }
            // The error stays.
            EXPECT_THROW(ahead.next(b), RuntimeError);
            variant::bam1_destroy(b);
        }
    }
}

TEST(ReadAhead, GroupSetting)
{
    struct Case {
        const char* text;
        int32_t defaultFirst;
        int32_t first;
        int32_t second;
    } cases[] = {
        {nullptr, 8, 8, 2}, {nullptr, 0, 1, 2}, {"4", 8, 4, 2},   {"4/1", 8, 4, 1}, {"0", 8, 1, 2},
        {"-3", 8, 1, 2},    {"8/0", 2, 8, 0},   {"32/3", 1, 32, 3}, {"x", 8, 1, 2},
    };
    for (const Case& c : cases) {
        ReadStreamGroups g = parseReadStreamGroups(c.text, c.defaultFirst);
        EXPECT_EQ(g.first, c.first) << (c.text ? c.text : "unset");
        EXPECT_EQ(g.second, c.second) << (c.text ? c.text : "unset");
    }
}

// Sorted inputs cut from the simulated reads, opened at their first record.
struct SortedInputs {
    SortedInputs(int count, const ScratchDir& dir)
    {
        std::vector<Record> records = readRecords(simulated().bam);
        std::vector<std::vector<const bam1_t*>> parts((size_t)count);
        std::mt19937 rng(5);
        for (const Record& r : records)
            parts[rng() % (unsigned)count].push_back(r.get());
        std::string header = headerText(simulated().bam);
        for (int i = 0; i < count; ++i) {
            std::string path = dir.file("in" + std::to_string(i) + ".bam");
            writeBam(path, header, parts[(size_t)i]);
            sizes.push_back(parts[(size_t)i].size());
            owned.emplace_back(openBAMHandle(path, nullptr, false));
            EXPECT_EQ(owned.back()->readHeader(), 0);
            handles.push_back(owned.back().get());
        }
    }
    std::vector<std::unique_ptr<BAMHandle>> owned;
    std::vector<BAMHandle*> handles;
    std::vector<size_t> sizes;
};

// The merge of all inputs as text, and the records per source index.
std::string mergedText(ReadStream& s, std::vector<size_t>& perSource)
{
    std::string text;
    bam1_t* b = nullptr;
    int32_t src = -1;
    while (s.next(b, src)) {
        text += std::string(variant::bam1_qname(b)) + " " + std::to_string(b->core.tid) + ":" +
                std::to_string(b->core.pos) + " " + std::to_string(b->core.flag) + "\n";
        if (src >= 0 && (size_t)src < perSource.size())
            ++perSource[(size_t)src];
    }
    variant::bam1_destroy(b);
    return text;
}

TEST(HierarchicalMerge, EveryShapeGivesTheSameMergeAndSources)
{
    ScratchDir dir;
    SortedInputs inputs(10, dir);
    std::string expected;
    {
        std::vector<ReadStream*> streams;
        for (size_t i = 0; i < inputs.handles.size(); ++i)
            streams.push_back(new BamStream(inputs.handles[i], (int32_t)i));
        AggregateReadStream<BamCoordLess> flat(nullptr, streams, 0);
        std::vector<size_t> unused(10);
        expected = mergedText(flat, unused);
    }
    ASSERT_FALSE(expected.empty());
    struct Case {
        int workers;
        size_t groups;
        size_t upper;
    } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 2}, {4, 4, 2}, {16, 10, 2}};
    for (const Case& c : cases) {
        for (BAMHandle* h : inputs.handles)
            ASSERT_EQ(h->readHeader(), 0);
        Pool pool(c.workers);
        HierarchicalReadStream<BamCoordLess> tree(nullptr, inputs.handles, c.workers ? &pool.pool : nullptr);
        EXPECT_EQ(tree.groupCount(), c.groups) << c.workers << " workers";
        EXPECT_EQ(tree.upperGroupCount(), c.upper) << c.workers << " workers";
        std::vector<size_t> perSource(10);
        EXPECT_EQ(mergedText(tree, perSource), expected) << c.workers << " workers";
        EXPECT_EQ(perSource, inputs.sizes);
    }
}

TEST(HierarchicalMerge, NoInputsAndEarlyDestruction)
{
    Pool pool(2);
    HierarchicalReadStream<BamCoordLess> empty(nullptr, {}, &pool.pool);
    bam1_t* b = nullptr;
    EXPECT_FALSE(empty.next(b));

    // A tree dropped after a few records, refills still in flight.
    ScratchDir dir;
    SortedInputs inputs(6, dir);
    for (int workers : {1, 4}) {
        for (BAMHandle* h : inputs.handles)
            ASSERT_EQ(h->readHeader(), 0);
        Pool p(workers);
        auto tree = std::make_unique<HierarchicalReadStream<BamCoordLess>>(nullptr, inputs.handles, &p.pool);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(tree->next(b));
        tree.reset();
    }
    variant::bam1_destroy(b);
}

}  // namespace
