// The report of the evaluation stage: a line with the report's version and
// table count, then one table per evaluator (its shape line, its name line,
// a heading and a row per counted cell, several for a histogram).
#include "algo/vqsr/VariantEvaluator_internal.h"

#include "base/NumberFormat.h"
#include "readdata/io/TextFileWriter.h"

namespace vareval {

namespace {

size_t cellsPerEvaluator(const ReportCells& counted) { return counted.cells.size() / kEvaluatorCount; }

const Evaluation* cellOf(const ReportCells& counted, size_t cell, size_t evaluator)
{
    return counted.cells[cell * kEvaluatorCount + evaluator];
}

int rowCount(const ReportCells& counted, size_t evaluator)
{
    const Evaluator& ev = *counted.evaluators[evaluator];
    int rows = 0;
    for (size_t cell = 0; cell < cellsPerEvaluator(counted); ++cell)
        if (cellOf(counted, cell, evaluator))
            rows += ev.rowCount();
    return rows;
}

// The table's two header lines and its column line.
void appendTableHeader(std::string& out, const ReportCells& counted, size_t evaluator)
{
    const Evaluator& ev = *counted.evaluators[evaluator];
    const std::vector<EvaluatorColumn>& columns = ev.columns();
    appendFormat(out, "#:GATKTable:%d:%d:", (int)(counted.stratifiers.size() + 1 + columns.size()),
                 rowCount(counted, evaluator));
    for (size_t i = 0; i <= counted.stratifiers.size(); ++i)
        out += "%s:";
    for (const EvaluatorColumn& col : columns)
        out += std::string(col.headerFormat) + ":";
    out += ";\n";
    appendFormat(out, "#:GATKTable:%s:%s\n", ev.name(), ev.description());
    out += ev.name();
    for (const auto& s : counted.stratifiers)
        out += std::string("\t") + s->name();
    for (const EvaluatorColumn& col : columns)
        out += std::string("\t") + col.name;
    out += "\n";
}

// The state of each stratifier in a cell: mixed radix, the last stratifier
// fastest.
std::vector<const std::string*> stateNames(const ReportCells& counted, size_t cell)
{
    const auto& states = counted.states;
    std::vector<const std::string*> names(states.size());
    size_t rest = cell;
    for (size_t s = states.size(); s-- > 0;) {
        names[s] = &states[s][rest % states[s].size()];
        rest /= states[s].size();
    }
    return names;
}

void appendTable(std::string& out, const ReportCells& counted, size_t evaluator)
{
    const Evaluator& ev = *counted.evaluators[evaluator];
    appendTableHeader(out, counted, evaluator);
    for (size_t cell = 0; cell < cellsPerEvaluator(counted); ++cell) {
        const Evaluation* counts = cellOf(counted, cell, evaluator);
        if (!counts)
            continue;
        const std::vector<const std::string*> names = stateNames(counted, cell);
        for (int r = 0; r < ev.rowCount(); ++r) {
            out += ev.name();
            for (const std::string* n : names)
                out += "\t" + *n;
            ev.printRow(out, counts, r);
            out += "\n";
        }
    }
    out += "\n";
}

} // namespace

void writeReport(TextFileWriter& report, const ReportCells& counted)
{
    std::string out;
    appendFormat(out, "#:GATKReport.v1.1:%zu\n", counted.evaluators.size());
    for (size_t e = 0; e < counted.evaluators.size(); ++e) {
        appendTable(out, counted, e);
        report.write(out);
        out.clear();
    }
}

} // namespace vareval
