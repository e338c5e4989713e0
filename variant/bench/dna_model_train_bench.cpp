// Germline training, for dna_model_train_vs_bcftools.sh (not a kernel
// benchmark: it times whole steps, so it has modes instead of cases).
//   --write DIR N: DIR/calls.vcf (N labelled calls on contigs of 10 M
//     bases), DIR/ref.fa with those contigs and DIR/params.json;
//   --adapter PREFIX ITERATIONS THREADS: our Trainer on the SNP matrices
//     PREFIX.SNP.{train,valid,test}[.weight], evaluated but never stopped;
//   --direct PREFIX ITERATIONS THREADS: the same boosting written directly
//     against XGBoost's C API (same parameters, validation metrics read
//     after every iteration).
#include <xgboost/c_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelTrain.h"

namespace {

// Writes labelled calls with a reference, or trains a four-class boosted model by one of two
// routes and prints the size of the result. main picks the mode from the first argument and
// returns its result as the exit status; the modes share no state. Nothing here measures time, so
// a run is timed from outside, file reading included. The training modes read matrices, not the
// VCF from writeInputs, so those have to be built in between. runAdapter and runDirect each spell
// out their own settings, and the timings compare only while the two agree.
const uint64_t kContigLength = 10000000;

// Call i: a call every 30 to 90 bases; SNPs, hom SNPs, two-ALT SNPs and
// repeat indels with the caller's annotations and a class in INFO LABEL.
std::string recordLine(uint64_t i, uint64_t& pos)
{
    // The product is cut to 32 bits, which scatters the values but keeps them the same on every
    // run. The multiplier is one more than a multiple of 4, so x % 4 equals i % 4 and the cases
    // below come in strict rotation.
    const unsigned x = (unsigned)(i * 2654435761u);
    pos += 30 + x % 61;
    // pos counts from 0 over all contigs laid end to end and is split into a contig and a 1-based
    // position: 10000000 becomes position 1 of chr2. The caller passes the same variable each
    // time, so the calls come out sorted.
    const uint64_t chrom = pos / kContigLength, at = pos % kContigLength + 1;
    const unsigned dp = 10 + x % 40, q = 20 + x % 500;
    // Class 0 is exactly the calls with q below 100, that is x % 500 below 80; the others spread
    // over classes 1 to 3. For i = 0, x is 0, so q is 20, dp is 10 and the label is 0.
    const unsigned label = q < 100 ? 0 : 1 + x % 3;
    char line[512];
    switch (x % 4) {
    case 0:
    case 1:
        snprintf(line, sizeof line,
                 "chr%llu\t%llu\t.\tA\tC\t%u.5\tPASS\tAC=1;DP=%u;MQ=%u;MQRankSum=0.%u;FS=%u.1;SOR=0.%u;QD=%u.2;"
                 "NBQ=3%u;ReadPosEndDist=%u;MLEAF=0.5;LABEL=%u\tGT:AD:DP:GQ:PL\t0/1:%u,%u:%u:%u:%u,0,%u",
                 (unsigned long long)chrom + 1, (unsigned long long)at, q, dp, 40 + x % 21, x % 9, x % 20, x % 99,
                 x % 30, x % 9, x % 50, label, dp / 2, dp - dp / 2, dp, x % 99, q, 2 * q);
        break;
    case 2:
        // Fields with one value per ALT carry two here, and PL needs six for three alleles. VCF
        // orders them 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so the 0 in fifth place agrees with the
        // genotype 1/2.
        snprintf(line, sizeof line,
                 "chr%llu\t%llu\t.\tA\tC,T\t%u.5\tPASS\tAC=1,1;DP=%u;MQ=58;QD=%u.2;MLEAF=0.5,0.5;LABEL=%u\t"
                 "GT:AD:DP:GQ:PL\t1/2:1,%u,%u:%u:%u:%u,200,250,210,0,240",
                 (unsigned long long)chrom + 1, (unsigned long long)at, q, dp, x % 30, label, dp / 2, dp / 2, dp,
                 x % 99, q);
        break;
    default:
        snprintf(line, sizeof line,
                 "chr%llu\t%llu\t.\tATT\tA\t%u.5\tPASS\tAC=1;DP=%u;MQ=59;RU=T;RPA=%u,%u;QD=%u.2;LABEL=%u\t"
                 "GT:AD:DP:GQ:PL\t0/1:%u,%u:%u:%u:%u,0,80",
                 (unsigned long long)chrom + 1, (unsigned long long)at, q, dp, 5 + x % 5, 3, x % 30, label, dp / 2,
                 dp - dp / 2, dp, x % 99, q);
    }
    return line;
}

int writeInputs(const std::string& dir, uint64_t n)
{
    // The lines are made before anything is written because the header names the contigs, and
    // their number is known only from the last pos: 25000000 gives 3. With n = 0 there is one
    // contig and no record.
    std::vector<std::string> lines;
    uint64_t pos = 0;
    for (uint64_t i = 0; i < n; ++i)
        lines.push_back(recordLine(i, pos));
    const uint64_t contigs = pos / kContigLength + 1;
    std::ofstream vcf(dir + "/calls.vcf");
    vcf << "##fileformat=VCFv4.2\n";
    for (uint64_t c = 1; c <= contigs; ++c)
        vcf << "##contig=<ID=chr" << c << ",length=" << kContigLength << ">\n";
    for (const char* info : {"AC,A,Integer", "DP,1,Integer", "MQ,1,Float", "MQRankSum,1,Float", "FS,1,Float",
                             "SOR,1,Float", "QD,1,Float", "NBQ,1,Float", "ReadPosEndDist,1,Float", "MLEAF,A,Float",
                             "RU,1,String", "RPA,.,Integer", "LABEL,1,String"}) {
        std::istringstream parts(info);
        std::string id, number, type;
        std::getline(parts, id, ',');
        std::getline(parts, number, ',');
        std::getline(parts, type, ',');
        vcf << "##INFO=<ID=" << id << ",Number=" << number << ",Type=" << type << ",Description=\"" << id << "\">\n";
    }
    vcf << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"GT\">\n"
        << "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"AD\">\n"
        << "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"DP\">\n"
        << "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"GQ\">\n"
        << "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"PL\">\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
    for (const std::string& line : lines)
        vcf << line << '\n';
    std::ofstream ref(dir + "/ref.fa");
    const std::string row(100, 'A');
    for (uint64_t c = 1; c <= contigs; ++c) {
        ref << ">chr" << c << '\n';
        // kContigLength must stay a multiple of the 100-base row, or the sequence would run past
        // the length given in the VCF header. Here it makes 100000 rows.
        for (uint64_t b = 0; b < kContigLength; b += row.size())
            ref << row << '\n';
    }
    std::ofstream(dir + "/params.json")
        << R"({"model_ID":"","algo_name":"lightgbm","algo_param":{"num_class":4},"model_version":20220301})";
    return vcf.good() && ref.good() ? 0 : 1;
}

std::vector<std::string> snpFiles(const std::string& prefix)
{
    std::vector<std::string> files;
    for (int k = 0; k < 6; ++k)
        files.push_back(prefix + DNAModelTrain::kMatrixSuffixes[k]);
    return files;
}

int runAdapter(const std::string& prefix, int iterations, int threads)
{
    DNAModelTrain::Params dataset = {{"header", "false"}, {"label_column", "0"}, {"categorical_feature", ""}};
    // The counterparts in runDirect are max_leaves for num_leaves, eta for learning_rate,
    // colsample_bytree for feature_fraction, subsample for bagging_fraction, and alpha and lambda
    // for the two reg_ values.
    DNAModelTrain::Params params = {
        {"objective", "multiclass"}, {"num_class", "4"},         {"metric", "multi_logloss,multi_error"},
        {"learning_rate", "0.05"},   {"num_leaves", "21"},       {"feature_fraction", "0.6"},
        {"bagging_freq", "5"},       {"bagging_fraction", "0.8"}, {"min_child_weight", "10"},
        {"reg_alpha", "0.5"},        {"reg_lambda", "0.07"},     {"seed", "2019"},
        {"num_trees", std::to_string(iterations)},
        // Never reached, so every iteration is evaluated as the direct loop does.
        {"early_stopping_round", std::to_string(iterations + 1)},
        {"num_threads", std::to_string(threads)}};
    DNAModelTrain::Trainer trainer(params, dataset, snpFiles(prefix));
    if (!trainer.train())
        return 1;
    std::printf("adapter model text %zu bytes\n", trainer.modelString().size());
    return 0;
}

// The label column and the features of a matrix file, as floats.
size_t readMatrix(const std::string& path, std::vector<float>& x, std::vector<float>& y)
{
    std::ifstream in(path);
    std::string line;
    size_t cols = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f;
        size_t c = 0;
        while (std::getline(fields, f, ',')) {
            const float v = std::strtof(f.c_str(), nullptr);
            (c == 0 ? y : x).push_back(v);
            ++c;
        }
        // The last line decides the result, so all lines must have the same number of fields. A
        // file that cannot be opened gives 0 and adds nothing to the vectors.
        cols = c - 1;
    }
    return cols;
}

