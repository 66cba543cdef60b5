/*
 * Replaces, reads and sets aside whole files with POSIX calls, so that a reader meets either the
 * old content or the new. A write goes to a uniquely named temporary file in the target's folder,
 * which is synced and then renamed over the target. The same name prefix later lets the cleanup
 * recognise temporaries that were left behind. Failures become std::system_error through one
 * helper, except in the cleanup, which passes over them.
 */
#include "ScrivetCore/Support/AtomicFile.hpp"

#include "ScrivetCore/Support/Json.hpp" // Iso8601
#include "ScrivetCore/Support/OwnedDescriptor.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace scrivet::AtomicFile {

namespace {

[[noreturn]] void fail(const char* step, const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
}

// A bare name such as "a.json" has an empty parent path, which cannot be opened, so "." stands for
// the current folder.
std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// `.<name>.tmp-`, then a lowercase UUID: the temporary files of `path`. A long file name is shortened
// in it to stay within NAME_MAX (the temporary name adds 42 bytes).
std::string temporaryPrefix(const std::filesystem::path& path) {
    // The 42 bytes are one dot, five for ".tmp-" and 36 for the UUID; a name cut to 200 bytes thus
    // gives at most 242, under the usual limit of 255.
    return "." + path.filename().string().substr(0, 200) + ".tmp-";
}

} // namespace

void syncDirectory(const std::filesystem::path& directory) {
    OwnedDescriptor dir{::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) fail("open folder", directory, errno);
    if (::fsync(dir.fd) != 0) fail("sync folder", directory, errno);
}

void syncFile(const std::filesystem::path& path) {
    OwnedDescriptor file{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
    if (file.fd < 0) fail("open", path, errno);
    if (::fsync(file.fd) != 0) fail("sync", path, errno);
}

void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // The temporary shares the target's folder because rename cannot cross file systems.
    const auto temporary = folderOf(path) / (temporaryPrefix(path) + Uuid::random().lowercaseString());
    OwnedDescriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (file.fd < 0) fail("create", temporary, errno);
    // The error number arrives by value, so the close and unlink here cannot overwrite it before
    // it is reported. This never returns, since fail throws.
    auto abandon = [&](const char* step, int error) {
        ::close(file.release());
        ::unlink(temporary.c_str());
        fail(step, path, error);
    };
    // The process umask must not weaken or widen the mode asked for.
    if (::fchmod(file.fd, mode) != 0) abandon("set mode of", errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // One call may take fewer bytes than offered: if 4 of 10 are accepted, the next round
        // offers the remaining 6.
        const ssize_t n = ::write(file.fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("write", errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Content must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete data.
    if (::fsync(file.fd) != 0) abandon("sync", errno);
    if (::close(file.release()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("close", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("replace", path, error);
    }
    syncDirectory(folderOf(path));
}

std::size_t removeStaleTemporaries(const std::filesystem::path& path) {
    const auto prefix = temporaryPrefix(path);
    std::size_t removed = 0;
    std::error_code error;
    // The error_code forms end the loop instead of throwing when the folder cannot be opened or
    // read further.
    for (std::filesystem::directory_iterator it(folderOf(path), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view suffix = std::string_view(name).substr(prefix.size());
        const auto uuid = Uuid::parse(suffix);
        // Comparing with the lowercase form again admits only the spelling that write() produces.
        if (!uuid || uuid->lowercaseString() != suffix) continue;
        std::error_code statusError;
        // The link itself is examined, not its target, so a symlink with a matching name stays.
        if (it->symlink_status(statusError).type() != std::filesystem::file_type::regular) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes) {
    // Symlinks are followed: a user may keep the file elsewhere. O_NONBLOCK keeps the open of a FIFO
    // from waiting for a writer, O_NOCTTY a terminal from becoming ours; what is opened is then
    // checked before a byte is read.
    OwnedDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("open", path, errno);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) fail("stat", path, errno);
    if (!S_ISREG(info.st_mode)) fail("read (not a regular file)", path, EINVAL);
    const std::string tooLarge = "read (over " + std::to_string(maxBytes) + " bytes)";
    // Checked before the reserve below, so a huge file is refused without allocating memory for
    // it.
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) fail(tooLarge.c_str(), path, EFBIG);
    std::string out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        // One byte past the bound tells a file that grew beyond it while being read.
        const std::size_t left = maxBytes - out.size();
        // With a bound of 10 and 10 bytes already read, left is 0 and one byte is asked for: end
        // of file accepts the content, one more byte refuses it.
        const std::size_t want = left < sizeof buffer ? left + 1 : sizeof buffer;
        const ssize_t n = ::read(file.fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (n == 0) break;
        // Refusing before the append keeps out.size() within maxBytes, so the unsigned
        // subtractions cannot wrap.
        if (static_cast<std::size_t>(n) > maxBytes - out.size()) fail(tooLarge.c_str(), path, EFBIG);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::filesystem::path moveAside(const std::filesystem::path& path) {
    std::string stamp = Iso8601::format(std::chrono::system_clock::now());
    for (auto& c : stamp)
        if (c == ':') c = '-';
    auto target = path;
    target += ".corrupt-" + stamp;
    // Renaming onto an existing file would replace it, so a second file set aside under the same
    // stamp gets "-2", the next "-3".
    for (int n = 2; std::filesystem::exists(target); ++n) {
        target = path;
        target += ".corrupt-" + stamp + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), target.c_str()) != 0) fail("move aside", path, errno);
    syncDirectory(folderOf(path));
    return target;
}

} // namespace scrivet::AtomicFile
