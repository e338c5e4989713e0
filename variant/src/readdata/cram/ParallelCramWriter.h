// The ordered CRAM output of a sharded run (ParallelCramWriter): the file
// definition and header container are written once, then each shard part
// (a small complete CRAM written by a part-role CramWriter) is copied in
// shard order container by container, its header and end-of-file container
// skipped: containers are self-contained, so only their offsets change, and
// the part's index lines are moved to the new offsets. One end-of-file
// container closes the output; the index files (CramIndexHelper) are
// written before the output is renamed into place.
//
// The output goes under a temporary name (a device or FIFO is written in
// place); a writer destroyed without a successful done() removes it. open
// and done run on the main thread, writeResult on the output thread; every
// failure throws.
#pragma once

#include "readdata/bam/ReadWriter.h"

#include <cstdint>
#include <memory>
#include <string>

class CramEncoder;
class CramIndexHelper;
class FAHandle;
class PendingOutput;

class ParallelCramWriter : public ParallelReadWriter {
public:
    // reference is borrowed and required by open().
    ParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options);
    ~ParallelCramWriter() override;

    // Throws InvalidArgument "CramWriter: cram output requires reference"
    // without a reference, for options the codec refuses and an unopenable
    // output; RuntimeError when the header cannot be written.
    void open(variant::bam_header_t* header) override;
    // Throws InvalidArgument "Failed to open file %s, %s\n" for an unreadable
    // part and "Failed to merge tmp file %s, %s\n" when a container cannot
    // be copied.
    void writeResult(Result* part) override;
    void done() override;

    std::string craiPath() const;
    std::string baiPath() const;

private:
    void abandon();

    FAHandle* reference_;
    WriterOptions codecOptions_;
    std::string indexFile_;
    bool haveIndexFile_ = false;
    std::shared_ptr<CramEncoder> encoder_;
    std::unique_ptr<CramIndexHelper> indexHelper_;
    std::unique_ptr<PendingOutput> pending_;
    int fd_ = -1;
    int64_t offset_ = 0;
    std::string craiPath_, baiPath_;
};
