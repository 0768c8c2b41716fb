/*
 * Returns one constant user agent text, whatever the machine's own system version.
 */
#include "app_lib/shell.hpp"

namespace app_lib {

std::string webview_user_agent() {
    return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
}

}  // namespace app_lib
