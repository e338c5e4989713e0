// Hand-built reads for the duplicate-marking tests: BAMReads made from a few
// fields, with read groups carrying libraries, owned by one object.
#pragma once

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// CIGAR text ("5S90M5S") as operation words, neighbours of one kind merged.
std::vector<uint32_t> parseCigarText(const std::string& text);

struct ReadFields {
    std::string name = "r";
    uint16_t flag = 0;
    int32_t tid = 0;
    uint32_t pos = 0;
    std::string cigar = "100M";
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    uint8_t qual = 30;        // every base
    std::vector<uint8_t> quals = {};   // overrides qual when not empty
    std::string aux = {};              // raw aux bytes (auxText builds a text tag)
};

// The bytes of a text (type Z) aux tag.
std::string auxText(const char tag[2], const std::string& value);

// A bare read as a far-mate lookup sees it: its name, start and flag.
struct LookupRead : Read {
    LookupRead(const std::string& name, uint32_t start, uint16_t flags) : text(name)
    {
        qname = text.c_str();
        pos = start;
        flag = flags;
    }
    std::string text;
};

class TestReads {
public:
    // A read group with its index; library null for none.
    ReadGroup* group(const std::string& id, const char* library);
    // A read with these fields in read group rg (the first group, made on demand,
    // when null).
    BAMRead* add(const ReadFields& spec, ReadGroup* rg = nullptr);
    // A mate pair of 100-base reads on contig 0: first-of-pair at pos1,
    // second at pos2, strands as given, mates' fields filled in.
    std::pair<BAMRead*, BAMRead*> addPair(const std::string& name, uint32_t pos1, bool rev1, uint32_t pos2,
                                          bool rev2, uint8_t qual = 30, ReadGroup* rg = nullptr);
    // Every read in coordinate order (ties in the order added).
    std::vector<Read*> list() const;
    // The read groups in index order, as a merged header holds them.
    const std::deque<ReadGroup>& groups() const { return groups_; }

private:
    std::deque<ReadGroup> groups_;
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<BAMRead>> reads_;
};
