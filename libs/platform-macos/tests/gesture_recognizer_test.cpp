/*
 * Drives recognize() with hand-built key events and compares what it returns: the next TapState,
 * the pass or swallow decision and the reported gesture events. The function keeps no state
 * between calls as far as callers see it, so table rows each supply a state and check one
 * transition, while the session tests feed each outcome's state into the next call through
 * run_steps(). end_session() is the other way a state changes, and it is tested between such runs.
 * The remaining tests cover the log text of events and the turning of a key press into one
 * printable character, first from the system's string, then from a US key table.
 */
#include "platform_macos/gesture_recognizer.hpp"

#include "gesture_test_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform_macos::gesture {
namespace {

using namespace testkeys;

// These repeat the key and modifier of the first two entries in lanes_config(). The recognizer
// stores the matched binding in its state, so a row's expected state equals the result only while
// both places agree.
const LaneBinding kOpt1{kOpt, kKey1};
const LaneBinding kCtlW{kCtl, kKeyW};

// Command-Tab opens the switcher; Option-1 jumps to the app row, Control-W to the
// windows lane, Option-Tab to the Spaces lane (same key as the main shortcut).
GestureConfig lanes_config() {
    // The main shortcut stays at the GestureConfig defaults, and the rows rely on that default
    // being Command with Tab.
    GestureConfig c;
    // Order counts here: when several lanes match the same key press, the earliest entry is taken.
    c.lanes = {
        {kOpt, kKey1, LaneTarget::AppRow},
        {kCtl, kKeyW, LaneTarget::WindowsLane},
        {kOpt, kKeyTab, LaneTarget::SpacesLane},
    };
    return c;
}

// The flags are the complete set of modifiers held at the time of the event, so each event has to
// repeat modifiers that are still down.
KeyInput down(std::uint16_t code, std::uint64_t flags) { return {KeyEventKind::KeyDown, code, flags}; }
KeyInput up(std::uint16_t code, std::uint64_t flags) { return {KeyEventKind::KeyUp, code, flags}; }
// Passes the modifiers held after the change, not the one that changed: mods(0) means that all
// were let go. The code is a filler and equals kKeyA, so only the event kind tells the two apart.
KeyInput mods(std::uint64_t flags) { return {KeyEventKind::FlagsChanged, 0, flags}; }

// Fills TapState by position, so the parameters must stay in the order of its fields. Two swapped
// bools would still compile and quietly change what a row tests.
TapState st(bool armed, bool active, bool trigger_held, std::optional<LaneBinding> lane = std::nullopt,
            bool search = false) {
    return TapState{armed, active, trigger_held, lane, search};
}

// Default-constructed on purpose: the session tests start from a plain TapState and compare with
// this value at the end, which also proves that lane and search are cleared.
const TapState kIdle{};
// A modifier of the main shortcut or of some lane is held, but no session is open. Ending a
// session with the modifier still down leads back here.
const TapState kArmed = st(true, false, false);
const TapState kHeld = st(true, true, true);         // session open, trigger key down
const TapState kSteering = st(true, true, false);    // session open, trigger key up
// Armed is false while active is true. Only search allows this pair: outside search, letting go of
// the modifiers ends the session.
const TapState kSearch = st(false, true, false, std::nullopt, true);  // modifiers let go

// One transition: recognize() is given config, before, input and typed, and must return after,
// decision and reports. An empty report list is a real expectation, namely that nothing is
// reported.
struct Row {
    const char* name;
    GestureConfig config;
    TapState before;
    KeyInput input;
    // Handed over through a callback. Empty stands for a key that yields no character, such as an
    // arrow or a function key.
    std::optional<char32_t> typed;  // what the key would type
    TapState after;
    Decision decision;
    std::vector<GestureEvent> reports;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Row. Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class RecognizerTable : public ::testing::TestWithParam<Row> {};

TEST_P(RecognizerTable, AppliesRow) {
    const Row& row = GetParam();
    // recognize() receives a callable rather than a value, which lets it skip the lookup. These
    // rows cannot tell whether it was called; ReadsTypedCharacterOnlyWhenItCanMatter counts the
    // calls.
    const auto typed = [&] { return row.typed; };
    const Outcome out = recognize(row.before, row.config, row.input, typed);
    // The state is compared for passed keys as well, so a row such as LetterWhileTriggerHeldPasses
    // also proves that the key left the session untouched.
    EXPECT_EQ(out.state, row.after);
    EXPECT_EQ(out.decision, row.decision);
    EXPECT_EQ(out.reports.to_vector(), row.reports);
}

const auto P = Decision::Pass;
const auto S = Decision::Swallow;

// clang-format off
const Row kNormalKeyDown[] = {
    {"NotArmedPasses", lanes_config(), kIdle, down(kKeyTab, kCmd), std::nullopt, kIdle, P, {}},
    {"MainKeyStarts", lanes_config(), kArmed, down(kKeyTab, kCmd), std::nullopt, kHeld, S,
     {ev(K::Started), ev(K::Next)}},
    {"ShiftWithMainKeyStartsBackwards", lanes_config(), kArmed, down(kKeyTab, kCmd | kShift), std::nullopt,
     kHeld, S, {ev(K::Started), ev(K::Prev)}},
    {"AutoRepeatAddsNext", lanes_config(), kHeld, down(kKeyTab, kCmd), std::nullopt, kHeld, S, {ev(K::Next)}},
    {"AutoRepeatWithShiftAddsPrev", lanes_config(), kHeld, down(kKeyTab, kCmd | kShift), std::nullopt, kHeld,
     S, {ev(K::Prev)}},
    {"MainKeyAfterLaneStartKeepsLane", lanes_config(), st(true, true, false, kOpt1), down(kKeyTab, kCmd),
     std::nullopt, st(true, true, true, kOpt1), S, {ev(K::Next)}},
    {"MainKeyWithOnlyLaneModifierStarts", lanes_config(), kArmed, down(kKeyTab, kCtl), std::nullopt, kHeld, S,
     {ev(K::Started), ev(K::Next)}},
    {"LaneWhileIdleStartsAtLaneAlone", lanes_config(), kArmed, down(kKey1, kOpt), U'1',
     st(true, true, true, kOpt1), S, {GestureEvent::started_at(LaneTarget::AppRow)}},
    {"SameLaneAgainIsNext", lanes_config(), st(true, true, false, kOpt1), down(kKey1, kOpt), U'1',
     st(true, true, true, kOpt1), S, {ev(K::Next)}},
    {"SameLaneWithShiftIsPrev", lanes_config(), st(true, true, false, kOpt1), down(kKey1, kOpt | kShift), U'!',
     st(true, true, true, kOpt1), S, {ev(K::Prev)}},
    {"OtherLaneJumps", lanes_config(), st(true, true, false, kOpt1), down(kKeyW, kCtl), U'w',
     st(true, true, true, kCtlW), S, {GestureEvent::jump_to_lane(LaneTarget::WindowsLane)}},
    {"LaneDuringMainSessionJumps", lanes_config(), kSteering, down(kKey1, kOpt), U'1',
     st(true, true, true, kOpt1), S, {GestureEvent::jump_to_lane(LaneTarget::AppRow)}},
    {"LaneSharingMainKeyWinsWithItsModifier", lanes_config(), kArmed, down(kKeyTab, kOpt), std::nullopt,
     st(true, true, true, LaneBinding{kOpt, kKeyTab}), S, {GestureEvent::started_at(LaneTarget::SpacesLane)}},
    {"LaneKeyWithoutItsModifierIsSkipped", lanes_config(), kArmed, down(kKey1, kCmd), U'1', kArmed, P, {}},
    {"EscapeWhileActiveCancels", lanes_config(), st(true, true, true, kOpt1), down(kKeyEscape, kCmd),
     std::nullopt, kArmed, S, {ev(K::Cancelled)}},
    {"EscapeWhileIdleArmedPasses", lanes_config(), kArmed, down(kKeyEscape, kCmd), std::nullopt, kArmed, P, {}},
    {"EscapeWhileIdlePasses", lanes_config(), kIdle, down(kKeyEscape, 0), std::nullopt, kIdle, P, {}},
    {"ArrowWhileTriggerHeldPasses", lanes_config(), kHeld, down(kKeyRight, kCmd), std::nullopt, kHeld, P, {}},
    {"LetterWhileTriggerHeldPasses", lanes_config(), kHeld, down(kKeyA, kCmd), U'a', kHeld, P, {}},
    {"RightArrow", lanes_config(), kSteering, down(kKeyRight, kCmd), std::nullopt, kSteering, S,
     {ev(K::NextIncludingPinned)}},
    {"LeftArrow", lanes_config(), kSteering, down(kKeyLeft, kCmd), std::nullopt, kSteering, S,
     {ev(K::PrevIncludingPinned)}},
    {"DownArrowExpands", lanes_config(), kSteering, down(kKeyDown, kCmd), std::nullopt, kSteering, S,
     {ev(K::Expand)}},
    {"UpArrowCollapses", lanes_config(), kSteering, down(kKeyUp, kCmd), std::nullopt, kSteering, S,
     {ev(K::Collapse)}},
    {"TypingStartsSearch", lanes_config(), kSteering, down(kKeyA, kCmd), U'a',
     st(true, true, false, std::nullopt, true), S, {GestureEvent::search_input(U'a')}},
    {"FunctionKeyPassesInNormalMode", lanes_config(), kSteering, down(kKeyF5, kCmd), std::nullopt, kSteering,
     P, {}},
    {"LetterWhileIdleArmedPasses", lanes_config(), kArmed, down(kKeyA, kCmd), U'a', kArmed, P, {}},
    {"NoLanesMainKeyStarts", GestureConfig{}, kArmed, down(kKeyTab, kCmd), std::nullopt, kHeld, S,
     {ev(K::Started), ev(K::Next)}},
    {"NoLanesLaneKeyPasses", GestureConfig{}, kArmed, down(kKey1, kOpt), U'1', kArmed, P, {}},
};

// Every row here passes its event on, even when it ends a session, so other programs still see
// modifiers and keys go up. Arming needs one configured modifier among the flags, whatever other
// bits are set: Command with Shift and 0x100 arms, Shift alone disarms. Moving from Command to
// Option keeps a session open because Option belongs to a lane. In search mode a release only
// clears armed, and the session stays.
const Row kFlagsAndKeyUp[] = {
    {"MainModifierArms", lanes_config(), kIdle, mods(kCmd), std::nullopt, kArmed, P, {}},
    {"MainModifierWithExtraBitsArms", lanes_config(), kIdle, mods(kCmd | kShift | 0x100), std::nullopt, kArmed,
     P, {}},
    {"LaneModifierArms", lanes_config(), kIdle, mods(kCtl), std::nullopt, kArmed, P, {}},
    {"OtherModifierDoesNotArm", lanes_config(), kArmed, mods(kShift), std::nullopt, kIdle, P, {}},
    {"ReleaseEndsSession", lanes_config(), st(true, true, true, kOpt1), mods(0), std::nullopt, kIdle, P,
     {ev(K::Released)}},
    {"ReleaseOfMainKeySessionAfterTriggerUp", lanes_config(), kSteering, mods(0), std::nullopt, kIdle, P,
     {ev(K::Released)}},
    {"SwitchingToLaneModifierKeepsSession", lanes_config(), kSteering, mods(kOpt), std::nullopt, kSteering, P,
     {}},
    {"AddingShiftKeepsSession", lanes_config(), kSteering, mods(kCmd | kShift), std::nullopt, kSteering, P, {}},
    {"ReleaseInSearchModeClosesNothing", lanes_config(), st(true, true, false, std::nullopt, true), mods(0),
     std::nullopt, kSearch, P, {}},
    {"ReleaseWhileIdleReportsNothing", lanes_config(), kArmed, mods(0), std::nullopt, kIdle, P, {}},
    {"MainKeyUpClearsTrigger", lanes_config(), kHeld, up(kKeyTab, kCmd), std::nullopt, kSteering, P, {}},
    {"LaneKeyUpClearsTrigger", lanes_config(), st(true, true, true, kOpt1), up(kKey1, kOpt), std::nullopt,
     st(true, true, false, kOpt1), P, {}},
    {"OtherKeyUpLeavesTrigger", lanes_config(), kHeld, up(kKeyA, kCmd), std::nullopt, kHeld, P, {}},
    {"KeyUpInSearchPasses", lanes_config(), kSearch, up(kKeyA, 0), std::nullopt, kSearch, P, {}},
};

// Every row here is swallowed, including F5, which reports nothing. Lanes are not consulted in
// this mode, so Option-1 is typed as '1'. After Return, Enter or Escape the new state depends on
// armed alone: kSearch goes to kIdle, while the Enter row has a modifier held and goes to kArmed.
// Tab steps whatever the main key is, but it sets trigger_held only when it is the main key; with
// backtick configured the same press clears it.
const Row kSearchMode[] = {
    {"ReturnReleases", lanes_config(), kSearch, down(kKeyReturn, 0), std::nullopt, kIdle, S, {ev(K::Released)}},
    {"EnterReleases", lanes_config(), st(true, true, true, kOpt1, true), down(kKeyEnter, kOpt), std::nullopt,
     kArmed, S, {ev(K::Released)}},
    {"EscapeCancels", lanes_config(), kSearch, down(kKeyEscape, 0), std::nullopt, kIdle, S,
     {ev(K::Cancelled)}},
    {"DeleteIsBackspace", lanes_config(), kSearch, down(kKeyDelete, 0), std::nullopt, kSearch, S,
     {ev(K::SearchBackspace)}},
    {"TabIsNextAndHoldsTrigger", lanes_config(), kSearch, down(kKeyTab, 0), std::nullopt,
     st(false, true, true, std::nullopt, true), S, {ev(K::Next)}},
    {"ShiftTabIsPrev", lanes_config(), kSearch, down(kKeyTab, kShift), std::nullopt,
     st(false, true, true, std::nullopt, true), S, {ev(K::Prev)}},
    {"TabWithOtherMainKeyLeavesTriggerUp",
     [] { GestureConfig c; c.main_key_code = kKeyBacktick; return c; }(),
     st(false, true, true, std::nullopt, true), down(kKeyTab, 0), std::nullopt, kSearch, S, {ev(K::Next)}},
    {"OtherMainKeyIsNext",
     [] { GestureConfig c; c.main_key_code = kKeyBacktick; return c; }(),
     kSearch, down(kKeyBacktick, kShift), U'~', st(false, true, true, std::nullopt, true), S, {ev(K::Prev)}},
    {"LeftArrow", lanes_config(), kSearch, down(kKeyLeft, 0), std::nullopt, kSearch, S,
     {ev(K::PrevIncludingPinned)}},
    {"RightArrow", lanes_config(), kSearch, down(kKeyRight, 0), std::nullopt, kSearch, S,
     {ev(K::NextIncludingPinned)}},
    {"DownArrowExpands", lanes_config(), kSearch, down(kKeyDown, 0), std::nullopt, kSearch, S,
     {ev(K::Expand)}},
    {"UpArrowCollapses", lanes_config(), kSearch, down(kKeyUp, 0), std::nullopt, kSearch, S,
     {ev(K::Collapse)}},
    {"LetterIsTyped", lanes_config(), kSearch, down(kKeyA, 0), U'a', kSearch, S,
     {GestureEvent::search_input(U'a')}},
    {"LaneShortcutIsTyped", lanes_config(), st(true, true, false, kOpt1, true), down(kKey1, kOpt), U'1',
     st(true, true, false, kOpt1, true), S, {GestureEvent::search_input(U'1')}},
    {"FunctionKeyIsSwallowedSilently", lanes_config(), kSearch, down(kKeyF5, 0), std::nullopt, kSearch, S, {}},
};
// clang-format on

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// Each prefix forms its own group of test names, which is why RightArrow may occur both here and
// in the search table; inside one table the names must be unique, and GoogleTest accepts only
// letters, digits and underscores. In these rows the main key opens a session with two reports,
// Started and a step, but a lane key with a single started_at. Arrows and letters pass while the
// trigger key is down and steer or type once it is up.
INSTANTIATE_TEST_SUITE_P(NormalKeyDown, RecognizerTable, ::testing::ValuesIn(kNormalKeyDown), row_name);
INSTANTIATE_TEST_SUITE_P(FlagsAndKeyUp, RecognizerTable, ::testing::ValuesIn(kFlagsAndKeyUp), row_name);
INSTANTIATE_TEST_SUITE_P(SearchMode, RecognizerTable, ::testing::ValuesIn(kSearchMode), row_name);

// Control and Option are both held, so both lanes match key 1 and only their order in the list
// decides. Control comes first, which gives ProfileLane.
TEST(Recognizer, FirstLaneInListOrderWinsForSharedKey) {
    GestureConfig c;
    c.lanes = {{kCtl, kKey1, LaneTarget::ProfileLane}, {kOpt, kKey1, LaneTarget::ModeSelector}};
    const auto none = [] { return std::optional<char32_t>{}; };
    const Outcome out = recognize(kArmed, c, down(kKey1, kCtl | kOpt), none);
    EXPECT_EQ(out.reports.to_vector(),
              std::vector<GestureEvent>{GestureEvent::started_at(LaneTarget::ProfileLane)});
    // The state keeps the binding, not its target, so that a second press of the same shortcut can
    // be told from a jump to another lane. The extra parentheses stop the comma inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(out.state.current_lane, (LaneBinding{kCtl, kKey1}));
}

// The callback offers 'x' for both keys, so a report of Expand or Collapse also proves that the
// steering keys are matched before typing. In the other order the result would be
// search_input(U'x').
TEST(Recognizer, ConfiguredExpandAndCollapseKeysSteer) {
    GestureConfig c;
    c.expand_key_code = 2;    // d
    c.collapse_key_code = 3;  // f
    const auto typed = [] { return std::optional<char32_t>{U'x'}; };
    // Each call starts again from the constant kSteering and its new state is dropped, so the
    // checks do not depend on each other.
    EXPECT_EQ(recognize(kSteering, c, down(2, kCmd), typed).reports.to_vector(),
              std::vector<GestureEvent>{ev(K::Expand)});
    EXPECT_EQ(recognize(kSteering, c, down(3, kCmd), typed).reports.to_vector(),
              std::vector<GestureEvent>{ev(K::Collapse)});
    // The default Down arrow is no longer special in normal mode.
    const Outcome arrow = recognize(kSteering, c, down(kKeyDown, kCmd), [] { return std::optional<char32_t>{}; });
    // With no steering key matched and no character to type, nothing is left to act on, and the
    // key goes through.
    EXPECT_EQ(arrow.decision, Decision::Pass);
}

// Keys the tap does not act on must not have their typed string read: the tap sits
// in the input path of every key press of the system.
TEST(Recognizer, ReadsTypedCharacterOnlyWhenItCanMatter) {
    // Counts the callback's calls across all five presses below; it is not reset between them.
    int reads = 0;
    const auto typed = [&] {
        ++reads;
        return std::optional<char32_t>{U'a'};
    };
    // The next four presses are settled before a character is needed: no modifier armed, armed
    // without a session, trigger still down, and the main key itself.
    recognize(kIdle, lanes_config(), down(kKeyA, 0), typed);
    recognize(kArmed, lanes_config(), down(kKeyA, kCmd), typed);
    recognize(kHeld, lanes_config(), down(kKeyA, kCmd), typed);
    recognize(kSteering, lanes_config(), down(kKeyTab, kCmd), typed);
    EXPECT_EQ(reads, 0);
    // The same key and flags as the two calls before the Tab press, but now the session is open
    // and the trigger is up, so the letter may start a search. The count of 1 also rules out a
    // second read within one call.
    recognize(kSteering, lanes_config(), down(kKeyA, kCmd), typed);
    EXPECT_EQ(reads, 1);
}

// A Row without its states: run_steps() takes the state from the step before, so a list of steps
// reads like a sequence of key events.
struct Step {
    KeyInput input;
    std::optional<char32_t> typed;
    Decision decision;
    std::vector<GestureEvent> reports;
};

// The state is both input and output: it enters as the start of the sequence and leaves as the
// state after the last step, which lets a test check it or continue with another list.
void run_steps(const GestureConfig& config, TapState& state, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const auto typed = [&] { return s.typed; };
        const Outcome out = recognize(state, config, s.input, typed);
        // These checks do not stop the loop. After a mismatch the later steps run on the state
        // actually returned and may fail as a consequence, so look at the lowest step number
        // first.
        EXPECT_EQ(out.decision, s.decision) << "step " << i;
        EXPECT_EQ(out.reports.to_vector(), s.reports) << "step " << i;
        // Carrying the returned state over is what turns single calls into a session. Without it
        // each step would be judged from the starting state.
        state = out.state;
    }
}

// The Right arrow occurs twice with the same flags: it passes while Tab is down and steers once
// Tab is up. The lane press holds Command as well as Option and still jumps, since a binding needs
// its own modifier but not that modifier alone. The last Tab comes without flags after the release
// and belongs to the application again.
TEST(Recognizer, WholeSessionFromShortcutToRelease) {
    TapState state;
    run_steps(lanes_config(), state,
              {
                  {mods(kCmd), {}, P, {}},
                  {down(kKeyTab, kCmd), {}, S, {ev(K::Started), ev(K::Next)}},
                  {down(kKeyTab, kCmd), {}, S, {ev(K::Next)}},  // auto-repeat
                  {down(kKeyRight, kCmd), {}, P, {}},           // trigger still down
                  {up(kKeyTab, kCmd), {}, P, {}},
                  {down(kKeyRight, kCmd), {}, S, {ev(K::NextIncludingPinned)}},
                  {down(kKey1, kOpt | kCmd), U'1', S, {GestureEvent::jump_to_lane(LaneTarget::AppRow)}},
                  {up(kKey1, kOpt | kCmd), {}, P, {}},
                  {mods(0), {}, P, {ev(K::Released)}},
                  {down(kKeyTab, 0), {}, P, {}},
              });
    // The jump had put a lane into the state, so equality with kIdle also shows that the release
    // dropped it.
    EXPECT_EQ(state, kIdle);
}

// Command-Tab, Tab up, "a" typed, modifiers let go: a search with no modifier held.
void open_search(TapState& state) {
    // The Tab key-up is a needed step: while the trigger is held the letter would pass and no
    // search would open. The letter must also come before mods(0), which would otherwise release
    // the session.
    run_steps(lanes_config(), state,
              {
                  {mods(kCmd), {}, P, {}},
                  {down(kKeyTab, kCmd), {}, S, {ev(K::Started), ev(K::Next)}},
                  {up(kKeyTab, kCmd), {}, P, {}},
                  {down(kKeyA, kCmd), U'a', S, {GestureEvent::search_input(U'a')}},
                  {mods(0), {}, P, {}},
              });
    // ASSERT_EQ requires a function returning void, and on failure it leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(state, kSearch);
}

// The same letter is sent before and after Return. It is swallowed as search text first and passes
// afterwards, so Return must have closed the search as well as reported Released.
TEST(Recognizer, SearchSessionOutlivesModifiersUntilReturn) {
    TapState state;
    open_search(state);
    run_steps(lanes_config(), state,
              {
                  {down(kKeyA, 0), U'a', S, {GestureEvent::search_input(U'a')}},
                  {down(kKeyReturn, 0), {}, S, {ev(K::Released)}},
                  {down(kKeyA, 0), U'a', P, {}},
              });
    EXPECT_EQ(state, kIdle);
}

// Everything but armed is reset: from an armed search with lane and trigger set only kArmed
// remains, and from kSearch, where no modifier is held, kIdle. Without an open session the call
// changes nothing.
TEST(Recognizer, EndSessionClearsSessionButKeepsModifierState) {
    const TapState search = st(true, true, true, kOpt1, true);
    EXPECT_EQ(end_session(search), kArmed);
    EXPECT_EQ(end_session(kSearch), kIdle);
    EXPECT_EQ(end_session(kArmed), kArmed);
}

// A session closed by a click in the overlay while searching: without the reset every
// key press of the machine would keep being swallowed.
TEST(Recognizer, KeysPassAgainAfterSessionEndedElsewhere) {
    TapState state;
    open_search(state);
    // end_session() returns the new state instead of changing its argument, so the result has to
    // be stored. No key event is involved, and the recognizer learns of the close only through
    // this state.
    state = end_session(state);
    // Return and Escape are included because search mode would swallow both. The final Command-Tab
    // shows that the reset leaves the recognizer able to open a new session.
    run_steps(lanes_config(), state,
              {
                  {down(kKeyA, 0), U'a', P, {}},
                  {down(kKeyReturn, 0), {}, P, {}},
                  {down(kKeyEscape, 0), {}, P, {}},
                  {mods(kCmd), {}, P, {}},
                  {down(kKeyTab, kCmd), {}, S, {ev(K::Started), ev(K::Next)}},
              });
}

// Command stays down throughout, so no further modifier event arrives to arm the recognizer again.
// If end_session() cleared armed, the second Tab would pass; if it left active set, the report
// would be Next without Started.
TEST(Recognizer, ShortcutRightAfterResetWithModifierHeldStartsAgain) {
    TapState state;
    run_steps(lanes_config(), state,
              {
                  {mods(kCmd), {}, P, {}},
                  {down(kKeyTab, kCmd), {}, S, {ev(K::Started), ev(K::Next)}},
                  {up(kKeyTab, kCmd), {}, P, {}},
              });
    state = end_session(state);
    run_steps(lanes_config(), state, {{down(kKeyTab, kCmd), {}, S, {ev(K::Started), ev(K::Next)}}});
}

struct TextRow {
    GestureEvent event;
    const char* text;
};

// Lane events carry their lane in braces, and a search character is written as UTF-8 between
// quotes: U+00E9 becomes the bytes C3 A9, and U+1F600 the four bytes F0 9F 98 80.
TEST(GestureEventText, MatchesLogForm) {
    const TextRow rows[] = {
        {ev(K::Started), "Started"},
        {GestureEvent::started_at(LaneTarget::AppRow), "StartedAt { lane: AppRow }"},
        {GestureEvent::jump_to_lane(LaneTarget::ModeSelector), "JumpToLane { lane: ModeSelector }"},
        {GestureEvent::started_at(LaneTarget::WindowsLane), "StartedAt { lane: WindowsLane }"},
        {GestureEvent::jump_to_lane(LaneTarget::ProfileLane), "JumpToLane { lane: ProfileLane }"},
        {GestureEvent::jump_to_lane(LaneTarget::SpacesLane), "JumpToLane { lane: SpacesLane }"},
        {ev(K::Next), "Next"},
        {ev(K::Prev), "Prev"},
        {ev(K::NextIncludingPinned), "NextIncludingPinned"},
        {ev(K::PrevIncludingPinned), "PrevIncludingPinned"},
        {ev(K::Expand), "Expand"},
        {ev(K::Collapse), "Collapse"},
        {GestureEvent::search_input(U'a'), "SearchInput('a')"},
        {GestureEvent::search_input(U'\u00e9'), "SearchInput('\xc3\xa9')"},
        {GestureEvent::search_input(U'\U0001F600'), "SearchInput('\xf0\x9f\x98\x80')"},
        {ev(K::SearchBackspace), "SearchBackspace"},
        {ev(K::Released), "Released"},
        {ev(K::Cancelled), "Cancelled"},
    };
    for (const auto& row : rows) EXPECT_EQ(to_string(row.event), row.text);
}

// Input is given as UTF-16 units, so one character may take two of them. An empty expectation
// means that the units do not form exactly one printable character.
struct UnitsRow {
    std::u16string units;
    std::optional<char32_t> expected;
};

// The units are decoded before they are counted: a surrogate pair is one character, and a lone
// surrogate becomes U+FFFD and still counts as one. Control characters are refused in both ranges,
// below 0x20 and from 0x7F to 0x9F, so 0x9F gives nothing while 0xA0 is accepted.
TEST(SinglePrintable, DecodesOneNonControlCharacter) {
    const UnitsRow rows[] = {
        {u"a", U'a'},
        {u"\u00e9", U'\u00e9'},
        {u"\xD83D\xDE00", U'\U0001F600'},  // surrogate pair
        {u"\xD83D", U'\uFFFD'},            // unpaired high surrogate
        {u"\xDE00", U'\uFFFD'},            // unpaired low surrogate
        {u"", std::nullopt},
        {u"ab", std::nullopt},
        {u"\xD83Dx", std::nullopt},  // replacement plus a letter: two characters
        {u"\r", std::nullopt},
        {u"\x1b", std::nullopt},
        {u"\x7f", std::nullopt},
        {u"\x85", std::nullopt},
        {u"\x9f", std::nullopt},
        {u"\xa0", U'\u00a0'},
        {u" ", U' '},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(single_printable(row.units), row.expected) << "units of length " << row.units.size();
    }
}

// One key press as printable_char_with() sees it: the string the system would deliver, the key
// code for the table and the modifier flags.
struct PrintableRow {
    const char* name;
    std::u16string units;
    std::uint16_t key_code;
    std::uint64_t flags;
    std::optional<char32_t> expected;
    // Whether the system string may be fetched at all. With Option or Control held the table
    // answers alone.
    bool reads_units;
};

// Option and Control change the system string, so for these the key table is used directly:
// Option-A would deliver U+00E5 but must give 'a'. Otherwise the string wins if it is one
// printable character, and the table is the fallback: "ab" on code 39 with Shift gives '"'.
// Return, Tab and F5 have neither a printable string nor a table entry and yield nothing.
TEST(PrintableChar, UsesSystemStringThenUsLayout) {
    const PrintableRow rows[] = {
        {"system string", u"\u00e9", 14, 0, U'\u00e9', true},
        {"shift passes to system string", u"E", 14, kShift, U'E', true},
        {"option uses table", u"\u00e5", kKeyA, kOpt, U'a', false},
        {"option and shift use shifted column", u"\u00c5", kKeyA, kOpt | kShift, U'A', false},
        {"control uses table", u"\x01", kKeyA, kCtl, U'a', false},
        {"empty string falls back", u"", 41, 0, U';', true},
        {"control character falls back", u"\x1b", kKey1, kShift, U'!', true},
        {"two characters fall back", u"ab", 39, kShift, U'"', true},
        {"return has no entry", u"\r", kKeyReturn, 0, std::nullopt, true},
        {"tab has no entry", u"\t", kKeyTab, 0, std::nullopt, true},
        {"code 10 has no entry", u"", 10, 0, std::nullopt, true},
        {"code 50 and above have no entry", u"", kKeyBacktick, 0, std::nullopt, true},
        {"function key", u"\x10", kKeyF5, kFlagFn, std::nullopt, true},
        {"space", u"", 49, kShift, U' ', true},
        {"option with function key", u"", kKeyF5, kOpt, std::nullopt, false},
    };
    for (const auto& row : rows) {
        // Declared inside the loop so that a read in one row cannot satisfy the next.
        bool read = false;
        const auto units = [&] {
            read = true;
            return row.units;
        };
        // This call has to come before the check of read, because the flag is set only while it
        // runs.
        EXPECT_EQ(printable_char_with(units, row.key_code, row.flags), row.expected) << row.name;
        EXPECT_EQ(read, row.reads_units) << row.name;
    }
}

TEST(UsLayout, EveryKeyCodeBelowFifty) {
    using namespace std::string_view_literals;
    // NUL marks a code without an entry.
    const std::u32string_view plain = U"asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.\0 "sv;
    // The position in the string is the key code. The sv suffix keeps the length of the literal;
    // built from a plain pointer, the view would end at the first NUL, at code 10.
    const std::u32string_view shifted = U"ASDFHGZXCV\0BQWERYT!@#$^%+(&_*)}OU{IP\0LJ\"K:|<?NM>\0 "sv;
    // Guards the indexing below. A missing or extra character would also shift all later codes by
    // one.
    ASSERT_EQ(plain.size(), 50u);
    ASSERT_EQ(shifted.size(), 50u);
    for (std::uint16_t code = 0; code < 50; ++code) {
        // Turns the NUL marker into an empty optional. Code 18 therefore expects '1' and '!', and
        // code 10 expects nothing in either column.
        const auto want_plain = plain[code] ? std::optional<char32_t>(plain[code]) : std::nullopt;
        const auto want_shifted = shifted[code] ? std::optional<char32_t>(shifted[code]) : std::nullopt;
        EXPECT_EQ(us_layout_char(code, false), want_plain) << code;
        EXPECT_EQ(us_layout_char(code, true), want_shifted) << code;
    }
    // The first code past the table and the largest 16-bit value must both give nothing rather
    // than read beyond its end.
    EXPECT_EQ(us_layout_char(50, false), std::nullopt);
    EXPECT_EQ(us_layout_char(0xFFFF, true), std::nullopt);
}

}  // namespace
}  // namespace platform_macos::gesture
