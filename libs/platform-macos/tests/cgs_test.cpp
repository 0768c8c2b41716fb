/*
 * Checks that each private window-system function is looked up by name at most once and that the
 * answer, found or missing, is then kept. The simulator counts lookups per symbol. Tests that
 * build their own slot reset it and expect a count of exactly one. The process-wide resolvers keep
 * their answers between tests, so they are checked by comparing counts or in a child process.
 */
#include "platform_macos/cgs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "macos_sim/control.hpp"
#include "platform_macos/window_id.hpp"

namespace {

using namespace platform_macos;

TEST(CgsSlots, ResolveOnceAndFindTheStandInsFunctions) {
    auto first = cgs::resolve_main_connection_id();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first(), 0u);
    // Taken after the first resolve and only compared with a later reading, since an earlier test
    // may have filled this process-wide slot already.
    auto lookups = sim::symbol_lookups("CGSMainConnectionID");
    EXPECT_EQ(cgs::resolve_main_connection_id(), first);
    EXPECT_EQ(sim::symbol_lookups("CGSMainConnectionID"), lookups) << "never looked up again";
    EXPECT_NE(cgs::resolve_ax_ui_element_create_with_remote_token(), nullptr);
    EXPECT_NE(cgs::resolve_set_front_process_with_options(), nullptr);
    EXPECT_NE(cgs::resolve_copy_windows_with_options_and_tags(), nullptr);
    EXPECT_NE(window_id::resolve(), nullptr);
}

TEST(CgsSlots, AHiddenSymbolLeavesTheSlotEmptyForGood) {
    sim::reset();
    sim::hide_symbol("SLSWindowIteratorGetLevel");
    cgs::Slot<sys::SLSWindowIteratorGetLevelFn> slot("SLSWindowIteratorGetLevel");
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(slot.get(), nullptr);
    // Two calls but one lookup: a failed lookup is remembered like a successful one, so null is a
    // final answer.
    EXPECT_EQ(sim::symbol_lookups("SLSWindowIteratorGetLevel"), 1u);
}

// The process-wide resolvers, in a fresh process so that no earlier test has filled them.
TEST(CgsSlotsDeathTest, ProcessWideResolversSeeHiddenSymbols) {
    // The threadsafe style runs the test binary again for the child, so its slots start empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sim::hide_symbol("_AXUIElementGetWindow");
            sim::hide_symbol("GetProcessForPID");
            bool ok = window_id::resolve() == nullptr && cgs::resolve_get_process_for_pid() == nullptr &&
                      cgs::resolve_main_connection_id() != nullptr && sim::symbol_lookups("_AXUIElementGetWindow") == 1;
            auto app = sys::AXUIElementCreateApplication(401);
            ok = ok && !window_id::window_number(app).has_value();
            sys::CFRelease(app);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CgsSlotThreads, TwoThreadsAskingAtOnceMakeOneLookup) {
    for (int round = 0; round < 20; ++round) {
        sim::reset();
        cgs::Slot<sys::CGSSpaceGetTypeFn> slot("CGSSpaceGetType");
        // Releases both threads together, so that both may find the slot still empty; each round
        // needs a new slot for that.
        std::barrier start(2);
        std::atomic<sys::CGSSpaceGetTypeFn> seen[2] = {nullptr, nullptr};
        auto ask = [&](int i) {
            start.arrive_and_wait();
            seen[i] = slot.get();
        };
        std::thread a(ask, 0), b(ask, 1);
        a.join();
        b.join();
        EXPECT_EQ(sim::symbol_lookups("CGSSpaceGetType"), 1u);
        EXPECT_NE(seen[0].load(), nullptr);
        EXPECT_EQ(seen[0].load(), seen[1].load());
    }
}

}  // namespace
