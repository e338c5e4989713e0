// Records and end-to-end runs for the transform tests: reads built from a
// few fields and tags, and small BAM fixtures (SAM text through samtools)
// run through the real driver's ReadWriter stage.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reference/FAHandle.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

// Other test folders of this binary have their own ReadSpec.
namespace transformtest {

// Aux bytes of a test record.
struct Aux {
    std::vector<uint8_t> bytes;

    Aux& text(const char* tag, const std::string& value)
    {
        head(tag, 'Z');
        bytes.insert(bytes.end(), value.begin(), value.end());
        bytes.push_back(0);
        return *this;
    }
    template <class T>
    Aux& array(const char* tag, char subtype, const std::vector<T>& values)
    {
        head(tag, 'B');
        bytes.push_back((uint8_t)subtype);
        int32_t n = (int32_t)values.size();
        append(&n, 4);
        for (T v : values)
            append(&v, sizeof v);
        return *this;
    }
    Aux& integer(const char* tag, int32_t v)
    {
        head(tag, 'i');
        append(&v, 4);
        return *this;
    }

private:
    void head(const char* tag, char type)
    {
        bytes.push_back((uint8_t)tag[0]);
        bytes.push_back((uint8_t)tag[1]);
        bytes.push_back((uint8_t)type);
    }
    void append(const void* p, size_t n)
    {
        const uint8_t* b = (const uint8_t*)p;
        bytes.insert(bytes.end(), b, b + n);
    }
};

inline std::vector<uint32_t> parseCigar(const std::string& text)
{
    std::vector<uint32_t> out;
    uint32_t n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        out.push_back(n << 4 | (uint32_t)(strchr(variant::kCigarLetters, c) - variant::kCigarLetters));
        n = 0;
    }
    return out;
}

struct ReadSpec {
    std::string name = "r1";
    uint16_t flag = 0;
    int32_t pos = 100;
    std::string cigar;                // empty: all bases aligned
    std::string bases = "ACGTACGTAC";
    std::vector<uint8_t> quals;       // empty: 30 each
    int32_t mtid = -1, mpos = -1, isize = 0;
    Aux aux;
};

// A read on contig 0 (no read group) with extra spare bytes.
inline std::unique_ptr<BAMRead> makeRead(const ReadSpec& s, int32_t extra = 0)
{
    std::vector<uint32_t> cigar = parseCigar(s.cigar.empty() ? std::to_string(s.bases.size()) + "M" : s.cigar);
    std::vector<uint8_t> quals = s.quals.empty() ? std::vector<uint8_t>(s.bases.size(), 30) : s.quals;
    uint32_t end = (uint32_t)s.pos + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
    variant::bam1_t* b = variant::bam1_init();
    EXPECT_EQ(variant::bam1_build(b, s.name.c_str(), s.name.size(), s.flag, 0, s.pos, end, 60,
                                  (uint16_t)cigar.size(), cigar.data(), s.mtid, s.mpos, s.isize,
                                  (int32_t)s.bases.size(), s.bases.data(), quals.data(), (int32_t)s.aux.bytes.size(),
                                  s.aux.bytes.data()),
              0);
    std::unique_ptr<BAMRead> r(new BAMRead(b, nullptr, extra));
    variant::bam1_destroy(b);
    return r;
}

// The text of a Z tag of the read's record, or "(none)".
inline std::string tagOf(const BAMRead& r, const char* tag)
{
    const char* t = variant::bam1_aux_to_string(variant::bam1_aux_find(&r.bam, tag));
    return t ? t : "(none)";
}

inline std::string basesOf(Read& r) { return std::string((const char*)r.getBases(), (size_t)r.len); }

inline std::vector<uint8_t> qualsOf(Read& r)
{
    const uint8_t* q = r.getQuals();
    return std::vector<uint8_t>(q, q + r.len);
}

// ---- end to end ----

// A one-contig reference and the given SAM records (header made here) as a
// sorted, indexed BAM.
struct BamFixture {
    BamFixture(const std::string& contigBases, const std::vector<std::string>& records)
    {
        ref = dir.file("ref.fa");
        {
            std::ofstream fa(ref);
            fa << ">chr1\n";
            for (size_t i = 0; i < contigBases.size(); i += 60)
                fa << contigBases.substr(i, 60) << '\n';
        }
        mustRun({"/usr/bin/samtools", "faidx", ref});
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(contigBases.size()) +
                          "\n@RG\tID:g1\tSM:s1\n";
        for (const std::string& r : records)
            sam += r + "\n";
        bam = dir.file("in.bam");
        samToIndexedBam(sam, bam);
    }
    ScratchDir dir;
    std::string ref;
    std::string bam;
};

// Runs the real driver's ReadWriter with the given driver options; the
// output's records as SAM lines (no header) after samtools quickcheck.
inline std::vector<std::string> runReadWriter(const BamFixture& f, const std::vector<std::string>& options,
                                              const std::string& out, CommandResult* result = nullptr)
{
    std::vector<std::string> argv = {DRIVER_PATH, "-r", f.ref, "-i", f.bam};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--algo", "ReadWriter", out});
    CommandResult r = runCommand(argv);
    if (result)
        *result = r;
    if (r.status != 0)
        return {};
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", out}).status, 0) << out;
    return splitLines(mustRun({"/usr/bin/samtools", "view", out}));
}

inline std::string randomBases(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// An indexed one-contig reference "chr1" of 3000 random bases and a table
// with one amplicon [1000, 1200), insert [1020, 1180).
struct AmpliconReference {
    explicit AmpliconReference(unsigned seed)
    {
        bases = randomBases(3000, seed);
        ref = dir.file("ref.fa");
        std::ofstream(ref) << ">chr1\n" << bases << "\n";
        mustRun({"/usr/bin/samtools", "faidx", ref});
        table = dir.file("amplicons.txt");
        std::ofstream(table) << "chr1\t1000\t1200\tamp0\t0\t+\t1020\t1180\n";
        reference = std::make_unique<FAHandle>(ref.c_str());
    }
    ScratchDir dir;
    std::string bases, ref, table;
    std::unique_ptr<FAHandle> reference;
};

// The value of a SAM field "TG:T:value" in a record line, or "(none)".
inline std::string samTag(const std::string& line, const std::string& tag)
{
    for (const std::string& f : splitTabs(line))
        if (f.size() >= 5 && f.compare(0, 2, tag) == 0 && f[2] == ':' && f[4] == ':')
            return f.substr(5);
    return "(none)";
}

// Every per-base text tag of every record has the length of its bases.
inline void expectPerBaseTagsConsistent(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        std::vector<std::string> f = splitTabs(line);
        ASSERT_GE(f.size(), 11u);
        if (f[9] == "*")
            continue;
        for (const char* tag : {"BI", "BD", "OQ"}) {
            std::string v = samTag(line, tag);
            if (v != "(none)") {
                EXPECT_EQ(v.size(), f[9].size()) << tag << " of " << f[0];
            }
        }
    }
}

}  // namespace transformtest
