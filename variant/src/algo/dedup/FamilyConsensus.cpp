// The consensus of one UMI family: single-strand (with spliced reads merged
// between their N sections) and duplex.
#include "algo/dedup/FamilyConsensus.h"

#include "algo/umi/Nsections.h"
#include "algo/umi/ReadCluster.h"
#include "algo/dedup/UmiConsensus_internal.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/ConsensusRecord.h"
#include "algo/umi/ConsensusStat.h"
#include "algo/umi/UmiModel.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace variant;

namespace {

// Sets no limit on the called positions. When a spliced family is cut into pieces, the outer ends
// stay unlimited and the inner ones stop at the N sections.
constexpr ConsensusRegion kUnbounded{INT64_MIN, INT64_MAX};

// The list owns its records as raw pointers, so they are freed before the list is shortened.
// Callers note the list's size before adding, which leaves the records of earlier families alone.
void destroyFrom(std::deque<bam1_t*>& records, size_t from)
{
    for (size_t i = from; i < records.size(); ++i)
        bam1_destroy(records[i]);
    records.resize(from);
}

void tagFrom(std::deque<bam1_t*>& records, size_t from, const std::string& tag, const char* value)
{
    for (size_t i = from; i < records.size(); ++i)
        umi_consensus::setTextTag(records[i], tag, value);
}

std::string countText(size_t n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lu", (unsigned long)n);
    return buf;
}

// Two 20-digit numbers, the comma and the terminator take 42 bytes, so the buffer holds any pair
// of sizes. Three members on strand 0 and none on strand 1 give "3,0".
std::string groupSizeValue(size_t strand0, size_t strand1)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lu,%lu", (unsigned long)strand0, (unsigned long)strand1);
    return buf;
}

// Strand 1 of "x" becomes "x-D1", or "x-D2-D1" when the duplex code has already added "-D2".
std::string strandName(const std::string& name, int k)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "-D%d", k);
    return name + buf;
}

// The part of a read inside [a, b): its blocks there as a new read, or
// null when it has none there (unless keepEmpty: then a read of no bases at
// a).
std::unique_ptr<BAMRead> cutRead(Read* read, int64_t a, int64_t b, bool keepEmpty)
{
    CigarWalk walk;
    // The walk takes unsigned 32-bit positions, hence the clamping. The kinds asked for leave out
    // skipped reference, so an N operation never reaches the new CIGAR.
    read->initCigarWalk(walk, (uint32_t)std::clamp<int64_t>(a, 0, UINT32_MAX),
                        (uint32_t)std::clamp<int64_t>(b, 0, UINT32_MAX), KIND_MATCH | KIND_INS | KIND_DEL | KIND_SOFTCLIP);
    std::vector<uint32_t> ops;
    int64_t refLo = INT64_MAX, refHi = INT64_MIN;
    int64_t queryLo = INT64_MAX, queryHi = INT64_MIN;
    while (read->nextCigarBlock(walk)) {
        // After a step the walk stands behind the block, so its lengths are differences. A
        // deletion uses no bases of the read and is measured on the reference instead. A CIGAR
        // word holds the length above the low four bits: 5M is 5 << 4 | 0 = 80.
        const uint32_t queryLength = walk.queryPos - walk.blockQueryStart;
        switch (walk.kind) {
        case KIND_MATCH: ops.push_back(queryLength << 4 | BAM_CMATCH); break;
        case KIND_INS: ops.push_back(queryLength << 4 | BAM_CINS); break;
        case KIND_SOFTCLIP: ops.push_back(queryLength << 4 | BAM_CSOFT_CLIP); break;
        case KIND_DEL: ops.push_back((walk.refPos - walk.blockRefStart) << 4 | BAM_CDEL); break;
        default: continue;
        }
        refLo = std::min<int64_t>(refLo, walk.blockRefStart);
        refHi = std::max<int64_t>(refHi, walk.refPos);
        queryLo = std::min<int64_t>(queryLo, walk.blockQueryStart);
        queryHi = std::max<int64_t>(queryHi, walk.queryPos);
    }
    // Without keepEmpty a read that has nothing in the range drops out of the piece.
    if (ops.empty() && !keepEmpty)
        return nullptr;
    // Starts from the fields of the whole read; position, CIGAR, bases and qualities are then
    // replaced by those of the cut. The parts point into ops and letters, so both must live until
    // readOfParts has run.
    RecordParts parts = recordPartsOf(read);
    std::string letters;
    if (ops.empty()) {
        parts.pos = (int32_t)a;
        parts.end = (uint32_t)(a + 1);
    } else {
        parts.pos = (int32_t)refLo;
        parts.end = (uint32_t)refHi;
        parts.cigar = ops.data();
        parts.nCigar = (uint32_t)ops.size();
        // False when the cut holds nothing but a deletion: there are no bases to take then.
        if (queryHi > queryLo) {
            parts.length = (int32_t)(queryHi - queryLo);
            // Copied because the bases of the cut are followed by more bases, not by the
            // terminator a C string needs.
            letters.assign((const char*)read->getBases() + queryLo, (size_t)parts.length);
            parts.bases = letters.c_str();
            parts.quals = read->getQuals() + queryLo;
        }
    }
    return readOfParts(parts, read->readGroup);
}

