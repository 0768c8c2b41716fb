#include "platform_macos/enumerate.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_set>

#include <switcher_core/text.hpp>

#include "debug_text.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/dock.hpp"
#include "seam_glue.hpp"

namespace platform_macos::enumerate {

using switcher_core::image_ref::ImageRef;
using switcher_core::raw::LaunchProfileHint;
using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;

namespace {

constexpr std::array<std::string_view, 16> kChromiumBundleIds = {
    "com.google.Chrome",         "com.google.Chrome.beta",     "com.google.Chrome.dev",
    "com.google.Chrome.canary",  "org.chromium.Chromium",      "com.microsoft.edgemac",
    "com.microsoft.edgemac.Beta", "com.microsoft.edgemac.Dev", "com.microsoft.edgemac.Canary",
    "com.brave.Browser",         "com.brave.Browser.beta",     "com.brave.Browser.dev",
    "com.brave.Browser.nightly", "com.vivaldi.Vivaldi",        "com.operasoftware.Opera",
    "company.thebrowser.Browser",
};

using debug_text::bracketed;
using debug_text::quoted;

bool is_blank(std::string_view s) { return !switcher_core::text::has_non_white_space(s); }

std::string optional_text(const std::optional<std::string>& v) { return debug_text::optional_quoted(v); }

}  // namespace

bool is_chromium_bundle_id(std::string_view bundle_id) {
  return std::find(kChromiumBundleIds.begin(), kChromiumBundleIds.end(), bundle_id) != kChromiumBundleIds.end();
}

ActivationDirectory WindowSnapshot::activation_directory() const {
  ActivationDirectory out;
  for (const auto& [id, target] : activation) {
    if (const auto* app = std::get_if<ActivationTarget::App>(&target.value)) {
      out.emplace(id, ActivationInfo{ActivationInfo::App{app->pid}});
    } else if (const auto* win = std::get_if<ActivationTarget::Window>(&target.value)) {
      if (const auto n = cgs::element_window_number(win->element)) {
        out.emplace(id, ActivationInfo{ActivationInfo::Window{win->pid, *n}});
      }
    } else if (const auto* off = std::get_if<ActivationTarget::OffSpace>(&target.value)) {
      out.emplace(id, ActivationInfo{ActivationInfo::Window{off->pid, off->window_number}});
    }
  }
  return out;
}


namespace {

// The icon of one application: from the process-wide cache, or fetched (and
// cached when it is the real thing). The lock is held through the fetch so
// that two enumerations never fetch one icon twice.
ImageRef icon_for(const glue::RunningApp& app, const std::string& id, const std::string& display_name) {
  auto& cache = icon_cache();
  auto lock = cache.mutex.lock();
  if (const auto it = cache.icons.find(id); it != cache.icons.end()) return it->second;
  auto [icon, cacheable] = fetch_icon(app, display_name);
  if (icon == ImageRef{}) {
    debug_text::line("korvel[icon-cache]: no icon for app_id=" + quoted(id) + " display_name=" + quoted(display_name) +
                     " -- not caching, will retry next enumeration");
  } else if (cacheable) {
    cache.icons.insert_or_assign(id, icon);
  } else {
    debug_text::line("korvel[icon-cache]: only a generic placeholder for app_id=" + quoted(id) +
                     " display_name=" + quoted(display_name) +
                     " (Dock-tile capture didn't find/couldn't capture it yet) -- not caching, will retry next "
                     "enumeration");
  }
  return icon;
}

}  // namespace

WindowSnapshot enumerate_inner() {
  WindowSnapshot snapshot;
  const auto running = glue::running_applications();
  const auto own_pid = glue::own_pid();

  std::map<std::int32_t, std::vector<cgs::WindowServerWindow>> server_windows;  // level 0, query order
  std::map<std::uint32_t, std::uint64_t> space_of;
  std::optional<std::uint64_t> current_space;
  std::size_t level0 = 0;
  std::set<std::uint32_t> level0_numbers;
  {
    glue::AutoreleasePool pool;
    if (const auto cid = glue::main_connection_id()) {
      const auto [space_ids, current] = cgs::all_space_ids_and_current(*cid);
      current_space = current;
      const auto numbers = cgs::window_ids_for_spaces(*cid, space_ids);
      const auto queried = cgs::query_windows(*cid, numbers);
      for (const auto& w : queried) {
        if (w.level != 0) continue;
        server_windows[w.pid].push_back(w);
        level0_numbers.insert(w.window_id);
        ++level0;
      }
      for (const auto space : space_ids) {
        for (const auto n : cgs::window_ids_for_spaces(*cid, {space})) space_of.try_emplace(n, space);
      }
      debug_text::line(
          "korvel[cross-space]: cid=" + std::to_string(*cid) +
          " current_space=" + debug_text::optional_number(current_space) +
          " space_ids=" + bracketed(space_ids, [](std::uint64_t s) { return std::to_string(s); }) +
          " wids_for_spaces=" + std::to_string(numbers.size()) + " queried=" + std::to_string(queried.size()) +
          " level0=" + std::to_string(level0) + " by_pid=" +
          bracketed(server_windows, [](const auto& entry) {
            return "(" + std::to_string(entry.first) + ", " + std::to_string(entry.second.size()) + ")";
          }));
    } else {
      debug_text::line(
          "korvel[cross-space]: main_connection_id() returned None -- CGS pipeline unavailable, falling back to "
          "current-Space-only");
    }
  }
  const auto names = cgs::window_names_by_id(level0_numbers);
  debug_text::line("korvel[cross-space]: kCGWindowName fallback -- " + std::to_string(level0) +
                   " candidate wid(s) across every pid, " + std::to_string(names.size()) + " resolved");

  std::unordered_set<std::int32_t> enumerated;
  std::set<std::uint32_t> seen_everywhere;
  std::map<std::string, std::size_t> index_of;
  auto& apps = snapshot.apps;

  for (const auto& app : running) {
    glue::AutoreleasePool pool;
    if (!app.regular_policy()) continue;
    if (app.terminated()) continue;
    const auto pid = app.pid();
    if (pid == own_pid) continue;
    if (!app.finished_launching()) continue;
    if (pid < 0) continue;

    enumerated.insert(pid);
    const auto id = app_identifier(app, pid);
    const auto display_name = app.localized_name().value_or(id);
    const auto executable = app_executable_name(app);
    const auto hint = launch_profile_hint_for_pid(pid);
    const auto icon = icon_for(app, id, display_name);

    std::vector<RawWindow> windows;
    std::set<std::uint32_t> seen;
    const auto app_element = glue::application_element(pid);
    const auto ax_windows = glue::children_of(app_element, "AXWindows");
    for (std::size_t index = 0; index < ax_windows.size(); ++index) {
      const auto& element = ax_windows[index];
      const auto title = glue::title(element).value_or(std::string());
      if (is_blank(title)) continue;
      const bool minimized = glue::minimized(element).value_or(false);
      const auto number = cgs::element_window_number(element);
      const auto subrole = glue::subrole(element);
      if (subrole && *subrole == "AXUnknown" && is_chromium_bundle_id(id)) {
        if (number) {
          seen.insert(*number);
          seen_everywhere.insert(*number);
        }
        debug_text::line("korvel[ax-windows]: pid=" + std::to_string(pid) + " app_id=" + quoted(id) +
                         " idx=" + std::to_string(index) +
                         " skipped auxiliary window, subrole=" + optional_text(subrole));
        continue;
      }
      std::string window_id;
      if (number) {
        seen.insert(*number);
        seen_everywhere.insert(*number);
        window_cache::remember(pid, *number, element);
        window_id = std::to_string(*number);
      } else {
        window_id = "ax:" + std::to_string(pid) + ":" + std::to_string(index);
      }
      std::optional<switcher_core::raw::Rect> bounds;
      const auto position = glue::position(element);
      const auto size = glue::size(element);
      if (position && size) bounds = switcher_core::raw::Rect{position->first, position->second, size->first, size->second};
      windows.push_back(RawWindow{bounds, current_space, window_id, title, hint, ImageRef{}, minimized});
      snapshot.activation.insert_or_assign(window_id, ActivationTarget{ActivationTarget::Window{pid, element}});
    }

    if (const auto it = server_windows.find(pid); it != server_windows.end() && !it->second.empty()) {
      const auto& listed = it->second;
      std::vector<const cgs::WindowServerWindow*> candidates;
      std::set<std::uint32_t> candidate_numbers;
      std::size_t too_small = 0, no_ax_backing = 0, wrong_subrole = 0, accepted = 0;
      for (const auto& w : listed) {
        if (seen.contains(w.window_id)) continue;
        if (w.bounds.width > 100 && w.bounds.height > 50) {
          candidates.push_back(&w);
          candidate_numbers.insert(w.window_id);
        } else {
          ++too_small;
        }
      }
      std::map<std::uint32_t, SendElement> found;
      if (!candidates.empty()) found = cgs::window_map_by_remote_token_scan(pid, candidate_numbers);
      std::set<std::uint32_t> listed_here;
      for (const auto* w : candidates) {
        const auto element = found.find(w->window_id);
        if (element == found.end()) {
          ++no_ax_backing;
          continue;
        }
        const auto subrole = glue::subrole(element->second);
        if (!subrole || (*subrole != "AXStandardWindow" && *subrole != "AXDialog")) {
          ++wrong_subrole;
          const auto role = glue::role(element->second);
          debug_text::line("korvel[cross-space]: pid=" + std::to_string(pid) + " app_id=" + quoted(id) +
                           " wid=" + std::to_string(w->window_id) + " rejected, role=" + optional_text(role) +
                           " subrole=" + optional_text(subrole));
          continue;
        }
        std::string title;
        if (auto ax_title = glue::title(element->second); ax_title && !is_blank(*ax_title)) {
          title = std::move(*ax_title);
        } else if (const auto name = names.find(w->window_id); name != names.end()) {
          title = name->second;
        } else if (w->title && !w->title->empty()) {
          title = *w->title;
        }
        if (is_blank(title)) continue;
        // A window the window server lists on several Spaces is one window.
        if (!listed_here.insert(w->window_id).second) continue;
        ++accepted;
        std::optional<std::uint64_t> space;
        if (const auto s = space_of.find(w->window_id); s != space_of.end()) space = s->second;
        const auto window_id = std::to_string(w->window_id);
        windows.push_back(RawWindow{switcher_core::raw::Rect{w->bounds.x, w->bounds.y, w->bounds.width, w->bounds.height},
                                    space, window_id, title, hint, ImageRef{}, false});
        snapshot.activation.insert_or_assign(window_id,
                                             ActivationTarget{ActivationTarget::OffSpace{pid, w->window_id}});
      }
      debug_text::line("korvel[cross-space]: pid=" + std::to_string(pid) + " app_id=" + quoted(id) +
                       " candidates=" + std::to_string(listed.size()) + " accepted=" + std::to_string(accepted) +
                       " too_small=" + std::to_string(too_small) + " no_ax_backing=" + std::to_string(no_ax_backing) +
                       " wrong_subrole=" + std::to_string(wrong_subrole) +
                       " batch_scan_found=" + std::to_string(found.size()));
    }

    if (const auto earlier = index_of.find(id); earlier != index_of.end()) {
      auto& first = apps[earlier->second];
      if (first.windows.empty() && !windows.empty()) {
        snapshot.activation.insert_or_assign(id, ActivationTarget{ActivationTarget::App{pid}});
      }
      first.windows.insert(first.windows.end(), std::make_move_iterator(windows.begin()),
                           std::make_move_iterator(windows.end()));
    } else {
      snapshot.activation.insert_or_assign(id, ActivationTarget{ActivationTarget::App{pid}});
      index_of.emplace(id, apps.size());
      apps.push_back(RawApp{id, display_name, std::move(windows), executable, icon});
    }
  }

  for (auto& app : apps) {
    const auto recorded = window_mru_last(app.id);
    const bool found = recorded && std::any_of(app.windows.begin(), app.windows.end(),
                                               [&](const RawWindow& w) { return w.id == *recorded; });
    const auto ids = [&] {
      return bracketed(app.windows, [](const RawWindow& w) { return quoted(w.id); });
    };
    debug_text::line("korvel[window-mru]: app_id=" + quoted(app.id) + " recorded_last=" + optional_text(recorded) +
                     " found=" + (found ? "true" : "false") + " windows_before=" + ids());
    float_last_window_to_front(app.windows, recorded);
    debug_text::line("korvel[window-mru]: app_id=" + quoted(app.id) + " windows_after=" + ids());
  }

  std::optional<std::unordered_set<std::uint32_t>> live_numbers;
  if (current_space) {
    live_numbers.emplace(seen_everywhere.begin(), seen_everywhere.end());
    for (const auto& [number, space] : space_of) live_numbers->insert(number);
  }
  const auto eviction = window_cache::evict_stale(enumerated, live_numbers);
  if (eviction.removed > 0) {
    debug_text::line("korvel[element-cache]: evicted " + std::to_string(eviction.removed) + " stale entr(ies), " +
                     std::to_string(eviction.remaining) + " remain");
  }

  sort_by_mru(apps);
  return snapshot;
}

}  // namespace platform_macos::enumerate
