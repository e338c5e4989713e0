// Sorting large key or record arrays on the pool: chunks of 500,000 elements
// are sorted as pool tasks and merged through a tournament of chunk cursors,
// in parts that are pool tasks too; smaller ranges, and every range without
// a pool, are sorted on the calling thread. No order among equal elements is
// promised, so callers that need one break ties in their ordering. Chunks,
// merge parts and ties depend only on the size and the data, never on the
// thread count, so the result is the same with any pool.
#pragma once

#include "base/thread_coop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace variant {
struct bam1_t;
}

inline constexpr size_t kParallelSortChunk = 500000;

// Sorts [first, last) of a vector or deque by less, a strict weak ordering
// that may be called from several threads at once. pool may be null. An
// exception of less in a chunk reaches the caller only after every chunk
// task has finished (the range is then partly sorted); one in the merge only
// after every merge task has finished (the range then holds the sorted
// chunks).
template <class It, class Less>
void parallelSort(thread_coop* pool, It first, It last, const Less& less);

// parallelSort of raw records by a record ordering (the coordinate order for
// output records).
void parallelSortRecords(thread_coop* pool, std::deque<variant::bam1_t*>& records,
                         bool (*less)(const variant::bam1_t*, const variant::bam1_t*));

namespace parallel_sort_detail {

// Number of merge parts (and of move-back pieces) for n elements: a function
// of n alone, several per chunk so that a loaded pool still balances.
size_t mergePartCount(size_t n);

// Positions in a sorted chunk of len elements whose elements are offered as
// splitter candidates (evenly spaced, at most a fixed number per chunk).
std::vector<size_t> samplePositions(size_t len);

template <class It>
using Segment = std::pair<It, It>;   // cursor: current position, end

// Tournament of segment cursors: each inner node keeps the loser of the match
// below it, so taking the smallest element replays one leaf-to-root path
// (log2 k comparisons, about half of a binary heap's pop and push). Ties go
// to the earlier segment: with segments in chunk order the merge is stable,
// so equal elements do not depend on how the merge is cut into parts.
template <class It, class Less>
class LoserTree {
public:
    LoserTree(std::vector<Segment<It>> segments, const Less& less) : seg_(std::move(segments)), less_(less)
    {
        std::erase_if(seg_, [](const Segment<It>& s) { return s.first == s.second; });
        replayAll();
    }
    bool empty() const { return seg_.empty(); }
    It top() const { return seg_[node_[0]].first; }
    // Advances the cursor of the smallest element and finds the next one.
    void pop()
    {
        uint32_t w = node_[0];
        if (++seg_[w].first == seg_[w].second) {
            // Once per segment: dropping it keeps exhausted cursors out of
            // every match.
            seg_.erase(seg_.begin() + w);
            replayAll();
            return;
        }
        for (size_t at = (w + seg_.size()) / 2; at >= 1; at /= 2)
            if (before(node_[at], w))
                std::swap(node_[at], w);
        node_[0] = w;
    }

private:
    // Whether segment a's head comes out before segment b's.
    bool before(uint32_t a, uint32_t b) const
    {
        return a < b ? !less_(*seg_[b].first, *seg_[a].first) : less_(*seg_[a].first, *seg_[b].first);
    }
    void replayAll()
    {
        node_.assign(seg_.size(), 0);
        if (!seg_.empty())
            node_[0] = playBelow(1);
    }
    // Nodes 1..k-1 are matches, k..2k-1 the segments; returns the winner below
    // node and stores the losers.
    uint32_t playBelow(size_t at)
    {
        if (at >= seg_.size())
            return (uint32_t)(at - seg_.size());
        uint32_t a = playBelow(2 * at), b = playBelow(2 * at + 1);
        bool aFirst = before(a, b);
        node_[at] = aFirst ? b : a;
        return aFirst ? a : b;
    }

    std::vector<Segment<It>> seg_;
    const Less& less_;
    std::vector<uint32_t> node_;   // [0] the winner, [1..k-1] match losers
};

// Raw storage for the merged copies, a block of the pool's scratch store (so
// sorting many ranges on one pool maps its pages once, not on every call).
// Remembers which elements of each part were built, so that a failed merge
// destroys exactly those.
template <class T>
class MergeBuffer {
public:
    MergeBuffer(thread_coop& pool, size_t n, size_t parts)
        : block_(pool.scratch().take(n * sizeof(T))), data_(static_cast<T*>(block_.data())), built_(parts)
    {
    }
    ~MergeBuffer()
    {
        for (const auto& [begin, count] : built_)
            std::destroy_n(data_ + begin, count);
    }
    MergeBuffer(const MergeBuffer&) = delete;
    MergeBuffer& operator=(const MergeBuffer&) = delete;

