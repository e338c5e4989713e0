/*
 * Gathers index lines in memory while a CRAM is written and turns them into index files at the
 * end. The constructor settles the target paths, and an empty path means that this kind of file is
 * not wanted; write() and remove() look at nothing else to decide what to do.
 */
#include "readdata/cram/CramIndexHelper.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/PendingOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error)
{
    throw RuntimeError(formatError("Failed to create index file %s, %s", path.c_str(), std::strerror(error)));
}

void writeCrai(const std::string& path, const std::vector<CraiEntry>& entries)
{
    PendingOutput out;
    if (out.open(path) < 0)
        cannotWrite(path, errno);
    GzipHandle gz(new POSIXIOHandle(out.releaseFd(), true), -1);
    char line[128];
    for (const CraiEntry& e : entries) {
        // Five 32-bit values of up to 11 characters, one 64-bit value of up to 20 and six
        // separators make at most 81 characters, so the line fits.
        const int n = snprintf(line, sizeof line, "%d\t%d\t%d\t%ld\t%d\t%d\n", e.refId, e.start, e.span,
                               (long)e.containerOffset, e.sliceOffset, e.sliceSize);
        if (gz.write(line, (size_t)n) != n)
            cannotWrite(path, errno ? errno : EIO);
    }
    // Cleared so that a stale error is not reported; a failure that sets no errno becomes EIO.
    errno = 0;
    // Closing writes out the remaining compressed data, so it must succeed before commit().
    if (gz.close() < 0)
        cannotWrite(path, errno ? errno : EIO);
    if (out.commit() < 0)
        cannotWrite(path, errno);
}

}  // namespace

CramIndexHelper::CramIndexHelper(const std::string& outputPath, int32_t contigCount, const std::string* name)
    : contigCount_(contigCount)
{
    // A given name settles the choice, and the environment is not read.
    if (name) {
        if (name->ends_with(".bai"))
            baiPath_ = *name;
        else if (name->ends_with(".crai"))
            craiPath_ = *name;
        else if (!name->empty())
            throw InvalidArgument(formatError("Invalid cram index file name %s\n", name->c_str()));
        return;
    }
    const char* env = std::getenv("CRAM_INDEX_OUTPUT_FORMAT");
    const std::string v = env ? env : "BOTH";
    if (v == "BOTH" || v == "CRAI")
        craiPath_ = outputPath + ".crai";
    if (v == "BOTH" || v == "BAI")
        baiPath_ = outputPath + ".bai";
    // The comparison is exact: lower case is refused, and "NONE" leaves both paths empty.
    if (v != "BOTH" && v != "CRAI" && v != "BAI" && v != "NONE")
        throw InvalidArgument(formatError("Unknown env %s val %s\n", "CRAM_INDEX_OUTPUT_FORMAT", v.c_str()));
}

void CramIndexHelper::add(const CraiEntry& entry) { entries_.push_back(entry); }

void CramIndexHelper::write()
{
    // The CRAI goes first, so a BAI that fails does not prevent it.
    if (!craiPath_.empty())
        writeCrai(craiPath_, entries_);
    if (!baiPath_.empty())
        buildBaiFromCraiEntries(entries_, baiPath_, contigCount_);
}

void CramIndexHelper::remove()
{
    // Failures of unlink are ignored, so a file that was never written does no harm.
    for (const std::string* p : {&craiPath_, &baiPath_})
        if (!p->empty())
            (void)unlink(p->c_str());
}
