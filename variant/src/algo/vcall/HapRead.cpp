#include "algo/vcall/HapRead.h"

#include "algo/assembler/Haplotype.h"
#include "base/Assert.h"

#include <cstdint>

HapRead::HapRead(const Haplotype& haplotype, const Read& templateRead)
{
    // A record holds a 32-bit position and length and a 16-bit operation count.
    ALWAYS_ASSERT(haplotype.loc.start >= 0 && haplotype.loc.end >= haplotype.loc.start);
    ALWAYS_ASSERT(haplotype.len <= (size_t)INT32_MAX);
    ALWAYS_ASSERT(haplotype.cigar.size() <= UINT16_MAX);
    inputIndex = templateRead.inputIndex;
    qname = "HAPLOTYPE";
    qual = 60;
    marks = 0;
    flag = 0x40;
    tid = templateRead.tid;
    mtid = templateRead.mtid;
    readGroup = templateRead.readGroup;
    pos = (Locus)haplotype.loc.start;
    end = (Locus)haplotype.loc.end;
    mpos = haplotype.loc.start;
    isize = 0;
    // Letters are bytes; the build makes char unsigned, so no value changes.
    bases = reinterpret_cast<const uint8_t*>(haplotype.bases);
    len = (int32_t)haplotype.len;
    ownedQuals.assign(haplotype.len, 40);
    quals = ownedQuals.data();
    n_cigar_op = (uint32_t)haplotype.cigar.size();
    cigar = n_cigar_op ? reinterpret_cast<const uint8_t*>(haplotype.cigar.data()) : nullptr;
}

HapRead::~HapRead() = default;
