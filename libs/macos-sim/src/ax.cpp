// The accessibility interface of the stand-in: elements of the simulated
// applications, their attributes and actions, observers, the private
// element functions and the trust check.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "ax_objects.hpp"
#include "macos_sim/control.hpp"
#include "macos_sys/accessibility.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/window_server_private.hpp"
#include "observer_faults.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {

// The caller owns the returned reference. Nothing checks that the pid or id exists; an element is
// only a key, which reach() resolves anew on each call that messages the application. Two calls
// with the same arguments give distinct objects that AXElement::equals treats as equal.
sys::AXUIElementRef make_element(pid_t pid, uint64_t element_id, bool application) {
    return ref<sys::AXUIElementRef>(new AXElement(pid, element_id, application));
}

namespace {

// One accepted AXObserverAddNotification. element_id counts only when application is false,
// because an application registration covers the whole process. refcon is never dereferenced here,
// just handed back to the callback.
struct Registration {
    bool application;
    uint64_t element_id;
    std::u16string notification;
    void* refcon;
};

// One callback still to be made. Whoever takes an entry off the queue takes over both references
// and must release them, as deliver() and drop_contents() do.
struct Pending {
    sys::AXUIElementRef element;  // owned
    sys::CFStringRef notification;  // owned
    void* refcon;
};

}  // namespace

// An observer moves notifications from the thread that raises them to the run loop that serves its
// source. deliver_ax_notification() fills pending and signals the source; the source then runs
// deliver(), which drains the queue through the callback.
struct AXObserverObject : Object {
    static constexpr Kind kKind = Kind::AXObserver;
    AXObserverObject(pid_t p, sys::AXObserverCallback cb);
    void drop_contents() override;
    void deliver();

    pid_t pid;
    sys::AXObserverCallback callback;
    RunLoopSource* source = nullptr;
    // Guards registrations and pending. It is not held while the callback runs, so a callback may
    // add or remove notifications on its own observer without locking this mutex twice.
    std::mutex mutex;
    std::vector<Registration> registrations;
    std::deque<Pending> pending;
};

namespace {

// Guards the list of live observers. The list holds plain pointers without a reference, so an
// observer has to leave it in drop_contents(), and a reader must succeed with try_retain() before
// using an entry outside the lock.
std::mutex observers_mutex;
std::vector<AXObserverObject*>& observers() {
    // Allocated once and never freed, so the list outlives static destruction and observers
    // released late in process exit can still remove themselves.
    static auto* o = new std::vector<AXObserverObject*>();
    return *o;
}

// What an element resolved to. After success app is set, and at most one of window and ui; both
// null means the application element itself. The pointers lead into the world, so they may be used
// only while its lock is held.
struct Target {
    App* app = nullptr;
    Window* window = nullptr;
    UiElement* ui = nullptr;
};

// Common entry of every call that messages the element's application.
// Returns kAXErrorSuccess with `target` filled, or the error of the call.
// Unlocks `lock` before charging a time-out.
sys::AXError reach(WorldLock& lock, AXElement* element, Target& target) {
    World& w = world();
    // The order of checks decides which error wins: missing permission hides everything else, and
    // an unresponsive application times out before the element id is looked up, so even a stale
    // element of a hung application gives kAXErrorCannotComplete.
    if (!w.permissions.accessibility) return sys::kAXErrorAPIDisabled;
    App* a = w.app(element->pid);
    if (!a) return sys::kAXErrorInvalidUIElement;
    if (a->unresponsive) {
        double timeout = element->timeout.load();
        // Zero on the element means no timeout of its own, so the world's default applies. The
        // wait is charged to the simulated clock: a timeout of 0.25 advances it by 250,000,000 ns.
        if (timeout <= 0) timeout = w.default_messaging_timeout;
        lock.unlock();
        advance_clock(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeout)));
        return sys::kAXErrorCannotComplete;
    }
    target.app = a;
    if (element->application) return sys::kAXErrorSuccess;
    // Windows are tried before other elements, so an id found in both places is treated as a
    // window.
    if (Window* win = w.window_of_element(a->pid, element->element_id)) {
        target.window = win;
        return sys::kAXErrorSuccess;
    }
    auto it = a->ui.find(element->element_id);
    if (it != a->ui.end()) {
        target.ui = &it->second;
        return sys::kAXErrorSuccess;
    }
    return sys::kAXErrorInvalidUIElement;
}

