// The first-run name prompt's decision and the saving of the account name, over a real store and real
// user defaults in a temporary folder, a fake application, a fake sync session whose calls a test
// completes by hand (the suspensions), and fake windows that record what happens to them.

#include "ScrivetMac/Account/AccountNamePrompt.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace nameprompt_tests {

using Events = std::vector<std::string>;

// Holds each update back until a test answers it, so the test can look at, or change, the state
// between the steps of a save. Store and events are references to the fixture's own.
struct FakeProfileSync final : AccountProfileSync {
    FakeProfileSync(AppStore& store, Events& events) : store(store), events(events) {}

    void updateDisplayName(const std::string& name, Completion done) override {
        events.push_back("updateDisplayName(" + name + ")");
        // The pointer to member records which profile field the update is for, so one complete()
        // can serve both kinds of call.
        pending.push_back({&UserProfile::displayName, name, std::move(done)});
    }
    void updateProfileText(const std::string& text, Completion done) override {
        events.push_back("updateProfileText(" + text + ")");
        pending.push_back({&UserProfile::profile, text, std::move(done)});
    }
    // Answers the oldest call; like the engine, a success lands in the store first.
    void complete(bool ok = true) {
        ASSERT_FALSE(pending.empty());
        auto call = std::move(pending.front());
        // Taken off the queue before the callback runs, because the callback may send the next
        // update, which is added to this same queue.
        pending.pop_front();
        if (ok) {
            // Starts from the stored profile, so the other field keeps its value; without a
            // profile it starts from an empty one.
            auto profile = store.userProfile.value().value_or(UserProfile{});
            profile.*call.field = call.value;
            store.applyUserProfile(profile);
        }
        // A failure skips the store but still reports back, since the waiting save goes on from
        // this callback.
        call.done(ok);
    }

    struct Call {
        std::string UserProfile::*field;
        std::string value;
        Completion done;
    };
    AppStore& store;
    Events& events;
    std::deque<Call> pending;
};

// The defaults describe an account that may be prompted: signed in, with no other window in the
// way. Tests switch off one condition at a time.
struct FakeHost final : NamePromptHost {
    bool signedIn = true;
    std::optional<std::string> userId = "user-1";
    bool onboardingOpen = false;
    bool signInVisible = false;
    // Null means there is no sync session. It is shared, so a test can hold on to an engine and
    // answer its calls after the host has dropped it.
    std::shared_ptr<FakeProfileSync> engine;

    bool isSignedIn() const override { return signedIn; }
    std::optional<std::string> currentUserId() const override { return userId; }
    bool isOnboardingOpen() const override { return onboardingOpen; }
    bool isSignInWindowVisible() const override { return signInVisible; }
    std::shared_ptr<AccountProfileSync> syncEngine() const override { return engine; }
};

struct FakeWindow final : NamePromptWindow {
    explicit FakeWindow(Events& events) : events(events) {}
    // Logged separately from close, so a test can tell a window that was told to close from one
    // that was merely let go.
    ~FakeWindow() override { events.push_back("window released"); }
    void present() override { events.push_back("present"); }
    void close() override { events.push_back("close"); }
    Events& events;
};

class AccountNamePromptTest : public ::testing::Test {
protected:
    AccountNamePromptTest() {
        prompt = AccountNamePrompt::make({host, *store, defaults, mainQueue, [this](NamePromptActions given) {
                                              // The factory logs the creation and keeps the
                                              // actions in the fixture. They outlive the window
                                              // there, which lets a test fire an action of a
                                              // prompt that is already closed.
                                              events.push_back("window made");
                                              actions = std::move(given);
                                              return std::make_unique<FakeWindow>(events);
                                          }});
    }

