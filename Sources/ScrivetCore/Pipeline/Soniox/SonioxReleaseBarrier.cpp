/*
 * Keeps a map of tokens and treats an owner as blocked while a live one of its tokens is there.
 * SonioxCloseConfirmation::run settles a token by giving it a hold deadline or removing it.
 * awaitClear polls isBlocking, which also does the pruning, so expired tokens leave the map only
 * when someone asks.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxReleaseBarrier.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {
constexpr std::uint64_t nanos(double seconds) { return std::uint64_t(seconds * 1e9); }
constexpr auto pollInterval = std::chrono::milliseconds(20);
} // namespace

SonioxReleaseBarrier::SonioxReleaseBarrier(Clock& clock) : clock_(clock) {}

SonioxReleaseBarrier& SonioxReleaseBarrier::shared() {
    static SonioxReleaseBarrier barrier(*SystemClock::shared());
    return barrier;
}

std::shared_ptr<SonioxReleaseBarrier::Token> SonioxReleaseBarrier::registerOwner(std::string_view owner) {
    auto token = std::make_shared<Token>(std::string(owner), nowNanos());
    std::lock_guard guard(lock_);
    // The entry shares ownership, so the address used as key cannot be reused by another token
    // while it is in the map.
    tokens_[token.get()] = Pending{token, std::nullopt};
    return token;
}

void SonioxReleaseBarrier::holdAfterConfirm(const std::shared_ptr<Token>& token) {
    const auto until = nowNanos() + nanos(confirmAllowanceSeconds);
    std::lock_guard guard(lock_);
    // A token already pruned or abandoned is not brought back.
    if (auto it = tokens_.find(token.get()); it != tokens_.end()) it->second.holdUntil = until;
}

void SonioxReleaseBarrier::abandon(const std::shared_ptr<Token>& token) {
    std::lock_guard guard(lock_);
    tokens_.erase(token.get());
}

void SonioxReleaseBarrier::abandonIfPending(const std::shared_ptr<Token>& token) {
    std::lock_guard guard(lock_);
    // Unlike abandon, this leaves a confirmed token alone, so its hold is not cut short.
    if (auto it = tokens_.find(token.get()); it != tokens_.end() && !it->second.holdUntil) tokens_.erase(it);
}

bool SonioxReleaseBarrier::isBlocking(std::string_view owner) {
    const auto now = nowNanos();
    std::lock_guard guard(lock_);
    std::erase_if(tokens_, [&](const auto& pair) {
        const Pending& pending = pair.second;
        // The time was read before locking, so a token registered meanwhile may be later than it.
        // The min makes its age 0 where the unsigned subtraction would wrap to a huge one.
        const bool young = now - std::min(now, pending.token->registeredAt) < nanos(maxTokenSeconds);
        // The age limit also cuts a hold: confirmed at 5 s, a token stops counting at 5.5 s, not 6
        // s.
        const bool held = !pending.holdUntil || now < *pending.holdUntil;
        return !(young && held);
    });
    return std::any_of(tokens_.begin(), tokens_.end(), [&](const auto& pair) { return pair.second.token->owner == owner; });
}

bool SonioxReleaseBarrier::awaitClear(std::string_view owner, double capSeconds, const CancelToken& cancel) {
    if (!isBlocking(owner)) return true;
    // The 1e9 s ceiling keeps the nanoseconds at 1e18, within 64 bits. NaN fails the comparison
    // and becomes 0, while positive infinity becomes the ceiling.
    const double cap = std::isfinite(capSeconds) ? std::clamp(capSeconds, 0.0, 1e9) : (capSeconds > 0 ? 1e9 : 0.0);
    const auto deadline = nowNanos() + nanos(cap);
    while (true) {
        if (!isBlocking(owner)) return true;
        // Tested after the owner, so a token that cleared during the last sleep still counts as
        // clear.
        if (nowNanos() >= deadline) return false;
        try {
            clock_.sleep(pollInterval, cancel);
        } catch (const CancellationError&) {
            return !isBlocking(owner);
        }
        if (cancel.stop_requested()) return !isBlocking(owner);
    }
}

SonioxCloseConfirmation::Result SonioxCloseConfirmation::run(const std::function<bool()>& peerClosed,
                                                             const std::function<SonioxWire::StateResolve()>& confirm,
                                                             SonioxReleaseBarrier& barrier,
                                                             const std::shared_ptr<SonioxReleaseBarrier::Token>& token) {
    // Without the peer's close the backend is not asked at all.
    if (!peerClosed()) {
        barrier.abandon(token);
        return Result::noProof;
    }
    const auto answer = confirm();
    if (const auto* state = std::get_if<SonioxWire::State>(&answer); state != nullptr && state->state == "cancelled") {
        barrier.holdAfterConfirm(token);
        return Result::confirmed;
    }
    barrier.abandon(token);
    return Result::notHonoured;
}

} // namespace scrivet
