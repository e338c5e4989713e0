/*
 * Keeps the reads of one contig in a list sorted by start and slides a window from start to filled
 * over it. setContig chooses the contig; advance moves start and calls fill, which draws raw
 * records from one cursor per input, merges them through a heap and passes each to addRecord to be
 * filtered, renumbered and inserted. fetch lends out pointers to cached reads and also deletes the
 * expired ones, so a pointer must not outlive the fetch that follows its read's expiry.
 * fetchUnmapped shares the cursors and addRecord but ignores the window.
 */
#include "readdata/reads/ReadCache.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

using variant::bam1_t;

namespace {

// The value is parsed as a decimal number; text without leading digits gives 0, while fallback
// applies only when the variable is unset.
uint32_t envSetting(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    return v ? (uint32_t)std::strtol(v, nullptr, 10) : fallback;
}

// Read once at program start.
const uint32_t kMinFillSize = envSetting("MIN_FILL_SIZE", 0);
// advance keeps reading from filled while the new start lies less than this many bases beyond it,
// and otherwise begins loading at the new start.
const uint32_t kMinSkipDist = envSetting("MIN_SKIP_DIST", 8192);

// Min-heap entry of the merge: the input whose current record comes first.
struct HeapLess {
    const std::vector<std::unique_ptr<BAMHandle::FetchState>>* states;
    // Orders so that std heap functions keep the smallest record on top.
    bool operator()(int32_t a, int32_t b) const
    {
        int c = variant::bam1_core_compare((*states)[(size_t)a]->cur, (*states)[(size_t)b]->cur, true);
        if (c != 0)
            return c > 0;
        // Equal records go to the lower input index, so the merged order does not depend on how
        // the heap happens to be laid out.
        return a > b;
    }
};

// A record without CIGAR operations counts as one base long, in line with effectiveEnd; otherwise
// fill would skip such a record lying exactly at start.
uint32_t recordEnd(const bam1_t* b)
{
    return b->core.n_cigar_op == 0 ? (uint32_t)b->core.pos + 1 : variant::bam1_calc_end(b);
}

// Zero-length alignments cover one base, so that a window holding their
// position returns them.
Locus effectiveEnd(const Read* r) { return r->end == r->pos ? r->pos + 1 : r->end; }

}  // namespace

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*> mods)
    : modifiers(std::move(mods))
{
    // The destructor does not run when a constructor throws, so whatever is already owned is freed
    // here, including the modifiers handed in by the caller.
    try {
        header = new ReadFileHeader(inputs, &modifiers);
        for (ReadHeaderModifier* m : modifiers)
            if (RawReadFilter* t = m->createReadTransform())
                rawFilters.push_back(t);
        openFetchStates();
    } catch (...) {
        delete header;
        header = nullptr;
        for (RawReadFilter* f : rawFilters)
            delete f;
        for (ReadHeaderModifier* m : modifiers)
            delete m;
        throw;
    }
}

ReadCache::~ReadCache()
{
    // The order matters: deleteAll compares reads with filled and reaches the handles' counters
    // through input(), so it runs before filled is reset and before any handle or the header goes
    // away.
    deleteAll(true);
    start = filled = 0;
    fetchStates.clear();
    for (BAMHandle* h : ownHandles)
        delete h;
    for (ReadFilter* f : filters)
        delete f;
    for (RawReadFilter* f : rawFilters)
        delete f;
    for (ReadHeaderModifier* m : modifiers)
        delete m;
    if (!isClone)
        delete header;
}

BAMHandle* ReadCache::input(size_t i) const { return isClone ? ownHandles[i] : header->handles[i]; }

void ReadCache::openFetchStates()
{
    tid = -1;
    fetchStates.clear();
    size_t n = isClone ? ownHandles.size() : header->handles.size();
    for (size_t i = 0; i < n; ++i) {
        fetchStates.emplace_back(input(i)->newFetchState());
        fetchStates.back()->mappedOnly = mappedOnly;
    }
}

