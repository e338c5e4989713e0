// The read-pair stage of the structural-variant detection core: discordant
// read pairs add support to the split-read candidates whose read-pair ranges
// they hit and propose new breakend and insertion candidates next to clip
// records; then the candidates are decided in a fixed order of passes. The
// genome is scanned in chunks on the pool; each chunk's candidates are kept
// apart and merged in chunk order, so the output does not depend on timing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/sv/SVCoreRecords.h"
#include "algo/sv/TNsv.h"
#include "base/Contig.h"

class FAHandle;
class Read;
class ReadCache;
class VCFCache;
class thread_coop;
struct VcfEvent;

// read name -> the window's mate records of that name (file order).
typedef std::unordered_map<std::string_view, std::vector<const VcfEvent*>> MateRecordsByName;

// What classifyPairRead reports of a usable pair end.
struct PairReadClass {
    int type = 0;              // 0 opposite strands, 1 same strand, 2 mate unmapped
    bool sampleMatch = false;  // the read's sample index equals the asked one
    bool forward = false;
    Locus pos = 0, end = 0;
    Locus matePos = 0, mateEnd = 0;
    std::string mateContig;    // set for types 0 and 1 (also on some rejections)
};

// Whether the read is the usable first end of an abnormal pair: MapQ neither
// 255 nor below minMapq, paired and mapped, max(lowA, lowB) <= pos < high,
// not secondary or supplementary, its name not filtered, and either its mate
// unmapped or exactly one mate record at its own position that agrees with
// it; each pair is taken from its read that comes first by contig name and
// position.
bool classifyPairRead(const Read& read, Locus lowA, Locus lowB, Locus high, const char* contig,
                      const FilteredReadMap& filteredNames, const MateRecordsByName& mateRecords, int sampleIndex,
                      int minMapq, PairReadClass& out);

// A span of one contig's range map: the groups [first, last) when active.
struct RangeSpan {
    bool active = false;
    std::map<uint32_t, std::vector<RPRangeStruct>>::const_iterator first, last;
};

// Adds the pair whose read lies at a (and whose mate lies at b on mate
// contig mateContig) to the targets of the ranges of span that contain a.
// Row 2 counts tumor/normal pairs per side; rows 0 and 1 only when the mate
// lies in the range's mate window on the target's second contig.
void countRangeSupport(const RangeSpan& span, uint32_t mateContig, uint32_t a, int row, bool tumor, int side,
                       uint32_t b);

// Window index entry: the seed-list index of the first record of a key and
// how many records of the entry's direction share it.
struct ClipRun {
    uint32_t first = 0;
    uint16_t count = 0;
};
typedef std::map<uint32_t, ClipRun> ClipKeyMap;
// [direction 0 'L', 1 'R'][dense contig index] -> window key -> run.
typedef std::vector<std::vector<ClipKeyMap>> ClipWindowIndex;

// Whether map has a key in [max(p + 1, lo), min(hi, p + 1 + margin)); begin
// and end then bound those keys.
bool keysInWindow(const ClipKeyMap& map, ClipKeyMap::const_iterator& end, ClipKeyMap::const_iterator& begin,
                  uint64_t p, uint64_t lo, uint64_t hi, uint64_t margin);

// Window key of a clip record: pos + 499 for 'L', pos + 19 otherwise.
uint32_t clipWindowKey(const PointMtStruct& p);

// Seed length of the read-pair scan: min(2 * seedBound, minMatchLen) rounded
// down to a multiple of 4, at most 32.
int pairSeedLength(unsigned seedBound, unsigned minMatchLen);

// Builds the window index over the records with support >= minSupport and at
// least k bases (contigs without a dense index skipped), setting their seed
// keys and offsets, and the seed list in building order. Throws RuntimeError
// when a contig's records are out of position order.
void buildClipWindowIndex(PointMap& points, const std::map<std::string, uint32_t>& contigIndex, int k,
                          unsigned minSupport, ClipWindowIndex& index, std::vector<PointMtStruct*>& seeds);

