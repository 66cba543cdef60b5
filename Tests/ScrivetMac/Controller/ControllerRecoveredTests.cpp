// Recovered results reaching the history or the Slate, the cancellation of a durable take, and storage
// failures of a durable capture while it records or after it stopped.

#include "ControllerFixture.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace scrivet::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Written in lower case on purpose: tests pass it through upperCased() to check that take IDs
// match whatever their case.
constexpr const char* recoveredTakeID = "0b7e8d52-3c1a-4f0e-9a6b-5d4c3b2a1f0e";

// Changes ASCII letters only, by their distance of 32: 'b' (98) becomes 'B' (66). Digits and
// hyphens pass unchanged, so the result is the same UUID.
std::string upperCased(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

class RecoveredTest : public ControllerFixture {
protected:
    RecoveredTest() {
        // The callback captures `this`, so the observer must be removed before the fixture's
        // members go; the destructor does that while `slatePosts` still exists.
        slateNotices = notifications.addObserver(AppNotification::scrivetSlateDictated,
                                                 [this](const NotificationCenter::UserInfo& info) {
                                                     auto it = info.find("object");
                                                     // A post without an object is kept as an empty
                                                     // string, so it still counts in the tests that
                                                     // compare the whole list.
                                                     slatePosts.push_back(it == info.end() ? "" : it->second);
                                                 });
    }
    ~RecoveredTest() override { notifications.removeObserver(slateNotices); }

    // Builds work that finishRecovered accepts as it stands: it belongs to the signed-in user and
    // goes to an app. The refusal cases each spoil one thing about it.
    MacDurableWork work(std::string takeID = recoveredTakeID) const {
        MacDurableWork w;
        w.identity = DurableTakeIdentity(userID, "generation-1", "x", DurableTakePurpose::normal, 1, "2026-12-13", Date{});
        w.identity.takeID = std::move(takeID); // as handed over, unchecked
        w.recipe.mode = FormattingMode::polished;
        w.recipe.destination = MacDurableRecipe::FocusedApp{"Mail", "org.example.Mail", 4242};
        w.dictionaryData = UserDictionary().encoded();
        // 64000 bytes are 32000 samples of 16 bits, which at 16000 a second last 2 s. The 44 bytes
        // before them only take up the room of a header.
        w.wav = std::string(44, '\0') + std::string(64000, '\1'); // 2 s
        return w;
    }
    static MacDurableResult recovered(std::string cleaned = "Lunch with Zoë at Café Noir.") {
        return {"lunch with zoe at cafe noir", std::move(cleaned), true, "en", {"Zoë"}, {"Café Noir"}};
    }

    std::size_t slateNotices = 0;
    std::vector<std::string> slatePosts;
};

// --- finishRecovered ------------------------------------------------------------------------------------

TEST_F(RecoveredTest, FinishRecoveredRefusesWithoutTouchingHistoryOrSlate) {
    struct Refusal {
        const char* name;
        // Gets the fixture as well as the work, because some refusals come from the surroundings
        // and others from the work itself.
        std::function<void(RecoveredTest&, MacDurableWork&)> arrange;
    };
    const Refusal refusals[] = {
        {"drain off", [](RecoveredTest& t, MacDurableWork&) { t.durability->enabled = false; }},
        {"signed out", [](RecoveredTest& t, MacDurableWork&) {
             // The sign-out comes before the rebuild, so that the new controller starts without a
             // user.
             t.signOut();
             t.makeController(true);
         }},
        {"another account's take", [](RecoveredTest&, MacDurableWork& w) { w.identity.ownerID = "user-2"; }},
        {"commit no longer admitted", [](RecoveredTest& t, MacDurableWork&) { t.durability->commitAllowed = false; }},
        {"take ID no UUID", [](RecoveredTest&, MacDurableWork& w) { w.identity.takeID = "not-a-uuid"; }},
        {"Slate gone", [](RecoveredTest& t, MacDurableWork& w) {
             w.recipe.destination = MacDurableRecipe::Slate{Uuid::random()};
             // Unlike the next case, where the Slate exists but declines the note, here the
             // controller is built without any Slate.
             t.hasSlate = false;
             t.makeController(true);
         }},
        {"Slate refuses the note", [](RecoveredTest& t, MacDurableWork& w) {
             w.recipe.destination = MacDurableRecipe::Slate{Uuid::random()};
             t.slate->durableWritable = false;
         }},
    };
    for (const auto& refusal : refusals) {
        // A new controller for each case, so that what the cleanup at the end of the loop restored
        // is in force again.
        makeController(true);
        auto w = work();
        refusal.arrange(*this, w);
        EXPECT_FALSE(controller->finishRecovered(w, recovered())) << refusal.name;
        EXPECT_TRUE(store->history.value().empty()) << refusal.name;
        // Neither the clip nor the finalizing step may run on a refusal, since either would treat
        // the take as delivered.
        EXPECT_EQ(durability->count("clip"), 0) << refusal.name;
        EXPECT_EQ(durability->count("historyFinalized"), 0) << refusal.name;
        EXPECT_TRUE(controller->state.value().is<TakeState::Idle>()) << refusal.name;
        // Undoes whatever any case may have changed, without asking which one ran. A new case that
        // alters something else must restore it here too.
        durability->enabled = true;
        durability->commitAllowed = true;
        slate->durableWritable = true;
        hasSlate = true;
        signIn();
    }
    // Checked once after the loop, because the list collects the notes of all cases.
    EXPECT_THAT(slate->durablyDictated, IsEmpty());
}

TEST_F(RecoveredTest, FinishRecoveredCompletesTheRowOnceAndTellsTheUser) {
    makeController(true);
    ASSERT_TRUE(controller->finishRecovered(work(), recovered()));
    const auto rows = store->history.value();
    ASSERT_EQ(rows.size(), 1u);
    // The row takes the take's own ID, which is how a second delivery finds the same row instead
    // of adding another.
    EXPECT_EQ(rows[0].id.lowercaseString(), recoveredTakeID);
    EXPECT_EQ(rows[0].cleaned, "Lunch with Zoë at Café Noir.");
    EXPECT_EQ(rows[0].appName, std::optional<std::string>("Mail"));
    EXPECT_EQ(rows[0].mode, std::optional<std::string>("polished"));
    // Counted from the cleaned text: Lunch, with, Zoë, at, Café and Noir make 6.
    EXPECT_EQ(store->stats.value().totalWords, 6);
    EXPECT_EQ(controller->state.value(), TakeState::saved("Finished — saved in History"));
    EXPECT_THAT(sounds->names(), ElementsAre("Morse"));
    EXPECT_EQ(durability->count(std::string("historyFinalized:") + recoveredTakeID), 1);
    EXPECT_EQ(durability->count("clip", recoveredTakeID), 1);
    // The notice is still there after 2.4 s and gone after 2.6 s, so its time ends between the two
    // without the test fixing the exact moment.
    advance(2400ms);
    EXPECT_FALSE(controller->state.value().is<TakeState::Idle>());
    advance(200ms);
    EXPECT_TRUE(controller->state.value().is<TakeState::Idle>());

    // Delivered again (the row is already complete): finalized and clipped again, counted once.
    ASSERT_TRUE(controller->finishRecovered(work(), recovered()));
    EXPECT_EQ(store->history.value().size(), 1u);
    EXPECT_EQ(store->stats.value().totalWords, 6);
    // The counts run over both deliveries, so 2 means once for each. Both steps therefore have to
    // bear being repeated for the same take.
    EXPECT_EQ(durability->count("historyFinalized"), 2);
    EXPECT_EQ(durability->count("clip"), 2);
}

TEST_F(RecoveredTest, FinishRecoveredIntoTheSlateWritesTheNoteAndPostsOnlyOnTheFirstCompletion) {
    makeController(true);
    const Uuid note = Uuid::random();
    auto w = work();
    w.recipe.destination = MacDurableRecipe::Slate{note};
    ASSERT_TRUE(controller->finishRecovered(w, recovered("Slate text.")));
    ASSERT_TRUE(controller->finishRecovered(w, recovered("Slate text.")));
    EXPECT_EQ(slate->durablyDictated, (std::vector<std::string>{"Slate text.", "Slate text."}))
        << "the Slate store itself applies a take once";
    // Exactly one post for two deliveries, carrying the note's ID in upper case.
    EXPECT_THAT(slatePosts, ElementsAre(note.uppercaseString()));
    // The name comes from the destination, so a take for the Slate does not appear under an app.
    EXPECT_EQ(store->history.value().at(0).appName, std::optional<std::string>("Slate"));
}

TEST_F(RecoveredTest, FinishRecoveredLeavesAForegroundTakeAlone) {
    makeController(true);
    // While recording.
    startTake();
    feed(30);
    // Kept as a whole for comparison: the recovered take is completed in full, yet the listening
    // state must not change at all.
    const auto listening = controller->state.value();
    ASSERT_TRUE(controller->finishRecovered(work(), recovered()));
    EXPECT_EQ(controller->state.value(), listening);
    EXPECT_EQ(durability->count("clip", recoveredTakeID), 1);
    // "Morse" is the sound of a recovered take's notice; while the user records, it is left out
    // together with the state change.
    EXPECT_THAT(sounds->names(), ::testing::Not(Contains("Morse")));

    // Stopped and transcribing: the notice would overwrite the take's state.
    controller->stop("test");
    mainQueue.runUntilIdle();
    ASSERT_TRUE(controller->state.value().is<TakeState::Transcribing>());
    // Needs a take ID of its own. The first one already has its row, so delivering it again would
    // leave the history at one row instead of two.
    ASSERT_TRUE(controller->finishRecovered(work("1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"), recovered()));
    EXPECT_TRUE(controller->state.value().is<TakeState::Transcribing>());
    EXPECT_EQ(store->history.value().size(), 2u);
    // The foreground run is still waiting for its events, so it is completed here rather than left
    // open at the end of the test.
    finishRun({PipelineEvent::completed(result("Foreground."))});
}

// --- cancelDurableTake ------------------------------------------------------------------------------------

TEST_F(RecoveredTest, CancellingTheForegroundDurableTakeAbandonsItsRun) {
    makeController(true);
    record(20);
    mainQueue.runUntilIdle();
    ASSERT_TRUE(controller->hasRunTask());
    // Read before the cancellation, which clears the active take.
    const std::string takeID = durability->session->identity.takeID;
    const auto generation = controller->generation();

    // Passed in upper case, although the session has its own spelling, to show that the comparison
    // ignores case.
    controller->cancelDurableTake(upperCased(takeID));
    EXPECT_FALSE(controller->hasRunTask());
    EXPECT_EQ(controller->generation(), generation + 1);
    EXPECT_FALSE(controller->activeForegroundDurableTakeID());
    EXPECT_TRUE(controller->state.value().is<TakeState::Idle>());
    // The abandoned run may still report a result; nothing may be inserted for a take the user
    // cancelled.
    finishRun({PipelineEvent::completed(result("Too late."))});
    EXPECT_THAT(finishing->insertions, IsEmpty());
}

TEST_F(RecoveredTest, CancellingAnotherTakeLeavesTheForegroundRunAlone) {
    makeController(true);
    record(20);
    mainQueue.runUntilIdle();
    const auto generation = controller->generation();
    const auto state = controller->state.value();
    controller->cancelDurableTake(upperCased(recoveredTakeID));
    EXPECT_TRUE(controller->hasRunTask());
    EXPECT_EQ(controller->generation(), generation);
    EXPECT_EQ(controller->state.value(), state);
    // An unchanged generation is not proof enough, so the run is completed and its text must still
    // be inserted.
    finishRun({PipelineEvent::completed(result("Delivered."))});
    EXPECT_EQ(finishing->insertions.size(), 1u);
}

// --- replaceFailedDurableForeground and fail-open --------------------------------------------------------

TEST_F(RecoveredTest, AStorageFailureOfAnotherTakeWhileRecordingChangesNothing) {
    makeController(true);
    startTake();
    feed(10);
    const auto generation = controller->generation();
    // False and no visible effect: while another take records, its state is not replaced by the
    // error. Without a take, the same call shows it.
    EXPECT_FALSE(controller->replaceFailedDurableForeground(recoveredTakeID, "Storage failed."));
    EXPECT_TRUE(controller->isRecording.value());
    ASSERT_TRUE(controller->takeExecution());
    EXPECT_NE(controller->takeExecution()->durableCapture, nullptr);
    EXPECT_EQ(controller->generation(), generation);
    EXPECT_TRUE(controller->state.value().is<TakeState::Listening>());
}

TEST_F(RecoveredTest, AStorageFailureBeforeAnyChunkKeepsRecordingWithoutDurability) {
    makeController(true);
    startTake();
    feed(10);
    // Holds the session itself, because the controller lets go of it below and the test still has
    // to ask how much audio reached it.
    const auto session = durability->session;
    ASSERT_NE(session, nullptr);
    const auto journalled = session->admittedSamples();
    // False means that no second run took over, not that nothing happened: the take goes on, cut
    // off from durable storage.
    EXPECT_FALSE(controller->replaceFailedDurableForeground(upperCased(session->identity.takeID), "Storage failed."));
    EXPECT_TRUE(controller->isRecording.value());
    ASSERT_TRUE(controller->takeExecution());
    // Each path to durable storage must be cut: the capture, the recipe, the outbox of the request
    // and both session holders. One left behind could still write for a take that has lost its
    // storage.
    EXPECT_EQ(controller->takeExecution()->durableCapture, nullptr);
    EXPECT_FALSE(controller->takeExecution()->durableRecipe);
    ASSERT_TRUE(controller->takeExecution()->requestContext);
    EXPECT_FALSE(controller->takeExecution()->requestContext->durabilityEnabled);
    EXPECT_EQ(controller->takeExecution()->requestContext->outbox, nullptr);
    EXPECT_EQ(controller->durableCaptureHolder().session(), nullptr);
    EXPECT_EQ(controller->chunkedSessionHolder().session(), nullptr);
    EXPECT_TRUE(traced("durability revoked mid-take; recording continues (fail-open)"));

    feed(10);
    EXPECT_EQ(session->admittedSamples(), journalled) << "nothing more reaches the journal";
    // The take ends as an ordinary one: no durable outcome is recorded.
    controller->stop("test");
    finishRun({PipelineEvent::completed(result("Kept recording."))});
    EXPECT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(durability->outcomes(), 0);
    // Without the ID, the insertion is that of an ordinary take.
    EXPECT_FALSE(finishing->insertions[0].durableTakeID);
}

TEST_F(RecoveredTest, AStorageFailureOfAStreamedTakeStopsItAndRunsItAgainWithoutDurability) {
    // The hint has to be in place before the take starts, since it is what sends this take over
    // the stream; the check on sonioxAttempt() below confirms that.
    routingCache->setHint(SonioxRoutingHint::make(true, 7, clock->now() + std::chrono::hours(1), userID, true, true,
                                                  SonioxFirstStreamContextMode::none, CleanupHost::supabase, {}));
    makeController(true, true);
    startTake();
    feed(30);
    ASSERT_NE(controller->sonioxAttempt(), nullptr);
    const std::string takeID = durability->session->identity.takeID;
    const auto generation = controller->generation();

    // True here, unlike in the test before: streaming has begun, so the take is stopped and its
    // recording run again.
    EXPECT_TRUE(controller->replaceFailedDurableForeground(upperCased(takeID), "Storage failed."));
    EXPECT_TRUE(traced("stop trigger=durability-storage-failure"));
    EXPECT_FALSE(controller->isRecording.value());
    EXPECT_TRUE(controller->state.value().is<TakeState::Transcribing>());
    EXPECT_EQ(controller->activeFailedDurableFallbackTakeID(), std::optional<std::string>(takeID));
    EXPECT_FALSE(controller->durableFailureFallback());
    // Only required to grow, because stopping and starting again may each advance it.
    EXPECT_GT(controller->generation(), generation);

    // The abandoned stream's run and the re-run start on workers in either order.
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 2; }));
    // The lock is needed because workers add runs. The run is returned as a copy, so it stays
    // valid after the lock is released and the list grows.
    const auto byKind = [&](const std::string& kind) {
        std::lock_guard guard(pipeline->mutex);
        for (const auto& run : pipeline->runs)
            if (run.kind == kind) return std::optional<PipelineRun>(run);
        return std::optional<PipelineRun>();
    };
    const auto streamed = byKind("realtime");
    const auto again = byKind("batch"); // the WAV again, without the stream
    ASSERT_TRUE(streamed && again);
    // Both runs are ended by hand below instead of through finishRun(), so the fixture's count is
    // set directly.
    finishedRuns = 2;
    EXPECT_FALSE(again->input.requestContext && again->input.requestContext->durabilityEnabled);
    // The stream ends without a result, so the single insertion can only come from the second run.
    streamed->continuation.finish();
    again->continuation.yield(PipelineEvent::completed(result("Recovered in the foreground.")));
    again->continuation.finish();
    settle();
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].cleaned, "Recovered in the foreground.");
    EXPECT_EQ(durability->count("foregroundFinished:kept", takeID), 1);
}

