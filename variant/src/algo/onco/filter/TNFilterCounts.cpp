// The count and fraction filters: counts and fractions the caller wrote into
// the record against a bound, a hard 0 or 1 per ALT allele. A list that does
// not fit the record, a missing item or a negative count gives no opinion.
#include <cmath>

#include "algo/onco/filter/TNFilter.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

using Options = std::map<std::string, std::string>;

// Fails an ALT allele whose fraction in the tumor sample is below min_tumor_af. The comparison is
// strict, so with 0.05 the fractions 0.04 and 0.05 give 1.0 and 0.0. With the default of 0 a
// fraction between 0 and 1 never fails, yet the filter still answers with zeros instead of giving
// no opinion.
class AlleleFractionTNFilter : public PerAlleleTNFilter {
public:
    // The option key must match the name in kAlleleFractionOptions, and the fallback 0 repeats the
    // default stated in its help text, so change them together. The same pairing holds for the
    // filters below that take options.
    AlleleFractionTNFilter(const Options& o, const TNFilterContext& ctx, const std::string& id)
        : PerAlleleTNFilter(id), tumor_(ctx.tumorSample), minAf_(tnFilterDoubleOption(o, "min_tumor_af", 0))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<double> af = formatDoubles(record, tumor_, FormatKey::AF);
        // VCF's Number=A means one value per ALT, so this check keeps item i of the result tied to
        // ALT i. One missing item silences the filter for the whole record, not just for its own
        // allele.
        if (af.empty() || !fitsNumberA(record, af.size()) || !allPresent(af))
            return {};
        NumberList<double> p;
        for (double f : af)
            p.push_back(f < minAf_ ? 1.0 : 0.0);
        return p;
    }
    void addHeader(VCFHeader& h) const override
    {
        // The inner quotes are part of the text, because a VCF FILTER line carries its Description
        // in double quotes.
        addFilterLine(h, id_, "\"Allele fraction is below specified threshold\"");
    }
    int errorType() const override { return kArtifact; }
    // Uses the implicit copy constructor, so any member added later must copy correctly. The
    // caller owns the returned object.
    TNFilter* clone() const override { return new AlleleFractionTNFilter(*this); }

private:
    std::string tumor_;
    double minAf_;
};

// Fails an ALT allele supported by fewer unique reads than unique_alt_reads. With a minimum of 3,
// counts of 2 and 3 give 1.0 and 0.0.
class DuplicateReadTNFilter : public PerAlleleTNFilter {
public:
    DuplicateReadTNFilter(const Options& o, const TNFilterContext&, const std::string& id)
        : PerAlleleTNFilter(id), minUnique_(tnFilterIntOption(o, "unique_alt_reads", 0))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<int32_t> counts = infoInts(record, InfoKey::AS_UNIQ_ALT_READ_COUNT);
        // The counts are checked before the comparison because a negative item is below every
        // allowed minimum and would fail its allele.
        if (counts.empty() || !fitsNumberA(record, counts.size()) || !allCounts(counts))
            return {};
        NumberList<double> p;
        for (int32_t c : counts)
            p.push_back(c < minUnique_ ? 1.0 : 0.0);
        return p;
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"evidence for alt allele is overrepresented by apparent duplicates\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new DuplicateReadTNFilter(*this); }

private:
    int32_t minUnique_;
};

// An allele fails when one of its strand counts is below the option's value.
class StrictStrandBiasTNFilter : public PerAlleleTNFilter {
public:
    StrictStrandBiasTNFilter(const Options& o, const TNFilterContext&, const std::string& id)
        : PerAlleleTNFilter(id), minPerStrand_(tnFilterIntOption(o, "min_alt_reads_per_strand", 0))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        // A minimum of 0 turns the filter off: no valid count can be below it, and leaving here
        // also skips building the strand table.
        if (minPerStrand_ == 0)
            return {};
        const std::vector<std::vector<int32_t>> table = strandCounts(record);
        if (table.empty())
            return {};
        NumberList<double> p;
        bool scored = false;
        // Row 0 belongs to the reference, so ALT i is in row i + 1. With a minimum of 2, strand
        // counts of 6 and 1 give 1.0, while 2 and 2 give 0.0.
        for (size_t i = 0; i + 1 < table.size(); ++i) {
            // A symbolic allele is not judged by its counts, but it still needs an item so that
            // the alleles after it keep their index.
            if (isSymbolicAlt(record, i)) {
                p.push_back(0.0);
                continue;
            }
            scored = true;
            // Only the first two counts of the row are read, one per strand, and they are read
            // without a size check, so each row must hold at least two.
            const std::vector<int32_t>& g = table[i + 1];
            p.push_back(g[0] < minPerStrand_ || g[1] < minPerStrand_ ? 1.0 : 0.0);
        }
        // When every ALT is symbolic nothing was judged, and the result is no opinion instead of a
        // list of zeros.
        return scored ? p : NumberList<double>();
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Evidence for alt allele is not represented in both directions\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new StrictStrandBiasTNFilter(*this); }

