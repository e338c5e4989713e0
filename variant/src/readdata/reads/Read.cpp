/*
 * Moves alignments between raw BAM records and the fields of Read, answers questions about their
 * CIGAR geometry, and takes mate pairs out of read lists. A plain Read set from a record borrows
 * its name, CIGAR and qualities from that record's buffer, while BAMRead first copies the record
 * into a buffer of its own with room for unpacked bases. Reference ranges are half-open: end is
 * one past the last aligned position. The geometry methods work from pos, end and the CIGAR words,
 * so these must agree with each other.
 */
#include "readdata/reads/Read.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/ReadFileHeader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace variant;

namespace {

// A CIGAR word holds the length in its upper 28 bits and the operation in the lower 4: 0x64 is
// length 6, operation 4, written 6S.
inline uint32_t opLength(uint32_t word) { return word >> 4; }
inline uint32_t opCode(uint32_t word) { return word & 0xf; }

// Maps operations to bits that can be tested against a walk's mask; the three match operations
// share one bit.
uint32_t kindOf(uint32_t op)
{
    switch (op) {
    case BAM_CMATCH: case BAM_CEQUAL: case BAM_CDIFF: return KIND_MATCH;
    case BAM_CINS: return KIND_INS;
    case BAM_CDEL: return KIND_DEL;
    case BAM_CSOFT_CLIP: return KIND_SOFTCLIP;
    default: return KIND_OTHER;
    }
}

// Four bits can hold codes up to 15, so codes from 10 on must not index the letters.
char opLetter(uint32_t op) { return op < 10 ? kCigarLetters[op] : '?'; }

}  // namespace

std::string cigarToString(const uint8_t* words, uint32_t count)
{
    std::string s;
    // Enough for the longest entry: a 28-bit length has at most 9 digits, plus the letter and the
    // terminating zero.
    char buf[16];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = bam1_cigar_word(words, i);
        snprintf(buf, sizeof buf, "%u%c", opLength(w), opLetter(opCode(w)));
        s += buf;
    }
    return s;
}

// ---- Read ----

Read::~Read() = default;
const uint8_t* Read::getBases() { return bases; }
const uint8_t* Read::getQuals() { return quals; }
const char* Read::getBI() { return nullptr; }
const char* Read::getBD() { return nullptr; }

// Copies the fixed fields but only points at name, CIGAR and qualities, so b and its buffer must
// stay in place while this read uses them. bases is cleared because the record stores them packed,
// two to a byte.
void Read::setFromBam(const bam1_t* b)
{
    const bam1_core_t& c = b->core;
    tid = c.tid;
    pos = (Locus)c.pos;
    qual = c.qual;
    flag = c.flag;
    mtid = c.mtid;
    mpos = c.mpos;
    isize = c.isize;
    len = c.l_seq;
    qname = bam1_qname(b);
    cigar = bam1_cigar(b);
    n_cigar_op = c.n_cigar_op;
    quals = bam1_qual(b);
    bases = nullptr;
    // A cached end of 0 means none is stored. A read without CIGAR is given a span of one
    // position, so end stays above pos.
    end = b->cached_end ? b->cached_end : c.n_cigar_op == 0 ? pos + 1 : bam1_calc_end(b);
}

