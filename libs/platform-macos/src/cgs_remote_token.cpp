/*
 * Finds accessibility elements for windows by building remote tokens from a process id and a
 * guessed element id, then asking each resulting element which window it belongs to. A lookup goes
 * from cheap to costly: the window cache, then the element id noted by an earlier search, then a
 * time-limited scan of ids from 0 upward. What a scan finds is written to both the id map and the
 * cache, so a later lookup can stop early. An element counts as a window only if its subrole says
 * so, wherever it came from.
 */
#include "platform_macos/cgs_remote_token.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/sync.hpp"
#include "platform_macos/window_id.hpp"

namespace platform_macos::cgs {

namespace {

// Stores the low bytes of v, least significant first, whatever the host byte order. With v =
// 0x0102 and bytes = 4 the token gets 02 01 00 00. The caller keeps at + bytes inside the token
// and bytes no larger than 8, since a shift by 64 bits or more is undefined.
void put_le(RemoteToken& t, std::size_t at, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) t[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An element from the cache that also has a window subrole.
std::optional<SendElement> cached_window(window_cache::WindowCache& cache, std::int32_t pid, std::uint32_t number) {
  auto cached = cache.lookup(pid, number);
  if (cached && has_window_subrole(*cached)) return cached;
  return std::nullopt;  // a cached element with another subrole stays cached
}

}  // namespace

// The fields sit back to back: pid in bytes 0 to 3, zeros in 4 to 7, a fixed constant in 8 to 11
// and the element id in 12 to 19. The token type must therefore hold at least 20 bytes.
RemoteToken remote_token(std::int32_t pid, std::uint64_t element_id) {
  RemoteToken t{};
  put_le(t, 0, static_cast<std::uint32_t>(pid), 4);
  put_le(t, 4, 0, 4);
  put_le(t, 8, 0x636f636f, 4);
  put_le(t, 12, element_id, 8);
  return t;
}

// Gives nothing when the system function can't be resolved or refuses the token, while a failed
// CFData allocation is fatal. An element that does come back may be of another kind or belong to
// another window, so callers check it before use.
std::optional<SendElement> create_element_with_remote_token(std::int32_t pid, std::uint64_t element_id) {
  const auto create = resolve_ax_ui_element_create_with_remote_token();
  if (!create) return std::nullopt;
  const auto token = remote_token(pid, element_id);
  auto data = sys::adopt(sys::CFDataCreate(sys::kCFAllocatorDefault, token.data(),
                                           static_cast<sys::CFIndex>(token.size())));
  if (!data) error::fatal("failed creating CFData");
  auto element = sys::adopt(create(data.get()));
  if (!element) return std::nullopt;
  ax::set_messaging_timeout(element.get());
  return element;
}

bool remote_token_creation_available() { return resolve_ax_ui_element_create_with_remote_token() != nullptr; }

// Tries first, first + 1 and so on until visit returns true, limit ids are used up or the budget
// is spent. The result counts the ids tried, including the one that stopped the scan: with first =
// 100 and a visit that accepts 102, it is 3. The visitor may move the element away, as it isn't
// touched afterwards.
std::uint64_t scan_element_ids(std::int32_t pid, std::uint64_t first, std::chrono::nanoseconds budget,
                               std::uint64_t limit, const ElementVisit& visit) {
  const auto start = sys::host::MonotonicClock::now();
  std::uint64_t tried = 0;
  while (tried < limit) {
    // A fresh pool for each batch frees autoreleased objects during a long scan instead of letting
    // them pile up until its end.
    sys::AutoreleasePool pool;
    for (std::uint64_t i = 0; i < kSearchBatch && tried < limit; ++i) {
      const std::uint64_t id = first + tried;
      ++tried;
      if (auto element = create_element_with_remote_token(pid, id)) {
        if (visit(id, *element)) return tried;
      }
      // The clock is read after each id, so even a zero budget tries one id, and a slow call can
      // overrun the budget by its own length.
      if (sys::host::MonotonicClock::now() - start >= budget) return tried;
    }
  }
  return tried;
}

std::optional<std::uint32_t> element_window_number(const SendElement& element) {
  return window_id::window_number(element.get());
}

bool is_window_subrole(const std::optional<std::string>& subrole) {
  return subrole && (*subrole == "AXStandardWindow" || *subrole == "AXDialog");
}

bool has_window_subrole(const SendElement& element) {
  return is_window_subrole(ax::string_attribute(element.get(), "AXSubrole"));
}

// The subrole is asked for only once the number matches, which spares a call for each element of
// another window.
bool is_acceptable_window(const SendElement& element, std::uint32_t number) {
  const auto n = element_window_number(element);
  return n && *n == number && has_window_subrole(element);
}

std::optional<std::uint64_t> candidate_id(CandidateIds& ids, std::int32_t pid, std::uint32_t number) {
  auto map = ids.lock();
  const auto it = map->find({pid, number});
  if (it == map->end()) return std::nullopt;
  return it->second;
}

// True means the window had no id before; false means an older id was replaced. The newest id wins
// in both cases.
bool record_candidate_id(CandidateIds& ids, std::int32_t pid, std::uint32_t number, std::uint64_t element_id) {
  return ids.lock()->insert_or_assign({pid, number}, element_id).second;
}

// The noted id may have gone stale, so the element is built anew and must still report the wanted
// window number.
std::optional<SendElement> resolve_cached_candidate(std::int32_t pid, std::uint32_t number,
                                                    std::uint64_t element_id) {
  auto element = create_element_with_remote_token(pid, element_id);
  if (element && is_acceptable_window(*element, number)) return element;
  return std::nullopt;
}

std::optional<SendElement> window_by_remote_token(window_cache::WindowCache& cache, CandidateIds& ids,
                                                  std::int32_t pid, std::uint32_t number) {
  if (auto hit = cached_window(cache, pid, number)) return hit;
  if (!remote_token_creation_available()) return std::nullopt;

  // Lives outside the block so that the id map is unlocked before the scan, whose visitor locks
  // the same map through record_candidate_id.
  std::optional<SendElement> found;
  {
    // Held across one token's calls only; the element's short messaging
    // time-out bounds how long a hung process can keep others waiting.
    auto map = ids.lock();
    const auto it = map->find({pid, number});
    if (it != map->end()) found = resolve_cached_candidate(pid, number, it->second);
  }
  if (found) return found;

  std::optional<SendElement> result;
  scan_element_ids(pid, 0, std::chrono::milliseconds(kSingleBudgetMs), kSearchElementIdLimit,
                   [&](std::uint64_t id, SendElement& element) {
                     if (!is_acceptable_window(element, number)) return false;
                     record_candidate_id(ids, pid, number, id);
                     // The cache has to be given the element before the next line moves it away.
                     cache.remember(pid, number, element);
                     result = std::move(element);
                     return true;
                   });
  return result;
}

// An empty numbers set asks for all windows: nothing is logged and the scan runs until its budget
// or limit ends it. Otherwise it stops as soon as no wanted number is missing, and the result may
// also hold windows nobody asked for that the scan met on the way.
std::map<std::uint32_t, SendElement> window_map_by_remote_token_scan(window_cache::WindowCache& cache,
                                                                     CandidateIds& ids, std::int32_t pid,
                                                                     const std::set<std::uint32_t>& numbers) {
  std::map<std::uint32_t, SendElement> result;
  if (!remote_token_creation_available()) return result;

  std::set<std::uint32_t> missing;
  for (const auto number : numbers) {
    if (auto hit = cached_window(cache, pid, number)) {
      result.emplace(number, std::move(*hit));
    } else {
      missing.insert(number);
    }
  }
  if (!numbers.empty()) {
    std::string text = "korvel[element-cache]: pid=" + std::to_string(pid) +
                       " targets=" + std::to_string(numbers.size()) + " hits=" + std::to_string(result.size()) +
                       " misses=" + std::to_string(missing.size());
    if (missing.empty()) text += " (scan skipped)";
    log_text::emit(text);
    if (missing.empty()) return result;
  }

  // Candidate pass: one token per window whose element id an earlier search noted.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> recorded;
  {
    // Ids are copied out under one short lock, so the slow calls into the process below run with
    // the map unlocked.
    auto map = ids.lock();
    for (const auto number : missing) {
      const auto it = map->find({pid, number});
      if (it != map->end()) recorded.emplace_back(number, it->second);
    }
  }
  for (const auto& [number, id] : recorded) {
    if (auto found = resolve_cached_candidate(pid, number, id)) {
      cache.remember(pid, number, *found);
      result.emplace(number, std::move(*found));
      missing.erase(number);
    }
  }
  if (!numbers.empty() && missing.empty()) return result;

  scan_element_ids(pid, 0, std::chrono::milliseconds(kBatchBudgetMs), kSearchElementIdLimit,
                   [&](std::uint64_t id, SendElement& element) {
                     const auto number = element_window_number(element);
                     // The first suitable element for a number is kept; later ones are skipped
                     // before their subrole is queried.
                     if (number && !result.contains(*number) && has_window_subrole(element)) {
                       missing.erase(*number);
                       record_candidate_id(ids, pid, *number, id);
                       cache.remember(pid, *number, element);
                       result.emplace(*number, std::move(element));
                     }
                     return !numbers.empty() && missing.empty();
                   });
  return result;
}

}  // namespace platform_macos::cgs
