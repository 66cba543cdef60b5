// How a take's ending reads on the overlay: the take controller (over the fakes of its harness) is led
// to each ending, and the overlay's model, through the controller as the overlays see it, gives the
// pill's title, body line and glyph. A success that did not type its text, a take kept to finish later
// and a take without speech are no errors; a failure still is, in a sentence a user understands.

#include "ScrivetMac/Controller/ControllerFixture.hpp"
#include "ScrivetMac/Delegate/ControllerOverlayTake.hpp"
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace scrivet::test {
namespace {

using Controller = DictationController;
constexpr const char* takeID = "0b7e8d52-3c1a-4f0e-9a6b-5d4c3b2a1f0e";

class TakeEndingsOverlayTest : public ControllerFixture {
public: // the table's cases end the take through these
    // A durable take to the focused application whose result is ready, finished by the controller.
    TakeFinishing::Insertion durableInsertion() const {
        TakeFinishing::Insertion i;
        i.generation = controller->generation();
        i.raw = "lunch with zoe at cafe noir";
        i.cleaned = "Lunch with Zoë at Café Noir.";
        i.wav = std::string(44 + 32'000, '\0');
        i.durableTakeID = takeID;
        i.modeOverride = "clean";
        return i;
    }
    MacDurableWork recoveredWork() const {
        MacDurableWork w;
        w.identity = DurableTakeIdentity(userID, "generation-1", takeID, DurableTakePurpose::normal, 1, "2026-12-13",
                                         Date{});
        w.recipe.destination = MacDurableRecipe::FocusedApp{"Mail", "org.example.Mail", 4242};
        w.dictionaryData = UserDictionary().encoded();
        w.wav = std::string(44, '\0') + std::string(64000, '\1');
        return w;
    }
    // A durable take of `buffers` 20 ms buffers at `level`, stopped and run to `events` and `error`.
    void durableTake(int buffers, float level, const std::vector<PipelineEvent>& events, std::exception_ptr error) {
        startTake();
        feed(buffers, level);
        controller->stop("test");
        finishRun(events, error);
    }
};

TEST_F(TakeEndingsOverlayTest, EachEndingHasItsTitleTextAndGlyph) {
    const std::string writerMessage = "manifest not committed: open /tmp/t/manifest.0: No such file or directory";
    const struct {
        const char* name;
        bool ownFinishing;
        std::function<void(TakeEndingsOverlayTest&)> end;
        const char* title;
        std::string body;
        OrbStage orb;
    } cases[] = {
        {"recovered take finished", false,
         [](TakeEndingsOverlayTest& t) {
             t.controller->finishRecovered(t.recoveredWork(), {"raw", "Lunch with Zoë.", true, "en", {}, {}});
         },
         "Saved", "Finished — saved in History", OrbStage::saved},
        {"focus changed, saved in the History", true,
         [](TakeEndingsOverlayTest& t) {
             auto insertion = t.durableInsertion();
             insertion.recovered = true;
             t.controller->finishInsertion(insertion);
         },
         "Saved", "Finished — saved in History (focus changed)", OrbStage::saved},
        {"focus changed, saved to the Slate", true,
         [](TakeEndingsOverlayTest& t) {
             auto insertion = t.durableInsertion();
             insertion.destinationLeaseStillCurrent = false;
             t.controller->finishInsertion(insertion);
         },
         "Saved", "Focus changed — saved to Slate", OrbStage::saved},
        {"offline, focus changed", true,
         [](TakeEndingsOverlayTest& t) {
             t.controller->finishProvisionalInsertion(t.controller->generation(), "raw words", {}, false, nullptr);
         },
         "Finishing later", "Recording saved — finishing when online (focus changed)", OrbStage::kept},
        {"kept failure", false,
         [](TakeEndingsOverlayTest& t) { t.durableTake(25, 0.2f, {}, std::make_exception_ptr(ScrivetError::timeout())); },
         "Finishing later", std::string(Controller::keptNotice), OrbStage::kept},
        {"parked realtime take", false,
         [](TakeEndingsOverlayTest& t) {
             t.durableTake(25, 0.2f, {}, std::make_exception_ptr(SonioxTakeParked("claim_timeout")));
         },
         "Finishing later", std::string(Controller::keptNotice), OrbStage::kept},
        {"frozen service, the run ended without a result", false,
         [](TakeEndingsOverlayTest& t) { t.durableTake(25, 0.2f, {}, nullptr); }, "Finishing later",
         std::string(Controller::keptNotice), OrbStage::kept},
        {"silent take", false, [](TakeEndingsOverlayTest& t) { t.durableTake(100, 0.0f, {PipelineEvent::noSpeech()}, nullptr); },
         "No speech", std::string(Controller::silentMicrophoneNotice), OrbStage::noSpeech},
        {"storage failure", false,
         [&](TakeEndingsOverlayTest& t) { t.durability->handlers.onStorageFailure(writerMessage); }, "Error",
         std::string(Controller::storageFailedNotice), OrbStage::error},
        {"ephemeral failure", false,
         [](TakeEndingsOverlayTest& t) {
             t.durability->ephemeral = true;
             t.durableTake(25, 0.2f, {}, std::make_exception_ptr(ScrivetError::timeout()));
         },
         "Error", "Network timed out, try again", OrbStage::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        durability = std::make_shared<FakeDurability>();
        ownFinishing = c.ownFinishing;
        makeController(true);
        ControllerOverlayTake take(controller);
        OverlayViewModel view(take, *clock, mainQueue);
        c.end(*this);
        settle();
        EXPECT_EQ(view.title(), c.title);
        EXPECT_EQ(view.bodyLine(), c.body);
        EXPECT_EQ(OverlayViewModel::orbStage(view.displayState().phase), c.orb);
        advance(3000ms);
        EXPECT_EQ(view.layout(), OverlayViewModel::Layout::micro) << "back to idle";
    }
}

} // namespace
} // namespace scrivet::test
