// The only file that sees XGBoost's C interface.
#include "algo/vmodel/gbm/GbmTrainer.h"

#include <xgboost/c_api.h>

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "algo/vmodel/gbm/LgbmText.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "base/SystemInfo.h"
#include "external/json/JsonObject.h"
#include "readdata/io/WholeFile.h"

namespace {

// XGBoost's OpenMP threads must wait passively: spinning while they wait, they
// made a training of a second take minutes on a loaded machine. libgomp reads
// the policy once, when it is loaded, and has no call to change it; so XGBoost
// (which brings libgomp) is loaded at first use, and the policy is set here,
// before main, while the program has one thread. A policy the user set stays.
const int kPassiveWaiting = setenv("OMP_WAIT_POLICY", "PASSIVE", 0);

// The XGBoost calls this file makes, looked up once in the loaded library.
#define XGB_FUNCTIONS(X)                                                                                           \
    X(XGBGetLastError)                                                                                             \
    X(XGBSetGlobalConfig)                                                                                          \
    X(XGDMatrixCreateFromMat)                                                                                      \
    X(XGDMatrixFree)                                                                                               \
    X(XGDMatrixSetFloatInfo)                                                                                       \
    X(XGDMatrixGetFloatInfo)                                                                                       \
    X(XGBoosterCreate)                                                                                             \
    X(XGBoosterFree)                                                                                               \
    X(XGBoosterSetParam)                                                                                           \
    X(XGBoosterSlice)                                                                                              \
    X(XGBoosterDumpModelEx)                                                                                        \
    X(XGBoosterSaveModelToBuffer)                                                                                  \
    X(XGBoosterUpdateOneIter)                                                                                      \
    X(XGBoosterEvalOneIter)                                                                                        \
    X(XGBoosterPredictFromDense)                                                                                   \
    X(XGBoosterFeatureScore)

struct XgbApi {
#define XGB_POINTER(name) decltype(&::name) name = nullptr;
    XGB_FUNCTIONS(XGB_POINTER)
#undef XGB_POINTER
};

// The library, loaded and silenced on first use (process-wide); never
// unloaded, as XGBoost's own statics outlive any caller. Throws RuntimeError
// when it cannot be loaded.
const XgbApi& xgb()
{
    static const XgbApi api = [] {
        (void)kPassiveWaiting;
        void* lib = dlopen(XGBOOST_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            throw RuntimeError(std::string("Cannot load XGBoost: ") + dlerror());
        XgbApi a;
#define XGB_LOOKUP(name)                                                                                           \
    a.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                                               \
    if (!a.name)                                                                                                   \
        throw RuntimeError("Cannot load XGBoost: no " #name);
        XGB_FUNCTIONS(XGB_LOOKUP)
#undef XGB_LOOKUP
        // XGBoost prints warnings unless told otherwise.
        a.XGBSetGlobalConfig("{\"verbosity\": 0}");
        return a;
    }();
    return api;
}

thread_local std::string lastError;

// Runs body, turning any exception into LightGBM's result code -1.
template <typename Body>
int guarded(Body body)
{
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        lastError = e.what();
        return -1;
    }
}

void check(int rc, const char* call)
{
    if (rc == 0)
        return;
    // XGBoost's text begins with the time ("[21:45:12] ") and may end with a
    // stack trace: both left out, so one failure gives one message.
    std::string text = xgb().XGBGetLastError();
    if (text.size() > 11 && text[0] == '[' && text[9] == ']' && text[10] == ' ')
        text.erase(0, 11);
    const size_t trace = text.find("Stack trace:");
    if (trace != std::string::npos)
        text.erase(trace);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    throw RuntimeError(std::string(call) + ": " + text);
}

using Params = std::vector<std::pair<std::string, std::string>>;

// "key=value key=value " into pairs, in order.
Params parseParams(const std::string& text)
{
    Params out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace((unsigned char)text[i]))
            ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace((unsigned char)text[j]))
            ++j;
        if (j > i) {
            const std::string item = text.substr(i, j - i);
            const size_t eq = item.find('=');
            if (eq == std::string::npos)
                throw InvalidArgument("Parameter without a value: " + item);
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        i = j;
    }
    return out;
}

