/*
 * Carries out file-system work for durable storage through one interface with two implementations.
 * The POSIX one turns failed system calls into std::system_error. The fault-injecting one forwards
 * to another DurableFs, but first passes calls such as writes, syncs and renames through step(),
 * which counts them and may throw before anything reaches the disk. Its counters, fault plan and
 * record of written and synced files share one mutex, which is not held while the inner file
 * system works. The DurableFiles helpers and the DurableFile and DurableLockedFile handles accept
 * any DurableFs, which must outlive the handles.
 */
#include "ScrivetCore/Durability/DurableFs.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace scrivet {

namespace {
// The generic category lets callers compare the code with std::errc, as precreate does with
// file_exists.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}
} // namespace

// --- PosixDurableFs ----------------------------------------------------------------------------------

const std::shared_ptr<PosixDurableFs>& PosixDurableFs::instance() {
    // Never destroyed: a writer may still end on its own queue while the process exits.
    static const auto* fs = new std::shared_ptr<PosixDurableFs>(std::make_shared<PosixDurableFs>());
    return *fs;
}

int PosixDurableFs::open(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd;
    // O_CLOEXEC is added whatever the caller asks for. A descriptor inherited across exec would
    // share the open file description and so keep a flock lock held after this process has closed
    // its own copy.
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, "open " + path.string());
    return fd;
}

void PosixDurableFs::close(int fd) {
    // A close interrupted by a signal has still released the descriptor on Linux: never retry.
    if (::close(fd) != 0 && errno != EINTR) fail(errno, "close");
}

// The kernel may take fewer bytes than asked, so the rest is written in further rounds. With 10
// bytes at offset 100 and 6 taken, the next round writes 4 bytes at offset 106. A failure part way
// leaves the earlier rounds in the file. Empty input makes no system call.
void PosixDurableFs::pwrite(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const auto written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, "write");
        }
        // A zero return sets no errno and makes no progress, so without this the loop could spin
        // forever.
        if (written == 0) fail(EIO, "write");
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

// Loops because a read may return less than asked before the end of the file. Asking for 8 bytes
// where 5 remain gets 5, then 0, and the result is cut to 5. An offset at or past the end gives an
// empty string, not an error.
std::string PosixDurableFs::pread(int fd, std::size_t size, std::uint64_t offset) {
    std::string out(size, '\0');
    std::size_t have = 0;
    while (have < size) {
        const auto got = ::pread(fd, out.data() + have, size - have, static_cast<off_t>(offset + have));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, "read");
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    out.resize(have);
    return out;
}

// A failed sync is reported at once and not retried: on Linux a second fsync can succeed although
// the pages that failed to write never reached storage.
void PosixDurableFs::fsync(int fd) {
    if (::fsync(fd) != 0) fail(errno, "fsync");
}

void PosixDurableFs::fdatasync(int fd) {
    if (::fdatasync(fd) != 0) fail(errno, "fdatasync");
}

void PosixDurableFs::ftruncate(int fd, std::uint64_t size) {
    int result;
    do result = ::ftruncate(fd, static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    if (result != 0) fail(errno, "truncate");
}

std::uint64_t PosixDurableFs::size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail(errno, "stat");
    return static_cast<std::uint64_t>(info.st_size);
}

void PosixDurableFs::lockExclusive(int fd) {
    int result;
    // The wait can be long, and a signal arriving meanwhile ends it with EINTR, so the call is
    // repeated until the lock is held or a real error comes back.
    do result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) fail(errno, "flock");
}

bool PosixDurableFs::tryLock(int fd, LockKind kind) {
    int result;
    // On a descriptor that already holds the other kind of lock, flock converts it by dropping the
    // old lock first. A conversion that returns false may therefore have lost the lock held
    // before.
    do result = ::flock(fd, (kind == LockKind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    // Only a conflicting lock is an ordinary answer; other errors throw, so that false keeps its
    // one meaning.
    if (errno == EWOULDBLOCK) return false;
    fail(errno, "flock");
}

void PosixDurableFs::unlock(int fd) {
    if (::flock(fd, LOCK_UN) != 0) fail(errno, "unlock");
}

void PosixDurableFs::chmod(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) fail(errno, "chmod " + path.string());
}

void PosixDurableFs::createDirectories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw std::system_error(error, "create directory " + path.string());
    // Holds the postcondition whatever the library call reported: on a normal return the path is a
    // directory or a link to one.
    if (!std::filesystem::is_directory(path, error)) fail(ENOTDIR, "create directory " + path.string());
}

