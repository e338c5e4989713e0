// What the files of the VariantEvaluator stage share: the per-record view
// (VariantEvaluatorSites.cpp), the evaluator and stratifier interfaces with
// their makers (VariantEvaluatorEvaluators.cpp), the pairing of a window's
// records (VariantEvaluatorPairing.cpp) and the report
// (VariantEvaluatorReport.cpp).
#pragma once

#include "algo/vqsr/VariantEvaluator.h"
#include "base/Contig.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TextFileWriter;
class VCFCache;
struct VcfEvent;

namespace vareval {

// The counters of cell c and evaluator e sit at c * kEvaluatorCount + e.
constexpr int kEvaluatorCount = 8;

// ---- the per-record view

enum SiteType : uint32_t { kSnp = 1, kIndel = 2, kMnp = 4, kSymbolic = 8 };
enum GenotypeClass : int8_t { kNoCall = 0, kHomRef = 1, kHomVar = 2, kHet = 3, kOther = -1 };

// The genotype classes of one record, read once when its site is built.
struct Genotypes {
    std::vector<int8_t> classes;
    int64_t byClass[4] = {};      // no call, hom-ref, hom-var, het
    bool firstSampleEmpty = true; // no sample column, or an empty first one

    int64_t altCopies() const { return 2 * byClass[kHomVar] + byClass[kHet]; }
};

// Every sample column of the record in order; one class -1 without any.
void parseGenotypes(const VcfEvent* e, Genotypes& g);

// Column i of a record, "" when the line lacks it.
const char* column(const VcfEvent& e, int i, int32_t& length);

struct Site {
    const VcfEvent* event = nullptr;
    int32_t track = -1;
    uint32_t type = 0;
    int32_t nAlt = 0;
    const char* ref = "";
    int32_t refLength = 0;
    const char* alt = "";
    int32_t altLength = 0;
    const Genotypes* genotypes = nullptr;

    Site() = default;
    Site(const VcfEvent* e, int32_t t, const Genotypes* g);
};

struct SitePair {
    Site eval, comp;
};

struct AlleleText {
    const char* text;
    int32_t length;
};

// REF, then every ALT piece (symbolic ones as their code, "." as ".").
void alleleList(const Site& s, std::vector<AlleleText>& out);
bool listHas(const std::vector<AlleleText>& list, const AlleleText& a);
// 0: never paired; 1: may pair; 2: the same first ALT and REF.
int matchScore(const Site& eval, const Site& comp);
// Whether every allele of eval is one of comp's.
bool sameAlleles(const Site& eval, const Site& comp);
bool isFiltered(const VcfEvent& e);
// Upper case only: a lower-case change is a transversion.
bool isTransition(char ref, char alt);

struct EvaluatorColumn {
    const char* name;
    const char* headerFormat;
};

} // namespace vareval

class VariantEvaluator::Evaluator {
public:
    virtual ~Evaluator() = default;
    virtual const char* name() const = 0;
    virtual const char* description() const = 0;
    virtual void update(Evaluation*& cell, const vareval::SitePair& pair) const = 0;
    virtual void merge(Evaluation*& into, Evaluation*& from) const = 0;
    virtual const std::vector<vareval::EvaluatorColumn>& columns() const = 0;
    virtual int rowCount() const { return 1; }
    virtual void printRow(std::string& out, const Evaluation* cell, int row) const = 0;
};

class VariantEvaluator::Stratifier {
public:
    virtual ~Stratifier() = default;
    virtual const char* name() const = 0;
    virtual const std::vector<std::string>& states() const = 0;
    virtual void stratify(const vareval::SitePair& pair, std::vector<char>& flags) const = 0;
};

namespace vareval {

using Evaluation = VariantEvaluator::Evaluation;
using Evaluator = VariantEvaluator::Evaluator;
using Stratifier = VariantEvaluator::Stratifier;
using Evaluators = std::vector<std::unique_ptr<Evaluator>>;
using Stratifiers = std::vector<std::unique_ptr<Stratifier>>;

// ---- evaluators and stratifiers

// The kEvaluatorCount evaluators in the order of the report; the ones that
// print the processed loci read *loci then.
Evaluators makeEvaluators(const uint64_t* loci);
// CompRod, EvalRod, JexlExpression and Novelty (known: comp track indexes).
Stratifiers makeStratifiers(const std::vector<std::string>& compNames, const std::vector<std::string>& evalNames,
                            const std::set<int32_t>& knownComps);

// ---- pairing

// Counts a pair in every cell of the cross product of the states its
// stratifiers flag.
class CellCounter {
public:
    CellCounter(const Stratifiers& stratifiers, const Evaluators& evaluators);
    void count(const SitePair& pair, std::vector<Evaluation*>& cells);

private:
    // The cells of the pair, empty when a stratifier flags no state.
    const std::vector<size_t>& cellsOf(const SitePair& pair);

    const Stratifiers& stratifiers_;
    const Evaluators& evaluators_;
    std::vector<std::vector<char>> flags_;
    std::vector<size_t> cells_;
};

// The records of one window and their pairs. At a position, each eval
// record of an eval track is paired with the best-matching record of each
// comp track (or none) and counted; a comp record no eval record of the
// track took is counted alone.
class WindowPairing {
public:
    // Takes the records that start in [begin, end) from every track.
    void collect(const std::vector<std::unique_ptr<VCFCache>>& evals,
                 const std::vector<std::unique_ptr<VCFCache>>& comps, Locus begin, Locus end);
    // Counts every pair of the collected records into cells.
    void countPairs(int32_t evalTracks, int32_t compTracks, CellCounter& counter, std::vector<Evaluation*>& cells);

private:
    struct Entry {
        uint32_t pos;
        SitePair pair;
    };
    // The entries of one position: eval ones in [begin, compBegin), comp
    // ones in [compBegin, end).
    struct Position {
        size_t begin, compBegin, end;
    };

    void collectTrack(VCFCache& cache, int32_t track, bool eval, Locus begin, Locus end);
    const Genotypes* genotypesOf(const VcfEvent* e);
    Position positionAt(size_t at) const;
    void countTrackPair(const Position& at, int32_t evalTrack, int32_t compTrack, CellCounter& counter,
                        std::vector<Evaluation*>& cells);
    // Sets eval.comp to the best record of compTrack and marks each record
    // it matches as taken by eval.
    void pairEvalRecord(SitePair& eval, const Position& at, int32_t compTrack);

    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<Genotypes>> genotypes_;
    size_t genotypesUsed_ = 0;
    std::vector<const VcfEvent*> events_;
};

// ---- report

// The counted cells of the stage with the stratifiers that lay them out.
struct ReportCells {
    const Evaluators& evaluators;
    const Stratifiers& stratifiers;
    const std::vector<std::vector<std::string>>& states;   // of each stratifier
    const std::vector<Evaluation*>& cells;
};

// Writes the report, one table per evaluator, to the open report (not
// committed here).
void writeReport(TextFileWriter& report, const ReportCells& counted);

} // namespace vareval
