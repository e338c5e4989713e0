/*
 * Turns aligned reads into sorted signatures of structural changes. parseRead reduces one record's
 * CIGAR to blocks in whole-read coordinates, bridging small gaps. collectSignatures then sorts the
 * records so that those of one read are adjacent, and derives signatures for aligned segments and
 * for the junctions between blocks and between records. Strand is carried by the block itself:
 * rbeg above rend means reverse, and later steps rely on it.
 */
#include "algo/sv/longread/SvSignature.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

namespace {

// The operator letters by BAM operation code, which is their index in this
// table; codes 10 to 15 are no operator.
const char kCigarLetters[] = "MIDNSHP=XB";

const int64_t kMaxCigarOperations = 65536;

[[noreturn]] void parseError(const char* algo, const char* what, const char* readName)
{
    throw RuntimeError(std::string(algo) + ": " + formatError("%s, at read \"%s\"\n", what, readName));
}

// Orders blocks along the read first, so that neighbours in a sorted list are neighbours on the
// read.
bool blockLess(const AlignBlock& a, const AlignBlock& b)
{
    return std::make_tuple(a.qbeg, a.qend, a.tid, (uint32_t)a.rbeg, (uint32_t)a.rend) <
           std::make_tuple(b.qbeg, b.qend, b.tid, (uint32_t)b.rbeg, (uint32_t)b.rend);
}

// The block order used for grouping: contig first, then read and reference span.
auto groupKey(const AlignBlock& b) { return std::make_tuple(b.tid, b.qbeg, b.qend, (uint32_t)b.rbeg, (uint32_t)b.rend); }

// At one position the end with ori set comes first; orderEnds breaks its tie the same way, so a
// junction gets one form whichever strand was read.
bool bndLess(const SvBnd& a, const SvBnd& b)
{
    if (a.tid != b.tid)
        return a.tid < b.tid;
    if (a.pos != b.pos)
        return a.pos < b.pos;
    return a.ori && !b.ori;
}

// Puts the end that comes first on the genome first.
void orderEnds(SvEdgeSignature& s)
{
    const SvBnd &a = s.bnds[0], &b = s.bnds[1];
    const bool swap = b.tid < a.tid || (b.tid == a.tid && b.pos < a.pos) ||
                      (b.tid == a.tid && b.pos == a.pos && a.ori != b.ori && b.ori);
    if (swap)
        std::swap(s.bnds[0], s.bnds[1]);
}

// Joins the end of prev to the start of next. ori is true where the aligned bases lie below the
// breakpoint: two forward blocks ending at 5000 and starting at 6000 give (5000, true) and (6000,
// false). len is the read gap between them, negative on overlap: qend 1000 and qbeg 980 give -20.
SvEdgeSignature junction(const AlignBlock& prev, const AlignBlock& next, const std::string& name)
{
    SvEdgeSignature s;
    s.bnds[0] = {prev.tid, (uint32_t)prev.rend, prev.rbeg < prev.rend};
    s.bnds[1] = {next.tid, (uint32_t)next.rbeg, next.rend < next.rbeg};
    s.len = next.qbeg - prev.qend;
    s.isSplit = true;
    s.readname = name;
    orderEnds(s);
    return s;
}

void collectRecord(const ReadAlignment& r, int32_t S, std::deque<SvEdgeSignature>& out)
{
    const size_t n = r.blocks.size();
    for (size_t i = 0; i < n; ++i) {
        const AlignBlock& b = r.blocks[i];
        // Inner blocks always count as segments; an outer one needs at least S read bases beyond
        // its free side. With S 50 a first block starting at 30 gives none, one starting at 60
        // does. A single block must pass on both sides.
        if (!((i > 0 || b.qbeg >= S) && (i + 1 < n || b.qend <= r.qlen - S)))
            continue;
        SvEdgeSignature s;
        s.bnds[0] = {b.tid, (uint32_t)b.rbeg, b.isRefNeg()};
        s.bnds[1] = {b.tid, (uint32_t)b.rend, b.rbeg < b.rend};
        s.len = b.qend - b.qbeg;
        s.readname = r.readname;
        // Puts the lower reference position first for reverse blocks, whose rbeg is the higher
        // one.
        if (b.rbeg != b.rend && b.isRefNeg())
            std::swap(s.bnds[0], s.bnds[1]);
        out.push_back(std::move(s));
    }
    for (size_t i = 1; i < n; ++i) {
        const AlignBlock &prev = r.blocks[i - 1], &next = r.blocks[i];
        // Blocks of one record come from one CIGAR, hence one contig and one strand.
        assert(prev.tid == next.tid && prev.isRefNeg() == next.isRefNeg());
        out.push_back(junction(prev, next, r.readname));
    }
}

void collectGroup(std::deque<ReadAlignment>::const_iterator first, std::deque<ReadAlignment>::const_iterator last,
                  int32_t S, int32_t D, std::deque<SvEdgeSignature>& out)
{
    // Each record is condensed to one block from its first start to its last end. Every record
    // must have blocks, since front and back are taken unchecked.
    std::vector<AlignBlock> summary;
    for (auto it = first; it != last; ++it) {
        collectRecord(*it, S, out);
        const AlignBlock &a = it->blocks.front(), &z = it->blocks.back();
        AlignBlock b{a.tid, a.rbeg, z.rend, a.qbeg, z.qend};
        // Both spans are swapped together, so the strand encoded in rbeg and rend stays tied to
        // the read direction.
        if (b.qend < b.qbeg) {
            std::swap(b.qbeg, b.qend);
            std::swap(b.rbeg, b.rend);
        }
        summary.push_back(b);
    }
    std::sort(summary.begin(), summary.end(), blockLess);
    // Tests all pairs, not just neighbours, and joins those whose ends on the read lie within D,
    // gap or overlap. With D 100, qend 5000 joins qbeg 5080 but not 5200.
    for (size_t i = 0; i < summary.size(); ++i)
        for (size_t j = i + 1; j < summary.size(); ++j)
            if (std::llabs((int64_t)summary[i].qend - summary[j].qbeg) <= D)
                out.push_back(junction(summary[i], summary[j], first->readname));
}

} // namespace

