/*
 * Groups a region's calls by the haplotypes that carry them and writes the phase of each group
 * into the records. addCall turns each call into a bit pattern relative to the anchor haplotype
 * and a signed record number, kept in parallel vectors. writeSample sorts these into germline-risk
 * and other groups, joins compatible ones, and sets PID and PGT for the sample. The stored calls
 * are not changed by writing, so it can be repeated for another sample, each time adding to
 * phaseSpan.
 */
#include "algo/onco/kaltrin/KaltrinPhaser.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/NumberFormat.h"

TNPhaser::~TNPhaser() = default;

BuggyTNPhaser::BuggyTNPhaser(const std::vector<Allele>& haplotypes, std::vector<VariantContext>* calls,
                             const std::vector<int32_t>& selection)
    : width_(haplotypes.size()), calls_(calls), selection_(selection)
{
    // Pads a short selection with zeros, meaning not selected, so every index below width_ can be
    // read.
    selection_.resize(width_, 0);
    // The reference haplotype (index 0) never anchors.
    anchor_ = (int32_t)width_;
    // The first selected haplotype from index 1 up becomes the anchor. If there is none, anchor_
    // stays at width_, which is no haplotype's index, so calls are numbered as not carried by it.
    for (size_t k = 1; k < width_; ++k) {
        if (selection_[k] != 0) {
            anchor_ = (int32_t)k;
            break;
        }
    }
}

BuggyTNPhaser::~BuggyTNPhaser() = default;

void BuggyTNPhaser::addCall(const std::vector<Allele>& siteAlts, const std::vector<std::vector<int>>& support,
                            bool germlineRisk)
{
    int32_t passing = 0, first = -1;
    for (size_t i = 0; i < siteAlts.size(); ++i) {
        if (siteAlts[i].length != 0) {
            if (first < 0)
                first = (int32_t)i;
            ++passing;
        }
    }
    // A germline-risk call needs exactly one passing alternate. Other calls may have several, and
    // are then described by the first passing one alone.
    if (passing == 0 || (germlineRisk && passing != 1))
        return;
    static const std::vector<int> none;
    // Entry 0 of support is the reference, so alternate 1 is looked up at entry 2. A missing entry
    // is read as no carriers.
    const std::vector<int>& carriers = (size_t)first + 1 < support.size() ? support[(size_t)first + 1] : none;
    const bool flipped = std::find(carriers.begin(), carriers.end(), anchor_) == carriers.end();
    // A bit is set where the haplotype's carrying of the allele differs from
    // the anchor's, for selected haplotypes only.
    Pattern pattern(width_, !flipped);
    // With four haplotypes, the last three selected and 1 the anchor, carriers 1 and 3 give 0010
    // and a positive number. Carriers 2 alone also give 0010, but a negative number: the same
    // group, on opposite sides.
    for (int h : carriers)
        if (h >= 0 && (size_t)h < width_)
            pattern[(size_t)h] = flipped;
    for (size_t h = 0; h < width_; ++h)
        if (selection_[h] == 0)
            pattern[h] = false;
    // The list's size is the 1-based number of its last record, so the record must have been added
    // before this call. Without a list the number is 0, which stands for no record.
    const int32_t n = calls_ ? (int32_t)calls_->size() : 0;
    patterns_.push_back(std::move(pattern));
    callNumbers_.push_back(flipped ? -n : n);
    germline_.push_back(germlineRisk);
}

namespace {

bool isSubset(const std::vector<bool>& a, const std::vector<bool>& b)
{
    // Positions past the end of b count as clear.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] && (i >= b.size() || !b[i]))
            return false;
    return true;
}

size_t distance(const std::vector<bool>& a, const std::vector<bool>& b)
{
    size_t d = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        d += (i < a.size() && a[i]) != (i < b.size() && b[i]);
    return d;
}

} // namespace

void BuggyTNPhaser::writeSample(const std::string& sample)
{
    // std::vector<bool> compares bit 0 first with clear before set, the
    // order the groups are written in.
    using Groups = std::map<Pattern, std::vector<int32_t>>;
    // An all-clear pattern means no selected haplotype differs from the anchor for this call, so
    // it gives nothing to phase by and is left out.
    const Pattern empty(width_, false);
    Groups germline, other;
    for (size_t c = 0; c < patterns_.size(); ++c)
        if (patterns_[c] != empty)
            (germline_[c] ? germline : other)[patterns_[c]].push_back(callNumbers_[c]);

    struct Pair {
        Groups::const_iterator a, b;
        size_t distance;
    };
    std::vector<Pair> pairs;
    for (auto b = other.cbegin(); b != other.cend(); ++b)
        for (auto a = germline.cbegin(); a != germline.cend(); ++a)
            if (isSubset(a->first, b->first) || isSubset(b->first, a->first))
                pairs.push_back({a, b, distance(a->first, b->first)});
    // Pairs at equal distance keep the order in which the loops built them, so the result does not
    // depend on the sort.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& x, const Pair& y) { return x.distance < y.distance; });

    // Each germline group takes its nearest compatible group; a group of the
    // other calls may join several germline groups.
    Groups result = germline;
    std::vector<const Pattern*> usedA;
    std::vector<const Pattern*> usedB;
    for (const Pair& p : pairs) {
        // Groups are recognised by the address of their key, which holds because germline and
        // other are not changed after the pairs are built.
        if (std::find(usedA.begin(), usedA.end(), &p.a->first) != usedA.end())
            continue;
        std::vector<int32_t>& into = result[p.a->first];
        into.insert(into.end(), p.b->second.begin(), p.b->second.end());
        usedA.push_back(&p.a->first);
        usedB.push_back(&p.b->first);
    }
    // Groups that joined no germline group stand alone. Their pattern cannot be in result already:
    // an equal germline pattern has distance 0, so the two would have been joined first.
    for (auto b = other.cbegin(); b != other.cend(); ++b)
        if (std::find(usedB.begin(), usedB.end(), &b->first) == usedB.end())
            result.emplace(b->first, b->second);

    for (const auto& group : result) {
        const std::vector<int32_t>& members = group.second;
        // A single call has nothing to be in phase with and gets no PID or PGT.
        if (members.size() < 2 || !calls_)
            continue;
        auto record = [this](int32_t number) -> VariantContext* {
            const size_t r = (size_t)std::abs(number) - 1;
            return number != 0 && r < calls_->size() ? &(*calls_)[r] : nullptr;
        };
        const VariantContext* first = record(members.front());
        const VariantContext* last = record(members.back());
        if (!first || !last)
            continue;
        // POS is 0-based, so a first call at 99 with REF A and ALT G names the group 100_A_G.
        const std::string id = formatText("%u_", (unsigned)first->POS + 1) + decodeAllele(first->REF) + "_" +
                               (first->ALT.empty() ? std::string() : decodeAllele(first->ALT[0]));
        // Sides are told relative to the first member, which therefore gets 0|1 whatever its sign.
        // Members -6, 5 and -7 get 0|1, 1|0 and 0|1.
        const bool firstFlipped = members.front() < 0;
        for (int32_t number : members) {
            VariantContext* call = record(number);
            if (!call)
                continue;
            // Assigned, not appended: a call taken into two groups keeps the
            // later one's values, PID and PGT holding one value each.
            std::map<std::string, std::vector<std::string>>& values = call->FORMAT[sample];
            values["PID"] = {id};
            values["PGT"] = {(number < 0) != firstFlipped ? "1|0" : "0|1"};
        }
        // The group's list order, not position order: merged calls follow
        // the germline ones.
        phaseSpan += last->POS - first->POS;
    }
}
