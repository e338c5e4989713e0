// The read as every stage sees it (Read): the record's core fields unpacked,
// the 24-bit read flag word (marks << 16 | flag), the exclusive alignment end,
// the read group and lazy access to bases, qualities and the BI/BD texts;
// and the geometry helpers that walk its CIGAR inside a reference window.
// BAMRead owns a private copy of its raw record and decodes its bases into
// the tail of that buffer on first use.
//
// A read belongs to the thread whose cache created it: the lazy accessors
// write without locks.
#pragma once

#include "base/Contig.h"
#include "readdata/bam/bam1.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ReadClip;
struct ReadGroup;

// Block kinds reported by the CIGAR walk.
enum : uint32_t {
    KIND_MATCH = 1,           // M = X
    KIND_INS = 2,             // I
    KIND_DEL = 4,             // D
    KIND_SOFTCLIP = 16,       // S
    KIND_OTHER = 0x80000000u  // N P B
};

// One walk over a read's CIGAR restricted to a reference window.
struct CigarWalk {
    uint32_t blockRefStart;
    uint32_t refPos;
    uint32_t winBegin;
    uint32_t winEnd;
    uint32_t blockQueryStart;
    uint32_t queryPos;
    uint32_t opChar;
    uint32_t opIndex;
    uint32_t mask;
    uint32_t kind;
    uint32_t prevKind;
    uint32_t nextKind;
    uint32_t leftCut;
    uint32_t rightCut;
};

class Read {
public:
    Read() = default;
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    virtual ~Read();

    // Decoded base letters (len bytes, no NUL).
    virtual const uint8_t* getBases();
    // Raw Phred qualities; first byte 0xff when absent.
    virtual const uint8_t* getQuals();
    // The "BI" / "BD" texts, or null.
    virtual const char* getBI();
    virtual const char* getBD();
    // Writes the read into a caller-owned record (aux tags are not kept).
    // Returns false when the record's buffer cannot be grown.
    [[nodiscard]] virtual bool toBam(variant::bam1_t* b);
    // Points the fields into the record; leaves marks, readGroup and inputIndex.
    virtual void setFromBam(const variant::bam1_t* b);

    uint32_t flagWord() const { return (uint32_t)marks << 16 | flag; }
    bool isReverse() const { return (flag & 0x10) != 0; }

    // ---- geometry ----
    void initCigarWalk(CigarWalk& w, uint32_t begin, uint32_t end, uint32_t mask) const;
    // Reports the next block of the walk; false when the walk is over.
    bool nextCigarBlock(CigarWalk& w) const;
    // Read offsets [soff, eoff) of the bases aligned to [begin, end); false
    // when the read does not overlap it.
    bool getAlignment(Locus begin, Locus end, int32_t& soff, int32_t& eoff) const;
    Locus unclippedStart() const;
    Locus unclippedEnd() const;
    void clipLengths(int32_t& leading, int32_t& trailing) const;
    // The 5' position: end - 1 for a reverse read, else start; unclipped
    // extends it over the soft clip on that side (hard clips are ignored).
    int32_t fivePrime(bool unclipped) const;
    // Sum of the base qualities above 14, bytes read unsigned (a missing
    // quality, 0xff, counts 255).
    int32_t qualScore();
    void hardClipLengths(int32_t& leading, int32_t& trailing) const;
    void softClipQualCounts(int32_t& leading, int32_t& trailing, uint8_t minQuality);
    std::string cigarString() const;
    // The read's (mate's) contig name from its read group's header, or null.
    const char* contigName() const;
    const char* mateContigName() const;
    // Order of reads known to share a position.
    int compare(const Read& other) const;

    // ---- clips (ReadClip.h) ----
    // The plain clip of the read in [begin, end); false when it has none.
    bool getClipAlignment(Locus begin, Locus end, ReadClip& clip);
    // The clip of the read around site inside [lo, hi), quality-trimmed and
    // padded by |pad|; false when nothing is left.
    bool clipToWindow(Locus lo, Locus hi, Locus site, int32_t pad, uint8_t minQuality, ReadClip& clip);
    // The quality at an absolute read offset, capped like ReadClip::getQuals
    // inside the clip's mate overlap. The clip must not be padded.
    uint8_t clipGetQual(const ReadClip& clip, int32_t offset);

    uint32_t cigarWord(uint32_t i) const { return variant::bam1_cigar_word(cigar, i); }

    int32_t inputIndex = 0;
    // The virtual offset of the read's record in its input (0 when unknown).
    uint64_t fileOffset = 0;
    const char* qname = nullptr;
    const uint8_t* bases = nullptr;
    const uint8_t* quals = nullptr;
    int32_t len = 0;
    uint8_t qual = 0;
    uint8_t marks = 0;
    uint16_t flag = 0;
    int32_t tid = -1;
    Locus pos = 0;
    Locus end = 0;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    const uint8_t* cigar = nullptr;   // unaligned 32-bit words
    uint32_t n_cigar_op = 0;
    ReadGroup* readGroup = nullptr;
};

class BAMRead : public Read {
public:
    // Copies the record with room for extra bytes of filter tags and the
    // decoded bases. contig: the merged contig the record lies on, against
    // whose length the contig-end mark is judged; null judges the record's
    // own tid against the read group's header (records already in merged
    // numbering). Throws RuntimeError when memory runs out.
    BAMRead(const variant::bam1_t* b, ReadGroup* readGroup, int32_t extra, const Contig* contig = nullptr);
    ~BAMRead() override;

    const uint8_t* getBases() override;
    // Throws RuntimeError when the text's length differs from len.
    const char* getBI() override;
    const char* getBD() override;
    [[nodiscard]] bool toBam(variant::bam1_t* b) override;

    variant::bam1_t bam{};
    int32_t biOffset = 0;   // 0 not looked up, -1 absent, else offset in bam.data
    int32_t bdOffset = 0;

private:
    const char* lookupText(const char tag[2], int32_t& offset, bool bi);
};

// Each operation as "%u%c"; empty for none.
std::string cigarToString(const uint8_t* words, uint32_t count);

// Mate pairs moved out of a read list into a pair list (the earlier read
// first); reads without a mate stay in the list in their order.
// Reads whose mate starts before their end; pairs by name as they complete.
void extractOverlappingMatePairs(std::vector<Read*>& reads, std::vector<std::pair<Read*, Read*>>& pairs);
// Paired reads; a read pairs with the last earlier read of its name when it
// starts before that read's end.
void extractMatePairsOrdered(std::vector<Read*>& reads, std::vector<std::pair<Read*, Read*>>& pairs);
// Paired reads whose read flag word has no bit of mask; the first two of a
// name pair.
void extractMatePairsByMask(std::vector<Read*>& reads, std::vector<std::pair<Read*, Read*>>& pairs, uint32_t mask);
