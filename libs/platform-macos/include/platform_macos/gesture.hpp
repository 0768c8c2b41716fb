#pragma once

// The keyboard gesture tap: one system-wide keyboard event tap on its own thread
// ("korvel-gesture-tap") that turns key presses into gesture events.

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "macos_sys/core_graphics.hpp"
#include "platform_macos/error.hpp"
#include "platform_macos/gesture_recognizer.hpp"

namespace platform_macos::gesture {

inline constexpr const char* kTapThreadName = "korvel-gesture-tap";

// keyDown, keyUp, flagsChanged and the two tap-disabled notifications.
inline constexpr sys::CGEventMask kTapEventMask =
    sys::CGEventMaskBit(sys::kCGEventKeyDown) | sys::CGEventMaskBit(sys::kCGEventKeyUp) |
    sys::CGEventMaskBit(sys::kCGEventFlagsChanged) | sys::CGEventMaskBit(sys::kCGEventTapDisabledByTimeout) |
    sys::CGEventMaskBit(sys::kCGEventTapDisabledByUserInput);
static_assert(kTapEventMask == 0xC000000000001C00);

// Called on the tap thread, synchronously, from inside the tap callback.
using GestureCallback = std::function<void(const GestureEvent&)>;

// The character a key press types, or none; also what decides which keys type.
std::optional<char32_t> printable_char(sys::CGEventRef event, std::uint16_t key_code, std::uint64_t flags);

// A running tap. Whoever holds it owns the tap; dropping it stops the tap's run loop
// and waits for the thread, which releases the tap before it ends.
class GestureListener {
public:
    // Returns once the tap thread has reported whether the tap exists; the error is
    // always the event-tap one.
    static std::variant<GestureListener, error::PlatformError> start(GestureConfig config, GestureCallback callback);

    GestureListener(GestureListener&&) noexcept;
    GestureListener& operator=(GestureListener&&) noexcept;
    GestureListener(const GestureListener&) = delete;
    GestureListener& operator=(const GestureListener&) = delete;
    ~GestureListener();

    // The session ended some other way than through the keys (a click in the overlay,
    // a command from the page). The tap forgets it before it handles its next event,
    // so a search session no longer swallows every key press of the machine.
    // Callable from any thread.
    void session_ended();

    struct Shared;

private:
    GestureListener(std::shared_ptr<Shared> shared, std::thread thread);
    void stop();

    std::shared_ptr<Shared> shared_;
    std::optional<std::thread> thread_;
};

}  // namespace platform_macos::gesture
