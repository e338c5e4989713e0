// Buffers text lines that the caller keys by (contig position, POS), sorts them
// in memory once the buffer reaches a threshold and writes each sorted batch
// (a run) to a temporary file, remembering every run's range; mergeSortedVcfs
// merges the runs of all such buffers afterwards. One thread per helper.
//
// Runs share one file unless the environment variable
// "vcf_merge_one_file_per_worker" (read once) is 0, which gives every run a
// file of its own. The files are left for the merge and the caller to delete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfRecordStream.h"

class VcfLineRecordHelper {
public:
    // Files are named after name, made unique, in dir (empty: beside name);
    // block-gzipped when name ends in ".gz", runs then end on block boundaries.
    VcfLineRecordHelper(const std::string& tag, const std::string& name, const std::string& dir,
                        int64_t sortThreshold);
    // Releases memory; an open file is closed without writing what is buffered.
    ~VcfLineRecordHelper();
    VcfLineRecordHelper(const VcfLineRecordHelper&) = delete;
    VcfLineRecordHelper& operator=(const VcfLineRecordHelper&) = delete;

    // Copies the line (length bytes, its newline included); writes a run once
    // the buffered bytes reach the threshold.
    void add(int32_t contig, int32_t pos, const char* line, int32_t length);
    // Writes the buffered lines as one sorted run. Throws "%s: Cannot not open
    // file %s, %s" or "%s: Failed to write to file %s: %s\n".
    void sort();
    // sort, then closes the file.
    void close();

    // Path -> (begin, end) stream positions of the runs written to it, in order.
    const VcfRangeMap& runs() const { return runs_; }

private:
    void newArena(size_t size);
    void closeOutput();
    [[noreturn]] void writeFailed();

    std::string tag_;
    std::string name_;
    std::string dir_;
    std::string path_;
    int64_t threshold_;
    std::vector<VcfLineRecord> records_;
    int64_t total_ = 0;
    std::vector<std::unique_ptr<char[]>> arenas_;
    size_t arenaUsed_ = 0;
    size_t arenaSize_ = 0;
    std::unique_ptr<IOHandle> out_;
    int64_t runEnd_ = 0;
    VcfRangeMap runs_;
};
