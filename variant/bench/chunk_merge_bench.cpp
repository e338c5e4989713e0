// The whole-run side of chunk_merge_vs_samtools.sh (not a Google Benchmark):
//   split SRC DIR FILES   cuts a sorted BAM file into FILES sorted chunk
//                         files of one run each, DIR/chunkN.bam, and writes
//                         their list to DIR/list.chunks.idx
//   merge LIST OUT THREADS merges the listed runs into OUT
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/bam1.h"
#include "readdata/streams/ChunkIndex.h"
#include "readdata/streams/ChunkMerge.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

int split(const std::string& src, const std::string& dir, int files)
{
    std::unique_ptr<BAMHandle> in(openBAMHandle(src, nullptr, false));
    if (in->readHeader() < 0)
        return 1;
    std::vector<std::unique_ptr<BAMImpl>> out;
    std::vector<MultiChunkFileInfo> list;
    for (int i = 0; i < files; ++i) {
        std::string path = dir + "/chunk" + std::to_string(i) + ".bam";
        out.emplace_back(new BAMImpl(path));
        out.back()->open("w");
        out.back()->setHeader(in->getHeader());
        if (out.back()->writeHeader() < 0)
            return 1;
        out.back()->setHeader(nullptr);
        list.emplace_back(path, std::vector<uint64_t>{out.back()->tell()});
    }
    variant::bam1_t* b = nullptr;
    uint64_t n = 0;
    int r;
    // Neighbouring records go to different files, so every merge step has work.
    while ((r = in->bam_read1(b)) > 0)
        if (out[(n++ * 2654435761u >> 7) % (uint64_t)files]->writeRecord(b) < 0)
            return 1;
    variant::bam1_destroy(b);
    if (r < 0)
        return 1;
    for (int i = 0; i < files; ++i) {
        list[(size_t)i].second.push_back(out[(size_t)i]->tell());
        if (out[(size_t)i]->close() < 0)
            return 1;
    }
    return saveChunkIndex(list, dir + "/list.chunks.idx") ? 0 : 1;
}

int merge(const std::string& listPath, const std::string& output, int threads)
{
    std::vector<MultiChunkFileInfo> list;
    if (!loadChunkIndex(list, listPath) || list.empty())
        return 1;
    std::unique_ptr<BAMHandle> first(openBAMHandle(list.front().first, nullptr, false));
    if (first->readHeader() < 0)
        return 1;
    int64_t n = merge_chunkfiles("", list, output, first->getHeader(), {}, "bam", threads, false);
    std::fprintf(stderr, "%ld records\n", (long)n);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "split" && argc == 5)
            return split(argv[2], argv[3], std::atoi(argv[4]));
        if (mode == "merge" && argc == 5)
            return merge(argv[2], argv[3], std::atoi(argv[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s split SRC DIR FILES | merge LIST OUT THREADS\n", argv[0]);
    return 2;
}
