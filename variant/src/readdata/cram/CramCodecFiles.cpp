#include "readdata/cram/CramCodecFiles_internal.h"

#include "readdata/io/MemoryIOHandle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// A growable in-memory file whose bytes outlive the stream's close, which
// deletes the handle. Unlike a memory file, its writes are not bound by the
// file-size limit: a write that fails in the codec's close recurses there
// without end.
class KeptBytesIOHandle : public MemoryIOHandle {
public:
    explicit KeptBytesIOHandle(std::shared_ptr<std::string> bytes)
        : MemoryIOHandle(true, false, nullptr, 0), bytes_(std::move(bytes))
    {
    }

    int resize(int64_t newSize) override
    {
        if (newSize < 0)
            return fail(EINVAL);
        try {
            bytes_->resize((size_t)newSize);
        } catch (const std::bad_alloc&) {
            return fail(ENOMEM);
        } catch (const std::length_error&) {
            return fail(ENOMEM);
        }
        data_ = reinterpret_cast<uint8_t*>(bytes_->data());
        size_ = newSize;
        pos_ = std::min(pos_, size_);
        return 0;
    }

private:
    std::shared_ptr<std::string> bytes_;
};

// An in-memory file that only grows at its end, whose bytes are taken away
// as they are cut: a lane's file would otherwise hold all it ever encoded.
class LaneIOHandle : public MemoryIOHandle {
public:
    explicit LaneIOHandle(std::shared_ptr<std::string> bytes)
        : MemoryIOHandle(true, false, nullptr, 0), bytes_(std::move(bytes))
    {
    }

    ssize_t write(const void* buffer, size_t n) override
    {
        try {
            bytes_->append((const char*)buffer, n);
        } catch (const std::exception&) {
            return fail(ENOMEM);
        }
        pos_ += (int64_t)n;
        return (ssize_t)n;
    }

    int64_t seek(int64_t offset, int whence) override
    {
        const int64_t target = whence == SEEK_SET                         ? offset
                               : whence == SEEK_CUR || whence == SEEK_END ? pos_ + offset
                                                                          : -1;
        return target == pos_ ? pos_ : fail(ESPIPE);
    }

    int64_t size() override { return pos_; }

private:
    std::shared_ptr<std::string> bytes_;
};

}  // namespace

MemoryIOHandle* newKeptBytesFile(std::shared_ptr<std::string> bytes) { return new KeptBytesIOHandle(std::move(bytes)); }

MemoryIOHandle* newLaneFile(std::shared_ptr<std::string> bytes) { return new LaneIOHandle(std::move(bytes)); }

