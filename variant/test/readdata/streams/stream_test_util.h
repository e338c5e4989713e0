// Shared by the read-stream tests: simulated reads as raw records, BAM files
// written from records (optionally in runs, as chunk files), SAM lines of a
// file through samtools, and the orders the peers fix.
#pragma once

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/bam1.h"
#include "readdata/streams/ReadStream.h"
#include "base/Exception.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace streamtest {

using variant::bam1_t;

const std::string kSamtools = "/usr/bin/samtools";

struct RecordDeleter {
    void operator()(bam1_t* b) const { variant::bam1_destroy(b); }
};
using Record = std::unique_ptr<bam1_t, RecordDeleter>;

// Every record of a BAM file, in file order.
inline std::vector<Record> readRecords(const std::string& path)
{
    std::unique_ptr<BAMHandle> h(openBAMHandle(path, nullptr, false));
    EXPECT_EQ(h->readHeader(), 0);
    std::vector<Record> out;
    for (;;) {
        bam1_t* b = nullptr;
        int r = h->bam_read1(b);
        if (r <= 0) {
            variant::bam1_destroy(b);
            EXPECT_EQ(r, 0) << h->strerror();
            break;
        }
        out.emplace_back(b);
    }
    return out;
}

// The header text of a BAM file (its contigs come from the text's @SQ lines
// when samtools reads the file back).
inline std::string headerText(const std::string& path) { return mustRun({kSamtools, "view", "-H", path}); }

// Writes records as a BAM file with the given SAM header text; with runEnds,
// the virtual offset after each run's last record is recorded, the first
// entry being the offset of the first record: runs given by record counts.
inline std::vector<uint64_t> writeBam(const std::string& path, const std::string& samHeader,
                                      const std::vector<const bam1_t*>& records,
                                      const std::vector<size_t>& runSizes = {})
{
    // The header goes through samtools so its binary contig list matches the text.
    std::string headerBam = path + ".header.bam";
    {
        std::ofstream(path + ".header.sam") << samHeader;
        mustRun({kSamtools, "view", "-b", "-o", headerBam, path + ".header.sam"});
    }
    std::unique_ptr<BAMHandle> in(openBAMHandle(headerBam, nullptr, false));
    EXPECT_EQ(in->readHeader(), 0);
    BAMImpl out(path);
    out.open("w");
    out.setHeader(in->getHeader());
    EXPECT_EQ(out.writeHeader(), 0);
    out.setHeader(nullptr);
    std::vector<uint64_t> offsets{out.tell()};
    size_t next = 0, run = 0, inRun = 0;
    for (const bam1_t* b : records) {
        EXPECT_GT(out.writeRecord(const_cast<bam1_t*>(b)), 0);
        ++next;
        if (run < runSizes.size() && ++inRun == runSizes[run]) {
            offsets.push_back(out.tell());
            ++run;
            inRun = 0;
        }
    }
    (void)next;
    EXPECT_EQ(out.close(), 0);
    std::remove(headerBam.c_str());
    std::remove((path + ".header.sam").c_str());
    return offsets;
}

// SAM record lines of a BAM file, their tags in name order (samtools merge
// re-adds a rewritten RG tag at the end).
inline std::vector<std::string> samLines(const std::string& bam)
{
    std::vector<std::string> lines = splitLines(mustRun({kSamtools, "view", bam}));
    for (std::string& line : lines) {
        std::vector<std::string> f = splitTabs(line);
        if (f.size() > 11)
            std::sort(f.begin() + 11, f.end());
        line.clear();
        for (size_t i = 0; i < f.size(); ++i)
            line += (i ? "\t" : "") + f[i];
    }
    return lines;
}

// Lines regrouped where the peers leave the order open: runs of lines with
// an equal key are sorted, so two outputs compare equal exactly when they
// hold the same lines and their keys come in the same order.
template <class Key>
std::vector<std::string> sortWithinKeys(std::vector<std::string> lines, Key key)
{
    size_t i = 0;
    while (i < lines.size()) {
        size_t j = i + 1;
        while (j < lines.size() && key(lines[j]) == key(lines[i]))
            ++j;
        std::sort(lines.begin() + (ptrdiff_t)i, lines.begin() + (ptrdiff_t)j);
        i = j;
    }
    return lines;
}

// Equal line lists; otherwise the first difference as the failure.
inline ::testing::AssertionResult sameLines(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "line " << i << ":\n  " << a[i] << "\n  " << b[i];
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " lines against " << b.size();
    return ::testing::AssertionSuccess();
}

// Coordinate key: contig, position and strand, the part of the order that
// samtools merge and bam1_compare share.
inline std::string coordinateKey(const std::string& line)
{
    std::vector<std::string> f = splitTabs(line);
    int flag = std::stoi(f[1]);
    return f[2] + ":" + f[3] + ":" + ((flag & 16) ? "r" : "f");
}

