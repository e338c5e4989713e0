// A test-only stage that runs local assembly on given regions and prints the
// haplotypes and their events. Each region is assembled over the reference
// window region +- padding (cut to the contig) from the reads overlapping the
// window, by the shard that holds the region's last base; outputs come in
// order of region end, so every thread count and shard size writes the same
// file.
//
// driver_test -r REF -i BAM --algo _Assemble --regions chr:b-e[,...] [--padding 100]
//     [--kmer_sizes 10,25] [--min_base_qual 10] [--prune_factor 2] [--anchor_length 0]
//     [--downsample COVERAGE] [--adaptive_pruning] [--cigar graph|iterative|dangling]
//     [--debug_graphs DIR] [--verbosity N]
//     [--assembler read_threading|multi_k|feature_graph] [--estimate_mode N] [--max_hap_cnt N] [--hap_limit N]
//     [--kmer_missing_rate R] [--extend_softclip] OUTPUT
//
// "--cigar graph" runs the read-threading assembler as it is; "iterative" and
// "dangling" take the best paths of its graphs through computeCigarIterative
// or computeCigar instead of the path CIGARs of its own path search.
//
// "--assembler multi_k" runs the multi-k assembler from the smallest k-mer
// size, with the region's mean depth and estimates for diploid reads of base
// quality 20 ("--cigar dangling" selects computeCigar); "feature_graph" runs
// the feature-graph assembler with its default settings (soft-clip
// extension with "--extend_softclip").
//
// Output, per region: "region TAB <region> TAB window TAB <window> TAB reads
// TAB <clips> TAB segments TAB <read segments>", then "hap TAB <i> TAB
// <Haplotype::toString with score>" per haplotype (reference first), then
// "event TAB contig TAB pos TAB ref TAB alt TAB kind" for each distinct event
// of the haplotypes, by position (kind: snp, ins, del, clip).
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algo/Algo.h"
#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/BestPaths.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/PathHaplotypes.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/ParseUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"

