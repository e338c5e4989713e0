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

struct Amplicon {
    std::string contig;
    uint32_t pcr_start = 0, pcr_end = 0;   // the PCR product, 0-based half-open
    std::string name, score, strand;
    uint32_t insert_start = 0, insert_end = 0;   // between the primers
    std::string bases;                           // reference of [pcr_start, pcr_end)
    int id = 0;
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

private:
    const PositionIndex* lookupContig();
    void report() const;

    const std::string* cachedName_ = nullptr;
    const PositionIndex* cachedIndex_ = nullptr;
};
