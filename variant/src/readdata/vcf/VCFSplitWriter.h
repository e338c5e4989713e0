// One many-sample call set written as a sites file (the first eight columns,
// INFO led by "RECID=n") and one genotype file per sample group (CHROM, POS,
// five dots, "RECID=n", FORMAT and the group's samples). Engines write whole
// records into their parts; the split happens when the output thread appends
// a part.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/GVCFWriter.h"

class VCFSplitWriter : public GVCFWriter {
public:
    explicit VCFSplitWriter(const std::string& tag);
    ~VCFSplitWriter() override;

    // Opens the sites file and one group file per map entry (key: its path;
    // value: the group's sample columns). A column in two groups:
    // InvalidArgument.
    void open(const std::string& path, const std::map<std::string, std::vector<int32_t>>& groups);
    // The sites file without samples; each group file with its samples.
    void writeHeader(const VCFHeader& header) override;
    // Splits the part's records into the outputs.
    void copy(IOHandle* part, GenomeIndex::ContigIndex* ci) override;
    // Closes the sites file, then every group file.
    void close() override;
    void setAsync(thread_coop* pool) override;

    static constexpr int32_t kLastOfGroup = 1 << 30;

    std::vector<std::string> groupNames;
    std::vector<int32_t> smgrps;
    std::vector<VCFWriter*> groupWriters;
    int32_t recordNumber = 0;

protected:
    // Blocks joined or closed by the gVCF writer are split like copied records.
    void writeBlockRecord(const VariantContext& vc, const std::vector<std::string>& samples) override;

private:
    using GVCFWriter::open;
    // Writes one data line (no newline) to the sites and group files; false
    // (after a message) when its POS is unusable.
    bool splitRecord(const std::string& line, const std::string& contig);
    // Reports write errors of every file; throws when any step failed.
    void finishSplit(bool failed);
};
