// XGBoost's trees in LightGBM's layout, so that a booster trained by
// XGBoost is written as LightGBM model text.
#pragma once

#include <string>

#include "algo/vmodel/gbm/LgbmText.h"

// Appends the trees of an XGBoost model saved as JSON to model, whose
// num_class and num_features are set: split thresholds as the largest double
// whose float is below XGBoost's cut, the first iteration's leaves with the
// base score's margin. Throws RuntimeError for a model it cannot convert.
void appendXgboostTrees(const std::string& json, LgbmModel& model);
