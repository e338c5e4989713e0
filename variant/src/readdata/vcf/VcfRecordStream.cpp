/*
 * Turns sorted VCF text into ordered records in three layers. A FetchState cuts one file range
 * into lines, parses them into an arena and exposes one current record. The aggregate keeps such
 * states in a heap, copies the top record out and moves that state on. The asynchronous stream
 * runs the aggregate on a reader thread; its buffers circle between a free and a filled queue, and
 * a null in either queue means stop. A state has to be filled before it enters the heap, because
 * the comparison reads its current record.
 */
#include "readdata/vcf/VcfRecordStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VcfSort_internal.h"

namespace {

// What one record costs in a buffer beside its text.
constexpr int64_t kRecordOverhead = 24;

// POS as strtol reads it, saturated to the 32-bit range the order compares.
int32_t readPos(const char* text)
{
    // strtol stops at the tab after POS and gives 0 for text without digits. A POS of 3000000000
    // becomes 2147483647.
    long v = std::strtol(text, nullptr, 10);
    return (int32_t)std::clamp<long>(v, INT32_MIN, INT32_MAX);
}

// Copies rec into out (allocated when null) with a text of its own.
void copyRecord(VcfLineRecord*& out, const VcfLineRecord& rec)
{
    char* text = static_cast<char*>(std::malloc((size_t)rec.length + 1));
    if (!text)
        throw std::bad_alloc();
    // The extra byte is the NUL, which the strcmp in vcfRecordLess needs.
    std::memcpy(text, rec.line, (size_t)rec.length + 1);
    if (!out)
        out = new VcfLineRecord;
    // The old text goes only after the new one is allocated. The assignment below copies a
    // borrowed line pointer, which must be replaced by text at once, or two records would hold the
    // same text.
    std::free(out->line);
    *out = rec;
    out->line = text;
}

void freeRecord(VcfLineRecord* rec)
{
    if (!rec)
        return;
    std::free(rec->line);
    delete rec;
}

// Heap order of batch states, smallest record on top.
bool handleAfter(const VcfHandle::iterator& a, const VcfHandle::iterator& b)
{
    return vcfRecordLess(*b->current, *a->current);
}

} // namespace

uint32_t vcfMaxLen()
{
    static const uint32_t size = sizeFromEnv("VCF_MAX_LEN", 1048576);
    return size;
}

// ---- records ----

VcfContigIndex::VcfContigIndex(const std::vector<Contig>& contigs)
{
    map_.reserve(contigs.size());
    for (size_t i = 0; i < contigs.size(); ++i)
        map_[contigs[i].name] = (int32_t)i;
}

int32_t VcfContigIndex::find(std::string_view name) const
{
    auto it = map_.find(name);
    return it == map_.end() ? -1 : it->second;
}

int VcfLineRecord::parse(VcfLineRecord& rec, const VcfContigIndex& contigs, char* line, int32_t length)
{
    const char* end = line + length;
    const char* chromEnd = static_cast<const char*>(std::memchr(line, '\t', (size_t)length));
    if (!chromEnd)
        return -1;
    // The contig is looked up before the other tabs are checked, so a truncated line of an
    // unlisted contig gives 0, not -1.
    int32_t contig = contigs.find(std::string_view(line, (size_t)(chromEnd - line)));
    if (contig < 0)
        return 0;
    const char* posEnd = static_cast<const char*>(std::memchr(chromEnd + 1, '\t', (size_t)(end - chromEnd - 1)));
    if (!posEnd)
        return -1;
    const char* idEnd = static_cast<const char*>(std::memchr(posEnd + 1, '\t', (size_t)(end - posEnd - 1)));
    if (!idEnd)
        return -1;
    const char* ref = idEnd + 1;
    const char* refEnd = ref;
    // REF may also end at the newline, so a line of four columns is accepted. "chr1 100 rs1 ACG
    // A", tab-separated, gives a refLength of 3.
    while (refEnd < end && *refEnd != '\t' && *refEnd != '\n')
        ++refEnd;
    // Nothing is written to rec before this point, so a result of 0 or -1 leaves it as it was.
    rec.contig = contig;
    rec.pos = readPos(chromEnd + 1);
    rec.length = length;
    rec.refLength = (int32_t)(refEnd - ref);
    rec.line = line;
    return 1;
}

