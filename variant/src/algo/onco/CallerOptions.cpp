/*
 * Applies command-line options in a fixed listed order, whatever order they were given in. The
 * then calls build the list, the handlers made by keep only store each option's text, and applyAll
 * runs the effects afterwards. CallerOptionEffects makes those effects, which write through
 * captured references, so their targets must outlive the list.
 */
#include "algo/onco/CallerOptions.h"

#include <sys/stat.h>

#include <algorithm>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"

namespace {

const NamedValue kPcrModels[] = {{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};

} // namespace

ListOrderedOptions& ListOrderedOptions::then(const char* name, Effect effect)
{
    order_.push_back({name, std::move(effect), nullptr});
    return *this;
}

// A step without a name runs at its place in the list whether or not any option was given.
ListOrderedOptions& ListOrderedOptions::then(std::function<void()> step)
{
    order_.push_back({"", nullptr, std::move(step)});
    return *this;
}

OptionTable::Apply ListOrderedOptions::keep(const char* name, const char* absent)
{
    // An option missing from the list would be stored but never applied.
    ALWAYS_ASSERT(std::any_of(order_.begin(), order_.end(), [name](const Step& s) { return s.name == name; }));
    // A repeated option overwrites its text, so the last one counts. absent is held as a pointer
    // and must stay valid.
    return [this, key = std::string(name), absent](const char* value) { given_[key] = value ? value : absent; };
}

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

int32_t CallerOptionEffects::readInt(const char* name, const char* text, int lo, int hi) const
{
    int v = 0;
    if (parseWholeInt(text, lo, hi, v) != 0)
        throw InvalidArgument(stage_ + ": invalid " + name + " " + text);
    return (int32_t)v;
}

double CallerOptionEffects::readReal(const char* name, const char* text, double lo, double hi) const
{
    double v = 0;
    // NaN would pass both range comparisons, so finiteness is tested separately.
    if (parseWholeDouble(text, v) != 0 || !std::isfinite(v) || v < lo || v > hi)
        throw InvalidArgument(stage_ + ": invalid " + name + " " + text);
    return v;
}

CallerOptionEffects::Effect CallerOptionEffects::whole(int32_t& target, int lo) const
{
    // The reader is copied into the effect, which can therefore outlive this object; the target
    // cannot be copied.
    return [self = *this, &target, lo](const char* name, const char* text) { target = self.readInt(name, text, lo); };
}

CallerOptionEffects::Effect CallerOptionEffects::on(bool& target) const
{
    return [self = *this, &target](const char* name, const char* text) { target = self.readInt(name, text) != 0; };
}

CallerOptionEffects::Effect CallerOptionEffects::set(bool& target)
{
    return [&target](const char*, const char*) { target = true; };
}

CallerOptionEffects::Effect CallerOptionEffects::store(std::string& target)
{
    return [&target](const char*, const char* value) { target = value; };
}

CallerOptionEffects::Effect CallerOptionEffects::featureGraph(FeatureGraphSettings& fg) const
{
    return [self = *this, &fg](const char* name, const char* text) {
        // The text is parsed only when one of the two readers is called, with the integer range
        // passed to it.
        applyFeatureGraphOption(
            name, fg, [&](int32_t lo, int32_t hi) { return self.readInt(name, text, lo, hi); },
            [&] { return self.readReal(name, text); });
    };
}

CallerOptionEffects::Effect CallerOptionEffects::pcrIndelModel(int32_t& model, std::string& file,
                                                              std::function<void(const std::string&)> declare) const
{
    return [stage = stage_, &model, &file, declare](const char*, const char* value) {
        struct stat st;
        // Model names come first, so "none" selects the model even if a file has that name.
        if (lookupNamedValue(kPcrModels, value, model))
            return;
        if (stat(value, &st) != 0)
            throw InvalidArgument(stage + ": invalid PCR indel model " + value);
        file = value;
        declare(value);
    };
}

CallerOptionEffects::Effect CallerOptionEffects::appendList(std::string& target)
{
    return [&target](const char*, const char* value) {
        // "a" followed by "b" gives "a,b", with no leading comma.
        if (!target.empty())
            target += ",";
        target += value;
    };
}