std::string lookup(const Params& params, const std::string& key, const std::string& fallback)
{
    std::string value = fallback;
    for (const auto& [k, v] : params)
        if (k == key)
            value = v;
    return value;
}

double number(const std::string& key, const std::string& value)
{
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end)
        throw InvalidArgument("Parameter " + key + " is not a number: " + value);
    return v;
}

struct Metric {
    const char* lightgbm;
    const char* xgboost;
};
const Metric kMetrics[] = {{"binary_logloss", "logloss"},
                           {"binary_error", "error"},
                           {"multi_logloss", "mlogloss"},
                           {"multi_error", "merror"}};

// LightGBM's parameters as XGBoost's, with the metric names in order.
struct Mapped {
    Params xgb;
    std::vector<std::string> metrics;
    int num_class = 1;
};

Mapped mapParams(const Params& p)
{
    Mapped m;
    const std::string objective = lookup(p, "objective", "binary");
    if (objective == "binary") {
        m.xgb.emplace_back("objective", "binary:logistic");
    } else if (objective == "multiclass") {
        m.num_class = (int)number("num_class", lookup(p, "num_class", ""));
        if (m.num_class < 2 || m.num_class > 1 << 16)
            throw InvalidArgument("num_class must be at least 2 for multiclass");
        m.xgb.emplace_back("objective", "multi:softprob");
        m.xgb.emplace_back("num_class", std::to_string(m.num_class));
    } else {
        throw InvalidArgument("Unsupported objective " + objective);
    }
    const std::string boosting = lookup(p, "boosting", "gbdt");
    if (boosting != "gbdt")
        throw InvalidArgument("Unsupported boosting " + boosting);
    // LightGBM grows leaf-wise on histograms with 31 leaves and no depth limit.
    m.xgb.emplace_back("tree_method", "hist");
    m.xgb.emplace_back("grow_policy", "lossguide");
    m.xgb.emplace_back("max_leaves", lookup(p, "num_leaves", "31"));
    const double depth = number("max_depth", lookup(p, "max_depth", "-1"));
    m.xgb.emplace_back("max_depth", depth <= 0 ? "0" : lookup(p, "max_depth", ""));
    const std::string eta = lookup(p, "learning_rate", "0.1");
    number("learning_rate", eta);
    m.xgb.emplace_back("eta", eta);
    number("num_leaves", lookup(p, "num_leaves", "31"));
    const std::pair<const char*, const char*> renamed[] = {{"feature_fraction", "colsample_bytree"},
                                                           {"min_split_gain", "gamma"},
                                                           {"reg_alpha", "alpha"},
                                                           {"reg_lambda", "lambda"},
                                                           {"min_child_weight", "min_child_weight"},
                                                           {"scale_pos_weight", "scale_pos_weight"},
                                                           {"seed", "seed"}};
    for (const auto& [from, to] : renamed) {
        const std::string v = lookup(p, from, "");
        if (v.empty())
            continue;
        number(from, v); // XGBoost would only refuse it at the first iteration
        m.xgb.emplace_back(to, v);
    }
    const std::string freq = lookup(p, "bagging_freq", "0"), fraction = lookup(p, "bagging_fraction", "");
    if (number("bagging_freq", freq) > 0 && !fraction.empty())
        m.xgb.emplace_back("subsample", fraction);
    const std::string threads = lookup(p, "num_threads", "0");
    if (number("num_threads", threads) > 0)
        m.xgb.emplace_back("nthread", threads);
    m.xgb.emplace_back("verbosity", "0");
    std::string metrics = lookup(p, "metric", m.num_class == 1 ? "binary_logloss" : "multi_logloss");
    size_t start = 0;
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
        m.xgb.emplace_back("eval_metric", found->xgboost);
        m.metrics.push_back(name);
    }
    return m;
}

bool isSpace(char c)
{
    return std::isspace((unsigned char)c) != 0;
}

