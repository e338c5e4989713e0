// The ordered CRAM output of a sharded run (ParallelCramWriter). Shard parts
// hold their records unencoded (a part-role CramWriter); here they are fed in
// shard order to one standalone CramWriter, which cuts the containers of the
// whole record stream and encodes them on the parts' pool. The containers
// are thus those of an unsharded write, whatever the shards and threads, and
// each codec file encodes many containers instead of a shard's few.
//
// The output goes under a temporary name (a device or FIFO is written in
// place) with its index files (CramIndexHelper); a writer destroyed without a
// successful done() removes it. open and done run on the main thread,
// writeResult on the output thread; every failure throws.
#pragma once

#include "readdata/bam/ReadWriter.h"

#include <memory>
#include <string>

class CramWriter;
class FAHandle;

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
    // part and "Failed to merge tmp file %s, %s\n" when its records cannot be
    // read whole; RuntimeError "Failed to write to %s: %s\n" when they cannot
    // be written.
    void writeResult(Result* part) override;
    void done() override;

    std::string craiPath() const;
    std::string baiPath() const;

private:
    void abandon();

    FAHandle* reference_;
    std::unique_ptr<CramWriter> stream_;
    bool pooled_ = false;
    std::string craiPath_, baiPath_;
};
