/*
 * Assigns reads to haplotypes from phased VCF sites. PhasedReadFilter parses the options, checks
 * contigs and hands each read to its ReadPhaser, which slides a window of sites over the read,
 * collects the read's base at each site, votes for one phase set and weighs mismatches against
 * both haplotypes, then drops, tags or untags the read. The window lives in two parallel deques,
 * events and totLocus, which must grow and shrink together because an index found in one is used
 * in the other. assign relies on update having run for the same read. A clone gets its own VCF
 * cache and phaser, since both carry window state.
 */
#include "readdata/filters/PhasedReadFilter.h"

#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Sites are loaded up to this far past a read's end, so that following reads often need no new
// load, and kept this far behind its start, so that a slightly earlier read still finds them.
constexpr uint32_t kWindowSlack = 1000;
// In units of qualityWeights: a single mismatch of quality 20 weighs 10^2 = 100 and is just enough
// to decide a haplotype.
constexpr double kHaplotypeMargin = 100;
constexpr uint8_t kMinSiteQuality = 10;
// Unmapped, "Malformed-Ncigar", "badCigar", "Ncigar".
constexpr uint32_t kIneligible = 0x4 | 1u << 17 | 1u << 20 | 1u << 21;

// 10^(q/10) up to quality 40; a missing quality (255) weighs nothing.
const double* qualityWeights()
{
    // Built once, on first use; initialisation of a function-local static is thread-safe, so
    // cloned filters can share the table.
    static const std::vector<double> table = [] {
        std::vector<double> t(256);
        for (int q = 0; q < 255; ++q)
            t[q] = std::pow(10.0, std::min(q, 40) / 10.0);
        t[255] = 0;
        return t;
    }();
    return table.data();
}

// The code replaces the text only for a bracketed allele that has a non-empty code. assign
// compares first characters, so without this every symbolic allele would look like '<'.
std::string alleleText(const char* text, size_t length)
{
    const uint8_t* code = encodeSymbolicAllele(text, length);
    if (length >= 3 && text[0] == '<' && text[length - 1] == '>' && code && *code)
        return std::string(1, (char)*code);
    return std::string(text, length);
}

// A decimal number filling [text, text + length); false otherwise.
bool wholeNumber(const char* text, int length, int& out)
{
    // Ten characters are enough for INT32_MAX (2147483647); the limit also turns away longer text
    // before it is parsed. A "." is no number and fails below.
    if (length <= 0 || length > 10)
        return false;
    // The library rule keeps the leading blanks this field always took.
    int64_t v = 0;
    if (readWholeInteger(std::string_view(text, (size_t)length), INT32_MIN, INT32_MAX, v, NumberRule::kLibrary) !=
        NumberText::kInRange)
        return false;
    out = (int)v;
    return true;
}

// The site of a record whose first sample has a numeric PS and a phased GT.
bool makeSite(const VcfEvent& e, PhasedVariant& site)
{
    // REF is column 1 and ALT column 2 here, so in VCF order FORMAT is 6 and the first sample 7:
    // fewer than 8 columns means no sample to read.
    if (e.count < 8)
        return false;
    const char* ps = nullptr;
    const char* gt = nullptr;
    int psLength = 0, gtLength = 0;
    VcfFieldIter it;
    for (int r = it.init(e, 0); r >= 0 && it.index >= 0; r = it.next()) {
        if (it.keyLength == 2 && memcmp(it.key, "PS", 2) == 0) {
            ps = it.value;
            psLength = it.valueLength;
        } else if (it.keyLength == 2 && memcmp(it.key, "GT", 2) == 0) {
            gt = it.value;
            gtLength = it.valueLength;
        }
    }
    if (!ps || !wholeNumber(ps, psLength, site.ps))
        return false;
    // Only '/' rules a genotype out. A haploid "1" passes and yields a single index, which assign
    // later skips because it needs two.
    if (!gt || memchr(gt, '/', (size_t)gtLength))
        return false;
    site.pos = e.pos;
    site.alleles.clear();
    site.alleles.push_back(alleleText(e.column(1), e.columnLength(1)));
    const char* alt = e.column(2);
    const uint32_t altLength = e.columnLength(2);
    // An ALT of "." means no alternative allele, so only REF is listed.
    if (!(altLength == 1 && alt[0] == '.')) {
        uint32_t from = 0;
        // Running to i == altLength closes the last allele, which has no comma after it: "C,<DEL>"
        // gives two entries. The genotype loop below works the same way with '|'.
        for (uint32_t i = 0; i <= altLength; ++i)
            if (i == altLength || alt[i] == ',') {
                site.alleles.push_back(alleleText(alt + from, i - from));
                from = i + 1;
            }
    }
    site.gt.clear();
    int from = 0;
    for (int i = 0; i <= gtLength; ++i)
        if (i == gtLength || gt[i] == '|') {
            int index = -1;
            // "0|1" becomes {0, 1} and ".|1" becomes {-1, 1}; the missing allele keeps its place
            // so that haplotype numbers do not shift.
            if (!wholeNumber(gt + from, i - from, index))
                index = -1;
            site.gt.push_back(index);
            from = i + 1;
        }
    return true;
}

