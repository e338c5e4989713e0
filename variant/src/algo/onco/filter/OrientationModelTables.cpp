// The context tables, depth bins, histogram sets and the alt table of the
// orientation statistics.
#include <climits>
#include <cmath>
#include <cstring>

#include "algo/onco/filter/OrientationModel.h"
#include "algo/onco/common/TextTable.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"

namespace {

// The order matches base indices 0 to 3 and is alphabetical, so the contexts built from it come
// out sorted.
const char kLetters[] = "ACGT";

// Lookup tables filled once by the constructor, in dependency order: the base index first, since
// complementing reads it, then all contexts, their canonical forms, and the alternate names made
// from both lists.
struct ContextTables {
    uint8_t baseIndex[256];
    std::vector<std::string> all, canonical, allAlt, canonicalAlt;
    std::map<std::string, std::string> canonicalOf;

    ContextTables()
    {
        std::memset(baseIndex, 78, sizeof baseIndex);
        const char order[] = "ACGTND";
        for (int i = 0; i < 6; ++i) {
            baseIndex[(uint8_t)order[i]] = (uint8_t)i;
            baseIndex[(uint8_t)(order[i] - 'A' + 'a')] = (uint8_t)i;
        }
        // The std::string wrapper leaves out the terminating zero, which a loop over the array
        // itself would visit as a fifth letter.
        for (char a : std::string(kLetters))
            for (char b : std::string(kLetters))
                for (char c : std::string(kLetters))
                    all.push_back(std::string{a, b, c});
        for (const std::string& c : all) {
            const std::string r = rc(c);
            // A context of three bases never equals its own reverse complement, as no middle base
            // is its own complement. Each pair therefore gives one canonical context: ACG and CGT
            // both map to ACG.
            if (!(r < c))
                canonical.push_back(c);
            canonicalOf[c] = r < c ? r : c;
        }
        alts(all, allAlt);
        alts(canonical, canonicalAlt);
    }
    char complement(char b) const
    {
        static const char kComplement[] = "TGCANN";
        const uint8_t i = baseIndex[(uint8_t)b];
        // N and D complement to N, and bytes with index 78 fall outside the string and also give
        // N. Lower-case bases come back in upper case.
        return i < 6 ? kComplement[i] : 'N';
    }
    // Reverses first and then complements each base: ACG becomes GCA, then CGT.
    std::string rc(const std::string& s) const
    {
        std::string r(s.rbegin(), s.rend());
        for (char& b : r)
            b = complement(b);
        return r;
    }
    // Three alternate bases in two orientations make six names per context. The fixed layout
    // matters, since folding and learning read the alternate at offset 4 and the orientation digit
    // at offset 7.
    static void alts(const std::vector<std::string>& contexts, std::vector<std::string>& out)
    {
        for (const std::string& c : contexts)
            for (char a : std::string(kLetters))
                if (a != c[1]) {
                    out.push_back(c + "_" + a + "_F1R2");
                    out.push_back(c + "_" + a + "_F2R1");
                }
    }
};

// Filled during dynamic initialization, so a static initializer in another source file must not
// depend on its contents.
const ContextTables kTables;

} // namespace

const uint8_t* const orientationBaseIndex = kTables.baseIndex;

char contextComplement(char base) { return kTables.complement(base); }
std::string reverseComplementContext(const std::string& context) { return kTables.rc(context); }
const std::vector<std::string>& allContexts() { return kTables.all; }
const std::vector<std::string>& canonicalContexts() { return kTables.canonical; }
const std::vector<std::string>& allAltNames() { return kTables.allAlt; }
const std::vector<std::string>& canonicalAltNames() { return kTables.canonicalAlt; }

const std::string& canonicalOf(const std::string& context)
{
    // Static, so the reference returned for unknown text stays valid after the call.
    static const std::string kNone;
    auto it = kTables.canonicalOf.find(context);
    return it == kTables.canonicalOf.end() ? kNone : it->second;
}

// ---- bins and histograms ----

