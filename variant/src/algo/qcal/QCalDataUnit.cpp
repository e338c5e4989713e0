/*
 * Converts recalibration cells from table text to numbers, and the run's arguments from text and
 * back. Errors are held as fixed-point integers, scaled by kErrorScale, and toFixedErrors and
 * QCalDataUnit::parse round them alike. A bad cell makes parse return false, while a bad argument
 * line goes to refuseTable or wrongTableFormat. Arguments are read one line at a time into fields
 * that keep their value when a line says null.
 */
#include "algo/qcal/QCalDataUnit.h"

#include "algo/qcal/qcal_internal.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"

#include <cmath>
#include <cstdio>

namespace {


bool parseInt8(const std::string& text, int8_t& out)
{
    int32_t v = 0;
    if (!qcal::parseInt32(text, v))
        return false;
    out = (int8_t)v;
    return true;
}

// Both bounds are inclusive, and out keeps its value on failure.
bool parseBounded(const std::string& text, int32_t lowest, int32_t highest, int32_t& out)
{
    int32_t v = 0;
    if (!qcal::parseInt32(text, v) || v < lowest || v > highest)
        return false;
    out = v;
    return true;
}

// Writes an empty text as the word that parseLine skips. The pointer may lead into s, so s must
// outlive its use.
const char* textOrNull(const std::string& s) { return s.empty() ? "null" : s.c_str(); }
const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

// The scaled value has to fit int64; parse tests this before its own rounding.
int64_t toFixedErrors(double errors) { return std::llrint(errors * kErrorScale); }

// Parses into locals and assigns the fields only after the last check, so a failure leaves the
// cell unchanged.
bool QCalDataUnit::parse(const std::string& reportedText, const std::string& observationsText,
                         const std::string& errorsText)
{
    double r = 0, e = 0;
    int64_t n = 0;
    if (!qcal::parseReal(reportedText, r) || !qcal::parseInt64(observationsText, n) ||
        !qcal::parseReal(errorsText, e))
        return false;
    // llrint of a value outside int64 has no defined result.
    const double scaled = e * kErrorScale;
    // Written as a negated comparison so that NaN is refused too. The limit lies just below 2^63,
    // about 9.22e18.
    if (!(std::fabs(scaled) < 9.0e18))
        return false;
    reported = r;
    // An empirical quality from earlier counts must not survive new ones; -1 is below every real
    // quality.
    empirical = -1.0;
    observations = n;
    errors = std::llrint(scaled);
    return true;
}

void QCalArguments::parseLine(const std::string& line)
{
    std::vector<std::string> f = splitByChar(line, '\t');
    // The code below reads f[1], so it relies on refuseTable not returning.
    if (f.size() != 2)
        qcal::refuseTable("there should be 2 tokens in this line: %s", line.c_str());
    const std::string& key = f[0];
    const std::string& value = f[1];
    if (value == "null")
        return;
    bool ok = true;
    // A key that matches no branch is ignored, since ok stays true.
    if (key == "binary_tag_name") {
        binary_tag_name = value;
    } else if (key == "default_platform") {
        default_platform = value;
    } else if (key == "force_platform") {
        force_platform = value;
    } else if (key == "covariate") {
        covariate = splitByChar(value, ',');
    } else if (key == "deletions_default_quality") {
        ok = parseInt8(value, deletions_default_quality);
    } else if (key == "insertions_default_quality") {
        ok = parseInt8(value, insertions_default_quality);
    } else if (key == "low_quality_tail") {
        ok = parseInt8(value, low_quality_tail);
    } else if (key == "mismatches_default_quality") {
        ok = parseInt8(value, mismatches_default_quality);
    } else if (key == "indels_context_size") {
        // A size of 0 would make the shift 2 * (k - 1) in the context key walk negative.
        ok = parseBounded(value, 1, qcal::kMaxContextSize, indels_context_size);
    } else if (key == "mismatches_context_size") {
        ok = parseBounded(value, 1, qcal::kMaxContextSize, mismatches_context_size);
    } else if (key == "maximum_cycle_value") {
        ok = parseBounded(value, 1, kMaxCycleValue, maximum_cycle_value);
    } else if (key == "quantizing_levels") {
        ok = parseBounded(value, 1, 94, quantizing_levels);
    } else if (key == "no_standard_covs") {
        // parseBool reports success as 0, hence the comparison.
        ok = parseBool(value.c_str(), no_standard_covs) == 0;
    } else if (key == "run_without_dbsnp") {
        ok = parseBool(value.c_str(), run_without_dbsnp) == 0;
    }
    if (!ok)
        qcal::wrongTableFormat();
}

void QCalArguments::appendTable(std::string& out) const
{
    out += qcal::kTablePrefix;
    // Two columns and 17 rows: the second number has to change with the rows written below.
    out += "2:17;\n";
    out += qcal::kTablePrefix;
    out += "Arguments:Recalibration argument collection values used in this run\n";
    out += "Argument\tValue\n";
    appendFormat(out, "binary_tag_name\t%s\n", textOrNull(binary_tag_name));
    // Fixed text: the covariate list that parseLine stores is not written back.
    out += "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate\n";
    appendFormat(out, "default_platform\t%s\n", textOrNull(default_platform));
    appendFormat(out, "deletions_default_quality\t%d\n", deletions_default_quality);
    appendFormat(out, "force_platform\t%s\n", textOrNull(force_platform));
    appendFormat(out, "indels_context_size\t%d\n", indels_context_size);
    appendFormat(out, "insertions_default_quality\t%d\n", insertions_default_quality);
    appendFormat(out, "low_quality_tail\t%d\n", low_quality_tail);
    appendFormat(out, "maximum_cycle_value\t%d\n", maximum_cycle_value);
    appendFormat(out, "mismatches_context_size\t%d\n", mismatches_context_size);
    appendFormat(out, "mismatches_default_quality\t%d\n", mismatches_default_quality);
    appendFormat(out, "no_standard_covs\t%s\n", boolText(no_standard_covs));
    appendFormat(out, "quantizing_levels\t%d\n", quantizing_levels);
    out += "recalibration_report\tnull\n";
    appendFormat(out, "run_without_dbsnp\t%s\n", boolText(run_without_dbsnp));
    // parseLine has no branch for this key or the next, so both rows are ignored when the table is
    // read again.
    out += "solid_nocall_strategy\tTHROW_EXCEPTION\n";
    out += "solid_recal_mode\tSET_Q_ZERO\n";
    out += "\n";
}
