/*
 * Finds the amplicon of a loaded read and returns a new read with the primer bases masked or
 * clipped and an amplicon tag added. The work happens on a scratch record built from the read,
 * while the primer window is computed from the read itself. Reads without a match are returned as
 * they are or dropped. A static builder registers the filter and sets the shared debug level at
 * the same time.
 */
#include "readdata/filters/TrimPrimerReadTransform.h"

#include "readdata/filters/BamTrim.h"
#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/filters/ReadLite.h"
#include "readdata/reads/Read.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using variant::bam1_t;

namespace {

// Free bytes in the read's buffer after its data and a further len bytes, never below 0: capacity
// 500, data 380 and len 100 give 20. Reads that are not BAMRead give 0.
int32_t spareRoom(Read& r)
{
    auto* b = dynamic_cast<BAMRead*>(&r);
    return b ? std::max<int32_t>(b->bam.m_data - b->bam.data_len - std::max(b->len, 0), 0) : 0;
}

}  // namespace

TrimPrimerReadTransform::TrimPrimerReadTransform(std::string name)
    : ReadFilter(name), trim_(std::make_unique<TrimPrimer>(name))
{
}

bool TrimPrimerReadTransform::setOptions(const char* options) { return trim_->setOptions(options); }

bool TrimPrimerReadTransform::init(const ReadFileHeader*, FAHandle* reference, thread_coop*)
{
    return trim_->init(reference);
}

ReadFilter* TrimPrimerReadTransform::clone(FAHandle* reference)
{
    return new TrimPrimerReadTransform(name_, trim_->clone(reference));
}

void TrimPrimerReadTransform::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n", name);
    fprintf(stderr, "\n");
}

// Here an unset value of -1 drops the read; keeping it takes an explicit 0.
Read* TrimPrimerReadTransform::unmatched(Read* read) const { return trim_->discard_unmatched == 0 ? read : nullptr; }

Read* TrimPrimerReadTransform::apply(Read* read)
{
    ReadLiteOnRead view(*read);
    int mask = 0;
    const Amplicon* amplicon = trim_->matchRead(view, mask);
    return amplicon ? trimRead(read, amplicon, mask) : unmatched(read);
}

Read* TrimPrimerReadTransform::trimRead(Read* read, const Amplicon* amplicon, int mask)
{
    TrimPrimer& t = *trim_;
    readfilter::ScratchRecord record;
    readfilter::readToRecord(*read, record);
    bam1_t* b = &record.b;
    // Measured on the incoming read and handed to the rebuilt one, so the room reserved for later
    // growth is not lost.
    const int32_t spare = spareRoom(*read);
    int32_t front = 0, back = 0;
    softClipLengths(read->cigar, read->n_cigar_op, front, back);
    const std::string id = std::to_string(amplicon->id);
    if (!variant::bam1_aux_add(b, t.amplicon_tag.c_str(), 'Z', (int32_t)id.size() + 1, id.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", read->qname));
    int32_t qs = 0, tail = 0;
    t.primerWindow(read->cigar, read->n_cigar_op, read->pos, front, read->len, *amplicon, mask, qs, tail);
    // An unset clip (-1) masks qualities here, unlike the raw-record transform, which soft-clips.
    // Masking keeps the bases and cigar and overwrites qs qualities at the front and tail at the
    // back.
    if (t.clip > 0) {
        if (b->core.n_cigar_op > 0)
            bam1_trim(b, (int)qs, (int)(read->len - tail), t.clip);
    } else {
        uint8_t* quals = variant::bam1_qual(b);
        std::fill(quals, quals + qs, (uint8_t)t.trim_base_qual);
        std::fill(quals + read->len - tail, quals + read->len, (uint8_t)t.trim_base_qual);
    }
    return new BAMRead(b, read->readGroup, spare);
}

namespace {

// Read once, as the builder registers, so reads never consult the environment.
struct TrimPrimerBuilder : TemplateReadFilterBuilder<TrimPrimerReadTransform> {
    TrimPrimerBuilder() : TemplateReadFilterBuilder("TrimPrimerReadTransform", "__INTERNAL__")
    {
        const char* text = getenv("dbg_amplicon_sw");
        // An unset variable, or text that does not start with a number, gives 0.
        TrimPrimer::debugRescue = text ? (int)strtol(text, nullptr, 10) : 0;
    }
} trimPrimerBuilder;

}  // namespace
