// A command line's options as one table: each row is an option's getopt form
// and help text together with what its value does, so that parsing, help and
// the option's effect are declared in one place. Rows print in table order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/OptionSet.h"
#include "base/OptionValue.h"

class OptionTable {
public:
    // owner (a stage's name) begins the messages of numbers out of range.
    explicit OptionTable(std::string owner = std::string()) : owner_(std::move(owner)) {}

    // Receives the option's argument (null for an option without one).
    using Apply = std::function<void(const char* value)>;
    // Receives what getopt returned for an option without a row or without
    // its argument ('?' or ':'); it must throw.
    using OnUnknown = std::function<void(int letter)>;

    OptionTable& add(const OptionSpec& spec, Apply apply);
    // The value is stored as text; a repeated option keeps the last.
    OptionTable& text(const OptionSpec& spec, std::string& target);
    // Every value is kept, in command-line order.
    OptionTable& append(const OptionSpec& spec, std::vector<std::string>& target);
    // An option without argument that sets target to value.
    template <class T>
    OptionTable& flag(const OptionSpec& spec, T& target, T value)
    {
        return add(spec, [&target, value](const char*) { target = value; });
    }
    // Parsed and accepted, without effect.
    OptionTable& ignore(const OptionSpec& spec);

    // A file the stage reads, or writes: the row's kind says so (whatever
    // the OptionSpec's), and the values given are listed by givenFiles.
    OptionTable& inputFile(const OptionSpec& spec, std::string& target);
    // Repeatable: every value is kept, in command-line order.
    OptionTable& inputFiles(const OptionSpec& spec, std::vector<std::string>& target);
    OptionTable& outputFile(const OptionSpec& spec, std::string& target);
    // A number read as whole text within [lowest, highest] (finite for a
    // floating-point target), else InvalidArgument "<owner>: invalid <name>
    // value '<text>': ... is required". The row records its kind and range.
    template <class T>
    OptionTable& number(const OptionSpec& spec, T& target, double lowest, double highest)
    {
        OptionSpec row = spec;
        row.lowest = lowest;
        row.highest = highest;
        const std::string owner = owner_;
        const char* name = spec.name;
        if constexpr (std::is_integral_v<T>) {
            row.kind = OptionArg::kInteger;
            return add(row, [&target, owner, name, lowest, highest](const char* value) {
                target = (T)optionInt64(owner, name, value, (int64_t)lowest, (int64_t)highest);
            });
        } else {
            row.kind = OptionArg::kReal;
            return add(row, [&target, owner, name, lowest, highest](const char* value) {
                target = (T)optionDouble(owner, name, value, lowest, highest);
            });
        }
    }

    // A value given to a row of a file kind.
    struct GivenFile {
        OptionArg kind;
        std::string option;
        std::string path;
    };
    // Those of the last parse, in command-line order.
    const std::vector<GivenFile>& givenFiles() const { return given_; }

    // Parses argv[1..argc) with getopt_long from the first argument; returns
    // the index of the first argument that is not an option.
    int parse(int argc, char** argv, const OnUnknown& onUnknown);

    const OptionSet& options() const { return set_; }
    OptionSet& options() { return set_; }

private:
    OptionTable& fileRow(const OptionSpec& spec, OptionArg kind, Apply apply);

    std::string owner_;
    OptionSet set_;
    std::vector<Apply> applies_;
    std::vector<GivenFile> given_;
};
