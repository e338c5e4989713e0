/*
 * Turns a family of reads into one consensus record, or a family of pairs into one or two.
 * callPairs decides whether mates are called jointly or as two lists and hands each list to
 * callFamily, which picks one of three paths: a single read passed through, a column-by-column
 * call over reads sharing one alignment, or the event path for the rest. The paths work in the
 * calling thread's ConsensusWorkspace, where a later step overwrites an earlier step's buffers, so
 * results must be used or copied out in order. Models are chosen by family size and read class,
 * with a fallback base model behind them.
 */
#include "algo/umi/UMIConsensusCaller.h"

#include "algo/umi/ConsensusStat.h"
#include "algo/umi/FamilyObs.h"
#include "algo/umi/UMIConsensusCaller_internal.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiModel.h"
#include "base/Assert.h"
#include "base/BaseCodes.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace variant;
using namespace UMI_MODEL;

namespace {

// The family's highest mapping quality, which the same-alignment path writes to its record in
// place of the template's own; an empty list gives 0.
uint8_t largestMapq(const ReadArray& reads)
{
    uint8_t q = 0;
    for (const Read* r : reads)
        q = std::max(q, r->qual);
    return q;
}

// Upper-case letters only: N and any other code fail the test and so keep their raw quality and
// neutral likelihoods in callSingleRead.
bool isBaseLetter(uint8_t c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// The CIGAR words of a read without hard clips, compared in order.
int compareAlignment(const Read* a, const Read* b)
{
    // Two indexes are needed because hard clips are skipped on each side separately: 5H95M and 95M
    // compare equal although their operation counts differ.
    uint32_t i = 0, j = 0;
    for (;;) {
        while (i < a->n_cigar_op && (a->cigarWord(i) & 0xf) == BAM_CHARD_CLIP)
            ++i;
        while (j < b->n_cigar_op && (b->cigarWord(j) & 0xf) == BAM_CHARD_CLIP)
            ++j;
        const bool endA = i == a->n_cigar_op, endB = j == b->n_cigar_op;
        // When one CIGAR is a prefix of the other, the shorter one sorts first; both ending
        // together means equal.
        if (endA || endB)
            return endA == endB ? 0 : endA ? -1 : 1;
        // A CIGAR word holds the length above the low 4 operation bits, so whole words order by
        // length first: 50M (800) comes before 100M (1600). Any fixed order would group equal
        // alignments, but this one also settles ties in majorityAlignment.
        const uint32_t wa = a->cigarWord(i++), wb = b->cigarWord(j++);
        if (wa != wb)
            return wa < wb ? -1 : 1;
    }
}

void copyCigar(const Read* t, std::vector<uint32_t>& words)
{
    words.resize(t->n_cigar_op);
    for (uint32_t i = 0; i < t->n_cigar_op; ++i)
        words[i] = t->cigarWord(i);
}

}  // namespace

// ---- BQ tables ----

void UMIConsensusCaller::BQLookupMap::add(const BaseErrorModel* model, int32_t cap)
{
    // A model already present keeps its first table, even if the new cap differs.
    if (!model || data.count(model))
        return;
    std::vector<uint8_t> table(256);
    for (int q = 0; q < 256; ++q) {
        // Only the row for base code 0 is read, so a quality maps to the same value whichever
        // letter carries it. A match probability of 0.999 leaves an error of 0.001, which is Phred
        // 30; a missing row counts as probability 0 and gives Phred 0.
        const double* row = model->getObsProb(0, q);
        const double p = row ? row[0] : 0.0;
        table[(size_t)q] = (uint8_t)probToPhred(1 - p, cap);
    }
    data.emplace(model, std::move(table));
}

const uint8_t* UMIConsensusCaller::BQLookupMap::table(const BaseErrorModel* model) const
{
    auto it = data.find(model);
    // Tables are made only in the constructor. Building one here on demand would change the map
    // while other threads read it.
    ALWAYS_ASSERT(it != data.end());
    return it->second.data();
}

void UMIConsensusCaller::BQLookupMap::lookup(const BaseErrorModel* model, const uint8_t* in, uint8_t* out,
                                             int32_t length) const
{
    const uint8_t* t = table(model);
    for (int32_t i = 0; i < length; ++i)
        out[i] = t[in[i]];
}

// ---- construction ----

UMIConsensusCaller::UMIConsensusCaller(const UMIParam& param, const UMIBaseErrorModel* baseModel,
                                       const UMIIndelErrorModel* indelModel)
    : param_(param), baseModel_(baseModel), indelModel_(indelModel),
      fallback_(new SimpleBaseErrorModelWithLookupTable)
{
    // The post-UMI rate is given in Phred and init takes a probability: 30 becomes 0.001.
    fallback_->init(param.min_base_qual, true, std::pow(10.0, -param.post_umi_error_rate / 10.0));
    // 93 is the highest quality that still prints as a FASTQ character (33 + 93 = 126); 255 is the
    // most a quality byte can hold.
    const int32_t cap = param.cap_base_qual ? 93 : 255;
    baseCap_ = std::min(cap, param.pre_umi_error_rate);
    // A duplex rate of 255 means that none is set, and min then leaves cap in charge. A rate of 40
    // lowers the cap to 40.
    insCap_ = std::min(cap, param.duplex_ins_phred);
    delCap_ = std::min(cap, param.duplex_del_phred);
    // Only models for family size 1 get tables, one look-up per read class, because callSingleRead
    // is the path here that reads them and it needs one only for one-read families. Repeated or
    // null models are skipped by add.
    if (baseModel)
        for (int c = 0; c < 3; ++c)
            bqTables_.add(dynamic_cast<const BaseErrorModel*>(baseModel->getErrorModel(1, c)), baseCap_);
    // The fallback needs a table too, since familyBaseModel returns it whenever the base model has
    // nothing for a family.
    bqTables_.add(fallback_, baseCap_);
}

UMIConsensusCaller::~UMIConsensusCaller() { delete fallback_; }

// Never null: a missing model set, an empty slot and a model of another type all end at the
// fallback.
const BaseErrorModel* UMIConsensusCaller::familyBaseModel(int groupSize, int readFlag) const
{
    const BaseErrorModel* m =
        baseModel_ ? dynamic_cast<const BaseErrorModel*>(baseModel_->getErrorModel(groupSize, readFlag)) : nullptr;
    return m ? m : fallback_;
}

// Null is a normal result here and means that the record gets no BI and BD strings.
const IndelErrorModel* UMIConsensusCaller::familyIndelModel(int groupSize, int readFlag) const
{
    return indelModel_ ? dynamic_cast<const IndelErrorModel*>(indelModel_->getErrorModel(groupSize, readFlag))
                       : nullptr;
}

// ---- dispatch ----

int UMIConsensusCaller::majorityAlignment(const ReadArray& reads, ConsensusWorkspace& ws) const
{
    // At least one read is required, as keyOrder[0] is read below; callFamily returns early for an
    // empty family.
    const size_t g = reads.size();
    ws.fivePrime.resize(g);
    bool insertion = false;
    for (size_t i = 0; i < g; ++i) {
        ws.fivePrime[i] = reads[i]->fivePrime(true);
        // Insertions are looked for in all reads, not just the minority, so code 2 is returned
        // even when the majority itself carries the insertion.
        for (uint32_t k = 0; k < reads[i]->n_cigar_op; ++k)
            insertion |= (reads[i]->cigarWord(k) & 0xf) == BAM_CINS;
    }
    auto keyLess = [&](int32_t i, int32_t j) {
        if (ws.fivePrime[i] != ws.fivePrime[j])
            return ws.fivePrime[i] < ws.fivePrime[j];
        const int c = compareAlignment(reads[i], reads[j]);
        // The index breaks ties because std::sort is not stable; without it the order of equal
        // keys would be unspecified.
        return c != 0 ? c < 0 : i < j;
    };
    auto sameKey = [&](size_t i, size_t j) {
        return ws.fivePrime[i] == ws.fivePrime[j] && compareAlignment(reads[i], reads[j]) == 0;
    };
    // Keys in (position, operations) order: the first longest run is the
    // majority, ties going to the earlier key.
    ws.keyOrder.resize(g);
    for (size_t i = 0; i < g; ++i)
        ws.keyOrder[i] = (int32_t)i;
    std::sort(ws.keyOrder.begin(), ws.keyOrder.end(), keyLess);
    size_t best = (size_t)ws.keyOrder[0], bestRun = 0;
    for (size_t a = 0; a < g;) {
        size_t b = a + 1;
        while (b < g && sameKey((size_t)ws.keyOrder[a], (size_t)ws.keyOrder[b]))
            ++b;
        // The strict comparison keeps the earlier run on a tie. With two reads of 100M and two of
        // 50M1I49M at one position, the latter sorts first and wins.
        if (b - a > bestRun) {
            bestRun = b - a;
            best = (size_t)ws.keyOrder[a];
        }
        a = b;
    }
    ws.selected.clear();
    // The selection walks the original list, not keyOrder, so the chosen reads keep their input
    // order, on which familyTemplate depends.
    for (size_t i = 0; i < g; ++i)
        if (sameKey(i, best))
            ws.selected.push_back(reads[i]);
    if (ws.selected.size() == g)
        return 0;
    return insertion ? 2 : 1;
}

int32_t UMIConsensusCaller::callFamily(const std::string& name, const ConsensusRegion& region, const ReadArray& reads,
                                       const std::vector<const ConsensusLikelihoods*>* strandLikelihoods,
                                       std::deque<bam1_t*>& out, ConsensusStat& stat,
                                       ConsensusLikelihoods* likelihoodsOut) const
{
    if (reads.empty())
        return 0;
    ConsensusWorkspace& ws = consensusWorkspace();
    if (strandLikelihoods)
        return callByEvents(name, region, reads, strandLikelihoods, out, ws, stat, likelihoodsOut);
    // An unbounded region cannot be exceeded, so the scan over the reads is skipped. Otherwise
    // soft clips count towards the extent: a read at 100 with 5 leading clipped bases starts at
    // 95.
    if (region.first != INT64_MIN || region.second != INT64_MAX) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (const Read* r : reads) {
            int32_t leading = 0, trailing = 0;
            r->clipLengths(leading, trailing);
            lo = std::min(lo, (int64_t)r->pos - leading);
            hi = std::max(hi, (int64_t)r->end + trailing);
        }
        if (lo < region.first || hi > region.second)
            return callByEvents(name, region, reads, nullptr, out, ws, stat, likelihoodsOut);
    }
    // Equal names in the first two places mark a joint call of mates, which callPairs lists side
    // by side. Mates cover different stretches, so they go to the event path rather than to a vote
    // on one alignment.
    if (reads.size() >= 2 && std::strcmp(reads[0]->qname, reads[1]->qname) == 0)
        return callByEvents(name, region, reads, nullptr, out, ws, stat, likelihoodsOut);
    const Read* t = familyTemplate(reads);
    if (param_.mode > 0 && ((t->flag & 0x4) || reads.size() == 1))
        return callSingleRead(name, reads, out, ws, likelihoodsOut);
    const int agreement = majorityAlignment(reads, ws);
    // Mode 1 takes the majority alignment whatever the disagreement, modes below 10 take this path
    // when all reads agree, and modes from 10 up leave even agreeing reads to the event path.
    if ((agreement != 0 && param_.mode == 1) || (agreement == 0 && param_.mode < 10)) {
        // The selection is workspace memory the path below reuses.
        ReadArray& selected = ws.selected;
        return callSameAlignment(name, selected, out, ws, stat, likelihoodsOut);
    }
    const int32_t made = callByEvents(name, region, reads, nullptr, out, ws, stat, likelihoodsOut);
    if (made && param_.softclip_consensus_mode >= 1)
        polishSoftClips(name, region, reads, out, ws, stat);
    return made;
}

