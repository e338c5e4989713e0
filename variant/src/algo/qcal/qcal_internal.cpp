/*
 * Turns a malformed table into a thrown TableProblem, parses whole number fields, and writes
 * output files that take their final name only on commit. The parsers answer false and leave their
 * output argument untouched on failure, so the caller decides whether to refuse the table. A
 * TableOutput is opened by its constructor, filled through put and finished by commit; a failed
 * write or commit goes through fail, which abandons the file before it throws.
 */
#include "algo/qcal/qcal_internal.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionValue.h"
#include "base/Redact.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace qcal {

void refuseTable(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TableProblem problem;
    vappendFormat(problem.text, format, args);
    va_end(args);
    throw problem;
}

void wrongTableFormat() { refuseTable("wrong format for quality table"); }

bool parseInt64(const std::string& text, int64_t& out)
{
    int64_t v = 0;
    if (readWholeInteger(std::string_view(text), INT64_MIN, INT64_MAX, v) != NumberText::kInRange)
        return false;
    out = v;
    return true;
}

bool parseInt32(const std::string& text, int32_t& out)
{
    int64_t v = 0;
    // Range-checked at 64 bits, so 2147483648 is refused instead of wrapping to a negative number.
    if (!parseInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = (int32_t)v;
    return true;
}

bool parseReal(const std::string& text, double& out)
{
    double v = 0;
    // Only malformed text is refused here, whereas the integer parsers also refuse values out of
    // range.
    if (readWholeReal(std::string_view(text), -HUGE_VAL, HUGE_VAL, v, NumberRule::kLibrary) == NumberText::kMalformed)
        return false;
    out = v;
    return true;
}

TableOutput::TableOutput(const std::string& path, bool runtimeError)
{
    if (!out_.tryOpen(path)) {
        const char* message =
            formatError("Failed to open file %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno));
        if (runtimeError)
            throw RuntimeError(message);
        throw InvalidArgument(message);
    }
}

void TableOutput::put(const void* data, size_t n)
{
    out_.write(static_cast<const char*>(data), n);
    if (out_.failed())
        fail(out_.failed());
}

void TableOutput::putString(const std::string& s)
{
    putValue((int32_t)s.size());
    put(s.data(), s.size());
}

void TableOutput::commit()
{
    if (const int e = out_.tryCommit())
        fail(e);
}

void TableOutput::fail(int error)
{
    out_.abandon();
    throw RuntimeError(
        formatError("Failed to write to file %s: %s\n", redactSecrets(out_.path()).c_str(), std::strerror(error)));
}

}  // namespace qcal
