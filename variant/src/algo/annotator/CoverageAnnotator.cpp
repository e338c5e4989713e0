/*
 * Writes depth, mapping quality and quality-by-depth values for a site, for the whole site and per
 * allele. annotate first reads the AD lists already in the record, so genotypes must be set before
 * it runs. It then takes one of three sources: the pileup, the region's reads, or a record merged
 * from raw values. All three fill one Coverage, from which the final values are derived. In gVCF
 * mode sums are written instead of finished qualities, so that they can be merged later; addHeader
 * switches the enabled keys to match and must run before annotate.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/annotator/RawData.h"
#include "algo/ReadFragment.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/annotator_internal.h"

using namespace annotator;

// Raw and finished forms are both listed, so the base addHeader also removes the definition of
// whichever form is not enabled.
const AnnotationKey CoverageAnnotator::keyTable[] = {
    {1, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {1, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {1, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {1, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {1, "RAW_MQandDP", "2", "Integer", "\"Raw data for RMS mapping quality\""},
    {1, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {1, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {1, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {1, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {2, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The working values of one site.
struct Coverage {
    // Counted before the fragment clip and the usability test, unlike dp.
    int32_t udp = 0;
    int32_t dp = 0;
    // Sum of squared mapping qualities. It is 64-bit because a quality of 254 adds 64516, and
    // about 33,000 such reads would overflow 32 bits.
    int64_t mqSumSq = 0;
    // Reads in mqSumSq; lower than dp when some have quality 255.
    int32_t mqCount = 0;
    std::vector<int64_t> mqSqPerAllele;   // REF, then every ALT by index
    bool perAllele = false;               // reads were assigned to alleles
    // Per column: >= 0 the AD total of a carrier, -1 - n for n reads of one.
    std::vector<int32_t> sampleDepth;
    // Summed over all called samples with AD, while adInformative takes only carriers with at
    // least two reads off REF.
    std::vector<int32_t> adSum;           // per written AD entry
    std::vector<int32_t> adInformative;
    bool hasAd = false;
    int32_t informativeDepth = 0;
};

// The sample is called and not homozygous for REF.
bool carries(const AnnotationContext& c, size_t s)
{
    if (s >= c.alleleCounts.size() || c.alleleCounts[s].empty() || s >= c.likelihoods->size())
        return false;
    // For a diploid sample, counts 2, 0 are homozygous REF and give false; 1, 1 gives true.
    return c.alleleCounts[s][0] != (*c.likelihoods)[s].ploidy;
}

void addInto(std::vector<int32_t>& sums, const std::vector<long>& values)
{
    // Stops at the shorter list, so a sample with fewer AD entries than the first one is still
    // added without reading past its end.
    for (size_t i = 0; i < sums.size() && i < values.size(); ++i)
        sums[i] += (int32_t)values[i];
}

// The AD totals of the called samples and of the carriers with at least two
// reads off REF.
void readAd(const VariantContext& vc, const AnnotationContext& c, Coverage& cov)
{
    for (size_t s = 0; s < c.samples->size() && s < c.alleleCounts.size(); ++s) {
        const std::vector<std::string>* ad = formatValues(vc, (*c.samples)[s], "AD");
        if (c.alleleCounts[s].empty() || !ad || ad->empty())
            continue;
        const std::vector<long> n = integerList(*ad);
        // The first usable sample fixes the number of AD entries for the site.
        if (!cov.hasAd) {
            cov.hasAd = true;
            cov.adSum.assign(n.size(), 0);
            cov.adInformative.assign(n.size(), 0);
        }
        addInto(cov.adSum, n);
        if (!carries(c, s))
            continue;
        long total = 0;
        for (long v : n)
            total += v;
        // AD 10, 1 fails (11 < 11) and 10, 2 passes (11 < 12). n[0] exists because integerList
        // returns at least one number for a non-empty AD.
        if (n[0] + 1 < total) {
            addInto(cov.adInformative, n);
            cov.informativeDepth += (int32_t)total;
        }
        // Set for carriers that fail the test above too; a value of 0 or more also stops
        // countSampleRead from counting their reads again.
        cov.sampleDepth[s] = (int32_t)total;
    }
}

// A carrier without an AD total counts one more read.
void countSampleRead(const AnnotationContext& c, const Read& r, Coverage& cov)
{
    const int32_t s = columnOf(c, r);
    // Counting runs downward from -1, so -4 stands for three reads.
    if (s >= 0 && (size_t)s < cov.sampleDepth.size() && carries(c, (size_t)s) && cov.sampleDepth[s] < 0)
        --cov.sampleDepth[s];
}

// The allele whose first base a read shows at the site, by the table AD is
// counted with at SNP sites; -1 for none.
int32_t baseAllele(const AnnotationContext& c, uint8_t base)
{
    int32_t allele = c.ref->length > 0 && c.ref->bases[0] == base ? 0 : -1;
    // Dropped ALTs are tested first because they have no first base to compare.
    for (size_t i = 0; i < c.alts->size(); ++i)
        if (!isDropped((*c.alts)[i]) && (*c.alts)[i].bases[0] == base)
            allele = (int32_t)i + 1;
    return allele;
}

void countPileup(const AnnotationContext& c, Coverage& cov)
{
    // Per-allele mapping qualities need an allele per read: at SNP sites the
    // base at the site gives it, as it does for AD.
    cov.perAllele = c.variantType == VARIANT_SNP;
    for (Read* r : *c.pileup) {
        // Relies on the pileup being ordered by start position: no later read can cover the site.
        if (r->pos > c.pos)
            break;
        if (c.pos >= r->end)
            continue;
        ++cov.udp;
        uint32_t begin = r->pos, end = r->end;
        clipReadToFragment(*r, begin, end, 0);
        if (c.pos < begin || c.pos >= end)
            continue;
        // In SAM, 255 means that the mapping quality is unavailable. Such a read stays out of the
        // quality sums but still counts in the depth.
        if (r->qual != 255) {
            const int64_t sq = (int64_t)r->qual * r->qual;
            cov.mqSumSq += sq;
            ++cov.mqCount;
            // Only aligned bases are asked for, so a read with a deletion here adds to the site's
            // sum but to no allele.
            const int32_t o = cov.perAllele ? siteOffset(*r, c.pos, KIND_MATCH) : -1;
            const int32_t allele = o >= 0 ? baseAllele(c, r->getBases()[o]) : -1;
            if (allele >= 0)
                cov.mqSqPerAllele[allele] += sq;
        }
        ++cov.dp;
        countSampleRead(c, *r, cov);
    }
}

void countReads(const AnnotationContext& c, Coverage& cov)
{
    cov.perAllele = true;
    const size_t A = c.alts->size();
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const Read& r = *(*c.reads)[i].read;
        // Only reads spanning the site count here, whereas dp below takes each usable read of the
        // region, so dp can be the larger.
        if (r.pos <= c.pos && c.pos < r.end)
            ++cov.udp;
        const double* row = c.readLikelihoods + i * (A + 1);
        if (unusableRead(row[0]))
            continue;
        if (r.qual != 255) {
            const int64_t sq = (int64_t)r.qual * r.qual;
            cov.mqSumSq += sq;
            ++cov.mqCount;
            // A read without likelihoods, or without a clear best allele, adds to the site's sum
            // but to no allele.
            const int32_t allele = std::isnan(row[0]) ? -1 : supportedAllele(*c.alts, row, false);
            if (allele >= 0)
                cov.mqSqPerAllele[allele] += sq;
        }
        ++cov.dp;
        countSampleRead(c, r, cov);
    }
}

// Records merged by joint genotyping: MQ and the per-allele sums from the
// merged raw values, depths of carriers without AD from their FORMAT DP.
void readMergedRecord(VariantContext& vc, const AnnotationContext& c, const CoverageAnnotator& a, Coverage& cov)
{
    const size_t A = c.alts->size();
    if (!a.gvcfMode) {
        const std::vector<std::string>* raw = infoValues(vc, "RAW_MQandDP");
        // An MQ already present is kept. The copy must come before the erase below, since raw
        // points at the erased entry.
        if (!infoValues(vc, "MQ") && raw && a.infoEnabled("MQ"))
            vc.INFO["MQ"] = *raw;
        vc.INFO.erase("RAW_MQandDP");
        const std::vector<std::string>* asRaw = infoValues(vc, "AS_RAW_MQ");
        if (a.infoEnabled("AS_MQ") && asRaw && !asRaw->empty()) {
            ASSumRawData<double> sums("AS_RAW_MQ", 1);
            // The record already has the output's alleles, so each one maps to itself.
            std::vector<int> identity(A + 1);
            for (size_t i = 0; i <= A; ++i)
                identity[i] = (int)i;
            (void)sums.accumulate(identity, asRaw->front().data(), asRaw->front().size());
            // Lets annotate write AS_MQ from these sums although no reads were seen.
            cov.perAllele = true;
            for (size_t i = 0; i < sums.values().size() && i <= A; ++i)
                cov.mqSqPerAllele[i] = std::llround(sums.values()[i]);
        }
        vc.INFO.erase("AS_RAW_MQ");
        removeFormat(vc, "MIN_DP");
    }
    for (size_t s = 0; s < c.samples->size(); ++s) {
        const std::vector<std::string>* dp = formatValues(vc, (*c.samples)[s], "DP");
        // Stored in the same form as counted reads: a DP of 30 becomes -31, which annotate turns
        // back into 30.
        if (carries(c, s) && cov.sampleDepth[s] < 0 && dp && !dp->empty())
            cov.sampleDepth[s] = -1 - (int32_t)integerList({dp->front()}).front();
    }
}

// |length difference| plus, for an ALT of REF's length, the differing bases.
int64_t alleleDistance(const Allele& ref, const Allele& alt)
{
    // REF AT against ALT ATTTG gives 3, and ACG against ATG gives 1. With unequal lengths the
    // bases are not compared.
    int64_t d = std::abs(ref.length - alt.length);
    if (ref.length == alt.length)
        for (int32_t i = 0; i < ref.length; ++i)
            d += ref.bases[i] != alt.bases[i];
    return d;
}

// The divisor of QD beyond the depth: at pileup indel sites with reads, a
// third of the mean size of the called ALTs, at least 1.
double sizeFactor(const AnnotationContext& c)
{
    if (c.variantType == VARIANT_SNP || !c.pileup || !c.reads)
        return 1;
    // Each kept ALT weighs as many copies as the genotypes carry. Distances 12 and 6 with one copy
    // each average 9 and give 3; an average of 2 gives 1, as does a site with no called ALT.
    int64_t weighted = 0, weights = 0;
    for (size_t i = 0; i < c.alts->size(); ++i) {
        if (isDropped((*c.alts)[i]))
            continue;
        int64_t w = 0;
        for (const std::vector<int32_t>& n : c.alleleCounts)
            if (n.size() > i + 1)
                w += n[i + 1];
        weighted += alleleDistance(*c.ref, (*c.alts)[i]) * w;
        weights += w;
    }
    return weights == 0 ? 1 : std::max(1.0, (double)weighted / (double)weights / 3);
}

} // namespace

// Null means that the key has no accumulator. Of the table's keys, AS_MQ and MIN_DP reach the
// median at the end.
Annotator::RawData* CoverageAnnotator::newRawData(const char* key)
{
    const std::string k = key;
    if (k == "DP" || k == "UDP")
        return new SumRawData(key);
    if (k == "RAW_MQandDP")
        return new RMSRawData<long>(key);
    if (k == "AS_RAW_MQ")
        return new ASSumRawData<double>(key, 1);
    if (k == "MQ" || k == "RAW_MQ" || k == "QD" || k == "AS_QD")
        return nullptr;
    return new MedianRawData(key);
}

void CoverageAnnotator::addHeader(VCFHeader* header)
{
    // Keys are exchanged only if enabled, so a request for MQ yields RAW_MQandDP in gVCF mode and
    // the reverse otherwise. The base call comes last so that the header declares the exchanged
    // set.
    if (gvcfMode) {
        if (infoEnabled("DP"))
            formatKeys.insert("MIN_DP");
        swapKey(infoKeys, "MQ", "RAW_MQandDP");
        swapKey(infoKeys, "AS_MQ", "AS_RAW_MQ");
    } else {
        // MIN_DP has no use outside gVCF mode; a request for it enables QD instead.
        if (formatKeys.erase("MIN_DP"))
            infoKeys.insert("QD");
        swapKey(infoKeys, "RAW_MQ", "MQ");
        swapKey(infoKeys, "RAW_MQandDP", "MQ");
        swapKey(infoKeys, "AS_RAW_MQ", "AS_MQ");
    }
    Annotator::addHeader(header);
}

void CoverageAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    const std::vector<Allele>& alts = *c.alts;
    const size_t A = alts.size();
    Coverage cov;
    cov.sampleDepth.assign(c.samples->size(), -1);
    cov.mqSqPerAllele.assign(A + 1, 0);
    // Must precede the counting of reads, which skips carriers that already have an AD total.
    readAd(vc, c, cov);

    if (cov.hasAd && !gvcfMode) {
        std::vector<double> qd;
        size_t k = 0;
        for (size_t i = 0; i < A; ++i) {
            if (isDropped(alts[i]))
                continue;
            // k numbers the kept ALTs, as AD does, while i indexes all of them. With the second of
            // three ALTs dropped, the third has i = 2 and k = 2.
            ++k;
            const std::vector<double>* byAlt = c.acResult ? &c.acResult->log10PosteriorRefByAlt : nullptr;
            // Separate posteriors are used only when there are at least two; otherwise the site's
            // posterior serves. At -30 with 20 informative reads the value is 15.00.
            const double q = !c.acResult ? NAN
                             : byAlt->size() >= 2 && i < byAlt->size() ? (*byAlt)[i]
                                                                        : c.acResult->log10PosteriorRef;
            const int64_t depth = k < cov.adInformative.size() ? (int64_t)cov.adInformative[k] + cov.adInformative[0]
                                                                : 0;
            // No informative reads: no value rather than a division by 0.
            qd.push_back(depth > 0 ? -10.0 * q / (double)depth : NAN);
        }
        setAlleleValues(*this, vc, "AS_QD", "%.2f", qd);
    }

    if (c.pileup) {
        countPileup(c, cov);
        // With no read left after clipping, none of the keys below is written; AS_QD may already
        // have been.
        if (cov.dp == 0)
            return;
    } else if (c.reads) {
        countReads(c, cov);
    } else {
        readMergedRecord(vc, c, *this, cov);
    }

    if (c.pileup || c.reads) {
        setInfo(vc, "UDP", cov.udp);
        setInfo(vc, "DP", cov.dp);
        if (!gvcfMode) {
            // Root mean square: qualities 60 and 20 give sqrt(4000 / 2) = 44.72.
            setInfo(vc, "MQ", "%.2f", cov.mqCount ? std::sqrt((double)cov.mqSumSq / cov.mqCount) : 0.0);
        } else {
            // Sum and count stay apart because a finished mean could not be combined exactly
            // across records; the same two reads give 4000,2.
            setInfo(vc, "RAW_MQandDP", "%ld,%d", (long)cov.mqSumSq, cov.mqCount);
            if (infoEnabled("AS_RAW_MQ")) {
                std::vector<double> sums;
                // Dropped ALTs are skipped so that the list lines up with the alleles written.
                for (size_t a = 0; a <= A; ++a)
                    if (a == 0 || !isDropped(alts[a - 1]))
                        sums.push_back((double)cov.mqSqPerAllele[a]);
                setInfo(vc, "AS_RAW_MQ", "%s", formatAlleleValues(sums, 1).c_str());
            }
        }
    }

    if (!gvcfMode && cov.hasAd && cov.perAllele) {
        std::vector<double> mq;
        size_t k = 0;
        for (size_t i = 0; i < A; ++i) {
            if (isDropped(alts[i]))
                continue;
            ++k;
            // The divisor is the allele's AD total, not a count of the reads that were summed; a
            // total of 0 gives 0.
            const int32_t n = k < cov.adSum.size() ? cov.adSum[k] : 0;
            mq.push_back(n ? std::sqrt((double)cov.mqSqPerAllele[i + 1] / n) : 0.0);
        }
        setAlleleValues(*this, vc, "AS_MQ", "%.2f", mq);
    }

    // Without informative carriers, the depth of every carrier is used. Both encodings are decoded
    // here, and samples still at -1 add 0.
    if (cov.informativeDepth == 0)
        for (int32_t d : cov.sampleDepth)
            cov.informativeDepth += d >= 0 ? d : -d - 1;
    // The divisor is positive, as the depth is above 0 and sizeFactor is at least 1. A QUAL of 600
    // over 20 reads with factor 1 gives 30.00.
    if (cov.informativeDepth > 0 && c.variantType != 0 && !std::isnan(c.qual))
        setInfo(vc, "QD", "%.2f", c.qual / (cov.informativeDepth * sizeFactor(c)));
}
