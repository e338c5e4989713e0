// The records the stages of the structural-variant detection core hand to one
// another: clipped read ends (points) and their groups, realignment
// candidates and their alignments, candidate junctions with their read-pair
// ranges, the interval maps, the score model and the type table; with the
// packing of a point's two texts into pooled words and reading them back.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/PackedBases.h"

// One soft-clip breakpoint record of the data file.
struct PointMtStruct {
    BASE_BIN_TYPE* bases = nullptr;   // clip part first; owned by the driver's arena
    uint16_t anchorLen = 0;           // length of the ref text
    uint16_t clipLen = 0;             // length of the alt text; index of the clip point
    uint64_t seedKey = 0;             // k-mer across the clip point, 0 until seeded
    uint64_t seedKey2 = 0;            // k-mer of the last k bases
    uint64_t seedKey3 = 0;            // k-mer of the first k bases
    uint32_t pos = 0;                 // 1-based
    uint32_t end = 0;                 // reference end + 1; pos for data lines
    char orient = 'L';                // 'L' or 'R'
    uint8_t active = 1;
    int16_t group = -1;               // index of its PMUGroup, -1 for none
    int16_t seedOffset = -1;          // first base of the seed, -1 when unseeded
    uint32_t support = 0;             // rct
    uint32_t mapqSum = 0;             // tmapq
    uint32_t depth = 0;               // rd
};

// A point of a group: its contig and its index in that contig's point list.
struct PMUMember {
    std::string contig;
    uint32_t index = 0;
};

// Points that carry the same breakpoint sequence; clearing active deactivates
// every member at once.
struct PMUGroup {
    uint8_t active = 1;
    std::vector<PMUMember> members;
};

// contig name -> the contig's points.
typedef std::map<std::string, std::vector<PointMtStruct>> PointMap;

// Active through its group when it has one, else through its own byte.
bool isPointActive(const PointMtStruct& p, const std::vector<PMUGroup>& groups);

// Clears the group's active byte when the point has a group, else its own.
void deactivatePoint(PointMtStruct& p, std::vector<PMUGroup>& groups);

// Summed support of the group's members (a member whose contig or index is
// missing adds nothing).
uint32_t groupMemberSupport(const PMUGroup& group, const PointMap& points);

// Its support without a group, else the summed support of all members of its
// group (a member whose contig or index is missing adds nothing).
uint32_t pointReadSupport(const PointMtStruct& p, const std::vector<PMUGroup>& groups, const PointMap& points);

// Value type of the read-name filter map: only whether a name is a key matters.
struct FILTEDREADFLAG {};
typedef std::map<std::string, FILTEDREADFLAG> FilteredReadMap;

// A local event whose breakpoints still need the external mapper.
struct RealignCandidate {
    std::string sequence1;
    std::string contig;
    std::string sequence2;
    int support = 0;
    int pos1 = 0;
    int pos2 = 0;
    int length1 = 0;
    int length2 = 0;
    int side = 0;   // -1, 0 or 1
    double meanMapq1 = 0, meanMapq2 = 0, meanMapq3 = 0, meanMapq4 = 0;
    float ratio1 = -1, ratio2 = -1;
    std::vector<float> counts1, counts2;
    char base = 'N';
};

// The chosen mapper alignment of one realigned clipped record.
struct ClipAlignment {
    std::string contig;
    int position = 2147483647;   // none yet
    int mapq = 0;
    int support = 0;
    double meanMapq = 0;
    // Strand and reference length of the alignment: a clip placed on another
    // contig becomes a breakend whose mate side and position they give.
    bool reverse = false;
    int span = 0;
};

// One candidate junction between two points. The four trailing words mean,
// for a breakend: right and left match lengths, tumor and normal read pairs;
// for an insertion candidate: tumor pairs right and left, normal pairs right
// and left.
struct BNDIndex {
    std::string insSeq1;
    std::string insSeq2;
    PointMtStruct* point1 = nullptr;
    PointMtStruct* point2 = nullptr;
    uint32_t contig1 = 0;
    uint32_t contig2 = 0;
    uint32_t pos1 = 0;
    uint32_t pos2 = 0;
    int32_t shift = 0;
    uint32_t rightLen = 0;
    uint32_t leftLen = 0;
    uint32_t tumorPairs = 0;
    uint32_t normalPairs = 0;
};