private:
    int32_t minPerStrand_;
};

// Fails the whole site when more than max_alt_count alleles have a tumor LOD above kTlodBound.
// With the default of 1, TLOD values 12.0, 3.5 and 1.0 give a count of 2, so all three alleles get
// 1.0, including the one that did not reach the bound itself.
class MultiAllelicFilter : public SiteTNFilter {
public:
    MultiAllelicFilter(const Options& o, const TNFilterContext&, const std::string& id)
        : SiteTNFilter(id), maxAlts_(tnFilterIntOption(o, "max_alt_count", 1))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<double> tlod = infoDoubles(record, InfoKey::TLOD);
        if (tlod.empty() || !fitsNumberA(record, tlod.size()) || !allPresent(tlod))
            return {};
        int n = 0;
        // The bound is 5 / ln 10 = 5 / 2.302585, about 2.1715, so TLOD is compared in log10 units.
        // A value equal to the bound is not counted.
        for (double t : tlod)
            n += t > kTlodBound;
        return NumberList<double>(tlod.size(), maxAlts_ < n ? 1.0 : 0.0);
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Site filtered because too many alt alleles pass tumor LOD\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new MultiAllelicFilter(*this); }

private:
    // Natural-log odds of 5 in log10 units.
    static constexpr double kTlodBound = 2.171472409516259;
    int32_t maxAlts_;
};

// Compares the record's event count with max_event_count and gives every ALT the same answer. With
// the default of 2, a count of 3 fails the site and a count of 2 passes.
class ClusteredEventsTNFilter : public SiteTNFilter {
public:
    ClusteredEventsTNFilter(const Options& o, const TNFilterContext&, const std::string& id)
        : SiteTNFilter(id), maxEvents_(tnFilterIntOption(o, "max_event_count", 2))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const NumberList<int32_t> ecnt = infoInts(record, InfoKey::ECNT);
        // Only the first ECNT item is used, since the count describes the site and not an allele.
        // That is why the result is sized by altCount and not by the length of this list.
        if (ecnt.empty() || ecnt[0] == kMissingInt)
            return {};
        return NumberList<double>(altCount(record), ecnt[0] > maxEvents_ ? 1.0 : 0.0);
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Clustered events observed in the tumor\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new ClusteredEventsTNFilter(*this); }

private:
    int32_t maxEvents_;
};

// The denominator is the tumor's alternate depth, with or without a normal.
class NRatioTNFilter : public SiteTNFilter {
public:
    NRatioTNFilter(const Options& o, const TNFilterContext& ctx, const std::string& id)
        : SiteTNFilter(id), tumor_(ctx.tumorSample), normal_(ctx.normalSample),
          maxRatio_(tnFilterDoubleOption(o, "max_n_ratio", 1))
    {
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        // A limit of 1 or more switches the filter off, and 1 is the default, so it acts only when
        // the user sets a lower ratio.
        if (maxRatio_ >= 1)
            return {};
        const NumberList<int32_t> n = infoInts(record, InfoKey::NCount);
        // A count of zero gives no opinion, so the comparison below never sees a ratio of 0, which
        // would fail under a limit of 0.
        if (n.empty() || n[0] == kMissingInt || n[0] == 0)
            return {};
        const NumberList<int32_t> ad = formatInts(record, tumor_, FormatKey::AD);
        // AD is a Number=R list: reference first, then one depth per ALT. A missing or negative
        // item would distort the sum, so it ends the evaluation here.
        if (ad.empty() || !fitsNumberR(record, ad.size()) || !allCounts(ad))
            return {};
        // Total depth less the reference depth, computed in 64 bits. Depths 30, 3 and 1 give 4.
        const int64_t alt = (int64_t)depthOf(ad) - ad[0];
        // Without alternate reads the ratio has no value, and this return keeps the division below
        // from dividing by zero.
        if (alt == 0)
            return {};
        // Reaching the limit already fails, unlike the strict comparisons in the other filters
        // here. With a limit of 0.5, 2 N bases over 4 alternate reads give 0.5 and so 1.0 for
        // every ALT.
        return NumberList<double>(altCount(record), maxRatio_ <= (double)n[0] / (double)alt ? 1.0 : 0.0);
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Ratio of N to alt exceeds specified ratio\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new NRatioTNFilter(*this); }

private:
    std::string tumor_;
    std::string normal_;
    double maxRatio_;
};

