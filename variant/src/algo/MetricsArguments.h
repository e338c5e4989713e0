// The command-line steps every metric stage's constructor shares: help mode,
// option parsing with the stage's own wording for a bad option, exactly one
// output path, the required inputs, and the first line of its table files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AlgoContext;
class OptionTable;

// How one metric stage reads its arguments.
struct MetricsStageForm {
    const char* usage;                  // printf format taking the algo name twice
    bool needsInputs = true;            // both the reference and read input required
    bool invalidOptionWording = false;  // "<algo>: invalid option <c>" instead of "<algo>: unknown option"
    bool quoteEmptyArguments = false;   // an empty argument shows as '' in the first line
};

struct MetricsArguments {
    bool help = false;        // help mode: usage and option help printed, nothing else done
    std::string outputPath;
    std::string headerLine;   // "#MirovaneCommandLine: " and the redacted command line, no line end
    // The parsed table, for Algo::declareOptionFiles; null in help mode.
    std::shared_ptr<const OptionTable> table;
};

// Declares the stage's option rows, each with its effect.
using MetricsOptionDeclarer = std::function<void(OptionTable& options)>;

// argv[0] is the algo name. In help mode prints the usage and the option
// help to stderr and returns with help set. Otherwise parses the options
// (declare may be empty for a stage without any), then requires exactly one
// remaining argument and, with form.needsInputs, the reference and read input.
// Throws InvalidArgument with the stage's messages.
MetricsArguments parseMetricsArguments(const AlgoContext& ctx, int argc, char** argv, const MetricsStageForm& form,
                                       const MetricsOptionDeclarer& declare);

// Exactly "true" or "false"; anything else throws InvalidArgument
// "<algo>: set true or false for argument <option>".
bool parseTrueFalse(const std::string& algo, const char* option, const char* value);

