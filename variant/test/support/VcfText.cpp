/*
 * Reduces VCF files to strings that tests can compare, and writes small SNP inputs for them. A
 * file is read whole into text, then filtered line by line; the filters take and return plain
 * strings, so they can be chained.
 */
#include "support/VcfText.h"

#include "base/TextUtils.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

std::string formatValue(const std::vector<std::string>& fields, const std::string& key)
{
    // Columns 8 and 9 are FORMAT and the first sample, so fields needs at least ten entries.
    const std::vector<std::string> keys = splitByChar(fields[8], ':'), values = splitByChar(fields[9], ':');
    // Stopping at the shorter list covers samples that drop trailing values: GT:DP with 0/1 gives
    // "" for DP.
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (keys[i] == key)
            return values[i];
    return "";
}

std::string vcfText(const std::string& path)
{
    // The size test keeps the subtraction from wrapping on short names.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0)
        return mustRun({"/usr/bin/bgzip", "-dc", path});
    return readFile(path);
}

std::string withoutCommandLine(const std::string& text)
{
    std::string out;
    for (const std::string& line : splitLines(text))
        if (line.rfind("##MirovaneCommandLine.", 0) != 0)
            out += line + "\n";
    return out;
}

std::string dataLines(const std::string& text)
{
    std::string out;
    for (const std::string& line : splitLines(text))
        if (!line.empty() && line[0] != '#')
            out += line + "\n";
    return out;
}

void writeSnpRecords(VCFWriter& part, const char* contig, const std::vector<uint32_t>& positions)
{
    for (uint32_t pos : positions) {
        VariantContext vc;
        vc.CHROM = contig;
        // Position 100 becomes the zero-based, half-open interval 99 to 100, which the index entry
        // repeats; positions start at 1, since 0 would wrap.
        vc.POS = (int32_t)(pos - 1);
        vc.end = (int32_t)pos;
        vc.REF = Allele{(const uint8_t*)"A", 1, 0};
        vc.ALT = {Allele{(const uint8_t*)"C", 1, 0}};
        vc.write(part.out, {});
        part.indexCache.add(pos - 1, pos);
    }
}
