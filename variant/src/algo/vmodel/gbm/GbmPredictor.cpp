/*
 * Parses a LightGBM model text into flat arrays and scores rows against them. The constructor
 * splits the text into lines, reads the header, then takes each tree section in turn, checks it
 * and appends its nodes, leaves and category bits to arrays shared by the whole model, with
 * tree-local indices turned into absolute ones. Prediction cleans a block of rows, walks each tree
 * from its root to a leaf, adds the leaf value to the score of the tree's class and turns the
 * scores into probabilities. The walk does no bounds checks of its own, so it depends on what the
 * constructor has verified.
 */
#include "algo/vmodel/gbm/GbmPredictor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/TextUtils.h"

namespace {

// LightGBM treats |x| at or below this as zero.
const double kZeroThreshold = (double)1e-35f;
// Bounds the feature count a text may claim before any row is seen.
const int kMaxFeatures = 1 << 20;

// Being noreturn, it lets callers use a value right after the check that guards it, without a
// return of their own.
[[noreturn]] void fail(const std::string& what)
{
    throw RuntimeError("Invalid gradient-boosting model text: " + what);
}

using Fields = std::map<std::string, std::string>;

// The lines of text without line ends ("\r\n" too).
std::vector<std::string_view> textLines(const std::string& text)
{
    // The views point into text, so they are valid only while that string lives unchanged.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a line end is still taken, and a final '\n' does not produce an
        // extra empty line.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// key=value lines into fields; a later key replaces an earlier one.
void addField(Fields& fields, std::string_view line)
{
    // Only the first "=" separates, so a value may contain further ones.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    fields[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
}

// The reference points into the map. It survives later insertions, as std::map does not move its
// entries, but not the end of fields.
const std::string& required(const Fields& fields, const std::string& key, const std::string& where)
{
    auto it = fields.find(key);
    if (it == fields.end())
        fail(where + "no " + key);
    return it->second;
}

// Splits at spaces only, and a run of them counts as one separator: "1  2 " gives two tokens, a
// blank text none.
std::vector<std::string> tokens(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ')
            ++j;
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

long long toInteger(const std::string& s, const std::string& what)
{
    // Blanks before a number, as the format's own readers take them.
    int64_t v = 0;
    // The limits are those of int64_t itself, so a number too long for 64 bits is refused rather
    // than clamped.
    if (readWholeInteger(s.c_str(), INT64_MIN, INT64_MAX, v, NumberRule::kLibrary) != NumberText::kInRange)
        fail(what + ": " + s + " is not an integer");
    return v;
}

double toDouble(const std::string& s, const std::string& what)
{
    // Every real the C reader takes whole, hexadecimal and non-finite ones too:
    // models written before stay readable.
    double v = 0;
    if (readWholeReal(s.c_str(), -INFINITY, INFINITY, v, NumberRule::kLibrary) == NumberText::kMalformed)
        fail(what + ": " + s + " is not a number");
    return v;
}

// The range is tested on the 64-bit value before narrowing; otherwise 4294967297 would wrap to 1
// and pass as a valid count.
int intIn(const std::string& s, long long lo, long long hi, const std::string& what)
{
    const long long v = toInteger(s, what);
    if (v < lo || v > hi)
        fail(what + " " + s + " out of range");
    return (int)v;
}

// A list of exactly n numbers.
std::vector<double> doubleList(const Fields& f, const std::string& key, size_t n, const std::string& where)
{
    std::vector<double> out;
    for (const std::string& t : tokens(required(f, key, where)))
        out.push_back(toDouble(t, where + key));
    // The exact length matters because the constructor indexes these lists by node number without
    // looking at their sizes again.
    if (out.size() != n)
        fail(where + key + " has " + std::to_string(out.size()) + " values, expected " + std::to_string(n));
    return out;
}

// Like doubleList(), but the values stay 64 bits wide so that the index checks in the constructor
// see them before any narrowing.
std::vector<long long> intList(const Fields& f, const std::string& key, size_t n, const std::string& where)
{
    std::vector<long long> out;
    for (const std::string& t : tokens(required(f, key, where)))
        out.push_back(toInteger(t, where + key));
    if (out.size() != n)
        fail(where + key + " has " + std::to_string(out.size()) + " values, expected " + std::to_string(n));
    return out;
}

struct Header {
    int num_class = 0;
    int max_feature_idx = -1;
    // Stays 1.0 when the objective line of a binary model gives no "sigmoid:" token.
    double sigmoid = 1.0;
};

Header readHeader(const Fields& f)
{
    Header h;
    const std::string where = "header: ";
    h.num_class = intIn(required(f, "num_class", where), 1, 1 << 16, "num_class");
    // Kept for the comparison at the end: predict() steps through the trees num_class at a time,
    // which is right only with one tree per class in each iteration.
    const int perIteration = intIn(required(f, "num_tree_per_iteration", where), 1, 1 << 16, "num_tree_per_iteration");
    h.max_feature_idx = intIn(required(f, "max_feature_idx", where), 0, kMaxFeatures - 1, "max_feature_idx");
    if (f.count("average_output"))
        fail("averaged (random-forest) output is not supported");
    const std::vector<std::string> objective = tokens(required(f, "objective", where));
    if (objective.empty())
        fail("empty objective");
    if (objective[0] == "binary") {
        if (h.num_class != 1)
            fail("binary objective with num_class " + std::to_string(h.num_class));
        // The options follow the objective's name: for "binary sigmoid:0.5" the second token loses
        // its 8-character prefix and gives 0.5.
        for (size_t i = 1; i < objective.size(); ++i)
            if (startsWith(objective[i], "sigmoid:"))
                h.sigmoid = toDouble(objective[i].substr(8), "sigmoid");
        // Written as a negation so that NaN, for which every comparison is false, fails as well.
        if (!(h.sigmoid > 0) || !std::isfinite(h.sigmoid))
            fail("sigmoid out of range");
    } else if (objective[0] == "multiclass") {
        // num_class is at least 1 here, so -1 can't equal it and an objective without a
        // "num_class:" token is refused. As the token must be 2 or more, a multiclass model with
        // one class fails too.
        int k = -1;
        for (size_t i = 1; i < objective.size(); ++i)
            if (startsWith(objective[i], "num_class:"))
                k = intIn(objective[i].substr(10), 2, 1 << 16, "objective num_class");
        if (k != h.num_class)
            fail("objective num_class disagrees with num_class");
    } else {
        fail("unknown objective " + objective[0]);
    }
    if (perIteration != h.num_class)
        fail("num_tree_per_iteration disagrees with num_class");
    return h;
}

// Checks that every node and leaf of a tree is reached exactly once from its
// root, which rules out cycles, sharing and orphans.
void checkShape(const std::vector<long long>& left, const std::vector<long long>& right, size_t numLeaves,
                const std::string& where)
{
    // The caller must have range-checked the children and must pass at least one node, because the
    // walk starts at node 0 and indexes the arrays directly.
    const size_t internal = left.size();
    std::vector<uint8_t> seenNode(internal, 0), seenLeaf(numLeaves, 0);
    // An explicit stack is used instead of recursion, so a very deep, one-sided tree can't exhaust
    // the call stack.
    std::vector<long long> stack{0};
    size_t visited = 0;
    while (!stack.empty()) {
        const long long c = stack.back();
        stack.pop_back();
        // A negative child is the complement of a leaf number: -1 is leaf 0 and -3 is leaf 2.
        if (c < 0) {
            const long long leaf = ~c;
            if (seenLeaf[(size_t)leaf]++)
                fail(where + "leaf " + std::to_string(leaf) + " reached twice");
            ++visited;
            continue;
        }
        // The old count is tested, so the second arrival fails. Each node thus pushes its children
        // at most once, which makes the walk end even when the links form a cycle.
        if (seenNode[(size_t)c]++)
            fail(where + "node " + std::to_string(c) + " reached twice (a cycle)");
        ++visited;
        stack.push_back(right[(size_t)c]);
        stack.push_back(left[(size_t)c]);
    }
    // Nothing was counted twice, so equal totals mean nothing was left out: a tree of 3 leaves has
    // 2 nodes and needs 5 visits.
    if (visited != internal + numLeaves)
        fail(where + "nodes not reached from the root");
}

} // namespace

GbmPredictor::GbmPredictor(const std::string& text) : text_(text)
{
    const std::vector<std::string_view> lines = textLines(text);
    size_t i = 0;
    while (i < lines.size() && lines[i].empty())
        ++i;
    if (i == lines.size() || lines[i] != "tree")
        fail("it does not start with \"tree\"");
    Fields header;
    // Stops on the first tree or the end mark without consuming it, so the loop below starts at
    // that line.
    for (++i; i < lines.size() && !startsWith(lines[i], "Tree=") && lines[i] != "end of trees"; ++i)
        addField(header, lines[i]);
    const Header h = readHeader(header);
    num_class_ = h.num_class;
    num_features_ = h.max_feature_idx + 1;
    sigmoid_ = h.sigmoid;

    bool ended = false;
    while (i < lines.size() && !ended) {
        if (lines[i] == "end of trees") {
            ended = true;
            break;
        }
        // Each section adds exactly one root, so the number of roots is the number the next tree
        // must have. Gaps, repeats and reordered trees fail the comparison below.
        const size_t t = roots_.size();
        const std::string where = "Tree=" + std::to_string(t) + ": ";
        // The line is known to start with "Tree=", since the scans stop only there, at the end
        // mark or at the end of the text; substr(5) is what follows the prefix.
        if (toInteger(std::string(lines[i].substr(5)), "Tree=") != (long long)t)
            fail("tree " + std::to_string(t) + " is numbered " + std::string(lines[i].substr(5)));
        Fields f;
        for (++i; i < lines.size() && !startsWith(lines[i], "Tree=") && lines[i] != "end of trees"; ++i)
            addField(f, lines[i]);
        if (f.count("is_linear") && f["is_linear"] != "0")
            fail(where + "linear trees are not supported");
        // The token counts bound every allocation below.
        const std::string& leavesText = required(f, "num_leaves", where);
        // The list is measured by its own tokens first, so num_leaves is judged against values
        // really present instead of deciding how much is allocated.
        const std::vector<double> leafValues =
            doubleList(f, "leaf_value", tokens(required(f, "leaf_value", where)).size(), where);
        const int numLeaves = intIn(leavesText, 1, (long long)leafValues.size(), where + "num_leaves");
        if ((size_t)numLeaves != leafValues.size())
            fail(where + "leaf_value count disagrees with num_leaves");
        // Taken before this tree is appended; adding them turns the tree's own indices into
        // positions in the shared arrays.
        const size_t leafBase = leaves_.size(), nodeBase = nodes_.size();
        // Leaf positions are stored as complements in an int32_t, which limits how many the whole
        // model may hold.
        if (leafBase + leafValues.size() > (size_t)INT32_MAX)
            fail("too many leaves");
        leaves_.insert(leaves_.end(), leafValues.begin(), leafValues.end());
        // A tree without a split has no node, so its root is the leaf itself: with leafBase 5 the
        // root is -6, and treeScore() goes straight to leaf 5.
        if (numLeaves == 1) {
            roots_.push_back(~(int32_t)leafBase);
            continue;
        }
        // A binary tree with n leaves has n - 1 splits, the length each per-node list must have.
        const size_t internal = (size_t)numLeaves - 1;
        const std::vector<long long> feature = intList(f, "split_feature", internal, where);
        const std::vector<double> threshold = doubleList(f, "threshold", internal, where);
        const std::vector<long long> decision = intList(f, "decision_type", internal, where);
        const std::vector<long long> left = intList(f, "left_child", internal, where);
        const std::vector<long long> right = intList(f, "right_child", internal, where);
        const int numCat = f.count("num_cat") ? intIn(f["num_cat"], 0, (long long)internal, where + "num_cat") : 0;
        std::vector<long long> catBoundaries, catThreshold;
        if (numCat > 0) {
            catThreshold = intList(f, "cat_threshold", tokens(required(f, "cat_threshold", where)).size(), where);
            // Category set k owns the words from boundary k up to boundary k + 1. Boundaries "0 1
            // 3" describe two sets: word 0, and words 1 and 2.
            catBoundaries = intList(f, "cat_boundaries", (size_t)numCat + 1, where);
            // With both ends fixed here and no decrease allowed below, every boundary lies within
            // cat_threshold, so the ranges built from them do too.
            if (catBoundaries[0] != 0 || catBoundaries.back() != (long long)catThreshold.size())
                fail(where + "cat_boundaries disagree with cat_threshold");
            for (size_t k = 1; k < catBoundaries.size(); ++k)
                if (catBoundaries[k] < catBoundaries[k - 1])
                    fail(where + "cat_boundaries decrease");
            // Checked before the words are narrowed to uint32_t, where a larger or negative one
            // would silently become a different set of categories.
            for (long long w : catThreshold)
                if (w < 0 || w > (long long)UINT32_MAX)
                    fail(where + "cat_threshold word out of range");
        }
        for (size_t k = 0; k < internal; ++k) {
            // With 3 leaves the allowed children are nodes 0 and 1 and leaves -1 to -3, as
            // -numLeaves is the complement of the last leaf.
            for (long long c : {left[k], right[k]})
                if (c >= (long long)internal || c < -(long long)numLeaves)
                    fail(where + "child index " + std::to_string(c) + " out of range");
            if (feature[k] < 0 || feature[k] >= num_features_)
                fail(where + "split_feature " + std::to_string(feature[k]) + " out of range");
            // Bit 0 marks a categorical split, bit 1 default-left, and bits 2 and 3 the missing
            // type, of which 3 has no meaning. For example 10 (binary 1010) is numerical,
            // default-left, with NaN as missing.
            if (decision[k] < 0 || decision[k] > 11 || ((decision[k] >> 2) & 3) == 3)
                fail(where + "decision_type " + std::to_string(decision[k]) + " out of range");
        }
        // Has to follow the loop above, as checkShape() uses the child indices unchecked.
        checkShape(left, right, (size_t)numLeaves, where);
        const size_t catBase = cat_bits_.size();
        for (long long w : catThreshold)
            cat_bits_.push_back((uint32_t)w);
        for (size_t k = 0; k < internal; ++k) {
            Node n{};
            n.feature = (int32_t)feature[k];
            n.threshold = threshold[k];
            n.default_left = (decision[k] & 2) != 0;
            // Moves a child to its absolute place and keeps its sign. With nodeBase 10 and
            // leafBase 11, child 1 becomes node 11, and child -2, which is leaf 1, becomes ~12 =
            // -13.
            const auto child = [&](long long c) {
                return c >= 0 ? (int32_t)(nodeBase + (size_t)c) : ~(int32_t)(leafBase + (size_t)~c);
            };
            n.left = child(left[k]);
            n.right = child(right[k]);
            if (decision[k] & 1) {
                // For a categorical split the threshold is the number of a category set, not a
                // value to compare with. It must be whole and below numCat to index catBoundaries;
                // the negated test also refuses NaN.
                const double c = threshold[k];
                if (!(c >= 0 && c < numCat) || c != std::floor(c))
                    fail(where + "categorical threshold " + std::to_string(c) + " out of range");
                n.kind = kCategorical;
                n.cat_begin = (uint32_t)(catBase + (size_t)catBoundaries[(size_t)c]);
                n.cat_end = (uint32_t)(catBase + (size_t)catBoundaries[(size_t)c + 1]);
            } else {
                // The missing types 0, 1 and 2 are stored directly as a Kind, so the first three
                // enumerators must keep their order.
                n.kind = (uint8_t)((decision[k] >> 2) & 3);
            }
            nodes_.push_back(n);
        }
        if (nodes_.size() > (size_t)INT32_MAX)
            fail("too many nodes");
        roots_.push_back((int32_t)nodeBase);
    }
    // Without the end mark the text may have been cut off after a complete tree, which no other
    // check here would notice.
    if (!ended)
        fail("no \"end of trees\"");
    // predict() reads roots_[t + c] for every class c, so a partial last iteration would be read
    // past the end.
    if (roots_.size() % (size_t)num_class_)
        fail(std::to_string(roots_.size()) + " trees are not whole iterations of " + std::to_string(num_class_));
    if (header.count("tree_sizes") && tokens(header["tree_sizes"]).size() != roots_.size())
        fail("tree_sizes disagrees with the number of trees");
}

int GbmPredictor::numIterations() const
{
    return (int)(roots_.size() / (size_t)num_class_);
}

// One tree's leaf value for a row whose near-zero values are already 0.
double GbmPredictor::treeScore(int32_t node, const double* row) const
{
    // Ends because checkShape() has ruled out cycles. A root that is already a leaf skips the
    // loop.
    while (node >= 0) {
        const Node& n = nodes_[(size_t)node];
        double x = row[n.feature];
        if (n.kind == kCategorical) {
            // NaN, negative and huge codes are in no category.
            bool in = false;
            // Tested before the cast, since converting a double outside the int32_t range is
            // undefined; NaN fails both comparisons. A fraction is cut off, so 3.7 counts as code
            // 3.
            if (x >= 0 && x < 2147483648.0) {
                const uint32_t code = (uint32_t)(int32_t)x;
                // Code 37 is bit 5 of word 1. A code beyond the words of the set is not in it and
                // goes right, without reading a neighbouring set's bits.
                const uint32_t word = code / 32;
                in = word < n.cat_end - n.cat_begin && ((cat_bits_[n.cat_begin + word] >> (code % 32)) & 1);
            }
            node = in ? n.left : n.right;
            continue;
        }
        // A NaN that is not this split's missing type becomes 0, which the next test then takes as
        // missing if the type is zero.
        if (std::isnan(x)) {
            if (n.kind == kNumMissingNaN) {
                node = n.default_left ? n.left : n.right;
                continue;
            }
            x = 0.0;
        }
        // An exact comparison is enough because predict() has already replaced near-zero values by
        // 0.
        if (n.kind == kNumMissingZero && x == 0.0) {
            node = n.default_left ? n.left : n.right;
            continue;
        }
        node = x <= n.threshold ? n.left : n.right;
    }
    return leaves_[(size_t)~node];
}

// Rows go through the trees in blocks, tree by tree, so that one tree's
// nodes stay in cache for the whole block; each row's sum keeps tree order.
void GbmPredictor::predict(const double* rows, size_t nrows, size_t cols, std::vector<double>& out) const
{
    // Together with the feature check at load, this keeps row[n.feature] inside the row.
    if (cols != (size_t)num_features_)
        throw InvalidArgument("The model expects " + std::to_string(num_features_) + " features per row, not " +
                              std::to_string(cols));
    const size_t k = (size_t)num_class_;
    const size_t kBlock = 64;
    out.assign(nrows * k, 0.0);
    std::vector<double> block(kBlock * cols), score(kBlock * k);
    for (size_t first = 0; first < nrows; first += kBlock) {
        // The last block may be shorter: 150 rows are taken as 64, 64 and 22.
        const size_t n = std::min(kBlock, nrows - first);
        const double* in = rows + first * cols;
        // NaN fails the comparison and is copied unchanged, so treeScore() can still treat it as
        // missing.
        for (size_t i = 0; i < n * cols; ++i)
            block[i] = std::fabs(in[i]) <= kZeroThreshold ? 0.0 : in[i];
        // The score buffer is reused from block to block, so the sums of the previous rows have to
        // be cleared.
        std::fill(score.begin(), score.end(), 0.0);
        // Trees are interleaved by class within each iteration.
        for (size_t t = 0; t < roots_.size(); t += k)
            for (size_t c = 0; c < k; ++c)
                for (size_t r = 0; r < n; ++r)
                    score[r * k + c] += treeScore(roots_[t + c], block.data() + r * cols);
        for (size_t r = 0; r < n; ++r)
            finish(score.data() + r * k, out.data() + (first + r) * k);
    }
}

void GbmPredictor::finish(const double* score, double* out) const
{
    const size_t k = (size_t)num_class_;
    if (k == 1) {
        // A score of 0, as from a model without trees, gives 0.5.
        out[0] = 1.0 / (1.0 + std::exp(-sigmoid_ * score[0]));
        return;
    }
    // Subtracting the largest score leaves the ratios as they are and makes the largest exponent
    // 0, so finite scores can't overflow. Scores 1000 and 999 give 1 and 0.368, hence 0.731 and
    // 0.269.
    const double top = *std::max_element(score, score + k);
    double sum = 0;
    for (size_t c = 0; c < k; ++c) {
        out[c] = std::exp(score[c] - top);
        sum += out[c];
    }
    for (size_t c = 0; c < k; ++c)
        out[c] /= sum;
}

std::vector<double> GbmPredictor::splitCounts() const
{
    // Features that no split uses stay at 0, and single-leaf trees add nothing because they have
    // no node.
    std::vector<double> counts((size_t)num_features_, 0.0);
    for (const Node& n : nodes_)
        counts[(size_t)n.feature] += 1;
    return counts;
}
