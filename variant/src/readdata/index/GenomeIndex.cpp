/*
 * Provides what the index kinds share: the registry of contig indexes, the clean-up of chunk
 * lists, the translation of offsets and the choice of a kind for a path. The map owns the contig
 * indexes, and the contig list borrows its names from the map's keys, so a name must enter the map
 * before it enters the list. A null map entry stands for a contig that is listed but has no index.
 */
#include "readdata/index/GenomeIndex.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/TabixIndex.h"

#include <unistd.h>

#include <algorithm>

GenomeIndex::ContigIndex::~ContigIndex() = default;

void GenomeIndex::ContigIndex::setOffset(int64_t offset)
{
    startOffset = lastOffset = offset;
}

void GenomeIndex::ContigIndex::done() {}

GenomeIndex::GenomeIndex(const Param& param)
    : preset(param.preset), exact(param.exact), coarse(param.coarse), lazyLoad(param.lazyLoad)
{
}

GenomeIndex::~GenomeIndex()
{
    for (auto& kv : map_)
        delete kv.second;
}

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const char* name)
{
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : it->second;
}

void GenomeIndex::releaseContigIndex(ContigIndex*) {}

const std::vector<Contig>& GenomeIndex::contigs() const
{
    return contigs_;
}

void GenomeIndex::setContigs(const std::vector<Contig>& list)
{
    // The new list is complete before the swap, so the argument may even be this object's own
    // list. Map keys do not move when others are added, which keeps the borrowed name pointers
    // valid.
    std::vector<Contig> fresh;
    fresh.reserve(list.size());
    for (const Contig& c : list) {
        auto it = map_.try_emplace(c.name, nullptr).first;
        fresh.push_back(Contig{it->first.c_str(), c.start, c.end});
    }
    contigs_.swap(fresh);
}

bool GenomeIndex::insertContigIndex(ContigIndex* ci)
{
    auto [it, inserted] = map_.try_emplace(ci->name, ci);
    if (!inserted) {
        // A null entry was put there with the contig's place in the list, so it is only filled in.
        // On false the caller still owns ci.
        if (it->second)
            return false;
        it->second = ci;
        return true;
    }
    contigs_.push_back(Contig{it->first.c_str(), 0, 0});
    return true;
}

void GenomeIndex::addContigIndex(ContigIndex* ci)
{
    auto pib = map_.try_emplace(ci->name, nullptr);
    ALWAYS_ASSERT(!pib.first->second);
    pib.first->second = ci;
    if (pib.second)
        contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
    // The count is taken now, so records added to ci after this call are not in the total.
    totalRecords += ci->recordCount;
}

void forEachContigIndex(GenomeIndex& loaded, const std::function<void(GenomeIndex::ContigIndex*)>& visit)
{
    // The names are copied so that the walk holds no iterator into the contig list while visit
    // runs.
    std::vector<std::string> names;
    for (const Contig& c : loaded.contigs())
        names.push_back(c.name);
    for (const std::string& name : names) {
        GenomeIndex::ContigIndex* ci = loaded.getContigIndex(name.c_str());
        if (!ci)
            continue;
        struct Release {
            GenomeIndex& g;
            GenomeIndex::ContigIndex* c;
            ~Release() { g.releaseContigIndex(c); }
        } release{loaded, ci};
        visit(ci);
    }
}

void otherIndexKind(const std::string& contig)
{
    throw RuntimeError(formatError("Cannot merge an index of another kind for contig %s\n", contig.c_str()));
}

void sortAndMergeChunks(std::vector<Chunk>& chunks, int shift)
{
    std::sort(chunks.begin(), chunks.end(),
              [](const Chunk& a, const Chunk& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
    size_t out = 0;
    bool have = false;
    Chunk cur{0, 0};
    for (const Chunk& c : chunks) {
        // With shift 0, [10, 20) and [20, 30) touch and become [10, 30). With shift 16, an end of
        // 0x20010 and a begin of 0x2ABCD both give 2, so the two are joined despite the gap.
        if (have && (c.begin >> shift) <= (cur.end >> shift)) {
            cur.end = std::max(cur.end, c.end);
            continue;
        }
        // Writing in place is sound because cur came from an earlier element, so slot out lies
        // before c.
        if (have && cur.begin < cur.end)
            chunks[out++] = cur;
        cur = c;
        have = true;
    }
    if (have && cur.begin < cur.end)
        chunks[out++] = cur;
    chunks.resize(out);
}

int64_t OffsetTranslator::operator()(int64_t x) const
{
    // Offsets of a loaded index are whatever its file says: the sums wrap
    // instead of overflowing, and what they point at is checked when read.
    if (map_.empty())
        return (int64_t)((uint64_t)x + (uint64_t)shift_);
    // The entry wanted is the last one whose key is not above x. With 0 -> 500 and 100 -> 900,
    // offset 130 uses the second and becomes 930. An offset below the first key has no entry to
    // count from, hence the assertion.
    auto it = map_.upper_bound(x);
    ALWAYS_ASSERT(it != map_.begin());
    --it;
    return (int64_t)((uint64_t)x + ((uint64_t)it->second - (uint64_t)it->first));
}

// ---- GenomeIndex: kind choice and stale index files ----

GenomeIndex* GenomeIndex::create(const char* path, const Param& param)
{
    std::string p = path;
    if (access((p + ".idx").c_str(), F_OK) == 0)
        return new LinearIndex(param);
    if (access((p + ".tbi").c_str(), F_OK) == 0 || access((p + ".csi").c_str(), F_OK) == 0)
        return new Tabix(param);
    if (IOHandle::hasGzExtension(path))
        return new Tabix(param);
    return new LinearIndex(param);
}

void GenomeIndex::removeIndexFiles(const char* path)
{
    for (const char* suffix : {".idx", ".tbi", ".csi"})
        (void)unlink((std::string(path) + suffix).c_str());
}
