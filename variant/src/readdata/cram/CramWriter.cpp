/*
 * Turns records into a CRAM file or, when open is told to write no header, collects them as a
 * shard part that donePart leaves in writerData. In file mode place fills batch_, flush numbers
 * the batch and encodes it on one of eight lanes, inline or as a pool task, and writeReady puts
 * the results from encoded_ into the file in sequence order. Encoding threads share encoded_, the
 * file offset and the error flags under writeLock_. open must precede the writes, and doneBam
 * completes and commits the output; without it abandon discards what is pending.
 */
#include "readdata/cram/CramWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CramEncoder.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/cram/CramOutput_internal.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/cram/ParallelCramWriter.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reference/FAHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

namespace {

// Lanes of one output; the batches in flight, at most one per lane, are
// encoded on as many threads.
constexpr size_t kLanes = 8;
// A part's records are kept, or reach its file, in pieces of about this size.
constexpr size_t kPartBuffer = size_t(1) << 20;
// What the parts of the process keep in memory at most, until the ordered
// writer has encoded them; beyond it a part writes its file.
std::atomic<int64_t> partMemoryBound{int64_t(128) << 20};
std::atomic<int64_t> partMemory{0};

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A part that yields no byte this many times in a row before its recorded
// size is reached is truncated.
constexpr int kEmptyReads = 3;

// The widest value each integer key takes: counts start at 1, so that no
// container is cut per read and the codec never sees an empty slice.
struct IntegerRange {
    const char* key;
    int64_t lowest;
    int64_t highest;
};
constexpr IntegerRange kIntegerRanges[] = {
    {"verbose", 0, 10},
    {"reads_per_slice", 1, 1000000},
    {"slices_per_container", 1, 1000},
    {"bases_per_container", 1, (int64_t)1 << 40},
    {"embed_ref", 0, 2},
    {"no_ref", 0, 1},
    {"multi_ref_per_slice", -1, 1},
    {"compression_level", 0, 9},
};

}  // namespace

// An absent key yields fallback unchecked. A key without text counts as 1, so a bare "no_ref"
// switches it on; a key missing from the table, text that is no whole integer and a value out of
// range, such as 0 for "reads_per_slice", throw.
int64_t cramWriteInteger(const WriterOptions& options, const std::string& key, int64_t fallback)
{
    auto it = options.find(key);
    if (it == options.end())
        return fallback;
    const std::string& text = it->second;
    const IntegerRange* range = nullptr;
    for (const IntegerRange& r : kIntegerRanges)
        if (key == r.key)
            range = &r;
    int64_t v = 1;
    if (!text.empty() && readWholeInteger(text.c_str(), INT64_MIN, INT64_MAX, v) != NumberText::kInRange)
        range = nullptr;
    if (!range || v < range->lowest || v > range->highest)
        throw InvalidArgument(formatError("%s: Invalid %s value %s\n", "cram_write_options", key.c_str(), text.c_str()));
    return v;
}

// Returns 0 or an errno value. errno is cleared before the call so that a write of no bytes, which
// sets none, comes back as EIO instead of an older error.
int writeFully(int fd, const char* data, size_t n)
{
    while (n > 0) {
        errno = 0;
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return errno ? errno : EIO;
        data += w;
        n -= (size_t)w;
    }
    return 0;
}

// pread leaves the file position alone, so the offset is tracked here. Any bytes read reset the
// count of empty reads; the fourth empty one in a row gives EIO.
int readFullyAt(int fd, char* data, size_t n, int64_t offset)
{
    int empty = 0;
    while (n > 0) {
        const ssize_t r = ::pread(fd, data, n, (off_t)offset);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0) {
            if (++empty > kEmptyReads)
                return EIO;
            continue;
        }
        empty = 0;
        data += r;
        n -= (size_t)r;
        offset += r;
    }
    return 0;
}

WriterOptions cramCodecOptions(const WriterOptions& options)
{
    WriterOptions codec = options;
    codec.erase("bases_per_container");
    codec.erase("output_index_file");
    return codec;
}

