// Read transforms that replace a read by a clipped copy while reads load,
// and never drop one:
// - ClipPalindromeReadTransform hard-clips the soft clip or insertion at one
//   end of a properly paired read when, with a few aligned bases, it is the
//   reverse complement of the reference at the mate's end of the fragment
//   (a palindromic read end). It needs the reference.
// - Clip3EndSoftclipNearHomopolymerReadTransform removes the soft clip at a
//   read's 3' end when a homopolymer lies next to it in the aligned part.
// Per-base tags (BI, BD, OQ) lose the same characters, and the copy keeps
// the spare room the original had for later tags. Reads that are not
// record-backed, or that do not qualify, are returned unchanged.
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <string>
#include <vector>

class ClipPalindromeReadTransform : public ReadFilter {
public:
    explicit ClipPalindromeReadTransform(std::string name) : ReadFilter(std::move(name)) {}
    // "min_palindrome_size" (2 and up), "min_match_fraction" (0 to 1).
    bool setOptions(const char* options) override;
    // False after "%s: requires reference\n" without a reference.
    bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) override;
    Read* apply(Read* read) override;
    // Bound to the thread's reference, which must exist; an empty window.
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    double min_match_fraction = 0.9;
    int32_t min_palindrome_size = 5;

    // The last reference bases fetched, reused while requests fall inside.
    struct ReferenceWindow {
        // The bases of [begin, end) of the contig, or null when the range is
        // empty, unknown or runs past the contig's end. Valid until the next call.
        const char* fetch(FAHandle* reference, const char* contig, int64_t begin, int64_t end);

        const char* contig = nullptr;   // the header's name pointer
        int64_t begin = 0;
        int64_t end = 0;
        std::vector<char> bases;
    };

private:
    FAHandle* reference_ = nullptr;
    ReferenceWindow referenceWindow_;
};

class Clip3EndSoftclipNearHomopolymerReadTransform : public ReadFilter {
public:
    explicit Clip3EndSoftclipNearHomopolymerReadTransform(std::string name) : ReadFilter(std::move(name)) {}
    // "min_hp_len" (4 and up), "max_dist_to_hp" (1 and up), "debug" (0 and
    // up: a line per candidate read on standard error).
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    int32_t min_hp_len = 10;
    int32_t max_dist_to_hp = 5;
    int32_t debug = 0;
};
