/*
 * Decodes CRAM container and slice headers from raw bytes and keeps the containers of one file by
 * offset. The parsers take a buffer of any length and answer 0 when it is too small, so CramLayout
 * starts with a small read and repeats it with a larger one until the header fits or the file
 * ends. open() has to succeed before at() is used: it finds the major version, on which the layout
 * of both headers depends. A container enters the cache once its slice headers are parsed too, or
 * as an empty one where the file ends.
 */
#include "readdata/cram/CramContainer.h"

#include "base/TextUtils.h"
#include "readdata/io/IOHandle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Slices of one container; a virtual offset keeps the slice number in 16 bits.
const int32_t kMaxSlices = 65535;
// The file definition: "CRAM", major, minor and a 20-byte file id.
const size_t kDefinitionSize = 26;
// Enough for any container header prefix before its landmarks.
const size_t kHeaderPrefix = 4 + 5 * 4 + 9 + 9 + 5 + 5;
// Slice header blocks hold a few numbers, content ids and an MD5; tags make
// them larger, never this large.
const int32_t kMaxSliceHeader = 1 << 20;
// Content type of a mapped or unmapped slice header block.
const uint8_t kSliceHeaderType = 2;

// A bounds-checked reader over bytes it does not own. A read that fails moves nothing and leaves
// its output untouched; it only sets short_.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : p_(data), begin_(data), end_(data + size) {}

    bool itf8(int32_t& v)
    {
        if (p_ >= end_)
            return fail();
        const uint8_t b0 = *p_;
        // The leading one bits of the first byte give the length: 0x81 0x02 takes two bytes and
        // yields (0x81 & 0x3f) << 8 | 2 = 258.
        const int n = b0 < 0x80 ? 1 : b0 < 0xc0 ? 2 : b0 < 0xe0 ? 3 : b0 < 0xf0 ? 4 : 5;
        if (end_ - p_ < n)
            return fail();
        const uint8_t* q = p_;
        uint32_t u;
        switch (n) {
        case 1: u = b0; break;
        case 2: u = (uint32_t)(b0 & 0x3f) << 8 | q[1]; break;
        case 3: u = (uint32_t)(b0 & 0x1f) << 16 | (uint32_t)q[1] << 8 | q[2]; break;
        case 4: u = (uint32_t)(b0 & 0x0f) << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3]; break;
        default:
            // The five-byte form takes only the low four bits of its last byte, 4 + 24 + 4 = 32
            // bits in all, so ff ff ff ff 0f is -1.
            u = (uint32_t)(b0 & 0x0f) << 28 | (uint32_t)q[1] << 20 | (uint32_t)q[2] << 12 | (uint32_t)q[3] << 4 |
                (q[4] & 0x0f);
        }
        p_ += n;
        v = (int32_t)u;
        return true;
    }

    bool ltf8(int64_t& v)
    {
        if (p_ >= end_)
            return fail();
        const uint8_t b0 = *p_;
        int extra = 0;
        // Counts leading one bits, up to 8: c1 00 02 has two extra bytes and gives 1 << 16 | 2 =
        // 65538. With 7 or 8 extra bytes the first one holds no value bits.
        while (extra < 8 && (b0 << extra & 0x80))
            ++extra;
        if (end_ - p_ < extra + 1)
            return fail();
        uint64_t u = extra < 7 ? (uint64_t)(b0 & (0x7f >> extra)) : 0;
        for (int i = 1; i <= extra; ++i)
            u = u << 8 | p_[i];
        p_ += extra + 1;
        v = (int64_t)u;
        return true;
    }

    bool int32(int32_t& v)
    {
        if (end_ - p_ < 4)
            return fail();
        uint32_t u = (uint32_t)p_[0] | (uint32_t)p_[1] << 8 | (uint32_t)p_[2] << 16 | (uint32_t)p_[3] << 24;
        p_ += 4;
        v = (int32_t)u;
        return true;
    }

    bool byte(uint8_t& v)
    {
        if (p_ >= end_)
            return fail();
        v = *p_++;
        return true;
    }

    bool skip(size_t n)
    {
        if ((size_t)(end_ - p_) < n)
            return fail();
        p_ += n;
        return true;
    }

    size_t used() const { return (size_t)(p_ - begin_); }
    size_t left() const { return (size_t)(end_ - p_); }
    // Whether a failure came from running out of bytes (as opposed to a bad value).
    bool short_ = false;

private:
    bool fail()
    {
        short_ = true;
        return false;
    }

    const uint8_t* p_;
    const uint8_t* begin_;
    const uint8_t* end_;
};

