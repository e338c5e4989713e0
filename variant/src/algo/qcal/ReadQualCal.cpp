/*
 * Turns a recalibration table file into flat byte tables, one per read group and event, and
 * rewrites a read's qualities by looking them up. init loads the file, delayed_init computes the
 * bytes from the parsed counts, and recalibrate then only reads them. Quantization levels must be
 * set before delayed_init, because the quantized value is baked into each byte. mapReadGroup
 * records the platform of a read group, without which recalibrate leaves its reads alone. The byte
 * layout is written in clearEPSVecOne and read in recalibrateBases and lookUp, so these must
 * change together.
 */
#include "algo/qcal/ReadQualCal.h"
#include "algo/qcal/qcal_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

// Four arrays of 1024 four-byte keys take 16 KiB of stack for each call.
constexpr int32_t kStackKeys = 1024;

// Key arrays of one read: on the stack for the usual lengths, so that
// recalibrating allocates nothing; longer reads take the heap.
class KeyScratch {
public:
    // All four arrays lie in one block, length_ entries apart. base_ can point into this object's
    // own stack_, so an instance must not be copied or moved.
    explicit KeyScratch(int32_t length)
    {
        if (length > kStackKeys) {
            heap_.resize(kArrays * (size_t)length);
            base_ = heap_.data();
        } else {
            base_ = stack_;
        }
        length_ = (size_t)length;
    }
    int32_t* substitution() { return base_; }
    int32_t* indel() { return base_ + length_; }
    // The context keys of substitutions (0) and indels (1).
    int32_t* context(int32_t n) { return base_ + (2 + (size_t)n) * length_; }

private:
    static constexpr size_t kArrays = 4;
    int32_t stack_[kArrays * kStackKeys];
    std::vector<int32_t> heap_;
    int32_t* base_;
    size_t length_;
};

// One event's lookup table as the per-base walk reads it; q null: the
// event is not recalibrated.
struct EventLookup {
    uint8_t* q = nullptr;
    const uint8_t* table = nullptr;
    // These defaults describe an empty range: every byte is below 255 or above 0 and so gets the
    // outside value.
    uint8_t lo = 255, hi = 0, outside = 0;
    size_t plane = 0;   // bytes per quality byte: context slots x cycle slots
};

// A base's new quality: unchanged below minQual, the read-group value
// outside the event's quality range, else the cell of (x, context, cycle);
// cell is the offset of (context, cycle) inside a quality's plane.
inline void lookUp(const EventLookup& e, int32_t j, size_t cell, int32_t minQual)
{
    const uint8_t x = e.q[j];
    if (x < minQual)
        return;
    // The range test has to come first, as x - lo would be negative for a smaller x and index far
    // beyond the table.
    e.q[j] = x < e.lo || x > e.hi ? e.outside : e.table[cell + e.plane * (size_t)(x - e.lo)];
}

// Rewrites the qualities of every given event in one walk: insertions and
// deletions share their keys, so their cell offset is computed once. The
// lookups are copied into locals: stores through the quality pointers could
// otherwise alias them and force reloads per base.
template <bool kSubstitutions, bool kInsertions, bool kDeletions>
void recalibrateBases(const EventLookup (&events)[ReadQualCal::kEvents], int32_t length, int32_t minQual,
                      size_t cycleSlots, const int32_t* substitutionContexts, const int32_t* substitutionCycles,
                      const int32_t* indelContexts, const int32_t* indelCycles)
{
    const EventLookup m = events[ReadQualCal::M], i = events[ReadQualCal::I], d = events[ReadQualCal::D];
    for (int32_t j = 0; j < length; ++j) {
        // The leading 1 skips byte 0, which holds the outside value. The cycle varies fastest,
        // then the context, then the quality.
        if (kSubstitutions)
            lookUp(m, j, 1 + (size_t)substitutionCycles[j] + cycleSlots * (size_t)substitutionContexts[j], minQual);
        if (kInsertions || kDeletions) {
            const size_t cell = 1 + (size_t)indelCycles[j] + cycleSlots * (size_t)indelContexts[j];
            if (kInsertions)
                lookUp(i, j, cell, minQual);
            if (kDeletions)
                lookUp(d, j, cell, minQual);
        }
    }
}

