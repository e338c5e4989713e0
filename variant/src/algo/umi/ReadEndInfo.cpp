/*
 * Orders and compares read-end keys and condenses them into short signatures. The comparators test
 * the fields that sameKey compares before score and tie-breaks, so sorting puts equal keys side by
 * side with the preferred one last. A field added to equality must therefore also be ordered ahead
 * of score, or runs of equal keys break apart. Signatures cover fewer fields than equality does.
 */
#include "algo/umi/ReadEndInfo.h"

#include "base/Crc32.h"
#include "readdata/reads/Read.h"

#include <cstring>

namespace {

// <0, 0, >0 as a sorts before, with, after b: null first, then texts in
// descending byte order.
int compareUmi(const char* a, const char* b)
{
    // strcmp is reached only with two texts. Two nulls give 0, and "TTTT" sorts before "ACGT".
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    return -std::strcmp(a, b);
}

int compareIntrons(const IntronList& a, const IntronList& b)
{
    if (intronsLess(a, b))
        return -1;
    return intronsLess(b, a) ? 1 : 0;
}

template <class T>
int compareValues(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

const char* nameOf(const Read* r) { return r ? r->qname : ""; }

// The read named first by a pair key and the start of end 1: read1's, or
// the mate position that read2 records.
const Read* endOneRead(const PairInfo& k) { return k.read1 ? k.read1 : k.read2; }
uint32_t endOneStart(const PairInfo& k)
{
    if (k.read1)
        return k.read1->pos;
    return k.read2 ? (uint32_t)k.read2->mpos : 0;
}

// Callers must stay within the 64 bytes: a pair's fixed fields take 14, an intron 8.
struct SignatureBytes {
    uint8_t bytes[64];
    size_t length = 0;
    void put32(int32_t v)
    {
        // Shifting fixes the byte order on any host, so signatures agree between machines:
        // 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            bytes[length++] = (uint8_t)((uint32_t)v >> (8 * i));
    }
    void put8(uint8_t v) { bytes[length++] = v; }
};

// The CRC over the fixed fields, then the introns streamed after them.
std::string signature(const SignatureBytes& head, const IntronList& introns)
{
    uint32_t crc = fastCrc32(0, head.bytes, head.length);
    for (const auto& [start, end] : introns) {
        SignatureBytes s;
        s.put32((int32_t)start);
        s.put32((int32_t)end);
        crc = fastCrc32(crc, s.bytes, s.length);
    }
    // A CRC of 0x1234abcd becomes "dcba4321".
    std::string text(8, '0');
    for (int i = 0; i < 8; ++i)
        text[(size_t)i] = "0123456789abcdef"[(crc >> (4 * i)) & 0xf];
    return text;
}

}  // namespace

bool SingleInfo::sameKey(const SingleInfo& o) const
{
    if (lib != o.lib || strandWord() != o.strandWord() || !intronsEqual(introns, o.introns) ||
        !sameUmiText(umi, o.umi))
        return false;
    // Within a tolerance cluster the positions may differ, so they are not compared.
    if (cluster >= 0)
        return cluster == o.cluster;
    return pos == o.pos && pos2 == o.pos2;
}

bool PairInfo::sameKey(const PairInfo& o) const
{
    return !unique && !o.unique && lib == o.lib && mateTid == o.mateTid && pos1 == o.pos1 && pos2 == o.pos2 &&
           orientWord() == o.orientWord() && intronsEqual(introns, o.introns) && sameUmiText(umi, o.umi);
}

bool SingleInfoCmp::operator()(const SingleInfo& a, const SingleInfo& b) const
{
    int c = compareValues(a.lib, b.lib);
    if (!c)
        c = compareValues(a.strandWord(), b.strandWord());
    if (!c)
        c = compareUmi(a.umi, b.umi);
    if (!c)
        c = compareIntrons(a.introns, b.introns);
    // Cluster goes before pos; the other way round, members at different positions could be
    // separated by keys of another cluster.
    if (!c)
        c = compareValues(a.cluster, b.cluster);
    if (!c)
        c = compareValues(a.pos, b.pos);
    if (!c)
        c = compareValues(a.pos2, b.pos2);
    if (!c && !ignoreScore)
        c = compareValues(a.score, b.score);
    if (c)
        return c < 0;
    if (useName)
        return std::strcmp(nameOf(a.read), nameOf(b.read)) > 0;
    // Of two keys with equal scores and orders 9 and 2, the one with 2 comes last and so
    // represents the run.
    return a.order > b.order;
}

bool PairInfoCmp::operator()(const PairInfo& a, const PairInfo& b) const
{
    int c = compareValues(a.lib, b.lib);
    if (!c)
        c = compareValues(a.pos1, b.pos1);
    if (!c)
        c = compareValues(a.orientWord(), b.orientWord());
    if (!c)
        c = compareValues(a.mateTid, b.mateTid);
    if (!c)
        c = compareIntrons(a.introns, b.introns);
    if (!c)
        c = compareValues(a.pos2, b.pos2);
    if (!c)
        c = compareUmi(a.umi, b.umi);
    if (!c && !ignoreScore)
        c = compareValues(a.score, b.score);
    if (!c && useName)
        c = -std::strcmp(nameOf(endOneRead(a)), nameOf(endOneRead(b)));
    // The negated comparisons put larger values first, which leaves the lowest start, then the
    // lowest order, at the end of the run.
    if (!c)
        c = -compareValues(endOneStart(a), endOneStart(b));
    if (!c)
        c = -compareValues(a.order, b.order);
    // This decides only without useName; with it, the names have already compared equal.
    if (!c)
        c = -std::strcmp(nameOf(endOneRead(a)), nameOf(endOneRead(b)));
    return c < 0;
}

bool dupInfoLess(const std::pair<Read*, DupInfo>& a, const std::pair<Read*, DupInfo>& b)
{
    const DupInfo& x = a.second;
    const DupInfo& y = b.second;
    if (x.pos5 != y.pos5)
        return x.pos5 < y.pos5;
    if (x.orient != y.orient)
        return x.orient < y.orient;
    if (x.mateTid != y.mateTid)
        return x.mateTid < y.mateTid;
    // Ordinals differ within a block, so the result never depends on the sort algorithm or on read
    // addresses.
    return x.ordinal < y.ordinal;
}

// mateTid, mapped and umi take no part, so groups that differ only there share a signature. Field
// order and widths are part of the result.
std::string pairInfoSignature(const PairInfo& key)
{
    SignatureBytes s;
    s.put32(key.lib);
    s.put32(key.pos1);
    s.put32(key.pos2);
    s.put8(key.orient);
    s.put8(key.flagBits);
    return signature(s, key.introns);
}

std::string singleInfoSignature(const SingleInfo& key)
{
    SignatureBytes s;
    // The fixed fields take 6 bytes with lib and 2 without. pos is not included, so groups at
    // different positions can share a signature.
    if (key.pos2 != -2)
        s.put32(key.lib);
    s.put8(key.strand);
    s.put8(key.flagBits);
    return signature(s, key.introns);
}
