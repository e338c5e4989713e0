// The structural-variant VCF lines of the detection core: the header, breakend
// pairs, insertions and imprecise symbolic records, their QUAL and FILTER, the
// emission passes over candidate junctions and the SV type list. Writers
// append to the run's record output (what its header returned) on the
// thread that owns the file and advance the caller's record counters; a
// failed write throws RuntimeError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/sv/SVCoreRecords.h"
#include "base/Contig.h"

class FAHandle;

// The header: the syn_mode text (ALT lines INV, DUP, DEL, INS) or the breakend
// one (BND, INS), a ##FILTER line for the "q" filter of threshold, one
// ##contig line per contig of the list (the pseudo-contig "NO_COOR" skipped),
// and the column line with the tumor and, when normal is not empty, the
// normal sample. Returns where the records below it go: f, with the empty
// normal column when there is a normal sample.
SvRecordOut writeSvHeader(FILE* f, bool synMode, double threshold, const std::vector<Contig>& contigs,
                          const std::string& tumor, const std::string& normal);

// QUAL (int)(score + 0.5); FILTER "PASS" when QUAL reaches (int)(threshold +
// 0.5), else "q" and that number.
struct QualFilter {
    int qual;
    std::string filter;
};
QualFilter svQualFilter(double score, double threshold);

// Two mate lines "bnd_<n>" and "bnd_<n+1>"; counter += 2. ALTs are written
// whole, whatever the insert's length.
void writeBreakendPair(SvRecordOut out, bool joinLeft1, bool clipRight2, const std::string& insert1,
                       const std::string& insert2, const char* contig1, const char* contig2, uint32_t pos1,
                       double score, double threshold, uint32_t pos2, char ref1, char ref2, uint32_t support1,
                       uint32_t depth1, uint32_t support2, uint32_t depth2, unsigned& counter);

// Deactivates both points, scores the junction with distance d and writes its
// pair; REF bases from ref (may be null) or else from the packed bases.
void emitBreakendPair(BNDIndex& j, SvRecordOut out, uint32_t d, std::vector<PMUGroup>& groups, const QualScore& model,
                      int flag, FAHandle* ref, const std::vector<std::string>& contigNames, double threshold,
                      unsigned& counter);

// The breakend pair of point p on contig whose clip the mapper placed on
// another contig: side 1 at the point's breakend position, side 2 at matePos
// on mateContig, clipped on its right when mateRight. No inserted bases;
// QUAL 100 and PASS, as the imprecise lines of placed clips; both sides carry
// the point's support and depth. REF bases from ref (may be null), else the
// point's anchor base and 'N'. counter += 2.
void writeClipHitBreakends(SvRecordOut out, const PointMtStruct& p, const char* contig, const char* mateContig,
                           uint32_t matePos, bool mateRight, FAHandle* ref, unsigned& counter);

// Distance from p to the nearest read-pair record facing a side of
// orientation orient ('L': next key >= p in entry 1; otherwise p - the last
// key <= p in entry 0); 2147483647 when there is none.
uint32_t readPairDistance(const IntervalMaps& maps, char orient, const std::string& contig, uint32_t p);

// The pass over a junction map: junctions with both points active and no
// tumor read pairs whose first (else second) side has a read-pair distance
// below limit are written.
void emitSupportedBreakends(JunctionMap& junctions, SvRecordOut out, const IntervalMaps& maps, uint32_t limit,
                            std::vector<PMUGroup>& groups, const QualScore& model, int flag, FAHandle* ref,
                            const std::vector<std::string>& contigNames, double threshold, unsigned& counter);

// Appends an insertion candidate of a and b (the 'R' one second) when both
// supports exceed minSupport and both clips have at least 20 bases.
bool makeInsertionCandidate(PointMtStruct* a, PointMtStruct* b, uint32_t contig, uint32_t minSupport,
                            std::vector<BNDIndex>& out);

// One insertion line with its own score sum; deactivates both points.
void emitInsertion(BNDIndex& c, SvRecordOut out, uint32_t d0, uint32_t d1, std::vector<PMUGroup>& groups,
                   const QualScore& model, double threshold, unsigned& counter, FAHandle* ref,
                   const std::vector<std::string>& contigNames);

// The pass over all insertion candidates with both points active.
void emitSupportedInsertions(InsertionMap& candidates, SvRecordOut out, const IntervalMaps& maps, uint32_t limit,
                             uint32_t minPairSupport, std::vector<PMUGroup>& groups, const QualScore& model,
                             double threshold, unsigned& counter, FAHandle* ref,
                             const std::vector<std::string>& contigNames);

// One imprecise line from min(a, b) to END max(a, b) + 1 (QUAL 100, ID ".");
// a different mate contig goes to stderr when reportOther, else nowhere.
// counter += 1 in every case.
void writeImpreciseRecord(SvRecordOut out, const char* svType, const char* contig, uint32_t a, uint32_t b,
                          unsigned& counter, char ref, bool reportOther, const char* mateContig);

// FUS across contigs, reported on stderr as writeImpreciseRecord does;
// otherwise typeA (x < y) or typeB within [minSize, maxSize].
void writeSizedImprecise(SvRecordOut out, const char* typeA, const char* typeB, const char* contig,
                         const char* mateContig, int64_t x, int64_t y, int64_t z, unsigned& counter,
                         int64_t minSize, int64_t maxSize, char ref);

// Imprecise lines of candidates whose span lies within [minSize, maxSize].
void writeIntervalRecords(SvRecordOut out, const char* svType, const std::vector<RealignCandidate>& records,
                          unsigned& counter, int64_t minSize, int64_t maxSize, bool reportOther);
void writeOrientedIntervalRecords(SvRecordOut out, const std::vector<RealignCandidate>& records, unsigned& counter,
                                  int64_t minSize, int64_t maxSize);

// Bits of one type name (case-insensitive; "ALL" all bits); an unknown name is
// reported on stderr and gives 0.
int parseSvTypeName(const char* text, size_t length);
// Bits of a comma-separated list whose items may be negated with '-'.
int parseSvTypeList(const std::string& text);
