#pragma once
// The controller's view of the shell (switcher::shell::Shell) over the Qt
// application: events to the pages, the windows by label, the activation
// policy and the settings window. Main thread, except `emit`.

#include <memory>
#include <optional>
#include <string_view>

#include "switcher/shell.hpp"

// Qt's `emit` macro would swallow the method's name.
#pragma push_macro("emit")
#undef emit

namespace app_lib {

class App;
class WebWindow;

class SwitcherShell final : public switcher::shell::Shell {
public:
    explicit SwitcherShell(App& app) : app_(app) {}

    bool emit(std::string_view event, std::string_view payload_json) override;
    bool show_window(std::string_view label) override;
    bool hide_window(std::string_view label) override;
    bool window_visible(std::string_view label) const override;
    bool set_activation_policy(sys::NSApplicationActivationPolicy policy) override;
    void present_settings() override;
    bool has_window(std::string_view label) const override;
    switcher::shell::NativeView native_view(std::string_view label) const override;
    std::optional<sys::CGSize> window_size(std::string_view label) const override;
    bool move_window(std::string_view label, sys::CGPoint top_left) override;

private:
    // The application while it is alive: work still queued or on a
    // diagnostic thread can outlive it.
    App* live_app() const;
    WebWindow* window(std::string_view label) const;

    App& app_;
};

// The one controller shell of the application, made on first use; every
// caller (the worker, the settings presentation) shares it.
std::shared_ptr<SwitcherShell> switcher_shell(App& app);

}  // namespace app_lib

#pragma pop_macro("emit")
