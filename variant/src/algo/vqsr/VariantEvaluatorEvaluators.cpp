// The eight evaluators of the evaluation stage (their counters, merge and
// report row) and its four stratifiers.
#include "algo/vqsr/VariantEvaluator_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/NumberFormat.h"
#include "readdata/vcf/VcfLine.h"

namespace vareval {

namespace {

// x / y, or x itself when y is 0.
double ratio(double x, double y) { return y != 0 ? x / y : x; }
// x / y, or x / 1 when y is 0.
double orOne(double x, double y) { return y != 0 ? x / y : x; }

// Counters of fixed size with an element-wise merge.
template <class T, size_t N>
struct CountArray : Evaluation {
    // The braces zero every counter, so a new cell can be incremented or merged into at once.
    std::array<T, N> v{};
};

// Returns the cell's counters and creates them on first use. The cast is unchecked: a cell must be
// used with a single counter type throughout, which holds as long as each evaluator gets only its
// own cells. Calling this creates the cell even if nothing is added afterwards.
template <class C>
C& counters(Evaluation*& cell)
{
    if (!cell)
        cell = new C;
    return *static_cast<C*>(cell);
}

// Adds from into into, element by element. Both cells must exist and hold type C; from keeps its
// values and its owner.
template <class C>
void addArrays(Evaluation*& into, Evaluation*& from)
{
    auto& a = static_cast<C*>(into)->v;
    const auto& b = static_cast<const C*>(from)->v;
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
}

// The format carries the leading tab, as each value of a row is written behind a separator.
void put(std::string& out, const char* format, double v) { appendFormat(out, format, v); }
void putCount(std::string& out, int64_t v) { appendFormat(out, "\t%lld", (long long)v); }

// Three nested counters: a site counted as concordant is also at comp, and one at comp is also
// evaluated, so the derived columns cannot go below zero.
class CompOverlap : public Evaluator {
public:
    using Counters = CountArray<uint64_t, 3>;
    enum { kEvaluated, kAtComp, kConcordant };

    const char* name() const override { return "CompOverlap"; }
    const char* description() const override { return "The overlap between eval and comp sites"; }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        if (!pair.eval.event)
            return;
        auto& c = counters<Counters>(cell).v;
        ++c[kEvaluated];
        // A filtered comp record is treated like no record at all, and the eval site ends up among
        // the novel ones.
        if (!pair.comp.event || isFiltered(*pair.comp.event))
            return;
        ++c[kAtComp];
        if (sameAlleles(pair.eval, pair.comp))
            ++c[kConcordant];
    }
    void merge(Evaluation*& into, Evaluation*& from) const override { addArrays<Counters>(into, from); }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {{"nEvalVariants", "%d"}, {"novelSites", "%d"},
                                                       {"nVariantsAtComp", "%d"}, {"compRate", "%.2f"},
                                                       {"nConcordant", "%d"}, {"concordantRate", "%.2f"}};
        return k;
    }
    void printRow(std::string& out, const Evaluation* cell, int) const override
    {
        const auto& c = static_cast<const Counters*>(cell)->v;
        // Novel sites are not counted but derived. With 10 evaluated, 4 at comp and 3 concordant,
        // the row reads 10, 6, 4, 40.00, 3, 75.00. With none at comp the last rate is 0.00, since
        // ratio() then returns its zero numerator.
        appendFormat(out, "\t%lu\t%lu\t%lu", c[kEvaluated], c[kEvaluated] - c[kAtComp], c[kAtComp]);
        put(out, "\t%.2f", 100 * ratio((double)c[kAtComp], (double)c[kEvaluated]));
        appendFormat(out, "\t%lu", c[kConcordant]);
        put(out, "\t%.2f", 100 * ratio((double)c[kConcordant], (double)c[kAtComp]));
    }
};

// Counts each eval site once by its type and adds up the genotype classes of its samples. Ratios
// are formed only when the row is printed, so cells of different shards can be merged by plain
// addition.
class CountVariants : public Evaluator {
public:
    using Counters = CountArray<uint64_t, 16>;
    enum {
        kCalled, kRef, kVariant, kSnps, kMnps, kInsertion, kDeletion, kSymbolics, kMixed, kComplex,
        kNoCalls, kHets, kHomRefs, kHomVars, kSingletons, kHomDerived
    };

