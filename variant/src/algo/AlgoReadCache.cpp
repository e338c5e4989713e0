/*
 * Runs the reads fetched for a walker through a chain of filters and remembers each outcome by
 * start, end and address. Filters are gathered in the stage's own view and cloned for a walker,
 * whose fetch fills the memo and whose advance trims it. The memo owns the filtered copies but not
 * the original reads, so a copy handed out by fetch lasts only until its entry is forgotten.
 */
#include "algo/AlgoReadCache.h"

#include "algo/Algo.h"
#include "base/Assert.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"

#include <string>

AlgoReadCache::AlgoReadCache(const char* owner, const AlgoContext* ctx, uint32_t mask)
    : owner_(owner), ctx_(ctx), mask_(mask)
{
}

AlgoReadCache::~AlgoReadCache()
{
    forgetAll();
    for (ReadFilter* f : filters_)
        delete f;
}

void AlgoReadCache::forgetAll()
{
    for (auto& [key, filtered] : memo_)
        if (filtered != std::get<2>(key))
            delete filtered;
    memo_.clear();
}

bool AlgoReadCache::add(const char* name, const char* params)
{
    ALWAYS_ASSERT(!is_clone);
    std::string instance = std::string(owner_) + ":" + name;
    ReadFilter* f = createReadFilter(name, instance.c_str(), params);
    return f && add(f);
}

bool AlgoReadCache::add(ReadFilter* filter)
{
    ALWAYS_ASSERT(!is_clone);
    const ReadFileHeader* header = ctx_->reads ? ctx_->reads->getHeader() : nullptr;
    if (!filter->init(header, ctx_->reference, ctx_->pool)) {
        delete filter;
        return false;
    }
    filters_.push_back(filter);
    return true;
}

AlgoReadCache* AlgoReadCache::clone(const AlgoContext* walkerContext) const
{
    ALWAYS_ASSERT(!is_clone);
    AlgoReadCache* c = new AlgoReadCache(owner_, walkerContext, mask_);
    c->is_clone = true;
    for (ReadFilter* f : filters_)
        c->filters_.push_back(f->clone(walkerContext->reference));
    return c;
}

int AlgoReadCache::fetch(Locus begin, Locus end, std::vector<Read*>& out)
{
    ALWAYS_ASSERT(is_clone);
    // The reads of the previous contig are gone from the read cache: a new
    // read at a reused address must never meet their entries.
    if (ctx_->contig != memoContig_) {
        forgetAll();
        memoContig_ = ctx_->contig;
    }
    const size_t first = out.size();
    int n = ctx_->reads->fetch(begin, end, mask_, out);
    if (n < 1 || filters_.empty())
        return n;
    // Only the entries this fetch appended: earlier ones may already be
    // filtered reads, which must not be filtered twice.
    size_t w = first;
    for (size_t i = first; i < out.size(); ++i) {
        Read* r = out[i];
        Key key{r->pos, r->end, r};
        auto it = memo_.find(key);
        if (it == memo_.end()) {
            Read* cur = r;
            for (ReadFilter* f : filters_) {
                Read* next = f->apply(cur);
                // A filter may return its input, another read or null. An intermediate copy is
                // freed once replaced, but r itself is not, as this view does not own it.
                if (cur != r && cur != next)
                    delete cur;
                cur = next;
                if (!cur)
                    break;
            }
            // A dropped read is stored as null, so a later fetch drops it again without running
            // the filters.
            it = memo_.emplace(key, cur).first;
        }
        if (it->second)
            out[w++] = it->second;
    }
    out.resize(w);
    return (int)out.size();
}

void AlgoReadCache::advance(Locus p)
{
    ALWAYS_ASSERT(is_clone);
    // Keys sort by start first, so the scan stops at the first start at or past p. With p = 100, a
    // read spanning 50 to 100 goes, while one spanning 60 to 120 stays for later fetches.
    for (auto it = memo_.begin(); it != memo_.end() && std::get<0>(it->first) < p;) {
        if (std::get<1>(it->first) <= p) {
            if (it->second != std::get<2>(it->first))
                delete it->second;
            it = memo_.erase(it);
        } else {
            ++it;
        }
    }
}
