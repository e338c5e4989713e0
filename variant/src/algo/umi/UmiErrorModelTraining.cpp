// Family-by-family training of the plain UMI error models: each fit
// maximises the summed log10 likelihood of the training families over one
// rate with Brent's minimiser; every evaluation spreads the families over
// the pool in chunks of about a thousand reads and merges the chunk sums in
// chunk order, so the result does not depend on the scheduling.
#include "algo/umi/UmiTraining.h"

#include "algo/umi/FamilyObs.h"
#include "algo/umi/UmiSwitches.h"
#include "algo/umi/UmiTask_internal.h"
#include "base/Assert.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

#include <boost/math/tools/minima.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <vector>

namespace UMI_MODEL {

namespace {

struct BaseAccumItem : UMIErrorModel::AccumItem {
    double loglik = 0;
    int64_t nObs = 0;
    int64_t nSub = 0;
    void merge(const UMIErrorModel::AccumItem& other) override
    {
        const auto& o = dynamic_cast<const BaseAccumItem&>(other);
        loglik += o.loglik;
        nObs += o.nObs;
        nSub += o.nSub;
    }
};

// ins and del exist in the counting pass (mode below 0) and stay null during the fit, where merge
// skips them.
struct IndelAccumItem : UMIErrorModel::AccumItem {
    double loglik = 0;
    int64_t nObs = 0;
    std::unique_ptr<IndelHistogram> ins;
    std::unique_ptr<IndelHistogram> del;
    void merge(const UMIErrorModel::AccumItem& other) override
    {
        const auto& o = dynamic_cast<const IndelAccumItem&>(other);
        loglik += o.loglik;
        nObs += o.nObs;
        if (ins && o.ins)
            for (const auto& [length, count] : *o.ins)
                (*ins)[length] += count;
        if (del && o.del)
            for (const auto& [length, count] : *o.del)
                (*del)[length] += count;
    }
};

int32_t errorModelIter()
{
    static const int32_t iter = umiEnvInt("error_model_iter", 50);
    return iter;
}

// The presence of the variable decides, not its value, so skip_datum_dummy=0 also turns it on.
bool skipDatumDummy()
{
    static const bool skip = std::getenv("skip_datum_dummy") != nullptr;
    return skip;
}

// The function of one fit: the families' summed sums under a candidate.
class ErrorOptimizeFunc {
public:
    // Holds plain pointers, so the model, the family list and the pool must outlive the object,
    // and the list must not change during a fit.
    ErrorOptimizeFunc(const UMIErrorModel* model, const std::deque<UMIErrorModel::Datum*>* datums, int mode,
                      thread_coop* pool)
        : model(model), datums(datums), mode(mode), pool(pool)
    {
    }
    virtual ~ErrorOptimizeFunc() = default;

    void accumRange(const ErrorModel* candidate, size_t first, size_t end, UMIErrorModel::AccumItem* item) const
    {
        for (size_t i = first; i < end; ++i)
            model->accumulate(candidate, (*datums)[i], item);
    }

    // A new item: the sums over every family under the candidate of x.
    std::unique_ptr<UMIErrorModel::AccumItem> cost(const double* x, int n) const
    {
        std::unique_ptr<UMIErrorModel::AccumItem> result(model->newAccumItem(mode));
        std::unique_ptr<ErrorModel> candidate(model->makeModel(x, n));
        const size_t total = datums->size();
        // Returns before front() and before total - 1, which would wrap for an empty list.
        if (!total)
            return result;
        const int g = datums->front()->groupSize();
        // Families per chunk for roughly 1000 reads, judged by the size of the first family. Size
        // 4 gives 999 / 4 + 1 = 250 families, so 600 such families make 599 / 250 + 1 = 3 chunks,
        // the last with 100. A group size of zero or less falls back to one family per chunk.
        const size_t chunk = g > 0 ? (size_t)(999 / g + 1) : 1;
        const size_t chunks = (total - 1) / chunk + 1;
        std::vector<std::unique_ptr<UMIErrorModel::AccumItem>> items(chunks);
        for (auto& item : items)
            item.reset(model->newAccumItem(mode));
        // The run without a pool uses the same chunks, so its floating-point sums are grouped as
        // they are with a pool.
        if (!pool) {
            for (size_t c = 0; c < chunks; ++c)
                accumRange(candidate.get(), c * chunk, std::min(total, (c + 1) * chunk), items[c].get());
        } else {
            std::vector<std::future<void>> done;
            done.reserve(chunks);
            for (size_t c = 0; c < chunks; ++c) {
                UMIErrorModel::AccumItem* item = items[c].get();
                const ErrorModel* cand = candidate.get();
                const size_t first = c * chunk, end = std::min(total, (c + 1) * chunk);
                done.push_back(pool->submit([this, cand, first, end, item] { accumRange(cand, first, end, item); }));
            }
            // The tasks use candidate and items through raw pointers, so they must have finished
            // before the merge and before these locals are destroyed.
            waitFutures(pool, done);
        }
        for (auto& item : items)
            result->merge(*item);
        return result;
    }

