// korvel-simctl: drives a running stand-in Mac over its control socket and
// prints its answers as JSON. `korvel-simctl help` lists the commands.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim_wire.hpp"

namespace {

using nlohmann::json;

// Printed by main, to stdout when help is asked for and to stderr when no command is given. The
// commands listed here are matched by hand in request_of, fault and the option loops, so a change
// there needs the same change in this text. The raw string ends at the first closing parenthesis
// followed by a double quote, so that pair can't appear inside it.
constexpr const char* kUsage = R"(usage: korvel-simctl [--socket PATH] <command> [arguments]

The socket: --socket, else $KORVEL_SIM_SOCKET, else $XDG_RUNTIME_DIR/korvel-sim.sock,
else /tmp/korvel-sim-<uid>/control.sock. Answers are printed as JSON.

Applications and windows
  launch <bundle-id> [--name N] [--pid N] [--policy regular|accessory|prohibited]
         [--arg A]... [--window TITLE]...        prints {"pid": ...}
  launch --json '<app object>'                    an application as a scene gives it
  quit <pid|bundle-id>                            a bundle id quits all its processes
  activate <pid|bundle-id>
  open-window <pid|bundle-id> [--title T] [--bounds x,y,w,h] [--space ID] [--minimized]
  open-window <pid|bundle-id> --json '<window object>'      prints {"number": ...}
  close-window <number>
  move-window <number> x,y,w,h
  move-to-space <number> <space-id>
  minimize <number> | unminimize <number>
  set-title <number> <title>
  click <number>                                  as a click: its Space, app and window come forward
  space <space-id>                                switch to a Space on its display
Browsers
  tabs <number> '<tabs JSON>' [--script-id N]     [{"title": "..", "url": "..", "active": true}, ...]
  tabs <number> none                              no longer a browser window
  select-tab <number> <index>                     as a click on the tab (from 1)
Keyboard (through the event taps, as the hardware posts them)
  key <chord>...                                  e.g. cmd+tab, shift+cmd+tab, escape
  key-down <key> | key-up <key>                   hold and release; held modifiers apply to later keys
Permissions
  grant|deny accessibility|screen-recording|input-monitoring
  grant|deny automation <bundle-id>
  forget input-monitoring                         not yet decided
Faults
  fault unresponsive|refuses-activation <pid|bundle-id> [on|off]
  fault hide-symbol <name>
  fault null-result <function> [on|off]
  fault image-unreadable <number> [on|off]
  fault messaging-timeout <seconds>
  fault call-cost [<function>] <ms>
  fault taps-disabled timeout|user-input
  fault child-poll-error <errno>                  0 ends it
  fault observer-create <pid|bundle-id> <AXError> AXObserverCreate fails for it; 0 ends it
  fault observer-notification <pid|bundle-id> <notification> <AXError>
                                                  registering that notification fails; 0 ends it
  fault osascript <bundle-id> [--hang] [--duration MS] [--exit CODE] [--stderr TEXT]
                  [--stderr-noise BYTES] [--invalid-utf8]
  fault osascript <bundle-id> off
Scene and clock
  scene <file> | reset | advance <ms>
State
  state                                           front app, focused window, Spaces, apps, windows, permissions
  calls [<function>] [--limit N] [--clear]        the platform calls made (the last 1000 by default)
  key-events [--clear] | tool-runs | children | browser <bundle-id>
  raw '<request JSON>'                            any request, as the socket takes it
)";

// Carries a command-line mistake from any depth of the argument parsing up to main, which prints
// the message and exits with 2. It does not derive from std::exception, so a handler for that type
// does not swallow it.
struct Usage {
    std::string message;
};

// Being noreturn lets functions such as decimal and on_off end with a call to it instead of a
// return value.
[[noreturn]] void usage(const std::string& message) { throw Usage{message}; }

// A forward cursor over the words after the command. The parsers share one instance by reference,
// so the order of their calls decides which word each of them gets. Whatever is left at the end
// must be refused, either by finish or by a loop that drains maybe.
class Args {
public:
    Args(std::vector<std::string> words, std::string command) : words_(std::move(words)), command_(std::move(command)) {}

