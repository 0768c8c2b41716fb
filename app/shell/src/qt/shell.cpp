/*
 * Hosts the embedded web page in Qt WebEngine windows and carries messages between the pages and
 * the bridge. App builds the bridge and then one profile whose scheme handler serves the bundled
 * files; create_windows makes the configured windows, which attach themselves to the bridge before
 * they load. A page's call goes through PageBridge::invoke, and replies and events come back as
 * signals on that same channel object. Navigation outside the page origin is refused in place,
 * while a request for a new window ends in open_url. Windows use the App's bridge and profile, so
 * they have to go before both.
 */
#include "app_lib/shell.hpp"

#include <QBuffer>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "app_lib/assets.hpp"
#include "app_lib/present.hpp"
#include "app_lib/url_opener.hpp"
#include "applog/config_dir.hpp"
#include "applog/log.hpp"
#include "platform_macos/stage_stamps.hpp"

namespace app_lib {
namespace {

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string entry_url(const app_config::WindowDef& def) {
    return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/" + std::string(def.entry);
}

// Serves the embedded page's files by path.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    PageSchemeHandler(const assets::Bundle& page, QObject* parent) : QWebEngineUrlSchemeHandler(parent), page_(page) {}

    // Denies a request that is not a GET for the page's own origin before its path is looked at. A
    // path that asset_path rejects, an absent asset and a failed decompression all end as not
    // found.
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        if (job->requestMethod() != "GET" || !is_page_origin(url)) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // The path is passed still percent-encoded, so asset_path sees an escape such as %2F as
        // written and not as a slash.
        const auto path = assets::asset_path(url.path(QUrl::FullyEncoded).toStdString());
        const assets::Asset* asset = path ? page_.find(*path) : nullptr;
        const auto bytes = asset != nullptr ? assets::decompress(*asset) : std::nullopt;
        if (!bytes) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job reads the buffer after this method has returned, so the buffer is its child and
        // dies with it. QByteArray copies the bytes because the decompressed ones are local.
        auto* body = new QBuffer(job);
        body->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
        job->reply(QByteArray(assets::mime_type(*path).data(), static_cast<qsizetype>(assets::mime_type(*path).size())),
                   body);
    }

private:
    // Not owned: the bundle has to outlive the profile that owns this handler.
    const assets::Bundle& page_;
};

// Catches the address of a link that asked for a new window and hands it to
// the URL opener; the window itself is never made.
class NewWindowCatcher : public QWebEnginePage {
public:
    // Has no parent; the first navigation request is what schedules its deletion.
    NewWindowCatcher(QWebEngineProfile* profile, App& app) : QWebEnginePage(profile), app_(app) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        // deleteLater waits for the event loop, so a second request can still arrive; the flag
        // keeps the address from being opened twice.
        if (!done_) {
            done_ = true;
            app_.open_url(url.toString(QUrl::FullyEncoded).toStdString());
            deleteLater();
        }
        return false;
    }

private:
    App& app_;
    bool done_ = false;
};

// Turns Qt's logical units into physical pixels: a 1440 by 900 screen at scale 2 becomes 2880 by
// 1800. The work area is the part left free by system bars.
bridge::Monitor monitor_of(const QScreen& screen) {
    const double scale = screen.devicePixelRatio();
    const QRect g = screen.geometry();
    const QRect a = screen.availableGeometry();
    bridge::Monitor m;
    m.name = screen.name().toStdString();
    m.scale_factor = scale;
    m.position = {g.x() * scale, g.y() * scale};
    m.size = {g.width() * scale, g.height() * scale};
    m.work_position = {a.x() * scale, a.y() * scale};
    m.work_size = {a.width() * scale, a.height() * scale};
    return m;
}

std::vector<std::string> g_arguments;

}  // namespace

// Has to run before Qt WebEngine starts, since schemes registered later are not taken up. Repeated
// calls do nothing.
void register_page_scheme() {
    static std::once_flag once;
    std::call_once(once, [] {
        QWebEngineUrlScheme scheme(QByteArray(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size())));
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Module scripts with the crossorigin attribute need both.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    });
}

// A port of -1 means the address names none, so the right host with an explicit port or with user
// info is still a foreign origin.
bool is_page_origin(const QUrl& url) {
    return url.scheme() == qstr(kPageScheme) && url.host() == qstr(kPageHost) && url.port() == -1 &&
           url.userInfo().isEmpty();
}

void set_process_arguments(int argc, char** argv) {
    g_arguments.assign(argv, argv + argc);
}

const std::vector<std::string>& process_arguments() { return g_arguments; }

