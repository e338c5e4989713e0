// Growing 100 trees on 200,000 rows x 20 features one tree per pool task (as
// the tumor/normal training does) at 1, 4 and 8 threads, with and without
// surrogate splits, beside OpenCV's RTrees growing 100 trees without
// surrogates on one thread (targets: our one-thread time at most 1.5x
// OpenCV's, at least 4x faster at 8 threads); predictions per second of the
// 100-tree forest.
#include <benchmark/benchmark.h>

#include <cmath>
#include <future>
#include <random>
#include <vector>

#include "algo/vmodel/RandomForest.h"
#include "base/thread_coop.h"

#ifdef VARIANT_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>
#endif

namespace {

constexpr size_t kRows = 200000, kFeatures = 20;
constexpr int kTrees = 100;

// Two overlapping classes; 2% of the values missing.
struct Data {
    Data()
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0, 1);
        std::uniform_real_distribution<float> u(0, 1);
        for (size_t r = 0; r < kRows; ++r) {
            const int label = u(rng) < 0.3f;
            y.push_back((float)label);
            for (size_t v = 0; v < kFeatures; ++v) {
                const bool missing = u(rng) < 0.02f;
                x.push_back(missing ? NAN : noise(rng) + (v < 8 ? 0.4f * (float)label * (float)(v + 1) / 8 : 0.f));
                m.push_back(missing);
            }
        }
    }
    std::vector<float> x, y;
    std::vector<uint8_t> m;
};

const Data& data()
{
    static const Data d;
    return d;
}

RandomForest::Params oneTree(bool surrogates)
{
    RandomForest::Params p;
    p.use_surrogates = surrogates;
    p.ntrees = 1;
    return p;
}

// kTrees one-tree forests, one pool task each, seeds from one generator.
std::vector<RandomForest> growTrees(int threads, bool surrogates)
{
    const Data& d = data();
    const RandomForest::TrainingSet set(d.x.data(), d.y.data(), d.m.data(), kRows, kFeatures);
    std::vector<RandomForest> trees(kTrees);
    CvRng seeds(2046);
    std::vector<uint32_t> seed(kTrees);
    for (uint32_t& s : seed)
        s = seeds.next();
    const RandomForest::Params p = oneTree(surrogates);
    ScopedPool pool(threads);
    std::vector<std::future<void>> futures;
    for (int k = 0; k < kTrees; ++k)
        futures.push_back(pool.pool.submit([&, k] { trees[(size_t)k].train(set, p, seed[(size_t)k]); }));
    waitFutures(&pool.pool, futures);
    return trees;
}

void BM_GrowTrees(benchmark::State& state)
{
    data();
    for (auto _ : state)
        benchmark::DoNotOptimize(growTrees((int)state.range(0), state.range(1) != 0));
    state.counters["trees"] = kTrees;
}
BENCHMARK(BM_GrowTrees)
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "surrogates"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_PredictProb(benchmark::State& state)
{
    const Data& d = data();
    static const std::string text = [] {
        std::vector<std::string> texts;
        for (const RandomForest& t : growTrees(8, true))
            texts.push_back(t.write("my_model"));
        return mergeForestTexts(texts, "my_model");
    }();
    RandomForest forest;
    forest.read(text, "my_model");
    std::vector<uint8_t> none(kFeatures, 0);
    size_t r = 0;
    float sum = 0;
    for (auto _ : state) {
        sum += forest.predictProb(&d.x[r * kFeatures], none.data());
        r = (r + 1) % kRows;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_PredictProb);

#ifdef VARIANT_BENCH_OPENCV
void BM_OpenCVRTrees(benchmark::State& state)
{
    const Data& d = data();
    cv::setNumThreads(1);
    // OpenCV reads missing values from a separate mask only in its own data
    // format; NaN becomes 0 here, which changes nothing of the cost.
    cv::Mat samples((int)kRows, (int)kFeatures, CV_32F), responses((int)kRows, 1, CV_32S);
    for (size_t r = 0; r < kRows; ++r) {
        for (size_t v = 0; v < kFeatures; ++v) {
            const float x = d.x[r * kFeatures + v];
            samples.at<float>((int)r, (int)v) = std::isnan(x) ? 0.f : x;
        }
        responses.at<int>((int)r, 0) = (int)d.y[r];
    }
    cv::Mat varType((int)kFeatures + 1, 1, CV_8U, cv::Scalar(cv::ml::VAR_ORDERED));
    varType.at<uchar>((int)kFeatures, 0) = cv::ml::VAR_CATEGORICAL;
    for (auto _ : state) {
        cv::Ptr<cv::ml::RTrees> rt = cv::ml::RTrees::create();
        rt->setMaxDepth(15);
        rt->setMinSampleCount(5);
        rt->setUseSurrogates(false);
        rt->setActiveVarCount((int)std::ceil(std::sqrt((double)kFeatures)));
        rt->setCalculateVarImportance(true);
        rt->setTermCriteria(cv::TermCriteria(cv::TermCriteria::MAX_ITER, kTrees, 0));
        rt->train(cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, responses, cv::noArray(), cv::noArray(),
                                            cv::noArray(), varType));
        benchmark::DoNotOptimize(rt);
    }
    state.counters["trees"] = kTrees;
}
BENCHMARK(BM_OpenCVRTrees)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
