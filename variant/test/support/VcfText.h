// The text of VCF outputs for end-to-end comparisons.
#pragma once

#include <string>

// The decompressed text of a VCF (bgzip -dc for names ending in ".gz").
std::string vcfText(const std::string& path);
// The lines without "##MirovaneCommandLine." header lines, which name each
// run's arguments and date.
std::string withoutCommandLine(const std::string& text);
// The data lines (those not starting with '#').
std::string dataLines(const std::string& text);
