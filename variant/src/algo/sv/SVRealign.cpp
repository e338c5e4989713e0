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

constexpr int kUnplaced = 2147483647;

void writeRecord(FILE* f, const std::string& name, const std::string& seq)
{
    if (fprintf(f, "@%s\n%s\n+\n%s\n", name.c_str(), seq.c_str(), seq.c_str()) < 0)
        throw RuntimeError(formatError("Failed to write the realignment FASTQ: %s", strerror(errno)));
}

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
    return digits ? 0 : int(span);
}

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
    ~ScratchFiles()
    {
        remove(fq.c_str());
        remove(sam.c_str());
    }
};

} // namespace

void writeCandidateFastq(const std::vector<RealignCandidate>& candidates, FILE* f, const char* prefix)
{
    for (size_t i = 0; i < candidates.size(); ++i)
        writeRecord(f, recordName(prefix, candidates[i].contig, i), candidates[i].sequence1);
}

void writeSidedFastq(const std::vector<RealignCandidate>& candidates, FILE* f, const char* prefix)
{
    for (size_t i = 0; i < candidates.size(); ++i) {
        writeRecord(f, recordName(prefix, "L", i), candidates[i].sequence1);
        writeRecord(f, recordName(prefix, "R", i), candidates[i].sequence2);
    }
}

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
        if (m >= 5.0 && ((v >= minReadSupport && r.clipLen > minMutLen) ||
                         (v >= initMinReadSupport && r.clipLen > initMinMutLen))) {
            writeRecord(f, recordName("RS", contig, i), pointClipText(r));
            hits[i].support = int(v);
            hits[i].meanMapq = m;
        }
    }
}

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
    const bool twoPileups = pileupNames.size() == 2;
    CoveragePositions positions;
    CoveragePairings pairings;
    double best = 0;
    long lastID = -1, lastDD = -1;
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
        if (fields.size() < 11) {
            fprintf(err, "%sWrong line from: %s:", lead.c_str(), from.c_str());
            for (const char* p : fields)
                fprintf(err, " %s", p);
            fprintf(err, "%s\n", dropped);
            return -1;
        }
        long flag = 0, pos = 0, mapq = 0, w = 0;
        if (!samInt(fields[1], flag) || !samInt(fields[3], pos) || !samInt(fields[4], mapq)) {
            fprintf(err, "%sWrong line from: %s: %s%s\n", lead.c_str(), from.c_str(), fields[0], dropped);
            return -1;
        }
        if (flag & 4)
            continue;
        const bool reverse = (flag & 16) != 0;
        std::string qname = fields[0];
        const std::vector<char*> parts = splitFields(qname.data(), '_');
        if (parts.size() != 3)
            return wrongName(parts);
        const Prefix prefix = prefixOf(parts[0]);
        if (prefix == UNKNOWN) {
            if (mapper.empty())
                fprintf(err, "Unrecognized SV prefix: %s\n", parts[0]);
            else
                fprintf(err, "%sUnrecognized SV prefix: %s from %s; its line is skipped\n", lead.c_str(), parts[0],
                        from.c_str());
            continue;
        }
        if (prefix == FS || prefix == FD)
            continue;
        const std::string middle = parts[1];
        const std::string rname = fields[2];
        if (!samInt(parts[2], w) || w < 0)
            return wrongName(parts);
        if (restrict && (prefix == DS || prefix == IS) && (reverse || rname != middle))
            continue;
        std::vector<RealignCandidate>* list = prefix == DS ? lists.DS : prefix == IS ? lists.IS
                                            : prefix == ID ? lists.ID : prefix == DD ? lists.DD : nullptr;
        if (prefix != RS && (!list || size_t(w) >= list->size() ||
                             ((prefix == ID || prefix == DD) && middle != "L" && middle != "R")))
            return wrongName(parts);
        const bool forward = !reverse;
        // A sequence that the mapper cannot place with confidence (a repeat
        // held elsewhere too) would make a junction out of a guess: its line
        // places nothing, though a side "L" line still starts its candidate.
        const bool confident = mapq >= minMapq;
        switch (prefix) {
        case RS: {
            const auto r = realign.find(middle);
            const auto h = hits.find(middle);
            if (r == realign.end() || h == hits.end() || size_t(w) >= r->second.size() ||
                size_t(w) >= h->second.size())
                return wrongName(parts);
            if (!confident)
                break;
            const int64_t own = r->second[size_t(w)]->pos;
            ClipAlignment& slot = h->second[size_t(w)];
            const bool newOwn = rname == middle, slotOwn = slot.contig == middle;
            if (slot.position == kUnplaced || (newOwn && !slotOwn) ||
                (newOwn && slotOwn && std::llabs(pos - own) < std::llabs(int64_t(slot.position) - own))) {
                slot.contig = rname;
                slot.position = int(pos);
                slot.mapq = int(mapq);
                slot.reverse = reverse;
                slot.span = cigarReferenceSpan(fields[5]);
            }
            break;
        }
        case DS: {
            RealignCandidate& c = (*list)[size_t(w)];
            if (confident && std::llabs(pos - c.pos1) < std::llabs(int64_t(c.pos2) - c.pos1))
                c.pos2 = int(pos);
            break;
        }
        case IS: {
            RealignCandidate& c = (*list)[size_t(w)];
            const int64_t y = pos + c.length1;
            const int64_t d = int64_t(c.side) * (y - c.pos2);
            if (!confident || d < 0 || d > int64_t(maxSize))
                break;
            if (twoPileups) {
                const std::vector<float> depths = windowCoverages(pileups, pileupNames, uint32_t(y), c.contig);
                const float ratio = coverageRatio(depths);
                if (c.ratio1 > ratio) {
                    c.pos1 = int(y);
                    c.ratio1 = ratio;
                    (c.side == -1 ? c.counts1 : c.counts2) = depths;
                }
            } else if (int64_t(c.pos1) + c.length1 - c.pos2 > d) {
                c.pos1 = int(y);
            }
            break;
        }
        case ID: {
            RealignCandidate& c = (*list)[size_t(w)];
            const bool left = middle == "L";
            const std::string& seq = left ? c.sequence1 : c.sequence2;
            const int64_t length = left ? c.length1 : c.length2;
            const int64_t j = reverse ? pos + int64_t(seq.size()) - length : pos + length;
            const std::vector<float> d = windowCoverages(pileups, pileupNames, uint32_t(j), rname);
            if (left) {
                if (w != lastID) {
                    if (twoPileups) {
                        pairings.clear();
                        best = double(c.ratio1) + double(c.ratio2);
                    } else {
                        positions.clear();
                    }
                }
                if (confident && twoPileups) {
                    auto it = pairings.find(rname);
                    if (it == pairings.end())
                        it = pairings.emplace(rname, std::array<CoveragePairing, 2>{
                                                         CoveragePairing{c.counts1, uint32_t(kUnplaced)},
                                                         CoveragePairing{c.counts1, uint32_t(kUnplaced)}})
                                 .first;
                    CoveragePairing& slot = it->second[forward ? 1 : 0];
                    if (coverageRatio(d) < coverageRatio(slot.coverage))
                        slot = {d, uint32_t(j)};
                } else if (confident) {
                    positions[rname][forward ? 1 : 0].push_back(uint32_t(j));
                }
                lastID = w;
            } else if (confident && twoPileups) {
                updateBestPairing(c, pairings, best, d, uint32_t(j), forward ? 1 : 0, rname);
            } else if (confident) {
                pickCoverageConsistentCandidate(c, positions, uint32_t(j), forward ? 1 : 0, pileups, pileupNames,
                                                rname);
            }
            break;
        }
        case DD: {
            RealignCandidate& c = (*list)[size_t(w)];
            if (middle == "L") {
                const int64_t x = forward ? pos + int64_t(c.sequence1.size()) : pos;
                if (w != lastDD)
                    positions.clear();
                if (confident)
                    positions[rname][forward ? 1 : 0].push_back(uint32_t(x));
                lastDD = w;
            } else if (confident) {
                const int64_t x = reverse ? pos + int64_t(c.sequence2.size()) : pos;
                pickCoverageConsistentCandidate(c, positions, uint32_t(x), forward ? 1 : 0, pileups, pileupNames,
                                                rname);
            }
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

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
                const int64_t matePos = mateRight ? q + std::max<int64_t>(hit.span, 1) - 1 : q;
                writeClipHitBreakends(out, p, contig.c_str(), hit.contig.c_str(), uint32_t(matePos), mateRight,
                                      reference, breakendCounter);
                counter += 1;
            }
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
            for (const auto& [text, offset] : *s.junctions) {
                const SeqCut j{text, offset};
                if (hasNearbyOverlapShift(seq, j) || hasNearbyOverlapShift(rc, j)) {
                    known = true;
                    break;
                }
            }
            if (!known)
                realign[contig].push_back(&p);
        }
    }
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
        for (auto& [contig, list] : realign)
            writeClipFastq(list, contig, groups, *s.points, hits[contig], f, s.minMutLen, s.minReadSupport,
                           s.initMinMutLen, s.initMinReadSupport);
    } catch (...) {
        fclose(f);
        throw;
    }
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
        throw RuntimeError(s.stage + ": Error in realigning: the output of mapper command \"" +
                           redactSecrets(s.mapper) + "\"" + text.substr(at + sam.size()));
    }
    if (rc != 0)
        return rc;
    writeIntervalRecords(s.out, "INV", *s.lists.IS, *s.counter, s.minSize, s.maxSize, false);
    writeIntervalRecords(s.out, "INV", *s.lists.ID, *s.counter, s.minSize, s.maxSize, false);
    writeOrientedIntervalRecords(s.out, *s.lists.DS, *s.counter, s.minSize, s.maxSize);
    writeOrientedIntervalRecords(s.out, *s.lists.DD, *s.counter, s.minSize, s.maxSize);
    placeClipHits(realign, hits, s.out, *s.counter, groups, s.writeOther, s.minSize, s.maxSize, *s.junctions,
                  s.referenceHandle, *s.breakendCounter);
    return 0;
}
