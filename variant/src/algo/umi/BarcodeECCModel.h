// Splitting a duplicate cluster into UMI families. BarcodeECCModelBase
// groups members by their exact UMI text (the strand suffix "-d" left out
// when the UMI values carry one); BarcodeECCModelWithDesign first corrects
// each UMI to the known design UMI within one substitution. The model that
// also merges UMIs differing by sequencing errors is BarcodeECCModelByMatch.
//
// After prepare has settled the strand suffix a model is only read, so
// grouping calls may run at once on one model; each call owns its working
// state. The order of the output families follows a hash map: callers treat
// them as a set or sort them.
#pragma once

#include "algo/umi/ReadCluster.h"
#include "algo/umi/TagStat.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class BAMRead;
class Read;
class thread_coop;

// One corrected group, told to the caller: its first read (both reads of a
// pair's first member get a record each), the distance, the parent's size
// before the merge, and a debug line when "debug_tag_match" is set.
struct ReadAndEd {
    Read* read;
    int32_t distance;
    int32_t parentSize;
    char text[240];
};
static_assert(sizeof(ReadAndEd) == 256);

// The UMI text of a family key: not NUL-terminated.
struct UmiKey {
    const char* text;
    int32_t length;
};
struct UmiKeyHash {
    size_t operator()(const UmiKey& key) const;   // h = h * 131 + byte
};
struct UmiKeyEqual {
    bool operator()(const UmiKey& a, const UmiKey& b) const;
};
template <class Member>
using UmiMap = std::unordered_map<UmiKey, std::vector<Member>, UmiKeyHash, UmiKeyEqual>;
using PairedMember = std::pair<BAMRead*, BAMRead*>;
using PairedUmiMap = UmiMap<PairedMember>;
using SingleUmiMap = UmiMap<BAMRead*>;

// The text of read's tag, or null when the read (or its record) lacks it.
// Only text (type Z) values are UMIs: any other type throws RuntimeError
// "<stage>: Invalid <tag> tag value <value> in read <name>".
const char* getUmi(const BAMRead* read, const char* tag, const char* stage);
// The last character of the tag's text minus '0' (the strand digit); -1
// when the tag is missing or empty. Other types throw as getUmi.
int tag_last_digit(const BAMRead* read, const char* tag, const char* stage);

class BarcodeECCModelBase {
public:
    explicit BarcodeECCModelBase(std::string umiTag);
    virtual ~BarcodeECCModelBase();
    BarcodeECCModelBase(const BarcodeECCModelBase&) = delete;
    BarcodeECCModelBase& operator=(const BarcodeECCModelBase&) = delete;

    // Called once by prepare before the strand suffix is known.
    virtual void init();
    // The UMI to group under; the base returns umi itself.
    virtual const char* correct(const char* umi) const;
    // The same for a value "first-second-d"; a changed value is written into
    // buffer (sized from the value) and its text returned.
    virtual const char* correctDual(const char* value, std::string& buffer) const;
    // Members of in by UMI key into map (keys point into the records or into
    // store); members without the tag go to untagged, which receives in's
    // serial, molId and position(s).
    virtual void mapPaired(const PairedReadCluster& in, PairedUmiMap& map, PairedReadCluster& untagged,
                           SmallStringStore& store) const;
    virtual void mapSingle(const SingleReadCluster& in, SingleUmiMap& map, SingleReadCluster& untagged,
                           SmallStringStore& store) const;
    // Appends in's families to out: the untagged members first (when any),
    // then one cluster per UMI. corrected and pool serve the matching model.
    virtual void groupPaired(const PairedReadCluster& in, PairedReadClusterArray& out,
                             std::deque<ReadAndEd>* corrected, thread_coop* pool) const;
    virtual void groupSingle(const SingleReadCluster& in, SingleReadClusterArray& out,
                             std::deque<ReadAndEd>* corrected, thread_coop* pool) const;
    // Settles the strand suffix from the first read carrying the tag (once
    // per model, under a process-wide mutex): 1 when its value ends in '-'
    // and a digit, else 0. A strand digit above 2, or a value of only "-d",
    // throws RuntimeError "<caller>: Invalid <tag> tag value <v> in read <n>".
    // The first caller's name also opens the model's later messages.
    virtual void prepare(const std::vector<Read*>& reads, const char* caller);

    const std::string& umiTag() const { return tag_; }
    // -1 not yet known, 0 no strand suffix, 1 values end in "-d".
    int32_t strandSuffix() const { return strandSuffix_.load(std::memory_order_acquire); }
    // The stage named by the first prepare ("UMI" before).
    const char* stageName() const { return stage_.c_str(); }

protected:
    std::string tag_;
    std::string stage_ = "UMI";
    std::atomic<int32_t> strandSuffix_{-1};
};

// One cluster per map entry with members, in the map's order: in's serial
// and position(s), the entry's members, umi = the key, molId = the key, or
// key + "-" + in's molId when that is not empty.
void buildPairedClusters(const PairedReadCluster& in, const PairedUmiMap& map, PairedReadClusterArray& out);
void buildSingleClusters(const SingleReadCluster& in, const SingleUmiMap& map, SingleReadClusterArray& out);

class BarcodeECCModelWithDesign : public BarcodeECCModelBase {
public:
    using BarcodeECCModelBase::BarcodeECCModelBase;
    ~BarcodeECCModelWithDesign() override;

    // The design UMI umi stands for, or umi.
    const char* correct(const char* umi) const override;
    // Corrects the text before the first '-' and the text between it and the
    // next '-' (or the end); the rest is kept.
    const char* correctDual(const char* value, std::string& buffer) const override;

    // entries: {count, barcode}. Takes the barcodes above the largest jump
    // of sqrt(count) between neighbours in ascending count order (printing
    // "k_min = %d cnt = %ld\n") and loads them as the design.
    bool buildDesignTable(std::vector<std::pair<int64_t, std::string>> entries);
    // Maps each design barcode and each variant one substitution (of ACGTN)
    // away to the design; a variant shared by two designs goes to the earlier.
    // Prints "ed_min = %d\n" (the smallest Hamming distance between designs)
    // and returns false, building nothing, when it is below 2 or when the
    // designs differ in length.
    bool loadDesign(const std::vector<std::string>& designs);

private:
    SmallStringStore store_;
    std::unordered_map<const char*, const char*, TagStat::TextHash, TagStat::TextEqual> table_;
};
