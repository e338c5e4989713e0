/*
 * Hands out reference bases from memory in two ways. Normally get() loads windows of a contig,
 * counts their users until release(), and lets purge() free unused ones. In full mode loader
 * threads take contigs from a queue and fill them chunk by chunk, while getFull() waits for the
 * prefix it needs; clones pass such requests to their parent. lock_ guards segments, counters and
 * loading progress, and the registry lock covers creating and destroying instances.
 */
#include "readdata/cram/CramRef.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr int32_t kLoadChunk = 16777216;

struct Settings {
    int32_t cacheSize = 16;
    int32_t lenMin = 16384;
    int32_t totalLenMax = 0;
    int32_t dumpStat = 0;
    int32_t preload = 0;
};

int32_t envInt(const char* name, int32_t fallback)
{
    const char* v = std::getenv(name);
    return v ? (int32_t)std::strtol(v, nullptr, 10) : fallback;
}

const Settings& settings()
{
    static const Settings s = [] {
        Settings t;
        t.cacheSize = envInt("cram_ref_cache_size", 16);
        t.lenMin = envInt("cram_ref_cache_len_min", 16384);
        t.totalLenMax = envInt("cram_ref_cache_total_len_max", 0);
        t.dumpStat = envInt("cram_dumpstat", 0);
        t.preload = envInt("cram_ref_preload", 0);
        return t;
    }();
    return s;
}

// The preload setting and the shared loader pool; setCramRefThreads
// overwrites both.
std::atomic<int32_t>& preloadSetting()
{
    // Starts with the environment's value and stays changeable, unlike the other settings, which
    // are fixed at first use.
    static std::atomic<int32_t> v{settings().preload};
    return v;
}

std::atomic<thread_coop*> sharedPool{nullptr};

std::mutex& registryLock()
{
    // Built at first use, so the lock is ready even when another file's static initialisation
    // needs it.
    static std::mutex m;
    return m;
}

std::map<FAHandle*, CramRef*>& registry()
{
    static std::map<FAHandle*, CramRef*> r;
    return r;
}

std::mutex& statLock()
{
    static std::mutex m;
    return m;
}

std::map<std::string, CramRef::Counters>& stats()
{
    static std::map<std::string, CramRef::Counters> s;
    return s;
}

void dumpStats()
{
    std::lock_guard<std::mutex> g(statLock());
    for (const auto& [path, c] : stats())
        fprintf(stderr, "CramRef stat: total %ld/%ld gets/len %ld/%ld reads/len %ld purges, %s\n", (long)c.gets,
                (long)c.getBases, (long)c.reads, (long)c.readBases, (long)c.purges, path.c_str());
}

// Registered before any cache exists, so it runs after every cache destroyed
// at exit; the statistics and their lock are made first, so that they are
// destroyed after it has printed them.
struct StatDump {
    StatDump()
    {
        if (settings().dumpStat) {
            (void)statLock();
            (void)stats();
            std::atexit(dumpStats);
        }
    }
} statDump;

}  // namespace

void setCramRefThreads(thread_coop* pool)
{
    sharedPool.store(pool);
    // A null pool switches preloading off, even when the environment asked for it.
    preloadSetting().store(pool ? 1 : 0);
}

// Serves both modes. A window holds [begin, end) complete from the moment it is stored, and refcnt
// counts its users. In full mode begin and refcnt stay 0 and end grows as chunks arrive. The whole
// flag marks a window that happens to span its contig, not a full-mode segment.
struct CramRef::Segment {
    int32_t whole = 0;
    int32_t tid = 0;
    int32_t refcnt = 0;
    int32_t begin = 0;
    int32_t end = 0;  // whole-contig segments: the loaded prefix
    int32_t length = 0;  // whole-contig segments: the contig length
    char* bases = nullptr;
};

// Contig name -> (index position, length), built once per reference.
struct CramRef::Contigs {
    // The transparent comparison lets lookup() search with a string_view without building a
    // string.
    std::map<std::string, std::pair<int, int>, std::less<>> byName;
    std::vector<std::pair<std::string, int32_t>> list;  // (name, length) in index order
};

