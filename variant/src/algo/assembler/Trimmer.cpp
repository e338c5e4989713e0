/*
 * Cuts haplotypes down to the stretch of reference around the events in a region and reports the
 * narrowed active and extended regions. Both entry points gather the given events and those of the
 * haplotypes, derive the two regions, and pass them to Cutter, which may widen the cut over indels
 * and deletions before trimming each haplotype with trimCigar. trim uses one padding for all
 * events, while trimWithGivenEvents pads each event by its own width, taken from repeatPadding for
 * indels. Without any event both return before writing an output. Regions are half-open, and the
 * caller receives ownership of the new haplotypes.
 */
#include "algo/assembler/Trimmer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "algo/assembler/AssemblyResultSet.h"
#include "base/Assert.h"

namespace {

// Touching is not overlapping: an event at 10-11 lies outside a region 5-10.
bool overlaps(const Event& e, const GenomeLoc& r) { return e.loc.start < r.end && e.loc.end > r.start; }

std::vector<Event> collectEvents(const Haplotype& ref, const std::vector<Haplotype*>& haplotypes,
                                 const std::vector<Event>& given) {
    // The same event may come from several haplotypes. That does no harm, as the list is used only
    // for minima, maxima, flags and marks.
    std::vector<Event> events = given;
    for (const Haplotype* h : haplotypes) h->getEvents(ref, events, 0);
    return events;
}

GenomeLoc makeLoc(int64_t start, int64_t end, const char* contig) {
    return GenomeLoc{int32_t(start), int32_t(end), contig};
}

// Reference positions next to or inside an insertion, deletion or soft-clip
// event: the haplotype region is widened over them rather than cut through one.
class IndelMarks {
public:
    IndelMarks(int64_t refStart, int64_t refEnd) : refStart_(refStart), refEnd_(refEnd) {}

    void mark(const std::vector<Event>& events) {
        // One slot more than the reference span, so that refEnd itself can be looked up.
        marks_.assign(size_t(std::max<int64_t>(0, refEnd_ - refStart_ + 1)), 0);
        for (const Event& e : events) {
            if (e.type == Event::SUBSTITUTION) continue;
            // One position on either side is marked as well: a deletion at 100-105 marks 99 to
            // 105.
            const int64_t lo = std::max<int64_t>(int64_t(e.loc.start) - 1, refStart_);
            const int64_t hi = std::min<int64_t>(int64_t(e.loc.end) + 1, refEnd_);
            for (int64_t p = lo; p < hi; ++p) marks_[size_t(p - refStart_)] = 1;
        }
    }

    // Moves a start inside a marked run to the unmarked position before the
    // run, and an end touching one to just past the position after it.
    void widen(GenomeLoc& g) const {
        // With 99 to 105 marked, a start of 102 moves back to 98. A run reaching the reference
        // start stops the move at refStart.
        if (g.start > refStart_ && marked(g.start)) {
            int64_t p = int64_t(g.start) - 1;
            while (p > refStart_ && marked(p)) --p;
            g.start = int32_t(p);
        }
        for (int64_t p = g.end; p < refEnd_; ++p) {
            // The end is exclusive, so both the position at it and the one before it are tested.
            // With 99 to 105 marked, an end of 100 grows to 107, which takes in the unmarked
            // position 106; an end of 98 stays.
            if (!marked(p) && !marked(p - 1)) break;
            g.end = int32_t(p + 1);
        }
    }

private:
    bool marked(int64_t p) const {
        // Before mark has run the vector is empty and every position counts as unmarked, which
        // makes widen do nothing.
        return p >= refStart_ && p - refStart_ < int64_t(marks_.size()) && marks_[size_t(p - refStart_)];
    }

