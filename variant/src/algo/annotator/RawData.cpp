/*
 * Parses the text of one INFO value per input record, folds the numbers into an accumulator's
 * state and prints the merged result. The helpers at the top do the shared work: cut splits a
 * text, readLong, readInt and readDouble turn a piece into a number and refuse malformed ones, and
 * digitState remembers whether whole-number output is still possible. The allele-specific classes
 * go through forMappedFields, which brings the fields of an input record into output allele order.
 * A false from accumulate means the text was refused, and a false from format means there is
 * nothing to print.
 */
#include "algo/annotator/RawData.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "algo/annotator/SplitFields.h"
#include "base/NumberFormat.h"
#include "base/OptionValue.h"

namespace {

using Piece = std::pair<const char*, size_t>;

// The piece is copied so that a number can never run into the bytes after
// it; it must fill the piece (an empty piece is 0).
bool readLong(const char* p, size_t n, long& out)
{
    // strtol needs a terminating zero, which the copy supplies. With base 0, "0x1F" reads as 31
    // and "010" as 8.
    const std::string s(p, n);
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse a
    // good number.
    errno = 0;
    out = std::strtol(s.c_str(), &end, 0);
    return end == s.c_str() + n && errno != ERANGE;
}

// Integers keep strtol's automatic base over the copy (their rule); a real is
// strtod's whole text, read over the piece itself.
bool readDouble(const char* p, size_t n, double& out)
{
    out = 0;
    // Only malformed text is refused. The infinite bounds leave the range open, and an empty piece
    // returns early with out at 0.
    return n == 0 ||
           readWholeReal(std::string_view(p, n), -HUGE_VAL, HUGE_VAL, out, NumberRule::kLibrary) != NumberText::kMalformed;
}

bool readInt(const char* p, size_t n, int32_t& out)
{
    long v = 0;
    // long may be wider than 32 bits, so 2147483648 passes readLong and is stopped here. On
    // failure out keeps its old value.
    if (!readLong(p, n, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = (int32_t)v;
    return true;
}

bool addChecked(int32_t& sum, int32_t v)
{
    int32_t r = 0;
    // On overflow sum is left untouched: 2147483647 plus 1 returns false and the sum stays
    // 2147483647.
    if (__builtin_add_overflow(sum, v, &r))
        return false;
    sum = r;
    return true;
}
// The counterpart for doubles, which cannot fail, lets ASSumRawData use one call for both of its
// value types.
bool addChecked(double& sum, double v)
{
    sum += v;
    return true;
}

bool readValue(const char* p, size_t n, int32_t& out) { return readInt(p, n, out); }
bool readValue(const char* p, size_t n, double& out) { return readDouble(p, n, out); }

std::vector<Piece> cut(const char* text, size_t len, char separator)
{
    // The pieces point into text and own nothing, so they may be used only while the caller's text
    // lives.
    std::vector<Piece> pieces;
    splitFields(text, len, separator, [&](const char* p, size_t n) {
        pieces.emplace_back(p, n);
        return true;
    });
    return pieces;
}

// Calls perAllele(i, pieces of field alleleMap[i]) for every output allele i
// the input record has; false at a map entry beyond the text's fields or at
// the first false from perAllele.
template <class F>
bool forMappedFields(const std::vector<int>& alleleMap, const char* text, size_t len, F&& perAllele)
{
    const std::vector<Piece> fields = cut(text, len, '|');
    for (size_t i = 0; i < alleleMap.size(); ++i) {
        // A negative entry means the input record lacks output allele i. With map {0, -1, 1} and
        // text "5|7", allele 0 gets "5", allele 1 is skipped and allele 2 gets "7".
        const int j = alleleMap[i];
        if (j < 0)
            continue;
        if ((size_t)j >= fields.size() || !perAllele(i, cut(fields[j].first, fields[j].second, ',')))
            return false;
    }
    return true;
}

// 1 when the text ends in digits only, 0 at its first other character from
// the end; an empty text leaves the state as it was.
int32_t digitState(int32_t state, const char* text, size_t len)
{
    // 0 is final: once a text held another character, later texts of digits cannot bring integer
    // output back.
    if (state == 0)
        return 0;
    for (size_t i = len; i-- > 0;) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        state = 1;
    }
    return state;
}

// Whole numbers are printed as 64-bit integers: a sum of depths may pass 2^31.
std::string integerText(double v)
{
    // The upper bound is the largest double below 2^63. Converting a double outside the 64-bit
    // range to an integer is undefined, so the clamp must come before the cast.
    const double clamped = std::clamp(v, (double)INT64_MIN, 9.2233720368547748e18);
    return formatText("%ld", (long)clamped);
}

template <class T>
void appendValue(std::string& out, T v);
template <>
void appendValue(std::string& out, int32_t v)
{
    appendFormat(out, "%ld", (long)v);
}
template <>
void appendValue(std::string& out, double v)
{
    appendFormat(out, "%.3f", v);
}

template <class T>
std::string formatValues(const std::vector<T>& values, size_t dim)
{
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        // dim must not be 0, since it is a divisor. With dim 2 the values 1, 2, 3, 4 become
        // "1,2|3,4".
        if (i)
            out += i % dim == 0 ? '|' : ',';
        appendValue(out, values[i]);
    }
    return out;
}

} // namespace

