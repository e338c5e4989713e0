/*
 * Implements four filters that judge a read by one value and return either the same pointer, to
 * keep it, or null, to drop it. Each works in the same order: setOptions turns option text into
 * plain fields, clone copies those fields into a new object of the same name, and apply tests
 * reads against them. Bad options are reported on stderr and make setOptions return false. The
 * read itself is not changed, and ReadTagFilter alone writes to its own object during apply, into
 * a scratch buffer.
 */
#include "readdata/filters/ValueFilters.h"

#include "readdata/reads/Read.h"
#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/bam/bam1.h"

#include "base/ParseUtils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// The shared min/max grammar of MapQualFilter and ReadLengthFilter; false
// when any key failed (the caller then skips its min <= max check).
bool parseBounds(const std::string& name, const char* options, const char* minKey, const char* maxKey,
                 uint32_t hi, uint32_t& min, uint32_t& max)
{
    std::map<std::string, std::string> kv;
    readfilter::optionMap(options, kv);
    bool ok = true;
    // Each parse stands to the left of "&& ok", so later keys are still parsed and reported after
    // one has failed. A key that is absent leaves the caller's min or max as it was.
    for (const auto& [key, value] : kv) {
        if (key == minKey)
            ok = readfilter::parseUnsignedOption(name, key, value, 0, hi, min) && ok;
        else if (key == maxKey)
            ok = readfilter::parseUnsignedOption(name, key, value, 0, hi, max) && ok;
        else {
            readfilter::unknownOption(name, key);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

// ---- MapQualFilter ----

bool MapQualFilter::setOptions(const char* options)
{
    if (!options || !*options)
        return true;
    if (!parseBounds(name_, options, "min_map_qual", "max_map_qual", 255, min, max))
        return false;
    // This needs both values parsed, because either key may come alone and meet the other's
    // default: min_map_qual=30 passes against 255, while 30 with max_map_qual=20 is refused.
    if (max < min) {
        fprintf(stderr, "%s: min_map_qual %u is larger than max_map_qual %u\n", name_.c_str(), min, max);
        return false;
    }
    return true;
}

Read* MapQualFilter::apply(Read* read)
{
    uint32_t q = read->qual;
    // Both ends are inclusive: with 20 and 60, qualities 20 and 60 stay and 19 and 61 go.
    return q >= min && q <= max ? read : nullptr;
}

ReadFilter* MapQualFilter::clone(FAHandle*)
{
    // The reference handle is unused, since the test needs nothing but the read. The caller
    // receives a new heap object.
    MapQualFilter* c = new MapQualFilter(name_);
    c->min = min;
    c->max = max;
    return c;
}

void MapQualFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_map_qual=INT,max_map_qual=INT\n", name);
    fprintf(stderr, "\n");
}

// ---- ReadLengthFilter ----

bool ReadLengthFilter::setOptions(const char* options)
{
    if (!options || !*options)
        return true;
    if (!parseBounds(name_, options, "min_read_len", "max_read_len", 4294967295u, min, max))
        return false;
    if (max < min) {
        fprintf(stderr, "%s: min_read_len %u is larger than max_read_len %u\n", name_.c_str(), min, max);
        return false;
    }
    return true;
}

Read* ReadLengthFilter::apply(Read* read)
{
    // The cast gives the length the same unsigned type as the bounds, so the comparisons mix no
    // signs.
    uint32_t n = (uint32_t)read->len;
    return n >= min && n <= max ? read : nullptr;
}

ReadFilter* ReadLengthFilter::clone(FAHandle*)
{
    ReadLengthFilter* c = new ReadLengthFilter(name_);
    c->min = min;
    c->max = max;
    return c;
}

void ReadLengthFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_read_len=INT,max_read_len=INT\n", name);
    fprintf(stderr, "\n");
}

// ---- OverclippingFilter ----

bool OverclippingFilter::setOptions(const char* options)
{
    if (!options || !*options)
        return true;
    std::map<std::string, std::string> kv;
    readfilter::optionMap(options, kv);
    bool ok = true;
    for (const auto& [key, value] : kv) {
        if (key == "min_align_len") {
            // Its rule is a prefix read: "21x" is 21 and text without digits 0.
            long v = strtol(value.c_str(), nullptr, 10);
            // A negative number is refused and the field keeps its earlier value.
            if (v < 0) {
                fprintf(stderr, "%s: min_align_len need be non-negative\n", name_.c_str());
                ok = false;
            } else {
                // A value too large for the field is capped rather than cut: where long has 64
                // bits, 3000000000 becomes 2147483647.
                min_align_len = v > INT32_MAX ? INT32_MAX : (int32_t)v;
            }
        } else if (key == "count_both_ends") {
            if (parseBool(value.c_str(), count_both_ends) != 0) {
                fprintf(stderr, "%s: Unknown count_both_ends val %s\n", name_.c_str(), value.c_str());
                ok = false;
            }
        } else {
            readfilter::unknownOption(name_, key);
            ok = false;
        }
    }
    return ok;
}

Read* OverclippingFilter::apply(Read* read)
{
    const uint32_t n = read->n_cigar_op;
    int64_t front = 0, back = 0;
    // A CIGAR word holds the operation in its low four bits and the length above them, so 164
    // (0xA4) is operation 4, a soft clip, of length 10. Hard clips are stepped over because they
    // may lie outside the soft clip: 5H10S80M gives front 10.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = read->cigarWord(i), op = w & 0xf;
        if (op == variant::BAM_CSOFT_CLIP)
            front += w >> 4;
        else if (op != variant::BAM_CHARD_CLIP)
            break;
    }
    // The same walk from the other end. The counter stays one above the index, so the unsigned
    // value never goes below zero, even for a read without operations.
    for (uint32_t j = n; j > 0; --j) {
        uint32_t w = read->cigarWord(j - 1), op = w & 0xf;
        if (op == variant::BAM_CSOFT_CLIP)
            back += w >> 4;
        else if (op != variant::BAM_CHARD_CLIP)
            break;
    }
    // Soft-clipped bases are part of len, so they are subtracted here; hard-clipped ones are not.
    // For 40S35M25S this is 100 - 40 - 25 = 35, enough for the default 30.
    int64_t aligned = (int64_t)read->len - front - back;
    if (aligned >= min_align_len)
        return read;
    // Only short alignments get here. 80S20M has 20 bases left and a clip at one end: it stays
    // with count_both_ends and is dropped without it. 50S20M30S is dropped either way.
    bool drop = count_both_ends ? (front && back) : (front || back);
    return drop ? nullptr : read;
}

