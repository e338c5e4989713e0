// The coding transcripts of a RefSeq annotation in the refGene table layout
// (16 TAB-separated columns per transcript), asked which genes have an exon
// overlapping a region. Coordinates are 0-based, ends exclusive, as in the file.
//
// Loaded once, then only read: several threads may query one index at once.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RefSeqGene;

// The keywords of the cdsStartStat and cdsEndStat columns.
enum cdsStatCode : int32_t { kCdsNone = 0, kCdsUnk = 1, kCdsIncmpl = 2, kCdsCmpl = 3 };

// One kept line of the file.
struct RefSeqTranscript {
    int32_t bin = 0;
    int32_t strand = 0; // -1 when the strand column is exactly "+", else +1
    int32_t txStart = 0;
    int32_t txEnd = 0;
    int32_t cdsStart = 0;
    int32_t cdsEnd = 0;
    int32_t exonCount = 0;
    std::vector<int32_t> exonStarts; // exon i spans [exonStarts[i], exonEnds[i])
    std::vector<int32_t> exonEnds;
    std::vector<int32_t> exonFrames;
    int32_t score = 0;
    cdsStatCode cdsStartStat = kCdsNone;
    cdsStatCode cdsEndStat = kCdsNone;
    std::string name;                 // the accession
    const std::string* contig = nullptr; // the key of its contig's list
    RefSeqGene* gene = nullptr;

    // Whether [start, end) overlaps the transcript's span and one of its exons.
    bool overlaps(int32_t start, int32_t end) const;
};

struct RefSeqGene {
    int32_t index = -1; // numbered by the file order of first kept transcripts
    std::string name;
    std::vector<RefSeqTranscript*> transcripts; // file order
};

class RefSeqIndex {
public:
    RefSeqIndex() = default;
    RefSeqIndex(const RefSeqIndex&) = delete;
    RefSeqIndex& operator=(const RefSeqIndex&) = delete;

    // Adds the transcripts of the file whose cdsStartStat and cdsEndStat are
    // "incmpl" or "cmpl" and whose CDS is not empty; '#' lines are skipped.
    // False after printing one message to standard error when the file cannot
    // be read or a line is malformed (fewer than 16 columns, an unknown cds
    // stat, exon lists shorter than exonCount); transcripts of earlier lines stay.
    bool load(const std::string& path);
    // Replaces out with the transcripts overlapping [start, end) on contig, in
    // file order; whether there is any.
    bool findTranscripts(const std::string& contig, int32_t start, int32_t end,
                         std::vector<RefSeqTranscript*>& out) const;
    // Replaces out with the genes of those transcripts, each once in the order
    // of its first transcript, or once per transcript with allowDuplicates;
    // whether there is any.
    bool findOverlapping(const std::string& contig, int32_t start, int32_t end, std::vector<RefSeqGene*>& out,
                         bool allowDuplicates) const;

    const std::vector<RefSeqGene*>& genesByIndex() const { return genesByIndex_; }
    int32_t transcriptCount() const { return transcriptCount_; }
    int32_t exonTotal() const { return exonTotal_; }

private:
    // Parses one data line (text without its newline); false after a message.
    bool addLine(const std::string& text, const std::string& path);

    std::map<std::string, std::vector<RefSeqTranscript*>> byContig_;
    std::map<std::string, RefSeqGene> genes_;
    std::vector<RefSeqGene*> genesByIndex_;
    int32_t transcriptCount_ = 0;
    int32_t exonTotal_ = 0;
    std::list<RefSeqTranscript> owned_; // stable addresses
};
