// The boosting trainer over XGBoost: datasets and boosters. The only file
// that sees XGBoost's C interface.
#include "algo/vmodel/gbm/GbmTrainer.h"

#include <xgboost/c_api.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "algo/vmodel/gbm/GbmCsv_internal.h"
#include "algo/vmodel/gbm/GbmParams_internal.h"
#include "algo/vmodel/gbm/LgbmText.h"
#include "algo/vmodel/gbm/XgbTrees.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"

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

// One pointer per listed function, each with the type its declaration in the XGBoost header has. A
// call through it is checked by the compiler like a direct one, although the program is not linked
// to these symbols here.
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
    // A local static is initialized once even when several threads arrive together. If the
    // initializer throws, nothing is stored and the next call tries again.
    static const XgbApi api = [] {
        (void)kPassiveWaiting;
        // RTLD_NOW resolves the library's symbols at once, so an incomplete installation fails
        // here and not in the middle of training. RTLD_LOCAL keeps its symbols from being used to
        // resolve other libraries.
        void* lib = dlopen(XGBOOST_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            throw RuntimeError(std::string("Cannot load XGBoost: ") + dlerror());
        XgbApi a;
// Stops at the first missing name, so once xgb() has returned, its pointers can be called without
// a null test.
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

// One text per thread, so a failure in one thread doesn't replace the message another is about to
// read. A later success does not clear it, so it has meaning only after a call that returned -1.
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

// Turns XGBoost's result codes into exceptions, which guarded() turns back into -1 at the public
// methods. The call argument becomes the start of the message.
void check(int rc, const char* call)
{
    if (rc == 0)
        return;
    // XGBoost's text begins with the time ("[21:45:12] ") and may end with a
    // stack trace: both left out, so one failure gives one message.
    std::string text = xgb().XGBGetLastError();
    // The prefix is 11 characters long, with the bracket at index 9 and the blank at index 10. All
    // three positions are tested so that a message merely starting with a bracket stays whole.
    if (text.size() > 11 && text[0] == '[' && text[9] == ']' && text[10] == ' ')
        text.erase(0, 11);
    const size_t trace = text.find("Stack trace:");
    if (trace != std::string::npos)
        text.erase(trace);
    // Runs after the trace is cut, because the line breaks that stood before it are then at the
    // end.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    throw RuntimeError(std::string(call) + ": " + text);
}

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

// Held by shared_ptr, so a booster can keep the matrix after its GbmDataset is gone; the handle is
// freed with the last owner.
struct GbmDataset::Impl {
    DMatrixHandle handle = nullptr;
    size_t rows = 0, cols = 0;
    ~Impl()
    {
        if (handle)
            xgb().XGDMatrixFree(handle);
    }
};

GbmDataset::GbmDataset() : impl_(std::make_shared<Impl>()) {}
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
    // The reference serves only for this comparison; nothing of it goes into the new matrix.
    if (reference && reference->cols() != cols)
        throw InvalidArgument("A data set must have the columns of its reference");
    // NaN entries are taken as missing. XGBoost makes its own copy, so the caller's vector may be
    // freed once this returns.
    check(xgb().XGDMatrixCreateFromMat(values.data(), (bst_ulong)rows, (bst_ulong)cols,
                                 std::numeric_limits<float>::quiet_NaN(), &handle),
          "XGDMatrixCreateFromMat");
}

} // namespace

int GbmDataset::fromMatrix(const double* data, int32_t rows, int32_t cols, const std::string& params,
                           const GbmDataset* reference, std::unique_ptr<GbmDataset>& out)
{
    // out is assigned as the last step, so a failure on the way leaves the caller's pointer as it
    // was, and ds releases what was created.
    return guarded([&] {
        // Tested while the counts are still signed; as size_t a negative one would become a huge
        // size for the vector below.
        if (rows <= 0 || cols <= 0)
            throw InvalidArgument("A data set needs at least one row and one column");
        // XGBoost bins and splits single-precision values.
        std::vector<float> values((size_t)rows * (size_t)cols);
        // NaN stays NaN in the narrowing and so still marks a missing value.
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
        const GbmParams p = parseGbmParams(params);
        const std::string header = paramValue(p, "header", "false");
        const double labelColumn = paramNumber("label_column", paramValue(p, "label_column", "0"));
        // Clamped before the conversion: a huge or NaN count has no int value.
        const double wanted = paramNumber("num_threads", paramValue(p, "num_threads", "1"));
        // A NaN fails both comparisons and gives 1, as 0 does; 200 gives 64 and 3.7 gives 3.
        const int threads = wanted >= 64 ? 64 : wanted >= 1 ? (int)wanted : 1;
        // The label column is passed as a number and also as the text it was written in.
        const CsvTable table = readCsvTable(path, labelColumn, paramValue(p, "label_column", "0"), threads,
                                            header == "true" || header == "1");
        std::unique_ptr<GbmDataset> ds(new GbmDataset);
        createFromFloats(table.features, table.rows, table.cols, reference, ds->impl_->handle);
        ds->impl_->rows = table.rows;
        ds->impl_->cols = table.cols;
        // Labels are set before the data set is handed out, so a caller can't receive one from a
        // file without them.
        check(xgb().XGDMatrixSetFloatInfo(ds->impl_->handle, "label", table.labels.data(), (bst_ulong)table.rows),
              "label");
        out = std::move(ds);
    });
}

