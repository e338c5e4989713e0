// The structural-variant detection core in split-read mode: turns the data
// records of a TNsv scan into a sorted structural-variant VCF. Loading and
// grouping of the records, insertion pairs of neighbours, breakend seeding
// with its pairing tasks on the pool, the local inversion, deletion and
// duplication searches, the intervals of connected breakends, and the driver
// that runs them in order. Everything but the pairing tasks runs on the
// caller's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/sv/SVCoreRecords.h"
#include "algo/sv/SVCoverageFiles.h"
#include "algo/sv/TNsv.h"
#include "base/Contig.h"
#include "readdata/vcf/VcfLine.h"

class FAHandle;
class ReadCache;
class VCFCache;
class thread_coop;
struct ClusterPairsCounts;

// Step 1 of the driver: the largest SV size, the float MapQ threshold and the
// type mask (SvTypeBits).
struct SvDetectSettings {
    uint32_t maxSize = 0;
    float mapqThreshold = 0;
    int typeMask = 0;
};
SvDetectSettings svDetectSettings(const TNsv::OncoSVAlgoParam& p);

// What loading counted: every data line taken (before the MapQ filter) and
// those skipped as incomplete.
struct SvLoadCounts {
    uint64_t read = 0;
    uint64_t skipped = 0;
};

// The six keys of one data line; the texts point into the line.
struct SvDataLine {
    std::string_view ref, alt;
    char type = 0;
    uint32_t tmapq = 0, rct = 0, rd = 0;   // leading digits, 0 without any
};
// False when a key is missing or the type is neither L nor R.
bool parseSvDataLine(const VcfEvent& ev, SvDataLine& d);

// Reads the data records of every contig of the list in 1,000-base windows
// (an event is taken at the window holding its start), keeps, when synMode is
// 0, those whose mean MapQ (single precision) lies strictly above the
// threshold, and packs them into points. A line missing one of the six keys,
// with a type other than L or R, or with a text too long for a point is
// skipped and counted.
void loadBreakpointRecords(VCFCache& cache, const std::vector<Contig>& contigs, int synMode, float mapqThreshold,
                           WordArena& arena, PointMap& points, SvLoadCounts& counts);

// contig name -> dense index over the contigs of points found in the list
// (name order; a later list entry of the same name wins); their entries are
// appended to out.
std::map<std::string, uint32_t> indexContigsWithRecords(const std::vector<Contig>& contigs,
                                                        std::vector<const Contig*>& out, const PointMap& points);

// Records whose support (as signed) is at least 4.
uint64_t countWellSupported(const PointMap& points);
// 3, 5, 7, 10 or 12 by the count of well-supported records.
int autoReadSupportThreshold(uint64_t wellSupported);
// min_read_support when it is -999 or more, else the automatic value.
int readSupportInForce(int minReadSupport, int automatic);
// Records whose support (as signed) lies above threshold.
uint64_t countSupportAbove(const PointMap& points, int threshold);

// Offers every unordered pair of points once to mergePointsIntoGroup (contigs
// in name order; for each record, the later ones of its contig, then those of
// the later contigs). No new group is made once the 16-bit group numbers are
// used up. debug prints "\rDedup <contig>" once per contig.
void groupDuplicatePoints(PointMap& points, std::vector<PMUGroup>& groups, WordArena& arena, bool debug);

// Neighbours at most 10 bases apart with different orientations, both active,
// offered to makeInsertionCandidate (contigs with an index and two records or
// more); accepted candidates go to map[contig][i].
void pairAdjacentInsertions(PointMap& points, const std::map<std::string, uint32_t>& contigIndex,
                            const std::vector<PMUGroup>& groups, int threshold, InsertionMap& map);

// k: min(minMatchLen, 20) rounded up to a multiple of 4.
int seedKmerSize(uint32_t minMatchLen);

// contig name -> seeded points of the contig in record order.
typedef std::map<std::string, std::vector<PointMtStruct*>> SeedMap;

struct SeedSet {
    SeedMap map;
    uint64_t count = 0;      // n
    size_t maxWords = 0;     // largest word count of a seeded point
};

// Sets every point's seedOffset (-1 when it cannot hold a seed) and seeds
// those whose support lies above threshold.
SeedSet seedBreakpoints(PointMap& points, uint32_t minMatchLen, int k, int threshold);

// The shared progress of the pairing tasks (stage "2nd") or of the read-pair
// chunks (stage "3rd").
struct PairingProgress {
    std::mutex mutex;
    uint64_t counter = 0;
    uint64_t totalPairs = 0;
    double startTime = 0;
    const char* stage = "2nd";
};

// Adds r pairs; prints the progress line to out whenever the completed share
// crosses a multiple of 5 percent. True when it printed.
bool advancePairingProgress(PairingProgress& progress, uint64_t r, FILE* out);

// What the pairing tasks share; nothing but the breakend map changes while
// they run, and that only under its mutex.
struct PairingShared {
    const std::vector<PMUGroup>* groups = nullptr;
    int threshold = 0;
    uint32_t minMatchLen = 0;
    int k = 0;
    const SeedMap* seeds = nullptr;
    uint32_t minDistance = 0;
    uint32_t maxDistance = 2147483647;
    uint32_t minFlank = 10;
    int initialShift = 60;
    JunctionMap* breakends = nullptr;
    std::mutex* breakendMutex = nullptr;
    const std::map<std::string, uint32_t>* contigIndex = nullptr;
    PairingProgress* progress = nullptr;
    FILE* progressOut = stderr;
};

