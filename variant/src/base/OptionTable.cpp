/*
 * Binds each option row to an action and runs the actions in command-line order. Rows go into set_
 * and actions into applies_ at the same index, so both must be added together through add. The
 * targets are captured by reference and must outlive the table.
 */
#include "base/OptionTable.h"

#include <getopt.h>

OptionTable& OptionTable::add(const OptionSpec& spec, Apply apply)
{
    set_.addOption(spec);
    applies_.push_back(std::move(apply));
    return *this;
}

OptionTable& OptionTable::text(const OptionSpec& spec, std::string& target)
{
    // The value is null when the option came without an argument; the target then becomes empty.
    return add(spec, [&target](const char* value) { target = value ? value : ""; });
}

OptionTable& OptionTable::append(const OptionSpec& spec, std::vector<std::string>& target)
{
    return add(spec, [&target](const char* value) { target.push_back(value ? value : ""); });
}

OptionTable& OptionTable::ignore(const OptionSpec& spec)
{
    return add(spec, [](const char*) {});
}

OptionTable& OptionTable::fileRow(const OptionSpec& spec, OptionArg kind, Apply apply)
{
    // The kind is set on a copy, so a file row is recorded as a file whatever kind the caller's
    // spec carries.
    OptionSpec row = spec;
    row.kind = kind;
    return add(row, std::move(apply));
}

OptionTable& OptionTable::inputFile(const OptionSpec& spec, std::string& target)
{
    return fileRow(spec, OptionArg::kInputFile, [&target](const char* value) { target = value ? value : ""; });
}

OptionTable& OptionTable::inputFiles(const OptionSpec& spec, std::vector<std::string>& target)
{
    return fileRow(spec, OptionArg::kInputFile,
                   [&target](const char* value) { target.push_back(value ? value : ""); });
}

OptionTable& OptionTable::outputFile(const OptionSpec& spec, std::string& target)
{
    return fileRow(spec, OptionArg::kOutputFile, [&target](const char* value) { target = value ? value : ""; });
}

int OptionTable::parse(int argc, char** argv, const OnUnknown& onUnknown)
{
    // Forces a rebuild, which restarts getopt, so each call reads its argument list from the
    // beginning.
    set_.reset();
    given_.clear();
    const std::vector<OptionSpec>& rows = set_.rows();
    for (;;) {
        int longIndex = -1;
        int c = set_.parse(argc, argv, &longIndex);
        if (c == -1)
            break;
        int row = -1;
        if (c == 0) {
            row = longIndex;
        } else if (c != '?' && c != ':') {
            // A long option whose row has a letter also arrives as that letter. If rows share a
            // letter, the last one is taken.
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].letter == c)
                    row = (int)i;
        }
        if (row < 0) {
            onUnknown(c);
            continue;   // a handler that returns lets parsing go on
        }
        // Runs before the file is noted, so a value the action refuses by throwing is not added to
        // given_.
        applies_[row](optarg);
        const OptionArg kind = rows[row].kind;
        if ((kind == OptionArg::kInputFile || kind == OptionArg::kOutputFile) && optarg && *optarg)
            given_.push_back(GivenFile{kind, rows[row].name, optarg});
    }
    // Index of the first argument that getopt did not consume as an option.
    return optind;
}
