/*
 * Compiles arithmetic expressions over VCF fields into code for a small stack machine and
 * evaluates them for each record. A text is checked for nesting depth, parsed into a tree and
 * turned into code, constants and variable slots that all expressions share; the variables are
 * then checked once against the header. For a record, evaluate() fills the slots from raw columns
 * or from a parsed record, and run() executes the code to give one value per expression. A slot
 * whose field is absent stays NaN.
 */
#include "algo/vmodel/VariantExpression.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <tuple>

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/optional.hpp>
#include <boost/spirit/include/qi.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/recursive_variant.hpp>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

namespace ast {
// Unary and binary signs have separate tokens, so the compiler can reject one that turns up in the
// other's place.
enum optoken { plus, minus, times, slash, percent, unary_plus, unary_minus };

// The first alternative of operand and so its default value; the compiler refuses a tree that
// still contains one.
struct nil {};
struct unary;
struct expression;

// Written as name<sample>[subscript], with both suffixes optional: AD<0>[1] is the second AD value
// of the first sample. Without a sample the name means an INFO field or QUAL.
struct variable {
    std::string name;
    boost::optional<uint32_t> sample;
    boost::optional<uint32_t> subscript;
};

// The recursive wrappers are needed because unary and expression contain operands themselves and
// are still incomplete types here.
typedef boost::variant<nil, double, variable, boost::recursive_wrapper<unary>, boost::recursive_wrapper<expression>>
    operand;

struct unary {
    optoken operator_;
    operand operand_;
};

struct operation {
    optoken operator_;
    operand operand_;
};

// Operations apply from left to right, so a - b - c is kept as a followed by "- b" and "- c",
// meaning (a - b) - c.
struct expression {
    operand first;
    std::list<operation> rest;
};
} // namespace ast

// Spirit fills the members in the order listed here, which has to match the order of the parts in
// the grammar rules.
BOOST_FUSION_ADAPT_STRUCT(ast::variable, name, sample, subscript)
BOOST_FUSION_ADAPT_STRUCT(ast::unary, operator_, operand_)
BOOST_FUSION_ADAPT_STRUCT(ast::operation, operator_, operand_)
BOOST_FUSION_ADAPT_STRUCT(ast::expression, first, rest)

namespace {

using VcfLine::columnOrEmpty;

namespace qi = boost::spirit::qi;
namespace ascii = boost::spirit::ascii;

// Parentheses and unary signs make the parser recurse; texts come from model
// files, so the depth is bounded before parsing.
constexpr int kMaxNesting = 256;
// Bounds the stack that run() allocates; an expression that needs more is refused when it is
// compiled.
constexpr int32_t kMaxStack = 4096;

template <typename Iterator>
struct Grammar : qi::grammar<Iterator, ast::expression(), ascii::space_type> {
    Grammar() : Grammar::base_type(expr)
    {
        additive.add("+", ast::plus)("-", ast::minus);
        multiplicative.add("*", ast::times)("/", ast::slash)("%", ast::percent);
        unaryOp.add("+", ast::unary_plus)("-", ast::unary_minus);

        // Precedence comes from the layering of the rules: in 2 + 3 * 4 the right side of the plus
        // is a whole product, 3 * 4.
        expr = product >> *(additive > product);
        product = factor >> *(multiplicative > factor);
        // primary is tried first and double_ accepts a sign of its own, so -3 becomes a constant,
        // while -x falls through to unaryFactor.
        factor = primary | unaryFactor;
        unaryFactor = unaryOp > factor;
        primary = qi::double_ | variable | ('(' > expr > ')');
        // A sample in angle brackets has to come before a subscript in square brackets; both are
        // unsigned.
        variable = name >> -('<' > qi::uint_ > '>') >> -('[' > qi::uint_ > ']');
        name = (ascii::alpha | ascii::char_('_')) >> *(ascii::alnum | ascii::char_('_'));
    }