// One batch on its way through the pool. The task holds a raw pointer to it, so a block must not
// be destroyed or reused until done is ready.
struct CramWriter::Block {
    CramBatch batch;
    CramLane* lane = nullptr;
    int64_t sequence = 0;
    std::future<void> done;
};

CramWriter::CramWriter(const std::string& p, FAHandle* reference, const WriterOptions& o)
    : ReadWriter(p, o), codecOptions_(cramCodecOptions(o)), batch_(std::make_unique<CramBatch>())
{
    baseLimit_ = cramWriteInteger(o, "bases_per_container", baseLimit_);
    multiRefPerSlice_ = (int32_t)cramWriteInteger(o, "multi_ref_per_slice", 0);
    auto named = o.find("output_index_file");
    haveIndexFile_ = named != o.end();
    if (haveIndexFile_)
        indexFile_ = named->second;
    if (reference)
        reference_ = new FAHandle(*reference);
}

CramWriter::~CramWriter()
{
    try {
        abandon();
    } catch (...) {
        // A destructor must not throw; the file is removed either way.
    }
    // abandon has waited for the tasks, so none still uses the lanes or the encoder. The lanes go
    // before the encoder that made them, and the reference cache before its handle.
    lanes_.clear();
    encoder_.reset();
    if (reference_) {
        releaseReferenceCache(reference_);
        delete reference_;
    }
}

void CramWriter::fail(int code, const std::string& text)
{
    lastError = code;
    lastErrorText = text;
}

int64_t CramWriter::setPartMemoryBound(int64_t bytes) { return partMemoryBound.exchange(bytes); }

std::string CramWriter::craiPath() const { return indexHelper_ ? indexHelper_->craiPath() : std::string(); }
std::string CramWriter::baiPath() const { return indexHelper_ ? indexHelper_->baiPath() : std::string(); }

// Returns once done is ready but does not take its result: the caller calls get(), which rethrows
// what the task threw. The caller must not hold writeLock_, which encodeBlock needs to finish.
void CramWriter::helpWait(std::future<void>& done)
{
    // The waiting thread runs queued pool tasks: with one worker, the
    // writer's own thread is the only one that can encode its containers.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (pool_)
            pool_->run(0);
        (void)done.wait_for(std::chrono::microseconds(200));
    }
}

void CramWriter::waitAll()
{
    for (auto& b : inFlight_) {
        // retire may already have taken the result of a failed block that is still in flight;
        // waiting on that invalid future would be undefined.
        if (!b->done.valid())
            continue;
        helpWait(b->done);
        try {
            b->done.get();
        } catch (...) {
            // Reported by the caller that abandons the output.
        }
    }
}

// Returns the writer to its closed state from any point. Waiting comes first because running tasks
// use the blocks, encoded_ and fd_, which are released next.
void CramWriter::abandon()
{
    waitAll();
    inFlight_.clear();
    encoded_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    opened_ = false;
    partStored_.clear();
    partInFile_ = false;
    pending_.reset();
    indexHelper_.reset();
    batch_->clear();
}

