/*
 * Checks the ar reader against archives packed by the system's GNU ar and against bytes damaged by
 * hand. The reader works as a cursor: ar_next moves to a member and fills ar_member, then ar_read
 * hands out that member's bytes. The end of the archive is a return of 0 with a null name, while a
 * failure is -1 and stays so on the next call.
 */
#include "readdata/io/ArFile.h"

#include "IoTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

struct Member {
    std::string name, data;
};

// Builds an archive with GNU ar from files made in dir.
std::string makeArchive(const ScratchDir& dir, const std::vector<Member>& members, const std::string& flags = "rcs")
{
    std::string path = dir.file("test.a");
    std::vector<std::string> argv{"/usr/bin/ar", flags, path};
    for (const Member& m : members) {
        writeBytes(dir.file(m.name), m.data);
        // GNU ar stores only the last path component, so the names read back equal Member::name
        // although full paths are passed.
        argv.push_back(dir.file(m.name));
    }
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

std::vector<Member> readArchive(const std::string& path)
{
    std::vector<Member> out;
    ar_file* ar = ar_open(path.c_str(), "r");
    EXPECT_TRUE(ar);
    if (!ar)
        return out;
    ar_member m;
    while (ar_next(ar, &m) == 0 && m.name) {
        std::string data((size_t)m.size, '\0');
        // Asking for exactly m.size bytes leaves the pad byte of an odd-sized member unread, so
        // the next ar_next must step over it: for "hello", 5 bytes are read and the sixth is
        // skipped.
        EXPECT_EQ(ar_read(ar, &m, data.data(), data.size()), m.size);
        // The name is cut by nameLength, so no terminating null is relied on.
        out.push_back({std::string(m.name, (size_t)m.nameLength), data});
    }
    EXPECT_EQ(ar_close(ar), 0);
    return out;
}

TEST(ArFile, GnuArchivesWithLongNamesAndSymbolTables)
{
    ScratchDir dir;
    std::vector<Member> members{
        {"short.txt", "hello"},                          // odd size: one pad byte
        {"a_member_name_longer_than_fifteen.bin", "0123456789"},
        {"another_very_long_member_name.model", sampleText(3001, 61)},
        {"x", ""},
    };
    // "s" adds a symbol table (empty here, but written), "rc" none.
    for (const char* flags : {"rcs", "rc"}) {
        // The second pass runs over the archive left by the first; "r" replaces members of the
        // same name, so the count stays the same.
        std::string path = makeArchive(dir, members, flags);
        std::vector<Member> got = readArchive(path);
        ASSERT_EQ(got.size(), members.size()) << flags;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, members[i].name);
            EXPECT_EQ(got[i].data, members[i].data);
        }
        CommandResult listed = runCommand({"/usr/bin/ar", "t", path});
        std::string names;
        for (const Member& m : got)
            names += m.name + "\n";
        EXPECT_EQ(listed.out, names);
    }
}

TEST(ArFile, ReadsStopAtTheMemberAndIncludeItsPad)
{
    ScratchDir dir;
    std::string path = makeArchive(dir, {{"five", "12345"}, {"two", "ab"}}, "rcU"); // U: real times, not 0
    ar_file* ar = ar_open(path.c_str(), "r");
    ASSERT_TRUE(ar);
    ar_member m;
    ASSERT_EQ(ar_next(ar, &m), 0);
    EXPECT_EQ(m.size, 5);
    EXPECT_GT(m.mtime, 0);
    char buf[64];
    // The 5 data bytes are stored as 6. Reads give 3, then 2 + 1, then 0, although the next
    // member's header follows directly.
    EXPECT_EQ(ar_read(ar, &m, buf, 3), 3);
    EXPECT_EQ(ar_read(ar, &m, buf, 64), 3) << "two data bytes and the pad byte";
    EXPECT_EQ(ar_read(ar, &m, buf, 64), 0);
    ASSERT_EQ(ar_next(ar, &m), 0);
    EXPECT_EQ(std::string(m.name, (size_t)m.nameLength), "two");
    ASSERT_EQ(ar_next(ar, &m), 0);
    EXPECT_EQ(m.name, nullptr);
    EXPECT_EQ(ar_next(nullptr, &m), -1);
    EXPECT_EQ(ar_next(ar, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    ar_close(ar);
}

TEST(ArFile, BadArchivesFailWithEINVAL)
{
    ScratchDir dir;
    std::string good = readFile(makeArchive(dir, {{"m", "data!"}}, "rc"));
    // Damage is placed by the ar layout: 8 magic bytes, then a 60-byte header with the size at 48
    // and the terminator at 58, thus file offsets 56 and 66, and data from 68. A cut at 70 leaves
    // two of the five data bytes. Only a bad magic is found by ar_open itself, which is what opens
    // tells.
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"empty", "", false},
        {"wrong magic", "!<arch>x" + good.substr(8), false},
        {"cut header", good.substr(0, 30), true},
        {"bad terminator", good.substr(0, 66) + "xx" + good.substr(68), true},
        {"bad size", good.substr(0, 56) + "9z" + good.substr(58), true},
        {"cut data", good.substr(0, 70), true},
        {"dangling long name", good.substr(0, 8) + "/15             0           0     0     644     5         `\nhello", true},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("bad.a");
        writeBytes(path, c.bytes);
        errno = 0;
        ar_file* ar = ar_open(path.c_str(), "r");
        if (!c.opens) {
            EXPECT_EQ(ar, nullptr) << c.what;
            EXPECT_EQ(errno, EINVAL) << c.what;
            continue;
        }
        ASSERT_TRUE(ar) << c.what;
        ar_member m;
        int r = ar_next(ar, &m);
        if (r == 0 && m.name) {
            char buf[64];
            // With cut data the header is intact and ar_next succeeds, so the short read has to
            // count as the failure.
            r = ar_read(ar, &m, buf, (size_t)m.size) == m.size ? 0 : -1;
        }
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_EQ(ar_next(ar, &m), -1) << c.what << ": failures are sticky";
        ar_close(ar);
    }
    EXPECT_EQ(ar_open(dir.file("bad.a").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
