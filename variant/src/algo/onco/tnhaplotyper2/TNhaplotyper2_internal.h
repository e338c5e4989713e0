// TNhaplotyper2's engine and what the stage's own files share: the walk's
// evidence, the region steps and their records, the per-shard result. Only
// the stage's files and the tests, benchmarks and fuzz targets of these
// internals include it; the stage itself is TNhaplotyper2.h.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/TNhaplotyper2.h"
#include "algo/vcalgo/ActivityTrack.h"
#include "algo/vcall/DepthTrack.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VariantContext.h"

class AssemblyResultSet;
class Haplotype;
class Read;
class RealignedRead;
struct ReadClip;

// The count of a partial run's ".stats" line after its tab: decimal digits
// filling the rest of the line, at most 2^32 - 1; false otherwise.
bool readCallableCount(const char* text, uint64_t& value);

// One change of a haplotype starting at a reference position, or one given
// allele (haplotype -1). flags: 0x80000000 for insertions and deletions,
// later the padding length of a site's ALT.
struct SiteEvent {
    int32_t haplotype = -1;
    const uint8_t* refBases = nullptr;   // none for a spanning record
    int32_t refLength = 0;
    const uint8_t* altBases = nullptr;
    int32_t altLength = 0;               // 0: spanning record
    int32_t flags = 0;
};
using SiteMap = std::map<Locus, std::vector<SiteEvent>>;

// The given alleles of one region by 0-based position; texts holds their
// bases (upper case).
struct GivenAlleleMap {
    std::map<Locus, std::vector<SiteEvent>> sites;
    std::deque<std::string> texts;

    void add(Locus pos, const std::string& ref, const std::string& alt);
    bool empty() const { return sites.empty(); }
};

// Thins reads whose mates map far away (another contig, or an insert of at
// least 1,000,000): per sample, signed unclipped start (negative for second
// reads) and mate contig, one read is kept when that contig holds more than
// half of the group's reads, none otherwise.
void filterDistantMates(std::list<Read*>& reads);

// Bits of a region's read flag words, one word per read clip.
enum TNhaplotyper2ClipFlag : int32_t {
    CLIP_PASS_BASE_FILTER = 0x1,
    CLIP_PASS_ERROR_FILTER = 0x2,
    CLIP_OVERLAPS_SITE = 0x4,
    CLIP_PASS_CONTAMINATION = 0x8,
};

// The per-site state that alleleLikelihoods rebuilds: the ALTs (length 0:
// the spanning allele), the record that introduced each, their given
// flags, and the read x allele log10 likelihoods (REF first) per read and,
// unless mates count independently, per fragment.
struct SiteAlleles {
    std::vector<Allele> alts;
    std::vector<SiteEvent*> sources;
    std::vector<int32_t> given;
    std::vector<double> alleleLik;
    std::vector<double> fragmentLik;
};

// The depth figures of one active region [begin, end) that assembly reads:
// the minimum windowed depth and, for the twin's multi-k step, the median
// depth and mean base quality.
struct RegionDepth {
    int32_t begin = 0, end = 0;
    int32_t minimum = 0;
    int32_t median = 0;
    int32_t meanQuality = 0;
};

// The twin's multi-k down-sampling of one region: the error rate of the mean
// base quality, the target depth Y (0: no down-sampling, clips too short),
// the factor (1: all clips kept) and the median depth of the kept clips.
struct MultiKmerInputs {
    double errorRate = 0;
    int64_t targetDepth = 0;
    int32_t factor = 1;
    int32_t keptDepth = 0;
};

class TNhaplotyper2Base::Result : public Algo::Result {
public:
    ~Result() override;
    std::unique_ptr<Algo::Result> vcf;
    std::string bamPart;   // empty without BAM output
    uint32_t callableCount = 0;
    int64_t realignFallbacks = 0;
};

