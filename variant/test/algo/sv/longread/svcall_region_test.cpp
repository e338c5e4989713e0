// Region calling over the calling kit (longread_kit.sh ... calls: CLR-like
// reads over 300 kb with a 300-base deletion, a 2 kb insertion, 5 kb and 15
// kb deletions and deletions of 60 and 70 bases at one place on the two
// haplotypes): each planted event is called with its length and zygosity in
// every clustering mode, the records pass bcftools' reference check, the
// haplotype BAM is a valid sorted BAM whose records lie in their ZH
// regions, and the calls do not depend on the thread.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/sv/longread/SvCaller.h"
#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "svcall_kit.h"

namespace {



// A planted event: [pos, end) of the reference, its length (negative for
// deletions) and how many haplotypes carry it.
struct Planted {
    uint32_t pos, end;
    int32_t svlen;
    int32_t haps;
};

std::vector<Planted> planted(const std::string& truthVcf)
{
    std::vector<Planted> out;
    const CommandResult text = runCommand({"/usr/bin/bgzip", "-dc", truthVcf});
    for (const std::string& line : splitLines(text.out)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const std::string& info = f[7];
        const int32_t svlen = std::stoi(info.substr(info.find("SVLEN=") + 6));
        const uint32_t end = (uint32_t)std::stoul(info.substr(info.find("END=") + 4));
        out.push_back({(uint32_t)std::stoul(f[1]), end, svlen, f[9] == "1|1" ? 2 : 1});
    }
    return out;
}


class SvCallRegion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kit() = callingKit();
    }
    static std::string& kit()
    {
        static std::string d;
        return d;
    }

    SvCallRegion()
        : bams({kit() + "/hifi.bam"}), cache(bams.handles, {}), reference((kit() + "/ref.fa").c_str()),
          edit(cache.getHeader())
    {
        reference.getContigs(contigs.list, contigs.index);
        events = planted(kit() + "/truth.vcf.gz");
    }

    std::unique_ptr<SvCaller> makeCaller(bool hapBam)
    {
        auto c = std::make_unique<SvCaller>(param, &reference, contigs, &cache);
        if (hapBam) {
            writer = std::make_unique<HapBamWriter>(cache.getHeader(), edit, WriterOptions());
            c->hapBam = writer.get();
        }
        return c;
    }

    OpenedBams bams;
    ReadCache cache;
    FAHandle reference;
    BamHeaderEdit edit;
    SvContigs contigs;
    LongReadSV::Param param;
    std::vector<Planted> events;
    std::unique_ptr<HapBamWriter> writer;
};

// Calls every planted event with a fresh engine; the 60- and 70-base
// deletions share a place and are called together.
std::vector<std::deque<SVCalledCandidate>> callEvents(SvCaller& caller, const std::vector<Planted>& events,
                                                      std::vector<int>* status = nullptr,
                                                      std::vector<variant::bam1_t*>* hapRecords = nullptr)
{
    std::vector<std::deque<SVCalledCandidate>> calls;
    for (size_t i = 0; i < events.size(); ++i) {
        const Planted& e = events[i];
        if (i > 0 && events[i - 1].pos == e.pos)
            continue;
        SvCaller::Engine engine(caller);
        calls.emplace_back();
        const int rc = engine.callRegionBases(0, e.pos, e.svlen < 0 ? e.end : e.pos, calls.back());
        if (status)
            status->push_back(rc);
        if (hapRecords) {
            hapRecords->insert(hapRecords->end(), engine.hapRecords.begin(), engine.hapRecords.end());
            engine.hapRecords.clear();
        }
    }
    return calls;
}

// The records' alleles as lengths, with their support.
std::string describe(const std::deque<SVCalledCandidate>& records)
{
    std::string s;
    for (const SVCalledCandidate& r : records) {
        s += std::to_string(r.bnds[0].pos) + "-" + std::to_string(r.bnds[1].pos);
        for (size_t i = 0; i < r.consensuses.size(); ++i)
            s += " alt " + std::to_string(alleleLength(r, i));
        for (int32_t d : r.alleleDepths)
            s += " d" + std::to_string(d);
        s += "; ";
    }
    return s;
}

bool near(int64_t got, int64_t want) { return std::llabs(got - want) <= std::llabs(want) / 20; }

TEST_F(SvCallRegion, EveryPlantedEventWithItsLengthAndZygosity)
{
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        param.group_mode = mode;
        std::vector<int> status;
        const auto caller = makeCaller(false);
        const std::vector<std::deque<SVCalledCandidate>> calls = callEvents(*caller, events, &status);
        ASSERT_EQ(calls.size(), 5u);
        for (size_t i = 0, k = 0; i < events.size(); ++i, ++k) {
            const Planted& e = events[i];
            const bool pair = i + 1 < events.size() && events[i + 1].pos == e.pos;
            SCOPED_TRACE(std::to_string(e.pos) + " " + std::to_string(e.svlen) + ": " + describe(calls[k]));
            EXPECT_EQ(status[k], 0);
            ASSERT_EQ(calls[k].size(), 1u);
            const SVCalledCandidate& r = calls[k][0];
            EXPECT_TRUE(near((int64_t)r.bnds[0].pos + 1, e.pos));
            const std::vector<int32_t>& d = r.alleleDepths;
            const double total = std::accumulate(d.begin(), d.end(), 0.0);
            if (pair) {
                ++i;
                // Length clustering joins the two close sizes into one allele.
                std::vector<int64_t> lengths;
                for (size_t a = 0; a < r.consensuses.size(); ++a)
                    lengths.push_back(alleleLength(r, a));
                if (mode == 0) {
                    EXPECT_EQ(lengths, (std::vector<int64_t>{-70, -60}));
                    EXPECT_GT(d[1], total / 4);
                    EXPECT_GT(d[2], total / 4);
                } else {
                    ASSERT_EQ(lengths.size(), 1u);
                    EXPECT_TRUE(lengths[0] <= -59 && lengths[0] >= -71) << lengths[0];
                }
                EXPECT_LT(d[0], total / 5);
                continue;
            }
            ASSERT_EQ(r.consensuses.size(), 1u);
            EXPECT_TRUE(near(alleleLength(r, 0), e.svlen)) << alleleLength(r, 0);
            if (e.haps == 2) {
                EXPECT_LT(d[0], total / 5);
            } else {
                EXPECT_GT(d[0], total / 4);
                EXPECT_GT(d[1], total / 4);
            }
        }
    }
}

