/*
 * Reads, completes, queries and prints a table of scores for how many copies a read may show in a
 * repeat context. load passes lines to readLine, which fills entries, unitRanges and maxFlank;
 * complete then adds missing counts through fillGaps and fills unset slots through smooth. lookup
 * depends on those three members agreeing, so it belongs after a successful load. The Match it
 * fills points into entries and must not outlive them.
 */
#include "algo/vcall/hifihp/RepeatModel.h"

#include "base/NumberFormat.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace RepeatUtils {

namespace {

// Both limits count doubles, not bytes: the base of 4194304 values takes 32 MiB, and a 1000-byte
// line adds room for 256000 more.
constexpr uint64_t kBaseBudget = 4ull << 20;
constexpr uint64_t kBudgetPerByte = 256;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A value above 1.0 marks a count without a value yet.
bool isSet(double v) { return !(v > 1.0); }

// Blanks, then an unsigned decimal number (saturating); false without either.
bool readUnsigned(const char* s, size_t n, size_t& p, uint64_t& value)
{
    const size_t blanks = p;
    while (p < n && isBlank(s[p]))
        ++p;
    // At least one blank must come before the digits, so a number glued to the previous token
    // fails.
    if (p == blanks || p >= n || !isDigit(s[p]))
        return false;
    value = 0;
    // Capping at 4294967296 keeps value * 10 + 9 well inside 64 bits however many digits follow.
    for (; p < n && isDigit(s[p]); ++p)
        value = std::min<uint64_t>(value * 10 + (uint64_t)(s[p] - '0'), UINT32_MAX + 1ull);
    return true;
}

}  // namespace

std::string Model::text() const
{
    std::vector<Code> codes;
    codes.reserve(entries.size());
    for (const auto& e : entries)
        codes.push_back(e.first);
    // The hash map has no useful order, so the line order comes from textOrder.
    std::sort(codes.begin(), codes.end(), textOrder);
    std::string out;
    for (const Code& code : codes) {
        out += code.context();
        appendFormat(out, "\t%d\t%d\t%d", (int)code.count(), 10, 10);
        const std::vector<double>& v = entries.at(code);
        bool first = true;
        for (size_t j = 0; j < v.size(); ++j) {
            // The negated test skips NaN as well as negative marks. Values -1, 0.5 and 30 print as
            // 1:0.500000,2:30.000000, so indexes survive the skipping.
            if (!(v[j] >= 0))
                continue;
            out += first ? '\t' : ',';
            first = false;
            appendFormat(out, "%d:%f", (int)j, v[j]);
        }
        out += '\n';
    }
    return out;
}

bool Model::write(IOHandle* out) const
{
    const std::string t = text();
    if (!t.empty() && out->write(t.data(), t.size()) != (ssize_t)t.size())
        return false;
    return out->error() == 0;
}

bool Model::charge(uint64_t n)
{
    // A refused charge leaves valuesHeld_ as it was, so a smaller entry later can still fit.
    if (valueBudget_ && valuesHeld_ + n > valueBudget_)
        return false;
    valuesHeld_ += n;
    return true;
}

