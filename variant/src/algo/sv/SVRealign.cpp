/*
 * Sends candidate sequences and clipped read ends through an external mapper and turns the
 * alignments into structural-variant records. realignThroughMapper writes one FASTQ, runs the
 * mapper, lets readRealignedSam move the candidates' positions and fill the clip hits, and then
 * writes the records. The only link between a SAM line and its candidate is the read name, which
 * carries a kind, a middle field and a list index, so the lists must keep their order and size
 * from writing to reading. The side "L" lines of a two-sided candidate must come before its "R"
 * lines, because the placer gathers left placements first.
 */
#include "algo/sv/SVRealign.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "algo/sv/PackedBases.h"
#include "algo/sv/SVRecordLines.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"

namespace {

// Position of a clip slot that has no alignment yet; writeClipFastq sets it, and placeClipHits
// skips slots that still hold it.
constexpr int kUnplaced = 2147483647;

// FASTQ wants a quality string as long as the sequence, so the sequence itself is repeated there.
// Output is buffered, so a full disk may show only when the caller closes the file.
void writeRecord(FILE* f, const std::string& name, const std::string& seq)
{
    if (fprintf(f, "@%s\n%s\n+\n%s\n", name.c_str(), seq.c_str(), seq.c_str()) < 0)
        throw RuntimeError(formatError("Failed to write the realignment FASTQ: %s", strerror(errno)));
}

// For example IS, chr1 and 7 give IS_chr1_7, which readRealignedSam splits at the underscores into
// exactly three parts.
std::string recordName(const char* prefix, const std::string& middle, size_t i)
{
    return std::string(prefix) + "_" + middle + "_" + std::to_string(i);
}

// A whole decimal int of a SAM field; false for anything else.
bool samInt(const char* text, long& out)
{
    int value = 0;
    if (parseWholeInt(text, INT32_MIN, INT32_MAX, value) != 0)
        return false;
    out = value;
    return true;
}

// Reference bases an alignment covers (M, D, N, = and X of its CIGAR); 0
// for "*" or a CIGAR that does not parse.
int cigarReferenceSpan(const char* cigar)
{
    // 10S50M2D40M gives 50 + 2 + 40 = 92, as clipped and inserted bases take no reference. The
    // length is checked after each digit and the sum after each operation, so neither can overflow
    // 64 bits nor the int returned.
    int64_t span = 0, n = 0;
    bool digits = false;
    for (const char* c = cigar; *c; ++c) {
        if (*c >= '0' && *c <= '9') {
            n = n * 10 + (*c - '0');
            if (n > INT32_MAX)
                return 0;
            digits = true;
            continue;
        }
        if (!digits || !strchr("MIDNSHP=X", *c))
            return 0;
        if (strchr("MDN=X", *c))
            span += n;
        if (span > INT32_MAX)
            return 0;
        n = 0;
        digits = false;
    }
    // Digits left over without an operation letter make the whole CIGAR invalid.
    return digits ? 0 : int(span);
}

// The order must match names[] in prefixOf, which casts the array index to this enum; UNKNOWN
// stays last, after the seven names.
enum Prefix { RS, DS, IS, DD, ID, FS, FD, UNKNOWN };

Prefix prefixOf(const std::string& p)
{
    static const char* const names[] = {"RS", "DS", "IS", "DD", "ID", "FS", "FD"};
    for (int i = 0; i < 7; ++i)
        if (p == names[i])
            return Prefix(i);
    return UNKNOWN;
}

// Keeps the FASTQ and SAM files only while the step runs.
struct ScratchFiles {
    std::string fq, sam;
    // Runs on normal return and on exceptions alike. A file that was never created just makes
    // remove fail, which is ignored.
    ~ScratchFiles()
    {
        remove(fq.c_str());
        remove(sam.c_str());
    }
};

} // namespace