// Consecutive sites of equal phase set: the phase set of the longest run
// (the first on a tie) and its length.
void votePhaseSet(const std::deque<PhasedVariant>& events, size_t s, size_t e, int& phaseSet, int& votes)
{
    // With no usable site votes stays 0 and phaseSet is left untouched, so the caller must test
    // votes first.
    votes = 0;
    int runSet = 0, runLength = 0;
    for (size_t i = s; i < e; ++i) {
        // A site with phase set -1 is passed over without ending the run: 7, -1, 7 counts as a run
        // of two.
        if (events[i].ps == -1)
            continue;
        if (runLength > 0 && events[i].ps == runSet) {
            ++runLength;
        } else {
            runSet = events[i].ps;
            runLength = 1;
        }
        // The strict comparison keeps the earlier run on a tie. For sets 5, 5, 9, 9, 5 the result
        // is set 5 with 2 votes, not 3, since separate runs are not added up.
        if (runLength > votes) {
            votes = runLength;
            phaseSet = runSet;
        }
    }
}

}  // namespace

// ---- ReadPhaser ----

std::vector<PhasedVariant> ReadPhaser::load(uint32_t from, uint32_t to)
{
    // The cache's window must already cover [from, to); update calls setWindow before it loads.
    std::vector<const VcfEvent*> records;
    vcf->getEvents(from, to, records);
    std::vector<PhasedVariant> sites;
    for (const VcfEvent* e : records) {
        // Records spanning from are already held.
        PhasedVariant site;
        if (e->pos >= from && e->pos < to && makeSite(*e, site))
            sites.push_back(std::move(site));
    }
    return sites;
}

// Keeps what the old window and the new one share and loads only the missing ends, as half-open
// ranges, so no site is held twice. With windowStart 5000, a read at 5800 leaves the start alone,
// one at 6500 moves it to 5500, and one at 4000 extends it back to 4000.
void ReadPhaser::update(Read* read)
{
    const char* contig = read->contigName();
    uint32_t newEnd;
    // Compares pointers, not text: the same name at another address counts as a new contig and
    // empties the window.
    if (contig != currentContig) {
        vcf->seekContig(contig);
        events.clear();
        totLocus.clear();
        windowStart = windowEnd = 0;
        currentContig = contig;
        newEnd = read->end + kWindowSlack;
    } else {
        newEnd = windowEnd > read->end ? windowEnd : read->end + kWindowSlack;
    }
    uint32_t newStart = windowStart;
    if (read->pos < windowStart)
        newStart = read->pos;
    else if (read->pos > windowStart + kWindowSlack)
        newStart = read->pos - kWindowSlack;
    // A read without a contig has no sites to load; only the bounds are recorded.
    if (!contig) {
        windowStart = newStart;
        windowEnd = newEnd;
        return;
    }
    vcf->setWindow(newStart, newEnd);
    while (!totLocus.empty() && totLocus.front() < newStart) {
        events.pop_front();
        totLocus.pop_front();
    }
    if (newStart < windowStart) {
        std::vector<PhasedVariant> sites = load(newStart, windowStart);
        // Pushing to the front in reverse leaves the sites in their loaded order, which the binary
        // searches on totLocus depend on.
        for (auto it = sites.rbegin(); it != sites.rend(); ++it) {
            totLocus.push_front(it->pos);
            events.push_front(std::move(*it));
        }
    }
    if (windowEnd < newEnd) {
        // After a jump past the old window, loading starts at newStart rather than windowEnd, so
        // the gap between them is never read.
        for (PhasedVariant& site : load(std::max(windowEnd, newStart), newEnd)) {
            totLocus.push_back(site.pos);
            events.push_back(std::move(site));
        }
    }
    windowStart = newStart;
    windowEnd = newEnd;
}

