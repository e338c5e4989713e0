/*
 * Reads and writes BAM headers and records through a block-gzip stream, which owns the inner
 * handle once open has run. A reader calls open, then readHeader, then bam_read1 until it gives 0;
 * the record check uses the header's contig count, so a handle without a header accepts higher
 * tids. A writer calls open, writeHeader, then writeRecord. Failures of the stream are copied into
 * the handle's own error by copyStreamError, so callers look in one place. Clones reopen the
 * stream but share the index and statistics of the handle they came from.
 */
#include "readdata/bam/BAMImpl.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/bam1.h"
#include "readdata/bam/RecordCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

using variant::bam1_t;
using variant::bam_header_t;

namespace {

constexpr int kInvalidHeader = 32;
constexpr int kCorrupt = 64;
constexpr int kBadTid = 128;
constexpr int kEmptyName = 256;
constexpr int kMisplaced = 512;
// Buffers above this size grow with the bytes read rather than up front, so
// a hostile length costs at most twice what the file really holds (and a
// tiny file never claims more than this).
constexpr size_t kDirectAlloc = (size_t)1 << 20;

// Copies instead of casting the pointer, since fields in a byte buffer need not be aligned for T.
// The bytes are taken in the machine's own order.
template <typename T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads exactly n bytes into a malloc'd buffer of n + 1 bytes ending in a NUL,
// growing it with the data; null on a short read or a failed allocation.
char* readText(BGZFHandle* s, uint64_t n)
{
    // For n of 3 MiB the buffer is 1 MiB + 1 byte at first, then 2 MiB + 3, then 3 MiB + 1, each
    // step taken only after the earlier bytes really arrived.
    size_t cap = (size_t)std::min<uint64_t>(n, kDirectAlloc) + 1;
    char* buf = (char*)std::malloc(cap);
    if (!buf)
        return nullptr;
    uint64_t got = 0;
    while (got < n) {
        // One byte is kept back for the closing NUL, so the buffer is full when got + 1 reaches
        // cap.
        if (got + 1 >= cap) {
            size_t want = (size_t)std::min<uint64_t>(n, (uint64_t)cap * 2) + 1;
            char* p = (char*)std::realloc(buf, want);
            if (!p) {
                std::free(buf);
                return nullptr;
            }
            buf = p;
            cap = want;
        }
        size_t piece = (size_t)std::min<uint64_t>(n - got, cap - 1 - got);
        ssize_t r = s->read(buf + got, piece);
        if (r != (ssize_t)piece) {
            std::free(buf);
            return nullptr;
        }
        got += piece;
    }
    buf[n] = 0;
    return buf;
}

// Leaves a record whose read failed empty, so nothing walks stale sections.
void resetRecord(bam1_t* b)
{
    // Zeroed lengths make the name, CIGAR and sequence sections empty, and -1 marks both contigs
    // and positions as unset. The data buffer and its capacity stay for the next read.
    std::memset(&b->core, 0, sizeof b->core);
    b->core.tid = b->core.mtid = -1;
    b->core.pos = b->core.mpos = -1;
    b->aux_len = b->data_len = 0;
    b->cached_end = 0;
    if (b->m_data > 0)
        b->data[0] = 0;
}

}  // namespace

BAMImpl::BAMImpl(const std::string& p) : BAMHandle(p, "BAM", nullptr) {}

BAMImpl::BAMImpl(IOHandle* ioHandle, const std::string& p) : BAMHandle(p, "BAM", ioHandle) {}

BAMImpl::~BAMImpl()
{
    // Only a header allocated by readHeader is freed here; any other belongs to whoever set it.
    if (ownsHeader && header) {
        bam_header_release(header);
        std::free(header);
        header = nullptr;
    }
    if (stream) {
        if (close() < 0) {
            // The error is kept; the stream goes with the handle.
            delete stream;
            stream = nullptr;
        }
    } else {
        // Without a stream, io was never handed over, so it is still this handle's to delete.
        delete io;
    }
    io = nullptr;
}

BAMImpl::FetchState::~FetchState() = default;

int BAMImpl::copyStreamError()
{
    return setError(stream->error(), stream->strerror());
}

void BAMImpl::open(const char* mode)
{
    // A handle given to the constructor is used as it is, and path then serves for messages only.
    // Otherwise path is opened here.
    IOHandle* inner = io;
    if (!inner) {
        inner = IOHandle::create(path.c_str(), mode);
        if (!inner)
            throw RuntimeError(formatError("Failed to open %s: %s\n", path.c_str(), std::strerror(errno)));
    }
    // The stream owns the inner handle from here on.
    io = nullptr;
    delete stream;
    stream = new BGZFHandle(inner, BGZFHandle::modeLevel(mode));
}

