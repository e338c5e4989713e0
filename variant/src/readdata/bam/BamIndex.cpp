/*
 * Holds the BAI index of a BAM file: for each contig, bins with lists of chunks (pairs of virtual
 * offsets) and a linear table with one offset per 16384-base window. loadOrBuild fills it from an
 * index file, or by scanning the BAM with BamIndexHelper and saving the result. query then turns a
 * region into a short sorted list of chunks, using the linear table to leave out those that end
 * too early. The pseudo-bin of a contig holds offsets and record counts instead of chunks, so code
 * that walks the bins has to treat it apart.
 */
#include "readdata/bam/BamIndex.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/bam/bam1.h"
#include "readdata/io/IndexPath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

BamIndexBase::~BamIndexBase() = default;

// Only holder.second is filled; the region rules are those of the other overload.
int BamIndexBase::query(int tid, uint32_t begin, uint32_t end, ChunkHolder& holder)
{
    return query(tid, begin, end, holder.second);
}

// A floor of 0 excludes nothing, which suits an index with no linear table.
uint64_t BamIndexBase::mappedFloor(int, uint32_t) const { return 0; }

// The mode is a number in text, and null or text without digits counts as 0. Mode 0 demands an
// existing index, 2 or more always builds a new one, and other values build only when none is
// found.
BamIndex::BamIndex(const std::string& p, const char* mode)
    : path(p), loadMode((int32_t)std::strtol(mode ? mode : "0", nullptr, 10))
{
}

BamIndex::~BamIndex() = default;

namespace {

// Reads a whole index file: its size bounds every count it holds.
bool slurp(IOHandle* h, std::string& out)
{
    // On failure, out keeps what was read so far; loadOrBuild reports its size as the offset of
    // the failure.
    char buf[65536];
    for (;;) {
        ssize_t n = h->read(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, (size_t)n);
    }
}

// A cursor over the index bytes. It keeps references, so both strings must outlive it. pos_ never
// passes the end, which keeps the unsigned subtractions below from wrapping.
class Parser {
public:
    Parser(const std::string& name, const std::string& bytes) : name_(name), bytes_(bytes) {}

    template <typename T>
    T get()
    {
        if (bytes_.size() - pos_ < sizeof(T)) {
            // Moving to the end makes the message name the offset where the data runs out.
            pos_ = bytes_.size();
            truncated();
        }
        T v;
        std::memcpy(&v, bytes_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    // True when fewer than n bytes are left, not only at the very end.
    bool atEnd(size_t n) const { return bytes_.size() - pos_ < n; }
    // A count of items of at least itemSize bytes each that must fit in what is left.
    int32_t count(size_t itemSize)
    {
        // Checking the count against the bytes left comes before any allocation by the caller. A
        // count of 1000000 chunks needs 16000000 bytes, so with 100 left it fails here. The
        // product is 64-bit and cannot overflow.
        int32_t n = get<int32_t>();
        if (n < 0 || (uint64_t)n * itemSize > bytes_.size() - pos_)
            truncated();
        return n;
    }
    void copy(void* out, size_t n)
    {
        if (bytes_.size() - pos_ < n) {
            pos_ = bytes_.size();
            truncated();
        }
        // An empty vector may give a null out, which memcpy must not get even for 0 bytes.
        if (n)
            std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
    }
    [[noreturn]] void truncated() const
    {
        throw RuntimeError(formatError(
            "Failed to read index file %s, corrupted/truncated file at offset %ld\n", name_.c_str(),
            (long)pos_));
    }

private:
    const std::string& name_;
    const std::string& bytes_;
    size_t pos_ = 0;
};

// Where the data of a BAM file ends as samtools index records it: the start
// of the end-of-file block when the file has one, else where reading ended.
uint64_t endOfData(const std::string& path, uint64_t atEnd)
{
    std::unique_ptr<IOHandle> h(IOHandle::create(path.c_str(), "r"));
    if (!h)
        return atEnd;
    int64_t size = h->size();
    uint8_t tail[28];
    // The size is tested first, so the seek target cannot be negative. Any failure falls back to
    // the offset where reading ended.
    if (size < 28 || h->seek(size - 28, SEEK_SET) < 0 || h->read(tail, 28) != 28 ||
        std::memcmp(tail, BGZFHandle::kEofBlock, 28) != 0)
        return atEnd;
    // A virtual offset has the block's file position above the low 16 bits. A file of 1028 bytes
    // has its last block at 1000, which gives 1000 << 16 = 65536000.
    return (uint64_t)(size - 28) << 16;
}

}  // namespace

void BamIndex::loadFromBytes(const std::string& name, const std::string& bytes)
{
    // Everything is parsed into local tables and moved into the index at the end, so a truncated
    // file throws without touching the present contents.
    Parser in(name, bytes);
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "BAI\1", 4) != 0)
        throw InvalidArgument(formatError("Incorrect bam index file format for file %s\n", name.c_str()));
    // Steps over the four magic bytes compared above.
    in.get<uint32_t>();
    // Each contig takes at least its two counts, each bin 8 bytes, each chunk
    // 16 and each window 8.
    int32_t n = in.count(8);
    std::vector<BinMap> newBins((size_t)n);
    std::vector<std::vector<uint64_t>> newLinear((size_t)n);
    for (int32_t i = 0; i < n; ++i) {
        int32_t nBin = in.count(8);
        for (int32_t k = 0; k < nBin; ++k) {
            int32_t bin = (int32_t)in.get<uint32_t>();
            // A bin number that occurs twice in a contig keeps its last list, since the resize and
            // the loop overwrite the earlier one.
            BamChunkList& list = newBins[(size_t)i][bin];
            int32_t nChunk = in.count(16);
            list.resize((size_t)nChunk);
            for (auto& c : list) {
                c.first = in.get<uint64_t>();
                c.second = in.get<uint64_t>();
            }
        }
        int32_t nIntv = in.count(8);
        newLinear[(size_t)i].resize((size_t)nIntv);
        in.copy(newLinear[(size_t)i].data(), 8 * (size_t)nIntv);
    }
    // The closing count of reads without coordinates is optional in BAI files; when absent it is
    // taken as 0.
    n_no_coor = in.atEnd(8) ? 0 : in.get<uint64_t>();
    n_ref = n;
    bins = std::move(newBins);
    linear = std::move(newLinear);
}

