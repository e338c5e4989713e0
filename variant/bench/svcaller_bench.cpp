// Kernels of the long-read calling helpers, not run in CI:
// - GetReadClips: one window crossed by 500 reads of 15 kb (a BAM written
//   here), pieces per second; the process's peak RSS as a counter;
// - FetchMainRead: primary-record lookups per second for the supplementary
//   records of the long-read kit's BAM and of a CRAM of it (directory of
//   longread_kit.sh in SVCALLER_BENCH_KIT; skipped without it);
// - KmerScore: 15-mers of a 5 kb clip scored against a haplotype per second;
// - UpdateConsensus: rounds per second of 50 clips of 5 kb.
// No installable peer computes these; the rates are reported as they are.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "BenchSupport.h"
#include "algo/sv/longread/SvCaller.h"
#include "base/SystemInfo.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Draws n numbers from the caller's generator and leaves it advanced, so a second call with the
// same generator gives a different sequence.
std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// ref.fa (one contig "1" of 40 kb) and window.bam: 500 reads of 15 kb
// starting in [0, 5000), half of them reverse.
const std::string& windowDir()
{
    // The library may call a benchmark function several times to settle the iteration count; the
    // static keeps the files from being written again each time.
    static const std::string dir = [] {
        const std::string d = benchTempDir() + "/window";
        runOrStop({"/bin/mkdir", "-p", d});
        std::mt19937 rng(500);
        const std::string ref = randomBases(rng, 40000);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when faidx reads it.
        std::ofstream(d + "/ref.fa") << ">1\n" << ref << "\n";
        runOrStop({"/usr/bin/samtools", "faidx", d + "/ref.fa"});
        std::ofstream sam(d + "/window.sam");
        sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:1\tLN:40000\n@RG\tID:rg\tSM:s\n";
        std::vector<uint32_t> starts(500);
        for (uint32_t& s : starts)
            s = rng() % 5000;
        // The header declares coordinate order and indexing needs it, so the starts are sorted
        // before they are written. With starts of 0 to 4999 and 15,000 bases each, every read
        // spans the queried window [5000, 15000).
        std::sort(starts.begin(), starts.end());
        // SAM positions count from 1, hence the + 1. Flag 16 marks the reverse reads, and a star
        // stands for absent qualities.
        for (size_t i = 0; i < starts.size(); ++i)
            sam << "r" << i << "\t" << (i % 2 ? 16 : 0) << "\t1\t" << starts[i] + 1 << "\t60\t15000M\t*\t0\t0\t"
                << ref.substr(starts[i], 15000) << "\t*\tRG:Z:rg\n";
        // Closed by hand because the stream is still in scope when samtools reads the file;
        // buffered records would otherwise be missing.
        sam.close();
        runOrStop({"/usr/bin/samtools", "view", "-b", "-o", d + "/window.bam", d + "/window.sam"});
        runOrStop({"/usr/bin/samtools", "index", d + "/window.bam"});
        return d;
    }();
    return dir;
}

