/*
 * Puts fuzz inputs into files of one scratch directory per process, as plain bytes or as BGZF, for
 * parsers that open a path. fuzzDir makes the directory on its first call, and both file writers
 * build their paths on it. A file that can't be written in full aborts the process, so no target
 * runs on a truncated input. exerciseIndex takes a loaded index through query, merge and save.
 */
#include "FuzzSupport.h"

#include "base/DirectoryTree.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string makeDir()
{
    // Files in memory where the system offers it: parsers re-read them per input.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = base + "/variant-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so path holds the real name afterwards.
    if (!mkdtemp(path.data())) {
        perror("mkdtemp");
        std::abort();
    }
    return path;
}

void removeDir() { removeDirectoryTree(fuzzDir()); }

} // namespace

const std::string& fuzzDir()
{
    static const std::string dir = [] {
        std::string d = makeDir();
        std::atexit(removeDir);
        return d;
    }();
    return dir;
}

std::string fuzzFile(const std::string& name, std::string_view bytes)
{
    std::string path = fuzzDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // Empty input skips fwrite and leaves an empty file. fclose is checked too, since buffered
    // bytes may fail only when flushed there.
    if (!f || (bytes.size() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) || std::fclose(f) != 0)
        std::abort();
    return path;
}

std::string fuzzBgzfFile(const std::string& name, std::string_view bytes)
{
    std::string path = fuzzDir() + "/" + name;
    unlink(path.c_str());
    BGZFHandle out(IOHandle::create(path.c_str(), "w"), 0);
    if (out.write(bytes.data(), bytes.size()) != (ssize_t)bytes.size() || out.close() != 0)
        std::abort();
    return path;
}

std::string_view inputText(const uint8_t* data, size_t size) { return std::string_view((const char*)data, size); }

std::vector<std::string> splitInput(std::string_view text, std::string_view separator)
{
    std::vector<std::string> out;
    for (;;) {
        size_t at = text.find(separator);
        // With no separator left, at is npos and substr takes the whole rest, so "a,,b" gives "a",
        // "" and "b", and empty text gives one empty piece. The separator must not be empty: it
        // would match at 0 forever.
        out.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        text.remove_prefix(at + separator.size());
    }
}

#include "IndexFuzz.h"

#include <memory>

void exerciseIndex(GenomeIndex& loaded, const std::string& dataPath)
{
    std::unique_ptr<GenomeIndex> merged(loaded.newInstance());
    forEachContigIndex(loaded, [&](GenomeIndex::ContigIndex* ci) {
        std::vector<Chunk> chunks;
        for (uint32_t begin : {0u, 100000u, 1u << 28, 1u << 31})
            (void)ci->query(begin, begin + 50000, chunks);
        std::unique_ptr<GenomeIndex::ContigIndex> into(merged->newContigIndex(ci->name.c_str()));
        into->setOffset(0);
        into->add(*ci, BlockMap{});
        into->done();
        (void)into->query(0, 1u << 30, chunks);
        // release hands the contig index over to merged, after the last query through into.
        merged->addContigIndex(into.release());
    });
    (void)merged->save((dataPath + ".out").c_str());
}
