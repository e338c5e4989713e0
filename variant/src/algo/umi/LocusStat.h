// The statistics the UMI error models are trained from: per-position read
// depth over training intervals (LocusDepthCount), the choice of clean deep
// "major" sites, per-site allele counts of UMI families by family size
// (LocusAlleleCount), the agreement of the two strands of duplex families
// (DuplexCount), and a binned depth estimate (LocusDepthEstimator).
//
// No statistic locks: workers fill private copies built from the same
// intervals and one thread merges them with +=. Intervals are expected not
// to overlap; intervals that touch both count.
#pragma once

#include "algo/umi/UmiModel.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

class Read;
struct Contig;
namespace variant {
struct bam1_t;
struct bam_header_t;
}

namespace UMI_MODEL {

// Depth of one position: base counts A, C, G, T and indel classes 0..4
// (0 deletion of 2+ bases, 1 deletion of 1, 2 no indel, 3 insertion of 1,
// 4 insertion of 2+). Walkers use the stored slot counts.
struct DepthCount {
    int32_t baseSlots = 4;
    int32_t base[4] = {0, 0, 0, 0};
    int32_t indelSlots = 5;
    int32_t indel[5] = {0, 0, 0, 0, 0};
};

// One hist entry of the base half: families and their quality sum
// (half-phred units).
struct BaseHistEntry {
    int32_t families = 0;
    int32_t qualSum = 0;
};

// Number of hist entries: entry 0 for mixed families, then s + 1 entries
// for each family size s = 2..8.
constexpr int kHistSize = 43;
// First hist entry of family size s (2..8): (s - 2)(s + 3)/2 + 1; entry
// histBlock(s) + k holds families with k reads off the site's allele.
constexpr int histBlock(int s) { return (s - 2) * (s + 3) / 2 + 1; }

// Base evidence of one site. Index s - 1 of the by-size arrays is family
// size s (2..8).
struct BaseAlleleCount {
    int32_t familyCount[8] = {};
    int32_t qualSumBySize[8] = {};
    int32_t siteState = -1;   // major base 0..3; -1 not a training site
    int32_t obsCount = 0;
    int32_t qualSum = 0;      // all counted observations, half-phred units
    int32_t unused = 0;
    std::vector<BaseHistEntry> hist;   // empty, or kHistSize entries once a training site
};

// Indel evidence of one site; same shape as BaseAlleleCount.
struct IndelAlleleCount {
    int32_t familyCount[8] = {};
    int32_t qualSumBySize[8] = {};   // stays 0
    int32_t siteState = -1;   // major indel class 0..4; -1 not a training site
    int32_t obsCount = 0;
    int32_t deletions = 0;    // observations in classes 0 and 1
    int32_t insertions = 0;   // observations in classes 3 and 4
    std::vector<int32_t> hist;
};

struct AlleleCount {
    BaseAlleleCount base;
    IndelAlleleCount indel;
};

// Elements of type T for every position of a set of contig intervals, with
// a lookup by (contig, position) that remembers its last hit so that
// consecutive positions of one interval cost no tree search.
template <class T>
class LocusStatWithIterval {
public:
    // One vector of end - start default elements per distinct interval
    // (empty when end <= start).
    explicit LocusStatWithIterval(const std::vector<TidInterval>& intervals);
    virtual ~LocusStatWithIterval();
    LocusStatWithIterval(const LocusStatWithIterval&) = delete;
    LocusStatWithIterval& operator=(const LocusStatWithIterval&) = delete;

    // Zeroes every counter, keeping intervals, sizes and site states.
    virtual void reset();
    // The element of a position, or null (negative contig, position outside
    // every interval).
    T* lookup(int32_t tid, int64_t pos);
    // Element-wise sum; intervals this lacks are added. A common interval of
    // another size, or hist vectors of different lengths, stop the process
    // ("src.size() == dst.size()", "hist.size() == a.hist.size()").
    LocusStatWithIterval& operator+=(const LocusStatWithIterval& other);

    std::map<TidInterval, std::vector<T>> counts;

protected:
    // Rebuilds the boundary index after counts changed.
    void buildIndex();

private:
    // The interval ending at a key: its vector and start, so that an
    // interval starting where another ends does not hide it.
    struct Boundary {
        std::vector<T>* elements;
        uint32_t start;
    };
    using Index = std::map<std::pair<int32_t, uint32_t>, Boundary>;
    Index index_;
    typename Index::const_iterator lastHit_;
};

// Visitor of the reads of a training block.
class LocusDepthCountVisitor {
public:
    virtual ~LocusDepthCountVisitor();
    virtual void visit(const variant::bam1_t* record) = 0;
    // read must be a BAMRead.
    virtual void visit(Read* read) = 0;
};

class LocusDepthCount : public LocusStatWithIterval<DepthCount>, public LocusDepthCountVisitor {
public:
    // modelFlags: the two low bits of err_model_mode; bit value 2 also
    // counts indel classes.
    LocusDepthCount(const std::vector<TidInterval>& intervals, int32_t modelFlags);
    ~LocusDepthCount() override;

