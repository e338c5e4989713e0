// The model-apply worker of the Quenlith caller: socket pair, pump thread,
// streamer thread and the one-byte end signal.
#include "algo/vcall/QuenlithModelApply.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "algo/vmodel/DNAModelStreamer.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/thread_coop.h"

namespace {

constexpr size_t kPiece = 65536;
constexpr int kPollMs = 10;
constexpr int32_t kStreamerThreadsPerPoolThread = 16;

} // namespace

ModelApplyStreamer defaultModelApplyStreamer()
{
    return [](const ModelApplyStreamerCall& call) {
        // The streamer reads "&N" through a handle of its own: the
        // descriptor is closed here, whatever happens.
        struct Owned {
            int fd;
            ~Owned()
            {
                if (fd >= 0)
                    close(fd);
            }
        } owned{call.fd};
        DNAModelApply::Streamer streamer(call.input, call.applyPath, call.modelPath, call.stage, "");
        streamer.run(call.pool, call.threads);
        streamer.close();
    };
}

Quenlith::ModelApply::ModelApply(std::string output, std::string apply, std::string model, std::string name,
                                 ModelApplyStreamer streamer)
    : output_(std::move(output)), apply_(std::move(apply)), model_(std::move(model)), name_(std::move(name)),
      streamer_(std::move(streamer))
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw RuntimeError(name_ + ": Failed to create socket pair: " + strerror(errno));
    pumpFd_ = fds[0];
    streamerFd_ = fds[1];
}

Quenlith::ModelApply::~ModelApply()
{
    if (worker_.joinable()) {
        // The run is failing: what the streamer finishes from a partial
        // output must not stay behind as if complete.
        abandoned_ = true;
        sendEndSignal();
        worker_.join();
    }
    if (pumpFd_ >= 0)
        close(pumpFd_);
    if (streamerFd_ >= 0)
        close(streamerFd_);
}

void Quenlith::ModelApply::start(thread_coop* pool, const std::string& source)
{
    ALWAYS_ASSERT(!worker_.joinable());
    source_ = source;
    worker_ = std::thread([this, pool] { run(pool); });
}

void Quenlith::ModelApply::finish()
{
    if (worker_.joinable()) {
        sendEndSignal();
        worker_.join();
    }
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(e, failure_);
    }
    if (e)
        std::rethrow_exception(e);
}

void Quenlith::ModelApply::sendEndSignal()
{
    const char byte = 1;
    ssize_t sent;
    do
        sent = send(streamerFd_, &byte, 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A pump that already stopped has nothing left to signal.
}

void Quenlith::ModelApply::keepFailure(std::exception_ptr e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_)
        failure_ = std::move(e);
}

void Quenlith::ModelApply::run(thread_coop* pool)
{
    std::thread pumpThread;
    try {
        pumpThread = std::thread([this] { pump(); });
    } catch (...) {
        keepFailure(std::current_exception());
        return;
    }
    bool streamed = false;
    try {
        ModelApplyStreamerCall call;
        call.fd = fcntl(streamerFd_, F_DUPFD_CLOEXEC, 0);
        if (call.fd < 0)
            throw RuntimeError(name_ + ": Failed to create socket pair: " + strerror(errno));
        call.bgzf = output_.ends_with(".gz");
        call.input = "&" + std::to_string(call.fd) + (call.bgzf ? ".gz" : "");
        call.applyPath = apply_;
        call.modelPath = model_;
        call.stage = name_;
        call.pool = pool;
        const size_t poolThreads = pool ? std::max<size_t>(pool->threadCount(), 1) : 1;
        call.threads = kStreamerThreadsPerPoolThread * (int32_t)poolThreads;
        streamer_(call);
        streamed = true;
    } catch (...) {
        keepFailure(std::current_exception());
    }
    // A streamer that stopped reading must not leave the pump blocked on a
    // full socket: its writes fail from now on.
    shutdown(streamerFd_, SHUT_RD);
    pumpThread.join();
    // The streamer saw a clean end of stream although the copy broke off or
    // the run is failing: its output is incomplete.
    if (streamed && (pumpFailed_ || abandoned_))
        unlink(apply_.c_str());
}

void Quenlith::ModelApply::pump()
{
    int in = -1;
    try {
        in = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            throw RuntimeError(name_ + ": Failed to open " + redactSecrets(source_) + ": " + strerror(errno));
        copyLoop(in);
    } catch (...) {
        pumpFailed_ = true;
        keepFailure(std::current_exception());
    }
    if (in >= 0)
        close(in);
    // The streamer sees the end of stream once this end is closed.
    close(pumpFd_);
    pumpFd_ = -1;
}

void Quenlith::ModelApply::copyLoop(int in)
{
    std::vector<char> buffer(kPiece);
    bool signalled = false;
    for (;;) {
        const ssize_t got = read(in, buffer.data(), kPiece);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            pollFailed();
        }
        if (got > 0) {
            sendAll(buffer.data(), (size_t)got);
            continue;
        }
        // At the end of the file: bytes appended before the signal was seen
        // were copied by the read above, so the end is final now.
        if (signalled)
            return;
        pollfd p{pumpFd_, POLLIN, 0};
        const int ready = pollFn(&p, 1, kPollMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            pollFailed();
        }
        if (ready == 0)
            continue;
        char byte;
        const ssize_t n = read(pumpFd_, &byte, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            pollFailed();
        }
        // A closed signalling end (0 bytes) can send nothing more: waiting
        // on would spin forever.
        signalled = true;
    }
}

void Quenlith::ModelApply::sendAll(const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t sent = send(pumpFd_, data, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            pollFailed();
        }
        data += sent;
        n -= (size_t)sent;
    }
}

void Quenlith::ModelApply::pollFailed() const
{
    throw RuntimeError(name_ + ": Failed to poll socket: " + strerror(errno));
}
