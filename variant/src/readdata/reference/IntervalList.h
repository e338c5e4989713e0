// The target set of a run or a stage: regions from region strings and
// interval files, per contig in the order added, with the list's own contig
// table. Built and changed on one thread during set-up, then only read.
#pragma once

#include "base/Contig.h"
#include "readdata/reference/Interval.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class IOHandle;

class IntervalList {
public:
    // Kinds of files loaded into a list (region strings add none).
    enum Kind : uint32_t {
        KIND_REGION_LIST = 1,
        KIND_PICARD = 2,
        KIND_BED = 4,
        KIND_VCF = 8,
    };

    struct Target {
        const char* contig = nullptr;   // points into the owning list's contig index
        uint32_t start = 0;
        uint32_t end = 0;
        uint8_t strand = 0;             // 1 for a "-" target of a Picard list
        std::string name;
    };

    IntervalList();
    ~IntervalList();
    IntervalList(const IntervalList&) = delete;   // name pointers point into this list
    IntervalList& operator=(const IntervalList&) = delete;

    // Adds the regions of a comma-separated list of region strings. A bad
    // region prints "Failed to parse interval string %s" and returns false;
    // the regions before it stay. Regions with an empty contig are skipped.
    bool parse(const char* text);

    // Adds the targets of an interval file (plain or block-gzipped when named
    // ".gz"), whose kind is recognised by its first decisive line: Picard
    // interval list, BED, VCF or plain region list. Problems are printed to
    // stderr as they are, then one line naming the file; returns false then
    // (targets read before the failure stay). An empty file loads nothing.
    // A pipe is read from the copy its first open kept (see TextFileReader).
    [[nodiscard]] bool load(const char* path);
    // Reads the file at path through as text, as load would open it, before
    // load: throws RuntimeError naming owner and the file when it is a
    // directory, neither a regular file nor a pipe, unreadable or binary (a
    // BAM given as an interval file), so that its bytes are never echoed as a
    // bad line. A pipe is read whole here and kept for load.
    static void checkText(const std::string& owner, const std::string& path);
    // The kind of the stream's content (a Kind, 0 when no line decides, -1 on
    // a read error); leaves the stream where it stopped.
    [[nodiscard]] int32_t readHeader(IOHandle* in);
    // The readers of the four kinds, each from the stream's current position;
    // false after a problem (printed).
    [[nodiscard]] bool loadPicard(IOHandle* in);
    [[nodiscard]] bool loadBed(IOHandle* in);
    [[nodiscard]] bool loadVcf(IOHandle* in);
    [[nodiscard]] bool loadRegionList(IOHandle* in);

    // Widens every non-empty target by n bases on each side (n < 0 narrows,
    // possibly into an empty or reversed target). Both ends saturate at 0 and
    // at 4294967295, so open-ended targets stay open.
    void pad(int32_t n);
    // Per contig: sorts by start then end, drops empty targets, merges
    // overlapping or touching ones and joins their names with '|'.
    void merge();
    // Per contig, in the current order: neighbours that overlap are cut at
    // their midpoint.
    void splitOverlaps();
    // Cuts every target of at least 2 * binSize bases into parts of near
    // binSize; a named target's parts are named name_0, name_1, ...
    // binSize must be at least 1.
    void splitTargets(uint64_t binSize);
    // For Picard or BED lists: copies each contig's targets into out (a contig
    // already there keeps out's targets), sorted by start then end, and
    // returns true. Other lists copy nothing and return false.
    bool sort(std::map<std::string, std::vector<Target>>& out) const;
    // Appends every target as an Interval to out[contig].
    void toContigMap(std::map<std::string, std::vector<Interval>>& out) const;
    // Compares the list's contigs with a contig table: -1 when a length
    // known to both differs (one message per contig), else 0 when the list
    // names a contig the table lacks, else 1.
    int32_t checkContigs(const std::vector<Contig>& table) const;
    // Region texts with a ':' that name a contig of the table whole (as
    // HLA-A*01:01:01:01 of GRCh38 does) cover that contig instead of a
    // stretch of the shorter name, when the table lacks the shorter name and
    // every target of it came from such texts. Padding and merging already
    // done are applied to the new targets too; checkContigs then passes over
    // the shorter name.
    void preferWholeContigNames(const std::vector<Contig>& table);

    uint32_t kinds() const { return kinds_; }
    // Contig table in order of first appearance; end is the length, or
    // 4294967295 when unknown.
    const std::vector<Contig>& contigs() const { return contigs_; }
    // Targets per contig position of contigs().
    const std::vector<std::vector<Target>>& targets() const { return targets_; }
    // Number of targets now, of all contigs.
    size_t targetCount() const;
    // Number of targets as of the last successful file load.
    uint64_t total() const { return total_; }

    // For the interval-file readers (and parse): the position of a contig in
    // the table, appending it with the given length (4294967295 unknown) when
    // new; a known contig of unknown length takes a known length, one of known
    // length keeps it (the readers compare contigs()[i].end to report a conflict).
    uint32_t addContig(const char* name, uint32_t length = Interval::kOpenEnd);
    // Appends a target to the contig at position index.
    void addTarget(uint32_t index, uint32_t start, uint32_t end, uint8_t strand, std::string name);
    // Ends a successful file load: records its kind and recounts the targets.
    void finishLoad(uint32_t kind);
    // Records that the region text whole was read as iv (split at its last
    // ':'), for preferWholeContigNames.
    void noteWholeName(const char* whole, const Interval& iv);

private:
    uint32_t kinds_ = 0;
    std::vector<Contig> contigs_;
    std::map<std::string, uint32_t> index_;   // owns every name text of the list
    std::vector<std::vector<Target>> targets_;
    uint64_t total_ = 0;
    struct WholeName {
        std::string whole;
        uint32_t split;   // the contig the text was read on
    };
    std::vector<WholeName> wholeNames_;
    std::vector<uint32_t> added_;       // targets ever added, per contig
    std::set<uint32_t> ignored_;        // split contigs given up for whole names
    std::vector<int32_t> padding_;      // pad() calls so far
    bool merged_ = false;
};