    qi::symbols<char, ast::optoken> additive, multiplicative, unaryOp;
    qi::rule<Iterator, ast::expression(), ascii::space_type> expr, product;
    qi::rule<Iterator, ast::operand(), ascii::space_type> factor, primary;
    qi::rule<Iterator, ast::unary(), ascii::space_type> unaryFactor;
    qi::rule<Iterator, ast::variable(), ascii::space_type> variable;
    // Declared without a skipper, so a blank ends a name instead of being skipped inside it.
    qi::rule<Iterator, std::string()> name;
};

// How deeply parentheses and unary signs nest in text. A sign counts as unary
// where an operand is expected; it stays open until its factor ends, so the
// signs in front of a "(" stay counted inside it.
int nestingDepth(const std::string& text)
{
    // Holds, for each open parenthesis, the number of signs in front of it, so that the matching
    // ")" can take them off again. For -(-(x)) the first "(" raises inParens to 2 and the second
    // to 4, and the result is 4.
    std::vector<int> openSigns;
    int inParens = 0, pending = 0, deepest = 0;
    bool expectOperand = true;
    for (char c : text) {
        // The same blanks that the grammar's skipper drops, so they don't affect whether a sign
        // counts as unary.
        if (c == ' ' || (c >= '\t' && c <= '\r'))
            continue;
        if ((c == '+' || c == '-') && expectOperand) {
            ++pending;
        } else if (c == '(') {
            openSigns.push_back(pending);
            inParens += pending + 1;
            pending = 0;
            expectOperand = true;
        } else if (c == ')') {
            // An unmatched ")" is ignored here and left to the parser.
            if (!openSigns.empty()) {
                inParens -= openSigns.back() + 1;
                openSigns.pop_back();
            }
            // A closed parenthesis is a complete operand, so a sign after it is binary.
            expectOperand = false;
        } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%') {
            expectOperand = true;
        } else {
            // A character of a name or number: the signs in front of it have reached their
            // operand, so they are counted once and then dropped.
            deepest = std::max(deepest, inParens + pending);
            pending = 0;
            expectOperand = false;
        }
        deepest = std::max(deepest, inParens + pending);
    }
    return deepest;
}

[[noreturn]] void failParse(const std::string& text)
{
    throw RuntimeError("Failed to parse expression " + text);
}

// Thrown inside the compiler and caught in compileText, which undoes the partial code and names
// the text in its own error.
struct CompileFailed {};

// Appends the code of one tree; tracks the stack depth the code needs.
class Compiler {
public:
    // Visits operands before their operator, and the code for each subtree leaves exactly one
    // value on the stack. For 2 * x + 1 it appends CONST 0, LOAD 0, MUL, CONST 1, ADD when nothing
    // was compiled before, and deepest becomes 2.
    Compiler(BoostSpiritEvaluator& e) : e_(e) {}

    void operator()(const ast::nil&) { throw CompileFailed(); }
    void operator()(double value)
    {
        // CONST takes two code words, the second being the index the constant is about to get.
        e_.code.push_back(BoostSpiritEvaluator::CONST);
        e_.code.push_back((int32_t)e_.constants.size());
        e_.constants.push_back(value);
        push();
    }
    void operator()(const ast::variable& v)
    {
        BoostSpiritEvaluator::Variable key{v.name, std::nullopt, std::nullopt};
        if (v.sample)
            key.sample = *v.sample;
        if (v.subscript)
            key.subscript = *v.subscript;
        // A variable seen before keeps its slot, also across expressions; a new one gets the next
        // free number, as the map's size is taken before the insertion.
        auto it = e_.variables.emplace(key, (int32_t)e_.variables.size()).first;
        e_.code.push_back(BoostSpiritEvaluator::LOAD);
        e_.code.push_back(it->second);
        push();
    }
    void operator()(const ast::unary& u)
    {
        boost::apply_visitor(*this, u.operand_);
        // NEG replaces the top value, so the depth does not change. A unary plus needs no code.
        if (u.operator_ == ast::unary_minus)
            e_.code.push_back(BoostSpiritEvaluator::NEG);
        else if (u.operator_ != ast::unary_plus)
            throw CompileFailed();
    }
    void operator()(const ast::expression& x)
    {
        boost::apply_visitor(*this, x.first);
        for (const ast::operation& op : x.rest) {
            boost::apply_visitor(*this, op.operand_);
            switch (op.operator_) {
            case ast::plus: e_.code.push_back(BoostSpiritEvaluator::ADD); break;
            case ast::minus: e_.code.push_back(BoostSpiritEvaluator::SUB); break;
            case ast::times: e_.code.push_back(BoostSpiritEvaluator::MUL); break;
            case ast::slash: e_.code.push_back(BoostSpiritEvaluator::DIV); break;
            case ast::percent: e_.code.push_back(BoostSpiritEvaluator::PERCENT); break;
            default: throw CompileFailed();
            }
            // A binary operator takes two values and leaves one.
            --depth_;
        }
    }

