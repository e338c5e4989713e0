// The Haplotyper's engine and its assembly task: what the caller's own
// files and test stages that derive from the engine need, kept out of the
// stage's header.
#pragma once

#include "algo/vcall/Haplotyper.h"

#include <cstdio>

class HaplotypeCigarError;
struct AssemblyTools;

// One active-region piece: filled by the engine, assembled on the pool (or
// on the walker) and finished by the engine in region order.
struct Haplotyper::AssemblyTask {
    struct Span {
        Locus begin = 0;
        Locus end = 0;
    };

    // One window of the gVCF reference confidence of the inactive stretch:
    // fetched on the walker, computed with the task.
    struct InactivePiece {
        Span sites;
        Span window;                // the reads' window, for the debug line
        Span clipWindow;            // the clips' window, wider
        Locus refBegin = 0;         // where ref starts
        std::vector<char> ref;      // bases from refBegin
        std::vector<Read*> reads;   // borrowed from the read cache
        std::vector<ReadClip> clips; // made with the confidence
        PositionWork work;          // the sites' depths and likelihoods
        std::vector<int32_t> values; // per site its refSiteValues
    };

    // gVCF: the reference confidence of a stretch of the active region
    // beside the trimmed span, from clips made anew for a window around it.
    struct SidePart {
        Span sites;
        PositionWork work;
    };

    // The inactive pieces' reference confidence, then the assembly, then
    // (gVCF, with haplotypes) the side parts, so the walker only copies them.
    void operator()();
    // The inactive pieces' reference confidence, once.
    void inactiveConfidence();
    // The side parts before and after the trimmed span, once; needs the
    // assembly's trimmed span and the task's reference.
    void sideConfidence();
    // Assembles the clips into the haplotypes for calling; state 1 after.
    // A haplotype whose events do not fit its bases is a RuntimeError
    // naming the stage and the region.
    void assemble();
    // The RuntimeError of a haplotype that does not fit its bases: the
    // stage, the reason and the active region.
    [[noreturn]] void failHaplotype(const HaplotypeCigarError& e) const;

    int32_t state = 0;          // 0 created, 1 assembled, 2 finished
    std::future<void> future;   // empty when not submitted
    const char* contig = nullptr;
    Span inactive;              // the stretch before the region
    Span active;
    Span padded;                // active + region_extension, cut to the contig
    Span trimmed;               // written by the assembly
    Span callWindow;            // written by the assembly
    std::vector<char> ref;      // bases of padded, A, C, G, T or N
    std::vector<Read*> reads;   // borrowed from the read cache
    std::vector<ReadClip> clips;
    std::vector<std::unique_ptr<Haplotype>> haplotypes;   // for calling, after trimming
    std::map<Locus, std::vector<GivenAllele>> given;       // the region's given alleles by position
    std::vector<InactivePiece> inactivePieces;
    bool inactiveDone = false;
    SidePart sides[2];
    bool sidesDone = false;
    const PositionQualTable* table = nullptr;
    const WalkSettings* walk = nullptr;
    int32_t regionDepth = 0;
    bool gvcf = false;
    const Param* param = nullptr;
    AssemblyHistograms* histograms = nullptr;
    const DebugLoci* debug = nullptr;
    const std::string* stage = nullptr;
    const AssemblyTools* tools = nullptr;   // null: the real assemblers

    ~AssemblyTask();

private:
    void assembleHaplotypes();
    // The given alleles as haplotypes of their own (texts in bases) and as
    // events the trimmer keeps.
    void givenHaplotypes(const Haplotype& refHap, std::vector<std::string>& bases,
                         std::vector<std::unique_ptr<Haplotype>>& haps, std::vector<Event>& events);
    // The read threading (multiK: multi-k) assembly of the clips into results.
    void threadReads(const Haplotype& refHap, const std::vector<const Haplotype*>& givenList,
                     const AssemblyTools& make, bool multiK, int32_t level, FILE* verbose,
                     AssemblyResultSet& results);
    // The assembled haplotypes trimmed around the active region into
    // haplotypes, with trimmed and callWindow.
    void trimHaplotypes(const Haplotype& refHap, AssemblyResultSet& results, const std::vector<Event>& givenEvents,
                        const AssemblyTools& make, int32_t level, FILE* verbose);
};

