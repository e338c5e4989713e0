// The CRAM implementation of ReadWriter (CramWriter). Records are gathered
// into containers here: a container ends when its bases reach
// "bases_per_container" (10,485,760 by default), when it holds as many
// records as the codec puts in one container, and, unless
// "multi_ref_per_slice" is non-zero, when the contig changes (unplaced reads
// form their own containers). Batches of containers are encoded by
// CramEncoder through eight lanes in turn, on the writing thread or, with a
// pool, as pool tasks (at most one per lane in flight), and written in the
// order containers were cut by whichever thread finishes the next one in
// line (a container a lane holds back follows with the lane's next batch);
// the bytes are the same either way.
//
// A standalone output (writeHeader set) is written under a temporary name
// and renamed when doneBam succeeds, after its index files (CRAI, BAI or
// both: CramIndexHelper, "output_index_file", "CRAM_INDEX_OUTPUT_FORMAT").
// A part (writeHeader zero) keeps its records unencoded, in write order
// (CramData), for ParallelCramWriter: containers cut and encoded per part
// would make the output depend on the shards, and a codec file that encodes
// only a shard's few containers compresses far slower. The records stay in
// memory, handed over without a copy, while the parts of the process hold
// less than a bound; past it they go to the part's file.
#pragma once

#include "readdata/bam/ReadWriter.h"
#include "readdata/cram/CramEncoder.h"
#include "readdata/cram/CramIndex.h"

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CramBatch;
class CramEncoder;
class CramIndexHelper;
class PendingOutput;
struct EncodedContainers;

// A part: how many records it holds, the pool its writer was given
// (borrowed), on which the parts' containers are encoded, the records kept
// in memory, and whether more follow them in the part's file.
class CramData : public WriterDataImpl {
public:
    int64_t records = 0;
    thread_coop* pool = nullptr;
    std::vector<CramStoredRecords> stored;
    bool inFile = true;
};

class CramWriter : public ReadWriter {
public:
    // Keeps a copy of reference (null: none). The options are those of the
    // factory; "bases_per_container" and "multi_ref_per_slice" must be
    // decimal numbers (InvalidArgument otherwise).
    CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options);
    // Does not finish an open file: an unfinished standalone output is removed.
    ~CramWriter() override;

    // Throws InvalidArgument for options the codec refuses, a missing
    // reference or an unopenable file, RuntimeError when the header cannot
    // be written.
    void open(const char* path, variant::bam_header_t* header, int writeHeader, int buildIndex) override;
    [[nodiscard]] int doneBam() override;
    // 0, or -1 with the error kept: an empty read name (64, "output empty
    // query name"), a contig or mate contig the header lacks (EINVAL,
    // "record contig out of range"; the codec would crash), a failed encode (512, "Failed to encode container") or
    // write (errno, or 256 and "Failed to flush container").
    [[nodiscard]] int write(variant::bam1_t* record) override;
    // write() for a record a part stored at data in owner (view: its
    // fields), kept there instead of copied.
    [[nodiscard]] int writeStored(const uint8_t* data, const variant::bam1_t& view, const CramStoredRecords& owner);
    // Waits for the containers in flight (RuntimeError "Failed to write to
    // %s: %s\n" when one failed), then encodes on pool from now on.
    void setThreadCoop(thread_coop* pool) override;

    // Sets what the parts of the process keep in memory at most (128 MiB
    // unless set); returns the bound it replaces.
    static int64_t setPartMemoryBound(int64_t bytes);

    // The index files a standalone output writes; empty when none.
    std::string craiPath() const;
    std::string baiPath() const;

private:
    struct Block;

    // Encodes the batch (its containers ended) on the pool, or here without one.
    int flush();
    // Ends the container being filled; flushes when the batch is full or the
    // codec may not end the container where the writer does.
    int endContainer();
    void encodeBlock(Block* block);
    // Appends what is encoded and next in line; writeLock_ held.
    void writeReady();
    // The head (or the rest) of out; 0 or the errno of the failure.
    int writeEncoded(const EncodedContainers& out, bool head);
    // The failure kept by writeReady, as -1 with the error set; writeLock_ held.
    int check();
    // Writes what the lanes hold back, once every batch is encoded.
    int finishLanes();
    int retire(Block* block);
    int place(const variant::bam1_t* record, const uint8_t* stored, const CramStoredRecords* owner);
    // Keeps the part's buffered records in memory, or writes them to its
    // file once the bound is reached (from then on, for the rest of the part).
    int writePartBuffer(bool last);
    // Finishes a part: its file closed, its CramData handed over.
    int donePart();
    int drain();
    void helpWait(std::future<void>& done);
    void waitAll();
    void abandon();
    void fail(int code, const std::string& text);

    FAHandle* reference_ = nullptr;
    WriterOptions codecOptions_;
    std::string indexFile_;
    bool haveIndexFile_ = false;
    int64_t baseLimit_ = 10485760;
    int32_t multiRefPerSlice_ = 0;

    variant::bam_header_t* header_ = nullptr;
    std::shared_ptr<CramEncoder> encoder_;
    // Declared after encoder_: lanes end before it. Batch k goes to lane
    // k % lanes, so the bytes do not depend on the threads.
    std::vector<CramLanePtr> lanes_;
    std::unique_ptr<CramIndexHelper> indexHelper_;
    std::unique_ptr<PendingOutput> pending_;
    int fd_ = -1;
    int64_t fileOffset_ = 0;
    std::unique_ptr<CramBatch> batch_;
    int32_t currentContig_ = -2;
    bool opened_ = false;
    std::string partBuffer_;
    int64_t partRecords_ = 0;
    std::vector<CramStoredRecords> partStored_;
    bool partInFile_ = false;

    thread_coop* pool_ = nullptr;
    size_t poolSize_ = 0;
    std::deque<std::unique_ptr<Block>> inFlight_;
    std::vector<std::unique_ptr<Block>> free_;
    int64_t nextSequence_ = 0;
    std::mutex writeLock_;
    struct Encoded {
        EncodedContainers out;
        int status = 0;  // 1 encoded, -1 failed
        bool bodyWritten = false;
    };
    int64_t nextToWrite_ = 0;              // under writeLock_
    std::map<int64_t, Encoded> encoded_;  // under writeLock_, by batch number
    int writeError_ = 0;                   // under writeLock_
    bool encodeFailed_ = false;            // under writeLock_
};

// The codec options of a CRAM writer's options: the writers' own keys
// ("bases_per_container", "output_index_file") removed.
WriterOptions cramCodecOptions(const WriterOptions& options);
