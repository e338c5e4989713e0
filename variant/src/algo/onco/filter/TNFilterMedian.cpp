// The median-statistic filters: a per-allele median the caller wrote into
// INFO against a fixed bound, a hard 0 or 1 per ALT allele. Missing items
// (NaN) never fail; a list whose length does not fit the record gives no
// opinion.
#include <cmath>

#include "algo/onco/filter/TNFilter.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// Fails an ALT allele whose median base quality is below min_median_base_qual. With the default of
// 20, 19.5 fails and 20 passes.
class BaseQualityTNFilter : public PerAlleleTNFilter {
public:
    BaseQualityTNFilter(const std::map<std::string, std::string>& o, const TNFilterContext&, const std::string& id)
        : PerAlleleTNFilter(id), minQual_(tnFilterDoubleOption(o, "min_median_base_qual", 20))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<double> mbq = infoDoubles(record, InfoKey::MBQ);
        // VCF's Number=R puts the reference first, so a usable list has at least two items.
        if (mbq.size() < 2 || !fitsNumberR(record, mbq.size()))
            return {};
        NumberList<double> p;
        // Starts at 1 to skip the reference, which makes item l - 1 of the result belong to ALT l
        // - 1. A NaN compares false and so gives 0.0.
        for (size_t l = 1; l < mbq.size(); ++l)
            p.push_back(mbq[l] < minQual_ ? 1.0 : 0.0);
        return p;
    }
    void addHeader(VCFHeader& h) const override { addFilterLine(h, id_, "\"alt median base quality\""); }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new BaseQualityTNFilter(*this); }

private:
    double minQual_;
};

// Fails an ALT allele on low median mapping quality, but judges a long insertion by the reference
// median instead of its own.
class MappingQualityTNFilter : public PerAlleleTNFilter {
public:
    MappingQualityTNFilter(const std::map<std::string, std::string>& o, const TNFilterContext&,
                           const std::string& id)
        : PerAlleleTNFilter(id), minQual_(tnFilterDoubleOption(o, "min_median_map_qual", 30)),
          longIndel_(tnFilterIntOption(o, "long_indel_length", 5))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<double> mmq = infoDoubles(record, InfoKey::MMQ);
        if (mmq.size() < 2 || !fitsNumberR(record, mmq.size()))
            return {};
        const int64_t refLength = (int64_t)decodeAllele(record.vc->REF).size();
        NumberList<double> p;
        for (size_t l = 1; l < mmq.size(); ++l) {
            // A symbolic allele has no base sequence to measure, so it passes with 0.0 and keeps
            // its place in the list. If all ALTs are symbolic the result is all zeros, not an
            // empty list.
            if (isSymbolicAlt(record, l - 1)) {
                p.push_back(0.0);
                continue;
            }
            // The signed length change: REF A with ALT ACGTTT gives 5, while a deletion gives a
            // negative number.
            const int64_t d = (int64_t)record.vc->ALT[l - 1].length - refLength;
            // With the default of 5, that insertion takes the reference median mmq[0].
            // Substitutions and deletions keep their own median, but a setting of 0 sends
            // equal-length alleles to the reference median as well.
            const double q = d >= longIndel_ ? mmq[0] : mmq[l];
            p.push_back(q < minQual_ ? 1.0 : 0.0);
        }
        return p;
    }
    void addHeader(VCFHeader& h) const override { addFilterLine(h, id_, "\"ref - alt median mapping quality\""); }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new MappingQualityTNFilter(*this); }

private:
    double minQual_;
    int32_t longIndel_;
};