// Name key: the name with its pair bits.
inline std::string nameKey(const std::string& line)
{
    std::vector<std::string> f = splitTabs(line);
    return f[0];
}

}  // namespace streamtest

namespace streamtest {

// Simulated reads for the stream tests, made once per test binary: 3000
// pairs aligned by bwa mem, about 5% unplaced.
inline const SimulatedReads& simulated()
{
    static SimulatedReads s(3000, 23);
    return s;
}

// The simulated records with names "r000001"... (so strcmp and samtools'
// natural name order agree) and, on most templates, a text tag XT with a
// few shared values; as a BAM file in coordinate order in dir.
inline std::string renamedTaggedBam(const ScratchDir& dir)
{
    std::string header;
    std::vector<std::string> records;
    splitSam(mustRun({kSamtools, "view", "-h", simulated().bam}), header, records);
    std::map<std::string, int> ids;
    const char* values[] = {"AAA", "AAB", "AB", "B", "BA", "C"};
    std::string sam = header;
    for (const std::string& line : records) {
        std::vector<std::string> f = splitTabs(line);
        auto [it, added] = ids.emplace(f[0], (int)ids.size() + 1);
        char name[16];
        snprintf(name, sizeof name, "r%06d", it->second);
        std::string out = name + line.substr(f[0].size());
        // Templates whose id is a multiple of 7 go without the tag.
        if (it->second % 7 != 0)
            out += std::string("\tXT:Z:") + values[(it->second * 31) % 6];
        sam += out + "\n";
    }
    std::string path = dir.file("renamed.bam");
    std::ofstream(path + ".sam") << sam;
    mustRun({kSamtools, "sort", "-o", path, path + ".sam"});
    return path;
}

// A record with the given fields; "ACGT" as bases unless given, one match
// operation over them, and optionally one text tag.
inline Record makeRecord(const char* name, uint16_t flag, int32_t tid, int32_t pos, const char* tag = nullptr,
                         const char* value = nullptr, const char* bases = "ACGT")
{
    Record b(variant::bam1_init());
    uint32_t cigar = (uint32_t)std::strlen(bases) << 4;
    EXPECT_EQ(variant::bam1_build(b.get(), name, std::strlen(name), flag, tid, pos, pos + (int32_t)std::strlen(bases),
                                  30, 1, &cigar, -1, -1, 0, (int32_t)std::strlen(bases), bases, nullptr, 0, nullptr),
              0);
    if (tag) {
        EXPECT_TRUE(variant::bam1_aux_add(b.get(), tag, 'Z', (int32_t)std::strlen(value) + 1, value));
    }
    return b;
}

// Hands out copies of records held in memory, reporting one source index;
// throws RuntimeError in place of record number throwAt when set.
class VectorStream : public ReadStream {
public:
    VectorStream(std::vector<const bam1_t*> records, int32_t id) : records_(std::move(records)), id_(id) {}
    void close() override {}
    int readHeader() override { return 0; }
    variant::bam_header_t* header() override { return nullptr; }
    bool next(bam1_t*& b) override
    {
        ++calls;
        if ((int)pos_ == throwAt)
            throw RuntimeError("Failed to read vector: corrupted or truncated off 0\n");
        if (pos_ >= records_.size())
            return false;
        if (!b)
            b = variant::bam1_init();
        EXPECT_TRUE(variant::bam1_assign(b, records_[pos_++]));
        return true;
    }
    bool next(bam1_t*& b, int32_t& source) override
    {
        source = id_;
        return next(b);
    }
    int calls = 0;
    int throwAt = -1;

private:
    std::vector<const bam1_t*> records_;
    size_t pos_ = 0;
    int32_t id_;
};

// Tag value, name and pair bits: the order samtools sort -n -t fixes, up to
// records that tie on all three (secondary alignments) and the records
// without the tag, which this order leaves equal.
inline std::string tagKey(const std::string& line)
{
    std::vector<std::string> f = splitTabs(line);
    std::string value;
    for (size_t i = 11; i < f.size(); ++i)
        if (f[i].compare(0, 5, "XT:Z:") == 0)
            value = f[i].substr(5);
    if (value.empty())
        return "-";
    return value + " " + f[0] + " " + std::to_string(std::stoi(f[1]) & 0xC0);
}

// Drains a stream: (name, source) per record.
inline std::vector<std::pair<std::string, int32_t>> drain(ReadStream& s)
{
    std::vector<std::pair<std::string, int32_t>> out;
    bam1_t* b = nullptr;
    int32_t src = -1;
    while (s.next(b, src))
        out.emplace_back(variant::bam1_qname(b), src);
    variant::bam1_destroy(b);
    return out;
}

}  // namespace streamtest
