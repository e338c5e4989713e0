/*
 * Turns printf-style formats into finished error messages and keeps the program's tables of format
 * texts. Module sections arrive through addModule before main, are joined into one register, and
 * are counted when instance() builds the single program catalogue. A format is then looked up by
 * its text: a catalogue entry replaces it whole, otherwise it gets the "Error: " prefix. Results
 * live in a per-thread buffer that the next call on that thread overwrites.
 */
#include "base/ErrorFormat.h"

#include "base/Redact.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = 4096;

// Both formatting and lookup write here, so a pointer returned by one is overwritten by the other.
char* threadBuffer()
{
    thread_local char buffer[kBufferSize];
    return buffer;
}

// Holds just the terminator, so build adds no replacements and goes straight to counting the
// register.
const char* const kEmptyCatalogue[] = {nullptr};

// Built on first use: the files of a module add their section during static
// initialization, in no fixed order with this file.
std::vector<const char*>& linkedTexts()
{
    static std::vector<const char*> texts;
    return texts;
}

// Start addresses identify modules: each file of one module passes the same one, and only the
// first is accepted.
std::vector<const char* const*>& addedSections()
{
    static std::vector<const char* const*> starts;
    return starts;
}

// Stays null until instance() has finished building. addModule reads it to decide whether new
// texts must be counted at once or will be counted by the coming build.
ErrorFormatCatalog* g_program = nullptr;

// The catalogue number: the first run of decimal digits, -1 without one.
int entryNumber(const char* entry)
{
    const char* p = entry;
    while (*p && (*p < '0' || *p > '9'))
        ++p;
    return *p ? static_cast<int>(strtol(p, nullptr, 10)) : -1;
}

// Levenshtein distance on two rows: prev covers the first i - 1 characters of a, cur the first i.
// "cat" to "cut" gives 1. The swap leaves the newest row in prev, so an empty a correctly yields
// b.size().
size_t editDistance(std::string_view a, std::string_view b)
{
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t sub = prev[j - 1] + (a[i - 1] != b[j - 1]);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Without the variable one suggestion is shown; a value that does not start with a number parses
// as 0 and shows none.
int suggestionCount()
{
    static const int top = [] {
        const char* v = getenv("match_error_format_top");
        return v ? static_cast<int>(strtol(v, nullptr, 10)) : 1;
    }();
    return top;
}

struct CaseLess {
    bool operator()(const char* a, const char* b) const { return strcasecmp(a, b) < 0; }
};

// Before main, so that threads started later only read it.
[[maybe_unused]] const ErrorFormatCatalog& g_builtAtStart = ErrorFormatCatalog::instance();

} // namespace

// The cast keeps bytes above 127 from being sign-extended. "ab" hashes to 97 * 131 + 98 = 12805;
// overflow wraps.
uint64_t ErrorFormatCatalog::hash(std::string_view text)
{
    uint64_t h = 0;
    for (char c : text)
        h = h * 131 + static_cast<uint8_t>(c);
    return h;
}

// The span points into the vector's storage, which a later addModule may reallocate, so take it
// afresh instead of keeping it.
ErrorFormatCatalog::Register ErrorFormatCatalog::linkedRegister()
{
    return Register(linkedTexts().data(), linkedTexts().size());
}

int ErrorFormatCatalog::addModule(const char* const* begin, const char* const* end)
{
    if (!begin || !end || begin == end)
        return 0;
    auto& added = addedSections();
    if (std::find(added.begin(), added.end(), begin) != added.end())
        return 0;
    added.push_back(begin);
    linkedTexts().insert(linkedTexts().end(), begin, end);
    // A module started after the program's catalogue was built.
    if (g_program)
        for (const char* const* p = begin; p != end; ++p)
            ++g_program->usage_[*p];
    return 1;
}

const ErrorFormatCatalog& ErrorFormatCatalog::instance()
{
    static const ErrorFormatCatalog* catalog = [] {
        auto* c = new ErrorFormatCatalog;
        c->build(kEmptyCatalogue);
        g_program = c;
        return c;
    }();
    return *catalog;
}

void ErrorFormatCatalog::build(const char* const* catalogue)
{
    build(catalogue, linkedRegister());
}

// Counts add up over repeated calls. The maps store views, not copies, of the texts.
void ErrorFormatCatalog::build(const char* const* catalogue, Register formats)
{
    for (const char* const* e = catalogue; *e; ++e) {
        const char* close = strchr(*e, ')');
        if (!close)
            continue;
        // The key follows ')' and one separator; an entry ending at ')' has an empty key.
        const char* key = close[1] ? close + 2 : close + 1;
        replacements_[key] = *e;
    }
    for (const char* text : formats)
        ++usage_[text];
}

