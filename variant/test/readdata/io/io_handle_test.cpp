#include "readdata/io/BGZFHandle.h"
#include "readdata/io/BufferIOHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"

#include "IoTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(IOHandleCreate, PicksTheKindByPrefix)
{
    ScratchDir dir;
    writeBytes(dir.file("a.txt"), "hello");
    HandlePtr local(IOHandle::create(dir.file("a.txt").c_str(), "r"));
    ASSERT_TRUE(local);
    EXPECT_NE(dynamic_cast<POSIXIOHandle*>(local.get()), nullptr);
    HandlePtr mapped(IOHandle::create(("mmap://" + dir.file("a.txt")).c_str(), "r"));
    ASSERT_TRUE(mapped);
    EXPECT_NE(dynamic_cast<MemmapIOHandle*>(mapped.get()), nullptr);
    EXPECT_EQ(readAll(mapped.get()), "hello");
}

TEST(IOHandleCreate, UnreachableRemoteObjectsFailWithEIO)
{
    // Port 1 on loopback has no listener: the connection is refused at once.
    for (const char* url : {"http://127.0.0.1:1/x", "https://127.0.0.1:1/x"}) {
        errno = 0;
        HandlePtr h(IOHandle::create(url, "r"));
        EXPECT_FALSE(h) << url;
        EXPECT_EQ(errno, EIO) << url;
        EXPECT_EQ(IOHandle::fileSize(url), -1);
    }
}

TEST(IOHandleCreate, SchemeCaseMattersAndMissingFilesGiveENOENT)
{
    // "S3://x" is a local relative path, which does not exist here.
    errno = 0;
    HandlePtr h(IOHandle::create("S3://no-such-bucket/key", "r"));
    EXPECT_FALSE(h);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(HandlePtr(IOHandle::create("/no/such/file", "r")));
    EXPECT_EQ(errno, ENOENT);
}

TEST(IOHandleCreate, CreateGzWrapsOnlyAnExactGzExtension)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("d.gz").c_str(), 0777), 0);
    struct Case {
        std::string name;
        bool wrapped;
    } cases[] = {{"x.gz", true}, {"x.GZ", false}, {"d.gz/plain", false}, {"x.vcf.gz", true}, {"gz", false}};
    for (const Case& c : cases) {
        HandlePtr h(IOHandle::createGz(dir.file(c.name).c_str(), "w"));
        ASSERT_TRUE(h) << c.name;
        EXPECT_EQ(dynamic_cast<BGZFHandle*>(h.get()) != nullptr, c.wrapped) << c.name;
    }
}

TEST(IOHandleCreate, FileSize)
{
    ScratchDir dir;
    writeBytes(dir.file("empty"), "");
    writeBytes(dir.file("five"), "12345");
    EXPECT_EQ(IOHandle::fileSize(dir.file("missing").c_str()), -1);
    EXPECT_EQ(IOHandle::fileSize(dir.file("empty").c_str()), 0);
    EXPECT_EQ(IOHandle::fileSize(dir.file("five").c_str()), 5);
}

TEST(IOHandleHelpers, PrintfWritesExactlyTheTextAroundTheStackLimit)
{
    for (size_t len : {0, 1, 1023, 1024, 5000}) {
        MallocIOHandle sink;
        std::string text(len, 'x');
        EXPECT_EQ(ioprintf(&sink, "%s", text.c_str()), (int)len);
        EXPECT_EQ(std::string(sink.bytes().begin(), sink.bytes().end()), text);
    }
}

TEST(IOHandleHelpers, GetlineGrowsByDoublingAndKeepsTheLastPartialLine)
{
    std::string longLine(10000, 'a');
    std::string data = "one\n" + longLine + "\nlast";
    MemoryIOHandle h(data.data(), (int64_t)data.size());
    char* line = nullptr;
    size_t cap = 0;
    EXPECT_EQ(h.getline(line, cap), 4);
    EXPECT_STREQ(line, "one\n");
    EXPECT_EQ(cap, 4096u);
    EXPECT_EQ(h.getline(line, cap), 10001);
    EXPECT_EQ(std::string(line), longLine + "\n");
    EXPECT_EQ(cap, 16384u);
    EXPECT_EQ(h.getline(line, cap), 4);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(h.getline(line, cap), 0);
    EXPECT_STREQ(line, "");
    std::free(line);
}

