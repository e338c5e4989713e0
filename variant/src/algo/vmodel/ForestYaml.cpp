/*
 * Reads and writes the part of YAML that OpenCV uses for stored data, with a tree of YamlNode
 * values in between. parseYaml runs a recursive-descent parser whose single cursor moves through
 * the text; block nesting follows columns, while braces and brackets are read without regard to
 * line ends. Text it cannot take ends in a RuntimeError with the line number. writeYaml walks the
 * tree the other way, one entry per line or in flow form, choosing number forms and quotes so that
 * values read back with their kind. yamlMatrix and readYamlMatrix translate between number lists
 * and tagged matrix maps.
 */
#include "algo/vmodel/ForestYaml.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionValue.h"

YamlNode YamlNode::map(const std::string& tag, bool flow)
{
    YamlNode n;
    n.kind = MAP;
    n.tag = tag;
    n.flow = flow;
    return n;
}

YamlNode YamlNode::seq(bool flow)
{
    YamlNode n;
    n.kind = SEQ;
    n.flow = flow;
    return n;
}

YamlNode YamlNode::integer(int64_t v)
{
    YamlNode n;
    n.kind = INT;
    n.i = v;
    return n;
}

YamlNode YamlNode::real(double v, bool single)
{
    YamlNode n;
    n.kind = REAL;
    n.r = v;
    // Affects writing only: appendReal then prints the digits of a float and not those of a
    // double.
    n.single = single;
    return n;
}

YamlNode YamlNode::string(const std::string& v)
{
    YamlNode n;
    n.kind = STRING;
    n.s = v;
    return n;
}

YamlNode& YamlNode::add(const std::string& key, YamlNode value)
{
    items.push_back(YamlEntry{key, std::move(value)});
    // The reference points into items, so finish with it before adding to this node again, as
    // growth may move the entries. Sequence items use an empty key.
    return items.back().second;
}

const YamlNode* YamlNode::find(const std::string& key) const
{
    if (kind != MAP)
        return nullptr;
    // Duplicate keys are not refused by add; the first one added is the one found.
    for (const auto& [k, v] : items)
        if (k == key)
            return &v;
    return nullptr;
}

namespace {

// Deeper nesting than any forest needs; keeps recursion bounded.
constexpr int kMaxDepth = 64;

class Parser {
public:
    // Only a view is kept, so the text must outlive the parser.
    explicit Parser(std::string_view text) : t_(text) {}

    YamlNode document()
    {
        skipDirectives();
        int col;
        if (!nextContent(col))
            return YamlNode::map();
        if (col != 0)
            fail("the document must start at column 0");
        // The top level has to be a map. For "- 1" blockMap stops at once with an empty map, and
        // the check below reports the item left over.
        YamlNode top = blockMap(0, 1);
        if (nextContent(col))
            fail("unexpected text after the document");
        return top;
    }

private:
    [[noreturn]] void fail(const char* why) const
    {
        // Lines are counted only on failure, from the start up to the cursor, so parsing carries
        // no line counter.
        size_t line = 1;
        for (size_t k = 0; k < p_ && k < t_.size(); ++k)
            line += t_[k] == '\n';
        throw RuntimeError(formatText("YAML line %zu: %s", line, why));
    }

    bool atEnd() const { return p_ >= t_.size(); }
    char peek() const { return atEnd() ? '\0' : t_[p_]; }

    void skipDirectives()
    {
        // "%YAML:1.0" / "%YAML 1.0" and a document marker "---".
        for (;;) {
            while (!atEnd() && (peek() == '\n' || peek() == '\r'))
                ++p_;
            const std::string_view rest = t_.substr(p_);
            if (rest.starts_with("%") || rest.starts_with("---")) {
                while (!atEnd() && peek() != '\n')
                    ++p_;
                continue;
            }
            return;
        }
    }

    void skipSpaces()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r'))
            ++p_;
    }

    void skipLine()
    {
        while (!atEnd() && peek() != '\n')
            ++p_;
        if (!atEnd())
            ++p_;
    }