    int64_t refStart_, refEnd_;
    std::vector<uint8_t> marks_;
};

using HaplotypeSet = std::set<Haplotype*, AssemblyResultSet::SameBases>;

// Owns the cut haplotypes until they are handed to the caller.
struct CutHaplotypes {
    HaplotypeSet set;
    // Deletes whatever was not handed over, for instance when an allocation fails halfway through
    // the cut.
    ~CutHaplotypes() {
        for (Haplotype* h : set) delete h;
    }
    void handTo(std::vector<Haplotype*>& out) {
        // Reserving first means that a failed allocation leaves all haplotypes in the set, still
        // owned here. Clearing comes last, so the destructor does not delete what the caller now
        // holds.
        out.reserve(out.size() + set.size());
        out.insert(out.end(), set.begin(), set.end());
        set.clear();
    }
};

}  // namespace

// start and end are reference offsets from the alignment's first base; alnStart and alnEnd are the
// matching offsets into the haplotype's bases. Cutting 10M2I10M from 5 to 15 gives 5M2I5M with
// bases 5 to 17, which is 12 bases for both.
void Trimmer::trimCigar(const Cigar& cigar, int start, int end, Cigar& out, int& alnStart, int& alnEnd) {
    out.clear();
    alnStart = alnEnd = -1;
    int64_t r = 0, q = 0;   // reference and base offsets at the element's start
    for (size_t i = 0; i < cigar.size(); ++i) {
        const CigarOperator op = Cigar::getOp(cigar[i]);
        const int64_t L = Cigar::getLen(cigar[i]);
        switch (op) {
        case CigarOperator::M:
        case CigarOperator::D:
        case CigarOperator::EQ:
        case CigarOperator::X:
            if (start < r + L) {
                // before and after are the parts of this element that lie outside the cut on
                // either side.
                const int64_t before = std::max<int64_t>(0, start - r), after = std::max<int64_t>(0, r + L - end);
                const int64_t keep = L - before - after;
                if (keep > 0) out.append(uint32_t(keep), op);
                const bool del = op == CigarOperator::D;
                // The equality holds only in the element that contains the start. A leading clip
                // has already set alnStart to 0, and the first test keeps that value so that the
                // clipped bases stay in. A deletion has no bases, so a cut inside it maps to q.
                if (alnStart < 0 && start == r + before) alnStart = int(del ? q : q + before);
                if (end == r + L - after) alnEnd = int(del ? q : q + L - after);
            }
            if (op != CigarOperator::D) q += L;
            r += L;
            break;
        case CigarOperator::I:
            // An insertion exactly at the start of the cut is kept and leads the Cigar, which
            // makes Cutter::cut drop that haplotype. One exactly at the end is left out, because
            // the loop stops first.
            if (start <= r) out.pushBack(cigar[i]);
            q += L;
            break;
        case CigarOperator::S:
            if (i == 0) {
                // Its bases lie before the first reference offset: they are
                // kept only when the cut starts there, so that the Cigar and
                // the bases kept stay the same length.
                if (start == r) {
                    out.pushBack(cigar[i]);
                    alnStart = 0;
                }
                q += L;
                break;
            }
            out.pushBack(cigar[i]);
            alnEnd = int(q + L);
            // Both offsets must be known by now, since the trailing clip ends the walk.
            ALWAYS_ASSERT(alnStart >= 0 && alnEnd >= 0);
            return;
        default:
            ALWAYS_ASSERT(0);
        }
        // When the cut ends exactly where the alignment does, the loop takes one more step for a
        // trailing clip; otherwise it stops at the end of the cut.
        const bool nextIsClip = i + 1 < cigar.size() && Cigar::getOp(cigar[i + 1]) == CigarOperator::S;
        if (r > end || (r == end && !nextIsClip)) break;
    }
    ALWAYS_ASSERT(alnStart >= 0 && alnEnd >= 0);
}

