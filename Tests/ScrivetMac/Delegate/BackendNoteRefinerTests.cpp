// The note clients as the application makes them, against the stand-in backend that Scripts/run
// starts: a refinement comes back tidied whatever it asks for, a title is the note's first five words,
// and both are answered only for the account's access token: a token the backend never issued is
// refused, refreshed once and sent again; without a usable session nothing is refined.

#include "ScrivetMac/Delegate/BackendNoteRefiner.hpp"
#include "ScrivetMac/Delegate/BackendNoteTitler.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"
#include "Support/TestBackend/TestBackendRefine.hpp"
#include "Support/TestBackend/TestBackendTitle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

class StandInNoteClientsTest : public ::testing::Test {
protected:
    StandInNoteClientsTest() {
        auth.requestCode("zoë@example.fr");
        session = auth.verifyCode("zoë@example.fr", standIn.pendingCode("zoë@example.fr").value_or(""));
    }
    std::shared_ptr<SessionManager> sessions(AuthSession held) {
        return std::make_shared<SessionManager>(std::make_shared<SupabaseAuth>(config, http, clock), std::move(held),
                                                nullptr, clock, nullptr, nullptr);
    }
    std::vector<test::RecordedRequest> calls(std::string_view path) const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : backend.requests())
            if (request.path == path) found.push_back(std::move(request));
        return found;
    }

    test::TestBackend backend;
    test::HostedStandIn standIn{backend, nullptr};
    SupabaseConfig config{standIn.baseURL(), "stand-in"};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    SystemClock clock;
    SupabaseAuth auth{config, http, clock};
    AuthSession session;
};

TEST_F(StandInNoteClientsTest, ARefinementComesBackTidiedWhateverItAsksFor) {
    BackendNoteRefiner refiner(config, sessions(session), http, clock);
    const struct {
        std::optional<std::string> instruction;
        std::optional<std::string> transform;
    } asks[] = {{std::nullopt, "polish"}, {std::nullopt, "promptEngineer"}, {"Make it formal", "custom"},
                {"Shorter please", std::nullopt}};
    for (const auto& ask : asks) {
        EXPECT_EQ(refiner.refine("um so i think   we ship on friday with zoë", ask.instruction, ask.transform,
                                 std::nullopt, {}),
                  "So I think we ship on friday with zoë.")
            << ask.transform.value_or("none");
    }
    const auto sent = calls(test::TestRefineBackend::path);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session.accessToken);
    EXPECT_EQ(nlohmann::json::parse(sent[2].body).value("instruction", ""), "Make it formal");
}

TEST_F(StandInNoteClientsTest, ATitleIsTheNotesFirstFiveWords) {
    BackendNoteTitler titler(config, sessions(session), http, clock);
    EXPECT_EQ(titler.title("Réunion à Genève mardi avec Zoë et Łukasz", {}), "Réunion à Genève mardi avec");
}

// The account's own refresh token gets a fresh access token for the one resend; a session the backend
// knows nothing of is refused at both clients.
TEST_F(StandInNoteClientsTest, OnlyTheAccountsAccessTokenIsAnswered) {
    AuthSession stale = session;
    stale.accessToken = test::jwtShapedToken(R"({"sub":")" + session.userId + R"(","exp":4102444800})", "forged");
    BackendNoteRefiner refreshed(config, sessions(stale), http, clock);
    EXPECT_EQ(refreshed.refine("hello there", std::nullopt, "polish", std::nullopt, {}), "Hello there.");
    const auto sent = calls(test::TestRefineBackend::path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + stale.accessToken);
    EXPECT_NE(sent[1].header("Authorization"), sent[0].header("Authorization"));

    const AuthSession unknown{"not-a-token", "not-a-refresh-token", session.userId, session.email,
                              clock.now() + 24h};
    BackendNoteRefiner refused(config, sessions(unknown), http, clock);
    EXPECT_ANY_THROW(refused.refine("hello there", std::nullopt, "polish", std::nullopt, {}));
    BackendNoteTitler untitled(config, sessions(unknown), http, clock);
    EXPECT_ANY_THROW(untitled.title("hello there", {}));
    EXPECT_EQ(calls(test::TestRefineBackend::path).size(), 3u) << "sent once, not again without a fresh token";
}

} // namespace
} // namespace scrivet
