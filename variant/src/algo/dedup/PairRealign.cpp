/*
 * Takes a family of read pairs, picks a pair or one read per side to stand for it, and rewrites
 * the reads' CIGARs and positions to agree with that representative. realignReadPairs checks the
 * input, chooses by signature and quality, and takes the overlapping or the non-overlapping route.
 * Both routes build a Haplotype, align reads to it with runSmithWaterman and carry the result back
 * to reference coordinates through refPos. New reads belong to owned while pairs holds plain
 * pointers to them, so owned must outlive pairs. A return of 0 leaves pairs and region as they
 * were.
 */
#include "algo/dedup/PairRealign.h"
#include "algo/dedup/PairRealign_internal.h"

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/umi/ConsensusRecord.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/umi.h"
#include "readdata/reads/Read.h"

#include <boost/numeric/ublas/matrix.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace variant;
using SMITHWATERMAN::Parameters;
using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;

namespace pairrealign {

// A CIGAR word keeps the operation in its low 4 bits and the length in the 28 bits above: 5
// aligned bases (operation 0) are 5 << 4 | 0 = 80.
uint32_t opOf(uint32_t w) { return w & 0xf; }
uint32_t lenOf(uint32_t w) { return w >> 4; }
uint32_t word(uint32_t len, uint32_t op) { return len << 4 | op; }

// Builds a CIGAR in normal form: zero lengths vanish and a repeated operation grows the last word,
// so callers can append base by base. Ten calls with length 1 and BAM_CMATCH leave the single word
// 10M.
void appendOp(std::vector<uint32_t>& ops, uint32_t len, uint32_t op)
{
    if (len == 0)
        return;
    if (!ops.empty() && opOf(ops.back()) == op)
        ops.back() = word(lenOf(ops.back()) + len, op);
    else
        ops.push_back(word(len, op));
}

std::vector<uint32_t> cigarOf(const Read* r)
{
    std::vector<uint32_t> ops(r->n_cigar_op);
    for (uint32_t i = 0; i < r->n_cigar_op; ++i)
        ops[i] = r->cigarWord(i);
    return ops;
}

std::vector<uint32_t> cigarOf(const Cigar& c) { return std::vector<uint32_t>(c.begin(), c.end()); }

int64_t refLengthOf(const std::vector<uint32_t>& ops)
{
    // An empty vector may give a null data(), so it is answered here without calling
    // cigar_ref_length.
    return ops.empty() ? 0 : (int64_t)cigar_ref_length(ops.data(), (uint32_t)ops.size());
}

// Rebuilds r with another alignment but the same bases, qualities and read group. ops must cover
// r->len query bases, because the bases are passed on in full, clipped ones included.
std::unique_ptr<BAMRead> readWithNewCigar(Read* r, const std::vector<uint32_t>& ops, int64_t pos)
{
    RecordParts parts = recordPartsOf(r);
    parts.pos = (int32_t)pos;
    // The end is exclusive and lies at least one base past pos, even for a CIGAR that consumes no
    // reference, so the new read never has an empty span.
    parts.end = (uint32_t)(pos + std::max<int64_t>(refLengthOf(ops), 1));
    parts.cigar = ops.data();
    parts.nCigar = (uint32_t)ops.size();
    parts.length = r->len;
    parts.bases = (const char*)r->getBases();
    parts.quals = r->getQuals();
    return readOfParts(parts, r->readGroup);
}

// Gatekeeper for the code below: the CIGAR must consume exactly r->len query bases. The loops that
// walk a CIGAR and index the bases alongside it have no bounds check of their own and rely on
// this.
bool usable(const Read* r)
{
    return r && !(r->flag & 0x4) && r->len > 0 && r->n_cigar_op > 0 &&
           cigar_query_length(r->cigar, r->n_cigar_op) == (uint32_t)r->len;
}

// Puts the forward mate first by swapping the caller's pointers. Mates on the same strand keep
// their order, since the swap needs a reverse and b forward.
void orderMates(Read*& a, Read*& b)
{
    if (a->isReverse() && !b->isReverse())
        std::swap(a, b);
}

int64_t qualSum(Read* r)
{
    const uint8_t* q = r->getQuals();
    int64_t s = 0;
    // A first quality of 0xff is BAM's mark for absent qualities. Such a read sums to 0 rather
    // than to 255 per base, which would make it win each choice by quality.
    if (q && r->len > 0 && q[0] != 0xff)
        for (int32_t i = 0; i < r->len; ++i)
            s += q[i];
    return s;
}

}  // namespace pairrealign

using namespace pairrealign;

namespace {

// ---- scoring sets ----

// "Z" against itself outweighs any read, so a "Z" at both ends of a query
// and a reference pins the alignment to both ends.
constexpr int32_t kAnchorScore = 10000;
// The order of the letters must match the rows and columns laid out by anchorMatrix.
const char kAnchorAlphabet[] = "ACGTZ";

// Rows are reference letters, columns query letters: A C G T Z other.
std::vector<int32_t> anchorMatrix(int32_t match, int32_t mismatch)
{
    std::vector<int32_t> m(36);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            // "Z" facing anything but "Z" costs the full anchor score. "Other" letters are neutral
            // against A, C, G and T but score as a match against each other. With match 1 and
            // mismatch -2, the row for A reads 1, -2, -2, -2, -10000, 0.
            int32_t v;
            if (r < 4)
                v = c < 4 ? (r == c ? match : mismatch) : c == 4 ? -kAnchorScore : 0;
            else if (r == 4)
                v = c == 4 ? kAnchorScore : -kAnchorScore;
            else
                v = c < 4 ? 0 : c == 4 ? -kAnchorScore : match;
            m[(size_t)(r * 6 + c)] = v;
        }
    return m;
}

// The matrices are declared ahead of the parameter sets and filled before the constructor body
// runs, so the pointers taken there refer to finished vectors.
struct ScoringSets {
    std::vector<int32_t> m1 = anchorMatrix(1, -2);
    std::vector<int32_t> m2 = anchorMatrix(2, -8);
    Parameters anchor{0, 0, -6, -1};
    // The two clip sets differ in gap extension alone: a 10-base gap costs 12 + 9 = 21 in clipLong
    // and 12 + 18 = 30 in clipShort, so long clips may span longer gaps.
    Parameters clipLong{0, 0, -12, -1};
    Parameters clipShort{0, 0, -12, -2};
    Parameters plain{1, -2, -6, -1};

    ScoringSets()
    {
        // The sets borrow m1 and m2 through raw pointers. A copy of this struct would still point
        // into the vectors of the one it was copied from, which is why it is handed out by
        // reference. plain is left out of the loop and gets no matrix.
        for (Parameters* p : {&anchor, &clipLong, &clipShort}) {
            p->w_matrix = p == &anchor ? m1.data() : m2.data();
            p->setAlphabet(kAnchorAlphabet);
        }
    }
};

