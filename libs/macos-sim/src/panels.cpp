// The program's own windows as AppKit holds them: the NSWindow behind each
// native view the shell hands in, with its class, collection behaviour,
// level, style, order and content view; visual-effect views; the screens
// (from the displays), the mouse location and the application object; and
// the Objective-C classes the program makes at run time.
//
// Windows, views and events are records in registries of their own, so a
// native view handle that is not one of the stand-in's objects (the shell's
// platform window id) is never dereferenced. Callbacks into the program (the
// methods of a class it made) never run while the registry lock is held.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/appkit_windows.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {

namespace {

// The address of a record is the Class handle the program gets. A selector lives in at most one of
// the two method maps, which both class_addMethod overloads check.
struct ClassRec {
    std::string name;
    const ClassRec* superclass = nullptr;
    // False between objc_allocateClassPair and objc_registerClassPair; until then objc_getClass
    // does not find the class.
    bool registered = false;
    std::set<std::string> protocols;
    std::map<std::string, sys::BOOLWindowMethod> bool_methods;
    std::map<std::string, sys::EventWindowMethod> event_methods;
};

// Only its address and name matter: the address is the Protocol handle.
struct ProtocolRec {
    std::string name;
};

struct ViewRec;

// The address of a record is the NSWindowRef, while `handle` is the shell's own id for the same
// window. The frame is in AppKit's coordinates, with y growing upwards.
struct WindowRec {
    uintptr_t handle = 0;
    const ClassRec* cls = nullptr;
    sys::CGRect frame{{0, 0}, {800, 600}};
    uint64_t behavior = 0;
    // Every value set, in order, including repeats of the current one.
    std::vector<uint64_t> behavior_changes;
    int64_t level = 0;
    uint64_t style = sys::NSWindowStyleMaskTitled;
    bool visible = false;
    bool key = false;
    // Not owned here: the record belongs to Registry::views. window_for_handle sets it when it
    // makes the window.
    ViewRec* content = nullptr;
    int drags = 0;
    // Events for which no class in the searched chain had a sendEvent: of the program's own.
    int events_to_superclass = 0;
};

// Views form a tree through superview and subviews. These links are raw pointers into
// Registry::views, so a view must be unlinked from its parent before its record is erased.
struct ViewRec {
    bool effect = false;
    sys::CGRect frame{};
    WindowRec* window = nullptr;  // set for a content view
    ViewRec* superview = nullptr;
    std::vector<ViewRec*> subviews;  // bottom first
    // The creator's reference comes first and a superview adds one of its own, so a view that was
    // added and then released by its creator stays at 1 until it is removed.
    int refs = 1;
    int64_t material = 0;
    int64_t blending = 0;
    int64_t state = 0;
    uint64_t autoresizing = 0;
    double corner_radius = 0;
};

// Made and deleted by send_panel_event. A pointer to one may be read only while Registry::events
// contains it.
struct EventRec {
    uint64_t type = 0;
    sys::CGPoint location{};
};

struct Registry {
    // Guards everything in the registry. The record helpers below do not lock, so their callers
    // must hold it.
    std::recursive_mutex mutex;
    // Classes live for the process, as in the Objective-C runtime.
    std::map<std::string, std::unique_ptr<ClassRec>, std::less<>> classes;
    std::map<std::string, std::unique_ptr<ProtocolRec>, std::less<>> protocols;
    // Filled on demand by window_for_handle. Records sit behind unique_ptr, so their addresses
    // stay the same while the map grows.
    std::map<uintptr_t, std::unique_ptr<WindowRec>> windows;  // by native handle
    // Keyed by the record's own address, so a handle can be looked up without being dereferenced.
    std::map<const ViewRec*, std::unique_ptr<ViewRec>> views;
    std::set<const EventRec*> events;
    // Empty until set_mouse_location; NSEvent_mouseLocation then falls back to the middle of the
    // main screen.
    std::optional<sys::CGPoint> mouse;
    std::map<uint32_t, ScreenInsets> insets;
};

Registry& registry() {
    static auto* r = [] {
        auto* reg = new Registry();
        auto add = [reg](const char* name, const char* super) {
            auto rec = std::make_unique<ClassRec>();
            rec->name = name;
            rec->registered = true;
            // at() throws for an unknown name, so a superclass must be added before its subclasses
            // in the calls below.
            if (super) rec->superclass = reg->classes.at(super).get();
            reg->classes.emplace(name, std::move(rec));
        };
        add("NSObject", nullptr);
        add("NSResponder", "NSObject");
        add("NSWindow", "NSResponder");
        add("NSPanel", "NSWindow");
        add("NSView", "NSResponder");
        add("NSVisualEffectView", "NSView");
        reg->protocols.emplace("NSObject", std::make_unique<ProtocolRec>(ProtocolRec{"NSObject"}));
        return reg;
    }();
    return *r;
}

using Lock = std::unique_lock<std::recursive_mutex>;
Lock lock_registry() { return Lock(registry().mutex); }

// Compares addresses and never follows `cls`, so a null or foreign handle simply gives null.
ClassRec* class_rec(sys::Class cls) {
    auto& reg = registry();
    for (auto& [name, rec] : reg.classes) {
        if (reinterpret_cast<sys::Class>(rec.get()) == cls) return rec.get();
    }
    return nullptr;
}

// Searches by record address, not by the native handle that keys the map; an unknown pointer gives
// null without being read.
WindowRec* window_rec(sys::NSWindowRef window) {
    for (auto& [handle, rec] : registry().windows) {
        if (reinterpret_cast<sys::NSWindowRef>(rec.get()) == window) return rec.get();
    }
    return nullptr;
}

ViewRec* view_rec(const void* view) {
    auto& views = registry().views;
    auto it = views.find(static_cast<const ViewRec*>(view));
    return it == views.end() ? nullptr : it->second.get();
}

// The map owns the record and the caller gets the first reference. The raw pointer is taken first
// because the move empties `rec`.
ViewRec* new_view(sys::CGRect frame, bool effect) {
    auto rec = std::make_unique<ViewRec>();
    rec->frame = frame;
    rec->effect = effect;
    ViewRec* raw = rec.get();
    registry().views.emplace(raw, std::move(rec));
    return raw;
}

// Finds the window for a native handle or makes it on first use: a hidden, titled NSWindow of 800
// by 600 with an empty content view of the same size.
WindowRec* window_for_handle(uintptr_t handle) {
    auto& reg = registry();
    auto it = reg.windows.find(handle);
    if (it != reg.windows.end()) return it->second.get();
    auto rec = std::make_unique<WindowRec>();
    rec->handle = handle;
    rec->cls = reg.classes.at("NSWindow").get();
    rec->content = new_view({{0, 0}, rec->frame.size}, false);
    // Still right after the move below, since moving a unique_ptr does not move the record it
    // owns.
    rec->content->window = rec.get();
    WindowRec* raw = rec.get();
    reg.windows.emplace(handle, std::move(rec));
    return raw;
}

// Drops one reference and erases the record at zero, so `view` may be gone on return. The caller
// must already have taken it out of its superview's list.
void drop_view_ref(ViewRec* view) {
    if (--view->refs > 0) return;
    for (ViewRec* sub : view->subviews) {
        // Unlinked before its reference is dropped: a child that its creator still holds lives on
        // as a detached view and must not point at the erased parent.
        sub->superview = nullptr;
        drop_view_ref(sub);
    }
    registry().views.erase(view);
}

// AppKit's screens from the displays: the main display first, y flipped
// about the main display's height.
std::vector<sys::NSScreen> screens_locked(const World& w) {
    // The main display goes to the front and the others keep their order. With no display marked
    // main, the first one listed provides the height for the flip.
    std::vector<const Display*> order;
    for (const auto& d : w.displays) {
        if (d.main) order.insert(order.begin(), &d);
        else order.push_back(&d);
    }
    std::vector<sys::NSScreen> out;
    if (order.empty()) return out;
    const double main_height = order.front()->frame.size.height;
    auto& reg = registry();
    for (const Display* d : order) {
        sys::NSScreen s;
        // With a main display 900 high, a neighbour at y 0 and 1080 high gets 900 - (0 + 1080) =
        // -180, while the main display itself gets 0.
        s.frame = {{d->frame.origin.x, main_height - (d->frame.origin.y + d->frame.size.height)}, d->frame.size};
        ScreenInsets insets;
        if (auto it = reg.insets.find(d->id); it != reg.insets.end()) insets = it->second;
        s.visibleFrame = s.frame;
        // y grows upwards here, so the dock lifts the bottom edge and the menu bar only shortens
        // the height. A 900 high screen with a dock of 70 and a menu bar of 25 has its visible
        // part from 70, 805 high.
        s.visibleFrame.origin.y += insets.dock;
        s.visibleFrame.size.height -= insets.menu_bar + insets.dock;
        if (insets.safe_area_top) s.safeAreaInsets = sys::NSEdgeInsets{*insets.safe_area_top, 0, 0, 0};
        out.push_back(s);
    }
    return out;
}

std::vector<sys::NSScreen> current_screens() {
    // The world lock is taken before the registry lock. Code that already holds the registry lock
    // must not call this, or two threads could each wait for the other's lock.
    auto world_lock = lock_world();
    auto lock = lock_registry();
    return screens_locked(world());
}

std::string rect_text(sys::CGRect r) {
    return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + "," + std::to_string(r.size.width) + "," +
           std::to_string(r.size.height);
}

}  // namespace

