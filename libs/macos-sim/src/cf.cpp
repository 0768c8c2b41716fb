// Core Foundation values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <unicode/utf16.h>

#include "macos_sys/core_foundation.hpp"
#include "object.hpp"

namespace sys {

using sim::as;
using sim::object_of;

// The create functions in this file leave their callback parameters unnamed, so passing these
// tables, other tables or null gives the same kind of container.
const CFArrayCallBacks kCFTypeArrayCallBacks{0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};

// Both values are made during static initialization and marked immortal, so they are shared by
// every user rather than created on demand.
const CFBooleanRef kCFBooleanTrue = sim::ref<CFBooleanRef>(sim::make_immortal(new sim::Boolean(true)));
const CFBooleanRef kCFBooleanFalse = sim::ref<CFBooleanRef>(sim::make_immortal(new sim::Boolean(false)));

// Returns the pointer it was given, so a retain can be written inside an assignment or a return;
// no new object is made.
CFTypeRef CFRetain(CFTypeRef cf) {
    sim::retain_object(object_of(cf));
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf) return;
    // The flag is read from the object itself before release_object is called, so a second release
    // is counted and reported instead of lowering the count again. This depends on a dead object's
    // memory still being readable.
    auto* object = static_cast<sim::Object*>(const_cast<void*>(cf));
    if (object->dead.load(std::memory_order_acquire)) {
        // Relaxed order is enough because the counter is a plain tally and no other data is
        // published through it.
        sim::counters().double_releases.fetch_add(1, std::memory_order_relaxed);
        std::fprintf(stderr, "macos-sim: release of an already released %s\n", sim::kind_name(object->kind()));
        return;
    }
    sim::release_object(object);
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    auto* object = object_of(cf);
    if (!object) return 0;
    // An immortal object has no meaningful count, so it reports the largest CFIndex; for the
    // others the count is a snapshot that another thread may change at once.
    return object->immortal ? std::numeric_limits<CFIndex>::max() : static_cast<CFIndex>(object->refs.load());
}

// The ID is the object's Kind converted to a number, the same conversion as in the type ID
// functions below, so the two can be compared directly. Null gives 0.
CFTypeID CFGetTypeID(CFTypeRef cf) {
    auto* object = object_of(cf);
    return object ? static_cast<CFTypeID>(object->kind()) : 0;
}

bool CFEqual(CFTypeRef a, CFTypeRef b) {
    // Identity is tested first, which saves the comparison and also makes two nulls equal. One
    // null against an object falls through to the last line and is unequal.
    if (a == b) return true;
    auto* x = object_of(a);
    auto* y = object_of(b);
    return x && y && x->equals(*y);
}

CFTypeID CFStringGetTypeID() { return static_cast<CFTypeID>(sim::Kind::String); }
CFTypeID CFNumberGetTypeID() { return static_cast<CFTypeID>(sim::Kind::Number); }
CFTypeID CFBooleanGetTypeID() { return static_cast<CFTypeID>(sim::Kind::Boolean); }
CFTypeID CFArrayGetTypeID() { return static_cast<CFTypeID>(sim::Kind::Array); }
CFTypeID CFDictionaryGetTypeID() { return static_cast<CFTypeID>(sim::Kind::Dictionary); }
CFTypeID CFDataGetTypeID() { return static_cast<CFTypeID>(sim::Kind::Data); }
CFTypeID CFUUIDGetTypeID() { return static_cast<CFTypeID>(sim::Kind::UUID); }
CFTypeID CFURLGetTypeID() { return static_cast<CFTypeID>(sim::Kind::URL); }
CFTypeID CFRunLoopSourceGetTypeID() { return static_cast<CFTypeID>(sim::Kind::RunLoopSource); }
CFTypeID CFMachPortGetTypeID() { return static_cast<CFTypeID>(sim::Kind::MachPort); }

