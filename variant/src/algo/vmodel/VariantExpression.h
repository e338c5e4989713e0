// Feature expressions of variant models: small arithmetic texts over a VCF
// record's QUAL, INFO and per-sample FORMAT fields (QUAL, AF<0>,
// AD<0>[1] / (DP<0> + 1)), compiled against a header into one program for a
// stack machine and evaluated per record, from the raw text of a cached
// record or from a parsed VariantContext.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/vcf/VCFCache.h"

class VCFHeader;
class VariantContext;

class VariantExpression {
public:
    // A compiled expression list. Read-only once built: any number of threads
    // evaluate it at once.
    class Evaluator {
    public:
        // Clear values, then append one value per expression in list order.
        // Missing fields give NaN, unreadable numbers 0, a zero divisor 0.5.
        // Always true.
        virtual bool evaluate(const VCFCache::Event& event, std::vector<double>& values) const = 0;
        virtual bool evaluate(const VariantContext& record, std::vector<double>& values) const = 0;
        virtual ~Evaluator();
    };

    // Parses and compiles every text, then checks every field against header
    // (which must outlive this object). Throws RuntimeError with the failing
    // text, or lets the parser's expectation_failure through.
    VariantExpression(const VCFHeader& header, const std::vector<std::string>& expressions);
    virtual ~VariantExpression();
    VariantExpression(const VariantExpression&) = delete;
    VariantExpression& operator=(const VariantExpression&) = delete;

    Evaluator* evaluator;
};

// The only evaluator: every expression in one code array over one constant
// pool and one set of slots, so a field used by several features is read once.
class BoostSpiritEvaluator : public VariantExpression::Evaluator {
public:
    enum Op : int32_t { NEG, ADD, SUB, MUL, DIV, PERCENT, CONST, LOAD, RET };

    // A field reference; equal only when all three members are.
    struct Variable {
        std::string name;
        std::optional<uint32_t> sample;
        std::optional<uint32_t> subscript;
        bool operator<(const Variable& o) const;
    };
    struct Binding {
        std::optional<uint32_t> sample;
        std::optional<uint32_t> subscript;
        int32_t slot;
    };

    BoostSpiritEvaluator(const VCFHeader& header, const std::vector<std::string>& expressions);
    bool evaluate(const VCFCache::Event& event, std::vector<double>& values) const override;
    bool evaluate(const VariantContext& record, std::vector<double>& values) const override;

    const VCFHeader& header;
    std::vector<int32_t> code;
    std::vector<double> constants;
    std::map<Variable, int32_t> variables;
    std::vector<int32_t> starts;
    std::multimap<std::string, Binding, std::less<>> names;
    // Slots of QUAL without sample index (a subscript on it changes nothing).
    std::vector<int32_t> qual;
    // The deepest stack any expression needs.
    int32_t maxDepth = 0;

private:
    void compileText(const std::string& text);
    void checkHeader();
    void run(std::vector<double>& slots, std::vector<double>& values) const;
};
