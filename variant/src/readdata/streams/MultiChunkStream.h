// One chunk file read as one ordered stream (MultiChunkStream): its runs are
// merged by a hierarchical stream in the comparator's order. Every record
// reports source 0.
#pragma once

#include "readdata/streams/ChunkIndex.h"
#include "readdata/streams/ReadStream.h"

#include <vector>

class BAMHandle;
class ReadFileHeader;
class thread_coop;

template <class bam_less>
class MultiChunkStream : public ReadStream {
public:
    // Opens the file once and one handle per run. Throws InvalidArgument for
    // fewer than two offsets, RuntimeError when the file or a run cannot be
    // read or its header fails the merged-header checks.
    MultiChunkStream(const MultiChunkFileInfo& chunk, thread_coop* pool, bam_less less = bam_less());
    ~MultiChunkStream() override;
    void close() override;
    [[nodiscard]] int readHeader() override { return 0; }
    // The first run's raw header.
    variant::bam_header_t* header() override;
    bool next(variant::bam1_t*& b) override;
    bool next(variant::bam1_t*& b, int32_t& source) override;

private:
    void destroy();

    std::vector<BAMHandle*> chunks;
    ReadFileHeader* mergedHeader = nullptr;
    ReadStream* stream = nullptr;
};

extern template class MultiChunkStream<BamCoordLess>;
extern template class MultiChunkStream<BamQnameLess>;
extern template class MultiChunkStream<BamTagLess>;