std::optional<std::filesystem::path> home_folder() {
    // The configuration folder is "<home>/Library/Application Support/<id>".
    const auto dir = config::app_config_dir();
    if (!dir.ok()) return std::nullopt;
    // The three steps up drop the id, then Application Support, then Library, which leaves the
    // home folder.
    return dir.path().parent_path().parent_path().parent_path();
}

// ---- PageBridge ----

PageBridge::PageBridge(App& app, std::string label, QWebEnginePage& page)
    : QObject(&page), app_(app), label_(std::move(label)), page_(page) {}

// The label was fixed when the window was built, so a page cannot call in another window's name.
void PageBridge::invoke(const QString& requestId, const QString& name, const QString& payloadJson) {
    // The channel belongs to the embedded page; a document from anywhere else
    // gets no answer.
    if (!is_page_origin(page_.url())) return;
    app_.bridge().invoke(label_, requestId.toStdString(), name.toStdString(), payloadJson.toStdString());
}

// ---- WebPage ----

WebPage::WebPage(QWebEngineProfile* profile, App& app, std::string label, QObject* parent)
    : QWebEnginePage(profile, parent), app_(app), label_(std::move(label)) {}

// The bridge hears of a main-frame load before it goes ahead; a subframe's load leaves the
// window's page in place and is not reported.
bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (is_page_origin(url)) {
        if (is_main_frame) app_.bridge().page_loading(label_);
        return true;
    }
    // Only scheme, host and port are logged, while the signal carries the full address.
    applog::log_line("korvel[shell]: (" + label_ + ") refused navigation to " +
                     url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                         .toStdString());
    Q_EMIT navigationRefused(url);
    return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return new NewWindowCatcher(profile(), app_); }

// ---- WebWindow ----

WebWindow::WebWindow(App& app, const app_config::WindowDef& def, QWebEngineProfile* profile) : app_(app), def_(def) {
    Qt::WindowFlags flags = Qt::Window;
    // A tool window stays out of the task bar.
    if (def.skip_taskbar) flags = Qt::Tool;
    if (!def.decorations) flags |= Qt::FramelessWindowHint;
    if (def.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!def.shadow) flags |= Qt::NoDropShadowWindowHint;
    if (def.decorations) {
        // The customize hint switches off Qt's default title-bar buttons, so only those added
        // below appear.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        if (def.minimizable) flags |= Qt::WindowMinimizeButtonHint;
        if (def.maximizable) flags |= Qt::WindowMaximizeButtonHint;
        if (def.closable) flags |= Qt::WindowCloseButtonHint;
    }
    // Done before the window is first shown, because changing the flags of a visible widget hides
    // it.
    setWindowFlags(flags);
    setWindowTitle(qstr(def.title));
    setAttribute(Qt::WA_ShowWithoutActivating, !def.focus_on_create);
    if (!def.focusable) setFocusPolicy(Qt::NoFocus);
    if (def.transparent) setAttribute(Qt::WA_TranslucentBackground);

    resize(static_cast<int>(def.initial_size.width), static_cast<int>(def.initial_size.height));
    // Qt grows or shrinks the window to fit these limits, so they come before the centring, which
    // needs the final size.
    setMinimumSize(static_cast<int>(def.min_size.width), static_cast<int>(def.min_size.height));
    if (def.max_size) setMaximumSize(static_cast<int>(def.max_size->width), static_cast<int>(def.max_size->height));
    if (def.centred) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // Uses the inner size, as the frame's borders are not known before the window is
            // shown. With a 1440 by 900 work area at the origin, an 800 by 600 window lands at
            // 320, 150.
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }

    // A child of the window, so clearing the App's windows also removes the pages while their
    // profile still exists.
    page_ = new WebPage(profile, app, label(), this);
    // The widget attribute alone is not enough: the page would paint its own opaque background
    // over it.
    if (def.transparent) page_->setBackgroundColor(Qt::transparent);

    // The label is there before any script of the page runs.
    QWebEngineScript label_script;
    label_script.setName(QStringLiteral("korvel-window-label"));
    label_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    label_script.setWorldId(QWebEngineScript::MainWorld);
    label_script.setRunsOnSubFrames(false);
    // The JSON dump quotes and escapes the label, so it is a valid script literal: settings
    // becomes "settings".
    label_script.setSourceCode(qstr("window.__korvelShell = Object.freeze({ label: " +
                                    nlohmann::json(label()).dump() + " });"));
    page_->scripts().insert(label_script);

    endpoint_ = new PageBridge(app, label(), *page_);
    auto* channel = new QWebChannel(page_);
    channel->registerObject(QStringLiteral("korvel"), endpoint_);
    page_->setWebChannel(channel);
    setPage(page_);
    // Attaching precedes the load so that the bridge knows this window when the page's first call
    // comes in.
    app.bridge().attach(*this);
    page_->load(QUrl(qstr(entry_url(def))));
}

