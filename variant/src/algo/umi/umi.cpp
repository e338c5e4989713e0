/*
 * Derives the consensus alignment of a UMI family and edits single BAM records in place. For a
 * family, tally_read_events sums weighted events per reference position, consensus_events picks
 * one event per position while trimming the range and reworking the insertion map,
 * build_consensus_cigar turns the picks into CIGAR words, and mark_reads_common_repeating carries
 * the reads' repeat marks onto the consensus; each step needs the range and events left by the one
 * before. Apart from that chain, fix_mate_info brings the two primary records of a pair into
 * agreement and polish_soft_clips shifts clip borders against the reference.
 */
#include "algo/umi/umi.h"

#include "algo/umi/UmiSwitches.h"
#include "base/Assert.h"
#include "base/BaseCodes.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace variant;

namespace {

// Codes 0 to 3 are the four bases and 4 is anything else; the repeat categories are computed from
// these numbers.
uint8_t codeOf(char c) { return upperBaseCode[(uint8_t)c]; }

const BAMRead* bamOf(const Read* read)
{
    ALWAYS_ASSERT(read);
    const BAMRead* b = dynamic_cast<const BAMRead*>(read);
    ALWAYS_ASSERT(b);
    return b;
}

// A CIGAR word keeps the operation in its low four bits and the length above them, so 50 matches
// (operation 0) are 50 << 4 = 800.
uint32_t opOf(uint32_t word) { return word & 0xf; }
uint32_t lengthOf(uint32_t word) { return word >> 4; }
uint32_t cigarWord(uint32_t length, uint32_t op) { return length << 4 | op; }
bool isAlignedOp(uint32_t op) { return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF; }

// Adds w to one field of the tally positions of [from, to) inside the window.
void addSpan(std::vector<EventTally>& tally, int64_t start, int64_t from, int64_t to, int32_t EventTally::*field,
             int32_t w)
{
    // Both ends are cut to the window in 64 bits, so a clip reaching left of position 0 is
    // harmless, and a span wholly outside leaves from >= to and adds nothing.
    from = std::max(from, start);
    to = std::min(to, start + (int64_t)tally.size());
    for (int64_t p = from; p < to; ++p)
        tally[(size_t)(p - start)].*field += w;
}

// The read's alignment walked over [max(from, 0), to); the walk works on
// unsigned positions.
void startWalk(const Read* read, CigarWalk& walk, int64_t from, int64_t to, uint32_t kinds)
{
    uint32_t begin = (uint32_t)std::clamp<int64_t>(from, 0, UINT32_MAX);
    uint32_t end = (uint32_t)std::clamp<int64_t>(to, 0, UINT32_MAX);
    read->initCigarWalk(walk, begin, end, kinds);
}

// The smallest nonzero mark wins, which makes the result independent of the order of the reads;
// since categories grow with the unit length, the shorter unit is preferred.
void combineMark(uint8_t& target, uint8_t mark)
{
    if (mark && (!target || mark < target))
        target = mark;
}

// The unit length rule of the insertion choice; h and n are weights.
bool acceptInsertion(bool pairMode, int32_t n, int64_t h, int32_t f, int32_t s)
{
    // f and s are the insertion's weight on first mates and on the other reads. The plain rule is
    // more than half of the depth h, or the rounded-down half if that is at least 2: h = 5 accepts
    // o = 2.
    const int64_t o = (int64_t)f + s;
    const bool halfTie = o == h / 2 && o > 1;
    if (!pairMode || 2 * h <= n)
        return 2 * o > h || halfTie;
    // In pair mode with more than half of n covering the position, the majority is taken of n
    // instead, but an insertion seen on one mate side alone passes with a third. With n = h = 6, f
    // = 2 and s = 0 pass (3 * 2 >= 6) while f = 1 and s = 1 fail.
    const bool oneSided = (f == 0 && s > 1) || (s == 0 && f > 1);
    return 2 * o > n || halfTie || (oneSided && 3 * o >= n);
}

// Bounded appends into a caller's buffer; the count is of what landed.
class TextSink {
public:
    TextSink(char* buf, size_t size) : buf_(buf), size_(size)
    {
        if (size_)
            buf_[0] = '\0';
    }
    void put(char c)
    {
        // One byte stays reserved for the terminator, so the buffer is a valid string after each
        // append and text that does not fit is dropped.
        if (used_ + 1 < size_) {
            buf_[used_++] = c;
            buf_[used_] = '\0';
        }
    }
    void put(const char* text)
    {
        while (*text)
            put(*text++);
    }
    void repeat(char c, int64_t n)
    {
        for (int64_t i = 0; i < n; ++i)
            put(c);
    }
    __attribute__((format(printf, 2, 3))) void format(const char* fmt, ...)
    {
        if (used_ + 1 >= size_)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf_ + used_, size_ - used_, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted to write, not what fitted, so used_ is held to
        // the last usable index; otherwise the next append would start past the buffer.
        if (n > 0)
            used_ = std::min(used_ + (size_t)n, size_ - 1);
    }
    size_t used() const { return used_; }

private:
    char* buf_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace

// ---- repeats ----

int UMI_RepeatingPatternCategory::getCategory(const char* unit, int len)
{
    ALWAYS_ASSERT(len <= 3 && len > 0);
    int c[3] = {0, 0, 0};
    for (int i = 0; i < len; ++i) {
        c[i] = codeOf(unit[i]);
        if (c[i] == 4)
            return 0;
    }
    if (len == 1)
        return c[0] + 1;
    if (len == 2)
        return std::max(c[0], c[1]) + 4 * std::min(c[0], c[1]) + 5;
    // The rotation with the smallest base-4 value stands for all three. Codes 2, 0, 1 give 33, 6
    // and 24, so the category is 21 + 6 = 27, the same as for 0, 1, 2.
    int best = std::min({16 * c[0] + 4 * c[1] + c[2], 16 * c[1] + 4 * c[2] + c[0], 16 * c[2] + 4 * c[0] + c[1]});
    return 21 + best;
}

// Marks runs of a unit of u bases in one left-to-right scan and returns how many bases it newly
// marked. Marks already set are kept, so the caller must supply at least length bytes, zeroed
// where nothing is known yet.
int mark_repeat_unit(const char* seq, int length, uint8_t* marks, int minLength, int u)
{
    if (u < 1 || length < u)
        return 0;
    // A run must have more copies than this, which is the number of copies needed to reach
    // minLength bases. With minLength 5 and u = 2 it is 2, so three copies, 6 bases, are the
    // least.
    const int minCopies = (minLength - 1) / u;
    int marked = 0;
    int p = 0;
    while (p <= length - u) {
        if (!(p + 2 * u < length && std::memcmp(seq + p, seq + p + u, (size_t)u) == 0)) {
            ++p;
            continue;
        }
        const int s = p;
        int copies = 1;
        int q = p + u;
        while (q <= length - u && std::memcmp(seq + q, seq + s, (size_t)u) == 0) {
            ++copies;
            q += u;
        }
        // A unit of one repeated letter is really a run of unit length 1 and is left to that pass,
        // so it never gets a pair or triplet category.
        bool oneLetter = u > 1 && std::all_of(seq + s + 1, seq + s + u, [&](char c) { return c == seq[s]; });
        if (copies > minCopies && !oneLetter) {
            // The tail may be part of a further copy: in ACACACA with u = 2, three whole copies
            // end at q = 6 and e moves on to 7, so the last A is marked too.
            int e = q;
            while (e < length && e - q < u && seq[e] == seq[s + (e - q)])
                ++e;
            const uint8_t category = (uint8_t)UMI_RepeatingPatternCategory::getCategory(seq + s, u);
            for (int i = s; i < e; ++i)
                if (!marks[i] && category) {
                    marks[i] = category;
                    ++marked;
                }
        }
        // The scan resumes after the whole copies, not after the partial tail, because the tail's
        // bases can begin a run of another unit. Being past the copies also prevents the same run
        // from being found again in a shifted phase.
        p = q;
    }
    return marked;
}

int mark_repeats(const char* seq, int length, uint8_t* marks, int minLength, int maxUnit)
{
    int total = 0;
    // Ascending unit lengths matter: a base keeps the first mark it gets, hence that of the
    // shortest unit. The cap of 3 matches the assertion in getCategory.
    for (int u = 1; u <= std::min(maxUnit, 3); ++u)
        total += mark_repeat_unit(seq, length, marks, minLength, u);
    return total;
}

// Marks are laid over the reads by read offset, without looking at alignments, and all reads share
// one array as long as the first read. A base repeat found in any read marks the offset; the
// earliest read to mark it decides the category.
int mark_family_repeats(const ReadArray& reads, std::vector<uint8_t>& marks, int minLength, int maxUnit)
{
    marks.clear();
    if (reads.empty())
        return 0;
    const int first = reads[0]->len;
    marks.assign((size_t)std::max(first, 0), 0);
    for (Read* read : reads) {
        // A read shorter than the first is scanned over its own bases only.
        const int length = std::min(first, read->len);
        const char* bases = (const char*)read->getBases();
        for (int u = 1; u <= std::min(maxUnit, 3); ++u)
            mark_repeat_unit(bases, length, marks.data(), minLength, u);
    }
    return (int)std::count_if(marks.begin(), marks.end(), [](uint8_t m) { return m != 0; });
}

// ---- events ----

int32_t read_weight(const Read* read)
{
    const std::string& tag = UmiSwitches::get().gsTag;
    if (tag.size() != 2)
        return 1;
    const uint8_t* p = bam1_aux_find(&bamOf(read)->bam, tag.c_str());
    if (!p)
        return 1;
    long v = 0;
    // p stands on the tag's type byte, so a text value begins one byte further on.
    if (*p == 'Z')
        v = std::strtol((const char*)p + 1, nullptr, 10);
    else
        v = bam1_aux_to_int(p);
    // Zero, negative and unreadable sizes weigh 1, so a read can neither vanish from the tallies
    // nor subtract from them; larger values are capped at 32 bits.
    return v > 0 ? (int32_t)std::min<long>(v, INT32_MAX) : 1;
}

// Both outputs are rebuilt from nothing, with tally[0] standing for reference position start.
// Clips run parallel to reads by index; reads beyond the end of clips simply add no clipped
// weight.
void tally_read_events(const ReadArray& reads, const ReadClips& clips, int64_t start, int64_t end,
                       std::vector<EventTally>& tally, InsertionMap& insertions)
{
    tally.assign((size_t)std::max<int64_t>(end - start, 0), EventTally{});
    insertions.clear();
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read* read = reads[i];
        const int32_t w = read_weight(read);
        CigarWalk walk;
        startWalk(read, walk, read->pos, end, KIND_MATCH | KIND_INS | KIND_DEL);
        while (read->nextCigarBlock(walk)) {
            if (walk.kind == KIND_MATCH)
                addSpan(tally, start, walk.blockRefStart, walk.refPos, &EventTally::aligned, w);
            else if (walk.kind == KIND_DEL)
                addSpan(tally, start, walk.blockRefStart, walk.refPos, &EventTally::deleted, w);
            else if (walk.kind == KIND_INS) {
                // An insertion is keyed by the reference position after it and by its length, with
                // the weight of first mates (flag 0x40) kept apart from the rest for the one-sided
                // rule in acceptInsertion. The left window edge is not applied here;
                // consensus_events passes over what lies at or before it.
                auto& entry = insertions[{(int32_t)walk.refPos, (int32_t)(walk.queryPos - walk.blockQueryStart)}];
                (read->flag & 0x40 ? entry.first : entry.second) += w;
            }
        }
        if (i < clips.size()) {
            // Clipped bases use no reference, so they are laid out as if they were aligned right
            // beside the read: a read at 100 with 5 leading clipped bases adds to 95 through 99.
            addSpan(tally, start, (int64_t)read->pos - clips[i].first, read->pos, &EventTally::clipped, w);
            addSpan(tally, start, read->end, (int64_t)read->end + clips[i].second, &EventTally::clipped, w);
        }
    }
}

void consensus_events(const ReadArray& reads, const std::vector<EventTally>& tally, InsertionMap& insertions,
                      int64_t& start, int64_t& end, std::vector<uint8_t>& events, InsertionSet& chosen)
{
    // n counts reads while the tallies sum weights, so one read with a group size of 3 counts
    // three times towards the thresholds below.
    const int32_t n = (int32_t)reads.size();
    // The first two reads decide this for the whole family, so in a family of pairs two mates have
    // to stand together at the front.
    const bool pairMode = n >= 2 && std::strcmp(reads[0]->qname, reads[1]->qname) == 0;
    const int64_t givenStart = start, givenEnd = end;
    const size_t width = (size_t)std::max<int64_t>(std::min<int64_t>(end - start, (int64_t)tally.size()), 0);
    events.assign(width, EVENT_NONE);
    // The set lives in the thread's workspace: the last family's picks go.
    chosen.clear();
    for (size_t i = 0; i < width; ++i) {
        const EventTally& t = tally[i];
        const int64_t total = (int64_t)t.aligned + t.deleted + t.clipped;
        // total >= n/2, in pair mode n/4
        if (total == 0 || (pairMode ? 4 : 2) * total < n)
            continue;
        // Ties go to aligned first, then to deleted: weights of 2 aligned, 2 deleted and 1 clipped
        // give an aligned position.
        if (t.aligned >= t.deleted && t.aligned >= t.clipped)
            events[i] = EVENT_ALIGNED;
        else if (t.deleted >= t.clipped)
            events[i] = EVENT_DELETED;
        else
            events[i] = EVENT_CLIPPED;
    }
    // Trim unset ends, then deleted ends.
    size_t lo = 0, hi = events.size();
    for (uint8_t drop : {EVENT_NONE, EVENT_DELETED}) {
        size_t a = lo, b = hi;
        while (a < b && events[a] == drop)
            ++a;
        while (b > a && events[b - 1] == drop)
            --b;
        // Nothing is left to keep, so the range collapses to an empty one and start equals end.
        if (a == b) {
            lo = hi = lo;
            break;
        }
        lo = a;
        hi = b;
    }
    start = givenStart + (int64_t)lo;
    end = givenStart + (int64_t)hi;
    const int64_t tallyStart = givenStart;
    // The back goes first because hi is an index into the untrimmed vector; erasing the front
    // would shift it.
    events.erase(events.begin() + (ptrdiff_t)hi, events.end());
    events.erase(events.begin(), events.begin() + (ptrdiff_t)lo);
    // What is still unset lies inside the kept range, where a thinly covered stretch is treated as
    // aligned rather than breaking the consensus in two.
    for (uint8_t& e : events)
        if (e == EVENT_NONE)
            e = EVENT_ALIGNED;
    size_t leadClip = 0, trailClip = 0;
    while (leadClip < events.size() && events[leadClip] == EVENT_CLIPPED)
        ++leadClip;
    // The bound subtracts the leading run, so a family clipped throughout is not counted from both
    // sides.
    while (trailClip < events.size() - leadClip && events[events.size() - 1 - trailClip] == EVENT_CLIPPED)
        ++trailClip;
    for (size_t i = leadClip; i + trailClip < events.size(); ++i) {
        if (events[i] != EVENT_CLIPPED)
            continue;
        // A soft clip is valid only at the ends of a CIGAR, so a clipped position between the end
        // runs is decided again between deleted and aligned. The tally still begins at the
        // untrimmed start, hence the added offset.
        const EventTally& t = tally[(size_t)(start - tallyStart) + i];
        events[i] = t.deleted > t.aligned ? EVENT_DELETED : EVENT_ALIGNED;
    }

    // Walking backwards visits the longest insertion at a position first, and this order is what
    // lets a rejected length hand its weight to a shorter one that has not been judged yet.
    // Lengths 3 and 1 with weights 1 and 2: if 3 is rejected, 1 is judged with weight 3.
    for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
        const int32_t pos = it->first.first, length = it->first.second;
        if (pos <= givenStart || pos >= givenEnd)
            continue;
        // Inside the trimmed range an insertion must stand before an aligned position. Those
        // outside it may still be chosen, but build_consensus_cigar does not ask for their
        // positions.
        if (pos >= start && pos < end && events[(size_t)(pos - start)] != EVENT_ALIGNED)
            continue;
        const size_t index = (size_t)(pos - tallyStart);
        const EventTally t = index < tally.size() ? tally[index] : EventTally{};
        const int64_t h = (int64_t)t.aligned + t.deleted + t.clipped;
        auto& [f, s] = it->second;
        if (acceptInsertion(pairMode, n, h, f, s)) {
            chosen.insert(it->first);
            continue;
        }
        for (int32_t shorter = length - 1; shorter >= 1; --shorter) {
            // The search stops at the nearest shorter length present, so the weight moves one step
            // at a time and may travel on if that length is rejected as well. Only the mapped
            // values change, which leaves the iterator valid.
            auto next = insertions.find({pos, shorter});
            if (next != insertions.end()) {
                next->second.first += f;
                next->second.second += s;
                f = s = 0;
                break;
            }
        }
    }
}

