// TNhaplotyper: the first haplotype-based tumor/normal somatic caller, on the
// caller base. Every engine turns per-position tumor evidence, checked
// against the normal, into activity; the activity track cuts active regions
// from it, which the engine cuts into pieces of at most 300 bases. Besides
// the VCF the stage can write an area-information table and a BAM of
// haplotypes and realigned reads. A merge mode joins the VCFs of earlier
// sharded runs.
//
//   driver -r ref.fa -i tn.bam --algo TNhaplotyper --tumor_sample T [--normal_sample N] out.vcf.gz
//   driver --algo TNhaplotyper --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// Configuration errors throw InvalidArgument beginning with the stage name.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Trimmer.h"
#include "algo/onco/common/CallerShardParts.h"
#include "algo/onco/common/DetectionPower.h"
#include "algo/onco/common/KaltrinAnnotatorTables.h"
#include "algo/onco/common/LocusEvidence.h"
#include "algo/onco/common/SomaticKnownSites.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/vcalgo/ActivityTrack.h"
#include "algo/vcall/DepthTrack.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/HaplotyperSites.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Logger.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFCache.h"

class AssemblyResultSet;
class NameOrderedOptions;
class HapBamWriter;
class Haplotype;
class RealignedRead;
class PairHMM;
class Read;
class VCFCache;
class thread_coop;

class TNhaplotyper : public VariantCallAlgo, public SomaticKnownSites {
public:
    class Engine;
    class Result;

    // Bits of Param::filter_switches.
    enum FilterSwitch : uint8_t {
        NO_MAPQ_CAP = 1,
        IGNORE_NORMAL_LOD_LOC = 2,
        FILTER_STR_CONTRACTION = 4,
        FILTER_CLUSTERED_READ_POSITION = 8,
        FILTER_STRAND_BIAS = 16,
    };

    // The stage's settings, copied whole into every engine.
    struct Param {
        // The feature-graph block, handed whole to its assembler: clip
        // length 10 and the path switch are fixed, the rest follow options.
        FeatureGraphSettings fg;
        bool detect_pon = false;
        float min_tumor_allele_frac = 0.00001f;
        float min_init_tumor_lod = 4.0f;
        float min_tumor_lod = 6.3f;
        float min_dbsnp_normal_lod = 5.5f;
        double min_normal_lod = (double)2.2f;   // the single-precision default, widened
        double min_pir_median = 10.0;
        double min_pir_mad = 3.0;
        float min_strand_bias_lod = 2.0f;
        float min_strand_bias_power = 0.9f;
        double power_error_rate = (double)0.001f;
        int32_t max_normal_alt_cnt = 1;
        double max_normal_alt_frac = 0.03;
        int32_t max_normal_alt_qsum = 20;
        int32_t power_depth_count = 1024;
        uint32_t read_flag_bits = 0x360704;
        uint32_t read_flag_keep_bits = 0x360204;
        double min_init_normal_lod = 0.5;
        double tumor_contamination_frac = 0.0;
        double normal_contamination_frac = 0.0;
        int32_t contamination_downsample_mode = 1;
        int32_t activity_min_map_qual = 20;
        double min_normalLOD_active = 1.0;
        int32_t max_normalAlt_active = 4;
        uint8_t filter_switches = FILTER_STR_CONTRACTION;
        int32_t prune_factor = 2;
        int32_t clip_min_base_qual = 10;   // floor of read clipping and of the activity statistics
        int32_t min_base_qual = 10;        // floor of the assemblers
        int32_t clip_min_map_qual = 20;
        int32_t min_read_clip_len = 30;
        int32_t phmm_chunk_size = 1000;
        int32_t pcr_indel_model = 1;   // 0 none, 1 hostile, 2 aggressive, 3 conservative
        std::string pcr_indel_model_file;
        std::string phmm_param;
        std::vector<int32_t> kmer_sizes{10, 25};
        int32_t assemble_mode = 1;
        int32_t resample_depth = 10000;
        int32_t resample_read_len = 100;
        double max_error_per_read = 2.0;
        double filter_t_alt_frac = 0.0;
        bool clip_by_minbq = false;
        bool phasing = true;
        std::string read_flag_mask;
        int32_t clip_flags = 2;