// A null segment closes the queue: later pushes are dropped, while segments already queued are
// still handed out.
void CramRef::LoadQueue::push(Segment* s)
{
    {
        std::lock_guard<std::mutex> g(mutex);
        if (closed)
            return;
        if (!s)
            closed = true;
        else
            items.push_back(s);
    }
    // One segment needs one loader, but closing must wake them all so that each can end.
    if (s)
        notEmpty.notify_one();
    else
        notEmpty.notify_all();
}

CramRef::Segment* CramRef::LoadQueue::pop()
{
    std::unique_lock<std::mutex> g(mutex);
    notEmpty.wait(g, [&] { return !items.empty() || closed; });
    // Empty after the wait means closed, and null tells the loader to stop.
    if (items.empty())
        return nullptr;
    Segment* s = items.front();
    items.pop_front();
    return s;
}

CramRef* CramRef::forHandle(FAHandle* reference)
{
    std::lock_guard<std::mutex> g(registryLock());
    CramRef*& slot = registry()[reference];
    // The registry owns this instance until unregister(); the FAHandle stays with its owner.
    if (!slot)
        slot = new CramRef(reference, false, nullptr);
    return slot;
}

void CramRef::unregister(FAHandle* reference)
{
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(reference);
    if (it == registry().end())
        return;
    delete it->second;
    registry().erase(it);
}

CramRef::CramRef(FAHandle* fa, bool ownsFa, CramRef* parent)
    : name_(fa ? fa->path() : std::string()), fa_(fa), ownsFa_(ownsFa), parent_(parent), ownsContigs_(!parent)
{
    if (parent) {
        // A clone borrows the parent's contig table, which is why the destructor deletes clones
        // before the table.
        contigs_ = parent->contigs_;
        return;
    }
    contigs_ = new Contigs;
    if (fa) {
        std::vector<Contig> list;
        std::map<std::string, uint32_t> positions;
        fa->getContigs(list, positions);
        for (size_t i = 0; i < list.size(); ++i) {
            // The position stored here is also the contig's index in list and in fullSegments_, so
            // both must be filled in the same order.
            contigs_->byName.emplace(list[i].name, std::make_pair((int)i, (int)list[i].end));
            contigs_->list.emplace_back(list[i].name, (int32_t)list[i].end);
        }
    }
}

CramRef::~CramRef()
{
    {
        std::lock_guard<std::mutex> g(statLock());
        // Counters are summed by path, so clones and successive caches of one file share an entry.
        Counters& c = stats()[name_];
        c.gets += counters_.gets;
        c.getBases += counters_.getBases;
        c.reads += counters_.reads;
        c.readBases += counters_.readBases;
        c.purges += counters_.purges;
    }
    // The registry lock is held by whoever destroys (unregister or destroyClone).
    if (parent_)
        parent_->clones_.erase(this);
    for (CramRef* c : clones_) {
        // Without this the clone's destructor would erase itself from clones_ while the loop walks
        // over it.
        c->parent_ = nullptr;
        delete c;
    }
    clones_.clear();
    // Loaders write into the segments and read the contig table, so they must have ended before
    // either is freed.
    stopLoaders();
    if (ownsFa_)
        delete fa_;
    for (auto& [key, s] : segments_) {
        // A window still in use is reported, then freed anyway; pointers to it are dead from here
        // on.
        if (s->refcnt > 0)
            fprintf(stderr, "ref %d:%d-%d refcnt %d\n", s->tid, s->begin, s->end, s->refcnt);
        std::free(s->bases);
        delete s;
    }
    for (Segment* s : fullSegments_) {
        if (s) {
            std::free(s->bases);
            delete s;
        }
    }
    if (ownsContigs_)
        delete contigs_;
}

CramRef* CramRef::clone()
{
    std::unique_ptr<FAHandle> copy(fa_ ? new FAHandle(*fa_) : nullptr);
    std::lock_guard<std::mutex> g(registryLock());
    // The clone owns its copy of the file handle and deletes it in its destructor.
    CramRef* c = new CramRef(copy.release(), true, this);
    clones_.insert(c);
    return c;
}

void CramRef::destroyClone(CramRef* clone)
{
    std::lock_guard<std::mutex> g(registryLock());
    delete clone;
}

const std::pair<int, int>* CramRef::lookup(const char* name)
{
    auto it = contigs_->byName.find(std::string_view(name));
    return it == contigs_->byName.end() ? nullptr : &it->second;
}

