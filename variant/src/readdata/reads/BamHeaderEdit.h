// The header of an alignment output (BamHeaderEdit): derived from the merged
// input header, with the inputs' @PG chains merged into one consistent set
// (equal programs once, IDs made unique, PP rewritten) and the writing
// stage's own @PG record at the end of every chain. Made and used on the
// thread that sets up a stage; the merged header is only read.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace variant {
struct bam_header_t;
}

class ReadFileHeader;

// One input @PG line while the chains are merged.
struct ProgramRecord {
    std::map<std::string, std::string> tags;   // without the "@PG" token
    ProgramRecord* parent = nullptr;            // the record its PP names, same input
    uint32_t children = 0;                      // records of the same input naming it as PP
};

// PN, CL, VN, DS, then the parents, decide whether two programs are the same.
bool programRecordLess(const ProgramRecord& a, const ProgramRecord& b);
// True when the PP chain from id can be followed depth times.
bool hasPPChain(const std::map<std::string, std::map<std::string, std::string>>& programs, const std::string& id,
                int32_t depth);
// Merges the @PG lines of all inputs into pgLines (appended), the IDs they
// use and the IDs that end a chain. Throws RuntimeError naming the first
// faulty input; nothing is appended then.
void mergeProgramRecords(const ReadFileHeader& header, std::vector<std::string>& pgLines,
                         std::set<std::string>& usedIds, std::set<std::string>& chainEnds);

class BamHeaderEdit {
public:
    explicit BamHeaderEdit(const ReadFileHeader* header);

    // Adds the writing stage's @PG line, once per chain end (PN = name, or id
    // when empty; VN = programVersion(); CL = commandLine). Without any input
    // program one line without PP is added. Throws RuntimeError from the merge.
    void addProgram(const std::string& id, const std::string& commandLine, const std::string& name);
    void loadPrograms();
    // A new raw header (caller releases it with bam_header_release, then
    // frees the structure). Throws RuntimeError when memory runs out.
    variant::bam_header_t* build() const;

    // The version string written as VN; set once by the program at start.
    static std::string& programVersion();

    const ReadFileHeader* header;
    std::string hdLine;
    std::vector<Contig> contigs;
    std::vector<std::string> rgLines;
    std::vector<std::string> pgLines;
    std::vector<std::string> coLines;
    std::vector<std::string> otherLines;
    std::set<std::string> usedProgramIds;
    std::set<std::string> chainEnds;
};
