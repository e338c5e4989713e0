/*
 * Matches reads to the PCR amplicons of a table and works out how many bases at each end lie
 * outside the primer-free insert. Options come first, then init, which loads the table, checks it
 * against the reference and fetches the amplicons' bases. For each read matchRead picks an
 * amplicon and may leave bounds in rescue, which primerWindow then uses, so the two calls belong
 * together on one instance. Clones point into the main instance's amplicons but count on their
 * own; their destructors merge the counts, and the main instance's destructor reports the sum.
 */
#include "readdata/filters/TrimPrimer.h"
#include "base/Redact.h"

#include "readdata/filters/PrimerAligner.h"
#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/filters/ReadLite.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineBuffer.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reference/FAHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

namespace {

// Tested only between lines, while one line can raise several errors, so the final count may pass
// this number.
constexpr int kMaxTableErrors = 10;

// One lock for all instances, taken while a clone merges its counts. The main instance's report
// does not take it, so the clones must be gone by then.
std::mutex& statsMutex()
{
    static std::mutex m;
    return m;
}

std::string trimmed(const std::string& line)
{
    size_t b = 0, e = line.size();
    while (b < e && isspace((unsigned char)line[b]))
        ++b;
    while (e > b && isspace((unsigned char)line[e - 1]))
        --e;
    return line.substr(b, e - b);
}

// Fields cut at tabs or runs of spaces; an empty field ends the split.
std::vector<std::string> tableFields(const std::string& line)
{
    // A single tab separates fields, while a run of spaces counts as one separator. "a  b" gives
    // two fields, but "a\t\tb" gives only "a", since the empty field between the tabs stops the
    // loop.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = i;
        while (j < line.size() && line[j] != '\t' && line[j] != ' ')
            ++j;
        if (j == i)
            break;
        out.push_back(line.substr(i, j - i));
        if (j < line.size() && line[j] == ' ')
            while (j + 1 < line.size() && line[j + 1] == ' ')
                ++j;
        i = j + 1;
    }
    return out;
}

// strtoul with a base prefix into [0, UINT32_MAX]; false for no digits or
// out of range (a minus sign counts as out of range).
bool tableNumber(const std::string& text, uint32_t& out)
{
    const char* p = text.c_str();
    while (isspace((unsigned char)*p))
        ++p;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the text pick its base: "0x10" is 16 and "010" is 8. strtoull accepts a minus
    // sign and wraps the value, so the sign is tested separately below.
    unsigned long long v = strtoull(p, &end, 0);
    if (end == p || *p == '-' || errno == ERANGE || v > UINT32_MAX) {
        // On failure out still gets a value, 0 without digits and otherwise the maximum, so the
        // caller's comparisons that follow work on defined numbers.
        out = end == p ? 0 : UINT32_MAX;
        return false;
    }
    out = (uint32_t)v;
    return true;
}

