/*
 * Turns per-base tp signs and optional t0 qualities into BI and BD texts and new base qualities,
 * or, in use_oq mode, restores base qualities from OQ. The preparing path checks the tags,
 * reserves room, appends what is missing, and only then takes pointers into the record, because
 * appending can move its data. It then walks the read one homopolymer run at a time, giving a run
 * the same insertion and deletion quality throughout. Options must be set before extraSize is
 * asked, since the mode decides how much room is needed.
 */
#include "readdata/filters/UltimaReadFilter.h"

#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/ParseUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using variant::bam1_t;

namespace {

// Quality characters stay printable, so the texts remain valid SAM.
constexpr int kLowestChar = '!';
constexpr int kHighestChar = '~';

// Phred 30 gives '?' (63). Values above 93 stop at '~' and negative ones at '!'.
int qualityChar(int phred) { return std::clamp(phred + 33, kLowestChar, kHighestChar); }

// A tag found in the record: its type pointer, or null.
struct Tag {
    const uint8_t* type = nullptr;
    bool present() const { return type != nullptr; }
};

Tag findTag(const bam1_t* b, const char name[2]) { return Tag{variant::bam1_aux_find(b, name)}; }

// The tag's text when it is a text of exactly length characters inside the
// record, else null.
char* textOfLength(bam1_t* b, const char name[2], int32_t length)
{
    uint8_t* t = variant::bam1_aux_find(b, name);
    if (!t || *t != 'Z')
        return nullptr;
    const uint8_t* end = b->data + b->data_len;
    const size_t room = (size_t)(end - (t + 1));
    // The closing zero must also lie inside the record, so length 100 needs at least 101 bytes of
    // room. A zero byte earlier in the text means it is shorter than length and is refused.
    if ((size_t)length >= room || t[1 + length] != 0 || std::memchr(t + 1, 0, (size_t)length))
        return nullptr;
    return (char*)t + 1;
}

// The "tp" values as signed numbers, whatever integer width the array uses.
class TpValues {
public:
    // Throws unless the tag is an integer array of length elements.
    TpValues(const bam1_t* b, const uint8_t* type, int32_t length, const char* name)
    {
        const uint8_t* end = b->data + b->data_len;
        // The type pointer sits just after the two-letter tag name, so type - 2 is where the whole
        // tag starts. The size check comes first, so that the array header and values read below
        // lie inside the record.
        if (variant::bam_aux_tag_size(type - 2, end) == 0 || type[0] != 'B' || width(type[1]) == 0)
            throw RuntimeError(formatError("tp tag of read %s is not an integer array.\n", name));
        int32_t count;
        // Copied bytewise because tag data has no alignment guarantee.
        std::memcpy(&count, type + 2, 4);
        if (count != length)
            throw RuntimeError(formatError("tp tag length is different from the read length for read %s.\n", name));
        subtype_ = type[1];
        // The values follow the array mark, the element type and the 4-byte count, 6 bytes in all.
        // This pointer goes stale if the record's data moves, so build the object again after
        // adding tags.
        values_ = type + 6;
    }
    // No bounds check: i must be from 0 to length - 1, the range the constructor confirmed. The
    // 64-bit result holds both signed and unsigned 32-bit elements without changing their sign.
    int64_t operator[](int32_t i) const
    {
        const uint8_t* p = values_ + (size_t)i * width(subtype_);
        switch (subtype_) {
        case 'c': return (int8_t)*p;
        case 'C': return *p;
        case 's': return load<int16_t>(p);
        case 'S': return load<uint16_t>(p);
        case 'i': return load<int32_t>(p);
        // Only 'I' can arrive here, since the constructor refuses types without a width.
        default: return load<uint32_t>(p);
        }
    }

private:
    static size_t width(uint8_t subtype)
    {
        switch (subtype) {
        case 'c': case 'C': return 1;
        case 's': case 'S': return 2;
        case 'i': case 'I': return 4;
        // Zero marks a type that is not an integer, such as the float 'f', and makes the
        // constructor throw.
        default: return 0;
        }
    }
    template <class T>
    static T load(const uint8_t* p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    uint8_t subtype_ = 0;
    const uint8_t* values_ = nullptr;
};

// Whether a per-base tag is present but not a text of the read's length.
bool badText(bam1_t* b, const char name[2], int32_t length)
{
    // An absent tag is fine, as the caller adds it or does without it.
    return findTag(b, name).present() && !textOfLength(b, name, length);
}

// The homopolymer adjustment of a run of r bases: round(10 log10 r).
int homopolymerQual(int32_t r) { return (int)std::lround(10.0 * log10Cached(r)); }

// A deletion quality from a base quality q and a t0 quality t: the phred
// value of the sum of both error probabilities, at least 3.
int combinedQual(int q, int t)
{
    // Phred values become log10 probabilities: 30 and 30 are 0.001 each, together 0.002, which
    // gives 27. With 0 and 0 the sum is 2, whose phred is -3, and the floor returns 3.
    double both[2] = {-q / 10.0, -t / 10.0};
    return std::max(3, (int)std::lround(-10.0 * log10SumLog10(both, both + 2)));
}

bool parseFlag(const std::string& filter, const std::string& key, const std::string& value, bool& out)
{
    // parseBool reports success as 0.
    if (parseBool(value.c_str(), out) == 0)
        return true;
    fprintf(stderr, "%s: Unknown %s val %s\n", filter.c_str(), key.c_str(), value.c_str());
    return false;
}

}  // namespace

bool UltimaReadFilter::setOptions(const char* options)
{
    if (!options)
        return true;
    std::map<std::string, std::string> kv;
    readfilter::optionMap(options, kv);
    // Errors are gathered rather than returned at once, so later options are still parsed and
    // reported. This is why the parse call stands to the left of && ok.
    bool ok = true;
    for (const auto& [key, value] : kv) {
        bool on = false;
        if (key == "flat_base_qual") {
            ok = readfilter::parseIntOption(name_, key, value, 0, 255, flat_base_qual) && ok;
        } else if (key == "flat_ins_qual") {
            ok = readfilter::parseIntOption(name_, key, value, 0, 255, flat_ins_qual) && ok;
        } else if (key == "flat_del_qual") {
            ok = readfilter::parseIntOption(name_, key, value, 0, 255, flat_del_qual) && ok;
        } else if (key == "keep_oq") {
            if (parseFlag(name_, key, value, on))
                mode = on ? mode | KEEP_OQ : mode & ~(uint32_t)KEEP_OQ;
            else
                ok = false;
        } else if (key == "use_oq") {
            // use_oq=true also switches both removals on, giving mode 14 when nothing else is set;
            // adding remove_oq=false brings it to 6.
            const uint32_t bits = USE_OQ | REMOVE_BI_BD | REMOVE_OQ;
            if (parseFlag(name_, key, value, on))
                mode = on ? mode | bits : mode & ~bits;
            else
                ok = false;
        } else if (key != "remove_bi_bd" && key != "remove_oq") {
            readfilter::unknownOption(name_, key);
            ok = false;
        }
    }
    // The removals refine use_oq, so they are read once it is known.
    for (const auto& [key, bit] : {std::pair<std::string, uint32_t>{"remove_bi_bd", REMOVE_BI_BD},
                                   std::pair<std::string, uint32_t>{"remove_oq", REMOVE_OQ}}) {
        auto it = kv.find(key);
        if (it == kv.end())
            continue;
        // Asking for a removal without use_oq is an error even when its value is false.
        if (!(mode & USE_OQ)) {
            fprintf(stderr, "%s: %s should be used with use_oq=true\n", name_.c_str(), key.c_str());
            ok = false;
        }
        bool on = false;
        if (parseFlag(name_, key, it->second, on))
            mode = on ? mode | bit : mode & ~bit;
        else
            ok = false;
    }
    return ok;
}

int32_t UltimaReadFilter::extraSize(const ReadGroup*, const bam1_t* record)
{
    if (mode & USE_OQ)
        return 0;
    // A text tag takes a two-letter name, a type byte, the text and a closing zero, so len + 4
    // bytes. For 150 bases with BI, BD and a wanted OQ all missing, the result is 3 * 154 = 462.
    const int32_t each = std::max(record->core.l_seq, 0) + 4;
    int32_t extra = 0;
    if (!variant::bam1_aux_find(record, "BI"))
        extra += each;
    if (!variant::bam1_aux_find(record, "BD"))
        extra += each;
    if ((mode & KEEP_OQ) && !variant::bam1_aux_find(record, "OQ"))
        extra += each;
    return extra;
}

Read* UltimaReadFilter::apply(Read* read)
{
    return (mode & USE_OQ) ? restoreQualities(read) : prepare(read);
}

Read* UltimaReadFilter::restoreQualities(Read* read)
{
    BAMRead* r = dynamic_cast<BAMRead*>(read);
    // Other kinds of read have no BAM record to edit and pass through unchanged.
    if (!r)
        return read;
    bam1_t* b = &r->bam;
    // Without OQ the current base qualities stay, while the removals below still apply.
    if (findTag(b, "OQ").present()) {
        const char* oq = textOfLength(b, "OQ", r->len);
        if (!oq)
            throw RuntimeError(formatError("Read %s has OQ length not consistent with seq length\n", r->qname));
        uint8_t* q = variant::bam1_qual(b);
        // Characters below '!' would give a negative quality and are raised to 0; '?' gives 30.
        for (int32_t i = 0; i < r->len; ++i)
            q[i] = (uint8_t)std::max((int)(uint8_t)oq[i] - 33, 0);
    }
    if (mode & REMOVE_OQ)
        variant::bam1_aux_remove(b, variant::bam1_aux_find(b, "OQ"));
    if (mode & REMOVE_BI_BD) {
        // Looked up one at a time, since removing a tag can move the ones behind it.
        variant::bam1_aux_remove(b, variant::bam1_aux_find(b, "BI"));
        variant::bam1_aux_remove(b, variant::bam1_aux_find(b, "BD"));
    }
    r->biOffset = r->bdOffset = 0;
    return read;
}

Read* UltimaReadFilter::prepare(Read* read)
{
    BAMRead* r = dynamic_cast<BAMRead*>(read);
    if (!r)
        return read;
    bam1_t* b = &r->bam;
    const Tag tpTag = findTag(b, "tp");
    // A read without tp passes through untouched, even when flat_base_qual or keep_oq is set.
    if (!tpTag.present())
        return read;
    const int32_t len = r->len;
    const char* name = r->qname;
    (void)TpValues(b, tpTag.type, len, name);   // checked before anything changes
    // The tag checks come before the first write, so a read that fails them has not been half
    // changed.
    if (badText(b, "t0", len))
        throw RuntimeError(formatError("t0 tag length is different from the read length for read %s.\n", name));
    if (badText(b, "BI", len))
        throw RuntimeError(formatError("Read %s has BI length not consistent with seq length\n", name));
    if (badText(b, "BD", len))
        throw RuntimeError(formatError("Read %s has BD length not consistent with seq length\n", name));
    const bool keepOq = (mode & KEEP_OQ) != 0;
    if (keepOq && badText(b, "OQ", len))
        throw RuntimeError(formatError("Read %s has OQ length not consistent with seq length\n", name));

    // Remembered before anything is added, because afterwards a tag that came with the read looks
    // the same as a new one.
    const bool addBi = !findTag(b, "BI").present(), addBd = !findTag(b, "BD").present();
    const bool addOq = keepOq && !findTag(b, "OQ").present();
    const size_t each = (size_t)len + 4;
    const size_t added = each * ((addBi ? 1 : 0) + (addBd ? 1 : 0) + (addOq ? 1 : 0));
    // Reserves for the missing tags in one step. The name is fetched again afterwards because its
    // storage may have moved.
    if (!readfilter::reserveReadData(*r, (size_t)b->data_len + added))
        throw RuntimeError(formatError("Out of memory for read %s\n", r->qname));
    name = r->qname;
    std::string text((size_t)len, (char)qualityChar(flat_ins_qual));
    if (addBi && !variant::bam1_aux_add(b, "BI", 'Z', len + 1, text.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", name));
    text.assign((size_t)len, (char)qualityChar(flat_del_qual));
    if (addBd && !variant::bam1_aux_add(b, "BD", 'Z', len + 1, text.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", name));
    // Must run before the run loop, which overwrites the base qualities. An OQ the read already
    // carries is kept as it is.
    if (addOq) {
        const uint8_t* q = variant::bam1_qual(b);
        for (int32_t i = 0; i < len; ++i)
            text[(size_t)i] = (char)qualityChar(q[i]);
        if (!variant::bam1_aux_add(b, "OQ", 'Z', len + 1, text.c_str()))
            throw RuntimeError(formatError("Out of memory for read %s\n", name));
    }
    // Every tag is in place now; take the pointers once.
    char* bi = textOfLength(b, "BI", len);
    char* bd = textOfLength(b, "BD", len);
    // BI and BD that came with the read are reset to the flat values too, so their old content
    // does not affect the result.
    if (!addBi)
        std::memset(bi, qualityChar(flat_ins_qual), (size_t)len);
    if (!addBd)
        std::memset(bd, qualityChar(flat_del_qual), (size_t)len);
    const char* t0 = findTag(b, "t0").present() ? textOfLength(b, "t0", len) : nullptr;
    // Built anew because the tags added above may have moved the array checked at the start.
    // Nothing is added after this point, so the pointers hold through the loop.
    const TpValues tp(b, findTag(b, "tp").type, len, name);
    uint8_t* q = variant::bam1_qual(b);
    r->biOffset = r->bdOffset = 0;
    const uint8_t* bases = r->getBases();

    // s is the start of a run of equal bases and i the position after its end: ACCCT splits into 0
    // to 1, 1 to 4 and 4 to 5.
    for (int32_t s = 0, i; s < len; s = i) {
        for (i = s + 1; i < len && bases[i] == bases[s];)
            ++i;
        const int32_t run = i - s;
        const int hp = homopolymerQual(run);
        bool negative = false, positive = false;
        // Looks at the first half of the run, rounded up: 3 positions of 5, or the single one of
        // 1. The first negative and the first positive value found decide; later ones of the same
        // sign are ignored.
        for (int32_t p = s; p < s + (run + 1) / 2; ++p) {
            const int64_t v = tp[p];
            if (v < 0 && !negative) {
                negative = true;
                // A negative tp sets the insertion quality of the whole run: base quality 20 in a
                // run of 4 gives 20 + 6 = 26.
                std::memset(bi + s, qualityChar(q[p] + hp), (size_t)run);
            } else if (v > 0 && !positive) {
                positive = true;
                // A positive tp sets the deletion quality, joined with the t0 of the run's last
                // base when there is one: 20 and t0 30 combine to 20, and a run of 2 adds 3,
                // giving 23.
                int z = t0 ? combinedQual(q[p], (uint8_t)t0[i - 1] - 33) : q[p];
                std::memset(bd + s, qualityChar(z + hp), (size_t)run);
            }
        }
        // With no positive tp in the scanned half, t0 alone sets the deletion quality; without t0
        // the flat value written earlier stays.
        if (!positive && t0)
            std::memset(bd + s, qualityChar((uint8_t)t0[i - 1] - 33 + hp), (size_t)run);
        // Base qualities change only after the run has been scanned, since the steps above read
        // the incoming ones. A flat_base_qual of 0 matches neither branch and leaves them alone.
        if (flat_base_qual > 0) {
            std::memset(q + s, flat_base_qual, (size_t)run);
        } else if (flat_base_qual < 0) {
            for (int32_t p = s; p < i; ++p)
                q[p] = (uint8_t)(std::min((uint8_t)bi[p], (uint8_t)bd[p]) - 33);
        }
    }
    return read;
}

ReadFilter* UltimaReadFilter::clone(FAHandle*)
{
    // The constructor sets defaults, so a new option field must be copied here as well or clones
    // would ignore it.
    UltimaReadFilter* c = new UltimaReadFilter(name_);
    c->flat_base_qual = flat_base_qual;
    c->flat_ins_qual = flat_ins_qual;
    c->flat_del_qual = flat_del_qual;
    c->mode = mode;
    return c;
}

void UltimaReadFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,flat_base_qual=INT,keep_oq=true/false\n", name);
    fprintf(stderr, "\n  --read_filter %s,use_oq=true", name);
    fprintf(stderr, "\n");
}

static TemplateReadFilterBuilder<UltimaReadFilter> ultimaReadFilterBuilder("UltimaReadFilter", "__INTERNAL__");