    const UMIErrorModel* model;
    const std::deque<UMIErrorModel::Datum*>* datums;
    int mode;
    thread_coop* pool;
};

class BaseOptimizeFunc : public ErrorOptimizeFunc {
public:
    using ErrorOptimizeFunc::ErrorOptimizeFunc;
    double operator()(double x)
    {
        auto item = cost(&x, 1);
        const auto& sums = dynamic_cast<const BaseAccumItem&>(*item);
        if (model->param.debug)
            std::fprintf(stderr, "%d: %g %.10g obs %ld sub %ld sub rate %.10g\n", mode, x, sums.loglik,
                         (long)sums.nObs, (long)sums.nSub, (double)sums.nSub / (double)sums.nObs);
        // Counts the evaluations for the debug line. The value also reaches newAccumItem, but the
        // base model ignores it there.
        ++mode;
        return -sums.loglik;
    }
};

class IndelOptimizeFunc : public ErrorOptimizeFunc {
public:
    using ErrorOptimizeFunc::ErrorOptimizeFunc;

    // Adds the debug report to cost. trainOne calls it directly for the counting pass, because it
    // needs the item's histograms and not just the likelihood.
    std::unique_ptr<UMIErrorModel::AccumItem> costFull(const double* x, int n) const
    {
        auto item = cost(x, n);
        if (model->param.debug) {
            const auto& sums = dynamic_cast<const IndelAccumItem&>(*item);
            if (mode < 0) {
                std::fprintf(stderr, "obs %ld\n", (long)sums.nObs);
                for (const auto& [label, hist] : {std::make_pair("INS", sums.ins.get()),
                                                  std::make_pair("DEL", sums.del.get())})
                    if (hist)
                        for (const auto& [length, count] : *hist)
                            std::fprintf(stderr, "%s %d : %ld\n", label, length, (long)count);
            }
            std::fprintf(stderr, "%d: %f %.20f\n", mode, x[0], sums.loglik);
        }
        return item;
    }

    double operator()(double x)
    {
        const double rates[4] = {x, extension, ratio * x, extension};
        auto item = costFull(rates, 4);
        return -dynamic_cast<const IndelAccumItem&>(*item).loglik;
    }