sys::CFTypeRef element_array(pid_t pid, const std::vector<uint64_t>& ids) {
    auto* array = new Array();
    for (uint64_t id : ids) {
        auto element = make_element(pid, id, false);
        // The reference from make_element() is released right after the append, which leaves the
        // array as the one keeping the element alive. An empty id list gives an empty array, not
        // null.
        array->append(element);
        sys::CFRelease(element);
    }
    return ref<sys::CFTypeRef>(array);
}

sys::CFTypeRef point_value(double x, double y) {
    sys::CGPoint p{x, y};
    return sys::AXValueCreate(sys::kAXValueCGPointType, &p);
}

sys::CFTypeRef size_value(double w, double h) {
    sys::CGSize s{w, h};
    return sys::AXValueCreate(sys::kAXValueCGSizeType, &s);
}

// The value of an override, or the error it stands for.
sys::AXError spec_value(const AxValueSpec& spec, sys::CFTypeRef* out) {
    // Missing and Error return without touching out, which AXUIElementCopyAttributeValue has
    // already set to null. The other types store a value and fall through to success.
    switch (spec.type) {
        case AxValueSpec::Type::Missing: return sys::kAXErrorNoValue;
        case AxValueSpec::Type::Error: return spec.error;
        case AxValueSpec::Type::String: *out = make_string(spec.text); break;
        // A number without a fractional part becomes an integer object, any other a floating one:
        // 3.0 yields the integer 3, while 3.5 stays 3.5.
        case AxValueSpec::Type::Number:
            *out = spec.numbers[0] == std::floor(spec.numbers[0]) ? static_cast<sys::CFTypeRef>(make_int(
                                                                        static_cast<int64_t>(spec.numbers[0])))
                                                                  : make_double(spec.numbers[0]);
            break;
        case AxValueSpec::Type::Boolean: *out = spec.boolean ? sys::kCFBooleanTrue : sys::kCFBooleanFalse; break;
        case AxValueSpec::Type::Point: *out = point_value(spec.numbers[0], spec.numbers[1]); break;
        case AxValueSpec::Type::Size: *out = size_value(spec.numbers[0], spec.numbers[1]); break;
        case AxValueSpec::Type::Rect: {
            sys::CGRect r{{spec.numbers[0], spec.numbers[1]}, {spec.numbers[2], spec.numbers[3]}};
            *out = sys::AXValueCreate(sys::kAXValueCGRectType, &r);
            break;
        }
    }
    return sys::kAXErrorSuccess;
}

// Ids of the windows an application exposes, in the order of windows_of(). Windows without an
// accessibility element and windows outside the current space are left out, so a client can't
// discover those through AXWindows or AXChildren.
std::vector<uint64_t> ax_windows(World& w, pid_t pid) {
    std::vector<uint64_t> ids;
    for (uint32_t n : w.windows_of(pid)) {
        const Window& win = w.windows.at(n);
        if (win.has_ax && w.on_current_space(win)) ids.push_back(win.element_id);
    }
    return ids;
}

