// The annotator framework: an Annotator writes some INFO and FORMAT keys of
// every emitted site; an AnnotatorBuilder makes annotators of one class and
// is registered, before main, under every key of the class's key table in
// the INFO or the FORMAT half of the registry. A stage enables keys by name;
// the builder serving a name for that stage is the one with the highest
// positive score (the first registered on a tie), so a builder bound to one
// stage class (AlgoSpecificAnnotatorBuilder) wins for that stage only.
//
// Registration is single-threaded before main; lookup and create run while
// stages are set up; annotate is const and may run on many threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class Algo;
class AnnotationContext;
class VCFHeader;
class VariantContext;

// One row of an annotator class's key table; the table ends with a row whose
// ID is null.
struct AnnotationKey {
    int32_t kind;            // 1 INFO, anything else FORMAT (tables use 2)
    const char* ID;          // the key, also its registry name
    const char* Number;      // VCF Number text
    const char* Type;        // VCF Type text
    const char* Description; // with its surrounding double quotes
};

enum : int32_t { ANNOTATION_INFO = 1, ANNOTATION_FORMAT = 2 };

enum class AnnotationHalf { INFO, FORMAT };

class Annotator {
public:
    // Merges one INFO key's values over many input records (joint
    // genotyping); the concrete accumulators live beside the annotators.
    class RawData {
    public:
        explicit RawData(const char* key) : key(key) {}
        virtual ~RawData();
        // Forgets everything accumulated.
        virtual void reset() = 0;
        // Adds the key's text [text, text + len) of one input record whose
        // alleles map to the output's through alleleMap (one entry per output
        // allele, REF first; negative: absent). False when it does not parse.
        virtual bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) = 0;
        // The key and the merged text; false, both untouched, when nothing
        // was accumulated.
        virtual bool format(std::string& key, std::string& value) = 0;

        const std::string key;
    };

    Annotator(const AnnotationKey* keys, bool gvcfMode) : keys(keys), gvcfMode(gvcfMode) {}
    virtual ~Annotator();

    // Writes this site's enabled keys into record; keeps no state.
    virtual void annotate(VariantContext& record, AnnotationContext& context) const = 0;
    // For every key of the table: removes its definition from header and
    // adds it again (with the table's text) when the key is enabled.
    virtual void addHeader(VCFHeader* header);

    bool infoEnabled(const char* id) const { return infoKeys.count(id) != 0; }
    bool formatEnabled(const char* id) const { return formatKeys.count(id) != 0; }

    // Each appends one value to the key's list when the key is enabled, so
    // repeated calls build a comma-separated list: printf-formatted, "%d",
    // "%.2f".
    void setInfo(VariantContext& record, const char* key, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    void setInfo(VariantContext& record, const char* key, const int& value) const;
    void setInfo(VariantContext& record, const char* key, const double& value) const;
    // Appends value printed "%d" to the sample's list of key when enabled;
    // format is not used.
    void setFormat(VariantContext& record, const char* sample, const char* key, const char* format,
                   int value) const;

    const AnnotationKey* keys;
    const bool gvcfMode;
    std::set<std::string> infoKeys;
    std::set<std::string> formatKeys;
};

class AnnotatorBuilder {
public:
    explicit AnnotatorBuilder(const AnnotationKey* keys) : keys(keys) {}
    virtual ~AnnotatorBuilder();

    // A new annotator with no key enabled; the caller owns it.
    virtual Annotator* create(bool gvcfMode) = 0;
    // A new accumulator for key, or null; the caller owns it.
    virtual Annotator::RawData* newRawData(const char* key) { return nullptr; }
    // How well the builder serves stage (which may be null); 0: not at all.
    virtual int score(const Algo* stage) const { return 1; }

    const AnnotationKey* keys;
    // Position in registration order; -1 while not registered.
    int32_t order = -1;
};

// Inserts every key of builder's table, in table order, into the INFO or
// FORMAT half; equal IDs keep registration order. Builders stay registered
// for the life of the process.
void registerAnnotatorBuilder(AnnotatorBuilder* builder);
// One half of the registry: ID to builders in registration order.
const std::multimap<std::string, AnnotatorBuilder*>& annotatorRegistry(AnnotationHalf half);
// The builder serving id for stage in one half, or null when none scores
// above 0.
AnnotatorBuilder* findAnnotatorBuilder(AnnotationHalf half, const std::string& id, const Algo* stage);

// The generic builder of annotator class T (built from (keys, gvcfMode));
// registers itself. T::newRawData(key), when T declares it, makes T's
// accumulators.
template <class T>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
public:
    explicit TemplateAnnotatorBuilder(const AnnotationKey* keys) : AnnotatorBuilder(keys)
    {
        registerAnnotatorBuilder(this);
    }
    Annotator* create(bool gvcfMode) override { return new T(keys, gvcfMode); }
    Annotator::RawData* newRawData(const char* key) override
    {
        if constexpr (requires { T::newRawData(key); })
            return T::newRawData(key);
        else
            return nullptr;
    }
};

// A builder of T that serves only stages of class A or derived from it
// (score 10), beating the generic builder of the same keys there.
template <class T, class A>
class AlgoSpecificAnnotatorBuilder : public TemplateAnnotatorBuilder<T> {
public:
    using TemplateAnnotatorBuilder<T>::TemplateAnnotatorBuilder;
    int score(const Algo* stage) const override { return dynamic_cast<const A*>(stage) ? 10 : 0; }
};