    int column() const
    {
        // Found by walking back to the line start. A tab counts as one column, like a blank.
        size_t k = p_;
        while (k > 0 && t_[k - 1] != '\n')
            --k;
        return (int)(p_ - k);
    }

    // Moves to the next content character (past blank lines and comments);
    // its column in col. False at the end of the text.
    bool nextContent(int& col)
    {
        for (;;) {
            skipSpaces();
            if (atEnd())
                return false;
            if (peek() == '\n' || peek() == '#') {
                skipLine();
                continue;
            }
            col = column();
            return true;
        }
    }

    // Inside flow collections line ends are plain white space.
    void skipFlowSpace()
    {
        for (;;) {
            skipSpaces();
            if (peek() == '\n') {
                ++p_;
                continue;
            }
            if (peek() == '#') {
                skipLine();
                continue;
            }
            return;
        }
    }

    void enter(int depth) const
    {
        // Callers pass depth + 1 for nested values, so hostile or damaged input ends in an error
        // and not in an exhausted stack.
        if (depth > kMaxDepth)
            fail("nesting too deep");
    }

    bool startsSequenceItem() const
    {
        // The dash must be followed by a blank, a line end or the end of the text, so "-5" is a
        // number and not an item.
        return peek() == '-' && (p_ + 1 >= t_.size() || t_[p_ + 1] == ' ' || t_[p_ + 1] == '\n' ||
                                 t_[p_ + 1] == '\r');
    }

    YamlNode block(int col, int depth)
    {
        enter(depth);
        return startsSequenceItem() ? blockSeq(col, depth) : blockMap(col, depth);
    }

    std::string key(const char* stops)
    {
        const size_t b = p_;
        // Stops at the first ':' whether or not a blank follows. strchr also finds its own
        // terminator, so a NUL byte in the text ends the key as well.
        while (!atEnd() && peek() != ':' && !std::strchr(stops, peek()))
            ++p_;
        if (peek() != ':')
            fail("a key without ':'");
        std::string k(t_.substr(b, p_ - b));
        while (!k.empty() && (k.back() == ' ' || k.back() == '\t'))
            k.pop_back();
        if (k.empty())
            fail("an empty key");
        ++p_;
        return k;
    }

    YamlNode blockMap(int col, int depth)
    {
        enter(depth);
        YamlNode node = YamlNode::map();
        int c;
        // Content at a smaller column ends this map. nextContent has passed only blanks and
        // comments, so the caller finds the entry still unread. A larger column is an error,
        // because nested values were already taken by valueAfterIndicator.
        while (nextContent(c) && c >= col) {
            if (c > col)
                fail("bad indentation");
            if (startsSequenceItem())
                break;
            std::string k = key("\n#{}[],");
            node.add(k, valueAfterIndicator(col, depth));
        }
        return node;
    }

    YamlNode blockSeq(int col, int depth)
    {
        enter(depth);
        YamlNode node = YamlNode::seq();
        int c;
        while (nextContent(c) && c >= col) {
            if (c > col)
                fail("bad indentation");
            if (!startsSequenceItem())
                break;
            // Steps over the dash alone; valueAfterIndicator skips the blanks and then sees the
            // item's true column.
            ++p_;
            node.add("", valueAfterIndicator(col, depth));
        }
        return node;
    }

