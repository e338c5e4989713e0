/*
 * Splits labelled rows into training, validation and held-out parts, fits a boosted-tree
 * classifier per variant type, and later turns its predictions into INFO and FILTER values.
 * configure fills params and clears the boosters, calibrate then runs train type by type, and
 * serialize writes out the resulting text. On the other path deserialize rebuilds the boosters
 * from such text, and clone hands their predictors to copies that can run annotate. The boosters
 * vector, indexed like variant_types, is the state these paths share, and it must be sized before
 * train or readLearner index it.
 */
#include "algo/vmodel/TNModelGB.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/LibcRandom.h"
#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/VariantExpression.h"
#include "algo/vmodel/gbm/BoostingLoop.h"
#include "algo/vmodel/gbm/GbmPredictor.h"
#include "algo/vmodel/gbm/GbmTrainer.h"
#include "algo/vmodel/gbm/TrainDefaults.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionValue.h"
#include "base/thread_coop.h"
#include "external/json/JsonObject.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

TNModelGB::Param defaultParam()
{
    TNModelGB::Param p;
    for (const auto& row : treeBoosterParams("binary", "binary_logloss,binary_error", "0.9"))
        p.train_params.insert(row);
    // The -1 is a marker: train replaces it with the pool's thread count, or with 1 when there is
    // no pool. Another number set through configure is passed on as it is.
    p.train_params["num_threads"] = "-1";
    for (const auto& row : datasetParams())
        p.dataset_params.insert(row);
    return p;
}

std::string parameterText(const std::map<std::string, std::string>& params)
{
    // The map iterates in key order, so equal settings give equal text. With max_depth 7 and
    // num_threads 4 the result is "max_depth=7 num_threads=4 ", trailing space included. Nothing
    // is escaped, so a value holding a space could not be told from two settings.
    std::string text;
    for (const auto& [k, v] : params)
        text += k + "=" + v + " ";
    return text;
}

// Greater sign * value is better; built once per process.
const EarlyStopping::SignTable& signTable()
{
    // Both metrics are losses, hence the -1: a log loss of 0.30 beats 0.35 because -0.30 is
    // greater than -0.35. They are the two metrics defaultParam asks for, so the two lists belong
    // together.
    static const EarlyStopping::SignTable table = {{"binary_error", -1}, {"binary_logloss", -1}};
    return table;
}

// A count of the training settings, the whole text: a text that is no integer
// fails as the library's conversion does ("stoi"), as callers expect.
int trainingCount(const std::string& text)
{
    int64_t v = 0;
    switch (readWholeInteger(text, INT_MIN, INT_MAX, v)) {
    case NumberText::kInRange: return (int)v;
    case NumberText::kMalformed: throw std::invalid_argument("stoi");
    default: throw std::out_of_range("stoi");
    }
}

// The order is that of the sets in train, where dumps[s] receives the rows of sets[s]. outputFiles
// builds its names from the same list, which keeps it in step with the files written.
const char* const kDumpSuffixes[] = {"_train.csv", "_valid.csv", "_test.csv"};

// One matrix dump, committed whole once closed.
class DumpFile {
public:
    // Opening here lets an unwritable path fail before rows are split or a booster is trained.
    // Rows gather in text and reach the file in close, so an object destroyed without close has
    // committed nothing.
    explicit DumpFile(const std::string& path) : path_(path)
    {
        if (out_.open(path) != 0)
            throw InvalidArgument("Failed to create output file " + path + ": " + std::strerror(errno));
    }
    std::string text;
    void close()
    {
        // From here the descriptor belongs to this function, which has to close it on the failing
        // path as well.
        const int fd = out_.releaseFd();
        size_t done = 0;
        while (done < text.size()) {
            // write may take fewer bytes than asked: if it accepts 4 of 10, the next round sends 6
            // from offset 4. A call interrupted by a signal before writing is simply repeated.
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Saved first, because close may change errno before the message is built.
                const int e = errno;
                ::close(fd);
                throw InvalidArgument("Failed to close file " + path_ + ": " + std::strerror(e));
            }
            done += (size_t)n;
        }
        // The short circuit skips commit when close fails, so a file whose last bytes may be lost
        // is not committed.
        if (::close(fd) != 0 || out_.commit() != 0)
            throw InvalidArgument("Failed to close file " + path_ + ": " + std::strerror(errno));
    }

private:
    std::string path_;
    PendingOutput out_;
};

// One set's rows in the layouts the trainer and the dump take.
struct TrainingSet {
    std::vector<double> matrix;
    std::vector<float> labels, weights;
    size_t rows = 0;

