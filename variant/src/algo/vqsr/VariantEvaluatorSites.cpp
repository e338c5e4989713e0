// The per-record view of the evaluation stage: a record's type, first
// alleles and genotype classes, and how two records compare.
#include "algo/vqsr/VariantEvaluator_internal.h"

#include <algorithm>
#include <cstring>

#include "base/ParseUtils.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

namespace vareval {

namespace {

// The length test comes first, so p[0] and p[n - 1] are valid; a bare "<>" does not count as
// symbolic.
bool isSymbolic(const char* p, int32_t n) { return n > 2 && p[0] == '<' && p[n - 1] == '>'; }

// Symbolic alleles compare by their one-byte code.
void encodeAllele(const char*& p, int32_t& n)
{
    if (isSymbolic(p, n)) {
        // From here p points at the code and not into the record, so anything that needs the
        // original spelling must keep its own copy of the pointer and length.
        p = (const char*)encodeSymbolicAllele(p, (size_t)n);
        n = 1;
    }
}

bool sameText(const char* a, int32_t an, const char* b, int32_t bn)
{
    return an == bn && std::memcmp(a, b, (size_t)an) == 0;
}

GenotypeClass genotypeClass(const char* p, const char* end)
{
    // Only the first three characters matter, so "./.:0,0" is a no call too.
    if (end - p >= 3 && p[0] == '.' && (p[1] == '/' || p[1] == '|') && p[2] == '.')
        return kNoCall;
    // As "%d%c%d" reads it, within the column; numbers beyond int32 are -1.
    int32_t a = 0, b = 0;
    // The read moves p past the number. A lone "1" ends here and becomes kOther, as there is no
    // separator left to read.
    if (!readBoundedInt(p, end, a) || p >= end)
        return kOther;
    const char separator = *p++;
    if (!readBoundedInt(p, end, b) || (separator != '/' && separator != '|'))
        return kOther;
    // Any two different numbers are het, including "1/2"; text after the second number is ignored,
    // so "0/1:35" is het.
    if (a != b)
        return kHet;
    return a == 0 ? kHomRef : kHomVar;
}

} // namespace

const char* column(const VcfEvent& e, int i, int32_t& length)
{
    // A missing column yields an empty string, not null, so callers can scan the result without a
    // check.
    if ((int)e.count <= i) {
        length = 0;
        return "";
    }
    length = (int32_t)e.columnLength(i);
    return e.column(i);
}

void parseGenotypes(const VcfEvent* e, Genotypes& g)
{
    // The object comes from a pool and still holds the previous record's classes.
    g.classes.clear();
    std::fill(std::begin(g.byClass), std::end(g.byClass), 0);
    g.firstSampleEmpty = true;
    int32_t length = 0;
    const char* p = e ? column(*e, 7, length) : "";
    if (!e || (int)e->count < 8) {
        g.classes.push_back(kOther);
        return;
    }
    g.firstSampleEmpty = *p == 0;
    for (;;) {
        // The scan ignores the column length and runs across tabs to the terminating zero, so one
        // pass covers all samples.
        const char* end = p + std::strcspn(p, "\t");
        const GenotypeClass c = genotypeClass(p, end);
        g.classes.push_back(c);
        // kOther is -1 and would index before the array. "0/1", "./." and "1" give classes 3, 0,
        // -1, but byClass counts only the first two.
        if (c >= 0)
            ++g.byClass[c];
        if (*end == 0)
            break;
        p = end + 1;
    }
}

Site::Site(const VcfEvent* e, int32_t t, const Genotypes* g) : event(e), track(t), genotypes(g)
{
    // A site without a record keeps its track and otherwise the defaults, so type and nAlt are 0.
    if (!e)
        return;
    int32_t refN = 0, altN = 0;
    const char* refText = column(*e, 1, refN);
    const char* alts = column(*e, 2, altN);
    ref = refText;
    refLength = refN;
    const char* end = alts + altN;
    bool first = true;
    // The <= lets an empty piece after a trailing comma through as an allele, while altN > 0 keeps
    // an empty column from giving one. REF "A" with ALT "G,AT" ends with nAlt 2, type kSnp |
    // kIndel and alt "G".
    for (const char* p = alts; altN > 0 && p <= end; first = false) {
        const char* q = (const char*)std::memchr(p, ',', (size_t)(end - p));
        if (!q)
            q = end;
        const int32_t n = (int32_t)(q - p);
        p = q + 1;
        const char* allele = q - n;
        // A "." is no alternate allele: it leaves nAlt and type alone and only supplies alt when
        // it comes first.
        if (n == 1 && allele[0] == '.') {
            if (first)
                alt = allele, altLength = 1;
            continue;
        }
        ++nAlt;
        if (first) {
            alt = allele;
            altLength = n;
            // Only the stored ref is encoded; refText and refN keep the raw text that the type
            // tests below compare with.
            encodeAllele(ref, refLength);
            encodeAllele(alt, altLength);
        }
        const bool symbolic = isSymbolic(allele, n);
        if (n == refN) {
            if (std::memcmp(allele, refText, (size_t)n) != 0)
                type |= symbolic ? kSymbolic : n == 1 ? kSnp : kMnp;
        } else {
            type |= symbolic ? kSymbolic : kIndel;
        }
    }
}

// Reads s.event without a check, so the site must have a record. All ALT pieces are split again
// here because Site keeps only the first.
void alleleList(const Site& s, std::vector<AlleleText>& out)
{
    out.clear();
    out.push_back({s.ref, s.refLength});
    int32_t n = 0;
    const char* alts = column(*s.event, 2, n);
    const char* end = alts + n;
    for (const char* p = alts; n > 0 && p <= end;) {
        const char* q = (const char*)std::memchr(p, ',', (size_t)(end - p));
        if (!q)
            q = end;
        const char* a = p;
        int32_t length = (int32_t)(q - p);
        encodeAllele(a, length);
        out.push_back({a, length});
        p = q + 1;
    }
}

bool listHas(const std::vector<AlleleText>& list, const AlleleText& a)
{
    for (const AlleleText& b : list)
        if (sameText(a.text, a.length, b.text, b.length))
            return true;
    return false;
}

int matchScore(const Site& eval, const Site& comp)
{
    // A record without a type can pair with anything, but never exactly.
    if (eval.type == 0 || comp.type == 0)
        return 1;
    // The whole masks must agree: a SNP record and one holding a SNP and an indel never pair, even
    // if they share an allele.
    if (eval.type != comp.type)
        return 0;
    if (sameText(eval.alt, eval.altLength, comp.alt, comp.altLength) &&
        sameText(eval.ref, eval.refLength, comp.ref, comp.refLength))
        return 2;
    return 1;
}

bool sameAlleles(const Site& eval, const Site& comp)
{
    // With one ALT on each side the stored alleles suffice and no lists are built. Order does not
    // matter: eval A/G agrees with comp G/A.
    if (eval.nAlt == 1 && comp.nAlt == 1) {
        auto either = [&](const char* t, int32_t n) {
            return sameText(t, n, comp.ref, comp.refLength) || sameText(t, n, comp.alt, comp.altLength);
        };
        return either(eval.ref, eval.refLength) && either(eval.alt, eval.altLength);
    }
    std::vector<AlleleText> e, c;
    alleleList(eval, e);
    alleleList(comp, c);
    // The test goes one way: eval A/G passes against comp A/G,T, but not the reverse.
    for (const AlleleText& a : e)
        if (!listHas(c, a))
            return false;
    return true;
}

bool isFiltered(const VcfEvent& e)
{
    int32_t n = 0;
    const char* f = column(e, 4, n);
    // An empty or missing filter column, "." and "PASS" all count as unfiltered.
    return !(n == 0 || (n == 1 && f[0] == '.') || (n == 4 && std::memcmp(f, "PASS", 4) == 0));
}

bool isTransition(char ref, char alt)
{
    return (ref == 'A' && alt == 'G') || (ref == 'G' && alt == 'A') || (ref == 'C' && alt == 'T') ||
           (ref == 'T' && alt == 'C');
}

} // namespace vareval
