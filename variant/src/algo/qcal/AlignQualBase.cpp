/*
 * Counts, per read-group key, how often aligned bases differ from the reference, as the input of
 * base quality recalibration. Reads go through collect in groups: prepareSlot trims each one,
 * marks known sites and events and queues a BAQ job, one glocal call runs all queued jobs, and
 * collectRead then adds the read to the cells. That order matters because the jobs point into the
 * slot buffers and collectRead reads their results. Each key owns one cell array with a block for
 * each of substitutions, insertions and deletions, laid out by the geometry. Accumulators of equal
 * geometry can be merged with add, which empties the other one.
 */
#include "algo/qcal/AlignQualBase.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/Interval.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr int32_t kContextTail = 2;     // quality at or below it ends the context span
constexpr uint8_t kMissingTagQuality = 78;   // 'N': phred 45 + 33, for reads without BI/BD
// Subtracted from the quality of a base that BAQ moves, so a moved base of quality 30 gets an
// uncertainty of 26.
constexpr uint8_t kBaqFloor = 4;

// Two bits per base give 4^k contexts, and one more slot at the end takes bases without a usable
// context. For k = 2 that is 16 + 1 = 17 slots, and the key 16 is the invalid one set in
// collectRead.
int32_t contextSlotsFor(int32_t k) { return (1 << (2 * k)) + 1; }

// Grows but does not shrink, so a buffer reused for a shorter read keeps stale entries behind it.
// Loops over these buffers must stop at the read's length, not at the vector's size.
template <class T>
void growTo(std::vector<T>& v, size_t n)
{
    if (v.size() < n)
        v.resize(n);
}

}  // namespace

// The three event blocks lie one after the other, so an event starts after the summed sizes of
// those before it. Blocks differ in size when the two context sizes differ, which rules out a
// plain multiplication.
int64_t AlignQualBase::Geometry::eventOffset(int32_t event) const
{
    int64_t offset = 0;
    for (int32_t e = 0; e < event; ++e)
        offset += eventCells[e];
    return offset;
}

// A block holds the read-group cell at 0, then one cell per quality, then the contexts of quality
// 0, those of quality 1 and so on, and last the cycles in the same way. EventCells computes the
// same layout on its own, so both must change together.
int64_t AlignQualBase::Geometry::contextCell(int32_t event, int32_t quality, int32_t context) const
{
    return 1 + qualitySlots + context + (int64_t)contextSlotsOf(event) * quality;
}

// The cycle part starts behind the contexts of all qualities. cycleKey is a zero-based slot here,
// not a signed cycle number.
int64_t AlignQualBase::Geometry::cycleCell(int32_t event, int32_t quality, int32_t cycleKey) const
{
    return 1 + qualitySlots + (int64_t)qualitySlots * contextSlotsOf(event) + cycleKey +
           (int64_t)cycleSlots() * quality;
}

AlignQualBase::AlignQualBase(SimdLevel level) : baq_(qcal::BaqParameters(), level) { initGeometry(); }

// Takes over the keys but none of the counts. Key numbers handed out by stage therefore stay valid
// here, and each key starts with an empty array that cellsOf fills in on demand.
AlignQualBase::AlignQualBase(const AlignQualBase& stage)
    : keyIndex_(stage.keyIndex_), keys_(stage.keys_), keyNames_(stage.keyNames_),
      platformCache_(stage.platformCache_), baq_(qcal::BaqParameters(), stage.baq_.level())
{
    // The cycle limit decides the block sizes, and add refuses accumulators whose geometry
    // differs, so it must be copied before the geometry is built.
    args_.maximum_cycle_value = stage.args_.maximum_cycle_value;
    initGeometry();
    cells_.resize(keys_.size());
    rows_.resize(keys_.size());
}

AlignQualBase::~AlignQualBase() = default;

