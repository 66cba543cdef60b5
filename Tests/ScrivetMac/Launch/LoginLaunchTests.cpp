// Launch at login: which launches are login launches, and bringing the registration in line with the
// setting, with the in-memory correction when the change fails.

#include "ScrivetMac/Launch/LoginLaunch.hpp"

#include <gtest/gtest.h>

namespace scrivet::testing {
namespace {

class ScriptedLoginItem final : public LoginItemService {
public:
    // Must hold at least one entry before status() is called, since front() on an empty vector is
    // undefined.
    std::vector<LoginItemStatus> statuses; // answered in turn; the last one repeats
    bool succeeds = true;
    std::vector<std::string> calls;

    LoginItemStatus status() override {
        calls.push_back("status");
        // Copied before the erase, which would leave a reference to the front element invalid.
        // With {notFound, enabled} the first call answers notFound and the later ones enabled.
        const LoginItemStatus answer = statuses.front();
        if (statuses.size() > 1) statuses.erase(statuses.begin());
        return answer;
    }
    // Leaves statuses alone, so a successful registration does not turn the next answer into
    // enabled; the script decides that.
    bool registerItem() override { calls.push_back("register"); return succeeds; }
    bool unregisterItem() override { calls.push_back("unregister"); return succeeds; }
};

TEST(LoginLaunch, OnlyTheMarkerAsFirstArgumentIsALoginLaunch) {
    struct Case { std::vector<std::string> arguments; bool login; };
    // The match is exact, case included, and only the first argument counts: {--record,
    // --at-login} holds the marker second and is no login launch.
    for (const Case& c : {Case{{}, false}, Case{{"--at-login"}, true}, Case{{"scrivet://toggle"}, false},
                          Case{{"--record", "--at-login"}, false}, Case{{"--at-login=1"}, false},
                          Case{{"--AT-LOGIN"}, false}}) {
        EXPECT_EQ(isLoginItemLaunch(c.arguments), c.login) << ::testing::PrintToString(c.arguments);
    }
}

// Only enabled counts as on; the other three statuses lead to a registration when the setting is
// on and to no change when it is off. The status is read a second time only after a refused
// change, and that reading becomes the correction.
TEST(LoginLaunch, ReconcilesTheRegistrationWithTheSetting) {
    using S = LoginItemStatus;
    struct Case {
        const char* name;
        bool wanted;
        std::vector<S> statuses;
        bool succeeds;
        std::vector<std::string> calls;
        // Empty when nothing failed. After a refusal it carries the fresh reading even where that
        // equals the setting: onRefusedButEnabledMeanwhile reads notFound, fails to register,
        // reads enabled and yields true.
        std::optional<bool> correction;
    };
    const std::vector<Case> cases{
        {"onAndEnabled", true, {S::enabled}, true, {"status"}, std::nullopt},
        {"offAndNotRegistered", false, {S::notRegistered}, true, {"status"}, std::nullopt},
        {"offAndTurnedOffByUser", false, {S::requiresApproval}, true, {"status"}, std::nullopt},
        {"offAndStale", false, {S::notFound}, true, {"status"}, std::nullopt},
        {"onRegisters", true, {S::notRegistered}, true, {"status", "register"}, std::nullopt},
        {"onRetriesAwaitingApproval", true, {S::requiresApproval}, true, {"status", "register"}, std::nullopt},
        {"onRetriesStale", true, {S::notFound}, true, {"status", "register"}, std::nullopt},
        {"offUnregisters", false, {S::enabled}, true, {"status", "unregister"}, std::nullopt},
        {"onRefusedReadsOff", true, {S::requiresApproval}, false, {"status", "register", "status"}, false},
        {"offRefusedReadsOn", false, {S::enabled}, false, {"status", "unregister", "status"}, true},
        {"onRefusedButEnabledMeanwhile", true, {S::notFound, S::enabled}, false, {"status", "register", "status"},
         true},
    };
    for (const Case& c : cases) {
        ScriptedLoginItem item;
        item.statuses = c.statuses;
        item.succeeds = c.succeeds;
        EXPECT_EQ(reconcileLaunchAtLogin(c.wanted, item), c.correction) << c.name;
        EXPECT_EQ(item.calls, c.calls) << c.name;
    }
}

} // namespace
} // namespace scrivet::testing