// Fails an ALT allele whose median distance from the read end is below min_median_pos. With the
// default of 1, a median of 0 or 0.5 fails and 1 passes.
class ReadPositionTNFilter : public PerAlleleTNFilter {
public:
    ReadPositionTNFilter(const std::map<std::string, std::string>& o, const TNFilterContext&,
                         const std::string& id)
        : PerAlleleTNFilter(id), minPos_(tnFilterIntOption(o, "min_median_pos", 1))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<double> mpos = infoDoubles(record, InfoKey::MPOS);
        // MPOS has one item per ALT and none for the reference, so it is checked as Number=A and
        // read from index 0, unlike the other lists in this file.
        if (mpos.empty() || !fitsNumberA(record, mpos.size()))
            return {};
        NumberList<double> p;
        // Values of -1 or less are excluded from failing, as is NaN, for which both comparisons
        // are false.
        for (double m : mpos)
            p.push_back(m < minPos_ && m > -1 ? 1.0 : 0.0);
        return p;
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"median distance of alt variants from end of reads\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new ReadPositionTNFilter(*this); }

private:
    int32_t minPos_;
};

// Compares the median fragment lengths of the reference and the first ALT, and applies the answer
// to every ALT of the site.
class FragmentLengthTNFilter : public SiteTNFilter {
public:
    FragmentLengthTNFilter(const std::map<std::string, std::string>& o, const TNFilterContext&,
                           const std::string& id)
        : SiteTNFilter(id), maxDiff_(tnFilterIntOption(o, "max_mfrl_diff", 10000))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<double> mfrl = infoDoubles(record, InfoKey::MFRL);
        if (mfrl.size() < 2 || !fitsNumberR(record, mfrl.size()))
            return {};
        // The difference counts in either direction and must exceed the limit: with 10000, medians
        // 300 and 10300 differ by exactly 10000 and pass. If either median is NaN the comparison
        // is false and the site gets 0.0.
        const double v = maxDiff_ < std::fabs(mfrl[1] - mfrl[0]) ? 1.0 : 0.0;
        return NumberList<double>(altCount(record), v);
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"abs(ref - alt) median fragment length\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new FragmentLengthTNFilter(*this); }

private:
    // Held as an integer but compared as a double, so a difference of 10000.5 already exceeds a
    // limit of 10000.
    int32_t maxDiff_;
};

const OptionSpec kBaseQualOptions[] = {
    {"min_median_base_qual", 1, 0, "Minimum median base quality (default: 20)", OptionArg::kReal, 0, 255},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kFragmentOptions[] = {
    {"max_mfrl_diff", 1, 0, "Maximum median fragment length difference (default: 10000)",
     OptionArg::kInteger, 0, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};
// Both options feed the same filter: the first sets the quality bound, the second decides which
// median is held against it.
const OptionSpec kMapQualOptions[] = {
    {"min_median_map_qual", 1, 0, "Minimum median mapping quality (default: 30)", OptionArg::kReal, 0, 255},
    {"long_indel_length", 1, 0, "Indels longer than this value will use reference \nmapping quality (default: 5)",
     OptionArg::kInteger, 0, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};
// Setting this to 0 leaves no value that can fail, since a median would have to be both below 0
// and above -1, apart from fractions in between.
const OptionSpec kPositionOptions[] = {
    {"min_median_pos", 1, 0, "Minimum median distance to the end of the read (default: 1)",
     OptionArg::kInteger, 0, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};

// As the filter classes are local to this file, these objects are what makes them available
// elsewhere. Each pairs a filter name with the option table whose keys its constructor reads.
TemplateTNFilterBuilder<BaseQualityTNFilter> baseQualBuilder("base_qual", "Median Base Quality Filter",
                                                             kBaseQualOptions);
TemplateTNFilterBuilder<FragmentLengthTNFilter> fragmentBuilder("fragment",
                                                                "Median Fragment Length Difference Filter",
                                                                kFragmentOptions);
TemplateTNFilterBuilder<MappingQualityTNFilter> mapQualBuilder("map_qual", "Median Mapping Quality Filter",
                                                               kMapQualOptions);
TemplateTNFilterBuilder<ReadPositionTNFilter> positionBuilder("position", "Median Read Position Filter",
                                                              kPositionOptions);

} // namespace
