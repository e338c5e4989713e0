// What the VCF sort and merge files share.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// dir, or the directory of path when dir is empty: scratch files then go beside
// the file they serve, under unique names rather than fixed ones.
std::string scratchDirFor(const std::string& dir, const std::string& path);

// Moves the state on top of a heap of fetch states (kept by the std heap
// functions with after) to its next record: back into the heap while it has
// one, out of it when it is used up.
template <class State, class After>
void advanceHeapTop(std::vector<State>& heap, After after)
{
    std::pop_heap(heap.begin(), heap.end(), after);
    heap.back()->advance();
    if (heap.back()->current)
        std::push_heap(heap.begin(), heap.end(), after);
    else
        heap.pop_back();
}
