/*
 * Supplies records from single files and from merges of ordered streams. A merge keeps one cursor
 * per input, each holding that input's next record, in a heap whose front is the record to
 * deliver. Each call of next takes the front cursor out, swaps its record with the caller's,
 * refills it from its input and puts it back. The comparators answer whether a record comes after
 * another, because the standard heap functions keep the greatest element in front.
 */
#include "readdata/streams/ReadStream.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadFileHeader.h"

#include <algorithm>
#include <cstring>
#include <utility>

using variant::bam1_t;

// ---- cursors ----

ReadStream::~ReadStream() = default;

ReadStream::FetchState::~FetchState() { variant::bam1_destroy(rec); }

void ReadStream::FetchState::release()
{
    variant::bam1_destroy(rec);
    rec = nullptr;
    stream = nullptr;
}

bool ReadStream::FetchState::fetch()
{
    if (!stream)
        return false;
    // After a merge's swap rec is the record the caller handed back, so its buffer is used again
    // for this read.
    return stream->next(rec, src);
}

void ReadStream::FetchState::advance()
{
    // An exhausted cursor has a null stream, so advancing it again does nothing.
    if (stream && !fetch())
        release();
}

// ---- comparators ----

BamLess::~BamLess() = default;

bool BamCoordLess::operator()(const bam1_t* a, const bam1_t* b) const
{
    // Zero makes both directions false, and the merge then decides by source.
    return variant::bam1_compare(a, b, 2, false) > 0;
}

bool BamQnameLess::operator()(const bam1_t* a, const bam1_t* b) const
{
    int r = std::strcmp(variant::bam1_qname(a), variant::bam1_qname(b));
    if (r != 0)
        return r > 0;
    // For one name, a with 0x40 and b with 0x80 gives true, so the 0x80 record leaves first.
    // Neither bit set gives 0, the lowest value, which leaves last.
    return (a->core.flag & 0xC0) < (b->core.flag & 0xC0);
}

bool bam_qname_less(const bam1_t* a, const bam1_t* b)
{
    int r = std::strcmp(variant::bam1_qname(a), variant::bam1_qname(b));
    if (r != 0)
        return r < 0;
    return (a->core.flag & 0x40) != 0;
}

// Two bytes without a closing NUL, so tag_ cannot be used as a C string.
BamTagLess::BamTagLess(const char tag[2]) { std::memcpy(tag_, tag, 2); }

namespace {

// The value bytes of a tag as text: bounded by the record, since a numeric
// value need not hold a NUL. Length of the text up to its NUL or the end.
size_t tagValueLength(const bam1_t* b, const uint8_t* value)
{
    const uint8_t* end = b->data + b->data_len;
    if (value >= end)
        return 0;
    const void* nul = std::memchr(value, 0, (size_t)(end - value));
    return nul ? (size_t)((const uint8_t*)nul - value) : (size_t)(end - value);
}

}  // namespace

bool BamTagLess::operator()(const bam1_t* a, const bam1_t* b) const
{
    const uint8_t* ta = variant::bam1_aux_find(a, tag_);
    const uint8_t* tb = variant::bam1_aux_find(b, tag_);
    if (!ta || !tb)
        return ta && !tb;
    size_t la = tagValueLength(a, ta + 1), lb = tagValueLength(b, tb + 1);
    int r = std::memcmp(ta + 1, tb + 1, std::min(la, lb));
    // When the shorter value is a prefix of the longer one, length decides: "AB" against "ABC"
    // gives -1, so "AB" comes first.
    if (r == 0 && la != lb)
        r = la < lb ? -1 : 1;
    if (r != 0)
        return r > 0;
    return !bam_qname_less(a, b);
}

// ---- one file ----

int BamStream::readHeader() { return handle->readHeader(); }

variant::bam_header_t* BamStream::header() { return handle->getHeader(); }

bool BamStream::next(bam1_t*& b)
{
    int r = handle->bam_read1(b);
    // A negative result is a read error and zero the regular end of the data; the two must stay
    // apart, or a damaged file would look like a short one.
    if (r < 0)
        throw RuntimeError(formatError("Failed to read %s: %s off %ld\n", handle->getPath().c_str(),
                                       handle->strerror(), (long)handle->tell()));
    if (r == 0)
        return false;
    variant::bam1_remove_pg(b);
    return true;
}

