/*
 * Builds, queries, merges, saves and loads the per-contig bin index kept beside a data file as
 * ".tbi" or ".csi". Records reach a contig's index in position order through add(), or whole parts
 * are appended through the other add(). save() first runs optimize(), which joins small bins and
 * fills in bin offsets, then writes a BGZF file that replaces the old one on commit. load() reads
 * such a file back. For a large file in lazy mode it then drops the tables, and getContigIndex()
 * and releaseContigIndex() reload and free them by reference count under one lock.
 */
#include "readdata/index/TabixIndex.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/index/GenomeIndex_internal.h"
#include "readdata/io/IndexPath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

using namespace genome_index;

namespace {

// The fourth byte is the number 1, not the character '1'. load() compares all four bytes to choose
// the layout.
const char kTbiMagic[4] = {'T', 'B', 'I', 1};
const char kCsiMagic[4] = {'C', 'S', 'I', 1};

// Geometries whose bin numbers fit in 32 bits and whose shifts stay below 64.
bool saneGeometry(int64_t minShift, int64_t depth)
{
    // The largest shift is 32 + 3 * 10 = 62. Depth 10 gives (8^11 - 1) / 7 = 1227133513 bins,
    // which fits in 32 bits, while depth 11 would not.
    return minShift >= 0 && minShift <= 32 && depth >= 1 && depth <= 10;
}

// Size must be above 0, so callers check for an empty table first. A position before the first
// kept window uses the first entry, and one past the last window uses the last entry. Both are
// still lower bounds for the records wanted.
int64_t clampIndex(int64_t i, size_t size)
{
    return std::clamp<int64_t>(i, 0, (int64_t)size - 1);
}

} // namespace

// ---- Tabix::Index ----------------------------------------------------------

Tabix::Index::Index(const char* name, int32_t minShift, int32_t depth)
    : ContigIndex(name), min_shift(minShift), max_shift(minShift + 3 * depth)
{
}

Tabix::Index::~Index()
{
    // In lazy mode each successful getContigIndex() must be paired with releaseContigIndex()
    // before the index is destroyed, or this fails.
    ALWAYS_ASSERT(refcnt == 0);
}

// Finds the smallest bin that holds the whole half-open range, trying the narrowest level first.
// With shift 14 and depth 5, 100000-100100 lies in window 6 and gives 4681 + 6 = 4687, while
// 16000-17000 crosses a window edge and moves up one level to bin 585. The range must not be
// empty, since the last position is e - 1.
uint32_t Tabix::Index::reg2bin(uint32_t s, uint32_t e) const
{
    uint64_t last = (uint64_t)e - 1;
    for (int k = min_shift; k <= max_shift; k += 3)
        if (((uint64_t)s >> k) == (last >> k))
            return levelFirst(k) + (uint32_t)((uint64_t)s >> k);
    return 0;
}

// The argument o is the offset where the record ends. Its start is lastOffset, the end of the
// record before it, so records must be added without gaps and in order of start position.
void Tabix::Index::add(uint32_t s, uint32_t e, int64_t o)
{
    ALWAYS_ASSERT(s >= pos && s < e);
    // The last position counts, not e: with a range of 2^29, an end of 536870912 still fits and
    // 536870913 is refused. Checking before any table changes leaves the index as it was on a
    // throw.
    if ((((uint64_t)e - 1) >> max_shift) != 0)
        throw RuntimeError(formatError("Locus %u out of range\n", e));
    int64_t wEnd = (int64_t)(((uint64_t)e - 1) >> min_shift);
    if (linear.empty())
        firstWin = (int32_t)((uint64_t)s >> min_shift);
    // Windows not reached by an earlier record get this record's start offset. If the table starts
    // at window 6 with one entry and a record ends at 140000, its last position is in window 8, so
    // windows 7 and 8 are added. Windows already present keep their smaller offset.
    while ((int64_t)linear.size() < wEnd - firstWin + 1)
        linear.push_back(lastOffset);
    uint32_t b = reg2bin(s, e);
    if (lastBin && lastBinId == b && !lastBin->chunks.empty()) {
        // The record directly follows the previous one in the same bin, so the last chunk just
        // grows. The test for empty chunks matters because trimFront() can empty a bin that
        // lastBin still points to.
        lastBin->chunks.back().end = o;
    } else {
        Bin& bin = bins[b];
        lastBin = &bin;
        lastBinId = b;
        bin.loffset = 0;
        bin.chunks.push_back(Chunk{lastOffset, o});
    }
    // Must come after the windows and the chunk are written, because both use the old value as
    // this record's start.
    lastOffset = o;
    pos = s;
    ++recordCount;
}