void CramWriter::open(const char* p, variant::bam_header_t* h, int wh, int bi)
{
    abandon();
    writeHeader = wh;
    buildIndex = bi;
    header_ = h;
    openPath = p ? p : path;
    partBuffer_.clear();
    partRecords_ = 0;
    fileOffset_ = 0;
    // No record has contig -2 (place accepts from -1), so the first one counts as a change.
    currentContig_ = -2;
    nextSequence_ = 0;
    nextToWrite_ = 0;
    writeError_ = 0;
    encodeFailed_ = false;
    lanes_.clear();

    encoder_ = CramEncoder::forOutput(baseName(path), h, reference_, codecOptions_);
    if (!wh && openPath != "-") {
        // A shard part: its file, a temporary of the run, is made when needed.
        partBuffer_.reserve(kPartBuffer + kPartBuffer / 16);
        opened_ = true;
        return;
    }
    if (openPath == "-") {
        // A duplicate, so closing fd_ leaves the process's standard output open.
        fd_ = dup(1);
    } else {
        pending_ = std::make_unique<PendingOutput>();
        if (pending_->open(openPath) == 0)
            fd_ = pending_->releaseFd();
    }
    if (fd_ < 0) {
        const int saved = errno;
        pending_.reset();
        throw InvalidArgument(formatError("Failed to open file %s, %s\n", openPath.c_str(), std::strerror(saved)));
    }
    opened_ = true;
    partInFile_ = !wh;
    if (!wh)
        return;
    const std::string& prefix = encoder_->prefix();
    if (int err = writeFully(fd_, prefix.data(), prefix.size())) {
        abandon();
        throw RuntimeError(formatError("Failed to write to %s: %s\n", openPath.c_str(), std::strerror(err)));
    }
    fileOffset_ = (int64_t)prefix.size();
    if (bi) {
        static const std::string kNone;
        // Beside standard output or a device there is no place for an index
        // unless one is named.
        const bool noPlace = openPath == "-" || (pending_ && !pending_->regular());
        const std::string* name = haveIndexFile_ ? &indexFile_ : noPlace ? &kNone : nullptr;
        try {
            indexHelper_ = std::make_unique<CramIndexHelper>(openPath, h ? h->n_ref : 0, name);
        } catch (...) {
            abandon();
            throw;
        }
    }
}

int CramWriter::write(variant::bam1_t* b) { return place(b, nullptr, nullptr); }

int CramWriter::writeStored(const uint8_t* data, const variant::bam1_t& view, const CramStoredRecords& owner)
{
    return place(&view, data, &owner);
}

int CramWriter::place(const variant::bam1_t* b, const uint8_t* stored, const CramStoredRecords* owner)
{
    if (!opened_) {
        fail(EBADF, std::strerror(EBADF));
        return -1;
    }
    // l_read_name counts the terminating NUL, so 1 means an empty name.
    if (b->core.l_read_name < 2) {
        fail(64, "output empty query name");
        return -1;
    }
    const int32_t contigs = header_ ? header_->n_ref : 0;
    if (b->core.tid < -1 || b->core.tid >= contigs || b->core.mtid < -1 || b->core.mtid >= contigs) {
        fail(EINVAL, "record contig out of range");
        return -1;
    }
    // A part meets the output's first contig long before its first encode.
    if (b->core.tid >= 0)
        encoder_->preload(b->core.tid);
    if (!writeHeader) {
        appendPartRecord(partBuffer_, b);
        ++partRecords_;
        return partBuffer_.size() >= kPartBuffer ? writePartBuffer(false) : 0;
    }
    // With multi_ref_per_slice at 0 a container holds one contig: tids 0, 0, 1 give two
    // containers. Other values let a container run across contigs.
    if (b->core.tid != currentContig_) {
        if (!multiRefPerSlice_ && endContainer() < 0)
            return -1;
        currentContig_ = b->core.tid;
    }
    if (stored)
        batch_->addStored(stored, *b, *owner);
    else
        batch_->add(b);
    // Tested after adding, so a container may pass the limit by its last record: with a limit of
    // 1000 and reads of 150 bases, the seventh closes it at 1050.
    if (batch_->openBases() >= baseLimit_ || (int64_t)batch_->openCount() >= encoder_->recordsPerContainer())
        return endContainer() < 0 ? -1 : 0;
    return 0;
}

int CramWriter::endContainer()
{
    const size_t records = batch_->openCount();
    const int64_t bases = batch_->openBases();
    batch_->endContainer();
    if (batch_->ends().size() >= CramEncoder::kContainersPerBatch || !encoder_->canContinue(records, bases))
        return flush();
    return 0;
}

