// RandomForest's training (CART trees grown on bootstrap samples, with
// surrogate splits for missing values) and prediction; its stored layout is
// RandomForestYaml.cpp.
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

// Up to this many categories present at a node, a split of more than two
// classes tries every subset; above it, the categories' order by the share of
// the node's largest class.
constexpr size_t kMaxExhaustiveCategories = 12;

using TrainingSet = RandomForest::TrainingSet;

// The index of value among a variable's categories (ascending), or -1 when
// it is none of them (or not an integer).
int categoryIndex(const std::vector<int>& categories, float value)
{
    // The negated tests also reject NaN. The float literal rounds to 2^31, so the strict
    // comparison keeps the cast to int in range. With categories {1, 4, 9}, 4 gives 1, while 5 and
    // 4.5 give -1.
    if (!(value == std::nearbyint(value)) || !(std::fabs(value) < 2147483647.f))
        return -1;
    const auto it = std::lower_bound(categories.begin(), categories.end(), (int)value);
    return it != categories.end() && *it == (int)value ? (int)(it - categories.begin()) : -1;
}

// The best split found so far, or none while valid is false. Candidates are compared by quality in
// double; split.quality is its float copy. The initial -1 is also what gini returns for an empty
// side, so such a split never replaces it.
struct Candidate {
    bool valid = false;
    RandomForest::Split split;
    double quality = -1;
};

// One tree grown from a bootstrap sample. Every variable keeps the sample's
// positions sorted by value (missing values last); a node is one segment of
// each list, split by stable partitions, so no node sorts anything.
class TreeGrower {
public:
    // Only the number of ones in active_ matters here, since shuffleActive moves them before each
    // search. The data, parameters and generator are kept by reference and must outlive the
    // grower.
    TreeGrower(const TrainingSet& d, const RandomForest::Params& p, int nactive, CvRng& rng)
        : d_(d), p_(p), rng_(rng), active_(d.f, 0), sorted_(d.f)
    {
        for (size_t v = 0; v < d.f && (int)v < nactive; ++v)
            active_[v] = 1;
    }

    // Grows one tree without recursion: each stacked segment becomes a node, describe fills it,
    // and split either leaves it a leaf or reorders its segment and yields two child segments. The
    // grower can be reused for the next tree, because sortSample rebuilds the lists; active_ keeps
    // its shuffled state.
    void grow(const std::vector<int>& bag, RandomForest::Tree& tree)
    {
        bag_ = bag;
        sortSample();
        tree.nodes.clear();
        struct Work {
            int32_t parent;
            bool right;
            int depth;
            size_t begin, end;
        };
        // The root has no parent (-1), depth 0 and the whole sample as its segment.
        std::vector<Work> stack{{-1, false, 0, 0, bag_.size()}};
        while (!stack.empty()) {
            const Work w = stack.back();
            stack.pop_back();
            // Nodes are linked by index, not by pointer, because emplace_back may move the array.
            const int32_t id = (int32_t)tree.nodes.size();
            tree.nodes.emplace_back();
            if (w.parent >= 0)
                (w.right ? tree.nodes[w.parent].right : tree.nodes[w.parent].left) = id;
            size_t mid;
            const bool pure = describe(tree.nodes[id], w.depth, w.begin, w.end);
            if (pure || !split(tree.nodes[id], w.depth, w.begin, w.end, mid))
                continue;
            // Left pushed last so that it follows its parent: pre-order numbering.
            stack.push_back({id, true, w.depth + 1, mid, w.end});
            stack.push_back({id, false, w.depth + 1, w.begin, mid});
        }
    }

private:
    // The sample's positions of every variable in the data's value order,
    // the positions of a row drawn several times adjacent.
    void sortSample()
    {
        // Counting sort of the sample's positions by row. For bag {2, 0, 2} over three rows,
        // rowStart_ becomes {0, 1, 1, 3} and byRow_ {1, 0, 2}: row 0 was drawn at position 1, row
        // 1 never, row 2 at positions 0 and 2.
        const size_t n = bag_.size(), rows = d_.n;
        rowStart_.assign(rows + 1, 0);
        for (int r : bag_)
            ++rowStart_[(size_t)r + 1];
        for (size_t r = 0; r < rows; ++r)
            rowStart_[r + 1] += rowStart_[r];
        byRow_.resize(n);
        // A moving copy of the starts; rowStart_ itself must stay intact for the lookups below.
        fill_.assign(rowStart_.begin(), rowStart_.end() - 1);
        for (size_t pos = 0; pos < n; ++pos)
            byRow_[fill_[(size_t)bag_[pos]]++] = (int32_t)pos;
        for (size_t v = 0; v < d_.f; ++v) {
            std::vector<int32_t>& out = sorted_[v];
            out.clear();
            out.reserve(n);
            // Walking the presorted rows and expanding each into its draws gives value order
            // without sorting again for this tree. A row that was not drawn has an empty range and
            // adds nothing.
            for (int32_t r : d_.order[v])
                for (uint32_t k = rowStart_[(size_t)r]; k < rowStart_[(size_t)r + 1]; ++k)
                    out.push_back(byRow_[k]);
            // order holds only rows with a known value, so the others are appended here. Every
            // list thus holds all n positions, which lets one begin and end describe a node in all
            // of them.
            for (size_t r = 0; r < rows; ++r)
                if (!d_.known(v, r))
                    for (uint32_t k = rowStart_[r]; k < rowStart_[r + 1]; ++k)
                        out.push_back(byRow_[k]);
        }
        dirs_.assign(n, 0);
        primaryKnown_.assign(n, 0);
    }

