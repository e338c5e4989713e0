// The somatic callers' option rows: effects that run in name order once the
// whole command line is read, and the readers their rows share.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/OptionTable.h"

struct FeatureGraphSettings;

// Rows whose effects wait until the whole command line is read and then run
// in name order, each once with the option's last value: a caller whose
// checks and messages come in that order, whatever order the command line
// gives its options in.
class NameOrderedOptions {
public:
    // Receives the row's name and the option's text ("" for an option
    // given without argument).
    using Effect = std::function<void(const char* name, const char* value)>;

    explicit NameOrderedOptions(OptionTable& table) : table_(table) {}

    // whenRead, if set, sees each value as the command line gives it,
    // before it replaces an earlier one.
    NameOrderedOptions& add(const OptionSpec& spec, Effect effect, OptionTable::Apply whenRead = nullptr)
    {
        const char* name = spec.name;
        table_.add(spec, [this, name, effect, whenRead](const char* value) {
            if (whenRead)
                whenRead(value);
            given_[name] = {effect, value ? value : ""};
        });
        return *this;
    }

    // The value given so far for name, or null.
    const std::string* given(const std::string& name) const
    {
        const auto it = given_.find(name);
        return it == given_.end() ? nullptr : &it->second.second;
    }

    void applyAll() const
    {
        for (const auto& [name, row] : given_)
            row.first(name.c_str(), row.second.c_str());
    }

    OptionTable& table() { return table_; }

private:
    OptionTable& table_;
    std::map<std::string, std::pair<Effect, std::string>> given_;
};

// Rows whose effects wait until the whole command line is read and then run
// in the order the caller lists them, each once with the option's last
// value. Steps without an option may stand between them: defaults that
// follow from what ran before.
class ListOrderedOptions {
public:
    using Effect = NameOrderedOptions::Effect;

    // The next effect in the running order, for the option name.
    ListOrderedOptions& then(const char* name, Effect effect);
    // The next step in the running order, run whatever was given.
    ListOrderedOptions& then(std::function<void()> step);
    // A row's action: keeps the value for name's effect, absent standing for
    // an option given without argument. name must have an effect already.
    OptionTable::Apply keep(const char* name, const char* absent = "");

    void applyAll() const;

private:
    struct Step {
        std::string name;   // "" for a step without an option
        Effect effect;
        std::function<void()> step;
    };
    std::vector<Step> order_;
    std::map<std::string, std::string> given_;
};

// Effects of a caller's rows. A number is read as the whole text; one that
// does not read, is out of range or (for a real) is not finite throws
// "<stage>: invalid <name> <text>". Effects keep their own copy of the stage
// name, so they may run after this object is gone.
class CallerOptionEffects {
public:
    using Effect = NameOrderedOptions::Effect;

    explicit CallerOptionEffects(const std::string& stage) : stage_(stage) {}

    int32_t readInt(const char* name, const char* text, int lo = INT_MIN, int hi = INT_MAX) const;
    double readReal(const char* name, const char* text, double lo = -HUGE_VAL, double hi = HUGE_VAL) const;

    Effect whole(int32_t& target, int lo = INT_MIN) const;
    template <class T>
    Effect real(T& target, double lo = -HUGE_VAL, double hi = HUGE_VAL) const
    {
        return [self = *this, &target, lo, hi](const char* name, const char* text) {
            target = (T)self.readReal(name, text, lo, hi);
        };
    }
    // Any whole number: true unless 0.
    Effect on(bool& target) const;
    // An option without argument.
    static Effect set(bool& target);
    static Effect store(std::string& target);
    // The row of that name among the "fg_*" options.
    Effect featureGraph(FeatureGraphSettings& fg) const;
    // A model name, else a file that exists, passed to declare as an input.
    Effect pcrIndelModel(int32_t& model, std::string& file, std::function<void(const std::string&)> declare) const;
    // Values joined with commas.
    static Effect appendList(std::string& target);

private:
    std::string stage_;
};
