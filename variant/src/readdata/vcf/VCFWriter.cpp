#include "readdata/vcf/VCFWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/SystemInfo.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/index/TabixIndex.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter_internal.h"

namespace {

// An index's "Error: " line with the writer's tag after the prefix.
std::string withTag(const std::string& tag, const std::string& failure)
{
    const std::string prefix = "Error: ";
    if (failure.compare(0, prefix.size(), prefix) != 0)
        return prefix + tag + ": " + failure;
    return prefix + tag + ": " + failure.substr(prefix.size());
}

// Adds an entry to the writer's current contig index; a failure of the index
// (a locus beyond its range) is rethrown naming the writer and its output.
void addIndexEntry(VCFWriter& writer, uint32_t start, uint32_t end, int64_t offset)
{
    try {
        writer.cur->add(start, end, offset);
    } catch (const RuntimeError& e) {
        std::string why = e.what();
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        throw RuntimeError(withTag(writer.tag, why + " in the index of file " + redactSecrets(writer.path) + "\n"));
    }
}

// Header lines of this prefix differ between otherwise equal outputs.
constexpr char kCommandLinePrefix[] = "##MirovaneCommandLine.";

} // namespace

int readTextLine(IOHandle* in, std::string& line)
{
    line.clear();
    char buffer[4096];
    for (;;) {
        ssize_t got = in->read_until(buffer, sizeof buffer, '\n');
        if (got < 0)
            return -1;
        if (got == 0)
            return line.empty() ? 0 : 1;
        line.append(buffer, (size_t)got);
        if (line.back() == '\n')
            return 1;
    }
}

VCFWriter::Result::~Result() { delete ci; }

// ---- index entries ----

void VCFWriter::AsyncIndexCache::add(uint32_t start, uint32_t end)
{
    if (!writer_.cur)
        return;
    if (pool) {
        q.push_back(Entry{start, end, writer_.out->voffset()});
        return;
    }
    addIndexEntry(writer_, start, end, writer_.tell());
}

void VCFWriter::AsyncIndexCache::placed(uint64_t user, int64_t provisional, int64_t real)
{
    AsyncIndexCache* cache = reinterpret_cast<AsyncIndexCache*>(user);
    while (!cache->q.empty() && cache->q.front().offset <= provisional) {
        const Entry& e = cache->q.front();
        ALWAYS_ASSERT(cache->writer_.cur);
        addIndexEntry(cache->writer_, e.start, e.end, real - (provisional - e.offset));
        cache->q.pop_front();
    }
}

void VCFWriter::AsyncIndexCache::flush()
{
    if (q.empty())
        return;
    // The tell places every pending block, which empties the queue.
    writer_.tell();
    ALWAYS_ASSERT(q.empty());
}

// ---- writer ----

VCFWriter::VCFWriter(const std::string& t) : tag(t), param{"vcf", false, false, false}, indexCache(*this) {}

VCFWriter::~VCFWriter()
{
    // An output never closed is incomplete (pending_ removes it): its queued
    // index entries are dropped before the stream's last blocks are placed.
    indexCache.q.clear();
    if (out) {
        try {
            (void)out->close();
        } catch (...) {
            // A compression task's failure: the output is incomplete and removed.
        }
        delete out;
    }
    delete cur;
    if (!is_clone)
        delete index;
}

const std::string& VCFWriter::writePath() const
{
    return pending_ ? pending_->writePath() : path;
}

int64_t VCFWriter::tell()
{
    int64_t at = out->seek(0, SEEK_CUR);
    if (at < 0)
        writeFailed();
    return at;
}

void VCFWriter::writeFailed()
{
    throw RuntimeError(
        formatError("%s: Failed to write to file %s, %s\n", tag.c_str(), shownPath().c_str(), out->strerror()));
}

void VCFWriter::noteContigLength(uint32_t length)
{
    // A contig without a length (0xffffffff in a header's list) bounds nothing.
    if (length != 0xffffffffu)
        longestContig_ = std::max(longestContig_, length);
}

void VCFWriter::limitSitesTo(const FAHandle& reference)
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    reference.getContigs(contigs, positions);
    referenceLimit_ = 0;
    for (const Contig& c : contigs)
        referenceLimit_ = std::max(referenceLimit_, c.end);
}

uint32_t VCFWriter::siteLimit() const
{
    return std::min(longestContig_ ? longestContig_ : 0xffffffffu, referenceLimit_);
}