// On failure the stream is kept, so the handle is still open and the destructor tries once more
// before deleting it. Closing without a stream succeeds, which makes a second close after a good
// one harmless.
int BAMImpl::close()
{
    if (!stream)
        return 0;
    if (stream->close() != 0)
        return copyStreamError();
    delete stream;
    stream = nullptr;
    return 0;
}

BAMHandle* BAMImpl::clone()
{
    if (!stream)
        return nullptr;
    // The unique_ptr frees the half-made clone when cloneStreamInto throws. The header is not
    // passed on, so the clone needs its own through readHeader or setHeader.
    std::unique_ptr<BAMImpl> c(new BAMImpl(path));
    cloneStreamInto(c.get());
    return c.release();
}

void BAMImpl::cloneStreamInto(BAMImpl* c)
{
    IOHandle* s = stream->clone();
    if (!s || s->error()) {
        const char* why = s ? s->strerror() : stream->strerror();
        // The text is copied first because why may point into s, which is deleted before the
        // message is built.
        std::string text = why;
        delete s;
        throw RuntimeError(formatError("Failed to re-open %s: %s\n", path.c_str(), text.c_str()));
    }
    delete c->stream;
    c->stream = static_cast<BGZFHandle*>(s);
    // The clone holds plain pointers to this handle's counters and index, and ownsIndex of 0
    // leaves the index with its present owner. Both must outlive the clone.
    c->parentCounters = &counters;
    c->index = index;
    c->ownsIndex = 0;
}

void BAMImpl::setAsync(thread_coop* pool, IOHandle::BlockCallback block, uint64_t user,
                       IOHandle::BudgetCallback budget)
{
    if (stream)
        (void)stream->setAsync(pool, block, user, budget);
}

BAMHandle::FetchState* BAMImpl::newFetchState() { return new FetchState(this); }

int BAMImpl::readHeader()
{
    if (!stream)
        return setError(EBADF, std::strerror(EBADF));
    // Starting from offset 0 lets the header be read again from wherever the stream stands, which
    // skipHeader relies on.
    if (stream->seek(0, SEEK_SET) < 0)
        return copyStreamError();
    uint8_t magic[4];
    ssize_t n = stream->read(magic, 4);
    // A file that is not block-gzip at all is no BAM file either.
    if (n < 0 && stream->error() == BGZFHandle::kHeader)
        return setError(kInvalidHeader, "Invalid BAM header");
    if (n < 0)
        return copyStreamError();
    if (n < 4 || std::memcmp(magic, "BAM\1", 4) != 0)
        return setError(kInvalidHeader, "Invalid BAM header");
    // The earlier header is dropped only once the magic has matched, so a file that is no BAM
    // leaves it in place.
    if (ownsHeader && header) {
        bam_header_release(header);
        std::free(header);
    }
    // Zeroed memory gives null arrays and n_ref 0, so the header can be released from whatever
    // point the parsing below stops at.
    bam_header_t* h = (bam_header_t*)std::calloc(1, sizeof(bam_header_t));
    header = h;
    ownsHeader = 1;
    if (!h)
        return setError(ENOMEM, std::strerror(ENOMEM));
    // A short read may come from a failing stream or from a file that just ends. The stream's own
    // error wins when it has one; otherwise the header is called invalid.
    auto bad = [&]() { return stream->error() ? copyStreamError() : setError(kInvalidHeader, "Invalid BAM header"); };
    uint8_t word[4];
    if (stream->read(word, 4) != 4)
        return bad();
    uint32_t lText = load<uint32_t>(word);
    h->text = readText(stream, lText);
    if (!h->text)
        return bad();
    h->l_text = lText;
    if (stream->read(word, 4) != 4)
        return bad();
    int32_t nRef = load<int32_t>(word);
    if (nRef < 0)
        return bad();
    // The arrays grow with the contigs actually read.
    int32_t cap = 0;
    for (int32_t i = 0; i < nRef; ++i) {
        if (i == cap) {
            // Capacity goes 64, 128, 256 and so on, cut to nRef: 100 contigs take 64 slots, then
            // 100.
            cap = std::min(nRef, std::max(64, cap * 2));
            char** names = (char**)std::realloc(h->ref_name, sizeof(char*) * (size_t)cap);
            // Each array is stored as soon as its realloc succeeds, because the old block is gone
            // by then even if the other realloc fails.
            if (names)
                h->ref_name = names;
            uint32_t* lens = (uint32_t*)std::realloc(h->ref_len, sizeof(uint32_t) * (size_t)cap);
            if (lens)
                h->ref_len = lens;
            if (!names || !lens)
                return setError(ENOMEM, std::strerror(ENOMEM));
        }
        if (stream->read(word, 4) != 4)
            return bad();
        int32_t lName = load<int32_t>(word);
        // The stored length counts the NUL, so even an empty name has length 1.
        if (lName <= 0)
            return bad();
        char* name = readText(stream, (uint64_t)lName);
        if (!name)
            return bad();
        if (name[lName - 1] != 0 || stream->read(word, 4) != 4) {
            std::free(name);
            return bad();
        }
        h->ref_name[i] = name;
        h->ref_len[i] = load<uint32_t>(word);
        // Raised only when name and length are both stored, so a header left by a failed read
        // counts complete contigs only.
        h->n_ref = i + 1;
    }
    if (stream->error())
        return copyStreamError();
    return 0;
}

