/*
 * Decides for each loaded read whether one of its ends should go and, if so, builds a shorter
 * record. In both apply methods, tests on flags, clips and CIGAR come first and return the same
 * pointer on failure; then the bases near one end are examined, and only a match reaches
 * clippedCopy, which cuts bases, qualities, tags and CIGAR together. The palindrome transform
 * needs init or clone to bind a reference first, and its apply rewrites a reference cache held in
 * the object, so threads must not share one instance.
 */
#include "readdata/filters/ClipTransforms.h"

#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reference/FAHandle.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

using variant::bam1_t;

namespace {

// Complement letter of each base code ("=ACMGRSVTWYHKDBN" order).
const char kComplementLetters[] = "=TGKCYWBASRDMHVN";

// A reference window fetch reads this much beyond the request, so the reads
// of a region mostly reuse it.
constexpr int64_t kWindowSlack = 1024;

// A CIGAR word holds the operation in its low 4 bits and the length above them: 8S is 8 << 4 | 4 =
// 132.
inline uint32_t opCode(uint32_t word) { return word & 0xf; }
inline uint32_t opLength(uint32_t word) { return word >> 4; }

// Spare bytes behind a read's data beyond its decoded bases.
int32_t readReserve(const BAMRead& r)
{
    return std::max<int32_t>(r.bam.m_data - r.bam.data_len - std::max(r.len, 0), 0);
}

// The OQ text loses the characters the bases lost (when it matched them).
void clipOriginalQualities(bam1_t* b, int32_t oldLength, int32_t front, int32_t back)
{
    const char* oq = variant::bam1_aux_to_string(variant::bam1_aux_find(b, "OQ"));
    if (!oq || strlen(oq) != (size_t)oldLength)
        return;
    // Copied out first because oq points into the record that bam1_aux_set is about to change.
    // With 100 bases, front 8 and back 0, characters 8 to 99 stay.
    std::string kept(oq + front, (size_t)(oldLength - front - back));
    if (!variant::bam1_aux_set(b, "OQ", 'Z', (int32_t)kept.size() + 1, kept.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(b)));
}

// A copy of the read with the given CIGAR, without its first front and last
// back bases (and the same characters of BI, BD and OQ), with reserve spare
// bytes.
Read* clippedCopy(BAMRead& r, const std::vector<uint32_t>& cigar, int32_t front, int32_t back, int32_t reserve)
{
    const int32_t length = r.len - front - back;
    const char* bases = (const char*)r.getBases() + front;
    // A first quality of 0xff is BAM's mark for absent qualities; they are handed on as null.
    const uint8_t* quals = r.len > 0 && r.quals[0] == 0xff ? nullptr : r.quals + front;
    uint8_t* aux = variant::bam1_aux(&r.bam);
    const int32_t auxLength = (int32_t)(r.bam.data + r.bam.data_len - aux);
    int32_t clippedLength = auxLength;
    uint8_t* clipped = variant::bam1_aux_clip_bibd(aux, auxLength, &clippedLength, front, back);
    if (!clipped)
        throw RuntimeError(formatError("Out of memory for read %s\n", r.qname));
    // The result may be aux itself, which belongs to the read's record and must not be freed. Any
    // other pointer is freed here, but only after bam1_build has read it.
    std::unique_ptr<uint8_t, void (*)(void*)> owned(clipped == aux ? nullptr : clipped, std::free);
    // pos stays as it was while the end follows the new CIGAR. This holds because the callers only
    // touch clips and insertions, which cover no reference bases; cutting aligned bases at the
    // front would need a new pos.
    const uint32_t end = r.pos + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
    readfilter::ScratchRecord record;
    if (variant::bam1_build(&record.b, r.qname, strlen(r.qname), r.flag, r.tid, (int32_t)r.pos, end, r.qual,
                            (uint16_t)cigar.size(), cigar.data(), r.mtid, r.mpos, r.isize, length, bases, quals,
                            clippedLength, clipped) != 0)
        throw RuntimeError(formatError("Out of memory for read %s\n", r.qname));
    clipOriginalQualities(&record.b, r.len, front, back);
    return new BAMRead(&record.b, r.readGroup, reserve);
}

std::vector<uint32_t> cigarWords(const Read& r)
{
    std::vector<uint32_t> words(r.n_cigar_op);
    for (uint32_t i = 0; i < r.n_cigar_op; ++i)
        words[i] = r.cigarWord(i);
    return words;
}

// Parses each key with its parser; unknown keys are reported. False when
// any key failed (after all were tried).
template <class Parse>
bool parseEach(const std::string& filter, const char* options, Parse parse)
{
    if (!options || !*options)
        return true;
    std::map<std::string, std::string> kv;
    readfilter::optionMap(options, kv);
    bool ok = true;
    for (const auto& [key, value] : kv) {
        int r = parse(key, value);
        // The parser answers 1 for a value taken, 0 for a bad value and -1 for a key it does not
        // know; both 0 and -1 make the final result false.
        if (r < 0)
            readfilter::unknownOption(filter, key);
        ok = ok && r > 0;
    }
    return ok;
}

}  // namespace

