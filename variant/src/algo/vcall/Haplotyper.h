// The haplotype-based germline caller (algo "Haplotyper"): per-position
// activity from the reads finds active regions; every region is assembled
// into candidate haplotypes on the pool while the walker moves on, and the
// regions are finished strictly in the order they were cut. Output, sharding
// and merging are those of VariantCallAlgo.
//
//   driver -r ref.fa -i in.bam --algo Haplotyper [options] out.vcf[.gz]
//   driver --algo Haplotyper --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// The environment variable "dbgloc" ("loc,loc#level", "*" for everything)
// prints the debug lines of the regions overlapping the loci on stderr.
//
// Configuration errors throw InvalidArgument beginning with the stage name.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "algo/DebugLoci.h"
#include "algo/assembler/Cigar.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/vcalgo/ActivityTrack.h"
#include "algo/vcall/DepthTrack.h"
#include "algo/vcall/ClipTrimming.h"
#include "algo/vcall/PositionLikelihoods.h"
#include "algo/vcall/HaplotyperSites.h"
#include "algo/vcall/PositionWalks.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/OptionRange.h"
#include "base/OptionTable.h"
#include "readdata/reads/ReadClip.h"

class AssemblyResultSet;
class HCLocalAssembler;
class HapBamWriter;
class Haplotype;
class RealignedRead;
struct Event;
struct GenomeLoc;
struct Trimmer;

// The assembly-metric histograms of a run, an engine or a shard.
struct AssemblyHistograms {
    std::vector<int64_t> orgHcnt = std::vector<int64_t>(129);          // haplotypes assembled, capped at 128
    std::vector<int64_t> unmatchedReadRatio = std::vector<int64_t>(101); // percent of inputs in no haplotype
    std::vector<int64_t> hcnt = std::vector<int64_t>(129);             // haplotypes used for calling
    std::vector<int64_t> poorReadRatio = std::vector<int64_t>(101);    // percent of poor reads

    // Bin-by-bin sum.
    void add(const AssemblyHistograms& other);
    // The four histograms with their totals, in the order above.
    void print(FILE* out) const;
};

// The one process-wide lock of debug output: lines of different regions
// never interleave.
std::mutex& haplotyperDebugMutex();

class Haplotyper : public VariantCallAlgo {
public:
    // The longest active region or region padding either caller accepts:
    // the engines' windows grow by both.
    static constexpr int32_t kMaxRegionSpan = 100000;

    class Engine;
    class Result;
    struct AssemblyTask;

    struct Param {
        int32_t prune_factor = 2;
        int32_t min_base_qual = 10;
        int32_t min_map_qual = 20;
        int32_t max_alt_alleles = 0;
        int32_t ploidy = 2;
        int32_t phasing = -1;
        int32_t phmm_chunk_size = 1000;
        int32_t pcr_indel_model = 3;
        std::string phmm_param;
        uint32_t call_read_flag_mask = 0x10000;
        uint32_t clip_flags = 2;
        uint32_t read_flag_mask = 0x360704;
        uint32_t read_flag_mask_fixed = 0x360204;
        int32_t assemble_qlen = -1;
        int32_t refconf_margin = 20;
        std::vector<int32_t> kmer_sizes{10, 25};
        double kmer_missing_rate = 1e-9;
        int32_t assemble_mode = 1;
        int32_t resample_depth = 10000;
        int32_t resample_read_len = 100;
        int32_t max_region_size = 300;
        int32_t region_extension = 100;
        bool output_assemble_metric = false;
        bool coalign_hap = false;
        int32_t expect_dcov_MK = 1000;
        int32_t assembly_min_base_qual = 10;
        // The feature-graph block, handed whole to its assembler.
        FeatureGraphSettings fg;
        MultiKmerAssembler::PruneParam prune_param;
        // Settings the Quenlith caller sets; these defaults keep the
        // Haplotyper's behaviour.
        int32_t active_metric = 0;           // activity: 0 probability, 1 QUAL, 2 -10 x log10 L(AC=0) per read
        double active_thresh = 0;            // above 0: the track's threshold
        int32_t large_indel_trim = 0;        // t: deletions and clips longer than t keep (t + 1) / 2 at each end
        int32_t str_error_trim = 0;          // 1 before assembly, 2 also before calling
        int32_t anchor_thresh = 0;           // with anchor_length: clip padding and haplotype edge flags
        int32_t anchor_length = 5;
        int32_t prune_min_depth = 0;         // shallower regions prune with factor 1
        int32_t check_softclip_len = 0;      // 1 or more: clips check soft-clip lengths
        int32_t mk_estimate_param = 1;       // the multi-k assembler's estimate mode
        int32_t mk_max_hapcnt = 16;
        int32_t mk_max_init_hapcnt = -1;
        int32_t mk_max_nonpath_vertices = 500;
        int32_t mk_avg_bq = 30;
        bool trim_grow_without_anchor = false;   // the trimmer grows by deletions when no anchor is used
        // Reference confidence by the Quenlith caller's rules: clip stretches
        // and informative bases as WalkSettings says, and a region whose
        // sites were all dropped covered from the task's own clips.
        bool quenlith_refconf = false;
    };

