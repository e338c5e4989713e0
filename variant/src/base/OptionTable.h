// A command line's options as one table: each row is an option's getopt form
// and help text together with what its value does, so that parsing, help and
// the option's effect are declared in one place. Rows print in table order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/OptionSet.h"

class OptionTable {
public:
    // Receives the option's argument (null for an option without one).
    using Apply = std::function<void(const char* value)>;
    // Receives what getopt returned for an option without a row or without
    // its argument ('?' or ':'); it must throw.
    using OnUnknown = std::function<void(int letter)>;
    // Turns the text of a numeric option into its value or throws with the
    // owner's own wording.
    using ReadInt = std::function<int64_t(const char* name, const char* value, int64_t lowest, int64_t highest)>;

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
    // A whole number within [lowest, highest], read by read.
    template <class T>
    OptionTable& integer(const OptionSpec& spec, T& target, int64_t lowest, int64_t highest, ReadInt read)
    {
        const char* name = spec.name;
        return add(spec, [&target, lowest, highest, read, name](const char* value) {
            target = (T)read(name, value ? value : "", lowest, highest);
        });
    }
    // Parsed and accepted, without effect.
    OptionTable& ignore(const OptionSpec& spec);

    // Parses argv[1..argc) with getopt_long from the first argument; returns
    // the index of the first argument that is not an option.
    int parse(int argc, char** argv, const OnUnknown& onUnknown);

    const OptionSet& options() const { return set_; }
    OptionSet& options() { return set_; }

private:
    OptionSet set_;
    std::vector<Apply> applies_;
};
