// Fuzz target of the record rewrite of QualCalFilter: any aux area a reader
// accepts, with any qualities and settings, gives a rewritten record or a
// RuntimeError, never a read past the record or a corrupt tag list.
//
// Input: settings byte, read length byte (0..63), that many quality bytes,
// then the aux area.
#include "FuzzSupport.h"
#include "algo/qcal/QualCalFilter.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

// One read group "f" whose every quality row is covered.
ReadQualCal* model()
{
    static ReadQualCal* table = [] {
        std::string t = "#:MIROVANE_QCAL_TABLE.V1:5\n#:MIROVANE_QCAL_TABLE:2:0;\n"
                        "#:MIROVANE_QCAL_TABLE:Arguments:x\nArgument\tValue\n\n"
                        "#:MIROVANE_QCAL_TABLE:3:0\n#:MIROVANE_QCAL_TABLE:Quantized:x\nQualityScore\tCount\tQuantizedScore\n\n"
                        "#:MIROVANE_QCAL_TABLE:6:3\n#:MIROVANE_QCAL_TABLE:RecalTable0:\nh\n"
                        "f\tM\t20\t30\t1000\t10\nf\tI\t40\t45\t1000\t1\nf\tD\t40\t45\t1000\t1\n\n"
                        "#:MIROVANE_QCAL_TABLE:6:0\n#:MIROVANE_QCAL_TABLE:RecalTable1:\nh\n\n"
                        "#:MIROVANE_QCAL_TABLE:8:0\n#:MIROVANE_QCAL_TABLE:RecalTable2:\nh\n\n";
        auto* m = new ReadQualCal(fuzzFile("model.table", t));
        m->init(false);
        m->mapReadGroup("f", "ILLUMINA");
        return m;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t settings = data[0] & 31;
    const int32_t length = data[1] & 63;
    if (size < 2 + (size_t)length)
        return 0;
    const uint8_t* quals = data + 2;
    const uint8_t* aux = quals + length;
    const size_t auxLength = size - 2 - (size_t)length;
    if (!variant::bam_aux_valid(aux, auxLength))
        return 0;
    const std::string bases((size_t)length, 'A');
    const uint32_t cigar = (uint32_t)length << 4;
    variant::bam1_t* b = variant::bam1_init();
    if (variant::bam1_build(b, "q", 1, 0, 0, 0, (uint32_t)length, 60, length ? 1 : 0, &cigar, -1, -1, 0, length,
                            bases.c_str(), quals, (int32_t)auxLength, aux) != 0) {
        variant::bam1_destroy(b);
        return 0;
    }
    static ReadGroup group = [] {
        ReadGroup g;
        g.id = "f";
        g.platform = "ILLUMINA";
        return g;
    }();
    BAMRead read(b, &group, 0);
    variant::bam1_destroy(b);
    const bool withTable = (data[0] & 32) != 0;
    try {
        QualCalTableSet::rewriteRecord(withTable ? model() : nullptr, {0, 0}, settings, &read.bam, &read);
    } catch (const RuntimeError&) {
        return 0;
    }
    // The tags must still form a valid list.
    if (!variant::bam_aux_valid(variant::bam1_aux(&read.bam), (size_t)read.bam.aux_len))
        __builtin_trap();
    return 0;
}
