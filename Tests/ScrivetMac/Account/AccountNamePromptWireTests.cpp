// The name prompt with a real sync session against the loopback test backend: a name submitted in the
// prompt reaches the account's profile row (display name first, then the memory text seeded from what
// the account held) and the local dictionary.

#include "ScrivetMac/Account/AccountNamePrompt.hpp"

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace scrivet {
namespace nameprompt_wire_tests {

// Each run takes one path: the store is filled from the backend, the window factory hands the
// prompt's callbacks to the test, and calling onSubmit plays the user pressing the button. The
// results are then read from the requests sent, the backend row and the local store. Work is
// queued, so device.settle() has to follow each step before its effects are checked.
struct SessionHost final : NamePromptHost {
    std::shared_ptr<AccountProfileSync> engine;
    bool isSignedIn() const override { return true; }
    std::optional<std::string> currentUserId() const override { return std::string(test::SyncTestBackend::userId); }
    bool isOnboardingOpen() const override { return false; }
    bool isSignInWindowVisible() const override { return false; }
    std::shared_ptr<AccountProfileSync> syncEngine() const override { return engine; }
};

// Shows nothing, because the test drives the prompt through the captured actions alone.
struct NoWindow final : NamePromptWindow {
    void present() override {}
    void close() override {}
};

TEST(AccountNamePromptWireTest, ASubmittedNameReachesTheAccountInOrder) {
    test::SyncTestBackend server;
    testsupport::TemporaryDirectory folder;
    ManualClock clock{test::syncTestStart()};
    test::SyncDevice device(server, clock, folder.path() / "device");
    const std::string user = test::SyncTestBackend::userId;
    // The empty display name leaves the prompt something to ask for, and the existing text shows
    // later whether the seeding keeps it.
    server.rest.write("user_profile", user, {{"user_id", user}, {"display_name", ""}, {"profile", "Works at Acme."}});
    device.engine->refreshUserProfile({});
    device.settle();
    // The local copy must hold the old text before the submit, or a lost text below could just
    // mean a refresh that never arrived.
    ASSERT_EQ(device.store->userProfile.value(), (UserProfile{"", "Works at Acme."}));

    SessionHost host;
    host.engine = syncEngineProfileSync(device.engine);
    NamePromptActions actions;
    // The factory stores the callbacks in actions, which is declared before prompt and so outlives
    // it.
    auto prompt = AccountNamePrompt::make({host, *device.store, device.defaults, device.mainQueue,
                                           [&](NamePromptActions given) {
                                               actions = std::move(given);
                                               return std::make_unique<NoWindow>();
                                           }});
    prompt->observeProfileForNamePrompt();
    device.settle();
    ASSERT_TRUE(prompt->isNamePromptOpen());
    // Drops the traffic of the setup, so that only requests caused by the submit are compared.
    server.backend.clearRequests();

    // The three spaces must collapse to one: every expected value below has "Ada Lovelace".
    actions.onSubmit("Ada   Lovelace");
    device.settle();

    std::vector<nlohmann::json> sent;
    for (const auto& request : server.backend.requests())
        if (request.method == "POST" && request.path == "/rest/v1/user_profile")
            sent.push_back(nlohmann::json::parse(request.body));
    // Comparing the whole list checks order and number at once: two posts, each carrying a single
    // column.
    EXPECT_EQ(sent, (std::vector<nlohmann::json>{
                        nlohmann::json::parse(R"([{"display_name":"Ada Lovelace"}])"),
                        nlohmann::json::parse(R"([{"profile":"Name: Ada Lovelace\nWorks at Acme."}])")}));
    const auto rows = server.rest.rows("user_profile", user);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().value("display_name", ""), "Ada Lovelace");
    EXPECT_EQ(rows.front().value("profile", ""), "Name: Ada Lovelace\nWorks at Acme.");
    EXPECT_EQ(device.store->userProfile.value(), (UserProfile{"Ada Lovelace", "Name: Ada Lovelace\nWorks at Acme."}));
    // One name gives three terms, the full name and each of its words; sorting keeps the
    // dictionary's own order out of the check.
    std::vector<std::string> terms;
    for (const auto& entry : device.store->dictionary.value().all()) terms.push_back(entry.canonical);
    std::sort(terms.begin(), terms.end());
    EXPECT_EQ(terms, (std::vector<std::string>{"Ada", "Ada Lovelace", "Lovelace"}));
    EXPECT_FALSE(prompt->isNamePromptOpen());
    prompt->closeForSignOut();
}

} // namespace nameprompt_wire_tests
} // namespace scrivet
