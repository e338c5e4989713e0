// Primer trimming of whole templates (all records of one read name) with the
// mate fields repaired afterwards, for callers outside the read cache:
// create once, clone per thread, delete clones' handles before the main one
// (their counts then reach the main instance's report).
#pragma once

#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadFilter.h"

#include <memory>

class FAHandle;

struct TrimPrimerAndFixmateHandle {
    std::unique_ptr<RawReadFilter> trimmer;
};

// Makes the trimmer, named "TrimPrimerAndFixmate", from the primer-trimming
// option text and loads its table and reference bases. Throws RuntimeError
// "Failed to create TrimPrimerAndFixmate" for bad options and "Failed to
// initialize TrimPrimerAndFixmate" when loading fails (after their messages).
void createTrimPrimerAndFixmate(TrimPrimerAndFixmateHandle& handle, FAHandle* reference, const char* options);
// A copy for another thread; must not outlive handle.
std::unique_ptr<TrimPrimerAndFixmateHandle> cloneTrimPrimerAndFixmate(const TrimPrimerAndFixmateHandle& handle,
                                                                      FAHandle* reference);
// Trims the n records of one template in place; drop[i] becomes 1 for a
// record to drop, else 0. Then the primary first and second reads (the last
// of each) get each other's contig, position, unmapped and reverse bits,
// insert sizes and existing MC tags; an unmapped read moves to its mapped
// mate; secondary and supplementary records copy their read's mate fields.
// Dropped records take part in the repair. Returns the number kept (0 for
// n <= 0). Throws RuntimeError when memory runs out.
int trimPrimerAndFixmate(TrimPrimerAndFixmateHandle& handle, variant::bam1_t** records, int n, int* drop);