// The directory of path can take a new file.
bool directoryWritable(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "out.txt" is looked up in ".", "/out.txt" in "/" and "a/b/out.txt" in "a/b". Creating a file
    // needs both write and search permission on the directory; when access fails, errno holds the
    // reason that setOptions prints.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

int TrimPrimer::debugRescue = 0;

TrimPrimer::TrimPrimer(std::string name) : name(std::move(name)) {}

TrimPrimer::~TrimPrimer()
{
    // With calc_stat off nothing was counted, so there is nothing to merge or print.
    if (!calc_stat)
        return;
    if (is_clone) {
        if (!mainStats)
            return;
        // Clones may be destroyed on different threads while adding into the same main counters.
        // Entries are matched by position, which is the amplicon id in both vectors.
        std::lock_guard<std::mutex> lock(statsMutex());
        for (size_t i = 0; i < stats.perAmplicon.size() && i < mainStats->perAmplicon.size(); ++i) {
            AmpliconStats::Counts& to = mainStats->perAmplicon[i];
            const AmpliconStats::Counts& from = stats.perAmplicon[i];
            to.total += from.total;
            to.match_start += from.match_start;
            to.match_end += from.match_end;
            to.match_both += from.match_both;
        }
        mainStats->unmatched += stats.unmatched;
        mainStats->skipped += stats.skipped;
        for (const auto& [ids, count] : stats.cross)
            mainStats->cross[ids] += count;
        return;
    }
    report();
}

TrimPrimer* TrimPrimer::clone(FAHandle*)
{
    // The copied index still points at the Amplicon objects of this instance, and the clone's own
    // amplicons vector stays empty. Cloning therefore comes after init, and this instance has to
    // stay alive, with its amplicons vector unchanged, while the clone is used.
    auto* c = new TrimPrimer(name);
    c->is_clone = true;
    c->contigs = contigs;
    c->amplicon_table = amplicon_table;
    c->amplicon_tag = amplicon_tag;
    c->trim_base_qual = trim_base_qual;
    c->align_tol = align_tol;
    c->match_mode = match_mode;
    c->trim_mode = trim_mode;
    c->discard_unmatched = discard_unmatched;
    c->advanced_match = advanced_match;
    c->clip = clip;
    c->calc_stat = calc_stat;
    c->metrics = metrics;
    c->index = index;
    // Fresh counters: copying the main instance's would count what earlier
    // clones merged into it twice.
    c->stats.perAmplicon.assign(stats.perAmplicon.size(), {});
    // The merge target is the instance clone was called on, so cloning a clone would merge into
    // that clone first.
    c->mainStats = &stats;
    return c;
}

bool TrimPrimer::setOptions(const char* options)
{
    bool ok = true;
    if (options) {
        std::map<std::string, std::string> kv;
        readfilter::optionMap(options, kv);
        // Every option is looked at even after one has failed, so a single run reports all the bad
        // ones. For the same reason the parse call stands before "&& ok": the other way round, an
        // earlier failure would skip the parse.
        for (const auto& [key, value] : kv) {
            int32_t v = 0;
            if (key == "amplicon_table") {
                amplicon_table = value;
            } else if (key == "metrics") {
                // Only the directory is probed: an existing file stays until
                // the statistics replace it.
                metrics = value;
                if (!directoryWritable(value)) {
                    fprintf(stderr, "Failed to open file %s: %s\n", redactSecrets(value).c_str(), strerror(errno));
                    ok = false;
                }
            } else if (key == "trim_base_qual") {
                ok = readfilter::parseUnsignedOption(name, key, value, 0, 255, trim_base_qual) && ok;
            } else if (key == "align_tol") {
                ok = readfilter::parseIntOption(name, key, value, 0, 100, v) && ok;
                align_tol = v;
            } else if (key == "match_mode") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                match_mode = v;
            } else if (key == "trim_mode") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                trim_mode = v;
            } else if (key == "discard_unmatched") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                discard_unmatched = v;
            } else if (key == "advanced_match") {
                ok = readfilter::parseIntOption(name, key, value, 0, 9, v) && ok;
                advanced_match = v;
            } else if (key == "calc_stat") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                calc_stat = v;
            } else if (key == "clip") {
                if (value == "low_bq")
                    clip = 0;
                else if (value == "soft")
                    clip = 1;
                else if (value == "hard")
                    clip = 2;
                else {
                    fprintf(stderr, "%s: Unknown clip value %s\n", name.c_str(), value.c_str());
                    ok = false;
                }
            } else if (key == "amplicon_tag") {
                if (value.size() == 2) {
                    amplicon_tag = value;
                } else {
                    fprintf(stderr, "Invalid amplicon_tag '%s': 2 bytes exact\n", value.c_str());
                    ok = false;
                }
            } else {
                readfilter::unknownOption(name, key);
                ok = false;
            }
        }
    }
    // Runs after the loop so that a metrics file turns counting on even when calc_stat=0 was
    // given.
    if (!metrics.empty())
        calc_stat = 1;
    // Tested on the member rather than on the parsed options, so null options also fail here
    // unless the table path was set beforehand.
    if (amplicon_table.empty()) {
        fprintf(stderr, "%s: requires amplicon_table\n", name.c_str());
        return false;
    }
    return ok;
}

