/*
 * Turns records into block-gzip BAM and, when an index is wanted, notes where each one starts. In
 * synchronous mode an entry goes straight to indexData.entries; in asynchronous mode it waits in
 * asyncBIData until onBlock gives it a final offset. handEntries then passes entries to a builder,
 * either the output's own or one made for a headerless part. The order of calls is open,
 * setThreadCoop if a pool is used, write per record, then doneBam, which saves the index or leaves
 * it in writerData. In write and doneBam a failing handle gives -1 and lastError, while index
 * trouble throws.
 */
#include "readdata/bam/BamWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/bam/bam1.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Entries reach the builder in batches of at least this many.
constexpr size_t kBatch = 1024;

}  // namespace

BamIndexData::~BamIndexData() { delete partIndex; }

void mergeIndexData(BamIndexHelper* builder, BamIndexData* data, int64_t shift)
{
    if (!data)
        return;
    if (data->partIndex) {
        // A part's builder was finished with partial set, so its linear index is not filled yet;
        // hence rawLinear is true.
        builder->merge_one(data->partIndex, data->partIndex->baseTid(), (uint64_t)shift, true);
        return;
    }
    // add returns -1 for the first record without coordinates, which is normal, so only -2 counts
    // as failure.
    for (const BamIndexEntry& e : data->entries)
        if (builder->add(e.tid, e.begin, e.end, e.flag, (uint64_t)(e.offset + shift), nullptr) == -2)
            throw RuntimeError(formatError("Failed to add read to bam index\n"));
}

BamWriter::BamWriter(const std::string& p, const WriterOptions& o) : ReadWriter(p, o) {}

BamWriter::~BamWriter()
{
    try {
        abandon();
    } catch (...) {
        // A destructor must not throw; the file is removed either way.
    }
    delete indexData.partIndex;
    // The destructor of indexData runs after this body and deletes partIndex too, so a pointer
    // left here would be freed twice.
    indexData.partIndex = nullptr;
}

void BamWriter::abandon()
{
    delete handle;
    handle = nullptr;
    pending_.reset();
    // The builder goes before the index because its destructor stores the count of records without
    // coordinates in that index.
    delete indexBuilder;
    indexBuilder = nullptr;
    delete index;
    index = nullptr;
}

void BamWriter::fail()
{
    // Copied while the handle still exists, since callers may look at the error after it is
    // deleted.
    lastError = handle->error();
    lastErrorText = handle->strerror();
}

void BamWriter::open(const char* p, variant::bam_header_t* h, int wh, int bi)
{
    abandon();
    writeHeader = wh;
    buildIndex = bi;
    header = h;
    openPath = p ? p : path;
    indexPath_.clear();
    indexData.entries.clear();
    indexData.entries.shrink_to_fit();
    delete indexData.partIndex;
    indexData.partIndex = nullptr;
    asyncBIData.clear();

    // Only an output with its own header gets a temporary name and an index file; a part is opened
    // by BAMImpl under its path.
    const bool standalone = wh && h;
    IOHandle* io = nullptr;
    if (openPath == "-") {
        io = new POSIXIOHandle(dup(1), true);
    } else if (standalone) {
        pending_ = std::make_unique<PendingOutput>();
        if (pending_->open(openPath) < 0) {
            // Saved first because the reset may change errno.
            int saved = errno;
            pending_.reset();
            throw InvalidArgument(formatError("Failed to open file %s, %s\n", openPath.c_str(), std::strerror(saved)));
        }
        io = new POSIXIOHandle(pending_->releaseFd(), true);
    }
    handle = io ? new BAMImpl(io, openPath) : new BAMImpl(openPath);
    char mode[16] = "w";
    if (compressionLevel >= 0)
        snprintf(mode, sizeof mode, "w%d", compressionLevel);
    handle->open(mode);
    if (!standalone)
        return;

    handle->setHeader(h);
    int r = handle->writeHeader();
    handle->setHeader(nullptr);
    if (r < 0)
        throw RuntimeError(formatError("Failed to write to %s: %s\n", handle->getPath().c_str(), handle->strerror()));
    if (!bi)
        return;
    // pending_ is null for standard output, so the test below looks at the path before it asks
    // pending_.
    auto named = options.find("output_index_file");
    // Beside standard output or a device there is no place for an index
    // unless one is named.
    if (named == options.end() && (openPath == "-" || !pending_->regular())) {
        // With this cleared, write collects no entries and doneBam skips the index steps.
        buildIndex = 0;
        return;
    }
    indexPath_ = named != options.end() ? named->second : openPath + ".bai";
    if (!checkBaiContigLengths(h))
        throw RuntimeError(formatError("Failed to create bam index, contig length out of range\n"));
    index = new BamIndex(indexPath_, "0");
    index->enabled = 1;
    index->n_ref = h->n_ref;
    indexBuilder = new BamIndexHelper(index, handle->tell(), true);
}

