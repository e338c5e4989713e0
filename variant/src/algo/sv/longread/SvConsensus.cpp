// Consensus update from aligned clips, and k-mer matching of reads clipped
// on one side to consensus haplotypes.
#include "algo/sv/longread/SvCaller.h"

#include "base/Timer.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

// The alleles voted at one consensus position: most are one of A, C, G, N
// and T, counted without a map entry (in that order, which is theirs among
// strings); the rest by string.
struct Votes {
    // Slot order and string order must agree, because forEach merges these letters with the sorted
    // map keys by walking both once.
    static constexpr char kLetters[5] = {'A', 'C', 'G', 'N', 'T'};
    int32_t letter[5] = {};
    std::map<std::string, int32_t> other;

    // Gives the index of c in kLetters, or -1 for a letter that has to be counted by string, lower
    // case included.
    static int slot(char c)
    {
        switch (c) {
        case 'A': return 0;
        case 'C': return 1;
        case 'G': return 2;
        case 'N': return 3;
        case 'T': return 4;
        default: return -1;
        }
    }
    // The length is tested before the first character is read, so an empty allele, which stands
    // for a deleted position, goes to the map without touching allele[0].
    void add(const char* allele, size_t length)
    {
        const int k = length == 1 ? slot(allele[0]) : -1;
        if (k >= 0)
            ++letter[k];
        else
            ++other[std::string(allele, length)];
    }
    // Every allele with its count, in the order of their strings.
    template <class Fn>
    void forEach(const Fn& fn) const
    {
        // Merges two sorted sequences: before each map key the letters sorting below it are
        // emitted, and the rest follow after the last key. With counts for "", "AC", A and C the
        // order is "", A, "AC", C. The views point into kLetters and the map's keys, so they stay
        // valid while the Votes object is unchanged.
        int k = 0;
        auto lettersBefore = [&](const std::string* key) {
            for (; k < 5 && (!key || std::string_view(&kLetters[k], 1) < *key); ++k)
                if (letter[k] > 0)
                    fn(std::string_view(&kLetters[k], 1), letter[k]);
        };
        for (const auto& [key, count] : other) {
            lettersBefore(&key);
            fn(std::string_view(key), count);
        }
        lettersBefore(nullptr);
    }
    bool empty() const
    {
        return other.empty() && std::all_of(letter, letter + 5, [](int32_t x) { return x == 0; });
    }
};

void vote(std::vector<Votes>& votes, int64_t i, const char* allele, size_t length)
{
    // Alignments reaching past the consensus cast no vote there.
    if (i >= 0 && i < (int64_t)votes.size())
        votes[(size_t)i].add(allele, length);
}

} // namespace

// Lets each aligned clip vote for an allele at the consensus positions it covers, then rebuilds
// the string from the winners. An allele may be empty or longer than one base, so the length can
// change. Returns whether the text differs; consensus is replaced only then.
bool updateConsensus(std::string& consensus, std::vector<AlignedClip>& clips, bool debug)
{
    TimerScope timed(getTimer("updateConsensus"));
    std::vector<Votes> votes(consensus.size());
    for (AlignedClip& c : clips) {
        int32_t n = 0;
        const char* bases = c.sequence(n);
        if (!bases)
            continue;
        // i walks the consensus and b the clip's bases; each operation below advances the one or
        // both that it consumes.
        int64_t i = c.cstart;
        int64_t b = 0;
        std::string ins;
        for (uint32_t element : c.cigar) {
            const uint32_t len = Cigar::getLen(element);
            switch (Cigar::getOp(element)) {
            case CigarOperator::S:
                b += len;
                break;
            // Inserted bases have no consensus position of their own, so they wait in ins for the
            // next M or D position. The clamps keep the copy inside the clip when the CIGAR claims
            // more bases than there are: with n 10, b 8 and len 5 two bases are taken.
            case CigarOperator::I:
                ins.assign(bases + std::clamp<int64_t>(b, 0, n),
                           (size_t)std::clamp<int64_t>(std::min<int64_t>(len, n - b), 0, n));
                b += len;
                break;
            case CigarOperator::M:
                for (uint32_t k = 0; k < len; ++k, ++i, ++b) {
                    // A CIGAR running past the bases votes N there instead of reading outside the
                    // buffer.
                    const char base = b >= 0 && b < n ? bases[b] : 'N';
                    if (ins.empty()) {
                        vote(votes, i, &base, 1);
                        continue;
                    }
                    ins.insert(ins.begin(), base);
                    vote(votes, i, ins.data(), ins.size());
                    ins.clear();
                }
                break;
            // A deleted position votes for the empty allele, unless an insertion is pending, which
            // then becomes the allele of the first deleted position. For 2I3D the first position
            // gets the two inserted bases and the next two get the empty allele.
            case CigarOperator::D:
                for (uint32_t k = 0; k < len; ++k, ++i) {
                    vote(votes, i, ins.data(), ins.size());
                    ins.clear();
                }
                break;
            default:
                break;
            }
        }
    }

    std::string next;
    next.reserve(consensus.size());
    std::vector<std::pair<char, std::string>> changes;
    for (size_t i = 0; i < consensus.size(); ++i) {
        const Votes& v = votes[i];
        // Without a vote there is no evidence against the old base, so it stays.
        if (v.empty()) {
            next += consensus[i];
            if (debug && !clips.empty() && clips.front().read) {
                const char* contig = clips.front().read->contigName();
                fprintf(stderr, "Err : allele empty around %s:%d\n", contig ? contig : "", clips.front().rbeg);
            }
            continue;
        }
        // The strings' order puts the empty allele first; only a larger count displaces.
        std::string_view best;
        // alleles counts the distinct alleles seen; the first is taken unconditionally, so best is
        // set whenever there is a vote. With A 4 and C 4 the result is A, with A 4 and C 5 it is
        // C.
        int32_t most = 0, alleles = 0;
        v.forEach([&](std::string_view allele, int32_t count) {
            if (alleles++ == 0 || count > most) {
                best = allele;
                most = count;
            }
        });
        // Appending an empty winner drops the position and a longer one widens it, so from here on
        // i indexes the old consensus and not next.
        next += best;
        if (!debug)
            continue;
        // Positions where all votes agree with the old base are left out of the trace; a disputed
        // position is printed even if the old base wins.
        const bool plain = alleles == 1 && best.size() == 1 && best[0] == consensus[i];
        if (!plain) {
            fprintf(stderr, "%d", (int)i);
            v.forEach([&](std::string_view allele, int32_t count) {
                // Comparing addresses is enough to mark the winner, since both passes of forEach
                // hand out views of the same storage.
                fprintf(stderr, "/%.*s(%d)%s", (int)allele.size(), allele.data(), count,
                        allele.data() == best.data() ? "*" : "");
            });
            fputc(' ', stderr);
        }
        if (!(best.size() == 1 && best[0] == consensus[i]))
            changes.emplace_back(consensus[i], std::string(best));
    }
    const bool changed = next != consensus;
    if (debug) {
        fputs("\nChanged:", stderr);
        for (const auto& [old, now] : changes)
            fprintf(stderr, "%c->%s ", old, now.c_str());
        fprintf(stderr, "\nnewConsensus len=%d : %s %s\n", (int)next.size(), next.c_str(),
                changed ? "update" : "no change");
    }
    if (changed)
        consensus.swap(next);
    return changed;
}