    void connectEngine() { host.engine = std::make_shared<FakeProfileSync>(*store, events); }
    bool marker(const std::string& user = "user-1") const {
        // A marker that was never written reads as false.
        return defaults.boolean("scrivet.namePromptSeen." + user).value_or(false);
    }
    void setProfile(std::string name, std::string memory = "") {
        store->applyUserProfile(UserProfile{std::move(name), std::move(memory)});
    }
    std::vector<std::string> canonicals() const {
        std::vector<std::string> out;
        for (const auto& entry : store->dictionary.value().all()) out.push_back(entry.canonical);
        // Sorted so that expectations do not depend on the dictionary's order. The order is by
        // bytes, which puts "ADA" before "ada lovelace".
        std::sort(out.begin(), out.end());
        return out;
    }
    std::optional<std::string> save(const std::string& name) {
        // Starts as text, so a callback that never ran differs from one that reported nullopt,
        // meaning that nothing was saved.
        std::optional<std::string> result = "not called";
        prompt->saveAccountName(name, [&](const std::optional<std::string>& saved) { result = saved; });
        return result;
    }

    // Members are destroyed in reverse order, so the folder goes last, after the store and
    // defaults that work inside it.
    testsupport::TemporaryDirectory folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    // Posted work waits until a test runs the loop, which makes the moment of each check visible.
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store = std::make_unique<AppStore>(AppStore::Options{.baseURL = folder.path() / "store"},
                                                                 clock, mainQueue, notifications, Calendar::utc());
    UserDefaults defaults{folder.path() / "defaults.json"};
    FakeHost host;
    Events events;
    NamePromptActions actions;
    // Declared last and so destroyed first: an open window writes to the events when it is
    // released, and they must still exist then.
    std::shared_ptr<AccountNamePrompt> prompt;
};

