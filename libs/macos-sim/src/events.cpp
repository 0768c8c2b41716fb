// Keyboard events: event taps on their run loops, the keyboard layout and
// the record of what reached the focused application.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>

#include <sched.h>

#include "macos_sim/control.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/host/threads.hpp"
#include "runloop.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {
namespace {

// The object behind a CGEventRef. One instance passes through all the taps and is read again for
// the record, so a change made by a tap's callback stays visible afterwards.
struct Event : Object {
    static constexpr Kind kKind = Kind::Event;
    Event() : Object(kKind) {}
    sys::CGEventType type = sys::kCGEventNull;
    sys::CGKeyCode key = 0;
    sys::CGEventFlags flags = 0;
    bool autorepeat = false;
};

// One event on its way to one tap. An ordinary delivery belongs to the poster waiting in
// tap_swallows, which deletes it; a notification belongs to the queue, and whoever takes it out
// releases its event and deletes it.
struct Delivery {
    sys::CGEventType type;
    sys::CGEventRef event;
    // Set under the tap's mutex; this is the condition the poster waits for.
    bool done = false;
    // Stays false unless the callback returns null, so a tap that goes away without answering lets
    // the event pass.
    bool swallowed = false;
    bool notification = false;  // owned by the tap; nobody waits for it
    int64_t serviced_ns = 0;    // when the tap's thread took it up
};

// Uses the system clock, not a steady one, so the times can be compared with those of other
// processes but jump if the clock is set.
int64_t wall_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An event tap, seen by callers as a CFMachPortRef. Posters append to `pending` and wait on `cv`;
// the thread that runs the tap's source empties the queue in service().
struct Tap : Object {
    static constexpr Kind kKind = Kind::MachPort;
    Tap() : Object(kKind) {}
    void drop_contents() override;
    void service();

    sys::CGEventTapOptions options = 0;
    sys::CGEventMask mask = 0;
    sys::CGEventTapCallBack callback = nullptr;
    void* user_info = nullptr;
    // Cleared by a timeout or by notify_taps and set again through CGEventTapEnable; post_event
    // passes over a disabled tap.
    std::atomic<bool> enabled{true};
    // Goes from true to false once and never back.
    std::atomic<bool> valid{true};

