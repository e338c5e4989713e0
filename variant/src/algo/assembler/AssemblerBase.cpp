// The assembly input of a region, anchor stripping, the reference-path check
// and the graph debug dumps.
#include "algo/assembler/AssemblerBase.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/Haplotype.h"
#include "base/Assert.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

Logger& hcAssemblerLogger() {
    // Built on first use, so static initialisers elsewhere can call this whatever order they run
    // in.
    static Logger logger("HCAssembler");
    return logger;
}

namespace {

// Made before main, as the other static loggers are.
[[maybe_unused]] const Logger& kLoggerAtStartUp = hcAssemblerLogger();

const char* const kRefName = "ref";
const char* const kGivenName = "activeAllele";
constexpr int32_t kGivenCount = 1000;

int32_t paddedLength(const ReadClip& clip) {
    int32_t b, e;
    clip.paddedRange(b, e);
    // An empty or inverted range gives 0, which callers take as nothing to add.
    return e > b ? e - b : 0;
}

// Offsets of the aligned part inside a clip's reference span [sloc, eloc):
// what lies outside it was soft-clipped.
int32_t headClip(const ReadClip& c) { return c.alignStart > c.refStart ? int32_t(c.alignStart - c.refStart) : 0; }
// With refEnd 150 and alignEnd 145 this is 5. Comparing first keeps a negative difference from
// being returned as a length.
int32_t tailClip(const ReadClip& c) { return c.refEnd > c.alignEnd ? int32_t(c.refEnd - c.alignEnd) : 0; }

void printClip(FILE* debug, const uint8_t* bases, const uint8_t* quals, int32_t n) {
    fwrite(bases, 1, (size_t)n, debug);
    fputs(" Q:", debug);
    // Qualities print as Phred+33 characters, so 30 shows as '?'.
    for (int32_t i = 0; i < n; ++i) fputc(quals[i] + 33, debug);
    fputc('\n', debug);
}

// Writes 'Z' x a, seq, 'Z' x a at out; returns the bytes written.
size_t writeAnchored(char* out, const char* seq, size_t len, int a) {
    memset(out, 'Z', (size_t)a);
    // memcpy must not be given a null pointer even for zero bytes, so an empty sequence skips it.
    if (len) memcpy(out + a, seq, len);
    memset(out + a + len, 'Z', (size_t)a);
    return len + 2 * (size_t)a;
}

const uint8_t* asBytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

}  // namespace

AssemblerBase::~AssemblerBase() = default;