int GbmDataset::setField(const std::string& field, const float* values, size_t count)
{
    return guarded([&] {
        // XGBoost is given only a pointer and this count, so the count has to agree with the rows
        // of the matrix.
        if (count != impl_->rows)
            throw InvalidArgument("Field " + field + " needs one value per row");
        if (field == "label") {
            check(xgb().XGDMatrixSetFloatInfo(impl_->handle, "label", values, (bst_ulong)count), "label");
        } else if (field == "weight") {
            // The caller's array is const, so the signs are dropped in a copy: -2 weighs as much
            // as 2. XGBoost refuses negative weights.
            std::vector<float> magnitudes(values, values + count);
            for (float& w : magnitudes)
                w = std::fabs(w);
            check(xgb().XGDMatrixSetFloatInfo(impl_->handle, "weight", magnitudes.data(), (bst_ulong)count), "weight");
        } else {
            throw InvalidArgument("Unknown field " + field);
        }
    });
}

// The state behind a booster. handle may hold more iterations than the model has, because a
// rollback only lowers kept; methods that use the trees call settle() first, after which kept
// equals rounds.
struct GbmBooster::Impl {
    BoosterHandle handle = nullptr;
    // Kept alive here: with no iteration left, settle() rebuilds the handle
    // from them, possibly after the caller has freed its data sets.
    std::vector<std::shared_ptr<const GbmDataset::Impl>> sets;
    // In the same order as sets, whose shared ownership keeps these raw handles valid. The
    // position is the data index getEval() takes.
    std::vector<DMatrixHandle> data; // of sets: training, then validation and test
    XgbParams params;
    // One "[key: value]" line per given parameter, copied into the model that convert() builds.
    std::string parametersSection;
    size_t cols = 0;
    int rounds = 0; // iterations in handle
    int kept = 0;   // iterations left after rollbacks
    // Per class, the score of the constant first iteration kept when that
    // iteration could not split (then there are no XGBoost iterations).
    std::vector<double> constant;

    // A destructor's body runs before the members are destroyed, so the booster is freed while the
    // matrices it was created with still exist.
    ~Impl()
    {
        if (handle)
            xgb().XGBoosterFree(handle);
    }

    void createHandle()
    {
        if (handle)
            xgb().XGBoosterFree(handle);
        // Cleared before the new creation, which may throw; the destructor would otherwise free
        // the old booster a second time.
        handle = nullptr;
        check(xgb().XGBoosterCreate(data.data(), (bst_ulong)data.size(), &handle), "XGBoosterCreate");
        // The parameters belong to the booster, so a rebuilt one needs all of them again, in their
        // order, which also fixes the order of the metrics.
        for (const auto& [k, v] : params.xgb)
            check(xgb().XGBoosterSetParam(handle, k.c_str(), v.c_str()), k.c_str());
        rounds = kept = 0;
    }

    // Rollbacks are counted and applied by one slice when the trees are next needed.
    void settle()
    {
        if (kept == rounds)
            return;
        // Needs its own path: XGBoosterSlice takes an end of 0 to mean the last iteration and
        // would keep every tree. A new booster without trees is the empty model wanted here.
        if (kept == 0) {
            createHandle();
            return;
        }
        // With 5 rounds and 3 kept, a single slice of iterations 0 to 2 applies both rollbacks.
        // The old booster is freed only after the slice has succeeded, so a failure leaves the
        // model usable.
        BoosterHandle sliced = nullptr;
        check(xgb().XGBoosterSlice(handle, 0, kept, 1, &sliced), "XGBoosterSlice");
        xgb().XGBoosterFree(handle);
        handle = sliced;
        rounds = kept;
    }