bool TrimPrimer::loadAmpliconTable()
{
    std::unique_ptr<IOHandle> in(IOHandle::createGz(amplicon_table.c_str(), "r"));
    if (!in) {
        fprintf(stderr, "Failed to open file %s: %s\n", redactSecrets(amplicon_table).c_str(), strerror(errno));
        return false;
    }
    LineBuffer lines;
    std::set<std::tuple<std::string, uint32_t, uint32_t>> seen;
    int errors = 0, lineNumber = 0;
    ssize_t n;
    while (errors < kMaxTableErrors && (n = lines.read(*in)) > 0) {
        // Counts skipped lines too, so the messages give the line's place in the file.
        ++lineNumber;
        const std::string raw(lines.line, (size_t)n);
        // These prefixes are tested before trimming, so a '#' after leading blanks does not make a
        // comment and the line is parsed as data.
        if (raw[0] == '#' || raw.compare(0, 7, "browser") == 0 || raw.compare(0, 5, "track") == 0)
            continue;
        const std::string line = trimmed(raw);
        if (line.empty())
            continue;
        std::vector<std::string> f = tableFields(line);
        // The columns are contig, PCR start, PCR end, name, score, strand, insert start and insert
        // end. An empty column ends the split early and so is rejected here too.
        if (f.size() != 8) {
            fprintf(stderr, "Failed to parse line %d\n", lineNumber);
            ++errors;
            continue;
        }
        Amplicon a;
        auto check = [&](bool good, const char* format, const std::string* field) {
            if (good)
                return;
            if (field)
                fprintf(stderr, format, field->c_str(), lineNumber);
            else
                fprintf(stderr, format, lineNumber);
            ++errors;
        };
        // All checks run even after one fails. A field without digits reads as 0, so an unreadable
        // PCR end can also bring up the start > end message for the same line. Together the order
        // checks ensure pcr_start <= insert_start <= insert_end <= pcr_end, which the unsigned
        // subtractions in init and rescueByAlignment rely on.
        check(tableNumber(f[1], a.pcr_start), "Invalid PCR start value %s at line %d\n", &f[1]);
        check(tableNumber(f[2], a.pcr_end), "Invalid PCR end value %s at line %d\n", &f[2]);
        check(a.pcr_start <= a.pcr_end, "PCR start > PCR end at line %d\n", nullptr);
        check(tableNumber(f[6], a.insert_start), "Invalid insert start value %s at line %d\n", &f[6]);
        check(tableNumber(f[7], a.insert_end), "Invalid insert end value %s at line %d\n", &f[7]);
        check(a.insert_start <= a.insert_end, "insert end < insert start at line %d\n", nullptr);
        check(a.pcr_start <= a.insert_start, "insert start < PCR start at line %d\n", nullptr);
        check(a.insert_end <= a.pcr_end, "PCR end < insert end at line %d\n", nullptr);
        // Once anything failed, later lines are only checked.
        if (errors > 0)
            continue;
        // Only contig and PCR span make a duplicate. Two amplicons may share a name, or a start
        // with different ends.
        if (!seen.emplace(f[0], a.pcr_start, a.pcr_end).second) {
            fprintf(stderr, "Duplictated amplicon at line %d\n", lineNumber);
            ++errors;
            continue;
        }
        a.contig = f[0];
        a.name = f[3];
        a.score = f[4];
        a.strand = f[5];
        // The id is the position in amplicons, and it also indexes stats.perAmplicon; reordering
        // either one would credit counts to the wrong amplicon.
        a.id = (int)amplicons.size();
        amplicons.push_back(std::move(a));
    }
    // The loop ends the same way at end of file and on a read failure, so the handle is asked
    // which it was.
    if (in->error()) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", lineNumber, in->strerror());
        return false;
    }
    if (errors)
        return false;
    // The index stores addresses of vector elements, so it is built only once amplicons has
    // stopped growing; a later push_back could move them and leave the pointers dangling. Each
    // amplicon is entered twice, under its start and under its end, so that a window around either
    // end finds it.
    for (const Amplicon& a : amplicons) {
        PositionIndex& positions = index[a.contig];
        positions.emplace(a.pcr_start, &a);
        positions.emplace(a.pcr_end, &a);
    }
    return true;
}