// Collects the chunks of every bin that can hold a record overlapping the range, one level at a
// time, and cuts off what lies before the lowest useful offset. The result is a superset: a bin's
// records need not overlap the range, so the reader still has to check positions.
bool Tabix::Index::query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks)
{
    if (end <= begin)
        return false;
    std::vector<Chunk> found;
    int64_t minOff = 0;
    if (!linear.empty())
        minOff = linear[clampIndex((int64_t)((uint64_t)begin >> min_shift) - firstWin, linear.size())];
    for (int k = max_shift; k >= min_shift; k -= 3) {
        uint32_t first = levelFirst(k);
        uint64_t bFirst = first + ((uint64_t)begin >> k), bLast = first + (((uint64_t)end - 1) >> k);
        auto it = bins.lower_bound((uint32_t)std::min<uint64_t>(bFirst, 0xffffffffu));
        // Without a window table the bound comes from the bins: the bin holding begin, or else the
        // nearest one before it on the same level. The comparison with first keeps the step back
        // from landing in a wider level. The highest bound found over the levels is used.
        if (linear.empty()) {
            if (it != bins.end() && it->first == bFirst)
                minOff = std::max(minOff, it->second.loffset);
            else if (it != bins.begin() && std::prev(it)->first >= first)
                minOff = std::max(minOff, std::prev(it)->second.loffset);
        }
        // Bins are ordered by number and the numbers of one level are contiguous, so one walk
        // covers all bins of this level that touch the range.
        for (; it != bins.end() && it->first <= bLast; ++it)
            found.insert(found.end(), it->second.chunks.begin(), it->second.chunks.end());
    }
    if (minOff > 0)
        for (Chunk& c : found) {
            // With a bound of 500, a chunk 400-900 becomes 500-900, and a chunk 200-300 becomes
            // the empty 500-500 rather than one whose end lies before its begin.
            c.begin = std::max(c.begin, minOff);
            c.end = std::max(c.end, minOff);
        }
    sortAndMergeChunks(found, 0);
    chunks.insert(chunks.end(), found.begin(), found.end());
    return !found.empty();
}

// The reverse of reg2bin(): gives the positions a bin covers. With shift 14 and depth 5, bin 4687
// is 4687 - 4681 = 6 on the narrowest level and covers 98304-114688. It returns false, leaving
// begin and end unset, for a number past the last level.
bool Tabix::Index::binRegion(uint32_t bin, uint64_t& begin, uint64_t& end) const
{
    for (int k = max_shift; k >= min_shift; k -= 3) {
        uint32_t first = levelFirst(k);
        uint64_t count = 1ull << (max_shift - k);
        if (bin >= first && bin - first < count) {
            begin = (uint64_t)(bin - first) << k;
            end = begin + (1ull << k);
            return true;
        }
    }
    return false;
}

uint32_t Tabix::Index::regionBin(uint64_t begin, uint64_t end) const
{
    // The end is cut to this geometry's range because a part with a deeper geometry can have bins
    // that reach beyond it. The caller must have checked that begin lies within the range. For
    // example, 98304-102400 from a part with 4096-wide windows lands in window 6, bin 4687.
    uint64_t last = std::min<uint64_t>(end, 1ull << max_shift) - 1;
    for (int k = min_shift; k < max_shift; k += 3)
        if ((begin >> k) == (last >> k))
            return levelFirst(k) + (uint32_t)(begin >> k);
    return 0;
}

namespace {

// Lower bounds of record offsets by position: an entry at p is at most the
// offset of every record that overlaps p or starts after it.
using OffsetBounds = std::map<uint64_t, int64_t>;

void addBound(OffsetBounds& bounds, uint64_t pos, int64_t offset)
{
    auto [it, inserted] = bounds.try_emplace(pos, offset);
    // Bounds of one place from a user file may disagree: the smaller one only
    // makes a reader start earlier.
    if (!inserted && offset < it->second)
        it->second = offset;
}

// The bound that holds at pos: the entry at or before it, else fallback.
int64_t boundAt(const OffsetBounds& bounds, uint64_t pos, int64_t fallback)
{
    // With entries at 0 and 32768, position 20000 gets the one at 0. That is a valid bound because
    // offsets grow with position.
    auto it = bounds.upper_bound(pos);
    return it == bounds.begin() ? fallback : std::prev(it)->second;
}

// Whether a geometry's linear index stays small: at most 2^20 windows over
// the 32-bit positions records can have. Others rely on the bins' offsets.
bool keepsLinear(const Tabix::Index& g)
{
    // Shift 14 and depth 5 give 29 - 14 = 15, so at most 32768 windows. Shift 10 and depth 10 give
    // 32 - 10 = 22 and keep no table when parts of another geometry are merged.
    return std::min(g.max_shift, 32) - g.min_shift <= 20;
}

} // namespace

