/*
 * Turns per-library duplicate counters into a report on a stream, a tab-separated table with a
 * library size estimate, or a partial file of raw counts, and reads such partial files back. Raw
 * counters are the state everything works from: pairs, fractions and estimates are derived while a
 * table row is formatted, so counts merged from several shards give the figures of their sums. In
 * a merge, the first partial file fixes the library list and later ones are added to the same
 * DedupMetrics by library index, so the lists must agree in names and order.
 */
#include "algo/dedup/DedupMetrics.h"

#include "algo/Algo.h"
#include "algo/demo/LocusStat.h"
#include "algo/metrics/LibraryComplexity.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

const char kHeaderWithQc[] =
    "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
    "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
    "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n";
const char kHeader[] =
    "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\t"
    "UNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\t"
    "ESTIMATED_LIBRARY_SIZE\n";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, without the terminator, so n below 512
    // means it fitted. A negative n, an encoding failure, gives an empty string.
    if (n < (int)sizeof buffer)
        return std::string(buffer, n < 0 ? 0 : (size_t)n);
    // Longer text, such as a row with a long library name, is formatted again at its exact size.
    // The extra byte takes the terminator and is popped afterwards; the argument list must be
    // restarted because the first call used it up.
    std::string out((size_t)n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.pop_back();
    return out;
}

const std::string& libraryName(const DedupMetrics& m, size_t i)
{
    // Static because a reference is returned: the fallback has to outlive the call.
    static const std::string kNone;
    return i < m.libraries.size() ? m.libraries[i] : kNone;
}

