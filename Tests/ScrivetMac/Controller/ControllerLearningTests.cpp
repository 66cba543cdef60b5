// Learning after a paste, teaching from a history edit and undoing what was learned: the controller
// over a scripted field on the manual clock and a fake sync engine.

#include "ControllerLearningFixture.hpp"

#include "ScrivetCore/Learning/EditReading.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionStoreUpkeep.hpp"

#include <filesystem>

namespace scrivet::test {
namespace {

using learningtest::dictionaryOf;
using learningtest::entryOf;
using learningtest::Term;

// Drives the controller's learning through a scripted text field, a manual clock and a fake sync
// engine, and judges it by the dictionary, the saved file, the notices and the exact log lines. A
// paste starts an observation, typed values change the field, and moving the clock 31 seconds ends
// the window, where the edit is learned and a pending reinforcement is fired or dropped. Other
// tests call the steps directly: the ladder, the window's end, teaching and undo. Account owner
// and session generation guard these paths, so a new controller must adopt the lease before it can
// learn.
TEST_F(ControllerLearningTest, ACorrectionInTheFieldIsLearnedSavedPushedAndAnnounced) {
    ASSERT_TRUE(paste(takeText));
    advance(5000ms);
    type("Notes: " + correctedText);
    closeWindow();

    const auto entry = store->dictionary.value()[EntryID::forTerm("Kubernetes")];
    ASSERT_TRUE(entry);
    EXPECT_NE(dictionaryFile().find("Kubernetes"), std::string::npos);
    EXPECT_EQ(sync->pushes, 1);
    ASSERT_EQ(learnedNotices.size(), 1u);
    const TermsLearned& notice = learnedNotices[0];
    EXPECT_EQ(notice.terms, std::vector<std::string>{"Kubernetes"});
    ASSERT_EQ(notice.createdEntries.size(), 1u);
    EXPECT_EQ(notice.createdEntries[0], *entry);
    ASSERT_TRUE(notice.sessionLease);
    EXPECT_EQ(notice.sessionLease->sessionGenerationID(), lease->sessionGenerationID());
    EXPECT_TRUE(notice.observationID);
    ASSERT_TRUE(notice.syncEngineBox);
    EXPECT_NE(std::find(learning().begin(), learning().end(), "observe: start, inserted=38 chars"), learning().end());
    EXPECT_TRUE(logged("learn: edit detected, final tail=\"Notes: " + correctedText + "\""));
    EXPECT_TRUE(logged("learn: phonetic learned=[\"Kubernetes\"] demoted=[] arbitrated=false held=0"));
}

// The window still runs its full length here, so the log line shows that the edit was looked at
// and found unchanged, and not that the observation never ran.
TEST_F(ControllerLearningTest, AnUntouchedFieldLearnsNothingAndSavesNothing) {
    ASSERT_TRUE(paste(takeText));
    closeWindow();
    EXPECT_TRUE(logged("learn: skipped \u2014 inserted region unchanged"));
    EXPECT_TRUE(learnedNotices.empty());
    EXPECT_EQ(sync->pushes, 0);
    EXPECT_TRUE(store->dictionary.value().all().empty());
}

// A paste that brought something other than its text (the clipboard it found was not ours any more):
// the field changes without ever showing the text, and that change is no correction of it. Once the
// text has shown, a later correction teaches as usual.
TEST_F(ControllerLearningTest, AFieldThatNeverShowedTheTextTeachesNothingAndDropsTheTakesEvidence) {
    struct Case {
        const char* name;
        std::vector<std::string> fieldAfterThePaste; // one value a second
        bool learns;
    };
    // Both cases end on the same corrected text. In the first the field goes straight from "Notes:
    // " to it, so the pasted text was never seen; in the second the pasted text shows after one
    // second and the correction a second later. What differs is that one sighting, and it decides
    // whether the term is learned.
    const Case cases[] = {
        {"other text landed", {"Notes: " + correctedText}, false},
        {"the text landed, then was corrected", {"Notes: " + takeText, "Notes: " + correctedText}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        adopt(lease);
        controller->setSyncEngine(sync);
        // "rollout" occurs in the pasted text, so there is a known term that the pending evidence
        // could confirm. Without it, the check that no reinforce line was logged would hold for an
        // empty dictionary too.
        setDictionary(dictionaryOf({{"rollout", 0.5}}));
        logSink->clear();
        PendingReinforcement pending;
        pending.insertedText = takeText;
        pending.insertedAt = clock->now();
        controller->learning().setPendingReinforcement(pending);
        fieldAccess.setValue("Notes: ", false);
        TextInserter::InsertionContext context;
        context.element = field;
        context.insertedText = takeText;
        context.preValue = "Notes: ";
        // The landing evidence gets the field's value before the paste and the inserted text, the
        // two things needed to tell "the text appeared" from "something else changed". The other
        // pastes in these tests pass null here, and learn without having to prove a landing.
        ASSERT_TRUE(controller->learning().startLearningObservation(
            context, std::make_shared<LandingEvidence>(context.preValue, context.insertedText)));
        mainQueue.runUntilIdle();
        for (const auto& value : c.fieldAfterThePaste) {
            advance(1000ms);
            type(value);
        }
        closeWindow();
        EXPECT_EQ(store->dictionary.value()[EntryID::forTerm("Kubernetes")].has_value(), c.learns);
        EXPECT_EQ(learnedNotices.size(), c.learns ? 1u : 0u);
        EXPECT_EQ(logged("observe: discarded \u2014 text never landed"), !c.learns);
        if (!c.learns) {
            EXPECT_FALSE(controller->learning().pendingReinforcement()) << "the take's evidence goes with it";
            EXPECT_TRUE(linesStarting("reinforce").empty()) << "and nothing is confirmed from it";
        }
        // The notices pile up in the fixture across cases, so they are cleared for the next case's
        // exact count.
        learnedNotices.clear();
    }
}

TEST_F(ControllerLearningTest, AnObservationIsRefusedWithItsReason) {
    struct Case {
        const char* line;
        std::function<void(ControllerLearningTest&, TextInserter::InsertionContext&)> arrange;
    };
    // The order matters: the last case signs out and builds a controller that has adopted no
    // account, and nothing in the loop undoes that. The learning setting, on the other hand, is
    // switched back on at the top of each pass.
    const std::vector<Case> cases{
        {"observe: skipped \u2014 learn-from-edits off",
         [](auto& t, auto&) { t.changeSettings([](Settings& s) { s.learnFromEdits = false; }); }},
        {"observe: skipped \u2014 no focused AX element at insert", [](auto&, auto& context) { context.element = nullptr; }},
        {"observe: skipped \u2014 no current account lease",
         [](auto& t, auto&) {
             t.signOut();
             t.makeController();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        changeSettings([](Settings& s) { s.learnFromEdits = true; });
        TextInserter::InsertionContext context;
        context.element = field;
        context.insertedText = takeText;
        c.arrange(*this, context);
        // Cleared after the arrangement, because changing settings or building a controller may
        // log too, and the check below wants the refusal as the one line.
        logSink->clear();
        EXPECT_FALSE(controller->learning().startLearningObservation(context, nullptr));
        EXPECT_EQ(learning(), std::vector<std::string>{c.line});
        EXPECT_FALSE(controller->learning().editObserver()->isObserving());
    }
}

TEST_F(ControllerLearningTest, EachSkippedEditLogsItsReason) {
    const std::string longTail = takeText + " and then some more words typed after it";
    struct Case {
        std::string finalValue;
        std::string line;
    };
    const std::vector<Case> cases{
        {"   \n", "learn: skipped \u2014 final region empty"},
        {"Intro text. " + takeText + "  \n", "learn: skipped \u2014 inserted region unchanged"},
        {"Something else the user wrote instead", "learn: skipped \u2014 anchor lost (field cleared/replaced)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        logSink->clear();
        // The prefix of 102 characters puts the value in a longer field, so the reason has to come
        // from the field's end and not from the field as a whole.
        controller->learning().learnFromEdit(takeText, "x" + std::string(100, 'y') + " " + c.finalValue, lease);
        // Only the blank value starts with a space. Behind the prefix it would not be an empty
        // region, so that case is run again with the bare value and the first run's log is thrown
        // away.
        if (c.finalValue.starts_with(" ")) {
            logSink->clear();
            controller->learning().learnFromEdit(takeText, c.finalValue, lease);
        }
        ASSERT_FALSE(learning().empty());
        EXPECT_EQ(learning().front(), c.line);
    }

    // A tail of 120 characters is logged as its last 80.
    const std::string longTake = "Ask kubernetis about the rollout of the new cluster before the review on Friday.";
    const std::string longFinal = "Ask Kubernetes about the rollout of the new cluster before the review on Friday.";
    ASSERT_EQ(Text::graphemeCount(longTake), 80u);
    // The lengths are chosen to meet the limit exactly: 11 characters of lead-in, 80 of corrected
    // text and 40 of later notes make 131. The region is the inserted length plus 40, here 120, so
    // it begins right at "Ask" and needs no widening.
    const std::string field = "We agreed: " + longFinal + " and then more notes were added here, ok";
    const std::string tail = field.substr(field.size() - 120);
    ASSERT_EQ(field[field.size() - 121], ' ');
    ASSERT_EQ(tail.front(), 'A') << "the 120-character tail starts at a word";
    logSink->clear();
    controller->learning().learnFromEdit(longTake, field, lease);
    ASSERT_FALSE(learning().empty());
    // Of the 120 characters the first 40 are dropped from the log line and an ellipsis stands in
    // their place. `substr` counts bytes, which works here because the whole text is ASCII.
    EXPECT_EQ(learning().front(), "learn: edit detected, final tail=\"\u2026" + tail.substr(40) + "\"");
}

TEST_F(ControllerLearningTest, TheLearningRegionIsTheFieldsEndWidenedToAWholeWord) {
    struct Case {
        const char* name;
        std::string value;
        std::string insertedText;
        std::string region;
    };
    const std::string ten = "Run it now";                                 // 10 characters
    const std::string lastFifty = "word word word word word word word word " + ten; // 50 characters
    const std::string accented = "Zoë Müller and Ångström wrote: déjà vu, naïve café";
    // The region starts as the last (inserted length + 40) characters. For "Run it now" that is 10
    // + 40 = 50 out of 500, cut at a space. For "with kubectl" it is 52 out of 61, which cuts
    // after "deploy wi" and so moves back to the start of "with". For "café" it is 44 out of 50,
    // which cuts after "Zoë Mü" and moves back to "Müller"; counting UTF-8 bytes instead would
    // begin the region at "and".
    const std::vector<Case> cases{
        {"10 in 500: the last 50", std::string(449, 'a') + " " + lastFifty, ten, lastFifty},
        {"a cut word is taken whole", "deploy with kubectl then more text typed by the user after it", "with kubectl",
         "with kubectl then more text typed by the user after it"},
        {"a short field is all of it", "run kubectl", "run kubectl", "run kubectl"},
        {"accented words count as characters", accented, "café", accented.substr(accented.find("M"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TakeLearning::learningRegion(c.value, c.insertedText), c.region) << c.name;
}

TEST_F(ControllerLearningTest, TypingPastTheTailAllowanceLearnsNoWordFragmentAndDemotesNoKeptTerm) {
    struct Case {
        const char* name;
        std::string text;
        std::string finalValue;
        std::string fragment; // where the allowance cuts
        std::string absent;   // must not be in the dictionary afterwards
        std::string kept;     // a learned term (score 0.6) still in the field
    };
    // The numbers put the cut inside a word. In the first case 63 characters were inserted and the
    // field holds 104, so a tail of 63 + 40 = 103 loses just the "K" and starts with "ubernetes".
    // In the second, 49 + 40 = 89 of 98 characters drops "Grafana s", which leaves "hows" and
    // hides a term that is still in the field.
    const std::vector<Case> cases{
        {"the corrected word is cut", "kubernetis rollout on the dashboard tonight before we all leave",
         "Kubernetes rollout on the dashboard tonight before we all leave, and then we all meet the team downstair",
         "ubernetes", "ubernetes", "Argo"},
        {"a kept term lies before the cut", "Grafana shows the rolout of the new nodes tonight",
         "Grafana shows the rollout of the new nodes tonight, and then we all meet the whole team downstairs", "hows",
         "", "Grafana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDictionary(dictionaryOf({{c.kept, 0.6}}));
        // Checks the premise first: if the allowance or the sample text changes so that the cut
        // falls elsewhere, the test fails here instead of passing without having tested a
        // fragment.
        ASSERT_EQ(EditReading::tail(c.finalValue, c.text).substr(0, c.fragment.size()), c.fragment);
        controller->learning().learnFromEdit(c.text, c.finalValue, lease);
        const auto dictionary = store->dictionary.value();
        if (!c.absent.empty()) {
            EXPECT_FALSE(dictionary[EntryID::forTerm(c.absent)]) << "a word fragment was learned";
        }
        const auto kept = dictionary[EntryID::forTerm(c.kept)];
        ASSERT_TRUE(kept) << "a term still in the field was demoted";
        // The exact score matters as much as the entry's presence, since a demotion could lower
        // the score and still leave the entry in the dictionary.
        EXPECT_DOUBLE_EQ(kept->score, 0.6);
    }
}

// Removing an entry needs the sync engine's consent: the ladder asks it to admit the deletion, and
// drops the entry only when it agrees. A refusal or a missing engine keeps the entry, in memory
// and in the file alike, so that a deletion is not made locally without being recorded for sync.
TEST_F(ControllerLearningTest, RevertedEntriesAreAdmittedAsDeletionsBeforeTheDictionaryIsSaved) {
    const auto withGrafana = dictionaryOf({{"Grafana", 0.5}});
    struct Case {
        const char* name;
        bool engine;
        bool admits;
        bool kept;
    };
    for (const Case& c : {Case{"admitted", true, true, false}, Case{"refused", true, false, true},
                          Case{"no engine", false, false, true}}) {
        SCOPED_TRACE(c.name);
        setDictionary(withGrafana);
        sync = std::make_shared<FakeLearningSync>();
        sync->admits = c.admits;
        bool presentAtAdmission = false;
        // Looks at the store from inside the admission call, the one moment that shows the order
        // of the two steps. Afterwards the entry is gone either way, and a removal made too early
        // would look the same.
        sync->onAdmit = [&] { presentAtAdmission = bool(store->dictionary.value()[EntryID::forTerm("Grafana")]); };
        controller->setSyncEngine(c.engine ? std::weak_ptr<LearningSyncEngine>(sync)
                                           : std::weak_ptr<LearningSyncEngine>());
        // "Grafana" is in the inserted text and missing from the final one, which the ladder reads
        // as the user taking the term back out. The ladder is called directly, so no field or
        // window is involved.
        controller->learning().runLearningLadder("open Grafana now", "open now", false, lease);
        if (c.engine) {
            ASSERT_EQ(sync->admitted.size(), 1u);
            EXPECT_EQ(sync->admitted[0], std::vector<EntryID>{EntryID::forTerm("Grafana")});
            EXPECT_TRUE(presentAtAdmission) << "the deletion was recorded after the entry was already gone";
        }
        EXPECT_EQ(bool(store->dictionary.value()[EntryID::forTerm("Grafana")]), c.kept);
        EXPECT_EQ(dictionaryFile().find("Grafana") != std::string::npos, c.kept);
    }
}

TEST_F(ControllerLearningTest, AWindowOrLadderUnderAnotherAccountGenerationIsDropped) {
    PendingReinforcement pending;
    pending.insertedText = takeText;
    pending.insertedAt = clock->now();
    controller->learning().setPendingReinforcement(pending);
    ASSERT_TRUE(paste(takeText));
    // A new account generation.
    controller->setCorrectionLearningAccount(controller->learning().correctionLearningOwnerID(), Uuid::random());
    type("Notes: " + correctedText);
    closeWindow();
    EXPECT_TRUE(logged("observe: discarded \u2014 account generation rotated"));
    EXPECT_EQ(controller->learning().pendingReinforcement(), pending) << "the discarded window fires nothing";
    EXPECT_TRUE(store->dictionary.value().all().empty());

    // The ladder compares the lease it is given with the controller's current account by itself,
    // so a caller that skips the window's check is stopped as well.
    EXPECT_TRUE(controller->learning().runLearningLadder(takeText, correctedText, false, lease).empty());
    EXPECT_TRUE(logged("learn: skipped \u2014 account generation rotated"));
    controller->setCorrectionLearningAccount(std::nullopt, controller->learning().correctionLearningGenerationID());
    EXPECT_FALSE(controller->learning().correctionLearningSessionMatches(*lease));
}

// The record fires at once when the window ends with a readable value. Without one it falls back
// to the raw transcript, but not before 30 seconds have passed since the insertion, counted from
// `insertedAt` and not from the start of the observation.
TEST_F(ControllerLearningTest, TheWindowsEndFiresOrDefersThePendingReinforcementOfTheSameText) {
    setDictionary(dictionaryOf({{"rollout", 0.5}}));
    PendingReinforcement pending;
    pending.insertedText = takeText;
    pending.rawTranscript = "then ask kubernetis about the rollout";
    pending.insertedAt = clock->now();
    controller->learning().setPendingReinforcement(pending);
    // A field over the readable length delivers no value: the fallback waits out the rest of 30 s.
    fieldAccess.setValue(std::string(100'001, 'z'), false);
    TextInserter::InsertionContext context;
    context.element = field;
    context.insertedText = takeText;
    advance(10000ms);
    ASSERT_TRUE(controller->learning().startLearningObservation(context, nullptr));
    mainQueue.runUntilIdle();
    EXPECT_TRUE(controller->learning().pendingReinforcement());
    // The insertion is now 10 + 19.9 = 29.9 seconds old, so the record must still be there; the
    // next 100 ms complete the 30 seconds and fire it. "rollout" is confirmed because the raw
    // transcript contains it.
    advance(19900ms);
    EXPECT_TRUE(controller->learning().pendingReinforcement());
    advance(100ms);
    EXPECT_FALSE(controller->learning().pendingReinforcement());
    EXPECT_EQ(linesStarting("reinforce"),
              std::vector<std::string>{"reinforce (deferred, raw-confirmed): [\"rollout\"]"});

    // With a final value it fires at once with it; one of another text is left alone.
    logSink->clear();
    controller->learning().setPendingReinforcement(pending);
    // The inserted text is the key that ties a window to its record. A window of another text must
    // leave the record for the window it belongs to.
    controller->learning().observationWindowEnded("another text", "Notes: " + correctedText, lease);
    EXPECT_TRUE(controller->learning().pendingReinforcement());
    controller->learning().observationWindowEnded(takeText, "Notes: " + correctedText, lease);
    EXPECT_FALSE(controller->learning().pendingReinforcement());
    EXPECT_EQ(linesStarting("reinforce"),
              std::vector<std::string>{"reinforce (deferred): [\"Kubernetes\", \"rollout\"]"})
        << "the edit's learning runs first, so its new term is confirmed too";
}

// The setting counts at the window's end, not just at the paste. The observation starts and sees
// the correction while learning is on, and the switch before closing is enough to stop both the
// new term and the confirmation of "rollout".
TEST_F(ControllerLearningTest, SwitchingLearningOffBeforeTheWindowEndsSkipsLearningAndReinforcing) {
    setDictionary(dictionaryOf({{"rollout", 0.5}}));
    PendingReinforcement pending;
    pending.insertedText = takeText;
    pending.insertedAt = clock->now();
    controller->learning().setPendingReinforcement(pending);
    ASSERT_TRUE(paste(takeText));
    type("Notes: " + correctedText);
    changeSettings([](Settings& s) { s.learnFromEdits = false; });
    closeWindow();
    // Comparing whole dictionaries covers both effects at once: no "Kubernetes" was added, and the
    // score of "rollout" is still 0.5.
    EXPECT_EQ(store->dictionary.value(), dictionaryOf({{"rollout", 0.5}}));
    for (const auto& line : learning()) {
        EXPECT_FALSE(line.starts_with("learn:")) << line;
        EXPECT_FALSE(line.starts_with("reinforce")) << line;
    }
    EXPECT_FALSE(controller->learning().pendingReinforcement()) << "the window's end still fired the record";
}

// Teaching works on the two texts it is handed, with no field or window. A pending record of the
// same text is cancelled first, because the user's own correction now speaks for that text; a
// record of another text stays.
TEST_F(ControllerLearningTest, TeachLearnsFromTheWholeCorrectionAndDropsThePendingReinforcementOfItsText) {
    PendingReinforcement pending;
    pending.insertedText = takeText;
    controller->learning().setPendingReinforcement(pending);
    EXPECT_EQ(controller->teach(takeText, correctedText), std::vector<std::string>{"Kubernetes"});
    EXPECT_FALSE(controller->learning().pendingReinforcement());
    EXPECT_TRUE(logged("teach: cancelled pending reinforcement for taught text"));
    EXPECT_TRUE(logged("teach: history edit, inserted=38 chars final=38 chars"));

    pending.insertedText = "another text";
    controller->learning().setPendingReinforcement(pending);
    controller->teach(takeText, correctedText);
    EXPECT_TRUE(controller->learning().pendingReinforcement());

    // After signing out, the account is adopted again but there is no current session behind it.
    // Teaching then logs what it was asked and stops there: no term is returned and no learning
    // line follows.
    signOut();
    makeController();
    adopt(lease);
    logSink->clear();
    EXPECT_TRUE(controller->teach("ask kubernetis", "ask Kubernetes").empty());
    EXPECT_EQ(learning(), std::vector<std::string>{"teach: history edit, inserted=14 chars final=14 chars"});
}

// The store's suppression lives beside "dictionary.json": a term the user teaches is no longer kept
// out of the realtime context, in memory and in the file the next launch reads.
TEST_F(ControllerLearningTest, ATaughtTermLeavesTheRealtimeContextSuppressionOnDisk) {
    const auto storeFolder = folder.path() / "store";
    auto suppression = SonioxContextSuppressionStoreUpkeep::open(storeFolder);
    const EntryID kubernetes = EntryID::forTerm("Kubernetes");
    const EntryID helm = EntryID::forTerm("Helm");
    // Two landings with different evidence are enough to suppress a term. "Helm" gets the same
    // history and is never taught, so it shows whether teaching lifts the suppression of one term
    // or wipes them all.
    for (const auto* evidence : {"TAKE-1", "TAKE-2"}) {
        suppression->store().recordAdverseLanding(kubernetes, evidence, clock->now());
        suppression->store().recordAdverseLanding(helm, evidence, clock->now());
    }
    ASSERT_TRUE(suppression->store().snapshot().isSuppressed(kubernetes));
    AppStore::Options options;
    options.baseURL = storeFolder;
    options.sonioxContextSuppression = suppression;
    // The store is given the same suppression object that the test filled, so both see one state.
    // The controller is then made again to work on this store, and needs its account and sync
    // engine set anew.
    store = std::make_unique<AppStore>(std::move(options), *clock, mainQueue, notifications, Calendar::utc());
    makeController();
    adopt(lease);
    controller->setSyncEngine(sync);

    ASSERT_EQ(controller->teach(takeText, correctedText), std::vector<std::string>{"Kubernetes"});
    EXPECT_TRUE(std::filesystem::exists(storeFolder / "soniox-context-suppression.json"));
    // Opening the folder a second time reads what was written to disk, as a relaunch would. The
    // last check then compares it with the live object, so memory and file can't drift apart
    // unnoticed.
    const auto reopened = SonioxContextSuppressionStoreUpkeep::open(storeFolder)->store().snapshot();
    EXPECT_FALSE(reopened.isSuppressed(kubernetes)) << "the taught term is still kept out after a relaunch";
    EXPECT_TRUE(reopened.isSuppressed(helm)) << "an unrelated term lost its evidence";
    EXPECT_EQ(suppression->store().snapshot(), reopened);
}

TEST_F(ControllerLearningTest, UndoRemovesWhatTheObservationCreatedOrSaysWhyNot) {
    const DictionaryEntry created = entryOf({"Kubernetes", 0.5});
    DictionaryEntry edited = entryOf({"Kubernetes", 0.9});
    const DictionaryEntry manual = entryOf({"Grafana", 0.5, EntryProvenance::manual});
    struct Case {
        const char* reason;
        std::vector<DictionaryEntry> entries;
        std::optional<DictionaryEntry> stored;
        bool engine;
        bool removes;
        // The position of the alternative in the result variant. Several reasons share index 3,
        // "failed", so the log line is what tells them apart.
        std::size_t resultIndex; // removed, alreadyAbsent, staleGeneration, failed
    };
    // An undo removes an entry only if the stored one still equals the snapshot from the notice.
    // In "cas-conflict" the snapshot has score 0.5 and the store 0.9, so the later change wins and
    // nothing is removed. A manual entry is refused even when it matches, and an entry that is no
    // longer stored counts as already absent, not as a failure.
    const std::vector<Case> cases{
        {"removed", {created}, created, true, true, 0},
        {"no-engine", {created}, created, false, true, 3},
        {"empty", {}, created, true, true, 3},
        {"ineligible", {manual}, manual, true, true, 3},
        {"cas-conflict", {created}, edited, true, true, 3},
        {"already-absent", {created}, std::nullopt, true, true, 1},
        {"remove-failed", {created}, created, true, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        setDictionary(c.stored ? UserDictionary({*c.stored}) : UserDictionary());
        sync = std::make_shared<FakeLearningSync>();
        sync->removes = c.removes;
        logSink->clear();
        const Uuid observation = Uuid::random();
        // The engine is passed in by the caller, as a notice would carry it, and is not the one
        // set on the controller. Null stands for an engine that is gone.
        const auto result = controller->undoLearnedEntries(c.entries, observation, lease,
                                                           c.engine ? sync : nullptr);
        EXPECT_EQ(result.index(), c.resultIndex);
        EXPECT_EQ(learning(), std::vector<std::string>{std::string("undo: outcome=") + c.reason +
                                                       " snapshots=" + std::to_string(c.entries.size())});
        EXPECT_TRUE(controller->learning().isObservationUndone(observation, *lease))
            << "every undo vetoes the observation";
        if (c.resultIndex == 0) {
            EXPECT_EQ(std::get<DictationController::LearnedUndoRemoved>(result).canonicals,
                      std::vector<std::string>{"Kubernetes"});
            EXPECT_EQ(sync->removals, std::vector<std::vector<EntryID>>{{EntryID::forTerm("Kubernetes")}});
        } else if (std::string(c.reason) != "remove-failed") {
            EXPECT_TRUE(sync->removals.empty());
        }
    }

    // With the generation changed, the undo ends before anything else happens: no snapshot count
    // is logged and, unlike the outcomes above, no veto is recorded for the observation.
    controller->setCorrectionLearningAccount(controller->learning().correctionLearningOwnerID(), Uuid::random());
    logSink->clear();
    const Uuid stale = Uuid::random();
    EXPECT_TRUE(std::holds_alternative<DictationController::LearnedUndoStaleGeneration>(
        controller->undoLearnedEntries({created}, stale, lease, sync)));
    EXPECT_EQ(learning(), std::vector<std::string>{"undo: outcome=stale-generation"});
    EXPECT_FALSE(controller->learning().isObservationUndone(stale, *lease));
}

TEST_F(ControllerLearningTest, AnUndoVetoLastsUnder120Seconds) {
    struct Case {
        int seconds;
        bool vetoed;
    };
    for (const Case& c : {Case{119, true}, Case{121, false}}) {
        const Uuid observation = Uuid::random();
        // An undo without entries removes nothing but still records its veto, which is all this
        // test needs.
        controller->undoLearnedEntries({}, observation, lease, nullptr);
        advance(std::chrono::milliseconds(c.seconds * 1000));
        EXPECT_EQ(controller->learning().isObservationUndone(observation, *lease), c.vetoed) << c.seconds;
        // The order of the two checks matters: asking about an observation is what prunes expired
        // vetoes, so the list is measured after the question.
        EXPECT_EQ(controller->learning().recentlyUndoneObservations().size(), c.vetoed ? 1u : 0u)
            << "pruned when asked";
        // Another generation's veto is not this one's.
        if (c.vetoed) {
            auto other = std::make_shared<OwnerBoundTokenProvider>(userID, Uuid::random(), sessions);
            EXPECT_FALSE(controller->learning().isObservationUndone(observation, *other));
        }
        advance(std::chrono::milliseconds(2000));
        // Clears the way for the next case. 119 + 2 = 121 seconds is past the limit, and asking
        // about an unrelated observation prunes the old veto, so the next count starts from an
        // empty list.
        controller->learning().isObservationUndone(Uuid::random(), *lease);
    }
}

// The first window is cut off after its correction was typed but before it ended, so that
// correction is lost on purpose. The second text stays untouched and teaches nothing itself. The
// count of live watches shows that neither observation leaves its watch on the field behind.
TEST_F(ControllerLearningTest, ASecondPasteReplacesTheRunningObservationWithoutLearningFromIt) {
    ASSERT_TRUE(paste(takeText));
    type("Notes: " + correctedText);
    ASSERT_TRUE(paste("A second take.", "Other field: "));
    closeWindow();
    EXPECT_TRUE(store->dictionary.value().all().empty());
    EXPECT_EQ(fieldAccess.liveWatches(), 0u);
}

} // namespace
} // namespace scrivet::test
