// The filters that weigh a call against the somatic allele-fraction model:
// weak evidence, contamination, germline and normal artifact. A list that
// does not fit the record, a missing item or a negative count gives no
// opinion; so does a probability that is not finite.
#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/distributions/binomial.hpp>

#include "algo/onco/common/ContaminationTables.h"
#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "base/MathUtils.h"
#include "base/PhredTables.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

using Options = std::map<std::string, std::string>;
// This is log10(e): dividing a log10 value by it gives a natural log, and multiplying goes back. A
// TLOD of 6.3 becomes about 14.5. The clustering model's likelihoods and priors are natural logs
// here, while the VCF scores and the binomial helper are log10, so a missed conversion would skew
// the weights without an error.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kInf = std::numeric_limits<double>::infinity();

// ALT length minus REF length: REF A with ALT ATT gives 2, and REF ATT with ALT A gives -2. The
// REF size is cast to a signed type first so that a deletion comes out negative instead of
// wrapping.
int32_t lengthDiff(const VariantGetter& record, size_t alt)
{
    return record.vc->ALT[alt].length - (int32_t)decodeAllele(record.vc->REF).size();
}

// The first index of the largest value.
size_t firstMaximum(std::span<const double> values)
{
    // On a tie the earliest index wins, so {3, 5, 5} gives 1. An empty span gives 0, which is not
    // a valid index, so callers check for an empty list first.
    return (size_t)(std::max_element(values.begin(), values.end()) - values.begin());
}

// A posterior error probability; a likelihood ratio of +inf (the error
// explanation has no weight) gives 0 rather than NaN.
double posteriorError(double logLikelihoodRatio, double logPrior)
{
    return logLikelihoodRatio == kInf ? 0.0 : posterior_error_probability(logLikelihoodRatio, logPrior);
}

// One value that is not finite drops the whole list, not just its own allele, because a shorter
// list would no longer line up with the ALT alleles.
NumberList<double> finiteOrNothing(NumberList<double> p)
{
    for (double v : p)
        if (!std::isfinite(v))
            return {};
    return p;
}

// Scores each ALT by handing its TLOD, its read count, the record's depth and its length change to
// the clustering model, which returns the error probability used as the prediction.
class TumorEvidenceTNFilter : public PerAlleleTNFilter {
public:
    TumorEvidenceTNFilter(const Options&, const TNFilterContext& ctx, const std::string& id)
        : PerAlleleTNFilter(id), tumor_(ctx.tumorSample), model_(ctx.clustering)
    {
    }
    TNFilter* clone() const override { return new TumorEvidenceTNFilter(*this); }
    void merge(const TNFilter& other) override
    {
        // The cast is unchecked, so other has to be a filter of this same class, such as a clone.
        model_.copyPriorsFrom(static_cast<const TumorEvidenceTNFilter&>(other).model_);
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<double> tlod = infoDoubles(record, InfoKey::TLOD);
        const NumberList<int32_t> ad = formatInts(record, tumor_, FormatKey::AD);
        // This guard is what makes the indexing below valid: TLOD has one value per ALT, while AD
        // starts with REF, so ALT i is found at ad[i + 1].
        if (!model_.get() || tlod.empty() || ad.empty() || !fitsNumberA(record, tlod.size()) ||
            !fitsNumberR(record, ad.size()) || !allPresent(tlod) || !allCounts(ad))
            return {};
        // Every ALT of the record is weighed against this one depth rather than against its own
        // REF and ALT reads.
        const int32_t depth = depthOf(ad);
        NumberList<double> p;
        for (size_t i = 0; i < tlod.size(); ++i) {
            SomaticClustering::Datum d;
            d.tlod = tlod[i] / kLog10E;
            d.alt_count = ad[i + 1];
            d.depth = depth;
            d.length_diff = lengthDiff(record, i);
            p.push_back(model_.get()->error_probability(d));
        }
        return finiteOrNothing(std::move(p));
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Mutation does not meet likelihood threshold\"");
    }
    int errorType() const override { return kWeakEvidence; }