TEST_F(SvCallRegion, RecordsPassTheReferenceCheck)
{
    const auto caller = makeCaller(false);
    const std::vector<std::deque<SVCalledCandidate>> calls = callEvents(*caller, events);
    ScratchDir dir;
    VCFWriter w("LongReadSV");
    w.open(dir.file("body.vcf"));
    size_t n = 0;
    for (const auto& records : calls)
        for (const SVCalledCandidate& r : records) {
            caller->saveRecord(w, r);
            ++n;
        }
    w.close();
    std::ofstream(dir.file("calls.vcf"))
        << "##fileformat=VCFv4.2\n##contig=<ID=20,length=300000>\n"
        << "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"t\">\n"
        << "##INFO=<ID=SVLEN,Number=A,Type=Integer,Description=\"l\">\n"
        << "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
        << "##INFO=<ID=END,Number=1,Type=Integer,Description=\"e\">\n"
        << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
        << "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
        << "##FORMAT=<ID=PID,Number=1,Type=String,Description=\"p\">\n"
        << "##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"p\">\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n"
        << readFile(dir.file("body.vcf"));
    ASSERT_EQ(n, 5u);
    const CommandResult r =
        runCommand({"/usr/bin/bcftools", "norm", "-f", kit() + "/ref.fa", "-c", "e", dir.file("calls.vcf")});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (const std::string& l : splitLines(r.out))
        lines += !l.empty() && l[0] != '#';
    EXPECT_EQ(lines, n) << r.out;
}

TEST_F(SvCallRegion, HaplotypeBamIsSortedAndEveryRecordLiesInItsRegion)
{
    const auto caller = makeCaller(true);
    std::vector<variant::bam1_t*> records;
    callEvents(*caller, events, nullptr, &records);
    ASSERT_GT(records.size(), 100u);
    ScratchDir dir;
    const std::string bam = dir.file("hap.bam");
    writer->open(bam);
    for (variant::bam1_t* b : records)
        writer->add(b);
    writer->close();
    mustRunCall({"/usr/bin/samtools", "quickcheck", bam});
    mustRunCall({"/usr/bin/samtools", "index", bam});
    mustRunCall({"/usr/bin/samtools", "sort", "-o", dir.file("sorted.bam"), bam});
    const CommandResult ours = runCommand({"/usr/bin/samtools", "view", bam});
    const CommandResult sorted = runCommand({"/usr/bin/samtools", "view", dir.file("sorted.bam")});
    EXPECT_TRUE(ours.out == sorted.out);
    size_t n = 0;
    for (const std::string& line : splitLines(ours.out)) {
        if (line.empty())
            continue;
        ++n;
        const std::vector<std::string> f = splitTabs(line);
        const size_t at = line.find("\tZH:Z:A");
        ASSERT_NE(at, std::string::npos) << f[0];
        unsigned s = 0, e = 0;
        ASSERT_EQ(sscanf(line.c_str() + at + 7, "%u_%u_H", &s, &e), 2) << f[0];
        const unsigned pos = (unsigned)std::stoul(f[3]) - 1;
        EXPECT_TRUE(s <= pos && pos < e) << f[0] << " at " << pos << " in " << s << "-" << e;
    }
    EXPECT_EQ(n, records.size());
}

TEST_F(SvCallRegion, SameRecordsOnEveryThread)
{
    const auto caller = makeCaller(true);
    std::vector<variant::bam1_t*> one;
    const auto base = callEvents(*caller, events, nullptr, &one);
    auto bytes = [](const std::vector<variant::bam1_t*>& list) {
        std::string s;
        for (const variant::bam1_t* b : list) {
            s.append((const char*)&b->core, sizeof b->core);
            s.append((const char*)b->data, (size_t)b->data_len);
        }
        return s;
    };
    const std::string baseBytes = bytes(one);
    std::vector<std::vector<std::deque<SVCalledCandidate>>> results(8);
    std::vector<std::vector<variant::bam1_t*>> recs(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { results[t] = callEvents(*caller, events, nullptr, &recs[t]); });
    for (std::thread& t : threads)
        t.join();
    for (size_t t = 0; t < 8; ++t) {
        ASSERT_EQ(results[t].size(), base.size());
        for (size_t i = 0; i < base.size(); ++i)
            EXPECT_EQ(describe(results[t][i]), describe(base[i])) << t;
        EXPECT_TRUE(bytes(recs[t]) == baseBytes) << t;
        for (variant::bam1_t* b : recs[t])
            variant::bam1_destroy(b);
    }
    for (variant::bam1_t* b : one)
        variant::bam1_destroy(b);
}

} // namespace
