/*
 * Keeps, per input and contig, the smallest file offset among the reads overlapping each window,
 * so that a later fetch can start there. setUp comes first and sizes everything; note may then run
 * on many threads, since windows are atomic minima, while walked collects the ranges covered.
 * finish turns those ranges into a verdict per contig, and floor answers 0, meaning no hint, until
 * then and wherever coverage was incomplete.
 */
#include "algo/sv/longread/SvReadFloors.h"

#include "readdata/reads/Read.h"

#include <algorithm>

namespace {
// The largest value, so the first real offset noted replaces it.
constexpr uint64_t kNoRead = ~uint64_t(0);
}  // namespace

void SvReadFloors::setUp(const std::vector<Contig>& contigs, size_t inputs)
{
    lengths_.clear();
    for (const Contig& c : contigs)
        lengths_.push_back(c.end);
    byInput_.clear();
    byInput_.resize(inputs);
    for (std::vector<Windows>& list : byInput_) {
        list.resize(contigs.size());
        for (size_t t = 0; t < contigs.size(); ++t) {
            Windows& w = list[t];
            // The extra window gives a position equal to the length a place too: length 8192 makes
            // 3 windows.
            w.count = ((size_t)lengths_[t] >> kShift) + 1;
            w.first = std::make_unique<std::atomic<uint64_t>[]>(w.count);
            for (size_t k = 0; k < w.count; ++k)
                w.first[k].store(kNoRead, std::memory_order_relaxed);
        }
    }
    walked_.assign(contigs.size(), {});
    whole_.assign(contigs.size(), false);
    finished_ = false;
}

void SvReadFloors::note(const Read& read)
{
    if (read.inputIndex < 0 || (size_t)read.inputIndex >= byInput_.size() || read.tid < 0 ||
        (size_t)read.tid >= lengths_.size() || read.fileOffset == 0)
        return;
    Windows& w = byInput_[(size_t)read.inputIndex][(size_t)read.tid];
    // end is exclusive, and a read without reference span counts as one base. A read at [4000,
    // 8192) touches windows 0 and 1.
    const size_t last = std::min<size_t>(w.count - 1, (size_t)(std::max(read.end, read.pos + 1) - 1) >> kShift);
    for (size_t k = std::min<size_t>((size_t)read.pos >> kShift, w.count - 1); k <= last; ++k) {
        // The least offset wins; a failed exchange reloads seen.
        uint64_t seen = w.first[k].load(std::memory_order_relaxed);
        while (read.fileOffset < seen && !w.first[k].compare_exchange_weak(seen, read.fileOffset)) {
        }
    }
}

void SvReadFloors::walked(int32_t tid, Locus begin, Locus end)
{
    if (tid >= 0 && (size_t)tid < walked_.size() && begin < end)
        walked_[(size_t)tid].emplace_back(begin, end);
}

void SvReadFloors::finish()
{
    for (size_t t = 0; t < walked_.size(); ++t) {
        std::vector<std::pair<Locus, Locus>>& parts = walked_[t];
        std::sort(parts.begin(), parts.end());
        // Sweeps the sorted ranges from 0 and stops growing at a gap: [0, 500), [400, 900), [1000,
        // 2000) reach 900.
        Locus reached = 0;
        for (const auto& [b, e] : parts)
            if (b <= reached)
                reached = std::max(reached, e);
        // Reads reaching a window may start anywhere before it: only a walk
        // from the contig's start sees them all.
        whole_[t] = lengths_[t] > 0 && reached >= lengths_[t];
    }
    finished_ = true;
}

uint64_t SvReadFloors::floor(int32_t input, int32_t tid, Locus pos) const
{
    if (!finished_ || input < 0 || (size_t)input >= byInput_.size() || tid < 0 || (size_t)tid >= whole_.size() ||
        !whole_[(size_t)tid])
        return 0;
    const Windows& w = byInput_[(size_t)input][(size_t)tid];
    const uint64_t f = w.first[std::min<size_t>((size_t)pos >> kShift, w.count - 1)].load(std::memory_order_relaxed);
    // No read reaches the window: reads starting after it are still to come.
    return f == kNoRead ? 0 : f;
}