bool TrimPrimer::init(FAHandle* reference)
{
    if (!reference) {
        fprintf(stderr, "%s: requires reference\n", name.c_str());
        return false;
    }
    if (!loadAmpliconTable()) {
        fprintf(stderr, "%s: failed to load amplicon_table %s\n", name.c_str(), redactSecrets(amplicon_table).c_str());
        return false;
    }
    contigs = std::make_shared<std::vector<Contig>>();
    std::map<std::string, uint32_t> positions;
    reference->getContigs(*contigs, positions);
    // One unknown contig fails the whole set-up, before any bases are fetched.
    for (const Amplicon& a : amplicons)
        if (!positions.count(a.contig)) {
            fprintf(stderr, "%s: contig %s in the amplicon table don't match the reference", name.c_str(),
                    a.contig.c_str());
            return false;
        }
    // Sized here, before clones are made, because clone copies this size and countMatch ignores
    // ids beyond it.
    if (calc_stat) {
        stats.perAmplicon.assign(amplicons.size(), {});
        stats.cross.clear();
        stats.unmatched = stats.skipped = 0;
    }
    // Filling in bases changes the elements in place, so the pointers in index stay valid. A
    // failed or short fetch is only reported: that amplicon can still be matched by position but
    // takes no part in the alignment rescue.
    for (Amplicon& a : amplicons) {
        std::string bases(a.pcr_end - a.pcr_start, 'N');
        if (reference->fetch(a.contig.c_str(), a.pcr_start, a.pcr_end, bases.data()) != (int64_t)bases.size())
            fprintf(stderr, "%s: failed to fetch reference %s:%u-%u\n", name.c_str(), a.contig.c_str(),
                    a.pcr_start + 1, a.pcr_end);
        else
            a.bases = std::move(bases);
    }
    return true;
}

// Remembers the last contig found, as consecutive reads often share one. The cached pointers refer
// to a map node, which stays put while index is not erased from. currentContig must be set first;
// matchRead does that for each read.
const TrimPrimer::PositionIndex* TrimPrimer::lookupContig()
{
    if (!currentContig)
        return nullptr;
    if (cachedName_ && *cachedName_ == currentContig)
        return cachedIndex_;
    // A miss clears the cache rather than remembering the unknown name, so the next call searches
    // again.
    auto it = index.find(currentContig);
    if (it == index.end()) {
        cachedName_ = nullptr;
        cachedIndex_ = nullptr;
        return nullptr;
    }
    cachedName_ = &it->first;
    cachedIndex_ = &it->second;
    return cachedIndex_;
}

// Entries from the first at or after lo to the last at or before hi,
// stopping at an amplicon starting at or after hi; amplicons ending at or
// before lo are passed over.
template <class Visit>
void TrimPrimer::visitWindow(const PositionIndex& positions, uint32_t lo, uint32_t hi, Visit visit) const
{
    // An amplicon with both ends inside the window is visited twice. Visitors must tolerate that;
    // the two in this class replace their best only on a strictly smaller value, so the repeat
    // changes nothing.
    for (auto it = positions.lower_bound(lo); it != positions.end() && it->first <= hi; ++it) {
        const Amplicon* a = it->second;
        if (a->pcr_start >= hi)
            break;
        if (a->pcr_end > lo)
            visit(a);
    }
}

namespace {

struct Window {
    uint32_t lo, hi;
};

Window searchWindow(uint32_t b, uint32_t e, uint32_t tol)
{
    // Both bounds saturate instead of wrapping: b = 3 with tolerance 5 gives lo = 0, not a huge
    // unsigned number.
    return {b < tol ? 0 : b - tol, e > UINT32_MAX - tol ? UINT32_MAX : e + tol};
}

}  // namespace

// For modes 1 and 2 the callers pass the same position as b and e, which centres the window on the
// one end being compared.
const Amplicon* TrimPrimer::findAmplicon(uint32_t b, uint32_t e, int mode)
{
    const PositionIndex* positions = lookupContig();
    if (!positions)
        return nullptr;
    const uint32_t tol = (uint32_t)align_tol;
    const Window w = searchWindow(b, e, tol);
    const Amplicon* best = nullptr;
    int64_t bestDistance = INT64_MAX;
    visitWindow(*positions, w.lo, w.hi, [&](const Amplicon* a) {
        // Widened to signed 64 bits first, since a difference of uint32_t values would wrap when
        // the amplicon lies to the left.
        const int64_t ds = std::llabs((int64_t)a->pcr_start - b);
        const int64_t de = std::llabs((int64_t)a->pcr_end - e);
        int64_t distance;
        if (mode == 1)
            distance = ds;
        else if (mode == 2)
            distance = de;
        else if (ds <= tol && de <= tol)
            distance = ds + de;
        else
            return;
        // In mode 3 the tolerance was already applied to each end, so the sum may exceed it: with
        // tolerance 5, ends off by 4 and 3 are accepted with distance 7.
        if ((mode == 3 || distance <= tol) && distance < bestDistance) {
            best = a;
            bestDistance = distance;
        }
    });
    return best;
}