// Fills the list with the reference first, then the given haplotypes, then the read clips. With
// anchors, the haplotypes are wrapped in runs of 'Z' and clips use their padded form; without
// them, the plain bases go in.
std::unique_ptr<GRAPH::ReadSequenceList> AssemblerBase::getReadSequenceList(
    const std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
    const std::vector<const Haplotype*>& givenHaplotypes, FILE* debug, int minKmerSize) {
    static Timer* const timer = getTimer("\"assemble_addRead\"");
    TimerScope scope(timer);
    using GRAPH::ReadSequenceList;
    auto list = std::make_unique<ReadSequenceList>();
    list->minSegmentLength = minKmerSize;
    list->minBaseQuality = (uint8_t)minBaseQuality;

    const int A = anchorLength;
    size_t longestClip = 0;
    for (const ReadClip& c : clips) longestClip = std::max(longestClip, (size_t)paddedLength(c));
    // One scratch buffer serves the clips in turn, so it needs the length of the longest, pads
    // included.
    qualScratch_.resize(longestClip);

    if (A <= 0) {
        const int32_t refLen = (int32_t)refHaplotype.len;
        list->add(kRefName, ReadSequenceList::kUnnamedSample, asBytes(refHaplotype.bases), 0, refLen, 1, true, 0,
                  refLen);
        for (const Haplotype* h : givenHaplotypes)
            list->add(kGivenName, ReadSequenceList::kUnnamedSample, asBytes(h->bases), 0, (int32_t)h->len,
                      kGivenCount, false, 0, (int32_t)h->len);
        if (debug) fputs("sorted read clips : \n", debug);
        for (size_t i = 0; i < clips.size(); ++i) {
            const ReadClip& c = clips[i];
            // This counts read bases only, without pads, unlike the padded length used with
            // anchors.
            const int32_t n = c.readEnd - c.readStart;
            if (n <= 0) continue;
            Read& read = *c.read;
            const uint8_t* bases = read.getBases() + c.readStart;
            // The accessor covers the pads too; the bases start after the head pad.
            const uint8_t* quals = ReadClip::getQuals(qualScratch_.data(), c) + c.leftPad;
            if (debug) {
                fprintf(debug, "%s %d:%u:%s\n", ReadSequenceList::sampleKeyOf(read), (int)i, c.refStart + 1,
                        read.qname ? read.qname : "");
                printClip(debug, bases, quals, n);
            }
            // The last two arguments bound the part that was not soft-clipped: 100 bases with 5
            // clipped in front and 3 behind give 5 and 97.
            list->addSegments(read, bases, quals, n, headClip(c), n - tailClip(c));
        }
        return list;
    }

    // The buffer is sized once for everything, since growing it later could move bytes already
    // handed out. With anchors of 10, a reference of 300 bases takes 320.
    size_t total = 2 * (size_t)A + refHaplotype.len;
    for (const Haplotype* h : givenHaplotypes) total += 2 * (size_t)A + h->len;
    for (const ReadClip& c : clips) total += (size_t)paddedLength(c);
    anchorBuffer.resize(total);
    char* buffer = anchorBuffer.data();
    size_t at = 0;

    size_t n = writeAnchored(buffer + at, refHaplotype.bases, refHaplotype.len, A);
    list->add(kRefName, ReadSequenceList::kUnnamedSample, asBytes(buffer + at), 0, (int32_t)n, 1, true, 0,
              (int32_t)n);
    if (debug) fprintf(stderr, "Add ref : %.*s\n", (int)n, buffer + at);
    at += n;
    for (const Haplotype* h : givenHaplotypes) {
        n = writeAnchored(buffer + at, h->bases, h->len, A);
        list->add(kGivenName, ReadSequenceList::kUnnamedSample, asBytes(buffer + at), 0, (int32_t)n, kGivenCount,
                  false, 0, (int32_t)n);
        if (debug) fprintf(stderr, "Add hap : %.*s\n", (int)n, buffer + at);
        at += n;
    }
    if (debug) fputs("sorted read clips : \n", debug);
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& c = clips[i];
        const int32_t L = paddedLength(c);
        if (L == 0) continue;
        uint8_t* share = reinterpret_cast<uint8_t*>(buffer + at);
        // The share is passed over even if the clip's bases stay in the read, which keeps the
        // offsets in step with the total computed above.
        at += (size_t)L;
        // Padded clips are written into their share; others stay in the read.
        const uint8_t* bases = ReadClip::getBases(share, c);
        const uint8_t* quals = ReadClip::getQuals(qualScratch_.data(), c);
        const int32_t head = headClip(c);
        // Clipping in front also shuts out the head pad: 5 clipped bases after a pad of 10 give
        // 15. Without clipping the start is 0 and the pad takes part.
        const int32_t kmerStart = head > 0 ? head + c.leftPad : 0;
        const int32_t kmerEnd = L - tailClip(c);
        if (debug) {
            fprintf(debug, "%s %d:%u:%s len %d sc(%d,%d) anchor(%d,%d)\n", ReadSequenceList::sampleKeyOf(*c.read), (int)i,
                    c.refStart + 1, c.read->qname ? c.read->qname : "", L, kmerStart, kmerEnd, c.leftPad,
                    c.rightPad);
            printClip(debug, bases, quals, L);
        }
        list->addSegments(*c.read, bases, quals, L, kmerStart, kmerEnd);
    }
    // Holds only if this pass used the same lengths as the sizing pass; clips of length 0 add
    // nothing to either.
    ALWAYS_ASSERT(at == total);
    return list;
}

// Adds the hash of every k-mer of seq to the set without clearing it first. A rolling hash makes
// each further k-mer a constant-time step.
void AssemblerBase::getKmerHashs(const char* seq, size_t len, int k, std::unordered_set<uint64_t>& hashes) {
    // A sequence shorter than k has no k-mer, and the test keeps the first loop over s from
    // reading past the end.
    if (k < 1 || len < (size_t)k) return;
    const uint8_t* s = asBytes(seq);
    uint64_t power = 1;  // 33^(k-1)
    for (int j = 1; j < k; ++j) power *= 33;
    uint64_t h = 0;
    for (int j = 0; j < k; ++j) h = h * 33 + s[j];
    hashes.insert(h);
    for (size_t i = 1; i + (size_t)k <= len; ++i) {
        // Takes out the oldest base, shifts, and adds the new one. For "ABC" and k = 2, AB is 65 *
        // 33 + 66 = 2211, and BC is (2211 - 2145) * 33 + 67 = 2245. Overflow wraps modulo 2^64 in
        // every term, so the result equals a hash computed afresh.
        h = (h - s[i - 1] * power) * 33 + s[i + (size_t)k - 1];
        hashes.insert(h);
    }
}

