// Indel quality models (IndelQualModel): how far a read model lowers the
// insertion and deletion gap-open qualities of a position followed by a
// tandem repeat. OriginalIndelQualModel is a built-in curve chosen by PCR
// error rate; IndelQualCalTable is a table per repeat unit loaded from a PCR
// indel model file. Both are built once and then only read, by any number of
// threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IndelQualModel {
public:
    virtual ~IndelQualModel();
    // Lowers insQual and delQual (phred values) to the caps of a repeat of
    // repeatCount copies of the unit (unitLength bytes at unit); a cap never
    // raises a quality.
    virtual void capQuals(const uint8_t* unit, int32_t unitLength, int32_t repeatCount, uint8_t& insQual,
                          uint8_t& delQual) const = 0;
};

// Caps by repeat count alone: entry k of 21 is the cap for k copies, counts
// above 20 use entry 20.
class OriginalIndelQualModel : public IndelQualModel {
public:
    // Fills the table for a PCR error rate (> 0): entry k is
    // max(10, round(40 - e^(k / (rate * pi)) + 1)).
    void init(double pcrErrorRate);
    void capQuals(const uint8_t* unit, int32_t unitLength, int32_t repeatCount, uint8_t& insQual,
                  uint8_t& delQual) const override;

    std::vector<uint8_t> capTable;
};

// Caps by repeat unit and count, from a PCR indel model file. Each line holds
// a unit, a repeat length and the insertion and deletion caps for repeats up
// to that length (lines of a unit by increasing length); counts beyond the
// last line of a unit use its caps, units not listed are never capped.
class IndelQualCalTable : public IndelQualModel {
public:
    // Loads the file. Throws RuntimeError "PairHMM failed to load PCR indel
    // model file <path>: <reason>" when it cannot be opened, and RuntimeError
    // naming the path and line for a cap outside 0..255, a repeat length that
    // is 0 or not above the unit's previous one, or a line longer than 1023
    // characters. A line that is not a unit and three numbers is reported on
    // standard error ("Invalid data format at line ...") and skipped.
    explicit IndelQualCalTable(const char* path);
    void capQuals(const uint8_t* unit, int32_t unitLength, int32_t repeatCount, uint8_t& insQual,
                  uint8_t& delQual) const override;

    // One file line: the caps of repeats longer than the unit's previous line
    // and up to repeatLength copies.
    struct Caps {
        uint32_t repeatLength;
        uint8_t ins;
        uint8_t del;
    };
    // Unit text -> its lines by increasing repeat length.
    std::map<std::string, std::vector<Caps>> unitTable;
};

// The PCR indel model code of a "pcr_indel_model" value: "NONE" 0,
// "HOSTILE" 1, "AGGRESSIVE" 2, "CONSERVATIVE" 3, in any letter case; -1 when
// the value is the path of an existing file (to load as an
// IndelQualCalTable). Throws InvalidArgument "<stage>: invalid PCR indel
// model <value>" otherwise.
int32_t pcrIndelModelCode(const std::string& stage, const std::string& value);

// The PCR error rate of a built-in code (0, 1, 2 or 3).
double pcrErrorRate(int32_t code);