// ---- single read ----

int32_t UMIConsensusCaller::callSingleRead(const std::string& name, const ReadArray& reads, std::deque<bam1_t*>& out,
                                           ConsensusWorkspace& ws, ConsensusLikelihoods* likelihoodsOut) const
{
    Read* t = const_cast<Read*>(familyTemplate(reads));
    RecordParts parts = recordPartsOf(t);
    parts.name = name.c_str();
    copyCigar(t, ws.templateCigar);
    parts.cigar = ws.templateCigar.data();
    parts.nCigar = t->n_cigar_op;
    parts.length = t->len;
    const uint8_t* bases = t->getBases();
    const uint8_t* quals = t->getQuals();
    ws.bases.assign((const char*)bases, (const char*)bases + t->len);
    ws.bases.push_back('\0');
    parts.bases = ws.bases.data();
    // An unmapped template keeps its raw qualities. Past this return the family has exactly one
    // read, so g is 1 and the model is one the constructor made a table for.
    if (t->flag & 0x4) {
        parts.quals = quals;
        out.push_back(buildConsensusRecord(parts));
        return 1;
    }
    const int g = (int)reads.size();
    const int flag = familyReadFlag(reads);
    const BaseErrorModel* model = familyBaseModel(g, flag);
    const uint8_t* table = bqTables_.table(model);
    ws.quals.resize((size_t)t->len);
    for (int32_t i = 0; i < t->len; ++i)
        ws.quals[i] = isBaseLetter(bases[i]) ? table[quals[i]] : quals[i];
    parts.quals = ws.quals.data();
    if (likelihoodsOut) {
        // A likelihood of 1 for all four bases is neutral in a product, so N positions and
        // qualities without a row say nothing to a later combination.
        likelihoodsOut->base.assign(4 * (size_t)t->len, 1.0);
        for (int32_t i = 0; i < t->len; ++i)
            if (isBaseLetter(bases[i]))
                if (const double* row = model->getObsProb(upperBaseCode[bases[i]], quals[i]))
                    std::copy(row, row + 4, likelihoodsOut->base.begin() + 4 * i);
    }
    if (const IndelErrorModel* indel = familyIndelModel(g, flag)) {
        IndelTerms terms{insCap_, delCap_, param_.duplex_ins_phred != 255, param_.duplex_del_phred != 255,
                         param_.duplex_ins_prob, param_.duplex_del_prob};
        // This path has no statistics to report to, and with null likelihoods there are no counts
        // to add.
        ConsensusStat unused;
        callIndelQualities(*indel, nullptr, nullptr, t->len, terms, ws.bi, ws.bd, unused);
        parts.bi = ws.bi.data();
        parts.bd = ws.bd.data();
        if (likelihoodsOut) {
            const int C = indel->dim;
            const double* priors = indel->getPriors();
            likelihoodsOut->indel.resize((size_t)t->len * C);
            // With no indel evidence from other reads, every position gets the model's priors as
            // its row of C states.
            for (int32_t i = 0; i < t->len; ++i)
                std::copy(priors, priors + C, likelihoodsOut->indel.begin() + (size_t)i * C);
        }
    }
    out.push_back(buildConsensusRecord(parts));
    return 1;
}

