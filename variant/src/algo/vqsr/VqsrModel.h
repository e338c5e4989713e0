// One recalibration model of ApplyVarCal: a recal VCF and a tranches file
// written by VarCal for a variant type, with either a truth-sensitivity
// level (FILTER by tranche band) or a VQSLOD cutoff. The stage validates and
// loads its models on the main thread; each engine works on its own clones.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Contig.h"
#include "readdata/vcf/VcfLine.h"

class Tranche;
class VCFCache;
class VcfRecordEdit;

class VqsrModel {
public:
    // The value of an unset sensitivity or cutoff.
    static constexpr double kUnset = -DBL_MAX;

    explicit VqsrModel(const std::string& name);
    ~VqsrModel();
    VqsrModel(const VqsrModel&) = delete;
    VqsrModel& operator=(const VqsrModel&) = delete;

    // Copies and checks the parameters (var_type, recal, tranches_file,
    // sensitivity, vqslod_cutoff), appending every problem to problems as a
    // line of the error catalogue, the name first. True when none was found.
    bool setParams(const std::map<std::string, std::string>& given, std::string& problems);
    // Whether value is a number the numeric parameter key (sensitivity,
    // vqslod_cutoff) takes; when not, the problem's line is appended to
    // problems (under owner's name).
    static bool checkNumber(const std::string& owner, const std::string& key, const char* value,
                            std::string& problems, double& out);
    // Reads the tranches (keeping those at or above the sensitivity, in
    // descending order of level) and opens the recal VCF. Prints "Cannot set
    // both ..." and returns false when both a sensitivity and a cutoff are
    // set; without either the cutoff is 0. Errors of the tranches reader and
    // the VCF cache propagate.
    bool load();
    // A copy for one engine, with its own reader of the recal VCF.
    std::unique_ptr<VqsrModel> clone() const;

    // Loads the recal records overlapping [begin, end) of the contig and
    // indexes them by start (setRecalRecords).
    void fetchRecal(const char* contig, Locus begin, Locus end);
    // Makes records, in file order, the recal records of the step: indexed
    // by start, none paired with an input record yet.
    void setRecalRecords(std::vector<const VcfEvent*> records);
    // Copies the INFO entries the record lacks from its recal record (END
    // then dropped), and adds the FILTER value its VQSLOD gives, if any. The
    // recal record is the first one of the record's start whose END is the
    // record's end, which has a VQSLOD and which no earlier record of the step
    // took: split multi-allelic records sharing a start and END take theirs
    // in turn, as VarCal wrote them.
    void annotate(VcfRecordEdit& record);
    // The FILTER value of a VQSLOD: by tranche band in sensitivity mode, else
    // "LOW_VQSLOD" below the cutoff and "PASS" from it on.
    std::string chooseFilter(double x) const;
    // The FILTER header lines of the values chooseFilter gives, PASS last.
    std::vector<std::string> filterHeaderLines() const;

    std::string name;
    std::map<std::string, std::string> params;
    uint32_t varType = 1; // 1 SNP, 2 INDEL, 3 BOTH
    std::string recalPath;
    std::string tranchesPath;
    std::vector<std::unique_ptr<Tranche>> tranches;
    std::unique_ptr<VCFCache> recalCache;
    double sensitivity = kUnset;
    double vqslodCutoff = kUnset;
    std::vector<const VcfEvent*> recalRecords;
    // (start, index into recalRecords), by start; equal starts in file order.
    std::vector<std::pair<uint32_t, uint32_t>> recalIndex;
    // Per recal record of the step: already given to an input record.
    std::vector<bool> recalTaken;
};
