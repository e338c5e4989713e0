// The Genotyper's given-alleles mode: the window's records of the given VCF,
// normalised and sorted into SNP, indel and reference-only sites.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "algo/annotator/AnnotationContext.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/Genotyper_internal.h"

namespace {

// A symbolic allele "<...>" becomes its one-byte code.
Allele alleleOf(const char* text, size_t length)
{
    if (length >= 3 && text[0] == '<' && text[length - 1] == '>')
        return Allele{encodeSymbolicAllele(text, length), 1, 0};
    return Allele{(const uint8_t*)text, (int32_t)length, 0};
}

// Empty ALTs, symbolic ones, the spanning deletion "*" and ALTs with other
// letters than A, C, G, T and N (either case) are not genotyped.
bool usableAlt(const Allele& a)
{
    if (a.length == 0 || (a.length == 1 && a.bases[0] < 32) || (a.length == 1 && a.bases[0] == '*'))
        return false;
    for (int32_t i = 0; i < a.length; ++i)
        if (!strchr("ACGTNacgtn", a.bases[i]) || a.bases[i] == 0)
            return false;
    return true;
}

// Trims the bases shared by REF and every ALT, first at the end, then at the
// start (moving pos); every allele keeps at least one base.
void normalise(Allele& ref, std::vector<Allele>& alts, Locus& pos)
{
    auto shared = [&](bool atEnd) {
        int32_t t = 0;
        for (;; ++t) {
            if (t + 1 >= ref.length)
                return t;
            const uint8_t c = atEnd ? ref.bases[ref.length - 1 - t] : ref.bases[t];
            for (const Allele& a : alts)
                if (t + 1 >= a.length || (atEnd ? a.bases[a.length - 1 - t] : a.bases[t]) != c)
                    return t;
        }
    };
    const int32_t back = shared(true);
    ref.length -= back;
    for (Allele& a : alts)
        a.length -= back;
    const int32_t front = shared(false);
    ref.bases += front;
    ref.length -= front;
    for (Allele& a : alts) {
        a.bases += front;
        a.length -= front;
    }
    pos += (Locus)front;
}

void appendSite(std::vector<IndelAllele>& site, const Allele& ref, const std::vector<Allele>& alts)
{
    for (const Allele& a : alts)
        site.push_back(IndelAllele{ref.bases, ref.length, a.bases, a.length, 0});
}

bool holds(const std::map<uint32_t, std::vector<IndelAllele>>& sites, Locus pos)
{
    auto it = sites.find(pos);
    return it != sites.end() && !it->second.empty();
}

} // namespace

bool readGivenRecord(const VcfEvent& event, Locus& pos, Allele& ref, std::vector<Allele>& alts)
{
    pos = event.pos;
    alts.clear();
    // Records without a FILTER column are malformed; they are skipped like filtered ones.
    if (event.count < 5)
        return false;
    const std::string_view filter(event.column(4), event.columnLength(4));
    if (filter != "." && filter != "PASS")
        return false;
    ref = alleleOf(event.column(1), event.columnLength(1));
    const std::string_view altText(event.column(2), event.columnLength(2));
    if (altText != ".") {
        size_t from = 0;
        for (;;) {
            const size_t comma = altText.find(',', from);
            const size_t to = comma == std::string_view::npos ? altText.size() : comma;
            Allele a = alleleOf(altText.data() + from, to - from);
            if (usableAlt(a))
                alts.push_back(a);
            if (comma == std::string_view::npos)
                break;
            from = comma + 1;
        }
    }
    if (ref.length > 0 && !alts.empty())
        normalise(ref, alts, pos);
    return true;
}

bool Genotyper::Engine::loadGivenSites(Locus& begin, Locus& end)
{
    indelSites.clear();
    givenSnpSites.clear();
    givenOtherSites.clear();
    givenEvents_.clear();
    given->setWindow(begin, end);
    given->getEvents(begin, end, givenEvents_);
    Locus first = end, last = begin;
    std::vector<Allele> alts;
    Allele ref;
    for (const VcfEvent* event : givenEvents_) {
        Locus pos = event->pos;
        if (pos < begin || pos >= end || !readGivenRecord(*event, pos, ref, alts))
            continue;
        bool refOnly = ref.length == 0 || alts.empty();
        if (!refOnly) {
            const int32_t type = getVariantType(ref, alts);
            refOnly = type == 0;
            if (type == VARIANT_SNP) {
                if ((settings_->varType & 1) && !holds(givenSnpSites, pos))
                    appendSite(givenSnpSites[pos], ref, alts);
            } else if (type & VARIANT_INDEL) {
                if ((settings_->varType & 2) && !holds(indelSites, pos))
                    appendSite(indelSites[pos], ref, alts);
            }
        }
        if (refOnly && !holds(givenOtherSites, pos) && !holds(givenSnpSites, pos) && !holds(indelSites, pos))
            givenOtherSites[pos].push_back(IndelAllele{ref.bases, ref.length, nullptr, 0, 0});
        first = std::min(first, pos);
        last = std::max(last, pos + 1);
    }
    begin = first;
    end = last;
    return !givenSnpSites.empty() || !indelSites.empty() || !givenOtherSites.empty();
}
