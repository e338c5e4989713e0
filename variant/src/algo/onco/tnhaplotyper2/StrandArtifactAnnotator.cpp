/*
 * Weighs whether the reads that support a tumor ALT come from a one-strand artifact, and writes
 * the result to the tumor's FORMAT fields. annotate() finds the tumor's column and id,
 * strandArtifactPosterior() picks the target ALT and counts informative reads by strand, and
 * strandArtifactFromCounts() turns the four counts into three posteriors and two grid maxima. The
 * integrals take their nodes from a per-thread cache that is filled on demand, so threads share no
 * mutable state here.
 */
#include "algo/onco/tnhaplotyper2/StrandArtifactAnnotator.h"

#include <cmath>
#include <limits>

#include "algo/annotator/RawData.h"
#include "algo/onco/tnhaplotyper2/SomaticAnnotators.h"
#include "base/Assert.h"
#include "base/MathUtils.h"
#include "base/ParseUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

thread_local std::unique_ptr<StrandArtifactAnnotator::Gauss_Legendre> StrandArtifactAnnotator::Gauss_Legendre::self;

namespace {

// Indexed by z like L and the posteriors: forward artifact, reverse artifact, none. The three add
// up to 1.
constexpr double kPrior[3] = {0.025, 0.025, 0.95};
constexpr double kLog10E = 0.4342944819032518;

// log10 C(n, k) + k lp + (n - k) log10(1 - 10^lp) as written: a term of no
// trials at p = 0 or 1 is NaN, which keeps the MAP scans where they start.
double log10Binomial(int32_t n, int32_t k, double lp)
{
    return log10BinomialCoefficient(n, k) + k * lp + (n - k) * std::log10(1 - std::pow(10.0, lp));
}

} // namespace

// Rule n sits at index n - 1, so n counts from 1. An entry whose size is not n has not been filled
// yet. The outer vector is never resized here, so references to one rule stay valid while another
// is being filled.
StrandArtifactAnnotator::Gauss_Legendre& StrandArtifactAnnotator::Gauss_Legendre::entry(size_t n)
{
    if (!self)
        self = std::make_unique<Gauss_Legendre>();
    ALWAYS_ASSERT(n <= self->abscissa_weights.size());
    if (self->abscissa_weights[n - 1].first.size() != n)
        self->compute_abscissa_weight(n);
    return *self;
}

const std::vector<double>& StrandArtifactAnnotator::Gauss_Legendre::get_abscissa(size_t n)
{
    return entry(n).abscissa_weights[n - 1].first;
}

const std::vector<double>& StrandArtifactAnnotator::Gauss_Legendre::get_weight(size_t n)
{
    return entry(n).abscissa_weights[n - 1].second;
}

// Finds the roots of the Legendre polynomial P_n from a cosine guess and mirrors them, so only
// half are iterated; for odd n the middle one is written twice. For n = 1 the root is 0 with d =
// 1, which gives the weight 2, the length of [-1, 1].
void StrandArtifactAnnotator::Gauss_Legendre::compute_abscissa_weight(size_t n)
{
    ALWAYS_ASSERT(n <= abscissa_weights.size());
    std::vector<double>& x = abscissa_weights[n - 1].first;
    std::vector<double>& w = abscissa_weights[n - 1].second;
    x.assign(n, 0.0);
    w.assign(n, 0.0);
    const double N = (double)n;
    for (size_t i = 0; i < (n + 1) / 2; ++i) {
        double z = std::cos(M_PI * ((double)i + 0.75) / (N + 0.5)), next = z, d = 0;
        // Newton steps until they stop moving; bounded against a cycle.
        for (int step = 0; step < 1000; ++step) {
            double p1 = 1, p2 = 0;
            // Three-term recurrence: after the loop p1 is P_n(z) and p2 is P_(n-1)(z), from which
            // the derivative d follows.
            for (size_t j = 1; j <= n; ++j) {
                const double p3 = p2;
                p2 = p1;
                p1 = ((2.0 * (double)j - 1) * z * p2 - ((double)j - 1) * p3) / (double)j;
            }
            d = N * (z * p1 - p2) / (z * z - 1);
            next = z - p1 / d;
            // The negated test also ends the loop on a NaN.
            if (!(std::fabs(next - z) > 2.220446049250313e-16))
                break;
            z = next;
        }
        x[i] = -next;
        x[n - 1 - i] = next;
        w[i] = w[n - 1 - i] = 2 / ((1 - next * next) * d * d);
    }
}