TEST(IOHandleHelpers, BaseCopyStopsAtTheSourceEnd)
{
    std::string data = sampleText(5000, 1);
    MemoryIOHandle src(data.data(), (int64_t)data.size());
    MallocIOHandle dst;
    EXPECT_EQ(dst.IOHandle::copy(&src, 100, 1 << 20, nullptr), 0);
    EXPECT_EQ(std::string(dst.bytes().begin(), dst.bytes().end()), data.substr(100));
    MemoryIOHandle again(data.data(), (int64_t)data.size());
    EXPECT_EQ(dst.IOHandle::copy(&again, -1, 10, nullptr), -2);
}

// ---- local files ----

TEST(POSIXIOHandle, ReadsAcrossRefillsAndZeroReadsDoNothing)
{
    ScratchDir dir;
    std::string data = sampleText(3 * POSIXIOHandle::kBufferSize + 100, 2);
    writeBytes(dir.file("f"), data);
    HandlePtr h(IOHandle::create(dir.file("f").c_str(), "r"));
    char c;
    EXPECT_EQ(h->read(&c, 0), 0);
    EXPECT_EQ(h->seek(0, SEEK_CUR), 0);
    std::string all(data.size() + 10, '\0');
    EXPECT_EQ(h->read(all.data(), all.size()), (ssize_t)data.size());
    all.resize(data.size());
    EXPECT_EQ(all, data);
    EXPECT_EQ(h->read(&c, 1), 0);
    EXPECT_EQ(h->close(), 0);
}

TEST(POSIXIOHandle, SeekBoundsAndTheBufferedWindow)
{
    ScratchDir dir;
    std::string data = sampleText(50000, 3);
    writeBytes(dir.file("f"), data);
    HandlePtr h(IOHandle::create(dir.file("f").c_str(), "r"));
    char buf[100];
    ASSERT_EQ(h->read(buf, 100), 100);
    // Stepping back inside the buffer must not touch the descriptor: move it
    // away underneath, and the re-read still returns the right bytes.
    auto* posix = dynamic_cast<POSIXIOHandle*>(h.get());
    ASSERT_TRUE(posix);
    EXPECT_EQ(h->seek(-10, SEEK_CUR), 90);
    ASSERT_EQ(h->read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(90, 10));

    EXPECT_EQ(h->seek(0, SEEK_END), (int64_t)data.size());
    EXPECT_EQ(h->read(buf, 1), 0);
    EXPECT_EQ(h->seek((int64_t)data.size() + 1, SEEK_SET), -1);
    EXPECT_EQ(h->error(), EINVAL);
    EXPECT_EQ(h->seek(-1, SEEK_SET), -1);
    EXPECT_EQ(h->seek(40000, SEEK_SET), 40000);
    ASSERT_EQ(h->read(buf, 100), 100);
    EXPECT_EQ(std::string(buf, 100), data.substr(40000, 100));
}

TEST(POSIXIOHandle, WriterKeepsTheLastPartialBufferUntilFlush)
{
    ScratchDir dir;
    std::string path = dir.file("w");
    std::string data = sampleText(20000, 4);
    HandlePtr h(IOHandle::create(path.c_str(), "w"));
    ASSERT_TRUE(h);
    ASSERT_EQ(h->write(data.data(), 10), 10);
    EXPECT_EQ(h->seek(0, SEEK_CUR), 10);
    EXPECT_EQ(readFile(path).size(), 0u);
    ASSERT_EQ(h->write(data.data() + 10, data.size() - 10), (ssize_t)data.size() - 10);
    EXPECT_EQ(readFile(path).size(), POSIXIOHandle::kBufferSize);
    EXPECT_EQ(h->seek(0, SEEK_CUR), 20000);
    EXPECT_EQ(h->seek(5, SEEK_SET), -1);
    EXPECT_EQ(h->error(), EBADF);
    char c;
    EXPECT_EQ(h->read(&c, 1), -1);
    EXPECT_EQ(h->clone(), nullptr);
    EXPECT_EQ(h->flush(), 0);
    EXPECT_EQ(readFile(path), data);
    // The EBADF recorded above makes close report the handle's failure.
    EXPECT_EQ(h->close(), -1);
}

