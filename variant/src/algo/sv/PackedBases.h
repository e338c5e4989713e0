// The sequence toolkit of the structural-variant detection core: 2-bit packed
// bases, text and word-wise reverse complements, exact-run counting between
// packed sequences, the partial-match junction test, seed-and-extend over a
// k-mer position index, and overlap search and merging of clipped texts.
// Every routine is a pure function of its arguments and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// 32 bases of 2 bits (A 0, C 1, G 2, T 3), the first base in the lowest bits.
typedef uint64_t BASE_BIN_TYPE;
inline constexpr int BASE_PER_DATA = 32;

// Words holding n bases: n / 32 rounded up.
inline constexpr size_t packedWordCount(size_t n) { return ((n + 3) / 4 + 7) / 8; }

// Base offset of the first base of an n-base sequence that was
// reverse-complemented word by word (right-aligned in its words).
inline constexpr uint32_t packedPad(size_t n) { return uint32_t(32 * packedWordCount(n) - n); }

// Code of base i of words stored from base offset 0.
inline unsigned packedCode(const BASE_BIN_TYPE* words, size_t i)
{
    return unsigned(words[i / 32] >> (2 * (i % 32))) & 3u;
}

// The k (1..32) bases from base index start, first base in the lowest bits;
// reads the following word only when the k-mer reaches into it.
uint64_t packedKmer(const BASE_BIN_TYPE* words, uint64_t start, int k);

// 8 packed bases (16 bits) complemented and in reverse order; the table is
// filled before main runs and only read afterwards.
uint16_t packedRevComp8(uint16_t v);

// The word's 32 bases complemented and in reverse order.
BASE_BIN_TYPE reverseComplementWord(BASE_BIN_TYPE w);

// dst[words - 1 - i] = reverseComplementWord(src[i]): an n-base sequence comes
// out right-aligned at base offset packedPad(n). dst must not overlap src.
void reverseComplementPacked(const BASE_BIN_TYPE* src, size_t words, BASE_BIN_TYPE* dst);

// Letter of base index % 65536 of words; any orientation but 'L' gives the
// complement.
char decodePackedBase(const BASE_BIN_TYPE* words, uint32_t index, char orient);

// A<->T, C<->G, N kept; any other character is reported on stderr
// ("unrecognized base X") and gives N.
char complementBase(char c);

// The reverse complement of n characters as a new NUL-terminated buffer; a
// character other than A, C, G, T, N is reported as above and copied as is.
std::unique_ptr<char[]> reverseComplementCopy(const char* chars, size_t n);
std::string reverseComplement(std::string_view text);

// Clears out1 and out2; when count >= 1 and start + length - first >= 1,
// decodes min(count, start + length - first) bases from base offset
// offset + first of words into both, each reverse-complemented when its flag
// is set.
void extractPackedBases(int64_t count, const BASE_BIN_TYPE* words, int64_t start, int64_t first,
                        int64_t length, bool rcFirst, bool rcSecond, std::string& out1,
                        std::string& out2, uint32_t offset);

// Length of the run of equal bases A[offsetA + startA + i] == B[startB + i],
// i = 0, 1, ..., at most limit (0 when limit <= 0). Reads whole words and
// never a word beyond the last compared base.
int64_t countForwardMatch(const BASE_BIN_TYPE* A, uint32_t offsetA, int64_t startA,
                          const BASE_BIN_TYPE* B, int64_t startB, int64_t limit);

// The same going down: A[offsetA + startA - i] == B[startB - i].
int64_t countBackwardMatch(const BASE_BIN_TYPE* A, uint32_t offsetA, int64_t startA,
                           const BASE_BIN_TYPE* B, int64_t startB, int64_t limit);

// The junction test: B's base j lies against A's base j + shift. Returns true
// when the alignment is rejected, false when accepted; the outputs keep the
// values set before a rejecting step. An overlap shorter than BASE_PER_DATA is
// rejected (callers may pass a smaller minOverlap).
bool checkPartialMatch2(const BASE_BIN_TYPE* A, int64_t lenA, uint32_t offsetA,
                        const BASE_BIN_TYPE* B, int64_t lenB, int32_t shift, uint32_t& startA,
                        uint32_t& startB, int64_t& overlap, uint32_t minOverlap, uint32_t anchorA,
                        uint32_t breakB, uint32_t minFlank, uint32_t& rightLen, uint32_t& leftLen);

// Packed k-mer value -> its positions in sequence A, in list order.
typedef std::unordered_map<uint64_t, std::vector<uint32_t>> KmerPositionIndex;

// What seedExtendMatch finds; slack is in/out.
struct SeedMatch {
    int64_t startA = 0, startB = 0, total = 0, left = 0, right = 0, centre = 0;
    int64_t slack = 0;
};

// Seed-and-extend of B (from offset 0, nB bases) against A (nA bases stored
// right-aligned at packedPad(nA)) through the positions of key in index.
// Returns false when a listed position gives an accepted match (m filled),
// true when none does.
bool seedExtendMatch(const BASE_BIN_TYPE* A, int64_t nA, const BASE_BIN_TYPE* B, int64_t nB,
                     uint64_t key, const KmerPositionIndex& index, int64_t sB, int k,
                     int64_t minTotal, int64_t e, int64_t minFlank, char orient, SeedMatch& m);

// s2[i] against s1[i + shift]: true when the overlap length is negative or the
// overlapping stretches differ, false when they are equal (also when empty).
bool overlapDiffers(std::string_view s1, std::string_view s2, int64_t shift, int64_t& start1,
                    int64_t& start2, int64_t& length);

// n - i for the first i in (n - |s2|, n) at which s1 and s2 agree; -1 if none.
int64_t findSuffixOverlap(std::string_view s1, std::string_view s2, int64_t n);

// The merged sequence of s1 and s2 laid over each other at shift m, cut at
// s1's breakpoint b1 (out1, out2) and at s2's breakpoint b2 (out3, out4).
void splitMergedAtBreakpoints(std::string& out1, std::string& out2, std::string& out3,
                              std::string& out4, int64_t m, std::string_view s1,
                              std::string_view s2, int64_t b1, int64_t b2);

// Searches the agreeing shift nearest b1 - b2; on success splits the merged
// sequence and returns false, else returns true and leaves the outputs as they
// are. The flags have no effect.
bool mergeAtNearestShift(std::string_view s1, std::string_view s2, std::string& out1,
                         std::string& out2, std::string& out3, std::string& out4, int64_t b1,
                         int64_t b2, bool flag1 = false, bool flag2 = false);

// A sequence with its breakpoint (the cut).
struct SeqCut {
    std::string seq;
    int64_t cut = 0;
};

// Whether the shift search of mergeAtNearestShift finds a shift; builds nothing.
bool hasNearbyOverlapShift(const SeqCut& r1, const SeqCut& r2);

// Joins s1 (cut at a) with s3 (cut at c) into out1 and s2 (cut at b) with s4
// (cut at d) into out2 through their reverse-complement overlaps; false when
// an overlap is missing.
bool joinClippedPair(const std::string& s1, const std::string& s2, const std::string& s3,
                     const std::string& s4, int64_t a, int64_t b, int64_t c, int64_t d,
                     std::string& out1, std::string& out2, int64_t& len1, int64_t& len2,
                     bool forward);

struct PointMtStruct;

// The point's sequence in reference orientation with its cut ('L': clip +
// anchor cut after the clip; otherwise anchor + clip cut after the anchor),
// and its reverse complement with the mirrored cut.
void orientedPointSequences(const PointMtStruct& point, SeqCut& seq, SeqCut& rcSeq);
