// The worker's loop and its handling of the session commands.

#include "switcher/worker.hpp"

#include <string>
#include <system_error>
#include <type_traits>

#include "applog/log.hpp"
#include "macos_sys/host/threads.hpp"
#include "platform_macos/error.hpp"
#include "platform_macos/stage_stamps.hpp"
#include "switcher/state_dump.hpp"
#include "switcher_core/lane_jump.hpp"
#include "switcher_core/text.hpp"

namespace switcher::worker {

namespace {

// A wait "without a time limit" is made of long waits, so the deadline never
// overflows the clock.
constexpr std::chrono::hours idle_wait{1};

// Joins several lambdas into one callable, from which std::visit picks by message type. An
// alternative that no lambda accepts does not compile, so a new message type must be given a
// handler.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Removes the last UTF-8 sequence of a text.
void pop_utf8(std::string& text) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte and cuts there. For C3 A9 it
    // passes A9, stops at C3 and removes both. Empty text stays empty.
    std::size_t end = text.size();
    while (end > 0) {
        --end;
        const auto byte = static_cast<unsigned char>(text[end]);
        if ((byte & 0xC0) != 0x80) break;
    }
    text.resize(end);
}

// What the latency stamps call a message.
std::string_view message_name(const WorkerMessage& message);

}  // namespace

std::string_view command_name(CommandKind kind) {
    switch (kind) {
        case CommandKind::Show: return "Show";
        case CommandKind::ShowLane: return "ShowLane";
        case CommandKind::JumpToLane: return "JumpToLane";
        case CommandKind::Next: return "Next";
        case CommandKind::Prev: return "Prev";
        case CommandKind::NextIncludingPinned: return "NextIncludingPinned";
        case CommandKind::PrevIncludingPinned: return "PrevIncludingPinned";
        case CommandKind::Expand: return "Expand";
        case CommandKind::Collapse: return "Collapse";
        case CommandKind::SelectAt: return "SelectAt";
        case CommandKind::ActivateAt: return "ActivateAt";
        case CommandKind::SearchInput: return "SearchInput";
        case CommandKind::SearchBackspace: return "SearchBackspace";
        case CommandKind::Dismiss: return "Dismiss";
        case CommandKind::Cancel: return "Cancel";
    }
    return "";
}

namespace {

std::string_view message_name(const WorkerMessage& message) {
    return std::visit(Overloaded{
                          [](const SwitcherCommand& m) { return command_name(m.kind); },
                          [](const PreviewCaptured&) { return std::string_view("PreviewCaptured"); },
                          [](const IconCaptured&) { return std::string_view("IconCaptured"); },
                          [](const SpacePreviewReady&) { return std::string_view("SpacePreviewReady"); },
                          [](const DebugSnapshotRequest&) { return std::string_view("DebugSnapshotRequest"); },
                          [](const BrowserTabsReady&) { return std::string_view("BrowserTabsReady"); },
                          [](const TabVisualsReady&) { return std::string_view("TabVisualsReady"); },
                          [](const PageListening&) { return std::string_view("PageListening"); },
                          [](const IconThreadNotStarted&) { return std::string_view("IconThreadNotStarted"); },
                      },
                      message);
}

}  // namespace

// Each value has its own mutex behind a shared_ptr, so copies of Settings share the values, and a
// change through one copy is seen at the next lock through another.
Settings Settings::make(GroupingConfig config, bool show_settings_entry, bool show_preview_popover,
                        bool enable_spaces_layer) {
    using platform_macos::sync::Mutex;
    return Settings{
        std::make_shared<Mutex<GroupingConfig>>("grouping config", config),
        std::make_shared<Mutex<bool>>("show_settings_entry", show_settings_entry),
        std::make_shared<Mutex<bool>>("show_preview_popover", show_preview_popover),
        std::make_shared<Mutex<bool>>("enable_spaces_layer", enable_spaces_layer),
    };
}

// search_input reads this when a search starts, so switching it on during a search asks for no
// tabs at that moment.
std::atomic<bool>& include_browser_tabs_in_search() {
    static std::atomic<bool> flag{true};
    return flag;
}

std::atomic<bool>& show_browser_tabs_under_windows() {
    static std::atomic<bool> flag{false};
    return flag;
}

// classifiers_ is built from context_, so context_ must be declared first in the class: members
// are initialised in declaration order, not in the order written here.
Worker::Worker(Context context)
    : context_(std::move(context)), classifiers_(build_classifiers(context_.bridge, context_.avatars)) {}

