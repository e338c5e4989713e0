#include "algo/qcal/AlignQualBase.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/Interval.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int32_t kContextTail = 2;     // quality at or below it ends the context span
constexpr uint8_t kMissingTagQuality = 78;   // 'N': phred 45 + 33, for reads without BI/BD
constexpr uint8_t kBaqFloor = 4;

int32_t contextSlotsFor(int32_t k) { return (1 << (2 * k)) + 1; }

template <class T>
void growTo(std::vector<T>& v, size_t n)
{
    if (v.size() < n)
        v.resize(n);
}

}  // namespace

int64_t AlignQualBase::Geometry::eventOffset(int32_t event) const
{
    int64_t offset = 0;
    for (int32_t e = 0; e < event; ++e)
        offset += eventCells[e];
    return offset;
}

int64_t AlignQualBase::Geometry::contextCell(int32_t event, int32_t quality, int32_t context) const
{
    return 1 + qualitySlots + context + (int64_t)contextSlotsOf(event) * quality;
}

int64_t AlignQualBase::Geometry::cycleCell(int32_t event, int32_t quality, int32_t cycleKey) const
{
    return 1 + qualitySlots + (int64_t)qualitySlots * contextSlotsOf(event) + cycleKey +
           (int64_t)cycleSlots() * quality;
}

AlignQualBase::AlignQualBase() { initGeometry(); }

AlignQualBase::AlignQualBase(const AlignQualBase& stage)
    : keyIndex_(stage.keyIndex_), keys_(stage.keys_), keyNames_(stage.keyNames_),
      platformCache_(stage.platformCache_)
{
    args_.maximum_cycle_value = stage.args_.maximum_cycle_value;
    initGeometry();
    cells_.resize(keys_.size());
}

AlignQualBase::~AlignQualBase() = default;

void AlignQualBase::initGeometry()
{
    const int32_t n = args_.maximum_cycle_value;
    geometry_.qualitySlots = qcal::kQualitySlots;
    geometry_.minQuality = 6;
    geometry_.contextSlots[0] = contextSlotsFor(args_.mismatches_context_size);
    geometry_.contextSlots[1] = contextSlotsFor(args_.indels_context_size);
    geometry_.lowestCycle = -n;
    geometry_.highestCycle = n;
    for (int32_t e = 0; e < 3; ++e)
        geometry_.eventCells[e] = 1 + geometry_.qualitySlots +
                                  (int64_t)geometry_.qualitySlots * geometry_.contextSlotsOf(e) +
                                  (int64_t)geometry_.qualitySlots * geometry_.cycleSlots();
    cycles_.lowest = -n;
    cycles_.highest = n;
    cycles_.maxCycle = n;
    cycles_.build();
}

void AlignQualBase::setCycleValMax(int32_t value)
{
    if (value < 1 || value > kMaxCycleValue)
        throw InvalidArgument(formatError("the maximum cycle value %d is outside 1..%d", value, kMaxCycleValue));
    if (value == args_.maximum_cycle_value)
        return;
    args_.maximum_cycle_value = value;
    initGeometry();
}

int32_t AlignQualBase::platformIndex(const char* pl)
{
    const std::string text = pl ? pl : "";
    auto cached = platformCache_.find(text);
    if (cached != platformCache_.end())
        return cached->second;
    const int32_t p = qcal::platformIndexOf(text.c_str());
    if (p < 0 || p == 1) {
        fprintf(stderr, "Warning: Unsupported platform: %s, no recalibration will be performed. \n", text.c_str());
        return -1;
    }
    platformCache_.emplace(text, p);
    return p;
}

int32_t AlignQualBase::registerKey(const std::string& text, int32_t platform)
{
    auto [it, added] = keyIndex_.emplace(text, (int32_t)keys_.size());
    if (added) {
        keys_.push_back({text, platform});
        cells_.emplace_back();
    }
    return it->second;
}

int32_t AlignQualBase::getRGId(const char* id, const char* pu, const char* pl)
{
    const int32_t platform = platformIndex(pl);
    const std::string rg = id ? id : "";
    if (platform == 2)
        return registerKey(rg, platform);
    const std::string key = pu ? "PU" + std::string(pu) : "RG" + rg;
    std::vector<std::string>& names = keyNames_[key];
    if (std::find(names.begin(), names.end(), rg) == names.end())
        names.push_back(rg);
    return registerKey(key, platform);
}

