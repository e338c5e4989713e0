// The part of a read's reference window that belongs to its sequenced
// fragment, shared by the annotators and the callers.
#pragma once

#include <cstdint>

class Read;

// Narrows [begin, end) to the read's alignment and, for a properly oriented
// pair with both reads mapped and a template length t other than 0 and at
// most the limit (maxFragment itself; 100 when it is 0; no limit when it is
// negative), to the fragment: a reverse read loses the bases before its
// mate's start, a forward read those from its start + |t| on. Never widens
// the window; the result may be empty (begin >= end).
void clipReadToFragment(const Read& read, uint32_t& begin, uint32_t& end, int maxFragment);