// a - b and a + b wrapping like the counters' additions: merged partial
// files may hold any values, and signed overflow would be undefined.
int64_t wrappingSub(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
int64_t wrappingAdd(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }

void formatRow(std::string& out, const std::string& name, const DedupCounter& c, bool qcColumn, bool single)
{
    // PAIRED and DUPED_PAIRED count reads, so they are halved, while OPTICAL_DUP is used as a
    // number of pairs. With PAIRED 200, UNPAIRED 10, DUPED_PAIRED 40, DUPED 42 and OPTICAL_DUP 5,
    // there are 100 pairs, 20 duplicate pairs and 80 unique ones; the fraction is 42 / 210 = 0.2,
    // and the size is estimated from n = 95 and c = 80.
    const int64_t pairs = c[PAIRED] / 2, duplicatePairs = c[DUPED_PAIRED] / 2, optical = c[OPTICAL_DUP];
    const int64_t examined = wrappingAdd(c[PAIRED], c[UNPAIRED]);
    const double fraction = examined ? (double)c[DUPED] / (double)examined : 0.0;
    const int64_t unique = wrappingSub(pairs, duplicatePairs);
    const int64_t size = estimateLibrarySize(wrappingSub(pairs, optical), unique);
    const char* shown = name.empty() ? "Unknown Library" : name.c_str();
    if (qcColumn)
        out += format("%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", shown, (long)c[UNPAIRED], (long)pairs,
                      (long)c[QCFAIL], (long)c[SECONDARY_SUPPLEMENTARY], (long)c[UNMAPPED], (long)c[DUPED_UNPAIRED],
                      (long)duplicatePairs, (long)optical, fraction, (long long)size);
    else
        out += format("%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", shown, (long)c[UNPAIRED], (long)pairs,
                      (long)c[SECONDARY_SUPPLEMENTARY], (long)c[UNMAPPED], (long)c[DUPED_UNPAIRED],
                      (long)duplicatePairs, (long)optical, fraction, (long long)size);
    // An estimate of at least 1 implies a positive unique, so neither division below can be by
    // zero. The values 0 and -1 stand for no estimate and end the row here.
    if (!single || size < 1)
        return;
    // Expected unique pairs, as a multiple of today's, after x times the sequencing.
    out += "\n#HISTOGRAM\nBIN\tVALUE\n";
    const double L = (double)size;
    // With 100 pairs, 80 of them unique, and an estimate of 215, bin 2.0 is 215 * (1 - exp(-200 /
    // 215)) / 80, about 1.63: doubling the sequencing gives 1.63 times the unique pairs. The curve
    // levels off at L / unique.
    for (int x = 1; x <= 100; ++x)
        out += format("%.1f\t%f\n", (double)x, L * (1 - std::exp(-(double)x * (double)pairs / L)) / (double)unique);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void skipBlanks(std::string_view line, size_t& at)
{
    while (at < line.size() && isBlank(line[at]))
        ++at;
}

// The next run of non-blank characters, with at left just behind it so that repeated calls walk
// along the line. At the end of the line the result is empty. The view points into the caller's
// text.
std::string_view token(std::string_view line, size_t& at)
{
    skipBlanks(line, at);
    size_t from = at;
    while (at < line.size() && !isBlank(line[at]))
        ++at;
    return line.substr(from, at - from);
}

// An optionally signed decimal integer within 64 bits.
bool parseInteger(std::string_view text, int64_t& out)
{
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    // Empty text or a lone sign is not a number.
    if (at == text.size())
        return false;
    uint64_t v = 0;
    // The negative range reaches one further, to INT64_MIN.
    const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        unsigned digit = (unsigned)(text[at] - '0');
        // Tested before multiplying, so v never wraps. For a positive number ending in 8, (limit -
        // 8) / 10 is 922337203685477579, which refuses 9223372036854775808 but accepts it after a
        // minus sign, where the limit is one higher.
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    // Negating as unsigned lets the magnitude 2^63 become INT64_MIN without signed overflow.
    out = negative ? (int64_t)(0 - v) : (int64_t)v;
    return true;
}

int counterIndex(std::string_view name)
{
    for (int i = 0; i < NUM_DEDUP_COUNTERS; ++i)
        if (name == kDedupCounterNames[i])
            return i;
    return -1;
}

// A counter line kept until the whole text is read, since its library index can be checked only
// against the complete "#LIBRARY" list.
struct PartialLine {
    int64_t library;
    int counter;
    int64_t value;
    size_t line;  // 1-based, for messages
};

}  // namespace

void addCounterRows(std::vector<DedupCounter>& into, const std::vector<DedupCounter>& from)
{
    if (into.size() < from.size())
        into.resize(from.size(), DedupCounter{});
    for (size_t i = 0; i < from.size(); ++i)
        for (int k = 0; k < NUM_DEDUP_COUNTERS; ++k)
            into[i][k] = wrappingAdd(into[i][k], from[i][k]);
}

int64_t estimateLibrarySize(int64_t n, int64_t c)
{
    // Tested first so that n <= 0 ends here or in the next test, before the division. Past both
    // tests 0 < c < n holds, so a lies strictly between 0 and 1 and its logarithm is not 0.
    if (std::max<int64_t>(c, 0) >= n)
        return 0;
    if (c <= 0)
        return -1;
    const double a = (double)c / (double)n;
    // In units of n; exp(-1/m) - 1 through expm1, so that the test stays
    // exact near a = 1, where both terms are tiny.
    const double lo = a, hi = -1 / std::log(a);
    // For a = 0.5 the bracket is 0.5 to about 1.44: exp(-2) is above 0, and 0.347 - 0.5 is below
    // 0, so it holds. The negated comparisons also turn away a NaN.
    if (!(std::exp(-1 / lo) > 0) || !(a / hi + std::expm1(-1 / hi) < 0)) {
        fprintf(stderr, "range (%f, %f) doesn't bracket a root for c = %f\n", lo, hi, a);
        return -1;
    }
    // Picard's bisection and truncation, so that the metrics equal its.
    return libraryComplexityEstimate(n, c);
}

void printDedupReport(FILE* out, const DedupMetrics& metrics, const std::vector<Histogram>* histograms,
                      bool withHistogram)
{
    for (size_t lib = 0; lib < metrics.counters.size(); ++lib) {
        const DedupCounter& c = metrics.counters[lib];
        fprintf(out, "library %s:\n", libraryName(metrics, lib).c_str());
        for (int k = 0; k < NUM_DEDUP_COUNTERS; ++k)
            if (c[k] != 0)
                fprintf(out, "%s %ld\n", kDedupCounterNames[k], (long)c[k]);
        if (!histograms)
            continue;
        static const Histogram kEmpty;
        // A library beyond the end of the list is reported with an empty histogram, giving zero
        // clusters.
        const Histogram& h = lib < histograms->size() ? (*histograms)[lib] : kEmpty;
        long long clusters = 0;
        for (int32_t n : h.counts)
            clusters += n;
        // The maxdup figure is the number of bins, not the largest count in one.
        fprintf(out, "optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n", clusters,
                (long)h.counts.size(), (long)c[OPTICAL_DUP]);
        if (!withHistogram)
            continue;
        fprintf(out, "optical duplicates histogram:\n");
        for (size_t k = 0; k < h.counts.size(); ++k)
            fprintf(out, "%f %d\n", h.min + (double)k * h.binsize, h.counts[k]);
    }
}

std::string formatDedupMetrics(const DedupMetrics& metrics, bool partial, const std::string& commandLine)
{
    std::string out = "#MirovaneCommandLine: " + commandLine + "\n";
    const size_t rows = metrics.counters.size();
    if (partial) {
        // Goes to the longer of the two lists so that no counter line names an index without a
        // "#LIBRARY" line, which addPartialMetrics would refuse.
        for (size_t lib = 0; lib < std::max(rows, metrics.libraries.size()); ++lib)
            out += "#LIBRARY " + libraryName(metrics, lib) + "\n";
        for (size_t lib = 0; lib < rows; ++lib)
            for (int k = 0; k < NUM_DEDUP_COUNTERS; ++k)
                if (metrics.counters[lib][k] != 0)
                    out += format("%zu %s %zu\n", lib, kDedupCounterNames[k], (size_t)metrics.counters[lib][k]);
        return out;
    }
    // Decided over all libraries before the first row, because header and rows must agree on the
    // columns; a library without such reads then shows 0.
    int64_t qcfail = 0;
    for (const DedupCounter& c : metrics.counters)
        qcfail += c[QCFAIL];
    out += qcfail != 0 ? kHeaderWithQc : kHeader;
    for (size_t lib = 0; lib < rows; ++lib)
        formatRow(out, libraryName(metrics, lib), metrics.counters[lib], qcfail != 0, rows == 1);
    return out;
}

void writeDedupMetrics(const DedupMetrics& metrics, const std::string& path, int runMode,
                       const std::string& commandLine)
{
    const std::string text = formatDedupMetrics(metrics, runMode == RUN_SHARDED_TRAVERSAL, commandLine);
    TextFileWriter file;
    if (!file.tryOpen(path)) {
        char message[256];
        snprintf(message, sizeof message, "Failed to open file %s for write, %s\n", redactSecrets(path).c_str(),
                 std::strerror(errno));
        throw RuntimeError(message);
    }
    file.write(text);
    file.commit("Dedup");
}

void addPartialMetrics(DedupMetrics& metrics, const std::string& path, std::string_view text)
{
    const std::string shown = redactSecrets(path);
    std::vector<std::string> libraries;
    std::vector<PartialLine> lines;
    size_t at = 0, number = 0;
    auto unreadable = [&](size_t line) {
        return InvalidArgument("Dedup: cannot read file " + shown + ", line " + std::to_string(line));
    };
    while (at < text.size()) {
        ++number;
        // A last line without a newline is still read. An empty line is not skipped: it has no
        // library index and makes the file unreadable.
        size_t eol = text.find('\n', at);
        std::string_view line = text.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
        at = eol == std::string_view::npos ? text.size() : eol + 1;
        // Must precede the test for other '#' lines, which would swallow it. An unnamed library
        // still adds an empty entry, which keeps the indices of those after it.
        if (line.substr(0, 8) == "#LIBRARY") {
            size_t from = 8;
            libraries.emplace_back(token(line, from));
            continue;
        }
        if (!line.empty() && line[0] == '#')
            continue;
        size_t from = 0;
        PartialLine entry;
        entry.line = number;
        // The declarators are evaluated in order, so the tokens come off the line from left to
        // right. Anything after the third is ignored.
        std::string_view library = token(line, from), name = token(line, from), value = token(line, from);
        // Counts are written unsigned: a negative one is no count at all.
        if (!parseInteger(library, entry.library) || name.empty() || !parseInteger(value, entry.value) ||
            entry.value < 0)
            throw unreadable(number);
        entry.counter = counterIndex(name);
        if (entry.counter < 0)
            throw InvalidArgument("Dedup: cannot merge file " + shown);
        lines.push_back(entry);
    }
    // The lists are compared before any count is added, since counts are summed by index and a
    // different order would mix libraries.
    if (metrics.partialFiles == 0)
        metrics.libraries = libraries;
    else if (libraries != metrics.libraries)
        throw InvalidArgument("Dedup: cannot merge file " + shown);
    ++metrics.partialFiles;
    if (metrics.counters.size() < libraries.size())
        metrics.counters.resize(libraries.size(), DedupCounter{});
    for (const PartialLine& e : lines) {
        if (e.library < 0 || (uint64_t)e.library >= libraries.size())
            throw unreadable(e.line);
        int64_t& v = metrics.counters[(size_t)e.library][e.counter];
        // Tested before adding because signed overflow is undefined; e.value is at least 0 here,
        // so the subtraction cannot overflow either.
        if (v > INT64_MAX - e.value)
            throw InvalidArgument("Dedup: counts of file " + shown + " overflow at line " + std::to_string(e.line));
        v += e.value;
    }
}

void mergePartialMetricsFiles(DedupMetrics& metrics, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        std::unique_ptr<IOHandle> in(IOHandle::create(path.c_str(), "r"));
        if (!in)
            throw InvalidArgument("Dedup: cannot open file " + redactSecrets(path) + ", " + std::strerror(errno));
        // Collected whole before parsing, as a line may straddle two reads.
        std::string text;
        char buffer[16384];
        for (;;) {
            ssize_t n = in->read(buffer, sizeof buffer);
            if (n < 0)
                throw InvalidArgument("Dedup: cannot open file " + redactSecrets(path) + ", " + in->strerror());
            if (n == 0)
                break;
            text.append(buffer, (size_t)n);
        }
        addPartialMetrics(metrics, path, text);
    }
}