    T* data() const { return data_; }
    // Maps the pages of piece `piece` of `pieces` equal ones.
    void prefault(size_t piece, size_t pieces, size_t n) const
    {
        block_.map(piece * n / pieces * sizeof(T), (piece + 1) * n / pieces * sizeof(T));
    }
    // Each part notes its own slot, so parts may note from several threads.
    void noteBuilt(size_t part, size_t begin, size_t count) { built_[part] = {begin, count}; }
    void forgetBuilt() { built_.assign(built_.size(), {0, 0}); }

private:
    ScratchStore::Block block_;
    T* data_;
    std::vector<std::pair<size_t, size_t>> built_;
};

// Splitters cutting the sorted chunks into parts of similar size: chosen
// among evenly spaced samples of every chunk, copied out of the range.
template <class It, class Less>
std::vector<typename std::iterator_traits<It>::value_type> chooseSplitters(const std::vector<Segment<It>>& chunks,
                                                                         size_t parts, const Less& less)
{
    std::vector<It> samples;
    for (const Segment<It>& c : chunks)
        for (size_t at : samplePositions((size_t)(c.second - c.first)))
            samples.push_back(c.first + (ptrdiff_t)at);
    std::sort(samples.begin(), samples.end(), [&less](const It& a, const It& b) { return less(*a, *b); });
    std::vector<typename std::iterator_traits<It>::value_type> splitters;
    for (size_t p = 1; p < parts; ++p)
        splitters.push_back(*samples[p * samples.size() / parts]);
    return splitters;
}

// Copies part `part` of the merged order into its place in the buffer: the
// elements not below the part's lower splitter and below its upper one, from
// every chunk. Cutting every chunk at the same lower_bound keeps equal
// elements in one part; the part's place is the count of elements below it.
template <class It, class Less, class T>
void mergePart(const std::vector<Segment<It>>& chunks, const std::vector<T>& splitters, size_t part,
               MergeBuffer<T>& buffer, const Less& less)
{
    std::vector<Segment<It>> segments;
    size_t begin = 0;
    for (const Segment<It>& c : chunks) {
        It b = part ? std::lower_bound(c.first, c.second, splitters[part - 1], less) : c.first;
        It e = part < splitters.size() ? std::lower_bound(b, c.second, splitters[part], less) : c.second;
        begin += (size_t)(b - c.first);
        if (b != e)
            segments.emplace_back(b, e);
    }
    T* out = buffer.data() + begin;
    size_t count = 0;
    struct Note {
        MergeBuffer<T>& buffer;
        size_t part, begin;
        const size_t& count;
        ~Note() { buffer.noteBuilt(part, begin, count); }
    } note{buffer, part, begin, count};
    for (LoserTree<It, Less> tree(std::move(segments), less); !tree.empty(); tree.pop()) {
        ::new (static_cast<void*>(out + count)) T(*tree.top());
        ++count;
    }
}

// Moves buffer[begin, end) over the range at first + begin, destroying the
// copies.
template <class It, class T>
void moveBack(T* buffer, size_t begin, size_t end, It first)
{
    It to = first + (ptrdiff_t)begin;
    for (size_t i = begin; i < end; ++i, ++to) {
        *to = std::move(buffer[i]);
        std::destroy_at(buffer + i);
    }
}

// Merges the sorted chunks of [first, last): parts are merged into buffer
// as pool tasks, then moved back in pieces as pool tasks. The range is only
// read until every merge task has succeeded, so a failed merge leaves it
// holding the sorted chunks.
template <class It, class Less, class T>
void mergeChunks(thread_coop* pool, It first, const std::vector<Segment<It>>& chunks, MergeBuffer<T>& buffer,
                 size_t n, size_t parts, const Less& less)
{
    // Moving back must not fail halfway, or elements would be lost.
    static_assert(std::is_nothrow_move_assignable_v<T> && std::is_nothrow_destructible_v<T>);
    const std::vector<T> splitters = chooseSplitters(chunks, parts, less);
    std::vector<std::future<void>> done;
    auto merge = [&](size_t p) { mergePart(chunks, splitters, p, buffer, less); };
    submitParts(pool, parts, merge, done);
    waitFutures(pool, done);

    // A piece whose task never ran (a pool shut down under us) is moved here,
    // so the range holds every element before the error is rethrown.
    std::vector<char> moved(parts, 0);
    auto moveBackPiece = [&](size_t p) {
        moveBack(buffer.data(), p * n / parts, (p + 1) * n / parts, first);
        moved[p] = 1;
    };
    done.clear();
    try {
        submitParts(pool, parts, moveBackPiece, done);
        waitFutures(pool, done);
    } catch (...) {
        for (size_t p = 0; p < parts; ++p)
            if (!moved[p])
                moveBackPiece(p);
        buffer.forgetBuilt();
        throw;
    }
    buffer.forgetBuilt();
}

}  // namespace parallel_sort_detail

template <class It, class Less>
void parallelSort(thread_coop* pool, It first, It last, const Less& less)
{
    size_t n = (size_t)(last - first);
    if (!pool || n < kParallelSortChunk) {
        std::sort(first, last, less);
        return;
    }
    using namespace parallel_sort_detail;
    std::vector<Segment<It>> chunks;
    for (It b = first; b != last;) {
        It e = (size_t)(last - b) > kParallelSortChunk ? b + (ptrdiff_t)kParallelSortChunk : last;
        chunks.emplace_back(b, e);
        b = e;
    }
    auto sortChunk = [&chunks, &less](size_t c) { std::sort(chunks[c].first, chunks[c].second, less); };
    std::vector<std::future<void>> done;
    // A single sorted chunk is already the merged order.
    if (chunks.size() == 1) {
        submitParts(pool, 1, sortChunk, done);
        waitFutures(pool, done);
        return;
    }
    // Allocated before any task is queued, so that running out of memory
    // leaves no task behind. Its pages are mapped by tasks queued behind the
    // chunk sorts: threads left without a chunk in the last round take them.
    size_t parts = mergePartCount(n);
    MergeBuffer<typename std::iterator_traits<It>::value_type> buffer(*pool, n, parts);
    auto prefault = [&buffer, parts, n](size_t p) { buffer.prefault(p, parts, n); };
    submitParts(pool, chunks.size(), sortChunk, done);
    submitParts(pool, parts, prefault, done);
    waitFutures(pool, done);
    mergeChunks(pool, first, chunks, buffer, n, parts, less);
}
