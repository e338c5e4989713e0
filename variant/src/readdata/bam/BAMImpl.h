// BAM files as a BAMHandle: the header and records of the BAM format read and
// written through a block-gzip stream.
//
// Every record read is checked before use: its sections add up to its block,
// the name ends with its NUL and the aux tags fit (else error 64); a header
// with impossible counts fails with error 32. Allocations grow with the bytes
// actually read, so a hostile length cannot claim memory the file does not hold.
#pragma once

#include "readdata/bam/BAMHandle.h"

class BGZFHandle;

class BAMImpl : public BAMHandle {
public:
    class FetchState : public BAMHandle::FetchState {
    public:
        using BAMHandle::FetchState::FetchState;
        ~FetchState() override;
    };

    explicit BAMImpl(const std::string& path);
    // Builds the stream over io (taken over) instead of opening the path.
    BAMImpl(IOHandle* io, const std::string& path);
    ~BAMImpl() override;

    void open(const char* mode) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] BAMHandle* clone() override;
    void setAsync(thread_coop* pool, IOHandle::BlockCallback block, uint64_t user,
                  IOHandle::BudgetCallback budget) override;
    [[nodiscard]] BAMHandle::FetchState* newFetchState() override;
    [[nodiscard]] int readHeader() override;
    [[nodiscard]] int writeHeader() override;
    [[nodiscard]] int skipHeader() override;
    [[nodiscard]] int seekNoCoor() override;
    [[nodiscard]] int bam_read1(variant::bam1_t*& b) override;
    [[nodiscard]] int writeRecord(variant::bam1_t* b) override;
    uint64_t tell() override;
    bool offsetsNameRecords() const override { return true; }
    [[nodiscard]] int seek(uint64_t offset) override;
    [[nodiscard]] int flush() override;
    // Checks the header's contig lengths against the BAI range; throws RuntimeError.
    void setIndex(BamIndexBase* index) override;
    int eofSize() override { return 28; }
    std::string indexSuffix() override { return ".bai"; }
    uint64_t recordCount() override;
    bool hasRecordCount() override { return true; }
    // Writes one record from its core and data: bytes written, or -1.
    [[nodiscard]] virtual int writeRecordData(const variant::bam1_core_t* core, int32_t dataLength,
                                              const uint8_t* data);

    // Keeps the next n bytes in one block; throws RuntimeError on a write failure.
    void flushBlock(size_t n);
    // A writer's provisional virtual offset of the next byte (block sequence
    // number << 16 | offset in the block); -1 without a writing stream.
    int64_t voffset();
    // Whether the writing stream compresses its blocks on a pool.
    bool isAsync() const;
    // Whether a byte stream is open.
    bool isOpen() const { return stream != nullptr; }

protected:
    // Gives target (not opened) a clone of this handle's open stream, sharing
    // the index and statistics; throws as clone does.
    void cloneStreamInto(BAMImpl* target);

private:
    int copyStreamError();

    BGZFHandle* stream = nullptr;
    int32_t ownsHeader = 0;
};
