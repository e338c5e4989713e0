/*
 * Compares ALT with REF reads by rank sum tests on base quality, clipping, mapping quality and
 * read position, for the site and per allele. annotate fills one Site from the first source
 * present: reads with likelihoods, a pileup, or else the raw histograms already in the record.
 * Site-wide scores come from its plain lists, allele-specific ones from its histograms. In
 * gvcfMode the histograms are written raw, so that a later joint step can merge them; otherwise
 * each kept ALT is scored against REF.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "algo/annotator/RawData.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/annotator_internal.h"
#include "base/MathUtils.h"
#include "readdata/reads/ReadClip.h"

using namespace annotator;

const AnnotationKey RankSumAnnotator::keyTable[] = {
    {1, "BaseQRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {1, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {1, "MQRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {1, "ReadPosRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {1, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {1, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {1, "AS_BaseQRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {1, "AS_MQRankSum", "A", "Float",
     "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {1, "AS_ReadPosRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {1, "AS_RAW_BaseQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {1, "AS_RAW_MQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {1, "AS_RAW_ReadPosRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

using Histograms = ASKVRawData<int32_t, int32_t>;

// Applied to pileup reads only; collectReads takes bases of any quality.
constexpr uint8_t kMinBaseQuality = 6;
// NBQ averages the qualities this far on either side of the site.
constexpr int32_t kNeighbourhood = 5;

// The ALT and REF values of one feature.
struct Sides {
    // Kept unsorted and with duplicates; rankSumScore does the ordering and grouping.
    std::vector<int32_t> alt, ref;
    void add(bool isAlt, int32_t v) { (isAlt ? alt : ref).push_back(v); }
};

// The allele-specific features: the finished key, its raw form, and which
// list of the site feeds it.
enum Feature { MQ_FEATURE, READ_POS_FEATURE, BASE_Q_FEATURE, NUM_FEATURES };
// Both tables are indexed by Feature, so their order must follow the enum.
const char* const kAsKeys[NUM_FEATURES] = {"AS_MQRankSum", "AS_ReadPosRankSum", "AS_BaseQRankSum"};
const char* const kRawKeys[NUM_FEATURES] = {"AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "AS_RAW_BaseQRankSum"};

struct Site {
    Sides baseQ, clipping, mq, readPos;
    // Null for a feature with neither of its keys enabled, so test before use.
    std::unique_ptr<Histograms> raw[NUM_FEATURES];
    int64_t readPosSum = 0, readCount = 0;
    int64_t nbqSum = 0, nbqCount = 0;

    void count(Feature f, int32_t slot, int32_t value)
    {
        // A slot of -1 marks a read that belongs in no histogram: one from a pileup, or one whose
        // allele is dropped.
        if (raw[f] && slot >= 0)
            raw[f]->add((size_t)slot, value);
    }
    // The base quality and position of a read at offset o, and for an ALT
    // read its neighbours' qualities (clip: the read's clip, or null).
    void addSiteBase(bool isAlt, Read& r, const ReadClip* clip, int32_t o, int32_t slot)
    {
        // Position and quality are taken once and go both to the site lists and to the histogram
        // of the slot.
        const int32_t L = r.len, position = readPosition(o, L), q = qualityAt(r, clip, o);
        baseQ.add(isAlt, q);
        readPos.add(isAlt, position);
        count(BASE_Q_FEATURE, slot, q);
        count(READ_POS_FEATURE, slot, position);
        readPosSum += position;
        ++readCount;
        if (!isAlt)
            return;
        // The window includes the site itself and is cut at the read's ends: in a read of 100
        // bases, offset 50 adds 11 values (45 to 55) and offset 2 adds 8 (0 to 7).
        for (int32_t i = std::max(0, o - kNeighbourhood); i <= std::min(L - 1, o + kNeighbourhood); ++i) {
            nbqSum += qualityAt(r, clip, i);
            ++nbqCount;
        }
    }
    // Bases a clip shares with its overlapping mate were seen twice: their
    // qualities are capped.
    static uint8_t qualityAt(Read& r, const ReadClip* clip, int32_t o)
    {
        return clip && clip->mate ? r.clipGetQual(*clip, o) : r.getQuals()[o];
    }
};

// Pileup reads: the base at the site decides the side (single-base ALTs only).
void collectPileup(const AnnotationContext& c, Site& site)
{
    // Relies on the pileup being sorted by start: the first read starting after the site ends the
    // loop.
    for (Read* r : *c.pileup) {
        if (r->pos > c.pos)
            break;
        if (c.pos >= r->end || r->qual < 1 || r->qual > 254)
            continue;
        const int32_t o = siteOffset(*r, c.pos, KIND_MATCH);
        if (o < 0)
            continue;
        if (r->getQuals()[o] < kMinBaseQuality)
            continue;
        const uint8_t base = r->getBases()[o];
        bool isAlt = false;
        // The first REF base is tested first, and any other base must equal a single-base ALT.
        // With REF A and ALTs G and AT, a G counts as ALT and a T is skipped.
        if (c.ref->length < 1 || base != c.ref->bases[0]) {
            isAlt = std::any_of(c.alts->begin(), c.alts->end(),
                                [&](const Allele& a) { return a.length == 1 && a.bases[0] == base; });
            if (!isAlt)
                continue;
        }
        site.mq.add(isAlt, r->qual);
        site.addSiteBase(isAlt, *r, nullptr, o, -1);
    }
}

// Reads with likelihoods: the allele they support decides the side.
void collectReads(const AnnotationContext& c, const std::vector<int32_t>& alleleSlot, Site& site)
{
    const size_t A = c.alts->size();
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const ReadClip& clip = (*c.reads)[i];
        Read& r = *clip.read;
        const double* row = c.readLikelihoods + i * (A + 1);
        if (r.qual < 1 || r.qual > 254 || std::isnan(row[0]))
            continue;
        const int32_t k = supportedAllele(*c.alts, row, false);
        if (k < 0)
            continue;
        const bool isAlt = k != 0;
        const int32_t slot = alleleSlot[k];
        // Deletions are accepted here, unlike in the pileup. A read without an offset still counts
        // for mapping quality and clipping below.
        const int32_t o = siteOffset(r, c.pos, KIND_MATCH | KIND_DEL);
        if (o >= 0)
            site.addSiteBase(isAlt, r, &clip, o, slot);
        // The number of read bases outside the clip's kept range; not collected when a pileup is
        // also given.
        if (!c.pileup)
            site.clipping.add(isAlt, r.len - (clip.readEnd - clip.readStart));
        site.mq.add(isAlt, r.qual);
        site.count(MQ_FEATURE, slot, r.qual);
    }
}

// Each value of a histogram repeated by its count, ascending.
std::vector<int32_t> expand(const std::vector<std::map<int32_t, int32_t>>& maps, size_t slot)
{
    // Counts {20: 2, 30: 1} give 20, 20, 30. A missing slot gives an empty list, and negative
    // counts are taken as 0.
    std::vector<int32_t> values;
    if (slot < maps.size())
        for (const auto& [v, n] : maps[slot])
            values.insert(values.end(), (size_t)std::max(n, 0), v);
    return values;
}

} // namespace

double rankSumScore(const int32_t* direction, const std::vector<int32_t>& alt, const std::vector<int32_t>& ref)
{
    // The map sorts the values and joins ties: ALT {30, 30, 20} and REF {20, 40} become the groups
    // 20 (1, 1), 30 (2, 0) and 40 (0, 1), with the ALT count first. The test receives only these
    // counts, so their ascending order carries the ranks.
    std::map<int32_t, RankTieGroup> groups;
    for (int32_t v : alt)
        ++groups[v].sample1;
    for (int32_t v : ref)
        ++groups[v].sample2;
    std::vector<RankTieGroup> ordered;
    ordered.reserve(groups.size());
    for (const auto& [v, g] : groups)
        ordered.push_back(g);
    return mannWhitneyUTest(direction, (int32_t)alt.size(), (int32_t)ref.size(), ordered);
}

Annotator::RawData* RankSumAnnotator::newRawData(const char* key)
{
    // The raw keys hold histograms that must be merged value by value; all other keys use the
    // median form.
    if (std::strncmp(key, "AS_RAW_", 7) == 0)
        return new Histograms(key);
    return new MedianRawData(key);
}

void RankSumAnnotator::addHeader(VCFHeader* header)
{
    // Exchanges finished and raw keys before the base class handles the header. The same flag
    // decides in annotate which form is written, so the two must agree.
    for (int f = 0; f < NUM_FEATURES; ++f) {
        if (gvcfMode)
            swapKey(infoKeys, kAsKeys[f], kRawKeys[f]);
        else
            swapKey(infoKeys, kRawKeys[f], kAsKeys[f]);
    }
    Annotator::addHeader(header);
}

void RankSumAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    // Nothing is computed for this type. Without reads or a pileup, values already in the record
    // are removed as well; with either, INFO is left untouched.
    if (c.variantType == 0) {
        if (!c.reads && !c.pileup)
            for (const char* key : {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                    "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum",
                                    "ReadPosEndDist", "NBQ"})
                vc.INFO.erase(key);
        return;
    }
    const std::vector<Allele>& alts = *c.alts;
    // keptAlleles maps a slot to its allele and alleleSlot is the inverse, with -1 for dropped
    // ones. If the second of three ALTs is dropped, they are {0, 1, 3} and {0, 1, -1, 2}. Slot 0
    // is REF.
    std::vector<int> keptAlleles = {0};
    std::vector<int32_t> alleleSlot(alts.size() + 1, -1);
    alleleSlot[0] = 0;
    for (size_t i = 0; i < alts.size(); ++i) {
        if (isDropped(alts[i]))
            continue;
        alleleSlot[i + 1] = (int32_t)keptAlleles.size();
        keptAlleles.push_back((int)i + 1);
    }
    Site site;
    // Either form of the key is enough, because finished scores are computed from the same
    // histograms.
    for (int f = 0; f < NUM_FEATURES; ++f)
        if (infoEnabled(kAsKeys[f]) || infoEnabled(kRawKeys[f]))
            site.raw[f] = std::make_unique<Histograms>(kRawKeys[f]);
    // Gives every kept allele a slot up front, even one that no read supports.
    if (c.reads || c.pileup)
        for (auto& raw : site.raw)
            if (raw)
                raw->ensureAlleles(keptAlleles.size());

    if (c.reads) {
        collectReads(c, alleleSlot, site);
    } else if (c.pileup) {
        collectPileup(c, site);
    } else {
        // Joint genotyping: the merged histograms of the record.
        for (int f = 0; f < NUM_FEATURES; ++f) {
            // The text belongs to the record, so it has to be accumulated before the key is
            // erased. The erase happens even for a disabled feature; in gvcfMode the merged form
            // is written again below.
            const std::vector<std::string>* text = infoValues(vc, kRawKeys[f]);
            if (site.raw[f] && text && !text->empty())
                (void)site.raw[f]->accumulate(keptAlleles, text->front().data(), text->front().size());
            vc.INFO.erase(kRawKeys[f]);
        }
    }

    // A private copy: the test only reads it, but the annotator is shared.
    const int32_t direction = continuityDirection;
    const std::pair<const char*, const Sides*> scores[] = {
        {"BaseQRankSum", &site.baseQ}, {"ClippingRankSum", &site.clipping},
        {"MQRankSum", &site.mq},       {"ReadPosRankSum", &site.readPos},
    };
    // A NaN score is not written, so the key is absent instead of holding an invalid number.
    for (const auto& [key, sides] : scores) {
        const double z = rankSumScore(&direction, sides->alt, sides->ref);
        if (!std::isnan(z))
            setInfo(vc, key, "%.3f", z);
    }
    // The mean runs over ALT and REF reads together, while NBQ below covers ALT reads only. The
    // counts guard both divisions against zero.
    if (site.readCount)
        setInfo(vc, "ReadPosEndDist", "%.3f", (double)site.readPosSum / (double)site.readCount);
    if (site.nbqCount)
        setInfo(vc, "NBQ", "%.3f", (double)site.nbqSum / (double)site.nbqCount);

    for (int f = 0; f < NUM_FEATURES; ++f) {
        if (!site.raw[f])
            continue;
        if (gvcfMode) {
            std::string key, value;
            if (site.raw[f]->format(key, value))
                setInfo(vc, kRawKeys[f], "%s", value.c_str());
            continue;
        }
        // All ALTs are tested against the same REF values, so these are expanded once.
        const std::vector<int32_t> ref = expand(site.raw[f]->maps(), 0);
        std::vector<double> z;
        // Every kept ALT adds a score, even a NaN, so z stays aligned with the kept ALTs: entry 0
        // belongs to slot 1.
        for (size_t slot = 1; slot < keptAlleles.size(); ++slot)
            z.push_back(rankSumScore(&direction, expand(site.raw[f]->maps(), slot), ref));
        setAlleleValues(*this, vc, kAsKeys[f], "%.3f", z);
    }
}
