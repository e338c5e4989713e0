// The long-read structural-variant evidence: the gap-free stretches of one read
// alignment (ReadAlignment of AlignBlocks, made from a read's CIGAR), and the
// signatures collected from them (SvEdgeSignature: aligned segments cut off
// from the rest of their read, and junctions inside one alignment or between
// two alignments of one read), with the text and binary files that carry them
// from one run to the next.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/Contig.h"

class Read;

// One gap-free stretch of an alignment, in the read's sequencing direction:
// for a reverse alignment rbeg is one past the last aligned base and rend the
// first. Read offsets count hard-clipped bases and start at the first base
// as sequenced.
struct AlignBlock {
    int32_t tid;
    int32_t rbeg;
    int32_t rend;
    int32_t qbeg;
    int32_t qend;
    bool isRefNeg() const { return rend < rbeg; }
};

// The blocks of one alignment record of a read, in the read's order.
struct ReadAlignment {
    std::vector<AlignBlock> blocks;
    std::string readname;
    int32_t qlen = 0;   // full read length counted from the CIGAR
};

// One breakend end; ori true ('+') when the aligned read sequence beside it
// lies before pos.
struct SvBnd {
    int32_t tid = 0;
    uint32_t pos = 0;
    bool ori = false;
};

// The first eight fields of a signature and of a candidate, which share
// their order, kind and text form.
struct SvSignatureKey {
    SvBnd bnds[2];
    int32_t len = 0;        // junction: read bases between the ends; segment: aligned length
    bool isSplit = false;   // junction 'S', segment 'R'
};

struct SvEdgeSignature : SvSignatureKey {
    std::string readname;
};

// The order of the eight key fields: ends by contig, position and '+' first,
// then len, then segments before junctions.
bool keyLess(const SvSignatureKey& a, const SvSignatureKey& b);
// The key order, then the read name.
bool operator<(const SvEdgeSignature& a, const SvEdgeSignature& b);
bool operator==(const SvEdgeSignature& a, const SvEdgeSignature& b);

// What parsing a read needs besides the read.
struct ReadParseSettings {
    int32_t minSvSize = 40;
    const std::map<std::string, uint32_t>* contigIndex = nullptr;
    const char* algoName = "LongReadSV";
};

// Fills out from the read's CIGAR; true when it gave at least one block.
// A read without CIGAR, with an N, P or B operation, or on a contig the map
// lacks gives false after its warning lines on standard error. Throws
// RuntimeError for 65,536 operations or more and for an unrecognised operator.
bool parseRead(const Read& read, ReadAlignment& out, const ReadParseSettings& settings);

// The read order of the grouping: by name, then first and last block; the
// remaining blocks and qlen break the last ties so the order is total.
bool readAlignmentLess(const ReadAlignment& a, const ReadAlignment& b);

// Sorts records, appends every signature they give to out and sorts out.
void collectSignatures(std::deque<ReadAlignment>& records, int32_t minSvSize, int32_t maxBndOffDist,
                       std::deque<SvEdgeSignature>& out);

// The contig list (name per index) and the name map of the files.
struct SvContigs {
    std::vector<Contig> list;
    std::map<std::string, uint32_t> index;
};

// Per-contig coverage bins with the read-length sums. The average read
// length is computed where it is used, from the full sums.
struct SvCoverage {
    std::vector<std::vector<uint64_t>> bins;
    uint64_t readLengthSum = 0;
    uint64_t readCount = 0;
    uint64_t averageReadLength() const { return readCount ? readLengthSum / readCount : 0; }
};

// Bins of a contig of the given length: floor((length + 2 bin) / bin).
size_t coverageBinCount(uint64_t length, int32_t bin);

// Writers: each throws InvalidArgument "<algo>: can't open ... file <path>"
// when the file cannot be created and RuntimeError when a write fails.
void saveSignatures(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    const std::deque<SvEdgeSignature>& signatures);
void saveAlignments(const std::string& algo, const std::string& path, const std::deque<ReadAlignment>& records);
void saveCoverage(const std::string& algo, const std::string& path, const SvCoverage& coverage);

// Replaces signatures with the file's lines; a line naming a contig the
// reference lacks is reported on standard error and skipped. Throws
// InvalidArgument when it cannot be opened, and RuntimeError naming the file
// and line for a cut or damaged file: a last line without its line feed,
// fewer than nine columns, a number that is not a whole int32.
void loadSignatures(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    std::deque<SvEdgeSignature>& signatures);
// Replaces coverage with the file's content. The file must hold one vector
// per contig of the reference with that contig's bin count, and nothing
// more: else InvalidArgument "<algo>: coverage file <path> does not match
// the reference".
void loadCoverage(const std::string& algo, const std::string& path, const SvContigs& contigs, int32_t bin,
                  SvCoverage& coverage);

// Cuts line in place at every delim; the text after the last one is a field.
std::vector<char*> splitLine(char* line, char delim);
// Fills the first eight signature values from fields; false, after a message
// on standard error, for an unknown contig, and false as brokenLine says
// (longread_internal.h) for fewer than eight fields or a position or length
// that is not a whole int32.
bool parseSignatureFields(const std::map<std::string, uint32_t>& contigIndex, const std::vector<char*>& fields,
                          SvSignatureKey& out, int lineNumber, std::string* broken = nullptr);
// Appends the eight key fields as the files write them, tab-separated, no
// tab after the last.
void appendSignatureKey(std::string& text, const SvContigs& contigs, const SvSignatureKey& key);