void ReadCache::takeMappedOnly()
{
    mappedOnly = true;
    for (auto& fs : fetchStates)
        fs->mappedOnly = true;
}

ReadCache* ReadCache::clone(FAHandle* reference)
{
    // With isClone set before anything can throw, a failure below runs the destructor, which frees
    // the filters and handles cloned so far but spares the shared header. That header belongs to
    // the original cache, which must therefore outlive its clones. mappedOnly and floorHint are
    // not copied.
    std::unique_ptr<ReadCache> c(new ReadCache());
    c->header = header;
    c->isClone = true;
    for (ReadFilter* f : filters)
        c->filters.push_back(f->clone(reference));
    for (RawReadFilter* f : rawFilters)
        c->rawFilters.push_back(f->clone());
    for (BAMHandle* h : header->handles) {
        BAMHandle* own = h->clone();
        if (!own)
            throw RuntimeError(formatError("Failed to re-open %s: %s\n", h->getPath().c_str(), "no stream"));
        // The shared raw header lets the reader reject out-of-range targets.
        own->setHeader(h->getHeader());
        c->ownHandles.push_back(own);
    }
    c->openFetchStates();
    return c.release();
}

void ReadCache::addRawReadFilter(RawReadFilter* filter) { rawFilters.push_back(filter); }

void ReadCache::setReadFilters(std::vector<ReadFilter*>& given)
{
    for (ReadFilter* f : filters)
        delete f;
    filters.clear();
    filters.swap(given);
}

// With countDropped, reads starting at or after filled are added to their input's dropped count,
// so callers run this before they reset filled.
void ReadCache::deleteAll(bool countDropped)
{
    for (Read* r : reads) {
        if (countDropped && r->pos >= filled)
            ++input((size_t)r->inputIndex)->stats().dropped;
        delete r;
    }
    reads.clear();
    lentEnd = 0;
}

// Without this, a stage whose engines never fetch would keep every read of
// the contig: only a fetch deletes expired reads. Reads at or after lentEnd
// were never handed out, so no stage can still be using them.
void ReadCache::dropUnlentBehindStart()
{
    // Reads not yet lent start at or after lentEnd; if that is not below start, none of them can
    // have expired.
    if (lentEnd >= start)
        return;
    auto first = std::lower_bound(reads.begin(), reads.end(), lentEnd,
                                  [](const Read* r, Locus p) { return r->pos < p; });
    auto w = first, i = first;
    // With lentEnd 300 and start 500, a read over 350-450 is deleted and one over 350-600 is kept,
    // moved down over the gap. A read over 290-400 may be in use and waits for the next fetch.
    for (; i != reads.end() && (*i)->pos < start; ++i) {
        if (effectiveEnd(*i) <= start)
            delete *i;
        else
            *w++ = *i;
    }
    reads.erase(w, i);
}

const Contig* ReadCache::setContig(const char* name)
{
    int32_t k = header->getTid(name);
    if (k < 0) {
        deleteAll(true);
        tid = -1;
        start = filled = 0;
        return nullptr;
    }
    // Choosing the current contig again keeps the window and its reads.
    if (k != tid) {
        deleteAll(true);
        tid = k;
        start = filled = 0;
    }
    return &header->contigs[(size_t)tid];
}

void ReadCache::advance(Locus newStart, Locus end)
{
    // Moving back needs a reload, because reads that ended before the old start may already have
    // been deleted or never loaded.
    if (newStart < start) {
        deleteAll(true);
        start = newStart;
        filled = 0;
        if (end == 0)
            return;
        Locus to = std::max(end, kMinFillSize);
        fill(newStart, to, 0);
        filled = to;
        return;
    }
    // start moves first because both the expiry test and the skipping in fill compare against it.
    start = newStart;
    dropUnlentBehindStart();
    if (filled >= end)
        return;
    Locus to = std::max(end, filled + kMinFillSize);
    // With filled at 10000 and the default distance, a new start of 18000 continues from 10000,
    // while 20000 jumps there directly.
    Locus from = filled != 0 && filled + kMinSkipDist > newStart ? filled : newStart;
    fill(from, to, filled);
    filled = to;
}

