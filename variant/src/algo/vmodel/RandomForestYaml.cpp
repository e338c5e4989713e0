// The stored layout of a RandomForest (the 2.4-style YAML of its trees,
// splits and categories): writing, reading with every declared size
// bounded, and the merging of forest texts.
#include "algo/vmodel/RandomForest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "algo/vmodel/vmodel_internal.h"
#include "base/Exception.h"

namespace {

using vmodel::goesLeft;
using vmodel::setLeft;

// Type name given to the root map by toYaml and mergeForestTexts. fromYaml does not compare it, so
// a forest under another type name is judged by its entries alone.
constexpr const char* kForestType = "opencv-ml-random-trees";
// Bounds on what a stored forest may declare; far above any real model.
constexpr int64_t kMaxVars = 1 << 20;
constexpr int64_t kMaxClasses = 1 << 16;
constexpr int64_t kMaxDepth = 1 << 16;
constexpr int64_t kMaxCategories = 1 << 20;

// ---- reading

int64_t intEntry(const YamlNode& node, const char* key, int64_t lo, int64_t hi)
{
    // Looks the entry up once and treats absence as an error; callers with a default go through
    // optionalInt instead.
    const YamlNode* v = node.find(key);
    if (!v)
        throw RuntimeError(std::string("the forest lacks \"") + key + "\"");
    double x = v->number();
    // The test runs on the double, so a whole real such as 5.0 passes and 5.5 does not. NaN fails
    // because it differs from its own trunc, and infinities fail the inclusive bounds. The cast
    // below therefore gets a value that lies within lo and hi.
    if (!v->isNumber() || x != std::trunc(x) || x < (double)lo || x > (double)hi)
        throw RuntimeError(std::string("the forest's \"") + key + "\" is out of range");
    return (int64_t)x;
}

// Only absence yields the fallback, which is returned unchecked. An entry that is present but
// malformed or out of bounds still throws through intEntry.
int64_t optionalInt(const YamlNode& node, const char* key, int64_t fallback, int64_t lo, int64_t hi)
{
    return node.find(key) ? intEntry(node, key, lo, hi) : fallback;
}

double numberEntry(const YamlNode& node, const char* key, const char* what)
{
    const YamlNode* v = node.find(key);
    if (!v || !v->isNumber())
        throw RuntimeError(std::string("a forest ") + what + " lacks the number \"" + key + "\"");
    return v->number();
}

// The categories of a split as OpenCV 2.4 lists them: those going left
// ("in") or those going right ("not_in"), whichever its rule finds shorter.
void addCategories(YamlNode& out, const RandomForest::Split& s, size_t n)
{
    // Counts the categories whose bit in subset is clear, which are the ones going right.
    size_t toRight = 0;
    for (size_t c = 0; c < n; ++c)
        toRight += !goesLeft(s.subset, c);
    // Here -1 stands for left and 1 for right, and the side that is not the default gets listed.
    // Right counts as the short side by fixed limits, not by a plain comparison. With n = 10 and 3
    // going right, 3 <= min(3, 5) holds and the 3 right ones are listed under "not_in". With 4
    // going right every limit fails, so the 6 left ones are listed under "in".
    const int defaultDir = toRight <= 1 || toRight <= std::min<size_t>(3, n / 2) || toRight <= n / 3 ? -1 : 1;
    const bool in = defaultDir * (s.inversed ? -1 : 1) > 0;
    YamlNode& list = out.add(in ? "in" : "not_in", YamlNode::seq(true));
    for (size_t c = 0; c < n; ++c) {
        // The product below is negative exactly when the category lies on the side opposite the
        // default, so the list holds one side completely and the other can be derived from it.
        const int dir = goesLeft(s.subset, c) ? -1 : 1;
        if (dir * defaultDir < 0)
            list.add("", YamlNode::integer((int64_t)c));
    }
}

// A split of a forest whose variable types and categories are known: "le"
// or "gt" on an ordered variable, "in" or "not_in" (a list of category
// indexes, or one) on a categorical one.
RandomForest::Split readSplit(const YamlNode& s, const RandomForest& f)
{
    if (s.kind != YamlNode::MAP)
        throw RuntimeError("a forest split is not a map");
    RandomForest::Split split;
    const YamlNode* var = s.find("var");
    // Checked before anything else because the index selects the variable's type and category list
    // below.
    if (!var || var->kind != YamlNode::INT || var->i < 0 || var->i >= f.var_count)
        throw RuntimeError("a forest split names no variable of the forest");
    split.var = (int)var->i;
    // Quality is optional; without a number it keeps its default of 0.
    if (const YamlNode* q = s.find("quality"); q && q->isNumber())
        split.quality = (float)q->number();
    const YamlNode* in = s.find("in");
    const YamlNode* notIn = s.find("not_in");
    // The variable's declared type decides how the split is read, not the keys found in it.
    // var_type and cat_values of f must therefore be filled before any tree is read.
    if (f.isCategorical(split.var)) {
        // The two tests are equal when both keys are present or both are absent, so exactly one
        // list gets through.
        if ((in != nullptr) == (notIn != nullptr))
            throw RuntimeError("a forest split of a categorical variable needs one list \"in\" or \"not_in\"");
        const size_t n = f.cat_values[(size_t)split.var].size();
        // One 32-bit word holds 32 categories: 33 categories need (33 + 31) / 32 = 2 words. At
        // least one word is kept even for a variable without categories, because toYaml takes an
        // empty subset to mean an ordered split.
        split.subset.assign(std::max<size_t>(1, (n + 31) / 32), 0);
        const YamlNode& list = in ? *in : *notIn;
        std::vector<const YamlNode*> items;
        // A single category may be stored as a bare integer instead of a list; both forms end up
        // in items.
        if (list.kind == YamlNode::INT)
            items.push_back(&list);
        else if (list.kind == YamlNode::SEQ)
            for (const auto& [k, item] : list.items)
                items.push_back(&item);
        else
            throw RuntimeError("a forest split's categories are not a list");
        for (const YamlNode* item : items) {
            // The bound keeps the bit inside the words allocated above. The sign is tested first,
            // so the cast to unsigned cannot turn a negative index into a large one.
            if (item->kind != YamlNode::INT || item->i < 0 || (uint64_t)item->i >= n)
                throw RuntimeError("a forest split names a category out of range");
            // Marks the listed categories as going left, which is final for "in". For "not_in" the
            // first n bits are inverted afterwards: with n = 5 and the list 1, 3 the set bits 1
            // and 3 become 0, 2 and 4. Bits beyond n stay clear.
            setLeft(split.subset, (size_t)item->i);
        }
        // "not_in" lists the categories that go right.
        if (notIn)
            for (size_t c = 0; c < n; ++c)
                split.subset[c >> 5] ^= 1u << (c & 31);
        return split;
    }
    // A category list on an ordered variable contradicts var_type, so it is rejected even if a
    // threshold is present too.
    if (in || notIn)
        throw RuntimeError("a forest split is categorical on an ordered variable");
    const YamlNode* le = s.find("le");
    const YamlNode* gt = s.find("gt");
    // The first test also throws when both keys are absent, and it runs first, so the pointer
    // picked in the second test is not null.
    if ((le != nullptr) == (gt != nullptr) || !(le ? le : gt)->isNumber())
        throw RuntimeError("a forest split needs one threshold \"le\" or \"gt\"");
    // With "gt" the sides swap: values up to c go right and larger ones go left.
    split.inversed = gt != nullptr;
    split.c = (float)(le ? le : gt)->number();
    return split;
}

// Pre-order nodes: each node with splits takes the next two subtrees, whose
// roots lie one level deeper.
RandomForest::Tree readTree(const YamlNode& t, const RandomForest& f)
{
    const int nclasses = f.nclasses;
    const YamlNode* nodes = t.kind == YamlNode::MAP ? t.find("nodes") : nullptr;
    // A tree needs at least its root, so an empty node list is an error and not a tree that
    // predicts nothing.
    if (!nodes || nodes->kind != YamlNode::SEQ || nodes->items.empty())
        throw RuntimeError("a forest tree has no nodes");
    RandomForest::Tree tree;
    // Sized by the nodes actually parsed, not by a count declared in the text.
    tree.nodes.reserve(nodes->items.size());
    struct Open {
        int32_t id;
        int children;
    };
    // Stack of inner nodes still waiting for a child, the deepest on top. For depths 0, 1, 2, 2, 1
    // with splits on nodes 0 and 1, node 1 becomes the left child of 0, nodes 2 and 3 become the
    // children of 1, which is then popped, and node 4 becomes the right child of 0.
    std::vector<Open> open;
    for (const auto& [k, n] : nodes->items) {
        if (n.kind != YamlNode::MAP)
            throw RuntimeError("a forest node is not a map");
        RandomForest::Node node;
        node.depth = (int)intEntry(n, "depth", 0, kMaxDepth);
        node.sample_count = (int)intEntry(n, "sample_count", 0, INT32_MAX);
        node.value = numberEntry(n, "value", "node");
        // Bounded by nclasses so that it can index the class labels; nclasses is at least 1 by
        // then.
        node.class_idx = (int)intEntry(n, "norm_class_idx", 0, nclasses - 1);
        if (const YamlNode* risk = n.find("node_risk"); risk && risk->isNumber())
            node.node_risk = risk->number();
        // Taken before the node is appended, so it equals the index the node will have.
        const int32_t id = (int32_t)tree.nodes.size();
        if (id == 0) {
            if (node.depth != 0)
                throw RuntimeError("a forest tree's root is not at depth 0");
        } else {
            // An empty stack after the root means both children of every inner node have been
            // placed, so the tree is already complete.
            if (open.empty())
                throw RuntimeError("a forest tree has nodes after its last leaf");
            Open& parent = open.back();
            RandomForest::Node& p = tree.nodes[(size_t)parent.id];
            // Depth is redundant in a pre-order list and serves as a cross-check: a node that was
            // dropped or moved usually shows up here as a wrong step.
            if (node.depth != p.depth + 1)
                throw RuntimeError("a forest node's depth does not follow its parent's");
            (parent.children == 0 ? p.left : p.right) = id;
            // The parent leaves the stack as soon as its right child is known, before that child
            // may be pushed below. The child's own subtree is then read first, and the next node
            // after it belongs to a higher ancestor.
            if (++parent.children == 2)
                open.pop_back();
        }
        // A node with no splits, or an empty list of them, is a leaf; nothing else in the text
        // marks one.
        if (const YamlNode* splits = n.find("splits"); splits && !splits->items.empty()) {
            if (splits->kind != YamlNode::SEQ)
                throw RuntimeError("a forest node's splits are not a sequence");
            for (const auto& [sk, s] : splits->items)
                node.splits.push_back(readSplit(s, f));
        }
        // Must be read before the move on the next line, which takes the splits out of node.
        const bool inner = !node.splits.empty();
        tree.nodes.push_back(std::move(node));
        if (inner)
            open.push_back({id, 0});
    }
    // The nodes ran out while an inner node was still short of a child. Past this check each inner
    // node has both links set.
    if (!open.empty())
        throw RuntimeError("a forest node lacks its children");
    return tree;
}

// cat_count lists the number of categories of each categorical variable, in
// variable order, then the number of classes; cat_map lists the categories'
// values (integers, ascending per variable), then the class labels.
void readCategories(const YamlNode& node, int64_t catVars, RandomForest& f)
{
    const YamlNode* count = node.find("cat_count");
    const YamlNode* map = node.find("cat_map");
    // Without cat_map the class labels default to 0 up to nclasses - 1. That works only for purely
    // ordered forests, since category values cannot be made up.
    if (!map) {
        if (catVars > 0)
            throw RuntimeError("the forest lacks the categories of its categorical variables");
        for (int c = 0; c < f.nclasses; ++c)
            f.class_labels.push_back(c);
        return;
    }
    std::vector<double> counts = count ? readYamlMatrix(*count, "the forest's cat_count") : std::vector<double>();
    // With no categorical variables the one expected count is the number of classes, so it can be
    // filled in. Otherwise counts stays empty and fails the size test below.
    if (!count && catVars == 0)
        counts.push_back(f.nclasses);
    // The size is compared first, and catVars + 1 is at least 1, so back() is not reached on an
    // empty vector.
    if (counts.size() != (size_t)catVars + 1 || counts.back() != f.nclasses)
        throw RuntimeError("the forest's cat_count does not fit its categorical variables and classes");
    const std::vector<double> values = readYamlMatrix(*map, "the forest's cat_map");
    size_t at = 0, v = 0;
    // i walks the counts while v walks the variables and skips the ordered ones. For var_type 0,
    // 1, 0, 1 and counts 3, 2, 2, the first three values of cat_map go to variable 1, the next two
    // to variable 3, and the last two are class labels. catVars equals the number of ones in
    // var_type, so the inner loop finds a variable for every count.
    for (size_t i = 0; i + 1 < counts.size(); ++i, ++v) {
        while (!f.var_type[v])
            ++v;
        const double n = counts[i];
        // Written as a negated range so that NaN fails as well. The cast in the second half is
        // reached only for a whole number within bounds.
        if (!(n >= 0 && n <= (double)kMaxCategories && n == std::trunc(n)) || at + (size_t)n > values.size())
            throw RuntimeError("the forest's cat_count does not fit its cat_map");
        std::vector<int>& list = f.cat_values[v];
        for (size_t j = 0; j < (size_t)n; ++j, ++at) {
            const double x = values[at];
            // The comparison with the last value rejects duplicates as well as descending values.
            // The magnitude limit keeps the cast to int in range. A value's position in this list
            // is the category index that splits refer to.
            if (x != std::trunc(x) || std::fabs(x) >= 2147483647.0 || (!list.empty() && x <= list.back()))
                throw RuntimeError("the forest's categories are not ascending integers");
            list.push_back((int)x);
        }
    }
    // The loop above never moves at past the end, so the subtraction cannot wrap.
    if (values.size() - at != (size_t)f.nclasses)
        throw RuntimeError("the forest's cat_map does not list every class");
    for (; at < values.size(); ++at)
        f.class_labels.push_back((int)values[at]);
}

// ---- merging texts

bool flowSequenceName(const std::string& name)
{
    // Sequences under these names are written inline in a merged text; others are written as
    // blocks.
    return name == "in" || name == "not_in" || name == "var_type";
}

// A copy in the merged text's styles; name is the node's key, or for the
// elements of a sequence the sequence's key.
YamlNode copyYamlNode(const YamlNode& node, const std::string& name)
{
    // A tagged node is taken over whole, so nothing beneath it is restyled or narrowed to single
    // precision.
    if (!node.tag.empty())
        return node;
    switch (node.kind) {
    case YamlNode::SEQ: {
        // Elements inherit the sequence's name. That is how the maps inside "splits" reach the MAP
        // case with the name "splits" and become flow maps, while the sequence itself stays a
        // block.
        YamlNode out = YamlNode::seq(flowSequenceName(name));
        for (const auto& [k, v] : node.items)
            out.add("", copyYamlNode(v, name));
        return out;
    }
    case YamlNode::MAP: {
        YamlNode out = YamlNode::map("", name == "splits");
        for (const auto& [k, v] : node.items)
            out.add(k, copyYamlNode(v, k));
        return out;
    }
    case YamlNode::REAL:
        return YamlNode::real((float)node.r, true);
    default:
        return node;
    }
}

double partNumber(const YamlNode& part, const char* key)
{
    const YamlNode* v = part.find(key);
    if (!v || !v->isNumber())
        throw RuntimeError(std::string("a forest to merge lacks \"") + key + "\"");
    return v->number();
}

} // namespace