        // The defaults that the options start from.
        void setDefaults();
    };

    // Parses the options, checks inputs and samples and prepares what the
    // engines read (tables, power table, PairHMM, annotations); with
    // "merge" only binds the merge of the partial files. In the help run
    // mode only prints the usage.
    TNhaplotyper(const AlgoContext& ctx, int argc, char** argv);
    ~TNhaplotyper() override;

    // Opens the variant files, builds the prior tables, the header and the
    // annotators and opens the outputs; the partial merge in merge mode.
    void init() override;
    // Closes the VCF and BAM outputs and commits the area-information table.
    void done() override;
    // Appends the shard's VCF, BAM and area-information parts.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // The FILTER, FORMAT and INFO lines, the annotations and the output columns.
    virtual void addHeaderLines();

    bool hasNormal() const { return !normalSample.empty(); }

    // Filled once by the first setup, read-only afterwards: the base code
    // (A C G T as 0..3, every other byte 4) and, per base quality q = 0..256
    // with e = 10^(-q/10), log10(1-e), log10 of the heterozygous mixture,
    // log10(e/3), 1-e, (1-e)/3, e/3 and log10(2(1-e)/3).
    static uint8_t baseCode[256];
    static double qualityTable[257][7];
    // Fills both tables once per process (Kaltrin's caller reads them too).
    static void fillTables();

    // The annotation inputs of one emitted ALT, and what the stage's
    // annotators hand back to the engine.
    class AnnotationContextTNnovo : public AnnotationContext, public SomaticReadSite {
    public:
        // Usable reads of the column, the tumor's without mapping quality 0 or 255.
        void forCountedReads(size_t col, const std::function<void(const Read&, int32_t)>& f) const override;
        bool isNormalColumn(size_t col) const override { return (*sampleReadIndex)[col] == normalIndex; }

        int32_t normalIndex = -1;
        int32_t tumorIndex = -1;
        Allele refAllele;
        std::vector<Allele> altAlleles;
        const std::vector<uint32_t>* readFlags = nullptr;   // per read entry
        uint32_t readMask = 128;                              // a read is used when its flags hold all of it
        int32_t altIndex = 0;
        // Outputs.
        int32_t normalAltQualSum = 0;
        int32_t normalAltCount = 0;
        double medianLeftOffset = -1, medianRightOffset = -1, madLeftOffset = -1, madRightOffset = -1;
        int32_t repeatUnitLength = 0;
        std::string repeatUnit;
        int32_t refRepeatCount = 0, altRepeatCount = 0;
    };

    // Indices of the largest and second largest of row[0..n): a value
    // replaces one only when above it by more than 1e-6 (ties keep the
    // earlier index); -1 where there is none.
    static void bestTwoIndices(const double* row, int32_t n, int32_t& best, int32_t& second);

    // The bits of a region's clip status, one word per read entry. Bits 2
    // and above describe the current event only.
    enum ClipStatus : int32_t {
        CLIP_PASS_BASE_FILTER = 1,
        CLIP_MATCH_HAPLOTYPE = 2,
        CLIP_COVER_EVENT = 4,
        CLIP_PASS_DOWNSAMPLE = 8,
        CLIP_PASS_OVERLAP = 64,
        CLIP_ANNOTATE = 128,
    };

    // How well a region's haplotypes explain its reads (one area-info line).
    struct AreaInfo {
        int32_t totalReads = 0;
        int32_t poorReads = 0;
        int32_t diploidReads = 0;
        int32_t haplotypeCount = 0;
        int32_t phaseSpan = 0;
        double entropy = 0;
    };