    std::mutex mutex;
    RunLoopSource* source = nullptr;  // guarded by `mutex`; not retained: the source retains the tap
    std::condition_variable cv;
    // Guarded by `mutex` and worked off in order of arrival.
    std::deque<Delivery*> pending;
};

// A tap's run-loop source: performs the tap's pending deliveries.
struct TapSource : RunLoopSource {
    // The lambda keeps a bare pointer, which holds because this source owns a reference to the
    // tap, taken by CFMachPortCreateRunLoopSource before the construction.
    TapSource(sys::CFIndex o, Tap* t) : RunLoopSource(o, [t] { t->service(); }), tap(t) {}
    void drop_contents() override {
        RunLoopSource::drop_contents();
        {
            std::lock_guard lock(tap->mutex);
            // A later source may have taken this one's place in the tap; that newer pointer must
            // stay.
            if (tap->source == this) tap->source = nullptr;
        }
        // Done after the lock is gone: this may be the last reference, and the tap contains the
        // mutex that was just held.
        release_object(tap);
    }
    Tap* tap;
};

// Guards the list of taps, which runs in the order they see events. The list holds no references,
// so users retain each tap before they leave the lock. It is not held together with a tap's own
// mutex here.
std::mutex taps_mutex;
std::vector<Tap*>& taps() {
    static auto* t = new std::vector<Tap*>();
    return *t;
}

// Guards the record of posted events.
std::mutex deliveries_mutex;
std::vector<KeyDelivery>& deliveries() {
    static auto* d = new std::vector<KeyDelivery>();
    return *d;
}

// How long a poster waits for a tap before the system gives up on it.
constexpr auto kTapRealTimeout = std::chrono::seconds(2);

void Tap::drop_contents() {
    valid.store(false);
    {
        std::lock_guard lock(taps_mutex);
        auto& all = taps();
        // The list does not own its entries, so a tap has to take itself out before it goes.
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    std::lock_guard lock(mutex);
    for (auto* d : pending) {
        if (d->notification) {
            sys::CFRelease(d->event);
            delete d;
        } else {
            // The poster still owns this delivery. It is only marked as done, with `swallowed`
            // left false, and the notify below wakes the poster.
            d->done = true;
        }
    }
    pending.clear();
    cv.notify_all();
}

// The tap's source, retained for the caller; null when it has none.
RunLoopSource* tap_source(Tap* tap) {
    // TapSource::drop_contents takes this same lock to clear the pointer, so the source cannot
    // pass that point while it is being retained. A failed try_retain counts as having no source.
    std::lock_guard lock(tap->mutex);
    return tap->source && try_retain(tap->source) ? tap->source : nullptr;
}

// Runs on the tap's run-loop thread, or directly in the poster when both are the same thread. It
// takes one delivery at a time until the queue is empty.
void Tap::service() {
    for (;;) {
        Delivery* d;
        {
            std::lock_guard lock(mutex);
            if (pending.empty()) return;
            d = pending.front();
            pending.pop_front();
        }
        // Without a callback the event itself remains the result, which means that it passes.
        sys::CGEventRef result = d->event;
        // Taken before the callback, so the time the callback needs is not part of the delay until
        // pickup.
        if (!d->notification) d->serviced_ns = wall_now_ns();
        // Called with no lock held, so the callback may itself use functions that take the tap's
        // mutex, and posters can go on queueing.
        if (callback) result = callback(nullptr, d->type, d->event, user_info);
        if (d->notification) {
            // A notification has no poster: its result is ignored, and the reference made in
            // notification_delivery ends here.
            sys::CFRelease(d->event);
            delete d;
            continue;
        }
        std::lock_guard lock(mutex);
        // Only null matters. If the callback returns some other event, it is not put in place of
        // the original.
        d->swallowed = result == nullptr;
        d->done = true;
        cv.notify_all();
    }
}

// The new event's first reference passes to the delivery, so the caller has nothing to release.
Delivery* notification_delivery(sys::CGEventType type) {
    auto* e = new Event();
    e->type = type;
    auto* d = new Delivery{type, ref<sys::CGEventRef>(e)};
    d->notification = true;
    return d;
}

struct TapAnswer {
    bool swallowed = false;
    int64_t serviced_ns = 0;  // 0 when the tap never took the event up
};

// Hands the event to one tap on its run loop and waits for its answer.
TapAnswer tap_swallows(Tap* tap, sys::CGEventType type, sys::CGEventRef event) {
    auto* d = new Delivery{type, event};
    {
        std::lock_guard lock(tap->mutex);
        tap->pending.push_back(d);
    }
    RunLoopSource* source = tap_source(tap);
    // When the poster is itself the tap's run-loop thread, waiting would block the very thread
    // that has to answer. The queue is served right here instead, and the wait below finds `done`
    // already set.
    if (source && source_on_current_loop(source)) {
        tap->service();
    } else if (source) {
        // Otherwise the other thread is asked to run service(). A tap without a source gets no
        // signal, so the wait below can last its full two seconds and turn the tap off.
        signal_source(source);
    }
    if (source) release_object(source);
    TapAnswer answer;
    {
        std::unique_lock lock(tap->mutex);
        if (!tap->cv.wait_for(lock, kTapRealTimeout, [&] { return d->done; })) {
            // The tap did not answer in time: the system turns it off, tells
            // it so, and lets the event pass.
            tap->pending.erase(std::remove(tap->pending.begin(), tap->pending.end(), d), tap->pending.end());
            // Later events skip this tap until CGEventTapEnable turns it on again. The notice
            // queued next is handed over the next time service() runs.
            tap->enabled.store(false);
            tap->pending.push_back(notification_delivery(sys::kCGEventTapDisabledByTimeout));
            d->done = true;
        }
        answer.swallowed = d->swallowed;
        answer.serviced_ns = d->serviced_ns;
    }
    delete d;
    return answer;
}

// The window server hands input on ahead of ordinary work; so does the
// thread that posts an event here, while it delivers it.
class DeliveringAhead {
public:
    DeliveringAhead() {
        // Only a thread under the ordinary policy is raised. One that already has another policy
        // is left as it is, and `raised_` stays false so that the destructor does not lower it.
        if (sched_getscheduler(0) == SCHED_OTHER) raised_ = sys::host::make_current_thread_interactive();
    }
    ~DeliveringAhead() {
        if (!raised_) return;
        // SCHED_OTHER accepts only priority 0, which the empty braces give.
        const sched_param ordinary{};
        sched_setscheduler(0, SCHED_OTHER, &ordinary);
    }
    DeliveringAhead(const DeliveringAhead&) = delete;
    DeliveringAhead& operator=(const DeliveringAhead&) = delete;

private:
    bool raised_ = false;
};

// Takes the event through the taps in list order, waits for each answer, then records the outcome.
// All of it happens before the return, so a caller can look at the record right away.
void post_event(Event* event) {
    const DeliveringAhead ahead;
    const int64_t wall = wall_now_ns();
    int64_t serviced = 0;
    std::vector<Tap*> targets;
    {
        // Copies the list with a reference on each tap, because the waits below must not hold the
        // list's lock: a callback may create or invalidate taps. A tap added meanwhile does not
        // see this event.
        std::lock_guard lock(taps_mutex);
        for (Tap* t : taps()) {
            if (try_retain(t)) targets.push_back(t);
        }
    }
    bool swallowed = false;
    for (Tap* t : targets) {
        // The mask has one bit per event type: a key-down event has type 10, so bit 1 << 10 = 1024
        // must be set. Once a tap has swallowed the event, the remaining ones are not asked.
        if (!swallowed && t->valid.load() && t->enabled.load() && (t->mask & sys::CGEventMaskBit(event->type))) {
            const TapAnswer answer = tap_swallows(t, event->type, ref<sys::CGEventRef>(event));
            // Keeps the pickup time of the first tap that took the event up; it stays 0 if none
            // did.
            if (serviced == 0) serviced = answer.serviced_ns;
            // A listen-only tap is asked and waited for too, but its null result does not stop the
            // event.
            if (t->options != sys::kCGEventTapOptionListenOnly) swallowed = answer.swallowed;
        }
        // Outside the condition, since skipped taps were retained as well.
        release_object(t);
    }
    // Stays 0 in the record when a tap swallowed the event and no application received it.
    pid_t to = 0;
    if (!swallowed) {
        // Read after the taps have answered, so if a callback brings another application to the
        // front, that one is the receiver.
        auto lock = lock_world();
        to = world().front_pid();
    }
    std::lock_guard lock(deliveries_mutex);
    // Swallowed events are recorded too. The three times are the start of posting, the first
    // pickup by a tap and the end of delivery.
    deliveries().push_back(KeyDelivery{event->type, event->key, event->flags, swallowed, to, wall, serviced, wall_now_ns()});
}

// Turns off the enabled taps and queues a notice of the given type for each, without waiting for
// their callbacks.
void notify_taps(sys::CGEventType type) {
    std::vector<Tap*> targets;
    {
        std::lock_guard lock(taps_mutex);
        for (Tap* t : taps()) {
            if (try_retain(t)) targets.push_back(t);
        }
    }
    for (Tap* t : targets) {
        // The exchange picks only taps that were enabled until now, so one that is already off
        // gets no second notice.
        if (t->valid.load() && t->enabled.exchange(false)) {
            {
                std::lock_guard lock(t->mutex);
                t->pending.push_back(notification_delivery(type));
            }
            if (RunLoopSource* source = tap_source(t)) {
                signal_source(source);
                release_object(source);
            }
        }
        release_object(t);
    }
}

std::u16string control_character(std::u16string_view plain) {
    // Maps a to z onto 1 to 26: "c" is 0x63, and 0x63 - 0x61 + 1 = 3. Other text comes back
    // unchanged.
    if (plain.size() == 1 && plain[0] >= u'a' && plain[0] <= u'z') return std::u16string(1, plain[0] - u'a' + 1);
    return std::u16string(plain);
}

// Characters typed with Option on the US layout, for the letters that have them.
std::u16string option_character(sys::CGKeyCode key, bool shift) {
    // An empty result tells the caller to keep the character that the layout gives.
    switch (key) {
        case 0: return shift ? u"\u00C5" : u"\u00E5";   // a
        case 1: return shift ? u"\u00CD" : u"\u00DF";   // s
        case 8: return shift ? u"\u00C7" : u"\u00E7";   // c
        case 31: return shift ? u"\u00D8" : u"\u00F8";  // o
        case 35: return shift ? u"\u220F" : u"\u03C0";  // p
        case 46: return shift ? u"\u00C2" : u"\u00B5";  // m
        default: return {};
    }
}

}  // namespace

// Builds the layout as a map from key code to a pair of texts, plain first and shifted second.
Keyboard us_keyboard() {
    Keyboard k;
    // Key code, plain text and shifted text, the texts in UTF-8. Codes follow no alphabetical
    // order: "a" is 0 and "b" is 11.
    const char* rows[][3] = {
        {"0", "a", "A"},   {"1", "s", "S"},   {"2", "d", "D"},   {"3", "f", "F"},   {"4", "h", "H"},
        {"5", "g", "G"},   {"6", "z", "Z"},   {"7", "x", "X"},   {"8", "c", "C"},   {"9", "v", "V"},
        {"11", "b", "B"},  {"12", "q", "Q"},  {"13", "w", "W"},  {"14", "e", "E"},  {"15", "r", "R"},
        {"16", "y", "Y"},  {"17", "t", "T"},  {"18", "1", "!"},  {"19", "2", "@"},  {"20", "3", "#"},
        {"21", "4", "$"},  {"22", "6", "^"},  {"23", "5", "%"},  {"24", "=", "+"},  {"25", "9", "("},
        {"26", "7", "&"},  {"27", "-", "_"},  {"28", "8", "*"},  {"29", "0", ")"},  {"30", "]", "}"},
        {"31", "o", "O"},  {"32", "u", "U"},  {"33", "[", "{"},  {"34", "i", "I"},  {"35", "p", "P"},
        {"37", "l", "L"},  {"38", "j", "J"},  {"39", "'", "\""}, {"40", "k", "K"},  {"41", ";", ":"},
        {"42", "\\", "|"}, {"43", ",", "<"},  {"44", "/", "?"},  {"45", "n", "N"},  {"46", "m", "M"},
        {"47", ".", ">"},  {"49", " ", " "},  {"50", "`", "~"},  {"10", "\xC2\xA7", "\xC2\xB1"},
    };
    for (auto& r : rows) {
        // The conversion matters for key 10, whose two UTF-8 bytes C2 A7 become the single UTF-16
        // unit 00A7.
        k.keys[static_cast<uint16_t>(std::stoi(r[0]))] = {utf8_to_utf16(r[1]), utf8_to_utf16(r[2])};
    }
    // Keys that type control characters or the function-key range.
    const std::pair<uint16_t, std::u16string> special[] = {
        {36, u"\r"},     {76, u"\x03"},   {48, u"\t"},     {51, u"\x08"},   {53, u"\x1b"},   {117, u"\x7f"},
        {123, u"\uF702"}, {124, u"\uF703"}, {125, u"\uF701"}, {126, u"\uF700"}, {115, u"\x01"}, {119, u"\x04"},
        {116, u"\x0b"},  {121, u"\x0c"},
    };
    // These keys give the same text with and without Shift.
    for (auto& [code, text] : special) k.keys[code] = {text, text};
    // Twelve function keys share one character, so only the key code tells them apart.
    for (uint16_t f : std::initializer_list<uint16_t>{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}) k.keys[f] = {u"\x10", u"\x10"};
    return k;
}

std::vector<KeyDelivery> key_deliveries() {
    std::lock_guard lock(deliveries_mutex);
    // A copy, so the caller can walk through it while further events are recorded.
    return deliveries();
}

void clear_key_deliveries() {
    std::lock_guard lock(deliveries_mutex);
    deliveries().clear();
}

// Returns only after the taps have answered or timed out, so each unresponsive tap can add up to
// two seconds.
void post_key(sys::CGKeyCode key, sys::CGEventFlags flags, bool down, bool autorepeat) {
    auto* e = new Event();
    e->type = down ? sys::kCGEventKeyDown : sys::kCGEventKeyUp;
    e->key = key;
    e->flags = flags;
    e->autorepeat = autorepeat;
    post_event(e);
    // Ends the reference from creation; posting does not take it over.
    release_object(e);
}

void post_flags_changed(sys::CGEventFlags flags, sys::CGKeyCode key) {
    auto* e = new Event();
    e->type = sys::kCGEventFlagsChanged;
    e->key = key;
    e->flags = flags;
    post_event(e);
    release_object(e);
}

// The press is fully delivered and recorded before the release is posted.
void type_key(sys::CGKeyCode key, sys::CGEventFlags flags) {
    post_key(key, flags, true);
    post_key(key, flags, false);
}

void set_key_characters(sys::CGKeyCode key, std::u16string plain, std::u16string shifted) {
    auto lock = lock_world();
    // Replaces both texts, or adds the key if the layout lacks it. Events look up their text when
    // asked, so one created earlier is affected too.
    world().keyboard.keys[key] = {std::move(plain), std::move(shifted)};
}

void disable_taps_by_timeout() { notify_taps(sys::kCGEventTapDisabledByTimeout); }
void disable_taps_by_user_input() { notify_taps(sys::kCGEventTapDisabledByUserInput); }

int live_event_taps() {
    std::lock_guard lock(taps_mutex);
    // Counts disabled taps as well; only invalidated ones are left out.
    return static_cast<int>(std::count_if(taps().begin(), taps().end(), [](Tap* t) { return t->valid.load(); }));
}

}  // namespace sim

