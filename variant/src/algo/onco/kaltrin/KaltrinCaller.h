// TNhaplotyperNovo: the small-variant caller that the Kaltrin stage embeds.
// It is never registered on its own: the stage builds it from its options
// (Kaltrin.h), drives its init, merge and done, and joins its VCF with the
// structural-variant calls at the end. Here: the parameter record, the set-up
// (read-flag mask, inputs, samples, error and power tables, debug loci,
// PairHMM, area-info table), the header lines, the start-of-run resources
// and output, and the small record helpers of the final merge.
// The calling of a region's candidate positions is KaltrinCall.cpp's.
#pragma once

#include <array>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Trimmer.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/onco/common/CallerShardParts.h"
#include "algo/onco/common/DetectionPower.h"
#include "algo/onco/common/LocusEvidence.h"
#include "algo/onco/common/SomaticKnownSites.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/vcalgo/ActivityTrack.h"
#include "algo/vcall/DepthTrack.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "readdata/io/TextFileWriter.h"

class AlgoReadCache;
struct Allele;
struct Interval;
class Read;
struct ReadClip;
class HapBamWriter;
class Haplotype;
class PairHMM;
class RealignedRead;
class VCFWriter;
struct AssemblyTools;
class AssemblyResultSet;

// The per-family thresholds of synthetic mode 4: families "snv",
// "snv:chrx", "indel", "indel:chrx", 14 values each. Every caller owns its
// copy, so two stages on one command line never share their settings.
struct SynThresholds {
    static constexpr int kFamilies = 4;
    static constexpr int kNames = 14;
    static const char* const kFamilyPrefix[kFamilies];   // "snv:" ... "indel:chrx:"
    static const char* const kName[kNames];
    double value[kFamilies][kNames];
    SynThresholds();
};

// What the stage hands its caller besides the parameters.
struct KaltrinCallerInputs {
    std::string normal_sample;
    std::string tumor_sample;
    std::string dbsnp;
    std::string area_info;
    std::string pre_output;
    std::string bam_output;
    std::string model_id;
    std::vector<std::string> cosmic;
    std::vector<std::string> pon;
    std::vector<std::string> annotations;
    bool unused_flag = false;
    std::string command_line;     // the quoted command line, redacted
    std::string program_line;     // the haplotype BAM's @PG command line
    std::string given;
    std::string tmp_pre_output;   // the temporary pre-output name
    std::string shown_output;     // what failed writes of the temporary pre-output name
};

class TNhaplotyperNovoBase : public VariantCallAlgo, public SomaticKnownSites {
public:
    class Engine;
    class Result;

    // Bits of Param::flag_bits.
    enum FlagBit : uint8_t { NO_MAPQ_CAP = 1, IGNORE_NORMAL_LOD_LOC = 2, FILTER_STR_CONTRACTION = 4 };
    // Bits of Param::trim_flags.
    enum TrimFlag : uint32_t { TRIM_SOFT_CLIP = 1, TRIM_ADAPTOR = 2 };
    // Bits of a region clip's status word; those above 0x2 describe the
    // position being called. The bits both tumor/normal haplotype callers
    // have are the first one's, so that the filters they share read them.
    enum ClipStatus : int32_t {
        CLIP_PASS_BASE_FILTER = TNhaplotyper::CLIP_PASS_BASE_FILTER,
        CLIP_INFORMATIVE = TNhaplotyper::CLIP_MATCH_HAPLOTYPE,
        CLIP_COVERS_SITE = TNhaplotyper::CLIP_COVER_EVENT,
        CLIP_ALLELE = TNhaplotyper::CLIP_PASS_DOWNSAMPLE,
        CLIP_ALLELE_PASS_OVERLAP_LOWMQ = 0x10,
        CLIP_ALLELE_PASS_OVERLAP = TNhaplotyper::CLIP_PASS_OVERLAP,
        CLIP_ANNOTATE = TNhaplotyper::CLIP_ANNOTATE,
        CLIP_PAIR_MERGED = 0x100,
    };
    using AreaInfo = TNhaplotyper::AreaInfo;