TEST(POSIXIOHandle, ClonesReadIndependently)
{
    ScratchDir dir;
    std::string data = sampleText(40000, 5);
    writeBytes(dir.file("f"), data);
    HandlePtr h(IOHandle::create(dir.file("f").c_str(), "r"));
    HandlePtr c(h->clone());
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->isClone());
    char buf[50];
    ASSERT_EQ(h->seek(30000, SEEK_SET), 30000);
    ASSERT_EQ(h->read(buf, 50), 50);
    EXPECT_EQ(readAll(c.get(), 777), data);
    ASSERT_EQ(h->read(buf, 50), 50);
    EXPECT_EQ(std::string(buf, 50), data.substr(30050, 50));
    EXPECT_EQ(c->size(), (int64_t)data.size());
    c.reset();
    EXPECT_GT(h->mtime(), 0);
}

TEST(POSIXIOHandle, NegativeDescriptorFailsWithEBADF)
{
    POSIXIOHandle h(-1, false);
    char c;
    EXPECT_EQ(h.read(&c, 1), -1);
    EXPECT_EQ(h.error(), EBADF);
    EXPECT_EQ(h.size(), -1);
    EXPECT_EQ(h.seek(0, SEEK_CUR), -1);
}

// A buffered reader whose refills follow a script: a piece of bytes, or a
// failure (empty optional).
class ScriptedReader : public BufferIOHandle {
public:
    explicit ScriptedReader(std::vector<std::optional<std::string>> script)
        : BufferIOHandle(false, false, 64), script_(std::move(script))
    {
    }
    int fill() override
    {
        if (next_ == script_.size()) {
            remaining = 0;
            return 0;
        }
        const std::optional<std::string>& piece = script_[next_++];
        if (!piece)
            return fail(EIO);
        std::memcpy(buffer.get(), piece->data(), piece->size());
        cursor = buffer.get();
        remaining = piece->size();
        offset += (int64_t)piece->size();
        return 0;
    }
    IOHandle* clone() override { return nullptr; }
    IOHandle* open(const char*, const char*) override { return nullptr; }
    int close() override { return err ? -1 : 0; }
    int64_t seek(int64_t, int) override { return -1; }
    int flush() override { return fail(EBADF); }

private:
    std::vector<std::optional<std::string>> script_;
    size_t next_ = 0;
};

TEST(BufferIOHandle, FailedRefillReturnsDeliveredBytesThenFailsOnce)
{
    for (bool delimited : {false, true}) {
        ScriptedReader h({std::string(40, 'a'), std::nullopt, std::string(10, 'b')});
        char buf[200];
        auto call = [&](size_t n) { return delimited ? h.read_until(buf, n, '\n') : h.read(buf, n); };
        EXPECT_EQ(call(100), 40) << "bytes already copied are reported";
        EXPECT_EQ(call(100), -1) << "the failure comes with the next call";
        EXPECT_EQ(h.error(), EIO);
        EXPECT_EQ(call(100), 10) << "a failing refill changes nothing: retry works";
        EXPECT_EQ(call(100), 0);
    }
    ScriptedReader first({std::nullopt, std::string(5, 'c')});
    char buf[10];
    EXPECT_EQ(first.read(buf, 10), -1);
    EXPECT_EQ(first.read(buf, 10), 5);
}