std::string formatAlleleValues(const std::vector<int32_t>& values, size_t dim) { return formatValues(values, dim); }
std::string formatAlleleValues(const std::vector<double>& values, size_t dim) { return formatValues(values, dim); }

Annotator::RawData* newMedianRawData(const char* key) { return new MedianRawData(key); }

// ---- SumRawData ----

void SumRawData::reset()
{
    state_ = -1;
    total_ = 0;
}

bool SumRawData::accumulate(const std::vector<int>&, const char* text, size_t len)
{
    double v = 0;
    // The text is checked before total_ or state_ changes, so a refused text leaves the
    // accumulator as it was.
    if (!readDouble(text, len, v))
        return false;
    total_ += v;
    state_ = digitState(state_, text, len);
    return true;
}

bool SumRawData::format(std::string& key, std::string& value)
{
    if (state_ == -1)
        return false;
    key = this->key;
    // "12" and "3" give "15", while "12" and "3.5" give "15.500". A sign is not a digit either, so
    // "-5" also leads to three decimals.
    value = state_ == 1 ? integerText(total_) : formatText("%.3f", total_);
    return true;
}

// ---- RMSRawData ----

template <class T>
void RMSRawData<T>::reset()
{
    total_ = count_ = 0;
}

template <class T>
bool RMSRawData<T>::accumulate(const std::vector<int>&, const char* text, size_t len)
{
    size_t comma = 0;
    while (comma < len && text[comma] != ',')
        ++comma;
    long a = 0, b = 0;
    T sum = 0;
    // Sums past the type's range are refused like malformed numbers.
    if (!readLong(text, comma, a) || comma == len || __builtin_add_overflow(total_, a, &sum))
        return false;
    total_ = sum;
    if (!readLong(text + comma + 1, len - comma - 1, b) || __builtin_add_overflow(count_, b, &sum))
        return false;
    count_ = sum;
    return true;
}

template <class T>
bool RMSRawData<T>::format(std::string& key, std::string& value)
{
    if (count_ == 0)
        return false;
    key = this->key;
    // The texts "3600,1" and "1600,1" give sqrt(5200 / 2), printed as "50.99".
    value = formatText("%.2f", std::sqrt((double)total_ / (double)count_));
    return true;
}

// The member templates are defined in this source file, so a type used elsewhere needs its
// instantiation here or the program will not link.
template class RMSRawData<long>;

// ---- MedianRawData ----

void MedianRawData::reset()
{
    state_ = -1;
    values_.clear();
}

bool MedianRawData::accumulate(const std::vector<int>&, const char* text, size_t len)
{
    double v = 0;
    if (!readDouble(text, len, v))
        return false;
    values_.push_back(v);
    state_ = digitState(state_, text, len);
    return true;
}

