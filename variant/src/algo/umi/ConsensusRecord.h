// The record builder of consensus reads: every field given at once into one
// buffer sized for the whole record.
#pragma once

#include "readdata/bam/bam1.h"

#include <cstdint>
#include <memory>

class BAMRead;
class Read;
struct ReadGroup;

// The fields of a consensus record. aux (auxLength bytes) is copied; bi and
// bd are added as "Z" tags when not null.
struct RecordParts {
    const char* name = nullptr;
    uint16_t flag = 0;
    int32_t tid = -1;
    int32_t pos = -1;
    uint32_t end = 0;
    uint8_t mapq = 0;
    const uint32_t* cigar = nullptr;
    uint32_t nCigar = 0;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    int32_t length = 0;
    const char* bases = nullptr;
    const uint8_t* quals = nullptr;
    const uint8_t* aux = nullptr;
    int32_t auxLength = 0;
    const char* bi = nullptr;
    const char* bd = nullptr;
};

// A new record of the parts (one buffer sized for everything); throws
// RuntimeError when memory runs out or a field does not fit.
variant::bam1_t* buildConsensusRecord(const RecordParts& parts);


// The parts a record takes over from a read: name, flag, contig, position,
// end, MAPQ, mate fields, template length and aux data (pointing into the
// read, which must be a BAMRead).
RecordParts recordPartsOf(const Read* read);

// A new read of the parts in readGroup (may be null).
std::unique_ptr<BAMRead> readOfParts(const RecordParts& parts, ReadGroup* readGroup);