ReadFilter* OverclippingFilter::clone(FAHandle*)
{
    OverclippingFilter* c = new OverclippingFilter(name_);
    c->min_align_len = min_align_len;
    c->count_both_ends = count_both_ends;
    return c;
}

void OverclippingFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_align_len=INT,count_both_ends=true/false\n", name);
    fprintf(stderr, "\n");
}

// ---- ReadTagFilter ----

bool ReadTagFilter::setOptions(const char* options)
{
    if (!options) {
        fprintf(stderr, "%s: tag missing\n", name_.c_str());
        return false;
    }
    // Reset first, so a second call does not inherit the sign of the first.
    negate = false;
    if (*options == '-') {
        negate = true;
        ++options;
    } else if (*options == '+') {
        ++options;
    }
    size_t n = strlen(options);
    // The smallest valid text is five characters, such as "RG:Z:". Testing the length first keeps
    // the two index reads inside the text. An empty option also ends here.
    if (n < 5 || options[2] != ':' || options[4] != ':') {
        fprintf(stderr, "%s: invalid tag %s\n", name_.c_str(), options);
        return false;
    }
    spec.assign(options, n);
    // Sized once for the wanted text plus a NUL, so apply need not allocate for each read.
    text_.assign(n + 1, 0);
    return true;
}

Read* ReadTagFilter::apply(Read* read)
{
    bool matched = false;
    // A read of another class, or one without the tag, counts as not matched, and so is kept only
    // when negate is set.
    if (BAMRead* b = dynamic_cast<BAMRead*>(read)) {
        if (const uint8_t* type = variant::bam1_aux_find(&b->bam, spec.data())) {
            const size_t n = spec.size();
            if (*type == 'Z' || *type == 'H') {
                // Text tags (the read-group case) compare without formatting:
                // the SAM text is then the first five characters written and the value.
                matched = (uint8_t)spec[3] == *type &&
                          (n == 5 || strcmp((const char*)type + 1, spec.c_str() + 5) == 0);
            } else {
                // Formatting starts two bytes before the type, at the tag's name. The length test
                // stops a prefix from matching: "NM:i:1" has 6 characters and the text "NM:i:12"
                // has 7.
                size_t full = (size_t)variant::bam1_aux_format(text_.data(), text_.size(), type - 2);
                // An empty value ("XY:i:") matches any value of that type.
                matched = full >= n && (full == n || n <= 5) && memcmp(text_.data(), spec.data(), n) == 0;
            }
        }
    }
    // Acts as an exclusive or: a match is kept without negate, a mismatch with it.
    return matched != negate ? read : nullptr;
}

ReadFilter* ReadTagFilter::clone(FAHandle*)
{
    ReadTagFilter* c = new ReadTagFilter(name_);
    c->spec = spec;
    c->negate = negate;
    // The clone gets a buffer of its own, because apply writes to it.
    c->text_.assign(text_.size(), 0);
    return c;
}

void ReadTagFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,[-]TAG:TYPE:VALUE\n", name);
    fprintf(stderr, "\n");
}

static TemplateReadFilterBuilder<MapQualFilter> mapQualFilterBuilder("MapQualFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<OverclippingFilter> overclippingFilterBuilder("OverclippingFilter",
                                                                               "OverclippingFilter");
static TemplateReadFilterBuilder<ReadLengthFilter> readLengthFilterBuilder("ReadLengthFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<ReadTagFilter> readTagFilterBuilder("ReadTagFilter", "__INTERNAL__");
