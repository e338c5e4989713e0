// The cross-sample merge of one position: input records onto one REF and one
// ALT list, the ALT limit, and per sample the likelihoods, depth, GQ, allele
// counts, AD, SAC and passed-through FORMAT values over the merged alleles.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/Cigar.h"
#include "algo/vcall/GVCFtyper.h"
#include "algo/vcall/GVCFtyper_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"

namespace {

// Largest genotype count worth computing; also the PL-length cap.
constexpr uint64_t kGenotypeCap = 1000000;

// A view into a record's own text: nothing is copied, p is not NUL-terminated at n, and it is
// valid only while that record's text lives.
struct Text {
    const char* p;
    int32_t n;
    bool is(const char* s) const { return (size_t)n == strlen(s) && memcmp(p, s, (size_t)n) == 0; }
    // An empty value or a lone "." counts as missing. "./." does not, so a no-call GT of that form
    // still supplies a ploidy.
    bool missing() const { return n == 0 || (n == 1 && p[0] == '.'); }
};

// The keys of a record's FORMAT column.
void formatKeys(const VcfEvent& e, std::vector<Text>& keys)
{
    keys.clear();
    // Column numbers here start two columns into the VCF line: column(1) is REF, column(2) ALT,
    // column(6) FORMAT and column(7) the first sample. Fewer than 8 therefore means no sample
    // column, and the empty key list makes indexOf answer -1 for any key.
    if (e.count < 8)
        return;
    const char* p = e.column(6);
    const char* end = p + e.columnLength(6);
    // The test is <= so that a trailing ':' still yields a last, empty key. When no ':' is left, q
    // is end and p becomes end + 1, which ends the loop.
    while (p <= end) {
        const char* q = (const char*)memchr(p, ':', (size_t)(end - p));
        if (!q)
            q = end;
        keys.push_back({p, (int32_t)(q - p)});
        p = q + 1;
    }
}

// The values of one sample column; false when they outnumber the keys.
bool sampleValues(const char* col, const char* colEnd, size_t keyCount, std::vector<Text>& values)
{
    values.clear();
    const char* p = col;
    while (p <= colEnd) {
        const char* q = (const char*)memchr(p, ':', (size_t)(colEnd - p));
        if (!q)
            q = colEnd;
        values.push_back({p, (int32_t)(q - p)});
        p = q + 1;
    }
    // Fewer values than keys is accepted, because VCF lets trailing FORMAT fields be dropped.
    // Callers must therefore compare a key's index with values.size() before using it.
    return values.size() <= keyCount;
}

int32_t indexOf(const std::vector<Text>& keys, const char* key)
{
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].is(key))
            return (int32_t)i;
    return -1;
}

// A lone "." returns true with an empty list, so callers still have to check the size they get.
bool parseDoubleList(const char* text, size_t length, std::vector<double>& out)
{
    out.clear();
    if (length == 1 && text[0] == '.')
        return true;
    // Each piece as strtod takes a whole text: blanks before it, "nan" and "inf".
    const std::string_view list(text, length);
    for (size_t from = 0;;) {
        const size_t comma = std::min(list.find(',', from), list.size());
        double v = 0;
        // Malformed text alone makes the list fail. A number outside the double range is not
        // refused here.
        if (readWholeReal(list.substr(from, comma - from), -HUGE_VAL, HUGE_VAL, v, NumberRule::kLibrary) ==
            NumberText::kMalformed)
            return false;
        out.push_back(v);
        if (comma == list.size())
            return true;
        from = comma + 1;
    }
}

// Positions are held 0-based, hence pos + 1 in the message.
[[noreturn]] void inconsistent(const char* what, const char* contig, uint32_t pos, const std::string& sample)
{
    throw RuntimeError(formatText("Inconsistent %s length at %s:%u for sample %s\n", what, contig, pos + 1,
                                  sample.c_str()));
}

int64_t roundHalfAway(double v) { return (int64_t)std::llround(v); }

} // namespace

int32_t leadingInt(const char* value, size_t length)
{
    // Text that readBoundedInt refuses gives 0, so the result does not tell a bad value from a
    // real zero.
    int32_t v = 0;
    return readBoundedInt(value, value + length, v) ? v : 0;
}

uint64_t genotypeCountCapped(int32_t alleles, int32_t ploidy)
{
    // C(alleles + ploidy - 1, ploidy), saturating above the cap.
    uint64_t r = 1;
    for (int32_t i = 1; i <= ploidy; ++i) {
        // After step i, r is C(alleles - 1 + i, i), so the division is exact. For 3 alleles and
        // ploidy 2, r goes 1, 3, 3 * 4 / 2 = 6. The early return keeps r small enough for the next
        // product to fit in 64 bits.
        r = r * (uint64_t)(alleles - 1 + i) / (uint64_t)i;
        if (r > kGenotypeCap * 16)
            return kGenotypeCap * 16;
    }
    return r;
}

bool parseIntList(const char* text, size_t length, std::vector<int32_t>& out)
{
    out.clear();
    // A lone "." is a valid list of no entries. Empty text is not: the first pass finds j == i and
    // returns false, as it does for "1,,2" or a trailing comma.
    if (length == 1 && text[0] == '.')
        return true;
    size_t i = 0;
    while (i <= length) {
        size_t j = i;
        while (j < length && text[j] != ',')
            ++j;
        if (j == i)
            return false;
        // Digits with an optional minus, as the PL and AD a caller writes.
        int64_t v = 0;
        // The explicit '+' test is needed for "+5" to be refused whatever readWholeInteger makes
        // of the sign.
        if (text[i] == '+' || readWholeInteger(std::string_view(text + i, j - i), -INT32_MAX, INT32_MAX, v) !=
                                  NumberText::kInRange)
            return false;
        out.push_back((int32_t)v);
        i = j + 1;
    }
    return true;
}