    // One event location prepared for the somatic test: the common REF of
    // length R, the distinct ALTs padded to it, the record that introduced
    // each, the haplotypes carrying each allele (0 REF, k + 1 ALT k), the
    // allele names (REF, then the ALTs sorted by text) and the read x allele
    // log10 likelihoods.
    struct EventAlleles {
        const uint8_t* ref = nullptr;
        int32_t R = 0;
        std::vector<Allele> alts;
        std::vector<const VarEntry*> origin;
        std::vector<std::vector<int>> haplotypes;
        std::vector<std::pair<std::string, int>> names;
        std::vector<double> matrix;
    };

    // What the Kaltrin caller adds to the event alleles: given-allele
    // entries (haplotype -1: REF read from refAtLoc, no haplotype support,
    // and with givenOnly a haplotype ALT no given entry brought adds
    // nothing) and read pairs merged into one likelihood row.
    struct EventAlleleExtras {
        const uint8_t* refAtLoc = nullptr;
        bool givenOnly = false;
        // mates[c] > c links a pair; both rows become their sum and the
        // lower mapping quality (on equality the later clip) gets pairBit.
        const std::vector<int32_t>* mates = nullptr;
        int32_t pairBit = 0;
    };
    // The alleles of the events at loc (their ALT texts rebuilt into the
    // padding buffer at cursor, which must have room: see
    // paddedAlleleLength), clip status bit 2 for the reads covering loc
    // (bits above 1 cleared first) and the read x allele matrix from the
    // read x haplotype matrix hapLik (H per row). hapBits has one entry per
    // haplotype, all clear, and is left clear. True when a read covers loc.
    static bool buildEventAlleles(Locus loc, const std::vector<ReadClip>& clips, size_t H,
                                  const std::vector<double>& hapLik, std::vector<VarEntry>& events, int32_t debug,
                                  int32_t tumorIndex, std::vector<uint8_t>& buffer, size_t& cursor, std::vector<int32_t>& clipStatus,
                                  std::vector<char>& hapBits, EventAlleles& out, const EventAlleleExtras* extras = nullptr);
    // Bytes the padding buffer needs for the events of [begin, end).
    static size_t paddedAlleleLength(Locus begin, Locus end, const VarMap& events);

    // Area information over the reads of the selected samples; false when
    // no read was counted. order lists the haplotypes best score first.
    // readsPerHaplotype, when given, gets the reads assigned to each.
    static bool calc_area_info(const std::vector<Allele>& haplotypes, const std::vector<int32_t>& order,
                               const std::vector<double>& likelihoods, const std::vector<ReadClip>& reads,
                               const std::vector<int32_t>& clipStatus, AreaInfo& info, bool tumor, bool normal,
                               int32_t tumorIndex, std::vector<int32_t>* readsPerHaplotype = nullptr);

    // Usable reads of a region: bit 0, or NaN in the first cell of the
    // row. Every read needs minReadClipLen bases; reads of other samples
    // than normalIndex also the mapping quality and no bad-mate mark.
    static void markUsable(const Param& p, int32_t normalIndex, const std::vector<ReadClip>& reads, size_t H,
                           std::vector<int32_t>& clipStatus, std::vector<double>& likelihoods);
    // Read entries per PairHMM task, 0 for one call over all of them.
    static int64_t pairHmmChunkReads(int32_t chunkSize, size_t reads, size_t H, bool pool);
    // The likelihoods of the screened reads (a NaN in column 0 skips one)
    // against haps, in pool chunks of about chunkSize pairs, under the timer
    // "pairhmm". Trace bits: 0x10 the screened reads, 0x8 the sizes and
    // chunks of region and every pair.
    static void scoreReads(const PairHMM& hmm, thread_coop* pool, int32_t chunkSize, int32_t normalIndex,
                           const Interval& region, const std::vector<Allele>& haps,
                           const std::vector<ReadClip>& reads, int32_t d, const std::vector<int32_t>& clipstatus,
                           std::vector<double>& likelihoods);

