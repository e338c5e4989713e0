// CIGAR of an alignment as packed 32-bit elements (length << 4 | operation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class CigarOperator : uint32_t { M = 0, I = 1, D = 2, N = 3, S = 4, H = 5, P = 6, EQ = 7, X = 8, B = 9 };

class Cigar {
public:
    /// Packs one element.
    static uint32_t makeElement(uint32_t len, CigarOperator op) { return len << 4 | static_cast<uint32_t>(op); }
    /// Operation of an element.
    static CigarOperator getOp(uint32_t element) { return static_cast<CigarOperator>(element & 0xf); }
    /// Length of an element.
    static uint32_t getLen(uint32_t element) { return element >> 4; }

    size_t size() const { return elems_.size(); }
    bool empty() const { return elems_.empty(); }
    uint32_t operator[](size_t i) const { return elems_[i]; }
    uint32_t front() const { return elems_.front(); }
    uint32_t back() const { return elems_.back(); }
    std::vector<uint32_t>::const_iterator begin() const { return elems_.begin(); }
    std::vector<uint32_t>::const_iterator end() const { return elems_.end(); }

    /// Appends len bases of op, adding them to the last element when it has the
    /// same operation. A zero length adds nothing.
    void append(uint32_t len, CigarOperator op);
    /// Puts len bases of op in front, joined to the first element the same way.
    void prepend(uint32_t len, CigarOperator op);
    /// Reverses the element order in place.
    void reverse();
    /// Removes the last element; the CIGAR must not be empty.
    void popBack() { elems_.pop_back(); }
    void clear() { elems_.clear(); }

    /// Sum of the M, D, N, = and X lengths.
    int64_t refLength() const;
    /// Sum of the M, I, S, = and X lengths.
    int64_t readLength() const;
    /// Each element's decimal length followed by its letter from "MIDNSHP=XB".
    std::string toString() const;

    bool operator==(const Cigar& o) const { return elems_ == o.elems_; }

private:
    std::vector<uint32_t> elems_;
};
