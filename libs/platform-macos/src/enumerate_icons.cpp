/*
 * Finds an application's icon as PNG data and caches it by application id. The application's own
 * icon is used when it has a bundle; otherwise its tile is captured from the Dock and preferred if
 * it differs. Each fetch also says whether the result is worth keeping, and the cache stores only
 * such icons, so that placeholders and failures are tried again on the next request.
 */
#include "platform_macos/enumerate_icons.hpp"

#include <optional>
#include <utility>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/dock.hpp"
#include "platform_macos/image.hpp"

namespace platform_macos::enumerate {

namespace {

using log_text::quoted;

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
  // The first entry owned by "Dock" on layer 20 with both a number and a pid is used. An entry
  // without a layer value compares unequal to 20 and is passed over as well.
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
  // The two values serve different steps: the pid opens the Dock's accessibility tree to find the
  // tile's frame, and the window number limits the capture to the Dock's window.
  auto dock_element = sys::adopt(sys::AXUIElementCreateApplication(static_cast<pid_t>(dock->second)));
  if (!dock_element) return ImageRef::none();
  const auto frame = dock::find_item_frame(dock_element.get(), display_name, 0);
  if (!frame) return ImageRef::none();
  // Accessibility frames and window captures both measure from the top left of the main display,
  // so the frame is used without conversion.
  const sys::CGRect rect{{frame->x, frame->y}, {frame->width, frame->height}};
  // Only the named window is drawn, so windows in front of the Dock do not get into the picture.
  // Nominal resolution gives one pixel for each point: a 64-point tile is 64 pixels wide on a
  // Retina display too.
  auto capture = sys::adopt(sys::CGWindowListCreateImage(
      rect, sys::kCGWindowListOptionIncludingWindow, static_cast<sys::CGWindowID>(dock->first),
      sys::kCGWindowImageBoundsIgnoreFraming | sys::kCGWindowImageNominalResolution));
  if (!capture) return ImageRef::none();
  auto rep = sys::adopt(sys::NSBitmapImageRep_initWithCGImage(capture.get()));
  if (!rep) return ImageRef::none();
  return png_of(rep.get());
}

}  // namespace

FetchedIcon fetch_icon(sys::NSRunningApplicationRef app, const std::string& display_name) {
  ImageRef icon = own_icon(app);
  if (sys::NSRunningApplication_bundleURL(app)) return FetchedIcon{icon, !icon.is_none()};
  // Without a bundle the icon is the system's generic one; the Dock shows
  // the real picture.
  ImageRef tile = dock_tile(display_name);
  // A tile equal to the application's own icon brings nothing new, so it is treated like a missing
  // one: the icon is returned but marked as not to be cached.
  if (!tile.is_none() && !(tile == icon)) return FetchedIcon{std::move(tile), true};
  return FetchedIcon{std::move(icon), false};
}

ImageRef cached_icon(IconCache& cache, sys::NSRunningApplicationRef app, const std::string& id,
                     const std::string& display_name, bool log_misses) {
  // The lock is held through the fetch, so two callers cannot fetch the same icon at once, but
  // other lookups wait while a Dock capture runs.
  auto icons = cache.lock();
  // A hit depends on the id alone, so processes that share an id share the icon, and a stored icon
  // is not fetched again.
  if (const auto it = icons->find(id); it != icons->end()) return it->second;
  auto fetched = fetch_icon(app, display_name);
  if (fetched.cacheable && !fetched.icon.is_none()) {
    icons->insert_or_assign(id, fetched.icon);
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

}  // namespace platform_macos::enumerate
