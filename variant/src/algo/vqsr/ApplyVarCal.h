// The stage "ApplyVarCal" (listing "VarCal"): applies VarCal's recalibration
// models to a call set. Every record of a model's variant type gets the
// recal VCF's INFO entries of its site and a FILTER value chosen from its
// VQSLOD, by truth-sensitivity tranche or by a VQSLOD cutoff. Records stay
// text: only FILTER and INFO are rebuilt. Engines write shard parts that the
// output thread appends in genome order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vqsr/VqsrModel.h"
#include "base/Contig.h"

class VCFCache;
class VCFWriter;

class ApplyVarCal : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options and checks the models' parameters; throws
    // InvalidArgument with the stage name first (or through formatError).
    ApplyVarCal(const AlgoContext& ctx, int argc, char** argv);
    ~ApplyVarCal() override;

    // Opens the input, loads the models, opens the output and writes its
    // header. Throws InvalidArgument "Failed to load vqsr model", RuntimeError
    // for a header that cannot be read; the readers' errors propagate.
    void init() override;
    // Closes the output with its index.
    void done() override;
    // Appends a shard's part to the output and removes the part.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // "output file size", and the count of records written unchanged because
    // no ALT allele differs from REF.
    void reportStats(RunSummary& summary) override;

    // The ID of a structured header line ("" without one): the "ID=" field
    // of the text after "=<", commas inside double quotes ignored.
    static std::string headerLineId(const std::string& line);

    std::vector<std::unique_ptr<VqsrModel>> models;
    std::unique_ptr<VCFWriter> writer;
    std::string outputPath;
    std::string vcfPath;
    std::set<std::string> ignoredFilters;
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> contigIndex;
    std::unique_ptr<VCFCache> inputCache;
    std::string commandLine;
    uint64_t recordsWithoutVariant = 0;

private:
    // Adds one "vqsr_model" value as a model; throws for a bad, duplicated or
    // conflicting one.
    void addModel(const char* value);
    // The merged header: the input's lines, the recal VCFs' INFO and
    // provenance lines, the models' FILTER lines and this stage's line.
    void writeHeader();
    // The stage's provenance line.
    void writeCommandLineHeader();
};
