/*
 * Tests for each ALT whether its reads split between tumor and normal differently from the REF
 * reads. annotate counts the assigned reads per allele and sample, and alleleDepthPValue turns
 * each ALT's four counts into a p-value by walking the tables with the same margins on both sides
 * of the observed one. The result is stored as -10 log10(p), so a larger figure means a less
 * likely split.
 */
#include "algo/onco/tnhaplotyper2/TumorNormalIndependence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/onco/tnhaplotyper2/Kaltrin2.h"
#include "algo/onco/tnhaplotyper2/SomaticAnnotators.h"
#include "base/MathUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VariantContext.h"

double alleleDepthPValue(int32_t a, int32_t b, int32_t c, int32_t d)
{
    auto probability = [](int32_t a, int32_t b, int32_t c, int32_t d) {
        return Table2x2{a, b, c, d}.hypergeometricProbability(false);
    };
    const double observed = probability(a, b, c, d);
    // Equally likely tables can differ in their last bits after rounding; the small margin keeps
    // such ties in the tail.
    const double t = observed + observed * 1e-10;
    // Each side's sum of tables no more likely than the observed one, and
    // whether a more likely table was met (the side passes the mode).
    auto side = [&](int32_t step, double& sum) {
        bool monotone = true;
        sum = 0;
        for (int32_t x = a + step, y = b - step, z = c - step, w = d + step; x >= 0 && y >= 0 && z >= 0 && w >= 0;
             x += step, y -= step, z -= step, w += step) {
            const double p = probability(x, y, z, w);
            if (p <= t)
                sum += p;
            else
                monotone = false;
        }
        return monotone;
    };
    double low = 0, high = 0;
    const bool lowMonotone = side(-1, low);
    const bool highMonotone = side(1, high);
    // A more likely table on one side puts the observed one in the opposite tail, so only that
    // opposite side is added. For 3, 0, 1, 4 the observed probability is 4/56: the low side meets
    // 24/56 and the high side has no table, so p stays 4/56, about 0.071, and ADFQ is about 11.46.
    double p = observed;
    if (!lowMonotone)
        p += high;
    else if (!highMonotone)
        p += low;
    else
        p += std::min(low, high);
    return std::min(p, 1.0);
}

Annotator::RawData* TumorNormalIndependenceAnnotator::newRawData(const char* key) { return newMedianRawData(key); }

void TumorNormalIndependenceAnnotator::annotate(VariantContext& record, AnnotationContext& context) const
{
    const SomaticAnnotationContext& c = dynamic_cast<const SomaticAnnotationContext&>(context);
    if (c.normalSample < 0)
        return;
    const std::vector<Allele>& alts = *c.alts;
    std::vector<int32_t> tumor(alts.size() + 1, 0), normal(alts.size() + 1, 0);
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const int32_t k = (*c.readAllele)[i];
        if (k < 0)
            continue;
        const Read* r = (*c.reads)[i].read;
        // A read without a read group counts as normal, as does one of any sample but the tumor.
        const bool isTumor = r->readGroup && r->readGroup->sampleIndex == c.tumorSample;
        ++(isTumor ? tumor : normal)[(size_t)k];
    }
    for (size_t i = 0; i < alts.size(); ++i) {
        if (alts[i].length == 0)
            continue;
        const double p = alleleDepthPValue(tumor[i + 1], normal[i + 1], tumor[0], normal[0]);
        record.setInfoF("ADFQ", "%f", -10 * std::log10(p));
    }
}

const AnnotationKey kTumorNormalIndependenceKeys[] = {
    {ANNOTATION_INFO, "ADFQ", "A", "Float", "\"Allele depth fisher test phred score\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

AlgoSpecificAnnotatorBuilder<TumorNormalIndependenceAnnotator, Kaltrin2> adfqBuilder(kTumorNormalIndependenceKeys);

} // namespace
