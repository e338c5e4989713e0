// The raw-data accumulators: each merges the values of one INFO key over the
// input records of one output record (joint genotyping) and gives the merged
// text. Depths are summed, root-mean-square mapping quality is rebuilt from
// its raw sums, other numbers are merged as a median, allele-specific values
// allele by allele.
//
// Allele-specific texts hold one field per allele of their record, fields
// cut at "|" and pieces at ","; a text ending with a separator ends with an
// empty piece, which reads as 0; an empty text has no field. Integers are
// read in automatic base ("0x" hexadecimal, a leading "0" octal), doubles as
// decimal or scientific text; a number must fill its piece. The bytes after
// a text's length are never read.
//
// An accumulator belongs to one merging thread: reset, accumulate once per
// input record carrying the key, format (which does not clear it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"

// A sum of numbers, printed as an integer while every text was made of
// digits only, else "%.3f".
class SumRawData : public Annotator::RawData {
public:
    explicit SumRawData(const char* key) : RawData(key) {}
    void reset() override;
    // False unless the whole text is one number; an empty text adds nothing.
    bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
    bool format(std::string& key, std::string& value) override;

private:
    int32_t state_ = -1; // -1 nothing yet, 1 only digits so far, 0 other text seen
    double total_ = 0;
};

// sqrt(sum of A / sum of B) of texts "A,B" (integers), "%.2f"; nothing when
// the Bs sum to 0. A failed B leaves its A added.
template <class T>
class RMSRawData : public Annotator::RawData {
public:
    explicit RMSRawData(const char* key) : RawData(key) {}
    void reset() override;
    bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
    bool format(std::string& key, std::string& value) override;

private:
    T total_ = 0;
    T count_ = 0;
};

// The upper median of the numbers (as SumRawData reads them), printed as an
// integer unless some text was not made of digits only ("%.3f" then).
class MedianRawData : public Annotator::RawData {
public:
    explicit MedianRawData(const char* key) : RawData(key) {}
    void reset() override;
    bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
    bool format(std::string& key, std::string& value) override;

private:
    int32_t state_ = -1;
    std::vector<double> values_;
};

// dim numbers per output allele, summed allele by allele through alleleMap.
// accumulate fails on a field that is not dim numbers, a map entry beyond
// the text's fields, a map whose size differs from the first one since the
// reset, and (int form) a sum beyond 32 bits; what the call added before
// the failing piece stays.
template <class T>
class ASSumRawData : public Annotator::RawData {
public:
    ASSumRawData(const char* key, int32_t dim) : RawData(key), dim_(dim < 1 ? 1 : dim) {}
    void reset() override;
    bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
    // The values as formatAlleleValues writes them.
    bool format(std::string& key, std::string& value) override;

    // dim values per allele (output allele i at [i * dim, (i + 1) * dim));
    // empty until an allele was accepted.
    const std::vector<T>& values() const { return values_; }

private:
    const size_t dim_;
    std::vector<T> values_;
};

// Per output allele a histogram value -> count from fields of "key,count"
// pairs. accumulate fails on a piece that is not an integer, a key without
// its count, a map entry beyond the text's fields and a count beyond 32 bits;
// the pairs before the failing piece stay.
template <class K, class V>
class ASKVRawData : public Annotator::RawData {
public:
    explicit ASKVRawData(const char* key) : RawData(key) {}
    void reset() override;
    bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) override;
    // Per allele its entries with a count other than 0 in ascending key order,
    // "key,count" joined by ","; alleles joined by "|" (an allele without
    // entries leaves its section empty). False when no allele was seen.
    bool format(std::string& key, std::string& value) override;

    // Histograms for at least n alleles (empty ones added).
    void ensureAlleles(size_t n);
    // Counts value once more for output allele slot (the list grows).
    void add(size_t slot, K value);
    // One histogram per allele slot seen so far.
    const std::vector<std::map<K, V>>& maps() const { return maps_; }

private:
    std::vector<std::map<K, V>> maps_;
};

// The values dim per allele: "," inside an allele, "|" between alleles;
// integers "%ld", doubles "%.3f".
std::string formatAlleleValues(const std::vector<int32_t>& values, size_t dim);
std::string formatAlleleValues(const std::vector<double>& values, size_t dim);

// A new, empty MedianRawData for key; the caller owns it.
Annotator::RawData* newMedianRawData(const char* key);
