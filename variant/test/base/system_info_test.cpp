/*
 * Checks the system description, the memory sizes and the wall clock. The formatter takes its
 * values as parameters, so the table can try combinations that the test machine doesn't have.
 * Values read from the running process differ between machines and are checked only by shape or
 * bounds.
 */
#include "base/SystemInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

using testing::MatchesRegex;

TEST(SystemInfo, FormattingTable)
{
    // Each output line has its own condition: a null name drops the version line, a zero first
    // word the features, and an empty id the main id.
    struct Case {
        const char* name;
        const char* release;
        uint64_t hwcap, hwcap2;
        std::optional<uint32_t> id;
        const char* text;
    } cases[] = {
        {"Linux", "6.1.0-18-arm64", 0, 0, std::nullopt, "os version: Linux 6.1.0-18-arm64\n"},
        // A second word without a first one still shows no features.
        {"Linux", "6.1.0", 0, 0x2, std::nullopt, "os version: Linux 6.1.0\n"},
        {"Linux", "6.1.0", 0xefff, 0x2, std::nullopt,
         "os version: Linux 6.1.0\n  features: 0000efff 00000002\n"},
        // Only the low 32 bits of each word.
        {"Linux", "6.1.0", 0xabcd00000000f8ffull, 0x1200000003ull, 0x410fd0c1u,
         "os version: Linux 6.1.0\n  features: 0000f8ff 00000003\n   main id: 410fd0c1\n"},
        {nullptr, nullptr, 0x800, 0, 0x1u, "  features: 00000800 00000000\n   main id: 00000001\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSystemInfo(c.name, c.release, c.hwcap, c.hwcap2, c.id), c.text)
            << c.text;
}

TEST(SystemInfo, Aarch64MainIdNeedsCpuIdCapability)
{
    // The deciding bit is 0x800, bit 11: 0x7ff sets all bits below it, and 0xfffff7ff every low
    // bit except it.
    EXPECT_FALSE(aarch64HasCpuId(0));
    EXPECT_FALSE(aarch64HasCpuId(0x7ff));
    EXPECT_FALSE(aarch64HasCpuId(0xfffff7ff));
    EXPECT_TRUE(aarch64HasCpuId(0x800));
    EXPECT_TRUE(aarch64HasCpuId(0xefff));
}

TEST(SystemInfo, TextIsCutTo1023Bytes)
{
    // The release alone exceeds the limit, so the cut falls inside it and the lines after it are
    // lost.
    std::string release(2000, 'r');
    std::string text = formatSystemInfo("Linux", release.c_str(), 1, 1, 1u);
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.rfind("os version: Linux rrr", 0), 0u);
}

TEST(SystemInfo, ProcessTextIsMadeOnce)
{
    const char* first = systemInfoText();
    // Both sides are char pointers, so this compares addresses, not text: the second call must
    // return the same buffer.
    EXPECT_EQ(systemInfoText(), first);
    EXPECT_THAT(first, MatchesRegex("os version: [^ \n]+ [^\n]+\n"
                                    "(  features: [0-9a-f]{8} [0-9a-f]{8}\n)?"
                                    "(   main id: [0-9a-f]{8}\n)?"));
#if defined(__x86_64__)
    EXPECT_THAT(first, testing::HasSubstr("   main id: "));
#endif
}

TEST(SystemInfo, ResidentSetSizes)
{
    EXPECT_EQ(currentRssBytes("/nonexistent/statm"), 0);

    char path[] = "/tmp/statm_test_XXXXXX";
    // mkstemp writes the final name into path, which is why path is a writable array and can be
    // reopened below.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    fputs("garbage\n", f);
    fclose(f);
    EXPECT_EQ(currentRssBytes(path), 0);
    f = fopen(path, "w");
    fputs("5000 25 10 1 0 300 0\n", f);
    fclose(f);
    // The second field counts resident pages; with 4096-byte pages the result is 25 * 4096 =
    // 102400.
    EXPECT_EQ(currentRssBytes(path), 25 * sysconf(_SC_PAGESIZE));
    unlink(path);

    // The kernel updates the peak lazily, so it may lag behind the current size.
    EXPECT_GT(currentRssBytes(), 0);
    EXPECT_GT(peakRssBytes(), 0u);
}

TEST(SystemInfo, WallSecondsFollowsTheClock)
{
    double before = static_cast<double>(time(nullptr));
    double wall = wallSeconds();
    EXPECT_GE(wall, before);
    // time() drops the fraction, so wall may already be almost a second ahead of before; the rest
    // is slack for a slow run.
    EXPECT_LT(wall, before + 2);
    // Sub-second resolution.
    usleep(20000);
    double later = wallSeconds();
    // A clock with whole seconds would show a difference of 0 or 1 here, and both fail these
    // bounds.
    EXPECT_GT(later - wall, 0.015);
    EXPECT_LT(later - wall, 1.0);
}

} // namespace
