/*
 * Cuts an alignment record down to a window of its query bases. bam1_trim returns early when
 * nothing is cut, falls back to bam1_make_unmapped when no alignment survives, and otherwise takes
 * a new CIGAR and start from trimCigar. The result is built and its tags corrected in a second
 * record, whose buffer replaces the caller's last, so running out of memory leaves the input
 * unchanged.
 */
#include "readdata/filters/BamTrim.h"

#include "readdata/filters/ReadFilter_internal.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using variant::bam1_t;

namespace {

// A CIGAR word holds the length in its upper 28 bits and the operation in the low 4: 12S
// (operation 4) is 12 * 16 + 4 = 196.
inline uint32_t opCode(uint32_t word) { return word & 0xf; }
inline uint32_t opLength(uint32_t word) { return word >> 4; }
inline uint32_t opWord(uint32_t length, uint32_t op) { return length << 4 | op; }

struct TrimmedCigar {
    std::vector<uint32_t> words;
    uint32_t shift = 0;   // reference bases before query offset qs
};

// Walks the CIGAR with a as the query offset where each operation starts. For 10M2D10M with qs 12
// and qe 20, the first match adds 10 to shift, the deletion 2 and the second match 2, giving 8M
// behind a clip of 12 and a start moved by 14.
TrimmedCigar trimCigar(const bam1_t* b, int qs, int qe, uint32_t clip)
{
    TrimmedCigar out;
    const uint8_t* cigar = variant::bam1_cigar(b);
    int a = 0;
    for (uint32_t i = 0; i < b->core.n_cigar_op; ++i) {
        const uint32_t op = opCode(variant::bam1_cigar_word(cigar, i));
        const int length = (int)opLength(variant::bam1_cigar_word(cigar, i));
        if (variant::cigarConsumesQuery(op)) {
            const int from = std::max(a, qs), to = std::min(a + length, qe);
            if (from < to)
                out.words.push_back(opWord((uint32_t)(to - from), op));
            if (variant::cigarConsumesRef(op))
                out.shift += (uint32_t)std::clamp(qs - a, 0, length);
            a += length;
        } else {
            // Without query bases the offset alone decides: inside the window the operation stays,
            // before it its reference bases are skipped, from qe on it is dropped.
            if (qs <= a && a < qe)
                out.words.push_back(opWord((uint32_t)length, op));
            else if (a < qs && variant::cigarConsumesRef(op))
                out.shift += (uint32_t)length;
        }
    }
    const int total = a;
    if (qs > 0) {
        // Avoids two neighbouring clips of one kind: 5S15M soft-clipped at qs 3 leaves 2S15M, and
        // adding 3 << 4 raises just the length, back to 5S15M.
        if (!out.words.empty() && opCode(out.words.front()) == clip)
            out.words.front() += (uint32_t)qs << 4;
        else
            out.words.insert(out.words.begin(), opWord((uint32_t)qs, clip));
    }
    if (qe < total) {
        if (!out.words.empty() && opCode(out.words.back()) == clip)
            out.words.back() += (uint32_t)(total - qe) << 4;
        else
            out.words.push_back(opWord((uint32_t)(total - qe), clip));
    }
    return out;
}

bool anythingAligned(const std::vector<uint32_t>& words)
{
    for (uint32_t w : words) {
        const uint32_t op = opCode(w);
        if (op == variant::BAM_CMATCH || op == variant::BAM_CINS || op == variant::BAM_CDEL ||
            op == variant::BAM_CREF_SKIP || op == variant::BAM_CEQUAL || op == variant::BAM_CDIFF)
            return true;
    }
    return false;
}

void removeTag(bam1_t* b, const char name[2])
{
    if (uint8_t* p = variant::bam1_aux_find(b, name))
        variant::bam1_aux_remove(b, p);
}

// Per-base texts keep the characters of the kept bases.
void trimPerBaseText(bam1_t* b, const char name[2], int qs, int qe)
{
    const char* text = variant::bam1_aux_to_string(variant::bam1_aux_find(b, name));
    // A text too short to reach qe does not cover the window and stays as it is.
    if (!text || !*text || strlen(text) < (size_t)qe)
        return;
    const std::string kept(text + qs, (size_t)(qe - qs));
    if (!variant::bam1_aux_set(b, name, 'Z', (int32_t)kept.size() + 1, kept.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(b)));
}

}  // namespace

void bam1_make_unmapped(bam1_t* b)
{
    b->core.flag = (uint16_t)((b->core.flag | 0x4) & ~0x2);
    b->core.qual = 0;
    // Measured while n_cigar_op still has its old value, since the move below needs both the
    // CIGAR's size and what follows it.
    const size_t cigarBytes = 4 * (size_t)b->core.n_cigar_op;
    uint8_t* cigar = variant::bam1_cigar(b);
    const size_t after = (size_t)(b->data + b->data_len - (cigar + cigarBytes));
    memmove(cigar, cigar + cigarBytes, after);
    b->data_len -= (int32_t)cigarBytes;
    b->core.n_cigar_op = 0;
    // The record now counts as one base long; 4681 is the first 16 kb bin, so position 20000 gives
    // 4682.
    b->core.bin = (uint16_t)(4681 + ((uint32_t)b->core.pos >> 14));
    b->cached_end = (uint32_t)b->core.pos + 1;
}

bool bam1_trim(bam1_t* b, int qs, int qe, int mode)
{
    const int length = b->core.l_seq;
    if (mode == 0 || qe - qs == length)
        return true;
    ALWAYS_ASSERT(qe >= qs);
    if (qs == qe) {
        bam1_make_unmapped(b);
        return mode == 1;
    }
    const uint32_t clip = mode == 1 ? variant::BAM_CSOFT_CLIP : variant::BAM_CHARD_CLIP;
    TrimmedCigar cigar = trimCigar(b, qs, qe, clip);
    // Clips alone are no alignment: 10S20M cut to qs 0 and qe 8 ends up with nothing else.
    if (!anythingAligned(cigar.words)) {
        bam1_make_unmapped(b);
        return mode == 1;
    }
    const int32_t pos = b->core.pos + (int32_t)cigar.shift;
    const uint32_t end =
        (uint32_t)pos + variant::cigar_ref_length(cigar.words.data(), (uint32_t)cigar.words.size());
    std::string bases((size_t)length, 'N');
    variant::bam1_seq_unpack((size_t)length, variant::bam1_seq(b), bases.data(), false);
    const int from = mode == 2 ? qs : 0;
    const int kept = mode == 2 ? qe - qs : length;
    const uint8_t* aux = variant::bam1_aux(b);
    const int32_t auxLength = (int32_t)(b->data + b->data_len - aux);
    readfilter::ScratchRecord record;
    bam1_t& rebuilt = record.b;
    const char* name = variant::bam1_qname(b);
    if (variant::bam1_build(&rebuilt, name, strlen(name), b->core.flag, b->core.tid, pos, end, b->core.qual,
                            (uint16_t)cigar.words.size(), cigar.words.data(), b->core.mtid, b->core.mpos,
                            b->core.isize, kept, bases.data() + from, variant::bam1_qual(b) + from, auxLength,
                            aux) != 0)
        throw RuntimeError(formatError("Out of memory for read %s\n", name));
    removeTag(&rebuilt, "NM");
    removeTag(&rebuilt, "MD");
    if (mode == 2)
        for (const char* tag : {"BI", "BD", "OQ"})
            trimPerBaseText(&rebuilt, tag, qs, qe);
    free(b->data);
    *b = rebuilt;
    // b owns the new buffer now, so the scratch record must let go of it.
    rebuilt = bam1_t{};
    return true;
}
