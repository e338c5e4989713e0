/*
 * Trims the records of one template, then rewrites mate fields from the result. The order matters:
 * trimming can unmap a read, so mates are compared once the whole group has been through the
 * trimmer. The last primary first read and last primary second read are repaired against each
 * other, and secondary and supplementary records then copy from the primary of their own side. The
 * handle holds the configured trimmer, which must be created before trimming or cloning.
 */
#include "readdata/filters/TrimPrimerAndFixmate.h"

#include "readdata/filters/TrimPrimerRawReadTransform.h"
#include "readdata/reads/Read.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <cstring>
#include <string>

using variant::bam1_t;

namespace {

// kNotPrimary joins the secondary bit 0x100 and the supplementary bit 0x800, so an & test catches
// either.
constexpr uint16_t kPaired = 0x1, kUnmapped = 0x4, kFirst = 0x40, kSecond = 0x80, kNotPrimary = 0x900;

void moveTo(bam1_t* r, const bam1_t* mate)
{
    r->core.tid = mate->core.tid;
    r->core.pos = mate->core.pos;
    // This is the smallest BAM index bin, 16384 bases wide, for a one-base span: position 100000
    // gives 4681 + 6 = 4687. The cached end below uses the same one-base span.
    r->core.bin = (uint16_t)(4681 + ((uint32_t)mate->core.pos >> 14));
    r->cached_end = (uint32_t)mate->core.pos + 1;
}

// An unmapped read sits at its mapped mate's place, as SAM asks.
void placeUnmapped(bam1_t* r1, bam1_t* r2)
{
    const bool u1 = r1->core.flag & kUnmapped, u2 = r2->core.flag & kUnmapped;
    const bool differ = r1->core.tid != r2->core.tid || r1->core.pos != r2->core.pos;
    if (u1 && !u2 && differ)
        moveTo(r1, r2);
    else if (!u1 && u2 && differ)
        moveTo(r2, r1);
}

// Refreshes an MC tag that is already there and never adds one. An unmapped mate has no alignment
// to describe, so the tag goes.
void syncMateCigar(bam1_t* r, const bam1_t* mate)
{
    uint8_t* tag = variant::bam1_aux_find(r, "MC");
    if (!tag)
        return;
    if (mate->core.flag & kUnmapped) {
        variant::bam1_aux_remove(r, tag);
        return;
    }
    const std::string cigar = cigarToString(variant::bam1_cigar(mate), mate->core.n_cigar_op);
    const char* old = variant::bam1_aux_to_string(tag);
    if (old && cigar == old)
        return;
    // The length counts the closing zero byte, so 50M is stored with length 4.
    if (!variant::bam1_aux_set(r, "MC", 'Z', (int32_t)cigar.size() + 1, cigar.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(r)));
}

void repairMates(bam1_t* r1, bam1_t* r2)
{
    // Placement comes first because the mate positions copied below must be the final ones.
    placeUnmapped(r1, r2);
    r2->core.mtid = r1->core.tid;
    r1->core.mtid = r2->core.tid;
    r2->core.mpos = r1->core.pos;
    r1->core.mpos = r2->core.pos;
    // Record flags are 16 bits wide while the call takes 32-bit pointers, hence the copies out and
    // back.
    uint32_t f1 = r1->core.flag, f2 = r2->core.flag;
    variant::bam_fix_mate_flags(&f1, &f2);
    r1->core.flag = (uint16_t)f1;
    r2->core.flag = (uint16_t)f2;
    r1->core.isize = variant::bam1_calc_isize(r1, r2);
    r2->core.isize = -r1->core.isize;
    syncMateCigar(r1, r2);
    syncMateCigar(r2, r1);
}

// The source is the primary of the same read, not its mate, so its mate fields fit unchanged.
void copyMateFields(bam1_t* to, const bam1_t* from)
{
    to->core.mtid = from->core.mtid;
    to->core.mpos = from->core.mpos;
    to->core.isize = from->core.isize;
}

}  // namespace

void createTrimPrimerAndFixmate(TrimPrimerAndFixmateHandle& handle, FAHandle* reference, const char* options)
{
    auto trimmer = std::make_unique<TrimPrimerRawReadTransform>("TrimPrimerAndFixmate");
    if (!trimmer->setOptions(options))
        throw RuntimeError(formatError("Failed to create TrimPrimerAndFixmate\n"));
    if (!trimmer->init(reference))
        throw RuntimeError(formatError("Failed to initialize TrimPrimerAndFixmate\n"));
    // Assigned last, so a throw above leaves the handle as it was.
    handle.trimmer = std::move(trimmer);
}

std::unique_ptr<TrimPrimerAndFixmateHandle> cloneTrimPrimerAndFixmate(const TrimPrimerAndFixmateHandle& handle,
                                                                      FAHandle*)
{
    auto copy = std::make_unique<TrimPrimerAndFixmateHandle>();
    copy->trimmer.reset(handle.trimmer->clone());
    return copy;
}

int trimPrimerAndFixmate(TrimPrimerAndFixmateHandle& handle, bam1_t** records, int n, int* drop)
{
    if (n <= 0)
        return 0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // Null from the trimmer means drop; the record itself stays readable for the repair below.
        drop[i] = handle.trimmer->apply(records[i], 0) ? 0 : 1;
        kept += 1 - drop[i];
    }
    if (n < 2)
        return kept;
    bam1_t* r1 = nullptr;
    bam1_t* r2 = nullptr;
    for (int i = 0; i < n; ++i) {
        const uint16_t flag = records[i]->core.flag;
        if (flag & kNotPrimary)
            continue;
        if (flag & kFirst)
            r1 = records[i];
        else if (flag & kSecond)
            r2 = records[i];
    }
    // Without both primaries there is nothing to pair, and mate fields keep their incoming values.
    if (!r1 || !r2)
        return kept;
    repairMates(r1, r2);
    for (int i = 0; i < n; ++i) {
        const uint16_t flag = records[i]->core.flag;
        if (!(flag & kNotPrimary))
            continue;
        if (flag & kFirst)
            copyMateFields(records[i], r1);
        else if (flag & kSecond)
            copyMateFields(records[i], r2);
    }
    return kept;
}