// The index in the name is the candidate's place in this vector, and the reader uses it to find
// the candidate again.
void writeCandidateFastq(const std::vector<RealignCandidate>& candidates, FILE* f, const char* prefix)
{
    for (size_t i = 0; i < candidates.size(); ++i)
        writeRecord(f, recordName(prefix, candidates[i].contig, i), candidates[i].sequence1);
}

// Side L goes first for each candidate: placeID and placeDD collect the left placements and then
// try each right one against them, so the mapper has to keep the input order.
void writeSidedFastq(const std::vector<RealignCandidate>& candidates, FILE* f, const char* prefix)
{
    for (size_t i = 0; i < candidates.size(); ++i) {
        writeRecord(f, recordName(prefix, "L", i), candidates[i].sequence1);
        writeRecord(f, recordName(prefix, "R", i), candidates[i].sequence2);
    }
}

// Splits in place: separators become terminators and the returned pointers stay valid only while
// the buffer does. Empty fields are kept, so two separators always give three fields, and an empty
// line gives one empty field.
std::vector<char*> splitFields(char* line, char sep)
{
    std::vector<char*> fields{line};
    for (char* p = line; *p; ++p)
        if (*p == sep) {
            *p = 0;
            fields.push_back(p + 1);
        }
    return fields;
}

// Fills hits in parallel with records, one slot per record even when nothing is written for it, so
// that index i means the same clip in the FASTQ name, in records and in hits.
void writeClipFastq(const std::vector<PointMtStruct*>& records, const std::string& contig,
                    std::vector<PMUGroup>& groups, const PointMap& points, std::vector<ClipAlignment>& hits, FILE* f,
                    unsigned minMutLen, unsigned minReadSupport, unsigned initMinMutLen,
                    unsigned initMinReadSupport)
{
    hits.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const PointMtStruct& r = *records[i];
        hits[i].position = kUnplaced;
        if (!isPointActive(r, groups))
            continue;
        const double m = double(r.mapqSum) / double(r.support);
        const uint32_t v = pointReadSupport(r, groups, points);
        // The mean MapQ must reach 5: a sum of 60 over 10 reads gives 6.0 and passes, 40 over 10
        // gives 4.0 and does not. Then either pair of limits is enough, with support inclusive and
        // clip length strictly greater.
        if (m >= 5.0 && ((v >= minReadSupport && r.clipLen > minMutLen) ||
                         (v >= initMinReadSupport && r.clipLen > initMinMutLen))) {
            writeRecord(f, recordName("RS", contig, i), pointClipText(r));
            hits[i].support = int(v);
            hits[i].meanMapq = m;
        }
    }
}

namespace {

// One mapped line of the realignment SAM, its name split into the record
// kind, the middle field and the candidate's index.
struct RealignedLine {
    Prefix prefix;
    std::string middle, rname;
    long w = 0, pos = 0, mapq = 0;
    bool reverse = false;
    // A sequence that the mapper cannot place with confidence (a repeat
    // held elsewhere too) would make a junction out of a guess: its line
    // places nothing, though a side "L" line still starts its candidate.
    bool confident = false;
    // Points into the line buffer that readRealignedSam reuses, so it is valid only until the next
    // line is read.
    const char* cigar = nullptr;
};

// What the lines of one file carry from line to line: the coverage around
// the positions of the current ID or DD candidate's left side.
class RealignedPlacer {
public:
    // Keeps references to the pileups and their names, which must outlive the placer. Exactly two
    // names switch IS and ID placement to comparing coverage ratios between the pileups.
    RealignedPlacer(std::vector<CoverageFiles>& pileups, const std::vector<std::string>& pileupNames,
                    uint32_t maxSize)
        : pileups_(pileups), names_(pileupNames), twoPileups_(pileupNames.size() == 2), maxSize_(maxSize)
    {
    }