// The presence of the PON entry alone decides; its value is not read. A record without it gets no
// opinion, not zeros, so this filter never returns 0.0.
class PanelofNormalTNFilter : public SiteTNFilter {
public:
    PanelofNormalTNFilter(const Options&, const TNFilterContext&, const std::string& id) : SiteTNFilter(id) {}
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        if (!infoEntry(record, InfoKey::PON))
            return {};
        return NumberList<double>(altCount(record), 1.0);
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Blacklisted site in panel of normals\"");
    }
    int errorType() const override { return kArtifact; }
    TNFilter* clone() const override { return new PanelofNormalTNFilter(*this); }
};

// The bounds 0 and 1 match the range of a fraction. The row with the null name closes the table,
// so new options go above it.
const OptionSpec kAlleleFractionOptions[] = {
    {"min_tumor_af", 1, 0, "Minimum tumor allele fraction (default: 0)", OptionArg::kReal, 0, 1},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kDuplicateOptions[] = {
    {"unique_alt_reads", 1, 0, "Minimum number of unique alt reads (default: 0)", OptionArg::kInteger, 0, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kStrictStrandOptions[] = {
    {"min_alt_reads_per_strand", 1, 0, "Minimum number of ALT reads on each strand (default: 0)",
     OptionArg::kInteger, 0, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};
// The lower bound is 1, so a site with a single ALT can never fail the multiallelic filter.
const OptionSpec kMultiAllelicOptions[] = {
    {"max_alt_count", 1, 0, "Maximum number of ALT alleles at a given site (default: 1)",
     OptionArg::kInteger, 1, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kClusteredOptions[] = {
    {"max_event_count", 1, 0, "Maximum number of events in active region (default: 2)",
     OptionArg::kInteger, 1, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kNRatioOptions[] = {
    {"max_n_ratio", 1, 0, "Maximum ratio of N-bases to Alt (default: 1)", OptionArg::kReal, 0, 1},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kNoOptions[] = {
    {nullptr, 0, 0, nullptr},
};

// The filter classes sit in an unnamed namespace and cannot be named from other source files, so
// each one needs a builder object here to be usable. The option table passed to it must hold the
// keys that the filter's constructor looks up.
TemplateTNFilterBuilder<AlleleFractionTNFilter> lowAfBuilder("low_allele_frac", "Low Allele Fraction Filter",
                                                             kAlleleFractionOptions);
TemplateTNFilterBuilder<DuplicateReadTNFilter> duplicateBuilder("duplicate", "Duplicate Read Filter",
                                                                kDuplicateOptions);
TemplateTNFilterBuilder<StrictStrandBiasTNFilter> strictStrandBuilder("strict_strand", "Hard Strand Bias Filter",
                                                                      kStrictStrandOptions);
TemplateTNFilterBuilder<MultiAllelicFilter> multiAllelicBuilder("multiallelic", "Multi-Allelic Filter",
                                                                kMultiAllelicOptions);
TemplateTNFilterBuilder<ClusteredEventsTNFilter> clusteredBuilder("clustered_events", "Clustered Events Filter",
                                                                  kClusteredOptions);
TemplateTNFilterBuilder<NRatioTNFilter> nRatioBuilder("n_ratio", "N-base Ratio Filter", kNRatioOptions);
TemplateTNFilterBuilder<PanelofNormalTNFilter> ponBuilder("panel_of_normals", "Panel of Normal Filter", kNoOptions);

} // namespace