using BasesWalk = void (*)(const EventLookup (&)[ReadQualCal::kEvents], int32_t, int32_t, size_t, const int32_t*,
                           const int32_t*, const int32_t*, const int32_t*);

// The walk for a set of events (bit e set: event e is recalibrated).
const BasesWalk kBasesWalks[8] = {
    recalibrateBases<false, false, false>, recalibrateBases<true, false, false>,
    recalibrateBases<false, true, false>,  recalibrateBases<true, true, false>,
    recalibrateBases<false, false, true>,  recalibrateBases<true, false, true>,
    recalibrateBases<false, true, true>,   recalibrateBases<true, true, true>,
};

// An empty range needs only byte 0. The sum is done in 64 bits so that the caller can compare it
// with the limit before allocating: range 2 to 40 with 17 context and 1001 cycle slots gives 1 +
// 40 x 17 x 1001 = 680681.
uint64_t eventTableBytes(ReadQualCal::DimensionIndex range, uint64_t contextSlots, uint64_t cycleSlots)
{
    if (range.empty())
        return 1;
    return 1 + (uint64_t)(range.hi - range.lo + 2) * contextSlots * cycleSlots;
}

// Key of a context text: letter t at bits 2t (checked to be ACGT at load).
int32_t contextKeyOf(const std::string& text)
{
    // The first letter takes the lowest bits. Texts of two letters give keys 0 to 15, which leaves
    // 16 free as the key of an invalid context.
    int32_t key = 0;
    for (size_t t = 0; t < text.size(); ++t)
        key |= qcal::kTables.baseIndex[(uint8_t)text[t]] << (2 * t);
    return key;
}

}  // namespace

ReadQualCal::ReadQualCal(std::string path, int mode) : path_(std::move(path)), mode_(mode) {}

ReadQualCal::~ReadQualCal() = default;

void ReadQualCal::init(bool deferred)
{
    static Timer* timer = getTimer("ReadQualCal::init");
    TimerScope scope(timer);
    // Remembers that the lookup tables are still to be built; delayed_init does nothing without
    // it.
    deferred_ = deferred;
    // One message naming the file and why, whoever asked for the table.
    if (!loadTable(path_, ':', mode_ == 1))
        throw InvalidArgument(
            formatError("QualCal failed to load table file %s: %s", path_.c_str(), loadProblem_.c_str()));
}

void ReadQualCal::delayed_init(thread_coop* pool)
{
    static Timer* timer = getTimer("ReadQualCal::delayed_init");
    TimerScope scope(timer);
    pool_ = pool;
    // The flag is cleared only after the build, so a second call does nothing, while a build that
    // throws leaves it set.
    if (mode_ == 0 && deferred_) {
        buildTables();
        deferred_ = false;
    }
}

void ReadQualCal::setQuantizationLevels(const std::vector<int32_t>& levels)
{
    staticLevels_ = levels;
    // The levels are only stored here and take effect in buildTables, so a later call would not
    // change tables already built. An empty list is accepted with a warning and leaves the
    // quantization as it is.
    staticLevelsSet_ = true;
    if (levels.empty())
        fprintf(stderr, "Warning: the static quantization level is 0!\n");
}

int32_t ReadQualCal::platformIndex(const char* platform) { return qcal::platformIndexOf(platform); }

// Finds the index of a read group in this table and, given a platform, stores it for recalibrate.
// It writes platforms_, which recalibrate reads without a lock, so mapping must be finished before
// reads are processed.
int32_t ReadQualCal::mapReadGroup(const char* id, const char* platform)
{
    int32_t index = -1;
    if (indexed_ && id) {
        auto it = groupIndex_.find(id);
        if (it != groupIndex_.end())
            index = it->second;
    }
    // Without a platform this is a plain lookup that stores nothing.
    if (!platform)
        return index;
    if (platforms_.size() < groups_.size())
        platforms_.resize(groups_.size(), -1);
    const int32_t p = platformIndex(platform);
    // An unknown platform gives -1 even for a read group the table lists, since cycle keys depend
    // on the platform.
    if (p < 0)
        return -1;
    if (index >= 0)
        platforms_[(size_t)index] = p;
    return index;
}

