// The VCFWriter of gVCF output: besides appending shard parts in order it
// stitches the reference blocks that cross shard edges. A shard's first and
// last blocks travel in its Result; the writer keeps one pending block between
// shards. A sharded-traversal output keeps its edge blocks open as "#FGQB"
// records outside the indexed ranges, which merge of a file reads back.
#pragma once

#include <string>
#include <vector>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFWriter.h"

class VariantContext;

class GVCFWriter : public VCFWriter {
public:
    class Result : public VCFWriter::Result {
    public:
        GQBlock head; // the shard's first block, not in the part
        GQBlock tail; // the block open at the shard's end, not in the part
    };

    explicit GVCFWriter(const std::string& tag);
    ~GVCFWriter() override;

    using VCFWriter::merge;
    // Appends one shard and stitches its blocks; a result that is not a
    // GVCFWriter::Result, or has no ci, finishes the current contig.
    void merge(VCFWriter::Result* r, IOHandle* part) override;
    [[nodiscard]] VCFWriter* newResult() override;
    // Appends a whole earlier gVCF output, continuing its open blocks.
    void merge(const std::string& file) override;

    // Emits block and clears it. 0: a gVCF record (nothing when empty);
    // 1: an "#FGQB" record; -1: as 1, then the contig's indexed range starts after it.
    void writeBlock(GQBlock& block, int mode);

    GQBlock pending;
    bool firstBlock = false;

protected:
    // Writes the record of a block joined or closed here (not copied from a part).
    virtual void writeBlockRecord(const VariantContext& vc, const std::vector<std::string>& samples);
    // Resolves the overlap of the pending block with the part's first records.
    void overlapScan(Result& r, IOHandle* part);
    void stitch(GQBlock& a, GQBlock& b, const std::string& file);

    std::string contig_;      // of the current or last finished contig
    std::string mergingFile_; // the file merge(file) is reading, for messages
};