void parseGenotype(const char* text, size_t length, std::vector<int32_t>& out)
{
    // Gives one entry per allele slot, so out.size() is the ploidy and at least 1. Characters that
    // are not digits are skipped, which turns "." into 0: "./1" becomes {0, 1}. Callers that must
    // tell a no-call from REF have to look at the text itself.
    out.clear();
    size_t i = 0;
    while (i <= length) {
        size_t j = i;
        while (j < length && text[j] != '/' && text[j] != '|')
            ++j;
        long v = 0;
        // The loop stops once v passes the int32 maximum and the value is then clamped to it, so
        // an oversized allele number stays large and fails the range check in
        // SampleColumnMerge::genotype instead of wrapping to a small one.
        for (size_t k = i; k < j && v <= 2147483647L; ++k)
            v = text[k] >= '0' && text[k] <= '9' ? v * 10 + (text[k] - '0') : v;
        out.push_back((int32_t)std::min(v, 2147483647L));
        i = j + 1;
    }
}

const VCFCache::Event* chooseRecord(const std::vector<const VCFCache::Event*>& records, uint32_t pos,
                                    size_t& cursor)
{
    return chooseAmong(records.data(), records.size(), pos, cursor);
}

const char* gvcfRecordProblem(const VCFCache::Event& record, uint32_t contigLength)
{
    // Returns a static phrase for the caller's message, or null when the record passes. The column
    // count comes first; an end equal to contigLength is still inside the contig.
    if (record.count < 8)
        return "a record with fewer than 10 columns (a gVCF record has FORMAT and sample columns)";
    if (record.end < record.pos)
        return "a record whose END is before its POS";
    if (record.end > contigLength)
        return "a record whose END is past the end of its contig";
    return nullptr;
}

// Checked on every record read, since a reference block is merged only
// where another input has a site.
int32_t gvcfPLLengthProblem(const VCFCache::Event& record, const std::vector<int32_t>& sampleMap)
{
    // The result is the merged sample index of the first column whose PL does not fit, or -1. A
    // record without sample columns, GT or PL has nothing to check.
    if (record.count < 8)
        return -1;
    // Scratch kept per thread: every record of every window passes here.
    thread_local std::vector<Text> keys, values;
    thread_local std::vector<int32_t> gt, pl;
    formatKeys(record, keys);
    const int32_t gtKey = indexOf(keys, "GT"), plKey = indexOf(keys, "PL");
    if (gtKey < 0 || plKey < 0)
        return -1;
    const char* alt = record.column(2);
    const size_t altLength = record.columnLength(2);
    // Counts REF plus the ALT entries: "C,<NON_REF>" gives 3 alleles, so a diploid sample needs 6
    // PL values.
    int32_t alleles = 1;
    if (!(altLength == 1 && alt[0] == '.'))
        alleles += 1 + (int32_t)std::count(alt, alt + altLength, ',');
    const char* col = record.column(7);
    // Walks the sample columns by tabs, the last one ending at the NUL. The column pointer must
    // advance even for columns with a negative map entry, or later columns would be paired with
    // the wrong sample.
    for (size_t c = 0; col && c < sampleMap.size(); ++c) {
        const char* tab = strchr(col, '\t');
        const char* colEnd = tab ? tab : col + strlen(col);
        const char* next = tab ? tab + 1 : nullptr;
        // A column with more values than keys is passed over here; SampleColumnMerge::merge throws
        // for it when the record is merged.
        if (sampleMap[c] >= 0 && sampleValues(col, colEnd, keys.size(), values) &&
            !(values.size() == 1 && values[0].is(".")) && (size_t)gtKey < values.size() &&
            values[(size_t)gtKey].n > 0 && (size_t)plKey < values.size() && !values[(size_t)plKey].missing()) {
            parseGenotype(values[(size_t)gtKey].p, (size_t)values[(size_t)gtKey].n, gt);
            // The ploidy comes from the GT of the same column, so samples in one record may
            // differ. "./." still demands the diploid PL length.
            if (!parseIntList(values[(size_t)plKey].p, (size_t)values[(size_t)plKey].n, pl) ||
                pl.size() != genotypeCountCapped(alleles, (int32_t)gt.size()))
                return sampleMap[c];
        }
        col = next;
    }
    return -1;
}

void GVCFtyper::checkInputRecords(size_t input, const std::vector<const VCFCache::Event*>& records,
                                  uint32_t contigLength) const
{
    for (const VCFCache::Event* e : records) {
        // The structural test runs before the PL test and both throw at the first failing record.
        // File names pass through redactSecrets before they enter a message.
        if (const char* why = gvcfRecordProblem(*e, contigLength))
            throw RuntimeError(formatError("%s: %s at %s:%u in file %s\n", name_.c_str(), why, e->text, e->pos + 1,
                                           redactSecrets(inputs[input]).c_str()));
        const int32_t sample = gvcfPLLengthProblem(*e, sampleMaps[input]);
        if (sample >= 0)
            throw RuntimeError(formatError("%s: Inconsistent PL length at %s:%u for sample %s in file %s\n",
                                           name_.c_str(), e->text, e->pos + 1, samples[(size_t)sample].c_str(),
                                           redactSecrets(inputs[input]).c_str()));
    }
}

void loadInputRecord(InputSlot& slot, const VCFCache::Event* record, uint32_t pos)
{
    // Set before the early return below, because the same record can start at one position and
    // merely span the next.
    slot.starts = record && record->pos == pos;
    // The same record pointer means the parsed alleles still hold, so a long block is split once.
    // The numbers belong to one position and must go back to 0, since numberAlleles passes over
    // starting alleles that already have one.
    if (slot.record == record) {
        for (InputAllele& a : slot.alts)
            a.number = 0;
        return;
    }
    slot.record = record;
    // With a null record the alleles are emptied but ref and refLength keep their old values, so
    // readers must test slot.record first.
    slot.alts.clear();
    if (!record)
        return;
    slot.ref = record->column(1);
    slot.refLength = (int32_t)record->columnLength(1);
    const char* alt = record->column(2);
    const size_t n = record->columnLength(2);
    // ALT "." leaves the list empty: the input then has REF as its single allele.
    if (n == 1 && alt[0] == '.')
        return;
    for (size_t i = 0; i <= n;) {
        size_t j = i;
        while (j < n && alt[j] != ',')
            ++j;
        InputAllele a;
        const size_t len = j - i;
        // Both spellings of the spanning deletion are replaced by the shared constant's bases,
        // giving the later isSpanningDeletion tests one form to recognise.
        if (len == 1 && (alt[i] == '*' || (uint8_t)alt[i] == kSpanDelCode)) {
            a.bases = kSpanningDeletion.bases;
            a.length = 1;
        } else if (len > 2 && alt[i] == '<' && alt[j - 1] == '>') {
            // A symbolic allele becomes an encoded one of length 1, so comparing two of them
            // compares their codes and not their text.
            a.bases = encodeSymbolicAllele(alt + i, len);
            a.length = 1;
        } else {
            // Ordinary bases point into the record's text; the slot must not be used after the
            // record is gone.
            a.bases = (const uint8_t*)alt + i;
            a.length = (int32_t)len;
        }
        slot.alts.push_back(a);
        i = j + 1;
    }
}