    int cls(int32_t pos) const { return d_.cls[(size_t)bag_[(size_t)pos]]; }
    float value(size_t v, int32_t pos) const { return d_.value(v, (size_t)bag_[(size_t)pos]); }
    bool known(size_t v, int32_t pos) const { return d_.known(v, (size_t)bag_[(size_t)pos]); }

    // Fills the node's counts and majority class; whether it is pure.
    bool describe(RandomForest::Node& node, int depth, size_t begin, size_t end)
    {
        // Any variable's list would do, as a node's segment holds the same positions in each; the
        // first is used. Class counts {5, 3} give majority class 0 and a node_risk of 3, the
        // samples outside the majority. Equal counts choose the lower class index.
        counts_.assign((size_t)d_.k, 0);
        const int32_t* s = d_.f ? sorted_[0].data() : nullptr;
        for (size_t j = begin; j < end && s; ++j)
            ++counts_[(size_t)cls(s[j])];
        int best = 0;
        for (int c = 1; c < d_.k; ++c)
            if (counts_[(size_t)c] > counts_[(size_t)best])
                best = c;
        node.depth = depth;
        node.sample_count = (int)(end - begin);
        node.class_idx = best;
        node.value = d_.labels[(size_t)best];
        node.node_risk = (double)(end - begin) - counts_[(size_t)best];
        return counts_[(size_t)best] == (double)(end - begin);
    }

    void shuffleActive()
    {
        // Swapping random pairs keeps the number of active variables constant. The flags are not
        // reset between nodes, so each shuffle starts from the previous one, and it takes two
        // draws per variable whichever are active.
        const size_t f = active_.size();
        for (size_t v = 0; v < f; ++v) {
            const size_t a = rng_.next() % f, b = rng_.next() % f;
            std::swap(active_[a], active_[b]);
        }
    }

    // A threshold between two neighbouring values; rounding of the midpoint
    // may reach the upper one, which must stay on the right.
    static float between(float lo, float hi)
    {
        // Values up to and including the threshold go left, so returning lo still separates the
        // two. Values 1 and 2 give 1.5.
        const float c = (lo + hi) * 0.5f;
        return c < hi ? c : lo;
    }

    // Gini criterion of a split from the class counts of its two sides.
    static double gini(const std::vector<double>& left, const std::vector<double>& right)
    {
        // The sum over both sides of squared class counts divided by side size; larger means
        // purer. Left {3, 1} and right {0, 4} give 10/4 + 16/4 = 6.5, against 34/8 = 4.25 for the
        // unsplit {3, 5}.
        double lsq = 0, rsq = 0, nl = 0, nr = 0;
        for (size_t c = 0; c < left.size(); ++c) {
            lsq += left[c] * left[c];
            rsq += right[c] * right[c];
            nl += left[c];
            nr += right[c];
        }
        return nl > 0 && nr > 0 ? lsq / nl + rsq / nr : -1;
    }