// Turns a failed read into a parser's result: 0 asks for more bytes, -1 says that more would not
// help.
int outcome(const Cursor& c) { return c.short_ ? 0 : -1; }

// Steps over the record counter, whose value is not needed; its encoding is 64-bit from major 3 on
// and 32-bit before.
bool recordCounter(Cursor& c, int major)
{
    int64_t v64;
    int32_t v32;
    return major >= 3 ? c.ltf8(v64) : c.itf8(v32);
}

}  // namespace

// Writes to out only after every check has passed, and never to out.offset, which belongs to the
// caller.
int parseCramContainerHeader(const uint8_t* data, size_t size, int major, CramContainer& out)
{
    Cursor c(data, size);
    int32_t length, refId, start, span, records, blocks, landmarks;
    int64_t bases;
    if (!c.int32(length) || !c.itf8(refId) || !c.itf8(start) || !c.itf8(span) || !c.itf8(records) ||
        !recordCounter(c, major) || !c.ltf8(bases) || !c.itf8(blocks) || !c.itf8(landmarks))
        return outcome(c);
    if (length < 0 || records < 0 || landmarks < 0 || landmarks > kMaxSlices)
        return -1;
    // Each landmark takes at least one byte: no reservation beyond the bytes present.
    if ((size_t)landmarks > c.left())
        return 0;
    std::vector<CramSlice> slices((size_t)landmarks);
    for (CramSlice& s : slices) {
        if (!c.itf8(s.landmark))
            return outcome(c);
        if (s.landmark < 0 || s.landmark > length)
            return -1;
    }
    // A slice runs to the next landmark, the last one to the container's end: length 1000 with
    // landmarks 100 and 600 gives sizes 500 and 400. Falling landmarks are refused, so no size is
    // negative.
    for (size_t i = 0; i < slices.size(); ++i) {
        int32_t end = i + 1 < slices.size() ? slices[i + 1].landmark : length;
        if (end < slices[i].landmark)
            return -1;
        slices[i].size = end - slices[i].landmark;
    }
    // From major 3 on a 4-byte checksum ends the header. It must count in headerSize, since
    // landmarks are measured from the byte after it.
    if (major >= 3 && !c.skip(4))
        return outcome(c);
    out.headerSize = (int32_t)c.used();
    out.length = length;
    out.refId = refId;
    out.start = start;
    out.span = span;
    out.records = records;
    out.slices = std::move(slices);
    return (int)c.used();
}

// Leaves landmark and size alone: they come from the container header, and callers still use them
// afterwards.
int parseCramSliceHeader(const uint8_t* data, size_t size, int major, CramSlice& out)
{
    Cursor c(data, size);
    uint8_t method, type;
    int32_t contentId, compressed, raw;
    if (!c.byte(method) || !c.byte(type) || !c.itf8(contentId) || !c.itf8(compressed) || !c.itf8(raw))
        return outcome(c);
    if (method != 0 || type != kSliceHeaderType || compressed < 0 || compressed > kMaxSliceHeader ||
        raw != compressed)
        return -1;
    const size_t headerBytes = c.used();
    if (c.left() < (size_t)compressed + (major >= 3 ? 4 : 0))
        return 0;
    // The block is known to be complete here, so running out of bytes inside it means a malformed
    // header and gives -1, not 0.
    Cursor body(data + headerBytes, (size_t)compressed);
    int32_t refId, start, span, records;
    if (!body.itf8(refId) || !body.itf8(start) || !body.itf8(span) || !body.itf8(records) ||
        !recordCounter(body, major))
        return -1;
    if (records < 0)
        return -1;
    // Blocks, content ids, the embedded reference, then the digest; a header
    // without them is still a slice header.
    out.md5.clear();
    int32_t blocks, ids, id, embedded;
    // An id takes at least one byte, so a count above the bytes left cannot be true.
    bool digest = body.itf8(blocks) && body.itf8(ids) && ids >= 0 && (size_t)ids <= body.left();
    for (int32_t i = 0; digest && i < ids; ++i)
        digest = body.itf8(id);
    if (digest && body.itf8(embedded) && body.left() >= 16) {
        const uint8_t* d = data + headerBytes + body.used();
        if (std::any_of(d, d + 16, [](uint8_t b) { return b != 0; }))
            out.md5 = hexLower(d, 16);
    }
    out.refId = refId;
    out.start = start;
    out.span = span;
    out.records = records;
    return (int)(headerBytes + (size_t)compressed + (major >= 3 ? 4 : 0));
}