// q0 and q1 bound a half-open range of read bases. Cutting 5M2D5M to [3, 8) takes 2M from the
// first run, keeps the 2D that lies inside, and takes 3M from the last: 2M2D3M.
std::string cutCigarToQueryRange(const std::string& text, int32_t q0, int32_t q1)
{
    Cigar in = Cigar::parse(text), out;
    int64_t q = 0;
    for (uint32_t e : in) {
        if (q >= q1)
            break;
        const CigarOperator op = Cigar::getOp(e);
        const int64_t len = Cigar::getLen(e);
        if (!Cigar::consumesRead(op)) {
            // An operator that consumes no read bases is kept only strictly inside the range. One
            // sitting exactly at q0 fails this test and one at q1 is cut off by the break above.
            if (q > q0)
                out.append((uint32_t)len, op);
            continue;
        }
        const int64_t from = std::max<int64_t>(q, q0), to = std::min<int64_t>(q + len, q1);
        if (to > from)
            out.append((uint32_t)(to - from), op);
        q += len;
    }
    return out.toString();
}

void remapLikelihoods(const std::vector<int32_t>& remap, const std::vector<int32_t>& pl, int32_t ploidy,
                      int32_t inputAlleles, std::vector<double>& out)
{
    // remap[m] is the input allele that stands for merged allele m, with REF at 0. The caller must
    // have checked that pl has one entry per genotype of the input's alleles, as the indexes below
    // are not tested.
    out.clear();
    const size_t M = remap.size();
    if (ploidy == 2) {
        for (size_t b = 0; b < M; ++b)
            for (size_t a = 0; a <= b; ++a) {
                // The remap can reverse the allele order, and the index formula needs the smaller
                // allele as lo. With remap {0, 2, 1}, merged genotype 1/2 becomes lo 1, hi 2 and
                // reads pl[2 * 3 / 2 + 1] = pl[4].
                int32_t lo = std::min(remap[a], remap[b]), hi = std::max(remap[a], remap[b]);
                // A PL is -10 times a log10 likelihood, so PL 30 becomes -3.
                out.push_back(-0.1 * pl[(size_t)(hi * (hi + 1) / 2 + lo)]);
            }
        return;
    }
    GenotypeIndex merged(M), input((size_t)inputAlleles);
    merged.reset(ploidy);
    for (; merged.index >= 0; ++merged) {
        // The counts are summed below, so they must be cleared for each merged genotype. They are
        // summed because several merged alleles can share one input allele: counts {1, 1, 1} under
        // remap {0, 2, 2} become {1, 0, 2}.
        for (size_t k = 0; k < (size_t)inputAlleles; ++k)
            input.counts[k] = 0;
        for (size_t k = 0; k < M; ++k)
            input.counts[(size_t)remap[k]] += merged.counts[k];
        input.recalc();
        out.push_back(-0.1 * pl[(size_t)input.index]);
    }
}

void SampleData::reset()
{
    // -1 marks depth and GQ as not set. The clearing matters between positions: pass is appended
    // to, and empty counts are what tells probabilitiesFromML that GT gave no call.
    depth = -1;
    gq = -1;
    counts.clear();
    ad.clear();
    sac.clear();
    pass.clear();
}

// ---- REF and ALT numbering ----

namespace {

bool isBreakend(const InputAllele& a)
{
    // A breakend here has its dot at either end, as in "G." or ".G". The length test keeps out
    // one-character alleles, and with them the encoded symbolic ones.
    return a.length >= 2 && (a.bases[0] == '.' || a.bases[a.length - 1] == '.');
}

// The entry of INFO BNDHAP at index, or empty.
std::string bndHapOf(const VcfEvent& e, size_t index)
{
    VcfFieldIter it;
    for (int r = it.init(e, -1); r >= 0; r = it.next()) {
        if (it.keyLength != 6 || memcmp(it.key, "BNDHAP", 6) != 0 || !it.value)
            continue;
        size_t k = 0;
        const char* p = it.value;
        const char* end = it.value + it.valueLength;
        // Skips index commas, so BNDHAP needs an entry for each ALT in order, breakends or not. A
        // list that is too short gives an empty string.
        while (k < index && p < end) {
            const char* c = (const char*)memchr(p, ',', (size_t)(end - p));
            if (!c)
                return {};
            p = c + 1;
            ++k;
        }
        const char* c = (const char*)memchr(p, ',', (size_t)(end - p));
        return std::string(p, c ? c : end);
    }
    return {};
}

} // namespace

