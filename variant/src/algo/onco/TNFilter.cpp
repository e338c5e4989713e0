/*
 * Provides the shared ground for the TNfilter filters: a registry of builders by name, checked
 * option parsing, verdict helpers that compare probabilities with a threshold, and typed readers
 * of INFO and FORMAT values. The readers find the list of strings for a key and convert it item by
 * item, falling back to the given default when there is no list. Malformed options and values
 * raise InvalidArgument instead of being replaced by a default.
 */
#include "algo/onco/TNFilter.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "algo/vmodel/ModelRecord.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

TNFilter::~TNFilter() = default;
TNFilterBuilder::~TNFilterBuilder() = default;

// The map is built on first call, so static initialisers in other files can use it whatever order
// they run in.
std::map<std::string, TNFilterBuilder*>& tnFilterRegistry()
{
    static std::map<std::string, TNFilterBuilder*> registry;
    return registry;
}

namespace {

const std::string* findOption(const std::map<std::string, std::string>& options, const char* name)
{
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
}

[[noreturn]] void notANumber(const char* name, const std::string& text)
{
    throw InvalidArgument(formatError("TNfilter: %s %s is not a number.", name, text.c_str()));
}

// A key with an empty list counts as absent, so callers get their fallback for both.
const std::vector<std::string>* findList(const std::map<std::string, std::vector<std::string>>& map,
                                         const std::string& key)
{
    auto it = map.find(key);
    return it == map.end() || it->second.empty() ? nullptr : &it->second;
}

const std::vector<std::string>* formatList(const VariantGetter& record, const std::string& sample,
                                           const std::string& key)
{
    auto s = record.vc->FORMAT.find(sample);
    return s == record.vc->FORMAT.end() ? nullptr : findList(s->second, key);
}

bool missingItem(const std::string& text)
{
    return text.empty() || text == ".";
}

// Adds 1 because POS is held zero-based while VCF positions count from one.
[[noreturn]] void badValue(const VariantGetter& record, const std::string& key, const std::string& text)
{
    throw InvalidArgument("TNfilter: value '" + text + "' of " + key + " at " + record.vc->CHROM + ":" +
                          std::to_string((int64_t)record.vc->POS + 1) + " is not a number");
}

// Keeps one output per item, so indexes still line up with alleles: "0.5", ".", "2" become 0.5,
// NaN, 2. A written NaN is refused, which leaves NaN to mean a missing item.
std::vector<double> toDoubles(const VariantGetter& record, const std::string& key,
                              const std::vector<std::string>* list, const std::vector<double>& fallback)
{
    if (!list)
        return fallback;
    std::vector<double> out;
    out.reserve(list->size());
    for (const std::string& text : *list) {
        double v = NAN;
        if (!missingItem(text) && (parseWholeDouble(text.c_str(), v) != 0 || std::isnan(v)))
            badValue(record, key, text);
        out.push_back(v);
    }
    return out;
}

std::vector<int32_t> toInts(const VariantGetter& record, const std::string& key,
                            const std::vector<std::string>* list, const std::vector<int32_t>& fallback)
{
    if (!list)
        return fallback;
    std::vector<int32_t> out;
    out.reserve(list->size());
    for (const std::string& text : *list) {
        int v = kMissingInt;
        // The lowest int stands for a missing item, so no value may take it.
        if (!missingItem(text) && parseWholeInt(text.c_str(), INT32_MIN + 1, INT32_MAX, v) != 0)
            badValue(record, key, text);
        out.push_back(v);
    }
    return out;
}

} // namespace