const Amplicon* TrimPrimer::findAmpliconWithRescue(ReadLite& read, uint32_t b, uint32_t e, int mode, int advanced)
{
    const Amplicon* found = findAmplicon(b, e, mode);
    if (found || mode != 3 || !advanced)
        return found;
    const PositionIndex* positions = lookupContig();
    if (!positions)
        return nullptr;
    const int64_t tol = align_tol;
    const Window w = searchWindow(b, e, (uint32_t)tol);
    const Amplicon* best = nullptr;
    int64_t bestScore = INT64_MAX;
    visitWindow(*positions, w.lo, w.hi, [&](const Amplicon* a) {
        const bool startNear = std::llabs((int64_t)a->pcr_start - b) <= tol;
        const bool endNear = std::llabs((int64_t)a->pcr_end - e) <= tol;
        // Only an amplicon with exactly one end in place is worth an alignment. The cheap position
        // test comes first so that the others cost none.
        if (startNear == endNear || !rescueByAlignment(read, *a, rescueScratch))
            return;
        // The rescued end counts 0, so the score is the distance of the end that already fitted.
        // Each try writes to rescueScratch and is copied only when better, which keeps a later,
        // poorer candidate from overwriting the chosen bounds.
        const int64_t score = (int64_t)rescueScratch.start_distance + rescueScratch.end_distance;
        if (score < bestScore) {
            bestScore = score;
            best = a;
            rescue = rescueScratch;
        }
    });
    return best;
}

namespace {

// Adds up the reference bases a CIGAR covers. The low four bits of a word are the operation and
// the rest its length, so 3S5M2D gives 5 + 2 = 7.
uint32_t alignedReferenceLength(const std::vector<uint32_t>& cigar)
{
    uint32_t m = 0;
    for (uint32_t word : cigar)
        if (variant::cigarConsumesRef(word & 0xf))
            m += word >> 4;
    return m;
}

uint32_t leadingLength(const std::vector<uint32_t>& cigar, uint32_t op)
{
    return !cigar.empty() && (cigar.front() & 0xf) == op ? cigar.front() >> 4 : 0;
}

// Prints the clip and the primer on two lines, each indented so that their aligned bases start in
// the same column.
void traceRescue(char side, int64_t distance, ReadLite& read, const std::string& clip, const std::string& primer,
                 const PrimerAlignment& alignment, uint32_t m)
{
    std::string cigar;
    for (uint32_t word : alignment.cigar)
        cigar += std::to_string(word >> 4) + variant::kCigarLetters[word & 0xf];
    fprintf(stderr, "%c %d\t%s new cigar %s wr1 %d match len %d\n", side, (int)distance, read.name(), cigar.c_str(),
            alignment.offset, (int)m);
    const int64_t clipPad = alignment.offset == 0 ? leadingLength(alignment.cigar, variant::BAM_CSOFT_CLIP) : 0;
    const int64_t primerPad = (int64_t)alignment.offset - leadingLength(alignment.cigar, variant::BAM_CINS);
    fprintf(stderr, "%s%s\n", std::string((size_t)std::max<int64_t>(clipPad, 0), ' ').c_str(), clip.c_str());
    fprintf(stderr, "%s%s\n", std::string((size_t)std::max<int64_t>(primerPad, 0), ' ').c_str(), primer.c_str());
}

}  // namespace