// Run-length encodes the events and puts each chosen insertion before the base at its position.
// Words are appended, so cigar should be empty on entry. From 100 with five aligned positions and
// an insertion of 3 at 102, the result is 2 aligned, 3 inserted, 3 aligned.
void build_consensus_cigar(const std::vector<uint8_t>& events, const InsertionSet& chosen, int64_t start,
                           int64_t end, std::vector<uint32_t>& cigar)
{
    const size_t width = (size_t)std::max<int64_t>(std::min<int64_t>(end - start, (int64_t)events.size()), 0);
    uint32_t runLength = 0;
    uint8_t runEvent = 0;
    for (size_t i = 0; i < width; ++i) {
        const int64_t pos = start + (int64_t)i;
        // INT32_MIN sorts before each real length, so this finds the shortest insertion chosen at
        // pos, if there is one.
        auto it = chosen.lower_bound({(int32_t)pos, INT32_MIN});
        if (it != chosen.end() && it->first == pos) {
            if (runLength)
                cigar.push_back(cigarWord(runLength, runEvent));
            // The run is closed before the insertion and a new one opened after it even when the
            // event is the same, since the inserted bases separate them. Event values go into the
            // words unchanged, so they have to equal the BAM operation codes.
            cigar.push_back(cigarWord((uint32_t)it->second, BAM_CINS));
            runEvent = events[i];
            runLength = 1;
        } else if (runLength && events[i] == runEvent) {
            ++runLength;
        } else {
            if (runLength)
                cigar.push_back(cigarWord(runLength, runEvent));
            runEvent = events[i];
            runLength = 1;
        }
    }
    if (runLength)
        cigar.push_back(cigarWord(runLength, runEvent));
}