// Per-locus evidence of one sample in the current batch.
struct LocusEvidence {
    int32_t depth = 0;
    int32_t altCount = 0;
    int32_t altQualSum = 0;
    int32_t qualTotal = 0;   // base qualities of the depth, deletions by their length
    int32_t altClass = -1;
    double entropyTerm = 0;
    double betaTerm = 0;
    double evidenceTerm = 0;
};

// The per-locus tumor and normal evidence of one batch of the walk.
class TNhaplotyper2Evidence {
public:
    // boost: mismatches count their quality + 5; capClass4: base letters
    // other than A, C, G, T count at most 20.
    TNhaplotyper2Evidence(int32_t tumorSampleId, bool boost, bool capClass4);

    // Empties the records of the n loci from begin.
    void start(Locus begin, size_t n);
    // One read's depth and observations over [begin, end), ref holding the
    // reference bases from begin.
    void addRead(Read* r, const char* ref, Locus end);
    // Per locus the tumor's alt class and log-odds terms and, where the
    // tumor shows an alt, the normal's summary.
    void summarize();
    // Tumor log10 odds of a locus.
    double tumorLod(size_t i) const;
    bool isTumor(const Read* r) const;
    // The read's span after adapter clipping; false when empty.
    static bool readWindow(const Read* r, Locus& from, Locus& to);

    std::vector<LocusEvidence> tumor, normal;

private:
    int32_t observationQuality(const Read* r, Locus p, int32_t q, int32_t cls) const;

    int32_t tumorSampleId_;
    bool boost_, capClass4_;
    Locus begin_ = 0;
    std::vector<std::vector<uint32_t>> tumorObs_;   // (class << 16) | quality
    std::vector<int32_t> normalCount_, normalQual_; // 6 classes per locus
};

class TNhaplotyper2Base::Engine : public VariantCallAlgo::Engine, public TNhaplotyper2Base::Param {
public:
    enum LocusStatus : int32_t {
        LOCUS_LOW_TUMOR_LOD = 0x4,
        LOCUS_NO_COVERAGE = 0x8,
        LOCUS_NORMAL_EVIDENCE = 0x10,
        LOCUS_GERMLINE = 0x20,
        LOCUS_IN_PON = 0x40,
    };