// Forgets windows, views, events, the mouse and the insets. Classes and protocols stay, so handles
// to them that the program keeps remain valid.
void reset_panels() {
    auto lock = lock_registry();
    auto& reg = registry();
    reg.windows.clear();
    reg.views.clear();
    // The set holds raw pointers, so the events have to be deleted by hand; windows and views go
    // with their unique_ptr.
    for (const EventRec* e : reg.events) delete e;
    reg.events.clear();
    reg.mouse.reset();
    reg.insets.clear();
}

// A snapshot of the window's state, copied under the lock. It does not create the window: a handle
// that was never used gives nullopt.
std::optional<PanelState> panel(uintptr_t native_view) {
    auto lock = lock_registry();
    auto& reg = registry();
    auto it = reg.windows.find(native_view);
    if (it == reg.windows.end()) return std::nullopt;
    const WindowRec& w = *it->second;
    PanelState s;
    s.class_name = w.cls->name;
    s.superclass_name = w.cls->superclass ? w.cls->superclass->name : "";
    s.class_protocols.assign(w.cls->protocols.begin(), w.cls->protocols.end());
    s.collection_behavior = w.behavior;
    s.behavior_changes = w.behavior_changes;
    s.level = w.level;
    s.style_mask = w.style;
    s.frame = w.frame;
    s.visible = w.visible;
    s.key = w.key;
    s.drags = w.drags;
    s.events_to_superclass = w.events_to_superclass;
    s.subviews = w.content->subviews.size();
    for (const ViewRec* v : w.content->subviews) {
        if (!v->effect) continue;
        s.effect_views.push_back(
            EffectViewState{v->material, v->blending, v->state, v->autoresizing, v->corner_radius, v->frame});
    }
    // Subviews are stored bottom first, so the front entry is the lowest one.
    s.effect_view_at_bottom = !w.content->subviews.empty() && w.content->subviews.front()->effect;
    return s;
}