int BamIndex::loadOrBuild(const std::string& dataPath)
{
    std::string candidate = indexPathFor(dataPath, ".bai");
    // Existing index files are not even looked at in this mode.
    if (loadMode >= 2) {
        buildFromFile(dataPath);
        save(candidate);
        return 0;
    }
    std::unique_ptr<IOHandle> h(IOHandle::create(candidate.c_str(), "r"));
    // Every name tried goes into the message, so the user knows where to put the index.
    std::string tried = candidate;
    // For reads.bam the second name is reads.bai. The suffix is matched in any case, so reads.BAM
    // works too.
    if (!h && dataPath.size() > 4 && strcasecmp(dataPath.c_str() + dataPath.size() - 4, ".bam") == 0) {
        candidate = dataPath.substr(0, dataPath.size() - 4) + ".bai";
        h.reset(IOHandle::create(candidate.c_str(), "r"));
        tried += " or " + candidate;
    }
    if (!h) {
        if (loadMode == 0)
            throw InvalidArgument(formatError("Failed to load index file %s, %s", tried.c_str(),
                                              std::strerror(errno)));
        fprintf(stderr, "Fail to load index file %s. Build the index file automatically\n",
                redactSecrets(candidate).c_str());
        // candidate is now the last name tried, so for a .bam file the new index is saved under
        // the name without .bam.
        buildFromFile(dataPath);
        save(candidate);
        return 0;
    }
    std::string bytes;
    bool ok = slurp(h.get(), bytes);
    // A failed read (a remote server's) says why: the file is not at fault.
    const std::string why = ok || !h->error() ? std::string() : std::string(": ") + h->strerror();
    (void)h->close();
    h.reset();
    if (!ok)
        throw RuntimeError(formatError(
            "Failed to read index file %s, corrupted/truncated file at offset %ld%s\n", candidate.c_str(),
            (long)bytes.size(), why.c_str()));
    loadFromBytes(candidate, bytes);
    // Set only when a file was loaded and parsed; an index built from the data leaves it as it
    // was.
    loadedFrom = candidate;
    return 0;
}

