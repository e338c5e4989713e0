// The stage "DNAModelApply" (listing "Quenlith"): applies a germline model
// to the calls of the germline caller. On VCF input every record gets INFO
// ML_PROB and records predicted hom-ref FILTER MLrejected; on gVCF input the
// modelled records get FORMAT ML (genotype probabilities) and GT from the most
// probable genotype. In traversal mode each walker's engine predicts its steps
// from an indexed reader (1000 bases of context each side) and writes shard
// parts; in non-traversal mode one Streamer (DNAModelStreamer.h) runs the
// whole input, from a file or standard input, through the pool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/ModelApplyAlgo.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFHeader.h"

class VCFCache;

class DNAModelApply : public ModelApplyAlgo {
public:
    class Engine;
    class Predictor; // DNAModelPredictor.h
    class Streamer;  // DNAModelStreamer.h

    // A loaded germline model (loadApplyModel fills all but ploidy). Held in
    // place: its feature set-up and debug regions point into it.
    struct Model {
        Model();
        ~Model();
        Model(const Model&) = delete;
        Model& operator=(const Model&) = delete;

        std::string modelId;
        DNAModelData data;
        std::string snpModel, indelModel; // LightGBM texts; empty: not modelled
        std::map<std::string, std::string> params;
        int32_t dbDefined = 0;
        uint64_t version = 0;
        int32_t ploidy = 0; // from the first data record
        int32_t gvcfInput = 0;
        int32_t debugLevel = 0;
        std::vector<Interval> debugRegions; // contigs point into debugText
        std::unique_ptr<char[]> debugText;
    };

    // Parses the options; throws InvalidArgument with the stage name first.
    DNAModelApply(const AlgoContext& ctx, int argc, char** argv);
    ~DNAModelApply() override;

    // Refuses sharded traversal; in non-traversal mode streams the whole
    // input; in traversal mode opens the input, loads the model, fixes the
    // ploidy and writes the output header.
    void init() override;
    // Closes the output (destroying the streamer first).
    void done() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::unique_ptr<VCFCache> cache;

private:
    Model model;
    std::unique_ptr<Streamer> streamer;
};

// The ploidy (1 or 2) of one data line: the entries of the first sample's
// GT. Throws InvalidArgument name + ": missing GT annotation" or
// ": unsupported ploidy N", followed by " in " and source when given.
int detectPloidy(const VcfEvent& line, const VCFHeader& header, const DNAModelData& data, const std::string& name,
                 const std::string& source = std::string());

// FORMAT ML for gVCF input, else FILTER MLrejected and INFO ML_PROB; the
// provenance line only when commandLine is not empty.
void addApplyHeaderLines(VCFHeader& header, const DNAModelApply::Model& model, const std::string& name,
                         const std::string& commandLine);
