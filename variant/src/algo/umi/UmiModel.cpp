// The state-space layer: the ErrorModel operations and the two concrete
// models' tables.
#include "algo/umi/UmiModel.h"

#include "algo/umi/UmiModel_internal.h"
#include "base/Assert.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace UMI_MODEL {

namespace {

constexpr int kQualities = 256;
constexpr size_t kSimplexDoubles = (size_t)kQualities * 4 * 4;
// 256 * 256 * 64 = 4194304 doubles, or 32 MiB with 8-byte doubles, which is why the duplex rows
// are optional; the simplex rows take 4096 doubles.
constexpr size_t kDuplexDoubles = (size_t)kQualities * kQualities * 4 * 4 * 4;
// Scratch of applyModel stays on the stack up to this many states.
constexpr int kStackStates = 256;

// A zeroed block of n doubles, 16-byte aligned; released with std::free.
double* alignedDoubles(size_t n)
{
    // aligned_alloc wants a size that is a multiple of the alignment: 3 doubles are 24 bytes and
    // become 32. A request for 0 still gets 16 bytes, so the assertion fires only on a failed
    // allocation.
    size_t bytes = (n * sizeof(double) + 15) / 16 * 16;
    void* p = std::aligned_alloc(16, std::max<size_t>(bytes, 16));
    ALWAYS_ASSERT(p);
    std::memset(p, 0, bytes);
    return static_cast<double*>(p);
}

void multiplyInto(double* values, const double* row, int dim)
{
    for (int i = 0; i < dim; ++i)
        values[i] *= row[i];
}

int signOf(int v) { return (v > 0) - (v < 0); }

}  // namespace

double intPow(int p, double x)
{
    // The exponent comes first: intPow(2, 3.0) is 9. A zero exponent gives 1 even for x = 0, which
    // step relies on when an extension rate is 0.
    if (p < 0 || p > 16)
        return std::pow(x, p);
    double r = 1;
    for (int i = 0; i < p; ++i)
        r = i ? r * x : x;
    return r;
}

int familyReadFlag(const ReadArray& reads)
{
    if (reads.empty())
        return 0;
    if (reads[0]->flag & 0x40)
        return 1;
    return reads[0]->flag & 0x80 ? 2 : 0;
}

// ---- ErrorModel ----

ErrorModel::~ErrorModel() { std::free(trans_matrix); }

void ErrorModel::allocTransMatrix()
{
    // dim must hold its new value before this call, since it alone sets the size.
    std::free(trans_matrix);
    trans_matrix = alignedDoubles((size_t)dim * (size_t)dim);
}

void ErrorModel::applyObs(const std::vector<bq_t>& obs, double* values) const
{
    // values is multiplied, never set, so the caller fills it beforehand. An observation without a
    // row leaves it unchanged, as a factor of 1 would.
    for (const bq_t& o : obs)
        if (const double* v = getObsProb(o.code, o.qual))
            multiplyInto(values, v, dim);
}

void ErrorModel::applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const
{
    for (const dbq_t& o : obs)
        if (const double* v = getDuplexObsProb(o.code1, o.qual1, o.code2, o.qual2))
            multiplyInto(values, v, dim);
}

void ErrorModel::applyAllObs(const std::vector<bq_t>* simplex, const std::vector<dbq_t>* duplex,
                             double* values) const
{
    if (simplex)
        applyObs(*simplex, values);
    if (duplex)
        applyDuplexObs(*duplex, values);
}

bool ErrorModel::load(FILE* f)
{
    // The tables are rebuilt only from a body that was accepted; after a failed read, build does
    // not run.
    if (!readBody(f))
        return false;
    build();
    return true;
}

void ErrorModel::applyModelOne(const double* in, double* out) const
{
    ALWAYS_ASSERT(trans_matrix && dim);
    // in and out must not overlap: out[0] is written before in[0] is read for the second row.
    for (int r = 0; r < dim; ++r) {
        const double* row = trans_matrix + (size_t)r * (size_t)dim;
        double sum = 0;
        for (int t = 0; t < dim; ++t)
            sum += row[t] * in[t];
        out[r] = sum;
    }
}

