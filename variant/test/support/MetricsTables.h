// Reading metric tables and comparing them by column name, for the tests of
// every metric stage: our files (a command-line first line, then per table a
// title line, rows and an empty line) and picard's metrics files (the table
// after "## METRICS CLASS" and the one after "## HISTOGRAM").
#pragma once

#include <string>
#include <vector>

// One table: the title's column names and the rows' cells.
struct MetricsTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    // The index of a column; throws std::runtime_error when absent.
    size_t column(const std::string& name) const;
    // The cell of a row in a named column; throws when either is absent.
    const std::string& cell(size_t row, const std::string& name) const;
};

// The tables of one of our files in order (empty titles give tables without
// columns). Throws std::runtime_error when the file does not end its last
// table with an empty line or lacks the "#MirovaneCommandLine: " line.
std::vector<MetricsTable> readOurMetrics(const std::string& path);

struct PicardMetrics {
    MetricsTable metrics;     // after "## METRICS CLASS"; empty when absent
    MetricsTable histogram;   // after "## HISTOGRAM"; empty when absent
};
PicardMetrics readPicardMetrics(const std::string& path);

// Compares two cells printed by different programs: integers exactly;
// decimals within one unit of the last printed digit of the coarser of the
// two; "nan" only against "nan", an empty cell or "?".
bool sameMetricValue(const std::string& ours, const std::string& peer);

// Compares the tables row by row over the given columns (all of ours when
// empty); every column must exist in both. Returns one line per difference,
// empty when they agree.
std::vector<std::string> compareMetricTables(const MetricsTable& ours, const MetricsTable& peer,
                                             const std::vector<std::string>& columns = {});
