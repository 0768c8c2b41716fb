#include "object.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

namespace sim {

namespace {

// Released objects are kept (marked dead) for a while so that a double
// release or a use after release is detected instead of corrupting memory.
constexpr size_t kGraveyardSize = 200000;
std::mutex graveyard_mutex;
std::deque<Object*>& graveyard() {
    static auto* g = new std::deque<Object*>();
    return *g;
}

}  // namespace

ObjectCounters& counters() {
    static auto* c = new ObjectCounters();
    return *c;
}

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
    counters().live_by_kind[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

Object::~Object() = default;

void note_immortal(Object* object) {
    if (object->immortal) return;
    object->immortal = true;
    counters().created.fetch_sub(1, std::memory_order_relaxed);
    counters().live_by_kind[static_cast<int>(object->kind())].fetch_sub(1, std::memory_order_relaxed);
}

Object* object_of(const void* ref) {
    if (!ref) return nullptr;
    auto* object = static_cast<Object*>(const_cast<void*>(ref));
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
    while (refs > 0) {
        if (object->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void release_object(Object* object) {
    if (!object || object->immortal) return;
    int64_t before = object->refs.fetch_sub(1, std::memory_order_acq_rel);
    if (before > 1) return;
    if (before < 1) {
        counters().double_releases.fetch_add(1, std::memory_order_relaxed);
        std::fprintf(stderr, "macos-sim: over-release of a %s\n", kind_name(object->kind()));
        return;
    }
    object->dead.store(true, std::memory_order_release);
    object->drop_contents();
    counters().destroyed.fetch_add(1, std::memory_order_relaxed);
    counters().live_by_kind[static_cast<int>(object->kind())].fetch_sub(1, std::memory_order_relaxed);
    Object* evicted = nullptr;
    {
        std::lock_guard lock(graveyard_mutex);
        graveyard().push_back(object);
        if (graveyard().size() > kGraveyardSize) {
            evicted = graveyard().front();
            graveyard().pop_front();
        }
    }
    delete evicted;
}

bool String::equals(const Object& other) const {
    return other.kind() == kKind && static_cast<const String&>(other).units == units;
}

bool Number::equals(const Object& other) const {
    if (other.kind() != kKind) return false;
    const auto& n = static_cast<const Number&>(other);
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

bool decode_utf8(std::string_view s, std::u16string& out, bool strict) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else if (c >= 0x80) {
            len = 0;  // not a lead byte
        }
        bool valid = len > 0 && i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        valid = valid && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                !(cp >= 0xD800 && cp < 0xE000);
        if (!valid) {
            if (strict) return false;
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

int encode_utf8(uint32_t cp, uint8_t out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    decode_utf8(s, out, false);
    return out;
}

std::string utf16_to_utf8(std::u16string_view u) {
    std::string out;
    for (size_t i = 0; i < u.size(); ++i) {
        uint32_t cp = u[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        uint8_t bytes[4];
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(encode_utf8(cp, bytes)));
    }
    return out;
}

sys::CFStringRef make_string(std::u16string units) {
    return reinterpret_cast<sys::CFStringRef>(static_cast<Object*>(new String(std::move(units))));
}
sys::CFStringRef make_string(std::string_view utf8) { return make_string(utf8_to_utf16(utf8)); }

sys::CFNumberRef make_int(int64_t value, sys::CFNumberType type) {
    return reinterpret_cast<sys::CFNumberRef>(
        static_cast<Object*>(new Number(type, false, value, static_cast<double>(value))));
}
sys::CFNumberRef make_double(double value) {
    return reinterpret_cast<sys::CFNumberRef>(
        static_cast<Object*>(new Number(sys::kCFNumberFloat64Type, true, static_cast<int64_t>(value), value)));
}

sys::CFStringRef constant_string(const char* utf8) {
    auto* s = new String(utf8_to_utf16(utf8));
    make_immortal(s);
    return reinterpret_cast<sys::CFStringRef>(static_cast<Object*>(s));
}

std::u16string string_units(const void* ref) {
    auto* s = as<String>(ref);
    return s ? s->units : std::u16string();
}

}  // namespace sim