    // The value after "key:" or "-" of an entry at column col.
    YamlNode valueAfterIndicator(int col, int depth)
    {
        skipSpaces();
        std::string tag;
        if (peek() == '!') {
            const size_t b = p_;
            while (!atEnd() && peek() != ' ' && peek() != '\n' && peek() != '\r')
                ++p_;
            tag = std::string(t_.substr(b, p_ - b));
            // Drops the exclamation marks, so "!!opencv-matrix" is stored as "opencv-matrix";
            // appendEntry puts two back.
            while (!tag.empty() && tag[0] == '!')
                tag.erase(0, 1);
            skipSpaces();
        }
        YamlNode value;
        if (atEnd() || peek() == '\n' || peek() == '#') {
            int c;
            const size_t mark = p_;
            // A nested value must stand deeper than its key or dash. A list written at the key's
            // own column is therefore not taken as its value. Otherwise the cursor returns to the
            // mark and the value is an empty string, or an empty map if a tag was given.
            if (nextContent(c) && c > col) {
                value = block(c, depth + 1);
            } else {
                p_ = mark;
                value = tag.empty() ? YamlNode::string("") : YamlNode::map();
            }
        } else if (peek() == '{' || peek() == '[' || peek() == '"') {
            value = flowValue(depth + 1);
            skipSpaces();
            if (!atEnd() && peek() != '\n' && peek() != '#')
                fail("text after a value");
        } else if (lineHasMapKey()) {
            // "- key: value" opens a map at the key's column.
            value = blockMap(column(), depth + 1);
        } else {
            value = plainScalar("\n#");
        }
        if (!tag.empty()) {
            // Tags are accepted on maps only, in block or flow form; a tagged number or list is an
            // error.
            if (value.kind != YamlNode::MAP)
                fail("a tag on a value that is not a map");
            value.tag = tag;
        }
        return value;
    }

    bool lineHasMapKey() const
    {
        // The colon must be followed by a blank or the line's end, so in "- 12:30" the value stays
        // a scalar, while "- a: 1" opens a map.
        for (size_t k = p_; k < t_.size() && t_[k] != '\n' && t_[k] != '#'; ++k)
            if (t_[k] == ':' && (k + 1 >= t_.size() || t_[k + 1] == ' ' || t_[k + 1] == '\n' || t_[k + 1] == '\r'))
                return true;
        return false;
    }

    YamlNode flowValue(int depth)
    {
        enter(depth);
        if (peek() == '{')
            return flowMap(depth);
        if (peek() == '[')
            return flowSeq(depth);
        if (peek() == '"')
            return quoted();
        return plainScalar(",]}\n#");
    }

    YamlNode flowMap(int depth)
    {
        ++p_;
        YamlNode node = YamlNode::map("", true);
        for (;;) {
            skipFlowSpace();
            if (atEnd())
                fail("an unterminated '{'");
            if (peek() == '}') {
                ++p_;
                return node;
            }
            std::string k = key("\n#{}[],");
            skipFlowSpace();
            node.add(k, flowValue(depth + 1));
            skipFlowSpace();
            // A comma before the closing brace is accepted: "{ a: 1, }" holds one entry. Two
            // commas in a row fail, as key() then meets a comma.
            if (peek() == ',')
                ++p_;
            else if (peek() != '}')
                fail("expected ',' or '}'");
        }
    }

    YamlNode flowSeq(int depth)
    {
        ++p_;
        YamlNode node = YamlNode::seq(true);
        for (;;) {
            skipFlowSpace();
            if (atEnd())
                fail("an unterminated '['");
            if (peek() == ']') {
                ++p_;
                return node;
            }
            node.add("", flowValue(depth + 1));
            skipFlowSpace();
            if (peek() == ',')
                ++p_;
            else if (peek() != ']')
                fail("expected ',' or ']'");
        }
    }

    YamlNode quoted()
    {
        ++p_;
        std::string s;
        for (;;) {
            // A quoted string must close on its own line; a line break inside is written as an
            // escape.
            if (atEnd() || peek() == '\n')
                fail("an unterminated string");
            char ch = t_[p_++];
            if (ch == '"')
                return YamlNode::string(s);
            if (ch == '\\') {
                if (atEnd())
                    fail("an unterminated string");
                ch = t_[p_++];
                // Apart from n and t, an escaped character stands for itself, which covers the
                // quote and the backslash. This undoes the escaping in appendScalar.
                ch = ch == 'n' ? '\n' : ch == 't' ? '\t' : ch;
            }
            s += ch;
        }
    }