bool TrimPrimer::rescueByAlignment(ReadLite& read, const Amplicon& amplicon, AmpliconMatch& out)
{
    int32_t front = 0, back = 0;
    read.softClips(front, back);
    const ReadLite::Extent x = read.fragmentExtent();
    const int64_t tol = align_tol;
    const int64_t ds = std::llabs((int64_t)x.b - amplicon.pcr_start);
    const int64_t de = std::llabs((int64_t)x.e - amplicon.pcr_end);
    bool left = false, right = false;
    // An end qualifies when it is out of tolerance and the read has a soft clip on that side. If
    // neither or both qualify, the next test gives up.
    if (ds > tol) {
        left = front > 0;
        right = de > tol && back > 0;
    } else {
        right = de > tol && back > 0;
    }
    if (left == right)
        return false;
    // A failed reference fetch leaves the bases empty: no primer to align.
    const std::string& ref = amplicon.bases;
    // Offsets into the amplicon's bases: the left primer is everything before the insert, the
    // right primer everything after it.
    const size_t leftPrimer = amplicon.insert_start - amplicon.pcr_start;
    const size_t rightPrimer = amplicon.insert_end - amplicon.pcr_start;
    std::string primer;
    if (ref.size() == (size_t)(amplicon.pcr_end - amplicon.pcr_start))
        primer = left ? ref.substr(0, leftPrimer) : ref.substr(rightPrimer);
    const int32_t length = read.length();
    // Limited to the bases the read has, so the copy below stays inside the read's sequence.
    const int32_t clipLength = std::min(left ? front : back, length);
    if (std::min<int64_t>((int64_t)primer.size(), clipLength) <= 3)
        return false;
    const PrimerAlignFunction align = primerAligner();
    if (!align)
        return false;
    const uint8_t* bases = read.bases();
    const std::string clip((const char*)bases + (left ? 0 : length - clipLength), (size_t)clipLength);
    PrimerAlignment alignment;
    align((const uint8_t*)clip.data(), (int32_t)clip.size(), (const uint8_t*)primer.data(), (int32_t)primer.size(),
          alignment);
    if (alignment.cigar.empty())
        return false;
    // Measured on the primer, which is the reference of this alignment. From here on the match is
    // accepted and out is filled; before this point out is untouched.
    const uint32_t m = alignedReferenceLength(alignment.cigar);
    if (m <= 3)
        return false;
    if (debugRescue)
        traceRescue(left ? 'L' : 'R', left ? ds : de, read, clip, primer, alignment, m);
    out.amplicon = &amplicon;
    out.insert_start = amplicon.insert_start;
    out.insert_end = amplicon.insert_end;
    if (left) {
        // Laid out as if aligned, the clip starts at position - front, and the primer ends offset
        // + m bases further on; the insert begins there. With position 1000, front 20, offset 0
        // and m 18, t is -2 and the insert starts at 998.
        const int64_t t = (int64_t)alignment.offset - front + m;
        const int64_t pos = read.position();
        // The primer would end before the contig's first base, so the bound is held at 0 instead
        // of wrapping.
        if (t < 0 && pos < -t) {
            out.insert_start = 0;
        } else {
            out.insert_start = (uint32_t)(pos + t);
            out.insert_end = std::max(out.insert_end, out.insert_start);
        }
        out.start_distance = 0;
        out.end_distance = (int)de;
    } else {
        // The right clip starts at the read's end, so the primer starts offset bases after it: end
        // 2000 and offset 3 put the insert's end at 2003. It is kept at or above insert_start so
        // that the insert never becomes inverted.
        const int64_t o = alignment.offset;
        const int64_t end = read.end();
        if (o < 0 && end < -o)
            out.insert_end = out.insert_start;
        else
            out.insert_end = std::max((uint32_t)(end + o), out.insert_start);
        out.end_distance = 0;
        out.start_distance = (int)ds;
    }
    return true;
}

namespace {

// True for a paired read whose mate is mapped, on the opposite strand and on the same contig. Only
// then does matchRead use the fragment's two ends as the ends of one PCR product.
bool pairCandidate(ReadLite& r)
{
    const uint16_t f = r.flag();
    if (!(f & 0x1) || (f & 0x8) || ((f & 0x10) != 0) == ((f & 0x20) != 0))
        return false;
    const char* mate = r.mateContigName();
    const char* own = r.contigName();
    return mate && own && strcmp(mate, own) == 0;
}

}  // namespace