void ErrorModel::applyModel(double* values, int n) const
{
    ALWAYS_ASSERT(trans_matrix && dim);
    double stack[kStackStates];
    std::vector<double> heap;
    double* scratch = stack;
    if (dim > kStackStates) {
        heap.resize((size_t)dim);
        scratch = heap.data();
    }
    // Only whole vectors are transformed. With dim 4 and n 10 the vectors at 0 and 4 are replaced
    // and the last two values stay as they are.
    for (int i = 0; i + dim <= n; i += dim) {
        applyModelOne(values + i, scratch);
        std::copy(scratch, scratch + dim, values + i);
    }
}

// ---- SimpleBaseErrorModelWithLookupTable ----

SimpleBaseErrorModelWithLookupTable::SimpleBaseErrorModelWithLookupTable() { dim = 4; }

SimpleBaseErrorModelWithLookupTable::~SimpleBaseErrorModelWithLookupTable() { std::free(lookup_); }

const double* SimpleBaseErrorModelWithLookupTable::getObsProb(int base, int qual) const
{
    // The unsigned casts reject negative arguments with the same comparison, as -1 turns into a
    // very large number.
    if (!lookup_ || (unsigned)base > 3 || (unsigned)qual >= (unsigned)kQualities)
        return nullptr;
    return lookup_ + ((size_t)qual * 4 + (size_t)base) * (size_t)rowStride_;
}

const double* SimpleBaseErrorModelWithLookupTable::getDuplexObsProb(int b1, int q1, int b2, int q2) const
{
    if (!lookup_ || !duplex_ || (unsigned)b1 > 3 || (unsigned)b2 > 3 || (unsigned)q1 >= (unsigned)kQualities ||
        (unsigned)q2 >= (unsigned)kQualities)
        return nullptr;
    // Qualities 30 and 20 with bases 1 and 2 give row ((30 * 256 + 20) * 4 + 1) * 4 + 2 = 123206,
    // which starts 492824 doubles into the duplex part.
    const size_t row = (((size_t)q1 * kQualities + (size_t)q2) * 4 + (size_t)b1) * 4 + (size_t)b2;
    return lookup_ + kSimplexDoubles + row * (size_t)rowStride_;
}

void SimpleBaseErrorModelWithLookupTable::applyObs(const std::vector<bq_t>& obs, double* values) const
{
    if (!lookup_)
        return;
    for (const bq_t& o : obs) {
        // A negative code becomes at least 128 here and is skipped too. The quality needs no test,
        // since a uint8_t cannot leave the 256 rows.
        if ((uint8_t)o.code > 3)
            continue;
        const double* v = lookup_ + ((size_t)o.qual * 4 + (uint8_t)o.code) * 4;
        values[0] *= v[0];
        values[1] *= v[1];
        values[2] *= v[2];
        values[3] *= v[3];
    }
}

void SimpleBaseErrorModelWithLookupTable::applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const
{
    if (!lookup_ || !duplex_)
        return;
    for (const dbq_t& o : obs) {
        if ((uint8_t)o.code1 > 3 || (uint8_t)o.code2 > 3)
            continue;
        const size_t row = (((size_t)o.qual1 * kQualities + o.qual2) * 4 + (uint8_t)o.code1) * 4 + (uint8_t)o.code2;
        const double* v = lookup_ + kSimplexDoubles + row * 4;
        values[0] *= v[0];
        values[1] *= v[1];
        values[2] *= v[2];
        values[3] *= v[3];
    }
}

