/*
 * Sorts VCF lines that arrive in any order by way of chunk files on disk. Each line goes to the
 * bucket of its contig, a bucket being a run of neighbours in the contig list, and is appended to
 * that bucket's open chunk. finish sorts every chunk in memory, merges the chunks of a bucket into
 * one file and appends these files in bucket order, which is already contig order. With a pool,
 * buckets are sorted side by side while the calling thread appends. The scratch directory must be
 * set before lines are added, the header and pool before finish. After a failure the destructor
 * discards the chunks.
 */
#include "readdata/vcf/VcfSorter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <string_view>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/TempFile.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineBuffer.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "readdata/vcf/VcfSort_internal.h"

namespace {

constexpr size_t kChunkBuffer = 65536;     // each of up to one open chunk per bucket
constexpr size_t kRewriteBuffer = 1048576; // the one chunk being sorted by a task

// Reads errno, so it has to be called right after the failed open. A chunk reopened for sorting
// gives InvalidArgument, a first open RuntimeError.
[[noreturn]] void cannotOpen(const std::string& tag, const std::string& path, bool reopen)
{
    const char* text = formatError("%s: Cannot not open file %s, %s", tag.c_str(), path.c_str(), strerror(errno));
    if (reopen)
        throw InvalidArgument(text);
    throw RuntimeError(text);
}

// Takes the error as a number because callers may close the file first, which can change errno.
[[noreturn]] void writeFailed(const std::string& tag, const std::string& path, int error)
{
    throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", tag.c_str(), path.c_str(), strerror(error)));
}

[[noreturn]] void closeFailed(const std::string& tag, const std::string& path)
{
    throw RuntimeError(formatError("%s: Failed to close file %s: %s\n", tag.c_str(), path.c_str(), strerror(errno)));
}

void closeOrThrow(FILE* f, const std::string& tag, const std::string& path)
{
    // Buffered bytes may reach the disk only now, so a full disk can show up here after every
    // fwrite succeeded.
    if (fclose(f) != 0)
        closeFailed(tag, path);
}

// The record lines of one chunk file, packed into arenas of vcfMaxLen() bytes.
class ChunkLines {
public:
    // used_ starts at size_, as if an arena were full, so the first line allocates one. The tag,
    // path and index are held by reference and must outlive this object.
    ChunkLines(const std::string& tag, const std::string& path, const VcfContigIndex& contigs)
        : tag_(tag), path_(path), contigs_(contigs), size_(vcfMaxLen()), used_(size_)
    {
    }

    // Reads the file (opened for reading) and closes it.
    void read(FILE* in, int64_t expected)
    {
        records.reserve((size_t)std::max<int64_t>(expected, 0));
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t n;
        try {
            // getdelim reuses its buffer for each line, which is why add copies the text. The
            // buffer and the file are released on every way out.
            while ((n = getdelim(&line, &capacity, '\n', in)) > 0) {
                if (line[0] != '#')
                    add(line, (size_t)n);
            }
        } catch (...) {
            std::free(line);
            fclose(in);
            throw;
        }
        std::free(line);
        // getdelim ends alike at the end of the file and on an error. Both states are saved
        // because closing the file loses them.
        bool failed = ferror(in) != 0;
        int error = errno;
        closeOrThrow(in, tag_, path_);
        if (failed)
            throw RuntimeError(formatError("%s: Failed to read file %s: %s\n", tag_.c_str(), path_.c_str(),
                                           strerror(error)));
    }

    std::vector<VcfLineRecord> records;

private:
    void add(const char* line, size_t n)
    {
        if (n + 1 >= size_)
            corrupted();
        // A line never spans two arenas. Full arenas stay where they are, since records point into
        // them.
        if (used_ + n + 1 > size_) {
            arenas_.emplace_back(new char[size_]);
            used_ = 0;
        }
        char* text = arenas_.back().get() + used_;
        std::memcpy(text, line, n + 1);
        VcfLineRecord rec;
        int rc = VcfLineRecord::parse(rec, contigs_, text, (int32_t)n);
        if (rc < 0)
            corrupted();
        // used_ is not advanced, so the next line overwrites this one.
        if (rc == 0)
            return;
        // Sorting and rewriting a chunk use only contig, pos, length and line, so the REF length
        // has no effect here.
        rec.refLength = 1;
        used_ += n + 1;
        records.push_back(rec);
    }

