/*
 * Scores strand artifacts with a three-way comparison per ALT allele: artifact on the forward
 * strand, artifact on the reverse strand, or none. Both learn and predict go through
 * compute_records, which reads the current prior and distributions. During a learning pass learn
 * stores the scored records by contig, and merge pools those of another instance. Then
 * finishLearning re-estimates the prior and the artifact distribution from the pool and empties
 * it, so that the next pass scores with the new values. It must therefore run after all merges of
 * a pass.
 */
#include "algo/onco/filter/TNFilterStrandBias.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/BrentOptimizer.h"
#include "base/MathUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// Turns the natural logs returned by BetaBinomial into log10, to match the binomial coefficients
// and the prior.
constexpr double kLog10E = 0.4342944819032518;

} // namespace

// compute_records picks these by position. Slot 0 is the flat allele-fraction distribution of a
// real variant, slots 1 to 3 model stray alt reads on the clean strand by length change, and slot
// 4 is the artifact strand, which finishLearning replaces. Its start matches the initial
// artifact_alpha and artifact_beta.
StrandBiasTNFilter::StrandBiasTNFilter(const std::map<std::string, std::string>&, const TNFilterContext& context,
                                       const std::string& id)
    : PerAlleleTNFilter(id), tumor_sample(context.tumorSample),
      distributions{BetaBinomial(1, 1), BetaBinomial(1, 1000), BetaBinomial(1, 5000), BetaBinomial(1, 50000),
                    BetaBinomial(1.0, 20.0)}
{
}

void StrandBiasTNFilter::merge(const TNFilter& other)
{
    for (const auto& [contig, records] : static_cast<const StrandBiasTNFilter&>(other).learned_records) {
        std::vector<VarRecord>& mine = learned_records[contig];
        mine.insert(mine.end(), records.begin(), records.end());
    }
}

void StrandBiasTNFilter::learn(const VariantGetter& record, const std::vector<double>&,
                               const std::vector<std::vector<double>>&, const std::map<TNFilter*, std::vector<double>>&)
{
    std::vector<VarRecord> records = compute_records(record);
    if (records.empty())
        return;
    std::vector<VarRecord>& mine = learned_records[record.vc->CHROM];
    mine.insert(mine.end(), records.begin(), records.end());
}

std::vector<StrandBiasTNFilter::VarRecord> StrandBiasTNFilter::compute_records(const VariantGetter& record) const
{
    // Row 0 is REF and row i + 1 is ALT i, with forward reads in column 0 and reverse reads in
    // column 1.
    const std::vector<std::vector<int32_t>> table = strandCounts(record);
    if (table.empty())
        return {};
    const size_t alts = table.size() - 1;
    int32_t K = table[0][0], L = table[0][1];
    bool anyReal = false;
    for (size_t i = 0; i < alts; ++i)
        if (!isSymbolicAlt(record, i)) {
            anyReal = true;
            K += table[i + 1][0];
            L += table[i + 1][1];
        }
    if (!anyReal)
        return {};
    const int32_t refLength = (int32_t)decodeAllele(record.vc->REF).size();
    // Every record carries the position, so that the stable sort keeps the
    // records of one site together whatever order the engines merged in.
    std::vector<VarRecord> out(alts);
    for (size_t i = 0; i < alts; ++i) {
        VarRecord& v = out[i];
        v.position = (uint64_t)record.vc->POS;
        if (isSymbolicAlt(record, i))
            continue;
        const int32_t R = table[i + 1][0], S = table[i + 1][1], U = R + S;
        v.fwd_depth = K;
        v.rev_depth = L;
        v.alt_fwd = R;
        v.alt_rev = S;
        const int32_t diff = std::abs(record.vc->ALT[i].length - refLength);
        // Alleles with no reads or a length change above 4 keep their counts but have both
        // probabilities 0, so finishLearning counts them as full non-artifacts.
        if (U <= 0 || diff > max_length_diff)
            continue;
        // Length change 0 uses slot 1, changes of 1 or 2 use slot 2, and 3 or 4 use slot 3. The
        // expected stray fraction falls from 1/1001 to 1/50001, as longer changes are less likely
        // to be random errors.
        const BetaBinomial& other = distributions[diff == 0 ? 1 : diff < short_length_diff ? 2 : 3];
        const BetaBinomial& artifact = distributions[4];
        // The artifact prior is split evenly between the strands: 0.001 gives 0.0005 each.
        const double halfPrior = std::log10(artifact_prior / 2);
        // The last weight treats the alt reads as one draw from the joint depth, times the chance
        // of their split between strands. With 10 reads per strand, 4 forward and 0 reverse alt
        // reads have a split chance of 210/4845, about 0.043, which is what lets a one-sided
        // allele lean toward an artifact.
        std::vector<double> w = {
            (artifact.log_probability(R, K) + other.log_probability(S, L)) * kLog10E + halfPrior,
            (artifact.log_probability(S, L) + other.log_probability(R, K)) * kLog10E + halfPrior,
            distributions[0].log_probability(U, K + L) * kLog10E + log10BinomialCoefficient(K, R) +
                log10BinomialCoefficient(L, S) - log10BinomialCoefficient(K + L, U) +
                std::log10(1 - artifact_prior)};
        normalizeLog10(w, false, false);
        // A probability that is not finite leaves the allele unscored.
        if (std::isfinite(w[0]) && std::isfinite(w[1])) {
            v.p_fwd = w[0];
            v.p_rev = w[1];
        }
    }
    return out;
}