int32_t tnFilterIntOption(const std::map<std::string, std::string>& options, const char* name, int32_t fallback,
                          int32_t lowest)
{
    const std::string* text = findOption(options, name);
    if (!text)
        return fallback;
    // strtol() leaves errno alone on success, so an old ERANGE would otherwise look like an
    // overflow.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text->c_str(), &end, 10);
    // Catches text without digits, trailing characters and overflow; the INT bounds matter where
    // long is wider than int.
    if (end == text->c_str() || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        notANumber(name, *text);
    if (v < lowest)
        throw InvalidArgument(formatError("TNfilter: %s %d is not an int >= %d.", name, (int)v, lowest));
    return (int32_t)v;
}

double tnFilterDoubleOption(const std::map<std::string, std::string>& options, const char* name, double fallback,
                            double highest)
{
    const std::string* text = findOption(options, name);
    if (!text)
        return fallback;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || *end || errno == ERANGE || std::isnan(v))
        notANumber(name, *text);
    // An "inf" passes the parser and is stopped here, unless highest is itself infinite.
    if (v < 0 || v > highest)
        throw InvalidArgument(
            formatError("TNfilter: %s %g is out of range [%g, %g].", name, v, 0.0, highest));
    return v;
}

// One entry per allele: p = 0.9, 0.2 with t = 0.5 gives id, "SITE". A value equal to t, or NaN,
// does not pass.
std::vector<std::string> alleleVerdicts(const std::string& id, const std::vector<double>& p, double t)
{
    std::vector<std::string> out;
    out.reserve(p.size());
    for (double v : p)
        out.push_back(v > t ? id : "SITE");
    return out;
}

// Fires when every allele is above t, and then reports a fixed 1.0 rather than a probability. An
// empty list gives no verdict.
std::map<std::string, double> allAllelesVerdict(const std::string& id, const std::vector<double>& p, double t)
{
    if (p.empty())
        return {};
    // Written as a negation so that NaN, a missing value, also blocks the verdict.
    for (double v : p)
        if (!(v > t))
            return {};
    return {{id, 1.0}};
}

// Looks at the first value alone and reports it as the verdict's number; NaN fails the test.
std::map<std::string, double> firstAlleleVerdict(const std::string& id, const std::vector<double>& p, double t)
{
    if (p.empty() || !(p[0] > t))
        return {};
    return {{id, p[0]}};
}

// The description must arrive with its quotes already in the text; the nullptr ends the argument
// list.
void addFilterLine(VCFHeader& header, const std::string& id, const char* quotedDescription)
{
    header.addLine("FILTER", id.c_str(), "Description", quotedDescription, nullptr);
}

std::vector<double> infoDoubles(const VariantGetter& record, const std::string& key,
                                const std::vector<double>& fallback)
{
    return toDoubles(record, key, findList(record.vc->INFO, key), fallback);
}

std::vector<int32_t> infoInts(const VariantGetter& record, const std::string& key,
                              const std::vector<int32_t>& fallback)
{
    return toInts(record, key, findList(record.vc->INFO, key), fallback);
}

std::vector<double> formatDoubles(const VariantGetter& record, const std::string& sample, const std::string& key,
                                  const std::vector<double>& fallback)
{
    return toDoubles(record, key, formatList(record, sample, key), fallback);
}

std::vector<int32_t> formatInts(const VariantGetter& record, const std::string& sample, const std::string& key,
                                const std::vector<int32_t>& fallback)
{
    return toInts(record, key, formatList(record, sample, key), fallback);
}

size_t altCount(const VariantGetter& record)
{
    return record.vc->ALT.size();
}

// Number=R means one value for the reference plus one per alternate: two alternates need three
// values.
bool fitsNumberR(const VariantGetter& record, size_t n)
{
    return n == altCount(record) + 1;
}

bool fitsNumberA(const VariantGetter& record, size_t n)
{
    return n == altCount(record);
}

// A symbolic allele is held as one byte below 0x20, a range that no base letter falls in. The
// caller must keep i below altCount().
bool isSymbolicAlt(const VariantGetter& record, size_t i)
{
    const Allele& a = record.vc->ALT[i];
    return a.length == 1 && a.bases && a.bases[0] < 0x20;
}