    // Cuts out the newest iteration and looks at its text dump. A split is printed with its
    // condition in brackets, as in "0:[f2<1.5]", and a leaf without, as in "0:leaf=0.1". One split
    // in any class's tree is enough. Needs at least one round in handle.
    bool lastIterationSplits()
    {
        BoosterHandle last = nullptr;
        check(xgb().XGBoosterSlice(handle, rounds - 1, rounds, 1, &last), "XGBoosterSlice");
        bst_ulong n = 0;
        const char** dump = nullptr;
        // The result is kept and checked only after the slice is freed, since check() may throw
        // and would leak it.
        const int rc = xgb().XGBoosterDumpModelEx(last, "", 0, "text", &n, &dump);
        bool splits = false;
        for (bst_ulong i = 0; rc == 0 && i < n; ++i)
            splits = splits || std::strchr(dump[i], '[') != nullptr;
        // The dumped strings belong to this booster, so they have to be searched before it goes.
        xgb().XGBoosterFree(last);
        check(rc, "XGBoosterDumpModelEx");
        return splits;
    }

    LgbmModel convert();
    std::vector<double> labelMeanScores() const;
};

// LightGBM's first scores, which its constant first tree keeps: the log odds
// of the weighted label mean (binary), the log of each class's weighted share
// (multiclass), shares kept within [1e-15, 1 - 1e-15].
std::vector<double> GbmBooster::Impl::labelMeanScores() const
{
    // The pointers filled in below refer to memory of the training matrix, so they are only read
    // here and not freed.
    bst_ulong nLabels = 0, nWeights = 0;
    const float* labels = nullptr;
    const float* weights = nullptr;
    check(xgb().XGDMatrixGetFloatInfo(data[0], "label", &nLabels, &labels), "label");
    check(xgb().XGDMatrixGetFloatInfo(data[0], "weight", &nWeights, &weights), "weight");
    const size_t classes = (size_t)params.num_class;
    // A binary model needs one sum, of weight times label; a multiclass model sums the weights of
    // each class.
    std::vector<double> sums(classes == 1 ? 1 : classes, 0.0);
    double total = 0;
    for (bst_ulong i = 0; i < nLabels; ++i) {
        // Without weights XGBoost reports a count of 0, which differs from the number of labels,
        // so each row counts as 1.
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
        // Three labels of 1 and one of 0 give the share 0.75 and the binary score log(3), about
        // 1.0986. The limits keep the logarithm finite when a class has no rows or all of them,
        // and a total weight of 0 is treated as a share of 0.
        const double share = std::max(epsilon, std::min(1 - epsilon, total > 0 ? sum / total : 0.0));
        scores.push_back(classes == 1 ? std::log(share / (1 - share)) : std::log(share));
    }
    return scores;
}

// Callers must run settle() first: the trees are taken from handle as it is, rolled-back ones
// included.
LgbmModel GbmBooster::Impl::convert()
{
    LgbmModel model;
    model.num_class = params.num_class;
    model.num_features = (int)cols;
    model.parameters = parametersSection;
    // The model then consists of one single-leaf tree per class holding its constant score, or of
    // no trees when constant is empty.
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
    // The buffer belongs to the booster and may be overwritten by a later call, so it is copied
    // into a string at once.
    appendXgboostTrees(std::string(buf, len), model);
    return model;
}

GbmBooster::GbmBooster() : impl_(std::make_unique<Impl>()) {}

GbmBooster::~GbmBooster() = default;

int GbmBooster::create(const GbmDataset& train, const std::string& params, std::unique_ptr<GbmBooster>& out)
{
    return guarded([&] {
            std::unique_ptr<GbmBooster> b(new GbmBooster);
        const GbmParams p = parseGbmParams(params);
        // Done before any XGBoost call, so an unsupported parameter is reported without creating a
        // booster.
        b->impl_->params = mapToXgboost(p);
        // The thread count leaves the trees alone; kept out, it would make
        // the model text differ between runs with other thread counts.
        for (const auto& [k, v] : p)
            if (k != "num_threads")
                b->impl_->parametersSection += "[" + k + ": " + v + "]\n";
        b->impl_->cols = train.cols();
        // Training data must come first: updateOneIter() trains on data[0], and labelMeanScores()
        // reads its labels from there.
        b->impl_->sets.push_back(train.impl_);
        b->impl_->data.push_back(train.impl_->handle);
        // Comes after params and data are filled, because createHandle() passes both to XGBoost.
        b->impl_->createHandle();
        out = std::move(b);
    });
}

