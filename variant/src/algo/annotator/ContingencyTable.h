// The 2x2 strand table of a site (reference / alternate reads on the forward
// and reverse strand) with Fisher's exact test and the symmetric odds ratio,
// shared by the strand-bias annotators of every caller.
#pragma once

#include <cstdint>

struct ContingencyTable {
    // The order of the four numbers of FORMAT SB.
    int32_t refForward = 0;
    int32_t refReverse = 0;
    int32_t altForward = 0;
    int32_t altReverse = 0;

    // Cell by cell.
    void add(const ContingencyTable& other);
    int64_t total() const;
    // Hypergeometric probability of the table with its margins fixed.
    double probability() const;
    // ln(((a d)/(b c) + (b c)/(a d)) * (min(a, b) / max(a, b)) / (min(c, d) / max(c, d)))
    // over the cells plus 1 (a, b the reference row, c, d the alternate).
    double symmetricOddsRatio() const;
};

// Fisher's exact test of table, a p-value in (0, 1]. A table of more than
// twice *sizeTarget reads is first scaled down to about *sizeTarget (cells
// truncated); the test works on table, which it leaves changed. Two-sided:
// the tables with the same margins no more probable than the observed one;
// one-sided: those of the side the observed table lies on.
double fisherExactTest(const int32_t* sizeTarget, ContingencyTable& table, bool oneSided);

// -10 log10(p), written 0 when it is not above 0.
double phredScaledPValue(double p);
