#pragma once
// How the windows put their pages on screen.

#include <string_view>

namespace app_lib::graphics {

// The environment variable holding the web engine's own switches.
inline constexpr const char* kEngineFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

// Whether the web engine's switches (blank-separated) turn its GPU use off.
// It then draws each frame in memory, and the windows show those frames best
// by drawing them in memory too: through a software OpenGL every frame is
// copied and composed again on the main thread.
bool engine_without_gpu(std::string_view engine_flags);

}  // namespace app_lib::graphics
