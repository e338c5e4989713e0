/*
 * Records wait in a min-heap ordered by hapRecordLess and leave it in that order through a
 * BamWriter. merge() joins part files into the open output: it skips a part's leading records that
 * overlap the region merged last, and holds back records the next part may still have to precede.
 * Parts of a contig must therefore be merged in ascending order. open() comes before merge(),
 * compressOn() or any flush, and close() writes what is still buffered.
 */
#include "algo/vcall/HapBamWriter.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/bam/bam1.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Min-heap order for the standard heap functions (a max-heap of the inverse).
bool heapAfter(const variant::bam1_t* a, const variant::bam1_t* b) { return hapRecordLess(b, a); }

// The region start ("A<start>") or, after the first '_', the region end of
// a record's "ZH" text.
int32_t regionNumber(const variant::bam1_t* b, bool end)
{
    const uint8_t* tagAI = variant::bam1_aux_find(b, "ZH");
    ALWAYS_ASSERT(tagAI);
    const char* aiStr = variant::bam1_aux_to_string(tagAI);
    ALWAYS_ASSERT(aiStr);
    ALWAYS_ASSERT(*aiStr == 'A');
    // strtol stops at the first non-digit, so "A1200_1500" gives 1200 here and 1500 below; without
    // a '_' the end is 0.
    if (!end)
        return (int32_t)std::strtol(aiStr + 1, nullptr, 10);
    const char* us = std::strchr(aiStr, '_');
    return us ? (int32_t)std::strtol(us + 1, nullptr, 10) : 0;
}

// "Failed to <what> <path>: <why>", as the driver prints it.
RuntimeError failure(const char* what, const std::string& path, const char* why)
{
    return RuntimeError(formatError("Failed to %s %s: %s\n", what, redactSecrets(path).c_str(), why));
}

}  // namespace

bool hapRecordLess(const variant::bam1_t* a, const variant::bam1_t* b)
{
    const variant::bam1_core_t &x = a->core, &y = b->core;
    if (x.tid != y.tid)
        return x.tid < y.tid;
    if (x.pos != y.pos)
        return x.pos < y.pos;
    // 0x10 is the reverse-strand flag: at one position forward records come first.
    bool rx = x.flag & 0x10, ry = y.flag & 0x10;
    if (rx != ry)
        return !rx;
    int c = std::strcmp(variant::bam1_qname(a), variant::bam1_qname(b));
    if (c != 0)
        return c < 0;
    if (x.flag != y.flag)
        return x.flag < y.flag;
    if (x.qual != y.qual)
        return x.qual < y.qual;
    if (x.mtid != y.mtid)
        return x.mtid < y.mtid;
    if (x.mpos != y.mpos)
        return x.mpos < y.mpos;
    if (x.isize != y.isize)
        return x.isize < y.isize;
    // The rest of the record, so that the order of records equal so far (the
    // haplotypes of one region) does not depend on when they were buffered.
    if (a->data_len != b->data_len)
        return a->data_len < b->data_len;
    return std::memcmp(a->data, b->data, (size_t)a->data_len) < 0;
}

HapBamWriter::HapBamWriter(const ReadFileHeader* merged, BamHeaderEdit& edit, const WriterOptions& o) : options(o)
{
    if (merged)
        edit.rgLines = merged->rgLines;
    header = edit.build();
}

// A stage borrows the header pointer, so the writer it was made from must outlive it.
HapBamWriter::HapBamWriter(const HapBamWriter& stage) : header(stage.header), options(stage.options), isPart(true) {}

HapBamWriter::~HapBamWriter()
{
    // Records still buffered here are dropped, not written; only close() flushes them all.
    for (variant::bam1_t* b : buffer)
        variant::bam1_destroy(b);
    buffer.clear();
    delete writer;
    if (!isPart && header) {
        variant::bam_header_release(header);
        std::free(header);
    }
}

