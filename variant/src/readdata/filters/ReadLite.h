// The read as primer matching sees it, over a decoded read or a raw record,
// so the decoded-read and raw-record trimmers share one matching path.
#pragma once

#include "base/Contig.h"
#include "readdata/bam/bam1.h"

#include <cstdint>
#include <string>
#include <vector>

class Read;

class ReadLite {
public:
    struct Extent {
        uint32_t b = 0, e = 0;
    };

    virtual ~ReadLite();
    virtual const char* name() = 0;
    // Null when unknown.
    virtual const char* contigName() = 0;
    virtual const char* mateContigName() = 0;
    virtual int32_t length() = 0;
    virtual uint16_t flag() = 0;
    // length() letters.
    virtual const uint8_t* bases() = 0;
    virtual uint32_t position() = 0;
    // Exclusive alignment end.
    virtual uint32_t end() = 0;
    virtual int32_t matePosition() = 0;
    virtual int32_t insertSize() = 0;
    // Leading and trailing soft clips, hard clips passed over.
    virtual void softClips(int32_t& front, int32_t& back) = 0;

    // The fragment's span: the alignment when unpaired; from the mate's start
    // for a reverse read; over the insert size from a forward read's start.
    Extent fragmentExtent();
};

class ReadLiteOnRead : public ReadLite {
public:
    explicit ReadLiteOnRead(Read& read) : read_(read) {}
    const char* name() override;
    const char* contigName() override;
    const char* mateContigName() override;
    int32_t length() override;
    uint16_t flag() override;
    const uint8_t* bases() override;
    uint32_t position() override;
    uint32_t end() override;
    int32_t matePosition() override;
    int32_t insertSize() override;
    void softClips(int32_t& front, int32_t& back) override;

private:
    Read& read_;
};

class ReadLiteOnBam : public ReadLite {
public:
    // contigs: the reference's list, which names the record's contig indexes.
    ReadLiteOnBam(const std::vector<Contig>* contigs, const variant::bam1_t* record);
    const char* name() override;
    const char* contigName() override;
    const char* mateContigName() override;
    int32_t length() override;
    uint16_t flag() override;
    const uint8_t* bases() override;
    uint32_t position() override;
    uint32_t end() override;
    int32_t matePosition() override;
    int32_t insertSize() override;
    void softClips(int32_t& front, int32_t& back) override;

private:
    const char* contigAt(int32_t index) const;

    const std::vector<Contig>* contigs_;
    const variant::bam1_t* record_;
    uint32_t end_;
    std::string bases_;
    bool decoded_ = false;
};

// Soft clips at either end of packed CIGAR words, hard clips passed over.
void softClipLengths(const uint8_t* cigar, uint32_t count, int32_t& front, int32_t& back);