const char* auxText(const bam1_t* b, const char tag[2])
{
    // The byte found is the type letter in front of the value. A missing tag and one that is not
    // text both give null; otherwise the text lies inside b and lasts only as long as its data.
    const uint8_t* type = bam1_aux_find(b, tag);
    return type && *type == 'Z' ? bam1_aux_to_string(type) : nullptr;
}

// One record of the pieces' records in order, with N operations over the
// gaps between them; BI/BD joined when every piece carries them, else
// dropped (a piece's text would not match the spliced bases).
bam1_t* stitchPieces(const std::string& name, const std::vector<bam1_t*>& pieces)
{
    std::vector<uint32_t> cigar;
    std::string bases, bi, bd;
    std::vector<uint8_t> quals;
    bool withBiBd = true;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const bam1_t* rec = pieces[k];
        if (k > 0) {
            // A piece ending at 1200 followed by one starting at 5000 gives 3800N. Pieces that
            // touch get no operation between them.
            const int64_t gap = (int64_t)rec->core.pos - (int64_t)bam1_end(pieces[k - 1]);
            if (gap > 0)
                cigar.push_back((uint32_t)gap << 4 | BAM_CREF_SKIP);
        }
        for (uint32_t i = 0; i < rec->core.n_cigar_op; ++i)
            cigar.push_back(bam1_cigar_word(bam1_cigar(rec), i));
        const size_t at = bases.size();
        bases.resize(at + (size_t)rec->core.l_seq);
        bam1_seq_unpack((size_t)rec->core.l_seq, bam1_seq(rec), bases.data() + at, false);
        quals.insert(quals.end(), bam1_qual(rec), bam1_qual(rec) + rec->core.l_seq);
        const char* pieceBi = auxText(rec, "BI");
        const char* pieceBd = auxText(rec, "BD");
        // Once a piece lacks either tag the flag stays false, and what was joined so far is not
        // used.
        withBiBd = withBiBd && pieceBi && pieceBd;
        if (withBiBd) {
            bi += pieceBi;
            bd += pieceBd;
        }
    }
    // Needs at least one piece. Flag, mapping quality, mate fields and tags come from the first
    // one; CIGAR, bases and qualities from all.
    const bam1_t* first = pieces.front();
    RecordParts parts;
    parts.name = name.c_str();
    parts.flag = first->core.flag;
    parts.tid = first->core.tid;
    parts.pos = first->core.pos;
    // The reference length includes the N gaps: 50M3800N50M at 1150 ends at 5050.
    parts.end = (uint32_t)first->core.pos + cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
    parts.mapq = first->core.qual;
    parts.cigar = cigar.data();
    parts.nCigar = (uint32_t)cigar.size();
    parts.mtid = first->core.mtid;
    parts.mpos = first->core.mpos;
    parts.isize = first->core.isize;
    parts.length = (int32_t)bases.size();
    parts.bases = bases.c_str();
    parts.quals = quals.data();
    parts.aux = bam1_aux(first);
    parts.auxLength = first->aux_len;
    if (withBiBd) {
        parts.bi = bi.c_str();
        parts.bd = bd.c_str();
    }
    bam1_t* made = buildConsensusRecord(parts);
    // The first piece's tags were passed on as a block, with any BI and BD it had. Those cover its
    // own bases only, so they have to go.
    if (!withBiBd) {
        for (const char* tag : {"BI", "BD"})
            if (uint8_t* type = bam1_aux_find(made, tag))
                bam1_aux_remove(made, type);
    }
    return made;
}

}  // namespace