int32_t ReadQualCal::contextSize(int32_t event) const
{
    // Insertions and deletions share one context size, which is what lets them share their context
    // keys as well.
    return event == M ? args_.mismatches_context_size : args_.indels_context_size;
}

uint8_t ReadQualCal::qualityByte(double quality, int32_t offset) const
{
    // Rounds first, then limits to 1..maximumQuality. With the identity map and offset 33, 37.4
    // becomes 37 and is stored as 70.
    const double q = std::max(std::min(std::round(quality), (double)args_.maximumQuality), 1.0);
    const size_t at = (size_t)q;
    // A quality beyond the end of the quantization map is used as it is.
    const int32_t mapped = at < quant_.size() ? quant_.quantized[at] : (int32_t)at;
    return (uint8_t)(mapped + offset);
}

void ReadQualCal::buildTables()
{
    // With table quantization the map stays as loading left it; otherwise the identity replaces
    // it.
    if (!args_.table_quantization)
        quant_.setIdentity(args_.maximumQuality);
    // Comes after the identity, which would overwrite the levels, and before the tables, whose
    // bytes already contain the quantized value.
    if (staticLevelsSet_)
        quant_.applyStaticLevels(staticLevels_, roundDown_);
    cycle_.maxCycle = args_.maximum_cycle_value;
    // The cycle slots must be known before any read group is built, because they set the size and
    // stride of each table.
    cycle_.build();
    // Both vectors get their full size up front. Each task then touches only the entries of its
    // own read group, so the pool needs no lock.
    tables_.assign(kEvents * groups_.size(), {});
    ranges_.assign(kEvents * groups_.size(), DimensionIndex{});
    if (pool_ && pool_->threadCount() > 0) {
        runTasks(pool_, groups_.size(), [this](size_t g) { clearEPSVecOne(g); });
    } else {
        for (size_t g = 0; g < groups_.size(); ++g)
            clearEPSVecOne(g);
    }
    // The parsed cells are released once the bytes exist, so parsedGroups shows none of them
    // afterwards and the tables cannot be built again from them.
    for (ParsedGroup& g : groups_)
        for (int32_t e = 0; e < kEvents; ++e) {
            std::map<int32_t, QCalDataUnit>().swap(g.quality[e]);
            std::map<int32_t, std::map<std::string, QCalDataUnit>>().swap(g.context[e]);
            std::map<int32_t, std::map<std::string, QCalDataUnit>>().swap(g.cycle[e]);
        }
}

