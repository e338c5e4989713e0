// Random access to the bases of a FASTA reference through its five-column
// ".fai" index. The driver opens one primary handle; each walker thread makes
// its own copy, which shares the read-only index and has its own stream, so
// fetching needs no locks.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IOHandle;

class FAHandle {
public:
    // Opens the FASTA file and its index: path + ".fai", else the path with its
    // last extension replaced by ".fai". A missing index is an error (it is
    // never built). Throws InvalidArgument on any failure; a constructed handle
    // is always usable. option, when given, names where the path came from
    // ("-r") in the messages about a file that is no FASTA file.
    explicit FAHandle(const char* path, const char* option = nullptr);
    // The per-thread copy: same path, index (shared) and build, a clone of the
    // stream. Copies must be destroyed before the primary handle. Throws
    // InvalidArgument when the stream cannot be cloned.
    FAHandle(const FAHandle& other);
    ~FAHandle();
    FAHandle& operator=(const FAHandle&) = delete;

    // Copies the upper-cased bases of [start, end) of the contig into out
    // (no terminating zero; out holds end - start bytes). A range running past
    // the contig's end is cut there. Returns the number of bases written, 0
    // for an empty request or one starting at or past the contig's end, -1 on
    // failure (unknown contig silently; I/O and truncation with a message on
    // stderr, or, when why is given, with the reason put there instead, for a
    // caller that reports the failure once itself). Never throws; the handle
    // stays usable.
    [[nodiscard]] int64_t fetch(const char* contig, uint32_t start, uint32_t end, char* out,
                                std::string* why = nullptr);

    // Appends {name, 0, length} for each reference contig in index-file order,
    // skipping names already keys of positions, and records each appended
    // contig's position in list under its name. Names point into the index and
    // stay valid while the primary handle lives.
    void getContigs(std::vector<Contig>& list, std::map<std::string, uint32_t>& positions) const;

    // "hg38", "b37", "b36", "hg19", "hg18" or "unknown" (guessed from the
    // first sequence header, else from the file name).
    const std::string& build() const { return build_; }
    const std::string& path() const { return path_; }

private:
    struct Index;   // contig names in index order, entries by name

    std::string path_;
    Index* index_ = nullptr;        // owned by the primary handle
    IOHandle* stream_ = nullptr;    // owned
    bool isCopy_ = false;
    std::string build_;
};

// The genome build named by text (case-insensitive substring search):
// "hg38", "b37", "b36", "hg19", "hg18" or "unknown".
const char* guessGenomeBuild(const std::string& text);