uint32_t VCFWriter::blockLengthLimit()
{
    // Nine bytes a site (base, depth, GQ), held twice while blocks are joined,
    // and room left for the rest of the run.
    return (uint32_t)std::min<uint64_t>(usableMemoryBytes() / 32, UINT32_MAX);
}

VCFWriter* VCFWriter::initPart(VCFWriter* part)
{
    part->param = param;
    part->templateHandle = out;
    part->index = index;
    part->is_clone = true;
    return part;
}

VCFWriter* VCFWriter::newResult() { return initPart(new VCFWriter(tag)); }

void VCFWriter::open(const std::string& p)
{
    if (p == "-") {
        ALWAYS_ASSERT(!is_clone);
        out = new POSIXIOHandle(dup(1), true);
        index = new LinearIndex(param);
        path = p;
        noIndexFile_ = true;
        return;
    }
    if (is_clone) {
        // A part: a fresh temporary file of the run, opened like the output.
        out = templateHandle ? templateHandle->open(p.c_str(), "w") : IOHandle::createGz(p.c_str(), "w");
        if (!out)
            throw RuntimeError(formatError("%s: Failed to open output file %s\n", tag.c_str(), p.c_str()));
        path = p;
        return;
    }
    pending_ = std::make_unique<PendingOutput>();
    if (pending_->open(p) < 0) {
        pending_.reset();
        throw RuntimeError(formatError("%s: Failed to open output file %s\n", tag.c_str(), p.c_str()));
    }
    noIndexFile_ = !pending_->regular();
    IOHandle* raw = new POSIXIOHandle(pending_->releaseFd(), true);
    out = IOHandle::hasGzExtension(p.c_str()) ? new BGZFHandle(raw, -1) : raw;
    path = p;
    delete index;
    index = GenomeIndex::create(p.c_str(), param);
}

void VCFWriter::close()
{
    if (out) {
        if (!is_clone)
            merge(nullptr, templateHandle);
        int rc = out->close();
        std::string why = rc < 0 ? out->strerror() : "";
        delete out;
        out = nullptr;
        if (rc < 0) {
            pending_.reset();
            throw RuntimeError(formatError("%s: Failed to close output file %s, %s\n", tag.c_str(),
                                           shownPath().c_str(), why.c_str()));
        }
    }
    if (is_clone || !index)
        return;
    // The index goes into place before the data it describes, so no reader
    // ever sees new data beside an old index.
    std::string indexPath = noIndexFile_ ? "" : index->indexPath(path.c_str());
    bool saved = noIndexFile_ || index->save(path.c_str(), pending_ ? pending_->writePath().c_str() : nullptr);
    std::string why = saved ? std::string() : index->failure();
    delete index;
    index = nullptr;
    if (!saved) {
        pending_.reset();
        throw RuntimeError(withTag(tag, why));
    }
    if (int err = commitAfterIndex(pending_, indexPath))
        throw RuntimeError(formatError("%s: Failed to close output file %s, %s\n", tag.c_str(),
                                       shownPath().c_str(), strerror(err)));
}

void VCFWriter::writeHeader(const VCFHeader& header)
{
    // Positions past the TBI range need CSI, chosen from the declared lengths
    // before any contig is indexed. Every assembly group counts: any may get records.
    if (Tabix* tabix = is_clone ? nullptr : dynamic_cast<Tabix*>(index)) {
        std::vector<Contig> declared;
        for (const auto& group : header.getContigs())
            declared.insert(declared.end(), group.second.begin(), group.second.end());
        tabix->fitContigs(declared);
    }
    for (const auto& group : header.getContigs())
        for (const Contig& c : group.second)
            noteContigLength(c.end);
    // write sorts INFO and FORMAT definitions in place: the caller's stays as it is.
    VCFHeader copy = header;
    if (!copy.write(out) || out->error())
        throw RuntimeError(formatError("%s: Failed to write vcf header to file %s, %s\n", tag.c_str(),
                                       shownPath().c_str(), out->strerror()));
}

void VCFWriter::setAsync(thread_coop* pool)
{
    int rc = out->setAsync(pool, &AsyncIndexCache::placed, reinterpret_cast<uint64_t>(&indexCache), nullptr);
    if (rc < 0)
        writeFailed();
    if (rc > 0)
        indexCache.pool = pool;
}

