// The hidden stage "DNAModelTrain" (listing "_DNAModelTrain_"): turns
// germline calls (labelled by INFO LABEL or by benchmark truth VCFs) into
// twelve CSV training matrices, walking the reference shard by shard, and
// trains the four-class SNP and INDEL models from them at the end of the run.
// Without a reference it converts a parameter file into a model file.
//
// Matrix files of a base name B: B.{SNP,INDEL}.{train,valid,test}[.weight],
// in that order ("file order"). A data line is the label, then the selected
// features ("%g"); its weight file holds the training VCF's weight per line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/DNAModelFile.h"
#include "readdata/vcf/VCFHeader.h"

class BoosterRounds;
class PendingOutput;
class VCFCache;

class DNAModelTrain : public Algo {
public:
    class Engine;
    class Result;
    class Trainer;

    using Params = std::map<std::string, std::string>;

    static constexpr int kMatrixFiles = 12;
    // The suffixes of the matrix files, in file order.
    static const char* const kMatrixSuffixes[kMatrixFiles];
    // Metric name to direction (-1: lower is better).
    static const std::map<std::string, double> metricDirections;

    // Parses the options; on the training road reads the feature lists,
    // hyper-parameters and stencil and checks the inputs (one line per
    // problem on standard error, then ": Invalid input files"); on the
    // conversion road writes the model file. Throws InvalidArgument or
    // RuntimeError with the stage name first.
    DNAModelTrain(const AlgoContext& ctx, int argc, char** argv);
    ~DNAModelTrain() override;

    // Accepts traversal and non-traversal runs; in traversal creates the
    // twelve merged matrix files.
    void init() override;
    // Closes the matrices, then (matrix mode 0 or 2) trains, writes the
    // model and (mode 0) removes the matrices.
    void done() override;
    // Appends a shard's part files to the merged files and removes them.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Fills snpHyperParams and indelHyperParams: top-level keys into both,
    // the "SNP" and "INDEL" objects' members over them; values are compact
    // JSON texts. Throws RuntimeError when unreadable or not such a document.
    void loadHyperParams(const std::string& path);
    // Prints each out-of-range value, then throws InvalidArgument.
    void checkHyperParams(const Params& params) const;
    // Trains the SNP, then the INDEL model from the merged matrices and
    // saves the model file; RuntimeError "Model Training: empty data"
    // when neither has rows.
    void trainModels();
    void saveModel();

    // The parameter sets of one model (0 SNP, 1 INDEL) as trainModels
    // builds them: dataset parameters, and booster parameters over them.
    Params datasetParams(int type) const;
    Params boosterParams(int type, const Params& dataset) const;

    std::vector<std::string> trainingVcfs;
    std::vector<std::string> truthVcfs;
    std::vector<float> weights;
    Params snpHyperParams;
    Params indelHyperParams;
    std::string holdout;
    std::string output;
    int32_t matrixMode = 0;
    std::vector<std::unique_ptr<VCFCache>> truthReaders;
    std::vector<VCFHeader> truthHeaders;
    std::vector<std::unique_ptr<VCFCache>> trainingReaders;
    std::vector<VCFHeader> trainingHeaders;
    std::vector<int32_t> dbPresent;
    DNAModelData data;
    GermlineStencil stencil; // feature lists, parameters, version, document
    std::string matrixBase;
    std::string matrixNames[kMatrixFiles];
    // Where the matrices are read by the training: their temporary names,
    // as they are committed only with the run's other outputs.
    std::string matrixFiles[kMatrixFiles];

private:
    void convert(const std::string& paramPath);
    void readFeatureLists(const std::string& paramPath);
    bool checkInputs();
    // Closes the matrices under their temporary names; throws on a failed write.
    void closeMatrices();
    void commitMatrices();

    std::unique_ptr<PendingOutput> pending_[kMatrixFiles];
    FILE* matrices_[kMatrixFiles] = {};
};

// One training run over the six matrix files of one variant type.
class DNAModelTrain::Trainer {
public:
    // files: train data, train weights, valid data, valid weights, test
    // data, test weights. Loads the sets that have weights (validation and
    // test only beside a training set) and makes the booster. Throws
    // RuntimeError "Model Training: ..." naming the failed step.
    Trainer(const Params& params, const Params& dataset, const std::vector<std::string>& files);
    ~Trainer();

    // False when there is no training set; else boosts with early stopping.
    bool train();
    // The booster's LightGBM model text.
    std::string modelString() const;
    // True when the first iteration found no split and the model is the
    // constant trees of the label mean.
    bool isConstant() const;

    // The boosting loop over any booster: at most numTrees iterations,
    // early stopping on the validation metrics when hasValidation and
    // earlyStoppingRound >= 1.
    static void boost(BoosterRounds& booster, const std::vector<std::string>& metrics, int numTrees,
                      int earlyStoppingRound, bool hasValidation);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Appends one float per line of path until the end or the first empty line;
// RuntimeError "Model Training: Error loading weights" when the file cannot
// be opened, and the same followed by the file and line when a line is not a
// whole positive finite number.
void loadTrainingWeights(const std::string& path, std::vector<float>& weights);