    // For a required word: `what` names it in the message when the words have run out.
    std::string next(const char* what) {
        if (at_ >= words_.size()) usage(command_ + ": missing " + what);
        return words_[at_++];
    }
    // For optional words. It consumes what it returns, so a caller that doesn't recognise the word
    // has to report it; it can't be put back.
    std::optional<std::string> maybe() { return at_ < words_.size() ? std::optional(words_[at_++]) : std::nullopt; }
    bool done() const { return at_ >= words_.size(); }
    void finish() const {
        if (!done()) usage(command_ + ": unexpected \"" + words_[at_] + "\"");
    }

private:
    std::vector<std::string> words_;
    std::string command_;
    // Index of the next unread word. It never passes words_.size(), since both readers check
    // before advancing.
    size_t at_ = 0;
};

// False for an empty string and for anything with a sign, a space or a decimal point, so "-5" does
// not count as a number here.
bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The limit of 18 characters keeps std::stoll from throwing out_of_range: eighteen nines still fit
// in a 64-bit long long, while some 19-digit values don't. Leading zeros count towards the limit.
long long number(const std::string& text, const char* what) {
    if (!all_digits(text) || text.size() > 18) usage(std::string("expected a number for ") + what + ", not \"" + text + "\"");
    return std::stoll(text);
}

// An error code: AXErrors are negative.
long long signed_number(const std::string& text, const char* what) {
    // The sign is split off so that the digits pass the same test as in number: "-25204" is
    // checked as "25204" and then negated, while a lone "-" leaves no digits and is refused.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (!all_digits(digits) || digits.size() > 18) usage(std::string("expected a number for ") + what + ", not \"" + text + "\"");
    return negative ? -std::stoll(digits) : std::stoll(digits);
}

// Accepts what std::stod accepts, including a sign, a fraction or an exponent, provided it uses up
// the whole word.
double decimal(const std::string& text, const char* what) {
    try {
        size_t used = 0;
        double v = std::stod(text, &used);
        // std::stod stops quietly at the first character it can't use: "12ms" gives 12 with used =
        // 2, which differs from the length 4 and so ends in the usage error.
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    // Reached both when std::stod threw (no number, or out of range) and when characters were left
    // over.
    usage(std::string("expected a number for ") + what + ", not \"" + text + "\"");
}

json parsed(const std::string& text, const char* what) {
    // The false turns exceptions off: a syntax error yields a discarded value, which the next line
    // turns into a usage error.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) usage(std::string(what) + " is not valid JSON");
    return j;
}

// "pid" for a number, else "bundle_id".
void add_target(json& req, const std::string& word) {
    // A word made up of digits is taken as a pid even when it is too long for one; number then
    // refuses it, and it is not retried as a bundle id.
    if (all_digits(word)) {
        req["pid"] = number(word, "pid");
    } else {
        req["bundle_id"] = word;
    }
}

// Turns "10,20,300,200" into the array [10.0, 20.0, 300.0, 200.0]. Each part goes through decimal,
// so fractions and negative origins are accepted and an empty part is refused.
json bounds(const std::string& text) {
    json out = json::array();
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = text.find(',', start);
        // The first three parts must be followed by a comma and the fourth must not. "1,2,3" fails
        // at i = 2, where no comma is found, and "1,2,3,4,5" fails at i = 3, where one is.
        if ((i < 3) != (comma != std::string::npos)) usage("bounds are x,y,width,height");
        out.push_back(decimal(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), "bounds"));
        // After the fourth part comma is npos and this wraps to 0, which does no harm because the
        // loop ends there.
        start = comma + 1;
    }
    return out;
}

// A missing word means on, so `fault unresponsive 123` switches the fault on. Call it after the
// other arguments have been read, because it takes whatever word comes next.
bool on_off(Args& a) {
    auto word = a.maybe();
    if (!word || *word == "on") return true;
    if (*word == "off") return false;
    usage("expected on or off, not \"" + *word + "\"");
}