int32_t Trimmer::repeatPadding(const Event& event, const Haplotype& ref) const {
    const int64_t refStart = ref.loc.start, refLen = int64_t(ref.len);
    const int64_t rs = int64_t(event.loc.start) - refStart, re = int64_t(event.loc.end) - refStart;
    const Haplotype* h = event.haplotype;
    // An event whose alleles are not all inside the haplotypes has no repeat to measure.
    if (rs < 0 || re > refLen || re <= rs || !h || event.offset < 0 || event.length < 1 ||
        int64_t(event.offset) + event.length > int64_t(h->len))
        return indelPadding;
    const char* refAllele = ref.bases + rs;
    const char* altAllele = h->bases + event.offset;
    const int64_t rl = re - rs, al = event.length;

    // The longer allele after its anchor base, and its shortest repeat unit.
    const char* indel = (al >= rl ? altAllele : refAllele) + 1;
    // The alleles start with a shared anchor base, which is left out. For "A" to "ACACA" the indel
    // is "CACA", n is 4 and the loop below finds the unit length 2.
    const int64_t n = std::max(al, rl) - 1;
    if (n < 1) return indelPadding;
    // Without a shorter period the whole indel is the unit. Only divisors of n are tried, from the
    // smallest up, so the first hit is the shortest unit.
    int64_t p = n;
    for (int64_t u = 1; u <= n / 2; ++u) {
        if (n % u != 0) continue;
        int64_t i = 0;
        while (i < n - u && indel[i] == indel[i + u]) ++i;
        if (i == n - u) {
            p = u;
            break;
        }
    }

    // The allele's bases after the anchor in units, then the reference after
    // the event continuing in phase when the whole allele is repeat.
    auto repeatLength = [&](const char* allele, int64_t len) {
        // Continuing that example with "CACAT" after the event: the reference allele has nothing
        // after its anchor, so only the 4 reference bases count. The longer allele adds its own 4
        // and gives 8. The padding is then 8 plus strPadding.
        const int64_t m = len - 1;
        int64_t j = 0;
        while (j < m && allele[1 + j] == indel[j % p]) ++j;
        if (j == m) {
            int64_t k = 0;
            while (re + k < refLen && ref.bases[re + k] == indel[(m + k) % p]) ++k;
            j += k;
        }
        // Only whole units count, so a partial copy at the end is dropped.
        return j - j % p;
    };
    const int64_t refRepeat = repeatLength(refAllele, rl), altRepeat = repeatLength(altAllele, al);
    // Both alleles need at least one whole unit. An inserted sequence that the reference does not
    // repeat gives 0 for the reference allele and falls back to indelPadding.
    if (refRepeat > 0 && altRepeat > 0) return int32_t(std::max(refRepeat, altRepeat) + strPadding);
    return indelPadding;
}

namespace {

// The haplotype region grown from the extended active region, which
// extendOverIndels may widen too; then every haplotype cut to it.
struct Cutter {
    const Trimmer& t;
    const Haplotype& ref;
    const std::vector<Haplotype*>& haplotypes;

    GenomeLoc haplotypeRegion(const std::vector<Event>& events, GenomeLoc& extended) const {
        const int64_t refStart = ref.loc.start, refEnd = ref.loc.end;
        IndelMarks marks(refStart, refEnd);
        if (t.extendOverIndels) {
            marks.mark(events);
            // This changes the caller's extended region too, and it comes before h is copied from
            // it, so that the haplotype region starts at least as wide.
            marks.widen(extended);
        }
        GenomeLoc h = extended;
        if (t.extendByDeletions) {
            int64_t grow = 0;
            for (const Haplotype* hap : haplotypes) {
                std::vector<Event> own;
                hap->getEvents(ref, own, 0);
                // A deletion outside the region counts negatively.
                int64_t sum = 0;
                // For a region 100-200, a deletion at 120-125 adds 5 and one at 210-215 adds 200 -
                // 210 = -10. The sum of -5 leaves grow at 0.
                for (const Event& e : own)
                    if (e.type == Event::DELETION)
                        sum += std::min<int64_t>(e.loc.end, h.end) - std::max<int64_t>(e.loc.start, h.start);
                grow = std::max(grow, sum);
            }
            // The largest net deletion of a single haplotype is added on both sides in full,
            // limited to the reference. The extended region is not affected.
            h = makeLoc(std::max<int64_t>(refStart, h.start - grow), std::min<int64_t>(refEnd, h.end + grow),
                        h.contigName);
            // The shifted bounds may now fall inside another indel. When extendOverIndels is off
            // nothing is marked and this changes nothing.
            marks.widen(h);
        }
        return h;
    }