int mark_reads_common_repeating(const ReadArray& reads, const ReadClips& clips, int64_t start, int64_t end,
                                int consensusLength, const std::vector<uint8_t>& events,
                                const std::vector<uint32_t>& cigar, std::vector<uint8_t>& marks, int minLength,
                                int maxUnit)
{
    const int64_t width = std::max<int64_t>(end - start, 0);
    // Maps each reference position of the window to its offset in the consensus sequence, with -1
    // where the CIGAR does not reach; transfer drops such negative targets.
    std::vector<int32_t> offsetAt((size_t)width, -1);
    std::map<std::pair<int32_t, int32_t>, int32_t> insertionOffset;
    int64_t pos = start;
    int32_t offset = 0;
    for (uint32_t word : cigar) {
        const uint32_t op = opOf(word), length = lengthOf(word);
        if (op == BAM_CINS) {
            // With 2 aligned bases from 100, 3 inserted and 3 aligned, positions 100 and 101 get
            // offsets 0 and 1, the insertion at 102 gets 2, and position 102 itself gets 5.
            insertionOffset[{(int32_t)pos, (int32_t)length}] = offset;
            offset += (int32_t)length;
            continue;
        }
        if (op == BAM_CHARD_CLIP || op == BAM_CPAD || op > BAM_CDIFF)
            continue;
        const bool consumesQuery = op != BAM_CDEL && op != BAM_CREF_SKIP;
        // Unlike in an ordinary record, soft clips advance the reference position here, because
        // the consensus clips were chosen position by position from the tally. A deleted position
        // takes the offset of the next consensus base.
        for (uint32_t k = 0; k < length; ++k, ++pos) {
            if (pos >= start && pos < end)
                offsetAt[(size_t)(pos - start)] = offset;
            if (consumesQuery)
                ++offset;
        }
    }
    marks.assign((size_t)std::max(consensusLength, 0), 0);
    // A mark crosses over only for a read base that is one of the four letters and has a place in
    // the consensus; several reads marking one place are settled by combineMark.
    auto transfer = [&](uint8_t mark, char base, int64_t target) {
        if (target >= 0 && target < consensusLength && codeOf(base) <= 3)
            combineMark(marks[(size_t)target], mark);
    };
    auto offsetOf = [&](int64_t refPos) -> int64_t {
        return refPos >= start && refPos < end ? offsetAt[(size_t)(refPos - start)] : -1;
    };
    std::vector<uint8_t> own;
    for (size_t r = 0; r < reads.size(); ++r) {
        Read* read = reads[r];
        const char* bases = (const char*)read->getBases();
        own.assign((size_t)std::max(read->len, 0), 0);
        int found = 0;
        for (int u = 1; u <= std::min(maxUnit, 3); ++u)
            found += mark_repeat_unit(bases, read->len, own.data(), minLength, u);
        // A read without repeats has nothing to hand over, which saves the alignment walk.
        if (!found)
            continue;
        CigarWalk walk;
        startWalk(read, walk, start, end, KIND_MATCH | KIND_INS);
        while (read->nextCigarBlock(walk)) {
            if (walk.kind == KIND_MATCH) {
                for (uint32_t p = walk.blockRefStart; p < walk.refPos; ++p) {
                    const uint32_t q = walk.blockQueryStart + (p - walk.blockRefStart);
                    if ((int32_t)q < read->len)
                        transfer(own[q], bases[q], offsetOf(p));
                }
            } else if (walk.kind == KIND_INS) {
                const int32_t length = (int32_t)(walk.queryPos - walk.blockQueryStart);
                // Inserted bases have a counterpart only if the consensus took an insertion of the
                // same length at the same position; others are skipped.
                auto it = insertionOffset.find({(int32_t)walk.refPos, length});
                if (it == insertionOffset.end())
                    continue;
                for (int32_t i = 0; i < length; ++i) {
                    const uint32_t q = walk.blockQueryStart + (uint32_t)i;
                    if ((int32_t)q < read->len)
                        transfer(own[q], bases[q], it->second + i);
                }
            }
        }
        if (r >= clips.size())
            continue;
        // Clipped read bases have no real alignment, so their marks count only where the consensus
        // is itself clipped.
        auto clippedHere = [&](int64_t refPos) {
            return refPos >= start && refPos < end && (size_t)(refPos - start) < events.size() &&
                   events[(size_t)(refPos - start)] == EVENT_CLIPPED;
        };
        const int32_t lead = std::min(clips[r].first, read->len);
        for (int32_t i = 0; i < lead; ++i) {
            const int64_t refPos = (int64_t)read->pos - lead + i;
            if (clippedHere(refPos))
                transfer(own[(size_t)i], bases[i], offsetOf(refPos));
        }
        const int32_t trail = std::min(clips[r].second, read->len);
        for (int32_t i = 0; i < trail; ++i) {
            const int64_t refPos = (int64_t)read->end + i;
            const int32_t q = read->len - trail + i;
            if (clippedHere(refPos))
                transfer(own[(size_t)q], bases[q], offsetOf(refPos));
        }
    }
    return (int)std::count_if(marks.begin(), marks.end(), [](uint8_t m) { return m != 0; });
}