// Writes one side of an encoded batch: the head, which completes an earlier batch of the same
// lane, or the rest. Called with writeLock_ held.
int CramWriter::writeEncoded(const EncodedContainers& out, bool head)
{
    const size_t from = head ? 0 : out.headBytes;
    const size_t to = head ? out.headBytes : out.bytes.size();
    if (int err = writeFully(fd_, out.bytes.data() + from, to - from))
        return err;
    const size_t first = head ? 0 : out.headEntries;
    const size_t last = head ? out.headEntries : out.entries.size();
    for (size_t i = first; i < last; ++i) {
        CraiEntry e = out.entries[i];
        // Entry offsets count from the start of out.bytes. With headBytes 300, an entry at 500 and
        // fileOffset_ 10000, the container lands at 10000 + 500 - 300 = 10200.
        e.containerOffset += fileOffset_ - (int64_t)from;
        if (indexHelper_)
            indexHelper_->add(e);
    }
    fileOffset_ += (int64_t)(to - from);
    return 0;
}

// With a pool, 0 means only that the batch was submitted; an encoding or write error surfaces in a
// later retire or in finishLanes.
int CramWriter::flush()
{
    static Timer* flushTimer = getTimer("CramWriter::flush");
    static Timer* encodeTimer = getTimer("cram::encode_container");
    if (batch_->empty())
        return 0;
    batch_->endContainer();
    TimerScope t(flushTimer);
    if (lanes_.empty())
        for (size_t i = 0; i < kLanes; ++i)
            lanes_.push_back(encoder_->newLane());
    // Batches 0, 8 and 16 share lane 0, and a lane can carry a container over to its next batch,
    // so they must be encoded in order and not at the same time.
    const int64_t sequence = nextSequence_++;
    CramLane* lane = lanes_[(size_t)sequence % kLanes].get();
    if (!pool_) {
        Encoded done;
        std::string error;
        {
            TimerScope e(encodeTimer);
            done.status = encoder_->encode(*batch_, done.out, error, *lane) ? 1 : -1;
        }
        batch_->clear();
        std::lock_guard<std::mutex> lock(writeLock_);
        encoded_[sequence] = std::move(done);
        writeReady();
        return check();
    }
    std::unique_ptr<Block> block;
    // Without a free block, and with the limit reached, the oldest one is waited for. As at most
    // eight consecutive batches are in flight, batch 8 cannot start before batch 0 has left lane
    // 0.
    if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
    } else if (inFlight_.size() < poolSize_) {
        block = std::make_unique<Block>();
    } else {
        // A failed block stays in flight until the writer is abandoned.
        const int r = retire(inFlight_.front().get());
        if (r < 0)
            return r;
        block = std::move(inFlight_.front());
        inFlight_.pop_front();
    }
    std::swap(block->batch, *batch_);
    batch_->clear();
    block->sequence = sequence;
    block->lane = lane;
    Block* raw = block.get();
    // The task may run before done is assigned, so encodeBlock must not touch it. Moving the
    // unique_ptr into inFlight_ leaves the block's address as it was.
    block->done = pool_->submit([this, raw] { encodeBlock(raw); });
    inFlight_.push_back(std::move(block));
    return 0;
}

// Encoding happens outside writeLock_, so lanes work in parallel; whichever task supplies the
// missing sequence number also writes the finished batches waiting behind it.
void CramWriter::encodeBlock(Block* b)
{
    static Timer* encodeTimer = getTimer("cram::encode_container");
    std::string error;
    Encoded done;
    {
        TimerScope e(encodeTimer);
        done.status = encoder_->encode(b->batch, done.out, error, *b->lane) ? 1 : -1;
    }
    b->batch.clear();
    std::lock_guard<std::mutex> lock(writeLock_);
    encoded_[b->sequence] = std::move(done);
    writeReady();
}

