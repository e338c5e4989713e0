// The index files of a CRAM output (CramIndexHelper): which ones are written
// (a CRAI, a BAI whose offsets are CRAM slice offsets, both or none), the
// CRAI lines collected while writing, and writing them, each file committed
// under a temporary name.
#pragma once

#include "readdata/cram/CramIndex.h"

#include <cstdint>
#include <string>
#include <vector>

class CramIndexHelper {
public:
    // name null: by "CRAM_INDEX_OUTPUT_FORMAT" (unset or "BOTH": outputPath
    // + ".crai" and + ".bai"; "CRAI", "BAI" or "NONE"); otherwise only the
    // named file: a CRAI for ".crai", a BAI for ".bai", none for an empty
    // name. Throws InvalidArgument "Invalid cram index file name %s\n" or
    // "Unknown env %s val %s\n".
    CramIndexHelper(const std::string& outputPath, int32_t contigCount, const std::string* name);

    // Appends one line; lines come in file order.
    void add(const CraiEntry& entry);
    // Writes the chosen files. A read the BAI cannot hold leaves the BAI out
    // with a message; the CRAI is still written. Throws RuntimeError
    // "Failed to create index file %s, %s" when a file cannot be written.
    void write();
    // Removes the files write() made.
    void remove();

    const std::string& craiPath() const { return craiPath_; }
    const std::string& baiPath() const { return baiPath_; }

private:
    std::string craiPath_;
    std::string baiPath_;
    int32_t contigCount_;
    std::vector<CraiEntry> entries_;
};