int32_t AlignQualBase::getRGId(const char* id, const char* pu, const char* pl) const
{
    const std::string rg = id ? id : "";
    auto cached = platformCache_.find(pl ? pl : "");
    const bool pacbio = cached != platformCache_.end() && cached->second == 2;
    const std::string key = pacbio ? rg : pu ? "PU" + std::string(pu) : "RG" + rg;
    auto it = keyIndex_.find(key);
    return it == keyIndex_.end() ? -1 : it->second;
}

QCalDataUnit* AlignQualBase::cellsOf(int32_t key)
{
    std::unique_ptr<QCalDataUnit[]>& c = cells_[(size_t)key];
    if (!c)
        c.reset(new QCalDataUnit[(size_t)geometry_.totalCells()]);
    return c.get();
}

// ---- preparing a read ----

bool AlignQualBase::prepareRead(Read* read, Locus contigLength, PreparedRead& p) const
{
    p.ops.clear();
    p.referenceSkip = false;
    p.baqPastContig = false;
    if (read->flag & 0x4 || read->n_cigar_op == 0 || read->end <= read->pos)
        return false;

    // Fragment trimming: bases beyond the mate's end of the fragment are
    // adaptor, not genome.
    Locus winBegin = read->pos, winEnd = read->end;
    const bool reverse = read->isReverse();
    const bool mateReverse = (read->flag & 0x20) != 0;
    if (read->isize != 0 && (read->flag & 0x1) && !(read->flag & 0x8) && reverse != mateReverse &&
        read->mpos >= 0) {
        const int64_t tlen = std::llabs((int64_t)read->isize);
        if (reverse) {
            if ((int64_t)read->mpos + 1 < (int64_t)read->end && (Locus)read->mpos > winBegin)
                winBegin = (Locus)read->mpos;
        } else if ((int64_t)read->mpos + read->isize >= (int64_t)read->pos) {
            winEnd = (Locus)std::min<int64_t>(winEnd, (int64_t)read->pos + tlen);
        }
    }
    const bool trimmedStart = winBegin > read->pos;
    const bool trimmedEnd = winEnd < read->end;

    CigarWalk w;
    read->initCigarWalk(w, winBegin, winEnd, KIND_MATCH | KIND_INS | KIND_DEL);
    bool started = false;
    int32_t firstQuery = 0, lastQuery = 0;
    Locus refCursor = 0;
    while (read->nextCigarBlock(w)) {
        const Locus rs = w.blockRefStart, re = w.refPos;
        if (!started) {
            if (w.kind == KIND_DEL)
                continue;   // a leading deletion or gap moves the start past it
            started = true;
            p.start = rs;
            firstQuery = (int32_t)w.blockQueryStart;
            lastQuery = firstQuery;
        } else if (rs > refCursor) {
            p.ops.push_back({OP_GAP, (int32_t)(rs - refCursor)});
            p.referenceSkip = true;
        }
        if (w.kind == KIND_DEL) {
            p.ops.push_back({OP_DEL, (int32_t)(re - rs)});
        } else {
            p.ops.push_back({w.kind == KIND_MATCH ? OP_MATCH : OP_INS, (int32_t)(w.queryPos - w.blockQueryStart)});
            lastQuery = (int32_t)w.queryPos;
        }
        refCursor = re;
    }
    if (!started)
        return false;
    if (trimmedEnd)
        while (p.ops.back().code == OP_DEL) {
            refCursor -= (Locus)p.ops.back().length;
            p.ops.pop_back();
        }
    p.end = refCursor;
    p.queryBegin = firstQuery;
    p.queryEnd = lastQuery;

    // Clipped bases stay in the list for the record but leave the read.
    if (!trimmedStart && firstQuery > 0)
        p.ops.insert(p.ops.begin(), {OP_SOFTCLIP, firstQuery});
    if (!trimmedEnd && lastQuery < read->len)
        p.ops.push_back({OP_SOFTCLIP, read->len - lastQuery});

    const int32_t halfBand = baq_.parameters().bandwidth / 2;
    const int64_t leadIns = p.ops.front().code == OP_INS && firstQuery == 0 && !trimmedStart ? p.ops.front().length : 0;
    const int64_t trailIns =
        p.ops.back().code == OP_INS && lastQuery == read->len && !trimmedEnd ? p.ops.back().length : 0;
    const int64_t begin = (int64_t)p.start - halfBand - leadIns;
    const int64_t end = (int64_t)p.end + halfBand + trailIns;
    p.baqBegin = (Locus)std::max<int64_t>(0, begin);
    p.baqEnd = (Locus)std::min<int64_t>(contigLength, end);
    p.baqPastContig = end > (int64_t)contigLength;
    return true;
}

