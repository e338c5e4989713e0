// A plain full-matrix aligner for tests: every value kept, ties re-derived from
// the values rather than from trace codes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/SWPairwiseAlignment.h"

namespace swtest {

using namespace SMITHWATERMAN;

// Decides letter equality only when the scoring has no matrix; with one, the rule is ignored.
enum class Letters { Equal, RefCoded, AltCoded };  // legacy, reference-outer, alternate-outer

struct Expect {
    std::string cigar;
    int32_t score, offset, refEnd, altEnd;
    bool operator==(const Expect& o) const {
        return cigar == o.cigar && score == o.score && offset == o.offset && refEnd == o.refEnd && altEnd == o.altEnd;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Expect& e) {
    return os << e.cigar << " score=" << e.score << " offset=" << e.offset << " end=(" << e.refEnd << ","
              << e.altEnd << ")";
}

// A matrix takes precedence over the rule. Without one, the coded rules fold one side to
// upper-case ACGTN and compare it with the other side's raw byte. Under RefCoded, reference 'a'
// matches alternate 'A', but alternate 'a' matches nothing.
inline int64_t letterScore(const Parameters& p, uint8_t r, uint8_t a, Letters rule) {
    static const char codes[] = "ACGTN";
    auto code = [](uint8_t c) -> int {
        switch (c) {
        case 'A': case 'a': return 0;
        case 'C': case 'c': return 1;
        case 'G': case 'g': return 2;
        case 'T': case 't': return 3;
        default: return 4;
        }
    };
    if (p.w_matrix) {
        // Without a letterIndex, the matrix is read as 5 by 5 in ACGTN order, with reference
        // letters choosing the row.
        int w = p.letterIndex ? p.matrixWidth : 5;
        int ri = p.letterIndex ? p.letterIndex[r] : code(r);
        int ai = p.letterIndex ? p.letterIndex[a] : code(a);
        return p.w_matrix[ri * w + ai];
    }
    bool eq = rule == Letters::Equal ? r == a : rule == Letters::RefCoded ? a == uint8_t(codes[code(r)])
                                                                          : r == uint8_t(codes[code(a)]);
    return eq ? p.w_match : p.w_mismatch;
}

inline Expect oracleAlign(const std::string& ref, const std::string& alt, const Parameters& p, OVERHANG_STRATEGY s,
                          Letters rule, bool legacyRowScan = false) {
    // Low enough to lose to a real gap opening, and held in 64 bits so that adding penalties to it
    // cannot wrap.
    const int64_t NEG = -(int64_t(1) << 30);
    const int n = int(ref.size()), m = int(alt.size());
    const int W = m + 1;
    // Cell (i, j) sits at i * W + j. E holds the best score ending in a deletion, F in an
    // insertion, and H the best of all.
    std::vector<int64_t> H((n + 1) * W), E((n + 1) * W, NEG), F((n + 1) * W, NEG);
    std::vector<char> start((n + 1) * W, 0), openE((n + 1) * W, 0), openF((n + 1) * W, 0);
    bool gapBorder = s == OVERHANG_GAP || s == OVERHANG_LEADING_GAP;
    // The open penalty already covers the first gap letter: with open -6 and extend -1, a border
    // gap of 3 costs -8.
    auto border = [&](int k) -> int64_t { return k == 0 || !gapBorder ? 0 : p.w_open + int64_t(k - 1) * p.w_extend; };
    for (int j = 0; j <= m; ++j) H[j] = border(j);
    for (int i = 0; i <= n; ++i) H[i * W] = border(i);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) {
            int k = i * W + j;
            int64_t eExt = E[k - W] + p.w_extend, eOpen = H[k - W] + p.w_open;
            E[k] = eOpen > eExt ? eOpen : eExt;
            // Strict, so a tie between opening and extending counts as extending and the walk
            // stays in the gap.
            openE[k] = eOpen > eExt;
            int64_t fExt = F[k - 1] + p.w_extend, fOpen = H[k - 1] + p.w_open;
            F[k] = fOpen > fExt ? fOpen : fExt;
            openF[k] = fOpen > fExt;
            int64_t d = H[k - W - 1] + letterScore(p, ref[i - 1], alt[j - 1], rule);
            // Ties go to the diagonal, then the insertion, then the deletion. The walk below must
            // repeat this order.
            int64_t h = (d >= F[k] && d >= E[k]) ? d : (F[k] >= E[k] ? F[k] : E[k]);
            if (s == OVERHANG_LOCAL && h <= 0) h = 0, start[k] = 1;
            H[k] = h;
        }
    int bi = 0, bj = m;
    int64_t best = H[m];
    if (s == OVERHANG_GAP) {
        bi = n, bj = m, best = H[n * W + m];
    } else if (s == OVERHANG_LOCAL) {
        // Starting from score 0 at (0, 0) means that zero cells never win. If nothing scores above
        // 0, an alternate of 4 letters comes out as 4S.
        bi = 0, bj = 0, best = 0;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= m; ++j) {
                int64_t h = H[i * W + j];
                if (h > best || (h == best && std::abs(i - j) < std::abs(bi - bj))) bi = i, bj = j, best = h;
            }
    } else {
        // The last column lets the reference's tail go free; on equal scores the lower row wins.
        for (int i = 1; i <= n; ++i)
            if (H[i * W + m] >= best) bi = i, best = H[i * W + m];
        if (s != OVERHANG_LEADING_GAP)
            for (int j = legacyRowScan ? 0 : 1; j <= m; ++j) {
                int64_t h = H[n * W + j];
                // On equal scores the end nearer the main diagonal wins, so (12, 12) replaces (9,
                // 12). At equal distance the earlier choice stays.
                if (h > best || (h == best && std::abs(n - j) < std::abs(bi - bj))) bi = n, bj = j, best = h;
            }
    }
    // Elements end first, as (op, len) pairs merged on the fly.
    std::vector<std::pair<char, int>> ops;
    auto add = [&](char op, int len) {
        if (len <= 0) return;
        if (!ops.empty() && ops.back().first == op) ops.back().second += len;
        else ops.push_back({op, len});
    };
    if (s == OVERHANG_CLIP || s == OVERHANG_LOCAL) add('S', m - bj);
    // The unaligned tail counts as matches, and add merges it with the walk's first M: 3 and 5
    // give 8M.
    if (s == OVERHANG_EXTEND_MATCH) add('M', m - bj);
    int i = bi, j = bj;
    char state = 'H';
    while (i > 0 && j > 0) {
        int k = i * W + j;
        if (s == OVERHANG_LOCAL && start[k]) break;
        if (state == 'H') {
            int64_t d = H[k - W - 1] + letterScore(p, ref[i - 1], alt[j - 1], rule);
            if (d >= F[k] && d >= E[k]) {
                add('M', 1), --i, --j;
                continue;
            }
            // Falls through, so the gap's first letter is emitted from this same cell.
            state = F[k] >= E[k] ? 'F' : 'E';
        }
        if (state == 'F') {
            add('I', 1);
            // The flag belongs to the cell being left, so read it before j moves.
            state = openF[k] ? 'H' : 'F';
            --j;
        } else {
            add('D', 1);
            state = openE[k] ? 'H' : 'E';
            --i;
        }
    }
    Expect e{"", int32_t(best), 0, bi, bj};
    // Whatever precedes the walk's stop is clipped, matched or made a gap, by strategy. Extended
    // matches can give a negative offset: i = 0 and j = 3 give -3.
    if (s == OVERHANG_CLIP || s == OVERHANG_LOCAL) add('S', j), e.offset = i;
    else if (s == OVERHANG_EXTEND_MATCH) add('M', j), e.offset = i - j;
    else if (i > 0) add('D', i);
    else add('I', j);
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) e.cigar += std::to_string(it->second) + it->first;
    return e;
}

