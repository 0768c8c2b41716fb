#pragma once
// Core Foundation as the platform layer uses it: reference-counted objects
// (strings of UTF-16 units, numbers, booleans, arrays, dictionaries, data,
// UUIDs, URLs), run loops and their sources.
//
// Ownership follows the platform's rule: a function whose name contains
// "Create" or "Copy" returns an object the caller must CFRelease; any other
// function returns an object the caller does not own.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sys {

using CFIndex = long;
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;
using CFTimeInterval = double;
using UniChar = char16_t;
using UniCharCount = unsigned long;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline constexpr CFRange CFRangeMake(CFIndex location, CFIndex length) { return {location, length}; }

// Every object is a CFTypeRef; the named pointer types are views of it.
using CFTypeRef = const void*;
using CFStringRef = const struct CFStringOpaque*;
using CFMutableStringRef = struct CFStringOpaque*;
using CFNumberRef = const struct CFNumberOpaque*;
using CFBooleanRef = const struct CFBooleanOpaque*;
using CFArrayRef = const struct CFArrayOpaque*;
using CFMutableArrayRef = struct CFArrayOpaque*;
using CFDictionaryRef = const struct CFDictionaryOpaque*;
using CFMutableDictionaryRef = struct CFDictionaryOpaque*;
using CFDataRef = const struct CFDataOpaque*;
using CFUUIDRef = const struct CFUUIDOpaque*;
using CFURLRef = const struct CFURLOpaque*;
using CFRunLoopRef = struct CFRunLoopOpaque*;
using CFRunLoopSourceRef = struct CFRunLoopSourceOpaque*;
using CFMachPortRef = struct CFMachPortOpaque*;
using CFAllocatorRef = const struct CFAllocatorOpaque*;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// ---- any object ----
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
bool CFEqual(CFTypeRef a, CFTypeRef b);

CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFUUIDGetTypeID();
CFTypeID CFURLGetTypeID();
CFTypeID CFRunLoopSourceGetTypeID();
CFTypeID CFMachPortGetTypeID();

// ---- strings (UTF-16 code units) ----
using CFStringEncoding = uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16 = 0x0100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16LE = 0x14000100;

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex num_chars);
// Null when the bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* c_str, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex num_bytes,
                                    CFStringEncoding encoding, bool is_external_representation);
CFIndex CFStringGetLength(CFStringRef str);
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer);
// Converts whole characters of `range` into `buffer` until it is full or a
// character has no form in `encoding` (a lone surrogate in UTF-8) and
// `loss_byte` is 0. Returns the number of UTF-16 units converted; `used_buf_len`
// receives the bytes written. A null buffer only measures.
CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, uint8_t loss_byte,
                         bool is_external_representation, uint8_t* buffer, CFIndex max_buf_len,
                         CFIndex* used_buf_len);

// ---- numbers and booleans ----
enum CFNumberType : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
};
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* value_ptr);
CFNumberType CFNumberGetType(CFNumberRef number);
bool CFNumberIsFloatType(CFNumberRef number);
// Writes the value converted to `type`; false when the conversion is lossy
// (the value written is then the best approximation).
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value_ptr);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
bool CFBooleanGetValue(CFBooleanRef boolean);

// ---- arrays and dictionaries (they retain their elements) ----
struct CFArrayCallBacks {
    int version;
};
struct CFDictionaryKeyCallBacks {
    int version;
};
struct CFDictionaryValueCallBacks {
    int version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex num_values,
                         const CFArrayCallBacks* callbacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity, const CFArrayCallBacks* callbacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                   CFIndex num_values, const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* key_callbacks,
                                                 const CFDictionaryValueCallBacks* value_callbacks);
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// Keys are compared with CFEqual.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values);

// ---- data, UUIDs, URLs ----
CFDataRef CFDataCreate(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t* CFDataGetBytePtr(CFDataRef data);

CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);

enum CFURLPathStyle : CFIndex { kCFURLPOSIXPathStyle = 0 };
// Null when the URL has no path.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style);
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef path, CFURLPathStyle style,
                                       bool is_directory);

// ---- run loops ----
// One run loop per thread, created on first use. The main run loop belongs to
// the process's main thread and also runs the blocks posted to the main
// dispatch queue.
using CFRunLoopMode = CFStringRef;
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;

enum CFRunLoopRunResult : int32_t {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
bool CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Runs the current thread's loop until stopped or out of sources.
void CFRunLoopRun();
// Runs the current thread's loop in `mode` for up to `seconds` (measured on the
// seam's monotonic clock).
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, bool return_after_source_handled);
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
// Runs `block` once, on the loop's thread, the next time the loop runs in `mode`.
void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, std::function<void()> block);

struct CFRunLoopSourceContext {
    CFIndex version;  // 0
    void* info;
    void (*perform)(void* info);
};
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order, CFRunLoopSourceContext* context);
// Marks the source ready; its loop performs it once on its next pass.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
bool CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef alloc, CFMachPortRef port, CFIndex order);
void CFMachPortInvalidate(CFMachPortRef port);
bool CFMachPortIsValid(CFMachPortRef port);

}  // namespace sys