// On failure this returns 1 from the enclosing function, so it fits only functions with a numeric
// result. The do-while makes it one statement, which the parameter loop in runDirect relies on,
// having no braces.
#define XGB(call)                                                                                                      \
    do {                                                                                                               \
        if ((call) != 0) {                                                                                             \
            std::fprintf(stderr, "%s: %s\n", #call, XGBGetLastError());                                               \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int runDirect(const std::string& prefix, int iterations, int threads)
{
    std::vector<float> xt, yt, xv, yv;
    const size_t cols = readMatrix(prefix + ".SNP.train", xt, yt);
    readMatrix(prefix + ".SNP.valid", xv, yv);
    DMatrixHandle train = nullptr, valid = nullptr;
    const float missing = std::numeric_limits<float>::quiet_NaN();
    XGB(XGDMatrixCreateFromMat(xt.data(), yt.size(), cols, missing, &train));
    XGB(XGDMatrixSetFloatInfo(train, "label", yt.data(), yt.size()));
    // The width comes from the training file, so the validation file must have the same number of
    // columns.
    XGB(XGDMatrixCreateFromMat(xv.data(), yv.size(), cols, missing, &valid));
    XGB(XGDMatrixSetFloatInfo(valid, "label", yv.data(), yv.size()));
    const std::vector<float> ones(yt.size(), 1.0f), onesValid(yv.size(), 1.0f);
    XGB(XGDMatrixSetFloatInfo(train, "weight", ones.data(), ones.size()));
    XGB(XGDMatrixSetFloatInfo(valid, "weight", onesValid.data(), onesValid.size()));
    DMatrixHandle sets[2] = {train, valid};
    BoosterHandle booster = nullptr;
    // Handing over both matrices lets XGBoost cache their predictions and extend them with each
    // new tree instead of predicting from scratch every iteration.
    XGB(XGBoosterCreate(sets, 2, &booster));
    // An array of pairs, not a map, because eval_metric occurs twice and XGBoost adds a metric
    // with each call. max_depth 0 lifts the depth limit, which leaves max_leaves to bound the
    // trees that lossguide grows.
    const std::pair<const char*, std::string> params[] = {
        {"objective", "multi:softprob"}, {"num_class", "4"},        {"tree_method", "hist"},
        {"grow_policy", "lossguide"},    {"max_leaves", "21"},      {"max_depth", "0"},
        {"eta", "0.05"},                 {"colsample_bytree", "0.6"}, {"subsample", "0.8"},
        {"min_child_weight", "10"},      {"alpha", "0.5"},          {"lambda", "0.07"},
        {"seed", "2019"},                {"nthread", std::to_string(threads)}, {"verbosity", "0"},
        {"eval_metric", "mlogloss"},     {"eval_metric", "merror"}};
    for (const auto& [k, v] : params)
        XGB(XGBoosterSetParam(booster, k, v.c_str()));
    const char* names[2] = {"train", "valid"};
    for (int i = 0; i < iterations; ++i) {
        XGB(XGBoosterUpdateOneIter(booster, i, train));
        const char* eval = nullptr;
        // Starting at index 1 with a count of 1 evaluates the validation matrix alone. The text
        // behind eval belongs to XGBoost and must not be freed here.
        XGB(XGBoosterEvalOneIter(booster, i, &sets[1], &names[1], 1, &eval));
    }
    bst_ulong length = 0;
    const char* json = nullptr;
    XGB(XGBoosterSaveModelToBuffer(booster, "{\"format\": \"json\"}", &length, &json));
    std::printf("direct model json %llu bytes\n", (unsigned long long)length);
    XGBoosterFree(booster);
    XGDMatrixFree(train);
    XGDMatrixFree(valid);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A count that is not a number is read as 0, so --write DIR abc gives a VCF with a header and
    // no records.
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
        return writeInputs(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (argc == 5 && std::strcmp(argv[1], "--adapter") == 0)
        return runAdapter(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--direct") == 0)
        return runDirect(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: %s --write DIR N | --adapter PREFIX ITERATIONS THREADS | --direct PREFIX ITERATIONS "
                         "THREADS\n",
                 argv[0]);
    return 2;
}
