// The UMI state of one duplicate-marking stage: the consensus parameters,
// the UMI error-correction model that splits clusters into families, the
// trained error models with their consensus callers, training counters,
// consensus statistics and the reference window of the current block.
//
// The stage builds one context; each engine works on an engine copy that
// shares the models, callers and correction model (never deleting them) and
// has its own counters, statistics and window. After initConsensus the
// shared objects are only read.
#pragma once

#include "algo/umi/ConsensusStat.h"
#include "algo/umi/UMIParam.h"
#include "base/Contig.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class BarcodeECCModelBase;
class Read;
class thread_coop;
struct DedupImpl;
struct PairInfo;
struct PairedReadCluster;
struct ReadGroup;
struct SingleReadCluster;
namespace variant {
struct bam1_t;
}
class ReadFileHeader;
class UMIConsensusCaller;
struct AlgoContext;
class VCFHeader;
class OptionTable;

namespace UMI_MODEL {
struct DuplexCount;
struct TidInterval;
class LocusAlleleCount;
class LocusDepthCount;
class UMIErrorModel;
class UMIBaseErrorModel;
class UMIIndelErrorModel;
}  // namespace UMI_MODEL

// The "umi_*" options a stage hands whole to UmiContext::setOptions:
// "umi_tag", "umi_ecc_mode", "umi_ecc_dist", "umi_ecc_lev_dist",
// "umi_min_reads", "umi_group_size_tag", "umi_min_base_qual", "umi_polish_sc".
bool isUmiContextOption(const std::string& name);

// Member copies that the block consensus leaves to its caller to write: a
// copy holds the read flagged 0x400 with the family's tags, so a caller that
// makes it only when writing keeps no second copy of a deep locus' reads.
struct FamilyTags {
    std::string id;    // "MI"
    std::string umi;   // the UMI tag's value; empty: not set
};
struct DeferredMember {
    Read* read;
    const FamilyTags* tags;
    ReadGroup* group;
};
struct DeferredMembers {
    std::deque<DeferredMember> members;
    std::deque<std::unique_ptr<FamilyTags>> tags;
    void clear()
    {
        members.clear();
        tags.clear();
    }
};
// A value of a stage's "umi_*" option map: the text as given, which the
// score file's "umi_options" line repeats, and for a number the value its
// row read from that text.
struct UmiOptionValue {
    std::string text;
    int32_t number = 0;
};
using UmiOptions = std::map<std::string, UmiOptionValue>;

// Adds the rows of the named options of that list (each with its one help
// text, in the order given: the stages list them differently), every value
// stored under its name. A number that is not whole text within its row's
// range throws InvalidArgument naming owner and the option.
OptionTable& addUmiContextOptions(OptionTable& table, const std::string& owner, std::initializer_list<const char*> names,
                                  UmiOptions& values);
// The same rows, each value handed to take with its option's name.
OptionTable& addUmiContextOptions(OptionTable& table, const std::string& owner, std::initializer_list<const char*> names,
                                  const std::function<void(const std::string& name, const UmiOptionValue& value)>& take);

class UmiContext {
public:
    // A stage-level context: umi_tag "", min_base_qual 10,
    // local_realign_nonoverlap 0, err_model_mode 1 and
    // err_model_train_min_base_qual 25 in param.
    explicit UmiContext(ReadFileHeader* header);
    // An engine's context: parameters and settings copied, the models,
    // callers and correction model shared, counters and statistics its own
    // (LocusCollector engines get new training counters from the stage).
    std::unique_ptr<UmiContext> engineCopy() const;
    // Frees what the context owns; a stage-level context with a non-zero
    // debug level prints its statistics to standard error.
    ~UmiContext();
    UmiContext(const UmiContext&) = delete;
    UmiContext& operator=(const UmiContext&) = delete;

    // Applies the "umi_*" keys (isUmiContextOption), as the score file's
    // "umi_options" line gives them: numbers are read as base-10 leading
    // digits (none give 0); other keys are ignored. A non-zero
    // "umi_ecc_lev_dist" then replaces the distance by its absolute value.
    void setOptions(const std::map<std::string, std::string>& options);
    // The same for values the option rows have read: each number as read there.
    void setOptions(const UmiOptions& options);
    // Derives the parameters, builds the consensus callers of the models
    // present (a duplex model needs its single-strand twin and a UMI tag)
    // and, with a UMI tag, the correction model: exact grouping at distance
    // 0, else matching (RNA data with mode 0: mode 10 for distance 1 without
    // indels, else 90).
    void initConsensus();