// Writes the read without auxiliary tags. A name or CIGAR that is too long returns false before b
// is touched; false also comes back when memory runs out, by which time b's fixed fields have
// already changed.
bool Read::toBam(bam1_t* b)
{
    size_t nameLength = std::strlen(qname) + 1;
    // l_read_name has 8 bits.
    if (nameLength > 255)
        return false;
    // n_cigar_op has 16 bits: a longer CIGAR would be cut silently.
    if (n_cigar_op > 0xffff)
        return false;
    const uint8_t* letters = getBases();
    const uint8_t* q = getQuals();
    bam1_core_t& c = b->core;
    c.tid = tid;
    c.pos = (int32_t)pos;
    c.mtid = mtid;
    c.mpos = mpos;
    c.qual = qual;
    c.flag = flag;
    c.isize = isize;
    // Recomputed from the current pos and end, so a moved read gets the bin that fits its new
    // place.
    c.bin = (uint16_t)reg2bin(pos, end);
    c.l_read_name = (uint8_t)nameLength;
    c.n_cigar_op = (uint16_t)n_cigar_op;
    c.l_seq = len;
    b->aux_len = 0;
    // Name with its zero, 4 bytes per operation, packed bases rounded up, one quality byte per
    // base: name "r1", 2 operations and 5 bases take 3 + 8 + 3 + 5 = 19 bytes.
    size_t dataLength = nameLength + 4 * (size_t)n_cigar_op + ((size_t)len + 1) / 2 + (size_t)len;
    if (!b->data || (size_t)b->m_data < dataLength) {
        std::free(b->data);
        b->data = (uint8_t*)std::malloc(dataLength);
        b->m_data = b->data ? (int32_t)dataLength : 0;
        if (!b->data)
            return false;
    }
    b->data_len = (int32_t)dataLength;
    // The record's own buffer may be where cigar and quals point (a read set
    // from b itself), so move rather than copy.
    std::memmove(b->data + nameLength, cigar, 4 * (size_t)n_cigar_op);
    std::memmove(b->data, qname, nameLength);
    bam1_seq_pack((size_t)len, bam1_seq(b), (const char*)letters, false);
    if (len)
        std::memmove(bam1_qual(b), q, (size_t)len);
    b->cached_end = end;
    return true;
}

// ---- BAMRead ----

BAMRead::BAMRead(const bam1_t* b, ReadGroup* rg, int32_t extra, const Contig* contig)
{
    bam.core = b->core;
    bam.aux_len = b->aux_len;
    bam.data_len = b->data_len;
    bam.cached_end = b->cached_end;
    // Room for the record, one byte per base for getBases, and the caller's extra; negative values
    // count as 0.
    size_t room = (size_t)b->data_len + (size_t)std::max(b->core.l_seq, 0) + (size_t)std::max(extra, 0);
    bam.data = (uint8_t*)std::malloc(room ? room : 1);
    if (!bam.data)
        throw RuntimeError(formatError("Out of memory for read %s\n", bam1_qname(b)));
    bam.m_data = (int32_t)room;
    std::memcpy(bam.data, b->data, (size_t)b->data_len);
    readGroup = rg;
    setFromBam(&bam);
    marks = computeReadMarks(b);
    // The contig passed in takes precedence over the read group's header. A read that ends past
    // its contig, or has no read group, gets the malformed mark.
    bool beyond = false;
    if (contig)
        beyond = end > contig->end;
    else if (rg && rg->header && tid >= 0 && (size_t)tid < rg->header->contigs.size())
        beyond = end > rg->header->contigs[(size_t)tid].end;
    if (!rg || beyond)
        marks |= MARK_MALFORMED_NCIGAR;
}

BAMRead::~BAMRead() { std::free(bam.data); }

const uint8_t* BAMRead::getBases()
{
    if (bases)
        return bases;
    const BAMRead* r = this;
    // Guarantees that the unpacked bases do not overlap the record's own data.
    ALWAYS_ASSERT(r->bam.data_len + r->len <= r->bam.m_data);
    // The bases fill the very end of the buffer: with 300 data bytes, 100 bases and 50 extra they
    // lie at 350 to 449, and the extra bytes stay free in between. Later calls return the same
    // pointer.
    uint8_t* out = bam.data + bam.m_data - len;
    bam1_seq_unpack((size_t)len, bam1_seq(&bam), (char*)out, false);
    bases = out;
    return bases;
}

// offset caches the search: 0 means not looked up yet, above 0 is the text's place in the buffer,
// -1 means the tag is absent. 0 can't be a real place because the buffer starts with the read
// name. When the length check throws, offset stays 0, so the next call checks and throws again.
const char* BAMRead::lookupText(const char tag[2], int32_t& offset, bool bi)
{
    if (offset > 0)
        return (const char*)bam.data + offset;
    if (offset < 0)
        return nullptr;
    const char* text = auxText(&bam, tag);
    if (!text) {
        offset = -1;
        return nullptr;
    }
    if (std::strlen(text) != (size_t)len) {
        if (bi)
            throw RuntimeError(formatError("Read %s has BI length not consistent with seq length\n", qname));
        throw RuntimeError(formatError("Read %s has BD length not consistent with seq length\n", qname));
    }
    offset = (int32_t)((const uint8_t*)text - bam.data);
    return text;
}

