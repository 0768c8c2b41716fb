/*
 * Holds the data behind accessibility element and value references. An element carries just a
 * process id, an element id and a flag, with no pointer into the world, so it can outlive what it
 * names. A value carries a type tag and a private copy of the raw structure.
 */
#pragma once
// Accessibility objects of the stand-in.

#include <sys/types.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "macos_sys/accessibility.hpp"
#include "object.hpp"
#include "runloop.hpp"

namespace sim {

struct AXElement : Object {
    static constexpr Kind kKind = Kind::AXElement;
    AXElement(pid_t p, uint64_t id, bool app) : Object(kKind), pid(p), element_id(id), application(app) {}
    // The timeout is left out, so equal elements may wait differently.
    bool equals(const Object& other) const override {
        if (other.kind() != kKind) return false;
        const auto& e = static_cast<const AXElement&>(other);
        return e.pid == pid && e.element_id == element_id && e.application == application;
    }
    pid_t pid;
    uint64_t element_id;  // unused for the application element
    bool application;
    std::atomic<float> timeout{0.0f};  // 0: the system default
};

struct AXValue : Object {
    static constexpr Kind kKind = Kind::AXValue;
    AXValue(sys::AXValueType t, const void* value, size_t size) : Object(kKind), type(t) {
        std::memcpy(bytes, value, size);
    }
    sys::AXValueType type;
    // Large enough for a rectangle of four 8-byte numbers; the constructor does not check size.
    unsigned char bytes[32] = {};
};

sys::AXUIElementRef make_element(pid_t pid, uint64_t element_id, bool application);  // owned

}  // namespace sim
