/*
 * Counts, for one shard, which base each sample's reads show at population SNPs. For each window
 * exec clips the range to the reference bases fetched, loads VCF records and reads, lets
 * selectSites set up the sites and countReads fill their counts, then moves the counts into the
 * record vectors that done hands over. sites and siteCounts share their keys and live for one
 * window; the order of samples fixes which slot of a site's counts belongs to which sample.
 */
#include "algo/onco/contamination/ContaminationModel.h"

#include "algo/onco/common/PopulationAf.h"
#include "algo/ReferenceWindow.h"
#include "base/ParseUtils.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

ContaminationModel::Engine::Engine(const AlgoContext& ctx, ContaminationModel& stage)
    : Algo::Engine(ctx, stage),
      stage_(stage),
      vcfCache(std::make_unique<VCFCache>(*stage.vcfCache)),
      vcfHeader(stage.vcfHeader)
{
    // The tumor takes index 0 and the normal, when named, index 1; exec relies on this order when
    // it splits the counts into the two record vectors.
    samples.push_back(stage.tumor_sample);
    if (!stage.normal_sample.empty())
        samples.push_back(stage.normal_sample);
    for (const ReadGroup& g : ctx.reads->getHeader()->readGroups) {
        if (g.index < 0)
            continue;
        // Read group indexes may have gaps, so new slots start at -1: with groups 0 and 3 the
        // table has four entries, and 1 and 2 belong to no sample.
        if ((size_t)g.index >= sampleOfGroup_.size())
            sampleOfGroup_.resize((size_t)g.index + 1, -1);
        int sample = -1;
        for (size_t i = 0; i < samples.size() && g.sample; ++i)
            if (samples[i] == g.sample) {
                sample = (int)i;
                break;
            }
        sampleOfGroup_[(size_t)g.index] = sample;
    }
}

ContaminationModel::Engine::~Engine() = default;

void ContaminationModel::Engine::init()
{
    Algo::Engine::init();
    vcfCache->seekContig(ctx_->shard.contig);
}

void ContaminationModel::Engine::exec(Locus begin, Locus end)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* vcfTimer = getTimer("fetch_vcf");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* pileupTimer = getTimer("build_pileup");
    winBegin_ = end;
    begin_ = begin;
    end_ = end;
    Locus windowEnd = end;
    {
        TimerScope t(refTimer);
        const Locus start = begin > 0 ? begin - 1 : 0;
        const size_t fetched =
            fetchReferenceWindow(*ctx_->reference, stage_.name(), ctx_->shard.contig, start, end + 1, bases_);
        if (fetched == 0)
            return;
        // fetched counts from start, one base before begin, so a short fetch shrinks the window:
        // begin 100, end 200 and 51 bases fetched give 99 + 51 = 150.
        windowEnd = std::min<Locus>(end, start + (Locus)fetched);
    }
    events.clear();
    {
        TimerScope t(vcfTimer);
        vcfCache->setWindow(begin, windowEnd);
        vcfCache->getEvents(begin, windowEnd, events);
    }
    if (events.empty())
        return;
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(begin, windowEnd, stage_.read_flag_mask, reads_);
    }
    // A window without reads yields no records, whereas a single fetched read is enough for each
    // selected site to get one, even with zero counts.
    if (reads_.empty())
        return;
    TimerScope t(pileupTimer);
    selectSites(begin, windowEnd);
    if (!sites.empty())
        countReads(reads_, begin, windowEnd);
    // Map order keeps the window's records ascending by position, the order in which matchSites
    // later walks them.
    for (auto& [position, counts] : siteCounts) {
        tumorRecords.push_back(std::move(counts[0]));
        if (counts.size() > 1)
            normalRecords.push_back(std::move(counts[1]));
    }
    sites.clear();
    siteCounts.clear();
}

namespace {

// The first value of the INFO key named exactly AF; false without one or
// for ".". A value that is no frequency fails naming the file.
bool alleleFrequency(const VcfEvent& e, const std::string& stage, const std::string& path, double& value)
{
    VcfFieldIter it;
    for (int k = it.init(e, -1); k >= 0; k = it.next()) {
        if (it.keyLength != 2 || std::memcmp(it.key, "AF", 2) != 0)
            continue;
        if (!it.value)
            return false;
        const char* comma = static_cast<const char*>(std::memchr(it.value, ',', (size_t)it.valueLength));
        return populationAf(std::string_view(it.value, comma ? (size_t)(comma - it.value) : (size_t)it.valueLength),
                            stage, path, e.text, e.pos + 1, value);
    }
    return false;
}

} // namespace

bool ContaminationModel::parseAlleleFrequency(const char* value, size_t length, double& out)
{
    const char* comma = static_cast<const char*>(std::memchr(value, ',', length));
    // The copy ends the text at the first comma or at length, since the parser takes a C string.
    // On failure out keeps its old value.
    const std::string first(value, comma ? (size_t)(comma - value) : length);
    double af = 0;
    if (parseWholeDouble(first.c_str(), af) != 0)
        return false;
    out = af;
    return true;
}

