// The cache of reference bases behind CRAM decoding and digests (CramRef):
// one registered per FAHandle in a process-wide registry, with per-thread
// clones that read through their own FAHandle copy.
//
// Window gets serve [start, end) of a contig from reference-counted window
// segments of at least "cram_ref_cache_len_min" bases; unheld segments are
// purged when more than "cram_ref_cache_size" are cached or the cached bases
// exceed "cram_ref_cache_total_len_max". Whole-contig gets hand the contig
// to loaders (private threads, or tasks on the pool given to
// setCramRefThreads) that fill it in chunks of 16,777,216 bases into the
// registered cache, shared with every clone; a get waits only for the prefix
// it needs. Once loaders start, every get of that cache is a whole-contig get.
// "cram_ref_preload" (non-zero: preload every contig with that many private
// loaders) does the same from the first get on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class FAHandle;
class thread_coop;

// A pool switches preloading on and has the loaders of caches that start
// later run as tasks on it (max(1, its threads / 2) per cache); null
// switches preloading off and lets caches start private loader threads.
void setCramRefThreads(thread_coop* pool);

class CramRef {
public:
    struct Counters {
        int64_t gets = 0, getBases = 0, reads = 0, readBases = 0, purges = 0;
    };

    // The cache registered for reference, created on first use.
    static CramRef* forHandle(FAHandle* reference);
    // Destroys the cache registered for reference with all its clones; a
    // reference without a cache is ignored.
    static void unregister(FAHandle* reference);

    // A cache for another thread over a copy of the FAHandle, destroyed with
    // this one unless destroyed first. Throws InvalidArgument when the copy fails.
    CramRef* clone();
    // Destroys a clone made by clone().
    static void destroyClone(CramRef* clone);

    // The bases [start, end) of contig name (0-based); the pointer is at
    // start and stays valid until release(). full asks for the whole contig.
    // length, when not null, receives the end of the bases available (the
    // contig end when the range runs past it; for a whole-contig get, the
    // loaded prefix). Null when the range starts at or beyond the contig end
    // or the read fails. Throws RuntimeError "CramRef: Missing reference\n"
    // without an FAHandle, "CramRef: Unknow reference %s\n" for a name the
    // index lacks and "Failed to fetch reference %s:%d-%d\n" when a loader
    // failed.
    char* get(const char* name, int start, int end, int full, int* length);
    // Gives a pointer from get() back; null and unknown pointers are ignored.
    void release(char* p);
    // The contig's length, -1 for a name the index lacks.
    int getLength(const char* name);

    Counters counters();
    // Window segments cached and their bases (for tests and statistics).
    size_t cachedSegments();
    int64_t cachedBases();

    // The counters of every destroyed cache, summed by reference path.
    static std::map<std::string, Counters> statistics();

private:
    struct Segment;
    struct Contigs;
    // Whole-contig segments waiting for a loader; null closes the queue.
    struct LoadQueue {
        std::mutex mutex;
        std::condition_variable notEmpty;
        std::deque<Segment*> items;
        bool closed = false;
        void push(Segment* s);
        Segment* pop();  // null once empty and closed
    };

    CramRef(FAHandle* fa, bool ownsFa, CramRef* parent);
    ~CramRef();
    const std::pair<int, int>* lookup(const char* name);
    char* getFull(const char* name, int start, int end, int* length);
    void purge();
    void dropSegment(Segment* s);
    void preload();
    void startLoaders();
    Segment* newFullSegment(int32_t tid);
    void loadWorker(FAHandle* copy);
    void loadSegment(FAHandle& fa, Segment* s);
    void stopLoaders();

    std::string name_;
    Counters counters_;
    FAHandle* fa_;
    bool ownsFa_;
    CramRef* parent_;
    bool ownsContigs_;
    Contigs* contigs_;  // owned by the registered cache, shared by clones
    std::mutex lock_;
    std::mutex readLock_;
    int64_t cachedBases_ = 0;
    std::set<CramRef*> clones_;
    std::map<std::tuple<int32_t, int32_t, int32_t>, Segment*> segments_;
    std::multimap<char*, Segment*> handedOut_;
    std::atomic<bool> fullMode_{false};
    std::condition_variable progress_;
    std::unique_ptr<thread_coop> pool_;  // private loaders
    std::vector<Segment*> fullSegments_;  // by contig once loaders start
    LoadQueue loadQueue_;
    std::vector<std::future<void>> poolTasks_;  // loaders on the shared pool
    int32_t loadedCount_ = 0;
    std::exception_ptr loadError_;
};
