#pragma once
// Finding the accessibility element of a window that the accessibility
// interface does not list (a window on another Space) by creating elements
// from remote tokens, one element id after another.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform_macos/sync.hpp"
#include "platform_macos/window_cache.hpp"

namespace platform_macos::cgs {

using window_cache::SendElement;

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

// Creates the elements of ids `first`, `first` + 1, ... (one autorelease pool
// per kSearchBatch ids) and hands each to `visit` until it returns true,
// `budget` has passed on the seam's clock or `limit` ids were tried. Returns
// how many ids were tried.
using ElementVisit = std::function<bool(std::uint64_t element_id, SendElement& element)>;
std::uint64_t scan_element_ids(std::int32_t pid, std::uint64_t first, std::chrono::nanoseconds budget,
                               std::uint64_t limit, const ElementVisit& visit);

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

// The candidate-id cache: the element id at which a search last found a
// window, under the lock "candidate id cache".
using CandidateIds = sync::Mutex<std::map<std::pair<std::int32_t, std::uint32_t>, std::uint64_t>>;
std::optional<std::uint64_t> candidate_id(CandidateIds& ids, std::int32_t pid, std::uint32_t number);
// Records the element id; true when (pid, number) had no record before.
bool record_candidate_id(CandidateIds& ids, std::int32_t pid, std::uint32_t number, std::uint64_t element_id);

// One token for (pid, element id): the element when it is the window (pid, number).
std::optional<SendElement> resolve_cached_candidate(std::int32_t pid, std::uint32_t number,
                                                    std::uint64_t element_id);

// One window, for activation: the element cache, the candidate-id cache, then
// a search bounded by 250 ms on the seam's clock.
std::optional<SendElement> window_by_remote_token(window_cache::WindowCache& cache, CandidateIds& ids,
                                                  std::int32_t pid, std::uint32_t number);

// Several windows of one process, for enumeration: the element cache, the
// candidate-id cache, then one search bounded by 800 ms that collects every
// acceptable window it passes, requested or not.
std::map<std::uint32_t, SendElement> window_map_by_remote_token_scan(window_cache::WindowCache& cache,
                                                                     CandidateIds& ids, std::int32_t pid,
                                                                     const std::set<std::uint32_t>& numbers);

}  // namespace platform_macos::cgs
