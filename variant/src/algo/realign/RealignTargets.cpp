/*
 * Turns known variants and read alignments over a range of a contig into TargetEvents, the
 * stretches offered for realignment. After startShard, each createTargets call lays one mark per
 * position over [from, to), fills the marks from the known variants and then from the reads, and
 * lets makeEvents sweep them from left to right. An event either joins the last one in the
 * caller's pending list or is appended, so a target can go on growing across calls. The interval
 * index only moves forward, so the ranges of one shard must come in rising order.
 */
#include "algo/realign/RealignTargets.h"

#include "readdata/reads/Read.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

#include <algorithm>
#include <cstdlib>

namespace {

enum : int { COL_ID = 0, COL_REF = 1, COL_ALT = 2 };

bool isMatchOp(uint32_t op) { return op == variant::BAM_CMATCH || op == variant::BAM_CEQUAL || op == variant::BAM_CDIFF; }

char tf(bool b) { return b ? 't' : 'f'; }

}  // namespace

int variantTypeOf(std::string_view ref, std::string_view alt)
{
    // Symbolic forms are sorted out before the length test, which would take a text such as <DEL>
    // for an indel. A bracketed text without a code goes on to the tests below.
    if (alt.size() > 2 && alt.front() == '<' && alt.back() == '>') {
        // Table codes are 1 to 31; 0 means the text has none.
        uint8_t code = *encodeSymbolicAllele(alt.data(), alt.size());
        if (code != 0 && code < 0x20)
            return VT_SYMBOLIC;
    }
    // A single byte below 0x20 is an allele already stored as its table code.
    if (alt.size() == 1 && (uint8_t)alt[0] < 0x20)
        return VT_SYMBOLIC;
    // VCF breakend notation: square brackets around a mate position, or a dot at one end for a
    // single breakend.
    if (!alt.empty() && (alt.front() == '.' || alt.back() == '.' || alt.find_first_of("[]") != std::string_view::npos))
        return VT_SYMBOLIC;
    if (ref.size() != alt.size())
        return VT_INDEL;
    // Examples: A to G is a SNP, AC to GT an MNP; A to AT was already returned as an indel.
    return ref.size() == 1 ? VT_SNP : VT_MNP;
}

bool hasAlt(const VcfEvent& r) { return r.count > COL_ALT; }

int variantTypeOfAlleles(std::string_view ref, const std::vector<std::string_view>& alts)
{
    if (alts.empty())
        return VT_NONE;
    int t = variantTypeOf(ref, alts[0]);
    // One differing allele is enough: REF A with G and AT gives a SNP and an indel, hence mixed.
    for (size_t i = 1; i < alts.size(); ++i)
        if (variantTypeOf(ref, alts[i]) != t)
            return VT_MIXED;
    return t;
}

TargetEvent::TargetEvent(const char* c, Locus s, Locus e, int32_t fp, int t)
    : contig(c), start(s), stop(e), farestPos(fp), eventStart(-1), eventStop(-1), type(t)
{
    // The type is a bit mask, so an event of both kinds gets a span and a point. A point alone has
    // no span (-1) until a merge gives it one.
    if (t & INDEL) {
        eventStart = (int32_t)s;
        eventStop = (int32_t)e;
    }
    if (t & POINT)
        points.push_back((int32_t)s);
}

void TargetEvent::merge(const TargetEvent& e)
{
    // Expects e to be freshly built and to start after this event, as in the sweep of makeEvents;
    // that is why its stop can simply replace the old one.
    if (e.type & INDEL) {
        if (eventStart == -1)
            eventStart = e.eventStart;
        farestPos = e.farestPos;
        eventStop = e.eventStop;
    }
    if (e.type & POINT) {
        const int32_t p = e.points.front();
        // Points at 100 and 109 are 9 apart and form the span 100 to 109; with 110 the distance is
        // 10 and no span arises.
        if (!points.empty() && (int64_t)p - points.back() <= 9) {
            // Two known single-base variants close together make an event span.
            const int32_t q = points.back();
            farestPos = e.farestPos;
            eventStop = std::max(eventStop, p);
            // The indel part above may have just set the start: after a point at 100, an event of
            // both kinds at 105 sets 105, and this brings it back to 100.
            eventStart = eventStart == -1 ? q : std::min(eventStart, q);
        }
        // Recorded whether or not a span arose, so the next point is measured against this one.
        points.push_back(p);
    }
}

