/*
 * Answers region queries on a CRAM file with ranges of virtual offsets, working from a CRAI or a
 * BAI. CRAI text is decompressed, parsed into lines, given slice numbers in file order and then
 * sorted by reference and start; the same numbered lines can instead be fed to a BAI builder.
 * load() chooses one kind of index and sets one of two pointers, and query() follows whichever is
 * set. Slice numbers come from changes between neighbouring lines, so lines must not be reordered
 * before they are numbered.
 */
#include "readdata/cram/CramIndex.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/IndexPath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int32_t envInt(const char* name, int32_t fallback)
{
    // A variable set to text without a leading number reads as 0, not as the fallback.
    const char* v = std::getenv(name);
    return v ? (int32_t)std::strtol(v, nullptr, 10) : fallback;
}

bool craiFirst()
{
    // The static reads the environment at the first call; later changes to the variable have no
    // effect.
    static const bool first = envInt("cram_index_crai_first", 1) != 0;
    return first;
}

bool baiQueryMerge()
{
    static const bool merge = envInt("cram_bai_query_merge", 0) != 0;
    return merge;
}

bool exists(const std::string& name)
{
    // A name that access() does not find still counts as existing when IOHandle can open it.
    if (access(name.c_str(), F_OK) == 0)
        return true;
    std::unique_ptr<IOHandle> h(IOHandle::create(name.c_str(), "r"));
    if (!h)
        return false;
    (void)h->close();
    return true;
}

// Parses one signed integer at p; false when there is none or it overflows.
bool number(const char*& p, const char* end, int64_t& v)
{
    // Tabs are skipped as leading blanks, so repeated calls with the same p walk through the
    // columns of a line.
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
        ++p;
    bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    if (p >= end || *p < '0' || *p > '9')
        return false;
    int64_t x = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Keeps x * 10 + 9 within int64_t before the digit is added. The test ignores the actual
        // digit, so the last few values below INT64_MAX are refused too.
        if (x > (INT64_MAX - 9) / 10)
            return false;
        x = x * 10 + (*p++ - '0');
    }
    v = negative ? -x : x;
    return true;
}

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

std::vector<CraiEntry> readCrai(const std::string& name)
{
    IOHandle* raw = IOHandle::create(name.c_str(), "r");
    if (!raw)
        throw RuntimeError(formatError("Failed to open file %s, %s\n", name.c_str(), std::strerror(errno)));
    GzipHandle gz(raw, -1);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = gz.read(buf, sizeof buf);
        if (n < 0)
            throw InvalidArgument(formatError("Failed to load index file %s\n", name.c_str()));
        if (n == 0)
            break;
        text.append(buf, (size_t)n);
    }
    std::vector<CraiEntry> entries;
    std::string error;
    // The detailed parse message goes to stderr, while the exception names only the file.
    if (!parseCraiText(text.data(), text.size(), entries, error)) {
        fprintf(stderr, "%s", error.c_str());
        throw InvalidArgument(formatError("Failed to load index file %s\n", name.c_str()));
    }
    return entries;
}

// The virtual offset of each line's slice. Lines follow the file: a new
// container restarts the slice count, a new slice offset advances it.
// Slice numbers above 16 bits cannot be addressed and give kNoSlice.
const uint64_t kNoSlice = ~0ull;

// For container offsets 1000, 1000, 1000, 5000 with slice offsets 200, 200, 900, 150 the slice
// numbers are 0, 0, 1, 0. The first two lines share one slice that holds two references, so both
// get 1000 << 16 = 65536000; the third gets 65536001.
std::vector<uint64_t> sliceOffsets(const std::vector<CraiEntry>& lines)
{
    std::vector<uint64_t> out;
    out.reserve(lines.size());
    // Parsed offsets are never negative, so the first parsed line differs from -1 and starts a
    // container.
    int64_t lastContainer = -1;
    int32_t lastSlice = -1;
    uint64_t slice = 0;
    for (const CraiEntry& e : lines) {
        if (e.containerOffset != lastContainer) {
            slice = 0;
            lastContainer = e.containerOffset;
        } else if (e.sliceOffset != lastSlice) {
            ++slice;
        }
        lastSlice = e.sliceOffset;
        // A slice number above 0xffff would carry into the bits of the container offset and point
        // at another place in the file.
        out.push_back(slice > 0xffff ? kNoSlice : ((uint64_t)e.containerOffset << 16) + slice);
    }
    return out;
}

}  // namespace

