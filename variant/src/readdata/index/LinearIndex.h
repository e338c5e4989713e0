// The ".idx" index of plain text files (magic "TIDX", version 3): one contig
// block per contig, either linear bins (type 1) or an interval tree (type 2),
// chosen for the whole file by "VCF_INDEX_TYPE".
#pragma once

#include "readdata/index/GenomeIndex.h"

#include <string>
#include <utility>
#include <vector>

class LinearIndex : public GenomeIndex {
public:
    char magic[4] = {'T', 'I', 'D', 'X'};
    int32_t type;
    int32_t version = 3;
    std::string indexedFile;
    int64_t fileSize = 4294967295ll;
    int64_t timestamp = 4294967295ll;
    std::string digest;
    int32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    uint32_t binWidth;
    double optimizeThreshold;

    explicit LinearIndex(const Param& param);
    ~LinearIndex() override;

    [[nodiscard]] GenomeIndex* newInstance() const override;
    [[nodiscard]] ContigIndex* newContigIndex(const char* name) const override;
    [[nodiscard]] bool load(const char* path) override;
    [[nodiscard]] bool save(const char* path, const char* dataFile = nullptr) override;
    [[nodiscard]] std::string indexPath(const char* path) const override;

    // The type of new indexes: "VCF_INDEX_TYPE"'s leading number when 1 or 2, else 1 (read once).
    static int32_t defaultType();
};