RealignTargetFinder::RealignTargetFinder(const IntervalMap* intervals) : intervals_(intervals) {}

void RealignTargetFinder::startShard(const char* contig, Locus shardBegin, Locus shardEnd, FILE* eventDebug,
                                     FILE* markDebug)
{
    contig_ = contig;
    shardBegin_ = shardBegin;
    shardEnd_ = shardEnd;
    eventDebug_ = eventDebug;
    markDebug_ = markDebug;
    // The index must be rewound here, since the searches never step back and would miss the new
    // contig's first intervals.
    intervalIndex_ = 0;
    // Null while intervals_ is set means that the contig has no intervals; skipRange then skips
    // all of it.
    contigIntervals_ = nullptr;
    if (intervals_ && contig) {
        auto it = intervals_->find(contig);
        if (it != intervals_->end())
            contigIntervals_ = &it->second;
    }
    marks_.clear();
}

bool RealignTargetFinder::skipRange(Locus from, Locus to)
{
    if (!intervals_)
        return false;
    if (!contigIntervals_)
        return true;
    const std::vector<Interval>& list = *contigIntervals_;
    // Intervals are half-open: for the range 100 to 200, one ending at 100 is already passed and
    // one starting at 200 does not count.
    while (intervalIndex_ < list.size() && list[intervalIndex_].end <= from)
        ++intervalIndex_;
    return intervalIndex_ == list.size() || list[intervalIndex_].start >= to;
}

void RealignTargetFinder::createTargets(Locus from, Locus to, const std::vector<const VcfEvent*>& known,
                                        const std::vector<Read*>& reads, std::vector<TargetEvent>& pending)
{
    if (to <= from || skipRange(from, to))
        return;
    from_ = from;
    marks_.assign(to - from, LocusMark{});
    // Known variants go first because they assign farestPos, while reads only raise it. If a
    // variant sets 501 and a read ends at 620, the result is 620; the other way round it would
    // fall back to 501.
    for (const VcfEvent* r : known)
        if (hasAlt(*r) && r->end > from && r->pos < to)
            markKnown(*r, to);
    for (Read* r : reads)
        markRead(*r, to);
    makeEvents(to, pending);
}

