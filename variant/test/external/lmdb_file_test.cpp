// The LMDB file wrapper: keys written by us are the keys mdb_dump lists,
// the map doubles past its first 10 MiB, deletes and lookups, and every
// failure (missing file, a map that cannot grow, a key LMDB refuses, a
// closed file) ends in one error naming the file and the failed function
// instead of a silent loss, a loop or a crash.
#include "external/lmdb/LmdbFile.h"

#include "base/Exception.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::string keyName(int i) { return "read:" + std::to_string(i) + ":" + std::string(90, 'x'); }

std::string mustRunDump(const std::string& path)
{
    CommandResult r = runCommand({"/usr/bin/mdb_dump", "-n", "-p", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The keys mdb_dump prints (printable form, no sub-directory).
std::set<std::string> dumpedKeys(const std::string& path)
{
    std::vector<std::string> lines = splitLines(mustRunDump(path));
    std::set<std::string> keys;
    bool data = false;
    size_t n = 0;
    for (const std::string& line : lines) {
        if (line == "HEADER=END") {
            data = true;
            continue;
        }
        if (line == "DATA=END")
            break;
        // Key and value lines alternate, each after one blank.
        if (data && n++ % 2 == 0)
            keys.insert(line.substr(1));
    }
    return keys;
}

// The error a call printed and the exception text it threw.
template <class F>
std::pair<std::string, std::string> failure(F f)
{
    testing::internal::CaptureStderr();
    std::string what = "(none)";
    try {
        f();
    } catch (const RuntimeError& e) {
        what = e.what();
    }
    return {testing::internal::GetCapturedStderr(), what};
}

}  // namespace

TEST(LmdbFile, GrowsPastFirstMapAndDumpsOurKeys)
{
    ScratchDir dir;
    const std::string path = dir.file("names.db");
    std::set<std::string> written;
    {
        LmdbFile f;
        f.open(path, "w", LmdbFile::kInitialMapSize);
        int i = 0;
        for (; f.mapSize() <= LmdbFile::kInitialMapSize; ++i) {
            written.insert(keyName(i));
            f.put(keyName(i).data(), keyName(i).size());
        }
        f.put(keyName(0).data(), keyName(0).size());   // again: no second key
        f.put("", 0);                                  // LMDB holds no empty key: skipped
        EXPECT_EQ(f.count(), (uint64_t)i);
        EXPECT_EQ(f.mapSize(), 2 * LmdbFile::kInitialMapSize);
    }
    EXPECT_EQ(dumpedKeys(path), written);

    LmdbFile r;
    r.open(path, "r", 0);
    EXPECT_EQ(r.get(keyName(7).data(), keyName(7).size()), 0);
    EXPECT_NE(r.get("read:7", 6), 0);
    EXPECT_NE(r.get("", 0), 0);   // not an error: simply absent
}

TEST(LmdbFile, PutAllEraseAndReopen)
{
    ScratchDir dir;
    const std::string path = dir.file("set.db");
    LmdbFile f;
    f.open(path, "w", 65536);   // small: the batch makes it grow and start over
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i)
        keys.push_back(keyName(i));
    keys.push_back("");
    f.putAll(keys);
    EXPECT_EQ(f.count(), 3000u);
    EXPECT_EQ(f.erase("read:1", 6), -1);
    EXPECT_EQ(f.erase(keyName(1).data(), keyName(1).size()), 0);
    EXPECT_EQ(f.count(), 2999u);
    f.close();
    EXPECT_FALSE(f.isOpen());
    f.open(path, "r", 0);
    EXPECT_NE(f.get(keyName(1).data(), keyName(1).size()), 0);
    EXPECT_EQ(f.get(keyName(2).data(), keyName(2).size()), 0);
}

TEST(LmdbFile, FailuresAreReported)
{
    ScratchDir dir;
    const std::string missing = dir.file("missing.db");
    auto [err, what] = failure([&] {
        LmdbFile f;
        f.open(missing, "r", 0);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(what, "Error: LMDB file " + missing + ": mdb_env_open failed: No such file or directory\n");

    // A map opened without the writable mode keeps its size: a full map ends
    // the write instead of growing for ever.
    const std::string path = dir.file("small.db");
    {
        LmdbFile f;
        f.open(path, "w", 65536);
        f.put("a", 1);
    }
    std::tie(err, what) = failure([&] {
        LmdbFile f;
        f.open(path, "rw", 0);
        for (int i = 0; i < 1000000; ++i)
            f.put(keyName(i).data(), keyName(i).size());
    });
    EXPECT_EQ(what, "Error: LMDB file " + path + ": mdb_put failed: MDB_MAP_FULL: Environment mapsize limit reached\n");

    // A closed file refuses work instead of crashing.
    std::tie(err, what) = failure([&] {
        LmdbFile f;
        f.get("a", 1);
    });
    EXPECT_EQ(what, "Error: LMDB file : mdb_txn_begin failed: Invalid argument\n");

    // A key longer than LMDB allows is an error, not a silent omission.
    std::tie(err, what) = failure([&] {
        LmdbFile f;
        f.open(path, "w", 65536);
        std::string huge(4000, 'k');
        f.put(huge.data(), huge.size());
    });
    EXPECT_NE(what.find("Error: LMDB file " + path + ": mdb_put failed: MDB_BAD_VALSIZE"), std::string::npos) << what;
}
