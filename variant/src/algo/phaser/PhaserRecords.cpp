/*
 * Turns VCF records and aligned reads into the per-event data that phasing works on, and keeps the
 * sliding window, phase blocks and BED stretches that go with it. A read becomes a ReadEvtThread
 * either directly in getReadEvtThread or later in heldReadThread from a HeldRead that kept its
 * bases. Both paths find the event span the same way, so basequals holds one pair for each index
 * from iEvt_s up to iEvt_e. Event positions must be ascending, because they are binary searched
 * and then walked once forward. A PhaseBlock holds reads in packed form, in a map, or both, and
 * unpackReads must run before names are looked up in the map.
 */
#include "algo/phaser/PhaserRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Assert.h"
#include "readdata/reads/Read.h"

namespace PHASER {

const std::array<double, 256> qualToOdds = [] {
    std::array<double, 256> t{};
    for (int q = 0; q < 255; ++q)
        t[(size_t)q] = std::pow(10.0, std::min(q, 40) / 10.0);
    t[255] = 0.0;
    return t;
}();

namespace {

// Base-10 digits from the start of [p, e), as strtol reads them but bounded
// by the piece; digits tells whether any was seen.
long leadingNumber(const char* p, const char* e, bool& digits)
{
    bool negative = false;
    if (p < e && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    long v = 0;
    digits = false;
    for (; p < e && *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        // Later digits are consumed but ignored once v has nine significant digits, so
        // "1234567890" gives 123456789. The result stays below 10^9 and fits an int, which
        // getEventGt relies on when it casts.
        if (v < 100000000)
            v = v * 10 + (*p - '0');
    }
    return negative ? -v : v;
}

// The events of totLocus in the thread's [start, end); no bases yet.
void setEventSpan(const std::vector<uint32_t>& totLocus, ReadEvtThread& t)
{
    t.iEvt_s = (uint32_t)(std::lower_bound(totLocus.begin(), totLocus.end(), t.start) - totLocus.begin());
    // An end of 0 would wrap in end - 1 and select every event. Otherwise the end is exclusive:
    // with events 100, 200, 300 and span [100, 300) the indices are 0 and 2.
    t.iEvt_e = t.end == 0 ? 0
                          : (uint32_t)(std::upper_bound(totLocus.begin(), totLocus.end(), t.end - 1) - totLocus.begin());
    t.basequals.clear();
}

} // namespace

bool SNPEvent::assignFromVcf(VcfSnpEvent& e, const VcfEvent& record)
{
    // Only the pointer is kept, so record must outlive e. These fields are set even when the
    // record is then rejected.
    e.record = &record;
    e.ev.contig = record.text;
    e.ev.pos = record.pos;
    if (record.count < 3 || record.columnLength(1) != 1)
        return false;
    e.ev.ref = (uint8_t)*record.column(1);
    const char* alt = record.column(2);
    const uint32_t n = record.columnLength(2);
    if (n == 1 && alt[0] == '.')
        return true;
    // The bound is i <= n so that an empty last piece is seen too: "A,C" gives two letters, while
    // "A," and an empty ALT are rejected. Letters pushed before a bad piece stay in alts.
    for (uint32_t i = 0; i <= n;) {
        uint32_t j = i;
        while (j < n && alt[j] != ',')
            ++j;
        if (j - i != 1)
            return false;
        e.ev.alts.push_back((uint8_t)alt[i]);
        i = j + 1;
    }
    return true;
}

std::string getGtString(const VcfSnpEvent& e)
{
    VcfFieldIter it;
    for (int r = it.init(*e.record, 0); r >= 0; r = it.next())
        if (it.keyLength == 2 && std::memcmp(it.key, "GT", 2) == 0)
            return it.value ? std::string(it.value, (size_t)it.valueLength) : std::string();
    return std::string();
}

bool isHetGt(const VcfSnpEvent& e)
{
    if (e.ev.alts.size() > 2)
        return false;
    const std::string gt = getGtString(e);
    std::vector<long> values;
    const char* p = gt.data();
    const char* end = p + gt.size();
    for (;;) {
        const char* slash = std::find(p, end, '/');
        bool digits;
        // The digits flag is ignored here, so "./1" reads as 0 and 1 and counts as heterozygous,
        // while "0|1" is a single piece and does not. An empty GT also gives one value, hence
        // false.
        values.push_back(leadingNumber(p, slash, digits));
        if (slash == end)
            break;
        p = slash + 1;
    }
    return values.size() == 2 && values[0] != values[1];
}

void getEventGt(const VcfSnpEvent& e, std::vector<int>& gt)
{
    gt.clear();
    const std::string text = getGtString(e);
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
        const char* slash = std::find(p, end, '/');
        bool digits;
        const long v = leadingNumber(p, slash, digits);
        // Examples: "0/." gives 0 and -1, "1|0" gives just 1, and an empty GT gives a single -1.
        gt.push_back(digits ? (int)v : -1);
        if (slash == end)
            break;
        p = slash + 1;
    }
}

void splitColonFields(const char* text, size_t length, std::vector<std::string>& out)
{
    out.clear();
    size_t i = 0;
    // The end is tested after a piece is stored, so empty text yields one empty piece and "a:"
    // yields "a" and an empty one.
    for (;;) {
        size_t j = i;
        while (j < length && text[j] != ':')
            ++j;
        out.emplace_back(text + i, j - i);
        if (j >= length)
            return;
        i = j + 1;
    }
}

void DepthTrack::set(size_t i, int32_t v)
{
    // 0xffff marks an entry whose value is in high_, so a depth of exactly 65535 must go there as
    // well; 65534 is the largest kept in low_. Negative values do not fit the unsigned entry and
    // go apart too.
    if (v < 0 || v >= kApart) {
        low_[i] = kApart;
        high_[first_ + i] = v;
        return;
    }
    // Without this a stale high_ entry would outlive the marker that refers to it.
    if (low_[i] == kApart)
        high_.erase(first_ + i);
    low_[i] = (uint16_t)v;
}

void DepthTrack::resize(size_t n)
{
    if (n < low_.size())
        high_.erase(high_.lower_bound(first_ + n), high_.end());
    low_.resize(n, 0);
}

void DepthTrack::assign(size_t n, int32_t v)
{
    clear();
    low_.resize(n, 0);
    for (size_t i = 0; i < n && v != 0; ++i)
        set(i, v);
}

// Needs n <= size(). Keys in high_ count from the last clear, so moving first_ is enough: key 5 is
// index 5 at first, and index 2 after three entries are dropped.
void DepthTrack::dropFront(size_t n)
{
    low_.erase(low_.begin(), low_.begin() + (ptrdiff_t)n);
    first_ += n;
    high_.erase(high_.begin(), high_.lower_bound(first_));
}

void DepthTrack::clear()
{
    low_.clear();
    high_.clear();
    first_ = 0;
}

void ReadVariantTracker::advanceTo(Locus p)
{
    if (p <= start)
        return;
    // Past the covered end everything goes, including events and reads beyond p. At p equal to the
    // covered end only the depth is sure to empty.
    if (p > coveredEnd()) {
        clear(p);
        return;
    }
    depth.dropFront(p - start);
    while (!events.empty() && events.front().pos < p)
        events.pop_front();
    // Stops at the first read reaching past p, so a shorter read queued behind a long one stays
    // until the long one leaves.
    while (!reads.empty() && reads.front().end <= p)
        reads.pop_front();
    start = p;
}

void ReadVariantTracker::clear(Locus s)
{
    events.clear();
    reads.clear();
    depth.clear();
    start = s;
}

void getReadEvtThread(Read* read, const std::vector<uint32_t>& totLocus, ReadEvtThread& readthread)
{
    readthread.read = read;
    readthread.held = nullptr;
    readthread.name = read->qname;
    readthread.start = read->pos;
    readthread.end = read->end;
    readthread.len = (uint32_t)read->len;
    setEventSpan(totLocus, readthread);
    if (readthread.iEvt_e <= readthread.iEvt_s)
        return;
    ALWAYS_ASSERT((readthread.iEvt_s >= readthread.iEvt_e) || (readthread.iEvt_s < totLocus.size()));
    const uint64_t iEvt = readthread.iEvt_s + readBasesAt(read, totLocus.data() + readthread.iEvt_s,
                                                          readthread.iEvt_e - readthread.iEvt_s, readthread.basequals);
    // Holds only if the last aligned block reaches past the last event in the span, since
    // readBasesAt stops there.
    ALWAYS_ASSERT(iEvt == readthread.iEvt_e);
    ALWAYS_ASSERT(readthread.basequals.size() == (readthread.iEvt_e - readthread.iEvt_s));
}

// Merges two ascending lists, loci and aligned blocks, in one pass. With blocks [100, 110) and
// [115, 120), loci 103, 112 and 116 give a base, ('N', 10) and a base. It appends without clearing
// out.
size_t readBasesAt(Read* read, const uint32_t* loci, size_t n, std::vector<std::pair<uint8_t, uint8_t>>& out)
{
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    size_t i = 0;
    CigarWalk w;
    read->initCigarWalk(w, read->pos, read->end, KIND_MATCH);
    while (i < n && read->nextCigarBlock(w)) {
        const uint32_t b0 = w.blockRefStart, b1 = w.refPos;
        for (; i < n && loci[i] < b0; ++i)
            out.emplace_back((uint8_t)'N', (uint8_t)10);
        for (; i < n && loci[i] < b1; ++i) {
            const uint32_t q = w.blockQueryStart + (loci[i] - b0);
            out.emplace_back(bases[q], quals[q]);
        }
    }
    return i;
}

// For 10 aligned, 2 deleted and 10 aligned bases from 100, a limit of 5 gives [100, 122), and a
// limit of 1 gives [100, 110) and [112, 122). Insertions take no reference, so the blocks around
// them touch and join.
void coveredStretches(const Read& read, int32_t ignoreDelLen, Stretches& out)
{
    out.clear();
    CigarWalk w;
    read.initCigarWalk(w, read.pos, read.end, KIND_MATCH | KIND_DEL);
    while (read.nextCigarBlock(w)) {
        if (w.kind == KIND_DEL && ignoreDelLen >= 0 && w.refPos - w.blockRefStart > (uint32_t)ignoreDelLen)
            continue;
        if (w.refPos <= w.blockRefStart)
            continue;
        if (!out.empty() && out.back().second == w.blockRefStart)
            out.back().second = w.refPos;
        else
            out.emplace_back(w.blockRefStart, w.refPos);
    }
}

HeldName& HeldName::operator=(const char* text)
{
    // The old heap name is freed first, so text must not point into this object's own name.
    // Zeroing the marker before new means a failed allocation leaves an empty name, not a dangling
    // pointer.
    delete[] heap();
    std::memset(inline_, 0, sizeof inline_);
    const size_t n = std::strlen(text);
    // 22 characters and their terminator fill bytes 0 to 22, leaving byte 23 for the marker.
    if (n < kWhere) {
        std::memcpy(inline_, text, n + 1);
    } else {
        char* p = new char[n + 1];
        std::memcpy(p, text, n + 1);
        std::memcpy(inline_, &p, sizeof p);
        inline_[kWhere] = 1;
    }
    return *this;
}

namespace {

const Stretches kNoStretches;
const std::vector<HeldBase> kNoBases;

} // namespace

const Stretches& HeldRead::stretches() const
{
    return apart_ ? apart_->stretches : kNoStretches;
}

const std::vector<HeldBase>& HeldRead::bases() const
{
    return apart_ ? apart_->bases : kNoBases;
}

HeldRead::Apart& HeldRead::apart()
{
    if (!apart_)
        apart_ = std::make_unique<Apart>();
    return *apart_;
}

void HeldRead::setStretches(const Stretches& s)
{
    apart().stretches = s;
}

void HeldRead::addBase(const HeldBase& b)
{
    // Bases must be added in ascending position, because heldReadThread only steps forward through
    // them.
    apart().bases.push_back(b);
}

void heldReadThread(const HeldRead& held, const std::vector<uint32_t>& totLocus, ReadEvtThread& readthread)
{
    readthread.read = nullptr;
    readthread.held = &held;
    // Points into held itself for a short name, so held must stay alive as long as the thread is
    // used.
    readthread.name = held.name.c_str();
    readthread.start = held.start;
    readthread.end = held.end;
    readthread.len = held.len;
    setEventSpan(totLocus, readthread);
    // The held bases may hold events the tracker has dropped since.
    const std::vector<HeldBase>& bases = held.bases();
    size_t b = 0;
    for (uint64_t i = readthread.iEvt_s; i < readthread.iEvt_e; ++i) {
        while (b < bases.size() && bases[b].pos < totLocus[i])
            ++b;
        ALWAYS_ASSERT(b < bases.size() && bases[b].pos == totLocus[i]);
        readthread.basequals.emplace_back(bases[b].letter, bases[b].qual);
    }
}

void PhaseBlock::check() const
{
    ALWAYS_ASSERT(s < e);
    ALWAYS_ASSERT(rs <= s);
    ALWAYS_ASSERT(re >= e);
    ALWAYS_ASSERT(ext_s <= s);
    ALWAYS_ASSERT(ext_e >= e);
}

// Goes member by member, so a field added to PhaseBlock must be added here too, or the two blocks
// end up mixed.
void PhaseBlock::swap(PhaseBlock& o)
{
    std::swap(chr, o.chr);
    std::swap(evt_s, o.evt_s);
    std::swap(evt_e, o.evt_e);
    std::swap(s, o.s);
    std::swap(e, o.e);
    std::swap(rs, o.rs);
    std::swap(re, o.re);
    std::swap(ext_s, o.ext_s);
    std::swap(ext_e, o.ext_e);
    variants.swap(o.variants);
    variant_tags.swap(o.variant_tags);
    haps.swap(o.haps);
    reads.swap(o.reads);
    std::swap(packed, o.packed);
}

// The end hint avoids a tree search per read when the map starts empty. Otherwise a packed read
// replaces a mapped one of the same name. Packed storage is freed at the end, so a second call
// does nothing.
void PhaseBlock::unpackReads()
{
    // In name order: each node goes at the end of a map that had none.
    const bool atEnd = reads.empty();
    for (const PackedReads::Entry& e : packed.entries) {
        ReadPhase rp;
        rp.start = e.start;
        rp.end = e.end;
        rp.scores = {(double)e.scores[0], (double)e.scores[1]};
        std::string name(packed.name(e));
        if (atEnd)
            reads.insert_or_assign(reads.end(), std::move(name), std::move(rp));
        else
            reads.insert_or_assign(std::move(name), std::move(rp));
    }
    packed.clear();
}

void PhaseBlock::trimToExt()
{
    const size_t n = variants.size();
    size_t i0 = 0;
    while (i0 < n && variants[i0].pos < ext_s)
        ++i0;
    // The first variant at or after ext_s is kept even when it lies past ext_e. For positions 10,
    // 20, 30, 40 and ext [15, 35), i0 is 1 and i1 is 3, keeping 20 and 30.
    size_t i1 = i0 < n ? i0 + 1 : n;
    while (i1 < n && variants[i1].pos < ext_e)
        ++i1;
    if (i0 == 0 && i1 == n)
        return;
    // The tail is erased first so that i0 still counts from the original front. The size checks
    // allow for a list shorter than variants.
    auto keep = [i0, i1](auto& v) {
        if (i1 <= v.size())
            v.erase(v.begin() + (ptrdiff_t)i1, v.end());
        v.erase(v.begin(), v.begin() + (ptrdiff_t)std::min(i0, v.size()));
    };
    keep(variants);
    keep(variant_tags);
    for (auto& h : haps)
        keep(h);
}

void PhaseBlock::pruneReads(bool keepOverhanging)
{
    if (!keepOverhanging) {
        reads.clear();
        packed.clear();
        return;
    }
    unpackReads();
    // For a block [100, 200) a read at 90-150 stays and one at 100-200 goes.
    for (auto it = reads.begin(); it != reads.end();)
        it = it->second.start < s || it->second.end > e ? std::next(it) : reads.erase(it);
}

void addPhaseRegion(std::deque<PhaseRegion>& q, PhaseRegion r)
{
    if (!q.empty()) {
        PhaseRegion& L = q.back();
        // Only the last region is compared, so regions should arrive in order of start. After
        // [100, 200), a region [150, 300) extends it to 300 if the flags agree and is otherwise
        // queued as [200, 300). One ending by 200 is dropped whatever its flags.
        if (L.contig && r.contig && std::strcmp(L.contig, r.contig) == 0 && L.end >= r.start) {
            if (L.end >= r.end)
                return;
            r.start = L.end;
            if (r.flags == L.flags) {
                L.end = r.end;
                return;
            }
        }
    }
    q.push_back(r);
}

void debugoutPhaseBlock(const PhaseBlock& pb, int level)
{
    // These checks run at every level. Writing i + 1 < size keeps an empty list from wrapping.
    for (size_t i = 0; i + 1 < pb.variants.size(); ++i)
        ALWAYS_ASSERT(pb.variants[i].pos < pb.variants[i + 1].pos);
    ALWAYS_ASSERT(pb.variant_tags.size() == pb.variants.size());
    std::fprintf(stderr, "PhaseBlock %s:%d-%d(%d) ext(%d-%d), V%d H%d R%d\n", pb.chr ? pb.chr : "", (int)pb.s,
                 (int)pb.e, (int)pb.re, (int)pb.ext_s, (int)pb.ext_e, (int)pb.variants.size(), (int)pb.haps.size(),
                 (int)(pb.reads.size() + pb.packed.size()));
    if (level >= 2) {
        for (size_t i = 0; i < pb.variants.size(); ++i) {
            std::fprintf(stderr, "%d%s%s", (int)pb.variants[i].pos, (pb.variant_tags[i] & TAG_P) ? "P" : "",
                         (pb.variant_tags[i] & TAG_B) ? "B" : "");
            for (const auto& h : pb.haps)
                std::fprintf(stderr, "/%d", i < h.size() ? h[i] : -1);
            std::fputc('\t', stderr);
        }
        std::fputc('\n', stderr);
    }
    if (level >= 3) {
        for (const auto& [name, rp] : pb.reads) {
            std::fprintf(stderr, "%s\t%d-%d\t", name.c_str(), (int)rp.start, (int)rp.end);
            for (double sc : rp.scores)
                std::fprintf(stderr, "%f ", sc);
            std::fputc('\n', stderr);
        }
        for (const PackedReads::Entry& e : pb.packed.entries) {
            const std::string_view name = pb.packed.name(e);
            // The name is a slice of one shared string with no terminator of its own, so its
            // length is passed.
            std::fprintf(stderr, "%.*s\t%d-%d\t%f %f \n", (int)name.size(), name.data(), (int)e.start, (int)e.end,
                         (double)e.scores[0], (double)e.scores[1]);
        }
    }
}

} // namespace PHASER