    // A clip's alignment: the slot keeps the first confident one, then one
    // on the clip's own contig, then the one nearest the clip. False when
    // the name points at no clip.
    bool placeClip(const RealignedLine& l, RealignMap& realign, ClipHitMap& hits) const
    {
        const auto r = realign.find(l.middle);
        const auto h = hits.find(l.middle);
        if (r == realign.end() || h == hits.end() || size_t(l.w) >= r->second.size() ||
            size_t(l.w) >= h->second.size())
            return false;
        // The name is valid, so a doubtful alignment is ignored without being reported as an
        // error.
        if (!l.confident)
            return true;
        const int64_t own = r->second[size_t(l.w)]->pos;
        ClipAlignment& slot = h->second[size_t(l.w)];
        const bool newOwn = l.rname == l.middle, slotOwn = slot.contig == l.middle;
        // With the clip at 1000 and the slot on the same contig at 5000, an alignment at 1200 wins
        // because 200 is less than 4000. Ties keep the earlier one, and an alignment on another
        // contig never replaces a filled slot.
        if (slot.position == kUnplaced || (newOwn && !slotOwn) ||
            (newOwn && slotOwn && std::llabs(l.pos - own) < std::llabs(int64_t(slot.position) - own))) {
            slot.contig = l.rname;
            slot.position = int(l.pos);
            slot.mapq = int(l.mapq);
            slot.reverse = l.reverse;
            slot.span = cigarReferenceSpan(l.cigar);
        }
        return true;
    }

    // Keeps the alignment nearest to pos1. The incoming pos2 is the one to beat: with pos1 1000
    // and pos2 5000, an alignment at 2000 replaces pos2, one at 6000 does not.
    void placeDS(const RealignedLine& l, RealignCandidate& c) const
    {
        if (l.confident && std::llabs(l.pos - c.pos1) < std::llabs(int64_t(c.pos2) - c.pos1))
            c.pos2 = int(l.pos);
    }

    void placeIS(const RealignedLine& l, RealignCandidate& c) const
    {
        const int64_t y = l.pos + c.length1;
        // Distance from pos2 measured in the direction of side, so a negative value means the
        // wrong side. With side -1, pos2 5000, length1 50 and an alignment at 4000, y is 4050 and
        // d is 950.
        const int64_t d = int64_t(c.side) * (y - c.pos2);
        if (!l.confident || d < 0 || d > int64_t(maxSize_))
            return;
        if (twoPileups_) {
            const std::vector<float> depths = windowCoverages(pileups_, names_, uint32_t(y), c.contig);
            const float ratio = coverageRatio(depths);
            // The lowest ratio wins over all alignments of the candidate. The depths are stored
            // with it so that the counts describe the position finally kept.
            if (c.ratio1 > ratio) {
                c.pos1 = int(y);
                c.ratio1 = ratio;
                (c.side == -1 ? c.counts1 : c.counts2) = depths;
            }
        } else if (int64_t(c.pos1) + c.length1 - c.pos2 > d) {
            c.pos1 = int(y);
        }
    }