// ---- ClipPalindromeReadTransform ----

const char* ClipPalindromeReadTransform::ReferenceWindow::fetch(FAHandle* reference, const char* name,
                                                                int64_t from, int64_t to)
{
    if (from >= to || from < 0 || !name)
        return nullptr;
    // Contigs are compared by pointer, not by text: the same name at another address only costs a
    // new fetch.
    if (name != contig) {
        contig = name;
        bases.clear();
    }
    // With [1287, 2324) cached, a request for [1290, 1303) is answered at offset 3. An empty
    // buffer means no cache, so begin and end may be stale then.
    if (!bases.empty() && begin <= from && end >= to)
        return bases.data() + (from - begin);
    // The slack lies only behind the request, and the end is capped to fit 32-bit positions. A
    // request for [1287, 1300) asks for 13 + 1024 = 1037 bases.
    const int64_t want = std::min<int64_t>(to - from + kWindowSlack, (int64_t)UINT32_MAX - from);
    bases.resize((size_t)want);
    int64_t got = reference->fetch(name, (uint32_t)from, (uint32_t)(from + want), bases.data());
    if (got < to - from) {
        // Unknown contig, or the request runs past its end.
        bases.clear();
        return nullptr;
    }
    bases.resize((size_t)got);
    begin = from;
    end = from + got;
    return bases.data();
}

bool ClipPalindromeReadTransform::setOptions(const char* options)
{
    return parseEach(name_, options, [&](const std::string& key, const std::string& value) {
        if (key == "min_palindrome_size")
            return readfilter::parseIntOption(name_, key, value, 2, INT_MAX, min_palindrome_size) ? 1 : 0;
        if (key == "min_match_fraction")
            return readfilter::parseFractionOption(name_, key, value, 0, 1, min_match_fraction) ? 1 : 0;
        return -1;
    });
}

bool ClipPalindromeReadTransform::init(const ReadFileHeader*, FAHandle* reference, thread_coop*)
{
    reference_ = reference;
    if (!reference) {
        fprintf(stderr, "%s: requires reference\n", name_.c_str());
        return false;
    }
    return true;
}

Read* ClipPalindromeReadTransform::apply(Read* read)
{
    BAMRead* r = dynamic_cast<BAMRead*>(read);
    if (!r || !reference_)
        return read;
    const uint32_t flag = r->flag;
    const bool reverse = (flag & 0x10) != 0;
    // Needs a proper pair (0x2) with both mates mapped (0x1 set, 0x4 and 0x8 clear), on opposite
    // strands (0x10 against 0x20), and a nonzero isize, since the window below is computed from
    // isize or the mate's position.
    if (!(flag & 0x2) || (flag & 0xd) != 0x1 || reverse == ((flag & 0x20) != 0) || r->isize == 0)
        return read;
    const int64_t isize = r->isize;
    if (!reverse ? (int64_t)r->pos > (int64_t)r->mpos + isize : (int64_t)r->end <= (int64_t)r->mpos + 1)
        return read;
    if (r->n_cigar_op == 0)
        return read;
    // Only the outermost operation counts: for 3H8S90M with a positive isize the word is the hard
    // clip, and the read is left alone.
    const uint32_t at = isize > 0 ? 0 : r->n_cigar_op - 1;
    const uint32_t word = r->cigarWord(at);
    if (opCode(word) != variant::BAM_CSOFT_CLIP && opCode(word) != variant::BAM_CINS)
        return read;
    const int32_t d = (int32_t)opLength(word);
    if (d > r->len)   // a CIGAR longer than the bases: nothing sound to cut
        return read;
    // The clip is compared together with min_palindrome_size bases next to it, at most the whole
    // read. The sum is 64-bit because the option may be as large as INT_MAX.
    const int64_t n = std::min<int64_t>((int64_t)d + min_palindrome_size, r->len);
    const int64_t anchor = reverse ? (int64_t)r->mpos - 1 : (int64_t)r->pos + std::abs(isize);
    // A forward read at pos 1000 with isize 300, a clip of 8 and 5 extra bases has n = 13, anchor
    // 1300 and window [1287, 1300). A reverse read with negative isize and its mate at 1000 has
    // anchor 999 and window [1000, 1013).
    const int64_t h = isize > 0 ? anchor - n : anchor + 1;
    if (h < 0 || (isize > 0 && (int64_t)r->pos > h) || (isize <= 0 && (int64_t)r->end < h + n))
        return read;
    const char* ref = referenceWindow_.fetch(reference_, r->contigName(), h, h + n);
    if (!ref || n == 0)
        return read;
    // The read's end, read backwards, against the window read forwards.
    const uint8_t* bases = r->getBases();
    // For a clip at the start and n = 13, bases[12] down to bases[0] meet ref[0] up to ref[12];
    // for one at the end, the read's last base meets ref[0].
    const int64_t last = isize > 0 ? n - 1 : (int64_t)r->len - 1;
    int64_t matches = 0;
    for (int64_t j = 0; j < n && matches < n; ++j) {
        char complement = kComplementLetters[variant::bam_base_code((uint8_t)ref[j])];
        matches += toupper(bases[last - j]) == complement;
    }
    // With 13 bases and the default 0.9, 12 matches (0.923) pass and 11 (0.846) do not.
    if ((double)matches / (double)n < min_match_fraction)
        return read;
    std::vector<uint32_t> cigar = cigarWords(*r);
    // A soft clip or insertion accounts for d stored bases, a hard clip for none, so this change
    // and the removal of d bases below must go together. The extra bases compared stay in the
    // read.
    cigar[at] = (uint32_t)d << 4 | variant::BAM_CHARD_CLIP;
    return clippedCopy(*r, cigar, isize > 0 ? d : 0, isize > 0 ? 0 : d, readReserve(*r));
}