private:
    std::string tumor_;
    ClusteringRef model_;
};

// Compares the somatic model with the reads that a contaminating sample would bring in at the
// allele's population frequency. It needs a contamination fraction for the tumor sample and gives
// no opinion without one.
class ContaminationTNFilter : public PerAlleleTNFilter {
public:
    ContaminationTNFilter(const Options& o, const TNFilterContext& ctx, const std::string& id)
        : PerAlleleTNFilter(id), tumor_(ctx.tumorSample), model_(ctx.clustering)
    {
        auto path = o.find("contamination");
        if (path != o.end()) {
            const std::map<std::string, double> table = readContaminationTable(path->second);
            auto it = table.find(tumor_);
            // A tumor sample that is not in the table leaves the fraction at 0, just as if the
            // option had not been given, and predict then returns nothing.
            if (it != table.end())
                contamination_ = it->second;
        }
        // Both logs must be taken after the table lookup. With a fraction of 0 they are -inf,
        // which does no harm because predict returns before it uses them.
        log10Contamination_ = std::log10(contamination_);
        log10HalfContamination_ = std::log10(contamination_ * 0.5);
    }
    TNFilter* clone() const override { return new ContaminationTNFilter(*this); }
    void merge(const TNFilter& other) override
    {
        model_.copyPriorsFrom(static_cast<const ContaminationTNFilter&>(other).model_);
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        if (contamination_ < 1e-10 || !model_.get())
            return {};
        const size_t nAlt = altCount(record);
        // An absent POPAF is read as +inf for each ALT. POPAF is a negative log10, so this stands
        // for a population frequency of 0.
        const NumberList<double> popaf = infoDoubles(record, InfoKey::POPAF, std::vector<double>(nAlt, kInf));
        if (!fitsNumberA(record, popaf.size()) || !allPresent(popaf))
            return {};
        const NumberList<int32_t> ad = formatInts(record, tumor_, FormatKey::AD);
        // Absent AD counts as no sign of contamination, with probability 0 for each ALT, whereas
        // an AD that is malformed gives no opinion at all.
        if (ad.empty())
            return NumberList<double>(nAlt, 0.0);
        if (!fitsNumberR(record, ad.size()) || !allCounts(ad))
            return {};
        const int32_t n = depthOf(ad);
        NumberList<double> p;
        for (size_t i = 0; i < nAlt; ++i) {
            const int32_t k = ad[i + 1];
            // POPAF 3 gives a frequency of 0.001.
            const double f = std::pow(10.0, -popaf[i]);
            const double s = model_.get()->log_likelihood(k, n);
            // A single contaminating person who is heterozygous adds the allele at half the
            // contamination fraction, and a homozygous one at the full fraction. With
            // contamination 0.02 and f = 0.1, the heterozygous term has weight 0.18 at rate 0.01
            // and the homozygous one 0.01 at rate 0.02.
            const double het = std::pow(10.0, log10BinomialProbability(n, k, log10HalfContamination_));
            const double hom = std::pow(10.0, log10BinomialProbability(n, k, log10Contamination_));
            // The other explanation is a pool of many contributors, where the allele's reads
            // arrive at contamination times population frequency: 0.02 times 0.1 gives 0.002. In
            // log10 that product is the subtraction of POPAF.
            const double r = log10BinomialProbability(n, k, log10Contamination_ - popaf[i]) / kLog10E;
            const double u = std::log(2 * f * (1 - f) * het + f * f * hom);
            // The somatic likelihood is set against the better of the two contamination
            // explanations. When both have zero likelihood, l is +inf, and posteriorError turns
            // that into 0.
            const double l = s - std::max(r, u);
            p.push_back(posteriorError(l, model_.get()->log_prior(lengthDiff(record, i))));
        }
        return finiteOrNothing(std::move(p));
    }
    void addHeader(VCFHeader& h) const override { addFilterLine(h, id_, "\"contamination\""); }
    int errorType() const override { return kNonSomatic; }

private:
    std::string tumor_;
    double contamination_ = 0;
    double log10Contamination_ = -kInf;
    double log10HalfContamination_ = -kInf;
    ClusteringRef model_;
};

