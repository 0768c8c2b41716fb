#include "app_lib/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app_lib/graphics.hpp"
#include "app_lib/qt_main_queue.hpp"
#include "applog/config_dir.hpp"
#include "applog/log.hpp"
#include "macos_sys/host/services.hpp"
#include "macos_sys/host/threads.hpp"

namespace app_lib {
namespace {

constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

struct ConfigJob {
    const assets::Bundle* page = nullptr;
    std::optional<app_config::ShellConfig> config;
    std::string error;
};

void* build_config(void* arg) {
    sys::host::set_current_thread_name("korvel-config");
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->config = app_config::build_shell_config(*job->page);
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// Builds the shell configuration on its own thread with a large stack and
// waits for it.
void build_on_config_thread(ConfigJob& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStackBytes);
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("failed to spawn the configuration thread: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
}

// SIGTERM and SIGINT end the event loop like a quit, so whoever started the
// program (a terminal, a test harness) gets a normal exit.
int quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quit_pipe[1], &byte, 1);
}

// From the start, so a signal that comes before the event loop is not lost:
// it waits in the pipe.
void catch_quit_signals() {
    if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void quit_on_signals(QApplication& qt) {
    if (quit_pipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, &qt);
    QObject::connect(notifier, &QSocketNotifier::activated, &qt, [] { QCoreApplication::quit(); });
}

[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    // No thread of the program is stopped in order; all end with the process.
    ::_exit(status);
}

int run_application(const app_config::ShellConfig& config, const RunOptions& options) {
    catch_quit_signals();
    QtMainQueue& queue = program_main_queue();

    // Single instance, before anything else of the shell: a later launch
    // hands over here and ends before it has a window.
    const auto dir = config::app_config_dir();
    std::unique_ptr<single_instance::Service> instance;
    if (!dir.ok()) {
        applog::log_line("korvel[lib]: single instance unavailable: " + dir.error());
    } else {
        auto outcome = claim_running_instance(dir.path(), queue);
        switch (outcome.decision) {
            case single_instance::Decision::ExitHandedOver:
                end_process(0);
            case single_instance::Decision::RunAlone:
                applog::log_line("korvel[lib]: running without single instance: " + outcome.detail);
                break;
            case single_instance::Decision::BecomeRunningInstance:
                instance = std::move(outcome.service);
                break;
        }
    }

    register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Before any view exists; see engine_without_gpu.
    const char* engine_flags = std::getenv(graphics::kEngineFlagsVariable);
    if (graphics::engine_without_gpu(engine_flags != nullptr ? engine_flags : ""))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The web engine's start-up report is not the program's to print.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    static std::vector<std::string> arg_text = process_arguments();
    if (arg_text.empty()) arg_text.emplace_back("korvel");
    static std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    static int argc = static_cast<int>(arg_text.size());
    QApplication qt(argc, argv.data());
    QApplication::setQuitOnLastWindowClosed(false);
    quit_on_signals(qt);
    QApplication::setApplicationName(QString::fromUtf8(config.identity->product_name.data(),
                                                       static_cast<qsizetype>(config.identity->product_name.size())));
    QApplication::setApplicationVersion(QString::fromUtf8(config.identity->version.data(),
                                                          static_cast<qsizetype>(config.identity->version.size())));

    // The other services: the URL opener, launch at login, the updater (the
    // update subsystem's slot), restart and notifications live in the
    // application handle.
    ShellHooks hooks = options.hooks;
    App* app_ptr = nullptr;
    if (options.program_hooks) {
        hooks.router = [&app_ptr](bridge::Invocation& call) {
            static bridge::CommandRouter router = command_router(*app_ptr);
            return router(call);
        };
        hooks.setup = setup_step;
    }
    App app(config, std::move(hooks), queue);
    app_ptr = &app;
    app.set_single_instance(std::move(instance));

    // When the loop is ready: the windows, then the setup step once, then
    // the main queue. A later launch that handed over before then is
    // presented now, to a prepared settings window.
    QTimer::singleShot(0, &qt, [&app, &queue] {
        app.create_windows();
        if (const auto error = app.run_setup()) fatal("the setup step failed: " + *error);
        queue.start();
    });
    return QApplication::exec();
}

}  // namespace

QtMainQueue& program_main_queue() {
    // Constructed on the first call, which is on the main thread.
    static QtMainQueue queue;
    return queue;
}

void install_host_services(std::function<std::string(const std::string&)> resolve_tool) {
    static sys::host::SteadyClock clock;
    static sys::host::PosixChildProcesses children(std::move(resolve_tool));
    sys::host::install({&clock, &program_main_queue(), &children});
}

void fatal(const std::string& message) {
    const std::string line = "korvel: fatal: " + message + "\n";
    while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    end_process(101);
}

void run() { run_with(RunOptions{}); }

void run_with(RunOptions options) {
    applog::init();
    if (!sys::host::installed()) install_host_services();
    if (options.page == nullptr) options.page = &assets::embedded();

    ConfigJob job;
    job.page = options.page;
    build_on_config_thread(job);
    if (!job.config) {
        applog::log_line("korvel[lib]: the generated shell configuration panicked during creation: " + job.error);
        end_process(101);
    }

    int status = 0;
    try {
        status = run_application(*job.config, options);
    } catch (const std::exception& e) {
        fatal(std::string("error while running the application: ") + e.what());
    }
    end_process(status);
}

}  // namespace app_lib

namespace korvel_app {

void main() { app_lib::run(); }

}  // namespace korvel_app