void ReadCache::fill(Locus from, Locus to, Locus previousEnd)
{
    if (tid < 0)
        return;
    std::vector<int32_t> heap;
    for (size_t i = 0; i < fetchStates.size(); ++i) {
        int32_t itid = header->inputTids[i][(size_t)tid];
        if (itid < 0)
            continue;
        BAMHandle::FetchState& fs = *fetchStates[i];
        // Reads reaching from (ending there included) lie past the floor
        // of the base before it.
        fs.floorHint = mappedOnly && floorHint ? floorHint->floor((int32_t)i, tid, from > 0 ? from - 1 : 0) : 0;
        fs.fetch(itid, (int)from, (int)to, (int)previousEnd);
        if (fs.cur)
            heap.push_back((int32_t)i);
    }
    Locus loadBegin = from;
    auto process = [&](bam1_t* b, int32_t i) {
        // Only a load that begins before start can bring records that end too early. Once a record
        // at or past start has been seen, the position order rules that out for the rest and the
        // end is no longer computed.
        if (loadBegin < start) {
            if (recordEnd(b) <= start) {
                ++input((size_t)i)->stats().skipped;
                return;
            }
        }
        // The position is read before addRecord, whose transforms receive the record itself and
        // may alter it.
        Locus p = (Locus)b->core.pos;
        addRecord(b, i);
        loadBegin = std::max(loadBegin, p);
    };
    if (fetchStates.size() == 1) {
        if (!heap.empty())
            for (BAMHandle::FetchState& fs = *fetchStates[0]; fs.cur; fs.next())
                process(fs.cur, 0);
        return;
    }
    HeapLess less{&fetchStates};
    std::make_heap(heap.begin(), heap.end(), less);
    while (!heap.empty()) {
        // pop_heap moves the first input to the back of the vector, where it stays while its
        // cursor advances; push_heap then sorts it in again by its new record.
        std::pop_heap(heap.begin(), heap.end(), less);
        int32_t i = heap.back();
        BAMHandle::FetchState& fs = *fetchStates[(size_t)i];
        process(fs.cur, i);
        fs.next();
        if (fs.cur)
            std::push_heap(heap.begin(), heap.end(), less);
        else
            heap.pop_back();
    }
}

void ReadCache::addRecord(bam1_t* b, int32_t i)
{
    // Counted before the filters run, so records they reject are included.
    ++loaded;
    for (RawReadFilter* f : rawFilters)
        if (!(b = f->apply(b, i)))
            return;
    ReadGroup* rg = header->readGroupOf(b, i);
    int32_t extra = 0;
    for (ReadFilter* f : filters)
        extra += f->extraSize(rg, b);
    // Judged against the merged contig the cache is on: the record's own tid
    // is the input's numbering, which may differ.
    std::unique_ptr<Read> r(new BAMRead(b, rg, extra, tid >= 0 ? &header->contigs[(size_t)tid] : nullptr));
    r->inputIndex = i;
    r->fileOffset = fetchStates[(size_t)i]->curOffset;
    if (tid >= 0) {
        // A mate on the read's own contig takes the merged number directly; one elsewhere is
        // translated through its contig name. Only a non-negative mate tid without a merged contig
        // is an error.
        if (r->tid != r->mtid) {
            int32_t old = r->mtid;
            int32_t m = header->getTid(header->contigName(i, old));
            if (m < 0 && old >= 0)
                throw RuntimeError(
                    formatError("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                r->qname, header->contigs[(size_t)tid].name, (int)r->pos + 1, old,
                                input((size_t)i)->getPath().c_str()));
            r->mtid = m;
        } else {
            r->mtid = tid;
        }
        r->tid = tid;
    }
    // r owns the read under the filters, so a filter that throws leaks nothing.
    for (ReadFilter* f : filters) {
        Read* next = f->apply(r.get());
        if (next != r.get()) {
            if (next)
                next->inputIndex = r->inputIndex;
            // This deletes the previous read, so a filter that returns another read or null must
            // leave the old one alive.
            r.reset(next);
        }
        if (!r)
            return;
    }
    // A transform may move a read's start past later reads (primer trimming
    // clips its first bases): the list stays sorted by start, equal starts
    // in arrival order.
    auto at = reads.end();
    // If a read was moved from 100 to 110, the next one, starting at 105, steps back over it and
    // lands in front.
    while (at != reads.begin() && (*(at - 1))->pos > r->pos)
        --at;
    reads.insert(at, r.get());
    // Ownership is given up only after the insert, which may throw while growing the list.
    r.release();
}

