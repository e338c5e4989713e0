/*
 * Parses metric files into tables of text cells and compares them by column name. Cells stay
 * strings until sameMetricValue looks at them, because the number of printed digits decides the
 * tolerance. Parsing and lookup throw on bad input, while compareMetricTables collects its
 * findings as text, so one run shows all differences.
 */
#include "support/MetricsTables.h"

#include "support/RunCommand.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

size_t MetricsTable::column(const std::string& name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return i;
    throw std::runtime_error("no column " + name);
}

const std::string& MetricsTable::cell(size_t row, const std::string& name) const
{
    const size_t c = column(name);
    // Rows are stored as split, so one can have fewer cells than the title has columns.
    if (row >= rows.size() || c >= rows[row].size())
        throw std::runtime_error("no cell " + name + " in row " + std::to_string(row));
    return rows[row][c];
}

std::vector<MetricsTable> readOurMetrics(const std::string& path)
{
    const std::vector<std::string> lines = splitLines(readFile(path));
    if (lines.empty() || lines[0].rfind("#MirovaneCommandLine: ", 0) != 0)
        throw std::runtime_error(path + ": no command-line line");
    std::vector<MetricsTable> tables;
    size_t i = 1;
    while (i < lines.size()) {
        // An empty line in title position leaves columns empty, and the lines after it still count
        // as rows up to the next empty line.
        MetricsTable t;
        if (!lines[i].empty())
            t.columns = splitTabs(lines[i]);
        for (++i; i < lines.size() && !lines[i].empty(); ++i)
            t.rows.push_back(splitTabs(lines[i]));
        // Running out of lines here means the closing empty line is absent, as in a file cut
        // short.
        if (i == lines.size())
            throw std::runtime_error(path + ": last table not ended by an empty line");
        ++i;
        tables.push_back(std::move(t));
    }
    return tables;
}

PicardMetrics readPicardMetrics(const std::string& path)
{
    const std::vector<std::string> lines = splitLines(readFile(path));
    PicardMetrics m;
    for (size_t i = 0; i < lines.size(); ++i) {
        MetricsTable* t = lines[i].rfind("## METRICS CLASS", 0) == 0 ? &m.metrics
                          : lines[i].rfind("## HISTOGRAM", 0) == 0   ? &m.histogram
                                                                     : nullptr;
        if (!t || i + 1 >= lines.size())
            continue;
        t->columns = splitTabs(lines[++i]);
        // Looks one line ahead and stops before an empty or # line, so the outer loop's ++i lands
        // on that line and can recognise it as the next section.
        while (i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] != '#')
            t->rows.push_back(splitTabs(lines[++i]));
    }
    return m;
}

namespace {

bool isNan(const std::string& s) { return s == "nan" || s == "NaN" || s == "-nan"; }

// Digits after the decimal point; 0 for an integer.
int decimals(const std::string& s)
{
    const size_t dot = s.find('.');
    return dot == std::string::npos ? 0 : (int)(s.size() - dot - 1);
}

// Accepts a cell only if strtod consumes all of it: "12" is a number, "12x" stays text and is
// compared as text.
bool parseNumber(const std::string& s, double& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return *end == '\0';
}

}  // namespace

bool sameMetricValue(const std::string& ours, const std::string& peer)
{
    // The rule is one-sided: our nan matches an empty cell or "?" from the peer, but a peer's nan
    // never matches a number of ours.
    if (isNan(ours))
        return isNan(peer) || peer.empty() || peer == "?";
    if (isNan(peer))
        return false;
    double a, b;
    if (!parseNumber(ours, a) || !parseNumber(peer, b))
        return ours == peer;
    const bool integers = ours.find_first_of(".eE") == std::string::npos && peer.find_first_of(".eE") == std::string::npos;
    // The numeric test lets spellings such as "7" and "07" agree.
    if (integers)
        return ours == peer || a == b;
    // "0.1235" against "0.12" has 4 and 2 decimals, so the unit is 0.01 and the gap of 0.0035
    // passes; "0.135" against "0.12" is 0.015 apart and fails. An integer against a decimal gets a
    // unit of 1. The small factor absorbs binary rounding when the gap is exactly one unit.
    const double unit = std::pow(10.0, -std::min(decimals(ours), decimals(peer)));
    return std::fabs(a - b) <= unit * (1 + 1e-9);
}

std::vector<std::string> compareMetricTables(const MetricsTable& ours, const MetricsTable& peer,
                                             const std::vector<std::string>& wanted)
{
    std::vector<std::string> diffs;
    const std::vector<std::string>& columns = wanted.empty() ? ours.columns : wanted;
    // A differing row count is one finding; the rows both tables have are still compared below.
    if (ours.rows.size() != peer.rows.size())
        diffs.push_back("rows: " + std::to_string(ours.rows.size()) + " vs " + std::to_string(peer.rows.size()));
    for (const std::string& c : columns) {
        size_t a, b;
        try {
            a = ours.column(c);
            b = peer.column(c);
        } catch (const std::exception& e) {
            diffs.push_back(e.what());
            continue;
        }
        for (size_t r = 0; r < ours.rows.size() && r < peer.rows.size(); ++r) {
            // A cell beyond the end of a short row reads as empty, so two such cells agree.
            const std::string x = a < ours.rows[r].size() ? ours.rows[r][a] : "";
            const std::string y = b < peer.rows[r].size() ? peer.rows[r][b] : "";
            if (!sameMetricValue(x, y))
                diffs.push_back("row " + std::to_string(r + 1) + " " + c + ": " + x + " vs " + y);
        }
    }
    return diffs;
}