sys::AXError app_attribute(World& w, App& a, const std::string& name, sys::CFTypeRef* out) {
    if (name == "AXRole") {
        *out = make_string(std::string_view("AXApplication"));
    } else if (name == "AXTitle") {
        if (!a.name) return sys::kAXErrorNoValue;
        *out = make_string(*a.name);
    } else if (name == "AXWindows") {
        *out = element_array(a.pid, ax_windows(w, a.pid));
    } else if (name == "AXChildren") {
        // Children are the visible windows first, then the application's other top-level elements,
        // so this list begins with exactly what AXWindows returns.
        auto ids = ax_windows(w, a.pid);
        ids.insert(ids.end(), a.app_children.begin(), a.app_children.end());
        *out = element_array(a.pid, ids);
    } else if (name == "AXFocusedWindow" || name == "AXMainWindow") {
        // Both names give the same window, since the world keeps one focused window per
        // application. No focus, a number that no longer resolves, a window without an element or
        // one on another space all end in kAXErrorNoValue.
        Window* win = a.focused_window ? w.window(*a.focused_window) : nullptr;
        if (!win || !win->has_ax || !w.on_current_space(*win)) return sys::kAXErrorNoValue;
        *out = make_element(a.pid, win->element_id, false);
    } else if (name == "AXFrontmost") {
        *out = w.front_pid() == a.pid ? sys::kCFBooleanTrue : sys::kCFBooleanFalse;
    } else {
        return sys::kAXErrorAttributeUnsupported;
    }
    return sys::kAXErrorSuccess;
}

sys::AXError window_attribute(World& w, Window& win, const std::string& name, sys::CFTypeRef* out) {
    // Overrides are consulted first, so they can replace a built-in attribute, make it fail, or
    // supply a name that the chain below would reject as unsupported.
    auto override_it = win.ax.find(name);
    if (override_it != win.ax.end()) return spec_value(override_it->second, out);
    if (name == "AXRole") {
        *out = make_string(std::string_view(win.role));
    } else if (name == "AXSubrole") {
        if (win.subrole.empty()) return sys::kAXErrorNoValue;
        *out = make_string(std::string_view(win.subrole));
    } else if (name == "AXTitle") {
        *out = make_string(win.title);
    } else if (name == "AXPosition") {
        *out = point_value(win.bounds.origin.x, win.bounds.origin.y);
    } else if (name == "AXSize") {
        *out = size_value(win.bounds.size.width, win.bounds.size.height);
    } else if (name == "AXMinimized") {
        *out = win.minimized ? sys::kCFBooleanTrue : sys::kCFBooleanFalse;
    } else if (name == "AXChildren") {
        *out = element_array(win.pid, {});
    } else if (name == "AXMain" || name == "AXFocused") {
        // Main and focused are one state here, the application's focused_window. If the
        // application is gone or has no focused window, the comparison is false and the answer is
        // a false boolean, not an error.
        App* a = w.app(win.pid);
        *out = a && a->focused_window == win.number ? sys::kCFBooleanTrue : sys::kCFBooleanFalse;
    } else {
        return sys::kAXErrorAttributeUnsupported;
    }
    return sys::kAXErrorSuccess;
}

// Elements that are not windows have no override table. A missing title or frame is reported as
// kAXErrorNoValue, which tells the client that the attribute is known but empty, unlike
// kAXErrorAttributeUnsupported for other names.
sys::AXError ui_attribute(App& a, UiElement& ui, const std::string& name, sys::CFTypeRef* out) {
    if (name == "AXRole") {
        *out = make_string(std::string_view(ui.role));
    } else if (name == "AXTitle") {
        if (!ui.title) return sys::kAXErrorNoValue;
        *out = make_string(*ui.title);
    } else if (name == "AXPosition") {
        if (!ui.frame) return sys::kAXErrorNoValue;
        *out = point_value(ui.frame->origin.x, ui.frame->origin.y);
    } else if (name == "AXSize") {
        if (!ui.frame) return sys::kAXErrorNoValue;
        *out = size_value(ui.frame->size.width, ui.frame->size.height);
    } else if (name == "AXChildren") {
        *out = element_array(a.pid, ui.children);
    } else {
        return sys::kAXErrorAttributeUnsupported;
    }
    return sys::kAXErrorSuccess;
}

// Text for the call record, for example "pid=42 element=7 AXTitle"; an application element omits
// the element part. Returns early when calls are not recorded, which spares the string building.
std::string detail_of(AXElement* e, const std::string& what) {
    if (!recording_calls()) return {};
    std::string d = "pid=" + std::to_string(e->pid);
    if (!e->application) d += " element=" + std::to_string(e->element_id);
    if (!what.empty()) d += " " + what;
    return d;
}

}  // namespace