class Haplotyper::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, Haplotyper& stage);
    ~Engine() override;

    // Resets the track, widens the window by the margins and opens the
    // realigned-read part.
    void init() override;
    // Processes the pieces of the step, trailing the walker by
    // region_extension, then the region queue.
    void exec(Locus begin, Locus end) override;
    // Cuts and finishes every remaining region; the shard's result.
    Algo::Result* done() override;

    // Called for every task in region order on the walker's thread:
    // calcRegion.
    virtual void finishTask(AssemblyTask& task);
    // Finishes a task: the inactive stretch before it as reference blocks in
    // gVCF mode, its assembly when still pending, then the region call:
    // candidate sites from the haplotypes, PairHMM likelihoods of the reads
    // (pool chunks), realignment of the reads to their best haplotype, one
    // record per site, reference blocks between them in gVCF mode and
    // read-backed phasing. Takes the task's reference bases.
    void calcRegion(AssemblyTask& task);
    // While a region is phased, records (and the reference blocks after the
    // first of them) wait in the record buffer; otherwise straight through.
    void writeRecord(VariantContext& record) override;
    // Buffered like a record while phased records wait.
    void writeBlock(GQBlock& block) override;
    // gVCF reference confidence of the task's inactive stretch: cut at the
    // target intervals into pieces of at most max_region_size, each with the
    // reads of its window (region_extension on both sides), clipped and
    // computed with the task on the pool; writeInactive hands them to
    // addRefSites.
    void fetchInactive(AssemblyTask& task);
    void writeInactive(AssemblyTask& task);

    Param param;

