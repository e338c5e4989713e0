/*
 * Stores, for each contig, the file offset at which the records of every fixed-width position bin
 * begin, and reads and writes the ".idx" file around it. While a file is written, add fills the
 * bins and done appends the end offset; a query then steps back by the longest record and returns
 * everything from that bin to the end. LinearIndex adds the header, a contig dictionary kept as
 * "DICT:" properties, and one block per contig, either linear or interval tree by its type. save
 * widens bins where that pays, then writes through a pending file; load checks each count against
 * the bytes left.
 */
#include "readdata/index/LinearIndex.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/index/GenomeIndex_internal.h"
#include "readdata/index/LinearIndex_internal.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/io/IndexPath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace genome_index;

namespace {

bool isDictKey(const std::string& key)
{
    return key.compare(0, 5, "DICT:") == 0;
}

} // namespace

bool readCString(IOHandle* in, std::string& text)
{
    // Reads a byte at a time, so the handle stops just after the NUL, where the next field starts.
    // False means that the input ended first.
    text.clear();
    for (;;) {
        char c;
        if (in->read(&c, 1) != 1)
            return false;
        if (c == 0)
            return true;
        text.push_back(c);
    }
}

int64_t remainingBytes(IOHandle* in)
{
    // A seek by zero only reports the position. When the size or position is unknown the result is
    // the largest number, so the callers' limit checks pass and a short read has to reveal a cut
    // file.
    int64_t size = in->size(), at = in->seek(0, SEEK_CUR);
    return size < 0 || at < 0 ? INT64_MAX : size - at;
}

// ---- LinearChrIndex ----------------------------------------------------------

void LinearChrIndex::done()
{
    // One entry more than there are bins: the last is where the contig's data ends. query uses it
    // as the chunk's end and optimize for the total, so it must come after the last add.
    bins.push_back(lastOffset);
}

void LinearChrIndex::add(uint32_t s, uint32_t e, int64_t o)
{
    ALWAYS_ASSERT(s >= pos);
    // query steps back by this length to reach records that start before the region and extend
    // into it.
    longestFeature = std::max(longestFeature, (int32_t)(e - s));
    int64_t b = binWidth ? s / binWidth : 0;
    // Empty bins ahead of the first record are not stored, only counted: with width 8000 a first
    // record at 20000 gives firstBin 2 and one entry.
    if (bins.empty())
        firstBin = (int32_t)b;
    // Fills up to the record's bin with the offset where this record begins, so it must run before
    // lastOffset moves on. After bin 2, a record at 41000 falls in bin 5 and adds equal entries
    // for bins 3, 4 and 5.
    while ((int64_t)bins.size() < b - firstBin + 1)
        bins.push_back(lastOffset);
    lastOffset = o;
    pos = s;
    ++recordCount;
}

bool LinearChrIndex::query(uint32_t begin, uint32_t, std::vector<Chunk>& chunks)
{
    // With begin 50000 and a longest record of 3000, nothing that starts before 47000 can reach
    // the region, so the search starts in bin 5 of width 8000. The test avoids wrapping below
    // zero.
    uint32_t a = begin > (uint32_t)longestFeature ? begin - (uint32_t)longestFeature : 0;
    int64_t i = (int64_t)(binWidth ? a / binWidth : 0) - firstBin;
    if (bins.empty() || i >= (int64_t)bins.size())
        return false;
    // A negative i means that the search starts before the first stored bin, so the first entry
    // serves. The region's end is not used: the chunk runs to the end of the contig's data, and
    // the reader must stop by position.
    chunks.push_back(Chunk{bins[(size_t)std::max<int64_t>(i, 0)], bins.back()});
    return true;
}

