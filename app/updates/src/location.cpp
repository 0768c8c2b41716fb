#include "updates/location.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "text.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace updates {

InstallLocation location_of_executable(const fs::path& executable) {
    const fs::path dir = executable.parent_path();
    const fs::path contents = dir.parent_path();
    const fs::path bundle = contents.parent_path();
    if (dir.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
        return InstallLocation{bundle, executable};
    return InstallLocation{dir, executable};
}

Outcome<InstallLocation> locate_running_program() {
    using R = Outcome<InstallLocation>;
    std::error_code ec;
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string raw(size, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0) return R::failure("could not find the running program");
    raw.resize(raw.find('\0'));
    const fs::path exe = fs::canonical(raw, ec);
#else
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#endif
    if (ec) return R::failure("could not find the running program: " + ec.message());
    return R::success(location_of_executable(exe));
}

MaybeError relaunch(const InstallLocation& location, const std::vector<std::string>& args) {
    const std::string program = location.executable.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return "could not start " + program + ": " + detail::os_error_text(rc);
    return std::nullopt;
}

}  // namespace updates
