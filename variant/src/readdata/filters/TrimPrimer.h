// The amplicon table of primer trimming (TrimPrimer): one PCR product per
// line with the primer-free insert inside it, indexed by contig and end
// positions; reads and fragments are matched to amplicons within a position
// tolerance, and per-amplicon counts from every per-thread copy are added
// into the main instance, which reports them when it goes away.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FAHandle;
class ReadLite;

struct Amplicon {
    std::string contig;
    uint32_t pcr_start = 0, pcr_end = 0;   // the PCR product, 0-based half-open
    std::string name, score, strand;
    uint32_t insert_start = 0, insert_end = 0;   // between the primers
    std::string bases;                           // reference of [pcr_start, pcr_end)
    int id = 0;
};

// A match found by aligning a read's soft clip to a primer: the insert
// bounds to trim to and the fragment ends' distances from the amplicon's
// (the rescued end counts 0).
struct AmpliconMatch {
    const Amplicon* amplicon = nullptr;
    uint32_t insert_start = 0, insert_end = 0;
    int start_distance = 0, end_distance = 0;
};

struct AmpliconStats {
    struct Counts {
        int64_t total = 0, match_start = 0, match_end = 0, match_both = 0;
    };
    std::vector<Counts> perAmplicon;
    int64_t unmatched = 0;
    int64_t skipped = 0;
    std::map<std::pair<int, int>, int64_t> cross;
};

class TrimPrimer {
public:
    explicit TrimPrimer(std::string name);
    // A clone adds its counts into the main instance's; the main instance
    // prints them (and writes the metrics file) when calc_stat is set.
    virtual ~TrimPrimer();
    TrimPrimer(const TrimPrimer&) = delete;
    TrimPrimer& operator=(const TrimPrimer&) = delete;

    // A copy for another thread; must not outlive this.
    virtual TrimPrimer* clone(FAHandle* reference);
    // Comma-separated key=value options; messages on stderr, false on any error.
    virtual bool setOptions(const char* options);
    // Loads the table, checks its contigs and fetches the amplicons' bases.
    virtual bool init(FAHandle* reference);

    // Reads the table; false after its messages (at most ten errors).
    bool loadAmpliconTable();
    // The amplicon matching [b, e) on the current contig: mode 1 by start b,
    // 2 by end e, 3 both ends; the nearest within align_tol, the first met
    // on a tie; null when none.
    const Amplicon* findAmplicon(uint32_t b, uint32_t e, int mode);
    // findAmplicon; for mode 3 with nothing found and advanced non-zero,
    // amplicons with exactly one end within align_tol are tried by
    // rescueByAlignment and the best (smallest summed distance, first on a
    // tie) is kept in rescue.
    const Amplicon* findAmpliconWithRescue(ReadLite& read, uint32_t b, uint32_t e, int mode, int advanced);
    // Aligns the read's soft clip on the far side to that side's primer and
    // fills out with the insert bounds the alignment implies; false when no
    // single side qualifies or the clip, the primer or the aligned stretch
    // is 3 bases or shorter.
    bool rescueByAlignment(ReadLite& read, const Amplicon& amplicon, AmpliconMatch& out);
    // The per-read decision of both primer trimmers: the amplicon to trim
    // against and in mask the sides to trim (1 start, 2 end), counting as
    // it goes; null for a skipped read (unmapped, secondary, supplementary
    // or without bases) or one without a match, counted as unmatched.
    const Amplicon* matchRead(ReadLite& read, int& mask);
    // The read bases to trim for the amplicon's insert (the rescued bounds
    // when rescue holds one): qs before it on the start side (mask 1), tail
    // from its end on the end side (mask 2). Soft clips are placed as if
    // aligned, from pos - front.
    void primerWindow(const uint8_t* cigar, uint32_t count, uint32_t pos, int32_t front, int32_t length,
                      const Amplicon& amplicon, int mask, int32_t& qs, int32_t& tail) const;
    // Counts one read's match: index 1 start, 2 end, 3 both.
    void countMatch(const Amplicon* first, const Amplicon* second, int pair, int index);
    // The statistics file's text.
    std::string statsText() const;

    std::string name;
    bool is_clone = false;
    std::shared_ptr<std::vector<Contig>> contigs;
    std::string amplicon_table;
    std::string amplicon_tag = "ZA";
    uint32_t trim_base_qual = 0;
    int align_tol = 5;
    int match_mode = 1;
    int trim_mode = 1;
    int discard_unmatched = -1;
    int advanced_match = 1;
    int clip = -1;   // 0 low_bq, 1 soft, 2 hard
    int calc_stat = 1;
    std::string metrics;
    using PositionIndex = std::multimap<uint32_t, const Amplicon*>;
    std::map<std::string, PositionIndex> index;
    std::vector<Amplicon> amplicons;
    AmpliconStats stats;
    AmpliconStats* mainStats = nullptr;
    const char* currentContig = nullptr;
    AmpliconMatch rescue;
    AmpliconMatch rescueScratch;
    // Non-zero prints every rescue alignment on stderr (set once at start-up
    // from the environment variable "dbg_amplicon_sw").
    static int debugRescue;

private:
    const PositionIndex* lookupContig();
    template <class Visit>
    void visitWindow(const PositionIndex& positions, uint32_t lo, uint32_t hi, Visit visit) const;
    void report() const;

    const std::string* cachedName_ = nullptr;
    const PositionIndex* cachedIndex_ = nullptr;
};