void ContaminationModel::Engine::selectSites(Locus begin, Locus windowEnd)
{
    // Positions where more than one record starts are ambiguous.
    std::map<Locus, int> starts;
    for (const VcfEvent* e : events)
        ++starts[e->pos];
    for (const VcfEvent* e : events) {
        // starts was counted over all events before any other test, so an indel at the same
        // position also rules out a SNP there.
        if (starts[e->pos] != 1 || e->pos < begin || e->pos >= windowEnd)
            continue;
        // Both allele columns must be one character long; an ALT of "A,T" has length 3, so sites
        // with several alternates drop out along with indels.
        if (e->columnLength(1) != 1 || e->columnLength(2) != 1)
            continue;
        double af = 0;
        // Both bounds are exclusive: with 0.01 and 0.2, a frequency of exactly 0.2 is left out.
        if (!alleleFrequency(*e, stage_.name(), stage_.vcf, af) || !(af > stage_.min_af && af < stage_.max_af))
            continue;
        sites[e->pos] = e;
        PileupRecord r;
        r.contig = ctx_->shard.contig;
        r.position = e->pos;
        r.allele_frequency = af;
        siteCounts[e->pos].assign(samples.size(), r);
    }
}

void ContaminationModel::Engine::countReads(const std::vector<Read*>& reads, Locus begin, Locus windowEnd)
{
    for (Read* r : reads) {
        if (!r->readGroup || r->readGroup->index < 0 || (size_t)r->readGroup->index >= sampleOfGroup_.size())
            continue;
        const int sample = sampleOfGroup_[(size_t)r->readGroup->index];
        if (sample < 0)
            continue;
        Locus from = std::max(begin, r->pos), to = std::min(windowEnd, r->end);
        // Equal lower bounds mean that no site lies in [from, to), which spares the CIGAR walk.
        if (from >= to || sites.lower_bound(from) == sites.lower_bound(to))
            continue;
        // Bases past the other end of a short fragment are adapter, not sample.
        const int64_t t = r->isize, mateStart = r->mpos;
        // The mask 0xd requires a paired read with itself and its mate mapped; 0x20 is the mate's
        // strand, which must be opposite to the read's.
        if (t != 0 && t <= 100 && (r->flag & 0xd) == 0x1 && r->isReverse() != ((r->flag & 0x20) != 0)) {
            if (r->isReverse()) {
                if ((int64_t)r->end > mateStart + 1)
                    from = (Locus)std::max<int64_t>(from, mateStart);
            } else if (mateStart + t >= (int64_t)r->pos) {
                // A forward read at 1000 with isize 60 is counted up to 1060, even if it aligns
                // over 100 bases.
                to = (Locus)std::min<int64_t>(to, (int64_t)r->pos + std::llabs(t));
            }
        }
        if (from >= to)
            continue;
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
        while (r->nextCigarBlock(w))
            countBlock(r, w.blockRefStart, w.refPos, w.blockQueryStart, w.kind == KIND_DEL, (size_t)sample);
    }
}

void ContaminationModel::Engine::countBlock(Read* read, Locus blockStart, Locus blockEnd, uint32_t blockQuery,
                                            bool deletion, size_t sample)
{
    const bool filtered = deletion || read->qual < stage_.min_map_qual;
    const uint8_t* bases = nullptr;
    const uint8_t* quals = nullptr;
    for (auto it = sites.lower_bound(blockStart); it != sites.end() && it->first < blockEnd; ++it) {
        PileupRecord& record = siteCounts[it->first][sample];
        if (filtered) {
            ++record.filtered;
            continue;
        }
        if (!bases) {
            bases = read->getBases();
            quals = read->getQuals();
        }
        // A block starting at reference 500 and query 20 shows site 507 at query offset 27.
        const uint32_t offset = blockQuery + (it->first - blockStart);
        // A base below the quality limit enters no count, not even filtered; without qualities the
        // test is skipped.
        if (quals && quals[offset] < stage_.min_base_qual)
            continue;
        const char base = (char)bases[offset];
        const VcfEvent* e = it->second;
        // N enters no count; bases that match neither allele later give the sample's error rate.
        if (base == e->column(1)[0])
            ++record.ref_count;
        else if (base == e->column(2)[0])
            ++record.alt_count;
        else if (base != 'N')
            ++record.other_alt_count;
    }
}

Algo::Result* ContaminationModel::Engine::done()
{
    auto* result = new Result;
    result->tumorRecords = std::move(tumorRecords);
    result->normalRecords = std::move(normalRecords);
    tumorRecords.clear();
    normalRecords.clear();
    return result;
}