namespace sys {

// Returns null without a callback or without the permissions. The location is logged but has no
// effect on delivery; the placement decides the position in the list.
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info) {
    sim::enter("CGEventTapCreate", "location=" + std::to_string(tap) + " mask=" + std::to_string(events_of_interest));
    if (!callback) return nullptr;
    {
        auto lock = sim::lock_world();
        const auto& p = sim::world().permissions;
        // Keyboard taps need both Accessibility and Input Monitoring.
        if (!p.accessibility || p.input_monitoring != kIOHIDAccessTypeGranted) return nullptr;
    }
    auto* t = new sim::Tap();
    t->options = options;
    t->mask = events_of_interest;
    t->callback = callback;
    t->user_info = user_info;
    // The fields are filled in before the tap enters the list, because a poster on another thread
    // can pick it up from that moment.
    std::lock_guard lock(sim::taps_mutex);
    auto& all = sim::taps();
    if (place == kCGHeadInsertEventTap) {
        // post_event walks from the front, so a tap inserted here sees events, and can swallow
        // them, before the older ones.
        all.insert(all.begin(), t);
    } else {
        all.push_back(t);
    }
    // The caller receives the only reference, since the list does not hold one.
    return sim::ref<CFMachPortRef>(t);
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex order) {
    sim::enter("CFMachPortCreateRunLoopSource");
    if (sim::null_result("CFMachPortCreateRunLoopSource")) return nullptr;
    auto* t = sim::as<sim::Tap>(port);
    if (!t || !t->valid.load()) return nullptr;
    // This reference belongs to the new source and is given back in TapSource::drop_contents.
    sim::retain_object(t);
    // The source keeps the tap alive until the source itself goes.
    auto* source = new sim::TapSource(order, t);
    std::lock_guard lock(t->mutex);
    // The tap remembers only its latest source, and this is the one that posters signal.
    t->source = source;
    return sim::ref<CFRunLoopSourceRef>(source);
}

