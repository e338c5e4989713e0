// TNsv: the collecting stage of the short-read structural-variant caller.
// Per step its engines write mate records (reads of discordant pairs, placed
// at their mates) and data records (soft-clip breakpoints that several tumor
// reads share and the normal reads do not show) to two per-shard files; the
// output thread feeds them, in shard order, to two external sorters that
// write the coordinate-sorted, block-gzipped data and mate files which the
// detection core reads.
#pragma once

#include "algo/Algo.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OptionTable;

class Read;
class VcfSorter;

class TNsv : public Algo {
public:
    class Engine;
    class Result;

    // The parameters of the whole structural-variant pipeline, copied by value.
    struct OncoSVAlgoParam {
        uint32_t max_locus_gap = 0;
        uint32_t clip_min_read_support = 3;
        uint32_t max_seq_padding = 150;
        uint32_t min_mut_len = 10;
        uint32_t init_min_read_support = 1;
        uint32_t gaptolinit = 20;
        uint32_t SVIntrusionThres = 10;
        uint32_t MinSVSize = 150;
        uint32_t MaxSVSize = 1000000;
        uint32_t MinMutLen = 40;
        uint32_t MinReadSupport = 8;
        uint32_t InitMinMutLen = 70;
        uint32_t InitMinReadSupport = 5;
        uint32_t minMatchLen = 40;
        uint32_t minReadPairSupport = 10;
        uint32_t isize_margin = 500;
        int32_t min_mapQ = 6;
        int32_t syn_mode = 0;
        int32_t MinGap = -500;
        int32_t MaxGap = 1000;
        int32_t pairend_mode = 1;
        int32_t min_read_support = -1000;
        bool min_mapQ_given = false;
        bool MaxSVSize_given = false;
        bool MinSVSize_given = false;
        bool SVIntrusionThres_given = false;
        uint32_t flag_mask = 0x360604;
        uint32_t fixed_flag_bits = 0x360204;
        std::string read_flag_mask;
        std::string sv_type;

        // Kept for the caller that builds the stage from a ready record; does nothing.
        void prepare(int) {}
    };

    // The caller's five texts, in this order.
    enum Text { NORMAL_SAMPLE = 0, TUMOR_SAMPLE, OUTPUT, DATA_OUTPUT, MATE_OUTPUT, TEXT_COUNT };

    // The command line: long options, then exactly one output name. Throws
    // InvalidArgument (options, samples, inputs).
    TNsv(const AlgoContext& ctx, int argc, char** argv);
    // A caller with a ready record: the read-flag mask and its fixed bits are
    // reset to the defaults, then the samples are checked as above.
    TNsv(const AlgoContext& ctx, const char* name, const OncoSVAlgoParam& record,
         const std::array<std::string, TEXT_COUNT>& texts);
    ~TNsv() override;

    // Names the default record files and builds the two sorters.
    void init() override;
    // Writes both sorted files.
    void done() override;
    // Feeds one shard's files to the sorters and removes them.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    bool isTumor(const Read& r) const;

    OncoSVAlgoParam param;
    std::string tumor_sample, normal_sample;
    int32_t tumorSampleId = -1, normalSampleId = -1;
    std::string output;
    std::string mate_tmp_output, data_tmp_output;
    // The output failed writes of the record files and their parts name
    // when those are working files of another stage's output; empty: the
    // record files themselves.
    std::string shownOutput;
    std::string dataShown, mateShown;  // set by init
    std::unique_ptr<VcfSorter> dataSorter, mateSorter;

private:
    // The option rows; numbers are read into numbers, applied after parsing.
    void declareOptions(OptionTable& options, std::map<std::string, std::function<void()>>& numbers);
    void parseOptions(OptionTable& options, int argc, char** argv);
    void checkSamples();
    std::unique_ptr<VcfSorter> makeSorter(std::string& path, const char* suffix);

    std::vector<Contig> contigs_;   // the sorters borrow it
};

class TNsv::Result : public Algo::Result {
public:
    std::string dataTmpPath, mateTmpPath;
};
