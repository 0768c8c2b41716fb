// The private window-server functions, exported with C linkage so that the
// platform layer finds them by name at run time, as on a Mac.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/window_server_private.hpp"
#include "object.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {

namespace {

// The one connection number handed out here. Functions that take a connection compare it with this
// value and refuse the call otherwise, with -1, null or 0 according to their result type.
constexpr sys::CGSConnectionID kConnection = 0x5a17;
// Returned when the world has no application with the pid that was asked for.
constexpr sys::OSStatus kProcNotFound = -600;

// Guards records() only, apart from the world lock. SLPSPostEventRecordTo takes the two one after
// the other, never nested, so no lock order has to be kept between them.
std::mutex records_mutex;
// Callers hold records_mutex. The vector is made on first use and never destroyed, so a thread
// that still posts while the process exits does not reach a dead object.
std::vector<PostedEventRecord>& records() {
    static auto* r = new std::vector<PostedEventRecord>();
    return *r;
}

// Carries only window numbers from SLSWindowQueryWindows to SLSWindowQueryResultCopyWindows, so
// the windows themselves are looked up when the result is asked for, not when the query is made.
struct WindowQuery : Object {
    static constexpr Kind kKind = Kind::WindowQuery;
    WindowQuery() : Object(kKind) {}
    std::vector<uint32_t> numbers;
};

// The entries are copies taken under the world lock. The getters can therefore read them without
// that lock, and they keep their values even if the window changes or closes in the meantime.
struct WindowIterator : Object {
    static constexpr Kind kKind = Kind::WindowIterator;
    WindowIterator() : Object(kKind) {}
    struct Entry {
        uint32_t number;
        pid_t pid;
        int32_t level;
        std::optional<std::u16string> title;
        sys::CGRect bounds;
    };
    std::vector<Entry> entries;
    // Runs from -1, before the first entry, to entries.size(), past the last one.
    long position = -1;
    // Null before the first advance and again after the last entry; the getters rely on that to
    // choose their default.
    const Entry* current() const {
        return position >= 0 && static_cast<size_t>(position) < entries.size() ? &entries[static_cast<size_t>(position)]
                                                                                : nullptr;
    }
};

// Keeps order and duplicates. An element that is not a number, or whose value CFNumberGetValue
// does not deliver as 64 bits, is left out, so the result can be shorter than the array and
// positions need not match.
std::vector<int64_t> numbers_of(sys::CFArrayRef array) {
    std::vector<int64_t> out;
    for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(array); ++i) {
        auto v = sys::CFArrayGetValueAtIndex(array, i);
        int64_t n;
        if (sys::CFGetTypeID(v) == sys::CFNumberGetTypeID() &&
            sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(v), sys::kCFNumberSInt64Type, &n)) {
            out.push_back(n);
        }
    }
    return out;
}

// The reverse of GetProcessForPID: the low half is the pid and the high half must be 0. {0, 501}
// gives 501, while {1, 501} or a null pointer gives -1.
pid_t pid_of_psn(const sys::ProcessSerialNumber* psn) {
    return psn && psn->highLongOfPSN == 0 ? static_cast<pid_t>(psn->lowLongOfPSN) : -1;
}

// A display answers to its identifier, if it has one, or to its uuid; the first match wins. The
// pointer leads into w.displays, so it may be used only while the caller holds the world lock.
Display* display_named(World& w, sys::CFStringRef name) {
    std::string text = utf16_to_utf8(string_units(name));
    for (auto& d : w.displays) {
        if ((d.identifier && *d.identifier == text) || d.uuid == text) return &d;
    }
    return nullptr;
}

// Uses up the caller's reference to the value: it is released here along with the key, and the
// dictionary's own hold keeps both alive. Pass a reference you own and don't touch it afterwards.
void put(sys::CFMutableDictionaryRef dict, const char* key, sys::CFTypeRef value) {
    sys::CFStringRef k = make_string(std::string_view(key));
    sys::CFDictionarySetValue(dict, k, value);
    sys::CFRelease(k);
    sys::CFRelease(value);
}