    // Counts the upper-case A/C/G/T bases of a mapped record at the
    // positions inside the intervals and, with bit value 2, the indel class
    // at each aligned base and at the first base of each deletion and after
    // each insertion. Records of a negative contig count nothing.
    virtual void accum(const variant::bam1_t* record);
    // The same for a BAMRead through its record and decoded bases.
    virtual void accum(Read* read);
    void visit(const variant::bam1_t* record) override;
    void visit(Read* read) override;

    // Sets bits (one per site, intervals in order) for the sites with at
    // least minDepth bases whose minor fraction 1 - max/total is at most
    // maxMinorFraction, keeping about wanted of them by a fixed 48-bit draw
    // when there are more. Prints "umi training total major sites %ld down
    // sampled to %ld\n" (when drawing) and "%ld sites, %ld skipped\n" on
    // stderr.
    void selectMajorSites(std::vector<bool>& bits, int32_t wanted, int32_t minDepth, double maxMinorFraction);
    // Marks the sites whose bit is set as training sites of counts (built
    // from the same intervals): site states from the largest base count and
    // indel class (first wins ties), hist vectors sized and zeroed.
    void fillAlleleCount(const std::vector<bool>& bits, LocusAlleleCount& counts) const;

    int32_t modelFlags;

private:
    void countBases(int32_t tid, int64_t pos, const void* cigar, uint32_t nCigar, const uint8_t* bases,
                    int32_t length);

    std::vector<uint8_t> decoded_;
};

// Agreement of the two strands of duplex families.
struct DuplexCount {
    int64_t basePositions = 0;
    int64_t baseDiscordances = 0;
    int64_t indelAgreements = 0;
    int64_t insertions1 = 0;
    int64_t deletions1 = 0;
    int64_t sizeHist[16] = {};   // min(observations - 3, 15), once per strand per confident base position
    int32_t active = 0;          // counting only while non-zero
    std::vector<std::vector<bq_t>> vbqBase;
    std::vector<std::vector<bq_t>> vbqIndel;

    // While active: the first call of a kind stores vbq (one observation
    // list per family position); the second compares it with the stored
    // strand position by position and drops the stored one. Strands of
    // different lengths stop the process ("vbqBase.size() == vbq.size()",
    // "vbqIndel.size() == vbq.size()").
    void accumBQ(const std::vector<std::vector<bq_t>>& vbq, bool isBase);
    // Adds the counters (not the switch or the pending strands).
    DuplexCount& operator+=(const DuplexCount& other);
    // Zeroes the counters and the switch, drops the pending strands.
    void reset();
};

class LocusAlleleCount : public LocusStatWithIterval<AlleleCount> {
public:
    explicit LocusAlleleCount(const std::vector<TidInterval>& intervals);
    ~LocusAlleleCount() override;

    // Also the duplex counters and switch; site states stay.
    void reset() override;
    // Also adds the duplex counters.
    LocusAlleleCount& operator+=(const LocusAlleleCount& other);

    // Adds one family: at each family position i with a reference position
    // refPos[i] >= 0 inside the intervals and a non-empty obs[i], at most 8
    // observations (a fixed shuffle picks them) counted into the base half
    // (isBase) or the indel half. Paired observations count only when both
    // codes agree. numStates is the model's state count.
    void collectFamily(int32_t tid, int n, const int64_t* refPos, const std::vector<std::vector<bq_t>>& obs,
                       bool isBase, int numStates);
    void collectFamily(int32_t tid, int n, const int64_t* refPos, const std::vector<std::vector<dbq_t>>& obs,
                       bool isBase, int numStates);
    // One line per site: "%s:%u\t" (contig name of header, 1-based
    // position) or "%d:%u\t" without a header, the base half, a tab, the
    // indel half. The depth texts go to stderr.
    void print(FILE* f, const variant::bam_header_t* header) const;

    DuplexCount duplex;
};

// The permutation table of the fixed shuffle: row n - 1 (n = 2..256) holds
// the first min(n, 8) entries of the shuffled 0..n-1.
const int32_t (*shufflePermutations())[8];
// Shuffles idx in place as the family down-sampling does (MT19937 seeded
// 41777). idx.size() must be at least 2.
void deterministicShuffle(std::vector<int32_t>& idx);
// The 48-bit generator of selectMajorSites (erand48 arithmetic): the next
// draw in [0, 1) from the three state words, low word first.
double nextDraw48(uint16_t state[3]);

// Binned aligned depth: for every M/=/X block, its overlap with each bin
// [w j, w j + w) of the read's contig.
class LocusDepthEstimator : public LocusDepthCountVisitor {
public:
    explicit LocusDepthEstimator(int32_t binWidth);
    ~LocusDepthEstimator() override;
    void visit(const variant::bam1_t* record) override;
    void visit(Read* read) override;
    // Runs of consecutive bins whose sum is at least threshold x w, merged
    // per contig; with contigs, each printed on stderr as "%s\t%d\t%d\n".
    std::vector<TidInterval> report(double threshold, const std::vector<Contig>* contigs) const;

    int32_t binWidth;
    std::vector<std::vector<int32_t>> bins;   // per contig index

private:
    void addBlocks(int32_t tid, int64_t pos, const void* cigar, uint32_t nCigar);
};

}  // namespace UMI_MODEL
