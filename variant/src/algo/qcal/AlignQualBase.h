// The accumulator of recalibration observations: for every usable read it
// finds the substitution, insertion and deletion errors against the
// reference, softens them with base alignment quality, computes each base's
// covariates and counts one observation and its error fraction in the cells
// of the read's key (a read group's platform unit or ID). One accumulator per
// thread; they add up exactly (errors are fixed point) and are written as a
// recalibration table, or as a binary partial file that a later merge adds.
#pragma once

#include "algo/qcal/BaqHmm.h"
#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/QCalDataUnit.h"
#include "base/Contig.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Read;
struct Interval;
namespace qcal {
class TableOutput;
}

class AlignQualBase {
public:
    // Operation codes of a prepared read.
    enum : int32_t { OP_GAP = -1, OP_MATCH = 1, OP_INS = 2, OP_DEL = 4, OP_SOFTCLIP = 16 };
    struct Operation {
        int32_t code;
        int32_t length;   // bases (match, insertion, clip) or reference positions (deletion, gap)
    };

    // A read cut to what collection uses.
    struct PreparedRead {
        Locus start = 0, end = 0;            // aligned reference span after trimming
        int32_t queryBegin = 0, queryEnd = 0;   // the read offsets used (clips and trimmed bases dropped)
        std::vector<Operation> ops;          // with clip and gap entries
        bool referenceSkip = false;          // the alignment skips reference (N)
        Locus baqBegin = 0, baqEnd = 0;      // reference window of BAQ
        bool baqPastContig = false;          // the window would pass the contig end: BAQ refuses
        int32_t length() const { return queryEnd - queryBegin; }
    };

    // Where a key's cells lie: three event blocks (substitution, insertion,
    // deletion), each a read-group cell, one cell per quality, per (quality,
    // context) and per (quality, cycle), invalid keys included.
    struct Geometry {
        int32_t qualitySlots = qcal::kQualitySlots;
        int32_t minQuality = 6;
        int32_t contextSlots[2] = {17, 65};   // 4^k + 1 for substitutions, indels
        int32_t lowestCycle = -500, highestCycle = 500;
        int64_t eventCells[3] = {0, 0, 0};

        int32_t cycleSlots() const { return highestCycle - lowestCycle + 2; }
        int32_t contextSlotsOf(int32_t event) const { return contextSlots[event == 0 ? 0 : 1]; }
        int64_t eventOffset(int32_t event) const;
        int64_t totalCells() const { return eventCells[0] + eventCells[1] + eventCells[2]; }
        // Cell indices inside one event block.
        int64_t qualityCell(int32_t quality) const { return 1 + quality; }
        int64_t contextCell(int32_t event, int32_t quality, int32_t context) const;
        int64_t cycleCell(int32_t event, int32_t quality, int32_t cycleKey) const;
        bool operator==(const Geometry&) const = default;
    };

    // Base alignment quality of a prepared read, per used base.
    struct BaqResult {
        std::vector<int32_t> state;          // HMM state: reference index << 2 | 0 match, 1 insertion
        std::vector<uint8_t> quality;        // the state's quality
        std::vector<uint8_t> uncertainty;    // how far BAQ lowers the base (0: certain)
    };

    // A key's cells, in pages the system fills with zeros when first
    // touched, so cells a run never reaches cost no memory. Their empirical
    // quality is 0 until computed; files carry -1 for it, as for a cell
    // that starts empty.
    struct CellRelease {
        size_t bytes = 0;
        void operator()(QCalDataUnit* cells) const;
    };
    using CellArray = std::unique_ptr<QCalDataUnit[], CellRelease>;
    // count empty cells; throws std::bad_alloc when the system has no room.
    static CellArray newCells(int64_t count);

    // What a binary partial file holds (AlignQualBase::load).
    struct PartialTable {
        std::vector<std::string> keyTexts;
        std::vector<CellArray> cells;   // null: no cells
        std::map<std::string, std::vector<std::string>> keyNames;
    };

    // level: the widest vector lanes BAQ may use (capped at what the
    // processor offers); the tables do not depend on it.
    explicit AlignQualBase(SimdLevel level = SimdLevel::AVX512);
    // A per-thread accumulator: defaults, the other's maximum cycle, keys,
    // key-name map, platform cache and BAQ lanes; no cells.
    AlignQualBase(const AlignQualBase& stage);
    ~AlignQualBase();
    AlignQualBase& operator=(const AlignQualBase&) = delete;

