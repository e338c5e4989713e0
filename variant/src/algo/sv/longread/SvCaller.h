// The helpers of the long-read calling step: the called candidate
// (SVCalledCandidate), the calling context (SvCaller) with its per-task
// engine, the read clips around a candidate (ReadSvClip, AlignedClip and
// getReadClips, with the primary-record lookup through "SA" tags), the
// consensus update, k-mer matching of reads clipped on one side, candidate
// batches and the VCF record of a called candidate; the calling itself:
// clips aligned to consensuses, a window called from its clusters'
// consensus haplotypes, region calling and single-candidate calling.
#pragma once

#include "algo/assembler/Cigar.h"
#include "algo/sv/longread/LongReadSV.h"
#include "algo/sv/longread/SvCandidate.h"
#include "base/Contig.h"
#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class FAHandle;
class HapBamWriter;
class Read;
class ReadCache;
class ReadFloorHint;
class VCFHeader;
class VCFWriter;
class thread_coop;
namespace variant {
struct bam1_t;
}

// Called kinds beyond those of candidates.
constexpr SvType SIG_INV = static_cast<SvType>(2);
constexpr SvType SIG_DUP = static_cast<SvType>(4);
constexpr SvType SIG_LARGE_DEL = static_cast<SvType>(6);

// The INFO name of a kind ("INS", "DEL", ...; SIG_LARGE_DEL is "DEL").
const char* svTypeName(int32_t type);

struct SVCalledCandidate : SVCandidate {
    std::vector<std::string> consensuses;   // alternative alleles
    std::vector<int32_t> alleleDepths;      // reference first, then one per consensus
    std::string phaseSetId;                 // the region name
    int32_t phaseMode = 0;                  // the haplotype count: 2 or 3 phase the record
    // Kept empty by calling; the record writer does not read them.
    std::vector<int32_t> furtherValues[3];
    std::vector<std::map<std::string, int32_t>> furtherMaps[3];
    std::vector<std::vector<int32_t>> alleleHaps;
    int32_t callFlags = 0;
    int32_t clusterId = -1;
    int32_t regionId = -1;                  // the record index
};

// Keeps only the primary record of one read: same name, neither secondary
// nor supplementary. The target is borrowed and can be swapped between
// lookups.
class MainReadFilter : public ReadFilter {
public:
    explicit MainReadFilter(const Read* target) : ReadFilter("MainReadFilter"), target_(target) {}
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    void setTarget(const Read* target) { target_ = target; }
    const Read* target() const { return target_; }

private:
    const Read* target_;
};

// One end of a read clip: where the read enters (left) or leaves (right) a
// window. id is the read's index in the fetched list, negated once the end
// sits on a fetched primary record; -1 with a null read for no end.
struct SvClipEnd {
    int32_t id = -1;
    Read* read = nullptr;
    int32_t pos = 0;    // reference coordinate of the clip point
    int32_t apos = 0;   // along the whole read as sequenced, hard clips counted
    int32_t off = 0;    // in the record's stored bases
    bool empty() const { return read == nullptr; }
};

struct ReadSvClip {
    SvClipEnd bnds[2];   // left, right
    void print(FILE* out) const;
};

// The piece of one read record between two clip points: stored bases
// [soff, eoff), reverse-complemented when rev.
struct AlignedClip {
    Read* read = nullptr;
    int32_t soff = 0;
    int32_t eoff = 0;
    int32_t rbeg = 0;
    int32_t rend = 0;
    // The alignment against a consensus, filled by alignToConsensus.
    Cigar cigar;
    int32_t cstart = 0;
    int32_t cend = 0;
    bool rev = false;
    bool bothEnds = false;   // runs from one clip point of its read to the other
    std::string seq;         // cache of the reverse-complemented piece
    int32_t nMatch = 0;
    int32_t nMismatch = 0;
    int32_t nGap = 0;
    int32_t nExt = 0;
    int32_t maxGap = 0;

    // The piece's bases; null and 0 when eoff < soff.
    const char* sequence(int32_t& length);
};