    int32_t deepest = 0;

private:
    void push()
    {
        ++depth_;
        deepest = std::max(deepest, depth_);
    }

    BoostSpiritEvaluator& e_;
    int32_t depth_ = 0;
};

// strtod of one value text, which is not NUL-terminated: the longest numeric
// prefix after leading blanks, 0 without one. Copied so that strtod cannot
// run on into the next field or column.
double readNumber(const char* p, size_t n)
{
    char small[64];
    std::string large;
    const char* s = small;
    // The strict comparison leaves room for the terminator: 63 characters fit in the local buffer,
    // while 64 go to the string.
    if (n < sizeof small) {
        std::memcpy(small, p, n);
        small[n] = 0;
    } else {
        large.assign(p, n);
        s = large.c_str();
    }
    return std::strtod(s, nullptr);
}

// The sum of the comma-separated values of [p, p + n), or the k-th one; NaN
// when there are not more than k values. Several texts of one field continue
// one list (index carries the count across calls).
struct FieldValue {
    std::optional<uint32_t> subscript;
    double value;
    uint32_t index = 0;

    // For the text "3,5,7" the sum is 15, subscript 1 gives 5, and subscript 3 leaves the initial
    // NaN.
    explicit FieldValue(const std::optional<uint32_t>& k) : subscript(k), value(k ? NAN : 0.0) {}
    void add(const char* p, size_t n)
    {
        const char* end = p + n;
        for (;;) {
            const char* comma = (const char*)std::memchr(p, ',', (size_t)(end - p));
            const char* stop = comma ? comma : end;
            if (!subscript)
                value += readNumber(p, (size_t)(stop - p));
            else if (index == *subscript)
                value = readNumber(p, (size_t)(stop - p));
            // Also counted after the last value, so that the next text continues the numbering. An
            // empty text counts as one value.
            ++index;
            if (!comma)
                return;
            p = comma + 1;
        }
    }
};

// Gives every variable of this field name the value of [p, p + n).
template <typename Range>
void bindField(const Range& range, const std::optional<uint32_t>& sample, const char* p, size_t n,
               std::vector<double>& slots)
{
    for (auto it = range.first; it != range.second; ++it) {
        const BoostSpiritEvaluator::Binding& b = it->second;
        // An empty sample equals only another empty one, which keeps an INFO field apart from a
        // FORMAT field of the same name.
        if (b.sample != sample)
            continue;
        // Starts afresh for every text, so if a key occurs twice, the later one replaces the
        // earlier value.
        FieldValue v(b.subscript);
        v.add(p, n);
        slots[(size_t)b.slot] = v.value;
    }
}

} // namespace

VariantExpression::Evaluator::~Evaluator() = default;

// The evaluator is created here and deleted in the destructor.
VariantExpression::VariantExpression(const VCFHeader& header, const std::vector<std::string>& expressions)
    : evaluator(new BoostSpiritEvaluator(header, expressions))
{
}

VariantExpression::~VariantExpression()
{
    delete evaluator;
}

bool BoostSpiritEvaluator::Variable::operator<(const Variable& o) const
{
    // An absent sample or subscript sorts before a present one, so DP, DP<0> and DP[0] are three
    // different variables with separate slots.
    return std::tie(name, sample, subscript) < std::tie(o.name, o.sample, o.subscript);
}

BoostSpiritEvaluator::BoostSpiritEvaluator(const VCFHeader& h, const std::vector<std::string>& expressions)
    : header(h)
{
    // All texts are compiled before the header check, which goes through the finished variable map
    // and fills qual and names from it.
    for (const std::string& text : expressions)
        compileText(text);
    checkHeader();
}