// Appends the index of the data that follows this index's own data. Parts must therefore be added
// in file order. Offsets pass through the translator, which is built from the end reached so far
// and must be made before lastOffset moves on.
void Tabix::Index::add(const ContigIndex& part, const BlockMap& map)
{
    const Index* other = dynamic_cast<const Index*>(&part);
    if (!other)
        otherIndexKind(name);
    const Index& ci = *other;
    // A part without records has no usable offsets, so it must leave lastOffset alone.
    if (ci.recordCount <= 0)
        return;
    OffsetTranslator translate(map, lastOffset, ci.startOffset);
    const bool sameGeometry = ci.min_shift == min_shift && ci.max_shift == max_shift;
    // Where the part's records lie, by bin and window: new bins and offsets
    // are taken from these, never from a table sized by bin numbers.
    OffsetBounds bounds;
    uint64_t lastBegin = 0;
    for (const auto& [bin, b] : ci.bins) {
        uint64_t begin, end;
        if (b.chunks.empty() || !ci.binRegion(bin, begin, end))
            continue;
        // Tracks the furthest start of a bin that has chunks, or of a window. It serves both the
        // range check and the size of the window table built further down.
        lastBegin = std::max(lastBegin, begin);
        if (b.loffset > 0)
            addBound(bounds, begin, b.loffset);
    }
    for (size_t i = 0; i < ci.linear.size(); ++i)
        addBound(bounds, (uint64_t)(ci.firstWin + (int64_t)i) << ci.min_shift, ci.linear[i]);
    if (!ci.linear.empty())
        lastBegin = std::max(lastBegin, (uint64_t)(ci.firstWin + (int64_t)ci.linear.size() - 1) << ci.min_shift);
    // Records start below 2^32 and within this geometry's range: a bin of a
    // file that claims more is refused, and no window table follows it.
    if ((lastBegin >> max_shift) != 0 || lastBegin > 0xffffffffu)
        throw RuntimeError(formatError("Locus %u out of range\n", (uint32_t)std::min<uint64_t>(lastBegin, 0xffffffffu)));

    if (sameGeometry && !ci.linear.empty()) {
        // A shard part of this output: its windows are copied as they are.
        int64_t u = firstWin + (int64_t)linear.size();
        // Windows both sides have keep this index's offset, since its data comes first. If this
        // table ends at window 8 and the part has windows 12 to 14, windows 9 to 11 take the
        // part's first offset and the rest are copied one to one.
        int64_t t = ci.firstWin + (int64_t)ci.linear.size();
        if (u < t) {
            linear.resize((size_t)(t - firstWin));
            for (int64_t j = u; j < t; ++j)
                linear[(size_t)(j - firstWin)] = translate(ci.linear[(size_t)std::max<int64_t>(j - ci.firstWin, 0)]);
        }
    } else if (keepsLinear(*this) && !bounds.empty()) {
        int64_t t = (int64_t)(lastBegin >> min_shift) + 1;
        // Has to be set before the next free window is computed, because with an empty table that
        // window is firstWin itself.
        if (linear.empty())
            firstWin = (int32_t)(bounds.begin()->first >> min_shift);
        int64_t u = firstWin + (int64_t)linear.size();
        for (int64_t j = u; j < t; ++j)
            linear.push_back(translate(boundAt(bounds, (uint64_t)j << min_shift, ci.startOffset)));
    }
    recordCount += ci.recordCount;
    // The next record or part continues where this part's data ends.
    lastOffset = translate(ci.lastOffset);
    for (const auto& [bin, b] : ci.bins) {
        uint64_t begin, end;
        if (b.chunks.empty() || !ci.binRegion(bin, begin, end))
            continue;
        // Another geometry: each chunk goes to the smallest bin here that
        // covers the part's bin, so every query still finds it.
        uint32_t mineId = sameGeometry ? bin : regionBin(begin, end);
        Bin& mine = bins[mineId];
        for (const Chunk& c : b.chunks)
            mine.chunks.push_back(Chunk{translate(c.begin), translate(c.end)});
        // Without a window table the bin's own offset is the bound query() uses. Several bins of
        // the part can fall into one bin here, so the smallest bound is kept. A stored 0 means not
        // set yet and must not win the minimum.
        if (!keepsLinear(*this)) {
            int64_t bound = translate(boundAt(bounds, begin, ci.startOffset));
            mine.loffset = mine.loffset > 0 ? std::min(mine.loffset, bound) : bound;
        }
    }
    if (!bins.empty()) {
        lastBin = &bins.rbegin()->second;
        lastBinId = bins.rbegin()->first;
    }
}

// Removes the first count records, whose data lies before offset. Positions stay as they are and
// just the offsets change.
void Tabix::Index::trimFront(int64_t count, int64_t offset)
{
    recordCount -= count;
    // Window offsets do not decrease, so the loop can stop at the first one that is not before the
    // new start.
    for (int64_t& o : linear) {
        if (o >= offset)
            break;
        o = offset;
    }
    for (auto& [bin, b] : bins) {
        // A CSI bin's smallest offset: nothing before the new start is data.
        if (b.loffset > 0 && b.loffset < offset)
            b.loffset = offset;
        std::vector<Chunk>& c = b.chunks;
        if (c.empty())
            continue;
        // With offset 350, the chunks 100-200 and 300-500 become the single chunk 350-500. A bin
        // left without chunks stays in the map, which keeps lastBin valid, and optimize() removes
        // it later.
        if (offset >= c.front().end) {
            size_t drop = 0;
            while (drop < c.size() && c[drop].end <= offset)
                ++drop;
            c.erase(c.begin(), c.begin() + (ptrdiff_t)drop);
            if (!c.empty() && c.front().begin <= offset)
                c.front().begin = offset;
        } else if (offset >= c.front().begin) {
            c.front().begin = offset;
        }
    }
    startOffset = offset;
}

