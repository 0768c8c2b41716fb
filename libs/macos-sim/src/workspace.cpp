// The shared workspace: running applications, activation, workspace
// notifications, process information.
#include <unistd.h>

#include <algorithm>

#include "macos_sim/control.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/objc.hpp"
#include "object.hpp"
#include "runloop.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {

// Declared by hand, so a change to the parameters must be made here and at the definition
// together; the compiler does not compare the two.
sys::NSImageRef make_icon(uint32_t width, uint32_t height, uint32_t seed, bool has_tiff);  // images.cpp

namespace {

// Holds a copy of the application, so names, paths and policy can be read without the world lock
// and remain readable after it quits. Questions about the present, such as whether it is active,
// go back to the world by pid.
struct RunningApp : Object {
    static constexpr Kind kKind = Kind::RunningApp;
    explicit RunningApp(const App& a) : Object(kKind), snapshot(a) {}
    // Two objects made at different times for one process are equal, even if their copies differ.
    // The kind is tested first because the cast is valid only for another RunningApp.
    bool equals(const Object& other) const override {
        return other.kind() == kKind && static_cast<const RunningApp&>(other).snapshot.pid == snapshot.pid;
    }
    App snapshot;  // what the application was when this object was made
};

// Has no content; its address is what ties an observer to its registration.
struct ObserverToken : Object {
    static constexpr Kind kKind = Kind::ObserverToken;
    ObserverToken() : Object(kKind) {}
};

struct ActivityToken : Object {
    static constexpr Kind kKind = Kind::ActivityToken;
    ActivityToken() : Object(kKind) {}
    // Makes a second end of the same activity do nothing, so that the count falls once per token.
    bool ended = false;
};

struct Registration {
    // Compared by address only, never followed, and not retained by the registration.
    const void* token;
    std::u16string name;
    sys::NSNotificationBlock block;
};

std::mutex registrations_mutex;
// Callers hold registrations_mutex. As the vector is never destroyed, late deliveries at process
// exit still find it.
std::vector<Registration>& registrations() {
    static auto* r = new std::vector<Registration>();
    return *r;
}

RunningApp* running(sys::NSRunningApplicationRef app) { return as<RunningApp>(app); }

// The autorelease pool holds the reference, so a caller that keeps the object for longer must
// retain it.
sys::NSRunningApplicationRef autoreleased_app(const App& a) {
    return static_cast<sys::NSRunningApplicationRef>(
        autorelease(ref<sys::NSRunningApplicationRef>(new RunningApp(a))));
}

// An FNV-1a hash of the bundle id, or of the pid's decimal digits when there is none, so an
// application with a bundle id gets the same seed at each launch. The multiplication is meant to
// wrap at 32 bits, and the cast to uint8_t keeps a negative char from setting the upper bits.
uint32_t icon_seed(const App& a) {
    uint32_t h = 2166136261u;
    for (char c : a.bundle_id.value_or(std::to_string(a.pid))) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

std::atomic<int> active_activities{0};

}  // namespace

// Queues the work for the main thread and returns. Observers and application are looked up when
// the block runs, so an observer added in between is called and one removed in between is not.
void deliver_workspace_notification(const std::string& name, pid_t pid) {
    post_main_block([name, pid] {
        std::u16string units = utf8_to_utf16(name);
        // Matching registrations are copied so that the blocks run without the mutex, and a block
        // may add or remove observers itself. One removed by an earlier block of the same round is
        // still called.
        std::vector<Registration> targets;
        {
            std::lock_guard lock(registrations_mutex);
            for (const auto& r : registrations()) {
                if (r.name == units) targets.push_back(r);
            }
        }
        if (targets.empty()) return;
        sys::NSRunningApplicationRef app = nullptr;
        {
            auto lock = lock_world();
            // The application may have quit before this runs, and then the blocks get null. The
            // world lock ends with this scope, before any block is called.
            if (const App* a = world().app(pid)) app = autoreleased_app(*a);
        }
        sys::CFStringRef n = make_string(units);
        for (auto& r : targets) r.block(n, app);
        sys::CFRelease(n);
    });
}

// Power events concern no single application, hence the pid of 0.
void post_power_event(PowerEvent event) {
    switch (event) {
        case PowerEvent::WillSleep: deliver_workspace_notification("NSWorkspaceWillSleepNotification", 0); break;
        case PowerEvent::DidWake: deliver_workspace_notification("NSWorkspaceDidWakeNotification", 0); break;
        case PowerEvent::ScreensDidSleep:
            deliver_workspace_notification("NSWorkspaceScreensDidSleepNotification", 0);
            break;
        case PowerEvent::ScreensDidWake: deliver_workspace_notification("NSWorkspaceScreensDidWakeNotification", 0); break;
    }
}

int activities_in_progress() { return active_activities.load(); }

// Forgets the observers but does not release their tokens. Removing such a token later finds
// nothing and does no harm.
void reset_workspace_registrations() {
    std::lock_guard lock(registrations_mutex);
    registrations().clear();
}

}  // namespace sim

