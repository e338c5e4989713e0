// The event path of the consensus caller: a consensus CIGAR from the reads'
// majority events, every read laid onto it, and the polishing of the
// record's soft clips from the reads' clipped bases.
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/umi/ConsensusStat.h"
#include "algo/umi/FamilyObs.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIConsensusCaller_internal.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiModel.h"
#include "base/Assert.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace variant;
using namespace UMI_MODEL;

namespace {

// Adds up the lengths of the operations that use read bases, so 5S90M2D5M gives 100: the deletion
// is left out. An empty CIGAR gives 0, which callByEvents takes as "no record".
int32_t queryLength(const std::vector<uint32_t>& cigar)
{
    int64_t n = 0;
    for (uint32_t w : cigar)
        if (cigarConsumesQuery(w & 0xf))
            n += w >> 4;
    return (int32_t)n;
}

// Looks at the outermost operation only. 5S95M gives 5 for the leading end and 0 for the trailing
// end; a CIGAR that is one single soft clip gives its full length for both ends.
int32_t edgeClip(const std::vector<uint32_t>& cigar, bool leading)
{
    if (cigar.empty())
        return 0;
    const uint32_t w = leading ? cigar.front() : cigar.back();
    return (w & 0xf) == BAM_CSOFT_CLIP ? (int32_t)(w >> 4) : 0;
}

// Prints a ruler of repeating digits 0 to 9 above the two texts, so that a character can be
// matched to its position in the consensus. bi and bd must end in a NUL.
void printBibd(const std::string& name, const std::vector<uint32_t>& cigar, int32_t n, const char* bi, const char* bd)
{
    std::string text;
    for (uint32_t w : cigar)
        text += std::to_string(w >> 4) + kCigarLetters[w & 0xf];
    std::fprintf(stderr, "output %s %s\n", name.c_str(), text.empty() ? "*" : text.c_str());
    for (int32_t i = 0; i < n; ++i)
        std::fputc('0' + i % 10, stderr);
    std::fputc('\n', stderr);
    std::fprintf(stderr, "%s\n%s\n", bi, bd);
}

// Per read: its row block from a strand record, or null when the record
// carries none.
const std::vector<const double*>* strandRows(const std::vector<const ConsensusLikelihoods*>* strands, bool indel,
                                             std::vector<const double*>& rows)
{
    // A null result means no read has strand data at all; a null entry inside rows means just that
    // one read has none.
    if (!strands)
        return nullptr;
    rows.clear();
    for (const ConsensusLikelihoods* s : *strands) {
        // The entries point into the strand records, and rows is scratch space. callByEvents
        // passes the same ws.rows for the base pass and then the indel pass, so the first result
        // must be used up before the second call.
        const std::vector<double>* v = s ? (indel ? &s->indel : &s->base) : nullptr;
        rows.push_back(v && !v->empty() ? v->data() : nullptr);
    }
    return &rows;
}

}  // namespace

