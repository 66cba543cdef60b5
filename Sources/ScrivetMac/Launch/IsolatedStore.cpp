/*
 * Picks the launch road and the stores' base folder, then makes an isolated folder empty. The
 * choice is pure path building; isolatedStoreBaseURL() joins it to the emptying. empty() checks
 * the path, creates the folder, opens it and checks the owner again on the descriptor. From there
 * removeContents() works relative to open descriptors, so a path renamed or replaced meanwhile
 * does not redirect the removal.
 */
#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "ScrivetCore/Model/LatencyBenchmark.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivet {

namespace {

const Log& launchLog() {
    static const Log log("com.scrivet.mac", "launch");
    return log;
}

bool contains(const std::vector<std::string>& arguments, std::string_view argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

// Deeper folders than this are left in place (each level holds a descriptor open).
constexpr int maxRemovalDepth = 64;

// Removes everything inside the open folder `folder`: links and files are unlinked, never followed;
// folders are opened without following a link and emptied first. False when something stayed.
bool removeContents(int folder, int depth) {
    // closedir() also closes the descriptor it lists, so the listing gets a duplicate and `folder`
    // stays open for the calls below and for the caller.
    const int listing = ::dup(folder);
    if (listing < 0) return false;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return false;
    }
    // Names are collected first, so nothing is removed while readdir() is still walking the
    // folder, and the listing's descriptor is closed before going deeper.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(entries);
    bool removed = true;
    for (const auto& name : names) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            // The call stands left of &&, so it runs even after an earlier failure; one stuck
            // entry does not keep the others.
            removed = ::unlinkat(folder, name.c_str(), 0) == 0 && removed;
            continue;
        }
        // The top folder has depth 0, so a folder 64 levels down still loses its files, but its
        // subfolders stay and count as not removed. O_NOFOLLOW makes the open fail if a link has
        // replaced the folder since fstatat().
        const int child = depth < maxRemovalDepth
                              ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                              : -1;
        if (child < 0) {
            removed = false;
            continue;
        }
        removed = removeContents(child, depth + 1) && removed;
        ::close(child);
        // Tried even when the child could not be emptied; the call then fails on the non-empty
        // folder and the result stays false.
        removed = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && removed;
    }
    return removed;
}

[[noreturn]] void refuse(const std::filesystem::path& folder, uid_t owner) {
    throw IsolatedStore::FolderRefused("the folder " + folder.string() + " belongs to another user (uid " +
                                       std::to_string(owner) +
                                       "); remove it, or set XDG_RUNTIME_DIR to a folder of your own");
}

void notCreated(const std::filesystem::path& folder, const std::string& error) {
    launchLog().error("store folder not created " + Log::kv("path", folder.string()) + " " + Log::kv("error", error));
}

} // namespace

LaunchRoad launchRoad(const std::vector<std::string>& arguments) {
    if (contains(arguments, IsolatedStore::galleryArgument)) return LaunchRoad::gallery;
    if (contains(arguments, IsolatedStore::demoArgument)) return LaunchRoad::demo;
    return LaunchRoad::normal;
}

namespace IsolatedStore {

bool isValidRunLabel(std::string_view label) { return LatencyBenchmarkRunConfiguration::isValidRunLabel(label); }

std::filesystem::path scratchParent(const ProcessEnvironment& environment, const std::filesystem::path& temporaryDirectory) {
    const auto runtime = environment.find("XDG_RUNTIME_DIR");
    // A relative value counts as unset, since it would depend on the working directory.
    if (runtime != environment.end() && std::filesystem::path(runtime->second).is_absolute()) return runtime->second;
    return temporaryDirectory;
}

std::optional<std::filesystem::path> base(const std::vector<std::string>& arguments,
                                          const ProcessEnvironment& environment,
                                          const std::filesystem::path& temporaryDirectory,
                                          const BenchmarkRunLabel& benchmarkRunLabel) {
    // The gallery and demo roads win over a benchmark: its label is not even asked for.
    if (launchRoad(arguments) != LaunchRoad::normal) return scratchParent(environment, temporaryDirectory) / previewFolder;
    // Calling an empty std::function would throw, so none given means no run.
    if (!benchmarkRunLabel) return std::nullopt;
    const auto label = benchmarkRunLabel(environment);
    if (!label) return std::nullopt;
    if (!isValidRunLabel(*label)) {
        launchLog().error("benchmark run label cannot name a folder; the default store folder is used " +
                          Log::kv("bytes", static_cast<std::int64_t>(label->size())));
        return std::nullopt;
    }
    return temporaryDirectory / benchmarkFolder / *label / benchmarkStoreFolder;
}

void empty(const std::filesystem::path& folder) {
    std::error_code error;
    // Only the parents are made here; the folder itself comes from mkdir() below, which gives it
    // its narrow mode from the start.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return notCreated(folder, error.message());
    const uid_t self = ::geteuid();
    struct stat info {};
    // lstat() describes a link itself, not its target, so the owner compared is the link's. The
    // check precedes the unlink, so another user's entry is not removed. When lstat() fails, as
    // when nothing is there, mkdir() decides.
    if (::lstat(folder.c_str(), &info) == 0) {
        if (info.st_uid != self) refuse(folder, info.st_uid);
        // A link or a file in the way goes; a link is never followed.
        if (!S_ISDIR(info.st_mode) && ::unlink(folder.c_str()) != 0)
            return notCreated(folder, std::strerror(errno));
    }
    // EEXIST is the usual outcome for a folder left by an earlier launch.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return notCreated(folder, std::strerror(errno));
    // Opened without following a link, so that what is emptied is the folder that was checked.
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return notCreated(folder, std::strerror(errno));
    // Closes the descriptor on every way out, including the exception from refuse().
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened};
    if (::fstat(opened, &info) != 0) return notCreated(folder, std::strerror(errno));
    // Asked again of the opened folder, because the path may have changed hands since lstat().
    if (info.st_uid != self) refuse(folder, info.st_uid);
    // The mask 07777 takes in the set-id and sticky bits, so 02700 is reset too, as is a mode that
    // the umask narrowed in mkdir().
    if ((info.st_mode & 07777) != 0700 && ::fchmod(opened, 0700) != 0)
        return notCreated(folder, std::strerror(errno));
    // Leftovers are only logged: the caller still gets the folder and uses it with them inside.
    if (!removeContents(opened, 0))
        launchLog().notice("store folder not emptied " + Log::kv("path", folder.string()));
}

} // namespace IsolatedStore

std::optional<std::filesystem::path> isolatedStoreBaseURL(const std::vector<std::string>& arguments,
                                                          const ProcessEnvironment& environment,
                                                          const std::filesystem::path& temporaryDirectory,
                                                          const IsolatedStore::BenchmarkRunLabel& benchmarkRunLabel) {
    auto folder = IsolatedStore::base(arguments, environment, temporaryDirectory, benchmarkRunLabel);
    if (folder) IsolatedStore::empty(*folder);
    return folder;
}

} // namespace scrivet