const char* BAMRead::getBI() { return lookupText("BI", biOffset, true); }
const char* BAMRead::getBD() { return lookupText("BD", bdOffset, false); }

// Copies the stored record with its tags. Only tid, mtid and flag are taken from the read's
// fields, plus the cached end; a change to pos, qual or the CIGAR pointer does not reach b.
bool BAMRead::toBam(bam1_t* b)
{
    b->core = bam.core;
    b->core.tid = tid;
    b->core.mtid = mtid;
    b->core.flag = flag;
    b->aux_len = bam.aux_len;
    if (!b->data || b->m_data < bam.data_len) {
        std::free(b->data);
        b->data = (uint8_t*)std::malloc(bam.data_len ? (size_t)bam.data_len : 1);
        b->m_data = b->data ? bam.data_len : 0;
        if (!b->data)
            return false;
    }
    b->data_len = bam.data_len;
    std::memcpy(b->data, bam.data, (size_t)bam.data_len);
    b->cached_end = end;
    bam1_remove_pg(b);
    return true;
}

// ---- geometry ----

void Read::initCigarWalk(CigarWalk& w, uint32_t begin, uint32_t endPos, uint32_t mask) const
{
    // The window is cut to the read's own span: a read at 100 to 150 asked for 0 to 120 is walked
    // over 100 to 120.
    w = CigarWalk{};
    w.refPos = pos;
    w.winBegin = std::max(begin, pos);
    w.winEnd = std::min(endPos, end);
    w.mask = mask;
}

// Yields the next operation whose kind is in the mask, cut to the window; afterwards refPos and
// queryPos stand at the block's end. For 10M at 100 and window 103 to 106, the block starts at
// reference 103 and query 3, ends at 106 and 6, with leftCut 3 and rightCut 4.
bool Read::nextCigarBlock(CigarWalk& w) const
{
    for (;;) {
        // An operation starting exactly at the window's end is still looked at, so an insertion
        // there is returned.
        if (w.opIndex >= n_cigar_op || w.refPos > w.winEnd)
            return false;
        w.blockRefStart = w.refPos;
        w.blockQueryStart = w.queryPos;
        // Set before the mask test, so an operation the mask skips still counts as the neighbour.
        w.prevKind = w.kind;
        w.nextKind = w.leftCut = w.rightCut = 0;
        uint32_t word = cigarWord(w.opIndex++);
        uint32_t op = opCode(word), l = opLength(word);
        w.opChar = (uint32_t)opLetter(op);
        // Kind 0 makes the operation after a hard clip look as if nothing preceded it.
        if (op == BAM_CHARD_CLIP) {
            w.kind = 0;
            continue;
        }
        if (cigarConsumesRef(op))
            w.refPos += l;
        if (cigarConsumesQuery(op))
            w.queryPos += l;
        w.kind = kindOf(op);
        if (!(w.kind & w.mask))
            continue;
        const bool query = cigarConsumesQuery(op);
        // An operation that uses reference and ends at the window's start lies outside. An
        // insertion at that point uses none and is kept.
        if (w.refPos < w.winBegin || (w.refPos == w.winBegin && w.refPos > w.blockRefStart))
            continue;
        if (w.blockRefStart < w.winBegin) {
            uint32_t cut = w.winBegin - w.blockRefStart;
            if (query)
                w.blockQueryStart += cut;
            w.leftCut = cut;
            w.blockRefStart = w.winBegin;
            // The part cut off belongs to the same operation, so that operation is its own
            // neighbour; the cut on the right does the same with nextKind.
            w.prevKind = w.kind;
        }
        if (w.refPos > w.winEnd) {
            uint32_t cut = w.refPos - w.winEnd;
            if (query)
                w.queryPos -= cut;
            w.rightCut = cut;
            w.refPos = w.winEnd;
            w.opIndex = n_cigar_op;
            w.nextKind = w.kind;
        } else if (w.opIndex < n_cigar_op) {
            w.nextKind = kindOf(opCode(cigarWord(w.opIndex)));
        }
        // A match starting at the window's end has been cut to nothing by now, and the walk ends
        // with false.
        if (w.refPos > w.blockRefStart)
            return true;
        return w.queryPos > w.blockQueryStart;
    }
}