void RealignTargetFinder::markKnown(const VcfEvent& r, Locus to)
{
    const std::string_view ref(r.column(COL_REF), r.columnLength(COL_REF));
    const std::string_view altColumn(r.column(COL_ALT), r.columnLength(COL_ALT));
    const char* id = r.column(COL_ID);
    const Locus pos = r.pos;
    const int32_t refLen = (int32_t)ref.size();
    FILE* dbg = markDebug_;
    if (refLen == 1 && altColumn.size() == 1) {
        // END= may start the record before the range.
        if (pos < from_ || pos >= to)
            return;
        LocusMark& m = mark(pos);
        m.bits |= LocusMark::POINT;
        if (dbg && insideShard(pos))
            fprintf(dbg, "locus:%d set point event by event %s\n", pos + 1, id);
        // A plain point gets no farestPos here, only one on a position an earlier record marked as
        // an indel. Otherwise the reads covering the position must supply it, or makeEvents passes
        // over the point.
        if (m.bits & LocusMark::INDEL) {
            m.farestPos = (int32_t)pos + 1;
            if (dbg && insideShard(pos))
                fprintf(dbg, "locus:%d set by event %s farestPos=%d\n", pos + 1, id, m.farestPos);
        }
        return;
    }
    // Splits ALT at the commas into views of the column; no allele text is copied.
    std::vector<std::string_view> alleles;
    for (size_t b = 0;;) {
        size_t c = altColumn.find(',', b);
        alleles.push_back(altColumn.substr(b, c == std::string_view::npos ? std::string_view::npos : c - b));
        if (c == std::string_view::npos)
            break;
        b = c + 1;
    }
    const int t = variantTypeOfAlleles(ref, alleles);
    const int32_t end = (int32_t)pos + refLen;
    if (t == VT_SNP || t == VT_INDEL || t == VT_MIXED) {
        // A plain insertion, such as A to AT at 100, lies between two bases: it marks 100 alone
        // and sets farestPos to 101.
        if (t == VT_INDEL && refLen == 1 && alleles.size() == 1 && pos >= from_) {
            LocusMark& m = mark(pos);
            m.bits |= LocusMark::INDEL | LocusMark::INSERTION_AFTER;
            m.farestPos = (int32_t)pos + 1;
            if (dbg && insideShard(pos))
                fprintf(dbg, "locus:%d set insert by event %s farestPos=%d\n", pos + 1, id, m.farestPos);
            return;
        }
        // Marks each REF base inside the range, the first included: ACG to A at 100 marks 100 to
        // 102 with farestPos 103.
        for (int32_t j = 0; j < refLen; ++j) {
            const Locus l = pos + (Locus)j;
            if (l < from_)
                continue;
            if (l >= to)
                break;
            LocusMark& m = mark(l);
            // A SNP comes this far only with several ALT alleles, as the single-letter case
            // returned above.
            if (t == VT_SNP || t == VT_MIXED) {
                m.bits |= LocusMark::POINT;
                if (dbg && insideShard(l))
                    fprintf(dbg, "locus:%d set point event by event %s\n", l + 1, id);
                if (t == VT_SNP && (m.bits & LocusMark::INDEL)) {
                    m.farestPos = (int32_t)l + 1;
                    if (dbg && insideShard(l))
                        fprintf(dbg, "locus:%d set by event %s farestPos=%d\n", l + 1, id, m.farestPos);
                }
            }
            if (t == VT_INDEL || t == VT_MIXED) {
                m.farestPos = end;
                m.bits |= LocusMark::INDEL;
                if (dbg && insideShard(l))
                    fprintf(dbg, "locus:%d set indel by event %s farestPos=%d\n", l + 1, id, m.farestPos);
            }
        }
        return;
    }
    // MNPs and symbolic alleles start no event of their own; they only set farestPos where an
    // indel is already marked.
    for (int32_t j = 0; j < refLen; ++j) {
        const Locus l = pos + (Locus)j;
        if (l < from_ || l >= to)
            continue;
        LocusMark& m = mark(l);
        if (m.bits & LocusMark::INDEL) {
            m.farestPos = end;
            if (dbg && insideShard(l))
                fprintf(dbg, "locus:%d set by event %s farestPos=%d\n", l + 1, id, m.farestPos);
        }
    }
}

// l is the last reference base before the inserted ones: for 10M2I at 100 the match ends at 110
// and the mark goes to 109.
void RealignTargetFinder::markInsertion(Read& r, Locus l)
{
    LocusMark& m = mark(l);
    m.bits |= LocusMark::INDEL | LocusMark::INSERTION_AFTER;
    m.farestPos = std::max(m.farestPos, (int32_t)r.end);
    if (markDebug_ && insideShard(l))
        fprintf(markDebug_, "locus:%d set insertion by read %s farestPos=%d\n", l + 1, r.qname, m.farestPos);
}

