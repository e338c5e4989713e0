// Germline models made by our trainer for tests: four-class LightGBM texts
// and the model file the converter packages from them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelFile.h"
#include "algo/vmodel/gbm/GbmTrainer.h"
#include "external/json/JsonObject.h"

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

// A germline model file packaged by the converter from the two texts (an
// empty text leaves that type out).
inline std::string packageModel(const std::string& dir, const std::string& snp, const std::string& indel,
                                const std::string& id = "", const std::string& name = "germline.model")
{
    std::string params = R"({"model_ID":")" + id + R"(","algo_name":"lightgbm","algo_param":{"num_class":4},)"
                         R"("model_version":20220301)";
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

} // namespace dnamodeltest