// The caller holds writeLock_. Batches are written in sequence order up to the first gap; after an
// error nothing more is written until the next open.
void CramWriter::writeReady()
{
    while (writeError_ == 0 && !encodeFailed_) {
        auto it = encoded_.find(nextToWrite_);
        if (it == encoded_.end())
            return;
        Encoded& e = it->second;
        if (e.status < 0) {
            encodeFailed_ = true;
            return;
        }
        // The body may have been written by an earlier call that then stopped to wait for the
        // head; the flag prevents a second copy.
        if (!e.bodyWritten) {
            if ((writeError_ = writeEncoded(e.out, false)))
                return;
            e.bodyWritten = true;
        }
        if (e.out.deferred) {
            // The batch's last container leaves with its lane's next batch.
            auto next = encoded_.find(nextToWrite_ + (int64_t)kLanes);
            // With batch 0 deferred, the file gets the body of 0, the head of 8, then the body of
            // 1. Until 8 is encoded, finished batches from 1 on wait in encoded_.
            if (next == encoded_.end())
                return;
            if (next->second.status < 0) {
                encodeFailed_ = true;
                return;
            }
            if ((writeError_ = writeEncoded(next->second.out, true)))
                return;
        }
        encoded_.erase(it);
        ++nextToWrite_;
    }
}

int CramWriter::check()
{
    if (encodeFailed_) {
        fail(512, "Failed to encode container");
        return -1;
    }
    if (writeError_) {
        fail(writeError_, std::strerror(writeError_));
        return -1;
    }
    return 0;
}

int CramWriter::retire(Block* b)
{
    helpWait(b->done);
    b->done.get();
    std::lock_guard<std::mutex> lock(writeLock_);
    return check();
}

int CramWriter::finishLanes()
{
    // The containers the lanes still hold, as heads of the batches that
    // would have followed; each lane encodes its own on the pool.
    auto finishLane = [this](size_t k) {
        // The lane's last batch.
        const int64_t last = nextSequence_ - 1 - (int64_t)(((uint64_t)(nextSequence_ - 1) + kLanes - k) % kLanes);
        // With 11 batches (0 to 10), lane 2 ended with 10 - (10 + 8 - 2) % 8 = 10 and lane 3 with
        // 10 - 7 = 3. With 3 batches, lane 5 gets 2 - 5 = -3: it had none.
        if (last < 0)
            return;
        Encoded done;
        std::string error;
        done.status = encoder_->finish(*lanes_[k], done.out, error) ? 1 : -1;
        std::lock_guard<std::mutex> lock(writeLock_);
        encoded_[last + (int64_t)kLanes] = std::move(done);
        writeReady();
    };
    if (nextSequence_ > 0 && pool_)
        runTasks(pool_, lanes_.size(), finishLane);
    else if (nextSequence_ > 0)
        for (size_t k = 0; k < lanes_.size(); ++k)
            finishLane(k);
    std::lock_guard<std::mutex> lock(writeLock_);
    writeReady();
    if (check() < 0)
        return -1;
    // The lanes' heads follow the last batch; their empty rest is passed.
    if (nextToWrite_ < nextSequence_) {
        fail(512, "Failed to encode container");
        return -1;
    }
    encoded_.clear();
    return 0;
}

// Waits for the blocks oldest first and keeps them for reuse. After a failure the rest are still
// waited for, without replacing the first error.
int CramWriter::drain()
{
    int r = 0;
    try {
        while (!inFlight_.empty()) {
            std::unique_ptr<Block> b = std::move(inFlight_.front());
            inFlight_.pop_front();
            if (r == 0) {
                r = retire(b.get());
            } else {
                helpWait(b->done);
                b->done.get();
            }
            free_.push_back(std::move(b));
        }
    } catch (...) {
        waitAll();
        inFlight_.clear();
        throw;
    }
    return r;
}

// Blocks of the old pool are finished before pool_ changes, as helpWait runs that pool's tasks.
// The limit becomes the thread count held within 1 to 8: 32 threads give 8.
void CramWriter::setThreadCoop(thread_coop* p)
{
    if (pool_ && drain() < 0)
        throw RuntimeError(formatError("Failed to write to %s: %s\n", openPath.c_str(), lastErrorText.c_str()));
    pool_ = p;
    poolSize_ = p ? std::min(kLanes, std::max<size_t>(1, p->threadCount())) : 0;
    free_.clear();
}

