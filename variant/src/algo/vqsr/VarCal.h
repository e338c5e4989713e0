// The stage "VarCal": learns from one call set, its INFO annotations and
// known/training/truth/bad resource VCFs a Gaussian mixture of good sites and
// one of bad sites, scores every site with a VQSLOD and a culprit annotation,
// and writes the recal VCF (the positional output, with its index), the
// tranches file and optionally the plot data.
//
// Engines only collect and mark sites per shard; merge appends them in
// genome order and done runs the whole training on the main thread, using
// the run's pool for the mixtures' chunked passes. The three outputs are
// written under temporary names and renamed into place together at the end,
// so a failed training leaves none behind.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/vqsr/VarCalParam.h"
#include "algo/vqsr/VariantDatum.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/vcf/VCFCache.h"

class GaussianMixtureModel;
class OptionTable;
class VCFHeader;
class VCFWriter;

namespace JavaUtil {
class Random;
}

class VarCal : public Algo {
public:
    class Engine;
    class Result;
    using Param = VarCalParam;

    // One training resource: its VCF and what its sites mark.
    struct Resource {
        std::unique_ptr<VCFCache> cache;
        bool known = false;
        bool training = false;
        bool bad = false;
        bool truth = false;
        bool consensus = false;
        double prior = 0.0;   // phred
        std::string name;
    };

    // Parses and checks the options, seeds the generator. Throws
    // InvalidArgument with the stage name first (or through formatError).
    VarCal(const AlgoContext& ctx, int argc, char** argv);
    ~VarCal() override;

    // Opens the aggregate, resource and input VCFs (RuntimeError on a
    // resource parameter text that does not parse).
    void init() override;
    // Prepares the annotations, trains, scores and writes the outputs.
    // Throws RuntimeError (no training data, constant annotation, failed
    // writes, "VarCal failed" when a model becomes invalid) or
    // std::domain_error "Singular matrix".
    void done() override;
    // Appends a shard's sites to data.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Fills resource from its parameter text ("name,key=value,...") and
    // opens its VCF. RuntimeError "Failed to parse training data source" or
    // "Invalid <key> value".
    static void parseResource(Resource& resource, const std::string& path, const std::string& text);
    // Fills a site from one record; false when the record is skipped by its
    // FILTER. Missing or unparsable annotation values are NaN.
    static bool extractDatum(const VCFCache::Event& event, VariantDatum& site, const std::vector<std::string>& names,
                             const std::map<std::string, uint32_t>& contigIndex,
                             const std::set<std::string>& ignoredFilters, int debug);
    // The MQ logit transform and the jitter of near-zero values (draws from random).
    void transformAnnotations();
    // Sets every site's missing flags from its NaN values.
    void markMissing();
    // Normalises to the training sites' means and deviations (imputing
    // missing values), marks outliers and reorders the annotations by how
    // far the training sites sit from the others. Throws RuntimeError when an
    // annotation has no training value or is constant over them.
    void normalizeData(JavaUtil::Random& random);
    // Normalised values back to the VCF's units, in place.
    void denormalize(const std::vector<Datum*>& sites) const;
    void recalibrate();
    // The recal VCF header's five INFO definitions.
    static void addRecalHeaderInfo(VCFHeader& header);

    int varType = 1;   // 1 SNP, 2 INDEL, 3 BOTH
    std::string varTypeName = "SNP";
    bool all_poly = false;
    double target_titv = 2.15;
    int plot_sample_size = 1000;
    int plot_simu_steps = 60;
    std::vector<std::string> annotationNames;
    std::string outputPath;
    std::string plotPath;
    std::string vcfPath;
    std::vector<double> trancheLevels;
    std::string tranchesPath;
    std::set<std::string> ignoredFilters;
    std::vector<std::string> aggregatePaths;
    std::vector<std::pair<std::string, std::string>> resourceSpecs;
    std::vector<VariantDatum> data;
    std::vector<double> means;
    std::vector<double> sigmas;
    Param param;
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> contigIndex;
    std::unique_ptr<JavaUtil::Random> random;
    int64_t seed = 47382911;
    std::vector<std::unique_ptr<VCFCache>> aggregateCaches;
    std::vector<std::unique_ptr<Resource>> resources;
    std::unique_ptr<VCFCache> inputCache;
    std::string commandLine;
    // The input and resource VCFs to test against the reference.
    std::vector<std::pair<std::string, bool>> contigChecks_;

private:
    void declareOptions(OptionTable& options, std::optional<std::string>& pendingResource, bool& gaussiansGiven);
    void parseOptions(OptionTable& options, int argc, char** argv);
    void writeRecalFile(const std::vector<Datum*>& sites);
    void createTranches(const std::vector<Datum*>& sites);
    void writePlotData(const std::vector<Datum*>& sample, GaussianMixtureModel& good, GaussianMixtureModel& bad);
    // Flushes the three outputs, then renames them into place.
    void commitOutputs();
    // Why the models could not score the sites: the annotation, record and
    // value of the one farthest from the training values when its distance
    // overflows, as any such site's does.
    std::string failedScoringText(const std::vector<Datum*>& sites) const;

    std::unique_ptr<VCFWriter> recalWriter_;
    TextFileWriter tranchesFile_;
    TextFileWriter plotFile_;
};

// One per walker thread: its own copies of the stage's VCF readers; collects
// and marks the sites of each shard.
class VarCal::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, VarCal& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    // Turns the priors into log10 odds and hands the shard's sites over.
    Algo::Result* done() override;

    // Appends the sites of one step: the records of events starting in
    // [begin, end) whose allele class the stage trains on.
    void collectData(Locus begin, Locus end, const std::vector<const VCFCache::Event*>& events,
                     std::vector<VariantDatum>& sites, bool aggregate);
    // Marks the sites at the starts of each resource's records of the step.
    void markSites(Locus begin, Locus end);

    std::vector<std::unique_ptr<VCFCache>> aggregateCaches;
    std::vector<std::unique_ptr<Resource>> resources;
    std::unique_ptr<VCFCache> inputCache;
    std::vector<const VCFCache::Event*> events;
    std::vector<VariantDatum> data;

private:
    const VarCal& stage_;
    std::map<uint32_t, std::vector<uint32_t>> byPosition_; // pos -> indices into data
    size_t indexed_ = 0;                                   // sites already in byPosition_
};
