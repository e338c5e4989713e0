/*
 * Splits multi-sample VCF records into a sites file and one genotype file per sample group, tied
 * together by a shared RECID number. open assigns sample columns to groups in smgrps, and both
 * writeHeader and splitRecord follow that table, so it must come before them. Records arrive
 * through copy, from a part, or through writeBlockRecord; both bring the group writers to the
 * contig and pass text lines to splitRecord, which writes and indexes them in every output.
 * finishSplit then turns failures of any output into one exception.
 */
#include "readdata/vcf/VCFSplitWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter_internal.h"
#include "readdata/vcf/VariantContext.h"

namespace {

bool put(IOHandle* out, const char* text, size_t n) { return out->write(text, n) == (ssize_t)n; }
bool put(IOHandle* out, const std::string& text) { return put(out, text.data(), text.size()); }

// Brings a group writer to the contig: its current contig index is finished
// (kept when it has entries) and a new one starts at its output's position.
void toContig(VCFWriter* w, const std::string& name)
{
    // Records of one contig arrive in several calls, and they have to share one contig index.
    if (w->cur && w->cur->name == name)
        return;
    // This must precede startContig, which deletes the current contig index and would lose its
    // entries.
    w->finishContig();
    w->startContig(name.c_str());
}

} // namespace

VCFSplitWriter::VCFSplitWriter(const std::string& t) : GVCFWriter(t) {}

VCFSplitWriter::~VCFSplitWriter()
{
    // Only writers that close did not take over are left here; destroying an unclosed one discards
    // its pending output.
    for (VCFWriter* w : groupWriters)
        delete w;
}

void VCFSplitWriter::open(const std::string& p, const std::map<std::string, std::vector<int32_t>>& groups)
{
    VCFWriter::open(p);
    for (const auto& [name, columns] : groups) {
        int32_t number = (int32_t)groupWriters.size();
        // The writer is in the list before it is opened, so the destructor frees it if open
        // throws.
        groupWriters.push_back(new VCFWriter(tag));
        groupNames.push_back(name);
        groupWriters.back()->open(name);
        int32_t highest = -1;
        for (int32_t column : columns) {
            if (column < 0)
                throw InvalidArgument(formatError("%s: invalid sample column %d in group %s\n", tag.c_str(), column,
                                                  name.c_str()));
            // Columns that no group names stay at -1 and go into no genotype file.
            if ((size_t)column >= smgrps.size())
                smgrps.resize((size_t)column + 1, -1);
            // Groups come from a user's file: a sample in two groups is bad input.
            if (smgrps[column] != -1)
                throw InvalidArgument(formatError("%s: sample column %d is listed in more than one group\n",
                                                  tag.c_str(), column));
            // The value is the group's index in groupWriters, and the group's highest column also
            // carries kLastOfGroup. Groups {0, 2} and {1} give 0, 1 + 2^30 and 0 + 2^30, so
            // readers mask the flag off.
            smgrps[column] = number;
            highest = std::max(highest, column);
        }
        if (highest >= 0)
            smgrps[highest] |= kLastOfGroup;
    }
    recordNumber = 0;
}

void VCFSplitWriter::writeHeader(const VCFHeader& header)
{
    VCFHeader sites = header;
    // Without samples the column line ends at INFO, which fits the eight columns of a sites
    // record.
    sites.samples.clear();
    VCFWriter::writeHeader(sites);
    for (size_t g = 0; g < groupWriters.size(); ++g) {
        VCFHeader mine = header;
        mine.samples.clear();
        // Names are taken in the header's column order, not in the order the group listed them.
        // splitRecord appends genotypes in the same order, which keeps each name above its own
        // column.
        for (size_t i = 0; i < header.samples.size() && i < smgrps.size(); ++i)
            if (smgrps[i] >= 0 && (smgrps[i] & ~kLastOfGroup) == (int32_t)g)
                mine.addSample(header.samples[i]);
        groupWriters[g]->writeHeader(mine);
    }
}

void VCFSplitWriter::setAsync(thread_coop* pool)
{
    // Each writer has its own output and its own queue of index entries, so each one is switched
    // separately.
    for (VCFWriter* w : groupWriters)
        w->setAsync(pool);
    VCFWriter::setAsync(pool);
}

