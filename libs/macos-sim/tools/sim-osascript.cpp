// The stand-in's osascript: runs where the program starts "/usr/bin/osascript".
// It knows the browser tab scripts (the listing in both dialects, the tab
// switch), answers them from the running stand-in's browsers over its
// control socket, and records how it was called.
//
//   korvel-sim-osascript -e <statement> [-e <statement>...] [argument...]
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim_wire.hpp"

namespace {

using nlohmann::json;

// The phrases in which the two listing scripts differ. The chromium flag also picks the form of
// the switch script, where a window's name comes from and the wording of the bad tab error.
struct Dialect {
    const char* titles;
    const char* active_index;
    const char* window_name;
    bool chromium;
};
constexpr Dialect kChromium{"title of tabs of w", "active tab index of w", "title of active tab of w", true};
constexpr Dialect kSafari{"name of tabs of w", "index of current tab of w", "name of w", false};

// Joins rows of (depth, text) with line feeds, each indented by depth tabs and with none after the
// last. main joins the -e statements the same way, so the two texts can be compared byte for byte.
std::string lines(const std::vector<std::pair<int, std::string>>& rows) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) out += '\n';
        out.append(static_cast<size_t>(rows[i].first), '\t');
        out += rows[i].second;
    }
    return out;
}

// Builds the listing script's whole text for one browser. It is never run, only compared with what
// was passed in, so any change here changes which scripts are accepted. The "set out to out" row
// fixes the field order that list_tabs has to print.
std::string listing_script(const std::string& id, const Dialect& d) {
    return lines({
        {0, "set fs to (ASCII character 31)"},
        {0, "set rs to (ASCII character 30)"},
        {0, "set out to \"\""},
        {0, "if application id \"" + id + "\" is running then"},
        {1, "tell application id \"" + id + "\""},
        {2, "repeat with w in windows"},
        {3, "try"},
        {4, "set wid to (id of w) as text"},
        {4, std::string("set ts to ") + d.titles},
        {4, "set us to URL of tabs of w"},
        {4, "set ai to 0"},
        {4, "try"},
        {5, std::string("set ai to ") + d.active_index},
        {4, "end try"},
        {4, "set wname to \"\""},
        {4, "try"},
        {5, std::string("set wname to ") + d.window_name},
        {4, "end try"},
        {4, "set wb to \"\""},
        {4, "try"},
        {5, "set b to bounds of w"},
        {5, "set wb to (item 1 of b as text) & \",\" & (item 2 of b as text) & \",\" & (item 3 of b as text) & \",\" & "
            "(item 4 of b as text)"},
        {4, "end try"},
        {4, "repeat with i from 1 to count of ts"},
        {5, "set act to \"0\""},
        {5, "if i is ai then set act to \"1\""},
        {5, "set out to out & wid & fs & wname & fs & (i as text) & fs & act & fs & (item i of ts) & fs & (item i of us) "
            "& fs & wb & rs"},
        {4, "end repeat"},
        {3, "end try"},
        {2, "end repeat"},
        {1, "end tell"},
        {0, "end if"},
        {0, "return out"},
    });
}

// Builds the tab switch script, again only for comparison. Its row 3 holds the bundle identifier,
// as in the listing script, and recognise relies on that position.
std::string switch_script(const std::string& id, const Dialect& d) {
    std::vector<std::pair<int, std::string>> rows = {
        {0, "on run argv"},
        {1, "set wid to (item 1 of argv) as integer"},
        {1, "set i to (item 2 of argv) as integer"},
        {1, "tell application id \"" + id + "\""},
        {2, "if not (exists (first window whose id is wid)) then error \"window gone\""},
        {2, "set w to first window whose id is wid"},
    };
    // The indentation of these rows counts too: "on error" sits at depth 3, level with the
    // statement it guards, and a script indented otherwise is not recognised.
    if (d.chromium) {
        rows.insert(rows.end(), {{2, "try"},
                                 {3, "set active tab index of w to i"},
                                 {3, "on error"},
                                 {4, "tell tab i of w to select"},
                                 {3, "end try"}});
    } else {
        rows.push_back({2, "set current tab of w to tab i of w"});
    }
    rows.insert(rows.end(), {{2, "set index of w to 1"}, {2, "activate"}, {1, "end tell"}, {0, "end run"}});
    return lines(rows);
}

// The text between `before` and `after` on line `index` (0-based), when that line has that form.
std::optional<std::string> between(const std::string& script, size_t index, const std::string& before,
                                   const std::string& after) {
    // Steps over index line feeds to reach the wanted line; a script with fewer lines gives
    // nullopt.
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = script.find('\n', start);
        if (start == std::string::npos) return std::nullopt;
        ++start;
    }
    size_t end = script.find('\n', start);
    // The last line has no line feed after it, so it runs to the end of the script.
    std::string line = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t tabs = line.find_first_not_of('\t');
    if (tabs == std::string::npos) return std::nullopt;
    line.erase(0, tabs);
    // The length test comes first so that the subtractions cannot wrap and before and after cannot
    // share characters. The 21 characters of tell application id " alone are refused, since that
    // prefix and a closing quote need 22.
    if (line.size() < before.size() + after.size() || line.compare(0, before.size(), before) != 0 ||
        line.compare(line.size() - after.size(), after.size(), after) != 0) {
        return std::nullopt;
    }
    return line.substr(before.size(), line.size() - before.size() - after.size());
}