void PosixDurableFs::syncDirectory(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(EIO, "sync directory " + path.string());
    // The result is kept in a variable so that the descriptor is closed before anything is thrown.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) fail(EIO, "sync directory " + path.string());
}

void PosixDurableFs::remove(const std::filesystem::path& path) {
    std::error_code error;
    // A path that does not exist is no error for the library call, so removing twice is fine. An
    // empty directory is removed as well; one with contents throws.
    std::filesystem::remove(path, error);
    if (error) throw std::system_error(error, "remove " + path.string());
}

void PosixDurableFs::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, "rename " + from.string());
}

void PosixDurableFs::removeAll(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) throw std::system_error(error, "remove " + path.string());
}

bool PosixDurableFs::exists(const std::filesystem::path& path) {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool PosixDurableFs::walk(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                      error);
    // A root that is missing or cannot be opened is treated like an empty tree. False is left to
    // mean that the visitor stopped the walk.
    if (error) return true;
    const std::filesystem::recursive_directory_iterator end;
    while (it != end) {
        const auto& entry = *it;
        const auto name = entry.path().filename().string();
        if (!name.empty() && name.front() == '.') {
            // Must run before the increment below, which would otherwise descend into the hidden
            // directory.
            if (entry.is_directory(error)) it.disable_recursion_pending();
        } else {
            WalkEntry walked{entry.path(), std::nullopt, false};
            std::error_code statusError;
            const auto status = entry.symlink_status(statusError);
            // An entry whose status cannot be read, for example because it was deleted during the
            // walk, is not shown to the visitor.
            if (!statusError) {
                walked.isRegularFile = std::filesystem::is_regular_file(status);
                if (walked.isRegularFile) {
                    std::error_code sizeError;
                    const auto size = entry.file_size(sizeError);
                    // A regular file whose size cannot be read is still visited, with no size.
                    // Visitors must therefore not take a missing size to mean that the entry is
                    // not a regular file.
                    if (!sizeError) walked.size = size;
                }
                if (!visit(walked)) return false;
            }
        }
        it.increment(error);
        if (error) {
            // An unreadable directory: skip it and go on with the next entry.
            error.clear();
            if (it == end) break;
        }
    }
    return true;
}

// --- FaultInjectingDurableFs -------------------------------------------------------------------------

FaultInjectingDurableFs::FaultInjectingDurableFs(DurableFs& inner) : inner_(inner) {}

// Arms a new fault and starts its count from zero; a crash already in effect stays until
// clearFault. For example, failAt(2, EIO, Call::fsync) lets writes and the first file sync pass
// and fails the second sync. With n = 0 no call matches, since counting starts at 1.
void FaultInjectingDurableFs::failAt(std::uint64_t n, int error, std::optional<Call> only, bool crash) {
    std::lock_guard lock(mutex_);
    failAt_ = n;
    failOnly_ = only;
    failError_ = error;
    crashAfter_ = crash;
    matching_ = 0;
}

// Ends a simulated crash as well as a pending fault. The counters and the record of synced bytes
// stay, so simulatePowerCut still works afterwards.
void FaultInjectingDurableFs::clearFault() {
    std::lock_guard lock(mutex_);
    failAt_.reset();
    crashed_ = false;
}

void FaultInjectingDurableFs::setFaultHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    faultHook_ = std::move(hook);
}

std::uint64_t FaultInjectingDurableFs::durableCalls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::uint64_t FaultInjectingDurableFs::fsyncs() const {
    std::lock_guard lock(mutex_);
    return fsyncs_;
}

std::uint64_t FaultInjectingDurableFs::directorySyncs() const {
    std::lock_guard lock(mutex_);
    return directorySyncs_;
}

bool FaultInjectingDurableFs::crashed() const {
    std::lock_guard lock(mutex_);
    return crashed_;
}

