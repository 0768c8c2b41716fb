/*
 * Keeps the reference-counted objects that stand behind the platform references, and converts text
 * between UTF-8 and UTF-16. An object starts with one reference; release_object takes the last one
 * away, marks the object dead, drops what it holds and parks it in a bounded queue before it is
 * deleted. References coming back in go through object_of, which tests the dead mark first. Arrays
 * and dictionaries retain and release through the same functions, so the end of a container
 * reaches its contents. Counters shared by the whole process record creations, live objects per
 * kind and misuse.
 */
#include "object.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include "boosting_mutex.hpp"

namespace sim {

namespace {

// Released objects are kept (marked dead) for a while so that a double
// release or a use after release is detected instead of corrupting memory.
constexpr size_t kGraveyardSize = 200000;
// Guards the deque below; take it around each access.
BoostingMutex<std::timed_mutex> graveyard_mutex;
// Never deleted, so a release that runs while static objects are being destroyed still finds a
// live deque.
std::deque<Object*>& graveyard() {
    static auto* g = new std::deque<Object*>();
    return *g;
}

}  // namespace

ObjectCounters& counters() {
    static auto* c = new ObjectCounters();
    return *c;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new Kind without a name. The final return covers values outside the enum.
const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::String: return "CFString";
        case Kind::Number: return "CFNumber";
        case Kind::Boolean: return "CFBoolean";
        case Kind::Array: return "CFArray";
        case Kind::Dictionary: return "CFDictionary";
        case Kind::Data: return "CFData";
        case Kind::UUID: return "CFUUID";
        case Kind::URL: return "CFURL";
        case Kind::RunLoopSource: return "CFRunLoopSource";
        case Kind::MachPort: return "CFMachPort";
        case Kind::AXElement: return "AXUIElement";
        case Kind::AXValue: return "AXValue";
        case Kind::AXObserver: return "AXObserver";
        case Kind::Image: return "CGImage";
        case Kind::DataProvider: return "CGDataProvider";
        case Kind::ColorSpace: return "CGColorSpace";
        case Kind::Context: return "CGContext";
        case Kind::Event: return "CGEvent";
        case Kind::RunningApp: return "NSRunningApplication";
        case Kind::NSImage: return "NSImage";
        case Kind::BitmapRep: return "NSBitmapImageRep";
        case Kind::ObserverToken: return "NSObserverToken";
        case Kind::ActivityToken: return "NSActivityToken";
        case Kind::WindowQuery: return "SLSWindowQuery";
        case Kind::WindowIterator: return "SLSWindowIterator";
        case Kind::RunLoop: return "CFRunLoop";
    }
    return "?";
}