void GVCFtyper::Engine::mergeBndHap(std::vector<InputSlot>& slots)
{
    // Holds pointers into the slots' alts, which must not grow or shrink until the loop below is
    // done.
    struct Found {
        InputAllele* allele;
        const VcfEvent* record;
        size_t index;
    };
    std::vector<Found> found;
    for (InputSlot& s : slots) {
        if (!s.record || !s.starts)
            continue;
        for (size_t j = 0; j < s.alts.size(); ++j)
            if (isBreakend(s.alts[j]))
                found.push_back({&s.alts[j], s.record, j});
    }
    if (found.empty())
        return;
    // Longest first; equal lengths in the reverse of collection order.
    std::reverse(found.begin(), found.end());
    // The length order also keeps the comparisons below in bounds: a merged breakend is at least
    // as long as the allele compared with it, so memcmp stays within its bases.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.allele->length > b.allele->length; });
    const int32_t minMatch = param->min_bnd_hap_match;
    for (Found& f : found) {
        InputAllele& a = *f.allele;
        std::string hap = bndHapOf(*f.record, f.index);
        const size_t bar = hap.find('|');
        // An entry is usable when it has a '|' and the CIGAR after it, if there is one, parses.
        // Otherwise the allele gets -2, which leaves it out of the merged list.
        if (hap.empty() || bar == std::string::npos ||
            (bar + 1 < hap.size() && Cigar::parse(std::string_view(hap).substr(bar + 1)).empty())) {
            a.number = -2;
            if (!silent_)
                ++typer_.allelesLeftOut;
            continue;
        }
        const bool trailing = a.bases[a.length - 1] == '.';
        bool merged = false;
        for (size_t m = 0; m < mergedAlts.size() && !merged; ++m) {
            const Allele& l = mergedAlts[m];
            const bool lTrailing = l.bases[l.length - 1] == '.';
            // Breakends merge only when the dot is on the same side. For a trailing dot, a merged
            // allele that also begins with a dot is ruled out.
            if (lTrailing != trailing || (trailing ? l.bases[0] == '.' : false))
                continue;
            std::string& lhap = bndHaps[m];
            const size_t lbar = lhap.find('|');
            int32_t agree = 0;
            if (trailing) {
                // The bases before the dot must be a prefix of the merged allele, so "AC." fits
                // "ACG.". The haplotypes are then compared backwards from their bars, which counts
                // the shared suffix.
                if (memcmp(a.bases, l.bases, (size_t)a.length - 1) != 0)
                    continue;
                while ((size_t)agree < bar && (size_t)agree < lbar && hap[bar - 1 - agree] == lhap[lbar - 1 - agree])
                    ++agree;
            } else {
                // The mirror case: the bases after the dot must be a suffix of the merged allele,
                // so ".GT" fits ".CGT", and the haplotypes are compared from their starts.
                if (memcmp(a.bases + 1, l.bases + l.length - (a.length - 1), (size_t)a.length - 1) != 0)
                    continue;
                while ((size_t)agree < bar && (size_t)agree < lbar && hap[agree] == lhap[agree])
                    ++agree;
            }
            if (agree < minMatch)
                continue;
            merged = true;
            a.number = (int32_t)m + 1;
            // When the agreement is shorter than the stored haplotype, that haplotype is cut to
            // the shared part, and later alleles are matched against the cut one. The merged
            // allele keeps its own, longer bases.
            if ((size_t)agree < lbar) {
                const std::string cigar = lhap.substr(lbar + 1);
                int32_t q0, q1;
                std::string shared;
                if (trailing) {
                    // The CIGAR range takes in the shared haplotype plus l.length - 2 allele
                    // bases, leaving out the dot and one more base. With lbar 100, agree 80 and an
                    // allele of length 5, it is [20, 103).
                    q0 = (int32_t)lbar - agree;
                    q1 = l.length - 2 + (int32_t)lbar;
                    shared = lhap.substr((size_t)q0, (size_t)agree);
                } else {
                    q0 = 0;
                    // Here the range starts at 0: agree 80 and an allele of length 5 give [0, 83).
                    q1 = agree + l.length - 2;
                    shared = lhap.substr(0, (size_t)agree);
                }
                lhap = shared + "|" + cutCigarToQueryRange(cigar, q0, q1);
            }
        }
        if (merged)
            continue;
        // bndHaps runs parallel to mergedAlts, so an entry is added to both. Allele numbers are
        // 1-based because 0 is REF.
        mergedAlts.push_back(Allele{a.bases, a.length, 0});
        bndHaps.push_back(hap);
        a.number = (int32_t)mergedAlts.size();
    }
}

// Gives each input ALT its number: 1 or more is a place in mergedAlts, -1 the spanning deletion,
// -2 left out, and 0 stays on NON_REF. Returns false when there is nothing to write at this
// position. It must run before limitAlts and mergeSample, which both read these numbers.
bool GVCFtyper::Engine::numberAlleles(std::vector<InputSlot>& slots, uint32_t pos, uint32_t winBegin,
                                      const std::vector<char>& bases, bool& referenceOnly)
{
    mergedAlts.clear();
    bndHaps.clear();
    extended_.clear();
    referenceOnly = false;
    sameLength = false;
    // Breakends are numbered first and take the front of mergedAlts; the search for ordinary
    // alleles below starts behind them.
    mergeBndHap(slots);
    int32_t R = 0;
    // The longest REF among the records starting here becomes the site REF, the last of equal
    // length winning. Records that started earlier have no say, since their REF begins at another
    // position.
    for (const InputSlot& s : slots)
        if (s.record && s.starts && s.refLength >= R) {
            R = s.refLength;
            siteRef = Allele{(const uint8_t*)s.ref, s.refLength, 0};
        }
    if (R == 0) {
        // With no record starting here, REF is one base from the window, and a position outside
        // the window cannot be written. siteRef points into bases, which must outlive its use.
        if (pos < winBegin || pos - winBegin >= bases.size())
            return false;
        siteRef = Allele{(const uint8_t*)&bases[pos - winBegin], 1, 0};
        R = 1;
    }
    bool spanning = false;
    const size_t firstOrdinary = mergedAlts.size();
    for (InputSlot& s : slots) {
        if (!s.record)
            continue;
        for (InputAllele& a : s.alts) {
            if (isNonRefAllele(a.bases, a.length))
                continue;
            if (!s.starts) {
                // Of a record that started earlier, only deletions still matter here. With REF
                // ACGT, the ALT A becomes -1 and ATTTT becomes -2.
                const bool deletion = !isSymbolicAllele(a.bases, a.length) && !isSpanningDeletion(a.bases) &&
                                      a.length < s.refLength;
                a.number = deletion ? -1 : -2;
                spanning = spanning || deletion;
                continue;
            }
            if (isSpanningDeletion(a.bases)) {
                a.number = -1;
                spanning = true;
                continue;
            }
            if (a.number != 0 || isBreakend(a))
                continue;
            if (isSymbolicAllele(a.bases, a.length) && a.bases[0] == 0) {
                // No text to write it with.
                a.number = -2;
                if (!silent_)
                    ++typer_.allelesLeftOut;
                continue;
            }
            const uint8_t* text = a.bases;
            int32_t length = a.length;
            // A shorter REF is brought up to the site REF by adding the missing tail to the ALT: A
            // to T under site REF ACG becomes TCG. Without this, equal variants from different
            // inputs would not compare equal. Symbolic alleles have no bases to extend.
            if (s.refLength < R && !isSymbolicAllele(a.bases, a.length)) {
                // Held through a pointer so the characters stay put when extended_ grows;
                // mergedAlts points at them until the next call clears both.
                auto ext = std::make_unique<std::string>((const char*)a.bases, (size_t)a.length);
                ext->append((const char*)siteRef.bases + s.refLength, (size_t)(R - s.refLength));
                text = (const uint8_t*)ext->data();
                length = (int32_t)ext->size();
                extended_.push_back(std::move(ext));
            }
            int32_t found = 0;
            for (size_t m = firstOrdinary; m < mergedAlts.size() && !found; ++m)
                if (mergedAlts[m].length == length && memcmp(mergedAlts[m].bases, text, (size_t)length) == 0)
                    found = (int32_t)m + 1;
            if (!found) {
                mergedAlts.push_back(Allele{text, length, 0});
                bndHaps.emplace_back();
                found = (int32_t)mergedAlts.size();
                sameLength = sameLength || length == R;
            }
            a.number = found;
        }
    }
    // The spanning deletion goes in last and once. remapAlleles, mergedIndex, limitAlts and
    // removeAlts all find it by that last place.
    if (spanning) {
        mergedAlts.push_back(kSpanningDeletion);
        bndHaps.emplace_back();
        sameLength = sameLength || R == 1;
    }
    // With no ALT left, a variants-only run drops the position. Other modes write it with NON_REF
    // as the sole ALT, so mergedAlts is not empty whenever this returns true.
    if (mergedAlts.empty()) {
        if (emitMode == VariantCallAlgo::EMIT_VARIANT)
            return false;
        mergedAlts.push_back(kNonRefAllele);
        bndHaps.emplace_back();
        referenceOnly = true;
    }
    return true;
}