inline const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

inline Expect run(SWEngine& eng, const std::string& ref, const std::string& alt, const Parameters& p,
                  OVERHANG_STRATEGY s) {
    Cigar c;
    // The result holds c's address, so c must outlive it.
    SWPairwiseAlignmentResult r(&c);
    eng.align(r, bytes(ref), int32_t(ref.size()), bytes(alt), int32_t(alt.size()), p, s);
    return {c.toString(), r.score, r.offset, r.refEnd, r.altEnd};
}

// A random sequence over letters, and a copy with substitutions and indels.
inline std::string randomSeq(std::mt19937& rng, int len, const char* letters = "ACGT") {
    std::string s;
    int k = int(std::char_traits<char>::length(letters));
    for (int i = 0; i < len; ++i) s += letters[rng() % k];
    return s;
}

// Edits is an upper bound: substitutions may redraw the same letter, and a substitution or
// deletion at the very end does nothing. The result is never empty.
inline std::string mutate(std::mt19937& rng, const std::string& src, int edits, const char* letters = "ACGT") {
    std::string s = src;
    int k = int(std::char_traits<char>::length(letters));
    for (int e = 0; e < edits; ++e) {
        int kind = rng() % 3;
        size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        if (kind == 0 && pos < s.size()) s[pos] = letters[rng() % k];
        else if (kind == 1) s.insert(pos, randomSeq(rng, 1 + rng() % 4, letters));
        else if (pos < s.size()) s.erase(pos, 1 + rng() % 4);
    }
    if (s.empty()) s = randomSeq(rng, 1, letters);
    return s;
}

}  // namespace swtest
