/*
 * Merges sorted VCF ranges into one indexed output in two levels. Each range gets a cursor; the
 * cursors are split into groups that merge on reader threads, and a heap in mergeVcfFiles picks
 * the next record among the groups. That record's line is written and its span indexed, and a
 * change of contig closes the index of the previous one. Only the current record of each stream is
 * compared, so every range must already be sorted.
 */
#include "readdata/vcf/VcfMerge.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "readdata/vcf/VcfSort_internal.h"

namespace {

bool skipWrite()
{
    // The variable only has to exist: even an empty value or "0" turns writing off.
    static const bool skip = std::getenv("VcfMergeSkipWrite") != nullptr;
    return skip;
}

// The finished contig of the writer goes to its index.
void endContig(VCFWriter& writer)
{
    VCFWriter::Result r;
    writer.endContig(&r);
    if (r.ci) {
        // The contig index is handed over here and the pointer cleared, so r no longer refers to
        // it.
        writer.index->addContigIndex(r.ci);
        r.ci = nullptr;
    }
}

// The index entry of a record: its REF span, at least one base (the indexes
// refuse empty ranges) and never before position 0.
void addIndexEntry(VCFWriter& writer, const VcfLineRecord& r)
{
    // r.pos is 1-based: pos 100 with refLength 3 becomes [99, 102). A pos of 0 would start at -1
    // and is moved to [0, 1).
    int64_t start = std::max<int64_t>((int64_t)r.pos - 1, 0);
    int64_t end = std::clamp<int64_t>((int64_t)r.pos - 1 + r.refLength, start + 1, 0xffffffffll);
    writer.indexCache.add((uint32_t)std::min<int64_t>(start, 0xfffffffell), (uint32_t)end);
}

// Group streams over consecutive cursors, each started on its reader thread.
std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>>
startGroups(const std::vector<std::unique_ptr<VcfHandle>>& cursors, int threads)
{
    std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>> started;
    for (const auto& [lo, hi] : vcfMergeGroups(cursors.size(), threads)) {
        auto source = std::make_unique<AggregateVcfRecordStream>();
        for (size_t i = lo; i < hi; ++i) {
            auto state = std::make_shared<VcfHandle::FetchState>(cursors[i].get());
            // A range without records is left out of its group.
            if (state->fill())
                source->add(std::move(state));
        }
        started.push_back(std::make_unique<AsyncAggregateVcfRecordStream>(std::move(source)));
    }
    return started;
}

void writeRecord(VCFWriter& writer, const VcfLineRecord& r)
{
    // A short write counts as a failure, and the index entry is added only once the whole line has
    // been accepted.
    if (writer.out->write(r.line, (size_t)r.length) != (ssize_t)r.length)
        throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", writer.tag.c_str(),
                                       writer.path.c_str(), writer.out->strerror()));
    addIndexEntry(writer, r);
}

} // namespace

std::vector<std::pair<size_t, size_t>> vcfMergeGroups(size_t n, int threads)
{
    size_t groups = (size_t)std::max(threads / 2, 1);
    // Rounds up so that the groups cover every item: 10 items and 8 threads make 4 groups of up to
    // 3, namely (0, 3), (3, 6), (6, 9) and (9, 10). Rounding can leave fewer groups, as 5 items
    // then fill only three, and no items give none.
    size_t per = n == 0 ? 1 : (n - 1) / groups + 1;
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t g = 0; g < groups && g * per < n; ++g)
        out.emplace_back(g * per, std::min((g + 1) * per, n));
    return out;
}

void readVcfHeader(const std::string& path, VCFHeader& header)
{
    std::unique_ptr<IOHandle> in(IOHandle::createGz(path.c_str(), "r"));
    if (!in)
        throw RuntimeError(formatError("Failed to open file %s: %s", path.c_str(), strerror(errno)));
    (void)header.read(in.get());
    // The result of the read is dropped above, so a failure is taken from the handle's error
    // state.
    if (in->error())
        throw RuntimeError(formatError("Failed to read file %s: %s", path.c_str(), in->strerror()));
}

void mergeVcfFiles(const std::string& tag, const std::vector<Contig>& contigs, const VcfRangeMap& inputs,
                   const std::string& output, const VCFHeader* header, int threads, thread_coop* pool)
{
    // Declared so that streams go first, then the writer, then the cursors
    // before the handles they were cloned from.
    auto index = std::make_shared<const VcfContigIndex>(contigs);
    std::vector<std::unique_ptr<VcfHandle>> handles;
    std::vector<std::unique_ptr<VcfHandle>> cursors;
    for (const auto& [path, ranges] : inputs) {
        handles.push_back(std::make_unique<VcfHandle>(tag, contigs, path, index));
        for (const auto& [begin, end] : ranges) {
            // Each range gets its own clone, so ranges of one file can be read at different
            // positions at the same time.
            cursors.push_back(handles.back()->clone());
            cursors.back()->setRange(begin, end);
        }
    }

    VCFWriter writer(tag);
    writer.open(output);
    if (pool)
        writer.setAsync(pool);
    writer.index->setContigs(contigs);
    if (header) {
        writer.writeHeader(*header);
    } else if (!inputs.empty()) {
        // Without a given header, the one of the first input is used; with no inputs either, no
        // header is written.
        VCFHeader first;
        readVcfHeader(inputs.begin()->first, first);
        writer.writeHeader(first);
    }

    std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>> groups = startGroups(cursors, threads);
    std::vector<VcfRecordStream::iterator> heap;
    for (auto& g : groups) {
        auto state = std::make_shared<VcfRecordStream::FetchState>(g.get());
        // Fetching loads the first record. Groups without one stay out of the heap, so the loop
        // can read current from its front unchecked.
        if (state->fetch())
            heap.push_back(std::move(state));
    }
    vcf_record_stream_iterator_cmp after;
    // Standard heaps keep the greatest element in front, so the record due out first has to
    // compare greatest under this ordering.
    std::make_heap(heap.begin(), heap.end(), after);
    const bool write = !skipWrite();
    int32_t contig = -1;
    while (!heap.empty()) {
        const VcfLineRecord& r = *heap.front()->current;
        // Relies on the records of a contig arriving together; one that came back later would be
        // started a second time.
        if (r.contig != contig) {
            if (contig >= 0)
                endContig(writer);
            writer.startContig(contigs[(size_t)r.contig].name);
            contig = r.contig;
        }
        if (write)
            writeRecord(writer, r);
        // r refers to the front's current record, so it must not be used after this step.
        advanceHeapTop(heap, after);
    }
    // The heap's states hold plain pointers to the group streams and have to go before them.
    heap.clear();
    groups.clear();
    // No later record triggers the end of the last contig, so it is ended here; after an empty
    // merge there is none to end.
    if (contig >= 0)
        endContig(writer);
    writer.close();
}

void mergeSortedVcfs(const std::string& tag, const std::vector<Contig>& contigs, const VcfRangeMap& runs,
                     const std::string& output, const VCFHeader* header, int threads, thread_coop* pool)
{
    mergeVcfFiles(tag, contigs, runs, output, header, threads, pool);
}

void mergeVcfFileGroups(const std::string& tag, const std::vector<Contig>& contigs,
                        const std::vector<std::string>& inputs, const std::string& output, const VCFHeader* header,
                        int threads, thread_coop* pool)
{
    VcfRangeMap map;
    // Each file is one range from 0, with -1 in place of an end position. A path listed twice gets
    // two ranges, and its records are merged twice.
    for (const std::string& path : inputs)
        map[path].emplace_back(0, -1);
    mergeVcfFiles(tag, contigs, map, output, header, threads, pool);
}