// Built on first use (a thread-safe static) and only read afterwards.
const ScoringSets& scoringSets()
{
    static const ScoringSets sets;
    return sets;
}

// ---- realignment ----

// The aligned bases of a read (its soft clips left out).
struct ClippedRead {
    int32_t lead = 0, trail = 0;
    std::string core;

    explicit ClippedRead(Read* r)
    {
        r->clipLengths(lead, trail);
        // If the clips cover the whole read there is no aligned part to cut out, so the read is
        // treated as unclipped and core becomes all of its bases. This also keeps the length
        // passed to assign from going negative.
        if (lead + trail >= r->len)
            lead = trail = 0;
        core.assign((const char*)r->getBases() + lead, (size_t)(r->len - lead - trail));
    }
};

// An alignment in reference coordinates: pos is where the first aligned base lies, after a leading
// soft clip if there is one.
struct Realigned {
    std::vector<uint32_t> cigar;
    int64_t pos = 0;
};

// Only ever widens [lo, hi), so calls can be chained over many reads. Start from INT64_MAX and
// INT64_MIN to get the plain span. A read on [100, 150) with 5 leading and 3 trailing clipped
// bases stretches it to [95, 153).
void unclippedSpan(const Read* r, int64_t& lo, int64_t& hi)
{
    int32_t lead = 0, trail = 0;
    r->clipLengths(lead, trail);
    lo = std::min<int64_t>(lo, (int64_t)r->pos - lead);
    hi = std::max<int64_t>(hi, (int64_t)r->end + trail);
}

// New reads of both mates (owned by the family) appended to kept; [lo, hi)
// grows over their unclipped spans.
void keepRealignedPair(Read* a, const Realigned& ra, Read* b, const Realigned& rb, OwnedReads& owned,
                       ReadPairList& kept, int64_t& lo, int64_t& hi)
{
    owned.push_back(readWithNewCigar(a, ra.cigar, ra.pos));
    // The raw pointer is taken before the next push_back. That may move the owning pointers inside
    // the container, but the reads they own stay where they are, so na remains valid.
    BAMRead* na = owned.back().get();
    owned.push_back(readWithNewCigar(b, rb.cigar, rb.pos));
    BAMRead* nb = owned.back().get();
    unclippedSpan(na, lo, hi);
    unclippedSpan(nb, lo, hi);
    kept.emplace_back(na, nb);
}

// The representative's two mates as one sequence: the aligned bases of the
// mate that starts first, then the other mate's aligned bases past its end.
std::string combinedSequence(Read* a, Read* b)
{
    // The swap acts on the local pointers, so the caller's mates keep their order. With equal
    // starts a stays first.
    if (b->pos < a->pos)
        std::swap(a, b);
    std::string out = ClippedRead(a).core;
    const uint8_t* seq = b->getBases();
    int64_t p = b->pos;
    int32_t q = 0;
    // Walks the second mate's CIGAR with p on the reference and q in its bases. With a on [100,
    // 150) and b as 50M at 130, the first 20 bases of b fall inside a and are skipped; the 30 from
    // position 150 on are appended.
    for (uint32_t i = 0; i < b->n_cigar_op; ++i) {
        const uint32_t w = b->cigarWord(i), op = opOf(w), len = lenOf(w);
        for (uint32_t t = 0; t < len; ++t) {
            const int64_t at = cigarConsumesRef(op) ? p + t : p;
            // Aligned bases count from a->end on, because the end is exclusive. An inserted base
            // needs a position strictly beyond it, so an insertion sitting right at the end of a
            // is left out.
            if ((op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) && at >= (int64_t)a->end)
                out.push_back((char)seq[q + (int32_t)t]);
            else if (op == BAM_CINS && p > (int64_t)a->end)
                out.push_back((char)seq[q + (int32_t)t]);
        }
        if (cigarConsumesRef(op))
            p += len;
        // Soft clips and skipped bases are not copied but still advance q, which keeps the later
        // bases in step with the CIGAR.
        if (cigarConsumesQuery(op))
            q += (int32_t)len;
    }
    return out;
}

// How far the clip of `clip` bases reaches when aligned with the clip set
// beside the anchor at `at` (leading: to the left of it, else to the right).
int64_t clipReach(const RefWindow& ref, const std::string& clip, int64_t at, bool leading, const Parameters& set)
{
    // Ten bases more than the clip leave room for a deletion between the clip and the anchor.
    const int64_t span = (int64_t)clip.size() + 10;
    const int64_t lo = leading ? std::max(ref.start, at - span) : at;
    const int64_t hi = leading ? at : std::min(ref.end, at + span);
    // No reference is left on this side of the window. Returning at means "no widening", as does a
    // failed alignment below.
    if (hi - lo < 1)
        return at;
    std::string text((const char*)ref.bases + (lo - ref.start), (size_t)(hi - lo));
    std::string query = clip;
    // The "Z" goes on the side that touches the aligned part of the read. Its score forces the
    // alignment to include that edge, so the clip cannot drift off to an unrelated match.
    if (leading) {
        text.push_back('Z');
        query.push_back('Z');
    } else {
        text.insert(text.begin(), 'Z');
        query.insert(query.begin(), 'Z');
    }
    Cigar cigar;
    SWPairwiseAlignmentResult result(&cigar);
    if (runSmithWaterman(text.data(), (int32_t)text.size(), query.data(), (int32_t)query.size(), set, result,
                         SMITHWATERMAN::OVERHANG_CLIP) != 0)
        return at;
    // The offset counts from lo because nothing was put before the text. With at 200 and a 5-base
    // clip, lo is 185; a clip matching right beside the anchor starts at offset 10, which gives
    // 195.
    if (leading)
        return lo + result.offset;
    // Here the leading "Z" shifts the text by one, hence the -1. With at 200 and 5 matching bases
    // the reference length is 6 including the anchor, so the exclusive end is 200 - 1 + 0 + 6 =
    // 205.
    return lo - 1 + result.offset + cigar.getReferenceLength();
}

