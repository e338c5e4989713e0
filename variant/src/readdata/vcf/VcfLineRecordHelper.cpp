/*
 * Collects lines in memory and writes them out as sorted runs. add copies each line into an arena
 * and keeps a record pointing at the copy; sort orders the records, writes their lines to a
 * temporary file, notes the range and empties the buffer. close must come last, since lines still
 * buffered at destruction are not written.
 */
#include "readdata/vcf/VcfLineRecordHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/TempFile.h"
#include "base/Timer.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VcfSort_internal.h"

namespace {

constexpr size_t kArenaSize = 1048576;

bool oneFilePerWorker()
{
    // Unset counts as one shared file; "0" or text that does not start with a number gives each
    // run its own.
    static const bool one = [] {
        const char* v = std::getenv("vcf_merge_one_file_per_worker");
        return !v || std::atoi(v) != 0;
    }();
    return one;
}

} // namespace

VcfLineRecordHelper::VcfLineRecordHelper(const std::string& tag, const std::string& name, const std::string& dir,
                                         int64_t sortThreshold)
    : tag_(tag), name_(name), dir_(dir), threshold_(sortThreshold)
{
}

VcfLineRecordHelper::~VcfLineRecordHelper()
{
    if (out_) {
        try {
            (void)out_->close();
        } catch (...) {
            // Destruction after a failure: the error was reported where it arose.
        }
    }
}

void VcfLineRecordHelper::newArena(size_t size)
{
    // Earlier arenas stay allocated because records_ points into them; whatever was left of the
    // last one goes unused.
    arenas_.emplace_back(new char[size]);
    arenaSize_ = size;
    arenaUsed_ = 0;
}

void VcfLineRecordHelper::add(int32_t contig, int32_t pos, const char* line, int32_t length)
{
    size_t need = (size_t)length + 1;
    if (arenas_.empty() || arenaSize_ - arenaUsed_ < need)
        newArena(std::max(kArenaSize, need));
    char* text = arenas_.back().get() + arenaUsed_;
    std::memcpy(text, line, (size_t)length);
    text[length] = 0;
    arenaUsed_ += need;
    // Counts the added NULs but not unused arena space. With a threshold of 0, each line becomes a
    // run of its own.
    total_ += (int64_t)need;
    VcfLineRecord rec;
    rec.contig = contig;
    rec.pos = pos;
    rec.length = length;
    rec.refLength = 1;
    rec.line = text;
    records_.push_back(rec);
    if (total_ >= threshold_)
        sort();
}

void VcfLineRecordHelper::writeFailed()
{
    throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", tag_.c_str(), path_.c_str(),
                                   out_->strerror()));
}

void VcfLineRecordHelper::sort()
{
    // Without lines no file is created, so runs_ gets no empty range.
    if (records_.empty())
        return;
    if (!out_) {
        // The unique part goes before ".gz", so such a name keeps block gzip.
        int suffixLen = IOHandle::hasGzExtension(name_.c_str()) ? 3 : 0;
        path_ = makeTempFile(scratchDirFor(dir_, name_), name_, suffixLen);
        out_.reset(IOHandle::createGz(path_.c_str(), "w"));
        if (!out_)
            throw RuntimeError(formatError("%s: Cannot not open file %s, %s", tag_.c_str(), path_.c_str(),
                                           strerror(errno)));
    }
    {
        static Timer* timer = getTimer("VcfLineRecordHelper::sort");
        TimerScope scope(timer);
        std::sort(records_.begin(), records_.end(), vcfRecordLess);
    }
    for (const VcfLineRecord& r : records_)
        if (out_->write(r.line, (size_t)r.length) != (ssize_t)r.length)
            writeFailed();
    // A block-gzipped run then ends on a block boundary, so runs can be read apart.
    if (out_->flush() < 0)
        writeFailed();
    int64_t at = out_->seek(0, SEEK_CUR);
    if (at < 0)
        writeFailed();
    // Each run starts where the one before it in the same file ended: ends at 500 and 800 give (0,
    // 500) and (500, 800).
    runs_[path_].emplace_back(runEnd_, at);
    runEnd_ = at;
    // With out_ released, the next sort makes a new temporary file and its ranges start from 0
    // again.
    if (!oneFilePerWorker())
        closeOutput();
    // The records point into the arenas, so both are dropped together, and only after the run has
    // been written and noted.
    records_.clear();
    arenas_.clear();
    arenaUsed_ = arenaSize_ = 0;
    total_ = 0;
}

void VcfLineRecordHelper::closeOutput()
{
    int rc = out_->close();
    if (rc < 0)
        writeFailed();
    // Released only after a successful close, because writeFailed still asks the handle for its
    // error text.
    out_.reset();
    runEnd_ = 0;
}

void VcfLineRecordHelper::close()
{
    sort();
    if (out_)
        closeOutput();
}
