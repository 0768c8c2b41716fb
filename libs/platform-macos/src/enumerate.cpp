#include "platform_macos/enumerate.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>


#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/dispatch.hpp"
#include "macos_sys/posix.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/dock.hpp"
#include "platform_macos/image.hpp"
#include "platform_macos/mru.hpp"
#include "platform_macos/window_id.hpp"

namespace platform_macos::enumerate {

using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;
using switcher_core::raw::Rect;

namespace {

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

ImageRef png_of(sys::NSBitmapImageRepRef rep) {
  auto png = image::bitmap_to_png(rep);
  return png ? ImageRef::bytes(std::move(*png)) : ImageRef::none();
}

// The application's own icon: its TIFF form redrawn at most 160 pixels wide
// or high, or the unscaled bitmap when that fails.
ImageRef own_icon(sys::NSRunningApplicationRef app) {
  const sys::NSImageRef icon = sys::NSRunningApplication_icon(app);
  if (!icon) return ImageRef::none();
  sys::AutoreleasePool pool;
  const sys::CFDataRef tiff = sys::NSImage_TIFFRepresentation(icon);
  if (!tiff) return ImageRef::none();
  const sys::NSBitmapImageRepRef bitmap = sys::NSBitmapImageRep_imageRepWithData(tiff);
  if (!bitmap) return ImageRef::none();
  if (const sys::CGImageRef image = sys::NSBitmapImageRep_CGImage(bitmap)) {
    if (auto scaled = image::downscale(image, kIconSide)) {
      auto scaled_rep = sys::adopt(sys::NSBitmapImageRep_initWithCGImage(scaled.get()));
      if (scaled_rep) {
        if (auto png = png_of(scaled_rep.get()); !png.is_none()) return png;
      }
    }
  }
  return png_of(bitmap);
}

// The Dock's picture of the item titled `display_name`; None when the Dock,
// its item or the capture is not there.
ImageRef dock_tile(const std::string& display_name) {
  sys::AutoreleasePool pool;
  auto list = sys::adopt(sys::CGWindowListCopyWindowInfo(sys::kCGWindowListOptionAll, sys::kCGNullWindowID));
  if (!list) return ImageRef::none();
  std::optional<std::pair<std::int64_t, std::int64_t>> dock;  // (window number, pid)
  for (const sys::CFTypeRef entry : cf_util::array_items(list.get())) {
    const sys::CFTypeRef owner = cf_util::dict_value(entry, sys::kCGWindowOwnerName);
    if (!cf_util::is(owner, sys::CFStringGetTypeID()) ||
        ax::utf8_from_cf(static_cast<sys::CFStringRef>(owner)) != "Dock") {
      continue;
    }
    if (cf_util::int64_value(cf_util::dict_value(entry, sys::kCGWindowLayer)) != 20) continue;
    const auto number = cf_util::int64_value(cf_util::dict_value(entry, sys::kCGWindowNumber));
    const auto pid = cf_util::int64_value(cf_util::dict_value(entry, sys::kCGWindowOwnerPID));
    if (!number || !pid) continue;
    dock.emplace(*number, *pid);
    break;
  }
  if (!dock) return ImageRef::none();
  auto dock_element = sys::adopt(sys::AXUIElementCreateApplication(static_cast<pid_t>(dock->second)));
  if (!dock_element) return ImageRef::none();
  const auto frame = dock::find_item_frame(dock_element.get(), display_name, 0);
  if (!frame) return ImageRef::none();
  const sys::CGRect rect{{frame->x, frame->y}, {frame->width, frame->height}};
  auto capture = sys::adopt(sys::CGWindowListCreateImage(
      rect, sys::kCGWindowListOptionIncludingWindow, static_cast<sys::CGWindowID>(dock->first),
      sys::kCGWindowImageBoundsIgnoreFraming | sys::kCGWindowImageNominalResolution));
  if (!capture) return ImageRef::none();
  auto rep = sys::adopt(sys::NSBitmapImageRep_initWithCGImage(capture.get()));
  if (!rep) return ImageRef::none();
  return png_of(rep.get());
}

// The icon of one application through the cache: a miss is fetched (Dock
// search included) with the lock held, and stored only when cacheable. The
// enumeration logs misses and placeholders; the Space listing does not.
ImageRef cached_icon(sys::NSRunningApplicationRef app, const std::string& id, const std::string& display_name,
                     bool log_misses) {
  auto cache = icon_cache().lock();
  if (const auto it = cache->find(id); it != cache->end()) return it->second;
  auto fetched = fetch_icon(app, display_name);
  if (fetched.cacheable && !fetched.icon.is_none()) {
    cache->insert_or_assign(id, fetched.icon);
  } else if (log_misses && fetched.icon.is_none()) {
    log_text::emit("korvel[icon-cache]: no icon for app_id=" + quoted(id) + " display_name=" + quoted(display_name) +
                   " -- not caching, will retry next enumeration");
  } else if (log_misses) {
    log_text::emit("korvel[icon-cache]: only a generic placeholder for app_id=" + quoted(id) +
                   " display_name=" + quoted(display_name) +
                   " (Dock-tile capture didn't find/couldn't capture it yet) -- not caching, will retry next "
                   "enumeration");
  }
  return fetched.icon;
}

// A window the accessibility interface lists is on a current Space: the main
// display's, or another display's current Space when the window server puts
// it there (and not on the main display's current Space).
std::optional<std::uint64_t> space_of_visible_window(const std::optional<std::uint32_t>& number,
                                                     const std::optional<std::uint64_t>& current_space,
                                                     const std::set<std::uint32_t>& on_current_space,
                                                     const std::map<std::uint32_t, std::uint64_t>& space_of) {
  if (!current_space || !number || on_current_space.contains(*number)) return current_space;
  const auto it = space_of.find(*number);
  return it == space_of.end() ? current_space : std::optional<std::uint64_t>(it->second);
}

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
      if (const auto n = window_id::window_number(win->element.get())) {
        out.emplace(id, ActivationInfo{ActivationInfo::Window{win->pid, *n}});
      }
    } else if (const auto* off = std::get_if<ActivationTarget::OffSpace>(&target.value)) {
      out.emplace(id, ActivationInfo{ActivationInfo::Window{off->pid, off->window_number}});
    }
  }
  return out;
}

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
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  return last;
}

