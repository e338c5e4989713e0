// GeneEditEvaluator: a treated sample is compared with an optional mock
// sample over named edit targets. Each engine tests candidate edits locus by
// locus a fixed margin behind the walker (allele fractions and a one-sided
// Fisher test), cuts regions from its activity track, writes the passing
// candidates of the positions its shard owns as VCF records with read-name
// hashes, and measures every target whose start its shard holds into report
// tables and one summary row; done writes the summary table.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcalgo/ActivityTrack.h"
#include "readdata/reference/IntervalList.h"

class OptionTable;
class Read;

// Reads the --target_list file at path into list and, by contig, into
// targets: BED or a Picard list whose targets end within their contig's
// length in lengths (contigs not there are not checked), with names that are
// not empty, can be file names and are unique. Throws RuntimeError naming
// the stage and the (redacted) path, and where it can the first bad line.
void readEditTargets(const std::string& stage, const std::string& path, const std::map<std::string, uint32_t>& lengths,
                     IntervalList& list, std::map<std::string, std::vector<IntervalList::Target>>& targets);

// Eight counters of one sample over a target window, in column order.
struct EditCounts {
    int32_t total_reads = 0;
    int32_t Substitutions = 0;
    int32_t Deletions = 0;
    int32_t Insertions = 0;
    int32_t Indels = 0;
    int32_t NON_REF = 0;
    int32_t Modified_without_NON_REF = 0;
    int32_t Modified_with_NON_REF = 0;
};

// One processed target: its window copy (end = target end + 1) and the
// counters of the treated [0] and mock [1] samples.
struct RegionSummary {
    IntervalList::Target target;
    EditCounts counts[2];
};

// The one-sided Fisher p-value of the table (a, b / c, d) in the direction
// of the observed deviation: p0 plus the tail of tables at most p0 (1 + 1e-10)
// likely, capped at 1.
double geneEditFisherPValue(int32_t a, int32_t b, int32_t c, int32_t d);

class GeneEditEvaluator : public VariantCallAlgo {
public:
    class Engine;
    class Result;

    struct Param {
        int32_t min_base_qual = 6;
        int32_t min_map_qual = 10;
        int32_t max_del_len = 100;
        int32_t min_scl_len = 1;
        uint32_t read_flag_mask = 0x360704;
        uint32_t read_flag_keep_mask = 0x360204;
        uint32_t clip_flags = 6;
        double min_af = 0.0;
        double min_af_diff_abs = 0.001;
        double min_af_diff_ratio = 1.0;
        int32_t min_treat_depth = 10;
        int32_t min_mock_depth = 10;
        int32_t min_alt_cnt = 0;
        double max_fisher_pv = 0.05;
        double active_thresh = 0.0;   // accepted, never read
        int32_t region_ext = 200;
        bool omit_target_specfic_metrics = false;
        int32_t debug = 0;
    };

    // Parses the options, the output prefix, the samples and the targets.
    // InvalidArgument / RuntimeError with the stage name first.
    GeneEditEvaluator(const AlgoContext& ctx, int argc, char** argv);
    ~GeneEditEvaluator() override;

    void init() override;
    // Writes output + "_summary.txt" after the VCF is closed.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    bool hasMock() const { return samples.size() > 1; }

    Param param;
    std::unique_ptr<IntervalList> targetIntervals;
    std::map<std::string, std::vector<IntervalList::Target>> targets;
    std::deque<RegionSummary> summaries;
    std::string output;

private:
    void declareOptions(OptionTable& options, std::string& treated, std::string& mock, std::string& targetPath);
};

class GeneEditEvaluator::Result : public Algo::Result {
public:
    std::unique_ptr<Algo::Result> vcf;
    std::deque<RegionSummary> summaries;
};