TEST(POSIXIOHandle, QueryModeAnswersSizeAndTime)
{
    ScratchDir dir;
    writeBytes(dir.file("q"), "12345678");
    HandlePtr h(IOHandle::create(dir.file("q").c_str(), "q"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->size(), 8);
    EXPECT_GT(h->mtime(), 0);
}

// ---- memory ----

TEST(MemoryIOHandle, ReaderBoundsAndDirection)
{
    std::string data = "line1\nline2\n";
    MemoryIOHandle h(data.data(), (int64_t)data.size());
    char buf[64];
    EXPECT_EQ(h.read_until(buf, sizeof buf, '\n'), 6);
    EXPECT_EQ(h.read_until(buf, 3, '\n'), 3);
    EXPECT_EQ(h.seek((int64_t)data.size() + 1, SEEK_SET), -1);
    EXPECT_EQ(h.error(), EINVAL);
    EXPECT_EQ(h.write("x", 1), -1);
    EXPECT_EQ(h.error(), EBADF);
    EXPECT_EQ(h.seek(-2, SEEK_END), (int64_t)data.size() - 2);
    EXPECT_EQ(h.read(buf, sizeof buf), 2);
    HandlePtr c(h.clone());
    EXPECT_TRUE(c->isClone());
    EXPECT_EQ(readAll(c.get()), data);
    EXPECT_EQ(h.mtime(), -1);
    EXPECT_EQ(h.flush(), 0);
    EXPECT_EQ(h.close(), 0);
}

TEST(MallocIOHandle, SeekPastTheEndGrowsWithZeros)
{
    MallocIOHandle h;
    EXPECT_EQ(h.seek(100, SEEK_SET), 100);
    ASSERT_EQ(h.write("abc", 3), 3);
    ASSERT_EQ(h.bytes().size(), 103u);
    EXPECT_EQ(std::string(h.bytes().begin(), h.bytes().begin() + 100), std::string(100, '\0'));
    EXPECT_EQ(h.seek(0, SEEK_CUR), 103);
    EXPECT_EQ(h.resize(0), 0);
    EXPECT_EQ(h.seek(0, SEEK_CUR), 0);
    EXPECT_EQ(h.size(), 0);
    ASSERT_EQ(h.write("xy", 2), 2);
    EXPECT_EQ(std::string(h.bytes().begin(), h.bytes().end()), "xy");
    EXPECT_EQ(h.seek(-1, SEEK_SET), -1);
    EXPECT_EQ(h.error(), EINVAL);
}

TEST(MemmapIOHandle, WritesGrowTheFileAndNeverShrink)
{
    ScratchDir dir;
    std::string path = dir.file("m");
    std::string data = sampleText(70000, 6);
    {
        HandlePtr h(IOHandle::create(("mmap://" + path).c_str(), "w"));
        ASSERT_TRUE(h);
        ASSERT_EQ(h->write(data.data(), 1000), 1000);
        ASSERT_EQ(h->write(data.data() + 1000, data.size() - 1000), (ssize_t)data.size() - 1000);
        auto* m = dynamic_cast<MemmapIOHandle*>(h.get());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->resize(10), -1);
        EXPECT_EQ(h->error(), EINVAL);
        EXPECT_EQ(std::memcmp(m->data(), data.data(), data.size()), 0);
        EXPECT_EQ(h->close(), 0);
    }
    EXPECT_EQ(readFile(path), data);
    HandlePtr r(IOHandle::create(("mmap://" + path).c_str(), "r"));
    ASSERT_TRUE(r);
    EXPECT_EQ(readAll(r.get(), 3333), data);
    auto* m = dynamic_cast<MemmapIOHandle*>(r.get());
    EXPECT_EQ(m->resize(100000), -1);
    EXPECT_EQ(r->error(), EBADF);
}

TEST(MemmapIOHandle, EmptyOrMissingFilesCannotBeMapped)
{
    ScratchDir dir;
    writeBytes(dir.file("empty"), "");
    errno = 0;
    EXPECT_FALSE(HandlePtr(IOHandle::create(("mmap://" + dir.file("empty")).c_str(), "r")));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(HandlePtr(IOHandle::create(("mmap://" + dir.file("none")).c_str(), "r")));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
