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

// One line without its newline; false at the end of the data or on a read
// error. Throws RuntimeError for a line of kMaxTableLine bytes or more.
bool readTableLine(IOHandle* h, std::string& line)
{
    char buffer[qcal::kMaxTableLine];
    const ssize_t n = h->read_until(buffer, sizeof buffer, '\n');
    if (n <= 0)
        return false;
    // The count includes the newline when one was read, so the longest accepted line is 4,094
    // bytes with its newline, or 4,093 characters of text.
    if ((size_t)n >= qcal::kMaxTableLine)
        throw RuntimeError(formatError("Recal table line is too long\n"));
    size_t length = (size_t)n;
    if (buffer[length - 1] == '\n')
        --length;
    line.assign(buffer, length);
    return true;
}

// "M", "I", "D" -> 0, 1, 2.
int32_t eventTypeOf(const std::string& letter)
{
    if (letter == "M")
        return ReadQualCal::M;
    if (letter == "I")
        return ReadQualCal::I;
    if (letter == "D")
        return ReadQualCal::D;
    qcal::refuseTable("invalid operation %s", letter.c_str());
}

void checkFieldCount(const std::vector<std::string>& fields, size_t expected, const std::string& line)
{
    if (fields.size() != expected)
        qcal::refuseTable("there should be %zu tokens in this line: %s", expected, line.c_str());
}

// A head-line count: base-10, one trailing ';' ignored.
bool headCount(std::string text, int64_t& out)
{
    if (!text.empty() && text.back() == ';')
        text.pop_back();
    return qcal::parseInt64(text, out);
}

// The stored byte of a row's QualityScore; false after printing why the row
// is skipped.
bool storedQuality(const std::string& text, int32_t event, int32_t maxQuality, const std::string& line,
                   int32_t& byte)
{
    int32_t score = 0;
    if (!qcal::parseInt32(text, score))
        qcal::wrongTableFormat();
    const int64_t b = (int64_t)score + (event == ReadQualCal::M ? 0 : 33);
    if (b > maxQuality || b > 255) {
        fprintf(stderr, "Warning: skip this large score %d in this line: %s\n", score, line.c_str());
        return false;
    }
    // Too large a score costs only its row, but a negative stored byte refuses the whole file.
    if (b < 0)
        qcal::wrongTableFormat();
    byte = (int32_t)b;
    return true;
}

// Splits a RecalTable1/2 row and reads its event and stored quality byte;
// false for a row to skip.
bool covariateRow(const std::string& line, size_t fields, size_t eventField, int32_t maxQuality,
                  std::vector<std::string>& f, int32_t& event, int32_t& byte)
{
    // Rows are split at tabs whatever separator loadTable was given; that one splits only the
    // lines taken by nextLine.
    f = splitByChar(line, '\t');
    checkFieldCount(f, fields, line);
    event = eventTypeOf(f[eventField]);
    return storedQuality(f[1], event, maxQuality, line, byte);
}

// A row's cell from its reported, observations and errors texts.
QCalDataUnit parseCell(const std::string& reported, const std::string& observations, const std::string& errors)
{
    QCalDataUnit cell;
    if (!cell.parse(reported, observations, errors))
        qcal::wrongTableFormat();
    return cell;
}

// An empty text passes, so the length needs its own check, which parseRecalTable2 makes first.
bool isContextText(const std::string& text)
{
    for (char c : text)
        if (c != 'A' && c != 'C' && c != 'G' && c != 'T')
            return false;
    return true;
}

}  // namespace

// Null for an unknown ID. The pointer leads into groups_, so it must not be kept across rows:
// adding a group can move the elements.
ReadQualCal::ParsedGroup* ReadQualCal::parsedGroup(const std::string& id)
{
    auto it = groupIndex_.find(id);
    return it == groupIndex_.end() ? nullptr : &groups_[(size_t)it->second];
}

// The only row parser that adds groups. An ID's index is the size of groups_ before it is added,
// so the first ID gets 0, and later rows of that ID reuse it. A repeated row for the same ID and
// event replaces the earlier cell.
void ReadQualCal::parseRecalTable0(const std::string& line)
{
    std::vector<std::string> f = splitByChar(line, '\t');
    checkFieldCount(f, 6, line);
    const int32_t e = eventTypeOf(f[1]);
    const QCalDataUnit cell = parseCell(f[3], f[4], f[5]);
    ParsedGroup* g = parsedGroup(f[0]);
    if (!g) {
        groupIndex_.emplace(f[0], (int32_t)groups_.size());
        groups_.emplace_back();
        g = &groups_.back();
        g->id = f[0];
    }
    g->group[e] = cell;
    g->hasEvent[e] = true;
}

void ReadQualCal::parseRecalTable1(const std::string& line)
{
    std::vector<std::string> f;
    int32_t e = 0, b = 0;
    if (!covariateRow(line, 6, 2, args_.maximumQuality, f, e, b))
        return;
    // f[1] serves twice: its text is the cell's reported quality here, and its stored byte is the
    // map key below. Parsing comes before the group lookup, so bad numbers refuse the file even
    // for an ID that would be skipped.
    const QCalDataUnit cell = parseCell(f[1], f[4], f[5]);
    // Rows of an ID without a read-group row could never be used.
    ParsedGroup* g = parsedGroup(f[0]);
    if (!g)
        return;
    g->range[e].widen((uint8_t)b);
    g->quality[e][b] = cell;
}