    Engine(const AlgoContext& ctx, TNhaplotyper2Base& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

    // One batch [begin, end) of the walk.
    void processLoci(Locus begin, Locus end);
    // Evidence of the batch from its reads.
    void lociCalcSingleRead1(Locus begin, Locus end, const std::vector<Read*>& reads);
    // The active-site rules of the batch that starts at begin.
    void markActiveLoci(Locus begin);
    // Cuts the finished stretches of the activity track into regions,
    // intersected with the intervals and cut into pieces of at most 300
    // bases, processes them and moves the window begin behind the last one.
    void callRegions();
    // One region piece: admission, reads, given alleles, assembly,
    // trimming and calcRegion.
    virtual void processRegion(const Interval& region);
    // Reference of the extended region into refBases, and its reads;
    // the number of reference bases fetched.
    int64_t fetchRegion(const Interval& extended, std::list<Read*>& reads);
    // The given alleles of records at [region.start, region.end) whose
    // alleles end inside the extended region.
    void loadGivenAlleles(const Interval& region, const Interval& extended, GivenAlleleMap& out);
    void assembleRegion(const Interval& extended, const Haplotype& refHap, const std::vector<ReadClip>& clips,
                        AssemblyResultSet& result, const RegionDepth& depth, const GivenAlleleMap& given);
    // The twin's multi-k input: clips, or the kept ones in kept.
    const std::vector<ReadClip>* downsampleForMultiKmer(const Interval& extended, const std::vector<ReadClip>& clips,
                                                        const RegionDepth& depth, int32_t k,
                                                        std::vector<ReadClip>& kept);
    // The stage's trimmer over the result: trimmed (variant-bearing) and
    // padded regions, the trimmed haplotypes (owned by the caller).
    void trimRegion(const Interval& region, const Haplotype& refHap, const std::vector<Haplotype*>& haplotypes,
                    Interval& trimmed, Interval& padded, std::vector<Haplotype*>& out);
    // Sites, read likelihoods, realignment and the haplotype BAM of one
    // trimmed region, then callVariants.
    void calcRegion(const Interval& region, const Interval& trimmed, const Interval& padded, const Haplotype& refHap,
                    const std::vector<const Haplotype*>& haplotypes, const std::vector<Read*>& reads,
                    const GivenAlleleMap& given);
    // Read x haplotype log10 likelihoods and bit 0x1 of the flag words.
    void pairhmm(const Interval& region, const Interval& second, const std::vector<Allele>& haplotypes,
                 const std::vector<ReadClip>& clips, int32_t debug, std::vector<int32_t>& flags,
                 std::vector<double>& likelihoods);
    virtual void filterShortClips(const std::vector<Allele>& haplotypes, const std::vector<ReadClip>& clips,
                                  std::vector<int32_t>& flags, std::vector<double>& likelihoods);
    // Every clip with likelihoods realigned to its chosen haplotype: the
    // clip's read becomes a RealignedRead owned by the caller.
    void realign(const Haplotype& refHap, const std::vector<const Haplotype*>& haplotypes,
                 const std::vector<Allele>& alleles, const std::vector<double>& likelihoods, int32_t debug,
                 std::vector<const Haplotype*>& out, std::vector<ReadClip>& clips);
    // Somatic calling of one region: a record per site that keeps an ALT,
    // annotated, phased and written.
    virtual void callVariants(const Interval& trimmed, const Haplotype& refHap, const std::vector<Read*>& reads,
                              std::vector<ReadClip>& clips, const std::vector<Allele>& alleles, int32_t debug,
                              const std::vector<double>& likelihoods, SiteMap& sites, const GivenAlleleMap& given,
                              std::vector<int32_t>& flags, int32_t& counter);

    // ---- the rules of the region steps, without engine state

    // Pieces of at most 300 bases of [begin, end) on contig, cut from its
    // intersections with current and the intervals before it (index is
    // current's index in its list; intervals are contiguous) that lie on
    // the same contig and end after begin.
    static void regionPieces(const char* contig, Locus begin, Locus end, const Interval* current, int32_t index,
                             std::vector<Interval>& pieces, Locus maxPiece = 300);
    // region widened by e on each side within [0, contigEnd]; a negative e
    // shrinks it (begin may then pass end).
    static Interval extendRegion(const Interval& region, int64_t e, Locus contigEnd);
    // The twin's down-sampling of clips of mean length meanLength for a
    // multi-k minimum k: Y = round-half-even(4 / w x L / (L - k)) with w the
    // error rate of meanQuality, factor D / Y + 1 when Y < D; nothing when
    // L <= k.
    static MultiKmerInputs multiKmerDownsampling(int32_t meanQuality, int32_t meanLength, int32_t k,
                                                 int32_t medianDepth);
    // (S + 3 sqrt(S)) x (R - k) / R with S = errorRate x depth, truncated;
    // 0 for no input or a negative value.
    static int32_t multiKmerPruneFactor(double errorRate, int32_t depth, int32_t meanInputLength, int32_t k);
    // Whether a shard [shardBegin, shardEnd) takes the piece [begin, end);
    // an accepted piece becomes the last region.
    static bool admitRegion(Locus begin, Locus end, Locus shardBegin, Locus shardEnd, Locus& lastBegin,
                            Locus& lastEnd);
    // The given alleles of one record at pos with text REF and ALT field
    // (comma-separated), its alleles ending by extendedEnd.
    static void readGivenRecord(Locus pos, const std::string& ref, const std::string& altField, Locus extendedEnd,
                                GivenAlleleMap& out);
    // The given alleles not yet among the events, spliced into the first
    // five haplotypes of result.
    static void spliceGivenAlleles(AssemblyResultSet& result, const GivenAlleleMap& given, int32_t maxMnpDistance);
    // Whether the feature-graph step runs: by mode and depth, or as mode
    // 4's fallback after a first step that left at most one haplotype.
    static bool runsFeatureGraph(int32_t mode, int32_t depth, int32_t resampleDepth, size_t haplotypesAfterFirst);
    // The site map and haplotype alleles of the haplotypes.
    static void haplotypeEvents(const Haplotype& refHap, const std::vector<const Haplotype*>& haplotypes,
                                int32_t maxMnpDistance, SiteMap& sites, std::vector<Allele>& alleles);
    // The alleles of site s and the read x allele likelihoods (see
    // SiteAlleles); given alleles take their REF from ref (the reference
    // at s). True when the site has a real ALT and some read got a row.
    static bool alleleLikelihoods(Locus s, const std::vector<ReadClip>& clips, size_t H,
                                  std::vector<SiteEvent>& events, const std::vector<SiteEvent>* given,
                                  const uint8_t* ref, int32_t debug, uint8_t*& cursor,
                                  const std::vector<double>& likelihoods,
                                  const std::vector<const double*>& fragmentRows,
                                  const std::vector<std::pair<Locus, Locus>>& fragmentExtents,
                                  std::vector<int32_t>& flags, std::vector<char>& hapBits, bool independentMates,
                                  int32_t tumorSampleId, SiteAlleles& site, Allele& refAllele,
                                  std::vector<std::pair<std::string, int>>& names, int32_t& refLength,
                                  std::vector<std::vector<int>>& hapLists);
    // Clips under minLength bases get NaN in their row, the others bit 0x1.
    static void markShortClips(const std::vector<ReadClip>& clips, size_t H, int32_t minLength,
                               std::vector<int32_t>& flags, std::vector<double>& likelihoods);
    // Number of likelihood chunks (0: one call on the calling thread).
    static size_t chunkCount(int32_t chunkSize, size_t reads, size_t H, bool pool);
    // Reference flag + 1 - CIGAR elements (the flag alone without CIGAR).
    static int32_t realignCost(const Haplotype& h);
    // The haplotype a read goes to: the best, unless the runner-up lies
    // within 0.2, when the near ones with a larger cost win.
    static int32_t chooseHaplotype(const double* row, size_t H, const std::vector<int32_t>& costs);
    // Realigns clip to hap (number hapIndex) on the reference haplotype;
    // false when the aligner places nothing or the CIGAR does not cover the
    // read (the clip is then left as it is).
    static bool realignClip(const Haplotype& refHap, const Haplotype& hap, int32_t hapIndex, ReadClip& clip,
                            std::unique_ptr<RealignedRead>& out, bool& misfit);

    // Contamination downsampling of both samples at one site: bit 0x8 on the
    // reads with bits 0x7 that are kept. matrix holds clips.size() x
    // (names.size()) log10 likelihoods; names lists the allele texts with
    // their columns, REF first.
    struct SampleNames {
        int32_t tumorId = -1, normalId = -1;
        std::string tumor, normal;
    };
    static void applyContaminationDownsampling(const Param& p, const SampleNames& samples,
                                               const std::vector<ReadClip>& clips, const std::vector<double>& matrix,
                                               const std::vector<std::pair<std::string, int>>& names, int32_t debug,
                                               std::vector<int32_t>& flags);

    // ---- genotyping rules, without engine state

    // Per read clip with a number as first likelihood, the fragment row
    // (rows of H values) and span its first read carries: one read alone,
    // two summed, more summed up to the second primary read; spans widened
    // by 2 on each side. rows[i] is null for the other reads.
    static void fragmentRows(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t H,
                             std::vector<double>& storage, std::vector<const double*>& rows,
                             std::vector<std::pair<Locus, Locus>>& extents);
    // The kept ALTs: non-empty and given or TLOD >= minTumorLod; with the
    // normal gate none unless some non-empty ALT is given or passes both
    // NLOD >= minNormalLod and TLOD >= minTumorLod. NaN never passes.
    static std::vector<size_t> selectAlleles(const std::vector<Allele>& alts, const std::vector<int32_t>& given,
                                             const std::vector<double>& tlod, const std::vector<double>& nlod,
                                             double minTumorLod, double minNormalLod, bool normalGate);
    // Bases trimmed off the end of REF and the kept ALTs: the smallest
    // trimmable count of the kept ALTs ("<NON_REF>" aside), REF keeping 1.
    static int32_t trailingTrim(int32_t refLength, const std::vector<int32_t>& trimmable,
                                const std::vector<bool>& symbolic);
    // Whether a germline (REF, ALT) pair and a site's describe one change:
    // equal, or one the other extended by a common suffix.
    static bool sameChange(const std::string& ref1, const std::string& alt1, const std::string& ref2,
                           const std::string& alt2);
    // The somatic annotators over one record: reads assigned to alleles of
    // alts (length 0: dropped) by likelihoods (clips x alts + 1).
    void annotateRecord(Locus site, const Allele& ref, const std::vector<ReadClip>& clips,
                        const std::vector<double>& likelihoods, const std::vector<Allele>& alts,
                        VariantContext& record);

    // pos - margin within [0, 2^32 - 1]: the walk's lag, the window begin
    // after the regions, the haplotype BAM merge and flush positions.
    static Locus marginBefore(Locus pos, int64_t margin);
    // The engine window of a shard: k = the larger of extent and margin,
    // [shardBegin - k, shardEnd + 2 maxRegion + k] within [0, contigEnd].
    static void engineWindow(Locus shardBegin, Locus shardEnd, Locus contigEnd, int32_t extent, int64_t margin,
                             int32_t maxRegion, Locus& begin, Locus& end);
    // The "dbgloc" level of [begin, end) on the shard's contig.
    int32_t debugLevel(Locus begin, Locus end) const;

protected:
    TNhaplotyper2Base& stage_;
    int32_t tumorSampleId_, normalSampleId_;
    ActivityTrack track_{50, 17.0, 1e-5};
    DepthTrack depthTrack_;
    Locus lastRegionBegin_ = 0, lastRegionEnd_ = 0;
    std::unique_ptr<AlgoReadCache> reads_;
    std::unique_ptr<VCFCache> germline_;
    std::vector<std::unique_ptr<VCFCache>> pon_;
    std::unique_ptr<HapBamWriter> bamPart_;
    std::string bamPartPath_;
    uint32_t callableCount_ = 0;
    int64_t realignFallbacks_ = 0;
    SiteAlleles site_;
    MultiKmerInputs lastMultiKmer_;
    std::vector<std::unique_ptr<RealignedRead>> realigned_;   // the region's, by clip

private:
    // The reference base at pos, '.' outside the engine's window.
    uint8_t refBaseAt(Locus pos) const;
    // POPAF per ALT of a record from the germline events at p.
    void populationFrequencies(Locus p, const VariantContext& record, std::vector<double>& frequency);
    // The fields of the record of the kept ALTs at p (rows: the tumor's nT
    // and the normal's nN rows of A values): LODs, genotypes, fractions,
    // PON and POPAF.
    void siteFields(Locus p, const std::vector<size_t>& kept, const std::vector<double>& tlod,
                    const std::vector<double>& nlod, const std::vector<double>& artifact, size_t A, uint64_t nT,
                    const std::vector<double>& tumorRows, uint64_t nN, const std::vector<double>& normalRows,
                    VariantContext& vc);
    void dumpPileupForRead(Locus begin, Locus end, Read* r, Locus locus) const;
    void forceGiven(Locus a, Locus d);

    // The current batch.
    Locus batchBegin_ = 0, batchEnd_ = 0;
    TNhaplotyper2Evidence evidence_;
    std::vector<int32_t> status_;
    std::vector<Read*> batchReads_;
    std::vector<double> activity_;
    std::vector<int32_t> spread_, depth_, qualTotal_;
    std::vector<const VCFCache::Event*> events_;
};
