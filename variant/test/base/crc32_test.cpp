/*
 * Checks a one-shot CRC-32 routine and its streaming form against each other, a fixed value and
 * zlib. Streams are fed in pieces just below, at and above 64 bytes, and the one-shot routine runs
 * over many starts and lengths. The last test starts this binary again with another routine
 * selected, so the same checks cover both.
 */
#include "base/Crc32.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kAbc = 0x352441C2u;

// Cuts the text into pieces, the last one shortened by std::min, and checks that the returned
// value, the out parameter and the crc field agree. The piece size must not be 0, or the loop
// would not advance.
uint32_t streamed(const std::string& text, size_t piece)
{
    Crc32Stream s;
    for (size_t i = 0; i < text.size(); i += piece)
        s.update(text.data() + i, std::min(piece, text.size() - i));
    uint32_t out = 0;
    uint32_t r = s.finish(&out);
    EXPECT_EQ(r, out);
    EXPECT_EQ(s.crc, out);
    return out;
}

TEST(Crc32, AbcThroughEveryEntry)
{
    EXPECT_EQ(fastCrc32(0, "abc", 3), kAbc);
    for (size_t piece : {1, 2, 3, 63, 64, 65})
        EXPECT_EQ(streamed("abc", piece), kAbc) << "pieces of " << piece;
}

TEST(Crc32, UnfedStreamFinishesAtZero)
{
    Crc32Stream s;
    EXPECT_EQ(s.finish(), 0u);
}

TEST(Crc32, StreamPiecesAroundTheFoldSizeMatchZlib)
{
    std::mt19937 rng(7);
    std::string data(5000, '\0');
    for (char& c : data)
        c = (char)rng();
    uint32_t want = (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(data.data()), (uInt)data.size());
    for (size_t piece : {1, 7, 63, 64, 65, 127, 128, 129, 4999, 5000, 6000})
        EXPECT_EQ(streamed(data, piece), want) << "pieces of " << piece;
}

TEST(Crc32, MatchesZlibOnEveryLengthAndStart)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> data(700);
    for (uint8_t& b : data)
        b = (uint8_t)rng();
    // Start 0 takes lengths 0, 13, 26 up to 689. As 13 and 16 share no factor, the lengths leave
    // all remainders modulo 16.
    for (size_t start = 0; start < 16; ++start)
        for (size_t len = 0; start + len <= data.size(); len += 13)
            ASSERT_EQ(fastCrc32(0x12345678u, data.data() + start, len),
                      (uint32_t)crc32(0x12345678u, data.data() + start, (uInt)len))
                << start << "+" << len;
}

// The routine is chosen once per process, so the alternative runs in a child
// process of this binary.
TEST(Crc32, AlternativeRoutineGivesTheSameResults)
{
    // Only the child has this variable set. Together with the filter below, it keeps the child
    // from starting another child.
    if (std::getenv("VARIANT_CRC32_CHILD"))
        GTEST_SKIP() << "already the child";
    char self[4096];
    // readlink writes no zero byte, so one byte of the buffer is held back for it.
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = '\0';
    CommandResult r = runCommand({"/usr/bin/env", "crc32_impl=intel", "VARIANT_CRC32_CHILD=1", self, "--gtest_filter=Crc32.*:-Crc32.Alternative*"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PASSED"), std::string::npos) << r.out;
}

} // namespace
