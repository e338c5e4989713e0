// Intron lists: the reference intervals skipped by the N operations of a
// read's (or a template's) CIGAR, which RNA duplicate keys include.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class Read;

// (start, end) per N operation, in reference order.
typedef std::vector<std::pair<uint32_t, uint32_t>> IntronList;

// Whether the read's CIGAR holds an N operation. read must not be null.
bool has_Nsection(const Read* read);
// Replaces out by the read's N intervals [start, start + length), walking
// the CIGAR from the read's start over M, D, N, = and X.
void read_Nsections(const Read* read, IntronList& out);
// Appends the read's N intervals not yet in list and sorts it by (start,
// end); an empty list becomes read_Nsections.
void add_read_Nsections(const Read* read, IntronList& list);
// read_Nsections of a, then add_read_Nsections of b.
void pair_Nsections(const Read* a, const Read* b, IntronList& out);
// read_Nsections of count raw operation words placed at start.
void cigar_Nsections(const uint32_t* ops, uint32_t count, uint32_t start, IntronList& out);

// Same length and equal pairs.
bool intronsEqual(const IntronList& a, const IntronList& b);
// By the first differing pair (start, then end); a list that is a prefix of
// the other is less.
bool intronsLess(const IntronList& a, const IntronList& b);
