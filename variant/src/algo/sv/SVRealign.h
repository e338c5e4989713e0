// Realignment of unsettled clipped sequences through an outside short-read
// mapper: the FASTQ dumps of candidates and clipped records, the mapper run
// (the caller's shell text with the paths as positional parameters), the
// read-back of its SAM into the candidates and alignment slots, and the
// placement of realigned records as imprecise lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/SVCoreRecords.h"
#include "algo/sv/SVCoverageFiles.h"
#include "base/ProcessRunner.h"

class FAHandle;

// contig name -> records to realign, in record order.
typedef std::map<std::string, std::vector<PointMtStruct*>> RealignMap;
// contig name -> alignment slots, index-aligned with the RealignMap's records.
typedef std::map<std::string, std::vector<ClipAlignment>> ClipHitMap;

// "@name\nseq\n+\nseq\n" per candidate, named prefix_contig_i.
void writeCandidateFastq(const std::vector<RealignCandidate>& candidates, FILE* f, const char* prefix);
// Two records per candidate: prefix_L_i with sequence1, prefix_R_i with sequence2.
void writeSidedFastq(const std::vector<RealignCandidate>& candidates, FILE* f, const char* prefix);

// Splits line at sep in place (each separator becomes a NUL); the field
// starts, the last field included.
std::vector<char*> splitFields(char* line, char sep = '\t');

// Sizes hits to the records; dumps each active record whose mean MapQ is at
// least 5.0 and whose group support and clip length pass either rule (the
// length comparisons are strict) as RS_contig_i, filling its slot's support
// and mean MapQ. Every slot starts unplaced.
void writeClipFastq(const std::vector<PointMtStruct*>& records, const std::string& contig,
                    std::vector<PMUGroup>& groups, const PointMap& points, std::vector<ClipAlignment>& hits, FILE* f,
                    unsigned minMutLen, unsigned minReadSupport, unsigned initMinMutLen,
                    unsigned initMinReadSupport);

// The candidate lists the SAM read-back refines.
struct RealignLists {
    std::vector<RealignCandidate>* IS = nullptr;
    std::vector<RealignCandidate>* ID = nullptr;
    std::vector<RealignCandidate>* DS = nullptr;
    std::vector<RealignCandidate>* DD = nullptr;
};

// Reads the mapper's SAM back: 0 after the whole file, -1 for a malformed one
// (a short line, a read name without three parts, an unknown middle part or
// an index outside its list; the message goes to err) or one that cannot be
// opened. A read error or a binary line throws TextFileReader's error, owner
// first. An alignment with a MAPQ below minMapq places nothing. With mapper,
// the messages are warnings of owner naming that command, not the file.
int readRealignedSam(const std::string& owner, const std::string& path, RealignMap& realign,
                     std::vector<CoverageFiles>& pileups, const std::vector<std::string>& pileupNames,
                     ClipHitMap& hits, const RealignLists& lists, uint32_t maxSize, bool restrict, int minMapq,
                     FILE* err = stderr, const std::string& mapper = "");

// Writes each placed active point as DEL/DUP (same contig) or, with
// writeOther, a breakend pair with the mate on the hit's contig (IDs from
// breakendCounter, REF bases from reference, which may be null); counter
// advances by one per placed point written. Appends each placed point's
// sequence and anchor length to junctions and deactivates it. A contig
// without hits is reported on err.
void placeClipHits(RealignMap& points, ClipHitMap& hits, SvRecordOut out, unsigned& counter,
                   std::vector<PMUGroup>& groups, bool writeOther, uint32_t minSize, uint32_t maxSize,
                   std::vector<std::pair<std::string, int>>& junctions, FAHandle* reference,
                   unsigned& breakendCounter, FILE* err = stderr);

// Runs /bin/sh -c '<mapper> "$1" < "$2" > "$3"' sh reference fastq sam, with
// standard error discarded unless debug.
ProcessStatus runMapper(const std::string& mapper, const std::string& reference, const std::string& fastq,
                        const std::string& sam, bool debug);

// What the driver's realignment step reads and changes.
struct RealignStep {
    // stage: the calling stage's name, first in error messages.
    std::string stage, mapper, reference, scratch;
    PointMap* points = nullptr;
    std::vector<PMUGroup>* groups = nullptr;
    // Known junctions: records they explain are not realigned; placed records
    // are appended.
    std::vector<std::pair<std::string, int>>* junctions = nullptr;
    RealignLists lists;
    std::vector<CoverageFiles>* pileups = nullptr;
    const std::vector<std::string>* pileupNames = nullptr;
    SvRecordOut out;
    unsigned* counter = nullptr;
    // Breakend lines of clips placed on another contig: their IDs and REF bases.
    unsigned* breakendCounter = nullptr;
    FAHandle* referenceHandle = nullptr;   // may be null
    bool writeOther = false;
    uint32_t minSize = 0, maxSize = 0;
    unsigned minMutLen = 0, minReadSupport = 0, initMinMutLen = 0, initMinReadSupport = 0;
    // The lowest MAPQ of a mapper's alignment that places anything.
    int minMapq = 0;
    bool debug = false;
};

// The whole step: selects the records no known junction explains, writes
// scratch + ".fq", runs the mapper into scratch + ".sam", reads it back and
// writes the refined candidates and placed records. Both files are removed
// on every way out. Returns the read-back's result: -1 for a malformed SAM,
// which refines and writes nothing. Throws RuntimeError ("Error in
// realigning", the redacted mapper command and its exit status or signal)
// when the mapper fails or leaves no SAM.
int realignThroughMapper(const RealignStep& step);
