// What the GVCFtyper's source files share about alleles and genotype counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "readdata/vcf/VariantContext.h"

// The byte code of "<*:DEL>", read as a spanning deletion like "*".
constexpr uint8_t kSpanDelCode = 4;
// The spanning-deletion allele, written "*".
extern const Allele kSpanningDeletion;

inline bool isSpanningDeletion(const uint8_t* bases) { return bases == kSpanningDeletion.bases; }
// One byte below 32: a symbolic allele's code (0 for a name the table lacks).
inline bool isSymbolicAllele(const uint8_t* bases, int32_t length) { return length == 1 && bases[0] < 32; }
inline bool isNonRefAllele(const uint8_t* bases, int32_t length)
{
    return length == 1 && bases[0] == kNonRefAllele.bases[0];
}

// C(alleles + ploidy - 1, ploidy), saturating far above any PL length read.
uint64_t genotypeCountCapped(int32_t alleles, int32_t ploidy);

// The leading integer of an INFO or FORMAT value of length bytes, as htslib
// takes it (a prefix: "12x" is 12); 0 without one, or past 32 bits.
int32_t leadingInt(const char* value, size_t length);

// ALT exactly "<NON_REF>".
inline bool isReferenceBlock(const VcfEvent& e)
{
    return e.columnLength(2) == 9 && std::memcmp(e.column(2), "<NON_REF>", 9) == 0;
}

// Reference bases around a step or window: indels and annotators look this
// far out.
constexpr uint32_t kWindowBefore = 10;
constexpr uint32_t kWindowAfter = 110;

// chooseRecord over count records in file order, each with pos and end.
template <class Record>
const Record* chooseAmong(const Record* const* records, size_t count, uint32_t pos, size_t& cursor)
{
    while (cursor < count && records[cursor]->end <= pos)
        ++cursor;
    const Record* covering = nullptr;
    for (size_t i = cursor; i < count; ++i) {
        const Record* e = records[i];
        if (e->end <= pos)
            continue;
        if (e->pos > pos)
            break;
        if (e->pos == pos)
            return e;
        if (!covering)
            covering = e;
    }
    return covering;
}
