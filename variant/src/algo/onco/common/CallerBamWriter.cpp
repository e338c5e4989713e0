#include "algo/onco/common/CallerBamWriter.h"

#include "algo/vcall/HapBamWriter.h"
#include "readdata/reads/BamHeaderEdit.h"

std::unique_ptr<HapBamWriter> makeCallerBamWriter(const ReadFileHeader* merged, const std::string& stage,
                                                  const std::string& programLine)
{
    BamHeaderEdit edit(merged);
    const std::string id = "mirovane-" + stage;
    edit.addProgram(id, programLine, id);
    return std::make_unique<HapBamWriter>(merged, edit, WriterOptions());
}