const Amplicon* TrimPrimer::matchRead(ReadLite& read, int& mask)
{
    const uint16_t flag = read.flag();
    // A skipped read raises both counters, so unmatched includes skipped.
    if ((flag & (0x4 | 0x100 | 0x800)) || read.length() <= 0) {
        if (calc_stat) {
            ++stats.skipped;
            ++stats.unmatched;
        }
        return nullptr;
    }
    // Clears what the previous read left; otherwise primerWindow would trim this read to the
    // earlier read's rescued bounds.
    rescue.amplicon = nullptr;
    currentContig = read.contigName();
    const bool paired = flag & 0x1;
    const bool candidate = pairCandidate(read);
    const ReadLite::Extent x = read.fragmentExtent();
    int pair = 0;
    const Amplicon* amp = nullptr;
    if (candidate && x.e > x.b) {
        pair = 1;
        amp = findAmpliconWithRescue(read, x.b, x.e, 3, advanced_match);
    } else if (!candidate && !paired) {
        // An unpaired read stands for the whole fragment by itself. A paired read that is no
        // candidate gets no two-ended search and goes on to the single-end one.
        amp = findAmpliconWithRescue(read, read.position(), read.end(), 3, advanced_match);
    }
    if (amp) {
        if (calc_stat)
            countMatch(amp, amp, pair, 3);
        mask = 3;
        return amp;
    }
    // match_mode 1 accepts only two-ended matches. The single-end search below still runs when
    // statistics are wanted, but then its result is just counted and the read is returned as
    // unmatched.
    if (match_mode == 1 && !calc_stat)
        return nullptr;
    const Amplicon* a = nullptr;
    const Amplicon* z = nullptr;
    if (!paired) {
        a = findAmplicon(read.position(), read.position(), 1);
        z = findAmplicon(read.end(), read.end(), 2);
        // With different amplicons at the two ends, the one at the start wins and only the start
        // side is marked.
        mask = (a ? 1 : 0) + (z && (!a || a == z) ? 2 : 0);
    } else {
        const bool reverse = flag & 0x10;
        // The first lookup is for the read's own outer end, the fragment's end for a reverse read
        // and its start for a forward one. The second, made only for a proper fragment, is for the
        // mate's end.
        a = reverse ? findAmplicon(x.e, x.e, 2) : findAmplicon(x.b, x.b, 1);
        if (pair)
            z = reverse ? findAmplicon(x.b, x.b, 1) : findAmplicon(x.e, x.e, 2);
        mask = reverse ? 2 : 1;
    }
    if (calc_stat)
        countMatch(a, z, pair, mask);
    if (match_mode == 0) {
        amp = a ? a : z;
        // trim_mode 1 trims both sides of the amplicon even though just one end matched.
        if (trim_mode == 1)
            mask = 3;
        if (amp)
            return amp;
    }
    if (calc_stat)
        ++stats.unmatched;
    return nullptr;
}

void TrimPrimer::primerWindow(const uint8_t* cigar, uint32_t count, uint32_t pos, int32_t front, int32_t length,
                              const Amplicon& amplicon, int mask, int32_t& qs, int32_t& tail) const
{
    const bool rescued = rescue.amplicon != nullptr;
    const int64_t d = rescued ? rescue.insert_start : amplicon.insert_start;
    const int64_t f = rescued ? rescue.insert_end : amplicon.insert_end;
    // The reference position of the next base, starting where the front clip would lie. It is
    // signed because a clip near the contig's start reaches below 0.
    int64_t c = (int64_t)pos - front;
    int64_t start = 0, end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = variant::bam1_cigar_word(cigar, i);
        const uint32_t op = word & 0xf;
        const int64_t n = word >> 4;
        if (op == variant::BAM_CDEL || op == variant::BAM_CREF_SKIP) {
            c += n;
        } else if (op == variant::BAM_CINS) {
            // Inserted bases have no reference position of their own, so the whole insertion goes
            // with the place where it sits: trimmed before the insert start, or at or after the
            // insert end.
            if ((mask & 1) && c < d)
                start += n;
            else if ((mask & 2) && c >= f)
                end += n;
        } else if (variant::cigarConsumesQuery(op)) {
            // Counts this operation's bases that lie before the insert. For 5S50M at position 100
            // with the insert starting at 110, the clip gives 5 and the match 10, so qs is 15; an
            // insert ending at 140 gives a tail of 10.
            if (mask & 1)
                start += std::max<int64_t>(0, std::min(d, c + n) - c);
            if (mask & 2)
                end += std::max<int64_t>(0, c + n - std::max(f, c));
            c += n;
        }
    }
    // A CIGAR longer than the read cannot push the window past it.
    start = std::min<int64_t>(start, std::max(length, 0));
    // The end side gets only what the start side left, so qs + tail never exceeds the length: for
    // 100 bases, 70 and 50 become 70 and 30.
    end = std::min<int64_t>(end, std::max(length, 0) - start);
    qs = (int32_t)start;
    tail = (int32_t)end;
}