// The failing input of runSmithWaterman, for "dbg_sw".
std::string formatDbgSw(int32_t n, const char* ref, int32_t refLength, const char* query, int32_t queryLength,
                        const Parameters& param, const SWPairwiseAlignmentResult& result)
{
    char line[256];
    std::string text;
    std::snprintf(line, sizeof line, "dbg_sw: >ref%d %d %d,%d,%d,%d 1024\n", n, refLength, param.w_match,
                  param.w_mismatch, param.w_open, param.w_extend);
    text += line;
    // Both sequences are built with explicit lengths, since the function is given pointer and
    // length and does not count on a terminating null.
    text += "dbg_sw: " + std::string(ref, (size_t)refLength) + "\n";
    const std::string cigar = result.cigar->empty() ? "*" : result.cigar->toString();
    // Reference start and end, then query start and end: the query's
    // aligned part starts after its leading soft clip.
    const int32_t queryStart = !result.cigar->empty() && opOf(result.cigar->front()) == BAM_CSOFT_CLIP
                                   ? (int32_t)lenOf(result.cigar->front())
                                   : 0;
    std::snprintf(line, sizeof line, "dbg_sw: >seq%d %s %d,%d,%d,%d\n", n, cigar.c_str(), result.offset, result.refEnd,
                  queryStart, result.altEnd);
    text += line;
    text += "dbg_sw: " + std::string(query, (size_t)queryLength) + "\n";
    return text;
}

// A missing mate counts as no overlap, so such a pair is not chosen as representative by overlap.
bool readsOverlap(const Read* a, const Read* b) { return a && b && reads_overlap(a, b, true); }

// The representative's sequence with the reference on both sides of it,
// and for each of its bases the reference position it lies on (-1: an
// insertion against the reference).
struct Haplotype {
    // bases and refPos run in parallel and must keep equal length: composeWithHaplotype uses an
    // index into one to read the other.
    std::string bases;
    std::vector<int64_t> refPos;
};

Haplotype commonHaplotype(const RefWindow& ref, int64_t cs, int64_t lo, const std::string& combined,
                          const std::vector<uint32_t>& cigar, int64_t hi, int64_t ce)
{
    Haplotype h;
    // The left flank takes the reference as it is. cs must not lie before ref.start nor ce beyond
    // ref.end, because the window is indexed without a check; the callers cut both to the window
    // first.
    for (int64_t p = cs; p < lo; ++p) {
        h.bases.push_back(ref.bases[p - ref.start]);
        h.refPos.push_back(p);
    }
    int64_t p = lo;
    size_t q = 0;
    // The CIGAR must consume exactly the bases of combined, since q is not checked. Deletions
    // store nothing but advance p, leaving a jump: 3M2D2M from 100 gives positions 100, 101, 102,
    // 105, 106.
    for (uint32_t w : cigar) {
        const uint32_t op = opOf(w), len = lenOf(w);
        for (uint32_t t = 0; t < len; ++t) {
            if (cigarConsumesQuery(op)) {
                h.bases.push_back(combined[q++]);
                h.refPos.push_back(op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF ? p : -1);
            }
            if (cigarConsumesRef(op))
                ++p;
        }
    }
    // The right flank starts from hi rather than from where the walk ended, so the CIGAR has to
    // reach exactly from lo to hi for the positions to join up.
    for (p = hi; p < ce; ++p) {
        h.bases.push_back(ref.bases[p - ref.start]);
        h.refPos.push_back(p);
    }
    return h;
}

// One read's aligned bases on its own alignment, flanked by the reference
// of [lo, hi) (cut to the window); empty when the read lies outside it.
Haplotype readHaplotype(const RefWindow& ref, Read* r, int64_t lo, int64_t hi)
{
    lo = std::max(lo, ref.start);
    hi = std::min(hi, ref.end);
    // The flanks are cut to the window but the read itself is not. A read sticking out gives an
    // empty haplotype, which realignToHaplotype turns down.
    if ((int64_t)r->pos < lo || (int64_t)r->end > hi)
        return Haplotype();
    std::vector<uint32_t> core;
    // The clips leave the CIGAR just as they left the bases in ClippedRead. Both must go together,
    // or the walk in commonHaplotype would pair bases with the wrong operations.
    for (uint32_t w : cigarOf(r))
        if (opOf(w) != BAM_CSOFT_CLIP && opOf(w) != BAM_CHARD_CLIP)
            core.push_back(w);
    return commonHaplotype(ref, lo, r->pos, ClippedRead(r).core, core, r->end, hi);
}

// query aligned with the plain set to the haplotype, within the acceptance
// limit: at least half of its bases aligned and at most one in ten of those
// mismatching the haplotype, so that a read of another molecule is not
// forced in.
bool alignWithinLimit(const std::string& query, const Haplotype& h, Cigar& cigar, int32_t& offset,
                      AlignmentScore& score)
{
    SWPairwiseAlignmentResult result(&cigar);
    if (query.empty() || runSmithWaterman(h.bases.data(), (int32_t)h.bases.size(), query.data(),
                                          (int32_t)query.size(), scoringSets().plain, result,
                                          SMITHWATERMAN::OVERHANG_CLIP) != 0)
        return false;
    offset = result.offset;
    scoreAlignment(scoringSets().plain, h.bases.data(), (int32_t)h.bases.size(), query.data(), offset, cigar, score);
    const int32_t aligned = alignedLength(cigar);
    // The limits are written as products to avoid rounding by integer division. A 100-base query
    // needs at least 50 aligned bases, and with exactly 50 aligned it may have up to 5 mismatches.
    // The outputs are meant for use after a true return.
    return 2 * aligned >= (int32_t)query.size() && 10 * score.mismatches <= aligned;
}

// An alignment to the haplotype carried over to the reference through the
// haplotype's own, with lead and trail more clipped bases at the ends.
bool composeWithHaplotype(const Cigar& cigar, int32_t offset, const Haplotype& h, int32_t lead, int32_t trail,
                          Realigned& out)
{
    // Per query base: the reference position it lands on, or -1 (inserted).
    std::vector<int64_t> lands;
    int64_t hp = offset;
    for (uint32_t w : cigar) {
        const uint32_t op = opOf(w), len = lenOf(w);
        for (uint32_t t = 0; t < len; ++t) {
            // Aligned to an inserted base of the haplotype, a query base also gets -1: what is
            // inserted in the representative is inserted against the reference too.
            if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF)
                lands.push_back(hp >= 0 && hp < (int64_t)h.refPos.size() ? h.refPos[(size_t)hp] : -1);
            else if (op == BAM_CINS || op == BAM_CSOFT_CLIP)
                lands.push_back(-1);
            // A deletion against the haplotype moves hp alone. It needs no entry here, because it
            // shows up later as a jump between the positions of neighbouring bases.
            if (cigarConsumesRef(op))
                ++hp;
        }
    }
    size_t first = 0, last = lands.size();
    // Bases at either end that land nowhere on the reference become soft clips, so the new
    // alignment begins and ends with an aligned base and out.pos is a real position.
    while (first < last && lands[first] < 0)
        ++first;
    while (last > first && lands[last - 1] < 0)
        --last;
    // No base landed on the reference, for instance when the query matched nothing but an
    // insertion of the haplotype.
    if (first == last)
        return false;
    out.cigar.clear();
    // The clips left out of the query are added to the bases trimmed here. The new CIGAR therefore
    // covers lead + query length + trail bases, which is the full read when the caller passes the
    // lengths it cut off.
    appendOp(out.cigar, (uint32_t)(lead + (int32_t)first), BAM_CSOFT_CLIP);
    int64_t previous = -1;
    for (size_t i = first; i < last; ++i) {
        if (lands[i] < 0) {
            appendOp(out.cigar, 1, BAM_CINS);
            continue;
        }
        // A step of more than one between landed bases is a deletion. Positions 100, 101, 102,
        // 105, 106 give 3M, then 105 - 102 - 1 = 2D, then 2M. Inserted bases leave previous alone,
        // so a deletion beside an insertion keeps its full length.
        if (previous >= 0 && lands[i] > previous + 1)
            appendOp(out.cigar, (uint32_t)(lands[i] - previous - 1), BAM_CDEL);
        appendOp(out.cigar, 1, BAM_CMATCH);
        previous = lands[i];
    }
    appendOp(out.cigar, (uint32_t)(trail + (int32_t)(lands.size() - last)), BAM_CSOFT_CLIP);
    out.pos = lands[first];
    return true;
}