// ---- one read ----

// Read offset (of the prepared read) of a reference position inside the
// alignment; a position in a deletion maps to the base before it.
static int32_t offsetOf(const AlignQualBase::PreparedRead& p, Locus position)
{
    int32_t r = 0;
    Locus x = p.start;
    for (const AlignQualBase::Operation& op : p.ops) {
        switch (op.code) {
        case AlignQualBase::OP_MATCH:
            if (position < x + (Locus)op.length)
                return r + (int32_t)(position - x);
            r += op.length;
            x += (Locus)op.length;
            break;
        case AlignQualBase::OP_INS:
            r += op.length;
            break;
        case AlignQualBase::OP_DEL:
        case AlignQualBase::OP_GAP:
            if (position < x + (Locus)op.length)
                return std::max(r - 1, 0);
            x += (Locus)op.length;
            break;
        case AlignQualBase::OP_SOFTCLIP:
            break;
        default:
            fprintf(stderr, "Error: unrecognized CIGAR operator3 %d\n", op.code);
            break;
        }
    }
    return p.length() - 1;
}

void AlignQualBase::markKnownSites(const PreparedRead& p, const Interval* sites, size_t siteCount,
                                   int32_t maxSiteLength)
{
    const int32_t length = p.length();
    std::fill(skip_.begin(), skip_.begin() + length, 0);
    if (!siteCount || p.end <= p.start)
        return;
    // Sites are sorted by start: walk back from the last one starting before
    // the alignment's end while a site could still reach into it.
    const Interval* past = std::lower_bound(sites, sites + siteCount, p.end,
                                            [](const Interval& s, Locus v) { return s.start < v; });
    for (const Interval* s = past; s != sites;) {
        --s;
        if ((int64_t)s->start + maxSiteLength <= (int64_t)p.start)
            break;
        if (s->end <= p.start || s->start >= p.end || s->end <= s->start)
            continue;
        const int32_t first = s->start < p.start ? 0 : offsetOf(p, s->start);
        const int32_t last = s->end - 1 >= p.end ? length - 1 : offsetOf(p, s->end - 1);
        for (int32_t i = first; i <= last && i < length; ++i)
            skip_[(size_t)i] = 1;
    }
}

bool AlignQualBase::findEvents(const PreparedRead& p, const uint8_t* bases, const uint8_t* ref, bool reverse,
                               int32_t counts[3])
{
    const int32_t length = p.length();
    for (auto& e : errors_)
        std::fill(e.begin(), e.begin() + length, 0);
    counts[0] = counts[1] = counts[2] = 0;
    auto mark = [&](int32_t type, int32_t at) {
        if (at < 0 || at >= length || errors_[type][(size_t)at])
            return;
        errors_[type][(size_t)at] = 1;
        ++counts[type];
    };
    int32_t r = 0;
    size_t x = 0;   // offset of p.start in ref
    bool first = true;
    for (const Operation& op : p.ops) {
        switch (op.code) {
        case OP_SOFTCLIP:
            continue;
        case OP_MATCH:
            for (int32_t j = 0; j < op.length; ++j)
                if (qcal::kTables.baseIndex[bases[r + j]] != qcal::kTables.baseIndex[ref[x + (size_t)j]])
                    mark(0, r + j);
            r += op.length;
            x += (size_t)op.length;
            break;
        case OP_INS:
            mark(1, reverse ? r + op.length : r - 1);
            r += op.length;
            break;
        case OP_DEL:
            if (!first)
                mark(2, reverse ? r : r - 1);
            x += (size_t)op.length;
            break;
        default:
            fprintf(stderr, "Error: unrecognized CIGAR operator1 %d\n", op.code);
            x += op.code == OP_GAP ? (size_t)op.length : 0;
            break;
        }
        first = false;
    }
    return counts[0] + counts[1] + counts[2] > 0;
}