bool MedianRawData::format(std::string& key, std::string& value)
{
    if (values_.empty())
        return false;
    // Sorting a copy keeps format free of side effects on the collected values.
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this takes the higher of the two middle values, not their mean: 10, 20,
    // 30, 40 give 30.
    const double m = sorted[sorted.size() / 2];
    key = this->key;
    value = state_ != 0 ? integerText(std::trunc(m)) : formatText("%.3f", m);
    return true;
}

// ---- ASSumRawData ----

template <class T>
void ASSumRawData<T>::reset()
{
    values_.clear();
}

template <class T>
bool ASSumRawData<T>::accumulate(const std::vector<int>& alleleMap, const char* text, size_t len)
{
    return forMappedFields(alleleMap, text, len, [&](size_t i, const std::vector<Piece>& pieces) {
        // The table is sized at the first mapped allele. A map with only negative entries never
        // gets here, so values_ stays empty and format returns false.
        if (values_.empty())
            values_.assign(dim_ * alleleMap.size(), T());
        else if (values_.size() != dim_ * alleleMap.size())
            return false;
        for (size_t k = 0; k < pieces.size(); ++k) {
            T v{};
            // The test of k comes first because a surplus piece would be added to the next
            // allele's numbers or past the end of the table.
            if (k >= dim_ || !readValue(pieces[k].first, pieces[k].second, v) ||
                !addChecked(values_[i * dim_ + k], v))
                return false;
        }
        // Too few pieces are noticed only now, after those present were added. An empty field has
        // no pieces and fails here too, as dim_ is at least 1.
        return pieces.size() >= dim_;
    });
}

template <class T>
bool ASSumRawData<T>::format(std::string& key, std::string& value)
{
    if (values_.empty())
        return false;
    key = this->key;
    value = formatAlleleValues(values_, dim_);
    return true;
}

template class ASSumRawData<int32_t>;
template class ASSumRawData<double>;

// ---- ASKVRawData ----

template <class K, class V>
void ASKVRawData<K, V>::reset()
{
    maps_.clear();
}

template <class K, class V>
bool ASKVRawData<K, V>::accumulate(const std::vector<int>& alleleMap, const char* text, size_t len)
{
    return forMappedFields(alleleMap, text, len, [&](size_t i, const std::vector<Piece>& pieces) {
        // Done before any piece is read, so an allele with an empty field still gets a histogram
        // and format has something to print.
        ensureAlleles(alleleMap.size());
        int32_t value = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            int32_t n = 0;
            // Even pieces are keys and odd ones counts: "20,3,25,1" adds 3 under key 20 and 1
            // under key 25. value must outlive the loop step, because the count arrives one step
            // after its key.
            if (!readInt(pieces[k].first, pieces[k].second, k % 2 == 0 ? value : n))
                return false;
            if (k % 2 == 1 && !addChecked(maps_[i][value], n))
                return false;
        }
        // A key without its count.
        return pieces.size() % 2 == 0;
    });
}

template <class K, class V>
bool ASKVRawData<K, V>::format(std::string& key, std::string& value)
{
    if (maps_.empty())
        return false;
    key = this->key;
    value.clear();
    for (size_t i = 0; i < maps_.size(); ++i) {
        if (i)
            value += '|';
        bool first = true;
        for (const auto& [v, n] : maps_[i]) {
            // A pair such as "20,0" creates an entry in the map, so zero counts have to be
            // filtered out when printing.
            if (n == 0)
                continue;
            appendFormat(value, first ? "%ld,%ld" : ",%ld,%ld", (long)v, (long)n);
            first = false;
        }
    }
    return true;
}

template <class K, class V>
void ASKVRawData<K, V>::ensureAlleles(size_t n)
{
    // The list only grows. Shrinking it would drop histograms already collected for higher
    // alleles.
    if (maps_.size() < n)
        maps_.resize(n);
}

template <class K, class V>
void ASKVRawData<K, V>::add(size_t slot, K value)
{
    ensureAlleles(slot + 1);
    ++maps_[slot][value];
}

template class ASKVRawData<int32_t, int32_t>;