// Turns a reference range into read offsets soff to eoff, the latter exclusive; false if the range
// misses the read. For 5S10M2D10M at 100 and range 103 to 113, the start is 3 into the first
// match, so soff is 5 + 3 = 8. The second loop has 13 positions to cover: 10 matched, 2 deleted, 1
// matched, so eoff is 16.
bool Read::getAlignment(Locus begin, Locus endPos, int32_t& soff, int32_t& eoff) const
{
    if (pos >= endPos || end <= begin)
        return false;
    Locus b = std::max(begin, pos), e = std::min(endPos, end);
    uint32_t d = b - pos, s = 0, r = pos, i = 0;
    bool stopped = false;
    for (; i < n_cigar_op && !stopped; ++i) {
        uint32_t word = cigarWord(i), op = opCode(word), l = opLength(word);
        switch (op) {
        case BAM_CMATCH: case BAM_CEQUAL: case BAM_CDIFF:
            if (l > d) {
                soff = (int32_t)(s + d);
                stopped = true;
                continue;
            }
            d -= l, r += l, s += l;
            break;
        case BAM_CINS: case BAM_CSOFT_CLIP:
            s += l;
            break;
        case BAM_CDEL: case BAM_CREF_SKIP:
            if (l > d) {
                // A start inside a deletion moves to the next read base after it.
                soff = (int32_t)s;
                stopped = true;
                continue;
            }
            d -= l, r += l;
            break;
        default:
            break;
        }
    }
    if (!stopped)
        soff = (int32_t)(s + d);
    else
        --i;   // re-read the operation where the start was found
    // r and s still stand at the start of the operation where the first loop stopped, so the
    // distance is counted from there and not from b.
    uint32_t left = e - r;
    stopped = false;
    // Stops only at an operation that reaches past the end, so an insertion or a trailing soft
    // clip right at the end is counted in. In the first loop the same rule leaves an insertion at
    // the range's start out.
    for (; i < n_cigar_op && !stopped; ++i) {
        uint32_t word = cigarWord(i), op = opCode(word), l = opLength(word);
        switch (op) {
        case BAM_CMATCH: case BAM_CEQUAL: case BAM_CDIFF:
            if (l > left) {
                eoff = (int32_t)(s + left);
                stopped = true;
                continue;
            }
            left -= l, s += l;
            break;
        case BAM_CINS: case BAM_CSOFT_CLIP:
            s += l;
            break;
        case BAM_CDEL: case BAM_CREF_SKIP:
            if (l > left) {
                eoff = (int32_t)s;
                stopped = true;
                continue;
            }
            left -= l;
            break;
        default:
            break;
        }
    }
    if (!stopped)
        eoff = (int32_t)(s + left);
    ALWAYS_ASSERT(eoff <= len);
    return true;
}

// Sums soft clips from both ends, stepping over hard clips: 3H5S20M2S gives 5 and 2. A CIGAR of
// clips alone is counted at both ends.
void Read::clipLengths(int32_t& leading, int32_t& trailing) const
{
    leading = trailing = 0;
    for (uint32_t i = 0; i < n_cigar_op; ++i) {
        uint32_t w = cigarWord(i);
        if (opCode(w) == BAM_CHARD_CLIP)
            continue;
        if (opCode(w) != BAM_CSOFT_CLIP)
            break;
        leading += (int32_t)opLength(w);
    }
    for (uint32_t i = n_cigar_op; i-- > 0;) {
        uint32_t w = cigarWord(i);
        if (opCode(w) == BAM_CHARD_CLIP)
            continue;
        if (opCode(w) != BAM_CSOFT_CLIP)
            break;
        trailing += (int32_t)opLength(w);
    }
}

