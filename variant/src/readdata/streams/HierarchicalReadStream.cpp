/*
 * Builds a tree of merges over open handles and pulls records through it on demand. Neighbouring
 * handles form groups, each merged and wrapped in a read-ahead stream, and the topmost merge reads
 * those streams or a second level laid over them. First-level merges own their file streams, while
 * higher merges only borrow their inputs, which the member lists own. The constructor's failure
 * path and the destructor share destroy, which therefore has to cope with a half-built tree.
 */
#include "readdata/streams/HierarchicalReadStream.h"

#include "base/thread_coop.h"
#include "readdata/streams/AsyncReadStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

// "8/3" gives 8 and 3, "8" keeps the default second count, and "/4" gives 1 and 4 because the
// empty first number parses as 0 and is raised to 1.
ReadStreamGroups parseReadStreamGroups(const char* text, int32_t defaultFirst)
{
    ReadStreamGroups g;
    g.first = std::max(defaultFirst, 1);
    if (!text)
        return g;
    g.first = (int32_t)std::strtol(text, nullptr, 10);
    if (g.first < 1)
        g.first = 1;
    if (const char* slash = std::strchr(text, '/'))
        g.second = (int32_t)std::strtol(slash + 1, nullptr, 10);
    return g;
}

namespace {

// "rs_grp" once per order, as the first tree of that order saw it.
template <class bam_less>
const char* groupSetting()
{
    static std::once_flag once;
    static const char* text = nullptr;
    std::call_once(once, [] { text = std::getenv("rs_grp"); });
    return text;
}

}  // namespace

template <class bam_less>
HierarchicalReadStream<bam_less>::HierarchicalReadStream(ReadFileHeader* header, const std::vector<BAMHandle*>& handles,
                                                         thread_coop* pool, bam_less less)
{
    try {
        const int32_t workers = pool ? (int32_t)pool->threadCount() : 1;
        const ReadStreamGroups g = parseReadStreamGroups(groupSetting<bam_less>(), workers);
        const size_t n = (size_t)g.first;
        const size_t count = handles.size();
        // Rounds up: 10 handles in 4 groups give size 3 and groups of 3, 3, 3 and 1. With 9
        // handles the size is also 3, so only three groups are built and the loop breaks at the
        // fourth. Zero handles are set apart because count - 1 would wrap around.
        const size_t size = count == 0 ? 1 : (count - 1) / n + 1;
        for (size_t k = 0; k < n; ++k) {
            const size_t begin = k * size, end = std::min((k + 1) * size, count);
            if (begin >= end)
                break;
            std::vector<ReadStream*> inputs;
            // The id is the position in the whole list, not in the group, so sources stay distinct
            // across groups.
            for (size_t i = begin; i < end; ++i)
                inputs.push_back(new BamStream(handles[i], (int32_t)i));
            ReadStream* merge;
            try {
                merge = new AggregateReadStream<bam_less>(header, inputs, 0, less);
            } catch (...) {
                // A merge whose constructor threw never runs its destructor, so the inputs it
                // would have owned are deleted here.
                for (ReadStream* s : inputs)
                    delete s;
                throw;
            }
            // Recorded before the read-ahead stream is made, so destroy frees the merge if that
            // step throws.
            groups.push_back(merge);
            feeds.push_back(new AsyncReadStream(merge, pool));
        }
        const size_t feedCount = feeds.size();
        // With m = 3, 7 feeds become groups of 3, 3 and 1, while 3 feeds stay as they are, since a
        // second level would merge nothing.
        if (g.second > 1 && feedCount > (size_t)g.second) {
            const size_t m = (size_t)g.second;
            const size_t size2 = (feedCount - 1) / m + 1;
            std::vector<ReadStream*> upper;
            try {
                for (size_t j = 0; j < m; ++j) {
                    const size_t begin = j * size2, end = std::min((j + 1) * size2, feedCount);
                    if (begin >= end)
                        break;
                    std::vector<ReadStream*> inputs(feeds.begin() + (ptrdiff_t)begin,
                                                    feeds.begin() + (ptrdiff_t)end);
                    upperGroups.push_back(new AggregateReadStream<bam_less>(header, inputs, 1, less));
                    upper.push_back(new AsyncReadStream(upperGroups.back(), pool));
                }
            } catch (...) {
                // Their refills read the first level, which destroy() deletes.
                for (ReadStream* s : upper)
                    delete s;
                throw;
            }
            // After the two swaps feeds again holds what the top merge reads, and the first level
            // waits in lowerFeeds for deletion.
            lowerFeeds.swap(feeds);
            feeds.swap(upper);
        }
        // Set last, so a null top tells destroy that construction failed. Without handles this
        // merge has no inputs and ends at once.
        top = new AggregateReadStream<bam_less>(header, feeds, 1, less);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        destroy();
        throw;
    }
}

template <class bam_less>
HierarchicalReadStream<bam_less>::~HierarchicalReadStream()
{
    destroy();
}

template <class bam_less>
void HierarchicalReadStream<bam_less>::destroy()
{
    // Closed from the top so every refill stops after its buffer; then the
    // outer read-ahead streams go first, each waiting for its refill, so no
    // refill still reads a stream deleted below it.
    if (top) {
        top->close();
    } else {
        for (ReadStream* s : feeds)
            s->close();
        for (ReadStream* s : lowerFeeds)
            s->close();
    }
    for (ReadStream* s : feeds)
        delete s;
    for (ReadStream* s : upperGroups)
        delete s;
    for (ReadStream* s : lowerFeeds)
        delete s;
    for (ReadStream* s : groups)
        delete s;
    // The top merge borrowed its feeds, so its destructor does not touch the streams already
    // deleted above.
    delete top;
    top = nullptr;
    feeds.clear();
    upperGroups.clear();
    lowerFeeds.clear();
    groups.clear();
}

template class HierarchicalReadStream<BamCoordLess>;
template class HierarchicalReadStream<BamQnameLess>;
template class HierarchicalReadStream<BamTagLess>;