    [[noreturn]] void corrupted() const
    {
        throw RuntimeError(formatError("%s: %s is corrupted", tag_.c_str(), path_.c_str()));
    }

    const std::string& tag_;
    const std::string& path_;
    const VcfContigIndex& contigs_;
    size_t size_;
    size_t used_;
    std::vector<std::unique_ptr<char[]>> arenas_;
};

// Sorts one chunk file in place; the number of its records. A failed write
// names shown, the output the chunk is for.
int64_t sortChunk(const std::string& tag, const std::string& path, int64_t lines, const VcfContigIndex& contigs,
                  const std::string& shown)
{
    FILE* in = fopen(path.c_str(), "r");
    if (!in)
        cannotOpen(tag, path, true);
    setvbuf(in, nullptr, _IOFBF, kRewriteBuffer);
    ChunkLines chunk(tag, path, contigs);
    chunk.read(in, lines);
    std::sort(chunk.records.begin(), chunk.records.end(), vcfRecordLess);
    // Opening for writing empties the file, so the whole chunk must be in memory by now; its
    // arenas live until the function returns.
    FILE* out = fopen(path.c_str(), "w");
    if (!out)
        cannotOpen(tag, path, true);
    setvbuf(out, nullptr, _IOFBF, kRewriteBuffer);
    for (const VcfLineRecord& r : chunk.records) {
        if (fwrite(r.line, 1, (size_t)r.length, out) != (size_t)r.length) {
            int error = errno;
            fclose(out);
            writeFailed(tag, shown, error);
        }
    }
    closeOrThrow(out, tag, shown);
    return (int64_t)chunk.records.size();
}

} // namespace

