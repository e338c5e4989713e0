// Candidate-model training and scoring of LongReadSV, for longreadsv_train.sh
// (whole steps timed, so modes instead of cases):
//   --adapter ROWS ITERATIONS THREADS: seconds per boosting iteration of our
//     trainer's booster (the stage's parameters, every iteration evaluated on
//     the validation set as early stopping does) on ROWS synthetic rows of ten
//     features;
//   --direct ROWS ITERATIONS THREADS: the same boosting written directly
//     against XGBoost's C API with the mapped parameters;
//   --predict ROWS: rows per second of CandidateModel::predict with a model
//     of 100 trees;
//   --write-tables DIR ROWS: DIR/ref.fa(.fai), DIR/cand.txt (ROWS junction
//     candidates), DIR/truth.vcf and DIR/conf.bed for a stage-99 run;
//   --plain-model PATH: a model file without booster (every candidate
//     passes), for longreadsv_call_vs_sniffles.sh.
#include <xgboost/c_api.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/longread/CandidateModel.h"
#include "algo/vmodel/gbm/BoostingLoop.h"
#include "algo/vmodel/gbm/GbmTrainer.h"

namespace {

// The matrices are row-major with this width, and runPredict reads columns 0 to 9 by number, so a
// change here must reach both places.
const int kCols = 10;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Rows of ten features whose first four follow a 30 % positive label with
// overlapping noise.
void syntheticMatrix(size_t rows, unsigned seed, std::vector<double>& x, std::vector<float>& y)
{
    // The generator is seeded by the caller, so equal rows and seed give the same matrix.
    // runAdapter and runDirect both use seeds 1 and 2 and therefore boost on the same data.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    std::uniform_real_distribution<double> u(0, 1);
    x.resize(rows * kCols);
    y.resize(rows);
    for (size_t i = 0; i < rows; ++i) {
        const bool pos = u(rng) < 0.3;
        double* r = &x[i * kCols];
        // Column 0 is 0 or 1 with equal chance whatever the label; kDatasetParams declares it
        // categorical.
        r[0] = u(rng) < 0.5;
        // The exponential keeps this value positive and skewed: the median is 1200 for positives
        // and 500 for the rest, and one standard deviation up multiplies it by about 1.49, giving
        // 1790 or 746.
        r[1] = (pos ? 1200 : 500) * std::exp(0.4 * noise(rng));
        r[2] = (pos ? 10 : 4) + 2.5 * noise(rng);
        r[3] = (pos ? 30 : 18) + 6 * noise(rng);
        // The other columns centre on 5 or 9 with a spread of 8, so many draws fall below zero and
        // are folded back to positive values.
        for (int c = 4; c < kCols; ++c)
            r[c] = std::fabs((pos ? 5 : 9) + 8 * noise(rng));
        y[i] = pos ? 1.0f : 0.0f;
    }
}

// The trailing space matters: callers append "num_threads=N" directly, and without it the last
// value would run into that name.
const char kBoosterParams[] =
    "objective=binary boosting=gbdt metric=binary_logloss,binary_error learning_rate=0.05 num_leaves=21 "
    "feature_fraction=0.6 bagging_freq=5 bagging_fraction=0.8 min_data_in_leaf=20 max_depth=-1 min_child_weight=10 "
    "min_split_gain=0 reg_alpha=0.5 reg_lambda=0.07 seed=2019 verbosity=-1 scale_pos_weight=10 ";
const char kDatasetParams[] = "header=false label_column=0 verbosity=-1 two_round=true categorical_feature=0 ";

int runAdapter(size_t rows, int iterations, int threads)
{
    std::vector<double> xt, xv;
    std::vector<float> yt, yv;
    syntheticMatrix(rows, 1, xt, yt);
    syntheticMatrix(rows / 4, 2, xv, yv);
    // Locals are destroyed in reverse order, so the booster goes before the two datasets it was
    // built on.
    std::unique_ptr<GbmDataset> train, valid;
    std::unique_ptr<GbmBooster> booster;
    const std::string params = std::string(kBoosterParams) + "num_threads=" + std::to_string(threads);
    // The chain stops at the first call that returns nonzero, so its order is also the order of
    // setup: the training set must exist before the validation set is made against it, and both
    // before the booster takes them.
    if (GbmDataset::fromMatrix(xt.data(), (int32_t)yt.size(), kCols, kDatasetParams, nullptr, train) != 0 ||
        train->setField("label", yt.data(), yt.size()) != 0 ||
        GbmDataset::fromMatrix(xv.data(), (int32_t)yv.size(), kCols, kDatasetParams, train.get(), valid) != 0 ||
        valid->setField("label", yv.data(), yv.size()) != 0 || GbmBooster::create(*train, params, booster) != 0 ||
        booster->addValidData(*valid) != 0) {
        std::fprintf(stderr, "adapter: %s\n", lastGbmError().c_str());
        return 1;
    }
    std::vector<std::string> names;
    // The metric names are read only after the validation data has been added, and the stopper is
    // reset with them before training starts.
    if (booster->getEvalNames(names) != 0)
        return 1;
    EarlyStopping stopper({{"binary_logloss", -1}, {"binary_error", -1}});
    stopper.reset(names);
    BoostingSettings settings;
    settings.num_trees = iterations;
    settings.early_stopping_round = iterations + 1;   // evaluated every iteration, never reached
    const auto start = std::chrono::steady_clock::now();
    stopper.train(*booster, settings);
    // The time is divided by the requested iterations, while the booster's own count is printed
    // beside it; if the two differ, the seconds per iteration are not those of the rounds really
    // run.
    std::printf("adapter seconds_per_iteration %.4f iterations %d\n", seconds(start) / iterations,
                booster->numIterations());
    return 0;
}

// The do-while makes the macro one statement, so it can be the body of a loop without braces. On
// failure it prints the call's text with XGBoost's message and returns 1 from the enclosing
// function, which must therefore return int.
#define XGB(call)                                                                                                      \
    do {                                                                                                               \
        if ((call) != 0) {                                                                                             \
            std::fprintf(stderr, "%s: %s\n", #call, XGBGetLastError());                                               \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int runDirect(size_t rows, int iterations, int threads)
{
    std::vector<double> xt, xv;
    std::vector<float> yt, yv;
    syntheticMatrix(rows, 1, xt, yt);
    syntheticMatrix(rows / 4, 2, xv, yv);
    // XGBoost's matrix call takes floats, so the doubles are narrowed here, before the clock
    // starts.
    const std::vector<float> ft(xt.begin(), xt.end()), fv(xv.begin(), xv.end());
    DMatrixHandle train = nullptr, valid = nullptr;
    // The generated values are all finite, so marking NaN as missing leaves every cell present.
    const float missing = std::numeric_limits<float>::quiet_NaN();
    XGB(XGDMatrixCreateFromMat(ft.data(), yt.size(), kCols, missing, &train));
    XGB(XGDMatrixSetFloatInfo(train, "label", yt.data(), yt.size()));
    XGB(XGDMatrixCreateFromMat(fv.data(), yv.size(), kCols, missing, &valid));
    XGB(XGDMatrixSetFloatInfo(valid, "label", yv.data(), yv.size()));
    DMatrixHandle sets[2] = {train, valid};
    BoosterHandle booster = nullptr;
    XGB(XGBoosterCreate(sets, 2, &booster));
    // These mirror kBoosterParams under XGBoost's names, such as num_leaves as max_leaves,
    // learning_rate as eta, and a max_depth of -1 (no limit) as 0. Change both lists together, or
    // the two modes no longer time the same boosting. It is an array of pairs because eval_metric
    // occurs twice, and XGBoost adds each one to its list.
    const std::pair<const char*, std::string> params[] = {
        {"objective", "binary:logistic"}, {"tree_method", "hist"},   {"grow_policy", "lossguide"},
        {"max_leaves", "21"},             {"max_depth", "0"},        {"eta", "0.05"},
        {"colsample_bytree", "0.6"},      {"gamma", "0"},            {"alpha", "0.5"},
        {"lambda", "0.07"},               {"min_child_weight", "10"}, {"scale_pos_weight", "10"},
        {"seed", "2019"},                 {"subsample", "0.8"},      {"nthread", std::to_string(threads)},
        {"verbosity", "0"},               {"eval_metric", "logloss"}, {"eval_metric", "error"}};
    for (const auto& [k, v] : params)
        XGB(XGBoosterSetParam(booster, k, v.c_str()));
    const char* names[2] = {"train", "valid"};
    // The hist method bins the training matrix on the first update, so that cost is inside the
    // timed span and weighs less the more iterations are asked for.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        XGB(XGBoosterUpdateOneIter(booster, i, train));
        const char* eval = nullptr;
        // Passing the second element of both arrays with a count of 1 evaluates the validation set
        // alone. The returned text belongs to XGBoost and is not freed here.
        XGB(XGBoosterEvalOneIter(booster, i, &sets[1], &names[1], 1, &eval));
    }
    std::printf("direct seconds_per_iteration %.4f\n", seconds(start) / iterations);
    XGBoosterFree(booster);
    XGDMatrixFree(train);
    XGDMatrixFree(valid);
    return 0;
}

// The model is always trained on 100,000 rows with seed 1, whatever ROWS is, so its size does not
// change with the number of rows scored; those come from seed 3.
int runPredict(size_t rows)
{
    std::vector<double> xt;
    std::vector<float> yt;
    syntheticMatrix(100000, 1, xt, yt);
    std::unique_ptr<GbmDataset> train;
    std::unique_ptr<GbmBooster> booster;
    if (GbmDataset::fromMatrix(xt.data(), (int32_t)yt.size(), kCols, kDatasetParams, nullptr, train) != 0 ||
        train->setField("label", yt.data(), yt.size()) != 0 ||
        GbmBooster::create(*train, std::string(kBoosterParams) + "num_threads=4", booster) != 0)
        return 1;
    // An error or a finished flag ends the loop early, and the model then keeps the trees built so
    // far, which can be fewer than 100.
    for (int i = 0; i < 100; ++i) {
        bool finished = false;
        if (booster->updateOneIter(finished) != 0 || finished)
            break;
    }
    // The trained booster reaches the candidate model as text, the form setBooster takes.
    std::string text;
    if (booster->saveModelToString(text) != 0)
        return 1;
    CandidateModel model;
    model.setBooster(text);
    std::vector<double> x;
    std::vector<float> y;
    syntheticMatrix(rows, 3, x, y);
    std::deque<CandidateModel::CandidateData> data(rows);
    for (size_t i = 0; i < rows; ++i) {
        const double* r = &x[i * kCols];
        CandidateModel::CandidateData& d = data[i];
        // The casts cut toward zero, so a length of 1234.9 becomes 1234, while the variances below
        // are assigned without a cast.
        d.type = (int32_t)r[0];
        d.len = (int32_t)r[1];
        d.cnt = (int32_t)r[2];
        d.dp = (int32_t)r[3];
        d.var_pos0 = r[4];
        d.var_pos1 = r[5];
        d.var_svlen = r[6];
        d.var_pos0_r = r[7];
        d.var_pos1_r = r[8];
        d.var_svlen_r = r[9];
    }
    // Filling the candidates is left out of the timing; only predict runs between the two clock
    // readings.
    const auto start = std::chrono::steady_clock::now();
    model.predict(data, false);
    const double s = seconds(start);
    size_t kept = 0;
    for (const CandidateModel::CandidateData& d : data)
        kept += d.predict;
    std::printf("predict rows_per_second %.0f kept %zu of %zu\n", rows / s, kept, rows);
    return 0;
}

int writeTables(const std::string& dir, size_t rows)
{
    const uint64_t length = 100000000;
    std::ofstream ref(dir + "/ref.fa");
    ref << ">1\n";
    const std::string line(100, 'A');
    for (uint64_t b = 0; b < length; b += line.size())
        ref << line << '\n';
    // The index must match the bytes written above: the sequence starts at offset 3, after ">1"
    // and its newline, with 100 bases and 101 bytes a line. The temporary stream closes at the end
    // of the statement.
    std::ofstream(dir + "/ref.fa.fai") << "1\t" << length << "\t3\t100\t101\n";
    std::ofstream(dir + "/conf.bed") << "1\t0\t" << length << "\n";
    std::mt19937 rng(5);
    std::ofstream cand(dir + "/cand.txt"), truth(dir + "/truth.vcf");
    truth << "##fileformat=VCFv4.2\n##contig=<ID=1,length=" << length
          << ">\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"GT\">\n"
             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
    // Dividing by rows + 1 leaves room after the last candidate: 9999 rows give a step of 10,000
    // and a last start of 99,981,000, well short of the contig's end.
    const uint64_t step = length / (rows + 1);
    for (size_t i = 0; i < rows; ++i) {
        const uint64_t pos = 1000 + i * step;
        // Sizes run from 50 to 3049.
        const unsigned size = 50 + rng() % 3000;
        cand << "1\t" << pos << "\t+\t1\t" << pos + size << "\t-\t0\tS\t5\t" << pos - 10 << "," << pos + 10 << "\t"
             << pos + size - 10 << "," << pos + size + 10 << "\t20\t20,21\t19,22\t3.5,4.0,2.0\t0\tr" << i << ":" << pos
             << ":" << pos + size << ":0:" << size << "\n";
        // Every second candidate becomes a true deletion. VCF positions count from 1, so pos 1000
        // is written as 1001, and a size of 60 gives a REF of 61 bases and an ALT of the first. As
        // the contig is all A, REF agrees with it at any position.
        if (i % 2 == 0)
            truth << "1\t" << pos + 1 << "\t.\t" << std::string(size + 1, 'A') << "\tA\t.\tPASS\t.\tGT\t0/1\n";
    }
    return cand.good() && truth.good() ? 0 : 1;
}

} // namespace

// A mode needs both its name and its exact argument count; otherwise control falls through to the
// usage text and exit code 2, while a failed step exits with 1.
int main(int argc, char** argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "--adapter"))
        return runAdapter(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 5 && !std::strcmp(argv[1], "--direct"))
        return runDirect(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 3 && !std::strcmp(argv[1], "--predict"))
        return runPredict(std::strtoull(argv[2], nullptr, 10));
    if (argc == 4 && !std::strcmp(argv[1], "--write-tables"))
        return writeTables(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (argc == 3 && !std::strcmp(argv[1], "--plain-model")) {
        // No booster is set; only the id and the version are filled in before saving, the version
        // from the constant this program is built with.
        CandidateModel plain;
        plain.model_id = "plain";
        plain.model_version = CandidateModel::kVersion;
        plain.saveModel(argv[2]);
        return 0;
    }
    std::fprintf(stderr, "usage: %s --adapter ROWS ITERATIONS THREADS | --direct ROWS ITERATIONS THREADS | --predict "
                         "ROWS | --write-tables DIR ROWS | --plain-model PATH\n",
                 argv[0]);
    return 2;
}
