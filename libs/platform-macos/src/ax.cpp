/*
 * Reads typed attributes from accessibility elements and converts strings between UTF-8 and Core
 * Foundation. The typed readers share one fetch step and compare the Core Foundation type of the
 * result before casting it. A failed read, a null element and a value of another type therefore
 * look alike to the caller: an absent value, or an empty list for arrays.
 */
#include "platform_macos/ax.hpp"

#include "platform_macos/error.hpp"

namespace platform_macos::ax {

namespace {

// The attribute's value, owned; null when the read fails or there is none.
sys::CFRef<sys::CFTypeRef> copy_attribute(sys::AXUIElementRef element, std::string_view attribute) {
    sys::CFRef<sys::CFTypeRef> value;
    if (!element) return value;
    auto name = cf_string(attribute);
    if (sys::AXUIElementCopyAttributeValue(element, name.get(), value.out()) != sys::kAXErrorSuccess) value.reset();
    return value;
}

// Two type checks are needed: the first proves that the object is an AXValue, the second that it
// wraps the expected struct. T must match `type`, since AXValueGetValue writes that struct into
// `out`.
template <class T>
std::optional<T> ax_value(sys::AXUIElementRef element, std::string_view attribute, sys::AXValueType type) {
    auto value = copy_attribute(element, attribute);
    if (!value || sys::CFGetTypeID(value.get()) != sys::AXValueGetTypeID()) return std::nullopt;
    auto ax_value = static_cast<sys::AXValueRef>(value.get());
    if (sys::AXValueGetType(ax_value) != type) return std::nullopt;
    T out{};
    if (!sys::AXValueGetValue(ax_value, type, &out)) return std::nullopt;
    return out;
}

}  // namespace

void set_messaging_timeout(sys::AXUIElementRef element) {
    if (element) sys::AXUIElementSetMessagingTimeout(element, kMessagingTimeoutSeconds);
}

// Takes no attribute name: the one it reads is fixed to AXMinimized.
std::optional<bool> bool_attribute(sys::AXUIElementRef element) {
    auto value = copy_attribute(element, "AXMinimized");
    if (!value || sys::CFGetTypeID(value.get()) != sys::CFBooleanGetTypeID()) return std::nullopt;
    return sys::CFBooleanGetValue(static_cast<sys::CFBooleanRef>(value.get()));
}

std::optional<sys::CGSize> size_attribute(sys::AXUIElementRef element) {
    return ax_value<sys::CGSize>(element, "AXSize", sys::kAXValueCGSizeType);
}

std::optional<sys::CGPoint> point_attribute(sys::AXUIElementRef element) {
    return ax_value<sys::CGPoint>(element, "AXPosition", sys::kAXValueCGPointType);
}

std::optional<std::string> string_attribute(sys::AXUIElementRef element, std::string_view attribute) {
    auto value = copy_attribute(element, attribute);
    if (!value || sys::CFGetTypeID(value.get()) != sys::CFStringGetTypeID()) return std::nullopt;
    return utf8_from_cf(static_cast<sys::CFStringRef>(value.get()));
}

std::vector<Element> element_array_attribute(sys::AXUIElementRef element, std::string_view attribute) {
    std::vector<Element> out;
    auto value = copy_attribute(element, attribute);
    if (!value || sys::CFGetTypeID(value.get()) != sys::CFArrayGetTypeID()) return out;
    auto array = static_cast<sys::CFArrayRef>(value.get());
    const sys::CFIndex count = sys::CFArrayGetCount(array);
    out.reserve(static_cast<size_t>(count));
    for (sys::CFIndex i = 0; i < count; ++i) {
        auto item = static_cast<sys::AXUIElementRef>(sys::CFArrayGetValueAtIndex(array, i));
        // The array owns its items and is released on return, so each element kept needs a
        // reference of its own.
        if (item) out.push_back(Element::retain(item));
    }
    return out;
}

sys::CFRef<sys::CFStringRef> cf_string(std::string_view utf8) {
    // A string_view need not end in a NUL, which the C-string call relies on; the copy supplies
    // it.
    std::string text(utf8);
    auto string = sys::CFStringCreateWithCString(sys::kCFAllocatorDefault, text.c_str(), sys::kCFStringEncodingUTF8);
    if (!string) error::fatal("failed creating CFString");
    return sys::adopt(string);
}

std::string utf8_from_cf(sys::CFStringRef string) {
    std::string out;
    if (!string) return out;
    const sys::CFIndex length = sys::CFStringGetLength(string);
    sys::CFIndex position = 0;
    uint8_t buffer[32];
    // `converted` counts UTF-16 units taken from the string, `used` the bytes written: for "é"
    // they are 1 and 2, so the position moves by the first and the append uses the second. The
    // buffer holds at least one whole UTF-8 character (four bytes at most), so zero converted
    // means a unit that cannot be converted, not a full buffer.
    while (position < length) {
        sys::CFIndex used = 0;
        const sys::CFIndex converted =
            sys::CFStringGetBytes(string, sys::CFRangeMake(position, length - position), sys::kCFStringEncodingUTF8, 0,
                                  false, buffer, sizeof buffer, &used);
        if (converted == 0) {
            // A unit with no UTF-8 form: replace it and move past it.
            out += "\xEF\xBF\xBD";
            position += 1;
            continue;
        }
        out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(used));
        position += converted;
    }
    return out;
}

}  // namespace platform_macos::ax
