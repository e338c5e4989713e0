// UMI grouping of arbitrary tag texts (any bytes, any length, strand
// suffixes or not) in every strategy: a clear error or families that hold
// every read exactly once. Input: mode (and, by the quotient, whether runs
// are hashed), distance and indel bytes, then one UMI value per line (an
// empty line: a read without the tag).
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::unique_ptr<BAMRead> readWith(const std::string& value, size_t serial)
{
    std::string name = "r" + std::to_string(serial);
    std::string aux;
    if (!value.empty()) {
        aux = {'R', 'X', 'Z'};
        for (char c : value)
            aux.push_back(c ? c : 'N');   // a NUL would end the text early
        aux.push_back('\0');
    }
    variant::bam1_t b{};
    const uint32_t cigar = 1u << 4;
    const char base = 'A';
    const uint8_t qual = 30;
    if (variant::bam1_build(&b, name.c_str(), name.size(), (uint16_t)(serial & 1), 0, 100, 101, 60, 1, &cigar, -1,
                            -1, 0, 1, &base, &qual, (int32_t)aux.size(),
                            reinterpret_cast<const uint8_t*>(aux.data())) < 0)
        abort();
    auto read = std::make_unique<BAMRead>(&b, nullptr, 0);
    free(b.data);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int32_t kModes[] = {0, 1, 10, 11, -10, 90, 91, 99, 100};
    const int32_t mode = kModes[data[0] % 9];
    const int32_t levDist = data[2] % 3;
    const int32_t maxDist = levDist ? levDist : 1 + data[1] % 3;
    std::vector<std::string> values(1);
    for (size_t i = 3; i < size && values.size() < 2000; ++i) {
        if (data[i] == '\n')
            values.emplace_back();
        else
            values.back() += (char)data[i];
    }
    std::vector<std::unique_ptr<BAMRead>> reads;
    SingleReadCluster in;
    std::vector<Read*> list;
    for (const std::string& v : values) {
        reads.push_back(readWith(v, reads.size()));
        in.reads.push_back(reads.back().get());
        list.push_back(reads.back().get());
    }
    MatchTuning tuning;
    tuning.kmerLength = 3;
    tuning.window = 2;
    // Half the inputs look neighbours up in the hash even in tiny runs.
    tuning.neighbourIndexRun = (data[0] / 9) % 2 ? 2 : 64;
    BarcodeECCModelByMatch model("RX", maxDist, levDist, mode, nullptr, tuning);
    SingleReadClusterArray out;
    try {
        model.prepare(list, "fuzz");
        model.groupSingle(in, out, nullptr, nullptr);
    } catch (const RuntimeError&) {
        return 0;
    }
    std::set<const BAMRead*> seen;
    for (const SingleReadCluster& c : out)
        for (const BAMRead* r : c.reads)
            if (!seen.insert(r).second)
                abort();
    if (seen.size() != in.reads.size())
        abort();
    return 0;
}
