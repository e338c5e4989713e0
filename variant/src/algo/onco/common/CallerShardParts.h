// The per-shard area-info and haplotype-BAM parts of a tumor/normal
// haplotype caller: each engine writes its shard's parts into the run's
// folder, and the output thread moves them into the outputs in shard order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "algo/Algo.h"

class HapBamWriter;
class TextFileWriter;

// Opens the run's area-info output on path and writes its column line;
// RuntimeError "<name>: failed to create area info file.".
void openAreaInfo(const std::string& algoName, TextFileWriter& areaInfo, const std::string& path);

class CallerShardParts {
public:
    CallerShardParts() = default;
    CallerShardParts(const CallerShardParts&) = delete;
    CallerShardParts& operator=(const CallerShardParts&) = delete;
    // An area part still open is closed and deleted.
    ~CallerShardParts();

    // Opens the shard's parts: the area part when areaInfoPath is set
    // (RuntimeError "Failed to open areainfo file"), the BAM part when
    // bamPart is given.
    void open(const Algo::Engine& engine, const std::string& areaInfoPath, HapBamWriter* bamPart,
              const std::string& bamOutput);
    // Closes both; a failing area close throws "%s: Failed to close file %s: %s\n".
    void close(const std::string& algoName, HapBamWriter* bamPart);
    // Hands the part paths over (empty when there is none) and forgets them.
    void release(std::string& areaPath, std::string& bamPath);

    FILE* areaFile = nullptr;

private:
    std::string areaPath_, bamPath_;
};

// Moves a shard's parts into the outputs: the BAM part merged with records
// before limit flushed first, the area part appended to areaInfo (when
// open) and deleted. Both paths are cleared. A missing area part prints its
// system error and throws "<name>: failed to open temp file"; a failed copy
// "%s: Failed to write to file %s: %s\n" naming reportedPath.
void mergeCallerShardParts(const std::string& algoName, TextFileWriter& areaInfo, HapBamWriter* writer,
                           std::string& areaPart, std::string& bamPart, int32_t limit,
                           const std::string& reportedPath);

// The end of a run's parts: closes the haplotype BAM (when there is one),
// commits the area info (when open), then counts on stderr the used reads
// that kept their own alignment, when there are any.
void closeCallerOutputs(const std::string& algoName, TextFileWriter& areaInfo, HapBamWriter* writer,
                        int64_t realignFallbacks);
