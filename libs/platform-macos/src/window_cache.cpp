#include "platform_macos/window_cache.hpp"

#include <utility>

#include <switcher_core/element_cache.hpp>

#include "debug_text.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "seam_glue.hpp"

namespace platform_macos::window_cache {

namespace {

struct Guarded {
  glue::NamedMutex mutex{"window element cache"};
  switcher_core::element_cache::ElementCache<SendElement> cache;
};

Guarded& guarded() {
  static Guarded g;
  return g;
}

}  // namespace

void remember(std::int32_t pid, std::uint32_t number, const SendElement& element) {
  SendElement copy = element;  // retained before the lock is taken
  auto& g = guarded();
  auto lock = g.mutex.lock();
  g.cache.insert(pid, number, std::move(copy));
}

std::optional<SendElement> lookup(std::int32_t pid, std::uint32_t number) {
  auto& g = guarded();
  std::optional<SendElement> element;
  {
    auto lock = g.mutex.lock();
    element = g.cache.get(pid, number);
  }
  if (!element) return std::nullopt;
  const auto reported = cgs::element_window_number(*element);
  if (reported && *reported == number) return element;
  {
    auto lock = g.mutex.lock();
    g.cache.remove(pid, number);
  }
  debug_text::line("korvel[element-cache]: evicted pid=" + std::to_string(pid) + " wid=" + std::to_string(number) +
                   " (cached element failed validation)");
  return std::nullopt;
}

Eviction evict_stale(const std::unordered_set<std::int32_t>& live_pids,
                     const std::optional<std::unordered_set<std::uint32_t>>& live_numbers) {
  auto& g = guarded();
  auto lock = g.mutex.lock();
  Eviction e;
  e.removed = g.cache.evict_stale(live_pids, live_numbers);
  e.remaining = g.cache.size();
  return e;
}

std::size_t size() {
  auto& g = guarded();
  auto lock = g.mutex.lock();
  return g.cache.size();
}

void clear() {
  auto& g = guarded();
  auto lock = g.mutex.lock();
  g.cache.evict_stale({}, std::nullopt);
}

}  // namespace platform_macos::window_cache
