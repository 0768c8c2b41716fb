// The overlay window's state line, for each way its NSWindow can be missing
// and for a panel hidden and shown.

#include "switcher/overlay_window_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "macos_sys/appkit_windows.hpp"
#include "panel_shell.hpp"

namespace {

using namespace panel_testing;

using OverlayWindowState = PanelTest;

// Every case must give exactly one line, whichever step of finding the main window falls short:
// the shell has no such window, its native view reports an error, or the view answers a null
// NSWindow.
TEST_F(OverlayWindowState, EachWayTheMainWindowCanBeHadOrNotHasItsLine) {
    struct Case {
        const char* what;
        std::function<void(PanelShell&)> arrange;
        std::string line;
    };
    // Captured by reference and filled in once per case. A copy taken here would stay null, and
    // native_view would then skip its orphan branch and answer the main handle.
    sys::NSViewRef orphan = nullptr;
    const Case cases[] = {
        {"no window", [](PanelShell& s) { s.remove("main"); },
         "korvel[overlay]: log_window_state(end of .setup()) -- no 'main' window"},
        {"no native view",
         [](PanelShell& s) { s.change("main", [](PanelShell::Window& w) { w.native_error = "not an AppKit view"; }); },
         "korvel[overlay]: log_window_state(end of .setup()) -- ns_window() Err"},
        {"a view in no window",
         [&](PanelShell& s) { s.change("main", [&](PanelShell::Window& w) { w.orphan_view = orphan; }); },
         "korvel[overlay]: log_window_state(end of .setup()) -- ns_window() null"},
        {"set up, hidden",
         [](PanelShell& s) {
             overlay::convert_window_to_panel(s, "main");
             overlay::configure_window_collection_behavior_early(s, "main");
         },
         "korvel[overlay]: log_window_state(end of .setup()) -- collectionBehavior=257 level=25 isVisible=false "
         "isOnActiveSpace=false"},
        {"set up, shown",
         [](PanelShell& s) {
             // No convert_window_to_panel here, yet the same collectionBehavior and level are
             // expected as in the hidden case.
             overlay::configure_window_collection_behavior_early(s, "main");
             // Goes to the NSWindow itself, because the fake's show_window only sets its own flag.
             sys::NSWindow_orderFrontRegardless(sys::NSView_window(s.native_view("main").view));
         },
         "korvel[overlay]: log_window_state(end of .setup()) -- collectionBehavior=257 level=25 isVisible=true "
         "isOnActiveSpace=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture resets once per test, so each pass resets again to keep one case's window
        // state out of the next, and makes the orphan view after that.
        sim::reset();
        orphan = sys::NSVisualEffectView_initWithFrame({{0, 0}, {10, 10}});
        PanelShell shell;
        c.arrange(shell);
        const auto lines = logged([&] { overlay::log_window_state(shell, "end of .setup()"); });
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        sys::NSObject_release(orphan);
    }
}

}  // namespace
