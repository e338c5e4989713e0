// Gene labels for mapped reads: AssignGeneReadTransform tags every mapped
// read with "GN", the gene_name of the gene of a GTF annotation that the
// read overlaps most; a read without one clear gene, or with a low mapping
// quality, gets a position label ("contig_lo_hi", the bin around its middle)
// or "NA". Reads are never dropped. The label replaces the spare room a read
// reserved only when it fits; a longer one grows the read's record.
#pragma once

#include "base/Contig.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

struct GeneRecord {
    int32_t index = 0;
    const char* contig = nullptr;   // the contig table's name
    uint32_t start = 0;
    uint32_t end = 0;
    std::string gene_id;
    std::string gene_type;
    std::string gene_name;
};

class AssignGene {
public:
    explicit AssignGene(std::string name) : name(std::move(name)) {}
    virtual ~AssignGene();
    AssignGene(const AssignGene&) = delete;
    AssignGene& operator=(const AssignGene&) = delete;

    // A copy for another thread sharing the gene records; must not outlive this.
    virtual AssignGene* clone();
    // "gtf" (required), "type", "min_mapq", "ref_interval", "split_on_N",
    // "debug"; other keys are ignored. False after "%s: requires gtf\n".
    virtual bool setOptions(const char* options);
    // Loads the GTF against the reference's contigs; false (message printed)
    // without a reference or on a bad file.
    virtual bool init(FAHandle* reference);
    // The read, tagged; a read that is not record-backed is replaced by a
    // tagged BAMRead. Unmapped reads pass untouched.
    virtual Read* apply(Read* read);
    // Tags the record in place (it may grow); unmapped records pass.
    // Throws RuntimeError when memory runs out.
    virtual variant::bam1_t* processRecord(variant::bam1_t* record);

    // Loads the GTF lines of the selected type; false after the first bad line.
    bool loadGtf(const std::string& path, FAHandle* reference);

    std::string name;
    bool isClone = false;
    std::vector<Contig> contigs;
    std::vector<int32_t> maxIntervalLength;
    using Key = std::tuple<int32_t, uint32_t, uint32_t>;
    std::map<Key, GeneRecord*> intervals;
    std::vector<GeneRecord*> genes;

    std::string gtf;
    std::string type = "gene";
    int32_t min_mapq = 60;
    int32_t split_on_N = 0;
    int32_t ref_interval = 1000;
    int32_t debug = 0;

private:
    struct Hit {
        GeneRecord* gene = nullptr;
        int64_t length = 0;
    };
    // The "GN" value of an alignment (mapped, cigar words unaligned).
    std::string labelFor(const char* qname, int32_t contig, uint32_t pos, uint8_t mapq, const uint8_t* cigar,
                         uint32_t nCigar) const;
    // Adds the overlaps of [s, e) per gene index.
    void collectHits(int32_t contig, uint32_t s, uint32_t e, std::map<int32_t, Hit>& sums) const;
    std::string positionLabel(int32_t contig, uint32_t begin, uint32_t end) const;
};

class AssignGeneReadTransform : public ReadFilter {
public:
    explicit AssignGeneReadTransform(std::string name);
    AssignGeneReadTransform(std::string name, AssignGene* gene) : ReadFilter(std::move(name)), gene_(gene) {}
    ~AssignGeneReadTransform() override;
    bool setOptions(const char* options) override;
    bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) override;
    Read* apply(Read* read) override;
    // 64 spare bytes per read, room for most labels.
    int32_t extraSize(const ReadGroup* readGroup, const variant::bam1_t* record) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    AssignGene& gene() { return *gene_; }

private:
    AssignGene* gene_;
};
