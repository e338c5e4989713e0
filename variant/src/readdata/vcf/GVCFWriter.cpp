/*
 * Appends shard outputs in order and mends the reference blocks at their edges. One block,
 * pending, is held back between shards: it is checked against the next part's leading records,
 * joined to the part's head and then to its tail, and what is settled is written before the part's
 * records are copied. Merging a whole file takes the same path, with heads and tails read from the
 * "#FGQB" records beside each contig's indexed range. A contig's last block has to be written
 * before the contig name and index entry change.
 */
#include "readdata/vcf/GVCFWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFWriter_internal.h"
#include "readdata/vcf/VariantContext.h"

namespace {

// The internal sample name of block records; the written column is unnamed.
const std::vector<std::string> kSamples = {"samples"};

// Empties a block and puts it at pos (an empty tail at the highest position
// lets the pending block be written; one at 0 keeps it open).
void emptyAt(GQBlock& b, uint32_t pos)
{
    // clear sets start itself, so the new position is assigned after it.
    b.clear();
    b.start = b.end = pos;
}

// The END value of an INFO text, when an entry starts with "END="; -1 when
// that value is not a whole number.
bool infoEnd(const std::string& info, long& end)
{
    // at stands at the start of an entry, so the end of a longer key, as in CIEND=5, is not
    // matched.
    for (size_t at = 0; at < info.size();) {
        if (info.compare(at, 4, "END=") == 0) {
            const size_t from = at + 4, semi = info.find(';', from);
            const std::string_view value =
                std::string_view(info).substr(from, semi == std::string::npos ? semi : semi - from);
            int64_t v = 0;
            // Requiring a digit first refuses a sign. The -1 then fails overlapScan's test that
            // END lies after POS.
            const bool digits = !value.empty() && value[0] >= '0' && value[0] <= '9';
            end = digits && readWholeInteger(value, 0, LONG_MAX, v) == NumberText::kInRange ? (long)v : -1;
            return true;
        }
        size_t semi = info.find(';', at);
        if (semi == std::string::npos)
            break;
        at = semi + 1;
    }
    return false;
}

} // namespace

GVCFWriter::GVCFWriter(const std::string& t) : VCFWriter(t) { emptyAt(pending, 0); }

GVCFWriter::~GVCFWriter() = default;

VCFWriter* GVCFWriter::newResult() { return initPart(new GVCFWriter(tag)); }

// In the non-zero modes an empty block is written too, so that a merge of this file finds a record
// for the contig at that edge.
void GVCFWriter::writeBlock(GQBlock& block, int mode)
{
    if (mode == 0) {
        if (!block.empty()) {
            VariantContext vc;
            vc.setRefBlock(block, contig_, kSamples[0]);
            writeBlockRecord(vc, kSamples);
        }
    } else {
        if (!block.write(out, contig_))
            writeFailed();
        if (mode < 0)
            cur->setOffset(tell());
    }
    block.clear();
}

void GVCFWriter::writeBlockRecord(const VariantContext& vc, const std::vector<std::string>& samples)
{
    vc.write(out, samples);
    if (out->error())
        writeFailed();
    // The index gets the 0-based, half-open span that setRefBlock stored.
    indexCache.add((uint32_t)vc.POS, (uint32_t)vc.end);
}

void GVCFWriter::stitch(GQBlock& a, GQBlock& b, const std::string& file)
{
    // Blocks read from user files may disagree in their PL counts.
    if (!mergeGQBlock(a, b))
        throw RuntimeError(formatError("%s: Invalid FGQB line format in file %s\n", tag.c_str(), file.c_str()));
}