// ---- ALT limit ----

namespace {

// Merged index an input allele stands for in scoring; -1 for none.
int32_t scoredAllele(const InputAllele* a, int32_t spanChosen, int32_t inputIndex, int32_t lacking, int32_t star)
{
    if (!a)
        return -1;
    if (a->number >= 1)
        return a->number;
    // An input may have several spanning ALTs, but only the one chosen for the sample scores for
    // "*".
    if (a->number == -1)
        return inputIndex == spanChosen ? star : -1;
    if (a->number == 0 && isNonRefAllele(a->bases, a->length))
        return lacking; // -1 when the input lacks none: excluded
    return -1;
}

} // namespace

void GVCFtyper::Engine::removeAlts(std::vector<InputSlot>& slots, const std::vector<bool>& keep)
{
    // Entries start at -2, so an ALT that is not kept is treated as left out. Kept ones are
    // renumbered without gaps: dropping the second of three gives 1, -2, 2.
    std::vector<int32_t> renumber(mergedAlts.size() + 1, -2);
    std::vector<Allele> alts;
    std::vector<std::string> haps;
    for (size_t m = 0; m < mergedAlts.size(); ++m) {
        if (!keep[m])
            continue;
        alts.push_back(mergedAlts[m]);
        haps.push_back(std::move(bndHaps[m]));
        renumber[m + 1] = (int32_t)alts.size();
    }
    // Worked out before the swap, while back() is still the old last ALT. If "*" goes, its alleles
    // must change from -1 to -2, or mergedIndex would count them as whatever ALT is now last.
    const bool starKept = !mergedAlts.empty() && isSpanningDeletion(mergedAlts.back().bases) && keep.back();
    for (InputSlot& s : slots)
        for (InputAllele& a : s.alts) {
            if (a.number >= 1)
                a.number = renumber[(size_t)a.number];
            else if (a.number == -1 && !starKept)
                a.number = -2;
        }
    mergedAlts.swap(alts);
    bndHaps.swap(haps);
}

