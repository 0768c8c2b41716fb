/*
 * Turns platform errors into readable messages and ends the process when a caller cannot go on.
 * PlatformError::to_string builds its text from the error's kind, adding the code or the target
 * where that kind uses one. The target goes through quoted, which escapes control characters so
 * that they cannot break up the message.
 */
#include "platform_macos/error.hpp"

#include <cstdio>
#include <cstdlib>

#include "log_text.hpp"

namespace platform_macos::error {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80) {
                    // C1 control characters are escaped as well.
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
                    out += buf;
                    ++i;
                } else {
                    // Other bytes pass through unchanged, which keeps multi-byte UTF-8 text
                    // intact.
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

void fatal(std::string_view message) {
    log_text::emit(std::string(message));
    // abort runs no destructors and need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

std::string PlatformError::to_string() const {
    switch (kind_) {
        case Kind::NotTrusted: return "Accessibility permission has not been granted to this process";
        case Kind::Ax: return "AXError(" + std::to_string(code_) + ")";
        case Kind::UnknownTarget: return "no activation target known for id " + quoted(target_);
        case Kind::ActivationFailed: return "the OS reported that activation failed";
        case Kind::EventTapFailed:
            return "failed to create the CGEventTap (missing Accessibility/Input Monitoring permission?)";
        case Kind::SpaceSwitchFailed: return "failed to switch the active macOS Space";
    }
    return {};
}

}  // namespace platform_macos::error