bool parseCraiText(const char* text, size_t size, std::vector<CraiEntry>& out, std::string& error)
{
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        if (!eol)
            eol = end;
        int64_t v[6];
        const char* q = p;
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i)
            ok = number(q, eol, v[i]);
        // Moves to the next line before the result is checked, so that skipping a bad line cannot
        // loop on it.
        p = eol + 1;
        if (!ok)
            continue;
        if (v[0] < -1) {
            error = "Malformed index file, refid " + std::to_string(v[0]) + "\n";
            return false;
        }
        // An offset below 2^47 stays below 2^63 after the shift by 16. Non-negative 32-bit start
        // and span also keep start + span - 1 within uint32_t in CraiSlots.
        if (!fitsInt32(v[0]) || !fitsInt32(v[1]) || !fitsInt32(v[2]) || v[3] < 0 || v[3] >= (int64_t)1 << 47 ||
            !fitsInt32(v[4]) || !fitsInt32(v[5]) || v[1] < 0 || v[2] < 0 || v[4] < 0 || v[5] < 0) {
            error = "Malformed index file, line with out-of-range values\n";
            return false;
        }
        out.push_back({(int32_t)v[0], (int32_t)v[1], (int32_t)v[2], v[3], (int32_t)v[4], (int32_t)v[5]});
    }
    return true;
}

CraiSlots::CraiSlots(const std::vector<CraiEntry>& lines)
{
    // Numbered over the complete list first, because grouping by reference below loses the file
    // order the numbering depends on.
    const std::vector<uint64_t> voffsets = sliceOffsets(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const CraiEntry& e = lines[i];
        if (voffsets[i] == kNoSlice)
            continue;
        const uint32_t start = (uint32_t)e.start;
        // Start 101 with span 50 ends at 150; a span of 0 or less covers just its start position.
        const uint32_t last = e.span > 0 ? start + (uint32_t)e.span - 1 : start;
        slots_[e.refId].entries.push_back({e.refId, start, last, voffsets[i]});
    }
    for (auto& [refId, slot] : slots_) {
        std::stable_sort(slot.entries.begin(), slot.entries.end(),
                         [](const Entry& a, const Entry& b) { return a.start < b.start; });
        // Ends are not ordered when entries are sorted by start. The running maximum is: ends 500,
        // 200, 700 give 500, 500, 700, which query() can search by bisection.
        uint32_t m = 0;
        for (const Entry& e : slot.entries) {
            m = std::max(m, e.end);
            slot.maxEnd.push_back(m);
        }
    }
}