void GetReadClips(benchmark::State& state)
{
    const std::string& d = windowDir();
    std::unique_ptr<BAMHandle> bam(openBAMHandle(d + "/window.bam", nullptr, true));
    // The objects from here to the engine are built on pointers or references to earlier ones, so
    // the order of declaration matters: destruction in reverse order removes each user before what
    // it uses.
    ReadCache cache({bam.get()}, {});
    FAHandle reference((d + "/ref.fa").c_str());
    SvContigs contigs;
    reference.getContigs(contigs.list, contigs.index);
    LongReadSV::Param param;
    SvCaller caller(param, &reference, contigs, &cache);
    SvCaller::Engine engine(caller);
    // Contig and window are set once, before the timed loop, and every iteration queries this same
    // window.
    engine.reads->setContig("1");
    engine.reads->advance(5000, 15000);
    size_t pieces = 0;
    for (auto _ : state) {
        // New containers in each iteration, so out.size() counts the pieces of this call alone.
        // Their allocation and release are part of the time.
        std::vector<Read*> reads;
        std::map<std::string, ReadSvClip> names;
        std::vector<AlignedClip> out;
        engine.getReadClips(*engine.reads, 5000, 15000, false, {}, 5000, 15000, reads, names, out);
        pieces += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pieces/s"] = benchmark::Counter((double)pieces, benchmark::Counter::kIsRate);
    // The peak is that of the whole process, so benchmarks that ran earlier count towards it. The
    // shift by 20 bits gives whole MiB.
    state.counters["peak_rss_MiB"] = (double)(peakRssBytes() >> 20);
}
BENCHMARK(GetReadClips)->Unit(benchmark::kMillisecond);

// The kit's supplementary records on contig "1" with their SA tags.
void FetchMainRead(benchmark::State& state, bool cram)
{
    const char* kit = std::getenv("SVCALLER_BENCH_KIT");
    if (!kit) {
        state.SkipWithError("SVCALLER_BENCH_KIT names no long-read kit directory");
        return;
    }
    const std::string dir = kit;
    std::string path = dir + "/hifi.bam";
    FAHandle reference((dir + "/ref.fa").c_str());
    // CRAM stores bases as differences from a reference, so the same ref.fa is used to write the
    // file here and is passed to openBAMHandle to read it.
    if (cram) {
        path = benchTempDir() + "/hifi.cram";
        runOrStop({"/usr/bin/samtools", "view", "-C", "-T", dir + "/ref.fa", "-o", path, dir + "/hifi.bam"});
        runOrStop({"/usr/bin/samtools", "index", path});
    }
    std::unique_ptr<BAMHandle> bam(openBAMHandle(path, &reference, true));
    ReadCache cache({bam.get()}, {});
    SvContigs contigs;
    reference.getContigs(contigs.list, contigs.index);
    LongReadSV::Param param;
    SvCaller caller(param, &reference, contigs, &cache);
    SvCaller::Engine engine(caller);
    engine.reads->setContig("1");
    // The end comes from the first contig in the reference, so the kit's ref.fa must list contig 1
    // first.
    engine.reads->advance(0, (Locus)contigs.list[0].end);
    std::vector<Read*> all, supplementary;
    engine.reads->fetch(0, (Locus)contigs.list[0].end, 0, all);
    // 0x800 is the SAM flag of a supplementary alignment.
    for (Read* r : all)
        if (r->flag & 0x800)
            supplementary.push_back(r);
    // Leaving here also keeps lookups above zero for the division behind the found counter.
    if (supplementary.empty()) {
        state.SkipWithError("no supplementary records");
        return;
    }
    size_t lookups = 0, found = 0;
    for (auto _ : state) {
        for (Read* r : supplementary) {
            found += engine.fetchMainRead(r) ? 1 : 0;
            ++lookups;
        }
        // Called once per pass, after all lookups, so main reads are released between passes; its
        // cost is in the lookup rate.
        engine.releaseMainReads();
    }
    state.counters["lookups/s"] = benchmark::Counter((double)lookups, benchmark::Counter::kIsRate);
    // The share of lookups that returned a record, between 0 and 1.
    state.counters["found"] = (double)found / (double)lookups;
}
BENCHMARK_CAPTURE(FetchMainRead, bam, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FetchMainRead, cram, true)->Unit(benchmark::kMillisecond);

void KmerScore(benchmark::State& state)
{
    std::mt19937 rng(15);
    const std::string hap = randomBases(rng, 5000);
    // The first half is shared with the haplotype and the second is new random sequence, so the
    // lookups mix hits and misses: at least 2500 - 14 = 2486 of the 15-mers are in the set.
    const std::string clip = hap.substr(0, 2500) + randomBases(rng, 2500);
    std::unordered_set<uint64_t> set;
    // The haplotype's set is built once outside the loop, so only the scan of the clip and its
    // lookups are timed.
    forEachKmer(hap.data(), (int64_t)hap.size(), 15, [&](uint64_t h) { set.insert(h); });
    size_t kmers = 0;
    for (auto _ : state) {
        size_t hits = 0;
        // count() returns 0 or 1, so a 15-mer that occurs twice in the clip scores twice.
        forEachKmer(clip.data(), (int64_t)clip.size(), 15, [&](uint64_t h) { hits += set.count(h); });
        benchmark::DoNotOptimize(hits);
        // A sequence of n bases has n - 14 15-mers, here 5000 - 14 = 4986.
        kmers += clip.size() - 14;
    }
    state.counters["kmers/s"] = benchmark::Counter((double)kmers, benchmark::Counter::kIsRate);
}
BENCHMARK(KmerScore);

// 50 clips of 5 kb, each one substitution and one 3-base insertion away
// from the consensus.
void UpdateConsensus(benchmark::State& state)
{
    std::mt19937 rng(106);
    const std::string consensus = randomBases(rng, 5000);
    std::vector<std::unique_ptr<Read>> reads;
    std::vector<std::string> bases;
    // Each Read keeps a raw pointer to the characters of its string. Reserving room for all 50
    // keeps the strings from being relocated, so raise this together with the loop bound.
    bases.reserve(50);
    std::vector<AlignedClip> clips;
    for (int i = 0; i < 50; ++i) {
        // The insertion falls at 500 to 4499, at least 500 bases from either end.
        const size_t at = rng() % 4000 + 500;
        std::string s = consensus.substr(0, at) + "TTT" + consensus.substr(at);
        // The position can also fall within the inserted bases, and the drawn base can equal the
        // old one, so some clips carry no substitution.
        s[rng() % s.size()] = "ACGT"[rng() % 4];
        bases.push_back(s);
        reads.push_back(std::make_unique<Read>());
        reads.back()->bases = (const uint8_t*)bases.back().data();
        reads.back()->len = (int32_t)bases.back().size();
        AlignedClip c;
        c.read = reads.back().get();
        c.soff = 0;
        c.eoff = reads.back()->len;
        // The CIGAR must account for the whole clip: at + 3 + (5000 - at) = 5003 read bases, equal
        // to eoff, over 5000 consensus bases.
        c.cigar.append((uint32_t)at, CigarOperator::M);
        c.cigar.append(3, CigarOperator::I);
        c.cigar.append((uint32_t)(consensus.size() - at), CigarOperator::M);
        clips.push_back(c);
    }
    for (auto _ : state) {
        // Each round starts from the same consensus, not from the result of the one before; the
        // copy is timed with the update.
        std::string c = consensus;
        benchmark::DoNotOptimize(updateConsensus(c, clips, false));
    }
    state.counters["rounds/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(UpdateConsensus)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