// Everything ClusterPairs reads besides its pool, inputs and outputs; the
// defaults are the driver's values.
struct ClusterPairsParams {
    Locus windowLength = 1000;
    int reachR = 100;              // added to 520 for the 'R' reach
    bool breakends = true;
    bool insertions = true;
    Locus chunkLength = 1000000;
    unsigned seedBound = 10;       // doubled for the seed length; minimum flank
    int isizeMargin = 0;
    unsigned minDistance = 0;
    unsigned maxDistance = 2147483647;
    unsigned minMatchLen = 0;
    int maxJitter = 60;
    unsigned minIndexSupport = 2;
    int linkDistance = 10;         // the insertion reach is this plus 480
    int minGap = 0, maxGap = 0;
    int scoreFlag = 0;
    double registrationThreshold = 30.0;
    double passThreshold = 30.0;
    Locus rangeMargin = 0;
    unsigned distanceLimit = 300;
    unsigned minReadPairSupport = 0;
    int tumorSampleIndex = -1;
    uint32_t readFlagMask = 0;
    int minMapq = 0;
    bool debug = false;
    FILE* progressOut = stderr;
};

// What ClusterPairs reads and changes.
struct ClusterPairsData {
    VCFCache* mates = nullptr;
    ReadCache* reads = nullptr;                          // cloned per thread
    FAHandle* reference = nullptr;                       // may be null
    const std::vector<const Contig*>* contigs = nullptr; // by dense index
    const std::map<std::string, uint32_t>* contigIndex = nullptr;
    const FilteredReadMap* filtered = nullptr;
    PointMap* points = nullptr;
    std::vector<PMUGroup>* groups = nullptr;
    const QualScore* model = nullptr;
    IntervalMaps* intervals = nullptr;
    SvRecordOut out;
    int* insertionCounter = nullptr;
    unsigned* breakendCounter = nullptr;
    JunctionMap* breakendMap = nullptr;     // the driver's; released here when breakends is on
    InsertionMap* insertionMap = nullptr;   // the driver's
    const RPRangeVectors* ranges = nullptr;
};

// Candidate counts of one ClusterPairs call (for tests and benchmarks).
struct ClusterPairsCounts {
    uint64_t localBreakends = 0;   // proposed by read pairs
    uint64_t localInsertions = 0;
    uint64_t indexed = 0;          // records in the window index
    uint64_t peakPairCache = 0;    // largest pair cache of a chunk
};

// The read-pair stage: window index, chunk scan (on pool, inline without
// one), the six resolution passes. Rethrows the first chunk failure in
// chunk order after every chunk has ended.
ClusterPairsCounts ClusterPairs(thread_coop* pool, const ClusterPairsData& data, const ClusterPairsParams& param);

// Pass over a breakend map: with the gate on only local junctions and those
// with tumor pairs are written (non-local ones registered); others stay.
void resolveBreakendCandidates(JunctionMap& map, std::vector<PMUGroup>& groups, int minGap, int maxGap,
                               int isizeMargin, int scoreFlag, const QualScore& model, IntervalMaps& intervals,
                               double registrationThreshold, double passThreshold, SvRecordOut out, FAHandle* ref,
                               bool gate, const std::vector<const Contig*>& contigs, unsigned& counter);

// Pass over an insertion map: with the gate on only candidates with at most
// one normal pair and minReadPairSupport tumor pairs on both sides.
void resolveInsertionCandidates(InsertionMap& map, SvRecordOut out, std::vector<PMUGroup>& groups,
                                IntervalMaps& intervals, const QualScore& model, int& counter,
                                unsigned minReadPairSupport, double passThreshold, double registrationThreshold,
                                FAHandle* ref, bool gate);

// The insertion score of a candidate with its pair counts.
double scoreInsertionCandidate(const BNDIndex& b, const QualScore& model);