    // Best Gini split of a categorical variable v: its present categories
    // ordered by their share of one class and cut between two of them (exact
    // for two classes), or, for more classes and few categories, every
    // subset. Categories absent from the node go with the larger side.
    Candidate bestCategorySplit(size_t v, size_t begin, size_t end)
    {
        // Here a value is a category index, so it addresses a row of the m x k count table
        // directly. The loop may stop at the first missing value because those are last in the
        // segment.
        const int32_t* s = sorted_[v].data();
        const size_t m = d_.categories[v].size(), k = (size_t)d_.k;
        catCounts_.assign(m * k, 0);
        for (size_t j = begin; j < end && known(v, s[j]); ++j)
            catCounts_[(size_t)value(v, s[j]) * k + (size_t)cls(s[j])] += 1;
        totals_.assign(m, 0);
        present_.clear();
        std::vector<double> classTotals(k, 0);
        for (size_t c = 0; c < m; ++c) {
            for (size_t y = 0; y < k; ++y) {
                totals_[c] += catCounts_[c * k + y];
                classTotals[y] += catCounts_[c * k + y];
            }
            if (totals_[c] > 0)
                present_.push_back(c);
        }
        Candidate best;
        // With fewer than two categories present there is nothing to separate, and the invalid
        // candidate is returned.
        const size_t p = present_.size();
        if (p < 2)
            return best;
        std::vector<uint8_t> left(m, 0), bestLeft;
        // Scores the assignment currently in left, counting only present categories. The strict
        // comparison keeps the earliest of equally good assignments, so the order of trial decides
        // ties.
        auto consider = [&] {
            left_.assign(k, 0);
            right_.assign(k, 0);
            for (size_t c : present_)
                for (size_t y = 0; y < k; ++y)
                    (left[c] ? left_ : right_)[y] += catCounts_[c * k + y];
            const double crit = gini(left_, right_);
            if (crit > best.quality) {
                best.quality = crit;
                bestLeft = left;
            }
        };
        if (k > 2 && p <= kMaxExhaustiveCategories) {
            // The first present category stays left: each split is met once.
            left[present_[0]] = 1;
            // Bit j - 1 of mask places present category j. For three categories a, b, c the masks
            // 0, 1, 2 try {a}, {a, b} and {a, c} on the left; the final mask, 3, is left out
            // because it would leave the right side empty.
            for (uint32_t mask = 0; mask + 1 < (1u << (p - 1)); ++mask) {
                for (size_t j = 1; j < p; ++j)
                    left[present_[j]] = (mask >> (j - 1)) & 1;
                consider();
            }
        } else {
            // For two classes either one gives the same set of cuts, so class 1 is used; otherwise
            // it is the node's most frequent class.
            const size_t y = k == 2 ? 1 : (size_t)(std::max_element(classTotals.begin(), classTotals.end()) -
                                                   classTotals.begin());
            // Compares the shares count/total by cross-multiplication. Shares 1/4 and 2/5 compare
            // as 1 * 5 < 2 * 4, so the first category comes first. The stable sort keeps equal
            // shares in category order.
            std::stable_sort(present_.begin(), present_.end(), [&](size_t a, size_t b) {
                return catCounts_[a * k + y] * totals_[b] < catCounts_[b * k + y] * totals_[a];
            });
            // The left side grows by one category per step, and the last category always stays
            // right so that neither side is empty.
            for (size_t i = 0; i + 1 < p; ++i) {
                left[present_[i]] = 1;
                consider();
            }
        }
        if (bestLeft.empty())
            return best;
        // Sizes of the two sides in samples, needed to place the absent categories; on a tie those
        // go right.
        double nl = 0, nr = 0;
        for (size_t c = 0; c < m; ++c)
            (bestLeft[c] ? nl : nr) += totals_[c];
        best.valid = true;
        best.split.var = (int)v;
        best.split.quality = (float)best.quality;
        // One bit per category, rounded up to whole 32-bit words: 33 categories take two. A
        // non-empty subset is also how direction and leaf recognise a categorical split.
        best.split.subset.assign((m + 31) / 32, 0);
        for (size_t c = 0; c < m; ++c)
            if (bestLeft[c] || (totals_[c] == 0 && nl > nr))
                setLeft(best.split.subset, c);
        return best;
    }