TEST_F(RecoveredTest, AStorageFailureWithoutAFallbackIsShownAsAFailure) {
    makeController(true);
    // No take is running, so there is no recording to fall back on and the message itself becomes
    // the state.
    EXPECT_FALSE(controller->replaceFailedDurableForeground(recoveredTakeID, "Recording storage failed."));
    EXPECT_EQ(controller->state.value(), TakeState::error("Recording storage failed."));
    EXPECT_THAT(sounds->names(), ElementsAre("Funk"));
    // The error is still shown after 2.9 s and gone after 3.1 s.
    advance(2900ms);
    EXPECT_FALSE(controller->state.value().is<TakeState::Idle>());
    advance(200ms);
    EXPECT_TRUE(controller->state.value().is<TakeState::Idle>());
}

TEST_F(RecoveredTest, RevokingWithoutADurableTakeDoesNothing) {
    makeController(false);
    startTake();
    feed(5);
    // Must be harmless when there is nothing to revoke: no trace line, and the recording goes on.
    controller->revokeDurabilityKeepRecording();
    EXPECT_FALSE(traced("durability revoked mid-take; recording continues (fail-open)"));
    EXPECT_TRUE(controller->isRecording.value());
}

// Audio keeps arriving on the capture thread while the main thread revokes durability: the sink is
// dropped in order with the callbacks, and no callback races the holders' clearing.
TEST_F(RecoveredTest, RevokingDuringLiveCaptureRacesNoAudioCallback) {
    makeController(true);
    startTake();
    const auto session = durability->session;
    ASSERT_NE(session, nullptr);
    // Both values are shared with the producer thread, so they have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread producer([&] {
        double at = 200.0;
        while (!stop.load()) {
            // 320 samples for each 0.02 s are 16000 a second, so the timestamps advance exactly as
            // the audio does.
            hardware->deliver("mic", std::vector<float>(320, 0.2f), at);
            ++delivered;
            at += 0.02;
            std::this_thread::sleep_for(200us);
        }
    });
    // Waits for ten chunks in the journal (3200 samples, 0.2 s), so that the sink is in use when
    // it is taken away. This and the later wait use EXPECT, not ASSERT: leaving early with the
    // thread unjoined would end the whole process.
    EXPECT_TRUE(runUntil([&] { return session->admittedSamples() >= 10 * 320; }));
    controller->revokeDurabilityKeepRecording();
    // Read once the revocation has returned; from here on the count may not grow by a single
    // sample.
    const auto journalled = session->admittedSamples();
    // Audio goes on arriving after the revocation, and the take grows long enough (1.2 s) to be kept
    // however slowly a loaded machine runs the producer.
    const int afterRevoke = delivered.load();
    // At least ten more chunks and at least 60 in all: 12 delivered so far means waiting for 60,
    // which is 60 × 0.02 = 1.2 s, while 75 means waiting for 85.
    EXPECT_TRUE(runUntil([&] { return delivered.load() >= std::max(afterRevoke + 10, 60); }));
    stop = true;
    producer.join();
    // Audio already handed over may still be under way after the join, so capture and main queue
    // are both drained before the counts are compared.
    capture->settle();
    mainQueue.runUntilIdle();
    EXPECT_EQ(session->admittedSamples(), journalled);
    EXPECT_TRUE(controller->isRecording.value());
    controller->stop("test");
    finishRun({PipelineEvent::completed(result("Fail-open."))});
}

} // namespace
} // namespace scrivet::test