    void add(const TNModel::Row& row, size_t features, std::string* dump)
    {
        // The column after the features packs two numbers: the low 8 bits are the label, the rest
        // is written as the last dump column. A cell of 513 is 2 * 256 + 1, so the label is 1 and
        // the dump shows 2.
        const uint64_t cell = (uint64_t)row[features];
        const unsigned label = (unsigned)(cell & 0xff);
        // Row-major, without the packed cell and the weight: after r calls the matrix holds r *
        // features values, the shape makeDataset passes on.
        matrix.insert(matrix.end(), row.begin(), row.begin() + (long)features);
        labels.push_back((float)label);
        weights.push_back((float)row[features + 1]);
        ++rows;
        if (!dump)
            return;
        for (size_t f = 0; f < features; ++f)
            appendFormat(*dump, "%f,", row[f]);
        appendFormat(*dump, "%f,%f,%d\n", (double)label, row[features + 1], (int)(cell >> 8));
    }
};

// reference is null for the training set; the other sets pass the training set, since LightGBM
// needs validation data binned with the same boundaries as the training data. weightFirst decides
// which field is set first, and so which error is thrown if both would fail.
std::unique_ptr<GbmDataset> makeDataset(const TrainingSet& set, size_t features, const std::string& params,
                                        const GbmDataset* reference, const char* createError,
                                        const char* labelError, const char* weightError, bool weightFirst)
{
    std::unique_ptr<GbmDataset> ds;
    if (GbmDataset::fromMatrix(set.matrix.data(), (int32_t)set.rows, (int32_t)features, params, reference, ds) != 0)
        throw RuntimeError(createError);
    const auto setLabels = [&] {
        if (ds->setField("label", set.labels.data(), set.labels.size()) != 0)
            throw RuntimeError(labelError);
    };
    const auto setWeights = [&] {
        if (ds->setField("weight", set.weights.data(), set.weights.size()) != 0)
            throw RuntimeError(weightError);
    };
    if (weightFirst) {
        setWeights();
        setLabels();
    } else {
        setLabels();
        setWeights();
    }
    return ds;
}

} // namespace

// A named type of its own lets the header declare train with a forward declaration instead of
// including LibcRandom.h.
struct TNModelGB::Shuffler : LibcRandom {};

TNModelGB::TNModelGB(ModelInputs* in) : TNModel(in) {}

TNModelGB::TNModelGB(ModelInputs* in, const TNModelGB& master) : TNModel(in, master)
{
    // The handles are shared, not reloaded. model_text stays empty in a clone, so hasLearner is
    // false there even though annotate can predict.
    boosters.resize(master.boosters.size());
    for (size_t t = 0; t < boosters.size(); ++t)
        boosters[t].handle = master.boosters[t].handle;
}

TNModelGB::~TNModelGB() = default;

VariantModel* TNModelGB::clone(ModelInputs* in)
{
    return new TNModelGB(in, *this);
}

bool TNModelGB::configure(const std::string& text)
{
    const JsonObject doc = JsonObject::parse(text);
    // resize gives defaults to new entries only; on a second call, settings from the first stay
    // unless the text replaces them.
    params.resize(variant_types.size(), defaultParam());
    for (size_t t = 0; t < variant_types.size(); ++t) {
        const std::string& name = variant_types[t].name;
        if (!doc.isObject() || !doc.has(name))
            continue;
        const JsonObject s = doc.member(name);
        Param& p = params[t];
        if (s.has("Training_Percentage"))
            p.Training_Percentage = (float)s.member("Training_Percentage").asDouble();
        if (s.has("matrix_saveto"))
            p.matrix_saveto = s.member("matrix_saveto").asString();
        if (s.has("verbose"))
            p.verbose = s.member("verbose").asBool();
        // These presets come before the loop below so that values in the text win over them. They
        // also put their keys into the map, and the loop reads no key that is missing from it.
        // Without an "INDEL" member in the text this point is not reached and the general defaults
        // stay.
        if (name == "INDEL") {
            p.train_params["max_depth"] = "7";
            p.train_params["min_child_weight"] = "1";
            p.train_params["reg_alpha"] = "1.3";
            p.train_params["reg_lambda"] = "3";
        }
        for (auto& [key, value] : p.train_params)
            if (s.has(key))
                value = s.member(key).asString();
    }
    for (Booster& b : boosters)
        b = Booster{};
    untrained = true;
    return TNModel::configure(text);
}

std::vector<std::string> TNModelGB::outputFiles() const
{
    std::vector<std::string> files;
    for (const Param& p : params)
        if (!p.matrix_saveto.empty())
            for (const char* suffix : kDumpSuffixes)
                files.push_back(p.matrix_saveto + suffix);
    return files;
}