    // Keeps the address and not the number, because the count of processed loci is still growing
    // when the evaluator is built. The counter must outlive the evaluator.
    explicit CountVariants(const uint64_t* loci) : loci_(loci) {}
    const char* name() const override { return "CountVariants"; }
    const char* description() const override { return "Counts different classes of variants in the sample"; }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        const Site& s = pair.eval;
        if (!s.event)
            return;
        auto& c = counters<Counters>(cell).v;
        const Genotypes& g = *s.genotypes;
        // The genotype tallies are taken before the site is classed, so reference and symbolic
        // sites contribute to them too.
        c[kNoCalls] += (uint64_t)g.byClass[kNoCall];
        c[kHomRefs] += (uint64_t)g.byClass[kHomRef];
        c[kHomVars] += (uint64_t)g.byClass[kHomVar];
        c[kHets] += (uint64_t)g.byClass[kHet];
        ++c[kCalled];
        switch (s.type) {
        case 0:
            ++c[kRef];
            break;
        case kSnp:
        case kMnp:
            ++c[kVariant];
            // SNP and MNP sites share this branch, and with it the singleton test; indels,
            // symbolic and mixed sites are not tested for singletons.
            ++c[s.type == kSnp ? kSnps : kMnps];
            if (g.altCopies() == 1)
                ++c[kSingletons];
            break;
        case kIndel:
            ++c[kVariant];
            // REF A with ALT ATG is an insertion, ATG with A a deletion, and ATG with AT complex,
            // as neither is a single base. Several ALTs or a different first base also make it
            // complex. The length tests come first because they guard the reads of ref[0] and
            // alt[0].
            if (s.refLength > 0 && s.altLength > 0 && s.ref[0] == s.alt[0] && s.nAlt == 1)
                ++c[s.refLength == 1 ? kInsertion : s.altLength == 1 ? kDeletion : kComplex];
            else
                ++c[kComplex];
            break;
        case kSymbolic:
            // Symbolic sites are called loci but not variant loci, so they do not enter the
            // variant rate.
            ++c[kSymbolics];
            break;
        // Types other than the single classes above, such as a site with both SNP and indel
        // alleles, are counted as mixed.
        default:
            ++c[kVariant];
            ++c[kMixed];
        }
    }
    void merge(Evaluation*& into, Evaluation*& from) const override { addArrays<Counters>(into, from); }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {
            {"nProcessedLoci", "%d"}, {"nCalledLoci", "%d"}, {"nRefLoci", "%d"}, {"nVariantLoci", "%d"},
            {"variantRate", "%.8f"}, {"variantRatePerBp", "%.8f"}, {"nSNPs", "%d"}, {"nMNPs", "%d"},
            {"nInsertions", "%d"}, {"nDeletions", "%d"}, {"nComplex", "%d"}, {"nSymbolic", "%d"},
            {"nMixed", "%d"}, {"nNoCalls", "%d"}, {"nHets", "%d"}, {"nHomRef", "%d"}, {"nHomVar", "%d"},
            {"nSingletons", "%d"}, {"nHomDerived", "%d"}, {"heterozygosity", "%.2e"},
            {"heterozygosityPerBp", "%.2f"}, {"hetHomRatio", "%.2f"}, {"indelRate", "%.2e"},
            {"indelRatePerBp", "%.2f"}, {"insertionDeletionRatio", "%.2f"}};
        return k;
    }
    void printRow(std::string& out, const Evaluation* cell, int) const override
    {
        const auto& c = static_cast<const Counters*>(cell)->v;
        const double loci = (double)*loci_;
        appendFormat(out, "\t%lu\t%lu\t%lu\t%lu", *loci_, c[kCalled], c[kRef], c[kVariant]);
        // The rate and its inverse: 50 variants in 1000 loci print 0.05000000 and 20.00000000.
        // Without variants the second column shows the number of loci itself.
        put(out, "\t%.8f", ratio((double)c[kVariant], loci));
        put(out, "\t%.8f", ratio(loci, (double)c[kVariant]));
        // Listed in the order of columns(), which differs from the enum: complex precedes symbolic
        // and mixed here. A change to one list has to be made in the other.
        for (int i : {kSnps, kMnps, kInsertion, kDeletion, kComplex, kSymbolics, kMixed, kNoCalls, kHets,
                      kHomRefs, kHomVars, kSingletons, kHomDerived})
            appendFormat(out, "\t%lu", c[(size_t)i]);
        // Complex indels count towards the indel rates but not towards the insertion to deletion
        // ratio at the end of the row.
        const double indels = (double)(c[kInsertion] + c[kDeletion] + c[kComplex]);
        put(out, "\t%.2e", orOne((double)c[kHets], loci));
        put(out, "\t%.2f", ratio(loci, (double)c[kHets]));
        put(out, "\t%.2f", ratio((double)c[kHets], (double)c[kHomVars]));
        put(out, "\t%.2e", orOne(indels, loci));
        put(out, "\t%.2f", ratio(loci, indels));
        put(out, "\t%.2f", ratio((double)c[kInsertion], (double)c[kDeletion]));
    }

private:
    const uint64_t* loci_;
};

// A simple indel: one ALT, REF and ALT share their first base, one of them
// a single base.
bool isSimpleIndel(const Site& s)
{
    // Both lengths must be above zero before the first bases are compared. ATG with A passes; ATG
    // with AT fails, since neither allele is a single base.
    return s.type == kIndel && s.refLength > 0 && s.altLength > 0 && s.ref[0] == s.alt[0] && s.nAlt == 1 &&
           (s.refLength == 1 || s.altLength == 1);
}

// Counts simple indels by signed length and prints each length as a share of the total, one row
// per length.
class IndelLengthHistogram : public Evaluator {
public:
    // Slots for -10..10; the slot of 0 holds the total.
    using Counters = CountArray<int64_t, 21>;