int CramRef::getLength(const char* name)
{
    if (!fa_)
        throw RuntimeError(lookupErrorFormat("CramRef: Missing reference\n"));
    const std::pair<int, int>* c = lookup(name);
    // An unknown contig gives -1 here, while get() throws for it.
    return c ? c->second : -1;
}

char* CramRef::get(const char* name, int start, int end, int full, int* length)
{
    if (!fa_)
        throw RuntimeError(lookupErrorFormat("CramRef: Missing reference\n"));
    // Once this instance has started its loaders, requests without full take this way too.
    if (full || preloadSetting().load() != 0 || fullMode_.load())
        return getFull(name, start, end, length);
    const std::pair<int, int>* contig = lookup(name);
    if (!contig)
        throw RuntimeError(formatError("CramRef: Unknow reference %s\n", name));
    const int32_t tid = contig->first, len = contig->second;
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.gets;
    counters_.getBases += end - start;
    Segment* partial = nullptr;
    // The keys sort by contig, begin and end, so the walk starts at the contig's first window and
    // stops at the first one beginning after start.
    for (auto it = segments_.lower_bound({tid, INT32_MIN, INT32_MIN});
         it != segments_.end() && std::get<0>(it->first) == tid && it->second->begin <= start; ++it) {
        Segment* s = it->second;
        // A window 1000-17384 serves the request 2000-3000 with a pointer 1000 bases into its
        // buffer.
        if (s->end >= end) {
            ++s->refcnt;
            char* p = s->bases + (start - s->begin);
            // The pointer may lie inside the buffer, so release() needs this entry to find its
            // segment.
            handedOut_.emplace(p, s);
            return p;
        }
        // No window covers the request so far; the one reaching furthest past start is remembered,
        // so that its tail can be copied and less has to be read.
        if (start < s->end && (!partial || s->end > partial->end))
            partial = s;
    }
    // Windows never run past the contig end: a longer request gets what exists.
    const int32_t size = std::min(std::max(settings().lenMin, end - start), std::max(0, len - start));
    // With the default minimum of 16384, a request for 1000-2000 on a contig of 5000 bases gives
    // the window 1000-5000. A start at or beyond the contig end gives size 0.
    if (length)
        *length = start + size;
    const auto key = std::make_tuple(tid, start, start + size);
    auto existing = segments_.find(key);
    if (existing != segments_.end()) {
        // A repeat of a request past the contig end: the cached copy serves it.
        Segment* s = existing->second;
        ++s->refcnt;
        handedOut_.emplace(s->bases, s);
        return s->bases;
    }
    // Holds the window so that purge() cannot free it before its bases are copied.
    if (partial)
        ++partial->refcnt;
    // The default length limit is 0, so a miss with anything cached frees every window that is not
    // in use.
    if ((int64_t)segments_.size() > settings().cacheSize || cachedBases_ > settings().totalLenMax)
        purge();
    int32_t from = start;
    char* buf = size > 0 ? (char*)std::malloc((size_t)size) : nullptr;
    // With a window 0-16384 and a new one starting at 16000, 384 bases are copied and reading
    // begins at 16384. The copy fits, since that window ends before the requested end and within
    // the contig.
    if (partial) {
        if (buf) {
            std::memcpy(buf, partial->bases + (start - partial->begin), (size_t)(partial->end - start));
            from = partial->end;
        }
        --partial->refcnt;
    }
    // Null is the answer for a start beyond the contig end as well as for failed memory.
    if (!buf)
        return nullptr;
    // Nothing is left to read when the copied tail already reaches the contig end.
    if (from < start + size) {
        std::lock_guard<std::mutex> r(readLock_);
        // A failed read returns null and caches nothing, so a repeat of the request tries again.
        if (fa_->fetch(name, (uint32_t)from, (uint32_t)(start + size), buf + (from - start)) <= 0) {
            std::free(buf);
            return nullptr;
        }
        ++counters_.reads;
        counters_.readBases += start + size - from;
    }
    // Stored with one user, the caller.
    Segment* s = new Segment{size == len ? 1 : 0, tid, 1, start, start + size, 0, buf};
    segments_.emplace(key, s);
    cachedBases_ += size;
    handedOut_.emplace(buf, s);
    return buf;
}