// Derives all sizes and the cycle table from args_, and must run again after a change of the cycle
// limit. It does not touch cell arrays that already exist.
void AlignQualBase::initGeometry()
{
    const int32_t n = args_.maximum_cycle_value;
    geometry_.qualitySlots = qcal::kQualitySlots;
    // collectRead skips bases with a quality below this value.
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

// Cell arrays made earlier keep their old size and layout, so the limit has to be set before the
// first read is counted.
void AlignQualBase::setCycleValMax(int32_t value)
{
    if (value < 1 || value > kMaxCycleValue)
        throw InvalidArgument(formatError("the maximum cycle value %d is outside 1..%d", value, kMaxCycleValue));
    if (value == args_.maximum_cycle_value)
        return;
    args_.maximum_cycle_value = value;
    initGeometry();
}

// Returns -1 for a platform that cannot be recalibrated; a null pointer is looked up as empty
// text.
int32_t AlignQualBase::platformIndex(const char* pl)
{
    const std::string text = pl ? pl : "";
    auto cached = platformCache_.find(text);
    if (cached != platformCache_.end())
        return cached->second;
    const int32_t p = qcal::platformIndexOf(text.c_str());
    // Refused texts stay out of the cache, so each further call with one warns again. The const
    // getRGId relies on the cache holding accepted platforms only.
    if (p < 0 || p == 1) {
        fprintf(stderr, "Warning: Unsupported platform: %s, no recalibration will be performed. \n", text.c_str());
        return -1;
    }
    platformCache_.emplace(text, p);
    return p;
}

// The key number is the position in keys_, cells_ and rows_, so the three must grow together. A
// text that is already known keeps its number and the platform of its first registration.
int32_t AlignQualBase::registerKey(const std::string& text, int32_t platform)
{
    auto [it, added] = keyIndex_.emplace(text, (int32_t)keys_.size());
    if (added) {
        keys_.push_back({text, platform});
        cells_.emplace_back();
        rows_.emplace_back();
    }
    return it->second;
}

// Read groups with the same platform unit share one key: groups a and b with unit X both get
// "PUX", and keyNames_ lists both names under it. Without a unit the key is "RG" plus the id. An
// unsupported platform still gets a key, which collect later passes over.
int32_t AlignQualBase::getRGId(const char* id, const char* pu, const char* pl)
{
    const int32_t platform = platformIndex(pl);
    const std::string rg = id ? id : "";
    // This platform is keyed by the bare id, without prefix or unit, and is not entered in
    // keyNames_.
    if (platform == 2)
        return registerKey(rg, platform);
    const std::string key = pu ? "PU" + std::string(pu) : "RG" + rg;
    std::vector<std::string>& names = keyNames_[key];
    if (std::find(names.begin(), names.end(), rg) == names.end())
        names.push_back(rg);
    return registerKey(key, platform);
}

// Looks up a key without registering anything and returns -1 for an unknown one. The key text must
// be formed exactly as in the other overload, and the platform is recognised only if that overload
// has seen it before.
int32_t AlignQualBase::getRGId(const char* id, const char* pu, const char* pl) const
{
    const std::string rg = id ? id : "";
    auto cached = platformCache_.find(pl ? pl : "");
    const bool pacbio = cached != platformCache_.end() && cached->second == 2;
    const std::string key = pacbio ? rg : pu ? "PU" + std::string(pu) : "RG" + rg;
    auto it = keyIndex_.find(key);
    return it == keyIndex_.end() ? -1 : it->second;
}

void AlignQualBase::CellRelease::operator()(QCalDataUnit* cells) const { munmap(cells, bytes); }

// Anonymous pages arrive zeroed and take memory only once written, so a large, thinly used array
// is cheap and needs no clearing. Plain allocation with a fill would lose that.
AlignQualBase::CellArray AlignQualBase::newCells(int64_t count)
{
    // At least one cell is requested because mmap fails for a length of zero.
    const size_t bytes = sizeof(QCalDataUnit) * (size_t)std::max<int64_t>(count, 1);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return CellArray(static_cast<QCalDataUnit*>(p), CellRelease{bytes});
}

// The array is created at the first counted read of a key, so keys without reads hold none.
QCalDataUnit* AlignQualBase::cellsOf(int32_t key)
{
    CellArray& c = cells_[(size_t)key];
    if (!c)
        c = newCells(geometry_.totalCells());
    return c.get();
}

// ---- preparing a read ----

bool AlignQualBase::prepareRead(Read* read, Locus contigLength, PreparedRead& p) const
{
    // The slot is reused from read to read, so everything a previous read left must be reset
    // before the first return.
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
    // Trimming needs a paired read with a mapped mate on the opposite strand; otherwise the insert
    // size does not bound the fragment.
    if (read->isize != 0 && (read->flag & 0x1) && !(read->flag & 0x8) && reverse != mateReverse &&
        read->mpos >= 0) {
        const int64_t tlen = std::llabs((int64_t)read->isize);
        // A reverse read loses what lies before its mate's start: a read over 100 to 200 with the
        // mate at 120 is cut to start at 120.
        if (reverse) {
            if ((int64_t)read->mpos + 1 < (int64_t)read->end && (Locus)read->mpos > winBegin)
                winBegin = (Locus)read->mpos;
        } else if ((int64_t)read->mpos + read->isize >= (int64_t)read->pos) {
            // A forward read ends at the fragment length: with start 100, end 200 and an insert
            // size of 80, the window ends at 180.
            winEnd = (Locus)std::min<int64_t>(winEnd, (int64_t)read->pos + tlen);
        }
    }
    const bool trimmedStart = winBegin > read->pos;
    const bool trimmedEnd = winEnd < read->end;

    CigarWalk w;
    // Only matches, insertions and deletions are asked for; a reference skip shows up as a jump
    // between two blocks instead.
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
            // If one block ends at 150 and the next starts at 250, a gap of 100 is recorded. The
            // flag makes prepareSlot reject the read.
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
    // Cutting the end can leave a deletion last, with no base after it. The loop stops before the
    // list is empty, because the first operation is always a match or an insertion.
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
    // A trimmed end gets no clip entry, so the list then covers only the bases inside the window.
    if (!trimmedEnd && lastQuery < read->len)
        p.ops.push_back({OP_SOFTCLIP, read->len - lastQuery});

    const int32_t halfBand = baq_.parameters().bandwidth / 2;
    // An insertion at the very edge of the read has no reference bases of its own, so the BAQ
    // window is widened by its length. With a half band of 3 and a leading insertion of 2, a start
    // of 1000 gives a window from 995.
    const int64_t leadIns = p.ops.front().code == OP_INS && firstQuery == 0 && !trimmedStart ? p.ops.front().length : 0;
    const int64_t trailIns =
        p.ops.back().code == OP_INS && lastQuery == read->len && !trimmedEnd ? p.ops.back().length : 0;
    // Signed 64-bit arithmetic lets the start go below zero before it is clamped.
    const int64_t begin = (int64_t)p.start - halfBand - leadIns;
    const int64_t end = (int64_t)p.end + halfBand + trailIns;
    p.baqBegin = (Locus)std::max<int64_t>(0, begin);
    p.baqEnd = (Locus)std::min<int64_t>(contigLength, end);
    // Tested on the unclamped end. A window cut at the contig's start is accepted, while one that
    // runs past its end makes baqAccepts refuse the read.
    p.baqPastContig = end > (int64_t)contigLength;
    return true;
}

// ---- one read ----

// Read offset (of the prepared read) of a reference position inside the
// alignment; a position in a deletion maps to the base before it.
static int32_t offsetOf(const AlignQualBase::PreparedRead& p, Locus position)
{
    // For 5 matches, 2 deleted bases and 5 matches starting at 100, position 103 gives offset 3,
    // position 106 in the deletion gives 4, and position 107 gives 5.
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
        // Offsets count from queryBegin, behind the clipped bases, so a clip advances nothing.
        case AlignQualBase::OP_SOFTCLIP:
            break;
        default:
            fprintf(stderr, "Error: unrecognized CIGAR operator3 %d\n", op.code);
            break;
        }
    }
    return p.length() - 1;
}