namespace {

// Bins of width from, starting at bin first, as bins of width to (not
// narrower): bin j takes the bin holding its start, a lower bound of the
// offsets of the records starting in it. Width 0 holds everything in bin 0.
std::vector<int64_t> widen(const std::vector<int64_t>& bins, int64_t first, uint32_t from, uint32_t to, int64_t& newFirst)
{
    if (bins.empty() || from == to) {
        newFirst = first;
        return bins;
    }
    // Bin starts are computed in 64 bits, because a bin number times its width may not fit in 32.
    auto startOf = [](int64_t bin, uint32_t width) { return (uint64_t)bin * width; };
    newFirst = to ? (int64_t)(startOf(first, from) / to) : 0;
    int64_t last = to ? (int64_t)(startOf(first + (int64_t)bins.size() - 1, from) / to) : 0;
    std::vector<int64_t> out;
    for (int64_t j = newFirst; j <= last; ++j) {
        int64_t k = from ? (int64_t)(startOf(j, to) / from) : 0;
        // Going from 8000 to 128000 with bins 20 to 39, the new bins are 1 and 2. Bin 1 starts at
        // old bin 16, before the first one held, and takes entry 0; bin 2 starts at old bin 32 and
        // takes entry 12.
        out.push_back(bins[(size_t)std::clamp<int64_t>(k - first, 0, (int64_t)bins.size() - 1)]);
    }
    return out;
}

// The wider of two bin widths; 0 (one bin for everything) is the widest.
uint32_t widerWidth(uint32_t a, uint32_t b)
{
    return a == 0 || b == 0 ? 0 : std::max(a, b);
}

} // namespace

void LinearChrIndex::add(const ContigIndex& part, const BlockMap& map)
{
    const LinearChrIndex* other = dynamic_cast<const LinearChrIndex*>(&part);
    if (!other)
        otherIndexKind(name);
    const LinearChrIndex& ci = *other;
    // A receiver that is still empty takes over the part's width, so a merge of equal parts needs
    // no widening.
    if (recordCount == 0 && bins.empty())
        binWidth = ci.binWidth;
    // Outputs merged from files of other widths (an optimised index has
    // wider bins) share the wider width, so nothing grows.
    uint32_t width = widerWidth(binWidth, ci.binWidth);
    if (width != binWidth) {
        int64_t first;
        bins = widen(bins, firstBin, binWidth, width, first);
        firstBin = (int32_t)first;
        binWidth = width;
    }
    // The part's last entry is its end offset, not a bin, and is left out. All entries of the
    // receiver count as bins below, so parts are merged before done is called on it.
    std::vector<int64_t> held(ci.bins.begin(), ci.bins.empty() ? ci.bins.end() : ci.bins.end() - 1);
    int64_t partFirst;
    held = widen(held, ci.firstBin, ci.binWidth, width, partFirst);
    // Built while lastOffset still marks the end of the receiver's data, since a plain part is
    // shifted to follow directly after it.
    OffsetTranslator translate(map, lastOffset, ci.startOffset);
    recordCount += ci.recordCount;
    longestFeature = std::max(longestFeature, ci.longestFeature);
    if (bins.empty() && !held.empty())
        firstBin = (int32_t)partFirst;
    // From here u is the first bin the receiver lacks and t the end of the part's bins. Bins held
    // by both keep the receiver's offset, as its data comes first. With receiver bins 2 to 5 and
    // part bins 5 to 9, entries 1 to 4 of the part are added; had the part begun at bin 8, the gap
    // bins 6 and 7 would take its first entry.
    int64_t u = firstBin + (int64_t)bins.size();
    int64_t t = partFirst + (int64_t)held.size();
    for (int64_t j = u; j < t; ++j)
        bins.push_back(translate(held[(size_t)std::max<int64_t>(j - partFirst, 0)]));
    lastOffset = translate(ci.lastOffset);
}

void LinearChrIndex::trimFront(int64_t count, int64_t offset)
{
    recordCount -= count;
    // Entries are raised, not removed, so bin numbers stay valid: for offset 500, entries 100,
    // 300, 700 become 500, 500, 700. Offsets do not decrease, so the first one at or past offset
    // ends the loop.
    for (int64_t& o : bins) {
        if (o >= offset)
            break;
        o = offset;
    }
    startOffset = offset;
}