bool VCFSplitWriter::splitRecord(const std::string& line, const std::string& contig)
{
    std::vector<std::string> groupLines(groupWriters.size());
    std::string sites;
    // Columns: CHROM POS ID REF ALT QUAL FILTER INFO FORMAT samples...
    std::vector<const char*> cols;
    // The pointers in cols refer into line and are not null-terminated, so each is usable only
    // with its length.
    std::vector<size_t> lens;
    for (size_t from = 0;;) {
        size_t tab = line.find('\t', from);
        cols.push_back(line.data() + from);
        lens.push_back((tab == std::string::npos ? line.size() : tab) - from);
        if (tab == std::string::npos)
            break;
        from = tab + 1;
    }
    // The index entries below go to the current contig, so a record of another one must not get
    // through.
    ALWAYS_ASSERT(std::string(cols[0], lens[0]) == contig);
    // Ten digits are enough for 4294967295, and the limit keeps the sum below from overflowing 64
    // bits.
    bool posOk = cols.size() > 1 && lens[1] > 0 && lens[1] <= 10;
    uint64_t pos = 0;
    for (size_t i = 0; posOk && i < lens[1]; ++i) {
        if (cols[1][i] < '0' || cols[1][i] > '9')
            posOk = false;
        else
            pos = pos * 10 + (uint64_t)(cols[1][i] - '0');
    }
    // POS is 1-based, so 0 is refused before pos - 1 could wrap. Nothing has been written at this
    // point, so a refused record leaves no trace in the outputs.
    if (!posOk || pos == 0 || pos > 0xffffffffull || cols.size() < 3) {
        if (cols.size() < 2)
            fprintf(stderr, lookupErrorFormat("%s: corrupted temp file, no POS column at record %d\n"),
                    tag.c_str(), recordNumber);
        else
            fprintf(stderr, lookupErrorFormat("%s: corrupted temp file, invalid POS column at record %d\n"),
                    tag.c_str(), recordNumber);
        return false;
    }
    auto col = [&](size_t i) { return i < cols.size() ? std::string(cols[i], lens[i]) : std::string("."); };
    std::string info = col(7);
    std::string recid = "RECID=" + std::to_string(recordNumber);
    sites.clear();
    for (size_t i = 0; i < 7; ++i) {
        sites += col(i);
        sites += '\t';
    }
    sites += recid;
    // A "." stands for an empty INFO and is replaced: with record 5, "." becomes "RECID=5" and
    // "DP=9" becomes "RECID=5;DP=9".
    if (info != ".") {
        sites += ';';
        sites += info;
    }
    sites += '\n';
    // The index takes a 0-based start and an exclusive end: POS 100 with REF "ACG" covers 99 to
    // 102. An END item replaces this end unchanged, since a 1-based last position equals a 0-based
    // exclusive end.
    uint32_t end = (uint32_t)(pos - 1) + (uint32_t)col(3).size();
    // Moving from item to item matches "END=" only at an item's start, so "CIEND=" is not taken
    // for it. A value that is not a number in range leaves the end from REF in place.
    for (size_t at = 0; at < info.size();) {
        size_t semi = info.find(';', at);
        if (info.compare(at, 4, "END=") == 0) {
            // The library rule keeps the leading blanks this field always took.
            const std::string_view value =
                std::string_view(info).substr(at + 4, semi == std::string::npos ? semi : semi - at - 4);
            int64_t v = 0;
            if (readWholeInteger(value, 0, UINT32_MAX, v, NumberRule::kLibrary) == NumberText::kInRange) {
                end = (uint32_t)v;
                break;
            }
        }
        if (semi == std::string::npos)
            break;
        at = semi + 1;
    }
    std::string lead = col(0) + "\t" + col(1) + "\t.\t.\t.\t.\t.\t" + recid;
    for (size_t g = 0; g < groupWriters.size(); ++g)
        groupLines[g] = lead + "\t" + col(8);
    // Nine fixed columns come first, so column 9 is sample 0 in smgrps.
    for (size_t s = 9; s < cols.size(); ++s) {
        size_t i = s - 9;
        if (i >= smgrps.size() || smgrps[i] < 0)
            continue;
        std::string& g = groupLines[smgrps[i] & ~kLastOfGroup];
        g += '\t';
        g.append(cols[s], lens[s]);
    }
    put(out, sites);
    // The entry records the output's current position as the record's end, so it has to be added
    // after the write and before the next record.
    indexCache.add((uint32_t)(pos - 1), end);
    for (size_t g = 0; g < groupWriters.size(); ++g) {
        groupLines[g] += '\n';
        put(groupWriters[g]->out, groupLines[g]);
        groupWriters[g]->indexCache.add((uint32_t)(pos - 1), end);
    }
    // Counted once per record, after all files have it, so the same RECID marks the same record
    // everywhere.
    ++recordNumber;
    return true;
}

