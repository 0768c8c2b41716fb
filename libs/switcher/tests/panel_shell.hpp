/*
 * Supports the overlay tests with a shell that answers from a map of windows keyed by label, and a
 * fixture that builds a fresh one for each test. A test bends a window with change or remove, runs
 * the overlay code against the shell, then reads copies of the recorded operations, events and
 * window state. The fixture also replaces the process-wide diagnostic thread starter with one that
 * queues the bodies, and must put the old one back when the test ends.
 */
#pragma once
// A fake shell with the three windows, as the Qt shell has them: each has a
// native view handle that the stand-in turns into its NSWindow, a size, a
// position and a visibility; the activation policy goes to the stand-in's
// application object, as the Qt shell sends it to AppKit. Everything it is
// asked is recorded.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "macos_sys/appkit_windows.hpp"
#include "switcher/overlay.hpp"
#include "switcher/shell.hpp"

namespace panel_testing {

using namespace switcher;

// One mutex guards the windows, operations and events, and the readers return copies, so a test
// may look while another thread is still calling the shell.
class PanelShell final : public shell::Shell {
public:
    struct Window {
        std::uintptr_t handle = 0;
        sys::CGSize size{};
        bool visible = false;
        // Empty until move_window succeeds, so a window never moved differs from one moved to the
        // origin.
        std::optional<sys::CGPoint> top_left;
        // When set, native_view answers a null view with this text and looks at neither
        // orphan_view nor handle.
        std::optional<std::string> native_error;
        // A view that belongs to no window: NSView_window answers null.
        sys::NSViewRef orphan_view = nullptr;
    };

    PanelShell() {
        add("main", 0x5101, {1000, 700});
        add("settings", 0x5102, {900, 600});
        add("live_preview", 0x5103, {420, 600});
    }

    // Must agree with the numbers in the constructor. A label other than the first two gets the
    // live preview's handle, even one that names no window.
    static std::uintptr_t handle(std::string_view label) {
        if (label == "main") return 0x5101;
        if (label == "settings") return 0x5102;
        return 0x5103;
    }

    bool emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::string(payload));
        return true;
    }
    bool show_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so a call for a removed window still shows up in ops()
        // although it returns false.
        ops_.push_back("show " + std::string(label));
        auto* w = find(label);
        if (!w) return false;
        w->visible = true;
        return true;
    }
    bool hide_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        ops_.push_back("hide " + std::string(label));
        auto* w = find(label);
        if (!w) return false;
        w->visible = false;
        return true;
    }
    bool window_visible(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(std::string(label));
        return it != windows_.end() && it->second.visible;
    }
    bool set_activation_policy(sys::NSApplicationActivationPolicy policy) override {
        {
            // The inner block drops the lock before the call to the application object, so the
            // mutex is not held while code outside this class runs.
            std::lock_guard lock(mutex_);
            ops_.push_back(policy == sys::NSApplicationActivationPolicyRegular ? "policy regular" : "policy accessory");
        }
        return sys::NSApp_setActivationPolicy(policy);
    }
    void present_settings() override {
        std::lock_guard lock(mutex_);
        ops_.push_back("present_settings");
    }
    bool has_window(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        return windows_.count(std::string(label)) != 0;
    }
    shell::NativeView native_view(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return {nullptr, "no such window"};
        // The order decides which answer wins: a missing window, then native_error, then
        // orphan_view, and last the ordinary handle.
        if (it->second.native_error) return {nullptr, it->second.native_error};
        if (it->second.orphan_view) return {it->second.orphan_view, std::nullopt};
        return {reinterpret_cast<sys::NSViewRef>(it->second.handle), std::nullopt};
    }
    std::optional<sys::CGSize> window_size(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return std::nullopt;
        return it->second.size;
    }
    // Not added to ops(); a test sees the move through the top_left of window().
    bool move_window(std::string_view label, sys::CGPoint top_left) override {
        std::lock_guard lock(mutex_);
        auto* w = find(label);
        if (!w) return false;
        w->top_left = top_left;
        return true;
    }

    Window window(std::string_view label) const {
        std::lock_guard lock(mutex_);
        // An unknown label throws std::out_of_range here, where the Shell methods answer false or
        // an empty value.
        return windows_.at(std::string(label));
    }
    // Runs f with the mutex held, and std::mutex is not recursive, so f must change only the
    // Window it is given and not call the shell.
    void change(std::string_view label, const std::function<void(Window&)>& f) {
        std::lock_guard lock(mutex_);
        f(windows_.at(std::string(label)));
    }
    void remove(std::string_view label) {
        std::lock_guard lock(mutex_);
        windows_.erase(std::string(label));
    }
    std::vector<std::string> ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void add(const char* label, std::uintptr_t handle, sys::CGSize size) {
        Window w;
        w.handle = handle;
        w.size = size;
        windows_.emplace(label, w);
    }
    // The caller must hold mutex_, and must be done with the pointer before letting it go, since
    // remove could erase the entry.
    Window* find(std::string_view label) {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : &it->second;
    }

    mutable std::mutex mutex_;
    std::map<std::string, Window> windows_;
    std::vector<std::string> ops_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// The stand-in's application object: what NSApp's policy is now.
inline sys::NSApplicationActivationPolicy app_policy() { return sys::NSApp_activationPolicy(); }

// Resets the stand-in, the activity and the diagnostic threads; the
// diagnostic bodies are kept, not run, unless a test runs them.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::test_host::drain_main_queue();
        overlay::end_no_app_nap_activity();
        // The lambda captures this fixture, so TearDown has to restore the previous starter before
        // the fixture is destroyed; otherwise a later diagnostic would reach a dead object.
        previous_starter_ = overlay::set_diagnostic_thread_starter([this](std::function<void()> body) {
            std::lock_guard lock(diag_mutex_);
            diagnostics_.push_back(std::move(body));
        });
        shell_ = std::make_shared<PanelShell>();
    }
    void TearDown() override {
        sim::test_host::drain_main_queue();
        overlay::end_no_app_nap_activity();
        overlay::set_diagnostic_thread_starter(std::move(previous_starter_));
    }

    std::vector<std::function<void()>> take_diagnostics() {
        // The exchange leaves the list empty, so a second call returns just the bodies queued
        // since the first. They run outside this lock, and may therefore queue more.
        std::lock_guard lock(diag_mutex_);
        return std::exchange(diagnostics_, {});
    }

    // Logs written while `f` runs, one line each.
    template <class F>
    static std::vector<std::string> logged(F&& f) {
        ::testing::internal::CaptureStderr();
        f();
        const std::string out = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Splits at newlines without adding an empty last line: for "a\nb\n" the start reaches 4,
        // the size, after "b" and the loop ends. Text with no final newline still gives its last
        // piece, and no output gives an empty list.
        while (start < out.size()) {
            const std::size_t end = out.find('\n', start);
            lines.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    std::shared_ptr<PanelShell> shell_;

private:
    overlay::ThreadStarter previous_starter_;
    std::mutex diag_mutex_;
    std::vector<std::function<void()>> diagnostics_;
};

}  // namespace panel_testing
