/*
 * Prepares the output BAM of realigned reads: one routine builds the writer with an added program
 * record, the other strips a record of its pairing before it is written.
 */
#include "algo/onco/common/CallerBamWriter.h"

#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/BamHeaderEdit.h"

std::unique_ptr<HapBamWriter> makeCallerBamWriter(const ReadFileHeader* merged, const std::string& stage,
                                                  const std::string& programLine)
{
    BamHeaderEdit edit(merged);
    const std::string id = "mirovane-" + stage;
    edit.addProgram(id, programLine, id);
    return std::make_unique<HapBamWriter>(merged, edit, WriterOptions());
}

variant::bam1_t* unpairedRecord(variant::bam1_t* b)
{
    // Unmapped (0x4) and reverse strand (0x10) are kept: flag 147 becomes 16.
    constexpr uint16_t kPairBits = 0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x80;
    b->core.flag &= (uint16_t)~kPairBits;
    b->core.mtid = -1;
    b->core.mpos = -1;
    b->core.isize = 0;
    return b;
}