// An endOffset of 0 only hands over a batch; from 1 up it also closes a part's builder there. The
// output's own builder is left open, because doneBam finishes it.
void BamWriter::handEntries(int64_t endOffset)
{
    if (!buildIndex)
        return;
    BamIndexHelper* builder = indexBuilder;
    if (!builder) {
        if (!indexData.partIndex && !indexData.entries.empty()) {
            const BamIndexEntry& first = indexData.entries.front();
            // Rounds the first begin down to its 16384-base window: 100000 gives 98304, which is 6
            // * 16384.
            indexData.partIndex = new BamIndexHelper(first.tid, first.begin & ~16383);
        }
        builder = indexData.partIndex;
    }
    if (builder) {
        for (const BamIndexEntry& e : indexData.entries)
            if (builder->add(e.tid, e.begin, e.end, e.flag, (uint64_t)e.offset, nullptr) == -2)
                throw RuntimeError(formatError("Failed to add read to bam index\n"));
    }
    indexData.entries.clear();
    indexData.entries.shrink_to_fit();
    if (endOffset >= 1 && builder && builder == indexData.partIndex)
        builder->finish((uint64_t)endOffset, true);
}

int BamWriter::write(variant::bam1_t* b)
{
    if (!handle) {
        lastError = EBADF;
        lastErrorText = std::strerror(EBADF);
        return -1;
    }
    // This may end the current block, so the offset of the record is read only afterwards.
    handle->flushBlock((size_t)b->data_len + 36);
    if (buildIndex) {
        BamIndexEntry e{b->core.tid, b->core.pos, baiRecordEnd(b), b->core.flag, 0};
        if (handle->isAsync()) {
            // This offset is provisional: it holds until onBlock rebases it by the place where the
            // block really landed.
            e.offset = handle->voffset();
            asyncBIData.push_back(e);
        } else {
            e.offset = (int64_t)handle->tell();
            indexData.entries.push_back(e);
        }
    }
    if (handle->writeRecord(b) < 0) {
        fail();
        return -1;
    }
    // Entries are handed over here, not in the block callback, so a sort
    // error never unwinds through the compression stream.
    if (indexData.entries.size() >= kBatch)
        handEntries(0);
    return 0;
}

// Entries sit in write order with rising offsets, so the loop stops at the first one past this
// block. With provisional 700 and real 900, an entry at 500 becomes 700, while one at 800 waits
// for a later call. Neither queue is locked, so this must not overlap with write.
void BamWriter::onBlock(uint64_t user, int64_t provisional, int64_t real)
{
    BamWriter* w = reinterpret_cast<BamWriter*>(user);
    if (!w->buildIndex)
        return;
    while (!w->asyncBIData.empty() && w->asyncBIData.front().offset <= provisional) {
        BamIndexEntry e = w->asyncBIData.front();
        w->asyncBIData.pop_front();
        e.offset += real - provisional;
        w->indexData.entries.push_back(e);
    }
}

int64_t BamWriter::onBudget(uint64_t user, int64_t unused)
{
    return unused == 0 ? reinterpret_cast<BamWriter*>(user)->asyncPoolMem_ : 0;
}

// Reaches only a handle that is already open; open itself does not look at pool. A null pool also
// removes both callbacks.
void BamWriter::setThreadCoop(thread_coop* p)
{
    auto mem = options.find("async_pool_mem");
    asyncPoolMem_ = 0;
    if (mem != options.end()) {
        const char* text = mem->second.c_str();
        // The library rule keeps the leading blanks this option always took.
        int64_t v = 0;
        if (readWholeInteger(text, 0, INT64_MAX, v, NumberRule::kLibrary) != NumberText::kInRange)
            throw InvalidArgument(formatError("Invalid async_pool_mem %s\n", text));
        asyncPoolMem_ = v;
    }
    if (handle)
        handle->setAsync(p, p ? onBlock : nullptr, reinterpret_cast<uint64_t>(this), p ? onBudget : nullptr);
    pool = p;
    if (indexData.entries.size() >= kBatch)
        handEntries(0);
}

int BamWriter::doneBam()
{
    // A second call after success ends here, as the handle is gone.
    if (!handle)
        return 0;
    if (handle->flush() < 0) {
        fail();
        return -1;
    }
    // The tell waits for every pending block, so each entry is rebased.
    int64_t e = (int64_t)handle->tell();
    if (handle->close() < 0) {
        fail();
        return -1;
    }
    delete handle;
    handle = nullptr;
    if (!asyncBIData.empty())
        throw RuntimeError(formatError("Failed to write to %s: %s\n", openPath.c_str(), "index entries left unplaced"));
    try {
        handEntries(e);
        if (buildIndex && !writeHeader) {
            BamIndexData* data = new BamIndexData;
            data->entries.swap(indexData.entries);
            data->partIndex = indexData.partIndex;
            // Ownership has moved to data, so neither the destructor nor the next open may delete
            // the builder.
            indexData.partIndex = nullptr;
            delete writerData;
            writerData = data;
        } else if (buildIndex && indexBuilder) {
            mergeIndexData(indexBuilder, &indexData, 0);
            // The data end where the end-of-file block begins, as samtools
            // index records it.
            indexBuilder->finish((uint64_t)e & ~0xffffull, false);
            // Deleted before the commit so that the count of records without coordinates is in the
            // index when it is written.
            delete indexBuilder;
            indexBuilder = nullptr;
            index->commit();
            delete index;
            index = nullptr;
        }
        if (int err = commitAfterIndex(pending_, indexPath_))
            throw RuntimeError(formatError("Failed to write to %s: %s\n", openPath.c_str(), std::strerror(err)));
    } catch (...) {
        abandon();
        throw;
    }
    return 0;
}
