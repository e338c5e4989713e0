// The text reader of recalibration table files: five tables in a fixed
// order, each checked against its name and column count, rows parsed into
// the model's parsed maps. Every line is bounded (kMaxTableLine) and every
// size taken from the file is range-checked before it sizes anything.
#include "algo/qcal/ReadQualCal.h"

#include "algo/qcal/qcal_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/io/IOHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using qcal::kTableNames;

void wrongFormat() { fprintf(stderr, "Error: wrong format for quality table\n"); }

// One line without its newline; false at the end of the data or on a read
// error. Throws RuntimeError for a line of kMaxTableLine bytes or more.
bool readTableLine(IOHandle* h, std::string& line)
{
    char buffer[qcal::kMaxTableLine];
    const ssize_t n = h->read_until(buffer, sizeof buffer, '\n');
    if (n <= 0)
        return false;
    if ((size_t)n >= qcal::kMaxTableLine)
        throw RuntimeError(formatError("Recal table line is too long\n"));
    size_t length = (size_t)n;
    if (buffer[length - 1] == '\n')
        --length;
    line.assign(buffer, length);
    return true;
}

// "M", "I", "D" -> 0, 1, 2; -1 after printing why.
int32_t eventTypeOf(const std::string& letter)
{
    if (letter == "M")
        return ReadQualCal::M;
    if (letter == "I")
        return ReadQualCal::I;
    if (letter == "D")
        return ReadQualCal::D;
    fprintf(stderr, "Error: invalid operation %s\n", letter.c_str());
    return -1;
}

bool fieldCount(const std::vector<std::string>& fields, size_t expected, const std::string& line)
{
    if (fields.size() == expected)
        return true;
    fprintf(stderr, "Error: there should be %zu tokens in this line: %s\n", expected, line.c_str());
    return false;
}

// A head-line count: base-10, one trailing ';' ignored.
bool headCount(std::string text, int64_t& out)
{
    if (!text.empty() && text.back() == ';')
        text.pop_back();
    return qcal::parseInt64(text, out);
}

// The stored byte of a row's QualityScore; 0 after printing why the row is
// skipped, -1 after printing why the load fails, else 1.
int storedQuality(const std::string& text, int32_t event, int32_t maxQuality, const std::string& line,
                  int32_t& byte)
{
    int32_t score = 0;
    if (!qcal::parseInt32(text, score)) {
        wrongFormat();
        return -1;
    }
    const int64_t b = (int64_t)score + (event == ReadQualCal::M ? 0 : 33);
    if (b > maxQuality || b > 255) {
        fprintf(stderr, "Warning: skip this large score %d in this line: %s\n", score, line.c_str());
        return 0;
    }
    if (b < 0) {
        wrongFormat();
        return -1;
    }
    byte = (int32_t)b;
    return 1;
}

// Splits a RecalTable1/2 row and reads its event and stored quality byte:
// 1 to use the row, 0 to skip it, -1 to fail (the reason printed).
int covariateRow(const std::string& line, size_t fields, size_t eventField, int32_t maxQuality,
                 std::vector<std::string>& f, int32_t& event, int32_t& byte)
{
    f = splitByChar(line, '\t');
    if (!fieldCount(f, fields, line))
        return -1;
    event = eventTypeOf(f[eventField]);
    if (event < 0)
        return -1;
    return storedQuality(f[1], event, maxQuality, line, byte);
}

// A row's cell from its reported, observations and errors texts.
bool parseCell(QCalDataUnit& cell, const std::string& reported, const std::string& observations,
               const std::string& errors)
{
    if (cell.parse(reported, observations, errors))
        return true;
    wrongFormat();
    return false;
}

bool isContextText(const std::string& text)
{
    for (char c : text)
        if (c != 'A' && c != 'C' && c != 'G' && c != 'T')
            return false;
    return true;
}

}  // namespace

ReadQualCal::ParsedGroup* ReadQualCal::parsedGroup(const std::string& id)
{
    auto it = groupIndex_.find(id);
    return it == groupIndex_.end() ? nullptr : &groups_[(size_t)it->second];
}

bool ReadQualCal::parseRecalTable0(const std::string& line)
{
    std::vector<std::string> f = splitByChar(line, '\t');
    if (!fieldCount(f, 6, line))
        return false;
    const int32_t e = eventTypeOf(f[1]);
    if (e < 0)
        return false;
    QCalDataUnit cell;
    if (!parseCell(cell, f[3], f[4], f[5]))
        return false;
    ParsedGroup* g = parsedGroup(f[0]);
    if (!g) {
        groupIndex_.emplace(f[0], (int32_t)groups_.size());
        groups_.emplace_back();
        g = &groups_.back();
        g->id = f[0];
    }
    g->group[e] = cell;
    g->hasEvent[e] = true;
    return true;
}

bool ReadQualCal::parseRecalTable1(const std::string& line)
{
    std::vector<std::string> f;
    int32_t e = 0, b = 0;
    const int use = covariateRow(line, 6, 2, args_.maximumQuality, f, e, b);
    if (use <= 0)
        return use == 0;
    QCalDataUnit cell;
    if (!parseCell(cell, f[1], f[4], f[5]))
        return false;
    // Rows of an ID without a read-group row could never be used.
    ParsedGroup* g = parsedGroup(f[0]);
    if (!g)
        return true;
    g->range[e].widen((uint8_t)b);
    g->quality[e][b] = cell;
    return true;
}