struct Recognised {
    enum class Kind { Listing, Switch } kind;
    std::string bundle_id;
    Dialect dialect;
};

std::optional<Recognised> recognise(const std::string& script) {
    if (auto id = between(script, 3, "if application id \"", "\" is running then")) {
        for (const Dialect* d : {&kChromium, &kSafari}) {
            if (script == listing_script(*id, *d)) return Recognised{Recognised::Kind::Listing, *id, *d};
        }
    }
    if (auto id = between(script, 3, "tell application id \"", "\"")) {
        for (const Dialect* d : {&kChromium, &kSafari}) {
            if (script == switch_script(*id, *d)) return Recognised{Recognised::Kind::Switch, *id, *d};
        }
    }
    return std::nullopt;
}

void write_out(int fd, const std::string& text) { sim::wire::write_all(fd, text); }

// Ends the process from any depth, so callers need no error path. std::exit does not unwind the
// stack, so the Standin in main is not destroyed and its socket closes with the process.
[[noreturn]] void fail(const std::string& message, int code = 1) {
    write_out(2, message + "\n");
    std::exit(code);
}

class Standin {
public:
    explicit Standin(const std::string& path) {
        if (auto problem = client_.connect(path)) fail("korvel-sim-osascript: " + *problem);
    }
    json ask(const json& request) {
        std::string problem;
        // An indent of -1 keeps the request on one line, as the protocol needs. The replace
        // handler turns invalid UTF-8 in the arguments into U+FFFD where dump would otherwise
        // throw.
        auto line = client_.request(request.dump(-1, ' ', false, json::error_handler_t::replace), problem);
        if (!line) fail("korvel-sim-osascript: " + problem);
        // With exceptions off, malformed JSON yields a discarded value, which is not an object and
        // so takes the refusal path below.
        json reply = json::parse(*line, nullptr, false);
        if (!reply.is_object() || !reply.value("ok", false)) {
            fail("korvel-sim-osascript: the stand-in refused " + request.value("cmd", std::string()) + ": " +
                 (reply.is_object() ? reply.value("error", std::string("?")) : *line));
        }
        return reply;
    }

private:
    sim::wire::Client client_;
};

// Rounds to the nearest integer, halves away from zero, and prints no decimals: 10.5 gives "11".
std::string whole(double v) {
    return std::to_string(static_cast<long long>(std::llround(v)));
}

// The browser's faults and permission, applied as the run begins; returns
// only when the run goes on to do its work.
void begin_run(Standin& standin, const json& browser) {
    // operator[] on a const value cannot add a missing key, so the reply must carry fault,
    // whatever its type, and a fault object must carry exit_code.
    const json& fault = browser["fault"];
    if (fault.is_object()) {
        size_t noise = fault.value("stderr_noise", size_t{0});
        if (noise > 0) {
            const std::string line = "osascript[" + std::to_string(::getpid()) + "] warning: stand-in noise\n";
            std::string text;
            text.reserve(noise);
            while (text.size() < noise) text += line;
            // Cuts the repeated line to the exact byte count asked for; a noise of 10 writes just
            // "osascript[".
            text.resize(noise);
            write_out(2, text);
        }
        if (fault.value("hangs", false)) {
            standin.ask({{"cmd", "child"}, {"os_pid", ::getpid()}, {"hangs", true}});
            for (;;) ::pause();
        }
        double ms = fault.value("duration_ms", 0.0);
        if (ms > 0) standin.ask({{"cmd", "child"}, {"os_pid", ::getpid()}, {"duration_ms", ms}});
    }
    // The permission check follows noise, hang and duration, so those also affect a run that is
    // then denied. A missing automation field counts as granted.
    if (!browser.value("automation", true)) {
        fail("execution error: Not authorized to send Apple events to " + browser.value("name", std::string()) +
             ". (-1743)");
    }
    // Any integer ends the run here, 0 included, before a tab is listed or switched.
    if (fault.is_object() && fault["exit_code"].is_number_integer()) {
        write_out(2, fault.value("stderr", std::string()));
        std::exit(fault["exit_code"].get<int>());
    }
}