    // The anchor length the assemblers use: 0 unless both anchor settings are on.
    static int32_t anchorValue(const Param& p) { return p.anchor_thresh >= 1 ? std::max(p.anchor_length, 0) : 0; }
    // Whether clips are padded at window edges and haplotypes flagged there.
    static bool anchorsOn(const Param& p) { return p.anchor_thresh > 0 && p.anchor_length > 0; }

    // Parses the options and checks the inputs, samples and annotations;
    // builds the PairHMM, the quality table and the realigned-read writer
    // (or, with "merge", only binds the merge of the partial files). In the
    // help run mode only prints the usage.
    Haplotyper(const AlgoContext& ctx, int argc, char** argv);
    ~Haplotyper() override;

    // The caller base's init, then opens the realigned-read output.
    void init() override;
    // The caller base's done, closes the realigned-read output and prints
    // the histograms when they were collected.
    void done() override;
    // The shard's VCF part, realigned-read part and histograms.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    Param param;
    std::unique_ptr<PairHMM> pairHmm;
    std::unique_ptr<PositionQualTable> qualTable;
    std::string bamOutput;
    std::unique_ptr<HapBamWriter> hapBamWriter;
    AssemblyHistograms histograms;
    DebugLoci debugLoci;
    // Used reads whose realignment did not fit and kept their own alignment.
    int64_t realignFallbacks = 0;
    // True the first time a given record at (contig, 0-based pos) is cut to
    // the ALT maximum, so that each such record is warned about once.
    bool firstGivenCap(const std::string& contig, uint32_t pos);

protected:
    // What the option parsers collect besides the settings.
    struct ParsedOptions {
        std::vector<std::string> annotations;
        std::vector<std::string> samples;
        std::string givenPath;
        bool merge = false;
    };
    // The caller base only; the derived caller parses and prepares.
    Haplotyper(const AlgoContext& ctx, const std::string& name);

    // What a row does with its value: a numeric row's effect takes the number
    // its row read once, by the row's kind and range (and the text, for
    // messages that quote it); other rows' effects take the text.
    struct RowEffect {
        using Number = std::function<void(const RowNumber&, const char*)>;
        RowEffect() = default;
        template <class F>
        RowEffect(F f)
        {
            if constexpr (std::is_invocable_v<F, const RowNumber&, const char*>)
                number = std::move(f);
            else
                text = std::move(f);
        }
        OptionTable::Apply text;
        Number number;
    };
    using OptionEffects = std::map<std::string, RowEffect>;
    // What each option of the table both callers share does, by long name.
    OptionEffects sharedOptionEffects(ParsedOptions& parsed);
    // A row per spec of the null-terminated list, in its order, with the
    // stage's own effect where it has one and the shared one otherwise; a
    // numeric row's effect sees only a number its range check passed.
    void fillOptionTable(OptionTable& table, const OptionSpec* specs, const OptionEffects& own,
                         const OptionEffects& shared) const;
    // A numeric row's value stored in target: an integral one takes the
    // whole number, a floating-point one (a real row's) the real.
    template <class T>
    static RowEffect::Number storeNumber(T& target)
    {
        return [&target](const RowNumber& n, const char*) {
            if constexpr (std::is_floating_point_v<T>)
                target = (T)n.real;
            else
                target = (T)n.whole;
        };
    }
    // An integer row's value handed to set.
    static RowEffect::Number intEffect(const std::function<void(int32_t)>& set);
    // "none", "hostile", "aggressive" or "conservative" in any case; false
    // for other text.
    static bool parsePcrIndelModel(const char* text, int32_t& model);
    // The steps after the options, samples and annotations: the PairHMM
    // parameters, the derived ALT maximum, the quality table, the multi-k
    // prune parameters, the realigned-read output and "dbgloc".
    void prepareEngines(const std::string& programLine, double alleleFraction);
    // gVCF mode: every site is written (confidences 0) and the INFO keys
    // AC, AF, AN and QD, which a reference block cannot carry, are dropped.
    void dropGvcfConfidences();

private:
    void parseOptions(int argc, char** argv, OptionTable& table, ParsedOptions& parsed);
    void declareOptions(OptionTable& table, ParsedOptions& parsed);
    std::string maxAltText_;
    std::mutex givenCapMutex_;
    std::set<std::pair<std::string, uint32_t>> givenCapped_;
    void chooseAnnotations(const std::vector<std::string>& annotations);
    void openRealignedOutput(const std::string& programLine);
};