bool AlignQualBase::computeBAQ(const PreparedRead& p, const uint8_t* bases, const uint8_t* quals,
                               const uint8_t* window, int32_t windowLength, BaqResult& out)
{
    const int32_t length = p.length();
    if (length == 0 || p.baqPastContig || windowLength <= 0)
        return false;
    if (length == 1) {
        fprintf(stderr, "Warning: query length is 1. Skip this read\n");
        return false;
    }
    growTo(out.state, (size_t)length);
    growTo(out.quality, (size_t)length);
    growTo(out.uncertainty, (size_t)length);
    baq_.glocal(window, windowLength, bases, quals, length, out.state.data(), out.quality.data());

    // Uncertainty: how much BAQ lowers a base that stays at its place; a
    // base the HMM moves is as uncertain as its quality allows.
    int32_t r = 0;
    int32_t expected = (int32_t)(p.start - p.baqBegin);
    for (const Operation& op : p.ops) {
        switch (op.code) {
        case OP_MATCH:
            for (int32_t j = 0; j < op.length && r < length; ++j, ++r) {
                const int32_t s = out.state[(size_t)r];
                const uint8_t q = quals[r], b = out.quality[(size_t)r];
                const bool inPlace = s >= 0 && (s & 3) == 0 && (s >> 2) == expected + j;
                out.uncertainty[(size_t)r] = inPlace ? (uint8_t)(q > b ? q - b : 0) : (uint8_t)(q - kBaqFloor);
            }
            expected += op.length;
            break;
        case OP_INS:
            for (int32_t j = 0; j < op.length && r < length; ++j, ++r)
                out.uncertainty[(size_t)r] = 0;
            break;
        case OP_DEL:
            expected += op.length;
            break;
        case OP_SOFTCLIP:
            break;
        default:
            fprintf(stderr, "Error: unrecognized CIGAR operator2 %d\n", op.code);
            return false;
        }
    }
    if (r != length || p.queryEnd - p.queryBegin != length)
        std::fill_n(out.uncertainty.begin(), length, 0);
    return true;
}

void AlignQualBase::accumulate(QCalDataUnit* block, int32_t event, const uint8_t* quals, const double* errors,
                               const int32_t* contextKeys, const int32_t* cycleKeys, int32_t length) const
{
    const Geometry& g = geometry_;
    double readErrors = 0.0;
    for (int32_t i = 0; i < length; ++i) {
        if (skip_[(size_t)i])
            continue;
        ++block[0].observations;
        const double fraction = errors ? errors[i] : 0.0;
        readErrors += fraction;
        const uint8_t b = quals[i];
        if (b > qcal::kMaxQuality)
            continue;
        const int64_t fixed = toFixedErrors(fraction);
        QCalDataUnit* cells[3] = {&block[g.qualityCell(b)], &block[g.contextCell(event, b, contextKeys[i])],
                                  &block[g.cycleCell(event, b, cycleKeys[i])]};
        for (QCalDataUnit* c : cells) {
            ++c->observations;
            c->errors += fixed;
        }
    }
    block[0].errors += toFixedErrors(readErrors);
}

void AlignQualBase::collectRead(Read* read, const PreparedRead& p, const uint8_t* window, int32_t key)
{
    const int32_t length = p.length();
    const uint8_t* bases = read->getBases() + p.queryBegin;
    const uint8_t* quals = read->getQuals() + p.queryBegin;
    const bool reverse = read->isReverse();
    int32_t counts[3];
    const uint8_t* alignedRef = window + (p.start - p.baqBegin);
    const bool anyEvent = findEvents(p, bases, alignedRef, reverse, counts);
    if (anyEvent) {
        if (!computeBAQ(p, bases, quals, window, (int32_t)(p.baqEnd - p.baqBegin), baqScratch_))
            return;
        const int32_t* errors[3] = {errors_[0].data(), errors_[1].data(), errors_[2].data()};
        double* fractions[3] = {fractions_[0].data(), fractions_[1].data(), fractions_[2].data()};
        qcal::spreadBlockErrors(baqScratch_.uncertainty.data(), length, errors, fractions);
    }

    for (int32_t i = 0; i < length; ++i)
        if (quals[i] < geometry_.minQuality || qcal::kTables.baseIndex[bases[i]] == 4)
            skip_[(size_t)i] = 1;

    const bool second = (read->flag & 0x81) == 0x81;
    qcal::computeCycleKeys(bases, length, keys_[(size_t)key].platform, second, reverse, cycles_, subCycle_.data(),
                           indelCycle_.data());
    int32_t spanStart = 0, spanLength = 0;
    qcal::highQualitySpan(quals, length, kContextTail, spanStart, spanLength);
    const int32_t kSub = args_.mismatches_context_size, kIndel = args_.indels_context_size;
    qcal::computeContextKeys(length, kSub, 1 << (2 * kSub), bases, spanStart, spanLength, reverse,
                             subContext_.data());
    qcal::computeContextKeys(length, kIndel, 1 << (2 * kIndel), bases, spanStart, spanLength, reverse,
                             indelContext_.data());

    QCalDataUnit* cells = cellsOf(key);
    const char* tags[3] = {nullptr, read->getBI(), read->getBD()};
    for (int32_t e = 0; e < 3; ++e) {
        const uint8_t* q = quals;
        if (e > 0) {
            if (tags[e]) {
                q = (const uint8_t*)tags[e] + p.queryBegin;
            } else {
                std::fill_n(tagQuals_.begin(), length, kMissingTagQuality);
                q = tagQuals_.data();
            }
        }
        const double* errors = anyEvent && counts[e] > 0 ? fractions_[e].data() : nullptr;
        accumulate(cells + geometry_.eventOffset(e), e, q, errors, e == 0 ? subContext_.data() : indelContext_.data(),
                   e == 0 ? subCycle_.data() : indelCycle_.data(), length);
    }
}

