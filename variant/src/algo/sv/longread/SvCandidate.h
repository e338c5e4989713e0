// The structural-variant candidate: signatures clustered into one event,
// with its coverage annotation and supporting reads, its kind, its order and
// its line in the candidate file.
#pragma once

#include "algo/sv/longread/SvSignature.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

enum SvType : int32_t {
    SIG_INS = 0,
    SIG_DEL = 1,
    SIG_BND = 3,
    SIG_LINK = 5,
};

// One supporting read's evidence.
struct SvReadEvidence {
    int32_t pos0 = 0;
    int32_t pos1 = 0;
    int32_t len = 0;
    int32_t svlen = 0;
    bool operator==(const SvReadEvidence& o) const
    {
        return pos0 == o.pos0 && pos1 == o.pos1 && len == o.len && svlen == o.svlen;
    }
};

struct SVCandidate : SvSignatureKey {
    int32_t cnt = 0;
    uint32_t lo[2] = {0, 0};
    uint32_t hi[2] = {0, 0};
    uint64_t cov_near[2] = {0, 0};
    uint64_t cov_far[2] = {0, 0};
    uint64_t cov_mid = 0;
    double var_pos0 = 0;
    double var_pos1 = 0;
    double var_svlen = 0;
    int32_t status = 0;   // 1 too deep, 2 too shallow, 4 too little support
    std::map<std::string, SvReadEvidence> reads;

    // The kind of a signature or candidate and its size (set for every kind
    // but SIG_LINK): same-contig junctions of opposite orientations are
    // insertions when the read holds more bases than the reference span, else
    // deletions below maxSvSize; other junctions are breakends of size maxSvSize.
    static SvType type(const SvSignatureKey& r, int32_t maxSvSize, int32_t& size);

    // Folds other in: support-weighted ends and len, widened ranges, the
    // reads this one lacks, summed cnt.
    void merge(const SVCandidate& other);

    // The reference stretch the calling step fetches: the first end's range,
    // both ends' ranges for a same-contig opposite-orientation junction unless
    // it is a deletion of 100,000 bases or more.
    void region(int32_t& tid, uint32_t& first, uint32_t& last) const;

    // The candidate-file line without its line feed.
    void print(FILE* out, const SvContigs& contigs) const;
    void appendLine(std::string& text, const SvContigs& contigs) const;

    // Fills c from a line split at tabs; false, after a message on standard
    // error, for an unknown contig or a read item that is not five values
    // (a read name holding ':' or ','), and false as brokenLine says
    // (longread_internal.h) for a line no writer writes: too few columns or
    // values in a column, a number that does not read whole. lineNumber
    // counts from 0.
    static bool parse(const std::map<std::string, uint32_t>& contigIndex, const std::vector<char*>& fields,
                      SVCandidate& c, int lineNumber, std::string* broken = nullptr);
    // The same for a raw line, which must end with a line feed.
    static bool parse(const std::map<std::string, uint32_t>& contigIndex, const char* line, size_t length,
                      SVCandidate& c, int lineNumber);
};

// The candidate order: the key order of the eight signature fields.
bool operator<(const SVCandidate& a, const SVCandidate& b);

// Writes every candidate as its line and "\n", through a temporary name.
// Throws InvalidArgument "<algo>: can't open candidate file <path>" when the
// file cannot be created and RuntimeError when a write fails. Logs one WARN
// when a read name holds ':' or ',', which cannot be read back.
void saveCandidates(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    const std::deque<SVCandidate>& candidates);

// Replaces candidates with the file's accepted lines, in file order; lines
// of an unknown contig or an unreadable read name are reported on standard
// error and skipped. Throws RuntimeError "<algo>: Failed to open candidate
// file <path>, <reason>" when it cannot be opened, and names the file and
// line when it is not a readable text file or is cut or damaged (a last line
// without its line feed, a line parse calls broken).
void loadCandidates(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    std::deque<SVCandidate>& candidates);
