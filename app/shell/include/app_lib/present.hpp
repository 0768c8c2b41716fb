#pragma once
// Bringing the program's windows to the user.

#include <string_view>

namespace app_lib {

class App;

// Logs "korvel[lib]: present_settings() called" and brings the settings
// window in front of everything, on the screen under the mouse. Main thread
// only.
void present_settings(App& app);

// Shows the window with that label, raises it and makes it the active window.
// The overlay's present-over-everything routine (screen under the pointer,
// collection behaviour, level, activation policy) takes this place once it
// exists.
void present_window(App& app, std::string_view label);

}  // namespace app_lib