// Fills one read group's tables from coarse to fine: the group value everywhere, then each
// quality's plane, each context row and finally the cycle cells. Each layer overwrites the one
// before, so the order matters, and a cell without data of its own keeps the value of the coarser
// layer.
void ReadQualCal::clearEPSVecOne(size_t groupIndex)
{
    static Timer* timer = getTimer("ReadQualCal::clearEPSVecOne");
    TimerScope scope(timer);
    ParsedGroup& g = groups_[groupIndex];
    const int32_t maxQ = args_.maximumQuality;
    const int32_t cycles = cycle_.count();
    const size_t cycleSlots = (size_t)cycles + 1;
    for (int32_t e = 0; e < kEvents; ++e) {
        // The table stays empty, which recalibrate takes to mean that this event is not
        // recalibrated.
        if (!g.hasEvent[e])
            continue;
        const int32_t offset = e == M ? 0 : 33;
        const int32_t contexts = 1 << (2 * contextSize(e));
        // The extra slot belongs to the invalid context key, so bases without a usable context
        // need no test in the walk.
        const size_t contextSlots = (size_t)contexts + 1;
        const DimensionIndex range = g.range[e];
        const uint64_t bytes = eventTableBytes(range, contextSlots, cycleSlots);
        if (bytes > kMaxLookupBytes)
            throw RuntimeError(formatError("the recalibration table of read group %s needs %llu bytes, more than "
                                           "the limit of %llu",
                                           g.id.c_str(), (unsigned long long)bytes,
                                           (unsigned long long)kMaxLookupBytes));
        std::vector<uint8_t>& table = tables_[kEvents * groupIndex + (size_t)e];
        try {
            table.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            throw RuntimeError(formatError("Out of memory"));
        }
        ranges_[kEvents * groupIndex + (size_t)e] = range;

        QCalDataUnit& rg = g.group[e];
        // A configured prior replaces the reported quality for substitutions only.
        const double epsilon = args_.prior > 0 && e == M ? args_.prior : rg.reported;
        rg.empirical = qcal::bayesianEmpiricalQuality(rg.observations, maxQ, epsilon, rg.realErrors());
        // This also sets byte 0, the value for qualities outside the range.
        std::fill(table.begin(), table.end(), qualityByte(rg.empirical, offset));
        if (range.empty())
            continue;
        const size_t qualityStride = contextSlots * cycleSlots;
        // With lo 2, 17 context slots and 5 cycle slots, quality 3, context 2 and cycle key 4 lie
        // at 1 + 4 + 5 x (2 + 17) = 100. The walk gets there as cell 15 plus one plane of 85.
        auto cellAt = [&](int32_t q, size_t c, size_t y) {
            return 1 + y + cycleSlots * (c + contextSlots * (size_t)(q - range.lo));
        };

        for (auto& [q, cell] : g.quality[e]) {
            // Each layer takes the empirical quality of the layer above as its prior, so sparse
            // cells start from the group's value.
            cell.empirical = qcal::bayesianEmpiricalQuality(cell.observations, maxQ, rg.empirical, cell.realErrors());
            std::fill_n(table.begin() + (ptrdiff_t)cellAt(q, 0, 0), qualityStride, qualityByte(cell.empirical, offset));
        }
        // A quality that has context or cycle rows but no row of its own falls back to the group's
        // value.
        auto baseOf = [&](int32_t q) {
            auto it = g.quality[e].find(q);
            return it != g.quality[e].end() ? it->second.empirical : rg.empirical;
        };

        // Context deltas per quality, kept for the cycle rows of that quality.
        std::map<int32_t, std::vector<double>> deltas;
        for (auto& [q, rows] : g.context[e]) {
            const double base = baseOf(q);
            std::vector<double>& delta = deltas[q];
            // NAN marks contexts without data; a 0 would look like a context that was measured and
            // made no difference.
            delta.assign((size_t)contexts, NAN);
            for (auto& [text, cell] : rows) {
                const size_t c = (size_t)contextKeyOf(text);
                cell.empirical = qcal::bayesianEmpiricalQuality(cell.observations, maxQ, base, cell.realErrors());
                delta[c] = cell.empirical - base;
                std::fill_n(table.begin() + (ptrdiff_t)cellAt(q, c, 0), cycleSlots, qualityByte(cell.empirical, offset));
            }
        }
        for (auto& [q, rows] : g.cycle[e]) {
            const double base = baseOf(q);
            auto kept = deltas.find(q);
            for (auto& [text, cell] : rows) {
                int64_t cycle = 0;
                (void)qcal::parseInt64(text, cycle);   // checked when the row was read
                const size_t y = (size_t)cycle_.keyOf(cycle);
                cell.empirical = qcal::bayesianEmpiricalQuality(cell.observations, maxQ, base, cell.realErrors());
                const double cycleDelta = cell.empirical - base;
                // The loop includes the invalid context slot, which never has a delta and so gets
                // the plain cycle value.
                for (size_t c = 0; c <= (size_t)contexts; ++c) {
                    const bool hasDelta = kept != deltas.end() && c < (size_t)contexts && !std::isnan(kept->second[c]);
                    // Context and cycle effects are added to the quality's own value: base 30,
                    // context 27 and cycle 32 give 30 - 3 + 2 = 29. The deltas are unrounded, so
                    // rounding happens once, in qualityByte.
                    const double value = hasDelta ? base + kept->second[c] + cycleDelta : cell.empirical;
                    table[cellAt(q, c, y)] = qualityByte(value, offset);
                }
            }
        }
    }
}