// Sets skip to 1 for read bases that lie on a known variant site, so that real variation is not
// counted as error. maxSiteLength must be at least the longest site, or the walk stops too early.
void AlignQualBase::markKnownSites(const PreparedRead& p, const Interval* sites, size_t siteCount,
                                   int32_t maxSiteLength, uint8_t* skip)
{
    const int32_t length = p.length();
    std::fill(skip, skip + length, 0);
    if (!siteCount || p.end <= p.start)
        return;
    // Sites are sorted by start: walk back from the last one starting before
    // the alignment's end while a site could still reach into it.
    const Interval* past = std::lower_bound(sites, sites + siteCount, p.end,
                                            [](const Interval& s, Locus v) { return s.start < v; });
    for (const Interval* s = past; s != sites;) {
        --s;
        // No earlier site can reach the alignment: with a longest site of 10 and a start of 100, a
        // site starting at 90 ends at 100 at the latest, and ends are exclusive.
        if ((int64_t)s->start + maxSiteLength <= (int64_t)p.start)
            break;
        // This site misses the alignment, but an earlier and longer one may still overlap it, so
        // the walk goes on.
        if (s->end <= p.start || s->start >= p.end || s->end <= s->start)
            continue;
        // A site that sticks out on the left marks from the first base. One that lies wholly
        // inside a deletion marks the single base before it.
        const int32_t first = s->start < p.start ? 0 : offsetOf(p, s->start);
        const int32_t last = s->end - 1 >= p.end ? length - 1 : offsetOf(p, s->end - 1);
        for (int32_t i = first; i <= last && i < length; ++i)
            skip[(size_t)i] = 1;
    }
}

