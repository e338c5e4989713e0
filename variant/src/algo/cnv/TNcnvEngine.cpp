/*
 * Finds heterozygous sites of a normal sample inside the target intervals, counts reference and
 * alternate reads there for the normal and its tumor, and converts such site lists to and from
 * text. For a window, exec fetches reference and reads, marks the target positions, has countReads
 * tally bases into two arrays of five slots a position, and has collectSites turn the tallies into
 * sites. The sites gather in normal_ and tumor_ across windows until done moves them out. Windows
 * of one contig have to come in ascending order, because the target cursor does not go back.
 */
#include "algo/cnv/TNcnv.h"

#include "algo/cnv/cnv_internal.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <boost/math/special_functions/beta.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace {

// Slots 0 to 3 are A, C, G and T in either case; slot 4 takes all other bytes, so a lookup can
// index five counters without a range check.
std::array<uint8_t, 256> makeSlots()
{
    std::array<uint8_t, 256> slots;
    slots.fill(4);
    const char* letters = "ACGT";
    for (int i = 0; i < 4; ++i) {
        slots[(uint8_t)letters[i]] = (uint8_t)i;
        slots[(uint8_t)(letters[i] + 32)] = (uint8_t)i;
    }
    return slots;
}

[[noreturn]] void illFormed(size_t line, const std::string& source)
{
    if (source.empty())
        throw RuntimeError(formatText("Ill-formed tumor pileup file. (line %zu)", line));
    throw RuntimeError(formatText("Ill-formed tumor pileup file. (line %zu of %s)", line, source.c_str()));
}

// A whole base-10 count, 0 or more.
bool countField(std::string_view text, int32_t& out)
{
    // An int32_t needs at most ten digits, so the cap keeps v from overflowing int64_t. 9999999999
    // passes it and fails the INT32_MAX test below.
    if (text.empty() || text.size() > 10)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX)
        return false;
    out = (int32_t)v;
    return true;
}

} // namespace

int tncnv::baseSlot(uint8_t base)
{
    static const std::array<uint8_t, 256> slots = makeSlots();
    return slots[base];
}

// Two-sided p-value for m of d reads showing the commonest base when both alleles are equally
// likely: twice the chance of k = d - m or fewer. d = 10, m = 8 gives k = 2 and 2 * 56/1024 =
// 0.109. The doubling is not capped, so d = 2, m = 1 gives 1.5.
double tncnv::hetPValue(int32_t d, int32_t m)
{
    const int32_t k = d - m;
    // m can exceed d because evaluateSite takes its maximum over the fifth slot too, which d
    // leaves out.
    if (k < 0)
        return 0;
    if (k >= d)
        return 2;
    // P(X <= k) for Binomial(d, 1/2) is I_{1/2}(d - k, k + 1).
    return 2 * boost::math::ibeta((double)(d - k), (double)k + 1, 0.5);
}

tncnv::SiteEvidence tncnv::evaluateSite(const int32_t counts[5], uint8_t refBase, int32_t minReads, bool hetTest,
                                        double pThresh)
{
    const int32_t d = counts[0] + counts[1] + counts[2] + counts[3];
    // Other bases count toward the depth but not toward d or the alternate count. {6, 5, 0, 0, 3}
    // meets a minimum of 14 although d is 11, and reference A then yields {6, 5}.
    if ((int64_t)d + counts[4] < minReads)
        return {};
    if (hetTest) {
        const int32_t m = *std::max_element(counts, counts + 5);
        // m == d covers a site where a single base is all there is. The negated comparison also
        // turns away a NaN p-value.
        if (m == 0 || m == d || !(hetPValue(d, m) > pThresh))
            return {};
    }
    // An N (or other) reference base has no reference count.
    const int slot = baseSlot(refBase);
    if (slot > 3)
        return {};
    return {counts[slot], d - counts[slot]};
}

