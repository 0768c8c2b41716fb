#pragma once
// Scoped ownership of one platform object reference.

#include <utility>

#include "macos_sys/core_foundation.hpp"

namespace sys {

// Holds one reference; releases it when destroyed.
template <class T>
class CFRef {
public:
    CFRef() = default;
    // Takes over a reference the caller owns (from a Create or Copy function).
    static CFRef adopt(T ref) { return CFRef(ref); }
    // Takes a new reference to an object the caller does not own.
    static CFRef retain(T ref) {
        if (ref) CFRetain(ref);
        return CFRef(ref);
    }

    CFRef(const CFRef& other) : ref_(other.ref_) {
        if (ref_) CFRetain(ref_);
    }
    CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef& operator=(CFRef other) noexcept {
        std::swap(ref_, other.ref_);
        return *this;
    }
    ~CFRef() {
        if (ref_) CFRelease(ref_);
    }

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Gives the reference up to the caller, who must release it.
    T release() { return std::exchange(ref_, nullptr); }
    // For out-parameters of Copy functions: drops the current reference.
    T* out() {
        reset();
        return &ref_;
    }
    void reset() {
        if (ref_) CFRelease(std::exchange(ref_, nullptr));
    }

private:
    explicit CFRef(T ref) : ref_(ref) {}
    T ref_ = nullptr;
};

template <class T>
CFRef<T> adopt(T ref) {
    return CFRef<T>::adopt(ref);
}

}  // namespace sys