// Produces exactly one basequals entry per site in [iEvt_s, iEvt_e), in order; assign indexes
// basequals by i - iEvt_s and would read the wrong base if a site were skipped.
void ReadPhaser::getReadEvtThread(Read* read, ReadEvtThread& out) const
{
    out.name = read->qname;
    out.start = read->pos;
    out.end = read->end;
    // Both searches need totLocus in ascending order. read->end is exclusive, so a read with pos
    // 100 and end 150 covers sites 100 to 149.
    out.iEvt_s = (size_t)(std::lower_bound(totLocus.begin(), totLocus.end(), read->pos) - totLocus.begin());
    out.iEvt_e = (size_t)(std::upper_bound(totLocus.begin(), totLocus.end(), read->end - 1) - totLocus.begin());
    out.basequals.clear();
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    // BAM marks absent qualities with 0xff in the first byte; such bases are passed on as 255,
    // which weighs nothing.
    const bool noQuals = read->len > 0 && quals[0] == 0xff;
    size_t i = out.iEvt_s;
    uint32_t ref = read->pos, query = 0;
    for (uint32_t k = 0; k < read->n_cigar_op && i < out.iEvt_e; ++k) {
        const uint32_t word = read->cigarWord(k);
        const uint32_t op = word & 0xf, length = word >> 4;
        const bool match = op == 0 || op == 7 || op == 8;
        if (match) {
            for (; i < out.iEvt_e && totLocus[i] < ref + length; ++i) {
                // The site fell in a deletion or skip before this block. For 10M5D10M at 100, site
                // 112 is past the first block (100 to 109) and before the next (from 115), so it
                // becomes 'N'.
                if (totLocus[i] < ref) {
                    out.basequals.emplace_back('N', 10);
                    continue;
                }
                const uint32_t q = query + (totLocus[i] - ref);
                out.basequals.emplace_back(bases[q], noQuals ? 255 : quals[q]);
            }
        }
        // Soft clips (4) advance the query because their bases are stored in the read; hard clips
        // (5) advance neither counter.
        if (op == 0 || op == 1 || op == 4 || op == 7 || op == 8)
            query += length;
        if (op == 0 || op == 2 || op == 3 || op == 7 || op == 8)
            ref += length;
    }
    // Sites past the last block (a trailing deletion) read as a deletion.
    for (; i < out.iEvt_e; ++i)
        out.basequals.emplace_back('N', 10);
}