int ReadCache::fetch(Locus begin, Locus end, uint32_t mask, std::vector<Read*>& out)
{
    if (start >= end || filled <= begin)
        return 0;
    // The walk below hands out only reads starting before end.
    lentEnd = std::max(lentEnd, end);
    size_t w = 0, i = 0;
    const size_t n = reads.size();
    // Kept reads slide down to index w in a single pass, and the range from w to i is erased
    // afterwards. The sorted order allows stopping at the first read that starts at or after end.
    for (; i < n; ++i) {
        Read* r = reads[i];
        const Locus readEnd = effectiveEnd(r);
        // Expiry is judged by start, not begin, so a later fetch with a smaller begin inside the
        // window still finds its reads.
        if (readEnd <= start) {
            delete r;
            continue;
        }
        if (r->pos >= end)
            break;
        if (begin < readEnd && !(r->flagWord() & mask)) {
            out.push_back(r);
            ++input((size_t)r->inputIndex)->stats().fetched;
        }
        reads[w++] = r;
    }
    if (w != i)
        reads.erase(reads.begin() + (ptrdiff_t)w, reads.begin() + (ptrdiff_t)i);
    return (int)out.size();
}

int ReadCache::fetchAll(uint32_t mask, std::vector<Read*>& out)
{
    // Any cached read may now be in use.
    lentEnd = std::numeric_limits<Locus>::max();
    for (Read* r : reads) {
        if (r->flagWord() & mask)
            continue;
        out.push_back(r);
        ++input((size_t)r->inputIndex)->stats().fetched;
    }
    return (int)out.size();
}

int ReadCache::fetchUnmapped(int batchSize)
{
    deleteAll(false);
    if (batchSize < 1)
        return 0;
    std::vector<int32_t> heap;
    for (size_t i = 0; i < fetchStates.size(); ++i) {
        fetchStates[i]->fetch(-1, 0, 0, 0);
        if (fetchStates[i]->cur)
            heap.push_back((int32_t)i);
    }
    HeapLess less{&fetchStates};
    std::make_heap(heap.begin(), heap.end(), less);
    int taken = 0;
    while (taken < batchSize && !heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), less);
        int32_t i = heap.back();
        BAMHandle::FetchState& fs = *fetchStates[(size_t)i];
        addRecord(fs.cur, i);
        // Records are counted even when a filter rejects them, so a batch that was filtered out
        // completely is not mistaken for the end of the input.
        ++taken;
        fs.next();
        if (fs.cur)
            std::push_heap(heap.begin(), heap.end(), less);
        else
            heap.pop_back();
    }
    return taken;
}

uint64_t ReadCache::totalReads() const
{
    uint64_t total = 0;
    // A clone shares the header and so reports the same total as its original.
    for (BAMHandle* h : header->handles)
        total += h->recordCount();
    return total;
}