std::string tncnv::formatSites(const std::vector<HetSiteCount>& sites)
{
    std::string text = "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n";
    for (const HetSiteCount& s : sites) {
        // Every byte of the name, as read: a "%s" would stop at a NUL.
        text += s.contig;
        // Positions are 0-based in memory and 1-based in the text. Widening before the + 1 keeps
        // 4294967295 from wrapping to 0; addTumorSite takes the resulting 4294967296 back.
        appendFormat(text, "\t%llu\t%d\t%d\n", (unsigned long long)s.position + 1, s.refCount, s.altCount);
    }
    return text;
}

namespace {

// One line of a tumor site file; sites without reads are left out.
void addTumorSite(std::string_view line, size_t lineNumber, const std::string& source, std::vector<HetSiteCount>& sites)
{
    if (line.empty() || line[0] == '#' || line.substr(0, 6) == "CONTIG")
        return;
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos)
            break;
        from = tab + 1;
    }
    if (fields.size() < 4)
        illFormed(lineNumber, source);
    HetSiteCount site;
    site.contig = std::string(fields[0]);
    uint64_t position = 0;
    // Position 0 would wrap to the largest unsigned value.
    if (parseWholeUInt64(fields[1], 0, position) || position < 1 || position > (uint64_t)UINT32_MAX + 1 ||
        !countField(fields[2], site.refCount) || !countField(fields[3], site.altCount))
        illFormed(lineNumber, source);
    site.position = (uint32_t)(position - 1);
    // A site without reads has no allele fraction.
    if ((int64_t)site.refCount + site.altCount == 0)
        return;
    // Each count fits int32_t on its own, but a sum such as 2000000000 + 2000000000 does not.
    if ((int64_t)site.refCount + site.altCount > INT32_MAX)
        illFormed(lineNumber, source);
    sites.push_back(std::move(site));
}

} // namespace

std::vector<HetSiteCount> tncnv::parseTumorSites(std::string_view text)
{
    std::vector<HetSiteCount> sites;
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        addTumorSite(text.substr(0, eol), ++lineNumber, std::string(), sites);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    }
    return sites;
}

// A failure to open becomes InvalidArgument, while an ill-formed line stays a RuntimeError because
// the reading loop is outside the try.
std::vector<HetSiteCount> tncnv::readTumorSites(const std::string& path, const std::string& owner)
{
    std::unique_ptr<TextFileReader> in;
    try {
        in = std::make_unique<TextFileReader>(owner, path);
    } catch (const RuntimeError& e) {
        throw InvalidArgument(std::string("Failed to open tumor pileup file. ") + e.what());
    }
    const std::string shown = redactSecrets(path);
    std::vector<HetSiteCount> sites;
    for (std::string line; in->next(line);)
        addTumorSite(line, in->lineNumber(), shown, sites);
    return sites;
}

// ---- the engine

TNcnv::Engine::Engine(const AlgoContext& ctx, TNcnv& stage) : Algo::Engine(ctx, stage), stage_(stage) {}

void TNcnv::Engine::init()
{
    Algo::Engine::init();
    cursor_ = 0;
    contig_.clear();
    normal_.clear();
    tumor_.clear();
}

void TNcnv::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    static Timer* initialLocationTimer = getTimer("initial_location");
    static Timer* findIntervalTimer = getTimer("find_interval");
    // n is how many loci from begin this step covers; marks and counts are indexed by the offset
    // from begin.
    const int64_t n = cnv::fetchStep(*ctx_, stage_.name(), stage_.noReadInput, stage_.readFlagMask, begin, end, ref_,
                                     reads_, nullptr);
    if (n < 1)
        return;
    const char* contig = ctx_->shard.contig;
    auto at = stage_.targetsByContig.find(contig);
    if (at == stage_.targetsByContig.end())
        return;
    // The cursor indexes the target list of one contig and means nothing in another.
    if (contig_ != contig) {
        contig_ = contig;
        cursor_ = 0;
    }
    const std::vector<IntervalList::Target>& list = at->second;
    const Locus stop = begin + (Locus)n;
    bool any = false;
    {
        TimerScope scope(initialLocationTimer);
        marked_.assign((size_t)n, 0);
        // Starts at the last target that overlapped an earlier window, since it may reach into
        // this one. When the whole list lies before begin, the cursor parks on its last target to
        // spare later windows the scan. The break relies on targets sorted by start.
        for (size_t k = cursor_; k < list.size(); ++k) {
            const IntervalList::Target& t = list[k];
            if (t.end <= begin) {
                if (k + 1 == list.size())
                    cursor_ = (uint32_t)k;
                continue;
            }
            if (t.start >= stop)
                break;
            for (Locus p = std::max(begin, (Locus)t.start); p < std::min(stop, (Locus)t.end); ++p)
                marked_[p - begin] = 1;
            cursor_ = (uint32_t)k;
            any = true;
        }
    }
    if (!any)
        return;
    normalCounts_.assign((size_t)n * 5, 0);
    tumorCounts_.assign((size_t)n * 5, 0);
    {
        TimerScope scope(findIntervalTimer);
        countReads(begin, n);
    }
    collectSites(contig, begin, n);
}

