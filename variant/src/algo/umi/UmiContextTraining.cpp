// The training data of the UMI error models: the deep sites of a block and
// the block's UMI families laid over them.
#include "algo/umi/UmiContext.h"

#include "algo/umi/ReadCluster.h"
#include "algo/umi/UmiContext_internal.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/FamilyObs.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiByBigDataModel.h"
#include "algo/umi/UmiSwitches.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

using UMI_MODEL::LocusAlleleCount;
using UMI_MODEL::LocusDepthCount;
using UMI_MODEL::TidInterval;

namespace {

constexpr size_t kDepthTaskReads = 20000;
constexpr int64_t kFamilyTaskReads = 2000;
constexpr double kQualityFraction = 0.9;
// A floor under the cutoff derived from the histogram. A configured modelMinBaseQual of 1 or more
// is taken as it is, even below this.
constexpr int32_t kLowestTrainingQual = 25;

// Fixed for the process at the first call, as the first block decides it.
int32_t trainingMinDepth(bool withCorrection)
{
    static const int32_t depth = umiEnvInt("model_locus_min_depth", withCorrection ? 1000 : 600);
    return depth;
}

// Index of the largest value. The strict comparison leaves a tie with the lowest index, so {3, 7,
// 7, 1} gives 1, and a count of 0 or 1 gives 0 without reading a value.
template <class T>
int32_t largestFirst(const T* values, int32_t count)
{
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (values[i] > values[best])
            best = i;
    return best;
}

}  // namespace

namespace umi_training {

std::vector<std::pair<size_t, size_t>> depthTaskRanges(size_t reads)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t b = 0; b < reads; b += kDepthTaskReads)
        ranges.emplace_back(b, std::min(reads, b + kDepthTaskReads));
    return ranges;
}

// Spends a budget of 90% of the bases from the highest quality down. With 50 bases at 40, 45 at 30
// and 5 at 10 the budget is 90; it falls to 40 after quality 40 and to -5 after quality 30, so the
// cutoff is 30.
int32_t qualityCutoff(const uint64_t histogram[256])
{
    uint64_t total = 0;
    for (int q = 0; q < 256; ++q)
        total += histogram[q];
    int64_t remaining = (int64_t)((double)total * kQualityFraction);
    int32_t cutoff = -1;
    for (int q = 255; q >= 0 && remaining >= 0; --q) {
        if (!histogram[q])
            continue;
        remaining -= (int64_t)histogram[q];
        cutoff = q;
    }
    return cutoff;
}

// One pass over the sites keeps a single open run [runStart, runEnd) and closes it at the first
// shallow or non-adjacent position. The open run outlives an interval, so two intervals that touch
// on tid can form one run.
std::vector<TidInterval> deepRuns(const LocusDepthCount& depth, int32_t tid, uint32_t begin, uint32_t end,
                                  int32_t minDepth, int32_t minRun)
{
    std::vector<TidInterval> runs;
    bool open = false;
    uint32_t runStart = 0, runEnd = 0;
    auto close = [&] {
        // The length is tested before clipping, so a long run that reaches just a few positions
        // into [begin, end) still counts. With begin 1000 and minRun 50, a run [951, 1001) passes
        // and yields [1000, 1001).
        if (open && runEnd - runStart >= (uint32_t)minRun) {
            uint32_t s = std::max(runStart, begin), e = std::min(runEnd, end);
            if (s < e)
                runs.push_back({tid, s, e});
        }
        open = false;
    };
    for (const auto& [interval, sites] : depth.counts) {
        for (size_t i = 0; i < sites.size(); ++i) {
            const UMI_MODEL::DepthCount& d = sites[i];
            int64_t total = 0;
            for (int32_t k = 0; k < std::clamp(d.baseSlots, 0, 4); ++k)
                total += d.base[k];
            const uint32_t pos = interval.start + (uint32_t)i;
            if (total >= minDepth) {
                // Extending needs the very next position, so a gap between intervals ends the run
                // although no shallow site was seen.
                if (open && pos == runEnd && interval.tid == tid) {
                    ++runEnd;
                    continue;
                }
                close();
                open = true;
                runStart = pos;
                runEnd = pos + 1;
            } else {
                close();
            }
        }
    }
    close();
    return runs;
}

}  // namespace umi_training