void TNModelGB::calibrate(thread_coop* pool)
{
    ALWAYS_ASSERT(!is_clone && is_train);
    boosters.resize(variant_types.size());
    // One generator serves all types, so the shuffle of a later type depends on how many numbers
    // the earlier ones drew. Changing the order of types would change the splits.
    Shuffler shuffler;
    for (size_t t = 0; t < variant_types.size(); ++t)
        train(t, pool, shuffler);
}

void TNModelGB::train(size_t type, thread_coop* pool, Shuffler& shuffler)
{
    const std::string& name = variant_types[type].name;
    Param& p = params[type];
    Booster& b = boosters[type];
    fprintf(stderr, "Start building %s Model.\n", name.c_str());
    const std::deque<Row>& all = rows[type];
    const size_t n = all.size();
    // A row ends with the packed cell and the weight, hence the 2. A first row shorter than that
    // gives 0 features and then fails the length check below; no rows at all end in "No usable
    // training data".
    const size_t features = n > 0 && all[0].size() >= 2 ? all[0].size() - 2 : 0;
    for (const Row& r : all)
        if (r.size() != features + 2)
            throw RuntimeError("Training rows of " + name + " differ in length");

    std::vector<std::unique_ptr<DumpFile>> dumps;
    if (!p.matrix_saveto.empty())
        for (const char* suffix : kDumpSuffixes)
            dumps.push_back(std::make_unique<DumpFile>(p.matrix_saveto + suffix));
    if (p.train_params.count("num_threads") && p.train_params["num_threads"] == "-1")
        p.train_params["num_threads"] = std::to_string(pool ? pool->threadCount() : 1);
    const std::string trainText = parameterText(p.train_params), datasetText = parameterText(p.dataset_params);

    std::vector<size_t> pool_rows, test_rows;
    for (size_t i = 0; i < n; ++i) {
        // The sign of the weight sorts the rows: negative goes to the test set, positive to the
        // pool that is split below, and zero to neither.
        const double w = all[i][features + 1];
        if (w < 0)
            test_rows.push_back(i);
        else if (w > 0)
            pool_rows.push_back(i);
    }
    if (pool_rows.empty() && test_rows.empty()) {
        // The dumps are still committed, empty, before the error is thrown.
        for (auto& d : dumps)
            d->close();
        throw RuntimeError("No usable training data");
    }
    // Fisher-Yates from the front: position k swaps with some j in 0..k. The test rows keep their
    // order.
    for (size_t k = 1; k < pool_rows.size(); ++k) {
        const size_t j = shuffler.next() % (k + 1);
        if (j != k)
            std::swap(pool_rows[k], pool_rows[j]);
    }

    const size_t c = pool_rows.size();
    std::vector<size_t> train_rows, valid_rows, heldout;
    if (p.Training_Percentage == 1.0f) {
        // Exactly 1 means an 80 percent split rounded up: 11 pool rows give ceil(8.8) = 9 for
        // training and 2 for validation.
        const size_t nTrain = (size_t)std::ceil(0.8 * (double)c);
        train_rows.assign(pool_rows.begin(), pool_rows.begin() + (long)nTrain);
        valid_rows.assign(pool_rows.begin() + (long)nTrain, pool_rows.end());
        heldout = test_rows;
    } else if (p.Training_Percentage > 1.0f) {
        // Above 1 the whole pool serves as both sets, so the validation metrics then measure the
        // fit to rows already trained on.
        train_rows = valid_rows = pool_rows;
        heldout = test_rows;
    } else {
        // min guards against float rounding lifting the product above c. With 0.5 and 11 rows,
        // ceil(5.5) = 6 go to training; if no row has a negative weight, the other 5 split into 2
        // for validation and 3 held out.
        const size_t nTrain = std::min(c, (size_t)std::ceil(p.Training_Percentage * (float)c));
        train_rows.assign(pool_rows.begin(), pool_rows.begin() + (long)nTrain);
        if (test_rows.empty()) {
            const size_t h = (c - nTrain) / 2;
            valid_rows.assign(pool_rows.begin() + (long)nTrain, pool_rows.begin() + (long)(nTrain + h));
            heldout.assign(pool_rows.begin() + (long)(nTrain + h), pool_rows.end());
        } else {
            valid_rows.assign(pool_rows.begin() + (long)nTrain, pool_rows.end());
            heldout = test_rows;
        }
    }
    if (p.verbose)
        report_log << "Training set size = " << train_rows.size() << "; validate set size = " << valid_rows.size()
                   << "; test set size = " << heldout.size() << "\n"
                   << "Number of features " << features << "\n";

    TrainingSet sets[3];
    const std::vector<size_t>* lists[3] = {&train_rows, &valid_rows, &heldout};
    for (size_t s = 0; s < 3; ++s)
        for (size_t i : *lists[s])
            sets[s].add(all[i], features, dumps.empty() ? nullptr : &dumps[s]->text);
    // Closed before any dataset is built, so the dumps are there to inspect even when training
    // fails.
    for (auto& d : dumps)
        d->close();

    std::unique_ptr<GbmDataset> trainSet =
        makeDataset(sets[0], features, datasetText, nullptr, "Failed to create training set data",
                    "Failed to create training set target", "Model Training: Setting weights for training", true);
    std::unique_ptr<GbmBooster> booster;
    if (GbmBooster::create(*trainSet, trainText, booster) != 0)
        throw RuntimeError("Model initialization.");
    std::unique_ptr<GbmDataset> validSet =
        makeDataset(sets[1], features, datasetText, trainSet.get(), "Failed to create validation set data",
                    "Failed to create validation set target", "Model Training: Setting weights for validation data",
                    false);
    if (booster->addValidData(*validSet) != 0)
        throw RuntimeError("Add validation data.");
    std::unique_ptr<GbmDataset> testSet;
    // The test set is added after the validation set and only when it has rows; has_test below
    // tells the boosting loop whether it is there.
    if (sets[2].rows > 0) {
        testSet = makeDataset(sets[2], features, datasetText, trainSet.get(), "Failed to create test set data",
                              "Failed to create test set target", "Model Training: Setting weights for testing", false);
        if (booster->addValidData(*testSet) != 0)
            throw RuntimeError("Add test data.");
    }

    EarlyStopping stop(signTable());
    int count = 0;
    if (booster->getEvalCounts(count) != 0)
        throw RuntimeError("Model Training: Get evaluation metrics.");
    std::vector<std::string> names;
    if (booster->getEvalNames(names) != 0)
        throw RuntimeError("Model Training: Get evaluation metrics names.");
    names.resize((size_t)count);
    stop.reset(names);

    BoostingSettings settings;
    // A key missing from the map yields an empty text here, which trainingCount rejects with
    // std::invalid_argument rather than a RuntimeError.
    settings.num_trees = trainingCount(p.train_params["num_trees"]);
    settings.early_stopping_round = trainingCount(p.train_params["early_stopping_round"]);
    settings.has_test = testSet != nullptr;
    settings.report = p.verbose ? &report_log : nullptr;
    stop.train(*booster, settings);
    if (booster->isConstant())
        warnConstantModel(name);

    if (p.verbose) {
        std::vector<double> importance;
        if (booster->featureImportance(importance) != 0)
            throw RuntimeError("Model Training: Get feature importance.");
        report_log << "Feature importance: ";
        for (double v : importance)
            report_log << v << ",";
        report_log << "\n";
    }
    std::string text;
    if (booster->saveModelToString(text) != 0)
        throw RuntimeError("Model Training: Save model.");
    // The predictor is loaded from the saved text, so scoring right after training uses the same
    // model that serialize stores. The text is moved afterwards because the constructor still
    // reads it.
    b.handle = std::make_shared<const GbmPredictor>(text);
    b.num_iterations = b.handle->numIterations();
    b.model_text = std::move(text);
}