bool vcfRecordLess(const VcfLineRecord& a, const VcfLineRecord& b)
{
    if (a.contig != b.contig)
        return a.contig < b.contig;
    if (a.pos != b.pos)
        return a.pos < b.pos;
    // Two records tie only when their texts are equal, so the order of the inputs does not show in
    // a merged output.
    return std::strcmp(a.line, b.line) < 0;
}

// ---- one input range ----

VcfHandle::VcfHandle(const std::string& t, const std::vector<Contig>& list, const std::string& p,
                     std::shared_ptr<const VcfContigIndex> index)
    : tag(t), contigs(&list), contigIndex(index ? std::move(index) : std::make_shared<VcfContigIndex>(list)), path(p)
{
    stream.reset(IOHandle::createGz(p.c_str(), "r"));
    if (!stream)
        throw RuntimeError(formatError("%s: Cannot not open file %s, %s", tag.c_str(), path.c_str(), strerror(errno)));
}

// The range is not copied: rangeBegin and rangeEnd keep their initial values until setRange is
// called on the clone.
VcfHandle::VcfHandle(const VcfHandle& from, IOHandle* s)
    : tag(from.tag), contigs(from.contigs), contigIndex(from.contigIndex), stream(s), path(from.path)
{
}

VcfHandle::~VcfHandle() = default;

std::unique_ptr<VcfHandle> VcfHandle::clone() const
{
    IOHandle* s = stream->clone();
    if (!s)
        throw RuntimeError(formatError("%s: Cannot not open file %s, %s", tag.c_str(), path.c_str(),
                                       stream->strerror()));
    return std::unique_ptr<VcfHandle>(new VcfHandle(*this, s));
}

void VcfHandle::setRange(int64_t begin, int64_t end)
{
    rangeBegin = begin;
    rangeEnd = end;
    // A fresh stream is already at 0: pipes can be read whole.
    if (stream->seek(0, SEEK_CUR) == begin)
        return;
    if (stream->seek(begin, SEEK_SET) < 0)
        throw RuntimeError(formatError("%s: %s", tag.c_str(), stream->strerror()));
}

bool VcfHandle::atEnd()
{
    // Tested before each read, so with a range end of 500 a line starting at 480 is still read
    // whole. Nothing skips ahead to a line start, so a range has to begin on one.
    return rangeEnd > 0 && stream->seek(0, SEEK_CUR) >= rangeEnd;
}

VcfHandle::FetchState::FetchState(VcfHandle* h) : handle(h) {}

VcfHandle::FetchState::~FetchState() = default;

void VcfHandle::FetchState::corrupted() const
{
    throw RuntimeError(formatError("%s: %s is corrupted", handle->tag.c_str(), handle->path.c_str()));
}

// Parses the line in line_ (length bytes with its newline) into the arena.
void VcfHandle::FetchState::take(int32_t length)
{
    char* text = arena_.get() + arenaUsed_;
    // The record must point into the arena, because the next read overwrites line_.
    std::memcpy(text, line_.get(), (size_t)length + 1);
    VcfLineRecord rec;
    int rc = VcfLineRecord::parse(rec, *handle->contigIndex, text, length);
    if (rc < 0)
        corrupted();
    // arenaUsed_ has not moved yet, so the next line takes over this space.
    if (rc == 0)
        return;
    // An unsorted input would break the merge order and the output's index.
    if (rec.contig < lastContig_ || (rec.contig == lastContig_ && rec.pos < lastPos_))
        throw RuntimeError(formatError("%s: %s is not sorted", handle->tag.c_str(), handle->path.c_str()));
    // Both values outlive the batch, so the order is checked across batches too. Lines of one POS
    // are not compared by text and keep their order within this input.
    lastContig_ = rec.contig;
    lastPos_ = rec.pos;
    arenaUsed_ += (size_t)length + 1;
    batch_.push_back(rec);
}

