/*
 * Turns a metrics stage's arguments into an output path, a header line and an option table, and
 * provides strict readers for option values. Options are declared first, because both the help
 * text and the parser need them; then help is answered, or the line is recorded, parsed and
 * checked. The value readers reject bad text by throwing InvalidArgument with the stage and option
 * named.
 */
#include "algo/metrics/MetricsArguments.h"

#include "algo/Algo.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/Redact.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

MetricsArguments parseMetricsArguments(const AlgoContext& ctx, int argc, char** argv, const MetricsStageForm& form,
                                       const MetricsOptionDeclarer& declare)
{
    const std::string algo = argv[0];
    // Shared ownership lets the result keep the table after this function returns.
    auto table = std::make_shared<OptionTable>(algo);
    OptionTable& options = *table;
    if (declare)
        declare(options);
    const OptionSet& set = options.options();
    MetricsArguments args;
    // Help returns before any parsing: only help is set, with no header line, output path or
    // table, so callers must test it first.
    if (ctx.runMode == RUN_HELP) {
        fprintf(stderr, form.usage, algo.c_str(), algo.c_str());
        // printHelp leaves out the heading of an empty table; these stages show it.
        if (set.rows().empty())
            fprintf(stderr, "Options for %s:\n", algo.c_str());
        else
            set.printHelp(stderr, "Options for %s:\n", algo.c_str());
        args.help = true;
        return args;
    }

    // Recorded before parsing, since getopt can reorder argv. The loop starts at 0, so the stage
    // name follows --algo.
    std::string line = "#MirovaneCommandLine: " + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        line += std::string(" ") + (form.quoteEmptyArguments && !*argv[i] ? "''" : argv[i]);
    args.headerLine = redactSecrets(line);

    optind = options.parse(argc, argv, [&](int c) {
        if (form.invalidOptionWording)
            throw InvalidArgument(algo + ": invalid option " + std::string(1, (char)c));
        throw InvalidArgument(algo + ": unknown option");
    });
    // Exactly one argument must remain after the options, the output path.
    if (optind >= argc)
        throw InvalidArgument(algo + ": missing output file");
    if (optind + 1 < argc)
        throw InvalidArgument(algo + ": extra argument after output");
    // Checked last, so a malformed command line is reported before missing inputs.
    if (form.needsInputs)
        requireRunInputs(ctx, algo, kNeedsReference | kNeedsReads);
    args.outputPath = argv[optind];
    args.table = std::move(table);
    return args;
}

bool parseTrueFalse(const std::string& algo, const char* option, const char* value)
{
    // The match is exact: "TRUE", "1" and a null value all end in the exception.
    if (value && std::strcmp(value, "true") == 0)
        return true;
    if (value && std::strcmp(value, "false") == 0)
        return false;
    throw InvalidArgument(algo + ": set true or false for argument " + option);
}

int32_t metricsInteger(const std::string& algo, const char* option, const char* value, int32_t lowest,
                       int32_t highest, const std::string& why)
{
    // A null value is read as empty text and rejected as invalid. errno is cleared because strtoll
    // leaves it alone on success. "12x" is an invalid value, while "99999999999" is a number out
    // of range.
    const char* text = value ? value : "";
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // strtoll skips leading blanks; a number given on the command line has none.
    if (end == text || *end != '\0' || std::isspace((unsigned char)text[0]))
        throwInvalidOptionValue(algo, option, text);
    if (errno == ERANGE || v < lowest || v > highest)
        throwOptionValueOutOfRange(algo, option, text, why);
    // The cast loses nothing, as v lies between two 32-bit bounds.
    return (int32_t)v;
}

double metricsReal(const std::string& algo, const char* option, const char* value, double lowest, double highest,
                   const std::string& why)
{
    const char* text = value ? value : "";
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // Decimal only: strtod also reads blanks before the number and hexadecimal.
    const bool decimal = text[std::strspn(text, "0123456789+-.eE")] == '\0';
    // strtod also accepts "inf" and "nan"; their letters fail the decimal test, so they count as
    // invalid, not as out of range.
    if (end == text || *end != '\0' || !decimal)
        throwInvalidOptionValue(algo, option, text);
    // A decimal past the doubles (1e999) is a number out of range.
    if (errno == ERANGE || !std::isfinite(v) || v < lowest || v > highest)
        throwOptionValueOutOfRange(algo, option, text, why);
    return v;
}

void throwInvalidOptionValue(const std::string& algo, const char* option, const char* value)
{
    throw InvalidArgument(formatError("%s: Invalid %s value %s.\n", algo.c_str(), option, value ? value : ""));
}

void throwOptionValueOutOfRange(const std::string& algo, const char* option, const char* value, const std::string& why)
{
    // The reason must read on after "is", as in "hist_width value -1 is not an integer >= 0."
    throw InvalidArgument(
        formatError("%s: %s value %s is %s.\n", algo.c_str(), option, value ? value : "", why.c_str()));
}
