/*
 * Formats the two tables as text and parses them back with strict checks. The write functions send
 * the formatted text to a stream, and the read functions load a file and pass it to the matching
 * parser, so the parsers also work on text already in memory. Parsing stops with an exception at
 * the first bad value and returns no partial table. The path is passed through redactSecrets
 * before it enters a parser's message.
 */
#include "algo/onco/common/ContaminationTables.h"

#include <cmath>

#include "algo/onco/common/TextTable.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"

namespace {

// The lines of text without their line feeds; a last line without one counts.
std::vector<std::string> textLines(std::string_view text)
{
    std::vector<std::string> lines;
    split(std::string(text), "\n", lines);
    return lines;
}

// A whole unsigned 32-bit number of at most ten digits, at least 1.
bool readPosition(const std::string& text, uint32_t& out)
{
    uint32_t v = 0;
    // Ten digits are enough for 4294967295, the largest 32-bit value; a longer text is refused
    // before parsing, even if it is only padded with zeros. out is written only on success.
    if (text.size() > 10 || parseWholeUInt32(text, 10, v) != 0 || v < 1)
        return false;
    out = v;
    return true;
}

void writeText(FILE* out, const std::string& text)
{
    fwrite(text.data(), 1, text.size(), out);
}

} // namespace

std::string contaminationTableText(const std::string& sample, double contamination, double error)
{
    return "sample\tcontamination\terror\n" + formatText("%s\t%.10g\t%.10g\n", sample.c_str(), contamination, error);
}

std::string segmentationTableText(const std::string& sample, const std::vector<SegmentTableRow>& rows)
{
    // The sample name must end its line, because parseSegmentationTable takes everything after
    // "SAMPLE=" as the name.
    std::string text = "#<METADATA>SAMPLE=" + sample + "\ncontig\tstart\tend\tminor_allele_fraction\n";
    for (const SegmentTableRow& r : rows)
        appendFormat(text, "%s\t%u\t%u\t%.10g\n", r.contig.c_str(), r.start, r.end, r.minorAlleleFraction);
    return text;
}

void writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error)
{
    writeText(out, contaminationTableText(sample, contamination, error));
}

void writeSegmentationTable(FILE* out, const std::string& sample, const std::vector<SegmentTableRow>& rows)
{
    writeText(out, segmentationTableText(sample, rows));
}

std::map<std::string, double> parseContaminationTable(std::string_view text, const std::string& path)
{
    const std::vector<std::string> lines = textLines(text);
    if (lines.empty())
        throw RuntimeError("ContaminationTNFilter: Empty input contamination file " + redactSecrets(path));
    std::map<std::string, double> table;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const size_t tab1 = line.find('\t');
        // Without a first tab, tab2 becomes npos too, so the single test below covers both missing
        // tabs.
        const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        // For "S1\t0.02\t0.001" the tabs are at 2 and 7, which gives the four characters "0.02";
        // the error column is not parsed.
        const std::string value = line.substr(tab1 + 1, tab2 - tab1 - 1);
        double c = 0;
        // The range test is negated so that NaN, which fails both comparisons, is refused as well.
        if (parseWholeDouble(value.c_str(), c) != 0 || !(c >= 0 && c <= 1))
            throw InvalidArgument("ContaminationTNFilter: invalid contamination in file " + redactSecrets(path) +
                                  " line " + std::to_string(n + 1));
        table.emplace(line.substr(0, tab1), c);
    }
    return table;
}

std::map<std::string, double> readContaminationTable(const std::string& path)
{
    return parseContaminationTable(
        readTextTable("ContaminationTNFilter", path, "ContaminationTNFilter: cannot open contamination file "), path);
}

std::vector<SegmentTableRow> parseSegmentationTable(std::string_view text, const std::string& path,
                                                    const std::string& tumorSample)
{
    bool header = false;
    std::vector<SegmentTableRow> rows;
    for (const std::string& line : textLines(text)) {
        if (!line.empty() && line[0] == '#') {
            // Any "#" line counts as the header, even one without "SAMPLE=".
            header = true;
            const size_t at = line.find("SAMPLE=");
            // The name starts 7 characters after the match, the length of "SAMPLE=", and must
            // equal the whole rest of the line, so a trailing blank is a mismatch.
            if (at != std::string::npos && line.substr(at + 7) != tumorSample)
                throw InvalidArgument("GermlineTNFilter: sample name in segmentation table file " +
                                      redactSecrets(path) + " does not match tumor sample name.");
            continue;
        }
        if (line.find("contig") != std::string::npos)
            continue;
        std::vector<std::string> fields;
        split(line, "\t", fields);
        // Fields after the fourth are accepted and ignored.
        if (fields.size() < 4)
            throw InvalidArgument("GermlineTNFilter: Incomplete line in segmentation table file " +
                                  redactSecrets(path));
        SegmentTableRow r;
        r.contig = fields[0];
        // Both positions are parsed before they are compared. Equal bounds are valid and describe
        // a segment of one site; a start of 0 is already refused by readPosition.
        if (!readPosition(fields[1], r.start) || !readPosition(fields[2], r.end) || r.start > r.end ||
            parseWholeDouble(fields[3].c_str(), r.minorAlleleFraction) != 0 ||
            !(r.minorAlleleFraction >= 0 && r.minorAlleleFraction <= 1))
            throw InvalidArgument("GermlineTNFilter: Invalid line in segmentation table file " + redactSecrets(path));
        rows.push_back(std::move(r));
    }
    // Checked after the loop, so a file with a "#" line but no data rows gives an empty result,
    // not an error.
    if (!header)
        throw RuntimeError("GermlineTNFilter: Empty segmentation table file " + redactSecrets(path));
    return rows;
}

std::vector<SegmentTableRow> readSegmentationTable(const std::string& path, const std::string& tumorSample)
{
    return parseSegmentationTable(
        readTextTable("GermlineTNFilter", path, "GermlineTNFilter: cannot open segmentation table file "), path,
        tumorSample);
}