void LinearChrIndex::optimize(double threshold)
{
    if (bins.size() < 2 || binWidth == 128000)
        return;
    // Offsets of a loaded index may be anything: differences wrap rather than overflow.
    uint64_t total = (uint64_t)bins.back() - (uint64_t)bins.front();
    uint64_t largest = 0;
    for (size_t i = 1; i < bins.size(); ++i)
        largest = std::max(largest, (uint64_t)bins[i] - (uint64_t)bins[i - 1]);
    double denominator = (double)recordCount * (double)largest;
    if (denominator == 0)
        return;
    // The factor is threshold times the mean bytes per record, divided by the largest bin. With
    // threshold 100, 1,000,000 bytes, 10,000 records and a largest bin of 2,000 bytes it is 5, and
    // width 8000 becomes 40000.
    double f = std::floor((double)total * threshold / denominator);
    // Written as a negation so that a NaN also leaves the bins alone. A threshold of 0 gives
    // factor 0 and ends here as well.
    if (!(f >= 2))
        return;
    int64_t factor = (int64_t)f;
    int64_t n = (int64_t)bins.size() - 1;
    // Rounds up so that a last, partly filled group keeps its bin. With firstBin 2, 11 bins and
    // factor 5, 13 bin numbers make 3 groups, which take entries 0, 3 and 8; the end offset is
    // then copied behind them.
    int64_t m = (firstBin + n + factor - 1) / factor;
    std::vector<int64_t> merged((size_t)m + 1);
    for (int64_t k = 0; k < m; ++k)
        merged[(size_t)k] = bins[(size_t)std::max<int64_t>(k * factor - firstBin, 0)];
    merged[(size_t)m] = bins.back();
    bins.swap(merged);
    // The merged list is numbered from bin 0, with the skipped leading bins now covered by its
    // first entry.
    firstBin = 0;
    binWidth = (uint32_t)(factor * binWidth);
}

bool LinearChrIndex::load(IOHandle* in)
{
    int32_t n, reserved, count;
    // n bins are followed by the end offset, hence n + 1 entries of 8 bytes. Comparing that with
    // the bytes left comes before the resize, so a false count cannot force a huge allocation.
    if (!readCString(in, name) || !get(in, binWidth) || !get(in, n) || !get(in, longestFeature) ||
        !get(in, reserved) || !get(in, count) || n < 0 || ((int64_t)n + 1) * 8 > remainingBytes(in))
        return false;
    recordCount = count;
    firstBin = 0;
    bins.resize((size_t)n + 1);
    if (!readExact(in, bins.data(), bins.size() * 8))
        return false;
    startOffset = bins.front();
    lastOffset = bins.back();
    return true;
}

bool LinearChrIndex::save(IOHandle* out)
{
    // A contig without bins still writes one entry, because load expects at least the end offset.
    std::vector<int64_t> held = bins.empty() ? std::vector<int64_t>{lastOffset} : bins;
    int32_t n = firstBin + (int32_t)held.size() - 1;
    std::string block;
    putText(block, name);
    put(block, binWidth);
    put(block, n);
    put(block, longestFeature);
    put(block, (int32_t)0);
    // The file holds 32 bits; the count is kept in 64 in memory.
    put(block, (int32_t)std::min<int64_t>(recordCount, INT32_MAX));
    // The file has no field for firstBin, so the skipped bins are written out as copies of the
    // first entry. With firstBin 2 and 5 entries held, n is 6 and 7 entries are written, the first
    // three alike. load can therefore set firstBin to 0.
    for (int32_t i = 0; i <= n; ++i)
        put(block, held[(size_t)std::max(i - firstBin, 0)]);
    return out->write(block.data(), block.size()) == (ssize_t)block.size();
}

// ---- LinearIndex ---------------------------------------------------------------

int32_t LinearIndex::defaultType()
{
    // The environment is read once per process, at the first call. Type 2 selects interval trees;
    // an unset variable or another number gives 1, the linear kind.
    static const int32_t type = [] {
        const char* env = std::getenv("VCF_INDEX_TYPE");
        long v = env ? std::strtol(env, nullptr, 10) : 1;
        return v == 2 ? 2 : 1;
    }();
    return type;
}

LinearIndex::LinearIndex(const Param& param)
    : GenomeIndex(param), type(defaultType()), binWidth(param.coarse ? 128000 : 8000),
      optimizeThreshold(param.exact ? 0 : 100.0)
{
}

LinearIndex::~LinearIndex() = default;

GenomeIndex* LinearIndex::newInstance() const
{
    LinearIndex* idx = new LinearIndex(Param{});
    idx->setContigs(contigs_);
    std::memcpy(idx->magic, magic, 4);
    idx->type = type;
    idx->version = version;
    idx->indexedFile = indexedFile;
    idx->fileSize = fileSize;
    idx->timestamp = timestamp;
    idx->digest = digest;
    idx->flags = flags;
    idx->properties = properties;
    idx->optimizeThreshold = optimizeThreshold;
    idx->binWidth = binWidth;
    // A file's bin width is stored in its contig blocks, not in the header. The first linear one
    // supplies it, so contigs added to the new index have the width of those already loaded.
    if (type == 1)
        for (const auto& kv : map_)
            if (auto* l = dynamic_cast<const LinearChrIndex*>(kv.second)) {
                idx->binWidth = l->binWidth;
                break;
            }
    return idx;
}