// Sizes and positions are physical pixels. The inner values leave out the window frame and the
// outer ones include it.
bridge::WindowFacts WebWindow::facts() const {
    const double scale = devicePixelRatioF();
    const QRect inner = geometry();
    const QRect outer = frameGeometry();
    bridge::WindowFacts f;
    f.title = windowTitle().toStdString();
    f.inner_size = {inner.width() * scale, inner.height() * scale};
    f.outer_size = {outer.width() * scale, outer.height() * scale};
    f.inner_position = {inner.x() * scale, inner.y() * scale};
    f.outer_position = {outer.x() * scale, outer.y() * scale};
    f.scale_factor = scale;
    f.visible = isVisible();
    f.focused = isActiveWindow();
    f.decorated = !windowFlags().testFlag(Qt::FramelessWindowHint);
    f.minimized = isMinimized();
    f.maximized = isMaximized();
    f.fullscreen = isFullScreen();
    // These four are the configured values, not read back from the live window.
    f.resizable = def_.resizable;
    f.maximizable = def_.maximizable;
    f.minimizable = def_.minimizable;
    f.closable = def_.closable;
    f.always_on_top = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    f.enabled = isEnabled();
    return f;
}

std::optional<bridge::Monitor> WebWindow::current_monitor() const {
    const QScreen* s = screen();
    if (s == nullptr) return std::nullopt;
    return monitor_of(*s);
}

std::optional<bridge::Monitor> WebWindow::primary_monitor() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return std::nullopt;
    return monitor_of(*s);
}

std::vector<bridge::Monitor> WebWindow::monitors() const {
    std::vector<bridge::Monitor> list;
    for (const QScreen* s : QGuiApplication::screens()) list.push_back(monitor_of(*s));
    return list;
}

// Scales by the screen under the pointer; where no screen contains the point, the logical position
// is returned unscaled.
bridge::Point WebWindow::cursor_position() const {
    const QPoint p = QCursor::pos();
    const QScreen* s = QGuiApplication::screenAt(p);
    const double scale = s != nullptr ? s->devicePixelRatio() : 1.0;
    return {p.x() * scale, p.y() * scale};
}

// Takes logical units, unlike the physical pixels that facts reports: at scale 2, a reported outer
// x of 200 is 100 here.
void WebWindow::set_position(double x, double y) { move(qRound(x), qRound(y)); }

void WebWindow::set_size(double width, double height) { resize(qRound(width), qRound(height)); }

WebWindow::~WebWindow() { app_.bridge().detach(label()); }

void WebWindow::deliver_reply(const std::string& id, bool ok, const std::string& result_json) {
    emit endpoint_->reply(QString::fromStdString(id), ok, QString::fromStdString(result_json));
}

void WebWindow::deliver_event(const std::string& name, const std::string& payload_json) {
    platform_macos::stage_stamps::stamp("shell-emit:", name);
    emit endpoint_->event(QString::fromStdString(name), QString::fromStdString(payload_json));
}

// ---- App ----

namespace {
// Set for the lifetime of the App, so that queued work can find out whether it still exists.
App* g_app = nullptr;
}  // namespace

App* App::instance() { return g_app; }

App::App(app_config::ShellConfig config, ShellHooks hooks, sys::host::MainQueue& main_queue)
    : config_(std::move(config)), hooks_(std::move(hooks)), main_queue_(main_queue) {
    g_app = this;
    // A home given in the hooks wins over the one derived from the configuration folder. With
    // neither, there is no launch agent and the bridge receives a null pointer.
    const auto home = hooks_.home ? hooks_.home : home_folder();
    if (home) {
        launch_agent_ = std::make_unique<launch_agent::LaunchAgent>(
            *home, std::string(config_.identity->product_name),
            std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()));
    }
    bridge::AppFacts facts{std::string(config_.identity->product_name), std::string(config_.identity->version),
                           std::string(config_.identity->identifier), qVersion()};
    bridge_ = std::make_unique<bridge::Bridge>(std::move(facts), hooks_.router, launch_agent_.get(), main_queue_);

    // One profile for the three windows: kept in memory only, with the
    // platform webview's user agent and the embedded page's scheme.
    profile_ = new QWebEngineProfile();
    profile_->setHttpUserAgent(QString::fromStdString(webview_user_agent()));
    profile_->installUrlSchemeHandler(QByteArray(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size())),
                                      new PageSchemeHandler(*config_.page, profile_));
}