// One CSV field as strtod reads it (the whole field, spaces around it
// allowed); empty and "na" fields are NaN. from_chars rounds as strtod does
// and is much faster; what it refuses (a '+', hexadecimal, out of range)
// goes to strtod.
bool parseField(const char* begin, const char* end, double& value)
{
    while (begin < end && isSpace(end[-1]))
        --end;
    while (begin < end && isSpace(*begin))
        ++begin;
    // "na" as strcasecmp sees it, up to a NUL byte.
    if (begin == end || (end - begin >= 2 && strncasecmp(begin, "na", 2) == 0 && (end - begin == 2 || !begin[2]))) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const std::from_chars_result r = std::from_chars(begin, end, value);
    if (r.ec == std::errc() && r.ptr == end)
        return true;
    const std::string field(begin, end);
    char* stop = nullptr;
    value = std::strtod(field.c_str(), &stop);
    return *stop == '\0';
}

// The lines of one slice of a CSV text, parsed on one thread. Line numbers
// are counted from the slice's start; the caller adds the lines before it.
struct CsvSlice {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<float> features, labels;
    size_t lines = 0;          // lines seen, empty ones included
    size_t firstLine = 0;      // line of the first non-empty line (1-based), 0 if none
    size_t firstFields = 0;    // its field count
    size_t errorLine = 0;      // first failing line (1-based), 0 if none
    size_t errorFields = 0;    // its field count when it has the wrong number of fields
    bool notNumber = false;

    void parse(double labelColumn)
    {
        std::vector<double> fields;
        for (const char* p = begin; p < end;) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
            if (!eol)
                eol = end;
            const char* last = eol;
            if (last > p && last[-1] == '\r')
                --last;
            ++lines;
            const char* line = p;
            p = eol + 1;
            if (last == line)
                continue;
            fields.clear();
            bool good = true;
            for (const char* f = line;;) {
                const char* comma = static_cast<const char*>(std::memchr(f, ',', (size_t)(last - f)));
                double v = 0;
                if (!parseField(f, comma ? comma : last, v)) {
                    good = false;
                    break;
                }
                fields.push_back(v);
                if (!comma)
                    break;
                f = comma + 1;
            }
            if (!good) {
                errorLine = lines;
                notNumber = true;
                return;
            }
            if (firstLine == 0) {
                firstLine = lines;
                firstFields = fields.size();
                // The caller refuses a first line without the label column.
                if (fields.size() < 2 || !(labelColumn >= 0 && labelColumn < (double)fields.size()))
                    return;
            }
            if (fields.size() != firstFields) {
                errorLine = lines;
                errorFields = fields.size();
                return;
            }
            for (size_t c = 0; c < fields.size(); ++c) {
                if (c == (size_t)labelColumn)
                    labels.push_back((float)fields[c]);
                else
                    features.push_back((float)fields[c]);
            }
        }
    }
};

} // namespace

std::string lastGbmError()
{
    return lastError;
}

void warnConstantModel(const std::string& type)
{
    fprintf(stderr, "Warning: no split of the %s model met the split requirements; it predicts the label mean\n",
            type.c_str());
}

struct GbmDataset::Impl {
    DMatrixHandle handle = nullptr;
    size_t rows = 0, cols = 0;
    ~Impl()
    {
        if (handle)
            xgb().XGDMatrixFree(handle);
    }
};

GbmDataset::GbmDataset() : impl_(std::make_unique<Impl>()) {}
GbmDataset::~GbmDataset() = default;

size_t GbmDataset::rows() const
{
    return impl_->rows;
}

size_t GbmDataset::cols() const
{
    return impl_->cols;
}

namespace {

// rows x cols single-precision values, row-major, as XGBoost takes them.
void createFromFloats(const std::vector<float>& values, size_t rows, size_t cols, const GbmDataset* reference,
                      DMatrixHandle& handle)
{
    if (rows == 0 || cols == 0)
        throw InvalidArgument("A data set needs at least one row and one column");
    if (reference && reference->cols() != cols)
        throw InvalidArgument("A data set must have the columns of its reference");
    check(xgb().XGDMatrixCreateFromMat(values.data(), (bst_ulong)rows, (bst_ulong)cols,
                                 std::numeric_limits<float>::quiet_NaN(), &handle),
          "XGDMatrixCreateFromMat");
}

} // namespace