bool VcfHandle::FetchState::fill()
{
    const size_t size = vcfMaxLen();
    if (!arena_) {
        arena_.reset(new char[size]);
        line_.reset(new char[size]);
    }
    // This ends the life of the previous batch: its records and their text are about to be
    // overwritten, so a caller that needs them longer must have copied them.
    batch_.clear();
    next_ = 0;
    arenaUsed_ = 0;
    current = nullptr;
    // The line that did not fit last time is still in line_ and comes before anything read now. It
    // fits, as the arena is empty.
    if (pending_ > 0) {
        take(pending_);
        pending_ = 0;
    }
    IOHandle* in = handle->stream.get();
    char* line = line_.get();
    bool skipping = false; // inside a '#' line longer than the buffer
    while (!handle->atEnd()) {
        ssize_t got = in->read_until(line, size - 1, '\n');
        if (got <= 0)
            break;
        bool whole = line[got - 1] == '\n';
        // A long '#' line arrives in pieces and only the first starts with '#'; skipping carries
        // on until the piece that ends in a newline.
        if (skipping || line[0] == '#') {
            skipping = !whole;
            continue;
        }
        if (!whole) {
            // A full buffer without a newline means the line is too long. A shorter read leaves
            // room for the newline and NUL added below.
            if ((size_t)got == size - 1)
                corrupted();
            // The last line of a file without its newline: one is added, so it
            // cannot run into the next record of the output.
            line[got++] = '\n';
        }
        line[got] = 0;
        // The NUL counts as well: with 76 bytes left, a line of 75 fits and one of 76 waits for
        // the next batch.
        if ((size_t)got + 1 > size - arenaUsed_) {
            pending_ = (int32_t)got;
            break;
        }
        take((int32_t)got);
    }
    // The loop ends the same way at the end of the file and on a failed read; only this test tells
    // them apart.
    if (in->error())
        throw RuntimeError(formatError("%s: %s", handle->tag.c_str(), in->strerror()));
    // An empty batch has used no arena space, so no line can be pending and the range is really
    // finished.
    if (batch_.empty())
        return false;
    current = &batch_[0];
    next_ = 1;
    return true;
}

bool VcfHandle::FetchState::next()
{
    if (next_ < batch_.size()) {
        current = &batch_[next_++];
        return true;
    }
    return fill();
}

void VcfHandle::FetchState::advance()
{
    if (next())
        return;
    arena_.reset();
    line_.reset();
    batch_ = std::vector<VcfLineRecord>();
    handle = nullptr;
    // advanceHeapTop drops a state from the heap when it finds current null.
    current = nullptr;
}

// ---- streams ----

VcfRecordStream::~VcfRecordStream() = default;

VcfRecordStream::FetchState::~FetchState() { freeRecord(current); }

void VcfRecordStream::FetchState::release()
{
    freeRecord(current);
    current = nullptr;
    stream = nullptr;
}

bool VcfRecordStream::FetchState::fetch() { return stream->next(current) == 1; }

void VcfRecordStream::FetchState::advance()
{
    if (!fetch())
        release();
}

bool vcf_record_stream_iterator_cmp::operator()(const VcfRecordStream::iterator& a,
                                                const VcfRecordStream::iterator& b) const
{
    return vcfRecordLess(*b->current, *a->current);
}

AggregateVcfRecordStream::~AggregateVcfRecordStream() = default;

void AggregateVcfRecordStream::add(VcfHandle::iterator state)
{
    heap_.push_back(std::move(state));
    std::push_heap(heap_.begin(), heap_.end(), handleAfter);
}