GenomeIndex::ContigIndex* LinearIndex::newContigIndex(const char* name) const
{
    if (type == 2)
        return new IntervalTreeChrIndex(name);
    return new LinearChrIndex(name, binWidth);
}

std::string LinearIndex::indexPath(const char* path) const
{
    return std::string(path) + ".idx";
}

bool LinearIndex::save(const char* path, const char* dataFile)
{
    std::string indexPath = this->indexPath(path);
    int64_t size = -1, mtime = -1;
    // Only size and time are asked for. When either is unknown, 4294967295 is stored in its place,
    // and load then skips the matching comparison.
    if (std::unique_ptr<IOHandle> q{IOHandle::create(dataFile ? dataFile : path, "q")}) {
        size = q->size();
        mtime = q->mtime();
    }
    indexedFile = path;
    fileSize = size < 0 ? 4294967295ll : size;
    timestamp = mtime < 0 ? 4294967295ll : mtime * 1000;
    flags = 0;
    // Old dictionary entries go first, so that saving a loaded index, or saving twice, does not
    // list contigs twice. Other properties stay.
    std::erase_if(properties, [](const auto& kv) { return isDictKey(kv.first); });
    for (const Contig& c : contigs_)
        properties.emplace_back(std::string("DICT:") + c.name, std::to_string(c.end));
    // Widening comes before any block is written, as it changes both width and bin count. Contigs
    // that are listed without an index are passed over.
    for (auto& kv : map_)
        if (kv.second)
            static_cast<ChrIndex*>(kv.second)->optimize(optimizeThreshold);

    // The index is written under a pending name and takes its final name at commit, so a failure
    // on the way does not commit a partial file.
    PendingOutput pending;
    if (pending.open(indexPath) < 0) {
        report(formatError("Failed to create index file %s: %s\n", indexPath.c_str(), std::strerror(errno)));
        return false;
    }
    std::unique_ptr<IOHandle> out(new POSIXIOHandle(pending.releaseFd(), true));
    auto fail = [&](const char* message) {
        report(message);
        (void)out->close();
        return false;
    };
    std::string head(magic, 4);
    put(head, type);
    put(head, version);
    putText(head, indexedFile);
    put(head, fileSize);
    put(head, timestamp);
    putText(head, digest);
    put(head, flags);
    put(head, (int32_t)properties.size());
    for (const auto& [k, v] : properties) {
        putText(head, k);
        putText(head, v);
    }
    if (out->write(head.data(), head.size()) != (ssize_t)head.size())
        return fail(formatError("Failed to save header to index file %s: %s\n", indexPath.c_str(), ioErrorText(out.get())));
    // load reads exactly this many blocks, so the count uses the same test as the writing loop
    // below. Listed names are already keys of the map, so the lookups add nothing.
    int32_t count = 0;
    for (const Contig& c : contigs_)
        if (map_[c.name])
            ++count;
    std::string c32;
    put(c32, count);
    bool ok = out->write(c32.data(), c32.size()) == (ssize_t)c32.size();
    for (const Contig& c : contigs_)
        if (ok && map_[c.name])
            ok = static_cast<ChrIndex*>(map_[c.name])->save(out.get());
    if (!ok)
        return fail(formatError("Failed to save indices to index file %s: %s\n", indexPath.c_str(), ioErrorText(out.get())));
    // Closing comes before commit, so that a write error that shows up only at close still
    // prevents it.
    if (out->close() < 0) {
        report(formatError("Failed to close file %s: %s\n", indexPath.c_str(), ioErrorText(out.get())));
        return false;
    }
    if (pending.commit() != 0) {
        report(formatError("Failed to close file %s: %s\n", indexPath.c_str(), std::strerror(errno)));
        return false;
    }
    return true;
}

