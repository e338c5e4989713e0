// Far-mate records read back: the record body's fields, the lookup by the
// reader's start, first-of-pair bit and name, the first record of a key, and
// corrupted bodies, which fail the load with the corrupted-file text.
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/MateInfoByVcf.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VcfLine.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// The message of a malformed record at chr1:pos of the file the events come from.
std::string corrupted(uint32_t pos)
{
    return "Error: Dedup: score info file score.txt.gz is in incorrect format or corrupted at chr1:" +
           std::to_string(pos) + "\n";
}

// Score-file lines parsed as the cached reader hands them out.
class Events {
public:
    void add(const std::string& line)
    {
        auto& text = texts_.emplace_back(line.begin(), line.end());
        text.push_back(0);
        VcfEvent& ev = events_.emplace_back();
        if (VcfLine::parse(ev, text.data()) != 0)
            throw std::invalid_argument("unparsable line " + line);
        list.push_back(&ev);
    }
    // A record at 1-based pos with the given body.
    void record(uint32_t pos, const std::string& body) { add("chr1\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" + body); }

    std::vector<const VCFCache::Event*> list;

private:
    std::deque<std::vector<char>> texts_;
    std::deque<VcfEvent> events_;
};

std::string loadError(MateInfoByVcf& map, const Events& events, thread_coop* pool = nullptr)
{
    try {
        map.load(events.list, pool, {{events.list.size(), "score.txt.gz"}});
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

TEST(MateInfoByVcf, NameKeyHashesUnsignedBytesAndAddsTheBit)
{
    EXPECT_EQ(scoreNameKey("r1", 0), (114 * 131 + 49) << 1);
    EXPECT_EQ(scoreNameKey("r1", 1), ((114 * 131 + 49) << 1) | 1);
    // 0xff is 255, not -1; the top bit of the 32-bit hash falls off.
    EXPECT_EQ(scoreNameKey("\xff", 0), 510);
    uint64_t h = 0;
    for (char c : std::string("SIM:1:FC:1:1101:12345:67890"))
        h = h * 131 + (unsigned char)c;
    EXPECT_EQ(scoreNameKey("SIM:1:FC:1:1101:12345:67890", 1), (int32_t)((uint32_t)h << 1 | 1));
}

TEST(MateInfoByVcf, RecordFieldsAndTheReaderThatFindsThem)
{
    Events events;
    events.record(1001, "-5;0;;3;10M;r1");                          // written by a second-of-pair read
    events.record(1001, "4294967295;2147483647;64;1;;r2");          // by a first-of-pair read, no CIGAR
    events.record(2001, "7;-2147483648;65;2;3S4H5=6X7B;na;me");    // ';' belongs to the name
    MateInfoByVcf map;
    ASSERT_EQ(loadError(map, events), "");
    EXPECT_EQ(map.size(), 3u);

    MateInfo* m = map.lookup(LookupRead("r1", 1000, 0x41));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pos5, (uint32_t)-5);
    EXPECT_EQ(m->score, 0);
    EXPECT_EQ(m->flags, 0u);
    EXPECT_EQ(m->ordinal, 3u);
    EXPECT_EQ(m->end, 0);
    EXPECT_EQ(m->cigar, std::vector<uint32_t>{10u << 4 | 0});

    m = map.lookup(LookupRead("r2", 1000, 0x81));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pos5, 4294967295u);
    EXPECT_EQ(m->score, 2147483647);
    EXPECT_TRUE(m->cigar.empty());

    m = map.lookup(LookupRead("na;me", 2000, 0x81));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->score, INT32_MIN);
    EXPECT_EQ(m->cigar, (std::vector<uint32_t>{3u << 4 | 4, 4u << 4 | 5, 5u << 4 | 7, 6u << 4 | 8, 7u << 4 | 9}));

    // The writer itself (other first-of-pair bit) and other starts find nothing.
    EXPECT_EQ(map.lookup(LookupRead("r1", 1000, 0x81)), nullptr);
    EXPECT_EQ(map.lookup(LookupRead("r2", 1000, 0x41)), nullptr);
    EXPECT_EQ(map.lookup(LookupRead("r1", 1001, 0x41)), nullptr);
    EXPECT_EQ(map.lookup(LookupRead("r1", 999, 0x41)), nullptr);
    EXPECT_EQ(map.lookup(LookupRead("r", 1000, 0x41)), nullptr);
}

TEST(MateInfoByVcf, FirstRecordOfAKeyWinsAndALoadReplacesTheMap)
{
    Events events;
    events.record(501, "1;10;128;1;5M;dup");
    events.record(501, "2;20;128;2;5M;dup");
    events.record(501, "3;30;64;3;5M;dup");    // written by the other mate: another key
    MateInfoByVcf map;
    ASSERT_EQ(loadError(map, events), "");
    EXPECT_EQ(map.size(), 2u);
    ASSERT_NE(map.lookup(LookupRead("dup", 500, 0x41)), nullptr);
    EXPECT_EQ(map.lookup(LookupRead("dup", 500, 0x41))->score, 10);
    EXPECT_EQ(map.lookup(LookupRead("dup", 500, 0x81))->score, 30);

    ASSERT_EQ(loadError(map, Events()), "");
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.lookup(LookupRead("dup", 500, 0x41)), nullptr);
}