// Reads the whole of fd.
bool slurp(int fd, std::string& out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    out.resize((size_t)st.st_size);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = pread(fd, out.data() + got, out.size() - got, (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

// Cuts a codec's bytes into containers from at on.
bool splitFrom(const std::string& file, size_t at, int major, std::vector<Piece>& out)
{
    const uint8_t* p = (const uint8_t*)file.data();
    while (at < file.size()) {
        Piece piece{at, 0, {}};
        if (parseCramContainerHeader(p + at, file.size() - at, major, piece.header) <= 0)
            return false;
        const int64_t size = (int64_t)piece.header.headerSize + piece.header.length;
        if (piece.header.length < 0 || size > (int64_t)(file.size() - at))
            return false;
        piece.size = (size_t)size;
        at += piece.size;
        out.push_back(std::move(piece));
    }
    return true;
}

// Cuts a codec's file into its containers after the file definition.
bool splitFile(const std::string& file, int major, std::vector<Piece>& out)
{
    if (file.size() < kDefinitionSize || std::memcmp(file.data(), "CRAM", 4) != 0)
        return false;
    return splitFrom(file, kDefinitionSize, major, out);
}

// The container of the closing record alone.
bool isClosing(const CramContainer& c) { return c.records == 1 && c.refId == -1 && c.slices.size() == 1; }

// One entry per run of equal contigs in a slice of several, as samtools
// index writes them.
void multiReferenceEntries(const CramBatch& batch, size_t first, size_t count, CraiEntry base,
                           std::vector<CraiEntry>& out)
{
    size_t i = first;
    while (i < first + count) {
        const CramBatch::Span& s = batch.span(i);
        int32_t end = s.end;
        size_t j = i + 1;
        for (; j < first + count && batch.span(j).tid == s.tid; ++j)
            end = std::max(end, batch.span(j).end);
        CraiEntry e = base;
        e.refId = s.tid;
        e.start = s.start;
        e.span = end - s.start + 1;
        out.push_back(e);
        i = j;
    }
}

namespace {

// Reads slice s of piece from its header and gives its index entry, its
// container at offset at; false when the slice lies outside the piece.
bool sliceEntry(const uint8_t* p, const Piece& piece, int major, int64_t at, CramSlice& s, CraiEntry& e)
{
    const size_t sliceAt = piece.offset + (size_t)piece.header.headerSize + (size_t)s.landmark;
    if (s.landmark < 0 || s.size < 0 || sliceAt > piece.offset + piece.size ||
        parseCramSliceHeader(p + sliceAt, piece.offset + piece.size - sliceAt, major, s) <= 0)
        return false;
    e.refId = s.refId;
    e.start = s.start;
    e.span = s.span;
    e.containerOffset = at;
    e.sliceOffset = s.landmark;
    e.sliceSize = s.size;
    return true;
}

}  // namespace

// Pieces [first, end) of a codec's bytes as the batch's containers, in order,
// with their index entries.
bool cutPieces(const CramBatch& batch, const std::string& file, std::vector<Piece>& pieces, size_t first, size_t end,
               int major, EncodedContainers& out, size_t* covered)
{
    const uint8_t* p = (const uint8_t*)file.data();
    std::vector<size_t> ends = batch.ends();
    if (ends.empty() || ends.back() != batch.count())
        ends.push_back(batch.count());
    size_t nextEnd = 0;
    size_t record = 0;
    for (size_t k = first; k < end; ++k) {
        Piece& piece = pieces[k];
        if (piece.header.slices.empty())
            continue;
        const int64_t at = (int64_t)out.bytes.size();
        out.containers.emplace_back(at, (int64_t)piece.size);
        for (CramSlice& s : piece.header.slices) {
            CraiEntry e;
            if (!sliceEntry(p, piece, major, at, s, e) || record + (size_t)s.records > batch.count())
                return false;
            if (s.refId == -2)
                multiReferenceEntries(batch, record, (size_t)s.records, e, out.entries);
            else
                out.entries.push_back(e);
            record += (size_t)s.records;
        }
        // The codec may end a container inside one of the batch's, never
        // carry one across the batch's end.
        if (ends[nextEnd] < record)
            return false;
        if (ends[nextEnd] == record && nextEnd + 1 < ends.size())
            ++nextEnd;
        out.bytes.append(file, piece.offset, piece.size);
    }
    if (covered)
        *covered = record;
    return covered ? record <= batch.count() : record == batch.count();
}

// The first pieces of a lane's bytes, holding records of its previous
// batch, appended to out; the number of pieces, or -1 when they do not hold
// exactly that many records of one contig each.
long cutHead(const std::string& file, std::vector<Piece>& pieces, int64_t records, int major, EncodedContainers& out)
{
    const uint8_t* p = (const uint8_t*)file.data();
    size_t k = 0;
    for (; records > 0 && k < pieces.size(); ++k) {
        Piece& piece = pieces[k];
        const int64_t at = (int64_t)out.bytes.size();
        out.containers.emplace_back(at, (int64_t)piece.size);
        for (CramSlice& s : piece.header.slices) {
            CraiEntry e;
            if (!sliceEntry(p, piece, major, at, s, e) || s.refId < 0 || s.records > records)
                return -1;
            out.entries.push_back(e);
            records -= s.records;
        }
        out.bytes.append(file, piece.offset, piece.size);
    }
    return records == 0 ? (long)k : -1;
}

// Appends in's containers after out's bytes, their offsets moved along.
void appendContainers(EncodedContainers& out, const EncodedContainers& in)
{
    const int64_t at = (int64_t)out.bytes.size();
    for (CraiEntry e : in.entries) {
        e.containerOffset += at;
        out.entries.push_back(e);
    }
    for (const auto& [offset, size] : in.containers)
        out.containers.emplace_back(offset + at, size);
    out.bytes += in.bytes;
}