// Works in two passes over one stream: records go to the helper until the first one it answers
// with -1, and from there the rest are only counted. The caller saves the result.
int BamIndex::buildFromFile(const std::string& dataPath)
{
    BAMImpl h(dataPath);
    try {
        h.open("r");
    } catch (const Exception&) {
        throw RuntimeError(formatError("Failed to read %s: %s\n", dataPath.c_str(), std::strerror(errno)));
    }
    if (h.readHeader() < 0)
        throw RuntimeError(formatError("Failed to read %s: %s\n", dataPath.c_str(), h.strerror()));
    // Checked before the scan, as positions past the BAI range have no bin to go to.
    if (!checkBaiContigLengths(h.getHeader()))
        throw RuntimeError(formatError("Failed to create bam index, contig length out of range\n"));
    n_ref = h.getHeader()->n_ref;
    bins.assign((size_t)n_ref, BinMap());
    linear.assign((size_t)n_ref, std::vector<uint64_t>());
    n_no_coor = 0;
    std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)> record(variant::bam1_init(), variant::bam1_destroy);
    if (!record)
        throw RuntimeError(formatError("Failed to read %s: %s\n", dataPath.c_str(), std::strerror(ENOMEM)));
    variant::bam1_t* b = record.get();
    uint64_t off = h.tell();
    bool noCoor = false;
    int r;
    {
        BamIndexHelper builder(this, off, false);
        for (;;) {
            // The offset is taken before the read, because the index needs where the record
            // starts.
            off = h.tell();
            r = h.bam_read1(b);
            if (r <= 0)
                break;
            int added = builder.add(b->core.tid, b->core.pos, baiRecordEnd(b), b->core.flag, off,
                                    variant::bam1_qname(b));
            if (added == -2)
                throw RuntimeError(formatError("Failed to add read to bam index\n"));
            if (added == -1) {
                // This record is the first of the uncounted tail, so the count starts at 1. With
                // two more behind it, the loop below ends at 3.
                n_no_coor = 1;
                noCoor = true;
                break;
            }
        }
        if (r < 0 || h.error())
            throw RuntimeError(formatError("Failed to read %s: %s\n", dataPath.c_str(), h.strerror()));
        // The placed data ends where the first read without coordinates starts, or, when there is
        // none, where the file's data ends.
        builder.finish(noCoor ? off : endOfData(dataPath, h.tell()), false);
    }
    while (noCoor) {
        r = h.bam_read1(b);
        if (r == 0)
            break;
        if (r < 0)
            throw RuntimeError(formatError("Failed to read %s: %s\n", dataPath.c_str(), h.strerror()));
        // Reads without coordinates must form the tail of a sorted file. A placed record behind
        // them would be missing from the index, so the build fails.
        if (b->core.tid >= 0)
            throw RuntimeError(formatError("Corrupted bam file %s\n", dataPath.c_str()));
        ++n_no_coor;
    }
    (void)h.close();
    return 0;
}

void BamIndex::save(const std::string& fileName) const
{
    // Written under a temporary name and renamed when complete, so neither a
    // failed write nor an interrupted run leaves a truncated index behind.
    PendingOutput out;
    FILE* f = nullptr;
    if (out.open(fileName) == 0) {
        // The descriptor moves from out to the FILE, which closes it from then on. If fdopen
        // fails, nobody owns it and it is closed by hand.
        int fd = out.releaseFd();
        f = fdopen(fd, "w");
        if (!f)
            close(fd);
    }
    if (!f)
        throw InvalidArgument(formatError("Failed to create index file %s, %s", fileName.c_str(),
                                          std::strerror(errno)));
    auto fail = [&]() {
        // errno is saved first because fclose and abandon may change it. A failure that left it at
        // 0 is reported as EIO.
        int saved = errno;
        std::fclose(f);
        out.abandon();
        throw RuntimeError(formatError("Failed to write to index file %s, %s", fileName.c_str(),
                                       std::strerror(saved ? saved : EIO)));
    };
    auto put = [&](const void* p, size_t n) {
        if (n && std::fwrite(p, 1, n, f) != n)
            fail();
    };
    auto put32 = [&](uint32_t v) { put(&v, 4); };
    put("BAI\1", 4);
    put32((uint32_t)n_ref);
    for (int32_t i = 0; i < n_ref; ++i) {
        // The file promises n_ref contigs, so one without tables is written with two zero counts
        // instead of being left out.
        static const BinMap kEmptyMap;
        static const std::vector<uint64_t> kEmptyLinear;
        const BinMap& map = (size_t)i < bins.size() ? bins[(size_t)i] : kEmptyMap;
        const std::vector<uint64_t>& lin = (size_t)i < linear.size() ? linear[(size_t)i] : kEmptyLinear;
        put32((uint32_t)map.size());
        for (const auto& [bin, list] : map) {
            put32((uint32_t)bin);
            put32((uint32_t)list.size());
            for (const auto& c : list) {
                put(&c.first, 8);
                put(&c.second, 8);
            }
        }
        put32((uint32_t)lin.size());
        put(lin.data(), 8 * lin.size());
        if (std::ferror(f))
            fail();
    }
    put(&n_no_coor, 8);
    if (std::ferror(f))
        fail();
    // fclose writes out what is still buffered, so it can fail like any write. commit runs only
    // after it succeeded, and so never publishes a partial file.
    if (std::fclose(f) != 0 || out.commit() != 0) {
        int saved = errno;
        out.abandon();
        throw RuntimeError(formatError("Failed to write to index file %s, %s", fileName.c_str(),
                                       std::strerror(saved)));
    }
}

