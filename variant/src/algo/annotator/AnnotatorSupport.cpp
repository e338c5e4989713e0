// The helpers the standard annotators share (annotator_internal.h).
#include <algorithm>
#include <cstdlib>

#include "algo/ReadFragment.h"
#include "algo/annotator/annotator_internal.h"
#include "base/ParseUtils.h"
#include "readdata/vcf/VariantContext.h"

namespace annotator {

int32_t supportedAllele(const std::vector<Allele>& alts, const double* row, bool keptOnly)
{
    double margin = 0;
    const int32_t k = keptOnly ? bestKeptAllele(alts, row, margin) : bestAllele(alts, row, margin);
    return k >= 0 && margin > kAlleleSupportMargin ? k : -1;
}

// Offset in the read of the base at pos, or -1 when the fragment clip removes pos or no block of
// the requested kinds covers it.
int32_t siteOffset(const Read& r, uint32_t pos, uint32_t kinds)
{
    uint32_t begin = r.pos, end = r.end;
    clipReadToFragment(r, begin, end, 0);
    if (pos < begin || pos >= end)
        return -1;
    CigarWalk w;
    r.initCigarWalk(w, pos, pos + 1, kinds);
    while (r.nextCigarBlock(w)) {
        if (pos < w.blockRefStart)
            return -1;
        if (pos < w.refPos) {
            // A deletion consumes no read bases, so every position in it maps to the block's query
            // start. Otherwise a block from 100 with query start 5 puts position 103 at offset 8.
            const uint32_t o = w.kind == KIND_DEL ? w.blockQueryStart : w.blockQueryStart + (pos - w.blockRefStart);
            return o < (uint32_t)r.len ? (int32_t)o : -1;
        }
    }
    return -1;
}

void setAlleleValues(const Annotator& a, VariantContext& record, const char* key, const char* format,
                     const std::vector<double>& values)
{
    if (std::none_of(values.begin(), values.end(), [](double v) { return !std::isnan(v); }))
        return;
    for (double v : values) {
        if (std::isnan(v))
            a.setInfo(record, key, "%s", ".");
        else
            a.setInfo(record, key, format, v);
    }
}

std::vector<long> integerList(const std::vector<std::string>& texts)
{
    std::vector<long> numbers;
    for (const std::string& text : texts) {
        // The bound includes text.size(), so an empty text gives one 0 and "3,,5" gives 3, 0, 5.
        // Each text thus yields at least one number.
        for (size_t from = 0; from <= text.size();) {
            size_t to = text.find(',', from);
            if (to == std::string::npos)
                to = text.size();
            // A prefix, as htslib reads an integer value; never past the comma.
            const char* p = text.data() + from;
            int32_t v = 0;
            numbers.push_back(readBoundedInt(p, text.data() + to, v) ? v : 0);
            from = to + 1;
        }
    }
    return numbers;
}

// The result points into the record, so it must be used before that key is erased.
const std::vector<std::string>* infoValues(const VariantContext& record, const char* key)
{
    auto it = record.INFO.find(key);
    return it == record.INFO.end() ? nullptr : &it->second;
}

const std::vector<std::string>* formatValues(const VariantContext& record, const std::string& sample,
                                             const char* key)
{
    auto s = record.FORMAT.find(sample);
    if (s == record.FORMAT.end())
        return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

void removeFormat(VariantContext& record, const char* key)
{
    for (auto& [sample, keys] : record.FORMAT)
        keys.erase(key);
}

bool swapKey(std::set<std::string>& keys, const char* from, const char* to)
{
    // A key that was not enabled leaves the set unchanged, so the swap never switches on something
    // nobody asked for.
    if (!keys.erase(from))
        return false;
    keys.insert(to);
    return true;
}

} // namespace annotator