void DepthBins::init(int32_t lo, int32_t hi, int32_t n)
{
    min = lo;
    max = hi;
    count = n;
    // A step below 1 would repeat boundaries, so the count shrinks to one bin per depth: 1 to 5
    // with 10 bins gives 4 bins at 1, 2, 3 and 4. For 1 to 200 with 10 bins the step is 19.9 and
    // the boundaries begin 1, 21, 41.
    double step = (double)(max - min) / count;
    if (step < 1) {
        count = max - min;
        step = 1;
    }
    boundaries.resize((size_t)count);
    for (int32_t i = 0; i < count; ++i)
        boundaries[(size_t)i] = min + (int32_t)std::rint(i * step);
    // Padding up to the first boundary lets lookup be indexed by depth directly. It needs a
    // non-negative min and at least one bin. bin() handles depths below min itself, so the -1
    // entries are not returned.
    lookup.assign((size_t)boundaries[0], -1);
    for (int32_t i = 0; i + 1 < count; ++i)
        for (int32_t v = boundaries[(size_t)i]; v < boundaries[(size_t)i + 1]; ++v)
            lookup.push_back((int16_t)i);
    // The last bin gets a single entry, for its own boundary. Larger depths run past the end of
    // lookup, and bin() sends them to the same bin.
    lookup.push_back((int16_t)(count - 1));
}

int32_t DepthBins::bin(int64_t value) const
{
    // Depths outside the range are clamped to the first or last bin, not dropped.
    if (value < min)
        return 0;
    if (value < max && (uint64_t)value < lookup.size())
        return lookup[(size_t)value];
    return count - 1;
}

// Stores the pointer to the bins, not a copy, so the bins must outlive the set and be initialized
// before this call.
void HistogramSet::init(const std::vector<std::string>& list, const DepthBins* depthBins)
{
    names = list;
    bins = depthBins;
    histograms.clear();
    for (const std::string& n : names)
        histograms[n] = DepthHistogram{std::vector<int32_t>((size_t)bins->count, 0), 0, bins};
}

void HistogramSet::add(const std::string& name, int64_t depth, int64_t n)
{
    auto it = histograms.find(name);
    if (it == histograms.end())
        return;
    DepthHistogram& h = it->second;
    const int32_t b = bins->bin(depth);
    // Adding as unsigned makes an overflowing count wrap, where signed overflow would be undefined
    // behaviour.
    if (b >= 0 && (size_t)b < h.counts.size())
        h.counts[(size_t)b] = (int32_t)((uint32_t)h.counts[(size_t)b] + (uint32_t)n);
    h.total = (int32_t)((uint32_t)h.total + (uint32_t)n);
}

// Counts are added by bin position, so the sums mean something only when both histograms use the
// same bins. A new entry takes over h whole, including its bins pointer.
void HistogramSet::accumulate(const std::string& name, const DepthHistogram& h)
{
    DepthHistogram& e = histograms[name];
    if (e.counts.empty()) {
        e = h;
        return;
    }
    if (e.counts.size() < h.counts.size())
        e.counts.resize(h.counts.size(), 0);
    for (size_t i = 0; i < h.counts.size(); ++i)
        e.counts[i] = (int32_t)((uint32_t)e.counts[i] + (uint32_t)h.counts[i]);
    e.total = (int32_t)((uint32_t)e.total + (uint32_t)h.total);
}

void foldReferenceSet(HistogramSet& set)
{
    for (const std::string& c : canonicalContexts()) {
        auto it = set.histograms.find(reverseComplementContext(c));
        if (it == set.histograms.end())
            continue;
        // Copied before the erase, which destroys the entry it points to, and added afterwards.
        // For ACG the counts and total of CGT move over, and CGT leaves the set.
        const DepthHistogram partner = it->second;
        set.histograms.erase(it);
        set.accumulate(c, partner);
    }
    set.names = canonicalContexts();
}

void foldAlternateSet(HistogramSet& set)
{
    for (const std::string& name : canonicalAltNames()) {
        // Seen from the other strand, the context is reverse-complemented, the alternate base
        // complemented and the orientation swapped, so ACG_T_F1R2 takes in CGT_A_F2R1.
        const std::string partner = reverseComplementContext(name.substr(0, 3)) + "_" + contextComplement(name[4]) +
                                    (name[7] == '1' ? "_F2R1" : "_F1R2");
        auto it = set.histograms.find(partner);
        if (it == set.histograms.end())
            continue;
        const DepthHistogram h = it->second;
        set.histograms.erase(it);
        set.accumulate(name, h);
    }
    set.names = canonicalAltNames();
}

std::string histogramText(const HistogramSet& set, const std::string& sample)
{
    std::string out = "## htsjdk.samtools.metrics.StringHeader\n# " + sample + "\n\n";
    out += "## HISTOGRAM    java.lang.Integer\ndepth";
    std::vector<const DepthHistogram*> columns;
    for (const std::string& n : set.names) {
        out += "\t" + n;
        auto it = set.histograms.find(n);
        // A name without a histogram keeps its column and prints zeros, so columns stay in line
        // with the header.
        columns.push_back(it == set.histograms.end() ? nullptr : &it->second);
    }
    out += "\n";
    for (size_t b = 0; b < set.bins->boundaries.size(); ++b) {
        appendFormat(out, "%d", set.bins->boundaries[b]);
        for (const DepthHistogram* h : columns) {
            // Read as unsigned, so where long has 64 bits a count that passed the signed limit
            // prints as a positive number.
            const uint32_t v = h && b < h->counts.size() ? (uint32_t)h->counts[b] : 0;
            appendFormat(out, "\t%ld", (long)v);
        }
        out += "\n";
    }
    return out;
}