// Cuts the family at its N sections, calls each stretch between them separately and stitches the
// results into one record. Returns false, with nothing added to records, when no read has an N
// section or no stretch yields a record; callList then calls the family uncut.
bool consensus_with_Nsections(const UMIConsensusCaller& caller, const std::string& name, const ConsensusRegion& region,
                              const ReadArray& reads, std::deque<bam1_t*>& records, ConsensusStat& stat)
{
    IntronList sections;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const Read* read : reads) {
        add_read_Nsections(read, sections);
        lo = std::min<int64_t>(lo, read->pos);
        hi = std::max<int64_t>(hi, read->end);
    }
    if (sections.empty())
        return false;
    // Recognises a list in which mates alternate: a, b, a, b. In this mode a read with nothing in
    // a stretch is kept as an empty one, since dropping it would shift the later reads and pair up
    // the wrong mates.
    const bool pairMode = reads.size() >= 2 && reads.size() % 2 == 0 && std::strcmp(reads[0]->qname, reads[1]->qname) == 0;
    const size_t K = sections.size();
    std::vector<bam1_t*> pieces;
    try {
        // K sections leave K + 1 stretches. Reads covering 1150 to 8040 with sections (1200, 5000)
        // and (5100, 8000) are called over [1150, 1200), [5000, 5100) and [8000, 8040).
        for (size_t k = 0; k <= K; ++k) {
            const int64_t a = k == 0 ? lo : sections[k - 1].second;
            const int64_t b = k == K ? hi : sections[k].first;
            // Empty, for example when a section begins where the reads do.
            if (a >= b)
                continue;
            // Holds the cut reads while cuts passes plain pointers to the caller; it must not go
            // out of scope before the call returns.
            std::vector<std::unique_ptr<BAMRead>> owned;
            ReadArray cuts;
            for (Read* read : reads)
                if (auto cut = cutRead(read, a, b, pairMode)) {
                    cuts.push_back(cut.get());
                    owned.push_back(std::move(cut));
                }
            if (cuts.empty())
                continue;
            // The first and last stretch keep the family's own outer limits, and the inner edges
            // are those of the sections.
            const ConsensusRegion pieceRegion{k == 0 ? region.first : a, k == K ? region.second : b};
            std::deque<bam1_t*> local;
            caller.callFamily(name, pieceRegion, cuts, nullptr, local, stat, nullptr);
            // One record per stretch goes on, the last one the caller added. Taking it out of
            // local passes its ownership to pieces; the others are freed.
            if (!local.empty()) {
                pieces.push_back(local.back());
                local.pop_back();
            }
            destroyFrom(local, 0);
        }
        if (pieces.empty())
            return false;
        records.push_back(stitchPieces(name, pieces));
    } catch (...) {
        // The pieces are plain pointers, so they are freed by hand here as well as after a normal
        // run.
        for (bam1_t* b : pieces)
            bam1_destroy(b);
        throw;
    }
    for (bam1_t* b : pieces)
        bam1_destroy(b);
    return true;
}

