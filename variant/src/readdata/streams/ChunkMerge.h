// Merging the sorted runs of many chunk files into one coordinate-ordered
// output (merge_chunkfiles), on a private pool: the runs are read ahead in
// a hierarchical merge and handed to the writer in blocks.
#pragma once

#include "readdata/streams/ChunkIndex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace variant {
struct bam_header_t;
}

// Writes every record of every run to output in coordinate order, with its
// index, and returns the number written. reference may be empty; format
// "bam" (any case) writes BAM, anything else CRAM; options are the writer's
// (async_pool_mem defaults to threads x 4 MiB). All chunk files must have
// the contigs of the first. With removeChunks (and "debug_multichunk"
// unset) the chunk files are deleted after a successful merge, but only
// those this process created as temporary files; with "debug_multichunk"
// the list is written to output + ".chunks.idx" first. Throws
// InvalidArgument when no entry has a run, RuntimeError when a chunk file
// cannot be read or the output written; a failed merge leaves no output.
int64_t merge_chunkfiles(const std::string& reference, const std::vector<MultiChunkFileInfo>& chunkfiles,
                         const std::string& output, variant::bam_header_t* header,
                         const std::map<std::string, std::string>& options, const std::string& format,
                         int threads, bool removeChunks);

// Whether the CRAM reference cache preloads for a merge of that many runs:
// "cram_ref_preload" when set (positive: yes), else at least 16 runs.
bool cramRefPreloadWanted(size_t runs);
