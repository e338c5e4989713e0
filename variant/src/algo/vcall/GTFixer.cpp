#include "algo/vcall/GTFixer.h"

#include "algo/vcall/GVCFtyper.h"
#include "algo/annotator/AnnotationContext.h"
#include "base/Assert.h"
#include "base/NumberFormat.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace {

const AnnotationKey kNoKeys[] = {{0, nullptr, nullptr, nullptr, nullptr}};

void removeKey(std::map<std::string, std::vector<std::string>>& sample, const char* key) { sample.erase(key); }

// Unphased, in allele order, numbering only the ALTs still written.
std::string genotypeText(const std::vector<int32_t>& counts, const std::vector<Allele>& alts, int32_t ploidy)
{
    std::string gt;
    if (counts.empty()) {
        for (int32_t i = 0; i < ploidy; ++i)
            gt += i ? "/." : ".";
        return gt;
    }
    uint32_t number = 0;
    for (size_t a = 0; a < counts.size(); ++a) {
        if (a > 0 && (a > alts.size() || alts[a - 1].length == 0))
            continue;
        for (int32_t c = 0; c < counts[a]; ++c) {
            if (!gt.empty())
                gt += '/';
            appendFormat(gt, "%u", number);
        }
        ++number;
    }
    return gt;
}

} // namespace

GTFixer::GTFixer(bool mlInputs) : Annotator(kNoKeys, false), mlInputs(mlInputs) {}

void GTFixer::addHeader(VCFHeader* header)
{
    for (const char* id : {"PL", "ML"})
        if (!formatEnabled(id))
            header->removeFormat(id);
}

void GTFixer::annotate(VariantContext& vc, AnnotationContext& c) const
{
    const void* priv = vc.priv;
    ALWAYS_ASSERT(priv);
    const auto& data = *static_cast<const std::vector<SampleData>*>(priv);
    for (size_t s = 0; s < c.samples->size() && s < data.size(); ++s) {
        const int32_t ploidy = (*c.likelihoods)[s].ploidy;
        if (ploidy == 0)
            continue;
        auto& sample = vc.FORMAT[(*c.samples)[s]];
        if (!formatEnabled("PL"))
            removeKey(sample, "PL");
        if (!formatEnabled("ML"))
            removeKey(sample, "ML");
        const int32_t g = data[s].gq;
        if (!mlInputs) {
            if (g == -2)
                removeKey(sample, "PL");
            if (c.alleleCounts[s].empty()) {
                removeKey(sample, "PGT");
                removeKey(sample, "PID");
            }
            continue;
        }
        if (g < 0)
            continue;
        sample["GQ"].assign(1, std::to_string(g));
        c.alleleCounts[s] = data[s].counts;
        sample["GT"].assign(1, genotypeText(data[s].counts, *c.alts, ploidy));
    }
}