void ReadQualCal::parseRecalTable2(const std::string& line)
{
    std::vector<std::string> f;
    int32_t e = 0, b = 0;
    if (!covariateRow(line, 8, 4, args_.maximumQuality, f, e, b))
        return;
    const std::string& value = f[2];
    const std::string& name = f[3];
    const bool isCycle = name == "Cycle";
    if (!isCycle && name != "Context")
        qcal::refuseTable("unknown covariate %s in this line: %s", name.c_str(), line.c_str());
    int32_t cycle = 0;
    if (isCycle && !qcal::parseInt32(value, cycle))
        qcal::wrongTableFormat();
    if (!isCycle && value.size() != (size_t)contextSize(e))
        qcal::refuseTable("length of context %s does not meet the requirement in this line: %s", value.c_str(),
                          line.c_str());
    if (!isCycle && !isContextText(value))
        qcal::refuseTable("context %s is not made of A, C, G and T in this line: %s", value.c_str(), line.c_str());
    const QCalDataUnit cell = parseCell(f[1], f[6], f[7]);
    ParsedGroup* g = parsedGroup(f[0]);
    if (!g)
        return;
    g->range[e].widen((uint8_t)b);
    if (isCycle) {
        // Both ends are inclusive: with a maximum of 500, cycles -500 to 500 are kept and 501 is
        // skipped. The skip comes before cycle_ is widened, so that range covers only kept cycles
        // of all groups and events.
        if (cycle > args_.maximum_cycle_value || cycle < -args_.maximum_cycle_value) {
            fprintf(stderr, "Warning: skip this large cycle %d in this line: %s\n", cycle, line.c_str());
            return;
        }
        cycle_.lowest = std::min(cycle_.lowest, cycle);
        cycle_.highest = std::max(cycle_.highest, cycle);
        // Keyed by the text as written; the parsed number serves only the range checks.
        g->cycle[e][b][value] = cell;
    } else {
        g->context[e][b][value] = cell;
    }
}

bool ReadQualCal::loadTable(const std::string& path, char separator, bool readOnly)
{
    loadProblem_.clear();
    // Only a TableProblem becomes a false answer; the RuntimeError of an over-long line passes
    // through. Rows parsed before a refusal stay in the members, as nothing is rolled back.
    try {
        readTableFile(path, separator);
    } catch (const qcal::TableProblem& problem) {
        loadProblem_ = problem.text;
        return false;
    }
    if (!readOnly) {
        indexed_ = true;
        if (!deferred_)
            buildTables();
    }
    return true;
}

// Layout: one line whose third field is the number of tables, then for each table a line with its
// column and row counts, a line with its name, a line of column titles that is not examined, the
// rows, and one closing line. A table of 3 rows thus takes 7 lines.
void ReadQualCal::readTableFile(const std::string& path, char separator)
{
    std::unique_ptr<IOHandle> h(IOHandle::create(path.c_str(), "r"));
    if (!h)
        qcal::refuseTable("%s", std::strerror(errno));
    const std::string sep(1, separator);
    std::string line;
    std::vector<std::string> f;
    // The next line split at the separator.
    auto nextLine = [&]() {
        if (!readTableLine(h.get(), line))
            qcal::refuseTable("failed to read table file");
        f.clear();
        split(line, sep, f);
    };
    nextLine();
    int64_t tables = 0;
    if (f.size() < 3 || !qcal::parseInt64(f[2], tables))
        qcal::wrongTableFormat();
    for (int64_t j = 0; j < tables; ++j) {
        // Guards the indexing of kTableNames and kTableColumns. A declared count above five fails
        // only here, after the five known tables were read.
        if (j >= qcal::kTableCount)
            qcal::wrongTableFormat();
        nextLine();
        int64_t columns = 0, rows = 0;
        if (f.size() < 4 || !headCount(f[2], columns) || !headCount(f[3], rows) || rows < 0)
            qcal::wrongTableFormat();
        nextLine();
        if (f.size() < 3)
            qcal::wrongTableFormat();
        // Copied because nextLine refills f, while the name is still needed for the column
        // message.
        const std::string name = f[2];
        if (name != kTableNames[j])
            qcal::refuseTable("expecting %lld-th table %s but got %s", (long long)j, kTableNames[j], name.c_str());
        nextLine();
        if (columns != qcal::kTableColumns[j])
            qcal::refuseTable("there should be %d columns but got %lld in this table: %s", qcal::kTableColumns[j],
                              (long long)columns, name.c_str());
        if (j == 1) {
            // The bound must come before reset, which takes its size from the file. The other
            // tables grow row by row, so their counts allocate nothing.
            if (rows > qcal::kMaxQuantizedRows)
                qcal::wrongTableFormat();
            quant_.reset((size_t)rows);
        }
        for (int64_t r = 0; r < rows; ++r) {
            if (!readTableLine(h.get(), line))
                qcal::refuseTable("table file terminates prematurely");
            // The table order matters: the RecalTable1 and RecalTable2 parsers check rows against
            // limits in args_, and they drop rows whose ID no RecalTable0 row has added.
            switch (j) {
            case 0: args_.parseLine(line); break;
            case 1: quant_.parseLine(line); break;
            case 2: parseRecalTable0(line); break;
            case 3: parseRecalTable1(line); break;
            default: parseRecalTable2(line); break;
            }
        }
        // Each table needs a line after its rows, the last one included: a file that ends right
        // after its final row is refused.
        nextLine();
    }
}