// Collects the handles first and then takes each snapshot under a lock of its own, so the states
// of different windows need not come from the same moment.
std::vector<std::pair<uintptr_t, PanelState>> panels() {
    std::vector<uintptr_t> handles;
    {
        auto lock = lock_registry();
        for (const auto& [handle, w] : registry().windows) handles.push_back(handle);
    }
    std::vector<std::pair<uintptr_t, PanelState>> out;
    for (uintptr_t h : handles) {
        // A window that was reset since the handles were collected gives nullopt and is left out.
        if (auto state = panel(h)) out.emplace_back(h, std::move(*state));
    }
    return out;
}

void set_panel_frame(uintptr_t native_view, sys::CGRect frame) {
    auto lock = lock_registry();
    WindowRec* w = window_for_handle(native_view);
    w->frame = frame;
    // The content view fills the window and has its origin at the window's corner, so it takes
    // only the size.
    w->content->frame = {{0, 0}, frame.size};
}

void add_panel_subview(uintptr_t native_view) {
    auto lock = lock_registry();
    WindowRec* w = window_for_handle(native_view);
    // The first reference from new_view passes to the content view, so no further one is added
    // here. The new view goes on top and is not an effect view.
    ViewRec* v = new_view(w->content->frame, false);
    v->superview = w->content;
    w->content->subviews.push_back(v);
}