bool ReadQualCal::parseRecalTable2(const std::string& line)
{
    std::vector<std::string> f;
    int32_t e = 0, b = 0;
    const int use = covariateRow(line, 8, 4, args_.maximumQuality, f, e, b);
    if (use <= 0)
        return use == 0;
    const std::string& value = f[2];
    const std::string& name = f[3];
    const bool isCycle = name == "Cycle";
    if (!isCycle && name != "Context") {
        fprintf(stderr, "Error: unknown covariate %s in this line: %s\n", name.c_str(), line.c_str());
        return false;
    }
    int32_t cycle = 0;
    if (isCycle && !qcal::parseInt32(value, cycle)) {
        wrongFormat();
        return false;
    }
    if (!isCycle) {
        if (value.size() != (size_t)contextSize(e)) {
            fprintf(stderr, "Error: length of context %s does not meet the requirement in this line: %s\n",
                    value.c_str(), line.c_str());
            return false;
        }
        if (!isContextText(value)) {
            fprintf(stderr, "Error: context %s is not made of A, C, G and T in this line: %s\n", value.c_str(),
                    line.c_str());
            return false;
        }
    }
    QCalDataUnit cell;
    if (!parseCell(cell, f[1], f[6], f[7]))
        return false;
    ParsedGroup* g = parsedGroup(f[0]);
    if (!g)
        return true;
    g->range[e].widen((uint8_t)b);
    if (isCycle) {
        if (cycle > args_.maximum_cycle_value || cycle < -args_.maximum_cycle_value) {
            fprintf(stderr, "Warning: skip this large cycle %d in this line: %s\n", cycle, line.c_str());
            return true;
        }
        cycle_.lowest = std::min(cycle_.lowest, cycle);
        cycle_.highest = std::max(cycle_.highest, cycle);
        g->cycle[e][b][value] = cell;
    } else {
        g->context[e][b][value] = cell;
    }
    return true;
}

bool ReadQualCal::loadTable(const std::string& path, char separator, bool readOnly)
{
    std::unique_ptr<IOHandle> h(IOHandle::create(path.c_str(), "r"));
    if (!h) {
        fprintf(stderr, lookupErrorFormat("Failed to open file %s: %s\n"), redactSecrets(path).c_str(),
                std::strerror(errno));
        return false;
    }
    const std::string sep(1, separator);
    std::string line;
    std::vector<std::string> f;
    auto splitLine = [&]() {
        f.clear();
        split(line, sep, f);
    };
    auto unreadable = [&]() {
        fprintf(stderr, "Error: failed to read table file %s\n", redactSecrets(path).c_str());
        return false;
    };
    if (!readTableLine(h.get(), line))
        return unreadable();
    splitLine();
    int64_t tables = 0;
    if (f.size() < 3 || !qcal::parseInt64(f[2], tables)) {
        wrongFormat();
        return false;
    }
    for (int64_t j = 0; j < tables; ++j) {
        if (j >= qcal::kTableCount) {
            wrongFormat();
            return false;
        }
        if (!readTableLine(h.get(), line))
            return unreadable();
        splitLine();
        int64_t columns = 0, rows = 0;
        if (f.size() < 4 || !headCount(f[2], columns) || !headCount(f[3], rows) || rows < 0) {
            wrongFormat();
            return false;
        }
        if (!readTableLine(h.get(), line))
            return unreadable();
        splitLine();
        if (f.size() < 3) {
            wrongFormat();
            return false;
        }
        const std::string& name = f[2];
        if (name != kTableNames[j]) {
            fprintf(stderr, "Error: expecting %lld-th table %s but got %s\n", (long long)j, kTableNames[j],
                    name.c_str());
            return false;
        }
        if (!readTableLine(h.get(), line))
            return unreadable();
        if (columns != qcal::kTableColumns[j]) {
            fprintf(stderr, "Error: there should be %d columns but got %lld in this table: %s\n",
                    qcal::kTableColumns[j], (long long)columns, name.c_str());
            return false;
        }
        if (j == 1) {
            if (rows > qcal::kMaxQuantizedRows) {
                wrongFormat();
                return false;
            }
            quant_.reset((size_t)rows);
        }
        for (int64_t r = 0; r < rows; ++r) {
            if (!readTableLine(h.get(), line)) {
                fprintf(stderr, "Error: table file terminates prematurely: %s\n", redactSecrets(path).c_str());
                return false;
            }
            bool ok = false;
            switch (j) {
            case 0: ok = args_.parseLine(line); break;
            case 1: ok = quant_.parseLine(line); break;
            case 2: ok = parseRecalTable0(line); break;
            case 3: ok = parseRecalTable1(line); break;
            default: ok = parseRecalTable2(line); break;
            }
            if (!ok)
                return false;
        }
        if (!readTableLine(h.get(), line))
            return unreadable();
    }
    if (!readOnly) {
        indexed_ = true;
        if (!deferred_)
            buildTables();
    }
    return true;
}