    // ---- training of the error models and their place in the score file ----
    // The training sites of block [begin, end) from its reads (coordinate
    // order): runs of at least 50 positions (10 without a UMI tag) covered by
    // the training minimum depth, clipped to the block, with their major
    // alleles; null when there are none or the first read's contig is not in
    // the header. Sets the training minimum base quality in param. Depth
    // counted in pool tasks of 20,000 reads.
    UMI_MODEL::LocusAlleleCount* countLocusDepth(uint32_t begin, uint32_t end, const std::vector<Read*>& reads,
                                                 thread_coop* pool);
    // Adds the block's UMI families of two or more reads (one per mate side,
    // or one per pair family with "model_combine_overlap") to alleleCount;
    // strand-suffixed families with both strands fill the duplex counts.
    void collectModelData(const std::deque<PairedReadCluster>& pairs, const std::deque<SingleReadCluster>& singles,
                          thread_coop* pool);
    // Depth counts of the intervals from a file of int32 counts (4 base and
    // 5 indel counts a position) and the allele count of their major sites.
    // RuntimeError for a short file.
    void loadTrainingPrepData(const std::vector<UMI_MODEL::TidInterval>& intervals, const std::string& path);
    // Fits the models of the mode bits from alleleCount and stores each in
    // the "consensus_mod_%d" line of its slot (1 base, 2 indel, 3 duplex
    // base, 4 duplex indel), base64 of the whole model file; prints a notice
    // when none is stored. Nothing without alleleCount.
    void storeModels(VCFHeader& header);
    // Restores the models of the header's slots, then initConsensus. A slot
    // that does not hold a model is an InvalidArgument naming source (the
    // score file the header comes from) and the slot's line.
    void loadModels(const VCFHeader& header, const std::string& source);
    // Writes the models the training counts give to prefix + ".base",
    // ".indel", ".duplex.base" and ".duplex.indel" (those made).
    void dumpModels(const std::string& prefix);
    // Reads back what dumpModels wrote (every file must exist), then
    // initConsensus.
    void loadModelFiles(const std::string& prefix);
    // True when the header stores a single-strand base model (slot 1).
    static bool hasConsensusModel(const VCFHeader& header);
    // The duplex models from the strands' agreement, each strand's
    // disagreement expected from the single-strand rates (muBase, muIndel;
    // either may be null) taken off; rates at least 1e-9.
    static void buildDuplexModels(const UMIParam& param, const UMI_MODEL::DuplexCount& counts,
                                  UMI_MODEL::UMIBaseErrorModel*& outBase, UMI_MODEL::UMIIndelErrorModel*& outIndel,
                                  const std::vector<double>* muBase, const std::vector<double>* muIndel);
    // Fills the window with the bases of [begin - pad, end + pad) of the
    // current shard's contig (pad = max(refPad, 10), the start cut at 0),
    // shortened where the contig ends; begin >= end empties it. A failed
    // fetch throws RuntimeError naming the stage, contig and window. Timer
    // "uc_fetch_ref".
    void fetchRef(const AlgoContext& ctx, uint32_t begin, uint32_t end);
    // Aligns the record's bases afresh to the window's bases of [windowStart,
    // windowEnd) cut to [refStart, refEnd) and rewrites its position, CIGAR,
    // bin and cached end in place (clipped, then local overhangs; the first
    // with aligned bases over 85% of its length wins, else the one with
    // more). A record whose window holds no bases is left unchanged. Throws
    // RuntimeError when the record cannot grow.
    void realignConsensusRecord(variant::bam1_t* record, uint32_t windowStart, uint32_t windowEnd) const;

    // The single-strand consensus of a family (records appended, tagged with
    // the family size): with a caller one consensus per mate list (mates
    // apart when keepMatesApart is set or no pair overlaps), spliced reads
    // merged between their N sections; without one, copies of the first
    // pair, which joins keptReads (may be null).
    void singleStrandConsensusPairs(const PairedReadCluster& family, const std::string& name,
                                    std::deque<variant::bam1_t*>& records, std::set<Read*>* keptReads,
                                    ConsensusStat& stat, int32_t keepMatesApart) const;
    // The same for unpaired reads (region unbounded; no family-size tag in
    // duplex mode).
    void singleStrandConsensusSingles(const SingleReadCluster& family, const std::string& name,
                                      std::deque<variant::bam1_t*>& records, std::set<Read*>* keptReads,
                                      ConsensusStat& stat) const;
    // The duplex consensus: members split by the strand digit of the UMI
    // tag, one consensus per strand, combined by the duplex caller when both
    // strands gave the same number of records. Returns 1 when one strand (or
    // single-strand records) resulted, 2 when both strands were seen.
    int32_t duplexConsensusPairs(const PairedReadCluster& family, const std::string& name,
                                 std::deque<variant::bam1_t*>& records, ConsensusStat& stat,
                                 int32_t keepMatesApart) const;
    int32_t duplexConsensusSingles(const SingleReadCluster& family, const std::string& name,
                                   std::deque<variant::bam1_t*>& records, ConsensusStat& stat) const;

