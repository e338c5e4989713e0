// Read clips around a candidate: clip ends per record, combined by read
// name, moved onto one record (or the primary record found through the "SA"
// tag) and cut into AlignedClips.
#include "algo/sv/longread/SvCaller.h"

#include "base/Assert.h"
#include "base/ParseUtils.h"
#include "base/SystemInfo.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

int peakMiB() { return (int)(peakRssBytes() >> 20); }

// Counts the hard-clipped bases that the record does not store, so records of one read agree on
// its length. The leading hard clip is handed back in hcH because callers need it to shift between
// whole-read and stored offsets.
int32_t fullLength(const Read& r, int32_t& hcH)
{
    int32_t hcT = 0;
    r.hardClipLengths(hcH, hcT);
    return r.len + hcH + hcT;
}

// The stored-base offset of a clip point given along the whole read; false
// when it lies outside [0, stored length].
bool offsetOn(const Read& r, int32_t apos, int32_t& off)
{
    int32_t hcH = 0;
    const int32_t full = fullLength(r, hcH);
    // Whole-read points (apos) follow the original read direction, so a reverse record mirrors
    // them before the hard clip is taken off. With 80 stored bases and hard clips of 10 at both
    // ends, apos 30 on a reverse record gives 100 - 30 - 1 - 10 = 59. This inverts the apos
    // formula in recordClipEnds, and the two must stay in step.
    const int64_t o = (int64_t)(r.isReverse() ? full - apos - 1 : apos) - hcH;
    // An offset equal to the stored length is accepted because a right clip end points one past
    // its last base.
    if (o < 0 || o > r.len)
        return false;
    off = (int32_t)o;
    return true;
}

void printEnd(FILE* out, const SvClipEnd& e)
{
    if (!e.read) {
        fprintf(out, "R%dNULL%d/%d(P%d/O%d/A%d)", e.id, 0, 0, 0, 0, 0);
        return;
    }
    int32_t hcH = 0;
    const int32_t full = fullLength(*e.read, hcH);
    fprintf(out, "R%d%s%s%d/%d(P%d/O%d/A%d)", e.id, e.read->qname, e.read->isReverse() ? "-" : "+", e.read->len,
            full, e.pos, e.off, e.apos);
}

void dropReads(ReadSvClip& c) { c.bnds[0] = c.bnds[1] = SvClipEnd(); }

// The reference bases a CIGAR text covers; 0 when it is not one.
int64_t cigarReferenceLength(std::string_view cigar)
{
    // Adds up the operations that consume reference: "5S100M2D3I" gives 102. The running number is
    // checked after each digit, so it cannot overflow, and digits without an operation after them
    // make the whole text count as 0.
    int64_t total = 0, n = 0;
    bool digits = false;
    for (const char c : cigar) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            digits = true;
            if (n > INT32_MAX)
                return 0;
            continue;
        }
        // The NUL test is needed because strchr also finds the terminator of its search string.
        if (!digits || c == '\0' || !std::strchr("MIDNSHP=X", c))
            return 0;
        if (std::strchr("MDN=X", c))
            total += n;
        n = 0;
        digits = false;
    }
    return digits ? 0 : total;
}

} // namespace

// Passes the primary record of the target's read name: flag bits 0x100 and 0x800 mark secondary
// and supplementary records. Without a target nothing passes, which is the state outside
// fetchMainRead.
Read* MainReadFilter::apply(Read* read)
{
    if (!target_ || (read->flag & 0x900) != 0 || std::strcmp(read->qname, target_->qname) != 0)
        return nullptr;
    return read;
}

ReadFilter* MainReadFilter::clone(FAHandle*) { return new MainReadFilter(target_); }

void ReadSvClip::print(FILE* out) const
{
    printEnd(out, bnds[0]);
    fputs("<===>", out);
    printEnd(out, bnds[1]);
    if (bnds[0].read && bnds[1].read) {
        // On a reverse record apos falls as the reference position rises, so the sign is flipped
        // to make the distance positive when the ends are in reference order.
        const int32_t dist = bnds[1].apos - bnds[0].apos;
        fprintf(out, " dist=%d", bnds[0].read->isReverse() ? -dist : dist);
    }
}

