#pragma once

// The keyboard side of the switcher as a pure function: given the tap's state,
// the key configuration and one key event, what the tap does with the event and
// which gestures it reports. The event tap (gesture.hpp) only feeds it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "switcher_core/lane.hpp"

namespace platform_macos::gesture {

using switcher_core::lane::LaneTarget;

// CGEventFlags bits.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagFn = 0x800000;

// Virtual key codes with a fixed meaning.
inline constexpr std::uint16_t kKeyReturn = 36;
inline constexpr std::uint16_t kKeyEnter = 76;
inline constexpr std::uint16_t kKeyTab = 48;
inline constexpr std::uint16_t kKeyDelete = 51;
inline constexpr std::uint16_t kKeyEscape = 53;
inline constexpr std::uint16_t kKeyLeft = 123;
inline constexpr std::uint16_t kKeyRight = 124;
inline constexpr std::uint16_t kKeyDown = 125;
inline constexpr std::uint16_t kKeyUp = 126;

// One recognised gesture.
struct GestureEvent {
    enum class Kind : std::uint8_t {
        Started,
        StartedAt,
        JumpToLane,
        Next,
        Prev,
        NextIncludingPinned,
        PrevIncludingPinned,
        Expand,
        Collapse,
        SearchInput,
        SearchBackspace,
        Released,
        Cancelled,
    };

    Kind kind = Kind::Started;
    LaneTarget lane = LaneTarget::AppRow;  // StartedAt, JumpToLane
    char32_t character = 0;                // SearchInput

    constexpr GestureEvent() = default;
    constexpr explicit GestureEvent(Kind k) : kind(k) {}
    static constexpr GestureEvent started_at(LaneTarget l) {
        GestureEvent e(Kind::StartedAt);
        e.lane = l;
        return e;
    }
    static constexpr GestureEvent jump_to_lane(LaneTarget l) {
        GestureEvent e(Kind::JumpToLane);
        e.lane = l;
        return e;
    }
    static constexpr GestureEvent search_input(char32_t c) {
        GestureEvent e(Kind::SearchInput);
        e.character = c;
        return e;
    }

    bool operator==(const GestureEvent&) const = default;
};

// Text form used in log lines: "Next", "StartedAt { lane: AppRow }", "SearchInput('a')".
std::string to_string(const GestureEvent& event);
std::ostream& operator<<(std::ostream& out, const GestureEvent& event);

struct LaneKey {
    std::uint64_t mask = 0;
    std::uint16_t key_code = 0;
    LaneTarget lane = LaneTarget::AppRow;
};

// The key configuration the tap is started with.
struct GestureConfig {
    std::uint16_t main_key_code = kKeyTab;
    std::uint64_t main_mask = kFlagCommand;
    std::vector<LaneKey> lanes;  // first match in list order wins
    std::uint16_t expand_key_code = kKeyDown;
    std::uint16_t collapse_key_code = kKeyUp;
    // Called on the tap thread when the modifiers of a binding go down (true)
    // or all come up again (false) while no session is open, so that the
    // receiver of the gestures can get ready for the key that may follow.
    std::function<void(bool held)> on_modifiers;
    // While a binding's modifiers are held or a session is open, the tap
    // polls for the next key event instead of sleeping, for at most this long
    // after each event (a busy wait: see macos_sys/host/warm.hpp); zero never.
    std::chrono::nanoseconds keep_warm{};
};

// The lane shortcut that opened or last steered a session.
struct LaneBinding {
    std::uint64_t mask = 0;
    std::uint16_t key_code = 0;
    bool operator==(const LaneBinding&) const = default;
};

// Everything the tap knows about the keyboard and the session.
struct TapState {
    bool armed = false;         // the modifiers of some binding are held
    bool active = false;        // a session is believed open
    bool trigger_held = false;  // the main or a lane key is down
    std::optional<LaneBinding> current_lane;
    bool search_mode = false;
    bool operator==(const TapState&) const = default;
};

enum class KeyEventKind : std::uint8_t { KeyDown, KeyUp, FlagsChanged };

struct KeyInput {
    KeyEventKind kind = KeyEventKind::KeyDown;
    std::uint16_t key_code = 0;
    std::uint64_t flags = 0;
};

enum class Decision : std::uint8_t { Pass, Swallow };

// At most two gestures come from one event (Started then Next), so no allocation
// happens in the input path.
class GestureReports {
public:
    void push(GestureEvent e) { items_[size_++] = e; }
    const GestureEvent* begin() const { return items_.data(); }
    const GestureEvent* end() const { return items_.data() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::vector<GestureEvent> to_vector() const { return {begin(), end()}; }

private:
    std::array<GestureEvent, 2> items_{};
    std::size_t size_ = 0;
};

struct Outcome {
    TapState state;
    Decision decision = Decision::Pass;
    GestureReports reports;
};

// The character a key press would type, asked for only when it can matter, so that
// key presses the tap ignores never have their string read.
class TypedCharLookup {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, TypedCharLookup> &&
                 std::is_invocable_r_v<std::optional<char32_t>, const F&>)
    TypedCharLookup(const F& f)  // NOLINT(google-explicit-constructor)
        : ctx_(&f), call_([](const void* ctx) -> std::optional<char32_t> {
              return (*static_cast<const F*>(ctx))();
          }) {}

    std::optional<char32_t> operator()() const { return call_(ctx_); }

private:
    const void* ctx_;
    std::optional<char32_t> (*call_)(const void*);
};

Outcome recognize(const TapState& state, const GestureConfig& config, const KeyInput& input,
                  TypedCharLookup typed);

// The session ended elsewhere (a click in the overlay, a command from the page):
// forget it. `armed` stays, since it mirrors the modifier keys still held.
TapState end_session(const TapState& state);

// Decodes the UTF-16 units a key press produced (at most 4 are looked at, an unpaired
// surrogate reads as U+FFFD) and returns the character when they form exactly one
// non-control character.
std::optional<char32_t> single_printable(std::span<const char16_t> units);

// The US-layout character of a key code, or none (codes 10, 36, 48 and 50 and above).
std::optional<char32_t> us_layout_char(std::uint16_t key_code, bool shifted);

// The rule of printable_char, with the event's Unicode string supplied on demand.
// `read_units` is called only when neither Control nor Option is held.
template <class ReadUnits>
std::optional<char32_t> printable_char_with(ReadUnits&& read_units, std::uint16_t key_code,
                                            std::uint64_t flags) {
    if ((flags & (kFlagControl | kFlagOption)) == 0) {
        const auto units = read_units();
        if (auto c = single_printable(std::span<const char16_t>(units.data(), units.size()))) {
            return c;
        }
    }
    return us_layout_char(key_code, (flags & kFlagShift) != 0);
}

}  // namespace platform_macos::gesture