// ---- same alignment ----

int32_t UMIConsensusCaller::callSameAlignment(const std::string& name, const ReadArray& reads,
                                              std::deque<bam1_t*>& out, ConsensusWorkspace& ws, ConsensusStat& stat,
                                              ConsensusLikelihoods* likelihoodsOut) const
{
    const Read* t = familyTemplate(reads);
    // Equal CIGARs consume equal numbers of bases, so the template's length holds for the whole
    // family and positions below are offsets into the reads, not reference positions.
    const int32_t n = t->len;
    const int g = (int)reads.size();
    const int flag = familyReadFlag(reads);
    ws.likelihoods.assign(4 * (size_t)n, 1.0);
    ws.counts.assign(4 * (size_t)n, 0);
    RepAwareErrorModel context;
    context.em = familyBaseModel(g, flag);
    context.dim = 4;
    context.initContext(0, n);
    tallyFamilyBases(context, param_.min_base_qual, reads, ws.likelihoods.data(), ws.counts.data());
    const QualityTerms terms{param_.pre_umi_error_prob, param_.pre_umi_match_prob, baseCap_};
    // The weight is (g - 1) / g: 0.75 for four reads and 0 for one, so a lone read adds no
    // weighted observations to stat.
    callConsensusBases(ws.likelihoods.data(), ws.counts.data(), n, (g - 1.0) / g, terms, ws.bases, ws.quals, stat);
    // The base rows must be copied out now, because the indel step below reuses ws.likelihoods and
    // ws.counts.
    if (likelihoodsOut)
        likelihoodsOut->base.assign(ws.likelihoods.begin(), ws.likelihoods.end());
    RecordParts parts = recordPartsOf(t);
    parts.name = name.c_str();
    parts.mapq = largestMapq(reads);
    copyCigar(t, ws.templateCigar);
    parts.cigar = ws.templateCigar.data();
    parts.nCigar = t->n_cigar_op;
    parts.length = n;
    parts.bases = ws.bases.data();
    parts.quals = ws.quals.data();
    if (const IndelErrorModel* indel = familyIndelModel(g, flag)) {
        const int C = indel->dim;
        const int m = indel->maxLength();
        ws.likelihoods.resize((size_t)n * C);
        ws.counts.assign((size_t)n * C, 0);
        for (int32_t i = 0; i < n; ++i) {
            indel->getPriorPowers(g, ws.likelihoods.data() + (size_t)i * C);
            // Sharing one alignment, all g reads count as the match state m at each position; the
            // other states stay at 0.
            ws.counts[(size_t)i * C + m] = g;
        }
        IndelTerms iterms{insCap_, delCap_, param_.duplex_ins_phred != 255, param_.duplex_del_phred != 255,
                          param_.duplex_ins_prob, param_.duplex_del_prob};
        callIndelQualities(*indel, ws.likelihoods.data(), ws.counts.data(), n, iterms, ws.bi, ws.bd, stat);
        parts.bi = ws.bi.data();
        parts.bd = ws.bd.data();
        if (likelihoodsOut)
            likelihoodsOut->indel.assign(ws.likelihoods.begin(), ws.likelihoods.begin() + (size_t)n * C);
    }
    out.push_back(buildConsensusRecord(parts));
    return 1;
}