// Saves only an enabled index whose status is 0. A status of -2 gives a message instead of an
// error, so the caller's own work still completes.
void BamIndex::commit()
{
    if (status == -2)
        fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", redactSecrets(path).c_str());
    if (enabled && status == 0)
        save(path);
}

// Takes the half-open region [begin, end) and appends to chunks. Returns 1 for a negative tid or a
// reversed range, and 0 otherwise, also when nothing is found: an unknown contig or an empty
// region simply adds no chunks. Entries already in chunks are sorted and merged along with the new
// ones.
int BamIndex::query(int tid, uint32_t begin, uint32_t end, BamChunkList& chunks)
{
    if (tid < 0 || end < begin)
        return 1;
    if (tid >= n_ref || (size_t)tid >= bins.size())
        return 0;
    // At most 1 + 8 + 64 + 512 + 4096 + 32768 bins.
    uint16_t list[37450];
    int n = 0;
    if (end > begin) {
        // The last base inside the region, cut to the 2^29 bases BAI can address. This limit also
        // keeps the bin numbers within list.
        uint32_t e = std::min<uint32_t>(end, 1u << 29) - 1;
        list[n++] = 0;
        static const int kShift[] = {26, 23, 20, 17, 14};
        static const int kBase[] = {1, 9, 73, 585, 4681};
        // Each level has bins one eighth the size of the level above. The region [100000, 100100)
        // lies in window 100000 >> 14 = 6, so the list becomes 0, 1, 9, 73, 585 and 4687.
        for (int level = 0; level < 5; ++level)
            for (uint32_t k = kBase[level] + (begin >> kShift[level]); k <= kBase[level] + (e >> kShift[level]); ++k)
                list[n++] = (uint16_t)k;
    }
    const uint64_t minOffset = mappedFloor(tid, begin);
    const BinMap& map = bins[(size_t)tid];
    for (int k = 0; k < n; ++k) {
        auto it = map.find(list[k]);
        if (it == map.end())
            continue;
        // A chunk that ends below the floor holds no mapped record reaching begin, so reading it
        // would be wasted work.
        for (const auto& c : it->second)
            if (c.second >= minOffset)
                chunks.push_back(c);
    }
    if (chunks.empty())
        return 0;
    std::sort(chunks.begin(), chunks.end());
    // Drop chunks inside the one kept before them, then merge overlapping and adjacent ones.
    size_t kept = 0;
    // Works in place, as kept never passes k. From (10,50) (20,30) (50,80) (90,95) this pass drops
    // (20,30), and the next joins the first two that remain into (10,80), leaving (10,80) (90,95).
    for (size_t k = 0; k < chunks.size(); ++k)
        if (kept == 0 || chunks[k].second > chunks[kept - 1].second)
            chunks[kept++] = chunks[k];
    size_t merged = 0;
    for (size_t k = 0; k < kept; ++k) {
        if (merged && chunks[k].first <= chunks[merged - 1].second)
            chunks[merged - 1].second = std::max(chunks[merged - 1].second, chunks[k].second);
        else
            chunks[merged++] = chunks[k];
    }
    chunks.resize(merged);
    return 0;
}

uint64_t BamIndex::mappedFloor(int tid, uint32_t pos) const
{
    // An empty table must leave here, since lin.size() - 1 below would wrap.
    if (tid < 0 || (size_t)tid >= linear.size() || linear[(size_t)tid].empty())
        return 0;
    // A window no mapped record overlaps holds a later window's offset (as
    // samtools writes it), still below every record reaching it later.
    const std::vector<uint64_t>& lin = linear[(size_t)tid];
    // Starts at the window of pos, or the last one when pos lies beyond the table, and goes back
    // over zero entries. Position 100000 looks at window 6, then 5 and so on down to 0. An earlier
    // window's offset is lower, so it may cost extra reading but loses no record.
    for (size_t k = std::min<size_t>(pos >> 14, lin.size() - 1) + 1; k-- > 0;)
        if (lin[k])
            return lin[k];
    return 0;
}

