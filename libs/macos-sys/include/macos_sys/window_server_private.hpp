#pragma once
// Private window-server functions. The program links against none of them:
// each is looked up by name at run time through `lookup_symbol` and may be
// missing. These are the shapes the platform layer calls them with.

#include <sys/types.h>

#include <cstdint>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/core_graphics.hpp"

namespace sys {

using CGSConnectionID = uint32_t;
using CGSSpaceID = uint64_t;

// The window server's 8-byte process identifier.
struct ProcessSerialNumber {
    uint32_t highLongOfPSN;
    uint32_t lowLongOfPSN;
};
static_assert(sizeof(ProcessSerialNumber) == 8);

using OSStatus = int32_t;

// Window queries and iterators are platform objects (release them).
using CGSSpaceGetTypeFn = int32_t (*)(CGSConnectionID cid, CGSSpaceID sid);
using CGSMainConnectionIDFn = CGSConnectionID (*)();
using GetProcessForPIDFn = OSStatus (*)(pid_t pid, ProcessSerialNumber* psn);
using SLSSpaceSetFrontPSNFn = int32_t (*)(CGSConnectionID cid, CGSSpaceID sid, ProcessSerialNumber psn);
using SLPSPostEventRecordToFn = int32_t (*)(const ProcessSerialNumber* psn, const uint8_t* record256);
using SLSWindowQueryWindowsFn = CFTypeRef (*)(CGSConnectionID cid, CFArrayRef windows, int32_t count);
using CGSCopySpacesForWindowsFn = CFArrayRef (*)(CGSConnectionID cid, int32_t mask, CFArrayRef windows);
using SLSWindowIteratorAdvanceFn = bool (*)(CFTypeRef iterator);
using SLSWindowIteratorGetPIDFn = pid_t (*)(CFTypeRef iterator);
using SLSWindowIteratorGetLevelFn = int32_t (*)(CFTypeRef iterator);
using SLSWindowIteratorCopyTitleFn = CFStringRef (*)(CFTypeRef iterator);
using SLSWindowIteratorGetBoundsFn = CGRect (*)(CFTypeRef iterator);
using CGSCopyManagedDisplaySpacesFn = CFArrayRef (*)(CGSConnectionID cid);
using SLSWindowIteratorGetWindowIDFn = uint32_t (*)(CFTypeRef iterator);
using SLPSSetFrontProcessWithOptionsFn = int32_t (*)(const ProcessSerialNumber* psn, uint32_t window_id,
                                                     uint32_t options);
using SLSWindowQueryResultCopyWindowsFn = CFTypeRef (*)(CFTypeRef query);
using CGSManagedDisplayGetCurrentSpaceFn = CGSSpaceID (*)(CGSConnectionID cid, CFStringRef display);
using CGSManagedDisplaySetCurrentSpaceFn = void (*)(CGSConnectionID cid, CFStringRef display, CGSSpaceID sid);
using CGSCopyWindowsWithOptionsAndTagsFn = CFArrayRef (*)(CGSConnectionID cid, uint32_t owner, CFArrayRef spaces,
                                                          uint32_t options, uint64_t* set_tags,
                                                          uint64_t* clear_tags);
using AXUIElementCreateWithRemoteTokenFn = AXUIElementRef (*)(CFDataRef token);
using AXUIElementGetWindowFn = AXError (*)(AXUIElementRef element, uint32_t* window_id);

// Finds a function by its exact symbol name in every image loaded into the
// process (dlsym with RTLD_DEFAULT). Null when absent.
void* lookup_symbol(const char* name);

}  // namespace sys