    // The calling settings, with the values the record is constructed with;
    // the stage writes its own defaults over several of them.
    struct Param {
        // The feature-graph block: its minimum mapping quality is the first
        // of the three minimum-mapping-quality copies.
        FeatureGraphSettings fg = constructedFeatureGraph();
        uint8_t detect_pon = 0;
        uint8_t fg_flags1[6] = {0, 1, 0, 0, 0, 20};
        int32_t fg_setting1 = 5, fg_setting2 = 13;
        float min_tumor_allele_frac = 0.005f;
        float min_init_tumor_lod = 4.0f;
        float novo_setting0 = 0.02f;
        int32_t novo_setting1 = 100, novo_setting2 = 3;
        float min_tumor_lod = 6.3f;
        float min_dbsnp_normal_lod = 5.5f;
        double min_normal_lod = (double)2.2f;
        double novo_setting3 = 10.0, novo_setting4 = 3.0;
        float novo_setting5 = 0.3f, novo_setting6 = 0.5f;
        float power_lod_threshold = 2.0f;
        float novo_setting8 = 0.9f;
        double power_error_rate = (double)0.001f;
        double novo_setting10 = (double)0.3f;
        int32_t max_normal_alt_cnt = 2;
        double max_normal_alt_frac = 0.03;
        int32_t max_normal_alt_qsum = 20;
        int32_t power_table_size = 1024;
        // The default read-flag mask and the bits the option text cannot change.
        uint32_t read_flag_mask_words[2] = {0, 0};
        double min_init_normal_lod = 0.5;
        double tumor_contamination_frac = 0.0;
        double normal_contamination_frac = 0.0;
        int32_t contamination_downsample_mode = 1;
        int32_t min_map_qual_evidence = 20;   // second copy
        double min_normalLOD_active = 1.0;
        int32_t max_normalAlt_active = 4;
        double max_fisher_pv_active = 0.0;
        uint8_t flag_bits = FILTER_STR_CONTRACTION;
        int32_t prune_factor = 2;
        double prune_init_err = 0.001;
        double prune_min_lod = 1.0;
        double prune_min_seed_lod = 4.0;
        int32_t prune_max_variants = 100;
        int32_t min_base_qual = 5;
        int32_t min_base_qual_asm = 10;
        int32_t min_map_qual = 20;   // third copy: read clips
        int32_t min_clip_len = 30;
        int32_t phmm_chunk_size = 1000;
        int32_t pcr_indel_model = 3;   // 0 none, 1 hostile, 2 aggressive, 3 conservative
        std::string pcr_indel_model_file;
        std::string phmm_param;
        std::vector<int32_t> kmer_sizes;
        int32_t assemble_mode = 1;
        int32_t resample_depth = 100000;
        int32_t resample_read_len = 100;
        double max_error_per_read = 2.0;
        double filter_t_alt_frac = 0.0;
        uint8_t clip_by_minbq = 0;
        uint8_t rank_sum_per_sample = 0;
        uint8_t phasing = 1;
        uint8_t ann_entropy = 0;
        std::string read_flag_mask;
        uint32_t trim_flags = 0;
        std::string trim_primer;
        MultiKmerAssembler::PruneParam prune;
        int32_t novo_setting15 = 10000;
        int32_t keep_overlap = 1;

        static FeatureGraphSettings constructedFeatureGraph();
    };

    // The four settings that travel with the caller's own copy of the Param,
    // and its synthetic-mode thresholds.
    struct ExtParam {
        double alt_margin_factor = 0.5;
        double tumor_lod_min_af = 0.0;
        double normal_lodf_min_af = 0.2;
        int32_t syn_mode = 0;
        SynThresholds syn;
    };

    TNhaplotyperNovoBase(const AlgoContext& ctx, const std::string& name);
    ~TNhaplotyperNovoBase() override;