void GVCFtyper::Engine::limitAlts(std::vector<InputSlot>& slots, const char* contig, uint32_t pos)
{
    // A max_alt_alleles of 0 or less sets no limit of its own; the automatic limit for the highest
    // ploidy still applies. The counter rises only when the automatic limit is the tighter one and
    // is exceeded.
    size_t M = param->max_alt_alleles > 0 ? (size_t)param->max_alt_alleles : SIZE_MAX;
    size_t cap = (size_t)automaticMaxAltAlleles(std::max(1, typer_.maxPloidy));
    if (cap < M && mergedAlts.size() > cap) {
        M = cap;
        if (!silent_)
            ++typer_.genotypeLimitedSites;
    }
    if (mergedAlts.size() <= M)
        return;
    const int32_t A = (int32_t)mergedAlts.size();
    const int32_t star = isSpanningDeletion(mergedAlts.back().bases) ? A : -1;
    // Indexed by merged ALT, with slot 0 unused. Scores are sums of PL differences that are at
    // most 0, so a lower score means more support.
    std::vector<int64_t> score((size_t)A + 1, 0);
    std::vector<Text> keys, values;
    std::vector<int32_t> gt, pl;
    std::vector<bool> present;
    for (size_t i = 0; i < slots.size(); ++i) {
        InputSlot& s = slots[i];
        if (!s.record)
            continue;
        formatKeys(*s.record, keys);
        const int32_t gtKey = indexOf(keys, "GT"), plKey = indexOf(keys, "PL");
        if (gtKey < 0 || plKey < 0)
            continue;
        const int32_t inputAlleles = (int32_t)s.alts.size() + 1;
        // The first merged ALT this input lacks stands behind its NON_REF.
        present.assign((size_t)A + 1, false);
        for (const InputAllele& a : s.alts)
            if (a.number >= 1)
                present[(size_t)a.number] = true;
        int32_t lacking = -1;
        // "*" is passed over, as NON_REF is not made to stand for a spanning deletion.
        for (int32_t m = 1; m <= A && lacking < 0; ++m)
            if (!present[(size_t)m] && m != star)
                lacking = m;
        const std::vector<int32_t>& map = (*sampleMaps)[i];
        const char* col = s.record->count >= 8 ? s.record->column(7) : nullptr;
        for (size_t c = 0; col && c < map.size(); ++c) {
            const char* tab = strchr(col, '\t');
            const char* colEnd = tab ? tab : col + strlen(col);
            const char* next = tab ? tab + 1 : nullptr;
            if (map[c] < 0 || !sampleValues(col, colEnd, keys.size(), values) || (size_t)plKey >= values.size() ||
                (size_t)gtKey >= values.size() || values[plKey].missing() || values[gtKey].missing()) {
                col = next;
                continue;
            }
            const std::string& name = (*samples)[(size_t)map[c]];
            parseGenotype(values[gtKey].p, (size_t)values[gtKey].n, gt);
            const int32_t p = (int32_t)gt.size();
            if (!parseIntList(values[plKey].p, (size_t)values[plKey].n, pl) ||
                pl.size() != genotypeCountCapped(inputAlleles, p))
                inconsistent("PL", contig, pos, name);
            // Of several spanning alleles the one with the best homozygous PL.
            int32_t spanChosen = -1, spanBest = 0;
            GenotypeIndex idx((size_t)inputAlleles);
            for (int32_t j = 0; j < (int32_t)s.alts.size(); ++j) {
                if (s.alts[(size_t)j].number != -1)
                    continue;
                for (size_t k = 0; k < idx.counts.size(); ++k)
                    idx.counts[k] = 0;
                // Sets up the genotype with p copies of this allele to find its PL. For a diploid
                // sample and input allele 2 that is index 5.
                idx.counts[(size_t)j + 1] = p;
                idx.recalc();
                if (spanChosen < 0 || pl[(size_t)idx.index] < spanBest) {
                    spanChosen = j;
                    spanBest = pl[(size_t)idx.index];
                }
            }
            // Starting from the hom-ref PL means that only a strictly better genotype can win; a
            // sample that favours hom-ref adds nothing to any score.
            int32_t bestPL = pl[0], bestIndex = -1;
            idx.reset(p);
            for (; idx.index >= 0; ++idx) {
                bool hasAlt = false, excluded = false;
                for (int32_t k = 1; k < inputAlleles; ++k) {
                    if (!idx.counts[(size_t)k])
                        continue;
                    const InputAllele& a = s.alts[(size_t)k - 1];
                    int32_t m = scoredAllele(&a, spanChosen, k - 1, lacking, star);
                    if (m >= 1)
                        hasAlt = true;
                    else if (isNonRefAllele(a.bases, a.length))
                        excluded = true;
                }
                // A genotype counts when it has at least one ALT with a merged number. It is
                // dropped if it has a NON_REF that stands for no missing ALT.
                if (!hasAlt || excluded)
                    continue;
                if (pl[(size_t)idx.index] < bestPL) {
                    bestPL = pl[(size_t)idx.index];
                    bestIndex = idx.index;
                }
            }
            if (bestIndex >= 0) {
                // With PL 40,0,70 the best genotype is 0/1 and d is -40, which is added to that
                // ALT's score.
                const int64_t d = (int64_t)bestPL - pl[0];
                idx.reset(p);
                // Steps to the winning genotype again, because its allele counts are needed and
                // the search loop has moved past them.
                while (idx.index != bestIndex)
                    ++idx;
                for (int32_t k = 1; k < inputAlleles; ++k) {
                    if (!idx.counts[(size_t)k])
                        continue;
                    int32_t m = scoredAllele(&s.alts[(size_t)k - 1], spanChosen, k - 1, lacking, star);
                    // The full difference goes to each different ALT in the genotype, once however
                    // many copies it has.
                    if (m >= 1)
                        score[(size_t)m] += d;
                }
            }
            col = next;
        }
    }
    std::vector<int64_t> sorted(score.begin() + 1, score.end());
    // Finds the M-th lowest score. With scores -90, -10, -10, 0 and M = 2 the threshold is -10:
    // the first ALT is below it, and the first of the tied ones fills the last place. Ties thus go
    // to the lower number, which puts "*" behind the others.
    std::nth_element(sorted.begin(), sorted.begin() + (long)M - 1, sorted.end());
    const int64_t threshold = sorted[M - 1];
    std::vector<bool> keep((size_t)A, false);
    size_t kept = 0;
    for (int32_t m = 1; m <= A; ++m)
        if (score[(size_t)m] < threshold) {
            keep[(size_t)m - 1] = true;
            ++kept;
        }
    for (int32_t m = 1; m <= A && kept < M; ++m)
        if (score[(size_t)m] == threshold) {
            keep[(size_t)m - 1] = true;
            ++kept;
        }
    removeAlts(slots, keep);
}

// ---- one input's samples ----

namespace {

// Fills slot.remap (merged allele -> input allele; unmatched ALTs go to the
// input's NON_REF) and returns the input's spanning ALTs.
std::vector<int32_t> remapAlleles(InputSlot& slot, int32_t M)
{
    const int32_t A = (int32_t)slot.alts.size() + 1;
    std::vector<int32_t>& remap = slot.remap;
    int32_t nonRef = 0;
    for (int32_t j = 0; j < A - 1 && !nonRef; ++j)
        if (isNonRefAllele(slot.alts[(size_t)j].bases, slot.alts[(size_t)j].length))
            nonRef = j + 1;
    // Without a NON_REF in the input, nonRef is 0 and the ALTs it lacks fall back to its REF. For
    // merged T, C, * and input C, NON_REF the result is {0, 2, 1, 2}.
    remap.assign((size_t)M + 1, nonRef);
    remap[0] = 0;
    std::vector<int32_t> spans;
    for (int32_t j = 0; j < A - 1; ++j) {
        const int32_t n = slot.alts[(size_t)j].number;
        if (n >= 1)
            remap[(size_t)n] = j + 1;
        else if (n == -1)
            spans.push_back(j);
    }
    // The first spanning ALT is a provisional choice. likelihoodsFromPL replaces it per sample
    // when there are several.
    if (!spans.empty())
        remap[(size_t)M] = spans.front() + 1;
    return spans;
}

// The merge of one input record's sample columns, one column at a time; the
// buffers are reused across columns.
class SampleColumnMerge {
public:
    // Built once per record, after numbering and the ALT limit are settled, and slot.record must
    // not be null. M is the number of merged ALTs, while A_ counts the input's alleles with REF
    // included.
    SampleColumnMerge(InputSlot& slot, int32_t M, const char* contig, uint32_t pos)
        : slot_(slot), M_(M), A_((int32_t)slot.alts.size() + 1), contig_(contig), pos_(pos)
    {
        spans_ = remapAlleles(slot, M);
        formatKeys(*slot.record, keys_);
        kGT = indexOf(keys_, "GT");
        kPL = indexOf(keys_, "PL");
        kAD = indexOf(keys_, "AD");
        kDP = indexOf(keys_, "DP");
        kSAC = indexOf(keys_, "SAC");
        kGQ = indexOf(keys_, "GQ");
        kMinDP = indexOf(keys_, "MIN_DP");
        kML = indexOf(keys_, "ML");
    }