    // Sets the maximum cycle (1..kMaxCycleValue, else InvalidArgument) and
    // rebuilds the geometry. Before any cell exists.
    void setCycleValMax(int32_t value);

    // Registers a read group's key ("PU" + PU, else "RG" + ID; a PACBIO read
    // group keys by its ID) and answers its index. An unsupported platform
    // (SOLID, unknown) prints a warning; its key counts no read.
    int32_t getRGId(const char* id, const char* pu, const char* pl);
    // The index of the key the registering form gives, or -1.
    int32_t getRGId(const char* id, const char* pu, const char* pl) const;
    // The platform search with SOLID and unknown texts refused (warning,
    // -1); supported answers are cached per text.
    int32_t platformIndex(const char* pl);

    // Trims, clips and describes the read for collection (the stage sizes
    // its reference fetch from the BAQ window). False when nothing of the
    // read is aligned. Reuses out's storage.
    bool prepareRead(Read* read, Locus contigLength, PreparedRead& out) const;

    // Adds every usable read: with a read group whose key (rgKeys[header
    // ordinal]) has a platform, stored qualities and no reference skip.
    // ref holds refLength reference bases from refStart; reads whose BAQ
    // window it does not cover are skipped. sites: known-site intervals of
    // the contig sorted by start, their bases are not observations.
    // maxOps sizes the operation scratch. Throws InvalidArgument for a read
    // longer than the maximum cycle.
    void collect(Locus refStart, const uint8_t* ref, size_t refLength, const Interval* sites, size_t siteCount,
                 const std::vector<Read*>& reads, int32_t maxOps, Locus contigLength,
                 const std::vector<int32_t>& rgKeys);

    // BAQ of one prepared read against its window (the reference bases of
    // [baqBegin, baqEnd)); bases and quals start at the first used base.
    // False when BAQ refuses the read: no or one base (the latter with a
    // warning), a window past the contig end, an operation it cannot walk.
    // Uncertainties are all 0 when the operations do not cover the read.
    bool computeBAQ(const PreparedRead& p, const uint8_t* bases, const uint8_t* quals, const uint8_t* window,
                    int32_t windowLength, BaqResult& out);

    // Adds other's cells key by key (matched by key text) and frees them.
    // Throws RuntimeError when the geometries differ.
    void add(AlignQualBase& other);

    // Writes the text table, or the binary partial file when binary is set;
    // an empty path writes nothing. With "QualCal_print_max_error" in the
    // environment the largest error count goes to standard error. Throws
    // InvalidArgument (text) or RuntimeError (binary) when the file cannot
    // be created, RuntimeError when writing fails.
    void writeTable(const std::string& path, bool binary);
    // Reads a binary partial file whose arguments and geometry equal this
    // accumulator's; null after printing why (unreadable, truncated, corrupt
    // or collected with other arguments).
    std::unique_ptr<PartialTable> load(const std::string& path) const;
    // Adds a loaded partial table: its keys by text (new keys appended in
    // the file's order), its key-name entries replacing this one's.
    void merge(PartialTable& partial);

    // ---- inspection ----
    const QCalArguments& arguments() const { return args_; }
    const Geometry& geometry() const { return geometry_; }
    size_t keyCount() const { return keys_.size(); }
    const std::string& keyText(size_t key) const { return keys_[key].text; }
    int32_t keyPlatform(size_t key) const { return keys_[key].platform; }
    // The cells of a key (geometry().totalCells() of them), or null.
    const QCalDataUnit* cells(size_t key) const { return cells_[key].get(); }
    const std::map<std::string, std::vector<std::string>>& keyNames() const { return keyNames_; }
    // The lanes BAQ runs in: NONE when it runs scalar.
    SimdLevel baqLevel() const { return baq_.level(); }

private:
    struct Key {
        std::string text;
        int32_t platform;
    };
    // A read between its preparation and its counting: reads are prepared a
    // group at a time so that their BAQ runs in vector lanes together.
    struct ReadSlot {
        Read* read;
        int32_t key;
        PreparedRead prepared;
        const uint8_t* window;          // the BAQ window's reference bases
        int32_t counts[3];              // error events per type
        bool baqRefused;
        std::vector<uint8_t> skip;      // known sites (then low qualities and non-bases)
        std::vector<int32_t> errors[3];
        std::vector<int32_t> state;     // BAQ
        std::vector<uint8_t> quality;
        bool anyEvent() const { return counts[0] + counts[1] + counts[2] > 0; }
    };