void AssemblerBase::handleAnchor(std::vector<HaplotypeInfo>& paths) {
    for (HaplotypeInfo& p : paths) {
        // find_first_not_of gives npos for a path of 'Z' only, and min turns that into the full
        // length. "ZZACGTZ" loses 2 characters here and one at the end, leaving "ACGT" with both
        // flags set.
        const size_t lead = std::min(p.bases.size(), p.bases.find_first_not_of('Z'));
        p.bases.erase(0, lead);
        p.is_start = lead > 0;
        const size_t keep = p.bases.find_last_not_of('Z') + 1;  // 0 when all gone
        p.is_end = keep < p.bases.size();
        p.bases.resize(keep);
    }
}

// Walks the reference edges from source to sink, joins the vertex sequences and compares the
// result with the haplotype. A mismatch is logged and returned as false, leaving the reaction to
// the caller.
bool AssemblerBase::sanityCheckReferenceGraph(const GRAPH::SeqStringGraph& graph,
                                              const Haplotype& refHaplotype) const {
    using V = GRAPH::SeqStringGraph::Vertex;
    const V source = graph.get_ref_source(), sink = graph.get_ref_sink();
    ALWAYS_ASSERT(source != graph.null_vertex());
    ALWAYS_ASSERT(sink != graph.null_vertex());
    std::string path;
    V v = source;
    // A reference cycle would never reach the sink: one visit per vertex at most.
    for (size_t steps = 0; steps < graph.vertexCount(); ++steps) {
        path += graph.data(v).sequence;
        if (v == sink) break;
        V next = graph.null_vertex();
        for (auto e : graph.outEdges(v))
            if (graph.data(e).isRef) {
                next = graph.target(e);
                break;
            }
        // A walk that breaks off before the sink is not rejected here; the comparison below judges
        // the partial path.
        if (next == graph.null_vertex()) break;
        v = next;
    }
    if (anchorLength > 0) {
        // The graph was built from anchored sequence, so the 'Z' runs must go before comparing
        // with the plain haplotype.
        std::vector<HaplotypeInfo> one(1);
        one[0].bases = std::move(path);
        handleAnchor(one);
        path = std::move(one[0].bases);
    }
    // Equal lengths are checked first, which bounds memcmp to both buffers.
    if (path.size() == refHaplotype.len && (path.empty() || memcmp(path.data(), refHaplotype.bases, path.size()) == 0))
        return true;
    const std::string name = "SeqBaseGraph_kmerSize=" + std::to_string(graph.kmerSize()) + "_";
    hcAssemblerLogger().log(Logger::kWarn,
                            "Mismatch between the reference haplotype and the reference path. for graph %s graph = "
                            "%s haplotype = %.*s",
                            name.c_str(), path.c_str(), (int)refHaplotype.len, refHaplotype.bases);
    return false;
}

std::string AssemblerBase::graphDumpPath(const std::string& name) const {
    std::string safe = name;
    for (char& c : safe) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == ':' || c == '-';
        // Path separators are replaced as well, so the name stays a single file name: "chr1:100/a
        // b" becomes "chr1:100_a_b".
        if (!ok) c = '_';
    }
    // Nor a hidden file.
    if (!safe.empty() && safe[0] == '.') safe[0] = '_';
    if (graphDumpDir.empty()) return safe;
    // A directory that already exists is fine. Other failures only warn, and the path is returned
    // all the same; mkdir creates just the last level, so parents must exist.
    if (debugGraphOutput && mkdir(graphDumpDir.c_str(), 0755) != 0 && errno != EEXIST)
        hcAssemblerLogger().log(Logger::kWarn, "Cannot create the graph directory %s: %s", graphDumpDir.c_str(),
                                strerror(errno));
    return graphDumpDir + "/" + safe;
}

void AssemblerBase::dumpSeqKmerGraph(const GRAPH::SeqKmerGraph& graph, const std::string& name) const {
    if (!dumpsGraphs()) return;
    // The name is turned into a path, and the directory created, only when debugGraphOutput is
    // set; otherwise the name is passed on unchanged.
    GRAPH::dumpSeqKmerGraph({debugGraphOutput, verbosity, pruneFactor}, graph,
                            debugGraphOutput ? graphDumpPath(name) : name);
}

void AssemblerBase::dumpSeqStringGraph(const GRAPH::SeqStringGraph& graph, const std::string& name) const {
    if (!dumpsGraphs()) return;
    GRAPH::dumpSeqStringGraph({debugGraphOutput, verbosity, pruneFactor}, graph,
                              debugGraphOutput ? graphDumpPath(name) : name);
}