// Mode 0 asks where the placed records end, other modes where the last chunk starts. Contigs are
// tried from the last one back, and the first with bins decides. The second value says whether the
// offset is exact; if not, the caller must read on from it, as seekNoCoor does.
std::pair<uint64_t, bool> BamIndex::mappedEndOffset(int mode) const
{
    for (size_t i = bins.size(); i-- > 0;) {
        const BinMap& map = bins[i];
        if (mode == 0) {
            auto pseudo = map.find((int32_t)kPseudoBin);
            // The first pair of the pseudo-bin spans the contig's records, so its second offset is
            // the exact end.
            if (pseudo != map.end() && !pseudo->second.empty())
                return {pseudo->second[0].second, true};
            if (map.empty())
                continue;
            uint64_t best = 0;
            for (const auto& [bin, list] : map)
                if (!list.empty())
                    best = std::max(best, list.back().second);
            return {best, false};
        }
        if (map.empty())
            continue;
        uint64_t best = 0;
        // The pseudo-bin is passed over because its second pair holds record counts, which would
        // be mistaken for an offset.
        for (const auto& [bin, list] : map)
            if (bin != (int32_t)kPseudoBin && !list.empty())
                best = std::max(best, list.back().first);
        return {best, false};
    }
    // No contig has bins, so there is no offset to give, and that answer is exact.
    return {kNone, true};
}

uint64_t BamIndex::recordCount() const
{
    // The second pair of each pseudo-bin holds the contig's mapped and unmapped counts. With 900
    // and 20 there and 5 reads without coordinates, the total is 925. Contigs lacking the
    // pseudo-bin add nothing.
    uint64_t total = n_no_coor;
    for (const BinMap& map : bins) {
        auto pseudo = map.find((int32_t)kPseudoBin);
        if (pseudo != map.end() && pseudo->second.size() >= 2)
            total += pseudo->second[1].first + pseudo->second[1].second;
    }
    return total;
}

int BamIndex::print(FILE* out) const
{
    // Prints only when this environment variable is set, whatever its value, and otherwise returns
    // 0 instead of the contig count.
    if (!std::getenv("bam_index_print"))
        return 0;
    // Looked up once per process. When set, offsets are shown as block position and offset inside
    // the block: 6553610 prints as 100/10.
    static const bool split = std::getenv("cram_index_print") != nullptr;
    const char* s4 = "    ";
    const char* s8 = "        ";
    fprintf(out, "n = %d\n", n_ref);
    for (int32_t i = 0; i < n_ref && (size_t)i < bins.size(); ++i) {
        fprintf(out, "i = %d\n", i);
        fprintf(out, "%simap[%d].size = %d\n", s4, i, (int)bins[(size_t)i].size());
        for (const auto& [bin, list] : bins[(size_t)i]) {
            fprintf(out, "%skey = %d value = \n", s8, bin);
            for (const auto& c : list) {
                if (split)
                    fprintf(out, "%s%lld/%d %lld/%d\n", s8, (long long)(c.first >> 16), (int)(c.first & 0xffff),
                            (long long)(c.second >> 16), (int)(c.second & 0xffff));
                else
                    fprintf(out, "%s%lld %lld\n", s8, (long long)c.first, (long long)c.second);
            }
        }
        const auto& lin = linear[(size_t)i];
        fprintf(out, "%slmap[%d].size() = %d\n", s4, i, (int)lin.size());
        for (uint64_t v : lin) {
            if (split)
                fprintf(out, "%s%lld/%d\n", s8, (long long)(v >> 16), (int)(v & 0xffff));
            else
                fprintf(out, "%s%lld\n", s8, (long long)v);
        }
    }
    return n_ref;
}