// ---- predicates ----

bool reads_overlap(const Read* a, const Read* b, bool oppositeStrand)
{
    if (a->tid != b->tid || (a->flag & 0x4) || (b->flag & 0x4))
        return false;
    if (!(a->pos < b->end && b->pos < a->end))
        return false;
    return !oppositeStrand || ((a->flag ^ b->flag) & 0x10);
}

std::string bam1_cigar_string(const bam1_t* b) { return cigarToString(bam1_cigar(b), b->core.n_cigar_op); }

bool bam1_coord_less(const bam1_t* a, const bam1_t* b) { return bam1_compare(a, b, 2, false) < 0; }

// ---- mate fix-up ----

namespace {

// Both callers have removed the old tag by this point, so a record whose tag could not be added
// again is left without it when the exception leaves.
void mustGrow(bool ok)
{
    if (!ok)
        throw RuntimeError(formatError("Out of memory while updating mate tags\n"));
}

// Sets a Z tag the record already carries, keeping its place when the
// length stays.
void setText(bam1_t* b, const char name[2], uint8_t* type, const std::string& value)
{
    const char* old = (const char*)type + 1;
    if (*type == 'Z' && std::strlen(old) == value.size()) {
        if (value != old)
            std::memcpy(type + 1, value.data(), value.size());
        return;
    }
    // The terminator counts towards the length of a Z value, hence the + 1. Removing the tag moves
    // the data behind it, so type must not be used afterwards.
    bam1_aux_remove(b, type);
    mustGrow(bam1_aux_add(b, name, 'Z', (int32_t)value.size() + 1, value.c_str()));
}

// Writes v into an integer tag of its own width; a value its type cannot
// hold is written as 'C' (every mapping quality fits).
void setMapq(bam1_t* b, uint8_t* type, uint8_t v)
{
    uint8_t* p = type + 1;
    switch (*type) {
    case 'c':
        // A signed byte holds up to 127; a quality of 200 leaves the switch and the tag is
        // replaced by an unsigned one.
        if (v <= 127) {
            *p = v;
            return;
        }
        break;
    case 'C':
        *p = v;
        return;
    case 's':
    case 'S': {
        uint16_t x = v;
        // Tag data has no alignment guarantee, so the wider values are copied bytewise instead of
        // being stored through a typed pointer.
        std::memcpy(p, &x, 2);
        return;
    }
    case 'i':
    case 'I': {
        uint32_t x = v;
        std::memcpy(p, &x, 4);
        return;
    }
    default:
        return;   // not an integer: left as it is
    }
    bam1_aux_remove(b, type);
    mustGrow(bam1_aux_add(b, "MQ", 'C', 1, &v));
}

// Refreshes what b says about its mate, for tags b already carries; none is added. Each tag is
// looked up again right before use because replacing an earlier one can move the record's data.
void fixTags(bam1_t* b, const bam1_t* mate)
{
    if (uint8_t* mc = bam1_aux_find(b, "MC")) {
        // A mate without alignment has no CIGAR to name.
        if (mate->core.flag & 0x4)
            bam1_aux_remove(b, mc);
        else
            setText(b, "MC", mc, bam1_cigar_string(mate));
    }
    if (uint8_t* mq = bam1_aux_find(b, "MQ"))
        setMapq(b, mq, mate->core.qual);
    if (uint8_t* r2 = bam1_aux_find(b, "R2")) {
        std::string bases((size_t)mate->core.l_seq, 'N');
        bam1_seq_unpack(bases.size(), bam1_seq(mate), bases.data(), false);
        setText(b, "R2", r2, bases);
    }
    if (uint8_t* q2 = bam1_aux_find(b, "Q2")) {
        const uint8_t* q = bam1_qual(mate);
        std::string text;
        // A first quality of 0xff means that the record stores no qualities, which SAM text writes
        // as a star. Otherwise 33 is added and the result held to the last printable character: 30
        // becomes 63, and 95 becomes 126 instead of 128.
        if (mate->core.l_seq > 0 && q[0] == 0xff)
            text = "*";
        else
            for (int32_t i = 0; i < mate->core.l_seq; ++i)
                text.push_back((char)std::min(q[i] + 33, 126));
        setText(b, "Q2", q2, text);
    }
}

// Gives an unmapped read the coordinates of its mapped mate, so that both sort to the same place.
void placeAt(bam1_t* b, const bam1_t* mate)
{
    if (b->core.tid == mate->core.tid && b->core.pos == mate->core.pos)
        return;
    b->core.tid = mate->core.tid;
    b->core.pos = mate->core.pos;
    // The end kept for the old position has to go before bam1_end is asked for the new one. The
    // bin then uses a span of at least one base, as a read without alignment covers none.
    b->cached_end = 0;
    const uint32_t start = (uint32_t)std::max(b->core.pos, 0);
    b->core.bin = (uint16_t)reg2bin(start, std::max(bam1_end(b), start + 1));
}

}  // namespace

