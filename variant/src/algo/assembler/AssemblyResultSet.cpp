#include "algo/assembler/AssemblyResultSet.h"

#include "base/Assert.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

bool AssemblyResultSet::SameBases::operator()(const Haplotype* a, const Haplotype* b) const
{
    if (a->len != b->len)
        return a->len < b->len;
    // memcmp, not a string compare: a NUL byte must not end the key early.
    return a->len != 0 && std::memcmp(a->bases, b->bases, a->len) < 0;
}

AssemblyResultSet::~AssemblyResultSet()
{
    for (Haplotype* h : haplotypes)
        delete h;
}

bool AssemblyResultSet::add(const Haplotype* h)
{
    // The text is the one the C library's assert gives for "h != NULL".
    ALWAYS_ASSERT(h != __null);
    if (index.count(const_cast<Haplotype*>(h)))
        return false;
    auto copy = std::make_unique<Haplotype>();
    char* bases = (char*)std::malloc(h->len + 1);
    if (!bases)
        throw std::bad_alloc();
    if (h->len)
        std::memcpy(bases, h->bases, h->len);
    bases[h->len] = '\0';
    copy->bases = bases;
    copy->ownsBases = true;
    copy->len = h->len;
    copy->loc = h->loc;
    copy->isRef = h->isRef;
    copy->score = h->score;
    copy->cigar = h->cigar;
    // The vector grows first (geometrically); a failed index insertion takes
    // the entry back, so the two never disagree.
    haplotypes.push_back(copy.get());
    try {
        index.insert(copy.get());
    } catch (...) {
        haplotypes.pop_back();
        throw;
    }
    Haplotype* kept = copy.release();
    if (kept->isRef && !refHaplotype)
        refHaplotype = kept;
    return true;
}