std::string scratchDirFor(const std::string& dir, const std::string& path)
{
    if (!dir.empty())
        return dir;
    // "/data/out.vcf" gives "/data", "/out.vcf" gives "/" and "out.vcf" gives ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The contig list is borrowed, also by the index, and must outlive the sorter. uncaught_ notes how
// many exceptions were in flight at construction; a higher number in the destructor means a later
// one is unwinding.
VcfSorter::VcfSorter(const std::string& tag, const std::vector<Contig>& contigs, const std::string& output,
                     int64_t linesPerChunk, int32_t bucketCount)
    : tag_(tag), contigs_(&contigs), contigIndex_(std::make_unique<VcfContigIndex>(contigs)), output_(output),
      linesPerChunk_(std::max<int64_t>(linesPerChunk, 1)), uncaught_(std::uncaught_exceptions())
{
    size_t buckets = (size_t)std::max(bucketCount, 1);
    // The first r buckets take one contig more. Ten contigs in 4 buckets give q = 2 and r = 2, so
    // sizes 3, 3, 2, 2. With 25 contigs in 256 buckets each contig has its own and the rest stay
    // empty.
    size_t n = contigs.size(), q = n / buckets, r = n - q * buckets;
    bucketOfContig_.reserve(n);
    for (size_t b = 0; b < buckets; ++b)
        for (size_t k = 0; k < q + (b < r ? 1 : 0); ++k)
            bucketOfContig_.push_back((int32_t)b);
    buckets_.resize(buckets);
}

VcfSorter::~VcfSorter()
{
    // An output assembled after a failure, or while one unwinds, would look
    // complete without being so.
    if (failed_ || std::uncaught_exceptions() > uncaught_) {
        for (auto& chunks : buckets_)
            for (Chunk& c : chunks) {
                if (c.file)
                    fclose(c.file);
                unlink(c.path.c_str());
                releaseOwnTempFile(c.path);
            }
        return;
    }
    try {
        // An exception must not leave a destructor, so a failure is only printed. A caller that
        // has to know calls finish or close itself.
        close();
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
    }
}

void VcfSorter::setHeader(const VCFHeader& header) { header_ = std::make_unique<VCFHeader>(header); }

std::string VcfSorter::scratchDir() const { return scratchDirFor(tempDir_, output_); }

std::vector<std::string> VcfSorter::chunkPaths() const
{
    std::vector<std::string> paths;
    for (const auto& chunks : buckets_)
        for (const Chunk& c : chunks)
            paths.push_back(c.path);
    return paths;
}

VcfSorter::Chunk& VcfSorter::chunkFor(int32_t bucket)
{
    std::vector<Chunk>& chunks = buckets_[(size_t)bucket];
    // Only the last chunk of a bucket takes lines; earlier ones are full and closed.
    if (!chunks.empty() && chunks.back().lines < linesPerChunk_)
        return chunks.back();
    if (!chunks.empty()) {
        FILE* full = chunks.back().file;
        // Cleared before closing: fclose ends the stream even when it fails, and the destructor
        // would otherwise close it again.
        chunks.back().file = nullptr;
        closeOrThrow(full, tag_, shownOutput());
    }
    std::string name = output_ + "_tmp_" + std::to_string(bucket) + "_" + std::to_string(chunks.size());
    Chunk c;
    c.path = makeTempFile(scratchDir(), name, 0);
    c.file = fopen(c.path.c_str(), "w");
    if (!c.file)
        cannotOpen(tag_, c.path, false);
    setvbuf(c.file, nullptr, _IOFBF, kChunkBuffer);
    chunks.push_back(std::move(c));
    // The reference holds until this bucket gets another chunk, so distribute asks again for every
    // line.
    return chunks.back();
}

void VcfSorter::distribute(char* line, size_t length, const std::string& source, int64_t number)
{
    if (length == 0 || line[0] == '#')
        return;
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', length));
    if (!tab)
        return;
    int32_t contig = contigIndex_->find(std::string_view(line, (size_t)(tab - line)));
    // Lines without a tab or of an unlisted contig are dropped before the checks below, so a bad
    // POS there raises no error.
    if (contig < 0)
        return;
    // Checked here, where the input and line are known: sorting a chunk
    // could only call the chunk corrupted.
    if (length + 1 >= vcfMaxLen())
        throw RuntimeError(formatError("%s: line %ld of %s is longer than VCF_MAX_LEN (%u bytes)\n", tag_.c_str(),
                                       (long)number, source.c_str(), vcfMaxLen()));
    const char* pos = tab + 1;
    const char* end = line + length;
    const char* posEnd = pos;
    uint64_t value = 0;
    // Stopping once value passes 4294967295 keeps it far from the 64-bit limit, however many
    // digits follow. 42949672960 stops after ten digits at 4294967296 and is refused below, as is
    // 0.
    while (posEnd < end && *posEnd >= '0' && *posEnd <= '9' && value <= 0xffffffffu)
        value = value * 10 + (uint64_t)(*posEnd++ - '0');
    if (posEnd == pos || value == 0 || value > 0xffffffffu || (posEnd < end && *posEnd != '\t' && *posEnd != '\n'))
        throw RuntimeError(formatError("%s: line %ld of %s has a POS that is not a position: %.*s\n", tag_.c_str(),
                                       (long)number, source.c_str(),
                                       (int)std::min<size_t>(64, strcspn(pos, "\t\n")), pos));
    // The tab after ID is the last one VcfLineRecord::parse asks for, so a chunk gets no line that
    // lacks it.
    const char* idTab = posEnd < end && *posEnd == '\t'
                            ? static_cast<const char*>(std::memchr(posEnd + 1, '\t', (size_t)(end - posEnd - 1)))
                            : nullptr;
    if (!idTab)
        throw RuntimeError(formatError("%s: line %ld of %s has fewer than 4 columns\n", tag_.c_str(), (long)number,
                                       source.c_str()));
    // Asked for after all checks, so a refused line never creates a chunk file.
    Chunk& chunk = chunkFor(bucketOfContig_[(size_t)contig]);
    // Without the added newline, the last line of one input would run into the first line of the
    // next.
    bool newline = line[length - 1] == '\n';
    if (fwrite(line, 1, length, chunk.file) != length || (!newline && fputc('\n', chunk.file) == EOF))
        writeFailed(tag_, shownOutput(), errno);
    ++chunk.lines;
}

void VcfSorter::addStream(FILE* in)
{
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    try {
        int64_t number = 0;
        // Header and dropped lines are counted too, so a message gives the true line number. The
        // stream itself is left open for the caller.
        while ((n = getdelim(&line, &capacity, '\n', in)) > 0)
            distribute(line, (size_t)n, "the input stream", ++number);
        if (ferror(in))
            throw RuntimeError(formatError("%s: Failed to read input stream: %s\n", tag_.c_str(), strerror(errno)));
    } catch (...) {
        std::free(line);
        // The chunks now hold only part of the input; the flag makes the destructor delete them
        // instead of writing an output from them.
        failed_ = true;
        throw;
    }
    std::free(line);
}

void VcfSorter::addFile(const std::string& path)
{
    try {
        std::unique_ptr<IOHandle> in(IOHandle::createGz(path.c_str(), "r"));
        if (!in)
            cannotOpen(tag_, path, false);
        LineBuffer buffer;
        ssize_t n;
        int64_t number = 0;
        while ((n = buffer.read(*in)) > 0)
            distribute(buffer.line, (size_t)n, path, ++number);
        if (n < 0 || in->error())
            throw RuntimeError(formatError("%s: Failed to read file %s: %s\n", tag_.c_str(), path.c_str(),
                                           n < 0 ? strerror(ENOMEM) : in->strerror()));
    } catch (...) {
        failed_ = true;
        throw;
    }
}

// Has to run before any chunk is sorted: sortChunk reopens the files by path and would miss lines
// still in a write buffer.
void VcfSorter::closeChunks()
{
    for (auto& chunks : buckets_)
        for (Chunk& c : chunks)
            if (c.file) {
                FILE* f = c.file;
                c.file = nullptr;
                if (fclose(f) != 0)
                    closeFailed(tag_, shownOutput());
            }
}

// May run on several pool threads at once, as each call changes only its own bucket's files and
// its own Data.
void VcfSorter::sortBucket(Data* data)
{
    std::vector<Chunk>& chunks = buckets_[(size_t)data->bucket];
    if (chunks.empty())
        return;
    // The ending is kept because the merge picks its format by name: "out.vcf.gz" gives
    // "out.vcf_tmp_3.gz" for bucket 3.
    const bool gz = output_.ends_with(".gz");
    const int suffixLen = gz ? 3 : 0;
    std::string name = output_.substr(0, output_.size() - (size_t)suffixLen) + "_tmp_" +
                       std::to_string(data->bucket) + (gz ? ".gz" : "");
    // Stored before any sorting, so that finish can remove the file when a later step fails.
    data->path = makeTempFile(scratchDir(), name, suffixLen);
    std::vector<std::string> paths;
    int64_t total = 0;
    for (const Chunk& c : chunks) {
        total += sortChunk(tag_, c.path, c.lines, *contigIndex_, shownOutput());
        paths.push_back(c.path);
    }
    // The null header makes the merge take that of the first chunk, and chunks hold no '#' lines.
    // Zero threads still means one group, so one reader thread per bucket.
    if (total != 0)
        mergeVcfFileGroups(tag_, *contigs_, paths, data->path, nullptr, 0, nullptr);
    data->lines = total;
    for (const std::string& p : paths)
        unlink(p.c_str());
}

// Must be called in bucket order, since the output is sorted only by the order of these calls.
void VcfSorter::appendBucket(VCFWriter& writer, Data& data)
{
    if (data.lines != 0)
        writer.merge(data.path);
    if (!data.path.empty()) {
        // The merge wrote an index beside the bucket file, which has to go as well.
        GenomeIndex::removeIndexFiles(data.path.c_str());
        unlink(data.path.c_str());
    }
}

void VcfSorter::finishOnPool(VCFWriter& writer, std::vector<std::unique_ptr<Data>>& data)
{
    std::vector<std::future<void>> done;
    done.reserve(data.size());
    try {
        for (auto& d : data)
            done.push_back(pool_->submit([this, p = d.get()] { sortBucket(p); }));
        for (size_t i = 0; i < data.size(); ++i) {
            // Buckets may finish in any order; waiting for them by number keeps the output in
            // contig order.
            pool_->wait(done[i]);
            appendBucket(writer, *data[i]);
        }
    } catch (...) {
        // Tasks still queued or running use this sorter: they end first.
        for (auto& f : done) {
            if (!f.valid())
                continue;
            // Errors of the remaining tasks are dropped, as the first one is rethrown below.
            try {
                pool_->wait(f);
            } catch (...) {
            }
        }
        throw;
    }
}

void VcfSorter::finish()
{
    std::vector<std::unique_ptr<Data>> data;
    try {
        TimerScope timer(getTimer("vcfmerge"));
        VCFWriter writer(tag_);
        writer.open(output_);
        writer.shown = shown_;
        writer.index->setContigs(*contigs_);
        if (header_)
            writer.writeHeader(*header_);
        closeChunks();
        for (size_t b = 0; b < buckets_.size(); ++b)
            data.push_back(std::make_unique<Data>((int32_t)b));
        if (pool_) {
            finishOnPool(writer, data);
        } else {
            for (auto& d : data) {
                sortBucket(d.get());
                appendBucket(writer, *d);
            }
        }
        writer.close();
        for (auto& chunks : buckets_)
            chunks.clear();
        // Set only after the writer has closed, so an error while closing still counts as a failed
        // run.
        finished_ = true;
    } catch (...) {
        // The destructor sees this flag and removes the chunk files. The bucket files are known
        // only to data, so they must be removed here.
        failed_ = true;
        // The merged buckets of a failed run are nobody's output.
        for (auto& d : data)
            if (d && !d->path.empty()) {
                GenomeIndex::removeIndexFiles(d->path.c_str());
                unlink(d->path.c_str());
                releaseOwnTempFile(d->path);
            }
        throw;
    }
}

void VcfSorter::close()
{
    // After a successful finish, a further close or the destructor writes nothing again.
    if (!finished_)
        finish();
    header_.reset();
}

void sortVcfFile(const std::string& tag, const std::vector<Contig>& contigs, const std::vector<std::string>& inputs,
                 const std::string& output, const std::string& tempDir, const VCFHeader* header, thread_coop* pool)
{
    if (!header && inputs.empty())
        throw InvalidArgument(formatError("%s: no input to take the VCF header from", tag.c_str()));
    // At most one chunk per bucket is open, so there are up to 256 open files with 65536 bytes of
    // buffer each, 16 MiB together. A larger chunk means fewer files to merge but more memory per
    // sort.
    VcfSorter sorter(tag, contigs, output, 1000000, 256);
    sorter.setTempDir(tempDir);
    sorter.setPool(pool);
    if (header) {
        sorter.setHeader(*header);
    } else {
        VCFHeader first;
        // Only the first input supplies the header; the '#' lines of all inputs are dropped by
        // distribute.
        readVcfHeader(inputs.front(), first);
        sorter.setHeader(first);
    }
    for (const std::string& path : inputs)
        sorter.addFile(path);
    // Called here so that a failure reaches the caller; the destructor would only print it.
    sorter.finish();
}
