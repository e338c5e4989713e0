/*
 * Presents the runs of one chunk file as a single ordered stream. The first handle opens the file
 * and takes the first run, clones of it take the others, and a hierarchical stream merges them
 * all. That stream reads the handles and the merged header in the background, which fixes the
 * order of teardown.
 */
#include "readdata/streams/MultiChunkStream.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/streams/BamChunkImpl.h"
#include "readdata/streams/HierarchicalReadStream.h"

template <class bam_less>
MultiChunkStream<bam_less>::MultiChunkStream(const MultiChunkFileInfo& chunk, thread_coop* pool, bam_less less)
{
    const std::vector<uint64_t>& offsets = chunk.second;
    if (offsets.size() < 2)
        throw InvalidArgument(formatError("Chunk file %s has no run\n", chunk.first.c_str()));
    try {
        BamChunkImpl* first = openBamChunk(chunk.first);
        // Stored at once so that destroy frees the handle if a later step throws.
        chunks.push_back(first);
        first->setRange((int64_t)offsets[0], (int64_t)offsets[1]);
        for (size_t i = 1; i + 1 < offsets.size(); ++i)
            chunks.push_back(first->cloneRange((int64_t)offsets[i], (int64_t)offsets[i + 1]));
        mergedHeader = new ReadFileHeader({first}, nullptr);
        stream = new HierarchicalReadStream<bam_less>(mergedHeader, chunks, pool, less);
    } catch (...) {
        // Any member may still be null or the list empty here, depending on which step threw.
        destroy();
        throw;
    }
}

template <class bam_less>
MultiChunkStream<bam_less>::~MultiChunkStream()
{
    destroy();
}

template <class bam_less>
void MultiChunkStream<bam_less>::destroy()
{
    // Goes first: its destructor waits for the read-ahead, which still uses the handles and the
    // merged header.
    delete stream;
    stream = nullptr;
    delete mergedHeader;
    mergedHeader = nullptr;
    // Clones first: they read through the first handle's header.
    for (size_t i = chunks.size(); i-- > 0;)
        delete chunks[i];
    chunks.clear();
}

template <class bam_less>
void MultiChunkStream<bam_less>::close()
{
    stream->close();
}

template <class bam_less>
variant::bam_header_t* MultiChunkStream<bam_less>::header()
{
    return chunks.front()->getHeader();
}

template <class bam_less>
bool MultiChunkStream<bam_less>::next(variant::bam1_t*& b)
{
    return stream->next(b);
}

template <class bam_less>
bool MultiChunkStream<bam_less>::next(variant::bam1_t*& b, int32_t& source)
{
    // The inner stream would report the run's index; callers see the whole file as one input, so
    // that index is dropped.
    source = 0;
    return stream->next(b);
}

template class MultiChunkStream<BamCoordLess>;
template class MultiChunkStream<BamQnameLess>;
template class MultiChunkStream<BamTagLess>;