    // Best Gini split of variable v over the known values of [begin, end).
    Candidate bestSplit(size_t v, size_t begin, size_t end)
    {
        if (d_.categorical(v))
            return bestCategorySplit(v, begin, end);
        const int32_t* s = sorted_[v].data();
        // All known samples start on the right and move left one at a time in value order. Samples
        // with a missing value do not count in the criterion.
        right_.assign((size_t)d_.k, 0);
        left_.assign((size_t)d_.k, 0);
        size_t nk = 0;
        for (size_t j = begin; j < end && known(v, s[j]); ++j, ++nk)
            ++right_[(size_t)cls(s[j])];
        Candidate best;
        if (nk < 2)
            return best;
        // Sums of squared class counts, kept up to date in constant time per sample: raising a
        // count l adds 2l + 1, lowering a count r takes off 2r - 1.
        double lsq = 0, rsq = 0;
        for (double c : right_)
            rsq += c * c;
        size_t at = nk;
        float next = value(v, s[begin]);
        for (size_t i = 0; i + 1 < nk; ++i) {
            const size_t c = (size_t)cls(s[begin + i]);
            lsq += 2 * left_[c] + 1;
            rsq -= 2 * right_[c] - 1;
            ++left_[c];
            --right_[c];
            const float here = next;
            next = value(v, s[begin + i + 1]);
            // Equal values cannot be parted by a threshold, so no cut is scored here, but the
            // sample has already been moved.
            if (!(here < next))
                continue;
            // For classes A, A, B in value order, the cut after the first sample scores 1/1 + 2/2
            // = 2 and the cut after the second 4/2 + 1/1 = 3, so the second wins.
            const double crit = lsq / (double)(i + 1) + rsq / (double)(nk - i - 1);
            if (crit > best.quality) {
                best.quality = crit;
                at = i;
            }
        }
        // No cut was scored, which means that all known values are equal.
        if (at == nk)
            return best;
        best.valid = true;
        best.split.var = (int)v;
        best.split.c = between(value(v, s[begin + at]), value(v, s[begin + at + 1]));
        best.split.quality = (float)best.quality;
        return best;
    }

    // The categorical split of variable v that best agrees with the primary
    // directions: each category goes where most of its samples went.
    Candidate categorySurrogate(size_t v, size_t begin, size_t end, double maxlr)
    {
        // left_ and right_ are counted per category here, not per class as in the Gini searches.
        // Samples whose primary value is missing have no direction to agree with and are skipped.
        const int32_t* s = sorted_[v].data();
        const size_t m = d_.categories[v].size();
        left_.assign(m, 0);
        right_.assign(m, 0);
        for (size_t j = begin; j < end && known(v, s[j]); ++j)
            if (primaryKnown_[(size_t)s[j]])
                (dirs_[(size_t)s[j]] < 0 ? left_ : right_)[(size_t)value(v, s[j])] += 1;
        Candidate best;
        double agree = 0;
        std::vector<uint32_t> subset((m + 31) / 32, 0);
        // Each category agrees with the larger of its two counts. Counts of 3 left and 1 right add
        // 3 and set the left bit; a tie, or a category without samples, leaves the bit clear and
        // so goes right.
        for (size_t c = 0; c < m; ++c) {
            agree += std::max(left_[c], right_[c]);
            if (left_[c] > right_[c])
                setLeft(subset, c);
        }
        // maxlr is the size of the larger primary side, the agreement reached by sending
        // everything there. A surrogate that only equals it tells nothing and is dropped.
        if (!(agree > maxlr))
            return best;
        best.valid = true;
        best.quality = agree;
        best.split.var = (int)v;
        best.split.quality = (float)agree;
        best.split.subset = std::move(subset);
        return best;
    }

