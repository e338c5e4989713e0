// The connected groups that pairwise links between numbered items form
// (read or read-group graphs of duplicate marking).
#pragma once

#include <deque>
#include <utility>
#include <vector>

// Replaces components by the connected components of the undirected links
// over the items 0 .. largest item named in a link: one vector per
// component, its items ascending, components numbered by their smallest
// item (component 0 holds item 0). Items below the largest that no link
// names are one-item components; without links the output is empty.
// Returns the number of components.
int connectedComponents(const std::deque<std::pair<int, int>>& links, std::vector<std::vector<int>>& components);
