/*
 * Writes a three-contig FASTA of random bases into a scratch directory and has samtools index it.
 * The constructor writes, closes and indexes in that order and throws at the first failure. Random
 * numbers are reduced with % rather than a library distribution, so a seed gives the same bases
 * with any standard library.
 */
#include "support/TestReference.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

TestReference::TestReference(unsigned seed, const std::string& description) : path(dir.file("ref.fa"))
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    std::mt19937 rng(seed);
    const char alphabet[] = "ACGTacgtN";
    for (auto [name, length] : {std::pair<const char*, int>{"chr1", 25000}, {"chr2", 13001}, {"chrM", 700}}) {
        if (description.empty())
            fprintf(f, ">%s\n", name);
        else
            fprintf(f, ">%s %s\n", name, description.c_str());
        for (int i = 0; i < length; ++i) {
            fputc(alphabet[rng() % 9], f);
            // 700 bases make 11 lines of 60 and one of 40; a length divisible by 60 still gets a
            // single final newline.
            if (i % 60 == 59 || i == length - 1)
                fputc('\n', f);
        }
    }
    // Buffered writes can fail as late as here, and samtools needs the whole file.
    if (fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
    CommandResult r = runCommand({"/usr/bin/samtools", "faidx", path});
    if (r.status != 0)
        throw std::runtime_error("samtools faidx " + path + " failed: " + r.err);
}

std::string randomBases(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}