void VCFSplitWriter::copy(IOHandle* part, GenomeIndex::ContigIndex* ci)
{
    // VCFWriter::merge brings this writer to the contig before it calls copy; the group writers
    // follow here.
    ALWAYS_ASSERT(cur && cur->name == ci->name);
    for (VCFWriter* w : groupWriters)
        toContig(w, ci->name);
    bool failed = false;
    bool unfinished = false;
    std::string line;
    if (part->seek(ci->startOffset, SEEK_SET) < 0) {
        unfinished = true;
    } else {
        for (;;) {
            // The offset is taken before each line because ci's data ends at lastOffset, while the
            // part may go on.
            int64_t at = part->seek(0, SEEK_CUR);
            if (at < 0) {
                unfinished = true;
                break;
            }
            if (at >= ci->lastOffset)
                break;
            int rc = readTextLine(part, line);
            if (rc <= 0 || line.back() != '\n') {
                // Data that ends before lastOffset, or a line without its newline, means that the
                // part is cut short.
                unfinished = rc != 0 || !line.empty() || at < ci->lastOffset;
                break;
            }
            line.pop_back();
            if (line[0] == '#') {
                // Lines starting with '#' go to the sites file alone; they get no RECID and no
                // index entry.
                if (!put(out, line) || !put(out, "\n", 1))
                    failed = true;
                continue;
            }
            if (!splitRecord(line, ci->name)) {
                failed = true;
                break;
            }
        }
    }
    if (unfinished) {
        fprintf(stderr, lookupErrorFormat("%s: Failed to read from temp file, %s\n"), tag.c_str(),
                part->error() ? part->strerror() : "truncated");
        failed = true;
    }
    // Reached after read failures too, so write errors are still reported before the throw.
    finishSplit(failed);
}

void VCFSplitWriter::finishSplit(bool failed)
{
    // All outputs are looked at before anything is thrown, so one failed file does not hide
    // another.
    for (size_t g = 0; g < groupWriters.size(); ++g)
        if (groupWriters[g]->out->error()) {
            fprintf(stderr, lookupErrorFormat("%s: Failed to write to file %s, %s\n"), tag.c_str(),
                    groupNames[g].c_str(), groupWriters[g]->out->strerror());
            failed = true;
        }
    if (out->error()) {
        fprintf(stderr, lookupErrorFormat("%s: Failed to write to file %s, %s\n"), tag.c_str(), redactSecrets(path).c_str(),
                out->strerror());
        failed = true;
    }
    if (failed)
        throw RuntimeError(formatError("%s: Error splitting output", tag.c_str()));
}

void VCFSplitWriter::writeBlockRecord(const VariantContext& vc, const std::vector<std::string>& samples)
{
    // The record is rendered to memory first, so it takes the same text path as a record copied
    // from a part.
    MallocIOHandle text;
    vc.write(&text, samples);
    std::string line(text.bytes().begin(), text.bytes().end());
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    for (VCFWriter* w : groupWriters)
        toContig(w, contig_);
    finishSplit(!splitRecord(line, contig_));
}

void VCFSplitWriter::close()
{
    VCFWriter::close();
    std::vector<VCFWriter*> writers;
    // From here the local list owns the writers, and the destructor cannot delete them a second
    // time.
    writers.swap(groupWriters);
    groupNames.clear();
    for (VCFWriter* w : writers) {
        try {
            w->close();
        } catch (...) {
            // The writers not yet closed are destroyed too, which drops their unfinished outputs;
            // files closed before the failure stay.
            for (VCFWriter* left : writers)
                delete left;
            throw;
        }
    }
    for (VCFWriter* w : writers)
        delete w;
}