std::uint64_t Worker::current_generation() const {
    return context_.generation->load(std::memory_order_seq_cst);
}

// Applies one message and settles at once, unlike serve, which may leave the refresh to a waiting
// command.
void Worker::handle(WorkerMessage message) {
    apply(std::move(message));
    settle_refresh();
}

// Only changes state as each handler sees fit; a refresh left owed is for the caller to settle.
// Both tab messages end in tabs_ready, and TabVisualsReady passes no listing because only the
// visuals changed.
void Worker::apply(WorkerMessage message) {
    std::visit(Overloaded{
                   [&](SwitcherCommand& m) { command(m); },
                   [&](PreviewCaptured& m) { preview_captured(std::move(m)); },
                   [&](IconCaptured& m) { icon_captured(std::move(m)); },
                   [&](SpacePreviewReady& m) { space_preview_ready(std::move(m)); },
                   [&](DebugSnapshotRequest& m) { debug_snapshot(m); },
                   [&](BrowserTabsReady& m) { tabs_ready(m.generation, std::move(m.listing)); },
                   [&](TabVisualsReady& m) { tabs_ready(m.generation, std::nullopt); },
                   [&](PageListening&) { page_listening(); },
                   [&](IconThreadNotStarted& m) { icon_thread_not_started(m); },
               },
               message);
}

// Waits for one message or one deadline. False tells worker_loop to end, on a stop or when the
// senders are gone; a timeout returns true.
bool Worker::run_once(WorkerReceiver& receiver, const std::stop_token& stop) {
    // With no capture held back this is empty and the idle wait applies; zero means the retry is
    // already due.
    const auto wait = retry_wait(previews_, sys::host::MonotonicClock::now());
    auto received = receiver.recv_timeout(wait.value_or(idle_wait));
    if (std::holds_alternative<WorkerReceiver::Disconnected>(received)) return false;
    // A stop is sent with a message to wake the wait; nothing is served after it.
    if (stop.stop_requested()) return false;
    if (std::holds_alternative<WorkerReceiver::TimedOut>(received)) {
        // The deadline of a held-back capture: resolving the preview again retries it.
        if (wait && session_) {
            platform_macos::stage_stamps::stamp("worker-receive:CaptureRetry");
            refresh(*session_, current_generation());
            platform_macos::stage_stamps::stamp("worker-handled:CaptureRetry");
        }
        return true;
    }
    serve(std::move(std::get<WorkerMessage>(received)), receiver);
    return true;
}

void Worker::serve(WorkerMessage message, WorkerReceiver& receiver) {
    const bool stamping = platform_macos::stage_stamps::enabled();
    // Taken before the message is moved away. The views point to string literals, so the name
    // still holds for the last stamp.
    const std::string_view name = stamping ? message_name(message) : std::string_view();
    if (stamping) platform_macos::stage_stamps::stamp("worker-receive:", name);
    const auto is_icon = [](const WorkerMessage& m) { return std::holds_alternative<IconCaptured>(m); };
    const bool icon = is_icon(message);
    const bool command = std::holds_alternative<SwitcherCommand>(message);
    apply(std::move(message));
    if (command && context_.keep_warm.count() > 0) {
        // Read after the command was applied: an open session asks for the full warm time, an
        // ended one for zero, which withdraws it.
        const auto length = session_ ? context_.keep_warm : std::chrono::nanoseconds(0);
        receiver.warm(length);
        sys::host::keep_interactive_spare_warm(length);
    }
    // Icons that arrived together are sent in one snapshot, not one each.
    while (icon) {
        // `icon` does not change, so the loop ends only through the break, once no further icon is
        // handed out.
        std::optional<WorkerMessage> more = receiver.try_recv_if(is_icon);
        if (!more) break;
        apply(std::move(*more));
    }
    // A command waiting is served first; its own snapshot carries what was
    // applied here (every command on an open session refreshes or ends it).
    if (!receiver.urgent_waiting()) settle_refresh();
    if (stamping) platform_macos::stage_stamps::stamp("worker-handled:", name);
}

// Time until a held-back capture may be tried again, or nothing when none is pending. With an
// interval of 100 ms and the last attempt 30 ms ago, it is 70 ms.
std::optional<std::chrono::nanoseconds> retry_wait(const PreviewSession& previews, sys::host::Instant now) {
    if (!previews.pending && !previews.pending_space) return std::nullopt;
    // Something pending must have an attempt time, since the wait is counted from it; its absence
    // is treated as a broken invariant.
    if (!previews.last_attempt) {
        platform_macos::error::fatal("PreviewSession::pending/pending_space implies a prior capture attempt");
    }
    // A clock reading before the last attempt would give a negative elapsed time and a wait beyond
    // the interval, so the wait is capped at one interval.
    if (now < *previews.last_attempt) return capture_interval;
    const auto elapsed = now - *previews.last_attempt;
    if (elapsed >= capture_interval) return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(capture_interval - elapsed);
}

