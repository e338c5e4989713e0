// Training of the random-forest tumor/normal model: one forest per variant
// type grown one tree per pool task, the trees merged through their YAML
// texts, and the cutoff chosen by Youden's J on a validation list.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>

#include "base/LibcRandom.h"
#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/RandomForest.h"
#include "algo/vmodel/TNModelRF.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/thread_coop.h"

namespace {

// Serialises the progress lines of every training in the process.
std::mutex progressMutex;

// Walks up the list and swaps element i with one at a drawn place in [0, i]; a draw of 7 at i = 1
// gives 7 % 2 = 1 and leaves the element where it is. A list of n rows takes n - 1 draws from
// source and an empty one takes none, so a change in the row count shifts the draws that later
// shuffles get.
void shuffle(std::vector<size_t>& list, LibcRandom& source)
{
    for (size_t i = 1; i < list.size(); ++i)
        std::swap(list[i], list[(size_t)source.next() % (i + 1)]);
}

bool singleClass(const std::vector<size_t>& rows, const std::vector<float>& y)
{
    // An empty list returns true without rows[0] being read.
    for (size_t r : rows)
        if (y[r] != y[rows[0]])
            return false;
    return true;
}

// Runs fn(k) for k in [0, n): in order on the calling thread with a pool of
// one thread (or none), else one pool task each, waited for in order.
template <class Fn>
void forEachTask(thread_coop* pool, size_t n, Fn fn)
{
    if (!pool || pool->threadCount() <= 1) {
        for (size_t k = 0; k < n; ++k)
            fn(k);
        return;
    }
    // The tasks hold fn by reference and k by value, so this frame has to stay alive until the
    // last task has ended.
    std::vector<std::future<void>> futures;
    futures.reserve(n);
    for (size_t k = 0; k < n; ++k)
        futures.push_back(pool->submit([&fn, k] { fn(k); }));
    waitFutures(pool, futures);
}

// One type's training rows as a row-major matrix with its missing-value mask.
struct TrainingTable {
    // Row r has its features at x[r * f] up to x[r * f + f - 1], and m is laid out the same way.
    // The index lists below refer to these rows, so splitting and shuffling move indices and leave
    // the data in place.
    size_t n = 0, f = 0;
    std::vector<float> x, y;
    std::vector<uint8_t> m;
    size_t positives = 0;
    std::vector<size_t> usable, heldOut; // rows of positive and of negative weight
};

TrainingTable loadTable(const std::deque<TNModel::Row>& data, const std::string& name)
{
    TrainingTable t;
    t.n = data.size();
    if (t.n == 0)
        throw RuntimeError("No usable training data");
    // The last two cells of a row are its label and its weight: with 12 cells, f is 10, the label
    // is row[10] and the weight row[11]. A first row of fewer than two cells gives f = 0 and then
    // fails the length check below.
    const size_t f = t.f = data[0].size() >= 2 ? data[0].size() - 2 : 0;
    t.x.resize(t.n * f);
    t.y.resize(t.n);
    t.m.assign(t.n * f, 0);
    for (size_t r = 0; r < t.n; ++r) {
        const TNModel::Row& row = data[r];
        if (row.size() != f + 2)
            throw RuntimeError("Training rows of " + name + " differ in length");
        const double cell = row[f];
        // The range test comes before the cast because converting a negative, NaN or too large
        // double to uint64_t is undefined; such cells become label 0. Otherwise the fraction is
        // dropped and the low byte kept, so 1.9 gives 1 and 257 gives 1 as well.
        const unsigned label = cell >= 0 && cell < 18446744073709551616.0 ? (unsigned)((uint64_t)cell & 0xff) : 0;
        const double weight = row[f + 1];
        t.y[r] = (float)label;
        for (size_t v = 0; v < f; ++v) {
            t.x[r * f + v] = (float)row[v];
            // A NaN feature is missing. It is also copied into x as it stands, so x and m have to
            // be passed on together.
            t.m[r * f + v] = std::isnan(row[v]);
        }
        t.positives += label != 0 && weight > 0;
        // A weight of zero puts the row in neither list: it stays in the matrix and in n, but
        // takes no part in training, choosing the cutoff or testing.
        if (weight > 0)
            t.usable.push_back(r);
        else if (weight < 0)
            t.heldOut.push_back(r);
    }
    return t;
}

// Cuts the shuffled usable rows into training and validation rows; without
// held-out rows of their own, half of the rest are held out.
void splitRows(TrainingTable& t, float share, std::vector<size_t>& training, std::vector<size_t>& validation)
{
    const std::vector<size_t>& usable = t.usable;
    const size_t total = usable.size();
    // A share of exactly 1 means four fifths for training and the rest for validation: 7 usable
    // rows give ceil(5.6) = 6 and 1.
    if (share == 1.0f) {
        const size_t cut = std::min(total, (size_t)std::ceil(0.8 * (double)total));
        training.assign(usable.begin(), usable.begin() + (ptrdiff_t)cut);
        validation.assign(usable.begin() + (ptrdiff_t)cut, usable.end());
    } else if (share > 1.0f) {
        // Above 1, the same rows serve both purposes, so the cutoff is chosen on the rows the
        // trees were grown from.
        training = usable;
        validation = usable;
    } else {
        // With a share of 0.5, 10 usable rows give 5 for training. If the data has no held-out
        // rows, the other 5 are cut into 2 for validation and 3 held out; otherwise all 5
        // validate.
        const size_t cut = std::min(total, (size_t)std::ceil(share * (float)total));
        training.assign(usable.begin(), usable.begin() + (ptrdiff_t)cut);
        if (t.heldOut.empty()) {
            const size_t half = (total - cut) / 2;
            validation.assign(usable.begin() + (ptrdiff_t)cut, usable.begin() + (ptrdiff_t)(cut + half));
            // Stored in the table itself, because trainType later tests on t.heldOut. The usable
            // reference stays valid, as that list is not changed.
            t.heldOut.assign(usable.begin() + (ptrdiff_t)(cut + half), usable.end());
        } else {
            validation.assign(usable.begin() + (ptrdiff_t)cut, usable.end());
        }
    }
}

// Keeps at most twice as many training cases of the larger class as of the smaller.
void rebalance(std::vector<size_t>& training, const std::vector<float>& y, LibcRandom& source, std::ostream& out)
{
    std::vector<size_t> pos, neg;
    // Rows with a label other than 0 or 1 go into neither list and so leave the training set here.
    for (size_t r : training) {
        if (y[r] == 1)
            pos.push_back(r);
        else if (y[r] == 0)
            neg.push_back(r);
    }
    if (pos.size() >= neg.size()) {
        // With 100 positive and 10 negative rows, k is 20 and 30 rows remain. If the smaller class
        // is empty, k is 0 and training ends up empty, which trainType then refuses.
        const size_t k = std::min(pos.size(), 2 * neg.size());
        // Only the larger class is shuffled, so that the k rows kept are a random pick; the
        // smaller one is kept whole and in its order.
        shuffle(pos, source);
        training.assign(pos.begin(), pos.begin() + (ptrdiff_t)k);
        training.insert(training.end(), neg.begin(), neg.end());
        out << "REBALANCE: positive cases-" << k << " | negative cases-" << neg.size() << " | total-"
            << training.size() << "\n";
    } else {
        const size_t k = std::min(neg.size(), 2 * pos.size());
        shuffle(neg, source);
        training.assign(neg.begin(), neg.begin() + (ptrdiff_t)k);
        training.insert(training.end(), pos.begin(), pos.end());
        out << "REBALANCE: positive cases-" << pos.size() << " | negative cases-" << k << " | total-"
            << training.size() << "\n";
    }
}

RandomForest::Params forestParams(const TNModelRF::Param& p, int nactive)
{
    RandomForest::Params rp;
    rp.max_depth = p.max_depth;
    rp.min_sample_count = p.min_sample_count;
    rp.regression_accuracy = p.regression_accuracy;
    rp.use_surrogates = p.use_surrogates;
    rp.max_categories = p.max_categories;
    rp.calc_var_importance = p.cal_var_importance;
    rp.nactive_vars = nactive;
    // Each pool task grows a forest of a single tree; trainType merges them into the full forest
    // afterwards.
    rp.ntrees = 1;
    rp.forest_accuracy = p.forest_accuracy;
    rp.termcrit_type = p.termcrit_type;
    return rp;
}

} // namespace

