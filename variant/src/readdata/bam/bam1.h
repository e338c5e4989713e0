// The raw alignment record (bam1_t), the raw header of one alignment file
// (bam_header_t) and the free functions that inspect and edit them.
//
// Plain structures, used by one thread at a time. The names are those of the
// record family of the BAM format and clash with htslib's, so they live in
// namespace variant; htslib headers never meet this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace variant {

// The fixed part of a record, in BAM field order.
struct bam1_core_t {
    int32_t tid;          // contig index; -1 when none
    int32_t pos;          // 0-based leftmost position; -1 when none
    uint16_t bin;         // reg2bin of the aligned span
    uint8_t qual;         // mapping quality; 255: not available
    uint8_t l_read_name;  // name length including its NUL
    uint16_t flag;
    uint16_t n_cigar_op;
    int32_t l_seq;
    int32_t mtid;
    int32_t mpos;
    int32_t isize;
};

// data: name, CIGAR words, packed bases, qualities, aux tags, back to back.
// data_len = l_read_name + 4 n_cigar_op + (l_seq + 1) / 2 + l_seq + aux_len <= m_data.
struct bam1_t {
    bam1_core_t core;
    int32_t aux_len;
    int32_t data_len;
    int32_t m_data;
    uint32_t cached_end;  // exclusive alignment end, 0 when unknown
    uint8_t* data;        // malloc-owned
};

// The raw header; every pointer is malloc-owned (bam_header_release).
struct bam_header_t {
    int32_t n_ref;
    char** ref_name;
    uint32_t* ref_len;
    uint32_t l_text;
    char* text;
};

enum CigarOp : uint8_t {
    BAM_CMATCH = 0, BAM_CINS = 1, BAM_CDEL = 2, BAM_CREF_SKIP = 3, BAM_CSOFT_CLIP = 4,
    BAM_CHARD_CLIP = 5, BAM_CPAD = 6, BAM_CEQUAL = 7, BAM_CDIFF = 8, BAM_CBACK = 9
};

// checkCigar result bits.
enum CigarCheck : int { MALFORMED = 1, BAD = 2, HAS_N = 4, ZERO_REF = 8 };

// Mark-byte bits (add 16 for the flag word).
enum ReadMark : int {
    MARK_BADMATE = 1, MARK_MALFORMED_NCIGAR = 2, MARK_NOMAPQUAL = 4, MARK_ZEROMAPQUAL = 8,
    MARK_BADCIGAR = 16, MARK_NCIGAR = 32, MARK_ZEROREFLEN = 64
};

extern const char kCigarLetters[];  // "MIDNSHP=XB"
extern const char kBaseLetters[];   // "=ACMGRSVTWYHKDBN"
extern const char kFlagLetters[];   // "pPuUrR12sqdS----bMn0CNz"

// Whether a CIGAR operation code consumes query, respectively reference, bases.
inline bool cigarConsumesQuery(uint32_t op) { return (0x193u >> op) & 1; }  // M I S = X
inline bool cigarConsumesRef(uint32_t op) { return (0x18du >> op) & 1; }    // M D N = X

// Section pointers of a record. CIGAR words are not 4-byte aligned (the name
// precedes them), so they are read through bam1_cigar_word.
inline char* bam1_qname(const bam1_t* b) { return (char*)b->data; }
inline uint8_t* bam1_cigar(const bam1_t* b) { return b->data + b->core.l_read_name; }
inline uint32_t bam1_cigar_word(const void* cigar, uint32_t i)
{
    uint32_t w;
    std::memcpy(&w, (const uint8_t*)cigar + 4 * (size_t)i, 4);
    return w;
}
inline uint8_t* bam1_seq(const bam1_t* b) { return bam1_cigar(b) + 4 * (size_t)b->core.n_cigar_op; }
inline uint8_t* bam1_qual(const bam1_t* b) { return bam1_seq(b) + ((size_t)b->core.l_seq + 1) / 2; }
inline uint8_t* bam1_aux(const bam1_t* b) { return bam1_qual(b) + b->core.l_seq; }
// The 4-bit code of base i.
inline uint8_t bam1_seqi(const uint8_t* packed, size_t i) { return (packed[i >> 1] >> ((~i & 1) << 2)) & 0xf; }