// Works case-insensitively and returns upper case; characters outside the table become N, so
// "AACx" gives "NGTT".
std::string reverseComplement(const std::string& s)
{
    static const char* const from = "ACGTND";
    static const char* const to = "TGCANN";
    std::string out(s.size(), 'N');
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = (char)toupper((unsigned char)s[s.size() - 1 - i]);
        const char* at = c ? std::strchr(from, c) : nullptr;
        out[i] = at ? to[at - from] : 'N';
    }
    return out;
}

// Reads n bases beginning at off when going right, or ending just before off when going left. On
// failure out is left empty; a length of zero succeeds without looking at off.
bool readSequence(Read& read, int32_t off, int32_t n, bool toRight, bool revcomp, std::string& out)
{
    out.clear();
    if (n < 0)
        return false;
    if (n == 0)
        return true;
    // Reverse complementing swaps the directions in stored coordinates. For off 100 and n 20,
    // going right takes [100, 120) as it stands, but [80, 100) when the result is to be reverse
    // complemented.
    const int64_t from = (toRight != revcomp) ? (int64_t)off : (int64_t)off - n;
    if (from < 0 || from + n > read.len)
        return false;
    out.assign((const char*)read.getBases() + from, (size_t)n);
    if (revcomp)
        out = reverseComplement(out);
    return true;
}

// Gives the piece in forward reading without copying when possible: the pointer leads into the
// record's bases unless rev is set, and then into seq, which is filled on the first call and
// reused. Use the returned length, since the record's bases go on past the piece. Changing the
// offsets or rev after a first reversed call would leave seq stale.
const char* AlignedClip::sequence(int32_t& length)
{
    if (eoff < soff) {
        length = 0;
        return nullptr;
    }
    length = eoff - soff;
    const char* bases = (const char*)read->getBases() + soff;
    if (!rev)
        return bases;
    if (seq.empty() && length > 0)
        seq = reverseComplement(std::string(bases, (size_t)length));
    return seq.data();
}

SvCaller::Engine::Engine(SvCaller& c) : caller(c)
{
    if (caller.reference)
        reference = std::make_unique<FAHandle>(*caller.reference);
    if (caller.reads) {
        reads.reset(caller.reads->clone(reference.get()));
        // The lookup has its own cache because fetchMainRead jumps between contigs and empties it,
        // which would disturb the window held by reads.
        mainReads.reset(reads->clone(reference.get()));
        // Every fetch of reads masks unmapped records (read_flag_keep holds
        // 0x4); the lookup of main reads fetches with no mask.
        reads->takeMappedOnly();
        reads->setFloorHint(caller.floors);
        // Only the bases of the primary record are used: the run's filters,
        // which mark or rewrite reads, have nothing to add to the lookup.
        mainFilter_ = new MainReadFilter(nullptr);
        std::vector<ReadFilter*> filters = {mainFilter_};
        mainReads->setReadFilters(filters);
    }
}

SvCaller::Engine::~Engine()
{
    releaseMainReads();
    for (variant::bam1_t* b : hapRecords)
        variant::bam1_destroy(b);
    // The caches' reads go before the reference copy their filters may use.
    mainReads.reset();
    reads.reset();
}

// Frees the copies made by fetchMainRead. Clips and pieces moved onto such a copy hold bare
// pointers to it, so they must be finished with before this is called.
void SvCaller::Engine::releaseMainReads()
{
    for (Read* r : fetchedMainReads)
        delete r;
    fetchedMainReads.clear();
}

