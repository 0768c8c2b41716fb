/*
 * Runs a keyboard event tap on its own thread and feeds each key event to a recogniser, whose
 * outcome decides what is reported and whether the event reaches other programs. Starting blocks
 * until the thread says whether the tap exists; stopping raises a flag and joins. The recogniser's
 * state belongs to the tap thread alone, and the listener reaches that thread only through the
 * shared flags. While a gesture is armed or active, the run loop may be polled instead of waited
 * on.
 */
#include "platform_macos/gesture.hpp"

#include <array>
#include <atomic>
#include <future>
#include <system_error>
#include <utility>

#include "log_text.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/host/threads.hpp"
#include "macos_sys/host/warm.hpp"
#include "platform_macos/stage_stamps.hpp"

namespace platform_macos::gesture {

// Held by both the listener and the tap thread through a shared pointer, so the flags stay valid
// whichever lets go first.
struct GestureListener::Shared {
    std::atomic<bool> stop{false};
    std::atomic<bool> session_ended{false};
    sys::host::WarmWindow warm;
};

namespace {

// In seconds. It bounds one idle wait, and so how long a stop request can go unnoticed while no
// event arrives.
constexpr sys::CFTimeInterval kRunLoopSlice = 0.1;

// Lives on the tap thread from the tap's creation until after it is released.
struct TapBox {
    GestureConfig config;
    GestureCallback callback;
    std::shared_ptr<GestureListener::Shared> shared;
    TapState state;
    sys::CFMachPortRef port = nullptr;
};

// Called by the run loop on the tap thread, so the box needs no lock. Returning the event passes
// it on; returning null removes it from the stream.
sys::CGEventRef tap_callback(sys::CGEventTapProxy, sys::CGEventType type, sys::CGEventRef event, void* user_info) {
    auto* box = static_cast<TapBox*>(user_info);
    KeyInput input;
    switch (type) {
        case sys::kCGEventTapDisabledByTimeout:
            log_text::emit("korvel[gesture]: tap disabled by timeout, re-enabling");
            // The system switches off a tap whose callback takes too long, and it stays off until
            // it is enabled again.
            if (box->port) sys::CGEventTapEnable(box->port, true);
            return event;
        case sys::kCGEventTapDisabledByUserInput:
            log_text::emit("korvel[gesture]: tap disabled by user input, leaving it off");
            return event;
        case sys::kCGEventKeyDown: input.kind = KeyEventKind::KeyDown; break;
        case sys::kCGEventKeyUp: input.kind = KeyEventKind::KeyUp; break;
        case sys::kCGEventFlagsChanged: input.kind = KeyEventKind::FlagsChanged; break;
        default: return event;
    }
    // A plain load first: this runs for every key event of the system.
    if (box->shared->session_ended.load(std::memory_order_relaxed) &&
        box->shared->session_ended.exchange(false, std::memory_order_acq_rel)) {
        // The listener only raises a flag, so the state is changed here, before the next key event
        // is recognised. The exchange clears the flag, and one request is applied once.
        box->state = end_session(box->state);
    }
    input.key_code = static_cast<std::uint16_t>(sys::CGEventGetIntegerValueField(event, sys::kCGKeyboardEventKeycode));
    input.flags = sys::CGEventGetFlags(event);
    // Passed as a function so that the event's text is read only if the recogniser asks for it.
    const auto typed = [&] { return printable_char(event, input.key_code, input.flags); };
    const Outcome out = recognize(box->state, box->config, input, typed);
    // Reports a change of the armed state only outside a session. Going from idle to armed calls
    // it with true; going from armed to active does not call it, even if armed changes too.
    if (box->config.on_modifiers && out.state.armed != box->state.armed && !out.state.active && !box->state.active) {
        box->config.on_modifiers(out.state.armed);
    }
    // Stored before the callbacks below run, so the new state is in place even while they are
    // working.
    box->state = out.state;
    // A keep_warm of zero or less leaves the warm window untouched.
    if (box->config.keep_warm.count() > 0) {
        if (out.state.armed || out.state.active) {
            box->shared->warm.extend(box->config.keep_warm);
        } else {
            box->shared->warm.close();
        }
    }
    if (stage_stamps::enabled()) {
        for (const GestureEvent& e : out.reports) stage_stamps::stamp("gesture:", to_string(e));
    }
    for (const GestureEvent& e : out.reports) box->callback(e);
    return out.decision == Decision::Swallow ? nullptr : event;
}

// Every path that returns must set the report exactly once, because start blocks on it; success is
// reported before the loop, which ends only on stop.
void run_tap(GestureConfig config, GestureCallback callback, std::promise<bool>& report,
             std::shared_ptr<GestureListener::Shared> shared) {
    // On the heap for a fixed address: the tap keeps the raw pointer and hands it to each
    // callback.
    auto box = std::make_unique<TapBox>(TapBox{std::move(config), std::move(callback), shared, TapState{}, nullptr});
    sys::CFMachPortRef port =
        sys::CGEventTapCreate(sys::kCGHIDEventTap, sys::kCGHeadInsertEventTap, sys::kCGEventTapOptionDefault,
                              kTapEventMask, &tap_callback, box.get());
    if (!port) {
        box.reset();
        report.set_value(false);
        return;
    }
    // Set before the source joins the run loop, so a callback always finds the port.
    box->port = port;
    sys::CFRunLoopSourceRef source = sys::CFMachPortCreateRunLoopSource(sys::kCFAllocatorDefault, port, 0);
    if (!source) {
        report.set_value(false);
        sys::CFMachPortInvalidate(port);
        sys::CFRelease(port);
        return;
    }
    sys::CFRunLoopAddSource(sys::CFRunLoopGetCurrent(), source, sys::kCFRunLoopCommonModes);
    sys::CGEventTapEnable(port, true);
    report.set_value(true);

    // Back after each event, so that one that warms the tap starts the polling.
    while (!shared->stop.load(std::memory_order_acquire)) {
        if (shared->warm.can_spin()) {
            const auto stopped = [&] { return shared->stop.load(std::memory_order_acquire); };
            // One pass of the run loop per turn, until the tap stops.
            const auto poll_once = [&] {
                // A zero timeout handles what is ready and returns at once, so the stop flag is
                // checked between passes.
                sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, true);
                return stopped();
            };
            shared->warm.spin(poll_once, stopped);
            continue;
        }
        // Returns after one handled event or when the slice runs out.
        sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, kRunLoopSlice, true);
    }