// Works on the primary records alone (0x900 marks secondary and supplementary ones) and changes
// nothing unless both mates are found. If several records qualify for a side, the last one is
// taken.
void fix_mate_info(bam1_t** records, size_t count)
{
    if (count < 2)
        return;
    bam1_t *a = nullptr, *b = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (!(records[i]->core.flag & 0x900) && (records[i]->core.flag & 0x40))
            a = records[i];
    for (size_t i = 0; i < count; ++i)
        if (records[i] != a && !(records[i]->core.flag & 0x900) && (records[i]->core.flag & 0x80))
            b = records[i];
    if (!a || !b)
        return;
    const bool aUnmapped = a->core.flag & 0x4, bUnmapped = b->core.flag & 0x4;
    // Placement comes before the loop below, which copies each record's coordinates into its mate.
    // If both are unmapped, they keep their positions.
    if (aUnmapped && !bUnmapped)
        placeAt(a, b);
    else if (bUnmapped && !aUnmapped)
        placeAt(b, a);
    for (auto [self, mate] : {std::pair{a, b}, std::pair{b, a}}) {
        self->core.mtid = mate->core.tid;
        self->core.mpos = mate->core.pos;
        uint32_t flag = self->core.flag;
        // The mate's unmapped bit 0x4 and reverse bit 0x10 each shift left by one to become the
        // mate bits 0x8 and 0x20. The loop reads and writes different bits, so the second pass is
        // not affected by the first.
        flag = (flag & ~0x8u) | ((mate->core.flag & 0x4u) << 1);
        flag = (flag & ~0x20u) | ((mate->core.flag & 0x10u) << 1);
        self->core.flag = (uint16_t)flag;
    }
    a->core.isize = bam1_calc_isize(a, b);
    b->core.isize = -a->core.isize;
    fixTags(a, b);
    fixTags(b, a);
}