    // One read of an overlapping pair counts at p (bit 6 on kept reads);
    // mateIndex is rewritten to link both mates again. Mates with equal
    // likelihoods keep the earlier read, or the later with earlierLosesTie.
    static void removeOverlap(Locus p, const std::vector<ReadClip>& reads, const std::vector<double>& matrix,
                              int32_t alleles, int32_t tumorIndex, int32_t debug, std::vector<int32_t>& mateIndex,
                              std::vector<int32_t>& clipStatus, bool earlierLosesTie = false);

    // How the clips of a region are assembled; the defaults are this
    // stage's fixed values.
    struct RegionAssembly {
        const std::vector<int32_t>* kmerSizes = nullptr;
        int32_t assembleMode = 1;
        int32_t resampleDepth = 10000;
        int32_t pruneFactor = 2;
        int32_t minBaseQual = 10;
        // Read threading only: adaptive pruning instead of the prune factor.
        bool adaptivePruning = false;
        double pruneInitErr = 0.001, pruneMinLod = 1.0, pruneMinSeedLod = 4.0;
        int32_t pruneMaxVars = 100;
        const FeatureGraphSettings* fg = nullptr;
        const AssemblyTools* tools = nullptr;   // null: the real assemblers
        bool forceReadThreading = false;        // read threading alone, as with given haplotypes
        int32_t verbosity = 0;                  // trace bit 0x4: the region's assembly on stderr
    };
    // The haplotypes of the clips of window (reference refHap) into result,
    // by the assemblers the mode and depth choose; given haplotypes go into
    // the read threading's input and make it the only assembler.
    static void assembleReads(const RegionAssembly& how, const Interval& window, const Haplotype& refHap,
                              const std::vector<ReadClip>& clips, const std::vector<const Haplotype*>& given,
                              AssemblyResultSet& result, int32_t depth);

    // Traces of a region on stderr: its reads ("org reads"), and its
    // haplotypes with the likelihood rows of the tumor's, then the other
    // samples' clips that match a haplotype.
    // The area-information line of region (counts above 0).
    static void writeAreaLine(FILE* out, const Interval& region, const AreaInfo& area);
    static void dumpOrgReads(const std::vector<Read*>& reads, int32_t normalIndex);
    static void dumpHaplotypes(const std::vector<const Haplotype*>& haps, const std::vector<ReadClip>& clips,
                               const std::vector<double>& matrix, const std::vector<int32_t>& status,
                               int32_t tumorIndex, int32_t normalIndex);

    // The assemblers of a piece by assemble_mode (bit 3: the multi-k member
    // of read threading; the feature-graph fallback only for mode 4 itself)
    // and the piece's smallest window depth.
    static AssemblerChoice assemblerChoice(int32_t assembleMode, int32_t depth, int32_t resampleDepth);
    // The haplotype a read is realigned to: the first of the row's maxima,
    // later ones replacing it only when larger by more than 0.0001; -1 when
    // none is above -infinity.
    static int32_t bestRealignHaplotype(const double* row, size_t H);
    // Every scored clip realigned to its best haplotype (bestRealignHaplotype)
    // against ref, the bases of [refStart, refEnd); out holds the realigned
    // reads (null where a clip keeps its own alignment) and the clips point
    // at them. Returns the realignments that did not fit. Trailing deletions
    // stay unless dropTrailingDeletions (realignClip).
    static int64_t realignClips(const std::vector<const Haplotype*>& haps, const std::vector<double>& likelihoods,
                                std::vector<ReadClip>& clips, std::vector<std::unique_ptr<RealignedRead>>& out,
                                const char* ref, Locus refStart, Locus refEnd, bool dropTrailingDeletions = false);
    // Whether some haplotype explains a scored read of clipLength bases: a
    // likelihood of at least -4 x min(ceil(0.02 x clipLength), maxErrors).
    static bool explainedRead(const double* row, size_t H, int32_t clipLength, double maxErrors);
    // The allele a read supports (best above the second best by more than
    // 0.2, with the 1e-6 tie rule), else -1.
    static int32_t supportedAllele(const double* row, int32_t n);