    // The FILTER, FORMAT and INFO lines and the sample columns (tumor, then normal).
    virtual void addHeaderLines();
    // Start-of-run set-up: private read cache, primer trimming, resource
    // caches, priors, header and annotators, the output writer, the haplotype BAM.
    void initCaller();

    // Process-wide, filled once: A C G T as 0..3, every other byte 4.
    static const uint8_t* baseCodes();
    // The debug level of a range ("dbgloc"), 0 outside every listed locus.
    static int32_t isDebugLocus(const char* contig, uint32_t begin, uint32_t end);
    // Replaces the process-wide debug loci from a "dbgloc" text.
    static void setDebugLoci(const char* text);

    // The area-info and haplotype-BAM parts of a shard, after its VCF part.
    void mergeParts(const Shard& shard, Result& result);

    // The given alleles of a piece by position: entries of haplotype -1
    // (kIndelWord when REF and ALT lengths differ; an empty ALT for a
    // record without a usable one), their texts owned here.
    struct GivenAlleles {
        VarMap sites;
        std::deque<std::string> texts;
        void add(Locus pos, std::string ref, std::string alt);
        bool empty() const { return sites.empty(); }
    };
    // The entries of one given record at pos (REF, the comma-separated ALT
    // field): texts upper-cased, symbolic texts as their codes, ALTs other
    // than A, C, G, T, N dropped; none left gives one REF-only entry of one
    // base; else the bases all alleles share at the end, then at the start
    // (moving pos), are trimmed keeping one base each, and the record is
    // kept when some ALT differs and it ends by windowEnd.
    static void readGivenRecord(Locus pos, std::string_view ref, std::string_view altField, Locus windowEnd,
                                GivenAlleles& out);

    // ---- candidate events of a region

    // Adds the events of each haplotype against refHap to events (its
    // index in haplotypes, reference and alternate texts borrowed from the
    // haplotypes, kIndelWord for an indel): only upper-case A, C, G, T; with
    // givenOnly only at positions events already holds; a second event of a
    // haplotype at one position widens the first. haplotypeAlleles gets one
    // entry per haplotype, in order, for the PairHMM.
    static void build_variants(const Haplotype& refHap, const std::vector<const Haplotype*>& haplotypes,
                               VarMap& events, std::vector<Allele>& haplotypeAlleles, bool givenOnly);
    // The allele-text bytes the positions of region in events need once
    // their alternates are padded to the longest reference at the position.
    static size_t alleleTextSize(const Interval& region, const VarMap& events);

    // The alleles at pos of one region (events: the records of pos):
    // texts padded to the longest REF into buffer at cursor (sized by
    // alleleTextSize), CLIP_COVERS_SITE for the clips reaching pos (bits
    // above 0x2 cleared first), the clip x allele matrix by the best
    // supporting haplotype of each allele (hapLik: H per row), given
    // entries (haplotype -1) read their REF from refAtPos and are the only
    // new ALTs when given is set. With keep_overlap, linked mates (mates[c]
    // > c) share the sum of their rows and the lower MAPQ gets
    // CLIP_PAIR_MERGED. Flag bit 0x100: the traces. True when a clip covers pos.
    using SiteAlleles = TNhaplotyper::EventAlleles;
    static bool site_alleles(const Param& param, Locus pos, const std::vector<ReadClip>& clips, size_t H,
                             std::vector<VarEntry>& events, int32_t flags, const uint8_t* refAtPos, bool given,
                             const std::vector<int32_t>& mates, const std::vector<double>& hapLik,
                             std::vector<int32_t>& clipstatus, std::vector<char>& hapBits,
                             std::vector<uint8_t>& buffer, size_t& cursor, int32_t tumorIndex, SiteAlleles& out);

    // ---- read filters at a position (clips with a likelihood row each)