char* CramRef::getFull(const char* name, int start, int end, int* length)
{
    // Whole contigs live in the parent alone, so all clones share one copy in memory.
    if (parent_)
        return parent_->getFull(name, start, end, length);
    const std::pair<int, int>* contig = lookup(name);
    if (!contig)
        throw RuntimeError(formatError("CramRef: Unknow reference %s\n", name));
    std::unique_lock<std::mutex> g(lock_);
    ++counters_.gets;
    counters_.getBases += end - start;
    // lock_ is held here, so only one caller starts the loaders; preload() returns at once when
    // they already run.
    if (preloadSetting().load() != 0)
        preload();
    else if (!fullMode_.load())
        startLoaders();
    Segment*& slot = fullSegments_[(size_t)contig->first];
    // The first request for a contig queues it; later ones find the slot filled and only wait.
    if (!slot) {
        slot = newFullSegment(contig->first);
        loadQueue_.push(slot);
    }
    Segment* s = slot;
    if (loadedCount_ == (int32_t)fullSegments_.size()) {
        // Every contig is in: the private loaders can go. Shared-pool tasks
        // are awaited at destruction, where no get holds a worker.
        loadQueue_.push(nullptr);
        if (pool_) {
            std::this_thread::yield();
            pool_->shutdown();
            pool_.reset();
        }
    } else {
        // Waiting ends as soon as the loaded prefix covers the request: for end 1000 the first
        // chunk is enough, however long the contig. The wait gives up lock_, which the loaders
        // need to report progress.
        const int32_t need = std::min(end, s->length);
        progress_.wait(g, [&] { return s->end >= need || loadError_; });
    }
    // A load error elsewhere does not fail a request whose bases are already in.
    if (s->end < std::min(end, s->length) && loadError_)
        std::rethrow_exception(loadError_);
    if (length)
        *length = s->end;
    // This pointer is not entered in handedOut_, so release() ignores it and the contig stays in
    // memory until the cache is destroyed.
    return start < s->length ? s->bases + start : nullptr;
}

CramRef::Segment* CramRef::newFullSegment(int32_t tid)
{
    const int32_t len = contigs_->list[(size_t)tid].second;
    std::unique_ptr<Segment> s(new Segment{0, tid, 0, 0, 0, len, nullptr});
    // At least one byte is requested, because malloc(0) may return null and would look like a lack
    // of memory.
    s->bases = (char*)std::malloc((size_t)std::max(len, 1));
    if (!s->bases)
        throw RuntimeError(formatError("CramRef: Out of memory for reference %s\n",
                                       contigs_->list[(size_t)tid].first.c_str()));
    return s.release();
}

void CramRef::preload()
{
    if (fullMode_.load())
        return;
    fprintf(stderr, "CramRef preloads all references\n");
    startLoaders();
    for (size_t i = 0; i < fullSegments_.size(); ++i) {
        fullSegments_[i] = newFullSegment((int32_t)i);
        loadQueue_.push(fullSegments_[i]);
    }
    // Every slot is filled by now, so getFull() has nothing more to queue and the loaders may end
    // once the queue is empty.
    loadQueue_.push(nullptr);
}

void CramRef::startLoaders()
{
    // The slots must exist before a loader or getFull() uses them.
    fullSegments_.assign(contigs_->list.size(), nullptr);
    if (thread_coop* shared = sharedPool.load()) {
        // Takes half of the shared threads, but at least one, so a pool of 8 gives 4 loaders.
        const size_t n = std::max<size_t>(1, shared->threadCount() / 2);
        for (size_t i = 0; i < n; ++i) {
            // Each loader reads through its own handle, which lives as long as its task, so
            // loaders need no common read lock.
            std::shared_ptr<FAHandle> copy(new FAHandle(*fa_));
            poolTasks_.push_back(shared->submit([this, copy] { loadWorker(copy.get()); }));
        }
    } else {
        pool_ = std::make_unique<thread_coop>();
        const int32_t n = std::max(1, preloadSetting().load());
        for (int32_t i = 0; i < n; ++i) {
            std::shared_ptr<FAHandle> copy(new FAHandle(*fa_));
            pool_->addThread([this, copy] { loadWorker(copy.get()); });
        }
    }
    fullMode_.store(true);
}