// The id is stored under two keys with the same number. The caller owns the result and must
// release it or hand it to put(), which does so.
sys::CFDictionaryRef space_dictionary(const Space& s) {
    auto dict = sys::CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    put(dict, "id64", make_int(static_cast<int64_t>(s.id)));
    put(dict, "ManagedSpaceID", make_int(static_cast<int64_t>(s.id)));
    put(dict, "type", make_int(s.type));
    put(dict, "uuid", make_string(std::string_view(s.uuid)));
    return dict;
}

// Set before the first fault is injected; until then no call is faulted.
std::atomic<bool> null_results_expected{false};

}  // namespace

// Call this before the first name goes into the world's null_results, otherwise null_result() goes
// on answering false. Nothing sets the flag back, so from then on each check takes the world lock.
void expect_null_results() { null_results_expected.store(true); }

// The flag is read first so that runs without faults don't pay for the world lock. Since the lock
// may be taken here, the exported functions ask this before they take it themselves.
bool null_result(const char* function) {
    if (!null_results_expected.load()) return false;
    auto lock = lock_world();
    return world().null_results.count(function) > 0;
}

// Returns a copy made under the mutex, so the caller can walk it while other threads go on
// posting.
std::vector<PostedEventRecord> posted_event_records() {
    std::lock_guard lock(records_mutex);
    return records();
}

// Empties the list only; a focus change that a posted record caused stays in the world.
void reset_window_server_records() {
    std::lock_guard lock(records_mutex);
    records().clear();
}

}  // namespace sim

using sim::World;