// Decides for the whole site from the ALT with the highest TLOD and gives each ALT that same
// probability. It weighs a heterozygous and a homozygous germline genotype against a somatic
// change on a germline reference background, using the population frequency, the normal's evidence
// and the local minor allele fraction.
class GermlineTNFilter : public SiteTNFilter {
public:
    GermlineTNFilter(const Options& o, const TNFilterContext& ctx, const std::string& id)
        : SiteTNFilter(id), tumor_(ctx.tumorSample), model_(ctx.clustering)
    {
        auto path = o.find("tumor_segments");
        if (path != o.end())
            segments_ = readSegmentationTable(path->second, tumor_);
    }
    TNFilter* clone() const override { return new GermlineTNFilter(*this); }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        if (!model_.get())
            return {};
        const size_t nAlt = altCount(record);
        const NumberList<double> tlod = infoDoubles(record, InfoKey::TLOD);
        if (tlod.empty() || !fitsNumberA(record, tlod.size()) || !allPresent(tlod))
            return {};
        // The index j picks the ALT that stands for the site, and POPAF, NLOD, AD and AF below are
        // all read for this same allele.
        const size_t j = firstMaximum(tlod);
        const NumberList<double> popaf = infoDoubles(record, InfoKey::POPAF);
        if (popaf.empty() || !fitsNumberA(record, popaf.size()) || !allPresent(popaf))
            return {};
        const double K = std::pow(10.0, -popaf[j]);
        // The two frequency limits keep the logs of K and 1 - K below finite. An allele
        // practically absent from the population gives no opinion, and one that practically
        // everyone carries is germline with probability 1, whatever the read counts say.
        if (K < 1e-10)
            return {};
        if (K > 0.9999999999)
            return NumberList<double>(nAlt, 1.0);
        const NumberList<double> nlod = infoDoubles(record, InfoKey::NLOD);
        if (!nlod.empty() && (!fitsNumberA(record, nlod.size()) || !allPresent(nlod)))
            return {};
        // A missing NLOD counts as 0, so the normal then adds nothing either way. N is subtracted
        // from both germline weights: an NLOD of 2 makes them 100 times smaller.
        const double N = nlod.empty() ? 0.0 : nlod[j] / kLog10E;
        const NumberList<int32_t> ad = formatInts(record, tumor_, FormatKey::AD);
        if (ad.empty() || !fitsNumberR(record, ad.size()) || !allCounts(ad))
            return {};
        const int32_t depth = depthOf(ad);
        if (depth == 0)
            return {};
        const int32_t k = ad[j + 1];
        const NumberList<double> af = formatDoubles(record, tumor_, FormatKey::AF);
        if (af.empty() || !fitsNumberA(record, af.size()) || !allPresent(af))
            return {};
        const double m = minorAlleleFraction(record);
        // A heterozygous allele may lie on the minor or on the major copy, so the reads are tried
        // at fraction m and at 1 - m. Subtracting log 2 averages the two. With the default m = 0.5
        // they are equal and H is just one binomial term.
        const double hetTerms[2] = {log10BinomialProbability(depth, k, std::log10(m)),
                                    log10BinomialProbability(depth, k, std::log10(1 - m))};
        const double H = log10SumLog10(hetTerms, hetTerms + 2) / kLog10E - std::log(2.0);
        const double d = H - model_.get()->log_likelihood(k, depth);
        const double pi = model_.get()->log_prior(lengthDiff(record, j));
        // The prior pi is the log of the somatic prior for this length change, and X is the log of
        // its complement.
        const double X = std::log(1 - std::exp(pi));
        // The homozygous genotype is considered only when the allele fraction reaches 0.9. Below
        // that, -inf removes its term from the sum.
        const double h = af[j] < kHomAltFraction ? -kInf : 0.0;
        // Genotype frequencies follow from K as 2K(1 - K) for heterozygous and K squared for
        // homozygous. For K = 0.001 these are 0.001998 and 0.000001, while the somatic weight
        // below uses (1 - K) squared, 0.998, since neither germline copy then carries the allele.
        const double germ[2] = {(X + d + std::log(2 * K * (1 - K)) - N) * kLog10E,
                                (X + h + 2 * std::log(K) - N) * kLog10E};
        // Entry 0 is germline and entry 1 somatic. The return below reads entry 0, so the order
        // matters.
        std::vector<double> weights = {log10SumLog10(germ, germ + 2), (pi + 2 * std::log(1 - K)) * kLog10E};
        normalizeLog10(weights, false, false);
        return finiteOrNothing(NumberList<double>(nAlt, weights[0]));
    }
    void annotate(VariantContext& out, const std::vector<double>& p, double) const override
    {
        auto has = [&](const char* key) {
            auto it = out.INFO.find(key);
            return it != out.INFO.end() && !it->second.empty();
        };
        // GERMQ is written only for a record that has both TLOD and POPAF. If predict gave no
        // opinion, the quality is derived from probability 0.
        if (has("TLOD") && has("POPAF"))
            out.setInfoF("GERMQ", "%d", phredAnnotation(p.empty() ? 0.0 : p[0]));
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Evidence indicates this site is germline, not somatic\"");
        h.addInfo("GERMQ", "1", "Integer", "\"Phred-scaled quality that alt alleles are not germline variants\"");
    }
    int errorType() const override { return kNonSomatic; }

