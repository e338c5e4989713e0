// A stage's private view of the walker's read cache (AlgoReadCache): the
// stage builds one with its own read filters; each engine fetches through a
// clone, which filters every read once and remembers the result, so
// overlapping fetches of a read return the same filtered read.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

struct AlgoContext;
class Read;
class ReadFilter;

class AlgoReadCache {
public:
    // The stage's own view: owner is the stage's name (kept by pointer),
    // ctx the stage's context, mask its read-flag mask.
    AlgoReadCache(const char* owner, const AlgoContext* ctx, uint32_t mask);
    ~AlgoReadCache();
    AlgoReadCache(const AlgoReadCache&) = delete;
    AlgoReadCache& operator=(const AlgoReadCache&) = delete;

    // Builds the filter registered as name under the instance name
    // "<owner>:<name>" with params (null: none), initialises it as add(filter)
    // does and keeps it. False after "Unknown ReadFilter %s" for an unknown
    // name, the filter's own messages for bad params, or a failed init.
    // Own view only.
    bool add(const char* name, const char* params);
    // Initialises a built filter against the context's merged header,
    // reference and pool and keeps it; false (filter deleted) when that
    // fails. Own view only.
    bool add(ReadFilter* filter);
    // A view for one walker: same owner and mask, the filters cloned for the
    // walker's reference, an empty memo. Own view only.
    AlgoReadCache* clone(const AlgoContext* walkerContext) const;
    // Fetches [begin, end) from the context's read cache with the mask and
    // passes the new entries of out through the filters (memoised); dropped
    // reads leave the list. The size of the list. Clone only.
    int fetch(Locus begin, Locus end, std::vector<Read*>& out);
    // Forgets the reads that end at or before p. Clone only.
    void advance(Locus p);

private:
    using Key = std::tuple<Locus, Locus, const Read*>;

    // Deletes the filtered copies and empties the memo.
    void forgetAll();

    const char* owner_;
    const AlgoContext* ctx_;
    uint32_t mask_;
    bool is_clone = false;
    std::vector<ReadFilter*> filters_;
    std::map<Key, Read*> memo_;
    const Contig* memoContig_ = nullptr;   // the walker's contig the memo belongs to
};