void TrimPrimer::countMatch(const Amplicon* first, const Amplicon* second, int, int index)
{
    if (!first && !second)
        return;
    const Amplicon* chosen = first;
    // With no first match the count goes to the second amplicon under the other index: a forward
    // read of a pair, passed with 1, then counts as match_end.
    if (!first) {
        chosen = second;
        index = index == 1 ? 2 : 1;
    }
    if ((size_t)chosen->id >= stats.perAmplicon.size())
        return;
    AmpliconStats::Counts& c = stats.perAmplicon[(size_t)chosen->id];
    ++c.total;
    if (index == 1)
        ++c.match_start;
    else if (index == 2)
        ++c.match_end;
    else if (index == 3)
        ++c.match_both;
    // The mates of a pair see the same two amplicons in opposite order, so counting only the
    // ascending order records the pair once, with the smaller id first in the key.
    if (first && second && first->id < second->id)
        ++stats.cross[{first->id, second->id}];
}

std::string TrimPrimer::statsText() const
{
    AmpliconStats::Counts sum;
    int64_t cross = 0;
    for (const AmpliconStats::Counts& c : stats.perAmplicon) {
        sum.total += c.total;
        sum.match_start += c.match_start;
        sum.match_end += c.match_end;
        sum.match_both += c.match_both;
    }
    for (const auto& entry : stats.cross)
        cross += entry.second;
    std::string out;
    char line[512];
    auto add = [&](const char* key, int64_t v) {
        snprintf(line, sizeof line, "%s : %ld\n", key, (long)v);
        out += line;
    };
    add("total_matched", sum.total);
    add("match_start", sum.match_start);
    add("match_end", sum.match_end);
    add("match_both_ends", sum.match_both);
    add("unmatched", stats.unmatched);
    add("skipped", stats.skipped);
    add("cross_matched", cross);
    return out;
}

void TrimPrimer::report() const
{
    const std::string summary = statsText();
    fprintf(stderr, "Amplicon stat:\n%s", summary.c_str());
    if (metrics.empty())
        return;
    std::string text = summary;
    const std::string dashes(67, '-');
    text += dashes + "\n";
    text += "id total_matches match_start match_end match_both chr pcr_start pcr_end insert_start insert_end\n";
    char line[1024];
    for (const Amplicon& a : amplicons) {
        const AmpliconStats::Counts c =
            (size_t)a.id < stats.perAmplicon.size() ? stats.perAmplicon[(size_t)a.id] : AmpliconStats::Counts{};
        // Starts are printed plus one and ends as they are, which turns the 0-based half-open
        // ranges into 1-based inclusive ones: [99, 200) appears as 100 200.
        snprintf(line, sizeof line, "%d %ld %ld %ld %ld %s %u %u %u %u\n", a.id, (long)c.total, (long)c.match_start,
                 (long)c.match_end, (long)c.match_both, a.contig.c_str(), a.pcr_start + 1, a.pcr_end,
                 a.insert_start + 1, a.insert_end);
        text += line;
    }
    text += dashes + "\ncross matched:\namp1 amp2 matches\n";
    for (const auto& [ids, count] : stats.cross) {
        snprintf(line, sizeof line, "%d %d %ld\n", ids.first, ids.second, (long)count);
        text += line;
    }
    // A destructor cannot fail the run: a failed write is reported and the
    // old file, if any, stays.
    PendingOutput out;
    bool ok = out.open(metrics) == 0;
    if (ok) {
        const int fd = out.releaseFd();
        size_t done = 0;
        while (ok && done < text.size()) {
            // write may take only part of the text, so the loop goes on from done; a result of 0
            // or less ends it as a failure.
            ssize_t w = write(fd, text.data() + done, text.size() - done);
            ok = w > 0;
            done += ok ? (size_t)w : 0;
        }
        // close comes first in the chain so that the descriptor is released even after a failed
        // write. The commit happens only when every write and the close succeeded.
        ok = close(fd) == 0 && ok && out.commit() == 0;
    }
    if (!ok)
        fprintf(stderr, "Failed to write file %s: %s\n", redactSecrets(metrics).c_str(), strerror(errno));
}