namespace variant {

class GETargetMeasure;

// A candidate's alleles: copies of the reference and read bytes; the NON_REF
// allele is the one symbolic byte of "<NON_REF>". Ordered by ref bytes, then
// alt bytes, unsigned, a proper prefix first.
struct EditVariant {
    std::string ref;
    std::string alt;
    bool operator<(const EditVariant& o) const { return ref != o.ref ? ref < o.ref : alt < o.alt; }
    bool nonRef() const;
};

struct CandidateInfo {
    uint32_t adj_start = 0;
    uint32_t adj_end = 0;
    std::set<std::string> reads[2];
    // Supporting reads with their stage sample, in the order added.
    std::vector<std::pair<Read*, int32_t>> support;
    int32_t depth[2] = {0, 0};
    int32_t alt_cnt[2] = {0, 0};
    double pvalue = 0;
    uint32_t v_flag = 0;
};

// What the engine hands its annotator with every record (through
// VariantContext::priv, read only): per read of the record's read list the
// number of its name hash among the distinct hashes of those reads, the hash
// texts by number, and the support table: per read a row of the record's
// alleles, REF first, non-zero where the read supports the allele.
struct GeneEditReadIds {
    std::vector<uint32_t> id;
    std::vector<std::string> text;
    std::vector<uint8_t> support;
};

using CandidateMap = std::map<Locus, std::map<EditVariant, CandidateInfo>>;

} // namespace variant

class GeneEditEvaluator::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, GeneEditEvaluator& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

    // Tests the positions [begin, end) of the shard's contig.
    void execLoci(Locus begin, Locus end);
    // Cuts the finished regions: records of their pieces; the targets that
    // start in them begin to be measured.
    void execRegion();
    void execRegion_saveVariants(const IntervalList::Target& piece);

    const variant::CandidateMap& candidateMap() const { return candidates_; }

private:
    // The engine's reads of [begin, end) of the stage samples at the mapping
    // quality, in cache order.
    void fetchReads(Locus begin, Locus end, std::vector<Read*>& out) const;
    int32_t sampleOf(const Read* r) const;
    void addSupport(Locus k, const variant::EditVariant& v, variant::CandidateInfo& c, Read* r, int32_t s) const;
    // The steps of execLoci, in order.
    struct LociStep;
    void fetchLociReads(LociStep& step) const;
    // Depth that clips of earlier calls carried into the step's positions.
    void addCarriedDepth(LociStep& step);
    // Substitutions, insertions and deletions of the aligned blocks.
    void addAlignedCandidates(LociStep& step) const;
    // Soft clips: support for a candidate they match, else a NON_REF one.
    void addClipCandidates(LociStep& step);
    bool clipMatchesAtKey(LociStep& step, Read* r, int32_t s, Locus rp, const std::string& C, bool leading);
    bool clipMatchesDeletionBefore(LociStep& step, Read* r, int32_t s, Locus rp, const std::string& C) const;
    // Depths, allele counts, the Fisher test and the filter flags.
    void filterCandidates(LociStep& step) const;
    // The step's activity: the best passing p-value, or 1 inside a target.
    void addActivity(LociStep& step);
    std::string refRange(Locus b, Locus e) const;
    Locus margin() const;
    // Starts measuring a target (window: end + 1) with what was tested so far.
    void startMeasure(const IntervalList::Target& window);
    // Hands every measure the candidates and the reads of the positions
    // from its fedTo to end.
    void feedMeasures(Locus end);
    void feedMeasure(variant::GETargetMeasure& measure, Locus end);
    void measureCandidate(variant::GETargetMeasure& measure, Locus p, const variant::EditVariant& v,
                          variant::CandidateInfo& c) const;
    // Finishes the measures whose windows are tested (all of them at the end
    // of the shard), in order.
    void measureTargets(bool all);
    uint8_t refAt(Locus p) const { return (uint8_t)refBases_[p - refws_]; }

    GeneEditEvaluator& stage_;
    const Param& param_;
    ActivityTrack track_;
    Locus start_ = 0;
    Locus refws_ = 0;
    Locus refwe_ = 0;
    std::vector<char> refBases_;
    variant::CandidateMap candidates_;
    std::deque<RegionSummary> summaries_;
    std::deque<std::unique_ptr<variant::GETargetMeasure>> pending_;
    // Depth that a read found by an earlier locus-testing call adds to
    // positions of later calls.
    struct DepthSpan {
        Locus begin;
        Locus end;
        int32_t sample;
    };
    std::vector<DepthSpan> depthCarry_;
    Locus testedTo_ = 0;
    // Record scratch, reused from record to record.
    std::vector<Allele> alts_;
    std::string altBytes_;
    variant::GeneEditReadIds readIds_;
};
