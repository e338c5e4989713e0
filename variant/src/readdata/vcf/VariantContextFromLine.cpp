#include "readdata/vcf/VariantContextFromLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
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

// Makes values the pieces of [p, p + n) split at ",", reusing the strings
// it already has.
void assignValues(std::vector<std::string>& values, const char* p, size_t n)
{
    const char* end = p + n;
    size_t count = 0;
    for (;;) {
        const char* comma = (const char*)std::memchr(p, ',', (size_t)(end - p));
        const char* stop = comma ? comma : end;
        if (count < values.size())
            values[count].assign(p, (size_t)(stop - p));
        else
            values.emplace_back(p, (size_t)(stop - p));
        ++count;
        if (!comma)
            break;
        p = comma + 1;
    }
    values.resize(count);
}

// The addresses of the entries a line filled: a record's few fit on the
// stack, so that a parse allocates nothing for them.
class KeptEntries {
public:
    void add(const void* entry)
    {
        if (count_ < kInline)
            inline_[count_] = entry;
        else
            spill_.push_back(entry);
        ++count_;
    }
    void clear()
    {
        count_ = 0;
        spill_.clear();
        spilled_ = false;
    }
    // Sorts and drops repeats (a key given twice fills one entry); before
    // contains and size.
    void sort()
    {
        if (count_ > kInline) {
            spill_.insert(spill_.end(), inline_, inline_ + kInline);
            std::sort(spill_.begin(), spill_.end());
            spill_.erase(std::unique(spill_.begin(), spill_.end()), spill_.end());
            count_ = spill_.size();
            spilled_ = true;
        } else {
            std::sort(inline_, inline_ + count_);
            count_ = (size_t)(std::unique(inline_, inline_ + count_) - inline_);
        }
    }
    // How many distinct entries were filled.
    size_t size() const { return count_; }
    bool contains(const void* entry) const
    {
        if (spilled_)
            return std::binary_search(spill_.begin(), spill_.end(), entry);
        return std::binary_search(inline_, inline_ + count_, entry);
    }

private:
    static const size_t kInline = 64;
    const void* inline_[kInline];
    size_t count_ = 0;
    std::vector<const void*> spill_;
    bool spilled_ = false;
};

// Erases the entries of map whose values are not among kept (sorted).
template <class Map>
void eraseOthers(Map& map, const KeptEntries& kept)
{
    for (auto it = map.begin(); it != map.end();)
        it = kept.contains(&it->second) ? std::next(it) : map.erase(it);
}

} // namespace

void parseVariantContext(VariantGetter& handle, const VcfEvent& ev, const VCFHeader& header,
                         VariantContext& vc)
{
    // INFO and FORMAT keep their entries for reuse: the same keys come back
    // record after record, and refilling them in place spares most of the
    // allocations of a parse. Entries the line lacks are erased below.
    auto info = std::move(vc.INFO);
    auto format = std::move(vc.FORMAT);
    vc.clear();
    vc.INFO = std::move(info);
    vc.FORMAT = std::move(format);
    readSite(ev, vc);
    const char* id = columnOrEmpty(ev, 0);
    if (!isDot(id))
        vc.ID = id;
    splitAlts(ev, vc, true);
    const char* qual = columnOrEmpty(ev, 3);
    // As htslib reads QUAL: the number the column starts with, 0 for none.
    vc.QUAL = isDot(qual) ? NAN : std::strtod(qual, nullptr);
    const char* filter = columnOrEmpty(ev, 4);
    if (!isDot(filter) && ev.count > 4)
        forEachPiece(filter, ';', [&](const char* p, size_t n) { vc.FILTER.emplace(p, n); });
    std::string key;
    KeptEntries kept;
    VcfFieldIter it;
    for (int more = it.init(ev, -1); more > 0; more = it.next()) {
        key.assign(it.key, (size_t)it.keyLength);
        if (key == ".")
            continue;
        std::vector<std::string>& values = vc.INFO[key];
        if (!it.value)
            values.clear();
        else
            assignValues(values, it.value, (size_t)it.valueLength);
        kept.add(&values);
    }
    // kept holds entries of the map only: as many as the map has means all,
    // the usual case of a record with the keys of the last one.
    kept.sort();
    if (kept.size() != vc.INFO.size())
        eraseOthers(vc.INFO, kept);
    // A sample gets an entry only once it has a field; a sample name given
    // twice shares one entry, as with a fresh record.
    kept.clear();
    KeptEntries keptSamples;
    for (size_t s = 0; s < header.samples.size(); ++s) {
        std::map<std::string, std::vector<std::string>>* fields = nullptr;
        for (int more = it.init(ev, (int)s); more > 0; more = it.next()) {
            key.assign(it.key, (size_t)it.keyLength);
            const bool dot = it.valueLength == 1 && it.value[0] == '.';
            if (dot && key != "GT")
                continue;
            if (!fields) {
                fields = &vc.FORMAT[header.samples[s]];
                keptSamples.add(fields);
            }
            std::vector<std::string>& values = (*fields)[key];
            assignValues(values, it.value, (size_t)it.valueLength);
            kept.add(&values);
        }
    }
    kept.sort();
    keptSamples.sort();
    if (keptSamples.size() != vc.FORMAT.size())
        eraseOthers(vc.FORMAT, keptSamples);
    size_t fieldCount = 0;
    for (const auto& [sample, fields] : vc.FORMAT)
        fieldCount += fields.size();
    if (fieldCount != kept.size())
        for (auto& [sample, fields] : vc.FORMAT)
            eraseOthers(fields, kept);
    handle.vc = &vc;
    handle.index = nullptr;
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