void TNModelGB::annotate(Locus begin, Locus end)
{
    std::vector<const VCFCache::Event*> events;
    std::vector<double> values, probs;
    const size_t types = variant_types.empty() ? 2 : variant_types.size();
    for (size_t i = 0; i < inputs->inputs.size(); ++i) {
        events.clear();
        inputs->getEvents(i, events, 0);
        const VCFHeader& header = inputs->inputs[i].header;
        // Scoring is batched by type, while output must keep the window's order. index[type]
        // remembers where each record stood: for SNP, INDEL, SNP with types 0 and 1, index[0] is
        // {0, 2} and index[1] is {1}.
        std::vector<std::vector<size_t>> index(types);
        std::vector<std::vector<double>> buffer(types);
        std::vector<size_t> width(types, 0);
        // The records starting in the window, read twice rather than kept.
        std::vector<const VCFCache::Event*> window;
        // Stopping at the first event past the window relies on the events being in ascending
        // position.
        for (const VCFCache::Event* ev : events) {
            if ((Locus)ev->pos >= end)
                break;
            if ((Locus)ev->pos >= begin)
                window.push_back(ev);
        }
        size_t g = 0;
        for (const VCFCache::Event* ev : window) {
            VariantContext record;
            readModelRecord(*ev, record, header);
            const size_t type = (size_t)variantTypeOf(record) - 1;
            // expressions holds two entries per input, so input 1 with type 1 uses slot 3.
            const size_t slot = i * 2 + type;
            values.clear();
            if (slot < expressions.size() && expressions[slot])
                expressions[slot]->evaluator->evaluate(record, values);
            width[type] = values.size();
            index[type].push_back(g++);
            buffer[type].insert(buffer[type].end(), values.begin(), values.end());
        }
        probs.assign(g, 0.0);
        for (size_t t = 0; t < types; ++t) {
            // A type that gave no values needs no booster, so a missing one matters only when
            // there is something to score.
            if (buffer[t].empty())
                continue;
            const GbmPredictor* model = t < boosters.size() ? boosters[t].handle.get() : nullptr;
            // 12 values at a width of 4 make 3 rows. This holds because an evaluator is expected
            // to give the same number of values for each record of a type.
            const size_t nrows = width[t] ? buffer[t].size() / width[t] : 0;
            std::vector<double> out;
            try {
                if (!model || model->numClass() != 1)
                    throw RuntimeError("no binary booster");
                model->predict(buffer[t].data(), nrows, width[t], out);
            } catch (const Exception&) {
                // Scoring nothing would mark every record rejected as if it had been scored.
                throw RuntimeError("Model prediction failed");
            }
            for (size_t k = 0; k < out.size() && k < index[t].size(); ++k)
                probs[index[t][k]] = out[k];
        }
        g = 0;
        // The second pass must walk the same window in the same order, since g is all that ties a
        // record to its prediction.
        for (const VCFCache::Event* ev : window) {
            VariantContext record;
            readModelRecord(*ev, record, header);
            const double x = probs[g++];
            // An ML_PROB already in the input is dropped first. With x = 0.9 the new value is 0.1
            // and the record passes; with x exactly 0.5 it is rejected. Filters set earlier are
            // left in place, so PASS goes only to a record without one.
            record.INFO.erase("ML_PROB");
            record.setInfoDouble("ML_PROB", 1 - x);
            if (x > 0.5) {
                if (record.FILTER.empty())
                    record.FILTER.insert("PASS");
            } else {
                record.FILTER.insert("MLrejected");
            }
            if (!inputs->writeRecord(i, record))
                throw RuntimeError("Failed to write to temp vcf");
        }
    }
}

