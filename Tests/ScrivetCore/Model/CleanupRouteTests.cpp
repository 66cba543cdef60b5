// The clean-up host of a take: the wire value of the routing hint, resolving a hint at a time, and
// the shared route that moves once from the edge host to the backend function.

#include "ScrivetCore/Model/CleanupRoute.hpp"
#include "ScrivetCore/Model/SonioxRouting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The wire value arrives by pointer so that an absent member can be told as null. Matching is
// exact, without trimming or case folding, and a value that is not a string gives supabase instead
// of an error.
TEST(CleanupHost, OnlyTheExactWordEdgeOnTheWireIsTheEdgeHost) {
    const std::vector<std::pair<nlohmann::json, CleanupHost>> cases = {
        {"edge", CleanupHost::edge},         {"Edge", CleanupHost::supabase}, {"EDGE", CleanupHost::supabase},
        {"edge ", CleanupHost::supabase},    {"supabase", CleanupHost::supabase},
        {"elsewhere", CleanupHost::supabase}, {1, CleanupHost::supabase},     {nullptr, CleanupHost::supabase},
        {nlohmann::json::array({"edge"}), CleanupHost::supabase},
    };
    for (const auto& [wire, host] : cases) EXPECT_EQ(CleanupHosts::fromWire(&wire), host) << wire.dump();
    EXPECT_EQ(CleanupHosts::fromWire(nullptr), CleanupHost::supabase) << "a missing member";
    EXPECT_EQ(fromRaw<CleanupHost>("edge"), CleanupHost::edge);
    // The raw conversion reports an unknown word as empty; it is fromWire that turns such a word
    // into supabase.
    EXPECT_EQ(fromRaw<CleanupHost>("Edge"), std::nullopt);
    EXPECT_EQ(nlohmann::json(CleanupHost::supabase), "supabase");
    EXPECT_EQ(CleanupHosts::edgeEndpoint().rfind("https://", 0), 0u);
    EXPECT_TRUE(CleanupHosts::edgeEndpoint().ends_with("/api/enhance"));
}

TEST(CleanupHost, AHintNamesTheHostOnlyWhileItHolds) {
    const Date now = Date{} + 1000h;
    // Fixes the other hint fields, so the rows below differ only in expiry and host.
    auto hint = [&](Date expires, std::optional<CleanupHost> host) {
        return std::optional<SonioxRoutingHint>(SonioxRoutingHint{expires, "account", true, host});
    };
    EXPECT_EQ(CleanupHosts::resolve(std::nullopt, now), CleanupHost::supabase);
    EXPECT_EQ(CleanupHosts::resolve(hint(now + 1s, CleanupHost::edge), now), CleanupHost::edge);
    // The expiry must lie strictly after the given time; at equality the hint no longer counts.
    EXPECT_EQ(CleanupHosts::resolve(hint(now, CleanupHost::edge), now), CleanupHost::supabase) << "expiring now";
    EXPECT_EQ(CleanupHosts::resolve(hint(now - 1s, CleanupHost::edge), now), CleanupHost::supabase);
    // A hint that still holds but carries no host also resolves to supabase.
    EXPECT_EQ(CleanupHosts::resolve(hint(now + 1s, std::nullopt), now), CleanupHost::supabase);
}

TEST(CleanupRoute, FallingBackIsSeenByEveryHolderAndNeverUndone) {
    auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
    // Copies the pointer, not the route, so both names reach the same object.
    auto holder = route;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Four threads mix reads and moves on one route. The value read is dropped because in
            // early rounds either host is a correct answer.
            for (int n = 0; n < 100; ++n) {
                (void)holder->current();
                route->fallBackToSupabase();
            }
        });
    // All threads must finish before the final host is checked.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(holder->current(), CleanupHost::supabase);
    // A second move after the first changes nothing and does not toggle back.
    route->fallBackToSupabase();
    EXPECT_EQ(holder->current(), CleanupHost::supabase);
}

} // namespace
} // namespace scrivet
