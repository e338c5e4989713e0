// The orientation bias filter: the probability that a candidate SNV's
// alternate reads come from a read-orientation artifact, from the priors the
// OrientationBias stage learned for its reference context.
#include <climits>
#include <memory>

#include "algo/onco/filter/OrientationModel.h"
#include "algo/onco/filter/TNFilter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// Without the orientation_priors option model_ stays null: predict then returns an empty list,
// annotate writes nothing and readsReference is false. With it, a scored record gets one
// probability, worked out for its highest-TLOD ALT and repeated for every ALT.
class ReadOrientationTNFilter : public SiteTNFilter {
public:
    ReadOrientationTNFilter(const std::map<std::string, std::string>& o, const TNFilterContext& ctx,
                            const std::string& id)
        : SiteTNFilter(id), tumor_(ctx.tumorSample)
    {
        auto it = o.find("orientation_priors");
        if (it == o.end())
            return;
        // The model is filled through a non-const pointer, table first and likelihoods second, and
        // is reachable only as const once stored in model_.
        auto model = std::make_shared<OrientationModel>();
        readPriorTable(*model, it->second, tumor_);
        model->buildLikelihoods();
        model_ = model;
    }
    // Clones share the loaded model: it never changes after loading.
    TNFilter* clone() const override { return new ReadOrientationTNFilter(*this); }
    bool readsReference() const override { return model_ != nullptr; }

    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>& refBases,
                               Locus refStart) const override
    {
        if (!model_)
            return {};
        const VariantContext& vc = *record.vc;
        const size_t n = vc.ALT.size();
        if (n == 0 || vc.ALT[0].length == 0)
            return {};
        // One symbolic ALT, or one whose length differs from REF, leaves the whole record
        // unscored. What remains are pure substitutions, so base i of an ALT always faces the
        // reference base at POS + i.
        for (size_t i = 0; i < n; ++i)
            if (isSymbolicAlt(record, i) || vc.ALT[i].length != vc.REF.length)
                return {};
        if (n == 1 && decodeAllele(vc.ALT[0]) == decodeAllele(vc.REF))
            return {};
        const NumberList<double> tlod = infoDoubles(record, InfoKey::TLOD);
        if (tlod.empty())
            return {};
        const NumberList<int32_t> f1r2 = formatInts(record, tumor_, FormatKey::F1R2);
        const NumberList<int32_t> f2r1 = formatInts(record, tumor_, FormatKey::F2R1);
        if (f1r2.empty() || f2r1.empty())
            return {};
        // m is the ALT with the highest TLOD, and a tie keeps the earlier one. Its counts sit at m
        // + 1, because entry 0 belongs to the reference.
        size_t m = 0;
        for (size_t i = 1; i < tlod.size() && i < n; ++i)
            if (tlod[i] > tlod[m])
                m = i;
        // Counts lists shorter than the chosen ALT's place leave the record unscored.
        if (f1r2.size() < m + 2 || f2r1.size() < m + 2)
            return {};
        for (int32_t v : {f1r2[0], f2r1[0], f1r2[m + 1], f2r1[m + 1]})
            if (v == kMissingInt || v < 0)
                return {};
        // Sums are 64-bit because two int32 counts can overflow; the depth check then makes both
        // casts to int32_t below lossless. Reads of other ALTs are left out: F1R2 20,3,5 and F2R1
        // 18,1,0 with m = 1 give altDepth 5 and depth 43.
        const int64_t altDepth = (int64_t)f1r2[m + 1] + f2r1[m + 1];
        const int64_t depth = (int64_t)f1r2[0] + f2r1[0] + altDepth;
        if (depth > INT32_MAX)
            return {};
        const Allele& alt = vc.ALT[m];
        double best = 0;
        // Both comparisons below are strict so that a neighbour exists on each side. With refStart
        // 100 and 5 bases, windowEnd is 104 and p may be 101 to 103, so at - 1 and at + 1 stay
        // within 0 to 4.
        const int64_t windowEnd = (int64_t)refStart + (int64_t)refBases.size() - 1;
        for (int32_t i = 0; i < alt.length; ++i) {
            const int64_t p = (int64_t)vc.POS + i;
            if (!((int64_t)refStart < p && p < windowEnd))
                continue;
            const size_t at = (size_t)(p - (int64_t)refStart);
            const std::string context{(char)refBases[at - 1], (char)refBases[at], (char)refBases[at + 1]};
            if (context.find('N') != std::string::npos)
                continue;
            // A context without priors gives up the whole record, while an N or a window edge
            // above skips just that base.
            if (!model_->log_priors.count(context))
                return {};
            const char b = (char)alt.bases[i];
            // Every base of a longer substitution uses the same read counts; only the context and
            // the alternate base change.
            const std::vector<double> post =
                sitePosterior(*model_, context, b, (int32_t)altDepth, f1r2[m + 1], (int32_t)depth, true);
            const int s1 = f1r2State(b), s2 = f2r1State(b);
            if (s1 < kOrientationStates && s2 < kOrientationStates)
                best = std::max(best, std::max(post[(size_t)s1], post[(size_t)s2]));
        }
        // The result is the worst base's artifact probability. It is 0, not an empty list, when
        // every base was skipped.
        return NumberList<double>(n, best);
    }

    void annotate(VariantContext& out, const std::vector<double>& p, double) const override
    {
        // The output pass also hands over the records this filter left
        // unscored (an empty list): they get no ROQ.
        if (!model_ || p.empty())
            return;
        // predict gives all ALTs the same value, so the first one stands for the record.
        out.setInfoF("ROQ", "%d", phredAnnotation(p[0]));
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Orientation bias detected by the orientation bias mixture model\"");
        h.addInfo("ROQ", "1", "Float",
                  "\"Phred-scaled qualities that alt allele are not due to read orientation artifact\"");
    }
    int errorType() const override { return kArtifact; }

private:
    std::string tumor_;
    std::shared_ptr<const OrientationModel> model_;
};

const OptionSpec kOrientationOptions[] = {
    {"orientation_priors", 1, 0, "Orientation bias prior table from OrientationBias", OptionArg::kInputFile},
    {nullptr, 0, 0, nullptr},
};

TemplateTNFilterBuilder<ReadOrientationTNFilter> orientationBuilder("orientation", "Orientation Bias Filter",
                                                                    kOrientationOptions);

} // namespace
