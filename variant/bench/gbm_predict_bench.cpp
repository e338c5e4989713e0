// Boosted-tree prediction per row: our predictor on the LightGBM text of a
// model against XGBoost's own dense prediction on the same trees (the
// booster that trained them, one thread), in batches of 100 and 10,000 rows.
// The model: the tumor/normal defaults (21 leaves) trained for 300
// iterations on 20 simulated features, 2% of the values missing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/gbm/GbmPredictor.h"
#include "algo/vmodel/gbm/GbmTrainer.h"

namespace {

const int kFeatures = 20;
const char* kParams = "objective=binary metric=binary_logloss,binary_error learning_rate=0.05 num_leaves=21 "
                      "feature_fraction=0.9 bagging_freq=5 bagging_fraction=0.8 min_child_weight=10 "
                      "reg_alpha=0.5 reg_lambda=0.07 seed=2019 num_threads=1 ";

struct Data {
    std::vector<double> x;
    std::vector<float> y;
};

Data simulate(int rows, uint64_t seed)
{
    Data d;
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> g;
    for (int r = 0; r < rows; ++r) {
        double s = 0;
        for (int f = 0; f < kFeatures; ++f) {
            const double v = g(rng);
            s += f < 5 ? v : 0.1 * v;
            d.x.push_back(rng() % 50 == 0 ? std::numeric_limits<double>::quiet_NaN() : v);
        }
        d.y.push_back(s + g(rng) > 0 ? 1.0f : 0.0f);
    }
    return d;
}

std::unique_ptr<GbmDataset> dataset(const Data& d)
{
    std::unique_ptr<GbmDataset> ds;
    if (GbmDataset::fromMatrix(d.x.data(), (int32_t)d.y.size(), kFeatures, "", nullptr, ds) != 0 ||
        ds->setField("label", d.y.data(), d.y.size()) != 0)
        abort();
    return ds;
}

struct Model {
    Data train = simulate(20000, 1), rows = simulate(10000, 2);
    std::unique_ptr<GbmDataset> set = dataset(train);
    std::unique_ptr<GbmBooster> booster;
    std::string text;
    std::unique_ptr<GbmPredictor> ours;

    Model()
    {
        if (GbmBooster::create(*set, kParams, booster) != 0)
            abort();
        bool finished = false;
        for (int i = 0; i < 300 && !finished; ++i)
            if (booster->updateOneIter(finished) != 0)
                abort();
        if (booster->saveModelToString(text) != 0)
            abort();
        ours = std::make_unique<GbmPredictor>(text);
    }
};

// Never destroyed: XGBoost's own statics may be gone by the time exit would free it.
Model& model()
{
    static Model& m = *new Model;
    return m;
}

void BM_OurPredictor(benchmark::State& state)
{
    Model& m = model();
    const size_t n = (size_t)state.range(0);
    std::vector<double> out;
    for (auto _ : state) {
        m.ours->predict(m.rows.x.data(), n, kFeatures, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * n));
}
BENCHMARK(BM_OurPredictor)->Arg(100)->Arg(10000);

void BM_XGBoostPredictFromDense(benchmark::State& state)
{
    Model& m = model();
    const size_t n = (size_t)state.range(0);
    std::vector<double> out;
    for (auto _ : state) {
        if (m.booster->nativePredict(m.rows.x.data(), n, kFeatures, out) != 0)
            abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * n));
}
BENCHMARK(BM_XGBoostPredictFromDense)->Arg(100)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