    const char* name() const override { return "IndelLengthHistogram"; }
    const char* description() const override { return "Indel length histogram"; }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        const Site& s = pair.eval;
        if (!s.event || !isSimpleIndel(s))
            return;
        const int32_t d = s.altLength - s.refLength;
        // Longer indels are left out of the total as well, so the printed shares add up to 1 over
        // the twenty rows, apart from rounding. Returning before counters() also avoids creating
        // an empty cell.
        if (d == 0 || d > 10 || d < -10)
            return;
        auto& c = counters<Counters>(cell).v;
        // The offset of 10 maps -10..10 to slots 0..20: REF A with ALT ATG has length 2 and goes
        // to slot 12. Length 0 was turned away above, which leaves slot 10 free for the total.
        ++c[(size_t)(d + 10)];
        ++c[10];
    }
    void merge(Evaluation*& into, Evaluation*& from) const override { addArrays<Counters>(into, from); }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {{"Length", "%d"}, {"Freq", "%.2f"}};
        return k;
    }
    // Ten deletion lengths and ten insertion lengths; there is no row for 0.
    int rowCount() const override { return 20; }
    void printRow(std::string& out, const Evaluation* cell, int row) const override
    {
        const auto& c = static_cast<const Counters*>(cell)->v;
        // Rows 0..9 are lengths -10..-1 and rows 10..19 are 1..10. The different offset in the
        // second half steps over 0, whose slot holds the total.
        const int length = row < 10 ? row - 10 : row - 9;
        appendFormat(out, "\t%d", length);
        // The division needs no zero test: update() creates a cell only when it also raises the
        // total, and merging keeps the total above zero.
        put(out, "\t%.2f", (double)c[(size_t)(length + 10)] / (double)c[10]);
    }
};

// Summarises indels, with SNP counts beside them for the ratios. Most indel figures are counted
// per ALT allele; the site counters exist for the share of multi-allelic sites.
class IndelSummary : public Evaluator {
public:
    using Counters = CountArray<int64_t, 24>;
    // The three insertion entries must stay consecutive, as must the three deletion entries,
    // because classify() computes their index from the length. The array size of 24 equals the
    // number of entries.
    enum {
        kSnpAlleles, kSingletonSnps, kIndelAlleles, kSingletonIndels, kGoldStandard, kIndelSites,
        kMultiIndelSites, kNovelIndels, kInsertions, kDeletions, kLargeDeletions, kLargeInsertions,
        kFrameshifting, kInFrame, kSnpHets, kSnpHomVars, kIndelHets, kIndelHomVars, kIns1, kIns2, kIns3, kDel1,
        kDel2, kDel3
    };

    const char* name() const override { return "IndelSummary"; }
    const char* description() const override { return "Evaluation summary for indels"; }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        const Site& s = pair.eval;
        if (!s.event)
            return;
        auto& c = counters<Counters>(cell).v;
        const int64_t hets = s.genotypes->byClass[kHet], homs = s.genotypes->byClass[kHomVar];
        // Exactly one heterozygous sample and no homozygous variant one, so that the variant is
        // seen in a single sample.
        const bool singleton = homs == 0 && hets == 1;
        if (s.type == kSnp) {
            // Adds alleles, not sites: a SNP site with two ALTs adds 2.
            c[kSnpAlleles] += s.nAlt;
            c[kSnpHets] += hets;
            c[kSnpHomVars] += homs;
            if (singleton)
                ++c[kSingletonSnps];
            return;
        }
        if (s.type != kIndel)
            return;
        c[kIndelHets] += hets;
        c[kIndelHomVars] += homs;
        ++c[kIndelSites];
        if (s.nAlt == 1) {
            // With one ALT its length is at hand in the site. Several ALTs need the allele list,
            // whose entry 0 is REF and is therefore skipped.
            classify(c, s.altLength - s.refLength);
        } else {
            ++c[kMultiIndelSites];
            std::vector<AlleleText> alleles;
            alleleList(s, alleles);
            for (size_t i = 1; i < alleles.size(); ++i)
                classify(c, alleles[i].length - s.refLength);
        }
        // These totals are in alleles, so a singleton or novel site with two ALTs adds 2 to its
        // counter as well. That keeps them comparable with the indel total they are divided by.
        c[kIndelAlleles] += s.nAlt;
        if (singleton)
            c[kSingletonIndels] += s.nAlt;
        // The presence of a comp record at the site is enough to make the indel known; neither its
        // alleles nor its filter are looked at.
        if (!pair.comp.event)
            c[kNovelIndels] += s.nAlt;
    }
    void merge(Evaluation*& into, Evaluation*& from) const override { addArrays<Counters>(into, from); }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {
            {"n_SNPs", "%d"}, {"n_singleton_SNPs", "%d"}, {"n_indels", "%d"}, {"n_singleton_indels", "%d"},
            {"n_indels_matching_gold_standard", "%d"}, {"gold_standard_matching_rate", "%s"},
            {"n_multiallelic_indel_sites", "%s"}, {"percent_of_sites_with_more_than_2_alleles", "%s"},
            {"SNP_to_indel_ratio", "%s"}, {"SNP_to_indel_ratio_for_singletons", "%s"}, {"n_novel_indels", "%d"},
            {"indel_novelty_rate", "%s"}, {"n_insertions", "%s"}, {"n_deletions", "%s"},
            {"insertion_to_deletion_ratio", "%s"}, {"n_large_deletions", "%s"}, {"n_large_insertions", "%s"},
            {"insertion_to_deletion_ratio_for_large_indels", "%s"}, {"n_coding_indels_frameshifting", "%s"},
            {"n_coding_indels_in_frame", "%s"}, {"frameshift_rate_for_coding_indels", "%s"},
            {"SNP_het_to_hom_ratio", "%s"}, {"indel_het_to_hom_ratio", "%s"},
            {"ratio_of_1_and_2_to_3_bp_insertions", "%s"}, {"ratio_of_1_and_2_to_3_bp_deletions", "%s"}};
        return k;
    }
    void printRow(std::string& out, const Evaluation* cell, int) const override
    {
        const auto& c = static_cast<const Counters*>(cell)->v;
        auto d = [&](int i) { return (double)c[(size_t)i]; };
        for (int i : {kSnpAlleles, kSingletonSnps, kIndelAlleles, kSingletonIndels, kGoldStandard})
            putCount(out, c[(size_t)i]);
        put(out, "\t%.2f", 100 * orOne(d(kGoldStandard), d(kIndelAlleles)));
        putCount(out, c[kMultiIndelSites]);
        // A share of sites, unlike the neighbouring ratios: 5 multi-allelic sites out of 100 indel
        // sites print 5.00, however many alleles they carry.
        put(out, "\t%.2f", 100 * ratio(d(kMultiIndelSites), d(kIndelSites)));
        put(out, "\t%.2f", ratio(d(kSnpAlleles), d(kIndelAlleles)));
        put(out, "\t%.2f", ratio(d(kSingletonSnps), d(kSingletonIndels)));
        putCount(out, c[kNovelIndels]);
        put(out, "\t%.2f", 100 * orOne(d(kNovelIndels), d(kIndelAlleles)));
        putCount(out, c[kInsertions]);
        putCount(out, c[kDeletions]);
        put(out, "\t%.2f", ratio(d(kInsertions), d(kDeletions)));
        putCount(out, c[kLargeDeletions]);
        putCount(out, c[kLargeInsertions]);
        put(out, "\t%.2f", ratio(d(kLargeInsertions), d(kLargeDeletions)));
        putCount(out, c[kFrameshifting]);
        putCount(out, c[kInFrame]);
        put(out, "\t%.2f", 100 * ratio(d(kFrameshifting), d(kFrameshifting) + d(kInFrame)));
        put(out, "\t%.2f", ratio(d(kSnpHets), d(kSnpHomVars)));
        put(out, "\t%.2f", ratio(d(kIndelHets), d(kIndelHomVars)));
        // Compares lengths 1 and 2 together with length 3: 6, 3 and 3 insertions print 3.00. With
        // no length 3 the sum itself is printed.
        put(out, "\t%.2f", ratio(d(kIns1) + d(kIns2), d(kIns3)));
        put(out, "\t%.2f", ratio(d(kDel1) + d(kDel2), d(kDel3)));
    }

