#include "algo/assembler/RealignedRead.h"

#include "base/Assert.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstring>

using namespace variant;

namespace {

inline uint32_t opLength(uint32_t word) { return word >> 4; }
inline uint32_t opCode(uint32_t word) { return word & 0xf; }

// A clip's offsets and locations in signed 64-bit, so that moving the window
// or placing a soft clip before the alignment cannot wrap. The field names
// are those the assertion texts show.
struct Window {
    int64_t soff, eoff, sloc, eloc;
};

}  // namespace

void RealignedRead::copyTemplate(const Read& source)
{
    inputIndex = source.inputIndex;
    qname = source.qname;
    qual = source.qual;
    marks = source.marks;
    flag = source.flag;
    tid = source.tid;
    mtid = source.mtid;
    mpos = source.mpos;
    isize = source.isize;
    readGroup = source.readGroup;
}

void RealignedRead::pointIntoSource(Read& source, int32_t start, int32_t stop)
{
    // Decoding happens here, once, so that getBases of the base class holds.
    bases = source.getBases() + start;
    quals = source.getQuals() + start;
    len = stop - start;
}

void RealignedRead::softClipInsertionEnds()
{
    if (ownedCigar.empty())
        return;
    for (uint32_t* w : {&ownedCigar.front(), &ownedCigar.back()})
        if (opCode(*w) == BAM_CINS)
            *w = opLength(*w) << 4 | BAM_CSOFT_CLIP;
}

RealignedRead::RealignedRead(ReadClip& clip, Locus start, std::span<const uint32_t> newCigar, int32_t hapIndex,
                             bool softClipEnds, bool dropTrailingDeletions)
    : haplotypeIndex(hapIndex)
{
    Read& source = *clip.read;
    copyTemplate(source);
    pos = end = start;
    ownedCigar.reserve(newCigar.size());
    size_t i = 0, stop = newCigar.size();
    for (; i < stop && opCode(newCigar[i]) == BAM_CDEL; ++i)
        pos = end = end + opLength(newCigar[i]);
    while (dropTrailingDeletions && stop > i && opCode(newCigar[stop - 1]) == BAM_CDEL)
        --stop;
    for (; i < stop; ++i) {
        ownedCigar.push_back(newCigar[i]);
        if (cigarConsumesRef(opCode(newCigar[i])))
            end += opLength(newCigar[i]);
    }
    if (softClipEnds)
        softClipInsertionEnds();
    cigar = (const uint8_t*)ownedCigar.data();
    n_cigar_op = (uint32_t)ownedCigar.size();
    pointIntoSource(source, clip.readStart, clip.readEnd);
    clip.readStart = 0;
    clip.readEnd = len;
    clip.refStart = pos;
    clip.refEnd = end;
}

RealignedRead::RealignedRead(ReadClip& source, bool softClipEnds)
{
    Read& r = *source.read;
    copyTemplate(r);
    haplotypeIndex = -1;
    ownedCigar.reserve(r.n_cigar_op);
    Window clip{source.readStart, source.readEnd, source.refStart, source.refEnd};

    // Index of the last operation that is not a hard clip: a soft clip there
    // is trailing; one before every other non-hard-clip operation is leading.
    int64_t lastBody = -1;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i)
        if (opCode(r.cigarWord(i)) != BAM_CHARD_CLIP)
            lastBody = i;

    int64_t t = r.pos, u = 0;
    bool onlyHardClipsBefore = true;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        const uint32_t w = r.cigarWord(i), op = opCode(w), n = opLength(w);
        const bool leading = onlyHardClipsBefore;
        if (op == BAM_CHARD_CLIP)
            continue;
        onlyHardClipsBefore = false;
        // Pads (and backward steps, which readers fold away) consume neither
        // sequence and would give a zero length: nothing to place.
        if (!cigarConsumesQuery(op) && !cigarConsumesRef(op))
            continue;
        int64_t qBegin = u, qEnd = cigarConsumesQuery(op) ? u + n : u;
        int64_t rBegin = t, rEnd = cigarConsumesRef(op) ? t + n : t;
        uint32_t outOp = op;
        if (op == BAM_CSOFT_CLIP && leading && t > clip.sloc) {
            // Clipped bases that the window wants go before the alignment.
            rBegin = t - n;
            rEnd = t;
            outOp = BAM_CMATCH;
            const int64_t sloc = rBegin, soff = u, opl = n;
            const int64_t s = sloc + clip.soff - soff;
            if (s < clip.sloc) {
                ALWAYS_ASSERT(clip.eloc < clip.sloc + opl);
                clip.eloc -= clip.sloc - s;
                clip.sloc = s;
                if (clip.sloc < 0) {
                    // Clipped bases that would lie before the contig start are dropped.
                    ALWAYS_ASSERT(clip.eloc > 0);
                    clip.soff -= clip.sloc;
                    clip.sloc = 0;
                }
            }
            ALWAYS_ASSERT(clip.sloc == sloc + clip.soff - soff);
        } else if (op == BAM_CSOFT_CLIP && (int64_t)i == lastBody && t < clip.eloc) {
            rEnd = t + n;
            outOp = BAM_CMATCH;
            const int64_t sloc = t, soff = u;
            ALWAYS_ASSERT(clip.eloc == sloc + clip.eoff - soff);
        }
        if (rBegin >= clip.eloc && u >= clip.eoff)
            break;
        if (!(rEnd <= clip.sloc && qEnd <= clip.soff)) {
            int64_t opl = std::min(rEnd, clip.eloc) - std::max(rBegin, clip.sloc);
            if (opl == 0)
                opl = std::min(qEnd, clip.eoff) - std::max(qBegin, clip.soff);
            ALWAYS_ASSERT(opl > 0);
            if (!ownedCigar.empty() && opCode(ownedCigar.back()) == outOp)
                ownedCigar.back() += (uint32_t)opl << 4;
            else
                ownedCigar.push_back((uint32_t)opl << 4 | outOp);
        }
        u = qEnd;
        t = rEnd;
    }
    if (softClipEnds)
        softClipInsertionEnds();
    cigar = (const uint8_t*)ownedCigar.data();
    n_cigar_op = (uint32_t)ownedCigar.size();
    source.refStart = (Locus)clip.sloc;
    source.refEnd = (Locus)clip.eloc;
    pos = (Locus)clip.sloc;
    end = (Locus)clip.eloc;
    pointIntoSource(r, (int32_t)clip.soff, (int32_t)clip.eoff);
}

RealignedRead::~RealignedRead() = default;

bool RealignedRead::toBam(bam1_t* b)
{
    if (!Read::toBam(b))
        return false;
    if (!readGroup || !readGroup->id)
        return true;
    return bam1_aux_add(b, "RG", 'Z', (int32_t)std::strlen(readGroup->id) + 1, readGroup->id);
}