int32_t UMIConsensusCaller::callByEvents(const std::string& name, const ConsensusRegion& region,
                                         const ReadArray& reads,
                                         const std::vector<const ConsensusLikelihoods*>* strandLikelihoods,
                                         std::deque<bam1_t*>& out, ConsensusWorkspace& ws, ConsensusStat& stat,
                                         ConsensusLikelihoods* likelihoodsOut) const
{
    if (reads.empty())
        return 0;
    readClipLengths(reads, ws.clips);
    int64_t start = INT64_MAX, end = INT64_MIN;
    uint8_t mapq = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        // The span covers clipped bases too: a read at position 100 with 5 leading clipped bases
        // starts at 95. Positions below are counted from this widened start.
        start = std::min(start, (int64_t)reads[i]->pos - ws.clips[i].first);
        end = std::max(end, (int64_t)reads[i]->end + ws.clips[i].second);
        mapq = std::max(mapq, reads[i]->qual);
    }
    // Clamping to the region can leave nothing, and then no record is made and 0 is returned.
    start = std::max(start, region.first);
    end = std::min(end, region.second);
    if (end <= start)
        return 0;
    tally_read_events(reads, ws.clips, start, end, ws.tally, ws.insertions);
    consensus_events(reads, ws.tally, ws.insertions, start, end, ws.events, ws.chosen);
    ws.cigar.clear();
    build_consensus_cigar(ws.events, ws.chosen, start, end, ws.cigar);
    const int32_t n = queryLength(ws.cigar);
    // An empty consensus makes no record: a read of no bases helps nobody.
    if (n == 0)
        return 0;

    const int g = (int)reads.size();
    const int flag = familyReadFlag(reads);
    RepAwareErrorModel context;
    context.em = familyBaseModel(g, flag);
    context.dim = 4;
    context.initContext(0, n);
    // Each likelihood starts at 1.0, and callConsensusBases relies on it: a row still holding four
    // exact 1.0 values counts as unobserved and is called N.
    ws.likelihoods.assign(4 * (size_t)n, 1.0);
    ws.counts.assign(4 * (size_t)n, 0);
    accumBaseDatum(context, param_.min_base_qual, reads, strandRows(strandLikelihoods, false, ws.rows), ws.clips,
                   start, end, n, ws.events, ws.cigar, ws.insertions, ws.likelihoods.data(), ws.counts.data(),
                   nullptr, false);
    const QualityTerms terms{param_.pre_umi_error_prob, param_.pre_umi_match_prob, baseCap_};
    // The weight (g - 1) / g scales only the observation total: with 4 reads, 400 observations add
    // 300 to stat.nobs. g cannot be 0 because an empty family has returned above.
    callConsensusBases(ws.likelihoods.data(), ws.counts.data(), n, (g - 1.0) / g, terms, ws.bases, ws.quals, stat);
    // The copy has to be taken here, since the indel pass below refills ws.likelihoods.
    if (likelihoodsOut)
        likelihoodsOut->base.assign(ws.likelihoods.begin(), ws.likelihoods.end());

    const IndelErrorModel* indel = familyIndelModel(g, flag);
    // Without an indel model for this family size and flag, the record gets neither BI nor BD.
    if (indel) {
        const int C = indel->dim;
        RepAwareErrorModel indelContext;
        indelContext.em = indel;
        indelContext.dim = C;
        indelContext.initContext(0, n);
        // There is one row more than there are bases. The calls below skip row 0 by adding C, so
        // base i of the consensus uses row i + 1, and likelihoodsOut also receives n rows.
        ws.likelihoods.assign((size_t)C * (n + 1), 1.0);
        ws.counts.assign((size_t)C * (n + 1), 0);
        accumIndelDatum(indelContext, reads, strandRows(strandLikelihoods, true, ws.rows), ws.clips, start, end, n,
                        ws.events, ws.cigar, ws.insertions, ws.likelihoods.data(), ws.counts.data(), nullptr, nullptr,
                        nullptr, false);
        IndelTerms iterms{insCap_, delCap_, param_.duplex_ins_phred != 255, param_.duplex_del_phred != 255,
                          param_.duplex_ins_prob, param_.duplex_del_prob};
        callIndelQualities(*indel, ws.likelihoods.data() + C, ws.counts.data() + C, n, iterms, ws.bi, ws.bd, stat);
        if (likelihoodsOut)
            likelihoodsOut->indel.assign(ws.likelihoods.begin() + C, ws.likelihoods.end());
        if (ConsensusSwitches::get().debugBibd)
            printBibd(name, ws.cigar, n, ws.bi.data(), ws.bd.data());
    }

    // Fields not overwritten below, such as flag, contig, mate fields and aux data, come from the
    // template read.
    RecordParts parts = recordPartsOf(familyTemplate(reads));
    parts.name = name.c_str();
    // A record's position is its first aligned base, while start includes the clip: start 95 with
    // a leading 5S gives 100. The end is drawn in by the trailing clip in the same way.
    parts.pos = (int32_t)(start + edgeClip(ws.cigar, true));
    parts.end = (uint32_t)(end - edgeClip(ws.cigar, false));
    parts.mapq = mapq;
    parts.cigar = ws.cigar.data();
    parts.nCigar = (uint32_t)ws.cigar.size();
    parts.length = n;
    parts.bases = ws.bases.data();
    parts.quals = ws.quals.data();
    if (indel) {
        parts.bi = ws.bi.data();
        parts.bd = ws.bd.data();
    }
    // The record now belongs to the holder of out, who must release it with bam1_destroy, as
    // polishSoftClips does with its local queue.
    out.push_back(buildConsensusRecord(parts));
    return 1;
}

// ---- soft-clip polishing ----

namespace {

// The soft-clipped stretch at one end of a read. A leading clip has offset 0; a trailing clip of 8
// in a read of 100 has offset 92. The read is borrowed.
struct ClipSegment {
    const Read* read;
    int32_t offset;   // in the read
    int32_t length;
};

// A record of one clipped segment aligned against the consensus clip.
std::unique_ptr<BAMRead> alignSegment(const ClipSegment& s, const char* clip, int32_t clipLength, int32_t position,
                                      const SMITHWATERMAN::Parameters& sw)
{
    Read* read = const_cast<Read*>(s.read);
    const uint8_t* bases = read->getBases() + s.offset;
    const uint8_t* quals = read->getQuals() + s.offset;
    Cigar cigar;
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&cigar);
    SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::OVERHANG_CLIP);
    aligner.align(result, (const uint8_t*)clip, clipLength, bases, s.length, sw);
    RecordParts parts = recordPartsOf(read);
    // Here position is only an origin: base 0 of the consensus clip is given the coordinate
    // position, whichever side is being polished. polishSoftClips subtracts the same origin to get
    // back to clip indices. A negative offset is clamped, so no segment starts before the origin.
    parts.pos = position + std::max(result.offset, 0);
    parts.end = (uint32_t)(parts.pos + cigar.getReferenceLength());
    parts.cigar = cigar.data();
    parts.nCigar = (uint32_t)cigar.size();
    parts.length = s.length;
    // parts.bases only borrows this copy, so the string must live until readOfParts has built the
    // record.
    std::string letters((const char*)bases, (size_t)s.length);
    parts.bases = letters.c_str();
    parts.quals = quals;
    return readOfParts(parts, read->readGroup);
}

}  // namespace

