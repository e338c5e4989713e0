// Writing a UMI window: the records the block consensus made and the member
// copies it deferred, merged in coordinate order.
#pragma once

#include "algo/umi/UmiContext.h"

#include <deque>
#include <functional>
#include <string>

namespace variant {
struct bam1_t;
}

// A deferred member's copy into out: its read flagged 0x400, with the
// family's "MI" tag and, when the family has one, umiTag. Throws RuntimeError
// when the record cannot be made.
void makeMemberCopy(const DeferredMember& member, const std::string& umiTag, variant::bam1_t* out);

// Hands every record of records and every copy of members to emit in the
// order of bam1_coord_less, as if the copies had been made at once and sorted
// with the records. A copy is made into scratch just before it is emitted
// (scratch is reused), so the members cost no record of their own.
void emitInCoordinateOrder(thread_coop* pool, const std::deque<variant::bam1_t*>& records,
                           const DeferredMembers& members, const std::string& umiTag, variant::bam1_t* scratch,
                           const std::function<void(variant::bam1_t*)>& emit);