    // The split of variable v that best agrees with the primary directions.
    Candidate surrogate(size_t v, size_t begin, size_t end, double maxlr)
    {
        if (d_.categorical(v))
            return categorySurrogate(v, begin, end, maxlr);
        const int32_t* s = sorted_[v].data();
        // Pairs a value with 1 for primary left and 0 for right. They come out in ascending value
        // order because the segment is already sorted.
        pairs_.clear();
        double totalL = 0, totalR = 0;
        for (size_t j = begin; j < end && known(v, s[j]); ++j) {
            if (!primaryKnown_[(size_t)s[j]])
                continue;
            const int left = dirs_[(size_t)s[j]] < 0;
            pairs_.emplace_back(value(v, s[j]), left);
            (left ? totalL : totalR) += 1;
        }
        Candidate best;
        const size_t m = pairs_.size();
        if (m < 2)
            return best;
        double leftL = 0, leftR = 0, bestVal = -1;
        size_t at = m;
        bool inversed = false;
        for (size_t i = 0; i + 1 < m; ++i) {
            (pairs_[i].second ? leftL : leftR) += 1;
            if (!(pairs_[i].first < pairs_[i + 1].first))
                continue;
            // le counts agreements when low values go left, gt when they go right. For values 1,
            // 2, 3, 4 with primary directions R, R, L, L, the cut after 2 has le = 0 and gt = 4,
            // giving an inversed split at 2.5.
            const double le = leftL + (totalR - leftR), gt = leftR + (totalL - leftL);
            if (le > bestVal) {
                bestVal = le;
                at = i;
                inversed = false;
            }
            if (gt > bestVal) {
                bestVal = gt;
                at = i;
                inversed = true;
            }
        }
        // A surrogate must beat sending everything to the larger side.
        if (at == m || !(bestVal > maxlr))
            return best;
        best.valid = true;
        best.quality = bestVal;
        // The quality of a surrogate is a number of agreeing samples, not a Gini value, so it is
        // comparable only with that of other surrogates.
        best.split = {(int)v, inversed, between(pairs_[at].first, pairs_[at + 1].first), (float)bestVal, {}};
        return best;
    }

    // Training values of categorical variables are category indexes.
    static int8_t direction(const RandomForest::Split& s, float value)
    {
        // -1 means left and 1 right; 0 is kept free for callers to mean undecided. Inversion is
        // applied last, so an inversed split sends values above c to the left.
        int8_t d;
        if (!s.subset.empty())
            d = goesLeft(s.subset, (size_t)value) ? -1 : 1;
        else
            d = value <= s.c ? -1 : 1;
        return s.inversed ? (int8_t)-d : d;
    }

    // Splits the node when it may be and a split separates its samples; the
    // segments are reordered, left ones first, and mid is where the right start.
    bool split(RandomForest::Node& node, int depth, size_t begin, size_t end, size_t& mid)
    {
        const size_t n = end - begin;
        // A node of exactly min_sample_count samples is not split, and with the root at depth 0 no
        // node lies deeper than max_depth. Nodes stopped here, like pure ones, take no random
        // draws.
        if ((int64_t)n <= p_.min_sample_count || depth >= p_.max_depth || d_.f == 0)
            return false;
        shuffleActive();
        Candidate best;
        for (size_t v = 0; v < d_.f; ++v) {
            if (!active_[v])
                continue;
            Candidate c = bestSplit(v, begin, end);
            // Strictly better only, so among equal splits the variable with the lowest index wins.
            if (c.valid && c.quality > best.quality)
                best = c;
        }
        if (!best.valid)
            return false;
        const size_t pv = (size_t)best.split.var;
        // Positions are read through the first list, which stays in place until the partitions
        // below. Each sample gets its primary direction, or 0 if that value is missing; the
        // surrogate search reads these, so they must be set before it.
        const int32_t* members = sorted_[0].data();
        double nl = 0, nr = 0;
        for (size_t j = begin; j < end; ++j) {
            const int32_t pos = members[j];
            primaryKnown_[(size_t)pos] = known(pv, pos);
            dirs_[(size_t)pos] = primaryKnown_[(size_t)pos] ? direction(best.split, value(pv, pos)) : 0;
            if (primaryKnown_[(size_t)pos])
                (dirs_[(size_t)pos] < 0 ? nl : nr) += 1;
        }
        std::vector<RandomForest::Split> splits{best.split};
        if (p_.use_surrogates) {
            std::vector<Candidate> sur;
            // Surrogates are sought among all variables, not just the active ones.
            for (size_t v = 0; v < d_.f; ++v) {
                if (v == pv)
                    continue;
                Candidate c = surrogate(v, begin, end, std::max(nl, nr));
                if (c.valid)
                    sur.push_back(c);
            }
            // Best agreement first, since both the loop below and leaf use the first split whose
            // value is available. Equal ones stay in variable order.
            std::stable_sort(sur.begin(), sur.end(),
                             [](const Candidate& a, const Candidate& b) { return a.quality > b.quality; });
            for (const Candidate& c : sur)
                splits.push_back(c.split);
        }
        // Samples without the primary value take the first surrogate whose variable they know,
        // else the side that received more known samples, or the right one on a tie. Afterwards
        // every position of the segment has a non-zero direction, as partition requires.
        size_t left = 0;
        for (size_t j = begin; j < end; ++j) {
            const int32_t pos = members[j];
            if (!primaryKnown_[(size_t)pos]) {
                int8_t dir = 0;
                for (size_t k = 1; k < splits.size() && !dir; ++k)
                    if (known((size_t)splits[k].var, pos))
                        dir = direction(splits[k], value((size_t)splits[k].var, pos));
                dirs_[(size_t)pos] = dir ? dir : (nl > nr ? -1 : 1);
            }
            left += dirs_[(size_t)pos] < 0;
        }
        // Two non-empty children are required, so a one-sided result leaves the node a leaf; this
        // is checked before any list or the node's splits change.
        if (left == 0 || left == n)
            return false;
        // Every list must be partitioned, those of inactive variables too, or the child segments
        // would no longer hold the same samples in each.
        for (std::vector<int32_t>& list : sorted_)
            partition(list, begin, end);
        mid = begin + left;
        node.splits = std::move(splits);
        return true;
    }

