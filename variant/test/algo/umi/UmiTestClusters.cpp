/*
 * Expands a list of UMI values and counts into clusters at fixed positions, and turns grouped
 * families and caught errors back into text that a test can compare. The clusters hold the
 * pointers returned by reads.add, and one UmiClusters collects the reads of every cluster it
 * makes.
 */
#include "algo/umi/UmiTestClusters.h"

#include "base/Exception.h"

namespace {

template <class Array>
std::multiset<std::string> texts(const Array& out)
{
    // A multiset forgets the order of the families but keeps equal texts, so two families "AACC:1"
    // do not compare equal to one.
    std::multiset<std::string> t;
    for (const auto& c : out)
        t.insert(c.umi + ":" + std::to_string(c.reads.size()) + (c.molId.empty() ? "" : "/" + c.molId));
    return t;
}

}  // namespace

SingleReadCluster UmiClusters::single(const std::vector<UmiCount>& umis, const std::string& molId)
{
    SingleReadCluster c;
    c.molId = molId;
    c.pos = 1000;
    for (const UmiCount& u : umis)
        for (int32_t i = 0; i < u.count; ++i)
            c.reads.push_back(reads.add({.name = u.umi + "#" + std::to_string(i),
                                         .aux = u.umi.empty() ? "" : auxText("RX", u.umi)}));
    return c;
}

PairedReadCluster UmiClusters::paired(const std::vector<UmiCount>& umis, const std::string& molId)
{
    PairedReadCluster c;
    c.molId = molId;
    c.pos = 1000;
    c.posEnd = 1300;
    for (const UmiCount& u : umis)
        for (int32_t i = 0; i < u.count; ++i) {
            std::string name = u.umi + "#" + std::to_string(i);
            std::string aux = u.umi.empty() ? "" : auxText("RX", u.umi);
            // Both mates get the same name and tag. The flags add up to 0x61 (read 1, mate
            // reversed) and 0x91 (read 2, reversed).
            BAMRead* a = reads.add({.name = name, .flag = 0x1 | 0x40 | 0x20, .pos = 1000, .mtid = 0, .mpos = 1200,
                                    .aux = aux});
            BAMRead* b = reads.add({.name = name, .flag = 0x1 | 0x80 | 0x10, .pos = 1200, .mtid = 0, .mpos = 1000,
                                    .aux = aux});
            c.reads.emplace_back(a, b);
        }
    return c;
}

std::multiset<std::string> familyTexts(const SingleReadClusterArray& out) { return texts(out); }
std::multiset<std::string> familyTexts(const PairedReadClusterArray& out) { return texts(out); }

std::string errorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}