// The 5' end is the last aligned base on the reverse strand, hence end - 1. With clips included, a
// reverse read ending at 150 with 3S behind it gives 152. The result is signed and may be negative
// when the leading clip is longer than pos.
int32_t Read::fivePrime(bool unclipped) const
{
    int32_t leading = 0, trailing = 0;
    if (unclipped)
        clipLengths(leading, trailing);
    if (isReverse())
        return (int32_t)end - 1 + trailing;
    return (int32_t)pos - leading;
}

// Sums the qualities of 15 and above: 14, 15 and 30 give 45. Without qualities the score is 0.
int32_t Read::qualScore()
{
    const uint8_t* q = getQuals();
    if (!q)
        return 0;
    // Long reads make this a hot loop; the sum wraps like the plain one.
    const int32_t n = len;
    uint32_t sum = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i floor = _mm_set1_epi8(15);
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(q + i));
        // SSE2 has no unsigned byte comparison, so a byte is known to be at least 15 when its
        // maximum with 15 is itself; smaller ones become 0.
        __m128i kept = _mm_and_si128(v, _mm_cmpeq_epi8(_mm_max_epu8(v, floor), v));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(kept, _mm_setzero_si128()));
    }
    // The byte sums were gathered in two 64-bit halves, which are added here.
    sum = (uint32_t)_mm_cvtsi128_si64(acc) + (uint32_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
    // Takes the last bytes that do not fill 16, or all of them without SSE2; above 14 is the same
    // threshold.
    for (; i < n; ++i)
        sum += q[i] > 14 ? q[i] : 0u;
    return (int32_t)sum;
}

void Read::hardClipLengths(int32_t& leading, int32_t& trailing) const
{
    leading = trailing = 0;
    if (n_cigar_op >= 1 && opCode(cigarWord(0)) == BAM_CHARD_CLIP)
        leading = (int32_t)opLength(cigarWord(0));
    // Asks for two operations, so a lone hard clip counts as leading only.
    if (n_cigar_op >= 2 && opCode(cigarWord(n_cigar_op - 1)) == BAM_CHARD_CLIP)
        trailing = (int32_t)opLength(cigarWord(n_cigar_op - 1));
}

Locus Read::unclippedStart() const
{
    int32_t leading, trailing;
    clipLengths(leading, trailing);
    // Held at 0 instead of wrapping below it: pos 3 with 5S gives 0.
    return (uint32_t)leading > pos ? 0 : pos - (uint32_t)leading;
}

Locus Read::unclippedEnd() const
{
    int32_t leading, trailing;
    clipLengths(leading, trailing);
    return end + (uint32_t)trailing;
}

void Read::softClipQualCounts(int32_t& leading, int32_t& trailing, uint8_t minQuality)
{
    leading = trailing = 0;
    if (n_cigar_op == 0)
        return;
    int32_t lead, trail;
    clipLengths(lead, trail);
    const uint8_t* q = getQuals();
    // A clip longer than the read is cut to len, so neither loop leaves the quality array.
    lead = std::min(lead, len);
    trail = std::min(trail, len);
    for (int32_t i = 0; i < lead; ++i)
        leading += q[i] >= minQuality;
    for (int32_t i = len - trail; i < len; ++i)
        trailing += q[i] >= minQuality;
}

std::string Read::cigarString() const { return cigarToString(cigar, n_cigar_op); }

const char* Read::contigName() const
{
    // A negative tid (unmapped) or one outside the header's contigs gives null, so callers must
    // check the result.
    if (!readGroup || !readGroup->header || tid < 0 || (size_t)tid >= readGroup->header->contigs.size())
        return nullptr;
    return readGroup->header->contigs[(size_t)tid].name;
}

const char* Read::mateContigName() const
{
    if (!readGroup || !readGroup->header || mtid < 0 || (size_t)mtid >= readGroup->header->contigs.size())
        return nullptr;
    return readGroup->header->contigs[(size_t)mtid].name;
}

