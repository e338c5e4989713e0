// The TN filter family of the TNfilter stage: every filter judges the ALT
// alleles of one parsed tumor/normal record and gives, per ALT allele, the
// probability of one kind of error. Builders registered by static objects
// under the FILTER id create the filters from the options the user gave.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/Contig.h"
#include "base/OptionSet.h"

class SomaticClustering;
class VCFHeader;
class VariantContext;
struct VariantGetter;

// A list of numbers read from a record or predicted for it. Up to kInline
// items live in the object itself: the lists hold one item per allele, and a
// heap block for each was a large share of the filters' work.
template <class T>
class NumberList {
public:
    using value_type = T;
    using iterator = const T*;
    using const_iterator = const T*;
    static constexpr size_t kInline = 6;

    NumberList() = default;
    // To and from std::vector, for callers that keep the numbers.
    NumberList(const std::vector<T>& values) { assign(values.begin(), values.end()); }
    NumberList(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    NumberList(size_t n, T value)
    {
        for (size_t i = 0; i < n; ++i)
            push_back(value);
    }
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return size_ <= kInline ? inline_ : heap_.data(); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    const T& operator[](size_t i) const { return data()[i]; }
    void push_back(T v)
    {
        if (size_ < kInline) {
            inline_[size_++] = v;
            return;
        }
        if (size_ == kInline)
            heap_.assign(inline_, inline_ + kInline);
        heap_.push_back(v);
        ++size_;
    }
    void clear()
    {
        size_ = 0;
        heap_.clear();
    }
    template <class It>
    void assign(It first, It last)
    {
        clear();
        for (; first != last; ++first)
            push_back(*first);
    }
    friend bool operator==(const NumberList& a, const std::vector<T>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    T inline_[kInline] = {}; // so that a copy reads no unset bytes
    std::vector<T> heap_; // every item once there are more than kInline
    size_t size_ = 0;
};

// What the stage hands every builder; the clustering model stays the stage's.
struct TNFilterContext {
    std::string tumorSample;
    std::string normalSample; // empty in tumor-only use
    SomaticClustering* clustering = nullptr;
};

class TNFilter {
public:
    // Error kinds, the values of errorType.
    enum { kArtifact = 0, kNonSomatic = 1, kWeakEvidence = 2 };

    virtual ~TNFilter();
    // An independent copy for one engine of a learning pass (owned by the
    // caller); null when the filter learns nothing and the engine skips it.
    virtual TNFilter* clone() const { return nullptr; }
    // Folds the learned state of other, a clone of this filter.
    virtual void merge(const TNFilter& other) {}
    // Learning passes only, once per record after the combination.
    virtual void learn(const VariantGetter& record, const std::vector<double>& posteriors,
                       const std::vector<std::vector<double>>& byType,
                       const std::map<TNFilter*, std::vector<double>>& probabilities)
    {
    }
    // After the first and the second learning pass, on the stage's filters.
    virtual void finishLearning() {}
    // One probability in [0, 1] per ALT allele in ALT order, or empty for no
    // opinion. refBases are the reference bases from refStart. Safe to call
    // from several threads at once.
    virtual NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>& refBases,
                                       Locus refStart) const = 0;
    // Whether predict reads refBases: when no filter does, the learning
    // passes do not read the reference and pass no bases.
    virtual bool readsReference() const { return false; }
    // The FILTER definition and the INFO definitions of the keys it writes.
    virtual void addHeader(VCFHeader& header) const {}
    // Output pass: writes the filter's INFO keys; threshold is clamped.
    virtual void annotate(VariantContext& out, const std::vector<double>& probabilities, double threshold) const {}
    virtual std::vector<std::string> alleleFilters(const std::vector<double>& probabilities, double threshold) const
    {
        return {};
    }
    virtual std::map<std::string, double> siteFilters(const std::vector<double>& probabilities,
                                                      double threshold) const
    {
        return {};
    }
    virtual int errorType() const = 0;
    virtual std::string name() const = 0;
};

class TNFilterBuilder {
public:
    TNFilterBuilder(const char* description, const OptionSpec* options)
        : description(description), options(options)
    {
    }
    virtual ~TNFilterBuilder();
    // A new filter named id from the options the user gave for it (name ->
    // value text); throws InvalidArgument for a bad value.
    virtual TNFilter* create(const std::map<std::string, std::string>& options, const TNFilterContext& context,
                             const std::string& id) = 0;
    const char* description;    // one-line help text
    const OptionSpec* options;  // null-name-terminated; every row takes a value
};

// FILTER id -> builder in byte order, filled before main; read-only after.
std::map<std::string, TNFilterBuilder*>& tnFilterRegistry();

// The builder of filter class X, which has a constructor (options, context,
// id). Registers itself; an id already present keeps its builder.
template <class X>
class TemplateTNFilterBuilder : public TNFilterBuilder {
public:
    TemplateTNFilterBuilder(const char* id, const char* description, const OptionSpec* options)
        : TNFilterBuilder(description, options)
    {
        tnFilterRegistry().emplace(id, this);
    }
    TNFilter* create(const std::map<std::string, std::string>& options, const TNFilterContext& context,
                     const std::string& id) override
    {
        return new X(options, context, id);
    }
};

// Filter options, read as their rows (kInteger or kReal, with the range)
// say: the whole text in base 10 ("3x", " 3", "0x3", "nan" are no numbers).
// Text that is not a number throws InvalidArgument "TNfilter: %s %s is not a
// number."; an integer outside its range "TNfilter: %s %d is not an int >=
// %d." and a real one "TNfilter: %s %g is out of range [%g, %g].". Returns
// the value (an integer row's as a double).
double checkTNFilterOption(const OptionSpec& row, const std::string& text);
// The value of the registered filter option name, fallback when absent;
// throws as checkTNFilterOption.
int32_t tnFilterIntOption(const std::map<std::string, std::string>& options, const char* name, int32_t fallback);
double tnFilterDoubleOption(const std::map<std::string, std::string>& options, const char* name, double fallback);

// Verdict rules, strict comparisons. A: per allele, id when p > t, else
// "SITE". B: {id: 1} when every p > t (non-empty). C: {id: p[0]} when p[0] > t.
std::vector<std::string> alleleVerdicts(const std::string& id, const std::vector<double>& p, double t);
std::map<std::string, double> allAllelesVerdict(const std::string& id, const std::vector<double>& p, double t);
std::map<std::string, double> firstAlleleVerdict(const std::string& id, const std::vector<double>& p, double t);

// A filter that decides per allele (rules A and B).
class PerAlleleTNFilter : public TNFilter {
public:
    explicit PerAlleleTNFilter(const std::string& id) : id_(id) {}
    std::vector<std::string> alleleFilters(const std::vector<double>& p, double t) const override
    {
        return alleleVerdicts(id_, p, t);
    }
    std::map<std::string, double> siteFilters(const std::vector<double>& p, double t) const override
    {
        return allAllelesVerdict(id_, p, t);
    }
    std::string name() const override { return id_; }

protected:
    std::string id_;
};

// A filter that decides for the site (rule C).
class SiteTNFilter : public TNFilter {
public:
    explicit SiteTNFilter(const std::string& id) : id_(id) {}
    std::map<std::string, double> siteFilters(const std::vector<double>& p, double t) const override
    {
        return firstAlleleVerdict(id_, p, t);
    }
    std::string name() const override { return id_; }

protected:
    std::string id_;
};

// Adds FILTER id with the quoted description.
void addFilterLine(VCFHeader& header, const std::string& id, const char* quotedDescription);

// The INFO and FORMAT keys the filters read, each set in byte order. The
// stage finds their entries in a record once (indexRecord) instead of a map
// search per filter and call; the record access takes a key or its name.
enum class InfoKey {
    AS_SB_TABLE, AS_UNIQ_ALT_READ_COUNT, ECNT, MBQ, MFRL, MMQ, MPOS, NALOD, NCount, NLOD, PON, POPAF, RPA, RU, TLOD,
    kCount
};
enum class FormatKey { AD, AF, F1R2, F2R1, PGT, PID, kCount };

// Where one record holds the entries of those keys: null when absent.
struct VariantIndex {
    using List = const std::vector<std::string>*;
    List info[(size_t)InfoKey::kCount] = {};
    const std::string* tumorName = nullptr;
    const std::string* normalName = nullptr;
    List tumor[(size_t)FormatKey::kCount] = {};
    List normal[(size_t)FormatKey::kCount] = {};
};

// Fills index from record's parse and sets record's index to it: FORMAT of
// the samples tumor and normal (which must outlive the index).
void indexRecord(VariantGetter& record, VariantIndex& index, const std::string& tumor, const std::string& normal);

// The entry of a key as the record holds it (null when absent): by the
// record's index when it has one, else by the key's name.
const std::vector<std::string>* infoEntry(const VariantGetter& record, InfoKey key);
const std::vector<std::string>* formatEntry(const VariantGetter& record, const std::string& sample, FormatKey key);

// Record access. A list is missing when the key or sample is absent or the
// list is empty: fallback is returned. "." and empty items read as missing
// (NaN, or kMissingInt). Other text that is not a whole number throws
// InvalidArgument naming the key, the text and contig:position (1-based).
constexpr int32_t kMissingInt = INT32_MIN;
NumberList<double> infoDoubles(const VariantGetter& record, const std::string& key,
                               const std::vector<double>& fallback = {});
NumberList<int32_t> infoInts(const VariantGetter& record, const std::string& key,
                             const std::vector<int32_t>& fallback = {});
NumberList<double> formatDoubles(const VariantGetter& record, const std::string& sample, const std::string& key,
                                 const std::vector<double>& fallback = {});
NumberList<int32_t> formatInts(const VariantGetter& record, const std::string& sample, const std::string& key,
                               const std::vector<int32_t>& fallback = {});
NumberList<double> infoDoubles(const VariantGetter& record, InfoKey key, const std::vector<double>& fallback = {});
NumberList<int32_t> infoInts(const VariantGetter& record, InfoKey key, const std::vector<int32_t>& fallback = {});
NumberList<double> formatDoubles(const VariantGetter& record, const std::string& sample, FormatKey key,
                                 const std::vector<double>& fallback = {});
NumberList<int32_t> formatInts(const VariantGetter& record, const std::string& sample, FormatKey key,
                               const std::vector<int32_t>& fallback = {});

// The record's ALT count, and whether a list of length n fits Number "R"
// (ALT count + 1) or "A" (ALT count): a list that does not gives its filter
// no opinion.
size_t altCount(const VariantGetter& record);
bool fitsNumberR(const VariantGetter& record, size_t n);
bool fitsNumberA(const VariantGetter& record, size_t n);
// Whether ALT allele i is a symbolic allele code.
bool isSymbolicAlt(const VariantGetter& record, size_t i);

// Whether every item of a list is present ("." reads as NaN or kMissingInt)
// and, for counts, not negative: a list that breaks this gives no opinion.
bool allPresent(std::span<const double> values);
bool allCounts(std::span<const int32_t> values);
// The sum of counts as the filters take a depth: summed as doubles and
// truncated to 32 bits.
int32_t depthOf(std::span<const int32_t> counts);
// The phred annotations of the filters: -10 log10 p rounded half away from
// zero, at least 1, 93 when above 93 (also for p = 0).
int phredAnnotation(double p);

// INFO AS_SB_TABLE as one text (several values joined again with ","); ""
// when absent or ".".
std::string sbTableText(const VariantGetter& record);
// Per-allele groups of strand counts, REF's first: "[" and "]" dropped,
// numbers cut at "," and groups at "|"; an empty group is dropped, and the
// text after the last separator counts only when there is some. A number
// that is not a whole int throws InvalidArgument.
std::vector<std::vector<int32_t>> parse_sb_table(const std::string& text);
// The groups of the record when they fit it: one per allele (REF + ALTs),
// each of at least two counts, none negative; otherwise empty.
std::vector<std::vector<int32_t>> strandCounts(const VariantGetter& record);

// The clustering model of a filter: the builder's instance borrows the
// stage's; a copy (a clone's) owns a deep copy of it.
class ClusteringRef {
public:
    explicit ClusteringRef(SomaticClustering* borrowed) : model_(borrowed) {}
    ClusteringRef(const ClusteringRef& other);
    ClusteringRef& operator=(const ClusteringRef&) = delete;
    ~ClusteringRef();
    SomaticClustering* get() const { return model_; }
    bool owned() const { return owns_; }
    // Assigns every log prior of other's model (a clone's) into this model.
    void copyPriorsFrom(const ClusteringRef& other);

private:
    SomaticClustering* model_;
    bool owns_ = false;
};
