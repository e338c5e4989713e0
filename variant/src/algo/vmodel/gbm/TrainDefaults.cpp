/*
 * Returns fixed tables of key and value texts, built anew on each call, so a caller may change its
 * copy.
 */
#include "algo/vmodel/gbm/TrainDefaults.h"

ParamRows treeBoosterParams(const std::string& objective, const std::string& metric,
                            const std::string& featureFraction)
{
    // Only the objective, metric and feature fraction vary between trainings. As max_depth -1 sets
    // no limit in LightGBM, num_leaves is what bounds a tree's size.
    return {{"objective", objective},
            {"boosting", "gbdt"},
            {"metric", metric},
            {"num_trees", "10000"},
            {"early_stopping_round", "1000"},
            {"learning_rate", "0.05"},
            {"num_leaves", "21"},
            {"feature_fraction", featureFraction},
            {"bagging_freq", "5"},
            {"bagging_fraction", "0.8"},
            {"min_data_in_leaf", "20"},
            {"max_depth", "-1"},
            {"min_child_weight", "10"},
            {"min_split_gain", "0"},
            {"reg_alpha", "0.5"},
            {"reg_lambda", "0.07"},
            {"seed", "2019"},
            {"verbosity", "-1"}};
}

ParamRows datasetParams()
{
    return {{"header", "false"},
            {"label_column", "0"},
            {"verbosity", "-1"},
            {"two_round", "true"},
            {"subsample_for_bin", "300000"}};
}