    void cut(const GenomeLoc& h, std::vector<Haplotype*>& out) const {
        CutHaplotypes kept;
        for (const Haplotype* hap : haplotypes) {
            // A haplotype that covers only part of the region is cut to the part it has; one that
            // misses it is skipped.
            const int32_t ps = std::max(h.start, hap->loc.start), pe = std::min(h.end, hap->loc.end);
            if (ps >= pe) continue;
            Cigar cigar;
            int alnStart, alnEnd;
            Trimmer::trimCigar(hap->cigar, ps - hap->loc.start, pe - hap->loc.start, cigar, alnStart, alnEnd);
            // An alignment may not start or end with an indel: its event
            // would have no anchor base.
            if (cigar.empty()) continue;
            const CigarOperator first = Cigar::getOp(cigar.front()), last = Cigar::getOp(cigar.back());
            if (first == CigarOperator::I || first == CigarOperator::D || last == CigarOperator::I ||
                last == CigarOperator::D)
                continue;
            auto cutHap = std::make_unique<Haplotype>();
            const size_t len = size_t(alnEnd - alnStart);
            char* bases = static_cast<char*>(std::malloc(len + 1));
            if (!bases) throw std::bad_alloc();
            std::memcpy(bases, hap->bases + alnStart, len);
            bases[len] = '\0';
            cutHap->bases = bases;
            // Marks the copied buffer as belonging to the new haplotype, not to the one it was cut
            // from.
            cutHap->ownsBases = true;
            cutHap->len = len;
            cutHap->loc = GenomeLoc{ps, pe, h.contigName};
            // The flag and score come from the first haplotype with a given cut sequence, so the
            // order of the input decides which values survive.
            cutHap->isRef = hap->isRef;
            cutHap->score = hap->score;
            cutHap->cigar = std::move(cigar);
            // The earliest haplotype of each sequence stays.
            if (kept.set.insert(cutHap.get()).second) cutHap.release();
        }
        // The results are appended in the set's order, not in the order of the input.
        kept.handTo(out);
    }

    void print(FILE* debug, const GenomeLoc& a, const GenomeLoc& e, const GenomeLoc& h,
               const std::vector<Haplotype*>& out) const {
        if (!debug || out.size() < 2) return;
        std::fprintf(debug, "after trim :\n");
        std::fprintf(debug, "active region %s\n", a.toString().c_str());
        std::fprintf(debug, "extended active region %s\n", e.toString().c_str());
        std::fprintf(debug, "haplotype region %s\n", h.toString().c_str());
        for (const Haplotype* hap : out)
            if (hap->isRef) {
                std::fputs("refHaplotype : ", debug);
                hap->print(debug, ref, false);
                std::fputc('\n', debug);
            }
        for (size_t i = 0; i < out.size(); ++i) {
            std::fprintf(debug, "%d : ", int(i));
            out[i]->print(debug, ref, false);
            std::fputc('\n', debug);
        }
    }

    void finish(const std::vector<Event>& events, const GenomeLoc& active, GenomeLoc& extended,
                GenomeLoc& activeRegion, GenomeLoc& extendedRegion, std::vector<Haplotype*>& out, FILE* debug) const {
        // Must run before extended is copied out, since it may widen it.
        const GenomeLoc h = haplotypeRegion(events, extended);
        activeRegion = active;
        extendedRegion = extended;
        cut(h, out);
        print(debug, active, extended, h, out);
    }
};

}  // namespace

