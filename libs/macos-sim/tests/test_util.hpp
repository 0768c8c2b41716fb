/*
 * Shortens the Core Foundation calls the tests repeat: making and reading strings, building
 * element tokens, looking up functions by name and reading attributes.
 */
#pragma once
// Small helpers for tests of the stand-in.

#include <string>

#include "macos_sys/macos_sys.hpp"

namespace simtest {

inline sys::CFRef<sys::CFStringRef> str(const char* utf8) {
    return sys::adopt(sys::CFStringCreateWithCString(nullptr, utf8, sys::kCFStringEncodingUTF8));
}

// The argument must really be a CFString, as the cast isn't checked. Length and copy both count
// UTF-16 units, so a surrogate pair takes two.
inline std::u16string units(sys::CFTypeRef s) {
    auto string = static_cast<sys::CFStringRef>(s);
    std::u16string out(static_cast<size_t>(sys::CFStringGetLength(string)), u'\0');
    sys::CFStringGetCharacters(string, sys::CFRangeMake(0, static_cast<sys::CFIndex>(out.size())), out.data());
    return out;
}

// Packs 20 little-endian bytes: pid at 0, zeros at 4, magic at 8, element id at 12. Pid 431
// (0x1AF) starts AF 01 00 00.
inline sys::CFRef<sys::CFDataRef> token(pid_t pid, uint64_t element_id, uint32_t magic = 0x636f636f) {
    uint8_t b[20] = {};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(pid) >> (8 * i));
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(magic >> (8 * i));
    for (int i = 0; i < 8; ++i) b[12 + i] = static_cast<uint8_t>(element_id >> (8 * i));
    return sys::adopt(sys::CFDataCreate(nullptr, b, 20));
}

template <class Fn>
Fn symbol(const char* name) {
    return reinterpret_cast<Fn>(sys::lookup_symbol(name));
}

// Attribute read; returns the error and stores the value owned.
inline sys::AXError copy(sys::AXUIElementRef e, const char* attribute, sys::CFRef<sys::CFTypeRef>& out) {
    return sys::AXUIElementCopyAttributeValue(e, str(attribute).get(), out.out());
}

}  // namespace simtest
