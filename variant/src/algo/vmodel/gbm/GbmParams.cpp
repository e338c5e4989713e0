// LightGBM's parameter texts and their XGBoost equivalents.
#include "algo/vmodel/gbm/GbmParams_internal.h"

#include <cctype>
#include <cmath>

#include "base/Exception.h"
#include "base/OptionValue.h"

// "key=value key=value " into pairs, in order.
GbmParams parseGbmParams(const std::string& text)
{
    GbmParams out;
    size_t i = 0;
    // Each pass skips blanks and then takes a run of non-blanks. Trailing blanks leave an empty
    // run at the end of the text, which adds no pair and ends the loop.
    while (i < text.size()) {
        // The cast is needed because std::isspace is undefined for a negative char, which a byte
        // above 127 can be.
        while (i < text.size() && std::isspace((unsigned char)text[i]))
            ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace((unsigned char)text[j]))
            ++j;
        if (j > i) {
            const std::string item = text.substr(i, j - i);
            // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c", and "k="
            // gives "k" an empty value.
            const size_t eq = item.find('=');
            if (eq == std::string::npos)
                throw InvalidArgument("Parameter without a value: " + item);
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        i = j;
    }
    return out;
}

std::string paramValue(const GbmParams& params, const std::string& key, const std::string& fallback)
{
    // The scan does not stop at a match, so for "seed=1 seed=2" the later value replaces the
    // earlier and "2" is returned.
    std::string value = fallback;
    for (const auto& [k, v] : params)
        if (k == key)
            value = v;
    return value;
}

double paramNumber(const std::string& key, const std::string& value)
{
    // Every text the C reader takes whole, as the text is handed on to XGBoost.
    double v = 0;
    // Only a malformed text throws; NaN and infinities can come back, so callers have to choose
    // comparisons that behave well with them.
    if (readWholeReal(value.c_str(), -INFINITY, INFINITY, v, NumberRule::kLibrary) == NumberText::kMalformed)
        throw InvalidArgument("Parameter " + key + " is not a number: " + value);
    return v;
}

namespace {

struct Metric {
    const char* lightgbm;
    const char* xgboost;
};
// The left name is what callers see in XgbParams::metrics, the right one is what XGBoost is told
// to compute.
const Metric kMetrics[] = {{"binary_logloss", "logloss"},
                           {"binary_error", "error"},
                           {"multi_logloss", "mlogloss"},
                           {"multi_error", "merror"}};

} // namespace

XgbParams mapToXgboost(const GbmParams& p)
{
    // num_class keeps its default of 1 for a binary objective; the default metric further down is
    // chosen by that.
    XgbParams m;
    const std::string objective = paramValue(p, "objective", "binary");
    if (objective == "binary") {
        m.xgb.emplace_back("objective", "binary:logistic");
    } else if (objective == "multiclass") {
        m.num_class = (int)paramNumber("num_class", paramValue(p, "num_class", ""));
        // The shift binds tighter than the comparison, so 2 to 65536 classes pass, the same upper
        // limit readHeader() sets for a model text.
        if (m.num_class < 2 || m.num_class > 1 << 16)
            throw InvalidArgument("num_class must be at least 2 for multiclass");
        m.xgb.emplace_back("objective", "multi:softprob");
        m.xgb.emplace_back("num_class", std::to_string(m.num_class));
    } else {
        throw InvalidArgument("Unsupported objective " + objective);
    }
    const std::string boosting = paramValue(p, "boosting", "gbdt");
    if (boosting != "gbdt")
        throw InvalidArgument("Unsupported boosting " + boosting);
    // LightGBM grows leaf-wise on histograms with 31 leaves and no depth limit.
    m.xgb.emplace_back("tree_method", "hist");
    m.xgb.emplace_back("grow_policy", "lossguide");
    m.xgb.emplace_back("max_leaves", paramValue(p, "num_leaves", "31"));
    // Zero or less means no depth limit in LightGBM, while XGBoost writes that as 0: "-1" becomes
    // "0", and "6" is passed on as it stands.
    const double depth = paramNumber("max_depth", paramValue(p, "max_depth", "-1"));
    m.xgb.emplace_back("max_depth", depth <= 0 ? "0" : paramValue(p, "max_depth", ""));
    const std::string eta = paramValue(p, "learning_rate", "0.1");
    paramNumber("learning_rate", eta);
    m.xgb.emplace_back("eta", eta);
    // Called only for its check. The text was added as max_leaves above, and a throw here discards
    // m with it.
    paramNumber("num_leaves", paramValue(p, "num_leaves", "31"));
    const std::pair<const char*, const char*> renamed[] = {{"feature_fraction", "colsample_bytree"},
                                                           {"min_split_gain", "gamma"},
                                                           {"reg_alpha", "alpha"},
                                                           {"reg_lambda", "lambda"},
                                                           {"min_child_weight", "min_child_weight"},
                                                           {"scale_pos_weight", "scale_pos_weight"},
                                                           {"seed", "seed"}};
    for (const auto& [from, to] : renamed) {
        const std::string v = paramValue(p, from, "");
        // An absent key and an empty value are treated alike: nothing is added, and XGBoost's own
        // default applies.
        if (v.empty())
            continue;
        paramNumber(from, v); // XGBoost would only refuse it at the first iteration
        m.xgb.emplace_back(to, v);
    }
    // LightGBM bags only with a positive frequency, so bagging_fraction=0.8 alone adds nothing,
    // while bagging_freq=1 beside it adds subsample 0.8.
    const std::string freq = paramValue(p, "bagging_freq", "0"), fraction = paramValue(p, "bagging_fraction", "");
    if (paramNumber("bagging_freq", freq) > 0 && !fraction.empty())
        m.xgb.emplace_back("subsample", fraction);
    const std::string threads = paramValue(p, "num_threads", "0");
    // With 0 or less no nthread is set, which leaves the number of threads to XGBoost.
    if (paramNumber("num_threads", threads) > 0)
        m.xgb.emplace_back("nthread", threads);
    m.xgb.emplace_back("verbosity", "0");
    std::string metrics = paramValue(p, "metric", m.num_class == 1 ? "binary_logloss" : "multi_logloss");
    size_t start = 0;
    // The bound is inclusive so that the last name is handled like the others: its comma is taken
    // to be at size(), and start then becomes size() + 1, which ends the loop. An empty list makes
    // one pass with an empty name and adds no metric.
    while (start <= metrics.size()) {
        size_t comma = metrics.find(',', start);
        if (comma == std::string::npos)
            comma = metrics.size();
        const std::string name = metrics.substr(start, comma - start);
        start = comma + 1;
        if (name.empty())
            continue;
        const Metric* found = nullptr;
        for (const Metric& k : kMetrics)
            if (name == k.lightgbm)
                found = &k;
        if (!found)
            throw InvalidArgument("Unsupported metric " + name);
        // XGBoost gathers repeated eval_metric entries instead of replacing them. Both lists grow
        // together, so the values GbmBooster::getEval() reads by position match these names.
        m.xgb.emplace_back("eval_metric", found->xgboost);
        m.metrics.push_back(name);
    }
    return m;
}
