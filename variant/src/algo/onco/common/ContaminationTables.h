// The two small tables the contamination model publishes and the TN filters
// read back: the contamination table (one row per sample: contamination and
// its standard error) and the tumor's segmentation table (minor allele
// fraction per segment, 1-based inclusive bounds).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct SegmentTableRow {
    std::string contig;
    uint32_t start = 0; // 1-based, first site of the segment
    uint32_t end = 0;   // 1-based, last site (inclusive)
    double minorAlleleFraction = 0;
};

// Both lines of the contamination table ("%.10g" numbers).
std::string contaminationTableText(const std::string& sample, double contamination, double error);
// The metadata line, the column header and one line per row, in the given order.
std::string segmentationTableText(const std::string& sample, const std::vector<SegmentTableRow>& rows);
// Write the texts above into an open stream; write errors show at its close.
void writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error);
void writeSegmentationTable(FILE* out, const std::string& sample, const std::vector<SegmentTableRow>& rows);

// Sample -> contamination. The first line is the header; a line without two
// tabs is skipped; a sample listed again keeps its first value. A value that
// is no number or lies outside [0, 1] throws InvalidArgument
// "ContaminationTNFilter: invalid contamination in file PATH line N"; a text
// without any line throws RuntimeError "ContaminationTNFilter: Empty input
// contamination file PATH". path is only used in messages.
std::map<std::string, double> parseContaminationTable(std::string_view text, const std::string& path);
// The same from the file; InvalidArgument "ContaminationTNFilter: cannot open
// contamination file PATH, <system error>" when it cannot be opened, and the
// line reader's errors (TextFileReader) for a directory or binary bytes.
std::map<std::string, double> readContaminationTable(const std::string& path);

// The rows of a segmentation table written for tumorSample, in file order.
// InvalidArgument (prefix "GermlineTNFilter: ") for another sample on the
// "#" line, a data line of fewer than four fields ("Incomplete line in
// segmentation table file PATH") or with bounds that are not whole numbers
// 1 <= start <= end or a fraction outside [0, 1] ("Invalid line in
// segmentation table file PATH"); RuntimeError "GermlineTNFilter: Empty
// segmentation table file PATH" without a "#" line. Lines naming "contig"
// are column headers and skipped.
std::vector<SegmentTableRow> parseSegmentationTable(std::string_view text, const std::string& path,
                                                    const std::string& tumorSample);
// The same from the file; InvalidArgument "GermlineTNFilter: cannot open
// segmentation table file PATH, <system error>" when it cannot be opened, and
// the line reader's errors for a directory or binary bytes.
std::vector<SegmentTableRow> readSegmentationTable(const std::string& path, const std::string& tumorSample);