void CFMachPortInvalidate(CFMachPortRef port) {
    sim::enter("CFMachPortInvalidate");
    auto* t = sim::as<sim::Tap>(port);
    // The exchange lets exactly one caller do the teardown; repeated or concurrent calls return
    // here.
    if (!t || !t->valid.exchange(false)) return;
    // Runs without the tap's mutex held, because tap_source locks it itself and so does the source
    // when it is dropped.
    if (sim::RunLoopSource* source = sim::tap_source(t)) {
        CFRunLoopSourceInvalidate(sim::ref<CFRunLoopSourceRef>(source));
        sim::release_object(source);
    }
    {
        std::lock_guard lock(sim::taps_mutex);
        auto& all = sim::taps();
        all.erase(std::remove(all.begin(), all.end(), t), all.end());
    }
    // Wake any poster waiting for this tap: the event passes.
    std::lock_guard lock(t->mutex);
    // Frees notifications, which nobody else owns, but only marks ordinary deliveries, which their
    // posters delete.
    for (auto* d : t->pending) {
        if (d->notification) {
            sys::CFRelease(d->event);
            delete d;
        } else {
            d->done = true;
        }
    }
    t->pending.clear();
    t->cv.notify_all();
}

bool CFMachPortIsValid(CFMachPortRef port) {
    auto* t = sim::as<sim::Tap>(port);
    return t && t->valid.load();
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
    sim::enter("CGEventTapEnable", enable ? "true" : "false");
    // Only flips the switch: deliveries already queued stay queued, and a tap that has been
    // invalidated does not become valid again.
    if (auto* t = sim::as<sim::Tap>(tap)) t->enabled.store(enable);
}