bool keyLess(const SvSignatureKey& a, const SvSignatureKey& b)
{
    for (int e = 0; e < 2; ++e) {
        if (bndLess(a.bnds[e], b.bnds[e]))
            return true;
        if (bndLess(b.bnds[e], a.bnds[e]))
            return false;
    }
    if (a.len != b.len)
        return a.len < b.len;
    return !a.isSplit && b.isSplit;
}

// The read name only breaks ties between equal keys, which makes the sorted order independent of
// the input order.
bool operator<(const SvEdgeSignature& a, const SvEdgeSignature& b)
{
    if (keyLess(a, b))
        return true;
    if (keyLess(b, a))
        return false;
    return a.readname < b.readname;
}

bool operator==(const SvEdgeSignature& a, const SvEdgeSignature& b) { return !(a < b) && !(b < a); }

// Fills out with the record's aligned blocks, sorted along the read. Returns false for a record to
// be skipped, in which case readname is not set, and throws on a malformed CIGAR.
bool parseRead(const Read& read, ReadAlignment& out, const ReadParseSettings& settings)
{
    out.blocks.clear();
    out.qlen = 0;
    const char* name = read.qname ? read.qname : "";
    // The CIGAR words hold the same operations as the CIGAR text; walking
    // them saves building the text of reads with thousands of operations.
    const uint32_t operations = read.n_cigar_op;
    // A record without operations is the CIGAR "*".
    if (operations == 0) {
        if (!(read.flag & 0x4))
            fprintf(stderr, "SAM parsing warning: Mapped query must have a CIGAR; treated as unmapped\n");
        return false;
    }
    const char* contig = read.contigName();
    const std::map<std::string, uint32_t>* index = settings.contigIndex;
    auto found = index && contig ? index->find(contig) : std::map<std::string, uint32_t>::const_iterator{};
    // The tests short-circuit, so the default-constructed iterator is never compared with end().
    if (!index || !contig || found == index->end()) {
        fprintf(stderr, "WARN: %s: read %s lies on contig %s, which the reference lacks; skipped\n", settings.algoName,
                name, contig ? contig : "*");
        return false;
    }
    const int32_t tid = (int32_t)found->second;
    if (operations >= kMaxCigarOperations)
        parseError(settings.algoName, "SAM parsing error: Too many CIGAR operations", name);

    // r follows the reference, q the read in alignment direction.
    int64_t r = read.pos, q = 0;
    const int64_t S = settings.minSvSize;
    for (uint32_t i = 0; i < operations; ++i) {
        const uint32_t word = read.cigarWord(i), op = word & 0xf;
        const int64_t length = word >> 4;
        switch (op) {
        // Hard-clipped bases count too, so the blocks of all records of a read share the
        // coordinates of the full read.
        case 1: case 4: case 5:   // I S H
            q += length;
            break;
        case 2:   // D
            r += length;
            break;
        case 0: case 7: case 8: {   // M = X
            AlignBlock* last = out.blocks.empty() ? nullptr : &out.blocks.back();
            // Extends the last block over gaps below S on both read and reference. With S 50,
            // 100M10D100M is one block spanning 210 reference bases, while 100M60D100M makes two.
            if (last && last->tid == tid && std::max(std::llabs(r - last->rend), std::llabs(q - last->qend)) < S) {
                last->rend = (int32_t)(r + length);
                last->qend = (int32_t)(q + length);
            } else {
                out.blocks.push_back({tid, (int32_t)r, (int32_t)(r + length), (int32_t)q, (int32_t)(q + length)});
            }
            r += length;
            q += length;
            break;
        }
        // One such operator discards the whole record, including blocks already built.
        case 3: case 6: case 9:   // N P B
            fprintf(stderr, "Read %s Unhandled CIGAR operator %c op %d\n", name, kCigarLetters[op], (int)op);
            fprintf(stderr, "SAM parsing warning: Unhandled CIGAR operator \n");
            out.blocks.clear();
            return false;
        default:
            parseError(settings.algoName, "SAM parsing error: Unrecognized CIGAR operator", name);
        }
    }
    out.qlen = (int32_t)q;
    if (out.blocks.empty())
        return false;
    for (AlignBlock& b : out.blocks) {
        // Flips read coordinates to the read's own direction; the swap then leaves rbeg above rend
        // as the strand mark. With qlen 1000, q 100 to 300 and r 5000 to 5200 become q 700 to 900
        // and r 5200 to 5000.
        if (read.flag & 0x10) {
            b.qbeg = out.qlen - b.qbeg;
            b.qend = out.qlen - b.qend;
        }
        if (b.qend < b.qbeg) {
            std::swap(b.rbeg, b.rend);
            std::swap(b.qbeg, b.qend);
        }
    }
    // Flipping reverses the block order, so it has to be restored.
    if (out.blocks.size() > 1)
        std::sort(out.blocks.begin(), out.blocks.end(), blockLess);
    out.readname = name;
    return true;
}