// Runs before the inner call, so an injected failure leaves the disk as it was. The calls it
// rejects are counted in calls_ too. Reads, size, exists, walk, unlock and close do not come
// through here and keep working after a simulated crash.
void FaultInjectingDurableFs::step(Call call) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (crashed_) fail(failError_, "injected after crash");
    if (!failAt_ || (failOnly_ && *failOnly_ != call)) return;
    // matching_ counts only calls that passed the kind filter above, so n is relative to that
    // kind.
    if (++matching_ != *failAt_) return;
    // A crash makes the check at the top reject every later durable call with the same error. A
    // plain fault is disarmed here and so fires once.
    if (crashAfter_)
        crashed_ = true;
    else
        failAt_.reset();
    // The hook runs while mutex_ is held and the mutex is not recursive, so it must not call
    // members of this object that lock it, such as crashed() or durableCalls().
    if (faultHook_) faultHook_();
    fail(failError_, "injected");
}

int FaultInjectingDurableFs::open(const std::filesystem::path& path, int flags, mode_t mode) {
    // O_RDONLY has no bit of its own, so a read-only open is recognised by the absence of both
    // write flags. It is neither counted nor tracked.
    const bool writes = (flags & (O_WRONLY | O_RDWR)) != 0;
    if (writes) step(Call::open);
    const int fd = inner_.open(path, flags, mode);
    std::lock_guard lock(mutex_);
    if (writes) {
        // Recorded only after the inner open succeeded, because the descriptor number is the key
        // by which recordSync finds the path.
        openFiles_[fd] = path;
        written_.insert(path);
    }
    return fd;
}

void FaultInjectingDurableFs::close(int fd) {
    {
        // The entry goes before the real close. Once closed, the number can be handed to an open
        // on another thread, whose fresh entry would then be erased.
        std::lock_guard lock(mutex_);
        openFiles_.erase(fd);
    }
    inner_.close(fd);
}

void FaultInjectingDurableFs::pwrite(int fd, std::string_view bytes, std::uint64_t offset) {
    step(Call::write);
    inner_.pwrite(fd, bytes, offset);
}

std::string FaultInjectingDurableFs::pread(int fd, std::size_t size, std::uint64_t offset) {
    return inner_.pread(fd, size, offset);
}

void FaultInjectingDurableFs::fsync(int fd) {
    step(Call::fsync);
    inner_.fsync(fd);
    // Reached only when the inner sync did not throw, so the stored bytes are ones that were
    // reported as synced.
    recordSync(fd);
}

void FaultInjectingDurableFs::fdatasync(int fd) {
    step(Call::fsync);
    inner_.fdatasync(fd);
    recordSync(fd);
}

void FaultInjectingDurableFs::recordSync(int fd) {
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex_);
        const auto found = openFiles_.find(fd);
        // A descriptor that was not opened for writing through this wrapper has no entry; its sync
        // is neither counted nor copied.
        if (found == openFiles_.end()) return;
        path = found->second;
    }
    // Reads back through the path, since the descriptor may be write-only. The whole file is
    // copied into memory on each sync, and the mutex is released meanwhile so that other threads
    // can go on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream copy;
    copy << in.rdbuf();
    std::lock_guard lock(mutex_);
    auto bytes = copy.str();
    ++fsyncs_;
    synced_[path] = std::move(bytes);
}

void FaultInjectingDurableFs::ftruncate(int fd, std::uint64_t size) {
    step(Call::truncate);
    inner_.ftruncate(fd, size);
}

std::uint64_t FaultInjectingDurableFs::size(int fd) { return inner_.size(fd); }

void FaultInjectingDurableFs::lockExclusive(int fd) {
    step(Call::lock);
    inner_.lockExclusive(fd);
}

bool FaultInjectingDurableFs::tryLock(int fd, LockKind kind) {
    step(Call::lock);
    return inner_.tryLock(fd, kind);
}

void FaultInjectingDurableFs::unlock(int fd) { inner_.unlock(fd); }

void FaultInjectingDurableFs::chmod(const std::filesystem::path& path, mode_t mode) {
    step(Call::chmod);
    inner_.chmod(path, mode);
}

