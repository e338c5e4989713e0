// The stage "SVSolver": pairs the single breakends of a germline call set
// (ALT alleles ".<bases><ref>" or "<ref><bases>." with INFO BNDHAP) into
// mated breakends. Engines do nothing; done loads the kept breakends, solves
// their adjacencies in chunks on the pool and writes the whole call set again
// with each paired allele in mated-breakend notation, INFO CIPOS and BNDOVL.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

class OptionTable;
class VCFCache;
struct VcfEvent;

class SVSolver : public Algo {
public:
    class Engine;

    struct Param {
        int64_t repeat_min_copies = 3;
        int64_t repeat_min_span = 20;
        int64_t repeat_max_unit = 6;
        int64_t min_support = 2;
        int64_t min_match = 20;
        int64_t max_seed = 20;
        int64_t max_insertion = 30;
        int64_t max_overlap = 50;
        int64_t chunk_size = 100;
        bool dump_matches = false;
    };

    // One single-breakend allele. Keys compare by contig (byte-wise), pos,
    // end and allele only.
    struct Breakend {
        std::string contig;
        uint32_t pos = 0;     // 0-based POS of the record
        uint32_t end = 0;     // the record's end as the reader gives it
        std::string alt;      // at least 2 characters, "." first or last
        std::string hap;      // from the junction outward: inserted bases, then the aligned part
        std::string cigar;    // of the aligned part
        int32_t allele = 0;   // 0-based among the record's ALT alleles
        int32_t side = 0;     // 1: junction right of the base ("R"); 0: left ("L")
        int32_t support = 0;  // AD of the allele summed over the samples

        bool operator<(const Breakend& o) const;
        // Inserted bases between the reference base and the dot.
        int64_t ins() const { return (int64_t)alt.size() - 2; }
    };

    struct Adjacency {
        int32_t overlap = 0;   // bases over which the two haplotypes agree
        int32_t homology = 0;  // > 0 shared bases, < 0 inserted bases, 0 blunt
        int32_t offset1 = 0;   // reference shift of b1's junction across the homology
        int32_t offset2 = 0;
        const Breakend* b1 = nullptr;   // the breakend whose seed was searched
        const Breakend* b2 = nullptr;   // where the seed was found; may be b1
    };

    using BreakendMap = std::map<Breakend, const Adjacency*>;

    // Parses the options and opens the input's index and header; throws
    // InvalidArgument (options, missing output, reference or input) or
    // RuntimeError (the reader's failures).
    SVSolver(const AlgoContext& ctx, int argc, char** argv);
    ~SVSolver() override;

    void init() override;
    // Load, solve, save.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Reads the kept breakends of the input into the map.
    void load();
    // Fills the adjacency vector (chunks on pool when there is one), sorts it
    // and assigns each breakend its first adjacency in that order.
    void solve(thread_coop* pool);
    // Writes the output call set with its index.
    void save();
    // Appends every adjacency whose b1 lies in [first, last).
    void solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                    BreakendMap::const_iterator last) const;

    // IUPAC reverse complement, upper case; other characters give N.
    static std::string reverseComplement(std::string_view text);
    // Whether hap starts with a short unit repeated over the settings' span.
    static bool isRepetitive(std::string_view hap, const Param& param);
    // Reference shift of b's junction across h homologous bases, by its CIGAR.
    static int32_t offset(const Breakend& b, int32_t h);
    // The mated-breakend ALT of q, one side of a.
    static std::string render(const Adjacency& a, const Breakend& q);
    // q's share of the record's CIPOS: its own offset when a has homology.
    static int32_t ciposContribution(const Adjacency& a, const Breakend& q);

    Param param;
    std::string vcfPath;
    std::string outputPath;
    BreakendMap breakends;
    std::vector<Adjacency> adjacencies;

    // Which breakends can hold a seed where it is searched: the hash of
    // every seed-long piece that starts inside a haplotype's widest search
    // window, with the breakend's rank in map order, in sorted parts of
    // consecutive ranks (built by solve, on the pool). A breakend whose
    // windows lack the seed has no occurrence to find, so the search skips
    // it; without the index every later breakend is searched.
    struct SeedIndex {
        static constexpr size_t kPartSize = 8192;
        std::vector<const Breakend*> order;                            // map order
        std::vector<std::vector<std::pair<uint64_t, uint32_t>>> parts; // (hash, rank), sorted, unique
        void build(const BreakendMap& map, const Param& param, thread_coop* pool);
        static uint64_t hash(std::string_view piece);
    };
    SeedIndex seeds;

    // Reference contig name -> length.
    using ContigLengths = std::map<std::string, uint64_t, std::less<>>;

    // What is wrong with an allele in mated-breakend notation ("t[c:p[",
    // "t]c:p]", "]c:p]t", "[c:p[t" with bases t, a reference contig c and
    // 1 <= p <= its length), "" when nothing is or the allele has no bracket.
    static std::string mateAlleleFault(std::string_view allele, const ContigLengths& contigs);

    // A refused mated-breakend allele: the message names stage, record and
    // file; the parts let the stage name the line instead.
    struct MateAlleleError : RuntimeError {
        MateAlleleError(const std::string& message, std::string allele, std::string fault)
            : RuntimeError(message), allele(std::move(allele)), fault(std::move(fault))
        {
        }
        ~MateAlleleError() override;
        std::string allele, fault;
    };

    // The single-breakend alleles of a record with their haplotypes (INFO
    // BNDHAP) and support (FORMAT AD of the first samples columns). Throws
    // RuntimeError naming stage, record and file for an AD value that is no
    // number, and MateAlleleError for a mated-breakend allele that
    // mateAlleleFault refuses.
    static void recordBreakends(const VcfEvent& ev, size_t samples, const std::string& stage,
                                const std::string& file, const ContigLengths& contigs,
                                std::vector<Breakend>& out);

private:
    void declareOptions(OptionTable& options);

    std::unique_ptr<VCFCache> input_;
    VCFHeader header_;
    ContigLengths referenceContigs_;
};