const char* ErrorFormatCatalog::replacement(const char* fmt) const
{
    auto it = replacements_.find(fmt);
    return it == replacements_.end() ? nullptr : it->second;
}

int ErrorFormatCatalog::usageCount(const char* fmt) const
{
    auto it = usage_.find(fmt);
    return it == usage_.end() ? 0 : it->second;
}

// Messages name paths and URLs: their secrets go before anyone sees them.
static const char* redactInPlace(char* text, size_t room)
{
    std::string clean = redactSecrets(text);
    size_t n = std::min(clean.size(), room - 1);
    std::memcpy(text, clean.data(), n);
    text[n] = '\0';
    return text;
}

// The result may start in the middle of the buffer, and ap is consumed, so the caller must not
// reuse it.
const char* ErrorFormatCatalog::vformat(const char* fmt, va_list ap) const
{
    char* buf = threadBuffer();
    if (const char* entry = replacement(fmt)) {
        vsnprintf(buf, kBufferSize, entry, ap);
        return redactInPlace(buf, kBufferSize);
    }
    // The prefixed format and the result share the buffer.
    int len = snprintf(buf, kBufferSize, "Error: %s", fmt);
    // Offset just past the prefixed format and its terminator. "x %d" becomes "Error: x %d", 11
    // characters, so the message starts at 12 and has 4084 bytes.
    size_t n = std::min(static_cast<size_t>(len), kBufferSize - 1) + 1;
    // No room is left after the format, so the result is the empty string in the last byte.
    if (n >= kBufferSize) {
        buf[kBufferSize - 1] = '\0';
        return buf + kBufferSize - 1;
    }
    // The format is read from the front of the buffer while the output goes behind its terminator,
    // so the two never overlap.
    vsnprintf(buf + n, kBufferSize - n, buf, ap);
    return redactInPlace(buf + n, kBufferSize - n);
}

const char* ErrorFormatCatalog::format(const char* fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    const char* result = vformat(fmt, ap);
    va_end(ap);
    return result;
}

const char* ErrorFormatCatalog::lookup(const char* fmt) const
{
    if (const char* entry = replacement(fmt))
        return entry;
    char* buf = threadBuffer();
    snprintf(buf, kBufferSize, "Error: %s", fmt);
    return buf;
}

void ErrorFormatCatalog::dump(FILE* out) const
{
    dump(out, stderr, suggestionCount());
}

// The views' data() serves as a C string here, which works because each key runs to the terminator
// of its text.
void ErrorFormatCatalog::dump(FILE* out, FILE* suggestions, int top) const
{
    // set::insert keeps the first of texts equal ignoring case.
    std::map<int, std::set<const char*, CaseLess>> groups;
    for (const auto& [key, entry] : replacements_)
        groups[entryNumber(entry)].insert(key.data());

    std::vector<std::pair<const char*, int>> byCount;
    for (const auto& [text, count] : usage_)
        byCount.emplace_back(text.data(), count);
    // Most used first, so that among spellings differing only in case the commonest is the one the
    // set keeps.
    std::stable_sort(byCount.begin(), byCount.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [text, count] : byCount)
        if (!replacements_.count(text))
            groups[-1].insert(text);

    for (const auto& [number, texts] : groups)
        if (number >= 0)
            for (const char* text : texts)
                fprintf(out, "%d\t%s", number, text);

    auto unmatched = groups.find(-1);
    if (unmatched == groups.end())
        return;
    for (const char* text : unmatched->second) {
        fprintf(out, "%d\t%s", -1, text);
        // Keyed by distance, so keys equally far away share one slot and the last one visited
        // stays.
        std::map<size_t, const char*> nearest;
        for (const auto& [key, entry] : replacements_)
            nearest[editDistance(text, key)] = key.data();
        int shown = 0;
        for (const auto& [distance, key] : nearest) {
            if (shown++ >= top)
                break;
            fprintf(suggestions, "???\t%s", key);
        }
    }
}

const char* formatErrorImpl(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const char* result = ErrorFormatCatalog::instance().vformat(fmt, ap);
    va_end(ap);
    return result;
}

const char* lookupErrorFormatImpl(const char* fmt)
{
    return ErrorFormatCatalog::instance().lookup(fmt);
}
