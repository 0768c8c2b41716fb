// The window list, window captures, displays and the Screen Recording permission.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "images.hpp"
#include "macos_sys/core_graphics.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {

namespace {

// Takes over the caller's reference to value: the dictionary holds its own, and the one from
// creation is released here. Use it only for newly made values, since a borrowed one would lose a
// reference it still needs.
void put(sys::CFMutableDictionaryRef dict, sys::CFStringRef key, sys::CFTypeRef value) {
    sys::CFDictionarySetValue(dict, key, value);
    sys::CFRelease(value);
}

sys::CFDictionaryRef bounds_dictionary(const sys::CGRect& r) {
    auto dict = sys::CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    const std::pair<const char*, double> fields[] = {
        {"X", r.origin.x}, {"Y", r.origin.y}, {"Width", r.size.width}, {"Height", r.size.height}};
    for (const auto& [name, value] : fields) {
        // The key stays the caller's when passed to put, which releases only the value, so it has
        // its own release two lines on.
        auto key = make_string(std::string_view(name));
        put(dict, key, make_double(value));
        sys::CFRelease(key);
    }
    return dict;
}

}  // namespace

}  // namespace sim

namespace sys {

// The null rectangle is marked by an infinite origin, which keeps it distinct from an ordinary
// empty rectangle at 0, 0.
const CGRect CGRectNull{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}, {0, 0}};

bool CGRectIsNull(CGRect rect) { return std::isinf(rect.origin.x) || std::isinf(rect.origin.y); }

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect) {
    if (!dict || !rect || CFGetTypeID(dict) != CFDictionaryGetTypeID()) return false;
    // The numbers are gathered here first and rect is assigned only after all four were found, so
    // a failure leaves the caller's rectangle as it was.
    double v[4];
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        auto key = sim::make_string(std::string_view(names[i]));
        auto value = CFDictionaryGetValue(dict, key);
        CFRelease(key);
        // A missing entry arrives as null, for which CFGetTypeID returns 0, so it is turned down
        // here along with values of another type.
        if (CFGetTypeID(value) != CFNumberGetTypeID()) return false;
        // The result is ignored because v[i] is written even when the conversion is inexact;
        // integer values are accepted this way as well.
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &v[i]);
    }
    *rect = CGRect{{v[0], v[1]}, {v[2], v[3]}};
    return true;
}

const CFStringRef kCGWindowNumber = sim::constant_string("kCGWindowNumber");
const CFStringRef kCGWindowLayer = sim::constant_string("kCGWindowLayer");
const CFStringRef kCGWindowBounds = sim::constant_string("kCGWindowBounds");
const CFStringRef kCGWindowOwnerPID = sim::constant_string("kCGWindowOwnerPID");
const CFStringRef kCGWindowOwnerName = sim::constant_string("kCGWindowOwnerName");
const CFStringRef kCGWindowName = sim::constant_string("kCGWindowName");
const CFStringRef kCGWindowIsOnscreen = sim::constant_string("kCGWindowIsOnscreen");
const CFStringRef kCGWindowAlpha = sim::constant_string("kCGWindowAlpha");

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window) {
    sim::enter("CGWindowListCopyWindowInfo");
    if (sim::null_result("CGWindowListCopyWindowInfo")) return nullptr;
    // What the list shows, copied under the lock; the dictionaries are made
    // after it, so that the desktop is not held up by them.
    struct Row {
        // Names are copied as strings, not pointed to, because the rows outlive the lock. The
        // optionals keep a missing name, whose key is left out of the dictionary, apart from an
        // empty one, whose key is present.
        uint32_t number;
        int32_t layer;
        CGRect bounds;
        pid_t pid;
        std::optional<std::u16string> owner;
        std::optional<std::u16string> name;
        bool on_screen;
    };
    std::vector<Row> rows;
    {
        auto lock = sim::lock_world();
        sim::World& w = sim::world();
        const bool on_screen_only = option & (kCGWindowListOptionOnScreenOnly | kCGWindowListOptionOnScreenAboveWindow |
                                              kCGWindowListOptionOnScreenBelowWindow);
        // Remembers the app for each process, so one with several windows is looked up once; a
        // failed lookup is remembered as null. The pointers are used only while the lock is held.
        std::map<pid_t, const sim::App*> owners;
        bool before_relative = true;
        for (uint32_t n : w.stacking) {
            const sim::Window& win = w.windows.at(n);
            bool is_relative = n == relative_to_window;
            bool take;
            // True when the including option is set and no other, apart from excluding desktop
            // elements, which is disregarded. Then only the named window is listed, whether or not
            // it is on screen.
            if (option & kCGWindowListOptionIncludingWindow && !(option & ~kCGWindowListOptionIncludingWindow &
                                                                  ~kCGWindowListExcludeDesktopElements)) {
                take = is_relative;
            } else {
                // With none of the three on-screen options every window passes. A relative window
                // of 0 turns off the above and below tests that follow, leaving just the on-screen
                // one.
                take = !on_screen_only || w.on_screen(win);
                if (option & kCGWindowListOptionOnScreenAboveWindow && relative_to_window) take = take && before_relative;
                if (option & kCGWindowListOptionOnScreenBelowWindow && relative_to_window)
                    take = take && !before_relative && !is_relative;
                // Comes after the filters so that it can overrule them: below combined with
                // including lists the named window as well as those under it, even if it is off
                // screen.
                if (is_relative && (option & kCGWindowListOptionIncludingWindow)) take = true;
            }
            if (is_relative) before_relative = false;
            if (!take) continue;
            auto owner = owners.find(win.pid);
            if (owner == owners.end()) owner = owners.emplace(win.pid, w.app(win.pid)).first;
            Row row{win.number, win.layer, win.bounds, win.pid, std::nullopt, std::nullopt, w.on_screen(win)};
            // An unknown process or an app without a name leaves the owner unset, and the row is
            // still listed.
            if (owner->second && owner->second->name) row.owner = *owner->second->name;
            // Window names are given only to processes with Screen Recording.
            if (w.permissions.screen_recording) row.name = win.ws_name ? *win.ws_name : win.title;
            rows.push_back(std::move(row));
        }
    }
    auto out = CFArrayCreateMutable(nullptr, 0, nullptr);
    for (const Row& row : rows) {
        auto dict = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        sim::put(dict, kCGWindowNumber, sim::make_int(row.number, kCFNumberSInt32Type));
        sim::put(dict, kCGWindowLayer, sim::make_int(row.layer, kCFNumberSInt32Type));
        sim::put(dict, kCGWindowBounds, sim::bounds_dictionary(row.bounds));
        sim::put(dict, kCGWindowOwnerPID, sim::make_int(row.pid, kCFNumberSInt32Type));
        sim::put(dict, kCGWindowAlpha, sim::make_double(1.0));
        if (row.owner) sim::put(dict, kCGWindowOwnerName, sim::make_string(*row.owner));
        if (row.name) sim::put(dict, kCGWindowName, sim::make_string(*row.name));
        // Set directly instead of through put, which would release a reference to the shared
        // constant that was never taken. Windows off screen have no such key at all, rather than a
        // false value.
        if (row.on_screen) CFDictionarySetValue(dict, kCGWindowIsOnscreen, kCFBooleanTrue);
        CFArrayAppendValue(out, dict);
        // The array holds its own reference by now, so this drops the one from creation and the
        // array alone keeps the dictionary.
        CFRelease(dict);
    }
    return out;
}

