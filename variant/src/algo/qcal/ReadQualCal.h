// The recalibration model: a recalibration table file read into parsed rows,
// then turned into one flat lookup table per read group and event type, so
// that recalibrating a base is one table lookup.
//
// Life: construct, set the static quantization levels and the filter's
// arguments (prior, min_qual), init (loads the file; builds the tables
// unless deferred), delayed_init with the pool (builds deferred tables),
// mapReadGroup for every header read group on one thread; after that any
// number of threads may call recalibrate at once.
#pragma once

#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/QCalDataUnit.h"
#include "algo/qcal/QuantizationMap.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class IOHandle;
class Read;
class thread_coop;

class ReadQualCal {
public:
    // Event types, in this order everywhere.
    enum MUTATION : int32_t { M = 0, I = 1, D = 2 };
    static constexpr int32_t kEvents = 3;

    // A range of stored quality bytes; {255, 0} is empty.
    struct DimensionIndex {
        uint8_t lo = 255;
        uint8_t hi = 0;
        bool empty() const { return hi < lo; }
        void widen(uint8_t q)
        {
            lo = q < lo ? q : lo;
            hi = q > hi ? q : hi;
        }
    };

    // The parsed rows of one read-group ID (kept until the tables are built;
    // in mode 1 for the plot). Quality bytes are stored bytes (phred + 33
    // for insertions and deletions); texts are the table's covariate values.
    struct ParsedGroup {
        std::string id;
        bool hasEvent[kEvents] = {false, false, false};
        QCalDataUnit group[kEvents];
        DimensionIndex range[kEvents];
        std::map<int32_t, QCalDataUnit> quality[kEvents];
        std::map<int32_t, std::map<std::string, QCalDataUnit>> context[kEvents];
        std::map<int32_t, std::map<std::string, QCalDataUnit>> cycle[kEvents];
    };

    // mode 0: recalibration; mode 1: read the rows only (no indices, no tables).
    ReadQualCal(std::string path, int mode = 0);
    ~ReadQualCal();
    ReadQualCal(const ReadQualCal&) = delete;
    ReadQualCal& operator=(const ReadQualCal&) = delete;

    // Loads the table file (named timer "ReadQualCal::init"); in mode 0 then
    // indexes the read groups (in the order of their first RecalTable0 row)
    // and, unless deferred, builds the lookup tables on this thread. Throws
    // InvalidArgument "Error: QualCal failed to load table file <path>: "
    // and loadProblem() when the file cannot be read or is malformed
    // (nothing else is printed), RuntimeError for a line of 4,095 bytes or more
    // and for a lookup table over kMaxLookupBytes or beyond memory.
    void init(bool deferred);
    // Named timer "ReadQualCal::delayed_init". Keeps the pool (may be null)
    // and builds deferred tables, one pool task per read group. Once, before
    // the first recalibrate.
    void delayed_init(thread_coop* pool);

    // Static levels for the quantization map (before the tables are built).
    // An empty list prints a warning and leaves the map unchanged.
    void setQuantizationLevels(const std::vector<int32_t>& levels);
    // Static levels round down to the level below instead of to the nearer.
    void setRoundingDown(bool roundDown) { roundDown_ = roundDown; }

    // The table index of a read-group ID, or -1. With a platform text it
    // also resolves and records the platform of that index; an unknown
    // platform answers -1 and records nothing. Single-threaded set-up only.
    int32_t mapReadGroup(const char* id, const char* platform);
    // The platform-table search (SOLID included); -1 for none.
    static int32_t platformIndex(const char* platform);

    // Recalibrates the base, insertion and deletion qualities of read in
    // place (any may be null) with the tables of index (from mapReadGroup)
    // and answers 1; answers 0 and changes nothing for a read without read
    // group or stored qualities, an index below 0 or without platform.
    // Qualities below min_qual stay. Throws InvalidArgument for a read longer
    // than the table's maximum cycle.
    int recalibrate(Read* read, uint8_t* quals, uint8_t* insertions, uint8_t* deletions, int32_t index) const;

    // ---- the table file (text reader) ----

    // Reads the file into the arguments, quantization map and parsed rows;
    // unless readOnly indexes the read groups and, unless deferred, builds.
    // False when the file cannot be read or is malformed, with the reason in
    // loadProblem() (nothing printed); throws RuntimeError for an over-long
    // line.
    bool loadTable(const std::string& path, char separator, bool readOnly);
    const std::string& loadProblem() const { return loadProblem_; }
    // Row parsers of the three recalibration tables; throw qcal::TableProblem
    // for a bad row, skip rows the model cannot use.
    void parseRecalTable0(const std::string& line);
    void parseRecalTable1(const std::string& line);
    void parseRecalTable2(const std::string& line);

    // ---- what was read ----
    QCalArguments& arguments() { return args_; }
    const QCalArguments& arguments() const { return args_; }
    const QuantizationMap& quantizationMap() const { return quant_; }
    const std::vector<ParsedGroup>& parsedGroups() const { return groups_; }
    const qcal::CycleRange& cycleRange() const { return cycle_; }
    // Lookup-table bytes held (for memory reports).
    size_t tableBytes() const;

    // A read group's event table may not exceed this many bytes.
    static constexpr uint64_t kMaxLookupBytes = 4ull << 30;

private:
    // loadTable's reading; throws qcal::TableProblem.
    void readTableFile(const std::string& path, char separator);
    void buildTables();
    void clearEPSVecOne(size_t group);
    uint8_t qualityByte(double quality, int32_t offset) const;
    int32_t contextSize(int32_t event) const;
    ParsedGroup* parsedGroup(const std::string& id);

    std::string path_;
    std::string loadProblem_;
    int mode_;
    bool deferred_ = false;
    bool indexed_ = false;
    QCalArguments args_;
    QuantizationMap quant_;
    std::vector<int32_t> staticLevels_;
    bool staticLevelsSet_ = false;
    bool roundDown_ = false;

    std::vector<ParsedGroup> groups_;   // in table-index order
    std::unordered_map<std::string, int32_t> groupIndex_;
    std::vector<int32_t> platforms_;    // per table index, -1 unresolved
    qcal::CycleRange cycle_;

    std::vector<std::vector<uint8_t>> tables_;   // slot 3 r + e; empty: absent
    std::vector<DimensionIndex> ranges_;
    thread_coop* pool_ = nullptr;
};
