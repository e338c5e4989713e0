#include "algo/assembler/Cigar.h"

#include <gtest/gtest.h>

TEST(Cigar, AppendJoinsEqualOperations) {
    Cigar c;
    c.append(3, CigarOperator::M);
    c.append(2, CigarOperator::M);
    c.append(0, CigarOperator::I);
    c.append(1, CigarOperator::I);
    c.prepend(4, CigarOperator::S);
    c.prepend(1, CigarOperator::S);
    EXPECT_EQ(c.toString(), "5S5M1I");
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(Cigar::getOp(c[1]), CigarOperator::M);
    EXPECT_EQ(Cigar::getLen(c[1]), 5u);
    EXPECT_EQ(c[1], (5u << 4) | 0u);
    c.reverse();
    EXPECT_EQ(c.toString(), "1I5M5S");
    c.popBack();
    EXPECT_EQ(c.toString(), "1I5M");
}

TEST(Cigar, ReferenceAndReadLengths) {
    Cigar c;
    const std::pair<uint32_t, CigarOperator> elems[] = {
        {2, CigarOperator::S}, {3, CigarOperator::M}, {1, CigarOperator::I}, {4, CigarOperator::D},
        {5, CigarOperator::N}, {6, CigarOperator::EQ}, {7, CigarOperator::X}, {8, CigarOperator::H},
        {9, CigarOperator::P}, {1, CigarOperator::B}};
    for (auto [len, op] : elems) c.append(len, op);
    EXPECT_EQ(c.toString(), "2S3M1I4D5N6=7X8H9P1B");
    EXPECT_EQ(c.refLength(), 3 + 4 + 5 + 6 + 7);
    EXPECT_EQ(c.readLength(), 2 + 3 + 1 + 6 + 7);
}