namespace sys {

// Observers are matched by text, so each of these strings must equal the name given to
// deliver_workspace_notification(); a difference in spelling would leave the observer silent.
const CFStringRef NSWorkspaceActiveSpaceDidChangeNotification =
    sim::constant_string("NSWorkspaceActiveSpaceDidChangeNotification");
const CFStringRef NSWorkspaceDidActivateApplicationNotification =
    sim::constant_string("NSWorkspaceDidActivateApplicationNotification");
const CFStringRef NSWorkspaceDidLaunchApplicationNotification =
    sim::constant_string("NSWorkspaceDidLaunchApplicationNotification");
const CFStringRef NSWorkspaceDidTerminateApplicationNotification =
    sim::constant_string("NSWorkspaceDidTerminateApplicationNotification");
const CFStringRef NSWorkspaceWillSleepNotification = sim::constant_string("NSWorkspaceWillSleepNotification");
const CFStringRef NSWorkspaceDidWakeNotification = sim::constant_string("NSWorkspaceDidWakeNotification");
const CFStringRef NSWorkspaceScreensDidSleepNotification =
    sim::constant_string("NSWorkspaceScreensDidSleepNotification");
const CFStringRef NSWorkspaceScreensDidWakeNotification =
    sim::constant_string("NSWorkspaceScreensDidWakeNotification");

const double NSAppKitVersionNumber = 2487.0;

// Copies all applications under one hold of the world lock, so the list shows a single moment. The
// array is autoreleased.
CFArrayRef NSWorkspace_runningApplications() {
    sim::enter("NSWorkspace_runningApplications");
    auto* array = new sim::Array();
    auto lock = sim::lock_world();
    for (const auto& a : sim::world().apps) {
        auto* object = new sim::RunningApp(a);
        array->append(sim::ref<CFTypeRef>(object));
        // Gives up the reference from new; the array keeps its own.
        sim::release_object(object);
    }
    return static_cast<CFArrayRef>(sim::autorelease(sim::ref<CFArrayRef>(array)));
}

// Null when the front pid belongs to no application in the world.
NSRunningApplicationRef NSWorkspace_frontmostApplication() {
    sim::enter("NSWorkspace_frontmostApplication");
    auto lock = sim::lock_world();
    sim::World& w = sim::world();
    const sim::App* a = w.app(w.front_pid());
    return a ? sim::autoreleased_app(*a) : nullptr;
}

// Without a block, or with a name that is not a string object, nothing is registered and null is
// returned. The token passes to the caller, who needs it to remove the observer.
NSObserverTokenRef NSWorkspace_addObserverForName(CFStringRef name, NSNotificationBlock block) {
    sim::enter("NSWorkspace_addObserverForName", sim::utf16_to_utf8(sim::string_units(name)));
    if (!block || !sim::as<sim::String>(name)) return nullptr;
    auto* token = new sim::ObserverToken();
    std::lock_guard lock(sim::registrations_mutex);
    sim::registrations().push_back(sim::Registration{token, sim::string_units(name), std::move(block)});
    return sim::ref<NSObserverTokenRef>(token);
}

// Drops the registration with this token's address and leaves the token's own reference alone. A
// delivery that has already copied its targets can still call the block after this returns.
void NSWorkspace_removeObserver(NSObserverTokenRef token) {
    sim::enter("NSWorkspace_removeObserver");
    std::lock_guard lock(sim::registrations_mutex);
    auto& all = sim::registrations();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const sim::Registration& r) { return r.token == static_cast<const void*>(token); }),
              all.end());
}

NSRunningApplicationRef NSRunningApplication_runningApplicationWithProcessIdentifier(pid_t pid) {
    sim::enter("NSRunningApplication_runningApplicationWithProcessIdentifier", "pid=" + std::to_string(pid));
    auto lock = sim::lock_world();
    const sim::App* a = sim::world().app(pid);
    return a ? sim::autoreleased_app(*a) : nullptr;
}

// Looks up the simulated pid, not the real one of the running process, and is logged under the
// name of the function it calls.
NSRunningApplicationRef NSRunningApplication_currentApplication() {
    return NSRunningApplication_runningApplicationWithProcessIdentifier(sim::kSelfPid);
}

pid_t NSRunningApplication_processIdentifier(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    return a ? a->snapshot.pid : -1;
}

