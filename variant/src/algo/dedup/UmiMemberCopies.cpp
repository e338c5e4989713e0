/*
 * Merges finished records with member copies that are held as a core, a name and a pointer, so the
 * sort moves small entries instead of whole records. makeMemberCopy builds each copy twice in the
 * one scratch record: first to learn its core, then again when its turn to be emitted comes.
 * PendingLess orders by core and name and builds whole records just for ties.
 */
#include "algo/dedup/UmiMemberCopies.h"

#include "algo/dedup/ParallelSort.h"
#include "algo/dedup/UmiConsensus_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <memory>
#include <vector>

using variant::bam1_t;

namespace {

// An output record to be: a made record, or a member copy known by its core
// fields and name until it is made.
struct Pending {
    // Null marks a member copy that still has to be made; otherwise member is null.
    const bam1_t* record;
    const DeferredMember* member;
    variant::bam1_core_t core;
    const char* name;
};

struct ScratchRecord {
    bam1_t* b = variant::bam1_init();
    ~ScratchRecord() { variant::bam1_destroy(b); }
};

class PendingLess {
public:
    explicit PendingLess(const std::string& umiTag) : umiTag_(umiTag) {}

    bool operator()(const Pending& x, const Pending& y) const
    {
        // These views have a core and a name but no CIGAR, bases or tags behind data.
        bam1_t vx{}, vy{};
        vx.core = x.core;
        vx.data = (uint8_t*)x.name;
        vy.core = y.core;
        vy.data = (uint8_t*)y.name;
        if (int r = variant::bam1_core_compare(&vx, &vy, false))
            return r < 0;
        // Equal cores are rare (a read met twice): the whole records decide.
        thread_local ScratchRecord a, b;
        // Each thread needs two scratch records, because both sides may be copies and must exist
        // at once.
        return variant::bam1_compare(whole(x, a.b), whole(y, b.b), 2, false) < 0;
    }

private:
    const bam1_t* whole(const Pending& p, bam1_t* scratch) const
    {
        if (p.record)
            return p.record;
        if (!scratch)
            throw RuntimeError("UMI consensus: out of memory ordering records\n");
        makeMemberCopy(*p.member, umiTag_, scratch);
        return scratch;
    }

    // Held by reference, so the string must outlive the sort.
    const std::string& umiTag_;
};

}  // namespace

void makeMemberCopy(const DeferredMember& member, const std::string& umiTag, bam1_t* out)
{
    if (!member.read->toBam(out))
        throw RuntimeError(formatError("UMI consensus: out of memory copying read %s\n", member.read->qname));
    out->core.flag |= 0x400;
    umi_consensus::setTextTag(out, "MI", member.tags->id.c_str());
    if (!member.tags->umi.empty())
        umi_consensus::setTextTag(out, umiTag, member.tags->umi.c_str());
}

void emitInCoordinateOrder(thread_coop* pool, const std::deque<bam1_t*>& records, const DeferredMembers& members,
                           const std::string& umiTag, bam1_t* scratch,
                           const std::function<void(bam1_t*)>& emit)
{
    std::vector<Pending> pending;
    pending.reserve(records.size() + members.members.size());
    for (const bam1_t* b : records)
        pending.push_back({b, nullptr, b->core, variant::bam1_qname(b)});
    for (const DeferredMember& m : members.members) {
        makeMemberCopy(m, umiTag, scratch);
        // The name comes from the read, because scratch is overwritten by the next copy.
        pending.push_back({nullptr, &m, scratch->core, m.read->qname});
    }
    parallelSort(pool, pending.begin(), pending.end(), PendingLess(umiTag));
    for (const Pending& p : pending) {
        if (p.record) {
            emit(const_cast<bam1_t*>(p.record));
            continue;
        }
        makeMemberCopy(*p.member, umiTag, scratch);
        emit(scratch);
    }
}