int BAMImpl::writeHeader()
{
    if (!stream || !header)
        return setError(EINVAL, std::strerror(EINVAL));
    const bam_header_t* h = header;
    // Once a write fails, ok stays false and skips all later ones, so the stream's error is still
    // the first one when it is copied.
    bool ok = stream->write("BAM\1", 4) == 4;
    ok = ok && stream->write(&h->l_text, 4) == 4;
    if (h->l_text)
        ok = ok && stream->write(h->text, h->l_text) == (ssize_t)h->l_text;
    ok = ok && stream->write(&h->n_ref, 4) == 4;
    for (int32_t i = 0; ok && i < h->n_ref; ++i) {
        // The length written includes the NUL, as readHeader expects: "chr1" is stored as 5.
        uint32_t l = (uint32_t)std::strlen(h->ref_name[i]) + 1;
        ok = stream->write(&l, 4) == 4 && stream->write(h->ref_name[i], l) == (ssize_t)l &&
             stream->write(&h->ref_len[i], 4) == 4;
    }
    // The first record starts a new block.
    if (!ok || stream->flush() < 0)
        return copyStreamError();
    return 0;
}

int BAMImpl::skipHeader()
{
    // With header null and ownsHeader 0, readHeader cannot free the caller's header. It parses
    // into a temporary one, released below on success and failure alike, and leaves the stream at
    // the first record.
    bam_header_t* kept = header;
    int32_t keptOwns = ownsHeader;
    header = nullptr;
    ownsHeader = 0;
    int r = readHeader();
    if (header && ownsHeader) {
        bam_header_release(header);
        std::free(header);
    }
    header = kept;
    ownsHeader = keptOwns;
    return r;
}

