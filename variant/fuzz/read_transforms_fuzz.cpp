// The read transforms on records whose aux area (and length, CIGAR, flag)
// come from the input, as the BAM reader would pass them on (aux area
// well-formed): flow-read preparation in both modes, the 3' clip, barcode
// correction in check mode and the read-name filter. Inconsistent tags may
// end a run with RuntimeError; nothing may crash.
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kFilters[] = {
    "UltimaReadFilter",
    "UltimaReadFilter,keep_oq=true,flat_base_qual=0",
    "UltimaReadFilter,use_oq=true",
    "Clip3EndSoftclipNearHomopolymerReadTransform,min_hp_len=4,debug=1",
    "CorrectBarcodeReadTransform,check_ed=1,uncorrected_barcode_tag=XR",
    "ReadNameFilter,read_name=r|s;exclude=true,mark_dup,read_name=r",
};

std::vector<std::unique_ptr<ReadFilter>>& filters()
{
    static std::vector<std::unique_ptr<ReadFilter>> all = [] {
        std::vector<std::unique_ptr<ReadFilter>> v;
        for (const char* text : kFilters)
            v.emplace_back(createReadFilter(text));
        return v;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const int32_t length = data[0] % 64;
    const uint16_t flag = (uint16_t)(data[1] & 0x10 ? 0x10 : 0) | (data[1] & 0x4 ? 0x4 : 0);
    const uint32_t clip = data[2] % 8 < (uint32_t)length ? data[2] % 8 : 0;
    std::vector<uint32_t> cigar;
    if (clip && !(flag & 0x10))
        cigar = {(uint32_t)(length - (int32_t)clip) << 4, clip << 4 | variant::BAM_CSOFT_CLIP};
    else if (clip)
        cigar = {clip << 4 | variant::BAM_CSOFT_CLIP, (uint32_t)(length - (int32_t)clip) << 4};
    else if (length)
        cigar = {(uint32_t)length << 4};
    std::string bases;
    for (int32_t i = 0; i < length; ++i)
        bases += "AAAACCGT"[(data[3] + i * (data[4] | 1)) % 8];
    const uint8_t* aux = data + 5;
    const size_t auxLength = size - 5;
    if (!variant::bam_aux_valid(aux, auxLength))
        return 0;
    variant::bam1_t* b = variant::bam1_init();
    uint32_t end = 100 + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
    if (variant::bam1_build(b, data[3] & 1 ? "r" : "s", 1, flag, 0, 100, end, 60, (uint16_t)cigar.size(),
                            cigar.data(), -1, -1, 0, length, bases.data(), nullptr, (int32_t)auxLength, aux) != 0) {
        variant::bam1_destroy(b);
        return 0;
    }
    for (auto& f : filters()) {
        if (!f)
            continue;
        std::unique_ptr<Read> read(new BAMRead(b, nullptr, data[4] % 2 ? 0 : 256));
        try {
            Read* out = f->apply(read.get());
            if (out && out != read.get())
                read.reset(out);
            if (out) {
                (void)read->getBases();
                variant::bam1_t copy{};
                // What a transform leaves must still be well-formed.
                if (read->toBam(&copy) && !variant::bam_aux_valid(variant::bam1_aux(&copy), (size_t)copy.aux_len))
                    abort();
                std::free(copy.data);
            }
        } catch (const RuntimeError&) {
        }
    }
    variant::bam1_destroy(b);
    return 0;
}