    YamlNode plainScalar(const char* stops)
    {
        const size_t b = p_;
        while (!atEnd() && !std::strchr(stops, peek()))
            ++p_;
        std::string text(t_.substr(b, p_ - b));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
            text.pop_back();
        if (text.empty())
            fail("an empty value");
        return scalarOf(text);
    }

    static YamlNode scalarOf(const std::string& text)
    {
        // The order of the tests fixes the kind. "12" is an integer; "12." fails as one and
        // becomes a real. A whole number beyond 64 bits also ends up as a real, and what no rule
        // takes stays a string.
        const char* s = text.c_str();
        if (std::isdigit((unsigned char)s[0]) || ((s[0] == '-' || s[0] == '+') && std::isdigit((unsigned char)s[1]))) {
            int64_t v = 0;
            if (readWholeInteger(s, INT64_MIN, INT64_MAX, v) == NumberText::kInRange)
                return YamlNode::integer(v);
        }
        if (text == ".Inf" || text == "+.Inf" || text == ".inf")
            return YamlNode::real(INFINITY);
        if (text == "-.Inf" || text == "-.inf")
            return YamlNode::real(-INFINITY);
        if (text == ".Nan" || text == ".NaN" || text == ".nan")
            return YamlNode::real(NAN);
        if (std::isdigit((unsigned char)s[0]) || s[0] == '-' || s[0] == '+' || s[0] == '.') {
            // Any real the C reader takes whole (a hexadecimal one, "-inf", "1e999") stays a real.
            double v = 0;
            if (readWholeReal(s, -INFINITY, INFINITY, v, NumberRule::kLibrary) != NumberText::kMalformed)
                return YamlNode::real(v);
        }
        return YamlNode::string(text);
    }

    std::string_view t_;
    size_t p_ = 0;
};

// OpenCV's forms: integral values as "N.", others with every digit kept.
void appendReal(std::string& out, double v, bool single)
{
    if (std::isnan(v)) {
        out += ".Nan";
    } else if (std::isinf(v)) {
        out += v < 0 ? "-.Inf" : ".Inf";
    } else if (v == std::trunc(v) && std::fabs(v) < 2147483648.0) {
        // The trailing dot makes the value read back as a real: 3.0 is written "3.". The size
        // limit keeps the cast to int within range, so 2147483648.0 takes an exponent form
        // instead.
        appendFormat(out, "%d.", (int)v);
    } else if (single) {
        // Nine significant digits restore a float exactly, and the seventeen in the next branch
        // restore a double.
        appendFormat(out, "%.8e", (double)(float)v);
    } else {
        appendFormat(out, "%.16e", v);
    }
}

bool plainStringIsSafe(const std::string& s)
{
    if (s.empty() || s.front() == ' ' || s.back() == ' ')
        return false;
    // Characters with a meaning to the parser force quotes. strchr matches a NUL byte too, so text
    // holding one is quoted.
    for (char ch : s)
        if (std::strchr(":#{}[],\"'!\n\t\\", ch))
            return false;
    // Text that reads as a number must be quoted to stay a string.
    const char c = s[0];
    return !(std::isdigit((unsigned char)c) || c == '-' || c == '+' || c == '.');
}

void appendScalar(std::string& out, const YamlNode& n)
{
    switch (n.kind) {
    case YamlNode::INT:
        appendFormat(out, "%lld", (long long)n.i);
        break;
    case YamlNode::REAL:
        appendReal(out, n.r, n.single);
        break;
    default:
        if (plainStringIsSafe(n.s)) {
            out += n.s;
        } else {
            out += '"';
            for (char ch : n.s) {
                if (ch == '"' || ch == '\\' || ch == '\n' || ch == '\t')
                    out += '\\';
                out += ch == '\n' ? 'n' : ch == '\t' ? 't' : ch;
            }
            out += '"';
        }
    }
}