// Rewrites bases and qualities in the clips of the last record in out, which must not be empty.
// Length, CIGAR and position stay as they are. For a side where the reads disagree on the clip
// length, the clipped pieces are aligned to the current clip, called as a small family through
// callByEvents, and copied back.
int32_t UMIConsensusCaller::polishSoftClips(const std::string& name, const ConsensusRegion& region,
                                            const ReadArray& reads, std::deque<bam1_t*>& out, ConsensusWorkspace& ws,
                                            ConsensusStat& stat) const
{
    bam1_t* rec = out.back();
    const int32_t n = rec->core.l_seq;
    std::string text((size_t)n, 'N');
    bam1_seq_unpack((size_t)n, bam1_seq(rec), text.data(), false);
    std::vector<uint32_t> cigar(rec->core.n_cigar_op);
    for (uint32_t i = 0; i < rec->core.n_cigar_op; ++i)
        cigar[i] = bam1_cigar_word(bam1_cigar(rec), i);
    const int32_t consensusClip[2] = {edgeClip(cigar, true), edgeClip(cigar, false)};
    // Kept apart from ws.clips on purpose: the nested callByEvents refills that with the segments'
    // clips, while the second side still needs the lengths of the original reads.
    ReadClips clips;
    readClipLengths(reads, clips);
    uint8_t* quals = bam1_qual(rec);
    bool replaced = false;
    for (int side = 0; side < 2; ++side) {
        const int32_t cl = consensusClip[side];
        if (cl == 0)
            continue;
        int clipped = 0, agreeing = 0;
        for (const auto& c : clips) {
            const int32_t len = side == 0 ? c.first : c.second;
            clipped += len > 0;
            agreeing += len > 0 && len == cl;
        }
        // A side is left alone when at least half of its clipped reads, rounded up, have the
        // consensus length. With 5 clipped reads, 3 agreeing skip it and 2 do not; with 2 clipped
        // reads, one is enough to skip.
        if (clipped < 2 || agreeing >= (clipped + 1) / 2)
            continue;
        std::vector<ClipSegment> segments;
        for (size_t i = 0; i < reads.size(); ++i) {
            const int32_t len = side == 0 ? clips[i].first : clips[i].second;
            if (len > 0)
                segments.push_back({reads[i], side == 0 ? 0 : reads[i]->len - len, len});
        }
        if (segments.size() < 2)
            continue;
        const int32_t clipStart = side == 0 ? 0 : n - cl;
        // owned keeps the aligned records alive while segmentReads holds bare pointers to them.
        std::vector<std::unique_ptr<BAMRead>> owned;
        ReadArray segmentReads;
        for (const ClipSegment& s : segments) {
            owned.push_back(alignSegment(s, text.c_str() + clipStart, cl, rec->core.pos,
                                         *param_.softclip_consensus_sw_param));
            segmentReads.push_back(owned.back().get());
        }
        std::deque<bam1_t*> local;
        // The observations of the segments are added to the same stat as those of the whole reads.
        // ws is overwritten here, so nothing in it may be relied on afterwards.
        callByEvents(name, region, segmentReads, nullptr, local, ws, stat, nullptr);
        if (!local.empty()) {
            bam1_t* seg = local.back();
            const int32_t m = seg->core.l_seq;
            std::string segText((size_t)m, 'N');
            bam1_seq_unpack((size_t)m, bam1_seq(seg), segText.data(), false);
            // One uncalled base rejects the whole segment consensus, and the clip keeps its old
            // bases and qualities.
            if (segText.find('N') == std::string::npos) {
                const uint8_t* segQuals = bam1_qual(seg);
                int32_t rel = 0;
                if (m != cl) {
                    int32_t leading = 0;
                    if (seg->core.n_cigar_op && (bam1_cigar_word(bam1_cigar(seg), 0) & 0xf) == BAM_CSOFT_CLIP)
                        leading = (int32_t)(bam1_cigar_word(bam1_cigar(seg), 0) >> 4);
                    // Gives the clip index of segment base 0. With cl = 10, a segment 3 past the
                    // origin and 1 leading clipped base, rel is 2; if m is 9, bases 0 to 7 land on
                    // indices 2 to 9 and the last is dropped. Indices not covered keep their
                    // values. When m equals cl, the bases map one to one.
                    rel = seg->core.pos - leading - rec->core.pos;
                }
                for (int32_t j = 0; j < m; ++j) {
                    const int32_t k = rel + j;
                    if (k < 0 || k >= cl)
                        continue;
                    text[(size_t)(clipStart + k)] = segText[(size_t)j];
                    quals[clipStart + k] = segQuals[j];
                }
                replaced = true;
            }
        }
        for (bam1_t* b : local)
            bam1_destroy(b);
    }
    // Qualities were written straight into the record, but bases were changed only in the unpacked
    // copy and must be packed back.
    if (replaced)
        bam1_seq_pack((size_t)n, bam1_seq(rec), text.c_str(), false);
    return 1;
}