private:
    void processPiece(Locus a, Locus b);
    void processQueue(bool final);
    void createTask(Locus begin, Locus end);
    // Runs the task on the pool when the settings and the pool allow.
    void submit(AssemblyTask& task);
    // The target intervals of the shard's contig the engine may cut regions in.
    void targetSpans(std::vector<AssemblyTask::Span>& out) const;
    int32_t regionDepth(Locus begin, Locus end);
    // Reference bases of [a, b) into out, upper-cased, others than ACGT as N.
    bool fetchReference(Locus a, Locus b, std::vector<char>& out);
    void finishHead(bool wait);
    // Reference bases, reads (selected samples, mapping quality) and clips
    // of [b, e), with the trimming steps before assembly.
    void fetchWindow(Locus b, Locus e, std::vector<char>& ref, std::vector<Read*>& reads,
                     std::vector<ReadClip>& clips);
    // The reference bases and reads of fetchWindow; in gVCF mode every
    // read's lazy fields are filled, so the pool may clip them.
    void fetchReads(Locus b, Locus e, std::vector<char>& ref, std::vector<Read*>& reads);
    // The clip steps before assembly or, calling, before genotyping (with
    // the site alleles); ref holds the bases from refBegin on.
    ClipSteps clipSteps(bool calling, const std::vector<char>& ref, Locus refBegin, const VarMap* alleles) const;
    // Given records of [a, b) that pass the filter set the activity of their position.
    void markGivenActivity(Locus a, Locus b);
    // The task's given alleles inside its active region; false when none.
    bool loadGivenAlleles(AssemblyTask& task);

    void callRegion(AssemblyTask& task);
    // One candidate site's ALTs (padded to the site's longest REF), their
    // pads (-1 for breakends) and per allele the haplotypes supporting it
    // (REF: every haplotype without an event at the site).
    struct SiteAlleles {
        std::vector<char> marked;
        std::vector<Allele> alts;
        std::vector<int32_t> pads;
        std::vector<std::vector<int>> supporters;
        bool snpSite = true;
    };
    // Reserves the region's padded ALT texts at once.
    void reserveAlleleTexts(const AssemblyTask& task, const VarMap& varmap);
    void collectSiteAlleles(const std::vector<VarEntry>& entries, int32_t m, const uint8_t* refText, size_t H,
                            SiteAlleles& site);
    // The read x allele matrix of the site (best supporting haplotype per
    // allele; NaN rows for uninformative reads) and the ALT scores; the
    // column count.
    size_t siteAlleleMatrix(Locus p, int32_t m, const std::vector<ReadClip>& clips, size_t H, size_t real, bool gvcf,
                            const SiteAlleles& site);
    // Keeps the max_alt_alleles best-scoring ALTs; the new column count.
    size_t keepBestAlts(SiteAlleles& site, size_t n, size_t A);
    void siteGenotypeLikelihoods(const std::vector<ReadClip>& clips, size_t A);
    // The bases every padded ALT may drop from its end (0 without padding).
    int32_t commonTrim(const SiteAlleles& site, int32_t m, int32_t passing, bool& breakends) const;
    void callSites(AssemblyTask& task, const std::vector<const Haplotype*>& haps, size_t refIndex,
                   const VarMap& varmap, const std::vector<ReadClip>& clips, std::vector<ReadClip>& copies);
    // INFO BNDHAP of a site with breakend ALTs (pads < 0): per kept ALT the
    // aligned part of its chosen haplotype and that haplotype's CIGAR, empty
    // for other ALTs.
    void addBreakendHaplotypes(const std::vector<const Haplotype*>& haps, const std::vector<Allele>& alts,
                               const std::vector<int32_t>& pads, const std::vector<std::vector<int>>& supporters,
                               const double* alleleMatrix, size_t columns, size_t reads);
    // A REF-only record of length 1 with QUAL NaN (emit mode "all").
    void emitReferenceOnly(Locus p, const uint8_t* refText, std::vector<ReadClip>& copies);
    // Reference confidence of the active region: from the task's clips, or
    // in three parts around the trimmed region whose clips are given.
    void activeConfidence(AssemblyTask& task, const std::vector<ReadClip>* callClips);
    void activeConfidencePart(const std::vector<ReadClip>& clips, Locus a, Locus b);
    void copyConfidence(const PositionWork& work, Locus a, Locus b);
    void coverReferenceSites(Locus a, Locus b);
    // Reference blocks from the covered-up-to position to the region's end.
    void finishActiveRegion(AssemblyTask& task, const std::vector<ReadClip>* callClips);
    void recordCallMetrics(size_t haplotypes, size_t clips);
    void writeRealignedReads(const AssemblyTask& task, const std::vector<const Haplotype*>& haps,
                             const std::vector<ReadClip>& clips,
                             const std::vector<std::unique_ptr<RealignedRead>>& realigned);
    void dumpLikelihoods(const std::vector<const Haplotype*>& haps, const std::vector<ReadClip>& clips);
    void flushRecordBuffer();

    Haplotyper& stage_;
    const PositionQualTable* table_;
    WalkSettings walk_;
    ActivityTrack track_;
    PositionWork work_;
    std::vector<GenotypeLikelihoods> gls_;
    std::vector<double> activity_;
    std::vector<int32_t> spread_;
    std::vector<Read*> reads_;
    std::vector<char> pieceRef_;
    DepthTrack depths_;
    Locus shardWindowBegin_ = 0;
    Locus lastRegionBegin_ = 0;
    Locus lastRegionEnd_ = 0;
    bool lastRegionEmpty_ = true;
    std::list<std::unique_ptr<AssemblyTask>> queue_;
    std::unique_ptr<HapBamWriter> bamPart_;
    std::string bamPartPath_;
    AssemblyHistograms histograms_;
    // Region calling, re-used from region to region.
    std::vector<ReadClip> callClips_;
    std::vector<Allele> hapAlleles_;
    std::vector<double> matrix_;           // clips x haplotypes
    std::vector<uint8_t> alleleBuffer_;    // padded ALT texts of the region
    std::vector<double> siteMatrix_;       // reads x alleles of the site
    std::vector<double> siteScores_;       // per ALT, summed over reads
    std::vector<size_t> siteRows_;
    Locus coveredTo_ = 0;
    Locus confBegin_ = 0;
    std::vector<int32_t> confDepth_;
    std::vector<double> confAcc_;
    bool bufferRecords_ = false;
    std::vector<VariantContext> recordBuffer_;
    int64_t failedRealignments_ = 0;
};