// Moves the collected records into partStored_ or to the part's file. Once the file is in use
// later pieces follow there, so the record order is the kept pieces, then the file.
int CramWriter::writePartBuffer(bool last)
{
    if (partBuffer_.empty())
        return 0;
    if (!partInFile_) {
        const int64_t size = (int64_t)partBuffer_.size();
        // Claiming first and testing the new total keeps parallel parts from taking the same room.
        // With a bound of 128 MiB and 127.5 in use, a 1 MiB piece goes to the file; the last piece
        // is kept regardless.
        if (partMemory.fetch_add(size) + size <= partMemoryBound || last) {
            auto* kept = new std::string(std::move(partBuffer_));
            // The deleter captures the size alone, since the piece may outlive this writer.
            partStored_.emplace_back(kept, [size](const std::string* done) {
                partMemory -= size;
                delete done;
            });
            partBuffer_ = std::string();
            if (!last)
                partBuffer_.reserve(kPartBuffer + kPartBuffer / 16);
            return 0;
        }
        partMemory -= size;
        fd_ = POSIXIOHandle::openMode(openPath.c_str(), "w");
        if (fd_ < 0) {
            const int err = errno ? errno : EIO;
            fail(err, std::strerror(err));
            return -1;
        }
        partInFile_ = true;
    }
    if (int err = writeFully(fd_, partBuffer_.data(), partBuffer_.size())) {
        fail(err, std::strerror(err));
        return -1;
    }
    partBuffer_.clear();
    return 0;
}

int CramWriter::donePart()
{
    const int r = writePartBuffer(true);
    const int fd = fd_;
    // Cleared before close so that a later abandon cannot close the same number again.
    fd_ = -1;
    opened_ = false;
    errno = 0;
    if (fd >= 0 && ::close(fd) != 0 && r == 0) {
        fail(errno ? errno : EIO, std::strerror(errno ? errno : EIO));
        return -1;
    }
    if (r < 0)
        return r;
    auto* data = new CramData;
    data->records = partRecords_;
    data->pool = pool_;
    data->stored = std::move(partStored_);
    partStored_.clear();
    data->inFile = partInFile_;
    delete writerData;
    writerData = data;
    return 0;
}

// A call on a closed writer returns 0. On -1 the output stays uncommitted, and what is still held
// is discarded by the next open or the destructor.
int CramWriter::doneBam()
{
    if (!opened_)
        return 0;
    if (!writeHeader)
        return donePart();
    int r = flush();
    if (pool_) {
        const int d = drain();
        r = r < 0 ? r : d;
    }
    if (r == 0)
        r = finishLanes();
    if (r < 0)
        return r;
    const std::string& eof = encoder_->eof();
    if (int err = writeFully(fd_, eof.data(), eof.size())) {
        fail(err, std::strerror(err));
        return -1;
    }
    const int fd = fd_;
    fd_ = -1;
    opened_ = false;
    errno = 0;
    if (::close(fd) != 0) {
        fail(errno ? errno : EIO, std::strerror(errno ? errno : EIO));
        pending_.reset();
        return -1;
    }
    // The index is written before the output is committed; when the commit fails, the index is
    // removed so that none is left without its file.
    try {
        if (indexHelper_)
            indexHelper_->write();
        const std::string first = !craiPath().empty() ? craiPath() : baiPath();
        if (int err = commitAfterIndex(pending_, first)) {
            if (indexHelper_)
                indexHelper_->remove();
            throw RuntimeError(formatError("Failed to write to %s: %s\n", openPath.c_str(), std::strerror(err)));
        }
    } catch (...) {
        abandon();
        throw;
    }
    return 0;
}

namespace {

ReadWriter* makeCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options)
{
    return new CramWriter(path, reference, options);
}

ParallelReadWriter* makeParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options)
{
    return new ParallelCramWriter(path, reference, options);
}

// The comma expression gives the static an initialiser whose side effect registers both factories
// during static initialisation.
const bool registered = (registerCramWriters(makeCramWriter, makeParallelCramWriter), true);

}  // namespace