// ---- strings ----

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex num_chars) {
    // A null pointer is accepted when the count is zero and gives an empty string; with a positive
    // count it would be read from, so it is refused.
    if (num_chars < 0 || (!chars && num_chars > 0)) return nullptr;
    return sim::make_string(std::u16string(chars, chars + num_chars));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex num_bytes,
                                    CFStringEncoding encoding, bool) {
    if (num_bytes < 0 || (!bytes && num_bytes > 0)) return nullptr;
    std::u16string units;
    if (encoding == kCFStringEncodingUTF8) {
        // Input that the decoder rejects makes the whole call fail with null; no partly decoded
        // string is returned.
        if (!sim::decode_utf8(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(num_bytes)),
                              units, true)) {
            return nullptr;
        }
    } else if (encoding == kCFStringEncodingUTF16 || encoding == kCFStringEncodingUTF16LE) {
        // Each unit takes two bytes, so an odd count is refused. The loop below relies on this
        // when it reads bytes[i + 1].
        if (num_bytes % 2 != 0) return nullptr;
        for (CFIndex i = 0; i < num_bytes; i += 2) {
            // The low byte comes first for both UTF-16 encodings accepted here: the bytes AC 20
            // become the unit 0x20AC.
            units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
    } else {
        return nullptr;
    }
    return sim::make_string(std::move(units));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* c_str, CFStringEncoding encoding) {
    if (!c_str) return nullptr;
    // The length comes from strlen, so the text ends at the first zero byte and the terminator is
    // not part of the string.
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const uint8_t*>(c_str),
                                   static_cast<CFIndex>(std::strlen(c_str)), encoding, false);
}

CFIndex CFStringGetLength(CFStringRef str) {
    auto* s = as<sim::String>(str);
    return s ? static_cast<CFIndex>(s->units.size()) : 0;
}

void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer) {
    auto* s = as<sim::String>(str);
    // A range that does not fit leaves the buffer untouched and reports nothing, so the caller
    // must check the length beforehand. A range may end exactly at the string's length.
    if (!s || !buffer || range.location < 0 || range.length < 0 ||
        static_cast<size_t>(range.location + range.length) > s->units.size()) {
        return;
    }
    std::copy_n(s->units.begin() + range.location, range.length, buffer);
}

// Returns how many UTF-16 units were converted, while used_buf_len receives the number of bytes.
// With a null buffer nothing is written and max_buf_len is ignored, so a first call can measure
// the space needed. Example: "a€" as UTF-8 into 3 bytes stores "a", then stops because 1 + 3
// exceeds 3, and returns 1 with 1 byte used.
CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, uint8_t loss_byte, bool,
                         uint8_t* buffer, CFIndex max_buf_len, CFIndex* used_buf_len) {
    CFIndex used = 0;
    CFIndex converted = 0;
    auto* s = as<sim::String>(str);
    if (s && range.location >= 0 && range.length >= 0 &&
        static_cast<size_t>(range.location + range.length) <= s->units.size()) {
        const auto& u = s->units;
        size_t i = static_cast<size_t>(range.location);
        size_t end = i + static_cast<size_t>(range.length);
        while (i < end) {
            uint8_t out[4];
            int n = 0;
            size_t take = 1;
            uint32_t cp = u[i];
            bool lone = false;
            if (encoding == kCFStringEncodingUTF8) {
                // The helper moves next past the character, so take is 2 for a surrogate pair and
                // 1 otherwise. Passing end keeps the second half of a pair from being looked for
                // outside the range.
                size_t next = i;
                cp = sim::next_utf16(u, next, end);
                take = next - i;
                lone = U_IS_SURROGATE(cp);
                if (lone) {
                    // A lone surrogate has no UTF-8 form. Without a loss byte the conversion stops
                    // in front of it, and the returned count shows where; with one, that single
                    // byte takes its place.
                    if (loss_byte == 0) break;
                    out[n++] = loss_byte;
                } else {
                    n = sim::encode_utf8(cp, out);
                }
            } else if (encoding == kCFStringEncodingUTF16 || encoding == kCFStringEncodingUTF16LE) {
                // Here cp is still the single unit u[i], so surrogates go out unchanged, one half
                // per round, and two bytes are enough.
                out[n++] = static_cast<uint8_t>(cp & 0xFF);
                out[n++] = static_cast<uint8_t>(cp >> 8);
            } else {
                break;
            }
            // Checked before anything is copied, so a character is written whole or not at all,
            // and both counts cover only complete characters.
            if (buffer && used + n > max_buf_len) break;
            if (buffer) std::memcpy(buffer + used, out, static_cast<size_t>(n));
            used += n;
            converted += static_cast<CFIndex>(take);
            i += take;
        }
    }
    if (used_buf_len) *used_buf_len = used;
    return converted;
}

