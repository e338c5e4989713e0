/*
 * Tallies the bases that reads carry at each sequencing cycle and prints them as percentages, one
 * row per cycle. The stage parses two filters and adds a factory holding them. Metrics objects
 * then take reads one at a time, can be merged with one another, and give their rows at the end.
 * Both read ends keep vectors of one common length, which the growing, merging and printing code
 * relies on.
 */
#include "algo/metrics/BaseDistributionByCycle.h"

#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cstring>

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s bd_metrics.txt\n\n",
};

// Base letter (either case) -> class A 0, C 1, G 2, T 3; everything else N 4.
struct BaseClassTable {
    uint8_t cls[256];
    BaseClassTable()
    {
        std::memset(cls, 4, sizeof cls);
        const char* letters = "ACGT";
        for (uint8_t k = 0; k < 4; ++k) {
            // Setting bit 0x20 gives the lower-case ASCII letter: 'A' is 0x41 and 'a' is 0x61, so
            // both map to class 0.
            cls[(uint8_t)letters[k]] = k;
            cls[(uint8_t)(letters[k] | 0x20)] = k;
        }
    }
};
const BaseClassTable kBaseClass;

}  // namespace

void BaseDistributionByCycleMetrics::grow(size_t n)
{
    // Testing one vector is enough, because all vectors of both ends are resized together. They
    // only get longer here: after reads of 100 and then 150 bases, cycles 101 to 150 start at zero
    // and the earlier counts stay.
    if (n <= ends_[0].cycleTotals.size())
        return;
    for (End& e : ends_) {
        for (auto& v : e.baseCounts)
            v.resize(n, 0.0);
        e.cycleTotals.resize(n, 0);
    }
}

void BaseDistributionByCycleMetrics::handleRead(Read* read, const std::string&, Locus)
{
    const uint32_t f = read->flag;
    if ((settings_->pfReadsOnly && (f & 0x200)) || (settings_->alignedReadsOnly && (f & 0x4)) || (f & 0x900))
        return;
    // Counted before the length test, so a read without bases still adds to count().
    ++reads_;
    // A negative length becomes 0 here; cast directly to size_t it would turn into a huge size for
    // grow.
    const size_t len = (size_t)std::max(read->len, 0);
    grow(len);
    if (len == 0)
        return;
    const uint8_t* b = read->getBases();
    // Both the paired bit 0x1 and the second-read bit 0x80 must be set to pick the second end; any
    // other read counts as a first read.
    End& e = ends_[(f & 0x81) == 0x81 ? 1 : 0];
    const bool reverse = (f & 0x10) != 0;
    for (size_t o = 0; o < len; ++o) {
        // Reverse-strand bases are stored last cycle first: with 100 bases, offset 0 is cycle
        // index 99.
        const size_t cycle = reverse ? len - 1 - o : o;
        e.baseCounts[kBaseClass.cls[b[o]]][cycle] += 1.0;
        ++e.cycleTotals[cycle];
    }
}

void BaseDistributionByCycleMetrics::merge(const ReadMetrics& other)
{
    // A cast to a reference throws std::bad_cast if other is of a different metrics type.
    const auto& o = dynamic_cast<const BaseDistributionByCycleMetrics&>(other);
    reads_ += o.reads_;
    const size_t n = o.ends_[0].cycleTotals.size();
    // Must precede the additions, since other may hold longer reads; if it is the shorter one,
    // only its first n cycles are touched.
    grow(n);
    for (int k = 0; k < 2; ++k) {
        End& e = ends_[k];
        const End& oe = o.ends_[k];
        for (int c = 0; c < kClasses; ++c)
            for (size_t i = 0; i < n; ++i)
                e.baseCounts[c][i] += oe.baseCounts[c][i];
        for (size_t i = 0; i < n; ++i)
            e.cycleTotals[i] += oe.cycleTotals[i];
    }
}

void BaseDistributionByCycleMetrics::reset()
{
    for (End& e : ends_) {
        for (auto& v : e.baseCounts)
            v.clear();
        e.cycleTotals.clear();
    }
    reads_ = 0;
}

void BaseDistributionByCycleMetrics::getTitles(std::vector<std::string>& titles) const
{
    titles.assign(1, "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N");
}

// Each percentage is of the bases this read end has at that cycle, not of all reads, so short
// reads don't dilute late cycles: 30 A among 120 bases gives 25.
void BaseDistributionByCycleMetrics::addRows(const End& e, int readEnd, int firstCycle,
                                             std::vector<std::string>& rows) const
{
    for (size_t i = 0; i < e.cycleTotals.size(); ++i) {
        const double total = (double)e.cycleTotals[i];
        double pct[kClasses];
        for (int c = 0; c < kClasses; ++c)
            pct[c] = 100.0 * e.baseCounts[c][i] / total;
        rows.push_back(formatText("%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf", readEnd, firstCycle + (int)i, pct[0], pct[1],
                                  pct[2], pct[3], pct[4]));
    }
}

void BaseDistributionByCycleMetrics::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    lines.assign(1, {});
    const size_t n = ends_[0].cycleTotals.size();
    addRows(ends_[0], 1, 1, lines[0]);
    const auto& totals2 = ends_[1].cycleTotals;
    // The second end's vectors have length n even when no second read came, so its totals decide
    // whether its rows appear. With n = 150 they run from cycle 151 to 300.
    if (std::any_of(totals2.begin(), totals2.end(), [](int64_t t) { return t >= 1; }))
        addRows(ends_[1], 2, (int)n + 1, lines[0]);
}

BaseDistributionByCycle::BaseDistributionByCycle(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argv[0])
{
    readsReference_ = false;
    BaseDistributionByCycleSettings settings;
    auto declare = [&](OptionTable& options) {
        options
            .add({"aligned_reads_only", 1, 0, "Calculate the base distribution over aligned reads only\n(default: false)"},
                 [&](const char* value) {
                     settings.alignedReadsOnly = parseTrueFalse(name_, "aligned_reads_only", value);
                 })
            .add({"pf_reads_only", 1, 0, "Calculate the base distribution over PF reads only\n(default: false)"},
                 [&](const char* value) { settings.pfReadsOnly = parseTrueFalse(name_, "pf_reads_only", value); });
    };
    // No factory is added when setUp returns false.
    if (!setUp(argc, argv, kForm, declare))
        return;
    addFactory(new BaseDistributionByCycleMetricsBuilder(settings));
}

static TemplateAlgoBuilder<BaseDistributionByCycle> baseDistributionByCycleBuilder("BaseDistributionByCycle",
                                                                                   "Metrics");