// Builds the tree that fromYaml reads back. Entries such as var_all, best_tree_idx, Tn,
// complexity, alpha, tree_risk and tree_error belong to the layout only: they are derived or
// constant here, and fromYaml ignores them.
YamlNode RandomForest::toYaml() const
{
    YamlNode m = YamlNode::map(kForestType);
    m.add("nclasses", YamlNode::integer(nclasses));
    m.add("nsamples", YamlNode::integer(nsamples));
    m.add("nactive_vars", YamlNode::integer(nactive_vars));
    m.add("oob_error", YamlNode::real(oob_error));
    // Left out when empty, which fromYaml turns back into an empty vector.
    if (!var_importance.empty())
        m.add("var_importance", yamlMatrix(1, (int)var_importance.size(), "f",
                                           std::vector<double>(var_importance.begin(), var_importance.end())));
    // Taken from the trees held, not from params.ntrees, because fromYaml demands that the number
    // match the list.
    m.add("ntrees", YamlNode::integer((int64_t)trees.size()));
    m.add("is_classifier", YamlNode::integer(1));
    int catVars = 0;
    std::vector<double> catCount, catMap;
    for (int v = 0; v < var_count; ++v) {
        if (!isCategorical(v))
            continue;
        ++catVars;
        catCount.push_back((double)cat_values[(size_t)v].size());
        catMap.insert(catMap.end(), cat_values[(size_t)v].begin(), cat_values[(size_t)v].end());
    }
    // Classes go last in both lists, after the categorical variables in variable order, as
    // readCategories expects. With ordered features only and labels 0 and 1, cat_count is 2 and
    // cat_map is 0, 1.
    catCount.push_back(nclasses);
    catMap.insert(catMap.end(), class_labels.begin(), class_labels.end());
    m.add("var_all", YamlNode::integer(var_count + 1));
    m.add("var_count", YamlNode::integer(var_count));
    m.add("ord_var_count", YamlNode::integer(var_count - catVars));
    m.add("cat_var_count", YamlNode::integer(catVars));
    // Filled completely before the next entry is added to m, so no reference into m has to outlive
    // a later add; types and ts below follow the same pattern.
    YamlNode& tp = m.add("training_params", YamlNode::map());
    tp.add("use_surrogates", YamlNode::integer(params.use_surrogates ? 1 : 0));
    tp.add("max_categories", YamlNode::integer(params.max_categories));
    tp.add("max_depth", YamlNode::integer(params.max_depth));
    tp.add("min_sample_count", YamlNode::integer(params.min_sample_count));
    tp.add("cross_validation_folds", YamlNode::integer(0));
    YamlNode& types = m.add("var_type", YamlNode::seq(true));
    for (int v = 0; v < var_count; ++v)
        types.add("", YamlNode::integer(isCategorical(v) ? 1 : 0));
    m.add("cat_count", yamlMatrix(1, (int)catCount.size(), "i", catCount));
    m.add("cat_map", yamlMatrix(1, (int)catMap.size(), "i", catMap));
    YamlNode& ts = m.add("trees", YamlNode::seq());
    for (const Tree& t : trees) {
        YamlNode& tn = ts.add("", YamlNode::map());
        tn.add("best_tree_idx", YamlNode::integer(-1));
        YamlNode& nodes = tn.add("nodes", YamlNode::seq());
        // Child numbers are not stored. readTree rebuilds them from the order and the depths, so
        // nodes must be in pre-order here.
        for (const Node& n : t.nodes) {
            YamlNode& nn = nodes.add("", YamlNode::map());
            nn.add("depth", YamlNode::integer(n.depth));
            nn.add("sample_count", YamlNode::integer(n.sample_count));
            nn.add("value", YamlNode::real(n.value));
            nn.add("norm_class_idx", YamlNode::integer(n.class_idx));
            nn.add("Tn", YamlNode::integer(0));
            nn.add("complexity", YamlNode::integer(0));
            nn.add("alpha", YamlNode::real(0));
            nn.add("node_risk", YamlNode::real(n.node_risk));
            nn.add("tree_risk", YamlNode::real(0));
            nn.add("tree_error", YamlNode::real(0));
            // A leaf gets no "splits" entry. An inner node must hold at least one split, or
            // reading would take it for a leaf and its children for misplaced nodes.
            if (n.left < 0)
                continue;
            YamlNode& splits = nn.add("splits", YamlNode::seq());
            for (const Split& s : n.splits) {
                YamlNode& sn = splits.add("", YamlNode::map("", true));
                sn.add("var", YamlNode::integer(s.var));
                sn.add("quality", YamlNode::real(s.quality, true));
                // An empty subset is the sign of an ordered split; a categorical one has at least
                // one word.
                if (s.subset.empty())
                    sn.add(s.inversed ? "gt" : "le", YamlNode::real(s.c, true));
                else
                    addCategories(sn, s, cat_values[(size_t)s.var].size());
            }
        }
    }
    return m;
}

