#pragma once
// The account data gate: which account and login session may still commit durable data under a
// durability root. Its state lives in two alternating 1,024-byte slots (`account-session.0/1`, magic
// "VMAS", JSON length and CRC-32 big-endian, sorted JSON, zeros); every operation runs under a
// recursive process lock and then a flock(2) on `account-session.lock` (exclusive for writes,
// shared for reads and commits). flock, not fcntl: a body that opens the lock file again and closes
// it does not drop the outer lock. The lock is taken through the DurableFs seam without blocking,
// tried again on the clock while another open file description holds it, for at most the
// environment's `lockTimeout`: past it the operation fails with ScrivetError invalidAudio "the
// account data lock <path> was not granted within <n> ms (shared|exclusive): another open file
// holds it". Every file call of the gate but the slot reads goes through the seam.
//
// Thread safety: every member may be called from any thread. A body run under the shared lock may
// call current() and withValidatedCommit() again, never the exclusive operations.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace scrivet {

class Clock;
class DurableFs;

struct DurableAccountSession {
    std::uint64_t stateGeneration = 0;
    std::optional<std::string> ownerID;
    std::string sessionGeneration;
    bool valid = false;
    bool operator==(const DurableAccountSession&) const = default;
};
void to_json(Json& j, const DurableAccountSession& session);
void from_json(const Json& j, DurableAccountSession& session);

class AccountDataGate final {
public:
    static constexpr std::size_t slotBytes = 1024;
    static constexpr std::string_view slotMagic = "VMAS";

    struct Environment {
        std::shared_ptr<DurableFs> fs; // PosixDurableFs when absent
        Clock* clock = nullptr; // required; outlives the gate
        // The longest wait for the lock file while another open file description holds it.
        Duration lockTimeout = std::chrono::seconds(10);
    };

    // Prepares the root, the lock file and both slots, ignoring every failure.
    AccountDataGate(std::filesystem::path rootURL, Environment environment);
    AccountDataGate(const AccountDataGate&) = delete;
    AccountDataGate& operator=(const AccountDataGate&) = delete;

    const std::filesystem::path& rootURL() const { return rootURL_; }

    // Failures to open or lock the lock file are EIO (std::system_error), a lock held elsewhere past
    // the time-out the ScrivetError above; write errors pass through.
    DurableAccountSession resumeOrCreate(const std::string& ownerID);
    DurableAccountSession rotateForLogin(const std::string& ownerID);
    DurableAccountSession invalidate();
    // Nothing on any failure.
    std::optional<DurableAccountSession> current();

    // Runs `body` under the shared lock when the state is valid for the owner and session generation
    // and `manifestExists()` holds; nothing otherwise.
    template <class Body>
    auto withValidatedCommit(const std::string& ownerID, const std::string& sessionGeneration,
                             const std::function<bool()>& manifestExists, Body&& body)
        -> std::optional<decltype(body())> {
        std::optional<decltype(body())> result;
        withFileLock(false, [&] {
            const auto state = readState();
            if (!state || !state->valid || state->ownerID != ownerID || state->sessionGeneration != sessionGeneration)
                return;
            if (!manifestExists()) return;
            result.emplace(body());
        });
        return result;
    }
    template <class Body> auto withExclusive(Body&& body) -> decltype(body()) {
        std::optional<decltype(body())> result;
        withFileLock(true, [&] { result.emplace(body()); });
        return std::move(*result);
    }
    // The reap's protocol: `body` gets the state read under the shared lock.
    void withSharedState(const std::function<void(const std::optional<DurableAccountSession>&)>& body);

    static std::string encodeStateSlot(const DurableAccountSession& session);
    static std::optional<DurableAccountSession> decodeStateSlot(std::string_view bytes);

private:
    void withFileLock(bool exclusive, const std::function<void()>& body);
    void waitForLock(int fd, bool exclusive);
    std::optional<DurableAccountSession> readState() const;
    DurableAccountSession writeState(std::optional<std::string> ownerID, bool valid);

    std::filesystem::path rootURL_;
    std::shared_ptr<DurableFs> fs_;
    Clock& clock_;
    Duration lockTimeout_;
    std::array<std::filesystem::path, 2> stateURLs_;
    std::filesystem::path lockURL_;
    std::recursive_mutex processLock_;
};

} // namespace scrivet
