// Shared helpers of the VCF sort and merge tests: a contig list, random record
// lines, the expected order, files and a pool.
#pragma once

#include "base/Contig.h"
#include "base/thread_coop.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Own namespace: inline helpers of other test headers share this binary.
namespace vcfsort {

// Names out of byte order on purpose: the list, not the name, orders contigs.
inline const std::vector<Contig>& sortContigs()
{
    static const std::vector<Contig> list = {{"chr1", 0, 200000}, {"chr2", 0, 150000}, {"chr10", 0, 100000}};
    return list;
}

inline const char kSortHeader[] = "##fileformat=VCFv4.2\n"
                                  "##contig=<ID=chr1,length=200000>\n"
                                  "##contig=<ID=chr2,length=150000>\n"
                                  "##contig=<ID=chr10,length=100000>\n"
                                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// n record lines (with newlines) at random places of the contig list, some
// sharing a position, some identical.
inline std::vector<std::string> randomRecords(size_t n, unsigned seed, uint32_t span = 20000)
{
    std::mt19937 rng(seed);
    const char* bases = "ACGT";
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && rng() % 20 == 0) {
            lines.push_back(lines[rng() % lines.size()]);
            continue;
        }
        const Contig& c = sortContigs()[rng() % sortContigs().size()];
        std::string ref(1 + rng() % 3, 'A');
        for (char& b : ref)
            b = bases[rng() % 4];
        lines.push_back(std::string(c.name) + "\t" + std::to_string(1 + rng() % span) + "\t.\t" + ref + "\t" +
                        bases[rng() % 4] + "\t" + std::to_string(rng() % 100) + "\tPASS\tDP=" +
                        std::to_string(rng() % 50) + "\n");
    }
    return lines;
}

inline int contigRank(const std::string& line)
{
    std::string name = line.substr(0, line.find('\t'));
    for (size_t i = 0; i < sortContigs().size(); ++i)
        if (name == sortContigs()[i].name)
            return (int)i;
    return -1;
}

// The expected output order: contig in list order, POS as a number, line bytes.
inline std::vector<std::string> sortedRecords(std::vector<std::string> lines)
{
    auto key = [](const std::string& l) {
        size_t tab = l.find('\t');
        return std::make_pair(contigRank(l), std::stol(l.substr(tab + 1)));
    };
    std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        auto ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a < b;
    });
    return lines;
}

inline std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l;
    return out;
}

inline void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The text of a plain or block-gzipped file.
inline std::string fileText(const std::string& path)
{
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0)
        return runCommand({"/usr/bin/bgzip", "-dc", path}).out;
    return readFile(path);
}

// The record lines of a text (each with its newline).
inline std::string recordsOf(const std::string& text)
{
    std::string out;
    for (const std::string& l : splitLines(text))
        if (!l.empty() && l[0] != '#')
            out += l + "\n";
    return out;
}

inline std::string headerOf(const std::string& text)
{
    std::string out;
    for (const std::string& l : splitLines(text))
        if (!l.empty() && l[0] == '#')
            out += l + "\n";
    return out;
}

// A pool with n workers, shut down at the end of the scope.
struct SortPool {
    explicit SortPool(int n)
    {
        for (int i = 0; i < n; ++i)
            pool.addThread([] {});
    }
    ~SortPool() { pool.shutdown(); }
    thread_coop pool;
};

} // namespace vcfsort
