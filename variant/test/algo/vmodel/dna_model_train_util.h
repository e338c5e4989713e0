// Germline models made by our trainer for tests: four-class LightGBM texts,
// the model file the converter packages from them, and a model trained on
// calls of simulated reads labelled by the simulator's truth.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelFile.h"
#include "algo/vmodel/dna_model_test_util.h"
#include "algo/vmodel/gbm/GbmTrainer.h"
#include "external/json/JsonObject.h"
#include "support/RunCommand.h"
#include "support/VcfText.h"

namespace dnamodeltest {

// A four-class model trained on rows x of cols columns with labels y, as
// LightGBM text; empty when there are no rows.
inline std::string trainFourClass(const std::vector<double>& x, const std::vector<float>& y, int cols,
                                  int iterations = 8)
{
    if (y.empty())
        return "";
    // Features divide by counts that may be 0; the trainer takes no
    // infinities, which trees only need to tell from finite values.
    std::vector<double> finite(x);
    for (double& v : finite)
        if (std::isinf(v))
            v = v > 0 ? 1e30 : -1e30;
    std::unique_ptr<GbmDataset> ds;
    EXPECT_EQ(GbmDataset::fromMatrix(finite.data(), (int32_t)y.size(), cols, "", nullptr, ds), 0) << lastGbmError();
    EXPECT_EQ(ds->setField("label", y.data(), y.size()), 0);
    std::unique_ptr<GbmBooster> booster;
    EXPECT_EQ(GbmBooster::create(*ds,
                                 "objective=multiclass num_class=4 learning_rate=0.3 num_leaves=15 seed=3 "
                                 "num_threads=1 ",
                                 booster),
              0)
        << lastGbmError();
    for (int i = 0; i < iterations; ++i) {
        bool finished = false;
        EXPECT_EQ(booster->updateOneIter(finished), 0);
        if (finished)
            break;
    }
    std::string text;
    EXPECT_EQ(booster->saveModelToString(text), 0);
    return text;
}

// The training algorithm's name and settings a model file carries; a
// caller given the file with "--model" checks the name against its own and
// takes the settings (a text) as options.
inline const std::string kTrainerFields = R"("algo_name":"lightgbm","algo_param":{"num_class":4})";

// A germline model file packaged by the converter from the two texts (an
// empty text leaves that type out).
inline std::string packageModel(const std::string& dir, const std::string& snp, const std::string& indel,
                                const std::string& id = "", const std::string& name = "germline.model",
                                const std::string& algoFields = kTrainerFields)
{
    std::string params = R"({"model_ID":")" + id + R"(",)" + algoFields + R"(,"model_version":20220301)";
    if (!snp.empty()) {
        std::ofstream(dir + "/snp.txt") << snp;
        params += R"(,"SNP_model":")" + dir + "/snp.txt\"";
    }
    if (!indel.empty()) {
        std::ofstream(dir + "/indel.txt") << indel;
        params += R"(,"INDEL_model":")" + dir + "/indel.txt\"";
    }
    const std::string out = dir + "/" + name;
    convertParamFile(JsonObject::parse(params + "}"), dir + "/params.json", out, "test");
    return out;
}

// Truth genotypes by "pos:ref:alt" (split, normalised records).
inline std::map<std::string, std::string> truthGenotypes(const std::string& truthVcf)
{
    std::map<std::string, std::string> out;
    for (const std::string& line : splitLines(dataLines(vcfText(truthVcf)))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() >= 10)
            out[f[1] + ":" + f[3] + ":" + f[4]] = f[9];
    }
    return out;
}

// A germline model file in dir trained on the calls: classes from the truth
// (0 absent, 1 het, 2 hom, 3 two true ALTs), rows from the same features the
// apply stage computes. Returns the model's path.
inline std::string trainOnCalls(const std::string& calls, const std::string& truthVcf, const std::string& dir,
                                const std::string& id = "", const std::string& algoFields = kTrainerFields)
{
    const std::map<std::string, std::string> t = truthGenotypes(truthVcf);
    DNAModelData data;
    auto lists = [](const std::vector<std::string>& extra) {
        std::vector<std::string> v = DNAModelData::defaultFeatureNames;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    data.setModel(20220301, {}, lists(DNAModelData::snpExtraFeatureNames), lists(DNAModelData::indelExtraFeatureNames));
    std::vector<std::string> lines;
    std::vector<DNAModelData::Record> batch;
    for (const std::string& line : splitLines(dataLines(vcfText(calls)))) {
        lines.push_back(line);
        batch.push_back(makeRecord(data, line));
    }
    data.setNeighborFeatures(batch);
    std::vector<double> x[2];
    std::vector<float> y[2];
    for (size_t i = 0; i < batch.size(); ++i) {
        DNAModelData::Record& r = batch[i];
        if (r.type < 0)
            continue;
        const std::vector<std::string> f = splitTabs(lines[i]);
        std::vector<std::string> alts;
        std::istringstream altText(f[4]);
        for (std::string a; std::getline(altText, a, ',');)
            alts.push_back(a);
        int found = 0;
        std::string gt;
        for (int k : {r.alt1, r.alt2}) {
            if (k < 1 || (size_t)k > alts.size())
                continue;
            auto it = t.find(f[1] + ":" + f[3] + ":" + alts[(size_t)k - 1]);
            if (it != t.end()) {
                ++found;
                gt = it->second;
            }
        }
        float label = 0;
        if (found == 2)
            label = 3;
        else if (found == 1)
            label = (gt == "1|1" || gt == "1/1") ? 2 : 1;
        data.encodeRecord(r);
        data.featureRow(x[r.type], r);
        y[r.type].push_back(label);
        // The simulated calls are nearly all true: each also gives a false
        // one that differs only by a QUAL fifty times lower.
        const size_t row = x[r.type].size() - (r.type == 0 ? 71 : 74);
        std::vector<double> low(x[r.type].begin() + (long)row, x[r.type].end());
        low[0] /= 50;
        x[r.type].insert(x[r.type].end(), low.begin(), low.end());
        y[r.type].push_back(0);
    }
    EXPECT_GT(y[0].size(), 50u);
    EXPECT_GT(y[1].size(), 5u);
    return packageModel(dir, trainFourClass(x[0], y[0], 71, 20), trainFourClass(x[1], y[1], 74, 20), id,
                        "germline.model", algoFields);
}

} // namespace dnamodeltest
