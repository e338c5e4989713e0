// Fixtures of the recalibration tests: table files written as text, reads
// with a read group, small file helpers.
#pragma once

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qcaltest {

inline void writeText(const std::string& path, const std::string& text)
{
    // Binary mode writes the text byte for byte, so line ends reach the file as given. An existing
    // file is replaced, and the stream closes on return, so the caller can read the path at once.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The rows of a table file; Arguments default to a collection run's and
// may be overridden ("null" included).
struct TableFixture {
    // Looked up by the names in kDefaults, so an entry under another name never reaches the text.
    std::map<std::string, std::string> arguments;
    std::vector<std::string> recal0, recal1, recal2;   // rows without newline
    // Changes only the count in the first line; text() writes the same five tables whatever it
    // holds.
    int tables = 5;
    bool finalEmptyLine = true;

    // Builds the whole file in order: version line, arguments, quantization map, then the three
    // recalibration tables, with an empty line between tables.
    std::string text() const
    {
        // The 17 rows here must agree with the literal "2:17" (columns, rows) in the Arguments
        // header below; a row added or removed needs that number changed too.
        static const char* kDefaults[][2] = {
            {"binary_tag_name", "null"},
            {"covariate", "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate"},
            {"default_platform", "null"},   {"deletions_default_quality", "45"},
            {"force_platform", "null"},     {"indels_context_size", "3"},
            {"insertions_default_quality", "45"}, {"low_quality_tail", "2"},
            {"maximum_cycle_value", "500"}, {"mismatches_context_size", "2"},
            {"mismatches_default_quality", "-1"}, {"no_standard_covs", "false"},
            {"quantizing_levels", "16"},    {"recalibration_report", "null"},
            {"run_without_dbsnp", "false"}, {"solid_nocall_strategy", "THROW_EXCEPTION"},
            {"solid_recal_mode", "SET_Q_ZERO"},
        };
        std::string t = "#:MIROVANE_QCAL_TABLE.V1:" + std::to_string(tables) + "\n";
        t += "#:MIROVANE_QCAL_TABLE:2:17;\n#:MIROVANE_QCAL_TABLE:Arguments:Recalibration argument collection values "
             "used in this run\nArgument\tValue\n";
        for (auto& d : kDefaults) {
            auto it = arguments.find(d[0]);
            t += std::string(d[0]) + "\t" + (it != arguments.end() ? it->second : d[1]) + "\n";
        }
        t += "\n#:MIROVANE_QCAL_TABLE:3:94\n#:MIROVANE_QCAL_TABLE:Quantized:Quality quantization map\n"
             "QualityScore\tCount\tQuantizedScore\n";
        // An identity map with zero counts: quality 30 gives the row 30, 0, 30. The 94 rows match
        // the "3:94" above.
        for (int q = 0; q < 94; ++q)
            t += std::to_string(q) + "\t0\t" + std::to_string(q) + "\n";
        t += "\n";
        // Appends one table to t. The row count comes from the vector, but head is the column
        // count and must match the names in columns by hand: two rows in recal0 give "6:2". A
        // table without rows still gets its header lines, with count 0.
        auto table = [&](const char* head, const char* name, const char* columns, const std::vector<std::string>& rows) {
            t += std::string("#:MIROVANE_QCAL_TABLE:") + head + ":" + std::to_string(rows.size()) + "\n";
            t += std::string("#:MIROVANE_QCAL_TABLE:") + name + ":\n" + columns + "\n";
            for (const std::string& r : rows)
                t += r + "\n";
        };
        table("6", "RecalTable0", "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors",
              recal0);
        t += "\n";
        table("6", "RecalTable1", "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors", recal1);
        t += "\n";
        table("8", "RecalTable2",
              "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors",
              recal2);
        if (finalEmptyLine)
            t += "\n";
        return t;
    }
};

// A read group as the merged header holds it.
inline std::unique_ptr<ReadGroup> makeGroup(const char* id, const char* platform, const char* unit, int32_t index)
{
    auto g = std::make_unique<ReadGroup>();
    g->id = id;
    g->platform = platform;
    // May be null, as for group "c" of MemoryReads.
    g->platformUnit = unit;
    g->index = index;
    return g;
}

// A read built from its layout (contig 0) in group g.
inline std::unique_ptr<BAMRead> makeRead(const ReadSpec& layout, ReadGroup* g)
{
    std::unique_ptr<BAMRead> r = buildRead(layout);
    // The read only points at the group, so the caller must keep the group alive as long as the
    // read.
    r->readGroup = g;
    return r;
}

// A BI or BD tag of the given text.
inline std::string textTag(const char tag[2], const std::string& text)
{
    std::string aux(tag, 2);
    aux += 'Z';
    aux += text;
    // Appended as a character so that the terminating NUL counts in the string's size: tag BI with
    // text "II" gives six bytes.
    aux += '\0';
    return aux;
}

}  // namespace qcaltest

#include <random>

namespace qcaltest {

// Reads drawn in memory from a random reference: both strands, first and
// second of pair, qualities 10..40, about 2% mismatches and a few
// insertions and deletions; some carry BI/BD tags. Read groups "a" and "b"
// share platform unit "u1", "c" has none.
struct MemoryReads {
    std::string ref;
    // Owns the groups the reads point to. Declared before reads, so the reads are destroyed first.
    std::vector<std::unique_ptr<ReadGroup>> groups;
    std::vector<std::unique_ptr<BAMRead>> reads;

    MemoryReads(size_t refLength, size_t count, unsigned seed)
    {
        // All draws share this generator, so adding or removing one changes the reads that follow
        // for the same seed.
        std::mt19937 rng(seed);
        for (size_t i = 0; i < refLength; ++i)
            ref += "ACGT"[rng() % 4];
        groups.push_back(makeGroup("a", "ILLUMINA", "u1", 0));
        groups.push_back(makeGroup("b", "ILLUMINA", "u1", 1));
        groups.push_back(makeGroup("c", "ILLUMINA", nullptr, 2));
        for (size_t n = 0; n < count; ++n) {
            ReadSpec s;
            s.name = "r" + std::to_string(n);
            const int32_t length = 50 + (int32_t)(rng() % 51);
            // Needs refLength above 300, as the subtraction is unsigned. The start then lies at
            // least 281 bases before the end of ref, leaving room for up to 100 read bases and
            // some deletions.
            s.pos = (int32_t)(20 + rng() % (refLength - 300));
            // 0x10 is the reverse strand; 0x41 and 0x81 are paired reads, first and second of
            // pair.
            s.flag = (uint16_t)((rng() % 2 ? 0x10 : 0) | (rng() % 2 ? 0x81 : 0x41));
            size_t r = (size_t)s.pos;
            // Length of the current M operation, not yet written to the CIGAR.
            int run = 0;
            while ((int32_t)s.bases.size() < length) {
                const unsigned roll = rng() % 1000;
                // Requiring run > 0 keeps an indel from opening the read or following another
                // indel directly; such a roll adds an aligned base instead. With run 20, a roll of
                // 1 appends "20M1I".
                if (roll < 3 && run > 0) {
                    s.cigar += std::to_string(run) + "M1I";
                    run = 0;
                    s.bases += "ACGT"[rng() % 4];
                } else if (roll < 6 && run > 0) {
                    // A deletion skips two reference bases and adds no read base, so the loop
                    // always goes on to at least one aligned base after it.
                    s.cigar += std::to_string(run) + "M2D";
                    run = 0;
                    r += 2;
                } else {
                    char b = ref[r++];
                    // The redraw can return the reference base, one time in four, so about 1.5% of
                    // aligned bases really differ.
                    if (rng() % 100 < 2)
                        b = "ACGT"[rng() % 4];
                    s.bases += b;
                    ++run;
                }
            }
            s.cigar += std::to_string(run) + "M";
            for (int32_t i = 0; i < length; ++i)
                s.quals.push_back((uint8_t)(10 + rng() % 31));
            if (rng() % 3 == 0) {
                std::string bi, bd;
                for (int32_t i = 0; i < length; ++i) {
                    // One character per base, as the tags must be as long as the read: qualities
                    // 40 to 47 with offset 33, 'I' to 'P'.
                    bi += (char)(33 + 40 + rng() % 8);
                    bd += (char)(33 + 40 + rng() % 8);
                }
                s.aux = textTag("BI", bi) + textTag("BD", bd);
            }
            reads.push_back(makeRead(s, groups[rng() % 3].get()));
        }
    }

    // Borrowed pointers to reads from up to but not including to, valid while this object keeps
    // its reads. The end is clamped: with 10 reads, pointers(8, 20) gives reads 8 and 9, and a
    // from past the end gives none.
    std::vector<Read*> pointers(size_t from = 0, size_t to = SIZE_MAX) const
    {
        std::vector<Read*> out;
        for (size_t i = from; i < std::min(to, reads.size()); ++i)
            out.push_back(reads[i].get());
        return out;
    }
};

}  // namespace qcaltest