private:
    // Sorts one allele by its length difference to REF. A d of 2 raises the insertions and kIns2;
    // -3 raises the deletions and, through kDel1 + 2, kDel3; -12 raises the deletions and the
    // large ones. Lengths 4 to 10 get no size counter, and 0 counts nowhere.
    static void classify(std::array<int64_t, 24>& c, int32_t d)
    {
        if (d > 0) {
            ++c[kInsertions];
            if (d > 10)
                ++c[kLargeInsertions];
            if (d <= 3)
                ++c[(size_t)(kIns1 + d - 1)];
        } else if (d < 0) {
            ++c[kDeletions];
            if (d < -10)
                ++c[kLargeDeletions];
            if (d >= -3)
                ++c[(size_t)(kDel1 - d - 1)];
        }
    }
};

// Counts SNP and indel sites and looks closer at those with several ALTs. Ti and Tv here cover
// only multi-allelic SNPs, and per allele, while the other counters are per site.
class MultiallelicSummary : public Evaluator {
public:
    using Counters = CountArray<int64_t, 8>;
    enum { kSnps, kMultiSnps, kIndels, kMultiIndels, kTi, kTv, kPartial, kComplete };

    explicit MultiallelicSummary(const uint64_t* loci) : loci_(loci) {}
    const char* name() const override { return "MultiallelicSummary"; }
    const char* description() const override { return "Evaluation summary for multi-allelic variants"; }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        const Site& s = pair.eval;
        if (!s.event || (s.type != kSnp && s.type != kIndel))
            return;
        auto& c = counters<Counters>(cell).v;
        // Sites with a single ALT are counted too, since they belong in the denominators of the
        // multi-allelic ratios.
        ++c[s.type == kSnp ? kSnps : kIndels];
        if (s.nAlt == 1)
            return;
        if (s.type == kIndel) {
            ++c[kMultiIndels];
            return;
        }
        ++c[kMultiSnps];
        std::vector<AlleleText> a, b;
        alleleList(s, a);
        // Starts at 1 to pass over REF and judges each ALT alone, so REF A with ALT G,C adds one
        // transition and one transversion.
        for (size_t i = 1; i < a.size(); ++i)
            ++c[isTransition(s.ref[0], a[i].text[0]) ? kTi : kTv];
        if (!pair.comp.event)
            return;
        alleleList(pair.comp, b);
        // REF is dropped from the comp list so that an eval ALT is looked up among comp ALTs only.
        const std::vector<AlleleText> compAlts(b.begin() + 1, b.end());
        size_t known = 0;
        for (size_t i = 1; i < a.size(); ++i)
            known += listHas(compAlts, a[i]);
        // Complete means that comp has every eval ALT, partial that it has some. Eval G,T is
        // partial against comp G and complete against comp G,T. If none is found, neither counter
        // moves and the site remains novel in the printed rate.
        if (known == a.size() - 1)
            ++c[kComplete];
        else if (known > 0)
            ++c[kPartial];
    }
    void merge(Evaluation*& into, Evaluation*& from) const override { addArrays<Counters>(into, from); }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {
            {"nProcessedLoci", "%d"}, {"nSNPs", "%d"}, {"nMultiSNPs", "%d"}, {"processedMultiSnpRatio", "%.5f"},
            {"variantMultiSnpRatio", "%.3f"}, {"nIndels", "%d"}, {"nMultiIndels", "%d"},
            {"processedMultiIndelRatio", "%.5f"}, {"variantMultiIndelRatio", "%.3f"}, {"nTi", "%d"},
            {"nTv", "%d"}, {"TiTvRatio", "%.2f"}, {"knownSNPsPartial", "%d"}, {"knownSNPsComplete", "%d"},
            {"SNPNoveltyRate", "%s"}};
        return k;
    }
    void printRow(std::string& out, const Evaluation* cell, int) const override
    {
        const auto& c = static_cast<const Counters*>(cell)->v;
        auto d = [&](int i) { return (double)c[(size_t)i]; };
        const double loci = (double)*loci_;
        appendFormat(out, "\t%lu", *loci_);
        putCount(out, c[kSnps]);
        putCount(out, c[kMultiSnps]);
        // Two denominators follow each other: first all processed loci, then only the SNP sites.
        // The indel columns below repeat the pattern.
        put(out, "\t%.5f", ratio(d(kMultiSnps), loci));
        put(out, "\t%.3f", ratio(d(kMultiSnps), d(kSnps)));
        putCount(out, c[kIndels]);
        putCount(out, c[kMultiIndels]);
        put(out, "\t%.5f", orOne(d(kMultiIndels), loci));
        put(out, "\t%.3f", ratio(d(kMultiIndels), d(kIndels)));
        putCount(out, c[kTi]);
        putCount(out, c[kTv]);
        put(out, "\t%.2f", ratio(d(kTi), d(kTv)));
        putCount(out, c[kPartial]);
        putCount(out, c[kComplete]);
        // Partly known sites count as known here. With 20 multi-allelic SNPs, 3 partial and 5
        // complete, the rate is 60.00; with no such SNPs it is 100.00.
        put(out, "\t%.2f", 100 - 100 * ratio(d(kPartial) + d(kComplete), d(kMultiSnps)));
    }