    // Left positions first, each side in its previous order.
    void partition(std::vector<int32_t>& list, size_t begin, size_t end)
    {
        // Left positions are moved forward in place, which is fine since out never passes j; right
        // ones wait in scratch_. Keeping the order within each side keeps both children sorted by
        // value with missing values last. With only 1 going left, {4, 1, 3} becomes {1, 4, 3}.
        scratch_.clear();
        size_t out = begin;
        for (size_t j = begin; j < end; ++j) {
            const int32_t pos = list[j];
            if (dirs_[(size_t)pos] < 0)
                list[out++] = pos;
            else
                scratch_.push_back(pos);
        }
        std::copy(scratch_.begin(), scratch_.end(), list.begin() + (ptrdiff_t)out);
    }

    const TrainingSet& d_;
    const RandomForest::Params& p_;
    CvRng& rng_;
    std::vector<uint8_t> active_;
    // The data row drawn at each sample position. Everything below that is indexed by position
    // goes through it to reach the data, so a row drawn twice counts as two samples.
    std::vector<int> bag_;
    std::vector<std::vector<int32_t>> sorted_;
    std::vector<uint32_t> rowStart_, fill_;
    std::vector<int32_t> byRow_;
    std::vector<double> counts_, left_, right_, catCounts_, totals_;
    std::vector<size_t> present_;
    std::vector<std::pair<float, int>> pairs_;
    // Directions by sample position, written by split for the current node and read by surrogate
    // and partition.
    std::vector<int8_t> dirs_;
    std::vector<uint8_t> primaryKnown_;
    std::vector<int32_t> scratch_;
};

int activeCount(int requested, size_t features)
{
    // Zero or a negative request means the square root of the feature count, rounded up: 10
    // features give 4. A larger request is capped at the number of features.
    if (requested >= 1)
        return (int)std::min<size_t>((size_t)requested, features);
    return (int)std::ceil(std::sqrt((double)features));
}

} // namespace

// Copies the row-major input into columns, maps categories and labels to dense indexes, and
// presorts each variable once so that trees need not. The mapping must precede the sort, as order
// refers to the stored values. NaN counts as missing even without a mask.
RandomForest::TrainingSet::TrainingSet(const float* xs, const float* y, const uint8_t* missing, size_t rows,
                                       size_t cols, const uint8_t* varType)
    : n(rows), f(cols), types(cols, 0), categories(cols)
{
    x.resize(rows * cols);
    miss.resize(rows * cols);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t v = 0; v < cols; ++v) {
            const float value = xs[r * cols + v];
            x[v * rows + r] = value;
            miss[v * rows + r] = (missing && missing[r * cols + v]) || std::isnan(value);
        }
    }
    // Categorical values become the indexes of their categories.
    for (size_t v = 0; v < cols && varType; ++v) {
        if (!varType[v])
            continue;
        types[v] = 1;
        std::vector<int>& list = categories[v];
        for (size_t r = 0; r < rows; ++r) {
            const float value = x[v * rows + r];
            if (!known(v, r))
                continue;
            if (!(value == std::nearbyint(value)) || !(std::fabs(value) < 2147483647.f))
                throw RuntimeError("categorical feature " + std::to_string(v) + " holds a value that is not an integer");
            list.push_back((int)value);
        }
        // categoryIndex searches this list by bisection, so it must be sorted and free of
        // duplicates before the values are replaced. Values 10, 30, 10 give the list {10, 30} and
        // become 0, 1, 0.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        for (size_t r = 0; r < rows; ++r)
            if (known(v, r))
                x[v * rows + r] = (float)categoryIndex(list, x[v * rows + r]);
    }
    // Labels are truncated to int, and classes are numbered in ascending label order: labels 5 and
    // 7 become classes 0 and 1.
    for (size_t r = 0; r < rows; ++r)
        labels.push_back((int)y[r]);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    k = (int)labels.size();
    cls.resize(rows);
    for (size_t r = 0; r < rows; ++r)
        cls[r] = (int)(std::lower_bound(labels.begin(), labels.end(), (int)y[r]) - labels.begin());
    order.resize(cols);
    for (size_t v = 0; v < cols; ++v) {
        std::vector<int32_t>& o = order[v];
        for (size_t r = 0; r < rows; ++r)
            if (known(v, r))
                o.push_back((int32_t)r);
        const float* col = &x[v * rows];
        // Breaking ties by row makes the order fully determined even though std::sort is not
        // stable. Missing values, NaN among them, were left out above, so the comparison is a
        // valid ordering.
        std::sort(o.begin(), o.end(), [col](int32_t a, int32_t b) {
            return col[a] < col[b] || (col[a] == col[b] && a < b);
        });
    }
}