// ---- numbers ----

namespace {

bool is_float_type(CFNumberType t) {
    return t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
           t == kCFNumberDoubleType || t == kCFNumberCGFloatType;
}

// The default covers all types not named, so floating types would also come out as 8. Callers rule
// those out with is_float_type first.
size_t int_size(CFNumberType t) {
    switch (t) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: return 1;
        case kCFNumberSInt16Type:
        case kCFNumberShortType: return 2;
        case kCFNumberSInt32Type:
        case kCFNumberIntType: return 4;
        default: return 8;
    }
}

}  // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value_ptr) {
    // The range test relies on the type constants being numbered without a gap between the first
    // integer type and CGFloat.
    if (!value_ptr || type < kCFNumberSInt8Type || type > kCFNumberCGFloatType) return nullptr;
    if (is_float_type(type)) {
        double d;
        // Only these two types are read as a 4-byte float; the remaining floating types, CGFloat
        // included, are read as 8 bytes. Widening a float to double loses nothing.
        if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
            float f;
            std::memcpy(&f, value_ptr, sizeof f);
            d = f;
        } else {
            std::memcpy(&d, value_ptr, sizeof d);
        }
        return sim::ref<CFNumberRef>(new sim::Number(type, true, static_cast<int64_t>(d), d));
    }
    int64_t v = 0;
    // The value is read at exactly the declared width and then widened as a signed number, so the
    // single byte 0xFF becomes -1. Copying with memcpy puts no alignment demand on value_ptr.
    switch (int_size(type)) {
        case 1: {
            int8_t x;
            std::memcpy(&x, value_ptr, 1);
            v = x;
            break;
        }
        case 2: {
            int16_t x;
            std::memcpy(&x, value_ptr, 2);
            v = x;
            break;
        }
        case 4: {
            int32_t x;
            std::memcpy(&x, value_ptr, 4);
            v = x;
            break;
        }
        default: std::memcpy(&v, value_ptr, 8);
    }
    return sim::ref<CFNumberRef>(new sim::Number(type, false, v, static_cast<double>(v)));
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = as<sim::Number>(number);
    // A null result from the cast yields the 32-bit integer type, so this answer alone does not
    // prove that there was a number.
    return n ? n->type : kCFNumberSInt32Type;
}

bool CFNumberIsFloatType(CFNumberRef number) {
    auto* n = as<sim::Number>(number);
    return n && n->floating;
}

// The result says whether the conversion was exact, not whether something was written: once the
// number and pointer are accepted, value_ptr is filled even when false is returned. Reading 300 as
// an 8-bit integer stores 44 and returns false.
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value_ptr) {
    auto* n = as<sim::Number>(number);
    if (!n || !value_ptr) return false;
    if (is_float_type(type)) {
        double d = n->floating ? n->float_value : static_cast<double>(n->int_value);
        if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
            auto f = static_cast<float>(d);
            std::memcpy(value_ptr, &f, sizeof f);
            // Converting back shows whether precision was lost: 0.5 survives the trip through
            // float, 0.1 does not.
            return static_cast<double>(f) == d;
        }
        std::memcpy(value_ptr, &d, sizeof d);
        // A double holds integers exactly only up to 2^53. 9007199254740993 is stored as
        // 9007199254740992, and casting that back reveals the difference.
        return n->floating || static_cast<int64_t>(d) == n->int_value;
    }
    bool exact = true;
    int64_t v = n->int_value;
    if (n->floating) {
        double d = n->float_value;
        // Casting a double outside the int64_t range is undefined, so such values are clamped; the
        // limits lie slightly inside the range. The test is negated so that NaN, which fails both
        // comparisons, lands here too and takes the maximum. 1e19 also gives the maximum, marked
        // inexact.
        if (!(d >= -9.2e18 && d <= 9.2e18)) {
            v = d < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
            exact = false;
        } else {
            v = static_cast<int64_t>(d);
            // A fraction is cut towards zero and reported: 2.5 stores 2 and returns false.
            exact = static_cast<double>(v) == d;
        }
    }
    switch (int_size(type)) {
        case 1: {
            auto x = static_cast<int8_t>(v);
            std::memcpy(value_ptr, &x, 1);
            // Both losses count: the earlier one from a floating value, and the narrowing, which
            // shows when x differs from v.
            return exact && x == v;
        }
        case 2: {
            auto x = static_cast<int16_t>(v);
            std::memcpy(value_ptr, &x, 2);
            return exact && x == v;
        }
        case 4: {
            auto x = static_cast<int32_t>(v);
            std::memcpy(value_ptr, &x, 4);
            return exact && x == v;
        }
        default: std::memcpy(value_ptr, &v, 8); return exact;
    }
}