NumberList<double> StrandBiasTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                               Locus) const
{
    NumberList<double> p;
    for (const VarRecord& v : compute_records(record))
        p.push_back(v.p_fwd + v.p_rev);
    return p;
}

double StrandBiasTNFilter::artifact_strand_log_likelihood(const std::vector<const VarRecord*>& candidates,
                                                          double mean, double alpha)
{
    // Fixes the mean and lets alpha set the spread: mean 0.05 with alpha 1 gives beta 19. The mean
    // must lie strictly between 0 and 1.
    BetaBinomial d(alpha, (1 / mean - 1) * alpha);
    double sum = 0;
    // Each strand's counts are weighted by the posterior that the artifact is on that strand, so
    // an uncertain record pulls less on the fit.
    for (const VarRecord* v : candidates)
        sum += v->p_fwd * d.log_probability(v->alt_fwd, v->fwd_depth) +
               v->p_rev * d.log_probability(v->alt_rev, v->rev_depth);
    return sum;
}

void StrandBiasTNFilter::finishLearning()
{
    double N = 0, A = 0, D = 0, X = 0;
    std::vector<const VarRecord*> candidates;
    // The candidates are pointers into these vectors, so a vector must be sorted before pointers
    // to it are taken, and the map must stay unchanged until the fit is done.
    for (auto& [contig, records] : learned_records) {
        // Stable: the records of one position stay in ALT order.
        std::stable_sort(records.begin(), records.end(),
                         [](const VarRecord& a, const VarRecord& b) { return a.position < b.position; });
        for (const VarRecord& v : records) {
            const double p = v.p_fwd + v.p_rev;
            // Every stored record adds to the non-artifact weight, but only those above
            // candidate_threshold take part in the artifact estimates.
            N += 1 - p;
            if (p > candidate_threshold)
                candidates.push_back(&v);
        }
    }
    for (const VarRecord* v : candidates) {
        A += v->p_fwd + v->p_rev;
        D += v->fwd_depth * v->p_fwd + v->rev_depth * v->p_rev;
        X += v->alt_fwd * v->p_fwd + v->alt_rev * v->p_rev;
    }
    // The pseudocounts keep the prior defined with little data. With no records it is 1/1001, and
    // the mean below is 1/21. They also hold the mean strictly between 0 and 1, which the beta
    // formula needs.
    artifact_prior = (artifact_pseudocount + A) / (artifact_pseudocount + A + N + non_artifact_pseudocount);
    const double mean = (alt_pseudocount + X) / (alt_pseudocount + D + depth_pseudocount);
    const BrentOptimizer optimizer(100, 0.01, 0.01);
    const double alpha =
        optimizer
            .optimize([&](double a) { return artifact_strand_log_likelihood(candidates, mean, a); }, false, 0.01,
                      100, alt_pseudocount)
            .first;
    artifact_alpha = alpha;
    artifact_beta = (1 / mean - 1) * alpha;
    // Scoring reads slot 4 and not the two fields, so the slot has to be updated together with
    // them.
    distributions[4].set(artifact_alpha, artifact_beta);
    learned_records.clear();
}

void StrandBiasTNFilter::addHeader(VCFHeader& header) const
{
    addFilterLine(header, id_, "\"Evidence for alt allele comes from one read direction only\"");
}

namespace {

const OptionSpec kNoOptions[] = {
    {nullptr, 0, 0, nullptr},
};

TemplateTNFilterBuilder<StrandBiasTNFilter> strandBiasBuilder("strand_bias", "Model-based strad bias artifact Filter",
                                                              kNoOptions);

} // namespace