// Treats two indexes as equal when their chunk offsets differ by one constant. Differences go to
// out, with this index marked < and the other >. The comparison ends at the first one unless
// bam_index_cmp_print_all is set, in which case most are listed before false is returned.
bool BamIndex::compareTo(const BamIndex& other, FILE* out) const
{
    static const bool printAll = std::getenv("bam_index_cmp_print_all") != nullptr;
    if (n_ref != other.n_ref) {
        fprintf(out, "< contigs size %d\n", n_ref);
        fprintf(out, "> contigs size %d\n", other.n_ref);
        return false;
    }
    bool same = true;
    bool haveShift = false;
    uint64_t shift = 0;
    for (int32_t i = 0; i < n_ref; ++i) {
        const BinMap& a = bins[(size_t)i];
        const BinMap& b = other.bins[(size_t)i];
        if (a.size() != b.size()) {
            fprintf(out, "< imap[%d] size %lu\n", i, (unsigned long)a.size());
            fprintf(out, "> imap[%d] size %lu\n", i, (unsigned long)b.size());
            same = false;
            if (!printAll)
                return false;
        }
        // Both maps are walked in step and the walk ends with the shorter one; a difference in
        // size has been reported already.
        for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end(); ++x, ++y) {
            if (x->first != y->first) {
                fprintf(out, "< imap[%d] key %d\n", i, x->first);
                fprintf(out, "> imap[%d] key %d\n", i, y->first);
                same = false;
                if (!printAll)
                    return false;
                continue;
            }
            if (x->first == (int32_t)kPseudoBin)
                continue;
            const BamChunkList &ca = x->second, &cb = y->second;
            if (ca.size() != cb.size()) {
                fprintf(out, "< imap[%d][%d] size %lu\n", i, x->first, (unsigned long)ca.size());
                fprintf(out, "> imap[%d][%d] size %lu\n", i, y->first, (unsigned long)cb.size());
                same = false;
                if (!printAll)
                    return false;
            }
            for (size_t j = 0; j < std::min(ca.size(), cb.size()); ++j) {
                if (!haveShift) {
                    // The first pair of chunks compared fixes the shift for the whole index: 5000
                    // against 3000 gives 2000, and each later pair must differ by 2000 too.
                    // Unsigned wrap-around makes this work when the other offset is the larger
                    // one.
                    shift = ca[j].first - cb[j].first;
                    haveShift = true;
                }
                if (ca[j].first - cb[j].first != shift || ca[j].second - cb[j].second != shift) {
                    fprintf(out, "< imap[%d][%d][%zu] %lu %lu\n", i, x->first, j, (unsigned long)ca[j].first,
                            (unsigned long)ca[j].second);
                    fprintf(out, "> imap[%d][%d][%zu] %lu %lu\n", i, y->first, j, (unsigned long)cb[j].first,
                            (unsigned long)cb[j].second);
                    same = false;
                    if (!printAll)
                        return false;
                }
            }
        }
        const auto &la = linear[(size_t)i], &lb = other.linear[(size_t)i];
        if (la.size() != lb.size()) {
            fprintf(out, "< lmap[%d] size %lu\n", i, (unsigned long)la.size());
            fprintf(out, "> lmap[%d] size %lu\n", i, (unsigned long)lb.size());
            same = false;
            if (!printAll)
                return false;
        }
        for (size_t w = 0; w < std::min(la.size(), lb.size()); ++w) {
            // Windows empty in both indexes are skipped, because two zeros differ by 0 and not by
            // the shift.
            if ((la[w] || lb[w]) && la[w] - lb[w] != shift) {
                fprintf(out, "< lmap[%d][%zu] %lu\n", i, w, (unsigned long)la[w]);
                fprintf(out, "> lmap[%d][%zu] %lu\n", i, w, (unsigned long)lb[w]);
                same = false;
                if (!printAll)
                    return false;
            }
        }
    }
    if (n_no_coor != other.n_no_coor) {
        fprintf(out, "< no_coor %lu\n", (unsigned long)n_no_coor);
        fprintf(out, "> no_coor %lu\n", (unsigned long)other.n_no_coor);
        return false;
    }
    return same;
}

bool checkBaiContigLengths(const variant::bam_header_t* header)
{
    // Without a header or contigs there is nothing to exceed the range, so the check passes.
    if (!header || header->n_ref <= 0)
        return true;
    bool ok = true;
    // The limit is 2^29 - 1, so a contig of 536870912 bases fails. The loop goes on after a
    // failure so that each contig that is too long gets its message.
    for (int32_t i = 0; i < header->n_ref; ++i)
        if (header->ref_len[i] > 536870911u) {
            fprintf(stderr, "Contig %s length %u is out of range for bam index\n", header->ref_name[i],
                    header->ref_len[i]);
            ok = false;
        }
    return ok;
}