    double extension = 0.25;
    double ratio = 1.0;
};

template <class F>
double brentMinimum(F& f)
{
    // A negative setting becomes 0, as it would turn into a huge limit in the unsigned type. Boost
    // writes the number of iterations used back into this variable, so it cannot be const.
    boost::uintmax_t iterations = (boost::uintmax_t)std::max(errorModelIter(), 0);
    // The lambda captures f by reference, so state that the functor changes between evaluations is
    // kept. The search stays within 1e-7 to 0.1, and the first of the returned pair is the rate,
    // the second the function value.
    return boost::math::tools::brent_find_minima([&f](double x) { return f(x); }, 1e-7, 0.1, 32, iterations)
        .first;
}

// Both ends of the family's first read and of every other read agree in
// unclipped 5' position and CIGAR.
bool sameLayout(const std::vector<Read*>& reads)
{
    const Read* first = reads.front();
    for (size_t i = 1; i < reads.size(); ++i) {
        const Read* r = reads[i];
        // The operation counts are compared before memcmp, so it reads the same number of 4-byte
        // operations from both reads.
        if (r->fivePrime(true) != first->fivePrime(true) || r->n_cigar_op != first->n_cigar_op ||
            std::memcmp(r->cigar, first->cigar, 4 * (size_t)r->n_cigar_op) != 0)
            return false;
    }
    return true;
}

// The datum as accumulate needs it: prepared, on a private copy when it was
// not prepared yet (several threads read one datum).
const UMIErrorModel::DatumWithReads* preparedDatum(const UMIErrorModel::Datum* datum,
                                                   std::unique_ptr<UMIErrorModel::DatumWithReads>& copy)
{
    const auto* d = dynamic_cast<const UMIErrorModel::DatumWithReads*>(datum);
    ALWAYS_ASSERT(d);
    // A positive consensus length marks a prepared datum. Otherwise the result points into copy,
    // which the caller must keep alive while using it.
    if (d->consensusLength > 0)
        return d;
    copy = std::make_unique<UMIErrorModel::DatumWithReads>(*d);
    copy->prepare();
    return copy.get();
}

}  // namespace

// Fits a straight line through log(count) against indel length and returns exp(slope), the factor
// by which counts change per extra base. Counts 100, 20 and 4 at lengths 1, 2 and 3 fall by ln 5
// per step, which gives 0.2. With fewer than two lengths in the histogram there is no slope to
// fit, and v comes back.
double extensionEstimate(const std::map<int32_t, int64_t>& histogram, double v)
{
    if (histogram.size() < 2)
        return v;
    const size_t m = std::min<size_t>(histogram.size(), 3);
    std::vector<std::pair<double, double>> points;
    for (const auto& [length, count] : histogram) {
        // The map is sorted by length, so the points come from the shortest lengths. Zero counts
        // are passed over because their logarithm is not finite.
        if (points.size() == m)
            break;
        if (count > 0)
            points.emplace_back((double)length, std::log((double)count));
    }
    double mx = 0, my = 0;
    for (const auto& [x, y] : points) {
        mx += x;
        my += y;
    }
    if (!points.empty()) {
        mx /= (double)points.size();
        my /= (double)points.size();
    }
    double sxy = 0, sxx = 0;
    for (const auto& [x, y] : points) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    // With fewer than two points left sxx is 0; the slope is then taken as 0 and the result is 1.
    return std::exp(sxx != 0 ? sxy / sxx : 0.0);
}

UMIErrorModel::AccumItem::~AccumItem() = default;

void UMIErrorModel::clearTrainingFamilies()
{
    for (Datum* d : trainingFamilies)
        delete d;
    trainingFamilies.clear();
}

// The datum joins the owning list before prepare, so it is not lost if prepare throws. Preparing
// here also spares the base model's accumulate a private copy at each evaluation. The fits use the
// Read objects themselves, so these must outlive the training.
bool UMIErrorModel::addFamily(const std::vector<Read*>& reads)
{
    auto* datum = new DatumWithReads(&param, reads);
    trainingFamilies.push_back(datum);
    datum->prepare();
    // the fits read the reads from pool threads: decode them here, once
    for (Read* r : reads) {
        r->getBases();
        r->getQuals();
    }
    return true;
}

void UMIErrorModel::trainAll(thread_coop* pool) { train(pool, &group); }

UMIErrorModel::AccumItem* UMIErrorModel::newAccumItem(int) const
{
    // A string literal is never null, so the negated test is false and the assertion fires with
    // this text. The base and indel models override this method, accumulate and trainOne.
    ALWAYS_ASSERT(!"this error model has no family fit");
    return nullptr;
}

void UMIErrorModel::accumulate(const ErrorModel*, const Datum*, AccumItem*) const
{
    ALWAYS_ASSERT(!"this error model has no family fit");
}

ErrorModel* UMIErrorModel::trainOne(const std::deque<Datum*>&, thread_coop*, double*)
{
    ALWAYS_ASSERT(!"this error model has no family fit");
    return nullptr;
}

// Below mode 2 this fits one model per read flag 0 to 2 and family size 2 to 9, stored at
// modelTable[flag][size - 2]; size 5 with flag 1 goes to [1][3]. From mode 2 on, the families of
// all sizes and flags are fitted together. The models are kept in owned, while the table holds
// plain pointers to them.
void UMIErrorModel::train(thread_coop* pool, ErrorModelGroup* g)
{
    if (trainMode() < 2) {
        minGroupSize = 2;
        maxGroupSize = 10;
        g->modelTable.resize(3);
        for (auto& row : g->modelTable)
            row.resize(8, nullptr);
        for (int n = 2; n <= 9; ++n)
            for (int r = 0; r <= 2; ++r) {
                std::deque<Datum*> gathered;
                for (Datum* d : trainingFamilies)
                    if (d->groupSize() == n && d->readFlag() == r)
                        gathered.push_back(d);
                // The empty test also keeps a minimum of 0 from starting a fit without families.
                if (gathered.empty() || (int64_t)gathered.size() < minTrainDataSize())
                    continue;
                double rate = 1e-4;
                ErrorModel* model = trainOne(gathered, pool, &rate);
                if (model) {
                    g->owned.push_back(model);
                    g->modelTable[(size_t)r][(size_t)(n - 2)] = model;
                }
                if (param.debug)
                    std::fprintf(stderr, "%s: read%d group size %d training data size %ld err_rate %g%s\n",
                                 name.c_str(), r, n, (long)gathered.size(), rate, model ? "" : ", failed");
            }
        return;
    }
    minGroupSize = 0;
    maxGroupSize = 1;
    if (trainingFamilies.empty() || (int64_t)trainingFamilies.size() < minTrainDataSize())
        return;
    double rate = 1e-4;
    ErrorModel* model = trainOne(trainingFamilies, pool, &rate);
    if (model) {
        g->owned.push_back(model);
        // one row of one entry: the lookup of a single model takes no other shape
        g->modelTable.assign(1, std::vector<const ErrorModel*>{model});
    }
    if (param.debug)
        std::fprintf(stderr, "%s: training data size %ld err_rate %g%s\n", name.c_str(),
                     (long)trainingFamilies.size(), rate, model ? "" : ", failed");
}

// ---- base model ----

UMIErrorModel::AccumItem* UMIBaseErrorModel::newAccumItem(int) const { return new BaseAccumItem; }

// Scores one family under the candidate: accumBaseDatum fills per-position arrays, which are then
// reduced to the item's sums. Position i occupies entries 4 * i to 4 * i + 3, one for each base.
void UMIBaseErrorModel::accumulate(const ErrorModel* candidate, const Datum* datum, AccumItem* item) const
{
    auto* sums = dynamic_cast<BaseAccumItem*>(item);
    ALWAYS_ASSERT(sums);
    std::unique_ptr<DatumWithReads> copy;
    const DatumWithReads* d = preparedDatum(datum, copy);
    const int n = d->consensusLength;
    std::unique_ptr<RepAwareErrorModel> context(makeContext(candidate, d));
    std::vector<double> likelihoods(4 * (size_t)n, 1.0);
    std::vector<int32_t> counts(4 * (size_t)n, 0);
    accumBaseDatum(*context, param.err_model_train_min_base_qual, d->reads, nullptr, d->clips, d->start, d->end, n,
                   d->events, d->cigar, d->insertions, likelihoods.data(), counts.data(), nullptr, true);
    for (int i = 0; i < n; ++i) {
        const double* l = &likelihoods[4 * (size_t)i];
        const int32_t* c = &counts[4 * (size_t)i];
        const int64_t e = (int64_t)c[0] + c[1] + c[2] + c[3];
        // A position with a single observation shows neither agreement nor disagreement, so it
        // does not enter the likelihood.
        if (e <= 1)
            continue;
        // The sum runs over the four possible true bases without a prior. An equal prior would
        // shift the logarithm by a constant and leave the best rate where it is.
        sums->loglik += std::log10(l[0] + l[1] + l[2] + l[3]);
        int best = 0;
        for (int b = 1; b < 4; ++b)
            if (l[b] > l[best])
                best = b;
        // Observations that differ from the likeliest base: counts 5, 1, 0, 0 with the first base
        // likeliest add 1.
        sums->nSub += e - c[best];
    }
    sums->nObs += (int64_t)n * ((int64_t)d->reads.size() - 1);
}

ErrorModel* UMIBaseErrorModel::trainOne(const std::deque<Datum*>& datums, thread_coop* pool, double* rate)
{
    BaseOptimizeFunc f(this, &datums, 0, pool);
    *rate = brentMinimum(f);
    // Boost's search starts at the upper bound, so getting exactly 0.1 back means that no smaller
    // rate it tried did as well. This is treated as a failed fit, though *rate still reports the
    // value.
    if (*rate == 0.1)
        return nullptr;
    auto* model = new SimpleBaseErrorModelWithLookupTable;
    model->init(0, true, *rate);
    return model;
}

// ---- indel model ----

bool UMIIndelErrorModel::addFamily(const std::vector<Read*>& reads)
{
    // A family whose reads share one layout is replaced by a dummy with its size and read flag.
    // train still needs those two to group families and to reach the minimum number, while
    // accumulate skips the dummy. The false return tells the caller that no datum with reads was
    // kept.
    if (skipDatumDummy() || !sameLayout(reads))
        return UMIErrorModel::addFamily(reads);
    trainingFamilies.push_back(new DatumDummy((int32_t)reads.size(), familyReadFlag(reads)));
    return false;
}

UMIErrorModel::AccumItem* UMIIndelErrorModel::newAccumItem(int mode) const
{
    auto* item = new IndelAccumItem;
    if (mode < 0) {
        item->ins = std::make_unique<IndelHistogram>();
        item->del = std::make_unique<IndelHistogram>();
    }
    return item;
}

void UMIIndelErrorModel::accumulate(const ErrorModel* candidate, const Datum* datum, AccumItem* item) const
{
    ALWAYS_ASSERT(dynamic_cast<const IndelErrorModel*>(candidate));
    auto* sums = dynamic_cast<IndelAccumItem*>(item);
    ALWAYS_ASSERT(sums);
    // Must come before the cast below, which yields null for a dummy and would trip the assertion.
    if (dynamic_cast<const DatumDummy*>(datum))
        return;
    const auto* d = dynamic_cast<const DatumWithReads*>(datum);
    ALWAYS_ASSERT(d);
    // Unlike the base model this makes no prepared copy, so it relies on addFamily having prepared
    // the datum; one without a consensus adds nothing.
    const int n = d->consensusLength;
    if (n <= 0)
        return;
    const size_t dim = (size_t)candidate->dim;
    std::unique_ptr<RepAwareErrorModel> context(makeContext(candidate, d));
    // There is one row more than there are consensus bases, as n bases have n + 1 gaps counting
    // both ends. State k of row v sits at v * dim + k.
    std::vector<double> likelihoods(((size_t)n + 1) * dim, 1.0);
    std::vector<int32_t> counts(((size_t)n + 1) * dim, 0);
    accumIndelDatum(*context, d->reads, nullptr, d->clips, d->start, d->end, n, d->events, d->cigar, d->insertions,
                    likelihoods.data(), counts.data(), nullptr, sums->ins.get(), sums->del.get(), true);
    for (size_t v = 0; v <= (size_t)n; ++v) {
        int64_t e = 0;
        double total = 0;
        for (size_t k = 0; k < dim; ++k) {
            e += counts[v * dim + k];
            total += likelihoods[v * dim + k];
        }
        if (e > 1)
            sums->loglik += std::log10(total);
    }
    sums->nObs += (int64_t)n * ((int64_t)d->reads.size() - 1);
}

// Runs two passes. The counting pass collects insertion and deletion length histograms at the
// start rate, from which the extension is estimated; the second searches the rate with the
// extension fixed. A positive param.indel_err_ext replaces the estimate. A returned model belongs
// to the caller.
ErrorModel* UMIIndelErrorModel::trainOne(const std::deque<Datum*>& datums, thread_coop* pool, double* rate)
{
    double c = param.indel_err_ext > 0 ? param.indel_err_ext : 0.25;
    IndelOptimizeFunc counting(this, &datums, -1, pool);
    const double start[4] = {*rate, 0.25, *rate, 0.25};
    auto item = counting.costFull(start, 4);
    const auto& sums = dynamic_cast<const IndelAccumItem&>(*item);
    int64_t nIns = 0, nDel = 0;
    for (const auto& [length, count] : *sums.ins)
        nIns += count;
    for (const auto& [length, count] : *sums.del)
        nDel += count;
    if (param.debug)
        std::fprintf(stderr, "training data size %ld obs %ld ins %ld del %ld rep_ins %ld rep_del %ld\n",
                     (long)datums.size(), (long)sums.nObs, (long)nIns, (long)nDel, 0L, 0L);
    const double ratio = nDel > 0 ? (double)nIns / (double)nDel : 1.0;
    const double extIns = extensionEstimate(*sums.ins, c);
    const double extDel = extensionEstimate(*sums.del, c);
    // The geometric mean of both estimates: 0.4 and 0.1 give sqrt(0.04) = 0.2. A histogram with
    // fewer than two lengths contributes the default of 0.25.
    if (param.indel_err_ext <= 0)
        c = std::sqrt(extIns * extDel);
    std::fprintf(stderr, "mu_c ins = %f mu_c dl %f mu_c mean %f\n", extIns, extDel, c);
    // Returning here leaves *rate at its start value, as no fit has run.
    if (nIns == 0 || sums.nObs == 0)
        return nullptr;
    IndelOptimizeFunc fit(this, &datums, 0, pool);
    fit.extension = c;
    fit.ratio = ratio;
    *rate = brentMinimum(fit);
    auto* model = new IndelErrorModel;
    const double ins[2] = {*rate, c};
    const double del[2] = {ratio * *rate, c};
    model->init(ins, del, param.indel_err_cutoff, stateWeights);
    return model;
}

}  // namespace UMI_MODEL