CGImageRef CGWindowListCreateImage(CGRect screen_bounds, CGWindowListOption list_option, CGWindowID window_id,
                                   CGWindowImageOption image_option) {
    sim::enter("CGWindowListCreateImage", "wid=" + std::to_string(window_id));
    auto lock = sim::lock_world();
    sim::World& w = sim::world();
    // Only captures of a single named window are made, so without the including option the result
    // is null, just as without the permission.
    if (!w.permissions.screen_recording || !(list_option & kCGWindowListOptionIncludingWindow)) return nullptr;
    sim::Window* win = w.window(window_id);
    if (!win) return nullptr;
    double scale = 1.0;
    if (!(image_option & kCGWindowImageNominalResolution)) {
        // The scale is that of the display showing the window's first space, or of the main
        // display when the window is in no space. Without any display it stays 1.
        sim::Display* d = win->spaces.empty() ? w.main_display() : w.display_of_space(win->spaces.front());
        scale = d ? d->scale : 1.0;
    }
    // A null rectangle asks for the whole window; any other is used as given, without being
    // clipped to the window.
    CGRect area = CGRectIsNull(screen_bounds) ? win->bounds : screen_bounds;
    if (area.size.width <= 0 || area.size.height <= 0) return nullptr;
    // Sizes are in points and become pixels here: 100.5 points at scale 2 give 201 pixels. A width
    // of 0.2 at scale 1 passes the test above but rounds to 0, hence the second test below.
    auto width = static_cast<uint32_t>(std::lround(area.size.width * scale));
    auto height = static_cast<uint32_t>(std::lround(area.size.height * scale));
    if (width == 0 || height == 0) return nullptr;
    // Crops of one window differ by where they are taken.
    uint32_t seed = win->number * 2654435761u;
    if (!CGRectIsNull(screen_bounds)) {
        seed ^= static_cast<uint32_t>(std::lround(area.origin.x)) * 40503u ^
                static_cast<uint32_t>(std::lround(area.origin.y)) * 9973u;
    }
    auto* image = sim::make_seeded_image(width, height, seed, scale);
    // An unreadable window still yields an image; the flag travels with it, so the capture itself
    // does not fail.
    image->unreadable = win->image_unreadable;
    return sim::ref<CGImageRef>(image);
}

CGDirectDisplayID CGMainDisplayID() {
    sim::enter("CGMainDisplayID");
    auto lock = sim::lock_world();
    sim::Display* d = sim::world().main_display();
    // With no display the ID is 0, so callers must be ready for that value.
    return d ? d->id : 0;
}

CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display) {
    sim::enter("CGDisplayCreateUUIDFromDisplayID");
    auto lock = sim::lock_world();
    sim::Display* d = sim::world().display(display);
    // A display without a UUID is treated like an unknown one, and both give null.
    if (!d || d->uuid.empty()) return nullptr;
    return sim::ref<CFUUIDRef>(new sim::UUID(d->uuid));
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    auto lock = sim::lock_world();
    sim::Display* d = sim::world().display(display);
    // An unknown display gives a rectangle of zeros, which CGRectIsNull does not recognize as
    // null.
    return d ? d->frame : CGRect{};
}

bool CGPreflightScreenCaptureAccess() {
    sim::enter("CGPreflightScreenCaptureAccess");
    auto lock = sim::lock_world();
    return sim::world().permissions.screen_recording;
}

bool CGRequestScreenCaptureAccess() {
    sim::enter("CGRequestScreenCaptureAccess");
    auto lock = sim::lock_world();
    auto& p = sim::world().permissions;
    // Asking does not grant anything: each call without the permission counts one more prompt, and
    // the unchanged permission is returned.
    if (!p.screen_recording) ++p.screen_recording_prompts;
    return p.screen_recording;
}

}  // namespace sys
