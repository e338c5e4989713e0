// Whole-file reads with a cap: regular local files and remote objects only,
// a clear reason for everything else, errno kept for the caller's message.
#include "readdata/io/IoTestUtil.h"
#include "readdata/io/WholeFile.h"
#include "support/NetTestServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

struct Outcome {
    WholeFileRead read;
    std::string text;  // the content read, or the failure's reason
};

// The output starts as "stale", so the empty-file case passes only if a successful read replaces
// old content. On failure the text is the reason instead.
Outcome readCapped(const std::string& path, int64_t limit)
{
    std::string out = "stale", why;
    const WholeFileRead read = readWholeFile(path, out, limit, why);
    return {read, read == WholeFileRead::kRead ? out : wholeFileFailure(why)};
}

TEST(WholeFile, LocalFilesAreReadWholeUpToTheCapAndOthersGetAReason)
{
    ScratchDir dir;
    writeBytes(dir.file("ten"), "0123456789");
    writeBytes(dir.file("empty"), "");
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // An ordinary file that a case below uses as if it were a directory, which gives ENOTDIR.
    writeBytes(dir.file("plain"), "x");
    // The cap is inclusive: ten bytes pass with limit 10 and fail with 9, and an empty file passes
    // with 0. Paths that cannot be reached give kNotOpened with the system's text; things that
    // exist but are too large or of the wrong kind give kFailed.
    const struct {
        std::string path;
        int64_t limit;
        WholeFileRead read;
        std::string text;
    } cases[] = {
        {dir.file("ten"), 10, WholeFileRead::kRead, "0123456789"},
        {"mmap://" + dir.file("ten"), 10, WholeFileRead::kRead, "0123456789"},
        {dir.file("empty"), 0, WholeFileRead::kRead, ""},
        {dir.file("ten"), 9, WholeFileRead::kFailed, "larger than 9 bytes"},
        {dir.file("folder"), 100, WholeFileRead::kFailed, "is a directory"},
        // Refused before opening: a FIFO without a writer would block the open.
        {dir.file("fifo"), 100, WholeFileRead::kFailed, "not a regular file"},
        {"/dev/zero", 100, WholeFileRead::kFailed, "not a regular file"},
        {dir.file("missing"), 100, WholeFileRead::kNotOpened, std::strerror(ENOENT)},
        {dir.file("plain") + "/member", 100, WholeFileRead::kNotOpened, std::strerror(ENOTDIR)},
    };
    for (const auto& c : cases) {
        const Outcome got = readCapped(c.path, c.limit);
        EXPECT_EQ(got.read, c.read) << c.path;
        EXPECT_EQ(got.text, c.text) << c.path;
    }
}

// One reason can be worded in two ways. For a directory the system variant gives the text of
// EISDIR; a reason such as "not a regular file" comes back unchanged.
TEST(WholeFile, ReadersThatReportErrnoKeepTheSystemTextForADirectory)
{
    ScratchDir dir;
    std::string out, why;
    ASSERT_EQ(readWholeFile(dir.path(), out, 100, why), WholeFileRead::kFailed);
    EXPECT_EQ(wholeFileSystemFailure(why), std::strerror(EISDIR));
    EXPECT_EQ(wholeFileFailure(why), "is a directory");
    ASSERT_EQ(readWholeFile("/dev/zero", out, 100, why), WholeFileRead::kFailed);
    EXPECT_EQ(wholeFileSystemFailure(why), "not a regular file");
}

TEST(WholeFile, RemoteObjectsAreHeldToTheCapByTheirSize)
{
    ScratchDir dir;
    const std::string object = sampleText(300000, 5);
    writeBytes(dir.file("object"), object);
    NetTestServer server({"http", "--root", dir.path(), "--log", dir.file("log")});
    const std::string url = "http://" + server.hostPort() + "/object";
    // A limit equal to the object's size is enough; the next call lowers it by one byte, to
    // 299999, and must fail.
    EXPECT_EQ(readCapped(url, 300000).text, object);
    const Outcome capped = readCapped(url, 299999);
    EXPECT_EQ(capped.read, WholeFileRead::kFailed);
    EXPECT_EQ(capped.text, "larger than 299999 bytes");
    // Only the size was asked for: the body of a refused object is never fetched.
    const std::string log = readFile(dir.file("log"));
    // The search starts at the last HEAD, which belongs to the capped read. The GET of the first,
    // successful read stands before it and does not count.
    EXPECT_EQ(log.find("GET", log.rfind("HEAD")), std::string::npos) << log;
}

} // namespace
