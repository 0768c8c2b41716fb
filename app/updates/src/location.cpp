/*
 * Finds where the running program is installed and can start it again from there. The executable's
 * path comes from the operating system, and its parent folders decide whether the install is a
 * macOS app bundle or a plain folder. The resulting location is what relaunch takes to spawn a
 * new, detached instance.
 */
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

// For /Applications/X.app/Contents/MacOS/x the folder is /Applications/X.app; for /opt/x/x, which
// lacks that layout, it is /opt/x.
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
    // The call with no buffer fails on purpose and stores the needed size, terminator included.
    _NSGetExecutablePath(nullptr, &size);
    std::string raw(size, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0) return R::failure("could not find the running program");
    // Cuts the string at the terminator, which would otherwise become part of the path.
    raw.resize(raw.find('\0'));
    const fs::path exe = fs::canonical(raw, ec);
#else
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#endif
    if (ec) return R::failure("could not find the running program: " + ec.message());
    return R::success(location_of_executable(exe));
}

MaybeError relaunch(const InstallLocation& location, const std::vector<std::string>& args) {
    // Must outlive the spawn call: argv holds bare pointers into this string and into args.
    const std::string program = location.executable.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    // The new instance outlives this one: it gets none of this process's
    // descriptors beyond the standard three (a listening socket or a lock would
    // stay held by it), and a session of its own, so that ending this one or its
    // terminal does not end it.
    posix_spawn_file_actions_t actions;
    if (const int e = posix_spawn_file_actions_init(&actions); e != 0)
        return "could not start " + program + ": " + detail::os_error_text(e);
    posix_spawnattr_t attributes;
    if (const int e = posix_spawnattr_init(&attributes); e != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return "could not start " + program + ": " + detail::os_error_text(e);
    }
    // Carries the first error through the steps below; once it is nonzero, the later ones are
    // skipped and both objects are still destroyed.
    int rc = 0;
#if defined(__GLIBC__)
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
#if defined(POSIX_SPAWN_SETSID)
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#endif
    pid_t pid = 0;
    if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The posix_spawn family returns its error number instead of setting errno, so rc goes
    // straight into the text.
    if (rc != 0) return "could not start " + program + ": " + detail::os_error_text(rc);
    return std::nullopt;
}

}  // namespace updates