    // Of one event, from the read x allele matrix (A per row, REF first)
    // over the reads with clip status bit 6: the tumor allele fractions f
    // (entry 0 unused) and the tumor and normal genotype log10 likelihoods T
    // and N. A normal read weighs by its later usable mate's mapping quality.
    static void somaticLikelihoods(const std::vector<ReadClip>& reads, const std::vector<double>& matrix, size_t A,
                                   int32_t tumorIndex, const std::vector<int32_t>& mates,
                                   const std::vector<int32_t>& status, std::vector<double>& f,
                                   std::vector<double>& T, std::vector<double>& N);
    // The called ALT (0-based, -1 when none passes): the passing ALT of the
    // largest tumor LOD, the first on equality; numPass counts the passing.
    static int32_t candidateAlt(const std::vector<double>& T, const std::vector<double>& N, bool normal,
                                double minTumorLod, double minNormalLod, int32_t& numPass);

    // The stage's log lines, tagged "Onco2Algo".
    static Logger& logger();

    // Trace switches of the annotators: set by one engine's debug output
    // while others read them.
    static std::atomic<bool> adTrace, qssTrace, offsetTrace;

    Trimmer trimmer;
    Param param;
    std::unique_ptr<PairHMM> pairHmm;
    DetectionPowerTable powerTable;
    std::string tumorSample, normalSample;
    int32_t tumorIndex = -1, normalIndex = -1;
    std::string areaInfoPath;
    std::string bamOutput;
    std::unique_ptr<HapBamWriter> hapBamWriter;
    DebugLoci debugLoci;
    // Used reads whose realignment did not fit and kept their own alignment.
    int64_t realignFallbacks = 0;

private:
    void declareOptions(NameOrderedOptions& options, bool& mergeMode);
    void setup();
    void identifySamples();

    TextFileWriter areaInfo_;
};

class TNhaplotyper::Result : public Algo::Result {
public:
    // Removes the part files not merged.
    ~Result() override;
    uint64_t size() const override { return vcf ? vcf->size() : 1024; }

    std::string areaPart;   // empty without area information
    std::unique_ptr<Algo::Result> vcf;
    std::string bamPart;    // empty without BAM output
    int64_t realignFallbacks = 0;
};

class TNhaplotyper::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, TNhaplotyper& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

    // Reference bases of the interval into refBases (window set when any
    // came back) and the overlapping reads; returns the base count.
    int64_t fetchRegion(const Interval& region, std::vector<Read*>& reads);
    // Trims the assembled haplotypes to the region with padding 100.
    void trimRegion(const Interval& region, const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                    Interval& active, Interval& extended, std::vector<Haplotype*>& trimmed);
    // The "dbgloc" level of a region, 0 outside the loci.
    int32_t debugFlags(const Interval& region) const;
    // Per-position statistics of [begin, end) into the activity and depth tracks.
    void computeLocusStats(Locus begin, Locus end);

    const Param param;

protected:
    // Recording assemblers of a test in place of the real ones (borrowed).
    void setAssemblyTools(const AssemblyTools* tools) { tools_ = tools; }

    // Assembles the clips of a read window with the assemblers the mode and
    // depth choose.
    void assembleRegion(const Interval& window, const Haplotype& refHap, const std::vector<ReadClip>& clips,
                        AssemblyResultSet& result, int32_t depth);
    // The events of the haplotypes against the window's reference, and one
    // allele per haplotype (the reference flagged).
    void collectEvents(const Haplotype& refHap, const std::vector<const Haplotype*>& haps, VarMap& events,
                       std::vector<Allele>& alleles);
    // Clip status bit 0 and the read x haplotype likelihoods, in pool chunks.
    void pairhmm(const Interval& region, const std::vector<Allele>& haps, const std::vector<ReadClip>& reads,
                 int32_t d, std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);
    virtual void markUsableReads(const std::vector<Allele>& haps, const std::vector<ReadClip>& reads,
                                 std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);
    // Every scored clip realigned to its best haplotype, serially; out holds
    // the realigned reads (null where the read keeps its own alignment) and
    // the clips point at them.
    void realign(const std::vector<const Haplotype*>& haps, const std::vector<double>& likelihoods,
                 std::vector<ReadClip>& clips, std::vector<std::unique_ptr<RealignedRead>>& out);
    // The somatic test of every event location of the region, its records
    // written; phased sites are added to phaseSpan.
    void call_region(const Interval& region, const std::vector<Read*>& reads, std::vector<ReadClip>& clips,
                     const std::vector<Allele>& haps, int32_t d, std::vector<int32_t>& mates,
                     const std::vector<double>& likelihoods, VarMap& events, std::vector<int32_t>& status,
                     int32_t& phaseSpan);
    // A dbSNP record at p and no COSMIC record there (positions only).
    bool germlineAtRisk(Locus p, int32_t d);
    // ID and DB of the first dbSNP record at p with this REF and ALT text.
    void annotateDbsnp(Locus p, VariantContext& record, const Allele& ref, const Allele& alt);