// The first switch holds the commands that work without a session: showing may begin one, and
// closing must hide the overlay even if none is open.
void Worker::command(const SwitcherCommand& c) {
    switch (c.kind) {
        case CommandKind::Show: show(std::nullopt); return;
        case CommandKind::ShowLane: show(c.lane); return;
        case CommandKind::Dismiss:
        case CommandKind::ActivateAt:
        case CommandKind::Cancel: close(c); return;
        default: break;
    }
    // The rest need an open session and are ignored without one.
    if (!session_) return;
    SwitcherState& state = *session_;
    switch (c.kind) {
        case CommandKind::SearchInput: search_input(c.character); return;
        case CommandKind::SearchBackspace: search_backspace(); return;
        default: break;
    }
    // navigate returns false for a kind it does not handle, and then no snapshot is sent.
    if (navigate(state, c)) refresh(state, current_generation());
}

// The result says whether the command was a navigation, not whether the selection moved, so a step
// that changes nothing still leads to a refresh.
bool navigate(SwitcherState& state, const SwitcherCommand& c) {
    switch (c.kind) {
        case CommandKind::JumpToLane: switcher_core::lane::navigate_to_lane(state, c.lane, std::nullopt); return true;
        case CommandKind::Next: state.next(); return true;
        case CommandKind::Prev: state.prev(); return true;
        case CommandKind::NextIncludingPinned: state.next_including_pinned(); return true;
        case CommandKind::PrevIncludingPinned: state.prev_including_pinned(); return true;
        case CommandKind::Expand: state.expand(); return true;
        case CommandKind::Collapse: state.collapse(); return true;
        case CommandKind::SelectAt: {
            // A position out of range changes no selection, but a group
            // selected in the current row is still opened.
            state.select_at(c.depth, c.index);
            // Looked up after select_at, because the selection decides which entry would be
            // opened. It can be null when the row has no selected entry.
            const auto* selected = state.frames()[state.current()].selected_entry();
            if (selected != nullptr && selected->is_group()) state.expand();
            return true;
        }
        default: return false;
    }
}

// Needs an open session, which command has checked.
void Worker::search_input(char32_t c) {
    SwitcherState& state = *session_;
    // Taken before the character is added, so the browser tabs are requested by the character that
    // starts a search and not by each one after it.
    const bool was_active = state.search_active();
    {
        // Picks up a layout changed while the session is open. The block ends the lock before the
        // tab request and the refresh, so neither runs with the configuration held.
        auto config = context_.settings.config->lock();
        if (config->search_layout != state.search_layout) {
            state.search_layout = config->search_layout;
            state.refresh_search();
        }
    }
    if (!state.search) state.search.emplace();
    switcher_core::text::append_utf8(*state.search, c);
    state.refresh_search();
    if (!was_active && include_browser_tabs_in_search().load()) {
        context_.services.request_browser_tabs(context_.sender, current_generation());
    }
    refresh(state, current_generation());
}

// Refreshes even with nothing to delete: serve leaves owed refreshes to a waiting command and
// relies on each command of an open session to refresh or end it. Deleting the last character
// leaves an empty search, not an absent one.
void Worker::search_backspace() {
    SwitcherState& state = *session_;
    if (state.search) {
        if (!state.search->empty()) pop_utf8(*state.search);
        state.refresh_search();
    }
    refresh(state, current_generation());
}

// Ends the session in one of three ways. Cancel drops the state, Dismiss activates the current
// selection, and ActivateAt first moves the selection to the given position. Without a session all
// three just hide the overlay and send the closed snapshot.
void Worker::close(const SwitcherCommand& c) {
    // Raised before anything else, so work still under way for the old session carries an outdated
    // generation.
    context_.generation->fetch_add(1, std::memory_order_seq_cst);
    refresh_owed_ = false;
    if (!c.from_tap && context_.session_ended) context_.session_ended();
    std::optional<SwitcherState> state = std::move(session_);
    // Moving from an optional leaves it engaged, so without this reset the worker would still take
    // the session for open.
    session_.reset();
    if (c.kind == CommandKind::Cancel) {
        state.reset();
        close_without_session();
    } else if (state) {
        if (c.kind == CommandKind::ActivateAt) state->select_at(c.depth, c.index);
        context_.services.activate_state_and_close(std::move(*state));
    } else {
        close_without_session();
    }
    // Also clears the pending captures; otherwise retry_wait would keep asking for retries after
    // the close.
    previews_ = PreviewSession{};
}

