// Hand-made raw records and reads with chosen bases for the UMI read-helper
// and error-model tests.
#pragma once

#include "algo/umi/umi.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RecordFields {
    std::string name = "r";
    uint16_t flag = 0;
    int32_t tid = 0;
    int32_t pos = 100;
    std::string cigar = "10M";   // "" for none
    std::string bases = {};      // empty: 'A' for every query base
    uint8_t mapq = 60;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    std::string aux = {};        // raw aux bytes
    uint8_t qual = 30;           // every base
};

using RecordPtr = std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)>;

// A calloc'd record with these fields (bin from its span).
RecordPtr makeRecord(const RecordFields& fields);

// Raw aux bytes of one tag: text, or an integer of the given type letter.
std::string auxZ(const char tag[2], const std::string& value);
std::string auxInt(const char tag[2], char type, int64_t value);
// The tag as SAM text ("MC:Z:10M"), "" when absent.
std::string tagText(const variant::bam1_t* b, const char tag[2]);

// Writes the records (in the given order) as a BAM with its index; the header
// names one contig of that length, then the extra header lines.
void writeTestBam(const std::string& path, const std::vector<variant::bam1_t*>& records, const char* contig,
                  uint32_t length, const std::string& extraHeader);
// The "ERROR:" lines of picard ValidateSamFile MODE=SUMMARY on a BAM; when
// picard gives neither its success line with status 0 nor findings with
// another status, a text saying so (so a test expecting "" fails).
std::string picardErrors(const std::string& bam);

// Runs fill once, then on eight threads at once; every thread must produce
// the single run's values (shared models, per-thread scratch).
void expectSameOnEightThreads(const std::function<void(std::vector<double>&)>& fill);

// BAMReads owned by one object; reads lists them in the order added.
class TestFamily {
public:
    BAMRead* add(const RecordFields& fields);
    ReadArray reads;

private:
    std::vector<std::unique_ptr<BAMRead>> owned_;
};
