/*
 * Walks CIGAR operations along the reference and records the interval that each N skips. Read and
 * raw-word callers hand the same walk an accessor, so equal operations and starts give equal
 * lists. A template's list starts as the first read's, then takes in the second's and is sorted,
 * which lets lists be compared element by element.
 */
#include "algo/umi/Nsections.h"

#include "base/Assert.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>

namespace {

// word(i) gives operation i; the walk is shared by raw and read CIGARs.
template <class Word>
void collectSections(Word word, uint32_t count, uint32_t start, IntronList& out)
{
    out.clear();
    uint32_t p = start;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = word(i), op = w & 0xf, length = w >> 4;
        // The interval is stored before p moves past the N. With start 100 and 50M200N50M, p
        // reaches 150, (150, 350) is stored and p goes on from 350.
        if (op == variant::BAM_CREF_SKIP)
            out.emplace_back(p, p + length);
        if (variant::cigarConsumesRef(op))
            p += length;
    }
}

}  // namespace

bool has_Nsection(const Read* read)
{
    ALWAYS_ASSERT(read);
    for (uint32_t i = 0; i < read->n_cigar_op; ++i)
        if ((read->cigarWord(i) & 0xf) == variant::BAM_CREF_SKIP)
            return true;
    return false;
}

void read_Nsections(const Read* read, IntronList& out)
{
    ALWAYS_ASSERT(read);
    collectSections([read](uint32_t i) { return read->cigarWord(i); }, read->n_cigar_op, read->pos, out);
}

void add_read_Nsections(const Read* read, IntronList& list)
{
    if (list.empty()) {
        read_Nsections(read, list);
        return;
    }
    IntronList own;
    read_Nsections(read, own);
    size_t before = list.size();
    // The search covers just the entries present before the loop: with (150, 350) in list, a mate
    // that crosses the same intron adds nothing.
    for (const auto& section : own)
        if (std::find(list.begin(), list.begin() + (ptrdiff_t)before, section) == list.begin() + (ptrdiff_t)before)
            list.push_back(section);
    std::sort(list.begin(), list.end());
}

void pair_Nsections(const Read* a, const Read* b, IntronList& out)
{
    read_Nsections(a, out);
    add_read_Nsections(b, out);
}

void cigar_Nsections(const uint32_t* ops, uint32_t count, uint32_t start, IntronList& out)
{
    collectSections([ops](uint32_t i) { return ops[i]; }, count, start, out);
}

bool intronsEqual(const IntronList& a, const IntronList& b) { return a == b; }

bool intronsLess(const IntronList& a, const IntronList& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}
