/*
 * Builds, edits, checks and compares alignment records whose variable part is one heap block:
 * name, CIGAR words, packed bases, qualities, then aux tags. The counts in core locate each
 * section, so a change of one section's length must move the sections behind it and update the
 * counts and data_len together. Growth goes through bam1_reserve, which may move the block and
 * leave older pointers into it stale. Walks over tags step by bam_aux_tag_size, whose 0 means that
 * the next tag cannot be found.
 */
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace variant {

// The index is the operation code in the low four bits of a CIGAR word, so the order must not
// change.
const char kCigarLetters[] = "MIDNSHP=XB";
constexpr char kBaseLetters[] = "=ACMGRSVTWYHKDBN";
// The letter at index k stands for bit k of the flag word; bam_flag_to_text reads up to index 22.
const char kFlagLetters[] = "pPuUrR12sqdS----bMn0CNz";

namespace {

constexpr std::array<uint8_t, 256> makeBaseCodes()
{
    std::array<uint8_t, 256> t{};
    // Bytes that are not a base letter keep 15, the code of N, so packing never fails on odd
    // input.
    for (auto& v : t)
        v = 15;
    const char* letters = "=ACMGRSVTWYHKDBN";
    for (int i = 0; i < 16; ++i) {
        t[(uint8_t)letters[i]] = (uint8_t)i;
        // Lower-case letters get the same code. The range test keeps '=' out, since adding 32 to
        // it would give an unrelated character a code.
        if (letters[i] >= 'A' && letters[i] <= 'Z')
            t[(uint8_t)(letters[i] + 32)] = (uint8_t)i;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kBaseCode = makeBaseCodes();
// A<->T, C<->G, M<->K, R<->Y, V<->B, H<->D; '=', S, W, N are their own.
constexpr uint8_t kComplement[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Value classes of the tag-set order: 1 integers, 2 'f', 3 'd', 4 'A', 5 texts.
constexpr std::array<uint8_t, 256> makeTagClasses()
{
    // Types not listed stay in class 0, arrays among them.
    std::array<uint8_t, 256> t{};
    for (char c : {'c', 'C', 's', 'S', 'i', 'I'})
        t[(uint8_t)c] = 1;
    t['f'] = 2;
    t['d'] = 3;
    t['A'] = 4;
    t['Z'] = t['H'] = 5;
    return t;
}
constexpr std::array<uint8_t, 256> kTagClass = makeTagClasses();

template <typename T>
T load(const uint8_t* p)
{
    // Tag values start at any byte offset, so they are copied out; reading through a cast pointer
    // could be misaligned.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Element size of a 'B' subtype; 0 for subtypes without element bytes.
size_t arrayElementSize(uint8_t subtype)
{
    switch (subtype) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': case 'F': return 4;
    default: return 0;
    }
}

void setBase(uint8_t* packed, size_t i, uint8_t code)
{
    // Even indexes use the high half of a byte and odd ones the low half: base 5 is the low half
    // of byte 2. The other half is kept, and code must be below 16.
    uint8_t& byte = packed[i >> 1];
    byte = (i & 1) ? (uint8_t)((byte & 0xf0) | code) : (uint8_t)((byte & 0x0f) | (code << 4));
}

uint8_t* auxEnd(const bam1_t* b) { return b->data + b->data_len; }

}  // namespace

// ---- lengths and positions ----

uint32_t cigar_query_length(const void* cigar, uint32_t n)
{
    // The sum is kept in 32 bits and wraps for huge lengths; bam1_cigar_sums keeps 64 bits for its
    // query count.
    uint32_t len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = bam1_cigar_word(cigar, i);
        if (cigarConsumesQuery(w & 0xf))
            len += w >> 4;
    }
    return len;
}

uint32_t cigar_ref_length(const void* cigar, uint32_t n)
{
    uint32_t len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = bam1_cigar_word(cigar, i);
        if (cigarConsumesRef(w & 0xf))
            len += w >> 4;
    }
    return len;
}

// Returns the 0-based position just after the last reference base, honouring operations that step
// back. With 10M 3B 5M at position 100 the end goes to 110, back to 107, then to 112.
uint32_t bam1_calc_end(const bam1_t* b)
{
    const uint8_t* cigar = bam1_cigar(b);
    const int n = b->core.n_cigar_op;
    uint32_t end = (uint32_t)b->core.pos;
    for (int k = 0; k < n; ++k) {
        uint32_t w = bam1_cigar_word(cigar, k);
        uint32_t op = w & 0xf, len = w >> 4;
        if (cigarConsumesRef(op)) {
            end += len;
            continue;
        }
        if (op != BAM_CBACK)
            continue;
        // A back step at the very end has nothing after it to place, so it does not shorten the
        // alignment; bam1_remove_back_ops drops it likewise.
        if (k == n - 1)
            break;
        if (k == 0) {
            end = (uint32_t)b->core.pos;
            continue;
        }
        // Step back L query bases: the reference bases passed on the way are undone.
        uint32_t u = 0, v = 0;
        bool stopped = false;
        for (int l = k - 1; l >= 0; --l) {
            uint32_t w2 = bam1_cigar_word(cigar, l);
            uint32_t op2 = w2 & 0xf, len2 = w2 >> 4;
            if (cigarConsumesQuery(op2)) {
                // This operation holds the point where the step ends, so only the part still
                // needed is undone. For 5M 2D 3M 4B, the 3M and 2D undo 5 reference bases and the
                // 5M one more, which leaves the end at start + 4.
                if (u + len2 >= len) {
                    if (cigarConsumesRef(op2))
                        v += len - u;
                    stopped = true;
                    break;
                }
                u += len2;
            }
            if (cigarConsumesRef(op2))
                v += len2;
        }
        // A step longer than all the query bases before it falls back to the record's start.
        end = stopped ? end - v : (uint32_t)b->core.pos;
    }
    return end;
}

uint32_t bam1_end(const bam1_t* b)
{
    // Zero means that no end is cached, so code that changes the position or the CIGAR has to
    // clear or renew this field.
    if (b->cached_end)
        return b->cached_end;
    // A record without a CIGAR is taken to cover one base, so its interval is not empty.
    if (b->core.n_cigar_op == 0)
        return (uint32_t)b->core.pos + 1;
    return bam1_calc_end(b);
}

// Gives the smallest bin of the BAI scheme that holds the half-open interval. 100 to 200 lies in
// one 16 kb window and gives 4681; 16000 to 17000 crosses a window border at 16384 but stays
// within 128 kb, which gives 585.
uint32_t reg2bin(uint32_t start, uint32_t end)
{
    uint32_t e = end - 1;
    if (start >> 14 == e >> 14) return 4681 + (start >> 14);
    if (start >> 17 == e >> 17) return 585 + (start >> 17);
    if (start >> 20 == e >> 20) return 73 + (start >> 20);
    if (start >> 23 == e >> 23) return 9 + (start >> 23);
    if (start >> 26 == e >> 26) return 1 + (start >> 26);
    return 0;
}

// Gives the signed template length between the 5' ends of two reads. A forward read at 100 and a
// reverse mate ending at 300 give 299 - 100 + 1 = 200, and the mate gets -200. Reads on different
// contigs, an unmapped read or equal 5' ends give 0.
int32_t calc_isize(int32_t tid1, uint32_t flag1, int32_t pos1, uint32_t end1, int32_t tid2,
                   uint32_t flag2, int32_t pos2, uint32_t end2)
{
    if (tid1 != tid2 || (flag1 & 4) || (flag2 & 4))
        return 0;
    // The end is exclusive, so the 5' base of a reverse read is end - 1.
    int64_t f1 = (flag1 & 0x10) ? (int64_t)end1 - 1 : pos1;
    int64_t f2 = (flag2 & 0x10) ? (int64_t)end2 - 1 : pos2;
    if (f2 < f1)
        return (int32_t)(f2 - f1 - 1);
    if (f2 > f1)
        return (int32_t)(f2 - f1 + 1);
    return 0;
}

int32_t bam1_calc_isize(const bam1_t* b, const bam1_t* mate)
{
    // The ends are worked out from the CIGAR and not taken from cached_end.
    auto end = [](const bam1_t* r) {
        return r->core.n_cigar_op ? bam1_calc_end(r) : (uint32_t)r->core.pos + 1;
    };
    return calc_isize(b->core.tid, b->core.flag, b->core.pos, end(b), mate->core.tid,
                      mate->core.flag, mate->core.pos, end(mate));
}

// Copies each read's unmapped bit (4) to the other's mate-unmapped bit (8), and its reverse bit
// (0x10) to the mate-reverse bit (0x20). The source bits are never written, so the order of the
// four steps does not matter.
void bam_fix_mate_flags(uint32_t* flag1, uint32_t* flag2)
{
    *flag2 = (*flag2 & ~8u) | ((*flag1 & 4u) << 1);
    *flag1 = (*flag1 & ~8u) | ((*flag2 & 4u) << 1);
    *flag2 = (*flag2 & ~0x20u) | ((*flag1 & 0x10u) << 1);
    *flag1 = (*flag1 & ~0x20u) | ((*flag2 & 0x10u) << 1);
}

// ---- storage ----

bool bam1_reserve(bam1_t* b, size_t n)
{
    if (n <= (size_t)std::max(b->m_data, 0))
        return true;
    // Sizes are kept in signed 32-bit fields, so a larger request is refused before anything
    // changes.
    if (n > 0x7fffffffu)
        return false;
    // Rounds up to a power of two so that repeated small additions do not reallocate each time:
    // 100 becomes 128, while 64 stays 64. Subtracting one first is what keeps exact powers. Here n
    // is at least 1.
    size_t m = n - 1;
    m |= m >> 1;
    m |= m >> 2;
    m |= m >> 4;
    m |= m >> 8;
    m |= m >> 16;
    ++m;
    // 2^31 does not fit m_data; the largest allowed size does.
    if (m > 0x7fffffffu)
        m = 0x7fffffffu;
    // The result goes to a temporary because a failed realloc leaves the old block alive, and the
    // record must go on owning it.
    void* p = std::realloc(b->data, m);
    if (!p)
        return false;
    b->data = (uint8_t*)p;
    b->m_data = (int32_t)m;
    return true;
}

// Fills a record from separate parts, reusing its buffer. The source pointers must not point into
// that buffer, which may move or be overwritten while the sections are laid down.
int bam1_build(bam1_t* b, const char* name, size_t name_length, uint16_t flag, int32_t tid,
               int32_t pos, uint32_t end, uint8_t qual, uint16_t n_cigar_op, const uint32_t* cigar,
               int32_t mtid, int32_t mpos, int32_t isize, int32_t l_seq, const char* bases,
               const uint8_t* quals, int32_t aux_len, const uint8_t* aux)
{
    // The stored name length is one byte and counts the closing zero, so 254 characters is the
    // longest name that fits.
    if (name_length > 254 || l_seq < 0 || aux_len < 0)
        return -1;
    // Two bases share a byte, rounded up: 5 bases take 3 bytes plus 5 quality bytes.
    size_t len = name_length + 1 + 4 * (size_t)n_cigar_op + ((size_t)l_seq + 1) / 2 + (size_t)l_seq +
                 (size_t)aux_len;
    if (!bam1_reserve(b, len))
        return -1;
    bam1_core_t& c = b->core;
    c.tid = tid;
    c.pos = pos;
    // The bin field has 16 bits, so the result is cut to fit. An unplaced record with position -1
    // and end 0 gives 266824, which is stored as 4680.
    c.bin = (uint16_t)reg2bin((uint32_t)pos, end);
    c.qual = qual;
    c.l_read_name = (uint8_t)(name_length + 1);
    c.flag = flag;
    c.n_cigar_op = n_cigar_op;
    c.l_seq = l_seq;
    c.mtid = mtid;
    c.mpos = mpos;
    c.isize = isize;
    uint8_t* p = b->data;
    // A name shorter than name_length is not read past its zero; the rest of its room is
    // zero-filled, so the section always has the promised size.
    size_t copied = strnlen(name, name_length);
    std::memcpy(p, name, copied);
    std::memset(p + copied, 0, name_length + 1 - copied);
    p += name_length + 1;
    if (n_cigar_op)
        std::memcpy(p, cigar, 4 * (size_t)n_cigar_op);
    p += 4 * (size_t)n_cigar_op;
    bam1_seq_pack((size_t)l_seq, p, bases, false);
    p += ((size_t)l_seq + 1) / 2;
    // BAM marks absent qualities with 0xff bytes, and bam1_remove_back_ops tests the first of
    // them.
    if (quals)
        std::memcpy(p, quals, (size_t)l_seq);
    else
        std::memset(p, 0xff, (size_t)l_seq);
    p += l_seq;
    if (aux_len)
        std::memcpy(p, aux, (size_t)aux_len);
    b->aux_len = aux_len;
    b->data_len = (int32_t)len;
    return 0;
}

// Zeroed memory is a valid empty record: a null buffer with capacity 0, which bam1_reserve can
// grow, and no cached end. Release it with bam1_destroy.
bam1_t* bam1_init() { return (bam1_t*)std::calloc(1, sizeof(bam1_t)); }

void bam1_destroy(bam1_t* b)
{
    if (!b)
        return;
    std::free(b->data);
    std::free(b);
}

bam1_t* bam1_clone(const bam1_t* b)
{
    bam1_t* c = bam1_init();
    if (!c)
        return nullptr;
    c->core = b->core;
    c->aux_len = b->aux_len;
    c->data_len = b->data_len;
    // The copy's capacity is its exact length, so the first growth reallocates. The cached end is
    // not copied and stays 0, which makes bam1_end work it out again.
    c->m_data = b->data_len;
    // At least one byte is requested, since malloc(0) may return null and would look like a
    // failure.
    c->data = (uint8_t*)std::malloc(std::max(b->data_len, 1));
    if (!c->data) {
        std::free(c);
        return nullptr;
    }
    std::memcpy(c->data, b->data, (size_t)b->data_len);
    return c;
}

bool bam1_assign(bam1_t* dst, const bam1_t* src)
{
    // Room is made before any field changes, so on failure dst still holds its old record.
    if (!bam1_reserve(dst, (size_t)src->data_len))
        return false;
    std::memcpy(dst->data, src->data, (size_t)src->data_len);
    dst->core = src->core;
    dst->aux_len = src->aux_len;
    dst->data_len = src->data_len;
    dst->cached_end = src->cached_end;
    return true;
}

bool bam1_set_cigar(bam1_t* b, const uint32_t* ops, uint32_t n)
{
    // The operation count is a 16-bit field in core.
    if (n > 0xffff)
        return false;
    const uint32_t old = b->core.n_cigar_op;
    const size_t head = (size_t)b->core.l_read_name;
    // The tail is everything after the CIGAR: bases, qualities and tags. It moves as one piece,
    // since none of it depends on the number of operations.
    const size_t tail = (size_t)b->data_len - head - 4 * (size_t)old;
    const size_t length = head + 4 * (size_t)n + tail;
    if (length > 0x7fffffffu || !bam1_reserve(b, length))
        return false;
    uint8_t* cigar = b->data + head;
    // The tail must move before the new words are written, because a longer CIGAR would overwrite
    // its start. Going from 2 to 3 operations shifts it by 4 bytes. The areas overlap, hence
    // memmove.
    if (n != old)
        std::memmove(cigar + 4 * (size_t)n, cigar + 4 * (size_t)old, tail);
    std::memcpy(cigar, ops, 4 * (size_t)n);
    b->data_len = (int32_t)length;
    b->core.n_cigar_op = (uint16_t)n;
    return true;
}

// Rewrites a record with back steps into one without, merging the bases read twice. 10M 3B 5M over
// 15 bases becomes 12M over 12 bases. Returns 0 when done or when there is nothing to do, and -1
// after marking the record unmapped when the CIGAR cannot be followed.
int bam1_remove_back_ops(bam1_t* b)
{
    bam1_core_t& c = b->core;
    if ((c.flag & 4) || c.n_cigar_op == 0)
        return 0;
    const uint8_t* cigar = bam1_cigar(b);
    const int n = c.n_cigar_op;
    bool any = false;
    for (int k = 0; k < n && !any; ++k)
        any = (bam1_cigar_word(cigar, k) & 0xf) == BAM_CBACK;
    if (!any)
        return 0;
    auto fail = [&] {
        c.flag |= 4;
        return -1;
    };
    // A leading back step has no earlier bases to return to.
    if ((bam1_cigar_word(cigar, 0) & 0xf) == BAM_CBACK)
        return fail();

    uint8_t* seq = bam1_seq(b);
    uint8_t* qual = bam1_qual(b);
    const uint8_t* aux = bam1_aux(b);
    // Merging would treat the 0xff fill as real qualities and change it, so the absence is noted
    // now and the marker is restored after the loop.
    const bool noQual = c.l_seq > 0 && qual[0] == 0xff;
    // Scratch CIGAR apart from the record: the buffer size rule of the in-place
    // form does not always leave room for it.
    std::vector<uint32_t> ops;
    ops.reserve((size_t)n);
    // The read index is i and the write index is j, both into the same arrays; e is where the
    // bases written before the last back step end. Positions below e already hold a base to merge
    // with.
    int64_t i = 0, j = 0, e = -1;
    for (int k = 0; k < n; ++k) {
        uint32_t w = bam1_cigar_word(cigar, k);
        uint32_t op = w & 0xf, len = w >> 4;
        if (op == BAM_CBACK) {
            if (k == n - 1)
                break;
            // The step may not go back beyond the bases written so far. This also ensures that the
            // search below finds the operation to cut.
            if ((int64_t)len > j)
                return fail();
            uint32_t u = 0;
            size_t keep = 0;
            for (size_t m = ops.size(); m-- > 0;) {
                uint32_t op2 = ops[m] & 0xf, len2 = ops[m] >> 4;
                if (!cigarConsumesQuery(op2))
                    continue;
                if (u + len2 >= len) {
                    // Shortens the operation in which the step ends, and the resize below drops
                    // those after it. For 10M and 3B it becomes 7M and j goes from 10 to 7. A
                    // length of 0 is possible and is filtered out later.
                    ops[m] = (len2 - (len - u)) << 4 | op2;
                    keep = m + 1;
                    break;
                }
                u += len2;
            }
            ops.resize(keep);
            e = j;
            j -= len;
            continue;
        }
        ops.push_back(w);
        if (!cigarConsumesQuery(op))
            continue;
        // The CIGAR claims more bases than the record holds; going on would read past the
        // sequence.
        if (i + len > c.l_seq)
            return fail();
        // Until the first back step both indexes agree and the bases are already in place.
        if (i != j) {
            for (uint32_t u = 0; u < len; ++u) {
                size_t s = (size_t)(i + u), d = (size_t)(j + u);
                uint8_t sb = bam1_seqi(seq, s), sq = qual[s];
                if ((int64_t)d < e) {
                    uint8_t db = bam1_seqi(seq, d), dq = qual[d];
                    // Agreeing bases keep the higher quality. Otherwise the better base wins with
                    // the difference: A at 30 against C at 20 leaves A at 10. A tie keeps the
                    // earlier base with quality 0.
                    if (sb == db) {
                        qual[d] = std::max(sq, dq);
                    } else if (dq >= sq) {
                        qual[d] = (uint8_t)(dq - sq);
                    } else {
                        setBase(seq, d, sb);
                        qual[d] = (uint8_t)(sq - dq);
                    }
                } else {
                    setBase(seq, d, sb);
                    qual[d] = sq;
                }
            }
        }
        i += len;
        j += len;
    }
    if (noQual)
        qual[0] = 0xff;

    std::vector<uint32_t> merged;
    merged.reserve(ops.size());
    for (uint32_t w : ops) {
        if ((w >> 4) == 0)
            continue;
        // Joins neighbours of the same kind, such as the 7M and 5M left around a removed step, by
        // adding only the length bits.
        if (!merged.empty() && (merged.back() & 0xf) == (w & 0xf))
            merged.back() += w & ~0xfu;
        else
            merged.push_back(w);
    }
    // Everything moves down: the new CIGAR is shorter and j <= l_seq.
    uint8_t* p = b->data + c.l_read_name;
    std::memcpy(p, merged.data(), 4 * merged.size());
    p += 4 * merged.size();
    size_t seqBytes = ((size_t)j + 1) / 2;
    // The sections are moved in storage order, bases, then qualities, then tags. Each goes to a
    // lower address, so none overwrites a later one that is still to be moved.
    std::memmove(p, seq, seqBytes);
    // With an odd count the last low half is padding and may hold an old base, so it is cleared.
    if (j & 1)
        p[seqBytes - 1] &= 0xf0;
    p += seqBytes;
    std::memmove(p, qual, (size_t)j);
    p += j;
    std::memmove(p, aux, (size_t)b->aux_len);
    p += b->aux_len;
    c.n_cigar_op = (uint16_t)merged.size();
    c.l_seq = (int32_t)j;
    b->data_len = (int32_t)(p - b->data);
    // The CIGAR has changed, so a stored end may no longer match.
    b->cached_end = 0;
    return 0;
}

void bam1_swap_data(const bam1_core_t* core, int32_t data_length, uint8_t* data)
{
    // Reverses the bytes of the CIGAR words and of multi-byte tag values in place. Name, packed
    // bases and qualities are single bytes and are passed over.
    auto swap = [](uint8_t* p, size_t n) { std::reverse(p, p + n); };
    uint8_t* cigar = data + core->l_read_name;
    for (uint32_t k = 0; k < core->n_cigar_op; ++k)
        swap(cigar + 4 * k, 4);
    uint8_t* p = cigar + 4 * (size_t)core->n_cigar_op + ((size_t)core->l_seq + 1) / 2 + (size_t)core->l_seq;
    uint8_t* end = data + data_length;
    while (p + 3 <= end) {
        uint8_t type = p[2];
        uint8_t* v = p + 3;
        size_t size = bam_aux_tag_size(p, end);
        // Without a size the start of the next tag is unknown, so the walk ends here.
        if (size == 0)
            return;
        switch (type) {
        case 's': case 'S': swap(v, 2); break;
        case 'i': case 'I': case 'f': swap(v, 4); break;
        case 'd': swap(v, 8); break;
        case 'B': {
            size_t es = arrayElementSize(v[0]);
            // The count as stored in the file (little-endian), whatever the host.
            uint32_t count = (uint32_t)v[1] | (uint32_t)v[2] << 8 | (uint32_t)v[3] << 16 | (uint32_t)v[4] << 24;
            swap(v + 1, 4);
            if (es > 1)
                for (uint32_t k = 0; k < count; ++k)
                    swap(v + 5 + k * es, es);
            break;
        }
        default: break;
        }
        p += size;
    }
}

// ---- bases ----

uint8_t bam_base_code(uint8_t letter) { return kBaseCode[letter]; }
// The mask keeps the index inside the 16 entries for whatever byte is passed.
uint8_t bam_base_complement(uint8_t code) { return kComplement[code & 0xf]; }

namespace {

// The two letters of each packed byte, in order and reverse complemented.
struct LetterPairs {
    char forward[256][2], reverse[256][2];
    constexpr LetterPairs() : forward(), reverse()
    {
        // Byte 0x12 holds A and C, so its forward pair is "AC" and its reverse pair "GT": the low
        // half comes first and both are complemented.
        for (int b = 0; b < 256; ++b) {
            forward[b][0] = kBaseLetters[b >> 4];
            forward[b][1] = kBaseLetters[b & 15];
            reverse[b][0] = kBaseLetters[kComplement[b & 15]];
            reverse[b][1] = kBaseLetters[kComplement[b >> 4]];
        }
    }
};
constexpr LetterPairs kLetterPairs;

} // namespace

void bam1_seq_unpack(size_t length, const uint8_t* packed, char* out, bool reverse_complement)
{
    // A byte at a time: long reads spend much of their decoding here.
    const size_t pairs = length / 2;
    // Exactly length characters are written, with no closing zero, so the caller must add one if
    // it needs a C string.
    if (!reverse_complement) {
        for (size_t k = 0; k < pairs; ++k)
            std::memcpy(out + 2 * k, kLetterPairs.forward[packed[k]], 2);
        if (length & 1)
            out[length - 1] = kBaseLetters[packed[pairs] >> 4];
        return;
    }
    // Pairs are laid down from the end of the output. For 5 bases the first byte fills positions 3
    // and 4, the second 1 and 2, and the odd base lands at 0.
    for (size_t k = 0; k < pairs; ++k)
        std::memcpy(out + length - 2 - 2 * k, kLetterPairs.reverse[packed[k]], 2);
    if (length & 1)
        out[0] = kBaseLetters[kComplement[packed[pairs] >> 4]];
}

void bam1_seq_pack(size_t length, uint8_t* out, const char* text, bool reverse_complement)
{
    const uint8_t* t = (const uint8_t*)text;
    size_t pairs = length / 2;
    if (!reverse_complement) {
        for (size_t k = 0; k < pairs; ++k)
            out[k] = (uint8_t)(kBaseCode[t[2 * k]] << 4 | kBaseCode[t[2 * k + 1]]);
        // The unused low half of the last byte is set to zero: "ACG" packs to 0x12 0x40.
        if (length & 1)
            out[pairs] = (uint8_t)(kBaseCode[t[length - 1]] << 4);
        return;
    }
    // Yields base i of the reverse complement by reading the text from its end. "ACG" becomes CGT
    // and packs to 0x24 0x80, so text and out must not overlap.
    auto code = [&](size_t i) { return kComplement[kBaseCode[t[length - 1 - i]]]; };
    for (size_t k = 0; k < pairs; ++k)
        out[k] = (uint8_t)(code(2 * k) << 4 | code(2 * k + 1));
    if (length & 1)
        out[pairs] = (uint8_t)(code(length - 1) << 4);
}

// ---- aux tags ----

size_t bam_aux_tag_size(const uint8_t* p, const uint8_t* end)
{
    // Measures a whole tag, with its two name bytes and type byte, without reading at or past end.
    // A result of 0 means an unknown type or a tag that does not fit.
    if (end - p < 3)
        return 0;
    size_t avail = (size_t)(end - p) - 3;
    const uint8_t* v = p + 3;
    size_t size;
    // The walk compares the type without regard to case ('f' and 'F' alike).
    switch (p[2] | 0x20) {
    case 'a': case 'c': size = 1; break;
    case 's': size = 2; break;
    case 'i': case 'f': size = 4; break;
    case 'd': size = 8; break;
    case 'z': case 'h': {
        // The search is limited to the bytes left, so an unterminated text gives 0 instead of
        // running into foreign memory.
        const void* nul = std::memchr(v, 0, avail);
        if (!nul)
            return 0;
        size = (size_t)((const uint8_t*)nul - v) + 1;
        break;
    }
    case 'b': {
        // An array starts with one subtype byte and a four-byte count.
        if (avail < 5)
            return 0;
        int32_t count = load<int32_t>(v + 1);
        if (count < 0)
            return 0;
        // The product is taken in 64 bits, since a large count times 4 would overflow 32. Three
        // 's' elements take 6 bytes, which makes 5 + 6 + 3 = 14 for the whole tag.
        uint64_t bytes = (uint64_t)count * arrayElementSize(v[0]);
        if (bytes > avail - 5)
            return 0;
        size = 5 + (size_t)bytes;
        break;
    }
    default:
        return 0;
    }
    return size <= avail ? size + 3 : 0;
}

bool bam_aux_valid(const uint8_t* aux, size_t length)
{
    const uint8_t* p = aux;
    const uint8_t* end = aux + length;
    // An empty section is valid, but one or two stray bytes at the end are not, though the other
    // walks just stop at them.
    while (p < end) {
        size_t size = bam_aux_tag_size(p, end);
        if (size == 0)
            return false;
        p += size;
    }
    return true;
}

// Returns a pointer to the type byte of the first tag with this name, or null. The bam1_aux_to
// functions and bam1_aux_remove expect that pointer, while bam1_aux_list gives pointers to the
// name. It is good only until the record is next edited.
uint8_t* bam1_aux_find(const bam1_t* b, const char name[2])
{
    uint8_t* p = bam1_aux(b);
    uint8_t* end = auxEnd(b);
    while (p + 3 <= end) {
        // The match is returned before the tag is measured, so callers that need its size have to
        // handle a 0 themselves.
        if (p[0] == (uint8_t)name[0] && p[1] == (uint8_t)name[1])
            return p + 2;
        size_t size = bam_aux_tag_size(p, end);
        if (size == 0)
            return nullptr;
        p += size;
    }
    return nullptr;
}

// Appends without looking for a tag of the same name; bam1_aux_set replaces one. For 'Z' and 'H'
// length must count the closing zero, or later walks cannot find the end. The value must not lie
// in the record's own buffer, which may move.
bool bam1_aux_add(bam1_t* b, const char name[2], char type, int32_t length, const void* value)
{
    if (length < 0 || !bam1_reserve(b, (size_t)b->data_len + (size_t)length + 3))
        return false;
    uint8_t* p = b->data + b->data_len;
    p[0] = (uint8_t)name[0];
    p[1] = (uint8_t)name[1];
    p[2] = (uint8_t)type;
    if (length)
        std::memcpy(p + 3, value, (size_t)length);
    b->aux_len += length + 3;
    b->data_len += length + 3;
    return true;
}

bool bam1_aux_set(bam1_t* b, const char name[2], char type, int32_t length, const void* value)
{
    uint8_t* t = bam1_aux_find(b, name);
    if (!t)
        return bam1_aux_add(b, name, type, length, value);
    if (length < 0)
        return false;
    // An offset is kept because the reserve below may move the buffer and leave t stale.
    size_t tagOffset = (size_t)(t - 2 - b->data);
    size_t oldSize = bam_aux_tag_size(t - 2, auxEnd(b));
    if (oldSize == 0)  // the tag runs past the record: everything after it is dropped
        oldSize = (size_t)b->data_len - tagOffset;
    size_t newSize = (size_t)length + 3;
    if (newSize > oldSize && !bam1_reserve(b, (size_t)b->data_len + newSize - oldSize))
        return false;
    uint8_t* tag = b->data + tagOffset;
    size_t tail = (size_t)b->data_len - tagOffset - oldSize;
    // The tags behind are shifted to their new place first, or a longer value would overwrite
    // them. Replacing a one-byte 'C' with a four-byte 'i' grows the tag from 4 to 7 bytes.
    std::memmove(tag + newSize, tag + oldSize, tail);
    tag[2] = (uint8_t)type;
    if (length)
        std::memcpy(tag + 3, value, (size_t)length);
    int32_t delta = (int32_t)newSize - (int32_t)oldSize;
    b->aux_len += delta;
    b->data_len += delta;
    return true;
}

void bam1_aux_remove(bam1_t* b, uint8_t* type_pointer)
{
    // Accepts the null that bam1_aux_find returns for a missing tag.
    if (!type_pointer)
        return;
    uint8_t* tag = type_pointer - 2;
    uint8_t* end = auxEnd(b);
    size_t size = bam_aux_tag_size(tag, end);
    // A tag that cannot be measured takes everything after it along, as in bam1_aux_set.
    if (size == 0)
        size = (size_t)(end - tag);
    std::memmove(tag, tag + size, (size_t)(end - tag - size));
    b->aux_len -= (int32_t)size;
    b->data_len -= (int32_t)size;
}

void bam1_remove_pg(bam1_t* b)
{
    if (uint8_t* t = bam1_aux_find(b, "PG"))
        bam1_aux_remove(b, t);
}

// Expects a pointer to the type byte. Null and non-integer types give 0, so a caller that must
// tell this from a stored 0 has to check the type first.
int32_t bam1_aux_to_int(const uint8_t* t)
{
    if (!t)
        return 0;
    switch (t[0]) {
    case 'c': return (int8_t)t[1];
    case 'C': return t[1];
    case 's': return load<int16_t>(t + 1);
    case 'S': return load<uint16_t>(t + 1);
    // Values of type 'I' above 2147483647 come back negative: 4000000000 gives -294967296.
    case 'i': case 'I': return load<int32_t>(t + 1);
    default: return 0;
    }
}

char bam1_aux_to_char(const uint8_t* t) { return t && t[0] == 'A' ? (char)t[1] : 0; }

// The text is not copied; it points into the record and lives only as long as that buffer stays
// unchanged.
const char* bam1_aux_to_string(const uint8_t* t)
{
    return t && (t[0] == 'Z' || t[0] == 'H') ? (const char*)t + 1 : nullptr;
}

void bam1_aux_list(const bam1_t* b, std::vector<uint8_t*>& pointers)
{
    pointers.clear();
    uint8_t* p = bam1_aux(b);
    uint8_t* end = auxEnd(b);
    while (p + 3 <= end) {
        size_t size = bam_aux_tag_size(p, end);
        if (size == 0)
            return;
        // The pointer is to the tag's name, two bytes before what bam1_aux_find would return.
        pointers.push_back(p);
        p += size;
    }
}

// Expects a pointer to the name of a complete tag, since nothing here checks its bounds. Returns
// what snprintf returns, which can exceed size when the text was cut, or 0 for an unknown type.
int bam1_aux_format(char* buffer, size_t size, const uint8_t* tag)
{
    const char a = (char)tag[0], c = (char)tag[1], type = (char)tag[2];
    const uint8_t* v = tag + 3;
    switch (type) {
    case 'A': return snprintf(buffer, size, "%c%c:%c:%c", a, c, type, (char)v[0]);
    case 'B': return snprintf(buffer, size, "%c%c:%c:-", a, c, type);
    case 'c': case 'C': case 's': case 'S': case 'i':
        return snprintf(buffer, size, "%c%c:i:%d", a, c, bam1_aux_to_int(tag + 2));
    // Kept apart from the other integers because bam1_aux_to_int would turn large unsigned values
    // negative.
    case 'I': return snprintf(buffer, size, "%c%c:i:%u", a, c, load<uint32_t>(v));
    case 'Z': case 'H': return snprintf(buffer, size, "%c%c:%c:%s", a, c, type, (const char*)v);
    case 'd': return snprintf(buffer, size, "%c%c:%c:%lf", a, c, type, load<double>(v));
    case 'f': return snprintf(buffer, size, "%c%c:%c:%f", a, c, type, (double)load<float>(v));
    default: return 0;
    }
}

// Cuts leading and trailing characters from the BI and BD texts. Without such a tag it returns aux
// itself and leaves out_length untouched; otherwise it returns a new block that the caller must
// free, or null when memory runs out. Comparing the result with aux tells the cases apart.
uint8_t* bam1_aux_clip_bibd(uint8_t* aux, int32_t aux_length, int32_t* out_length, int32_t leading,
                            int32_t trailing)
{
    const uint8_t* end = aux + aux_length;
    auto isBiBd = [](const uint8_t* p) { return p[0] == 'B' && (p[1] == 'I' || p[1] == 'D'); };
    const uint8_t* p = aux;
    while (p + 3 <= end && !isBiBd(p)) {
        size_t size = bam_aux_tag_size(p, end);
        if (size == 0)
            return aux;
        p += size;
    }
    if (p + 3 > end)
        return aux;
    // Clipping never lengthens a tag, so the input length is always enough.
    uint8_t* out = (uint8_t*)std::malloc(std::max(aux_length, 1));
    if (!out)
        return nullptr;
    size_t o = (size_t)(p - aux);
    std::memcpy(out, aux, o);
    while (p + 3 <= end) {
        size_t size = bam_aux_tag_size(p, end);
        if (size == 0)
            break;
        if (isBiBd(p) && (p[2] == 'Z' || p[2] == 'H')) {
            // The 4 bytes taken off are name, type and closing zero. A text of 10 characters with
            // 2 leading and 3 trailing cut keeps the 5 from index 2 to 6.
            int64_t textLength = (int64_t)size - 4;
            int64_t from = std::max(leading, 0), to = textLength - std::max(trailing, 0);
            std::memcpy(out + o, p, 3);
            o += 3;
            // When the cuts cover the whole text, the tag stays with an empty value.
            if (to > from) {
                std::memcpy(out + o, p + 3 + from, (size_t)(to - from));
                o += (size_t)(to - from);
            }
            out[o++] = 0;
        } else {
            std::memcpy(out + o, p, size);
            o += size;
        }
        p += size;
    }
    // A malformed tail is kept as it was.
    std::memcpy(out + o, p, (size_t)(end - p));
    o += (size_t)(end - p);
    *out_length = (int32_t)o;
    return out;
}

// ---- flag word and marks ----

int checkCigar(const bam1_t* b, const void* cigar)
{
    const int n = b->core.n_cigar_op;
    // Without operations there is nothing aligned and no reference length; it is malformed only if
    // the record does hold bases.
    if (n == 0)
        return BAD | ZERO_REF | (b->core.l_seq != 0 ? MALFORMED : 0);
    auto aligning = [](uint32_t op) { return op <= BAM_CREF_SKIP || op == BAM_CEQUAL || op == BAM_CDIFF; };
    int r = 0;
    bool anyAligning = false;
    uint32_t queryLength = 0, refLength = 0;
    for (int k = 0; k < n; ++k) {
        uint32_t w = bam1_cigar_word(cigar, k);
        uint32_t op = w & 0xf, len = w >> 4;
        if (len == 0)
            r |= BAD;
        // Codes above the back step have no meaning here, so they add to no length and skip the
        // neighbour rules.
        if (op > BAM_CBACK) {
            r |= MALFORMED;
            continue;
        }
        if (cigarConsumesQuery(op))
            queryLength += len;
        if (cigarConsumesRef(op))
            refLength += len;
        if (aligning(op))
            anyAligning = true;
        if (op == BAM_CREF_SKIP) {
            r |= HAS_N;
            continue;
        }
        const bool first = k == 0, last = k == n - 1;
        // 16 cannot be a four-bit code, so at either edge it matches no operation and does not
        // count as aligning.
        const uint32_t p = first ? 16 : bam1_cigar_word(cigar, k - 1) & 0xf;
        const uint32_t q = last ? 16 : bam1_cigar_word(cigar, k + 1) & 0xf;
        switch (op) {
        case BAM_CPAD:
            // Padding needs an aligning operation after it, and one before it unless it comes
            // first.
            if (last || (!first && !aligning(p)) || !aligning(q))
                r |= BAD;
            break;
        case BAM_CDEL:
            // A deletion may not stand at an edge, beside a clip, or right after an insertion or
            // another deletion.
            if (first || last || p == BAM_CSOFT_CLIP || p == BAM_CHARD_CLIP || q == BAM_CSOFT_CLIP ||
                q == BAM_CHARD_CLIP || p == BAM_CINS || p == BAM_CDEL)
                r |= BAD;
            break;
        case BAM_CINS:
            if (!first && (p == BAM_CINS || p == BAM_CDEL))
                r |= BAD;
            break;
        case BAM_CHARD_CLIP:
            if (!first && !last)
                r |= BAD;
            break;
        case BAM_CSOFT_CLIP:
            // A soft clip away from the edges is accepted only beside a hard clip: 5H 3S 10M
            // passes, 10M 3S 5M does not.
            if (!first && !last && p != BAM_CHARD_CLIP && q != BAM_CHARD_CLIP)
                r |= BAD;
            break;
        default:
            break;
        }
    }
    if ((int64_t)queryLength != b->core.l_seq)
        r |= MALFORMED;
    // A CIGAR made only of clips and padding, such as 50S, places no base.
    if (!anyAligning)
        r |= BAD;
    if (refLength == 0)
        r |= ZERO_REF;
    return r;
}

uint8_t computeReadMarks(const bam1_t* b)
{
    const bam1_core_t& c = b->core;
    uint8_t m = 0;
    // Marks a paired read whose mate is mapped to a different contig.
    if ((c.flag & 1) && !(c.flag & 8) && c.mtid != c.tid)
        m |= MARK_BADMATE;
    if (c.qual == 255)
        m |= MARK_NOMAPQUAL;
    else if (c.qual == 0)
        m |= MARK_ZEROMAPQUAL;
    // CIGAR and position say nothing about an unmapped read, so only missing bases are marked.
    if (c.flag & 4) {
        if (c.l_seq == 0)
            m |= MARK_MALFORMED_NCIGAR;
        return m;
    }
    int check = checkCigar(b, bam1_cigar(b));
    // A mapped record without a CIGAR is not called malformed for that alone; it gets the
    // bad-CIGAR and zero-length marks below.
    if (c.pos < 0 || c.l_seq == 0 || (c.n_cigar_op && (check & MALFORMED)))
        m |= MARK_MALFORMED_NCIGAR;
    if (check & BAD)
        m |= MARK_BADCIGAR;
    if (check & HAS_N)
        m |= MARK_NCIGAR;
    if (check & ZERO_REF)
        m |= MARK_ZEROREFLEN;
    return m;
}

void bam_flag_to_text(uint32_t flag_word, char* buffer)
{
    // Gives 12 characters, or 23 when any of bits 16 to 23 is set, so the buffer needs room for 24
    // with the closing zero. The highest bit comes first: 99 gives "-----1R---Pp".
    int top = (flag_word & 0xff0000) ? 22 : 11;
    int o = 0;
    for (int bit = top; bit >= 0; --bit)
        buffer[o++] = (flag_word >> bit & 1) ? kFlagLetters[bit] : '-';
    buffer[o] = 0;
}

// ---- order and header ----

int bam1_core_compare(const bam1_t* a, const bam1_t* b, bool skip_tid)
{
    const bam1_core_t &x = a->core, &y = b->core;
    // Compared as unsigned, contig -1 becomes the largest value, so unplaced reads sort last. It
    // never returns 0 and is called only for differing values.
    auto unsignedOrder = [](int32_t u, int32_t v) { return (uint32_t)u < (uint32_t)v ? -1 : 1; };
    if (!skip_tid && x.tid != y.tid)
        return unsignedOrder(x.tid, y.tid);
    if (x.pos != y.pos)
        return x.pos < y.pos ? -1 : 1;
    // At the same position forward reads come before reverse ones; the fields after the name only
    // break ties.
    int rx = (x.flag >> 4) & 1, ry = (y.flag >> 4) & 1;
    if (rx != ry)
        return rx - ry;
    if (int r = std::strcmp(bam1_qname(a), bam1_qname(b)))
        return r;
    if (x.flag != y.flag)
        return (int)x.flag - (int)y.flag;
    if (x.qual != y.qual)
        return (int)x.qual - (int)y.qual;
    if (x.mtid != y.mtid)
        return unsignedOrder(x.mtid, y.mtid);
    if (x.mpos != y.mpos)
        return x.mpos < y.mpos ? -1 : 1;
    if (x.isize != y.isize)
        return x.isize < y.isize ? -1 : 1;
    return (int)x.bin - (int)y.bin;
}

// The level sets how much is compared: 0 or less the core alone, 1 also CIGAR, bases and
// qualities, 4 also the tags whatever their order, and other levels the raw tag bytes.
int bam1_compare(const bam1_t* a, const bam1_t* b, int level, bool skip_tid)
{
    if (int r = bam1_core_compare(a, b, skip_tid))
        return r;
    if (level <= 0)
        return 0;
    auto bodyLength = [](const bam1_t* r) {
        return 4 * (int64_t)r->core.n_cigar_op + ((int64_t)r->core.l_seq + 1) / 2 + r->core.l_seq;
    };
    // Lengths are compared first, so memcmp never reads past the shorter body.
    int64_t la = bodyLength(a), lb = bodyLength(b);
    if (la != lb)
        return la < lb ? -1 : 1;
    int r = std::memcmp(bam1_cigar(a), bam1_cigar(b), (size_t)la);
    if (level == 1 || r)
        return r;
    if (level != 4) {
        if (a->aux_len != b->aux_len)
            return a->aux_len < b->aux_len ? -1 : 1;
        return std::memcmp(bam1_aux(a), bam1_aux(b), (size_t)a->aux_len);
    }
    std::vector<uint8_t*> ta, tb;
    bam1_aux_list(a, ta);
    bam1_aux_list(b, tb);
    if (ta.size() != tb.size())
        return ta.size() < tb.size() ? -1 : 1;
    // Sorting by name makes the order within each record irrelevant: NM then MD equals MD then NM.
    auto byName = [](const uint8_t* u, const uint8_t* v) { return std::memcmp(u, v, 2) < 0; };
    std::sort(ta.begin(), ta.end(), byName);
    std::sort(tb.begin(), tb.end(), byName);
    for (size_t k = 0; k < ta.size(); ++k) {
        const uint8_t *u = ta[k], *v = tb[k];
        if (int n = std::memcmp(u, v, 2))
            return n;
        // Classes and not types are compared, so 5 stored as 'c' equals 5 stored as 'i'. For
        // floats, doubles and arrays only the class counts, so 0 does not promise identical bytes.
        int cu = kTagClass[u[2]], cv = kTagClass[v[2]];
        if (cu != cv)
            return cu - cv;
        if (cu == 1) {
            int64_t iu = bam1_aux_to_int(u + 2), iv = bam1_aux_to_int(v + 2);
            if (iu != iv)
                return iu < iv ? -1 : 1;
        } else if (cu == 4) {
            if (u[3] != v[3])
                return (int)u[3] - (int)v[3];
        } else if (cu == 5) {
            if (int s = std::strcmp((const char*)u + 3, (const char*)v + 3))
                return s;
        }
    }
    return 0;
}

// Frees what the header owns but not the header struct itself. The pointers and counts are reset,
// so a second call finds nothing left to free.
void bam_header_release(bam_header_t* h)
{
    if (!h)
        return;
    for (int32_t i = 0; i < h->n_ref && h->ref_name; ++i)
        std::free(h->ref_name[i]);
    std::free(h->ref_name);
    std::free(h->ref_len);
    std::free(h->text);
    h->ref_name = nullptr;
    h->ref_len = nullptr;
    h->text = nullptr;
    h->n_ref = 0;
    h->l_text = 0;
}

}  // namespace variant
