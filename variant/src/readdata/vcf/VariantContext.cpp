/*
 * Builds VCF text lines from variant records and reference blocks. The setters format each value
 * to text at once and store it in the INFO or FORMAT maps; write later joins those texts into one
 * tab-separated line and hands it to the output in a single call. Symbolic alleles travel as a
 * single byte below 32, a convention shared by the encoder, the decoder, the constant allele and
 * write. appendRefBlockLine bypasses the record type and appends a block's line directly to a
 * caller's string.
 */
#include "readdata/vcf/VariantContext.h"

#include "base/NumberFormat.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFHeader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>

namespace {

// Indexed by allele code; a null entry is a code without text. Positions matter: kNonRefAllele
// points at code 14, so moving "<NON_REF>" would change what that allele prints.
const char* const kSymbolicText[32] = {
    nullptr, nullptr, nullptr, nullptr, "<*:DEL>", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "<NON_REF>", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// Each byte equals its own index, so the address of element i serves as the bases of a one-byte
// allele with code i. Static storage keeps such pointers valid after the encoder returns, and
// nobody has to free them.
const uint8_t kCodeBytes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Base letters are all above 31, so a one-byte allele below 32 cannot be confused with a real
// base. Null means the allele has to be printed from its bytes.
const char* symbolicText(const Allele& a)
{
    if (a.length == 1 && a.bases && a.bases[0] < 32)
        return kSymbolicText[a.bases[0]];
    return nullptr;
}

// Upper-cased ACGT stay, every other byte becomes N.
const uint8_t* refTable()
{
    // Built once, on first use; C++ makes this initialization safe when several threads arrive
    // together. Adding 32 to an ASCII capital gives its lower-case letter, so 'a' and 'A' both map
    // to 'A'.
    static const auto table = [] {
        std::array<uint8_t, 256> t;
        t.fill('N');
        for (const char* p = "ACGT"; *p; ++p)
            t[(uint8_t)*p] = t[(uint8_t)(*p + 32)] = (uint8_t)*p;
        return t;
    }();
    return table.data();
}

// The text of printf's "%d".
void appendInt(std::string& line, int64_t v)
{
    // The longest 64-bit value takes 19 digits and a sign, so the conversion always fits.
    char text[24];
    line.append(text, (size_t)(std::to_chars(text, text + sizeof text, v).ptr - text));
}

} // namespace

const Allele kNonRefAllele{&kCodeBytes[14], 1, 0};

// Matches length and bytes exactly, case included, so text needs no terminating zero. Unknown text
// yields code 0, which has no symbolic text.
const uint8_t* encodeSymbolicAllele(const char* text, size_t length)
{
    for (int code = 1; code < 32; ++code) {
        const char* t = kSymbolicText[code];
        if (t && std::strlen(t) == length && std::memcmp(t, text, length) == 0)
            return &kCodeBytes[code];
    }
    return &kCodeBytes[0];
}

// Ordinary bases are copied unchanged, without the mapping to N that write applies to REF; a
// negative length gives an empty string.
std::string decodeAllele(const Allele& allele)
{
    if (const char* t = symbolicText(allele))
        return t;
    return std::string((const char*)allele.bases, (size_t)std::max(allele.length, 0));
}

// The moved containers are cleared because a move alone leaves their contents unspecified. REF,
// POS, end, QUAL and priv are plain copies, so the source still holds them afterwards.
VariantContext::VariantContext(VariantContext&& o) noexcept
    : REF(o.REF), ALT(std::move(o.ALT)), CHROM(std::move(o.CHROM)), POS(o.POS), end(o.end), ID(std::move(o.ID)),
      FILTER(std::move(o.FILTER)), QUAL(o.QUAL), INFO(std::move(o.INFO)), FORMAT(std::move(o.FORMAT)), priv(o.priv)
{
    o.ALT.clear();
    o.CHROM.clear();
    o.ID.clear();
    o.FILTER.clear();
    o.INFO.clear();
    o.FORMAT.clear();
}

// REF and priv keep their values, so a reused record carries the old REF until a new one is
// assigned. NAN marks QUAL as missing and prints as ".".
void VariantContext::clear()
{
    ALT.clear();
    CHROM.clear();
    ID.clear();
    POS = 0;
    end = 0;
    FILTER.clear();
    INFO.clear();
    FORMAT.clear();
    QUAL = NAN;
}

// The samples list decides which sample columns appear and in what order; when it is empty the
// line ends after INFO.
void VariantContext::write(IOHandle* out, const std::vector<std::string>& samples) const
{
    std::string line;
    line.reserve(256);
    line += CHROM.empty() ? "." : CHROM;
    line += '\t';
    // Wraps at the int's end as "%d" of POS + 1 did.
    appendInt(line, (int32_t)((uint32_t)POS + 1u));
    line += '\t';
    line += ID.empty() ? "." : ID;
    line += '\t';
    const uint8_t* table = refTable();
    for (int32_t i = 0; i < REF.length; ++i)
        line += (char)table[REF.bases[i]];
    line += '\t';
    if (ALT.empty())
        line += '.';
    for (size_t i = 0; i < ALT.size(); ++i) {
        if (i)
            line += ',';
        if (const char* t = symbolicText(ALT[i]))
            line += t;
        else
            line.append((const char*)ALT[i].bases, (size_t)std::max(ALT[i].length, 0));
    }
    line += '\t';
    if (std::isnan(QUAL))
        line += '.';
    else if (std::isinf(QUAL))
        line += QUAL > 0 ? "inf" : "-inf";   // "%4.2f" would pad it to " inf"
    else
        appendFormat(line, "%4.2f", QUAL);
    line += '\t';
    if (FILTER.empty())
        line += '.';
    bool first = true;
    for (const std::string& f : FILTER) {
        if (!first)
            line += ';';
        first = false;
        line += f;
    }
    line += '\t';
    if (INFO.empty())
        line += '.';
    first = true;
    // A key with no values prints alone, as a flag; values {"1", "2"} under AC print as "AC=1,2".
    for (const auto& [key, values] : INFO) {
        if (!first)
            line += ';';
        first = false;
        line += key;
        for (size_t i = 0; i < values.size(); ++i) {
            line += i ? ',' : '=';
            line += values[i];
        }
    }
    if (!samples.empty()) {
        // The keys point into the maps, so that a record copies none.
        static const std::string kGT = "GT";
        std::vector<const std::string*> keys;
        keys.reserve(16);
        // Keys are gathered from every sample in FORMAT, even one absent from the samples list, so
        // such a sample can still add a key to the column.
        for (const auto& [sample, map] : FORMAT)
            for (const auto& kv : map)
                keys.push_back(&kv.first);
        // Sorting must come before unique, which drops only neighbouring duplicates: two samples
        // that both carry GT and DP contribute four pointers, reduced here to two.
        std::sort(keys.begin(), keys.end(),
                  [](const std::string* a, const std::string* b) { return formatKeyLess(*a, *b); });
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [](const std::string* a, const std::string* b) { return *a == *b; }),
                   keys.end());
        if (keys.empty())
            keys.push_back(&kGT);
        line += '\t';
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i)
                line += ':';
            line += *keys[i];
        }
        for (const std::string& name : samples) {
            line += '\t';
            auto it = FORMAT.find(name);
            // A sample without data gets just "./."; VCF lets trailing fields be omitted.
            if (it == FORMAT.end() || it->second.empty()) {
                line += "./.";
                continue;
            }
            for (size_t i = 0; i < keys.size(); ++i) {
                if (i)
                    line += ':';
                auto kv = it->second.find(*keys[i]);
                // With keys GT and DP, a sample holding only GT 0/1 prints "0/1:.".
                if (kv == it->second.end() || kv->second.empty()) {
                    line += i == 0 ? "./." : ".";
                    continue;
                }
                for (size_t j = 0; j < kv->second.size(); ++j) {
                    if (j)
                        line += ',';
                    line += kv->second[j];
                }
            }
        }
    }
    line += '\n';
    (void)out->write(line.data(), line.size());
}