void CramRef::loadWorker(FAHandle* copy)
{
    while (Segment* s = loadQueue_.pop()) {
        // An empty contig has nothing to fetch, and its waiters need no bases.
        if (s->length == 0)
            continue;
        try {
            loadSegment(*copy, s);
        } catch (...) {
            // Waiters wake and throw; the other loaders go on.
            std::lock_guard<std::mutex> g(lock_);
            // Only the first error is kept for the waiting callers.
            if (!loadError_)
                loadError_ = std::current_exception();
            progress_.notify_all();
            return;
        }
    }
}

void CramRef::loadSegment(FAHandle& fa, Segment* s)
{
    const std::string& name = contigs_->list[(size_t)s->tid].first;
    // A contig of 40000000 bases is published at 16777216, 33554432 and 40000000. The 64-bit
    // counter cannot overflow when a chunk is added near the largest 32-bit length.
    for (int64_t from = 0; from < s->length; from += kLoadChunk) {
        const int32_t to = (int32_t)std::min<int64_t>(from + kLoadChunk, s->length);
        // A short read (a FASTA shorter than its index) would leave garbage.
        if (fa.fetch(name.c_str(), (uint32_t)from, (uint32_t)to, s->bases + from) != to - from)
            throw RuntimeError(formatError("Failed to fetch reference %s:%d-%d\n", name.c_str(), 1, s->length));
        // The fetch runs without the lock. Moving end under it makes the chunk visible to waiters,
        // and bases below end are not written again.
        std::lock_guard<std::mutex> g(lock_);
        ++counters_.reads;
        s->end = to;
        if (to == s->length)
            ++loadedCount_;
        progress_.notify_all();
    }
}

// Closes the queue and joins the loaders; idempotent.
void CramRef::stopLoaders()
{
    // A second call is harmless, since a closed queue ignores the push. Contigs still queued are
    // taken by the loaders before they stop.
    loadQueue_.push(nullptr);
    if (pool_) {
        std::this_thread::yield();
        pool_->shutdown();
        pool_.reset();
    }
    // These tasks use this object, so it must not go away before they finish.
    for (std::future<void>& f : poolTasks_)
        f.wait();
    poolTasks_.clear();
}

void CramRef::release(char* p)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> g(lock_);
    auto it = handedOut_.find(p);
    // Pointers from getFull() have no entry and end here.
    if (it == handedOut_.end())
        return;
    Segment* s = it->second;
    handedOut_.erase(it);
    // A window spanning its contig is freed with its last user; other windows stay for reuse until
    // a purge.
    if (--s->refcnt == 0 && s->whole)
        dropSegment(s);
    if ((int64_t)segments_.size() > settings().cacheSize)
        purge();
}

void CramRef::dropSegment(Segment* s)
{
    // The key must be rebuilt exactly as get() made it, or the map would keep a pointer to freed
    // memory.
    segments_.erase({s->tid, s->begin, s->end});
    cachedBases_ -= s->end - s->begin;
    std::free(s->bases);
    delete s;
}

// Walks in key order, not by age, and skips windows in use. It stops once the total length is
// within its limit, so when only the number of windows was too high a single one may go. Callers
// hold lock_.
void CramRef::purge()
{
    for (auto it = segments_.begin(); it != segments_.end();) {
        Segment* s = it->second;
        if (s->refcnt > 0) {
            ++it;
            continue;
        }
        cachedBases_ -= s->end - s->begin;
        std::free(s->bases);
        delete s;
        it = segments_.erase(it);
        ++counters_.purges;
        if (cachedBases_ <= settings().totalLenMax)
            break;
    }
}

CramRef::Counters CramRef::counters()
{
    std::lock_guard<std::mutex> g(lock_);
    return counters_;
}

size_t CramRef::cachedSegments()
{
    std::lock_guard<std::mutex> g(lock_);
    return segments_.size();
}

int64_t CramRef::cachedBases()
{
    std::lock_guard<std::mutex> g(lock_);
    return cachedBases_;
}

std::map<std::string, CramRef::Counters> CramRef::statistics()
{
    std::lock_guard<std::mutex> g(statLock());
    // Holds the counts of destroyed caches only, because counters are added in the destructor;
    // counters() gives those of a live one.
    return stats();
}