bool RandomForest::train(const float* x, const float* y, const uint8_t* missing, size_t rows, size_t cols,
                         const Params& p, uint64_t seed, const uint8_t* varType)
{
    // Checked before the training set is built from the arrays.
    if (rows == 0 || cols == 0)
        return false;
    return train(TrainingSet(x, y, missing, rows, cols, varType), p, seed);
}

bool RandomForest::train(const TrainingSet& d, const Params& p, uint64_t seed)
{
    const size_t rows = d.n, cols = d.f;
    // Refused before any member is changed, so a failed call keeps the previous forest. Rows are
    // held as 32-bit signed integers, hence the upper limit.
    if (rows == 0 || cols == 0 || p.ntrees < 1 || rows > (size_t)INT32_MAX)
        return false;
    params = p;
    class_labels = d.labels;
    nclasses = d.k;
    nsamples = (int)rows;
    var_count = (int)cols;
    var_type = d.types;
    cat_values = d.categories;
    nactive_vars = activeCount(p.nactive_vars, cols);
    trees.assign((size_t)p.ntrees, Tree());
    // The one generator behind the bootstrap draws, the variable shuffles and the importance
    // permutations. The order of these draws is part of the result: adding or moving one changes
    // the trees that follow for the same seed.
    CvRng rng(seed);
    TreeGrower grower(d, params, nactive_vars, rng);
    // Votes per row and class, cast only by trees that did not see the row in their sample.
    std::vector<int> votes(rows * (size_t)d.k, 0);
    std::vector<double> importance(cols, 0);
    std::vector<uint8_t> inbag(rows);
    std::vector<int> bag(rows), oob, perm;
    std::vector<float> sample(cols);
    std::vector<uint8_t> mask(cols);
    // A row as a caller gives it: categories by their values.
    auto valueOf = [&](size_t v, size_t r) {
        const float x = d.value(v, r);
        return d.categorical(v) && d.known(v, r) ? (float)d.categories[v][(size_t)x] : x;
    };
    // Training data holds category indexes while leaf expects category values, so the row is
    // translated back before it is sent down a tree.
    auto load = [&](size_t r) {
        for (size_t v = 0; v < cols; ++v) {
            sample[v] = valueOf(v, r);
            mask[v] = d.miss[v * rows + r];
        }
    };
    for (Tree& tree : trees) {
        std::fill(inbag.begin(), inbag.end(), 0);
        // Draws as many rows as there are, with replacement, so some repeat and others stay out of
        // the bag.
        for (size_t i = 0; i < rows; ++i) {
            bag[i] = (int)(rng.next() % rows);
            inbag[(size_t)bag[i]] = 1;
        }
        grower.grow(bag, tree);
        oob.clear();
        for (size_t r = 0; r < rows; ++r)
            if (!inbag[r])
                oob.push_back((int)r);
        int correct = 0;
        for (int r : oob) {
            load((size_t)r);
            const int c = leaf(tree, sample.data(), mask.data()).class_idx;
            ++votes[(size_t)r * (size_t)d.k + (size_t)c];
            correct += c == d.cls[(size_t)r];
        }
        // The permutation below starts at size() - 1 and needs at least one out-of-bag row.
        if (!p.calc_var_importance || oob.empty())
            continue;
        for (size_t v = 0; v < cols; ++v) {
            // Fisher-Yates shuffle of the out-of-bag rows: row oob[i] will borrow this variable's
            // value, and its missing flag, from row perm[i].
            perm = oob;
            for (size_t i = perm.size() - 1; i > 0; --i)
                std::swap(perm[i], perm[rng.next() % (i + 1)]);
            int permuted = 0;
            for (size_t i = 0; i < oob.size(); ++i) {
                const size_t r = (size_t)oob[i], from = (size_t)perm[i];
                load(r);
                sample[v] = valueOf(v, from);
                mask[v] = d.miss[v * rows + from];
                permuted += leaf(tree, sample.data(), mask.data()).class_idx == d.cls[r];
            }
            // The loss in correct answers when the variable is scrambled. With 40 correct before
            // and 31 after, this tree adds 9; a variable the tree does not use adds 0.
            importance[v] += correct - permuted;
        }
    }
    size_t voted = 0, wrong = 0;
    for (size_t r = 0; r < rows; ++r) {
        const int* vr = &votes[r * (size_t)d.k];
        int best = 0, total = 0;
        for (int c = 0; c < d.k; ++c) {
            total += vr[c];
            if (vr[c] > vr[best])
                best = c;
        }
        // A row that was in every bag has no votes and is left out of the error, so 2 wrong among
        // 9 voted rows of 10 gives 2/9.
        if (!total)
            continue;
        ++voted;
        wrong += best != d.cls[r];
    }
    oob_error = voted ? (double)wrong / (double)voted : 0;
    var_importance.clear();
    if (p.calc_var_importance) {
        double sum = 0;
        for (double& v : importance) {
            // A variable that did better when scrambled counts as zero, and the rest are scaled to
            // sum to 1: {6, -2, 2} becomes {0.75, 0, 0.25}. If nothing is positive, all are 0,
            // which avoids dividing by zero.
            v = std::max(v, 0.0);
            sum += v;
        }
        for (double v : importance)
            var_importance.push_back(sum > 0 ? (float)(v / sum) : 0.f);
    }
    return true;
}