int BAMImpl::bam_read1(bam1_t*& b)
{
    if (!stream)
        return setError(EBADF, std::strerror(EBADF));
    if (!b) {
        b = variant::bam1_init();
        if (!b)
            return setError(ENOMEM, std::strerror(ENOMEM));
    }
    // block_size and the fixed fields in one read: 0 bytes is the end of the file.
    uint8_t head[36];
    ssize_t n = stream->read(head, 36);
    if (n == 0)
        return 0;
    auto corrupt = [&]() {
        resetRecord(b);
        return setError(kCorrupt, "corrupted or truncated");
    };
    if (n != 36)
        return corrupt();
    // The block size leaves out its own 4 bytes. The fixed fields take 32 of it, so 32 or less
    // leaves no room for a name.
    uint32_t blockSize = load<uint32_t>(head);
    if (blockSize <= 32 || blockSize > 0x7fffffffu)
        return corrupt();
    variant::bam1_core_t c;
    c.tid = load<int32_t>(head + 4);
    c.pos = load<int32_t>(head + 8);
    // Three fields share this word, lowest bits first: 0x12493C0B gives a name length of 11, a
    // mapping quality of 60 and bin 4681.
    uint32_t w = load<uint32_t>(head + 12);
    c.l_read_name = (uint8_t)(w & 0xff);
    c.qual = (uint8_t)(w >> 8 & 0xff);
    c.bin = (uint16_t)(w >> 16);
    w = load<uint32_t>(head + 16);
    c.n_cigar_op = (uint16_t)(w & 0xffff);
    c.flag = (uint16_t)(w >> 16);
    c.l_seq = load<int32_t>(head + 20);
    c.mtid = load<int32_t>(head + 24);
    c.mpos = load<int32_t>(head + 28);
    c.isize = load<int32_t>(head + 32);
    // The length counts the closing NUL, so 1 means an empty name.
    if (c.l_read_name <= 1) {
        resetRecord(b);
        return setError(kEmptyName, "empty query name");
    }
    const int64_t dataLen = (int64_t)blockSize - 32;
    if (c.l_seq < 0)
        return corrupt();
    // Name, CIGAR, bases packed two to a byte, then one quality per base. A name length of 10, 1
    // operation and 101 bases need 10 + 4 + 51 + 101 = 166 bytes; with a block size of 202 the
    // data is 170 bytes, leaving 4 for aux tags. The sum is 64-bit so that a large l_seq cannot
    // overflow it.
    const int64_t fixed = (int64_t)c.l_read_name + 4 * (int64_t)c.n_cigar_op + ((int64_t)c.l_seq + 1) / 2 + c.l_seq;
    if (fixed > dataLen)
        return corrupt();
    // Small records, and those the buffer already holds, are read in one go. A larger one grows
    // the buffer as its bytes arrive: 5 MiB is read up to 1, 2, 4 and then 5 MiB.
    if (dataLen <= (int64_t)kDirectAlloc || dataLen <= b->m_data) {
        if (!variant::bam1_reserve(b, (size_t)dataLen))
            return setError(ENOMEM, std::strerror(ENOMEM));
        if (stream->read(b->data, (size_t)dataLen) != dataLen)
            return corrupt();
    } else {
        int64_t got = 0;
        while (got < dataLen) {
            int64_t target = std::min<int64_t>(dataLen, std::max<int64_t>(got * 2, (int64_t)kDirectAlloc));
            if (!variant::bam1_reserve(b, (size_t)target)) {
                // Part of the data is already overwritten while the core still describes the
                // previous record, so the record must be emptied.
                resetRecord(b);
                return setError(ENOMEM, std::strerror(ENOMEM));
            }
            if (stream->read(b->data + got, (size_t)(target - got)) != target - got)
                return corrupt();
            got = target;
        }
    }
    if (b->data[c.l_read_name - 1] != 0)
        return corrupt();
    const int64_t auxLen = dataLen - fixed;
    if (!variant::bam_aux_valid(b->data + fixed, (size_t)auxLen))
        return corrupt();
    // The new core goes in only after its sections have passed, so lengths in b never disagree
    // with the data behind them.
    b->core = c;
    b->data_len = (int32_t)dataLen;
    b->aux_len = (int32_t)auxLen;
    // Checked before the backward steps are folded, as the file holds it.
    const variant::CigarSums sums = variant::bam1_cigar_sums(b);
    // Run only for a tid inside the contig list, or -1; other values are left to the tid check
    // further down, which has its own error code.
    std::string misplaced = c.tid >= -1 && c.tid < (header ? header->n_ref : INT32_MAX)
                                ? variant::bam1_placement_error(b, header, sums)
                                : std::string();
    if (!misplaced.empty()) {
        resetRecord(b);
        return setError(kMisplaced, misplaced.c_str());
    }
    // Every reader of records sees them without backward steps; a record
    // whose steps cannot be folded is kept, flagged unmapped. Without them
    // the end is the sums'.
    if (sums.back)
        (void)variant::bam1_remove_back_ops(b);
    // The end is exclusive. At pos 100, a record without CIGAR ends at 101 and one whose sums.ref
    // is 50 ends at 150. After folding, the sums no longer describe b, so the end is computed
    // afresh.
    b->cached_end = !b->core.n_cigar_op ? (uint32_t)b->core.pos + 1
                    : sums.back         ? variant::bam1_calc_end(b)
                                        : (uint32_t)b->core.pos + sums.ref;
    // -1 is the one number without a contig; anything outside the header's
    // list is corrupt, as samtools judges it.
    int32_t contigs = header ? header->n_ref : INT32_MAX;
    if (c.tid < -1 || c.tid >= contigs || c.mtid < -1 || c.mtid >= contigs) {
        bool mate = c.tid >= -1 && c.tid < contigs;
        // The message is built before the reset, which wipes the name it quotes. The mate is
        // blamed only when the record's own tid is in range.
        std::string why = std::string(mate ? "out of bound mate tid " : "out of bound tid ") +
                          std::to_string(mate ? c.mtid : c.tid) + " of read " + variant::bam1_qname(b);
        resetRecord(b);
        return setError(kBadTid, why.c_str());
    }
    return (int)blockSize + 4;
}

