// The plot table of the QualCal stage: recalibration tables turned into one
// CSV file for charting, one row per read group, covariate, value and event.
#include "algo/qcal/QualCal.h"

#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/ReadQualCal.h"
#include "algo/qcal/qcal_internal.h"
#include "base/NumberFormat.h"

#include <cmath>
#include <map>
#include <string>

namespace {

// These numbers are both indexes into kCovariateNames and map keys, so within a read group the
// rows come out as Context, then Cycle, then QualityScore.
constexpr int32_t kContextCovariate = 2, kCycleCovariate = 3, kQualityCovariate = 4;
const char* const kCovariateNames[] = {"Invalid", "Invalid", "Context", "Cycle", "QualityScore"};
const char* const kEventNames[] = {"Base Substitution", "Base Insertion", "Base Deletion"};

// read group -> covariate -> value -> event, each in byte-wise order.
using Aggregate = std::map<std::string, std::map<int32_t, std::map<std::string, std::map<int32_t, QCalDataUnit>>>>;

// Reported qualities combine as error probabilities weighted by observations.
void fold(QCalDataUnit& into, const QCalDataUnit& x)
{
    // A cell without observations takes the other one whole. This also keeps two empty cells from
    // reaching the division below as 0 / 0.
    if (into.observations == 0) {
        into.reported = x.reported;
        into.observations = x.observations;
        into.errors = x.errors;
        return;
    }
    // Expected errors are added, not qualities averaged: 100 observations at quality 10 and 100 at
    // 20 give 10 + 1 errors in 200, which is about 12.6 rather than 15.
    const double a = std::pow(10.0, -into.reported / 10.0) * (double)into.observations;
    const double b = std::pow(10.0, -x.reported / 10.0) * (double)x.observations;
    // Both weights need the old count, so observations may grow only after this line.
    into.reported = -10.0 * std::log10((a + b) / (double)(into.observations + x.observations));
    into.observations += x.observations;
    into.errors += x.errors;
}

// Drops the reported quality as a dimension: cells with the same value text under different
// qualities end up in one cell per event.
void foldValues(const std::map<int32_t, std::map<std::string, QCalDataUnit>>& byQuality,
                std::map<std::string, std::map<int32_t, QCalDataUnit>>& into, int32_t event)
{
    for (const auto& [quality, values] : byQuality)
        for (const auto& [value, cell] : values)
            fold(into[value][event], cell);
}

}  // namespace

void writePlotRows(const ReadQualCal& table, std::string& out, const std::string& label)
{
    Aggregate rows;
    for (const ReadQualCal::ParsedGroup& g : table.parsedGroups()) {
        auto& group = rows[g.id];
        for (int32_t e = 0; e < ReadQualCal::kEvents; ++e) {
            // Insertion and deletion qualities are keyed with 33 added, so key 78 is printed as 45
            // and lines up with the substitution rows.
            const int32_t offset = e == ReadQualCal::M ? 0 : 33;
            for (const auto& [quality, cell] : g.quality[e])
                fold(group[kQualityCovariate][std::to_string(quality - offset)][e], cell);
            foldValues(g.context[e], group[kContextCovariate], e);
            foldValues(g.cycle[e], group[kCycleCovariate], e);
        }
    }
    const int32_t cap = table.arguments().maximumQuality;
    for (auto& [group, covariates] : rows)
        for (auto& [covariate, values] : covariates)
            for (auto& [value, events] : values)
                for (auto& [event, cell] : events) {
                    // The empirical quality is worked out only now, from the pooled counts. Values
                    // computed per cell before folding could not be combined afterwards.
                    cell.empirical = qcal::bayesianEmpiricalQuality(cell.observations, cap, cell.reported,
                                                                    cell.realErrors());
                    appendFormat(out, "%s,%s,%s,%s,%ld,%.2f,%.2f,%.2f,%.2f,%s\n", group.c_str(), value.c_str(),
                                 kCovariateNames[covariate], kEventNames[event], (long)cell.observations,
                                 cell.realErrors(), cell.empirical, cell.reported, cell.empirical - cell.reported,
                                 label.c_str());
                }
}

void QualCal::plot()
{
    qcal::TableOutput out(output_, true);
    out.put("ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
            "AverageReportedQuality,Accuracy,Recalibration\n");
    for (const auto& [path, label] : plotInputs_) {
        // No lookup tables are built for a plot. buildTables would empty the parsed maps that
        // writePlotRows reads.
        ReadQualCal table(path, 1);
        table.init(false);
        std::string rows;
        writePlotRows(table, rows, label);
        out.put(rows);
    }
    // Reached only when every input has loaded, because init throws for a table it cannot read.
    out.commit();
}
