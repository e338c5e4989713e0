// The booster and dataset settings the model trainings share. Rows keep an
// order because a training may print them as given.
#pragma once

#include <string>
#include <utility>
#include <vector>

using ParamRows = std::vector<std::pair<std::string, std::string>>;

// objective, boosting gbdt, metric, then the trees (10000 with early stopping
// after 1000), learning rate, leaves, featureFraction, bagging, leaf sizes,
// depth, split gain, regularisation, seed 2019 and verbosity -1.
ParamRows treeBoosterParams(const std::string& objective, const std::string& metric,
                            const std::string& featureFraction);

// No header, the label in column 0, verbosity -1, two-round loading and
// 300000 samples for the bins.
ParamRows datasetParams();