    // Merges the column [col, colEnd) of sample name; its hom-ref value.
    double merge(const char* col, const char* colEnd, const std::string& name, GenotypeLikelihoods& L,
                 SampleData& D)
    {
        name_ = &name;
        if (!sampleValues(col, colEnd, keys_.size(), values_))
            throw RuntimeError(formatText("FORMAT column corrupted at %s:%u for sample %s\n", contig_, pos_ + 1,
                                          name.c_str()));
        const Text* gtText = kGT >= 0 && (size_t)kGT < values_.size() && values_[(size_t)kGT].n > 0
                                 ? &values_[(size_t)kGT]
                                 : nullptr;
        // A lone "." or a missing GT leaves no ploidy to work with, so ploidy 0 marks the sample
        // as without data and D is left as it was.
        if ((values_.size() == 1 && values_[0].is(".")) || !gtText) {
            L.ploidy = 0;
            return 0;
        }
        genotype(*gtText, L, D);
        double homRef = 0;
        if (const Text* t = value(kPL))
            homRef = likelihoodsFromPL(*t, L);
        else if (L.ploidy == 2 && value(kGQ) && L.gl.empty())
            likelihoodsFromGQ(*value(kGQ), L, D);
        // When ML is present its hom-ref value replaces the one from PL; the two are not added.
        if (const Text* t = value(kML); t && L.ploidy != 0)
            homRef = probabilitiesFromML(*t, L.ploidy, D);
        // Runs after the PL step, which may have changed slot_.remap; AD and SAC then follow the
        // same spanning allele as the likelihoods.
        depthsAndPassThrough(D);
        return homRef;
    }

private:
    int32_t mergedIndex(int32_t inputAllele) const
    {
        if (inputAllele <= 0 || inputAllele >= A_)
            return 0;
        // NON_REF and left-out alleles count as REF, and a spanning one as the last merged ALT.
        // Each called allele lands somewhere, so the counts still add up to the ploidy.
        const int32_t n = slot_.alts[(size_t)inputAllele - 1].number;
        return n >= 1 ? n : n == -1 ? M_ : 0;
    }
    const Text* value(int32_t k) const
    {
        return k >= 0 && (size_t)k < values_.size() && !values_[(size_t)k].missing() ? &values_[(size_t)k] : nullptr;
    }

    void genotype(const Text& gtText, GenotypeLikelihoods& L, SampleData& D)
    {
        parseGenotype(gtText.p, (size_t)gtText.n, gt_);
        L.ploidy = (int32_t)gt_.size();
        // A GT that begins with "." sets the ploidy but leaves the counts empty, which lets ML
        // fill them in later.
        if (gtText.p[0] == '.')
            return;
        // Checked before counting, because mergedIndex would quietly turn an allele number beyond
        // the input's list into REF.
        for (int32_t a : gt_)
            if (a >= A_)
                throw RuntimeError(formatText("Inconsistent GT at %s:%u for sample %s\n", contig_, pos_ + 1,
                                              name_->c_str()));
        D.counts.assign((size_t)M_ + 1, 0);
        for (int32_t a : gt_)
            ++D.counts[(size_t)mergedIndex(a)];
    }

    // The hom-ref PL.
    double likelihoodsFromPL(const Text& t, GenotypeLikelihoods& L)
    {
        const int32_t p = L.ploidy;
        if (!parseIntList(t.p, (size_t)t.n, ints_) || ints_.size() != genotypeCountCapped(A_, p))
            inconsistent("PL", contig_, pos_, *name_);
        if (spans_.size() > 1) {
            // The spanning allele with the best homozygous PL stands for "*".
            GenotypeIndex idx((size_t)A_);
            int32_t best = -1, bestPL = 0;
            for (int32_t j : spans_) {
                for (int32_t& x : idx.counts)
                    x = 0;
                idx.counts[(size_t)j + 1] = p;
                idx.recalc();
                if (best < 0 || ints_[(size_t)idx.index] < bestPL) {
                    best = j;
                    bestPL = ints_[(size_t)idx.index];
                }
            }
            slot_.remap[(size_t)M_] = best + 1;
        }
        remapLikelihoods(slot_.remap, ints_, p, A_, L.gl);
        // The input's own hom-ref PL, still on the PL scale, unlike the log10 values in L.gl.
        return ints_.empty() ? 0 : ints_[0];
    }

    void likelihoodsFromGQ(const Text& g, GenotypeLikelihoods& L, SampleData& D)
    {
        const long gq = leadingInt(g.p, (size_t)g.n);
        // Every input allele beyond REF is treated like NON_REF.
        ints_.clear();
        // Builds a PL list in VCF genotype order that takes hom-ref as the call. GQ 20 with 3
        // alleles gives 0, 20, 200, 20, 200, 200: one ALT copy costs GQ, two cost ten times as
        // much.
        for (int32_t b = 0; b < A_; ++b)
            for (int32_t a = 0; a <= b; ++a)
                ints_.push_back(a == 0 && b == 0 ? 0 : a == 0 ? (int32_t)gq : (int32_t)(10 * gq));
        remapLikelihoods(slot_.remap, ints_, 2, A_, L.gl);
        // Differs from the -1 of reset, so a sample whose likelihoods were made from GQ can be
        // told from one with no GQ set.
        D.gq = -2;
    }

