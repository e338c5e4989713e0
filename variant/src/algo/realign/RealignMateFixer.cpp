/*
 * Buffers reads in coordinate order, repairs the mate fields of a pair when its second read
 * arrives, and hands records to the sink in sorted order. addRead drives it: it turns away reads
 * before lastMateFixLoc_, flushes on overflow, pairs the read by name through forMateMatching_,
 * inserts it into buffer_, and on every 1000th read lets emitPassed write what is ready. An entry
 * is owned by buffer_ until written, then by writtenMates_ if its mate is still awaited;
 * forMateMatching_ only points at entries. Changes are collected in the entries, and writeOut
 * copies them into the record just before the sink sees it. A shard begins with reset and ends
 * with flushAtShardEnd, since reset drops whatever is still buffered.
 */
#include "algo/realign/RealignMateFixer.h"

#include "algo/Algo.h"
#include "algo/realign/Realign_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <climits>
#include <cstring>

using variant::bam1_t;

namespace {

bool isUnmapped(const bam1_t* b) { return (b->core.flag & 0x4) != 0; }

int32_t refLength(const bam1_t* b) { return (int32_t)variant::cigar_ref_length(variant::bam1_cigar(b), b->core.n_cigar_op); }

// A reverse read's 5' end is its last aligned base.
int64_t fivePrimeEnd(const bam1_t* b)
{
    // Example: a reverse read at 300 with cigar 50M ends at 350 (exclusive), so its 5' end is 349.
    // Without a cigar there is no aligned end and the start has to serve.
    if ((b->core.flag & 0x10) && b->core.n_cigar_op)
        return (int64_t)variant::bam1_end(b) - 1;
    return b->core.pos;
}

std::string cigarText(const bam1_t* b) { return cigarToString(variant::bam1_cigar(b), b->core.n_cigar_op); }

// An unmapped read placed at start: the bin of its one-base (or cigar-long) span.
uint16_t placedBin(int32_t start, const bam1_t* b)
{
    // At least one base, so that a cigar consuming no reference still gives reg2bin a non-empty
    // half-open span.
    int32_t n = std::max(refLength(b), 1);
    return (uint16_t)variant::reg2bin((uint32_t)start, (uint32_t)start + (uint32_t)n);
}

// The unmapped read of a pair goes to its mate's start, with the mate's cigar
// and mapping quality; the mapped one loses its MQ.
void placeAtMate(MateFixEntry* mapped, MateFixEntry* unmapped)
{
    // Changes pos and matePos, both keys of the buffer order, so neither entry may be in the
    // buffer during the call; setMateInfo sees to that. The mapped entry's mateCigar stays empty,
    // which makes writeOut drop its MC tag as well.
    const bam1_t* r = mapped->record;
    mapped->matePos = r->core.pos;
    unmapped->pos = unmapped->matePos = r->core.pos;
    unmapped->bin = placedBin(r->core.pos, unmapped->record);
    unmapped->mateCigar = cigarText(r);
    unmapped->mateMapq = r->core.qual;
    mapped->mateFlags |= MateFixEntry::MATE_UNMAPPED;
}

template <class T>
int threeWay(T a, T b)
{
    // Comparing instead of subtracting cannot overflow, whatever the two values are.
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

MateFixEntry::MateFixEntry(bam1_t* b, bool isModified)
    : record(b), pos(b->core.pos), matePos(b->core.mpos), insertSize(b->core.isize), bin(b->core.bin),
      modified(isModified)
{
}

MateFixEntry::~MateFixEntry() { variant::bam1_destroy(record); }

int compareMateFixEntries(const MateFixEntry& x, const MateFixEntry& y)
{
    // Position, mate position, insert size and bin are taken from the entries, which may differ
    // from their records until writeOut; the rest comes from the records.
    const bam1_t* a = x.record;
    const bam1_t* b = y.record;
    int c;
    if ((c = threeWay((uint32_t)a->core.tid, (uint32_t)b->core.tid)))
        return c;
    if ((c = threeWay(x.pos, y.pos)))
        return c;
    if ((c = threeWay(a->core.flag & 0x10, b->core.flag & 0x10)))
        return c;
    if ((c = std::strcmp(variant::bam1_qname(a), variant::bam1_qname(b))))
        return c < 0 ? -1 : 1;
    if ((c = threeWay(a->core.flag, b->core.flag)))
        return c;
    if ((c = threeWay(a->core.qual, b->core.qual)))
        return c;
    if ((c = threeWay((uint32_t)a->core.mtid, (uint32_t)b->core.mtid)))
        return c;
    if ((c = threeWay(x.matePos, y.matePos)))
        return c;
    if ((c = threeWay(x.insertSize, y.insertSize)))
        return c;
    if ((c = threeWay(x.bin, y.bin)))
        return c;
    auto bodyLength = [](const bam1_t* r) {
        // Four bytes per cigar operation, bases packed two to a byte and rounded up, one byte per
        // quality. One operation and 101 bases give 4 + 51 + 101 = 156.
        return 4 * (size_t)r->core.n_cigar_op + ((size_t)r->core.l_seq + 1) / 2 + (size_t)r->core.l_seq;
    };
    size_t la = bodyLength(a), lb = bodyLength(b);
    if ((c = threeWay(la, lb)))
        return c;
    // The lengths are equal here, so la bounds both sides. One memcmp covers all three parts
    // because cigar, bases and qualities lie one after another in the record.
    c = std::memcmp(variant::bam1_cigar(a), variant::bam1_cigar(b), la);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

RealignMateFixer::RealignMateFixer(const AlgoContext& ctx, RecordSink sink, int32_t maxInsertSize,
                                   int32_t maxPositionalMove, int32_t maxRecordsInMemory)
    : ctx_(ctx), sink_(std::move(sink)), maxInsertSize_(maxInsertSize), maxPositionalMove_(maxPositionalMove),
      maxRecordsInMemory_(maxRecordsInMemory)
{
}

RealignMateFixer::~RealignMateFixer() { reset(0); }

void RealignMateFixer::reset(Locus start)
{
    // The two owning sets never share an entry, as an entry leaves buffer_ before writeOut can put
    // it into writtenMates_; so nothing is deleted twice. The name map owns nothing and is just
    // cleared.
    for (MateFixEntry* e : buffer_)
        delete e;
    buffer_.clear();
    for (MateFixEntry* e : writtenMates_)
        delete e;
    writtenMates_.clear();
    forMateMatching_.clear();
    lastLocFlushed_ = -1;
    lastMateFixLoc_ = (int32_t)start;
    lastWritten_ = -1;
    counter_ = 0;
}

void RealignMateFixer::trace(const char* what, const MateFixEntry* e)
{
    if (debug_)
        fprintf(debug_, "%s%s\n", what, realign::recordLine(e->record, e->pos, e->matePos, e->insertSize, false).c_str());
}

// Tells whether a read is worth holding for its mate: matchMate links only such reads, and
// emitPassed keeps them back until the mate's position is passed too.
bool RealignMateFixer::movable(const bam1_t* b) const
{
    // Without mate fixing no read waits for its mate.
    if (maxInsertSize_ <= 0)
        return false;
    const uint16_t flag = b->core.flag;
    // Unpaired reads, and pairs with both reads unmapped, have nothing to wait for.
    if (!(flag & 0x1) || (flag & 0xC) == 0xC)
        return false;
    if (!(flag & 0x8) && b->core.mtid != b->core.tid)
        return false;
    // Uses the record's own insert size, not the entry's recomputed one. The limits are inclusive:
    // with a maximum of 3000, 3000 and -3000 pass and 3001 does not.
    return b->core.isize >= -maxInsertSize_ && b->core.isize <= maxInsertSize_;
}

void RealignMateFixer::addRead(MateFixEntry* n, bool canFlush)
{
    if (debug_) {
        trace("addRead for read:", n);
        fprintf(debug_, " isModified:%c canFlush:%c\n", n->modified ? 't' : 'f', canFlush ? 't' : 'f');
    }
    // Compared unsigned, so a position of -1 counts as the largest and does not land in this
    // branch.
    if ((uint32_t)n->pos < (uint32_t)lastMateFixLoc_) {
        // Before what was emitted: outside the shard, or a read the shard
        // would lose, which must not pass as success.
        const Shard& s = ctx_.shard;
        if ((uint32_t)n->pos >= s.begin && (uint32_t)n->pos < s.end) {
            // Name and position are copied first, because deleting the entry destroys the record
            // they come from.
            std::string name = variant::bam1_qname(n->record);
            int32_t pos = n->pos;
            delete n;
            throw RuntimeError(formatError("Realigner: read %s at %s:%d arrived after position %d was written\n",
                                           name.c_str(), s.contig ? s.contig : "", pos + 1, lastMateFixLoc_ + 1));
        }
        delete n;
        return;
    }
    // overflowFlush relies on later reads starting at or after this one, so it runs only when the
    // caller vouches for that with canFlush. Otherwise the buffer may grow past the limit.
    if (canFlush && (int64_t)buffer_.size() >= maxRecordsInMemory_)
        overflowFlush(n->pos);
    // Has to come before the insert: an unmapped n may be moved to its mate's start, and changing
    // a sort key inside the set would break its order.
    if (maxInsertSize_ > 0)
        matchMate(n);
    buffer_.insert(n);
    n->inBuffer = true;
    trace("insert read to bamOutputBuff:", n);
    // Passes the position stored in the record, not the one matchMate may have given the entry.
    // The counter restarts with each shard, so the batches do not depend on earlier shards.
    if (++counter_ % 1000 == 0)
        emitPassed(n->record->core.pos);
    if (debug_)
        fputs("Done add Read\n", debug_);
}

int32_t RealignMateFixer::flushBefore(int64_t upTo)
{
    int32_t last = -1;
    while (!buffer_.empty() && (*buffer_.begin())->pos < upTo) {
        MateFixEntry* f = *buffer_.begin();
        // Taken out before writeOut, which may delete the entry; the set must not hold a pointer
        // it could still compare.
        buffer_.erase(buffer_.begin());
        f->inBuffer = false;
        trace("flush read:", f);
        last = f->pos;
        writeOut(f);
    }
    return last;
}

void RealignMateFixer::overflowFlush(int32_t upTo)
{
    // Only what lies before the arriving read goes: reads still to come start
    // at or after it, so the output stays sorted.
    int32_t last = flushBefore(upTo);
    if (last != -1) {
        lastLocFlushed_ = last;
        // The maximum keeps the limit in addRead from moving backwards.
        lastMateFixLoc_ = std::max(lastMateFixLoc_, last);
    }
    for (auto it = forMateMatching_.begin(); it != forMateMatching_.end();) {
        MateFixEntry* e = it->second;
        // Links of realigned reads survive the overflow, since their mates still need the new
        // start and cigar. Links of unmoved reads are dropped to free memory.
        if (e->modified) {
            ++it;
            continue;
        }
        if (debug_)
            fprintf(debug_, "forMateMatching.erase (B): %s\n", it->first.c_str());
        // Succeeds only for an entry already written; one still in the buffer stays there and is
        // only unlinked.
        if (writtenMates_.erase(e))
            delete e;
        it = forMateMatching_.erase(it);
    }
}

void RealignMateFixer::flushAtShardEnd()
{
    if (debug_)
        fputs("flush at shard end\n", debug_);
    // The bound is above any 32-bit position, so the buffer empties. Entries kept for a mate stay
    // in writtenMates_ until reset.
    flushBefore(INT64_MAX);
}

void RealignMateFixer::matchMate(MateFixEntry* n)
{
    // Secondary (0x100) and supplementary (0x800) alignments share the primary's name and would
    // otherwise be taken for its mate.
    const uint16_t flag = n->record->core.flag;
    if (!(flag & 0x1) || (flag & 0x900))
        return;
    std::string name = variant::bam1_qname(n->record);
    auto it = forMateMatching_.find(name);
    if (it == forMateMatching_.end()) {
        // The first read of a pair is merely linked; no mate field changes until the second one
        // arrives.
        if (movable(n->record)) {
            forMateMatching_[name] = n;
            if (debug_)
                fprintf(debug_, "forMateMatching add (D): %s\n", name.c_str());
        }
        return;
    }
    MateFixEntry* m = it->second;
    if (debug_) {
        trace("mate read:", m);
        fprintf(debug_, " isModified:%c\n", m->modified ? 't' : 'f');
    }
    if (isUnmapped(n->record)) {
        // With both reads unmapped there is no place to move to, and a mate already written can no
        // longer be updated; both entries then keep their fields and only the link goes.
        if (isUnmapped(m->record) || !m->inBuffer) {
            if (debug_)
                fprintf(debug_, "doNotFixMates:%c\n", 't');
        } else {
            if (debug_)
                fprintf(debug_, "doNotFixMates:%c\nreQueueMate:%c\n", 'f', 'f');
            setMateInfo(m, n);
        }
    } else {
        if (debug_)
            fprintf(debug_, "doNotFixMates:%c\n", 'f');
        // This flag serves the trace only; setMateInfo does the re-sorting itself. A mate already
        // written still lends n its start, cigar and quality, which is why writtenMates_ keeps
        // such entries alive.
        bool requeue = isUnmapped(m->record) && m->inBuffer;
        setMateInfo(m, n);
        if (debug_)
            fprintf(debug_, "reQueueMate:%c\n", requeue ? 't' : 'f');
        if (requeue)
            trace("insert mate to bamOutputBuff:", m);
    }
    if (debug_)
        fprintf(debug_, "forMateMatching.erase (C): %s\n", name.c_str());
    // Frees m if it was already written, so m must not be used after this.
    eraseMateEntry(name);
}

void RealignMateFixer::eraseFromBuffer(MateFixEntry* e)
{
    // Only e itself: an identical record of another read stays.
    auto range = buffer_.equal_range(e);
    for (auto it = range.first; it != range.second; ++it)
        if (*it == e) {
            buffer_.erase(it);
            return;
        }
}

void RealignMateFixer::setMateInfo(MateFixEntry* m, MateFixEntry* n)
{
    // Fields of the order change: a buffered m is taken out and put back.
    const bool buffered = m->inBuffer;
    if (buffered)
        eraseFromBuffer(m);
    const bam1_t* mr = m->record;
    const bam1_t* nr = n->record;
    const bool mUnmapped = isUnmapped(mr), nUnmapped = isUnmapped(nr);
    if (!mUnmapped && !nUnmapped) {
        m->matePos = nr->core.pos;
        n->matePos = mr->core.pos;
        m->mateCigar = cigarText(nr);
        n->mateCigar = cigarText(mr);
        m->mateMapq = nr->core.qual;
        n->mateMapq = mr->core.qual;
    } else if (!mUnmapped) {
        placeAtMate(m, n);
    } else if (!nUnmapped) {
        placeAtMate(n, m);
    } else {
        m->mateFlags |= MateFixEntry::MATE_UNMAPPED;
        n->mateFlags |= MateFixEntry::MATE_UNMAPPED;
    }
    if (mUnmapped || nUnmapped || mr->core.tid != nr->core.tid) {
        m->insertSize = n->insertSize = 0;
    } else {
        int64_t a = fivePrimeEnd(mr), b = fivePrimeEnd(nr);
        // Forward m at 100 and reverse n with 5' end 349 give 349 - 100 + 1 = 250 for m and -250
        // for n. With the roles swapped, 100 - 349 - 1 = -250 keeps the signs right.
        int64_t size = a <= b ? b - a + 1 : b - a - 1;
        m->insertSize = (int32_t)size;
        n->insertSize = (int32_t)-size;
    }
    // Without this flag writeOut leaves the record's position, mate fields and tags as they came.
    m->mateFlags |= MateFixEntry::MATE_INFO_CHANGED;
    n->mateFlags |= MateFixEntry::MATE_INFO_CHANGED;
    if (buffered)
        buffer_.insert(m);
}

void RealignMateFixer::eraseMateEntry(const std::string& name)
{
    auto it = forMateMatching_.find(name);
    if (it == forMateMatching_.end())
        return;
    if (writtenMates_.erase(it->second))
        delete it->second;
    forMateMatching_.erase(it);
}

void RealignMateFixer::emitPassed(int32_t p)
{
    // With the default move of 200 the reach is 400: a read at 1000 goes once p is at least 1401,
    // and a movable one whose mate lies at 1500 waits until 1901.
    const int64_t reach = 2 * (int64_t)maxPositionalMove_;
    while (!buffer_.empty()) {
        MateFixEntry* f = *buffer_.begin();
        bool go = p > f->pos + reach && (!movable(f->record) || p > f->matePos + reach);
        if (!go) {
            trace("stop emit read:", f);
            // Stops at the first read that must wait, even if later ones are ready, since writing
            // past it would break the sort order.
            break;
        }
        if (!(f->record->core.flag & 0x100)) {
            // Only f's own link: a supplementary read shares its primary's name.
            auto it = forMateMatching_.find(variant::bam1_qname(f->record));
            if (it != forMateMatching_.end() && it->second == f) {
                if (debug_)
                    fprintf(debug_, "forMateMatching.erase (E): %s\n", it->first.c_str());
                // With its link gone, writeOut no longer keeps f for a mate and frees it.
                forMateMatching_.erase(it);
            }
        }
        trace("emit read:", f);
        // Set before writeOut, after which f may no longer exist.
        lastMateFixLoc_ = f->pos;
        buffer_.erase(buffer_.begin());
        f->inBuffer = false;
        writeOut(f);
    }
}

void RealignMateFixer::writeOut(MateFixEntry* e)
{
    auto it = forMateMatching_.find(variant::bam1_qname(e->record));
    const bool keep = it != forMateMatching_.end() && it->second == e;
    // Ownership moves before anything below can throw, so the error paths delete the entry only
    // when it is not kept.
    if (keep)
        writtenMates_.insert(e);
    const Shard& s = ctx_.shard;
    if ((uint32_t)e->pos >= s.begin && (uint32_t)e->pos < s.end) {
        trace("writeOut read:", e);
        bam1_t* b = e->record;
        bool ok = true;
        if (e->mateFlags & MateFixEntry::MATE_INFO_CHANGED) {
            b->core.pos = e->pos;
            b->core.mpos = e->matePos;
            b->core.isize = e->insertSize;
            b->core.bin = e->bin;
            b->cached_end = 0;   // an unmapped read may have moved to its mate
            // The old tag goes first, so that no second MC appears, and stays away when the mate
            // has no cigar. The length passed on adding includes the terminating zero.
            if (uint8_t* t = variant::bam1_aux_find(b, "MC"))
                variant::bam1_aux_remove(b, t);
            if (!e->mateCigar.empty())
                ok = variant::bam1_aux_add(b, "MC", 'Z', (int32_t)e->mateCigar.size() + 1, e->mateCigar.c_str());
            // Looked up only after the MC edit, because removing or adding a tag can shift the
            // bytes behind it.
            if (uint8_t* t = variant::bam1_aux_find(b, "MQ"))
                variant::bam1_aux_remove(b, t);
            if (ok && !(e->mateFlags & MateFixEntry::MATE_UNMAPPED))
                ok = variant::bam1_aux_add(b, "MQ", 'C', 1, &e->mateMapq);
        }
        variant::bam1_remove_pg(b);
        if (!ok) {
            if (!keep)
                delete e;
            throw RuntimeError("Realigner: out of memory");
        }
        // Last guard of the sort order; equal positions pass. Only reads inside the shard are
        // compared, as others never reach the sink.
        if (e->pos < lastWritten_) {
            std::string name = variant::bam1_qname(b);
            int32_t pos = e->pos;
            if (!keep)
                delete e;
            throw RuntimeError(formatError("Realigner: read %s at %s:%d would be written after position %d\n",
                                           name.c_str(), s.contig ? s.contig : "", pos + 1, (int)lastWritten_ + 1));
        }
        lastWritten_ = e->pos;
        try {
            // The sink merely borrows the record: unless the mate is awaited, it is destroyed
            // right after the call.
            sink_(b);
        } catch (...) {
            if (!keep)
                delete e;
            throw;
        }
    }
    if (!keep)
        delete e;
}
