#include "readdata/bam/BAMHandle.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/bam1.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

using variant::bam1_t;

namespace {

std::mutex& statMutex()
{
    static std::mutex m;
    return m;
}

int initStatLevel()
{
    const char* v = std::getenv("BAMCACHE_DUMPSTAT");
    return v ? (int)std::strtol(v, nullptr, 10) : 0;
}

// The local index file of the handle when it is older than its data: offsets
// of an index made before the file was written again lead nowhere, and the
// failure is the index's, not the data's. Empty otherwise.
std::string staleIndexOf(const std::string& data, const BamIndexBase* index)
{
    if (!index)
        return {};
    const std::string file = index->fileName();
    if (file.empty() || IOHandle::isRemote(file.c_str()) || IOHandle::isRemote(data.c_str()))
        return {};
    struct stat d, i;
    if (::stat(data.c_str(), &d) != 0 || ::stat(file.c_str(), &i) != 0)
        return {};
    const bool older = i.st_mtim.tv_sec < d.st_mtim.tv_sec ||
                       (i.st_mtim.tv_sec == d.st_mtim.tv_sec && i.st_mtim.tv_nsec < d.st_mtim.tv_nsec);
    return older ? file : std::string();
}

}  // namespace

int BAMHandle::statLevel()
{
    static const int level = initStatLevel();
    return level;
}

BAMHandle::BAMHandle(const std::string& p, const char* formatName, IOHandle* ioHandle)
    : path(p), format(formatName), io(ioHandle)
{
    (void)statLevel();
}

BAMHandle::~BAMHandle()
{
    if (ownsIndex)
        delete index;
    if (statLevel() != 0) {
        const Stats& s = counters;
        if (parentCounters) {
            std::lock_guard<std::mutex> lock(statMutex());
            parentCounters->fills += s.fills;
            parentCounters->seeks += s.seeks;
            parentCounters->fseeks += s.fseeks;
            parentCounters->records += s.records;
            parentCounters->skipped += s.skipped;
            parentCounters->dropped += s.dropped;
            parentCounters->fetched += s.fetched;
        } else if (s.fills > 0) {
            fprintf(stderr,
                    "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld records/skipped/dropped/fetched %s\n",
                    (long)s.fills, (long)s.seeks, (long)s.fseeks, (long)s.records, (long)s.skipped,
                    (long)s.dropped, (long)s.fetched, path.c_str());
        }
    }
}

void BAMHandle::setReference(FAHandle* ref) { reference = ref; }
bool BAMHandle::applyOptions(const std::map<std::string, std::string>&) { return true; }
int BAMHandle::error() { return errorCode; }
const char* BAMHandle::strerror() { return errorText.c_str(); }

void BAMHandle::setIndex(BamIndexBase* idx)
{
    if (ownsIndex && index != idx)
        delete index;
    index = idx;
    ownsIndex = 1;
}

void BAMHandle::setHeader(variant::bam_header_t* h) { header = h; }
uint64_t BAMHandle::recordCount() { return 0; }
bool BAMHandle::hasRecordCount() { return false; }

int BAMHandle::setError(int code, const char* text)
{
    errorCode = code;
    errorText = text ? text : "";
    return -1;
}

// ---- FetchState ----

BAMHandle::FetchState::FetchState(BAMHandle* h) : handle(h) {}

BAMHandle::FetchState::~FetchState()
{
    // cur belongs to the cursor as well: freeing only last would lose it.
    variant::bam1_destroy(last);
    variant::bam1_destroy(cur);
}

void BAMHandle::failIfIndexStale() const
{
    const std::string stale = staleIndexOf(path, index);
    if (!stale.empty())
        throw RuntimeError(formatError("Failed to read %s: its index %s is older than the file and does not match "
                                       "it; index the file again\n",
                                       path.c_str(), stale.c_str()));
}

void BAMHandle::FetchState::failStaleIndex() { handle->failIfIndexStale(); }

void BAMHandle::FetchState::failRead(const char* why)
{
    failStaleIndex();
    throw RuntimeError(formatError("Failed to read %s: %s\n", handle->path.c_str(), why));
}

void BAMHandle::FetchState::clear()
{
    ALWAYS_ASSERT(!last);
    last = cur;
    lastOffset = curOffset;
    cur = nullptr;
}

BAMHandle::FetchState::Region BAMHandle::FetchState::classify(const bam1_t* b) const
{
    const int32_t rt = b->core.tid;
    if (rt >= 0 && tid >= 0) {
        if (rt == tid) {
            if (b->core.pos >= end)
                return Region::Stop;
            if ((int64_t)variant::bam1_end(b) < begin || b->core.pos < minStart)
                return Region::Skip;
            return Region::Accept;
        }
        return rt > tid ? Region::Stop : Region::Skip;
    }
    if (rt < 0)
        return tid < 0 ? Region::Accept : Region::Stop;
    return Region::Skip;
}