// Builds the application object either from JSON given whole or from options. The two forms don't
// mix: after --json and its object, any further word is an error.
json launch(Args& a) {
    std::string first = a.next("bundle id or --json");
    if (first == "--json") {
        json app = parsed(a.next("app object"), "the app object");
        a.finish();
        return {{"cmd", "launch"}, {"app", app}};
    }
    // The bundle id doubles as the name until --name replaces it.
    json app{{"bundle_id", first}, {"name", first}};
    json windows = json::array();
    while (auto opt = a.maybe()) {
        if (*opt == "--name") {
            app["name"] = a.next("name");
        } else if (*opt == "--pid") {
            app["pid"] = number(a.next("pid"), "--pid");
        } else if (*opt == "--policy") {
            app["policy"] = a.next("policy");
        } else if (*opt == "--arg") {
            // The first --arg finds no "args" key; indexing creates a null, which push_back turns
            // into an array. Repeated options therefore add up in the order given.
            app["args"].push_back(a.next("argument"));
        } else if (*opt == "--window") {
            windows.push_back({{"title", a.next("window title")}});
        } else {
            usage("launch: unknown option " + *opt);
        }
    }
    // Without a --window option the key is left out altogether instead of being sent as an empty
    // list.
    if (!windows.empty()) app["windows"] = windows;
    return {{"cmd", "launch"}, {"app", app}};
}

// Options are applied from left to right onto one window object, and the loop runs until the words
// are used up, so no finish is needed.
json open_window(Args& a) {
    json req{{"cmd", "open-window"}};
    add_target(req, a.next("pid or bundle id"));
    json window = json::object();
    while (auto opt = a.maybe()) {
        if (*opt == "--json") {
            // Replaces the whole object: options given before --json are lost, while those after
            // it are set on top of the given JSON.
            window = parsed(a.next("window object"), "the window object");
        } else if (*opt == "--title") {
            window["title"] = a.next("title");
        } else if (*opt == "--bounds") {
            window["bounds"] = bounds(a.next("bounds"));
        } else if (*opt == "--space") {
            // The request takes a list of Spaces; the option supplies a list of one.
            window["spaces"] = json::array({number(a.next("Space id"), "--space")});
        } else if (*opt == "--minimized") {
            window["minimized"] = true;
        } else {
            usage("open-window: unknown option " + *opt);
        }
    }
    req["window"] = window;
    return req;
}

// Starts a request about one window. It consumes the next word as the number, so callers use it
// before reading their other arguments.
json window_number(const char* cmd, Args& a) {
    json req{{"cmd", cmd}, {"number", number(a.next("window number"), "the window number")}};
    return req;
}

json tabs(Args& a) {
    json req = window_number("set-tabs", a);
    std::string list = a.next("tabs JSON or none");
    // "none" is sent as an explicit null, which is distinct from an empty list given as `[]`.
    req["tabs"] = list == "none" ? json(nullptr) : parsed(list, "the tabs");
    while (auto opt = a.maybe()) {
        if (*opt != "--script-id") usage("tabs: unknown option " + *opt);
        req["script_id"] = number(a.next("script id"), "--script-id");
    }
    return req;
}

json permission(const std::string& verb, Args& a) {
    std::string name = a.next("permission");
    json req{{"cmd", "permission"}, {"name", name}};
    // Any verb other than grant and deny becomes "unknown"; request_of lets just forget through
    // besides those two.
    req["value"] = verb == "grant" ? "granted" : verb == "deny" ? "denied" : "unknown";
    // Automation is decided per application, so it needs one more word than the other permissions.
    if (name == "automation") req["bundle_id"] = a.next("bundle id");
    a.finish();
    return req;
}

// Sends just the fields that were given. "on" appears in the request only for the word off; the
// other options imply that the fault is wanted.
json osascript_fault(Args& a) {
    json req{{"cmd", "fault"}, {"kind", "osascript"}, {"bundle_id", a.next("bundle id")}};
    while (auto opt = a.maybe()) {
        if (*opt == "off") {
            req["on"] = false;
        } else if (*opt == "--hang") {
            req["hangs"] = true;
        } else if (*opt == "--duration") {
            req["duration_ms"] = decimal(a.next("milliseconds"), "--duration");
        } else if (*opt == "--exit") {
            req["exit_code"] = number(a.next("exit code"), "--exit");
        } else if (*opt == "--stderr") {
            req["stderr"] = a.next("text");
        } else if (*opt == "--stderr-noise") {
            req["stderr_noise"] = number(a.next("bytes"), "--stderr-noise");
        } else if (*opt == "--invalid-utf8") {
            req["invalid_utf8"] = true;
        } else {
            usage("fault osascript: unknown option " + *opt);
        }
    }
    return req;
}