// One alignment named by an "SA" tag: contig, 1-based position, strand and
// the reference bases its CIGAR covers (0 when the CIGAR cannot be read).
struct SaEntry {
    std::string contig;
    int32_t pos;
    bool reverse = false;
    int64_t refLength = 0;
};
// The ';'-separated entries of an "SA" tag text that have at least six
// ','-separated fields and a whole positive position, in order.
std::vector<SaEntry> parseSaTag(std::string_view text);
// The entries of the read's "SA" tag; none for a read without one.
std::vector<SaEntry> saEntries(const Read& read);
// Whether another alignment of the read, on the strand opposite to this
// record's, covers part of [from, to) of contig: the read's bases there are
// inverted against the bases this record holds around them.
bool hasOppositeAlignmentOver(const Read& read, const char* contig, int64_t from, int64_t to);

// Bases [off, off + n) when toRight XOR revcomp, else [off - n, off),
// reverse-complemented when revcomp. False for a negative n or a stretch
// outside the stored bases.
bool readSequence(Read& read, int32_t off, int32_t n, bool toRight, bool revcomp, std::string& out);
// A <-> T, C <-> G, N and D to N, anything else to N; case is ignored.
std::string reverseComplement(const std::string& s);

// Replaces consensus with the per-position winners of the clips' votes
// (pending insertions join the next matched base or stand in for the next
// deleted position; ties go to the first allele in string order, the empty
// one first). True when it changed.
bool updateConsensus(std::string& consensus, std::vector<AlignedClip>& clips, bool debug);

// The k-mer hash: h * 33 + byte over k bytes, wrapping.
uint64_t kmerHash(const char* s, int32_t k);

// Calls fn with the hash of every k-mer of s[0, n) in order, each rolled
// from the one before.
template <class Fn>
void forEachKmer(const char* s, int64_t n, int32_t k, Fn fn)
{
    if (k <= 0 || n < k)
        return;
    uint64_t top = 1;
    for (int32_t i = 1; i < k; ++i)
        top *= 33;
    uint64_t h = kmerHash(s, k);
    fn(h);
    for (int64_t i = k; i < n; ++i) {
        h = (h - (uint8_t)s[i - k] * top) * 33 + (uint8_t)s[i];
        fn(h);
    }
}

// The INFO and FORMAT lines of the structural-variant VCF.
void addSvRecordHeaderLines(VCFHeader& header);

using SvBatch = std::vector<SVCalledCandidate*>;

// A group of clips with its consensus sequence.
using ClipCluster = std::pair<std::string, std::vector<AlignedClip>>;

// The cells above which an alignment of the calling run, whole or banded,
// keeps its trace in blocks (filled twice): one budget shared by the pool's
// workers, which all align at once and each keep the largest buffer they grew.
int64_t traceBlockCells(const thread_coop* pool);

// Aligns the clip's bases (query) to consensus with scores 1/-4/-6/-1,
// overhangs soft-clipped or, with overhangAsIndel, scored as indels; sets
// the clip's cigar, anchor [cstart, cend) and match statistics. A clip
// without bases keeps zero statistics and its old cigar. blockCells, when
// positive, is the engine's block limit (traceBlockCells); the alignment is
// the same either way.
void alignToConsensus(const std::string& consensus, AlignedClip& clip, bool verbose, bool overhangAsIndel,
                      int64_t blockCells = 0);
// The q-grams of a consensus, enough to prove without aligning that a clip
// cannot match it.
class ConsensusGrams {
public:
    explicit ConsensusGrams(const std::string& consensus);
    // Whether every alignment of q[0, n) to the consensus, with any overhangs,
    // holds fewer than least matched bases as alignToConsensus counts them.
    // False does not mean that one holds as many.
    bool fewerMatches(const char* q, int32_t n, int64_t least) const;

private:
    std::vector<uint64_t> seen_;   // a bit for each q-gram of A, C, G and T
    int64_t length_;
};
// With a pool of several workers (and not verbose, whose lines keep clip
// order) the clips are aligned as its tasks.
void alignClipsToConsensus(const std::string& consensus, std::vector<AlignedClip>& clips, bool verbose,
                           bool overhangAsIndel, thread_coop* pool = nullptr);
// Makes the bases of every clip ready (decoded, reversed when rev), so that
// tasks on other threads only read them.
void prepareClips(std::vector<AlignedClip>& clips);
// Two neighbouring indel elements whose shorter one has m bases or more.
bool hasLinkedIndel(const Cigar& c, int32_t m);
// A cigar opening with an indel and then M gets one matched base first:
// 5D 1M 40M becomes 1M 5D 40M, 3I 10M becomes 1M 3I 9M.
void anchorLeadingIndel(Cigar& c);