void Trimmer::trim(const GenomeLoc& region, int32_t extension, const Haplotype& ref,
                   const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                   GenomeLoc& activeRegion, GenomeLoc& extendedRegion, std::vector<Haplotype*>& trimmed,
                   FILE* debug) const {
    const std::vector<Event> events = collectEvents(ref, haplotypes, givenEvents);
    if (events.empty()) return;
    const int64_t refStart = ref.loc.start, refEnd = ref.loc.end, rp = regionPadding;

    // The whole region stands in when no event overlaps it; the first overlapping event replaces
    // both bounds, and later ones only stretch them.
    int64_t S = region.start, F = region.end;
    bool indel = false, any = false;
    for (const Event& e : events) {
        if (!overlaps(e, region)) continue;
        S = any ? std::min<int64_t>(S, e.loc.start) : e.loc.start;
        F = any ? std::max<int64_t>(F, e.loc.end) : e.loc.end;
        indel |= e.type != Event::SUBSTITUTION;
        any = true;
    }
    const int64_t s = std::max(S, refStart), f = std::min(F, refEnd);
    const int64_t pad = indel ? indelPadding : snpPadding;
    // The padded start stays within regionPadding of the region, but never cuts into the event
    // span. With regionPadding 25 and a region starting at 1000, an event starting at 900 gives
    // 900, not 975.
    const int64_t lo = std::min(
        std::max({refStart, std::max<int64_t>(0, region.start - rp), std::max<int64_t>(0, s - pad)}), s);
    const int64_t hi = std::max(std::min({int64_t(region.end) + rp, refEnd, f + pad}), f);

    int64_t aStart = eventSpanOnly ? s : lo, aEnd = eventSpanOnly ? f : hi;
    aStart = std::max<int64_t>(region.start, aStart);
    aEnd = std::min<int64_t>(region.end, aEnd);
    // Both sides grow by the same amount: the larger padding still missing on either side, at most
    // extension. With an active span of 1000-1021 and padded bounds of 980-1021, g is 20 and the
    // extended region is 980-1041.
    const int64_t g = std::min<int64_t>(extension, std::max({int64_t(0), hi - aEnd, aStart - lo}));
    const int64_t eStart = std::max(g > aStart ? 0 : aStart - g, refStart);
    const int64_t eEnd = std::min(aEnd + g, refEnd);

    const GenomeLoc active = makeLoc(aStart, aEnd, region.contigName);
    GenomeLoc extended = makeLoc(eStart, eEnd, region.contigName);
    Cutter{*this, ref, haplotypes}.finish(events, active, extended, activeRegion, extendedRegion, trimmed, debug);
}

void Trimmer::trimWithGivenEvents(const GenomeLoc& region, const Haplotype& ref,
                                  const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                                  GenomeLoc& activeRegion, GenomeLoc& extendedRegion,
                                  std::vector<Haplotype*>& trimmed, FILE* debug) const {
    const std::vector<Event> events = collectEvents(ref, haplotypes, givenEvents);
    if (events.empty()) return;
    const int64_t refStart = ref.loc.start, refEnd = ref.loc.end, rp = regionPadding;
    const int64_t low = std::max(refStart, std::max<int64_t>(0, region.start - rp));
    const int64_t high = std::min(int64_t(region.end) + rp, refEnd);

    int64_t S = region.start, F = region.end, PS = region.start, PF = region.end;
    bool any = false;
    for (const Event& e : events) {
        if (!overlaps(e, region)) continue;
        const int64_t w = e.type == Event::SUBSTITUTION ? snpPadding : repeatPadding(e, ref);
        S = any ? std::min<int64_t>(S, e.loc.start) : e.loc.start;
        F = any ? std::max<int64_t>(F, e.loc.end) : e.loc.end;
        // Padded bounds are tracked apart from the plain ones, because the outermost event need
        // not reach furthest: widths of 20 at 100 and 40 at 110 give a padded start of 70, while S
        // is 100.
        PS = any ? std::min<int64_t>(PS, e.loc.start - w) : e.loc.start - w;
        PF = any ? std::max<int64_t>(PF, e.loc.end + w) : e.loc.end + w;
        any = true;
    }
    const GenomeLoc active = makeLoc(std::max<int64_t>(region.start, S), std::min<int64_t>(region.end, F),
                                     region.contigName);
    // Only the padded span is limited by regionPadding and the reference. When no event overlaps,
    // it is the region itself within those limits.
    GenomeLoc extended = makeLoc(std::max(low, PS), std::min(high, PF), region.contigName);
    Cutter{*this, ref, haplotypes}.finish(events, active, extended, activeRegion, extendedRegion, trimmed, debug);
}
