/*
 * Turns one entry of an AF list into a checked frequency, or reports it as missing.
 */
#include "algo/onco/common/PopulationAf.h"

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"

bool populationAf(std::string_view text, const std::string& stage, const std::string& path, const char* contig,
                  uint32_t pos1, double& out)
{
    if (text == ".")
        return false;
    const std::string value(text);
    // The range test below is a negated conjunction so that a NaN, which fails both comparisons,
    // is refused as well.
    double af = 0;
    // A frequency above 1 makes POPAF negative and marks true calls germline.
    if (parseWholeDouble(value.c_str(), af) != 0 || !(af >= 0 && af <= 1))
        throw RuntimeError(stage + ": invalid AF value " + value + " in the germline file " + redactSecrets(path) +
                           " at " + contig + ":" + std::to_string(pos1) + ", INFO field AF (a frequency in [0, 1])");
    out = af;
    return true;
}
