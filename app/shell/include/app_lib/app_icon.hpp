#pragma once
// The application's own icon, stored in the program.

#include <functional>
#include <string_view>

namespace app_lib {

// A 512 by 512 RGBA PNG.
std::string_view app_icon_png();

// Makes the image of `png` the application's icon (on this desktop, every
// window's) and logs the outcome with the byte count. Main thread only:
// elsewhere it logs an ABORT line and does nothing. An image that cannot be
// decoded leaves the icon as it was.
void set_app_icon(std::string_view png = app_icon_png(),
                  const std::function<void(std::string_view)>& log = {});

}  // namespace app_lib
