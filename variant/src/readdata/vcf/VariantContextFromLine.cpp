#include "readdata/vcf/VariantContextFromLine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

namespace {

using VcfLine::columnOrEmpty;
using VcfLine::forEachPiece;

bool isDot(const char* s)
{
    return std::strcmp(s, ".") == 0;
}

Allele alleleAt(const char* p, size_t n)
{
    return Allele{(const uint8_t*)p, (int32_t)n, 0};
}

// A text of at least three characters in angle brackets becomes its
// one-byte code (the empty code when the table lacks it).
Allele symbolicOrText(const char* p, size_t n)
{
    if (n >= 3 && p[0] == '<' && p[n - 1] == '>')
        return Allele{encodeSymbolicAllele(p, n), 1, 0};
    return alleleAt(p, n);
}

// The common start of both readers: CHROM, the span and REF.
void readSite(const VcfEvent& ev, VariantContext& vc)
{
    vc.CHROM = ev.text;
    vc.POS = (int32_t)ev.pos;
    vc.end = (int32_t)ev.end;
    const char* ref = columnOrEmpty(ev, 1);
    size_t n = ev.count > 2 ? ev.offsets[2] - ev.offsets[1] - 1 : 0;
    if (n == 0)
        n = std::strlen(ref);
    vc.REF = symbolicOrText(ref, n);
}

void splitAlts(const VcfEvent& ev, VariantContext& vc, bool encode)
{
    const char* alt = columnOrEmpty(ev, 2);
    if (isDot(alt) || ev.count <= 2)
        return;
    forEachPiece(alt, ',', [&](const char* p, size_t n) {
        vc.ALT.push_back(encode ? symbolicOrText(p, n) : alleleAt(p, n));
    });
}

std::vector<std::string> splitValues(const char* p, size_t n)
{
    std::vector<std::string> out;
    const char* end = p + n;
    for (;;) {
        const char* comma = (const char*)std::memchr(p, ',', (size_t)(end - p));
        if (!comma) {
            out.emplace_back(p, (size_t)(end - p));
            return out;
        }
        out.emplace_back(p, (size_t)(comma - p));
        p = comma + 1;
    }
}

} // namespace

void parseVariantContext(VariantGetter& handle, const VcfEvent& ev, const VCFHeader& header,
                         VariantContext& vc)
{
    vc.clear();
    readSite(ev, vc);
    const char* id = columnOrEmpty(ev, 0);
    if (!isDot(id))
        vc.ID = id;
    splitAlts(ev, vc, true);
    const char* qual = columnOrEmpty(ev, 3);
    vc.QUAL = isDot(qual) ? NAN : std::strtod(qual, nullptr);
    const char* filter = columnOrEmpty(ev, 4);
    if (!isDot(filter) && ev.count > 4)
        forEachPiece(filter, ';', [&](const char* p, size_t n) { vc.FILTER.emplace(p, n); });
    VcfFieldIter it;
    for (int more = it.init(ev, -1); more > 0; more = it.next()) {
        std::string key(it.key, (size_t)it.keyLength);
        if (key == ".")
            continue;
        if (!it.value)
            vc.setInfoFlag(key, true);
        else
            vc.INFO[key] = splitValues(it.value, (size_t)it.valueLength);
    }
    for (size_t s = 0; s < header.samples.size(); ++s) {
        for (int more = it.init(ev, (int)s); more > 0; more = it.next()) {
            std::string key(it.key, (size_t)it.keyLength);
            const bool dot = it.valueLength == 1 && it.value[0] == '.';
            if (dot && key != "GT")
                continue;
            vc.FORMAT[header.samples[s]][key] = splitValues(it.value, (size_t)it.valueLength);
        }
    }
    handle.vc = &vc;
}

void readModelRecord(const VcfEvent& ev, VariantContext& vc, const VCFHeader& header)
{
    readSite(ev, vc);
    vc.ID = columnOrEmpty(ev, 0);
    splitAlts(ev, vc, false);
    vc.QUAL = std::strtod(columnOrEmpty(ev, 3), nullptr);
    const char* filter = columnOrEmpty(ev, 4);
    if (ev.count > 4 && !isDot(filter) && std::strcmp(filter, "PASS") != 0)
        forEachPiece(filter, ';', [&](const char* p, size_t n) { vc.FILTER.emplace(p, n); });
    if (ev.count > 5) {
        forEachPiece(ev.column(5), ';', [&](const char* p, size_t n) {
            const char* eq = (const char*)std::memchr(p, '=', n);
            if (eq && eq + 1 < p + n) {
                vc.INFO[std::string(p, (size_t)(eq - p))] = {std::string(eq + 1, (size_t)(p + n - eq - 1))};
            } else if (n > 0) {
                // A flag never hides a value given to the same key.
                vc.INFO.emplace(std::string(p, n), std::vector<std::string>());
            }
        });
    }
    if (ev.count < 8)
        return;
    std::vector<std::string> keys;
    forEachPiece(ev.column(6), ':', [&](const char* p, size_t n) { keys.emplace_back(p, n); });
    VcfLine::forEachSampleField(ev, keys.size(), header.samples.size(),
                               [&](size_t sample, size_t j, const char* p, size_t n) {
                                   vc.FORMAT[header.samples[sample]][keys[j]] = {std::string(p, n)};
                               });
}
