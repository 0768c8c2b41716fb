/*
 * Lists the regular running applications with their windows, and records for each id what to
 * activate. The window server is surveyed once; then each application yields first the windows its
 * accessibility interface lists and then the remaining ones the server knows, with the seen
 * numbers keeping the second pass from repeating the first. Afterwards the recorded last windows
 * are moved forward, stale cached elements are evicted and the applications are sorted by recent
 * use. The window cache, candidate ids, icon cache and histories live in the shared state and
 * outlast a single enumeration.
 */
#include "platform_macos/enumerate.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/enumerate_icons.hpp"
#include "platform_macos/enumerate_launch_args.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "platform_macos/window_id.hpp"

namespace platform_macos::enumerate {

using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;
using switcher_core::raw::Rect;

namespace {

// Matched whole and case-sensitively. Membership decides whether a window with subrole AXUnknown
// is skipped as auxiliary, so a browser left out here keeps such windows in the list.
constexpr std::array<std::string_view, 16> kChromiumBundleIds = {
    "com.google.Chrome",         "com.google.Chrome.beta",     "com.google.Chrome.dev",
    "com.google.Chrome.canary",  "org.chromium.Chromium",      "com.microsoft.edgemac",
    "com.microsoft.edgemac.Beta", "com.microsoft.edgemac.Dev", "com.microsoft.edgemac.Canary",
    "com.brave.Browser",         "com.brave.Browser.beta",     "com.brave.Browser.dev",
    "com.brave.Browser.nightly", "com.vivaldi.Vivaldi",        "com.operasoftware.Opera",
    "company.thebrowser.Browser",
};

using log_text::bracketed;
using log_text::optional_quoted;
using log_text::quoted;

using log_text::is_blank;

std::optional<std::string> utf8(sys::CFStringRef s) {
  if (!s) return std::nullopt;
  return ax::utf8_from_cf(s);
}

// A window the accessibility interface lists is on a current Space: the main
// display's, or another display's current Space when the window server puts
// it there (and not on the main display's current Space).
std::optional<std::uint64_t> space_of_visible_window(const std::optional<std::uint32_t>& number,
                                                     const std::optional<std::uint64_t>& current_space,
                                                     const std::set<std::uint32_t>& on_current_space,
                                                     const std::map<std::uint32_t, std::uint64_t>& space_of) {
  // The current Space is checked first because a window can be on several Spaces while the map
  // holds one. If window 7 is on Spaces 3 and 5 and 5 is current, the map may say 3, yet the
  // answer is 5.
  if (!current_space || !number || on_current_space.contains(*number)) return current_space;
  const auto it = space_of.find(*number);
  return it == space_of.end() ? current_space : std::optional<std::uint64_t>(it->second);
}

// What the window server says of every Space, gathered once per enumeration.
struct ServerView {
  std::map<std::int32_t, std::vector<cgs::WindowServerWindow>> windows;  // level 0, query order, by process
  // Filled from the Space lists themselves, so unlike the windows above it also covers windows at
  // other levels. A window on several Spaces keeps the first one listed.
  std::map<std::uint32_t, std::uint64_t> space_of;
  // Empty when there is no connection or no current Space was reported. Eviction by window number
  // is done only when this is set.
  std::optional<std::uint64_t> current_space;
  std::set<std::uint32_t> on_current_space;
  std::map<std::uint32_t, std::string> names;  // of the level-0 windows
};

// Windows seen so far: those of the application at hand, and of all.
struct Seen {
  std::set<std::uint32_t> app;
  // Refers to one set owned by the enumeration, which must outlive this object. The set above
  // starts empty for each process.
  std::set<std::uint32_t>& everywhere;
  void insert(std::uint32_t number) {
    app.insert(number);
    everywhere.insert(number);
  }
};

// The application being enumerated.
struct AppAtHand {
  pid_t pid = 0;
  // The bundle identifier, or "pid:" and the process number when there is none; two processes can
  // share it.
  std::string id;
  std::optional<LaunchProfileHint> hint;
};

// Phase 1: the windows of every Space, their Spaces and their names.
ServerView survey_window_server() {
  ServerView view;
  std::size_t level0 = 0;
  std::set<std::uint32_t> level0_numbers;
  {
    sys::AutoreleasePool pool;
    if (const auto cid = cgs::main_connection_id()) {
      const auto spaces = cgs::all_space_ids_and_current(*cid);
      view.current_space = spaces.current;
      const auto numbers = cgs::window_ids_for_spaces(*cid, spaces.space_ids);
      const auto queried = cgs::query_windows(*cid, numbers);
      for (const auto& w : queried) {
        // Ordinary windows sit at level 0. Menus, floating panels and the like have other levels
        // and would otherwise become candidates in phase 2b.
        if (w.level != 0) continue;
        view.windows[w.pid].push_back(w);
        level0_numbers.insert(w.window_id);
        ++level0;
      }
      for (const auto space : spaces.space_ids) {
        // Asked again for one Space at a time, because the combined list above does not tell which
        // Space a window is on. The first Space wins in the map, so presence on the current Space
        // is recorded separately.
        for (const auto n : cgs::window_ids_for_spaces(*cid, {space})) {
          view.space_of.try_emplace(n, space);
          if (space == view.current_space) view.on_current_space.insert(n);
        }
      }
      log_text::emit(
          "korvel[cross-space]: cid=" + std::to_string(*cid) + " current_space=" +
          (view.current_space ? "Some(" + std::to_string(*view.current_space) + ")" : std::string("None")) +
          " space_ids=" + bracketed(spaces.space_ids, [](std::uint64_t s) { return std::to_string(s); }) +
          " wids_for_spaces=" + std::to_string(numbers.size()) + " queried=" + std::to_string(queried.size()) +
          " level0=" + std::to_string(level0) + " by_pid=" + bracketed(view.windows, [](const auto& entry) {
            return "(" + std::to_string(entry.first) + ", " + std::to_string(entry.second.size()) + ")";
          }));
    } else {
      log_text::emit(
          "korvel[cross-space]: main_connection_id() returned None -- CGS pipeline unavailable, falling back to "
          "current-Space-only");
    }
  }
  // Also runs without a connection, then with an empty set of numbers.
  view.names = cgs::window_names_by_id(level0_numbers);
  log_text::emit("korvel[cross-space]: kCGWindowName fallback -- " + std::to_string(level0) +
                 " candidate wid(s) across every pid, " + std::to_string(view.names.size()) + " resolved");
  return view;
}

// Phase 2a: the application's windows that the accessibility interface lists
// (those on a current Space), each with its element as activation target.
std::vector<RawWindow> visible_windows(window_cache::WindowCache& cache, WindowSnapshot& snapshot,
                                       const AppAtHand& at, const ServerView& view, Seen& seen) {
  std::vector<RawWindow> windows;
  const pid_t pid = at.pid;
  auto app_element = sys::adopt(sys::AXUIElementCreateApplication(pid));
  // Set before the first read, so that a hung application is already bound by the time-out when
  // its window list is requested.
  ax::set_messaging_timeout(app_element.get());
  auto ax_windows = ax::element_array_attribute(app_element.get(), "AXWindows");
  for (std::size_t index = 0; index < ax_windows.size(); ++index) {
    auto& element = ax_windows[index];
    // Cached and handed on, so a hang later costs the short time-out.
    ax::set_messaging_timeout(element.get());
    const auto title = ax::string_attribute(element.get(), "AXTitle").value_or(std::string());
    // The number is not marked as seen here, so a window with a blank title can still become a
    // candidate in phase 2b, where the window server's names may supply a title.
    if (is_blank(title)) continue;
    const bool minimized = ax::bool_attribute(element.get()).value_or(false);
    const auto number = window_id::window_number(element.get());
    const auto subrole = ax::string_attribute(element.get(), "AXSubrole");
    if (subrole && *subrole == "AXUnknown" && is_chromium_bundle_id(at.id)) {
      // Marked as seen although it is not listed; otherwise phase 2b would take it as a window on
      // another Space and examine it again.
      if (number) seen.insert(*number);
      log_text::emit("korvel[ax-windows]: pid=" + std::to_string(pid) + " app_id=" + quoted(at.id) +
                     " idx=" + std::to_string(index) + " skipped auxiliary window, subrole=" + optional_quoted(subrole));
      continue;
    }
    std::string window_id;
    if (number) {
      seen.insert(*number);
      cache.remember(pid, *number, element);
      window_id = std::to_string(*number);
    } else {
      // Without a number the window gets an id from its place in the list, such as "ax:412:2" for
      // the third entry of process 412. Skipped entries count too. The id holds for this
      // enumeration only, since the order can change, and the element does not go into the cache.
      window_id = "ax:" + std::to_string(pid) + ":" + std::to_string(index);
    }
    std::optional<Rect> bounds;
    const auto position = ax::point_attribute(element.get());
    const auto size = ax::size_attribute(element.get());
    // Bounds need both values; with one missing the window is still listed, but without bounds.
    if (position && size) bounds = Rect{position->x, position->y, size->width, size->height};
    windows.push_back(RawWindow{bounds,
                                space_of_visible_window(number, view.current_space, view.on_current_space,
                                                        view.space_of),
                                window_id, title, at.hint, ImageRef::none(), minimized});
    // The element is moved into the target here, so all reads from it and its entry in the cache
    // have to come before.
    snapshot.activation.insert_or_assign(window_id,
                                         ActivationTarget{ActivationTarget::Window{pid, std::move(element)}});
  }
  return windows;
}

// Phase 2b: the application's other windows the window server lists (those
// on other Spaces), found through remote tokens, each with its window number
// as activation target.
void other_space_windows(state::PlatformState& state, WindowSnapshot& snapshot, const AppAtHand& at,
                         const ServerView& view, const Seen& seen, std::vector<RawWindow>& windows) {
  const pid_t pid = at.pid;
  const auto it = view.windows.find(pid);
  if (it == view.windows.end() || it->second.empty()) return;
  const auto& listed = it->second;
  std::vector<const cgs::WindowServerWindow*> candidates;
  std::set<std::uint32_t> candidate_numbers;
  std::size_t too_small = 0, no_ax_backing = 0, wrong_subrole = 0, accepted = 0;
  for (const auto& w : listed) {
    // Windows from phase 2a, including the skipped auxiliary ones, are left out here. They still
    // count in the "candidates" figure of the log line below, which is the size of the whole list.
    if (seen.app.contains(w.window_id)) continue;
    if (cgs::is_ordinary_size(w.bounds)) {
      // The pointers stay valid because the list belongs to the view, which is not changed during
      // the enumeration.
      candidates.push_back(&w);
      candidate_numbers.insert(w.window_id);
    } else {
      ++too_small;
    }
  }
  std::map<std::uint32_t, window_cache::SendElement> found;
  if (!candidates.empty()) {
    // One scan looks for all candidates together rather than one scan for each window, and is
    // skipped when there are none.
    found = cgs::window_map_by_remote_token_scan(state.window_cache, state.candidate_ids, pid, candidate_numbers);
  }
  for (const auto* w : candidates) {
    const auto element = found.find(w->window_id);
    // A window the server knows but for which the scan gave no element is dropped, as its subrole
    // cannot be checked.
    if (element == found.end()) {
      ++no_ax_backing;
      continue;
    }
    const auto subrole = ax::string_attribute(element->second.get(), "AXSubrole");
    if (!cgs::is_window_subrole(subrole)) {
      ++wrong_subrole;
      const auto role = ax::string_attribute(element->second.get(), "AXRole");
      log_text::emit("korvel[cross-space]: pid=" + std::to_string(pid) + " app_id=" + quoted(at.id) +
                     " wid=" + std::to_string(w->window_id) + " rejected, role=" + optional_quoted(role) +
                     " subrole=" + optional_quoted(subrole));
      continue;
    }
    // No title is known beforehand here, so the element's own title is tried first, then the name
    // from the survey, then the title from the query. A window that stays blank is dropped without
    // being counted.
    const std::string title = window_server_title(*w, element->second.get(), view.names, std::nullopt);
    if (is_blank(title)) continue;
    ++accepted;
    std::optional<std::uint64_t> space;
    if (const auto s = view.space_of.find(w->window_id); s != view.space_of.end()) space = s->second;
    const auto window_id = std::to_string(w->window_id);
    windows.push_back(RawWindow{w->bounds, space, window_id, title, at.hint, ImageRef::none(), false});
    // Holds the number instead of the element, unlike the targets from phase 2a. An id already
    // present is overwritten.
    snapshot.activation.insert_or_assign(window_id, ActivationTarget{ActivationTarget::OffSpace{pid, w->window_id}});
  }
  log_text::emit("korvel[cross-space]: pid=" + std::to_string(pid) + " app_id=" + quoted(at.id) +
                 " candidates=" + std::to_string(listed.size()) + " accepted=" + std::to_string(accepted) +
                 " too_small=" + std::to_string(too_small) + " no_ax_backing=" + std::to_string(no_ax_backing) +
                 " wrong_subrole=" + std::to_string(wrong_subrole) +
                 " batch_scan_found=" + std::to_string(found.size()));
}

// Phase 3: each application's recorded last window goes first.
void float_recorded_windows(Histories& histories, std::vector<RawApp>& apps) {
  for (auto& app : apps) {
    std::optional<std::string> recorded;
    {
      // The lock covers only the lookup and is released before the logging and reordering below.
      auto history = histories.window_mru.lock();
      if (const auto it = history->find(app.id); it != history->end()) recorded = it->second;
    }
    const bool found = recorded && std::any_of(app.windows.begin(), app.windows.end(),
                                               [&](const RawWindow& w) { return w.id == *recorded; });
    // Builds the text anew at each call, so the same lambda shows the order before and after the
    // move.
    const auto ids = [&] { return bracketed(app.windows, [](const RawWindow& w) { return quoted(w.id); }); };
    log_text::emit("korvel[window-mru]: app_id=" + quoted(app.id) + " recorded_last=" + optional_quoted(recorded) +
                   " found=" + (found ? "true" : "false") + " windows_before=" + ids());
    float_last_window_to_front(app.windows, recorded);
    log_text::emit("korvel[window-mru]: app_id=" + quoted(app.id) + " windows_after=" + ids());
  }
}

// Phase 4: cached elements of processes and windows that are gone. Window
// numbers are only known to be complete when the window server answered.
void evict_stale_elements(window_cache::WindowCache& cache, const std::unordered_set<std::int32_t>& enumerated,
                          const std::set<std::uint32_t>& seen_everywhere, const ServerView& view) {
  // Left unset, not made an empty set, when the server gave no current Space: an empty set would
  // say that no window is alive.
  std::optional<std::unordered_set<std::uint32_t>> live_numbers;
  if (view.current_space) {
    live_numbers.emplace(seen_everywhere.begin(), seen_everywhere.end());
    // The server's numbers cover the windows on each Space, whatever their level; the seen ones
    // add windows that only the accessibility interface reported.
    for (const auto& entry : view.space_of) live_numbers->insert(entry.first);
  }
  const auto eviction = cache.evict_stale(enumerated, live_numbers);
  if (eviction.removed > 0) {
    log_text::emit("korvel[element-cache]: evicted " + std::to_string(eviction.removed) + " stale entr(ies), " +
                   std::to_string(eviction.remaining) + " remain");
  }
}

}  // namespace

bool is_chromium_bundle_id(std::string_view bundle_id) {
  return std::find(kChromiumBundleIds.begin(), kChromiumBundleIds.end(), bundle_id) != kChromiumBundleIds.end();
}

// Reduces the activation targets to process ids and window numbers, so the result holds no
// accessibility elements. Windows on and off the current Space take the same form. A window's
// number is read from its element again here, and an entry whose element gives none, such as one
// with an "ax:" id, is left out.
ActivationDirectory WindowSnapshot::activation_directory() const {
  ActivationDirectory out;
  for (const auto& [id, target] : activation) {
    if (const auto* app = std::get_if<ActivationTarget::App>(&target.value)) {
      out.emplace(id, ActivationInfo{ActivationInfo::App{app->pid}});
    } else if (const auto* win = std::get_if<ActivationTarget::Window>(&target.value)) {
      if (const auto n = window_id::window_number(win->element.get())) {
        out.emplace(id, ActivationInfo{ActivationInfo::Window{win->pid, *n}});
      }
    } else if (const auto* off = std::get_if<ActivationTarget::OffSpace>(&target.value)) {
      out.emplace(id, ActivationInfo{ActivationInfo::Window{off->pid, off->window_number}});
    }
  }
  return out;
}

// Accepts applications with the regular activation policy that are still running and are not this
// process itself. With require_launched set, one that has not finished launching is refused too,
// and so appears only in a later enumeration. A negative process id means the application has no
// process.
std::optional<pid_t> regular_app_pid(sys::NSRunningApplicationRef app, pid_t own_pid, bool require_launched) {
  if (sys::NSRunningApplication_activationPolicy(app) != sys::NSApplicationActivationPolicyRegular) return std::nullopt;
  if (sys::NSRunningApplication_isTerminated(app)) return std::nullopt;
  const pid_t pid = sys::NSRunningApplication_processIdentifier(app);
  if (pid == own_pid) return std::nullopt;
  if (require_launched && !sys::NSRunningApplication_isFinishedLaunching(app)) return std::nullopt;
  if (pid < 0) return std::nullopt;
  return pid;
}

// Takes the first title that is not blank: the known one, the element's, the one in the names map,
// then the window's own. A usable known title saves the request to the application. The last
// source is returned as it is, so the result can be empty or blank and callers have to check.
std::string window_server_title(const cgs::WindowServerWindow& window, sys::AXUIElementRef element,
                                const std::map<std::uint32_t, std::string>& names,
                                std::optional<std::string_view> known) {
  if (known && !is_blank(*known)) return std::string(*known);
  if (auto title = ax::string_attribute(element, "AXTitle"); title && !is_blank(*title)) return std::move(*title);
  if (const auto name = names.find(window.window_id); name != names.end() && !is_blank(name->second)) {
    return name->second;
  }
  return window.title.value_or(std::string());
}

// Without a bundle identifier the id is made from the process, such as "pid:412", and so changes
// with each launch. Histories and icons are keyed by this id.
std::string app_identifier(sys::NSRunningApplicationRef app, pid_t pid) {
  if (auto bundle = utf8(sys::NSRunningApplication_bundleIdentifier(app))) return *bundle;
  return "pid:" + std::to_string(pid);
}

std::optional<std::string> app_executable_name(sys::NSRunningApplicationRef app) {
  const sys::CFURLRef url = sys::NSRunningApplication_executableURL(app);
  if (!url) return std::nullopt;
  auto path = sys::adopt(sys::CFURLCopyFileSystemPath(url, sys::kCFURLPOSIXPathStyle));
  if (!path) return std::nullopt;
  const std::string text = ax::utf8_from_cf(path.get());
  const auto slash = text.rfind('/');
  // Keeps what follows the last slash, so "/usr/local/bin/tool" gives "tool". A path that ends in
  // a slash leaves nothing and counts as no name.
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  return last;
}

WindowSnapshot enumerate_inner(state::PlatformState& state) {
  WindowSnapshot snapshot;
  const sys::CFArrayRef running = sys::NSWorkspace_runningApplications();
  const pid_t own_pid = sys::NSProcessInfo_processIdentifier();
  // Taken once before the loop, so that each application is compared with the same picture of the
  // window server.
  const ServerView view = survey_window_server();

  std::unordered_set<std::int32_t> enumerated;
  std::set<std::uint32_t> seen_everywhere;
  // Holds positions, not pointers, because the vector can move its elements as it grows.
  std::map<std::string, std::size_t> index_of;
  auto& apps = snapshot.apps;
  for (const sys::CFTypeRef item : cf_util::array_items(running)) {
    // A pool for each application frees its temporary objects at the end of the round instead of
    // letting them pile up over the whole loop.
    sys::AutoreleasePool pool;
    const auto app = static_cast<sys::NSRunningApplicationRef>(item);
    const auto pid = regular_app_pid(app, own_pid, true);
    if (!pid) continue;
    // Recorded before any window is read, so an application without windows still counts as
    // present when the cache is cleared of stale entries.
    enumerated.insert(*pid);

    AppAtHand at{*pid, app_identifier(app, *pid), std::nullopt};
    const auto display_name = utf8(sys::NSRunningApplication_localizedName(app)).value_or(at.id);
    const auto executable = app_executable_name(app);
    at.hint = launch_profile_hint_for_pid(*pid);
    const auto icon = cached_icon(state.icon_cache, app, at.id, display_name, true);

    Seen seen{{}, seen_everywhere};
    // This has to run before the next call, which treats the listed windows not in "seen" as being
    // on other Spaces.
    auto windows = visible_windows(state.window_cache, snapshot, at, view, seen);
    other_space_windows(state, snapshot, at, view, seen, windows);

    if (const auto earlier = index_of.find(at.id); earlier != index_of.end()) {
      // A second process with the same id: its windows join the first's entry.
      auto& first = apps[earlier->second];
      // The application's own target stays with the first process unless that has no windows and
      // this one does. If process 410 has none and 522 has two, activating the id goes to 522. The
      // test must come before the windows are joined below.
      if (first.windows.empty() && !windows.empty()) {
        snapshot.activation.insert_or_assign(at.id, ActivationTarget{ActivationTarget::App{*pid}});
      }
      first.windows.insert(first.windows.end(), std::make_move_iterator(windows.begin()),
                           std::make_move_iterator(windows.end()));
    } else {
      snapshot.activation.insert_or_assign(at.id, ActivationTarget{ActivationTarget::App{*pid}});
      // The size before the append is the index the new entry is about to get. A later process
      // with the same id adds windows only; name, executable and icon stay those of the first.
      index_of.emplace(at.id, apps.size());
      apps.push_back(RawApp{at.id, display_name, std::move(windows), executable, icon});
    }
  }

  // Runs after the loop because the windows of several processes may have been joined under one id
  // by then, and the recorded window can belong to any of them.
  float_recorded_windows(state.histories, apps);
  evict_stale_elements(state.window_cache, enumerated, seen_everywhere, view);
  sort_by_mru(state.histories, apps);
  return snapshot;
}

}  // namespace platform_macos::enumerate