Annotator::RawData* StrandArtifactAnnotator::newRawData(const char* key) { return newMedianRawData(key); }

void StrandArtifactAnnotator::annotate(VariantContext& record, AnnotationContext& context) const
{
    if (!context.reads)
        return;
    // The cast to a reference throws std::bad_cast for any other context. The tumor index is used
    // without a range check, so it must be set and not negative.
    const SomaticAnnotationContext& c = dynamic_cast<const SomaticAnnotationContext&>(context);
    const int32_t column = (*c.readSampleColumn)[(size_t)c.tumorSample];
    strandArtifactPosterior(record, *c.reads, c.readLikelihoods, *c.alts, (*c.sampleReadIndex)[(size_t)column],
                            (*c.samples)[(size_t)column]);
}

// t counts non-empty ALTs only, so the second loop maps it back to a column. With ALT lengths {1,
// 0, 1} and TLOD {3.1, 7.5}, t is 1 and the result is column 3. The first of equal scores wins, a
// text that does not parse is passed over, and values of -1 or less leave t at 0.
size_t strandArtifactTarget(const std::vector<std::string>* tlod, const std::vector<Allele>& alts)
{
    size_t t = 0;
    if (tlod) {
        double best = -1.0;
        for (size_t i = 0; i < tlod->size(); ++i) {
            double v = 0;
            if (parseWholeDouble((*tlod)[i].c_str(), v) == 0 && v > best) {
                best = v;
                t = i;
            }
        }
    }
    for (size_t i = 0, seen = 0; i < alts.size(); ++i)
        if (alts[i].length != 0 && seen++ == t)
            return i + 1;
    return 1;
}

// An m-point rule is exact up to degree 2m - 1. The integrand has degree N in the allele fraction
// and up to N + 5 in the artifact fraction, because of the prior's fifth power. N = 10 gives 6 and
// 8 points, exact to degrees 11 and 15; at the cap of 100 large N is only approximated.
void strandArtifactQuadratureSizes(int32_t N, int32_t& m1, int32_t& m2)
{
    m1 = std::min(N / 2 + 1, 100);
    m2 = std::min((N + 5) / 2 + 1, 100);
}

StrandArtifactResult strandArtifactFromCounts(const StrandCounts& k)
{
    using GL = StrandArtifactAnnotator::Gauss_Legendre;
    int32_t n1 = 0, n2 = 0;
    strandArtifactQuadratureSizes(k.nF + k.nR, n1, n2);
    const size_t m1 = (size_t)n1, m2 = (size_t)n2;
    const std::vector<double>&u = GL::get_abscissa(m1), &v = GL::get_weight(m1);
    const std::vector<double>&s = GL::get_abscissa(m2), &w = GL::get_weight(m2);
    std::vector<double> f(m1), e(m2), lb(m2);
    for (size_t j = 0; j < m1; ++j)
        f[j] = 0.5 * u[j] + 0.5;
    // The artifact fraction has a Beta(1, 6) prior with density 6 * (1 - e)^5, held as log10 in
    // lb. The nodes move from [-1, 1] to [0, 1], hence a factor of 0.5 per integral and 0.25 for
    // the double one.
    const double log10Beta = (logGamma(1.0) + logGamma(6.0) - logGamma(7.0)) * kLog10E;
    for (size_t i = 0; i < m2; ++i) {
        e[i] = 0.5 * s[i] + 0.5;
        lb[i] = 5 * std::log10(1 - e[i]) - log10Beta;
    }
    double L[3] = {0, 0, 0};
    for (size_t j = 0; j < m1; ++j) {
        const double lf = std::log10(f[j]);
        const double bF = log10Binomial(k.nF, k.xF, lf), bR = log10Binomial(k.nR, k.xR, lf);
        L[2] += 0.5 * v[j] * std::pow(10.0, bF + bR);
        for (size_t i = 0; i < m2; ++i) {
            // On the artifact strand a read shows the ALT through the allele fraction or, failing
            // that, through the artifact: f = 0.1 and e = 0.5 give 0.55. The other strand keeps f
            // alone.
            const double lg = std::log10(f[j] + (1 - f[j]) * e[i]);
            const double weight = 0.25 * v[j] * w[i];
            L[0] += weight * std::pow(10.0, log10Binomial(k.nF, k.xF, lg) + bR + lb[i]);
            L[1] += weight * std::pow(10.0, bF + log10Binomial(k.nR, k.xR, lg) + lb[i]);
        }
    }
    StrandArtifactResult r;
    const double P[3] = {kPrior[0] * L[0], kPrior[1] * L[1], kPrior[2] * L[2]};
    // Without counted reads each L is 1 and the posteriors equal the prior.
    const double S = P[0] + P[1] + P[2];
    for (int z = 0; z < 3; ++z)
        r.posterior[z] = S > 0 ? P[z] / S : std::numeric_limits<double>::quiet_NaN();
    double best[2] = {0, 0};
    size_t at[2] = {0, 0};
    // From k = 0, moving on a strictly greater value only (never from a NaN).
    for (size_t g = 0; g <= 1000; ++g) {
        const double x = (double)g / 1000, lx = std::log10(x);
        const double bF = log10Binomial(k.nF, k.xF, lx), bR = log10Binomial(k.nR, k.xR, lx);
        double M[2] = {0, 0};
        for (size_t i = 0; i < m2; ++i) {
            const double lh = std::log10(x + (1 - x) * e[i]);
            M[0] += 0.5 * w[i] * std::pow(10.0, log10Binomial(k.nF, k.xF, lh) + bR + lb[i]);
            M[1] += 0.5 * w[i] * std::pow(10.0, lb[i] + bF + log10Binomial(k.nR, k.xR, lh));
        }
        for (int z = 0; z < 2; ++z) {
            if (g == 0 || M[z] > best[z]) {
                at[z] = g;
                best[z] = M[z];
            }
        }
    }
    r.mapFraction[0] = (double)at[0] / 1000;
    r.mapFraction[1] = (double)at[1] / 1000;
    return r;
}