bool CFBooleanGetValue(CFBooleanRef boolean) {
    auto* b = as<sim::Boolean>(boolean);
    return b && b->value;
}

// ---- arrays ----

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex num_values, const CFArrayCallBacks*) {
    if (num_values < 0 || (!values && num_values > 0)) return nullptr;
    auto* a = new sim::Array();
    for (CFIndex i = 0; i < num_values; ++i) a->append(values[i]);
    return sim::ref<CFArrayRef>(a);
}

// The capacity argument is ignored; the array starts empty and grows with each append.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) {
    return sim::ref<CFMutableArrayRef>(new sim::Array());
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    if (auto* a = as<sim::Array>(array)) a->append(value);
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    auto* a = as<sim::Array>(array);
    return a ? static_cast<CFIndex>(a->items.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    auto* a = as<sim::Array>(array);
    // The index is tested for being negative before the cast to size_t, which would turn -1 into a
    // huge number. The returned pointer carries no extra reference, so the caller must not release
    // it.
    if (!a || index < 0 || static_cast<size_t>(index) >= a->items.size()) return nullptr;
    return a->items[static_cast<size_t>(index)];
}

// ---- dictionaries ----

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex num_values,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
    if (num_values < 0 || (num_values > 0 && (!keys || !values))) return nullptr;
    auto* d = new sim::Dictionary();
    // Keys and values are read in parallel, so both arrays must hold num_values entries.
    for (CFIndex i = 0; i < num_values; ++i) d->set(keys[i], values[i]);
    return sim::ref<CFDictionaryRef>(d);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
    return sim::ref<CFMutableDictionaryRef>(new sim::Dictionary());
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    if (auto* d = as<sim::Dictionary>(dict)) d->set(key, value);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    auto* d = as<sim::Dictionary>(dict);
    return d ? static_cast<CFIndex>(d->entries.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
    auto* d = as<sim::Dictionary>(dict);
    return d ? d->get(key) : nullptr;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
    auto* d = as<sim::Dictionary>(dict);
    if (!d) return;
    // Both outputs are filled from the same entry, so keys[i] belongs to values[i]. Either array
    // may be null; one that is given needs room for CFDictionaryGetCount entries.
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys) keys[i] = d->entries[i].first;
        if (values) values[i] = d->entries[i].second;
    }
}

// ---- data, UUIDs, URLs ----

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    // The bytes are copied into the object, so the caller may reuse or free its buffer afterwards.
    return sim::ref<CFDataRef>(new sim::Data(std::vector<uint8_t>(bytes, bytes + length)));
}

CFIndex CFDataGetLength(CFDataRef data) {
    auto* d = as<sim::Data>(data);
    return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) {
    auto* d = as<sim::Data>(data);
    // Points into the object's own storage, so it must not be used after the data object is gone.
    return d ? d->bytes.data() : nullptr;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    auto* u = as<sim::UUID>(uuid);
    return u ? sim::make_string(u->text) : nullptr;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle) {
    auto* u = as<sim::URL>(url);
    // An empty path counts as having none and gives null. Otherwise each call makes a string; the
    // path style plays no part.
    if (!u || u->path.empty()) return nullptr;
    return sim::make_string(u->path);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle, bool) {
    auto* s = as<sim::String>(path);
    if (!s) return nullptr;
    // The path is kept as UTF-8, converted from the string's UTF-16 units. The path style and the
    // final flag are ignored.
    return sim::ref<CFURLRef>(new sim::URL(sim::utf16_to_utf8(s->units)));
}

}  // namespace sys
