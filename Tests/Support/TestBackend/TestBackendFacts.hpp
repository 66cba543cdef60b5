#pragma once
// The remembered facts' server side on the test backend, beside the REST tables that store them
// ("user_facts" and "user_profile"): "rpc/rebuild_own_profile" rebuilds the signed-in user's profile
// text from the facts they hold (their "Name: " line first when the profile has one, then one line per
// pinned and per active fact, pinned first, each group in the order written) and answers null; a user
// without a valid token gets 401. With seeding on, an account reads a small set of facts (one pinned,
// two active, one proposed) the first time it reads its facts with none stored, so that the stand-in's
// memory section can be seen by hand.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: any method from any thread while the backend serves.
class TestFactsBackend {
public:
    // Routes the rebuild on `backend`; `rest` must serve "user_facts" and "user_profile".
    TestFactsBackend(TestBackend& backend, TestAuthBackend& auth, TestRestBackend& rest);

    // A new account's first read of its facts finds the seeded ones.
    void seedNewAccounts();
    static std::vector<nlohmann::json> seededFacts();
    // How many rebuilds were asked for.
    int rebuilds() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