AXObserverObject::AXObserverObject(pid_t p, sys::AXObserverCallback cb) : Object(kKind), pid(p), callback(cb) {
    // The source captures a plain pointer and takes no reference, which avoids a cycle between
    // observer and source. That is why drop_contents() must invalidate the source and deliver()
    // must retain the observer while it runs.
    source = new RunLoopSource(0, [this] { deliver(); });
}

void AXObserverObject::drop_contents() {
    {
        // Leaving the list comes first, so deliver_ax_notification() can no longer find this
        // observer while its source and queue are taken apart. The lock ends with this block and
        // is not held during the steps that follow.
        std::lock_guard lock(observers_mutex);
        auto& all = observers();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    // Invalidated before the observer's own reference is dropped: a run loop may still hold the
    // source, and its callback points at this object.
    sys::CFRunLoopSourceInvalidate(ref<sys::CFRunLoopSourceRef>(source));
    release_object(source);
    source = nullptr;
    std::lock_guard lock(mutex);
    // Entries that were queued but never delivered still own their element and string, so both are
    // released here without calling the callback.
    for (auto& p : pending) {
        sys::CFRelease(p.element);
        sys::CFRelease(p.notification);
    }
    pending.clear();
}

void AXObserverObject::deliver() {
    // The callback may release the last outside reference to the observer. This extra one keeps
    // the object and its mutex valid until the loop has ended.
    retain_object(this);
    for (;;) {
        Pending p;
        {
            // One entry is taken per pass and the lock dropped before the callback. Notifications
            // queued meanwhile are picked up by a later pass, so a single signal can serve several
            // entries, in first-in, first-out order.
            std::lock_guard lock(mutex);
            if (pending.empty()) break;
            p = pending.front();
            pending.pop_front();
        }
        if (callback) callback(ref<sys::AXObserverRef>(this), p.element, p.notification, p.refcon);
        // The references taken over from the queue end here, so a callback that wants to keep the
        // element or the name has to retain it.
        sys::CFRelease(p.element);
        sys::CFRelease(p.notification);
    }
    release_object(this);
}

// Queues a notification with each matching observer of the process. The callbacks themselves run
// later, from the observer's source. Registrations are compared in UTF-16, hence the single
// conversion up front.
void deliver_ax_notification(pid_t pid, uint64_t element_id, bool application_element,
                             const std::string& notification) {
    std::u16string name = utf8_to_utf16(notification);
    std::vector<AXObserverObject*> targets;
    {
        std::lock_guard lock(observers_mutex);
        for (auto* o : observers()) {
            // try_retain() passes over an observer whose last reference is already gone but which
            // has not yet left the list. Work on the targets waits until observers_mutex is
            // released, because dropping a final reference runs drop_contents(), which locks that
            // same mutex.
            if (o->pid == pid && try_retain(o)) targets.push_back(o);
        }
    }
    for (auto* o : targets) {
        bool queued = false;
        {
            std::lock_guard lock(o->mutex);
            for (const auto& r : o->registrations) {
                if (r.notification != name) continue;
                // An application registration matches whatever element the notification concerns.
                // An element registration needs the same id and is skipped when
                // application_element is set, as for AXFocusedWindowChanged, which is meant for
                // listeners on the application.
                bool match = r.application || (!application_element && r.element_id == element_id);
                if (!match) continue;
                // Each matching registration gets its own entry with its own refcon. With
                // registrations on both the application and element 7, a notification for element
                // 7 is delivered twice. The callback receives the element concerned, not the one
                // registered.
                o->pending.push_back(Pending{make_element(pid, element_id, false), make_string(name), r.refcon});
                queued = true;
            }
        }
        // Signalled once after the mutex is free, however many entries were added, since deliver()
        // empties the queue.
        if (queued && o->source) signal_source(o->source);
        release_object(o);
    }
}

}  // namespace sim