// Turning the flag on also discards values already stored under the key, since only an empty list
// prints as a bare key.
void VariantContext::setInfoFlag(const std::string& key, bool on)
{
    if (on)
        INFO[key].clear();
    else
        INFO.erase(key);
}

// Appends rather than replaces: two calls with the same key produce a comma-separated list. args
// is consumed here, and the caller still has to end it.
void VariantContext::vsetInfo(const std::string& key, const char* format, va_list args)
{
    std::string value;
    vappendFormat(value, format, args);
    INFO[key].push_back(std::move(value));
}

void VariantContext::setInfoF(const std::string& key, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsetInfo(key, format, ap);
    va_end(ap);
}

// Creates the sample and key entries on first use and, like the INFO counterpart, adds to the
// values already there.
void VariantContext::vsetFormat(const std::string& sample, const std::string& key, const char* format, va_list args)
{
    std::string value;
    vappendFormat(value, format, args);
    FORMAT[sample][key].push_back(std::move(value));
}

void VariantContext::setFormatF(const std::string& sample, const std::string& key, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsetFormat(sample, key, format, ap);
    va_end(ap);
}

// Each overload below pairs its type with the matching conversion, as varargs do no checking.
// Doubles are rounded to two decimals, so 0.126 is stored as "0.13".
void VariantContext::setInfo(const std::string& key, int32_t value) { setInfoF(key, "%d", value); }
void VariantContext::setInfo(const std::string& key, long value) { setInfoF(key, "%ld", value); }
void VariantContext::setInfo(const std::string& key, size_t value) { setInfoF(key, "%zu", value); }
void VariantContext::setInfoDouble(const std::string& key, double value) { setInfoF(key, "%.2f", value); }
void VariantContext::setFormat(const std::string& s, const std::string& key, int32_t value) { setFormatF(s, key, "%d", value); }
void VariantContext::setFormat(const std::string& s, const std::string& key, long value) { setFormatF(s, key, "%ld", value); }
void VariantContext::setFormatSize(const std::string& s, const std::string& key, size_t value) { setFormatF(s, key, "%zu", value); }
void VariantContext::setFormat(const std::string& s, const std::string& key, double value) { setFormatF(s, key, "%.2f", value); }