int list_tabs(Standin& standin, const Recognised& script) {
    json browser = standin.ask({{"cmd", "browser"}, {"bundle_id", script.bundle_id}});
    if (!browser.value("running", false)) return 0;  // never launches it
    begin_run(standin, browser);
    const bool bad_utf8 = browser["fault"].is_object() && browser["fault"].value("invalid_utf8", false);
    const std::string fs(1, '\x1f');
    const std::string rs(1, '\x1e');
    std::string out;
    for (const json& w : browser["windows"]) {
        const json& tabs = w["tabs"];
        // Counted from 1, like AppleScript's indexes. A value outside the tabs, such as 0, leaves
        // a Chromium window's name empty and marks no tab as active.
        const auto active = w["active"].get<size_t>();
        std::string name;
        if (script.dialect.chromium) {
            if (active >= 1 && active <= tabs.size()) name = tabs[active - 1]["title"].get<std::string>();
        } else {
            name = w["title"].get<std::string>();
        }
        const json& b = w["bounds"];
        const double x = b[0], y = b[1], width = b[2], height = b[3];
        const std::string bounds = whole(x) + "," + whole(y) + "," + whole(x + width) + "," + whole(y + height);
        for (size_t i = 0; i < tabs.size(); ++i) {
            std::string title = tabs[i]["title"].get<std::string>();
            // The byte 0xFF occurs nowhere in valid UTF-8. It is added after the JSON has been
            // parsed, so it reaches standard output unchanged.
            if (bad_utf8) title += '\xff';
            // Fields are separated by character 31 and every record ends with character 30, in the
            // order of the script's "set out to out" row. A window without tabs leaves no record.
            out += std::to_string(w["script_id"].get<long long>()) + fs + name + fs + std::to_string(i + 1) + fs +
                   (i + 1 == active ? "1" : "0") + fs + title + fs + tabs[i]["url"].get<std::string>() + fs + bounds +
                   rs;
        }
    }
    // osascript prints the script's result and a line feed.
    write_out(1, out + "\n");
    return 0;
}

// AppleScript's "as integer" of a text.
std::optional<long long> as_integer(const std::string& text) {
    // stod reports where the number ended, and only blanks may follow: "12 " gives 12, "12x" is
    // refused and "2.5" rounds to 3. Text without a number, or out of range, makes stod throw;
    // "inf" parses but is not finite.
    try {
        size_t used = 0;
        double v = std::stod(text, &used);
        if (text.find_first_not_of(" \t", used) != std::string::npos || !std::isfinite(v)) return std::nullopt;
        return std::llround(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes the window's script id and the tab's index from the first two arguments and ignores
// further ones. Both are converted before the browser is asked about, as the script does ahead of
// its tell block, so a bad argument is reported even when the browser is not running.
int switch_tab(Standin& standin, const Recognised& script, const std::vector<std::string>& argv) {
    std::vector<long long> numbers;
    for (size_t i = 0; i < 2; ++i) {
        if (i >= argv.size()) fail("execution error: Can’t get item " + std::to_string(i + 1) + " of argv. (-1728)");
        auto n = as_integer(argv[i]);
        if (!n) fail("execution error: Can’t make \"" + argv[i] + "\" into type integer. (-1700)");
        numbers.push_back(*n);
    }
    json browser = standin.ask({{"cmd", "browser"}, {"bundle_id", script.bundle_id}});
    if (!browser.value("running", false)) fail("execution error: window gone (-2700)");
    begin_run(standin, browser);
    const std::string app = browser.value("name", script.bundle_id);
    for (const json& w : browser["windows"]) {
        // Scripts name a window by script_id, while the control commands below take its number.
        if (w["script_id"].get<long long>() != numbers[0]) continue;
        const long long index = numbers[1];
        // The lower bound needs its own test because 0 would pass the comparison with the size.
        // With three tabs, 1 to 3 are accepted.
        if (index < 1 || static_cast<size_t>(index) > w["tabs"].size()) {
            fail("execution error: " + app + " got an error: Can’t get tab " + std::to_string(index) + " of window id " +
                 std::to_string(numbers[0]) + (script.dialect.chromium ? ". (-1728)" : ". Invalid index. (-1719)"));
        }
        // Follows the script's order, first the tab and then the window. If the selection is
        // refused, ask() ends the run and the window is not clicked.
        standin.ask({{"cmd", "select-tab"}, {"number", w["number"]}, {"index", index}});
        standin.ask({{"cmd", "click-window"}, {"number", w["number"]}});
        return 0;
    }
    fail("execution error: window gone (-2700)");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Standin standin(sim::wire::socket_path());
    // Sent before the arguments are examined, so a run whose script is then rejected is recorded
    // too.
    standin.ask({{"cmd", "tool-run"}, {"tool", "osascript"}, {"args", args}});

    std::string script;
    size_t at = 0;
    bool any = false;
    // Takes -e pairs up to the first other argument: -e A -e B 7 2 gives the two-line script A, B
    // and the arguments 7 and 2. A last -e with no statement after it is not taken as an option.
    while (at + 1 < args.size() && args[at] == "-e") {
        if (any) script += '\n';
        script += args[at + 1];
        any = true;
        at += 2;
    }
    if (!any) fail("korvel-sim-osascript: only scripts given with -e are supported");
    std::vector<std::string> script_args(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());

    auto recognised = recognise(script);
    if (!recognised) fail("korvel-sim-osascript: the stand-in runs only the browser tab scripts");
    if (recognised->kind == Recognised::Kind::Listing) return list_tabs(standin, *recognised);
    return switch_tab(standin, *recognised, script_args);
}