void RealignTargetFinder::markRead(Read& r, Locus to)
{
    Locus ws = std::max(from_, r.pos), we = std::min(to, r.end);
    const uint16_t flag = r.flag;
    // Pairs shorter than their reads: the bases past the mate's end are adapter.
    if (r.isize <= 100 && r.isize != 0 && (flag & 0xD) == 0x1 && ((flag >> 4) & 1) != ((flag >> 5) & 1)) {
        if (flag & 0x10) {
            // For a reverse read the adapter lies before the mate's start, so the window begins
            // there at the earliest.
            if ((int64_t)r.end > (int64_t)r.mpos + 1 && r.mpos >= 0)
                ws = std::max(ws, (Locus)r.mpos);
        } else if ((int64_t)r.isize + r.mpos >= (int64_t)r.pos) {
            // For a forward read the fragment's length sets the end: start 100, end 250 and insert
            // size 80 leave the window 100 to 180.
            we = std::min<int64_t>(we, (int64_t)r.pos + std::llabs(r.isize));
        }
    }
    if (ws >= we)
        return;
    Locus refPos = r.pos;
    // Follows the reference position through the cigar. Operations that consume no reference are
    // passed over, so an insertion is found by looking ahead from the block before it; one that
    // opens the cigar leaves no mark.
    for (uint32_t k = 0; k < r.n_cigar_op; ++k) {
        const uint32_t word = r.cigarWord(k);
        const uint32_t op = word & 0xf, len = word >> 4;
        if (!variant::cigarConsumesRef(op))
            continue;
        const Locus bs = refPos, be = refPos + len;
        refPos = be;
        // A skipped region moves the position on but marks nothing, because the read has no bases
        // there.
        if (op == variant::BAM_CREF_SKIP)
            continue;
        if (bs >= we)
            break;
        if (be <= ws)
            continue;
        const Locus lo = std::max(bs, ws), hi = std::min(be, we);
        for (Locus l = lo; l < hi; ++l) {
            LocusMark& m = mark(l);
            // Takes the read's full end, not the clipped window's. This is also what gives a known
            // point its reach.
            m.farestPos = std::max(m.farestPos, (int32_t)r.end);
            if (op == variant::BAM_CDEL) {
                m.bits |= LocusMark::INDEL;
                if (markDebug_ && insideShard(l))
                    fprintf(markDebug_, "locus:%d set del by read %s farestPos=%d\n", l + 1, r.qname, m.farestPos);
            } else if (markDebug_ && insideShard(l)) {
                fprintf(markDebug_, "locus:%d update farestPos by read %s farestPos=%d\n", l + 1, r.qname,
                        m.farestPos);
            }
        }
        // A block cut at the window's end does not reach the insertion after it.
        if (be <= we && k + 1 < r.n_cigar_op && (r.cigarWord(k + 1) & 0xf) == variant::BAM_CINS &&
            (op == variant::BAM_CDEL || isMatchOp(op)))
            markInsertion(r, be - 1);
    }
}

void RealignTargetFinder::makeEvents(Locus to, std::vector<TargetEvent>& pending)
{
    for (Locus l = from_; l < to; ++l) {
        if (intervals_) {
            // Not null here, because skipRange has already turned away contigs without intervals.
            const std::vector<Interval>& list = *contigIntervals_;
            while (intervalIndex_ < list.size() && list[intervalIndex_].end <= l)
                ++intervalIndex_;
            if (intervalIndex_ == list.size())
                return;
            // Marks were set without regard to intervals; positions outside them are dropped at
            // this point.
            if (l < list[intervalIndex_].start)
                continue;
        }
        const LocusMark& m = mark(l);
        const bool indel = m.bits & LocusMark::INDEL, point = m.bits & LocusMark::POINT;
        // farestPos is still -1 for a known point that no read covers, and such a point makes no
        // event.
        if (!(indel || point) || m.farestPos == -1)
            continue;
        const bool insertion = m.bits & LocusMark::INSERTION_AFTER;
        // The stop is inclusive: an insertion spans the bases on both sides of it, anything else a
        // single position.
        TargetEvent e(contig_, l, insertion ? l + 1 : l, m.farestPos,
                      indel && point ? 3 : indel ? TargetEvent::INDEL : TargetEvent::POINT);
        if (eventDebug_ && insideShard(l)) {
            fprintf(eventDebug_, "locus:%s:%d-%d indel:%c point:%c insertion:%c farestPos:%d\n", contig_, e.start + 1,
                    e.stop + 1, tf(indel), tf(point), tf(insertion), m.farestPos);
            fprintf(eventDebug_, "Event: start=%d stop=%d farestPos:%d\n",
                    e.eventStart == -1 ? -1 : e.eventStart + 1, e.eventStop == -1 ? -1 : e.eventStop + 1,
                    e.farestPos);
        }
        if (pending.empty()) {
            pending.push_back(std::move(e));
            continue;
        }
        TargetEvent& p = pending.back();
        // farestPos is exclusive: with 250, an event at 249 merges and one at 250 opens a new
        // target.
        if (p.farestPos < 1 || (int64_t)e.start >= p.farestPos)
            pending.push_back(std::move(e));
        else
            p.merge(e);
    }
}