BAMHandle::FetchState::Region BAMHandle::FetchState::test(const bam1_t* b)
{
    const Region r = classify(b);
    if (r == Region::Stop)
        ++handle->counters.dropped;
    else if (r == Region::Skip)
        ++handle->counters.skipped;
    return r;
}

int BAMHandle::FetchState::seek(uint64_t offset)
{
    uint64_t old = handle->tell();
    if (old == offset)
        return 0;
    ++handle->counters.seeks;
    if (handle->seek(offset) < 0)
        failRead("corrupted or truncated");
    if ((handle->tell() >> 16) != (old >> 16))
        ++handle->counters.fseeks;
    forgetPrevious();
    return 0;
}

void BAMHandle::FetchState::checkOrder(uint64_t at, uint64_t after)
{
    const int32_t t = cur->core.tid, p = cur->core.pos;
    // Reads without a contig (-1) come last: contigs compare unsigned.
    if (at == prevEnd && ((uint32_t)t < (uint32_t)prevTid || (t == prevTid && t >= 0 && p < prevPos)))
        failOrder();
    prevEnd = after;
    prevTid = t;
    prevPos = p;
    const uint8_t n = cur->core.l_read_name;
    std::memcpy(prevName, variant::bam1_qname(cur), n);
    prevName[n ? n - 1 : 0] = 0;
}

void BAMHandle::FetchState::failOrder()
{
    failStaleIndex();
    const variant::bam_header_t* h = handle->getHeader();
    auto where = [h](int32_t t, int32_t p) {
        if (t < 0)
            return std::string("*");
        return (h && t < h->n_ref ? std::string(h->ref_name[t]) : std::to_string(t)) + ":" +
               std::to_string((int64_t)p + 1);
    };
    throw RuntimeError(formatError("Failed to read %s: read %s at %s follows read %s at %s; the file is not sorted by "
                                   "coordinate\n",
                                   redactSecrets(handle->path).c_str(), variant::bam1_qname(cur),
                                   where(cur->core.tid, cur->core.pos).c_str(), prevName,
                                   where(prevTid, prevPos).c_str()));
}

namespace {

// Every record before one this scan passed starts before the region's end,
// so the next region, starting there, can be read on from just past it
// (passed; 0 when none) rather than through the index, whose chunks would
// read the bins of long reads again for every region. A look-ahead record
// that does not follow passed at once (stopAt) is read again from there.
void goOnFrom(BAMHandle::FetchState& fs, uint64_t passed, uint64_t stopAt)
{
    if (fs.sequential || passed == 0)
        return;
    fs.sequential = 1;
    if (passed == stopAt)
        return;
    fs.seek(passed);
    variant::bam1_destroy(fs.cur);
    fs.cur = nullptr;
}

}  // namespace

bool BAMHandle::FetchState::readInRegion()
{
    // A record handed out by the last call is the one before the position.
    uint64_t passed = cur && cur->core.tid == tid ? handle->tell() : 0;
    for (;;) {
        if (cur)
            cur->core.tid = -1;
        const uint64_t chunkEnd = chunks[(size_t)chunkIndex].second;
        uint64_t at = 0;
        for (;;) {
            at = handle->tell();
            if (at >= chunkEnd)
                break;
            int r = handle->bam_read1(cur);
            if (r <= 0) {
                if (handle->error())
                    failRead(handle->strerror());
                variant::bam1_destroy(cur);
                cur = nullptr;
                goOnFrom(*this, passed, 0);
                return false;
            }
            const uint64_t after = handle->tell();
            checkOrder(at, after);
            if (after > chunkEnd)
                break;
            curOffset = at;
            ++handle->counters.records;
            Region t = test(cur);
            if (t == Region::Stop) {
                goOnFrom(*this, passed, at);
                return false;
            }
            passed = after;
            if (t == Region::Skip)
                continue;
            // Sorted input: every later record of the region follows in the file.
            if (!sequential && cur->core.pos >= begin) {
                chunks.resize((size_t)chunkIndex + 1);
                chunks[(size_t)chunkIndex].second = ~0ull;
                sequential = 1;
            }
            return true;
        }
        if (cur && cur->core.tid == tid && cur->core.pos >= end) {
            ++handle->counters.dropped;
            goOnFrom(*this, passed, at);
            return false;
        }
        if (!nextChunk()) {
            goOnFrom(*this, passed, 0);
            return false;
        }
    }
}

