// The read filter "QualCalFilter", which applies recalibration tables while
// the read cache loads reads, so every stage sees recalibrated qualities.
// An instance either applies one table (ReadQualCal) to the read groups that
// table covers, adding the BI and BD tags (and, with keep_oq, an OQ tag with
// the qualities before recalibration) on the way, or, with use_oq, puts the
// qualities saved in OQ back. It never drops a read.
//
// The tables of all instances form one process-wide QualCalTableSet: the
// read groups of the merged header are split among the tables once, by the
// first init. Options and init run on the main thread before the walk;
// extraSize and apply run on every walker thread, reading the shared set.
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ReadQualCal;

class QualCalFilter : public ReadFilter {
public:
    // Bits of the settings word.
    enum : int32_t { noIndel = 1, keepOQ = 2, useOQ = 4, removeBIBD = 8, removeOQ = 16 };

    // No table, settings 0: applies nothing until options are set.
    explicit QualCalFilter(std::string name);
    ~QualCalFilter() override;

    // Null options: nothing to apply (true). Otherwise "key=value" pairs
    // joined by ','; see configure.
    bool setOptions(const char* options) override;
    // Parameters table, prior, min_qual, indel, levels, rounding_down,
    // keep_oq, use_oq, remove_bi_bd, remove_oq. Prints each problem (the
    // filter's name first) and answers false; a table is then dropped. On
    // success the table (or, for use_oq, a null entry) joins the shared set
    // with its lookup tables still to build. Throws InvalidArgument when the
    // table file cannot be loaded.
    bool configure(const std::map<std::string, std::string>& params);
    // The first call on any instance splits the header's read groups among
    // the shared tables and builds the tables on the pool; false (after
    // "Conflicting QualCal tables") when a read group is in two tables.
    bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) override;
    // Room for the BI, BD and OQ tags this instance will add to the record.
    int32_t extraSize(const ReadGroup* readGroup, const variant::bam1_t* record) override;
    // Recalibrates the read's record in place (a read of another kind is
    // replaced by a recalibrated BAMRead), or restores it from OQ. Reads of
    // read groups the instance does not cover are answered unchanged.
    // Throws RuntimeError for BI, BD or OQ texts that do not fit the read.
    Read* apply(Read* read) override;
    // Same name, table and settings; the table is shared.
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    const ReadQualCal* table() const { return table_; }
    int32_t settings() const { return settings_; }

private:
    ReadQualCal* table_ = nullptr;   // owned by the shared set
    int32_t settings_ = 0;
};

// The filter of the driver's "qual_cal" option: "QualCalFilter" with the
// table path taken whole, so a ',' or '=' in a path cannot add options.
// Null after the filter's messages; throws as configure does.
ReadFilter* createQualCalFilter(const char* table);

// The tables of every configured instance, in command-line order, and the
// table of each read group of the merged header.
class QualCalTableSet {
public:
    struct TableReadGroup {
        int32_t table = -1;       // position in the set, -1: no table applies
        int32_t readGroup = -1;   // the read group's index inside that table
    };

    static QualCalTableSet& instance();
    ~QualCalTableSet();

    // Adds a table (null for an OQ-restore instance) with its settings.
    ReadQualCal* append(std::unique_ptr<ReadQualCal> table, int32_t settings);
    // Maps the header's read groups to tables (once), reporting conflicts
    // and unknown platforms, and builds the tables with the pool. False when
    // a read group is listed by two tables.
    bool init(const ReadFileHeader& header, thread_coop* pool);
    // The entry of a header read group; {-1, -1} before init or out of range.
    TableReadGroup entryOf(const ReadGroup* readGroup) const;
    const ReadQualCal* tableAt(int32_t position) const;
    int32_t settingsAt(int32_t position) const;

    // Rewrites a raw record for one read: with a table, adds the missing BI
    // and BD tags (unless noIndel) and OQ (with keepOQ), then recalibrates;
    // without one, restores the qualities from OQ (with useOQ) and removes
    // tags as the settings say. The buffer grows to exactly the room it
    // needs; when read is the BAMRead owning record, its pointers follow.
    // A record without qualities is left alone. Throws RuntimeError "Read %s
    // has BI (BD, OQ) length not consistent with seq length" and "Read %s has
    // invalid OQ value", and when memory runs out.
    static void rewriteRecord(const ReadQualCal* table, TableReadGroup entry, int32_t settings,
                              variant::bam1_t* record, Read* read);

private:
    QualCalTableSet() = default;

    std::vector<std::unique_ptr<ReadQualCal>> tables_;
    std::vector<int32_t> settings_;
    std::vector<TableReadGroup> readGroups_;
    bool initialised_ = false;
};