// The record of sent icons is cleared before the refresh, so the new snapshot is built as for a
// page that has received none.
void Worker::page_listening() {
    if (!session_) return;
    icon_cache_.forget_sent();
    refresh(*session_, current_generation());
}

void Worker::close_without_session() {
    context_.services.hide_overlay();
    send_closed_snapshot(*context_.shell);
}

// Settles any number of owed refreshes with a single one. The flag is cleared even when the
// session has ended, since there is nothing left to show.
void Worker::settle_refresh() {
    if (!refresh_owed_) return;
    refresh_owed_ = false;
    if (session_) refresh(*session_, current_generation());
}

// The path to the page: resolve the preview, send the snapshot, then request the icons it lacked.
// The owed flag is cleared first because this snapshot carries everything applied so far.
void Worker::refresh(SwitcherState& state, std::uint64_t generation) {
    refresh_owed_ = false;
    bool show_popover = false;
    {
        // The setting is copied in its own block, so its lock is not held while the preview is
        // resolved.
        auto popover = context_.settings.show_preview_popover->lock();
        show_popover = *popover;
    }
    dto::PreviewState preview =
        context_.services.resolve_preview(state, show_popover, previews_, context_.sender, generation);
    std::vector<std::string> missing = push_state(*context_.shell, state, icon_cache_, preview, payload_);
    context_.services.fetch_missing_icons(std::move(missing), icons_in_flight_, context_.sender, generation);
}

// For callers without a buffer to reuse; the text is built in a temporary one.
std::vector<std::string> push_state(shell::Shell& shell, const SwitcherState& state, dto::IconCache& icons,
                                    dto::PreviewState preview) {
    std::string payload;
    return push_state(shell, state, icons, preview, payload);
}

// Returns the icons the snapshot had to go without, which refresh then has fetched. The worker
// passes the same buffer each time, so its memory can be reused from one snapshot to the next.
std::vector<std::string> push_state(shell::Shell& shell, const SwitcherState& state, dto::IconCache& icons,
                                    const dto::PreviewState& preview, std::string& buffer) {
    namespace stamps = platform_macos::stage_stamps;
    // append_state_json adds to the end, so text left from the last snapshot would come first.
    buffer.clear();
    std::vector<std::string> missing = dto::append_state_json(buffer, state, icons, preview);
    stamps::stamp("snapshot-built");
    state_dump::maybe_dump_payload_for_vm_test(buffer);
    stamps::stamp("worker-emit");
    shell.emit(dto::state_event, buffer);
    return missing;
}

// Goes out under the same event as the open snapshots, so a listener for that event receives both.
void send_closed_snapshot(shell::Shell& shell) {
    const dto::SwitcherStateDto closed = dto::closed_snapshot();
    state_dump::maybe_dump_state_for_vm_test(closed);
    platform_macos::stage_stamps::stamp("worker-emit-closed");
    shell.emit(dto::state_event, dto::to_json_text(closed));
}

// Owns the worker and the receiver until the loop ends. The stop is checked before each wait here
// and after each wake in run_once.
void worker_loop(Context context, WorkerReceiver receiver, std::stop_token stop) {
    Worker worker(std::move(context));
    while (!stop.stop_requested()) {
        if (!worker.run_once(receiver, stop)) return;
    }
}

std::thread spawn(Context context, WorkerReceiver receiver, std::stop_token stop) {
    // Held by shared_ptr so that the lambda below can be copied even if the receiver cannot.
    auto shared_receiver = std::make_shared<WorkerReceiver>(std::move(receiver));
    try {
        return sys::host::spawn_thread("korvel-worker", [context = std::move(context), shared_receiver, stop] {
            sys::host::make_current_thread_interactive();
            // The lambda is not mutable, so the context is copied here, while the receiver is
            // moved out through the pointer. The body can therefore run only once.
            worker_loop(context, std::move(*shared_receiver), stop);
        });
    } catch (const std::system_error&) {
        // Without this thread no message would be served, so a failed start is not handed back to
        // the caller.
        platform_macos::error::fatal("failed to spawn korvel worker thread");
    }
}

}  // namespace switcher::worker