extern "C" {

// The 0 of a faulted call differs from kConnection, so later calls made with it are refused as
// well.
sys::CGSConnectionID CGSMainConnectionID() {
    sim::enter("CGSMainConnectionID");
    return sim::null_result("CGSMainConnectionID") ? 0 : sim::kConnection;
}

int32_t CGSSpaceGetType(sys::CGSConnectionID cid, sys::CGSSpaceID sid) {
    sim::enter("CGSSpaceGetType", "space=" + std::to_string(sid));
    auto lock = sim::lock_world();
    auto& spaces = sim::world().spaces;
    auto it = spaces.find(sid);
    if (cid != sim::kConnection || it == spaces.end()) return -1;
    return it->second.type;
}

// Writes to psn only on success: pid 501 becomes {0, 501}. A null psn gives -50 and an unknown pid
// gives -600.
sys::OSStatus GetProcessForPID(pid_t pid, sys::ProcessSerialNumber* psn) {
    sim::enter("GetProcessForPID", "pid=" + std::to_string(pid));
    if (!psn) return -50;
    auto lock = sim::lock_world();
    if (!sim::world().app(pid)) return sim::kProcNotFound;
    *psn = sys::ProcessSerialNumber{0, static_cast<uint32_t>(pid)};
    return 0;
}

// Changes the front application of one Space. Both the Space and the application must exist before
// anything is changed.
int32_t SLSSpaceSetFrontPSN(sys::CGSConnectionID cid, sys::CGSSpaceID sid, sys::ProcessSerialNumber psn) {
    sim::enter("SLSSpaceSetFrontPSN", "space=" + std::to_string(sid) + " pid=" + std::to_string(psn.lowLongOfPSN));
    {
        auto lock = sim::lock_world();
        World& w = sim::world();
        pid_t pid = sim::pid_of_psn(&psn);
        if (cid != sim::kConnection || !w.spaces.count(sid)) return -1;
        if (!w.app(pid)) return sim::kProcNotFound;
        sim::set_front_locked(w, sid, pid);
    }
    // The block above has ended, so the world lock is released before queued notifications go out.
    // The early returns skip this, having changed nothing.
    sim::flush_notifications();
    return 0;
}

// record256 must point to at least 256 readable bytes. The record is stored before the process is
// looked up, so a post to an unknown process returns -600 and still shows in
// posted_event_records().
int32_t SLPSPostEventRecordTo(const sys::ProcessSerialNumber* psn, const uint8_t* record256) {
    sim::enter("SLPSPostEventRecordTo");
    if (!psn || !record256) return -50;
    pid_t pid = sim::pid_of_psn(psn);
    sim::PostedEventRecord rec{pid, {}};
    std::copy_n(record256, 256, rec.bytes.begin());
    {
        std::lock_guard lock(sim::records_mutex);
        sim::records().push_back(rec);
    }
    {
        auto lock = sim::lock_world();
        World& w = sim::world();
        if (!w.app(pid)) return sim::kProcNotFound;
        // The second record of the pair (byte 0x08 = 2) makes the named window key.
        uint32_t number = static_cast<uint32_t>(record256[0x3C]) | (static_cast<uint32_t>(record256[0x3D]) << 8) |
                          (static_cast<uint32_t>(record256[0x3E]) << 16) |
                          (static_cast<uint32_t>(record256[0x3F]) << 24);
        sim::App* a = w.app(pid);
        sim::Window* win = w.window(number);
        // The window must exist and belong to the addressed process. The last test keeps a
        // repeated record from queuing a second notification for a window that is focused already.
        // A record that fails any of these is accepted without effect.
        if (record256[0x08] == 2 && win && win->pid == pid && a->focused_window != number) {
            a->focused_window = number;
            sim::queue_ax_notification(pid, win->element_id, true, "AXFocusedWindowChanged");
        }
    }
    sim::flush_notifications();
    return 0;
}

// The caller receives the new query object's reference. Windows are not checked for existence
// here.
sys::CFTypeRef SLSWindowQueryWindows(sys::CGSConnectionID cid, sys::CFArrayRef windows, int32_t count) {
    sim::enter("SLSWindowQueryWindows");
    if (sim::null_result("SLSWindowQueryWindows") || cid != sim::kConnection) return nullptr;
    auto numbers = sim::numbers_of(windows);
    // The count can only shorten the list: of five numbers a count of 3 keeps the first three,
    // while -1 or 9 keeps all five. It applies after elements that are not numbers have been
    // dropped.
    if (count >= 0 && static_cast<size_t>(count) < numbers.size()) numbers.resize(static_cast<size_t>(count));
    auto* q = new sim::WindowQuery();
    for (int64_t n : numbers) q->numbers.push_back(static_cast<uint32_t>(n));
    return sim::ref<sys::CFTypeRef>(q);
}

// Reads the world as it is now. Windows that have closed since the query are skipped without an
// error, so there may be fewer entries than numbers; the order of the query is kept.
sys::CFTypeRef SLSWindowQueryResultCopyWindows(sys::CFTypeRef query) {
    sim::enter("SLSWindowQueryResultCopyWindows");
    auto* q = sim::as<sim::WindowQuery>(query);
    if (!q || sim::null_result("SLSWindowQueryResultCopyWindows")) return nullptr;
    auto* it = new sim::WindowIterator();
    auto lock = sim::lock_world();
    World& w = sim::world();
    for (uint32_t n : q->numbers) {
        sim::Window* win = w.window(n);
        if (!win) continue;
        // A window-server title, where one is set, takes the place of the window's ordinary title.
        // If neither exists the entry has no title.
        it->entries.push_back({win->number, win->pid, win->level, win->ws_title ? win->ws_title : win->title,
                               win->bounds});
    }
    return sim::ref<sys::CFTypeRef>(it);
}

// Has to be called once before the first entry can be read, and returns false when there is none
// left.
bool SLSWindowIteratorAdvance(sys::CFTypeRef iterator) {
    sim::enter("SLSWindowIteratorAdvance");
    auto* it = sim::as<sim::WindowIterator>(iterator);
    if (!it) return false;
    // With two entries the position goes -1, 0, 1, 2 and then stays at 2, so further calls keep
    // returning false. The size is cast to long because -1 compared with an unsigned size would
    // turn into a huge number and the iterator would never start.
    if (it->position < static_cast<long>(it->entries.size())) ++it->position;
    return it->current() != nullptr;
}

pid_t SLSWindowIteratorGetPID(sys::CFTypeRef iterator) {
    sim::enter("SLSWindowIteratorGetPID");
    auto* it = sim::as<sim::WindowIterator>(iterator);
    return it && it->current() ? it->current()->pid : 0;
}

// 0 is also the level of ordinary windows, so the result alone does not show whether the iterator
// stands on an entry.
int32_t SLSWindowIteratorGetLevel(sys::CFTypeRef iterator) {
    sim::enter("SLSWindowIteratorGetLevel");
    auto* it = sim::as<sim::WindowIterator>(iterator);
    return it && it->current() ? it->current()->level : 0;
}

// Null means either no current entry or a window without a title. Otherwise a new string is made
// on each call, and the caller releases it.
sys::CFStringRef SLSWindowIteratorCopyTitle(sys::CFTypeRef iterator) {
    sim::enter("SLSWindowIteratorCopyTitle");
    auto* it = sim::as<sim::WindowIterator>(iterator);
    if (!it || !it->current() || !it->current()->title) return nullptr;
    return sim::make_string(*it->current()->title);
}

sys::CGRect SLSWindowIteratorGetBounds(sys::CFTypeRef iterator) {
    sim::enter("SLSWindowIteratorGetBounds");
    auto* it = sim::as<sim::WindowIterator>(iterator);
    return it && it->current() ? it->current()->bounds : sys::CGRect{};
}

uint32_t SLSWindowIteratorGetWindowID(sys::CFTypeRef iterator) {
    sim::enter("SLSWindowIteratorGetWindowID");
    auto* it = sim::as<sim::WindowIterator>(iterator);
    return it && it->current() ? it->current()->number : 0;
}

// Collects the Spaces of all the given windows, each Space once, in the order first met. Unknown
// windows are skipped. If nothing matches the array is empty; null is kept for a fault or a wrong
// connection. The caller releases the array.
sys::CFArrayRef CGSCopySpacesForWindows(sys::CGSConnectionID cid, int32_t mask, sys::CFArrayRef windows) {
    sim::enter("CGSCopySpacesForWindows");
    if (sim::null_result("CGSCopySpacesForWindows") || cid != sim::kConnection) return nullptr;
    auto numbers = sim::numbers_of(windows);
    auto out = sys::CFArrayCreateMutable(nullptr, 0, nullptr);
    auto lock = sim::lock_world();
    World& w = sim::world();
    std::vector<uint64_t> seen;
    for (int64_t n : numbers) {
        sim::Window* win = w.window(static_cast<uint32_t>(n));
        if (!win) continue;
        for (uint64_t s : w.window_spaces(*win)) {
            // Each display has its own current Space, so a Space counts as current if any display
            // shows it.
            bool current = false;
            for (const auto& d : w.displays) current = current || d.current == s;
            // Mask bits: 1 the current Spaces, 2 the others, 4 the window's own.
            bool wanted = (mask & 4) || ((mask & 1) && current) || ((mask & 2) && !current);
            // For a window on Spaces 3 and 5 with 3 showing, mask 1 gives 3, mask 2 gives 5, and
            // mask 3 or 4 gives both. The search in seen drops a Space that an earlier window
            // already added.
            if (!wanted || std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
            seen.push_back(s);
            auto number = sim::make_int(static_cast<int64_t>(s));
            sys::CFArrayAppendValue(out, number);
            sys::CFRelease(number);
        }
    }
    return out;
}

// Builds one dictionary per display, with its Spaces in the display's order, all under one hold of
// the world lock so that the lists and the current Spaces agree. The caller releases the array.
sys::CFArrayRef CGSCopyManagedDisplaySpaces(sys::CGSConnectionID cid) {
    sim::enter("CGSCopyManagedDisplaySpaces");
    if (sim::null_result("CGSCopyManagedDisplaySpaces") || cid != sim::kConnection) return nullptr;
    auto out = sys::CFArrayCreateMutable(nullptr, 0, nullptr);
    auto lock = sim::lock_world();
    World& w = sim::world();
    for (const auto& d : w.displays) {
        auto dict = sys::CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        // The key is left out, not set to an empty value, when the display has no identifier;
        // readers have to allow for that.
        if (d.identifier) sim::put(dict, "Display Identifier", sim::make_string(std::string_view(*d.identifier)));
        auto list = sys::CFArrayCreateMutable(nullptr, 0, nullptr);
        for (uint64_t s : d.spaces) {
            auto it = w.spaces.find(s);
            if (it == w.spaces.end()) continue;
            auto space = sim::space_dictionary(it->second);
            sys::CFArrayAppendValue(list, space);
            sys::CFRelease(space);
        }
        // put() takes over the reference to list, so it is not released here.
        sim::put(dict, "Spaces", list);
        auto current = w.spaces.find(d.current);
        if (current != w.spaces.end()) sim::put(dict, "Current Space", sim::space_dictionary(current->second));
        sys::CFArrayAppendValue(out, dict);
        sys::CFRelease(dict);
    }
    return out;
}

// The options are only logged. A window that belongs to the process is focused; with 0, an unknown
// window or another process's window, the application alone is activated.
int32_t _SLPSSetFrontProcessWithOptions(const sys::ProcessSerialNumber* psn, uint32_t window_id, uint32_t options) {
    sim::enter("_SLPSSetFrontProcessWithOptions",
               "pid=" + std::to_string(psn ? psn->lowLongOfPSN : 0) + " wid=" + std::to_string(window_id) +
                   " options=" + std::to_string(options));
    {
        auto lock = sim::lock_world();
        World& w = sim::world();
        pid_t pid = sim::pid_of_psn(psn);
        if (!w.app(pid)) return sim::kProcNotFound;
        sim::Window* win = w.window(window_id);
        if (win && win->pid == pid) {
            // As on a Mac, the Space the user leaves also takes the process as
            // its front one; callers restore it with SLSSpaceSetFrontPSN.
            std::optional<uint64_t> origin;
            // The display's current Space is noted before focusing, since focusing may change it.
            // If the display shows Space 1 and the window is on Space 2, origin is 1 and the
            // process becomes front there too. It stays empty for a window already on a current
            // Space.
            if (!w.on_current_space(*win) && !win->spaces.empty()) {
                if (sim::Display* d = w.display_of_space(win->spaces.front())) origin = d->current;
            }
            sim::focus_window_locked(w, window_id);
            if (origin) sim::set_front_locked(w, *origin, pid);
        } else {
            // The false fills the argument that NSRunningApplication_activateWithOptions takes
            // from NSApplicationActivateAllWindows.
            sim::activate_app_locked(w, pid, false);
        }
    }
    sim::flush_notifications();
    return 0;
}

// 0 stands for a fault, a wrong connection or a display no one knows by that name.
sys::CGSSpaceID CGSManagedDisplayGetCurrentSpace(sys::CGSConnectionID cid, sys::CFStringRef display) {
    sim::enter("CGSManagedDisplayGetCurrentSpace");
    if (sim::null_result("CGSManagedDisplayGetCurrentSpace")) return 0;
    auto lock = sim::lock_world();
    sim::Display* d = cid == sim::kConnection ? sim::display_named(sim::world(), display) : nullptr;
    return d ? d->current : 0;
}

// The Space must be in this display's own list, so a Space of another display cannot be switched
// to through this one. A refused call changes nothing and, having no result, does not tell the
// caller.
void CGSManagedDisplaySetCurrentSpace(sys::CGSConnectionID cid, sys::CFStringRef display, sys::CGSSpaceID sid) {
    sim::enter("CGSManagedDisplaySetCurrentSpace", "space=" + std::to_string(sid));
    {
        auto lock = sim::lock_world();
        World& w = sim::world();
        sim::Display* d = cid == sim::kConnection ? sim::display_named(w, display) : nullptr;
        if (!d || std::find(d->spaces.begin(), d->spaces.end(), sid) == d->spaces.end()) return;
        sim::switch_space_locked(w, sid);
    }
    sim::flush_notifications();
}

// Lists the windows on any of the given Spaces, in the order of w.stacking and not of the Spaces
// passed in. The two tag pointers are neither read nor written.
sys::CFArrayRef CGSCopyWindowsWithOptionsAndTags(sys::CGSConnectionID cid, uint32_t owner, sys::CFArrayRef spaces,
                                                 uint32_t options, uint64_t* set_tags, uint64_t* clear_tags) {
    (void)owner;
    (void)options;
    (void)set_tags;
    (void)clear_tags;
    sim::enter("CGSCopyWindowsWithOptionsAndTags");
    if (sim::null_result("CGSCopyWindowsWithOptionsAndTags") || cid != sim::kConnection) return nullptr;
    auto wanted = sim::numbers_of(spaces);
    std::vector<uint32_t> found;
    {
        auto lock = sim::lock_world();
        World& w = sim::world();
        // The stacking list is the upper limit, so the loop does not reallocate while the lock is
        // held.
        found.reserve(w.stacking.size());
        for (uint32_t n : w.stacking) {
            // at() relies on each number in stacking having its entry in windows; code that
            // removes a window has to remove both under one lock.
            if (w.on_any_space(w.windows.at(n), wanted)) found.push_back(n);
        }
    }
    // The objects are made outside the lock: the desktop is not held up by them.
    auto out = sys::CFArrayCreateMutable(nullptr, 0, nullptr);
    for (uint32_t n : found) {
        auto number = sim::make_int(n);
        sys::CFArrayAppendValue(out, number);
        sys::CFRelease(number);
    }
    return out;
}

}  // extern "C"

// The functions are found by name at run time, where C linkage carries no parameter types.
// Comparing each one with the platform layer's pointer type turns a changed signature into a build
// error instead of a bad call.
#define KORVEL_SIM_CHECK(name) static_assert(std::is_same_v<decltype(&name), sys::name##Fn>)
KORVEL_SIM_CHECK(CGSSpaceGetType);
KORVEL_SIM_CHECK(CGSMainConnectionID);
KORVEL_SIM_CHECK(GetProcessForPID);
KORVEL_SIM_CHECK(SLSSpaceSetFrontPSN);
KORVEL_SIM_CHECK(SLPSPostEventRecordTo);
KORVEL_SIM_CHECK(SLSWindowQueryWindows);
KORVEL_SIM_CHECK(CGSCopySpacesForWindows);
KORVEL_SIM_CHECK(SLSWindowIteratorAdvance);
KORVEL_SIM_CHECK(SLSWindowIteratorGetPID);
KORVEL_SIM_CHECK(SLSWindowIteratorGetLevel);
KORVEL_SIM_CHECK(SLSWindowIteratorCopyTitle);
KORVEL_SIM_CHECK(SLSWindowIteratorGetBounds);
KORVEL_SIM_CHECK(CGSCopyManagedDisplaySpaces);
KORVEL_SIM_CHECK(SLSWindowIteratorGetWindowID);
KORVEL_SIM_CHECK(SLSWindowQueryResultCopyWindows);
KORVEL_SIM_CHECK(CGSManagedDisplayGetCurrentSpace);
KORVEL_SIM_CHECK(CGSManagedDisplaySetCurrentSpace);
KORVEL_SIM_CHECK(CGSCopyWindowsWithOptionsAndTags);
// Written out because the function's name begins with an underscore and the type's does not, so
// the macro would paste together a type name that doesn't exist.
static_assert(std::is_same_v<decltype(&_SLPSSetFrontProcessWithOptions), sys::SLPSSetFrontProcessWithOptionsFn>);
#undef KORVEL_SIM_CHECK