// contig name -> position -> junctions; the map owns them, so each is freed
// exactly once whichever stages ran.
typedef std::map<std::string, std::map<uint32_t, std::vector<std::unique_ptr<BNDIndex>>>> JunctionMap;
// contig name -> position -> insertion candidates held by value.
typedef std::map<std::string, std::map<uint32_t, std::vector<BNDIndex>>> InsertionMap;

// Deletes every junction of the map and empties it.
void releaseJunctionMap(JunctionMap& map);

// A read in [key, rangeEnd) whose mate lies in [mateLow, mateHigh) on the
// candidate's second contig supports target.
struct RPRangeStruct {
    uint32_t rangeEnd = 0;
    uint32_t mateLow = 0;
    uint32_t mateHigh = 0;
    BNDIndex* target = nullptr;
};

// [pair type 0..2][direction 0 'L', 1 'R'] -> contig index -> range start ->
// ranges.
typedef std::map<uint32_t, std::map<uint32_t, std::vector<RPRangeStruct>>> RPRangeByContig;
typedef std::vector<std::vector<RPRangeByContig>> RPRangeVectors;
RPRangeVectors makeRangeVectors();

// [0 'L' records, 1 'R' records] -> contig name -> position -> count.
typedef std::vector<std::map<std::string, std::map<uint32_t, uint32_t>>> IntervalMaps;
IntervalMaps makeIntervalMaps();
void registerInterval(IntervalMaps& maps, char orient, const std::string& contig, uint32_t pos);

// One piecewise-linear term of the score model.
struct ScoreTriple {
    double low = 0, high = 0, slope = 0;
};

// 0 when x <= low, else slope * (min(x, high) - low).
double scoreTerm(const ScoreTriple& t, double x);

// The score model: ten triples; the evaluation uses the first nine.
struct QualScore {
    std::array<ScoreTriple, 10> t{};

    // The driver's values.
    static QualScore driverModel();

    // Sum of the terms of x0..x8 (x5 and x6 negated), the last divided by 10
    // when flag is 0; never below 0.
    double evaluate(int flag, const std::array<double, 9>& x) const;
};

// Type bits of a run's SV type list.
enum SvTypeBits : int { SV_DEL = 1, SV_INV = 2, SV_DUP = 4, SV_FUS = 8, SV_ALL = 15 };

// The static type table: the type names, the orientation letters and the two
// header texts.
struct SvTypeTable {
    const char* ins;
    const char* bnd;
    const char* left;
    const char* right;
    const char* fus;
    const char* del;
    const char* dup;
    const char* inv;
    const char* headerSyn;     // ALT lines INV, DUP, DEL, INS
    const char* headerBnd;     // ALT lines BND, INS
};
const SvTypeTable& svTypeTable();

// Where the record lines of a run go: the file, and whether each line ends
// with an empty normal column (the run's header names a normal sample).
struct SvRecordOut {
    FILE* file = nullptr;
    bool normalColumn = true;
};

// Pooled zeroed words for packed points. A request comes from the current
// block when it has strictly more free words than needed, else from a new
// block of max(block size, needed) words, which becomes current.
class WordArena {
public:
    static constexpr size_t kDriverBlockWords = 131072;
    explicit WordArena(size_t blockWords = kDriverBlockWords) : blockWords_(blockWords) {}

    BASE_BIN_TYPE* take(size_t n);
    size_t blockCount() const { return blocks_.size(); }
    size_t used() const { return used_; }
    size_t capacity() const { return capacity_; }

private:
    std::vector<std::unique_ptr<BASE_BIN_TYPE[]>> blocks_;
    size_t blockWords_;
    size_t capacity_ = 0;   // of the current block
    size_t used_ = 0;
};

// Longest text a point may hold in either part: its lengths are 16-bit and
// the seed offset arithmetic signed 16-bit.
inline constexpr size_t kMaxPointText = 32767;

// Packs alt (clip) then ref (anchor) into new words, both reverse-complemented
// on their own when orient is not 'L', and sets clipLen and anchorLen. A
// letter other than A, C, G, T is reported on stderr ("Invalid base X") and
// its slot keeps code 0. Returns false and changes nothing when a text is longer than
// kMaxPointText.
[[nodiscard]] bool encodePoint(PointMtStruct& p, std::string_view alt, std::string_view ref, WordArena& arena);

// The alt text, the ref text and the whole sequence in reference orientation.
std::string pointClipText(const PointMtStruct& p);
std::string pointAnchorText(const PointMtStruct& p);
std::string pointFullText(const PointMtStruct& p);