namespace sys {

using sim::AXElement;

const CFStringRef kAXTrustedCheckOptionPrompt = sim::constant_string("AXTrustedCheckOptionPrompt");

CFTypeID AXUIElementGetTypeID() { return static_cast<CFTypeID>(sim::Kind::AXElement); }
CFTypeID AXValueGetTypeID() { return static_cast<CFTypeID>(sim::Kind::AXValue); }
CFTypeID AXObserverGetTypeID() { return static_cast<CFTypeID>(sim::Kind::AXObserver); }

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
    sim::enter("AXUIElementCreateApplication", "pid=" + std::to_string(pid));
    // Succeeds for any pid, running or not; an unknown one shows up as kAXErrorInvalidUIElement on
    // the first call that goes through reach(). Id 0 is a filler, as the application flag decides.
    return sim::make_element(pid, 0, true);
}

// Resolves the element under the world lock, then hands over to the attribute function for a
// window, another element or the application. On success the caller owns the value. After the
// argument check, a failure leaves null in it.
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value) {
    auto* e = sim::as<AXElement>(element);
    std::string name = sim::utf16_to_utf8(sim::string_units(attribute));
    sim::enter("AXUIElementCopyAttributeValue", e ? sim::detail_of(e, name) : name);
    if (!e || !value || !sim::as<sim::String>(attribute)) return kAXErrorIllegalArgument;
    *value = nullptr;
    auto lock = sim::lock_world();
    sim::Target t;
    AXError err = sim::reach(lock, e, t);
    if (err != kAXErrorSuccess) return err;
    if (t.window) return sim::window_attribute(sim::world(), *t.window, name, value);
    if (t.ui) return sim::ui_attribute(*t.app, *t.ui, name, value);
    return sim::app_attribute(sim::world(), *t.app, name, value);
}

// Changes the world under its lock and queues the resulting notifications; they are flushed after
// the lock is gone. Combinations of element and attribute outside the chain below give
// kAXErrorAttributeUnsupported and change nothing.
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value) {
    auto* e = sim::as<AXElement>(element);
    std::string name = sim::utf16_to_utf8(sim::string_units(attribute));
    sim::enter("AXUIElementSetAttributeValue", e ? sim::detail_of(e, name) : name);
    if (!e || !value) return kAXErrorIllegalArgument;
    AXError result = kAXErrorSuccess;
    {
        auto lock = sim::lock_world();
        sim::Target t;
        AXError err = sim::reach(lock, e, t);
        if (err != kAXErrorSuccess) return err;
        sim::World& w = sim::world();
        if (!t.window && !t.ui && name == "AXFocusedWindow") {
            auto* target = sim::as<AXElement>(value);
            sim::Window* win = nullptr;
            // The new focus must be a non-application element of the same process that matches one
            // of its windows; otherwise the call is refused before anything changes.
            if (target && target->pid == e->pid && !target->application) {
                for (auto& [n, candidate] : w.windows) {
                    if (candidate.pid == e->pid && candidate.element_id == target->element_id) win = &candidate;
                }
            }
            if (!win) return kAXErrorIllegalArgument;
            // The notification is queued only on a real change of focus, but the window is raised
            // either way, so setting the current window again can still bring it forward.
            if (t.app->focused_window != win->number) {
                t.app->focused_window = win->number;
                sim::queue_ax_notification(e->pid, win->element_id, true, "AXFocusedWindowChanged");
            }
            w.raise(win->number);
        } else if (!t.window && !t.ui && name == "AXFrontmost") {
            if (CFBooleanGetValue(static_cast<CFBooleanRef>(value))) sim::activate_app_locked(w, e->pid, false);
        } else if (t.window && name == "AXMinimized" && CFGetTypeID(value) == CFBooleanGetTypeID()) {
            bool m = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
            // Writing the state the window already has succeeds silently, so observers see one
            // notification per actual transition.
            if (t.window->minimized != m) {
                t.window->minimized = m;
                sim::queue_ax_notification(e->pid, t.window->element_id, false,
                                           m ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
            }
        } else if (t.window && name == "AXPosition") {
            CGPoint p;
            // The value must hold exactly a point; a size or rectangle is refused and the window
            // keeps its bounds. AXSize below follows the same rule with a size.
            if (!AXValueGetValue(static_cast<AXValueRef>(value), kAXValueCGPointType, &p)) return kAXErrorIllegalArgument;
            t.window->bounds.origin = p;
        } else if (t.window && name == "AXSize") {
            CGSize s;
            if (!AXValueGetValue(static_cast<AXValueRef>(value), kAXValueCGSizeType, &s)) return kAXErrorIllegalArgument;
            t.window->bounds.size = s;
        } else {
            result = kAXErrorAttributeUnsupported;
        }
    }
    // Runs after the block above has released the world lock. The error returns inside that block
    // skip it, which loses nothing because they come before anything is queued.
    sim::flush_notifications();
    return result;
}

AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action) {
    auto* e = sim::as<AXElement>(element);
    std::string name = sim::utf16_to_utf8(sim::string_units(action));
    sim::enter("AXUIElementPerformAction", e ? sim::detail_of(e, name) : name);
    if (!e || !sim::as<sim::String>(action)) return kAXErrorIllegalArgument;
    {
        auto lock = sim::lock_world();
        sim::Target t;
        AXError err = sim::reach(lock, e, t);
        if (err != kAXErrorSuccess) return err;
        // AXRaise on a window is the one action known here. The application element and other
        // elements get kAXErrorActionUnsupported, though only after reach() has ruled out
        // permission, process and timeout errors.
        if (!t.window || name != "AXRaise") return kAXErrorActionUnsupported;
        sim::World& w = sim::world();
        // Raising makes the window the main window of its application; it
        // does not activate the application.
        w.raise(t.window->number);
        if (t.app->focused_window != t.window->number) {
            t.app->focused_window = t.window->number;
            sim::queue_ax_notification(e->pid, t.window->element_id, true, "AXFocusedWindowChanged");
        }
    }
    sim::flush_notifications();
    return kAXErrorSuccess;
}

AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeout_seconds) {
    auto* e = sim::as<AXElement>(element);
    sim::enter("AXUIElementSetMessagingTimeout",
               e ? sim::detail_of(e, "timeout=" + std::to_string(timeout_seconds)) : std::string());
    // NaN needs its own test because every comparison with it is false. Zero is accepted and
    // returns the element to the default, since reach() treats it as not set.
    if (!e || timeout_seconds < 0 || std::isnan(timeout_seconds)) return kAXErrorIllegalArgument;
    e->timeout.store(timeout_seconds);
    return kAXErrorSuccess;
}

// Answered from the element alone, without reach(), so it works without permission and for a
// process that has hung or ended.
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid) {
    auto* e = sim::as<AXElement>(element);
    if (!e || !pid) return kAXErrorIllegalArgument;
    *pid = e->pid;
    return kAXErrorSuccess;
}

// Copies the bytes into a new object that the caller owns. The size comes from the type, so
// value_ptr must point to the matching structure. Unknown types and a null pointer give null.
AXValueRef AXValueCreate(AXValueType type, const void* value_ptr) {
    if (!value_ptr) return nullptr;
    size_t size = 0;
    switch (type) {
        case kAXValueCGPointType: size = sizeof(CGPoint); break;
        case kAXValueCGSizeType: size = sizeof(CGSize); break;
        case kAXValueCGRectType: size = sizeof(CGRect); break;
        case kAXValueCFRangeType: size = sizeof(CFRange); break;
        case kAXValueAXErrorType: size = sizeof(AXError); break;
        default: return nullptr;
    }
    return sim::ref<AXValueRef>(new sim::AXValue(type, value_ptr, size));
}

AXValueType AXValueGetType(AXValueRef value) {
    auto* v = sim::as<sim::AXValue>(value);
    return v ? v->type : kAXValueIllegalType;
}

