// The numeric option rows of the calling stages and their neighbours: a row
// declares its kind and range, and its effect sees only text within them.
#pragma once

#include <functional>
#include <string>

struct OptionSpec;

// apply behind the check of a numeric row (an OptionSpec of kind kInteger or
// kReal): only whole decimal text within the row's range reaches it, other
// text is refused as InvalidArgument "<stage>: invalid <name> <value>", the
// wording of these stages. Rows of other kinds get apply itself.
std::function<void(const char*)> rangeCheckedOption(const std::string& stage, const OptionSpec& spec,
                                                    std::function<void(const char*)> apply);

// "<stage>: invalid <name> <value>"; a switch (a whole number from 0 to 1)
// also says which values it takes, as its help text does.
std::string refusedOptionText(const std::string& stage, const std::string& name, const char* value, bool integer,
                              double lowest, double highest);