// Entries are separated by ';' and their fields by ','. "chr2,501,-,40S60M,60,1;" yields contig
// chr2, 1-based position 501, reverse strand and 60 reference bases. An entry with fewer than six
// fields or a position outside 1 to 0x7fffffff is skipped without affecting the rest, while an
// unreadable CIGAR merely leaves its length at 0.
std::vector<SaEntry> parseSaTag(std::string_view text)
{
    std::vector<SaEntry> out;
    while (!text.empty()) {
        const size_t stop = text.find(';');
        const std::string_view item = text.substr(0, stop);
        // With no further ';' the rest becomes empty and ends the loop; a closing ';' does the
        // same, so it adds no empty entry.
        text = stop == std::string_view::npos ? std::string_view() : text.substr(stop + 1);
        std::vector<std::string_view> fields;
        for (size_t at = 0;;) {
            const size_t comma = item.find(',', at);
            fields.push_back(item.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
            if (comma == std::string_view::npos)
                break;
            at = comma + 1;
        }
        int pos = 0;
        if (fields.size() < 6 || parseWholeInt(std::string(fields[1]).c_str(), 1, 0x7fffffff, pos) != 0)
            continue;
        out.push_back({std::string(fields[0]), pos, fields[2] == "-", cigarReferenceLength(fields[3])});
    }
    return out;
}

// Reads that are not BAM records, or whose tag is not of string type 'Z', yield an empty list,
// which callers treat as having no other alignments.
std::vector<SaEntry> saEntries(const Read& read)
{
    const BAMRead* record = dynamic_cast<const BAMRead*>(&read);
    const uint8_t* tag = record ? variant::bam1_aux_find(&record->bam, "SA") : nullptr;
    if (!tag || tag[0] != 'Z')
        return {};
    // The text ends at its NUL or at the record's end, whichever comes first.
    const char* text = (const char*)tag + 1;
    const size_t room = (size_t)(record->bam.data + record->bam.data_len - (const uint8_t*)text);
    return parseSaTag(std::string_view(text, strnlen(text, room)));
}

bool hasOppositeAlignmentOver(const Read& read, const char* contig, int64_t from, int64_t to)
{
    for (const SaEntry& e : saEntries(read)) {
        // Tag positions count from 1, while from and to form a half-open range counted from 0.
        // Position 501 with 60 reference bases covers [500, 560), so a range starting at 560 does
        // not overlap.
        const int64_t start = (int64_t)e.pos - 1;
        if (e.reverse != read.isReverse() && e.contig == contig && start < to && from < start + e.refLength)
            return true;
    }
    return false;
}

// Tries the alignments listed in the read's tag in order and takes the first place where the
// filter lets a primary record through. Returns null when there is no lookup cache, no usable tag
// entry or no such record. The result belongs to the engine and lasts until releaseMainReads.
Read* SvCaller::Engine::fetchMainRead(Read* read)
{
    if (!mainReads)
        return nullptr;
    const std::vector<SaEntry> entries = saEntries(*read);
    if (entries.empty())
        return nullptr;
    // The filter must know the wanted name before the first fetch, since it rejects everything
    // without a target.
    mainFilter_->setTarget(read);
    Read* found = nullptr;
    std::vector<Read*> fetched;
    // The lookup cache starts empty for every read: what it holds was kept
    // for another name.
    mainReads->setContig("");
    for (const SaEntry& e : entries) {
        const Contig* contig = mainReads->setContig(e.contig.c_str());
        if (!contig || (uint64_t)e.pos > contig->end)
            continue;
        const Locus p = (Locus)e.pos;
        // One base is enough: the tag gives the alignment's first position, so [p - 1, p) touches
        // the record wanted.
        mainReads->advance(p - 1, p);
        fetched.clear();
        mainReads->fetch(p - 1, p, 0, fetched);
        if (fetched.empty())
            continue;
        const BAMRead* primary = dynamic_cast<const BAMRead*>(fetched.front());
        if (!primary)
            continue;
        // The record is copied because the cache is emptied before returning, while clips go on
        // using the read; fetchedMainReads takes ownership.
        BAMRead* copy = new BAMRead(&primary->bam, primary->readGroup, 0, contig);
        copy->tid = primary->tid;
        copy->marks = primary->marks;
        copy->inputIndex = primary->inputIndex;
        fetchedMainReads.push_back(copy);
        found = copy;
        break;
    }
    mainReads->setContig("");
    // Dropping the target keeps the filter from holding a pointer to a read that may be gone by
    // the next lookup.
    mainFilter_->setTarget(nullptr);
    return found;
}

namespace {

using ClipNames = std::map<std::string, ReadSvClip>;

// Debug lines of a clip: the prefix, the clip and a line end.
void showClip(const LongReadSV::Param& p, int32_t level, const char* prefix, const ReadSvClip& c)
{
    if (p.debug < level)
        return;
    fputs(prefix, stderr);
    c.print(stderr);
    fputc('\n', stderr);
}

// The clip ends of each record over [begin, end): an end within flank of
// the window's edge, unless a read that supports nothing (checkNames) starts
// past lo or ends before hi there.
void recordClipEnds(const LongReadSV::Param& p, const std::vector<Read*>& reads, Locus begin, Locus end,
                    bool checkNames, const std::map<std::string, SvReadEvidence>& support, Locus lo, Locus hi,
                    std::map<int32_t, ReadSvClip>& perRecord)
{
    FILE* dbg = stderr;
    const int64_t flank = p.min_sv_size;
    // The index i becomes the clip end's id and the key in perRecord, and combineByName uses it to
    // look up reads again, so the list must not be reordered in between.
    for (int32_t i = 0; i < (int32_t)reads.size(); ++i) {
        Read& r = *reads[(size_t)i];
        int32_t hcH = 0, hcT = 0, scH = 0, scT = 0;
        r.hardClipLengths(hcH, hcT);
        r.clipLengths(scH, scT);
        const int32_t full = r.len + hcH + hcT;
        const bool nonSupporting = checkNames && support.find(r.qname) == support.end();
        ReadClip clip;
        if (!r.getClipAlignment(begin, end, clip)) {
            if (p.debug >= 2)
                fprintf(dbg, "R%d %s %d-%d failed to clip\n", i, r.qname, (int)r.pos, (int)r.end);
            continue;
        }
        const int64_t cs = clip.refStart, ce = clip.refEnd;
        const int32_t soff = clip.readStart, eoff = clip.readEnd;
        if (p.debug >= 10)
            fprintf(dbg, "R%d %s %d-%d, clip loc %d-%d, off %d-%d softclip (%d,%d) hardclip(%d,%d)\n", i, r.qname,
                    (int)r.pos, (int)r.end, (int)cs, (int)ce, soff, eoff, scH, scT, hcH, hcT);
        ReadSvClip c;
        // With a flank of 50 and begin at 1000, a clip starting at 1049 gives a left end and one
        // starting at 1050 does not. The right edge mirrors this.
        if (cs < (int64_t)begin + flank) {
            if (nonSupporting && r.pos > lo) {
                if (p.debug >= 2)
                    fprintf(dbg, "Skip unstable head for non-supporting read %s\n", r.qname);
            } else {
                SvClipEnd& e = c.bnds[0];
                // Soft-clipped bases are stored but not aligned, so the left end is kept from
                // starting inside the leading soft clip; the right end is limited by the trailing
                // one in the same way.
                e.off = std::max(soff, scH);
                e.pos = (int32_t)cs;
                // Turns the stored offset into a point along the original read, so that ends from
                // different records of one read can be compared. A reverse record of full length
                // 100 with a leading hard clip of 10 and offset 5 gives 84.
                e.apos = r.isReverse() ? full - e.off - hcH - 1 : hcH + e.off;
                e.id = i;
                e.read = &r;
            }
        }
        if (ce > (int64_t)end - flank) {
            if (nonSupporting && r.end < hi) {
                if (p.debug >= 2)
                    fprintf(dbg, "Skip unstable tail for non-supporting read %s\n", r.qname);
            } else {
                SvClipEnd& e = c.bnds[1];
                e.off = std::min(eoff, r.len - scT);
                e.pos = (int32_t)ce;
                e.apos = r.isReverse() ? full - hcH - e.off - 1 : e.off + hcH;
                e.id = i;
                e.read = &r;
            }
        }
        // The entry is stored even when neither end qualified, so a name can reach the later steps
        // with null reads; they test for that.
        perRecord[i] = c;
    }
    if (p.debug >= 10) {
        fprintf(dbg, "org read clips : mem=%d \n", peakMiB());
        for (const auto& [i, c] : perRecord) {
            fprintf(dbg, "R%d ", i);
            c.print(dbg);
            fputc('\n', dbg);
        }
    }
}

// The clip ends of one name's records into one clip: a record with both
// ends wins over one end, earlier read positions over later ones.
void combineByName(const LongReadSV::Param& p, const std::vector<Read*>& reads,
                   const std::map<int32_t, ReadSvClip>& perRecord, ClipNames& names)
{
    FILE* dbg = stderr;
    for (const auto& [i, n] : perRecord) {
        // Records come in index order and the first of a name is taken as it is. Replacements
        // below need a strictly smaller apos, so on a tie the earlier record stays.
        auto [it, fresh] = names.emplace(reads[(size_t)i]->qname, n);
        if (fresh)
            continue;
        ReadSvClip& e = it->second;
        const ReadSvClip before = e;
        bool left = false, right = false;
        const bool nBoth = n.bnds[0].read && n.bnds[1].read;
        // A clip counts as complete even if its ends came from two records; endsOnOneRecord sorts
        // that out afterwards. A record with a single end can fill or improve an incomplete clip
        // but does not touch a complete one.
        if (!(e.bnds[0].read && e.bnds[1].read)) {
            if (nBoth) {
                e = n;
                left = right = true;
            } else if (n.bnds[0].read) {
                if (!e.bnds[0].read || n.bnds[0].apos < e.bnds[0].apos) {
                    e.bnds[0] = n.bnds[0];
                    left = true;
                }
            } else if (n.bnds[1].read) {
                if (!e.bnds[1].read || n.bnds[1].apos < e.bnds[1].apos) {
                    e.bnds[1] = n.bnds[1];
                    right = true;
                }
            }
        } else if (nBoth && n.bnds[1].apos < e.bnds[1].apos) {
            e = n;
            left = right = true;
        }
        if (p.debug >= 10) {
            fputs("Combine ", dbg);
            before.print(dbg);
            fputs(" and ", dbg);
            n.print(dbg);
            fprintf(dbg, " replace(%c,%c) combined clip ", left ? 't' : 'f', right ? 't' : 'f');
            e.print(dbg);
            fputc('\n', dbg);
        }
    }
    if (p.debug >= 2) {
        fprintf(dbg, "combined read clips : mem=%d \n", peakMiB());
        for (const auto& [name, c] : names) {
            c.print(dbg);
            fputc('\n', dbg);
        }
    }
}

// Both ends of each clip on one record: one end moves onto the other's
// record when that holds its clip point, else both onto the primary record
// fetchMain gives (ids negated); a clip with neither loses its reads.
template <typename FetchMain>
void endsOnOneRecord(const LongReadSV::Param& p, ClipNames& names, const FetchMain& fetchMain)
{
    FILE* dbg = stderr;
    for (auto& [name, c] : names) {
        SvClipEnd& l = c.bnds[0];
        SvClipEnd& r = c.bnds[1];
        if (!l.read || !r.read || l.read == r.read)
            continue;
        showClip(p, 10, "Adjust reads in clip ", c);
        // On opposite strands the two ends do not describe one continuous run along the reference,
        // so the clip is given up.
        if (l.read->isReverse() != r.read->isReverse()) {
            dropReads(c);
            if (p.debug >= 10)
                fputs("Reads ori doesn't match, skip\n", dbg);
            continue;
        }
        SvClipEnd* moved = nullptr;
        const SvClipEnd* onto = nullptr;
        int32_t off = 0;
        // The right end is tried on the left end's record first. With a forward record storing 60
        // bases of a 100-base read and no leading hard clip, a right end at apos 60 fits, but one
        // at 80 does not and the opposite move is tried.
        if (offsetOn(*l.read, r.apos, off)) {
            moved = &r;
            onto = &l;
        } else if (offsetOn(*r.read, l.apos, off)) {
            moved = &l;
            onto = &r;
        }
        if (moved) {
            // Read, offset and id change together, as the offset has meaning only on that record;
            // pos and apos describe the reference and the whole read and stay as they were.
            moved->read = onto->read;
            moved->off = off;
            moved->id = onto->id;
            showClip(p, moved == &r ? 10 : 2, "adjusted to ", c);
            continue;
        }
        if (p.debug >= 10)
            fputs("Need to fetch main read", dbg);
        Read* main = fetchMain(l.read);
        int32_t loff = 0, roff = 0;
        // A primary record that does not hold both clip points is no better.
        if (!main || !offsetOn(*main, l.apos, loff) || !offsetOn(*main, r.apos, roff)) {
            dropReads(c);
            if (p.debug >= 10)
                fputs("failed \n", dbg);
            continue;
        }
        // The primary record may lie on the other strand than the records the ends came from. The
        // offsets already allow for that, and solidPieces detects it from the order of the apos
        // values.
        l.read = r.read = main;
        l.id = -l.id;
        r.id = -r.id;
        l.off = loff;
        r.off = roff;
        showClip(p, 10, "adjusted to ", c);
    }
}

// The pieces between both ends of each clip, read forward, up to
// max_clip_len bases.
void solidPieces(const LongReadSV::Param& p, ClipNames& names, const std::map<std::string, SvReadEvidence>& support,
                 std::vector<AlignedClip>& pieces)
{
    const size_t first = pieces.size();
    for (auto& [name, c] : names) {
        const SvClipEnd& l = c.bnds[0];
        const SvClipEnd& r = c.bnds[1];
        if (!l.read || !r.read)
            continue;
        // Holds because endsOnOneRecord has either put both ends on one record or cleared them, so
        // it must run first.
        ALWAYS_ASSERT(l.read == r.read);
        AlignedClip a;
        a.read = l.read;
        a.rbeg = l.pos;
        a.rend = r.pos;
        // In reference order apos rises on a forward record and falls on a reverse one. If the
        // order disagrees with the record's strand, its bases run against the reference and the
        // piece must be reverse complemented.
        a.rev = (r.apos < l.apos) != l.read->isReverse();
        a.bothEnds = true;
        // The left end names an included base and the right end the one after the piece. On a
        // flipped record the included base is the last one, so both bounds move up by one: left
        // offset 70 and right offset 20 give [21, 71), which is 50 bases.
        a.soff = a.rev ? r.off + 1 : l.off;
        a.eoff = a.rev ? l.off + 1 : r.off;
        if (a.eoff < a.soff) {
            showClip(p, 2, "Ori check failed for : ", c);
            continue;
        }
        // Longer pieces are left out of pieces, though their clip stays in names.
        if (a.eoff - a.soff <= p.max_clip_len)
            pieces.push_back(std::move(a));
    }
    if (p.debug >= 2) {
        fprintf(stderr, "Solid read clips : mem=%d\n", peakMiB());
        for (size_t k = first; k < pieces.size(); ++k) {
            AlignedClip& a = pieces[k];
            int32_t n = 0;
            const char* s = a.sequence(n);
            ALWAYS_ASSERT(s != nullptr || n == 0);
            const bool supporting = support.find(a.read->qname) != support.end();
            fprintf(stderr, "%s len=%d Off:%d-%d dist %d %s\n fetched=%c seq=%s\n", a.read->qname, a.read->len,
                    a.soff, a.eoff, a.eoff - a.soff, supporting ? "supporting" : "", s ? 'f' : 't',
                    s ? std::string(s, (size_t)n).c_str() : "NULL");
        }
    }
}

} // namespace

// Runs the steps in their required order: fetch and filter, ends per record, one clip per name,
// both ends on one record, then pieces. The reads list is replaced, but names and pieces are added
// to, so names left from an earlier call would be combined and cut again. Pieces refer to fetched
// reads or to copies owned by the engine and must not outlive them.
void SvCaller::Engine::getReadClips(ReadCache& cache, Locus begin, Locus end, bool checkNames,
                                    const std::map<std::string, SvReadEvidence>& support, Locus lo, Locus hi,
                                    std::vector<Read*>& reads, std::map<std::string, ReadSvClip>& names,
                                    std::vector<AlignedClip>& pieces)
{
    const LongReadSV::Param& p = caller.param;
    reads.clear();
    std::vector<Read*> fetched;
    cache.fetch(begin, end, p.read_flag_mask, fetched);
    for (Read* r : fetched)
        if ((int32_t)r->qual >= p.min_map_qual)
            reads.push_back(r);
    std::map<int32_t, ReadSvClip> perRecord;
    recordClipEnds(p, reads, begin, end, checkNames, support, lo, hi, perRecord);
    combineByName(p, reads, perRecord, names);
    endsOnOneRecord(p, names, [this](Read* read) { return fetchMainRead(read); });
    solidPieces(p, names, support, pieces);
}