namespace umi_consensus {

void setTextTag(bam1_t* b, const std::string& tag, const char* value)
{
    // A tag name that is not two characters long, such as an empty parameter, turns the tagging
    // off.
    if (tag.size() != 2)
        return;
    // The length of a text value counts its terminator.
    if (!bam1_aux_set(b, tag.c_str(), 'Z', (int32_t)std::strlen(value) + 1, value))
        throw RuntimeError(formatError("UMI consensus: out of memory tagging record %s\n", bam1_qname(b)));
}

// The caller owns the record returned.
bam1_t* recordOf(Read* read, size_t tagRoom)
{
    bam1_t* b = bam1_init();
    if (!b || !read->toBam(b)) {
        bam1_destroy(b);
        throw RuntimeError(formatError("UMI consensus: out of memory copying read %s\n", read->qname));
    }
    // Room for the family tags now, at the exact size: growing by tag would
    // double the buffer, and a deep locus holds every copy at once.
    const size_t want = (size_t)b->data_len + tagRoom;
    // The record keeps its sizes as 32-bit signed numbers. Past that range nothing is reserved and
    // the record is returned as it is.
    if ((size_t)b->m_data < want && want <= 0x7fffffffu) {
        void* p = std::realloc(b->data, want);
        // A failed realloc leaves the old block in place, so the record can still be destroyed
        // whole.
        if (!p) {
            bam1_destroy(b);
            throw RuntimeError(formatError("UMI consensus: out of memory copying read %s\n", read->qname));
        }
        b->data = (uint8_t*)p;
        b->m_data = (int32_t)want;
    }
    return b;
}

}  // namespace umi_consensus

// ---- single strand ----

namespace {

void callList(const UMIConsensusCaller& caller, const std::string& name, const ConsensusRegion& region,
              const ReadArray& reads, std::deque<bam1_t*>& records, ConsensusStat& stat)
{
    if (!consensus_with_Nsections(caller, name, region, reads, records, stat))
        caller.callFamily(name, region, reads, nullptr, records, stat, nullptr);
}

// Passes a read through unchanged as the family's output. A missing mate is skipped, and
// keptReads, when given, notes which of the input reads were used this way.
void copyRead(BAMRead* read, std::set<Read*>* keptReads, std::deque<bam1_t*>& records)
{
    if (!read)
        return;
    if (keptReads)
        keptReads->insert(read);
    records.push_back(umi_consensus::recordOf(read, umi_consensus::kKeptTagRoom));
}

ConsensusRegion familyRegion(const PairedReadCluster& family) { return {family.pos, family.posEnd}; }

// One overlapping pair decides for the whole family; a pair with a missing mate does not count.
bool anyMatesOverlap(const PairedReadCluster& family)
{
    for (const auto& [a, b] : family.reads)
        if (a && b && reads_overlap(a, b, true))
            return true;
    return false;
}

}  // namespace

void UmiContext::singleStrandConsensusPairs(const PairedReadCluster& family, const std::string& name,
                                            std::deque<bam1_t*>& records, std::set<Read*>* keptReads,
                                            ConsensusStat& stat, int32_t keepMatesApart) const
{
    const size_t L0 = records.size();
    // Without a caller the first pair stands for the family, and its reads are copied as they are.
    if (!caller) {
        if (!family.reads.empty()) {
            copyRead(family.reads.front().first, keptReads, records);
            copyRead(family.reads.front().second, keptReads, records);
        }
    } else {
        // Apart, the mates go to two lists and are called separately under the same name.
        // Otherwise they alternate in the first list, the order consensus_with_Nsections
        // recognises as pairs, and the second stays empty.
        const bool apart = keepMatesApart != 0 || !anyMatesOverlap(family);
        const ConsensusRegion region = familyRegion(family);
        ReadArray lists[2];
        for (const auto& [a, b] : family.reads) {
            lists[0].push_back(a);
            lists[apart ? 1 : 0].push_back(b);
        }
        for (const ReadArray& list : lists)
            if (!list.empty())
                callList(*caller, name, region, list, records, stat);
    }
    // Counts the pairs of the family, not its reads, and tags only the records added here.
    tagFrom(records, L0, param.group_size_tag, countText(family.reads.size()).c_str());
}