int GbmDataset::fromMatrix(const double* data, int32_t rows, int32_t cols, const std::string& params,
                           const GbmDataset* reference, std::unique_ptr<GbmDataset>& out)
{
    return guarded([&] {
        if (rows <= 0 || cols <= 0)
            throw InvalidArgument("A data set needs at least one row and one column");
        // XGBoost bins and splits single-precision values.
        std::vector<float> values((size_t)rows * (size_t)cols);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = (float)data[i];
        std::unique_ptr<GbmDataset> ds(new GbmDataset);
        createFromFloats(values, (size_t)rows, (size_t)cols, reference, ds->impl_->handle);
        ds->impl_->rows = (size_t)rows;
        ds->impl_->cols = (size_t)cols;
        out = std::move(ds);
    });
}

int GbmDataset::fromFile(const std::string& path, const std::string& params, const GbmDataset* reference,
                         std::unique_ptr<GbmDataset>& out)
{
    return guarded([&] {
        const Params p = parseParams(params);
        const std::string header = lookup(p, "header", "false");
        const double labelColumn = number("label_column", lookup(p, "label_column", "0"));
        // Clamped before the conversion: a huge or NaN count has no int value.
        const double wanted = number("num_threads", lookup(p, "num_threads", "1"));
        const int threads = wanted >= 64 ? 64 : wanted >= 1 ? (int)wanted : 1;
        std::string text, why;
        // Training tables are held whole: the cap is the memory the process may use.
        const WholeFileRead read = readWholeFile(path, text, (int64_t)usableMemoryBytes(), why);
        if (read != WholeFileRead::kRead)
            throw RuntimeError((read == WholeFileRead::kNotOpened ? "Cannot open " : "Cannot read ") +
                               redactSecrets(path) + ": " + wholeFileSystemFailure(why));
        const char* begin = text.data();
        const char* const end = text.data() + text.size();
        size_t skipped = 0;
        if (header == "true" || header == "1") {
            const char* eol = static_cast<const char*>(std::memchr(begin, '\n', text.size()));
            begin = eol ? eol + 1 : end;
            skipped = 1;
        }
        // Slices end at line ends, so each thread parses whole lines.
        std::vector<CsvSlice> slices((size_t)threads);
        const size_t step = (size_t)(end - begin) / (size_t)threads + 1;
        for (CsvSlice& slice : slices) {
            slice.begin = begin;
            const char* stop = (size_t)(end - begin) > step ? begin + step : end;
            const char* eol = stop < end ? static_cast<const char*>(std::memchr(stop, '\n', (size_t)(end - stop))) : nullptr;
            slice.end = eol ? eol + 1 : end;
            begin = slice.end;
        }
        std::vector<std::thread> workers;
        for (size_t i = 1; i < slices.size(); ++i)
            workers.emplace_back([&slices, i, labelColumn] { slices[i].parse(labelColumn); });
        slices[0].parse(labelColumn);
        for (std::thread& w : workers)
            w.join();
        // The first problem in file order, as one pass over the lines finds it.
        size_t cols = 0, lineBase = skipped, rows = 0;
        for (const CsvSlice& slice : slices) {
            if (slice.firstLine != 0) {
                if (cols == 0) {
                    if (slice.firstFields < 2 || !(labelColumn >= 0 && labelColumn < (double)slice.firstFields))
                        throw RuntimeError(path + ": no label column " + lookup(p, "label_column", "0"));
                    cols = slice.firstFields;
                } else if (slice.firstFields != cols) {
                    throw RuntimeError(path + " line " + std::to_string(lineBase + slice.firstLine) + ": " +
                                       std::to_string(slice.firstFields) + " fields, expected " + std::to_string(cols));
                }
            }
            if (slice.notNumber)
                throw RuntimeError(path + " line " + std::to_string(lineBase + slice.errorLine) + ": not a number");
            if (slice.errorLine != 0)
                throw RuntimeError(path + " line " + std::to_string(lineBase + slice.errorLine) + ": " +
                                   std::to_string(slice.errorFields) + " fields, expected " + std::to_string(cols));
            lineBase += slice.lines;
            rows += slice.labels.size();
        }
        if (rows == 0)
            throw RuntimeError(path + ": no rows");
        if (rows > (size_t)INT32_MAX || cols - 1 > (size_t)INT32_MAX)
            throw RuntimeError(path + ": too many rows");
        text = std::string();
        std::vector<float> values, labels;
        values.reserve(rows * (cols - 1));
        labels.reserve(rows);
        for (CsvSlice& slice : slices) {
            values.insert(values.end(), slice.features.begin(), slice.features.end());
            labels.insert(labels.end(), slice.labels.begin(), slice.labels.end());
            slice = CsvSlice();
        }
        std::unique_ptr<GbmDataset> ds(new GbmDataset);
        createFromFloats(values, rows, cols - 1, reference, ds->impl_->handle);
        ds->impl_->rows = rows;
        ds->impl_->cols = cols - 1;
        check(xgb().XGDMatrixSetFloatInfo(ds->impl_->handle, "label", labels.data(), (bst_ulong)rows), "label");
        out = std::move(ds);
    });
}