// Works in three steps: count depth and qualities over the padded window, keep the deep runs, then
// build an allele counter with the major states of the deep sites filled in. A null return means
// that too few reads, no usable contig or no deep run was found, and leaves the training quality
// in param unchanged. On success that quality is set here for collectModelData to read, and the
// caller owns the returned counter.
UMI_MODEL::LocusAlleleCount* UmiContext::countLocusDepth(uint32_t begin, uint32_t end, const std::vector<Read*>& reads,
                                                         thread_coop* pool)
{
    const int32_t minDepth = trainingMinDepth(eccModel != nullptr);
    // The pad is minRun - 1, so a deep run that covers a single position of the block can be seen
    // at its full required length from either side.
    const uint32_t pad = eccModel ? 49 : 9;
    const int32_t minRun = eccModel ? 50 : 10;
    // Both ends saturate rather than wrap: begin 5 with pad 9 starts at 0, and a block end near
    // UINT32_MAX stops there.
    const uint32_t start = begin > pad ? begin - pad : 0;
    const uint32_t stop = end > UINT32_MAX - pad ? UINT32_MAX : end + pad;
    std::vector<Read*> selected;
    for (Read* r : reads)
        if (r->pos < stop && r->end > start)
            selected.push_back(r);
    // The empty test still matters when minDepth is zero or negative, as front() is taken next.
    if ((int64_t)selected.size() < minDepth || selected.empty())
        return nullptr;

    // Straight from the contig index: a name is never formatted and parsed.
    const int32_t tid = selected.front()->tid;
    if (!header || tid < 0 || (size_t)tid >= header->contigs.size())
        return nullptr;
    const Contig& contig = header->contigs[(size_t)tid];
    const uint32_t last = contig.end > 0 ? std::min(stop, (uint32_t)contig.end) : stop;
    if (start >= last)
        return nullptr;
    // Bit 1 asks for base counts and bit 2 for indel counts.
    const int32_t flags = param.model.err_model_mode & 3;
    const std::vector<TidInterval> window = {{tid, start, last}};
    auto depth = std::make_unique<LocusDepthCount>(window, flags);
    uint64_t histogram[256] = {};
    {
        static Timer* timer = getTimer("LocusDepthCount::accum");
        TimerScope scope(timer);
        auto countRange = [&selected](size_t b, size_t e, LocusDepthCount& into, uint64_t* hist) {
            for (size_t i = b; i < e; ++i) {
                Read* r = selected[i];
                into.accum(r);
                const uint8_t* q = r->getQuals();
                // A read without qualities still goes to the depth counter but adds nothing to the
                // histogram.
                for (int32_t k = 0; q && k < r->len; ++k)
                    ++hist[q[k]];
            }
        };
        if (!pool || selected.size() <= kDepthTaskReads) {
            countRange(0, selected.size(), *depth, histogram);
        } else {
            const auto ranges = umi_training::depthTaskRanges(selected.size());
            std::mutex mutex;
            // Tasks count into private counters and take the lock just for the merge. The
            // histogram merge adds integers, so the order in which tasks finish does not change
            // the cutoff.
            runTasks(pool, ranges.size(), [&](size_t i) {
                LocusDepthCount own(window, flags);
                uint64_t ownHist[256] = {};
                countRange(ranges[i].first, ranges[i].second, own, ownHist);
                std::lock_guard<std::mutex> lock(mutex);
                *depth += own;
                for (int q = 0; q < 256; ++q)
                    histogram[q] += ownHist[q];
            });
        }
    }

    // The counter covers the padded window, but the block's own bounds are passed for clipping, so
    // the padding yields no training sites.
    const auto runs = umi_training::deepRuns(*depth, tid, begin, end, minDepth, minRun);
    if (runs.empty())
        return nullptr;
    auto counts = std::make_unique<LocusAlleleCount>(runs);
    for (auto& [interval, sites] : counts->counts) {
        for (size_t i = 0; i < sites.size(); ++i) {
            const UMI_MODEL::DepthCount* d = depth->lookup(interval.tid, interval.start + (int64_t)i);
            if (!d)
                continue;
            UMI_MODEL::AlleleCount& a = sites[i];
            a.base.siteState = largestFirst(d->base, std::clamp(d->baseSlots, 1, 4));
            a.base.hist.assign(UMI_MODEL::kHistSize, UMI_MODEL::BaseHistEntry{});
            if (param.model.err_model_mode & 2) {
                a.indel.siteState = largestFirst(d->indel, std::clamp(d->indelSlots, 1, 5));
                a.indel.hist.assign(UMI_MODEL::kHistSize, 0);
            }
        }
    }
    depth.reset();

    const int32_t cutoff = umi_training::qualityCutoff(histogram);
    if (param.debug > 2) {
        uint64_t total = 0;
        for (uint64_t c : histogram)
            total += c;
        fprintf(stderr, "%s:%d-%d total bq %ld cutoff bq at %f is %d\n", contig.name, (int)begin + 1, (int)end,
                (long)total, kQualityFraction, cutoff);
    }
    // An empty histogram gives cutoff -1, which the floor turns into 25; a derived 37 stays 37.
    param.model.err_model_train_min_base_qual =
        modelMinBaseQual >= 1 ? modelMinBaseQual : std::max(cutoff, kLowestTrainingQual);
    return counts.release();
}