TEST(MateInfoByVcf, CorruptedBodiesFailTheLoadKeepingEarlierRecords)
{
    const char* bodies[] = {
        "1;2;3;4;10M",              // no ';' after the CIGAR
        "1;2;3",                    // ends inside the integers
        "1;2;3;4",                  // ends before the CIGAR
        "",                         // empty INFO
        "1;2;x;4;10M;r",            // not a digit
        "1;2; 3;4;10M;r",
        "1;+2;3;4;10M;r",
        "4294967296;0;0;1;10M;r",   // beyond 32 bits
        "-2147483649;0;0;1;10M;r",
        "99999999999999999999999;0;0;1;10M;r",
        "1;2;3;4;10Q;r",            // not a CIGAR operation
        "1;2;3;4;10M5;r",           // digits without an operation
        "1;2;3;4;10M\xc3\xa9;r",    // beyond 7-bit ASCII
        "1;2;3;4;268435456M;r",     // a length beyond 28 bits
    };
    for (const char* body : bodies) {
        Events events;
        events.record(100, "1;1;128;1;10M;before");
        events.record(200, body);
        events.record(300, "1;1;128;1;10M;after");
        MateInfoByVcf map;
        EXPECT_EQ(loadError(map, events), corrupted(200)) << body;
        EXPECT_NE(map.lookup(LookupRead("before", 99, 0x41)), nullptr) << body;
        EXPECT_EQ(map.lookup(LookupRead("after", 299, 0x41)), nullptr) << body;
    }
    Events noInfo;
    noInfo.add("chr1\t100\t*\t*\t*\t*\t*");
    MateInfoByVcf map;
    EXPECT_EQ(loadError(map, noInfo), corrupted(100));
}

TEST(MateInfoByVcf, NamesOfAnySizeAreStoredWhole)
{
    std::string huge(1536 * 1024, 'n');
    Events events;
    events.record(10, "1;1;128;1;1M;small");
    events.record(10, "1;1;128;1;1M;" + huge);
    events.record(10, "1;1;128;1;1M;" + huge + "x");
    MateInfoByVcf map;
    ASSERT_EQ(loadError(map, events), "");
    EXPECT_NE(map.lookup(LookupRead("small", 9, 0x41)), nullptr);
    EXPECT_NE(map.lookup(LookupRead(huge, 9, 0x41)), nullptr);
    EXPECT_NE(map.lookup(LookupRead(huge + "x", 9, 0x41)), nullptr);
    EXPECT_EQ(map.lookup(LookupRead(huge + "y", 9, 0x41)), nullptr);
}

class MateInfoByVcfPool : public testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i)
            pool.addThread([] {});
    }
    void TearDown() override { pool.shutdown(); }
    thread_coop pool;
};

TEST_F(MateInfoByVcfPool, ChunksParsedOnThePoolGiveTheSameMapAndErrors)
{
    // 45,000 records: three chunks, names long enough to need several buffers.
    const int n = 45000;
    Events events;
    for (int i = 0; i < n; ++i)
        events.record(1000 + (uint32_t)i / 3,
                      std::to_string(i) + ";" + std::to_string(i % 97) + ";128;" + std::to_string(i % 5 + 1) + ";" +
                          std::to_string(i % 150 + 1) + "M;" + std::string(40, 'q') + std::to_string(i));
    MateInfoByVcf serial, pooled;
    ASSERT_EQ(loadError(serial, events), "");
    ASSERT_EQ(loadError(pooled, events, &pool), "");
    EXPECT_EQ(pooled.size(), (size_t)n);
    for (int i = 0; i < n; i += 7) {
        LookupRead reader(std::string(40, 'q') + std::to_string(i), 999 + (uint32_t)i / 3, 0x41);
        MateInfo* a = serial.lookup(reader);
        MateInfo* b = pooled.lookup(reader);
        ASSERT_NE(a, nullptr) << i;
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->pos5, (uint32_t)i);
        EXPECT_EQ(a->score, b->score);
        EXPECT_EQ(a->cigar, b->cigar);
    }

    // A malformed record in the second chunk: the first chunk and the second's
    // records before it stay, the third chunk's records too.
    Events broken;
    for (int i = 0; i < n; ++i)
        broken.record(1000 + (uint32_t)i, i == 25000 ? "1;2;3" : "1;1;128;1;1M;r" + std::to_string(i));
    MateInfoByVcf map;
    EXPECT_EQ(loadError(map, broken, &pool), corrupted(26000));
    EXPECT_NE(map.lookup(LookupRead("r24999", 999 + 24999, 0x41)), nullptr);
    EXPECT_EQ(map.lookup(LookupRead("r25001", 999 + 25001, 0x41)), nullptr);
    EXPECT_NE(map.lookup(LookupRead("r40000", 999 + 40000, 0x41)), nullptr);
    EXPECT_EQ(map.size(), (size_t)(n - 20000 + 5000));
}

}  // namespace
