/*
 * Keeps target regions per contig and reshapes them. Region strings enter through parse; file
 * readers add targets with addContig and addTarget and close with finishLoad. contigs_ and
 * targets_ run in parallel, indexed by the position that index_ gives for a name, so both grow
 * together in addContig. pad, merge, splitOverlaps and splitTargets rewrite the targets of each
 * contig in place. pad and merge also leave a record, which preferWholeContigNames replays on
 * targets it creates later; the two splitting steps leave none, so they belong after it.
 */
#include "readdata/reference/IntervalList.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/ParseUtils.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

namespace {

// One value means both an unknown contig length and an open target end, and it is also the ceiling
// to which padTarget clamps.
constexpr uint32_t kUnknownLength = Interval::kOpenEnd;

// Targets with equal start and end compare as equal, and std::sort does not fix the order of
// equals, so the order in which mergeTargets joins their names is open.
bool lessByStartEnd(const IntervalList::Target& a, const IntervalList::Target& b)
{
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

void mergeTargets(std::vector<IntervalList::Target>& v)
{
    std::sort(v.begin(), v.end(), lessByStartEnd);
    std::vector<IntervalList::Target> out;
    for (IntervalList::Target& t : v) {
        if (t.start >= t.end)
            continue;
        // Strictly greater, so touching targets merge too: a [10, 20) and b [20, 30) become a|b
        // [10, 30). The sort guarantees that only the last kept target can reach the next one.
        if (out.empty() || t.start > out.back().end) {
            out.push_back(std::move(t));
            continue;
        }
        IntervalList::Target& kept = out.back();
        // The maximum matters when the next target lies inside the kept one: [10, 50) and [20, 30)
        // must stay [10, 50).
        kept.end = std::max(kept.end, t.end);
        if (t.name.empty())
            continue;
        if (kept.name.empty())
            kept.name = std::move(t.name);
        else
            kept.name += "|" + t.name;
    }
    v.swap(out);
}

// 64-bit arithmetic, then saturation: an open end (4294967295) stays open
// instead of wrapping to a small number.
void padTarget(IntervalList::Target& t, int64_t delta)
{
    // Without this test an empty target would come back to life: [50, 50) widened by 10 would
    // become [40, 60).
    if (t.start >= t.end)
        return;
    int64_t start = static_cast<int64_t>(t.start) - delta;
    int64_t end = static_cast<int64_t>(t.end) + delta;
    // With delta 10, [5, 20) gives -5 and 30 and is stored as [0, 30). With delta -10, [100, 110)
    // becomes the reversed [110, 100), which later pads skip and a merge drops.
    t.start = static_cast<uint32_t>(std::clamp<int64_t>(start, 0, kUnknownLength));
    t.end = static_cast<uint32_t>(std::clamp<int64_t>(end, 0, kUnknownLength));
}

} // namespace

IntervalList::IntervalList() = default;

IntervalList::~IntervalList() = default;

uint32_t IntervalList::addContig(const char* name, uint32_t length)
{
    auto [it, added] = index_.try_emplace(name, static_cast<uint32_t>(contigs_.size()));
    if (added) {
        // The name points at the map's own key, which stays at its address while other names are
        // added, so Contig and Target can hold it for the life of the list.
        contigs_.push_back(Contig{it->first.c_str(), 0, length});
        targets_.emplace_back();
    } else if (contigs_[it->second].end == kUnknownLength) {
        contigs_[it->second].end = length;
    }
    return it->second;
}

void IntervalList::addTarget(uint32_t index, uint32_t start, uint32_t end, uint8_t strand, std::string name)
{
    targets_[index].push_back(Target{contigs_[index].name, start, end, strand, std::move(name)});
    added_.resize(targets_.size());
    // Never lowered, unlike the size of targets_[index], which merging and splitting change;
    // preferWholeContigNames needs the count as added.
    ++added_[index];
}

void IntervalList::noteWholeName(const char* whole, const Interval& iv)
{
    wholeNames_.push_back(WholeName{whole, addContig(iv.contig)});
}

size_t IntervalList::targetCount() const
{
    size_t n = 0;
    for (const std::vector<Target>& v : targets_)
        n += v.size();
    return n;
}

void IntervalList::finishLoad(uint32_t kind)
{
    kinds_ |= kind;
    total_ = 0;
    for (const std::vector<Target>& v : targets_)
        total_ += v.size();
}

bool IntervalList::parse(const char* text)
{
    // The items point into the private copy; contig names are copied into
    // the index.
    std::string copy(text);
    std::vector<char*> items;
    splitInPlace(copy.data(), ",", items);
    for (char* item : items) {
        // Taken before iv.parse gets the writable item, because the comparison below needs the
        // full text.
        const std::string whole(item);
        Interval iv;
        if (!iv.parse(item)) {
            fputs(formatError("Failed to parse interval string %s\n", item), stderr);
            return false;
        }
        if (!*iv.contig)
            continue;
        addTarget(addContig(iv.contig), iv.start, iv.end, 0, std::string());
        if (whole != iv.contig)
            noteWholeName(whole.c_str(), iv);
    }
    return true;
}

void IntervalList::preferWholeContigNames(const std::vector<Contig>& table)
{
    std::set<std::string_view> names;
    for (const Contig& c : table)
        names.insert(c.name);
    // Per contig read from a split name: how many of its targets came from
    // texts that name a contig of the table whole.
    std::map<uint32_t, uint32_t> resolvable;
    for (const WholeName& w : wholeNames_)
        if (names.count(w.whole))
            ++resolvable[w.split];
    // Example: HLA-A*01:01:01:01 and HLA-A*01:01:01:02 are both read on HLA-A*01:01:01, so added_
    // is 2. If the table has both whole names, count is 2 and both are replaced; if it has just
    // one, count is 1 and the split reading stays.
    for (const auto& [split, count] : resolvable) {
        // The split reading stands when the table knows it, or when some of
        // its targets name no table contig whole (they stay wrong, and reported).
        if (ignored_.count(split) || names.count(contigs_[split].name) || count != added_[split])
            continue;
        targets_[split].clear();
        ignored_.insert(split);
        // No lookup in names is needed here: count equals added_[split], so every text noted for
        // this contig is known to the table.
        for (const WholeName& w : wholeNames_) {
            if (w.split != split)
                continue;
            uint32_t index = addContig(w.whole.c_str());
            addTarget(index, 0, kUnknownLength, 0, std::string());
            for (int32_t n : padding_)
                padTarget(targets_[index].back(), n);
            if (merged_)
                mergeTargets(targets_[index]);
        }
    }
}

void IntervalList::pad(int32_t n)
{
    if (n == 0)
        return;
    // Kept in call order even when the list has no targets yet, since the replay must clamp step
    // by step as here.
    padding_.push_back(n);
    for (std::vector<Target>& v : targets_)
        for (Target& t : v)
            padTarget(t, n);
}

void IntervalList::merge()
{
    merged_ = true;
    for (std::vector<Target>& v : targets_)
        mergeTargets(v);
}

void IntervalList::splitOverlaps()
{
    for (std::vector<Target>& v : targets_)
        for (size_t i = 0; i + 1 < v.size(); ++i)
            if (v[i].end > v[i + 1].start) {
                // Halves round up: [10, 20) and [15, 30) meet at (20 + 15 + 1) / 2 = 18 and become
                // [10, 18) and [18, 30). The sum is taken in 64 bits because two large 32-bit ends
                // would wrap.
                uint64_t mid = (uint64_t(v[i].end) + v[i + 1].start + 1) / 2;
                v[i].end = static_cast<uint32_t>(mid);
                v[i + 1].start = static_cast<uint32_t>(mid);
            }
}

void IntervalList::splitTargets(uint64_t binSize)
{
    ALWAYS_ASSERT(binSize >= 1);
    for (std::vector<Target>& v : targets_) {
        std::vector<Target> out;
        for (Target& t : v) {
            // A reversed target counts as length 0 and passes through uncut; a plain unsigned
            // subtraction would wrap to a huge length.
            uint64_t length = t.end > t.start ? t.end - t.start : 0;
            if (length < 2 * binSize) {
                out.push_back(std::move(t));
                continue;
            }
            // Spreads the remainder over the parts: length 1000 with binSize 300 gives 3 parts and
            // step 333, so a target from 0 is cut at 333 and 666 and the last part takes 334. The
            // step stays below 1.5 * binSize, so a cut never leaves an empty last part.
            uint64_t step = length / (length / binSize);
            uint64_t at = t.start;
            for (uint64_t k = 0;; ++k) {
                bool last = t.end - at < 2 * binSize;
                uint64_t to = last ? t.end : at + step;
                std::string name = t.name.empty() ? std::string() : t.name + "_" + std::to_string(k);
                out.push_back(Target{t.contig, static_cast<uint32_t>(at), static_cast<uint32_t>(to), t.strand, std::move(name)});
                if (last)
                    break;
                at = to;
            }
        }
        v.swap(out);
    }
}

bool IntervalList::sort(std::map<std::string, std::vector<Target>>& out) const
{
    if (!(kinds_ & (KIND_PICARD | KIND_BED)))
        return false;
    for (size_t i = 0; i < contigs_.size(); ++i) {
        if (targets_[i].empty())
            continue;
        // try_emplace copies the targets only for a contig new to out; the sort below runs either
        // way, so targets already in out get sorted as well.
        std::vector<Target>& v = out.try_emplace(contigs_[i].name, targets_[i]).first->second;
        std::sort(v.begin(), v.end(), lessByStartEnd);
    }
    return true;
}

void IntervalList::toContigMap(std::map<std::string, std::vector<Interval>>& out) const
{
    for (size_t i = 0; i < contigs_.size(); ++i) {
        // Skipped before out[...] is touched, which would otherwise create an empty entry for the
        // contig.
        if (targets_[i].empty())
            continue;
        std::vector<Interval>& v = out[contigs_[i].name];
        for (const Target& t : targets_[i])
            v.push_back(Interval{t.contig, t.start, t.end});
    }
}

int32_t IntervalList::checkContigs(const std::vector<Contig>& table) const
{
    std::vector<bool> present(contigs_.size(), false);
    bool sizeError = false;
    for (const Contig& c : table) {
        auto it = index_.find(c.name);
        if (it == index_.end())
            continue;
        present[it->second] = true;
        uint32_t length = contigs_[it->second].end;
        if (length != kUnknownLength && length != c.end) {
            fprintf(stderr, lookupErrorFormat("Contig %s from the interval list has an unexpected size %u != %u\n"),
                    c.name, length, c.end);
            sizeError = true;
        }
    }
    // Decided after the whole table was compared, so each conflict is printed, and a length
    // conflict outranks a missing contig.
    if (sizeError)
        return -1;
    for (uint32_t split : ignored_)
        present[split] = true;
    return std::find(present.begin(), present.end(), false) != present.end() ? 0 : 1;
}