void SimpleBaseErrorModelWithLookupTable::init(int tag, bool duplex, double errorRate)
{
    static Timer* timer = getTimer("LookupTable::init");
    TimerScope scope(timer);
    tag_ = tag;
    duplex_ = duplex;
    errorRate_ = errorRate;
    dim = 4;
    rowStride_ = 4;
    allocTransMatrix();
    const double e = errorRate;
    // Each row sums to 1: an error rate of 0.03 puts 0.97 on the diagonal and 0.01 on each of the
    // three other bases.
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t)
            trans_matrix[r * 4 + t] = r == t ? 1 - e : e / 3;
    // log10 of the transition terms: same base, other base.
    const double logT[2] = {std::log10(1 - e), std::log10(e / 3)};
    // Freeing the old table first lets init run repeatedly on one model, also when the duplex
    // setting changes its size.
    std::free(lookup_);
    lookup_ = alignedDoubles(kSimplexDoubles + (duplex ? kDuplexDoubles : 0));
    const double log3 = std::log10(3.0);
    // S[q][b][t] = sum over j of T[t][j] E(b | j), each term 10^(log T + log E).
    for (int q = 0; q < kQualities; ++q) {
        const double eps = std::pow(10.0, -q / 10.0);
        const double logE[2] = {std::log10(1 - eps), -q / 10.0 - log3};
        // A term depends only on whether t and b equal j, so four powers per quality serve all 64
        // combinations.
        double term[2][2];   // [t == j][b == j]
        for (int tj = 0; tj < 2; ++tj)
            for (int bj = 0; bj < 2; ++bj)
                term[tj][bj] = std::pow(10.0, logT[tj ? 0 : 1] + logE[bj ? 0 : 1]);
        for (int b = 0; b < 4; ++b) {
            double* row = lookup_ + ((size_t)q * 4 + (size_t)b) * 4;
            for (int t = 0; t < 4; ++t) {
                double sum = 0;
                // With error rate 0.03 and quality 20, a read base equal to the true base gets
                // 0.97 * 0.99 + 3 * 0.01 * 0.01 / 3 = 0.9604, and each other true base gets
                // 0.0132.
                for (int j = 0; j < 4; ++j)
                    sum += term[t == j][b == j];
                row[t] = sum;
            }
        }
    }
    if (!duplex)
        return;
    // Observation logs per quality; quality 0 carries no information.
    double logSame[kQualities], logOther[kQualities];
    // A log of 0 is a factor of 1 whether or not the base matches. With q1 = 0 the row thus
    // depends on the second read alone, and with both at 0 every entry is 1.
    logSame[0] = logOther[0] = 0;
    for (int q = 1; q < kQualities; ++q) {
        logSame[q] = std::log10(1 - std::pow(10.0, -q / 10.0));
        logOther[q] = -q / 10.0 - log3;
    }
    double* duplexRows = lookup_ + kSimplexDoubles;
    for (int q1 = 0; q1 < kQualities; ++q1) {
        for (int q2 = 0; q2 < kQualities; ++q2) {
            const double logE1[2] = {logOther[q1], logSame[q1]};
            const double logE2[2] = {logOther[q2], logSame[q2]};
            double term[2][2][2];   // [t == j][b1 == j][b2 == j]
            for (int tj = 0; tj < 2; ++tj)
                for (int b1j = 0; b1j < 2; ++b1j)
                    for (int b2j = 0; b2j < 2; ++b2j)
                        term[tj][b1j][b2j] = std::pow(10.0, logT[tj ? 0 : 1] + logE1[b1j] + logE2[b2j]);
            // Each quality pair owns 16 base pairs of 4 doubles. This layout must stay in step
            // with the row formulas in getDuplexObsProb and applyDuplexObs.
            double* block = duplexRows + ((size_t)q1 * kQualities + (size_t)q2) * 64;
            for (int b1 = 0; b1 < 4; ++b1)
                for (int b2 = 0; b2 < 4; ++b2) {
                    double* row = block + (b1 * 4 + b2) * 4;
                    for (int t = 0; t < 4; ++t) {
                        double sum = 0;
                        for (int j = 0; j < 4; ++j)
                            sum += term[t == j][b1 == j][b2 == j];
                        row[t] = sum;
                    }
                }
        }
    }
}

// Only the error rate is stored; build supplies tag 0 and duplex rows, so a loaded model has both
// whatever the saved one was set to.
bool SimpleBaseErrorModelWithLookupTable::save(FILE* f) const { return writeF64(f, errorRate_); }

bool SimpleBaseErrorModelWithLookupTable::readBody(FILE* f)
{
    double e;
    if (!readF64(f, e) || !std::isfinite(e))
        return false;
    errorRate_ = e;
    return true;
}

void SimpleBaseErrorModelWithLookupTable::build() { init(0, true, errorRate_); }

// ---- IndelErrorModel ----

IndelErrorModel::IndelErrorModel() { dim = 0; }

IndelErrorModel::~IndelErrorModel() { std::free(block_); }

int IndelErrorModel::state(int sign, int length) const
{
    // The sum is formed in 64 bits and then clamped. For L = 2 (dim 6) a deletion of 5 gives -3
    // and lands in state 0, an insertion of 4 gives 6 and lands in state 5. dim must be positive,
    // so callers first check that the tables exist.
    const int64_t s = (int64_t)L_ + (int64_t)sign * length;
    return (int)std::clamp<int64_t>(s, 0, dim - 1);
}