std::string RandomForest::write(const std::string& name) const
{
    YamlNode top = YamlNode::map();
    top.add(name, toYaml());
    return writeYaml(top);
}

void RandomForest::read(const std::string& text, const std::string& name)
{
    // node below points into doc, so doc has to live until fromYaml has returned.
    const YamlNode doc = parseYaml(text);
    const YamlNode* node = doc.find(name);
    if (!node)
        throw RuntimeError("no forest named \"" + name + "\"");
    fromYaml(*node);
}

void RandomForest::fromYaml(const YamlNode& node)
{
    if (node.kind != YamlNode::MAP)
        throw RuntimeError("the forest is not a map");
    // Everything is read into a local forest that replaces this one in the last statement, so an
    // exception on the way leaves the current forest unchanged.
    RandomForest f;
    // An absent entry counts as a classifier; an explicit 0 is refused.
    if (optionalInt(node, "is_classifier", 1, 0, 1) != 1)
        throw RuntimeError("regression forests are not supported");
    // Read first because it bounds nactive_vars and sizes the per-variable vectors below.
    f.var_count = (int)intEntry(node, "var_count", 1, kMaxVars);
    f.nclasses = (int)intEntry(node, "nclasses", 1, kMaxClasses);
    f.nsamples = (int)intEntry(node, "nsamples", 0, INT32_MAX);
    f.nactive_vars = (int)intEntry(node, "nactive_vars", 0, f.var_count);
    const YamlNode* oob = node.find("oob_error");
    f.oob_error = oob && oob->isNumber() ? oob->number() : 0;
    // Every variable starts as ordered, which stands if the text has no var_type.
    f.var_type.assign((size_t)f.var_count, 0);
    f.cat_values.assign((size_t)f.var_count, {});
    int64_t catVars = 0;
    if (const YamlNode* types = node.find("var_type")) {
        if (types->kind != YamlNode::SEQ || types->items.size() != (size_t)f.var_count)
            throw RuntimeError("the forest's var_type does not list every variable");
        for (size_t v = 0; v < types->items.size(); ++v) {
            const YamlNode& t = types->items[v].second;
            if (t.kind != YamlNode::INT || (t.i != 0 && t.i != 1))
                throw RuntimeError("the forest's var_type holds a type other than 0 and 1");
            f.var_type[v] = (uint8_t)t.i;
            catVars += t.i;
        }
    }
    // The fallback is the expected value itself, so an absent count passes and a present one must
    // agree with var_type. The next check works the same way.
    if (optionalInt(node, "cat_var_count", catVars, 0, kMaxVars) != catVars)
        throw RuntimeError("the forest's cat_var_count does not count its categorical variables");
    if (optionalInt(node, "ord_var_count", f.var_count - catVars, 0, kMaxVars) != f.var_count - catVars)
        throw RuntimeError("the forest's ord_var_count does not count its ordered variables");
    if (const YamlNode* imp = node.find("var_importance")) {
        // Only the number of values is checked, so both the row written by toYaml and the column
        // written by mergeForestTexts are accepted.
        const std::vector<double> v = readYamlMatrix(*imp, "the forest's var_importance");
        if (v.size() != (size_t)f.var_count)
            throw RuntimeError("the forest's var_importance does not fit its variables");
        f.var_importance.assign(v.begin(), v.end());
    }
    // Has to follow var_type and nclasses, which it relies on, and precede the trees, whose splits
    // are checked against the categories it fills in.
    readCategories(node, catVars, f);
    // The fallbacks equal the defaults of Params. Fields without an entry here, such as
    // regression_accuracy and calc_var_importance, keep their defaults, and ntrees is set from the
    // tree count at the end.
    if (const YamlNode* tp = node.find("training_params"); tp && tp->kind == YamlNode::MAP) {
        f.params.use_surrogates = optionalInt(*tp, "use_surrogates", 1, 0, 1) != 0;
        f.params.max_categories = (int)optionalInt(*tp, "max_categories", 10, INT32_MIN, INT32_MAX);
        f.params.max_depth = (int)optionalInt(*tp, "max_depth", 15, INT32_MIN, INT32_MAX);
        f.params.min_sample_count = (int)optionalInt(*tp, "min_sample_count", 5, INT32_MIN, INT32_MAX);
    }
    // At least 1, so a forest that was read has at least one tree.
    const int64_t ntrees = intEntry(node, "ntrees", 1, INT32_MAX);
    const YamlNode* trees = node.find("trees");
    if (!trees || trees->kind != YamlNode::SEQ || (int64_t)trees->items.size() != ntrees)
        throw RuntimeError("the forest's trees do not match its ntrees");
    for (const auto& [k, t] : trees->items)
        f.trees.push_back(readTree(t, f));
    f.params.ntrees = (int)ntrees;
    *this = std::move(f);
}