std::vector<float> TNModelRF::candidateCutoffs()
{
    std::vector<float> cutoffs;
    // Each step adds in double and rounds back to float, so the values drift slightly from exact
    // multiples of 0.02. Computing them another way could change the cutoff stored in a model.
    for (float c = 0.02f; (double)c <= 0.98; c = (float)(c + 0.02))
        cutoffs.push_back(c);
    return cutoffs;
}

void TNModelRF::evaluateCutoffs(const RandomForest& forest, const std::vector<float>& x,
                                const std::vector<uint8_t>& m, const std::vector<float>& y, size_t f,
                                const std::vector<size_t>& rows, const std::vector<float>& cutoffs,
                                std::vector<float>& scores, std::ostream* log, thread_coop* pool)
{
    // The forest is asked once per row and the probabilities are reused for each cutoff. Every
    // task writes its own element, so no lock is needed.
    std::vector<float> probs(rows.size(), 0.f);
    forEachTask(pool, rows.size(), [&](size_t i) {
        const size_t r = rows[i];
        probs[i] = forest.predictProb(&x[r * f], &m[r * f]);
    });
    for (float c : cutoffs) {
        uint32_t tp = 0, tn = 0, fp = 0, fn = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const int label = (int)y[rows[i]];
            // The comparison is strict: a probability equal to the cutoff counts as a negative
            // prediction.
            if (probs[i] > c) {
                (label == 1 ? tp : fp) += 1;
            } else {
                (label == 0 ? tn : fn) += 1;
            }
        }
        // TP 8, FN 2, TN 6 and FP 4 give 0.8 + 0.6 - 1 = 0.4. If rows lacks one class, its rate is
        // 0 / 0 and j becomes NaN, which trainType's search for the best score passes over.
        const float sensitivity = (float)tp / (float)(tp + fn);
        const float specificity = (float)tn / (float)(tn + fp);
        const float j = sensitivity + specificity - 1;
        // Scores are appended, so the caller has to pass an empty vector for scores[k] to belong
        // to cutoffs[k].
        scores.push_back(j);
        if (!log)
            continue;
        auto fscore = [](double p, double r) { return 2 * p * r / (p + r); };
        const double p1 = (double)tp / (tp + fp), r1 = sensitivity;
        const double p0 = (double)tn / (tn + fn), r0 = specificity;
        *log << "============prediction: TP " << tp << ", TN " << tn << ", FP " << fp << ", FN " << fn << "\n";
        *log << "============cutoff is  " << c << "\n";
        *log << "============performance is " << j << "\n";
        *log << "1-PRECISION " << p1 << std::endl;
        *log << "1-RECALL " << r1 << std::endl;
        *log << "1-Fscore " << fscore(p1, r1) << std::endl;
        *log << "0-PRECISION " << p0 << std::endl;
        *log << "0-RECALL " << r0 << std::endl;
        *log << "0-Fscore " << fscore(p0, r0) << std::endl;
    }
}

