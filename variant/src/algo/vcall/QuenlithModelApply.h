// The live model-apply pass of the Quenlith caller: while the walk writes the
// VCF output, a pump thread copies the growing file into one end of a local
// socket pair and a worker thread runs the model-apply streamer on the other
// end, which writes the model-annotated VCF. The stage's done() finishes the
// output and sends a one-byte end signal the other way; the pump copies what
// is left, closes its end and the streamer drains to the end of stream.
//
// Failures of either thread are kept (the first one wins) and rethrown by
// finish(); a worker that is never finished is signalled and joined by the
// destructor, so no thread outlives the stage.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "algo/vcall/Quenlith.h"

class thread_coop;

// What the streamer is handed.
struct ModelApplyStreamerCall {
    std::string input;        // "&N", plus ".gz" when the bytes are block-gzip
    int fd = -1;              // N: the hook owns it and closes it
    bool bgzf = false;        // input ends with ".gz"
    std::string applyPath;    // where the model-applied VCF goes
    std::string modelPath;
    std::string stage;        // the algo name, for messages
    thread_coop* pool = nullptr;   // null when the run has no pool
    int32_t threads = 16;     // 16 x the pool's thread count
};
// Reads the VCF bytes from the descriptor to the end of stream, applies the
// model and writes the output; throws on failure.
using ModelApplyStreamer = std::function<void(const ModelApplyStreamerCall&)>;

// The germline model-apply streamer the stage runs (DNAModelStreamer.h).
ModelApplyStreamer defaultModelApplyStreamer();

class Quenlith::ModelApply {
public:
    using PollFn = int (*)(pollfd*, nfds_t, int);

    // Copies the names and creates the socket pair (pump end, streamer end).
    // RuntimeError "<name>: Failed to create socket pair: <reason>".
    ModelApply(std::string output, std::string apply, std::string model, std::string name,
               ModelApplyStreamer streamer);
    // Signals and joins a worker still running, then closes both ends.
    ~ModelApply();
    ModelApply(const ModelApply&) = delete;
    ModelApply& operator=(const ModelApply&) = delete;

    // Starts the worker: the pump reads source (the file the output is
    // being written to; it must exist) and the streamer runs on pool.
    // Starting twice is a fatal error.
    void start(thread_coop* pool, const std::string& source);
    // Sends the end signal and joins the worker (once the output file is
    // complete); rethrows the first failure of the pump or the streamer.
    void finish();

    // The wait of the pump's 10 ms poll; tests replace it.
    PollFn pollFn = ::poll;

private:
    void run(thread_coop* pool);
    void pump();
    void copyLoop(int in);
    void sendAll(const char* data, size_t n);
    [[noreturn]] void pollFailed() const;
    void keepFailure(std::exception_ptr e);
    void sendEndSignal();

    std::string output_;
    std::string apply_;
    std::string model_;
    std::string name_;
    std::string source_;
    ModelApplyStreamer streamer_;
    std::thread worker_;
    int pumpFd_ = -1;
    int streamerFd_ = -1;
    std::mutex mutex_;
    std::exception_ptr failure_;
    bool pumpFailed_ = false;          // read by the worker after joining the pump
    std::atomic<bool> abandoned_{false};
};