class Haplotyper::Result : public Algo::Result {
public:
    uint64_t size() const override { return vcf ? vcf->size() : 1024; }

    std::unique_ptr<Algo::Result> vcf;   // the caller base's shard result
    std::string bamPart;   // empty without realigned-read output
    AssemblyHistograms histograms;
    int64_t realignFallbacks = 0;
};

// The assemblers of one region.
struct AssemblerChoice {
    bool readThreading = false;
    bool multiK = false;            // the read-threading family's multi-k member
    bool featureGraph = false;
    bool featureFallback = false;   // feature graph when read threading gave fewer than 2 haplotypes
};
// The choice by the assembly mode (bit 8: multi-k; bit 16 ignored; the rest:
// 0 read threading, 1 and 4 read threading below resampleDepth and the
// feature graph from it, 2 the feature graph, 3 both, 4 also the fallback,
// others none), the region's depth and whether it has given alleles (read
// threading alone then).
AssemblerChoice chooseAssemblers(int32_t assembleMode, int32_t depth, int32_t resampleDepth, bool given);

// Where an assembly task gets its assemblers and its trimming from: the
// real ones unless a test hands the task recording fakes. The task applies
// its settings to what it gets.
struct AssemblyTools {
    virtual ~AssemblyTools() = default;
    virtual std::unique_ptr<MultiKmerAssembler> multiKmer(int32_t minK) const;
    virtual std::unique_ptr<HCLocalAssembler> readThreading(const std::vector<int32_t>* kmerSizes) const;
    // FeatureGraphAssembler::assemble with these settings.
    virtual void featureGraph(const FeatureGraphSettings* settings, uint32_t verbosity, const Haplotype& refHap,
                              const std::vector<ReadClip>& clips, AssemblyResultSet& results) const;
    // trimmer.trim with the rest of the arguments.
    virtual void trim(const Trimmer& trimmer, const GenomeLoc& region, int32_t extension, const Haplotype& refHap,
                      const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                      GenomeLoc& active, GenomeLoc& extended, std::vector<Haplotype*>& trimmed, FILE* debug) const;
};

// The clips of a debugged region on stderr (debug bit 1): per clip
// "R<index> TAB name TAB start + 1 TAB" then its bases, a tab and its
// qualities + 33 when the read has them.
void dumpReadClips(const std::vector<ReadClip>& clips);

// One given allele of a region: REF and ALT upper-cased.
struct GivenAllele {
    std::string ref;
    std::string alt;   // empty for a record whose ALTs were all dropped
    int32_t haplotype = -1;
};

// The haplotype of one given allele at pos (REF ending inside the window
// [paddedBegin, paddedBegin + paddedRef.size())): the window's bases with REF
// replaced by ALT, and its CIGAR against the window: M, then I or D for the
// length difference, then M.
void buildGivenHaplotype(const std::vector<char>& paddedRef, Locus paddedBegin, Locus pos, const GivenAllele& allele,
                         std::string& bases, Cigar& cigar);
