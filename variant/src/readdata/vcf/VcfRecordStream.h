// Coordinate-sorted VCF text read as ordered streams of record lines: an input
// range is read in batches (VcfHandle::FetchState), a group of ranges is merged
// by a priority queue (AggregateVcfRecordStream) on a reader thread of its own
// (AsyncAggregateVcfRecordStream), which hands the records to the merging
// thread in whole buffers. Lines pass through byte for byte.
//
// One order for every VCF sort and merge: the position of the record's contig
// in the contig list, then POS as a number, then the whole line byte by byte.
//
// Failures throw RuntimeError whose text comes from the error formatter, the
// caller's tag first.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/BlockingQueue.h"
#include "base/Contig.h"

class IOHandle;

// The size of the reading and sorting arenas, which is also the longest line
// (its newline and a NUL included) that can be merged or sorted: the
// environment variable "VCF_MAX_LEN" (an optional K, M or G suffix), 1 MiB when
// unset or invalid. Read once per process.
uint32_t vcfMaxLen();

// Contig name -> position in a contig list; a repeated name maps to its later
// position. The names are borrowed from the list, which must outlive the index.
class VcfContigIndex {
public:
    explicit VcfContigIndex(const std::vector<Contig>& contigs);
    // The position of name, -1 when the list lacks it.
    int32_t find(std::string_view name) const;

private:
    std::unordered_map<std::string_view, int32_t> map_;
};

// One record line in flight; also the sort record of VcfSorter and
// VcfLineRecordHelper. A record handed out by a VcfRecordStream owns its text
// (malloc'd); one inside a batch or a sort arena does not.
struct VcfLineRecord {
    int32_t contig = 0;    // position of its contig in the contig list
    int32_t pos = 0;       // POS as written (1-based), saturated to 32 bits
    int32_t length = 0;    // bytes of the line with its newline
    int32_t refLength = 0; // bytes of the REF column
    char* line = nullptr;  // the text, a NUL after the newline

    // Fills rec from line (length bytes up to and including its newline, a NUL
    // after them), left unchanged: 1 filled, 0 when contigs lacks the CHROM
    // name, -1 when the tab after CHROM, POS or ID is missing.
    static int parse(VcfLineRecord& rec, const VcfContigIndex& contigs, char* line, int32_t length);
};

// Whether a comes before b in the record order.
bool vcfRecordLess(const VcfLineRecord& a, const VcfLineRecord& b);

// One input file, or a range of it.
class VcfHandle {
public:
    class FetchState;
    using iterator = std::shared_ptr<FetchState>;

    // Opens path (block gzip when its extension is "gz") over the whole file;
    // contigs is borrowed. index, when given, must be built from contigs and is
    // shared by clones. Throws "%s: Cannot not open file %s, %s".
    VcfHandle(const std::string& tag, const std::vector<Contig>& contigs, const std::string& path,
              std::shared_ptr<const VcfContigIndex> index = nullptr);
    virtual ~VcfHandle();
    VcfHandle(const VcfHandle&) = delete;
    VcfHandle& operator=(const VcfHandle&) = delete;

    // A second reader of the same file over the whole of it, for another
    // thread; destroy it before this handle.
    [[nodiscard]] std::unique_ptr<VcfHandle> clone() const;
    // Reads from begin up to end (stream positions: virtual offsets for block
    // gzip); end <= 0 reads to the end of the file.
    void setRange(int64_t begin, int64_t end);
    // Whether the range has an end and the stream has reached it.
    bool atEnd();

    std::string tag;
    const std::vector<Contig>* contigs;
    std::shared_ptr<const VcfContigIndex> contigIndex;
    std::unique_ptr<IOHandle> stream;
    std::string path;
    int64_t rangeBegin = 0;
    int64_t rangeEnd = -1;

private:
    VcfHandle(const VcfHandle& from, IOHandle* stream);
};