// The options are copied field by field, so a new one must be added here or clones run with its
// default. The reference window is not copied.
ReadFilter* ClipPalindromeReadTransform::clone(FAHandle* reference)
{
    if (!reference)
        throw RuntimeError(formatError("%s: requires reference\n", name_.c_str()));
    ClipPalindromeReadTransform* c = new ClipPalindromeReadTransform(name_);
    c->min_match_fraction = min_match_fraction;
    c->min_palindrome_size = min_palindrome_size;
    c->reference_ = reference;
    return c;
}

void ClipPalindromeReadTransform::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_palindrome_size=INT,min_match_fraction=FLOAT\n", name);
    fprintf(stderr, "\n");
}

// ---- Clip3EndSoftclipNearHomopolymerReadTransform ----

namespace {

// The longest run of equal bases in a window scanned from its clip side
// (a later run wins only when strictly longer): its length, base and the
// number of window bases between it and the clip.
struct Run {
    int32_t length = 0;
    uint8_t base = 0;
    int32_t dist = 0;
};

// Offset 0 is the base next to the clip on either side, so a run's start offset is its distance.
// For ACGAAAAT scanned from the right, T gives length 1 at 0, then AAAA gives length 4 at 1 and
// stays the best. Step t == l closes the last run without reading outside the window.
Run longestRun(const uint8_t* bases, int32_t start, int32_t l, bool fromLeft)
{
    auto at = [&](int32_t t) { return bases[fromLeft ? start + t : start + l - 1 - t]; };
    Run best;
    int32_t runStart = 0;
    for (int32_t t = 1; t <= l; ++t) {
        if (t < l && at(t) == at(runStart))
            continue;
        if (t - runStart > best.length)
            best = Run{t - runStart, at(runStart), runStart};
        runStart = t;
    }
    return best;
}

// "name\tflag\tCIGAR\twindow\trep <strand><base> rl <m> dist <d>", cut to 255 characters.
void printCandidate(const Read& r, const uint8_t* window, int32_t l, bool reverse, const Run& run)
{
    char line[256];
    size_t used = 0;
    // snprintf returns the length the full text would have had, or a negative value on error;
    // capping used at 255 keeps later writes inside the buffer.
    auto advance = [&](int written) { used = std::min(used + (size_t)std::max(written, 0), sizeof line - 1); };
    advance(snprintf(line, sizeof line, "%s\t%d\t%s\t", r.qname, (int)r.flag, r.cigarString().c_str()));
    size_t copy = std::min((size_t)l, sizeof line - 1 - used);
    std::memcpy(line + used, window, copy);
    used += copy;
    line[used] = 0;
    advance(snprintf(line + used, sizeof line - used, "\trep %c%c rl %d dist %d", reverse ? '+' : '-',
                     (char)run.base, run.length, run.dist));
    fprintf(stderr, "%s\n", line);
}

// The CIGAR without the soft clips of the leading (or trailing) clip
// operations; hard clips stay.
std::vector<uint32_t> withoutSoftClips(const Read& r, bool leading)
{
    std::vector<uint32_t> words = cigarWords(r);
    std::vector<uint32_t> out;
    const size_t n = words.size();
    size_t clipBegin = 0, clipEnd = n;   // [clipBegin, clipEnd) is the clip run at that end
    if (leading) {
        while (clipBegin < n && (opCode(words[clipBegin]) == variant::BAM_CSOFT_CLIP ||
                                 opCode(words[clipBegin]) == variant::BAM_CHARD_CLIP))
            ++clipBegin;
        clipEnd = clipBegin;
        clipBegin = 0;
    } else {
        while (clipBegin < n && (opCode(words[n - 1 - clipBegin]) == variant::BAM_CSOFT_CLIP ||
                                 opCode(words[n - 1 - clipBegin]) == variant::BAM_CHARD_CLIP))
            ++clipBegin;
        // Turns the count from the end into an index. For 5H10S80M6S the trailing range is [3, 4)
        // and 6S goes; the leading range would be [0, 2), where 10S goes and 5H stays.
        clipBegin = n - clipBegin;
    }
    for (size_t i = 0; i < n; ++i)
        if (i < clipBegin || i >= clipEnd || opCode(words[i]) != variant::BAM_CSOFT_CLIP)
            out.push_back(words[i]);
    return out;
}

}  // namespace