private:
    static constexpr double kHomAltFraction = 0.9;
    static constexpr double kDefaultMinorFraction = 0.5;

    // The first segment of the record's contig that overlaps it.
    double minorAlleleFraction(const VariantGetter& record) const
    {
        const uint32_t start = (uint32_t)record.vc->POS, end = (uint32_t)record.vc->end;
        // Segments have a 1-based inclusive start while the record is 0-based and half-open. A
        // segment 101 to 200 overlaps a record with POS 100 and end 101, but not one with POS 99
        // and end 100, nor one with POS 200. The scan stops at the first hit, so table order
        // decides between overlapping segments.
        for (const SegmentTableRow& s : segments_)
            if (s.contig == record.vc->CHROM && s.start - 1 < end && start < s.end)
                return s.minorAlleleFraction;
        return kDefaultMinorFraction;
    }

    std::string tumor_;
    ClusteringRef model_;
    std::vector<SegmentTableRow> segments_;
};

// Binomial tails return NaN instead of throwing on domain or overflow errors.
using QuietPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

// Finds artifacts that also appear in the matched normal. The site is judged by the ALT with the
// highest TLOD, and the result is 0, 1 or a posterior from NALOD. With no normal sample it gives
// no opinion.
class NormalTNFilter : public SiteTNFilter {
public:
    NormalTNFilter(const Options& o, const TNFilterContext& ctx, const std::string& id)
        : SiteTNFilter(id), tumor_(ctx.tumorSample), normal_(ctx.normalSample),
          pValue_(tnFilterDoubleOption(o, "normal_p_value", 0.001)), model_(ctx.clustering)
    {
    }
    TNFilter* clone() const override { return new NormalTNFilter(*this); }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        if (normal_.empty() || !model_.get())
            return {};
        const size_t nAlt = altCount(record);
        const NumberList<double> tlod = infoDoubles(record, InfoKey::TLOD);
        const NumberList<double> nalod = infoDoubles(record, InfoKey::NALOD);
        if (tlod.empty() || nalod.empty() || !fitsNumberA(record, tlod.size()) ||
            !fitsNumberA(record, nalod.size()) || !allPresent(tlod) || !allPresent(nalod))
            return {};
        const size_t j = firstMaximum(tlod);
        const NumberList<int32_t> tad = formatInts(record, tumor_, FormatKey::AD);
        const NumberList<int32_t> nad = formatInts(record, normal_, FormatKey::AD);
        if (!fitsNumberR(record, tad.size()) || !fitsNumberR(record, nad.size()) || !allCounts(tad) ||
            !allCounts(nad))
            return {};
        const int32_t tAlt = tad[j + 1], tDepth = depthOf(tad);
        const int32_t nAltReads = nad[j + 1], nDepth = depthOf(nad);
        // The allele is cleared when its fraction in the normal is under a tenth of that in the
        // tumor. Tumor 20 of 50 sets the limit at 0.04, so normal 1 of 50 (0.02) gives 0, while 3
        // of 50 (0.06) goes on. With 0 of 0 reads the quotient is NaN, the comparison is false and
        // the evaluation also goes on.
        if (kNormalFractionRatio * ((double)tAlt / tDepth) > (double)nAltReads / nDepth)
            return NumberList<double>(nAlt, 0.0);
        const double a = posterior_error_probability(nalod[j] / kLog10E, model_.get()->log_non_artifact_prior);
        const NumberList<int32_t> mbq = infoInts(record, InfoKey::MBQ);
        // The first MBQ entry sets the sequencing error rate, with quality 30, an error of 0.001,
        // when it is missing. The clamp keeps the lookup inside the table for odd qualities.
        const int32_t b = mbq.empty() || mbq[0] == kMissingInt ? kDefaultBaseQuality : mbq[0];
        const double e = qualToErrorProb[std::clamp(b, 0, kPhredTableSize - 1)];
        double v = 1;
        // The tail is the chance of at least nAltReads errors, and the complement at nAltReads - 1
        // makes the count itself included. With no alt reads that argument would be -1, so v stays
        // 1.
        if (nAltReads > 0) {
            const boost::math::binomial_distribution<double, QuietPolicy> x(nDepth, e);
            v = boost::math::cdf(boost::math::complement(x, nAltReads - 1));
        }
        // Too many alt reads in the normal to be sequencing error settle the matter as 1. At error
        // 0.001, 3 of 50 reads have a tail near 0.00002 and give 1, while 1 of 50 has about 0.049
        // and falls back to the NALOD posterior. A NaN tail compares false and falls back too.
        return finiteOrNothing(NumberList<double>(nAlt, v < pValue_ ? 1.0 : a));
    }
    void addHeader(VCFHeader& h) const override { addFilterLine(h, id_, "\"artifact_in_normal\""); }
    int errorType() const override { return kArtifact; }