bool AXValueGetValue(AXValueRef value, AXValueType type, void* value_ptr) {
    auto* v = sim::as<sim::AXValue>(value);
    if (!v || v->type != type || !value_ptr) return false;
    // The requested type must equal the stored one; nothing is converted, and a mismatch leaves
    // the output untouched. The 16 covers point, size and range, each made of two 8-byte fields.
    size_t size = type == kAXValueCGRectType ? sizeof(CGRect)
                  : type == kAXValueAXErrorType ? sizeof(AXError)
                                                : 16;
    std::memcpy(value_ptr, v->bytes, size);
    return true;
}

bool AXIsProcessTrusted() {
    sim::enter("AXIsProcessTrusted");
    auto lock = sim::lock_world();
    return sim::world().permissions.accessibility;
}

bool AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
    bool prompt = false;
    if (options) {
        auto v = CFDictionaryGetValue(options, kAXTrustedCheckOptionPrompt);
        // Prompting needs a real boolean that is true; a missing option or a value of another
        // type, such as a number, counts as no prompt.
        prompt = v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    sim::enter("AXIsProcessTrustedWithOptions", prompt ? "prompt=true" : "prompt=false");
    auto lock = sim::lock_world();
    auto& p = sim::world().permissions;
    // Asking only counts the prompt. It does not grant the permission, so this call still returns
    // false.
    if (!p.accessibility && prompt) ++p.accessibility_prompts;
    return p.accessibility;
}

AXError AXObserverCreate(pid_t application, AXObserverCallback callback, AXObserverRef* out_observer) {
    sim::enter("AXObserverCreate", "pid=" + std::to_string(application));
    // Bad arguments leave the output alone, while later failures leave it null. Whether the
    // process exists is not checked here.
    if (!out_observer || !callback || application <= 0) return kAXErrorIllegalArgument;
    *out_observer = nullptr;
    {
        auto lock = sim::lock_world();
        if (!sim::world().permissions.accessibility) return kAXErrorAPIDisabled;
    }
    // Zero means no injected fault. The test sits after the permission check, so missing
    // permission is reported ahead of it.
    if (AXError injected = sim::observer_create_error(application)) return injected;
    auto* o = new sim::AXObserverObject(application, callback);
    {
        // Listed only once fully constructed, as another thread may find it at once. The list
        // takes no reference; the initial one goes to the caller.
        std::lock_guard lock(sim::observers_mutex);
        sim::observers().push_back(o);
    }
    *out_observer = sim::ref<AXObserverRef>(o);
    return kAXErrorSuccess;
}

// Registers for one notification on an element of the observer's own process; an element with
// another pid is refused. The element must resolve, so a hung process or vanished window fails
// here and leaves no registration.
AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                  void* refcon) {
    auto* o = sim::as<sim::AXObserverObject>(observer);
    auto* e = sim::as<AXElement>(element);
    std::string name = sim::utf16_to_utf8(sim::string_units(notification));
    sim::enter("AXObserverAddNotification", e ? sim::detail_of(e, name) : name);
    if (!o || !e || !sim::as<sim::String>(notification) || e->pid != o->pid) return kAXErrorIllegalArgument;
    {
        auto lock = sim::lock_world();
        sim::Target t;
        AXError err = sim::reach(lock, e, t);
        if (err != kAXErrorSuccess) return err;
    }
    std::u16string units = sim::string_units(notification);
    // Comes after reach() and before the duplicate test, so a real error of the element wins over
    // the injected one, and the injected one wins over kAXErrorNotificationAlreadyRegistered.
    if (AXError injected = sim::observer_notification_error(e->pid, units)) return injected;
    std::lock_guard lock(o->mutex);
    for (const auto& r : o->registrations) {
        // refcon is not part of the identity: registering the same name and element with a
        // different refcon is refused, and the first refcon stays in force. Ids are ignored
        // between application elements.
        if (r.notification == units && r.application == e->application &&
            (e->application || r.element_id == e->element_id)) {
            return kAXErrorNotificationAlreadyRegistered;
        }
    }
    o->registrations.push_back(sim::Registration{e->application, e->element_id, units, refcon});
    return kAXErrorSuccess;
}