// ---- lengths and positions ----

// Sums of the lengths of the query-, respectively reference-consuming operations.
uint32_t cigar_query_length(const void* cigar, uint32_t n);
uint32_t cigar_ref_length(const void* cigar, uint32_t n);
// Exclusive alignment end from pos and the CIGAR (backward steps included);
// pos for a record without CIGAR words.
uint32_t bam1_calc_end(const bam1_t* b);
// The end every reader uses: cached_end when known, else pos + 1 without
// CIGAR words, else bam1_calc_end.
uint32_t bam1_end(const bam1_t* b);
// The BAI bin of [start, end).
uint32_t reg2bin(uint32_t start, uint32_t end);
// Template length of the first of two reads; 0 across contigs or when either is unmapped.
int32_t calc_isize(int32_t tid1, uint32_t flag1, int32_t pos1, uint32_t end1, int32_t tid2,
                   uint32_t flag2, int32_t pos2, uint32_t end2);
int32_t bam1_calc_isize(const bam1_t* b, const bam1_t* mate);
// Makes each flag's mate-unmapped and mate-reverse bits agree with the other's.
void bam_fix_mate_flags(uint32_t* flag1, uint32_t* flag2);

// ---- storage ----

// Makes room for n bytes (next power of two); false when realloc fails (the
// record is unchanged). n must not exceed 2^31 - 1.
[[nodiscard]] bool bam1_reserve(bam1_t* b, size_t n);
// Fills every field from the parts; bases are letters. 0, or -1 when the
// buffer could not be grown (record unchanged). cached_end is kept.
[[nodiscard]] int bam1_build(bam1_t* b, const char* name, size_t name_length, uint16_t flag,
                             int32_t tid, int32_t pos, uint32_t end, uint8_t qual,
                             uint16_t n_cigar_op, const uint32_t* cigar, int32_t mtid,
                             int32_t mpos, int32_t isize, int32_t l_seq, const char* bases,
                             const uint8_t* quals, int32_t aux_len, const uint8_t* aux);
// A calloc'd copy with a buffer of exactly data_len bytes and cached_end 0;
// null when memory runs out.
[[nodiscard]] bam1_t* bam1_clone(const bam1_t* b);
// Copies source into destination, keeping the destination's own m_data when
// large enough; false when the buffer could not be grown (nothing copied).
[[nodiscard]] bool bam1_assign(bam1_t* dst, const bam1_t* src);
// Replaces the CIGAR words by n words of ops, moving the bases, qualities
// and aux data behind them (the buffer grows to the next power of two when
// needed). Position, bin and cached_end are the caller's. false when the
// buffer could not be grown or n exceeds 65535 (record unchanged).
[[nodiscard]] bool bam1_set_cigar(bam1_t* b, const uint32_t* ops, uint32_t n);
// A calloc'd empty record, and its release (null is ignored).
[[nodiscard]] bam1_t* bam1_init();
void bam1_destroy(bam1_t* b);
// Folds backward steps ('B') into the bases and CIGAR. 0 (also when there is
// nothing to do), or -1 with the record flagged unmapped for a leading or
// over-long backward step or when memory runs out.
[[nodiscard]] int bam1_remove_back_ops(bam1_t* b);
// Byte-reverses the multi-byte values of data (CIGAR words and aux values).
// Only big-endian hosts need it; malformed aux areas are left partly swapped.
void bam1_swap_data(const bam1_core_t* core, int32_t data_length, uint8_t* data);

// ---- bases ----