    // Replaces every UMI family of a block's clusters by its records: new
    // records (consensus records inside [emitStart, emitEnd), and without
    // removeDuplicates the member reads there flagged 0x400) appended to
    // newRecords with the read group of their cluster's first read, owned
    // by the caller. Reads kept unchanged are erased from duplicates unless
    // removeDuplicates is set; nothing is inserted. Corrections count for
    // reads starting in [statStart, emitEnd). Blocks of more than 2,000
    // pairs (or reads) run as pool tasks of whole clusters of at least
    // 2,000 reads; each task appends its records at once, so records of
    // different tasks come in no fixed order. The first task exception (in
    // submission order) is rethrown once every task has ended. pool may be
    // null. Not for two calls at once on one context.
    void consensus(const std::deque<PairedReadCluster>& pairs, const std::deque<SingleReadCluster>& singles,
                   Locus emitStart, Locus statStart, Locus emitEnd, std::set<Read*>& duplicates,
                   std::deque<std::pair<variant::bam1_t*, ReadGroup*>>& newRecords, thread_coop* pool);
    // The paired clusters [first, last) of one block, as consensus does
    // them; lock (may be null) guards duplicates, newRecords and stat.
    void consensusOnePair(const std::deque<PairedReadCluster>& pairs, int first, int last, Locus emitStart,
                          Locus statStart, Locus emitEnd, std::set<Read*>& duplicates,
                          std::deque<std::pair<variant::bam1_t*, ReadGroup*>>& newRecords, std::mutex* lock,
                          thread_coop* pool);
    // The same for single-read clusters (no realignment).
    void consensusOneSingle(const std::deque<SingleReadCluster>& singles, int first, int last, Locus emitStart,
                            Locus statStart, Locus emitEnd, std::set<Read*>& duplicates,
                            std::deque<std::pair<variant::bam1_t*, ReadGroup*>>& newRecords, std::mutex* lock,
                            thread_coop* pool);

    // Makes the two strands of a duplex molecule one read-end key: the key
    // keeps only its 0x10 and 0x80 flag bits and takes 0x01 when the strand
    // digit of the first present read's UMI (read1, else read2 standing for
    // the other end) is 0 on a first-of-pair read or 1 on a second-of-pair
    // one; keys without such a digit, or with the duplex protocol switch
    // set, keep only the two bits.
    void setDuplexStrand(PairInfo& key) const;

    int32_t engineCopyFlag() const { return engineCopy_; }

    ReadFileHeader* header = nullptr;
    UMIParam param;
    UMIParam duplexParam;
    // Splits single-read families by coordinate tolerance (with a
    // correction model only); not owned, may be null.
    const DedupImpl* coordTol = nullptr;
    int32_t eccDist = 1;
    int32_t eccLevDist = 0;   // kept with its sign; used by its absolute value
    int32_t eccMode = 0;
    int32_t rnaMode = 0;
    int32_t debug = 0;
    int32_t polishSoftClip = 1;
    int32_t modelMinBaseQual = 0;
    int32_t tagUmi = 1;
    int32_t removeDuplicates = 0;
    std::string algoName;
    std::string tmpDir;
    // Owned by every context (an engine copy has its own).
    UMI_MODEL::LocusDepthCount* depthCount = nullptr;
    UMI_MODEL::LocusAlleleCount* alleleCount = nullptr;
    // Owned by the stage-level context, shared by engine copies.
    UMI_MODEL::UMIBaseErrorModel* baseModel = nullptr;
    UMI_MODEL::UMIIndelErrorModel* indelModel = nullptr;
    UMIConsensusCaller* caller = nullptr;
    UMI_MODEL::UMIBaseErrorModel* duplexBaseModel = nullptr;
    UMI_MODEL::UMIIndelErrorModel* duplexIndelModel = nullptr;
    UMIConsensusCaller* duplexCaller = nullptr;
    BarcodeECCModelBase* eccModel = nullptr;   // null without a UMI tag
    ConsensusStat stat;
    uint32_t refStart = 0;
    uint32_t refEnd = 0;
    std::vector<char> refBases;
    int32_t refPad = 20;
    // When set, member copies go here instead of into the consensus'
    // newRecords (not owned; kept by engine copies only for one block).
    DeferredMembers* deferredMembers = nullptr;

private:
    void dropDuplexModels();

    int32_t engineCopy_ = 0;
};
