// What the files of the feature-graph assembler share: the locus features,
// the soft clips and their extension, scaffolds and colours.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "base/Contig.h"

class Logger;
class Read;

/// The logger of the feature-graph assembler, tag "FeatureGraphAssembler".
Logger& featureGraphLogger();

/// One allele seen at a position: a base; inserted bases followed by the
/// base at the position; or "" for a deleted base.
struct LocusFeature {
    std::string seq;
    int32_t count = 0;
};

/// The alleles seen at one reference position.
struct LocusFeatureSet {
    Locus pos = 0;
    char refBase = 0;
    /// Observations added (one per add, whatever its count).
    int32_t depth = 0;
    /// In order of first appearance.
    std::vector<LocusFeature> alleles;
    std::map<std::string, int32_t> alleleIndex;

    /// Adds n to seq's count (a new allele when unseen) and 1 to depth.
    void add(const std::string& seq, int32_t n);
};

/// Clip texts, longer first, equal lengths in string order.
struct ClipTextOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};
using ClipReads = std::map<std::string, std::vector<Read*>, ClipTextOrder>;

/// The soft clips at one reference position: leading clips ending there
/// (their text read outwards from the alignment, so reversed) and trailing
/// clips starting there (read forwards), each with its reads in order seen.
struct LocusSoftClip {
    ClipReads leading;
    ClipReads trailing;
};

/// One distinct clip text at one position, after prefixes were folded in.
struct SoftClipExtension {
    std::string seq;
    /// Sorted by address, for membership by bisection.
    std::vector<Read*> reads;
    /// (position, allele) pairs the clip produced, in reference order; empty
    /// when its alignment was rejected.
    std::vector<std::pair<Locus, std::string>> generated;
};

struct LocusSoftClipInfo {
    std::vector<SoftClipExtension> leading;
    std::vector<SoftClipExtension> trailing;
};

/// The qualities of a clip's read indexed by read offset: the read's own,
/// capped inside the clip's mate overlap like ReadClip::getQuals (buffer
/// holds them then).
const uint8_t* clipReadQuals(const ReadClip& clip, std::vector<uint8_t>& buffer);

/// Receives what walkReadAlleles finds.
class ReadAlleleSink {
public:
    virtual ~ReadAlleleSink() = default;
    /// The allele text one reference position shows.
    virtual void allele(Locus pos, const std::string& text) = 0;
    /// A soft clip at reference position pos (its first aligned base when
    /// leading, the base after its last when trailing) over read offsets
    /// [s, e).
    virtual void softClip(Locus pos, int32_t s, int32_t e, bool leading) = 0;
};

/// Walks a clip's alignment over [max(clip start, begin), min(end, clip
/// end)) and reports every position's allele: a base of quality above
/// minBaseQual (weaker bases show nothing); inserted bases followed by the
/// base at the next position; "" for each deleted position. With
/// deletionAfterAllele, a deletion counts only when the base before it
/// showed an allele. With softClips, soft clips inside the window are
/// reported too (a clip before any aligned base is leading).
void walkReadAlleles(const ReadClip& clip, const uint8_t* quals, Locus begin, Locus end, int32_t minBaseQual,
                     bool deletionAfterAllele, bool softClips, ReadAlleleSink& sink);

/// Whether a clip takes part: enough bases, mapping quality, no "badmate"
/// mark, and overlapping [begin, end).
bool usesClip(const ReadClip& clip, Locus begin, Locus end, const FeatureGraphSettings& settings);

/// The per-position alleles of the window [begin, end) from the reads that
/// take part, and (with extendSoftclip) their soft clips. refBases holds the
/// window's bases.
void collectLocusFeatures(Locus begin, Locus end, const char* refBases, const std::vector<ReadClip>& reads,
                          const FeatureGraphSettings& settings, std::vector<LocusFeatureSet>& features,
                          std::vector<LocusSoftClip>& softClips);

/// Positions with two or more alleles that pass the support rules go to
/// multi; positions with one passing allele other than the reference base
/// go to single. Positions below minDepth are dropped.
void splitLocusFeatures(const std::vector<LocusFeatureSet>& features, const FeatureGraphSettings& settings,
                        std::vector<LocusFeatureSet>& multi, std::vector<LocusFeatureSet>& single);

