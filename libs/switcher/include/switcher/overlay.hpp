#pragma once
// The program's windows at the AppKit level: the panel class, collection
// behaviour and level they get at set-up, the settings window's frosted
// background, the activation policy that follows what is visible, and the
// presentation of a window in front of everything on the screen under the
// mouse; with the process activity that keeps App Nap away while the overlay
// shows, and the overlay's safe top inset.
//
// Every window, screen and application call runs on the main thread; a
// routine that finds itself elsewhere logs an "ABORT" line and does nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "macos_sys/appkit_windows.hpp"
#include "switcher/shell.hpp"
#include "switcher/worker_messages.hpp"

namespace switcher::overlay {

inline constexpr char panel_class_name[] = "KorvelPanel";
// Can join all Spaces (1) plus full-screen auxiliary (256).
inline constexpr sys::NSWindowCollectionBehavior resting_collection_behavior = 257;
// Move to the active Space (2) plus full-screen auxiliary (256).
inline constexpr sys::NSWindowCollectionBehavior forward_collection_behavior = 258;
// The status-window level.
inline constexpr sys::NSWindowLevel panel_level = 25;
// User-initiated activity that still allows idle system sleep, plus latency-critical.
inline constexpr std::uint64_t activity_options = 0xFF00EFFFFFull;
inline constexpr char activity_reason[] = "Korvel overlay is visible";

// Answers whether a presentation is still wanted when it runs.
using StillWanted = std::function<bool()>;

// Set-up, main thread: the window's class becomes KorvelPanel (registered
// on first use; a class of that name made elsewhere is fatal).
void convert_window_to_panel(shell::Shell& shell, std::string_view label);
// Set-up, main thread: collection behaviour 257, level 25, non-activating panel style.
void configure_window_collection_behavior_early(shell::Shell& shell, std::string_view label);
// Set-up, main thread: the frosted background under the content. Applied
// again it replaces the background view it made before.
void apply_window_vibrancy(shell::Shell& shell, std::string_view label);

// Regular while the overlay or the settings window is visible, accessory
// otherwise. Main thread: it reads what is visible now.
void sync_activation_policy(shell::Shell& shell);

// Brings the window in front of everything on the screen under the mouse.
// Main thread; later steps go through the main queue, so the shell must
// outlive them.
void present_over_everything(const std::shared_ptr<shell::Shell>& shell, std::string_view label,
                             StillWanted still_wanted);

// Posts the overlay's presentation for a session opened under `generation`;
// it is still wanted while the counter holds that value. Any thread.
void show_overlay(const std::shared_ptr<shell::Shell>& shell, const worker::Generation& counter,
                  std::uint64_t generation);

// Hides the overlay: the window's hide and the policy that follows are one
// main-queue task, so the policy is read after the hide; the process
// activity ends at once. The caller has already moved the generation on.
// Any thread.
void hide_overlay(const std::shared_ptr<shell::Shell>& shell);

// Begins the process activity unless one is held or the presentation is no
// longer wanted (decided under the activity's lock, which the hide takes
// too, so an activity never outlives the hide of its session).
bool begin_no_app_nap_activity(const StillWanted& still_wanted);
// Ends the activity when one is held.
void end_no_app_nap_activity();
bool no_app_nap_activity_held();

// Starts the overlay's four-second transparency trace; returns at once.
void spawn_transparency_diagnostic(const std::shared_ptr<shell::Shell>& shell);

// Main thread: the top inset in points of the overlay's screen; 0 elsewhere.
double overlay_safe_top(shell::Shell& shell);
// The "overlay_safe_top" command: the inset computed on the main thread,
// waited for at most `bound`; 0 when the answer does not come in time.
double overlay_safe_top_command(const std::shared_ptr<shell::Shell>& shell,
                                std::chrono::nanoseconds bound = std::chrono::seconds(1));

// The panel's title-strip rule: a left mouse-down in a titled window, in
// the top 48 points, at least 96 points from the left and 430 from the
// right edge (bounds included), starts a window drag.
bool starts_title_drag(sys::NSEventType type, sys::NSWindowStyleMask style, sys::CGPoint location,
                       sys::CGSize window);
// The frosted background's material for an AppKit version; 0 when too old
// for the heads-up-display material.
sys::NSVisualEffectMaterial vibrancy_material(double appkit_version);

// How the short-lived diagnostic threads (the post-show check and the
// transparency trace) are started: detached threads unless a test installs
// its own starter. Returns the previous starter.
using ThreadStarter = std::function<void(std::function<void()> body)>;
ThreadStarter set_diagnostic_thread_starter(ThreadStarter starter);

// AppKit's text form of a rectangle and a point: "{{x, y}, {w, h}}", "{x, y}".
std::string rect_text(sys::CGRect rect);
std::string point_text(sys::CGPoint point);

}  // namespace switcher::overlay
