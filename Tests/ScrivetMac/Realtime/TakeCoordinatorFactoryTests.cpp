#include "ScrivetMac/Realtime/MacSonioxTakeCoordinatorFactory.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include "Support/KitTesting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendSoniox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The application's factory: a take with its owner's tokens gets a coordinator that calls the backend
// under those tokens and keeps its files in the given root; a take without tokens gets none.
TEST(TakeCoordinatorFactory, ACoordinatorCallsTheBackendAsTheTakesOwnerAndKeepsItsFolderInTheRoot) {
    test::TestBackend server;
    test::TestSonioxBackend soniox{server};
    soniox.script(test::SonioxCallKind::admission, {test::SonioxScriptedReply::json(200, R"({"route":"completed"})")});
    testsupport::TemporaryDirectory root;
    auto clock = std::make_shared<ManualClock>();
    const auto make = makeMacSonioxTakeCoordinatorFactory(
        {SupabaseConfig{soniox.baseURL(), "anon-key"}, makeCurlHttpClient(), clock.get(), root.path(), {}});

    MacSonioxTakeArguments take;
    take.takeID = "6B29FC40-CA47-1067-B31D-00DD010662DA";
    take.localDay = "2026-12-14";
    take.languages = {"de", "fr"};
    take.appBuild = 42;
    take.platform = "linux";
    take.releaseOwner = "user-1";
    EXPECT_EQ(make(take), nullptr);

    auto sessions = std::make_shared<SessionManager>(
        nullptr, AuthSession{"access-1", "refresh-1", "user-1", "", clock->now() + 3600s}, nullptr, *clock, nullptr,
        nullptr);
    take.tokens = sessions->ownerBoundTokenProvider("user-1");
    auto made = std::dynamic_pointer_cast<net::MacSonioxTakeCoordinator>(make(take));
    ASSERT_NE(made, nullptr);
    made->begin();
    std::optional<net::ControlSignal> signal;
    ASSERT_TRUE(test::eventually([&] { return (signal = made->signals().next(0)).has_value(); }));
    EXPECT_EQ(*signal, (net::ControlSignal{net::ControlSignal::AdmittedCompleted{}}));
    ASSERT_TRUE(made->waitForBackgroundWork(10s));

    const auto calls = soniox.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer access-1");
    const auto body = nlohmann::json::parse(calls[0].request.body);
    EXPECT_NE(body.dump().find(take.takeID), std::string::npos);
    EXPECT_EQ(made->directory(), root.path() / take.takeID);
    EXPECT_TRUE(std::filesystem::exists(root.path() / take.takeID / "attempted"));
}

// A take cancelled with its release as the account signs out (the session cleared as soon as the cancel
// returns, while the admission is still on the wire): the release goes out in the background with the
// token of the session the take belongs to, although that session has ended.
TEST(TakeCoordinatorFactory, ATakeCancelledAtSignOutIsReleasedWithItsSessionsToken) {
    test::TestBackend server;
    test::TestSonioxBackend soniox{server};
    test::Gate admissionHeld;
    soniox.script(test::SonioxCallKind::admission,
                  {test::SonioxScriptedReply{200, R"({"route":"completed"})", std::nullopt, admissionHeld}});
    testsupport::TemporaryDirectory root;
    auto clock = std::make_shared<ManualClock>();
    const auto make = makeMacSonioxTakeCoordinatorFactory(
        {SupabaseConfig{soniox.baseURL(), "anon-key"}, makeCurlHttpClient(), clock.get(), root.path(), {}});
    auto sessions = std::make_shared<SessionManager>(
        nullptr, AuthSession{"access-1", "refresh-1", "user-1", "", clock->now() + 3600s}, nullptr, *clock, nullptr,
        nullptr);
    MacSonioxTakeArguments take;
    take.takeID = "6B29FC40-CA47-1067-B31D-00DD010662DA";
    take.localDay = "2026-12-14";
    take.releaseOwner = "user-1";
    take.tokens = sessions->ownerBoundTokenProvider("user-1");
    auto made = std::dynamic_pointer_cast<net::MacSonioxTakeCoordinator>(make(take));
    ASSERT_NE(made, nullptr);
    made->begin();
    ASSERT_TRUE(test::eventually([&] { return soniox.calls().size() == 1; }));

    made->cancelTake(true);
    sessions->set(std::nullopt);
    const auto releases = [&] {
        std::vector<test::SonioxCall> found;
        for (auto& call : soniox.calls())
            if (call.kind == test::SonioxCallKind::cancelRelease) found.push_back(std::move(call));
        return found;
    };
    EXPECT_TRUE(test::eventually([&] { return !releases().empty(); })) << "the release never reached the backend";
    admissionHeld.open();
    ASSERT_TRUE(made->waitForBackgroundWork(10s));
    const auto sent = releases();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(nlohmann::json::parse(sent[0].request.body).at("action"), "cancel_release");
}

} // namespace
} // namespace scrivet