std::string mergeForestTexts(const std::vector<std::string>& texts, const std::string& name)
{
    YamlNode out = YamlNode::map(kForestType);
    YamlNode trees = YamlNode::seq();
    int64_t treeTotal = 0;
    double errorTotal = 0;
    std::vector<double> importance;
    bool hasImportance = false;
    for (size_t k = 0; k < texts.size(); ++k) {
        const YamlNode doc = parseYaml(texts[k]);
        if (doc.items.empty() || doc.items[0].second.kind != YamlNode::MAP)
            throw RuntimeError("a forest to merge is empty");
        // The first top-level entry is taken whatever its name. part refers into doc, which ends
        // with this pass of the loop, so what is kept must be copied out.
        const YamlNode& part = doc.items[0].second;
        const double ntrees = partNumber(part, "ntrees");
        const YamlNode* imp = part.find("var_importance");
        if (k == 0) {
            // The four entries left out are gathered over the parts and written after the loop.
            // All others come from the first part alone, so the parts must agree on variables,
            // categories and classes: the splits of later trees are read against the first part's
            // lists.
            for (const auto& [key, v] : part.items)
                if (key != "trees" && key != "ntrees" && key != "oob_error" && key != "var_importance")
                    out.add(key, copyYamlNode(v, key));
            treeTotal += (int64_t)ntrees;
            errorTotal += partNumber(part, "oob_error");
            if (imp) {
                importance = readYamlMatrix(*imp, "var_importance");
                hasImportance = true;
            }
        } else {
            errorTotal += (float)partNumber(part, "oob_error");
            treeTotal += (int64_t)ntrees;
            // The first part decides whether the result has importances. If it has none, those of
            // later parts are ignored; if it has them, a later part without any adds zeros.
            if (hasImportance) {
                const std::vector<double> v =
                    imp ? readYamlMatrix(*imp, "var_importance") : std::vector<double>(importance.size(), 0);
                if (v.size() != importance.size())
                    throw RuntimeError("forests to merge differ in their variables");
                // With 1, 2 from the first part and 3, 4 from a second part of two trees, the sums
                // become 7 and 10.
                for (size_t i = 0; i < v.size(); ++i)
                    importance[i] += v[i] * ntrees;
            }
        }
        const YamlNode* partTrees = part.find("trees");
        if (!partTrees || partTrees->kind != YamlNode::SEQ)
            throw RuntimeError("a forest to merge has no trees");
        for (const auto& [key, t] : partTrees->items)
            trees.add("", copyYamlNode(t, "trees"));
    }
    out.add("trees", std::move(trees));
    // A total of zero trees gives 0 instead of a division by zero.
    out.add("oob_error", YamlNode::real(treeTotal ? errorTotal / (double)treeTotal : 0));
    out.add("ntrees", YamlNode::integer(treeTotal));
    if (hasImportance)
        out.add("var_importance", yamlMatrix((int)importance.size(), 1, "f", importance));
    YamlNode top = YamlNode::map();
    top.add(name, std::move(out));
    return writeYaml(top);
}