// Delivers an event as AppKit would: makes the window if needed, registers the event, sends it
// through the window's class and deletes it. The event is valid only during the call, so handlers
// must not keep it.
void send_panel_event(uintptr_t native_view, uint64_t type, sys::CGPoint location_in_window) {
    sys::NSWindowRef window;
    const EventRec* event;
    {
        auto lock = lock_registry();
        window = reinterpret_cast<sys::NSWindowRef>(window_for_handle(native_view));
        event = new EventRec{type, location_in_window};
        // Registered before sending, because NSEvent_type and NSEvent_locationInWindow read only
        // events found in this set.
        registry().events.insert(event);
    }
    // Sent without the registry lock, since the program's own sendEvent: may run here.
    sys::NSWindow_sendEvent(window, reinterpret_cast<sys::NSEventRef>(event));
    auto lock = lock_registry();
    registry().events.erase(event);
    delete event;
}

// Counts effect views wherever they are, attached or not, so one that was removed but never
// released still shows up.
int live_effect_views() {
    auto lock = lock_registry();
    int n = 0;
    for (const auto& [key, v] : registry().views) n += v->effect ? 1 : 0;
    return n;
}

void set_mouse_location(sys::CGPoint where) {
    auto lock = lock_registry();
    registry().mouse = where;
}

void set_screen_insets(uint32_t display, ScreenInsets insets) {
    auto lock = lock_registry();
    registry().insets[display] = insets;
}

bool app_active() { return front_pid() == kSelfPid; }

}  // namespace sim