// The kind goes into the request as typed and also selects which arguments follow. Except for
// osascript, which drains its own options, the branches meet at finish, so surplus words are
// refused.
json fault(Args& a) {
    std::string kind = a.next("fault kind");
    json req{{"cmd", "fault"}, {"kind", kind}};
    if (kind == "unresponsive" || kind == "refuses-activation") {
        add_target(req, a.next("pid or bundle id"));
        req["on"] = on_off(a);
    } else if (kind == "hide-symbol") {
        req["name"] = a.next("symbol name");
    } else if (kind == "null-result") {
        req["function"] = a.next("function");
        req["on"] = on_off(a);
    } else if (kind == "image-unreadable") {
        req["number"] = number(a.next("window number"), "the window number");
        req["on"] = on_off(a);
    } else if (kind == "messaging-timeout") {
        req["seconds"] = decimal(a.next("seconds"), "the time-out");
    } else if (kind == "call-cost") {
        // What the first word means depends on whether a second follows: `call-cost 5` sets ms to
        // 5 with no function, while `call-cost AXUIElementPerformAction 5` names the function and
        // takes 5 from the second word.
        std::string first = a.next("function or milliseconds");
        if (auto ms = a.maybe()) {
            req["function"] = first;
            req["ms"] = decimal(*ms, "the cost");
        } else {
            req["ms"] = decimal(first, "the cost");
        }
    } else if (kind == "taps-disabled") {
        req["by"] = a.next("timeout or user-input");
    } else if (kind == "child-poll-error") {
        req["errno"] = number(a.next("errno"), "the error");
    } else if (kind == "observer-create") {
        add_target(req, a.next("pid or bundle id"));
        req["error"] = signed_number(a.next("AXError"), "the error");
    } else if (kind == "observer-notification") {
        add_target(req, a.next("pid or bundle id"));
        req["notification"] = a.next("notification");
        req["error"] = signed_number(a.next("AXError"), "the error");
    } else if (kind == "osascript") {
        return osascript_fault(a);
    } else {
        usage("unknown fault " + kind);
    }
    a.finish();
    return req;
}

json calls(Args& a) {
    json req{{"cmd", "calls"}};
    while (auto word = a.maybe()) {
        if (*word == "--limit") {
            req["limit"] = number(a.next("limit"), "--limit");
        } else if (*word == "--clear") {
            req["clear"] = true;
        } else {
            // A word that is not an option is the function name; if several are given, the last
            // one counts.
            req["function"] = *word;
        }
    }
    return req;
}

