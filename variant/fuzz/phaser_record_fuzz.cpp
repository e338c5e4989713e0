// VariantPhaser's reading of outside records: a record is admitted only with
// a one-letter REF and one-letter ALTs, which are then its letters in order;
// its genotype pieces are read within the sample column; a column cut at ':'
// joins back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "algo/phaser/PhaserRecords.h"
#include "readdata/vcf/VcfLine.h"

namespace {

void checkSplit(const VcfEvent& ev, int column)
{
    std::vector<std::string> pieces;
    PHASER::splitColonFields(ev.column(column), ev.columnLength(column), pieces);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i)
        joined += (i ? ":" : "") + pieces[i];
    if (joined != std::string(ev.column(column), ev.columnLength(column)))
        abort();
}

void admit(std::string line)
{
    VcfEvent ev;
    if (VcfLine::parse(ev, line.data()) != 0)
        return;
    PHASER::VcfSnpEvent e;
    if (ev.count >= 8) {
        checkSplit(ev, 6);
        checkSplit(ev, 7);
    }
    if (!PHASER::SNPEvent::assignFromVcf(e, ev))
        return;
    if (ev.columnLength(1) != 1 || e.ev.pos != ev.pos)
        abort();
    const std::string alt(ev.column(2), ev.columnLength(2));
    std::string letters;
    for (size_t i = 0; i < e.ev.alts.size(); ++i)
        letters += std::string(i ? "," : "") + (char)e.ev.alts[i];
    if (alt != "." && letters != alt)
        abort();
    const bool het = PHASER::isHetGt(e);
    std::vector<int> gt;
    PHASER::getEventGt(e, gt);
    if (het && (gt.size() != 2 || e.ev.alts.size() > 2))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const std::string& line : splitInput(inputText(data, size), "\n"))
        admit(line);
    return 0;
}