private:
    const uint64_t* loci_;
};

// Counts transitions and transversions of single-ALT SNPs on the eval and the comp side
// independently, so that the two ratios can be compared in one row.
class TiTvVariantEvaluator : public Evaluator {
public:
    using Counters = CountArray<uint64_t, 6>;
    enum { kTi, kTv, kCompTi, kCompTv, kDerivedTi, kDerivedTv };

    const char* name() const override { return "TiTvVariantEvaluator"; }
    const char* description() const override { return "Ti/Tv Variant Evaluator"; }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        for (const Site* s : {&pair.eval, &pair.comp}) {
            // Each side is judged alone: a site missing on one side, or of another type there,
            // does not stop the other from being counted. Sites with several ALTs are skipped.
            if (!s->event || s->type != kSnp || s->nAlt != 1)
                continue;
            const bool ti = isTransition(s->ref[0], s->alt[0]);
            // Each Tv entry must directly follow its Ti entry. A transversion in comp goes to
            // kCompTi + 1, that is slot 3.
            ++counters<Counters>(cell).v[(size_t)((s == &pair.comp ? kCompTi : kTi) + (ti ? 0 : 1))];
        }
    }
    void merge(Evaluation*& into, Evaluation*& from) const override { addArrays<Counters>(into, from); }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {
            {"nTi", "%d"}, {"nTv", "%d"}, {"tiTvRatio", "%.2f"}, {"nTiInComp", "%d"}, {"nTvInComp", "%d"},
            {"TiTvRatioStandard", "%.2f"}, {"nTiDerived", "%d"}, {"nTvDerived", "%d"},
            {"tiTvDerivedRatio", "%.2f"}};
        return k;
    }
    void printRow(std::string& out, const Evaluation* cell, int) const override
    {
        const auto& c = static_cast<const Counters*>(cell)->v;
        // Walks the pairs by their Ti entry and reads the matching Tv from the slot after it.
        for (int i : {kTi, kCompTi, kDerivedTi}) {
            appendFormat(out, "\t%lu\t%lu", c[(size_t)i], c[(size_t)i + 1]);
            put(out, "\t%.2f", ratio((double)c[(size_t)i], (double)c[(size_t)i + 1]));
        }
    }
};

// Treats comp as the truth and builds a four by four table of site classes. The counts of true and
// false calls and all rates are derived from this table when the row is printed.
class ValidationReport : public Evaluator {
public:
    // [comp class][eval class]: no call, filtered, mono, poly.
    using Counters = CountArray<int64_t, 16>;
    enum SiteClass { kNoCallSite, kFilteredSite, kMono, kPoly };