namespace {

struct TrainingDatum {
    std::unique_ptr<UMI_MODEL::UMIErrorModel::DatumWithReads> datum;
    int64_t reads = 0;
};

}  // namespace

// Filters and regroups the clusters into families, turns them into datums and accumulates these
// into alleleCount, which must be there already or the call does nothing. The minimum base quality
// comes from param, so when countLocusDepth derives it, that call has to come first.
void UmiContext::collectModelData(const std::deque<PairedReadCluster>& pairs,
                                  const std::deque<SingleReadCluster>& singles, thread_coop* pool)
{
    if (!alleleCount)
        return;
    PairedReadClusterArray pairedFamilies;
    SingleReadClusterArray singleFamilies;
    for (const PairedReadCluster& c : pairs) {
        if (c.reads.size() < 2)
            continue;
        if (eccModel)
            eccModel->groupPaired(c, pairedFamilies, nullptr, nullptr);
        else
            pairedFamilies.push_back(c);
    }
    for (const SingleReadCluster& c : singles) {
        if (c.reads.size() < 2)
            continue;
        if (eccModel)
            eccModel->groupSingle(c, singleFamilies, nullptr, nullptr);
        else
            singleFamilies.push_back(c);
    }

    const UmiModelParam& model = param.model;
    std::vector<TrainingDatum> datums;
    const bool combine = UmiSwitches::get().combineOverlap;
    for (ReadArray& reads : umi_training::trainingFamilies(pairedFamilies, singleFamilies, combine)) {
        TrainingDatum d;
        d.reads = (int64_t)reads.size();
        d.datum = std::make_unique<UMI_MODEL::UMIErrorModel::DatumWithReads>(&model, reads);
        datums.push_back(std::move(d));
    }
    if (datums.empty())
        return;

    // These models are used just to make contexts, with a null candidate; no rate is fitted here.
    const UMI_MODEL::UMIBaseErrorModelByBigData baseScratch(model);
    const UMI_MODEL::UMIIndelErrorModelByBigData indelScratch(model);
    const bool duplex = eccModel && eccModel->strandSuffix() > 0;
    const std::string tag = param.umi_tag;
    const char* stage = algoName.c_str();
    auto accumulate = [&](UMI_MODEL::UMIErrorModel::DatumWithReads& d, LocusAlleleCount& into) {
        // Prepared here rather than when the datum is built, so with a pool this work is spread
        // over the tasks. It has to come before the clips, events and consensusLength are used.
        d.prepare();
        ReadArray strands[2];
        if (duplex) {
            for (Read* r : d.reads) {
                // Reads whose digit is neither 0 nor 1 join no strand. A family without any strand
                // read is skipped; one with a single strand is counted from d.reads, which still
                // includes its reads without such a digit.
                int digit = tag_last_digit(static_cast<const BAMRead*>(r), tag.c_str(), stage);
                if (digit == 0 || digit == 1)
                    strands[digit].push_back(r);
            }
            if (strands[0].empty() && strands[1].empty())
                return;
        }
        const bool bothStrands = !strands[0].empty() && !strands[1].empty();
        const int32_t minQual = model.err_model_train_min_base_qual;
        // Both strands in one family: counted strand by strand into the
        // duplex agreement; otherwise as one family.
        auto counted = [&](const auto& run) {
            if (bothStrands) {
                // The flag lives in the counter, not in the call, so it must be back at 0 before
                // the next family that is counted as a whole.
                into.duplex.active = 1;
                run(strands[0]);
                run(strands[1]);
                into.duplex.active = 0;
            } else {
                run(d.reads);
            }
        };
        if (model.err_model_mode & 1) {
            std::unique_ptr<UMI_MODEL::RepAwareErrorModel> ctx(baseScratch.makeContext(nullptr, &d));
            // The likelihood and count arrays that the model fits pass are null here; the results
            // go into the allele counter instead.
            counted([&](const ReadArray& reads) {
                UMI_MODEL::accumBaseDatum(*ctx, minQual, reads, nullptr, d.clips, d.start, d.end, d.consensusLength,
                                          d.events, d.cigar, d.insertions, nullptr, nullptr, &into, true);
            });
        }
        if (model.err_model_mode & 2) {
            std::unique_ptr<UMI_MODEL::RepAwareErrorModel> ctx(indelScratch.makeContext(nullptr, &d));
            counted([&](const ReadArray& reads) {
                UMI_MODEL::accumIndelDatum(*ctx, reads, nullptr, d.clips, d.start, d.end, d.consensusLength, d.events,
                                           d.cigar, d.insertions, nullptr, nullptr, &into, nullptr, nullptr, true);
            });
        }
    };

    int64_t total = 0;
    for (const TrainingDatum& d : datums)
        total += d.reads;
    if (!pool || total <= kFamilyTaskReads) {
        for (TrainingDatum& d : datums) {
            accumulate(*d.datum, *alleleCount);
            d.datum.reset();
        }
        return;
    }
    std::vector<int64_t> sizes;
    for (const TrainingDatum& d : datums)
        sizes.push_back(d.reads);
    const auto ranges = umi_training::familyTaskRanges(sizes);
    std::mutex mutex;
    LocusAlleleCount* shared = alleleCount;
    runTasks(pool, ranges.size(), [&](size_t i) {
        // Same intervals and site states, counts zeroed.
        LocusAlleleCount own({});
        own += *shared;
        own.reset();
        for (size_t k = ranges[i].first; k < ranges[i].second; ++k) {
            accumulate(*datums[k].datum, own);
            datums[k].datum.reset();
        }
        std::lock_guard<std::mutex> lock(mutex);
        *shared += own;
    });
}

