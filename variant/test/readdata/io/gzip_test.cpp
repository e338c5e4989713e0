/*
 * Checks gzip streams in both directions against the system's gzip and zcat. gzipOf produces
 * foreign input and gzipReader opens a file for decompression, while readAll drains it and passes
 * out the final read result, which tells a proper end (0) from an error (-1). The remaining cases
 * cover operations and levels the handle refuses.
 */
#include "readdata/io/GzipHandle.h"
#include "readdata/io/MemoryIOHandle.h"

#include "IoTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

HandlePtr gzipReader(const std::string& path)
{
    IOHandle* inner = IOHandle::create(path.c_str(), "r");
    EXPECT_TRUE(inner) << path;
    return HandlePtr(new GzipHandle(inner, -1));
}

std::string gzipOf(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    // The text goes through a file in the scratch directory, which stays there beside the
    // compressed bytes returned from standard output. Names must not collide with other files of
    // the test.
    writeBytes(dir.file(name), text);
    return runCommand({"/usr/bin/gzip", "-c", dir.file(name)}).out;
}

TEST(GzipHandle, OurOutputIsReadByZcat)
{
    ScratchDir dir;
    // Length 0 makes sure that a writer which got no data still leaves a stream zcat accepts.
    for (size_t len : {0, 100, 300000}) {
        std::string text = sampleText(len, 51);
        std::string path = dir.file("o.gz");
        {
            HandlePtr h(new GzipHandle(IOHandle::create(path.c_str(), "w"), GzipHandle::modeLevel("w")));
            ASSERT_EQ(h->write(text.data(), text.size()), (ssize_t)text.size());
            EXPECT_EQ(h->close(), 0);
        }
        EXPECT_TRUE(sameBytes(runCommand({"/usr/bin/zcat", path}).out, text)) << len;
        HandlePtr r = gzipReader(path);
        // Reads of 333 bytes do not line up with the text, so decoder state must carry over
        // between calls.
        EXPECT_TRUE(sameBytes(readAll(r.get(), 333), text)) << len;
    }
}

TEST(GzipHandle, ConcatenatedMembersReadAsOneStream)
{
    ScratchDir dir;
    std::string a = sampleText(70000, 52), b = sampleText(5000, 53);
    // The third member is empty: the reader has to pass its header and trailer without delivering
    // bytes or reporting an error.
    writeBytes(dir.file("ab.gz"), gzipOf(dir, "a", a) + gzipOf(dir, "b", b) + gzipOf(dir, "c", ""));
    HandlePtr r = gzipReader(dir.file("ab.gz"));
    EXPECT_TRUE(sameBytes(readAll(r.get()), a + b));
    // BGZF is gzip too: a bgzip file reads whole through the plain stream.
    HandlePtr bam = gzipReader("/usr/share/htslib-test/test/range.bam");
    EXPECT_TRUE(sameBytes(readAll(bam.get()),
                          runCommand({"/usr/bin/bgzip", "-dc", "/usr/share/htslib-test/test/range.bam"}).out));
}

// A gzip stream ends with a member's trailer: data cut anywhere before it
// fail to read, after everything decodable was delivered.
TEST(GzipHandle, TruncatedStreamIsAReadErrorAndGarbageFails)
{
    ScratchDir dir;
    std::string text = sampleText(200000, 54);
    std::string gz = gzipOf(dir, "t", text);
    // The cuts fall in the compressed data, inside the 8-byte trailer (all text decodable, length
    // field missing), and inside the 10-byte header, where nothing can be delivered.
    for (size_t cut : {gz.size() / 2, gz.size() - 4, (size_t)5}) {
        writeBytes(dir.file("cut.gz"), gz.substr(0, cut));
        HandlePtr r = gzipReader(dir.file("cut.gz"));
        // Starts at a value that is neither end nor error, so the check proves readAll has set it.
        ssize_t last = 1;
        std::string got = readAll(r.get(), 4096, &last);
        EXPECT_EQ(last, -1) << cut;
        EXPECT_STREQ(r->strerror(), "truncated file");
        EXPECT_TRUE(sameBytes(got, text.substr(0, got.size())));
    }
    // Two whole members, and an empty file, read to their end.
    writeBytes(dir.file("two.gz"), gz + gz);
    HandlePtr two = gzipReader(dir.file("two.gz"));
    ssize_t last = 1;
    EXPECT_TRUE(sameBytes(readAll(two.get(), 4096, &last), text + text));
    EXPECT_EQ(last, 0);
    writeBytes(dir.file("empty.gz"), "");
    HandlePtr empty = gzipReader(dir.file("empty.gz"));
    EXPECT_EQ(readAll(empty.get(), 4096, &last), "");
    EXPECT_EQ(last, 0);

    writeBytes(dir.file("plain.gz"), text);
    HandlePtr p = gzipReader(dir.file("plain.gz"));
    char c;
    EXPECT_EQ(p->read(&c, 1), -1);
    EXPECT_EQ(p->error(), EIO);
}

TEST(GzipHandle, NoSeekingOrCloning)
{
    std::string data = "x";
    GzipHandle h(new MemoryIOHandle(data.data(), 1), -1);
    // Even a seek that moves nowhere fails, so this handle cannot be asked for its position this
    // way.
    EXPECT_EQ(h.seek(0, SEEK_CUR), -1);
    EXPECT_EQ(h.error(), EINVAL);
    EXPECT_EQ(h.clone(), nullptr);
    EXPECT_EQ(h.flush(), -1);
    EXPECT_EQ(h.error(), EBADF);
    // Level 42 is beyond gzip's highest, 9. A constructor cannot return a failure, so it shows in
    // error().
    GzipHandle bad(new MallocIOHandle, 42);
    EXPECT_EQ(bad.error(), ENOMEM);
}

} // namespace
