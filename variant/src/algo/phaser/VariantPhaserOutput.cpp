// The phased VCF, the extra VCF of the phased variants and the BED lines.
#include <algorithm>
#include <cstring>

#include "algo/phaser/VariantPhaser.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/vcf/VCFCache.h"

using PHASER::SNPEvent;
using PHASER::VcfSnpEvent;

namespace {

// Unphased stretches are read in pieces of this many bases, so that a whole
// contig is never held at once.
constexpr Locus kUnphasedStep = 1u << 20;

void appendColumn(std::string& line, const VcfEvent& rec, int i)
{
    line.append(rec.column(i), rec.columnLength(i));
}

} // namespace

// Writes one finished line and then enters its 0-based, half-open span in the index cache.
void VariantPhaser::writeLine(VCFWriter& w, const std::string& line, uint32_t start, uint32_t end)
{
    // A short count is treated like an error return: the run ends with an exception, and no index
    // entry is made for the line.
    if (w.out->write(line.data(), line.size()) != (ssize_t)line.size())
        throw RuntimeError(formatError("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                       redactSecrets(w.path).c_str(), w.out->strerror()));
    w.indexCache.add(start, end);
}

// Writes an input record with its FORMAT and sample columns rebuilt. An empty psIn means unphased,
// and such a record is dropped unless writeUnphased is set. Uses the members line_, keys_ and
// values_ as scratch space, so their earlier content is lost.
void VariantPhaser::writeOutEventWithPhase(VCFWriter& w, const VcfEvent& rec, const std::string& psIn,
                                           const std::vector<int>& gt, bool writeUnphased)
{
    if (psIn.empty() && !writeUnphased)
        return;
    // Positions are 0-based in memory and 1-based in VCF, so pos 99 is written as 100.
    line_ = formatText("%s\t%d\t", rec.text, (int)(rec.pos + 1));
    if (rec.count < 8) {
        // No sample column to rewrite: the columns as they stand.
        for (uint32_t i = 0; i < rec.count; ++i) {
            if (i)
                line_ += '\t';
            appendColumn(line_, rec, (int)i);
        }
        line_ += '\n';
        writeLine(w, line_, rec.pos, rec.end);
        return;
    }
    // ID to INFO are copied unchanged; columns 6 and 7 are FORMAT and the sample.
    for (int i = 0; i < 6; ++i) {
        appendColumn(line_, rec, i);
        line_ += '\t';
    }
    PHASER::splitColonFields(rec.column(6), rec.columnLength(6), keys_);
    PHASER::splitColonFields(rec.column(7), rec.columnLength(7), values_);
    int gtIndex = -1, psIndex = -1;
    for (size_t k = 0; k < keys_.size(); ++k) {
        // The first GT and the first PS count if a key is repeated.
        if (keys_[k] == "GT" && gtIndex < 0)
            gtIndex = (int)k;
        else if (keys_[k] == "PS" && psIndex < 0)
            psIndex = (int)k;
    }
    // A record without GT has no genotype to phase: written as it stands.
    const std::string& ps = gtIndex < 0 ? std::string() : psIn;
    if (!ps.empty()) {
        // Missing trailing values are filled so that PS lands in its column.
        values_.resize(std::max(values_.size(), keys_.size()), ".");
        // A record without PS gets it as the last key: GT:DP with 0/1:12 becomes GT:DP:PS with
        // 0|1:12:100 for alleles 0, 1 and ps 100.
        if (psIndex < 0) {
            keys_.emplace_back("PS");
            values_.resize(keys_.size(), ".");
            psIndex = (int)keys_.size() - 1;
        }
    }
    bool first = true;
    for (size_t k = 0; k < keys_.size(); ++k) {
        // An unphased record loses the PS it came with, here and at the same index in the values.
        // Otherwise a phase set of the input would stand among those of this run.
        if (ps.empty() && (int)k == psIndex)
            continue;
        // The separator depends on first rather than on k, because the skipped PS may be the first
        // key.
        if (!first)
            line_ += ':';
        first = false;
        line_ += keys_[k];
    }
    line_ += '\t';
    first = true;
    for (size_t k = 0; k < values_.size(); ++k) {
        if (ps.empty() && (int)k == psIndex)
            continue;
        if (!first)
            line_ += ':';
        first = false;
        if ((int)k == gtIndex && !ps.empty()) {
            for (size_t a = 0; a < gt.size(); ++a) {
                if (a)
                    line_ += '|';
                line_ += std::to_string(gt[a]);
            }
        } else if ((int)k == gtIndex) {
            // Without a phase set the input's own phasing is not passed on: 0|1 becomes 0/1.
            std::string v = values_[k];
            std::replace(v.begin(), v.end(), '|', '/');
            line_ += v;
        } else if ((int)k == psIndex) {
            line_ += ps;
        } else {
            line_ += values_[k];
        }
    }
    line_ += '\n';
    writeLine(w, line_, rec.pos, rec.end);
}

// Builds a record from the variant itself, not from an input line, so ID, QUAL, FILTER and INFO
// are written as dots.
void VariantPhaser::writeOutSnpWithPhase(VCFWriter& w, const SNPEvent& v, const std::string& ps,
                                         const std::vector<int>& gt, bool writeUnphased)
{
    if (ps.empty() && !writeUnphased)
        return;
    // An allele of -1 is missing. One missing allele takes the other's value, so 1, -1 becomes 1,
    // 1; two missing ones become 0, 0.
    int a = gt.size() > 0 ? gt[0] : -1, b = gt.size() > 1 ? gt[1] : -1;
    if (a == -1 && b == -1)
        a = b = 0;
    else if (a == -1)
        a = b;
    else if (b == -1)
        b = a;
    line_ = formatText("%s\t%d\t.\t%c\t", v.contig.c_str(), (int)(v.pos + 1), (char)v.ref);
    if (v.alts.empty())
        line_ += (char)v.ref;
    for (size_t i = 0; i < v.alts.size(); ++i) {
        if (i)
            line_ += ',';
        line_ += (char)v.alts[i];
    }
    line_ += "\t.\t.\t.\t";
    // Equal alleles have no order to state and get a slash even with a phase set: 0, 1 with ps 100
    // gives 0|1:100, while 1, 1 gives 1/1:100.
    if (!ps.empty())
        line_ += formatText("GT:PS\t%d%c%d:%s", a, a == b ? '/' : '|', b, ps.c_str());
    else
        line_ += formatText("GT\t%d/%d", a, b);
    line_ += '\n';
    writeLine(w, line_, v.pos, v.pos + 1);
}

// Finishes the running contig in both writers before starting the next, and does nothing if c is
// already current. The lines of a contig must come in one run, since coming back to it later would
// start it again.
void VariantPhaser::switchOutputContig(const char* c)
{
    if (!currentContig.empty() && currentContig == c)
        return;
    if (!currentContig.empty()) {
        (void)writer->finishContig();
        if (extWriter)
            (void)extWriter->finishContig();
    }
    writer->startContig(c);
    if (extWriter)
        extWriter->startContig(c);
    currentContig = c;
}

// Writes the records starting in begin to end without phase. It does not change unphasedRegions;
// the callers remove or shorten the entries.
void VariantPhaser::writeOutUnphasedRegion(VCFWriter* out, VCFCache* cache, const char* contig, Locus begin,
                                           Locus end)
{
    if (!contig || end <= begin)
        return;
    switchOutputContig(contig);
    cache->seekContig(contig);
    for (Locus b = begin; b < end;) {
        // Comparing end - b with the step avoids an overflow of b + kUnphasedStep near the top of
        // the range. A stretch 0-2500000 is read as 0-1048576, 1048576-2097152 and
        // 2097152-2500000.
        const Locus e = end - b > kUnphasedStep ? b + kUnphasedStep : end;
        cache->setWindow(b, e);
        records_.clear();
        cache->getEvents(b, e, records_);
        // A record that starts before b belongs to the piece holding its start; without the test a
        // record reaching over a border could be written twice.
        for (const VcfEvent* rec : records_)
            if (rec->pos >= b)
                writeOutEventWithPhase(*out, *rec, std::string(), {}, param.write_unphased);
        b = e;
    }
}

// Writes everything pending up to pb.ext_e: first the unphased records before the block, then the
// block's own stretch, and at last it shortens unphasedRegions by what is done. Blocks must
// therefore come in ascending order and on the contig of the pending regions.
void VariantPhaser::writeOutPhaseBlock(VCFWriter* out, VCFWriter* ext, VCFCache* cache, PhaseBlock& pb)
{
    while (!unphasedRegions.empty()) {
        UnphasedRegion& r = unphasedRegions.front();
        ALWAYS_ASSERT(r.contig && std::strcmp(r.contig, pb.chr) == 0);
        if (r.end <= pb.ext_s) {
            // Copied because pop_front destroys the entry that r refers to.
            const UnphasedRegion done = r;
            unphasedRegions.pop_front();
            writeOutUnphasedRegion(out, cache, done.contig, done.begin, done.end);
            continue;
        }
        if (r.begin < pb.ext_s) {
            // A region reaching into the block is split at ext_s: 0-5000 with ext_s 1200 has
            // 0-1200 written now and stays pending as 1200-5000.
            const Locus b = r.begin;
            r.begin = pb.ext_s;
            writeOutUnphasedRegion(out, cache, r.contig, b, pb.ext_s);
        }
        break;
    }
    // The phase set is the block's 1-based start, so s 99 gives 100. A block without variants has
    // an empty ps, which makes the calls below write unphased.
    const std::string ps = pb.variants.empty() ? std::string() : std::to_string(pb.s + 1);
    // The block's output stretch may reach past the end of an interval or
    // over a gap between two: only positions of merged shards not yet
    // written are written. Asked in ascending order.
    size_t pending = 0;
    // The index only moves forward, hence the ascending order. With 100-200 and 300-400 pending,
    // 150 is pending, 250 moves on to the second region and is not, and 350 is.
    auto isPending = [&](Locus pos) {
        while (pending < unphasedRegions.size() && unphasedRegions[pending].end <= pos)
            ++pending;
        return pending < unphasedRegions.size() && unphasedRegions[pending].begin <= pos;
    };
    std::vector<int> gt;
    auto haplotypeAlleles = [&](size_t j) {
        gt.clear();
        for (const auto& h : pb.haps)
            gt.push_back(h[j]);
    };
    auto extraLine = [&](size_t j) {
        const SNPEvent& v = pb.variants[j];
        if (!ext || v.pos < pb.ext_s || v.pos >= pb.ext_e)
            return;
        // A pileup candidate is no input record: the extra VCF holds the
        // input's variants only.
        if ((pb.variant_tags[j] & PHASER::TAG_P) || !(v.source & PHASER::SOURCE_VCF) || !isPending(v.pos))
            return;
        haplotypeAlleles(j);
        writeOutSnpWithPhase(*ext, v, ps, gt, false);
    };
    VcfSnpEvent rv;
    // R1: a homozygous single-base record inside the block takes its PS.
    auto ruleR1 = [&](const VcfEvent& rec) {
        // Reset for each record so that nothing of the previous one remains if the assignment
        // fails.
        rv = VcfSnpEvent();
        if (PHASER::SNPEvent::assignFromVcf(rv, rec)) {
            PHASER::getEventGt(rv, gt);
            // Equal alleles fit either haplotype, so no evidence from the block is needed: 1/1
            // becomes 1|1 with the PS. Missing alleles are negative and fail the test.
            if (gt.size() == 2 && gt[0] == gt[1] && gt[0] >= 0) {
                writeOutEventWithPhase(*out, rec, ps, gt, param.write_unphased);
                return;
            }
        }
        writeOutEventWithPhase(*out, rec, std::string(), {}, param.write_unphased);
    };
    // R2: the record of a block variant, phased when the block's alleles
    // fit its ALTs and differ.
    auto ruleR2 = [&](const VcfEvent& rec, size_t j) {
        rv = VcfSnpEvent();
        // The allele numbers of the block are indexes into its own ALT list, so they can be used
        // for the record only if both lists are equal.
        bool phased = PHASER::SNPEvent::assignFromVcf(rv, rec) && rv.ev.alts == pb.variants[j].alts &&
                      !pb.haps.empty();
        if (phased) {
            haplotypeAlleles(j);
            bool differ = false;
            for (int a : gt) {
                // 0 is REF and 1 to alts.size() are the ALTs. With one ALT, alleles 0, 1 are
                // phased, 0, 2 are out of range, and 1, 1 do not differ; the latter two keep the
                // record's own genotype, unphased.
                phased = phased && a >= 0 && a <= (int)rv.ev.alts.size();
                differ = differ || a != gt[0];
            }
            phased = phased && differ;
        }
        if (phased)
            writeOutEventWithPhase(*out, rec, ps, gt, param.write_unphased);
        else
            writeOutEventWithPhase(*out, rec, std::string(), {}, param.write_unphased);
    };

    cache->seekContig(pb.chr);
    cache->setWindow(pb.ext_s, pb.ext_e);
    records_.clear();
    cache->getEvents(pb.ext_s, pb.ext_e, records_);
    const std::vector<const VcfEvent*> records = records_;
    size_t i = 0, j = 0;
    while (i < records.size() || j < pb.variants.size()) {
        // Walks records and variants together by position: a lone variant goes to the extra VCF
        // only, a lone record follows R1, and a match advances both. If two records share a
        // variant's position, the first is matched with it and the second counts as a lone record.
        if (i == records.size() || (j < pb.variants.size() && pb.variants[j].pos < records[i]->pos)) {
            extraLine(j++);
        } else if (j == pb.variants.size() || records[i]->pos < pb.variants[j].pos) {
            if (records[i]->pos >= pb.ext_s && isPending(records[i]->pos))
                ruleR1(*records[i]);
            ++i;
        } else {
            extraLine(j);
            const VcfEvent& rec = *records[i];
            if (rec.pos >= pb.ext_s && isPending(rec.pos)) {
                // A pileup candidate does not come from the input, so the record at its position
                // is treated like one without a block variant.
                if (pb.variant_tags[j] & PHASER::TAG_P)
                    ruleR1(rec);
                else
                    ruleR2(rec, j);
            }
            ++i;
            ++j;
        }
    }
    // Takes the written stretch out of the pending regions, or its records would be written again
    // later as unphased: 1200-5000 with ext_e 3000 becomes 3000-5000.
    while (!unphasedRegions.empty()) {
        UnphasedRegion& r = unphasedRegions.front();
        if (r.end <= pb.ext_e) {
            unphasedRegions.pop_front();
            continue;
        }
        if (r.begin < pb.ext_e)
            r.begin = pb.ext_e;
        break;
    }
}

void VariantPhaser::writeBedRegion(const PhaseRegion& r)
{
    // BED is 0-based and half-open like the region, so start is not raised by one as in the VCF
    // lines.
    std::string text = formatText("%s\t%d\t%d", r.contig, (int)r.start, (int)r.end);
    if (param.output_bed_tag) {
        text += (r.flags & PHASER::REGION_PHASED) ? "\tPHASED" : "\tUNPHASED";
        if (r.flags & PHASER::REGION_LOWCOV)
            text += ",LOWCOV";
        if (r.flags & PHASER::REGION_PHASEBIAS)
            text += ",PHASEBIAS";
        if (r.flags & PHASER::REGION_POOR)
            text += ",POOR";
        if (r.flags & PHASER::REGION_EXT_LOWCOV)
            text += ",EXT_LOWCOV";
    }
    text += '\n';
    bed->write(text);
    if (bed->failed())
        bedWriteFailed();
}

void VariantPhaser::writeBedRegionInIntervals(const PhaseRegion& r)
{
    // Without the tag column a line cannot tell its kind, so only regions whose flags are exactly
    // REGION_PHASED are written; a phased region with a further flag such as REGION_LOWCOV is left
    // out.
    if (!bed || !(param.output_bed_tag || r.flags == PHASER::REGION_PHASED))
        return;
    if (!ctx_->intervals) {
        writeBedRegion(r);
        return;
    }
    // A stretch reaches as far as its block's reads, past an interval's end
    // or over a gap between two intervals, where no record is written.
    auto found = bedIntervals_.find(r.contig);
    // A contig without intervals has no output records and so gets no BED lines.
    if (found == bedIntervals_.end())
        return;
    const std::vector<Interval>& list = found->second;
    // Finds the first interval ending after r.start, which needs the list sorted by end. With
    // intervals 100-200, 300-400 and 500-600, the region 150-350 gives the pieces 150-200 and
    // 300-350, and the loop stops at 500. A region starting at 200 skips the first interval, as
    // ends are exclusive.
    auto it = std::upper_bound(list.begin(), list.end(), r.start,
                               [](uint32_t pos, const Interval& iv) { return pos < iv.end; });
    for (; it != list.end() && it->start < r.end; ++it) {
        PhaseRegion piece = r;
        piece.start = std::max(r.start, it->start);
        piece.end = std::min(r.end, it->end);
        writeBedRegion(piece);
    }
}

// Relies on bed->failed() returning the error number, which strerror turns into text; called once
// that value is nonzero.
void VariantPhaser::bedWriteFailed()
{
    throw RuntimeError(formatError("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                   redactSecrets(param.out_bed).c_str(), std::strerror(bed->failed())));
}