// Null both for an object that is not an application and for an application without a bundle id.
// The string is autoreleased, so the caller must not release it.
CFStringRef NSRunningApplication_bundleIdentifier(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    if (!a || !a->snapshot.bundle_id) return nullptr;
    return static_cast<CFStringRef>(sim::autorelease(sim::make_string(std::string_view(*a->snapshot.bundle_id))));
}

CFStringRef NSRunningApplication_localizedName(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    if (!a || !a->snapshot.name) return nullptr;
    return static_cast<CFStringRef>(sim::autorelease(sim::make_string(*a->snapshot.name)));
}

CFURLRef NSRunningApplication_bundleURL(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    if (!a || !a->snapshot.bundle_path) return nullptr;
    return static_cast<CFURLRef>(sim::autorelease(sim::ref<CFURLRef>(new sim::URL(*a->snapshot.bundle_path))));
}

CFURLRef NSRunningApplication_executableURL(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    if (!a || !a->snapshot.executable) return nullptr;
    return static_cast<CFURLRef>(sim::autorelease(sim::ref<CFURLRef>(new sim::URL(*a->snapshot.executable))));
}

NSImageRef NSRunningApplication_icon(NSRunningApplicationRef app) {
    sim::enter("NSRunningApplication_icon");
    auto* a = sim::running(app);
    if (!a || !a->snapshot.icon) return nullptr;
    const auto& icon = *a->snapshot.icon;
    // Mixing the seed into the colour gives applications with the same icon settings different
    // pictures, while one bundle id keeps its picture between calls.
    return static_cast<NSImageRef>(
        sim::autorelease(sim::make_icon(icon.width, icon.height, icon.color ^ sim::icon_seed(a->snapshot), icon.has_tiff)));
}

NSApplicationActivationPolicy NSRunningApplication_activationPolicy(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    return a ? static_cast<NSApplicationActivationPolicy>(a->snapshot.policy) : NSApplicationActivationPolicyProhibited;
}

// Goes by the pid alone: true once the world has no application with it, and also for an object
// that is not an application.
bool NSRunningApplication_isTerminated(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    if (!a) return true;
    auto lock = sim::lock_world();
    return sim::world().app(a->snapshot.pid) == nullptr;
}

bool NSRunningApplication_isFinishedLaunching(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    if (!a) return false;
    auto lock = sim::lock_world();
    const sim::App* live = sim::world().app(a->snapshot.pid);
    // The live state counts while the application runs, as the copy may date from before it
    // finished launching. After it quits, the copy is all that is left.
    return live ? live->finished_launching : a->snapshot.finished_launching;
}

bool NSRunningApplication_isActive(NSRunningApplicationRef app) {
    auto* a = sim::running(app);
    if (!a) return false;
    auto lock = sim::lock_world();
    return sim::world().front_pid() == a->snapshot.pid;
}

// Logged before the check, so a call on a wrong object still shows, with pid -1.
bool NSRunningApplication_activateWithOptions(NSRunningApplicationRef app, NSApplicationActivationOptions options) {
    auto* a = sim::running(app);
    sim::enter("NSRunningApplication_activateWithOptions",
               "pid=" + std::to_string(a ? a->snapshot.pid : -1) + " options=" + std::to_string(options));
    if (!a) return false;
    bool ok;
    {
        auto lock = sim::lock_world();
        ok = sim::activate_app_locked(sim::world(), a->snapshot.pid, options & NSApplicationActivateAllWindows);
    }
    // Sent after the world lock is released, and also when the activation failed.
    sim::flush_notifications();
    return ok;
}

pid_t NSProcessInfo_processIdentifier() { return sim::kSelfPid; }

// Each call counts one more activity, even for the same reason. A token that is released without
// being ended stays in the count.
NSActivityTokenRef NSProcessInfo_beginActivityWithOptions(uint64_t options, CFStringRef reason) {
    sim::enter("NSProcessInfo_beginActivityWithOptions",
               "options=" + std::to_string(options) + " reason=" + sim::utf16_to_utf8(sim::string_units(reason)));
    sim::active_activities.fetch_add(1);
    return sim::ref<NSActivityTokenRef>(new sim::ActivityToken());
}

// Ends the activity but does not release the token, which still belongs to the caller. Null,
// another kind of object or a token already ended is ignored.
void NSProcessInfo_endActivity(NSActivityTokenRef activity) {
    sim::enter("NSProcessInfo_endActivity");
    auto* token = sim::as<sim::ActivityToken>(activity);
    if (!token || token->ended) return;
    token->ended = true;
    sim::active_activities.fetch_sub(1);
}

}  // namespace sys