// The read realigned to the haplotype: its aligned bases with its soft clips
// kept, or all its bases when that scores higher (clipped bases that match
// the haplotype, such as those beside an indel, join the alignment).
bool realignToHaplotype(Read* r, const Haplotype& h, Realigned& out)
{
    const ClippedRead cr(r);
    if (h.bases.empty() || cr.core.empty())
        return false;
    Cigar coreCigar, wholeCigar;
    int32_t coreOffset = 0, wholeOffset = 0;
    AlignmentScore coreScore, wholeScore;
    const bool core = alignWithinLimit(cr.core, h, coreCigar, coreOffset, coreScore);
    bool whole = false;
    // Without clips both queries would be the same, so the second alignment is skipped.
    if (cr.lead + cr.trail > 0)
        whole = alignWithinLimit(std::string((const char*)r->getBases(), (size_t)r->len), h, wholeCigar, wholeOffset,
                                 wholeScore);
    // Both scores come from the plain set and clipped bases cost nothing, so they can be compared
    // directly. On a tie the clips are kept. The whole read passes 0 for both clip lengths because
    // its query already holds each base.
    if (whole && (!core || wholeScore.score > coreScore.score))
        return composeWithHaplotype(wholeCigar, wholeOffset, h, 0, 0, out);
    return core && composeWithHaplotype(coreCigar, coreOffset, h, cr.lead, cr.trail, out);
}

// Every read realigned to the haplotype; pairs of which a read fails are
// dropped. The new pairs and the region covering them replace the old.
uint32_t realignAllPairs(const UMIParam& param, const Haplotype& h, int64_t& regionStart, int64_t& regionEnd,
                         ReadPairList& pairs, OwnedReads& owned, uint32_t result)
{
    ReadPairList kept;
    // Remembers how many reads were owned before this call, so that the failure path can cut the
    // list back to that length.
    const size_t mark = owned.size();
    int64_t newLo = INT64_MAX, newHi = INT64_MIN;
    for (auto& [a, b] : pairs) {
        Realigned ra, rb;
        // Both mates must succeed before anything is stored, so owned and kept never receive half
        // a pair.
        if (!a || !b || !realignToHaplotype(a, h, ra) || !realignToHaplotype(b, h, rb)) {
            if (param.debug > 1)
                std::fprintf(stderr, "skipped read_pairs: %s\n", a ? a->qname : b ? b->qname : "");
            continue;
        }
        keepRealignedPair(a, ra, b, rb, owned, kept, newLo, newHi);
    }
    if (kept.empty()) {
        owned.resize(mark);
        return 0;
    }
    // The caller's list, region start and region end change together, and only once at least one
    // pair survived. The value returned is the count handed in, not the number of pairs kept.
    pairs.swap(kept);
    regionStart = newLo;
    regionEnd = newHi;
    return result;
}

// One line per read, indented to its start from extentStart: its aligned
// bases, "-" per deleted base and "%dI" for an insertion (debug only).
void dumpReadAlignment(Read* r, int64_t extentStart)
{
    // The indent is the distance from extentStart, so reads line up in columns: a read at 105 with
    // an extent from 100 gets 5 spaces. A read starting earlier gets none instead of a negative
    // length.
    std::string line((size_t)std::max<int64_t>((int64_t)r->pos - extentStart, 0), ' ');
    const uint8_t* seq = r->getBases();
    int32_t q = 0;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t w = r->cigarWord(i), op = opOf(w), len = lenOf(w);
        if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF)
            line.append((const char*)seq + q, len);
        else if (op == BAM_CDEL || op == BAM_CREF_SKIP)
            line.append(len, '-');
        else if (op == BAM_CINS)
            line += std::to_string(len) + "I";
        if (cigarConsumesQuery(op))
            q += (int32_t)len;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void dumpPairs(const ReadPairList& pairs, int64_t extentStart)
{
    for (const auto& [a, b] : pairs) {
        // orderMates swaps through references, so it works on copies and the pairs keep their
        // order of mates.
        Read* x = a;
        Read* y = b;
        if (!x || !y)
            continue;
        orderMates(x, y);
        dumpReadAlignment(x, extentStart);
        dumpReadAlignment(y, extentStart);
    }
}

std::string xrValue(const Read* r)
{
    // The tag lives in the BAM record, so a read of another type, or one without a string-valued
    // tag, yields an empty string. It is used for the debug traces alone.
    const BAMRead* b = dynamic_cast<const BAMRead*>(r);
    const uint8_t* t = b ? bam1_aux_find(&b->bam, "XR") : nullptr;
    return t && *t == 'Z' ? bam1_aux_to_string(t) : "";
}

int64_t familyExtentStart(const ReadPairList& pairs)
{
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const auto& [a, b] : pairs)
        for (const Read* r : {(const Read*)a, (const Read*)b})
            if (r)
                unclippedSpan(r, lo, hi);
    // Without a single read the start value is still INT64_MAX, and 0 is returned in its place.
    return lo == INT64_MAX ? 0 : lo;
}

