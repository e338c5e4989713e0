// ContaminationAssessment: the percentage of foreign DNA in the reads of the
// run, of each sample or of each read group, from the bases seen at known
// polymorphic sites where the sample is homozygous for the rare allele.
// Engines keep each site's counted bases in their shard's result; merge puts
// the sites on disk, done sums their likelihoods over a grid of contamination
// fractions per category and writes the most likely fraction with its 95 %
// interval. An optional base report lists the
// base counts per site.
#pragma once

#include "algo/Algo.h"
#include "algo/onco/contamination/ContaminationAssessmentCore.h"
#include "algo/onco/contamination/ContaminationAssessmentSpill.h"
#include "readdata/io/TextFileWriter.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class OptionTable;
class Read;
class VCFCache;

class ContaminationAssessment : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options; throws InvalidArgument.
    ContaminationAssessment(const AlgoContext& ctx, int argc, char** argv);
    ~ContaminationAssessment() override;

    // Opens the VCF readers and the base report with its header.
    void init() override;
    // Writes the result table. Throws ExitStatus (1 to 4), with the reason,
    // after its WARN line when the run has no population site, no
    // homozygous site, no covered site, or no category with a line.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    enum Type { SAMPLE = 0, READGROUP = 1, META = 2 };

private:
    friend class Engine;

    void declareOptions(OptionTable& options);

    // The category of a read, or -1 for none.
    int categoryOf(const Read* read) const;

    std::string populationVcfPath_, genotypeVcfPath_, outputPath_, baseReportPath_;
    std::unique_ptr<VCFCache> populationVcf_, genotypeVcf_;
    TextFileWriter outputFile_, baseReportFile_;
    std::unique_ptr<Result> accumulated_;
    // A merged site: where it is in spill_, and its p to sort by.
    struct SiteRef {
        double p;
        uint64_t offset;
    };
    SiteSpill spill_;
    std::vector<std::vector<SiteRef>> sites_;   // per category, in merge order
    std::vector<uint64_t> categoryBases_;       // counted bases per category
    int debugLevel_ = 0;
    int type_ = META;
    int minBaseQual_ = 20, minMapQual_ = 20;
    double trimFrac_ = 0.01, trimThresh_ = 0.95, precision_ = 0.1;
    int minBaseCount_ = 500;
    std::string population_ = "CEU";
    int trimInterval_ = 0, minDepth_ = 0, minGenotypeDepth_ = 50;
    double minGenotypeRatio_ = 0.8, minUgLikelihood_ = 5.0;
    uint32_t readFlagMask_ = 0x320704, fixedFlagBits_ = 0x320204;
    std::vector<std::string> categories_;
    size_t gridSize_ = 0;
};

class ContaminationAssessment::Result : public Algo::Result {
public:
    ~Result() override;

    std::string baseReportPart;   // removed with the result
    uint64_t populationSites = 0, homozygousSites = 0, coveredSites = 0;
    std::vector<std::vector<std::unique_ptr<ContaminationData>>> perCategory;
};

class ContaminationAssessment::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ContaminationAssessment& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    // One base of one read at one event.
    struct PileupBase {
        const Read* read;
        uint8_t code;      // 0..3 for A, C, G, T; 4 otherwise
        uint8_t quality;
        uint32_t flags;    // bit 0 passes both quality thresholds; bit 1 counted
    };

    void readSites(Locus begin, Locus end);
    void buildPileups(Locus begin, Locus end, const std::vector<Read*>& reads);
    void evaluate(uint32_t event);
    void dumpPileup(const std::vector<PileupBase>& pileup, bool countedOnly) const;
    void writeReportLine(const std::string& line);

    ContaminationAssessment& stage_;
    std::unique_ptr<VCFCache> populationVcf_, genotypeVcf_;
    FILE* part_ = nullptr;
    std::string partPath_;
    std::unique_ptr<Result> result_;
    Locus stepBegin_ = 0;
    std::vector<char> ref_;
    std::vector<uint8_t> flags_;          // bit 0 population site, bit 1 homozygous site
    std::vector<SiteAlleles> alleles_;
    SparseEvents events_;
    std::vector<std::vector<PileupBase>> pileups_;
    std::vector<Read*> reads_;
    std::vector<CountedBase> counted_;
    SiteScorer scorer_;
    std::string line_;
};