bool Model::readLine(const char* line, size_t n)
{
    n = strnlen(line, n);
    size_t p = 0;
    while (p < n && !isBlank(line[p]))
        ++p;
    const size_t tokenLength = p;
    uint64_t numbers[3];
    for (uint64_t& number : numbers)
        if (!readUnsigned(line, n, p, number))
            return false;
    // A tab must directly follow the third number. The second and third numbers have to parse, but
    // their values are not used.
    if (tokenLength == 0 || p >= n || line[p] != '\t')
        return false;
    const uint64_t count = numbers[0];
    if (count > kMaxCount)
        return false;
    size_t f = 0;
    // Bit 0x20 marks lower case in ASCII letters, so f counts the leading lower-case letters as
    // the flank. For acGTca f is 2 and the unit length is 6 - 2 * 2 = 2.
    while (f < tokenLength && ((uint8_t)line[f] & 0x20))
        ++f;
    if (f > (size_t)kMaxFlank || !(2 * f < tokenLength && tokenLength <= 2 * f + kMaxUnit))
        return false;
    const int unit = (int)(tokenLength - 2 * f);
    Code code = Code::encode(line, tokenLength, f, unit, 1, (uint32_t)f);
    if (!code)
        return false;
    code = code.withCount((uint32_t)count);

    auto it = entries.find(code);
    // A repeated context and count keeps its earlier values, and the line overwrites just the
    // indexes it lists. A new entry starts with 3 * count slots at 2.0, so unlisted indexes stay
    // unset until smooth runs.
    if (it == entries.end() || it->second.empty()) {
        if (!charge(3 * count))
            return false;
        it = entries.try_emplace(code).first;
        it->second.assign(3 * count, 2.0);
    }
    std::vector<double>& values = it->second;
    const char* s = line + p + 1;
    for (;;) {
        char* end = nullptr;
        // Base 0 accepts decimal, hexadecimal and octal indexes. A malformed item ends the loop,
        // but the entry and the items stored before it remain and the line counts as read.
        const long j = std::strtol(s, &end, 0);
        if (end == s || *end != ':')
            break;
        const char* valueText = end + 1;
        const double v = std::strtod(valueText, &end);
        if (end == valueText)
            break;
        // The one content a load refuses: such a value would reach QUAL,
        // QD and PL as an infinity.
        if (!std::isfinite(v)) {
            if (problem.empty())
                problem = "a value that is not a finite number (" + std::string(valueText, (size_t)(end - valueText)) + ")";
            return false;
        }
        // An optional whole number after the value, as in 5:30.0:12, is stepped over.
        if (*end == ':')
            (void)std::strtol(end + 1, &end, 10);
        if (*end != ',' && *end != '\n')
            break;
        // A written 30 is stored as -3, the log10 of 0.001. An index outside the entry's slots is
        // dropped and parsing goes on.
        if (j >= 0 && (size_t)j < values.size())
            values[(size_t)j] = -0.1 * v;
        if (*end == '\n')
            break;
        s = end + 1;
    }

    if (f > 0) {
        maxFlank = std::max(maxFlank, (uint32_t)f);
    } else {
        // Flanked entries do not widen the range, because lookup ends its search at flank 0 and
        // needs counts known there. Counts 7, 4 and 9 give 4 to 9.
        auto r = unitRanges.try_emplace(code.unitKey(), (int32_t)count, (int32_t)count).first;
        r->second.first = std::min(r->second.first, (int32_t)count);
        r->second.second = std::max(r->second.second, (int32_t)count);
    }
    return true;
}

bool Model::load(IOHandle* in)
{
    problem.clear();
    valueBudget_ = kBaseBudget;
    valuesHeld_ = 0;
    // Entries from before this call are kept, so their values count against the budget too.
    for (const auto& e : entries)
        valuesHeld_ += e.second.size();
    LineBuffer buffer;
    uint64_t bytes = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = buffer.read(*in);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        bytes += (uint64_t)n;
        // Raised before the line is parsed, so that a line's own bytes help pay for its entry.
        valueBudget_ = kBaseBudget + kBudgetPerByte * bytes;
        (void)readLine(buffer.line, (size_t)n);
    }
    if (ok && in->error() != 0)
        ok = false;
    if (!problem.empty())
        ok = false;
    // Must run before the budget is cleared, since fillGaps charges for what it adds. After a
    // failure the entries read so far remain, without completion.
    if (ok)
        complete();
    valueBudget_ = 0;
    return ok;
}

void Model::fillGaps()
{
    if (maxFlank == 0)
        return;
    for (const auto& [key, range] : unitRanges) {
        for (int32_t c = range.first + 1; c <= range.second; ++c) {
            const Code code = Code::fromUnitKey(key, (uint32_t)c);
            if (entries.count(code))
                continue;
            auto previous = entries.find(Code::fromUnitKey(key, (uint32_t)(c - 1)));
            // Each gap is built from the count just below it, so a missing predecessor or a spent
            // budget ends the work for this unit.
            if (previous == entries.end() || !charge(3 * (uint64_t)c))
                break;
            std::vector<double> v(3 * (size_t)c, 2.0);
            // Shifting by one slot keeps each value at the same distance from the reference count.
            // From count 3 to 4, nine values land in slots 1 to 9 of 12, leaving 0, 10 and 11 for
            // smooth.
            for (size_t j = 0; j < previous->second.size() && j + 1 < v.size(); ++j)
                v[j + 1] = previous->second[j];
            entries.emplace(code, std::move(v));
        }
    }
}