// Scores the read against both haplotypes of the winning phase set, where a lower sum means a
// better match. Sites of other phase sets are ignored, because haplotype numbers are comparable
// only within one set.
void ReadPhaser::assign(Read* read, int& phaseSet, int& haplotype)
{
    phaseSet = -1;
    haplotype = 0;
    if (read->flagWord() & kIneligible)
        return;
    ReadEvtThread thread;
    getReadEvtThread(read, thread);
    int votes = 0;
    votePhaseSet(events, thread.iEvt_s, thread.iEvt_e, phaseSet, votes);
    if (votes == 0) {
        phaseSet = -1;
        return;
    }
    const double* weight = qualityWeights();
    double m1 = 0, m2 = 0;
    for (size_t i = thread.iEvt_s; i < thread.iEvt_e; ++i) {
        const PhasedVariant& site = events[i];
        const auto [base, quality] = thread.basequals[i - thread.iEvt_s];
        if (site.ps != phaseSet || quality < kMinSiteQuality || site.gt.size() < 2)
            continue;
        const int n = (int)site.alleles.size();
        const int a = site.gt[0], b = site.gt[1];
        const bool useA = a != -1 && a < n, useB = b != -1 && b < n;
        // A missing or out-of-range allele borrows the other haplotype's allele, or REF if both
        // are unusable. Both sums then change alike, so the site cannot favour a haplotype.
        const int h1 = useA ? a : useB ? b : 0;
        const int h2 = useB ? b : useA ? a : 0;
        // Only the first character counts, so REF A against ALT AT gives 'A' twice and the site
        // does not separate the haplotypes.
        const char c1 = site.alleles[h1].empty() ? 0 : site.alleles[h1][0];
        const char c2 = site.alleles[h2].empty() ? 0 : site.alleles[h2][0];
        if ((char)base != c1)
            m1 += weight[quality];
        if ((char)base != c2)
            m2 += weight[quality];
        if (dbg)
            fprintf(stderr, "%d/%d/%c%s/%c%s ", (int)i, (int)site.pos, c1, (char)base == c1 ? "*" : "", c2,
                    (char)base == c2 ? "*" : "");
    }
    // One quality-30 mismatch against haplotype 1 alone gives m1 = 1000, m2 = 0 and so haplotype
    // 2. A read without qualities sums to 0 on both sides and stays unassigned.
    if (std::fabs(m1 - m2) >= kHaplotypeMargin)
        haplotype = m1 < m2 ? 1 : 2;
    const double least = std::min(m1, m2);
    // A read that fits even its better haplotype badly is unassigned. With 150 bases and 4 votes,
    // the smaller sum must reach both 300 and 0.3 * 4 * 10000 = 12000; two quality-40 mismatches
    // against each haplotype (20000) do.
    const bool poor = (int64_t)least >= 2 * (int64_t)read->len && least >= 0.3 * votes * weight[40];
    if (dbg)
        fprintf(stderr, "Read %s validEvt %d, mismatch %f %f, phaseId %d phase_ret %d poor_read %c\n", read->qname,
                votes, m1, m2, phaseSet, haplotype, poor ? 't' : 'f');
    if (poor)
        haplotype = 0;
}

Read* ReadPhaser::apply(Read* read)
{
    if (!read)
        return nullptr;
    // The window has to cover this read before assign looks up its sites.
    update(read);
    int phaseSet, haplotype;
    assign(read, phaseSet, haplotype);
    // Bit h selects haplotype h, and bit 0 the unassigned reads. A mask of 0 means tagging mode,
    // where no read is dropped.
    if (selectMask)
        return selectMask >> haplotype & 1 ? read : nullptr;
    // Tags can be written only to a record-backed read; others pass through unchanged.
    auto* r = dynamic_cast<BAMRead*>(read);
    if (!r)
        return read;
    if (haplotype != 0 && phaseSet != -1) {
        const int32_t ps = phaseSet, hp = haplotype;
        if (!readfilter::setReadTag(*r, "PS", 'i', 4, &ps) ||
            !readfilter::setReadTag(*r, phaseTag.c_str(), 'i', 4, &hp))
            throw RuntimeError(formatError("Out of memory for read %s\n", r->qname));
        return r;
    }
    // Phasing the input carried is stale.
    if (variant::bam1_aux_find(&r->bam, "PS") && variant::bam1_aux_find(&r->bam, phaseTag.c_str())) {
        variant::bam1_aux_remove(&r->bam, variant::bam1_aux_find(&r->bam, "PS"));
        // Looked up again after the first removal, so that the pointer reflects the record as it
        // now stands.
        variant::bam1_aux_remove(&r->bam, variant::bam1_aux_find(&r->bam, phaseTag.c_str()));
        readfilter::refreshRead(*r);
    }
    return r;
}

// ---- PhasedReadFilter ----

PhasedReadFilter::PhasedReadFilter(std::string name) : ReadFilter(std::move(name)) {}

// Defined here because the header only forward-declares VCFCache, and unique_ptr needs the
// complete type to delete it.
PhasedReadFilter::~PhasedReadFilter() = default;

