// The prediction of one genome window of a germline model: feature records
// of the window's lines (with context lines around the core for the
// neighbour features), one or two rows per record (the second with its ALT
// alleles exchanged), one batch per variant type through the model's
// boosters, and the class probabilities folded into genotype probabilities.
// One Predictor per engine or pool worker: it owns its boosters, so no lock
// is taken around them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelApply.h"
#include "readdata/vcf/VariantContext.h"

class GbmPredictor;
class MallocIOHandle;
class VCFWriter;

class DNAModelApply::Predictor {
public:
    // The prediction of one output record.
    struct Entry {
        int32_t index = 0;   // the record's place in the window's lines
        int32_t alleles = 0; // before encoding: feature record or -1; after: a << 16 | b
        int32_t flags = 0;   // bit 31: in a debug region
        int16_t rows = 0;    // model rows folded in
        int16_t best = 0;    // most probable genotype
        double prob[6] = {}; // diploid 0/0, 0/a, a/a, 0/b, a/b, b/b; haploid 0, a, b
    };

    // Records rewritten ahead of writing, so that a pool worker does the
    // parsing and formatting and the writing thread only copies bytes.
    struct Formatted {
        struct Record {
            uint32_t start = 0, end = 0; // the index entry
            int64_t textEnd = 0;         // the record's line ends here
        };
        Formatted();
        ~Formatted();
        Formatted(const Formatted&) = delete;
        Formatted& operator=(const Formatted&) = delete;
        // Forgets the records, keeping the memory.
        void clear();

        std::unique_ptr<MallocIOHandle> text;
        std::vector<Record> records;
    };

    // Loads the boosters of the model's non-empty texts; throws RuntimeError
    // for a text the predictor cannot run. The pointers must outlive it;
    // source, when given, names the input in messages.
    Predictor(const std::string* name, const VCFHeader* header, Model* model, const std::string* source = nullptr);
    ~Predictor();
    Predictor(const Predictor&) = delete;
    Predictor& operator=(const Predictor&) = delete;

    // Appends one entry per line whose begin lies in [begin, end), in line
    // order; lines within 1000 bases before the core and beyond it serve as
    // context. Throws RuntimeError name + ": Inconsistent ploidy at
    // contig:pos" (then " in " and the source) for a record of another
    // ploidy than the model's.
    void process(const char* contig, Locus begin, Locus end, const std::vector<const VcfEvent*>& lines,
                 std::vector<Entry>& entries);
    // Folds one batch of class probabilities (4 per row) into the entries
    // that rowList names.
    void storePredictions(const std::vector<double>& out, const std::vector<int32_t>& rowList,
                          std::vector<Entry>& entries);
    // Appends the entries' records to out in order, rewritten from their
    // predictions (VCF: ML_PROB and MLrejected; gVCF: ML and GT).
    void formatRecords(const std::vector<const VcfEvent*>& records, const std::vector<Entry>& entries,
                       Formatted& out);
    // Writes formatted records with their index entries; throws
    // RuntimeError when the output fails.
    void writeFormatted(VCFWriter* writer, const Formatted& formatted) const;
    // formatRecords then writeFormatted.
    void writeRecords(VCFWriter* writer, const std::vector<const VcfEvent*>& records,
                      const std::vector<Entry>& entries);

protected:
    const std::string* name_;
    const std::string* source_;
    const VCFHeader* header_;
    Model* model_;
    std::unique_ptr<GbmPredictor> snpBooster_;
    std::unique_ptr<GbmPredictor> indelBooster_;

private:
    // Reused from window to window.
    VariantContext vc_;
    VariantContext outVc_;
    std::unique_ptr<Formatted> formatted_;
    std::vector<DNAModelData::Record> records_;
    std::vector<double> matrix_[2];
    std::vector<int32_t> rowList_[2];
    std::vector<double> out_;
};