// The representative's mates as one sequence, aligned with "Z" anchors at
// both ends to the reference under its span, give the family's haplotype.
// The common reference is that span widened where its outer clips align
// (the clip set), then to every read's unclipped span plus 10 bases so that
// no read is cut short; the haplotype is flanked by that reference.
uint32_t alignPairsToRepresentative(const UMIParam& param, Read* repA, Read* repB, int64_t& regionStart,
                                    int64_t& regionEnd, ReadPairList& pairs, OwnedReads& owned, const RefWindow& ref,
                                    uint32_t result)
{
    if (!readsOverlap(repA, repB))
        return 0;
    // The representative's span must lie within the window, because the text below is cut out of
    // ref.bases by plain offsets.
    const int64_t lo = std::min<int64_t>(repA->pos, repB->pos), hi = std::max<int64_t>(repA->end, repB->end);
    if (lo < ref.start || hi > ref.end || hi <= lo)
        return 0;
    const std::string combined = combinedSequence(repA, repB);
    const std::string query = "Z" + combined + "Z";
    const std::string text = "Z" + std::string(ref.bases + (lo - ref.start), (size_t)(hi - lo)) + "Z";
    Cigar cigar;
    SWPairwiseAlignmentResult sw(&cigar);
    // The alignment must cover the text from the first "Z" to the last: offset 0, full reference
    // length, and an aligned operation at both ends (runSmithWaterman guarantees the front one).
    // The removal of the anchors below depends on this.
    if (runSmithWaterman(text.data(), (int32_t)text.size(), query.data(), (int32_t)query.size(),
                         scoringSets().anchor, sw, SMITHWATERMAN::OVERHANG_CLIP) != 0 ||
        sw.offset != 0 || cigar.getReferenceLength() != (int32_t)text.size() || opOf(cigar.back()) != BAM_CMATCH)
        return 0;
    if (param.debug > 2) {
        AlignmentScore score;
        scoreAlignment(scoringSets().anchor, text.data(), (int32_t)text.size(), query.data(), sw.offset, cigar, score);
        const int32_t counted = score.matches + score.mismatches;
        std::fprintf(stderr,
                     "swa[0] %s: common_ref %d-%d-%d %d-%d-%d %s wrt1 %d score %d rlen %d qlen %d match %d mismatch %d "
                     "ratio %d",
                     repA->qname, (int)lo, (int)hi, (int)(hi - lo), (int)repA->pos, (int)repB->pos, (int)repB->end,
                     cigar.toString().c_str(), sw.offset, sw.score, (int)text.size(), (int)query.size(), score.matches,
                     score.mismatches, counted ? 100 * score.matches / counted : 0);
        std::fprintf(stderr, " comm_rlen %d %s pair_score %d %c\n", (int)(hi - lo), cigar.toString().c_str(),
                     score.score, '-');
        std::fprintf(stderr, "r: %s\nq: %s\n", text.c_str(), query.c_str());
    }
    // The anchors' own aligned bases come off both ends.
    std::vector<uint32_t> core = cigarOf(cigar);
    // With a single operation front and back are the same word, which is then shortened twice: 12M
    // for 10 bases between two anchors becomes 10M. An anchor standing alone as 1M turns into a
    // zero length, which commonHaplotype passes over.
    core.front() = word(lenOf(core.front()) - 1, BAM_CMATCH);
    core.back() = word(lenOf(core.back()) - 1, BAM_CMATCH);
    // The outer clips belong to the mate that starts first and the mate that ends last. That can
    // be one and the same read when it contains the other.
    Read* left = repA->pos <= repB->pos ? repA : repB;
    Read* right = repA->end >= repB->end ? repA : repB;
    int32_t leftClip = 0, rightClip = 0, unused = 0;
    left->clipLengths(leftClip, unused);
    right->clipLengths(unused, rightClip);
    const Parameters& clipSet = std::max(leftClip, rightClip) > 7 ? scoringSets().clipLong : scoringSets().clipShort;
    int64_t commonLo = lo, commonHi = hi;
    // The clip's bases are the first leftClip bases of the read, and on the right side the last
    // rightClip. clipReach answers with lo or hi when it finds no alignment, so min and max keep
    // the span from shrinking.
    if (leftClip > 0)
        commonLo = std::min(commonLo, clipReach(ref, std::string((const char*)left->getBases(), (size_t)leftClip), lo,
                                                true, clipSet));
    if (rightClip > 0)
        commonHi = std::max(commonHi, clipReach(ref,
                                                std::string((const char*)right->getBases() + right->len - rightClip,
                                                            (size_t)rightClip),
                                                hi, false, clipSet));
    for (const auto& [a, b] : pairs)
        for (const Read* r : {(const Read*)a, (const Read*)b})
            if (r)
                unclippedSpan(r, commonLo, commonHi);
    // The window limits come last, after the widening, so that commonHaplotype reads reference
    // bases inside the window whatever the clips asked for.
    commonLo = std::max(commonLo - 10, ref.start);
    commonHi = std::min(commonHi + 10, ref.end);
    const Haplotype h = commonHaplotype(ref, commonLo, lo, combined, core, hi, commonHi);
    return realignAllPairs(param, h, regionStart, regionEnd, pairs, owned, result);
}

// Realignment around the representative, with its traces.
uint32_t realignAroundRepresentative(const UMIParam& param, Read* repA, Read* repB, int64_t& regionStart,
                                     int64_t& regionEnd, ReadPairList& pairs, OwnedReads& owned, const RefWindow& ref,
                                     uint32_t result)
{
    const std::string tag = xrValue(repA);
    if (param.debug > 2) {
        std::fprintf(stderr, "XR %s raw data\n", tag.c_str());
        dumpPairs(pairs, familyExtentStart(pairs));
    }
    // The size of owned tells afterwards whether new reads were made, in which case the pairs hold
    // non-null mates that the trace can print without checks.
    const size_t mark = owned.size();
    const uint32_t n =
        alignPairsToRepresentative(param, repA, repB, regionStart, regionEnd, pairs, owned, ref, result);
    if (n == 0 || owned.size() == mark || param.debug <= 1)
        return n;
    std::fprintf(stderr, "XR %s realigned data rlen %d %ld %ld\n", tag.c_str(), (int)(regionEnd - regionStart),
                 (long)regionStart, (long)regionEnd);
    for (const auto& [a, b] : pairs)
        std::fprintf(stderr, "new read_pairs: %s\t%d\t%s\t%d\t%s\n", a->qname, (int)a->pos, a->cigarString().c_str(),
                     (int)b->pos, b->cigarString().c_str());
    // The region grew over clipped ends and may reach outside the window, so it is cut before the
    // reference is printed.
    const int64_t lo = std::max(regionStart, ref.start), hi = std::min(regionEnd, ref.end);
    std::fprintf(stderr, "REF\n%s\n", hi > lo ? std::string(ref.bases + (lo - ref.start), (size_t)(hi - lo)).c_str() : "");
    dumpPairs(pairs, lo);
    return n;
}

