// The paste check on the manual clock: samples at 150, 600 and 1,500 ms after the paste (more while a
// slow target has not fetched it), the verdict and shadow of its trace line, and the rescue into the
// Slate of a paste that did not land.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using namespace std::chrono_literals;

// Drives the controller's paste verification by hand-stepping a fake clock and reads the result
// from the trace line, the Slate's captures and the posted notices. A test builds a context that
// freezes the moment of the paste, starts the check, then changes field, focus, caret or
// pasteboard between samples to steer the verdict. The context has to be built before the
// pasteboard is fetched, because it stores the served count a later fetch is measured against.
// Log, captures and notices are shared by the cases of a test, so they are cleared wherever an
// exact comparison follows.
class ControllerPasteCheckTest : public ControllerFixture {
public:
    ControllerPasteCheckTest() {
        ownFinishing = true;
        // Keeps a silent catch apart from a plain one, so a test that expects "caught" also proves
        // that the notice carried no "silent" key.
        notifications.addObserver(AppNotification::scrivetSlateCaught, [this](const auto& info) {
            posted.push_back(info.contains("silent") ? "caught:silent" : "caught");
        });
    }

    // A paste dispatched now into the fixture's field, as the inserter reports it.
    TextInserter::InsertionContext context(std::optional<std::string> pre, std::string inserted = "see you Zoë") {
        TextInserter::InsertionContext c;
        c.element = field;
        c.insertedText = std::move(inserted);
        // No value here stands for a field whose text could not be read before the paste; the
        // check then has only caret and focus to go by.
        c.preValue = std::move(pre);
        c.app = TextInserter::InsertionTarget{4242, "org.example.Mail"};
        c.role = "AXTextArea";
        c.dispatchedAt = clock->uptimeNanos();
        // Taken before the target fetches, so one fetch afterwards lifts the count above this
        // baseline and marks the paste as taken.
        c.servedBefore = pasteboard.servedCount();
        return c;
    }
    // Runs the check through its three samples, `during` acting before each one; the target fetches
    // the paste at once.
    std::vector<std::string> check(const TextInserter::InsertionContext& c, bool autoSend = false,
                                   const std::function<void(int sample)>& during = {},
                                   std::shared_ptr<LandingEvidence> landing = nullptr) {
        // Without evidence from the caller, fresh evidence is built from the same pre-value and
        // text as the context, so the two cannot disagree.
        if (!landing) landing = std::make_shared<LandingEvidence>(c.preValue, c.insertedText);
        logSink->clear();
        controller->verifyPasteLanded(controller->generation(), c, landing, nullptr, takeID, autoSend);
        // Fetching before the clock moves keeps the check to its three regular samples; an
        // unfetched paste would be sampled further.
        pasteboard.fetch();
        int sample = 0;
        // The steps are gaps, not times: 150, then 150 + 450 = 600, then 600 + 900 = 1500. Because
        // `during` runs before each advance, sample 1 acts between the 150 and 600 ms samples and
        // sample 2 between 600 and 1500 ms.
        for (auto step : {150ms, 450ms, 900ms}) {
            if (during) during(sample++);
            advance(step);
        }
        return logSink->messages("learning");
    }

    // The trace line shows only the first eight characters, 6b0f3c1e. Clearing the value makes it
    // print a dash.
    std::optional<std::string> takeID = std::string("6b0f3c1e-2a4d-4e8f-9c7b-1d2e3f4a5b6c");
    std::vector<std::string> posted;
};