bool BAMHandle::FetchState::nextChunk()
{
    ++chunkIndex;
    if ((size_t)chunkIndex >= chunks.size())
        return false;
    seek(chunks[(size_t)chunkIndex].first);
    return true;
}

bool BAMHandle::FetchState::takeLookAhead()
{
    const bam1_t* b = cur;
    if (b->core.tid < 0 || b->core.tid > tid || (b->core.tid == tid && b->core.pos >= end)) {
        clear();
        return true;
    }
    if (b->core.tid < tid || (int64_t)variant::bam1_end(b) < begin || b->core.pos < minStart)
        return false;
    chunkIndex = 0;
    return true;
}

namespace {

// Drops what of sorted chunks lies before floor.
void startAtFloor(std::vector<std::pair<uint64_t, uint64_t>>& chunks, uint64_t floor)
{
    size_t kept = 0;
    for (auto& c : chunks)
        if (c.second > floor)
            chunks[kept++] = {std::max(c.first, floor), c.second};
    chunks.resize(kept);
}

}  // namespace

void BAMHandle::FetchState::fetch(int newTid, int newBegin, int newEnd, int newMinStart)
{
    if (!handle)
        return;
    ++handle->counters.fills;
    // Both set cannot arise through this interface; the spare buffer goes.
    if (cur && last) {
        variant::bam1_destroy(last);
        last = nullptr;
    }
    if (newTid < 0) {
        forgetPrevious();
        if (last)
            swapLast();
        if (tid >= 0) {
            if (handle->seekNoCoor() < 0)
                failRead("corrupted or truncated");
            curOffset = handle->tell();
            int r = handle->bam_read1(cur);
            if (r > 0) {
                ++handle->counters.records;
            } else {
                if (handle->error())
                    failRead(handle->strerror());
                variant::bam1_destroy(cur);
                cur = nullptr;
                clear();
            }
        }
        tid = newTid;
        begin = end = minStart = 0;
        chunkIndex = -1;
        return;
    }
    // onward: the last scan went through every record starting before
    // newMinStart, and those after this position start there or later.
    const bool onward = newTid == tid && end == newMinStart && sequential;
    if (onward && newMinStart == newBegin) {
        chunks.assign(1, {handle->tell(), ~0ull});
    } else {
        chunks.clear();
        if (!handle->index)
            throw RuntimeError(formatError("Index not loaded for BAM file %s\n", handle->path.c_str()));
        handle->index->query(newTid, (uint32_t)std::max(newBegin, 0), (uint32_t)std::max(newEnd, 0), chunks);
        // The index's chunks of long records start far back, at records
        // ending before the region; every mapped one reaching it (ending at
        // its begin included) lies past the floor of the base before it.
        if (mappedOnly) {
            const uint64_t indexFloor = handle->index->mappedFloor(newTid, (uint32_t)std::max(newBegin - 1, 0));
            startAtFloor(chunks, std::max(floorHint, indexFloor));
        }
        // Past a gap the index may lead back into blocks the last scan read
        // (long records reach far back), whose records the region skips
        // (minStart): reading on from here takes the same records.
        if (onward && newBegin > newMinStart && !chunks.empty() && chunks[0].first <= handle->tell())
            chunks.assign(1, {handle->tell(), ~0ull});
        else
            sequential = 0;
    }
    tid = newTid;
    begin = newBegin;
    end = newEnd;
    minStart = newMinStart;
    chunkIndex = -1;
    // Through a stretch no record reaches, each window's scan would start at
    // the look-ahead record past it, read it again and stop there.
    if (last && !sequential && handle->offsetsNameRecords() && !chunks.empty() && chunks[0].first == lastOffset &&
        chunks[0].first < chunks[0].second && last->core.tid == tid && last->core.pos >= end) {
        chunkIndex = 0;
        return;
    }
    if (last) {
        swapLast();
        if (sequential && takeLookAhead())
            return;
    }
    chunkIndex = 0;
    if (chunks.empty()) {
        clear();
        return;
    }
    // The record kept from before is no record of this scan.
    if (cur)
        cur->core.tid = -1;
    seek(chunks[0].first);
    if (!readInRegion())
        clear();
}

void BAMHandle::FetchState::next()
{
    ALWAYS_ASSERT(!last);
    if (!handle)
        return;
    if (tid < 0) {
        curOffset = handle->tell();
        int r = handle->bam_read1(cur);
        if (r > 0) {
            ++handle->counters.records;
            return;
        }
        if (handle->error())
            failRead(handle->strerror());
        variant::bam1_destroy(cur);
        cur = nullptr;
        clear();
        return;
    }
    if (!readInRegion())
        clear();
}