void BoostSpiritEvaluator::compileText(const std::string& text)
{
    if (nestingDepth(text) > kMaxNesting)
        failParse(text);
    ast::expression tree;
    {
        Grammar<std::string::const_iterator> grammar;
        auto first = text.begin();
        const auto last = text.end();
        bool ok = qi::phrase_parse(first, last, grammar, ascii::space, tree);
        // phrase_parse may stop early and still succeed, so leftover text has to be tested for
        // separately.
        if (!ok || first != last)
            failParse(text);
    }
    // Code and constants only grow at the end and can be cut back to these sizes. New variables
    // may land anywhere in the map's order, so the map is copied whole.
    const size_t start = code.size(), nconst = constants.size();
    const std::map<Variable, int32_t> before = variables;
    Compiler compiler(*this);
    try {
        compiler(tree);
    } catch (const CompileFailed&) {
        code.resize(start);
        constants.resize(nconst);
        variables = before;
        throw RuntimeError("Failed to compile expression " + text);
    }
    if (compiler.deepest > kMaxStack) {
        code.resize(start);
        constants.resize(nconst);
        variables = before;
        failParse(text);
    }
    maxDepth = std::max(maxDepth, compiler.deepest);
    // RET marks where run() stops, and starts keeps the order of the texts, so that values[i]
    // belongs to expressions[i].
    code.push_back(RET);
    starts.push_back((int32_t)start);
}

void BoostSpiritEvaluator::checkHeader()
{
    for (const auto& [v, slot] : variables) {
        const char *number = nullptr, *type = nullptr, *description = nullptr;
        if (v.sample) {
            if (!header.getFormatDef(v.name.c_str(), number, type, description))
                throw RuntimeError("Unknown genotype field " + v.name);
            if (*v.sample >= header.samples.size())
                throw RuntimeError("Invalid sample index " + std::to_string(*v.sample));
        } else {
            // Without a sample, QUAL means the record's own column. It has no INFO definition, so
            // it is set aside before the lookup.
            if (v.name == "QUAL") {
                qual.push_back(slot);
                continue;
            }
            if (!header.getInfoDef(v.name.c_str(), number, type, description))
                throw RuntimeError("Unknown info field " + v.name);
        }
        // Flags, strings and fields without a type are refused, since their text would not yield a
        // meaningful number.
        if (!type || (std::strcmp(type, "Integer") != 0 && std::strcmp(type, "Float") != 0))
            throw RuntimeError("Non-numeric field " + v.name);
        // A field with Number 4 accepts subscripts 0 to 3 and refuses 4, while one with Number 1
        // accepts none, not even 0. Numbers such as A, R or "." don't start with a digit and set
        // no bound here.
        if (v.subscript && number) {
            if (std::strcmp(number, "1") == 0)
                throw RuntimeError("Subscript for scalar field " + v.name);
            // The count is the Number's leading digits; one past 32 bits bounds no subscript.
            const char* digits = number;
            int32_t count = 0;
            if (*number >= '0' && *number <= '9' && readBoundedInt(digits, number + std::strlen(number), count) &&
                (int64_t)*v.subscript >= count)
                throw RuntimeError("Subscript out of bound for array field " + v.name);
        }
        // One field name may have several bindings, for instance AD<0>[0] and AD<0>[1], each with
        // its own slot.
        names.emplace(v.name, Binding{v.sample, v.subscript, slot});
    }
}

void BoostSpiritEvaluator::run(std::vector<double>& slots, std::vector<double>& values) const
{
    // Sized once for the deepest expression and reused by the others. The extra element keeps
    // stack[0] valid at depth 0.
    std::vector<double> stack((size_t)maxDepth + 1, 0.0);
    values.clear();
    const size_t n = code.size();
    for (int32_t start : starts) {
        size_t top = 0; // stack[top - 1] is the top value
        for (size_t pc = (size_t)start; pc < n; ++pc) {
            const int32_t op = code[pc];
            if (op == RET)
                break;
            // For binary operators the right operand is on top: 7 - 2 has 7 below 2, and after
            // --top the result 5 replaces the 7.
            switch (op) {
            case NEG: stack[top - 1] = -stack[top - 1]; break;
            case ADD: --top; stack[top - 1] += stack[top]; break;
            case SUB: --top; stack[top - 1] -= stack[top]; break;
            case MUL: --top; stack[top - 1] *= stack[top]; break;
            case DIV:
                --top;
                // Division by zero gives 0.5 instead of an infinity or NaN. The divisor is tested
                // first, so a NaN dividend over zero gives 0.5 too, whereas a NaN divisor gives
                // NaN.
                stack[top - 1] = stack[top] == 0 ? 0.5 : stack[top - 1] / stack[top];
                break;
            // fmod takes the sign of the dividend, so -7 % 3 is -1; a zero divisor gives NaN.
            case PERCENT: --top; stack[top - 1] = std::fmod(stack[top - 1], stack[top]); break;
            // The increment of pc consumes the operand word, so the loop doesn't mistake it for an
            // instruction.
            case CONST: stack[top++] = constants[(size_t)code[++pc]]; break;
            case LOAD: stack[top++] = slots[(size_t)code[++pc]]; break;
            default: break;
            }
        }
        values.push_back(top ? stack[top - 1] : stack[0]);
    }
}