int GbmDataset::setField(const std::string& field, const float* values, size_t count)
{
    return guarded([&] {
        if (count != impl_->rows)
            throw InvalidArgument("Field " + field + " needs one value per row");
        if (field == "label") {
            check(xgb().XGDMatrixSetFloatInfo(impl_->handle, "label", values, (bst_ulong)count), "label");
        } else if (field == "weight") {
            std::vector<float> magnitudes(values, values + count);
            for (float& w : magnitudes)
                w = std::fabs(w);
            check(xgb().XGDMatrixSetFloatInfo(impl_->handle, "weight", magnitudes.data(), (bst_ulong)count), "weight");
        } else {
            throw InvalidArgument("Unknown field " + field);
        }
    });
}

struct GbmBooster::Impl {
    BoosterHandle handle = nullptr;
    std::vector<DMatrixHandle> data; // training, then validation and test
    Mapped params;
    std::string parametersSection;
    size_t cols = 0;
    int rounds = 0; // iterations in handle
    int kept = 0;   // iterations left after rollbacks
    // Per class, the score of the constant first iteration kept when that
    // iteration could not split (then there are no XGBoost iterations).
    std::vector<double> constant;

    ~Impl()
    {
        if (handle)
            xgb().XGBoosterFree(handle);
    }

    void createHandle()
    {
        if (handle)
            xgb().XGBoosterFree(handle);
        handle = nullptr;
        check(xgb().XGBoosterCreate(data.data(), (bst_ulong)data.size(), &handle), "XGBoosterCreate");
        for (const auto& [k, v] : params.xgb)
            check(xgb().XGBoosterSetParam(handle, k.c_str(), v.c_str()), k.c_str());
        rounds = kept = 0;
    }

    // Rollbacks are counted and applied by one slice when the trees are next needed.
    void settle()
    {
        if (kept == rounds)
            return;
        if (kept == 0) {
            createHandle();
            return;
        }
        BoosterHandle sliced = nullptr;
        check(xgb().XGBoosterSlice(handle, 0, kept, 1, &sliced), "XGBoosterSlice");
        xgb().XGBoosterFree(handle);
        handle = sliced;
        rounds = kept;
    }

    bool lastIterationSplits()
    {
        BoosterHandle last = nullptr;
        check(xgb().XGBoosterSlice(handle, rounds - 1, rounds, 1, &last), "XGBoosterSlice");
        bst_ulong n = 0;
        const char** dump = nullptr;
        const int rc = xgb().XGBoosterDumpModelEx(last, "", 0, "text", &n, &dump);
        bool splits = false;
        for (bst_ulong i = 0; rc == 0 && i < n; ++i)
            splits = splits || std::strchr(dump[i], '[') != nullptr;
        xgb().XGBoosterFree(last);
        check(rc, "XGBoosterDumpModelEx");
        return splits;
    }

    LgbmModel convert();
    std::vector<double> labelMeanScores() const;
};