// Writes one 0/1 array per event type and the number of events in each. ref must point at the
// reference base of p.start.
void AlignQualBase::findEvents(const PreparedRead& p, const uint8_t* bases, const uint8_t* ref, bool reverse,
                               int32_t* const errors[3], int32_t counts[3])
{
    const int32_t length = p.length();
    for (int32_t t = 0; t < 3; ++t)
        std::fill(errors[t], errors[t] + length, 0);
    counts[0] = counts[1] = counts[2] = 0;
    auto mark = [&](int32_t type, int32_t at) {
        // A position outside the read is dropped, such as the base before an insertion that opens
        // a forward read, and two events of a type on one base count once.
        if (at < 0 || at >= length || errors[type][(size_t)at])
            return;
        errors[type][(size_t)at] = 1;
        ++counts[type];
    };
    const int32_t* index = qcal::kTables.baseIndex;
    int32_t r = 0;
    size_t x = 0;   // offset of p.start in ref
    bool first = true;
    for (const Operation& op : p.ops) {
        switch (op.code) {
        case OP_SOFTCLIP:
            // Leaves first set, so a deletion directly after the clip still counts as leading.
            continue;
        case OP_MATCH: {
            // Bases past the read (operations longer than it) mark nothing.
            const int32_t n = std::min(op.length, std::max(length - r, 0));
            int32_t* sub = errors[0] + r;
            const uint8_t* b = bases + r;
            const uint8_t* g = ref + x;
            int32_t differing = 0;
            for (int32_t j = 0; j < n; ++j) {
                // Comparing codes instead of letters ignores differences the table does not make.
                // A read base with code 4 can be marked here, but collectRead skips it later.
                const int32_t differs = index[b[j]] != index[g[j]];
                sub[j] = differs;
                differing += differs;
            }
            counts[0] += differing;
            r += op.length;
            x += (size_t)op.length;
            break;
        }
        case OP_INS:
            // An insertion is charged to the base before it in sequencing order, which for a
            // reverse read is the one after it in storage. With 5 matches, 2 inserted bases and 5
            // matches that is base 4 forward and base 7 reverse.
            mark(1, reverse ? r + op.length : r - 1);
            r += op.length;
            break;
        case OP_DEL:
            // The same rule for a deletion, which takes no read bases: after 5 matches it marks
            // base 4 on a forward read and base 5 on a reverse one.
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
}

// Checks that a read can go to the HMM. prepareSlot and computeBAQ both ask here before they build
// a job.
bool AlignQualBase::baqAccepts(const PreparedRead& p, int32_t windowLength)
{
    const int32_t length = p.length();
    if (length == 0 || p.baqPastContig || windowLength <= 0)
        return false;
    if (length == 1) {
        fprintf(stderr, "Warning: query length is 1. Skip this read\n");
        return false;
    }
    for (const Operation& op : p.ops)
        if (op.code != OP_MATCH && op.code != OP_INS && op.code != OP_DEL && op.code != OP_SOFTCLIP) {
            fprintf(stderr, "Error: unrecognized CIGAR operator2 %d\n", op.code);
            return false;
        }
    return true;
}

// How much BAQ lowers a base that stays at its place; a base the HMM moves
// is as uncertain as its quality allows.
void AlignQualBase::baqUncertainty(const PreparedRead& p, const uint8_t* quals, const int32_t* state,
                                   const uint8_t* quality, uint8_t* uncertainty)
{
    const int32_t length = p.length();
    int32_t r = 0;
    // Offset in the BAQ window where the next aligned base belongs if the HMM leaves it in place.
    int32_t expected = (int32_t)(p.start - p.baqBegin);
    for (const Operation& op : p.ops) {
        // A local copy: the byte stores below could alias the operation.
        const int32_t opLength = op.length;
        switch (op.code) {
        case OP_MATCH: {
            const int32_t end = std::min(length, r + std::max(opLength, 0));
            for (int32_t j = 0; r < end; ++j, ++r) {
                const int32_t s = state[r];
                const uint8_t q = quals[r], b = quality[r];
                // A state packs the window offset above two type bits, with type 0 for a match. If
                // expected is 7, the base with j = 2 stays in place only for state 9 * 4 = 36.
                const bool inPlace = s >= 0 && (s & 3) == 0 && (s >> 2) == expected + j;
                // For a base in place with quality 30 and BAQ quality 22, the uncertainty is 8. A
                // BAQ quality above the original gives 0 instead of wrapping around.
                uncertainty[r] = inPlace ? (uint8_t)(q > b ? q - b : 0) : (uint8_t)(q - kBaqFloor);
            }
            expected += opLength;
            break;
        }
        case OP_INS: {
            const int32_t end = std::min(length, r + std::max(opLength, 0));
            // Inserted bases have no expected place to compare with, and expected does not move.
            for (; r < end; ++r)
                uncertainty[r] = 0;
            break;
        }
        case OP_DEL:
            expected += op.length;
            break;
        default:
            break;
        }
    }
    // When the operations do not add up to the read length, the positions above cannot be relied
    // on, so the whole read counts as certain.
    if (r != length || p.queryEnd - p.queryBegin != length)
        std::fill_n(uncertainty, length, 0);
}

// Runs BAQ for a single read, with the same steps that collect spreads over a group. On false, out
// is left as it was; on true, its vectors may be longer than the read.
bool AlignQualBase::computeBAQ(const PreparedRead& p, const uint8_t* bases, const uint8_t* quals,
                               const uint8_t* window, int32_t windowLength, BaqResult& out)
{
    if (!baqAccepts(p, windowLength))
        return false;
    const int32_t length = p.length();
    growTo(out.state, (size_t)length);
    growTo(out.quality, (size_t)length);
    growTo(out.uncertainty, (size_t)length);
    const qcal::BaqJob job{window, windowLength, bases, quals, length, out.state.data(), out.quality.data()};
    baq_.glocal(&job, 1);
    baqUncertainty(p, quals, out.state.data(), out.quality.data(), out.uncertainty.data());
    return true;
}

// Where one event's cells of a quality lie in its block.
struct AlignQualBase::EventCells {
    QCalDataUnit* block;
    // Declaration order matters: the constructor computes cycleBase from contextBase and
    // contextStride, and members are initialised in the order declared here.
    int64_t contextBase, contextStride, cycleBase, cycleStride;
    uint64_t* rows = nullptr;   // the event's two words of QualityRows

    EventCells(QCalDataUnit* b, const Geometry& g, int32_t event, uint64_t* eventRows = nullptr)
        : block(b), contextBase(1 + g.qualitySlots), contextStride(g.contextSlotsOf(event)),
          cycleBase(contextBase + (int64_t)g.qualitySlots * contextStride), cycleStride(g.cycleSlots()),
          rows(eventRows)
    {
    }
    // With 17 contexts per quality, context 5 of quality 30 lies 5 + 17 * 30 = 515 cells behind
    // contextBase.
    QCalDataUnit& context(uint8_t quality, int32_t key) const { return block[contextBase + key + contextStride * quality]; }
    QCalDataUnit& cycle(uint8_t quality, int32_t key) const { return block[cycleBase + key + cycleStride * quality]; }
};

// Counts one walk over the read into N events at once, which requires that they share qualities,
// skip flags and keys. The read-group cell is left to the caller.
template <int N>
void AlignQualBase::countObservations(const EventCells* const cells[N], const uint8_t* quals, const uint8_t* skip,
                                      const int32_t* contextKeys, const int32_t* cycleKeys, int32_t length)
{
    // A run of one quality counts into its quality cell once: the same cell
    // updated base after base would wait on its own stores. The cells are
    // taken out of the records first: as integers they could alias the
    // counts.
    QCalDataUnit* blocks[N];
    QCalDataUnit* contextRows[N] = {};
    QCalDataUnit* cycleRows[N] = {};
    for (int n = 0; n < N; ++n)
        blocks[n] = cells[n]->block;
    int32_t runQuality = -1;
    int64_t run = 0;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t b = quals[i];
        // A skipped base does not end the run: qualities 30, 30, a skipped base and 30 add 3 to
        // the quality cell in one step.
        if (skip[i] || b > qcal::kMaxQuality)
            continue;
        if (b != runQuality) {
            for (int n = 0; n < N && runQuality >= 0; ++n)
                blocks[n][1 + runQuality].observations += run;
            runQuality = b;
            run = 0;
            for (int n = 0; n < N; ++n) {
                contextRows[n] = &cells[n]->context(b, 0);
                cycleRows[n] = &cells[n]->cycle(b, 0);
                // Notes that this quality has counts, so that addKeyCells can pass over unused
                // ones. Quality 70 is bit 6 of the second word.
                cells[n]->rows[b >> 6] |= 1ull << (b & 63);
            }
        }
        ++run;
        for (int n = 0; n < N; ++n) {
            ++contextRows[n][contextKeys[i]].observations;
            ++cycleRows[n][cycleKeys[i]].observations;
        }
    }
    // The last run has no change of quality after it and must be added here. A runQuality of -1
    // means that no base was counted.
    for (int n = 0; n < N && runQuality >= 0; ++n)
        blocks[n][1 + runQuality].observations += run;
}

void AlignQualBase::addErrors(const EventCells& cells, const uint8_t* quals, const uint8_t* skip,
                              const double* errors, const int32_t* contextKeys, const int32_t* cycleKeys,
                              int32_t length)
{
    // Fractions are never negative, so leaving the zeros out of the read's
    // sum leaves the sum as it is.
    double readErrors = 0.0;
    for (int32_t i = 0; i < length; ++i) {
        const double fraction = errors[i];
        if (skip[i] || fraction == 0.0)
            continue;
        // Added before the quality test because the read-group cell's observations also include
        // bases above the quality limit.
        readErrors += fraction;
        const uint8_t b = quals[i];
        if (b > qcal::kMaxQuality)
            continue;
        // Errors are kept as integers, so the totals do not depend on the order in which reads or
        // accumulators are added.
        const int64_t fixed = toFixedErrors(fraction);
        cells.block[1 + b].errors += fixed;
        cells.context(b, contextKeys[i]).errors += fixed;
        cells.cycle(b, cycleKeys[i]).errors += fixed;
    }
    cells.block[0].errors += toFixedErrors(readErrors);
}

// Returns false if the read is unusable, and the caller then gives the slot to the next read. True
// with baqRefused set means the read has events but cannot get a BAQ result.
bool AlignQualBase::prepareSlot(Read* read, int32_t key, Locus refStart, const uint8_t* ref, int64_t refEnd,
                                const Interval* sites, size_t siteCount, int32_t maxSiteLength,
                                Locus contigLength, ReadSlot& slot)
{
    PreparedRead& p = slot.prepared;
    if (!prepareRead(read, contigLength, p) || p.referenceSkip)
        return false;
    // The BAQ window must lie wholly inside the reference piece passed in, as the HMM and
    // findEvents read from it directly.
    if (p.baqBegin < refStart || (int64_t)p.baqEnd > refEnd || p.start < p.baqBegin || p.end > p.baqEnd)
        return false;
    const size_t length = (size_t)std::max(p.length(), 1);
    growTo(slot.skip, length);
    for (auto& e : slot.errors)
        growTo(e, length);
    slot.read = read;
    slot.key = key;
    slot.window = ref + (p.baqBegin - refStart);
    slot.baqRefused = false;
    markKnownSites(p, sites, siteCount, maxSiteLength, slot.skip.data());
    const uint8_t* bases = read->getBases() + p.queryBegin;
    int32_t* const errors[3] = {slot.errors[0].data(), slot.errors[1].data(), slot.errors[2].data()};
    findEvents(p, bases, slot.window + (p.start - p.baqBegin), read->isReverse(), errors, slot.counts);
    // BAQ only decides how errors are spread, so a read without events needs no job and is counted
    // all the same.
    if (!slot.anyEvent())
        return true;
    const int32_t windowLength = (int32_t)(p.baqEnd - p.baqBegin);
    if (!baqAccepts(p, windowLength)) {
        slot.baqRefused = true;
        return true;
    }
    growTo(slot.state, length);
    growTo(slot.quality, length);
    // The job holds raw pointers into this slot, so its state and quality vectors must not grow
    // again until glocal has run.
    jobs_.push_back({slot.window, windowLength, bases, read->getQuals() + p.queryBegin, p.length(),
                     slot.state.data(), slot.quality.data()});
    return true;
}

// Adds one prepared read to the cells of its key. For a read with events, its BAQ job must have
// finished.
void AlignQualBase::collectRead(ReadSlot& slot)
{
    Read* read = slot.read;
    const PreparedRead& p = slot.prepared;
    const int32_t length = p.length();
    const uint8_t* bases = read->getBases() + p.queryBegin;
    const uint8_t* quals = read->getQuals() + p.queryBegin;
    const bool reverse = read->isReverse();
    const bool anyEvent = slot.anyEvent();
    for (auto& f : fractions_)
        growTo(f, (size_t)length);
    for (auto* v : {&uncertainty_, &tagQuals_})
        growTo(*v, (size_t)length);
    for (auto* v : {&subCycle_, &indelCycle_, &subContext_, &indelContext_})
        growTo(*v, (size_t)length);
    if (anyEvent) {
        // Without events no job was queued, and the slot's state still holds an earlier read's
        // values.
        baqUncertainty(p, quals, slot.state.data(), slot.quality.data(), uncertainty_.data());
        // Only the types with events have fractions to add.
        const int32_t* errors[3];
        for (int32_t t = 0; t < 3; ++t)
            errors[t] = slot.counts[t] > 0 ? slot.errors[t].data() : nullptr;
        double* fractions[3] = {fractions_[0].data(), fractions_[1].data(), fractions_[2].data()};
        qcal::spreadBlockErrors(uncertainty_.data(), length, errors, fractions);
    }

    uint8_t* skip = slot.skip.data();
    const int32_t* index = qcal::kTables.baseIndex;
    const int32_t minQuality = geometry_.minQuality;
    int64_t counted = 0;
    for (int32_t i = 0; i < length; ++i) {
        // Joins low quality and bases other than A, C, G and T to the known sites already marked,
        // so later steps test a single flag.
        skip[i] |= (uint8_t)((quals[i] < minQuality) | (index[bases[i]] == 4));
        counted += !skip[i];
    }

    // Both bits are needed: paired, and second read of the pair.
    const bool second = (read->flag & 0x81) == 0x81;
    qcal::computeCycleKeys(bases, length, keys_[(size_t)slot.key].platform, second, reverse, cycles_, subCycle_.data(),
                           indelCycle_.data());
    int32_t spanStart = 0, spanLength = 0;
    // Bases outside the span left after cutting low-quality ends do not take part in contexts.
    qcal::highQualitySpan(quals, length, kContextTail, spanStart, spanLength);
    const int32_t sizes[2] = {args_.mismatches_context_size, args_.indels_context_size};
    const int32_t invalid[2] = {1 << (2 * sizes[0]), 1 << (2 * sizes[1])};
    int32_t* const contexts[2] = {subContext_.data(), indelContext_.data()};
    qcal::computeContextKeys(length, sizes, invalid, bases, spanStart, spanLength, reverse, contexts);

    QCalDataUnit* cells = cellsOf(slot.key);
    const char* tags[3] = {nullptr, read->getBI(), read->getBD()};
    const uint8_t* eventQuals[3] = {quals, nullptr, nullptr};
    for (int32_t e = 1; e < 3; ++e) {
        // The tags cover the whole stored read, so they are shifted to the first base kept, as the
        // qualities are.
        if (tags[e])
            eventQuals[e] = (const uint8_t*)tags[e] + p.queryBegin;
        else
            eventQuals[e] = tagQuals_.data();
    }
    // Both missing tags point at this one array, which is what the pointer comparison below
    // detects.
    if (!tags[1] || !tags[2])
        std::fill_n(tagQuals_.begin(), length, kMissingTagQuality);
    // Two 64-bit words per event, one bit for each quality.
    uint64_t* rows = rows_[(size_t)slot.key].data();
    const EventCells events[3] = {{cells + geometry_.eventOffset(0), geometry_, 0, rows},
                                  {cells + geometry_.eventOffset(1), geometry_, 1, rows + 2},
                                  {cells + geometry_.eventOffset(2), geometry_, 2, rows + 4}};
    const int32_t* contextKeys[3] = {subContext_.data(), indelContext_.data(), indelContext_.data()};
    const int32_t* cycleKeys[3] = {subCycle_.data(), indelCycle_.data(), indelCycle_.data()};
    for (const EventCells& event : events)
        event.block[0].observations += counted;
    const EventCells* substitutions[1] = {&events[0]};
    countObservations<1>(substitutions, quals, skip, contextKeys[0], cycleKeys[0], length);
    // Insertions and deletions share their keys; with the same qualities
    // (both tags absent) one walk counts both.
    if (eventQuals[1] == eventQuals[2]) {
        const EventCells* indels[2] = {&events[1], &events[2]};
        countObservations<2>(indels, eventQuals[1], skip, contextKeys[1], cycleKeys[1], length);
    } else {
        for (int32_t e = 1; e < 3; ++e) {
            const EventCells* one[1] = {&events[e]};
            countObservations<1>(one, eventQuals[e], skip, contextKeys[e], cycleKeys[e], length);
        }
    }
    for (int32_t e = 0; e < 3; ++e)
        if (anyEvent && slot.counts[e] > 0)
            addErrors(events[e], eventQuals[e], skip, fractions_[e].data(), contextKeys[e], cycleKeys[e], length);
}

// ref must cover refLength bases from refStart, sites must be sorted by start, and rgKeys maps a
// read group's index to a key from getRGId.
void AlignQualBase::collect(Locus refStart, const uint8_t* ref, size_t refLength, const Interval* sites,
                            size_t siteCount, const std::vector<Read*>& reads, int32_t maxOps, Locus contigLength,
                            const std::vector<int32_t>& rgKeys)
{
    // Enough reads per group that their BAQ fills the vector lanes.
    constexpr size_t kGroup = 64;
    int32_t maxSiteLength = 0;
    for (size_t i = 0; i < siteCount; ++i)
        if (sites[i].end > sites[i].start)
            maxSiteLength = std::max<int32_t>(maxSiteLength, (int32_t)std::min<uint32_t>(sites[i].end - sites[i].start,
                                                                                         INT32_MAX));
    if (slots_.size() < kGroup)
        slots_.resize(kGroup);
    if (maxOps > 0)
        for (ReadSlot& slot : slots_)
            slot.prepared.ops.reserve((size_t)maxOps);
    const int64_t refEnd = (int64_t)refStart + (int64_t)refLength;
    size_t next = 0;
    while (next < reads.size()) {
        size_t used = 0;
        jobs_.clear();
        // A read that is passed over takes no slot, so a group keeps filling until 64 usable reads
        // are found or the input ends.
        for (; next < reads.size() && used < kGroup; ++next) {
            Read* read = reads[next];
            if (!read->readGroup || read->readGroup->index < 0 || (size_t)read->readGroup->index >= rgKeys.size())
                continue;
            const int32_t key = rgKeys[(size_t)read->readGroup->index];
            // Drops read groups without a key and those on an unsupported platform.
            if (key < 0 || (size_t)key >= keys_.size() || keys_[(size_t)key].platform < 0)
                continue;
            const uint8_t* stored = read->getQuals();
            if (read->len <= 0 || !stored || stored[0] == 0xff)
                continue;   // no qualities to learn from
            if (prepareSlot(read, key, refStart, ref, refEnd, sites, siteCount, maxSiteLength, contigLength,
                            slots_[used]))
                ++used;
        }
        baq_.glocal(jobs_.data(), jobs_.size());
        // A read with events but no BAQ result is left out completely. Counting its bases without
        // its errors would make the qualities look better than they are.
        for (size_t i = 0; i < used; ++i)
            if (!slots_[i].anyEvent() || !slots_[i].baqRefused)
                collectRead(slots_[i]);
    }
}

// Keys are matched by text, so the two may have numbered them differently. other loses its cell
// arrays and must not be read for counts afterwards.
void AlignQualBase::add(AlignQualBase& other)
{
    if (!(other.geometry_ == geometry_))
        throw RuntimeError(formatError("recalibration accumulators of different geometry cannot be added"));
    for (size_t k = 0; k < other.keys_.size(); ++k)
        addKeyCells(other.keys_[k].text, other.keys_[k].platform, other.cells_[k], other.rows_[k]);
}

// Adds count cells from theirs into mine; empty cells are left alone, as
// writing them would give them memory.
static void addCells(QCalDataUnit* mine, const QCalDataUnit* theirs, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (theirs[i].observations | theirs[i].errors) {
            mine[i].observations += theirs[i].observations;
            mine[i].errors += theirs[i].errors;
        }
}

void AlignQualBase::addKeyCells(const std::string& text, int32_t platform, CellArray& theirs,
                                const QualityRows& theirRows)
{
    // May grow cells_ and rows_, so references into them can only be taken after this call.
    const int32_t key = registerKey(text, platform);
    if (!theirs)
        return;
    CellArray& mine = cells_[(size_t)key];
    QualityRows& rows = rows_[(size_t)key];
    // Must come before the early return below, or the moved array would have counts that no row
    // bit announces to a later merge.
    for (size_t w = 0; w < rows.size(); ++w)
        rows[w] |= theirRows[w];
    // With nothing counted here yet, the whole array changes owner without copying a cell.
    if (!mine) {
        mine = std::move(theirs);
        return;
    }
    for (int32_t e = 0; e < 3; ++e) {
        const int64_t offset = geometry_.eventOffset(e);
        const EventCells to(mine.get() + offset, geometry_, e);
        const EventCells from(theirs.get() + offset, geometry_, e);
        addCells(to.block, from.block, 1 + geometry_.qualitySlots);   // read-group and quality cells
        // Reading only the marked qualities keeps the merge off large untouched areas. Quality 70
        // of event 1 is found in word 2 * 1 + 1 = 3, bit 6.
        for (int32_t q = 0; q < geometry_.qualitySlots; ++q)
            if (theirRows[(size_t)(2 * e + (q >> 6))] >> (q & 63) & 1) {
                addCells(&to.context((uint8_t)q, 0), &from.context((uint8_t)q, 0), from.contextStride);
                addCells(&to.cycle((uint8_t)q, 0), &from.cycle((uint8_t)q, 0), from.cycleStride);
            }
    }
    // Frees the merged array at once, so a merge of many keys does not hold both copies until the
    // end.
    theirs.reset();
}
