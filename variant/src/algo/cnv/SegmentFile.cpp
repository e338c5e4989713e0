/*
 * Turns segment means into gain, loss or neutral calls, writes the segments as a tab-separated
 * table and reads such a table back. Calling derives its threshold from the spread of the source
 * values, and writing prints whatever call is set, so calls belong before the write. Both readers
 * pass their lines to one helper that shares a running target position, which ties each data line
 * to the next uncovered range of targets. A line that disagrees with the target list throws, so no
 * partial result is returned.
 */
#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/Matrix.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/TextFiles.h"
#include "algo/cnv/cnv_internal.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <map>

void Segments::callSegments(double outlierCutoff, double neutralThreshold)
{
    // The values given at construction, not the smoothed signal.
    const double* source = sourceValues ? sourceValues : signal.data();
    // First pass: pools the source values of the segments whose log2 mean is below outlierCutoff,
    // so that strongly raised segments do not widen the spread. The mean is a linear ratio, hence
    // the log2.
    std::vector<double> collected;
    for (const auto& s : segments)
        if (std::log2(s->mean) < outlierCutoff)
            collected.insert(collected.end(), source + s->begin, source + s->end);
    const int n = (int)collected.size();
    double mu = NAN, sigma = NAN;
    if (n > 0) {
        double sum = 0;
        for (double v : collected)
            sum += v;
        mu = sum / n;
        sigma = cnv::standardDeviation(collected.data(), n);
    }
    // Second pass: drops values too far from the pooled mean. With mu 1, sigma 0.2 and
    // neutralThreshold 2, only values strictly between 0.6 and 1.4 stay, and their own standard
    // deviation becomes the threshold.
    std::vector<double> kept;
    for (double v : collected)
        if (std::fabs(v - mu) < neutralThreshold * sigma)
            kept.push_back(v);
    // Fewer than two values leave no spread: every segment is neutral.
    const double tau = kept.size() >= 2 ? cnv::standardDeviation(kept.data(), (int)kept.size()) : NAN;
    if (debug == 2)
        cnv::report("Neutral count %d with mean %g and variance %g.\n", n, mu, sigma);
    if (debug != 0)
        cnv::report("Filtering threshold to call variant: %g.\n", tau);
    for (auto& s : segments) {
        const double level = std::log2(s->mean);
        // With tau 0.2, a mean of 0.8 (log2 about -0.32) is a loss, 1.1 (about 0.14) is neutral
        // and 1.2 (about 0.26) is a gain. A NaN tau makes both comparisons false, which gives 0.
        s->call = level < -tau ? -1 : level > tau ? 1 : 0;
    }
}

void Segments::write(const std::string& path, const std::string& sample, const std::vector<std::string>& contigs) const
{
    // Index of the first segment of each contig, so that output can follow the caller's contig
    // order; emplace keeps the earliest index if a contig name comes up again.
    std::map<std::string, size_t> firstAt;
    for (size_t k = 0; k < segments.size(); ++k) {
        const char* contig = targets[(size_t)segments[k]->begin]->contig;
        if (k == 0 || std::string(contig) != targets[(size_t)segments[k - 1]->begin]->contig)
            firstAt.emplace(contig, k);
    }
    std::string text = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
    for (const std::string& name : contigs) {
        auto at = firstAt.find(name);
        if (at == firstAt.end())
            continue;
        for (size_t k = at->second; k < segments.size(); ++k) {
            const SegmentPiece& s = *segments[k];
            const IntervalList::Target* first = targets[(size_t)s.begin];
            // The walk covers one contiguous block of segments and ends where another contig
            // begins.
            if (name != first->contig)
                break;
            // The exclusive end makes end - 1 the last target, so a segment must hold at least one
            // target to be written.
            const IntervalList::Target* last = targets[(size_t)s.end - 1];
            appendFormat(text, "%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sample.c_str(), first->contig, (int)first->start + 1,
                         (int)last->end, s.count, s.mean, s.call > 0 ? "+" : s.call < 0 ? "-" : "0");
        }
    }
    cnv::writeTextFile(path, text, tag);
}