void UmiContext::singleStrandConsensusSingles(const SingleReadCluster& family, const std::string& name,
                                              std::deque<bam1_t*>& records, std::set<Read*>* keptReads,
                                              ConsensusStat& stat) const
{
    const size_t L0 = records.size();
    if (!caller) {
        if (!family.reads.empty())
            copyRead(family.reads.front(), keptReads, records);
    } else {
        ReadArray reads(family.reads.begin(), family.reads.end());
        callList(*caller, name, kUnbounded, reads, records, stat);
    }
    // With duplex on no count is written here: duplexConsensusSingles sets the sizes of both
    // strands itself when just one of them has reads.
    if (param.duplex == 0)
        tagFrom(records, L0, param.group_size_tag, countText(family.reads.size()).c_str());
}

// ---- duplex ----

namespace {

// The strand likelihoods of the current family, per thread.
struct StrandLikelihoods {
    // Indexed by strand. For pairs there is one entry per consensus record of that strand, which
    // duplexConsensusPairs checks before using them.
    std::vector<ConsensusLikelihoods> pairs[2];
    ConsensusLikelihoods singles[2];
};

StrandLikelihoods& strandLikelihoods()
{
    // The storage is reused from family to family on a thread, so a pointer into it must not be
    // kept after the family is done.
    thread_local StrandLikelihoods lists;
    return lists;
}

// Changes the values in place. No model, or no values, means no change.
void applyDuplexModel(const UMI_MODEL::ErrorModel* model, std::vector<double>& values)
{
    if (model && !values.empty())
        model->applyModel(values.data(), (int)values.size());
}

const UMI_MODEL::ErrorModel* duplexModel(const UMI_MODEL::UMIErrorModel* model)
{
    return model ? model->getErrorModel(2, 0) : nullptr;
}

// Runs the duplex caller on one input, its statistics counted as duplex.
void callDuplex(const UMIConsensusCaller& duplexCaller, const std::string& name, const ConsensusRegion& region,
                const ReadArray& input, const std::vector<const ConsensusLikelihoods*>& likelihoods,
                std::deque<bam1_t*>& records, ConsensusStat& stat)
{
    // Collected apart so that the counts go to the duplex fields of stat and do not mix with those
    // of the single-strand calls.
    ConsensusStat seen;
    // The input must not be empty. Flag 0x4 marks an unmapped read, for which the strand
    // likelihoods are not passed on.
    const bool unmapped = (input.front()->flag & 0x4) != 0;
    duplexCaller.callFamily(name, region, input, unmapped ? nullptr : &likelihoods, records, seen, nullptr);
    stat.dupNobs += seen.nobs;
    stat.dupNsub += seen.nsub;
    stat.dupNins += seen.nins;
    stat.dupNdel += seen.ndel;
}

// New reads of the records from..end of the list (no read group); the
// records are freed and removed.
void takeRecords(std::deque<bam1_t*>& records, size_t from, std::vector<std::unique_ptr<BAMRead>>& reads)
{
    // Takes the strands' intermediate records out of the output list before the duplex ones are
    // added, leaving those of earlier families in place.
    for (size_t i = from; i < records.size(); ++i)
        reads.push_back(std::make_unique<BAMRead>(records[i], nullptr, 0));
    destroyFrom(records, from);
}

}  // namespace

