/*
 * Works out corrected flags and template lengths for reads whose mates are known, and records them
 * in a FixMap keyed by read. The reads themselves are left unchanged, and only reads owned by the
 * block get an entry.
 */
#include "algo/dedup/MateFix.h"

#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <utility>

bool ownedByBlock(const Read& r, Locus ownBegin, Locus winBegin, Locus winEnd)
{
    // With ownBegin 900, winBegin 1000 and winEnd 2000, a read spanning 950 to 1050 is owned, but
    // one ending at 1000 is not.
    return r.pos >= ownBegin && r.pos < winEnd && r.end > winBegin;
}

void fixMatePair(FixMap& fixMap, Read* a, Read* b, Locus ownBegin, Locus winBegin, Locus winEnd)
{
    Read* first = a;
    Read* second = b;
    if (b->flag & 0x40)
        std::swap(first, second);
    uint32_t f1 = first->flag, f2 = second->flag;
    variant::bam_fix_mate_flags(&f1, &f2);
    int32_t len = variant::calc_isize(first->tid, f1, (int32_t)first->pos, first->end, second->tid, f2,
                                      (int32_t)second->pos, second->end);
    if ((f1 != first->flag || len != first->isize) && ownedByBlock(*first, ownBegin, winBegin, winEnd))
        fixMap[first] = {f1, len};
    // The mates carry opposite signs: a len of 300 gives the second read -300.
    if ((f2 != second->flag || -len != second->isize) && ownedByBlock(*second, ownBegin, winBegin, winEnd))
        fixMap[second] = {f2, -len};
}

void fixMateSingle(FixMap& fixMap, Read* r, uint32_t mateFlags, int32_t mateEnd, Locus ownBegin, Locus winBegin,
                   Locus winEnd)
{
    if (!ownedByBlock(*r, ownBegin, winBegin, winEnd))
        return;
    uint32_t f = r->flag, mf = mateFlags;
    variant::bam_fix_mate_flags(&f, &mf);
    int32_t len = variant::calc_isize(r->tid, f, (int32_t)r->pos, r->end, r->mtid, mateFlags, r->mpos,
                                      (uint32_t)mateEnd);
    if (f == r->flag && len == r->isize)
        return;
    // Only r gets an entry; the adjusted mate flags in mf are dropped.
    fixMap[r] = {f, len};
}