double IndelErrorModel::step(const double* r, int k) const
{
    // The lengths k >= 1 sum to a / (1 - b), so length 0 takes what both series leave. Opens 0.01
    // and 0.02 with extensions 0.2 leave 1 - 0.0125 - 0.025 = 0.9625, and an insertion of 2 gets
    // 0.01 * 0.2 = 0.002. Extensions must stay below 1.
    if (k == 0)
        return 1 - r[0] / (1 - r[1]) - r[2] / (1 - r[3]);
    if (k > 0)
        return r[0] * intPow(k - 1, r[1]);
    return r[2] * intPow(-k - 1, r[3]);
}

const double* IndelErrorModel::getObsProb(int sign, int length) const
{
    if (!block_)
        return nullptr;
    return block_ + (size_t)state(sign, length) * (size_t)dim;
}

const double* IndelErrorModel::getDuplexObsProb(int sign1, int length1, int sign2, int length2) const
{
    if (!block_)
        return nullptr;
    const size_t n = (size_t)dim;
    const size_t row = (size_t)state(sign1, length1) * n + (size_t)state(sign2, length2);
    // The duplex rows follow the n * n simplex block; for L = 2 they start at double 36.
    return block_ + n * n + row * n;
}

void IndelErrorModel::applyObs(const std::vector<bq_t>& obs, double* values) const
{
    if (!block_)
        return;
    // Clamping gives every code a row once block_ exists, so the result needs no null check. The
    // signed code is split, -3 becoming sign -1 and length 3.
    for (const bq_t& o : obs)
        multiplyInto(values, getObsProb(signOf(o.code), std::abs((int)o.code)), dim);
}

void IndelErrorModel::applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const
{
    if (!block_)
        return;
    for (const dbq_t& o : obs)
        multiplyInto(values,
                     getDuplexObsProb(signOf(o.code1), std::abs((int)o.code1), signOf(o.code2),
                                      std::abs((int)o.code2)),
                     dim);
}

void IndelErrorModel::applyModel(double* values, int n) const
{
    ALWAYS_ASSERT(trans_matrix && dim);
    double stack[2 * kStackStates];
    std::vector<double> heap;
    double* before = stack;   // the previous vector as it was before its transformation
    double* scratch = stack + kStackStates;
    if (dim > kStackStates) {
        heap.resize(2 * (size_t)dim);
        before = heap.data();
        scratch = heap.data() + dim;
    }
    for (int i = 0; i + dim <= n; i += dim) {
        double* v = values + i;
        // The comparison uses the saved input, because the previous vector in values already holds
        // its result. The test on i also keeps the first pass from reading before while it is
        // unset.
        if (i > 0 && std::equal(v, v + dim, before)) {
            // before stays as it is, so a run of equal vectors is computed once and copied along.
            std::copy(v - dim, v, v);
            continue;
        }
        std::copy(v, v + dim, before);
        applyModelOne(before, scratch);
        std::copy(scratch, scratch + dim, v);
    }
}