// Suppose pending is [100, 150), the head is [150, 180) in the same band, the tail is [300, 350)
// and the part has records. The first stitch leaves [100, 180) open and nothing to write. The
// second finds the gap before 300, so [100, 180) is written, the records are copied and [300, 350)
// becomes pending.
void GVCFWriter::merge(VCFWriter::Result* r, IOHandle* part)
{
    Result* g = dynamic_cast<Result*>(r);
    GenomeIndex::ContigIndex* ci = g ? g->ci : nullptr;
    if (!ci) {
        // Without param.exact the last block becomes a plain record while its contig is still
        // current. With it, the block follows finishContig as an "#FGQB" record, outside the
        // indexed range.
        if (!param.exact)
            writeBlock(pending, 0);
        bool handed = finishContig();
        if (param.exact && handed)
            writeBlock(pending, 1);
        emptyAt(pending, 0);
        return;
    }
    if (!cur || cur->name != ci->name) {
        // writeBlock uses contig_, which still names the old contig here, so this call comes
        // before the switch.
        writeBlock(pending, 0);
        finishContig();
        contig_ = ci->name;
        cur = index->newContigIndex(ci->name.c_str());
        cur->setOffset(tell());
        firstBlock = param.exact;
        emptyAt(pending, 0);
    } else if (pending.empty() && pending.start == 0xffffffffu) {
        // The previous file's tail block was not found (a merged output has
        // none): nothing of it is pending, and it covers none of this part.
        emptyAt(pending, 0);
    }
    // A head that reaches no further than pending leaves open whether the part's first records
    // overlap pending as well, so they are examined before the join.
    if (ci->recordCount > 0 && (g->head.end <= pending.start || g->head.end <= pending.end))
        overlapScan(*g, part);
    // Blocks joined here come from the file being merged, else from the engines.
    const std::string& source = mergingFile_.empty() ? path : mergingFile_;
    // Afterwards pending holds what is finished and g->head what is still open; the swap below
    // makes the open block pending again.
    stitch(pending, g->head, source);
    if (!pending.empty()) {
        writeBlock(pending, firstBlock ? -1 : 0);
        firstBlock = false;
    }
    swap(pending, g->head);
    stitch(pending, g->tail, source);
    if (!pending.empty()) {
        writeBlock(pending, firstBlock ? -1 : 0);
        firstBlock = false;
        // The finished block lies before the part's records and has to precede them in the output.
        if (ci->recordCount > 0)
            copy(part, ci);
    } else if (ci->recordCount > 0) {
        // Records are about to follow with no block before them, so an empty lead record marks the
        // contig's left edge.
        if (firstBlock) {
            writeBlock(pending, -1);
            firstBlock = false;
        }
        copy(part, ci);
    }
    swap(pending, g->tail);
}

