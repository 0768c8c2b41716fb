#pragma once
// Finding the accessibility element of a window that the accessibility
// interface does not list (a window on another Space) by creating elements
// from remote tokens, one element id after another.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <set>

#include <platform_macos/window_cache.hpp>

namespace platform_macos::cgs {

using RemoteToken = std::array<std::uint8_t, 20>;

// pid (i32 LE) | 0 (u32) | 0x636f636f (u32 LE) | element id (u64 LE)
RemoteToken remote_token(std::int32_t pid, std::uint64_t element_id);

inline constexpr std::uint64_t kSearchBatch = 256;  // element ids per autorelease pool
inline constexpr std::int64_t kSingleBudgetMs = 250;
inline constexpr std::int64_t kBatchBudgetMs = 800;
// Upper bound on the element ids one search tries, so that a clock that does
// not advance can never keep a search going for ever.
inline constexpr std::uint64_t kSearchElementIdLimit = 1u << 17;

// The element for (pid, element id), when the creation function exists and
// gives one. The element gets the layer's messaging time-out, so that one
// call into a hung process costs at most that long.
std::optional<SendElement> create_element_with_remote_token(std::int32_t pid, std::uint64_t element_id);

// _AXUIElementCreateWithRemoteToken exists.
bool remote_token_creation_available();

// The window number the element reports, when _AXUIElementGetWindow exists,
// succeeds and gives a non-zero number.
std::optional<std::uint32_t> element_window_number(const SendElement& element);

// The subroles of the windows the switcher lists: "AXStandardWindow" and "AXDialog".
bool is_window_subrole(const std::optional<std::string>& subrole);

// The element's "AXSubrole" is one of those.
bool has_window_subrole(const SendElement& element);

// An element is the window (pid, number): it reports that number and has a
// window subrole.
bool is_acceptable_window(const SendElement& element, std::uint32_t number);

// Candidate-id cache: the element id at which a search last found a window.
std::optional<std::uint64_t> candidate_id(std::int32_t pid, std::uint32_t number);
// Records the element id; true when (pid, number) had no record before.
bool record_candidate_id(std::int32_t pid, std::uint32_t number, std::uint64_t element_id);
void clear_candidate_ids();

// One token for (pid, element id): the element when it is the window (pid, number).
std::optional<SendElement> resolve_cached_candidate(std::int32_t pid, std::uint32_t number,
                                                    std::uint64_t element_id);

// One window, for activation: the element cache, the candidate-id cache, then
// a search bounded by 250 ms on the seam's clock.
std::optional<SendElement> window_by_remote_token(std::int32_t pid, std::uint32_t number);

// Several windows of one process, for enumeration: the element cache, the
// candidate-id cache, then one search bounded by 800 ms that collects every
// acceptable window it passes, requested or not.
std::map<std::uint32_t, SendElement> window_map_by_remote_token_scan(std::int32_t pid,
                                                                     const std::set<std::uint32_t>& numbers);

}  // namespace platform_macos::cgs
