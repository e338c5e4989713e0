// Signature, candidate and coverage files of the long-read SV stage from
// arbitrary bytes: the signature and candidate readers refuse binary bytes
// and cut or damaged lines naming the file, else skip lines of unknown
// contigs, and a read candidate's line reads back the same; the coverage
// reader accepts exactly the reference's shape or refuses.
#include "algo/sv/longread/SvCandidate.h"
#include "algo/sv/longread/SvSignature.h"
#include "base/Exception.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <deque>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SvContigs contigs;
    contigs.list = {{"1", 0, 250}, {"2", 0, 0}};
    contigs.index = {{"1", 0}, {"2", 1}};
    const std::string path = fuzzFile("input", inputText(data, size));
    std::deque<SvEdgeSignature> signatures;
    try {
        loadSignatures("LongReadSV", path, contigs, signatures);
    } catch (const RuntimeError& e) {
        if (std::string(e.what()).find(path) == std::string::npos)
            abort();
        return 0;
    }
    for (const SvEdgeSignature& s : signatures)
        if (s.bnds[0].tid < 0 || s.bnds[0].tid > 1 || s.bnds[1].tid < 0 || s.bnds[1].tid > 1)
            abort();
    std::deque<SVCandidate> candidates;
    try {
        loadCandidates("LongReadSV", path, contigs, candidates);
    } catch (const RuntimeError& e) {
        if (std::string(e.what()).find(path) == std::string::npos)
            abort();
        return 0;
    }
    for (const SVCandidate& c : candidates) {
        if (c.bnds[0].tid < 0 || c.bnds[0].tid > 1 || c.bnds[1].tid < 0 || c.bnds[1].tid > 1)
            abort();
        std::string line;
        c.appendLine(line, contigs);
        line += '\n';
        SVCandidate back;
        std::string again;
        if (SVCandidate::parse(contigs.index, line.data(), line.size(), back, 0)) {
            back.appendLine(again, contigs);
            if (again + '\n' != line)
                abort();
        }
    }
    SvCoverage coverage;
    try {
        loadCoverage("LongReadSV", path, contigs, 100, coverage);
    } catch (const InvalidArgument&) {
        return 0;
    }
    if (coverage.bins.size() != 2 || coverage.bins[0].size() != 4 || coverage.bins[1].size() != 2)
        abort();
    return 0;
}
