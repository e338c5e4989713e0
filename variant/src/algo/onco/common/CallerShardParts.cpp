/*
 * Carries a shard's temporary files from an engine into the merged outputs. open() names them
 * through the engine, close() checks and detaches the area stream, release() hands the paths on,
 * and mergeCallerShardParts consumes them. An area part must be closed before it is merged,
 * because buffered rows may reach the file only at fclose.
 */
#include "algo/onco/common/CallerShardParts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "algo/vcall/HapBamWriter.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/TextFileWriter.h"

void openAreaInfo(const std::string& algoName, TextFileWriter& areaInfo, const std::string& path)
{
    if (!areaInfo.tryOpen(path))
        throw RuntimeError(algoName + ": failed to create area info file.");
    areaInfo.write("#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
                   "poor_read_ratio\tentropy\thap_cnt\tphase_span\n");
}

CallerShardParts::~CallerShardParts()
{
    // close() sets areaFile to null, so a finished part stays on disk for the merge; a stream
    // still open here, as after an exception, belongs to an abandoned part.
    if (areaFile) {
        fclose(areaFile);
        unlink(areaPath_.c_str());
    }
}

void CallerShardParts::open(const Algo::Engine& engine, const std::string& areaInfoPath, HapBamWriter* bamPart,
                            const std::string& bamOutput)
{
    // Cleared first, so a reused object without an area part this time does not release the
    // previous shard's path.
    areaPath_.clear();
    if (!areaInfoPath.empty()) {
        areaPath_ = engine.tempfile(areaInfoPath, 0);
        if (!(areaFile = fopen(areaPath_.c_str(), "w")))
            throw RuntimeError("Failed to open areainfo file");
    }
    bamPath_.clear();
    if (bamPart) {
        bamPath_ = engine.tempfile(bamOutput, 0);
        bamPart->open(bamPath_);
    }
}

void CallerShardParts::close(const std::string& algoName, HapBamWriter* bamPart)
{
    if (areaFile) {
        // ferror tells that an earlier write failed but not why, so errno is zeroed to keep a
        // stale code out of the message; if fclose sets none, EIO is reported.
        errno = 0;
        const bool failed = ferror(areaFile) != 0;
        const bool closed = fclose(areaFile) == 0;
        // Set to null before the throw, or the destructor would close the same stream twice.
        areaFile = nullptr;
        if (failed || !closed)
            throw RuntimeError(formatError("%s: Failed to close file %s: %s\n", algoName.c_str(),
                                           redactSecrets(areaPath_).c_str(), strerror(errno ? errno : EIO)));
    }
    if (bamPart)
        bamPart->close();
}

void CallerShardParts::release(std::string& areaPath, std::string& bamPath)
{
    areaPath.swap(areaPath_);
    bamPath.swap(bamPath_);
    areaPath_.clear();
    bamPath_.clear();
}

void mergeCallerShardParts(const std::string& algoName, TextFileWriter& areaInfo, HapBamWriter* writer,
                           std::string& areaPart, std::string& bamPart, int32_t limit,
                           const std::string& reportedPath)
{
    // Merged ahead of the early return below, so runs without area info still get their haplotype
    // records.
    if (writer && !bamPart.empty()) {
        writer->merge(bamPart, limit);
        bamPart.clear();
    }
    if (!areaInfo.isOpen() || areaPart.empty())
        return;
    const int in = ::open(areaPart.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        perror(redactSecrets(areaPart).c_str());
        throw RuntimeError(algoName + ": failed to open temp file");
    }
    const int readErrno = areaInfo.appendFile(in);
    ::close(in);
    // An error from the copy itself comes first, then the output's own failure state; the part is
    // deleted only when both are zero.
    const int error = readErrno ? readErrno : areaInfo.failed();
    if (error)
        throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", algoName.c_str(),
                                       redactSecrets(reportedPath).c_str(), std::strerror(error)));
    unlink(areaPart.c_str());
    areaPart.clear();
}

void closeCallerOutputs(const std::string& algoName, TextFileWriter& areaInfo, HapBamWriter* writer,
                        int64_t realignFallbacks)
{
    if (writer)
        writer->close();
    if (areaInfo.isOpen())
        areaInfo.commit(algoName);
    if (realignFallbacks > 0)
        fprintf(stderr, "%s: %lld used reads kept their own alignment (realignment did not fit)\n", algoName.c_str(),
                (long long)realignFallbacks);
}
