// CRAM containers encoded through htslib's public API (CramEncoder). The
// codec's internal container and statistics state is not public, so every
// batch of records is encoded by a fresh codec file into memory and its data
// containers are cut out of the result: a batch's bytes depend only on its
// records, the header, the reference and the options, never on which thread
// encodes it or on what was encoded before. The file definition with the
// header container, and the end-of-file container, come from an encode
// without records. A batch holds a few containers, as the codec learns
// which compression suits each kind of block over a file's first
// containers: a file per container would try every method on every block.
// Few, because the last batch's containers are encoded one after another
// while the other threads wait.
//
// A writer may also encode its batches through lanes (CramLane): codec files
// kept open from batch to batch, so that learning the compression of each
// block is paid once per lane. A lane's bytes depend on the batches it was
// given before, so a writer hands its batches to a fixed number of lanes in
// a fixed rotation, one batch of a lane at a time.
//
// One encoder is shared by the writers of one output (the ordered writer and
// the shard parts): the header's M5 digests are computed once, and the
// reference bases are loaded once and shared by every encode, whatever the
// thread (a codec file on its own loads a whole contig for each container).
#pragma once

#include "readdata/bam/ReadWriter.h"
#include "readdata/cram/CramIndex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace variant {
struct bam1_t;
struct bam_header_t;
}

class FAHandle;
struct CramLane;
struct CramPiece;
struct CramLaneDeleter {
    void operator()(CramLane* lane) const;
};
using CramLanePtr = std::unique_ptr<CramLane, CramLaneDeleter>;

// A part's record layout: the core fields, aux_len and data_len, then the
// data.
void appendPartRecord(std::string& out, const variant::bam1_t* record);
// Lays record out at out, which has room for its core fields, two lengths
// and its data.
void storePartRecord(uint8_t* out, const variant::bam1_t* record);
// The record at data[0, size) into view (pointing into data): its length,
// 0 when size does not hold a whole record, -1 when the lengths are corrupt.
int64_t readPartRecord(const char* data, size_t size, variant::bam1_t& view);

// A shard part's records, stored as appendPartRecord lays them out.
using CramStoredRecords = std::shared_ptr<const std::string>;

// The records of one or more containers in write order, copied or kept
// where a part stored them.
class CramBatch {
public:
    void add(const variant::bam1_t* record);
    // Adds the record stored at data in owner's bytes (view: its fields, as
    // readPartRecord gives them) without copying it; owner stays alive as
    // long as the batch holds the record.
    void addStored(const uint8_t* data, const variant::bam1_t& view, const CramStoredRecords& owner);
    // Ends the container being filled; nothing when it holds no record.
    void endContainer();
    // Appends records [first, last) of from.
    void copy(const CramBatch& from, size_t first, size_t last);
    void clear();
    size_t count() const { return offsets_.size(); }
    bool empty() const { return offsets_.empty(); }
    // The records and bases of the container being filled.
    size_t openCount() const { return offsets_.size() - (ends_.empty() ? 0 : ends_.back()); }
    int64_t openBases() const { return bases_; }
    // One past the last record of each ended container.
    const std::vector<size_t>& ends() const { return ends_; }

    // The core fields and data of record i.
    const variant::bam1_t& record(size_t i, variant::bam1_t& view) const;
    // Record i's contig, 1-based start and 1-based inclusive end, as the
    // index names a range of a slice that holds several contigs.
    struct Span {
        int32_t tid;
        int32_t start;
        int32_t end;
    };
    const Span& span(size_t i) const { return spans_[i]; }

private:
    void addSpan(const variant::bam1_t& record);

    // Records stay where they were copied: chunks are filled, never grown,
    // and kept for the next batch.
    std::vector<std::vector<uint8_t>> chunks_;
    size_t filling_ = 0;
    std::vector<const uint8_t*> offsets_;
    std::vector<CramStoredRecords> owners_;
    std::vector<Span> spans_;
    std::vector<size_t> ends_;
    int64_t bases_ = 0;
};

// A batch's data containers back to back, with their index entries and
// (offset, size) each; offsets count from the first byte of bytes.
struct EncodedContainers {
    std::string bytes;
    std::vector<CraiEntry> entries;
    std::vector<std::pair<int64_t, int64_t>> containers;
    // Through a lane: bytes [0, headBytes), entries [0, headEntries) and
    // containers [0, headContainers) end the lane's previous batch;
    // deferred: this batch's last container comes with the lane's next
    // batch, or from finish().
    size_t headBytes = 0;
    size_t headEntries = 0;
    size_t headContainers = 0;
    bool deferred = false;
};