// A missing and an empty user id share the "anon" key. Other ids go in unchanged, with their
// spaces and accented letters.
TEST_F(AccountNamePromptTest, MarkerKeyNamesTheAccountOrAnon) {
    const struct {
        std::optional<std::string> userId;
        const char* key;
    } cases[] = {
        {"user-1", "scrivet.namePromptSeen.user-1"},
        {std::nullopt, "scrivet.namePromptSeen.anon"},
        {"", "scrivet.namePromptSeen.anon"},
        {"Zoë 7", "scrivet.namePromptSeen.Zoë 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(AccountNamePrompt::namePromptKey(c.userId), c.key);
}

// A closed gate must leave the marker unset, or the account would not be asked once the gate
// opens. A named account does get the marker, though no window appears.
TEST_F(AccountNamePromptTest, EachGateStopsBeforeTheMarkerAndOnlyABlankNameIsAsked) {
    const struct {
        const char* name;
        bool signedIn = true;
        bool onboarding = false;
        bool signInVisible = false;
        std::optional<UserProfile> profile;
        bool markerAfter;
        bool prompted;
    } cases[] = {
        {"signed out", false, false, false, UserProfile{"", ""}, false, false},
        {"onboarding open", true, true, false, UserProfile{"", ""}, false, false},
        {"sign-in visible", true, false, true, UserProfile{"", ""}, false, false},
        {"no profile yet", true, false, false, std::nullopt, false, false},
        {"named account", true, false, false, UserProfile{"  Ada   Lovelace ", ""}, true, false},
        {"blank name", true, false, false, UserProfile{" \t\n ", "likes tea"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own user, so a marker set by one case cannot silence a later one.
        host.userId = std::string("user-") + c.name;
        host.signedIn = c.signedIn;
        host.onboardingOpen = c.onboarding;
        host.signInVisible = c.signInVisible;
        store->applyUserProfile(c.profile);
        events.clear();
        prompt->presentNamePromptIfNeeded();
        EXPECT_EQ(marker(*host.userId), c.markerAfter);
        EXPECT_EQ(events, c.prompted ? (Events{"window made", "present"}) : Events{});
        EXPECT_EQ(prompt->isNamePromptOpen(), c.prompted);
        // Closes a window the case may have opened, because an open prompt would stop the next one
        // from showing.
        prompt->closeForSignOut();
    }
}

TEST_F(AccountNamePromptTest, ASetMarkerOrAnOpenPromptKeepsItFromShowingAgain) {
    setProfile("");
    defaults.setBoolean("scrivet.namePromptSeen.user-1", true);
    prompt->presentNamePromptIfNeeded();
    EXPECT_TRUE(events.empty());

    // A second account without a marker gets its window, and the repeated call adds nothing to the
    // events.
    host.userId = "user-2";
    prompt->presentNamePromptIfNeeded();
    prompt->presentNamePromptIfNeeded();
    EXPECT_EQ(events, (Events{"window made", "present"})) << "one window while one is open";
}

TEST_F(AccountNamePromptTest, ProfileChangesAreCheckedOnceTheyHaveLanded) {
    prompt->observeProfileForNamePrompt();
    mainQueue.runUntilIdle();
    EXPECT_FALSE(marker()) << "no profile yet: neither prompt nor marker";

    // The change itself must only queue a check. The window appears when the loop runs, after the
    // new profile is in the store.
    setProfile("");
    EXPECT_TRUE(events.empty()) << "the check waits for the main queue";
    mainQueue.runUntilIdle();
    EXPECT_EQ(events, (Events{"window made", "present"}));
    EXPECT_TRUE(marker());
}

TEST_F(AccountNamePromptTest, ANameSeenFirstMeansNeverAskedEvenOnceRemoved) {
    setProfile("Ada");
    prompt->observeProfileForNamePrompt();
    mainQueue.runUntilIdle();
    EXPECT_TRUE(marker()) << "the current profile is checked at once";
    // The name is gone again, but the marker set on first sight still rules out a prompt, whether
    // through the observer or by a direct call.
    setProfile("");
    mainQueue.runUntilIdle();
    prompt->presentNamePromptIfNeeded();
    EXPECT_TRUE(events.empty());
}

TEST_F(AccountNamePromptTest, EveryWayOutLeavesTheMarkerAndAnotherAccountIsAskedOnce) {
    enum class Way { skip, closeButton, signOut };
    const struct {
        const char* name;
        Way way;
        Events events;
    } ways[] = {
        {"skip", Way::skip, {"close", "window released"}},
        {"close button", Way::closeButton, {"window released"}},
        {"sign-out", Way::signOut, {"close", "window released"}},
    };
    int account = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // A fresh account for each way out, since the marker of the one before stays set.
        host.userId = "user-" + std::to_string(++account);
        setProfile("");
        prompt->presentNamePromptIfNeeded();
        // Drops the creation events, so the list holds what the way out did and nothing else.
        events.clear();
        if (way.way == Way::skip) actions.onSkip();
        if (way.way == Way::closeButton) actions.onClose();
        if (way.way == Way::signOut) prompt->closeForSignOut();
        mainQueue.runUntilIdle();
        EXPECT_EQ(events, way.events);
        EXPECT_FALSE(prompt->isNamePromptOpen());
        prompt->presentNamePromptIfNeeded();
        EXPECT_EQ(events, way.events) << "never again for this account";
        EXPECT_EQ(store->userProfile.value(), (UserProfile{"", ""})) << "nothing saved";
    }
}

TEST_F(AccountNamePromptTest, SignOutEndsTheObservation) {
    prompt->observeProfileForNamePrompt();
    mainQueue.runUntilIdle();
    prompt->closeForSignOut();
    EXPECT_FALSE(prompt->isObservingProfile());
    // While observed, a blank profile would bring up the prompt, as an earlier test shows. Here
    // neither window nor marker follows, so the observer is really gone.
    setProfile("");
    mainQueue.runUntilIdle();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(marker());
}

TEST_F(AccountNamePromptTest, SubmitClosesTheWindowBeforeTheSaveBegins) {
    connectEngine();
    setProfile("");
    prompt->presentNamePromptIfNeeded();
    events.clear();
    // The events are checked before the loop runs: the window is already gone and no update has
    // been sent. The save follows from the queue.
    actions.onSubmit("Ada  Lovelace");
    EXPECT_EQ(events, (Events{"close", "window released"}));
    mainQueue.runUntilIdle();
    EXPECT_EQ(events.back(), "updateDisplayName(Ada Lovelace)");
    // The fixture still holds the old actions. The first update has not been answered, so a
    // pending count of one shows that no second save was started.
    actions.onSubmit("Twice");
    mainQueue.runUntilIdle();
    EXPECT_EQ(host.engine->pending.size(), 1u) << "a stale action of a closed prompt saves nothing";
}

TEST_F(AccountNamePromptTest, ABlankNameSavesNothing) {
    connectEngine();
    setProfile("Ada", "Name: Ada");
    // A snapshot to show that a blank name leaves the dictionary alone, as well as the profile and
    // its text.
    const auto before = store->dictionary.value();
    for (const char* name : {"", "   ", " \t\r\n "}) {
        EXPECT_EQ(save(name), std::nullopt) << name;
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(store->userProfile.value(), (UserProfile{"Ada", "Name: Ada"}));
    EXPECT_EQ(store->dictionary.value(), before);
}

// No engine is connected, so saves finish at once. Runs of spaces and tabs shrink to one space.
// The name line goes in front of existing text, unless there is one already: "  name: Old" is
// found despite its indent and small letter and is replaced where it stands, between x and y.
TEST_F(AccountNamePromptTest, WithoutASessionTheNameAndMemoryAreStoredLocally) {
    const struct {
        std::optional<UserProfile> profile;
        const char* name;
        UserProfile after;
    } cases[] = {
        {std::nullopt, " José  María\tO'Neil ", {"José María O'Neil", "Name: José María O'Neil"}},
        {UserProfile{"", "Works at Acme.\n"}, "Ada", {"Ada", "Name: Ada\nWorks at Acme."}},
        {UserProfile{"Old", "x\n  name: Old\ny"}, "Ada", {"Ada", "x\nName: Ada\ny"}},
    };
    for (const auto& c : cases) {
        store->applyUserProfile(c.profile);
        EXPECT_EQ(save(c.name), c.after.displayName);
        EXPECT_EQ(store->userProfile.value(), c.after);
    }
    // A name adds itself and its separate words, so the three-word name gives four terms. "Ada" is
    // saved twice but listed once.
    EXPECT_EQ(canonicals(), (std::vector<std::string>{"Ada", "José", "José María O'Neil", "María", "O'Neil"}));
}

TEST_F(AccountNamePromptTest, WithASessionEachStepWaitsForTheOneBefore) {
    connectEngine();
    setProfile("", "Loves cycling.");
    const auto result = save("Grace  Hopper");
    // The display name is the only update sent so far; the other steps hang on its answer.
    EXPECT_EQ(events, Events{"updateDisplayName(Grace Hopper)"});
    EXPECT_TRUE(canonicals().empty()) << "the dictionary waits for the display name";

    host.engine->complete(false); // a failed update is not reported and does not stop the rest
    // The terms appear as soon as the answer arrives, without running the main queue.
    EXPECT_EQ(canonicals(), (std::vector<std::string>{"Grace", "Grace Hopper", "Hopper"}));
    EXPECT_EQ(events.back(), "updateProfileText(Name: Grace Hopper\nLoves cycling.)");
    EXPECT_EQ(result, "not called") << "the result waits for the memory text";

    host.engine->complete();
    EXPECT_EQ(result, "Grace Hopper");
    // The display name is still empty because the failed update never reached the store, while the
    // memory text was accepted and did.
    EXPECT_EQ(store->userProfile.value(), (UserProfile{"", "Name: Grace Hopper\nLoves cycling."}));
}

TEST_F(AccountNamePromptTest, ExistingTermsStayAsTheyAreAndTheNameLineIsReplaced) {
    auto dictionary = store->dictionary.value();
    dictionary.upsert(DictionaryEntry({.canonical = "ADA", .variants = {"ada a"}, .provenance = EntryProvenance::learned,
                                       .score = 0.4}));
    // The dictionary is read as a value, changed and set back whole.
    store->dictionary.set(dictionary);
    setProfile("Ada");
    save("ada lovelace");
    // Saved twice on purpose: the second run must find its own terms and its own name line and add
    // neither again.
    save("ada lovelace");
    // The lookup with "ada" finds the entry spelt "ADA", so the two count as one term and the
    // learned entry is not overwritten.
    const auto ada = store->dictionary.value()[EntryID::forTerm("ada")];
    ASSERT_TRUE(ada);
    EXPECT_EQ(ada->canonical, "ADA");
    EXPECT_EQ(ada->provenance, EntryProvenance::learned);
    EXPECT_EQ(ada->variants, std::vector<std::string>{"ada a"});
    // The first word is covered by the existing "ADA"; the full name and the second word are new.
    EXPECT_EQ(canonicals(), (std::vector<std::string>{"ADA", "ada lovelace", "lovelace"}));
    EXPECT_EQ(store->userProfile.value(), (UserProfile{"ada lovelace", "Name: ada lovelace"})) << "one Name: line";
}

TEST_F(AccountNamePromptTest, TheSessionIsReadAgainAfterTheDisplayName) {
    connectEngine();
    setProfile("", "Notes");
    const auto result = save("Grace");
    // This copy keeps the engine and its waiting call alive after the host lets go of it.
    auto engine = host.engine;
    host.engine.reset(); // the session ends while the display name is on its way
    engine->complete();
    // No memory update was sent to the old engine: the save asked the host again, found no session
    // and wrote the text to the store itself.
    EXPECT_EQ(events, Events{"updateDisplayName(Grace)"});
    EXPECT_EQ(result, "Grace");
    EXPECT_EQ(store->userProfile.value(), (UserProfile{"Grace", "Name: Grace\nNotes"})) << "the memory text kept locally";
}

// Signing out (or in as someone else) while the display name is on its way: the rest of the save would
// put the old account's name into the next account's dictionary and memory.
TEST_F(AccountNamePromptTest, ASaveStopsWhenTheAccountChangedMeanwhile) {
    const struct {
        const char* name;
        bool signedIn;
        std::optional<std::string> userId;
    } changes[] = {{"signed out", false, "user-1"}, {"another account", true, "user-2"}};
    for (const auto& change : changes) {
        // The two changes differ in what gives them away: signing out leaves the user id as it
        // was, and switching accounts leaves the signed-in flag, so a save has to check both.
        SCOPED_TRACE(change.name);
        host.signedIn = true;
        host.userId = "user-1";
        // A new engine for each case, so no call is left over from the one before.
        connectEngine();
        auto engine = host.engine;
        setProfile("", "Notes");
        const auto result = save("Ada");
        host.signedIn = change.signedIn;
        host.userId = change.userId;
        // Answered as a failure, so the fake writes nothing to the store and the unchanged profile
        // below speaks for the save alone.
        engine->complete(false);
        // Stopping is reported as nullopt, the same as for a blank name, and not left unanswered.
        EXPECT_EQ(result, std::nullopt);
        EXPECT_TRUE(canonicals().empty());
        EXPECT_TRUE(engine->pending.empty()) << "no memory text sent";
        EXPECT_EQ(store->userProfile.value(), (UserProfile{"", "Notes"}));
    }
}

TEST_F(AccountNamePromptTest, APromptGoneMidSaveLeavesTheRestUndone) {
    connectEngine();
    setProfile("");
    save("Ada");
    // The engine still holds the callback of the first step, which now has to cope with the prompt
    // being gone. The answer succeeds, yet no term is added.
    prompt.reset();
    host.engine->complete();
    EXPECT_TRUE(canonicals().empty());
}

} // namespace nameprompt_tests
} // namespace scrivet