    // Indexes of the best and second best of values[0, count): a value
    // replaces one only when above it by more than 1e-6, so ties keep the
    // earlier index; -1 where there is none.
    static void findBestAndSecond(const double* values, int32_t count, int32_t& best, int32_t& second);
    // Whose reads a region holds, for the filters and their traces.
    struct Samples {
        int32_t tumorIndex = -1;   // every other read is the normal's
        std::string tumorName, normalName;
    };
    // Contamination downsampling of both samples (normal first): a sample
    // with a positive contamination fraction loses that share of its clips
    // assigned to an allele; every clip with bits 0x7 that is kept gets
    // CLIP_ALLELE. alleles: {text, column} with the reference first, in the
    // order pairs of alleles are tried; likelihoods: one row of
    // alleles.size() per clip. Flag bit 0x100: the traces.
    static void downsampleForContamination(const Param& param, const Samples& samples,
                                           const std::vector<ReadClip>& clips,
                                           const std::vector<std::pair<std::string, int>>& alleles,
                                           const std::vector<double>& likelihoods, int32_t flags,
                                           std::vector<int32_t>& clipstatus);
    // One clip per overlapping pair counts at pos (CLIP_ALLELE_PASS_OVERLAP);
    // mate (clip indexes, -1 for none) becomes a symmetric pair map.
    static void call_region_removeOverlap(Locus pos, const std::vector<ReadClip>& clips,
                                          const std::vector<double>& likelihoods, int32_t alleles,
                                          int32_t tumorIndex, int32_t flags, std::vector<int32_t>& mate,
                                          std::vector<int32_t>& clipstatus);
    // Read counts and entropy of how the haplotypes of order explain the
    // clips of the enabled samples (likelihoods: haplotypes.size() per row).
    // A clip no haplotype explains above -infinity is a poor read. False,
    // info untouched, while no clip has been counted into info.
    static bool calc_area_info(const std::vector<Allele>& haplotypes, const std::vector<int32_t>& order,
                               const std::vector<double>& likelihoods, const std::vector<ReadClip>& clips,
                               const std::vector<int32_t>& clipstatus, AreaInfo& info, bool useTumor,
                               bool useNormal, int32_t tumorIndex, bool trace);

    Param param;
    std::string tumorSample, normalSample;
    int32_t tumorIndex = -1, normalIndex = -1;
    std::unique_ptr<PairHMM> pairHmm;
    DetectionPowerTable powerTable;
    std::string areaInfoPath;
    std::string bamOutput;
    std::unique_ptr<HapBamWriter> hapBamWriter;
    std::unique_ptr<AlgoReadCache> readCache;
    // Scored clips whose realignment did not fit and kept their own alignment.
    int64_t realignFallbacks = 0;

protected:
    // Steps of the constructor's set-up, in order; throws on the first failure.
    void setup();
    void identifySamples();

    TextFileWriter areaInfo_;
};

