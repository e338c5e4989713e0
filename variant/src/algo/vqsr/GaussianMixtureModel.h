// A mixture of K BayesianMultivariateGaussian components over the sites'
// annotation vectors: random initialisation refined by k-means, variational
// Bayes EM until the weights settle, one plain-EM update for the final means
// and covariances; then scoring (log10 density, or the VQSLOD against a good
// model's score) with missing annotations marginalised by random imputation.
//
// Every pass over the data cuts it into chunks of `partsize` data, the unit
// of the results: sums are taken per chunk and reduced in chunk order, and a
// chunk that draws random numbers has its own generator seeded from its
// index. The pool tasks are finer, so that threads have work below a few
// chunks: a chunk's sums run as one task per component (each sum in the same
// order as over the whole chunk), per-datum work runs in slices of a chunk,
// and a slice that draws starts from the chunk generator's state at its
// first datum. So results depend on partsize, never on the threads.
//
// Failures: std::domain_error ("Singular matrix", "Failed matrix inverse")
// from a component leaves fit or evaluateData; a NaN score makes the model
// invalid (isValid false) and stops the evaluation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "algo/vqsr/MixtureLanes.h"
#include "algo/vqsr/MultivariateGaussian.h"
#include "algo/vqsr/VarCalParam.h"

class Datum;
class thread_coop;

namespace JavaUtil {
class Random;
}

class GaussianMixtureModel {
public:
    // Components with hp_a = prior_counts, hp_b = shrinkage, hp_lambda =
    // dirichlet; weights log10(1/K); prior mean 0 and prior scatter I/200.
    // random is the owner's generator, not owned.
    GaussianMixtureModel(int numGaussians, int numAnnotations, const VarCalParam& param, JavaUtil::Random* random);
    virtual ~GaussianMixtureModel();
    GaussianMixtureModel(const GaussianMixtureModel&) = delete;
    GaussianMixtureModel& operator=(const GaussianMixtureModel&) = delete;

    // Trains on the data (max_iter must be at least 1).
    void fit(std::vector<Datum*>& data);
    void initRandomModel(std::vector<Datum*>& data, int kmeansIterations);
    void kmeansAssign(std::vector<Datum*>& data);
    void kmeansUpdate(std::vector<Datum*>& data);
    void EStep(std::vector<Datum*>& data);
    void MStep(std::vector<Datum*>& data);
    // New log10 weights from the components' probSum; the summed absolute change.
    double updateMixtureWeights();
    // The plain-EM finish: responsibility-weighted means and covariances,
    // regularised, and new weights.
    void evaluateModelParam(std::vector<Datum*>& data);

    // Scores every datum into lod: its log10 density, or (contrastive) its
    // previous lod plus prior minus this model's score.
    // A contrastive score is never infinite: see evaluateDatumMarginalized.
    // A NaN score makes the model invalid and ends the evaluation there: the
    // data after it keep their lod.
    void evaluateData(std::vector<Datum*>& data, bool contrastive);
    double evaluateDatum(Datum& d, JavaUtil::Random& random, bool finiteMean = false) const;
    // log10 of the mean density over imputed draws of the missing
    // annotations (left holding the last draws); NaN without any draw. Far
    // from the model the mean density underflows to 0 and this is -inf; with
    // finiteMean it is then taken in log space and stays finite.
    double evaluateDatumMarginalized(Datum& d, JavaUtil::Random& random, bool finiteMean = false) const;
    // The mixture's density of one annotation alone (NaN when missing); the
    // diagonal element of sigma serves as the standard deviation.
    double evaluateDatumInOneDimension(const Datum& d, int annotation) const;

    // The components from the largest weight down.
    void dump(FILE* out) const;

    // Scores of a chunk [first, end) of data: its responsibilities.
    void EStep_compute(std::vector<Datum*>& data, size_t first, size_t end);

    // The number of chunks of n data, and runs fn(chunk, first, end) for each
    // on the pool (in order inline without one); the first failure in chunk
    // order leaves once every chunk has ended.
    size_t chunkCount(size_t n) const;
    void forChunks(size_t n, const std::function<void(size_t c, size_t first, size_t end)>& fn) const;
    // Runs fn(chunk, component, first, end) for every chunk and component,
    // as forChunks does.
    void forChunkComponents(size_t n,
                            const std::function<void(size_t c, size_t k, size_t first, size_t end)>& fn) const;
    // Runs fn(first, end) over slices of [0, n), none crossing a chunk's
    // end, as forChunks does: for work on each datum alone.
    void forSlices(size_t n, const std::function<void(size_t first, size_t end)>& fn) const;

    int numGaussians;
    VarCalParam param;
    std::vector<double> empiricalMu;
    std::vector<double> empiricalSigma;
    std::vector<BayesianMultivariateGaussian*> gaussians; // owned
    std::vector<double> mixtureWeightsLog10;
    std::vector<std::vector<double>> responsibilities;
    bool isModelReadyForEvaluation = false;
    // The evaluated model in lanes, packed when evaluation starts.
    MixtureLanes lanes;
    // The components' variational densities, packed for each E-step.
    MixtureLanes stepLanes;
    std::atomic<bool> isValid{true};
    JavaUtil::Random* random;
    thread_coop* pool = nullptr;

private:
    void mStepCore(std::vector<Datum*>& data, const std::vector<double>& m0, const std::vector<double>& W,
                   bool plainEM, double beta0, double alpha0, double nu0);
    // v[k] = log10 weight + log10 density of component k.
    void weightedScores(const Datum& d, std::vector<double>& v) const;
    // The k-means steps over the data's packed annotations.
    void kmeansAssign(std::vector<Datum*>& data, const std::vector<double>& rows);
    void kmeansUpdate(std::vector<Datum*>& data, const std::vector<double>& rows);
    // The data's annotations as rows of one array: the sums per component
    // read every datum once per component, far faster from here than
    // through the data's pointers.
    std::vector<double> packed(const std::vector<Datum*>& data) const;
    // The [first, end) bounds of the slices of n data, each inside a chunk,
    // in data order.
    std::vector<std::pair<size_t, size_t>> slices(size_t n) const;
    // The new lod of d as evaluateData gives it (false, with d.lod left, when
    // the score is NaN).
    bool scoreDatum(Datum& d, JavaUtil::Random& g, bool contrastive, double& lod) const;
};

// Each datum's culprit: the present annotation where the good model's
// one-dimensional score exceeds the bad model's the least (lowest index on
// ties); -1 when there is none. Chunked with the good model's settings.
void findCulprit(std::vector<Datum*>& data, GaussianMixtureModel* good, GaussianMixtureModel* bad);