Object::Object(Kind kind) : kind_(kind) {
    counters().created.fetch_add(1, std::memory_order_relaxed);
    // The kind's number is the index, so Kind values must stay below the 32 slots of live_by_kind;
    // the highest now is RunLoop at 26.
    counters().live_by_kind[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

Object::~Object() = default;

// Takes back what the constructor counted. The early return keeps a second call from subtracting
// twice. The flag is a plain bool, so set it before other threads can see the object.
void note_immortal(Object* object) {
    if (object->immortal) return;
    object->immortal = true;
    counters().created.fetch_sub(1, std::memory_order_relaxed);
    counters().live_by_kind[static_cast<int>(object->kind())].fetch_sub(1, std::memory_order_relaxed);
}

Object* object_of(const void* ref) {
    if (!ref) return nullptr;
    auto* object = static_cast<Object*>(const_cast<void*>(ref));
    // Pairs with the release store in release_object. The mark can be read because a released
    // object stays allocated until later releases push it out of the graveyard.
    if (object->dead.load(std::memory_order_acquire)) {
        counters().uses_after_release.fetch_add(1, std::memory_order_relaxed);
        std::fprintf(stderr, "macos-sim: use of a released %s\n", kind_name(object->kind()));
        return nullptr;
    }
    return object;
}

void retain_object(Object* object) {
    if (!object || object->immortal) return;
    object->refs.fetch_add(1, std::memory_order_relaxed);
}

bool try_retain(Object* object) {
    if (!object) return false;
    if (object->immortal) return true;
    int64_t refs = object->refs.load(std::memory_order_relaxed);
    // A failed exchange reloads refs, so the loop ends either with a reference taken or at zero. A
    // plain increment could turn 0 into 1 and revive an object that is already being torn down.
    while (refs > 0) {
        if (object->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void release_object(Object* object) {
    if (!object || object->immortal) return;
    // The old value decides: 2 or more means others still hold the object, 1 means this was the
    // last reference, and 0 or less means it had already gone.
    int64_t before = object->refs.fetch_sub(1, std::memory_order_acq_rel);
    if (before > 1) return;
    if (before < 1) {
        counters().double_releases.fetch_add(1, std::memory_order_relaxed);
        std::fprintf(stderr, "macos-sim: over-release of a %s\n", kind_name(object->kind()));
        return;
    }
    // Marked before the contents go, so that an object reached again through its own contents is
    // seen as dead by object_of.
    object->dead.store(true, std::memory_order_release);
    object->drop_contents();
    counters().destroyed.fetch_add(1, std::memory_order_relaxed);
    counters().live_by_kind[static_cast<int>(object->kind())].fetch_sub(1, std::memory_order_relaxed);
    Object* evicted = nullptr;
    {
        std::lock_guard lock(graveyard_mutex);
        graveyard().push_back(object);
        // At most 200000 dead objects stay parked: the 200001st pushes out the oldest.
        if (graveyard().size() > kGraveyardSize) {
            evicted = graveyard().front();
            graveyard().pop_front();
        }
    }
    // Deleted after the lock is dropped, so no destructor runs under it. Deleting null does
    // nothing.
    delete evicted;
}

bool String::equals(const Object& other) const {
    return other.kind() == kKind && static_cast<const String&>(other).units == units;
}

bool Number::equals(const Object& other) const {
    if (other.kind() != kKind) return false;
    const auto& n = static_cast<const Number&>(other);
    // An integer equals a float of the same value, so 2 equals 2.0. Two integers are compared as
    // integers, because doubles would merge neighbours above 2^53.
    if (floating || n.floating) {
        double a = floating ? float_value : static_cast<double>(int_value);
        double b = n.floating ? n.float_value : static_cast<double>(n.int_value);
        return a == b;
    }
    return int_value == n.int_value;
}

bool Array::equals(const Object& other) const {
    if (other.kind() != kKind) return false;
    const auto& a = static_cast<const Array&>(other);
    if (a.items.size() != items.size()) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!sys::CFEqual(items[i], a.items[i])) return false;
    }
    return true;
}

void Array::append(const void* value) {
    retain_object(object_of(value));
    items.push_back(value);
}

void Array::drop_contents() {
    for (const void* item : items) release_object(object_of(item));
    items.clear();
}

void Dictionary::set(const void* key, const void* value) {
    // Retained before the old value is released: setting the same object again could otherwise
    // drop its last reference. When the key exists, the stored key stays and the new one is not
    // retained.
    retain_object(object_of(value));
    for (auto& entry : entries) {
        if (sys::CFEqual(entry.first, key)) {
            release_object(object_of(entry.second));
            entry.second = value;
            return;
        }
    }
    retain_object(object_of(key));
    entries.emplace_back(key, value);
}

// The result is borrowed: the dictionary keeps its reference and the caller gets none. Null means
// no equal key.
const void* Dictionary::get(const void* key) const {
    for (const auto& entry : entries) {
        if (sys::CFEqual(entry.first, key)) return entry.second;
    }
    return nullptr;
}

void Dictionary::drop_contents() {
    for (auto& entry : entries) {
        release_object(object_of(entry.first));
        release_object(object_of(entry.second));
    }
    entries.clear();
}

bool Data::equals(const Object& other) const {
    return other.kind() == kKind && static_cast<const Data&>(other).bytes == bytes;
}

// Appends to `out`; a strict failure leaves the units decoded so far in it.
bool decode_utf8(std::string_view s, std::u16string& out, bool strict) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, s.size(), c);
        if (c < 0) {
            if (strict) return false;
            c = 0xFFFD;  // the maximal ill-formed subpart, as ICU reads it
        }
        // Code points above U+FFFF need two units: U+1F600 becomes D83D DE00.
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

int encode_utf8(uint32_t cp, uint8_t out[4]) {
    int length = 0;
    // Checks neither the code point nor the room, so callers pass a valid code point and a buffer
    // of four bytes. U+20AC gives three: E2 82 AC.
    U8_APPEND_UNSAFE(out, length, cp);
    return length;
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    decode_utf8(s, out, false);
    return out;
}

// ICU's UTF-16 macro masks its signed code point with unsigned constants; the
// arithmetic is right, the sign conversion is the macro's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
uint32_t next_utf16(std::u16string_view u, size_t& i, size_t end) {
    UChar32 c = 0;
    U16_NEXT(u.data(), i, end, c);
    return static_cast<uint32_t>(c);
}
#pragma GCC diagnostic pop

std::string utf16_to_utf8(std::u16string_view u) {
    std::string out;
    size_t i = 0;
    while (i < u.size()) {
        uint32_t c = next_utf16(u, i, u.size());
        // next_utf16 has already joined proper pairs, so a surrogate seen here is a lone one,
        // which UTF-8 cannot encode.
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        uint8_t bytes[4];
        const int n = encode_utf8(c, bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
    return out;
}

sys::CFStringRef make_string(std::u16string units) {
    // Cast to Object* first, because object_of turns the reference straight back into an Object*.
    return reinterpret_cast<sys::CFStringRef>(static_cast<Object*>(new String(std::move(units))));
}
sys::CFStringRef make_string(std::string_view utf8) { return make_string(utf8_to_utf16(utf8)); }

sys::CFNumberRef make_int(int64_t value, sys::CFNumberType type) {
    return reinterpret_cast<sys::CFNumberRef>(
        static_cast<Object*>(new Number(type, false, value, static_cast<double>(value))));
}
// The integer side is cut towards zero, so 2.9 is kept as 2 beside the exact double.
sys::CFNumberRef make_double(double value) {
    return reinterpret_cast<sys::CFNumberRef>(
        static_cast<Object*>(new Number(sys::kCFNumberFloat64Type, true, static_cast<int64_t>(value), value)));
}

// Each call makes a new object that is never freed, so callers should keep the result.
sys::CFStringRef constant_string(const char* utf8) {
    auto* s = new String(utf8_to_utf16(utf8));
    make_immortal(s);
    return reinterpret_cast<sys::CFStringRef>(static_cast<Object*>(s));
}

// A copy of the units; empty for null, a released object or another kind.
std::u16string string_units(const void* ref) {
    auto* s = as<String>(ref);
    return s ? s->units : std::u16string();
}

}  // namespace sim
