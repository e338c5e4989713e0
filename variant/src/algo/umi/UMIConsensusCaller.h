// The consensus caller of UMI families: one family of reads becomes one
// consensus record (a family of pairs one or two), bases called from the
// likelihoods of a UMI base error model with Phred qualities bounded by the
// pre-UMI error rate, insertion and deletion qualities ("BI", "BD") from a
// UMI indel error model.
//
// Read-only after construction: many pool threads call one caller at once.
// All working memory is the calling thread's workspace, kept from call to
// call, so a family costs no allocation beyond its output record.
#pragma once

#include "algo/umi/umi.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct ConsensusStat;
struct ConsensusWorkspace;
struct UMIParam;
namespace UMI_MODEL {
class BaseErrorModel;
class ErrorModel;
class IndelErrorModel;
class SimpleBaseErrorModelWithLookupTable;
class UMIBaseErrorModel;
class UMIIndelErrorModel;
}  // namespace UMI_MODEL

// The likelihoods behind one consensus read: 4 per position (A, C, G, T)
// and one per indel state per position.
struct ConsensusLikelihoods {
    std::vector<double> base;
    std::vector<double> indel;
};

// (first, last) reference positions; the int64 limits mean unbounded.
typedef std::pair<int64_t, int64_t> ConsensusRegion;

class UMIConsensusCaller {
public:
    // Quality tables of base models by raw quality.
    class BQLookupMap {
    public:
        // Adds the table of a model once; a null model adds nothing.
        void add(const UMI_MODEL::BaseErrorModel* model, int32_t cap);
        // out[i] = table(model)[in[i]]; a model without a table is a broken
        // invariant.
        void lookup(const UMI_MODEL::BaseErrorModel* model, const uint8_t* in, uint8_t* out, int32_t length) const;
        const uint8_t* table(const UMI_MODEL::BaseErrorModel* model) const;

    private:
        std::map<const UMI_MODEL::BaseErrorModel*, std::vector<uint8_t>> data;
    };

    // param is read on every call (not copied); the models are not owned
    // and may be null.
    UMIConsensusCaller(const UMIParam& param, const UMI_MODEL::UMIBaseErrorModel* baseModel,
                       const UMI_MODEL::UMIIndelErrorModel* indelModel);
    virtual ~UMIConsensusCaller();
    UMIConsensusCaller(const UMIConsensusCaller&) = delete;
    UMIConsensusCaller& operator=(const UMIConsensusCaller&) = delete;

    // Appends the consensus record of reads named name to out (the caller
    // owns it) and returns the number appended (0 for an empty family).
    // strandLikelihoods (one per read, duplex combination) and a family
    // reaching outside region lead to the event path. likelihoodsOut, when
    // given, receives the likelihoods behind the record.
    virtual int32_t callFamily(const std::string& name, const ConsensusRegion& region, const ReadArray& reads,
                               const std::vector<const ConsensusLikelihoods*>* strandLikelihoods,
                               std::deque<variant::bam1_t*>& out, ConsensusStat& stat,
                               ConsensusLikelihoods* likelihoodsOut) const;
    // One call over all mates (overlapMode > 0, or < 0 with overlapping
    // mates; never with "skip_overlap_consensus" set), else one call per mate
    // list. likelihoodsOut is resized to one entry per call. Returns the
    // number of records appended.
    virtual int32_t callPairs(const std::string& name, const ConsensusRegion& region,
                              const std::vector<std::pair<Read*, Read*>>& pairs, int32_t overlapMode,
                              std::deque<variant::bam1_t*>& out, ConsensusStat& stat,
                              std::vector<ConsensusLikelihoods>* likelihoodsOut) const;

    // The event path over every read: 1 when a record was appended, 0 for an
    // empty family or an empty consensus.
    int32_t callByEvents(const std::string& name, const ConsensusRegion& region, const ReadArray& reads,
                         const std::vector<const ConsensusLikelihoods*>* strandLikelihoods,
                         std::deque<variant::bam1_t*>& out, ConsensusWorkspace& ws, ConsensusStat& stat,
                         ConsensusLikelihoods* likelihoodsOut) const;
    // Rebuilds the soft clips of the last record of out from the reads'
    // clipped bases where the reads disagree with its clip lengths.
    int32_t polishSoftClips(const std::string& name, const ConsensusRegion& region, const ReadArray& reads,
                            std::deque<variant::bam1_t*>& out, ConsensusWorkspace& ws, ConsensusStat& stat) const;

    int32_t baseCap() const { return baseCap_; }
    int32_t insertionCap() const { return insCap_; }
    int32_t deletionCap() const { return delCap_; }
    const BQLookupMap& bqTables() const { return bqTables_; }
    const UMI_MODEL::SimpleBaseErrorModelWithLookupTable& fallbackModel() const { return *fallback_; }

    // The family's models: the base model of its size and read class, else
    // the fallback; the indel model likewise, else null.
    const UMI_MODEL::BaseErrorModel* familyBaseModel(int groupSize, int readFlag) const;
    const UMI_MODEL::IndelErrorModel* familyIndelModel(int groupSize, int readFlag) const;

private:
    int32_t callSingleRead(const std::string& name, const ReadArray& reads, std::deque<variant::bam1_t*>& out,
                           ConsensusWorkspace& ws, ConsensusLikelihoods* likelihoodsOut) const;
    int32_t callSameAlignment(const std::string& name, const ReadArray& reads, std::deque<variant::bam1_t*>& out,
                              ConsensusWorkspace& ws, ConsensusStat& stat,
                              ConsensusLikelihoods* likelihoodsOut) const;
    // Selects the reads of the majority alignment into ws; the agreement
    // code (0 all agree, 2 disagreement with insertions, else 1).
    int majorityAlignment(const ReadArray& reads, ConsensusWorkspace& ws) const;

    const UMIParam& param_;
    const UMI_MODEL::UMIBaseErrorModel* baseModel_;
    const UMI_MODEL::UMIIndelErrorModel* indelModel_;
    UMI_MODEL::SimpleBaseErrorModelWithLookupTable* fallback_;
    int32_t baseCap_ = 93;
    int32_t insCap_ = 93;
    int32_t delCap_ = 93;
    BQLookupMap bqTables_;
};