void HapBamWriter::open(const std::string& path)
{
    delete writer;
    writer = nullptr;
    auto w = std::make_unique<BamWriter>(path, options);
    w->open(path.c_str(), header, 1, isPart ? 0 : 1);
    writer = w.release();
    // No record has contig -2 (unmapped ones have -1), so the first merged record always resets
    // the per-contig state.
    currentContig = -2;
}

// Takes ownership of the record.
void HapBamWriter::add(variant::bam1_t* record)
{
    buffer.push_back(record);
    std::push_heap(buffer.begin(), buffer.end(), heapAfter);
}

void HapBamWriter::writeOne(variant::bam1_t* record)
{
    if (writer->write(record) < 0)
        throw failure("write to", writer->path, writer->errorText());
}

void HapBamWriter::flushBefore(int32_t position)
{
    // Only positions are compared, though the heap orders by contig first, so the buffer must hold
    // a single contig when a finite position is passed.
    while (!buffer.empty() && buffer.front()->core.pos < position) {
        std::pop_heap(buffer.begin(), buffer.end(), heapAfter);
        // Owned from here on, so the record is freed even when writing throws.
        std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)> b(buffer.back(), variant::bam1_destroy);
        buffer.pop_back();
        writeOne(b.get());
    }
}

void HapBamWriter::close()
{
    ALWAYS_ASSERT(writer != nullptr);
    flushBefore(INT_MAX);
    if (writer->doneBam() < 0)
        throw failure("write to", writer->path, writer->errorText());
    delete writer;
    writer = nullptr;
}

void HapBamWriter::merge(const std::string& partPath, int32_t limit)
{
    ALWAYS_ASSERT(writer != nullptr);
    BAMImpl part(partPath);
    try {
        part.open("r");
    } catch (const Exception&) {
        throw failure("read", partPath, std::strerror(errno));
    }
    if (part.readHeader() < 0)
        throw failure("read", partPath, part.strerror());
    std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)> b(variant::bam1_init(), variant::bam1_destroy);
    bool accepted = false;
    int r;
    for (;;) {
        variant::bam1_t* raw = b.get();
        r = part.bam_read1(raw);
        if (r <= 0)
            break;
        const int32_t tid = raw->core.tid, pos = raw->core.pos;
        if (tid != currentContig) {
            // Positions start over on a new contig, so the old contig's records must leave first.
            flushBefore(INT_MAX);
            currentContig = tid;
            maxBufferedPos = 0;
            lastRegionEnd = 0;
        }
        if (!accepted) {
            // Only leading records are tested: after a region ending at 1300, "A1200_1500" is
            // skipped, and from the first start of 1300 or more everything is kept.
            if (regionNumber(raw, false) < lastRegionEnd)
                continue;
            accepted = true;
        }
        // The last record read supplies the region end for the next part.
        lastRegionEnd = regionNumber(raw, true);
        // With limit 1000, records at 1010 and 1005 are buffered. If the next part brings 1008, it
        // is not past 1010 and joins them; 1020 is, so the three are flushed in order and 1020 is
        // written directly.
        if (pos >= limit || pos <= maxBufferedPos) {
            if (pos >= limit)
                maxBufferedPos = std::max(maxBufferedPos, pos);
            add(b.release());
            b.reset(variant::bam1_init());
            if (!b)
                throw failure("read", partPath, std::strerror(ENOMEM));
            continue;
        }
        flushBefore(INT_MAX);
        writeOne(raw);
    }
    if (r < 0)
        throw failure("read", partPath, part.strerror());
    (void)part.close();
    // Reached only after a complete read; a failed merge leaves the part on disk.
    unlink(partPath.c_str());
    flushBefore(limit);
}

void HapBamWriter::compressOn(thread_coop* pool)
{
    // The pool goes to the current writer only, so a later open() needs this call again.
    ALWAYS_ASSERT(writer != nullptr);
    writer->setThreadCoop(pool);
}