// Compares the part's first records with pending, [S, E), until one settles the border. Records
// used up are counted in n and cut from the part by trimFront. A block left in r.head is joined to
// pending by the caller's stitch.
void GVCFWriter::overlapScan(Result& r, IOHandle* part)
{
    GenomeIndex::ContigIndex* ci = r.ci;
    const uint32_t S = pending.start;
    uint32_t E = pending.end;
    r.head.clear();
    auto readFailed = [&] {
        throw RuntimeError(formatError("%s: Failed to read from temp file, %s\n", tag.c_str(), part->strerror()));
    };
    auto badBlock = [&] {
        throw RuntimeError(formatError("%s: Invalid FGQB line format in file %s\n", tag.c_str(), path.c_str()));
    };
    if (part->seek(ci->startOffset, SEEK_SET) < 0)
        readFailed();
    int64_t at = ci->startOffset;
    int64_t n = 0;
    std::string line;
    std::vector<std::string> f;
    for (;;) {
        // Start of the line about to be read; if that record is not used up, the rest of the part
        // begins here.
        at = part->seek(0, SEEK_CUR);
        if (at < 0)
            readFailed();
        if (at >= ci->lastOffset)
            break;
        int rc = readTextLine(part, line);
        if (rc < 0)
            readFailed();
        if (rc == 0)
            break;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        f.clear();
        for (size_t from = 0;;) {
            size_t tab = line.find('\t', from);
            f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (f.size() < 4)
            continue;
        if (f[0] != ci->name)
            break;
        uint32_t p = (uint32_t)(strtoul(f[1].c_str(), nullptr, 10) - 1);
        long endValue = 0;
        bool block = f.size() > 7 && infoEnd(f[7], endValue);
        // The sites of a block become per-site lists here: its END must lie
        // after POS, within the contigs the header declares and in memory.
        if (block && (f.size() < 10 || endValue <= (long)p || endValue > (long)siteLimit() ||
                      endValue - (long)p > (long)blockLengthLimit()))
            badBlock();
        // A plain record spans its REF text: POS 101 with four bases covers [100, 104).
        uint32_t e = block ? (uint32_t)endValue : p + (uint32_t)f[3].size();
        bool consumed = true, goOn = true;
        if (p < S && e <= E) {
            // a: the pending block already covers it
        } else if (p < S && block && S < E) {
            // b: the record's sites from E on extend the pending block
            GQBlock more;
            // With pending at [100, 150) and a block record over [90, 170), the 20 sites of [150,
            // 170) are added.
            more.start = E;
            more.end = e;
            if (!parseGQBlock(more, f[8].c_str(), f[9].c_str()))
                badBlock();
            pending.bases.insert(pending.bases.end(), more.bases.begin(), more.bases.end());
            pending.GQs.insert(pending.GQs.end(), more.GQs.begin(), more.GQs.end());
            pending.DPs.insert(pending.DPs.end(), more.DPs.begin(), more.DPs.end());
            pending.end = E = e;
        } else if (p < S && block) {
            // c
            r.head.start = S;
            // pending is empty in this case, so the record's sites from S on become the head.
            r.head.end = e;
            if (!parseGQBlock(r.head, f[8].c_str(), f[9].c_str()))
                badBlock();
            goOn = false;
        } else if (p < S && S < E) {
            // d: a variant reaching past the pending block stretches it
            size_t sites = e - S;
            pending.end = E = e;
            // Added sites get '.' and repeat the last GQ and DP. A deletion over [98, 158)
            // lengthens [100, 150) by 8 such sites.
            pending.bases.resize(sites, '.');
            pending.GQs.resize(sites, pending.GQs.empty() ? 0 : pending.GQs.back());
            pending.DPs.resize(sites, pending.DPs.empty() ? 0 : pending.DPs.back());
        } else if (p < S) {
            // e
        } else if (p < E) {
            // f: a record inside the pending block cuts it
            size_t sites = p - S;
            // A record at 120 cuts [100, 150) to its first 20 sites and stays in the part to be
            // copied.
            pending.end = p;
            pending.bases.resize(sites);
            pending.GQs.resize(sites);
            pending.DPs.resize(sites);
            consumed = goOn = false;
        } else if (!block || S == E) {
            // g
            consumed = goOn = false;
        } else {
            // h
            r.head.start = S;
            // Starting the head at S makes [S, E) an overlap for stitch, which leaves those
            // entries of the head out whether it joins or cuts.
            r.head.end = e;
            if (!parseGQBlock(r.head, f[8].c_str(), f[9].c_str()))
                badBlock();
            if (!pending.bases.empty() && !r.head.bases.empty())
                r.head.bases[0] = pending.bases[0];
            goOn = false;
        }
        if (!consumed)
            break;
        ++n;
        if (!goOn) {
            at = part->seek(0, SEEK_CUR);
            if (at < 0)
                readFailed();
            break;
        }
    }
    if (n > 0)
        ci->trimFront(n, at);
}

void GVCFWriter::merge(const std::string& file)
{
    VCFMergeInput input;
    if (!beginMerge(file, true, input))
        return;
    IOHandle* in = input.in.get();
    auto invalid = [&] {
        throw RuntimeError(formatError("%s: Invalid FGQB line format in file %s\n", tag.c_str(), file.c_str()));
    };
    char name[1024];
    GQBlock lead;
    // With no "#FGQB" record after the header, read still succeeds but leaves name empty, and the
    // contigs below go on without a lead.
    if (in->seek(input.headerEnd, SEEK_SET) < 0 || !lead.read(in, name, sizeof name, siteLimit(), blockLengthLimit()))
        invalid();
    std::string leadName = name;

    int64_t previousEnd = -1;
    forEachContigIndex(*input.loaded, [&](GenomeIndex::ContigIndex* ci) {
        clipToRecords(in, ci, file);
        Result r;
        emptyAt(r.head, 0);
        if (leadName == ci->name) {
            swap(r.head, lead);
            leadName.clear();
        } else if (!leadName.empty()) {
            // A contig with data begins with its own lead record.
            if (ci->recordCount > 0)
                invalid();
            return;
        }
        // A loaded tabix contig without chunks has no offsets at all.
        bool rangeEmpty = ci->startOffset >= ci->lastOffset;
        if (ci->recordCount == 0 && (rangeEmpty || ci->lastOffset == previousEnd)) {
            // This contig has neither records nor an output range of its own, so the empty tail at
            // 0 keeps the open block open.
            emptyAt(r.tail, 0);
        } else {
            if (in->seek(ci->lastOffset, SEEK_SET) < 0 || !r.tail.read(in, name, sizeof name, siteLimit(), blockLengthLimit()))
                invalid();
            // The record behind the range is not this contig's tail. If it names another contig,
            // it is kept as the lead for that contig's turn.
            if (name[0] == 0 || ci->name != name) {
                if (name[0] != 0) {
                    swap(lead, r.tail);
                    leadName = name;
                }
                emptyAt(r.tail, 0xffffffffu);
            }
        }
        previousEnd = ci->lastOffset;
        // A contig already in the output can be continued only while it is the current one. The
        // pointer serves just for that comparison, so it is given back at once.
        if (GenomeIndex::ContigIndex* done = index->getContigIndex(ci->name.c_str())) {
            index->releaseContigIndex(done);
            if (done != cur)
                throw RuntimeError(formatError("%s: Input file %s out of order\n", tag.c_str(), file.c_str()));
        }
        r.ci = ci;
        mergingFile_ = file;
        try {
            merge(&r, in);
        } catch (...) {
            // Reset on both ways out, so r is not destroyed while it still points at ci.
            r.ci = nullptr;
            mergingFile_.clear();
            throw;
        }
        r.ci = nullptr;
        mergingFile_.clear();
    });
}