size_t ReadQualCal::tableBytes() const
{
    size_t total = 0;
    for (const auto& t : tables_)
        total += t.size();
    return total;
}

// Rewrites the given arrays in place, skipping null ones. Returns 0 with nothing changed when the
// read cannot be recalibrated, otherwise 1. Member state is only read and the keys live in a
// local, so threads can share one table.
int ReadQualCal::recalibrate(Read* read, uint8_t* quals, uint8_t* insertions, uint8_t* deletions,
                             int32_t index) const
{
    if (!read->readGroup || index < 0 || (size_t)index >= groups_.size() || (size_t)index >= platforms_.size() ||
        platforms_[(size_t)index] < 0)
        return 0;
    const int32_t length = read->len;
    const uint8_t* stored = read->getQuals();
    // A read stored without qualities has none to recalibrate.
    if (length <= 0 || !stored || stored[0] == 0xff)
        return 0;
    const uint8_t* bases = read->getBases();
    // In SAM flags 0x1 means paired and 0x80 the last read of the pair; both bits must be set.
    const bool second = (read->flag & 0x81) == 0x81;
    KeyScratch keys(length);
    qcal::computeCycleKeys(bases, length, platforms_[(size_t)index], second, read->isReverse(), cycle_,
                           keys.substitution(), keys.indel());
    int32_t spanStart = 0, spanLength = 0;
    // The span and all keys are computed before the walk, which overwrites the qualities that the
    // span is derived from.
    qcal::highQualitySpan(quals ? quals : stored, length, args_.context_low_quality_tail, spanStart, spanLength);

    uint8_t* arrays[kEvents] = {quals, insertions, deletions};
    const std::vector<uint8_t>* tables[kEvents];
    bool needed[2] = {false, false};   // context keys per size slot
    for (int32_t e = 0; e < kEvents; ++e) {
        tables[e] = &tables_[kEvents * (size_t)index + (size_t)e];
        // Context keys are computed only for a size that some event will use. Insertions and
        // deletions share slot 1.
        if (arrays[e] && !tables[e]->empty())
            needed[e == M ? 0 : 1] = true;
    }
    const int32_t sizes[2] = {contextSize(M), contextSize(I)};
    // The invalid key is the number of valid contexts, 16 for size 2, and selects the extra slot
    // that clearEPSVecOne reserved.
    const int32_t invalid[2] = {1 << (2 * sizes[0]), 1 << (2 * sizes[1])};
    // When both sizes are needed, a single call fills both arrays.
    if (needed[0] && needed[1]) {
        int32_t* const out[2] = {keys.context(0), keys.context(1)};
        qcal::computeContextKeys(length, sizes, invalid, bases, spanStart, spanLength, read->isReverse(), out);
    } else {
        for (int32_t n = 0; n < 2; ++n)
            if (needed[n])
                qcal::computeContextKeys(length, sizes[n], invalid[n], bases, spanStart, spanLength,
                                         read->isReverse(), keys.context(n));
    }
    const size_t cycleSlots = (size_t)cycle_.count() + 1;
    EventLookup events[kEvents];
    int32_t present = 0;
    for (int32_t e = 0; e < kEvents; ++e) {
        if (!arrays[e] || tables[e]->empty())
            continue;
        const DimensionIndex range = ranges_[kEvents * (size_t)index + (size_t)e];
        // The plane size must equal qualityStride in clearEPSVecOne, or every quality above lo
        // would read from the wrong plane.
        events[e] = EventLookup{arrays[e], tables[e]->data(), range.lo, range.hi, (*tables[e])[0],
                                ((size_t)invalid[e == M ? 0 : 1] + 1) * cycleSlots};
        present |= 1 << e;
    }
    // Key arrays that were not filled are still passed, but the walk chosen by the event bits does
    // not read them.
    kBasesWalks[present](events, length, args_.min_qual, cycleSlots, keys.context(0), keys.substitution(),
                         keys.context(1), keys.indel());
    return 1;
}