class TNhaplotyperNovoBase::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, TNhaplotyperNovoBase& caller);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

    // The per-locus evidence of one window of the current contig into the
    // activity and depth tracks.
    void lociCalc(Locus begin, Locus end);
    // The per-locus evidence of [begin, end) into the scan (end lowered to
    // the reference's end); false when the reference has no base there.
    // trace: the debug traces of the window's loci.
    bool scanLoci(Locus begin, Locus& end, bool trace);
    // The settings of the evidence passes from the engine's Param.
    LocusEvidenceSettings evidenceSettings() const;
    // Until region calling is in, every accepted piece is handed to this
    // process-wide hook (when set) with its depth; it may run on any walker.
    using PieceHook = void (*)(const Interval& piece, int32_t depth);
    static void setPieceHook(PieceHook hook);
    // After every evidence window, when set: its positions and how many of
    // them reached the tumor-likelihood and the normal pass.
    using EvidenceHook = void (*)(uint32_t positions, uint32_t pass2, uint32_t pass3);
    static void setEvidenceHook(EvidenceHook hook);

    // The reference bases of region into refBases ([refStart, refEnd) when
    // any came back) and its reads through the engine's read cache: the
    // read count, or the reference fetch's result (0 or less) when no base
    // was fetched (window and list untouched then).
    int64_t fetchRegion(const Interval& region, std::vector<Read*>& reads);
    // The screen before likelihoods (the engine's: its Param and normal
    // index): every record needs min_clip_len usable
    // bases; reads of other samples than the normal also min_map_qual and
    // no lowest mark bit (flag word bit 16). A kept record gets class bit
    // value 1, an excluded one NaN in the first cell of its row (H per row).
    // In synthetic modes 1 to 4 every record needs 30 usable bases and nothing else.
    static void prefilterReads(const Param& param, int32_t synMode, int32_t normalIndex,
                               const std::vector<ReadClip>& records, std::vector<int32_t>& classBits,
                               std::vector<double>& likelihoods, size_t H);
    // The prefilter, then the likelihoods of the kept clips against haps
    // (clips x haps, clipstatus and likelihoods sized here), on pool in
    // chunks of param.phmm_chunk_size cells when it has one and the matrix
    // is larger; the matrix is the same for any pool.
    static void scoreClips(const Param& param, int32_t synMode, int32_t normalIndex, const PairHMM& hmm,
                           thread_coop* pool, const Interval& region, const std::vector<Allele>& haps,
                           const std::vector<ReadClip>& clips, int32_t flags, std::vector<int32_t>& clipstatus,
                           std::vector<double>& likelihoods);
    // Every clip with a scored row realigned to its best haplotype (the
    // first of near ties within 0.0001) against the reference bases ref of
    // [refStart, refEnd), deletions at either end dropped; out holds the
    // realigned reads (null where a clip keeps its own alignment) and the
    // clips point at them. Returns the realignments that did not fit their
    // clip or the window.
    static int64_t realign(const std::vector<const Haplotype*>& haps, const std::vector<double>& likelihoods,
                           std::vector<ReadClip>& clips, std::vector<std::unique_ptr<RealignedRead>>& out,
                           const char* ref, Locus refStart, Locus refEnd);
    // The assembly settings of param (trace bit 0x4 of flags: verbose);
    // given: the piece has given alleles.
    static TNhaplotyper::RegionAssembly assemblySettings(const Param& param, int32_t flags, bool given);
    // One haplotype per given entry with an ALT that ends inside refHap
    // (over window), with its CIGAR against it; bases holds their texts.
    static void givenHaplotypes(const Interval& window, const Haplotype& refHap, const GivenAlleles& givenAlleles,
                                std::deque<std::string>& bases, std::vector<std::unique_ptr<Haplotype>>& out);
    // Recording assemblers of a test in place of the real ones (borrowed).
    void setAssemblyTools(const AssemblyTools* tools) { tools_ = tools; }
    // One trace line per record: "R<i>\t<N|T>\t<name>\t<start + 1>\t<mapq>\t<flags>\t<bases>[\t<quals>]".
    static void dumpReads(FILE* out, const std::vector<ReadClip>& records, int32_t normalIndex);

    const Param param;
    std::vector<char> refBases;
    Locus refStart = 0, refEnd = 0;