// Walks from the root to a leaf for one row given in the caller's values. At each node the first
// usable split decides, the primary one before the surrogates. A null mask means that no value is
// missing. The tree needs at least its root node.
const RandomForest::Node& RandomForest::leaf(const Tree& tree, const float* sample, const uint8_t* missing) const
{
    const Node* node = &tree.nodes[0];
    while (node->left >= 0) {
        int dir = 0;
        for (const Split& s : node->splits) {
            if (missing && missing[s.var])
                continue;
            if (!s.subset.empty()) {
                // A value that was not among the training categories has no index and is treated
                // like a missing one: the next split is asked.
                const int c = categoryIndex(cat_values[(size_t)s.var], sample[s.var]);
                if (c < 0)
                    continue;
                dir = goesLeft(s.subset, (size_t)c) ? -1 : 1;
            } else {
                dir = sample[s.var] <= s.c ? -1 : 1;
            }
            if (s.inversed)
                dir = -dir;
            break;
        }
        // No split could decide, so the row follows the child that held more training samples, the
        // right one if both held the same number.
        if (!dir) {
            const Node& l = tree.nodes[(size_t)node->left];
            const Node& r = tree.nodes[(size_t)node->right];
            dir = r.sample_count - l.sample_count < 0 ? -1 : 1;
        }
        node = &tree.nodes[(size_t)(dir < 0 ? node->left : node->right)];
    }
    return *node;
}

float RandomForest::predictProb(const float* sample, const uint8_t* missing) const
{
    // Two classes make the answer a single number, and a non-empty forest keeps the division below
    // defined.
    if (nclasses != 2 || trees.empty())
        throw RuntimeError("predict_prob needs a trained forest of two classes");
    // Class 1 is the larger of the two labels, since labels are sorted. If 37 of 100 trees end in
    // a leaf of that class, the result is 0.37.
    int votes = 0;
    for (const Tree& t : trees)
        votes += leaf(t, sample, missing).class_idx == 1;
    return (float)votes / (float)trees.size();
}
