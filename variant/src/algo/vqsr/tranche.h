// Truth-sensitivity tranches: the VQSLOD threshold above which a target
// percentage of the truth sites lies, with the known and novel counts and
// Ti/Tv ratios of the sites it keeps. VarCal writes them into the tranches
// file (version 5); ApplyVarCal reads them back.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Datum;
class TextFileWriter;

class Tranche {
public:
    // Asserts 0 <= ts <= 100.
    Tranche(double ts, double minVQSLod, int numKnown, double knownTiTv, int numNovel, double novelTiTv,
            int accessibleTruthSites, int callsAtTruthSites, int model, const std::string& name);

    // callsAtTruthSites / accessibleTruthSites, 0 without accessible sites.
    double truthSensitivity() const;

    std::string name;
    double targetTruthSensitivity;
    double minVQSLod;
    double knownTiTv;
    double novelTiTv;
    int numKnown;
    int numNovel;
    int model;   // index into the model names
    int accessibleTruthSites;
    int callsAtTruthSites;
};

// A running quality measure over data sorted by ascending lod.
class SelectionMetric {
public:
    SelectionMetric(const std::string& name, const std::vector<Datum*>* data) : name(name), data(data) {}
    virtual ~SelectionMetric() = default;
    virtual double getThreshold(double level) const = 0;
    virtual void calculateRunningMetric() = 0;
    virtual double getRunningMetric(int i) const { return runningMetric[(size_t)i]; }

    std::string name;
    std::vector<double> runningMetric;
    const std::vector<Datum*>* data;
};

// runningMetric[i]: one minus the fraction of truth sites scoring at least
// as high as datum i (NaN without truth sites).
class TruthSensitivityMetric : public SelectionMetric {
public:
    TruthSensitivityMetric(const std::vector<Datum*>* data, int nTrueSites)
        : SelectionMetric("TruthSensitivity", data), nTrueSites(nTrueSites)
    {
    }
    double getThreshold(double level) const override { return 1 - level / 100; }
    void calculateRunningMetric() override;

    int nTrueSites;
};

// "NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP" for 0 to 4; "" otherwise.
std::string modelName(int model);

// The tranches of the levels that some datum reaches, in ascending order of
// level (data are VariantDatum).
std::vector<std::unique_ptr<Tranche>> findTranches(const std::vector<Datum*>& data, const std::vector<double>& levels,
                                                   int model);
// The tranches file's text: three header lines, then the tranches in
// ascending order of level.
std::string formatTranches(const std::vector<std::unique_ptr<Tranche>>& tranches);
// Writes formatTranches to an open file; its failures are the file's.
void writeTranches(const std::vector<std::unique_ptr<Tranche>>& tranches, TextFileWriter& file);
// The tranches of a file, in descending order of level. Throws
// InvalidArgument "cannot open file <path>, <reason>", "Unsupported tranche
// file <path>", "Unsupported model=<m> in tranche file <path>" (only SNP,
// INDEL and BOTH, any case) or "Invalid targetTruthSensitivity ...".
std::vector<std::unique_ptr<Tranche>> readTranches(const char* path);
