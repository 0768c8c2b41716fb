#pragma once
// Private window-server functions, each looked up by name once per process.
// A resolver gives the function, or null when the system does not have it;
// callers ask before every use and fall back when it is absent.
//
// Other parts of `platform_macos::cgs` (the queries built on these functions)
// live in their own headers.

#include <atomic>
#include <mutex>

#include "macos_sys/window_server_private.hpp"

namespace platform_macos::cgs {

// One process-wide slot: filled by the first caller from any thread (one
// lookup; concurrent first callers wait for it), read without locking after.
template <class Fn>
class Slot {
public:
    explicit constexpr Slot(const char* symbol) : symbol_(symbol) {}
    Fn get() {
        std::call_once(once_, [this] { fn_.store(reinterpret_cast<Fn>(sys::lookup_symbol(symbol_))); });
        return fn_.load(std::memory_order_acquire);
    }
    const char* symbol() const { return symbol_; }

private:
    const char* symbol_;
    std::once_flag once_;
    std::atomic<Fn> fn_{nullptr};
};

sys::CGSSpaceGetTypeFn resolve_space_get_type();
sys::CGSMainConnectionIDFn resolve_main_connection_id();
sys::GetProcessForPIDFn resolve_get_process_for_pid();
sys::SLSSpaceSetFrontPSNFn resolve_space_set_front_psn();
sys::SLPSPostEventRecordToFn resolve_post_event_record_to();
sys::SLSWindowQueryWindowsFn resolve_window_query_windows();
sys::CGSCopySpacesForWindowsFn resolve_copy_spaces_for_windows();
sys::SLSWindowIteratorAdvanceFn resolve_window_iterator_advance();
sys::SLSWindowIteratorGetPIDFn resolve_window_iterator_get_pid();
sys::SLSWindowIteratorGetLevelFn resolve_window_iterator_get_level();
sys::SLSWindowIteratorCopyTitleFn resolve_window_iterator_copy_title();
sys::SLSWindowIteratorGetBoundsFn resolve_window_iterator_get_bounds();
sys::CGSCopyManagedDisplaySpacesFn resolve_copy_managed_display_spaces();
sys::SLSWindowIteratorGetWindowIDFn resolve_window_iterator_get_window_id();
sys::SLPSSetFrontProcessWithOptionsFn resolve_set_front_process_with_options();
sys::SLSWindowQueryResultCopyWindowsFn resolve_window_query_result_copy_windows();
sys::CGSManagedDisplayGetCurrentSpaceFn resolve_managed_display_get_current_space();
sys::CGSManagedDisplaySetCurrentSpaceFn resolve_managed_display_set_current_space();
sys::CGSCopyWindowsWithOptionsAndTagsFn resolve_copy_windows_with_options_and_tags();
sys::AXUIElementCreateWithRemoteTokenFn resolve_ax_ui_element_create_with_remote_token();

}  // namespace platform_macos::cgs