// ---- soft-clip polishing ----

namespace {

// The reference window with case folded; 0 outside it.
struct RefWindow {
    const char* bases;
    int64_t start, end;
    int at(int64_t pos) const
    {
        return pos >= start && pos < end ? std::toupper((uint8_t)bases[pos - start]) : 0;
    }
};

// A reference of 0 matches nothing, which ends the match scans at the window edge; the mismatch
// scans test for 0 separately so that unknown reference does not count as a mismatch.
bool sameBase(char read, int ref) { return ref && std::toupper((uint8_t)read) == ref; }

// Working copy of a record's alignment. Operations may drop to length 0 but are not removed during
// editing, so the indexes held by the polishing functions stay valid until normalised runs.
struct ClipEdit {
    std::vector<uint32_t> ops;   // lengths and codes, edited in place
    std::string bases;
    int64_t pos;
    bool changed = false;

    uint32_t len(size_t i) const { return lengthOf(ops[i]); }
    uint32_t op(size_t i) const { return opOf(ops[i]); }
    void setLen(size_t i, int64_t v) { ops[i] = cigarWord((uint32_t)v, op(i)); }
    int64_t alignedEnd() const
    {
        int64_t e = pos;
        for (uint32_t w : ops)
            if (cigarConsumesRef(opOf(w)))
                e += lengthOf(w);
        return e;
    }
};

// Moves a whole clip into its neighbour; on the left the position follows.
void alignWhole(ClipEdit& c, size_t clip, size_t next, bool leading)
{
    const int64_t n = c.len(clip);
    c.setLen(next, c.len(next) + n);
    c.setLen(clip, 0);
    if (leading)
        c.pos -= n;
    c.changed = true;
}

// Moves the border between the leading clip and the aligned operation a. If the first aligned base
// matches, the alignment grows left over matching clipped bases; if not, leading mismatches join
// the clip. A clip that would end up shorter than minClip is aligned whole instead. With L = 5,
// three matches and minClip 4, 2 would remain, so all 5 are aligned and the position drops by 5;
// with minClip 0 it drops by 3 and a clip of 2 stays.
void polishLeading(ClipEdit& c, size_t clip, size_t a, const RefWindow& ref, int minClip)
{
    const int64_t L = c.len(clip);
    if (!isAlignedOp(c.op(a)) || c.len(a) == 0)
        return;
    // A minimum below 2 has no effect, since a clip of at least 1 base already satisfies it.
    const bool minimum = minClip >= 2;
    // A whole clip is aligned only onto reference the window holds.
    const bool wholeFits = c.pos - L >= std::max<int64_t>(ref.start, 0);
    const int64_t first = L;   // read offset of A's first base (H holds no bases)
    if (sameBase(c.bases[(size_t)first], ref.at(c.pos))) {
        int64_t g = 0;
        while (g < L && c.pos - g - 1 >= ref.start && c.pos - g - 1 >= 0 &&
               sameBase(c.bases[(size_t)(first - g - 1)], ref.at(c.pos - g - 1)))
            ++g;
        if (minimum && L - g < minClip && wholeFits) {
            alignWhole(c, clip, a, true);
        } else if (g > 0) {
            c.setLen(clip, L - g);
            c.setLen(a, c.len(a) + g);
            c.pos -= g;
            c.changed = true;
        }
        return;
    }
    int64_t d = 0;
    const int64_t alen = c.len(a);
    // Running off the known reference stops the scan. It may consume the whole operation, whose
    // length then becomes 0 and is dropped later.
    while (d < alen && ref.at(c.pos + d) && !sameBase(c.bases[(size_t)(first + d)], ref.at(c.pos + d)))
        ++d;
    if (minimum && L + d < minClip && wholeFits) {
        alignWhole(c, clip, a, true);
    } else if (d > 0) {
        c.setLen(clip, L + d);
        c.setLen(a, alen - d);
        c.pos += d;
        c.changed = true;
    }
}

void polishTrailing(ClipEdit& c, size_t clip, size_t z, const RefWindow& ref, int minClip)
{
    const int64_t R = c.len(clip);
    // The leading pass may have emptied this same operation when the read has just one aligned
    // block; then there is no border left to move.
    if (!isAlignedOp(c.op(z)) || c.len(z) == 0)
        return;
    const bool minimum = minClip >= 2;
    // Computed from the edited operations and position, so changes by the leading pass are already
    // included.
    const int64_t end = c.alignedEnd();
    const bool wholeFits = end + R <= ref.end;
    // The clipped bases are the last R of the sequence, as hard clips hold no bases.
    const int64_t firstClipped = (int64_t)c.bases.size() - R;
    const int64_t zlen = c.len(z);
    if (!sameBase(c.bases[(size_t)(firstClipped - 1)], ref.at(end - 1))) {
        int64_t d = 0;
        while (d < zlen && ref.at(end - 1 - d) &&
               !sameBase(c.bases[(size_t)(firstClipped - 1 - d)], ref.at(end - 1 - d)))
            ++d;
        if (minimum && R + d < minClip && wholeFits) {
            alignWhole(c, clip, z, false);
        } else if (d > 0) {
            c.setLen(clip, R + d);
            c.setLen(z, zlen - d);
            c.changed = true;
        }
        return;
    }
    if (ref.end > end && sameBase(c.bases[(size_t)firstClipped], ref.at(end))) {
        int64_t g = 0;
        while (g < R && end + g < ref.end && sameBase(c.bases[(size_t)(firstClipped + g)], ref.at(end + g)))
            ++g;
        if (minimum && R - g < minClip && wholeFits) {
            alignWhole(c, clip, z, false);
        } else if (g > 0) {
            c.setLen(clip, R - g);
            c.setLen(z, zlen + g);
            c.changed = true;
        }
        return;
    }
    // Neither side of the border can move, yet a clip below the minimum is still aligned whole; on
    // the leading side the branches with g = 0 or d = 0 cover this.
    if (minimum && R < minClip && wholeFits)
        alignWhole(c, clip, z, false);
}

// Drops empty operations and joins equal neighbours.
std::vector<uint32_t> normalised(const std::vector<uint32_t>& ops)
{
    std::vector<uint32_t> out;
    for (uint32_t w : ops) {
        if (!lengthOf(w))
            continue;
        if (!out.empty() && opOf(out.back()) == opOf(w))
            out.back() = cigarWord(lengthOf(out.back()) + lengthOf(w), opOf(w));
        else
            out.push_back(w);
    }
    return out;
}

}  // namespace