// Splits the pairs by strand, calls a consensus per strand and then one from the two. Returns 2
// when both strands have pairs, even if no record results, and 1 when the output stays
// single-strand.
int32_t UmiContext::duplexConsensusPairs(const PairedReadCluster& family, const std::string& name,
                                         std::deque<bam1_t*>& records, ConsensusStat& stat,
                                         int32_t keepMatesApart) const
{
    typedef std::vector<std::pair<BAMRead*, BAMRead*>> PairList;
    PairList lists[3];
    for (const auto& pair : family.reads) {
        // The last digit of the first mate's UMI tag gives the strand, 0 or 1. A 2 leaves it to
        // the read flags below. Pairs with any other result join no list but remain in family.
        const int d = tag_last_digit(pair.first, param.umi_tag.c_str(), algoName.c_str());
        if (d >= 0 && d <= 2)
            lists[d].push_back(pair);
    }
    const bool viaMates = !lists[2].empty();
    std::string N = name;
    if (viaMates) {
        stat.duplexHist[3] += 1;
        N += "-D2";
        // Flag 0x40 marks the first read of a pair: when pair.first carries it the pair goes to
        // strand 0, otherwise to strand 1.
        for (const auto& pair : lists[2])
            lists[(pair.first->flag & 0x40) ? 0 : 1].push_back(pair);
    }
    // Taken after the digit-2 pairs are shared out, so they are counted with their strands.
    const std::string sizes = groupSizeValue(lists[0].size(), lists[1].size());
    int32_t result = 1;
    if (lists[0].empty() && lists[1].empty()) {
        // No member names a strand: the molecule still gets its consensus.
        singleStrandConsensusPairs(family, N, records, nullptr, stat, keepMatesApart);
    } else if (lists[0].empty() || lists[1].empty()) {
        const int k = lists[0].empty() ? 1 : 0;
        const size_t L0 = records.size();
        // A copy keeps the position range of the family while its pairs are cut down to the one
        // strand.
        PairedReadCluster strand = family;
        strand.reads = lists[k];
        singleStrandConsensusPairs(strand, strandName(N, k), records, nullptr, stat, keepMatesApart);
        // The call above tagged the strand's own count; here both sizes are set, for example
        // "3,0".
        tagFrom(records, L0, param.group_size_tag, sizes.c_str());
    } else {
        result = 2;
        // Judged on the whole family, not per strand: both strands must treat mates alike for
        // their records to correspond.
        const int32_t mateMode = keepMatesApart == 0 && anyMatesOverlap(family) ? 1 : 0;
        const ConsensusRegion region = familyRegion(family);
        StrandLikelihoods& lik = strandLikelihoods();
        const size_t L0 = records.size();
        int32_t r[2];
        for (int k = 0; k < 2; ++k) {
            std::vector<std::pair<Read*, Read*>> pairs(lists[k].begin(), lists[k].end());
            const size_t at = records.size();
            r[k] = caller->callPairs(strandName(N, k), region, pairs, mateMode, records, stat, &lik.pairs[k]);
            // This count matters when the strands turn out not to match, because their records
            // then stay in the output.
            tagFrom(records, at, param.group_size_tag, countText(lists[k].size()).c_str());
        }
        // With no record from strand 0 there is nothing to combine, and those of strand 1 are
        // dropped too.
        if (r[0] == 0) {
            destroyFrom(records, L0);
        } else if (r[0] != r[1] || (size_t)r[0] != lik.pairs[0].size() || (size_t)r[1] != lik.pairs[1].size()) {
            // The strands' records do not line up: they stay single-strand.
            result = 1;
        } else {
            const UMI_MODEL::ErrorModel* base = duplexModel(duplexBaseModel);
            const UMI_MODEL::ErrorModel* indel = duplexModel(duplexIndelModel);
            // The models change the likelihoods in place, so they are applied once, after the
            // counts are known to match.
            for (int k = 0; k < 2; ++k)
                for (ConsensusLikelihoods& entry : lik.pairs[k]) {
                    applyDuplexModel(base, entry.base);
                    applyDuplexModel(indel, entry.indel);
                }
            std::vector<std::unique_ptr<BAMRead>> strandReads;
            takeRecords(records, L0, strandReads);
            const size_t added = records.size();
            for (int32_t i = 0; i < r[0]; ++i) {
                ReadArray input;
                // The reads of strand 0 come first, then those of strand 1 in the same order. With
                // two records per strand, i = 1 takes reads 1 and 3.
                for (int32_t j = i; j < r[0] + r[1]; j += r[0])
                    input.push_back(strandReads[(size_t)j].get());
                // In the order of input: strand 0, then strand 1.
                const std::vector<const ConsensusLikelihoods*> likelihoods = {&lik.pairs[0][(size_t)i],
                                                                              &lik.pairs[1][(size_t)i]};
                callDuplex(*duplexCaller, N, region, input, likelihoods, records, stat);
            }
            tagFrom(records, added, param.group_size_tag, sizes.c_str());
        }
    }
    // Slots 1 and 2 hold the results of families with digits 0 and 1 only, 31 and 32 those where
    // the flags decided for some pairs.
    stat.duplexHist[result + (viaMates ? 30 : 0)] += 1;
    return result;
}

