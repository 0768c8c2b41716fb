#pragma once
// The main function of the shell's in-process Qt tests and what they share;
// included by the one source of each test program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <string_view>

#include "app_lib/run.hpp"
#include "app_lib/shell.hpp"

// Under the address sanitizer: the web engine's own sized deletes do not
// match (inside the engine), and it frees its profile and pages in tasks of
// its own that a test process never runs. Those allocations are the engine's
// and the system libraries', never the shell's.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libudev.so\nleak:libfontconfig.so\nleak:libdbus-1.so\nleak:libasan.so\n";
}

namespace shell_test {

// How long a page may take to load or answer, or a window to be exposed: Qt's
// own five seconds are too short under a sanitizer on a loaded machine.
inline constexpr int kPageDeadlineMs = 30000;

// Evaluates JavaScript in a page and waits for the value.
inline QVariant eval(QWebEnginePage* page, const QString& script) {
    QVariant value;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kPageDeadlineMs)) << script.toStdString();
    return value;
}


inline int run_qt_tests(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    app_lib::set_process_arguments(argc, argv);
    // A death test's child runs the whole program itself.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).find("internal_run_death_test") != std::string_view::npos)
            return RUN_ALL_TESTS();
    }
    app_lib::register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // As the program does: the Qt event loop is the installed main queue.
    app_lib::install_host_services();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    app_lib::program_main_queue().start();
    return RUN_ALL_TESTS();
}

}  // namespace shell_test
