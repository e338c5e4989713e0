// Reading the VariantEvaluator report in tests: its layout checked line by
// line, and its tables as rows addressed by cell.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/RunCommand.h"

// Cells stay as text, so tests compare the printed form. The first five columns of header and rows
// are the table's name, comp, eval, a column that is "none" in the cells looked up here, and
// novelty; the table's own values start at index 5.
struct Table {
    std::string name, description;
    std::vector<std::string> formats;   // the column formats of the format line, stratifiers included
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// "" when text is a report of nTables tables laid out as the stage writes
// them: the first line; per table a format line whose column count and row
// count agree with the header row and the rows, a name line, single tabs
// between non-empty values that fit their column's format, and one empty
// line after the rows. Otherwise the first fault found.
inline std::string checkReportLayout(const std::string& text, size_t nTables = 8)
{
    if (text.empty() || text.back() != '\n')
        return "the report does not end with a newline";
    const std::vector<std::string> lines = splitLines(text);
    if (lines[0] != "#:GATKReport.v1.1:" + std::to_string(nTables))
        return "first line: " + lines[0];
    size_t at = 1;
    // Captures the column count, the row count and the list of formats. The name line starts with
    // the same prefix but has no two numbers after it, so it cannot pass for a format line.
    const std::regex formatLine("#:GATKTable:([0-9]+):([0-9]+):((?:[^:;]+:)+);");
    for (size_t t = 0; t < nTables; ++t) {
        std::smatch m;
        // The name line and the header row are read below as at + 1 and at + 2, so both must exist
        // before going on.
        if (at + 2 >= lines.size() || !std::regex_match(lines[at], m, formatLine))
            return "format line of table " + std::to_string(t) + ": " + (at < lines.size() ? lines[at] : "");
        const size_t columns = std::stoul(m[1]), rows = std::stoul(m[2]);
        std::vector<std::string> formats;
        const std::string list = m[3];
        // The pattern above lets through only formats that end in a colon, so find succeeds on
        // every turn: for "%s:%d:" p goes 0, 3, 6 and the loop ends.
        for (size_t p = 0; p < list.size();) {
            const size_t colon = list.find(':', p);
            formats.push_back(list.substr(p, colon - p));
            p = colon + 1;
        }
        if (formats.size() != columns)
            return "format count of " + lines[at];
        for (size_t i = 0; i < 5; ++i)
            if (formats[i] != "%s")
                return "name and stratifier formats of " + lines[at];
        const std::string nameLine = lines[at + 1];
        if (nameLine.rfind("#:GATKTable:", 0) != 0)
            return "name line: " + nameLine;
        // 12 is the length of "#:GATKTable:", so the name runs from there to the next colon:
        // "#:GATKTable:X:x" gives X.
        const std::string name = nameLine.substr(12, nameLine.find(':', 12) - 12);
        const std::vector<std::string> header = splitTabs(lines[at + 2]);
        if (header.size() != columns || header[0] != name)
            return "header row of " + name + ": " + lines[at + 2];
        at += 3;
        for (size_t r = 0; r < rows; ++r, ++at) {
            if (at >= lines.size())
                return "rows of " + name + " end early";
            const std::vector<std::string> values = splitTabs(lines[at]);
            if (values.size() != columns || values[0] != name)
                return "row of " + name + ": " + lines[at];
            for (size_t i = 0; i < columns; ++i) {
                const std::string& f = formats[i];
                const std::string& v = values[i];
                // The digit of a "%.Nf" format sets the exact number of decimals, so "%.2f"
                // accepts 1.00 but not 1.0. regex_match must cover the whole value, so a trailing
                // space, nan or inf is a fault in a numeric column. A format not listed here
                // leaves the pattern empty and is reported as well.
                std::string pattern = f == "%d"      ? "-?[0-9]+"
                                      : f == "%.2e"  ? "-?[0-9]\\.[0-9]{2}e[-+][0-9]{2,}"
                                      : f == "%s"    ? "[^\\s]+|-?[0-9]+\\.[0-9]{2}"
                                      : f.size() == 4 && f[0] == '%' && f[1] == '.' && f[3] == 'f'
                                          ? "-?[0-9]+\\.[0-9]{" + f.substr(2, 1) + "}"
                                          : "";
                if (pattern.empty() || !std::regex_match(v, std::regex(pattern)))
                    return "value " + v + " of column " + header[i] + " (" + f + ") in " + name;
            }
        }
        if (at >= lines.size() || !lines[at].empty())
            return "no empty line after " + name;
        ++at;
    }
    // splitLines gives no extra entry for the final newline, so after the last table's empty line
    // at equals the line count; a smaller value means that something follows.
    if (at != lines.size())
        return "text after the last table";
    return "";
}

struct EvalReport {
    std::vector<Table> tables;

