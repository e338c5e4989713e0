// The model-apply worker with a stand-in streamer that reads its descriptor
// to the end and writes what it read: the bytes it sees are the output
// file's, plain or block-gzip by the output's name; bytes appended up to the
// end signal arrive; interrupted polls are retried; failures of either
// thread reach finish() with their message; a worker that is never finished
// is joined by the destructor and leaves no applied file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "algo/vcall/QuenlithModelApply.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

namespace {

const std::string kHeader = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

void append(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = (char)(rng() & 0xff);
    return s;
}

// The stand-in: what a streamer must do with the call, then the bytes read
// written to the apply path.
struct StandIn {
    ModelApplyStreamerCall call;
    bool throwFirst = false;

    ModelApplyStreamer streamer()
    {
        return [this](const ModelApplyStreamerCall& c) {
            call = c;
            if (throwFirst) {
                close(c.fd);
                throw RuntimeError("stand-in: model failed");
            }
            std::string bytes;
            char buf[4096];
            ssize_t n;
            while ((n = read(c.fd, buf, sizeof buf)) != 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw RuntimeError("stand-in: read failed");
                bytes.append(buf, (size_t)n);
            }
            close(c.fd);
            std::ofstream(c.applyPath, std::ios::binary) << bytes;
        };
    }
};

struct Files {
    ScratchDir dir;
    std::string source = dir.file("out.vcf.part");
    std::string apply = dir.file("applied.vcf");
};

std::unique_ptr<Quenlith::ModelApply> worker(const Files& f, StandIn& s, const std::string& output = "out.vcf")
{
    return std::make_unique<Quenlith::ModelApply>(f.dir.file(output), f.apply, "m.model", "Quenlith", s.streamer());
}

// The header alone reaches the streamer before the signal ends the pump; the
// input name says block-gzip exactly when the output's name ends ".gz".
TEST(QuenlithModelApply, HeaderOnlyRunAndInputName)
{
    struct Case {
        const char* output;
        bool gz;
    };
    for (const Case& c : {Case{"out.vcf", false}, Case{"out.vcf.gz", true}, Case{"out.gz.vcf", false}}) {
        SCOPED_TRACE(c.output);
        Files f;
        append(f.source, kHeader);
        StandIn s;
        auto w = worker(f, s, c.output);
        w->start(nullptr, f.source);
        w->finish();
        EXPECT_EQ(readFile(f.apply), kHeader);
        EXPECT_EQ(s.call.bgzf, c.gz);
        EXPECT_EQ(s.call.input, "&" + std::to_string(s.call.fd) + (c.gz ? ".gz" : ""));
        EXPECT_EQ(s.call.modelPath, "m.model");
        EXPECT_EQ(s.call.stage, "Quenlith");
        EXPECT_EQ(s.call.threads, 16);
    }
}

// A growing file, larger than one 64 KiB piece, with its last bytes appended
// just before the signal: every byte arrives, in order.
TEST(QuenlithModelApply, BytesAppendedUpToTheSignalArrive)
{
    Files f;
    append(f.source, kHeader);
    StandIn s;
    auto w = worker(f, s);
    w->start(nullptr, f.source);
    std::string expected = kHeader;
    for (unsigned i = 0; i < 20; ++i) {
        const std::string piece = randomBytes(30000 + i * 1000, i);
        append(f.source, piece);
        expected += piece;
        if (i % 5 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const std::string last = randomBytes(70000, 99);
    append(f.source, last);
    expected += last;
    w->finish();
    EXPECT_TRUE(readFile(f.apply) == expected);
}

std::atomic<int> interruptedPolls{0};
int interruptingPoll(pollfd* p, nfds_t n, int timeout)
{
    if (interruptedPolls.fetch_add(1) < 5) {
        errno = EINTR;
        return -1;
    }
    return ::poll(p, n, timeout);
}
int failingPoll(pollfd*, nfds_t, int)
{
    errno = EBADF;
    return -1;
}

TEST(QuenlithModelApply, InterruptedPollsAreRetried)
{
    Files f;
    append(f.source, kHeader);
    StandIn s;
    auto w = worker(f, s);
    interruptedPolls = 0;
    w->pollFn = interruptingPoll;
    w->start(nullptr, f.source);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    append(f.source, "chr1\t1\n");
    w->finish();
    EXPECT_GE(interruptedPolls.load(), 5);
    EXPECT_EQ(readFile(f.apply), kHeader + "chr1\t1\n");
}

// A failure on either thread comes out of finish() with its message; an
// applied file the streamer finished from a broken copy is removed.
TEST(QuenlithModelApply, FailuresReachFinish)
{
    struct Case {
        const char* name;
        bool streamerThrows;
        bool pollFails;
        bool sourceMissing;
        const char* message;
    };
    const Case cases[] = {
        {"streamer", true, false, false, "stand-in: model failed"},
        {"poll", false, true, false, "Quenlith: Failed to poll socket: Bad file descriptor"},
        {"source", false, false, true, "Quenlith: Failed to open "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files f;
        if (!c.sourceMissing)
            append(f.source, kHeader + randomBytes(2 << 20, 5));   // more than a socket holds
        StandIn s;
        s.throwFirst = c.streamerThrows;
        auto w = worker(f, s);
        if (c.pollFails)
            w->pollFn = failingPoll;
        w->start(nullptr, f.source);
        try {
            w->finish();
            ADD_FAILURE() << "finish did not throw";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        EXPECT_FALSE(exists(f.apply));
        w.reset();
    }
}

// A run that fails between start and finish: the destructor signals and
// joins both threads, and the applied output of the partial stream goes.
TEST(QuenlithModelApply, UnfinishedWorkerIsJoinedByTheDestructor)
{
    Files f;
    append(f.source, kHeader);
    StandIn s;
    auto w = worker(f, s);
    w->start(nullptr, f.source);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.reset();
    EXPECT_FALSE(exists(f.apply));
    // Never started: nothing to join.
    auto idle = worker(f, s);
    idle.reset();
}

} // namespace
