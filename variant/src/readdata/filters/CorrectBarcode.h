// Cell-barcode correction: every read's barcode as sequenced (tag "CR" by
// default) is looked up in a whitelist; an entry equal to it, or the single
// entry nearest to it within ecc_lev_dist, is written into the corrected tag
// ("CB"). Reads that cannot be corrected are dropped (rm_no_cb, the default)
// or kept without the tag. In check mode (check_ed > 0) no whitelist is read:
// reads are kept when their two tags differ by more than check_ed.
//
// A histogram of the distances found goes to standard error when the object
// built from the options is destroyed; per-thread clones add their counts
// into it (under one shared mutex) when they are destroyed, before it.
#pragma once

#include "readdata/filters/BarcodeDistance.h"
#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BarcodeWhitelist;

class CorrectBarcode {
public:
    explicit CorrectBarcode(std::string name);
    virtual ~CorrectBarcode();
    CorrectBarcode(const CorrectBarcode&) = delete;
    CorrectBarcode& operator=(const CorrectBarcode&) = delete;

    // Same options and whitelist (shared, read-only), counters at 0, counting
    // into this object.
    virtual CorrectBarcode* clone();
    // Null text sets no option. False, after a message, when the whitelist
    // is missing outside check mode or a tag name is not two characters.
    virtual bool setOptions(const char* options);
    // Reads the whitelist (outside check mode); false after "Failed to open
    // file %s: %s\n". The reference is not needed.
    virtual bool init(FAHandle* reference);
    // The read (its record given the corrected tag), a replacement for a read
    // that is not record-backed, or null to drop it.
    virtual Read* apply(Read* read);
    // The record (given the corrected tag) or null to drop it.
    virtual variant::bam1_t* processRecord(variant::bam1_t* record);

    std::string name;
    bool isClone = false;
    std::string whitelistPath;
    std::string uncorrectedTag = "CR";
    std::string correctedTag = "CB";
    int32_t barcodeLen = 0;
    int32_t eccDist = 2;
    int32_t eccLevDist = 2;
    int32_t eccDangling = 1;
    int32_t checkEd = 0;
    int32_t rmNoCb = 1;
    BarcodeDistanceParams params;
    std::shared_ptr<const BarcodeWhitelist> whitelist;
    // Reads by distance found; the last counter also takes every larger one.
    int64_t editDistanceCounts[16] = {};
    CorrectBarcode* parent = nullptr;
    std::shared_ptr<std::mutex> countsMutex;

private:
    // Whether to keep the record; corrected is the text for the corrected
    // tag, if any.
    bool decide(const variant::bam1_t* record, std::optional<std::string>& corrected);
    bool decideCheck(const variant::bam1_t* record);
    void count(int32_t distance);

    bool initialised_ = false;
};

// The read filter "CorrectBarcodeReadTransform" over a CorrectBarcode.
class CorrectBarcodeReadTransform : public ReadFilter {
public:
    explicit CorrectBarcodeReadTransform(std::string name);
    CorrectBarcodeReadTransform(std::string name, CorrectBarcode* engine);
    ~CorrectBarcodeReadTransform() override;
    bool setOptions(const char* options) override;
    bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) override;
    Read* apply(Read* read) override;
    // Room for the corrected tag: 64 bytes for every read.
    int32_t extraSize(const ReadGroup* readGroup, const variant::bam1_t* record) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    std::unique_ptr<CorrectBarcode> engine;
};