void Model::smooth(std::vector<double>& v, uint32_t k, const std::vector<double>* parent)
{
    const int64_t n = (int64_t)v.size();
    const int64_t c = k;
    // This also covers the empty vector of a count of 0, which has no slot at k.
    if (c + 1 >= n)
        return;
    const std::vector<double>* w = parent && (int64_t)parent->size() == n ? parent : nullptr;

    // Left of the reference count, outward.
    int64_t d = 0;
    // d is how far from c the values are filled. With v[c] = -1 and v[c - 2] = -5, the step is -2
    // and v[c - 1] becomes -3.
    for (int64_t j = 1; j <= c; ++j) {
        if (!isSet(v[c - j]))
            continue;
        if (j > d + 1) {
            const double step = (v[c - j] - v[c - d]) / (double)(j - d);
            for (int64_t m = 1; m < j - d; ++m)
                v[c - d - m] = v[c - d] + (double)m * step;
        }
        d = j;
    }
    // Past the outermost set value the parent's slot-to-slot change is added: where the parent
    // goes from -4 to -6, a -3 here continues to -5.
    if (w)
        for (int64_t x = c - d - 1; x >= 0 && isSet((*w)[x]); --x, ++d)
            v[x] = (*w)[x] + v[x + 1] - (*w)[x + 1];
    // The remaining slots extend the line through the two outermost values, so -3 then -5
    // continues with -7 and -9.
    if (d < c) {
        const double s = v[c - d] - v[c - d + 1];
        for (int64_t x = c - d - 1, m = 1; x >= 0; --x, ++m)
            v[x] = v[c - d] + (double)m * s;
    }

    // Right of it, after the left side so that its start can use those values.
    d = 0;
    for (int64_t j = 1; j <= n - 1 - c; ++j) {
        if (!isSet(v[c + j]))
            continue;
        if (j > d + 1) {
            const double step = (v[c + j] - v[c + d]) / (double)(j - d);
            for (int64_t m = 1; m < j - d; ++m)
                v[c + d + m] = v[c + d] + (double)m * step;
        }
        d = j;
    }
    if (w)
        for (int64_t x = c + d + 1; x <= n - 1 && isSet((*w)[x]); ++x, ++d)
            v[x] = (*w)[x] + v[x - 1] - (*w)[x - 1];
    if (c + d < n - 1) {
        const double s = v[c + d] - v[c + d - 1];
        for (int64_t x = c + d + 1, m = 1; x <= n - 1; ++x, ++m)
            v[x] = v[c + d] + (double)m * s;
    }
}

void Model::complete()
{
    fillGaps();
    std::set<uint32_t> levels;
    for (const auto& e : entries)
        levels.insert(e.first.flank());
    // A level is complete before the next one uses it as parents.
    for (uint32_t level : levels) {
        // smooth changes values but adds no entries, so this iteration and the parent pointer stay
        // valid.
        for (auto& [code, values] : entries) {
            if (code.flank() != level)
                continue;
            const std::vector<double>* parent = nullptr;
            if (level > 0) {
                auto p = entries.find(code.parent());
                if (p != entries.end())
                    parent = &p->second;
            }
            smooth(values, code.count(), parent);
        }
    }
}

double Model::Match::at(int64_t observed) const
{
    if (!values || values->empty())
        return 2.0;
    // Observed counts beyond either end share the score of the end slot.
    const int64_t j = std::clamp<int64_t>(observed + shift, 0, last);
    return (*values)[(size_t)j];
}

bool Model::lookup(Code code, int32_t b, Match& match) const
{
    auto range = unitRanges.find(code.unitKey());
    if (range == unitRanges.end())
        return false;
    const int32_t lo = range->second.first, hi = range->second.second;
    int32_t used = b, shift = 0;
    if (b < lo || b > hi) {
        if (maxFlank == 0)
            return false;
        used = b < lo ? lo : hi;
        // For b = 12 and a highest count of 10, shift is -2. A read showing 13 copies then uses
        // slot 11 of the count 10 entry, still one copy above the reference count.
        shift = used - b;
    }
    Code c = code.withCount((uint32_t)used);
    auto it = entries.find(c);
    while (it == entries.end()) {
        if (c.flank() == 0)
            return false;
        c = c.parent();
        it = entries.find(c);
    }
    match.values = &it->second;
    match.last = (int32_t)it->second.size() - 1;
    match.shift = shift;
    return true;
}

}  // namespace RepeatUtils
