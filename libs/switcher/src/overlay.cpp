// The program's windows at the AppKit level: panel class, set-up, frosted
// background, activation policy, presentation and the App Nap activity.

#include "switcher/overlay.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "applog/log.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "macos_sys/host/threads.hpp"
#include "macos_sys/owned.hpp"
#include "platform_macos/error.hpp"
#include "thread_starter.hpp"

namespace switcher::overlay {

namespace {

// Turns the shell's windows into panels and brings them to the front, working on the NSWindow
// beneath each shell window. Set-up swaps a window's class, sets its level and behaviour, and adds
// a blurred background. Presenting takes two main-queue turns: the first places the window while
// it is ordered out, the second activates the app and orders it front. A caller's predicate is
// asked again at each stage, so a session that ended meanwhile is dropped. The App Nap activity
// lives in one mutex-guarded slot, and diagnostic threads just sleep and post their readings to
// the main queue.
constexpr std::string_view area = "korvel[overlay]: ";

// Heads-up-display window material; appearance-based before AppKit 1671.
constexpr sys::NSVisualEffectMaterial hud_material = 13;
constexpr double hud_material_appkit = 1671;
// Below this AppKit version apply_window_vibrancy logs a failure and leaves the window as it was.
constexpr double visual_effect_appkit = 1343;
constexpr sys::NSVisualEffectBlendingMode behind_window = 0;
constexpr sys::NSVisualEffectState always_active = 1;
constexpr double vibrancy_corner_radius = 22;
// Width and height sizable.
constexpr sys::NSAutoresizingMaskOptions follows_size = 18;

// The post-show log line spells this delay out as "+400ms", so the two have to change together.
constexpr std::chrono::milliseconds post_show_delay{400};
constexpr std::chrono::milliseconds transparency_step{250};
// With the 250 ms step, 16 rounds cover the first 4 seconds after a presentation.
constexpr int transparency_rounds = 16;

std::string text(std::string_view s) { return std::string(s); }
const char* yes_no(bool b) { return b ? "true" : "false"; }

// Log form of a number: whole values print without a fraction, so 38.0 gives "38" and 0.5 gives
// "0.5". NaN and infinities are handled first because neither could be cast to an integer.
std::string number_text(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
    // The 1e15 bound keeps the cast well inside the range of long long; larger whole values take
    // the to_chars path below.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

// ---- The panel class

std::mutex& class_mutex() {
    static std::mutex m;
    return m;
}
// Read and written only under class_mutex(); null until the first conversion registers the class.
sys::Class g_panel_class = nullptr;

// Registers the class on first use and returns the cached one afterwards. The Objective-C runtime
// accepts a class name once per process, so the lock is held for the whole registration: two
// threads arriving together must not both try to allocate it.
sys::Class panel_class() {
    std::lock_guard lock(class_mutex());
    if (g_panel_class) return g_panel_class;
    // The class is put onto windows that already exist, whose memory was sized for their first
    // class. It therefore adds methods only; an instance variable added here would have no room in
    // those objects.
    sys::Class cls = sys::objc_allocateClassPair(sys::objc_getClass("NSPanel"), panel_class_name, 0);
    if (!cls) platform_macos::error::fatal("failed to allocate KorvelPanel class (name already taken?)");
    sys::class_addProtocol(cls, sys::objc_getProtocol("NSObject"));
    // AppKit refuses key status to a window with neither a title bar nor a resize bar unless this
    // method says yes, and without key status the window would get no keyboard input.
    sys::class_addMethod(cls, "canBecomeKeyWindow", sys::BOOLWindowMethod([](sys::NSWindowRef) { return true; }));
    sys::class_addMethod(cls, "sendEvent:",
                         sys::EventWindowMethod([cls](sys::NSWindowRef self, sys::NSEventRef event) {
                             // A press in the title strip becomes a window drag and is consumed:
                             // the return keeps it from reaching the views under it.
                             if (starts_title_drag(sys::NSEvent_type(event), sys::NSWindow_styleMask(self),
                                                   sys::NSEvent_locationInWindow(event),
                                                   sys::NSWindow_frame(self).size)) {
                                 sys::NSWindow_performWindowDragWithEvent(self, event);
                                 return;
                             }
                             // The superclass is looked up from cls rather than from the object's
                             // own class. If the object ever belongs to a subclass of cls,
                             // starting from its own class would lead back to this method and
                             // recurse.
                             sys::NSWindow_sendEventToSuperclassOf(cls, self, event);
                         }));
    sys::objc_registerClassPair(cls);
    g_panel_class = cls;
    return cls;
}

// ---- Finding a window's NSWindow

struct Found {
    // setup_window fills exactly one of the two fields, so callers test failure first and may then
    // use window unchecked.
    sys::NSWindowRef window = nullptr;
    // The failure's line, when there is no window.
    std::optional<std::string> failure;
};

// The "<routine>(<label>) ABORT -- ..." lines of the set-up routines.
Found setup_window(shell::Shell& shell, std::string_view routine, std::string_view label) {
    const std::string head = text(area) + text(routine) + "(" + text(label) + ") ABORT -- ";
    if (!shell.has_window(label)) return {nullptr, head + "no such window"};
    const shell::NativeView native = shell.native_view(label);
    if (native.error || !native.view) {
        return {nullptr, head + "could not obtain the native window: " + native.error.value_or("no native view")};
    }
    sys::NSWindowRef window = sys::NSView_window(native.view);
    if (!window) return {nullptr, head + "the native window is null"};
    return {window, std::nullopt};
}

// The window's NSWindow without a log line; null on any failure.
sys::NSWindowRef quiet_window(shell::Shell& shell, std::string_view label) {
    if (!shell.has_window(label)) return nullptr;
    const shell::NativeView native = shell.native_view(label);
    if (native.error || !native.view) return nullptr;
    return sys::NSView_window(native.view);
}

// ---- Screens

std::optional<sys::NSScreen> screen_under_mouse(sys::CGPoint mouse, const std::vector<sys::NSScreen>& screens) {
    // Edges are inclusive on all four sides, so a point on the border of two adjoining screens
    // belongs to whichever comes first in the list.
    for (const auto& s : screens) {
        const auto& f = s.frame;
        if (mouse.x >= f.origin.x && mouse.x <= f.origin.x + f.size.width && mouse.y >= f.origin.y &&
            mouse.y <= f.origin.y + f.size.height) {
            return s;
        }
    }
    // A pointer outside every frame falls back to the first screen; the result is empty only when
    // there are no screens at all.
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

// ---- The process activity

struct ActivitySlot {
    std::mutex mutex;
    // Non-null exactly while an activity is held; guarded by mutex.
    sys::NSActivityTokenRef token = nullptr;
};
ActivitySlot& activity_slot() {
    // Allocated once and never deleted, so a thread still running during process exit can't find
    // the mutex destroyed.
    static auto* slot = new ActivitySlot();
    return *slot;
}

// ---- Diagnostic threads

detail::ThreadStarterSlot& diagnostic_starter() {
    static auto* slot = new detail::ThreadStarterSlot();
    return *slot;
}

// Runs body on a detached thread through the replaceable starter. The fallback holds name by
// reference, so it has to run before this function returns. A thread that can't be created costs
// only a log line: the diagnostics must not disturb the presentation.
void start_diagnostic(std::string name, std::function<void()> body) {
    diagnostic_starter().start(std::move(body), [&name](std::function<void()> run) {
        try {
            sys::host::spawn_thread(std::move(name), std::move(run)).detach();
        } catch (const std::system_error&) {
            applog::log_line(text(area) + "could not start a diagnostic thread");
        }
    });
}

// Sleeps through interruptions: the clock's sleep returns only when the time has passed.
void sleep_steady(std::chrono::nanoseconds duration) { sys::host::sleep_for(duration); }

// Waits on its own thread but reads the window on the main one, where AppKit state belongs. The
// window is looked up again by label after the delay, because it may have gone in the meantime and
// a pointer kept from before could dangle.
void spawn_post_show_check(const std::shared_ptr<shell::Shell>& shell, std::string label) {
    start_diagnostic("korvel-overlay-check", [shell, label = std::move(label)] {
        sleep_steady(post_show_delay);
        sys::host::post_to_main([shell, label] {
            if (!sys::host::is_main_thread()) return;
            sys::NSWindowRef window = quiet_window(*shell, label);
            if (!window) return;
            applog::log_line(text(area) + "(" + label + ") +400ms -- isAppActive=" + yes_no(sys::NSApp_isActive()) +
                             " isKeyWindow=" + yes_no(sys::NSWindow_isKeyWindow(window)) +
                             " isOnActiveSpace=" + yes_no(sys::NSWindow_isOnActiveSpace(window)) +
                             " isVisible=" + yes_no(sys::NSWindow_isVisible(window)));
        });
    });
}

// ---- Presentation

void activation_step(const std::shared_ptr<shell::Shell>& shell, const std::string& label,
                     const StillWanted& still_wanted) {
    // Second check of the session: it may have ended between the turn that placed the window and
    // this one. Returning here leaves the window ordered out.
    if (!still_wanted()) {
        applog::log_line(text(area) + "(" + label +
                         ") ABORT (nested) -- session already ended before activate/orderFront ran (stale generation)");
        return;
    }
    // The predicate is passed along to be asked once more under the activity lock. The result is
    // ignored, since an activity already held serves just as well.
    if (label == shell::overlay_window) begin_no_app_nap_activity(still_wanted);
    if (!sys::host::is_main_thread()) return;
    sys::NSWindowRef window = quiet_window(*shell, label);
    if (!window) return;
    // Must precede activation: this temporary behaviour is in force while the window comes
    // forward, and the task posted at the end restores the resting one in a later main-queue turn.
    sys::NSWindow_setCollectionBehavior(window, forward_collection_behavior);
    applog::log_line(text(area) + "(" + label + ") activationPolicy right before activate() = " +
                     std::to_string(static_cast<std::int64_t>(sys::NSApp_activationPolicy())));
    sys::NSApp_activate();
    applog::log_line(text(area) + "(" + label + ") isActive after activate() = " + yes_no(sys::NSApp_isActive()));
    sys::NSWindow_makeKeyAndOrderFront(window);
    // makeKeyAndOrderFront may leave the window behind another app's windows if activation has not
    // taken effect yet; this call raises it whether or not the app is active.
    sys::NSWindow_orderFrontRegardless(window);
    applog::log_line(text(area) + "(" + label + ") done -- isVisible=" + yes_no(sys::NSWindow_isVisible(window)) +
                     " isKeyWindow=" + yes_no(sys::NSWindow_isKeyWindow(window)) +
                     " isOnActiveSpace=" + yes_no(sys::NSWindow_isOnActiveSpace(window)) +
                     " isMiniaturized=" + yes_no(sys::NSWindow_isMiniaturized(window)));
    // Back to every Space once it has moved to this one.
    sys::host::post_to_main([shell, label] {
        if (sys::NSWindowRef again = quiet_window(*shell, label)) {
            sys::NSWindow_setCollectionBehavior(again, resting_collection_behavior);
        }
    });
}

}  // namespace

// Decides whether a mouse press should move the window. Window coordinates start at the bottom
// left, so the strip is the top 48 points, less 96 at the left and 430 at the right. In a 1200 by
// 800 window that is x from 96 to 770 and y from 752 up. A window narrower than 526 points has no
// such strip, and an untitled one never drags.
bool starts_title_drag(sys::NSEventType type, sys::NSWindowStyleMask style, sys::CGPoint location,
                       sys::CGSize window) {
    if (type != sys::NSEventTypeLeftMouseDown || (style & sys::NSWindowStyleMaskTitled) == 0) return false;
    return location.x >= 96 && location.y >= window.height - 48 && location.x <= window.width - 430;
}

// The bound itself counts as new: 1671 gives the heads-up material, anything lower gives 0.
sys::NSVisualEffectMaterial vibrancy_material(double appkit_version) {
    return appkit_version < hud_material_appkit ? 0 : hud_material;
}

// One slot serves both the post-show check and the transparency readings, so a replacement starter
// receives the bodies of both.
ThreadStarter set_diagnostic_thread_starter(ThreadStarter starter) {
    return diagnostic_starter().exchange(std::move(starter));
}

// Origin first, then size, for example "{{0, 70}, {1440, 800}}".
std::string rect_text(sys::CGRect r) {
    return "{{" + number_text(r.origin.x) + ", " + number_text(r.origin.y) + "}, {" + number_text(r.size.width) +
           ", " + number_text(r.size.height) + "}}";
}

std::string point_text(sys::CGPoint p) { return "{" + number_text(p.x) + ", " + number_text(p.y) + "}"; }

// Changes the class of the live object in place, so every pointer to the window stays valid. It
// does not switch threads itself; as with other AppKit window work, call it on the main thread.
void convert_window_to_panel(shell::Shell& shell, std::string_view label) {
    const Found found = setup_window(shell, "convert_window_to_panel", label);
    if (found.failure) {
        applog::log_line(*found.failure);
        return;
    }
    const std::string before = sys::class_getName(sys::object_getClass(found.window));
    sys::object_setClass(found.window, panel_class());
    const std::string after = sys::class_getName(sys::object_getClass(found.window));
    applog::log_line(text(area) + "(" + text(label) + ") converted " + before + " -> " + after);
}

// Call it after convert_window_to_panel: AppKit supports the non-activating style only on an
// NSPanel or a subclass of it.
void configure_window_collection_behavior_early(shell::Shell& shell, std::string_view label) {
    const Found found = setup_window(shell, "configure_window_collection_behavior_early", label);
    if (found.failure) {
        applog::log_line(*found.failure);
        return;
    }
    sys::NSWindowRef w = found.window;
    sys::NSWindow_setCollectionBehavior(w, resting_collection_behavior);
    sys::NSWindow_setLevel(w, panel_level);
    // Or-ed into the current mask so that the title bar, resizing and other style bits survive.
    sys::NSWindow_setStyleMask(w, sys::NSWindow_styleMask(w) | sys::NSWindowStyleMaskNonactivatingPanel);
    applog::log_line(text(area) + "configure_window_collection_behavior_early(" + text(label) +
                     ") done -- collectionBehavior=" + std::to_string(sys::NSWindow_collectionBehavior(w)) +
                     " level=" + std::to_string(sys::NSWindow_level(w)) + " isVisible=" +
                     yes_no(sys::NSWindow_isVisible(w)) + " styleMask=" + std::to_string(sys::NSWindow_styleMask(w)));
}

// Puts a blurred view behind the window's content. An unknown label returns silently, while each
// later obstacle logs its reason; all the checks come before the first change, so a failure leaves
// the existing background alone.
void apply_window_vibrancy(shell::Shell& shell, std::string_view label) {
    if (!shell.has_window(label)) return;
    const auto fail = [&](const std::string& reason) {
        applog::log_line(text(area) + "failed to apply vibrancy to '" + text(label) + "': " + reason);
    };
    const shell::NativeView native = shell.native_view(label);
    if (native.error || !native.view) {
        fail("the native window could not be obtained: " + native.error.value_or("no native view"));
        return;
    }
    if (!sys::host::is_main_thread()) {
        fail("it must run on the main thread.");
        return;
    }
    if (sys::NSAppKitVersionNumber < visual_effect_appkit) {
        fail("AppKit " + number_text(sys::NSAppKitVersionNumber) + " has no visual-effect view.");
        return;
    }
    sys::NSWindowRef window = sys::NSView_window(native.view);
    sys::NSViewRef content = window ? sys::NSWindow_contentView(window) : nullptr;
    if (!content) {
        fail("the native window has no content view.");
        return;
    }
    // One background view: the one a previous call made is replaced, never stacked.
    const sys::Class effect_class = sys::objc_getClass("NSVisualEffectView");
    // Compares for the exact class, so views of a class derived from NSVisualEffectView stay. Any
    // direct subview of exactly that class is removed, whoever added it.
    for (sys::NSViewRef sub : sys::NSView_subviews(content)) {
        if (sys::object_getClass(sub) == effect_class) sys::NSView_removeFromSuperview(sub);
    }
    sys::NSViewRef effect = sys::NSVisualEffectView_initWithFrame(sys::NSView_bounds(content));
    sys::NSVisualEffectView_setMaterial(effect, vibrancy_material(sys::NSAppKitVersionNumber));
    sys::NSView_setLayerCornerRadius(effect, vibrancy_corner_radius);
    sys::NSVisualEffectView_setBlendingMode(effect, behind_window);
    // By default the effect follows the window's active state and would turn flat whenever the
    // window lost focus.
    sys::NSVisualEffectView_setState(effect, always_active);
    sys::NSView_setAutoresizingMask(effect, follows_size);
    // Below with no reference view means beneath all siblings, so the page stays visible on top of
    // the blur.
    sys::NSView_addSubview_positioned_relativeTo(content, effect, sys::NSWindowBelow, nullptr);
    // The content view retains its subview, so our own reference from the init is given up here;
    // keeping it would leak one view per call.
    sys::NSObject_release(effect);
}

// The app is a regular one, with a Dock icon and menu bar, while either window is visible, and an
// accessory otherwise. It reads the visibility of the moment, so call it after a show or hide has
// taken effect.
void sync_activation_policy(shell::Shell& shell) {
    const bool visible = shell.window_visible(shell::overlay_window) || shell.window_visible(shell::settings_window);
    shell.set_activation_policy(visible ? sys::NSApplicationActivationPolicyRegular
                                        : sys::NSApplicationActivationPolicyAccessory);
}

// First half of a presentation: shows the window through the shell, takes it off screen, positions
// it and sets its level, then queues activation_step for the second half. It does not move itself
// to the main thread; called elsewhere, it logs and stops before touching the window.
void present_over_everything(const std::shared_ptr<shell::Shell>& shell, std::string_view label_view,
                             StillWanted still_wanted) {
    const std::string label(label_view);
    applog::log_line(text(area) + "present_over_everything(" + label + ") called");
    if (!still_wanted()) {
        applog::log_line(text(area) + "(" + label +
                         ") ABORT -- session already ended by the time this ran (stale generation)");
        return;
    }
    // Started ahead of the checks below, so the readings are scheduled even when the presentation
    // aborts after this point.
    if (label == shell::overlay_window) spawn_transparency_diagnostic(shell);
    if (!sys::host::is_main_thread()) {
        applog::log_line(text(area) + "ABORT -- present_over_everything(" + label +
                         ") must run on the main thread (not on main thread)");
        return;
    }
    if (!shell->has_window(label)) {
        applog::log_line(text(area) + "ABORT -- no window labelled \"" + label + "\" exists");
        return;
    }
    // Only settings switches the policy here; for the overlay it is left as it is.
    if (label == shell::settings_window) shell->set_activation_policy(sys::NSApplicationActivationPolicyRegular);
    shell->show_window(label);

    const shell::NativeView native = shell->native_view(label);
    if (native.error || !native.view) {
        applog::log_line(text(area) + "ABORT -- obtaining the native window of \"" + label +
                         "\" failed: " + native.error.value_or("no native view"));
        return;
    }
    sys::NSWindowRef window = sys::NSView_window(native.view);
    if (!window) {
        applog::log_line(text(area) + "ABORT -- the native window of \"" + label + "\" is a null pointer");
        return;
    }
    applog::log_line(text(area) + "(" + label +
                     ") got valid NSWindow pointer, applying collection behavior/level/activation");
    // Hides the window again so that the move and the level change happen off screen. Nothing
    // later in this function brings it back; activation_step does.
    sys::NSWindow_orderOut(window);

    const sys::CGPoint mouse = sys::NSEvent_mouseLocation();
    const std::vector<sys::NSScreen> screens = sys::NSScreen_screens();
    if (const auto screen = screen_under_mouse(mouse, screens)) {
        // Prefers the shell's idea of the size and falls back to the AppKit frame when the shell
        // has none.
        const sys::CGSize size = shell->window_size(label).value_or(sys::NSWindow_frame(window).size);
        sys::CGPoint origin;
        if (label == shell::overlay_window) {
            // Top-left of the whole screen: the page sizes the overlay to the screen itself.
            origin = {screen->frame.origin.x, screen->frame.origin.y + screen->frame.size.height - size.height};
        } else {
            // Other windows are centred in the area left free by the menu bar and Dock. With a
            // visible frame at (0, 70) of 1440 by 800, an 800 by 600 window gets its origin at
            // (320, 170).
            const auto& v = screen->visibleFrame;
            origin = {v.origin.x + (v.size.width - size.width) / 2, v.origin.y + (v.size.height - size.height) / 2};
        }
        sys::NSWindow_setFrameOrigin(window, origin);
        // The shell's own window goes where AppKit's did: its coordinates
        // start at the top left of the main screen.
        const double main_top = screens.front().frame.origin.y + screens.front().frame.size.height;
        // Turns the bottom-left origin into a distance from the top. On a main screen 900 high, a
        // window 600 high with its origin at y 170 has its top edge at 770, so the shell is given
        // 900 - 770 = 130. A window on a screen above the main one gets a negative y.
        shell->move_window(label, {origin.x, main_top - (origin.y + size.height)});
        applog::log_line(text(area) + "(" + label + ") repositioned to screen at " + rect_text(screen->frame) +
                         " (mouse was at " + point_text(mouse) + ")");
    } else {
        applog::log_line(text(area) + "(" + label +
                         ") no NSScreen found at all -- leaving window position untouched");
    }

    sys::NSWindow_setCollectionBehavior(window, resting_collection_behavior);
    applog::log_line(text(area) + "(" + label + ") collectionBehavior now = " +
                     std::to_string(sys::NSWindow_collectionBehavior(window)));
    sys::NSWindow_setLevel(window, panel_level);
    applog::log_line(text(area) + "(" + label + ") level now = " + std::to_string(sys::NSWindow_level(window)) +
                     " (requested " + std::to_string(panel_level) + ")");

    // Posted even though this is already the main thread, so activation happens in a later turn of
    // the queue. The predicate is moved into the task and must not be used after this line.
    sys::host::post_to_main(
        [shell, label, still_wanted = std::move(still_wanted)] { activation_step(shell, label, still_wanted); });
    spawn_post_show_check(shell, label);
}

// Can be called from another thread, since the work is posted. The predicate compares the live
// counter with the generation given here: if the call was for 7 and the counter reads 8 when the
// task runs, nothing is shown.
void show_overlay(const std::shared_ptr<shell::Shell>& shell, const worker::Generation& counter,
                  std::uint64_t generation) {
    sys::host::post_to_main([shell, counter, generation] {
        present_over_everything(shell, shell::overlay_window,
                                [counter, generation] { return counter->load(std::memory_order_seq_cst) == generation; });
    });
}

void hide_overlay(const std::shared_ptr<shell::Shell>& shell) {
    // One task: the policy is computed from what is visible after the hide.
    sys::host::post_to_main([shell] {
        shell->hide_window(shell::overlay_window);
        sync_activation_policy(*shell);
    });
    // Runs at once on the calling thread, so the activity may end before the window is actually
    // hidden.
    end_no_app_nap_activity();
}

// Returns true only when this call started an activity: false if one is already held, the session
// is over or the system returned no token. An empty predicate counts as wanted.
bool begin_no_app_nap_activity(const StillWanted& still_wanted) {
    auto& slot = activity_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.token) return false;
    // Asked while the lock is held. If the session is marked as over before
    // end_no_app_nap_activity is called, then either this check sees it or the end call finds the
    // token; an activity can't slip in between and stay held.
    if (still_wanted && !still_wanted()) return false;
    const auto reason = sys::adopt(sys::CFStringCreateWithCString(nullptr, activity_reason, sys::kCFStringEncodingUTF8));
    slot.token = sys::NSProcessInfo_beginActivityWithOptions(activity_options, reason.get());
    return slot.token != nullptr;
}

// Does nothing when no activity is held, so repeated calls are harmless. The exchange empties the
// slot in the same step that takes the token, so two concurrent calls can't both end it.
void end_no_app_nap_activity() {
    sys::NSActivityTokenRef token = nullptr;
    {
        auto& slot = activity_slot();
        std::lock_guard lock(slot.mutex);
        token = std::exchange(slot.token, nullptr);
        if (token) sys::NSProcessInfo_endActivity(token);
    }
    // The token was ours from its begin.
    if (token) sys::CFRelease(token);
}

bool no_app_nap_activity_held() {
    auto& slot = activity_slot();
    std::lock_guard lock(slot.mutex);
    return slot.token != nullptr;
}

// Logs the overlay's opacity and visibility at intervals after a presentation, from 250 ms to 4000
// ms.
void spawn_transparency_diagnostic(const std::shared_ptr<shell::Shell>& shell) {
    start_diagnostic("korvel-transparency", [shell] {
        for (int i = 0; i < transparency_rounds; ++i) {
            sleep_steady(transparency_step);
            // The scheduled time, not a measured one: round 0 gives 250 and round 15 gives 4000.
            // If the main thread is busy, readings are taken later than the label says.
            const int t = (i + 1) * static_cast<int>(transparency_step.count());
            sys::host::post_to_main([shell, t] {
                if (!sys::host::is_main_thread()) return;
                sys::NSWindowRef window = quiet_window(*shell, shell::overlay_window);
                if (!window) return;
                applog::log_line("korvel[transparency-diag]: t=" + std::to_string(t) +
                                 "ms alphaValue=" + number_text(sys::NSWindow_alphaValue(window)) +
                                 " occlusionState=" + std::to_string(sys::NSWindow_occlusionState(window)) +
                                 " isKeyWindow=" + yes_no(sys::NSWindow_isKeyWindow(window)) +
                                 " isVisible=" + yes_no(sys::NSWindow_isVisible(window)) +
                                 " appIsActive=" + yes_no(sys::NSApp_isActive()));
            });
        }
    });
}

// Height at the top of the overlay's screen taken up by the camera housing or the menu bar,
// whichever reaches lower. Uses the screen the overlay is on, or the one under the pointer when it
// has none; 0 when off the main thread or without a screen.
double overlay_safe_top(shell::Shell& shell) {
    if (!sys::host::is_main_thread()) return 0;
    std::optional<sys::NSScreen> screen;
    if (sys::NSWindowRef window = quiet_window(shell, shell::overlay_window)) screen = sys::NSWindow_screen(window);
    if (!screen) screen = screen_under_mouse(sys::NSEvent_mouseLocation(), sys::NSScreen_screens());
    if (!screen) return 0;
    // Filters each value before the comparison, because std::max gives order-dependent results
    // once a NaN is among its arguments.
    const auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    const double top = finite_or_zero(screen->safeAreaInsets ? screen->safeAreaInsets->top : 0.0);
    // Gap between the top of the screen and the top of its usable area. With a frame 982 high and
    // a visible area ending at 944, the gap is 38; next to a safe-area inset of 32, the result is
    // 38.
    const double menu = finite_or_zero((screen->frame.origin.y + screen->frame.size.height) -
                                       (screen->visibleFrame.origin.y + screen->visibleFrame.size.height));
    const double result = std::max({top, menu, 0.0});
    applog::log_line(text(area) + "safe top inset " + number_text(result) + " (safeArea " + number_text(top) +
                     ", frame " + rect_text(screen->frame) + ", visible " + rect_text(screen->visibleFrame) + ")");
    return result;
}

// Lets another thread ask for the inset, waiting at most bound and answering 0 if the wait fails.
// The value is shared with the task, so a task that runs after the wait was given up still writes
// to live memory; in that case the value is not read here.
double overlay_safe_top_command(const std::shared_ptr<shell::Shell>& shell, std::chrono::nanoseconds bound) {
    auto result = std::make_shared<double>(0.0);
    if (!sys::host::run_on_main_and_wait([shell, result] { *result = overlay_safe_top(*shell); }, bound)) return 0;
    return std::isfinite(*result) ? *result : 0;
}

}  // namespace switcher::overlay