void AlignQualBase::collect(Locus refStart, const uint8_t* ref, size_t refLength, const Interval* sites,
                            size_t siteCount, const std::vector<Read*>& reads, int32_t maxOps, Locus contigLength,
                            const std::vector<int32_t>& rgKeys)
{
    int32_t maxSiteLength = 0;
    for (size_t i = 0; i < siteCount; ++i)
        if (sites[i].end > sites[i].start)
            maxSiteLength = std::max<int32_t>(maxSiteLength, (int32_t)std::min<uint32_t>(sites[i].end - sites[i].start,
                                                                                         INT32_MAX));
    if (maxOps > 0)
        prepared_.ops.reserve((size_t)maxOps);
    const int64_t refEnd = (int64_t)refStart + (int64_t)refLength;
    for (Read* read : reads) {
        if (!read->readGroup || read->readGroup->index < 0 || (size_t)read->readGroup->index >= rgKeys.size())
            continue;
        const int32_t key = rgKeys[(size_t)read->readGroup->index];
        if (key < 0 || (size_t)key >= keys_.size() || keys_[(size_t)key].platform < 0)
            continue;
        const uint8_t* stored = read->getQuals();
        if (read->len <= 0 || !stored || stored[0] == 0xff)
            continue;   // no qualities to learn from
        if (!prepareRead(read, contigLength, prepared_) || prepared_.referenceSkip)
            continue;
        if (prepared_.baqBegin < refStart || (int64_t)prepared_.baqEnd > refEnd ||
            prepared_.start < prepared_.baqBegin || prepared_.end > prepared_.baqEnd)
            continue;
        const size_t length = (size_t)std::max(prepared_.length(), 1);
        for (auto& e : errors_)
            growTo(e, length);
        for (auto& f : fractions_)
            growTo(f, length);
        for (auto* v : {&skip_, &tagQuals_})
            growTo(*v, length);
        for (auto* v : {&subCycle_, &indelCycle_, &subContext_, &indelContext_})
            growTo(*v, length);
        markKnownSites(prepared_, sites, siteCount, maxSiteLength);
        collectRead(read, prepared_, ref + (prepared_.baqBegin - refStart), key);
    }
}

void AlignQualBase::add(AlignQualBase& other)
{
    if (!(other.geometry_ == geometry_))
        throw RuntimeError(formatError("recalibration accumulators of different geometry cannot be added"));
    for (size_t k = 0; k < other.keys_.size(); ++k)
        addKeyCells(other.keys_[k].text, other.keys_[k].platform, other.cells_[k]);
}

void AlignQualBase::addKeyCells(const std::string& text, int32_t platform, std::unique_ptr<QCalDataUnit[]>& theirs)
{
    const int32_t key = registerKey(text, platform);
    if (!theirs)
        return;
    std::unique_ptr<QCalDataUnit[]>& mine = cells_[(size_t)key];
    if (!mine) {
        mine = std::move(theirs);
        return;
    }
    const size_t cellCount = (size_t)geometry_.totalCells();
    for (size_t i = 0; i < cellCount; ++i) {
        mine[i].observations += theirs[i].observations;
        mine[i].errors += theirs[i].errors;
    }
    theirs.reset();
}
