#pragma once
// Pending releases of cancelled realtime takes, per release owner: the next take of the same owner
// waits (at most 2.5 s) until no live token of that owner is left before it asks for admission. A
// token stops counting 1 s after its release is confirmed, and 5.5 s after registration whatever
// happens. SonioxCloseConfirmation runs the release proof and settles the token.
//
// Thread safety: every member may be called from any thread; the lock is never held across a wait.

#include "ScrivetCore/Backend/SonioxWire.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class SonioxReleaseBarrier {
public:
    static constexpr double confirmAllowanceSeconds = 1;
    static constexpr double peerCloseTimeoutSeconds = 1.5;
    static constexpr double confirmTimeoutSeconds = 3;
    static constexpr double maxTokenSeconds = 5.5;
    static constexpr double waitCapSeconds = 2.5;

    // Compared by identity.
    class Token {
    public:
        Token(std::string owner, std::uint64_t registeredAt) : owner(std::move(owner)), registeredAt(registeredAt) {}
        const std::string owner;
        const std::uint64_t registeredAt; // nanoseconds of the barrier's clock
    };

    // Reads the clock's monotonic nanoseconds and sleeps on it between polls.
    explicit SonioxReleaseBarrier(Clock& clock);
    // The process's barrier, on the system clock.
    static SonioxReleaseBarrier& shared();

    std::shared_ptr<Token> registerOwner(std::string_view owner);
    void holdAfterConfirm(const std::shared_ptr<Token>& token);
    void abandon(const std::shared_ptr<Token>& token);
    void abandonIfPending(const std::shared_ptr<Token>& token);
    // Prunes tokens that are no longer live, then tells whether one of exactly this owner is left.
    bool isBlocking(std::string_view owner);
    // True once the owner is not blocked, false when the cap (negative counts as 0) runs out first.
    // Polls every 20 ms on the clock; when cancelled, stops and tells whether the owner is clear now.
    bool awaitClear(std::string_view owner, double capSeconds, const CancelToken& cancel = {});

private:
    struct Pending {
        std::shared_ptr<Token> token;
        std::optional<std::uint64_t> holdUntil;
    };
    std::uint64_t nowNanos() const { return clock_.uptimeNanos(); }

    Clock& clock_;
    std::mutex lock_;
    std::map<const Token*, Pending> tokens_;
};

namespace SonioxCloseConfirmation {

enum class Result { confirmed, noProof, notHonoured };

// Waits for the peer's close (`peerClosed`), then for the backend's confirmation (`confirm`): the
// state "cancelled" keeps the token blocking for 1 more second; no close, or any other answer, frees
// the owner at once. Both operations bound their own time.
Result run(const std::function<bool()>& peerClosed, const std::function<SonioxWire::StateResolve()>& confirm,
           SonioxReleaseBarrier& barrier, const std::shared_ptr<SonioxReleaseBarrier::Token>& token);

} // namespace SonioxCloseConfirmation

} // namespace scrivet
