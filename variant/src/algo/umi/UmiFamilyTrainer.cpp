// trainErrorModels: UMI groups of tag-ordered chunk files, split into
// families and handed to the plain models, then the family fits.
#include "algo/umi/UmiTraining.h"

#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/ClusterUmiReads.h"
#include "algo/umi/FamilyObs.h"
#include "algo/umi/UMIParam.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/streams/BamChunkImpl.h"
#include "readdata/streams/MultiChunkStream.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace UMI_MODEL {

namespace {

const char* const kStage = "trainErrorModels";

// Turns one UMI value's reads at a time into families, offers them to both models and owns the
// reads whose families a model still refers to. Bit 1 of state means the base model takes no more
// families, bit 2 the same for the indel model; at 3 the caller stops reading.
struct FamilyCollector {
    const UMIParam& param;
    const ClusterUmiReads* clusterer;
    UMIBaseErrorModel* base;
    UMIIndelErrorModel* indel;
    std::vector<std::vector<Read*>> kept;
    PairedReadClusterArray paired;
    SingleReadClusterArray single;
    int64_t reads = 0;
    int64_t activeReads = 0;
    int32_t state = 0;

    void offer(std::vector<Read*>& family)
    {
        // Every family counts towards the training budget, also single reads and families that are
        // dropped below.
        reads += (int64_t)family.size();
        bool keep = false;
        // A family needs at least two reads and a mapped first read (flag 0x4 clear) to reach a
        // model.
        if (family.size() >= 2 && !(family.front()->flag & 0x4)) {
            bool kb = false, ki = false;
            if (base && !(state & 1))
                kb = base->addFamily(family);
            if (indel && !(state & 2))
                ki = indel->addFamily(family);
            // addFamily returns true only when its datum refers to the reads, so one true answer
            // is enough to keep them alive.
            keep = kb || ki;
        }
        if (keep) {
            activeReads += (int64_t)family.size();
            kept.push_back(std::move(family));
        } else {
            // No datum points at these reads, so they are freed now; a family counted through a
            // datum without reads also ends here.
            for (Read* r : family)
                delete r;
        }
    }

    // One UMI value's reads (taken over).
    void collect(const ReadFileHeader& header, std::vector<BAMRead*>& group)
    {
        // With duplex set, the first read's tag decides for the whole group: a last digit of 2
        // drops it, and its reads do not count towards the budget.
        if (param.duplex != 0 && tag_last_digit(group.front(), param.umi_tag.c_str(), kStage) == 2) {
            for (BAMRead* r : group)
                delete r;
            group.clear();
            return;
        }
        paired.clear();
        single.clear();
        clusterer->cluster(header, group, paired, single);
        // The pointers are only forgotten here; the clusters now carry the reads, and offer keeps
        // or deletes each of them.
        group.clear();
        for (const PairedReadCluster& c : paired) {
            std::vector<Read*> first, second;
            for (const auto& [a, b] : c.reads) {
                first.push_back(a);
                second.push_back(b);
            }
            // The two mates form separate families, so a cluster of 3 pairs gives two families of
            // 3 and adds 6 to reads.
            offer(first);
            offer(second);
        }
        for (const SingleReadCluster& c : single) {
            std::vector<Read*> family(c.reads.begin(), c.reads.end());
            offer(family);
        }
        paired.clear();
        single.clear();
        // The limits are tested after a whole group, so the total can overshoot: with a limit of
        // 1000, 990 reads and a group of 20 end at 1010. A missing model has its bit set at once,
        // so that state can still reach 3.
        if (!base || (uint64_t)reads >= (uint64_t)param.model.err_model_train_data_size)
            state |= 1;
        if (!indel || (uint64_t)reads >= (uint64_t)param.model.indel_err_model_train_data_size)
            state |= 2;
    }
};

void deleteReads(std::vector<BAMRead*>& reads)
{
    // Emptying the vector afterwards matters because release runs this again on the same group.
    for (BAMRead* r : reads)
        delete r;
    reads.clear();
}

}  // namespace