void TNModelRF::calibrate(thread_coop* pool)
{
    ALWAYS_ASSERT(!is_clone && is_train);
    // One fixed-seed source serves all types in turn. Each type's shuffles continue where the last
    // type's stopped, so the order of the types affects the row splits and the loop can't simply
    // be run in parallel.
    LibcRandom source(1024);
    models.resize(variant_types.size());
    for (size_t t = 0; t < variant_types.size(); ++t)
        trainType(t, pool, source);
}

void TNModelRF::trainType(size_t type, thread_coop* pool, LibcRandom& source)
{
    const Param& p = params.at(type);
    const std::string& name = variant_types[type].name;
    // Without verbose the messages go to a local stream that is dropped at the end of the call.
    std::ostringstream sink;
    std::ostream& out = p.verbose ? (std::ostream&)log : sink;
    fprintf(stderr, "Start building %s Model.\n", name.c_str());

    const int32_t trees = p.max_num_of_tree_in_the_forest;
    const size_t treeCount = trees > 0 ? (size_t)trees : 0;
    // The seeds are drawn before any task starts, so a tree's seed does not depend on thread
    // timing. Each type redraws the list from its own init_seed and uses its own stretch: with 100
    // trees, type 1 takes seeds 100 to 199.
    CvRng seedSource((uint64_t)(int64_t)p.init_seed);
    std::vector<uint32_t> seeds(treeCount * variant_types.size());
    for (uint32_t& s : seeds)
        s = seedSource.next();

    TrainingTable t = loadTable(rows.at(type), name);
    const size_t n = t.n, f = t.f;
    const float phi = (float)((double)t.positives / (double)n);
    // A setting below 1 selects the square root of the feature count, rounded up: 10 features give
    // 4.
    const int nactive = p.nactive_vars >= 1 ? p.nactive_vars : (int)std::ceil(std::sqrt((double)f));
    // The split below cuts by position, so the shuffle has to come first.
    shuffle(t.usable, source);
    std::vector<size_t> training, validation;
    splitRows(t, p.Training_Percentage, training, validation);
    // phi is a float compared as a double: 0.2 rounds up and stays within the bounds, while 0.8
    // also rounds up and does trigger rebalancing. Validation and held-out rows keep their mix.
    if ((double)phi < 0.2 || (double)phi > 0.8) {
        out << "WARNING: The input data are highly imbalanced." << " Positive cases percentage is: " << phi
            << " This might lead to prediction failure." << " The software will rebalance the training sample."
            << "\n";
        rebalance(training, t.y, source, out);
    }

    out << "Params used:" << " max depth: " << p.max_depth << ", " << "min sample count: " << p.min_sample_count
        << ", " << "regression accuracy: " << p.regression_accuracy << ", " << "use surrogates: " << p.use_surrogates
        << ", " << "max categories: " << p.max_categories << ", " << "cal var importance: " << p.cal_var_importance
        << ", " << "nactive vars: " << nactive << ", " << "max num of tree in the forest: " << trees << ", "
        << "forest accuracy: " << p.forest_accuracy << ", " << "training sample number: " << training.size() << ", "
        << "\n";
    out << "Dimension of X " << n << "," << f << "\n";
    out << "Dimension of Y " << n << "," << 1 << "\n";
    // Two classes are needed for the forest's probabilities.
    if (training.empty() || singleClass(training, t.y))
        throw RuntimeError("No usable training data");

    std::vector<float> xTrain(training.size() * f), yTrain(training.size());
    std::vector<uint8_t> mTrain(training.size() * f);
    // Packs the chosen rows into a dense matrix of their own, in the order of training.
    for (size_t j = 0; j < training.size(); ++j) {
        const size_t r = training[j];
        std::copy(&t.x[r * f], &t.x[r * f] + f, &xTrain[j * f]);
        std::copy(&t.m[r * f], &t.m[r * f] + f, &mTrain[j * f]);
        yTrain[j] = t.y[r];
    }
    out << "Dimension of X_train " << training.size() << "," << f << "\n";
    out << "Dimension of Y_train " << training.size() << "," << 1 << "\n";
    const RandomForest::Params rp = forestParams(p, nactive);
    if (treeCount == 0)
        throw RuntimeError("Failed to train model");

    // Progress is printed about every tenth of the trees, rounded up: 25 trees give a step of 3.
    const int32_t step = (int32_t)std::ceil(0.1 * (double)trees);
    std::atomic<int32_t> threshold{step};
    progress = 0;
    // Each task fills its own slot, so the merged forest has its trees in index order whichever
    // task ends first.
    std::vector<std::string> texts(treeCount);
    const RandomForest::TrainingSet set(xTrain.data(), yTrain.data(), mTrain.data(), training.size(), f);
    forEachTask(pool, treeCount, [&](size_t k) {
        RandomForest tree;
        if (!tree.train(set, rp, seeds[type * treeCount + k]))
            throw RuntimeError("Failed to train model");
        texts[k] = tree.write("my_model");
        // The threshold is read before counting and compared again under the lock. Of several
        // tasks that passed the same threshold, only the first prints and moves it on.
        const int32_t before = threshold.load();
        const int32_t c = ++progress;
        if (c >= before) {
            std::lock_guard<std::mutex> lock(progressMutex);
            if (threshold.load() == before) {
                fprintf(stderr, "progress %d%%\n", (int)std::ceil((double)progress.load() * 100.0 / trees));
                // Capped at the tree count, so that the last step can still be reached: with 25
                // trees, 24 is followed by 25 and not 27.
                threshold = std::min(trees, before + step);
            }
        }
    });

    auto forest = std::make_shared<RandomForest>();
    forest->read(mergeForestTexts(texts, "my_model"), "my_model");

    const std::vector<float> cutoffs = candidateCutoffs();
    std::vector<float> scores;
    evaluateCutoffs(*forest, t.x, t.m, t.y, f, validation, cutoffs, scores, p.verbose ? &log : nullptr, pool);
    // Only a score above 0 is taken, and a tie keeps the lower cutoff because the candidates
    // ascend. If no candidate scores above 0, the cutoff stays 0.
    float best = 0, cutoff = 0;
    for (size_t k = 0; k < cutoffs.size(); ++k) {
        if (scores[k] > best) {
            best = scores[k];
            cutoff = cutoffs[k];
        }
    }
    models[type].forest = forest;
    models[type].cutoff = cutoff;
    // The cutoff is already fixed here; the held-out rows only yield figures for the log.
    if (!t.heldOut.empty()) {
        out << "Testing data performance:-------" << "\n";
        std::vector<float> unused;
        evaluateCutoffs(*forest, t.x, t.m, t.y, f, t.heldOut, {cutoff}, unused, p.verbose ? &log : nullptr, pool);
    }
    out << "*******Best cutoff chosen is " << cutoff << "\n";
}