// Orders forward reads before reverse ones, then by name, flag, mapping quality and mate fields.
// Contig and position are not compared, so 0 does not mean that two reads lie at the same place.
int Read::compare(const Read& o) const
{
    if (isReverse() != o.isReverse())
        return isReverse() ? 1 : -1;
    if (int c = std::strcmp(qname, o.qname))
        return c;
    if (flag != o.flag)
        return (int)flag - (int)o.flag;
    if (qual != o.qual)
        return (int)qual - (int)o.qual;
    // Compared rather than subtracted, because the difference of two 32-bit values can overflow.
    if (mtid != o.mtid)
        return mtid < o.mtid ? -1 : 1;
    if (mpos != o.mpos)
        return mpos < o.mpos ? -1 : 1;
    if (isize != o.isize)
        return isize < o.isize ? -1 : 1;
    return 0;
}

// ---- mate pairs from a list ----

namespace {

// One pass over the list with the waiting read of each name; decide(read,
// waiting) pairs the two or makes the read the waiting one. A name that
// paired is forgotten (it may pair again) or stays taken.
enum class Seen { Pair, Remember };

// Pairs are stored with the read that came first in the list first, and both leave reads; all
// others keep their order. The map's keys point at the reads' names, which must not change during
// the pass. With forgetPaired, four candidates that share a name and always pair give two pairs.
template <typename Candidate, typename Decide>
void extractPairs(std::vector<Read*>& reads, std::vector<std::pair<Read*, Read*>>& pairs, bool forgetPaired,
                  Candidate candidate, Decide decide)
{
    // Marks a name as used up; no list index can reach this value.
    constexpr size_t kPaired = SIZE_MAX;
    std::unordered_map<std::string_view, size_t> waiting;
    std::vector<bool> moved(reads.size(), false);
    for (size_t i = 0; i < reads.size(); ++i) {
        Read* r = reads[i];
        if (!candidate(r))
            continue;
        auto [it, fresh] = waiting.try_emplace(std::string_view(r->qname), i);
        if (fresh)
            continue;
        if (it->second == kPaired)
            continue;
        switch (decide(r, reads[it->second])) {
        case Seen::Pair:
            pairs.emplace_back(reads[it->second], r);
            moved[it->second] = moved[i] = true;
            if (forgetPaired)
                waiting.erase(it);
            else
                it->second = kPaired;
            break;
        case Seen::Remember:
            // The later read takes over the waiting place; the earlier one stays in the list
            // unpaired.
            it->second = i;
            break;
        }
    }
    // Removal waits until here because the map holds indexes into reads, which moving elements
    // sooner would make wrong.
    size_t w = 0;
    for (size_t i = 0; i < reads.size(); ++i)
        if (!moved[i])
            reads[w++] = reads[i];
    reads.resize(w);
}

}  // namespace

// Each read is judged by its own mate position: with end 150, a mate at 140 qualifies and one at
// 150 does not. Both reads of a pair must pass.
void extractOverlappingMatePairs(std::vector<Read*>& reads, std::vector<std::pair<Read*, Read*>>& pairs)
{
    extractPairs(
        reads, pairs, true, [](const Read* r) { return r->mpos != -1 && (uint32_t)r->mpos < r->end; },
        [](const Read*, const Read*) { return Seen::Pair; });
}

// The test looks only at whether the later read starts before the earlier one ends, so it means
// overlap only in a list sorted by position.
void extractMatePairsOrdered(std::vector<Read*>& reads, std::vector<std::pair<Read*, Read*>>& pairs)
{
    extractPairs(
        reads, pairs, true, [](const Read* r) { return (r->flag & 1) != 0; },
        [](const Read* r, const Read* earlier) { return r->pos < earlier->end ? Seen::Pair : Seen::Remember; });
}

// A read with a mask bit set in flagWord stays in the list and does not take up its name, so two
// other reads of that name can still pair.
void extractMatePairsByMask(std::vector<Read*>& reads, std::vector<std::pair<Read*, Read*>>& pairs, uint32_t mask)
{
    // Only the first two of a name pair: a third read finds the name taken.
    extractPairs(
        reads, pairs, false, [mask](const Read* r) { return (r->flag & 1) && !(r->flagWord() & mask); },
        [](const Read*, const Read*) { return Seen::Pair; });
}