// Writes length letters (no NUL); reverse-complemented when asked.
void bam1_seq_unpack(size_t length, const uint8_t* packed, char* out, bool reverse_complement);
// Writes (length + 1) / 2 bytes from letters; reverse-complemented when asked.
void bam1_seq_pack(size_t length, uint8_t* out, const char* text, bool reverse_complement);
// Code of a letter (15 for anything outside "=ACMGRSVTWYHKDBN", either case).
uint8_t bam_base_code(uint8_t letter);
// Code of the IUPAC complement.
uint8_t bam_base_complement(uint8_t code);

// ---- aux tags ----
// A tag pointer points at the first name character, a type pointer at the
// type byte. The walkers stop at the first tag that does not fit in the area.

// Bytes of the whole tag at p (name, type, value), 0 when it does not fit
// before end or its type is unknown.
size_t bam_aux_tag_size(const uint8_t* p, const uint8_t* end);
// Whether the aux area is a well-formed list of tags: each fits, texts end
// with a NUL inside the area, arrays' count x size fits. Readers check it once.
bool bam_aux_valid(const uint8_t* aux, size_t length);
// Type pointer of the first tag with that name, or null.
uint8_t* bam1_aux_find(const bam1_t* b, const char name[2]);
// Appends a tag; false when the buffer could not be grown (record unchanged).
[[nodiscard]] bool bam1_aux_add(bam1_t* b, const char name[2], char type, int32_t length,
                                const void* value);
// Replaces the type and value of an existing tag in place (following tags
// move), else appends; false when the buffer could not be grown.
[[nodiscard]] bool bam1_aux_set(bam1_t* b, const char name[2], char type, int32_t length,
                                const void* value);
// Deletes the tag whose type pointer is given.
void bam1_aux_remove(bam1_t* b, uint8_t* type_pointer);
void bam1_remove_pg(bam1_t* b);
// Integer value of 'c' 'C' 's' 'S' 'i' 'I' (32-bit read as signed); 0 otherwise.
int32_t bam1_aux_to_int(const uint8_t* type_pointer);
char bam1_aux_to_char(const uint8_t* type_pointer);
const char* bam1_aux_to_string(const uint8_t* type_pointer);
// Tag pointers of every tag, in order (the vector is cleared first).
void bam1_aux_list(const bam1_t* b, std::vector<uint8_t*>& pointers);
// The tag as SAM text ("XY:i:5"), snprintf into size bytes; characters of the
// full text, 0 for an unprintable type. 'B' arrays print as "XY:B:-".
int bam1_aux_format(char* buffer, size_t size, const uint8_t* tag_pointer);
// When the area holds "BI" or "BD" tags: a malloc'd copy (caller frees) whose
// BI/BD texts lose leading and trailing characters, *out_length its length;
// else aux itself and *out_length unchanged. Null when memory runs out.
uint8_t* bam1_aux_clip_bibd(uint8_t* aux, int32_t aux_length, int32_t* out_length,
                            int32_t leading, int32_t trailing);

// ---- flag word and marks ----

int checkCigar(const bam1_t* b, const void* cigar);
// The mark byte (bits 16..22 of the read flag word) of a record.
uint8_t computeReadMarks(const bam1_t* b);
// 12 letters for bits 11..0 when bits 16..23 are clear, else 23 for bits
// 22..0; '-' for clear bits; NUL-terminated (buffer of at least 24 bytes).
void bam_flag_to_text(uint32_t flag_word, char* buffer);

// ---- order and header ----

int bam1_core_compare(const bam1_t* a, const bam1_t* b, bool skip_tid);
// Core order, then by level: 1 CIGAR/bases/qualities, 2/3/5+ also aux bytes,
// 4 tag sets sorted by name.
int bam1_compare(const bam1_t* a, const bam1_t* b, int level, bool skip_tid);
// Frees the contents (not the structure); null is ignored.
void bam_header_release(bam_header_t* h);

}  // namespace variant
