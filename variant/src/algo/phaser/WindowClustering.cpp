/*
 * Groups reads' allele rows into a few centre rows, each a candidate local haplotype. Seeding goes
 * farthest-first: the row with the most known entries, then repeatedly the row worst matched by
 * the centres so far, with rounds of assignment and majority vote in between. Assignment and
 * distances describe the centres only as of the last assign step, so each change to the centres
 * must be followed by another.
 */
#include "algo/phaser/WindowClustering.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "base/Assert.h"

namespace PHASER {

namespace {

int64_t sumOf(const std::vector<int32_t>& v)
{
    return std::accumulate(v.begin(), v.end(), int64_t{0});
}

bool holdsUnknown(const FeatureRow& c)
{
    return std::find(c.begin(), c.end(), -1) != c.end();
}

// Index of the first largest entry.
size_t firstMax(const std::vector<int32_t>& v)
{
    return (size_t)(std::max_element(v.begin(), v.end()) - v.begin());
}

} // namespace

// An entry of -1 on either side counts as agreement, and so does the tail of the longer row: {0,
// 1, -1, 2} against {0, 0, 1, 2} gives 1.
int32_t mismatchCount(const FeatureRow& row, const FeatureRow& center)
{
    int32_t m = 0;
    const size_t n = std::min(row.size(), center.size());
    for (size_t i = 0; i < n; ++i)
        m += row[i] >= 0 && center[i] >= 0 && row[i] != center[i];
    return m;
}

void assignToCenters(const std::vector<FeatureRow>& rows, const std::vector<FeatureRow>& centers,
                     std::vector<int32_t>& assignment, std::vector<int32_t>& distances)
{
    assignment.assign(rows.size(), -1);
    distances.assign(rows.size(), 0);
    if (centers.empty())
        return;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t j = 0; j < centers.size(); ++j) {
            const int32_t m = mismatchCount(rows[r], centers[j]);
            if (j == 0) {
                assignment[r] = 0;
                distances[r] = m;
            } else if (m < distances[r]) {
                assignment[r] = (int32_t)j;
                distances[r] = m;
            } else if (m == distances[r]) {
                // A tie leaves the read unassigned but keeps its distance, so a later, strictly
                // nearer centre can still claim it: mismatches 2, 2, 1 end at centre 2, while 2,
                // 1, 1 end at -1 with distance 1.
                assignment[r] = -1;
            }
        }
    }
}

void refineCenters(const std::vector<FeatureRow>& rows, std::vector<FeatureRow>& centers,
                   const std::vector<int32_t>& assignment)
{
    std::vector<std::array<int32_t, 4>> votes;
    for (size_t c = 0; c < centers.size(); ++c) {
        FeatureRow& center = centers[c];
        votes.assign(center.size(), {0, 0, 0, 0});
        for (size_t r = 0; r < rows.size(); ++r) {
            // Tied reads carry -1 and so vote for no centre.
            if (assignment[r] != (int32_t)c)
                continue;
            for (size_t i = 0; i < center.size() && i < rows[r].size(); ++i)
                if (rows[r][i] >= 0 && rows[r][i] <= 3)
                    ++votes[i][(size_t)rows[r][i]];
        }
        // The first maximum wins, so equal votes go to the lower allele and a column without votes
        // becomes 0; no -1 survives here.
        for (size_t i = 0; i < center.size(); ++i)
            center[i] = (int32_t)(std::max_element(votes[i].begin(), votes[i].end()) - votes[i].begin());
    }
}

void clusterReads(const ClusterParam& param, const std::vector<FeatureRow>& rows, std::vector<FeatureRow>& centers,
                  std::vector<int32_t>& assignment, std::vector<int32_t>& distances)
{
    ALWAYS_ASSERT(!rows.empty());
    centers.clear();
    std::vector<int32_t> known(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        known[r] = (int32_t)std::count_if(rows[r].begin(), rows[r].end(), [](int32_t a) { return a >= 0; });

    // A centre copied from a row with gaps is filled by the vote at once.
    auto addCenter = [&](size_t row) {
        centers.push_back(rows[row]);
        assignToCenters(rows, centers, assignment, distances);
        // Gaps never count as mismatches, so an unfilled centre would look close to reads it says
        // little about.
        if (holdsUnknown(centers.back())) {
            refineCenters(rows, centers, assignment);
            assignToCenters(rows, centers, assignment, distances);
        }
    };
    addCenter(firstMax(known));
    while (*std::max_element(distances.begin(), distances.end()) != 0 &&
           (int64_t)centers.size() < param.maxCenters) {
        addCenter(firstMax(distances));
        const int64_t S = sumOf(distances);
        if (S == 0 || param.maxPasses <= 0)
            continue;
        for (int32_t pass = 0; pass < param.maxPasses; ++pass) {
            refineCenters(rows, centers, assignment);
            assignToCenters(rows, centers, assignment, distances);
            const int64_t T = sumOf(distances);
            if (T == 0 || T >= S)
                break;
        }
    }

    std::vector<int64_t> sizes(centers.size(), 0);
    int64_t N = 0;
    for (int32_t a : assignment)
        if (a >= 0) {
            ++sizes[(size_t)a];
            ++N;
        }
    // Centres holding under a tenth of the untied reads are dropped: of 25, 2 are too few and 3
    // enough. If every read is tied, all centres stay.
    std::vector<FeatureRow> kept;
    for (size_t c = 0; c < centers.size(); ++c)
        if (N == 0 || (double)sizes[c] >= 0.1 * (double)N)
            kept.push_back(std::move(centers[c]));
    centers.swap(kept);
    // Dropping centres shifts the indices and leaves some reads without theirs.
    assignToCenters(rows, centers, assignment, distances);
}

} // namespace PHASER