bool Clip3EndSoftclipNearHomopolymerReadTransform::setOptions(const char* options)
{
    return parseEach(name_, options, [&](const std::string& key, const std::string& value) {
        if (key == "min_hp_len")
            return readfilter::parseIntOption(name_, key, value, 4, INT_MAX, min_hp_len) ? 1 : 0;
        if (key == "max_dist_to_hp")
            return readfilter::parseIntOption(name_, key, value, 1, INT_MAX, max_dist_to_hp) ? 1 : 0;
        if (key == "debug")
            return readfilter::parseIntOption(name_, key, value, 0, INT_MAX, debug) ? 1 : 0;
        return -1;
    });
}

Read* Clip3EndSoftclipNearHomopolymerReadTransform::apply(Read* read)
{
    BAMRead* r = dynamic_cast<BAMRead*>(read);
    if (!r || (r->flag & 0x4))
        return read;
    int32_t front = 0, back = 0;
    r->clipLengths(front, back);
    const bool reverse = r->isReverse();
    // Bases are stored in reference order, so a reverse read has its 3' end at the front.
    if ((reverse ? front : back) == 0)
        return read;
    const int32_t aligned = r->len - front - back;
    // The window size itself bounds the distance: with the defaults 10 and 5 it has at most 15
    // bases, so a run of 10 leaves at most 5 between it and the clip.
    const int32_t l = (int32_t)std::min<int64_t>((int64_t)min_hp_len + max_dist_to_hp, aligned);
    if (l < min_hp_len)
        return read;
    const uint8_t* bases = r->getBases();
    // With 100 bases, 12 clipped at the back and l = 15, a forward read starts at 73; the window
    // covers 73 to 87, right before the clip at 88.
    const int32_t start = reverse ? front : r->len - back - l;
    const Run run = longestRun(bases, start, l, reverse);
    if (debug && run.length >= min_hp_len)
        printCandidate(*r, bases + start, l, reverse, run);
    if (run.length < min_hp_len || run.dist > max_dist_to_hp)
        return read;
    // The bases cut must equal the soft clips that withoutSoftClips drops at the same end. No hard
    // clip is added for them, and a clip at the other end stays.
    return clippedCopy(*r, withoutSoftClips(*r, reverse), reverse ? front : 0, reverse ? 0 : back, readReserve(*r));
}

ReadFilter* Clip3EndSoftclipNearHomopolymerReadTransform::clone(FAHandle*)
{
    auto* c = new Clip3EndSoftclipNearHomopolymerReadTransform(name_);
    c->min_hp_len = min_hp_len;
    c->max_dist_to_hp = max_dist_to_hp;
    c->debug = debug;
    return c;
}

void Clip3EndSoftclipNearHomopolymerReadTransform::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_hp_len=INT,max_dist_to_hp=INT\n", name);
    fprintf(stderr, "\n");
}

static TemplateReadFilterBuilder<ClipPalindromeReadTransform> clipPalindromeBuilder("ClipPalindromeReadTransform",
                                                                                    "__INTERNAL__");
static TemplateReadFilterBuilder<Clip3EndSoftclipNearHomopolymerReadTransform>
    clip3EndBuilder("Clip3EndSoftclipNearHomopolymerReadTransform", "__INTERNAL__");
