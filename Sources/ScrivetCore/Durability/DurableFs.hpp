#pragma once
// The file-system calls of the durability root, behind a seam: POSIX in production, and a wrapper
// that fails a chosen call and can cut the power (files fall back to their last synced bytes).
// Also the volume capacity query, and the helpers every writer of the root keeps to (modes, sync of
// files and directories).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace scrivet {

// Every failure is std::system_error with the call's errno. Paths are plain file-system paths.
//
// Thread safety: implementations may be used from any thread.
class DurableFs {
public:
    virtual ~DurableFs() = default;

    // open(2); returns the descriptor.
    virtual int open(const std::filesystem::path& path, int flags, mode_t mode = 0600) = 0;
    virtual void close(int fd) = 0;
    // Writes all of `bytes` at `offset`.
    virtual void pwrite(int fd, std::string_view bytes, std::uint64_t offset) = 0;
    // Reads up to `size` bytes at `offset`; fewer at the end of the file.
    virtual std::string pread(int fd, std::size_t size, std::uint64_t offset) = 0;
    virtual void fsync(int fd) = 0;
    // fdatasync(2): the file's bytes and its size reach storage, not its times. Enough for a file
    // whose data is what counts (journal, composition, manifest slots). A file system without it
    // syncs the whole file.
    virtual void fdatasync(int fd) { fsync(fd); }
    virtual void ftruncate(int fd, std::uint64_t size) = 0;
    virtual std::uint64_t size(int fd) = 0;
    // Blocking exclusive lock of the open file description (flock(2), not per-process fcntl locks).
    virtual void lockExclusive(int fd) = 0;
    enum class LockKind { shared, exclusive };
    // The same lock without waiting, shared or exclusive: false when another open file description
    // holds a lock that conflicts.
    virtual bool tryLock(int fd, LockKind kind) = 0;
    virtual void unlock(int fd) = 0;
    virtual void chmod(const std::filesystem::path& path, mode_t mode) = 0;
    // Creates the directory and its missing parents; an existing directory is fine.
    virtual void createDirectories(const std::filesystem::path& path) = 0;
    // Opens the directory read-only and fsyncs it; any failure is EIO.
    virtual void syncDirectory(const std::filesystem::path& path) = 0;
    virtual void remove(const std::filesystem::path& path) = 0;
    // rename(2): replaces an existing file at `to` atomically.
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual void removeAll(const std::filesystem::path& path) = 0;
    virtual bool exists(const std::filesystem::path& path) = 0;

    // An entry of a walk: its path, size and whether it is a regular file (not followed links).
    struct WalkEntry {
        std::filesystem::path path;
        std::optional<std::uint64_t> size;
        bool isRegularFile = false;
    };
    // Visits everything under `root` recursively, skipping names that begin with "." (a hidden
    // directory is not entered); unreadable entries are passed over. Stops when the visitor returns
    // false; returns false then.
    virtual bool walk(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit) = 0;
};

// The real file system.
class PosixDurableFs final : public DurableFs {
public:
    static PosixDurableFs& shared() { return *instance(); }
    static const std::shared_ptr<PosixDurableFs>& instance();

    int open(const std::filesystem::path& path, int flags, mode_t mode) override;
    void close(int fd) override;
    void pwrite(int fd, std::string_view bytes, std::uint64_t offset) override;
    std::string pread(int fd, std::size_t size, std::uint64_t offset) override;
    void fsync(int fd) override;
    void fdatasync(int fd) override;
    void ftruncate(int fd, std::uint64_t size) override;
    std::uint64_t size(int fd) override;
    void lockExclusive(int fd) override;
    bool tryLock(int fd, LockKind kind) override;
    void unlock(int fd) override;
    void chmod(const std::filesystem::path& path, mode_t mode) override;
    void createDirectories(const std::filesystem::path& path) override;
    void syncDirectory(const std::filesystem::path& path) override;
    void remove(const std::filesystem::path& path) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void removeAll(const std::filesystem::path& path) override;
    bool exists(const std::filesystem::path& path) override;
    bool walk(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit) override;
};

// Passes every call to another file system, counts the calls that change or sync something
// ("durable calls": open for writing, write, sync, truncate, lock (blocking or not), chmod,
// directory creation and sync, removal, rename), fails a chosen one, and keeps what each written
// file held at its last fsync so that a power cut can be simulated.
//
// Thread safety: every member may be called from any thread.
class FaultInjectingDurableFs final : public DurableFs {
public:
    explicit FaultInjectingDurableFs(DurableFs& inner);

    // `fsync` stands for every file sync, fsync and fdatasync alike.
    enum class Call { open, write, fsync, truncate, lock, chmod, createDirectories, syncDirectory, remove, rename };
    // The `n`-th durable call from now (1 = the next), of kind `only` when given, fails with `error`.
    // With `crash`, every durable call after it fails too, as if the process had died there.
    void failAt(std::uint64_t n, int error, std::optional<Call> only = std::nullopt, bool crash = false);
    void clearFault();
    // Runs at the failing call, before it throws (a crash test kills its process there).
    void setFaultHook(std::function<void()> hook);

    std::uint64_t durableCalls() const;
    std::uint64_t fsyncs() const;        // file syncs (fsync or fdatasync) that succeeded
    std::uint64_t directorySyncs() const; // directory syncs that succeeded
    bool crashed() const;