    const char* name() const override { return "ValidationReport"; }
    const char* description() const override
    {
        return "Assess site accuracy and sensitivity of callset against follow-up validation assay";
    }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        // Only sites with a comp record can be judged; an eval call without one is not a false
        // positive here. A missing eval record does count, as the class of no call.
        if (!pair.comp.event)
            return;
        // The comp class picks the row and the eval class the column: comp poly with eval mono is
        // 4 * 3 + 2, slot 14. printRow() reads with the same formula.
        ++counters<Counters>(cell).v[(size_t)(4 * siteClass(pair.comp) + siteClass(pair.eval))];
    }
    void merge(Evaluation*& into, Evaluation*& from) const override { addArrays<Counters>(into, from); }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {
            {"nComp", "%d"}, {"TP", "%d"}, {"FP", "%d"}, {"FN", "%d"}, {"TN", "%d"}, {"sensitivity", "%.2f"},
            {"specificity", "%.2f"}, {"PPV", "%.2f"}, {"FDR", "%.2f"}, {"CompMonoEvalNoCall", "%d"},
            {"CompMonoEvalFiltered", "%d"}, {"CompMonoEvalMono", "%d"}, {"CompMonoEvalPoly", "%d"},
            {"CompPolyEvalNoCall", "%d"}, {"CompPolyEvalFiltered", "%d"}, {"CompPolyEvalMono", "%d"},
            {"CompPolyEvalPoly", "%d"}, {"CompFiltered", "%d"}, {"nDifferentAlleleSites", "%d"}};
        return k;
    }
    void printRow(std::string& out, const Evaluation* cell, int) const override
    {
        const auto& c = static_cast<const Counters*>(cell)->v;
        auto at = [&](int comp, int eval) { return c[(size_t)(4 * comp + eval)]; };
        int64_t all = 0;
        // The sum takes in the comp classes no call and filtered, so nComp can be larger than TP,
        // FP, FN and TN together.
        for (int64_t v : c)
            all += v;
        const int64_t tp = at(kPoly, kPoly), fp = at(kMono, kPoly);
        // An eval site that is filtered or not called counts as negative: a miss where comp is
        // poly, and a true negative where comp is mono.
        const int64_t fn = at(kPoly, kNoCallSite) + at(kPoly, kFilteredSite) + at(kPoly, kMono);
        const int64_t tn = at(kMono, kNoCallSite) + at(kMono, kFilteredSite) + at(kMono, kMono);
        for (int64_t v : {all, tp, fp, fn, tn})
            putCount(out, v);
        // An empty denominator gives 100 and not 0: with no true sites at all, none was missed.
        // Specificity and PPV follow the same rule.
        put(out, "\t%.2f", tp + fn < 1 ? 100.0 : 100.0 * (double)tp / (double)(tp + fn));
        put(out, "\t%.2f", tn + fp < 1 ? 100.0 : 100.0 * (double)tn / (double)(tn + fp));
        const double ppv = tp + fp < 1 ? 100.0 : 100.0 * (double)tp / (double)(tp + fp);
        put(out, "\t%.2f", ppv);
        // The complement of PPV, so TP 90 and FP 10 give 90.00 and 10.00. Without any positive
        // call it is set to 0.
        put(out, "\t%.2f", tp + fp < 1 ? 0.0 : 100 - ppv);
        for (int comp : {kMono, kPoly})
            for (int eval : {kNoCallSite, kFilteredSite, kMono, kPoly})
                putCount(out, at(comp, eval));
        // Slots 4 to 7 are the row of comp class kFilteredSite, summed over all eval classes.
        putCount(out, c[4] + c[5] + c[6] + c[7]);
        putCount(out, 0);
    }

private:
    // The order of the tests decides: a reference record is no call even when it is filtered, and
    // a filtered one is not examined for genotypes. Genotypes separate mono from poly only when
    // the first sample is not empty; otherwise the site counts as poly.
    static int siteClass(const Site& s)
    {
        if (!s.event || s.type == 0)
            return kNoCallSite;
        if (isFiltered(*s.event))
            return kFilteredSite;
        if (!s.genotypes->firstSampleEmpty)
            return s.genotypes->altCopies() > 0 ? kPoly : kMono;
        return kPoly;
    }
};

// Summarises SNPs, indels and structural variants, both over the records and per sample. Its cells
// have no fixed size, as they depend on the number of sample columns, and so they need a merge of
// their own.
class VariantSummary : public Evaluator {
public:
    // The kind is the offset within a group of three and the value the index in an entry, so the
    // order of both enums fixes the layout.
    enum Kind { kSnpKind, kIndelKind, kSvKind };
    enum Value { kCount, kKnown, kTi, kTv, kWithDp };
    // Groups of three entries (SNP, indel, SV): group 0 for the records,
    // group g for sample column g.
    struct Counters : Evaluation {
        std::vector<std::array<int64_t, 5>> entries;
    };