protected:
    // One piece of an active region: the acceptance at shard seams, the
    // piece hook, then its work (processPiece).
    virtual void process_region(const Interval& piece);
    // Reads, clips and given alleles of the piece's window, assembly,
    // trimming and calc_region; depth: the piece's smallest window depth.
    void processPiece(const Interval& piece, int32_t depth);
    void loadGivenAlleles(const Interval& piece, Locus windowEnd, GivenAlleles& out);
    // The haplotypes of the window's clips, with one per given allele in
    // the read threading's input.
    void assemble_region(const Interval& window, const Haplotype& refHap, const std::vector<ReadClip>& clips,
                         AssemblyResultSet& result, int32_t depth, const GivenAlleles& givenAlleles);
    void trimRegion(const Interval& region, const Haplotype& refHap, const std::vector<Haplotype*>& haplotypes,
                    Interval& active, Interval& padded, std::vector<Haplotype*>& trimmed);
    // scoreClips with the engine's settings, PairHMM and pool.
    void pairhmm(const Interval& region, const std::vector<Allele>& haps, const std::vector<ReadClip>& clips,
                 int32_t flags, std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);
    // Events, likelihoods, realignment, haplotype BAM, area information and
    // the calling of the trimmed region.
    void calc_region(const Interval& piece, const Interval& active, const Interval& padded, const Haplotype& refHap,
                     const std::vector<const Haplotype*>& haps, const std::vector<Read*>& reads,
                     GivenAlleles& givenAlleles, int32_t flags);
    // The calling of a region's positions: the base calls nothing.
    virtual void call_region(const Interval& active, const Haplotype& refHap, const std::vector<Read*>& reads,
                             std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                             const AreaInfo& tumorArea, const AreaInfo& normalArea, int32_t flags,
                             std::vector<int32_t>& mates, const std::vector<double>& likelihoods, VarMap& events,
                             std::vector<int32_t>& clipstatus, int32_t& phaseSpan);
    void writeHapBam(const Interval& piece, const Interval& active, const std::vector<const Haplotype*>& haps,
                     const std::vector<ReadClip>& clips, const std::vector<ReadClip>& copy,
                     const std::vector<std::unique_ptr<RealignedRead>>& realigned,
                     const std::vector<double>& matrix, const std::vector<int32_t>& status);
    // Every finished region of the activity track, cut at interval gaps and
    // into pieces of at most 300 bases.
    void processActiveRegions();
    // The shard's interval and the earlier ones of its contig that overlap
    // [from, to), walking back; the whole contig when the run has no intervals.
    void contigIntervals(Locus from, Locus to, std::vector<std::pair<Locus, Locus>>& out) const;
    // For a shard cut inside its interval: restarts the activity and depth
    // tracks after the last quiet stretch before the shard's begin (found in
    // the evidence from leadFloor_ on), so that the regions across the seam
    // and the evidence the writing shard gives them are a whole run's.
    void startTrackBeforeSeam();
    // Where the evidence of a track starting at trackStart begins.
    Locus leadWindowBegin(Locus trackStart) const;
    // How far from a position the evidence there can change the activity.
    Locus activityReach() const;
    // How far before its begin a shard looks for that quiet stretch.
    static constexpr Locus kLead = 3000;
    int32_t synMode_ = 0;

    TNhaplotyperNovoBase& caller_;
    int32_t tumorIndex_, normalIndex_;
    std::unique_ptr<AlgoReadCache> reads_;   // a clone of the caller's for this walker
    ActivityTrack track_{50, 17.0, 1e-5};
    DepthTrack depthTrack_;
    LocusEvidenceScan scan_;
    std::vector<Read*> windowReads_;
    std::vector<char> fetchBuffer_;
    std::vector<const VCFCache::Event*> givenEvents_;
    std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
    Locus shardWindowBegin_ = 0;
    Locus leadFloor_ = 0;   // below the shard's begin until the first exec started the track
    Locus lastRegionBegin_ = 0, lastRegionEnd_ = 0;
    std::unique_ptr<HapBamWriter> bamPart_;
    CallerShardParts parts_;
    Trimmer trimmer_;
    const AssemblyTools* tools_ = nullptr;
    int64_t realignFallbacks_ = 0;
};

class TNhaplotyperNovoBase::Result : public Algo::Result {
public:
    ~Result() override;
    std::string areaPart;   // empty without area information
    std::unique_ptr<Algo::Result> base;
    std::string bamPart;    // empty without a haplotype BAM
    int64_t realignFallbacks = 0;
};

class TNhaplotyperNovo : public TNhaplotyperNovoBase {
public:
    class Engine;

