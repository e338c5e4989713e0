#include "algo/assembler/Cigar.h"

#include <algorithm>

void Cigar::append(uint32_t len, CigarOperator op) {
    if (len == 0) return;
    if (!elems_.empty() && getOp(elems_.back()) == op)
        elems_.back() += len << 4;
    else
        elems_.push_back(makeElement(len, op));
}

void Cigar::prepend(uint32_t len, CigarOperator op) {
    reverse();
    append(len, op);
    reverse();
}

void Cigar::reverse() { std::reverse(elems_.begin(), elems_.end()); }

int64_t Cigar::refLength() const {
    int64_t n = 0;
    for (uint32_t e : elems_) {
        switch (getOp(e)) {
        case CigarOperator::M: case CigarOperator::D: case CigarOperator::N:
        case CigarOperator::EQ: case CigarOperator::X: n += getLen(e); break;
        default: break;
        }
    }
    return n;
}

int64_t Cigar::readLength() const {
    int64_t n = 0;
    for (uint32_t e : elems_) {
        switch (getOp(e)) {
        case CigarOperator::M: case CigarOperator::I: case CigarOperator::S:
        case CigarOperator::EQ: case CigarOperator::X: n += getLen(e); break;
        default: break;
        }
    }
    return n;
}

std::string Cigar::toString() const {
    static const char letters[] = "MIDNSHP=XB";
    std::string s;
    for (uint32_t e : elems_) {
        s += std::to_string(getLen(e));
        uint32_t op = e & 0xf;
        s += op < 10 ? letters[op] : '?';
    }
    return s;
}
