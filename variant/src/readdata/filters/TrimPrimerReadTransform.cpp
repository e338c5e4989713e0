#include "readdata/filters/TrimPrimerReadTransform.h"

#include "readdata/filters/BamTrim.h"
#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/reads/Read.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using variant::bam1_t;

namespace {

struct Extent {
    uint32_t b = 0, e = 0;
};

// Unpaired: the alignment; paired: from the forward read's start over the
// insert size, or from the mate's start to a reverse read's end.
Extent fragmentExtent(const Read& r)
{
    if (!(r.flag & 0x1))
        return {r.pos, r.end};
    if (r.flag & 0x10)
        return {(uint32_t)r.mpos, r.end};
    return {r.pos, (uint32_t)((int64_t)r.pos + r.isize)};
}

bool pairCandidate(Read& r)
{
    if (!(r.flag & 0x1) || (r.flag & 0x8) || ((r.flag & 0x10) != 0) == ((r.flag & 0x20) != 0))
        return false;
    const char* mate = r.mateContigName();
    const char* own = r.contigName();
    return mate && own && strcmp(mate, own) == 0;
}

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

Read* TrimPrimerReadTransform::unmatched(Read* read) const { return trim_->discard_unmatched == 0 ? read : nullptr; }

Read* TrimPrimerReadTransform::apply(Read* read)
{
    TrimPrimer& t = *trim_;
    if ((read->flag & (0x4 | 0x100 | 0x800)) || read->len <= 0) {
        if (t.calc_stat) {
            ++t.stats.skipped;
            ++t.stats.unmatched;
        }
        return unmatched(read);
    }
    t.currentContig = read->contigName();
    const bool paired = read->flag & 0x1;
    const bool candidate = pairCandidate(*read);
    const Extent x = fragmentExtent(*read);
    int pair = 0;
    const Amplicon* amp = nullptr;
    if (candidate && x.e > x.b) {
        pair = 1;
        amp = t.findAmplicon(x.b, x.e, 3);
    } else if (!candidate && !paired) {
        amp = t.findAmplicon(read->pos, read->end, 3);
    }
    if (amp) {
        if (t.calc_stat)
            t.countMatch(amp, amp, pair, 3);
        return trimRead(read, amp, 3);
    }
    if (t.match_mode == 1 && !t.calc_stat)
        return unmatched(read);
    const Amplicon* a = nullptr;
    const Amplicon* z = nullptr;
    int mask;
    if (!paired) {
        a = t.findAmplicon(read->pos, read->pos, 1);
        z = t.findAmplicon(read->end, read->end, 2);
        mask = (a ? 1 : 0) + (z && (!a || a == z) ? 2 : 0);
    } else {
        const bool reverse = read->flag & 0x10;
        a = reverse ? t.findAmplicon(x.e, x.e, 2) : t.findAmplicon(x.b, x.b, 1);
        if (pair)
            z = reverse ? t.findAmplicon(x.b, x.b, 1) : t.findAmplicon(x.e, x.e, 2);
        mask = reverse ? 2 : 1;
    }
    if (t.calc_stat)
        t.countMatch(a, z, pair, mask);
    if (t.match_mode == 0) {
        amp = a ? a : z;
        if (t.trim_mode == 1)
            mask = 3;
        if (amp)
            return trimRead(read, amp, mask);
    }
    if (t.calc_stat)
        ++t.stats.unmatched;
    return unmatched(read);
}

Read* TrimPrimerReadTransform::trimRead(Read* read, const Amplicon* amplicon, int mask)
{
    TrimPrimer& t = *trim_;
    readfilter::ScratchRecord record;
    readfilter::readToRecord(*read, record);
    bam1_t* b = &record.b;
    const int32_t spare = spareRoom(*read);
    int32_t front = 0, back = 0;
    read->clipLengths(front, back);
    const std::string id = std::to_string(amplicon->id);
    if (!variant::bam1_aux_add(b, t.amplicon_tag.c_str(), 'Z', (int32_t)id.size() + 1, id.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", read->qname));
    const int64_t d = amplicon->insert_start, f = amplicon->insert_end;
    int64_t c = (int64_t)read->pos - front;
    int64_t qs = 0, tail = 0;
    for (uint32_t i = 0; i < read->n_cigar_op; ++i) {
        const uint32_t word = read->cigarWord(i);
        const uint32_t op = word & 0xf;
        const int64_t length = word >> 4;
        if (op == variant::BAM_CDEL || op == variant::BAM_CREF_SKIP) {
            c += length;
        } else if (op == variant::BAM_CINS) {
            if ((mask & 1) && c < d)
                qs += length;
            else if ((mask & 2) && c >= f)
                tail += length;
        } else if (variant::cigarConsumesQuery(op)) {
            const int64_t n = c + length;
            if (mask & 1)
                qs += std::max<int64_t>(0, std::min(d, n) - c);
            if (mask & 2)
                tail += std::max<int64_t>(0, n - std::max(f, c));
            c = n;
        }
    }
    qs = std::min<int64_t>(qs, read->len);
    tail = std::min<int64_t>(tail, read->len - qs);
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

static TemplateReadFilterBuilder<TrimPrimerReadTransform> trimPrimerBuilder("TrimPrimerReadTransform",
                                                                            "__INTERNAL__");