// ---- pairs ----

int32_t UMIConsensusCaller::callPairs(const std::string& name, const ConsensusRegion& region,
                                      const std::vector<std::pair<Read*, Read*>>& pairs, int32_t overlapMode,
                                      std::deque<bam1_t*>& out, ConsensusStat& stat,
                                      std::vector<ConsensusLikelihoods>* likelihoodsOut) const
{
    const size_t before = out.size();
    // The environment switch wins over both the forced and the overlap-dependent joint call.
    if (ConsensusSwitches::get().skipOverlapConsensus)
        overlapMode = 0;
    bool together = overlapMode > 0;
    // One overlapping pair is enough to call the whole family jointly.
    if (overlapMode < 0)
        for (const auto& [a, b] : pairs)
            together |= reads_overlap(a, b, true);
    ReadArray& reads = consensusWorkspace().pairReads;
    reads.clear();
    if (together) {
        for (const auto& [a, b] : pairs) {
            reads.push_back(a);
            reads.push_back(b);
        }
        if (likelihoodsOut)
            likelihoodsOut->resize(1);
        callFamily(name, region, reads, nullptr, out, stat, likelihoodsOut ? &(*likelihoodsOut)[0] : nullptr);
        return (int32_t)(out.size() - before);
    }
    if (likelihoodsOut)
        likelihoodsOut->resize(2);
    // A mate whose call appends nothing leaves its slot null, which the debug line below prints as
    // position 0 and CIGAR "*".
    const bam1_t* made[2] = {nullptr, nullptr};
    for (int mate = 0; mate < 2; ++mate) {
        reads.clear();
        for (const auto& p : pairs)
            reads.push_back(mate == 0 ? p.first : p.second);
        const size_t at = out.size();
        callFamily(name, region, reads, nullptr, out, stat, likelihoodsOut ? &(*likelihoodsOut)[mate] : nullptr);
        if (out.size() > at)
            made[mate] = out.back();
    }
    // Debug levels such as 101 or 111 pass; 100 and 110 do not.
    if (param_.debug >= 100 && param_.debug % 10 == 1) {
        const bam1_t* first = made[0] ? made[0] : made[1];
        if (!first) {
            std::fputs("+\n", stderr);
        } else {
            std::fprintf(stderr, "+%s\t%d\t%s\t%d\t%s\n", bam1_qname(first), made[0] ? made[0]->core.pos : 0,
                         made[0] ? bam1_cigar_string(made[0]).c_str() : "*", made[1] ? made[1]->core.pos : 0,
                         made[1] ? bam1_cigar_string(made[1]).c_str() : "*");
        }
    }
    return (int32_t)(out.size() - before);
}