    void placeID(const RealignedLine& l, RealignCandidate& c)
    {
        const bool left = l.middle == "L", forward = !l.reverse;
        const std::string& seq = left ? c.sequence1 : c.sequence2;
        const int64_t length = left ? c.length1 : c.length2;
        // The breakpoint lies length bases into the sequence, counted from the other end when the
        // alignment is reversed. For 100 bases, length 30 and position 1000 this gives 1030
        // forward and 1070 reverse.
        const int64_t j = l.reverse ? l.pos + int64_t(seq.size()) - length : l.pos + length;
        const std::vector<float> d = windowCoverages(pileups_, names_, uint32_t(j), l.rname);
        if (left) {
            // A new index on the left side starts a new candidate and drops the placements of the
            // one before. This happens for an unconfident line too, or the old placements would
            // stay in use.
            if (l.w != lastID_) {
                if (twoPileups_) {
                    pairings_.clear();
                    // The candidate's own ratios set the starting score handed to
                    // updateBestPairing.
                    best_ = double(c.ratio1) + double(c.ratio2);
                } else {
                    positions_.clear();
                }
            }
            if (l.confident && twoPileups_) {
                auto it = pairings_.find(l.rname);
                if (it == pairings_.end())
                    it = pairings_
                             .emplace(l.rname, std::array<CoveragePairing, 2>{
                                                   CoveragePairing{c.counts1, uint32_t(kUnplaced)},
                                                   CoveragePairing{c.counts1, uint32_t(kUnplaced)}})
                             .first;
                // One slot per contig and strand holds the left placement with the lowest coverage
                // ratio. It starts with the candidate's counts1 and no position, so a placement
                // has to beat those counts to be stored.
                CoveragePairing& slot = it->second[forward ? 1 : 0];
                if (coverageRatio(d) < coverageRatio(slot.coverage))
                    slot = {d, uint32_t(j)};
            } else if (l.confident) {
                // With any other number of pileups every confident left placement is kept, and the
                // choice is left to the step that sees the right side.
                positions_[l.rname][forward ? 1 : 0].push_back(uint32_t(j));
            }
            lastID_ = l.w;
        } else if (l.confident && twoPileups_) {
            updateBestPairing(c, pairings_, best_, d, uint32_t(j), forward ? 1 : 0, l.rname);
        } else if (l.confident) {
            pickCoverageConsistentCandidate(c, positions_, uint32_t(j), forward ? 1 : 0, pileups_, names_, l.rname);
        }
    }

    void placeDD(const RealignedLine& l, RealignCandidate& c)
    {
        const bool forward = !l.reverse;
        if (l.middle == "L") {
            // The left sequence's inner end is its last base when forward and its first aligned
            // base when reversed; the right side mirrors this. A 100-base left sequence at 1000
            // gives 1100 forward and 1000 reverse.
            const int64_t x = forward ? l.pos + int64_t(c.sequence1.size()) : l.pos;
            if (l.w != lastDD_)
                positions_.clear();
            if (l.confident)
                positions_[l.rname][forward ? 1 : 0].push_back(uint32_t(x));
            lastDD_ = l.w;
        } else if (l.confident) {
            const int64_t x = l.reverse ? l.pos + int64_t(c.sequence2.size()) : l.pos;
            pickCoverageConsistentCandidate(c, positions_, uint32_t(x), forward ? 1 : 0, pileups_, names_, l.rname);
        }
    }

private:
    std::vector<CoverageFiles>& pileups_;
    const std::vector<std::string>& names_;
    const bool twoPileups_;
    const uint32_t maxSize_;
    // Shared by ID and DD lines. The FASTQ holds all ID records before the DD ones, and the first
    // left DD line clears what the ID lines gathered.
    CoveragePositions positions_;
    CoveragePairings pairings_;
    double best_ = 0;
    // Accepted indexes are never negative, so -1 makes the first left line count as a new
    // candidate.
    long lastID_ = -1, lastDD_ = -1;
};

} // namespace