namespace sys {

using sim::lock_registry;
using sim::registry;

// ---- Objective-C classes ----

Class objc_getClass(const char* name) {
    sim::enter("objc_getClass", name);
    auto lock = lock_registry();
    auto it = registry().classes.find(std::string_view(name));
    // A class that is allocated but not yet registered is reported as missing.
    if (it == registry().classes.end() || !it->second->registered) return nullptr;
    return reinterpret_cast<Class>(it->second.get());
}

Class objc_allocateClassPair(Class superclass, const char* name, std::size_t) {
    sim::enter("objc_allocateClassPair", name);
    auto lock = lock_registry();
    auto& classes = registry().classes;
    // A name is taken as soon as it is allocated, registered or not, so allocating it twice gives
    // null the second time.
    if (classes.find(std::string_view(name)) != classes.end()) return nullptr;
    auto rec = std::make_unique<sim::ClassRec>();
    rec->name = name;
    // An unknown or null superclass leaves the new class as a root, where the search for methods
    // ends.
    rec->superclass = sim::class_rec(superclass);
    auto* raw = rec.get();
    classes.emplace(name, std::move(rec));
    return reinterpret_cast<Class>(raw);
}

void objc_registerClassPair(Class cls) {
    sim::enter("objc_registerClassPair");
    auto lock = lock_registry();
    if (auto* rec = sim::class_rec(cls)) rec->registered = true;
}

Protocol objc_getProtocol(const char* name) {
    auto lock = lock_registry();
    auto it = registry().protocols.find(std::string_view(name));
    return it == registry().protocols.end() ? nullptr : reinterpret_cast<Protocol>(it->second.get());
}

// The protocol is found by comparing addresses, never by following the handle. The result is false
// when the class already adopts it, as well as for an unknown class or protocol.
bool class_addProtocol(Class cls, Protocol protocol) {
    auto lock = lock_registry();
    auto* rec = sim::class_rec(cls);
    if (!rec || !protocol) return false;
    for (const auto& [name, p] : registry().protocols) {
        if (reinterpret_cast<Protocol>(p.get()) == protocol) return rec->protocols.insert(name).second;
    }
    return false;
}

const char* class_getName(Class cls) {
    auto lock = lock_registry();
    auto* rec = sim::class_rec(cls);
    // The pointer goes into the class record. It stays valid after the lock is dropped because
    // classes are never erased.
    return rec ? rec->name.c_str() : "nil";
}

Class class_getSuperclass(Class cls) {
    auto lock = lock_registry();
    auto* rec = sim::class_rec(cls);
    return rec ? reinterpret_cast<Class>(rec->superclass) : nullptr;
}

// Tries windows first, then views. A view's class follows from its effect flag, as views carry no
// class record; other pointers give null.
Class object_getClass(const void* object) {
    auto lock = lock_registry();
    if (auto* w = sim::window_rec(static_cast<NSWindowRef>(object))) return reinterpret_cast<Class>(w->cls);
    if (auto* v = sim::view_rec(object)) {
        return reinterpret_cast<Class>(registry().classes.at(v->effect ? "NSVisualEffectView" : "NSView").get());
    }
    return nullptr;
}

// Changes the class of a window only; a view or an unknown object gives null and changes nothing.
// From then on events sent to the window start their search at the new class. Returns the class it
// had before.
Class object_setClass(const void* object, Class cls) {
    sim::enter("object_setClass", class_getName(cls));
    auto lock = lock_registry();
    auto* w = sim::window_rec(static_cast<NSWindowRef>(object));
    auto* rec = sim::class_rec(cls);
    if (!w || !rec) return nullptr;
    const auto* before = w->cls;
    w->cls = rec;
    return reinterpret_cast<Class>(before);
}

bool class_addMethod(Class cls, const char* selector, BOOLWindowMethod imp) {
    auto lock = lock_registry();
    auto* rec = sim::class_rec(cls);
    // A selector already present in either map is refused and the first method kept. Only this
    // class is checked, so a method of a superclass can still be overridden.
    if (!rec || rec->bool_methods.count(selector) || rec->event_methods.count(selector)) return false;
    rec->bool_methods.emplace(selector, std::move(imp));
    return true;
}

bool class_addMethod(Class cls, const char* selector, EventWindowMethod imp) {
    auto lock = lock_registry();
    auto* rec = sim::class_rec(cls);
    if (!rec || rec->bool_methods.count(selector) || rec->event_methods.count(selector)) return false;
    rec->event_methods.emplace(selector, std::move(imp));
    return true;
}

namespace {

// The sendEvent: of `cls` or its nearest superclass that has one; AppKit's
// own when none of the program's classes does.
void dispatch_send_event(const sim::ClassRec* cls, NSWindowRef window, NSEventRef event) {
    EventWindowMethod method;
    {
        // The search runs under the lock and copies the method out, so that the call itself can
        // happen after the lock is gone.
        auto lock = lock_registry();
        for (; cls; cls = cls->superclass) {
            auto it = cls->event_methods.find("sendEvent:");
            if (it != cls->event_methods.end()) {
                method = it->second;
                break;
            }
        }
        // An empty method means the chain ended without a match. The event is then only counted on
        // the window, which stands for AppKit's own handling.
        if (!method) {
            if (auto* w = sim::window_rec(window)) ++w->events_to_superclass;
            return;
        }
    }
    // Called unlocked, so the method can call back into the window functions and other threads are
    // not held up by it.
    method(window, event);
}

}  // namespace

// Starts above `cls`, the class whose method is forwarding, and not above the window's current
// class. With B derived from A, A's sendEvent: passes A and moves on to A's parent; starting from
// the window's class B would find A's method again and never end.
void NSWindow_sendEventToSuperclassOf(Class cls, NSWindowRef window, NSEventRef event) {
    const sim::ClassRec* super = nullptr;
    {
        auto lock = lock_registry();
        auto* rec = sim::class_rec(cls);
        super = rec ? rec->superclass : nullptr;
    }
    dispatch_send_event(super, window, event);
}

void NSWindow_sendEvent(NSWindowRef window, NSEventRef event) {
    const sim::ClassRec* cls = nullptr;
    {
        auto lock = lock_registry();
        auto* w = sim::window_rec(window);
        if (!w) return;
        // The pointer may be used after the lock is dropped, as class records are never erased.
        cls = w->cls;
    }
    dispatch_send_event(cls, window, event);
}

// ---- NSView ----

NSWindowRef NSView_window(NSViewRef view) {
    sim::enter("NSView_window");
    if (!view) return nullptr;
    auto lock = lock_registry();
    // Climbs to the top of the tree, since only a content view has its window set. A view that is
    // not attached to a window therefore gives null.
    if (auto* v = sim::view_rec(view)) {
        while (v->superview) v = v->superview;
        return reinterpret_cast<NSWindowRef>(v->window);
    }
    // The shell's platform window id.
    return reinterpret_cast<NSWindowRef>(sim::window_for_handle(reinterpret_cast<uintptr_t>(view)));
}

CGRect NSView_bounds(NSViewRef view) {
    auto lock = lock_registry();
    auto* v = sim::view_rec(view);
    // Bounds are in the view's own coordinates, so the origin is zero wherever the frame lies. An
    // unknown view gives an empty rectangle.
    return v ? CGRect{{0, 0}, v->frame.size} : CGRect{};
}

// The handles come bottom first and are borrowed: no references are added for the caller.
std::vector<NSViewRef> NSView_subviews(NSViewRef view) {
    auto lock = lock_registry();
    std::vector<NSViewRef> out;
    if (auto* v = sim::view_rec(view)) {
        for (auto* sub : v->subviews) out.push_back(reinterpret_cast<NSViewRef>(sub));
    }
    return out;
}

void NSView_addSubview_positioned_relativeTo(NSViewRef view, NSViewRef subview, NSWindowOrderingMode place,
                                             NSViewRef relative_to) {
    sim::enter("NSView_addSubview_positioned_relativeTo", "place=" + std::to_string(place));
    auto lock = lock_registry();
    auto* parent = sim::view_rec(view);
    auto* child = sim::view_rec(subview);
    if (!parent || !child || parent == child) return;
    // The new superview's reference. It is added before the old one is given up, so a move never
    // passes through zero: a view held by its creator and its old parent goes 2, 3, 2.
    ++child->refs;
    if (child->superview) {
        auto& old = child->superview->subviews;
        old.erase(std::remove(old.begin(), old.end(), child), old.end());
        --child->refs;
    }
    child->superview = parent;
    auto& subs = parent->subviews;
    // Looked up after the child has left its old list: when both parents are the same view, the
    // erase would have made an earlier iterator invalid.
    auto anchor = relative_to ? std::find(subs.begin(), subs.end(), sim::view_rec(relative_to)) : subs.end();
    // With subviews a and b, adding v below b gives a, v, b. When the anchor is null or not among
    // the subviews, below means the very bottom and any other place the very top.
    if (place == NSWindowBelow) {
        subs.insert(relative_to && anchor != subs.end() ? anchor : subs.begin(), child);
    } else {
        subs.insert(relative_to && anchor != subs.end() ? anchor + 1 : subs.end(), child);
    }
}

void NSView_removeFromSuperview(NSViewRef view) {
    sim::enter("NSView_removeFromSuperview");
    auto lock = lock_registry();
    auto* v = sim::view_rec(view);
    if (!v || !v->superview) return;
    auto& subs = v->superview->subviews;
    subs.erase(std::remove(subs.begin(), subs.end(), v), subs.end());
    v->superview = nullptr;
    // Gives up the superview's reference and must come last, as it erases the view unless someone
    // else still holds it.
    sim::drop_view_ref(v);
}

// Acts on views only; a window or an unknown pointer is ignored.
void NSObject_release(const void* object) {
    auto lock = lock_registry();
    if (auto* v = sim::view_rec(object)) sim::drop_view_ref(v);
}

void NSView_setAutoresizingMask(NSViewRef view, NSAutoresizingMaskOptions mask) {
    auto lock = lock_registry();
    if (auto* v = sim::view_rec(view)) v->autoresizing = mask;
}

void NSView_setLayerCornerRadius(NSViewRef view, double radius) {
    auto lock = lock_registry();
    if (auto* v = sim::view_rec(view)) v->corner_radius = radius;
}

// The caller owns the first reference and gives it up with NSObject_release, even after the view
// was added to a parent.
NSViewRef NSVisualEffectView_initWithFrame(CGRect frame) {
    sim::enter("NSVisualEffectView_initWithFrame", sim::rect_text(frame));
    auto lock = lock_registry();
    return reinterpret_cast<NSViewRef>(sim::new_view(frame, true));
}

void NSVisualEffectView_setMaterial(NSViewRef view, NSVisualEffectMaterial material) {
    auto lock = lock_registry();
    // Plain views are left unchanged, as they have no material; the two setters below apply the
    // same test.
    if (auto* v = sim::view_rec(view); v && v->effect) v->material = material;
}

void NSVisualEffectView_setBlendingMode(NSViewRef view, NSVisualEffectBlendingMode mode) {
    auto lock = lock_registry();
    if (auto* v = sim::view_rec(view); v && v->effect) v->blending = mode;
}

void NSVisualEffectView_setState(NSViewRef view, NSVisualEffectState state) {
    auto lock = lock_registry();
    if (auto* v = sim::view_rec(view); v && v->effect) v->state = state;
}

// ---- NSWindow ----

namespace {

// Runs `f` on the window's record under the registry lock, or returns `fallback` for an unknown
// window. `f` returns its result by value, so nothing points into the record afterwards.
template <class T, class F>
T read_window(NSWindowRef window, T fallback, F f) {
    auto lock = lock_registry();
    auto* w = sim::window_rec(window);
    return w ? f(*w) : fallback;
}

// The writing counterpart: an unknown window is silently ignored. `f` runs under the lock, so it
// must not call into the program.
template <class F>
void change_window(NSWindowRef window, F f) {
    auto lock = lock_registry();
    if (auto* w = sim::window_rec(window)) f(*w);
}

}  // namespace

NSViewRef NSWindow_contentView(NSWindowRef window) {
    return read_window(window, NSViewRef{nullptr},
                       [](sim::WindowRec& w) { return reinterpret_cast<NSViewRef>(w.content); });
}

CGRect NSWindow_frame(NSWindowRef window) {
    return read_window(window, CGRect{}, [](sim::WindowRec& w) { return w.frame; });
}

void NSWindow_setFrameOrigin(NSWindowRef window, CGPoint origin) {
    sim::enter("NSWindow_setFrameOrigin", std::to_string(origin.x) + "," + std::to_string(origin.y));
    // Only the origin moves, so the content view's frame, which is relative to the window, needs
    // no change.
    change_window(window, [&](sim::WindowRec& w) { w.frame.origin = origin; });
}

NSWindowCollectionBehavior NSWindow_collectionBehavior(NSWindowRef window) {
    return read_window(window, NSWindowCollectionBehavior{0}, [](sim::WindowRec& w) { return w.behavior; });
}

void NSWindow_setCollectionBehavior(NSWindowRef window, NSWindowCollectionBehavior behavior) {
    sim::enter("NSWindow_setCollectionBehavior", std::to_string(behavior));
    change_window(window, [&](sim::WindowRec& w) {
        w.behavior = behavior;
        w.behavior_changes.push_back(behavior);
    });
}

NSWindowLevel NSWindow_level(NSWindowRef window) {
    return read_window(window, NSWindowLevel{0}, [](sim::WindowRec& w) { return w.level; });
}

void NSWindow_setLevel(NSWindowRef window, NSWindowLevel level) {
    sim::enter("NSWindow_setLevel", std::to_string(level));
    change_window(window, [&](sim::WindowRec& w) { w.level = level; });
}

NSWindowStyleMask NSWindow_styleMask(NSWindowRef window) {
    return read_window(window, NSWindowStyleMask{0}, [](sim::WindowRec& w) { return w.style; });
}

void NSWindow_setStyleMask(NSWindowRef window, NSWindowStyleMask mask) {
    sim::enter("NSWindow_setStyleMask", std::to_string(mask));
    change_window(window, [&](sim::WindowRec& w) { w.style = mask; });
}

bool NSWindow_isVisible(NSWindowRef window) {
    return read_window(window, false, [](sim::WindowRec& w) { return w.visible; });
}

bool NSWindow_isKeyWindow(NSWindowRef window) {
    return read_window(window, false, [](sim::WindowRec& w) { return w.key; });
}

bool NSWindow_isOnActiveSpace(NSWindowRef window) {
    // The program's windows join every Space or move to the active one.
    return read_window(window, false, [](sim::WindowRec& w) { return w.visible; });
}

bool NSWindow_isMiniaturized(NSWindowRef) { return false; }

double NSWindow_alphaValue(NSWindowRef window) {
    // Every known window is fully opaque; 0 is the answer for an unknown one.
    return read_window(window, 0.0, [](sim::WindowRec&) { return 1.0; });
}

NSWindowOcclusionState NSWindow_occlusionState(NSWindowRef window) {
    // NSWindowOcclusionStateVisible while ordered in.
    return read_window(window, NSWindowOcclusionState{0},
                       [](sim::WindowRec& w) { return w.visible ? NSWindowOcclusionState{2} : 0; });
}

void NSWindow_orderOut(NSWindowRef window) {
    sim::enter("NSWindow_orderOut");
    change_window(window, [](sim::WindowRec& w) {
        w.visible = false;
        // A hidden window cannot stay key. No other window becomes key in its place.
        w.key = false;
    });
}

void NSWindow_makeKeyAndOrderFront(NSWindowRef window) {
    sim::enter("NSWindow_makeKeyAndOrderFront");
    auto lock = lock_registry();
    auto* target = sim::window_rec(window);
    if (!target) return;
    // Clears the flag on all windows first, so that at most one is key. The early return above
    // leaves the current key window alone when the target is unknown.
    for (auto& [handle, w] : registry().windows) w->key = false;
    target->visible = true;
    target->key = true;
}

void NSWindow_orderFrontRegardless(NSWindowRef window) {
    sim::enter("NSWindow_orderFrontRegardless");
    // Shows the window without touching any key flag, unlike NSWindow_makeKeyAndOrderFront.
    change_window(window, [](sim::WindowRec& w) { w.visible = true; });
}

void NSWindow_performWindowDragWithEvent(NSWindowRef window, NSEventRef) {
    sim::enter("NSWindow_performWindowDragWithEvent");
    change_window(window, [](sim::WindowRec& w) { ++w.drags; });
}

std::optional<NSScreen> NSWindow_screen(NSWindowRef window) {
    // Fetched before the window is read and outside the registry lock, because current_screens
    // takes the world lock first.
    const auto screens = sim::current_screens();
    const auto frame = read_window(window, std::optional<CGRect>{}, [](sim::WindowRec& w) { return w.frame; });
    if (!frame) return std::nullopt;
    // The screen that holds the largest part of the window.
    std::optional<NSScreen> best;
    double best_area = 0;
    for (const auto& s : screens) {
        const double w = std::min(frame->origin.x + frame->size.width, s.frame.origin.x + s.frame.size.width) -
                         std::max(frame->origin.x, s.frame.origin.x);
        const double h = std::min(frame->origin.y + frame->size.height, s.frame.origin.y + s.frame.size.height) -
                         std::max(frame->origin.y, s.frame.origin.y);
        // Both sides must be positive, or two negative overlaps would multiply to a positive area.
        // A window 800 wide at x 1300 has 140 on a 1440 wide main screen and 660 on its neighbour,
        // which wins at equal height. A tie keeps the earlier screen, and a window off all screens
        // gives nullopt.
        if (w > 0 && h > 0 && w * h > best_area) {
            best_area = w * h;
            best = s;
        }
    }
    return best;
}

// ---- NSEvent ----

NSEventType NSEvent_type(NSEventRef event) {
    auto lock = lock_registry();
    const auto* e = reinterpret_cast<const sim::EventRec*>(event);
    // The set is asked before the event is read, so a pointer to an event that is already deleted
    // gives 0 and is not followed.
    return registry().events.count(e) ? e->type : 0;
}

CGPoint NSEvent_locationInWindow(NSEventRef event) {
    auto lock = lock_registry();
    const auto* e = reinterpret_cast<const sim::EventRec*>(event);
    return registry().events.count(e) ? e->location : CGPoint{};
}

CGPoint NSEvent_mouseLocation() {
    sim::enter("NSEvent_mouseLocation");
    {
        // This block drops the registry lock before current_screens is called, which has to take
        // the world lock first.
        auto lock = lock_registry();
        if (registry().mouse) return *registry().mouse;
    }
    // Nobody moved the pointer yet: the middle of the main screen.
    const auto screens = sim::current_screens();
    if (screens.empty()) return {};
    const CGRect f = screens.front().frame;
    // On a main screen of 1440 by 900 at the origin this is 720, 450. The main screen comes first
    // in the list.
    return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
}

// ---- NSScreen ----

std::vector<NSScreen> NSScreen_screens() {
    sim::enter("NSScreen_screens");
    return sim::current_screens();
}

// ---- NSApplication ----

NSApplicationActivationPolicy NSApp_activationPolicy() {
    // The policy is kept in the world's record of the program's own app, not in the registry, so
    // the world lock is the one needed. Without such a record the answer is Accessory.
    auto lock = sim::lock_world();
    const sim::App* self = sim::world().app(sim::kSelfPid);
    return self ? static_cast<NSApplicationActivationPolicy>(self->policy) : NSApplicationActivationPolicyAccessory;
}

bool NSApp_setActivationPolicy(NSApplicationActivationPolicy policy) {
    sim::enter("NSApp_setActivationPolicy", std::to_string(static_cast<int64_t>(policy)));
    auto lock = sim::lock_world();
    sim::App* self = sim::world().app(sim::kSelfPid);
    // Without a record for the program's own app nothing is stored and the call reports failure.
    if (!self) return false;
    self->policy = static_cast<int64_t>(policy);
    return true;
}

void NSApp_activate() {
    sim::enter("NSApp_activate");
    {
        auto lock = sim::lock_world();
        sim::activate_app_locked(sim::world(), sim::kSelfPid, false);
    }
    // Comes after the block above has dropped the world lock, so the notifications are not flushed
    // under it.
    sim::flush_notifications();
}

bool NSApp_isActive() { return sim::app_active(); }

}  // namespace sys