TEST_F(ControllerPasteCheckTest, VerdictsOfAReadableField) {
    struct Case {
        const char* name;
        std::function<void(ControllerPasteCheckTest&, int)> during;
        bool landedElsewhere; // the edit observation saw the text
        const char* outcome;
        const char* landed;
    };
    // In landedElsewhere the field still reads "Hi ", so only the evidence turns a phantom into an
    // abstention. In focusMoved the focus is away for the 600 ms sample alone and back by 1500 ms,
    // yet the verdict must still abstain: one sample elsewhere is enough.
    const std::vector<Case> cases{
        {"phantom", {}, false, "phantom", "0"},
        {"landedElsewhere", {}, true, "abstainedLanded", "1"},
        {"landed",
         [](ControllerPasteCheckTest& t, int) { t.accessibility.setValue(t.field, "Hi see you Zoë"); }, false,
         "noCatch", "1"},
        {"focusMoved",
         [](ControllerPasteCheckTest& t, int sample) {
             if (sample == 1) t.accessibility.focus(t.accessibility.addField({.role = "AXTextField", .value = ""}));
             if (sample == 2) t.accessibility.focus(t.field);
         },
         false, "abstainedFocusMoved", "0"},
    };
    for (const auto& c : cases) {
        makeController();
        // The focusMoved case shifts the focus and the landed case rewrites the value, so both are
        // put back before each case.
        accessibility.focus(field);
        accessibility.setValue(field, "Hi ");
        auto landing = std::make_shared<LandingEvidence>(std::optional<std::string>("Hi "), "see you Zoë");
        landing->seen = c.landedElsewhere;
        const auto lines = check(
            context("Hi "), false, [&](int sample) { if (c.during) c.during(*this, sample); }, landing);
        ASSERT_FALSE(lines.empty()) << c.name;
        // Only the first line is compared, since a phantom logs a second one for its rescue. A
        // readable value decides the outcome by itself, hence shadow=n/a and a caret that is not
        // sampled.
        EXPECT_EQ(lines[0], std::string("slate: verify take=6b0f3c1e outcome=") + c.outcome +
                                " shadow=n/a action=" + (std::string(c.outcome) == "phantom" ? "caught" : "none") +
                                " app=org.example.Mail role=AXTextArea value=readable caret=not-sampled nofocus=0"
                                " autosend=0 landed=" + c.landed + " app_kept=- t=150,600,1500")
            << c.name;
    }
}

TEST_F(ControllerPasteCheckTest, PhantomIsCaughtIntoTheSlateAndDropsOnlyItsOwnTakesEvidence) {
    makeController();
    accessibility.setValue(field, "Hi ");
    PendingReinforcement mine;
    mine.token = Uuid::random();
    controller->learning().setPendingReinforcement(mine);
    const auto lines = check(context("Hi "));
    ASSERT_EQ(lines.size(), 2u);
    // The count is of characters, not bytes: "see you Zoë" has 11 characters but takes 12 bytes in
    // UTF-8.
    EXPECT_EQ(lines[1], "slate: phantom paste caught (field unchanged) — 11 chars");
    EXPECT_EQ(slate->captured, std::vector<std::string>{"see you Zoë"});
    EXPECT_EQ(posted, std::vector<std::string>{"caught"}); // not silent: the application shows its toast
    EXPECT_FALSE(controller->learning().pendingReinforcement().has_value());

    // A newer take's evidence, set while the check ran, survives the phantom of the older paste.
    slate->captured.clear();
    // The first phantom removed this evidence, so it is set again to give the second check the
    // same starting point.
    controller->learning().setPendingReinforcement(mine);
    PendingReinforcement newer;
    newer.token = Uuid::random();
    check(context("Hi "), false, [&](int sample) {
        // Swapped in after the 150 ms sample, so the verdict at 1500 ms meets a token other than
        // the one pending when the check began. Clearing whatever is pending at that point would
        // lose the newer take's evidence.
        if (sample == 1) controller->learning().setPendingReinforcement(newer);
    });
    EXPECT_EQ(slate->captured.size(), 1u);
    ASSERT_TRUE(controller->learning().pendingReinforcement().has_value());
    EXPECT_EQ(controller->learning().pendingReinforcement()->token, newer.token);
}