int AggregateVcfRecordStream::next(VcfLineRecord*& out)
{
    if (heap_.empty())
        return 0;
    // The copy has to come before the heap advances, since advancing may refill the arena that
    // holds this text.
    copyRecord(out, *heap_.front()->current);
    advanceHeapTop(heap_, handleAfter);
    return 1;
}

// ---- the reader thread ----

class AsyncAggregateVcfRecordStream::RecordBuffer {
public:
    static constexpr int32_t kCapacity = 5120;
    static constexpr int64_t kByteBudget = 20971520;

    RecordBuffer() : slots(new VcfLineRecord[kCapacity]) {}
    virtual ~RecordBuffer()
    {
        // Every slot is visited, not just the first count: slots already read hold text swapped in
        // by the consumer, and VcfLineRecord frees nothing itself.
        for (int32_t i = 0; i < kCapacity; ++i)
            std::free(slots[i].line);
    }

    int32_t count = 0;
    int32_t next = 0;
    int64_t bytes = 0;
    std::unique_ptr<VcfLineRecord[]> slots;
};

AsyncAggregateVcfRecordStream::AsyncAggregateVcfRecordStream(std::unique_ptr<AggregateVcfRecordStream> source)
    : source_(std::move(source))
{
    try {
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<RecordBuffer> b(new RecordBuffer);
            (void)free_.push(b.release());
        }
        reader_ = std::thread(&AsyncAggregateVcfRecordStream::readerMain, this);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the buffers are freed here.
        // The null goes in first because drain pops until it meets one.
        free_.push(nullptr);
        drain(free_);
        throw;
    }
}

AsyncAggregateVcfRecordStream::~AsyncAggregateVcfRecordStream()
{
    free_.push(nullptr);
    // The join comes before draining, so that the reader no longer holds a buffer or uses source_.
    if (reader_.joinable())
        reader_.join();
    filled_.push(nullptr);
    drain(free_);
    drain(filled_);
    // The buffer being consumed is in neither queue.
    delete current_;
}

void AsyncAggregateVcfRecordStream::drain(RecordBufferQueue& queue)
{
    while (RecordBuffer* b = queue.pop())
        delete b;
}

void AsyncAggregateVcfRecordStream::readerMain()
{
    try {
        for (;;) {
            std::unique_ptr<RecordBuffer> b(free_.pop());
            if (!b)
                break;
            b->count = 0;
            b->next = 0;
            b->bytes = 0;
            bool end = false;
            // Both limits are tested before a record is added, so the bytes may run over by one
            // record. Records of 4072 bytes reach both together: 5120 * (4072 + 24) = 20971520.
            while (b->bytes < RecordBuffer::kByteBudget && b->count < RecordBuffer::kCapacity) {
                VcfLineRecord* slot = &b->slots[b->count];
                if (!source_->next(slot)) {
                    end = true;
                    break;
                }
                ++b->count;
                b->bytes += slot->length + kRecordOverhead;
            }
            // Ownership passes only when the push succeeds; otherwise b still deletes the buffer.
            if (filled_.push(b.get()))
                b.release();
            // The last buffer may be empty, for example after exactly 5120 records. The consumer
            // then recycles it and meets the null.
            if (end)
                break;
        }
    } catch (...) {
        // Stored before the null is pushed, because next looks at error_ only once it has popped
        // that null. Records of the unfinished buffer are dropped.
        error_ = std::current_exception();
    }
    filled_.push(nullptr);
}

int AsyncAggregateVcfRecordStream::next(VcfLineRecord*& out)
{
    for (;;) {
        if (!current_) {
            current_ = filled_.pop();
            if (!current_) {
                if (error_)
                    std::rethrow_exception(error_);
                return 0;
            }
        }
        if (current_->next < current_->count) {
            if (!out)
                out = new VcfLineRecord;
            std::swap(*out, current_->slots[current_->next++]);
            return 1;
        }
        if (!free_.push(current_))
            delete current_;
        current_ = nullptr;
    }
}
