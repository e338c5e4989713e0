// The per-thread worker of TNsnv: three stages over each window (base counts
// with the wiggle values; an initial tumor LOD; pileups with the per-allele
// statistics and failure reasons), writing the shard's parts of every output.
#pragma once

#include "algo/onco/tnsnv/TNsnv.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr int kFailureCount = 12;
// Failure reasons in bit order, and their FILTER descriptions.
extern const char* const kFailureNames[kFailureCount];
extern const char* const kFailureDescriptions[kFailureCount];
// The 51-column line of the call-stats table, with its newline.
std::string callStatsColumns();

// What the call-stats line and the VCF record of one allele need.
struct AlleleCall {
    uint32_t status = 0, failures = 0;
    double tumor_f = 0, init_t_lod = 0, t_lod_fstar = 0, tumorLodMargin = 0, contaminant_lod = 0;
    uint64_t cleanDepth = 0, t_alt_count = 0, t_ref_count = 0, t_alt_sum = 0, t_ref_sum = 0;
    double fpirMedian = -1, fpirMad = -1, rpirMedian = -1, rpirMad = -1;
    uint8_t t_ref_max_mapq = 0, t_alt_max_mapq = 0;
    char alt = 'N';
    double forwardFraction = 0, t_lod_fstar_forward = 0, reverseFraction = 0, t_lod_fstar_reverse = 0;
    double powerPositive = 0, powerNegative = 0;
    uint64_t strandCounts[4] = {};
    uint64_t n_alt_count = 0, n_ref_count = 0, n_alt_sum = 0, n_ref_sum = 0;
    double normal_f = 0, init_n_lod = 0, normalLodMargin = 0;
    int bestNormalGenotype = 0;
};

struct LocusStats {
    uint32_t position = 0;
    int32_t debugLevel = 0;
    char ref = 'N';
    uint64_t tumorCount[4] = {};
    const VcfEvent* dbsnpEvent = nullptr;
    const VcfEvent* ponEvent = nullptr;
    int32_t tumorDeletions = 0, tumorInsertions = 0;
    uint64_t normalDepth = 0, tumorDepth = 0;
    uint64_t tumorKeptAligned = 0, normalKeptAligned = 0, tumorQualityKept = 0, normalQualityKept = 0;
    uint64_t tumorMapq0 = 0, normalMapq0 = 0, tumorFinalDepth = 0, normalFinalDepth = 0;
    uint64_t tumorNoisy = 0, normalNoisy = 0;
    uint64_t tumorQ20 = 0, normalQ20 = 0;
    double fraction[4] = {};
    double initialLod[4] = {};
    uint32_t status[4] = {};
    uint8_t flags = 0;   // 1 dbSNP, 2 COSMIC, 4 panel of normals, 8 covered, 16 touched
};

struct PileupElement {
    uint32_t flags;
    double error;
    Read* read;
    uint8_t base;
    uint8_t quality;
};

class TNsnv::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNsnv& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    // Per-position counts a pair contributes, by the pair rule.
    struct PairColumn {
        uint8_t base[2], quality[2];
        bool has[2], del[2];
    };

    void markEvents(Locus begin, Locus end);
    // [from, to) of the read that the stages may use inside [begin, end).
    bool usableSpan(const Read* r, Locus begin, Locus end, Locus& from, Locus& to) const;
    bool isTumor(const Read* r) const;
    void countBases(const std::vector<Read*>& reads);
    void countPairBases(const std::vector<std::pair<Read*, Read*>>& pairs);
    // Fills columns_ for the pair over [lo, hi); false when it misses the window.
    bool layPair(Read* first, Read* second, Locus& lo, Locus& hi);
    // Which mate's base counts at column c (0 or 1), or -1.
    int pairChoice(const PairColumn& c, uint8_t ref, bool preferNonRef) const;
    void countBase(LocusStats& s, bool tumor, uint8_t base, uint8_t q, uint8_t mapq);
    void selectCandidates();
    void writeWiggle(const LocusStats& s);
    void initialTumorLod(const std::vector<Read*>& reads);
    void initialTumorLodPairs(const std::vector<std::pair<Read*, Read*>>& pairs);
    void addLodTerm(LocusStats& s, uint8_t base, uint8_t q);
    void filterCandidates();
    void buildPileups(const std::vector<Read*>& reads);
    bool isNoisyRead(Read* r);
    void markIndelProximity(const Read* r);
    void callLocus(size_t k);
    void resolveMates(std::vector<PileupElement>& pile, uint8_t ref, bool keepNonRef);
    double tumorLod(const std::vector<PileupElement>& pile, uint32_t mask, int r, int a, double f) const;
    void evaluateAllele(LocusStats& s, int r, int a, AlleleCall& call, const std::vector<PileupElement>& tumor,
                        const std::vector<PileupElement>& normal, uint64_t totalReads, uint64_t mapq0Reads);
    // Steps of evaluateAllele; those answering false have set the status
    // that ends the allele's evaluation.
    bool screenAllele(LocusStats& s, int r, int a, AlleleCall& call, const std::vector<PileupElement>& tumor,
                      double& fraction) const;
    void contaminantLod(const LocusStats& s, int r, int a, AlleleCall& call, const std::vector<PileupElement>& tumor,
                        double fraction) const;
    void normalGenotype(const LocusStats& s, int r, int a, AlleleCall& call,
                        const std::vector<PileupElement>& normal) const;
    bool cleanTumorCounts(LocusStats& s, int r, int a, AlleleCall& call, const std::vector<PileupElement>& tumor) const;
    // The alternate reads' distances from both read ends; false for a side
    // without one.
    void readOffsets(const LocusStats& s, int r, int a, AlleleCall& call, const std::vector<PileupElement>& tumor,
                     bool& forwardSeen, bool& reverseSeen) const;
    uint32_t failureBits(const LocusStats& s, const AlleleCall& call, uint64_t totalReads, uint64_t mapq0Reads,
                         bool forwardSeen, bool reverseSeen) const;
    void writeCall(const LocusStats& s, const AlleleCall& call, uint64_t totalReads, uint64_t mapq0Reads);
    std::string callStatsLine(const LocusStats& s, const AlleleCall& call, uint64_t totalReads,
                              uint64_t mapq0Reads, bool covered, const double powers[5]) const;
    char refAt(int64_t position) const;
    void printPileup(const std::vector<PileupElement>& pile, uint32_t mask, const std::string& title) const;

    TNsnv& stage_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
    std::string parts_[OUTPUT_COUNT];
    FILE* files_[OUTPUT_COUNT] = {};
    std::unique_ptr<VCFWriter> part_;
    WiggleState wiggle_;
    Locus begin_ = 0, end_ = 0, windowEnd_ = 0;
    Locus refStart_ = 0;
    std::vector<char> ref_;
    std::vector<const VcfEvent*> dbsnpEvents_, cosmicEvents_, ponEvents_;
    std::vector<LocusStats> stats_;
    std::vector<uint32_t> state_;
    std::vector<uint32_t> prefix2_, prefix3_;
    std::vector<uint32_t> candidates2_, candidates3_;
    std::vector<std::vector<PileupElement>> tumorPiles_, normalPiles_;
    std::vector<Read*> reads_, singles_;
    std::vector<std::pair<Read*, Read*>> pairs_;
    std::vector<PairColumn> columns_;
    std::vector<uint8_t> proximity_;   // per read offset: 0, 1 deletion, 2 insertion
    int32_t globalLevel_ = 0;
    VariantContext record_;
    std::vector<std::string> sampleNames_;
};