void appendFlow(std::string& out, const YamlNode& n)
{
    // Scalars end the recursion. Nested collections are written on the same line whatever their
    // own flow flag says.
    if (n.kind != YamlNode::MAP && n.kind != YamlNode::SEQ) {
        appendScalar(out, n);
        return;
    }
    const bool isMap = n.kind == YamlNode::MAP;
    if (n.items.empty()) {
        out += isMap ? "{}" : "[]";
        return;
    }
    out += isMap ? "{ " : "[ ";
    for (size_t k = 0; k < n.items.size(); ++k) {
        if (k)
            out += ", ";
        if (isMap)
            out += n.items[k].first + ": ";
        appendFlow(out, n.items[k].second);
    }
    out += isMap ? " }" : " ]";
}

void appendEntry(std::string& out, int indent, const std::string& key, const YamlNode& n)
{
    out.append((size_t)indent, ' ');
    // An empty key marks a sequence item.
    out += key.empty() ? "-" : key + ":";
    if (n.kind != YamlNode::MAP && n.kind != YamlNode::SEQ) {
        out += ' ';
        appendScalar(out, n);
        out += '\n';
        return;
    }
    if (!n.tag.empty())
        out += " !!" + n.tag;
    if (n.flow || n.items.empty()) {
        // A tagged empty map is written as its header line alone, which valueAfterIndicator reads
        // back as an empty map with that tag. Untagged empty collections go on as "{}" or "[]",
        // since a bare key would read back as an empty string.
        if (!n.tag.empty() && n.items.empty()) {
            out += '\n';
            return;
        }
        out += ' ';
        appendFlow(out, n);
        out += '\n';
        return;
    }
    out += '\n';
    // Three blanks per level put children deeper than their key or dash, as the parser demands.
    // Sequence children pass an empty key and so get a dash.
    for (const auto& [k, v] : n.items)
        appendEntry(out, indent + 3, n.kind == YamlNode::MAP ? k : "", v);
}

} // namespace

YamlNode parseYaml(std::string_view text)
{
    return Parser(text).document();
}

std::string writeYaml(const YamlNode& top)
{
    std::string out = "%YAML:1.0\n";
    // Only the entries of the top node are written; its own tag and flow flag are not.
    for (const auto& [k, v] : top.items)
        appendEntry(out, 0, k, v);
    return out;
}

YamlNode yamlMatrix(int rows, int cols, const std::string& dt, const std::vector<double>& values)
{
    YamlNode m = YamlNode::map("opencv-matrix");
    m.add("rows", YamlNode::integer(rows));
    m.add("cols", YamlNode::integer(cols));
    m.add("dt", YamlNode::string(dt));
    // This reference stays usable because nothing more is added to m after it.
    YamlNode& data = m.add("data", YamlNode::seq(true));
    // The type text picks the form: "i" cuts values to whole numbers (2.9 becomes 2), "f" writes
    // float digits, others write double digits.
    for (double v : values)
        data.add("", dt == "i" ? YamlNode::integer((int64_t)v) : YamlNode::real(v, dt == "f"));
    return m;
}

std::vector<double> readYamlMatrix(const YamlNode& node, const std::string& what)
{
    const YamlNode* rows = node.find("rows");
    const YamlNode* cols = node.find("cols");
    const YamlNode* data = node.find("data");
    // Kinds are checked before the integers are read, and signs before the unsigned product, where
    // -1 would become huge. With 2 rows and 3 columns the data must hold exactly six items.
    if (node.kind != YamlNode::MAP || !rows || !cols || !data || rows->kind != YamlNode::INT ||
        cols->kind != YamlNode::INT || data->kind != YamlNode::SEQ || rows->i < 0 || cols->i < 0 ||
        (uint64_t)rows->i * (uint64_t)cols->i != data->items.size())
        throw RuntimeError(what + " is not a matrix of rows x cols values");
    std::vector<double> values;
    values.reserve(data->items.size());
    for (const auto& [k, v] : data->items) {
        if (!v.isNumber())
            throw RuntimeError(what + " holds a value that is not a number");
        values.push_back(v.number());
    }
    return values;
}