    // Sets every file written through this wrapper back to the bytes it held at its last successful
    // fsync (a file never synced becomes empty), as a power cut would leave it.
    void simulatePowerCut();

    int open(const std::filesystem::path& path, int flags, mode_t mode) override;
    void close(int fd) override;
    void pwrite(int fd, std::string_view bytes, std::uint64_t offset) override;
    std::string pread(int fd, std::size_t size, std::uint64_t offset) override;
    void fsync(int fd) override;
    void fdatasync(int fd) override;
    void ftruncate(int fd, std::uint64_t size) override;
    std::uint64_t size(int fd) override;
    void lockExclusive(int fd) override;
    bool tryLock(int fd, LockKind kind) override;
    void unlock(int fd) override;
    void chmod(const std::filesystem::path& path, mode_t mode) override;
    void createDirectories(const std::filesystem::path& path) override;
    void syncDirectory(const std::filesystem::path& path) override;
    void remove(const std::filesystem::path& path) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void removeAll(const std::filesystem::path& path) override;
    bool exists(const std::filesystem::path& path) override;
    bool walk(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit) override;

private:
    // Counts a durable call and throws when it is the one to fail.
    void step(Call call);
    // After a successful file sync: counts it and keeps the file's bytes for a power cut.
    void recordSync(int fd);

    DurableFs& inner_;
    mutable std::mutex mutex_;
    std::uint64_t calls_ = 0;
    std::uint64_t fsyncs_ = 0;
    std::uint64_t directorySyncs_ = 0;
    std::optional<std::uint64_t> failAt_;
    std::optional<Call> failOnly_;
    int failError_ = 0;
    bool crashAfter_ = false;
    bool crashed_ = false;
    std::uint64_t matching_ = 0;
    std::function<void()> faultHook_;
    std::map<int, std::filesystem::path> openFiles_;
    std::map<std::filesystem::path, std::string> synced_; // path -> bytes at the last fsync
    std::set<std::filesystem::path> written_;
};

// Capacity of the volume that holds a path.
class VolumeInfo {
public:
    struct Capacity {
        std::optional<std::int64_t> total;
        std::optional<std::int64_t> availableForImportantUsage;
    };
    virtual ~VolumeInfo() = default;
    // Nothing when the query fails.
    virtual std::optional<Capacity> capacity(const std::filesystem::path& path) = 0;
};

// statvfs(3): total = blocks × fragment size, available = blocks available to unprivileged users.
class StatvfsVolumeInfo final : public VolumeInfo {
public:
    static const std::shared_ptr<StatvfsVolumeInfo>& instance();
    std::optional<Capacity> capacity(const std::filesystem::path& path) override;
};

// Modes and syncs of the durability root.
namespace DurableFiles {
// 0700 for a directory, 0600 for a file.
void harden(DurableFs& fs, const std::filesystem::path& path, bool isDirectory);
// Opens the directory read-only, fsyncs and closes it; throws EIO on any failure.
void forceDirectory(DurableFs& fs, const std::filesystem::path& directory);
// Inside a catch handler whose caller never receives the error: logs "could not <what>: <error>"
// under the durability subsystem's `category`.
void logIgnoredFailure(std::string_view category, std::string_view what);
// Creates a missing file (ScrivetError invalidAudio "could not create durability file" when that is
// refused), hardens it, sets it to exactly `size` bytes when `size` > 0, fsyncs and closes it.
void precreateAndForce(DurableFs& fs, const std::filesystem::path& path, std::uint64_t size);
// The same without the fsync, for a caller that creates several files and then forces each (the
// first sync then commits the creation of all of them at once).
void precreate(DurableFs& fs, const std::filesystem::path& path, std::uint64_t size);
// Opens the file for writing, fsyncs and closes it.
void force(DurableFs& fs, const std::filesystem::path& path);
} // namespace DurableFiles

// An open descriptor of a DurableFs, closed when the handle goes (errors then ignored).
class DurableFile {
public:
    DurableFile() = default;
    DurableFile(DurableFs& fs, int fd) : fs_(&fs), fd_(fd) {}
    ~DurableFile() { closeIgnoringErrors(); }
    DurableFile(DurableFile&& other) noexcept : fs_(other.fs_), fd_(std::exchange(other.fd_, -1)) {}
    DurableFile& operator=(DurableFile&& other) noexcept {
        if (this != &other) {
            closeIgnoringErrors();
            fs_ = other.fs_;
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Closes, throwing the close's error; the handle is closed either way.
    void close();
    void closeIgnoringErrors() noexcept;

private:
    DurableFs* fs_ = nullptr;
    int fd_ = -1;
};

// A file opened for reading (retried on EINTR), closed with the object. A failed open throws the
// system error naming the path.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A file opened and held under an exclusive lock until destroyed (unlocked, then closed). A failed
// open or lock throws EIO naming the step and the path.
class DurableLockedFile {
public:
    DurableLockedFile(DurableFs& fs, const std::filesystem::path& path, int flags, mode_t mode = 0600);
    ~DurableLockedFile();
    DurableLockedFile(const DurableLockedFile&) = delete;
    DurableLockedFile& operator=(const DurableLockedFile&) = delete;
    int fd() const { return file_.fd(); }

private:
    DurableFs& fs_;
    DurableFile file_;
};

} // namespace scrivet
