// ApplyVarCal's rewrite of outside records and header lines: a header line's
// ID is a piece of the line or empty, and a record taken apart and written
// back is one line whose columns other than FILTER and INFO are unchanged
// whenever it parses again (a repeated INFO key keeps its last value, so a
// second, non-numeric END may make the written line one the parser refuses).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "algo/vqsr/ApplyVarCal.h"
#include "algo/vqsr/VcfRecordEdit.h"
#include "readdata/vcf/VcfLine.h"

namespace {

constexpr int kFilter = 4;
constexpr int kInfo = 5;

void rewrite(std::string line)
{
    std::string original = line;
    VcfEvent ev;
    if (VcfLine::parse(ev, line.data()) != 0)
        return;
    VcfRecordEdit edit;
    edit.parse(&ev);
    edit.addFilter("LOW_VQSLOD");
    edit.addFilter("LowQual");
    edit.info["VQSLOD"] = "1.5";
    std::string out;
    edit.write(out);
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
        abort();
    out.pop_back();
    VcfEvent again;
    if (VcfLine::parse(again, out.data()) != 0)
        return;
    if (again.pos != ev.pos || again.count != ev.count || std::strcmp(again.text, ev.text) != 0)
        abort();
    for (int c = 0; c < (int)ev.count; ++c)
        if (c != kFilter && c != kInfo && std::strcmp(again.column(c), ev.column(c)) != 0)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const std::string& line : splitInput(inputText(data, size), "\n")) {
        if (!line.empty() && line[0] == '#') {
            const std::string id = ApplyVarCal::headerLineId(line);
            if (!id.empty() && line.find(id) == std::string::npos)
                abort();
            continue;
        }
        rewrite(line);
    }
    return 0;
}
