// The durable take coordinator as the controller and the sync session reach it: through their
// interfaces, handlers land in the coordinator and its switches, root and admission age show.

#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetMac/Durability/CoordinatorProbe.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <gtest/gtest.h>


namespace scrivet {
namespace {

// Passes `drain` on unresolved, so the coordinator itself has to settle what an unset value means.
// It keeps the clock's address, which is why each test declares its clock first.
std::shared_ptr<MacDurableTakeCoordinator> coordinator(Clock& clock, bool enabled, std::optional<bool> drain) {
    MacDurableTakeCoordinator::Options options;
    options.enabled = enabled;
    options.drainEnabled = drain;
    options.clock = &clock;
    options.baseURL = "/nonexistent/durable-base";
    return std::make_shared<MacDurableTakeCoordinator>(std::move(options));
}

TEST(CoordinatorInterfacesTest, SwitchesAreTheCoordinatorsAndHandlersLandInIt) {
    ManualClock clock; // outlives the coordinators made here
    // An unset drain switch follows the main one, and a set one wins: {true, unset} expects
    // draining on, {false, unset} expects it off, and {true, false} expects it off although the
    // coordinator is enabled.
    for (const auto& [enabled, drain] : std::vector<std::pair<bool, std::optional<bool>>>{
             {true, std::nullopt}, {false, std::nullopt}, {true, false}}) {
        const auto made = coordinator(clock, enabled, drain);
        const MacWeakConnectivityDurability& durability = *made;
        EXPECT_EQ(durability.isEnabled(), enabled);
        EXPECT_EQ(durability.isDrainEnabled(), drain.value_or(enabled));
    }

    const auto made = coordinator(clock, true, std::nullopt);
    MacWeakConnectivityDurability& durability = *made;
    // The handlers capture this by reference, and it is destroyed before `made`. The second
    // installHandlers call at the end drops them while it still exists.
    std::vector<std::string> heard;
    MacDurabilityHandlers handlers;
    handlers.onRetry = [&](const MacDurableWork&) { heard.push_back("retry"); };
    handlers.onRecoveredResult = [&](const MacDurableWork&, const MacDurableResult&) {
        heard.push_back("recovered");
        return true;
    };
    handlers.onAcknowledgeOperation = [&](const std::shared_ptr<TokenProvider>&, const ASRRequestIdentityHeaders&,
                                          CancelToken) { heard.push_back("acknowledge"); };
    handlers.onDeleteTake = [&](const std::string&, const std::string& takeID, const std::shared_ptr<TokenProvider>&,
                                CancelToken) { heard.push_back("delete " + takeID); };
    handlers.onCancelTake = [&](const std::string& takeID) { heard.push_back("cancel " + takeID); };
    // Hands back its `committed` argument, so the check below proves both that the argument
    // arrives and that the result returns.
    handlers.onCaptureFailure = [&](const std::string&, bool committed, const std::string& message) {
        heard.push_back("capture " + message);
        return committed;
    };
    handlers.onStorageFailure = [&](const std::string& message) { heard.push_back("storage " + message); };
    durability.installHandlers(std::move(handlers));

    auto& c = *made;
    const MacDurableWork work;
    // Calls the stored handler directly, past the coordinator's own logic. This shows where
    // handlers land, not when the coordinator would call them.
    durableState(c).onRetry(work);
    EXPECT_TRUE(durableState(c).onRecoveredResult(work, MacDurableResult{}));
    // A null token provider and empty headers do no harm here, since the test's handler leaves its
    // parameters unnamed and unread.
    durableState(c).onAcknowledgeOperation(nullptr, {}, {});
    durableState(c).onDeleteTake("owner", "T1", nullptr, {});
    durableState(c).onCancelTake("T2");
    EXPECT_TRUE(durableState(c).onCaptureFailure("T3", true, "disk full"));
    durableState(c).onStorageFailure("no space");
    // Compares order as well as content. "T3" is absent because the capture handler records the
    // message and not the take.
    EXPECT_EQ(heard, (std::vector<std::string>{"retry", "recovered", "acknowledge", "delete T1", "cancel T2",
                                               "capture disk full", "storage no space"}));

    // Installed again: the earlier handlers are gone.
    durability.installHandlers({});
    // Installing replaces the whole set and does not merge, so an empty struct clears all seven.
    // They share one check, so a failure does not tell which handler was left.
    EXPECT_FALSE(durableState(c).onRetry || durableState(c).onRecoveredResult ||
                 durableState(c).onAcknowledgeOperation || durableState(c).onDeleteTake ||
                 durableState(c).onCancelTake || durableState(c).onCaptureFailure || durableState(c).onStorageFailure);
}

TEST(CoordinatorInterfacesTest, TakesTheCoordinatorDoesNotKnowAreRefusedAndTheSyncEngineReachesIt) {
    ManualClock clock; // outlives the coordinators made here
    const auto made = coordinator(clock, true, std::nullopt);
    MacWeakConnectivityDurability& durability = *made;
    SyncDurableTakes& sync = *made;
    // Well formed, so it gets past UUID parsing, which the call to requestClip below dereferences
    // unchecked. Refusal must then come from the take being unknown, unlike "not-a-take", which
    // fails on its form.
    const std::string unknown = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    EXPECT_FALSE(durability.deleteTake("not-a-take")); // no UUID: nothing is written
    EXPECT_EQ(durability.materializeAudio(unknown), std::nullopt);
    durability.requestClip(unknown, *Uuid::parse(unknown), std::string(44, '\0'));
    // requestClip returns nothing to check, so the empty map is the evidence that none of the
    // three calls created an entry.
    EXPECT_TRUE(durableState(*made).entries.empty());

    // An engine handle that stays valid while `owner` lives (no engine is built for this).
    const auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares the reference count of `owner` but stores a null pointer.
    // The handle must never be dereferenced, yet a weak pointer made from it counts as live.
    const std::shared_ptr<SyncEngine> engine(owner, nullptr);
    sync.attachSyncEngine(engine);
    EXPECT_FALSE(durableState(*made).syncEngine.expired());
    sync.detachSyncEngine();
    // `engine` and `owner` are still in scope, so the count has not dropped to zero. Only
    // detaching can have emptied the coordinator's weak pointer.
    EXPECT_TRUE(durableState(*made).syncEngine.expired());
}

TEST(CoordinatorInterfacesTest, TheRootAndTheHeldAdmissionsAgeAreTheCoordinators) {
    ManualClock clock; // outlives the coordinators made here
    const auto made = coordinator(clock, true, std::nullopt);
    const MacWeakConnectivityDurability& durability = *made;
    // The coordinator adds a directory of its own to the base path; only that last component is
    // checked.
    EXPECT_EQ(durability.rootURL().filename(), "durable-takes-v1");
    // Checked before anything is planted, so the later match cannot come from a value that was
    // already there.
    EXPECT_EQ(durability.storageAdmissionAssessedAt(), std::nullopt);
    CaptureStorageAdmission admission;
    // A fixed instant unrelated to the manual clock, so a coordinator that answered with the
    // current time would fail the comparison.
    admission.assessedAt = Date{} + std::chrono::seconds(1'800'000'000);
    durableState(*made).storageAdmission = admission;
    EXPECT_EQ(durability.storageAdmissionAssessedAt(), admission.assessedAt);
}

} // namespace
} // namespace scrivet