// ---- the alt table ----

std::string altTableHead(const std::string& sample)
{
    return "#<METADATA>SAMPLE=" + sample + "\n" + kAltTableHeader;
}

// The depth column is ref_count plus alt_count, not the site's own depth: 30 reference, 3
// alternate and 1 other base give 33. Reading the row back yields that sum as the depth.
std::string altRowText(const OrientationSite& s)
{
    std::string out;
    appendFormat(out, "%s\t%d\t%d\t%d\t%d\t%d\t%c\n", s.context.c_str(), s.ref_count, s.alt_count, s.ref_f1r2,
                 s.alt_f1r2, (int32_t)((uint32_t)s.ref_count + (uint32_t)s.alt_count), s.alt);
    return out;
}

namespace {

// Fields cut at tabs and blanks; a run of blanks is one separator, two
// adjacent tabs end the line's fields.
std::vector<std::string> altFields(const char* line)
{
    std::vector<std::string> fields;
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    while (*p) {
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        fields.emplace_back(start, (size_t)(p - start));
        if (p[0] == '\t' && p[1] == '\t')
            break;
        while (*p == ' ' || *p == '\t')
            ++p;
    }
    return fields;
}

} // namespace

std::vector<OrientationSite> readAltRows(const std::string& path, std::string& sample, const std::string& algo)
{
    std::vector<OrientationSite> out;
    std::unique_ptr<TextFileReader> in = openTextTable(algo, path, algo + ": cannot open file ");
    bool headerSeen = false;
    for (std::string line; in->next(line);) {
        if (line[0] == '#') {
            const size_t s = line.find("SAMPLE=");
            if (s == std::string::npos)
                continue;
            const std::string name = line.substr(s + 7);
            // An empty sample is filled from the first name found, which later SAMPLE lines must
            // then match. A caller that passes a name has it checked from the start.
            if (sample.empty())
                sample = name;
            else if (name != sample)
                throw InvalidArgument(algo + ": " + redactSecrets(path) + " has inconsistent sample name.");
            continue;
        }
        // The first line without a leading # is taken as the column header and dropped unread, so
        // a table must have one.
        if (!headerSeen) {
            headerSeen = true;
            continue;
        }
        const std::vector<std::string> fields = altFields(line.c_str());
        if (fields.size() < 7)
            continue;
        OrientationSite r;
        int32_t v[5];
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i)
            ok = parseWholeInt(fields[(size_t)i + 1].c_str(), INT_MIN, INT_MAX, v[i]) == 0;
        // Counts that cannot come from a pileup would poison the learning.
        if (!ok || v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0 || v[2] > v[0] || v[3] > v[1] || v[4] < v[1])
            continue;
        r.context = fields[0].substr(0, 3);
        r.ref_count = v[0];
        r.alt_count = v[1];
        r.ref_f1r2 = v[2];
        r.alt_f1r2 = v[3];
        r.depth = v[4];
        // altFields() produces no empty fields, so the first character exists.
        r.alt = fields[6][0];
        out.push_back(std::move(r));
    }
    return out;
}

std::map<std::string, std::vector<OrientationSite>> readAltTable(const std::string& path, std::string& sample,
                                                                 const std::string& algo)
{
    std::map<std::string, std::vector<OrientationSite>> out;
    // Creates the 32 keys up front, so a context without rows is still found, with an empty list.
    for (const std::string& c : canonicalContexts())
        out[c];
    for (OrientationSite& r : readAltRows(path, sample, algo)) {
        // A context outside the 64 gets the empty key, which learn() passes over.
        const std::string& canonical = canonicalOf(r.context);
        if (canonical != r.context) {
            r.context = canonical;
            r.alt = contextComplement(r.alt);
            // F1R2 on one strand is F2R1 on the other, so the count becomes its remainder. A CGT
            // row with alternate A, 10 alternate reads and 7 of them F1R2 becomes ACG with
            // alternate T and 3 F1R2.
            r.ref_f1r2 = r.ref_count - r.ref_f1r2;
            r.alt_f1r2 = r.alt_count - r.alt_f1r2;
        }
        out[r.context].push_back(std::move(r));
    }
    return out;
}