// Returns 0 when the whole file was read and -1 when it is unreadable or a line is malformed.
// Lines are applied as they come, so after -1 the candidates and hits may already be partly
// changed.
int readRealignedSam(const std::string& owner, const std::string& path, RealignMap& realign,
                     std::vector<CoverageFiles>& pileups, const std::vector<std::string>& pileupNames,
                     ClipHitMap& hits, const RealignLists& lists, uint32_t maxSize, bool restrict, int minMapq,
                     FILE* err, const std::string& mapper)
{
    if (access(path.c_str(), R_OK) != 0)
        return -1;
    // The mapper's output is a temporary gone when the user reads the line:
    // its lines name the command that wrote them.
    const std::string from = mapper.empty() ? redactSecrets(path) : "mapper command \"" + redactSecrets(mapper) + "\"";
    const std::string lead = mapper.empty() ? "" : "WARN: " + owner + ": ";
    const char* const dropped = mapper.empty() ? "" : "; realignment adds no record";
    TextFileReader in(owner, path);
    RealignedPlacer placer(pileups, pileupNames, maxSize);
    std::string line;
    auto wrongName = [&](const std::vector<char*>& parts) {
        fprintf(err, "%sWrong Qname:", lead.c_str());
        for (const char* p : parts)
            fprintf(err, " %s", p);
        if (!mapper.empty())
            fprintf(err, " from %s%s", from.c_str(), dropped);
        fputs("\n", err);
        return -1;
    };
    while (in.next(line)) {
        if (line[0] == '@')
            continue;
        const std::vector<char*> fields = splitFields(line.data());
        // A SAM alignment line has 11 mandatory columns. An empty line splits into a single field
        // and is rejected here as well.
        if (fields.size() < 11) {
            fprintf(err, "%sWrong line from: %s:", lead.c_str(), from.c_str());
            for (const char* p : fields)
                fprintf(err, " %s", p);
            fprintf(err, "%s\n", dropped);
            return -1;
        }
        RealignedLine l;
        long flag = 0;
        if (!samInt(fields[1], flag) || !samInt(fields[3], l.pos) || !samInt(fields[4], l.mapq)) {
            fprintf(err, "%sWrong line from: %s: %s%s\n", lead.c_str(), from.c_str(), fields[0], dropped);
            return -1;
        }
        // An unmapped sequence has no position to use; it is skipped before its name is looked at.
        if (flag & 4)
            continue;
        l.reverse = (flag & 16) != 0;
        std::string qname = fields[0];
        const std::vector<char*> parts = splitFields(qname.data(), '_');
        if (parts.size() != 3)
            return wrongName(parts);
        l.prefix = prefixOf(parts[0]);
        if (l.prefix == UNKNOWN) {
            if (mapper.empty())
                fprintf(err, "Unrecognized SV prefix: %s\n", parts[0]);
            else
                fprintf(err, "%sUnrecognized SV prefix: %s from %s; its line is skipped\n", lead.c_str(), parts[0],
                        from.c_str());
            continue;
        }
        // These kinds are known but place nothing here, so they pass without the message for
        // unknown prefixes.
        if (l.prefix == FS || l.prefix == FD)
            continue;
        l.middle = parts[1];
        l.rname = fields[2];
        if (!samInt(parts[2], l.w) || l.w < 0)
            return wrongName(parts);
        const Prefix prefix = l.prefix;
        // With restrict on, DS and IS candidates accept only forward alignments on their own
        // contig, which the name's middle field holds.
        if (restrict && (prefix == DS || prefix == IS) && (l.reverse || l.rname != l.middle))
            continue;
        std::vector<RealignCandidate>* list = prefix == DS ? lists.DS : prefix == IS ? lists.IS
                                            : prefix == ID ? lists.ID : prefix == DD ? lists.DD : nullptr;
        // The index comes from text and is checked against the list before it is used. Clips have
        // no list here; placeClip checks their index itself.
        if (prefix != RS && (!list || size_t(l.w) >= list->size() ||
                             ((prefix == ID || prefix == DD) && l.middle != "L" && l.middle != "R")))
            return wrongName(parts);
        l.confident = l.mapq >= minMapq;
        l.cigar = fields[5];
        if (prefix == RS) {
            if (!placer.placeClip(l, realign, hits))
                return wrongName(parts);
        } else if (prefix == DS) {
            placer.placeDS(l, (*list)[size_t(l.w)]);
        } else if (prefix == IS) {
            placer.placeIS(l, (*list)[size_t(l.w)]);
        } else if (prefix == ID) {
            placer.placeID(l, (*list)[size_t(l.w)]);
        } else if (prefix == DD) {
            placer.placeDD(l, (*list)[size_t(l.w)]);
        }
    }
    return 0;
}