// A target that takes the paste keys late is sampled until it has fetched the paste (or the restore's
// bound has passed); a field that then changed without showing the text received other contents, and
// the text is kept in the Slate as a phantom's is.
TEST_F(ControllerPasteCheckTest, SlowTargetIsWaitedForAndAFieldChangedWithoutTheTextIsCaught) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> fetchAt; // when the target fetches and the field changes
        const char* fieldThen;
        const char* outcome;
        const char* landed;
        const char* times;
        const char* rescueLine; // none: nothing caught
    };
    // A fetch at 1800 ms misses the 1500 ms sample, so the text is first seen at 2000 ms. With no
    // fetch at all, samples go on every 500 ms and end at 5000 ms, where the unchanged field is
    // judged a phantom.
    const Case cases[] = {
        {"lands after the third sample", 1800ms, "Hi see you Zoë", "noCatch", "1", "150,600,1500,2000", nullptr},
        {"the user's clipboard landed", 1000ms, "Hi the user's clipboard", "changedWithoutText", "0",
         "150,600,1500,2000", "slate: paste caught (field changed without the text) — 11 chars"},
        {"never fetched", std::nullopt, "", "phantom", "0", "150,600,1500,2000,2500,3000,3500,4000,4500,5000",
         "slate: phantom paste caught (field unchanged) — 11 chars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        accessibility.focus(field);
        accessibility.setValue(field, "Hi ");
        slate->captured.clear();
        posted.clear();
        logSink->clear();
        PendingReinforcement evidence;
        evidence.token = Uuid::random();
        controller->learning().setPendingReinforcement(evidence);
        // Built before the loop fetches anything, so dispatch time and served count both describe
        // the paste at time zero.
        const auto paste = context("Hi ");
        const auto landing = std::make_shared<LandingEvidence>(paste.preValue, paste.insertedText);
        controller->verifyPasteLanded(controller->generation(), paste, landing, nullptr, takeID, false);
        // Runs to 6 s, past the last possible sample at 5 s, so a sample too many would show in
        // the trace. The fetch is matched by equality, so a case's fetchAt has to be a multiple of
        // 50 ms below 6 s.
        for (auto elapsed = 0ms; elapsed < 6s; elapsed += 50ms) {
            if (c.fetchAt && elapsed == *c.fetchAt) {
                pasteboard.fetch();
                accessibility.setValue(field, c.fieldThen);
            }
            advance(50ms);
        }
        const auto lines = logSink->messages("learning");
        ASSERT_EQ(lines.size(), c.rescueLine ? 2u : 1u);
        EXPECT_EQ(lines[0], std::string("slate: verify take=6b0f3c1e outcome=") + c.outcome + " shadow=n/a action=" +
                                (c.rescueLine ? "caught" : "none") +
                                " app=org.example.Mail role=AXTextArea value=readable caret=not-sampled nofocus=0"
                                " autosend=0 landed=" + c.landed + " app_kept=- t=" + c.times);
        // A paste that landed late must leave no side effects: nothing in the Slate, no notice,
        // and the evidence still pending for learning.
        if (!c.rescueLine) {
            EXPECT_TRUE(slate->captured.empty());
            EXPECT_TRUE(posted.empty());
            EXPECT_TRUE(controller->learning().pendingReinforcement().has_value());
            continue;
        }
        EXPECT_EQ(lines[1], c.rescueLine);
        EXPECT_EQ(slate->captured, std::vector<std::string>{"see you Zoë"});
        EXPECT_EQ(posted, std::vector<std::string>{"caught"}) << "one notice, the application's toast";
        EXPECT_FALSE(controller->learning().pendingReinforcement().has_value()) << "nothing is learned from it";
    }
}