bool TNModelGB::serialize(std::string& text) const
{
    ALWAYS_ASSERT(!is_clone && is_train);
    text = writeDocument(true, false);
    return true;
}

bool TNModelGB::deserialize(const std::string& text)
{
    // readLearner indexes boosters without a bounds check, so the size is set first.
    boosters.resize(variant_types.size());
    if (!readDocument(text, "TNModelGB"))
        return false;
    // A booster for another number of features would fail every record of
    // its type: the model is refused when it is read, not in the walk.
    for (size_t t = 0; t < boosters.size() && t < variant_types.size(); ++t) {
        const GbmPredictor* b = boosters[t].handle.get();
        if (valid && b && (size_t)b->numFeatures() != variant_types[t].features.size()) {
            fprintf(stderr, "The %s model takes %d features but lists %zu\n", variant_types[t].name.c_str(),
                    b->numFeatures(), variant_types[t].features.size());
            // The function still returns true: the document was read, and callers have to look at
            // valid as well.
            valid = false;
        }
    }
    return true;
}

void TNModelGB::writeLearner(size_t type, JsonObject& member) const
{
    // An untrained type gets no "LGBM" member, which readLearner accepts as a type without a
    // booster.
    if (type < boosters.size() && !boosters[type].model_text.empty())
        member.set("LGBM", boosters[type].model_text);
}

bool TNModelGB::readLearner(size_t type, const JsonObject& member)
{
    if (!member.has("LGBM"))
        return true;
    Booster& b = boosters[type];
    // Clears the old predictor first, so a failed load cannot leave it paired with new text.
    b = Booster{};
    b.model_text = member.member("LGBM").asString();
    try {
        b.handle = std::make_shared<const GbmPredictor>(b.model_text);
        b.num_iterations = b.handle->numIterations();
    } catch (const RuntimeError&) {
        // A text from outside that fails the checks counts as a failed load.
        b = Booster{};
    }
    return true;
}

bool TNModelGB::hasLearner(size_t type) const
{
    return type < boosters.size() && !boosters[type].model_text.empty();
}

std::string TNModelGB::report()
{
    return report_log.str();
}

TemplateVariantModelBuilder<TNModelGB> tnModelGBBuilder("TNModelGB");
