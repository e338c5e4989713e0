// The text of VCF outputs for end-to-end comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class VCFWriter;

// The decompressed text of a VCF (bgzip -dc for names ending in ".gz").
std::string vcfText(const std::string& path);
// The lines without "##MirovaneCommandLine." header lines, which name each
// run's arguments and date.
std::string withoutCommandLine(const std::string& text);
// The data lines (those not starting with '#').
std::string dataLines(const std::string& text);
// The value of a FORMAT key in the first sample of a record's tab-separated
// fields, "" when absent.
std::string formatValue(const std::vector<std::string>& fields, const std::string& key);
// Writes an A>C record at each 1-based position of contig into a part
// writer, with its index entry.
void writeSnpRecords(VCFWriter& part, const char* contig, const std::vector<uint32_t>& positions);
