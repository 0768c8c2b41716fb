#pragma once

// Small helpers over the platform's objects for the window-server queries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "macos_sys/core_foundation.hpp"
#include "macos_sys/owned.hpp"
#include "platform_macos/error.hpp"

namespace platform_macos::cf_util {

// An array of signed 64-bit numbers, in order.
template <class Int>
sys::CFRef<sys::CFArrayRef> int64_array(const std::vector<Int>& values) {
    std::vector<sys::CFRef<sys::CFNumberRef>> numbers;
    std::vector<const void*> raw;
    numbers.reserve(values.size());
    raw.reserve(values.size());
    for (Int v : values) {
        const std::int64_t wide = static_cast<std::int64_t>(v);
        auto n = sys::adopt(sys::CFNumberCreate(sys::kCFAllocatorDefault, sys::kCFNumberSInt64Type, &wide));
        if (!n) error::fatal("failed creating CFNumber");
        raw.push_back(n.get());
        numbers.push_back(std::move(n));
    }
    auto array = sys::adopt(sys::CFArrayCreate(sys::kCFAllocatorDefault, raw.data(),
                                               static_cast<sys::CFIndex>(raw.size()), &sys::kCFTypeArrayCallBacks));
    if (!array) error::fatal("failed creating CFArray");
    return array;
}

inline bool is(sys::CFTypeRef value, sys::CFTypeID type) {
    return value != nullptr && sys::CFGetTypeID(value) == type;
}

// The value as a signed 64-bit integer, when it is a number that converts exactly.
inline std::optional<std::int64_t> int64_value(sys::CFTypeRef value) {
    if (!is(value, sys::CFNumberGetTypeID())) return std::nullopt;
    std::int64_t out = 0;
    if (!sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(value), sys::kCFNumberSInt64Type, &out)) {
        return std::nullopt;
    }
    return out;
}

inline sys::CFTypeRef dict_value(sys::CFTypeRef dict, sys::CFStringRef key) {
    if (!is(dict, sys::CFDictionaryGetTypeID())) return nullptr;
    return sys::CFDictionaryGetValue(static_cast<sys::CFDictionaryRef>(dict), key);
}

// The elements of an array value; empty for anything else.
inline std::vector<sys::CFTypeRef> array_items(sys::CFTypeRef value) {
    std::vector<sys::CFTypeRef> out;
    if (!is(value, sys::CFArrayGetTypeID())) return out;
    auto array = static_cast<sys::CFArrayRef>(value);
    const sys::CFIndex n = sys::CFArrayGetCount(array);
    out.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (sys::CFIndex i = 0; i < n; ++i) out.push_back(sys::CFArrayGetValueAtIndex(array, i));
    return out;
}

}  // namespace platform_macos::cf_util