    // GQ and, without a GT, the counts from the genotype probabilities; the
    // hom-ref value of the reference-like genotypes' summed probability.
    double probabilitiesFromML(const Text& t, int32_t p, SampleData& D)
    {
        if (!parseDoubleList(t.p, (size_t)t.n, probs_) || probs_.size() != genotypeCountCapped(A_, p))
            inconsistent("ML", contig_, pos_, *name_);
        double pRef = probs_[0], pBest = -1;
        int32_t best = -1;
        GenotypeIndex idx((size_t)A_);
        idx.reset(p);
        for (; idx.index >= 0; ++idx) {
            bool refLike = false;
            // A genotype with any left-out ALT is reference-like: its probability goes to pRef and
            // it cannot be the call.
            for (int32_t k = 1; k < A_; ++k)
                refLike = refLike || (idx.counts[(size_t)k] && slot_.alts[(size_t)k - 1].number == -2);
            const double v = probs_[(size_t)idx.index];
            if (refLike)
                pRef += v;
            else if (v > pBest) {
                pBest = v;
                best = idx.index;
            }
        }
        // Index 0 is hom-ref, so best <= 0 means no other genotype beat it. The call's probability
        // is then the whole reference-like sum, not probs_[0] alone.
        const double pCall = best <= 0 ? pRef : pBest;
        // The floor of 0.0001 avoids the logarithm of zero and limits GQ to 40. A pCall of 0.99
        // gives 20.
        D.gq = (int32_t)roundHalfAway(-10.0 * std::log10(std::max(1.0 - pCall, 0.0001)));
        if (D.counts.empty() && best >= 0) {
            idx.reset(p);
            while (idx.index != best)
                ++idx;
            D.counts.assign((size_t)M_ + 1, 0);
            // Added up, not assigned, since several input alleles can share one merged index.
            for (int32_t k = 0; k < A_; ++k)
                D.counts[(size_t)mergedIndex(k)] += idx.counts[(size_t)k];
        }
        return -10.0 * std::log10(std::max(pRef, 0.0001));
    }

    // DP (or MIN_DP), AD and SAC over the merged alleles, and the values passed through.
    void depthsAndPassThrough(SampleData& D)
    {
        const std::vector<int32_t>& remap = slot_.remap;
        // MIN_DP is read second, so it overrides DP when both are present.
        for (int32_t k : {kDP, kMinDP})
            if (const Text* t = value(k))
                D.depth = leadingInt(t->p, (size_t)t->n);
        if (const Text* t = value(kAD)) {
            if (!parseIntList(t->p, (size_t)t->n, ints_) || (int32_t)ints_.size() != A_)
                inconsistent("AD", contig_, pos_, *name_);
            D.ad.clear();
            // A merged ALT the input lacks gets the depth of its NON_REF, or of REF if there is
            // none. AD 10,5,0 under remap {0, 2, 1} becomes 10,0,5.
            for (int32_t k = 0; k <= M_; ++k)
                D.ad.push_back(ints_[(size_t)remap[(size_t)k]]);
        }
        if (const Text* t = value(kSAC)) {
            if (!parseIntList(t->p, (size_t)t->n, ints_) || (int32_t)ints_.size() != 2 * A_)
                inconsistent("SAC", contig_, pos_, *name_);
            D.sac.clear();
            // SAC has two numbers per allele, and the pair is moved together: input allele 2 sits
            // at entries 4 and 5.
            for (int32_t k = 0; k <= M_; ++k) {
                D.sac.push_back(ints_[2 * (size_t)remap[(size_t)k]]);
                D.sac.push_back(ints_[2 * (size_t)remap[(size_t)k] + 1]);
            }
        }
        for (size_t k = 0; k < values_.size(); ++k) {
            const int32_t ki = (int32_t)k;
            // MIN_DP and ML are not in this list, so they are passed on as well as used, ML with
            // its flag set. The stored pointers refer to the record's text, which must stay alive
            // until they are written.
            if (ki == kPL || ki == kAD || ki == kDP || ki == kGT || ki == kSAC || ki == kGQ || values_[k].missing())
                continue;
            D.pass.push_back({keys_[k].p, keys_[k].n, values_[k].p, values_[k].n, ki == kML});
        }
    }

    InputSlot& slot_;
    const int32_t M_, A_;
    const char* contig_;
    const uint32_t pos_;
    const std::string* name_ = nullptr;
    // Indexes into slot_.alts, so the input allele number is one higher.
    std::vector<int32_t> spans_;
    std::vector<Text> keys_, values_;
    // Index of each key in the FORMAT column, or -1 when the record lacks it; value() takes both
    // cases.
    int32_t kGT, kPL, kAD, kDP, kSAC, kGQ, kMinDP, kML;
    std::vector<int32_t> gt_, ints_;
    std::vector<double> probs_;
};

} // namespace

double GVCFtyper::Engine::mergeSample(InputSlot& slot, const std::vector<int32_t>& sampleMap, const char* contig,
                                      uint32_t pos)
{
    // Needs numberAlleles, and limitAlts if it applies, to have run for this position, since the
    // allele numbers and the size of mergedAlts are fixed into the remap here.
    SampleColumnMerge merge(slot, (int32_t)mergedAlts.size(), contig, pos);
    double homRefSum = 0;
    const char* col = slot.record->count >= 8 ? slot.record->column(7) : nullptr;
    for (size_t c = 0; col && c < sampleMap.size(); ++c) {
        const char* tab = strchr(col, '\t');
        const char* colEnd = tab ? tab : col + strlen(col);
        const char* next = tab ? tab + 1 : nullptr;
        // Columns with a negative map entry are skipped. The others write into the slots of their
        // merged sample, so two inputs must not map to the same sample at one position.
        if (sampleMap[c] >= 0) {
            const size_t s = (size_t)sampleMap[c];
            homRefSum += merge.merge(col, colEnd, (*samples)[s], likelihoods[s], sampleData[s]);
        }
        col = next;
    }
    // The sum of the hom-ref values of this input's mapped samples; samples without data add 0.
    return homRefSum;
}