// Relies on list and hits being parallel, as writeClipFastq left them. Each placed clip is also
// added to junctions and deactivated, so that later steps do not explain it a second time.
void placeClipHits(RealignMap& points, ClipHitMap& hits, SvRecordOut out, unsigned& counter,
                   std::vector<PMUGroup>& groups, bool writeOther, uint32_t minSize, uint32_t maxSize,
                   std::vector<std::pair<std::string, int>>& junctions, FAHandle* reference,
                   unsigned& breakendCounter, FILE* err)
{
    for (auto& [contig, list] : points) {
        const auto h = hits.find(contig);
        if (h == hits.end()) {
            fprintf(err, "Unable to find hit record for %s\n", contig.c_str());
            continue;
        }
        for (size_t i = 0; i < list.size() && i < h->second.size(); ++i) {
            PointMtStruct& p = *list[i];
            const ClipAlignment& hit = h->second[i];
            if (hit.position == kUnplaced || !isPointActive(p, groups))
                continue;
            const int64_t pp = p.pos, q = hit.position, c = p.clipLen;
            const std::string clipText = pointClipText(p);
            const char ref = clipText.empty() ? 'N' : clipText[0];
            if (hit.contig == contig) {
                // The two ends are ordered by the clip's side. An 'R' clip at 1000 aligned at 5000
                // gives 1000 and 4999; an 'L' clip at 5000 whose 50 bases align at 900 gives 950
                // and 4999.
                const int64_t x = p.orient == 'R' ? pp : q + c;
                const int64_t y = p.orient == 'R' ? q : pp;
                writeSizedImprecise(out, "DEL", "DUP", contig.c_str(), "=", x, y - 1, 0, counter, minSize, maxSize,
                                    ref);
            } else if (writeOther) {
                // One contig's line cannot hold a mate on another: a breakend
                // pair names it. The clip's end next to the anchor lies at the
                // alignment's start for an 'R' clip on the forward strand (and
                // an 'L' clip on the reverse), else at its last base.
                const bool mateRight = (p.orient == 'R') == hit.reverse;
                // The last covered base: position 1000 with span 50 gives 1049. A span of 0, from
                // a CIGAR that did not parse, counts as 1 and gives 1000.
                const int64_t matePos = mateRight ? q + std::max<int64_t>(hit.span, 1) - 1 : q;
                writeClipHitBreakends(out, p, contig.c_str(), hit.contig.c_str(), uint32_t(matePos), mateRight,
                                      reference, breakendCounter);
                counter += 1;
            }
            // Stores the joined text with the offset of the joint, the form in which
            // realignThroughMapper compares clips with known junctions. This also happens for a
            // hit on another contig that writeOther kept from being written.
            junctions.emplace_back(pointAnchorText(p) + clipText, int(p.anchorLen));
            deactivatePoint(p, groups);
        }
    }
}

ProcessStatus runMapper(const std::string& mapper, const std::string& reference, const std::string& fastq,
                        const std::string& sam, bool debug)
{
    ProcessOptions o;
    o.discardStderr = !debug;
    // The mapper text is the caller's shell text; the paths stay parameters.
    return runProcess({"/bin/sh", "-c", mapper + " \"$1\" < \"$2\" > \"$3\"", "sh", reference, fastq, sam}, o);
}

