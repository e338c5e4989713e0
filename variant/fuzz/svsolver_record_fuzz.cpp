// SVSolver's reading of outside records: every breakend taken is a
// single-breakend allele of the record with its side, its haplotype made of
// the inserted bases and the BNDHAP text, an AD that is no number or a
// mated-breakend allele naming no place of the reference refused with an
// error, and a record taken holds no such allele; the repeat test, the CIGAR
// offset and the rendering of a self-adjacency stay within the texts they are
// given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "algo/sv/SVSolver.h"
#include "base/Exception.h"
#include "readdata/vcf/VcfLine.h"

namespace {

const SVSolver::ContigLengths kContigs = {{"chr1", 30000}, {"chr2", 1}, {"c:1", 50}};

void admit(std::string line)
{
    VcfEvent ev;
    if (VcfLine::parse(ev, line.data()) != 0)
        return;
    std::vector<SVSolver::Breakend> out;
    try {
        SVSolver::recordBreakends(ev, 3, "SVSolver", "fuzz.vcf", kContigs, out);
    } catch (const RuntimeError&) {
        return;
    }
    const std::string alts = ev.count >= 3 ? std::string(ev.column(2), ev.columnLength(2)) : "";
    if (alts != ".")
        for (size_t from = 0;;) {
            const size_t at = alts.find(',', from);
            const std::string allele = alts.substr(from, at == std::string::npos ? std::string::npos : at - from);
            if (!SVSolver::mateAlleleFault(allele, kContigs).empty())
                abort();
            if (at == std::string::npos)
                break;
            from = at + 1;
        }
    for (const SVSolver::Breakend& b : out) {
        if (b.alt.size() < 2 || (b.alt.front() != '.' && b.alt.back() != '.'))
            abort();
        if (b.side != (b.alt.front() == '.' ? 0 : 1) || alts.find(b.alt) == std::string::npos)
            abort();
        const std::string inserted = b.alt.substr(1, b.alt.size() - 2);
        if (!b.hap.empty() && b.side == 0 && b.hap.compare(0, inserted.size(), inserted) != 0)
            abort();
        if (b.side == 1)
            for (char c : b.hap)
                if (std::string("=ACMGRSVTWYHKDBN").find(c) == std::string::npos)
                    abort();
        (void)SVSolver::isRepetitive(b.hap, SVSolver::Param());
        for (int h : {-5, 0, 1, 7, 1000})
            (void)SVSolver::offset(b, h);
        for (int h : {-40, -3, 0, 4}) {
            SVSolver::Adjacency a;
            a.homology = h;
            a.b1 = &b;
            a.b2 = &b;
            if (SVSolver::render(a, b).find(b.contig + ":") == std::string::npos)
                abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const std::string& line : splitInput(inputText(data, size), "\n"))
        admit(line);
    return 0;
}