namespace {

const OptionSpec kAssembleOptions[] = {
    {"regions", 1, 0, "Regions to assemble, comma-separated"},
    {"padding", 1, 0, "Reference bases on each side of a region (default 100)"},
    {"kmer_sizes", 1, 0, "K-mer sizes, comma-separated (default 10,25)"},
    {"min_base_qual", 1, 0, "Minimum base quality (default 10)"},
    {"prune_factor", 1, 0, "Prune factor (default 2)"},
    {"anchor_length", 1, 0, "Anchor length (default 0)"},
    {"downsample", 1, 0, "Target coverage of read down-sampling (default 0: off)"},
    {"adaptive_pruning", 0, 0, "Adaptive chain pruning"},
    {"cigar", 1, 0, "graph, iterative or dangling (default graph)"},
    {"debug_graphs", 1, 0, "Write the graph dumps into this directory"},
    {"verbosity", 1, 0, "Assembler verbosity bits"},
    {"assembler", 1, 0, "read_threading, multi_k or feature_graph (default read_threading)"},
    {"estimate_mode", 1, 0, "Multi-k estimate mode (default 1)"},
    {"max_hap_cnt", 1, 0, "Multi-k haplotype limit of selection and complexity (default 128)"},
    {"hap_limit", 1, 0, "Multi-k haplotype limit of the first path graph (default -1: none)"},
    {"kmer_missing_rate", 1, 0, "Multi-k accepted probability of losing a true k-mer (default 1e-9)"},
    {"extend_softclip", 0, 0, "Feature graph: soft-clip extension"},
    {nullptr, 0, 0, nullptr},
};

// Unmapped, secondary, QC-failed, duplicate and supplementary reads stay out.
constexpr uint32_t kReadMask = 0xF04;

struct Region {
    std::string contig;
    Locus start, end;
};

class RegionText : public Algo::Result {
public:
    // (region end, region start, text) in that order.
    std::vector<std::tuple<Locus, Locus, std::string>> regions;
};

int parseInt(const std::string& stage, const char* option, const char* text, int lo) {
    int v;
    if (parseIntInRange(text, lo, 1000000, v) != 0) throw InvalidArgument(stage + ": Invalid --" + option + " " + text);
    return v;
}

class AssembleStage : public Algo {
public:
    AssembleStage(const AlgoContext& ctx, int argc, char** argv);
    ~AssembleStage() override {
        if (out_) fclose(out_);
    }
    void init() override {
        Algo::init();
        out_ = fopen(output_.c_str(), "w");
        if (!out_) throw RuntimeError(name_ + ": Failed to open " + output_);
    }
    void done() override { fflush(out_); }
    void merge(const Shard&, Algo::Result* result) override {
        std::unique_ptr<RegionText> r(static_cast<RegionText*>(result));
        for (const auto& region : r->regions) fputs(std::get<2>(region).c_str(), out_);
    }
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::vector<Region> regions;
    Locus padding = 100;
    std::vector<int> kmerSizes{10, 25};
    int minBaseQual = 10, pruneFactor = 2, anchorLength = 0, downsample = 0, verbosity = 0;
    bool adaptivePruning = false;
    std::string cigarMode = "graph";
    std::string assemblerKind = "read_threading";
    int estimateMode = 1, maxHapCnt = 128, hapLimit = -1;
    double missingRate = 1e-9;
    bool extendSoftclip = false;
    std::string graphDir;

private:
    std::string output_;
    FILE* out_ = nullptr;
};

AssembleStage::AssembleStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    if (ctx.runMode == RUN_HELP) return;
    OptionSet set;
    set.add(kAssembleOptions);
    optind = 1;
    int c, idx;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0) throw InvalidArgument(name_ + ": Unknown option");
        const std::string opt = kAssembleOptions[idx].name;
        if (opt == "regions") {
            std::string text = optarg;
            std::vector<Interval> parsed;
            if (!parseRegionList(text.data(), parsed)) throw InvalidArgument(name_ + ": Invalid --regions");
            for (const Interval& iv : parsed) {
                if (iv.end == Interval::kOpenEnd) throw InvalidArgument(name_ + ": A region needs an end");
                regions.push_back({iv.contig, iv.start, iv.end});
            }
        } else if (opt == "padding") {
            padding = (Locus)parseInt(name_, "padding", optarg, 0);
        } else if (opt == "kmer_sizes") {
            kmerSizes.clear();
            std::vector<std::string> items;
            split(optarg, ",", items);
            for (const std::string& item : items) kmerSizes.push_back(parseInt(name_, "kmer_sizes", item.c_str(), 1));
        } else if (opt == "min_base_qual") {
            minBaseQual = parseInt(name_, "min_base_qual", optarg, 0);
        } else if (opt == "prune_factor") {
            pruneFactor = parseInt(name_, "prune_factor", optarg, 0);
        } else if (opt == "anchor_length") {
            anchorLength = parseInt(name_, "anchor_length", optarg, 0);
        } else if (opt == "downsample") {
            downsample = parseInt(name_, "downsample", optarg, 0);
        } else if (opt == "adaptive_pruning") {
            adaptivePruning = true;
        } else if (opt == "cigar") {
            cigarMode = optarg;
            if (cigarMode != "graph" && cigarMode != "iterative" && cigarMode != "dangling")
                throw InvalidArgument(name_ + ": Invalid --cigar " + cigarMode);
        } else if (opt == "debug_graphs") {
            graphDir = optarg;
        } else if (opt == "verbosity") {
            verbosity = parseInt(name_, "verbosity", optarg, 0);
        } else if (opt == "assembler") {
            assemblerKind = optarg;
            if (assemblerKind != "read_threading" && assemblerKind != "multi_k" && assemblerKind != "feature_graph")
                throw InvalidArgument(name_ + ": Invalid --assembler " + assemblerKind);
        } else if (opt == "estimate_mode") {
            estimateMode = parseInt(name_, "estimate_mode", optarg, 0);
        } else if (opt == "max_hap_cnt") {
            maxHapCnt = parseInt(name_, "max_hap_cnt", optarg, 1);
        } else if (opt == "hap_limit") {
            hapLimit = parseInt(name_, "hap_limit", optarg, -1);
        } else if (opt == "kmer_missing_rate") {
            if (parseDoubleInRange(optarg, 1e-300, 0.5, missingRate) != 0)
                throw InvalidArgument(name_ + ": Invalid --kmer_missing_rate " + optarg);
        } else if (opt == "extend_softclip") {
            extendSoftclip = true;
        }
    }
    if (optind != argc - 1) throw InvalidArgument(name_ + ": Missing output file");
    if (kmerSizes.empty()) throw InvalidArgument(name_ + ": No k-mer size");
    output_ = argv[optind];
}

const char* eventKind(int type) {
    static const char* const kinds[] = {"snp", "ins", "del", "clip"};
    return type >= 0 && type < 4 ? kinds[type] : "?";
}

class AssembleEngine : public Algo::Engine {
public:
    AssembleEngine(const AlgoContext& ctx, AssembleStage& stage) : Engine(ctx, stage), stage_(stage) {}