    void initGeometry();
    // The steps of writeText. A key's read-group IDs are the names it
    // stands for, else its own text.
    using KeyIds = std::vector<std::vector<std::string>>;
    KeyIds readGroupIdsOfKeys() const;
    // Sets the quality cells' empirical qualities and each key's estimated
    // reported quality per event; returns the histogram of the former.
    std::vector<int64_t> estimateQualities(std::vector<double>& estimated);
    void writeRecalTable0(qcal::TableOutput& out, const KeyIds& ids, const std::vector<double>& estimated);
    void writeRecalTable1(qcal::TableOutput& out, const KeyIds& ids) const;
    void writeRecalTable2(qcal::TableOutput& out, const KeyIds& ids);
    int32_t registerKey(const std::string& text, int32_t platform);
    // Registers the key when new and adds (or moves in) its cells.
    // Per event, the quality bytes whose context and cycle cells a key's
    // array may hold counts in (bit q of word q / 64): adding arrays visits
    // only those, and so leaves the untouched pages of the other unmapped.
    using QualityRows = std::array<uint64_t, 6>;
    static constexpr QualityRows kAllRows = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
    void addKeyCells(const std::string& text, int32_t platform, CellArray& theirs, const QualityRows& theirRows);
    QCalDataUnit* cellsOf(int32_t key);
    static void markKnownSites(const PreparedRead& p, const Interval* sites, size_t siteCount, int32_t maxSiteLength,
                               uint8_t* skip);
    static void findEvents(const PreparedRead& p, const uint8_t* bases, const uint8_t* ref, bool reverse,
                           int32_t* const errors[3], int32_t counts[3]);
    // Whether BAQ takes the read (printing why not).
    static bool baqAccepts(const PreparedRead& p, int32_t windowLength);
    static void baqUncertainty(const PreparedRead& p, const uint8_t* quals, const int32_t* state,
                               const uint8_t* quality, uint8_t* uncertainty);
    // Prepares a read into a slot; false when the read is not counted.
    bool prepareSlot(Read* read, int32_t key, Locus refStart, const uint8_t* ref, int64_t refEnd,
                     const Interval* sites, size_t siteCount, int32_t maxSiteLength, Locus contigLength,
                     ReadSlot& slot);
    void collectRead(ReadSlot& slot);
    struct EventCells;
    // One observation per counted base (not skipped, quality byte at most
    // 93) in its quality, context and cycle cells, of N event types whose
    // keys and qualities are the same.
    template <int N>
    static void countObservations(const EventCells* const cells[N], const uint8_t* quals, const uint8_t* skip,
                                  const int32_t* contextKeys, const int32_t* cycleKeys, int32_t length);
    // The error fractions of the bases that are not skipped: each counted
    // base's in its three cells, the read's sum once in the read-group cell.
    static void addErrors(const EventCells& cells, const uint8_t* quals, const uint8_t* skip, const double* errors,
                          const int32_t* contextKeys, const int32_t* cycleKeys, int32_t length);
    void writeText(const std::string& path);
    void writeBinary(const std::string& path) const;

    QCalArguments args_;
    Geometry geometry_;
    qcal::CycleRange cycles_;
    std::unordered_map<std::string, int32_t> keyIndex_;
    std::vector<Key> keys_;
    std::vector<CellArray> cells_;
    std::vector<QualityRows> rows_;   // beside cells_
    std::map<std::string, std::vector<std::string>> keyNames_;
    std::unordered_map<std::string, int32_t> platformCache_;

    // Per-read scratch, grown to the longest read.
    qcal::BaqHmm baq_;
    std::vector<ReadSlot> slots_;
    std::vector<qcal::BaqJob> jobs_;
    std::vector<double> fractions_[3];
    std::vector<uint8_t> uncertainty_, tagQuals_;
    std::vector<int32_t> subCycle_, indelCycle_, subContext_, indelContext_;
};
