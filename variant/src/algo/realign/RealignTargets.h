// Realignment targets: loci marked by the indels and single-base variants of
// known-sites records and by the deletions and insertions of the reads
// (LocusMark), each marked locus an event (TargetEvent), and consecutive
// events whose reads overlap merged into one target.
//
// A RealignTargetFinder belongs to one engine and thread.
#pragma once

#include "base/Contig.h"
#include "readdata/reference/Interval.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct VcfEvent;
class Read;

// One locus of the range being marked.
struct LocusMark {
    enum : uint8_t { INDEL = 1, POINT = 2, INSERTION_AFTER = 4 };
    uint8_t bits = 0;
    int32_t farestPos = -1;   // furthest exclusive end of the reads and known indels at the locus
};

// Variant type codes of known-site records.
enum VariantType : int { VT_NONE = 0, VT_SNP = 1, VT_MNP = 2, VT_INDEL = 3, VT_MIXED = 4, VT_SYMBOLIC = 5 };

// The type of one ALT allele against REF: symbolic for "<...>" alleles whose
// code is a control code, control bytes, breakends and '.'-ended alleles;
// else INDEL for different lengths, SNP for two single bases, else MNP.
int variantTypeOf(std::string_view ref, std::string_view alt);
// 0 without alleles; the first allele's type, MIXED once another type follows.
int variantTypeOfAlleles(std::string_view ref, const std::vector<std::string_view>& alts);
// Whether a record's line reaches its ALT column (a short line has none).
bool hasAlt(const VcfEvent& record);

struct TargetEvent {
    enum : int { POINT = 1, INDEL = 2 };

    // Event start and stop are the locus for an indel type, else -1; points
    // holds start for a point type.
    TargetEvent(const char* contig, Locus start, Locus stop, int32_t farestPos, int type);

    // Merges the following event e into this one (the type stays).
    void merge(const TargetEvent& e);

    const char* contig;
    Locus start;
    Locus stop;               // start + 1 for an insertion, else start
    int32_t farestPos;
    int32_t eventStart;       // extent of the indel part; -1 for point-only events
    int32_t eventStop;
    int type;
    std::vector<int32_t> points;
};

class RealignTargetFinder {
public:
    using IntervalMap = std::map<std::string, std::vector<Interval>>;

    // intervals: the stage's interval targets, or null for the whole genome.
    explicit RealignTargetFinder(const IntervalMap* intervals);

    // Selects the contig and shard of the following calls; debug (null:
    // none) receives the event and mark traces of loci inside the shard.
    void startShard(const char* contig, Locus shardBegin, Locus shardEnd, FILE* eventDebug, FILE* markDebug);
    // Marks [from, to) from the known-site records and the reads (the reads
    // already selected by the target read-flag mask, in start order), then
    // appends the events to pending or merges them into its last target.
    void createTargets(Locus from, Locus to, const std::vector<const VcfEvent*>& known,
                       const std::vector<Read*>& reads, std::vector<TargetEvent>& pending);
    // The marks of the latest call, one per locus of its range.
    const std::vector<LocusMark>& marks() const { return marks_; }

private:
    bool skipRange(Locus from, Locus to);
    bool insideShard(Locus l) const { return l >= shardBegin_ && l < shardEnd_; }
    LocusMark& mark(Locus l) { return marks_[l - from_]; }
    void markKnown(const VcfEvent& r, Locus to);
    void markRead(Read& r, Locus to);
    void markInsertion(Read& r, Locus locus);
    void makeEvents(Locus to, std::vector<TargetEvent>& pending);

    const IntervalMap* intervals_;
    const std::vector<Interval>* contigIntervals_ = nullptr;
    size_t intervalIndex_ = 0;
    const char* contig_ = nullptr;
    Locus shardBegin_ = 0;
    Locus shardEnd_ = 0;
    FILE* eventDebug_ = nullptr;
    FILE* markDebug_ = nullptr;
    Locus from_ = 0;
    std::vector<LocusMark> marks_;
};