    explicit VariantSummary(const uint64_t* loci) : loci_(loci) {}
    const char* name() const override { return "VariantSummary"; }
    const char* description() const override { return "1000 Genomes Phase I summary of variants table"; }
    void update(Evaluation*& cell, const SitePair& pair) const override
    {
        const Site& s = pair.eval;
        if (!s.event)
            return;
        Kind kind;
        // Symbolic records and large indels are put together as structural variants. Reference,
        // MNP and mixed sites return here, before a cell is created.
        if (s.type == kSnp)
            kind = kSnpKind;
        else if (s.type == kSymbolic)
            kind = kSvKind;
        else if (s.type == kIndel)
            kind = isLarge(s) ? kSvKind : kIndelKind;
        else
            return;
        const std::vector<int8_t>& g = s.genotypes->classes;
        const size_t n = g.size();
        if (!cell) {
            auto* c = new Counters;
            // Group 0 plus one group per sample: two samples need 9 entries.
            c->entries.assign(3 * (n + 1), {});
            cell = c;
        } else if (static_cast<Counters*>(cell)->entries.size() < 3 * (n + 1)) {
            // A record with more samples than the cell has room for moves the counts to a longer
            // list. As grown is the longer one, merge() does not swap the two, and cell still
            // points to the old list when it is deleted.
            Evaluation* grown = new Counters;
            static_cast<Counters*>(grown)->entries.assign(3 * (n + 1), {});
            merge(grown, cell);
            delete cell;
            cell = grown;
        }
        auto& e = static_cast<Counters*>(cell)->entries;
        // Ti and Tv are defined only for a SNP with one ALT. SNPs with several raise kCount alone,
        // so Ti and Tv may add up to less than the SNP count.
        const bool flagged = s.type == kSnp && s.nAlt == 1;
        const int t = flagged && isTransition(s.ref[0], s.alt[0]) ? 1 : 0;
        auto& record = e[kind];
        ++record[kCount];
        // Known means that comp has a record here, without regard to its alleles or filter.
        if (pair.comp.event)
            ++record[kKnown];
        if (flagged) {
            record[kTi] += t;
            record[kTv] += 1 - t;
        }
        int32_t formatLength = 0;
        const char* format = column(*s.event, 6, formatLength);
        const bool withDp = std::strstr(format, "DP") != nullptr;
        for (size_t i = 0; i < n; ++i) {
            // Only samples that carry the variant count it, so the per-sample figures are variants
            // carried and not sites seen.
            if (g[i] != kHet && g[i] != kHomVar)
                continue;
            // Sample columns start at group 1: an indel in the first sample goes to entry 3 * 1 +
            // 1, which is 4.
            auto& sample = e[3 * (i + 1) + kind];
            ++sample[kCount];
            if (withDp)
                ++sample[kWithDp];
            if (flagged) {
                sample[kTi] += t;
                sample[kTv] += 1 - t;
            }
        }
    }
    // The cell keeps the longer list.
    void merge(Evaluation*& into, Evaluation*& from) const override
    {
        // Both pointers are references so that they can change places. The longer list stays in
        // the cell, and the shorter one is left to whoever owns from; without the swap the loop
        // below could write past the end of a.
        if (static_cast<Counters*>(into)->entries.size() < static_cast<Counters*>(from)->entries.size())
            std::swap(into, from);
        auto& a = static_cast<Counters*>(into)->entries;
        const auto& b = static_cast<const Counters*>(from)->entries;
        for (size_t i = 0; i < b.size(); ++i)
            for (size_t j = 0; j < 5; ++j)
                a[i][j] += b[i][j];
    }
    const std::vector<EvaluatorColumn>& columns() const override
    {
        static const std::vector<EvaluatorColumn> k = {
            {"nSamples", "%d"}, {"nProcessedLoci", "%d"}, {"nSNPs", "%d"}, {"TiTvRatio", "%.2f"},
            {"SNPNoveltyRate", "%s"}, {"nSNPsPerSample", "%d"}, {"TiTvRatioPerSample", "%.2f"},
            {"SNPDPPerSample", "%.1f"}, {"nIndels", "%d"}, {"IndelNoveltyRate", "%s"},
            {"nIndelsPerSample", "%d"}, {"IndelDPPerSample", "%.1f"}, {"nSVs", "%d"}, {"SVNoveltyRate", "%s"},
            {"nSVsPerSample", "%d"}};
        return k;
    }
    void printRow(std::string& out, const Evaluation* cell, int) const override
    {
        const auto& e = static_cast<const Counters*>(cell)->entries;
        // Takes off group 0 to get the number of samples. At least 1 is used, so the divisions
        // below also hold for records without sample columns.
        const int64_t samples = std::max<int64_t>((int64_t)(e.size() / 3) - 1, 1);
        // Adds one value over the sample groups and leaves out group 0, which holds the record
        // counts. The size test matters without sample columns, where samples is 1 but group 1
        // does not exist.
        auto sum = [&](int kind, int value) {
            int64_t total = 0;
            for (int64_t g = 1; g <= samples && (size_t)(3 * g + kind) < e.size(); ++g)
                total += e[(size_t)(3 * g + kind)][(size_t)value];
            return total;
        };
        auto novelty = [&](int kind) {
            // With 100 variants of a kind and 80 of them known this is 20. With no variants of the
            // kind it is 100.
            return 100 - 100 * ratio((double)e[(size_t)kind][kKnown], (double)e[(size_t)kind][kCount]);
        };
        putCount(out, samples);
        appendFormat(out, "\t%lu", *loci_);
        putCount(out, e[kSnpKind][kCount]);
        put(out, "\t%.2f", ratio((double)e[kSnpKind][kTi], (double)e[kSnpKind][kTv]));
        put(out, "\t%.2f", novelty(kSnpKind));
        // An integer division that drops the remainder: 7 SNPs over 2 samples print 3.
        putCount(out, sum(kSnpKind, kCount) / samples);
        double perSample = 0;
        // Averages the samples' own ratios and does not pool their counts. Samples with 4 to 2 and
        // 3 to 3 give 1.50, whereas pooling would give 1.40. A sample without transversions adds
        // its number of transitions.
        for (int64_t g = 1; g <= samples && (size_t)(3 * g) < e.size(); ++g)
            perSample += ratio((double)e[(size_t)(3 * g)][kTi], (double)e[(size_t)(3 * g)][kTv]);
        put(out, "\t%.2f", perSample / (double)samples);
        put(out, "\t%.1f", (double)sum(kSnpKind, kWithDp) / (double)samples);
        putCount(out, e[kIndelKind][kCount]);
        put(out, "\t%.2f", novelty(kIndelKind));
        putCount(out, sum(kIndelKind, kCount) / samples);
        put(out, "\t%.1f", (double)sum(kIndelKind, kWithDp) / (double)samples);
        putCount(out, e[kSvKind][kCount]);
        put(out, "\t%.2f", novelty(kSvKind));
        putCount(out, sum(kSvKind, kCount) / samples);
    }

private:
    // An indel with an ALT allele more than 50 bases longer or shorter than REF.
    static bool isLarge(const Site& s)
    {
        if (s.nAlt == 1) {
            int32_t n = 0;
            column(*s.event, 2, n);
            // The limit itself is not large: from a one-base REF, an ALT of 51 bases stays an
            // indel and one of 52 is a structural variant.
            return std::abs(n - s.refLength) > 50;
        }
        std::vector<AlleleText> alleles;
        alleleList(s, alleles);
        // One large allele moves the whole site to the structural variants, even if the others are
        // short. Entry 0 is REF and is skipped.
        for (size_t i = 1; i < alleles.size(); ++i)
            if (std::abs(alleles[i].length - s.refLength) > 50)
                return true;
        return false;
    }