void TNcnv::Engine::countReads(Locus begin, int64_t length)
{
    const Locus stop = begin + (Locus)length;
    for (Read* read : reads_) {
        if (read->len == 0 || read->pos == read->end)
            continue;
        const char* sample = read->readGroup ? read->readGroup->sample : nullptr;
        if (!sample)
            continue;
        // A sample named both ways counts for the normal.
        int32_t* counts;
        if (stage_.normal_sample == sample)
            counts = normalCounts_.data();
        else if (stage_.tumor_sample == sample)
            counts = tumorCounts_.data();
        else
            continue;
        if ((int32_t)read->qual < stage_.min_map_qual)
            continue;
        const uint8_t* bases = read->getBases();
        const uint8_t* quals = read->getQuals();
        CigarWalk w;
        read->initCigarWalk(w, begin, stop, KIND_MATCH);
        while (read->nextCigarBlock(w)) {
            for (uint32_t p = w.blockRefStart, q = w.blockQueryStart; p < w.refPos; ++p, ++q) {
                // The range tests come first because marked_ has entries for the window alone, and
                // q is held inside the read before quals and bases are indexed.
                if (p < begin || p >= stop || !marked_[p - begin] || q >= (uint32_t)read->len)
                    continue;
                if ((int32_t)quals[q] >= stage_.min_base_qual)
                    ++counts[(size_t)(p - begin) * 5 + (size_t)tncnv::baseSlot(bases[q])];
            }
        }
    }
}

void TNcnv::Engine::collectSites(const char* contig, Locus begin, int64_t length)
{
    for (int64_t j = 0; j < length; ++j) {
        if (!marked_[(size_t)j])
            continue;
        const uint8_t refBase = (uint8_t)ref_[(size_t)j];
        const tncnv::SiteEvidence normal = tncnv::evaluateSite(&normalCounts_[(size_t)j * 5], refBase,
                                                               stage_.min_raw_reads, true, stage_.pThresh);
        // The normal alone decides which sites exist; 0 and 0 is how evaluateSite rejects one.
        if (normal.ref == 0 && normal.alt == 0)
            continue;
        normal_.push_back({contig, begin + (uint32_t)j, normal.ref, normal.alt});
        // No heterozygosity test here, so a tumor site at 0 and 30 is kept. The tumor list may
        // lack sites the normal list has; match the two by position, not by index.
        const tncnv::SiteEvidence tumor = tncnv::evaluateSite(&tumorCounts_[(size_t)j * 5], refBase,
                                                              stage_.min_raw_reads, false, stage_.pThresh);
        if (tumor.ref != 0 || tumor.alt != 0)
            tumor_.push_back({contig, begin + (uint32_t)j, tumor.ref, tumor.alt});
    }
}

Algo::Result* TNcnv::Engine::done()
{
    auto* r = new TNcnv::Result;
    r->normal = std::move(normal_);
    r->tumor = std::move(tumor_);
    // A moved-from vector has no specified content, so both are cleared explicitly.
    normal_.clear();
    tumor_.clear();
    return r;
}