private:
    static constexpr double kNormalFractionRatio = 0.1;
    static constexpr int32_t kDefaultBaseQuality = 30;
    std::string tumor_;
    std::string normal_;
    double pValue_;
    ClusteringRef model_;
};

// An option table ends with a row whose name is null. TNFilterAlgo walks the rows until it meets
// that, so the closing row must stay last.
const OptionSpec kNoOptions[] = {
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kContaminationOptions[] = {
    {"contamination", 1, 0, "Path to the contamination table from ContaminationModel", OptionArg::kInputFile},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kGermlineOptions[] = {
    {"tumor_segments", 1, 0, "Tumor segmentation table from ContaminationModel", OptionArg::kInputFile},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kNormalOptions[] = {
    {"normal_p_value", 1, 0, "P-value threshold for normal artifact (default: 0.001)", OptionArg::kReal, 0, 1},
    {nullptr, 0, 0, nullptr},
};

// The id given here must match an entry of kAllFilterIds for the filter to be on by default. It is
// also the name the enable and disable options accept.
TemplateTNFilterBuilder<TumorEvidenceTNFilter> weakEvidenceBuilder("weak_evidence", "Tumor Evidence Filter",
                                                                   kNoOptions);
TemplateTNFilterBuilder<ContaminationTNFilter> contaminationBuilder("contamination", "Contamination Filter",
                                                                    kContaminationOptions);
TemplateTNFilterBuilder<GermlineTNFilter> germlineBuilder("germline", "Germline Risk Artifact Filter",
                                                          kGermlineOptions);
TemplateTNFilterBuilder<NormalTNFilter> normalArtifactBuilder("normal_artifact", "Normal Artifact Filter",
                                                              kNormalOptions);

} // namespace