TEST_F(ControllerPasteCheckTest, ShadowsOfFieldsWhoseValueCannotBeRead) {
    struct Case {
        const char* name;
        bool element;
        bool preCaret;
        bool autoSend;
        bool caretMoves;
        bool appConfirmsNoFocus;
        const char* shadow;
        const char* fields; // role … caret
        const char* appKept;
    };
    // An unmoved caret gives caret-unchanged only with a caret from before the paste and no
    // auto-send; lacking either, the same field is unverifiable.
    const std::vector<Case> cases{
        {"caretUnchanged", true, true, false, false, false, "caret-unchanged",
         "role=AXTextArea value=unreadable caret=readable", "1"},
        {"caretMoved", true, true, false, true, false, "caret-moved", "role=AXTextArea value=unreadable caret=readable",
         "1"},
        {"autoSend", true, true, true, false, false, "unverifiable", "role=AXTextArea value=unreadable caret=readable",
         "1"},
        {"noPreCaret", true, false, false, false, false, "unverifiable",
         "role=AXTextArea value=unreadable caret=unreadable", "1"},
        {"noFocus", false, false, false, false, true, "no-focus", "role=absent value=absent caret=absent", "1"},
        {"noFocusUnconfirmed", false, false, false, false, false, "unverifiable", "role=absent value=absent caret=absent",
         "1"},
    };
    for (const auto& c : cases) {
        makeController();
        // The field offers a role and a caret but no value, which is what makes the trace say
        // value=unreadable.
        auto opaqueField = accessibility.addField({.role = "AXTextArea", .selectedRange = AccessibilityTextRange{4, 0}});
        accessibility.focus(opaqueField);
        auto paste = context(std::nullopt);
        paste.element = c.element ? opaqueField : nullptr;
        if (!c.element) paste.role.reset();
        if (c.preCaret) paste.preCaret = InsertionVerifier::Caret{4, 0};
        paste.preNoFocus = !c.element;
        // Both the general focus query and application 4242, the paste's target, answer noValue,
        // which counts as no focus. A query failing with cannotComplete proves nothing, so that
        // case stays unverifiable.
        if (c.appConfirmsNoFocus) {
            accessibility.setFocus({nullptr, AccessibilityError::noValue});
            accessibility.setApplicationFocus(4242, {nullptr, AccessibilityError::noValue});
        } else if (!c.element) {
            accessibility.setFocus({nullptr, AccessibilityError::cannotComplete});
        }
        const auto lines = check(paste, c.autoSend, [&](int sample) {
            // The caret goes from 4 to 15, the 11 characters of the text further on, and only the
            // last sample sees it.
            if (c.caretMoves && sample == 2)
                accessibility.setSelectedRange(opaqueField, AccessibilityTextRange{15, 0});
        });
        // A single line means no rescue line: a shadow is only recorded, and even caret-unchanged
        // puts nothing into the Slate.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0], std::string("slate: verify take=6b0f3c1e outcome=n/a shadow=") + c.shadow +
                                " action=none app=org.example.Mail " + c.fields + " nofocus=" + (c.element ? "0" : "1") +
                                " autosend=" + (c.autoSend ? "1" : "0") + " landed=0 app_kept=" + c.appKept +
                                " t=150,600,1500")
            << c.name;
        EXPECT_TRUE(slate->captured.empty()) << c.name;
        // Undoes the focus answers set above, so the next case does not start from a failed query.
        accessibility.focus(field);
    }
}

TEST_F(ControllerPasteCheckTest, TakeWithoutDurableIdentityAndAControllerGoneEarly) {
    makeController();
    accessibility.setValue(field, "Hi ");
    takeID.reset();
    auto lines = check(context("Hi "));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("slate: verify take=- outcome=phantom")) << lines[0];

    makeController();
    // The phantom of the first half left a trace and a capture behind; without clearing them the
    // empty checks at the end would fail.
    logSink->clear();
    slate->captured.clear();
    auto landing = std::make_shared<LandingEvidence>(std::optional<std::string>("Hi "), "see you Zoë");
    controller->verifyPasteLanded(controller->generation(), context("Hi "), landing, nullptr, takeID, false);
    // At 700 ms the samples at 150 and 600 ms are over and the one at 1500 ms is still due when
    // the controller is destroyed. Advancing to 1700 ms passes that time, and the check must end
    // without a verdict or a rescue.
    advance(700ms);
    controller->shutdown();
    controller.reset();
    advance(1000ms);
    EXPECT_TRUE(logSink->messages("learning").empty());
    EXPECT_TRUE(slate->captured.empty());
}

} // namespace
} // namespace scrivet::test
