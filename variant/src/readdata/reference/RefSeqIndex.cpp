/*
 * Turns a refGene table into an index by contig and answers which transcripts or genes have an
 * exon in a region. load passes each data line to addLine, which puts a qualifying transcript into
 * owned_ and links it to its gene and contig by plain pointers. These stay valid because list and
 * map nodes do not move when others are added. The gene table by index and the totals are built
 * after the last line, so they are current only once load has returned true. The queries scan the
 * contig's list in file order and change nothing in the index.
 */
#include "readdata/reference/RefSeqIndex.h"

#include "base/Redact.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "readdata/io/IOHandle.h"
#include "readdata/io/LineBuffer.h"

namespace {

// addLine reads fields 0 to 15 by position, so this is the least it can index; further columns are
// ignored.
constexpr size_t kColumns = 16;

// Base 10 after optional white space and sign, up to the first other
// character; 0 without digits; kept to 32 bits.
int32_t readInt(const std::string& text)
{
    return (int32_t)std::strtol(text.c_str(), nullptr, 10);
}

// Every piece between commas read as an integer, so "" gives one 0 and a
// trailing comma a last 0; pieces beyond keep are dropped.
std::vector<int32_t> readList(const std::string& text, int32_t keep)
{
    std::vector<int32_t> out;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        out.push_back(readInt(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    // A list that ends in a comma, such as "100,200,", is read as 100, 200, 0, and keep 2 drops
    // the last 0. A negative keep cuts nothing; addLine then rejects the line by its exonCount
    // test.
    if (keep >= 0 && out.size() > (size_t)keep)
        out.resize((size_t)keep);
    return out;
}

bool readCdsStat(const std::string& text, cdsStatCode& code)
{
    // The order must match cdsStatCode, because the position found is cast to the code: "incmpl"
    // is at 2, kCdsIncmpl. The match is exact, and code is left alone when nothing matches.
    static const char* const names[] = {"none", "unk", "incmpl", "cmpl"};
    for (int32_t i = 0; i < 4; ++i)
        if (text == names[i]) {
            code = (cdsStatCode)i;
            return true;
        }
    return false;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        // Empty fields are kept, so a blank column does not shift those after it. An empty line
        // still gives one field.
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return fields;
        at = tab + 1;
    }
}

bool qualifies(cdsStatCode code) { return code == kCdsIncmpl || code == kCdsCmpl; }

} // namespace

bool RefSeqTranscript::overlaps(int32_t start, int32_t end) const
{
    // Ends are exclusive, so a region starting at txEnd is outside. Passing this test is not
    // enough: with exons [100, 200) and [300, 400), the region [200, 300) lies in the intron and
    // the loop finds nothing.
    if (start >= txEnd || end <= txStart)
        return false;
    for (int32_t i = 0; i < exonCount; ++i)
        if (start < exonEnds[(size_t)i] && end > exonStarts[(size_t)i])
            return true;
    return false;
}

bool RefSeqIndex::addLine(const std::string& text, const std::string& path)
{
    std::vector<std::string> f = splitTabs(text);
    if (f.size() < kColumns) {
        fprintf(stderr, "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n",
                redactSecrets(path).c_str());
        return false;
    }
    RefSeqTranscript t;
    t.bin = readInt(f[0]);
    t.name = f[1];
    t.strand = f[3] == "+" ? -1 : 1;
    t.txStart = readInt(f[4]);
    t.txEnd = readInt(f[5]);
    t.cdsStart = readInt(f[6]);
    t.cdsEnd = readInt(f[7]);
    t.exonCount = readInt(f[8]);
    t.exonStarts = readList(f[9], t.exonCount);
    t.exonEnds = readList(f[10], t.exonCount);
    t.score = readInt(f[11]);
    if (!readCdsStat(f[13], t.cdsStartStat) || !readCdsStat(f[14], t.cdsEndStat)) {
        fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n", text.c_str(),
                redactSecrets(path).c_str());
        return false;
    }
    t.exonFrames = readList(f[15], t.exonCount);
    // A negative exonCount becomes a huge size here, which is why the sign is tested on the
    // original value.
    size_t count = (size_t)t.exonCount;
    if (t.exonCount < 0 || t.exonStarts.size() != count || t.exonEnds.size() != count ||
        t.exonFrames.size() != count) {
        fprintf(stderr,
                "Exon starts or ends or frames count does not match exonCount at line \"%s\" in RefSeq file %s\n",
                text.c_str(), redactSecrets(path).c_str());
        return false;
    }
    // Such a line is left out without failing the load. The test comes after the format checks, so
    // a malformed line stops the load even if it would not have been kept.
    if (!qualifies(t.cdsStartStat) || !qualifies(t.cdsEndStat) || t.cdsStart == t.cdsEnd)
        return true;