    TNhaplotyperNovo(const AlgoContext& ctx, const std::string& name, const Param& param, const ExtParam& ext,
                     const KaltrinCallerInputs& inputs);
    ~TNhaplotyperNovo() override;

    // The synthetic mode a "syndbgmode" text sets: a whole number 0 to 4;
    // current for anything else (a debug override, never refused).
    static int32_t synModeOverride(const char* text, int32_t current);
    // initCaller, on a temporary output when no pre-output path was given.
    void init() override;
    // Closes the VCF (with its index) and the haplotype BAM.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void addHeaderLines() override;

    ExtParam ext;
    std::string tmpPreOutput;
    std::string shownOutput;
};

class TNhaplotyperNovo::Engine : public TNhaplotyperNovoBase::Engine {
public:
    Engine(const AlgoContext& ctx, TNhaplotyperNovo& caller);
    const ExtParam ext;

protected:
    // Every candidate position of the trimmed region: the alleles that pass
    // the tumor and normal tests become records with their INFO, FORMAT,
    // filters, ID and QUAL, phased by haplotype; then the region's event
    // counts, the synthetic-mode selection and filters, and emission.
    void call_region(const Interval& active, const Haplotype& refHap, const std::vector<Read*>& reads,
                     std::vector<ReadClip>& clips, const std::vector<Allele>& alleles, const AreaInfo& tumorArea,
                     const AreaInfo& normalArea, int32_t flags, std::vector<int32_t>& mates,
                     const std::vector<double>& likelihoods, VarMap& events, std::vector<int32_t>& clipstatus,
                     int32_t& phaseSpan) override;

private:
    // The state of call_region that its steps share (KaltrinCall.cpp).
    struct RegionCall;
    // The alleles, read filters and likelihoods at position p (entries: its
    // events), then a record per passing alternate.
    void callSite(RegionCall& rc, Locus p, std::vector<VarEntry>& entries);
    // Overlap marks of the site's allele clips (a clip per pair unless kept).
    void markOverlapPasses(RegionCall& rc, size_t alleles);
    // TNInfo of both read classes of the site (mode 1: triallelic).
    void computeInfos(RegionCall& rc, int32_t mode, const char* suffix);
    // The record of alternate a when it passes and has support.
    void callAllele(RegionCall& rc, size_t a);
    void setTumorValues(RegionCall& rc, size_t a);
    // CLIP_ANNOTATE for the clips covering the site's reference span.
    void markAnnotatedClips(RegionCall& rc);
    void setNormalValues(RegionCall& rc);
    void annotateAllele(RegionCall& rc, size_t a);
    // Filters, ID, QUAL and phasing of the current record.
    void finishAllele(RegionCall& rc, size_t a);
    // The synthetic selection, event counts and family filters of the
    // region's records, then those the shard writes, in order.
    void emitRegion(RegionCall& rc);

    std::vector<uint8_t> alleleText_;
    std::vector<char> hapBits_;
    std::vector<const VCFCache::Event*> dbsnpScratch_;
};

// One finished VCF line of a result file.
struct ResultRecord {
    std::string text;   // the line with its newline
    int32_t contig = -1;
    uint32_t start = 0;
    uint32_t end = 0;
};

// Fills record from one VCF line (contig rank from ranks, 0-based start and
// end); true when its FILTER is "." or "PASS". False also for a line that
// does not parse or names a contig the map lacks (record.contig -1).
bool parseResultLine(ResultRecord& record, const std::string& line, const std::map<std::string, int32_t>& ranks);
// Appends record to writer with its index entry, switching contig sections
// when the record's contig differs from current.
void writeRecordLine(const ResultRecord& record, VCFWriter& writer, int32_t& current,
                     const std::vector<std::string>& contigNames);
// The extent of a structural-variant record widened by padding: END=,
// IMPRECISE with CIPOS (first value) and CIEND (value after the comma).
void svRecordExtent(const ResultRecord& record, uint32_t padding, uint32_t& start, uint32_t& end);