// Plain "tag" leaves selectMask at 0, which is what switches tagging on. "1+2" sets bits 1 and 2
// (mask 6), keeping both haplotypes and dropping unassigned reads.
bool PhasedReadFilter::parseSelect(const std::string& value)
{
    if (value.compare(0, 3, "tag") == 0) {
        if (value.size() == 3)
            return true;
        if (value.size() == 6 && value[3] == ':') {
            phaseTag = value.substr(4, 2);
            return true;
        }
        fprintf(stderr, "%s: wrong format for phase_select=tag:TAG (default : HP)\n", name_.c_str());
        return false;
    }
    const char* p = value.c_str();
    for (;;) {
        char* end = nullptr;
        // Base 0 also takes hexadecimal and octal text. An empty item, as in "1+", stops with end
        // == p and is refused.
        long n = strtol(p, &end, 0);
        if (end == p || (*end != '+' && *end != 0)) {
            fprintf(stderr, "%s: Invalid phase_select %s\n", name_.c_str(), value.c_str());
            return false;
        }
        if (n < 0 || n > 31) {
            fprintf(stderr, "%s: Invalid phase %d\n", name_.c_str(), (int)std::clamp<long>(n, INT32_MIN, INT32_MAX));
            return false;
        }
        selectMask |= 1u << n;
        if (*end == 0)
            return true;
        p = end + 1;
    }
}

bool PhasedReadFilter::setOptions(const char* options)
{
    bool ok = true, haveVcf = false;
    if (options) {
        std::map<std::string, std::string> kv;
        readfilter::optionMap(options, kv);
        phaseTag = "HP";
        selectMask = 0;
        // The loop goes on after a bad option, so one call reports them all.
        for (const auto& [key, value] : kv) {
            if (key == "phased_vcf") {
                phasedVcf = std::make_unique<VCFCache>(value, GenomeIndex::Param{"vcf"});
                haveVcf = true;
            } else if (key == "phase_select") {
                ok = parseSelect(value) && ok;
            } else if (key == "dbg") {
                dbg = true;
            } else {
                readfilter::unknownOption(name_, key);
                ok = false;
            }
        }
    }
    if (!haveVcf) {
        fprintf(stderr, "%s: missing option phased_vcf\n", name_.c_str());
        return false;
    }
    return ok;
}

bool PhasedReadFilter::init(const ReadFileHeader* header, FAHandle*, thread_coop*)
{
    if (header) {
        std::map<std::string, uint32_t> names;
        for (const auto& [name, index] : header->contigIndex)
            names.emplace(name, (uint32_t)index);
        if (!phasedVcf->checkContigs(header->contigs, names, false)) {
            fprintf(stderr, "%s: contigs in phased vcf are not compatible with the bam/cram input: %s\n", name_.c_str(),
                    phasedVcf->contigProblem().c_str());
            return false;
        }
    }
    // The phaser copies the options as they are now and borrows the cache by raw pointer.
    // phasedVcf is declared before phaser, so the phaser is destroyed first.
    phaser = std::make_unique<ReadPhaser>(selectMask, phaseTag, dbg, phasedVcf.get());
    return true;
}

Read* PhasedReadFilter::apply(Read* read)
{
    // Covers a filter used without init; the contig check has then not been made.
    if (!phaser)
        phaser = std::make_unique<ReadPhaser>(selectMask, phaseTag, dbg, phasedVcf.get());
    return phaser->apply(read);
}

ReadFilter* PhasedReadFilter::clone(FAHandle*)
{
    auto* c = new PhasedReadFilter(name_);
    c->selectMask = selectMask;
    c->phaseTag = phaseTag;
    c->dbg = dbg;
    // ReadPhaser::update seeks and moves the window of its cache, so two filters working at
    // different positions cannot share one.
    c->phasedVcf = std::make_unique<VCFCache>(*phasedVcf);
    c->phaser = std::make_unique<ReadPhaser>(selectMask, phaseTag, dbg, c->phasedVcf.get());
    return c;
}

void PhasedReadFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,phased_vcf=STRING,phase_select=INT\n", name);
    fprintf(stderr, "\n");
}

static TemplateReadFilterBuilder<PhasedReadFilter> phasedReadFilterBuilder("PhasedReadFilter", "PhasedReadFilter");