// The name comes first because collectSignatures finds a read's records as one run of equal names.
bool readAlignmentLess(const ReadAlignment& a, const ReadAlignment& b)
{
    if (int c = a.readname.compare(b.readname))
        return c < 0;
    if (a.blocks.empty() || b.blocks.empty())
        return a.blocks.size() < b.blocks.size();
    if (groupKey(a.blocks.front()) != groupKey(b.blocks.front()))
        return groupKey(a.blocks.front()) < groupKey(b.blocks.front());
    if (groupKey(a.blocks.back()) != groupKey(b.blocks.back()))
        return groupKey(a.blocks.back()) < groupKey(b.blocks.back());
    // Equal keys: the rest decides, so the sorted list never depends on the merge order.
    if (a.qlen != b.qlen)
        return a.qlen < b.qlen;
    return std::lexicographical_compare(a.blocks.begin(), a.blocks.end(), b.blocks.begin(), b.blocks.end(),
                                        [](const AlignBlock& x, const AlignBlock& y) { return groupKey(x) < groupKey(y); });
}

// Reorders records in place, then sorts the whole of out, including entries it held before the
// call.
void collectSignatures(std::deque<ReadAlignment>& records, int32_t minSvSize, int32_t maxBndOffDist,
                       std::deque<SvEdgeSignature>& out)
{
    std::sort(records.begin(), records.end(), readAlignmentLess);
    for (auto first = records.cbegin(); first != records.cend();) {
        auto last = first;
        while (last != records.cend() && last->readname == first->readname)
            ++last;
        collectGroup(first, last, minSvSize, maxBndOffDist, out);
        first = last;
    }
    std::sort(out.begin(), out.end());
}

// Whole bins plus two: length 1050 with bin 100 gives 12. bin must be positive.
size_t coverageBinCount(uint64_t length, int32_t bin) { return (size_t)((length + 2 * (uint64_t)bin) / (uint64_t)bin); }