// The pairing task of the seeded point at (contig, index): the first later
// seeded point whose seed joins its reverse-complemented sequence becomes its
// one breakend.
void pairSeededBreakpoint(const SeedMap::value_type& contig, size_t index, const PairingShared& shared);

// One task per seeded point on the pool (inline without one), then waits.
void pairSeededBreakpoints(thread_coop* pool, const SeedSet& seeds, PairingShared& shared);

// Links two nearby breakends of one contig into map[key]; true also when b
// lies beyond maxDistance (the caller stops scanning).
bool linkAdjacentBreakends(const BNDIndex& a, const BNDIndex& b, uint32_t contigIndex, const void* ignored,
                           uint32_t maxDistance, uint32_t minRightLen, uint32_t minClipLen,
                           std::map<uint32_t, std::vector<BNDIndex>>& map, uint8_t swapped);

// A junction text with the offset of its breakpoint.
typedef std::vector<std::pair<std::string, int>> JunctionList;

// What the local searches of one contig read and fill.
struct LocalSearch {
    const std::string* contig = nullptr;
    SvRecordOut out;
    JunctionList* junctions = nullptr;
    std::vector<PMUGroup>* groups = nullptr;
    const PointMap* points = nullptr;
    unsigned* counter = nullptr;
    std::vector<CoverageFiles>* pileups = nullptr;
    const std::vector<std::string>* pileupNames = nullptr;
    std::vector<RealignCandidate>* IS = nullptr;
    std::vector<RealignCandidate>* ID = nullptr;
    std::vector<RealignCandidate>* DS = nullptr;
    std::vector<RealignCandidate>* DD = nullptr;
    uint32_t minSize = 0;
    uint32_t maxSize = 0;
    uint32_t window = 0;   // gaptolinit
    bool outputFlag = false;
};

// The inversion test of pairs (i, i + 1) and (j, j + 1); modes e and f drop
// record i + 1, respectively j + 1.
bool findInversion(std::vector<PointMtStruct>& records, size_t i, size_t j, const LocalSearch& s, int e, int f);
// The three inversion passes over one contig's records.
void searchInversions(std::vector<PointMtStruct>& records, const LocalSearch& s);

// An 'R' record a whose anchored sequence continues in the 'L' record b.
bool findDeletionOrDuplication(PointMtStruct& a, PointMtStruct& b, const LocalSearch& s);
// The forward and backward passes over one contig's records.
void searchDeletionsAndDuplications(std::vector<PointMtStruct>& records, const LocalSearch& s);

// Breakend candidates: read-pair mode (pairendMode != 0) files ranges into
// new range vectors and grows span; split-read mode decides, scores,
// registers and writes every candidate whose points are both active.
RPRangeVectors GenerateIntervalsFromConnectedBNDs(const JunctionMap& map, std::vector<PMUGroup>& groups,
                                                  int pairendMode, int reach, bool registration, int scoreFlag,
                                                  const QualScore& model, double registrationThreshold,
                                                  IntervalMaps& intervals, SvRecordOut out, FAHandle* ref,
                                                  double passThreshold, Locus& span,
                                                  const std::vector<const Contig*>& contigs, unsigned& counter);

// Insertion candidates: read-pair mode adds row-2 ranges to ranges; split-read
// mode decides, scores, registers and writes them.
void GenerateIntervalsFromConnectedBNDs(const InsertionMap& map, int pairendMode, SvRecordOut out,
                                        std::vector<PMUGroup>& groups, IntervalMaps& intervals, bool registration,
                                        RPRangeVectors& ranges, const QualScore& model, double passThreshold,
                                        int& counter, int reach, double registrationThreshold, FAHandle* ref,
                                        Locus& span);

// What one detection run reads, writes and runs on.
struct SVDetectRun {
    std::string name; // the stage, for messages
    thread_coop* pool = nullptr;
    std::string dataPath, matePath, outputPath;
    const TNsv::OncoSVAlgoParam* param = nullptr;
    const TNsv::OncoSVAlgoParam* scanParam = nullptr; // the read-pair scan's
    std::pair<std::string, std::string> samples;      // normal, tumor
    const char* mapperCommand = nullptr;               // null: no realignment of clipped bases
    std::string referencePath, scratchPath, tempDir;
    std::vector<std::string> pileupNames;
    std::vector<Contig> contigs;
    uint8_t debug = 0;
    FAHandle* reference = nullptr;
    ReadCache* reads = nullptr;
    int tumorSampleIndex = 0;
    // The chunk of the read-pair scan; the output does not depend on it.
    Locus pairChunkLength = 1000000;
    // When set, receives the read-pair stage's candidate counts.
    ClusterPairsCounts* pairCounts = nullptr;
};

// The whole detection; returns 0. Throws InvalidArgument for read-pair mode
// without reads, RuntimeError when the output cannot be written or the
// mapper command fails; files of its own are removed on every way out.
int detectStructuralVariants(const SVDetectRun& run);