void VCFWriter::startContig(const char* name)
{
    indexCache.flush();
    delete cur;
    cur = nullptr;
    cur = index->newContigIndex(name);
    cur->setOffset(tell());
}

void VCFWriter::endContig(Result* r)
{
    indexCache.flush();
    if (!cur)
        return;
    cur->done();
    delete r->ci;
    r->ci = cur;
    cur = nullptr;
}

bool VCFWriter::finishContig()
{
    indexCache.flush();
    if (!cur)
        return false;
    GenomeIndex::ContigIndex* done = cur;
    cur = nullptr;
    if (done->recordCount > 0 || param.exact) {
        done->done();
        index->addContigIndex(done);
        return true;
    }
    delete done;
    return false;
}

void VCFWriter::copy(IOHandle* part, GenomeIndex::ContigIndex* ci)
{
    BlockMap map;
    int rc = out->copy(part, ci->startOffset, ci->lastOffset, &map);
    if (rc >= 0) {
        cur->add(*ci, map);
        return;
    }
    if (rc == -1)
        throw RuntimeError(formatError("%s: Incompatible temp file format\n", tag.c_str()));
    if (rc == -2)
        throw RuntimeError(formatError("%s: Failed to read from temp file, %s\n", tag.c_str(), part->strerror()));
    writeFailed();
}

void VCFWriter::merge(Result* r, IOHandle* part)
{
    GenomeIndex::ContigIndex* ci = r ? r->ci : nullptr;
    if (ci && cur && cur->name == ci->name) {
        if (ci->recordCount > 0)
            copy(part, ci);
        return;
    }
    finishContig();
    if (!ci)
        return;
    cur = index->newContigIndex(ci->name.c_str());
    cur->setOffset(tell());
    if (ci->recordCount > 0)
        copy(part, ci);
}

void VCFWriter::mergeTemp(Result* r, const std::string& partName)
{
    std::unique_ptr<IOHandle> part(out->open(partName.c_str(), "r"));
    if (!part)
        throw RuntimeError(formatError("%s: Failed to open temp file %s, %s\n", tag.c_str(), partName.c_str(),
                                       strerror(errno)));
    merge(r, part.get());
}

GenomeIndex* VCFWriter::loadIndex(const std::string& file)
{
    // A fresh index of the kind lying beside the file: an instance of the
    // output's would inherit the contigs merged so far.
    GenomeIndex::Param p{index->preset, index->exact, index->coarse, index->lazyLoad};
    std::unique_ptr<GenomeIndex> loaded(GenomeIndex::create(file.c_str(), p));
    if (!loaded->load(file.c_str()))
        throw RuntimeError(withTag(tag, loaded->failure()));
    return loaded.release();
}

int64_t VCFWriter::mergeHeader(IOHandle* in, const std::string& file, bool copyOut, bool gvcf)
{
    std::string text;
    std::string line;
    int64_t end = in->seek(0, SEEK_CUR);
    for (;;) {
        int rc = readTextLine(in, line);
        if (rc < 0)
            throw RuntimeError(formatError("%s: Failed to read from file %s, %s\n", tag.c_str(), file.c_str(),
                                           in->strerror()));
        if (rc == 0 || line[0] != '#' || (gvcf && line.compare(0, 6, "#FGQB\t") == 0))
            break;
        if (copyOut && out->write(line.data(), line.size()) != (ssize_t)line.size())
            writeFailed();
        if (line.compare(0, sizeof kCommandLinePrefix - 1, kCommandLinePrefix) != 0)
            text += line;
        if (line.compare(0, 10, "##contig=<") == 0) {
            size_t at = line.find(",length=");
            if (at != std::string::npos)
                noteContigLength(contigLengthValue(line.c_str() + at + 8));
        }
        end = in->seek(0, SEEK_CUR);
        if (end < 0)
            throw RuntimeError(formatError("%s: Failed to read from file %s, %s\n", tag.c_str(), file.c_str(),
                                           in->strerror()));
    }
    if (headerDigests.empty())
        headerDigests.push_back(std::move(text));
    else if (headerDigests.front() != text)
        throw RuntimeError(formatError("%s: Inconsistent header in file %s\n", tag.c_str(), file.c_str()));
    if (in->seek(end, SEEK_SET) < 0)
        throw RuntimeError(formatError("%s: Failed to read from file %s, %s\n", tag.c_str(), file.c_str(),
                                       in->strerror()));
    return end;
}