int BAMImpl::writeRecord(bam1_t* b) { return writeRecordData(&b->core, b->data_len, b->data); }

int BAMImpl::writeRecordData(const variant::bam1_core_t* core, int32_t dataLength, const uint8_t* data)
{
    if (!stream)
        return setError(EBADF, std::strerror(EBADF));
    if (core->l_read_name <= 1)
        return setError(kEmptyName, "output empty query name");
    uint32_t head[9];
    // The mirror of the layout bam_read1 takes apart: nine words, 36 bytes, where the first counts
    // the 32 bytes of fixed fields and the data but not itself.
    head[0] = (uint32_t)dataLength + 32;
    head[1] = (uint32_t)core->tid;
    head[2] = (uint32_t)core->pos;
    head[3] = (uint32_t)core->bin << 16 | (uint32_t)core->qual << 8 | core->l_read_name;
    head[4] = (uint32_t)core->flag << 16 | core->n_cigar_op;
    head[5] = (uint32_t)core->l_seq;
    head[6] = (uint32_t)core->mtid;
    head[7] = (uint32_t)core->mpos;
    head[8] = (uint32_t)core->isize;
    // Room for the whole record is reserved before its first byte, so that the two writes below
    // land in one block.
    if (stream->reserve((size_t)dataLength + 36) < 0)
        return copyStreamError();
    if (stream->write(head, 36) != 36 || stream->write(data, (size_t)dataLength) != dataLength || stream->error())
        return copyStreamError();
    return dataLength + 36;
}

int BAMImpl::seekNoCoor()
{
    BamIndex* bai = dynamic_cast<BamIndex*>(index);
    if (!bai || !stream)
        return -1;
    // The index gives either the exact end of the placed records or a point from which to search
    // for it.
    auto [offset, exact] = bai->mappedEndOffset(0);
    if (exact) {
        // No contig has any bins, so nothing is placed and the first record after the header is
        // the one wanted.
        if (offset == BamIndex::kNone)
            return skipHeader();
        if (stream->seek((int64_t)offset, SEEK_SET) < 0)
            return copyStreamError();
        return 0;
    }
    if (stream->seek((int64_t)offset, SEEK_SET) < 0)
        return copyStreamError();
    // From an inexact offset, records are read until one has no contig or the file ends. The
    // stream then returns to the offset noted before that read, so the caller's next read yields
    // that record.
    bam1_t* b = nullptr;
    int result = 0;
    for (;;) {
        uint64_t before = tell();
        int r = bam_read1(b);
        if (r < 0) {
            result = -1;
            break;
        }
        if (r == 0 || b->core.tid < 0) {
            if (stream->seek((int64_t)before, SEEK_SET) < 0)
                result = copyStreamError();
            break;
        }
    }
    variant::bam1_destroy(b);
    return result;
}

// Seeking by 0 from the current place moves nothing and returns the virtual offset; without a
// stream the answer is 0.
uint64_t BAMImpl::tell() { return stream ? (uint64_t)stream->seek(0, SEEK_CUR) : 0; }

int BAMImpl::seek(uint64_t offset) { return !stream || stream->seek((int64_t)offset, SEEK_SET) < 0 ? -1 : 0; }

int BAMImpl::flush()
{
    if (!stream)
        return 0;
    if (stream->flush() < 0)
        return copyStreamError();
    return 0;
}

void BAMImpl::setIndex(BamIndexBase* idx)
{
    // The index is installed before the check, so ownership has already passed to the handle when
    // this throws.
    BAMHandle::setIndex(idx);
    if (!checkBaiContigLengths(header))
        throw RuntimeError(formatError("Failed to create bam index for BAM file %s, contig length out of range\n",
                                       path.c_str()));
}

uint64_t BAMImpl::recordCount()
{
    BamIndex* bai = dynamic_cast<BamIndex*>(index);
    // An index of another kind has no such count and gives 0, which callers cannot tell from an
    // empty file.
    return bai ? bai->recordCount() : 0;
}

void BAMImpl::flushBlock(size_t n)
{
    // The test for a missing stream comes first, and the message then uses the text for EBADF
    // because there is no stream to ask.
    if (!stream || stream->reserve(n) < 0)
        throw RuntimeError(formatError("Failed to write to %s: %s\n", path.c_str(),
                                       stream ? stream->strerror() : std::strerror(EBADF)));
}

int64_t BAMImpl::voffset() { return stream ? stream->voffset() : -1; }

bool BAMImpl::isAsync() const { return stream && stream->asyncBlocks() > 0; }
