// A BAM handle that reads one run of a chunk file (BamChunkImpl): the run
// goes from the virtual offset begin up to end (compared unsigned; -1 has no
// end). Chunk files hold consecutive runs, each sorted on its own; the runs
// of one file are read through clones of one byte stream, which share the
// first handle's raw header, index and statistics, so the first handle must
// outlive its clones.
#pragma once

#include "readdata/bam/BAMImpl.h"

#include <cstdint>
#include <string>

class BamChunkImpl : public BAMImpl {
public:
    static constexpr int64_t kWholeFileEnd = 9223372036854775807;

    explicit BamChunkImpl(const std::string& path);
    ~BamChunkImpl() override;

    // 0 once the virtual offset reaches end. A file that ends cleanly before
    // a run's end (other than -1 and kWholeFileEnd) is truncated: -1 with
    // error 64.
    [[nodiscard]] int bam_read1(variant::bam1_t*& b) override;
    // Sets the run and seeks to its start; throws RuntimeError "Failed to
    // read %s: %s\n" with "corrupted or truncated" when the seek fails.
    void setRange(int64_t begin, int64_t end);
    // A handle on the same file for another run, through a clone of this
    // handle's byte stream and with this handle's raw header (not owned);
    // null when no stream is open. Throws RuntimeError "Failed to re-open
    // %s: %s\n" when the stream cannot be cloned, or as setRange.
    [[nodiscard]] BamChunkImpl* cloneRange(int64_t begin, int64_t end);

    int64_t begin = 0;
    int64_t end = -1;
};

// Opens a chunk file for reading and reads its header; the handle is left at
// the first record with no run set. Throws RuntimeError "Failed to open %s:
// %s\n" or "Failed to read %s: %s\n".
BamChunkImpl* openBamChunk(const std::string& path);