// Families whose mates never overlap: each read realigned to its side's
// representative (its sequence, placed by its own alignment), flanked by
// the reference 10 bases beyond the longest clip; failing that, flanked only
// over the representative's clips. A read with the UMI tag that then starts
// before its representative belongs to another molecule: its pair is
// dropped.
uint32_t realignNonOverlapping(const UMIParam& param, Read* const reps[2], int64_t& regionStart, int64_t& regionEnd,
                               ReadPairList& pairs, OwnedReads& owned, const RefWindow& ref)
{
    ReadPairList kept;
    const size_t mark = owned.size();
    int64_t newLo = INT64_MAX, newHi = INT64_MIN;
    // bam1_aux_find is given a two-character tag, so a umi_tag of another length turns the outlier
    // test off altogether.
    char tag[2] = {0, 0};
    const bool hasTag = param.umi_tag.size() == 2;
    if (hasTag)
        std::copy(param.umi_tag.begin(), param.umi_tag.end(), tag);
    // Per side: the representative's sequence flanked by the reference 10
    // bases beyond the longest clip of the side, and flanked only over its
    // own clips.
    Haplotype wide[2], narrow[2];
    int64_t repStart[2];
    for (int side = 0; side < 2; ++side) {
        int32_t longest = 0;
        for (const auto& pair : pairs) {
            int32_t lead = 0, trail = 0;
            (side == 0 ? (const Read*)pair.first : (const Read*)pair.second)->clipLengths(lead, trail);
            // The longest clip on either end of any read of this side sets the width of both
            // flanks, so that a clipped base of another read can still find its place.
            longest = std::max({longest, lead, trail});
        }
        int64_t u = INT64_MAX, v = INT64_MIN;
        unclippedSpan(reps[side], u, v);
        repStart[side] = u;
        // For a representative on [100, 150) with 5 leading clipped bases and a longest clip of 8,
        // u is 95 and v is 150: wide covers [77, 168) and narrow [95, 150), each cut to the
        // window.
        wide[side] = readHaplotype(ref, reps[side], u - 10 - longest, v + 10 + longest);
        narrow[side] = readHaplotype(ref, reps[side], u, v);
    }
    for (auto& pair : pairs) {
        Read* reads[2] = {pair.first, pair.second};
        Realigned done[2];
        bool ok = reads[0] && reads[1];
        for (int side = 0; ok && side < 2; ++side) {
            Read* r = reads[side];
            const int64_t u = repStart[side];
            // The narrow haplotype is tried only when the wide one fails, for example because the
            // wide one admits no alignment within the limit. A successful second try overwrites
            // what the first left in done.
            ok = realignToHaplotype(r, wide[side], done[side]) || realignToHaplotype(r, narrow[side], done[side]);
            if (!ok)
                break;
            const std::vector<uint32_t>& c = done[side].cigar;
            if (param.debug > 1)
                std::fprintf(stderr, "%s coords: %ld %ld %ld %ld\n", r->qname, (long)r->pos, (long)r->end,
                             (long)done[side].pos, (long)(done[side].pos + refLengthOf(c)));
            // A record whose CIGAR and bases disagree in length would be malformed, so the pair is
            // dropped rather than stored.
            if ((int32_t)cigar_query_length(c.data(), (uint32_t)c.size()) != r->len) {
                ok = false;
                break;
            }
            int32_t newLead = c.empty() || opOf(c[0]) != BAM_CSOFT_CLIP ? 0 : (int32_t)lenOf(c[0]);
            // Compares unclipped starts: a new position of 98 with 5 clipped bases starts at 93,
            // before a representative starting at 95. Reads without the tag pass even then. The
            // message goes to stderr at any debug level.
            if (done[side].pos - newLead < u && hasTag) {
                const BAMRead* br = dynamic_cast<const BAMRead*>(r);
                const uint8_t* t = br ? bam1_aux_find(&br->bam, tag) : nullptr;
                if (t) {
                    std::fprintf(stderr, "outlier read tag %s, skip read pair %s\n",
                                 *t == 'Z' ? bam1_aux_to_string(t) : "", r->qname);
                    ok = false;
                }
            }
        }
        if (!ok) {
            if (param.debug > 1)
                std::fprintf(stderr, "skipped read_pairs: %s\n", pair.first ? pair.first->qname : "");
            continue;
        }
        keepRealignedPair(reads[0], done[0], reads[1], done[1], owned, kept, newLo, newHi);
        if (param.debug > 1)
            std::fprintf(stderr, "new non-ovlp read_pairs: %s\t%d\t%s\t%d\t%s\n", kept.back().first->qname,
                         (int)kept.back().first->pos, kept.back().first->cigarString().c_str(),
                         (int)kept.back().second->pos, kept.back().second->cigarString().c_str());
    }
    if (kept.empty()) {
        owned.resize(mark);
        return 0;
    }
    // Counted before the swap, since kept holds the old pairs afterwards.
    const uint32_t n = (uint32_t)kept.size();
    pairs.swap(kept);
    regionStart = newLo;
    regionEnd = newHi;
    return n;
}

}  // namespace

// Adds one read to s without resetting it, so calling it for both mates gives one signature for
// the pair.
void addReadToSignature(const Read* r, ReadSignature& s)
{
    int64_t p = r->pos;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t w = r->cigarWord(i), op = opOf(w), len = lenOf(w);
        if (op == BAM_CHARD_CLIP)
            continue;
        // Packs the length above bit 32 and the position below it: 5S at 1000 gives 1000 + 5 *
        // 2^32 = 21474837480. The sign separates inserted and clipped bases (positive) from
        // operations along the reference (negative), so 5S and 5M at one position differ.
        const int64_t key = p + ((int64_t)len << 32);
        s.keys.insert(op == BAM_CINS || op == BAM_CSOFT_CLIP ? key : -key);
        // Counts whatever is not a plain alignment, soft clips included. groupReadSignatures
        // treats a family where this stays 0 throughout as uniform.
        if (op != BAM_CMATCH && op != BAM_CEQUAL && op != BAM_CDIFF)
            ++s.eventKeys;
        if (cigarConsumesRef(op))
            p += len;
    }
    int32_t lead = 0, trail = 0;
    r->clipLengths(lead, trail);
    // For a forward read the leading end, and for a reverse read the trailing end, is where
    // sequencing began. The flags are set rather than counted, so each adds at most 1 to the rank.
    if (!r->isReverse() && lead > 0)
        s.forwardLeadingClip = 1;
    if (r->isReverse() && trail > 0)
        s.reverseTrailingClip = 1;
    s.leadingClipSum += lead;
    s.trailingClipSum += trail;
}


