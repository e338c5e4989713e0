// k-way merge of coordinate-sorted VCF inputs (whole files or byte ranges of
// them) into one sorted output with its index, written through a VCFWriter.
// Records come out in the record order of VcfRecordStream.h; lines of contigs
// missing from the contig list and '#' lines inside inputs are passed over.
//
// Failures throw RuntimeError (error formatter, the tag first); the output is
// then abandoned by its writer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/Contig.h"

class VCFHeader;
class thread_coop;

// Input path -> (begin, end) stream positions of its ranges (end <= 0: to the
// end of the file). Paths are taken in byte order.
using VcfRangeMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

// Merges every range into output (block-gzipped and tabix-indexed for a ".gz"
// name, else plain text with a linear index). The header is the given one, or
// the header of the first path when null (none without inputs). The ranges are
// split into max(threads / 2, 1) groups of consecutive ranges, each merged on a
// reader thread of its own; with a pool the output is compressed and indexed
// on it. Setting "VcfMergeSkipWrite" writes no record lines and no index
// entries, contigs are still started and ended.
void mergeVcfFiles(const std::string& tag, const std::vector<Contig>& contigs, const VcfRangeMap& inputs,
                   const std::string& output, const VCFHeader* header, int threads, thread_coop* pool);
// mergeVcfFiles under the name used for the runs of VcfLineRecordHelpers.
void mergeSortedVcfs(const std::string& tag, const std::vector<Contig>& contigs, const VcfRangeMap& runs,
                     const std::string& output, const VCFHeader* header, int threads, thread_coop* pool);
// mergeVcfFiles over whole files; a path listed twice is read twice.
void mergeVcfFileGroups(const std::string& tag, const std::vector<Contig>& contigs,
                        const std::vector<std::string>& inputs, const std::string& output, const VCFHeader* header,
                        int threads, thread_coop* pool);

// The groups of mergeVcfFiles over n ranges: [begin, end) range numbers of
// each non-empty one of the max(threads / 2, 1) groups, ceil(n / groups) each.
std::vector<std::pair<size_t, size_t>> vcfMergeGroups(size_t n, int threads);

// Reads the header of a VCF file, plain or block-gzipped. Throws "Failed to
// open file %s: %s" or "Failed to read file %s: %s".
void readVcfHeader(const std::string& path, VCFHeader& header);