// Returns true only when the record was rewritten. Just this record is updated: the mate's copies
// of its position and CIGAR are left alone, and fix_mate_info is what brings them into line.
bool polish_soft_clips(bam1_t* b, const char* ref, int64_t windowStart, int64_t windowEnd, int minClip)
{
    const uint32_t n = b->core.n_cigar_op;
    if (n < 2)
        return false;
    ClipEdit c;
    c.pos = b->core.pos;
    for (uint32_t i = 0; i < n; ++i)
        c.ops.push_back(bam1_cigar_word(bam1_cigar(b), i));
    size_t first = 0;
    while (first < n && c.op(first) == BAM_CHARD_CLIP)
        ++first;
    size_t last = n;
    while (last > first && c.op(last - 1) == BAM_CHARD_CLIP)
        --last;
    // Leading clips [first, a), trailing clips [z + 1, last).
    size_t a = first;
    int64_t L = 0;
    while (a < last && c.op(a) == BAM_CSOFT_CLIP)
        L += c.len(a++);
    size_t zEnd = last;
    int64_t R = 0;
    while (zEnd > a && c.op(zEnd - 1) == BAM_CSOFT_CLIP)
        R += c.len(--zEnd);
    // No soft clip, or nothing between the clips to extend or shorten.
    if ((L == 0 && R == 0) || a >= zEnd)
        return false;
    // The clips as one operation each, beside their neighbours.
    if (L > 0) {
        for (size_t i = first; i + 1 < a; ++i)
            c.setLen(i, 0);
        // The summed length goes to the clip touching the inner operations, because the polishing
        // functions work on direct neighbours; the emptied ones vanish in normalised.
        c.setLen(a - 1, L);
    }
    if (R > 0) {
        for (size_t i = zEnd + 1; i < last; ++i)
            c.setLen(i, 0);
        c.setLen(zEnd, R);
    }
    c.bases.resize((size_t)b->core.l_seq);
    bam1_seq_unpack(c.bases.size(), bam1_seq(b), c.bases.data(), false);
    if ((int64_t)c.bases.size() < (int64_t)cigar_query_length(bam1_cigar(b), n))
        return false;   // a CIGAR longer than the bases: nothing sound to do
    const RefWindow window{ref, windowStart, windowEnd};
    const bool debug = UmiSwitches::get().debugPolishSc;
    char text[4096];
    TextSink sink(text, sizeof text);
    // The state before editing has to be captured here, but it is printed at the end and so
    // appears only for reads that changed.
    if (debug) {
        const int64_t end = std::max<int64_t>(bam1_end(b), (int64_t)b->core.pos + 1);
        sink.format("%s %d %d %s\n", bam1_qname(b), b->core.tid, b->core.pos + 1, bam1_cigar_string(b).c_str());
        char picture[4096];
        print_alignment(picture, sizeof picture, bam1_cigar(b), n, c.bases.data(), (int64_t)b->core.pos - L,
                        end + R, ref, windowStart, windowEnd);
        sink.put(picture);
    }
    if (L > 0)
        polishLeading(c, a - 1, a, window, minClip);
    if (R > 0)
        polishTrailing(c, zEnd, zEnd - 1, window, minClip);
    if (!c.changed)
        return false;
    const std::vector<uint32_t> ops = normalised(c.ops);
    if (!bam1_set_cigar(b, ops.data(), (uint32_t)ops.size()))
        return false;   // never: the CIGAR only shrinks here
    // The position and the new CIGAR must both be in place before the end is calculated, and the
    // bin is derived from that end; another order would index the read by its old span.
    b->core.pos = (int32_t)c.pos;
    const uint32_t start = (uint32_t)std::max(b->core.pos, 0);
    b->cached_end = std::max(bam1_calc_end(b), start + 1);
    b->core.bin = (uint16_t)reg2bin(start, b->cached_end);
    if (debug) {
        sink.format("%s %d %d %s (updated)\n", bam1_qname(b), b->core.tid, b->core.pos + 1,
                    bam1_cigar_string(b).c_str());
        std::fprintf(stderr, "%s\n", text);
    }
    return true;
}

