/*
 * Decodes image bytes into the application-wide window icon and logs the outcome, giving up early
 * off Qt's main thread or when the bytes do not decode.
 */
#include "app_lib/app_icon.hpp"

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <string>

#include "applog/log.hpp"

namespace app_lib {

void set_app_icon(std::string_view png, const std::function<void(std::string_view)>& log_in) {
    const auto log = [&](const std::string& line) {
        if (log_in) log_in(line);
        else applog::log_line(line);
    };
    const QCoreApplication* qt = QCoreApplication::instance();
    // A missing application object takes the same exit, since there is no Qt thread to compare
    // with yet.
    if (qt == nullptr || QThread::currentThread() != qt->thread()) {
        log("korvel[overlay]: set_app_icon ABORT -- not on main thread");
        return;
    }
    const std::string bytes = std::to_string(png.size());
    QImage image;
    // fromRawData does not copy, so png must stay valid until the decoding is done.
    if (!image.loadFromData(QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())))) {
        log("korvel[overlay]: set_app_icon ABORT -- NSImage::initWithData returned None (" + bytes + " bytes given)");
        return;
    }
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    // Read back from Qt, so the log tells what is set and not just what was asked for.
    const bool set = !QApplication::windowIcon().isNull();
    log("korvel[overlay]: set_app_icon applied (" + bytes + " bytes); applicationIconImage now set = " +
        (set ? "true" : "false"));
}

}  // namespace app_lib