void IndelErrorModel::init(const double ins[2], const double del[2], int L, const double* weights)
{
    ALWAYS_ASSERT(L >= 0);
    std::free(block_);
    block_ = nullptr;
    L_ = L;
    // The states cover the lengths -L to L + 1; for L = 2 that is -2 to 3, six states.
    dim = 2 * (L + 1);
    const size_t n = (size_t)dim;
    rates_[0] = ins[0];
    rates_[1] = ins[1];
    rates_[2] = del[0];
    rates_[3] = del[1];
    block_ = alignedDoubles(n * n + n * n * n);
    prior_.assign(n, 0);
    logPrior_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // The prior of a state is the step from length 0 to that state's length.
        prior_[i] = step(rates_, (int)i - L);
        logPrior_[i] = std::log10(prior_[i]);
    }
    for (int k = 0; k < 4; ++k)
        logRates_[k] = std::log10(rates_[k]);
    if (weights)
        weights_.assign(weights, weights + n);
    else
        weights_.clear();
    // Each entry is the step for column minus row, scaled by the column's weight. The weights
    // enter only these simplex rows, not the transition matrix or the duplex rows.
    for (size_t j = 0; j < n; ++j)
        for (size_t k = 0; k < n; ++k)
            block_[j * n + k] = step(rates_, (int)k - (int)j) * (weights ? weights_[k] : 1.0);
    // The transition matrix has to be filled before the duplex rows, which are computed through
    // applyModelOne.
    allocTransMatrix();
    for (size_t r = 0; r < n; ++r)
        for (size_t s = 0; s < n; ++s)
            trans_matrix[r * n + s] = step(rates_, (int)s - (int)r);
    fixedRates_[0] = fixedRates_[2] = kFixedOpen;
    fixedRates_[1] = fixedRates_[3] = kFixedExtension;
    // g over every difference -(n - 1) .. n - 1
    std::vector<double> g(2 * n - 1), x(n);
    // The differences are shifted by n - 1 to index g: with n = 6 there are 11 entries, and index
    // 5 is difference 0.
    for (size_t k = 0; k < g.size(); ++k)
        g[k] = step(fixedRates_, (int)k - (int)(n - 1));
    for (size_t j = 0; j < n; ++j)
        for (size_t m = 0; m < n; ++m) {
            // x[s] is the fixed-rate likelihood of both observed lengths given intermediate state
            // s. applyModelOne then sums over s with the transition matrix, giving one row over
            // the true states. The work grows with the fourth power of n: about 286 million
            // products at L = 64, where n is 130.
            for (size_t s = 0; s < n; ++s)
                x[s] = g[s + n - 1 - j] * g[s + n - 1 - m];
            applyModelOne(x.data(), block_ + n * n + (j * n + m) * n);
        }
}

double IndelErrorModel::getPrior(int sign, int length) const
{
    // Before init there are no states to clamp to, so the answer is 0; getLogPrior does the same.
    return prior_.empty() ? 0 : prior_[(size_t)state(sign, length)];
}

const double* IndelErrorModel::getPriors() const { return prior_.empty() ? nullptr : prior_.data(); }

double IndelErrorModel::getLogPrior(int sign, int length) const
{
    return logPrior_.empty() ? 0 : logPrior_[(size_t)state(sign, length)];
}

const double* IndelErrorModel::getLogPriors() const { return logPrior_.empty() ? nullptr : logPrior_.data(); }

void IndelErrorModel::getPriorPowers(int k, double* out) const
{
    // out needs room for dim values; before init nothing is written.
    for (size_t i = 0; i < prior_.size(); ++i)
        out[i] = intPow(k, prior_[i]);
}

bool IndelErrorModel::save(FILE* f) const
{
    // The order is L, the four rates, the weight count and the weights, and readBody must read
    // them in the same order.
    if (!writeI32(f, L_))
        return false;
    for (double r : rates_)
        if (!writeF64(f, r))
            return false;
    if (!writeI32(f, (int32_t)weights_.size()))
        return false;
    for (double w : weights_)
        if (!writeF64(f, w))
            return false;
    return true;
}

bool IndelErrorModel::readBody(FILE* f)
{
    // Everything is read into locals and stored only after the last check, so a rejected body
    // leaves the model's settings untouched.
    int32_t L, count;
    double r[4];
    // L is bounded before the count is compared with it, which caps the weight vector below at 130
    // entries for any file content.
    if (!readI32(f, L) || L < 1 || L > kMaxIndelLength)
        return false;
    // Extensions below 1 keep the divisions in step finite; the negated tests also rely on
    // isfinite to turn away NaN.
    for (double& v : r)
        if (!readF64(f, v) || !std::isfinite(v) || v < 0 || v >= 1)
            return false;
    if (!readI32(f, count) || (count != 0 && count != 2 * (L + 1)))
        return false;
    std::vector<double> w((size_t)count);
    for (double& v : w)
        if (!readF64(f, v))
            return false;
    L_ = L;
    std::copy(r, r + 4, rates_);
    weights_ = std::move(w);
    return true;
}

void IndelErrorModel::build()
{
    // init assigns weights_ from the pointer it is given, and a vector must not be assigned from
    // its own elements, hence the copy. The rates may point into the model, since each one is
    // copied onto itself.
    const std::vector<double> w = weights_;
    init(rates_, rates_ + 2, L_, w.empty() ? nullptr : w.data());
}

}  // namespace UMI_MODEL
