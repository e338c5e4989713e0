/*
 * Turns a metric stage's argument list into its output path, header line and parsed option table,
 * or throws with the stage's name in front of the message. The option rows are declared first
 * because both the help text and the parse read them. Help mode returns before anything is parsed
 * or required, so its result has no path, header line or table.
 */
#include "algo/MetricsArguments.h"

#include "algo/Algo.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/Redact.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

MetricsArguments parseMetricsArguments(const AlgoContext& ctx, int argc, char** argv, const MetricsStageForm& form,
                                       const MetricsOptionDeclarer& declare)
{
    const std::string algo = argv[0];
    auto table = std::make_shared<OptionTable>(algo);
    OptionTable& options = *table;
    if (declare)
        declare(options);
    const OptionSet& set = options.options();
    MetricsArguments args;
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

    std::string line = "#MirovaneCommandLine: " + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        line += std::string(" ") + (form.quoteEmptyArguments && !*argv[i] ? "''" : argv[i]);
    // Redaction runs on the whole joined line, so it covers the driver's options as well as the
    // stage's.
    args.headerLine = redactSecrets(line);

    optind = options.parse(argc, argv, [&](int c) {
        if (form.invalidOptionWording)
            throw InvalidArgument(algo + ": invalid option " + std::string(1, (char)c));
        throw InvalidArgument(algo + ": unknown option");
    });
    // With argc 3, optind 2 leaves exactly the output path; 3 leaves nothing and 1 leaves one
    // argument too many.
    if (optind >= argc)
        throw InvalidArgument(algo + ": missing output file");
    if (optind + 1 < argc)
        throw InvalidArgument(algo + ": extra argument after output");
    if (form.needsInputs)
        requireRunInputs(ctx, algo, kNeedsReference | kNeedsReads);
    args.outputPath = argv[optind];
    args.table = std::move(table);
    return args;
}

bool parseTrueFalse(const std::string& algo, const char* option, const char* value)
{
    // A null value skips both comparisons, since strcmp must not be given null, and ends in the
    // throw.
    if (value && std::strcmp(value, "true") == 0)
        return true;
    if (value && std::strcmp(value, "false") == 0)
        return false;
    throw InvalidArgument(algo + ": set true or false for argument " + option);
}