bool LinearIndex::load(const char* path)
{
    std::string indexPath = indexPathFor(path, ".idx");
    std::unique_ptr<IOHandle> in(IOHandle::create(indexPath.c_str(), "r"));
    if (!in) {
        report(formatError("Failed to open index file %s: %s\n", indexPath.c_str(), std::strerror(errno)));
        return false;
    }
    IOHandle* h = in.get();
    auto headerFail = [&] {
        report(formatError("Failed to load header from index file %s: %s\n", indexPath.c_str(), ioErrorText(h)));
        return false;
    };
    if (!readExact(h, magic, 4))
        return headerFail();
    if (std::memcmp(magic, "TIDX", 4) != 0) {
        report(formatError("File %s is not an index file\n", indexPath.c_str()));
        return false;
    }
    int32_t fileType;
    if (!get(h, fileType))
        return headerFail();
    if (fileType != 1 && fileType != 2) {
        report(formatError("File %s is not an index file\n", indexPath.c_str()));
        return false;
    }
    type = fileType;
    if (!get(h, version) || !readCString(h, indexedFile) || !get(h, fileSize) || !get(h, timestamp) ||
        !readCString(h, digest) || !get(h, flags))
        return headerFail();
    // From version 3 on, the dictionary is part of the general property list. Older headers may
    // carry a separate list of names and lengths, marked by flag 0x8000.
    if (version >= 3) {
        int32_t n;
        // Every property takes at least its two NULs.
        if (!get(h, n) || n < 0 || (int64_t)n * 2 > remainingBytes(h))
            return headerFail();
        for (int32_t i = 0; i < n; ++i) {
            std::string k, v;
            if (!readCString(h, k) || !readCString(h, v))
                return headerFail();
            properties.emplace_back(std::move(k), std::move(v));
        }
    } else if (flags & 0x8000) {
        int32_t n;
        if (!get(h, n) || n < 0 || (int64_t)n * 5 > remainingBytes(h))
            return headerFail();
        for (int32_t i = 0; i < n; ++i) {
            std::string name;
            int32_t length;
            if (!readCString(h, name) || !get(h, length))
                return headerFail();
            properties.emplace_back("DICT:" + name, std::to_string(length));
        }
        // The old list now has the newer form, so version and flag are changed to match and a
        // later save writes a consistent header.
        version = 3;
        flags &= ~0x8000;
    }
    if (std::unique_ptr<IOHandle> q{IOHandle::create(path, "q")}) {
        int64_t size = q->size(), mtime = q->mtime();
        // A different size makes the offsets unusable and fails the load, while a newer time only
        // gives a warning.
        if (size >= 0 && fileSize != 4294967295ll && size != fileSize) {
            report(formatError("File size mismatch in index header %s\n", indexPath.c_str()));
            return false;
        }
        // The data file changed after the index was written.
        if (mtime >= 0 && timestamp != 4294967295ll && (uint64_t)mtime * 1000 > (uint64_t)timestamp)
            std::fprintf(stderr, "Warning: outdated index file %s\n", redactSecrets(indexPath).c_str());
    }
    // Dictionary names are registered before the blocks are read. This fixes the contig order and
    // keeps contigs without records in the list; insertContigIndex later fills their null entries.
    // A repeated name is listed once.
    for (const auto& kv : properties)
        if (isDictKey(kv.first)) {
            auto [it, inserted] = map_.try_emplace(kv.first.substr(5), nullptr);
            if (inserted)
                contigs_.push_back(Contig{it->first.c_str(), 0, 0});
        }
    auto indicesFail = [&] {
        report(formatError("Failed to load indices from index file %s: %s\n", indexPath.c_str(), ioErrorText(h)));
        return false;
    };
    int32_t count;
    // A contig block takes at least 21 bytes.
    if (!get(h, count) || count < 0 || (int64_t)count * 5 > remainingBytes(h))
        return indicesFail();
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<ChrIndex> ci;
        if (type == 2)
            ci.reset(new IntervalTreeChrIndex(""));
        else
            ci.reset(new LinearChrIndex("", 0));
        // A contig listed twice is a corrupt file here, not a broken invariant.
        if (!ci->load(h) || !insertContigIndex(ci.get()))
            return indicesFail();
        // Ownership passes to the map only after the insert succeeded; until then a failed or
        // duplicate block is freed on return.
        ci.release();
    }
    // insertContigIndex does not count records, so the total is summed here from the registered
    // indexes.
    totalRecords = 0;
    for (auto& kv : map_)
        if (kv.second)
            totalRecords += kv.second->recordCount;
    (void)in->close();
    return true;
}