    void init() override {
        Engine::init();
        result_ = std::make_unique<RegionText>();
        pending_.clear();
        const Shard& s = ctx_->shard;
        for (const Region& r : stage_.regions)
            if (r.contig == s.contig && r.end > s.begin && r.end - 1 < s.end && r.end - 1 >= s.begin)
                pending_.push_back(r);
        std::sort(pending_.begin(), pending_.end(),
                  [](const Region& a, const Region& b) { return std::tie(a.end, a.start) < std::tie(b.end, b.start); });
        // The window reaches back to the first region's reads and far enough
        // ahead for the last region's.
        winBegin_ = std::min(s.begin, firstWindowStart());
        winEnd_ = s.end + stage_.padding;
    }

    void exec(Locus begin, Locus end) override {
        const Shard& s = ctx_->shard;
        const Locus contigEnd = ctx_->contig->end;
        // The read cache has loaded as far ahead of this step as the window
        // reaches beyond the shard.
        const Locus loaded = end + std::min<Locus>(stage_.padding, contigEnd > s.end ? contigEnd - s.end : 0);
        std::vector<Region> waiting;
        for (const Region& r : pending_) {
            if (windowEnd(r) <= loaded || end == s.end)
                result_->regions.emplace_back(r.end, r.start, assemble(r));
            else
                waiting.push_back(r);
        }
        pending_.swap(waiting);
        winBegin_ = std::min(end, firstWindowStart());
    }

    Algo::Result* done() override {
        std::sort(result_->regions.begin(), result_->regions.end());
        return result_.release();
    }

private:
    Locus windowStart(const Region& r) const { return r.start > stage_.padding ? r.start - stage_.padding : 0; }
    Locus windowEnd(const Region& r) const { return std::min<Locus>(r.end + stage_.padding, ctx_->contig->end); }
    Locus firstWindowStart() const {
        Locus first = ~Locus(0);
        for (const Region& r : pending_) first = std::min(first, windowStart(r));
        return first;
    }

    std::string assemble(const Region& r);
    void configure(AssemblerBase& assembler) const;
    int meanDepth(const GenomeLoc& window) const;
    void assembleGraphPaths(HCLocalAssembler& assembler, const GRAPH::ReadSequenceList& reads, const Haplotype& ref,
                            AssemblyResultSet& results);

    AssembleStage& stage_;
    std::unique_ptr<RegionText> result_;
    std::vector<Region> pending_;
    std::vector<Read*> reads_;
    std::vector<ReadClip> clips_;
};

// The best paths of every graph the assembler accepts, given CIGARs by the
// path-graph routes instead of its own path search.
void AssembleEngine::assembleGraphPaths(HCLocalAssembler& assembler, const GRAPH::ReadSequenceList& reads,
                                        const Haplotype& ref, AssemblyResultSet& results) {
    results.add(&ref);
    std::vector<std::unique_ptr<AssemblyResult>> assembled;
    assembler.assembleAllKmerSizes(reads, ref, assembled);
    std::vector<HaplotypeInfo> paths;
    for (const auto& a : assembled) {
        if (a->status != AssemblyResult::ASSEMBLED || !assembler.sanityCheckReferenceGraph(*a->graph, ref)) continue;
        std::vector<HaplotypeInfo> some;
        GRAPH::findKBestPaths(*a->graph, assembler.maxPathsPerGraph, some);
        paths.insert(paths.end(), some.begin(), some.end());
    }
    if (assembler.anchorLength) AssemblerBase::handleAnchor(paths);
    if (stage_.cigarMode == "iterative")
        computeCigarIterative(paths, results, ref, stage_.verbosity);
    else
        computeCigar(reads, paths, results, ref, stage_.kmerSizes.front(), false, 0, stage_.pruneFactor,
                     stage_.verbosity);
}

void AssembleEngine::configure(AssemblerBase& assembler) const {
    assembler.minBaseQuality = stage_.minBaseQual;
    assembler.pruneFactor = stage_.pruneFactor;
    assembler.anchorLength = stage_.anchorLength;
    assembler.verbosity = stage_.verbosity;
    if (!stage_.graphDir.empty()) {
        assembler.debugGraphOutput = true;
        assembler.graphDumpDir = stage_.graphDir;
    }
}

// Reference bases the clips cover inside the window, per window base.
int AssembleEngine::meanDepth(const GenomeLoc& window) const {
    int64_t covered = 0;
    for (const ReadClip& c : clips_) {
        const int64_t b = std::max<int64_t>(c.refStart, window.start), e = std::min<int64_t>(c.refEnd, window.end);
        covered += std::max<int64_t>(e - b, 0);
    }
    const int64_t length = window.end - window.start;
    return length > 0 ? (int)(covered / length) : 0;
}

