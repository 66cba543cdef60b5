// The test backend's seeded random faults, as the libcurl client meets them: stalls, dropped
// connections and 401 answers, none unless asked for, the same ones again for the same seed.

#include "ScrivetCore/Net/HttpClient.hpp"
#include "Support/TestBackend/TestBackend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::InjectedFaults;
using test::RandomFaults;
using test::ScriptedResponse;
using test::TestBackend;

// A backend with `faults` whose one route counts its runs and answers 200 with a 1,000-byte body.
struct FaultyBackend {
    explicit FaultyBackend(const RandomFaults& faults) : backend(TestBackend::Options{.faults = faults}) {
        backend.route("GET", "/routed", [runs = runs](const test::RecordedRequest&) {
            ++*runs;
            return ScriptedResponse::text(200, std::string(1000, 'x'));
        });
    }

    // What each of `count` requests in turn ended with: "200", "401", or the transport error's kind.
    std::vector<std::string> send(std::size_t count, std::chrono::milliseconds idleTimeout = 5s) {
        std::vector<std::string> outcomes;
        for (std::size_t i = 0; i < count; ++i) {
            HttpRequest request;
            request.method = "GET";
            request.url = backend.httpUrl("/routed");
            request.idleTimeout = idleTimeout;
            try {
                const auto response = client->send(request);
                outcomes.push_back(std::to_string(response.status));
                if (response.status == 200 && response.body != std::string(1000, 'x')) outcomes.back() += " cut";
            } catch (const TransportError& error) {
                outcomes.push_back(error.kind() == TransportErrorKind::timedOut ? "timed out" : "transport error");
            }
        }
        return outcomes;
    }

    std::shared_ptr<std::atomic<std::size_t>> runs = std::make_shared<std::atomic<std::size_t>>(0);
    TestBackend backend;
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
};

TEST(TestBackendFaults, WithoutChancesEveryRequestGetsItsRoutesReply) {
    FaultyBackend faulty(RandomFaults{.seed = 3});
    EXPECT_EQ(faulty.send(12), std::vector<std::string>(12, "200"));
    EXPECT_EQ(faulty.backend.injectedFaults(), InjectedFaults{});
    EXPECT_EQ(*faulty.runs, 12u);
}

TEST(TestBackendFaults, EachFaultShowsOnTheWireAndIsCounted) {
    const struct {
        const char* name;
        RandomFaults faults;
        std::chrono::milliseconds idleTimeout;
        std::string outcome;
        bool routeRuns; // for every request, or (false) for none but the drops halfway through the reply
    } cases[] = {
        {"a short stall delays the whole reply", {.stallChance = 1, .stall = test::Millis(20)}, 5s, "200", true},
        {"a stall longer than the idle time-out", {.stallChance = 1, .stall = test::Millis(10'000)}, 200ms,
         "timed out", true},
        {"a 401 instead of the route", {.unauthorizedChance = 1}, 5s, "401", false},
        {"a dropped connection", {.seed = 11, .dropChance = 1}, 5s, "transport error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyBackend faulty(c.faults);
        constexpr std::size_t count = 8;
        EXPECT_EQ(faulty.send(count, c.idleTimeout), std::vector<std::string>(count, c.outcome));
        // Each request the server read drew one fault (the client may resend on a dropped connection).
        const std::size_t received = faulty.backend.requests().size();
        const InjectedFaults injected = faulty.backend.injectedFaults();
        EXPECT_EQ(injected.stalls, c.faults.stallChance > 0 ? received : 0u);
        EXPECT_EQ(injected.unauthorized, c.faults.unauthorizedChance > 0 ? received : 0u);
        EXPECT_EQ(injected.dropsUnanswered + injected.dropsInReply, c.faults.dropChance > 0 ? received : 0u);
        EXPECT_EQ(*faulty.runs, c.routeRuns ? received : injected.dropsInReply);
        if (c.faults.dropChance > 0) {
            // Both kinds of drop are drawn.
            EXPECT_GT(injected.dropsUnanswered, 0u);
            EXPECT_GT(injected.dropsInReply, 0u);
        }
    }
}

TEST(TestBackendFaults, TheSameSeedDrawsTheSameFaultsAnotherSeedOthers) {
    auto run = [](std::uint64_t seed) {
        FaultyBackend faulty(RandomFaults{
            .seed = seed, .stallChance = 0.2, .stall = test::Millis(1), .dropChance = 0.2, .unauthorizedChance = 0.2});
        auto outcomes = faulty.send(40);
        return std::pair(outcomes, faulty.backend.injectedFaults());
    };
    const auto first = run(7);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8).first, first.first);
    // Every kind was drawn, and the chances left some requests untouched.
    const auto& [outcomes, injected] = first;
    EXPECT_GT(injected.stalls, 0u);
    EXPECT_GT(injected.unauthorized, 0u);
    EXPECT_GT(injected.dropsUnanswered + injected.dropsInReply, 0u);
    EXPECT_GT(std::count(outcomes.begin(), outcomes.end(), "200"), std::ptrdiff_t(injected.stalls));
}

} // namespace
} // namespace scrivet
