/*
 * Collects command-line options and runs their effects later, in name order or in a listed order.
 * While the command line is parsed, table actions only store the latest text for each name, apart
 * from an optional early hook; applyAll then turns the texts into settings. Numeric effects check
 * the row's range first and their own range second, and a refusal throws InvalidArgument with the
 * stage name. The stored actions and effects hold references to the collectors and to the target
 * variables, so both must outlive parsing and applyAll.
 */
#include "algo/onco/common/CallerOptions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "base/OptionRange.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"

namespace {

const NamedValue kPcrModels[] = {{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};

} // namespace

ListOrderedOptions& ListOrderedOptions::then(const char* name, Effect effect)
{
    order_.push_back({name, std::move(effect), nullptr});
    return *this;
}

ListOrderedOptions& ListOrderedOptions::then(const char* name, Ranged effect)
{
    // This copy has to precede the move in the next line, which empties effect.effect. row() later
    // reads only the kind and range from it.
    ranged_[name] = effect;
    return then(name, std::move(effect.effect));
}

// Call this after the ranged effect has been listed; a name without one gets its spec back
// unchanged.
OptionSpec ListOrderedOptions::row(const OptionSpec& spec) const
{
    OptionSpec out = spec;
    const auto it = ranged_.find(spec.name);
    if (it != ranged_.end()) {
        out.kind = it->second.kind;
        out.lowest = it->second.lowest;
        out.highest = it->second.highest;
    }
    return out;
}

ListOrderedOptions& ListOrderedOptions::then(std::function<void()> step)
{
    order_.push_back({"", nullptr, std::move(step)});
    return *this;
}

// The assertion catches a row whose value would be stored but never applied, so effects must be
// listed before their rows are built. The pointer absent is kept as it is and must stay valid
// until parsing ends.
OptionTable::Apply ListOrderedOptions::keep(const char* name, const char* absent)
{
    ALWAYS_ASSERT(std::any_of(order_.begin(), order_.end(), [name](const Step& s) { return s.name == name; }));
    return [this, key = std::string(name), absent](const char* value) { given_[key] = value ? value : absent; };
}

// Walks the listed order, not the command line's. With A, a step and B listed, the input B=2 A=1
// A=3 runs A with 3, then the step, then B with 2. Options that were not given are skipped, while
// plain steps run regardless.
void ListOrderedOptions::applyAll() const
{
    for (const Step& s : order_) {
        if (s.step) {
            s.step();
            continue;
        }
        const auto it = given_.find(s.name);
        if (it != given_.end())
            s.effect(s.name.c_str(), it->second.c_str());
    }
}

NameOrderedOptions& NameOrderedOptions::add(const OptionSpec& spec, Effect effect, OptionTable::Apply whenRead)
{
    // The wrapper reads the number only to refuse bad text, then passes the text on. Its capture
    // copies the old effect before the assignment replaces it, so the call inside does not reach
    // the wrapper itself.
    if (spec.kind == OptionArg::kInteger || spec.kind == OptionArg::kReal)
        effect = [row = spec, read = CallerOptionEffects(stage_), effect](const char* name, const char* value) {
            (void)read.readNumber(name, row, value);
            effect(name, value);
        };
    return record(spec, std::move(effect), std::move(whenRead));
}

// Effect and text are stored together under the name, so a repeated option overwrites its entry
// and runs once. The name pointer is captured uncopied and must outlive parsing.
NameOrderedOptions& NameOrderedOptions::record(const OptionSpec& spec, Effect effect, OptionTable::Apply whenRead)
{
    const char* name = spec.name;
    table_.add(spec, [this, name, effect, whenRead](const char* value) {
        if (whenRead)
            whenRead(value);
        given_[name] = {effect, value ? value : ""};
    });
    return *this;
}

// Goes straight to record(), since reading() already checks the row's range; the text overload of
// add() would parse the number a second time.
NameOrderedOptions& NameOrderedOptions::add(const OptionSpec& spec, NumberEffect effect, OptionTable::Apply whenRead)
{
    ALWAYS_ASSERT(spec.kind == OptionArg::kInteger || spec.kind == OptionArg::kReal);
    return record(spec, reading(spec, std::move(effect)), std::move(whenRead));
}

// With a row of 0 to 255 and an effect starting at 1, the value 300 is refused by readNumber and 0
// by keepWithin, each message naming the range that was broken.
NameOrderedOptions::Effect NameOrderedOptions::reading(const OptionSpec& row, NumberEffect effect) const
{
    ALWAYS_ASSERT(!effect.integer || row.kind == OptionArg::kInteger);
    return [row, read = CallerOptionEffects(stage_), effect](const char* name, const char* text) {
        const double value = read.readNumber(name, row, text);
        read.keepWithin(name, text, row.kind == OptionArg::kInteger, effect.lowest, effect.highest, value);
        effect.take(name, text, value);
    };
}

int32_t CallerOptionEffects::readInt(const char* name, const char* text, int lo, int hi) const
{
    int64_t v = 0;
    if (readWholeInteger(text, lo, hi, v) != NumberText::kInRange)
        throw InvalidArgument(refusedOptionText(stage_, name, text, true, lo, hi));
    return (int32_t)v;
}

double CallerOptionEffects::readReal(const char* name, const char* text, double lo, double hi) const
{
    double v = 0;
    if (!isNumber(readWholeReal(text, lo, hi, v)))
        throw InvalidArgument(refusedOptionText(stage_, name, text, false, lo, hi));
    return v;
}

// Both bounds are inclusive.
void CallerOptionEffects::keepWithin(const char* name, const char* text, bool integer, double lo, double hi,
                                     double value) const
{
    if (value < lo || value > hi)
        throw InvalidArgument(refusedOptionText(stage_, name, text, integer, lo, hi));
}

// The bounds are doubles, which hold every 32-bit integer exactly, so the casts lose nothing. A
// row of any kind other than integer is read as a real.
double CallerOptionEffects::readNumber(const char* name, const OptionSpec& row, const char* text) const
{
    if (row.kind == OptionArg::kInteger)
        return readInt(name, text, (int)row.lowest, (int)row.highest);
    return readReal(name, text, row.lowest, row.highest);
}

CallerOptionEffects::NumberEffect CallerOptionEffects::whole(int32_t& target, int lo)
{
    return integer([&target](int32_t v) { target = v; }, lo);
}

CallerOptionEffects::NumberEffect CallerOptionEffects::integer(std::function<void(int32_t)> use, int lo, int hi)
{
    return {(double)lo, (double)hi, [use](const char*, const char*, double value) { use((int32_t)value); }, true};
}

// The integer mark stays false, so this effect fits integer and real rows alike.
CallerOptionEffects::NumberEffect CallerOptionEffects::number(std::function<void(double)> use, double lo, double hi)
{
    return {lo, hi, [use](const char*, const char*, double value) { use(value); }};
}

CallerOptionEffects::NumberEffect CallerOptionEffects::on(bool& target)
{
    // Negative numbers also switch it on: -1 gives true.
    return integer([&target](int32_t v) { target = v != 0; });
}

CallerOptionEffects::Effect CallerOptionEffects::set(bool& target)
{
    return [&target](const char*, const char*) { target = true; };
}

CallerOptionEffects::Effect CallerOptionEffects::store(std::string& target)
{
    return [&target](const char*, const char* value) { target = value; };
}

// The name must be one of those in the table; another one fails the assertion. A new option of
// this family needs its entry here before a row can be made for it.
OptionSpec featureGraphRow(const char* name)
{
    struct Range {
        const char* name;
        OptionArg kind;
        double lowest, highest;
    };
    static const Range kRanges[] = {
        {"fg_min_base_qual", kIntRow, 0, 255},
        {"fg_min_depth", kIntRow, 0, kMaxInt},
        {"fg_min_indel_support", kIntRow, 0, kMaxInt},
        {"fg_min_indel_ratio", kRealRow, 0, 1},
        {"fg_min_snp_support", kIntRow, 0, kMaxInt},
        {"fg_min_snp_ratio", kRealRow, 0, 1},
        {"fg_min_scaffold_support", kIntRow, 0, kMaxInt},
        // Each kept haplotype is scored against every read of its region.
        {"fg_max_haplotype", kIntRow, 0, 65536},
        // Switches and a signed threshold.
        {"fg_extend_softclip", kIntRow, kAnyInt, kMaxInt},
        {"fg_extend_softclip_thresh", kIntRow, kAnyInt, kMaxInt}};
    for (const Range& r : kRanges)
        if (strcmp(r.name, name) == 0)
            return {name, 1, 0, nullptr, r.kind, r.lowest, r.highest};
    ALWAYS_ASSERT(false);
    return {name, 1, 0, nullptr};
}

std::vector<int32_t> CallerOptionEffects::kmerSizes(const char* value, std::vector<int32_t>& sizes,
                                                    KmerSizesRule rule) const
{
    return applyKmerSizes(stage_, value, sizes, rule);
}

// The infinite bounds let each value through the general range check. The narrower check happens
// when the assembler asks for an integer and supplies the range for that name.
CallerOptionEffects::NumberEffect CallerOptionEffects::featureGraph(FeatureGraphSettings& fg) const
{
    // Each option's own range is known only by name, inside the assembler.
    return {-HUGE_VAL, HUGE_VAL, [self = *this, &fg](const char* name, const char* text, double value) {
                applyFeatureGraphOption(
                    name, fg,
                    [&](int32_t lo, int32_t hi) {
                        self.keepWithin(name, text, true, lo, hi, value);
                        return (int32_t)value;
                    },
                    [&] { return value; });
            }};
}

// Model names are tried before the file system, so "hostile" selects 1 even if a file of that name
// exists. Only a path that stat finds is stored and declared.
CallerOptionEffects::Effect CallerOptionEffects::pcrIndelModel(int32_t& model, std::string& file,
                                                              std::function<void(const std::string&)> declare) const
{
    return [stage = stage_, &model, &file, declare](const char*, const char* value) {
        struct stat st;
        if (lookupNamedValue(kPcrModels, value, model))
            return;
        if (stat(value, &st) != 0)
            throw InvalidArgument(stage + ": invalid PCR indel model " + value);
        file = value;
        declare(value);
    };
}

// The comma depends on the target already holding text: "a" and then "b" give "a,b", and a first
// value never gets a leading comma.
CallerOptionEffects::Effect CallerOptionEffects::appendList(std::string& target)
{
    return [&target](const char*, const char* value) {
        if (!target.empty())
            target += ",";
        target += value;
    };
}
