// LightGBM's parameter texts ("key=value key=value ") and the XGBoost
// parameters the trainer sets for them.
#pragma once

#include <string>
#include <utility>
#include <vector>

using GbmParams = std::vector<std::pair<std::string, std::string>>;

// The pairs in order; InvalidArgument for an item without "=".
GbmParams parseGbmParams(const std::string& text);
// The last value of key, else fallback.
std::string paramValue(const GbmParams& params, const std::string& key, const std::string& fallback);
// The value as the C library reads a real, whole; InvalidArgument naming key otherwise.
double paramNumber(const std::string& key, const std::string& value);

// LightGBM's parameters as XGBoost's, with the metric names in order.
struct XgbParams {
    GbmParams xgb;
    std::vector<std::string> metrics;
    int num_class = 1;
};

// InvalidArgument for an objective, boosting, metric or number XGBoost
// would not take the way LightGBM does.
XgbParams mapToXgboost(const GbmParams& p);