App::~App() {
    // Cleared first, so instance() already answers null while the windows are being torn down.
    g_app = nullptr;
    // Pages go before their profile.
    windows_.clear();
    delete profile_;
}

void App::create_windows() {
    for (const auto& def : config_.windows) {
        windows_.emplace(std::string(def.label), std::make_unique<WebWindow>(*this, def, profile_));
    }
}

WebWindow* App::window(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Follows the configured order, not the container's, and skips windows that have not been created.
std::vector<WebWindow*> App::windows() const {
    std::vector<WebWindow*> list;
    for (const auto& def : config_.windows) {
        if (WebWindow* w = window(def.label)) list.push_back(w);
    }
    return list;
}

void App::emit_all(const std::string& event, const nlohmann::json& payload) { bridge_->emit_all(event, payload); }

void App::emit_all_text(const std::string& event, std::string payload_json) {
    bridge_->emit_all_text(event, std::move(payload_json));
}

// The allowed check comes before the hook too, so a replacement opener never sees a refused
// address.
bool App::open_url(const std::string& url) {
    if (!url_opener::allowed(url)) {
        applog::log_line("korvel[opener]: refused to open an address that is not a web, mail or telephone link");
        return false;
    }
    if (hooks_.open_external) return hooks_.open_external(url);
    // Strict parsing turns a malformed address into an invalid one instead of repairing it.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

single_instance::Outcome claim_running_instance(const std::filesystem::path& dir, sys::host::MainQueue& main_queue) {
    single_instance::Handover request;
    const auto& args = process_arguments();
    // The first argument is the program itself; the check keeps begin() + 1 from passing the end
    // of an empty list.
    if (!args.empty()) request.args.assign(args.begin() + 1, args.end());
    // With an error code, an unreadable working directory gives an empty path instead of an
    // exception.
    std::error_code ec;
    request.cwd = std::filesystem::current_path(ec).string();
    // Runs on the listener thread, for every later launch: the arguments do
    // not matter, and the presentation belongs to the main thread.
    return single_instance::start(dir, request, [&main_queue](std::vector<std::string>, std::string) {
        // The queue is captured by reference and must outlive the service. The App is looked up
        // only when the task runs, as it may be gone by then.
        main_queue.post([] {
            if (App* app = App::instance()) present_settings(*app);
        });
    });
}

void App::set_single_instance(std::unique_ptr<single_instance::Service> service) {
    single_instance_ = std::move(service);
}

// Returns only on failure, with the reason; on success this process ends here.
std::optional<std::string> App::restart() {
    const auto& args = process_arguments();
    QStringList rest;
    for (size_t i = 1; i < args.size(); ++i) rest << QString::fromStdString(args[i]);
    // The new process must find no running instance, or it would hand over
    // to this one and end.
    std::optional<std::filesystem::path> dir;
    if (single_instance_) {
        // Read before the service is released, because the failure path needs the folder to claim
        // the instance again.
        dir = single_instance_->paths().lock.parent_path();
        single_instance_->stop();
        single_instance_.reset();
    }
    if (QProcess::startDetached(QCoreApplication::applicationFilePath(), rest)) {
        // _exit runs no destructors and flushes no streams, so buffered output is written out by
        // hand.
        std::fflush(nullptr);
        ::_exit(0);
    }
    // No new process started, so this one takes its claim back; otherwise later launches would
    // have no running instance to reach.
    if (dir) single_instance_ = claim_running_instance(*dir, main_queue_).service;
    return "could not start " + QCoreApplication::applicationFilePath().toStdString();
}

void App::notify(const std::string& title, const std::string& body) {
    static const QString kService = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The order matters: the bus interface is null without a connection. A failed query also
    // counts as not registered.
    if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kService)) {
        applog::log_line("korvel[notify]: no notification service; " + title + " -- " + body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                       kService, QStringLiteral("Notify"));
    // Argument types must match the Notify signature: 0u is the unsigned id that replaces no
    // earlier notification, and -1 leaves the display time to the service.
    call << qstr(config_.identity->product_name) << 0u << QString() << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
    bus.asyncCall(call);
}

// An empty result means success, so having no setup hook counts as success.
std::optional<std::string> App::run_setup() { return hooks_.setup ? hooks_.setup(*this) : std::nullopt; }

}  // namespace app_lib