void FaultInjectingDurableFs::createDirectories(const std::filesystem::path& path) {
    step(Call::createDirectories);
    inner_.createDirectories(path);
}

void FaultInjectingDurableFs::syncDirectory(const std::filesystem::path& path) {
    step(Call::syncDirectory);
    inner_.syncDirectory(path);
    std::lock_guard lock(mutex_);
    ++directorySyncs_;
}

void FaultInjectingDurableFs::remove(const std::filesystem::path& path) {
    step(Call::remove);
    inner_.remove(path);
}

void FaultInjectingDurableFs::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    step(Call::rename);
    inner_.rename(from, to);
    std::lock_guard lock(mutex_);
    // The renamed file keeps what it held at its last sync; a power cut after a directory sync
    // finds it under its new name.
    if (auto it = synced_.find(from); it != synced_.end()) {
        synced_[to] = std::move(it->second);
        synced_.erase(it);
    }
    // simulatePowerCut goes through written_, so the entry has to follow the file to its new name.
    if (written_.erase(from)) written_.insert(to);
}

void FaultInjectingDurableFs::removeAll(const std::filesystem::path& path) {
    step(Call::remove);
    inner_.removeAll(path);
}

bool FaultInjectingDurableFs::exists(const std::filesystem::path& path) { return inner_.exists(path); }

bool FaultInjectingDurableFs::walk(const std::filesystem::path& root,
                                   const std::function<bool(const WalkEntry&)>& visit) {
    return inner_.walk(root, visit);
}

// Works on copies of the records and calls inner_ directly, so that an armed fault or a simulated
// crash cannot stop it and the counters do not move. If a file was synced holding "abc" and then
// grew to "abcdef", it holds "abc" afterwards. The records are kept, so a second cut restores the
// same bytes.
void FaultInjectingDurableFs::simulatePowerCut() {
    std::set<std::filesystem::path> written;
    std::map<std::filesystem::path, std::string> synced;
    {
        std::lock_guard lock(mutex_);
        written = written_;
        synced = synced_;
    }
    for (const auto& path : written) {
        if (!inner_.exists(path)) continue; // removed: its removal is taken as durable
        const int fd = inner_.open(path, O_WRONLY, 0600);
        DurableFile file(inner_, fd);
        const auto found = synced.find(path);
        const std::string bytes = found == synced.end() ? std::string() : found->second;
        // Truncating first removes any tail longer than the synced bytes; the write below does not
        // shorten a file.
        inner_.ftruncate(fd, 0);
        inner_.pwrite(fd, bytes, 0);
        inner_.fsync(fd);
    }
}

// --- VolumeInfo ----------------------------------------------------------------------------------------

const std::shared_ptr<StatvfsVolumeInfo>& StatvfsVolumeInfo::instance() {
    // The shared_ptr is never deleted, so the returned reference stays usable while other static
    // objects are being destroyed.
    static const auto* volume = new std::shared_ptr<StatvfsVolumeInfo>(std::make_shared<StatvfsVolumeInfo>());
    return *volume;
}

std::optional<VolumeInfo::Capacity> StatvfsVolumeInfo::capacity(const std::filesystem::path& path) {
    // The root may not exist yet: ask for its nearest existing ancestor.
    std::filesystem::path probe = path;
    std::error_code error;
    // If only /a exists, /a/b/c is tried first, then /a/b, then /a. The last condition ends the
    // loop at the root, which is its own parent. A relative path ends at its first component, and
    // statvfs then decides whether that can be answered.
    while (!probe.empty() && !std::filesystem::exists(probe, error) && probe.has_parent_path() &&
           probe.parent_path() != probe)
        probe = probe.parent_path();
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) != 0) return std::nullopt;
    // Block counts are in units of f_frsize; f_bsize stands in where a file system reports zero.
    // With 1000 blocks of 4096 bytes the total is 4,096,000.
    const auto fragment = static_cast<std::int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
    return Capacity{static_cast<std::int64_t>(info.f_blocks) * fragment,
                    static_cast<std::int64_t>(info.f_bavail) * fragment};
}

// --- DurableFiles ------------------------------------------------------------------------------------

