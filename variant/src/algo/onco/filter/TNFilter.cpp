#include "algo/onco/filter/TNFilter.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <iterator>

#include "algo/onco/filter/SomaticClustering.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

TNFilter::~TNFilter() = default;
TNFilterBuilder::~TNFilterBuilder() = default;

std::map<std::string, TNFilterBuilder*>& tnFilterRegistry()
{
    // Built on the first call, so a builder registering from a static object finds a live map
    // whatever the order in which translation units are initialized. A namespace-scope map would
    // not give that.
    static std::map<std::string, TNFilterBuilder*> registry;
    return registry;
}

namespace {

// Null means the option was not given. An option given with empty text is still found and goes on
// to be checked as a number.
const std::string* findOption(const std::map<std::string, std::string>& options, const char* name)
{
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
}

[[noreturn]] void notANumber(const char* name, const std::string& text)
{
    throw InvalidArgument(formatError("TNfilter: %s %s is not a number.", name, text.c_str()));
}

using Entries = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string>* findEntry(const Entries& map, const std::string& key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Searches by name without the index: the path for the string-key readers, and for formatEntry
// when the index does not cover the sample.
const std::vector<std::string>* formatEntryByName(const VariantGetter& record, const std::string& sample,
                                                  const std::string& key)
{
    auto s = record.vc->FORMAT.find(sample);
    return s == record.vc->FORMAT.end() ? nullptr : findEntry(s->second, key);
}

// A list the access reads: none for an absent or empty entry.
const std::vector<std::string>* nonEmpty(const std::vector<std::string>* entry)
{
    return entry && !entry->empty() ? entry : nullptr;
}

// The names of InfoKey and FormatKey, in their order.
const std::string kInfoNames[] = {"AS_SB_TABLE", "AS_UNIQ_ALT_READ_COUNT", "ECNT", "MBQ", "MFRL",
                                  "MMQ", "MPOS", "NALOD", "NCount", "NLOD", "PON", "POPAF", "RPA", "RU", "TLOD"};
const std::string kFormatNames[] = {"AD", "AF", "F1R2", "F2R1", "PGT", "PID"};
// Checks the counts only, not the order. A new key has to go at the same place in the enum and in
// the names, and that place must keep byte order (uppercase before lowercase, so NALOD, NCount,
// NLOD), or lookups return another key's entry or indexEntries walks past it.
static_assert(std::size(kInfoNames) == (size_t)InfoKey::kCount && std::size(kFormatNames) == (size_t)FormatKey::kCount);

// One walk over a map's entries and the names beside it, both in byte
// order: fewer comparisons than a search per name.
template <size_t N>
void indexEntries(const Entries* map, const std::string (&names)[N], VariantIndex::List (&out)[N])
{
    // Clears what the index held for an earlier record; a name not met in the walk, or a sample
    // the record lacks, stays null.
    std::fill(out, out + N, nullptr);
    if (!map)
        return;
    size_t k = 0;
    for (auto it = map->begin(); it != map->end() && k < N;) {
        // Most keys differ in their first byte: no library call for them.
        const std::string& key = it->first;
        // Compared as unsigned bytes, the order std::string itself uses, so this shortcut agrees
        // with the map's sorting. An empty key reads its terminating zero here and sorts before
        // every name.
        int c = (int)(unsigned char)key[0] - (int)(unsigned char)names[k][0];
        if (c == 0)
            c = key.compare(names[k]);
        // With keys DP and ECNT, DP moves k past the two AS_ names to ECNT; there DP is the
        // smaller and is skipped, and ECNT then matches and fills out[2].
        if (c < 0) {
            ++it;
        } else if (c > 0) {
            ++k;
        } else {
            // Points into the map rather than copying, so the entry must stay in the record for as
            // long as the index is used.
            out[k++] = &it->second;
            ++it;
        }
    }
}

const Entries* sampleEntries(const VariantContext& vc, const std::string& sample)
{
    auto s = vc.FORMAT.find(sample);
    return s == vc.FORMAT.end() ? nullptr : &s->second;
}

bool missingItem(const std::string& text)
{
    return text.empty() || (text.size() == 1 && text[0] == '.');
}

[[noreturn]] void badValue(const VariantGetter& record, const char* key, const std::string& text)
{
    throw InvalidArgument("TNfilter: value '" + text + "' of " + key + " at " + record.vc->CHROM + ":" +
                          std::to_string((int64_t)record.vc->POS + 1) + " is not a number");
}

// A plain decimal of at most 15 digits ("-12.50", "3"): its digits and the
// power of ten are exact doubles, so one division gives the correctly
// rounded value, the one the library's conversion gives. False for any
// other text, which then takes the general conversion.
bool plainDecimal(const std::string& text, double& out)
{
    // For "-12.50" the loop gathers digits 1250 with fraction 2, and 1250 / 100 negated gives
    // -12.5.
    static const double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = text.c_str();
    const char* end = p + text.size();
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    uint64_t digits = 0;
    int count = 0, fraction = 0;
    bool point = false;
    for (; p < end; ++p) {
        if (*p == '.' && !point) {
            point = true;
            continue;
        }
        // Leading zeros count toward the 15, and a second point or an exponent letter ends up here
        // as a non-digit. out is untouched on every false return.
        if (*p < '0' || *p > '9' || ++count > 15)
            return false;
        digits = digits * 10 + (uint64_t)(*p - '0');
        fraction += point;
    }
    // Refuses a text without digits, such as "-" or "+.".
    if (count == 0)
        return false;
    const double v = (double)digits / kTens[fraction];
    out = negative ? -v : v;
    return true;
}

// A plain count of at most 9 digits ("-12", "0042"): always within the
// range, and the value the library's base-10 conversion gives. False for any
// other text, which then takes the general conversion.
bool plainInt(const std::string& text, int& out)
{
    const char* p = text.c_str();
    const char* end = p + text.size();
    const bool negative = p < end && *p == '-';
    p += negative;
    // Nine digits reach at most 999999999, so neither the loop nor the negation can overflow an
    // int.
    if (p == end || end - p > 9)
        return false;
    int v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    out = negative ? -v : v;
    return true;
}

NumberList<double> toDoubles(const VariantGetter& record, const char* key,
                             const std::vector<std::string>* list, const std::vector<double>& fallback)
{
    if (!list)
        return fallback;
    NumberList<double> out;
    for (const std::string& text : *list) {
        double v = NAN;
        // The order matters: a missing item keeps its NaN, a plain decimal takes the quick path,
        // and the rest go to the general conversion. A text that converts to NaN is refused, so
        // NaN in the result means only "missing".
        if (!missingItem(text) && !plainDecimal(text, v) && (parseWholeDouble(text.c_str(), v) != 0 || std::isnan(v)))
            badValue(record, key, text);
        out.push_back(v);
    }
    return out;
}

NumberList<int32_t> toInts(const VariantGetter& record, const char* key,
                           const std::vector<std::string>* list, const std::vector<int32_t>& fallback)
{
    if (!list)
        return fallback;
    NumberList<int32_t> out;
    for (const std::string& text : *list) {
        int v = kMissingInt;
        // The lowest int stands for a missing item, so no value may take it.
        if (!missingItem(text) && !plainInt(text, v) &&
            parseWholeInt(text.c_str(), INT32_MIN + 1, INT32_MAX, v) != 0)
            badValue(record, key, text);
        out.push_back(v);
    }
    return out;
}

} // namespace

namespace {

const OptionSpec& tnFilterOptionRow(const char* name)
{
    // The first row with this name wins, going through builders by id in byte order, so builders
    // that share an option name are all checked by that one row. The search runs only for options
    // that were given.
    for (const auto& [id, builder] : tnFilterRegistry())
        for (const OptionSpec* row = builder->options; row && row->name; ++row)
            if (std::strcmp(row->name, name) == 0)
                return *row;
    throw RuntimeError(std::string("TNfilter: no filter declares the option ") + name);
}

} // namespace

double checkTNFilterOption(const OptionSpec& row, const std::string& text)
{
    const char* name = row.name;
    const char* p = text.c_str();
    if (row.kind == OptionArg::kInteger) {
        int64_t v = 0;
        // Read against the whole int range first, so that the row's own limits get their own
        // message and the casts to int below lose nothing.
        if (readWholeInteger(p, INT_MIN, INT_MAX, v) != NumberText::kInRange)
            notANumber(name, text);
        if (v < row.lowest || v > row.highest)
            throw InvalidArgument(formatError("TNfilter: %s %d is not an int >= %d.", name, (int)v, (int)row.lowest));
        // Every int is exact as a double, so tnFilterIntOption gets the same number back when it
        // casts.
        return (double)v;
    }
    double v = 0;
    // The infinite bounds leave the range test to the row's limits below.
    if (readWholeReal(p, -HUGE_VAL, HUGE_VAL, v) != NumberText::kInRange)
        notANumber(name, text);
    if (v < row.lowest || v > row.highest)
        throw InvalidArgument(
            formatError("TNfilter: %s %g is out of range [%g, %g].", name, v, row.lowest, row.highest));
    return v;
}

int32_t tnFilterIntOption(const std::map<std::string, std::string>& options, const char* name, int32_t fallback)
{
    const std::string* text = findOption(options, name);
    // The fallback is returned as it is, without a check against the row's range.
    return text ? (int32_t)checkTNFilterOption(tnFilterOptionRow(name), *text) : fallback;
}

double tnFilterDoubleOption(const std::map<std::string, std::string>& options, const char* name, double fallback)
{
    const std::string* text = findOption(options, name);
    return text ? checkTNFilterOption(tnFilterOptionRow(name), *text) : fallback;
}

// With t = 0.5, {0.9, 0.2} gives {id, "SITE"}. A probability equal to t, or NaN, gives "SITE".
std::vector<std::string> alleleVerdicts(const std::string& id, const std::vector<double>& p, double t)
{
    std::vector<std::string> out;
    out.reserve(p.size());
    for (double v : p)
        out.push_back(v > t ? id : "SITE");
    return out;
}

std::map<std::string, double> allAllelesVerdict(const std::string& id, const std::vector<double>& p, double t)
{
    if (p.empty())
        return {};
    // Written as !(v > t) so that a NaN blocks the verdict as well; v <= t would let it through.
    for (double v : p)
        if (!(v > t))
            return {};
    return {{id, 1.0}};
}

std::map<std::string, double> firstAlleleVerdict(const std::string& id, const std::vector<double>& p, double t)
{
    if (p.empty() || !(p[0] > t))
        return {};
    return {{id, p[0]}};
}

void addFilterLine(VCFHeader& header, const std::string& id, const char* quotedDescription)
{
    header.addLine("FILTER", id.c_str(), "Description", quotedDescription, nullptr);
}

// Has to run again whenever the record's maps or the sample names change, since the index holds
// only pointers to them. The index itself must outlive the record's use of it.
void indexRecord(VariantGetter& record, VariantIndex& index, const std::string& tumor, const std::string& normal)
{
    const VariantContext& vc = *record.vc;
    indexEntries(&vc.INFO, kInfoNames, index.info);
    index.tumorName = &tumor;
    index.normalName = &normal;
    indexEntries(sampleEntries(vc, tumor), kFormatNames, index.tumor);
    indexEntries(sampleEntries(vc, normal), kFormatNames, index.normal);
    record.index = &index;
}

const std::vector<std::string>* infoEntry(const VariantGetter& record, InfoKey key)
{
    // A null here is taken as the final answer, with no search by name, so a key added to INFO
    // after indexRecord is not seen through the index.
    if (record.index)
        return record.index->info[(size_t)key];
    return findEntry(record.vc->INFO, kInfoNames[(size_t)key]);
}

const std::vector<std::string>* formatEntry(const VariantGetter& record, const std::string& sample, FormatKey key)
{
    if (const VariantIndex* index = record.index) {
        // Names are compared by text, tumor first. A sample that is neither of the two falls
        // through to the search by name.
        if (sample == *index->tumorName)
            return index->tumor[(size_t)key];
        if (sample == *index->normalName)
            return index->normal[(size_t)key];
    }
    return formatEntryByName(record, sample, kFormatNames[(size_t)key]);
}

// The overloads that take a string accept keys outside InfoKey and FormatKey, and therefore search
// the record's maps even when it has an index.
NumberList<double> infoDoubles(const VariantGetter& record, const std::string& key,
                               const std::vector<double>& fallback)
{
    return toDoubles(record, key.c_str(), nonEmpty(findEntry(record.vc->INFO, key)), fallback);
}

NumberList<int32_t> infoInts(const VariantGetter& record, const std::string& key,
                             const std::vector<int32_t>& fallback)
{
    return toInts(record, key.c_str(), nonEmpty(findEntry(record.vc->INFO, key)), fallback);
}

NumberList<double> formatDoubles(const VariantGetter& record, const std::string& sample, const std::string& key,
                                 const std::vector<double>& fallback)
{
    return toDoubles(record, key.c_str(), nonEmpty(formatEntryByName(record, sample, key)), fallback);
}

NumberList<int32_t> formatInts(const VariantGetter& record, const std::string& sample, const std::string& key,
                               const std::vector<int32_t>& fallback)
{
    return toInts(record, key.c_str(), nonEmpty(formatEntryByName(record, sample, key)), fallback);
}

NumberList<double> infoDoubles(const VariantGetter& record, InfoKey key, const std::vector<double>& fallback)
{
    return toDoubles(record, kInfoNames[(size_t)key].c_str(), nonEmpty(infoEntry(record, key)), fallback);
}

NumberList<int32_t> infoInts(const VariantGetter& record, InfoKey key, const std::vector<int32_t>& fallback)
{
    return toInts(record, kInfoNames[(size_t)key].c_str(), nonEmpty(infoEntry(record, key)), fallback);
}

NumberList<double> formatDoubles(const VariantGetter& record, const std::string& sample, FormatKey key,
                                 const std::vector<double>& fallback)
{
    return toDoubles(record, kFormatNames[(size_t)key].c_str(), nonEmpty(formatEntry(record, sample, key)),
                     fallback);
}

NumberList<int32_t> formatInts(const VariantGetter& record, const std::string& sample, FormatKey key,
                               const std::vector<int32_t>& fallback)
{
    return toInts(record, kFormatNames[(size_t)key].c_str(), nonEmpty(formatEntry(record, sample, key)),
                  fallback);
}

size_t altCount(const VariantGetter& record)
{
    return record.vc->ALT.size();
}

bool fitsNumberR(const VariantGetter& record, size_t n)
{
    // With two ALT alleles a list needs three items, REF's and one for each ALT.
    return n == altCount(record) + 1;
}

bool fitsNumberA(const VariantGetter& record, size_t n)
{
    return n == altCount(record);
}

bool isSymbolicAlt(const VariantGetter& record, size_t i)
{
    const Allele& a = record.vc->ALT[i];
    // A single byte below 0x20 is a control character, which no base letter can be, so it marks a
    // code instead of sequence. i must be below altCount; it is not checked here.
    return a.length == 1 && a.bases && a.bases[0] < 0x20;
}

// True for an empty list too, so a caller that needs values has to check the length separately.
bool allPresent(std::span<const double> values)
{
    for (double v : values)
        if (std::isnan(v))
            return false;
    return true;
}

bool allCounts(std::span<const int32_t> values)
{
    // kMissingInt is the lowest int, so this one comparison catches missing items and negative
    // counts alike.
    for (int32_t v : values)
        if (v < 0)
            return false;
    return true;
}

int32_t depthOf(std::span<const int32_t> counts)
{
    // Summing in double avoids int overflow: two counts of 2000000000 add up to 4000000000 and are
    // then held at INT32_MAX. Only the upper end is held, so the counts should have passed
    // allCounts.
    double sum = 0;
    for (int32_t v : counts)
        sum += v;
    return sum >= (double)INT32_MAX ? INT32_MAX : (int32_t)sum;
}

int phredAnnotation(double p)
{
    const double q = -10 * std::log10(p);
    // The negated test also catches NaN, which a negative p gives, and the infinity from p = 0.
    if (!(q <= 93))
        return 93;
    const double r = std::round(q);
    // p = 0.001 gives 30; p = 1 gives 0, which is raised to 1. The cast is in range because q is
    // at most 93 here.
    return r < 1 ? 1 : (int)r;
}

std::string sbTableText(const VariantGetter& record)
{
    const std::vector<std::string>* entry = nonEmpty(infoEntry(record, InfoKey::AS_SB_TABLE));
    if (!entry)
        return "";
    // An entry held as "10,12|3" and "4" becomes "10,12|3,4" again, the form parse_sb_table cuts
    // up.
    std::string text = joinWithChar(*entry, ',');
    return text == "." ? "" : text;
}

// "[10,12|3,4]" loses its brackets and gives {{10, 12}, {3, 4}}: a comma ends a number, a bar ends
// a number and its group.
std::vector<std::vector<int32_t>> parse_sb_table(const std::string& text)
{
    std::string clean;
    for (char c : text)
        if (c != '[' && c != ']')
            clean += c;
    std::vector<std::vector<int32_t>> table;
    std::vector<int32_t> group;
    auto number = [&](size_t from, size_t to) {
        const std::string piece = clean.substr(from, to - from);
        int v = 0;
        // The whole int range is accepted, negatives included; strandCounts is what turns those
        // away.
        if (parseWholeInt(piece.c_str(), INT32_MIN, INT32_MAX, v) != 0)
            throw InvalidArgument("TNfilter: AS_SB_TABLE " + text + " holds '" + piece + "', which is not an int");
        group.push_back(v);
    };
    size_t start = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        if (clean[i] != ',' && clean[i] != '|')
            continue;
        number(start, i);
        if (clean[i] == '|') {
            if (!group.empty())
                table.push_back(std::move(group));
            // A moved-from vector has no specified content, so it is cleared before the next group
            // is collected.
            group.clear();
        }
        start = i + 1;
    }
    // The last group usually has no bar after it and is closed here. After a closing bar, start
    // equals the size and no further group is added.
    if (start < clean.size()) {
        number(start, clean.size());
        table.push_back(std::move(group));
    }
    return table;
}