// Uses the same match as adding, but does not go through reach(), so a registration can be removed
// after its window or process is gone. Entries already in pending are not withdrawn.
AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification) {
    auto* o = sim::as<sim::AXObserverObject>(observer);
    auto* e = sim::as<AXElement>(element);
    sim::enter("AXObserverRemoveNotification");
    if (!o || !e) return kAXErrorIllegalArgument;
    std::lock_guard lock(o->mutex);
    std::u16string units = sim::string_units(notification);
    auto before = o->registrations.size();
    o->registrations.erase(std::remove_if(o->registrations.begin(), o->registrations.end(),
                                          [&](const sim::Registration& r) {
                                              return r.notification == units && r.application == e->application &&
                                                     (e->application || r.element_id == e->element_id);
                                          }),
                           o->registrations.end());
    return before == o->registrations.size() ? kAXErrorNotificationNotRegistered : kAXErrorSuccess;
}

CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer) {
    auto* o = sim::as<sim::AXObserverObject>(observer);
    // No reference is added here; the source belongs to the observer, which invalidates it when it
    // goes away.
    return o ? sim::ref<CFRunLoopSourceRef>(o->source) : nullptr;
}

}  // namespace sys

// ---- private functions, found by name at run time ----

extern "C" {

sys::AXUIElementRef _AXUIElementCreateWithRemoteToken(sys::CFDataRef token) {
    sim::enter("_AXUIElementCreateWithRemoteToken");
    if (sim::null_result("_AXUIElementCreateWithRemoteToken")) return nullptr;
    if (sys::CFDataGetLength(token) != 20) return nullptr;
    const uint8_t* b = sys::CFDataGetBytePtr(token);
    // Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. Each byte is widened to
    // unsigned before shifting, so a high top byte can't run into the sign bit of an int.
    auto le32 = [&](int at) {
        return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
               (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    };
    auto pid = static_cast<pid_t>(le32(0));
    if (le32(8) != 0x636f636f) return nullptr;
    // The id is split into a low half at byte 12 and a high half at byte 16: halves 5 and 1 make
    // 4294967301. Bytes 4 to 7 are not examined.
    uint64_t element_id = static_cast<uint64_t>(le32(12)) | (static_cast<uint64_t>(le32(16)) << 32);
    // A scan tries thousands of ids: answered without waiting for the world.
    auto keys = sim::published_element_keys();
    // The world lock is taken only when no key set is published; this call then publishes one, and
    // later lookups use it without the lock.
    if (!keys) {
        auto lock = sim::lock_world();
        keys = sim::publish_element_keys(sim::world());
    }
    const bool exists = element_id != 0 && keys->count({pid, element_id}) > 0;
    return exists ? sim::make_element(pid, element_id, false) : nullptr;
}

sys::AXError _AXUIElementGetWindow(sys::AXUIElementRef element, uint32_t* window_id) {
    auto* e = sim::as<sim::AXElement>(element);
    sim::enter("_AXUIElementGetWindow", e ? sim::detail_of(e, "") : std::string());
    if (!e || !window_id) return sys::kAXErrorIllegalArgument;
    auto lock = sim::lock_world();
    sim::Target t;
    sys::AXError err = sim::reach(lock, e, t);
    if (err != sys::kAXErrorSuccess) return err;
    // The application element, elements that are not windows, and windows marked as having no
    // number all give kAXErrorFailure, with window_id left unwritten.
    if (!t.window || !t.window->has_window_number) return sys::kAXErrorFailure;
    *window_id = t.window->number;
    return sys::kAXErrorSuccess;
}

}  // extern "C"

// Callers find these functions by name at run time, where the compiler can't compare signatures.
// These checks stop the build if a definition drifts from the declared function type.
static_assert(std::is_same_v<decltype(&_AXUIElementCreateWithRemoteToken), sys::AXUIElementCreateWithRemoteTokenFn>);
static_assert(std::is_same_v<decltype(&_AXUIElementGetWindow), sys::AXUIElementGetWindowFn>);
