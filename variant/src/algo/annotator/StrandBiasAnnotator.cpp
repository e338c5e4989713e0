/*
 * Measures whether ALT reads sit on one strand more than REF reads do, from one of three sources:
 * the pileup at a SNP, the read likelihoods, or counts already stored in the record. Each path
 * builds a REF/ALT by forward/reverse table per sample and sums them twice, once for the odds
 * ratio and once, with a higher read minimum, for Fisher's test. In gVCF mode the allele-specific
 * path writes raw counts, which the record path later turns into final values. The key sets are
 * adjusted in addHeader, so it has to run before records are annotated.
 */
#include <algorithm>
#include <climits>

#include "algo/annotator/ContingencyTable.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/annotator_internal.h"
#include "base/MathUtils.h"

using namespace annotator;

const AnnotationKey StrandBiasAnnotator::keyTable[] = {
    {1, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {1, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {1, "AS_FS", "A", "Float",
     "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {1, "AS_SOR", "A", "Float",
     "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {1, "AS_SB_TABLE", "1", "String", "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {2, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {2, "SAC", ".", "Integer",
     "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Minimum base quality of a pileup base, and of base and mapping quality for
// the filtered table.
constexpr uint8_t kMinBaseQuality = 6;
constexpr uint8_t kMinFilteredQuality = 17;
// A sample's table joins the Fisher test from this many reads on.
constexpr int64_t kMinFisherReads = 3;

// Returns a reference so that callers can increment the chosen count in place.
int32_t& cell(ContingencyTable& t, bool alt, bool reverse)
{
    return alt ? (reverse ? t.altReverse : t.altForward) : (reverse ? t.refReverse : t.refForward);
}

// Fisher's test on a copy: the test changes the table it is given.
double fisherOf(const int32_t* target, ContingencyTable t) { return fisherExactTest(target, t, false); }

// The table of REF against one ALT from forward/reverse pairs per allele;
// missing pairs count 0.
template <class T>
ContingencyTable alleleTable(const std::vector<T>& pairs, size_t allele)
{
    // For allele 2 this reads pairs[4] and pairs[5]; a list holding only four entries gives 0 and
    // 0 there instead of reading past its end.
    auto at = [&](size_t i) { return i < pairs.size() ? (int32_t)pairs[i] : 0; };
    return ContingencyTable{at(0), at(1), at(2 * allele), at(2 * allele + 1)};
}

} // namespace

StrandBiasAnnotator::StrandBiasAnnotator(const AnnotationKey* keys, bool gvcfMode) : Annotator(keys, gvcfMode)
{
    // The tests' tables hold up to twice the target: their factorials come
    // from the table, grown here while the stage is set up.
    initLog10Caches(2 * tableSizeTarget + 1);
}

Annotator::RawData* StrandBiasAnnotator::newRawData(const char* key)
{
    // Strand counts add up across inputs, two per allele, so this key gets a summing store; every
    // other key gets the median.
    if (std::string(key) == "AS_SB_TABLE")
        return new ASSumRawData<int32_t>(key, 2);
    return new MedianRawData(key);
}

void StrandBiasAnnotator::addHeader(VCFHeader* header)
{
    if (gvcfMode) {
        // erase returns 0 or 1, and the sum, unlike ||, evaluates both calls, so both final keys
        // are removed even when the first was enabled. Either one is enough to ask for the raw
        // counts.
        if (infoKeys.erase("FS") + infoKeys.erase("SOR"))
            formatKeys.insert("SB");
        if (infoKeys.erase("AS_FS") + infoKeys.erase("AS_SOR"))
            infoKeys.insert("AS_SB_TABLE");
    } else {
        // The reverse swap: one raw key enables both statistics that are computed from it. It
        // happens before the base class call so that the base class sees the adjusted sets.
        if (formatKeys.erase("SB"))
            infoKeys.insert({"FS", "SOR"});
        if (infoKeys.erase("AS_SB_TABLE"))
            infoKeys.insert({"AS_FS", "AS_SOR"});
    }
    Annotator::addHeader(header);
}

void StrandBiasAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    // A SNP without a pileup falls through to the reads, and a call with neither source uses the
    // record's own fields.
    if (c.variantType == VARIANT_SNP && c.pileup)
        annotatePileup(vc, c);
    else if (c.reads)
        annotateReads(vc, c);
    else
        annotateRecord(vc, c);
}

void StrandBiasAnnotator::annotatePileup(VariantContext& vc, AnnotationContext& c) const
{
    const std::vector<Allele>& alts = *c.alts;
    const size_t S = c.samples->size();
    ContingencyTable sorTable;
    std::vector<ContingencyTable> all(S), filtered(S);
    int64_t overlapping = 0;
    for (Read* r : *c.pileup) {
        // Stopping here relies on the pileup being ordered by start position: no later read can
        // then cover the site.
        if (r->pos > c.pos)
            break;
        const int32_t s = columnOf(c, *r);
        if (c.pos >= r->end || s < 0 || (size_t)s >= S)
            continue;
        // Counted ahead of the quality checks: a site whose reads are all filtered out still gets
        // values from empty tables, while a site no read covers is left without them.
        ++overlapping;
        if (r->qual == 0 || r->qual == 255)
            continue;
        const int32_t o = siteOffset(*r, c.pos, KIND_MATCH);
        if (o < 0)
            continue;
        const uint8_t q = r->getQuals()[o], base = r->getBases()[o];
        if (q < kMinBaseQuality)
            continue;
        bool alt = false;
        // REF is tried first, then the first base of each ALT that was not dropped. The isDropped
        // test must precede bases[0], as a dropped allele has length 0. A read showing some other
        // base counts for neither side.
        if (c.ref->length < 1 || base != c.ref->bases[0]) {
            alt = std::any_of(alts.begin(), alts.end(),
                              [&](const Allele& a) { return !isDropped(a) && a.bases[0] == base; });
            if (!alt)
                continue;
        }
        ++cell(all[s], alt, r->isReverse());
        // Both qualities must reach the limit: base quality 30 with mapping quality 15 counts in
        // the full table only.
        if (std::min(q, r->qual) >= kMinFilteredQuality)
            ++cell(filtered[s], alt, r->isReverse());
    }
    ContingencyTable fisherAll, fisherFiltered;
    for (size_t s = 0; s < S; ++s) {
        if (all[s].total() >= 1)
            sorTable.add(all[s]);
        // The two minimums differ: with samples of 2 and 5 reads, the odds ratio sees 7 reads and
        // Fisher's test sees 5.
        if (all[s].total() >= kMinFisherReads)
            fisherAll.add(all[s]);
        if (filtered[s].total() >= kMinFisherReads)
            fisherFiltered.add(filtered[s]);
    }
    if (overlapping == 0)
        return;
    // The larger p-value is the weaker evidence of bias, so a skew must show in both the full and
    // the filtered table to give a high FS.
    const double p = std::max(fisherOf(&tableSizeTarget, fisherAll), fisherOf(&tableSizeTarget, fisherFiltered));
    setInfo(vc, "FS", "%.3f", phredScaledPValue(p));
    setInfo(vc, "SOR", "%.3f", sorTable.symmetricOddsRatio());
}

void StrandBiasAnnotator::annotateReads(VariantContext& vc, AnnotationContext& c) const
{
    const std::vector<Allele>& alts = *c.alts;
    const size_t A = alts.size(), S = c.samples->size();
    ContingencyTable sorTable, fisherTable;
    // Both are indexed by 2 * allele + strand with REF as allele 0, so a reverse read of the first
    // ALT lands in slot 3.
    std::vector<std::vector<int32_t>> sac(S, std::vector<int32_t>(2 * (A + 1))), as = sac;
    std::vector<ContingencyTable> tables(S);
    int64_t readTotal = 0;
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const Read& r = *(*c.reads)[i].read;
        const int32_t s = columnOf(c, r);
        if (s < 0 || (size_t)s >= S)
            continue;
        // Counted before the NaN test, so reads without a usable likelihood row still cause the
        // INFO values to be written.
        ++readTotal;
        const double* row = c.readLikelihoods + i * (A + 1);
        if (std::isnan(row[0]))
            continue;
        const bool reverse = r.isReverse();
        // The row is judged twice: among REF and the kept ALTs for SAC, then among all alleles for
        // the tables behind SB, FS and SOR. A read may therefore count in one and not in the
        // other.
        const int32_t kept = supportedAllele(alts, row, true);
        if (kept >= 0)
            ++sac[s][2 * kept + reverse];
        const int32_t best = supportedAllele(alts, row, false);
        if (best >= 0) {
            ++as[s][2 * best + reverse];
            // All ALTs share the ALT side here; the split by allele is kept in as.
            ++cell(tables[s], best != 0, reverse);
        }
    }
    std::vector<int32_t> siteAs(2 * (A + 1));
    for (size_t s = 0; s < S; ++s) {
        const std::string& name = (*c.samples)[s];
        for (size_t a = 0; a <= A; ++a) {
            if (a > 0 && isDropped(alts[a - 1]))
                continue;
            setFormat(vc, name.c_str(), "SAC", "%d", sac[s][2 * a]);
            setFormat(vc, name.c_str(), "SAC", "%d", sac[s][2 * a + 1]);
        }
        const ContingencyTable& t = tables[s];
        // annotateRecord reads these four numbers back by position, so this order must match the
        // one it uses.
        for (int32_t v : {t.refForward, t.refReverse, t.altForward, t.altReverse})
            setFormat(vc, name.c_str(), "SB", "%d", v);
        if (t.total() >= 1)
            sorTable.add(t);
        if (t.total() >= kMinFisherReads)
            fisherTable.add(t);
        // This sum equals the sample's table total, as both grow by the same reads, so a sample
        // joins the allele-specific and the site-wide Fisher tables together.
        int64_t asTotal = 0;
        for (int32_t n : as[s])
            asTotal += n;
        if (asTotal >= kMinFisherReads)
            for (size_t k = 0; k < siteAs.size(); ++k)
                siteAs[k] += as[s][k];
    }
    // The per-sample fields are already written at this point; only the INFO values are skipped.
    if (readTotal == 0)
        return;
    if (gvcfMode) {
        if (infoEnabled("AS_SB_TABLE")) {
            std::vector<int32_t> pairs;
            for (size_t a = 0; a <= A; ++a)
                if (a == 0 || !isDropped(alts[a - 1]))
                    pairs.insert(pairs.end(), {siteAs[2 * a], siteAs[2 * a + 1]});
            setInfo(vc, "AS_SB_TABLE", "%s", formatAlleleValues(pairs, 2).c_str());
        }
    } else if (infoEnabled("AS_FS") || infoEnabled("AS_SOR")) {
        // siteAs keeps the slots of dropped ALTs, so i + 1 stays the right allele index although
        // those ALTs get no value.
        for (size_t i = 0; i < A; ++i) {
            if (isDropped(alts[i]))
                continue;
            const ContingencyTable t = alleleTable(siteAs, i + 1);
            setInfo(vc, "AS_FS", "%.3f", phredScaledPValue(fisherOf(&tableSizeTarget, t)));
            setInfo(vc, "AS_SOR", "%.3f", t.symmetricOddsRatio());
        }
    }
    setInfo(vc, "FS", "%.3f", phredScaledPValue(fisherOf(&tableSizeTarget, fisherTable)));
    setInfo(vc, "SOR", "%.3f", sorTable.symmetricOddsRatio());
}

void StrandBiasAnnotator::annotateRecord(VariantContext& vc, AnnotationContext& c) const
{
    const std::vector<Allele>& alts = *c.alts;
    const size_t A = alts.size(), S = c.samples->size();
    ContingencyTable sorTable, fisherTable;
    const std::vector<std::string>* raw = infoValues(vc, "AS_SB_TABLE");
    if ((infoEnabled("AS_FS") || infoEnabled("AS_SOR")) && raw && !raw->empty() && !raw->front().empty()) {
        ASSumRawData<int32_t> table("AS_SB_TABLE", 2);
        // Alleles of the stored text map one to one onto those of this record, REF at 0.
        std::vector<int> identity(A + 1);
        for (size_t a = 0; a <= A; ++a)
            identity[a] = (int)a;
        // A text that does not parse leaves what it gave, the rest 0.
        (void)table.accumulate(identity, raw->front().data(), raw->front().size());
        vc.INFO.erase("AS_FS");
        vc.INFO.erase("AS_SOR");
        for (size_t i = 0; i < A; ++i) {
            if (isDropped(alts[i]))
                continue;
            const ContingencyTable t = alleleTable(table.values(), i + 1);
            setInfo(vc, "AS_FS", "%.3f", phredScaledPValue(fisherOf(&tableSizeTarget, t)));
            setInfo(vc, "AS_SOR", "%.3f", t.symmetricOddsRatio());
        }
    }
    // Must follow the last use of raw, which points at this key's value list.
    vc.INFO.erase("AS_SB_TABLE");
    int32_t counted = 0;
    for (size_t s = 0; s < S && s < c.alleleCounts.size(); ++s) {
        const std::vector<std::string>* sb = formatValues(vc, (*c.samples)[s], "SB");
        if (c.alleleCounts[s].empty() || !sb || sb->empty())
            continue;
        std::vector<long> n = integerList({sb->front()});
        // A short list is padded and a long one cut: "3,2" becomes 3, 2, 0, 0.
        n.resize(4, 0);
        // Counts below 0 or beyond 32 bits are not counts: 0.
        auto count = [](long v) { return v < 0 || v > INT32_MAX ? 0 : (int32_t)v; };
        const ContingencyTable t{count(n[0]), count(n[1]), count(n[2]), count(n[3])};
        if (t.total() >= 1)
            sorTable.add(t);
        if (t.total() >= kMinFisherReads)
            fisherTable.add(t);
        // Samples with an all-zero SB count too, so they still cause FS and SOR to be replaced.
        ++counted;
    }
    // SB goes even when no sample was counted; in that case the FS and SOR already in the record
    // stay as they are.
    removeFormat(vc, "SB");
    if (counted == 0)
        return;
    vc.INFO.erase("FS");
    vc.INFO.erase("SOR");
    setInfo(vc, "FS", "%.3f", phredScaledPValue(fisherOf(&tableSizeTarget, fisherTable)));
    setInfo(vc, "SOR", "%.3f", sorTable.symmetricOddsRatio());
}
