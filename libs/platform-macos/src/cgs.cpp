/*
 * Gives access to the window server's private functions by symbol name, through one resolver for
 * each function. A resolver keeps its symbol in a function-local static slot, built on the first
 * call, and returns what the slot gives. Callers such as the cross-Space focus test that pointer
 * for null before using it.
 */
#include "platform_macos/cgs.hpp"

namespace platform_macos::cgs {

// The symbol name serves twice: CGSSpaceGetType yields the return type sys::CGSSpaceGetTypeFn and
// the lookup string "CGSSpaceGetType". A new entry therefore needs a function type of exactly that
// name.
#define KORVEL_SLOT(resolver, name)         \
    sys::name##Fn resolver() {              \
        static Slot<sys::name##Fn> slot(#name); \
        return slot.get();                  \
    }

KORVEL_SLOT(resolve_space_get_type, CGSSpaceGetType)
KORVEL_SLOT(resolve_main_connection_id, CGSMainConnectionID)
KORVEL_SLOT(resolve_get_process_for_pid, GetProcessForPID)
KORVEL_SLOT(resolve_space_set_front_psn, SLSSpaceSetFrontPSN)
KORVEL_SLOT(resolve_post_event_record_to, SLPSPostEventRecordTo)
KORVEL_SLOT(resolve_window_query_windows, SLSWindowQueryWindows)
KORVEL_SLOT(resolve_copy_spaces_for_windows, CGSCopySpacesForWindows)
KORVEL_SLOT(resolve_window_iterator_advance, SLSWindowIteratorAdvance)
KORVEL_SLOT(resolve_window_iterator_get_pid, SLSWindowIteratorGetPID)
KORVEL_SLOT(resolve_window_iterator_get_level, SLSWindowIteratorGetLevel)
KORVEL_SLOT(resolve_window_iterator_copy_title, SLSWindowIteratorCopyTitle)
KORVEL_SLOT(resolve_window_iterator_get_bounds, SLSWindowIteratorGetBounds)
KORVEL_SLOT(resolve_copy_managed_display_spaces, CGSCopyManagedDisplaySpaces)
KORVEL_SLOT(resolve_window_iterator_get_window_id, SLSWindowIteratorGetWindowID)
KORVEL_SLOT(resolve_window_query_result_copy_windows, SLSWindowQueryResultCopyWindows)
KORVEL_SLOT(resolve_managed_display_get_current_space, CGSManagedDisplayGetCurrentSpace)
KORVEL_SLOT(resolve_managed_display_set_current_space, CGSManagedDisplaySetCurrentSpace)
KORVEL_SLOT(resolve_copy_windows_with_options_and_tags, CGSCopyWindowsWithOptionsAndTags)

#undef KORVEL_SLOT

// These two have leading underscores in their symbol names.
sys::SLPSSetFrontProcessWithOptionsFn resolve_set_front_process_with_options() {
    // The macro would carry the underscore over into the type name, which has none, so type and
    // symbol are written out separately.
    static Slot<sys::SLPSSetFrontProcessWithOptionsFn> slot("_SLPSSetFrontProcessWithOptions");
    return slot.get();
}

sys::AXUIElementCreateWithRemoteTokenFn resolve_ax_ui_element_create_with_remote_token() {
    static Slot<sys::AXUIElementCreateWithRemoteTokenFn> slot("_AXUIElementCreateWithRemoteToken");
    return slot.get();
}

}  // namespace platform_macos::cgs
