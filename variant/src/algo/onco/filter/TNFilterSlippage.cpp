// The polymerase slippage filter: candidates that add or remove one unit of
// a short tandem repeat, weighed between the somatic allele-fraction model
// and an allele fraction below the slippage rate.
#include <cmath>
#include <cstdlib>

#include <boost/math/special_functions/beta.hpp>

#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "base/TextUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// The incomplete beta returns instead of throwing; a result that is not
// finite gives no opinion.
using QuietPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

// Judges the site by the first ALT alone and gives each ALT the same probability. A result of 0
// means the change does not look like slippage, while an empty one means that the record lacks
// usable repeat annotations or counts.
class PolymeraseSlippageTNFilter : public SiteTNFilter {
public:
    PolymeraseSlippageTNFilter(const std::map<std::string, std::string>& o, const TNFilterContext& ctx,
                               const std::string& id)
        : SiteTNFilter(id), tumor_(ctx.tumorSample),
          minLength_(tnFilterIntOption(o, "min_slippage_length", 8)),
          rate_(tnFilterDoubleOption(o, "slippage_rate", 0.1)), model_(ctx.clustering)
    {
    }
    TNFilter* clone() const override { return new PolymeraseSlippageTNFilter(*this); }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const size_t n = altCount(record);
        const NumberList<int32_t> rpa = infoInts(record, InfoKey::RPA);
        const std::vector<std::string>* ru = infoEntry(record, InfoKey::RU);
        const std::string unit = ru ? joinWithChar(*ru, ',') : "";
        // RPA holds the repeat counts and RU the repeated unit. Without both, or with a unit of
        // ".", there is nothing to judge.
        if (!model_.get() || rpa.empty() || unit.empty() || unit == ".")
            return {};
        for (int32_t v : rpa)
            if (v == kMissingInt)
                return {};
        // Slippage is considered only when the REF repeat spans at least minLength_ bases and the
        // first ALT differs by exactly one unit. With the default 8, unit CA with counts 5 and 4
        // spans 10 bases and goes on, while counts 3 and 2 span 6 and give 0. The 64-bit
        // arithmetic keeps the product and the difference from overflowing.
        if (rpa.size() < 2 || (int64_t)unit.size() * rpa[0] < minLength_ || std::llabs((int64_t)rpa[0] - rpa[1]) != 1)
            return NumberList<double>(n, 0.0);
        const NumberList<int32_t> ad = formatInts(record, tumor_, FormatKey::AD);
        if (!fitsNumberR(record, ad.size()) || !allCounts(ad))
            return {};
        const int32_t depth = depthOf(ad);
        // The somatic side counts all reads that are not REF as alt reads, whereas the slippage
        // side below uses the first ALT only.
        const double L = model_.get()->log_likelihood(depth - ad[0], depth);
        // With a flat prior on the allele fraction, this is the probability that the fraction lies
        // below rate_, given the REF and first ALT counts. At the default rate 0.1, no reads at
        // all give 0.1, and 9 REF with 1 ALT give about 0.30.
        const double V = boost::math::ibeta((double)ad[1] + 1, (double)ad[0] + 1, rate_, QuietPolicy());
        if (!std::isfinite(V))
            return {};
        double p = 0;
        // V = 0 means slippage cannot explain the reads. Its log would be -inf, so p keeps its 0.
        if (V != 0) {
            const int32_t diff = record.vc->ALT[0].length - (int32_t)decodeAllele(record.vc->REF).size();
            p = posterior_error_probability(L - std::log(V), model_.get()->log_prior(diff));
        }
        if (!std::isfinite(p))
            return {};
        return NumberList<double>(n, p);
    }
    void annotate(VariantContext& out, const std::vector<double>& p, double) const override
    {
        // STRQ goes only on records that carry RPA. With no prediction it is derived from
        // probability 0.
        auto it = out.INFO.find("RPA");
        if (it == out.INFO.end() || it->second.empty())
            return;
        out.setInfoF("STRQ", "%d", phredAnnotation(p.empty() ? 0.0 : p[0]));
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Site is probably a polymerase slippage error in a short tandem repeat\"");
        h.addInfo("STRQ", "1", "Integer",
                  "\"Phred-scaled quality that alt alleles in STRs are not polymerase slippage errors\"");
    }
    int errorType() const override { return kArtifact; }

private:
    std::string tumor_;
    int32_t minLength_;
    double rate_;
    ClusteringRef model_;
};

const OptionSpec kSlippageOptions[] = {
    {"min_slippage_length", 1, 0, "Minimum length in STR likely to have polymerase \nslippage (Default: 8)",
     OptionArg::kInteger, 0, INT32_MAX},
    {"slippage_rate", 1, 0, "Slippage rate in likely area (Default: 0.1)", OptionArg::kReal, 0, 1},
    {nullptr, 0, 0, nullptr},
};

TemplateTNFilterBuilder<PolymeraseSlippageTNFilter> slippageBuilder("slippage", "Polymerase Slippage Filter",
                                                                    kSlippageOptions);

} // namespace
