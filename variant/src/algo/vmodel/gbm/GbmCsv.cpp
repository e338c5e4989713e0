// The CSV training tables of the boosting trainer, parsed on threads.
#include "algo/vmodel/gbm/GbmCsv_internal.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>

#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/Redact.h"
#include "base/SystemInfo.h"
#include "readdata/io/WholeFile.h"

namespace {

bool isSpace(char c)
{
    return std::isspace((unsigned char)c) != 0;
}

// One CSV field read as a real, whole (spaces around it allowed); empty and
// "na" fields are NaN. from_chars rounds as the C reader does and is much
// faster; what it refuses (a '+', hexadecimal, out of range) goes to the
// reader under the C library's rule. A NUL inside is no number.
bool parseField(const char* begin, const char* end, double& value)
{
    while (begin < end && isSpace(end[-1]))
        --end;
    while (begin < end && isSpace(*begin))
        ++begin;
    // "na" as strcasecmp sees it, up to a NUL byte.
    if (begin == end || (end - begin >= 2 && strncasecmp(begin, "na", 2) == 0 && (end - begin == 2 || !begin[2]))) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const std::from_chars_result r = std::from_chars(begin, end, value);
    if (r.ec == std::errc() && r.ptr == end)
        return true;
    return readWholeReal(std::string_view(begin, (size_t)(end - begin)), -INFINITY, INFINITY, value,
                         NumberRule::kLibrary) != NumberText::kMalformed;
}

// The lines of one slice of a CSV text, parsed on one thread. Line numbers
// are counted from the slice's start; the caller adds the lines before it.
struct CsvSlice {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<float> features, labels;
    size_t lines = 0;          // lines seen, empty ones included
    size_t firstLine = 0;      // line of the first non-empty line (1-based), 0 if none
    size_t firstFields = 0;    // its field count
    size_t errorLine = 0;      // first failing line (1-based), 0 if none
    size_t errorFields = 0;    // its field count when it has the wrong number of fields
    bool notNumber = false;

    void parse(double labelColumn)
    {
        std::vector<double> fields;
        for (const char* p = begin; p < end;) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
            if (!eol)
                eol = end;
            const char* last = eol;
            if (last > p && last[-1] == '\r')
                --last;
            ++lines;
            const char* line = p;
            p = eol + 1;
            if (last == line)
                continue;
            fields.clear();
            bool good = true;
            for (const char* f = line;;) {
                const char* comma = static_cast<const char*>(std::memchr(f, ',', (size_t)(last - f)));
                double v = 0;
                if (!parseField(f, comma ? comma : last, v)) {
                    good = false;
                    break;
                }
                fields.push_back(v);
                if (!comma)
                    break;
                f = comma + 1;
            }
            if (!good) {
                errorLine = lines;
                notNumber = true;
                return;
            }
            if (firstLine == 0) {
                firstLine = lines;
                firstFields = fields.size();
                // The caller refuses a first line without the label column.
                if (fields.size() < 2 || !(labelColumn >= 0 && labelColumn < (double)fields.size()))
                    return;
            }
            if (fields.size() != firstFields) {
                errorLine = lines;
                errorFields = fields.size();
                return;
            }
            for (size_t c = 0; c < fields.size(); ++c) {
                if (c == (size_t)labelColumn)
                    labels.push_back((float)fields[c]);
                else
                    features.push_back((float)fields[c]);
            }
        }
    }
};

} // namespace

CsvTable readCsvTable(const std::string& path, double labelColumn, const std::string& labelColumnText, int threads,
                      bool header)
{
    std::string text, why;
    // Training tables are held whole: the cap is the memory the process may use.
    const WholeFileRead read = readWholeFile(path, text, (int64_t)usableMemoryBytes(), why);
    if (read != WholeFileRead::kRead)
        throw RuntimeError((read == WholeFileRead::kNotOpened ? "Cannot open " : "Cannot read ") +
                           redactSecrets(path) + ": " + wholeFileSystemFailure(why));
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    size_t skipped = 0;
    if (header) {
        const char* eol = static_cast<const char*>(std::memchr(begin, '\n', text.size()));
        begin = eol ? eol + 1 : end;
        skipped = 1;
    }
    // Slices end at line ends, so each thread parses whole lines.
    std::vector<CsvSlice> slices((size_t)threads);
    const size_t step = (size_t)(end - begin) / (size_t)threads + 1;
    for (CsvSlice& slice : slices) {
        slice.begin = begin;
        const char* stop = (size_t)(end - begin) > step ? begin + step : end;
        const char* eol = stop < end ? static_cast<const char*>(std::memchr(stop, '\n', (size_t)(end - stop))) : nullptr;
        slice.end = eol ? eol + 1 : end;
        begin = slice.end;
    }
    std::vector<std::thread> workers;
    for (size_t i = 1; i < slices.size(); ++i)
        workers.emplace_back([&slices, i, labelColumn] { slices[i].parse(labelColumn); });
    slices[0].parse(labelColumn);
    for (std::thread& w : workers)
        w.join();
    // The first problem in file order, as one pass over the lines finds it.
    size_t cols = 0, lineBase = skipped, rows = 0;
    for (const CsvSlice& slice : slices) {
        if (slice.firstLine != 0) {
            if (cols == 0) {
                if (slice.firstFields < 2 || !(labelColumn >= 0 && labelColumn < (double)slice.firstFields))
                    throw RuntimeError(path + ": no label column " + labelColumnText);
                cols = slice.firstFields;
            } else if (slice.firstFields != cols) {
                throw RuntimeError(path + " line " + std::to_string(lineBase + slice.firstLine) + ": " +
                                   std::to_string(slice.firstFields) + " fields, expected " + std::to_string(cols));
            }
        }
        if (slice.notNumber)
            throw RuntimeError(path + " line " + std::to_string(lineBase + slice.errorLine) + ": not a number");
        if (slice.errorLine != 0)
            throw RuntimeError(path + " line " + std::to_string(lineBase + slice.errorLine) + ": " +
                               std::to_string(slice.errorFields) + " fields, expected " + std::to_string(cols));
        lineBase += slice.lines;
        rows += slice.labels.size();
    }
    if (rows == 0)
        throw RuntimeError(path + ": no rows");
    if (rows > (size_t)INT32_MAX || cols - 1 > (size_t)INT32_MAX)
        throw RuntimeError(path + ": too many rows");
    text = std::string();
    CsvTable table;
    table.features.reserve(rows * (cols - 1));
    table.labels.reserve(rows);
    for (CsvSlice& slice : slices) {
        table.features.insert(table.features.end(), slice.features.begin(), slice.features.end());
        table.labels.insert(table.labels.end(), slice.labels.begin(), slice.labels.end());
        slice = CsvSlice();
    }
    table.rows = rows;
    table.cols = cols - 1;
    return table;
}