    // Nothing is stored before this point, so a rejected line leaves the index unchanged. The
    // pointers below must refer to kept, the element in the list, and not to the moved-from t.
    RefSeqTranscript& kept = owned_.emplace_back(std::move(t));
    // Genes are keyed by name alone, so transcripts with the same gene name on different contigs
    // share one gene.
    auto [gene, created] = genes_.try_emplace(f[12]);
    if (created) {
        // The new gene is already counted in size(), so the first gets 0 and the numbers run
        // without gaps in file order, while the map itself is ordered by name.
        gene->second.index = (int32_t)genes_.size() - 1;
        gene->second.name = f[12];
    }
    gene->second.transcripts.push_back(&kept);
    kept.gene = &gene->second;
    auto contig = byContig_.try_emplace(f[2]).first;
    contig->second.push_back(&kept);
    kept.contig = &contig->first;
    return true;
}

bool RefSeqIndex::load(const std::string& path)
{
    std::unique_ptr<IOHandle> in(IOHandle::create(path.c_str(), "r"));
    if (!in) {
        fprintf(stderr, "Failed to open RefSeq file %s, %s\n", redactSecrets(path).c_str(), strerror(errno));
        return false;
    }
    LineBuffer buffer;
    ssize_t n;
    bool ok = true;
    while (ok && (n = buffer.read(*in)) > 0) {
        if (buffer.line[0] == '#')
            continue;
        std::string text(buffer.line, (size_t)n);
        // The last line of a file may lack its newline, hence the loop and not a fixed cut. A
        // blank line ends up empty, has one column and fails in addLine.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        ok = addLine(text, path);
    }
    // ok is tested first so that a line already reported by addLine does not get a second message.
    if (ok && (n < 0 || in->error())) {
        // A read that fails midway would otherwise pass for the end of the file.
        fprintf(stderr, "Failed to read RefSeq file %s, %s\n", redactSecrets(path).c_str(),
                n < 0 ? strerror(ENOMEM) : in->strerror());
        ok = false;
    }
    if (!ok)
        return false;
    // Every slot gets filled, since the gene indexes are exactly 0 to size - 1.
    genesByIndex_.assign(genes_.size(), nullptr);
    for (auto& [name, gene] : genes_)
        genesByIndex_[(size_t)gene.index] = &gene;
    // Recounted from zero over all kept transcripts, so loading a further file does not count the
    // earlier ones twice.
    transcriptCount_ = 0;
    exonTotal_ = 0;
    for (const auto& [name, list] : byContig_) {
        transcriptCount_ += (int32_t)list.size();
        for (const RefSeqTranscript* t : list)
            exonTotal_ += t->exonCount;
    }
    return true;
}

bool RefSeqIndex::findTranscripts(const std::string& contig, int32_t start, int32_t end,
                                  std::vector<RefSeqTranscript*>& out) const
{
    out.clear();
    auto it = byContig_.find(contig);
    if (it == byContig_.end())
        return false;
    // Each transcript is tested because the list is in file order, which need not be sorted by
    // position, so the scan cannot stop early.
    for (RefSeqTranscript* t : it->second)
        if (t->overlaps(start, end))
            out.push_back(t);
    return !out.empty();
}

bool RefSeqIndex::findOverlapping(const std::string& contig, int32_t start, int32_t end,
                                  std::vector<RefSeqGene*>& out, bool allowDuplicates) const
{
    out.clear();
    std::vector<RefSeqTranscript*> found;
    if (!findTranscripts(contig, start, end, found))
        return false;
    std::set<const RefSeqGene*> seen;
    // The insert comes first in the condition so that it runs for each transcript. For transcripts
    // of genes A, B, A the result is A, B, or A, B, A with allowDuplicates. The set is ordered by
    // address and serves only as a filter; the order of out comes from found.
    for (RefSeqTranscript* t : found)
        if (seen.insert(t->gene).second || allowDuplicates)
            out.push_back(t->gene);
    return !out.empty();
}
