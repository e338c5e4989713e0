// A small writer following the index protocol over generated VCF text, a
// reader of query chunks and a brute-force scan, for the index tests.
#pragma once

#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VcfLine.h"

#include "readdata/vcf/vcf_test_util.h"

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

struct TestRecord {
    std::string contig;
    uint32_t start, end; // 0-based [start, end)
    std::string line;    // with its newline
};

struct TestContig {
    std::string name;
    uint32_t length;
    uint32_t first;  // first record position
    int records;
};

inline std::string vcfHeaderText(const std::vector<TestContig>& contigs)
{
    std::string h = "##fileformat=VCFv4.2\n";
    for (const TestContig& c : contigs)
        h += "##contig=<ID=" + c.name + ",length=" + std::to_string(c.length) + ">\n";
    h += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    return h;
}

// Sorted records: mostly SNVs, some long deletions and END blocks; with
// shortOnly, single-base REFs only (lines of one width when POS keeps its
// number of digits).
inline std::vector<TestRecord> makeRecords(const std::vector<TestContig>& contigs, unsigned seed,
                                           bool shortOnly = false)
{
    std::mt19937 rng(seed);
    std::vector<TestRecord> out;
    for (const TestContig& c : contigs) {
        uint32_t pos = c.first;
        for (int i = 0; i < c.records; ++i) {
            pos += rng() % 400;
            uint32_t refLen = shortOnly ? 1 : rng() % 50 == 0 ? 1 + rng() % 3000 : 1 + rng() % 3;
            std::string ref;
            for (uint32_t k = 0; k < refLen; ++k)
                ref += "ACGT"[rng() & 3];
            uint32_t end = pos + refLen;
            std::string info = ".";
            if (rng() % 20 == 0 && !shortOnly) {
                end = pos + refLen + rng() % 20000;
                info = "END=" + std::to_string(end);
            }
            TestRecord r{c.name, pos, end, ""};
            r.line = c.name + "\t" + std::to_string(pos + 1) + "\t.\t" + ref + "\t" + (ref[0] == 'A' ? "C" : "A") +
                     "\t.\t.\t" + info + "\n";
            out.push_back(std::move(r));
        }
    }
    return out;
}

// Writes header and records to path, indexing them through idx with the
// writer protocol; contigs without records get no contig index.
inline void writeIndexed(const std::string& path, const std::vector<TestContig>& contigs,
                         const std::vector<TestRecord>& records, GenomeIndex& idx, const std::string& header = "")
{
    std::vector<Contig> list;
    for (const TestContig& c : contigs)
        list.push_back(Contig{c.name.c_str(), 0, c.length});
    idx.setContigs(list);
    writeVia(path, [&](IOHandle* out) {
        writeText(out, header.empty() ? vcfHeaderText(contigs) : header);
        GenomeIndex::ContigIndex* cur = nullptr;
        for (const TestRecord& r : records) {
            if (!cur || cur->name != r.contig) {
                if (cur) {
                    cur->done();
                    idx.addContigIndex(cur);
                }
                cur = idx.newContigIndex(r.contig.c_str());
                cur->setOffset(out->seek(0, SEEK_CUR));
            }
            writeText(out, r.line);
            cur->add(r.start, r.end, out->seek(0, SEEK_CUR));
        }
        if (cur) {
            cur->done();
            idx.addContigIndex(cur);
        }
    });
}

// Lines overlapping [b, e) found by reading the chunks of the index's query.
inline std::vector<std::string> queryLines(GenomeIndex& idx, const std::string& data, const std::string& contig,
                                           uint32_t b, uint32_t e)
{
    std::vector<std::string> out;
    GenomeIndex::ContigIndex* ci = idx.getContigIndex(contig.c_str());
    if (!ci)
        return out;
    std::vector<Chunk> chunks;
    bool any = ci->query(b, e, chunks);
    EXPECT_EQ(any, !chunks.empty());
    auto in = openRead(data);
    char* line = nullptr;
    size_t cap = 0;
    for (const Chunk& c : chunks) {
        EXPECT_GE(in->seek(c.begin, SEEK_SET), 0);
        while (in->seek(0, SEEK_CUR) < c.end) {
            ssize_t n = in->getline(line, cap);
            if (n <= 0)
                break;
            std::string text(line, (size_t)n);
            if (text[0] == '#')
                continue;
            line[n - 1] = 0;
            VcfEvent ev;
            if (VcfLine::parse(ev, line) == 0 && contig == ev.text && ev.pos < e && ev.end > b)
                out.push_back(text);
        }
    }
    std::free(line);
    idx.releaseContigIndex(ci);
    return out;
}

inline std::vector<std::string> bruteForce(const std::vector<TestRecord>& records, const std::string& contig,
                                           uint32_t b, uint32_t e)
{
    std::vector<std::string> out;
    for (const TestRecord& r : records)
        if (r.contig == contig && r.start < e && r.end > b)
            out.push_back(r.line);
    return out;
}

// Reads the records of a VCF text file (for files written by the peers).
inline std::vector<TestRecord> recordsOf(const std::string& text)
{
    std::vector<TestRecord> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) {
        if (l.empty() || l[0] == '#')
            continue;
        std::string copy = l;
        VcfEvent ev;
        if (VcfLine::parse(ev, copy.data()) == 0)
            out.push_back(TestRecord{ev.text, ev.pos, ev.end, l + "\n"});
    }
    return out;
}

inline std::string regionText(const std::string& contig, uint32_t b, uint32_t e)
{
    return contig + ":" + std::to_string(b + 1) + "-" + std::to_string(e);
}