// Fills members with the indices of the best signatures. Returns 1 when none has an event, with
// everyone a member, and 0 when a choice by rank was needed. An empty input returns 1 with no
// members.
int32_t groupReadSignatures(const std::vector<ReadSignature>& sigs, std::vector<size_t>& members)
{
    members.clear();
    bool anyEvent = false;
    for (const ReadSignature& s : sigs)
        anyEvent = anyEvent || s.eventKeys > 0;
    if (!anyEvent) {
        for (size_t i = 0; i < sigs.size(); ++i)
            members.push_back(i);
        return 1;
    }
    // Pairwise comparison grows with the square of the count, so it is capped. Signatures past the
    // cap take no part and cannot become members.
    const size_t n = std::min(sigs.size(), kMaxGroupedSignatures);
    // std::vector storage: uBLAS's own array uses allocator members C++20 removed.
    boost::numeric::ublas::matrix<int32_t, boost::numeric::ublas::row_major, std::vector<int32_t>> distance(n, n);
    for (size_t i = 0; i < n; ++i) {
        distance(i, i) = 0;
        for (size_t j = i + 1; j < n; ++j) {
            size_t shared = 0;
            for (int64_t k : sigs[i].keys)
                shared += sigs[j].keys.count(k);
            // The number of keys found in just one of the two: with 3 and 4 keys of which 2 are
            // shared, 3 + 4 - 2 * 2 = 3.
            distance(i, j) = distance(j, i) = (int32_t)(sigs[i].keys.size() + sigs[j].keys.size() - 2 * shared);
        }
    }
    // Each field is capped to its width so that it cannot spill into the next.
    auto field = [](int64_t v, int bits) { return (uint64_t)std::min<int64_t>(std::max<int64_t>(v, 0), (1LL << bits) - 1); };
    std::vector<uint64_t> rank(n);
    for (size_t i = 0; i < n; ++i) {
        int64_t rowSum = 0;
        for (size_t j = 0; j < n; ++j)
            rowSum += distance(i, j);
        const ReadSignature& s = sigs[i];
        // The fields are compared from the top down: fewest clips where sequencing began, then the
        // smallest total distance to the others, then the least clipping, then the fewest keys. A
        // lower field decides only between equals above it, so one such clip outweighs any
        // distance.
        rank[i] = field(s.forwardLeadingClip + s.reverseTrailingClip, 16) << 48 | field(rowSum, 24) << 24 |
                  field(s.leadingClipSum + s.trailingClipSum, 12) << 12 | field((int64_t)s.keys.size(), 12);
    }
    const uint64_t best = *std::min_element(rank.begin(), rank.end());
    // Equal ranks all become members; the callers break the tie by overlap or quality.
    for (size_t i = 0; i < n; ++i)
        if (rank[i] == best)
            members.push_back(i);
    return 0;
}

// Picks the representative among pairs whose mates overlap. When there is none, overlapping is 0
// and index is left untouched, so the count must be looked at first.
int32_t overlappingRepresentative(const ReadPairList& pairs, size_t& index, uint32_t& overlapping)
{
    std::vector<size_t> which;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (readsOverlap(pairs[i].first, pairs[i].second))
            which.push_back(i);
    overlapping = (uint32_t)which.size();
    if (which.empty())
        return 0;
    // Signature k belongs to pair which[k]. The members are indices into sigs and must go through
    // which to reach a pair.
    std::vector<ReadSignature> sigs(which.size());
    for (size_t k = 0; k < which.size(); ++k) {
        addReadToSignature(pairs[which[k]].first, sigs[k]);
        addReadToSignature(pairs[which[k]].second, sigs[k]);
    }
    std::vector<size_t> members;
    const int32_t uniform = groupReadSignatures(sigs, members);
    // The member with the largest mate overlap (a later pair needs at least
    // the same), then the larger quality sum.
    int64_t bestOverlap = INT64_MIN, bestQual = -1;
    for (size_t m : members) {
        Read* a = pairs[which[m]].first;
        Read* b = pairs[which[m]].second;
        // Shared reference span of the mates: [100, 200) and [150, 250) give 200 - 150 = 50.
        const int64_t overlap = std::min<int64_t>(a->end, b->end) - std::max<int64_t>(a->pos, b->pos);
        const int64_t qual = qualSum(a) + qualSum(b);
        // Both comparisons are strict, so of two pairs equal in overlap and quality the earlier
        // one stays.
        if (overlap > bestOverlap || (overlap == bestOverlap && qual > bestQual)) {
            index = which[m];
            bestOverlap = overlap;
            bestQual = qual;
        }
    }
    return uniform;
}

// Entry point. The result is 0 when nothing was done; otherwise it is the number of overlapping
// pairs, the number of uniform sides or the number of pairs kept, depending on the route taken.
uint32_t realignReadPairs(const UMIParam& param, int64_t& regionStart, int64_t& regionEnd, ReadPairList& pairs,
                          OwnedReads& owned, const RefWindow& ref)
{
    if (pairs.empty() || !ref.bases || ref.end <= ref.start)
        return 0;
    // One unusable read stops the whole family, because the code further down dereferences mates
    // and walks their CIGARs without checks.
    for (const auto& [a, b] : pairs)
        if (!usable(a) || !usable(b))
            return 0;
    size_t rep = 0;
    uint32_t overlapping = 0;
    const int32_t uniform = overlappingRepresentative(pairs, rep, overlapping);
    if (overlapping > 0) {
        // Each pair overlaps and none has an insertion, deletion or clip, so there is nothing to
        // bring into line. The pairs stay as they are and their count is returned.
        if (uniform && overlapping == pairs.size())
            return overlapping;
        Read* repA = pairs[rep].first;
        Read* repB = pairs[rep].second;
        orderMates(repA, repB);
        return realignAroundRepresentative(param, repA, repB, regionStart, regionEnd, pairs, owned, ref, overlapping);
    }
    std::vector<size_t> members;
    // No pair overlaps: each side (first mates, then second mates) on its own.
    Read* reps[2] = {nullptr, nullptr};
    uint32_t consistent = 0;
    for (int side = 0; side < 2; ++side) {
        std::vector<ReadSignature> sigs(pairs.size());
        std::vector<Read*> reads(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            reads[i] = side == 0 ? (Read*)pairs[i].first : (Read*)pairs[i].second;
            if (!reads[i])
                return 0;
            addReadToSignature(reads[i], sigs[i]);
        }
        // members is cleared and refilled for each side. consistent ends as 0, 1 or 2, the number
        // of sides without an event.
        consistent += (uint32_t)groupReadSignatures(sigs, members);
        int64_t bestQual = -1;
        for (size_t m : members) {
            const int64_t q = qualSum(reads[m]);
            // qualSum is never negative, so the first member always beats the start value of -1
            // and the side gets a representative even without qualities.
            if (q > bestQual) {
                bestQual = q;
                reps[side] = reads[m];
            }
        }
    }
    // Go on only when some read's clipped extent reaches past the other
    // side's representative.
    int64_t lo0 = INT64_MAX, hi0 = INT64_MIN, lo1 = INT64_MAX, hi1 = INT64_MIN;
    unclippedSpan(reps[0], lo0, hi0);
    unclippedSpan(reps[1], lo1, hi1);
    const bool firstLeft = reps[0]->pos <= reps[1]->pos;
    bool reaches = false;
    for (const auto& [a, b] : pairs) {
        int64_t alo = INT64_MAX, ahi = INT64_MIN, blo = INT64_MAX, bhi = INT64_MIN;
        unclippedSpan(a, alo, ahi);
        unclippedSpan(b, blo, bhi);
        // With representatives on [100, 150) and [200, 250), a first mate ending at 150 with 60
        // trailing clipped bases extends to 210, past 200, and the family goes on.
        reaches = reaches || (firstLeft ? (ahi > reps[1]->pos || blo < reps[0]->end)
                                        : (bhi > reps[0]->pos || alo < reps[1]->end));
    }
    if (!reaches)
        return 0;
    // The two representatives may come from different pairs, so they can overlap although no pair
    // does. If they don't, alignPairsToRepresentative returns 0.
    if (consistent > 0) {
        Read* repA = reps[0];
        Read* repB = reps[1];
        orderMates(repA, repB);
        return realignAroundRepresentative(param, repA, repB, regionStart, regionEnd, pairs, owned, ref, consistent);
    }
    // A lone pair has no other to agree with, and this route runs only when the parameter turns it
    // on.
    if (pairs.size() < 2 || param.local_realign_nonoverlap == 0)
        return 0;
    return realignNonOverlapping(param, reps, regionStart, regionEnd, pairs, owned, ref);
}

