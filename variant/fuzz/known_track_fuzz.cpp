// A file named as a known-variants track of the variant evaluation
// (--known): probed as text, its header's contigs checked against the
// reference, then read window by window through the variant cache as a
// comparison track of that name is. The input is the VCF; its ".idx" index
// is made here from the lines that parse as records, in file order.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLine.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

FAHandle& reference()
{
    static FAHandle* ref = [] {
        std::string fasta = ">chr1\n", fai;
        for (int i = 0; i < 2000 / 50; ++i)
            fasta += std::string(50, "ACGT"[i % 4]) + "\n";
        fasta += ">chr2\n" + std::string(50, 'T') + "\n";
        fai = "chr1\t2000\t6\t50\t51\nchr2\t50\t2052\t50\t51\n";
        fuzzFile("ref.fa.fai", fai);
        return new FAHandle(fuzzFile("ref.fa", fasta).c_str());
    }();
    return *ref;
}

// The index a writer of the file would have saved; records out of order or
// of a contig seen before are left out of it.
void writeIndex(const std::string& path, std::string_view text)
{
    LinearIndex index(GenomeIndex::Param{"vcf", false, false, false});
    std::set<std::string> seen;
    std::unique_ptr<GenomeIndex::ContigIndex> cur;
    auto finish = [&] {
        if (cur && cur->recordCount > 0) {
            cur->done();
            index.addContigIndex(cur.release());
        }
        cur.reset();
    };
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string line(text.substr(at, next - at));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        VcfEvent ev;
        if (!line.empty() && line[0] != '#' && VcfLine::parse(ev, line.data()) == 0 && ev.end >= ev.pos) {
            std::string contig = ev.text;
            if (!cur || cur->name != contig) {
                finish();
                if (seen.insert(contig).second) {
                    cur.reset(index.newContigIndex(contig.c_str()));
                    cur->setOffset((int64_t)at);
                }
            }
            if (cur && ev.pos >= cur->pos)
                cur->add(ev.pos, ev.end, (int64_t)next);
        }
        at = next;
    }
    finish();
    (void)index.save(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text = inputText(data, size);
    const std::string path = fuzzFile("known.vcf", text);
    GenomeIndex::removeIndexFiles(path.c_str());
    try {
        {
            const TextFileReader probe("VariantEvaluator", path);
        }
        writeIndex(path, text);
        if (!checkVcfContigs(&reference(), path.c_str(), false))
            return 0;
        VCFCache cache(path, GenomeIndex::Param{});
        for (const char* contig : {"chr1", "chr2", "chrUn"}) {
            cache.seekContig(contig);
            for (Locus start = 0; start < 2100; start += 300) {
                cache.setWindow(start, start + 300);
                std::vector<const VCFCache::Event*> events;
                cache.getEvents(start, start + 300, events);
                for (const VCFCache::Event* ev : events)
                    if (ev->end <= start || ev->pos >= start + 300)
                        abort();
                cache.compact(start);
            }
        }
    } catch (const Exception&) {
    }
    return 0;
}
