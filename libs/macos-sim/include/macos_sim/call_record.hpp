#pragma once
// The size of the stand-in's record of platform calls (`sim::calls()`).

#include <cstddef>

namespace sim {

// The record keeps the latest calls; older ones fall off its front.
inline constexpr std::size_t kCallRecordLimit = 200000;

}  // namespace sim
