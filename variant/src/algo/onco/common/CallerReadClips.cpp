#include "algo/onco/common/CallerReadClips.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "readdata/reads/Read.h"

void makeTrimmedClipsWithMates(Locus begin, Locus end, int32_t minQuality, uint32_t options,
                               const std::vector<Read*>& reads, std::vector<ReadClip>& clips,
                               std::vector<int32_t>& mates)
{
    makeReadClips(begin, end, (uint8_t)std::clamp(minQuality, 0, 255), reads, clips, options);
    // Sorted once more, as the callers always did: clips that compare equal
    // may change places, and the scoring order follows them.
    std::sort(clips.begin(), clips.end(), ReadClipLess());
    mates.assign(clips.size(), -1);
    std::unordered_map<std::string_view, int32_t> first;
    for (size_t i = 0; i < clips.size(); ++i) {
        auto [it, added] = first.emplace(std::string_view(clips[i].read->qname), (int32_t)i);
        if (!added) {
            mates[i] = it->second;
            mates[(size_t)it->second] = (int32_t)i;
        }
    }
}