protected:
    // Cuts every finished region of the activity track into pieces.
    void processRegions();
    // One piece of an active region, after the seam rules accepted it and
    // its depth was taken: assembly, likelihoods, realignment, calling.
    virtual void calcPiece(const Interval& piece, int32_t depth);

    TNhaplotyper& stage_;

private:
    // Whether the active run that begins at runStart is this shard's.
    bool ownsRun(Locus runStart) const;
    void calcRegion(const Interval& piece, bool owned);
    void callHaplotypes(const Interval& piece, const Interval& active, const Interval& padded,
                        const Haplotype& refHap, const std::vector<const Haplotype*>& haps,
                        const std::vector<Read*>& reads);
    void writeBam(const Interval& piece, const Interval& active, const std::vector<const Haplotype*>& haps,
                  const std::vector<ReadClip>& clips, const std::vector<std::unique_ptr<RealignedRead>>& realigned);
    void downsampleEvent(const std::vector<ReadClip>& reads, int32_t d, std::vector<int32_t>& clipStatus);
    void strandBias(const std::vector<ReadClip>& clips, const std::vector<int32_t>& status, size_t c, int32_t d,
                    double alleleFraction, VariantContext& vc);
    // The state of call_region that its steps share (TNhaplotyperCall.cpp).
    struct RegionCall;
    // The alleles, likelihoods and candidate test at position p (entries:
    // its events), then the record of the candidate ALT.
    void callEvent(RegionCall& rc, Locus p, std::vector<VarEntry>& entries);
    // The record's alleles, LODs and first filters.
    void startRecord(RegionCall& rc);
    // CLIP_ANNOTATE for the clips over the event.
    void markAnnotatedClips(RegionCall& rc);
    void setSampleFields(RegionCall& rc);
    // The annotators' values, over the annotated clips and the called ALT.
    void annotateCall(RegionCall& rc);
    void filterCall(RegionCall& rc);
    // Event counts, distances and their filters, then every record written.
    void emitRegion(RegionCall& rc);
    bool isTumor(const Read* r) const;
    // Activity at the stretch's positions inside the shard's targets.
    void markTargets();

    int32_t tumorIndex_, normalIndex_;
    ActivityTrack track_{50, 17.0, 1e-5};
    DepthTrack depthTrack_;
    std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
    std::unique_ptr<HapBamWriter> bamPart_;
    CallerShardParts parts_;
    Locus shardWindowBegin_ = 0;
    // The active run of the last region: its first base and its end so far.
    Locus runStart_ = 0, runEnd_ = 0;
    bool haveRun_ = false;

    // The evidence of the current stretch of computeLocusStats.
    LocusEvidenceScan scan_;
    std::vector<Read*> reads_;

    // Region calling, reused from region to region.
    const AssemblyTools* tools_ = nullptr;
    std::vector<Read*> pieceReads_;
    std::vector<Allele> alleles_;
    std::vector<double> matrix_;   // clips x haplotypes
    std::vector<uint8_t> padBuffer_;
    std::vector<char> hapBits_;
    EventAlleles ev_;
    std::vector<const VCFCache::Event*> dbsnpScratch_;
    int64_t failedRealignments_ = 0;
};