std::vector<std::vector<int32_t>> strandCounts(const VariantGetter& record)
{
    const std::string text = sbTableText(record);
    if (text.empty())
        return {};
    std::vector<std::vector<int32_t>> table = parse_sb_table(text);
    // With two ALT alleles, "10,12|3,4" has two groups where three are needed, so the result is
    // empty. A table of the wrong shape is no opinion, while text that is not a number has already
    // thrown.
    if (!fitsNumberR(record, table.size()))
        return {};
    for (const std::vector<int32_t>& g : table)
        if (g.size() < 2 || !allCounts(g))
            return {};
    return table;
}

// owns_ is set from model_, which works because model_ is declared first in the class and so is
// initialized first. Copying a reference without a model gives one that owns nothing.
ClusteringRef::ClusteringRef(const ClusteringRef& other)
    : model_(other.model_ ? new SomaticClustering(*other.model_) : nullptr), owns_(model_ != nullptr)
{
}

void ClusteringRef::copyPriorsFrom(const ClusteringRef& other)
{
    // Does nothing when either side has no model. The model object stays the same, so others that
    // borrow it see the new priors.
    if (model_ && other.model_)
        model_->copy_priors(*other.model_);
}

ClusteringRef::~ClusteringRef()
{
    // A borrowed model is left to its owner; only a copy's own model is deleted.
    if (owns_)
        delete model_;
}
