/*
 * Splits one inner metric by read category. Each read is first counted alone in a scratch
 * accumulator, whose result is then merged into the UNPAIRED accumulator or into two of the pair
 * accumulators. Merge, finalize and output work on the category accumulators alone, so the scratch
 * one holds nothing a caller sees. For output, UNPAIRED stands in for all categories when the
 * table count and titles are asked for, and a label column is put before the inner text.
 */
#include "algo/metrics/MultiLevelMetrics.h"

#include "base/Assert.h"
#include "readdata/reads/Read.h"

namespace {

// Indexed by Category, so the order must match the enum; the order of the output blocks is set in
// getTextOutputs instead.
const char* const kLabels[] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};

}  // namespace

template <class M, class B>
MultiCategroyReadMetric<M, B>::MultiCategroyReadMetric(const B& builder)
{
    for (auto& m : categoryMetrics_)
        m.reset(builder.make());
    readMetric_.reset(builder.make());
}

template <class M, class B>
MultiCategroyReadMetric<M, B>::~MultiCategroyReadMetric() = default;

template <class M, class B>
void MultiCategroyReadMetric<M, B>::handleRead(Read* read, const std::string& refBases, Locus refStart)
{
    // merge adds everything the scratch metric holds, so without this reset the previous read
    // would be counted again.
    readMetric_->reset();
    readMetric_->handleRead(read, refBases, refStart);
    const uint32_t f = read->flag;
    if (!(f & 0x1)) {
        categoryMetrics_[UNPAIRED]->merge(*readMetric_);
        return;
    }
    // Flag 0x41 goes to FIRST_OF_PAIR and PAIR, 0x81 to SECOND_OF_PAIR and PAIR; 0x1 with neither
    // end bit also lands in SECOND_OF_PAIR.
    categoryMetrics_[(f & 0x40) ? FIRST_OF_PAIR : SECOND_OF_PAIR]->merge(*readMetric_);
    categoryMetrics_[PAIR]->merge(*readMetric_);
}

template <class M, class B>
void MultiCategroyReadMetric<M, B>::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const MultiCategroyReadMetric&>(other);
    for (int i = 0; i < kCategories; ++i)
        categoryMetrics_[i]->merge(*o.categoryMetrics_[i]);
}

template <class M, class B>
void MultiCategroyReadMetric<M, B>::reset()
{
    for (auto& m : categoryMetrics_)
        m->reset();
}

template <class M, class B>
void MultiCategroyReadMetric<M, B>::finalize()
{
    for (auto& m : categoryMetrics_)
        m->finalize();
}

template <class M, class B>
int MultiCategroyReadMetric<M, B>::nType() const
{
    return categoryMetrics_[UNPAIRED]->nType();
}

template <class M, class B>
void MultiCategroyReadMetric<M, B>::getTitles(std::vector<std::string>& titles) const
{
    // Named as in the assertion text.
    const int nType = this->nType();
    const int n = nType;
    std::vector<std::string> inTitles;
    categoryMetrics_[UNPAIRED]->getTitles(inTitles);
    ALWAYS_ASSERT((int)inTitles.size() == nType);
    titles.resize((size_t)n);
    for (int t = 0; t < n; ++t)
        titles[(size_t)t] = "CATEGORY\t" + inTitles[(size_t)t];
}

template <class M, class B>
void MultiCategroyReadMetric<M, B>::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    const int nType = this->nType();
    const int n = nType;
    std::vector<std::vector<std::string>> inTextOutput[kCategories];
    for (int i = 0; i < kCategories; ++i) {
        categoryMetrics_[i]->getTextOutputs(inTextOutput[i]);
        ALWAYS_ASSERT((int)inTextOutput[i].size() == nType);
    }
    lines.assign((size_t)n, {});
    auto append = [&](int category) {
        for (int t = 0; t < n; ++t)
            for (const std::string& line : inTextOutput[category][(size_t)t])
                lines[(size_t)t].push_back(std::string(kLabels[category]) + "\t" + line);
    };
    // Pair lines whenever PAIR counted a read, not only when a first-of-pair
    // read was seen: paired reads without 0x40 would otherwise vanish.
    const bool pairLines = categoryMetrics_[PAIR]->count() > 0;
    if (pairLines) {
        append(FIRST_OF_PAIR);
        append(SECOND_OF_PAIR);
        append(PAIR);
    }
    // With no read counted at all, UNPAIRED still supplies its rows, so the table is not dropped;
    // with pairs only, its block is left out.
    if (categoryMetrics_[UNPAIRED]->count() > 0 || !pairLines)
        append(UNPAIRED);
}

template <class M, class B>
int64_t MultiCategroyReadMetric<M, B>::count() const
{
    // Paired reads are merged into PAIR as well as into one end, so adding the ends too would
    // count them twice: UNPAIRED 3 and PAIR 10 give 13.
    return categoryMetrics_[UNPAIRED]->count() + categoryMetrics_[PAIR]->count();
}

// The member bodies live in this source file and the header declares this instantiation extern, so
// another inner metric needs its own line here.
template class MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>;

ReadMetrics* MultiCategroyAlignmentSummaryMetricBuilder::create() const
{
    return new MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>(inner_);
}