// Replaces both counters from a raw dump of native int32_t values without a header: for each site
// the base slots, then the indel slots, in the order of depthCount->counts. The intervals and mode
// flags must therefore match those of the dump. A site with 4 base and 5 indel slots takes 36
// bytes.
void UmiContext::loadTrainingPrepData(const std::vector<TidInterval>& intervals, const std::string& path)
{
    const int32_t flags = param.model.err_model_mode & 3;
    if (depthCount)
        umi_models::destroy(depthCount);
    depthCount = new LocusDepthCount(intervals, flags);
    FILE* f = std::fopen(path.c_str(), "rb");
    // Throws, so the code after a call to it is not reached. It closes the file first because a
    // FILE* has no destructor.
    auto fail = [&] {
        if (f)
            std::fclose(f);
        throw RuntimeError(formatError("%s: Failed to load umi_training_prep_data file %s\n", algoName.c_str(),
                                       redactSecrets(path).c_str()));
    };
    if (!f)
        fail();
    for (auto& [interval, sites] : depthCount->counts) {
        for (UMI_MODEL::DepthCount& d : sites) {
            const size_t nb = (size_t)std::clamp(d.baseSlots, 0, 4), ni = (size_t)std::clamp(d.indelSlots, 0, 5);
            if (std::fread(d.base, sizeof(int32_t), nb, f) != nb || std::fread(d.indel, sizeof(int32_t), ni, f) != ni)
                fail();
        }
    }
    std::fclose(f);
    std::vector<bool> bits;
    const UmiModelParam& model = param.model;
    // selectMajorSites fills bits and fillAlleleCount reads them, so the two calls must stay in
    // this order and the new counter must cover the same intervals.
    depthCount->selectMajorSites(bits, model.locus_max_sites, model.locus_min_depth, model.locus_max_delta);
    auto counts = std::make_unique<LocusAlleleCount>(intervals);
    depthCount->fillAlleleCount(bits, *counts);
    // The old allele counter is kept until the new one is complete, so a failed read leaves it in
    // place.
    if (alleleCount)
        umi_models::destroy(alleleCount);
    alleleCount = counts.release();
}
