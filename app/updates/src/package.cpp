/*
 * Replaces an installed application folder with the one held in a gzip tar package. The package is
 * first unpacked into a temporary staging folder beside the installed one, with limits on entry
 * count and unpacked bytes and with checks on entry names and types. Only a complete unpack leads
 * to the swap, which renames the old folder away and the new one into its place. A failure while
 * unpacking therefore leaves the installed folder untouched, and the staging folder is removed on
 * either outcome.
 */
#include "updates/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "text.hpp"

namespace fs = std::filesystem;

namespace updates {
namespace {

// Lets unique_ptr free the handle on each early return of unpack; reading and writing handles have
// separate free functions.
struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
    // libarchive gives null when no message has been recorded, and a std::string must not be built
    // from null.
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

// A fresh, empty folder named after the pattern, or the error.
Outcome<fs::path> make_temp_dir(const fs::path& pattern) {
    // mkdtemp overwrites the trailing XXXXXX in this buffer, so it needs a writable copy, which
    // then holds the real name.
    std::string buf = pattern.string();
    if (::mkdtemp(buf.data()) == nullptr)
        return Outcome<fs::path>::failure(pattern.parent_path().string() + ": " + detail::os_error_text(errno));
    return Outcome<fs::path>::success(fs::path(buf));
}

// The entry's path below the package root, without "." parts; empty for the
// root itself. Absolute paths and ".." parts are refused before anything of
// the entry is written.
Outcome<std::string> relative_entry_path(const char* name) {
    using R = Outcome<std::string>;
    if (name == nullptr || *name == '\0') return R::failure("the package holds an entry without a name");
    const std::string_view path(name);
    if (path.front() == '/') return R::failure("the package holds an absolute path: " + std::string(path));
    std::string out;
    std::string_view rest = path;
    // Rebuilds the path part by part: "./App//Contents/" becomes "App/Contents", while "App/../x"
    // is refused at its second part.
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Without a further slash this was the last part, and emptying rest ends the loop.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return R::failure("the package holds a path that leaves its folder: " + std::string(path));
        if (!out.empty()) out += '/';
        out += part;
    }
    return R::success(std::move(out));
}

// Unpacks the package into the staging folder; returns the name of the one
// top-level folder it holds.
Outcome<std::string> unpack(std::string_view package, const fs::path& staging, const UnpackLimits& limits) {
    using R = Outcome<std::string>;
    std::unique_ptr<archive, ReaderDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
    if (!in || !out) return R::failure("out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Besides restoring times and permissions, these flags make libarchive itself refuse to write
    // through symlinks or along ".." parts, in addition to the name checks here.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
        return R::failure("the package is not a gzip tar: " + archive_error(in.get()));

    std::string top;
    uint64_t entries = 0;
    uint64_t bytes = 0;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return R::failure("the package cannot be read: " + archive_error(in.get()));
        // Counted before any other test, so entries skipped below, such as "./", use up the limit
        // too.
        if (++entries > limits.max_entries)
            return R::failure("the package holds more than " + std::to_string(limits.max_entries) + " entries");
        auto rel = relative_entry_path(archive_entry_pathname(entry));
        if (!rel.ok()) return R::failure(rel.error());
        const std::string& path = rel.value();
        if (path.empty()) continue;
        const auto type = archive_entry_filetype(entry);
        // A hard link is told by its link target, not by the file type, so it needs a test of its
        // own.
        if (archive_entry_hardlink(entry) != nullptr)
            return R::failure("the package holds a hard link: " + path);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return R::failure("the package holds a special file: " + path);
        const std::string first = path.substr(0, path.find('/'));
        // The first named entry fixes the top-level folder, and every later one must begin with
        // the same part.
        if (top.empty()) top = first;
        if (first != top) return R::failure("the package holds more than one top-level entry: " + top + ", " + first);
        // "App" itself must be a folder, or the swap would put a file or a link where the
        // application folder was.
        if (path == top && type != AE_IFDIR) return R::failure("the package's top-level entry is not a folder: " + path);

        // Redirects the entry from its name in the package to the checked path under staging.
        archive_entry_copy_pathname(entry, (staging / path).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return R::failure("could not unpack " + path + ": " + archive_error(out.get()));
        if (type == AE_IFREG) {
            while (true) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int d = archive_read_data_block(in.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d != ARCHIVE_OK) return R::failure("the package cannot be read: " + archive_error(in.get()));
                // bytes never exceeds max_bytes, so the subtraction cannot wrap, whereas bytes +
                // size could. With a limit of 100 and 90 already written, a block of 10 passes and
                // one of 11 is refused before it is written.
                if (size > limits.max_bytes - bytes)
                    return R::failure("the package unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
                bytes += size;
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return R::failure("could not unpack " + path + ": " + archive_error(out.get()));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return R::failure("could not unpack " + path + ": " + archive_error(out.get()));
    }
    // Folder times and permissions are set last, once their contents are in place.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return R::failure("could not unpack the package: " + archive_error(out.get()));
    // Reached when the package has no entries or only its root, since neither sets top.
    if (top.empty()) return R::failure("the package is empty");
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder fails here as well.
    if (!fs::is_directory(fs::symlink_status(staging / top, ec)))
        return R::failure("the package's top-level entry is not a folder: " + top);
    return R::success(top);
}

// Puts the new folder in the installed one's place by two renames on one file
// system; the old one comes back when the second fails.
MaybeError swap_in(const fs::path& fresh, const fs::path& app_dir) {
    // Creates an empty folder, which the rename below may replace: POSIX lets a directory be
    // renamed over an empty one.
    auto backup = make_temp_dir(app_dir.parent_path() / ("." + app_dir.filename().string() + ".old-XXXXXX"));
    if (!backup.ok()) return "could not make room beside the installed folder: " + backup.error();
    if (std::rename(app_dir.c_str(), backup.value().c_str()) != 0) {
        // Saved at once, because rmdir may overwrite errno before the message is built.
        const int err = errno;
        ::rmdir(backup.value().c_str());
        return "could not move the installed folder aside: " + detail::os_error_text(err);
    }
    if (std::rename(fresh.c_str(), app_dir.c_str()) != 0) {
        const int err = errno;
        // The backup still holds the complete old folder at this point, so renaming it back undoes
        // the first step.
        std::rename(backup.value().c_str(), app_dir.c_str());
        return "could not move the new folder into place: " + detail::os_error_text(err);
    }
    std::error_code ignored;
    // The new folder is already in place, so a failure to delete the old one does not turn the
    // installation into an error.
    fs::remove_all(backup.value(), ignored);
    return std::nullopt;
}

}  // namespace

MaybeError install_package(std::string_view package, const fs::path& app_dir, const UnpackLimits& limits) {
    std::error_code ec;
    // When app_dir is a symlink, this resolves it, so the real folder is swapped and the link
    // stays as it is.
    const fs::path installed = fs::weakly_canonical(app_dir, ec);
    if (ec || !fs::is_directory(fs::symlink_status(installed, ec)))
        return "the installed folder " + app_dir.string() + " is not a folder";
    // Beside the installed folder, so the swap is a rename; canonical, so that the
    // symlink guard finds no link in the staging folder's own path.
    auto staging = make_temp_dir(installed.parent_path() / ("." + installed.filename().string() + ".update-XXXXXX"));
    if (!staging.ok()) return "could not make the staging folder: " + staging.error();
    const fs::path staging_dir = fs::canonical(staging.value(), ec);
    MaybeError error;
    if (ec) {
        error = "could not make the staging folder: " + ec.message();
    } else if (auto top = unpack(package, staging_dir, limits); !top.ok()) {
        error = top.error();
    } else {
        // The new folder takes the installed folder's name whatever it was called in the package:
        // "App-2" unpacked for an installed "App" ends up as "App".
        error = swap_in(staging_dir / top.value(), installed);
    }
    std::error_code ignored;
    // Runs after failures too, removing whatever a broken-off unpack had written.
    fs::remove_all(staging.value(), ignored);
    return error;
}

}  // namespace updates