// Groups clips by their length beyond windowLength: sorted sizes cut where
// neighbours differ by 6 or more and by more than (1 - minIdentity) of the
// larger; each group's consensus is its first clip of the median size.
// Appends one cluster per group.
void clusterByLength(const std::vector<AlignedClip>& clips, int64_t windowLength, double minIdentity, bool debug,
                     std::vector<ClipCluster>& clusters);
// Keeps the two clusters with the most clips, larger first (earlier on
// ties); the clips of the others become unsupporting.
void selectTwoLargest(std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting);
// The index of the clip of median length (eoff - soff): sorted ascending,
// equal lengths in clip order, the one at count / 2. clips must not be empty.
size_t medianLengthClip(const std::vector<AlignedClip>& clips);
// The reference bases of [s, e) on contig; RuntimeError naming the window
// when the fetch fails.
std::string fetchWindow(FAHandle& reference, const Contig& contig, int64_t s, int64_t e);

class SvCaller;
// One pass: the clips aligned to the consensus with overhangs as indels,
// then one vote.
void refineConsensusOnce(SvCaller& caller, ClipCluster& cluster);

// Adds cut points inside [s, e) to cuts where the overlap between the
// candidates before and after is least, until every piece spans less than
// maxSpan and holds fewer than maxCount candidates. Requires s < e.
void split(int32_t maxSpan, int32_t maxCount, const std::vector<int32_t>& ends, const std::vector<int32_t>& starts,
           const std::vector<int32_t>& gaps, int32_t s, int32_t e, std::vector<int32_t>& cuts);

// A cluster: records called together; a cluster shard: clusters called by
// one task.
using SvClusterShard = std::deque<SvBatch>;

// The kind the calling run gives a record when grouping it.
enum class SvGroupKind { Breakend, Insertion, SmallDeletion, LongDeletion };
SvGroupKind groupKind(const SVCandidate& c, const LongReadSV::Param& p);

// Whether the calling step keeps a candidate: passing with status 0, one
// contig, opposite ends, and an insertion of at least min_sv_size or a
// deletion of at least min_sv_size shorter than max_indel_span.
bool callable(const SVCandidate& c, const LongReadSV::Param& p);

// Cuts the clusters (in order) into shards: a new shard on another contig or
// when a cluster's first position lies more than shardSize after the
// shard's first.
void makeClusterShards(const std::deque<SvBatch>& clusters, int32_t shardSize, std::deque<SvClusterShard>& shards);

// The calling context of one calling run.
class SvCaller {
public:
    class Engine;

    // reference and reads may be null (no reference, no reads); all are borrowed.
    SvCaller(const LongReadSV::Param& param, FAHandle* reference, const SvContigs& contigs,
             ReadCache* reads = nullptr);

    // Cuts a non-empty list of candidates in genome order into batches of
    // consecutive candidates, in order.
    void splitBatches(const std::vector<SVCalledCandidate*>& candidates, std::deque<SvBatch>& batches) const;

    // Writes the candidate's line (at most one) with its index entry;
    // candidates that fail the kind, size, fraction or depth limits, or whose
    // alleles cannot be written, give none. Records come in genome order.
    void saveRecord(VCFWriter& writer, const SVCalledCandidate& c);

    // Groups the passing records of the list into clusters, in list order:
    // breakend-like records dropped (or alone when ignore_bnd is off), long
    // deletions alone, close small records together, oversized groups split.
    void groupRecords(std::deque<SvBatch>& clusters) const;

    // The calling run: the VCF header, clusters and shards, every shard
    // called (serially, or one pool task each), the records sorted and
    // written, the haplotype-BAM records handed over in shard order.
    void run();

    // Calls the clusters of shard k into out (cleared first) and its
    // haplotype-BAM records into hap. A failing cluster is named on standard
    // error and leaves as RuntimeError with the original text.
    void callClusterShard(int32_t k, const SvClusterShard& shard, std::deque<SVCalledCandidate>& out,
                          std::vector<variant::bam1_t*>& hap);

    LongReadSV::Param param;
    thread_coop* pool = nullptr;
    FAHandle* reference;
    ReadCache* reads;
    // Where the calling's fetches may start reading (the walk's notes); null
    // when the run did not walk the inputs.
    const ReadFloorHint* floors = nullptr;
    HapBamWriter* hapBam = nullptr;   // set when the run writes a haplotype BAM
    VCFHeader* header = nullptr;
    FILE* caseFile = nullptr;         // open at debug 3 and above
    const SvContigs& contigs;
    std::vector<SVCalledCandidate>* records = nullptr;
    std::string outputPath;
    std::string algoName = "LongReadSV";   // first in the output's messages
    int32_t currentContig = -1;   // the contig open in the writer
};