void trainErrorModels(const UMIParam& param, const ClusterUmiReads* clusterer, UMIBaseErrorModel** base,
                      UMIIndelErrorModel** indel, int modes, const std::vector<MultiChunkFileInfo>& files,
                      thread_coop* pool)
{
    std::unique_ptr<UMIBaseErrorModel> newBase;
    std::unique_ptr<UMIIndelErrorModel> newIndel;
    // A model is made only when its mode bit is set and the caller has none. Only models made here
    // are trained and handed back.
    if ((modes & 1) && !*base)
        newBase = std::make_unique<UMIBaseErrorModel>(param.model, "UMIBaseErrorModel");
    if ((modes & 2) && !*indel)
        newIndel = std::make_unique<UMIIndelErrorModel>(param.model, "UMIIndelErrorModel");
    UMIBaseErrorModel* baseModel = newBase ? newBase.get() : *base;
    UMIIndelErrorModel* indelModel = newIndel ? newIndel.get() : *indel;

    FamilyCollector collector{param, clusterer, baseModel, indelModel, {}, {}, {}};
    const char tag[2] = {param.umi_tag.size() > 0 ? param.umi_tag[0] : '\0',
                         param.umi_tag.size() > 1 ? param.umi_tag[1] : '\0'};
    int64_t untagged = 0;
    std::vector<BAMRead*> group;
    // The record the stream reuses, freed by release when collecting throws.
    variant::bam1_t* b = nullptr;
    // Runs on success and on failure. The data are cleared before the reads they point to are
    // deleted, and both must happen after the fits.
    auto release = [&] {
        variant::bam1_destroy(b);
        b = nullptr;
        deleteReads(group);
        if (baseModel)
            baseModel->clearTrainingFamilies();
        if (indelModel)
            indelModel->clearTrainingFamilies();
        for (auto& family : collector.kept)
            for (Read* r : family)
                delete r;
        collector.kept.clear();
    };
    try {
        for (const MultiChunkFileInfo& file : files) {
            if (collector.state == 3)
                break;
            MultiChunkStream<BamTagLess> stream(file, pool, BamTagLess(tag));
            std::unique_ptr<BamChunkImpl> headerHandle(openBamChunk(file.first));
            ReadFileHeader header({headerHandle.get()}, nullptr);
            // Grouping restarts with each file, so equal UMI values at the end of one file and the
            // start of the next form two groups.
            std::string current;
            while (collector.state != 3 && stream.next(b)) {
                auto read = std::make_unique<BAMRead>(b, nullptr, 0);
                const char* umi = getUmi(read.get(), param.umi_tag.c_str(), kStage);
                if (!umi) {
                    ++untagged;
                    continue;
                }
                // The input is ordered by tag, so a changed value closes the group. For A, A, B
                // the third record makes collect take both A reads, and B then starts the next
                // group.
                if (!group.empty() && current != umi) {
                    collector.collect(header, group);
                    // The read that closed the group has not been released yet, so its unique_ptr
                    // frees it on this exit.
                    if (collector.state == 3)
                        break;
                }
                if (group.empty())
                    current = umi;
                group.push_back(read.release());
            }
            // b is reset so that release cannot free the same record a second time.
            variant::bam1_destroy(b);
            b = nullptr;
            // No later record closes the last group of a file, so it is collected here unless both
            // models are full.
            if (!group.empty() && collector.state != 3)
                collector.collect(header, group);
            deleteReads(group);
            stream.close();
        }
        if (untagged)
            std::fprintf(stderr, "%s: skipped %ld records without the %s tag\n", kStage, (long)untagged,
                         param.umi_tag.c_str());
        std::fprintf(stderr, "Training used %ld reads, active %ld reads\n", (long)collector.reads,
                     (long)collector.activeReads);
        if (newBase) {
            TimerScope timing(getTimer("BaseErrorModel::train()"));
            newBase->trainAll(pool);
        }
        if (newIndel) {
            TimerScope timing(getTimer("IndelErrorModel::train()"));
            newIndel->trainAll(pool);
        }
    } catch (...) {
        release();
        throw;
    }
    // The families go before the models are handed over, so the caller never gets a model that
    // points at deleted reads.
    release();
    // The caller's pointers change only after both fits have succeeded; if either throws, the new
    // models are destroyed and *base and *indel stay as they were.
    if (newBase)
        *base = newBase.release();
    if (newIndel)
        *indel = newIndel.release();
}

std::shared_ptr<std::vector<TidInterval>> loadTidIntervals(const char* path, const std::vector<Contig>& contigs,
                                                           int padding)
{
    IntervalList list;
    if (!list.load(path))
        throw RuntimeError("Failed to load file " + redactSecrets(path) + "\n");
    if (padding != 0)
        list.pad(padding);
    // Merging follows padding, so intervals that only touch or overlap once padded are joined as
    // well.
    list.merge();
    return toTidIntervals(path, list, contigs);
}

}  // namespace UMI_MODEL
