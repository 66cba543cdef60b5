/*
 * Keeps one account session record on disk and serializes access to it between threads and
 * processes. Session operations go through withFileLock, which takes the process mutex, then the
 * file lock, and runs a body that calls readState or writeState; those two take no lock
 * themselves. A write raises the newest generation by one and overwrites the slot chosen by the
 * new number's parity, leaving the previous record intact. Readers take the decodable slot with
 * the highest generation, so a torn write falls back to the previous session.
 */
#include "ScrivetCore/Durability/AccountDataGate.hpp"

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace scrivet {

void to_json(Json& j, const DurableAccountSession& s) {
    j = Json::object();
    // An absent owner leaves the key out instead of writing null.
    if (s.ownerID) j["ownerID"] = *s.ownerID;
    j["sessionGeneration"] = s.sessionGeneration;
    j["stateGeneration"] = s.stateGeneration;
    j["valid"] = s.valid;
}

void from_json(const Json& j, DurableAccountSession& s) {
    JsonField::requireObject(j, "account session");
    const auto& generation = JsonField::require(j, "stateGeneration");
    // Negative and fractional numbers are refused here, because the conversion below would
    // silently turn them into another unsigned value, and this number decides which slot is
    // newest.
    if (!generation.is_number_unsigned()) throw ScrivetError::decoding("stateGeneration");
    s.stateGeneration = generation.get<std::uint64_t>();
    s.sessionGeneration = JsonField::string(j, "sessionGeneration");
    s.valid = JsonField::boolean(j, "valid");
    s.ownerID = JsonField::optionalString(j, "ownerID");
}

namespace {

// Replaces the caught error with EIO, so failures to open and to lock differ only in the message.
[[noreturn]] void failIO(const std::string& what) { throw std::system_error(EIO, std::generic_category(), what); }

void putBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The caller checks that four bytes exist at the offset. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended into the higher bits.
std::uint32_t getBigEndian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace

AccountDataGate::AccountDataGate(std::filesystem::path rootURL, Environment environment)
    : rootURL_(std::move(rootURL)),
      fs_(environment.fs ? std::move(environment.fs) : std::shared_ptr<DurableFs>(PosixDurableFs::instance())),
      clock_(requiredClock(environment.clock, "AccountDataGate")),
      lockTimeout_(environment.lockTimeout),
      stateURLs_{rootURL_ / "account-session.0", rootURL_ / "account-session.1"},
      lockURL_(rootURL_ / "account-session.lock") {
    // Each step below has its own handler, so a failure in one still lets the later ones run.
    auto& fs = *fs_;
    try {
        fs.createDirectories(rootURL_);
        DurableFiles::harden(fs, rootURL_, true);
    } catch (const std::exception&) {
        // Ignored here: every operation fails clearly on a folder that is not there.
        DurableFiles::logIgnoredFailure("gate", "prepare the account data folder " + rootURL_.string());
    }
    try {
        if (!fs.exists(lockURL_)) DurableFile(fs, fs.open(lockURL_, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)).close();
        fs.chmod(lockURL_, 0600);
    } catch (const std::exception&) {
        // Ignored here: each operation opens (and creates) the lock file again.
        DurableFiles::logIgnoredFailure("gate", "prepare the account data lock " + lockURL_.string());
    }
    for (const auto& slot : stateURLs_) {
        try {
            if (!fs.exists(slot)) {
                // O_EXCL makes the open fail if another process created the slot after the check,
                // so its record is not overwritten with zeros.
                DurableFile file(fs, fs.open(slot, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                fs.pwrite(file.fd(), std::string(slotBytes, '\0'), 0);
                file.close();
            }
            fs.chmod(slot, 0600);
            DurableFile file(fs, fs.open(slot, O_WRONLY | O_CLOEXEC, 0600));
            fs.fsync(file.fd());
            file.close();
        } catch (const std::exception&) {
            // Ignored here: a write to the slot fails clearly, a read finds no state in it.
            DurableFiles::logIgnoredFailure("gate", "prepare the account session slot " + slot.string());
        }
    }
    try {
        // Syncing the folder after the files makes their new names durable, not just their
        // contents.
        DurableFiles::forceDirectory(fs, rootURL_);
    } catch (const std::exception&) {
        DurableFiles::logIgnoredFailure("gate", "sync the account data folder " + rootURL_.string());
    }
}

void AccountDataGate::withFileLock(bool exclusive, const std::function<void()>& body) {
    // The mutex is recursive so that a body may call back in, but the nested call opens its own
    // descriptor, whose lock competes with the outer one. Two shared locks coexist; an exclusive
    // request inside a body, or a shared one inside an exclusive body, would wait on this thread's
    // own lock until the time-out.
    std::lock_guard process(processLock_);
    DurableFile file;
    try {
        file = DurableFile(*fs_, fs_->open(lockURL_, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    } catch (const std::system_error&) {
        failIO("open " + lockURL_.string());
    }
    waitForLock(file.fd(), exclusive);
    // Declared after the file, so it is destroyed first and unlocks while the descriptor is still
    // open, also when the body throws.
    struct Release {
        DurableFs& fs;
        int fd;
        ~Release() {
            try {
                fs.unlock(fd);
            } catch (const std::exception&) {
                // Closing the descriptor below releases the lock anyway.
                DurableFiles::logIgnoredFailure("gate", "unlock the account data lock");
            }
        }
    } release{*fs_, file.fd()};
    body();
}

void AccountDataGate::waitForLock(int fd, bool exclusive) {
    // Another process holds the lock for a few file operations at a time: retried this often.
    constexpr Duration retryInterval = std::chrono::milliseconds(10);
    const auto started = clock_.uptimeNanos();
    for (;;) {
        bool locked;
        try {
            locked = fs_->tryLock(fd, exclusive ? DurableFs::LockKind::exclusive : DurableFs::LockKind::shared);
        } catch (const std::system_error&) {
            failIO("lock " + lockURL_.string());
        }
        if (locked) return;
        const Duration waited(clock_.uptimeNanos() - started);
        if (waited >= lockTimeout_) {
            const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(lockTimeout_).count();
            throw ScrivetError::invalidAudio("the account data lock " + lockURL_.string() + " was not granted within " +
                                             std::to_string(limit) + " ms (" + (exclusive ? "exclusive" : "shared") +
                                             "): another open file holds it");
        }
        // The last sleep is cut to the time left: with a 25 ms limit the sleeps are 10, 10 and 5
        // ms, followed by one final try. Even a zero limit gets one try.
        clock_.sleep(std::min(retryInterval, lockTimeout_ - waited));
    }
}

std::string AccountDataGate::encodeStateSlot(const DurableAccountSession& session) {
    const auto json = dumpJson(Json(session));
    // The header takes 12 bytes, four each for magic, length and checksum, which leaves at most
    // 1,012 for the JSON.
    if (json.size() + 12 > slotBytes) throw ScrivetError::invalidAudio("account gate slot overflow");
    std::string slot(slotMagic);
    putBigEndian(slot, static_cast<std::uint32_t>(json.size()));
    putBigEndian(slot, CaptureJournalCodec::crc32(json));
    slot += json;
    slot.resize(slotBytes, '\0');
    return slot;
}

std::optional<DurableAccountSession> AccountDataGate::decodeStateSlot(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != slotMagic) return std::nullopt;
    // Held in 64 bits so that adding 12 to a length near the 32-bit maximum cannot wrap and pass
    // the size check.
    const std::uint64_t length = getBigEndian(bytes, 4);
    if (bytes.size() < 12 + length) return std::nullopt;
    const auto json = bytes.substr(12, static_cast<std::size_t>(length));
    // The checksum covers only the JSON bytes, so a partly written record is treated as an empty
    // slot.
    if (CaptureJournalCodec::crc32(json) != getBigEndian(bytes, 8)) return std::nullopt;
    try {
        return parseJson(json).get<DurableAccountSession>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<DurableAccountSession> AccountDataGate::readState() const {
    std::optional<DurableAccountSession> best;
    for (const auto& url : stateURLs_) {
        std::optional<DurableAccountSession> state;
        try {
            if (const auto bytes = AtomicFile::read(url, 1 << 20)) state = decodeStateSlot(*bytes);
        } catch (const std::exception&) {
            // The other slot may still hold a state.
            DurableFiles::logIgnoredFailure("gate", "read the account session slot " + url.string());
        }
        // With generations 4 and 5 on disk, 5 wins. On a tie the first slot is kept.
        if (state && (!best || state->stateGeneration > best->stateGeneration)) best = std::move(state);
    }
    return best;
}

// Call only under the exclusive lock: two writers reading the same previous generation would
// otherwise pick the same number and the same slot.
DurableAccountSession AccountDataGate::writeState(std::optional<std::string> ownerID, bool valid) {
    const auto previous = readState();
    DurableAccountSession next;
    next.stateGeneration = previous ? previous->stateGeneration + 1 : 1;
    next.ownerID = std::move(ownerID);
    next.sessionGeneration = Uuid::random().lowercaseString();
    next.valid = valid;
    const auto slot = encodeStateSlot(next);
    auto& fs = *fs_;
    // Generation 5 goes to slot 1 while 4 stays in slot 0; the first record, generation 1, also
    // goes to slot 1. Without O_CREAT, a missing slot makes the write fail.
    DurableFile file(fs, fs.open(stateURLs_[next.stateGeneration & 1], O_WRONLY | O_CLOEXEC, 0600));
    fs.pwrite(file.fd(), slot, 0);
    // Synced before returning, so the caller does not get a session that is not yet on disk.
    fs.fsync(file.fd());
    file.close();
    return next;
}

DurableAccountSession AccountDataGate::resumeOrCreate(const std::string& ownerID) {
    std::optional<DurableAccountSession> result;
    withFileLock(true, [&] {
        auto state = readState();
        // A valid session of the same owner is returned without a write, so its session generation
        // continues to pass withValidatedCommit. Another owner, an invalidated state or no state
        // starts a new session.
        if (state && state->valid && state->ownerID && *state->ownerID == ownerID) result = std::move(state);
        else result = writeState(ownerID, true);
    });
    return *result;
}

// Writes a new random session generation even for the same owner, so commits still carrying the
// old one are refused.
DurableAccountSession AccountDataGate::rotateForLogin(const std::string& ownerID) {
    std::optional<DurableAccountSession> result;
    withFileLock(true, [&] { result = writeState(ownerID, true); });
    return *result;
}

// Writes a newer record without an owner instead of clearing a slot, because the older session in
// the other slot would otherwise become the newest again.
DurableAccountSession AccountDataGate::invalidate() {
    std::optional<DurableAccountSession> result;
    withFileLock(true, [&] { result = writeState(std::nullopt, false); });
    return *result;
}

std::optional<DurableAccountSession> AccountDataGate::current() {
    try {
        std::optional<DurableAccountSession> result;
        withFileLock(false, [&] { result = readState(); });
        return result;
    } catch (const std::exception&) {
        // Read as no session: every operation that needs one refuses.
        DurableFiles::logIgnoredFailure("gate", "read the account session under its lock");
        return std::nullopt;
    }
}

// The body runs with the lock held, so the session cannot be rewritten through the gate until it
// returns. Unlike current(), lock failures reach the caller.
void AccountDataGate::withSharedState(const std::function<void(const std::optional<DurableAccountSession>&)>& body) {
    withFileLock(false, [&] { body(readState()); });
}

} // namespace scrivet