namespace {

struct XgbTree {
    std::vector<double> left, right, feature, condition, defaultLeft, gain, hessian, weight;
};

XgbTree readTree(const JsonObject& t)
{
    XgbTree x;
    x.left = t.member("left_children").numbers();
    x.right = t.member("right_children").numbers();
    x.feature = t.member("split_indices").numbers();
    x.condition = t.member("split_conditions").numbers();
    x.defaultLeft = t.member("default_left").numbers();
    x.gain = t.member("loss_changes").numbers();
    x.hessian = t.member("sum_hessian").numbers();
    x.weight = t.member("base_weights").numbers();
    const size_t n = x.left.size();
    for (const auto* v : {&x.right, &x.feature, &x.condition, &x.defaultLeft, &x.gain, &x.hessian, &x.weight})
        if (v->size() != n)
            throw RuntimeError("Inconsistent tree arrays in the trained model");
    if (t.has("split_type"))
        for (double s : t.member("split_type").numbers())
            if (s != 0)
                throw RuntimeError("Categorical splits are not converted");
    return x;
}

// The largest double whose float rounding is below t: XGBoost compares the
// float of x with its cut t (left when below), LightGBM's text compares the
// double x with the threshold (left when at or below). The midpoint of t and
// the float before it has at most 25 significant bits, so it is exact; it
// goes left only when its tie rounds down. 2^128 stands for the infinities.
double thresholdBelow(float t)
{
    const double top = 0x1p128;
    const double upper = std::isinf(t) ? std::copysign(top, (double)t) : (double)t;
    const float before = std::nextafterf(t, -std::numeric_limits<float>::infinity());
    const double lower = std::isinf(before) ? -top : (double)before;
    double mid = (lower + upper) / 2;
    if (!((float)mid < t))
        mid = std::nextafter(mid, -std::numeric_limits<double>::infinity());
    return mid;
}

// Appends node of x (and its subtree) to out in LightGBM's numbering;
// returns the child code that refers to it.
int32_t convertNode(const XgbTree& x, size_t node, int features, LgbmTree& out, size_t& budget)
{
    if (node >= x.left.size() || budget-- == 0)
        throw RuntimeError("Malformed tree in the trained model");
    // XGBoost stores leaf values in split_conditions, as floats.
    const double value = (double)(float)x.condition[node];
    if (x.left[node] < 0) {
        out.leaf_value.push_back(value);
        out.leaf_weight.push_back(x.hessian[node]);
        return ~(int32_t)(out.leaf_value.size() - 1);
    }
    const size_t index = out.split_feature.size();
    const double f = x.feature[node];
    if (!(f >= 0 && f < features))
        throw RuntimeError("Split feature out of range in the trained model");
    out.split_feature.push_back((int32_t)f);
    out.split_gain.push_back(x.gain[node]);
    out.threshold.push_back(thresholdBelow((float)x.condition[node]));
    // Missing type NaN: NaN takes XGBoost's default direction.
    out.decision_type.push_back((2 << 2) | (x.defaultLeft[node] != 0 ? 2 : 0));
    out.internal_value.push_back(x.weight[node]);
    out.internal_weight.push_back(x.hessian[node]);
    out.left_child.push_back(0);
    out.right_child.push_back(0);
    const int32_t l = convertNode(x, (size_t)x.left[node], features, out, budget);
    const int32_t r = convertNode(x, (size_t)x.right[node], features, out, budget);
    out.left_child[index] = l;
    out.right_child[index] = r;
    return (int32_t)index;
}

} // namespace

// LightGBM's first scores, which its constant first tree keeps: the log odds
// of the weighted label mean (binary), the log of each class's weighted share
// (multiclass), shares kept within [1e-15, 1 - 1e-15].
std::vector<double> GbmBooster::Impl::labelMeanScores() const
{
    bst_ulong nLabels = 0, nWeights = 0;
    const float* labels = nullptr;
    const float* weights = nullptr;
    check(xgb().XGDMatrixGetFloatInfo(data[0], "label", &nLabels, &labels), "label");
    check(xgb().XGDMatrixGetFloatInfo(data[0], "weight", &nWeights, &weights), "weight");
    const size_t classes = (size_t)params.num_class;
    std::vector<double> sums(classes == 1 ? 1 : classes, 0.0);
    double total = 0;
    for (bst_ulong i = 0; i < nLabels; ++i) {
        const double w = nWeights == nLabels ? (double)weights[i] : 1.0;
        total += w;
        if (classes == 1)
            sums[0] += w * (double)labels[i];
        else if (labels[i] >= 0 && (size_t)labels[i] < classes)
            sums[(size_t)labels[i]] += w;
    }
    const double epsilon = 1e-15;
    std::vector<double> scores;
    for (double sum : sums) {
        const double share = std::max(epsilon, std::min(1 - epsilon, total > 0 ? sum / total : 0.0));
        scores.push_back(classes == 1 ? std::log(share / (1 - share)) : std::log(share));
    }
    return scores;
}