// Reads one range in batches of at most vcfMaxLen() bytes of text. Lines
// starting with '#' are passed over, lines of other contigs skipped.
class VcfHandle::FetchState {
public:
    explicit FetchState(VcfHandle* handle);
    ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Reads the next batch and makes its first record current; false when the
    // range holds no more records. Throws "%s: %s is corrupted" for a line
    // lacking a tab after CHROM, POS or ID or longer than the arena, "%s: %s
    // is not sorted" for a record before the previous one, and "%s: %s" when
    // the stream fails.
    bool fill();
    // The next record of the batch, or of a new batch; throws as fill.
    bool next();
    // next; at the end of the range the buffers are released and handle and
    // current become null.
    void advance();

    VcfHandle* handle;               // null once the range is used up
    VcfLineRecord* current = nullptr; // points into the batch

private:
    void take(int32_t length);
    [[noreturn]] void corrupted() const;

    std::unique_ptr<char[]> line_;  // the line being read
    int32_t pending_ = 0;           // length of a read line that starts the next batch
    std::unique_ptr<char[]> arena_; // the text of the batch
    size_t arenaUsed_ = 0;
    std::vector<VcfLineRecord> batch_;
    size_t next_ = 0;
    int32_t lastContig_ = -1;
    int32_t lastPos_ = 0;
};

// An ordered stream of records.
class VcfRecordStream {
public:
    class FetchState;
    using iterator = std::shared_ptr<FetchState>;

    VcfRecordStream() = default;
    virtual ~VcfRecordStream();
    VcfRecordStream(const VcfRecordStream&) = delete;
    VcfRecordStream& operator=(const VcfRecordStream&) = delete;

    // Fills out with the next record and returns 1, or returns 0 at the end.
    // A null out is allocated (new); the text out held is released or handed
    // back to the stream. Throws what reading the inputs throws.
    virtual int next(VcfLineRecord*& out) = 0;
};

// Reads one stream; owns its current record.
class VcfRecordStream::FetchState {
public:
    explicit FetchState(VcfRecordStream* stream) : stream(stream) {}
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Frees the current record and forgets the stream.
    virtual void release();
    // The stream's next record into current; whether there was one.
    virtual bool fetch();
    // fetch; release at the end.
    virtual void advance();

    VcfRecordStream* stream;
    VcfLineRecord* current = nullptr;
};

// Heap order of stream states: true when a's record comes after b's, so that
// the std heap functions keep the smallest record on top.
struct vcf_record_stream_iterator_cmp {
    bool operator()(const VcfRecordStream::iterator& a, const VcfRecordStream::iterator& b) const;
};

// Merges ranges by a priority queue, smallest record first.
class AggregateVcfRecordStream : public VcfRecordStream {
public:
    AggregateVcfRecordStream() = default;
    ~AggregateVcfRecordStream() override;
    // Takes a state that has a current record.
    void add(VcfHandle::iterator state);
    // out receives its own copy of the text; the text out held is freed.
    int next(VcfLineRecord*& out) override;

private:
    std::vector<VcfHandle::iterator> heap_;
};

// Runs an AggregateVcfRecordStream on a reader thread of its own, which fills
// three circulating record buffers ahead of the merging thread. An error on
// the reader thread is thrown by next on the merging thread.
class AsyncAggregateVcfRecordStream : public VcfRecordStream {
public:
    class RecordBuffer;
    using RecordBufferQueue = BlockingQueue<RecordBuffer>;

    // Takes source and starts the reader thread.
    explicit AsyncAggregateVcfRecordStream(std::unique_ptr<AggregateVcfRecordStream> source);
    // Stops the reader (it ends once its current buffer is full) and joins it.
    ~AsyncAggregateVcfRecordStream() override;
    // Swaps out with the next buffered record: the text out held goes back to
    // the buffer, which frees it when the reader refills the slot.
    int next(VcfLineRecord*& out) override;

private:
    void readerMain();
    void drain(RecordBufferQueue& queue);

    std::unique_ptr<AggregateVcfRecordStream> source_;
    RecordBufferQueue filled_;
    RecordBufferQueue free_;
    RecordBuffer* current_ = nullptr;
    std::exception_ptr error_; // set by the reader before it closes filled_
    std::thread reader_;
};
