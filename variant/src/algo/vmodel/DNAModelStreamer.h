// A germline model applied to a whole VCF in one pipelined pass: the calling
// thread reads the input in 1 MiB blocks, cuts each contig into windows of
// 10,000 bases (with 1,000 bases of context each side), queues each window on
// the pool and writes finished windows in input order through a ring of
// slots that bounds the windows in flight. Memory is bounded by the ring, not
// by the input.
//
// Contract for in-process callers: the input is "" (standard input), "&N"
// (open descriptor N, read through a copy: the caller still closes N) or a
// path or URL; a name ending in ".gz" is read as BGZF. The constructor
// blocks until the input's header is read. run is called once, from a
// thread that is not a worker of the pool; close (or destruction) completes
// the output and its index.
// An empty commandLine adds no provenance header line.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelPredictor.h"

class IOHandle;
class thread_coop;

class DNAModelApply::Streamer {
public:
    // One piece of input text: complete lines of one contig (newlines and
    // the tabs of parsed lines replaced by NULs), followed by the text.
    struct Block {
        Block* next = nullptr;
        int32_t used = 0;     // bytes of complete lines
        int32_t capacity = 0; // text bytes
        uint32_t minBegin = UINT32_MAX;
        uint32_t maxEnd = 0;
        uint32_t lines = 0;   // parsed lines held, in the group's order
        char* text() { return reinterpret_cast<char*>(this + 1); }
    };

    struct ContigGroup {
        std::string contig;
        uint64_t nextWindow = 0;
        int32_t flags = 1; // bit 0 start not announced, bit 1 all read, bit 2 finished
        Block* firstBlock = nullptr;
        Block* lastBlock = nullptr;
        uint32_t blockCount = 0;
        std::deque<VcfEvent> lines; // addresses stay while lines come and go at the ends
        uint32_t lastBegin = 0;
    };

    struct Slot {
        std::atomic<int32_t> state{0}; // 0 free, 1 queued, 2 finished, 3 contig marker
        int32_t group = 0;
        const char* contig = nullptr;
        uint32_t begin = 0, end = 0; // markers: start 0/0, end all bits set
        std::vector<const VcfEvent*> lines;
        std::vector<Predictor::Entry> entries;
        Predictor::Formatted formatted;
        std::future<void> future;
    };

    // Opens the input, reads its header, loads the model, completes the
    // header and opens the output with its header written. Throws
    // RuntimeError or InvalidArgument with name first.
    Streamer(const std::string& vcfPath, const std::string& outputPath, const std::string& modelPath,
             const std::string& name, const std::string& commandLine);
    // Closes the output unless run failed (an incomplete output is removed);
    // a failure to close is printed, as a destructor cannot throw.
    ~Streamer();
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    // Reads the rest of the input, predicts every record on the pool's
    // workers and writes it in input order; ringSize windows at most in
    // flight. On failure waits for every queued window, then throws.
    void run(thread_coop* pool, int ringSize);
    // Closes the output (writing its index) and the input; throws on failure.
    void close();
    // Writes one slot: a contig marker, or a window's records once its task
    // has predicted and formatted them (rethrowing the task's failure).
    void writeSlot(Slot& slot);

    const VCFHeader& outputHeader() const { return header; }
    const Model& loadedModel() const { return model; }

private:
    struct RunState;

    std::string name;
    // The input as messages name it: the redacted path, "standard input" or
    // "descriptor N".
    std::string source;
    VCFHeader header;
    std::unique_ptr<IOHandle> input;
    std::unique_ptr<VCFWriter> writer;
    Model model;
    std::vector<std::unique_ptr<Predictor>> predictors;
    bool failed = false;
};
