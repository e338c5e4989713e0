/*
 * Computes how likely the reads of one UMI family are for each true base or indel length, when
 * copies of the molecule can share an amplification error. The rates mu(n), for an error shared by
 * n copies, are the source of everything else: initFromMu derives the lookup tables from them, and
 * after readBody a call to build does the same. Observations then flow through applyObs, which
 * multiplies the caller's values in place; duplex pairs are first merged into single observations.
 * create_mu_model extends seven measured rates to a longer series. Working lists are per thread,
 * so const calls can run in parallel.
 */
#include "algo/umi/UmiBranchTreeModel.h"

#include "algo/umi/UmiModel_internal.h"
#include "algo/umi/UmiSwitches.h"
#include "base/Assert.h"
#include "base/MathUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace UMI_MODEL {

namespace {

// Covers 0! to 20!, the largest factorial that fits 64 unsigned bits; 21! is about 5.1e19, above
// the limit of about 1.8e19.
constexpr int kExactFactorials = 21;
// Qualities from 99 upwards share the last error probability.
constexpr int kEpsEntries = 100;
constexpr int kQualities = 256;
// Largest rate count of a base body and largest K of an indel body.
constexpr int32_t kMaxRates = 64;

const std::array<uint64_t, kExactFactorials> kFactorials = [] {
    std::array<uint64_t, kExactFactorials> f{};
    f[0] = 1;
    for (int i = 1; i < kExactFactorials; ++i)
        f[i] = f[i - 1] * (uint64_t)i;
    return f;
}();

// a! / b! for a >= b >= 0: exact while a! fits the table.
double factorialRatio(int a, int b)
{
    // With a in the table b is too, since b is not larger. For a = 5 and b = 3 this is 120 / 6 =
    // 20. Larger values go through logarithms and are rounded.
    if (a < kExactFactorials)
        return (double)(kFactorials[a] / kFactorials[b]);
    return std::pow(10.0, log10Factorial(a) - log10Factorial(b));
}

// e! / (n0! n1! n2! n3!): each division exact, as every partial quotient is
// itself a multinomial coefficient times a factorial.
double multinomial(int e, const int n[4])
{
    // The four counts must add up to e. For e = 5 and counts 3, 2, 0, 0: 120 / 6 = 20, then 20 / 2
    // = 10.
    if (e < kExactFactorials) {
        uint64_t q = kFactorials[e];
        for (int b = 0; b < 4; ++b)
            q /= kFactorials[n[b]];
        return (double)q;
    }
    double l = log10Factorial(e);
    for (int b = 0; b < 4; ++b)
        l -= log10Factorial(n[b]);
    return std::pow(10.0, l);
}

// Used on rates read from a file; NaN and infinity fail along with values outside 0 to 1.
bool validRate(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

// One molecule-copy configuration of a mixed family.
struct Configuration {
    // True copies per base, and the probability of the observed reads given those copies.
    int counts[4];
    double weight;
};

// Per-thread lists of the family likelihood: one model serves every thread.
struct BaseScratch {
    std::vector<uint8_t> quals[4];
    std::vector<bq_t> merged;
    std::vector<Configuration> configs;
};

BaseScratch& baseScratch()
{
    thread_local BaseScratch scratch;
    return scratch;
}

struct IndelScratch {
    std::vector<int> counts;
    std::vector<bq_t> merged;
};

IndelScratch& indelScratch()
{
    thread_local IndelScratch scratch;
    return scratch;
}

}  // namespace

// n outside 0 to 20 fails the assertion, as there is no logarithmic fallback here.
uint64_t exactFactorial(int n)
{
    ALWAYS_ASSERT(n >= 0 && n < kExactFactorials);
    return kFactorials[n];
}

uint8_t branchTreePhred(double p)
{
    // Written as a negation so that NaN is caught too, along with zero, negative and tiny values.
    // From 1e-25 upwards the formula applies: 1e-25 gives 250 and 0.001 gives 30.
    if (!(p >= 1e-25))
        return 255;
    const double v = std::nearbyint(-10 * std::log10(p));
    return (uint8_t)std::clamp(v, 0.0, 255.0);
}

// ---- PCRAsBranchTreeBaseErrorModel ----

PCRAsBranchTreeBaseErrorModel::PCRAsBranchTreeBaseErrorModel() { dim = 4; }

PCRAsBranchTreeBaseErrorModel::~PCRAsBranchTreeBaseErrorModel() { releaseSubModels(); }

// Deleting null does nothing and the pointers are cleared, so this can be called before the first
// init and again on each later one.
void PCRAsBranchTreeBaseErrorModel::releaseSubModels()
{
    delete perRead_;
    delete seqOnly_;
    perRead_ = seqOnly_ = nullptr;
}

// Rates beyond the end of the list repeat the last one: with three rates, muAt(7) is mu_[2]. A
// count of zero or less, or an empty list, gives 0, which removes the term it multiplies.
double PCRAsBranchTreeBaseErrorModel::muAt(int n) const
{
    if (n <= 0 || mu_.empty())
        return 0;
    return mu_[(size_t)std::min<int64_t>(n, (int64_t)mu_.size()) - 1];
}

const double* PCRAsBranchTreeBaseErrorModel::getObsProb(int base, int qual) const
{
    return perRead_ ? perRead_->getObsProb(base, qual) : nullptr;
}

const double* PCRAsBranchTreeBaseErrorModel::getDuplexObsProb(int b1, int q1, int b2, int q2) const
{
    return perRead_ ? perRead_->getDuplexObsProb(b1, q1, b2, q2) : nullptr;
}

// A lone observation takes the inherited path, and an unbuilt model leaves the values alone.
// Otherwise the usable reads are sorted by base, and one base or several decides the formula.
void PCRAsBranchTreeBaseErrorModel::applyObs(const std::vector<bq_t>& obs, double* values) const
{
    if (obs.size() < 2) {
        ErrorModel::applyObs(obs, values);
        return;
    }
    if (mu_.empty())
        return;
    BaseScratch& scratch = baseScratch();
    for (auto& q : scratch.quals)
        q.clear();
    for (const bq_t& o : obs)
        if ((uint8_t)o.code <= 3 && o.qual > 1)
            scratch.quals[(uint8_t)o.code].push_back(o.qual);
    int shown = 0, last = 0;
    for (int b = 0; b < 4; ++b) {
        // Sorting makes the floating-point products independent of the order in which the reads
        // arrive.
        std::sort(scratch.quals[b].begin(), scratch.quals[b].end());
        if (!scratch.quals[b].empty()) {
            ++shown;
            last = b;
        }
    }
    // This also covers a family whose reads were all ignored: the quality list is then empty, both
    // factors come out as 1 and the values do not change.
    if (shown <= 1)
        applyUnanimous(last, values);
    else
        applyMixed(values);
}

// Case where all usable reads show base j. The closed form spares the list of configurations that
// applyMixed needs.
void PCRAsBranchTreeBaseErrorModel::applyUnanimous(int j, double* values) const
{
    const std::vector<uint8_t>& quals = baseScratch().quals[j];
    const int e = (int)quals.size();
    // a: every read right; z: every read wrong (to j); s: exactly one wrong.
    double a = 1, z = 1, s = 0;
    for (uint8_t q : quals) {
        const double eps = eps_[std::min<int>(q, kEpsEntries - 1)];
        // Must come before a is updated, as it needs the product over the earlier reads. Two reads
        // of quality 10 (eps 0.1) give s = 0.0333, then 0.0333 * 0.9 + 0.0333 * 0.9 = 0.06, with a
        // = 0.81.
        s = s * (1 - eps) + eps / 3 * a;
        a *= 1 - eps;
        z *= eps / 3;
    }
    // intPow takes the exponent first: this is (1 - mu(1)) to the power e, no copy being in error.
    const double clean = intPow(e, 1 - muAt(1));
    // Three ways for another true base to show e reads of j: each copy is true and each read
    // wrong; all e copies share an error to j and are read right; or e - 1 copies share it and the
    // one true copy is misread. The 2/3 is the arrangement factor 2!/1! of applyMixed times the
    // 1/3 for one particular wrong base.
    const double other = clean * z + muAt(e) / 3 * a + (1 - muAt(1)) * (2.0 / 3.0) * muAt(e - 1) * s;
    for (int t = 0; t < 4; ++t)
        values[t] *= t == j ? clean * a : other;
}

// Weighs a short list of possible true copy counts behind the observed reads, not all of them,
// then scores each true base over that list. With 3 A and 2 C and A favoured, the list is A3 C2,
// A5, C5 and A4 C1.
void PCRAsBranchTreeBaseErrorModel::applyMixed(double* values) const
{
    BaseScratch& scratch = baseScratch();
    int n[4];
    int e = 0, g = 0;
    double right[4], wrong[4], wrongSum[4];   // per base: product of (1 - eps), of eps/3, sum of eps/3
    int64_t best = -1;
    for (int b = 0; b < 4; ++b) {
        n[b] = (int)scratch.quals[b].size();
        e += n[b];
        right[b] = wrong[b] = 1;
        wrongSum[b] = 0;
        int64_t sum = 0;
        for (uint8_t q : scratch.quals[b]) {
            const double eps = eps_[std::min<int>(q, kEpsEntries - 1)];
            right[b] *= 1 - eps;
            wrong[b] *= eps / 3;
            wrongSum[b] += eps / 3;
            sum += q;
        }
        // g is the base with the largest quality sum, the later one on a tie. It always has reads
        // here, because each counted read adds at least 2.
        if (sum >= best) {
            best = sum;
            g = b;
        }
    }
    const double allRight = right[0] * right[1] * right[2] * right[3];
    std::vector<Configuration>& configs = scratch.configs;
    configs.clear();
    // First candidate: the copies are just as read, so each read is right.
    configs.push_back({{n[0], n[1], n[2], n[3]}, allRight});
    const double E = multinomial(e, n);
    // Next, all copies are the one base k and the reads of other bases are wrong. E counts the
    // ways to place those reads, 10 for 3 A and 2 C.
    for (int k = 0; k < 4; ++k) {
        if (!n[k])
            continue;
        Configuration c{{0, 0, 0, 0}, E * right[k]};
        c.counts[k] = e;
        for (int b = 0; b < 4; ++b)
            if (b != k)
                c.weight *= wrong[b];
        configs.push_back(c);
    }
    // Finally, one read of k was really a g, so a copy moves from k to g. wrongSum covers which
    // read of k it was, and n[g] + 1 which of the g copies was misread.
    for (int k = 0; k < 4; ++k) {
        if (k == g || !n[k])
            continue;
        Configuration c{{n[0], n[1], n[2], n[3]}, (n[g] + 1) * wrongSum[k]};
        --c.counts[k];
        ++c.counts[g];
        for (int b = 0; b < 4; ++b)
            if (b != k)
                c.weight *= right[b];
        configs.push_back(c);
    }
    const double keep = 1 - muAt(1);
    double S[4] = {0, 0, 0, 0};
    for (const Configuration& c : configs) {
        int present = 0;
        for (int l = 0; l < 4; ++l)
            present += c.counts[l] > 0;
        for (int t = 0; t < 4; ++t) {
            // Number of distinct wrong bases in this configuration if t is the true one.
            const int others = present - (c.counts[t] > 0);
            double L = 1;
            for (int l = 0; l < 4; ++l) {
                if (!c.counts[l])
                    continue;
                // True copies must all be free of error, and the factorial ratio counts the
                // arrangements with the error groups: 3 true copies and one other base give 4!/3!
                // = 4. Each wrong base costs the rate for its copy count, divided by 3 for the
                // particular base.
                if (l == t)
                    L *= intPow(c.counts[t], keep) * factorialRatio(c.counts[t] + others, c.counts[t]);
                else
                    L *= muAt(c.counts[l]) / 3;
            }
            S[t] += c.weight * L;
        }
    }
    const double total = S[0] + S[1] + S[2] + S[3];
    // A model of rates that rule out every configuration says nothing.
    if (!(total > 0) || !std::isfinite(total))
        return;
    // Scaling by the total keeps the factors between 0 and 1 and leaves the ratios between bases
    // unchanged.
    for (int t = 0; t < 4; ++t)
        values[t] *= S[t] / total;
}

// Turns a strand pair into one observation. On disagreement the base of higher quality wins, the
// first on a tie, with a quality that reflects the conflict.
bq_t PCRAsBranchTreeBaseErrorModel::mergePair(const dbq_t& p) const
{
    const size_t cell = (size_t)p.qual1 * kQualities + p.qual2;
    if (p.code1 == p.code2)
        return {p.code1, agree_[cell]};
    return {p.qual2 > p.qual1 ? p.code2 : p.code1, disagree_[cell]};
}

// A single pair takes the inherited path with its pair probabilities; two or more are merged and
// handled as a family.
void PCRAsBranchTreeBaseErrorModel::applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const
{
    if (obs.size() < 2) {
        ErrorModel::applyDuplexObs(obs, values);
        return;
    }
    applyAllObs(nullptr, &obs, values);
}

// Pools single reads and merged pairs into one family; either list may be null. Pairs with a code
// outside 0 to 3 on either side are dropped. If fewer than two observations remain, applyObs falls
// back to its single-read path.
void PCRAsBranchTreeBaseErrorModel::applyAllObs(const std::vector<bq_t>* simplex,
                                                const std::vector<dbq_t>* duplex, double* values) const
{
    if (agree_.empty())
        return;
    std::vector<bq_t>& merged = baseScratch().merged;
    merged.clear();
    if (simplex)
        merged.insert(merged.end(), simplex->begin(), simplex->end());
    if (duplex)
        for (const dbq_t& p : *duplex)
            if ((uint8_t)p.code1 <= 3 && (uint8_t)p.code2 <= 3)
                merged.push_back(mergePair(p));
    // applyObs leaves the merged list alone: it only uses the other scratch lists.
    applyObs(merged, values);
}

// Writes the count and then the rates, the layout readBody expects. Derived tables are not stored.
bool PCRAsBranchTreeBaseErrorModel::save(FILE* f) const
{
    if (!writeI32(f, (int32_t)mu_.size()))
        return false;
    for (double m : mu_)
        if (!writeF64(f, m))
            return false;
    return true;
}

bool PCRAsBranchTreeBaseErrorModel::readBody(FILE* f)
{
    int32_t K;
    if (!readI32(f, K) || K < 1 || K > kMaxRates)
        return false;
    // Read into a local list, so a truncated or invalid body leaves the current rates untouched.
    // The tables still belong to the old rates until build is called.
    std::vector<double> mu((size_t)K);
    for (double& m : mu)
        if (!readF64(f, m) || !validRate(m))
            return false;
    mu_ = std::move(mu);
    return true;
}

void PCRAsBranchTreeBaseErrorModel::build()
{
    // A copy is needed because initFromMu assigns to mu_, and a vector must not be assigned from
    // its own elements.
    const std::vector<double> mu = mu_;
    initFromMu(tag_, mu.data(), (int)mu.size());
}

// perRead_ carries the given error rate and answers the probability queries. seqOnly_ has rate 0,
// so merged pair qualities leave out the amplification error that the mu rates already account
// for.
void PCRAsBranchTreeBaseErrorModel::init(int tag, bool duplex, double errorRate)
{
    releaseSubModels();
    tag_ = tag;
    errorRate_ = errorRate;
    perRead_ = new SimpleBaseErrorModelWithLookupTable;
    perRead_->init(tag, duplex, errorRate);
    seqOnly_ = new SimpleBaseErrorModelWithLookupTable;
    seqOnly_->init(tag, duplex, 0);
}

void PCRAsBranchTreeBaseErrorModel::initFromMu(int tag, const double* mu, int K)
{
    ALWAYS_ASSERT(K >= 1);
    mu_.assign(mu, mu + K);
    logMu3_.resize((size_t)K);
    for (int i = 0; i < K; ++i)
        logMu3_[(size_t)i] = std::log10(mu_[(size_t)i] / 3);
    eps_.resize(kEpsEntries);
    for (int q = 0; q < kEpsEntries; ++q)
        eps_[(size_t)q] = std::pow(10.0, -q / 10.0);
    // init overwrites errorRate_ with mu(1), so the earlier value is saved and put back.
    const double rate = errorRate_;
    init(tag, true, mu_[0]);
    errorRate_ = rate;
    agree_.assign((size_t)kQualities * kQualities, 0);
    disagree_.assign((size_t)kQualities * kQualities, 0);
    // Fills all 65536 quality pairs in advance, so a merge is one lookup. Base 0 stands for any
    // agreeing base and bases 0 and 1 for any conflict.
    for (int i = 0; i < kQualities; ++i)
        for (int j = 0; j < kQualities; ++j) {
            const double* same = seqOnly_->getDuplexObsProb(0, i, 0, j);
            const double p0 = same[0] / (same[0] + same[1] + same[2] + same[3]);
            agree_[(size_t)i * kQualities + j] = branchTreePhred(1 - p0);
            // The better quality goes to base 0 whichever strand it came from, so the table is
            // symmetric and matches the choice made in mergePair.
            const double* split = seqOnly_->getDuplexObsProb(0, std::max(i, j), 1, std::min(i, j));
            const double pA = split[0] / (split[0] + split[1] + split[2] + split[3]);
            disagree_[(size_t)i * kQualities + j] = branchTreePhred(1 - pA);
        }
}

// ---- PCRAsBranchTreeIndelErrorModel ----

double PCRAsBranchTreeIndelErrorModel::tableAt(int c, int64_t k) const
{
    const std::vector<double>& row = table_[(size_t)std::clamp(c, 1, M_) - 1];
    return row[(size_t)std::clamp<int64_t>(k, 0, (int64_t)row.size() - 1)];
}

double PCRAsBranchTreeIndelErrorModel::countTable(int c, int k) const { return tableAt(c, k); }

// Each distinct observed length contributes one factor chosen by its read count, not one per read,
// because reads with the same change may share a single event.
void PCRAsBranchTreeIndelErrorModel::applyObs(const std::vector<bq_t>& obs, double* values) const
{
    if (obs.size() < 2) {
        IndelErrorModel::applyObs(obs, values);
        return;
    }
    if (table_.empty())
        return;
    const int L = maxLength();
    const int n = dim;
    std::vector<int>& counts = indelScratch().counts;
    counts.assign((size_t)n, 0);
    // Code 0 lands at index L and lengths beyond the range at the ends. With L = 3, code -1 goes
    // to 2 and code -5 to 0.
    for (const bq_t& o : obs)
        ++counts[(size_t)std::clamp(L + (int)o.code, 0, 2 * L)];
    for (int i = 0; i < n; ++i) {
        if (!counts[(size_t)i])
            continue;
        for (int j = 0; j < n; ++j)
            values[j] *= tableAt(counts[(size_t)i], (int64_t)(n - 1) + i - j);
    }
}

void PCRAsBranchTreeIndelErrorModel::applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const
{
    if (obs.size() < 2) {
        IndelErrorModel::applyDuplexObs(obs, values);
        return;
    }
    applyAllObs(nullptr, &obs, values);
}

// Pairs whose strands show different lengths are left out. The quality given to an agreeing pair
// is irrelevant, as applyObs counts lengths alone.
void PCRAsBranchTreeIndelErrorModel::applyAllObs(const std::vector<bq_t>* simplex,
                                                 const std::vector<dbq_t>* duplex, double* values) const
{
    std::vector<bq_t>& merged = indelScratch().merged;
    merged.clear();
    if (simplex)
        merged.insert(merged.end(), simplex->begin(), simplex->end());
    if (duplex)
        for (const dbq_t& p : *duplex)
            if (p.code1 == p.code2)
                merged.push_back({p.code1, 0});
    // applyObs leaves the merged list alone: it only uses the counts.
    applyObs(merged, values);
}

// Gives the same factor as c reads that all show no length change, which is observed index L.
void PCRAsBranchTreeIndelErrorModel::getPriorPowers(int c, double* values) const
{
    if (table_.empty())
        return;
    const int L = maxLength();
    for (int i = 0; i < dim; ++i)
        values[i] *= tableAt(c, (int64_t)(dim - 1) + L - i);
}

// The length goes first, because the tables cannot be rebuilt from the rates alone.
bool PCRAsBranchTreeIndelErrorModel::save(FILE* f) const
{
    if (!writeI32(f, maxLength()) || !writeI32(f, (int32_t)mu_.size()))
        return false;
    for (double m : mu_)
        if (!writeF64(f, m))
            return false;
    return true;
}

bool PCRAsBranchTreeIndelErrorModel::readBody(FILE* f)
{
    int32_t L, count;
    if (!readI32(f, L) || L < 1 || L > kMaxIndelLength)
        return false;
    // The count must be 2 * (K + 1) with K from 1 to 64, so even and from 4 to 130. With a count
    // of 8, K is 3: deletion rates sit at 0 to 2 and their extension at 3, insertion rates at 4 to
    // 6 and theirs at 7.
    if (!readI32(f, count) || count % 2 || count / 2 - 1 < 1 || count / 2 - 1 > kMaxRates)
        return false;
    std::vector<double> mu((size_t)count);
    for (double& m : mu)
        if (!readF64(f, m) || !validRate(m))
            return false;
    // The extensions divide the open rates by 1 - extension.
    const size_t half = (size_t)count / 2;
    if (mu[half - 1] >= 1 || mu[count - 1] >= 1)
        return false;
    // Kept aside for build; the tables keep their old size until then.
    pendingLength_ = L;
    mu_ = std::move(mu);
    return true;
}

void PCRAsBranchTreeIndelErrorModel::build()
{
    const std::vector<double> mu = mu_;
    initFromMu(pendingLength_, mu.data(), (int)mu.size());
}

// Splits the rates into a deletion and an insertion half, each ending in its extension, sets up
// the inherited model with the first rates, then fills the tables.
void PCRAsBranchTreeIndelErrorModel::initFromMu(int L, const double* mu, int count)
{
    ALWAYS_ASSERT(L >= 0 && count >= 4 && count % 2 == 0);
    const int K = count / 2 - 1;
    mu_.assign(mu, mu + count);
    delRates_.assign(mu, mu + K + 1);
    insRates_.assign(mu + K + 1, mu + count);
    const double delExt = delRates_[(size_t)K], insExt = insRates_[(size_t)K];
    const double ins[2] = {insRates_[0], insExt};
    const double del[2] = {delRates_[0], delExt};
    IndelErrorModel::init(ins, del, L, nullptr);
    pendingLength_ = L;
    // Sums the geometric series over all lengths: a rate of 0.01 with extension 0.1 gives 0.01 /
    // 0.9, about 0.0111, for a deletion of any length.
    delOpen_ = delRates_[0] / (1 - delExt);
    insOpen_ = insRates_[0] / (1 - insExt);
    totalOpen_ = delOpen_ + insOpen_;
    M_ = K + 1;
    const int n = dim;
    // 2n - 1 columns hold the differences from -(n - 1) to n - 1; with n = 7 that is 13 columns
    // centred on 6.
    table_.assign((size_t)M_, std::vector<double>((size_t)(2 * n - 1)));
    logTable_.assign((size_t)M_, std::vector<double>((size_t)(2 * n - 1)));
    for (int c = 1; c <= M_; ++c)
        for (int k = 0; k < 2 * n - 1; ++k) {
            // No change needs all c copies free of events. A change of d units costs the shared
            // rate for c copies and one extension per unit after the first, so d = -3 multiplies
            // by delExt twice.
            const int d = k - (n - 1);
            double v;
            if (d == 0)
                v = intPow(c, 1 - totalOpen_);
            else if (d < 0)
                v = delRates_[(size_t)c - 1] * intPow(-d - 1, delExt);
            else
                v = insRates_[(size_t)c - 1] * intPow(d - 1, insExt);
            table_[(size_t)c - 1][(size_t)k] = v;
            logTable_[(size_t)c - 1][(size_t)k] = std::log10(v);
        }
}

// ---- create_mu_model ----

bool create_mu_model(const double mu[7], std::vector<double>& out, bool verbose)
{
    // Both cutoffs are read from the environment on the first call and kept for the process.
    static const double modelCutoff = umiEnvDouble("mu_model_cutoff", 1e-5);
    static const double muCutoff = umiEnvDouble("mu_cutoff", 1e-20);
    // The strictly decreasing run from mu1.
    int run = 0;
    for (int n = 1; n <= 7; ++n) {
        if (n > 1 && !(mu[n - 1] < mu[n - 2]))
            break;
        run = n;
        if (verbose)
            std::fprintf(stderr, "mu %d %g\n", n, mu[n - 1]);
    }
    int m = 0;
    // Counts the positive rates after mu(1) in the decreasing run. The fit range chosen below
    // stays within them, so each logarithm is finite.
    for (int n = 2; n <= run && mu[n - 1] > 0; ++n)
        ++m;
    if (m <= 1) {
        if (verbose)
            std::fprintf(stderr, "create_mu_model failed for lack of data\n");
        return false;
    }
    // With four or more usable rates the fit starts at n = 3 and ends at 5, going on to 6 or 7 if
    // those rates reach the cutoff. With two or three it uses all of them from n = 2.
    int first = 3, lastN = 5;
    if (m <= 3) {
        first = 2;
        lastN = m + 1;
    } else if (m == 5 && mu[5] >= modelCutoff) {
        lastN = 6;
    } else if (m == 6) {
        lastN = mu[6] >= modelCutoff ? 7 : mu[5] >= modelCutoff ? 6 : 5;
    }
    const int points = lastN - first + 1;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int n = first; n <= lastN; ++n) {
        const double y = std::log(mu[n - 1]);
        sx += n;
        sy += y;
        sxx += (double)n * n;
        sxy += n * y;
    }
    // Least-squares slope and intercept of log(mu_n) against n. At least two different n take
    // part, so the denominator is not zero.
    const double w = (points * sxy - sx * sy) / (points * sxx - sx * sx);
    const double b = (sy - w * sx) / points;
    double chi2 = 0;
    for (int n = first; n <= lastN; ++n) {
        const double r = std::log(mu[n - 1]) - (w * n + b);
        chi2 += r * r;
    }
    if (verbose) {
        std::fprintf(stderr, "log(mu_n) = %gn + %g, chi2 = %g, N = %d\n", w, b, chi2, points);
        std::fprintf(stderr, "mu_n = %gexp(%gn)\n", std::exp(b), w);
    }
    out.clear();
    for (int n = 1; n <= 63; ++n) {
        const bool measured = n <= 7;
        const double value = measured ? mu[n - 1] : 0;
        const bool decreasing = measured && (n == 1 || value < mu[n - 2]);
        // Keeps measured rates up to first + 1, and further ones inside the fit range if they
        // reach the cutoff. With a fit over 3 to 6, n = 1 to 4 are measured, 5 and 6 depend on the
        // cutoff, and 7 onwards come from the curve.
        if ((n <= first + 1 && decreasing) ||
            (first + 1 < n && n < first + points && value >= modelCutoff && decreasing)) {
            out.push_back(value);
            continue;
        }
        const double model = std::exp(b) * std::exp(w * n);
        // The slope is negative, so once the curve is below the cutoff it stays there and the
        // series can end. At most 63 rates result, within the limit readBody accepts.
        if (model < muCutoff)
            break;
        if (verbose && n < 8 && value > 0)
            std::fprintf(stderr, "mu_%d: %g --> %g, delta %g(%.1f%%)\n", n, value, model, model - value,
                         100 * (model - value) / value);
        out.push_back(model);
    }
    if (verbose) {
        std::fprintf(stderr, "modeled mu:\n");
        for (size_t i = 0; i < out.size(); ++i)
            std::fprintf(stderr, "mu[%zu] = %g\n", i, out[i]);
    }
    return true;
}

}  // namespace UMI_MODEL