    const uint64_t* loci_;
};

// CompRod and EvalRod: one state per track of their side.
class TrackRod : public Stratifier {
public:
    // The pointer to member selects the side of the pair, which lets one class serve both comp and
    // eval. The track names are copied, but name is kept as a bare pointer and must stay valid;
    // the callers here pass literals.
    TrackRod(const char* name, const std::vector<std::string>& names, Site SitePair::*side)
        : name_(name), states_(names), side_(side)
    {
    }
    const char* name() const override { return name_; }
    const std::vector<std::string>& states() const override { return states_; }
    void stratify(const SitePair& pair, std::vector<char>& flags) const override
    {
        // At most one state is flagged. A side without a track, marked by a negative number, flags
        // none.
        flags.assign(states_.size(), 0);
        const int32_t track = (pair.*side_).track;
        if (track >= 0 && (size_t)track < flags.size())
            flags[(size_t)track] = 1;
    }

private:
    const char* name_;
    std::vector<std::string> states_;
    Site SitePair::*side_;
};

// A stratifier with one state that is set for every pair, so it adds its column without
// multiplying the cells.
class JexlExpression : public Stratifier {
public:
    const char* name() const override { return "JexlExpression"; }
    const std::vector<std::string>& states() const override
    {
        static const std::vector<std::string> k = {"none"};
        return k;
    }
    void stratify(const SitePair&, std::vector<char>& flags) const override { flags.assign(1, 1); }
};

// Splits the pairs by whether a comp track marked as known has a record at the eval site.
class Novelty : public Stratifier {
public:
    explicit Novelty(const std::set<int32_t>& known) : known_(known) {}
    const char* name() const override { return "Novelty"; }
    const std::vector<std::string>& states() const override
    {
        static const std::vector<std::string> k = {"all", "known", "novel"};
        return k;
    }
    void stratify(const SitePair& pair, std::vector<char>& flags) const override
    {
        // The set holds comp track numbers, so a match in a comp track not marked as known still
        // leaves the site novel. A pair without an eval record is novel too.
        const bool known = pair.eval.event && pair.comp.event && known_.count(pair.comp.track);
        flags.assign(3, 1);
        // Clears the state that does not apply, leaving two set: all and known, or all and novel.
        // Each pair is thus counted twice along this stratifier.
        flags[known ? 2 : 1] = 0;
    }

private:
    // Refers to the set given to makeStratifiers(), which must outlive this object.
    const std::set<int32_t>& known_;
};
} // namespace

// The order is part of the cell layout, because a cell's evaluator is found from its number by
// position. The number of entries must equal kEvaluatorCount. The three evaluators that report
// processed loci keep the pointer and read it when printing.
Evaluators makeEvaluators(const uint64_t* loci)
{
    Evaluators e;
    e.push_back(std::make_unique<CompOverlap>());
    e.push_back(std::make_unique<CountVariants>(loci));
    e.push_back(std::make_unique<IndelLengthHistogram>());
    e.push_back(std::make_unique<IndelSummary>());
    e.push_back(std::make_unique<MultiallelicSummary>(loci));
    e.push_back(std::make_unique<TiTvVariantEvaluator>());
    e.push_back(std::make_unique<ValidationReport>());
    e.push_back(std::make_unique<VariantSummary>(loci));
    return e;
}

// The order fixes how states are combined into cell numbers, so the code that fills the cells and
// the code that reports them must use the same list. The names are copied, while knownComps is
// only referred to.
Stratifiers makeStratifiers(const std::vector<std::string>& compNames, const std::vector<std::string>& evalNames,
                            const std::set<int32_t>& knownComps)
{
    Stratifiers s;
    s.push_back(std::make_unique<TrackRod>("CompRod", compNames, &SitePair::comp));
    s.push_back(std::make_unique<TrackRod>("EvalRod", evalNames, &SitePair::eval));
    s.push_back(std::make_unique<JexlExpression>());
    s.push_back(std::make_unique<Novelty>(knownComps));
    return s;
}

} // namespace vareval