// Throws when a file or the mapper fails, and passes on the reader's -1 when the SAM is malformed.
// In both cases no record has been written, because output starts only after the whole SAM was
// read.
int realignThroughMapper(const RealignStep& s)
{
    std::vector<PMUGroup>& groups = *s.groups;
    RealignMap realign;
    for (auto& [contig, list] : *s.points) {
        for (PointMtStruct& p : list) {
            if (!isPointActive(p, groups))
                continue;
            SeqCut seq, rc;
            orientedPointSequences(p, seq, rc);
            bool known = false;
            // A clip that matches a known junction in either orientation is already explained and
            // is not sent to the mapper.
            for (const auto& [text, offset] : *s.junctions) {
                const SeqCut j{text, offset};
                if (hasNearbyOverlapShift(seq, j) || hasNearbyOverlapShift(rc, j)) {
                    known = true;
                    break;
                }
            }
            // Keeps pointers into the lists of s.points, so those lists must not grow or shrink
            // before placeClipHits has finished.
            if (!known)
                realign[contig].push_back(&p);
        }
    }
    // Declared before the file is opened so that every way out of the function removes both files.
    ScratchFiles files;
    files.fq = s.scratch + ".fq";
    files.sam = s.scratch + ".sam";
    ClipHitMap hits;
    FILE* f = fopen(files.fq.c_str(), "w");
    if (!f)
        throw RuntimeError(formatError("Failed to open file %s: %s", redactSecrets(files.fq).c_str(), strerror(errno)));
    try {
        writeCandidateFastq(*s.lists.IS, f, "IS");
        writeSidedFastq(*s.lists.ID, f, "ID");
        writeCandidateFastq(*s.lists.DS, f, "DS");
        writeSidedFastq(*s.lists.DD, f, "DD");
        // hits[contig] creates the entry under the same key as realign, which is what placeClip
        // and placeClipHits look up.
        for (auto& [contig, list] : realign)
            writeClipFastq(list, contig, groups, *s.points, hits[contig], f, s.minMutLen, s.minReadSupport,
                           s.initMinMutLen, s.initMinReadSupport);
    } catch (...) {
        fclose(f);
        throw;
    }
    // Buffered data may be written only here, so an unchecked failure could hand the mapper a
    // truncated FASTQ.
    if (fclose(f) != 0)
        throw RuntimeError(
            formatError("Failed to close file %s: %s", redactSecrets(files.fq).c_str(), strerror(errno)));

    // A mapper that fails would leave the clipped records unexplained while
    // the run looked complete: it ends the run instead.
    const ProcessStatus status = runMapper(s.mapper, s.reference, files.fq, files.sam, s.debug);
    if (!status.succeeded())
        throw RuntimeError(formatError("%s: Error in realigning: mapper command \"%s\" failed: %s", s.stage.c_str(),
                                       redactSecrets(s.mapper).c_str(), status.describe().c_str()));
    if (access(files.sam.c_str(), R_OK) != 0)
        throw RuntimeError(formatError("%s: Error in realigning: mapper command \"%s\" left no SAM output",
                                       s.stage.c_str(), redactSecrets(s.mapper).c_str()));
    int rc = 0;
    try {
        rc = readRealignedSam(s.stage, files.sam, realign, *s.pileups, *s.pileupNames, hits, s.lists, s.maxSize, true,
                              s.minMapq, stderr, s.mapper);
    } catch (const RuntimeError& e) {
        // The reader names the temporary, which is gone by the time the
        // message is read.
        const std::string text = e.what(), sam = redactSecrets(files.sam);
        const size_t at = text.find(sam);
        if (at == std::string::npos)
            throw;
        // Keeps just the part of the message after the path and puts the stage and mapper command
        // in front; a message that does not contain the path is rethrown unchanged above.
        throw RuntimeError(s.stage + ": Error in realigning: the output of mapper command \"" +
                           redactSecrets(s.mapper) + "\"" + text.substr(at + sam.size()));
    }
    if (rc != 0)
        return rc;
    // All these calls write to s.out and advance the same counter, so their order fixes the order
    // of the records. The clips come last and add to s.junctions for later use.
    writeIntervalRecords(s.out, "INV", *s.lists.IS, *s.counter, s.minSize, s.maxSize, false);
    writeIntervalRecords(s.out, "INV", *s.lists.ID, *s.counter, s.minSize, s.maxSize, false);
    writeOrientedIntervalRecords(s.out, *s.lists.DS, *s.counter, s.minSize, s.maxSize);
    writeOrientedIntervalRecords(s.out, *s.lists.DD, *s.counter, s.minSize, s.maxSize);
    placeClipHits(realign, hits, s.out, *s.counter, groups, s.writeOther, s.minSize, s.maxSize, *s.junctions,
                  s.referenceHandle, *s.breakendCounter);
    return 0;
}