// Walks the CIGAR once to fill out, which is reset first, and returns the score. read must hold as
// many bases as the CIGAR consumes, since q is not checked, whereas positions outside the
// reference are allowed.
int32_t scoreAlignment(const Parameters& param, const char* ref, int32_t refLength, const char* read,
                       int32_t refOffset, const Cigar& cigar, AlignmentScore& out)
{
    out = AlignmentScore();
    int64_t p = refOffset;
    int32_t q = 0;
    bool seenAligned = false;
    for (size_t i = 0; i < cigar.size(); ++i) {
        const uint32_t w = cigar[i], op = opOf(w);
        const int32_t len = (int32_t)lenOf(w);
        switch (op) {
        case BAM_CMATCH:
        case BAM_CEQUAL:
        case BAM_CDIFF:
            for (int32_t t = 0; t < len; ++t, ++p, ++q) {
                const bool inside = p >= 0 && p < refLength;
                int32_t s;
                bool same;
                if (param.w_matrix && param.letterIndex) {
                    const uint8_t* idx = param.letterIndex.get();
                    // A position outside the reference takes the last row of the matrix and counts
                    // as a mismatch, whatever score that row gives.
                    const uint8_t rc = inside ? idx[(uint8_t)ref[p]] : (uint8_t)(param.matrixWidth - 1);
                    // Reference letters select the row and read letters the column, the same
                    // layout as in anchorMatrix.
                    s = param.w_matrix[rc * param.matrixWidth + idx[(uint8_t)read[q]]];
                    same = inside && rc == idx[(uint8_t)read[q]];
                } else {
                    same = inside && std::toupper((uint8_t)ref[p]) == std::toupper((uint8_t)read[q]);
                    s = same ? param.w_match : param.w_mismatch;
                }
                (same ? out.matches : out.mismatches)++;
                out.score += s;
            }
            seenAligned = true;
            break;
        case BAM_CINS:
        case BAM_CDEL:
        case BAM_CREF_SKIP:
            // The opening cost includes the first base: with -6 and -1 a 3-base deletion costs -6
            // - 2 = -8.
            out.score += param.w_open + param.w_extend * (len - 1);
            if (op == BAM_CINS)
                q += len;
            else
                p += len;
            break;
        case BAM_CSOFT_CLIP:
            (seenAligned ? out.trailingClip : out.leadingClip) += len;
            q += len;
            break;
        default:
            break;
        }
    }
    return out.score;
}

// Runs the aligner and tidies its CIGAR. Returns 0 only if the alignment then starts with
// BAM_CMATCH; one that starts with an insertion or soft clip is reported as -1, although result
// still holds it.
int32_t runSmithWaterman(const char* ref, int32_t refLength, const char* query, int32_t queryLength,
                         const Parameters& param, SWPairwiseAlignmentResult& result, int32_t anchoring)
{
    // The environment is asked once, at the first call; the variable merely has to exist, its
    // value is not looked at.
    static const bool debug = std::getenv("dbg_sw") != nullptr;
    // Pool threads number the failures they print: a shared atomic counter.
    static std::atomic<int32_t> failures{0};
    if (refLength < 1 || queryLength < 1 || !result.cigar || anchoring < SMITHWATERMAN::OVERHANG_CLIP ||
        anchoring > SMITHWATERMAN::OVERHANG_LOCAL)
        return -1;
    result.cigar->clear();
    SWPairwiseAlignment aligner((SMITHWATERMAN::OVERHANG_STRATEGY)anchoring);
    aligner.align(result, (const uint8_t*)ref, refLength, (const uint8_t*)query, queryLength, param);
    Cigar& cigar = *result.cigar;
    std::vector<uint32_t> ops(cigar.begin(), cigar.end());
    size_t first = 0, last = ops.size();
    // A deletion at the start aligns no query base, so it is cut and the offset moves past it:
    // offset 10 with a leading 3D becomes 13. Trailing deletions can go without touching the
    // offset.
    while (first < last && opOf(ops[first]) == BAM_CDEL)
        result.offset += (int32_t)lenOf(ops[first++]);
    while (last > first && opOf(ops[last - 1]) == BAM_CDEL)
        --last;
    if (first != 0 || last != ops.size()) {
        cigar.clear();
        for (size_t i = first; i < last; ++i)
            cigar.pushBack(ops[i]);
    }
    if (!cigar.empty() && opOf(cigar.front()) == BAM_CMATCH)
        return 0;
    if (debug) {
        const int32_t n = failures.fetch_add(1, std::memory_order_relaxed);
        std::string text = formatDbgSw(n, ref, refLength, query, queryLength, param, result);
        std::fputs(text.c_str(), stderr);
    }
    return -1;
}

// Counts aligned bases whether or not they match, leaving out insertions and clips: 5S40M2I10M
// gives 50.
int32_t alignedLength(const uint32_t* cigar, uint32_t count)
{
    int32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = bam1_cigar_word(cigar, i), op = opOf(w);
        if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF)
            n += (int32_t)lenOf(w);
    }
    return n;
}

int32_t alignedLength(const Cigar& cigar) { return alignedLength(cigar.data(), (uint32_t)cigar.size()); }