FetchedIcon fetch_icon(sys::NSRunningApplicationRef app, const std::string& display_name) {
  ImageRef icon = own_icon(app);
  if (sys::NSRunningApplication_bundleURL(app)) return FetchedIcon{icon, !icon.is_none()};
  // Without a bundle the icon is the system's generic one; the Dock shows
  // the real picture.
  ImageRef tile = dock_tile(display_name);
  if (!tile.is_none() && !(tile == icon)) return FetchedIcon{std::move(tile), true};
  return FetchedIcon{std::move(icon), false};
}

sync::Mutex<IconCache>& icon_cache() {
  static sync::Mutex<IconCache> cache("icon cache");
  return cache;
}

std::optional<LaunchProfileHint> launch_profile_hint_for_pid(pid_t pid) {
  int name[3] = {sys::CTL_KERN, sys::KERN_PROCARGS2, pid};
  std::size_t size = 0;
  if (sys::sysctl(name, 3, nullptr, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  if (size > kMaxProcargsBytes) return std::nullopt;
  std::vector<std::uint8_t> area(size);
  std::size_t got = area.size();
  if (sys::sysctl(name, 3, area.data(), &got, nullptr, 0) != 0) return std::nullopt;
  area.resize(std::min(got, area.size()));  // never past what was allocated
  if (area.size() < 4) return std::nullopt;
  return launch_profile_hint_from_procargs(area);
}

SpaceListingSources space_listing_sources() {
  SpaceListingSources sources;
  sources.window_elements = [](pid_t pid, const std::set<std::uint32_t>& numbers) {
    WindowElementMap out;
    for (auto& [number, element] : cgs::window_map_by_remote_token_scan(pid, numbers)) {
      out.emplace(number, std::move(element));
    }
    return out;
  };
  sources.launch_profile_hint = [](pid_t pid) { return launch_profile_hint_for_pid(pid); };
  sources.app_identifier = [](sys::NSRunningApplicationRef app, pid_t pid) { return app_identifier(app, pid); };
  sources.app_executable_name = [](sys::NSRunningApplicationRef app) { return app_executable_name(app); };
  sources.app_icon = [](sys::NSRunningApplicationRef app, const std::string& id, const std::string& display_name) {
    return cached_icon(app, id, display_name, false);
  };
  return sources;
}

WindowSnapshot enumerate_inner() {
  WindowSnapshot snapshot;
  const sys::CFArrayRef running = sys::NSWorkspace_runningApplications();
  const pid_t own_pid = sys::NSProcessInfo_processIdentifier();

  std::map<std::int32_t, std::vector<cgs::WindowServerWindow>> server_windows;  // level 0, query order
  std::map<std::uint32_t, std::uint64_t> space_of;
  std::optional<std::uint64_t> current_space;
  std::set<std::uint32_t> on_current_space;
  std::size_t level0 = 0;
  std::set<std::uint32_t> level0_numbers;
  {
    sys::AutoreleasePool pool;
    if (const auto cid = cgs::main_connection_id()) {
      const auto spaces = cgs::all_space_ids_and_current(*cid);
      current_space = spaces.current;
      const auto numbers = cgs::window_ids_for_spaces(*cid, spaces.space_ids);
      const auto queried = cgs::query_windows(*cid, numbers);
      for (const auto& w : queried) {
        if (w.level != 0) continue;
        server_windows[w.pid].push_back(w);
        level0_numbers.insert(w.window_id);
        ++level0;
      }
      for (const auto space : spaces.space_ids) {
        for (const auto n : cgs::window_ids_for_spaces(*cid, {space})) {
          space_of.try_emplace(n, space);
          if (space == current_space) on_current_space.insert(n);
        }
      }
      log_text::emit(
          "korvel[cross-space]: cid=" + std::to_string(*cid) + " current_space=" +
          (current_space ? "Some(" + std::to_string(*current_space) + ")" : std::string("None")) +
          " space_ids=" + bracketed(spaces.space_ids, [](std::uint64_t s) { return std::to_string(s); }) +
          " wids_for_spaces=" + std::to_string(numbers.size()) + " queried=" + std::to_string(queried.size()) +
          " level0=" + std::to_string(level0) + " by_pid=" + bracketed(server_windows, [](const auto& entry) {
            return "(" + std::to_string(entry.first) + ", " + std::to_string(entry.second.size()) + ")";
          }));
    } else {
      log_text::emit(
          "korvel[cross-space]: main_connection_id() returned None -- CGS pipeline unavailable, falling back to "
          "current-Space-only");
    }
  }
  const auto names = cgs::window_names_by_id(level0_numbers);
  log_text::emit("korvel[cross-space]: kCGWindowName fallback -- " + std::to_string(level0) +
                 " candidate wid(s) across every pid, " + std::to_string(names.size()) + " resolved");

  std::unordered_set<std::int32_t> enumerated;
  std::set<std::uint32_t> seen_everywhere;
  std::map<std::string, std::size_t> index_of;
  auto& apps = snapshot.apps;

  for (const sys::CFTypeRef item : cf_util::array_items(running)) {
    sys::AutoreleasePool pool;
    const auto app = static_cast<sys::NSRunningApplicationRef>(item);
    if (sys::NSRunningApplication_activationPolicy(app) != sys::NSApplicationActivationPolicyRegular) continue;
    if (sys::NSRunningApplication_isTerminated(app)) continue;
    const pid_t pid = sys::NSRunningApplication_processIdentifier(app);
    if (pid == own_pid) continue;
    if (!sys::NSRunningApplication_isFinishedLaunching(app)) continue;
    if (pid < 0) continue;

    enumerated.insert(pid);
    const auto id = app_identifier(app, pid);
    const auto display_name = utf8(sys::NSRunningApplication_localizedName(app)).value_or(id);
    const auto executable = app_executable_name(app);
    const auto hint = launch_profile_hint_for_pid(pid);
    const auto icon = cached_icon(app, id, display_name, true);

    std::vector<RawWindow> windows;
    std::set<std::uint32_t> seen;
    auto app_element = sys::adopt(sys::AXUIElementCreateApplication(pid));
    ax::set_messaging_timeout(app_element.get());
    auto ax_windows = ax::element_array_attribute(app_element.get(), "AXWindows");
    for (std::size_t index = 0; index < ax_windows.size(); ++index) {
      auto& element = ax_windows[index];
      // Cached and handed on, so a hang later costs the short time-out.
      ax::set_messaging_timeout(element.get());
      const auto title = ax::string_attribute(element.get(), "AXTitle").value_or(std::string());
      if (is_blank(title)) continue;
      const bool minimized = ax::bool_attribute(element.get()).value_or(false);
      const auto number = window_id::window_number(element.get());
      const auto subrole = ax::string_attribute(element.get(), "AXSubrole");
      if (subrole && *subrole == "AXUnknown" && is_chromium_bundle_id(id)) {
        if (number) {
          seen.insert(*number);
          seen_everywhere.insert(*number);
        }
        log_text::emit("korvel[ax-windows]: pid=" + std::to_string(pid) + " app_id=" + quoted(id) +
                       " idx=" + std::to_string(index) + " skipped auxiliary window, subrole=" + optional_quoted(subrole));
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
      std::optional<Rect> bounds;
      const auto position = ax::point_attribute(element.get());
      const auto size = ax::size_attribute(element.get());
      if (position && size) bounds = Rect{position->x, position->y, size->width, size->height};
      windows.push_back(RawWindow{bounds, space_of_visible_window(number, current_space, on_current_space, space_of),
                                  window_id, title, hint, ImageRef::none(), minimized});
      snapshot.activation.insert_or_assign(window_id,
                                           ActivationTarget{ActivationTarget::Window{pid, std::move(element)}});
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
      for (const auto* w : candidates) {
        const auto element = found.find(w->window_id);
        if (element == found.end()) {
          ++no_ax_backing;
          continue;
        }
        const auto subrole = ax::string_attribute(element->second.get(), "AXSubrole");
        if (!cgs::is_window_subrole(subrole)) {
          ++wrong_subrole;
          const auto role = ax::string_attribute(element->second.get(), "AXRole");
          log_text::emit("korvel[cross-space]: pid=" + std::to_string(pid) + " app_id=" + quoted(id) +
                         " wid=" + std::to_string(w->window_id) + " rejected, role=" + optional_quoted(role) +
                         " subrole=" + optional_quoted(subrole));
          continue;
        }
        std::string title;
        if (auto ax_title = ax::string_attribute(element->second.get(), "AXTitle"); ax_title && !is_blank(*ax_title)) {
          title = std::move(*ax_title);
        } else if (const auto name = names.find(w->window_id); name != names.end()) {
          title = name->second;
        } else if (w->title && !w->title->empty()) {
          title = *w->title;
        }
        if (is_blank(title)) continue;
        ++accepted;
        std::optional<std::uint64_t> space;
        if (const auto s = space_of.find(w->window_id); s != space_of.end()) space = s->second;
        const auto window_id = std::to_string(w->window_id);
        windows.push_back(RawWindow{w->bounds, space, window_id, title, hint, ImageRef::none(), false});
        snapshot.activation.insert_or_assign(window_id,
                                             ActivationTarget{ActivationTarget::OffSpace{pid, w->window_id}});
      }
      log_text::emit("korvel[cross-space]: pid=" + std::to_string(pid) + " app_id=" + quoted(id) +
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
    std::optional<std::string> recorded;
    {
      auto history = window_mru_history().lock();
      if (const auto it = history->find(app.id); it != history->end()) recorded = it->second;
    }
    const bool found = recorded && std::any_of(app.windows.begin(), app.windows.end(),
                                               [&](const RawWindow& w) { return w.id == *recorded; });
    const auto ids = [&] { return bracketed(app.windows, [](const RawWindow& w) { return quoted(w.id); }); };
    log_text::emit("korvel[window-mru]: app_id=" + quoted(app.id) + " recorded_last=" + optional_quoted(recorded) +
                   " found=" + (found ? "true" : "false") + " windows_before=" + ids());
    float_last_window_to_front(app.windows, recorded);
    log_text::emit("korvel[window-mru]: app_id=" + quoted(app.id) + " windows_after=" + ids());
  }

  std::optional<std::unordered_set<std::uint32_t>> live_numbers;
  if (current_space) {
    live_numbers.emplace(seen_everywhere.begin(), seen_everywhere.end());
    for (const auto& entry : space_of) live_numbers->insert(entry.first);
  }
  const auto eviction = window_cache::evict_stale(enumerated, live_numbers);
  if (eviction.removed > 0) {
    log_text::emit("korvel[element-cache]: evicted " + std::to_string(eviction.removed) + " stale entr(ies), " +
                   std::to_string(eviction.remaining) + " remain");
  }

  sort_by_mru(apps);
  return snapshot;
}

}  // namespace platform_macos::enumerate