bool BamStream::next(bam1_t*& b, int32_t& source)
{
    source = id;
    return next(b);
}

// ---- merge ----

template <class bam_less>
AggregateReadStream<bam_less>::AggregateReadStream(ReadFileHeader* header, const std::vector<ReadStream*>& inputs,
                                                   int32_t borrowedInputs, bam_less comparator)
    : mergedHeader(header), streams(inputs), borrowed(borrowedInputs), less(std::move(comparator))
{
    states.reserve(inputs.size());
    for (ReadStream* input : inputs) {
        FetchState* s = new FetchState(input);
        states.push_back(s);
        // An input without a first record leaves its cursor with a null rec, which keeps it out of
        // the heap built below.
        if (!input || !s->fetch())
            s->release();
        variant::bam_header_t* raw = input ? input->header() : nullptr;
        // An input that is itself a merge returns a null header and is not counted, so its records
        // are not renumbered a second time.
        if (raw && header && (size_t)raw->n_ref != header->contigs.size())
            ++remapInputs;
    }
    for (FetchState* s : states)
        if (s->rec)
            push(s);
}

template <class bam_less>
AggregateReadStream<bam_less>::~AggregateReadStream()
{
    if (!borrowed)
        for (ReadStream* s : streams)
            delete s;
    for (FetchState* s : states)
        delete s;
}

template <class bam_less>
void AggregateReadStream<bam_less>::close()
{
    for (ReadStream* s : streams)
        if (s)
            s->close();
}

namespace {

// Heap order over cursors: true when a leaves after b.
template <class bam_less>
struct LaterCursor {
    const bam_less* less;
    bool operator()(const ReadStream::FetchState* a, const ReadStream::FetchState* b) const
    {
        // Orders cursors without a record last. The merge pushes only cursors that hold one, so
        // this guards the dereferences below.
        if (!a->rec || !b->rec)
            return !a->rec && b->rec;
        if ((*less)(a->rec, b->rec))
            return true;
        if ((*less)(b->rec, a->rec))
            return false;
        // Reached when neither record comes after the other; source 2 leaves before source 5.
        return a->src > b->src;
    }
};

}  // namespace

template <class bam_less>
void AggregateReadStream<bam_less>::push(FetchState* s)
{
    // push_heap expects the new element at the back and the rest already a heap under this same
    // comparator; pop must use it too.
    heap.push_back(s);
    std::push_heap(heap.begin(), heap.end(), LaterCursor<bam_less>{&less});
}

template <class bam_less>
ReadStream::FetchState* AggregateReadStream<bam_less>::pop()
{
    // Moves the front cursor to the back, where it can be removed without disturbing the remaining
    // heap.
    std::pop_heap(heap.begin(), heap.end(), LaterCursor<bam_less>{&less});
    FetchState* s = heap.back();
    heap.pop_back();
    return s;
}

template <class bam_less>
bool AggregateReadStream<bam_less>::next(bam1_t*& b)
{
    int32_t source;
    return next(b, source);
}

template <class bam_less>
bool AggregateReadStream<bam_less>::next(bam1_t*& b, int32_t& source)
{
    if (heap.empty())
        return false;
    if (!b) {
        b = variant::bam1_init();
        if (!b)
            throw std::bad_alloc();
    }
    // Out of the heap before the swap: the heap order reads the record.
    FetchState* top = pop();
    // Taken before advance, which overwrites src with that of the following record.
    source = top->src;
    std::swap(*b, *top->rec);
    // One differing input is enough to send every record through remapTids, which gets the source
    // to tell the inputs apart.
    if (remapInputs != 0)
        mergedHeader->remapTids(b, source);
    // Refills into what was the caller's record before the swap. An exhausted cursor loses its rec
    // and is not pushed again, so the heap shrinks until next returns false.
    top->advance();
    if (top->rec)
        push(top);
    return true;
}

template <class bam_less>
int AggregateReadStream<bam_less>::topSource()
{
    // Reads nothing from the inputs, since the front cursor already holds its record.
    return heap.empty() ? -2 : heap.front()->src;
}

// The member bodies live in this file, so a merge with another comparator needs its own
// instantiation here.
template class AggregateReadStream<BamCoordLess>;
template class AggregateReadStream<BamQnameLess>;
template class AggregateReadStream<BamTagLess>;