LgbmModel GbmBooster::Impl::convert()
{
    LgbmModel model;
    model.num_class = params.num_class;
    model.num_features = (int)cols;
    model.parameters = parametersSection;
    if (rounds == 0) {
        for (double score : constant) {
            LgbmTree t;
            t.leaf_value.push_back(score);
            t.leaf_weight.push_back(0);
            model.trees.push_back(std::move(t));
        }
        return model;
    }
    bst_ulong len = 0;
    const char* buf = nullptr;
    check(xgb().XGBoosterSaveModelToBuffer(handle, "{\"format\": \"json\"}", &len, &buf), "XGBoosterSaveModelToBuffer");
    const JsonObject doc = JsonObject::parse(std::string(buf, len));
    const JsonObject learner = doc.member("learner");
    const float base = std::strtof(learner.member("learner_model_param").getString("base_score").c_str(), nullptr);
    // base_score is a probability for the logistic objective; XGBoost adds
    // its margin (computed in single precision) to every class score.
    const double margin = params.num_class == 1 ? (double)-std::log(1.0f / base - 1.0f) : (double)base;
    const JsonObject booster = learner.member("gradient_booster").member("model");
    const std::vector<double> treeInfo = booster.member("tree_info").numbers();
    std::vector<JsonObject> trees = booster.elements("trees");
    if (trees.size() != treeInfo.size() || trees.size() % (size_t)params.num_class)
        throw RuntimeError("Trees of the trained model are not whole iterations");
    for (size_t i = 0; i < trees.size(); ++i) {
        if (treeInfo[i] != (double)(i % (size_t)params.num_class))
            throw RuntimeError("Trees of the trained model are not interleaved by class");
        const XgbTree x = readTree(trees[i]);
        LgbmTree t;
        size_t budget = x.left.size();
        convertNode(x, 0, model.num_features, t, budget);
        if (i < (size_t)params.num_class)
            for (double& v : t.leaf_value)
                v += margin;
        model.trees.push_back(std::move(t));
    }
    return model;
}

GbmBooster::GbmBooster() : impl_(std::make_unique<Impl>()) {}

GbmBooster::~GbmBooster() = default;

int GbmBooster::create(const GbmDataset& train, const std::string& params, std::unique_ptr<GbmBooster>& out)
{
    return guarded([&] {
            std::unique_ptr<GbmBooster> b(new GbmBooster);
        const Params p = parseParams(params);
        b->impl_->params = mapParams(p);
        // The thread count leaves the trees alone; kept out, it would make
        // the model text differ between runs with other thread counts.
        for (const auto& [k, v] : p)
            if (k != "num_threads")
                b->impl_->parametersSection += "[" + k + ": " + v + "]\n";
        b->impl_->cols = train.cols();
        b->impl_->data.push_back(train.impl_->handle);
        b->impl_->createHandle();
        out = std::move(b);
    });
}

int GbmBooster::addValidData(const GbmDataset& data)
{
    return guarded([&] {
        if (data.cols() != impl_->cols)
            throw InvalidArgument("Validation data must have the columns of the training data");
        impl_->data.push_back(data.impl_->handle);
    });
}

int GbmBooster::getEvalCounts(int& count) const
{
    count = (int)impl_->params.metrics.size();
    return 0;
}

int GbmBooster::getEvalNames(std::vector<std::string>& names) const
{
    names = impl_->params.metrics;
    return 0;
}

int GbmBooster::updateOneIter(bool& finished)
{
    return guarded([&] {
        impl_->constant.clear();
        impl_->settle();
        check(xgb().XGBoosterUpdateOneIter(impl_->handle, impl_->rounds, impl_->data[0]), "XGBoosterUpdateOneIter");
        ++impl_->rounds;
        ++impl_->kept;
        finished = !impl_->lastIterationSplits();
        if (!finished)
            return;
        --impl_->kept;
        // As LightGBM: a first iteration without a split stays as constant
        // trees, so the model predicts the label mean rather than nothing.
        if (impl_->kept == 0)
            impl_->constant = impl_->labelMeanScores();
    });
}

bool GbmBooster::isConstant() const
{
    return !impl_->constant.empty();
}