std::string AssembleEngine::assemble(const Region& r) {
    const Locus wb = windowStart(r), we = windowEnd(r);
    std::string refBases(we > wb ? we - wb : 0, '\0');
    const int64_t got = refBases.empty() ? 0 : ctx_->reference->fetch(r.contig.c_str(), wb, we, refBases.data());
    if (got < 0) throw RuntimeError(stage_.name() + ": Failed to fetch the reference of " + r.contig);
    refBases.resize((size_t)got);

    Haplotype ref;
    ref.bases = refBases.data();
    ref.len = refBases.size();
    ref.loc = GenomeLoc{(int32_t)wb, (int32_t)(wb + ref.len), ctx_->shard.contig};
    ref.isRef = true;
    ref.cigar.append((uint32_t)ref.len, CigarOperator::M);

    reads_.clear();
    if (ctx_->reads) ctx_->reads->fetch(wb, we, kReadMask, reads_);
    makeReadClips(wb, we, (uint8_t)stage_.minBaseQual, reads_, clips_, 0);
    if (stage_.anchorLength > 0) adjustClipPads(wb, we, clips_, 1, stage_.anchorLength);
    if (stage_.downsample > 0) {
        std::vector<ReadClip> kept;
        AssemblerBase::downSampleReads(clips_, kept, ref.loc, stage_.downsample, false);
        clips_.swap(kept);
    }

    const int minK = *std::min_element(stage_.kmerSizes.begin(), stage_.kmerSizes.end());
    AssemblyResultSet results;
    std::unique_ptr<GRAPH::ReadSequenceList> list;
    if (stage_.assemblerKind == "feature_graph") {
        FeatureGraphSettings settings;
        settings.extendSoftclip = stage_.extendSoftclip;
        FeatureGraphAssembler(&settings, (uint32_t)stage_.verbosity).assemble(ref, clips_, results);
    } else if (stage_.assemblerKind == "multi_k") {
        MultiKmerAssembler assembler(minK);
        configure(assembler);
        MultiKmerAssembler::PruneParam param;
        MultiKmerAssembler::PruneParam::setup(minK, std::max(stage_.pruneFactor, 1), param, 20, 0.5, stage_.missingRate, 80.0);
        assembler.setParams(param, meanDepth(ref.loc), stage_.hapLimit);
        assembler.estimateMode = stage_.estimateMode;
        assembler.maxHapCnt = stage_.maxHapCnt;
        assembler.iterativeCigar = stage_.cigarMode != "dangling";
        assembler.adaptivePruning = stage_.adaptivePruning;
        list = assembler.getReadSequenceList(clips_, ref, {}, nullptr, minK);
        assembler.runLocalAssembly(*list, ref, results);
    } else {
        HCLocalAssembler assembler(&stage_.kmerSizes);
        configure(assembler);
        assembler.adaptivePruning = stage_.adaptivePruning;
        list = assembler.getReadSequenceList(clips_, ref, {}, nullptr, minK);
        if (stage_.cigarMode == "graph")
            assembler.runLocalAssembly(*list, ref, results);
        else
            assembleGraphPaths(assembler, *list, ref, results);
    }

    const GenomeLoc region{(int32_t)r.start, (int32_t)r.end, ctx_->shard.contig};
    // The feature-graph assembler takes the clips as they are: no segments.
    const int segments = list ? list->segmentCount() : 0;
    std::string text = "region\t" + region.toString() + "\twindow\t" + ref.loc.toString() + "\treads\t" +
                       std::to_string(clips_.size()) + "\tsegments\t" + std::to_string(segments) + "\n";
    std::set<std::tuple<int32_t, std::string, std::string, int>> events;
    for (size_t i = 0; i < results.haplotypes.size(); ++i) {
        const Haplotype& h = *results.haplotypes[i];
        text += "hap\t" + std::to_string(i) + "\t" + h.toString(true) + "\n";
        std::vector<Event> found;
        h.getEvents(*results.refHaplotype, found, 0);
        for (const Event& e : found)
            events.emplace(e.loc.start, refBases.substr((size_t)(e.loc.start - ref.loc.start),
                                                        (size_t)(e.loc.end - e.loc.start)),
                           std::string(h.bases + e.offset, (size_t)e.length), e.type);
    }
    for (const auto& [pos, refAllele, alt, type] : events)
        text += "event\t" + r.contig + "\t" + std::to_string(pos + 1) + "\t" + refAllele + "\t" + alt + "\t" +
                eventKind(type) + "\n";
    return text;
}

Algo::Engine* AssembleStage::createEngine(const AlgoContext& ctx) { return new AssembleEngine(ctx, *this); }

TemplateAlgoBuilder<AssembleStage> assembleStageBuilder("_Assemble", "_Assemble");

}  // namespace