bool CGEventTapIsEnabled(CFMachPortRef tap) {
    auto* t = sim::as<sim::Tap>(tap);
    return t && t->enabled.load();
}

CGEventType CGEventGetType(CGEventRef event) {
    auto* e = sim::as<sim::Event>(event);
    return e ? e->type : kCGEventNull;
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
    auto* e = sim::as<sim::Event>(event);
    return e ? e->flags : 0;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
    // Changes the event in place, so a tap's new flags are seen by the taps after it and appear in
    // the delivery record.
    if (auto* e = sim::as<sim::Event>(event)) e->flags = flags;
}

int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
    auto* e = sim::as<sim::Event>(event);
    if (!e) return 0;
    switch (field) {
        case kCGKeyboardEventKeycode: return e->key;
        case kCGKeyboardEventAutorepeat: return e->autorepeat ? 1 : 0;
        // A fixed value, the same for each event. Fields not listed here read as 0.
        case kCGKeyboardEventKeyboardType: return 40;
        default: return 0;
    }
}

void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount max_len, UniCharCount* actual_len,
                                     UniChar* buffer) {
    auto* e = sim::as<sim::Event>(event);
    std::u16string text;
    // Other types, such as a change of modifier flags, yield empty text and a length of 0.
    if (e && (e->type == kCGEventKeyDown || e->type == kCGEventKeyUp)) {
        auto lock = sim::lock_world();
        const auto& keys = sim::world().keyboard.keys;
        auto it = keys.find(e->key);
        if (it != keys.end()) {
            // Either Shift or Caps Lock selects the second text of the pair.
            bool shift = e->flags & (kCGEventFlagMaskShift | kCGEventFlagMaskAlphaShift);
            text = shift ? it->second.second : it->second.first;
            if (e->flags & kCGEventFlagMaskControl) {
                // Control takes precedence over Option and starts from the plain text, so
                // Control-C and Control-Shift-C both give U+0003.
                text = sim::control_character(it->second.first);
            } else if (e->flags & kCGEventFlagMaskAlternate) {
                // Only Shift counts here, not Caps Lock: key 1 with Option gives U+00DF, with
                // Shift added U+00CD. Keys without an Option character keep the text chosen above.
                std::u16string o = sim::option_character(e->key, e->flags & kCGEventFlagMaskShift);
                if (!o.empty()) text = o;
            }
        }
    }
    // Cuts the text to the caller's room, counted in UTF-16 units. The reported length is the cut
    // one, and it is also delivered when `buffer` is null.
    UniCharCount n = std::min<UniCharCount>(text.size(), max_len);
    if (buffer) std::copy_n(text.begin(), n, buffer);
    if (actual_len) *actual_len = n;
}

// The event starts with no modifier flags, whatever was posted before; CGEventSetFlags adds them.
// The caller owns the returned reference.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode key, bool key_down) {
    auto* e = new sim::Event();
    e->type = key_down ? kCGEventKeyDown : kCGEventKeyUp;
    e->key = key;
    return sim::ref<CGEventRef>(e);
}

void CGEventPost(CGEventTapLocation, CGEventRef event) {
    sim::enter("CGEventPost");
    // The location is ignored, so the event passes through the whole list of taps. The caller
    // keeps its reference, and the call returns once delivery is complete.
    if (auto* e = sim::as<sim::Event>(event)) sim::post_event(e);
}

}  // namespace sys