// Polynomial hash with factor 33 over exactly k characters; s must hold that many. "AC" gives 65 *
// 33 + 67 = 2212. Unsigned overflow wraps, which is well defined, and different long k-mers can
// share a value.
uint64_t kmerHash(const char* s, int32_t k)
{
    uint64_t h = 0;
    for (int32_t i = 0; i < k; ++i)
        h = h * 33 + (uint8_t)s[i];
    return h;
}


// Assigns each read clipped on one side to the haplotype that shares the largest part of its
// k-mers, by appending an AlignedClip to that haplotype's list. Reads without a clear winner are
// left out. The consensus strings themselves are not changed.
void SvCaller::Engine::matchDanglingReadsByKmer(
    const std::map<std::string, ReadSvClip>& clips,
    std::vector<std::pair<std::string, std::vector<AlignedClip>>>& haplotypes, std::vector<AlignedClip>&)
{
    if (haplotypes.empty())
        return;
    const int32_t k = caller.param.kmer_size;
    const bool debug = caller.param.debug >= 2;
    FILE* dbg = stderr;
    // One hash set per haplotype is built once and reused for all reads. maxLen decides whether a
    // record holds enough bases, minLen how short a compared piece may be.
    std::vector<std::unordered_set<uint64_t>> sets(haplotypes.size());
    int64_t minLen = INT64_MAX, maxLen = 0;
    for (size_t j = 0; j < haplotypes.size(); ++j) {
        const std::string& h = haplotypes[j].first;
        forEachKmer(h.data(), (int64_t)h.size(), k, [&](uint64_t x) { sets[j].insert(x); });
        minLen = std::min<int64_t>(minLen, (int64_t)h.size());
        maxLen = std::max<int64_t>(maxLen, (int64_t)h.size());
    }

    for (const auto& [name, clip] : clips) {
        // Exactly one end must have a read; clips with both ends or neither are passed over.
        const bool leftOnly = clip.bnds[0].read && !clip.bnds[1].read;
        const bool rightOnly = !clip.bnds[0].read && clip.bnds[1].read;
        if (!leftOnly && !rightOnly)
            continue;
        const SvClipEnd& e = clip.bnds[leftOnly ? 0 : 1];
        if (debug) {
            fputs("Test left/right-only clip by kmer ", dbg);
            clip.print(dbg);
            fputc('\n', dbg);
        }
        Read* r = e.read;
        int32_t hh = 0, ht = 0;
        r->hardClipLengths(hh, ht);
        // The bases to compare run from the clip point towards the tail for a left end and towards
        // the head for a right end, so hard clipping matters only on that side.
        if (leftOnly ? ht > 0 : hh > 0) {
            if (debug) {
                for (size_t j = 0; j < haplotypes.size(); ++j)
                    fprintf(dbg, "H%d hap_len=%d ", (int)j, (int)haplotypes[j].first.size());
                fprintf(dbg, "max_hap_len=%d ", (int)maxLen);
            }
            // The longest haplotype must fit into the bases this record still has. With len 5000,
            // off 4200 and maxLen 1000 a left end offers 800 bases, so the main record is fetched.
            const bool enough = leftOnly ? r->len - e.off >= maxLen : e.off >= maxLen;
            if (!enough) {
                if (debug)
                    fprintf(dbg,
                            "Anchor %s off %d len %d hc_head %d hc_tail %d Max_hap_len %d, need to fetch main read ",
                            leftOnly ? "L" : "R", e.off, r->len, hh, ht, (int)maxLen);
                Read* main = fetchMainRead(r);
                if (!main) {
                    if (debug)
                        fputs("failed \n", dbg);
                    // Without the main record the read is dropped rather than scored on its
                    // shortened bases.
                    continue;
                }
                if (debug) {
                    const char* contig = main->contigName();
                    fprintf(dbg, "%s %s:%d-%d %c len=%d \n", main->qname, contig ? contig : "", (int)main->pos,
                            (int)main->end, main->isReverse() ? '-' : '+', main->len);
                }
                r = main;
            }
        }
        // r may now be another record with other hard clips, so the lengths are taken again before
        // the offset is computed.
        r->hardClipLengths(hh, ht);
        // Converts apos, counted along the whole read in its forward direction, to an index into
        // the bases of r. With hh 100, ht 50, len 1000 and apos 200 a forward record gives 100, a
        // reverse one 1150 - 1 - 200 - 100 = 849.
        const int64_t o = (r->isReverse() ? (int64_t)hh + ht + r->len - 1 - e.apos : (int64_t)e.apos) - hh;
        // The main record may lie on the opposite strand to the clipped one; the piece then
        // extends to the other side of o and is marked as reversed.
        const bool rev = e.read->isReverse() != r->isReverse();
        std::vector<AlignedClip> built(haplotypes.size());
        double best = 0, second = 0;
        size_t bestIndex = 0;
        for (size_t j = 0; j < haplotypes.size(); ++j) {
            const int64_t lj = (int64_t)haplotypes[j].first.size();
            int64_t s = 0, t = 0;
            // Takes up to lj bases from the clip point, cut at the record's ends. A left end
            // includes base o, a right end stops short of it. With o 1000 and lj 300 the four
            // cases give [1000, 1300), [701, 1001), [700, 1000) and [1001, 1301).
            if (leftOnly && !rev) {
                s = o;
                t = std::min<int64_t>(r->len, o + lj);
            } else if (leftOnly) {
                s = std::max<int64_t>(0, o + 1 - lj);
                t = o + 1;
            } else if (!rev) {
                s = std::max<int64_t>(0, o - lj);
                t = o;
            } else {
                s = o + 1;
                t = std::min<int64_t>(r->len, o + 1 + lj);
            }
            AlignedClip& a = built[j];
            a.read = r;
            a.rev = rev;
            double score = 0;
            // A clip point outside the record scores nothing for this haplotype.
            const bool valid = 0 <= s && s <= t && t <= r->len;
            if (valid) {
                a.soff = (int32_t)s;
                a.eoff = (int32_t)t;
                int32_t m = 0;
                const char* q = a.sequence(m);
                if (debug) {
                    fprintf(dbg, "H%d hap_len=%d rev:%c off_r(%d, %d) \n", (int)j, (int)lj, rev ? '-' : '+', a.soff,
                            a.eoff);
                    fprintf(dbg, "alt_seq %d : %s\n", m, q ? std::string(q, (size_t)m).c_str() : "NULL");
                }
                // m >= k keeps the divisor below at 1 or more, and pieces shorter than half the
                // shortest haplotype are too little evidence and keep score 0.
                if (q && m >= k && m >= minLen / 2) {
                    int64_t hits = 0;
                    forEachKmer(q, m, k, [&](uint64_t x) { hits += sets[j].count(x) ? 1 : 0; });
                    // The share of the piece's k-mers found in the haplotype, repeats counted each
                    // time: 80 hits with m 120 and k 21 give 80 / 100 = 0.8.
                    score = (double)hits / (double)(m - k + 1);
                    if (debug)
                        fprintf(dbg, " off_r(%d,%d) matching scores: %f\n", a.soff, a.eoff, score);
                }
            }
            // Keeps the two highest scores; a displaced best becomes the second. With one
            // haplotype second stays 0.
            if (j == 0) {
                best = score;
                bestIndex = 0;
                second = 0;
            } else if (score > best) {
                second = best;
                best = score;
                bestIndex = j;
            } else if (score > second) {
                second = score;
            }
        }
        if (debug)
            fprintf(dbg, " best_match_ic=%d best_match_score=%f second_best_match_score=%f\n", (int)bestIndex, best,
                    second);
        // The margin leaves ties unassigned, such as 0.8 against 0.8, and also reads that score 0
        // everywhere. The strict comparison above means bestIndex names the first haplotype to
        // reach the best score.
        if (best > second + 0.001)
            haplotypes[bestIndex].second.push_back(std::move(built[bestIndex]));
    }
}
