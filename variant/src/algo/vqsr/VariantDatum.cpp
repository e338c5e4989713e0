/*
 * Sizes sites, tests for missing annotations, classes alleles and reorders data by random swaps or
 * by an index list. The three public permute functions share one template, which gathers into a
 * fresh vector, so no entry is overwritten before it is read; each index must lie inside v.
 */
#include "algo/vqsr/VariantDatum.h"

#include <string>
#include <utility>

#include "base/java_random.h"

void Datum::resize(size_t n)
{
    annotations.resize(n, 0.0);
    isNull.resize(n, true);
}

bool isMissing(const Datum& d, size_t a)
{
    // Without flags, NaN is recognised as the one value that differs from itself.
    return d.isNull.empty() ? d.annotations[a] != d.annotations[a] : (bool)d.isNull[a];
}

namespace vqsr {

int variantTypeOf(std::string_view ref, std::string_view alt, int* altCount)
{
    int mask = 0, count = 0;
    for (size_t from = 0;; ++count) {
        const size_t comma = alt.find(',', from);
        const std::string_view entry = alt.substr(from, comma == std::string_view::npos ? alt.npos : comma - from);
        if (!entry.empty() && entry != ref) {
            if (entry.size() != ref.size())
                mask |= 2;
            else
                mask |= ref.size() == 1 ? 1 : 4;
        }
        if (comma == std::string_view::npos) {
            // The last entry has no comma after it and the break skips the loop's own increment,
            // so it is counted here: "G,,T" gives 3, an empty alt 1.
            ++count;
            break;
        }
        from = comma + 1;
    }
    if (altCount)
        *altCount = count;
    return mask;
}

void shuffleData(Datum** first, Datum** last, JavaUtil::Random& random)
{
    const long n = last - first;
    for (long i = 1; i < n; ++i) {
        const int r = (int)(random.nextDouble() * (double)(i + 1));
        // The remainder holds j within 0..i.
        const long j = r % (i + 1);
        if (first[i] != first[j])
            std::swap(first[i], first[j]);
    }
}

template <typename Vector>
static void permute(Vector& v, const std::vector<int>& index)
{
    Vector out(v.size());
    for (size_t i = 0; i < index.size(); ++i)
        out[i] = v[(size_t)index[i]];
    v = std::move(out);
}

void permuteValues(std::vector<double>& v, const std::vector<int>& index)
{
    permute(v, index);
}

void permuteStrings(std::vector<std::string>& v, const std::vector<int>& index)
{
    permute(v, index);
}

void permuteBits(std::vector<bool>& v, const std::vector<int>& index)
{
    permute(v, index);
}

} // namespace vqsr
