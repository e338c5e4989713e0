// Score-file records of any shape loaded as far-mate records: a map or the
// corrupted-file error, never a crash, a hang or a huge allocation. Each input
// line is one record line; every parsed name is then looked up.
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "algo/dedup/MateInfoByVcf.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VcfLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::deque<std::vector<char>> lines;
    std::deque<VcfEvent> events;
    std::vector<const VCFCache::Event*> list;
    const char* p = (const char*)data;
    const char* end = p + size;
    while (p < end) {
        const char* nl = (const char*)std::memchr(p, '\n', (size_t)(end - p));
        const char* stop = nl ? nl : end;
        std::vector<char>& text = lines.emplace_back(p, stop);
        text.push_back(0);
        VcfEvent& ev = events.emplace_back();
        if (VcfLine::parse(ev, text.data()) == 0)
            list.push_back(&ev);
        p = nl ? nl + 1 : end;
    }
    MateInfoByVcf map;
    try {
        map.load(list, nullptr);
    } catch (const std::exception&) {
    }
    for (const VCFCache::Event* ev : list) {
        const char* info = ev->count >= 6 ? ev->column(5) : "";
        const char* name = std::strrchr(info, ';');
        Read r;
        r.qname = name ? name + 1 : info;
        r.pos = ev->pos;
        for (uint16_t flag : {0x41, 0x81}) {
            r.flag = flag;
            if (MateInfo* m = map.lookup(r))
                m->end = 1;
        }
    }
    return 0;
}
