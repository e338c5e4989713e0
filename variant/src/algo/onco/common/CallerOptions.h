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
struct KmerSizesRule;

// Rows whose effects wait until the whole command line is read and then run
// in name order, each once with the option's last value: a caller whose
// checks and messages come in that order, whatever order the command line
// gives its options in.
class NameOrderedOptions {
public:
    // Receives the row's name and the option's text ("" for an option
    // given without argument).
    using Effect = std::function<void(const char* name, const char* value)>;
    // The effect of a numeric row: it receives the number the row read, and
    // the text for its messages. A number outside [lowest, highest], a range
    // the effect keeps besides its row's, is refused in the effect's words.
    // An integer effect belongs on an integer row: a real one would cut
    // the fraction that a read of its own refuses.
    struct NumberEffect {
        double lowest, highest;
        std::function<void(const char* name, const char* text, double value)> take;
        bool integer = false;
    };

    // stage begins the refusal of a number outside its row's range.
    explicit NameOrderedOptions(OptionTable& table, std::string stage = std::string())
        : table_(table), stage_(std::move(stage))
    {
    }

    // whenRead, if set, sees each value as the command line gives it,
    // before it replaces an earlier one. A row of a numeric kind refuses,
    // when its turn comes, a value that is not whole decimal text within
    // the row's range, before its effect sees it.
    NameOrderedOptions& add(const OptionSpec& spec, Effect effect, OptionTable::Apply whenRead = nullptr);
    // A numeric row whose value is read once, and its effect given the number.
    NameOrderedOptions& add(const OptionSpec& spec, NumberEffect effect, OptionTable::Apply whenRead = nullptr);
    // The text effect of such a row: reads the number and passes it on.
    Effect reading(const OptionSpec& row, NumberEffect effect) const;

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
    NameOrderedOptions& record(const OptionSpec& spec, Effect effect, OptionTable::Apply whenRead);

    OptionTable& table_;
    std::string stage_;
    std::map<std::string, std::pair<Effect, std::string>> given_;
};

// Rows whose effects wait until the whole command line is read and then run
// in the order the caller lists them, each once with the option's last
// value. Steps without an option may stand between them: defaults that
// follow from what ran before.
class ListOrderedOptions {
public:
    using Effect = NameOrderedOptions::Effect;
    // An effect that reads a number, with the kind and range it enforces.
    struct Ranged {
        Effect effect;
        OptionArg kind;
        double lowest, highest;
    };

    // The next effect in the running order, for the option name.
    ListOrderedOptions& then(const char* name, Effect effect);
    // The same, and the row of name declares the effect's kind and range.
    ListOrderedOptions& then(const char* name, Ranged effect);
    // spec with the kind and range of its name's effect, when it has one.
    OptionSpec row(const OptionSpec& spec) const;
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
    std::map<std::string, Ranged> ranged_;
};

// Kinds and ranges of the callers' rows. Counts and sizes are not negative,
// fractions lie in [0, 1]; a LOD threshold keeps to what a float holds.
constexpr OptionArg kIntRow = OptionArg::kInteger;
constexpr OptionArg kRealRow = OptionArg::kReal;
constexpr OptionArg kInputRow = OptionArg::kInputFile;
constexpr OptionArg kOutputRow = OptionArg::kOutputFile;
constexpr double kAnyInt = INT_MIN, kMaxInt = INT_MAX;
constexpr double kLodLimit = 1e9;
// The longest active region or margin a caller holds in memory at once.
constexpr double kMaxRegionSize = 1000000;

// The hidden row of one of the "fg_*" options, with its kind and range.
OptionSpec featureGraphRow(const char* name);

// Effects of a caller's rows. A number is read as the whole decimal text,
// without blanks; one that does not read, is out of range or (for a real)
// is not finite throws
// "<stage>: invalid <name> <text>". Effects keep their own copy of the stage
// name, so they may run after this object is gone.
class CallerOptionEffects {
public:
    using Effect = NameOrderedOptions::Effect;
    using NumberEffect = NameOrderedOptions::NumberEffect;

    explicit CallerOptionEffects(const std::string& stage) : stage_(stage) {}

    int32_t readInt(const char* name, const char* text, int lo = INT_MIN, int hi = INT_MAX) const;
    double readReal(const char* name, const char* text, double lo = -HUGE_VAL, double hi = HUGE_VAL) const;
    // Either of the two by the row's kind and range.
    double readNumber(const char* name, const OptionSpec& row, const char* text) const;
    // Refuses a number already read that lies outside [lo, hi], in the words of a read with that range.
    void keepWithin(const char* name, const char* text, bool integer, double lo, double hi, double value) const;

    static NumberEffect whole(int32_t& target, int lo = INT_MIN);
    template <class T>
    static NumberEffect real(T& target, double lo = -HUGE_VAL, double hi = HUGE_VAL)
    {
        return {lo, hi, [&target](const char*, const char*, double value) { target = (T)value; }};
    }
    // An integer within [lo, hi], or a real within [lo, hi], passed to use.
    static NumberEffect integer(std::function<void(int32_t)> use, int lo = INT_MIN, int hi = INT_MAX);
    static NumberEffect number(std::function<void(double)> use, double lo = -HUGE_VAL, double hi = HUGE_VAL);
    // Any whole number: true unless 0.
    static NumberEffect on(bool& target);
    // An option without argument.
    static Effect set(bool& target);
    static Effect store(std::string& target);
    // "kmer_sizes" as the assembler reads it (each size at most
    // kLargestKmerSize); returns the sizes the value lists.
    std::vector<int32_t> kmerSizes(const char* value, std::vector<int32_t>& sizes, KmerSizesRule rule) const;
    // The row of that name among the "fg_*" options.
    NumberEffect featureGraph(FeatureGraphSettings& fg) const;
    // A model name, else a file that exists, passed to declare as an input.
    Effect pcrIndelModel(int32_t& model, std::string& file, std::function<void(const std::string&)> declare) const;
    // Values joined with commas.
    static Effect appendList(std::string& target);

private:
    std::string stage_;
};