CramLayout::CramLayout(IOHandle* io) : io_(io) {}
CramLayout::~CramLayout()
{
    if (io_)
        (void)io_->close();
}

// Reaching the end of the file is not a failure: out is then shorter than want, and callers
// compare the two to tell a cut file from a header that needs a larger read.
bool CramLayout::readAt(int64_t offset, size_t want, std::vector<uint8_t>& out)
{
    out.resize(want);
    if (io_->seek(offset, SEEK_SET) != offset) {
        error_ = "corrupted or truncated file";
        return false;
    }
    size_t got = 0;
    while (got < want) {
        ssize_t n = io_->read(out.data() + got, want - got);
        if (n < 0) {
            // A failed read (a remote server's error) says why; else the data is cut.
            error_ = io_->error() ? io_->strerror() : "corrupted or truncated file";
            return false;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    out.resize(got);
    return true;
}

bool CramLayout::open()
{
    std::vector<uint8_t> buf;
    if (!readAt(0, kDefinitionSize + kHeaderPrefix, buf))
        return false;
    if (buf.size() < kDefinitionSize || std::memcmp(buf.data(), "CRAM", 4) != 0 || buf[4] < 2 || buf[4] > 3) {
        error_ = "corrupted or invalid header";
        return false;
    }
    major_ = buf[4];
    // The header container holds no slices; only its length matters.
    Cursor c(buf.data() + kDefinitionSize, buf.size() - kDefinitionSize);
    int32_t length;
    if (!c.int32(length) || length < 0) {
        error_ = "corrupted or invalid header";
        return false;
    }
    std::vector<uint8_t> head;
    size_t want = kHeaderPrefix;
    for (;;) {
        if (!readAt((int64_t)kDefinitionSize, want, head))
            return false;
        CramContainer h;
        int r = parseCramContainerHeader(head.data(), head.size(), major_, h);
        if (r > 0) {
            first_ = (int64_t)kDefinitionSize + h.headerSize + h.length;
            return true;
        }
        // A read shorter than asked for reached the end of the file, so a larger one would bring
        // nothing new.
        if (r < 0 || head.size() < want) {
            error_ = "corrupted or invalid header";
            return false;
        }
        // The growth ends because the parser refuses more than kMaxSlices landmarks, which bounds
        // a header's size.
        want *= 8;
    }
}

// The pointer stays valid as long as this object: entries are never erased, and an unordered_map
// keeps its elements in place when it grows. Failures are not cached, so a later call reads again.
const CramContainer* CramLayout::at(int64_t offset)
{
    auto it = cache_.find(offset);
    if (it != cache_.end())
        return &it->second;
    CramContainer h;
    // Set before parsing because the entry for the end of the file is stored without any: it has
    // no slices, and its next() is its own offset.
    h.offset = offset;
    std::vector<uint8_t> buf;
    size_t want = kHeaderPrefix;
    for (;;) {
        if (!readAt(offset, want, buf))
            return nullptr;
        // A file cut after its last full container (no end-of-file container) ends there.
        if (buf.empty())
            return &cache_.emplace(offset, h).first->second;
        int r = parseCramContainerHeader(buf.data(), buf.size(), major_, h);
        if (r > 0)
            break;
        if (r < 0 || buf.size() < want) {
            error_ = "corrupted or truncated file";
            return nullptr;
        }
        // The cap is the largest possible header: the prefix, kMaxSlices landmarks of five bytes
        // and the checksum, 52 + 327675 + 4 = 327731 bytes.
        want = std::min<size_t>(want * 8, kHeaderPrefix + 5 * (size_t)kMaxSlices + 4);
    }
    for (CramSlice& s : h.slices) {
        // A slice header block takes a few hundred bytes of a slice of
        // megabytes: read a little first, more only when it is cut.
        const size_t limit = (size_t)std::min(s.size, kMaxSliceHeader);
        // A slice of 1000000 bytes is tried with 4096, 32768, 262144 and then 1000000 bytes. The
        // limit keeps a read from running past the slice.
        for (size_t want = std::min<size_t>(limit, 4096);; want = std::min(want * 8, limit)) {
            if (!readAt(offset + h.headerSize + s.landmark, want, buf))
                return nullptr;
            const int r = parseCramSliceHeader(buf.data(), buf.size(), major_, s);
            if (r > 0)
                break;
            if (r < 0 || want >= limit || buf.size() < want) {
                error_ = "cram error";
                return nullptr;
            }
        }
    }
    return &cache_.emplace(offset, std::move(h)).first->second;
}