class CramEncoder {
public:
    // The encoder of an output named fileId (its file definition carries it)
    // for header, reference (null: none; then "no_ref" must be set) and the
    // "cram_write_options" keys of options (the writers' own keys removed).
    // Encoders are shared while alive for equal arguments. Throws
    // InvalidArgument for unknown keys (after printing the help) and invalid
    // values, "CramWriter: cram output requires reference" without a
    // reference, and RuntimeError when the header cannot be encoded.
    static std::shared_ptr<CramEncoder> forOutput(const std::string& fileId, const variant::bam_header_t* header,
                                                  FAHandle* reference, const WriterOptions& options);
    ~CramEncoder();
    CramEncoder(const CramEncoder&) = delete;
    CramEncoder& operator=(const CramEncoder&) = delete;

    // The file definition and the header container.
    const std::string& prefix() const { return prefix_; }
    // The end-of-file container.
    const std::string& eof() const { return eof_; }
    // The CRAM major version written (2 or 3).
    int major() const { return major_; }
    // Records after which the codec itself would end a container.
    int64_t recordsPerContainer() const { return recordsPerContainer_; }
    // Containers a batch holds at most.
    static constexpr size_t kContainersPerBatch = 2;
    // Whether a container of records and bases may be followed by another
    // in the same batch: the codec then ends it where the writer did (it
    // does not cut it by bases, nor start packing contigs together after
    // it).
    bool canContinue(size_t records, int64_t bases) const;

    // Encodes batch into out (replacing its contents), each of its
    // containers ending where the batch's does. Any thread, any number at
    // once. False with error set when the codec fails.
    [[nodiscard]] bool encode(const CramBatch& batch, EncodedContainers& out, std::string& error) const;
    // The same through lane, which must not be encoding another batch: a
    // batch the lane cannot take (unplaced reads, small containers) or
    // whose containers it ends elsewhere is encoded as encode() does.
    [[nodiscard]] bool encode(const CramBatch& batch, EncodedContainers& out, std::string& error,
                              CramLane& lane) const;
    // A lane of this encoder, which must outlive it.
    CramLanePtr newLane() const;
    // Starts loading the bases of contig tid, the first contig a writer of
    // the output meets, into the shared reference on a thread of its own:
    // the output's first encodes would otherwise all wait for that load on
    // the pool's threads. Only the first call does anything; nothing without
    // a shared reference or for a contig the reference lacks.
    void preload(int32_t tid) const;
    // The container lane holds back, as the head of out (none: out empty).
    [[nodiscard]] bool finish(CramLane& lane, EncodedContainers& out, std::string& error) const;

private:
    struct Setting;
    struct CodecFile;
    struct SharedReference;
    friend struct CramLane;
    CramEncoder();
    void settle(const std::string& fileId, const variant::bam_header_t* header, FAHandle* reference,
                const WriterOptions& options);
    // A codec file with the options set and the header written.
    // lane: bytes are taken as they come (see CramLane).
    bool open(CodecFile& file, std::string& error, bool lane = false) const;
    // Opens the codec file whose reference bases the encodes share; it loads
    // a contig when an encode (or preload) first asks for it.
    void shareReference(const variant::bam_header_t* header, FAHandle* reference);
    bool canShare(const CramBatch& batch) const;
    // Runs the codec over batch (null: no records): the whole file in out.
    // With share, the encode uses the shared reference and a closing record
    // ends the batch's last container (see the .cpp).
    bool run(const CramBatch* batch, bool share, std::string& out, std::string& error) const;
    // The batch's data containers of a codec file into out; false when the
    // file does not hold the batch's records as expected.
    bool cut(const CramBatch& batch, const std::string& file, bool closed, EncodedContainers& out) const;
    // encode() in one codec file: 1 done, 0 the codec's containers do not
    // end where the batch's do, -1 failed with error set.
    int encodeTogether(const CramBatch& batch, EncodedContainers& out, std::string& error) const;
    // The lane's bytes since the last call (with close, after a closing
    // record), cut into containers.
    bool laneBytes(CramLane& lane, bool close, std::string& bytes, std::vector<CramPiece>& pieces,
                   std::string& error) const;
    // Drops a closing record's container and moves the lane's held records
    // from the front of pieces into out as its head; next: the first piece
    // after them.
    bool laneHead(CramLane& lane, const std::string& bytes, std::vector<CramPiece>& pieces, size_t& next,
                  EncodedContainers& out, std::string& error) const;
    // encode() in lane: as encodeTogether.
    int encodeInLane(const CramBatch& batch, EncodedContainers& out, std::string& error, CramLane& lane) const;
    // Encodes one record of contig tid through the shared reference, which
    // loads the contig there; failures are left to the encodes that follow.
    void warm(int32_t tid) const;

    std::string fileId_;
    std::string referencePath_;
    std::string headerText_;
    std::vector<Setting> settings_;
    std::string prefix_;
    std::string eof_;
    int major_ = 3;
    int64_t recordsPerContainer_ = 10000;
    int64_t basesPerSlice_ = 10000 * 500;
    bool grouped_ = true;
    std::unique_ptr<SharedReference> shared_;
    // Header contigs the reference holds with the header's length.
    std::vector<char> preloadable_;
    mutable std::atomic<bool> preloadAsked_{false};
    mutable std::thread preloader_;
};