int GbmBooster::getEval(int data, std::vector<double>& values)
{
    return guarded([&] {
        if (data < 0 || (size_t)data >= impl_->data.size())
            throw InvalidArgument("No data set " + std::to_string(data));
        impl_->settle();
        DMatrixHandle dm = impl_->data[(size_t)data];
        const char* name = "d";
        const char* result = nullptr;
        check(xgb().XGBoosterEvalOneIter(impl_->handle, impl_->rounds, &dm, &name, 1, &result), "XGBoosterEvalOneIter");
        // "[iter]\td-metric:value\t..." in metric order.
        values.clear();
        for (const char* p = std::strchr(result, '\t'); p; p = std::strchr(p + 1, '\t')) {
            const char* colon = std::strchr(p, ':');
            if (!colon)
                break;
            values.push_back(std::strtod(colon + 1, nullptr));
        }
        if (values.size() != impl_->params.metrics.size())
            throw RuntimeError(std::string("Unexpected evaluation text: ") + result);
    });
}

int GbmBooster::rollbackOneIter()
{
    return guarded([&] {
        if (!impl_->constant.empty()) {
            impl_->constant.clear();
            return;
        }
        if (impl_->kept == 0)
            throw RuntimeError("No iteration to roll back");
        --impl_->kept;
    });
}

int GbmBooster::numIterations() const
{
    return impl_->kept + (impl_->constant.empty() ? 0 : 1);
}

int GbmBooster::featureImportance(std::vector<double>& out)
{
    return guarded([&] {
        impl_->settle();
        const LgbmModel model = impl_->convert();
        out.assign(impl_->cols, 0.0);
        for (const LgbmTree& t : model.trees)
            for (int32_t f : t.split_feature)
                out[(size_t)f] += 1;
    });
}

int GbmBooster::saveModelToString(std::string& text)
{
    return guarded([&] {
        impl_->settle();
        text = writeLgbmText(impl_->convert());
    });
}

int GbmBooster::nativePredict(const double* rows, size_t nrows, size_t cols, std::vector<double>& out)
{
    return guarded([&] {
        impl_->settle();
        if (impl_->rounds == 0)
            throw RuntimeError("No trees to predict with");
        const std::string array = formatText(
            "{\"data\": [%llu, true], \"shape\": [%zu, %zu], \"typestr\": \"<f8\", \"version\": 3}",
            (unsigned long long)(uintptr_t)rows, nrows, cols);
        const char* config = "{\"type\": 0, \"training\": false, \"iteration_begin\": 0, \"iteration_end\": 0, "
                             "\"strict_shape\": false, \"cache_id\": 0, \"missing\": NaN}";
        const bst_ulong* shape = nullptr;
        bst_ulong dim = 0;
        const float* result = nullptr;
        check(xgb().XGBoosterPredictFromDense(impl_->handle, array.c_str(), config, nullptr, &shape, &dim, &result),
              "XGBoosterPredictFromDense");
        size_t n = 1;
        for (bst_ulong d = 0; d < dim; ++d)
            n *= (size_t)shape[d];
        out.assign(result, result + n);
    });
}

int GbmBooster::nativeSplitCounts(std::vector<double>& out)
{
    return guarded([&] {
        impl_->settle();
        bst_ulong nf = 0, dim = 0;
        const char** names = nullptr;
        const bst_ulong* shape = nullptr;
        const float* scores = nullptr;
        check(xgb().XGBoosterFeatureScore(impl_->handle, "{\"importance_type\": \"weight\"}", &nf, &names, &dim, &shape,
                                    &scores),
              "XGBoosterFeatureScore");
        out.assign(impl_->cols, 0.0);
        for (bst_ulong i = 0; i < nf; ++i) {
            // Unnamed columns are called f0, f1, ...
            const long f = names[i][0] == 'f' ? std::strtol(names[i] + 1, nullptr, 10) : -1;
            if (f < 0 || (size_t)f >= out.size())
                throw RuntimeError(std::string("Unexpected feature name ") + names[i]);
            out[(size_t)f] = scores[i];
        }
    });
}

int GbmBooster::nativeModel(std::string& json)
{
    return guarded([&] {
        impl_->settle();
        bst_ulong len = 0;
        const char* buf = nullptr;
        check(xgb().XGBoosterSaveModelToBuffer(impl_->handle, "{\"format\": \"json\"}", &len, &buf),
              "XGBoosterSaveModelToBuffer");
        json.assign(buf, len);
    });
}