void VCFWriter::clipToRecords(IOHandle* in, GenomeIndex::ContigIndex* ci, const std::string& file)
{
    if (ci->recordCount == 0 || ci->startOffset >= ci->lastOffset)
        return;
    auto readFailed = [&] {
        throw RuntimeError(formatError("%s: Failed to read from file %s, %s\n", tag.c_str(), file.c_str(),
                                       in->strerror()));
    };
    // Offsets after each line of [from, lastOffset): of the first record's
    // start (the line before it) and of the last record's end.
    auto scan = [&](int64_t from, bool firstOnly, int64_t& firstStart, int64_t& lastEnd) {
        firstStart = lastEnd = -1;
        if (in->seek(from, SEEK_SET) < 0)
            readFailed();
        std::string line;
        for (int64_t at = from; at < ci->lastOffset;) {
            const int rc = readTextLine(in, line);
            if (rc < 0)
                readFailed();
            if (rc == 0)
                break;
            const int64_t next = in->seek(0, SEEK_CUR);
            if (next < 0)
                readFailed();
            if (line[0] != '#') {
                if (firstStart < 0)
                    firstStart = at;
                lastEnd = next;
                if (firstOnly)
                    return;
            }
            at = next;
        }
    };
    int64_t first, last;
    scan(ci->startOffset, true, first, last);
    if (first < 0)
        return;
    if (first > ci->startOffset)
        ci->trimFront(0, first);
    // Chunks begin at records: the last one's begin is the nearest start
    // before the contig's end, so only the contig's tail is read.
    std::vector<Chunk> chunks;
    int64_t from = ci->startOffset;
    if (ci->query(0, 0xffffffffu, chunks) && !chunks.empty())
        from = std::clamp(chunks.back().begin, ci->startOffset, ci->lastOffset);
    scan(from, false, first, last);
    if (last < 0 && from > ci->startOffset)
        scan(ci->startOffset, false, first, last);
    if (last >= 0)
        ci->lastOffset = std::min(last, ci->lastOffset);
}

bool hasContigData(GenomeIndex& loaded)
{
    for (const Contig& c : loaded.contigs()) {
        GenomeIndex::ContigIndex* ci = loaded.getContigIndex(c.name);
        if (ci) {
            loaded.releaseContigIndex(ci);
            return true;
        }
    }
    return false;
}

bool VCFWriter::beginMerge(const std::string& file, bool gvcf, VCFMergeInput& input)
{
    bool empty = tell() == 0;
    input.loaded.reset(loadIndex(file));
    bool hasData = hasContigData(*input.loaded);
    // An empty input adds nothing, but the first one still gives the output its
    // header: merging only empty inputs must not make a headerless VCF.
    if (!hasData && !empty)
        return false;
    if (index->contigCount() == 0 && hasData) {
        delete index;
        index = input.loaded->newInstance();
    }
    input.in.reset(out->open(file.c_str(), "r"));
    if (!input.in) {
        if (gvcf)
            throw RuntimeError(
                formatError("%s: Failed to open file %s, %s\n", tag.c_str(), file.c_str(), strerror(errno)));
        throw RuntimeError(formatError("%s: Failed to open file %s\n", tag.c_str(), file.c_str()));
    }
    input.headerEnd = mergeHeader(input.in.get(), file, empty, gvcf);
    return hasData;
}

void VCFWriter::merge(const std::string& file)
{
    VCFMergeInput input;
    if (!beginMerge(file, false, input))
        return;
    forEachContigIndex(*input.loaded, [&](GenomeIndex::ContigIndex* ci) {
        if (ci->recordCount == 0)
            return;
        // A contig met again after another one would make the output unsorted
        // and its index hold the contig twice.
        if (!(cur && cur->name == ci->name) && index->getContigIndex(ci->name.c_str()))
            throw RuntimeError(formatError("%s: Records of contig %s in file %s come after those of a later contig; "
                                           "the files must be given in genome order\n",
                                           tag.c_str(), ci->name.c_str(), redactSecrets(file).c_str()));
        clipToRecords(input.in.get(), ci, file);
        Result r;
        r.ci = ci;
        try {
            merge(&r, input.in.get());
        } catch (...) {
            r.ci = nullptr;
            throw;
        }
        r.ci = nullptr;
    });
}

int writerPrintf(VCFWriter& writer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = writer.out->printf(format, args);
    va_end(args);
    return written;
}
