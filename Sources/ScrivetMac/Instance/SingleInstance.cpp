/*
 * Lets a starting process either go on or give its request to a copy already running, and picks
 * the window to bring forward. Each decision works on a fresh peer list from the bus, so a copy
 * that has gone or begun to end since the last look drops out. One predicate drives both the first
 * wait and the later filter, so an ending copy waited for in vain is not then taken for one to
 * hand to.
 */
#include "ScrivetMac/Instance/SingleInstance.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>
#include <chrono>

namespace scrivet {

namespace {

using namespace std::chrono_literals;

constexpr auto kSamePathStep = 200ms;
constexpr auto kSamePathLimit = 15s;
constexpr auto kOtherCopiesSettle = 800ms;

// A peer whose path is unknown matches no path: it is never waited for and stays among the other
// copies.
bool isAtPath(const InstancePeer& peer, std::string_view path) { return peer.path && *peer.path == path; }

// A copy on its way out of the same executable: the one a relaunch waits for.
bool isEndingCopyOfSelf(const InstancePeer& peer, std::string_view ownPath) {
    return peer.terminating && isAtPath(peer, ownPath);
}

std::vector<InstancePeer> otherCopies(InstanceBus& bus, std::string_view ownPath) {
    auto peers = bus.peers();
    std::erase_if(peers, [&](const InstancePeer& peer) { return isEndingCopyOfSelf(peer, ownPath); });
    return peers;
}

} // namespace

HandOffOutcome runSingleInstanceHandOff(InstanceBus& bus, Clock& clock, std::string_view ownPath,
                                        const InstanceRequest& request) {
    const Log log("com.scrivet.mac", "instance");
    // The limit is taken once from uptime, before the first listing; at 200 ms a step, about 75
    // sleeps fit into it.
    const auto deadline = clock.uptimeNanos() + static_cast<std::uint64_t>(
                                                    std::chrono::nanoseconds(kSamePathLimit).count());
    for (;;) {
        const auto peers = bus.peers();
        const bool waiting = std::ranges::any_of(
            peers, [&](const InstancePeer& peer) { return isEndingCopyOfSelf(peer, ownPath); });
        if (!waiting) break;
        if (clock.uptimeNanos() >= deadline) {
            log.notice("event=same_path_copy_still_running action=continue");
            break;
        }
        clock.sleep(kSamePathStep);
    }

    auto others = otherCopies(bus, ownPath);
    // Only the list taken after the sleep decides, and a launch that finds no other copy skips the
    // delay.
    if (!others.empty()) {
        clock.sleep(kOtherCopiesSettle);
        others = otherCopies(bus, ownPath);
    }
    if (others.empty()) return HandOffOutcome::continueLaunch;
    if (!bus.handOff(request)) {
        log.notice("event=hand_off_no_copy_serving action=continue");
        return HandOffOutcome::continueLaunch;
    }
    // The list is not empty here, so front() exists; it is the first copy listed, which need not
    // be the one that took the request.
    log.info(Log::kv("event", "handed_off") + " " + Log::kv("request", request.url ? "url" : "activate") + " " +
             Log::kv("peer_pid", others.front().pid));
    return HandOffOutcome::handedOff;
}

ReopenWindow windowForDuplicateLaunch(bool signedIn) {
    return signedIn ? ReopenWindow::dashboard : ReopenWindow::signIn;
}

ReopenWindow windowForReopen(bool galleryLaunch, bool signedIn) {
    return galleryLaunch ? ReopenWindow::none : windowForDuplicateLaunch(signedIn);
}

} // namespace scrivet
