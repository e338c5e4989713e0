// The INFO key texts of the structural-variant record files: the collecting
// stage writes them and the detection core reads them back, so both take
// them from here.
#pragma once

namespace svkeys {

// Data records (soft-clip breakpoints).
inline constexpr char kEnd[] = "end";
inline constexpr char kReadCount[] = "rct";
inline constexpr char kType[] = "type";
inline constexpr char kRef[] = "ref";
inline constexpr char kAlt[] = "alt";
inline constexpr char kTumorMapq[] = "tmapq";
inline constexpr char kReadDepth[] = "rd";

// Mate records (reads of discordant pairs): the read's own placement.
inline constexpr char kReadContig[] = "aprrname";
inline constexpr char kReadPos[] = "aprpos";
inline constexpr char kReadEnd[] = "aprend";
inline constexpr char kReadMapq[] = "aprmapq";

} // namespace svkeys
