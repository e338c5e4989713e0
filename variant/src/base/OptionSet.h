// Command-line option tables over getopt_long, with one help layout for all.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct option;

// What an option's argument is. Files of a file kind are declared to the
// run from it (the run then refuses an output that is an input), numbers
// are read as whole text within [lowest, highest], and tests walk every
// stage's rows by it.
enum class OptionArg : unsigned char {
    kText,         // anything else: names, lists, modes, switches
    kInputFile,    // a file the stage reads
    kOutputFile,   // a file the stage writes
    kInteger,      // a whole number
    kReal,         // a finite number
};

// One row of an option table; a row whose name is null ends a table.
// A row without help text is a hidden option: parsed, never printed.
struct OptionSpec {
    const char* name;
    int argument;   // 0 none, 1 required, 2 optional
    int letter;     // short option character, 0 for long-only
    const char* help;
    OptionArg kind = OptionArg::kText;
    double lowest = 0;    // kInteger and kReal: the allowed range
    double highest = 0;
};

// A row as recorded, its name and help text copied.
struct RecordedOption {
    std::string name;
    int argument;
    OptionArg kind;
    double lowest, highest;
    bool hidden;        // no help text: never printed
    std::string help;   // empty when hidden
};

// While one is alive on a thread, every row added to an OptionSet on that
// thread is copied into it (nested recorders: the innermost): a test lists a
// stage's options by building the stage for help.
class OptionRecorder {
public:
    OptionRecorder();
    ~OptionRecorder();
    OptionRecorder(const OptionRecorder&) = delete;
    OptionRecorder& operator=(const OptionRecorder&) = delete;

    std::vector<RecordedOption> rows;

private:
    OptionRecorder* previous_;
};

class OptionSet {
public:
    OptionSet();
    ~OptionSet();
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;

    // Appends every row of a null-terminated table.
    void add(const OptionSpec* table);
    void addOption(const OptionSpec& row);
    // Drops the compiled getopt arrays; the next parse rebuilds them.
    void reset();

    // getopt_long over the rows: the short letter of a match (argument in
    // optarg), 0 for a long-only match (row index in *longIndex), '?' for an
    // unknown option or a missing argument, -1 when no option is left.
    // Rebuilding the arrays restarts getopt from argv[1]; callers parsing a
    // second argument list with the same arrays set optind to 1 themselves.
    int parse(int argc, char* const* argv, int* longIndex);
    // Whether a parse on this thread met an unknown option or a missing
    // argument since the last clear: the driver then says where a stage's
    // options are listed, whatever text the stage fails with.
    static bool unknownSeen();
    static void clearUnknownSeen();

    // Writes the help of all rows with help text, each help line at column 24.
    void printHelp(FILE* out, const char* headerFmt = nullptr, ...) const
        __attribute__((format(printf, 3, 4)));

    const std::vector<OptionSpec>& rows() const { return rows_; }

private:
    std::vector<OptionSpec> rows_;
    std::string shortOpts_;
    struct option* longOpts_ = nullptr;
};