    explicit EvalReport(const std::string& text)
    {
        Table* t = nullptr;
        int expect = 0;   // 2: name line next, 1: header row next
        for (const std::string& line : splitLines(text)) {
            // Format and name lines share this prefix and are told apart by expect alone: with 0
            // it opens a new table, with 2 it is the name line. The report's first line comes
            // while t is still null and is dropped.
            if (line.rfind("#:GATKTable:", 0) == 0 && expect == 0) {
                tables.emplace_back();
                // Taken again after each emplace_back, since growing the vector may move the
                // tables made before.
                t = &tables.back();
                // Skips the two counts: in "#:GATKTable:6:1:%s:" the colons after them are at 13
                // and 15, so the list starts at 16.
                const std::string list = line.substr(line.find(':', line.find(':', 12) + 1) + 1);
                for (size_t p = 0; p < list.size() && list[p] != ';';) {
                    const size_t colon = list.find(':', p);
                    t->formats.push_back(list.substr(p, colon - p));
                    p = colon + 1;
                }
                expect = 2;
            } else if (expect == 2) {
                const size_t colon = line.find(':', 12);
                t->name = line.substr(12, colon - 12);
                t->description = line.substr(colon + 1);
                expect = 1;
            } else if (expect == 1) {
                t->header = splitTabs(line);
                expect = 0;
            } else if (t && !line.empty()) {
                t->rows.push_back(splitTabs(line));
            }
        }
    }

    const Table& table(const std::string& name) const
    {
        for (const Table& t : tables)
            if (t.name == name)
                return t;
        // ADD_FAILURE marks the test as failed but lets it go on, so a reference must still be
        // returned; the static empty table outlives the call.
        ADD_FAILURE() << "no table " << name;
        static const Table none;
        return none;
    }

    // Every row of the cell (comp, eval, "none", novelty), column -> value.
    std::vector<std::map<std::string, std::string>> rows(const std::string& name, const std::string& comp,
                                                         const std::string& eval, const std::string& novelty) const
    {
        std::vector<std::map<std::string, std::string>> out;
        const Table& t = table(name);
        for (const auto& row : t.rows) {
            // The width is compared first, so a row of another width than the header is passed
            // over and the loop below stays within both.
            if (row.size() != t.header.size() || row[1] != comp || row[2] != eval || row[3] != "none" ||
                row[4] != novelty)
                continue;
            std::map<std::string, std::string> m;
            for (size_t i = 0; i < row.size(); ++i)
                m[t.header[i]] = row[i];
            out.push_back(m);
        }
        return out;
    }

    bool has(const std::string& name, const std::string& comp, const std::string& eval,
             const std::string& novelty) const
    {
        // Goes through table(), so a misspelt table name fails the test instead of passing as an
        // absent cell.
        return !rows(name, comp, eval, novelty).empty();
    }

    // The one row of the cell; a failure, and "<missing>" for every column, without it.
    std::map<std::string, std::string> row(const std::string& name, const std::string& comp,
                                           const std::string& eval, const std::string& novelty) const
    {
        const auto all = rows(name, comp, eval, novelty);
        if (all.size() == 1)
            return all[0];
        ADD_FAILURE() << all.size() << " rows of " << name << " for " << comp << " " << eval << " " << novelty;
        std::map<std::string, std::string> m;
        // The columns are filled in so that a caller's at() on a real column gives an unequal
        // value rather than an exception that would hide the failure above.
        for (const std::string& h : table(name).header)
            m[h] = "<missing>";
        return m;
    }
};