// The counterpart for reads without their mates at hand. It works like duplexConsensusPairs, with
// one call per strand over an unlimited region and one set of likelihoods each.
int32_t UmiContext::duplexConsensusSingles(const SingleReadCluster& family, const std::string& name,
                                           std::deque<bam1_t*>& records, ConsensusStat& stat) const
{
    std::vector<BAMRead*> lists[3];
    for (BAMRead* read : family.reads) {
        const int d = tag_last_digit(read, param.umi_tag.c_str(), algoName.c_str());
        if (d >= 0 && d <= 2)
            lists[d].push_back(read);
    }
    const bool viaMates = !lists[2].empty();
    std::string N = name;
    if (viaMates) {
        N += "-D2";
        for (BAMRead* read : lists[2]) {
            // The mate's place is read from the record itself. The first read at 100 with its mate
            // at 300 is earlier and first, so strand 0; the mate is neither, so it gets strand 0
            // as well. An unpaired read counts as earlier.
            const bool earlier = !(read->flag & 0x1) || read->tid < read->mtid ||
                                 (read->tid == read->mtid && (int64_t)read->pos <= (int64_t)read->mpos);
            const bool first = (read->flag & 0x40) != 0;
            lists[earlier == first ? 0 : 1].push_back(read);
        }
    }
    const std::string sizes = groupSizeValue(lists[0].size(), lists[1].size());
    int32_t result = 1;
    if (lists[0].empty() && lists[1].empty()) {
        singleStrandConsensusSingles(family, N, records, nullptr, stat);
    } else if (lists[0].empty() || lists[1].empty()) {
        const int k = lists[0].empty() ? 1 : 0;
        const size_t L0 = records.size();
        SingleReadCluster strand = family;
        strand.reads = lists[k];
        singleStrandConsensusSingles(strand, strandName(N, k), records, nullptr, stat);
        tagFrom(records, L0, param.group_size_tag, sizes.c_str());
    } else {
        result = 2;
        StrandLikelihoods& lik = strandLikelihoods();
        const size_t L0 = records.size();
        int32_t r[2];
        for (int k = 0; k < 2; ++k) {
            ReadArray reads(lists[k].begin(), lists[k].end());
            // Cleared because the entry still holds what the thread's previous family left there.
            lik.singles[k] = ConsensusLikelihoods();
            r[k] = caller->callFamily(strandName(N, k), kUnbounded, reads, nullptr, records, stat, &lik.singles[k]);
        }
        if (r[0] == 0) {
            destroyFrom(records, L0);
        } else if (r[0] != r[1]) {
            // The strands' records cannot be matched, so they stay in the output under their
            // strand names.
            result = 1;
        } else {
            const UMI_MODEL::ErrorModel* base = duplexModel(duplexBaseModel);
            const UMI_MODEL::ErrorModel* indel = duplexModel(duplexIndelModel);
            for (int k = 0; k < 2; ++k) {
                applyDuplexModel(base, lik.singles[k].base);
                applyDuplexModel(indel, lik.singles[k].indel);
            }
            std::vector<std::unique_ptr<BAMRead>> strandReads;
            takeRecords(records, L0, strandReads);
            const size_t added = records.size();
            // Plain pointers into strandReads, which must outlive the call below.
            ReadArray input;
            for (auto& read : strandReads)
                input.push_back(read.get());
            const std::vector<const ConsensusLikelihoods*> likelihoods = {&lik.singles[0], &lik.singles[1]};
            callDuplex(*duplexCaller, N, kUnbounded, input, likelihoods, records, stat);
            tagFrom(records, added, param.group_size_tag, sizes.c_str());
        }
    }
    // Flag 0x80 marks the second read of a pair. A family led by one is left out of the histogram,
    // so a molecule whose mates form two families is not counted twice.
    if (family.reads.empty() || !(family.reads.front()->flag & 0x80))
        stat.duplexHist[result + (viaMates ? 30 : 0)] += 1;
    return result;
}