int GbmBooster::addValidData(const GbmDataset& data)
{
    return guarded([&] {
        if (data.cols() != impl_->cols)
            throw InvalidArgument("Validation data must have the columns of the training data");
        // The current booster is left alone, as evaluation hands the matrix over explicitly. One
        // rebuilt later by settle() is created with this set too.
        impl_->sets.push_back(data.impl_);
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
        // A constant model has no kept iterations, so after this settle() starts from an empty
        // booster and the first iteration is trained again.
        impl_->constant.clear();
        impl_->settle();
        // The iteration number is taken after settle(), so an iteration that was rolled back gives
        // its number to the new one.
        check(xgb().XGBoosterUpdateOneIter(impl_->handle, impl_->rounds, impl_->data[0]), "XGBoosterUpdateOneIter");
        ++impl_->rounds;
        ++impl_->kept;
        // An iteration in which no class could split ends the training and is not kept. If the
        // fourth is the first such one, rounds is 4 and kept is 3 until settle() removes its
        // trees.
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
        // Drops rolled-back trees first; they would otherwise still count in the metrics.
        impl_->settle();
        DMatrixHandle dm = impl_->data[(size_t)data];
        const char* name = "d";
        const char* result = nullptr;
        check(xgb().XGBoosterEvalOneIter(impl_->handle, impl_->rounds, &dm, &name, 1, &result), "XGBoosterEvalOneIter");
        // "[iter]\td-metric:value\t..." in metric order.
        values.clear();
        // Each tab starts one entry: "[3]\td-logloss:0.52\td-error:0.1" gives 0.52 and 0.1. The
        // number follows the colon, and strtod stops at the next tab by itself.
        for (const char* p = std::strchr(result, '\t'); p; p = std::strchr(p + 1, '\t')) {
            const char* colon = std::strchr(p, ':');
            if (!colon)
                break;
            values.push_back(std::strtod(colon + 1, nullptr));
        }
        // Callers pair the values with getEvalNames() by position, so a differing count is an
        // error rather than a shifted list.
        if (values.size() != impl_->params.metrics.size())
            throw RuntimeError(std::string("Unexpected evaluation text: ") + result);
    });
}

int GbmBooster::rollbackOneIter()
{
    return guarded([&] {
        // The constant model counts as one iteration, and rolling it back means dropping its
        // scores. kept is 0 already and must not be lowered.
        if (!impl_->constant.empty()) {
            impl_->constant.clear();
            return;
        }
        if (impl_->kept == 0)
            throw RuntimeError("No iteration to roll back");
        // Only the count changes, so several rollbacks in a row cost no XGBoost call; the next
        // settle() removes the trees together.
        --impl_->kept;
    });
}

int GbmBooster::numIterations() const
{
    // constant is non-empty only while kept is 0, so a constant model reports exactly one
    // iteration.
    return impl_->kept + (impl_->constant.empty() ? 0 : 1);
}

int GbmBooster::featureImportance(std::vector<double>& out)
{
    return guarded([&] {
        impl_->settle();
        // Counted on the converted trees, the same ones saveModelToString() writes. A constant
        // model has no split features and gives zeros.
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
        // Also refuses a constant model: its scores are held in constant and not in the booster.
        if (impl_->rounds == 0)
            throw RuntimeError("No trees to predict with");
        // Describes the caller's memory by address instead of copying it: little-endian doubles,
        // row after row, so 2 rows of 3 columns have the shape [2, 3]. The true flag marks it
        // read-only, and rows must stay valid during the call.
        const std::string array = formatText(
            "{\"data\": [%llu, true], \"shape\": [%zu, %zu], \"typestr\": \"<f8\", \"version\": 3}",
            (unsigned long long)(uintptr_t)rows, nrows, cols);
        // Type 0 asks for the objective's output, that is probabilities, and an iteration_end of 0
        // means all iterations. NaN is missing, as in the matrices built for training.
        const char* config = "{\"type\": 0, \"training\": false, \"iteration_begin\": 0, \"iteration_end\": 0, "
                             "\"strict_shape\": false, \"cache_id\": 0, \"missing\": NaN}";
        const bst_ulong* shape = nullptr;
        bst_ulong dim = 0;
        const float* result = nullptr;
        check(xgb().XGBoosterPredictFromDense(impl_->handle, array.c_str(), config, nullptr, &shape, &dim, &result),
              "XGBoosterPredictFromDense");
        // The result may have one or more dimensions, so its length is their product: 2 rows and 3
        // classes give 6 values. They are copied because the memory belongs to the booster.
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
        // XGBoost lists only features that occur in a split, so the others must start at 0.
        out.assign(impl_->cols, 0.0);
        for (bst_ulong i = 0; i < nf; ++i) {
            // Unnamed columns are called f0, f1, ...
            const long f = names[i][0] == 'f' ? std::strtol(names[i] + 1, nullptr, 10) : -1;
            // A name that doesn't start with "f" became -1 above and fails here, as does a number
            // beyond the columns, which would write outside out.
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
        // Copied with its length, as the buffer stays the booster's and is valid only until it is
        // used again.
        json.assign(buf, len);
    });
}