void strandArtifactPosterior(VariantContext& record, const std::vector<ReadClip>& reads, const double* likelihoods,
                             const std::vector<Allele>& alts, int32_t tumorId, const std::string& tumorName)
{
    auto tlod = record.INFO.find("TLOD");
    // The target is a column in the likelihood row's own numbering (0 is REF), so it can be
    // compared with best directly.
    const size_t a = strandArtifactTarget(tlod == record.INFO.end() ? nullptr : &tlod->second, alts);
    const size_t stride = alts.size() + 1;
    StrandCounts k;
    for (size_t n = 0; n < reads.size(); ++n) {
        const double* r = likelihoods + n * stride;
        const Read* read = reads[n].read;
        if (std::isnan(r[0]) || !read->readGroup || read->readGroup->sampleIndex != tumorId || read->qual == 0 ||
            read->qual == 255)
            continue;
        // Keeps the two highest columns; a later one must lead by more than 0.0001 to replace an
        // earlier one. With REF -5.0, ALT 1 -1.0 and ALT 2 -1.1, best is 1 and second is 2; the
        // lead of 0.1 is below 0.2 and the read is not counted.
        size_t best = 0, second = SIZE_MAX;
        for (size_t i = 1; i < stride; ++i) {
            if (alts[i - 1].length == 0)
                continue;
            if (r[i] > r[best] + 0.0001) {
                second = best;
                best = i;
            } else if (second == SIZE_MAX || r[i] > r[second] + 0.0001) {
                second = i;
            }
        }
        // Without a non-empty ALT there is nothing to rank against.
        if (second == SIZE_MAX || !(r[best] - r[second] > 0.2))
            continue;
        // 0x10 is the SAM flag for a read aligned to the reverse strand.
        if (read->flag & 0x10) {
            ++k.nR;
            k.xR += best == a ? 1 : 0;
        } else {
            ++k.nF;
            k.xF += best == a ? 1 : 0;
        }
    }
    const StrandArtifactResult r = strandArtifactFromCounts(k);
    if (!std::isnan(r.posterior[0]))
        for (double p : r.posterior)
            record.setFormatF(tumorName, "SA_POST_PROB", "%.3f", p);
    // SA_MAP_AF gets its values by repeated appends, so the order is part of the output: forward
    // artifact, reverse artifact, then the plain fraction, such as 0.250 for 3 target reads of 12.
    record.setFormatF(tumorName, "SA_MAP_AF", "%.3f", r.mapFraction[0]);
    record.setFormatF(tumorName, "SA_MAP_AF", "%.3f", r.mapFraction[1]);
    // 0/0 without a counted read: no value, as a Number=A entry without one.
    if (k.nF + k.nR > 0)
        record.setFormatF(tumorName, "SA_MAP_AF", "%.3f", (double)(k.xF + k.xR) / (k.nF + k.nR));
    else
        record.setFormatF(tumorName, "SA_MAP_AF", "%s", ".");
}