namespace {

// One line of a segment file into result; u is the index of the first target
// not yet covered. source names the file in messages.
void addSegmentLine(Segments& result, const std::string& sample, std::string line, size_t lineNumber,
                    const std::string& source, int64_t& u)
{
    const Segments::Targets& targets = result.targets;
    auto illFormed = [&](const char* what) {
        return RuntimeError(formatText("CNV result file %s is ill-formed. (line %zu: %s)", source.c_str(), lineNumber,
                                       what));
    };
    const RuntimeError mismatch("Interval list contig/start/end locus does not match those in the CNV result file.");
    if (line.compare(0, 1, "#") == 0 || line.compare(0, 6, "Sample") == 0)
        return;
    // Trimming also removes a carriage return before the line break. A blank line becomes one
    // empty field and is rejected by the count check below, and a trailing tab with no call after
    // it leaves only six fields.
    const size_t first = line.find_first_not_of(" \t\r\n\f\v");
    const size_t last = line.find_last_not_of(" \t\r\n\f\v");
    line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    std::vector<std::string> fields;
    // Splits on every single tab: adjacent tabs give an empty field, so a missing value cannot
    // shift the columns after it.
    for (size_t p = 0;;) {
        const size_t tab = line.find('\t', p);
        fields.push_back(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
        if (tab == std::string::npos)
            break;
        p = tab + 1;
    }
    if (fields.size() != 7)
        throw illFormed("7 tab-separated fields are required");
    if (fields[0] != sample)
        throw RuntimeError("Sample name of the CNV result file does not match.");
    uint64_t start = 0, end = 0;
    int probes = 0;
    double mean = 0;
    // The parse helpers return non-zero on failure. The isfinite test is separate because an
    // infinite or NaN mean could otherwise reach the segment.
    if (parseWholeUInt64(fields[2], 0, start) || parseWholeUInt64(fields[3], 0, end) ||
        parseWholeInt(fields[4].c_str(), INT32_MIN, INT32_MAX, probes) != 0 ||
        parseWholeDouble(fields[5].c_str(), mean) != 0 || !std::isfinite(mean))
        throw illFormed("a start, end, probe count or finite mean is not a number");
    // A range past the target list cannot match it either.
    if (probes < 1 || u + probes > (int64_t)targets.size())
        throw mismatch;
    // The line must start exactly at target u and end at target u + probes - 1. With u = 10 and 3
    // probes, targets 10 and 12 are compared with the line's start and end; the targets between
    // them are not checked.
    const IntervalList::Target* a = targets[(size_t)u];
    const IntervalList::Target* b = targets[(size_t)(u + probes - 1)];
    if (fields[1] != a->contig || (uint64_t)a->start + 1 != start || (uint64_t)b->end != end)
        throw mismatch;
    auto piece = std::make_unique<SegmentPiece>(&result, fields[1], (int32_t)u, (int32_t)(u + probes));
    // Any text other than + or - is read as neutral.
    piece->call = fields[6] == "+" ? 1 : fields[6] == "-" ? -1 : 0;
    piece->mean = (float)mean;
    result.segments.push_back(std::move(piece));
    // Moves past the covered targets, so the next line must begin where this one ended: u = 10
    // with 3 probes gives the piece [10, 13) and leaves u at 13.
    u += probes;
}

} // namespace

std::unique_ptr<Segments> parseSegments(const std::string& sample, std::string_view text,
                                        const Segments::Targets& targets, const double* values,
                                        const std::string& source)
{
    // Each piece keeps a pointer to this object. It lives on the heap, so those pointers still
    // hold after the unique_ptr is returned.
    auto result = std::make_unique<Segments>(targets, values);
    int64_t u = 0;
    size_t from = 0, lineNumber = 0;
    while (from < text.size()) {
        size_t stop = text.find('\n', from);
        if (stop == std::string_view::npos)
            stop = text.size();
        addSegmentLine(*result, sample, std::string(text.substr(from, stop - from)), ++lineNumber, source, u);
        // Steps over the line break, so a final newline adds no empty line; without one, stop was
        // the text size and the loop ends here too.
        from = stop + 1;
    }
    return result;
}

std::unique_ptr<Segments> loadSegments(const std::string& sample, const std::string& path,
                                       const Segments::Targets& targets, const double* values,
                                       const std::string& owner)
{
    std::unique_ptr<TextFileReader> in;
    // Only a failure to open becomes InvalidArgument; a RuntimeError thrown while reading lines
    // further down passes through unchanged.
    try {
        in = std::make_unique<TextFileReader>(owner, path);
    } catch (const RuntimeError& e) {
        throw InvalidArgument(std::string("Failed to open file segment file. ") + e.what());
    }
    auto result = std::make_unique<Segments>(targets, values);
    // The redacted path is what error messages show, never the raw one.
    const std::string shown = redactSecrets(path);
    int64_t u = 0;
    for (std::string line; in->next(line);)
        addSegmentLine(*result, sample, line, in->lineNumber(), shown, u);
    return result;
}
