/*
 * Builds the simulated desktop that the activation tests start from, and the exact log text they
 * compare against. The build function resets the simulator, launches the applications and returns
 * their ids in a Scene, so it has to run before the helpers that make elements or log text. The
 * expected log follows the same decisions as a focus run with one function missing, from the
 * connection id down to the final Space.
 */
#pragma once
// A small desktop for the activation tests: the user is on one Space with a
// mail application in front; an editor has two windows here and one on
// another Space.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/accessibility.hpp"
#include "macos_sys/owned.hpp"
#include "macos_sys/window_server_private.hpp"
#include "platform_macos/activation.hpp"
#include "platform_macos/cgs_activation.hpp"
#include "platform_macos/cgs_remote_token.hpp"

namespace activation_scene {

// Process ids, Spaces and window numbers that build hands to a test; 0 means not filled in.
struct Scene {
    pid_t target = 0;  // the editor
    pid_t other = 0;   // the mail application, in front
    pid_t other_space_app = 0;
    std::uint64_t origin_space = 0;
    std::uint64_t far_space = 0;
    std::uint32_t target_front_window = 0;
    std::uint32_t target_back_window = 0;
    std::uint32_t target_far_window = 0;
};

// Only this program stays running; everything else comes from the test.
inline void clear_desktop() {
    sim::reset();
    for (const auto& app : sim::apps()) {
        if (app.pid != sim::self_pid()) sim::quit_app(app.pid);
    }
}

// Without a Space the spec keeps its default, which the scene relies on for windows that belong on
// the current Space.
inline sim::WindowSpec window_on(std::u16string title, std::optional<std::uint64_t> space) {
    sim::WindowSpec spec;
    spec.title = std::move(title);
    if (space) spec.spaces = {*space};
    return spec;
}

// A user Space of the main display other than the current one.
inline std::uint64_t other_space() {
    for (auto space : sim::spaces()) {
        if (space != sim::current_space()) return space;
    }
    // Zero stands for no second Space.
    return 0;
}

inline Scene build() {
    clear_desktop();
    Scene scene;
    scene.origin_space = sim::current_space();
    scene.far_space = other_space();

    sim::AppSpec editor;
    editor.bundle_id = "com.example.editor";
    editor.name = u"Editor";
    scene.target = sim::launch_app(editor);
    scene.target_far_window = sim::open_window(scene.target, window_on(u"Far - Editor", scene.far_space));
    scene.target_back_window = sim::open_window(scene.target, window_on(u"Back - Editor", std::nullopt));
    scene.target_front_window = sim::open_window(scene.target, window_on(u"Front - Editor", std::nullopt));

    sim::AppSpec notes;
    notes.bundle_id = "com.example.notes";
    notes.name = u"Notes";
    scene.other_space_app = sim::launch_app(notes);
    sim::open_window(scene.other_space_app, window_on(u"Ideas", scene.far_space));

    sim::AppSpec mail;
    mail.bundle_id = "com.example.mail";
    mail.name = u"Mail";
    scene.other = sim::launch_app(mail);
    sim::open_window(scene.other, window_on(u"Inbox - Mail", std::nullopt));
    // Activated after the other launches, so that mail and not the editor is in front when a test
    // begins.
    sim::activate_app(scene.other);
    // Forgets the calls made during set-up, so that a test's call counts start from here.
    sim::clear_calls();
    return scene;
}

// The window's element, made from its remote token without the layer's
// function slots (so a test can still hide symbols afterwards).
inline sys::CFRef<sys::AXUIElementRef> window_element(pid_t pid, std::uint32_t number) {
    auto state = sim::window(number);
    // A number the simulator doesn't know gives an empty reference, as does a missing create
    // function below.
    if (!state) return {};
    auto create = reinterpret_cast<sys::AXUIElementCreateWithRemoteTokenFn>(
        sys::lookup_symbol("_AXUIElementCreateWithRemoteToken"));
    if (!create) return {};
    const auto token = platform_macos::cgs::remote_token(pid, state->element_id);
    // Create functions hand over a reference that the caller must release; adopt takes charge of
    // it, here and for the element.
    auto data = sys::adopt(sys::CFDataCreate(sys::kCFAllocatorDefault, token.data(),
                                             static_cast<sys::CFIndex>(token.size())));
    return sys::adopt(create(data.get()));
}

inline sys::CFRef<sys::AXUIElementRef> application_element(pid_t pid) {
    return sys::adopt(sys::AXUIElementCreateApplication(pid));
}

// Writes a present value as the log does: 7 becomes "Some(7)".
inline std::string some(std::uint64_t value) { return "Some(" + std::to_string(value) + ")"; }

// What focus_window_across_spaces logs for the editor's far window when
// `hidden` (possibly empty) is missing; `space_after` is the Space the
// sequence ends on.
inline std::string expected_log(const Scene& scene, const std::string& hidden,
                                std::uint64_t space_after) {
    const std::string p = "korvel[cgs-activation]: ";
    std::string out;
    // Called further down only when cid_known holds, because the lookup can't supply a hidden
    // function.
    auto cid_fn = reinterpret_cast<sys::CGSMainConnectionIDFn>(sys::lookup_symbol("CGSMainConnectionID"));
    const bool cid_known = hidden != "CGSMainConnectionID";
    // Both Space queries need the connection id. Hiding CGSMainConnectionID therefore also turns
    // origin_space into None and target_spaces into [].
    const bool origin_known = cid_known && hidden != "CGSManagedDisplayGetCurrentSpace";
    const bool targets_known = cid_known && hidden != "CGSCopySpacesForWindows";
    // Counts as cross-space only when both sides could be read; a missing query gives false and
    // the run goes on.
    const bool cross = origin_known && targets_known;
    out += p + "pid=" + std::to_string(scene.target) + " wid=" + std::to_string(scene.target_far_window) +
           " cid=" + (cid_known ? some(cid_fn()) : "None") +
           " origin_space=" + (origin_known ? some(scene.origin_space) : "None") +
           " target_spaces=" + (targets_known ? "[" + std::to_string(scene.far_space) + "]" : "[]") +
           " cross_space=" + (cross ? "true" : "false") +
           " origin_front_pid=" + (cross ? some(static_cast<std::uint64_t>(scene.other)) : "None") + "\n";
    // The one missing function that ends the log early: without a process serial number none of
    // the later steps is logged.
    if (hidden == "GetProcessForPID") {
        return out + p + "GetProcessForPID failed for pid=" + std::to_string(scene.target) + ", aborting\n";
    }
    auto get_psn = reinterpret_cast<sys::GetProcessForPIDFn>(sys::lookup_symbol("GetProcessForPID"));
    sys::ProcessSerialNumber psn{};
    get_psn(scene.target, &psn);
    out += p + "psn=(" + std::to_string(psn.highLongOfPSN) + ", " + std::to_string(psn.lowLongOfPSN) + ")\n";
    // A missing function is logged as None, a call that was made as Some with its status, 0 here.
    out += p + "_SLPSSetFrontProcessWithOptions -> " +
           (hidden == "_SLPSSetFrontProcessWithOptions" ? "None" : "Some(0)") + "\n";
    out += p + "SLPSPostEventRecordTo " +
           (hidden == "SLPSPostEventRecordTo" ? "down=None up=None" : "down=Some(0) up=Some(0)") + "\n";
    // The raise uses none of the functions that can be hidden here, so its line is the same in
    // each case that gets this far.
    out += p + "AXRaise -> Ok(())\n";
    if (cross) {
        // Unlike the None lines above, a missing restore function leaves no line at all.
        if (hidden != "SLSSpaceSetFrontPSN") {
            out += p + "SLSSpaceSetFrontPSN(origin_space=" + std::to_string(scene.origin_space) +
                   ", origin_pid=" + std::to_string(scene.other) + ") -> 0\n";
        }
    } else {
        out += p + "not cross-space (or couldn't determine origin), skipping origin-space restore\n";
    }
    // Reading the current Space takes the same query as the origin, so when that is unavailable
    // both are None, whatever space_after says.
    out += p + "current space after sequence = " + (origin_known ? some(space_after) : "None") + "\n";
    return out;
}

}  // namespace activation_scene
