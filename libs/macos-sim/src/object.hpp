#pragma once
// The stand-in's platform objects: one C++ class per kind, reference-counted,
// with counters that let tests catch leaks and double releases.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "macos_sys/core_foundation.hpp"

namespace sim {

enum class Kind : uint16_t {
    String = 1,
    Number,
    Boolean,
    Array,
    Dictionary,
    Data,
    UUID,
    URL,
    RunLoopSource,
    MachPort,
    AXElement,
    AXValue,
    AXObserver,
    Image,
    DataProvider,
    ColorSpace,
    Context,
    Event,
    RunningApp,
    NSImage,
    BitmapRep,
    ObserverToken,
    ActivityToken,
    WindowQuery,
    WindowIterator,
    RunLoop,
};
const char* kind_name(Kind kind);

class Object {
public:
    explicit Object(Kind kind);
    virtual ~Object();
    // Called once when the last reference goes: releases what the object holds.
    virtual void drop_contents() {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Kind kind() const { return kind_; }
    virtual bool equals(const Object& other) const { return this == &other; }

    std::atomic<int64_t> refs{1};
    std::atomic<bool> dead{false};
    bool immortal = false;

private:
    Kind kind_;
};

// Marks an object as never freed (constants, singletons); not counted as live.
void note_immortal(Object* object);
template <class T>
T* make_immortal(T* object) {
    note_immortal(object);
    return object;
}

// Checked view of a reference: null for null, for a released object (counted
// as a use after release) and for an object of another kind.
Object* object_of(const void* ref);
template <class T>
T* as(const void* ref) {
    Object* object = object_of(ref);
    if (!object || object->kind() != T::kKind) return nullptr;
    return static_cast<T*>(object);
}

// The platform reference of an object.
template <class R>
R ref(Object* object) {
    return reinterpret_cast<R>(object);
}

void retain_object(Object* object);
void release_object(Object* object);
// Retains unless the last reference is already gone (for registries that
// hold objects without owning them).
bool try_retain(Object* object);

// Hands the reference the caller owns to the innermost autorelease pool of
// the calling thread.
const void* autorelease(const void* ref);

// ---- value kinds ----
struct String : Object {
    static constexpr Kind kKind = Kind::String;
    explicit String(std::u16string u) : Object(kKind), units(std::move(u)) {}
    bool equals(const Object& other) const override;
    std::u16string units;
};

struct Number : Object {
    static constexpr Kind kKind = Kind::Number;
    Number(sys::CFNumberType t, bool is_float, int64_t i, double d)
        : Object(kKind), type(t), floating(is_float), int_value(i), float_value(d) {}
    bool equals(const Object& other) const override;
    sys::CFNumberType type;
    bool floating;
    int64_t int_value;
    double float_value;
};

struct Boolean : Object {
    static constexpr Kind kKind = Kind::Boolean;
    explicit Boolean(bool v) : Object(kKind), value(v) {}
    bool value;
};

struct Array : Object {
    static constexpr Kind kKind = Kind::Array;
    Array() : Object(kKind) {}
    void drop_contents() override;
    bool equals(const Object& other) const override;
    void append(const void* value);  // retains
    std::vector<const void*> items;
};

struct Dictionary : Object {
    static constexpr Kind kKind = Kind::Dictionary;
    Dictionary() : Object(kKind) {}
    void drop_contents() override;
    void set(const void* key, const void* value);  // retains both
    const void* get(const void* key) const;
    std::vector<std::pair<const void*, const void*>> entries;
};

struct Data : Object {
    static constexpr Kind kKind = Kind::Data;
    explicit Data(std::vector<uint8_t> b) : Object(kKind), bytes(std::move(b)) {}
    bool equals(const Object& other) const override;
    std::vector<uint8_t> bytes;
};

struct UUID : Object {
    static constexpr Kind kKind = Kind::UUID;
    explicit UUID(std::string s) : Object(kKind), text(std::move(s)) {}
    std::string text;
};

struct URL : Object {
    static constexpr Kind kKind = Kind::URL;
    explicit URL(std::string p) : Object(kKind), path(std::move(p)) {}
    std::string path;
};

// ---- helpers for building values ----
// UTF-8 to UTF-16; invalid sequences fail when `strict`, else become U+FFFD.
bool decode_utf8(std::string_view utf8, std::u16string& out, bool strict);
// The UTF-8 bytes of one code point; returns how many.
int encode_utf8(uint32_t code_point, uint8_t out[4]);
std::u16string utf8_to_utf16(std::string_view utf8);
// The code point at `i` (a lone surrogate as itself); moves `i` past it, not beyond `end`.
uint32_t next_utf16(std::u16string_view utf16, size_t& i, size_t end);
// Lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);
sys::CFStringRef make_string(std::u16string units);  // owned
sys::CFStringRef make_string(std::string_view utf8);  // owned
sys::CFNumberRef make_int(int64_t value, sys::CFNumberType type = sys::kCFNumberSInt64Type);  // owned
sys::CFNumberRef make_double(double value);  // owned
// A string constant that lives for the process (not counted as live).
sys::CFStringRef constant_string(const char* utf8);
std::u16string string_units(const void* ref);

// ---- counters ----
struct ObjectCounters {
    std::atomic<int64_t> created{0};
    std::atomic<int64_t> destroyed{0};
    std::atomic<int64_t> double_releases{0};
    std::atomic<int64_t> uses_after_release{0};
    std::atomic<int64_t> wrong_kind_uses{0};
    std::atomic<int64_t> live_by_kind[32]{};
};
ObjectCounters& counters();

}  // namespace sim