// Maps a command to the request sent over the socket. Branches that return directly have used up
// or checked their words themselves; the rest fall through to finish at the end, and a new command
// must do one or the other.
json request_of(const std::string& command, Args& a) {
    json req;
    if (command == "launch") return launch(a);
    if (command == "open-window") return open_window(a);
    if (command == "tabs") return tabs(a);
    if (command == "fault") return fault(a);
    if (command == "calls") return calls(a);
    if (command == "grant" || command == "deny" || command == "forget") return permission(command, a);
    if (command == "quit" || command == "activate") {
        req = {{"cmd", command}};
        add_target(req, a.next("pid or bundle id"));
    } else if (command == "close-window" || command == "click" || command == "minimize" || command == "unminimize") {
        // Two of the names differ on the wire: click is sent as click-window, and unminimize as
        // minimize with "minimized" set to false below. The keys must cover the commands tested in
        // the branch above, or at() throws an exception that main does not catch.
        static const std::map<std::string, const char*> cmds = {
            {"close-window", "close-window"}, {"click", "click-window"}, {"minimize", "minimize"}, {"unminimize", "minimize"}};
        req = window_number(cmds.at(command), a);
        if (command == "unminimize") req["minimized"] = false;
    } else if (command == "move-window") {
        req = window_number("move-window", a);
        req["bounds"] = bounds(a.next("x,y,width,height"));
    } else if (command == "move-to-space") {
        // Shares the request name with the command that sets bounds; the "space" field in place of
        // "bounds" tells them apart.
        req = window_number("move-window", a);
        req["space"] = number(a.next("Space id"), "the Space id");
    } else if (command == "set-title") {
        req = window_number("set-title", a);
        req["title"] = a.next("title");
    } else if (command == "space") {
        req = {{"cmd", "switch-space"}, {"space", number(a.next("Space id"), "the Space id")}};
    } else if (command == "select-tab") {
        req = window_number("select-tab", a);
        req["index"] = number(a.next("tab index"), "the tab index");
    } else if (command == "key") {
        json chords = json::array();
        // Read with next so that at least one chord is required; the loop then takes the rest in
        // order.
        chords.push_back(a.next("key chord"));
        while (auto more = a.maybe()) chords.push_back(*more);
        return {{"cmd", "key"}, {"keys", chords}};
    } else if (command == "key-down" || command == "key-up") {
        req = {{"cmd", command}, {"key", a.next("key")}};
    } else if (command == "scene") {
        // The stand-in reads the file from its own working directory.
        std::error_code ec;
        const std::string given = a.next("scene file");
        const auto absolute = std::filesystem::absolute(given, ec);
        // A relative path is resolved against this tool's directory. If that fails, the path goes
        // out as it was typed.
        req = {{"cmd", "load-scene"}, {"path", ec ? given : absolute.string()}};
    } else if (command == "advance") {
        req = {{"cmd", "advance"}, {"ms", decimal(a.next("milliseconds"), "the time")}};
    } else if (command == "key-events") {
        req = {{"cmd", "key-events"}};
        if (auto word = a.maybe()) {
            if (*word != "--clear") usage("key-events: unexpected \"" + *word + "\"");
            req["clear"] = true;
        }
    } else if (command == "browser") {
        req = {{"cmd", "browser"}, {"bundle_id", a.next("bundle id")}};
    } else if (command == "reset" || command == "state" || command == "tool-runs" || command == "children") {
        req = {{"cmd", command}};
    } else if (command == "raw") {
        // Checked just for being valid JSON; its fields are passed on unexamined.
        req = parsed(a.next("request"), "the request");
    } else {
        usage("unknown command " + command);
    }
    a.finish();
    return req;
}

}  // namespace

// Exit status: 0 when the request succeeded or help was asked for, 1 when the connection, the
// exchange or the request itself failed, 2 for a mistake on the command line.
int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string socket = sim::wire::socket_path();
    // The option is recognised just in front of the command. A lone --socket without a path is not
    // removed here and ends up reported as an unknown command.
    if (words.size() >= 2 && words[0] == "--socket") {
        socket = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        std::fputs(kUsage, words.empty() ? stderr : stdout);
        return words.empty() ? 2 : 0;
    }
    std::string command = words[0];
    json request;
    // The request is built in full before connecting, so a usage error is reported even when
    // nothing is listening and no partial command is sent.
    try {
        Args args(std::vector<std::string>(words.begin() + 1, words.end()), command);
        request = request_of(command, args);
    } catch (const Usage& u) {
        std::cerr << "korvel-simctl: " << u.message << "\n(korvel-simctl help lists the commands)\n";
        return 2;
    }

    sim::wire::Client client;
    if (auto problem = client.connect(socket)) {
        std::cerr << "korvel-simctl: " << *problem << "\n";
        return 1;
    }
    std::string problem;
    // An indent of -1 keeps the JSON on one line, with newlines inside strings escaped. The
    // replace handler substitutes bytes that are not valid UTF-8, which a shell argument may
    // contain; the default handler would throw.
    auto line = client.request(request.dump(-1, ' ', false, json::error_handler_t::replace), problem);
    if (!line) {
        std::cerr << "korvel-simctl: " << problem << "\n";
        return 1;
    }
    // The ordered type keeps the keys in the order of the answer, where plain json would sort
    // them. A parse error gives a discarded value, which fails the object test below just as an
    // array or a bare number does.
    auto reply = nlohmann::ordered_json::parse(*line, nullptr, false);
    if (!reply.is_object()) {
        std::cerr << "korvel-simctl: the stand-in answered something that is not JSON\n";
        return 1;
    }
    // An answer without "ok" counts as a refusal.
    if (!reply.value("ok", false)) {
        std::cerr << "korvel-simctl: " << reply.value("error", std::string("request refused")) << "\n";
        return 1;
    }
    // The exit status already tells success, so the printed JSON holds just the answer's own
    // fields.
    reply.erase("ok");
    std::cout << reply.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return 0;
}
