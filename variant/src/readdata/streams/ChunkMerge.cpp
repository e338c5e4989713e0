/*
 * Merges the runs of all chunk files into one coordinate-ordered output. Each run gets its own
 * handle, a tree of merges pulls records from the handles, and a block stream carries them from
 * the tree to the writer. The tree and the block stream share one pool created for the call. The
 * first file's header serves every record, so the contig lists are compared before the merge
 * starts. Teardown follows from the order in which merge_chunkfiles declares its locals, so moving
 * a declaration changes what is destroyed first.
 */
#include "readdata/streams/ChunkMerge.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/TempFile.h"
#include "base/thread_coop.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/streams/BamChunkImpl.h"
#include "readdata/streams/BlockStream.h"
#include "readdata/streams/HierarchicalReadStream.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int64_t kBlockBytes = 16777216;
constexpr uint64_t kPoolMemPerThread = 4194304;

// Run handles in entry and run order; clones are deleted before the first
// handle of their file, whose header they read.
struct RunHandles {
    ~RunHandles()
    {
        // The test runs before the decrement, so the body sees the last index first and index 0
        // last, and an empty list is not entered.
        for (size_t i = handles.size(); i-- > 0;)
            delete handles[i];
    }
    // Owns the handles; the position here becomes the record's source, which settles ties between
    // equal records in favour of the earlier run.
    std::vector<BAMHandle*> handles;
    // Points into handles and owns nothing.
    std::vector<BAMHandle*> firstOfFile;
};

// Every chunk file must number its contigs as the first does: the merge
// reads them all through the first file's header.
void checkSameContigs(const BAMHandle* first, const BAMHandle* other)
{
    const variant::bam_header_t* a = first->getHeader();
    const variant::bam_header_t* b = other->getHeader();
    bool same = a->n_ref == b->n_ref;
    // Keeping same in the condition stops at the first difference, and with unequal contig counts
    // no element is read, so neither array is indexed past its end.
    for (int32_t i = 0; same && i < a->n_ref; ++i)
        same = std::strcmp(a->ref_name[i], b->ref_name[i]) == 0 && a->ref_len[i] == b->ref_len[i];
    if (!same)
        throw RuntimeError(formatError("Chunk file %s does not have the contigs of %s\n", other->getPath().c_str(),
                                       first->getPath().c_str()));
}

void openRuns(const std::vector<MultiChunkFileInfo>& chunkfiles, RunHandles& runs)
{
    for (const MultiChunkFileInfo& c : chunkfiles) {
        if (c.second.size() < 2)
            continue;
        BamChunkImpl* first = openBamChunk(c.first);
        // The handle goes into runs straight away, so it is freed if setting the range, the contig
        // check or a clone throws.
        runs.handles.push_back(first);
        runs.firstOfFile.push_back(first);
        first->setRange((int64_t)c.second[0], (int64_t)c.second[1]);
        if (runs.firstOfFile.size() > 1)
            checkSameContigs(runs.firstOfFile.front(), first);
        // Offsets {10, 50, 90} give the first handle 10 to 50 and one clone 50 to 90; with two
        // offsets no clone is made.
        for (size_t i = 1; i + 1 < c.second.size(); ++i)
            runs.handles.push_back(first->cloneRange((int64_t)c.second[i], (int64_t)c.second[i + 1]));
    }
}

// Lends the pool to the CRAM reference code for one scope and takes it back on every exit,
// exceptions included. With a null pool both ends do nothing. A copy would withdraw the pool
// early, so copying is deleted.
struct CramRefThreadsScope {
    explicit CramRefThreadsScope(thread_coop* pool) : on(pool != nullptr)
    {
        if (on)
            setCramRefThreads(pool);
    }
    ~CramRefThreadsScope()
    {
        if (on)
            setCramRefThreads(nullptr);
    }
    CramRefThreadsScope(const CramRefThreadsScope&) = delete;
    CramRefThreadsScope& operator=(const CramRefThreadsScope&) = delete;
    bool on;
};

void removeChunkFiles(const std::vector<MultiChunkFileInfo>& chunkfiles)
{
    for (const MultiChunkFileInfo& c : chunkfiles) {
        // Only what this process made: the list may name any file.
        if (!isOwnTempFile(c.first))
            continue;
        unlink(c.first.c_str());
        releaseOwnTempFile(c.first);
    }
}

}  // namespace

bool cramRefPreloadWanted(size_t runs)
{
    // When set, the variable decides alone: "0" or text without a number means no even for 100
    // runs.
    if (const char* v = std::getenv("cram_ref_preload"))
        return std::strtol(v, nullptr, 10) > 0;
    return runs >= 16;
}

int64_t merge_chunkfiles(const std::string& reference, const std::vector<MultiChunkFileInfo>& chunkfiles,
                         const std::string& output, variant::bam_header_t* header,
                         const std::map<std::string, std::string>& options, const std::string& format,
                         int threads, bool removeChunks)
{
    const bool debug = std::getenv("debug_multichunk") != nullptr;
    // A list that cannot be written does not stop the merge; saveChunkIndex has already reported
    // it.
    if (debug)
        (void)saveChunkIndex(chunkfiles, output + ".chunks.idx");
    threads = std::max(threads, 1);

    // Declared in the reverse of the teardown order: stream, writer, pool,
    // merged header, run handles, reference.
    std::unique_ptr<FAHandle> ref;
    if (!reference.empty())
        ref = std::make_unique<FAHandle>(reference.c_str());
    RunHandles runs;
    openRuns(chunkfiles, runs);
    // Must come before the resize below, which would turn an empty list into one null handle.
    if (runs.firstOfFile.empty())
        throw InvalidArgument(formatError("Failed to merge chunk files into %s: no chunk file has a run\n",
                                          output.c_str()));
    runs.firstOfFile.resize(1);
    ReadFileHeader merged(runs.firstOfFile, nullptr);
    ScopedPool pool(threads);
    std::map<std::string, std::string> writerOptions = options;
    // A caller's own value wins; otherwise 8 threads give 8 x 4194304 = 33554432. The cast comes
    // first so the product is computed in 64 bits.
    if (!writerOptions.count("async_pool_mem"))
        writerOptions["async_pool_mem"] = std::to_string((uint64_t)threads * kPoolMemPerThread);
    std::unique_ptr<ReadWriter> writer(createReadWriter(output, ref.get(), writerOptions, format));
    // Many runs touch every contig at once: whole contigs loaded by pool
    // tasks beat window reads. Switched off again before the pool goes.
    CramRefThreadsScope preloading(strcasecmp(format.c_str(), "bam") != 0 &&
                                   cramRefPreloadWanted(runs.handles.size()) ? &pool.pool : nullptr);
    // Read-ahead begins inside this constructor, so every handle must have its range by now.
    HierarchicalReadStream<BamCoordLess> stream(&merged, runs.handles, &pool.pool);
    writer->open(nullptr, header, 1, 1);
    writer->setThreadCoop(&pool.pool);

    BlockStream blocks(&merged, &stream, writer.get(), threads, kBlockBytes, &pool.pool);
    // The chunk files are removed only past this call, so an exception thrown here leaves them on
    // disk.
    blocks.finish();
    const int64_t count = blocks.recordCount;
    if (ref)
        releaseReferenceCache(ref.get());

    // In debug mode the files stay, because the list written at the start names them.
    if (removeChunks && !debug)
        removeChunkFiles(chunkfiles);
    return count;
}