// Draws three rows sharing reference columns: operations, read bases and reference. Returns the
// number of characters that fitted, without the terminator. bases must hold as many letters as the
// CIGAR consumes.
int print_alignment(char* buf, size_t size, const void* cigar, uint32_t count, const char* bases,
                    int64_t readStart, int64_t readEnd, const char* ref, int64_t windowStart, int64_t windowEnd)
{
    TextSink sink(buf, size);
    sink.put("    ");
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = bam1_cigar_word(cigar, i), op = opOf(w), n = lengthOf(w);
        if (isAlignedOp(op))
            sink.repeat('*', n);
        else if (op == BAM_CDEL || op == BAM_CREF_SKIP)
            sink.repeat('-', n);
        else if (op == BAM_CSOFT_CLIP)
            sink.repeat('~', n);
    }
    sink.put("\nSEQ ");
    size_t q = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = bam1_cigar_word(cigar, i), op = opOf(w), n = lengthOf(w);
        if (op == BAM_CDEL || op == BAM_CREF_SKIP) {
            sink.repeat('-', n);
        } else if (isAlignedOp(op) || op == BAM_CSOFT_CLIP) {
            for (uint32_t k = 0; k < n; ++k)
                sink.put(bases[q++]);
        } else if (op == BAM_CINS) {
            // Inserted bases are skipped in this row and have no symbol in the first, since they
            // occupy no reference column.
            q += n;
        }
    }
    sink.put("\nREF ");
    // Pads up to the window's first base: with readStart 95 and a window from 98, three blanks are
    // written. A window beginning earlier gives a negative count and no padding, and the loop then
    // starts at readStart.
    sink.repeat(' ', windowStart - readStart);
    for (int64_t p = std::max(readStart, windowStart); p < std::min(readEnd, windowEnd); ++p)
        sink.put(ref[p - windowStart]);
    sink.put("\n");
    return (int)sink.used();
}