class SvCaller::Engine {
public:
    // Clones the reference and, with reads, two read caches: the first for
    // the clips, the second for primary-record lookups.
    explicit Engine(SvCaller& caller);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Cuts the reads of [begin, end) that reach a flank into clip ends,
    // combines them by read name into names, and appends the pieces between
    // both ends to pieces. cache must already hold the window. Non-supporting
    // reads (checkNames without their name in support) give no end beyond
    // the stable span [lo, hi).
    void getReadClips(ReadCache& cache, Locus begin, Locus end, bool checkNames,
                      const std::map<std::string, SvReadEvidence>& support, Locus lo, Locus hi,
                      std::vector<Read*>& reads, std::map<std::string, ReadSvClip>& names,
                      std::vector<AlignedClip>& pieces);

    // The primary record of a read through its "SA" tag: a copy the engine
    // owns, or null.
    Read* fetchMainRead(Read* read);

    // Assigns each read clipped on one side only to the haplotype whose
    // consensus k-mers its clipped bases share clearly most, as one more
    // AlignedClip in that haplotype's list.
    void matchDanglingReadsByKmer(const std::map<std::string, ReadSvClip>& clips,
                                  std::vector<std::pair<std::string, std::vector<AlignedClip>>>& haplotypes,
                                  std::vector<AlignedClip>& extra);

    // Frees the fetched primary records.
    void releaseMainReads();

    // Calls the reference window [s, e) of contig tid (ref holds its bases)
    // against the clusters' consensuses: one record per position with an
    // indel of min_sv_size or more, appended to out; none where a read of
    // its alternative alleles has an opposite-strand alignment over it. With a haplotype BAM
    // and group_mode 0 the haplotypes and clips are added to hapRecords.
    void callFromConsensus(int32_t tid, int64_t s, int64_t e, const std::string& ref, const std::vector<Read*>& reads,
                           std::vector<ClipCluster>& clusters, const std::vector<AlignedClip>& unsupporting,
                           bool combineHaplotypes, bool eventsWithoutBaseCheck, bool halfWeightOneSided,
                           std::deque<SVCalledCandidate>& out);

    // Calls a window sized from the read evidence around [start, end): 0
    // called, 1 skipped (too deep, or inside the last called window), 2 too
    // few clips.
    int callRegionBases(int32_t tid, int64_t start, int64_t end, std::deque<SVCalledCandidate>& out);

    // Clusters by alignment: each pass opens a cluster on the first clip
    // left and takes every clip that matches it; then up to five refinement
    // passes per cluster.
    void clusterConsensus(std::vector<AlignedClip> clips, std::vector<ClipCluster>& clusters);
    // Each read clipped on one side gets one clip per cluster cut at its clip
    // point (on its primary record when a supplementary one holds too few
    // bases); it joins the one cluster it matches, else unsupporting.
    void matchOneSidedClips(const std::map<std::string, ReadSvClip>& clipMap, std::vector<ClipCluster>& clusters,
                            std::vector<AlignedClip>& unsupporting);
    void printSelected(const std::vector<ClipCluster>& clusters, size_t unsupporting);

    // One candidate: region, long-deletion or candidate-bases calling.
    void callSingleCanidate(const SVCandidate& c, std::deque<SVCalledCandidate>& out);
    // 2 when the window had too few clips, else 0.
    int callLongDelByConsensus(const SVCandidate& c, std::deque<SVCalledCandidate>& out);
    int callCandidateBasesByConsensus(const SVCandidate& c, std::deque<SVCalledCandidate>& out);

    // This task's haplotype-BAM records in making order; the calling run
    // hands them to the stage's writer on one thread, so the file does not
    // depend on the thread count. Owned: freed by the destructor unless
    // taken.
    std::vector<variant::bam1_t*> hapRecords;

    SvCaller& caller;
    std::unique_ptr<FAHandle> reference;
    std::unique_ptr<ReadCache> reads;
    std::unique_ptr<ReadCache> mainReads;
    uint32_t last_loc = 0;
    std::vector<Read*> fetchedMainReads;

private:
    MainReadFilter* mainFilter_ = nullptr;   // owned by mainReads
};