// Appends to line without clearing it, so several blocks can be collected in one string. The block
// is not const because finding the median reorders its DPs.
void appendRefBlockLine(std::string& line, GQBlock& block, const std::string& contig,
                        const std::vector<std::string>& samples, const std::string& sample)
{
    line += contig.empty() ? "." : contig;
    line += '\t';
    // A zero-based start becomes one-based while end is printed as it stands: start 99 and end 150
    // give POS 100 and END=150. The addition is done in 64 bits, so it cannot wrap.
    appendInt(line, (int64_t)(int32_t)block.start + 1);
    line += "\t.\t";
    if (!block.bases.empty())
        line += (char)refTable()[block.bases[0]];
    line += "\t<NON_REF>\t.\t.\tEND=";
    appendInt(line, (int32_t)block.end);
    if (samples.empty()) {
        line += '\n';
        return;
    }
    // These two flags choose the FORMAT keys, and the per-sample code further down must emit its
    // values under the same conditions and in the same order.
    const bool depths = !block.DPs.empty(), pls = !block.minPL.empty();
    line += depths ? "\tGT:DP:GQ:MIN_DP" : "\tGT:GQ";
    if (pls)
        line += ":PL";
    int32_t minDP = 0, medianDP = 0;
    if (depths) {
        // nth_element leaves nothing larger before mid and nothing smaller after it, so the
        // minimum can be sought up to mid only. For an even count this takes the upper median: 10,
        // 20, 30, 40 gives 30.
        const auto mid = block.DPs.begin() + (ptrdiff_t)(block.DPs.size() / 2);
        std::nth_element(block.DPs.begin(), mid, block.DPs.end());
        medianDP = *mid;
        minDP = *std::min_element(block.DPs.begin(), mid + 1);
    }
    int32_t gq = 0;
    if (block.minPL.size() >= 2) {
        // GQ is the gap between the two smallest PLs, capped at 99: {0, 45, 600} gives 45, {0,
        // 120, 1800} gives 99, and a tie for the lowest gives 0.
        int32_t low = INT_MAX, next = INT_MAX;
        for (int32_t pl : block.minPL) {
            if (pl < low) {
                // The former lowest becomes the runner-up; without this, {50, 0, 70} would give 70
                // instead of 50.
                next = low;
                low = pl;
            } else if (pl < next) {
                next = pl;
            }
        }
        gq = std::min(next - low, 99);
    }
    for (const std::string& name : samples) {
        if (name != sample) {
            line += "\t./.";
            continue;
        }
        // Fewer than two PL values (never built by the engines): a haploid "0" and GQ 0.
        line += "\t0";
        // With one alternate allele, ploidy is the PL count less one, so three values give "0/0"
        // and two give "0".
        for (size_t i = 2; i < block.minPL.size(); ++i)
            line += "/0";
        if (depths) {
            line += ':';
            appendInt(line, medianDP);
        }
        line += ':';
        appendInt(line, gq);
        if (depths) {
            line += ':';
            appendInt(line, minDP);
        }
        // The first value's ':' opens the PL field; an empty minPL writes nothing, matching the
        // key left out of FORMAT.
        for (size_t i = 0; i < block.minPL.size(); ++i) {
            line += i ? ',' : ':';
            appendInt(line, block.minPL[i]);
        }
    }
    line += '\n';
}
