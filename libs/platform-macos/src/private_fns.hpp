/*
 * Gives each private window-server function a typed accessor that looks up its symbol on the first
 * call and returns the stored pointer afterwards. Callers have to test the pointer before calling
 * through it.
 */
#pragma once

// The private window-server functions this module calls, each resolved once
// per process; null when the function is absent.

#include "macos_sys/window_server_private.hpp"

namespace platform_macos::private_fns {

// The cast is unchecked, so Fn has to match the real signature of the symbol.
template <class Fn>
Fn resolve(const char* name) {
    return reinterpret_cast<Fn>(sys::lookup_symbol(name));
}

// The symbol supplies both the lookup string and the type name: CGSMainConnectionID is looked up
// by that text and typed as sys::CGSMainConnectionIDFn. The local static is initialised once even
// when threads race, and a null result is kept too.
#define KORVEL_PRIVATE_SLOT(fn_name, symbol)                                        \
    inline sys::symbol##Fn fn_name() {                                             \
        static const sys::symbol##Fn slot = resolve<sys::symbol##Fn>(#symbol);     \
        return slot;                                                               \
    }

KORVEL_PRIVATE_SLOT(main_connection_id, CGSMainConnectionID)
KORVEL_PRIVATE_SLOT(space_get_type, CGSSpaceGetType)
KORVEL_PRIVATE_SLOT(copy_managed_display_spaces, CGSCopyManagedDisplaySpaces)
KORVEL_PRIVATE_SLOT(managed_display_get_current_space, CGSManagedDisplayGetCurrentSpace)
KORVEL_PRIVATE_SLOT(copy_windows_with_options_and_tags, CGSCopyWindowsWithOptionsAndTags)
KORVEL_PRIVATE_SLOT(window_query_windows, SLSWindowQueryWindows)
KORVEL_PRIVATE_SLOT(window_query_result_copy_windows, SLSWindowQueryResultCopyWindows)
KORVEL_PRIVATE_SLOT(window_iterator_advance, SLSWindowIteratorAdvance)
KORVEL_PRIVATE_SLOT(window_iterator_get_window_id, SLSWindowIteratorGetWindowID)
KORVEL_PRIVATE_SLOT(window_iterator_get_pid, SLSWindowIteratorGetPID)
KORVEL_PRIVATE_SLOT(window_iterator_get_level, SLSWindowIteratorGetLevel)
KORVEL_PRIVATE_SLOT(window_iterator_copy_title, SLSWindowIteratorCopyTitle)
KORVEL_PRIVATE_SLOT(window_iterator_get_bounds, SLSWindowIteratorGetBounds)

#undef KORVEL_PRIVATE_SLOT

}  // namespace platform_macos::private_fns