void CraiSlots::query(int tid, uint32_t begin, uint32_t end, BamChunkList& out) const
{
    const auto found = slots_.find(tid);
    if (tid < -1 || found == slots_.end())
        return;
    const std::vector<Entry>& slot = found->second.entries;
    if (slot.empty())
        return;
    if (tid == -1) {
        // The lowest offset is searched for, since the entries are ordered by start and not by
        // place in the file.
        uint64_t first = slot[0].voffset;
        for (const Entry& e : slot)
            first = std::min(first, e.voffset);
        out.push_back({first, ~0ull});
        return;
    }
    // Turns the 0-based half-open region into 1-based inclusive positions: [100, 200) becomes 101
    // to 200, so begin gains one and end stays as it is.
    const uint32_t s = begin + 1;
    const std::vector<uint32_t>& maxEnd = found->second.maxEnd;
    // Entries before the first whose running end reaches s cannot meet the region.
    size_t i = (size_t)(std::lower_bound(maxEnd.begin(), maxEnd.end(), s) - maxEnd.begin());
    std::vector<BamChunk> ranges;
    // Starts are ascending, so the first one beyond end stops the scan. An entry on the way may
    // still end before s, because maxEnd only tells that some earlier or equal entry reaches it.
    for (; i < slot.size() && slot[i].start <= end; ++i)
        if (slot[i].end >= s)
            ranges.push_back({slot[i].voffset, slot[i].voffset + 1});
    // Back from start order to file order, which the merge below needs.
    std::sort(ranges.begin(), ranges.end());
    // Merging is limited to ranges added by this call; what the caller already had in out stays
    // untouched.
    const size_t first = out.size();
    for (const BamChunk& r : ranges) {
        // Each slice is a range one wide, so slices 0 and 1 of a container touch and become one
        // range, while slices 0 and 3 stay two. Duplicates collapse as well.
        if (out.size() > first && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
}

void buildBaiFromCrai(const std::string& craiPath, const std::string& baiPath, int32_t contigCount)
{
    buildBaiFromCraiEntries(readCrai(craiPath), baiPath, contigCount);
}

void buildBaiFromCraiEntries(const std::vector<CraiEntry>& lines, const std::string& baiPath, int32_t contigCount)
{
    BamIndex bai(baiPath, "0");
    bai.enabled = 1;
    bai.n_ref = contigCount;
    const uint64_t start = lines.empty() ? 0 : (uint64_t)lines[0].containerOffset << 16;
    {
        // The block ends the builder's lifetime before the index is committed.
        BamIndexHelper builder(&bai, start, true);
        const std::vector<uint64_t> voffsets = sliceOffsets(lines);
        uint64_t last = start;
        for (size_t i = 0; i < lines.size(); ++i) {
            const CraiEntry& e = lines[i];
            if (voffsets[i] == kNoSlice)
                continue;
            last = voffsets[i];
            // Start 101 with span 50 becomes the 0-based range [100, 150); a start of 0 becomes
            // -1.
            const int32_t begin = e.start > 0 ? e.start - 1 : -1;
            if (builder.add(e.refId, begin, begin + e.span, 0, last, nullptr) == -2) {
                fprintf(stderr, "Read with refID %d alignments (%u, %u) are out of range for bam index\n", e.refId,
                        (unsigned)(begin + 1), (unsigned)(begin + e.span));
                bai.status = -2;
                break;
            }
            // The reads without coordinates start here.
            if (e.refId < 0)
                break;
        }
        // One past the last slice that was added closes the index, also after an early break.
        // Lines without an addressable slice do not move it.
        builder.finish(last + 1, false);
    }
    bai.commit();
}

CramIndex* CramIndex::load(const std::string& path, FAHandle* reference, const char* mode)
{
    std::unique_ptr<CramIndex> index(new CramIndex);
    index->path_ = path;
    const std::string crai = indexPathFor(path, ".crai");
    const std::string bai = indexPathFor(path, ".bai");
    // A null mode skips the rebuild, as does text that does not begin with a number.
    if (mode && std::strtol(mode, nullptr, 10) >= 2) {
        CRAMImpl h(path);
        h.open("r");
        h.setReference(reference);
        if (h.readHeader() < 0)
            throw RuntimeError(formatError("Failed to read %s: %s\n", path.c_str(), h.strerror()));
        // Copied while the file is open, because the BAI is built after close().
        const int32_t contigs = h.getHeader()->n_ref;
        (void)h.buildIndex();
        (void)h.close();
        buildBaiFromCrai(crai, bai, contigs);
    }
    const bool haveCrai = exists(crai);
    // With the preference for CRAI switched off, a CRAI is still used when there is no BAI.
    if (haveCrai && (craiFirst() || !exists(bai))) {
        index->crai_ = std::make_unique<CraiSlots>(readCrai(crai));
        index->craiPath_ = crai;
    } else if (exists(bai)) {
        index->bai_ = std::make_unique<BamIndex>(path, "0");
        index->bai_->loadOrBuild(path);
        index->bai_->print(stderr);
        // The first container's offset is needed when a query for unplaced reads meets a BAI
        // without bins. It stays 0 when the layout cannot be opened.
        CramLayout layout(IOHandle::create(path.c_str(), "r"));
        if (layout.open())
            index->firstContainer_ = layout.firstContainer();
    } else {
        throw InvalidArgument(formatError("Failed to load index file %s\n", crai.c_str()));
    }
    // The caller owns the returned index.
    return index.release();
}

std::string CramIndex::fileName() const
{
    if (!craiPath_.empty())
        return craiPath_;
    return bai_ ? bai_->fileName() : std::string();
}

CramIndex::~CramIndex() = default;

void CramIndex::commit() {}

int CramIndex::query(int tid, uint32_t begin, uint32_t end, BamChunkList& chunks)
{
    if (crai_) {
        // The list may already hold chunks, so the result counts only the added ones. For begin
        // 100 the lookup uses 99, whose first 1-based position is 100: a slice ending at 100 is
        // kept, where 100 itself would give 101 and drop it.
        const size_t before = chunks.size();
        // Cursors also return reads that end exactly at begin (as the BAI's
        // linear index finds them for BAM): their slices must be included.
        crai_->query(tid, begin > 0 ? begin - 1 : 0, end, chunks);
        return (int)(chunks.size() - before);
    }
    // load() sets one of the two indexes or throws, so bai_ is present here.
    if (tid < 0) {
        uint64_t start = bai_->mappedEndOffset(1).first;
        // A BAI without bins: the unplaced reads are all there is, from the first container.
        if (start == BamIndex::kNone)
            start = (uint64_t)firstContainer_ << 16;
        chunks.push_back({start, ~0ull});
        return 1;
    }
    int r = bai_->query(tid, begin, end, chunks);
    // The list shrinks to its first chunk, which is opened to the end of the file, so reading goes
    // on from there without jumps.
    if (baiQueryMerge() && !chunks.empty()) {
        chunks.resize(1);
        chunks[0].second = ~0ull;
    }
    return r;
}
