#pragma once
// The application handle: the three windows with their pages and bridge, the
// shell's services, and the main dispatch queue. One per process, on the
// main thread.

#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/app_config.hpp"
#include "app_lib/bridge.hpp"
#include "app_lib/launch_agent.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "app_lib/single_instance.hpp"

class QWebEngineProfile;

namespace updates {
class UpdaterService;
}

namespace app_lib {

class App;

// The page's origin: everything the windows load comes from the embedded page.
inline constexpr std::string_view kPageScheme = "korvel";
inline constexpr std::string_view kPageHost = "localhost";

// Registers the page's URL scheme; must run before the application object is
// created (once per process; later calls do nothing).
void register_page_scheme();

// Whether a URL belongs to the embedded page's origin.
bool is_page_origin(const QUrl& url);

// The object a page reaches as "korvel" on its web channel.
class PageBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(int protocol READ protocol CONSTANT)
public:
    PageBridge(App& app, std::string label, QWebEnginePage& page);
    int protocol() const { return 1; }
    Q_INVOKABLE void invoke(const QString& requestId, const QString& name, const QString& payloadJson);

signals:
    void reply(const QString& requestId, bool ok, const QString& resultJson);
    void event(const QString& name, const QString& payloadJson);

private:
    App& app_;
    std::string label_;
    QWebEnginePage& page_;
};

// A page that stays on the embedded origin: other navigations are refused,
// links that open a new window go to the URL opener.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, App& app, std::string label, QObject* parent);

Q_SIGNALS:
    void navigationRefused(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    App& app_;
    std::string label_;
};

// One of the configured windows.
class WebWindow : public QWebEngineView, public bridge::WindowHost {
public:
    WebWindow(App& app, const app_config::WindowDef& def, QWebEngineProfile* profile);
    ~WebWindow() override;

    const app_config::WindowDef& def() const { return def_; }
    WebPage* web_page() const { return page_; }

    // bridge::WindowHost
    std::string label() const override { return std::string(def_.label); }
    bridge::WindowFacts facts() const override;
    std::optional<bridge::Monitor> current_monitor() const override;
    std::optional<bridge::Monitor> primary_monitor() const override;
    std::vector<bridge::Monitor> monitors() const override;
    bridge::Point cursor_position() const override;
    void set_position(double x, double y) override;
    void set_size(double width, double height) override;
    void deliver_reply(const std::string& id, bool ok, const std::string& result_json) override;
    void deliver_event(const std::string& name, const std::string& payload_json) override;

private:
    App& app_;
    app_config::WindowDef def_;
    WebPage* page_;
    PageBridge* endpoint_;
};

// What the program gives the shell; tests hand in their own.
struct ShellHooks {
    // The program's commands (every request not beginning "plugin:").
    bridge::CommandRouter router;
    // Runs once on the main thread after the windows exist; an error is fatal.
    std::function<std::optional<std::string>(App&)> setup;
    // Opens an address in the system's default application; true when started.
    std::function<bool(const std::string& url)> open_external;
    // Where start at login writes its launch agent: the user's home folder.
    std::optional<std::filesystem::path> home;
};

class App {
public:
    App(app_config::ShellConfig config, ShellHooks hooks, sys::host::MainQueue& main_queue);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const app_config::ShellConfig& config() const { return config_; }
    sys::host::MainQueue& main_queue() { return main_queue_; }
    bridge::Bridge& bridge() { return *bridge_; }
    QWebEngineProfile* profile() const { return profile_; }

    // Creates the configured windows, hidden, each loading the page entry.
    void create_windows();
    WebWindow* window(std::string_view label) const;
    std::vector<WebWindow*> windows() const;

    // To the listeners of every window; any thread.
    void emit_all(const std::string& event, const nlohmann::json& payload);
    // The same with the payload already JSON text; any thread.
    void emit_all_text(const std::string& event, std::string payload_json);

    // The one application of this process, while it exists.
    static App* instance();

    // The shell's services.
    void set_single_instance(std::unique_ptr<single_instance::Service> service);
    single_instance::Service* single_instance() const { return single_instance_.get(); }
    // The URL opener: web, mail and telephone links only; false when refused
    // or the system could not start it.
    bool open_url(const std::string& url);
    const launch_agent::LaunchAgent* launch_at_login() const { return launch_agent_.get(); }
    // The update subsystem's service; empty until that subsystem provides it.
    std::shared_ptr<updates::UpdaterService> updater;
    // Starts this executable again with the same arguments and ends this
    // process; returns the reason when the new process could not be started.
    std::optional<std::string> restart();
    // One system notification, outcome unchecked; a log line where no
    // notification service runs.
    void notify(const std::string& title, const std::string& body);

    // The setup step, run once by the run function.
    std::optional<std::string> run_setup();

private:
    app_config::ShellConfig config_;
    ShellHooks hooks_;
    sys::host::MainQueue& main_queue_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<launch_agent::LaunchAgent> launch_agent_;
    std::unique_ptr<bridge::Bridge> bridge_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    std::unique_ptr<single_instance::Service> single_instance_;
};

// The single-instance service: claims the running-instance role in `dir`, or
// hands this launch's arguments over to the instance that has it. Every later
// launch has the settings window of App::instance() presented on the main
// thread.
single_instance::Outcome claim_running_instance(const std::filesystem::path& dir, sys::host::MainQueue& main_queue);

// The arguments this process was started with, argv[0] first; kept by main().
void set_process_arguments(int argc, char** argv);
const std::vector<std::string>& process_arguments();

// The home folder: HOME, or the user database's entry without it.
std::optional<std::filesystem::path> home_folder();

// The user agent the pages see: the platform webview's own.
std::string webview_user_agent();

}  // namespace app_lib
