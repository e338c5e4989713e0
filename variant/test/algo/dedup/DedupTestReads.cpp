/*
 * Packs a few field values into a BAM record with bam1_build and wraps it in a BAMRead that
 * TestReads keeps. Sequence and quality lengths follow from the CIGAR. Returned pointers stay
 * valid while more reads and groups are added, and end with the TestReads object.
 */
#include "algo/dedup/DedupTestReads.h"

#include "algo/assembler/Cigar.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

std::vector<uint32_t> parseCigarText(const std::string& text)
{
    Cigar cigar = Cigar::parse(text);
    // An empty result from non-empty text counts as a parse failure; empty text passes and gives
    // no operations.
    if (cigar.empty() && !text.empty())
        throw std::invalid_argument("bad CIGAR " + text);
    return std::vector<uint32_t>(cigar.begin(), cigar.end());
}

std::string auxText(const char tag[2], const std::string& value)
{
    std::string bytes{tag[0], tag[1], 'Z'};
    bytes += value;
    // The terminating NUL is part of a Z value in BAM, so it must be counted in the aux length.
    bytes.push_back('\0');
    return bytes;
}

ReadGroup* TestReads::group(const std::string& id, const char* library)
{
    // Deques keep element addresses on emplace_back, which the returned pointer and the c_str()
    // pointers depend on.
    ReadGroup& g = groups_.emplace_back();
    g.id = texts_.emplace_back(id).c_str();
    g.library = library ? texts_.emplace_back(library).c_str() : nullptr;
    g.index = (int32_t)groups_.size() - 1;
    return &g;
}

BAMRead* TestReads::add(const ReadFields& s, ReadGroup* rg)
{
    // With groups present, a null rg means the one created first, not the latest.
    if (!rg)
        rg = groups_.empty() ? group("rg1", "lib1") : &groups_.front();
    std::vector<uint32_t> ops = parseCigarText(s.cigar);
    // Soft clips count towards the query length and hard clips do not: 5H3S92M needs 95 qualities.
    int32_t length = (int32_t)variant::cigar_query_length(ops.data(), (uint32_t)ops.size());
    std::vector<uint8_t> quals = s.quals.empty() ? std::vector<uint8_t>((size_t)length, s.qual) : s.quals;
    if ((int32_t)quals.size() != length)
        throw std::invalid_argument("quality count differs from the CIGAR");
    std::string bases((size_t)length, 'A');
    variant::bam1_t b{};
    uint32_t refLength = variant::cigar_ref_length(ops.data(), (uint32_t)ops.size());
    // A CIGAR that covers no reference still gets a span of one base.
    if (variant::bam1_build(&b, s.name.c_str(), s.name.size(), s.flag, s.tid, (int32_t)s.pos,
                           s.pos + (refLength ? refLength : 1), 60, (uint16_t)ops.size(), ops.data(), s.mtid, s.mpos,
                           s.isize, length, bases.c_str(), quals.data(), (int32_t)s.aux.size(),
                           reinterpret_cast<const uint8_t*>(s.aux.data())) < 0)
        throw std::runtime_error("bam1_build failed");
    reads_.push_back(std::make_unique<BAMRead>(&b, rg, 0));
    std::free(b.data);
    return reads_.back().get();
}

std::pair<BAMRead*, BAMRead*> TestReads::addPair(const std::string& name, uint32_t pos1, bool rev1, uint32_t pos2,
                                                 bool rev2, uint8_t qual, ReadGroup* rg)
{
    // A forward first read with a reverse mate gets 0x61, and that mate gets 0x91.
    auto flags = [](bool first, bool rev, bool mateRev) {
        return (uint16_t)(0x1 | (first ? 0x40 : 0x80) | (rev ? 0x10 : 0) | (mateRev ? 0x20 : 0));
    };
    ReadFields a{.name = name, .flag = flags(true, rev1, rev2), .pos = pos1, .mtid = 0, .mpos = (int32_t)pos2,
               .qual = qual};
    ReadFields b{.name = name, .flag = flags(false, rev2, rev1), .pos = pos2, .mtid = 0, .mpos = (int32_t)pos1,
               .qual = qual};
    BAMRead* ra = add(a, rg);
    BAMRead* rb = add(b, rg);
    return {ra, rb};
}

std::vector<Read*> TestReads::list() const
{
    std::vector<Read*> out;
    for (const auto& r : reads_)
        out.push_back(r.get());
    std::stable_sort(out.begin(), out.end(),
                     [](const Read* a, const Read* b) { return a->tid != b->tid ? a->tid < b->tid : a->pos < b->pos; });
    return out;
}