// Merges bins whose data spans less than distance into their parent, then joins chunks that are
// neighbours in the file. Bit 1 of mode says offsets are BGZF virtual offsets, so spans are
// measured in compressed block addresses, the bits above the low 16. Bit 2 skips the joining if
// any chunks overlap.
void Tabix::Index::optimize(int64_t distance, int mode)
{
    if (bins.empty())
        return;
    bool mergedAny = false;
    const int shift = (mode & 1) ? 16 : 0;
    // The narrowest level goes first, so a parent has received its children's chunks before its
    // own span is measured, and small data can climb several levels.
    for (int k = min_shift; k <= max_shift; k += 3) {
        uint32_t first = levelFirst(k);
        // The last number of the level: the level starting at 4681 ends at 4681 * 8 = 37448. For
        // the widest level both values are 0, which is its single bin.
        uint64_t last = (uint64_t)first << 3;
        for (auto it = bins.lower_bound(first); it != bins.end() && it->first <= last;) {
            Bin& b = it->second;
            if (b.chunks.empty()) {
                it = bins.erase(it);
                continue;
            }
            // Offsets of a loaded index may be anything: the span wraps rather than overflows.
            int64_t size = (int64_t)((uint64_t)(b.chunks.back().end >> shift) - (uint64_t)(b.chunks.front().begin >> shift));
            if (size < distance && k < max_shift) {
                // Bin 4687 has parent 4686 >> 3 = 585. The parent covers all positions of the
                // child, so queries still reach the chunks. Its number is below this level's, so
                // the running walk does not meet it.
                Bin& parent = bins[(it->first - 1) >> 3];
                parent.chunks.insert(parent.chunks.end(), b.chunks.begin(), b.chunks.end());
                sortAndMergeChunks(parent.chunks, shift);
                parent.merged = true;
                mergedAny = true;
                it = bins.erase(it);
                continue;
            }
            // Takes the offset of the bin's first window. Bin 586 is the second of its level, one
            // level above the narrowest, so it starts at window 1 << 3 = 8, which is entry 2 when
            // firstWin is 6.
            if (!linear.empty())
                b.loffset = linear[clampIndex(((int64_t)(it->first - first) << (k - min_shift)) - firstWin, linear.size())];
            ++it;
        }
    }
    // The bin it points to may just have been erased.
    lastBin = nullptr;
    std::vector<Chunk> all;
    if (mode & 1) {
        for (auto& kv : bins)
            all.insert(all.end(), kv.second.chunks.begin(), kv.second.chunks.end());
        std::sort(all.begin(), all.end(),
                  [](const Chunk& a, const Chunk& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
        if (mode & 2)
            for (size_t i = 1; i < all.size(); ++i)
                if (all[i].begin < all[i - 1].end) {
                    all.clear();
                    break;
                }
    }
    // Two chunks of one bin are joined when no other bin's chunk lies between them in file order.
    // If the file holds 0-100 in one bin, then 100-200 and 300-400 in another, the latter two
    // become 100-400. The gap holds no indexed data, and one read replaces two.
    if (!all.empty()) {
        for (auto& [bin, b] : bins) {
            b.merged = false;
            if (b.chunks.size() < 2)
                continue;
            auto it = std::lower_bound(all.begin(), all.end(), b.chunks[0], [](const Chunk& a, const Chunk& c) {
                return a.begin != c.begin ? a.begin < c.begin : a.end < c.end;
            });
            // The sorted list is a copy of the bins' chunks taken before any were joined, so each
            // chunk of a bin not yet handled can be found in it.
            ALWAYS_ASSERT(it != all.end() && *it == b.chunks[0]);
            std::vector<Chunk> out;
            Chunk cur = b.chunks[0];
            for (size_t i = 1; i < b.chunks.size(); ++i) {
                const Chunk& c = b.chunks[i];
                if (it + 1 != all.end() && *(it + 1) == c) {
                    cur.end = c.end;
                    ++it;
                    continue;
                }
                auto next = std::find(it + 1, all.end(), c);
                if (next == all.end()) // chunks of a user file need not be sorted
                    next = std::find(all.begin(), all.end(), c);
                it = next;
                out.push_back(cur);
                cur = c;
            }
            out.push_back(cur);
            b.chunks.swap(out);
            b.chunks.shrink_to_fit();
        }
    } else if (mergedAny) {
        for (auto& kv : bins)
            if (kv.second.merged) {
                kv.second.merged = false;
                kv.second.chunks.shrink_to_fit();
            }
    }
}

// ---- Tabix -------------------------------------------------------------------

const Tabix::Header& Tabix::headerTemplate()
{
    // The environment is read once, on first use, and later changes have no effect. The form is
    // type, shift and depth with colons: "2:12:6" selects CSI with shift 12 and depth 6, and "2"
    // alone keeps 14 and 5. A type other than 2 or a geometry out of bounds leaves the ".tbi"
    // defaults.
    static const Header h = [] {
        Header t{{'T', 'B', 'I', 1}, 14, 5, 0, 2, 1, 2, 2, '#', 0, 0};
        if (const char* env = std::getenv("VCF_INDEX_TYPE")) {
            char* p;
            long n = std::strtol(env, &p, 10), m = 14, d = 5;
            if (*p == ':') {
                m = std::strtol(p + 1, &p, 10);
                if (*p == ':')
                    d = std::strtol(p + 1, &p, 10);
            }
            if (n == 2 && saneGeometry(m, d)) {
                std::memcpy(t.magic, kCsiMagic, 4);
                t.min_shift = (int32_t)m;
                t.depth = (int32_t)d;
            }
        }
        return t;
    }();
    return h;
}

// A distance of 0 makes optimize() leave bins with ordered chunks unmerged. Otherwise a bin
// spanning less than 65536 is folded into its parent.
Tabix::Tabix(const Param& param) : GenomeIndex(param), header(headerTemplate()), mergeDistance(param.exact ? 0 : 65536)
{
}

Tabix::~Tabix()
{
    if (lazy_)
        (void)lazy_->close();
}

GenomeIndex* Tabix::newInstance() const
{
    Tabix* t = new Tabix(Param{});
    // The header is copied after setContigs(), because fitContigs() may change the new object's
    // header on the way.
    t->setContigs(contigs_);
    t->header = header;
    t->mergeDistance = mergeDistance;
    return t;
}

GenomeIndex::ContigIndex* Tabix::newContigIndex(const char* name) const
{
    // The geometry is fixed when the contig index is made, so later changes to the header do not
    // reach it.
    return new Index(name, header.min_shift, header.depth);
}

void Tabix::setContigs(const std::vector<Contig>& list)
{
    // The geometry must fit the contigs before they are handed to the base class.
    fitContigs(list);
    GenomeIndex::setContigs(list);
}

void Tabix::fitContigs(const std::vector<Contig>& list)
{
    // Once contig indexes exist their geometry is set, and the header must go on matching it.
    if (map_.empty()) {
        uint64_t longest = 0;
        const char* name = "";
        for (const Contig& c : list)
            if (c.end != 0xffffffffu && c.end > longest) {
                longest = c.end;
                name = c.name;
            }
        // Finds the smallest power of two that covers the longest contig. A length of 600000000
        // needs 2^30, which is beyond 14 + 15 = 29, so the index becomes CSI with depth (30 - 14 +
        // 2) / 3 = 6, rounded up. A contig longer than 2^31 is refused.
        int b = header.min_shift;
        while ((1ull << b) < longest)
            ++b;
        if (b >= 32)
            throw RuntimeError(formatError("Contig %s too long\n", name));
        if (b > header.min_shift + 3 * header.depth) {
            std::memcpy(header.magic, kCsiMagic, 4);
            header.depth = (b - header.min_shift + 2) / 3;
        }
    }
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const char* name)
{
    ContigIndex* found = GenomeIndex::getContigIndex(name);
    if (!found || !lazyLoad)
        return found;
    Index* idx = static_cast<Index*>(found);
    // The lock covers the reference counts and also lazy_, whose read position is shared by all
    // contigs.
    std::lock_guard<std::mutex> guard(lock_);
    if (idx->refcnt++ <= 0) {
        idx->refcnt = 1;
        // A negative firstWin marks tables that are not in memory. It is set to 0 before loading
        // because the CSI path does not set it. recordCount restarts at 0 because loading adds to
        // it.
        if (idx->firstWin < 0) {
            idx->recordCount = 0;
            idx->firstWin = 0;
            const char* why = nullptr;
            if (lazy_->seek(idx->fileOffset, SEEK_SET) < 0 || !loadContigIndex(lazy_.get(), *idx, isCsi(), why)) {
                // Back to the unloaded state, so that a later call tries again and the count does
                // not stay raised.
                idx->bins.clear();
                idx->linear.clear();
                idx->firstWin = -1;
                idx->refcnt = 0;
                throw RuntimeError(formatError("Failed to reload index for %s from file %s, %s\n", name,
                                               indexPath_.c_str(), why ? why : ioErrorText(lazy_.get())));
            }
        }
        // Runs once per load, for the first user, before the index is handed out.
        if (coarse && !isCsi())
            idx->optimize(262144, 3);
    }
    return idx;
}

void Tabix::releaseContigIndex(ContigIndex* ci)
{
    if (!lazyLoad || !ci)
        return;
    Index* idx = static_cast<Index*>(ci);
    std::lock_guard<std::mutex> guard(lock_);
    // The last user frees the tables. The offsets, record count and file position stay for the
    // next reload.
    if (--idx->refcnt <= 0) {
        idx->refcnt = 0;
        idx->bins.clear();
        idx->linear.clear();
        idx->lastBin = nullptr;
        idx->firstWin = -1;
    }
}

std::string Tabix::indexPath(const char* path) const
{
    return std::string(path) + (isCsi() ? ".csi" : ".tbi");
}

bool Tabix::save(const char* path, const char*)
{
    ALWAYS_ASSERT(path && *path);
    bool csi = isCsi();
    std::string indexPath = this->indexPath(path);

    std::string base = path;
    if (size_t slash = base.rfind('/'); slash != std::string::npos)
        base.erase(0, slash + 1);
    // For "x.vcf.gz" the base becomes "x.vcf", the kind is "vcf" and the offsets are treated as
    // BGZF virtual offsets. A name without an extension counts as "vcf". A kind not in the table
    // below keeps the header's columns as they are.
    bool compressed = false;
    if (size_t dot = base.rfind('.'); dot != std::string::npos && base.compare(dot + 1, std::string::npos, "gz") == 0) {
        base.erase(dot);
        compressed = true;
    }
    std::string kind = preset;
    if (kind.empty()) {
        size_t dot = base.rfind('.');
        kind = dot == std::string::npos ? "vcf" : base.substr(dot + 1);
    }
    struct Preset {
        const char* name;
        int32_t format, seq, beg, end, meta;
    } const presets[] = {
        {"sam", 1, 3, 4, 4, 64}, {"vcf", 2, 1, 2, 2, '#'}, {"bed", 0x10000, 1, 2, 3, '#'}, {"gff", 0, 1, 4, 5, '#'}};
    for (const Preset& p : presets)
        if (strcasecmp(kind.c_str(), p.name) == 0) {
            header.format = p.format;
            header.col_seq = p.seq;
            header.col_beg = p.beg;
            header.col_end = p.end;
            header.meta = p.meta;
        }
    std::string names;
    header.n_ref = 0;
    // Names are collected in contigs_ order, skipping contigs without an index. The blocks further
    // down follow the same order and the same test, because the file links a block to its name by
    // position alone.
    for (const Contig& c : contigs_)
        if (map_[c.name]) {
            ++header.n_ref;
            putText(names, c.name);
        }
    header.l_nm = (int32_t)names.size();
    // Has to run before the blocks are written: it drops empty bins and sets the loffset values
    // that a ".csi" stores.
    for (auto& kv : map_)
        if (kv.second)
            static_cast<Index*>(kv.second)->optimize(mergeDistance, compressed ? 1 : 0);

    PendingOutput pending;
    if (pending.open(indexPath) < 0) {
        report(formatError("Failed to create tabix file %s: %s\n", indexPath.c_str(), std::strerror(errno)));
        return false;
    }
    BGZFHandle out(new POSIXIOHandle(pending.releaseFd(), true), -1);
    auto emit = [&](const std::string& bytes) { return out.write(bytes.data(), bytes.size()) == (ssize_t)bytes.size(); };
    auto fail = [&](const char* message) {
        report(message);
        (void)out.close();
        return false;
    };
    std::string head;
    if (csi) {
        head.append(kCsiMagic, 4);
        put(head, header.min_shift);
        put(head, header.depth);
        // The 28 bytes are the seven 32-bit fields that follow, up to and including the length of
        // the names. load() subtracts them again.
        put(head, header.l_nm + 28);
    } else {
        // The ".tbi" layout has no fields for the geometry, so any other one could not be read
        // back.
        ALWAYS_ASSERT(header.min_shift == 14);
        ALWAYS_ASSERT(header.depth == 5);
        head.append(kTbiMagic, 4);
        put(head, header.n_ref);
    }
    for (int32_t v : {header.format, header.col_seq, header.col_beg, header.col_end, header.meta, header.skip,
                      header.l_nm})
        put(head, v);
    head += names;
    if (csi)
        put(head, header.n_ref);
    if (!emit(head))
        return fail(formatError("Failed to save header to tabix file %s: %s\n", indexPath.c_str(), ioErrorText(&out)));
    for (const Contig& c : contigs_) {
        const Index* idx = static_cast<const Index*>(map_[c.name]);
        if (!idx)
            continue;
        std::string block;
        put(block, (int32_t)idx->bins.size());
        for (const auto& [bin, b] : idx->bins) {
            put(block, bin);
            if (csi)
                put(block, b.loffset);
            put(block, (int32_t)b.chunks.size());
            for (const Chunk& ch : b.chunks) {
                put(block, ch.begin);
                put(block, ch.end);
            }
        }
        if (!csi) {
            // The file's table starts at window 0, so windows before firstWin are written as
            // copies of the first entry. With firstWin 6 and three entries, 9 offsets are written
            // and the first 7 are equal.
            int32_t nIntv = idx->linear.empty() ? 0 : idx->firstWin + (int32_t)idx->linear.size();
            put(block, nIntv);
            for (int32_t i = 0; i < nIntv; ++i)
                put(block, idx->linear[(size_t)std::max(i - idx->firstWin, 0)]);
        }
        if (!emit(block))
            return fail(formatError("Failed to save indices to tabix file %s: %s\n", indexPath.c_str(), ioErrorText(&out)));
    }
    std::string trailer;
    put(trailer, noCoor);
    if (!emit(trailer))
        return fail(formatError("Failed to save trailer to tabix file %s: %s\n", indexPath.c_str(), ioErrorText(&out)));
    // Closing comes before the commit, so that data still buffered is written, and its errors are
    // seen, before the old index is replaced.
    if (out.close() < 0) {
        report(formatError("Failed to write to file %s: %s\n", indexPath.c_str(), ioErrorText(&out)));
        return false;
    }
    if (pending.commit() != 0) {
        report(formatError("Failed to write to file %s: %s\n", indexPath.c_str(), std::strerror(errno)));
        return false;
    }
    // Only now: a failed save leaves the index of the other kind as it was.
    unlink((std::string(path) + (csi ? ".tbi" : ".csi")).c_str());
    return true;
}

// Reads one contig's bins and, for ".tbi", its windows. On false, why names a bad bin or stays
// null for other failures. The tables may then be partly filled, and the caller has to discard
// them.
bool Tabix::loadContigIndex(IOHandle* in, Index& index, bool csi, const char*& why)
{
    int32_t nBin;
    if (!get(in, nBin) || nBin < 0)
        return false;
    const uint32_t pseudo = index.pseudoBin();
    for (int32_t i = 0; i < nBin; ++i) {
        uint32_t bin;
        int64_t loffset = 0;
        int32_t nChunk;
        if (!get(in, bin) || (csi && !get(in, loffset)) || !get(in, nChunk) || nChunk < 0)
            return false;
        Index::Bin& b = index.bins[bin];
        b.loffset = loffset;
        // A bin number may occur twice in a file. Its chunks are then appended, and this marks
        // where the newly read ones begin.
        size_t before = b.chunks.size();
        // Chunks are appended as read: memory follows the data really present.
        for (int32_t j = 0; j < nChunk; ++j) {
            Chunk c;
            if (!get(in, c.begin) || !get(in, c.end))
                return false;
            b.chunks.push_back(c);
        }
        if (bin > pseudo) {
            why = "a bin above the pseudo-bin";
            return false;
        }
        // The pseudo-bin holds no record positions, so it is read past and dropped before it can
        // affect the offsets or counts.
        if (bin == pseudo) {
            index.bins.erase(bin);
            continue;
        }
        uint64_t begin, end;
        if (!index.binRegion(bin, begin, end)) {
            why = "a bin outside the index's geometry";
            return false;
        }
        if (b.chunks.size() > before) {
            index.startOffset = std::min(index.startOffset, b.chunks[before].begin);
            index.lastOffset = std::max(index.lastOffset, b.chunks.back().end);
            // Counts chunks, not records. After loading, the value shows whether the contig has
            // data, which is what merging a part tests, and totalRecords is a sum of chunks as
            // well.
            index.recordCount += nChunk;
        }
    }
    if (csi)
        return true;
    int32_t nIntv;
    if (!get(in, nIntv))
        return false;
    index.linear.clear();
    int64_t first = 0;
    int32_t same = 0; // leading offsets equal to the first
    for (int32_t i = 0; i < nIntv; ++i) {
        int64_t o;
        if (!get(in, o))
            return false;
        if (i == 0) {
            first = o;
            index.linear.push_back(o);
            same = 1;
        } else if (same == i && o == first) {
            ++same;
        } else {
            index.linear.push_back(o);
        }
    }
    // Undoes the padding save() writes: 9 offsets with the first 7 equal give firstWin 6 and 3
    // entries. If real windows repeat the first offset too, firstWin comes out higher, but lookups
    // clamp to the same value.
    index.firstWin = nIntv > 0 ? same - 1 : 0;
    return true;
}

bool Tabix::loadIndices(IOHandle* in, const std::string& names, const std::string& indexPath)
{
    const char* why = nullptr;
    auto fail = [&] {
        report(formatError("Failed to load indices from tabix file %s: %s\n", indexPath.c_str(),
                           why ? why : ioErrorText(in)));
        return false;
    };
    if (header.n_ref == 0 && header.l_nm != 0)
        return fail();
    size_t used = 0;
    int32_t count = 0;
    std::vector<Index*> order;
    while (count < header.n_ref && used < (size_t)header.l_nm) {
        size_t nul = names.find('\0', used);
        if (nul == std::string::npos || nul >= (size_t)header.l_nm)
            return fail();
        Index* idx = static_cast<Index*>(newContigIndex(names.c_str() + used));
        // Start values for the minimum and maximum taken while the chunks are read. A contig
        // without chunks keeps them.
        idx->startOffset = INT64_MAX;
        idx->lastOffset = 0;
        // A name listed twice is a corrupt file here, not a broken invariant.
        if (!insertContigIndex(idx)) {
            delete idx;
            return fail();
        }
        // The blocks come in the order of the names, so that order is kept here.
        order.push_back(idx);
        used = nul + 1;
        ++count;
    }
    // The name bytes and the contig count must run out together, otherwise the blocks could not be
    // matched to names.
    if (used != (size_t)header.l_nm || count != header.n_ref)
        return fail();
    for (Index* idx : order) {
        // Remembers where the block starts, so that getContigIndex() can seek back to it in lazy
        // mode.
        idx->fileOffset = in->seek(0, SEEK_CUR);
        if (!loadContigIndex(in, *idx, isCsi(), why))
            return fail();
    }
    return true;
}

bool Tabix::load(const char* path)
{
    std::string indexPath;
    IOHandle* raw = nullptr;
    bool openedCsi = false;
    // The ".tbi" is tried first and wins if both exist, which is why a successful save() removes
    // the other kind.
    for (const char* suffix : {".tbi", ".csi"}) {
        indexPath = indexPathFor(path, suffix);
        raw = IOHandle::create(indexPath.c_str(), "r");
        if (raw) {
            openedCsi = suffix[1] == 'c';
            break;
        }
        if (errno != ENOENT || suffix[1] == 'c') {
            // Neither file there: name both, so the user knows either will do.
            std::string tried = errno == ENOENT ? indexPathFor(path, ".tbi") + " or " + indexPath : indexPath;
            report(formatError("Failed to open tabix file %s: %s\n", tried.c_str(), std::strerror(errno)));
            return false;
        }
    }
    int64_t fileSize = raw->size();
    BGZFHandle in(raw, -1);
    auto headerFail = [&] {
        report(formatError("Failed to load header from tabix file %s: %s\n", indexPath.c_str(), ioErrorText(&in)));
        return false;
    };
    char magic[4];
    if (!readExact(&in, magic, 4))
        return headerFail();
    std::string names;
    if (std::memcmp(magic, kTbiMagic, 4) == 0) {
        header.min_shift = 14;
        header.depth = 5;
        if (!get(&in, header.n_ref) || !get(&in, header.format) || !get(&in, header.col_seq) ||
            !get(&in, header.col_beg) || !get(&in, header.col_end) || !get(&in, header.meta) ||
            !get(&in, header.skip) || !get(&in, header.l_nm) || header.l_nm < 0 || header.n_ref < 0 ||
            !readBytes(&in, names, (uint64_t)header.l_nm))
            return headerFail();
    } else if (std::memcmp(magic, kCsiMagic, 4) == 0) {
        int32_t lAux;
        // The conditions run left to right and read the fields in file order, so they must not be
        // rearranged. The geometry is checked before any contig index is made with it. Bytes after
        // the names are read too, because the contig count follows them.
        if (!get(&in, header.min_shift) || !get(&in, header.depth) || !get(&in, lAux) || lAux < 28 ||
            !saneGeometry(header.min_shift, header.depth) || !get(&in, header.format) || !get(&in, header.col_seq) ||
            !get(&in, header.col_beg) || !get(&in, header.col_end) || !get(&in, header.meta) ||
            !get(&in, header.skip) || !get(&in, header.l_nm) || header.l_nm < 0 || lAux - 28 < header.l_nm ||
            !readBytes(&in, names, (uint64_t)(lAux - 28)) || !get(&in, header.n_ref) || header.n_ref < 0)
            return headerFail();
    } else {
        return headerFail();
    }
    std::memcpy(header.magic, magic, 4);
    if (isCsi() != openedCsi) {
        report(formatError("File %s is not a tabix file\n", indexPath.c_str()));
        return false;
    }
    // Small files stay fully in memory even when lazy loading was asked for.
    lazyLoad = lazyLoad && fileSize > 16384;
    if (!loadIndices(&in, names, indexPath))
        return false;
    totalRecords = 0;
    for (auto& kv : map_)
        if (kv.second) {
            Index* idx = static_cast<Index*>(kv.second);
            totalRecords += idx->recordCount;
            // The whole file has been read and checked by now, so just the tables are dropped.
            // Offsets, counts and block positions remain.
            if (lazyLoad) {
                idx->bins.clear();
                idx->linear.clear();
                idx->firstWin = -1;
            }
        }
    char trailer[8];
    ssize_t got = in.read(trailer, 8);
    // The trailer is optional: a file that ends before it is accepted and noCoor keeps its value,
    // while a read error fails the load.
    if (got == 8) {
        std::memcpy(&noCoor, trailer, 8);
    } else if (in.error()) {
        report(formatError("Failed to load trailer from tabix file %s: %s\n", indexPath.c_str(), ioErrorText(&in)));
        return false;
    }
    if (lazyLoad) {
        IOHandle* again = IOHandle::create(indexPath.c_str(), "r");
        if (!again) {
            report(formatError("Failed to open tabix file %s: %s\n", indexPath.c_str(), std::strerror(errno)));
            return false;
        }
        // Later reloads need a handle that outlives this call, since the one used so far is local.
        lazy_.reset(new BGZFHandle(again, -1));
        indexPath_ = indexPath;
    }
    return true;
}
