/*
 * Indexes one contig as a tree of intervals, each joining a range of positions to the file bytes
 * of a run of records. While a file is written, setOffset marks the start, add gathers records in
 * curr, and done closes the last run; closed runs alone are seen by query, save and merging. The
 * tree links nodes that are allocated one by one and deleted when erased. Queries prune by maxEnd,
 * the largest end in a node's subtree.
 */
#include "base/Assert.h"
#include "readdata/index/GenomeIndex_internal.h"
#include "readdata/index/LinearIndex_internal.h"

#include <algorithm>

using namespace genome_index;

namespace {

using Traits = IntervalTree::value_traits;
using NodeTraits = IntervalTree::node_traits;
using NodePtr = NodeTraits::node_ptr;

IdxInterval* valueOf(NodePtr n)
{
    return Traits::to_value_ptr(n);
}

// Works from the leaves up, so a node ending at 50 with children reaching 40 and 90 gets 90.
uint32_t computeMaxEnd(NodePtr n)
{
    IdxInterval* v = valueOf(n);
    v->maxEnd = v->eloc;
    for (NodePtr child : {NodeTraits::get_left(n), NodeTraits::get_right(n)})
        if (child)
            v->maxEnd = std::max(v->maxEnd, computeMaxEnd(child));
    return v->maxEnd;
}

void search(NodePtr n, uint32_t begin, uint32_t end, std::vector<Chunk>& out)
{
    while (n) {
        IdxInterval* v = valueOf(n);
        // Ends are exclusive, so when the largest end is not above begin, nothing in this subtree
        // can overlap.
        if (begin >= v->maxEnd)
            return;
        search(NodeTraits::get_left(n), begin, end, out);
        // Relies on starts not decreasing in tree order: once this node starts at or after end, so
        // does everything to its right. The left side has been searched by then.
        if (v->sloc >= end)
            return;
        if (begin < v->eloc)
            out.push_back(Chunk{v->soff, v->eoff});
        n = NodeTraits::get_right(n);
    }
}

} // namespace

void IntervalTreeChrIndex::setOffset(int64_t offset)
{
    startOffset = lastOffset = offset;
    curr.soff = curr.eoff = offset;
    curr.count = 0;
}

void IntervalTreeChrIndex::closeCurrent()
{
    // The tree links the object itself, so it needs a heap copy while curr is reused. The next run
    // begins at the byte where this one ended.
    tree.insert(*new IdxInterval(curr));
    curr.sloc = curr.eloc;
    curr.count = 0;
    curr.soff = curr.eoff;
}

void IntervalTreeChrIndex::done()
{
    // Equal offsets mean that no bytes were added since the last close, so there is nothing to
    // insert.
    if (curr.soff != curr.eoff) {
        closeCurrent();
    } else {
        ALWAYS_ASSERT(curr.sloc == curr.eloc);
        ALWAYS_ASSERT(curr.count == 0);
    }
}

void IntervalTreeChrIndex::add(uint32_t s, uint32_t e, int64_t o)
{
    ALWAYS_ASSERT(s >= pos);
    lastOffset = o;
    pos = s;
    ++recordCount;
    // The first record of a run sets both ends outright, since curr still holds the end of the
    // previous run.
    if (curr.count == 0) {
        curr.sloc = s;
        curr.eloc = e;
        curr.count = 1;
        curr.eoff = o;
        return;
    }
    // A long early record may reach past later ones: [100, 500) followed by [120, 130) must keep
    // 500.
    curr.eloc = std::max(curr.eloc, e);
    ++curr.count;
    curr.eoff = o;
    // For 1500 records, runs close at 600 and 1200, and done closes the remaining 300.
    if (curr.count >= 600)
        closeCurrent();
}

void IntervalTreeChrIndex::add(const ContigIndex& part, const BlockMap& map)
{
    const IntervalTreeChrIndex* other = dynamic_cast<const IntervalTreeChrIndex*>(&part);
    if (!other)
        otherIndexKind(name);
    const IntervalTreeChrIndex& ci = *other;
    if (ci.recordCount <= 0)
        return;
    // Must be built before lastOffset changes. For plain data with lastOffset 1000 and a part
    // starting at 200, the shift is 800, so 250 becomes 1050.
    OffsetTranslator translate(map, lastOffset, ci.startOffset);
    recordCount += ci.recordCount;
    lastOffset = translate(ci.lastOffset);
    for (const IdxInterval& v : ci.tree) {
        IdxInterval* copy = new IdxInterval(v);
        copy->soff = translate(v.soff);
        copy->eoff = translate(v.eoff);
        tree.insert(*copy);
    }
}

void IntervalTreeChrIndex::trimFront(int64_t count, int64_t offset)
{
    recordCount -= count;
    for (auto it = tree.begin(); it != tree.end();) {
        if (it->soff >= offset)
            break;
        // For offset 500, bytes [100, 400) are erased, [400, 700) becomes [500, 700), and [700,
        // 900) ends the loop.
        if (it->eoff <= offset) {
            it = tree.erase_and_dispose(it, [](IdxInterval* p) { delete p; });
            continue;
        }
        it->soff = offset; // still below every later interval's soff: the order holds
        ++it;
    }
    startOffset = offset;
}

bool IntervalTreeChrIndex::query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks)
{
    if (tree.empty())
        return false;
    // Collected apart, so that sorting and merging do not touch chunks the caller already had.
    std::vector<Chunk> found;
    search(tree.root().pointed_node(), begin, end, found);
    sortAndMergeChunks(found, 0);
    chunks.insert(chunks.end(), found.begin(), found.end());
    return !found.empty();
}

bool IntervalTreeChrIndex::load(IOHandle* in)
{
    int32_t n;
    // An entry takes 20 bytes (4 + 4 + 8 + 4), so a count larger than the rest of the file can
    // hold is refused before the loop.
    if (!readCString(in, name) || !get(in, n) || n < 0 || (int64_t)n * 20 > remainingBytes(in))
        return false;
    startOffset = INT64_MAX;
    lastOffset = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t start, end;
        int64_t offset;
        int32_t size;
        if (!get(in, start) || !get(in, end) || !get(in, offset) || !get(in, size))
            return false;
        // A byte range of the data file: never negative, never past 2^63.
        if (offset < 0 || size < 0 || offset > INT64_MAX - size)
            return false;
        if (size == 0)
            continue;
        IdxInterval* v = new IdxInterval;
        // The file counts starts from 1 and memory from 0, while the end is the same number in
        // both: 101 to 200 becomes [100, 200). save adds the 1 back.
        v->sloc = start - 1;
        v->eloc = end;
        v->soff = offset;
        v->eoff = offset + size;
        tree.insert(*v);
        startOffset = std::min(startOffset, v->soff);
        lastOffset = std::max(lastOffset, v->eoff);
    }
    if (!tree.empty())
        computeMaxEnd(tree.root().pointed_node());
    // The block stores no record count, so a loaded index reports its number of intervals.
    recordCount = (int64_t)tree.size();
    return true;
}

bool IntervalTreeChrIndex::save(IOHandle* out)
{
    std::string block;
    putText(block, name);
    put(block, (int32_t)tree.size());
    for (const IdxInterval& v : tree) {
        put(block, v.sloc + 1);
        put(block, v.eloc);
        put(block, v.soff);
        put(block, (int32_t)(v.eoff - v.soff));
    }
    return out->write(block.data(), block.size()) == (ssize_t)block.size();
}