/// Aligns each distinct clip (prefixes folded into longer clips) to the
/// reference beside its position and, when the score reaches
/// extendSoftclipThresh per clipped base, adds its alleles to features with
/// the clip's read count. A leading clip at the window's first position has
/// no reference to its left and produces nothing.
void handleSoftClips(Locus begin, Locus end, const char* refBases, const std::vector<LocusSoftClip>& softClips,
                     std::vector<LocusFeatureSet>& features, std::vector<LocusSoftClipInfo>& info,
                     int32_t extendSoftclipThresh);

/// One allele index per multi-allele feature, -1 when undecided.
struct FeatureSetScaffold {
    std::vector<int32_t> scaffold;
};

/// Lexicographic by entries, -1 above every allele index.
struct ScaffoldOrder {
    bool operator()(const FeatureSetScaffold& a, const FeatureSetScaffold& b) const;
};
using ScaffoldCounts = std::map<FeatureSetScaffold, int32_t, ScaffoldOrder>;

struct ScaffoldGraph_Vertex {
    FeatureSetScaffold choice;
    /// Reads with exactly this scaffold.
    int32_t support = 0;
    /// First decided entry, and last decided entry + 1.
    int32_t firstFeature = 0;
    int32_t endFeature = 0;
};

/// A colour: compatible allele choices and the support merged into them.
struct ScaffoldWithScore {
    FeatureSetScaffold vertexInfo;
    double score = 0;
};

/// Sets scaffold[hint] to text's allele index when the first feature at or
/// after hint whose position is not below pos is at pos and knows text;
/// hint moves forward over the features before pos.
void setScaffoldAllele(const std::vector<LocusFeatureSet>& multi, FeatureSetScaffold& scaffold, Locus pos,
                       const std::string& text, size_t& hint);

/// Counts the scaffold of every read (consecutive clips of one read make one)
/// that decides some multi-allele feature; drops those below
/// minScaffoldSupport.
void collectScaffolds(Locus begin, Locus end, const std::vector<ReadClip>& reads,
                      const std::vector<LocusFeatureSet>& multi, const std::vector<LocusSoftClipInfo>& info,
                      const FeatureGraphSettings& settings, ScaffoldCounts& counts);

/// One vertex per counted scaffold, in scaffold order.
std::vector<ScaffoldGraph_Vertex> scaffoldVertices(const ScaffoldCounts& counts);

/// Merges the vertices greedily into colours (by first feature, then
/// support): each joins the compatible colour with the highest score or
/// starts one. Keeps the maxHaplotypes best colours, best first.
void colorScaffolds(const std::vector<LocusFeatureSet>& multi, const std::vector<ScaffoldGraph_Vertex>& vertices,
                    int32_t maxHaplotypes, std::vector<ScaffoldWithScore>& colours);

/// With a non-zero verbosity: per multi-allele feature and allele, the
/// support of the vertices compatible with some kept colour, on standard
/// error.
void printColourCoverage(const char* contig, const std::vector<LocusFeatureSet>& multi,
                         const std::vector<ScaffoldGraph_Vertex>& vertices,
                         const std::vector<ScaffoldWithScore>& colours);

/// Sets every undecided entry of the colours to the feature's last allele
/// with reads (0 when none has).
void fillUndecidedEntries(const std::vector<LocusFeatureSet>& multi, std::vector<ScaffoldWithScore>& colours);

/// The haplotype of the window [begin, end) (reference bases refBases) with
/// the scaffold's alleles and every single feature; its Cigar from
/// alignment when realign is set and the alignment succeeds, else from the
/// alleles. Reference when it changes nothing. Location unset, score 0.
std::unique_ptr<Haplotype> createHaplotype(const std::vector<LocusFeatureSet>& multi,
                                           const FeatureSetScaffold& scaffold,
                                           const std::vector<LocusFeatureSet>& single, Locus begin, Locus end,
                                           const char* refBases, bool realign);

/// "index:position_allele+" per decided entry ("-" for a deletion).
std::string scaffoldText(const FeatureSetScaffold& scaffold, const std::vector<LocusFeatureSet>& multi);
