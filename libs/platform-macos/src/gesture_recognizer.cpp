/*
 * Turns key events into switcher gestures as a state machine without stored state. recognize
 * copies the TapState it is given, changes the copy and returns it with a pass-or-swallow decision
 * and the events to report, so the caller has to feed the returned state into the next call.
 * Modifier changes set armed and may end a session, key ups clear trigger_held, and key downs go
 * to one of two handlers, depending on whether the active session has become a search. The last
 * two functions turn raw key data into single characters.
 */
#include "platform_macos/gesture_recognizer.hpp"

#include <algorithm>
#include <string_view>

#include "switcher_core/text.hpp"

namespace platform_macos::gesture {

namespace {

std::string_view kind_text(GestureEvent::Kind kind) {
    using K = GestureEvent::Kind;
    switch (kind) {
        case K::Started: return "Started";
        case K::StartedAt: return "StartedAt";
        case K::JumpToLane: return "JumpToLane";
        case K::Next: return "Next";
        case K::Prev: return "Prev";
        case K::NextIncludingPinned: return "NextIncludingPinned";
        case K::PrevIncludingPinned: return "PrevIncludingPinned";
        case K::Expand: return "Expand";
        case K::Collapse: return "Collapse";
        case K::SearchInput: return "SearchInput";
        case K::SearchBackspace: return "SearchBackspace";
        case K::Released: return "Released";
        case K::Cancelled: return "Cancelled";
    }
    return "";
}

// Every bit of mask must be set, while further flags are ignored: mask 0b0110 is held by flags
// 0b0111 but not by 0b0100.
constexpr bool held(std::uint64_t mask, std::uint64_t flags) { return (flags & mask) == mask; }

// Covers U+0000 to U+001F, DEL and U+0080 to U+009F, so a space (0x20) still counts as printable.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

GestureEvent step(std::uint64_t flags) {
    return GestureEvent((flags & kFlagShift) != 0 ? GestureEvent::Kind::Prev
                                                  : GestureEvent::Kind::Next);
}

// Return, Enter and Escape end a session in either mode.
void close_session(TapState& s) {
    // The armed field stays as it is because it follows the modifiers, which may still be down; a
    // trigger key can then open a new session at once.
    s.active = false;
    s.search_mode = false;
    s.trigger_held = false;
    s.current_lane.reset();
}

void search_key_down(TapState& s, const GestureConfig& config, const KeyInput& in,
                     const TypedCharLookup& typed, GestureReports& out) {
    using K = GestureEvent::Kind;
    // The fixed keys are matched before the configured main key, so a main key that is also listed
    // here gets the behaviour of its case.
    switch (in.key_code) {
        case kKeyReturn:
        case kKeyEnter:
            close_session(s);
            out.push(GestureEvent(K::Released));
            return;
        case kKeyEscape:
            close_session(s);
            out.push(GestureEvent(K::Cancelled));
            return;
        case kKeyDelete: out.push(GestureEvent(K::SearchBackspace)); return;
        case kKeyTab:
            // Tab steps whatever the main key is, but a Tab that is not the main key must not
            // count as a held trigger.
            s.trigger_held = config.main_key_code == kKeyTab;
            out.push(step(in.flags));
            return;
        case kKeyLeft: out.push(GestureEvent(K::PrevIncludingPinned)); return;
        case kKeyRight: out.push(GestureEvent(K::NextIncludingPinned)); return;
        case kKeyDown: out.push(GestureEvent(K::Expand)); return;
        case kKeyUp: out.push(GestureEvent(K::Collapse)); return;
        default: break;
    }
    if (in.key_code == config.main_key_code) {
        s.trigger_held = true;
        out.push(step(in.flags));
        return;
    }
    // The character lookup runs only when no earlier key matched. A key without a character
    // reports nothing, though recognize swallows it all the same.
    if (auto c = typed()) out.push(GestureEvent::search_input(*c));
}

Decision normal_key_down(TapState& s, const GestureConfig& config, const KeyInput& in,
                         const TypedCharLookup& typed, GestureReports& out) {
    using K = GestureEvent::Kind;
    if (!s.armed) return Decision::Pass;

    // Lanes are tried in configured order and the first match wins. Extra modifiers do not prevent
    // a match, so order matters when two lanes share a key and both masks are held.
    for (const LaneKey& lane : config.lanes) {
        if (lane.key_code != in.key_code || !held(lane.mask, in.flags)) continue;
        const LaneBinding binding{lane.mask, lane.key_code};
        s.trigger_held = true;
        if (!s.active) {
            s.active = true;
            s.current_lane = binding;
            // Opening through a lane key reports a single event, without the step that the main
            // key adds below.
            out.push(GestureEvent::started_at(lane.lane));
        } else if (s.current_lane == binding) {
            out.push(step(in.flags));
        } else {
            s.current_lane = binding;
            out.push(GestureEvent::jump_to_lane(lane.lane));
        }
        return Decision::Swallow;
    }

    if (in.key_code == config.main_key_code) {
        s.trigger_held = true;
        // The first press reports two events, Started and then Next (or Prev with Shift); later
        // presses only step and leave current_lane untouched.
        if (!s.active) {
            s.active = true;
            s.current_lane.reset();
            out.push(GestureEvent(K::Started));
        }
        out.push(step(in.flags));
        return Decision::Swallow;
    }

    // Without an active session Escape falls through to the test below and is passed on.
    if (in.key_code == kKeyEscape && s.active) {
        close_session(s);
        out.push(GestureEvent(K::Cancelled));
        return Decision::Swallow;
    }

    // Arrows and typing act only once the trigger key is up.
    if (!s.active || s.trigger_held) return Decision::Pass;

    if (in.key_code == kKeyRight) {
        out.push(GestureEvent(K::NextIncludingPinned));
    } else if (in.key_code == kKeyLeft) {
        out.push(GestureEvent(K::PrevIncludingPinned));
    } else if (in.key_code == config.expand_key_code) {
        out.push(GestureEvent(K::Expand));
    } else if (in.key_code == config.collapse_key_code) {
        out.push(GestureEvent(K::Collapse));
    } else if (auto c = typed()) {
        // From the next key down on, search_key_down takes over, and letting go of the modifiers
        // no longer ends the session.
        s.search_mode = true;
        out.push(GestureEvent::search_input(*c));
    } else {
        return Decision::Pass;
    }
    return Decision::Swallow;
}

}  // namespace

// Gives the bare kind name, except for kinds that carry data: a typed a becomes SearchInput('a'),
// and the lane kinds append their lane name in braces.
std::string to_string(const GestureEvent& event) {
    std::string text(kind_text(event.kind));
    switch (event.kind) {
        case GestureEvent::Kind::StartedAt:
        case GestureEvent::Kind::JumpToLane:
            text += " { lane: ";
            text += switcher_core::lane::text_name(event.lane);
            text += " }";
            break;
        case GestureEvent::Kind::SearchInput:
            text += "('";
            switcher_core::text::append_utf8(text, event.character);
            text += "')";
            break;
        default: break;
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const GestureEvent& event) {
    return out << to_string(event);
}

// The input state is left unchanged; the decision starts as Pass, and only the key down branch can
// turn it into Swallow.
Outcome recognize(const TapState& state, const GestureConfig& config, const KeyInput& in,
                  TypedCharLookup typed) {
    Outcome out{state, Decision::Pass, {}};
    TapState& s = out.state;
    switch (in.kind) {
        case KeyEventKind::FlagsChanged: {
            // Modifier changes always pass, also the release that closes a session.
            if (held(config.main_mask, in.flags)) {
                s.armed = true;
                break;
            }
            // With the main modifiers not fully held, one lane whose mask is still held is enough
            // to stay armed and keep the session open.
            s.armed = false;
            for (const LaneKey& lane : config.lanes) {
                if (held(lane.mask, in.flags)) {
                    s.armed = true;
                    break;
                }
            }
            if (s.armed) break;
            // A session that turned into a search outlives its modifiers.
            if (s.active && !s.search_mode) {
                // search_mode is already false here, so resetting these three fields gives the
                // same result as close_session.
                s.active = false;
                s.trigger_held = false;
                s.current_lane.reset();
                out.reports.push(GestureEvent(GestureEvent::Kind::Released));
            }
            break;
        }
        case KeyEventKind::KeyUp: {
            // Modifiers are not compared, because they may have changed since the key went down;
            // matching on them could leave trigger_held stuck and block arrows and typing.
            bool trigger = in.key_code == config.main_key_code;
            for (const LaneKey& lane : config.lanes) trigger = trigger || lane.key_code == in.key_code;
            if (trigger) s.trigger_held = false;
            break;
        }
        case KeyEventKind::KeyDown:
            if (s.search_mode && s.active) {
                search_key_down(s, config, in, typed, out.reports);
                out.decision = Decision::Swallow;
            } else {
                out.decision = normal_key_down(s, config, in, typed, out.reports);
            }
            break;
    }
    return out;
}

// Ends the session without reporting an event; armed is kept, as in close_session.
TapState end_session(const TapState& state) {
    TapState s = state;
    close_session(s);
    return s;
}

std::optional<char32_t> single_printable(std::span<const char16_t> units) {
    // Four units are enough to decide: a code point takes at most two, so longer input already
    // yields at least two code points and is refused.
    const std::u16string_view looked_at(units.data(), std::min<std::size_t>(units.size(), 4));
    std::optional<char32_t> only;
    std::size_t count = 0;
    // decode_utf16 advances i itself, and the loop header counts code points. The pair D83D DE00
    // counts as one, while the two letters of "ab" count as two.
    for (std::size_t i = 0; i < looked_at.size(); ++count) only = switcher_core::text::decode_utf16(looked_at, i);
    // The count is tested first, so empty input returns before the empty optional is read.
    if (count != 1 || is_control(*only)) return std::nullopt;
    return only;
}

std::optional<char32_t> us_layout_char(std::uint16_t key_code, bool shifted) {
    // Index = key code; a pair of zeros marks a code without an entry.
    static constexpr std::array<std::pair<char, char>, 50> kTable{{
        {'a', 'A'}, {'s', 'S'}, {'d', 'D'}, {'f', 'F'}, {'h', 'H'},   //  0- 4
        {'g', 'G'}, {'z', 'Z'}, {'x', 'X'}, {'c', 'C'}, {'v', 'V'},   //  5- 9
        {0, 0},     {'b', 'B'}, {'q', 'Q'}, {'w', 'W'}, {'e', 'E'},   // 10-14
        {'r', 'R'}, {'y', 'Y'}, {'t', 'T'}, {'1', '!'}, {'2', '@'},   // 15-19
        {'3', '#'}, {'4', '$'}, {'6', '^'}, {'5', '%'}, {'=', '+'},   // 20-24
        {'9', '('}, {'7', '&'}, {'-', '_'}, {'8', '*'}, {'0', ')'},   // 25-29
        {']', '}'}, {'o', 'O'}, {'u', 'U'}, {'[', '{'}, {'i', 'I'},   // 30-34
        {'p', 'P'}, {0, 0},     {'l', 'L'}, {'j', 'J'}, {'\'', '"'},  // 35-39
        {'k', 'K'}, {';', ':'}, {'\\', '|'}, {',', '<'}, {'/', '?'},  // 40-44
        {'n', 'N'}, {'m', 'M'}, {'.', '>'}, {0, 0},     {' ', ' '},   // 45-49
    }};
    // Valid indexes are 0 to 49. Code 18 gives '1', or '!' when shifted; code 10 has no entry and
    // gives no value.
    if (key_code >= kTable.size()) return std::nullopt;
    const auto& [plain, shift] = kTable[key_code];
    if (plain == 0) return std::nullopt;
    return static_cast<char32_t>(shifted ? shift : plain);
}

}  // namespace platform_macos::gesture