bool BoostSpiritEvaluator::evaluate(const VCFCache::Event& ev, std::vector<double>& values) const
{
    // NaN stands for a field the record doesn't have and carries through the arithmetic, apart
    // from the division by zero in run().
    std::vector<double> slots(variables.size(), NAN);
    if (!qual.empty()) {
        // The event's columns count from ID as 0, so QUAL is 3, INFO 5 and FORMAT 6. At least 8
        // columns are therefore needed for one sample.
        const double q = std::strtod(columnOrEmpty(ev, 3), nullptr);
        for (int32_t s : qual)
            slots[(size_t)s] = q;
    }
    // INFO: entries "key=value" with a value; flags and unnamed keys skipped.
    if (ev.count > 5)
        VcfLine::forEachPiece(ev.column(5), ';', [&](const char* p, size_t n) {
            const char* eq = (const char*)std::memchr(p, '=', n);
            if (eq && eq + 1 < p + n)
                bindField(names.equal_range(std::string_view(p, (size_t)(eq - p))), std::nullopt, eq + 1,
                          (size_t)(p + n - eq - 1), slots);
        });
    // FORMAT keys resolved once, then the sample columns by position.
    if (ev.count >= 8) {
        using Range = decltype(names.equal_range(std::string_view()));
        // Every FORMAT key gets an entry, even if no expression uses it, so that index j lines up
        // with the j-th value of a sample column.
        std::vector<Range> keys;
        VcfLine::forEachPiece(ev.column(6), ':', [&](const char* p, size_t n) {
            keys.push_back(names.equal_range(std::string_view(p, n)));
        });
        VcfLine::forEachSampleField(ev, keys.size(), header.samples.size(),
                                   [&](size_t sample, size_t j, const char* p, size_t n) {
                                       if (keys[j].first != keys[j].second)
                                           bindField(keys[j], (uint32_t)sample, p, n, slots);
                                   });
    }
    run(slots, values);
    return true;
}

bool BoostSpiritEvaluator::evaluate(const VariantContext& record, std::vector<double>& values) const
{
    std::vector<double> slots(variables.size(), NAN);
    for (int32_t s : qual)
        slots[(size_t)s] = record.QUAL;
    // Goes through the bindings and looks each one up in the record, so fields that no expression
    // uses cost nothing.
    for (const auto& [name, b] : names) {
        const std::vector<std::string>* list = nullptr;
        if (b.sample) {
            if (*b.sample >= header.samples.size())
                continue;
            auto sampleIt = record.FORMAT.find(header.samples[*b.sample]);
            if (sampleIt == record.FORMAT.end())
                continue;
            auto keyIt = sampleIt->second.find(name);
            if (keyIt != sampleIt->second.end())
                list = &keyIt->second;
        } else {
            auto keyIt = record.INFO.find(name);
            if (keyIt != record.INFO.end())
                list = &keyIt->second;
        }
        // An empty list has to be skipped, as a variable without a subscript would otherwise get
        // the sum 0 instead of staying NaN.
        if (!list || list->empty())
            continue;
        // One FieldValue spans all strings of the list, so {"3", "5"} gives the same result as the
        // single text "3,5": a sum of 8, or 5 for subscript 1.
        FieldValue v(b.subscript);
        for (const std::string& text : *list)
            v.add(text.data(), text.size());
        slots[(size_t)b.slot] = v.value;
    }
    run(slots, values);
    return true;
}