    sys::CFRelease(source);
    // The port is invalidated before the box is freed, so that no callback can arrive with a
    // dangling pointer.
    sys::CFMachPortInvalidate(port);
    sys::CFRelease(port);
    box.reset();
}

}  // namespace

std::optional<char32_t> printable_char(sys::CGEventRef event, std::uint16_t key_code, std::uint64_t flags) {
    const auto read_units = [event] {
        std::array<sys::UniChar, 4> buffer{};
        sys::UniCharCount length = 0;
        sys::CGEventKeyboardGetUnicodeString(event, buffer.size(), &length, buffer.data());
        // The length is capped at the buffer size, so a reported length of 6 would still read only
        // 4 units.
        return std::u16string(buffer.data(), std::min<std::size_t>(length, buffer.size()));
    };
    return printable_char_with(read_units, key_code, flags);
}

std::variant<GestureListener, error::PlatformError> GestureListener::start(GestureConfig config, GestureCallback callback) {
    auto shared = std::make_shared<Shared>();
    // std::function needs a copyable body, so the one-shot report travels by pointer;
    // only the thread holds it, so a thread that ends without reporting breaks it.
    auto report = std::make_shared<std::promise<bool>>();
    // Taken before the promise is moved into the thread's closure, after which this pointer is
    // empty.
    std::future<bool> created = report->get_future();
    std::thread thread;
    try {
        thread = sys::host::spawn_thread(kTapThreadName, [config = std::move(config), callback = std::move(callback),
                                                    report = std::move(report), shared]() mutable {
            sys::host::make_current_thread_interactive();
            run_tap(std::move(config), std::move(callback), *report, shared);
        });
    } catch (const std::system_error&) {
        return error::PlatformError::event_tap_failed();
    }
    bool ok = false;
    try {
        ok = created.get();
    } catch (const std::future_error&) {
        ok = false;  // the thread ended without reporting
    }
    if (!ok) {
        // The handle must be joined before it is destroyed, or std::thread ends the process.
        thread.join();
        return error::PlatformError::event_tap_failed();
    }
    return GestureListener(std::move(shared), std::move(thread));
}

GestureListener::GestureListener(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

// The exchange empties the source's optional. A plain move would leave it engaged, and the
// source's destructor would then use a null shared pointer in stop.
GestureListener::GestureListener(GestureListener&& other) noexcept
    : shared_(std::move(other.shared_)), thread_(std::exchange(other.thread_, std::nullopt)) {}

GestureListener& GestureListener::operator=(GestureListener&& other) noexcept {
    if (this != &other) {
        // The thread already held is stopped and joined first, since overwriting a joinable thread
        // ends the process.
        stop();
        shared_ = std::move(other.shared_);
        thread_ = std::exchange(other.thread_, std::nullopt);
    }
    return *this;
}

GestureListener::~GestureListener() { stop(); }

void GestureListener::stop() {
    // Makes repeated calls and calls on a moved-from listener do nothing.
    if (!thread_) return;
    shared_->stop.store(true, std::memory_order_release);
    // Waits for a callback in progress to finish. A thread cannot join itself, so this must not be
    // reached from within the gesture callback.
    if (thread_->joinable()) thread_->join();
    thread_.reset();
}

void GestureListener::session_ended() {
    if (shared_) shared_->session_ended.store(true, std::memory_order_release);
}

}  // namespace platform_macos::gesture