void DurableFiles::harden(DurableFs& fs, const std::filesystem::path& path, bool isDirectory) {
    fs.chmod(path, isDirectory ? 0700 : 0600);
}

void DurableFiles::forceDirectory(DurableFs& fs, const std::filesystem::path& directory) {
    // Replaces whatever code the implementation threw, so an injected ENOSPC also reaches the
    // caller as EIO.
    try {
        fs.syncDirectory(directory);
    } catch (const std::system_error&) {
        fail(EIO, "sync directory " + directory.string());
    }
}

void DurableFiles::logIgnoredFailure(std::string_view category, std::string_view what) {
    Log("durability", std::string(category))
        .error("could not " + std::string(what) + ": " + Log::describe(std::current_exception()));
}

void DurableFiles::precreateAndForce(DurableFs& fs, const std::filesystem::path& path, std::uint64_t size) {
    precreate(fs, path, size);
    force(fs, path);
}

void DurableFiles::force(DurableFs& fs, const std::filesystem::path& path) {
    DurableFile file(fs, fs.open(path, O_WRONLY, 0600));
    // fsync covers the file and not just this descriptor's writes, so data written earlier through
    // another descriptor is synced too.
    fs.fsync(file.fd());
    // Closed explicitly so that a close error is thrown; the destructor would only log it. If the
    // sync throws, the destructor does the closing.
    file.close();
}

void DurableFiles::precreate(DurableFs& fs, const std::filesystem::path& path, std::uint64_t size) {
    if (!fs.exists(path)) {
        try {
            DurableFile created(fs, fs.open(path, O_WRONLY | O_CREAT | O_EXCL, 0600));
            created.close();
        } catch (const std::system_error& error) {
            // Another creator may have won between the exists check and the exclusive open. The
            // file is then there as wanted, and the steps below apply to it as well.
            if (error.code() != std::errc::file_exists) throw ScrivetError::invalidAudio("could not create durability file");
        }
    }
    // Applied to files that already existed too, whose mode may be wider than the one given at
    // creation.
    harden(fs, path, false);
    // Zero means that the length is left alone, so an existing file keeps its contents. For other
    // sizes a longer file is cut and a shorter one is extended with zero bytes.
    if (size == 0) return;
    DurableFile file(fs, fs.open(path, O_WRONLY, 0600));
    fs.ftruncate(file.fd(), size);
    file.close();
}

void DurableFile::close() {
    if (fd_ < 0) return;
    // Cleared before the call, so that when close throws the destructor does not close the same
    // number again, which by then may belong to another file.
    const int fd = std::exchange(fd_, -1);
    fs_->close(fd);
}

void DurableFile::closeIgnoringErrors() noexcept {
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    try {
        fs_->close(fd);
    } catch (const std::exception& error) {
        // Nobody to report to: the descriptor is released either way.
        Log("durability", "files").error(std::string("close failed: ") + error.what());
    }
}

// Calls the system directly, not through a DurableFs, so injected faults do not touch it. When the
// constructor throws, the destructor does not run, and fd_ is therefore valid whenever it does.
ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) {
    do fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

DurableLockedFile::DurableLockedFile(DurableFs& fs, const std::filesystem::path& path, int flags, mode_t mode)
    : fs_(fs) {
    try {
        file_ = DurableFile(fs, fs.open(path, flags, mode));
    } catch (const std::system_error&) {
        throw std::system_error(EIO, std::generic_category(), "open " + path.string());
    }
    try {
        // If locking throws, the already built file_ member closes the descriptor while the
        // constructor unwinds.
        fs.lockExclusive(file_.fd());
    } catch (const std::system_error&) {
        throw std::system_error(EIO, std::generic_category(), "lock " + path.string());
    }
}

// This body runs before file_ is destroyed, so the unlock still has an open descriptor. Exceptions
// are caught because one leaving a destructor would end the process.
DurableLockedFile::~DurableLockedFile() {
    try {
        fs_.unlock(file_.fd());
    } catch (const std::exception&) {
        // Closing the descriptor releases the lock anyway.
        DurableFiles::logIgnoredFailure("files", "unlock a locked file");
    }
}

} // namespace scrivet
